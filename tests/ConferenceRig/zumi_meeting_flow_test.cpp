// Meetings a user starts and joins, through the real program on the rig's server: alice starts
// a meeting alone with "-use_media_server always" and asks the stand-in's focus for its room at
// once; bob, on a private X server, chooses More -> Call / Meeting -> "Join Meeting" on his main
// window with real clicks, types the room's link (it carries the conference suffix) into the box
// and presses Join: he asks for the same room; each lists the other there. A cloud recording: bob, no moderator, asks and the server
// refuses; alice, the room's owner, asks and the server's recorder joins the room, both clients
// mark the meeting as recorded while it is there (alice's own video window shows the red
// recording mark over its picture) and clear the mark when alice's stop makes it leave. alice records the meeting herself: bob's part goes into a file of its own, complete once
// she stops. alice, the moderator, dials a phone: the focus gets the Rayo dial request. alice
// leaves: her presence leaves the room and bob stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QImage>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"

namespace {

using namespace std::chrono_literals;

std::string RoomOf(const std::string& xml) {
    const size_t at = xml.find("room=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + 5];
    return xml.substr(at + 6, xml.find(quote, at + 6) - at - 6);
}

// How many pixels of the picture's top right quarter are the recording mark's red dot.
int RecordingRedIn(const QImage& picture) {
    int red = 0;
    for (int y = 0; y < picture.height() / 4; ++y)
        for (int x = picture.width() / 2; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 110 && c.blue() < 110;
        }
    return red;
}

std::function<bool(const Json::Value&)> RequestFrom(const std::string& account) {
    return [account](const Json::Value& e) {
        return e["kind"] == "conference-request" && e["sender"].asString().rfind(account + "@", 0) == 0;
    };
}

TEST(ZumiMeetingFlow, AMeetingStartedAloneOnTheBridgeIsJoinedByItsRoomLinkAndLeft) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters", "test_recording"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }"}});
    zumiproc::XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    service.NameHiddenDomain("hidden.localhost");
    zumiproc::Home aliceHome, bobHome;
    const std::string aliceCloud = aliceHome.dir + "/cloud", bobCloud = bobHome.dir + "/cloud";
    const std::string aliceLocal = aliceHome.dir + "/meeting";
    const std::string leaveFile = aliceHome.dir + "/leave-meeting";
    auto start = [&](zumiproc::Home& home, const std::string& user, int slot, std::vector<std::string> extraEnv) {
        std::vector<std::string> args = service.Arguments(user, user + "pw");
        args.insert(args.end(), {"-use_media_server", "always"});
        std::vector<std::string> env = service.Environment(slot);
        env.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<zumiproc::Child>(home, args, env);
    };
    const std::string dialFile = aliceHome.dir + "/dial-out";
    const std::string aliceGrab = aliceHome.dir + "/window";
    auto alice = start(aliceHome, "alice", 46,
                       {"ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING_LEAVE=" + leaveFile,
                        "ZUMI_TEST_VIDEO_WINDOWS=0,0", "ZUMI_TEST_VIDEO_WINDOWS_GRAB=" + aliceGrab,
                        "ZUMI_TEST_CLOUD_RECORDING=" + aliceCloud, "ZUMI_TEST_LOCAL_RECORDING=" + aliceLocal,
                        "ZUMI_TEST_MEETING_DIAL=" + dialFile});

    // Alone, on the bridge at once: the focus is asked for the new meeting's room.
    Json::Value aliceRequest;
    ASSERT_TRUE(rig.WaitForStandIn(RequestFrom("alice"), 240s, &aliceRequest))
        << zumiproc::ReadLog(aliceHome.Log()) << rig.Logs();
    const std::string room = RoomOf(aliceRequest["xml"].asString());
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(room, parts, std::regex("^(\\d{13}_[0-9a-f-]{36})_jitsi@conference\\.localhost$")))
        << room;
    // The log hides room names: the stand-in's record says which room each asks for.
    // The hook logs once the start returns, which can be after the focus has been asked.
    EXPECT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "Test action: started meeting ", 60s));

    // bob follows the room's link from his main window's "Join Meeting"; he has no call with alice.
    zumiproc::SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-use_media_server", "always"});
    auto bob = std::make_unique<zumiproc::Child>(
        bobHome, bobArgs,
        desktop.Environment(service, 47,
                            {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MENUS=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                             "ZUMI_TEST_CLOUD_RECORDING=" + bobCloud}));
    {
        const auto bobLog = [&] { return zumiproc::ReadLog(bobHome.Log()); };
        const auto mainWindow = [&] { return zumiproc::NewestLineWith(bobLog(), "Main window: page"); };
        const auto menus = [&] { return zumiproc::NewestLineWith(bobLog(), "Menus:"); };
        const auto joinBox = [&] { return zumiproc::NewestLineWith(bobLog(), "Join Meeting box:"); };
        ASSERT_TRUE(callrig::WaitUntil([&] { return mainWindow().find(" more at ") != std::string::npos; }, 180s))
            << zumiproc::LastLinesOf(bobLog(), 60);
        const auto click = [&](const std::string& text) {
            std::smatch m;
            const std::regex entry("\"" + text + R"re(" at (-?\d+),(-?\d+),(\d+),(\d+))re");
            if (!callrig::WaitUntil([&] { return std::regex_search(menus(), entry); }, 10s)) return false;
            const std::string line = menus();
            if (!std::regex_search(line, m, entry)) return false;
            return zumiproc::MovePointerTo(display, std::stoi(m[1]) + std::stoi(m[3]) / 3,
                                           std::stoi(m[2]) + std::stoi(m[4]) / 2) &&
                   zumiproc::ClickPointer(display);
        };
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            zumiproc::RaiseWindowsOf(display, bob->Pid());
            ASSERT_TRUE(zumiproc::ClickWhere(display, mainWindow(), " more at ")) << mainWindow();
            shown = click("Call / Meeting") && click("Join Meeting") &&
                    callrig::WaitUntil([&] { return joinBox().find(" entry at ") != std::string::npos; }, 10s);
            if (!shown) zumiproc::PressKey(display, "Escape", 3);
        }
        ASSERT_TRUE(shown) << mainWindow() << "\n" << menus() << "\n" << joinBox();
        const std::string link = "https://meet." + domain + "/" + room.substr(0, room.find('@'));
        ASSERT_TRUE(zumiproc::ClickWhere(display, joinBox(), " entry at ")) << joinBox();
        ASSERT_TRUE(zumiproc::TypeKeys(display, link));
        ASSERT_TRUE(callrig::WaitUntil([&] { return joinBox().find("id \"" + link + "\"") != std::string::npos; }, 20s))
            << joinBox();
        zumiproc::KeepScreenshot(display, "main-window-join-meeting.png");
        ASSERT_TRUE(zumiproc::ClickWhere(display, joinBox(), " join at ")) << joinBox();
        EXPECT_TRUE(callrig::WaitUntil([&] { return joinBox().find("Join Meeting box: none") != std::string::npos; }, 20s)) << joinBox();
        EXPECT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Join Meeting: " + room.substr(0, room.find("_jitsi@")), 60s))
            << zumiproc::LastLinesOf(bobLog(), 40);
    }
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return RequestFrom("bob")(e) && RoomOf(e["xml"].asString()) == room; }, 240s))
        << zumiproc::ReadLog(bobHome.Log()) << rig.Logs();
    for (auto* home : {&aliceHome, &bobHome}) {
        const std::string other = home == &aliceHome ? "bob" : "alice";
        SCOPED_TRACE(other);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                return std::regex_search(zumiproc::ReadLog(home->Log()),
                                         std::regex("\\[Jitsi Meet\\] participant " + other + "@" + domain + "/\\S+"));
            },
            120s))
            << zumiproc::LastLinesOf(zumiproc::ReadLog(home->Log()), 80);
    }
    EXPECT_EQ(zumiproc::ReadLog(bobHome.Log()).find("HangUp"), std::string::npos);

    // Cloud recording. bob may not: the server refuses and no recorder comes.
    const auto serverSays = [&](const std::string& text) {
        return callrig::WaitUntil([&] { return rig.prosody().Log().find(text) != std::string::npos; }, 60s);
    };
    std::ofstream(bobCloud + ".start") << "start";
    ASSERT_TRUE(serverSays("test_recording: start of " + room + " by bob@" + domain + ": not-moderator"))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(bobHome.Log()), 40) << rig.prosody().Log();
    // alice, the owner, may: the recorder joins the room, and both clients mark the recording.
    const auto recorderPresence = [&](const std::string& type) {
        return [&, type](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"] == room + "/recorder" && e["type"] == type;
        };
    };
    std::ofstream(aliceCloud + ".start") << "start";
    ASSERT_TRUE(serverSays("test_recording: start of " + room + " by alice@" + domain + ": done"))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 40) << rig.prosody().Log();
    EXPECT_TRUE(rig.WaitForStandIn(recorderPresence("available"), 60s)) << rig.prosody().Log();
    for (auto* home : {&aliceHome, &bobHome})
        EXPECT_TRUE(zumiproc::WaitForText(home->Log(), "zumiUI::SetCloudRecordingActive: on", 60s))
            << zumiproc::LastLinesOf(zumiproc::ReadLog(home->Log()), 60);
    // alice's own video window, out of any meeting window, marks the recording over its picture.
    const std::regex ownWindowMarked("Video windows:[^\n]* local alice feed 0[^;\n]* recording mark");
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return std::regex_search(zumiproc::ReadLog(aliceHome.Log()), ownWindowMarked); }, 60s))
        << [&] {
               // From the recording's start on.
               const std::string log = zumiproc::ReadLog(aliceHome.Log());
               const size_t from = log.find("StartCloudRecording");
               return from == std::string::npos ? zumiproc::LastLinesOf(log, 60) : log.substr(from, 12000);
           }();
    const auto picture = [&](const char* state) {
        const std::string path = aliceGrab + "-alice-recording-" + state + ".png";
        QImage image;
        callrig::WaitUntil([&] { return image.load(QString::fromStdString(path)); }, 60s);
        EXPECT_FALSE(image.isNull()) << path;
        EXPECT_TRUE(zumiproc::KeepPicture(image, std::string("meeting-flow-alice-recording-") + state + ".png"));
        return image;
    };
    const int redWhileRecorded = RecordingRedIn(picture("on"));
    std::ofstream(aliceCloud + ".stop") << "stop";
    EXPECT_TRUE(rig.WaitForStandIn(recorderPresence("unavailable"), 60s)) << rig.prosody().Log();
    for (auto* home : {&aliceHome, &bobHome})
        EXPECT_TRUE(zumiproc::WaitForText(home->Log(), "zumiUI::SetCloudRecordingActive: off", 60s))
            << zumiproc::LastLinesOf(zumiproc::ReadLog(home->Log()), 60);
    // The mark's red dot at the picture's top right, gone with the recorder.
    EXPECT_GT(redWhileRecorded, RecordingRedIn(picture("off")) + 30);

    // alice's own recording: one file for bob, named after him, complete after the stop.
    std::ofstream(aliceLocal + ".start") << "start";
    const std::string bobFile = aliceLocal + "_bob.wav";
    EXPECT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "Test action: recording bob into " + bobFile, 60s))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 60);
    std::ofstream(aliceLocal + ".stop") << "stop";
    EXPECT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "Test action: recording stopped", 60s));
    EXPECT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "ZumiWavFileRecorder: closed " + bobFile, 60s));
    {
        std::ifstream in(bobFile, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 44u) << bobFile;
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        const auto le32 = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
            return v;
        };
        EXPECT_EQ(le32(40), bytes.size() - 44) << "the header counts what the file holds";
    }
    EXPECT_FALSE(std::filesystem::exists(aliceLocal + "_alice.wav")) << "the own voice is not recorded";

    // alice, the meeting's moderator, dials a phone: the focus gets the Rayo dial request for
    // the number, from "fromnumber", naming the room.
    std::ofstream(dialFile) << "(555) 555-0100";
    Json::Value dial;
    ASSERT_TRUE(rig.WaitForStandIn([](const Json::Value& e) { return e["kind"] == "dial"; }, 120s, &dial))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 80) << rig.Logs();
    const std::string dialXml = dial["xml"].asString();
    EXPECT_NE(dialXml.find("urn:xmpp:rayo:1"), std::string::npos) << dialXml;
    EXPECT_NE(dialXml.find("5555550100"), std::string::npos) << dialXml;
    EXPECT_NE(dialXml.find("fromnumber"), std::string::npos) << dialXml;
    EXPECT_NE(dialXml.find("JvbRoomName"), std::string::npos) << dialXml;
    EXPECT_NE(dialXml.find(room), std::string::npos) << dialXml;
    // Through the room, to its focus occupant: from alice's occupant of the room.
    EXPECT_EQ(dial["sender"].asString().rfind(room + "/", 0), 0u) << dial["sender"].asString();

    // alice leaves: her occupant leaves the room; bob is still in it.
    std::ofstream(leaveFile) << "leave";
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["type"] == "unavailable" &&
                   e["sender"].asString().rfind(room + "/", 0) == 0 &&
                   e["xml"].asString().find("alice@" + domain) != std::string::npos;
        },
        120s))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 80) << rig.Logs();
    EXPECT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "[ZumiMeeting] leave meeting ", 60s));
    EXPECT_EQ(zumiproc::ReadLog(bobHome.Log()).find("[ZumiMeeting] leave meeting"), std::string::npos);
    callrig::Quit(*alice);
    callrig::Quit(*bob);
}

}  // namespace
