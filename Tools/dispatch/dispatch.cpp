#include "Tools/dispatch/dispatch.h"

#include <algorithm>
#include <atomic>
#include <boost/exception/diagnostic_information.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/Debugger.h"
#include "Platform/Thread.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace zmt::dispatch::internal {

// ---------------------------------------------------------------------------------------
// Exception reporting and the fatal stop

void report_boost_exception(const func* task, bool fatal, const boost::exception& e) {
    zumiLog((ZumiFormat("dispatched command {%s} received unexpected boost exception: %s") % task->name %
             boost::diagnostic_information(e))
                .str(),
            0);
    if (fatal) diediedie();
}

void report_std_exception(const func* task, bool fatal, const std::exception& e) {
    zumiLog((ZumiFormat("dispatched command {%s} received unexpected exception: %s") % task->name % e.what()).str(),
            0);
    if (fatal) diediedie();
}

void report_unknown_exception(const func* task, bool fatal) {
    zumiLog((ZumiFormat("dispatched command {%s} received unexpected and unknown exception") % task->name).str(), 0);
    if (fatal) diediedie();
}

void diediedie() {
    ZUMI_ASSERT(0);
    zplat::BreakIfTraced();
    zplat::FatalExit("Application terminated");
}

// ---------------------------------------------------------------------------------------
// Task memory

namespace {

// AddressSanitizer builds keep the plain allocator, so a task used after its deletion is
// caught. (ThreadSanitizer sees the hand-over through the depot's lock.)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycleTaskMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRecycleTaskMemory = false;
#else
constexpr bool kRecycleTaskMemory = true;
#endif
#else
constexpr bool kRecycleTaskMemory = true;
#endif

// Blocks of 64, 128, 192 and 256 bytes; larger tasks use the allocator directly.
constexpr size_t kTaskGrain = 64;
constexpr size_t kTaskClasses = 4;
// Blocks move between a thread and the shared depot this many at a time; a thread keeps at
// most two batches per class and the depot a bounded number, the rest is freed.
constexpr size_t kTaskBatch = 32;
constexpr size_t kDepotBatches = 256;

struct task_block {
    task_block* next;
};

struct task_depot {
    std::mutex lock;
    std::vector<task_block*> batches[kTaskClasses];
};

// Never destroyed: tasks may be deleted by threads that outlive static destruction.
task_depot& the_task_depot() {
    static auto* depot = new task_depot;
    return *depot;
}

// Constant-initialised and trivially destructible, so it stays usable while a thread exits.
struct task_cache {
    task_block* head[kTaskClasses];
    size_t count[kTaskClasses];
    bool closed;
};
thread_local task_cache t_taskCache{};

void task_free_list(task_block* list) {
    while (list) {
        task_block* next = list->next;
        ::operator delete(list);
        list = next;
    }
}

// Hands the thread's blocks back when the thread ends.
struct task_cache_closer {
    ~task_cache_closer() {
        t_taskCache.closed = true;
        for (size_t c = 0; c < kTaskClasses; ++c) {
            task_free_list(t_taskCache.head[c]);
            t_taskCache.head[c] = nullptr;
            t_taskCache.count[c] = 0;
        }
    }
};
thread_local task_cache_closer t_taskCacheCloser;

size_t task_class(size_t size) { return (size - 1) / kTaskGrain; }

}  // namespace

// Not inlined: a caller that sees the allocator's own operator new behind this one takes
// the pair for a mismatch.
[[gnu::noinline]] void* func::operator new(std::size_t size) {
    if (!kRecycleTaskMemory || size == 0 || size > kTaskGrain * kTaskClasses) return ::operator new(size);
    task_cache& cache = t_taskCache;
    if (cache.closed) return ::operator new(size);
    (void)&t_taskCacheCloser;  // registers the closer for this thread
    const size_t c = task_class(size);
    if (!cache.head[c]) {
        task_depot& depot = the_task_depot();
        std::lock_guard<std::mutex> g(depot.lock);
        if (!depot.batches[c].empty()) {
            cache.head[c] = depot.batches[c].back();
            cache.count[c] = kTaskBatch;
            depot.batches[c].pop_back();
        }
    }
    if (task_block* b = cache.head[c]) {
        cache.head[c] = b->next;
        --cache.count[c];
        // Blocks come back from the thread that ran their tasks, whose cache holds their
        // lines: start fetching the next block now rather than stall on it at the next task.
        __builtin_prefetch(b->next, 1);
        return b;
    }
    return ::operator new((c + 1) * kTaskGrain);
}

[[gnu::noinline]] void func::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (!kRecycleTaskMemory || size == 0 || size > kTaskGrain * kTaskClasses) return ::operator delete(p);
    task_cache& cache = t_taskCache;
    if (cache.closed) return ::operator delete(p);
    (void)&t_taskCacheCloser;
    const size_t c = task_class(size);
    auto* b = static_cast<task_block*>(p);
    b->next = cache.head[c];
    cache.head[c] = b;
    if (++cache.count[c] < 2 * kTaskBatch) return;
    // Keep one batch, pass the other on.
    task_block* batch = cache.head[c];
    task_block* last = batch;
    for (size_t i = 1; i < kTaskBatch; ++i) last = last->next;
    cache.head[c] = last->next;
    last->next = nullptr;
    cache.count[c] -= kTaskBatch;
    {
        task_depot& depot = the_task_depot();
        std::lock_guard<std::mutex> g(depot.lock);
        if (depot.batches[c].size() < kDepotBatches) {
            depot.batches[c].push_back(batch);
            return;
        }
    }
    task_free_list(batch);
}

// ---------------------------------------------------------------------------------------
// Lingering

