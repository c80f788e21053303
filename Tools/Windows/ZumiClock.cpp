#include "Tools/Windows/ZumiClock.h"

#include <chrono>
#include <thread>

void GetLocalTimeFields(ZumiTimeFields* out) {
    if (out == nullptr) return;
    ZumiTimeFields now{};
    if (zplat::LocalTimeNow(now)) *out = now;
}

bool GetUnixTime100ns(uint64_t* out) {
    if (out == nullptr) return false;
    return zplat::UnixTime100ns(*out);
}

int64_t GetUnixTimeSeconds() {
    return static_cast<int64_t>(zplat::UnixTime100ns() / 10000000u);
}

uint64_t GetTickMs() {
    return zplat::MonotonicMs32();
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ZumiStopwatch::ZumiStopwatch() : ZumiStopwatch(GetTickMs, zplat::MonotonicMs32) {}

ZumiStopwatch::ZumiStopwatch(std::function<uint64_t()> tick, std::function<uint32_t()> timer)
    : tick_(std::move(tick)), timer_(std::move(timer)) {
    Reset();
}

void ZumiStopwatch::Reset() {
    std::lock_guard<std::mutex> g(lock_);
    start_ms = tick_();
    start_timer = timer_();
    last = 0;
}

int64_t ZumiStopwatch::ElapsedMs() {
    std::lock_guard<std::mutex> g(lock_);
    // Both differences in 32 bits: the tick wraps every 2^32 ms, and a 64-bit difference
    // across the wrap would be a huge number.
    const uint32_t u = static_cast<uint32_t>(static_cast<uint32_t>(tick_()) - static_cast<uint32_t>(start_ms));
    const uint32_t d = timer_() - start_timer;
    const int64_t gap = static_cast<int32_t>(u - d);
    int64_t result = (gap >= -10 && gap <= 10) ? int64_t{u} : int64_t{d};
    if (result < last) result = last;
    last = result;
    return result;
}

ZumiStopwatch& ProcessStopwatch() {
    static ZumiStopwatch stopwatch;
    return stopwatch;
}
