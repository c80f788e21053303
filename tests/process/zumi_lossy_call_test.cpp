// A 1:1 call between two real zumi over a poor path: alice's zumi is in a network of its own
// whose link to the test's (bob's zumi, Prosody, the web service) is shaped (NetworkCut.h): a
// share of the packets lost at random each way, or each held 150 ms plus or minus 50 ms. alice
// calls bob from his chat, bob answers with a click, and his statistics window (the local
// API's "show stats", its advanced WebRTC tab) shows the call's reports. Then, on the same call, first a control
// stretch on the clean link and then a stretch with the path shaped; over each, from bob's
// side, as he lives it: the longest gap in alice's voice (her tone on his speaker), the longest
// stretch his window of alice showed no new frame, and the packets his statistics count lost.
// The figures go to stderr; docs/fault-recovery.md keeps measured ones.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/LossyPathFigures.h"
#include "process/NetworkCut.h"
#include "process/ProcessHarness.h"
#include "support/ApiStream.h"
#include "support/PulseRig.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAliceTone = 590;
constexpr int kBobTone = 660;
// The longest voice gap asserted on the clean link and at 3 % loss.
constexpr int kSafeVoiceGapMs = 500;

long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

struct Path {
    const char* name;
    int lossPercent, delayMs, jitterMs;
    // The bounds the stretch must keep: voice gap and picture freeze, ms.
    int voiceGapMs, freezeMs;
};

class ZumiLossyCall : public ::testing::TestWithParam<Path> {};

constexpr auto kSettle = 3s;
constexpr auto kStretch = 20s;

