#include "Tools/dispatch/dispatch.h"

#include <algorithm>
#include <boost/exception/diagnostic_information.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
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
// Thread pool

namespace {

const char* const kNullTaskError = "zmt::dispatch::internal::concurrent_queue_impl::submit";
constexpr size_t kMaxThreads = 100;

// Counting semaphore of unbounded count with a timed acquire.
class semaphore {
public:
    void release(size_t n) {
        if (n == 0) return;
        {
            std::lock_guard<std::mutex> g(lock_);
            count_ += n;
        }
        if (n == 1)
            ready_.notify_one();
        else
            ready_.notify_all();
    }
    // False when the timeout passed without a permit.
    bool try_acquire_for(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(lock_);
        if (!ready_.wait_for(l, timeout, [this] { return count_ > 0; })) return false;
        --count_;
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    size_t count_ = 0;
};

}  // namespace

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

    std::atomic<bool> stopping{false};
    std::map<std::thread::id, std::shared_ptr<threadWrapper_t>> threads;
    mutable std::mutex threads_lock;
    std::mutex tasks_lock;
    std::deque<task_record> tasks;
    semaphore wakeup;
    size_t busy = 0;
    int suspend_count = 0;
    std::string name;
    std::atomic<int64_t> idle_ms{60000};
    std::mutex stop_lock;

private:
    // Caller holds tasks_lock and threads_lock.
    void start_worker();
    // Caller holds tasks_lock; removes the calling worker from the pool.
    void leave(bool isBusy);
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
}

void concurrent_queue_impl::leave(bool isBusy) {
    std::shared_ptr<threadWrapper_t> self;
    {
        std::lock_guard<std::mutex> g(threads_lock);
        if (isBusy) --busy;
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
    for (;;) {
        bool timedOut = false;
        if (!isBusy) timedOut = !self->wakeup.try_acquire_for(std::chrono::milliseconds(self->idle_ms.load()));

        std::unique_lock<std::mutex> tl(self->tasks_lock);
        if (self->stopping || self->suspend_count > 0) {
            // Leaving under tasks_lock: a submission never counts a departing worker as idle.
            self->leave(isBusy);
            return;
        }
        if (self->tasks.empty()) {
            if (isBusy) {
                isBusy = false;
                std::lock_guard<std::mutex> g(self->threads_lock);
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
        if (!isBusy) {
            isBusy = true;
            std::lock_guard<std::mutex> g(self->threads_lock);
            ++self->busy;
        }
        const bool more = !self->tasks.empty();
        tl.unlock();
        if (more) self->wakeup.release(1);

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
    const bool wake = suspend_count == 0;
    if (wake) {
        std::lock_guard<std::mutex> g(threads_lock);
        const size_t idle = threads.size() - busy;
        if (idle <= tasks.size() && threads.size() < kMaxThreads) start_worker();
    }
    tl.unlock();
    if (wake) wakeup.release(1);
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
    std::unique_lock<std::mutex> th(threads_lock);
    if (n + busy >= threads.size()) {
        while (threads.size() < kMaxThreads && threads.size() <= n + busy) {
            const size_t before = threads.size();
            start_worker();
            if (threads.size() == before) break;
        }
    }
    tl.unlock();
    wakeup.release(n);
    th.unlock();
}

void concurrent_queue_impl::stop() {
    std::lock_guard<std::mutex> stopGuard(stop_lock);
    std::deque<task_record> dropped;
    {
        std::lock_guard<std::mutex> g(tasks_lock);
        stopping = true;
        dropped.swap(tasks);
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
    wakeup.release(running.size());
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

// State shared by a serial queue and its running chain, so the chain never needs the
// queue object itself (whose last owner could otherwise be released on the chain's own
// worker and wait there for itself).
struct syncHelper_t {
    std::mutex lock;
    std::condition_variable idle;
    bool running = false;
    std::deque<func*> pending;
    std::atomic<int> suspended{0};
    int priority = 1;

    // Caller holds lock.
    func* take_next_locked() {
        if (!pending.empty() && suspended.load() == 0) {
            func* t = pending.front();
            pending.pop_front();
            return t;
        }
        running = false;
        idle.notify_all();
        return nullptr;
    }
};

// Ends a chain: once next() has answered null the chain is done; a chain whose
// completion is dropped unrun (stopped pool) still releases the queue.
struct chain_guard {
    std::shared_ptr<syncHelper_t> sync;
    bool finished = false;
    ~chain_guard() {
        if (finished) return;
        std::lock_guard<std::mutex> g(sync->lock);
        sync->running = false;
        sync->idle.notify_all();
    }
};

std::function<func*()> make_completion(const std::shared_ptr<syncHelper_t>& sync) {
    auto guard = std::make_shared<chain_guard>();
    guard->sync = sync;
    return [guard]() -> func* {
        func* t = nullptr;
        {
            std::lock_guard<std::mutex> g(guard->sync->lock);
            t = guard->sync->take_next_locked();
        }
        if (!t) guard->finished = true;
        return t;
    };
}

}  // namespace

class sequential_queue_impl {
public:
    std::shared_ptr<syncHelper_t> sync = std::make_shared<syncHelper_t>();
};

sequential_queue::sequential_queue() : sequential_queue(std::string(), 1) {}
sequential_queue::sequential_queue(const char* queueName) : sequential_queue(std::string(queueName), 1) {}
sequential_queue::sequential_queue(const std::string& queueName, int priority)
    : curb_queue(queueName), impl_(std::make_unique<sequential_queue_impl>()) {
    impl_->sync->priority = std::clamp(priority, 0, 2);
}

sequential_queue::~sequential_queue() { stop(); }

void sequential_queue::submit(func* f) {
    std::unique_ptr<func> owned(f);
    auto self = shared_from_this();  // a serial queue must be owned by a shared_ptr
    if (!f) throw std::invalid_argument(kNullTaskError);
    auto& sync = impl_->sync;
    func* first = nullptr;
    {
        std::lock_guard<std::mutex> g(sync->lock);
        // Always behind the backlog: a task never overtakes one that waits since a suspend.
        sync->pending.push_back(owned.release());
        if (sync->running || sync->suspended.load() != 0) return;
        first = sync->pending.front();
        sync->pending.pop_front();
        sync->running = true;
    }
    // Outside sync->lock: a stopped pool drops the chain, whose guard takes that lock.
    sequential_queue_pool(sync->priority)->submit(first, make_completion(sync));
}

func* sequential_queue::take_next() {
    std::lock_guard<std::mutex> g(impl_->sync->lock);
    return impl_->sync->take_next_locked();
}

void sequential_queue::suspend() { impl_->sync->suspended.exchange(1); }

void sequential_queue::resume() {
    auto& sync = impl_->sync;
    func* first = nullptr;
    {
        // Exchange and restart under one lock, so a racing submit cannot jump the backlog.
        std::lock_guard<std::mutex> g(sync->lock);
        if (sync->suspended.exchange(0) != 1) return;
        if (sync->running || sync->pending.empty()) return;
        first = sync->pending.front();
        sync->pending.pop_front();
        sync->running = true;
    }
    zmt::dispatch::global_queue(1)->submit(first, make_completion(sync));
}

void sequential_queue::stop() {
    auto& sync = impl_->sync;
    std::deque<func*> dropped;
    {
        std::lock_guard<std::mutex> g(sync->lock);
        sync->suspended.exchange(1);
        dropped.swap(sync->pending);
    }
    for (func* f : dropped) delete f;
    std::unique_lock<std::mutex> l(sync->lock);
    sync->idle.wait(l, [&] { return !sync->running; });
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
