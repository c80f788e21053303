// A participant's video that stops in a bridge meeting, as alice's window of carol tells it:
// alice, a real zumi, sits in a meeting with the bot carol and shows her green picture. The
// bridge stops carol's media: once it says carol's endpoint is inactive the window reads "Lost
// video feed" (the control). carol's endpoint then counts as active again while the bridge
// says it forwards alice none of carol's video: the window reads "Video has been suspended to
// save bandwidth". The bridge forwards carol's source again, with still no frames: after the
// bridge's change has had its moment the window reads "Lost video feed" once more. Screenshots
// go to TEST_ARTEFACT_DIR.
// Two alone in a bridge room call each other directly, and the one whose nick sorts first
// places the call: carol's nick sorts after any of alice's, so alice always calls her. The bot
// never answers, and the call keeps trying (connecting, failed, connecting again) for as long as
// carol is in the room: such a call still carries carol, so an inactive endpoint reads as a lost
// feed and never as "Waiting for user to reconnect". The walk waits for that call to be placed
// before the bridge speaks.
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

namespace suspended_video_test {

using namespace std::chrono_literals;

constexpr char kRoom[] = "1767398400000_9d2c4b1e-suspended_jitsi@conference.localhost";

TEST(ZumiSuspendedVideo, AFeedTheBridgeStopsForwardingReadsSuspendedAndALostOneLost) {
    confrig::ConferenceRig rig({.accounts = {"alice", "carol"}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::PulseRig sound;
    ASSERT_TRUE(sound.StartWithSpeakerAndTone(500))
        << sound.Error();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 700, .silent = true, .extraArgs = {"--nick", "zcarol"}});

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
    const auto carolsWindow = [&] {
        return zumiproc::CallWindowEntry(zumiproc::NewestLineWith(log(), "Video windows:"), " remote carol feed 0");
    };
    const auto windowSays = [&](const std::string& text, std::chrono::seconds bound) {
        return callrig::WaitUntil([&] { return carolsWindow().find("status \"" + text + "\"") != std::string::npos; },
                                  bound);
    };

    // alice's nick in the room, and her bridge channel open.
    Json::Value presence;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString().rfind(std::string(kRoom) + "/", 0) == 0 &&
                   e["xml"].asString().find("alice@") != std::string::npos;
        },
        240s, &presence))
        << logs();
    const std::string aliceNick = presence["sender"].asString().substr(std::string(kRoom).size() + 1);
    // carol's nick, her endpoint's name on the bridge.
    Json::Value carolPresence;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString().rfind(std::string(kRoom) + "/", 0) == 0 &&
                   e["xml"].asString().find("carol@") != std::string::npos;
        },
        240s, &carolPresence))
        << logs();
    const std::string carolNick = carolPresence["sender"].asString().substr(std::string(kRoom).size() + 1);
    const auto linesWith = [&](const std::string& word) {
        std::string out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find(word) != std::string::npos) out += line.substr(0, 300) + "\n";
        return out;
    };
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return e["kind"] == "channel-open" && e["participant"] == aliceNick; }, 180s))
        << logs();
    const auto sendToAlice = [&](const std::string& json) {
        return rig.Control(R"({"cmd":"json","nick":")" + aliceNick + R"(","message":)" + json + "}");
    };
    // carol's picture is shown, without a status line.
    ASSERT_TRUE(callrig::WaitUntil([&] { return !carolsWindow().empty(); }, 120s))
        << zumiproc::NewestLineWith(log(), "Video windows:") << "\n" << logs();
    ASSERT_TRUE(callrig::WaitUntil([&] { return carolsWindow().find(" picture ") != std::string::npos; }, 120s))
        << carolsWindow();
    EXPECT_EQ(carolsWindow().find("status \""), std::string::npos) << carolsWindow();

    // alice's call to carol is placed (it stays connecting or failed from now on).
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return log().find("carol/bot change callstate from CALL_STATE_STARTING to CALL_STATE_CONNECTING") !=
                   std::string::npos;
        },
        120s))
        << linesWith("direct call") << logs();

    // Control: the bridge stops carol's media and says her endpoint is inactive: lost.
    const std::string dropped = rig.Control(R"({"cmd":"drop-media","nick":")" + carolNick + R"(","on":true})");
    ASSERT_NE(dropped.find("\"ok\""), std::string::npos) << dropped;
    const auto connectivity = [&](bool active) {
        return sendToAlice(R"({"colibriClass":"EndpointConnectivityStatusChangeEvent","endpoint":")" + carolNick +
                           R"(","active":")" + (active ? "true" : "false") + R"("})");
    };
    ASSERT_NE(connectivity(false), "");
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return log().find("EndpointConnectivityStatusChangeEvent nick=" + carolNick + " active=false") !=
                   std::string::npos;
        },
        60s))
        << linesWith("Connectivity") << logs();
    EXPECT_TRUE(windowSays("Lost video feed", 60s)) << carolsWindow() << "\n" << logs();
    zumiproc::KeepScreenshot(x.display(), "suspended-video-lost.png");

    // Her endpoint active again, and none of her video forwarded to alice: suspended.
    ASSERT_NE(connectivity(true), "");
    ASSERT_NE(sendToAlice(R"({"colibriClass":"ForwardedSources","forwardedSources":[]})"), "");
    EXPECT_TRUE(windowSays("Video has been suspended to save bandwidth", 60s)) << carolsWindow() << "\n" << logs();
    zumiproc::KeepScreenshot(x.display(), "suspended-video-suspended.png");

    // Forwarded again, yet no frames come: lost once the change had its moment.
    ASSERT_NE(sendToAlice(R"({"colibriClass":"ForwardedSources","forwardedSources":[")" + carolNick + R"(-v0"]})"), "");
    EXPECT_TRUE(windowSays("Lost video feed", 60s)) << carolsWindow() << "\n" << logs();
    callrig::Quit(alice);
}

}  // namespace suspended_video_test
