#pragma once
// The clock and the delayed work of the audio components: the tick in milliseconds and
// closures run later on global queue 1. Tests put a virtual timeline in their place.
#include <chrono>
#include <cstdint>
#include <functional>

struct ZumiAudioTiming {
    std::function<uint64_t()> nowMs;
    // Runs work on global queue 1 once the delay has passed (at once for a zero delay),
    // through a mouth of that name.
    std::function<void(std::chrono::milliseconds delay, const char* mouthName, std::function<void()> work)> after;

    // The tick clock and the process's global queue 1.
    static ZumiAudioTiming Default();
};
