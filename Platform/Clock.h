#pragma once
// Clocks. Every clock read goes through an injectable source so timed rules are
// testable in virtual time.
#include <chrono>
#include <cstdint>
#include <functional>

namespace zplat {

// Milliseconds since an arbitrary start, wrapping every 2^32 ms like the Windows tick.
uint32_t MonotonicMs32();
// Steady time point (CLOCK_MONOTONIC) unless a test clock is installed.
std::chrono::steady_clock::time_point SteadyNow();
// UTC time as 100-ns units since 1970-01-01.
uint64_t UnixTime100ns();

// Replaces the steady clock (and with it MonotonicMs32) for tests; an empty function restores it.
void SetSteadyClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

// Wrap-safe elapsed milliseconds between two 32-bit ticks.
inline uint32_t ElapsedMs32(uint32_t from, uint32_t to) { return to - from; }

}  // namespace zplat
