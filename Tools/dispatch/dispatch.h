#pragma once
// Dispatch queues: all work that crosses threads is a task (func) handed to
// a queue, usually through a named mouth so that failures name the job.
//
// Ownership rule: whoever holds a func* owns it. submit(f) takes ownership even when it
// throws (the task is then deleted unrun), and a queue deletes every task it runs or drops.
//
// A class that overrides submit(func*) hides the callable overloads of queue_base; it
// brings them back with `using queue_base::submit;`.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/exception/exception.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/future.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace zmt::dispatch::internal {

// A task. The name is set by the mouth it is submitted through.
class func {
public:
    func() = default;
    func(const func&) = delete;
    func& operator=(const func&) = delete;
    virtual ~func() = default;
    virtual void run() = 0;

    // Tasks are usually made on one thread and deleted on another. Their memory goes back
    // to the making threads in batches, rather than through the allocator's shared arena
    // (whose lock and bookkeeping cost a submitter more than the rest of a hand-over).
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
    static void operator delete(void* p, std::size_t size) noexcept;
    // Unsized: clang declares the sized global forms only with -fsized-deallocation.
    static void operator delete(void* p, std::size_t, std::align_val_t align) noexcept { ::operator delete(p, align); }

    std::string name;

    // A serial queue links the tasks it holds through this; no one else touches it.
    func* queue_link = nullptr;
};

// Log a task's escaped exception at level 0; with fatal set, end the process afterwards.
void report_boost_exception(const func* task, bool fatal, const boost::exception& e);
void report_std_exception(const func* task, bool fatal, const std::exception& e);
void report_unknown_exception(const func* task, bool fatal);

// The fatal stop: assertion, breakpoint under a debugger, "Application terminated".
[[noreturn]] void diediedie();

// A closure task. With fatal set the callable's exception escapes the worker (and ends the
// process); otherwise it is reported with the task's name and swallowed.
template <class F>
class func_b : public func {
public:
    template <class G>
    func_b(G&& callable, bool fatal) : callable_(std::forward<G>(callable)), fatal(fatal) {}

    void run() override {
        if (fatal) {
            callable_();
            return;
        }
        try {
            callable_();
        } catch (const boost::exception& e) {
            report_boost_exception(this, false, e);
        } catch (const std::exception& e) {
            report_std_exception(this, false, e);
        } catch (...) {
            report_unknown_exception(this, false);
        }
    }

private:
    F callable_;

public:
    const bool fatal;
};

template <class R> class func_pt_plain;
template <class R> class func_pt_fatal;
class scheduler_mouth;

// Due times of delayed work are points of the steady clock (zplat::SteadyNow), so a change
// of the wall clock never shifts them and tests can drive them in virtual time.
using due_time = std::chrono::steady_clock::time_point;

class queue_base {
public:
    queue_base() = default;
    explicit queue_base(std::string queueName) : name(std::move(queueName)) {}
    queue_base(const queue_base&) = delete;
    queue_base& operator=(const queue_base&) = delete;

    // Takes ownership of f and schedules it.
    virtual void submit(func* f) = 0;
    // The next waiting task of a serial queue for the thread that just finished one.
    virtual func* take_next() { return nullptr; }
    // Read when a packaged task is made: true makes it end the process on an exception.
    virtual bool pt_fatal() { return pt_fatal_flag; }
    // Read when a closure task is made: true lets its exception escape.
    virtual bool b_fatal() { return b_fatal_flag; }
    virtual ~queue_base() = default;
    virtual scheduler_mouth make_scheduler_mouth(due_time due) = 0;

    // Submits a callable (lambda, bind result, function pointer, std::function) as a func_b.
    template <class F, class = std::enable_if_t<!std::is_convertible_v<F, func*>>>
    void submit(F&& callable) {
        const bool fatal = b_fatal();
        submit(static_cast<func*>(new func_b<std::decay_t<F>>(std::forward<F>(callable), fatal)));
    }

    // Runs the callable on the queue; its result or exception arrives in the future.
    template <class F>
    boost::unique_future<std::invoke_result_t<std::decay_t<F>&>> submit_packaged(F&& callable);

    // A mouth that hands its tasks to this queue once the delay has passed.
    scheduler_mouth after(std::chrono::steady_clock::duration delay);
    scheduler_mouth after(const boost::posix_time::time_duration& delay);

