// Remote control's delay: alice shares the input probe to bob in a call (two real zumi on two
// X servers, Prosody on loopback, as the process tests run them); bob controls the share and
// clicks 200 times on his picture of it through XTEST on his own screen. Reported: the time
// from each click on bob's screen to the probe's log of the press on alice's, p50 and p95
// (target: p95 <= 150 ms), beside the floor, a direct XTEST click on alice's screen to the
// probe's log of it, 200 times in the same run, and the ratio of the two p95s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process/RemoteControlRig.h"

namespace {

using namespace remoterig;
using Clock = std::chrono::steady_clock;

constexpr int kClicks = 200;
constexpr int kProbeX = 700, kProbeY = 100, kProbeW = 400, kProbeH = 300;

// Lines of the probe's log as it grows, read from where the last look ended.
class ProbeLog {
public:
    explicit ProbeLog(std::string path) : path_(std::move(path)) {}
    void Skip() {
        std::string l;
        while (Next(l)) {
        }
    }
    // Waits for a press or double click of the left button; false after `limit`.
    bool WaitPress(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        std::string l;
        for (;;) {
            while (Next(l))
                if (l.rfind("press 1 at ", 0) == 0 || l.rfind("dblclick 1 at ", 0) == 0) return true;
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

private:
    bool Next(std::string& line) {
        std::ifstream in(path_);
        in.seekg(std::streamoff(read_));
        std::string l;
        if (!std::getline(in, l) || in.eof()) return false;  // a line still being written waits
        read_ += l.size() + 1;
        line = l;
        return true;
    }
    std::string path_;
    size_t read_ = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Times `click(i)` to the probe's press, kClicks times; the delays in milliseconds.
template <class F>
std::vector<double> Delays(ProbeLog& probe, F click) {
    std::vector<double> out;
    for (int i = 0; i < kClicks; ++i) {
        probe.Skip();
        const auto start = Clock::now();
        click(i);
        if (!probe.WaitPress(std::chrono::seconds(5))) continue;
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return out;
}

void BM_RemoteClickToProbe(benchmark::State& state) {
    for (auto _ : state) {
        ControlRig rig(97);
        rig.InCall();
        if (::testing::Test::HasFatalFailure()) return state.SkipWithError("the call did not come up");
        rig.probeLog = rig.call.aliceHome.dir + "/probe.log";
        rig.probe = std::make_unique<Program>(
            rig.AliceScreen(), std::vector<std::string>{ZUMI_INPUT_PROBE, rig.probeLog, "Input Probe",
                                                        std::to_string(kProbeX), std::to_string(kProbeY),
                                                        std::to_string(kProbeW), std::to_string(kProbeH)});
        if (!WaitForText(rig.probeLog, "shown", 30s)) return state.SkipWithError("no probe");
        Desk alice(rig.AliceScreen()), bob(rig.bobX.display());
        if (!rig.Choose({"Share Application", "Input Probe"},
                        [&] { return rig.AliceFrames().find(" target 700,100,400,300 ") != std::string::npos; }))
            return state.SkipWithError("alice's share did not start");
        int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
        if (!callrig::WaitUntil([&] { return rig.BobPicture(px, py, pw, ph, vw, vh); }, 120s) ||
            !callrig::WaitUntil([&] { return rig.BobShares().find(" take at ") != std::string::npos; }, 30s) ||
            !ClickWhere(rig.bobX.display(), rig.BobShares(), " take at ") ||
            !callrig::WaitUntil([&] { return rig.BobShares().find(" controlling") != std::string::npos; }, 30s))
            return state.SkipWithError("bob did not get control");
        ProbeLog probe(rig.probeLog);
        // Points far enough apart that no two clicks in a row read as a double click.
        const auto point = [](int i) { return std::pair<int, int>{40 + (i % 4) * 90, 60 + (i % 3) * 80}; };
        const std::vector<double> remote = Delays(probe, [&](int i) {
            int sx = 0, sy = 0;
            rig.BobPoint(point(i).first, point(i).second, sx, sy);
            bob.Click(sx, sy, 1);
        });
        // The floor: the same clicks made on alice's own screen (after the remote ones, as
        // alice's own input pauses the replay).
        const std::vector<double> floor = Delays(probe, [&](int i) {
            alice.Click(kProbeX + point(i).first, kProbeY + point(i).second, 1);
        });
        rig.call.Quit();
        state.counters["remote_clicks"] = double(remote.size());
        state.counters["remote_p50_ms"] = Percentile(remote, 0.50);
        state.counters["remote_p95_ms"] = Percentile(remote, 0.95);
        state.counters["floor_clicks"] = double(floor.size());
        state.counters["floor_p50_ms"] = Percentile(floor, 0.50);
        state.counters["floor_p95_ms"] = Percentile(floor, 0.95);
        const double floor95 = Percentile(floor, 0.95);
        state.counters["p95_ratio"] = floor95 > 0 ? Percentile(remote, 0.95) / floor95 : 0;
        if (remote.size() < size_t(kClicks)) state.SkipWithError("some of bob's clicks never reached the probe");
    }
}
BENCHMARK(BM_RemoteClickToProbe)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
