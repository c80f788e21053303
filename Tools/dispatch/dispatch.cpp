#include "Tools/dispatch/dispatch.h"

#include <algorithm>
#include <array>
#include <boost/exception/diagnostic_information.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <system_error>
#include <thread>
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

}  // namespace

// ---------------------------------------------------------------------------------------
// Thread pool

namespace {

const char* const kNullTaskError = "zmt::dispatch::internal::concurrent_queue_impl::submit";
constexpr size_t kMaxThreads = 100;

}  // namespace

// The wake-up semaphore is a permit count under tasks_lock with a condition variable, so a
// hand-over costs one lock round trip instead of two (semaphore lock, then tasks_lock).
class concurrent_queue_impl : public std::enable_shared_from_this<concurrent_queue_impl> {
public:
    struct task_record {
        func* f;
        std::function<func*()> next;
    };
    // A worker that ends on its own holds the last reference and detaches; stop() joins.
    struct threadWrapper_t {
        std::thread thread;
        ~threadWrapper_t() {
            if (!thread.joinable()) return;
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    };

    explicit concurrent_queue_impl(std::string queueName) : name(std::move(queueName)) {}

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
    mutable std::mutex threads_lock;
    // Guards tasks, permits, busy, workers and suspend_count.
    std::mutex tasks_lock;
    std::condition_variable wakeup;
    size_t permits = 0;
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

private:
    // Caller holds tasks_lock and threads_lock.
    void start_worker();
    // Caller holds tasks_lock; removes the calling worker from the pool.
    void leave(bool isBusy);
    // Caller holds tasks_lock; the notification follows once it is released.
    void release_locked(size_t n) { permits += n; }
    void notify(size_t n) {
        if (n == 1)
            wakeup.notify_one();
        else if (n > 1)
            wakeup.notify_all();
    }
    static void worker_loop(std::shared_ptr<concurrent_queue_impl> self);
};

void concurrent_queue_impl::start_worker() {
    auto wrapper = std::make_shared<threadWrapper_t>();
    try {
        wrapper->thread = std::thread(&concurrent_queue_impl::worker_loop, shared_from_this());
    } catch (const std::system_error& e) {
        zumiLog((ZumiFormat("concurrent_queue %s: cannot create thread: %s") % name % e.what()).str(), 0);
        return;
    }
    threads[wrapper->thread.get_id()] = std::move(wrapper);
    ++workers;
}

void concurrent_queue_impl::leave(bool isBusy) {
    if (isBusy) --busy;
    --workers;
    std::shared_ptr<threadWrapper_t> self;
    {
        std::lock_guard<std::mutex> g(threads_lock);
        auto it = threads.find(std::this_thread::get_id());
        if (it != threads.end()) {
            self = std::move(it->second);
            threads.erase(it);
        }
    }
    // Dropped after threads_lock: detaches unless stop() holds a copy to join.
    self.reset();
}

void concurrent_queue_impl::worker_loop(std::shared_ptr<concurrent_queue_impl> self) {
    zplat::SetThreadName(self->name);
    bool isBusy = false;
    bool lingerNext = false;
    linger_gauge gauge;
    std::unique_lock<std::mutex> tl(self->tasks_lock);
    for (;;) {
        bool timedOut = false;
        if (!isBusy) {
            const auto idle = std::chrono::milliseconds(self->idle_ms.load());
            if (self->wakeup.wait_for(tl, idle, [&] { return self->permits > 0; }))
                --self->permits;
            else
                timedOut = true;
        }
        if (self->stopping || self->suspend_count > 0) {
            // Leaving under tasks_lock: a submission never counts a departing worker as idle.
            self->leave(isBusy);
            return;
        }
        if (self->tasks.empty()) {
            if (isBusy && lingerNext && gauge.worth_it()) {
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
                self->leave(false);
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
        const bool more = !self->tasks.empty();
        if (more) self->release_locked(1);
        tl.unlock();
        if (more) self->notify(1);

        func* t = record.f;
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
        record.next = nullptr;
        tl.lock();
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
    bool wake = suspend_count == 0;
    if (wake) {
        const size_t idle = workers - busy;
        if (idle <= tasks.size() && workers < kMaxThreads) {
            std::lock_guard<std::mutex> g(threads_lock);
            start_worker();
        }
        wake = tasks.size() > lingering;
        if (wake) release_locked(1);
    }
    tl.unlock();
    if (wake) notify(1);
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
    release_locked(n);
    tl.unlock();
    notify(n);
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
        std::lock_guard<std::mutex> g(tasks_lock);
        release_locked(running.size());
    }
    notify(running.size());
    for (auto& wrapper : running) {
        if (wrapper->thread.joinable() && wrapper->thread.get_id() != std::this_thread::get_id())
            wrapper->thread.join();
    }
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

namespace {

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

// State shared by a serial queue and its running chain, so the chain never needs the
// queue object itself (whose last owner could otherwise be released on the chain's own
// worker and wait there for itself).
//
// The chain takes the backlog in batches: one lock round trip moves up to kBatch waiting
// tasks into `batch`, and the chain then claims them one at a time without the lock, so a
// submitter and the chain do not fight over the lock once per task. A batch is still part
// of the backlog: stop() claims what is left of it under the lock and drops it, and a
// suspend puts it back in front of the pending tasks. Each slot is claimed by exchange, so
// every task has exactly one owner.
struct syncHelper_t {
    static constexpr size_t kBatch = 32;

    // What submitters write. Each group below sits on cache lines of its own, so the
    // chain's reads of its batch and of the flags do not pull the submitters' line.
    brief_mutex lock;
    bool running = false;
    std::deque<func*> pending;
    // Threads waiting on idle (stop, the destructor): the chain notifies only when there are.
    int idle_waiters = 0;
    std::condition_variable_any idle;

    alignas(64) std::atomic<int> suspended{0};
    int priority = 1;

    // Whether pending has tasks: a hint for a chain about to end, which watches it without
    // the lock. Written under lock, by a submitter only when it changes.
    alignas(64) std::atomic<bool> waiting{false};

    alignas(64) std::array<std::atomic<func*>, kBatch> batch{};
    // The chain's read position and the batch's end: only the running chain uses them.
    size_t batch_next = 0;
    size_t batch_end = 0;
    // Chains of one queue follow each other through lock, so they share one gauge.
    linger_gauge gauge;

    // Caller holds lock.
    void clear_running_locked() {
        running = false;
        if (idle_waiters > 0) idle.notify_all();
    }
    // Caller holds lock: moves the unclaimed tasks of slots [from, to) to into, in order.
    void claim_batch_locked(size_t from, size_t to, std::deque<func*>& into, bool atFront) {
        func* rest[kBatch];
        size_t n = 0;
        for (size_t i = from; i < to; ++i)
            if (batch[i].load(std::memory_order_relaxed))
                if (func* t = batch[i].exchange(nullptr, std::memory_order_acq_rel)) rest[n++] = t;
        into.insert(atFront ? into.begin() : into.end(), rest, rest + n);
    }
    // Caller holds lock; the chain's own thread only (it owns batch_next and batch_end).
    void return_batch_locked() {
        claim_batch_locked(batch_next, batch_end, pending, true);
        batch_next = batch_end = 0;
    }
    // Caller holds lock; the chain has used up its batch.
    func* take_next_locked() {
        return_batch_locked();
        if (!pending.empty() && suspended.load() == 0) {
            func* t = pending.front();
            pending.pop_front();
            const size_t n = std::min(kBatch, pending.size());
            for (size_t i = 0; i < n; ++i) {
                batch[i].store(pending.front(), std::memory_order_relaxed);
                pending.pop_front();
            }
            batch_end = n;
            note_pending_locked();
            return t;
        }
        clear_running_locked();
        return nullptr;
    }
    // The running chain's next task: from its batch while the queue is not suspended,
    // otherwise under the lock.
    func* chain_next();
    // Without the lock: whether the chain should look again before it ends.
    bool work_may_arrive() const {
        return !waiting.load(std::memory_order_relaxed) && suspended.load(std::memory_order_relaxed) == 0;
    }
    // Caller holds lock.
    void note_pending_locked() {
        const bool any = !pending.empty();
        if (waiting.load(std::memory_order_relaxed) != any) waiting.store(any, std::memory_order_relaxed);
    }
};

func* syncHelper_t::chain_next() {
    if (batch_next < batch_end && suspended.load(std::memory_order_acquire) == 0) {
        if (func* t = batch[batch_next++].exchange(nullptr, std::memory_order_acq_rel)) return t;
        // stop() took the rest of the batch.
    }
    if (batch_next >= batch_end && work_may_arrive() && gauge.worth_it()) {
        const bool found = linger_for([this] { return !work_may_arrive(); });
        gauge.record(found);
        if (found) {
            // Work arrived while lingering, so a submitter is probably busy posting: give it a
            // moment, so that the chain takes a batch rather than one task per lock round trip.
            const auto until = std::chrono::steady_clock::now() + kGather;
            while (std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    std::lock_guard<brief_mutex> g(lock);
    return take_next_locked();
}

// Ends a chain: once next() has answered null the chain is done; a chain whose
// completion is dropped unrun (stopped pool) still releases the queue, and its batch goes
// back in front of the pending tasks.
struct chain_guard {
    std::shared_ptr<syncHelper_t> sync;
    bool finished = false;
    ~chain_guard() {
        if (finished) return;
        std::lock_guard<brief_mutex> g(sync->lock);
        sync->return_batch_locked();
        sync->note_pending_locked();
        sync->clear_running_locked();
    }
};

std::function<func*()> make_completion(const std::shared_ptr<syncHelper_t>& sync) {
    auto guard = std::make_shared<chain_guard>();
    guard->sync = sync;
    return [guard]() -> func* {
        func* t = guard->sync->chain_next();
        if (!t) guard->finished = true;
        return t;
    };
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
    auto& sync = impl_->sync;
    func* first = nullptr;
    {
        std::lock_guard<brief_mutex> g(sync->lock);
        // Always behind the backlog: a task never overtakes one that waits since a suspend.
        sync->pending.push_back(owned.release());
        if (sync->running || sync->suspended.load() != 0) {
            sync->note_pending_locked();
            return;
        }
        first = sync->pending.front();
        sync->pending.pop_front();
        sync->running = true;
    }
    // Outside sync->lock: a stopped pool drops the chain, whose guard takes that lock.
    sequential_queue_pool(sync->priority)->submit(first, make_completion(sync));
}

// Meant for the thread that just finished one of this queue's tasks.
func* sequential_queue::take_next() { return impl_->sync->chain_next(); }

void sequential_queue::suspend() { impl_->sync->suspended.exchange(1); }

void sequential_queue::resume() {
    auto& sync = impl_->sync;
    func* first = nullptr;
    {
        // Exchange and restart under one lock, so a racing submit cannot jump the backlog.
        std::lock_guard<brief_mutex> g(sync->lock);
        if (sync->suspended.exchange(0) != 1) return;
        if (sync->running || sync->pending.empty()) return;
        first = sync->pending.front();
        sync->pending.pop_front();
        sync->note_pending_locked();
        sync->running = true;
    }
    zmt::dispatch::global_queue(1)->submit(first, make_completion(sync));
}

void sequential_queue::stop() {
    auto& sync = impl_->sync;
    std::deque<func*> dropped;
    {
        std::lock_guard<brief_mutex> g(sync->lock);
        sync->suspended.exchange(1);
        dropped.swap(sync->pending);
        // The running chain's batch is backlog too; the chain finds its slots empty.
        sync->claim_batch_locked(0, syncHelper_t::kBatch, dropped, true);
        sync->note_pending_locked();
    }
    for (func* f : dropped) delete f;
    std::unique_lock<brief_mutex> l(sync->lock);
    ++sync->idle_waiters;
    sync->idle.wait(l, [&] { return !sync->running; });
    --sync->idle_waiters;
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
