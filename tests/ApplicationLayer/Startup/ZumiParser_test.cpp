#include "ApplicationLayer/Startup/ZumiParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"

namespace {

struct Box {
    std::string text, caption;
};

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes_.clear();
        logs_.clear();
        ZumiResetCommandLineForTesting();
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
        zumiLogSetHook([this](const std::string& line) { logs_.push_back(line); });
        zplat::SetMessageBoxPresenter([this](unsigned, const std::string& text, const std::string& caption) {
            boxes_.push_back({text, caption});
            return zplat::kAnswerOk;
        });
        SetFocusUser("focus");
    }
    void TearDown() override {
        zplat::SetMessageBoxPresenter(nullptr);
        ZumiSetUriIntake(nullptr);
        zumiLogResetForTesting();
        SetFocusUser("focus");
        ZumiResetCommandLineForTesting();
    }
    bool Parse(const std::string& arguments) { return ZumiParser().Parse("/opt/zumi/bin/zumi " + arguments); }
    const ZumiCommandLineOptions& O() const { return ZumiCommandLine(); }
    bool Logged(const std::string& needle) const {
        for (const auto& l : logs_)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }

    std::vector<Box> boxes_;
    std::vector<std::string> logs_;
};

bool Level2(const ZumiSwitchSetting<bool>& s, bool v) { return s.value == v && s.sourceLevel == 2; }
bool Plain(const ZumiSwitchSetting<bool>& s, bool v) { return s.value == v && s.sourceLevel == 0; }

struct SwitchCase {
    const char* arguments;
    std::function<bool(const ZumiCommandLineOptions&)> effect;
};

