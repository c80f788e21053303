/*
 * Runs the command-line parser over many argument lists and checks what each run leaves behind:
 * options, runtime settings, pending command text, log lines and message boxes. The options and
 * settings are shared by the whole process, so the fixture puts them back to their start around a
 * test, and its table tests do so again before each row. Boxes and log lines are recorded by hooks
 * instead of being shown. A false result from the parser means that start-up ends; a message box
 * with a true result is only a report, after which reading goes on. The tests without the fixture
 * call the helpers that scan or filter arguments, or apply install values, on their own.
 */
#include "ApplicationLayer/Startup/ZumiParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"

namespace {

// The test's arguments cut at blanks; an argument holding a blank is written as a vector.
std::vector<std::string> Words(const std::string& text) {
    // Runs of blanks count as one separator, so this form can never yield an empty argument; the
    // row for an empty argument is therefore written as a vector.
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

using Args = std::vector<std::string>;

// The bar between arguments keeps their borders visible in a failure trace: {"-lang", "fr
// -quiet_start"} reads "-lang | fr -quiet_start", which a plain blank would make look like three
// tokens.
std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " | ") + a;
    return text;
}

// One message box as the presenter received it. The flags are kept too, because the tests compare
// them whole and so notice an added icon or button.
struct Box {
    std::string text, caption;
    unsigned flags = 0;
};

// Gives a test a known start and catches the parser's side effects. The options, settings, log and
// focus user live outside the fixture object, so a new fixture alone would not clear them.
class ParserTest : public ::testing::Test {
protected:
    // Also called by hand inside the table tests, once per row, so it must stay repeatable and
    // must clear the recorded boxes and lines as well as the shared state.
    void SetUp() override {
        boxes_.clear();
        logs_.clear();
        ZumiResetCommandLineForTesting();
        // ResetToDefaults would not do here: it brings back the value set by an earlier command
        // line, as CommandLineLevelOutlivesResetsAndServerValues shows, and one row would leak
        // into the next.
        RS().ResetToStartValues();
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
        // The hook holds a pointer to this fixture and appends to logs_, so it must not be left in
        // place once the fixture is gone.
        zumiLogSetHook([this](const std::string& line) { logs_.push_back(line); });
        // Answers OK at once, so a refused argument does not wait for a person, and keeps the box
        // for the test to compare.
        zplat::SetMessageBoxPresenter([this](unsigned flags, const std::string& text, const std::string& caption) {
            boxes_.push_back({text, caption, flags});
            return zplat::kAnswerOk;
        });
        // The focus user is held apart from options and settings, and -focus_user changes it, so
        // it is put back by its own call.
        SetFocusUser("focus");
    }
    // Leaves the process as the next test expects it. The presenter points into this fixture, and
    // the URI intake may refer to a local variable of the test body, so both are removed here;
    // SetUp does not clear the intake.
    void TearDown() override {
        zplat::SetMessageBoxPresenter(nullptr);
        ZumiSetUriIntake(nullptr);
        zumiLogResetForTesting();
        SetFocusUser("focus");
        ZumiResetCommandLineForTesting();
        RS().ResetToStartValues();
    }
    bool Parse(std::vector<std::string> args) {
        // The parser takes the program path as its first element, as in a real launch, so tests
        // can list just the arguments. Code that already has a path must call ZumiParser directly.
        args.insert(args.begin(), "/opt/zumi/bin/zumi");
        return ZumiParser().Parse(args);
    }
    // The text forms split at blanks. For an argument holding a blank, callers name the type, as
    // in Args{"-lang", "fr -quiet_start"}, since two bare literals in braces would also fit
    // std::string's iterator constructor.
    bool Parse(const std::string& arguments) { return Parse(Words(arguments)); }
    bool Parse(const char* arguments) { return Parse(Words(arguments)); }
    // A reference to the shared options, so it shows the state after the latest parse and not a
    // snapshot.
    const ZumiCommandLineOptions& O() const { return ZumiCommandLine(); }
    static ZumiRuntimeSettings& RS() { return ZumiRuntimeSettings::Instance(); }
    // Looks for a part of a line, so a test need not know what the log puts around the text. It
    // sees only lines recorded since logs_ was last cleared.
    bool Logged(const std::string& needle) const {
        for (const auto& l : logs_)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }

    std::vector<Box> boxes_;
    std::vector<std::string> logs_;
};

// Set at the command line's level: the value, and the base that a reset brings back.
bool Level2(ZumiRuntimeSettings& rs, const ZumiRuntimeSettings::AutoSetupFlag& flag, bool v) {
    // The levels are looked up by the address of the setting, so the flag must be the member of rs
    // itself; a copy would have no entry. The lock covers the map during the lookup.
    std::lock_guard<std::mutex> g(rs.listsLock);
    const auto level = rs.sourceLevels.find(&flag);
    // All three conditions matter: the value alone could be right while a later reset still
    // brought back something else, or while the source was recorded at another level. A setting
    // with no recorded level fails as well.
    return flag.value == v && flag.base == v && level != rs.sourceLevels.end() && level->second == 2;
}

