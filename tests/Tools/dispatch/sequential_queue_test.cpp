// Serial queues: one task at a time, FIFO from any number of producers, and a stop that
// waits for the running task and drops the backlog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Tools/dispatch/dispatch.h"
#include "dispatch_test_util.h"

using namespace zmt::dispatch::internal;
using dispatch_test::Gate;
using dispatch_test::WaitUntil;

namespace {

TEST(SequentialQueue, NeverOverlapsAndKeepsEachProducersOrder) {
    auto q = std::make_shared<sequential_queue>("com.zumi.test.Fifo", 2);
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 400;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::mutex lock;
    std::vector<std::pair<int, int>> order;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                mouth(*q, "SequentialQueue::Producer").submit([&, p, i] {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        order.emplace_back(p, i);
                    }
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& t : producers) t.join();
    q->submit_packaged([] {}).get();

    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(order.size(), size_t(kProducers * kPerProducer));
    std::map<int, int> last;
    for (auto [p, i] : order) {
        auto it = last.find(p);
        EXPECT_TRUE(it == last.end() ? i == 0 : i == it->second + 1) << "producer " << p << " task " << i;
        last[p] = i;
    }
}

// Posts spaced from nothing to longer than a chain waits for more: chains end just before,
// during and after a post arrives, and, once waiting stops paying, end without waiting at
// all. Every task still runs, once, in order, one at a time.
TEST(SequentialQueue, ChainsEndingBetweenSpacedPostsLoseNothing) {
    auto q = std::make_shared<sequential_queue>("com.zumi.test.Spaced", 1);
    constexpr int kTasks = 3000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<int> order;  // written by the queue's tasks only, one at a time
    order.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        mouth(*q, "SequentialQueue::Spaced").submit([&, i] {
            if (inside.fetch_add(1) != 0) ++overlaps;
            order.push_back(i);
            inside.fetch_sub(1);
        });
        // 0 to about 12 microseconds between posts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds((i * 7919) % 12000);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    auto drained = q->submit_packaged([] {});
    ASSERT_TRUE(drained.timed_wait(boost::posix_time::seconds(30))) << "a task was left behind";
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(order.size(), size_t(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

TEST(SequentialQueue, StopWaitsForTheRunningTaskAndDropsThePending) {
    Gate entered, release;
    auto q = std::make_shared<sequential_queue>("com.zumi.test.Stop", 1);
    std::atomic<bool> firstDone{false};
    std::atomic<bool> thirdRan{false};
    q->submit([&] {
        entered.Open();
        release.Wait();
        firstDone = true;
    });
    auto second = q->submit_packaged([] { return 2; });
    auto marker = std::make_shared<int>(0);
    q->submit([&, marker] { thirdRan = true; });
    entered.Wait();

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        q->stop();
        stopped = true;
    });
    // The dropped closure (and what it captured) is destroyed before stop waits.
    ASSERT_TRUE(WaitUntil([&] { return marker.use_count() == 1; }));
    EXPECT_FALSE(stopped);
    release.Open();
    stopper.join();
    EXPECT_TRUE(firstDone);
    EXPECT_THROW(second.get(), boost::broken_promise);
    EXPECT_FALSE(thirdRan);

    // Work submitted after the stop waits for resume.
    std::atomic<int> later{0};
    q->submit([&] { ++later; });
    q->resume();
    EXPECT_EQ(q->submit_packaged([] { return 1; }).get(), 1);
    EXPECT_EQ(later, 1);
}

TEST(SequentialQueue, DestroyingTheQueueBreaksPromisesOfItsBacklog) {
    Gate release;
    auto q = std::make_shared<sequential_queue>("com.zumi.test.Destroy", 0);
    q->submit([&] { release.Wait(); });
    auto pending = q->submit_packaged([] { return true; });
    std::thread destroyer([&] { q.reset(); });
    ASSERT_TRUE(WaitUntil([&] { return pending.has_exception(); }));
    release.Open();
    destroyer.join();
    EXPECT_THROW(pending.get(), boost::broken_promise);
}

// An owner held only by the queue's own task (as an object whose posts keep it alive holds
// its queue) lets the queue go on that queue's chain: in the task's body, or with its closure
// once it ran. The queue goes then, without waiting for the task that lets it go, and what
// was queued behind that task is dropped.
TEST(SequentialQueue, AQueueWhoseLastOwnerGoesInItsOwnTaskIsGoneWithoutWaitingForIt) {
    struct Owner {
        std::shared_ptr<sequential_queue> q;
        std::atomic<bool>* gone = nullptr;
        void LetGo() {
            q.reset();
            *gone = true;
        }
        ~Owner() {
            if (q) LetGo();
        }
    };
    for (const bool inBody : {true, false}) {
        SCOPED_TRACE(inBody ? "let go in the task" : "let go with the task's closure");
        Gate release;
        std::atomic<bool> gone{false}, laterRan{false};
        auto owner = std::make_shared<Owner>();
        owner->q = std::make_shared<sequential_queue>("com.zumi.test.OwnLast", 1);
        owner->gone = &gone;
        sequential_queue& q = *owner->q;
        q.submit([owner, &release, inBody] {
            release.Wait();
            if (inBody) owner->LetGo();
        });
        q.submit([&laterRan] { laterRan = true; });
        owner.reset();  // the first task's closure holds the only owner now
        release.Open();
        EXPECT_TRUE(WaitUntil([&] { return gone.load(); })) << "the queue waited for its own task";
        // The pool's thread came back: another queue's work runs.
        auto other = std::make_shared<sequential_queue>("com.zumi.test.OwnLastOther", 1);
        EXPECT_EQ(other->submit_packaged([] { return 7; }).get(), 7);
        EXPECT_FALSE(laterRan);
    }
}

// A submit racing with resume must not overtake the tasks held back by the suspend.
TEST(SequentialQueue, ResumeKeepsTheBacklogAheadOfRacingSubmissions) {
    for (int round = 0; round < 100; ++round) {
        auto q = std::make_shared<sequential_queue>("com.zumi.test.Resume", 1);
        std::mutex lock;
        std::vector<int> order;
        auto record = [&](int n) {
            return [&, n] {
                std::lock_guard<std::mutex> g(lock);
                order.push_back(n);
            };
        };
        q->suspend();
        q->submit(record(1));
        q->submit(record(2));
        std::thread resumer([&] { q->resume(); });
        q->submit(record(3));
        resumer.join();
        q->submit_packaged([] {}).get();
        ASSERT_EQ(order, (std::vector<int>{1, 2, 3})) << "round " << round;
    }
}

// A chain takes a long backlog several tasks at a time; a suspend from inside one of them
// still ends the chain after that task, and the rest runs in order after resume.
TEST(SequentialQueue, SuspendInsideALongBacklogHoldsTheRestInOrder) {
    Gate release;
    auto q = std::make_shared<sequential_queue>("com.zumi.test.BacklogSuspend", 1);
    constexpr int kTasks = 100;
    std::mutex lock;
    std::vector<int> order;
    q->submit([&] { release.Wait(); });
    for (int i = 0; i < kTasks; ++i)
        q->submit([&, i] {
            {
                std::lock_guard<std::mutex> g(lock);
                order.push_back(i);
            }
            if (i == 3) q->suspend();
        });
    release.Open();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return order.size() == 4;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(order.size(), 4u);
    }
    q->resume();
    q->submit_packaged([] {}).get();
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

// stop() while the chain works through a long backlog drops everything not yet started,
// including what the chain already took, before it waits for the running task.
TEST(SequentialQueue, StopInsideALongBacklogDropsEveryWaitingTask) {
    Gate hold, entered, release;
    auto q = std::make_shared<sequential_queue>("com.zumi.test.BacklogStop", 1);
    constexpr int kTasks = 100;
    std::atomic<int> ran{0};
    auto marker = std::make_shared<int>(0);
    // The backlog builds up behind a held task, so the chain takes it in batches.
    q->submit([&] { hold.Wait(); });
    q->submit([&] {
        entered.Open();
        release.Wait();
    });
    for (int i = 0; i < kTasks; ++i) q->submit([&, marker] { ++ran; });
    hold.Open();
    entered.Wait();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        q->stop();
        stopped = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return marker.use_count() == 1; }));
    EXPECT_FALSE(stopped);
    release.Open();
    stopper.join();
    EXPECT_EQ(ran, 0);
}