TEST_F(ParserTest, EachSwitchHasItsEffect) {
    const std::vector<SwitchCase> cases = {
        {"", [](auto& o) { return !o.quietStart && o.videoQuality == 14; }},
        {"\"\"", [](auto&) { return true; }},
        {"-sdp_verbose -watermark", [](auto& o) { return o.sdpVerbose && o.watermark; }},
        {"-login alice s3cret", [](auto& o) { return o.loginUser == "alice" && o.loginPassword == "s3cret"; }},
        {"-disable_resume_streams", [](auto& o) { return Plain(o.disableStreamResumption, true); }},
        {"-disable_resume_streams -resume_streams", [](auto& o) { return Plain(o.disableStreamResumption, false); }},
        {"-virtual_background_threshold 0.4", [](auto& o) { return o.virtualBackgroundThreshold == 0.4f; }},
        {"-virtual_background_threshold 1.5", [](auto& o) { return o.virtualBackgroundThreshold == 0.0f; }},
        {"-virtual_background_threshold", [](auto& o) { return !o.virtualBackgroundThreshold; }},
        {"-show-screenshare-settings", [](auto& o) { return Level2(o.enableScreenShareSettings, true); }},
        {"-allow_appshare_overlay_capture", [](auto& o) { return Level2(o.allowAppShareOverlayCapture, true); }},
        {"-disable_auto_idle_status", [](auto& o) { return Level2(o.autoIdleStatus, false); }},
        {"-bridge_channel_verbose", [](auto& o) { return Level2(o.enableBridgeChannelVerbose, true); }},
        {"-force_data_channel", [](auto& o) { return Level2(o.disableBridgeWebSocket, true); }},
        {"-enable_video_snapshot", [](auto& o) { return Level2(o.disableSnapshot, false); }},
        {"-internal_survey", [](auto& o) { return Level2(o.disableCallSurvey, false) && o.internalSurvey; }},
        {"-ssrc_rewriting -planb_p2p", [](auto& o) { return Plain(o.enableSsrcRewriting, true) && Plain(o.enableP2PPlanB, true); }},
        {"-force_turn", [](auto& o) { return o.forceTurn && !o.noTurn; }},
        {"-force_turn -no_turn", [](auto& o) { return !o.forceTurn && o.noTurn; }},
        {"-force_tcp -force_tls", [](auto& o) { return o.forceHttp && o.forceTls; }},
        {"-shm_buffers 10", [](auto& o) { return o.shmBuffers == 10; }},
        {"-test_version", [](auto& o) { return o.testVersion == true; }},
        {"-test_version -test_update_version", [](auto& o) { return o.testVersion == false; }},
        {"-test_upgrade_ver 412", [](auto& o) { return o.testUpgradeVersion == 412; }},
        {"-test_upgrade_ver abc", [](auto& o) { return !o.testUpgradeVersion; }},
        {"-debug_file \"/tmp/my logs/z.txt\"", [](auto& o) { return o.debugFile == "/tmp/my logs/z.txt"; }},
        {"-quiet_start", [](auto& o) { return o.quietStart; }},
        {"-restart_after_crash bob tok ser -quiet_start",
         [](auto& o) {
             return o.restartAfterCrash && !o.quietStart && o.restartUser == "bob" && o.restartToken == "tok" &&
                    o.restartSeries == "ser";
         }},
        {"-res HD", [](auto& o) { return o.cameraResolution.at(0) == 3 && !o.fullHd; }},
        {"-res 1080p", [](auto& o) { return o.cameraResolution.at(0) == 4 && o.fullHd; }},
        {"-auxres 3 low", [](auto& o) { return o.cameraResolution.at(2) == 0; }},
        {"-auxres", [](auto& o) { return o.cameraResolution.empty(); }},
        {"-fps 25", [](auto& o) { return o.frameIntervalMs == 40.0; }},
        {"-vq 99", [](auto& o) { return o.videoQuality == 14; }},
        {"-vq -3", [](auto& o) { return o.videoQuality == 0; }},
        {"-vq 7 -vq 9", [](auto& o) { return o.videoQuality == 9; }},
        {"-video_codec VP8", [](auto& o) { return o.videoCodec == "vp8"; }},
        {"-web_login", [](auto& o) { return o.apiLogin && o.webLogin; }},
        {"-no_firsttimeux", [](auto& o) { return Plain(o.showFirstTimeUXGuide, false); }},
        {"-cam 2 -auxcam 3 5", [](auto& o) { return o.cameraDevice[0] == 2 && o.cameraDevice[3] == 5; }},
        {"-auxcam 16 3",
         [](auto& o) {
             for (auto& d : o.cameraDevice)
                 if (d) return false;
             return true;
         }},
        {"-xmpp_server localhost", [](auto& o) { return o.xmppServer && o.xmppServer->host == "localhost" && o.xmppServer->port == 6000; }},
        {"-xmpp_server_address 127.0.0.1:5222",
         [](auto& o) { return o.xmppServerAddress && o.xmppServerAddress->port == 5222; }},
        {"-coturn_server 127.0.0.1:3478", [](auto& o) { return o.customTurn && o.turnServer->port == 3478; }},
        {"-require_tls -no_require_tls", [](auto& o) { return o.requireTls == false; }},
        {"-multi_login -fixed_resource", [](auto& o) { return o.multiLogin == true && o.fixedResource; }},
        {"-webapiBaseUrl https://api.example.org/ -api_server api.example.org",
         [](auto& o) { return o.webApiBaseUrl == "https://api.example.org/" && o.apiServer.value == "api.example.org"; }},
        {"-uri zumi:join%3Fr%3D1", [](auto& o) { return o.uriGiven && o.uri == "zumi:join%3Fr%3D1"; }},
        {"-old_demo -restore_last_login", [](auto& o) { return !o.demo && o.restoreLastLogin; }},
        {"-PTZ_Zoom 2.5 -PTZ_PT 0", [](auto& o) { return o.ptzZoomSensitivity == 2.5f && o.ptzPanTiltSensitivity == 1.0f; }},
        {"-PTZ_Zoom nonsense", [](auto& o) { return o.ptzZoomSensitivity == 1.0f; }},
        {"-force_media_server", [](auto& o) { return o.mediaServerUse && o.mediaServerAlways && !o.mediaServerOnly; }},
        {"-only_use_media_server", [](auto& o) { return o.mediaServerUse && o.mediaServerAlways && o.mediaServerOnly; }},
        {"-use_media_server never", [](auto& o) { return !o.mediaServerUse && o.mediaServerNever; }},
        {"-use_media_server sometimes", [](auto& o) { return o.mediaServerUse && !o.mediaServerAlways && !o.mediaServerNever; }},
        {"-use_media_server", [](auto& o) { return o.mediaServerUse; }},
        {"-disable_muc_sub_syncing -enable_new_room_syncing",
         [](auto& o) { return o.disableMucSubSyncing == true && o.disableNewRoomSyncing == false; }},
        {"-max_messages_per_result_set 20 -max_result_sets_per_sync",
         [](auto& o) { return o.maxMessagesPerResultSet.value == 20 && !o.maxResultSetsPerSync.value; }},
        {"-simulate_receive_loss 0.25", [](auto& o) { return o.simulateReceiveLoss == 0.25; }},
        {"-force_region eu -region_url https://r.example.org -lang fr",
         [](auto& o) { return o.forcedRegion.value == "eu" && o.regionUrl.value == "https://r.example.org" && o.language == "fr"; }},
        {"-FTPcrash -force_udp -eviCamera -flipCamera -no_autorun -keepsharing -force_octo -enable_callkit -Embedding",
         [](auto& o) { return true; }},
        {"-file report.txt", [](auto&) { return true; }},
        {"-lang", [](auto& o) { return o.language.empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        SetUp();
        EXPECT_TRUE(Parse(c.arguments));
        EXPECT_TRUE(c.effect(O()));
        EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
    }
}

TEST_F(ParserTest, SwitchesOnRunningPartsTakeEffectAtOnce) {
    ASSERT_TRUE(Parse("-debug_verbose -xmpp_verbose -focus_user conf-focus"));
    EXPECT_EQ(4, zumiLogGetVerbosity());
    EXPECT_FALSE(zumiLogGetScrubbing());
    EXPECT_EQ("conf-focus", GetFocusUser());

    ASSERT_TRUE(Parse("-no_watchdog"));
    initWatchdog();
    logs_.clear();
    watchdog_register_thread("BackgroundWorker");
    EXPECT_FALSE(Logged("watchdog_register_thread"));
    watchdog_set_no_thread_names(false);
    watchdog_register_thread("BackgroundWorker");
    EXPECT_TRUE(Logged("==> BackgroundWorker"));
    shutdownWatchdog();
}

TEST_F(ParserTest, TrueFalseFollowers) {
    const std::vector<std::pair<const char*, ZumiSwitchSetting<bool> ZumiCommandLineOptions::*>> switches = {
        {"-show_camera_device_lost_warning", &ZumiCommandLineOptions::showCameraDeviceLostWarningModal},
        {"-show_camera_network_lost_warning", &ZumiCommandLineOptions::showCameraNetworkLostWarningModal},
        {"-show_take_remote_control_confirmation", &ZumiCommandLineOptions::showTakeRemoteControlConfirmation},
        {"-show_disallow_remote_control_confirmation", &ZumiCommandLineOptions::showDisallowRemoteControlConfirmation},
    };
    for (const auto& [name, member] : switches) {
        SCOPED_TRACE(name);
        SetUp();
        EXPECT_TRUE(Parse(std::string(name) + " TRUE"));
        EXPECT_TRUE(Level2(O().*member, true));
        EXPECT_TRUE(Parse(std::string(name) + " false"));
        EXPECT_TRUE(Level2(O().*member, false));
        // A wrong follower is reported and the parse goes on with the next token.
        EXPECT_TRUE(Parse(std::string(name) + " maybe -quiet_start"));
        EXPECT_TRUE(Level2(O().*member, false));
        EXPECT_TRUE(O().quietStart);
        ASSERT_EQ(1u, boxes_.size());
        EXPECT_EQ(std::string("missing true / false after ") + name, boxes_[0].text);
        EXPECT_EQ("Command line", boxes_[0].caption);
    }
}

TEST_F(ParserTest, RefusedArgumentsStopStartUpWithTheirMessage) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"-quiet_start -QUIET_START", "unrecognized parameter -QUIET_START"},
        {"-lang=fr", "unrecognized parameter -lang=fr"},
        {"-login", "missing username"},
        {"-login alice", "missing password"},
        {"-shm_buffers 0", "-shm_buffers parameter is invalid (must be between 1 and 10)"},
        {"-shm_buffers 11", "-shm_buffers parameter is invalid (must be between 1 and 10)"},
        {"-shm_buffers", "missing shm_buffers parameter"},
        {"-auxres 0 hd", "cam id for -auxres must be between 1 and 16"},
        {"-auxres 17 hd", "cam id for -auxres must be between 1 and 16"},
        {"-res", "Missing video resolution"},
        {"-res mediumlow",
         "The specified video resolution is not a recognized value\nAccepted values are: low, mediumlow, medium, "
         "mediumhigh, high, hd, fullhd"},
        {"-auxcam", "missing two values for -auxcam"},
        {"-auxcam 1", "missing one value for -auxcam"},
        {"-xmpp_server localhost:70000", "invalid xmpp_server port number 70000"},
        {"-coturn_server", "missing coturn address"},
        {"-restart_after_crash bob", "missing authentication token for -restart_after_crash"},
        {"-restart_after_crash bob tok", "missing authentication series for -restart_after_crash"},
        {"-fps 0", "missing frame per second"},
        {"-vq", "missing codec argument"},
        {"-video_codec h264", "The specified video codec is not a recognized value\nAccepted values are: vp8"},
        {"-video_codec", "missing argument for -video_codec"},
        {"-url_help", "missing url"},
        {"-cam", "missing value for -cam"},
        {"-file", "missing file name"},
        {"-uri", "Missing URI"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments);
        SetUp();
        EXPECT_FALSE(Parse(arguments));
        ASSERT_EQ(1u, boxes_.size());
        EXPECT_EQ(message, boxes_[0].text);
        EXPECT_EQ("Zumi status", boxes_[0].caption);
    }
    EXPECT_FALSE(O().restartAfterCrash);
    EXPECT_FALSE(O().xmppServer);

    SetUp();
    EXPECT_FALSE(Parse("-shm_buffers 0 -watermark"));
    EXPECT_FALSE(O().watermark);  // tokens after the failure are not read
}