namespace {

// How long a worker that just ran out of work keeps looking before it sleeps. Work often
// follows within microseconds (a burst still being posted, a caller that posts its next
// request as soon as this one started); finding it here saves a thread wake-up, at the
// price of a bounded spin after work, never while idle.
constexpr auto kLinger = std::chrono::microseconds(4);

// How long a chain that found new work while lingering lets a busy submitter add more
// before it takes the lot.
constexpr auto kGather = std::chrono::nanoseconds(300);

// Spins until found() holds or the linger time passes; true when found.
template <class Found>
bool linger_for(Found found) {
    const auto until = std::chrono::steady_clock::now() + kLinger;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (found()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) return found();
    }
}

}  // namespace

// Whether lingering pays here. A linger that finds nothing spins for nothing, and when the
// machine has more runnable threads than cores it also keeps the thread that would post
// from running on that core. After several misses in a row the waiter lingers only at
// every fourth occasion and otherwise sleeps at once; one find and it lingers every time
// again. (Stopping altogether would lose the bursts, whose chains need the linger most.)
// One thread at a time uses a gauge.
class linger_gauge {
public:
    bool worth_it() {
        if (misses_ < kMisses) return true;
        return (++skipped_ % kRetryEvery) == 0;
    }
    void record(bool found) {
        if (found)
            misses_ = 0;
        else if (misses_ < kMisses)
            ++misses_;
    }

private:
    static constexpr unsigned kMisses = 8;
    static constexpr unsigned kRetryEvery = 4;
    unsigned misses_ = 0;
    unsigned skipped_ = 0;
};

// ---------------------------------------------------------------------------------------
// Thread pool

namespace {

const char* const kNullTaskError = "zmt::dispatch::internal::concurrent_queue_impl::submit";
// Has the process's exit wait for the workers that left (defined with the pool registry).
void register_exit_join();
constexpr size_t kMaxThreads = 100;
// Workers a submission may wake to run at once before the watcher sees a backlog grow.
constexpr size_t kPromptRunners = 2;

// How often a pool's watcher looks at a backlog that waits for its running workers. A
// worker still in the record it had taken before the previous look has been in it for at
// least this long.
constexpr auto kWatchPeriod = std::chrono::microseconds(500);

// Whether a thread of this process is running or waiting only for a processor, rather than
// sleeping; false when that cannot be read.
bool thread_is_runnable(uint32_t threadId) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/stat", threadId);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    // "tid (name) S ...": the name may hold anything, so the state follows its last ')'.
    const char* close = std::strrchr(text, ')');
    return close && close[1] == ' ' && close[2] == 'R';
}

// Processors this process may run on: more workers running at once only take turns.
size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// The wake-up semaphore is a permit count under tasks_lock, handed to sleeping workers
// directly, so a hand-over costs one lock round trip instead of two (semaphore lock, then
// tasks_lock), and the worker that slept last is woken first: the others stay asleep and,
// in quiet times, reach their idle end.
//
// Threads start as before (one per submission while the idle workers are not more than the
// queued tasks), but a sleeping worker is woken only for a task that no woken or lingering
// worker will take, and only while fewer workers run tasks than there are processors. A
// burst of small tasks would otherwise wake every thread the pool has grown to: each
// wake-up is a system call and a context switch, and the woken threads take turns at one
// lock on the same few processors. Tasks that block would then hold a backlog back, so
// while tasks wait for the running workers one idle worker keeps watch: every
// kWatchPeriod it looks for workers still in the record they had at its look before and
// sleeping in it, counts them as blocked, and wakes others (itself first) in their place.
class concurrent_queue_impl : public std::enable_shared_from_this<concurrent_queue_impl> {
public:
    struct task_record {
        func* f;
        std::function<func*()> next;
    };
    // A worker as the pool sees it. Guarded by tasks_lock. Slots stay for the pool's
    // lifetime and serve later workers, so a wake-up may be sent after the lock is released.
    struct worker_slot {
        enum class call : uint8_t { none, permit, watch };
        std::condition_variable wake;
        call called = call::none;
        uint64_t serial = 0;
        // The kernel's id of the worker's thread, once it runs.
        uint32_t tid = 0;
        // Records taken, and the watcher's round at which the current one was taken.
        uint64_t taken = 0;
        uint64_t started = 0;
        bool in_task = false;
        // Counted in `blocked`.
        bool blocked = false;
    };
    // A worker the watcher looks at more closely, outside the lock.
    struct probe {
        worker_slot* slot;
        uint64_t serial;
        uint32_t tid;
        uint64_t taken;
        bool runnable;
    };
    // A worker's thread. Never detached while the pool lives: a worker that reaches its idle
    // end still runs its thread's exit destructors (thread-local records, the error queues and
    // thread data of the libraries its tasks used) after it left the pool, and a program
    // that ends meanwhile would end them half done. The next worker to leave joins it, and
    // stop() and the process's exit join the last one.
    struct threadWrapper_t {
        std::thread thread;
        std::thread::id id;
        // Joins are made under it, so any number of callers may wait for the thread.
        std::mutex join_lock;
        // Joined by the exit handler, outside `thread`: kept until the process ends.
        bool ended = false;

