// A participant the bridge loses, as alice's window of carol tells it: alice, a real zumi, sits
// in a meeting with the bot carol and shows her green picture. Two alone in a bridge room call
// each other directly, the one whose nick sorts first placing the call: carol's nick sorts
// before any of alice's and the bot never calls, so there is no peer call and the bridge is all
// that carries carol. The bridge says carol's endpoint is inactive:
// the window reads "Waiting for user to reconnect" (her frames still come, so no feed text
// takes its place). The bridge says she is active again: the line is gone and her picture
// stays. The control beside it is the suspended-video walk, where a peer call that still tries
// carries the bot and the same report reads "Lost video feed". Screenshots go to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"

namespace bridge_reconnect_test {

using namespace std::chrono_literals;

constexpr char kRoom[] = "1767398400000_4e1f7a2c-reconnect_jitsi@conference.localhost";
// Before every nick of eight hex digits (one that begins with "0" is longer).
constexpr char kFirstNick[] = "0";

TEST(ZumiBridgeReconnect, AParticipantTheBridgeLosesIsWaitedForUntilTheBridgeHasHerAgain) {
    confrig::ConferenceRig rig({.accounts = {"alice", "carol"}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::PulseRig sound;
    ASSERT_TRUE(sound.StartWithSpeakerAndTone(500)) << sound.Error();
    rig.AddBot({.user = "carol",
                .colour = "00ff00",
                .tone = 700,
                .silent = true,
                .extraArgs = {"--nick", kFirstNick}});

    zumiproc::Home home;
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red"}}})");
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always"});
    std::vector<std::string> env = service.Environment(97);
    env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           std::string("ZUMI_TEST_MEETING=") + kRoom, "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                           "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "PULSE_SERVER=" + sound.Server(),
                           "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    zumiproc::Child alice(home, args, env);
    const auto log = [&] { return zumiproc::ReadLog(home.Log()); };
    const auto logs = [&] { return zumiproc::LastLinesOf(log(), 80) + rig.Logs(); };
    const auto linesWith = [&](const std::string& word) {
        std::string out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find(word) != std::string::npos) out += line.substr(0, 300) + "\n";
        return out;
    };
    const auto carolsWindow = [&] {
        return zumiproc::CallWindowEntry(zumiproc::NewestLineWith(log(), "Video windows:"), " remote carol feed 0");
    };
    const std::string waiting = "status \"Waiting for user to reconnect\"";

    // alice's nick in the room, carol's (her endpoint's name on the bridge), alice's channel.
    const auto nickOf = [&](const std::string& account) {
        Json::Value presence;
        if (!rig.WaitForStandIn(
                [&](const Json::Value& e) {
                    return e["kind"] == "presence" && e["sender"].asString().rfind(std::string(kRoom) + "/", 0) == 0 &&
                           e["xml"].asString().find(account + "@") != std::string::npos;
                },
                240s, &presence))
            return std::string();
        return presence["sender"].asString().substr(std::string(kRoom).size() + 1);
    };
    const std::string aliceNick = nickOf("alice");
    ASSERT_FALSE(aliceNick.empty()) << logs();
    const std::string carolNick = nickOf("carol");
    ASSERT_FALSE(carolNick.empty()) << logs();
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return e["kind"] == "channel-open" && e["participant"] == aliceNick; }, 180s))
        << logs();
    const auto connectivity = [&](bool active) {
        return rig.Control(R"({"cmd":"json","nick":")" + aliceNick +
                           R"(","message":{"colibriClass":"EndpointConnectivityStatusChangeEvent","endpoint":")" +
                           carolNick + R"(","active":")" + (active ? "true" : "false") + R"("}})");
    };
    const auto reported = [&](bool active) {
        return callrig::WaitUntil(
            [&] {
                return log().find("EndpointConnectivityStatusChangeEvent nick=" + carolNick +
                                  (active ? " active=true" : " active=false")) != std::string::npos;
            },
            60s);
    };

    // carol's picture is shown, without a status line, and she is running in alice's meeting.
    ASSERT_TRUE(callrig::WaitUntil([&] { return carolsWindow().find(" picture ") != std::string::npos; }, 120s))
        << zumiproc::NewestLineWith(log(), "Video windows:") << "\n" << logs();
    EXPECT_EQ(carolsWindow().find("status \""), std::string::npos) << carolsWindow();

    // The bridge loses carol: she is waited for.
    ASSERT_NE(connectivity(false), "");
    ASSERT_TRUE(reported(false)) << linesWith("Connectivity") << logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return carolsWindow().find(waiting) != std::string::npos; }, 60s))
        << carolsWindow() << "\n" << linesWith("ZumiMeetingUserUIService") << logs();
    zumiproc::KeepScreenshot(x.display(), "bridge-reconnect-waiting.png");
    // Nothing but the bridge carried her: alice never called her peer to peer.
    EXPECT_EQ(linesWith("carol/bot change callstate"), "");

    // The bridge has her again: the line goes, her picture stays.
    ASSERT_NE(connectivity(true), "");
    ASSERT_TRUE(reported(true)) << linesWith("Connectivity") << logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return carolsWindow().find("status \"") == std::string::npos; }, 60s))
        << carolsWindow() << "\n" << linesWith("ZumiMeetingUserUIService") << logs();
    EXPECT_NE(carolsWindow().find(" picture "), std::string::npos) << carolsWindow();
    zumiproc::KeepScreenshot(x.display(), "bridge-reconnect-back.png");
    callrig::Quit(alice);
}

}  // namespace bridge_reconnect_test