int Slot(ZumiRuntimeSettings& rs, size_t slot) {
    std::lock_guard<std::mutex> g(rs.listsLock);
    // The checked access throws for a slot outside the list instead of reading past its end.
    return rs.cameraSlots.at(slot);
}

// One row of the switch table: the arguments to parse, and a predicate that is given the options
// and settings as they stand afterwards.
struct SwitchCase {
    std::vector<std::string> arguments;
    std::function<bool(const ZumiCommandLineOptions&, ZumiRuntimeSettings&)> effect;
};
// Shortens rows whose arguments hold no blanks. Rows with an empty argument or a blank in one
// build the struct directly.
SwitchCase W(const char* words, std::function<bool(const ZumiCommandLineOptions&, ZumiRuntimeSettings&)> effect) {
    return {Words(words), std::move(effect)};
}

// Each row starts from fresh state and must parse without a message box, so a value that is
// ignored or clamped has to be so silently. Rows that name a switch twice, or a switch and its
// opposite, check that the later one wins.
TEST_F(ParserTest, EachSwitchHasItsEffect) {
    using O_ = const ZumiCommandLineOptions&;
    using R_ = ZumiRuntimeSettings&;
    // Some values are converted on the way: -fps 25 becomes an interval of 1000 / 25 = 40 ms, and
    // -auxres 3 is stored under key 2 because its camera numbers start at 1. -auxcam 3 stays slot
    // 3, since its numbers start at 0. -vq is clamped, 99 to 14 and -3 to 0, whereas -shm_buffers
    // outside its range is refused.
    const std::vector<SwitchCase> cases = {
        W("", [](O_ o, R_ rs) { return !rs.quietStart && o.videoQuality == 14; }),
        {{""}, [](O_, R_) { return true; }},
        W("-sdp_verbose -watermark", [](O_ o, R_) { return o.sdpVerbose && o.watermark; }),
        // The sign-in reads the "-login" texts as the run's user name and password.
        W("-login alice s3cret", [](O_, R_ rs) { return rs.userName.get() == "alice" && rs.GetWebApiPassword() == "s3cret"; }),
        W("-disable_resume_streams", [](O_, R_ rs) { return rs.disableStreamResumption.load(); }),
        W("-disable_resume_streams -resume_streams", [](O_, R_ rs) { return !rs.disableStreamResumption; }),
        W("-virtual_background_threshold 0.4", [](O_ o, R_) { return o.virtualBackgroundThreshold == 0.4f; }),
        W("-virtual_background_threshold 1.5", [](O_ o, R_) { return o.virtualBackgroundThreshold == 0.0f; }),
        W("-virtual_background_threshold", [](O_ o, R_) { return !o.virtualBackgroundThreshold; }),
        W("-show-screenshare-settings", [](O_, R_ rs) { return Level2(rs, rs.showScreenShareSettings, true); }),
        W("-allow_appshare_overlay_capture", [](O_, R_ rs) { return Level2(rs, rs.allowAppshareOverlayCapture, true); }),
        W("-disable_auto_idle_status", [](O_, R_ rs) { return Level2(rs, rs.autoIdleStatus, false); }),
        W("-bridge_channel_verbose", [](O_, R_ rs) { return Level2(rs, rs.bridgeChannelVerbose, true); }),
        W("-force_data_channel", [](O_, R_ rs) { return Level2(rs, rs.forceUseDataChannel, true); }),
        W("-enable_video_snapshot", [](O_, R_ rs) { return Level2(rs, rs.disableSnapshot, false); }),
        W("-internal_survey",
          [](O_, R_ rs) { return Level2(rs, rs.disableCallSurvey, false) && rs.internalCallSurvey && rs.callSurveyPeriod == 0; }),
        W("-ssrc_rewriting -planb_p2p -allow-local-transcribing",
          [](O_, R_ rs) { return rs.enableSsrcRewriting && rs.enableP2PPlanB && rs.allowLocalTranscribing; }),
        W("-rtcstats_verbose -auto_use_all_cameras -join_meeting_with_video_muted -one_click_mute_all_videos",
          [](O_, R_ rs) { return rs.rtcstatsVerbose && rs.autoUseAllCameras && rs.joinMeetingWithVideoMuted && rs.oneClickMuteAll; }),
        W("-ptz_inverted -flip_camera -video_to_shm", [](O_, R_ rs) { return rs.ptzInverted && rs.flipCamera && rs.videoToShm; }),
        W("-force_turn", [](O_ o, R_) { return o.forceTurn && !o.noTurn; }),
        W("-force_turn -no_turn", [](O_ o, R_) { return !o.forceTurn && o.noTurn; }),
        W("-force_tcp -force_tls", [](O_ o, R_) { return o.forceHttp && o.forceTls; }),
        W("-shm_buffers 10", [](O_ o, R_) { return o.shmBuffers == 10; }),
        W("-no_echo_demo -tcp_api", [](O_, R_ rs) { return !rs.enableEchoDemo && rs.enableTcpApi; }),
        W("-test_version", [](O_, R_ rs) { return rs.testUpdateVersion.load(); }),
        W("-test_version -test_update_version", [](O_, R_ rs) { return !rs.testUpdateVersion; }),
        W("-test_upgrade_ver 412", [](O_ o, R_) { return o.testUpgradeVersion == 412; }),
        W("-test_upgrade_ver abc", [](O_ o, R_) { return !o.testUpgradeVersion; }),
        {{"-debug_file", "/tmp/my logs/z.txt"}, [](O_ o, R_) { return o.debugFile == "/tmp/my logs/z.txt"; }},
        W("-quiet_start", [](O_, R_ rs) { return rs.quietStart.load(); }),
        W("-restart_after_crash bob tok ser -quiet_start",
          [](O_, R_ rs) {
              // The three followers land in user name, token and series in that order. The
              // -quiet_start after them is accepted but has no lasting effect together with a
              // restart, so quietStart must read false.
              return rs.restartAfterCrash && !rs.quietStart && rs.restartUserName.get() == "bob" &&
                     rs.restartToken.get() == "tok" && rs.restartSeries.get() == "ser";
          }),
        W("-res HD", [](O_ o, R_) { return o.cameraResolution.at(0) == 3 && !o.fullHd; }),
        W("-res 1080p", [](O_ o, R_) { return o.cameraResolution.at(0) == 4 && o.fullHd; }),
        W("-auxres 3 low", [](O_ o, R_) { return o.cameraResolution.at(2) == 0; }),
        W("-auxres", [](O_ o, R_) { return o.cameraResolution.empty(); }),
        W("-fps 25", [](O_ o, R_) { return o.frameIntervalMs == 40.0; }),
        W("-vq 99", [](O_ o, R_) { return o.videoQuality == 14; }),
        W("-vq -3", [](O_ o, R_) { return o.videoQuality == 0; }),
        W("-vq 7 -vq 9", [](O_ o, R_) { return o.videoQuality == 9; }),
        W("-video_codec VP8", [](O_ o, R_) { return o.videoCodec == "vp8"; }),
        W("-api_login", [](O_, R_ rs) { return rs.apiLogin && !rs.webLogin; }),
        W("-web_login", [](O_, R_ rs) { return rs.apiLogin && rs.webLogin; }),
        W("-no_firsttimeux", [](O_, R_ rs) { return !rs.showFirstTimeUXGuide; }),
        W("-cam 2 -auxcam 3 5", [](O_, R_ rs) { return Slot(rs, 0) == 2 && Slot(rs, 3) == 5 && Slot(rs, 1) == -1; }),
        W("-auxcam 16 3",
          [](O_, R_ rs) {
              // Slots run from 0 to 15, so 16 is one past the end. The pair is dropped without a
              // message, and the loop makes sure that the 3 did not end up in another slot: each
              // must still hold -1.
              for (size_t slot = 0; slot < 16; ++slot)
                  if (Slot(rs, slot) != -1) return false;
              return true;
          }),
        W("-no_launch_addressbook",
          [](O_, R_ rs) {
              // This one switch changes six settings, so each is checked; looking at
              // noLaunchAddressBook alone would miss a lost side effect.
              return rs.noLaunchAddressBook && !rs.addressBookEditable && !rs.callButtonVisible && !rs.chatEnabled &&
                     rs.disableAccountOperations && rs.callButtonHidden;
          }),
        W("-xmpp_server localhost", [](O_ o, R_) { return o.xmppServer && o.xmppServer->host == "localhost" && o.xmppServer->port == 6000; }),
        W("-xmpp_server_address 127.0.0.1:5222", [](O_ o, R_) { return o.xmppServerAddress && o.xmppServerAddress->port == 5222; }),
        W("-coturn_server 127.0.0.1:3478", [](O_ o, R_) { return o.customTurn && o.turnServer->port == 3478; }),
        W("-require_tls -no_require_tls", [](O_, R_ rs) { return !rs.requireTls; }),
        W("-multi_login -fixed_resource", [](O_, R_ rs) { return rs.multiLogin && rs.fixedResource; }),
        W("-no_multi_login", [](O_, R_ rs) { return !rs.multiLogin; }),
        W("-webapiBaseUrl https://api.example.org/ -api_server api.example.org",
          [](O_ o, R_ rs) { return rs.webApiBaseUrl.get() == "https://api.example.org/" && o.apiServer == "api.example.org"; }),
        W("-uri zumi:join%3Fr%3D1", [](O_ o, R_) { return o.uriGiven && o.uri == "zumi:join%3Fr%3D1"; }),
        W("-old_demo -restore_last_login -calltester", [](O_, R_ rs) { return !rs.oldDemo && rs.restoreLastLogin && rs.callTester; }),
        W("-no_share_warnings", [](O_, R_ rs) { return rs.noShareWarnings.load(); }),
        W("-PTZ_Zoom 2.5 -PTZ_PT 0", [](O_, R_ rs) { return rs.ptzZoomSensitivity == 2.5f && rs.ptzPanTiltSensitivity == 1.0f; }),
        W("-PTZ_Zoom nonsense", [](O_, R_ rs) { return rs.ptzZoomSensitivity == 1.0f; }),
        W("-stability_test -log_call_metrics_to_file -enable_octo",
          [](O_, R_ rs) { return rs.networkStabilityTest && rs.logCallMetricsToFile && rs.enableOcto; }),
        W("-force_media_server", [](O_, R_ rs) { return rs.useMediaRelay && rs.mediaServerForced && !rs.onlyUseMediaServer; }),
        W("-only_use_media_server", [](O_, R_ rs) { return rs.useMediaRelay && rs.mediaServerForced && rs.onlyUseMediaServer; }),
        W("-use_media_server never",
          [](O_ o, R_ rs) { return !rs.useMediaRelay && o.mediaServerNever && rs.mediaServerSwitchGiven; }),
        W("-use_media_server sometimes",
          [](O_ o, R_ rs) { return rs.useMediaRelay && !rs.mediaServerForced && !o.mediaServerNever; }),
        W("-use_media_server", [](O_, R_ rs) { return rs.useMediaRelay && rs.mediaServerSwitchGiven; }),
        W("-allow_subtitle -disable_p2p_jitsi -disable_p2p_webrtc -force_turn_video_bridge",
          [](O_, R_ rs) {
              return rs.alwaysAllowToggleSubtitle && rs.disableP2PWebRTC && rs.enableP2PLegacy && rs.forceTURNVideoBridge;
          }),
        W("-disable_muc_sub_syncing -enable_new_room_syncing",
          [](O_, R_ rs) { return !rs.mucSubSyncing && rs.mucSubSyncingFixed && rs.newRoomSyncing && rs.newRoomSyncingFixed; }),
        W("-remove_muc_sub -fix_muc_sub", [](O_, R_ rs) { return rs.removeMucSub && rs.fixMucSub; }),
        W("-max_messages_per_result_set 20 -max_result_sets_per_sync",
          [](O_, R_ rs) { return rs.maxMessagesPerResultSet == 20 && rs.maxResultSetsPerSync == 100; }),
        W("-disable_group_chat -disable_virtual_background", [](O_, R_ rs) { return rs.disableGroupChat && rs.disableVirtualBackground; }),
        W("-simulate_receive_loss 0.25", [](O_ o, R_) { return o.simulateReceiveLoss == 0.25; }),
        // Not a usable rate: taken as a missing value.
        W("-simulate_receive_loss nan -simulate_receive_bandwidth inf",
          [](O_ o, R_) { return !o.simulateReceiveLoss && !o.simulateReceiveBandwidth; }),
        W("-simulate_receive_bandwidth 300 -simulate_receive_loss loss",
          [](O_ o, R_) { return o.simulateReceiveBandwidth == 300.0 && !o.simulateReceiveLoss; }),
        W("-force_region eu -region_url https://r.example.org -lang fr",
          [](O_ o, R_ rs) {
              // The region address is a plain string read under this lock. forcedRegion is read
              // while the lock is held, so its get() must not take the same mutex, which would
              // deadlock.
              std::lock_guard<std::mutex> g(rs.regionLock);
              return rs.forcedRegion.get() == "eu" && rs.regionUrl == "https://r.example.org" && o.language == "fr";
          }),
        W("-FTPcrash -force_udp -eviCamera -flipCamera -no_autorun -keepsharing -force_octo -enable_callkit -Embedding",
          [](O_, R_) { return true; }),
        W("-file report.txt", [](O_, R_) { return true; }),
        W("-lang", [](O_ o, R_) { return o.language.empty(); }),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.arguments));
        // Without this a switch from an earlier row would still be in force, and a row could pass
        // on the effect of another.
        SetUp();
        EXPECT_TRUE(Parse(c.arguments));
        EXPECT_TRUE(c.effect(O(), RS()));
        // The streamed text is evaluated only when the check fails, and then the list has a first
        // element, so front() is not called on an empty list.
        EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
    }
}

