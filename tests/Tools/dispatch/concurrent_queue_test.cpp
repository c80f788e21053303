// Thread pools: workers on demand up to 100, idle workers end, stop and suspend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Tools/dispatch/dispatch.h"
#include "dispatch_test_util.h"

using namespace zmt::dispatch::internal;
using dispatch_test::Gate;
using dispatch_test::WaitUntil;

namespace {

// Pins the calling thread to one processor while it lives: a pool made meanwhile sees a
// one-processor machine, and the workers it starts inherit the pin.
class OneProcessor {
public:
    OneProcessor() {
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof(saved_), &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof(one), &one);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t saved_;
};

// Whether thread `tid` of this process sleeps in the wait for the end of the thread whose
// pthread handle is `ending` (a join waits on a word of that thread's descriptor).
bool WaitsForTheEndOf(pid_t tid, pthread_t ending) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[256];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    long call = -1;
    uintptr_t word = 0;
    if (std::sscanf(text, "%ld 0x%" SCNxPTR, &call, &word) != 2 || call != SYS_futex) return false;
    const auto descriptor = reinterpret_cast<uintptr_t>(ending);
    return word >= descriptor && word < descriptor + 4096;
}

// Runs `atEnd` among the exit destructors of the thread that set it.
struct ExitProbe {
    std::function<void()> atEnd;
    ~ExitProbe() {
        if (atEnd) atEnd();
    }
};
thread_local ExitProbe t_exitProbe;

// A pool that, like the process-wide ones, is never stopped: a worker reaches its idle end
// and, still in its thread's exit destructors, sees the program exit. The exit waits for it.
[[noreturn]] void ExitWhileAWorkerThatLeftEnds() {
    static auto* pool = new std::shared_ptr<concurrent_queue>(std::make_shared<concurrent_queue>("exit"));
    static std::atomic<bool> ending{false};
    static const pid_t mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    (*pool)->set_idle_timeout(std::chrono::milliseconds(5));
    (*pool)->submit([] {
        t_exitProbe.atEnd = [] {
            ending = true;
            const pthread_t self = pthread_self();
            if (WaitUntil([self] { return WaitsForTheEndOf(mainThread, self); })) {
                static const char kLine[] = "the worker ended before the exit\n";
                (void)!::write(2, kLine, sizeof kLine - 1);
            }
        };
    });
    if (!WaitUntil([] { return ending.load(); })) std::_Exit(3);
    std::exit(0);
}

// The gates of these cases outlive their queues, whose ends wait for the tasks still running:
// a woken task may still be inside its gate's wait as the case returns.
TEST(ConcurrentQueue, NoThreadBeforeTheFirstTaskAndOneIdleWorkerGetsCompany) {
    Gate release;
    auto q = std::make_shared<concurrent_queue>("company");
    EXPECT_EQ(q->thread_count(), 0u);
    q->submit_packaged([] {}).get();
    EXPECT_EQ(q->thread_count(), 1u);
    q->submit([&] { release.Wait(); });
    // One idle worker is not more than one queued task: a second worker starts.
    EXPECT_EQ(q->thread_count(), 2u);
    release.Open();
}

TEST(ConcurrentQueue, AtMostOneHundredWorkersAndTheRestWait) {
    Gate release;
    auto q = std::make_shared<concurrent_queue>("crowd");
    std::atomic<int> started{0};
    for (int i = 0; i < 101; ++i)
        q->submit([&] {
            ++started;
            release.Wait();
        });
    ASSERT_TRUE(WaitUntil([&] { return started == 100; }));
    EXPECT_EQ(q->thread_count(), 100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(started, 100);
    release.Open();
    ASSERT_TRUE(WaitUntil([&] { return started == 101; }));
}

TEST(ConcurrentQueue, IdleWorkersEndAfterTheIdlePeriod) {
    auto q = std::make_shared<concurrent_queue>("idle");
    q->set_idle_timeout(std::chrono::milliseconds(10));
    for (int i = 0; i < 3; ++i) q->submit([] {});
    ASSERT_TRUE(WaitUntil([&] { return q->thread_count() == 0; }));
    // A quiet pool comes back on the next task.
    EXPECT_EQ(q->submit_packaged([] { return 4; }).get(), 4);
}

TEST(ConcurrentQueue, StopDropsQueuedTasksWaitsForRunningAndRefusesLaterOnes) {
    Gate entered, release;
    auto q = std::make_shared<concurrent_queue>("stopper");
    std::atomic<bool> runningDone{false};
    std::atomic<int> blockersStarted{0};
    // Occupy what workers exist so later tasks stay queued.
    q->submit([&] {
        entered.Open();
        release.Wait();
        runningDone = true;
    });
    entered.Wait();
    q->suspend();
    auto queued = q->submit_packaged([] { return 1; });
    q->submit([&] { ++blockersStarted; });

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        q->stop();
        stopped = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return queued.has_exception(); }));
    EXPECT_FALSE(stopped);
    release.Open();
    stopper.join();
    EXPECT_TRUE(runningDone);
    EXPECT_EQ(blockersStarted, 0);
    EXPECT_THROW(queued.get(), boost::broken_promise);
    EXPECT_EQ(q->thread_count(), 0u);

    auto late = q->submit_packaged([] { return 2; });
    EXPECT_THROW(late.get(), boost::broken_promise);
}

