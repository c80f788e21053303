// A bridge meeting over a poor path: alice's zumi calls bob's with every call on the rig's
// bridge ("-use_media_server always"), bob's takes it, and a bot (carol: a 600 Hz tone and a
// green picture) joins. bob's zumi is in a network of its own whose link to the test's (the
// bridge, Prosody, the web service) is shaped (process/NetworkCut.h): 3 % or 10 % of the packets
// lost at random each way, or each held 150 ms plus or minus 50 ms. On his screen his statistics
// window (the local API's "show stats", the advanced WebRTC tab of the row whose reports show)
// is open. On the same meeting, first a control stretch on the clean link, then one with the
// path shaped; over each, from bob's side: the longest gap in carol's voice on his speaker, the
// longest stretch his window of carol showed no new frame (the bridge forwards what carol sends,
// and bob asks it for what his path lost), and the packets his statistics count lost. His media
// crosses to the bridge on UDP; in one more case the link lets no UDP through from the start,
// and the meeting must still connect, over ICE-TCP.
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/LossyPathFigures.h"
#include "process/NetworkCut.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "support/PulseRig.h"

namespace lossy_meeting_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCarolTone = 600;

long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

struct MeetingPath {
    const char* name;
    int lossPercent, delayMs, jitterMs;
    int voiceGapMs, freezeMs;
    bool udpBlocked = false;
};

class ZumiLossyMeeting : public ::testing::TestWithParam<MeetingPath> {};

