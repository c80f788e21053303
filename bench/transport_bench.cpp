// Packs between two loopback WebRTC transports (Send to the owner's receive), and Connect to
// the connected status. datachannel_bench measures the layer's raw channel and TCP beside.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Tools/Debug/zumiLog.h"
#include "WebRTCPeers/TransportPair.h"

namespace {

using namespace std::chrono_literals;

bool BenchWait(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The loopback suites' pair of transports; the owners count without keeping the packs.
struct BenchPair : transportpair::Pair {
    BenchPair() {
        zumiLogSetHook([](const std::string&) {});
        ownerA.record = false;
        ownerB.record = false;
    }
    bool Connect() {
        b->SetInitiator(false);
        b->Connect();
        a->Connect();
        return BothConnected(30s) && Carry(a, ownerB, std::string(1, '\1'));
    }
};

void TransportThroughput(benchmark::State& state, size_t size) {
    BenchPair pair;
    if (!pair.Connect()) {
        state.SkipWithError("no connection");
        return;
    }
    std::string pack(size, 'x');
    ZumiSendDescriptor d;
    d.flags = 1;
    constexpr int kBurst = 64;
    for (auto _ : state) {
        const size_t target = pair.ownerB.Count() + kBurst;
        for (int i = 0; i < kBurst; ++i) pair.a->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(size), d);
        if (!BenchWait([&] { return pair.ownerB.Count() >= target; })) {
            state.SkipWithError("packs lost");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBurst * int64_t(size));
}

void BM_TransportThroughput1KiB(benchmark::State& state) { TransportThroughput(state, 1024); }
void BM_TransportThroughput60KiB(benchmark::State& state) { TransportThroughput(state, 60 * 1024); }
BENCHMARK(BM_TransportThroughput1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransportThroughput60KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransportRoundTrip1KiB(benchmark::State& state) {
    BenchPair pair;
    if (!pair.Connect()) {
        state.SkipWithError("no connection");
        return;
    }
    pair.ownerB.echo = true;
    std::string pack(1024, 'r');
    ZumiSendDescriptor d;
    d.flags = 1;
    for (auto _ : state) {
        const size_t target = pair.ownerA.Count() + 1;
        pair.a->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(pack.size()), d);
        if (!BenchWait([&] { return pair.ownerA.Count() >= target; })) {
            state.SkipWithError("no echo");
            return;
        }
    }
}
BENCHMARK(BM_TransportRoundTrip1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TransportConnect(benchmark::State& state) {
    for (auto _ : state) {
        BenchPair pair;
        if (!pair.Connect()) {
            state.SkipWithError("no connection");
            return;
        }
    }
}
BENCHMARK(BM_TransportConnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
