/*
 * Exercises the watchdog that reports code brackets staying open past their limit. The tests open
 * brackets, move a hand-set clock and ask for a check, then read the outcome from captured log
 * lines and dump reasons. No test has to wait for a limit to pass in real time; one restarts the
 * watchdog with a short period to see its own thread find an overrun. Clock, log hook and dump
 * writer are shared by the whole process, so the fixture installs them before the watchdog starts
 * and stops the watchdog before it takes them away.
 */
#include "Tools/Debug/zumiWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Thread.h"
#include "Tools/Debug/zumiAssert.h"

namespace {

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
        // Log lines can come from the watchdog's own thread, hence the lock, and the notification
        // for a test that waits for a line.
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock_);
            logs_.push_back(line);
            changed_.notify_all();
        });
        ZumiResetAssertCountersForTesting();
        ZumiSetAssertMode(1);
        ZumiSetDumpWriter(
            [this](const std::string& reason, const std::string&, const void*, bool) {
                std::lock_guard<std::mutex> g(lock_);
                dumps_.push_back(reason);
            },
            &dumpLock_);
        watchdog_set_tick_source_for_testing([this] { return now_.load(); });
        watchdog_set_period_for_testing(3600000);  // checks run only when a test asks
        initWatchdog();
    }
    // The tick source and the dump writer point into this fixture. The watchdog has to stop before
    // they are cleared, and they must be cleared before the members are destroyed.
    void TearDown() override {
        shutdownWatchdog();
        watchdog_set_period_for_testing(500);
        watchdog_set_tick_source_for_testing(nullptr);
        watchdog_set_no_thread_names(false);
        ZumiSetDumpWriter(nullptr, nullptr);
        ZumiSetAssertMode(2);
        zumiLogResetForTesting();
    }
    // Counts lines, not occurrences. A search for the bare word TIMEOUT matches false timeouts
    // too, while the form with the leading asterisks matches real ones only.
    size_t Count(const std::string& needle) {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (const auto& l : logs_)
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
    // Overrun reports naming the bracket.
    size_t Timeouts(const std::string& bracket) {
        // Stack dumps name brackets as well, so the timeout marker must be on the same line. The
        // space after the name keeps a longer name with the same beginning from matching.
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (const auto& l : logs_)
            if (l.find("*** TIMEOUT: ****") != std::string::npos && l.find("fct " + bracket + " ") != std::string::npos)
                ++n;
        return n;
    }
    size_t Dumps() {
        std::lock_guard<std::mutex> g(lock_);
        return dumps_.size();
    }

    // Atomic because the watchdog's thread may read it while a test moves it. Brackets opened
    // before a test changes it are logged as entered at 1000.
    std::atomic<uint32_t> now_{1000};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> logs_;
    std::vector<std::string> dumps_;
    std::recursive_mutex dumpLock_;
};

TEST_F(WatchdogTest, OverrunIsReportedOncePerRun) {
    WatchdogScope tray("TrayIconWndProc WM_USER", 6000);
    WatchdogScope inner("inner", 6000);
    // 5900 ms after entering, just inside the limit.
    now_ = 6900;
    watchdog_check_for_testing();
    EXPECT_EQ(0u, Count("TIMEOUT"));

    now_ = 12100;  // 11100 ms after entering, well over the 6000 ms limit
    watchdog_check_for_testing();
    EXPECT_EQ(2u, Count("*** TIMEOUT: ****"));  // one line per overdue entry
    // Two overdue entries found by one check count as a single timeout, with one set of stacks and
    // one dump.
    EXPECT_EQ(1u, Count("Watchdog maxTimeouts = 1"));
    EXPECT_EQ(1u, Count("callstacks:"));
    // The timeout line and the entry in the stack dump.
    EXPECT_EQ(2u, Count("fct TrayIconWndProc WM_USER limit 6000 entered 1000"));
    ASSERT_EQ(1u, Dumps());
    EXPECT_EQ("assert", dumps_[0]);

    now_ = 40000;
    // This bracket is 10000 ms old at the next check against a limit of 10, yet the counts of
    // timeout lines and dumps stay as they were.
    WatchdogScope late("late", 10);
    now_ = 50000;
    watchdog_check_for_testing();
    EXPECT_EQ(2u, Count("*** TIMEOUT: ****"));
    EXPECT_EQ(1u, Dumps());
}

TEST_F(WatchdogTest, NoLimitAndLongLimitsAreNeverChecked) {
    WatchdogScope none("none", 0);
    WatchdogScope longOne("long", 100000);
    // 3999000 ms after entering, far past both limits, and still neither a real nor a false
    // timeout may be logged.
    now_ = 4000000;
    watchdog_check_for_testing();
    EXPECT_EQ(0u, Count("TIMEOUT"));
    watchdog_print();
    // A limit of 0 is shown as 1000000 in the printed stack.
    EXPECT_EQ(1u, Count("fct none limit 1000000"));
}

TEST_F(WatchdogTest, SleepingWatchdogGivesFalseTimeoutAndResetsTheEntry) {
    WatchdogScope scope("call", 6000);
    now_ = 2000;
    watchdog_check_for_testing();
    now_ = 40000;  // 38 s since the last check: the machine slept
    watchdog_check_for_testing();
    EXPECT_EQ(1u, Count("*** FALSE TIMEOUT: ****"));
    EXPECT_EQ(1u, Count("so resetting timer"));
    EXPECT_EQ(0u, Count("*** TIMEOUT: ****"));
    EXPECT_EQ(0u, Dumps());
    now_ = 45000;  // 5 s after the reset: still inside the limit
    watchdog_check_for_testing();
    EXPECT_EQ(0u, Count("*** TIMEOUT: ****"));
}