// A reset (sign-out, failed sign-in) brings back the command line's value of an auto-setup
// setting, and the server's parameters can no longer change it; a web command still can.
TEST_F(ParserTest, CommandLineLevelOutlivesResetsAndServerValues) {
    ASSERT_TRUE(Parse("-disable_auto_idle_status"));
    // A value from the server after sign-in ranks below the command line, so asking for true
    // leaves the setting at false.
    RS().SetAutoIdleStatus(true, ZumiRuntimeSettings::kLevelPostLogin);
    EXPECT_FALSE(RS().autoIdleStatus);
    // Brings back the base, which the command line had set to false along with the value. Had only
    // the value been changed, this reset would undo the switch.
    RS().ResetToDefaults();
    EXPECT_FALSE(RS().autoIdleStatus);
    // A web command ranks above the command line, so the same request for true is now taken.
    RS().SetAutoIdleStatus(true, ZumiRuntimeSettings::kLevelWebCommand);
    EXPECT_TRUE(RS().autoIdleStatus);
}

// These switches act on the logger, the focus user and the watchdog during the parse, so the test
// asks those parts directly and not the stored options.
TEST_F(ParserTest, SwitchesOnRunningPartsTakeEffectAtOnce) {
    ASSERT_TRUE(Parse("-debug_verbose -xmpp_verbose -focus_user conf-focus"));
    EXPECT_EQ(4, zumiLogGetVerbosity());
    EXPECT_FALSE(zumiLogGetScrubbing());
    EXPECT_EQ("conf-focus", GetFocusUser());

    ASSERT_TRUE(Parse("-no_watchdog"));
    initWatchdog();
    // Drops the lines of the parse and the watchdog start, so the next check sees only what the
    // registration writes.
    logs_.clear();
    watchdog_register_thread("BackgroundWorker");
    EXPECT_FALSE(Logged("watchdog_register_thread"));
    // Turning the names back on and repeating the same call shows that the earlier silence came
    // from the switch, and not from a hook that catches nothing.
    watchdog_set_no_thread_names(false);
    watchdog_register_thread("BackgroundWorker");
    EXPECT_TRUE(Logged("==> BackgroundWorker"));
    // TearDown does not stop the watchdog, so the test that started it has to.
    shutdownWatchdog();
}

