// How long the client works on each stanza file under tests/data/stanzas, deeply nested ones
// included, with every extension and handler of ours registered. The deepest should stay well
// under 50 ms of CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "xmpp-rig/EveryExtension.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

void FeedCorpusFile(benchmark::State& state, std::string text) {
    zumiLogSetHook([](const std::string&) {});  // the handlers' log lines are not what is measured
    xmpprig::OfflineHarness harness;
    xmpprig::EveryExtension stack(harness.client());
    // A file that does not begin with "<" is raw bytes of the stream, as for the fuzz target.
    const bool raw = !text.empty() && text[0] != '<';
    for (auto _ : state) {
        std::optional<std::chrono::microseconds> spent;
        if (raw) {
            const auto start = zplat::ThreadCpuTime();
            harness.FeedRaw(text);
            spent = zplat::ThreadCpuTime() - start;
        } else {
            spent = harness.Feed(text);
        }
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