TEST_F(ParserTest, AuxresGoesOnAfterABadResolution) {
    EXPECT_TRUE(Parse("-auxres 2 bogus -watermark"));
    EXPECT_TRUE(O().cameraResolution.empty());
    EXPECT_TRUE(O().watermark);
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ(0u, boxes_[0].text.find("The specified video resolution is not a recognized value"));
}

TEST_F(ParserTest, UnclosedQuoteEndsTheTokensAndFailsTheSwitchThatNeededOne) {
    EXPECT_FALSE(Parse("-fps \"30"));
    ASSERT_EQ(2u, boxes_.size());
    EXPECT_EQ("Invalid arguments passed. Missing quotes.", boxes_[0].text);
    EXPECT_EQ("missing frame per second", boxes_[1].text);
}

TEST_F(ParserTest, DebugOnlySwitchesAreRefusedButStartUpGoesOn) {
    EXPECT_TRUE(Parse("-api_bind_all -watermark"));
    EXPECT_TRUE(O().watermark);
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ("Zumi command line parser", boxes_[0].caption);
    EXPECT_EQ(0u, boxes_[0].text.find("The command line parameter '-api_bind_all' is not allowed"));
}

TEST_F(ParserTest, PlainTokensBecomeThePendingCommandTextLastOneWins) {
    EXPECT_TRUE(Parse("a -watermark b"));
    EXPECT_EQ("b", ZumiPendingCommandText());
    // Ordinary arguments are not percent-decoded.
    EXPECT_TRUE(Parse("%41%20-quiet_start"));
    EXPECT_EQ("%41%20-quiet_start", ZumiPendingCommandText());
    EXPECT_FALSE(O().quietStart);
}

