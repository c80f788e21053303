#pragma once
// Clocks of the client: local and UTC wall time, the 32-bit millisecond tick and the
// stopwatch that times connection milestones.
#include <cstdint>
#include <functional>
#include <mutex>

#include "Platform/Clock.h"

// Year, month, day of week, day, hour, minute, second, millisecond.
using ZumiTimeFields = zplat::TimeFields;

// Local time now; out is left alone when it is null or the time cannot be read.
void GetLocalTimeFields(ZumiTimeFields* out);
// UTC time as 100-ns units since 1970-01-01; false when out is null or the time is unreadable.
bool GetUnixTime100ns(uint64_t* out);
// Whole seconds since 1970-01-01.
int64_t GetUnixTimeSeconds();
// Monotonic milliseconds; only the low 32 bits are ever set, so the value wraps every
// 2^32 ms (49.7 days). Take differences with ElapsedTickMs, never by plain subtraction.
uint64_t GetTickMs();
// Milliseconds from one GetTickMs value to a later one, correct across the wrap.
inline uint64_t ElapsedTickMs(uint64_t from, uint64_t to) {
    return static_cast<uint32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}
// Milliseconds since a GetTickMs value.
inline uint64_t TickMsSince(uint64_t from) { return ElapsedTickMs(from, GetTickMs()); }
void SleepMs(uint32_t ms);

// Milliseconds since the last reset, from two clocks: the tick and the coarse timer. The
// timer wins whenever the two disagree by more than 10 ms; the result never decreases.
// Thread-safe: one process-wide stopwatch is read from several threads.
class ZumiStopwatch {
public:
    ZumiStopwatch();
    // Clock sources for tests: the tick (as GetTickMs) and the timer (as zplat::MonotonicMs32).
    ZumiStopwatch(std::function<uint64_t()> tick, std::function<uint32_t()> timer);

    void Reset();
    int64_t ElapsedMs();

private:
    std::mutex lock_;
    std::function<uint64_t()> tick_;
    std::function<uint32_t()> timer_;
    uint32_t start_timer = 0;
    int64_t last = 0;
    uint64_t start_ms = 0;
};

// The stopwatch that start-up resets and the login, roster and XMPP code read.
ZumiStopwatch& ProcessStopwatch();
