// Packaged tasks and synchronous calls.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/optional.hpp>
#include <netinet/in.h>

#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch.h"
#include "dispatch_test_util.h"

using namespace zmt::dispatch::internal;
using dispatch_test::Gate;
using dispatch_test::WaitUntil;

namespace {

// A plain packaged task keeps its exception in the future, so the worker survives and get()
// rethrows it here. The second submission goes to the same global queue to show that it still runs
// work.
TEST(PackagedTask, PlainKindOnTheGlobalQueueRethrowsAndTheProcessGoesOn) {
    mouth m(*zmt::dispatch::global_queue(1), "PackagedTask::Plain");
    auto failing = m.submit_packaged([]() -> bool { throw std::runtime_error("x"); });
    try {
        failing.get();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "x");
    }
    auto address = zmt::dispatch::global_queue(1)->submit_packaged([] {
        in_addr a{};
        a.s_addr = htonl(INADDR_LOOPBACK);
        return boost::optional<in_addr>(a);
    });
    // get() yields the boost::optional and the arrow then reaches the in_addr inside it.
    EXPECT_EQ(address.get()->s_addr, htonl(INADDR_LOOPBACK));
}

TEST(PackagedTask, TimedWaitGivesUpAndTheTaskStillRunsLater) {
    Gate release;
    std::atomic<bool> finished{false};
    auto slow = zmt::dispatch::global_queue(1)->submit_packaged([&] {
        release.Wait();
        finished = true;
        return 1;
    });
    // The closed gate holds the task, so the 20 ms wait must run out and return false. The gate
    // has to open before get(), which would otherwise block forever.
    EXPECT_FALSE(slow.timed_wait(boost::posix_time::milliseconds(20)));
    release.Open();
    EXPECT_EQ(slow.get(), 1);
    EXPECT_TRUE(finished);
}

TEST(PackagedTask, DroppingTheFutureDoesNotCancel) {
    std::atomic<bool> ran{false};
    (void)zmt::dispatch::global_queue(1)->submit_packaged([&] { ran = true; });
    EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
}

TEST(PackagedTask, RunsOnceAndABrokenPromiseWhenDeletedUnrun) {
    auto unrun = std::make_unique<func_pt_plain<int>>([] { return 1; });
    // The future must be taken while the task exists. Deleting the task unrun then breaks its
    // promise, so get() throws instead of blocking.
    auto future = unrun->task.get_future();
    unrun.reset();
    EXPECT_THROW(future.get(), boost::broken_promise);

    func_pt_plain<int> twice([] { return 2; });
    auto result = twice.task.get_future();
    twice.run();
    // A second run throws to its caller and leaves the stored result alone: the future still gives
    // 2.
    EXPECT_THROW(twice.run(), boost::task_already_started);
    EXPECT_EQ(result.get(), 2);
}

TEST(PackagedTask, FatalKindLogsTheMouthNameAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto q = std::make_shared<sequential_queue>("com.zumi.test.FatalPackaged", 1);
    // EXPECT_DEATH matches the child's stderr, so the hook sends log lines there. f.wait() keeps
    // the child from leaving the block before the worker has run the throwing task.
    EXPECT_DEATH(
        {
            zumiLogSetHook([](const std::string& line) { std::fputs(line.c_str(), stderr); });
            // A scheduler mouth answers true to its first flag read: the fatal kind.
            auto m = mouth(*q, "CConference::Stop").make_scheduler_mouth(zplat::SteadyNow());
            auto f = m.submit_packaged([]() -> int { throw std::runtime_error("x"); });
            f.wait();
        },
        "dispatched command \\{CConference::Stop\\} received unexpected exception: x.*Application terminated");
}

}  // namespace
