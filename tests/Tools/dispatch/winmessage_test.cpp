/*
 * Runs a WinMessage_queue on its real worker thread and checks task order, exception handling,
 * destruction and the shared main queue. Work goes in as an owned func pointer, a closure or a
 * packaged task; results come back through atomics, promises, futures and the captured log. Plain
 * vectors are filled on the worker without a lock, so the test thread must first wait for the
 * worker, by Drain, before it reads them. The destruction tests hold or pace the worker so that
 * tasks are still waiting when destroy() is called.
 */
#include "Tools/dispatch/WinMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Thread.h"
#include "dispatch_test_util.h"

namespace {

using zmt::dispatch::WinMessage_queue;
using zmt::dispatch::internal::func;

// A task that counts its runs and deletions.
struct CountedTask : func {
    // Both counters are held by reference and must outlive the task, whichever thread ends up
    // deleting it.
    CountedTask(std::atomic<int>& runs, std::atomic<int>& deletions) : runs(runs), deletions(deletions) {}
    ~CountedTask() override { ++deletions; }
    void run() override { ++runs; }
    std::atomic<int>& runs;
    std::atomic<int>& deletions;
};

class WinMessageQueue : public ::testing::Test {
protected:
    bool Logged(const std::string& text) const { return log_.Contains(text); }

    // Returns once every task submitted before it has run.
    // The promise is shared so the worker may still hold it after the waiter returns.
    static void Drain(WinMessage_queue& q) {
        auto done = std::make_shared<std::promise<void>>();
        q.submit([done] { done->set_value(); });
        // Must be called off the worker: waiting there would block the thread that has to run the
        // closure.
        done->get_future().wait();
    }

    dispatch_test::LogCapture log_;
};

TEST_F(WinMessageQueue, RunsTasksOneAtATimeInPostingOrderOnItsNamedThread) {
    auto q = std::make_shared<WinMessage_queue>();
    EXPECT_EQ(zplat::ThreadName(q->worker_thread_id()), "win_message_dispatch_queue");

    constexpr int kThreads = 3, kPerThread = 300;
    // The outer vector gets its full size here, so the worker only grows the inner ones and never
    // moves them.
    std::vector<std::vector<int>> seen(kThreads);  // written only on the worker
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false}, offThread{false};
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each pass destroys its mouth, perhaps before the task has run, so the closure
                // captures t and i by value and nothing of m.
                zmt::dispatch::mouth m(*q, "WinMessageQueue::order");
                m.submit([&, t, i] {
                    // fetch_add returns the old value: 0 when no other task is inside, anything
                    // else when two overlap.
                    if (running.fetch_add(1) != 0) overlapped = true;
                    if (zplat::CurrentThreadId() != q->worker_thread_id()) offThread = true;
                    seen[t].push_back(i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    // After the join all 900 tasks have been submitted, so the work below queues up behind them.
    for (auto& s : submitters) s.join();

    // Submitted from the worker itself: runs after the current task, not inline.
    std::vector<int> nested;
    q->submit([&] {
        q->submit([&] { nested.push_back(2); });
        nested.push_back(1);
    });
    Drain(*q);
    // The first Drain may enter the queue before the outer task has run, and so ahead of the
    // nested one. When it returns the outer task is done, which puts the second Drain behind the
    // nested task.
    Drain(*q);

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offThread);
    // Only the order within one submitter is fixed; how the three interleave is left open.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i);
    }
    EXPECT_EQ(nested, (std::vector<int>{1, 2}));
}

TEST_F(WinMessageQueue, ClosureExceptionsAreLoggedWithTheTaskNameAndTheQueueGoesOn) {
    auto q = std::make_shared<WinMessage_queue>();
    EXPECT_FALSE(q->b_fatal());
    EXPECT_FALSE(q->pt_fatal());

    struct Case {
        const char* taskName;
        std::function<void()> body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"WinMessageQueue::std", [] { throw std::runtime_error("boom"); },
         "dispatched command {WinMessageQueue::std} received unexpected exception: boom"},
        {"WinMessageQueue::unknown", [] { throw 42; },
         "dispatched command {WinMessageQueue::unknown} received unexpected and unknown exception"},
    };
    std::atomic<int> after{0};
    for (const auto& c : cases) {
        // The mouth is a temporary that is gone at the semicolon, yet its name must still appear
        // in the line logged when the task fails later.
        zmt::dispatch::mouth(*q, c.taskName).submit(c.body);
        q->submit([&] { ++after; });
    }
    Drain(*q);
    // One follower per throwing task: two cases, so two increments if the worker survived both.
    EXPECT_EQ(after.load(), int(cases.size()));
    for (const auto& c : cases) EXPECT_TRUE(Logged(c.expected)) << c.expected;

    // A packaged task hands its exception to the waiter instead.
    auto failing = q->submit_packaged([]() -> int { throw std::logic_error("to the future"); });
    EXPECT_THROW(failing.get(), std::logic_error);
}

TEST_F(WinMessageQueue, DestroyDeletesWaitingTasksUnrunAndRefusesLaterOnes) {
    auto q = std::make_shared<WinMessage_queue>();
    std::atomic<int> runs{0}, deletions{0};
    std::atomic<bool> blocking{false}, release{false};
    // This task keeps the worker busy, so the tasks submitted behind it stay in the queue.
    q->submit([&] {
        blocking = true;
        while (!release) std::this_thread::yield();
    });
    while (!blocking) std::this_thread::yield();
    for (int i = 0; i < 3; ++i) q->submit(new CountedTask(runs, deletions));

    // destroy() gets its own thread because the test thread still has to release the blocker.
    std::thread destroyer([&] { q->destroy(); });
    // The loop refuses posts once destroy() has quit it; only then may the blocker end.
    while (!q->message_loop().Post([] {})) std::this_thread::yield();
    release = true;
    destroyer.join();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(deletions.load(), 3);

    q->destroy();  // a second call does nothing
    q->submit(new CountedTask(runs, deletions));
    EXPECT_EQ(runs.load(), 0);
    // A refused task is deleted too, so the count goes from 3 to 4 and the caller has nothing to
    // free.
    EXPECT_EQ(deletions.load(), 4);
    EXPECT_TRUE(Logged("Cannot submit task to destroyed WinMessage_queue"));
}

TEST_F(WinMessageQueue, DestroyFromItsOwnThreadIsReportedAndEndsSafely) {
    auto q = std::make_shared<WinMessage_queue>();
    std::atomic<int> runs{0}, deletions{0};
    auto destroyed = std::make_shared<std::promise<void>>();
    // Capturing q by reference holds because the test waits for the promise before it resets q.
    q->submit([&q, destroyed] {
        q->destroy();
        destroyed->set_value();
    });
    // This may arrive before or after destroy() takes effect. Either way it must be deleted unrun,
    // once: as a waiting task or as a refused one.
    q->submit(new CountedTask(runs, deletions));
    destroyed->get_future().wait();
    EXPECT_TRUE(Logged("destroy() must not be called from worker thread"));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(deletions.load(), 1);
    q.reset();  // the detached worker ends on its own
}

TEST_F(WinMessageQueue, MainQueueIsOneSharedInstance) {
    auto& a = zmt::dispatch::main_win_message_queue();
    auto& b = zmt::dispatch::main_win_message_queue();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    // The main queue is not owned by the test, so the closure shares the promise instead of
    // referring to a local.
    auto ranOn = std::make_shared<std::promise<uint32_t>>();
    a->submit([ranOn] { ranOn->set_value(zplat::CurrentThreadId()); });
    EXPECT_EQ(ranOn->get_future().get(), a->worker_thread_id());
}

}  // namespace