        // Waits for the thread to end; returns at once on the thread itself.
        void join() {
            std::lock_guard<std::mutex> g(join_lock);
            if (!ended && thread.joinable() && id != std::this_thread::get_id()) thread.join();
        }
        // As join(), until `deadline` (CLOCK_REALTIME) at most; true when the thread ended.
        bool join_until(const timespec& deadline);
        // One that `ended` is never destroyed (the exit handler keeps it).
        ~threadWrapper_t() {
            if (!thread.joinable()) return;
            if (id == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    };

    explicit concurrent_queue_impl(std::string queueName);
    ~concurrent_queue_impl();
    // The last worker to have left, if it may still be ending.
    std::shared_ptr<threadWrapper_t> take_departed() {
        std::lock_guard<std::mutex> g(threads_lock);
        return std::move(departed);
    }

    void submit(func* f, std::function<func*()> next);
    void suspend();
    void resume();
    void stop();
    size_t thread_count() const {
        std::lock_guard<std::mutex> g(threads_lock);
        return threads.size();
    }

    // Written under tasks_lock; a running chain reads it without.
    std::atomic<bool> stopping{false};
    // Guarded by threads_lock; workers are added and removed with tasks_lock held as well.
    std::map<std::thread::id, std::shared_ptr<threadWrapper_t>> threads;
    // The worker that left last; it joins the one before it. Guarded by threads_lock.
    std::shared_ptr<threadWrapper_t> departed;
    mutable std::mutex threads_lock;
    // Guards tasks, the permits, busy, workers, suspend_count, the slots and the watch.
    std::mutex tasks_lock;
    // Wake-ups released and not yet taken; `handed` of them are handed to a sleeper, the
    // rest go to the next worker that looks for one.
    size_t permits = 0;
    size_t handed = 0;
    std::deque<task_record> tasks;
    size_t busy = 0;
    // threads.size(), readable under tasks_lock alone.
    size_t workers = 0;
    // Busy workers that found no task and look again shortly: a submission they will
    // pick up needs no wake-up.
    size_t lingering = 0;
    // tasks.size(), written under tasks_lock, watched without it by lingering workers.
    alignas(64) std::atomic<size_t> queued{0};
    int suspend_count = 0;
    std::string name;
    std::atomic<int64_t> idle_ms{60000};
    std::mutex stop_lock;

    std::deque<worker_slot> slot_store;
    std::vector<worker_slot*> free_slots;
    // The live workers' slots, and those of the sleeping ones, the latest to sleep last.
    std::vector<worker_slot*> slots;
    std::vector<worker_slot*> sleepers;

    // The watch (see above).
    const size_t processors = usable_processors();
    // Workers a submission may have running at once. Small tasks go fastest on few
    // workers (the more there are, the more they meet at tasks_lock), so it starts at
    // two and the watcher raises it, up to the processors, while a backlog does not shrink
    // from one look to the next; it drops back once the backlog is gone.
    size_t running_limit = std::min<size_t>(processors, kPromptRunners);
    size_t last_backlog = 0;
    // Busy workers the watcher found blocked.
    size_t blocked = 0;
    uint64_t watch_round = 0;
    uint64_t next_serial = 0;
    // An idle worker keeps watch; one is asked to (and no sleeper was there to ask).
    bool watching = false;
    bool watch_call = false;
    bool watch_unasked = false;

private:
    // Caller holds tasks_lock and threads_lock.
    void start_worker();
    // Caller holds tasks_lock; removes the calling worker from the pool. Returns the worker
    // that left before it, for the caller to join once it released tasks_lock.
    std::shared_ptr<threadWrapper_t> leave(bool isBusy, worker_slot& slot);
    // Caller holds tasks_lock: releases one permit. Returns the sleeper to notify, if any.
    worker_slot* release_locked();
    // Caller holds tasks_lock: a queued task that may need a worker. Returns the sleeper to
    // notify, if any.
    worker_slot* wake_locked();
    // Caller holds tasks_lock: waits for a permit and takes it, keeping watch meanwhile
    // when asked to; false when the idle period passed without one.
    bool await_permit(std::unique_lock<std::mutex>& tl, worker_slot& slot);
    // One look of the watcher. Caller holds tasks_lock, which this releases while it reads
    // the states of workers it suspects. Returns how many more workers should run.
    size_t watch(std::unique_lock<std::mutex>& tl, std::vector<probe>& probes);
    // Caller holds tasks_lock.
    void task_started_locked(worker_slot& slot) {
        ++slot.taken;
        slot.started = watch_round;
        slot.in_task = true;
        unblock_locked(slot);
    }
    void task_ended_locked(worker_slot& slot) {
        slot.in_task = false;
        unblock_locked(slot);
    }
    void unblock_locked(worker_slot& slot) {
        if (!slot.blocked) return;
        slot.blocked = false;
        --blocked;
    }
    // Idle workers that no permit or watch has claimed yet.
    bool unclaimed_idle_locked() const {
        return permits + (watching ? 1 : 0) + (watch_call ? 1 : 0) < workers - busy;
    }
    static void notify(worker_slot* slot) {
        if (slot) slot->wake.notify_one();
    }
    static void worker_loop(std::shared_ptr<concurrent_queue_impl> self, worker_slot* slot);
};

void concurrent_queue_impl::start_worker() {
    worker_slot* slot;
    if (free_slots.empty()) {
        slot = &slot_store.emplace_back();
    } else {
        slot = free_slots.back();
        free_slots.pop_back();
    }
    slot->called = worker_slot::call::none;
    slot->serial = ++next_serial;
    slot->tid = 0;
    slot->taken = slot->started = 0;
    slot->in_task = slot->blocked = false;
    auto wrapper = std::make_shared<threadWrapper_t>();
    try {
        wrapper->thread = std::thread(&concurrent_queue_impl::worker_loop, shared_from_this(), slot);
        wrapper->id = wrapper->thread.get_id();
    } catch (const std::system_error& e) {
        free_slots.push_back(slot);
        zumiLog((ZumiFormat("concurrent_queue %s: cannot create thread: %s") % name % e.what()).str(), 0);
        return;
    }
    slots.push_back(slot);
    threads[wrapper->id] = std::move(wrapper);
    ++workers;
}

std::shared_ptr<concurrent_queue_impl::threadWrapper_t> concurrent_queue_impl::leave(bool isBusy, worker_slot& slot) {
    task_ended_locked(slot);
    // A call it was handed goes with it (stop, or a suspend seen first).
    if (slot.called == worker_slot::call::permit) {
        --permits;
        --handed;
    } else if (slot.called == worker_slot::call::watch) {
        watch_call = false;
    }
    slot.called = worker_slot::call::none;
    slots.erase(std::find(slots.begin(), slots.end(), &slot));
    free_slots.push_back(&slot);
    if (isBusy) --busy;
    --workers;
    // A watch asked of idle workers that have all left would be waited for in vain.
    if (workers == busy) watch_call = watch_unasked = false;
    std::shared_ptr<threadWrapper_t> before;
    {
        std::lock_guard<std::mutex> g(threads_lock);
        auto it = threads.find(std::this_thread::get_id());
        if (it != threads.end()) {
            register_exit_join();
            before = std::move(departed);
            departed = std::move(it->second);
            threads.erase(it);
        }
    }
    return before;
}

concurrent_queue_impl::worker_slot* concurrent_queue_impl::release_locked() {
    ++permits;
    if (sleepers.empty()) return nullptr;
    worker_slot* const w = sleepers.back();
    sleepers.pop_back();
    w->called = worker_slot::call::permit;
    ++handed;
    return w;
}

concurrent_queue_impl::worker_slot* concurrent_queue_impl::wake_locked() {
    if (suspend_count > 0 || tasks.size() <= permits + lingering || !unclaimed_idle_locked()) return nullptr;
    if (busy - blocked + permits < running_limit) return release_locked();
    if (watching || watch_call) return nullptr;
    watch_call = true;
    if (sleepers.empty()) {
        watch_unasked = true;
        return nullptr;
    }
    worker_slot* const w = sleepers.back();
    sleepers.pop_back();
    w->called = worker_slot::call::watch;
    return w;
}

size_t concurrent_queue_impl::watch(std::unique_lock<std::mutex>& tl, std::vector<probe>& probes) {
    ++watch_round;
    probes.clear();
    for (worker_slot* w : slots)
        if (w->in_task && !w->blocked && w->started + 1 < watch_round)
            probes.push_back({w, w->serial, w->tid, w->taken, false});
    if (!probes.empty()) {
        // A worker that only waits for a processor goes on by itself: one more would only
        // take turns with it.
        tl.unlock();
        for (probe& p : probes) p.runnable = thread_is_runnable(p.tid);
        tl.lock();
        for (const probe& p : probes) {
            worker_slot& w = *p.slot;
            if (p.runnable || w.serial != p.serial || !w.in_task || w.blocked || w.taken != p.taken) continue;
            w.blocked = true;
            ++blocked;
        }
    }
    // The watcher's own claim is the first to turn into a runner.
    watching = false;
    if (tasks.empty() || suspend_count > 0 || stopping) {
        running_limit = std::min<size_t>(processors, kPromptRunners);
        last_backlog = 0;
        return 0;
    }
    if (tasks.size() >= last_backlog && running_limit < processors) ++running_limit;
    last_backlog = tasks.size();
    size_t n = 0;
    while (tasks.size() > permits + lingering + n && busy - blocked + permits + n < running_limit &&
           permits + n < workers - busy)
        ++n;
    if (n == 0) watching = true;
    return n;
}

bool concurrent_queue_impl::await_permit(std::unique_lock<std::mutex>& tl, worker_slot& slot) {
    using steady = std::chrono::steady_clock;
    using call = worker_slot::call;
    const auto idleEnd = steady::now() + std::chrono::milliseconds(idle_ms.load());
    bool onWatch = false;
    steady::time_point look;
    std::vector<probe> probes;
    auto startWatch = [&] {
        watch_call = false;
        watching = onWatch = true;
        look = steady::now() + kWatchPeriod;
    };
    for (;;) {
        if (stopping) {
            if (onWatch) watching = false;
            return true;
        }
        if (slot.called == call::permit) {
            slot.called = call::none;
            --permits;
            --handed;
            return true;
        }
        if (slot.called == call::watch) {
            slot.called = call::none;
            startWatch();
        }
        if (!onWatch) {
            if (permits > handed) {
                --permits;
                return true;
            }
            if (watch_unasked) {
                watch_unasked = false;
                startWatch();
            }
        }
        if (onWatch) {
            if (steady::now() < look) {
                slot.wake.wait_until(tl, look);
                continue;
            }
            if (const size_t n = watch(tl, probes)) {
                // Runs one itself and wakes sleepers for the rest.
                for (size_t i = 1; i < n; ++i) notify(release_locked());
                return true;
            }
            if (!watching) {
                // Nothing waits any more.
                onWatch = false;
                continue;
            }
            look = steady::now() + kWatchPeriod;
            continue;
        }
        sleepers.push_back(&slot);
        const bool called = slot.wake.wait_until(tl, idleEnd, [&] { return slot.called != call::none || stopping; });
        if (slot.called == call::none) sleepers.erase(std::find(sleepers.begin(), sleepers.end(), &slot));
        if (!called) return false;
    }
}

// The serial queue whose chain this thread runs, while it runs one (its tasks and their
// deletion): a queue stopped or destroyed from its own task must not wait for that task.
thread_local const void* t_chainRunningHere = nullptr;
namespace {
const void* chain_queue_of(const std::function<func*()>& next);
}  // namespace

void concurrent_queue_impl::worker_loop(std::shared_ptr<concurrent_queue_impl> self, worker_slot* slot) {
    zplat::SetThreadName(self->name);
    bool isBusy = false;
    bool lingerNext = false;
    linger_gauge gauge;
    std::unique_lock<std::mutex> tl(self->tasks_lock);
    slot->tid = zplat::CurrentThreadId();
    for (;;) {
        bool timedOut = false;
        if (!isBusy) timedOut = !self->await_permit(tl, *slot);
        if (self->stopping || self->suspend_count > 0) {
            // Leaving under tasks_lock: a submission never counts a departing worker as idle.
            const auto before = self->leave(isBusy, *slot);
            tl.unlock();
            if (before) before->join();
            return;
        }
        if (self->tasks.empty()) {
            // One lingering worker is enough to catch the next task; more would only spin
            // against the submitter for processor time.
            if (isBusy && lingerNext && self->lingering == 0 && gauge.worth_it()) {
                // Plain tasks only: a serial queue's chain has lingered before it ended.
                lingerNext = false;
                ++self->lingering;
                tl.unlock();
                gauge.record(
                    linger_for([&] { return self->queued.load(std::memory_order_relaxed) > 0 || self->stopping; }));
                tl.lock();
                --self->lingering;
                continue;
            }
            if (isBusy) {
                isBusy = false;
                --self->busy;
            }
            if (timedOut) {
                const auto before = self->leave(false, *slot);
                tl.unlock();
                if (before) before->join();
                return;
            }
            continue;
        }
        task_record record = std::move(self->tasks.front());
        self->tasks.pop_front();
        self->queued.store(self->tasks.size(), std::memory_order_relaxed);
        lingerNext = !record.next;
        if (!isBusy) {
            isBusy = true;
            ++self->busy;
        }
        self->task_started_locked(*slot);
        // Another worker for the next record, if it needs one.
        worker_slot* const wake = self->tasks.empty() ? nullptr : self->wake_locked();
        tl.unlock();
        notify(wake);

        func* t = record.f;
        t_chainRunningHere = record.next ? chain_queue_of(record.next) : nullptr;
        while (t) {
            if (self->stopping) {
                // A chain cut short by stop(): the task it already took is dropped, not leaked.
                delete t;
                break;
            }
            t->run();
            delete t;
            if (!record.next) break;
            t = record.next();
        }
        t_chainRunningHere = nullptr;
        record.next = nullptr;
        tl.lock();
        self->task_ended_locked(*slot);
    }
}

void concurrent_queue_impl::submit(func* f, std::function<func*()> next) {
    if (!f) throw std::invalid_argument(kNullTaskError);
    std::unique_lock<std::mutex> tl(tasks_lock);
    if (stopping) {
        tl.unlock();
        delete f;
        return;
    }
    tasks.push_back({f, std::move(next)});
    queued.store(tasks.size(), std::memory_order_relaxed);
    worker_slot* wake = nullptr;
    if (suspend_count == 0) {
        const size_t idle = workers - busy;
        if (idle <= tasks.size() && workers < kMaxThreads) {
            std::lock_guard<std::mutex> g(threads_lock);
            start_worker();
        }
        wake = wake_locked();
    }
    tl.unlock();
    notify(wake);
}

void concurrent_queue_impl::suspend() {
    std::lock_guard<std::mutex> g(tasks_lock);
    ++suspend_count;
}

void concurrent_queue_impl::resume() {
    std::unique_lock<std::mutex> tl(tasks_lock);
    if (suspend_count == 0) return;
    if (--suspend_count != 0 || stopping) return;
    const size_t n = tasks.size();
    {
        std::lock_guard<std::mutex> th(threads_lock);
        if (n + busy >= workers) {
            while (workers < kMaxThreads && workers <= n + busy) {
                const size_t before = workers;
                start_worker();
                if (workers == before) break;
            }
        }
    }
    std::vector<worker_slot*> woken;
    for (size_t i = 0; i < n; ++i)
        if (worker_slot* w = release_locked()) woken.push_back(w);
    tl.unlock();
    for (worker_slot* w : woken) notify(w);
}

void concurrent_queue_impl::stop() {
    std::lock_guard<std::mutex> stopGuard(stop_lock);
    std::deque<task_record> dropped;
    {
        std::lock_guard<std::mutex> g(tasks_lock);
        stopping = true;
        dropped.swap(tasks);
        queued.store(0, std::memory_order_relaxed);
    }
    for (auto& record : dropped) {
        delete record.f;
        record.next = nullptr;
    }
    dropped.clear();

    std::vector<std::shared_ptr<threadWrapper_t>> running;
    {
        std::lock_guard<std::mutex> g(threads_lock);
        for (auto& entry : threads) running.push_back(entry.second);
    }
    {
        // Every worker that waits, sleeping or on watch, sees the stop and ends.
        std::lock_guard<std::mutex> g(tasks_lock);
        for (worker_slot* w : slots) w->wake.notify_one();
    }
    for (auto& wrapper : running) wrapper->join();
    // Then the workers that left before or meanwhile: the last one joins the others.
    if (const auto last = take_departed()) last->join();
}

bool concurrent_queue_impl::threadWrapper_t::join_until(const timespec& deadline) {
    std::lock_guard<std::mutex> g(join_lock);
    if (ended || !thread.joinable() || id == std::this_thread::get_id()) return true;
    if (pthread_timedjoin_np(thread.native_handle(), nullptr, &deadline) != 0) return false;
    ended = true;
    return true;
}

namespace {

// How long the process's exit waits for the workers that are still ending. They only run
// their threads' exit destructors; one that takes longer is left to the process's end.
constexpr auto kExitJoinBound = std::chrono::seconds(5);

// The pools alive, for the exit handler. Never destroyed: pools may outlive static
// destruction.
struct pool_registry {
    std::mutex lock;
    std::vector<concurrent_queue_impl*> pools;
};
pool_registry& the_pool_registry() {
    static auto* registry = new pool_registry;
    return *registry;
}

void join_departed_at_exit();

// Registered when the first worker leaves rather than with the first pool, which exists from
// static initialisation on: exit handlers run in reverse order, and this one must come before
// the cleanups of the libraries the tasks started using by then.
void register_exit_join() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(join_departed_at_exit); });
}