TEST_P(ZumiLossyMeeting, BobHearsAndSeesTheBotThroughThePath) {
    if (const std::string why = zumiproc::LossyPathsNotAsked(); !why.empty()) GTEST_SKIP() << why;
    const MeetingPath path = GetParam();
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol"},
                                // The bridge answers NACKs with retransmissions, as a real one does.
                                .standInArgs = {"--retransmission"},
                                .prosodyModules = {"private", "test_rosters"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }"}});
    zumiproc::NetworkCut network(zumiproc::NetworkCut::Link::kShaped);
    ASSERT_TRUE(network.Error().empty()) << network.Error();
    network.BlockUdp(path.udpBlocked);
    zumiproc::SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    zumiproc::XmppSignInService service(rig.prosody());
    ASSERT_TRUE(network.Relay(rig.prosody().c2sPort()) && network.Relay(service.web.Port()));
    const std::string domain = rig.prosody().domain();

    zumi_test::PulseRig bobSound;
    ASSERT_TRUE(zumiproc::CallWindowsSound(bobSound, 660)) << bobSound.Error();
    zumi_test::PulseRig::Recorder speaker(bobSound, "speaker.monitor");
    ASSERT_TRUE(speaker.Ok());
    zumiproc::Home bobHome, aliceHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always", "-tcp_api"});
    // His own network's address is what he gathers: no loopback candidates.
    std::vector<std::string> bobEnv = desktop.Environment(
        service, 58,
        {"ZUMI_TEST_VIDEO_WINDOWS=0,0", "ZUMI_TEST_REMOTE_FRAMES=1", "ZUMI_TEST_MENUS=1",
         "PULSE_SERVER=" + bobSound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    auto bob = network.Inside([&] { return std::make_unique<zumiproc::Child>(bobHome, bobArgs, bobEnv); });
    auto bobLog = [&] { return zumiproc::ReadLog(bobHome.Log()); };
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << bobLog();
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> aliceEnv = service.Environment(59);
    aliceEnv.insert(aliceEnv.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                                     "ZUMI_TEST_CALLS=bob@" + domain, "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 80) << rig.Logs();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = kCarolTone, .room = room});

    // The control's start: carol's tone on bob's speaker and her picture moving in his window.
    double heard = -120;
    ASSERT_TRUE(zumi_test::PulseEventually(
        [&] {
            heard = zumi_test::RecentToneDbfs(speaker, kCarolTone);
            return heard > -40;
        },
        180s))
        << "600 Hz " << heard << " dBFS\n"
        << zumiproc::LastLinesOf(bobLog(), 120) << rig.Logs();
    const std::string carol = "carol feed 0";
    ASSERT_TRUE(callrig::WaitUntil([&] { return zumiproc::NewestFrameMs(bobLog(), carol) > 0; }, 120s))
        << zumiproc::NewestLineWith(bobLog(), "Remote video frames:") << "\n"
        << zumiproc::NewestLineWith(bobLog(), "Video windows:");

    // bob's statistics window, opened as a program of his on his computer asks for it.
    const auto stats = [&] { return zumiproc::NewestLineWith(bobLog(), "Statistics window:"); };
    {
        const int port = std::atoi(zumiproc::ReadFile(bobHome.Data(".app_port")).c_str());
        ASSERT_GT(port, 0);
        const int fd = network.Inside([] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        zumi_test::ApiStream api(fd);
        api.Write(R"({"type":"command","command":"show stats"})");
        ASSERT_TRUE(callrig::WaitUntil([&] { return stats().find(" at ") != std::string::npos; }, 60s))
            << stats() << zumiproc::LastLinesOf(bobLog(), 40);
    }
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            if (stats().find(" advanced 1;") != std::string::npos) return true;
            zumiproc::MovePointerTo(display, 1000, 20);
            zumiproc::StrikeChord(display, {"Control_L", "s"});
            return callrig::WaitUntil([&] { return stats().find(" advanced 1;") != std::string::npos; }, 5s);
        },
        30s))
        << stats();
    // The row whose WebRTC reports count packets (the bridge's connection is one user's).
    const std::regex counted(R"re( packets lost \d+ in [1-9]\d* reports;)re");
    bool shown = false;
    for (int row = 0; row < 4 && !shown; ++row) {
        const std::string marker = " row" + std::to_string(row) + " at ";
        if (stats().find(marker) == std::string::npos) break;
        zumiproc::ClickWhere(display, stats(), marker);
        callrig::WaitUntil([&] { return stats().find(" chosen ") != std::string::npos; }, 5s);
        zumiproc::ClickWhere(display, stats(), " webrtcTab at ");
        shown = callrig::WaitUntil([&] { const std::string l = stats(); return std::regex_search(l, counted); }, 15s);
    }
    ASSERT_TRUE(shown) << stats();
    zumiproc::KeepScreenshot(display, std::string("lossy-meeting-") + path.name + "-statistics.png");
    const auto lost = [&] { return zumiproc::StatisticsPacketsLost(stats()); };

    const auto measure = [&](zumiproc::LossyStretch& out) {
        const auto settleFrom = Clock::now();
        ASSERT_TRUE(callrig::WaitUntil([&] { return Clock::now() - settleFrom >= 3s; }, 60s));
        out.lostBefore = lost();
        out.lateBefore = zumiproc::StatisticsPacketsDiscarded(stats());
        const long long from = SteadyMs();
        const size_t heardFrom = speaker.Count();
        // The statistics' count can also fall again: what the page showed at its most is what
        // the user saw.
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                out.lostMost = std::max(out.lostMost, lost());
                out.expectedMost = std::max(out.expectedMost, zumiproc::SentVoiceExpectedLoss(bobLog()));
                return SteadyMs() - from >= 20000;
            },
            120s));
        const long long to = SteadyMs();
        const auto ended = Clock::now();
        const std::vector<int16_t> all = speaker.All();
        out.voiceGapMs = zumiproc::LongestVoiceGapMs(
            std::vector<int16_t>(all.begin() + static_cast<std::ptrdiff_t>(std::min(heardFrom, all.size())), all.end()),
            kCarolTone);
        EXPECT_TRUE(callrig::WaitUntil([&] { return zumiproc::NewestFrameMs(bobLog(), carol) > to; }, 60s))
            << "bob's window of carol shows no new frame: " << zumiproc::NewestLineWith(bobLog(), "Remote video frames:");
        out.freezeMs = zumiproc::LongestFreezeMs(bobLog(), carol, from, to);
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                out.lostMost = std::max(out.lostMost, lost());
                return Clock::now() - ended >= 3s;
            },
            60s));
        out.lostAfter = lost();
        out.lateAfter = zumiproc::StatisticsPacketsDiscarded(stats());
        out.expectedAfter = zumiproc::SentVoiceExpectedLoss(bobLog());
    };
    zumiproc::LossyStretch control, shaped;
    ASSERT_NO_FATAL_FAILURE(measure(control));
    network.Shape(path.lossPercent, path.delayMs, path.jitterMs);
    ASSERT_NO_FATAL_FAILURE(measure(shaped));
    network.Shape(0, 0, 0);
    const zumiproc::NetworkCut::Counts counts = network.Carried();
    std::fprintf(stderr,
                 "lossy meeting %s (%d %% loss, %d +- %d ms): control: %s\n  shaped: %s\n  link: to bob %llu carried %llu "
                 "dropped, from bob %llu carried %llu dropped\n",
                 path.name, path.lossPercent, path.delayMs, path.jitterMs, control.Text().c_str(), shaped.Text().c_str(),
                 static_cast<unsigned long long>(counts.carried[0]), static_cast<unsigned long long>(counts.dropped[0]),
                 static_cast<unsigned long long>(counts.carried[1]), static_cast<unsigned long long>(counts.dropped[1]));
    std::fprintf(stderr, "  bob's waits for late voice packets: %s\n",
                 zumiproc::NewestLineWith(bobLog(), "ms for late packets").c_str());
    // The bridge's candidate the connection took, as his statistics' WebRTC tab names it.
    std::smatch pair;
    const std::string statsLine = stats();
    const std::string over =
        std::regex_search(statsLine, pair, std::regex(" pair over (udp|tcp);")) ? pair[1].str() : std::string("unknown");
    std::fprintf(stderr, "  bob's media path to the bridge: over %s; his voice's encoder: %s\n", over.c_str(),
                 zumiproc::NewestLineWith(bobLog(), "sent voice ").c_str());
    zumiproc::KeepScreenshot(display, std::string("lossy-meeting-") + path.name + ".png");

    EXPECT_LE(control.voiceGapMs, 500) << control.Text();
    EXPECT_LE(control.freezeMs, 1000) << control.Text();
    EXPECT_EQ(control.lostMost, control.lostBefore) << control.Text();
    EXPECT_LE(shaped.voiceGapMs, path.voiceGapMs) << shaped.Text();
    EXPECT_LE(shaped.freezeMs, path.freezeMs) << shaped.Text();
    // bob's voice goes to the bridge over the same path: on the clean link the bridge's
    // reports say nothing lost, and his encoder's in-band copy shrinks to its floor (2 %).
    EXPECT_EQ(control.expectedAfter, 2) << control.Text();
    // His media crosses to the bridge on UDP, so what the link drops is lost to RTP: it shows in
    // his statistics and raises his encoder's expectation. Where the link carries no UDP the
    // meeting still connects, over ICE-TCP, whose resends hide the loss.
    EXPECT_EQ(over, path.udpBlocked ? "tcp" : "udp") << statsLine;
    if (path.lossPercent > 0) {
        EXPECT_GT(shaped.lostMost, shaped.lostBefore) << shaped.Text();
        EXPECT_GT(shaped.expectedMost, 2) << shaped.Text();
    }
    if (path.lossPercent == 0) EXPECT_EQ(shaped.lostMost, shaped.lostBefore) << shaped.Text();
    callrig::Quit(alice);
    callrig::Quit(*bob);
}

// The picture keeps every freeze under a second at 3 % loss and on the delayed path, as in the
// 1:1 call's walk (process/zumi_lossy_call_test.cpp). At 3 % the voice's gaps stay under 200 ms
// since a lost packet is rebuilt from the next one's in-band copy or concealed (over ICE-TCP,
// each resend held the stream up for 150 to 240 ms, docs/fault-recovery.md); the other paths
// keep the bounds they kept before, so that a worse gap still fails. "tcpOnly": the link drops
// every UDP packet and nothing else, the clean link's bounds.
INSTANTIATE_TEST_SUITE_P(Paths, ZumiLossyMeeting,
                         ::testing::Values(MeetingPath{"loss3", 3, 0, 0, 200, 1000},
                                           MeetingPath{"loss10", 10, 0, 0, 1500, 3000},
                                           MeetingPath{"delay150", 0, 150, 50, 1000, 1000},
                                           MeetingPath{"tcpOnly", 0, 0, 0, 500, 1000, true}),
                         [](const ::testing::TestParamInfo<MeetingPath>& info) { return std::string(info.param.name); });

}  // namespace lossy_meeting_test