// For each switch three parses run on the same state: TRUE, false, then a wrong word. Capitals are
// accepted in the follower.
TEST_F(ParserTest, TrueFalseFollowers) {
    using Flag = const ZumiRuntimeSettings::AutoSetupFlag& (*)(ZumiRuntimeSettings&);
    // The accessors return a reference to the setting because Level2 finds its level by address.
    const std::vector<std::pair<const char*, Flag>> switches = {
        {"-show_camera_device_lost_warning", [](ZumiRuntimeSettings& rs) -> const ZumiRuntimeSettings::AutoSetupFlag& {
             return rs.showCameraDeviceLostWarningModal;
         }},
        {"-show_camera_network_lost_warning", [](ZumiRuntimeSettings& rs) -> const ZumiRuntimeSettings::AutoSetupFlag& {
             return rs.showCameraNetworkLostWarningModal;
         }},
        {"-show_take_remote_control_confirmation", [](ZumiRuntimeSettings& rs) -> const ZumiRuntimeSettings::AutoSetupFlag& {
             return rs.showTakeRemoteControlConfirmation;
         }},
        {"-show_disallow_remote_control_confirmation",
         [](ZumiRuntimeSettings& rs) -> const ZumiRuntimeSettings::AutoSetupFlag& {
             return rs.showDisallowRemoteControlConfirmation;
         }},
    };
    for (const auto& [name, flag] : switches) {
        SCOPED_TRACE(name);
        SetUp();
        EXPECT_TRUE(Parse(std::string(name) + " TRUE"));
        EXPECT_TRUE(Level2(RS(), flag(RS()), true));
        EXPECT_TRUE(Parse(std::string(name) + " false"));
        EXPECT_TRUE(Level2(RS(), flag(RS()), false));
        // A wrong follower is reported and the parse goes on with the next token.
        EXPECT_TRUE(Parse(std::string(name) + " maybe -quiet_start"));
        // Still false from the parse before: the wrong word neither sets the switch nor puts it
        // back to a default.
        EXPECT_TRUE(Level2(RS(), flag(RS()), false));
        EXPECT_TRUE(RS().quietStart);
        // Exactly one box after three parses also shows that the two good followers reported
        // nothing.
        ASSERT_EQ(1u, boxes_.size());
        EXPECT_EQ(std::string("missing true / false after ") + name, boxes_[0].text);
        EXPECT_EQ("Command line", boxes_[0].caption);
        // System-modal with OK alone: no icon, no other buttons.
        EXPECT_EQ(unsigned(zplat::kBoxSystemModal), boxes_[0].flags);
    }
}

