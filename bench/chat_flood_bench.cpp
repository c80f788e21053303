// The whole client under a flood: the real zumi program (offscreen Qt), signed in to a private
// Prosody on loopback with bob's chat open in front, while bob sends it 10,000 messages. Reports
// messages per second from bob's first send to the last message shown in the conversation
// (zumi logs each one it shows), the CPU zumi uses in the 5 s after that (percent of one core;
// also in the fifth second alone) and how much its resident memory grew over the flood. Twice:
// bob asking for no message events, and asking for them as Zumi clients do. Run it pinned too:
// `taskset -c 0,1 chat_flood_bench` holds zumi (and bob) to those cores; Prosody, which in a real
// session is another machine, is moved to the others.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ProcStat.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;
using zumiproc::Child;
using zumiproc::Home;

constexpr int kFloodMessages = 10000;

// Reads the log as it grows: only what was added since the last look is searched.
class GrowingLog {
public:
    explicit GrowingLog(std::string path) : path_(std::move(path)) {}
    // True once `text` has been written (bounded by `limit`).
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::ifstream in(path_);
            in.seekg(static_cast<std::streamoff>(read_));
            std::stringstream added;
            added << in.rdbuf();
            tail_ += added.str();
            read_ += added.str().size();
            if (tail_.find(text) != std::string::npos) return true;
            // Keep what could hold the start of `text`.
            if (tail_.size() > text.size()) tail_.erase(0, tail_.size() - text.size());
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
    }

private:
    std::string path_;
    size_t read_ = 0;
    std::string tail_;
};

// User plus system time of the process, in seconds.
double CpuSeconds(pid_t pid) {
    const auto stat = zumi_test::ReadProcStat(pid);
    const long long ticks = stat ? stat->Number(14) + stat->Number(15) : 0;
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time the process's live threads have run, in seconds, to the nanosecond (the scheduler's own
// count): fine enough for one quiet second, where clock ticks count whole hundredths.
double RunSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

// A field of /proc/<pid>/status in MB ("VmRSS", "RssAnon", "RssFile"): the resident memory and
// its parts, the heap's and mapped files' pages apart.
double StatusMb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}
double RssMb(pid_t pid) { return StatusMb(pid, "VmRSS"); }

// ZUMI_FLOOD_PROBE names a program run with the phase ("before" the flood, "quiet" as the quiet
// period after it begins, "after" it) and zumi's pid, e.g. one that attaches a heap profiler,
// samples the quiet period or dumps the allocator's statistics.
void Probe(const char* phase, pid_t pid) {
    if (const char* probe = std::getenv("ZUMI_FLOOD_PROBE"))
        std::system((std::string(probe) + " " + phase + " " + std::to_string(pid)).c_str());
}

// With `asksForEvents`, bob asks for the delivered and displayed events as Zumi clients do, and
// zumi answers each message of the open chat with both: three stanzas through the server a
// message in place of one.
std::string FloodMessage(int n, bool asksForEvents = false) {
    return "<message type='chat' to='alice@localhost' id='f-" + std::to_string(n) + "'><body>flood message " +
           std::to_string(n) + "</body>" +
           (asksForEvents ? "<x xmlns='jabber:x:event'><offline/><delivered/><displayed/><composing/></x>" : "") +
           "</message>";
}

xmpprig::ProsodyOptions FloodServer() {
    return {.accounts = {{"alice", "Alice-Pw-3"}, {"bob", "bob-pw"}},
            .modules = {"private", "smacks", "test_rosters"},
            // Prosody's own collector defaults suit a small server's memory: a cycle starts as soon
            // as the heap grows 5 %, and under a flood its sweeps took most of the server's time,
            // so the figure was the test server's collector, not the client. This one runs Lua
            // 5.4's generational collector, as a server tuned for such load would.
            .globalConfig = {"gc = { mode = \"generational\" }"},
            .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}};
}

// zumi signed in as alice with its chats page shown and bob's chat open in front (bob's first
// message opens it; the flood lands in the open chat). False, with the benchmark's error set, when
// it did not come that far.
bool OpenBobsChat(benchmark::State& state, GrowingLog& log, xmpprig::XmppTestClient& bob) {
    if (!log.WaitFor("Chats page: ", 60s)) {
        state.SkipWithError("zumi did not show its chats page");
        return false;
    }
    bob.SendXml(FloodMessage(0));
    if (!log.WaitFor("Single chat loading history for user", 60s)) {
        state.SkipWithError("bob's chat did not open");
        return false;
    }
    return true;
}

std::vector<std::string> FloodEnvironment(zumiproc::XmppSignInService& service) {
    std::vector<std::string> env = service.Environment(1);
    env.push_back("ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState");
    return env;
}

// Seconds from SIGTERM until zumi has ended (-1: still running after 20 s).
double SecondsToEndOnSigterm(Child& zumi) {
    const auto termAt = std::chrono::steady_clock::now();
    zumi.Signal(SIGTERM);
    const bool ended = zumi.Wait(20s) != -1;
    return ended ? std::chrono::duration<double>(std::chrono::steady_clock::now() - termAt).count() : -1.0;
}

