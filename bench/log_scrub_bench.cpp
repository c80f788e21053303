// The cost of scrubbing a log line: a line with an address (as every chat send logs) and one
// without any identifier.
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

}  // namespace