TEST_F(ParserTest, LinkIsOneDecodedDataToken) {
    for (const char* link : {"zumi:call%3Fid%3D42", "ZUMI:call%3Fid%3D42", "zumi://call%3Fid%3D42"}) {
        SCOPED_TRACE(link);
        SetUp();
        EXPECT_TRUE(Parse(link));
        EXPECT_EQ("call?id=42", ZumiPendingCommandText());
    }
    EXPECT_TRUE(Parse("zumi:call?x=1&y=2"));
    EXPECT_EQ("call?x=1&y=2", ZumiPendingCommandText());
    // Quoted among the arguments it keeps its prefix and is still only data.
    EXPECT_TRUE(Parse("-watermark \"zumi:go%20now\""));
    EXPECT_EQ("zumi:go now", ZumiPendingCommandText());
    EXPECT_EQ("ab%00c%4", ZumiPercentDecode("%61b%00c%4"));
    EXPECT_EQ("%zz+%", ZumiPercentDecode("%zz+%"));
}

// Each fixture is a command line whose link tries to pose as switches or is malformed;
// it must leave every option as it was, show nothing and end as pending data.
TEST_F(ParserTest, MalformedAndSmugglingLinksStayData) {
    const auto folder = std::filesystem::path(ZUMI_TEST_DATA_DIR) / "cmdline";
    const ZumiCommandLineOptions defaults;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".link") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path());
        std::string line;
        std::getline(in, line);
        SetUp();
        ++files;
        EXPECT_TRUE(ZumiParser().Parse(line));
        EXPECT_TRUE(boxes_.empty());
        const auto& o = O();
        EXPECT_FALSE(o.xmppServer || o.xmppServerAddress || o.turnServer || o.requireTls);
        EXPECT_EQ(defaults.webApiBaseUrl, o.webApiBaseUrl);
        EXPECT_TRUE(o.debugFile.empty());
        EXPECT_FALSE(o.quietStart || o.restartAfterCrash || o.uriGiven || o.noWatchdog);
        EXPECT_TRUE(zumiLogGetScrubbing());
        EXPECT_EQ("focus", GetFocusUser());
        const ZumiDebugSwitches debug = ZumiReadDebugSwitches(line);
        EXPECT_TRUE(debug.debugFile.empty());
        EXPECT_FALSE(debug.debugOutString);
        EXPECT_EQ(std::string::npos, ZumiPendingCommandText().find('\0'));
    }
    EXPECT_GT(files, 0u);
}