// The server runs on the cores the bench was not given, where there are any: pinned, the figure
// is then the client's on its two cores, not the client's and the server's sharing them.
void ServerOffOurCores(pid_t server) {
    cpu_set_t ours;
    CPU_ZERO(&ours);
    if (sched_getaffinity(0, sizeof ours, &ours) != 0) return;
    cpu_set_t rest;
    CPU_ZERO(&rest);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < cores && c < CPU_SETSIZE; ++c)
        if (!CPU_ISSET(c, &ours)) CPU_SET(c, &rest);
    if (CPU_COUNT(&rest) > 0) sched_setaffinity(server, sizeof rest, &rest);
}

// Each iteration: a fresh zumi with bob's chat open, then body(zumi, log, bob, prosody's pid),
// which returns false (with the benchmark's error set) to stop.
template <class Body>
void ForEachOpenChat(benchmark::State& state, Body body) {
    xmpprig::ProsodyServer prosody(FloodServer());
    ServerOffOurCores(prosody.pid());
    zumiproc::XmppSignInService service(prosody);
    for (auto _ : state) {
        Home home;
        Child zumi(home, service.Arguments("alice", "Alice-Pw-3"), FloodEnvironment(service));
        GrowingLog log(home.Log());
        xmpprig::XmppTestClient bob(prosody, "bob", "desk");
        // What comes back to bob (the events he asks for) goes to another client of his, so
        // that the sending client's receive loop, which its sends wait for, does not take it.
        xmpprig::XmppTestClient bobsInbox(prosody, "bob", "inbox");
        bob.SendXml("<presence><priority>-1</priority></presence>");
        if (!OpenBobsChat(state, log, bob) || !body(zumi, log, bob, prosody.pid())) break;
    }
}

void SendFlood(xmpprig::XmppTestClient& bob, bool asksForEvents = false) {
    for (int n = 1; n <= kFloodMessages; ++n) bob.SendXml(FloodMessage(n, asksForEvents));
}

void BM_ChatFloodEndToEnd(benchmark::State& state) {
    ForEachOpenChat(state, [&state](Child& zumi, GrowingLog& log, xmpprig::XmppTestClient& bob, pid_t prosody) {
        Probe("before", zumi.Pid());
        const double rssBefore = RssMb(zumi.Pid());
        const double anonBefore = StatusMb(zumi.Pid(), "RssAnon");
        const double zumiCpu0 = CpuSeconds(zumi.Pid()), prosodyCpu0 = CpuSeconds(prosody);
        const auto start = std::chrono::steady_clock::now();
        SendFlood(bob, state.range(0) != 0);
        if (!log.WaitFor("Single chat: received message f-" + std::to_string(kFloodMessages) + " shown", 600s)) {
            state.SkipWithError("the flood's last message was not shown within 10 minutes");
            return false;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        const double cpuAtLast = CpuSeconds(zumi.Pid());
        // Where the flood's CPU went, per message: zumi's and the server's (bob's client is the
        // rest of the bench process's CPU).
        state.counters["zumi_cpu_us_per_message"] = (cpuAtLast - zumiCpu0) / kFloodMessages * 1e6;
        state.counters["server_cpu_us_per_message"] = (CpuSeconds(prosody) - prosodyCpu0) / kFloodMessages * 1e6;
        Probe("quiet", zumi.Pid());  // a probe for the quiet period returns at once (it samples in the background)
        // The measured quiet period itself: its whole mean, and its last second apart (what the
        // process has come down to by the end of it, without the flood's own tail).
        const auto quietFrom = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(quietFrom + 4s);
        const double runAt4 = RunSeconds(zumi.Pid());
        const auto at4 = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(quietFrom + 5s);
        const double runAt5 = RunSeconds(zumi.Pid()), cpuAfter = CpuSeconds(zumi.Pid());
        const double lastSecond = std::chrono::duration<double>(std::chrono::steady_clock::now() - at4).count();
        state.counters["messages_per_s"] = kFloodMessages / seconds;
        state.counters["cpu_pct_5s_after"] = (cpuAfter - cpuAtLast) / 5.0 * 100.0;
        state.counters["cpu_pct_5th_s_after"] = (runAt5 - runAt4) / lastSecond * 100.0;
        state.counters["rss_growth_MB"] = RssMb(zumi.Pid()) - rssBefore;
        state.counters["anon_growth_MB"] = StatusMb(zumi.Pid(), "RssAnon") - anonBefore;
        Probe("after", zumi.Pid());
        state.counters["sigterm_exit_s"] = SecondsToEndOnSigterm(zumi);
        return true;
    });
}
BENCHMARK(BM_ChatFloodEndToEnd)
    ->ArgName("asks_events")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// SIGTERM in the middle of the flood, with half of it still to store and show: the time until
// zumi has ended.
void BM_ChatFloodSigtermMidFlood(benchmark::State& state) {
    ForEachOpenChat(state, [&state](Child& zumi, GrowingLog& log, xmpprig::XmppTestClient& bob, pid_t) {
        SendFlood(bob);
        if (!log.WaitFor("Single chat: received message f-" + std::to_string(kFloodMessages / 2) + " shown", 600s)) {
            state.SkipWithError("the flood's middle message was not shown within 10 minutes");
            return false;
        }
        const double seconds = SecondsToEndOnSigterm(zumi);
        state.SetIterationTime(seconds < 0 ? 20.0 : seconds);
        state.counters["sigterm_exit_s"] = seconds;
        return true;
    });
}
BENCHMARK(BM_ChatFloodSigtermMidFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