// Each row must end the parse with false and exactly one box. The first two rows fix that switch
// names are matched with their case, and that a value joined by "=" is not split off but makes the
// whole token unknown.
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
        // The caption tells a refusal from a mere report: a wrong true / false follower uses
        // "Command line" and a debug-only switch "Zumi command line parser", and both let the
        // parse go on.
        EXPECT_EQ("Zumi status", boxes_[0].caption);
        EXPECT_EQ(unsigned(zplat::kBoxSystemModal), boxes_[0].flags);
    }
    EXPECT_FALSE(RS().restartAfterCrash);
    EXPECT_FALSE(O().xmppServer);

    SetUp();
    EXPECT_FALSE(Parse("-shm_buffers 0 -watermark"));
    EXPECT_FALSE(O().watermark);  // tokens after the failure are not read
}

// Counts pieces, not bytes: 600 copies of a two-byte letter make 1200 bytes.
std::string Repeated(const std::string& piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// Texts held to a byte limit end on a whole letter; a text within the limit is kept whole.
TEST_F(ParserTest, TextsCutToTheirLimitEndOnAWholeLetter) {
    const std::string site = "https://h.example.org/";  // 22 bytes: byte 1023 falls inside a letter
    // 22 + 600 * 2 = 1222 bytes, over the limit. After the address 1001 bytes remain up to 1023,
    // which is 500 letters and one odd byte, so 1022 bytes are kept.
    const std::string longUrl = site + Repeated("\u00e9", 600);
    // 22 + 400 * 2 = 822 bytes, within the limit, so nothing may be cut.
    const std::string shortUrl = site + Repeated("\u00e9", 400);

    struct Case {
        std::string url, kept;
    };
    const Case cases[] = {{longUrl, site + Repeated("\u00e9", 500)}, {shortUrl, shortUrl}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.size());
        SetUp();
        EXPECT_TRUE(Parse(Args{"-url_help", c.url}));
        EXPECT_EQ(c.kept, O().helpUrl);
        // Clears the address stored by the switch, so the next check can pass only on what the
        // install values bring. Both routes must cut alike.
        ZumiResetCommandLineForTesting();
        ZumiApplyInstallValues({c.url, std::nullopt, std::nullopt});
        EXPECT_EQ(c.kept, O().helpUrl);
    }

    // A host that does not resolve is named in the message box, cut to 511 bytes.
    SetUp();
    EXPECT_FALSE(Parse(Args{"-xmpp_server", "x" + Repeated("\u0436", 300)}));
    ASSERT_EQ(1u, boxes_.size());
    // The limit covers the whole message: 39 bytes of wording, the x and 235 two-byte letters make
    // 510 bytes. One letter more would need 512.
    EXPECT_EQ("unable to resolve xmpp_server address: x" + Repeated("\u0436", 235), boxes_[0].text);
}

