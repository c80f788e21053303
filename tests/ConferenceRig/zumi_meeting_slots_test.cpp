// The program a user builds, in a meeting on the rig's bridge: alice calls bob with every call on
// the bridge ("-use_media_server always"), bob's program takes the call ("-auto_accept"), two bots
// join, and bob hears them; a program of bob's on this computer opens his statistics window in the
// meeting (the local API's "show stats"). Nothing in bob's log says "not in this build", in any
// wording, and his self-check names no empty slot, but for those whose filling is still under way
// (process/EmptySlots.h). The control: bob really took part, the focus got his answer, his speaker
// plays both bots' tones and the statistics window opened.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>

#include <string>

#include "conference-rig/ConferenceRig.h"
#include "process/EmptySlots.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "support/PulseRig.h"

namespace meeting_slots_test {

using namespace std::chrono_literals;

TEST(ZumiMeetingSlots, TheProgramAUserBuildsInAMeetingLeavesNoSlotEmpty) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol", "dave"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
    zumiproc::XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();

    // bob's own sound server: what his speaker plays is his side of the meeting.
    zumi_test::PulseRig bobSound;
    ASSERT_TRUE(bobSound.Start(false) && bobSound.AddNullSink("speaker") >= 0 &&
                bobSound.AddSineSource("mic", 660) >= 0 && bobSound.SetDefaultSink("speaker") &&
                bobSound.SetDefaultSource("mic"))
        << bobSound.Error();
    zumi_test::PulseRig::Recorder speaker(bobSound, "speaker.monitor");
    ASSERT_TRUE(speaker.Ok());
    zumiproc::Home bobHome, aliceHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always", "-tcp_api"});
    std::vector<std::string> bobEnv = service.Environment(53);
    bobEnv.insert(bobEnv.end(), {"PULSE_SERVER=" + bobSound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    // bob has signed in before: an account's first sign-in would open the audio/video set-up first.
    ASSERT_TRUE(bobHome.Write("data/Zumi/config.json", R"({"showFirstTimeUX": false})"));
    zumiproc::Child bob(bobHome, bobArgs, bobEnv, {}, zumiproc::Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
    auto bobLog = [&] { return zumiproc::ReadLog(bobHome.Log()); };
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << bobLog();
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "ZumiStartup: self-check: ", 60s)) << bobLog();

    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> aliceEnv = service.Environment(54);
    // Not held to the loopback: bob, on the program users run, offers the namespace's own
    // address alone, and their call connects before he goes to the meeting (with alice on the
    // loopback he rang until the call's two-minute timeout).
    aliceEnv.insert(aliceEnv.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                                     "ZUMI_TEST_CALLS=bob@" + domain, "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 80) << rig.Logs();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});
    rig.AddBot({.user = "dave", .colour = "0000ff", .tone = 900, .room = room});

    // bob's occupant answers the focus's session.
    const std::string occupant = rig.WaitForOccupant(room, "bob@" + domain, 180s);
    ASSERT_FALSE(occupant.empty()) << zumiproc::LastLinesOf(bobLog(), 120) << rig.Logs();
    EXPECT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "jingle" && e["sender"] == occupant && e["action"] == "session-accept";
        },
        180s))
        << zumiproc::LastLinesOf(bobLog(), 120) << rig.Logs();
    // The bots' voices play on bob's speaker.
    double at600 = -120, at900 = -120;
    EXPECT_TRUE(zumi_test::PulseEventually(
        [&] {
            at600 = zumi_test::RecentToneDbfs(speaker, 600);
            at900 = zumi_test::RecentToneDbfs(speaker, 900);
            return at600 > -40 && at900 > -40;
        },
        120s))
        << "600 Hz " << at600 << " dBFS, 900 Hz " << at900 << " dBFS\n"
        << zumiproc::LastLinesOf(bobLog(), 120) << rig.Logs();

    // The statistics window, opened in the meeting, reads the conference's and the meeting's facts.
    {
        const int port = std::atoi(zumiproc::ReadFile(bobHome.Data(".app_port")).c_str());
        ASSERT_GT(port, 0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        zumi_test::ApiStream api(fd);
        api.Write(R"({"type":"command","command":"show stats"})");
        bool answered = false;
        std::string heard;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!answered && std::chrono::steady_clock::now() < end)
            for (const Json::Value& m : api.Next(1, 5s)) {
                heard += m.toStyledString();
                answered = answered || (m["type"] == "response" && m["command"] == "show stats");
            }
        EXPECT_TRUE(answered) << heard;
        EXPECT_TRUE(zumiproc::WaitForText(bobHome.Log(), "StatisticsWindow: opened", 60s))
            << zumiproc::LastLinesOf(bobLog(), 80);
    }

    bob.Signal(SIGTERM);
    EXPECT_NE(bob.Wait(60s), -1);
    for (const std::string& name : zumi_slots_test::EmptyNames(bobLog()))
        EXPECT_TRUE(zumi_slots_test::kStillOpen.count(name)) << "\"" << name << "\" is empty in the program a user builds";
}

}  // namespace meeting_slots_test