TEST_P(ZumiLossyCall, BobHearsAndSeesAliceThroughThePath) {
    if (const std::string why = LossyPathsNotAsked(); !why.empty()) GTEST_SKIP() << why;
    const Path path = GetParam();
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    NetworkCut network(NetworkCut::Link::kShaped);
    ASSERT_TRUE(network.Error().empty()) << network.Error();

    AnsweredCallWindows call(120, kAliceTone, kBobTone);
    call.bobExtra = {"ZUMI_TEST_REMOTE_FRAMES=1", "ZUMI_TEST_MENUS=1"};
    call.bobArguments = {"-tcp_api"};
    // alice's window of bob is measured as well: a freeze there is the same call's, the other way.
    call.aliceExtra = {"ZUMI_TEST_REMOTE_FRAMES=1"};
    call.serviceReady = [&](XmppSignInService& service) {
        ASSERT_TRUE(network.Relay(call.prosody->c2sPort()) && network.Relay(service.web.Port()));
    };
    call.startAlice = [&](const std::function<std::unique_ptr<Child>()>& make) { return network.Inside(make); };
    call.Answered();
    if (HasFailure()) return;
    std::string levels;
    ASSERT_TRUE(call.BothHearEachOther(90s, levels)) << levels;
    const std::string alice = "alice feed 0";
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return NewestFrameMs(call.BobLog(), alice) > 0; }, 60s))
        << NewestLineWith(call.BobLog(), "Remote video frames:");

    // bob's statistics window, alice's row chosen, its advanced WebRTC tab.
    const auto stats = [&] { return NewestLineWith(call.BobLog(), "Statistics window:"); };
    // Opened as a program of bob's on his computer asks for it (the local API's "show stats").
    {
        const int port = std::atoi(ReadFile(call.bobHome.Data(".app_port")).c_str());
        ASSERT_GT(port, 0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        zumi_test::ApiStream api(fd);
        api.Write(R"({"type":"command","command":"show stats"})");
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return stats().find(" at ") != std::string::npos; }, 60s))
            << stats() << LastLinesOf(call.BobLog(), 40);
    }
    const std::regex aliceRow(R"re( (row\d+) at \d+,\d+ "[^"]*alice[^"]*";)re");
    const std::regex aliceChosen(R"re( chosen "[^"]*alice[^"]*";)re");
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string l = stats();
            if (std::regex_search(l, aliceChosen)) return true;
            std::smatch row;
            if (!std::regex_search(l, row, aliceRow) || !ClickWhere(call.display, l, " " + row[1].str() + " at "))
                return false;
            return zumi_test::WaitUntil([&] { const std::string now = stats(); return std::regex_search(now, aliceChosen); }, 5s);
        },
        60s))
        << stats();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            if (stats().find(" advanced 1;") != std::string::npos) return true;
            StrikeChord(call.display, {"Control_L", "s"});
            return zumi_test::WaitUntil([&] { return stats().find(" advanced 1;") != std::string::npos; }, 5s);
        },
        30s))
        << stats();
    const auto lost = [&] { return StatisticsPacketsLost(stats()); };
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            if (lost() >= 0) return true;
            ClickWhere(call.display, stats(), " webrtcTab at ");
            return zumi_test::WaitUntil([&] { return lost() >= 0; }, 5s);
        },
        30s))
        << stats();
    KeepScreenshot(call.display, std::string("lossy-call-") + path.name + "-statistics.png");

    // One stretch: settled for kSettle, then measured over kStretch.
    const auto measure = [&](LossyStretch& out) {
        const auto settleFrom = Clock::now();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return Clock::now() - settleFrom >= kSettle; }, 60s));
        out.lostBefore = lost();
        out.lateBefore = StatisticsPacketsDiscarded(stats());
        const long long from = SteadyMs();
        const size_t heardFrom = call.bobSpeaker->Count();
        // The statistics' count can also fall again: what the page showed at its most is what
        // the user saw.
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                out.lostMost = std::max(out.lostMost, lost());
                out.expectedMost = std::max(out.expectedMost, SentVoiceExpectedLoss(call.AliceLog()));
                return SteadyMs() - from >= std::chrono::milliseconds(kStretch).count();
            },
            120s));
        const long long to = SteadyMs();
        const auto ended = Clock::now();
        const std::vector<int16_t> heard = call.bobSpeaker->All();
        out.voiceGapMs = LongestVoiceGapMs(
            std::vector<int16_t>(heard.begin() + static_cast<std::ptrdiff_t>(std::min(heardFrom, heard.size())), heard.end()),
            kAliceTone);
        // A freeze still going on at the stretch's end is logged once a frame ends it.
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return NewestFrameMs(call.BobLog(), alice) > to; }, 60s))
            << "bob's window of alice shows no new frame: " << NewestLineWith(call.BobLog(), "Remote video frames:");
        out.freezeMs = LongestFreezeMs(call.BobLog(), alice, from, to);
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return NewestFrameMs(call.AliceLog(), "bob feed 0") > to; }, 60s))
            << "alice's window of bob shows no new frame: " << NewestLineWith(call.AliceLog(), "Remote video frames:");
        out.farFreezeMs = LongestFreezeMs(call.AliceLog(), "bob feed 0", from, to);
        // The statistics sampler's newest report after the stretch.
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                out.lostMost = std::max(out.lostMost, lost());
                return Clock::now() - ended >= 3s;
            },
            60s));
        out.lostAfter = lost();
        out.lateAfter = StatisticsPacketsDiscarded(stats());
        out.expectedAfter = SentVoiceExpectedLoss(call.AliceLog());
    };

    LossyStretch control, shaped;
    ASSERT_NO_FATAL_FAILURE(measure(control));
    network.Shape(path.lossPercent, path.delayMs, path.jitterMs);
    ASSERT_NO_FATAL_FAILURE(measure(shaped));
    network.Shape(0, 0, 0);
    const NetworkCut::Counts counts = network.Carried();
    std::fprintf(stderr,
                 "lossy call %s (%d %% loss, %d +- %d ms): control: %s\n  shaped: %s\n  link: to alice %llu carried %llu "
                 "dropped, from alice %llu carried %llu dropped\n",
                 path.name, path.lossPercent, path.delayMs, path.jitterMs, control.Text().c_str(), shaped.Text().c_str(),
                 static_cast<unsigned long long>(counts.carried[0]), static_cast<unsigned long long>(counts.dropped[0]),
                 static_cast<unsigned long long>(counts.carried[1]), static_cast<unsigned long long>(counts.dropped[1]));
    std::fprintf(stderr, "  bob's waits for late voice packets: %s\n",
                 NewestLineWith(call.BobLog(), "ms for late packets").c_str());
    KeepScreenshot(call.display, std::string("lossy-call-") + path.name + ".png");
    // A picture that stood still for over a second: both programs' logs are kept to trace it.
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir && std::max(shaped.freezeMs, shaped.farFreezeMs) > 1000)
        for (const auto& [name, text] : {std::pair{"alice", call.AliceLog()}, std::pair{"bob", call.BobLog()}})
            std::ofstream(std::string(dir) + "/lossy-call-" + path.name + "-" + name + ".log") << text;

    // The control: nothing lost, the voice whole, the picture moving. On a busy machine a starved
    // program's own hiccup can pass 200 ms of voice even on the clean link (260 ms seen with
    // three walks at once): the bounds asserted are the safe ones; the figures measured are in
    // docs/fault-recovery.md.
    EXPECT_LE(control.voiceGapMs, kSafeVoiceGapMs) << control.Text();
    EXPECT_LE(control.freezeMs, 1000) << control.Text();
    EXPECT_LE(control.farFreezeMs, 1000) << control.Text();
    EXPECT_EQ(control.lostMost, control.lostBefore) << control.Text();
    // The shaped path.
    EXPECT_LE(shaped.voiceGapMs, path.voiceGapMs) << shaped.Text();
    EXPECT_LE(shaped.freezeMs, path.freezeMs) << shaped.Text();
    EXPECT_LE(shaped.farFreezeMs, path.freezeMs) << shaped.Text();
    // A path that drops nothing toward bob and only holds packets shows none lost: what came
    // too late to be played is counted apart. The shaped stretch's counts are printed.
    EXPECT_GE(control.lateBefore, 0) << "the statistics count no packets too late: " << stats();
    if (path.lossPercent == 0) {
        EXPECT_EQ(counts.dropped[0], 0u);
        EXPECT_EQ(shaped.lostMost, shaped.lostBefore) << shaped.Text();
    }
    // alice's encoder sizes the in-band copy of her voice by what bob's reports say he lost:
    // on the clean link it shrinks to its floor (2 %), on a lossy path the reports raise it.
    EXPECT_EQ(control.expectedAfter, 2) << control.Text();
    if (path.lossPercent > 0) EXPECT_GT(shaped.expectedMost, 2) << shaped.Text();
    call.Quit();
}

// The bounds a busy two-core machine keeps (three walks at once): a freeze under a second at
// 3 % loss and on the delayed path, under three at 10 % and with delay and loss together; the
// voice's gaps under half a second at 3 %, under one at 10 % loss or with delay and loss
// together. On the delayed path the voice's gaps stay under 300 ms since the wait for late
// voice packets follows the jitter (a fixed 50 ms wait let 340 and 600 ms through). What the
// walk measured is in docs/fault-recovery.md (at 3 % the longest gap was 30 to 80 ms).
INSTANTIATE_TEST_SUITE_P(Paths, ZumiLossyCall,
                         ::testing::Values(Path{"loss3", 3, 0, 0, kSafeVoiceGapMs, 1000},
                                           Path{"loss10", 10, 0, 0, 1000, 3000},
                                           Path{"delay150", 0, 150, 50, 300, 1000},
                                           Path{"delay150loss3", 3, 150, 50, 1000, 3000}),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

}  // namespace
