// Two cameras of one participant that land on the same feed, as alice's window of dave shows
// them: alice, a real zumi on a private X server, sits in a bridge meeting with the bot dave, an
// older client whose sources carry no name and whose track ids name no feed, so each of his
// video tracks is his feed 0. He sends his green camera, then adds a second, blue one: the
// window keeps the green picture, the track that was there first. He takes the green camera
// away: the window shows the blue one, which waited for the feed. Screenshots go to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"

namespace shared_feed_test {

using namespace std::chrono_literals;

// Whether `c` is plainly the one colour channel `channel` (0 red, 1 green, 2 blue).
bool Plainly(const QColor& c, int channel) {
    if (!c.isValid()) return false;
    const int v[3] = {c.red(), c.green(), c.blue()};
    for (int i = 0; i < 3; ++i)
        if (i == channel ? v[i] < 150 : v[i] > 100) return false;
    return true;
}

std::string Text(const QColor& c) {
    if (!c.isValid()) return "no picture";
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

TEST(ZumiSharedFeed, TheTrackOnAFeedFirstStaysAndTheOneWaitingTakesItWhenTheFirstGoes) {
    const std::string room = "1767398400000_5b7e2d90-sharedfeed_jitsi@conference.localhost";
    confrig::ConferenceRig rig({.accounts = {"alice", "dave"}, .room = room});
    zumiproc::XmppSignInService service(rig.prosody());
    zumi_test::PrivateXServer x;
    zumi_test::PulseRig sound;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(sound.StartWithSpeakerAndTone(500)) << sound.Error();
    // "0" sorts before every nick of alice's: nobody calls the other directly, the bridge
    // carries dave alone.
    rig.AddBot({.user = "dave",
                .colour = "00ff00",
                .tone = 700,
                .silent = true,
                .extraArgs = {"--nick", "0", "--unnamed-sources", "--second-video", "0000ff"}});
    zumiproc::Home home;
    home.Write("config/zumi/registry.json",
               R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red"}}})");
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always"});
    std::vector<std::string> env = service.Environment(97);
    env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           "ZUMI_TEST_MEETING=" + room, "ZUMI_TEST_VIDEO_WINDOWS=0,0", "ZUMI_TEST_REMOTE_FRAMES=1",
                           "QT_QPA_PLATFORM=xcb",
                           "DISPLAY=" + x.display(), "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker",
                           "PULSE_SOURCE=mic"});
    zumiproc::Child alice(home, args, env);
    auto log = [&] { return zumiproc::ReadLog(home.Log()); };
    auto logs = [&] { return zumiproc::LastLinesOf(log(), 80) + rig.Logs(); };
    auto trackLines = [&] {
        std::string out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find("[Jitsi Meet] video track") != std::string::npos || line.find("source-") != std::string::npos)
                out += line.substr(0, 300) + "\n";
        return out;
    };
    // The mean colour of the middle of the left half of the picture of dave's window.
    auto colour = [&]() -> QColor {
        const std::string entry =
            zumiproc::CallWindowEntry(zumiproc::NewestLineWith(log(), "Video windows:"), " remote dave feed 0");
        int px = 0, py = 0, w = 0, h = 0;
        if (!zumiproc::CallWindowPicture(entry, px, py, w, h) || w < 40 || h < 40) return {};
        zumiproc::RaiseWindowsOf(x.display(), alice.Pid(), px, py, w, h);
        const QImage patch = zumiproc::GrabScreen(x.display(), px + w / 8, py + h / 3, w / 4, h / 3);
        if (patch.isNull() || patch.width() == 0 || patch.height() == 0) return {};
        return zumiproc::MeanColour(patch);
    };
    // The frames dave's window has presented so far.
    auto presented = [&]() -> long long {
        const std::string line = zumiproc::NewestLineWith(log(), "Remote video frames:");
        static const std::regex count("dave feed 0 presented (\\d+)");
        std::smatch m;
        return std::regex_search(line, m, count) ? std::stoll(m[1].str()) : -1;
    };
    // dave's video tracks alice's program has had so far, reported or waiting.
    auto davesTracks = [&] {
        std::set<std::string> tracks;
        const std::string text = log();
        static const std::regex line("\\[Jitsi Meet\\] video track (\\S+) (\\S+) feed \\d+ type \\d+ (added|waits)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            if ((*it)[2].str().find("dave") != std::string::npos) tracks.insert((*it)[1].str());
        return tracks;
    };

    // dave's green camera is shown.
    QColor seen;
    ASSERT_TRUE(callrig::WaitUntil([&] { return Plainly(seen = colour(), 1); }, 240s))
        << Text(seen) << "\n" << zumiproc::NewestLineWith(log(), "Video windows:") << "\n" << logs();
    zumiproc::KeepScreenshot(x.display(), "shared-feed-first.png");

    // His second camera comes, on the same feed: once alice's program has its track, the window
    // still shows the first.
    ASSERT_TRUE(rig.BotCommand("dave", "second-video on"));
    Json::Value added;
    ASSERT_TRUE(rig.WaitForBot(
        "dave", [](const Json::Value& e) { return e["event"] == "video-source" && e["on"] == true; }, 60s, &added))
        << rig.Logs();
    const std::string second = std::to_string(added["ssrc"].asUInt());
    ASSERT_TRUE(callrig::WaitUntil([&] { return davesTracks().size() >= 2; }, 120s)) << trackLines() << logs();
    // The blue packets reach the bridge (a few of its key frames), and the window presents
    // frames for a while after that: its picture is still the green one.
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return e["kind"] == "rtp" && e["counts"].get(second, 0).asInt() > 150; }, 120s))
        << rig.Logs();
    const long long before = presented();
    ASSERT_TRUE(callrig::WaitUntil([&] { return presented() > before + 30; }, 120s))
        << zumiproc::NewestLineWith(log(), "Remote video frames:");
    seen = colour();
    EXPECT_TRUE(Plainly(seen, 1)) << Text(seen) << "\n" << trackLines();
    zumiproc::KeepScreenshot(x.display(), "shared-feed-both.png");

    // The first camera goes: the one that waited takes the feed.
    ASSERT_TRUE(rig.BotCommand("dave", "first-video off"));
    ASSERT_TRUE(rig.WaitForBot(
        "dave", [](const Json::Value& e) { return e["event"] == "video-source" && e["on"] == false; }, 60s))
        << rig.Logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return Plainly(seen = colour(), 2); }, 120s))
        << Text(seen) << "\n" << trackLines() << logs();
    zumiproc::KeepScreenshot(x.display(), "shared-feed-second.png");
    callrig::Quit(alice);
}

}  // namespace shared_feed_test