// The process-wide pools are never stopped, so their last workers to leave are waited for
// here, before the exit handlers that run after this one look at or release what those
// threads still hold: the leak check, and the libraries' own cleanups, such as OpenSSL's,
// which frees every thread's error queue and would meet a thread that frees its own.
void join_departed_at_exit() {
    std::vector<std::shared_ptr<concurrent_queue_impl::threadWrapper_t>> leaving;
    {
        pool_registry& registry = the_pool_registry();
        std::lock_guard<std::mutex> g(registry.lock);
        for (concurrent_queue_impl* pool : registry.pools)
            if (auto last = pool->take_departed()) leaving.push_back(std::move(last));
    }
    if (leaving.empty()) return;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kExitJoinBound).count();
    for (auto& wrapper : leaving) wrapper->join_until(deadline);
    // A thread joined here must never be joined again, nor its record destroyed with the
    // thread still marked joinable: the records stay until the process ends.
    static auto* kept = new std::vector<std::shared_ptr<concurrent_queue_impl::threadWrapper_t>>;
    kept->insert(kept->end(), leaving.begin(), leaving.end());
}

}  // namespace

concurrent_queue_impl::concurrent_queue_impl(std::string queueName) : name(std::move(queueName)) {
    pool_registry& registry = the_pool_registry();
    std::lock_guard<std::mutex> g(registry.lock);
    registry.pools.push_back(this);
}

