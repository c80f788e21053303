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
// The same set-up with carol's nick sorting before any of alice's: nobody calls, and the bridge is
// all that carries carol. The bridge says her endpoint is inactive: the window reads "Waiting
// for user to reconnect" (her frames still come, so no feed text takes its place); active again,
// the line goes and her picture stays. Each case is the other's control.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <memory>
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

// alice, a real zumi with a red camera on a private X server and sound server, joins `room`
// on the bridge, where the silent bot carol, green, sits under `carolNick`.
struct AliceMeetsCarol {
    AliceMeetsCarol(const char* room, const std::string& carolNick) : room(room), rig({.accounts = {"alice", "carol"}, .room = room}), service(rig.prosody()) {
        if (x.display().empty() || !sound.StartWithSpeakerAndTone(500)) return;
        rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 700, .silent = true, .extraArgs = {"--nick", carolNick}});
        home.Write("config/zumi/registry.json",
                   R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red"}}})");
        std::vector<std::string> args = service.Arguments("alice", "alicepw");
        args.insert(args.end(), {"-use_media_server", "always"});
        std::vector<std::string> env = service.Environment(97);
        env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                               std::string("ZUMI_TEST_MEETING=") + room, "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                               "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "PULSE_SERVER=" + sound.Server(),
                               "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
        alice = std::make_unique<zumiproc::Child>(home, args, env);
    }
    std::string Ready() const {
        if (x.display().empty()) return "Xvfb did not start";
        if (!alice) return "no sound server: " + sound.Error();
        return "";
    }
    std::string Log() const { return zumiproc::ReadLog(home.Log()); }
    std::string Logs() { return zumiproc::LastLinesOf(Log(), 80) + rig.Logs(); }
    std::string LinesWith(const std::string& word) const {
        std::string out;
        std::istringstream in(Log());
        for (std::string line; std::getline(in, line);)
            if (line.find(word) != std::string::npos) out += line.substr(0, 300) + "\n";
        return out;
    }
    std::string CarolsWindow() const {
        return zumiproc::CallWindowEntry(zumiproc::NewestLineWith(Log(), "Video windows:"), " remote carol feed 0");
    }
    bool WindowSays(const std::string& text, std::chrono::seconds bound) const {
        return callrig::WaitUntil([&] { return CarolsWindow().find("status \"" + text + "\"") != std::string::npos; },
                                  bound);
    }
    // The account's nick in the room (for carol, her endpoint's name on the bridge); empty when
    // it never came.
    std::string NickOf(const std::string& account) {
        Json::Value presence;
        if (!rig.WaitForStandIn(
                [&](const Json::Value& e) {
                    return e["kind"] == "presence" && e["sender"].asString().rfind(std::string(room) + "/", 0) == 0 &&
                           e["xml"].asString().find(account + "@") != std::string::npos;
                },
                240s, &presence))
            return "";
        return presence["sender"].asString().substr(std::string(room).size() + 1);
    }
    // Both nicks, then alice's bridge channel open: the bridge can speak to her.
    bool InRoom() {
        aliceNick = NickOf("alice");
        carolNick = NickOf("carol");
        return !aliceNick.empty() && !carolNick.empty() &&
               rig.WaitForStandIn(
                   [&](const Json::Value& e) { return e["kind"] == "channel-open" && e["participant"] == aliceNick; },
                   180s);
    }
    std::string SendToAlice(const std::string& json) {
        return rig.Control(R"({"cmd":"json","nick":")" + aliceNick + R"(","message":)" + json + "}");
    }
    std::string Connectivity(bool active) {
        return SendToAlice(R"({"colibriClass":"EndpointConnectivityStatusChangeEvent","endpoint":")" + carolNick +
                           R"(","active":")" + (active ? "true" : "false") + R"("})");
    }
    // alice's program took the bridge's report about carol.
    bool Reported(bool active) const {
        return callrig::WaitUntil(
            [&] {
                return Log().find("EndpointConnectivityStatusChangeEvent nick=" + carolNick +
                                  (active ? " active=true" : " active=false")) != std::string::npos;
            },
            60s);
    }

    const char* room;
    confrig::ConferenceRig rig;
    zumiproc::XmppSignInService service;
    zumi_test::PrivateXServer x;
    zumi_test::PulseRig sound;
    zumiproc::Home home;
    std::unique_ptr<zumiproc::Child> alice;
    std::string aliceNick, carolNick;
};