    std::string name;

protected:
    bool pt_fatal_flag = false;
    bool b_fatal_flag = true;
};

// A queue is always owned by a std::shared_ptr; mouths and completions hold it that way.
class queue : public queue_base, public std::enable_shared_from_this<queue> {
public:
    using queue_base::queue_base;
    using queue_base::submit;
    scheduler_mouth make_scheduler_mouth(due_time due) override;
};

// A queue that can be held back and stopped.
class curb_queue : public queue {
public:
    using queue::queue;
    using queue::submit;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
};

class sequential_queue_impl;
class concurrent_queue_impl;

// A serial queue: its tasks run one at a time, in submission order, on the serial-queue
// pool of its priority (0 low, 1 normal, 2 high).
class sequential_queue : public curb_queue {
public:
    sequential_queue();
    explicit sequential_queue(const char* queueName);
    sequential_queue(const std::string& queueName, int priority);
    ~sequential_queue() override;

    using curb_queue::submit;
    void submit(func* f) override;
    func* take_next() override;
    // New tasks wait; the running chain ends after its current task.
    void suspend() override;
    // Restarts the backlog after a suspend or stop.
    void resume() override;
    // Suspends, drops the backlog and waits for the running task, then drops what was
    // submitted meanwhile. Never call it from one of this queue's own tasks.
    void stop() override;

private:
    friend class sequential_queue_impl;
    std::unique_ptr<sequential_queue_impl> impl_;
};

// A thread pool: tasks are dequeued in order and run in parallel on up to 100 workers,
// created on demand and ended after an idle period (60 s unless configured). The process's
// exit waits a bounded time for the threads of workers that have just ended.
class concurrent_queue : public curb_queue {
public:
    concurrent_queue();
    explicit concurrent_queue(const char* queueName);
    explicit concurrent_queue(const std::string& queueName);
    ~concurrent_queue() override;

    using curb_queue::submit;
    void submit(func* f) override;
    // Pool-level submission: after f, the same worker keeps running what next() returns
    // until it returns null. Throws std::invalid_argument for a null f.
    void submit(func* f, std::function<func*()> next);
    void suspend() override;
    void resume() override;
    // Drops the queued tasks, lets running ones finish and waits for every worker, also for
    // those that left at their idle end and still end their threads; later submissions are
    // deleted unrun. Never call it from one of this queue's workers.
    void stop() override;

    // How long an idle worker waits for work before it ends.
    void set_idle_timeout(std::chrono::milliseconds timeout);
    // Number of worker threads alive.
    size_t thread_count() const;

private:
    std::shared_ptr<concurrent_queue_impl> impl_;
};

// A named posting handle, made on the stack for one submission. An anonymous mouth answers
// false to its first flag read, so the task made through it catches its exceptions.
class mouth : public queue_base {
public:
    mouth(queue& q, const std::string& mouthName);
    explicit mouth(queue& q);

    using queue_base::submit;
    void submit(func* f) override;
    func* take_next() override { return nullptr; }
    bool pt_fatal() override;
    bool b_fatal() override;
    scheduler_mouth make_scheduler_mouth(due_time due) override;

    std::shared_ptr<queue> target;
    std::string name;
    bool override_value = false;
    bool override_armed = false;

protected:
    mouth(std::shared_ptr<queue> q, std::string mouthName, bool overrideValue, bool overrideArmed);
};

}  // namespace zmt::dispatch::internal

namespace zmt::dispatch {

using internal::concurrent_queue;
using internal::curb_queue;
using internal::func;
using internal::mouth;
using internal::queue;
using internal::queue_base;
using internal::scheduler_mouth;
using internal::sequential_queue;

// Process-wide concurrent queues "global_queue_priority_0..2", created on first use.
std::shared_ptr<concurrent_queue>& global_queue(int n);
// The process-wide serial queue "global_sequential_queue" (priority 1).
std::shared_ptr<sequential_queue>& global_sequential_queue();

}  // namespace zmt::dispatch

namespace zmt::dispatch::internal {
// The pools that run serial queues: "sequential_queue_low_priority", "..._normal_...", "..._high_...".
std::shared_ptr<concurrent_queue>& sequential_queue_pool(int priority);
}  // namespace zmt::dispatch::internal

#include "Tools/dispatch/packager.h"
#include "Tools/dispatch/scheduler.h"
