// CPU time the client takes for each stanza of tests/data/stanzas (the fuzz seeds, deep
// nesting included) through every extension and handler of ours; the target is well under
// 50 ms for the deepest.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "xmpp-rig/EveryExtension.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

void FeedCorpusFile(benchmark::State& state, std::string text) {
    zumiLogSetHook([](const std::string&) {});  // the handlers' log lines are not what is measured
    xmpprig::OfflineHarness harness;
    xmpprig::EveryExtension stack(harness.client());
    for (auto _ : state) {
        const auto spent = harness.Feed(text);
        if (!spent || !harness.Open()) {
            state.SkipWithError("the stanza closed the stream");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*spent).count());
        harness.TakeSent();
    }
    zumiLogSetHook(nullptr);
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RegisterCorpus() {
    const auto folder = std::filesystem::path(ZUMI_ROOT_DIR) / "tests" / "data" / "stanzas";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        benchmark::RegisterBenchmark(("Stanza/" + entry.path().filename().string()).c_str(), FeedCorpusFile,
                                     ReadText(entry.path()))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return 0;
}
const int registered = RegisterCorpus();

}  // namespace
