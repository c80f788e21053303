// The reachability watcher in a network namespace of the test's own (a child process, so the
// rest of the suite keeps the machine's network): a link (one end of a veth pair) with a global address and a
// default route through it makes the Internet reachable, the route's removal unreachable, each
// reported once and in order; the state at start is not reported.
#include "Platform/Reachability.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// In the child: the reports, one letter each ("t", "f"), or a word saying what failed.
std::string Scenario() {
    if (unshare(CLONE_NEWNET) != 0) return "no namespace";
    if (!Run("ip link set lo up")) return "no ip";
    std::mutex lock;
    std::string heard;
    zplat::ReachabilityWatcher watcher([&](bool reachable) {
        std::lock_guard g(lock);
        heard += reachable ? "t" : "f";
    });
    if (!watcher.Started()) return "not started";
    if (watcher.Reachable()) return "reachable at start";
    const auto await = [&](size_t count) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(10ms)) {
            std::lock_guard g(lock);
            if (heard.size() >= count) return true;
        }
        return false;
    };
    // Up with a global address but no default route: still unreachable, nothing reported.
    if (!Run("ip link add zr0 type veth peer name zr1") || !Run("ip addr add 192.0.2.10/24 dev zr0") ||
        !Run("ip link set zr0 up") || !Run("ip link set zr1 up"))
        return "no link";
    if (zplat::InternetRouteNow()) return "reachable without a route";
    if (!Run("ip route add default via 192.0.2.1 dev zr0")) return "no route";
    if (!await(1)) return "no report of the route";
    if (!zplat::InternetRouteNow()) return "unreachable with the route";
    if (!Run("ip route del default")) return "route stays";
    if (!await(2)) return "no report of its removal";
    std::lock_guard g(lock);
    return heard;
}

TEST(ReachabilityWatcher, ADefaultRouteOverAnUpLinkIsReachableItsRemovalNot) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        const std::string result = Scenario();
        [[maybe_unused]] const ssize_t n = write(out[1], result.data(), result.size());
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char chunk[256];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (result == "no namespace") GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(result, "tf");
}

}  // namespace
