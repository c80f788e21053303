// Behaviour every thread-pool-backed queue shares: tasks run off the caller's thread,
// packaged tasks deliver results, and each way of submitting has its exception policy.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/exception/all.hpp>
#include <stdexcept>

#include "Tools/dispatch/dispatch.h"
#include "dispatch_test_util.h"

using namespace zmt::dispatch::internal;
using dispatch_test::LogCapture;

namespace {

// Declared without a body: each queue type needs its own specialization, because the constructors
// take different arguments. Adding a type to QueueKinds without one fails at link time.
template <class Q>
std::shared_ptr<Q> MakeQueue();
template <>
std::shared_ptr<sequential_queue> MakeQueue<sequential_queue>() {
    return std::make_shared<sequential_queue>("com.zumi.test.Conformance", 1);
}
template <>
std::shared_ptr<concurrent_queue> MakeQueue<concurrent_queue>() {
    return std::make_shared<concurrent_queue>("conformance_pool");
}

template <class Q>
class QueueConformance : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so no test sees another's backlog. The base class
    // depends on the type parameter, hence this->q in the test bodies.
    std::shared_ptr<Q> q = MakeQueue<Q>();
};

using QueueKinds = ::testing::Types<sequential_queue, concurrent_queue>;
TYPED_TEST_SUITE(QueueConformance, QueueKinds);

TYPED_TEST(QueueConformance, RunsEveryTaskOnAWorkerThread) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::atomic<int> onCaller{0};
    for (int i = 0; i < 200; ++i) {
        mouth m(*this->q, "QueueConformance::Run");
        m.submit([&] {
            // onCaller is raised before ran, so once ran reaches 200 every possible onCaller
            // increment has already happened and the check after the wait is final.
            if (std::this_thread::get_id() == caller) ++onCaller;
            ++ran;
        });
    }
    ASSERT_TRUE(dispatch_test::WaitUntil([&] { return ran == 200; }));
    EXPECT_EQ(onCaller, 0);
}