TEST(ZumiSuspendedVideo, AFeedTheBridgeStopsForwardingReadsSuspendedAndALostOneLost) {
    AliceMeetsCarol m("1767398400000_9d2c4b1e-suspended_jitsi@conference.localhost", "zcarol");
    ASSERT_EQ(m.Ready(), "");
    ASSERT_TRUE(m.InRoom()) << m.Logs();
    // carol's picture is shown, without a status line.
    ASSERT_TRUE(callrig::WaitUntil([&] { return !m.CarolsWindow().empty(); }, 120s))
        << zumiproc::NewestLineWith(m.Log(), "Video windows:") << "\n" << m.Logs();
    ASSERT_TRUE(callrig::WaitUntil([&] { return m.CarolsWindow().find(" picture ") != std::string::npos; }, 120s))
        << m.CarolsWindow();
    EXPECT_EQ(m.CarolsWindow().find("status \""), std::string::npos) << m.CarolsWindow();

    // alice's call to carol is placed (it stays connecting or failed from now on).
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return m.Log().find("carol/bot change callstate from CALL_STATE_STARTING to CALL_STATE_CONNECTING") !=
                   std::string::npos;
        },
        120s))
        << m.LinesWith("direct call") << m.Logs();

    // Control: the bridge stops carol's media and says her endpoint is inactive: lost.
    const std::string dropped = m.rig.Control(R"({"cmd":"drop-media","nick":")" + m.carolNick + R"(","on":true})");
    ASSERT_NE(dropped.find("\"ok\""), std::string::npos) << dropped;
    ASSERT_NE(m.Connectivity(false), "");
    ASSERT_TRUE(m.Reported(false)) << m.LinesWith("Connectivity") << m.Logs();
    EXPECT_TRUE(m.WindowSays("Lost video feed", 60s)) << m.CarolsWindow() << "\n" << m.Logs();
    zumiproc::KeepScreenshot(m.x.display(), "suspended-video-lost.png");

    // Her endpoint active again, and none of her video forwarded to alice: suspended.
    ASSERT_NE(m.Connectivity(true), "");
    ASSERT_NE(m.SendToAlice(R"({"colibriClass":"ForwardedSources","forwardedSources":[]})"), "");
    EXPECT_TRUE(m.WindowSays("Video has been suspended to save bandwidth", 60s)) << m.CarolsWindow() << "\n" << m.Logs();
    zumiproc::KeepScreenshot(m.x.display(), "suspended-video-suspended.png");

    // Forwarded again, yet no frames come: lost once the change had its moment.
    ASSERT_NE(m.SendToAlice(R"({"colibriClass":"ForwardedSources","forwardedSources":[")" + m.carolNick + R"(-v0"]})"), "");
    EXPECT_TRUE(m.WindowSays("Lost video feed", 60s)) << m.CarolsWindow() << "\n" << m.Logs();
    callrig::Quit(*m.alice);
}

TEST(ZumiBridgeReconnect, AParticipantTheBridgeLosesIsWaitedForUntilTheBridgeHasHerAgain) {
    // "0" sorts before every nick of eight hex digits (one that begins with "0" is longer).
    AliceMeetsCarol m("1767398400000_4e1f7a2c-reconnect_jitsi@conference.localhost", "0");
    ASSERT_EQ(m.Ready(), "");
    ASSERT_TRUE(m.InRoom()) << m.Logs();
    const std::string waiting = "status \"Waiting for user to reconnect\"";

    // carol's picture is shown, without a status line, and she is running in alice's meeting.
    ASSERT_TRUE(callrig::WaitUntil([&] { return m.CarolsWindow().find(" picture ") != std::string::npos; }, 120s))
        << zumiproc::NewestLineWith(m.Log(), "Video windows:") << "\n" << m.Logs();
    EXPECT_EQ(m.CarolsWindow().find("status \""), std::string::npos) << m.CarolsWindow();

    // The bridge loses carol: she is waited for.
    ASSERT_NE(m.Connectivity(false), "");
    ASSERT_TRUE(m.Reported(false)) << m.LinesWith("Connectivity") << m.Logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return m.CarolsWindow().find(waiting) != std::string::npos; }, 60s))
        << m.CarolsWindow() << "\n" << m.LinesWith("ZumiMeetingUserUIService") << m.Logs();
    zumiproc::KeepScreenshot(m.x.display(), "bridge-reconnect-waiting.png");
    // Nothing but the bridge carried her: alice never called her peer to peer.
    EXPECT_EQ(m.LinesWith("carol/bot change callstate"), "");

    // The bridge has her again: the line goes, her picture stays.
    ASSERT_NE(m.Connectivity(true), "");
    ASSERT_TRUE(m.Reported(true)) << m.LinesWith("Connectivity") << m.Logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return m.CarolsWindow().find("status \"") == std::string::npos; }, 60s))
        << m.CarolsWindow() << "\n" << m.LinesWith("ZumiMeetingUserUIService") << m.Logs();
    EXPECT_NE(m.CarolsWindow().find(" picture "), std::string::npos) << m.CarolsWindow();
    zumiproc::KeepScreenshot(m.x.display(), "bridge-reconnect-back.png");
    callrig::Quit(*m.alice);
}

}  // namespace suspended_video_test
