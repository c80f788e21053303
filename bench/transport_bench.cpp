// Packs between two loopback WebRTC transports (Send to the owner's receive) beside the
// layer's raw data channel and a TCP connection on 127.0.0.1, in one run and alike: the same
// bytes on the wire per message (the raw and TCP messages carry the 6-byte frame header
// too), the same burst in flight and the same sleeping wait for the last one. Then Connect
// to the connected status.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DataChannelLink.h"
#include "Tools/Debug/zumiLog.h"
#include "WebRTCPeers/TransportPair.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBurst = 64;
constexpr size_t kFrameHeader = 6;
constexpr auto kLimit = 30s;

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
    if (!pair.Connect()) return state.SkipWithError("no connection");
    std::string pack(size, 'x');
    ZumiSendDescriptor d;
    d.flags = 1;
    d.dataFormat = kZumiDataFormatPack;
    const auto burst = [&] {
        const size_t target = pair.ownerB.Count() + kBurst;
        for (int i = 0; i < kBurst; ++i) pair.a->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(size), d);
        return pair.ownerB.WaitCount(target, kLimit);
    };
    // A new association starts slowly: one burst untimed, as the raw channel has had.
    if (!burst()) return state.SkipWithError("packs lost");
    for (auto _ : state)
        if (!burst()) return state.SkipWithError("packs lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * kBurst * int64_t(size));
}

// The raw channel with the settings of the transport's reliable one (ordered, no limit,
// high priority) in a peer connection that receives audio and video as the transport's
// does, so that the two differ only by the transport.
dcbench::DcBenchLink& RawLink() {
    static dcbench::DcBenchLink* link = [] {
        zrtc::DataChannelInit init;
        init.priority = zrtc::Priority::kHigh;
        return new dcbench::DcBenchLink(&init, true);  // kept to the end: the media stack has threads
    }();
    return *link;
}

void RawChannelThroughput(benchmark::State& state, size_t size) {
    auto& link = RawLink();
    if (!link.ok) return state.SkipWithError("peers did not connect");
    const std::string block(size + kFrameHeader, 'x');
    link.received.echo = nullptr;
    const auto burst = [&] {
        uint64_t target;
        {
            std::lock_guard g(link.received.lock);
            target = link.received.messages + kBurst;
        }
        for (int i = 0; i < kBurst; ++i) link.reliable->Send(zrtc::DataBuffer(block, true));
        return link.received.WaitMessages(target);
    };
    // The same untimed burst as the transport's.
    if (!burst()) return state.SkipWithError("messages lost");
    for (auto _ : state)
        if (!burst()) return state.SkipWithError("messages lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * kBurst * int64_t(size));
}

void TcpThroughput(benchmark::State& state, size_t size) {
    dcbench::DcBenchTcp tcp;
    std::string block(size + kFrameHeader, 'x');
    for (auto _ : state) {
        std::thread reader([&] {
            std::string in(block.size(), '\0');
            for (int i = 0; i < kBurst; ++i) dcbench::DcBenchFull(tcp.server, in.data(), in.size(), false);
        });
        for (int i = 0; i < kBurst; ++i) dcbench::DcBenchFull(tcp.client, block.data(), block.size(), true);
        reader.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBurst * int64_t(size));
}

void BM_TransportThroughput1KiB(benchmark::State& state) { TransportThroughput(state, 1024); }
void BM_TransportThroughput60KiB(benchmark::State& state) { TransportThroughput(state, 60 * 1024); }
void BM_RawChannelThroughput1KiB(benchmark::State& state) { RawChannelThroughput(state, 1024); }
void BM_RawChannelThroughput60KiB(benchmark::State& state) { RawChannelThroughput(state, 60 * 1024); }
void BM_TcpThroughput1KiB(benchmark::State& state) { TcpThroughput(state, 1024); }
void BM_TcpThroughput60KiB(benchmark::State& state) { TcpThroughput(state, 60 * 1024); }
BENCHMARK(BM_TransportThroughput1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawChannelThroughput1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpThroughput1KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransportThroughput60KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawChannelThroughput60KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpThroughput60KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransportRoundTrip1KiB(benchmark::State& state) {
    BenchPair pair;
    if (!pair.Connect()) return state.SkipWithError("no connection");
    pair.ownerB.echo = true;
    std::string pack(1024, 'r');
    ZumiSendDescriptor d;
    d.flags = 1;
    d.dataFormat = kZumiDataFormatPack;
    for (auto _ : state) {
        const size_t target = pair.ownerA.Count() + 1;
        pair.a->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(pack.size()), d);
        if (!pair.ownerA.WaitCount(target, kLimit)) return state.SkipWithError("no echo");
    }
}
BENCHMARK(BM_TransportRoundTrip1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawChannelRoundTrip1KiB(benchmark::State& state) {
    auto& link = RawLink();
    if (!link.ok) return state.SkipWithError("peers did not connect");
    dcbench::DcBenchCounter back;
    link.reliable->RegisterObserver(&back);
    link.received.echo = link.reliableRemote.get();
    const std::string message(1024 + kFrameHeader, 'r');
    for (auto _ : state) {
        uint64_t target;
        {
            std::lock_guard g(back.lock);
            target = back.messages + 1;
        }
        link.reliable->Send(zrtc::DataBuffer(message, true));
        if (!back.WaitMessages(target)) {
            state.SkipWithError("no echo");
            break;
        }
    }
    link.received.echo = nullptr;
    link.signaling->BlockingCall([&] { link.reliable->UnregisterObserver(); });
}
BENCHMARK(BM_RawChannelRoundTrip1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TcpRoundTrip1KiB(benchmark::State& state) {
    dcbench::DcBenchTcp tcp;
    constexpr size_t kSize = 1024 + kFrameHeader;
    std::thread echo([&] {
        char buf[kSize];
        while (dcbench::DcBenchFull(tcp.server, buf, sizeof buf, false)) dcbench::DcBenchFull(tcp.server, buf, sizeof buf, true);
    });
    char message[kSize] = {};
    for (auto _ : state) {
        dcbench::DcBenchFull(tcp.client, message, sizeof message, true);
        dcbench::DcBenchFull(tcp.client, message, sizeof message, false);
    }
    shutdown(tcp.client, SHUT_RDWR);
    shutdown(tcp.server, SHUT_RDWR);
    echo.join();
}
BENCHMARK(BM_TcpRoundTrip1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TransportConnect(benchmark::State& state) {
    for (auto _ : state) {
        BenchPair pair;
        if (!pair.Connect()) return state.SkipWithError("no connection");
    }
}
BENCHMARK(BM_TransportConnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
