#pragma once
// Clocks. Every clock read goes through an injectable source so timed rules are
// testable in virtual time.
#include <chrono>
#include <cstdint>
#include <functional>

namespace zplat {

// Milliseconds since an arbitrary start, wrapping every 2^32 ms like the Windows tick.
uint32_t MonotonicMs32();
// The same tick for a reading of SteadyNow(), so one reading can serve as both.
uint32_t MonotonicMs32At(std::chrono::steady_clock::time_point at);
// Steady time point (CLOCK_MONOTONIC) unless a test clock is installed.
std::chrono::steady_clock::time_point SteadyNow();
// UTC time as 100-ns units since 1970-01-01.
uint64_t UnixTime100ns();
// Same, false when the system clock cannot be read or lies before 1970.
bool UnixTime100ns(uint64_t& out);

// Replaces the steady clock (and with it MonotonicMs32) for tests; an empty function restores it.
void SetSteadyClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);
// True while a test clock replaces the steady clock; timed waits then follow it.
bool SteadyClockIsVirtual();
// Replaces the system clock (signed 100-ns units since 1970-01-01) for tests; empty restores it.
void SetSystemClockForTesting(std::function<int64_t()> clock);

// CPU time the calling thread has used (CLOCK_THREAD_CPUTIME_ID): what a piece of work cost,
// whatever else the machine was running meanwhile.
std::chrono::microseconds ThreadCpuTime();

// Wrap-safe elapsed milliseconds between two 32-bit ticks.
inline uint32_t ElapsedMs32(uint32_t from, uint32_t to) { return to - from; }

// Broken-down calendar time, the field order callers store.
struct TimeFields {
    uint16_t year = 0;
    uint16_t month = 0;      // 1..12
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;        // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};
// Local time now (system clock and TZ); false when it cannot be read or broken down.
bool LocalTimeNow(TimeFields& out);

}  // namespace zplat
