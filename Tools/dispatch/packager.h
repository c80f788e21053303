#pragma once
// Packaged tasks: a task whose result or exception reaches a future kept by the submitter.
// A packaged task deleted unrun (stopped queue, dropped backlog) breaks its promise, so a
// waiter's get() throws boost::broken_promise instead of blocking forever.
#include "Tools/dispatch/dispatch.h"

namespace zmt::dispatch::internal {

template <class R>
class func_pt_base : public func {
public:
    void run() override { task(); }

    boost::packaged_task<R> task;

protected:
    template <class F>
    explicit func_pt_base(F&& callable) : task(std::forward<F>(callable)) {}
};

// The callable's exception is stored in the future.
template <class R>
class func_pt_plain : public func_pt_base<R> {
public:
    template <class F>
    explicit func_pt_plain(F&& callable) : func_pt_base<R>(std::forward<F>(callable)) {}
    ~func_pt_plain() override = default;
};

// The callable's exception is reported with the task's name and ends the process.
template <class R>
class func_pt_fatal : public func_pt_base<R> {
public:
    template <class F>
    explicit func_pt_fatal(F&& callable)
        : func_pt_base<R>([this]() -> R { return call(); }), fn(std::forward<F>(callable)) {}
    ~func_pt_fatal() override = default;

    std::function<R()> fn;

private:
    R call() {
        try {
            return fn();
        } catch (const boost::exception& e) {
            report_boost_exception(this, true, e);
        } catch (const std::exception& e) {
            report_std_exception(this, true, e);
        } catch (...) {
            report_unknown_exception(this, true);
        }
        diediedie();
    }
};

template <class F>
boost::unique_future<std::invoke_result_t<std::decay_t<F>&>> queue_base::submit_packaged(F&& callable) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    func_pt_base<R>* task = nullptr;
    if (pt_fatal())
        task = new func_pt_fatal<R>(std::forward<F>(callable));
    else
        task = new func_pt_plain<R>(std::forward<F>(callable));
    boost::unique_future<R> future = task->task.get_future();
    submit(static_cast<func*>(task));
    return future;
}

}  // namespace zmt::dispatch::internal