// A bad resolution after -auxres is reported and skipped, unlike after -res, where it ends
// start-up. Nothing is stored for the camera, and the switch that follows is still read.
TEST_F(ParserTest, AuxresGoesOnAfterABadResolution) {
    EXPECT_TRUE(Parse("-auxres 2 bogus -watermark"));
    EXPECT_TRUE(O().cameraResolution.empty());
    EXPECT_TRUE(O().watermark);
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ(0u, boxes_[0].text.find("The specified video resolution is not a recognized value"));
}

// Each argument is one token: quotes and blanks in it are its own bytes and never start
// another token.
TEST_F(ParserTest, AnArgumentIsOneTokenWhateverItHolds) {
    // The quote is part of the value, so the text is no number and gets the same message as a
    // missing one. If quotes were stripped, this would parse as 30.
    EXPECT_FALSE(Parse(Args{"-fps", "\"30"}));
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ("missing frame per second", boxes_[0].text);

    const std::string smuggled = "x\" -quiet_start -xmpp_server localhost \"y";
    SetUp();
    EXPECT_TRUE(Parse(Args{smuggled}));
    // The argument does not begin with a dash, so it is kept byte for byte as plain text,
    // including the switch names inside it.
    EXPECT_EQ(smuggled, ZumiPendingCommandText());
    SetUp();
    EXPECT_TRUE(Parse(Args{"-lang", "fr -quiet_start"}));
    EXPECT_EQ("fr -quiet_start", O().language);
    // The same two inputs are parsed again to check that the switches named inside them had no
    // effect and raised no message.
    for (const auto& args : {Args{smuggled}, Args{"-lang", "fr -quiet_start"}}) {
        SCOPED_TRACE(Joined(args));
        SetUp();
        EXPECT_TRUE(Parse(args));
        EXPECT_FALSE(RS().quietStart);
        EXPECT_FALSE(O().xmppServer);
        EXPECT_TRUE(boxes_.empty());
    }
}