TEST_F(ParserTest, LogLeavesOutPasswordAndRestartSecrets) {
    ASSERT_TRUE(Parse("-login alice pw-XYZ -restart_after_crash bob tok-ABC ser-DEF -watermark"));
    ASSERT_TRUE(Logged("COMMAND LINE: "));
    EXPECT_TRUE(Logged("-watermark"));
    EXPECT_FALSE(Logged("pw-XYZ"));
    EXPECT_FALSE(Logged("tok-ABC"));
    EXPECT_FALSE(Logged("ser-DEF"));
}

TEST_F(ParserTest, UriIntakeRefusalEndsStartUpQuietly) {
    std::string seen;
    ZumiSetUriIntake([&](const std::string& uri) {
        seen = uri;
        return false;
    });
    EXPECT_FALSE(Parse("-uri zumi:is_installed"));
    EXPECT_EQ("zumi:is_installed", seen);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(O().uriGiven);
}

TEST(DebugSwitchesTest, OnlyRealArgumentsCount) {
    struct Case {
        const char* line;
        const char* file;
        bool outString;
    };
    const std::vector<Case> cases = {
        {"zumi -debug_file \"/tmp/a b.log\" -debug_outstring", "/tmp/a b.log", true},
        {"zumi -quiet_start -debug_file z.log", "z.log", false},
        {"zumi -lang -debug_file", "", false},              // the argument of -lang
        {"zumi -login -debug_file x", "", false},           // user name and password
        {"zumi x-debug_file y -my-debug_outstring", "", false},
        {"zumi zumi:go%20-debug_file%20/tmp/x -debug_outstring", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ZumiDebugSwitches d = ZumiReadDebugSwitches(c.line);
        EXPECT_EQ(c.file, d.debugFile);
        EXPECT_EQ(c.outString, d.debugOutString);
    }
}

TEST(InstallValuesTest, ApplyBeforeParsing) {
    ZumiResetCommandLineForTesting();
    ZumiCommandLine().videoQuality = 3;
    ZumiApplyInstallValues({"https://help.example.org/", 70000u, std::string("xmpp.example.org")});
    EXPECT_EQ(14, ZumiCommandLine().videoQuality);
    EXPECT_EQ("https://help.example.org/", ZumiCommandLine().helpUrl);
    ASSERT_TRUE(ZumiCommandLine().xmppServer);
    EXPECT_EQ("xmpp.example.org", ZumiCommandLine().xmppServer->host);
    EXPECT_FALSE(ZumiCommandLine().xmppServer->port);
    ZumiResetCommandLineForTesting();
}

}  // namespace