concurrent_queue_impl::~concurrent_queue_impl() {
    {
        pool_registry& registry = the_pool_registry();
        std::lock_guard<std::mutex> g(registry.lock);
        registry.pools.erase(std::find(registry.pools.begin(), registry.pools.end(), this));
    }
    // Normally stop() joined it already; a pool released on its own last worker leaves that
    // thread detached.
    departed.reset();
}

concurrent_queue::concurrent_queue() : concurrent_queue(std::string("concurrent_queue")) {}
concurrent_queue::concurrent_queue(const char* queueName) : concurrent_queue(std::string(queueName)) {}
concurrent_queue::concurrent_queue(const std::string& queueName)
    : curb_queue(queueName), impl_(std::make_shared<concurrent_queue_impl>(queueName)) {}

concurrent_queue::~concurrent_queue() { impl_->stop(); }

void concurrent_queue::submit(func* f) { impl_->submit(f, {}); }
void concurrent_queue::submit(func* f, std::function<func*()> next) { impl_->submit(f, std::move(next)); }
void concurrent_queue::suspend() { impl_->suspend(); }
void concurrent_queue::resume() { impl_->resume(); }
void concurrent_queue::stop() { impl_->stop(); }
void concurrent_queue::set_idle_timeout(std::chrono::milliseconds timeout) { impl_->idle_ms = timeout.count(); }
size_t concurrent_queue::thread_count() const { return impl_->thread_count(); }

