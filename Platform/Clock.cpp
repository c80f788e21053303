#include "Platform/Clock.h"

#include <ctime>
#include <mutex>

namespace zplat {
namespace {
std::mutex g_clockLock;
std::function<std::chrono::steady_clock::time_point()> g_testClock;
}  // namespace

std::chrono::steady_clock::time_point SteadyNow() {
    {
        std::lock_guard<std::mutex> g(g_clockLock);
        if (g_testClock) return g_testClock();
    }
    return std::chrono::steady_clock::now();
}

uint32_t MonotonicMs32() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyNow().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

uint64_t UnixTime100ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

void SetSteadyClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard<std::mutex> g(g_clockLock);
    g_testClock = std::move(clock);
}

}  // namespace zplat