TEST(ConcurrentQueue, SuspendHoldsTasksAndResumeStartsWorkers) {
    auto q = std::make_shared<concurrent_queue>("suspended");
    q->suspend();
    std::vector<boost::unique_future<int>> held;
    for (int i = 0; i < 5; ++i) held.push_back(q->submit_packaged([i] { return i; }));
    EXPECT_FALSE(held[0].timed_wait(boost::posix_time::milliseconds(20)));
    q->resume();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(held[i].get(), i);
}

TEST(ConcurrentQueue, NullTaskIsRefusedWithTheSubmitName) {
    auto q = std::make_shared<concurrent_queue>();
    EXPECT_EQ(q->name, "concurrent_queue");
    try {
        q->submit(nullptr, [] { return static_cast<func*>(nullptr); });
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "zmt::dispatch::internal::concurrent_queue_impl::submit");
    }
}

// A chain of a serial queue runs its backlog on one worker; a stopped pool drops the chain
// and the serial queue is released instead of waiting forever.
TEST(ConcurrentQueue, ChainRunsNextUntilNullAndAStoppedPoolReleasesIt) {
    auto pool = std::make_shared<concurrent_queue>("chains");
    std::vector<std::thread::id> threads;
    std::mutex lock;
    int left = 3;
    auto step = [&] {
        std::lock_guard<std::mutex> g(lock);
        threads.push_back(std::this_thread::get_id());
    };
    Gate done;
    pool->submit(new func_b<decltype(step)>(step, true), [&]() -> func* {
        if (left-- == 0) {
            done.Open();
            return nullptr;
        }
        return new func_b<decltype(step)>(step, true);
    });
    done.Wait();
    ASSERT_EQ(threads.size(), 4u);
    for (auto id : threads) EXPECT_EQ(id, threads[0]);

    pool->stop();
    bool nextDestroyed = false;
    struct flag_on_destroy {
        bool* flag;
        ~flag_on_destroy() { *flag = true; }
    };
    auto witness = std::make_shared<flag_on_destroy>(flag_on_destroy{&nextDestroyed});
    pool->submit(new func_b<decltype(step)>(step, true), [witness]() -> func* { return nullptr; });
    witness.reset();
    EXPECT_TRUE(nextDestroyed);
}

// Tasks of every size are made on one thread and deleted on others (their memory moves
// between threads): each runs once and is destroyed once, also across worker exits.
TEST(ConcurrentQueue, TasksOfEverySizeRunAndAreDestroyedOnceAcrossThreads) {
    // Counts live copies of the callable.
    struct counted {
        std::atomic<int>* alive;
        explicit counted(std::atomic<int>* a) : alive(a) { alive->fetch_add(1); }
        counted(const counted& other) : alive(other.alive) { alive->fetch_add(1); }
        ~counted() { alive->fetch_sub(1); }
    };
    std::atomic<int> ran{0};
    std::atomic<int> alive{0};
    int made = 0;
    for (int round = 0; round < 3; ++round) {
        auto q = std::make_shared<concurrent_queue>("sizes");
        q->set_idle_timeout(std::chrono::milliseconds(5));
        for (int i = 0; i < 2000; ++i) {
            // Payloads from a few bytes to beyond the largest recycled block.
            std::array<char, 8> small{};
            std::array<char, 150> medium{};
            std::array<char, 400> large{};
            switch (i % 3) {
                case 0: q->submit([c = counted(&alive), small, &ran] { ran += 1 + small[0]; }); break;
                case 1: q->submit([c = counted(&alive), medium, &ran] { ran += 1 + medium[0]; }); break;
                default: q->submit([c = counted(&alive), large, &ran] { ran += 1 + large[0]; }); break;
            }
            ++made;
        }
        ASSERT_TRUE(WaitUntil([&] { return ran == made; }));
        // Workers end with memory of tasks in hand; the next round starts new ones.
        ASSERT_TRUE(WaitUntil([&] { return q->thread_count() == 0; }));
    }
    // Every task, and with it its callable, was destroyed.
    EXPECT_TRUE(WaitUntil([&] { return alive == 0; }));
}