// What the running task submits while stop() waits for it is stopped work too: it is
// dropped, not kept to run on the next resume, while a task submitted after stop() returns
// does run then.
TEST(SequentialQueue, TasksSubmittedWhileStopWaitsAreDropped) {
    Gate entered, release;
    auto q = std::make_shared<sequential_queue>("com.zumi.test.StopWindow", 1);
    auto marker = std::make_shared<int>(0);
    std::atomic<bool> duringRan{false}, afterRan{false};
    q->submit([&] {
        entered.Open();
        release.Wait();
        q->submit([&duringRan] { duringRan = true; });
    });
    q->submit([marker] {});
    entered.Wait();
    std::thread stopper([&] { q->stop(); });
    // The backlog is dropped first: stop() now waits for the running task.
    ASSERT_TRUE(WaitUntil([&] { return marker.use_count() == 1; }));
    release.Open();
    stopper.join();
    q->submit([&afterRan] { afterRan = true; });
    q->resume();
    auto drained = q->submit_packaged([] {});
    ASSERT_TRUE(drained.timed_wait(boost::posix_time::seconds(30)));
    EXPECT_TRUE(afterRan);
    EXPECT_FALSE(duringRan);
}

// Producers post while another thread suspends and resumes over and over, so submissions
// land while a chain is active, while it ends on the suspend, and while none runs: every
// task runs once, each producer's tasks in order, never two at a time.
TEST(SequentialQueue, SuspendAndResumeRacingProducersLoseNothing) {
    auto q = std::make_shared<sequential_queue>("com.zumi.test.SuspendRace", 1);
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 2000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::pair<int, int>> order;  // written by the queue's tasks only
    order.reserve(kProducers * kPerProducer);
    std::atomic<int> producing{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                q->submit([&, p, i] {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    order.emplace_back(p, i);
                    inside.fetch_sub(1);
                });
            --producing;
        });
    for (int round = 0; producing > 0 && round < 100000; ++round) {
        q->suspend();
        std::this_thread::yield();
        q->resume();
    }
    for (auto& t : producers) t.join();
    q->resume();
    auto drained = q->submit_packaged([] {});
    ASSERT_TRUE(drained.timed_wait(boost::posix_time::seconds(30))) << "a task was left behind";
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(order.size(), size_t(kProducers * kPerProducer));
    std::vector<int> next(kProducers, 0);
    for (auto [p, i] : order) ASSERT_EQ(i, next[p]++) << "producer " << p;
}

