// Delayed work in virtual time: the steady clock is replaced and the scheduler re-reads it
// every millisecond, so due times far in the future are reached by moving the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch.h"
#include "dispatch_test_util.h"

using namespace zmt::dispatch::internal;
using dispatch_test::LogCapture;
using dispatch_test::WaitUntil;
using namespace std::chrono_literals;

namespace {

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = std::chrono::steady_clock::now();
        zplat::SetSteadyClockForTesting([this] { return base_ + std::chrono::milliseconds(offsetMs_.load()); });
        scheduler_set_max_wait(1ms);
    }
    void TearDown() override {
        zplat::SetSteadyClockForTesting(nullptr);
        scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
    }
    void Advance(std::chrono::milliseconds by) { offsetMs_ += by.count(); }

    // Records the order in which tasks reach a serial queue.
    std::function<void()> Record(const std::string& label) {
        return [this, label] {
            std::lock_guard<std::mutex> g(lock_);
            arrived_.push_back(label);
        };
    }
    std::vector<std::string> Arrived() {
        std::lock_guard<std::mutex> g(lock_);
        return arrived_;
    }
    bool WaitForCount(size_t n) { return WaitUntil([&] { return Arrived().size() >= n; }); }

    std::shared_ptr<sequential_queue> q = std::make_shared<sequential_queue>("com.zumi.test.Scheduled", 1);

private:
    std::chrono::steady_clock::time_point base_;
    std::atomic<int64_t> offsetMs_{0};
    std::mutex lock_;
    std::vector<std::string> arrived_;
};

TEST_F(SchedulerTest, HandsTasksOverInDueOrder) {
    q->after(500ms).submit(Record("A"));
    q->after(100ms).submit(Record("B"));
    q->after(boost::posix_time::milliseconds(300)).submit(Record("C"));
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Arrived().empty());

    Advance(200ms);
    ASSERT_TRUE(WaitForCount(1));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Arrived(), std::vector<std::string>{"B"});

    Advance(1000ms);
    ASSERT_TRUE(WaitForCount(3));
    EXPECT_EQ(Arrived(), (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(SchedulerTest, EqualDueTimesAndPastDueTimesAllArrive) {
    const auto due = zplat::SteadyNow() + 50ms;
    q->make_scheduler_mouth(due).submit(Record("same1"));
    q->make_scheduler_mouth(due).submit(Record("same2"));
    q->make_scheduler_mouth(zplat::SteadyNow() - 5s).submit(Record("past"));
    // The past entry goes at once, without the clock moving.
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_EQ(Arrived().front(), "past");
    Advance(50ms);
    ASSERT_TRUE(WaitForCount(3));
}

TEST_F(SchedulerTest, AFarDueTimeIsStillReachedWithoutAnotherEntry) {
    q->after(std::chrono::milliseconds((1ll << 32) + 5)).submit(Record("far"));
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Arrived().empty());
    Advance(std::chrono::milliseconds((1ll << 32) + 10));
    ASSERT_TRUE(WaitForCount(1));
}

TEST_F(SchedulerTest, DelaysBeyondTheClockRangeSaturate) {
    // Boost's special values and delays too long for the clock's nanoseconds: the far ones
    // must wait, not wrap into the past and fire at once; the overdue ones go at once.
    struct Case {
        const char* label;
        boost::posix_time::time_duration delay;
        bool atOnce;
    };
    const Case cases[] = {
        {"pos_infin", boost::posix_time::pos_infin, false},
        {"thousand years", boost::posix_time::hours(24 * 365 * 1000), false},
        {"max hours", boost::posix_time::hours(std::numeric_limits<int32_t>::max()), false},
        {"neg_infin", boost::posix_time::neg_infin, true},
        {"minus thousand years", boost::posix_time::hours(-24 * 365 * 1000), true},
        {"not a date time", boost::posix_time::not_a_date_time, true},
    };
    size_t overdue = 0;
    for (const Case& c : cases) {
        q->after(c.delay).submit(Record(c.label));
        if (c.atOnce) ++overdue;
    }
    q->after(std::chrono::hours(1)).submit(Record("control"));
    ASSERT_TRUE(WaitForCount(overdue));
    Advance(std::chrono::hours(1));
    ASSERT_TRUE(WaitUntil([&] { return !Arrived().empty() && Arrived().back() == "control"; }));
    // The queue is serial: whatever reached it before the control has run by now.
    for (const Case& c : cases) {
        const auto arrived = Arrived();
        EXPECT_EQ(std::find(arrived.begin(), arrived.end(), c.label) != arrived.end(), c.atOnce) << c.label;
    }
}

TEST_F(SchedulerTest, ANewLoopStartsAfterTheLastEntryFired) {
    for (const char* label : {"first", "second"}) {
        q->after(10ms).submit(Record(label));
        Advance(10ms);
        ASSERT_TRUE(WaitUntil([&] { return !Arrived().empty() && Arrived().back() == label; }));
    }
}

TEST_F(SchedulerTest, TaskTakesTheMouthNameAndItsExceptionPolicy) {
    // Straight from a queue: the first flag read answers true, the next the queue's own.
    auto fromQueue = q->after(0ms);
    EXPECT_TRUE(fromQueue.pt_fatal());
    EXPECT_TRUE(fromQueue.b_fatal());
    // From an anonymous mouth: false, carried over to the scheduler mouth.
    mouth anonymous(*q);
    anonymous.name = "idleStatusWorker";
    auto fromAnonymous = anonymous.after(0ms);
    EXPECT_EQ(fromAnonymous.name, "idleStatusWorker");
    EXPECT_FALSE(fromAnonymous.b_fatal());

    LogCapture log;
    mouth catching(*q);
    catching.name = "delayedJob";
    catching.after(5ms).submit([] { throw std::runtime_error("late"); });
    Advance(5ms);
    EXPECT_TRUE(log.WaitFor("dispatched command {delayedJob} received unexpected exception: late"));
    EXPECT_EQ(q->submit_packaged([] { return 1; }).get(), 1);
}

TEST_F(SchedulerTest, ScheduledTaskKeepsItsQueueAlive) {
    std::weak_ptr<sequential_queue> weak = q;
    q->after(20ms).submit(Record("kept"));
    q.reset();
    EXPECT_FALSE(weak.expired());
    Advance(20ms);
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
}

}  // namespace
