#include "Platform/Clock.h"

#include <ctime>
#include <mutex>

namespace zplat {
namespace {
std::mutex g_clockLock;
std::function<std::chrono::steady_clock::time_point()> g_testClock;
std::function<int64_t()> g_testSystemClock;

// Signed 100-ns units since 1970; false when the clock cannot be read.
bool SystemTime100ns(int64_t& out) {
    {
        std::lock_guard<std::mutex> g(g_clockLock);
        if (g_testSystemClock) {
            out = g_testSystemClock();
            return true;
        }
    }
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
    out = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return true;
}
}  // namespace

std::chrono::steady_clock::time_point SteadyNow() {
    {
        std::lock_guard<std::mutex> g(g_clockLock);
        if (g_testClock) return g_testClock();
    }
    return std::chrono::steady_clock::now();
}

uint32_t MonotonicMs32() { return MonotonicMs32At(SteadyNow()); }

uint32_t MonotonicMs32At(std::chrono::steady_clock::time_point at) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

bool UnixTime100ns(uint64_t& out) {
    int64_t t = 0;
    if (!SystemTime100ns(t) || t < 0) return false;
    out = static_cast<uint64_t>(t);
    return true;
}

uint64_t UnixTime100ns() {
    uint64_t t = 0;
    return UnixTime100ns(t) ? t : 0;
}

bool LocalTimeNow(TimeFields& out) {
    int64_t t = 0;
    if (!SystemTime100ns(t)) return false;
    // Floor division so times before 1970 still break down correctly.
    int64_t seconds = t / 10000000;
    int64_t rest = t % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    time_t secs = static_cast<time_t>(seconds);
    tm parts{};
    if (localtime_r(&secs, &parts) == nullptr) return false;
    if (parts.tm_year + 1900 < 0 || parts.tm_year + 1900 > 65535) return false;
    out.year = static_cast<uint16_t>(parts.tm_year + 1900);
    out.month = static_cast<uint16_t>(parts.tm_mon + 1);
    out.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    out.day = static_cast<uint16_t>(parts.tm_mday);
    out.hour = static_cast<uint16_t>(parts.tm_hour);
    out.minute = static_cast<uint16_t>(parts.tm_min);
    // A leap second shows as 60; the callers' field holds 0..59.
    out.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    out.milliseconds = static_cast<uint16_t>(rest / 10000);
    return true;
}

void SetSteadyClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard<std::mutex> g(g_clockLock);
    g_testClock = std::move(clock);
}

bool SteadyClockIsVirtual() {
    std::lock_guard<std::mutex> g(g_clockLock);
    return static_cast<bool>(g_testClock);
}

void SetSystemClockForTesting(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> g(g_clockLock);
    g_testSystemClock = std::move(clock);
}

std::chrono::microseconds ThreadCpuTime() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

}  // namespace zplat