// ---------------------------------------------------------------------------------------
// Serial queue

// A mutex that spins a little before it sleeps. A serial queue's lock is held for a few
// instructions by the submitter and by the chain; with a plain mutex a collision puts the
// loser to sleep and costs a context switch and a wake-up system call.
class brief_mutex {
public:
    brief_mutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    brief_mutex(const brief_mutex&) = delete;
    brief_mutex& operator=(const brief_mutex&) = delete;
    ~brief_mutex() { pthread_mutex_destroy(&mutex_); }
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

private:
    pthread_mutex_t mutex_;
};

namespace {
void delete_task_list(func* t);
}  // namespace

// State shared by a serial queue and its running chain, so the chain never needs the
// queue object itself (whose last owner could otherwise be released on the chain's own
// worker and wait there for itself).
//
// Submissions go onto `head`: a list of tasks, newest first, linked through queue_link,
// whose low bit says that a chain is active (handed to a pool or executing). While one is,
// a submitter only pushes, with one compare-and-swap: no lock, no wake-up; the chain takes
// the whole list whenever it has run what it took before. A submitter that finds no active
// chain takes `lock` and starts one. The bit is set and cleared under `lock` only, and
// pushes with the bit clear happen under it too, so a holder of `lock` sees the bit stable.
struct syncHelper_t {
    static constexpr uintptr_t kActive = 1;

    // The last owner: no chain runs (a chain holds a reference), so what is still listed, such
    // as tasks submitted after stop(), is dropped here rather than leaked.
    ~syncHelper_t() {
        delete_task_list(list_of(head.load(std::memory_order_acquire)));
        delete_task_list(taken_front);
    }

    alignas(64) std::atomic<uintptr_t> head{0};

    // The chain's and the slow paths' state, on lines of their own: a submitter's push does
    // not pull them away from the chain.
    alignas(64) brief_mutex lock;
    // Tasks taken from head, oldest first: the chain's next ones, and after a suspend ended
    // the chain, the backlog that stays ahead of head. Guarded by lock.
    func* taken_front = nullptr;
    func* taken_back = nullptr;
    std::atomic<int> suspended{0};
    int priority = 1;
    // Threads waiting on idle (stop, the destructor): the chain notifies only when there are.
    int idle_waiters = 0;
    std::condition_variable_any idle;
    // Chains of one queue follow each other through lock, so they share one gauge.
    linger_gauge gauge;

