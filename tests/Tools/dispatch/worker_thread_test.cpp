/*
 * Checks how ZumiWorkerThread turns wake() calls into runs of its job, and how it ends. In most
 * tests the job is JobProbe::Run, which records each run under a mutex and may be held there; the
 * test thread waits on the same condition variable before it takes its next step. That handshake
 * replaces sleeps, so the tests do not depend on timing, but a run that never comes leaves the
 * test waiting. A probe is declared before its worker, so the worker is destroyed first and cannot
 * use a dead probe.
 */
#include "Tools/dispatch/ZumiWorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Thread.h"

namespace {

// Records each run of the job and can hold a run until the test releases it.
struct JobProbe {
    // Guards all the fields below once the worker runs; the one condition variable serves both
    // directions, hence notify_all.
    std::mutex lock;
    std::condition_variable changed;
    int runs = 0;
    int finished = 0;
    int released = 0;  // runs allowed to return
    bool holdRuns = false;
    // The value of phase when each run began, which shows the test step that run belongs to.
    std::vector<int> phaseAtStart;
    int phase = 0;
    std::vector<uint32_t> threadIds;

    void Run() {
        std::unique_lock<std::mutex> g(lock);
        // Runs are numbered from 1, so released = 2 lets runs 1 and 2 return and holds run 3.
        const int me = ++runs;
        phaseAtStart.push_back(phase);
        threadIds.push_back(zplat::CurrentThreadId());
        changed.notify_all();
        // The wait gives up the lock, so the test can read the counters and change released while
        // a run is held.
        changed.wait(g, [&] { return !holdRuns || released >= me; });
        ++finished;
        changed.notify_all();
    }
    template <class Pred>
    void WaitFor(Pred pred) {
        // The predicate is called with the lock held and may read the fields directly.
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, pred);
    }
};

TEST(ZumiWorkerThread, RunsTheJobOnItsNamedThreadOncePerWakeAndEndsCleanly) {
    JobProbe probe;
    {
        ZumiWorkerThread worker([&] { probe.Run(); }, 1, "unit_worker_thread_name");
        const uint32_t tid = worker.thread_id();
        EXPECT_NE(tid, 0u);
        EXPECT_NE(tid, zplat::CurrentThreadId());
        EXPECT_EQ(zplat::ThreadName(tid), "unit_worker_thread_name");

        for (int i = 1; i <= 3; ++i) {
            worker.wake();
            // Waiting for each run to finish keeps the next wake from merging with it, so three
            // wakes give exactly three runs.
            probe.WaitFor([&] { return probe.finished == i; });
        }
        std::lock_guard<std::mutex> g(probe.lock);
        EXPECT_EQ(probe.runs, 3);
        for (uint32_t id : probe.threadIds) EXPECT_EQ(id, tid);
    }
    // Never woken: the destructor ends the thread without running the job.
    ZumiWorkerThread idle([] { ADD_FAILURE() << "job ran without a wake"; }, 1, "idle");
}

TEST(ZumiWorkerThread, WakesDuringARunCollapseIntoOneMoreRun) {
    JobProbe probe;
    probe.holdRuns = true;
    ZumiWorkerThread worker([&] { probe.Run(); }, 1, "collapse");

    worker.wake();
    // Run 1 has started and used up its wake, so the next three arrive while it is held.
    probe.WaitFor([&] { return probe.runs == 1; });
    worker.wake();
    worker.wake();
    worker.wake();
    {
        std::lock_guard<std::mutex> g(probe.lock);
        // Set under the lock before run 1 can return, so the run that follows it must record phase
        // 1. Releasing 2 covers both the held run and the collapsed one.
        probe.phase = 1;
        probe.released = 2;
        probe.changed.notify_all();
    }
    probe.WaitFor([&] { return probe.finished == 2; });
    // A third run now could only come from a signal that should have collapsed.
    {
        std::lock_guard<std::mutex> g(probe.lock);
        probe.phase = 2;
        probe.released = 3;
    }
    worker.wake();
    probe.WaitFor([&] { return probe.finished == 3; });
    std::lock_guard<std::mutex> g(probe.lock);
    // The first wake gives 0, the three merged wakes one 1, the last wake 2. An extra run begun
    // before phase 2 would put a second 1 in third place.
    EXPECT_EQ(probe.phaseAtStart, (std::vector<int>{0, 1, 2}));
}

TEST(ZumiWorkerThread, PriorityIndexesAllStart) {
    // Raising priority may be refused without privileges; the thread still runs.
    for (int index : {0, 1, 2, 3}) {
        JobProbe probe;
        ZumiWorkerThread worker([&] { probe.Run(); }, index, "priority");
        worker.wake();
        probe.WaitFor([&] { return probe.finished == 1; });
    }
}

TEST(ZumiWorkerThread, MayBeDestroyedFromItsOwnJob) {
    std::mutex lock;
    std::condition_variable done;
    bool destroyed = false;
    // The job holds a copy of holder, so the pointer it resets stays valid after the test drops
    // its own share.
    auto holder = std::make_shared<std::unique_ptr<ZumiWorkerThread>>();
    *holder = std::make_unique<ZumiWorkerThread>(
        [&, holder] {
            holder->reset();
            std::lock_guard<std::mutex> g(lock);
            destroyed = true;
            // Notifying with the lock held keeps the test from waking, returning and destroying
            // done during the call.
            done.notify_all();
        },
        1, "self_destroy");
    (*holder)->wake();
    holder.reset();
    std::unique_lock<std::mutex> g(lock);
    done.wait(g, [&] { return destroyed; });
}

}  // namespace
