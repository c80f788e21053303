#pragma once
// Task queues: where the layer and its users run work, one task at a time per queue. A
// task running on a queue sees that queue as TaskQueueBase::Current().
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zrtc {

using TimeDelta = std::chrono::microseconds;

// A move-only callable without arguments (tasks may own what they capture).
class AnyInvocable {
public:
    AnyInvocable() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, AnyInvocable>>>
    AnyInvocable(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    AnyInvocable(AnyInvocable&&) noexcept = default;
    AnyInvocable& operator=(AnyInvocable&&) noexcept = default;

    void operator()() { impl_->Call(); }
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void Call() = 0;
    };
    template <class F>
    struct Impl : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void Call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

struct Location {
    const char* function = "";
};

class TaskQueueBase {
public:
    enum class DelayPrecision { kLow, kHigh };

    // Stops the queue: no task starts afterwards, waiting ones are destroyed unrun, a
    // running one is waited for; then the queue deletes itself. Never call it from one of
    // the queue's own tasks.
    virtual void Delete() = 0;

    void PostTask(AnyInvocable task, const Location& location = {}) {
        PostTaskImpl(std::move(task), PostTaskTraits{}, location);
    }
    void PostDelayedTask(AnyInvocable task, TimeDelta delay, const Location& location = {}) {
        PostDelayedTaskImpl(std::move(task), delay, PostDelayedTaskTraits{false}, location);
    }
    void PostDelayedHighPrecisionTask(AnyInvocable task, TimeDelta delay, const Location& location = {}) {
        PostDelayedTaskImpl(std::move(task), delay, PostDelayedTaskTraits{true}, location);
    }
    bool IsCurrent() const { return Current() == this; }

    // The queue whose task runs on the calling thread, or null.
    static TaskQueueBase* Current();

    // Makes a queue current on the calling thread for its lifetime, restoring the previous.
    class CurrentTaskQueueSetter {
    public:
        explicit CurrentTaskQueueSetter(TaskQueueBase* queue);
        ~CurrentTaskQueueSetter();
        CurrentTaskQueueSetter(const CurrentTaskQueueSetter&) = delete;
        CurrentTaskQueueSetter& operator=(const CurrentTaskQueueSetter&) = delete;

    private:
        TaskQueueBase* previous_;
    };

protected:
    struct PostTaskTraits {};
    struct PostDelayedTaskTraits {
        bool high_precision = false;
    };
    virtual void PostTaskImpl(AnyInvocable task, const PostTaskTraits& traits, const Location& location) = 0;
    virtual void PostDelayedTaskImpl(AnyInvocable task, TimeDelta delay, const PostDelayedTaskTraits& traits,
                                     const Location& location) = 0;
    virtual ~TaskQueueBase() = default;
};

struct TaskQueueDeleter {
    void operator()(TaskQueueBase* queue) const { queue->Delete(); }
};

class TaskQueueFactory {
public:
    enum class Priority { NORMAL = 0, HIGH, LOW };
    virtual ~TaskQueueFactory() = default;
    virtual std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(std::string_view name,
                                                                             Priority priority) const = 0;
};

// The layer's own factory: every queue is a named thread of its own.
std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory();

// A queue expressed in copyable std::function tasks, for backends that take those.
class StdFuncTaskQueueInterface {
public:
    virtual ~StdFuncTaskQueueInterface() = default;
    virtual void PostTask(std::function<void()> task) = 0;
    virtual void PostDelayedTask(std::function<void()> task, int32_t milliseconds) = 0;
    virtual void Delete() = 0;
};

// Adapts a StdFuncTaskQueueInterface to TaskQueueBase: tasks become std::function (a
// shared holder carries the move-only task), each runs with this queue current, and
// delays are rounded to the nearest millisecond (a half rounds up).
class StdFuncTaskQueueInterop final : public TaskQueueBase {
public:
    explicit StdFuncTaskQueueInterop(std::unique_ptr<StdFuncTaskQueueInterface> queue);
    void Delete() override;
    static int32_t RoundToMilliseconds(TimeDelta delay);

protected:
    void PostTaskImpl(AnyInvocable task, const PostTaskTraits& traits, const Location& location) override;
    void PostDelayedTaskImpl(AnyInvocable task, TimeDelta delay, const PostDelayedTaskTraits& traits,
                             const Location& location) override;

private:
    ~StdFuncTaskQueueInterop() override = default;
    std::function<void()> Wrap(AnyInvocable task);
    std::unique_ptr<StdFuncTaskQueueInterface> queue_;
};

}  // namespace zrtc