// The tick counter has 32 bits, and unsigned subtraction gives the right distance across the wrap:
// 0x100 - 0xFFFFF000 is 0x1100, or 4352.
TEST_F(WatchdogTest, ElapsedTimeSurvivesTickWrapAround) {
    now_ = 0xFFFFF000u;
    WatchdogScope scope("wrap", 6000);
    now_ = 0x00000100u;  // 4352 ms later
    watchdog_check_for_testing();
    EXPECT_EQ(0u, Count("TIMEOUT"));
    now_ = 0x00002000u;  // 12288 ms later
    watchdog_check_for_testing();
    EXPECT_EQ(1u, Count("*** TIMEOUT: ****"));
}

TEST_F(WatchdogTest, MismatchedExitRemovesInnermostAndAsserts) {
    watchdog_enter("outer", 0);
    watchdog_enter("inner", 0);
    // The innermost entry is removed whatever name is given, so inner goes and outer stays, to be
    // closed by the second call.
    watchdog_exit("outer");
    EXPECT_EQ(1u, Count("stack mismatch, fct = outer, stack elem = inner"));
    EXPECT_EQ(1, watchdog_stack_depth_for_testing());
    watchdog_exit("outer");
    EXPECT_EQ(0, watchdog_stack_depth_for_testing());
    // An exit with nothing open is logged and leaves the depth at 0.
    watchdog_exit("again");
    EXPECT_EQ(1u, Count("stack empty, fct = again"));
    {
        WatchdogScope dismissed("dismissed", 0);
        // A dismissed scope no longer closes its bracket when it ends, so the entry is still there
        // afterwards and needs the explicit exit.
        dismissed.Dismiss();
    }
    EXPECT_EQ(1, watchdog_stack_depth_for_testing());
    watchdog_exit("dismissed");
}

TEST_F(WatchdogTest, WatchdogThreadFindsOverrunOnItsOwn) {
    // The fixture's watchdog runs with a period too long for this test, so it is stopped and
    // started again with a short one.
    shutdownWatchdog();
    watchdog_set_period_for_testing(1);
    initWatchdog();
    WatchdogScope scope("stuck", 100);
    now_ = 60000;
    std::unique_lock<std::mutex> g(lock_);
    // The wait releases the lock so that the hook can add lines, and it looks at the lines already
    // there first, so an early report is not missed. Count would deadlock in here, since it takes
    // the same lock. The 30 seconds are real time, not the test's clock.
    const bool seen = changed_.wait_for(g, std::chrono::seconds(30), [this] {
        for (const auto& l : logs_)
            if (l.find("*** TIMEOUT: **** ") != std::string::npos && l.find("fct stuck") != std::string::npos)
                return true;
        return false;
    });
    EXPECT_TRUE(seen);
}

TEST_F(WatchdogTest, RegistryHonoursNoThreadNames) {
    watchdog_register_thread("BackgroundWorker");
    watchdog_set_no_thread_names(true);
    // Same thread as the first registration: with names off, the call logs nothing and the earlier
    // name stays in the dump.
    watchdog_register_thread("TrayIconWndWorker");
    watchdog_print();
    EXPECT_EQ(2u, Count("==> BackgroundWorker"));  // its registration and the dump
    EXPECT_EQ(0u, Count("TrayIconWndWorker"));
    shutdownWatchdog();
    // The fixture's teardown relies on this too, as it shuts down again after the test.
    shutdownWatchdog();  // a second call does nothing
    EXPECT_EQ(1u, Count("Thread - WatchdogThread exiting"));
}

// A thread's name and stack stay while it runs and go with it, an open bracket too: the
// ended thread's overrun is never reported.
TEST_F(WatchdogTest, EndedThreadsLeaveNoEntries) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, finish = false;
    uint32_t id = 0;
    std::thread worker([&] {
        watchdog_register_thread("ShortLived");
        // Opened without a scope object, so nothing closes it when the thread ends.
        watchdog_enter("left open", 100);
        std::unique_lock<std::mutex> l(m);
        // Written under the mutex before the flag is set, so the test thread can read it once its
        // wait returns.
        id = zplat::CurrentThreadId();
        entered = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(60), [&] { return finish; });
    });
    char name[64], stack[64];
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return entered; }));
    }
    // The expected lines carry the thread id in decimal and in hex, upper case in the name line
    // and lower case in the stack line.
    std::snprintf(name, sizeof name, "%4d / %04X ==> ShortLived", id, id);
    std::snprintf(stack, sizeof stack, "Thread %4d/%04x stack has 1 entries", id, id);
    watchdog_print();
    EXPECT_EQ(2u, Count(name));  // its registration and the dump
    EXPECT_EQ(1u, Count(stack));
    {
        std::lock_guard<std::mutex> g(m);
        finish = true;
    }
    cv.notify_all();
    // Only after the join has the thread surely ended. The second print must then add no line for
    // it, which leaves both counts unchanged.
    worker.join();
    watchdog_print();
    EXPECT_EQ(2u, Count(name));
    EXPECT_EQ(1u, Count(stack));
    // If the entry had survived, it would now be 59000 ms old against a limit of 100.
    now_ = 60000;
    watchdog_check_for_testing();
    EXPECT_EQ(0u, Timeouts("left open"));
    // The checks still run for the threads that live.
    WatchdogScope live("live", 100);
    // Shows that the silence about the ended thread is not due to checks having stopped: this
    // bracket, entered at 60000, is reported.
    now_ = 120000;
    watchdog_check_for_testing();
    EXPECT_EQ(1u, Timeouts("live"));
    EXPECT_EQ(0u, Timeouts("left open"));
}

}  // namespace
