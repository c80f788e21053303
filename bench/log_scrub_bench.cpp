// The cost of a log line: its scrub, for a line with an address (as every chat send logs)
// and one without any identifier, and the whole line into the ring.
#include <benchmark/benchmark.h>

#include <string>

#include "Tools/Debug/zumiLog.h"

namespace {

void BM_ScrubLineWithAddress(benchmark::State& state) {
    const std::string line = "XMPP: SendChat to bob@bench.example messageId |bench-1234|";
    for (auto _ : state) benchmark::DoNotOptimize(zumiLogScrub(line));
}
BENCHMARK(BM_ScrubLineWithAddress);

void BM_ScrubLineWithoutIdentifier(benchmark::State& state) {
    const std::string line = "State::SenderWorker connected:1 past time:30012 queue 4+5 items";
    for (auto _ : state) benchmark::DoNotOptimize(zumiLogScrub(line));
}
BENCHMARK(BM_ScrubLineWithoutIdentifier);

void BM_LogLineToRing(benchmark::State& state) {
    const uint32_t mask = zumiLogGetSinkMask();
    zumiLogSetSinkMask(kZumiLogSinkRing);
    const std::string line = "XMPP: SendChat to bob@bench.example messageId |bench-1234|";
    for (auto _ : state) zumiLog(line, 2);
    zumiLogSetSinkMask(mask);
}
BENCHMARK(BM_LogLineToRing);

}  // namespace