TYPED_TEST(QueueConformance, PackagedTaskDeliversResultOrException) {
    // The capture is installed before anything is submitted, otherwise the absence of a log line
    // at the end would prove nothing.
    LogCapture log;
    auto sum = mouth(*this->q, "QueueConformance::Sum").submit_packaged([] { return std::make_pair(true, 2.5f); });
    EXPECT_EQ(sum.get(), std::make_pair(true, 2.5f));

    auto failing = this->q->submit_packaged([]() -> bool { throw std::runtime_error("x"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    // The plain kind hands the exception to the waiter and logs nothing.
    EXPECT_FALSE(log.Contains("dispatched command"));
}

TYPED_TEST(QueueConformance, AnonymousMouthCatchesLogsAndTheQueueGoesOn) {
    LogCapture log;
    mouth anonymous(*this->q);
    // The name is set after the one-argument constructor, which keeps the non-fatal override that
    // the first flag read uses up. The two-argument constructor would make the throw below fatal.
    anonymous.name = "idleStatusWorker";
    anonymous.submit([] { throw std::runtime_error("boom"); });
    auto after = this->q->submit_packaged([] { return 7; });
    EXPECT_EQ(after.get(), 7);
    // This has to wait: on the concurrent queue the task returning 7 can finish before the
    // throwing one has logged.
    EXPECT_TRUE(log.WaitFor("dispatched command {idleStatusWorker} received unexpected exception: boom"));
}

TYPED_TEST(QueueConformance, NamedMouthLetsTheClosureExceptionEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto q = this->q;
    // The sleep keeps the child alive while the worker throws. If the exception were swallowed,
    // the block would end after ten seconds and the death check would fail.
    EXPECT_DEATH(
        {
            mouth(*q, "QueueConformance::Throw").submit([] { throw std::runtime_error("escaped"); });
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        "escaped");
}

TEST(QueueWithoutOwner, SubmitAndMouthNeedASharedPointer) {
    // A queue on the stack has no shared_ptr owner, so both submitting directly and building a
    // mouth throw std::bad_weak_ptr.
    sequential_queue unowned("com.zumi.test.Unowned");
    EXPECT_THROW(unowned.submit([] {}), std::bad_weak_ptr);
    EXPECT_THROW(mouth(unowned, "x"), std::bad_weak_ptr);
}

// Closure tasks that catch report every kind of exception with the task's name.
struct ReporterCase {
    const char* label;
    std::function<void()> thrower;
    // Matched as a substring of a captured line, so text before or after it does not matter.
    const char* expected;
};

TEST(ClosureTaskReporters, EachExceptionKindIsLoggedWithTheTaskName) {
    // Derives from boost::exception but not std::exception, so it can only be reported by the
    // boost branch. Its expected text stops after the colon, leaving the diagnostic details
    // unchecked.
    struct boost_failure : virtual boost::exception {};
    const ReporterCase cases[] = {
        {"std", [] { throw std::logic_error("bad state"); },
         "dispatched command {CChatContentFetcher::p_StartDownloadTask} received unexpected exception: bad state"},
        {"boost", [] { throw boost_failure(); },
         "dispatched command {CChatContentFetcher::p_StartDownloadTask} received unexpected boost exception: "},
        {"unknown", [] { throw 42; },
         "dispatched command {CChatContentFetcher::p_StartDownloadTask} received unexpected and unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        // The false argument selects the catching kind. run() executes on this thread, so the log
        // line is there when it returns and Contains needs no wait.
        func_b<std::function<void()>> task(c.thrower, false);
        task.name = "CChatContentFetcher::p_StartDownloadTask";
        EXPECT_NO_THROW(task.run());
        EXPECT_TRUE(log.Contains(c.expected));
    }
}

TEST(ClosureTaskReporters, FatalTaskLetsTheExceptionOut) {
    // With true the same task type does not catch, and run() passes the exception to its caller.
    func_b<std::function<void()>> task([] { throw std::runtime_error("out"); }, true);
    EXPECT_THROW(task.run(), std::runtime_error);
}

TEST(MouthFlags, AnonymousOverrideServesExactlyOneRead) {
    auto q = std::make_shared<concurrent_queue>("flags");
    mouth named(*q, "named");
    EXPECT_TRUE(named.b_fatal());
    EXPECT_FALSE(named.pt_fatal());

    mouth first_b(*q);
    // The override answers false once; the second read gives the ordinary value, true, as for the
    // named mouth above.
    EXPECT_FALSE(first_b.b_fatal());
    EXPECT_TRUE(first_b.b_fatal());

    // Whichever flag is read first consumes the override.
    mouth first_pt(*q);
    // pt_fatal is false with or without the override, so it is the true from b_fatal on the next
    // line that shows the override was spent here.
    EXPECT_FALSE(first_pt.pt_fatal());
    EXPECT_TRUE(first_pt.b_fatal());
}

TEST(FatalStop, EndsTheProcessWithApplicationTerminated) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(diediedie(), "Application terminated");
}

TEST(GlobalQueues, NamesAndIdentity) {
    EXPECT_EQ(zmt::dispatch::global_queue(2)->name, "global_queue_priority_2");
    // Repeated lookups with the same priority must return one shared queue, not a new one per
    // call.
    EXPECT_EQ(zmt::dispatch::global_queue(1).get(), zmt::dispatch::global_queue(1).get());
    EXPECT_EQ(zmt::dispatch::global_sequential_queue()->name, "global_sequential_queue");
    EXPECT_EQ(sequential_queue_pool(0)->name, "sequential_queue_low_priority");
    EXPECT_EQ(sequential_queue_pool(2)->name, "sequential_queue_high_priority");
    EXPECT_EQ(zmt::dispatch::global_sequential_queue()->submit_packaged([] { return 3; }).get(), 3);
}

}  // namespace
