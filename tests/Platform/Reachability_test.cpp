// The reachability watcher in a network namespace of the test's own (a fresh copy of this program, so the
// rest of the suite keeps the machine's network): a link (one end of a veth pair) with a global address and a
// default route through it makes the Internet reachable, the route's removal unreachable, each
// reported once and in order; the state at start is not reported.
#include "Platform/Reachability.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kChildFlag = "ZUMI_TEST_REACHABILITY_CHILD";

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What the copy is doing, so a stall can be told apart: the kernel's own steps (a namespace, a link,
// a route) can wait long behind other namespaces' tear-down on a busy machine.
void Step(const char* name) {
    std::printf("step %s\n", name);
    std::fflush(stdout);
}

// In the copy: the reports, one letter each ("t", "f"), or a word saying what failed.
std::string Scenario() {
    Step("kernel:namespace");
    if (unshare(CLONE_NEWNET) != 0) return "no namespace";
    Step("kernel:loopback");
    if (!Run("ip link set lo up")) return "no ip";
    Step("watcher");
    std::mutex lock;
    std::string heard;
    zplat::ReachabilityWatcher watcher([&](bool reachable) {
        std::lock_guard g(lock);
        heard += reachable ? "t" : "f";
    });
    if (!watcher.Started()) return "not started";
    if (watcher.Reachable()) return "reachable at start";
    const auto await = [&](size_t count) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(10ms)) {
            std::lock_guard g(lock);
            if (heard.size() >= count) return true;
        }
        return false;
    };
    // Up with a global address but no default route: still unreachable, nothing reported.
    Step("kernel:link");
    if (!Run("ip link add zr0 type veth peer name zr1") || !Run("ip addr add 192.0.2.10/24 dev zr0") ||
        !Run("ip link set zr0 up") || !Run("ip link set zr1 up"))
        return "no link";
    Step("route check");
    if (zplat::InternetRouteNow()) return "reachable without a route";
    Step("kernel:route");
    if (!Run("ip route add default via 192.0.2.1 dev zr0")) return "no route";
    Step("report of the route");
    if (!await(1)) return "no report of the route";
    if (!zplat::InternetRouteNow()) return "unreachable with the route";
    Step("kernel:route removal");
    if (!Run("ip route del default")) return "route stays";
    Step("report of the removal");
    if (!await(2)) return "no report of its removal";
    std::lock_guard g(lock);
    return heard;
}

TEST(ReachabilityWatcher, ADefaultRouteOverAnUpLinkIsReachableItsRemovalNot) {
    if (std::getenv(kChildFlag)) {
        const std::string result = Scenario();
        std::printf("result %s\n", result.c_str());
        std::fflush(stdout);
        _exit(0);
    }

    // A fresh process, not a fork: a fork of this threaded one may inherit a lock some other
    // thread held at that instant and stall on it.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildFlag) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string self = "/proc/self/exe",
                      filter = "--gtest_filter=ReachabilityWatcher.ADefaultRouteOverAnUpLinkIsReachableItsRemovalNot";
    const char* argv[] = {self.c_str(), filter.c_str(), nullptr};
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, self.c_str(), &actions, nullptr, const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Its output until it ends, within a bound well inside the suite's hang watch.
    std::string text;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + 150s;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd in{out[0], POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
        else
            ended = true;
    }
    close(out[0]);
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    const auto lastLine = [&](const std::string& prefix) {
        std::string value;
        for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += prefix.size()) {
            if (at != 0 && text[at - 1] != '\n') continue;
            const size_t end = text.find('\n', at);
            value = text.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
        }
        return value;
    };
    const std::string step = lastLine("step ");
    if (!ended && step.rfind("kernel:", 0) == 0)
        GTEST_SKIP() << "the kernel took over 150 s for " << step.substr(7) << " (other namespaces' tear-down)";
    ASSERT_TRUE(ended) << "the watcher's copy stalled at: " << step << "\n" << text;
    const std::string result = lastLine("result ");
    if (result == "no namespace") GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(result, "tf") << text;
}

}  // namespace
