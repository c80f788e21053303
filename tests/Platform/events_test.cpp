/*
 * Checks which waiters a manual-reset and an auto-reset event let through, and when a timed wait
 * gives up. Waiters run on their own threads and report through atomics that the test reads while
 * they may still be waiting. Deadlines are tested on a clock moved by hand, then once on the real
 * one.
 */
#include "Platform/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Clock.h"

namespace {

using std::chrono::milliseconds;

// Replaces the process-wide steady clock while it lives. The installed function holds this
// object's address, so the destructor must take it out again. The time is atomic because waiting
// threads read it during Advance.
class VirtualClock {
public:
    VirtualClock() {
        zplat::SetSteadyClockForTesting(
            [this] { return std::chrono::steady_clock::time_point(milliseconds(ms_.load())); });
    }
    ~VirtualClock() { zplat::SetSteadyClockForTesting(nullptr); }
    void Advance(int64_t ms) { ms_ += ms; }

private:
    std::atomic<int64_t> ms_{1000};
};

TEST(Events, ManualResetLetsEveryWaiterPassUntilReset) {
    zplat::ManualResetEvent event;
    EXPECT_FALSE(event.WaitFor(milliseconds(0)));
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            event.Wait();
            ++passed;
        });
    // Some threads may not have reached Wait yet; they pass all the same, because the event stays
    // set until Reset.
    event.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(passed.load(), 3);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.WaitFor(milliseconds(0)));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(milliseconds(0)));
    EXPECT_TRUE(zplat::ManualResetEvent(true).WaitFor(milliseconds(0)));
}

TEST(Events, AutoResetLetsOneWaiterPassPerSet) {
    zplat::AutoResetEvent event;
    event.Set();
    event.Set();  // not counted: still one pass
    EXPECT_TRUE(event.WaitFor(milliseconds(0)));
    EXPECT_FALSE(event.WaitFor(milliseconds(0)));

    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (event.WaitFor(milliseconds(10000))) ++passed;
        });
    event.Set();
    while (passed.load() < 1) std::this_thread::yield();
    // Gives the second waiter time to slip through wrongly. It needs the next Set, or its wait
    // would run out after 10 s and leave the count at 1.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(passed.load(), 1);
    event.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(passed.load(), 2);
}

TEST(Events, TimedWaitEndsInVirtualTime) {
    VirtualClock clock;
    zplat::AutoResetEvent event;
    std::atomic<int> result{-1};
    // A 60-second limit that ends when virtual time passes it, not real time.
    const auto deadline = zplat::SteadyNow() + milliseconds(60000);
    std::thread waiter([&] { result = event.WaitUntil(deadline) ? 1 : 0; });
    // The clock starts at 1000, so the deadline is 61000. This brings it to 60999, one short, and
    // result keeps its -1; the next millisecond ends the wait with 0.
    clock.Advance(59999);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(result.load(), -1);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    // Virtual time now stands still, so only Set can end this wait. If Set comes before the thread
    // waits, the event keeps it.
    std::thread signalled([&] { result = event.WaitFor(milliseconds(60000)) ? 1 : 0; });
    event.Set();
    signalled.join();
    EXPECT_EQ(result.load(), 1);
}

TEST(Events, TimedWaitOnTheRealClock) {
    zplat::ManualResetEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitFor(milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

}  // namespace