    static func* list_of(uintptr_t word) { return reinterpret_cast<func*>(word & ~kActive); }
    bool active() const { return (head.load(std::memory_order_relaxed) & kActive) != 0; }

    // Caller holds lock.
    void notify_idle_locked() {
        if (idle_waiters > 0) idle.notify_all();
    }
    // Caller holds lock: moves head's tasks behind the taken ones, in submission order.
    void take_head_locked() {
        uintptr_t word = head.load(std::memory_order_relaxed);
        if (!list_of(word)) return;
        word = head.exchange(word & kActive, std::memory_order_acquire);
        func* const newest = list_of(word);
        func* oldest = nullptr;
        for (func* t = newest; t;) {
            func* const next = t->queue_link;
            t->queue_link = oldest;
            oldest = t;
            t = next;
        }
        if (taken_back)
            taken_back->queue_link = oldest;
        else
            taken_front = oldest;
        taken_back = newest;
    }
    // Caller holds lock.
    func* pop_locked() {
        func* const t = taken_front;
        if (!t) return nullptr;
        taken_front = t->queue_link;
        if (!taken_front) taken_back = nullptr;
        t->queue_link = nullptr;
        return t;
    }
    // Caller holds lock; no chain is active and there is work: marks a chain active and
    // returns its first task.
    func* start_locked() {
        head.fetch_or(kActive, std::memory_order_relaxed);
        take_head_locked();
        return pop_locked();
    }
    // The running chain's next task, or null once the chain has ended.
    func* chain_next();
};

