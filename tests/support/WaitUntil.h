#pragma once
// The one bounded wait of the tests: look at a condition until it holds or a bound passes.
// The bound only ends a case whose event never comes (CI is a busy machine: bounds are
// generous); the look is repeated often, so an event that comes is seen at once.
#include <chrono>
#include <thread>

namespace zumi_test {

inline constexpr std::chrono::milliseconds kWaitLimit{20000};

// True as soon as `done()` holds; false once `limit` has passed. `between()` runs between looks.
template <class Done, class Between>
bool PollUntil(Done&& done, std::chrono::milliseconds limit, Between&& between) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        between();
    }
    return true;
}

// For work on other threads: sleeps `every` between looks.
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit,
               std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    return PollUntil(done, limit, [every] { std::this_thread::sleep_for(every); });
}

}  // namespace zumi_test
