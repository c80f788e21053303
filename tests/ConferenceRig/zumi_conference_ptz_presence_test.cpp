// What alice's camera can do, as the meeting room learns it: alice, a real zumi whose camera is
// the written Logitech PTZ camera of tests/data/v4l2/ptz, joins a bridge meeting with the bot
// carol. Once her camera's control was made, her room presence says that feed 0 can be panned,
// tilted and zoomed by others (the participants read it there: no capability pack reaches them
// through the bridge), beside the source of that feed and of no other feed. Screenshot to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"

namespace conference_ptz_presence_test {

using namespace std::chrono_literals;

constexpr char kRoom[] = "1767398400000_4e1f7a2c-ptzpresence_jitsi@conference.localhost";

TEST(ZumiConferencePtzPresence, ASteerableCameraIsAnnouncedInTheRoomPresence) {
    confrig::ConferenceRig rig({.accounts = {"alice", "carol"}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::PulseRig sound;
    ASSERT_TRUE(sound.StartWithSpeakerAndTone(500))
        << sound.Error();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 700, .silent = true});

    zumiproc::Home home;
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red"}}})");
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always"});
    std::vector<std::string> env = service.Environment(107);
    env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           std::string("ZUMI_TEST_MEETING=") + kRoom, "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                           std::string("ZUMI_TEST_CAMERA_CONTROL=") + ZUMI_CONFERENCE_RIG_DIR +
                               "/../data/v4l2/ptz/logitech-ptz",
                           "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "PULSE_SERVER=" + sound.Server(),
                           "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    zumiproc::Child alice(home, args, env);
    const auto log = [&] { return zumiproc::ReadLog(home.Log()); };
    const auto logs = [&] { return zumiproc::LastLinesOf(log(), 80) + rig.Logs(); };
    // The lines of her log that name any of `words`, for a failure's message.
    const auto linesWith = [&](std::initializer_list<const char*> words) {
        std::string out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            for (const char* word : words)
                if (line.find(word) != std::string::npos) {
                    out += line.substr(0, 300) + "\n";
                    break;
                }
        return out;
    };
    const auto isAlicesPresence = [&](const Json::Value& e) {
        return e["kind"] == "presence" && e["sender"].asString().rfind(std::string(kRoom) + "/", 0) == 0 &&
               e["xml"].asString().find("alice@") != std::string::npos;
    };

    // Her presences as the room got them, for a failure's message.
    const auto presences = [&] {
        std::string out;
        for (const Json::Value& e : rig.StandInEvents())
            if (isAlicesPresence(e)) out += e["xml"].asString().substr(0, 2000) + "\n";
        return out;
    };

    // Her camera's control was made when her feed was.
    ASSERT_TRUE(zumiproc::WaitForText(home.Log(), "CreateDSCameraControl: Using Logitech camera control.", 120s))
        << logs();
    // The room hears, in her presence beside her feed 0's source, that feed 0 can be steered
    // (the room's server writes attributes in double quotes, in an order of its own).
    const auto steerable = [](const std::string& xml) {
        for (size_t at = xml.find("videoCapabilities "); at != std::string::npos;
             at = xml.find("videoCapabilities ", at + 1)) {
            const std::string element = xml.substr(at, xml.find('>', at) - at);
            if (element.find(" feedid=\"0\"") != std::string::npos && element.find(" cap=\"1\"") != std::string::npos)
                return true;
        }
        return false;
    };
    Json::Value announced;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return isAlicesPresence(e) && steerable(e["xml"].asString()); },
        150s, &announced))
        << linesWith({"apabilit", "camera control", "feed 0's camera", "CreateVideoFeed"}) << "\n" << presences() << logs();
    const std::string xml = announced["xml"].asString();
    EXPECT_NE(xml.find("-v0\""), std::string::npos) << "her presence names her feed 0 too:\n" << xml;
    EXPECT_EQ(xml.find("feedid=\"1\""), std::string::npos) << "only the feed she has:\n" << xml;
    zumiproc::KeepScreenshot(x.display(), "conference-ptz-presence.png");
    callrig::Quit(alice);
}

}  // namespace conference_ptz_presence_test