// A switch of this kind is skipped with a message, yet the parse returns true and the next token
// still counts.
TEST_F(ParserTest, DebugOnlySwitchesAreRefusedButStartUpGoesOn) {
    EXPECT_TRUE(Parse("-api_bind_all -watermark"));
    EXPECT_TRUE(O().watermark);
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ("Zumi command line parser", boxes_[0].caption);
    // Position 0 means the text must begin this way; the rest of the message is left open.
    EXPECT_EQ(0u, boxes_[0].text.find("The command line parameter '-api_bind_all' is not allowed"));
}

TEST_F(ParserTest, PlainTokensBecomeThePendingCommandTextLastOneWins) {
    // Both plain tokens are accepted, and b replaces a; they are not joined. The switch between
    // them is handled as usual.
    EXPECT_TRUE(Parse("a -watermark b"));
    EXPECT_EQ("b", ZumiPendingCommandText());
    // Ordinary arguments are not percent-decoded.
    EXPECT_TRUE(Parse("%41%20-quiet_start"));
    // Decoding would give "A -quiet_start". The text stays as typed because it lacks the link
    // prefix.
    EXPECT_EQ("%41%20-quiet_start", ZumiPendingCommandText());
    EXPECT_FALSE(RS().quietStart);
}

TEST_F(ParserTest, LinkIsOneDecodedDataToken) {
    // The prefix is matched without regard to case and removed together with an optional "//".
    // Then %3F becomes "?" and %3D becomes "=", so all three spellings give the same text.
    for (const char* link : {"zumi:call%3Fid%3D42", "ZUMI:call%3Fid%3D42", "zumi://call%3Fid%3D42"}) {
        SCOPED_TRACE(link);
        SetUp();
        EXPECT_TRUE(Parse(link));
        EXPECT_EQ("call?id=42", ZumiPendingCommandText());
    }
    EXPECT_TRUE(Parse("zumi:call?x=1&y=2"));
    EXPECT_EQ("call?x=1&y=2", ZumiPendingCommandText());
    // Among the arguments it keeps its prefix and is still only data.
    EXPECT_TRUE(Parse(Args{"-watermark", "zumi:go%20now"}));
    // Only a link that is the sole argument loses its prefix. Here %20 is decoded to a blank, but
    // the result remains one token.
    EXPECT_EQ("zumi:go now", ZumiPendingCommandText());
    // %61 becomes "a". %00 is left as written, so decoding puts no zero byte into the text, and %4
    // lacks its second digit and stays as well.
    EXPECT_EQ("ab%00c%4", ZumiPercentDecode("%61b%00c%4"));
    // Digits that are not hexadecimal and a lone percent sign pass through unchanged, and "+" is
    // not turned into a blank.
    EXPECT_EQ("%zz+%", ZumiPercentDecode("%zz+%"));
}

// Each fixture holds the arguments of a launch, one a line, program path first, whose link
// tries to pose as switches or is malformed; it must leave every setting and option as it
// was, show nothing and end as pending data.
TEST_F(ParserTest, MalformedAndSmugglingLinksStayData) {
    const auto folder = std::filesystem::path(ZUMI_TEST_DATA_DIR) / "cmdline";
    // Counts the fixtures that were read, because a folder without any would let the loop finish
    // with nothing checked.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".link") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path());
        Args args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        SetUp();
        ++files;
        // Calls the parser directly since the file's first line is already the program path; the
        // fixture's Parse would put a second one in front and turn the first into an argument.
        EXPECT_TRUE(ZumiParser().Parse(args));
        EXPECT_TRUE(boxes_.empty());
        const auto& o = O();
        EXPECT_FALSE(o.xmppServer || o.xmppServerAddress || o.turnServer);
        EXPECT_TRUE(RS().requireTls);
        EXPECT_EQ(ZumiRuntimeSettings::BuiltInWebApiBaseUrl(), RS().webApiBaseUrl.get());
        EXPECT_TRUE(o.debugFile.empty());
        EXPECT_FALSE(RS().quietStart || RS().restartAfterCrash || o.uriGiven || o.noWatchdog);
        EXPECT_TRUE(zumiLogGetScrubbing());
        EXPECT_EQ("focus", GetFocusUser());
        // The debug switches are read by a separate scan of the same arguments, so a link must
        // fail to pose as a switch there too.
        const ZumiDebugSwitches debug = ZumiReadDebugSwitches(args);
        EXPECT_TRUE(debug.debugFile.empty());
        EXPECT_FALSE(debug.debugOutString);
        EXPECT_EQ(std::string::npos, ZumiPendingCommandText().find('\0'));
    }
    EXPECT_GT(files, 0u);
}