// A burst of small tasks on one processor is run by a few workers, not by every thread the
// pool has grown to: the others would only take turns at that processor, each woken for a task.
TEST(ConcurrentQueue, ABurstOfSmallTasksOnOneProcessorWakesFewWorkers) {
    OneProcessor pin;
    auto q = std::make_shared<concurrent_queue>("burst");
    constexpr int kTasks = 5000;
    std::mutex lock;
    std::set<std::thread::id> ranOn;
    std::atomic<int> ran{0};
    auto burst = [&] {
        ran = 0;
        for (int i = 0; i < kTasks; ++i)
            q->submit([&] {
                {
                    std::lock_guard<std::mutex> g(lock);
                    ranOn.insert(std::this_thread::get_id());
                }
                ++ran;
            });
        return WaitUntil([&] { return ran == kTasks; });
    };
    // The first burst grows the pool; the second finds it grown.
    ASSERT_TRUE(burst());
    std::unique_lock<std::mutex> l(lock);
    ranOn.clear();
    l.unlock();
    ASSERT_TRUE(burst());
    l.lock();
    // A busy or instrumented machine lets a few more workers in before the first ones take
    // the backlog; waking one per task would bring the pool's hundred.
    EXPECT_LE(ranOn.size(), 25u);
}

// Workers that block hold no processor: on a one-processor pool, tasks that can only finish
// together still all get a worker, and a task may wait for another one of its own pool.
TEST(ConcurrentQueue, BlockedWorkersLeaveRoomBeyondTheProcessors) {
    OneProcessor pin;
    auto q = std::make_shared<concurrent_queue>("blocked");
    constexpr int kTogether = 12;
    std::atomic<int> arrived{0};
    std::vector<boost::unique_future<bool>> together;
    for (int i = 0; i < kTogether; ++i)
        together.push_back(q->submit_packaged([&] {
            ++arrived;
            return WaitUntil([&] { return arrived == kTogether; });
        }));
    for (auto& f : together) EXPECT_TRUE(f.get());

    auto outer = q->submit_packaged([&] { return q->submit_packaged([] { return 7; }).get(); });
    ASSERT_TRUE(outer.timed_wait(boost::posix_time::seconds(10)));
    EXPECT_EQ(outer.get(), 7);
}

// A worker that reached its idle end has left the pool but still runs its thread's exit
// destructors: stop() returns only after they are done.
TEST(ConcurrentQueue, StopWaitsForAWorkerThatLeftAtItsIdleEnd) {
    struct shared_state {
        std::atomic<bool> ending{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> stopReturned{false};
        std::atomic<pid_t> stopper{0};
    };
    auto state = std::make_shared<shared_state>();
    auto q = std::make_shared<concurrent_queue>("departing");
    q->set_idle_timeout(std::chrono::milliseconds(5));
    q->submit([state] {
        t_exitProbe.atEnd = [state] {
            state->ending = true;
            // The end is held until stop() waits for this thread, or returned without.
            const pthread_t self = pthread_self();
            WaitUntil([&] {
                return state->stopReturned || (state->stopper && WaitsForTheEndOf(state->stopper, self));
            });
            state->ended = true;
        };
    });
    ASSERT_TRUE(WaitUntil([&] { return state->ending.load(); }));
    EXPECT_EQ(q->thread_count(), 0u);
    bool endedWhenStopReturned = false;
    std::thread stopper([&] {
        state->stopper = static_cast<pid_t>(::syscall(SYS_gettid));
        q->stop();
        endedWhenStopReturned = state->ended;
        state->stopReturned = true;
    });
    stopper.join();
    EXPECT_TRUE(endedWhenStopReturned);
}

TEST(ConcurrentQueueDeathTest, ExitWaitsForAWorkerThatLeftAtItsIdleEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileAWorkerThatLeftEnds(), ::testing::ExitedWithCode(0), "the worker ended before the exit");
}

}  // namespace
