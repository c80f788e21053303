// Data channels between two loopback peers of our layer, beside a TCP connection on
// 127.0.0.1: throughput of 64 KiB messages and the round trip of 100-byte messages.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "DataChannelLink.h"

namespace {

using namespace dcbench;

// Sends messages over a shared data channel link or a local TCP pair and times them by wall clock,
// because much of the work happens on other threads. The channel benchmarks note a counter's
// value, send, then wait until it reaches the expected total. Both throughput benchmarks move
// sixteen 64 KiB blocks, 1 MiB, per iteration. The link outlives a single benchmark, so each one
// sets the echo on its receiving side before sending.
void BM_DataChannelThroughput64KiB(benchmark::State& state) {
    auto& link = DcBench();
    if (!link.ok) return state.SkipWithError("peers did not connect");
    const std::string block(64 * 1024, 'x');
    link.received.echo = nullptr;
    for (auto _ : state) {
        uint64_t target;
        {
            std::lock_guard g(link.received.lock);
            // Read before sending, so that early arrivals count: with 32 messages already seen,
            // the target is 48.
            target = link.received.messages + 16;
        }
        // Sending pauses while over 4 MiB, or 64 blocks, is queued, which bounds the channel's
        // buffer.
        for (int i = 0; i < 16; ++i) {
            while (link.reliable->buffered_amount() > 4 * 1024 * 1024) std::this_thread::yield();
            link.reliable->Send(DataBuffer(block, true));
        }
        if (!link.received.WaitMessages(target)) return state.SkipWithError("messages lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 * 64 * 1024);
}
BENCHMARK(BM_DataChannelThroughput64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataChannelRoundTrip100B(benchmark::State& state) {
    auto& link = DcBench();
    if (!link.ok) return state.SkipWithError("peers did not connect");
    DcBenchCounter back;
    link.reliable->RegisterObserver(&back);
    link.received.echo = link.reliableRemote.get();
    const std::string small(100, 'r');
    for (auto _ : state) {
        uint64_t target;
        {
            std::lock_guard g(back.lock);
            target = back.messages + 1;
        }
        link.reliable->Send(DataBuffer(small, true));
        if (!back.WaitMessages(target)) return state.SkipWithError("no echo");
    }
    link.received.echo = nullptr;
    // Waits for the signaling thread to drop the observer, so back is not called after it leaves
    // scope.
    link.signaling->BlockingCall([&] { link.reliable->UnregisterObserver(); });
}
BENCHMARK(BM_DataChannelRoundTrip100B)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TcpThroughput64KiB(benchmark::State& state) {
    DcBenchTcp tcp;
    std::string block(64 * 1024, 'x');
    for (auto _ : state) {
        // Reads while the main thread writes; without a reader the writes would block once the
        // socket buffers filled.
        std::thread reader([&] {
            std::string in(block.size(), '\0');
            for (int i = 0; i < 16; ++i) DcBenchFull(tcp.server, in.data(), in.size(), false);
        });
        for (int i = 0; i < 16; ++i) DcBenchFull(tcp.client, block.data(), block.size(), true);
        reader.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 * 64 * 1024);
}
BENCHMARK(BM_TcpThroughput64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TcpRoundTrip100B(benchmark::State& state) {
    DcBenchTcp tcp;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        char buf[100];
        while (!stop && DcBenchFull(tcp.server, buf, sizeof buf, false)) DcBenchFull(tcp.server, buf, sizeof buf, true);
    });
    char msg[100] = {};
    for (auto _ : state) {
        DcBenchFull(tcp.client, msg, sizeof msg, true);
        DcBenchFull(tcp.client, msg, sizeof msg, false);
    }
    stop = true;
    // The flag alone cannot wake a thread blocked in a read; shutting down the sockets ends that
    // read, so the join can finish.
    shutdown(tcp.client, SHUT_RDWR);
    shutdown(tcp.server, SHUT_RDWR);
    echo.join();
}
BENCHMARK(BM_TcpRoundTrip100B)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