TEST_F(ParserTest, LogLeavesOutPasswordAndRestartSecrets) {
    ASSERT_TRUE(Parse("-login alice pw-XYZ -restart_after_crash bob tok-ABC ser-DEF -watermark"));
    // Must hold before the checks below: if the command line were not logged at all, the missing
    // secrets would prove nothing.
    ASSERT_TRUE(Logged("COMMAND LINE: "));
    // An ordinary switch after the secrets is still logged, so the line is not simply cut off at
    // the first secret.
    EXPECT_TRUE(Logged("-watermark"));
    EXPECT_FALSE(Logged("pw-XYZ"));
    EXPECT_FALSE(Logged("tok-ABC"));
    EXPECT_FALSE(Logged("ser-DEF"));
}

// The intake is called with the URI during the parse. When it returns false, the parse ends with
// false, no box is shown and uriGiven stays unset, whereas with no intake set the URI is stored.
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

// The scan gets its arguments and returns its result, so no fixture is needed. It must know how
// many followers other switches take, or it would mistake their values for switches.
TEST(DebugSwitchesTest, OnlyRealArgumentsCount) {
    struct Case {
        Args args;
        const char* file;
        bool outString;
    };
    // In "-login -debug_file x" the two followers are user name and password, so no debug file is
    // set. A name inside a longer token, such as "x-debug_file", does not count either.
    const std::vector<Case> cases = {
        {{"zumi", "-debug_file", "/tmp/a b.log", "-debug_outstring"}, "/tmp/a b.log", true},
        {Words("zumi -quiet_start -debug_file z.log"), "z.log", false},
        {Words("zumi -lang -debug_file"), "", false},     // the argument of -lang
        {Words("zumi -login -debug_file x"), "", false},  // user name and password
        {Words("zumi x-debug_file y -my-debug_outstring"), "", false},
        {Words("zumi zumi:go%20-debug_file%20/tmp/x -debug_outstring"), "", false},
        {{"zumi", "-sdp_verbose", "x\" -debug_file /tmp/x \"y"}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const ZumiDebugSwitches d = ZumiReadDebugSwitches(c.args);
        EXPECT_EQ(c.file, d.debugFile);
        EXPECT_EQ(c.outString, d.debugOutString);
    }
}

// What a restart carries over, which others can read: never a sign-in secret.
TEST(ArgumentsWithoutSignInTest, DropTheSignInSwitchesWithTheirValues) {
    struct Case {
        const char* args;
        const char* kept;
    };
    // -login goes with two followers and -restart_after_crash with three; what comes after them is
    // kept. In the fourth row "-login" is itself the value of -debug_file, so it stays and "-x" is
    // not swallowed. Unlike the parser, this function is given no program path here.
    const Case cases[] = {
        {"-debug_file x.log -login alice pw-1 -quiet_start", "-debug_file x.log -quiet_start"},
        {"-restart_after_crash bob tok ser -fixed_resource", "-fixed_resource"},
        {"-quiet_start -login alice", "-quiet_start"},  // cut short: the rest is secret
        {"-debug_file -login -x", "-debug_file -login -x"},  // the argument of -debug_file
        {"-lang de zumi:go", "-lang de zumi:go"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Compares lists of tokens, so an argument that was wrongly split, joined or left empty
        // would also fail.
        EXPECT_EQ(ZumiArgumentsWithoutSignIn(Words(c.args)), Words(c.kept));
    }
}

TEST(InstallValuesTest, ApplyBeforeParsing) {
    ZumiResetCommandLineForTesting();
    // 14 is also the starting quality, so it is moved to 3 first; the 14 found later must then
    // come from applying the install values.
    ZumiCommandLine().videoQuality = 3;
    ZumiApplyInstallValues({"https://help.example.org/", 70000u, std::string("xmpp.example.org")});
    EXPECT_EQ(14, ZumiCommandLine().videoQuality);
    EXPECT_EQ("https://help.example.org/", ZumiCommandLine().helpUrl);
    ASSERT_TRUE(ZumiCommandLine().xmppServer);
    EXPECT_EQ("xmpp.example.org", ZumiCommandLine().xmppServer->host);
    // No port is filled in when the install value names none, whereas -xmpp_server localhost on
    // the command line gets 6000.
    EXPECT_FALSE(ZumiCommandLine().xmppServer->port);
    // This test has no fixture to clean up after it, so it clears the shared options itself;
    // otherwise the server set here would remain for later tests.
    ZumiResetCommandLineForTesting();
}

}  // namespace