func* syncHelper_t::chain_next() {
    bool lingered = false;
    for (;;) {
        {
            std::lock_guard<brief_mutex> g(lock);
            if (suspended.load() != 0) {
                // What the chain took stays ahead of what is submitted from now on.
                head.fetch_and(~kActive, std::memory_order_relaxed);
                notify_idle_locked();
                return nullptr;
            }
            if (!taken_front) take_head_locked();
            if (func* t = pop_locked()) return t;
            if (lingered || !gauge.worth_it()) {
                uintptr_t idleWord = kActive;
                if (head.compare_exchange_strong(idleWord, 0, std::memory_order_relaxed)) {
                    notify_idle_locked();
                    return nullptr;
                }
                continue;  // a submission came in meanwhile
            }
        }
        lingered = true;
        const bool found = linger_for([this] {
            return list_of(head.load(std::memory_order_relaxed)) || suspended.load(std::memory_order_relaxed) != 0;
        });
        gauge.record(found);
        if (found) {
            // Work arrived while lingering, so a submitter is probably busy posting: give it a
            // moment, so that the chain takes several tasks rather than one per round trip.
            const auto until = std::chrono::steady_clock::now() + kGather;
            while (std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
}

namespace {

// Ends a chain: once next() has answered null the chain is done; a chain whose
// completion is dropped unrun (stopped pool) still releases the queue, its tasks kept.
struct chain_guard {
    std::shared_ptr<syncHelper_t> sync;
    bool finished = false;
    ~chain_guard() {
        if (finished) return;
        std::lock_guard<brief_mutex> g(sync->lock);
        sync->head.fetch_and(~syncHelper_t::kActive, std::memory_order_relaxed);
        sync->notify_idle_locked();
    }
};

// A serial queue's chain as the pool runs it; a named type, so that the worker running it can
// tell which queue's chain it runs (chain_queue_of).
struct chain_completion {
    std::shared_ptr<chain_guard> guard;
    func* operator()() const {
        func* t = guard->sync->chain_next();
        if (!t) guard->finished = true;
        return t;
    }
};

const void* chain_queue_of(const std::function<func*()>& next) {
    const chain_completion* const chain = next.target<chain_completion>();
    return chain ? chain->guard->sync.get() : nullptr;
}

std::function<func*()> make_completion(const std::shared_ptr<syncHelper_t>& sync) {
    auto guard = std::make_shared<chain_guard>();
    guard->sync = sync;
    return chain_completion{std::move(guard)};
}

void delete_task_list(func* t) {
    while (t) {
        func* const next = t->queue_link;
        delete t;
        t = next;
    }
}

}  // namespace

class sequential_queue_impl {
public:
    std::shared_ptr<syncHelper_t> sync = std::make_shared<syncHelper_t>();
    // Set once a submission has found the queue owned by a shared pointer, cleared when the
    // queue is destroyed. It stays owned until then, so the submissions in between skip the
    // check, whose compare-and-swap on the shared count costs as much as the rest of one.
    std::atomic<bool> owned{false};
};

sequential_queue::sequential_queue() : sequential_queue(std::string(), 1) {}
sequential_queue::sequential_queue(const char* queueName) : sequential_queue(std::string(queueName), 1) {}
sequential_queue::sequential_queue(const std::string& queueName, int priority)
    : curb_queue(queueName), impl_(std::make_unique<sequential_queue_impl>()) {
    impl_->sync->priority = std::clamp(priority, 0, 2);
}

sequential_queue::~sequential_queue() {
    // No longer owned: a submission from now on fails as it would have before the shortcut.
    impl_->owned.store(false);
    stop();
}

void sequential_queue::submit(func* f) {
    std::unique_ptr<func> owned(f);
    if (!impl_->owned.load(std::memory_order_relaxed)) {
        (void)shared_from_this();  // a serial queue must be owned by a shared_ptr
        impl_->owned.store(true, std::memory_order_relaxed);
    }
    if (!f) throw std::invalid_argument(kNullTaskError);
    syncHelper_t& s = *impl_->sync;
    owned.release();
    uintptr_t word = s.head.load(std::memory_order_relaxed);
    while (word & syncHelper_t::kActive) {
        f->queue_link = syncHelper_t::list_of(word);
        if (s.head.compare_exchange_weak(word, reinterpret_cast<uintptr_t>(f) | syncHelper_t::kActive,
                                         std::memory_order_release, std::memory_order_relaxed))
            return;
    }
    func* first = nullptr;
    {
        std::lock_guard<brief_mutex> g(s.lock);
        // Always behind the backlog: a task never overtakes one that waits since a suspend.
        word = s.head.load(std::memory_order_relaxed);
        do {
            f->queue_link = syncHelper_t::list_of(word);
        } while (!s.head.compare_exchange_weak(word, reinterpret_cast<uintptr_t>(f) | (word & syncHelper_t::kActive),
                                               std::memory_order_release, std::memory_order_relaxed));
        if ((word & syncHelper_t::kActive) || s.suspended.load() != 0) return;
        first = s.start_locked();
    }
    // Outside the lock: a stopped pool drops the chain, whose guard takes that lock.
    sequential_queue_pool(s.priority)->submit(first, make_completion(impl_->sync));
}

// Meant for the thread that just finished one of this queue's tasks.
func* sequential_queue::take_next() { return impl_->sync->chain_next(); }

void sequential_queue::suspend() { impl_->sync->suspended.exchange(1); }

void sequential_queue::resume() {
    syncHelper_t& s = *impl_->sync;
    func* first = nullptr;
    {
        // Exchange and restart under one lock, so a racing submit cannot jump the backlog.
        std::lock_guard<brief_mutex> g(s.lock);
        if (s.suspended.exchange(0) != 1) return;
        if (s.active() || (!s.taken_front && !syncHelper_t::list_of(s.head.load(std::memory_order_relaxed)))) return;
        first = s.start_locked();
    }
    zmt::dispatch::global_queue(1)->submit(first, make_completion(impl_->sync));
}

void sequential_queue::stop() {
    syncHelper_t& s = *impl_->sync;
    func* dropped = nullptr;
    {
        std::lock_guard<brief_mutex> g(s.lock);
        s.suspended.exchange(1);
        // What a running chain took is backlog too.
        s.take_head_locked();
        dropped = s.taken_front;
        s.taken_front = s.taken_back = nullptr;
    }
    delete_task_list(dropped);
    std::unique_lock<brief_mutex> l(s.lock);
    // From one of this queue's own tasks (its owner released there, as a task that holds its
    // owner does when it is the last), the running task is the caller: waiting for it would
    // wait for good and keep the pool's thread. The chain ends when the task returns, as it
    // is suspended.
    if (t_chainRunningHere != &s) {
        ++s.idle_waiters;
        s.idle.wait(l, [&] { return !s.active(); });
        --s.idle_waiters;
    }
    // What came in while the running task finished (often from that task itself) belongs to
    // the stopped work too: only what is submitted after stop() returns waits for resume().
    s.take_head_locked();
    dropped = s.taken_front;
    s.taken_front = s.taken_back = nullptr;
    l.unlock();
    delete_task_list(dropped);
}

// ---------------------------------------------------------------------------------------
// Mouths

mouth::mouth(queue& q, const std::string& mouthName) : target(q.shared_from_this()), name(mouthName) {}

mouth::mouth(queue& q) : target(q.shared_from_this()), override_value(false), override_armed(true) {}

mouth::mouth(std::shared_ptr<queue> q, std::string mouthName, bool overrideValue, bool overrideArmed)
    : target(std::move(q)), name(std::move(mouthName)), override_value(overrideValue), override_armed(overrideArmed) {}

void mouth::submit(func* f) {
    std::unique_ptr<func> owned(f);
    if (f) f->name = name;
    target->submit(owned.release());
}

bool mouth::pt_fatal() {
    if (override_armed) {
        override_armed = false;
        return override_value;
    }
    return target->pt_fatal();
}

bool mouth::b_fatal() {
    if (override_armed) {
        override_armed = false;
        return override_value;
    }
    return target->b_fatal();
}

// ---------------------------------------------------------------------------------------
// Process-wide queues

std::shared_ptr<concurrent_queue>& sequential_queue_pool(int priority) {
    // Never released, like the global queues: the scheduler's loop may hand a sequential
    // queue a due task while exit handlers run.
    static auto* pools = new std::shared_ptr<concurrent_queue>[3]{
        std::make_shared<concurrent_queue>("sequential_queue_low_priority"),
        std::make_shared<concurrent_queue>("sequential_queue_normal_priority"),
        std::make_shared<concurrent_queue>("sequential_queue_high_priority"),
    };
    return pools[std::clamp(priority, 0, 2)];
}

namespace {
// The pools exist from static initialisation on.
[[maybe_unused]] const bool g_poolsCreated = (sequential_queue_pool(1), true);
}  // namespace

}  // namespace zmt::dispatch::internal

namespace zmt::dispatch {

std::shared_ptr<concurrent_queue>& global_queue(int n) {
    // Never released: the scheduler's loop and late tasks may still run at exit.
    static auto* entries = new std::shared_ptr<concurrent_queue>[3];
    static std::once_flag once[3];
    n = std::clamp(n, 0, 2);
    std::call_once(once[n], [n] {
        entries[n] = std::make_shared<concurrent_queue>("global_queue_priority_" + std::to_string(n));
    });
    return entries[n];
}

std::shared_ptr<sequential_queue>& global_sequential_queue() {
    static auto* instance = new std::shared_ptr<sequential_queue>(std::make_shared<sequential_queue>("global_sequential_queue", 1));
    return *instance;
}

}  // namespace zmt::dispatch