// A stop while producers post: each task is either run or deleted unrun, exactly once, and
// what is posted after the stop runs after resume.
TEST(SequentialQueue, StopRacingProducersRunsOrDropsEachTaskOnce) {
    auto q = std::make_shared<sequential_queue>("com.zumi.test.StopRace", 1);
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 2000;
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i) {
                q->submit([&, token] { ++ran; });
                ++started;
            }
        });
    ASSERT_TRUE(WaitUntil([&] { return started >= kPerProducer; }));
    q->stop();
    for (auto& t : producers) t.join();
    std::atomic<bool> later{false};
    q->submit([&] { later = true; });
    q->resume();
    auto drained = q->submit_packaged([] {});
    ASSERT_TRUE(drained.timed_wait(boost::posix_time::seconds(30)));
    EXPECT_TRUE(later);
    EXPECT_LE(ran, kProducers * kPerProducer);
    // Every closure, run or dropped, has been destroyed.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(SequentialQueue, SuspendHoldsNewTasksUntilResume) {
    auto q = std::make_shared<sequential_queue>("com.zumi.test.Suspend", 1);
    q->suspend();
    auto held = q->submit_packaged([] { return 5; });
    EXPECT_FALSE(held.timed_wait(boost::posix_time::milliseconds(20)));
    q->resume();
    EXPECT_EQ(held.get(), 5);
}

TEST(SequentialQueue, NullTaskIsRefused) {
    auto q = std::make_shared<sequential_queue>();
    EXPECT_THROW(q->submit(static_cast<func*>(nullptr)), std::invalid_argument);
    EXPECT_EQ(q->submit_packaged([] { return 1; }).get(), 1);
}

}  // namespace

// A task submitted after stop() never runs, and goes with the queue instead of leaking.
TEST(SequentialQueue, ATaskSubmittedAfterStopIsDroppedWithTheQueue) {
    auto q = std::make_shared<sequential_queue>("com.zumi.test.AfterStop", 1);
    q->stop();
    auto marker = std::make_shared<int>(0);
    std::atomic<bool> ran{false};
    q->submit([&ran, marker] { ran = true; });
    EXPECT_EQ(marker.use_count(), 2);
    q.reset();
    EXPECT_EQ(marker.use_count(), 1);
    EXPECT_FALSE(ran);
}
