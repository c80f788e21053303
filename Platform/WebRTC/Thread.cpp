#include "Platform/WebRTC/Thread.h"

#include "Platform/Thread.h"

namespace zrtc {
namespace {
thread_local Thread* t_currentThread = nullptr;
}

Thread::Thread() : anchor_(std::make_shared<ThreadAnchor>()) { anchor_->thread_ = this; }

std::unique_ptr<Thread> Thread::Create() { return std::unique_ptr<Thread>(new Thread()); }
std::unique_ptr<Thread> Thread::CreateWithSocketServer() { return Create(); }

Thread::~Thread() {
    // Cut first: a post through the anchor that has begun ends before this thread goes.
    {
        std::lock_guard g(anchor_->lock_);
        anchor_->thread_ = nullptr;
    }
    Stop();
}

void ThreadAnchor::PostTask(AnyInvocable task) { Post(std::move(task), std::nullopt); }

void ThreadAnchor::PostDelayedTask(AnyInvocable task, TimeDelta delay) { Post(std::move(task), delay); }

void ThreadAnchor::Post(AnyInvocable task, std::optional<TimeDelta> delay) {
    std::unique_lock g(lock_);
    if (!thread_) {
        g.unlock();
        return;  // the task is destroyed here, outside the lock: its captures may post again
    }
    if (delay)
        thread_->PostDelayedTask(std::move(task), *delay);
    else
        thread_->PostTask(std::move(task));
}

Thread* Thread::Current() { return t_currentThread; }

bool Thread::SetName(const std::string& name, const void*) {
    std::lock_guard g(lock_);
    if (running_) return false;
    name_ = name;
    return true;
}

bool Thread::Start() {
    std::lock_guard g(lock_);
    if (running_) return false;
    stopping_ = false;
    running_ = true;
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

bool Thread::IsRunning() const {
    std::lock_guard g(lock_);
    return running_;
}

void Thread::Stop() {
    {
        std::lock_guard g(lock_);
        if (!running_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::deque<AnyInvocable> dropped;
    std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, AnyInvocable> droppedDelayed;
    {
        std::lock_guard g(lock_);
        running_ = false;
        dropped.swap(tasks_);
        droppedDelayed.swap(delayed_);
    }
    // Destroyed outside the lock: a task's captures may post again.
}

void Thread::Delete() {
    Stop();
    delete this;
}

void Thread::Loop() {
    t_currentThread = this;
    CurrentTaskQueueSetter current(this);
    if (!name_.empty()) zplat::SetThreadName(name_);
    std::unique_lock g(lock_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
            tasks_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        if (!tasks_.empty()) {
            AnyInvocable task = std::move(tasks_.front());
            tasks_.pop_front();
            g.unlock();
            task();
            task = AnyInvocable();
            g.lock();
            continue;
        }
        if (delayed_.empty())
            wake_.wait(g);
        else
            wake_.wait_until(g, delayed_.begin()->first.first);
    }
    t_currentThread = nullptr;
}

void Thread::PostTaskImpl(AnyInvocable task, const PostTaskTraits&, const Location&) {
    {
        std::lock_guard g(lock_);
        if (stopping_) return;  // dropped: the thread has gone or is going
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Thread::PostDelayedTaskImpl(AnyInvocable task, TimeDelta delay, const PostDelayedTaskTraits&,
                                 const Location&) {
    if (delay.count() < 0) delay = TimeDelta(0);
    const auto due = std::chrono::steady_clock::now() + delay;
    {
        std::lock_guard g(lock_);
        if (stopping_) return;
        delayed_.emplace(std::make_pair(due, sequence_++), std::move(task));
    }
    wake_.notify_one();
}

namespace {
// Signals the waiting caller when the task runs or is destroyed unrun.
struct ThreadBlockingState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;
};
struct ThreadBlockingTask {
    std::shared_ptr<ThreadBlockingState> state;
    const std::function<void()>* fn;
    bool run = false;
    ThreadBlockingTask(std::shared_ptr<ThreadBlockingState> s, const std::function<void()>* f)
        : state(std::move(s)), fn(f) {}
    ThreadBlockingTask(ThreadBlockingTask&& o) noexcept : state(std::move(o.state)), fn(o.fn), run(o.run) {}
    void operator()() {
        run = true;  // a throwing callable is not run a second time by the caller
        (*fn)();
    }
    ~ThreadBlockingTask() {
        if (!state) return;
        std::lock_guard g(state->lock);
        state->finished = true;
        state->ran = run;
        state->done.notify_all();
    }
};
}  // namespace

void Thread::RunBlocking(const std::function<void()>& fn) {
    if (IsCurrent() || !IsRunning()) {
        fn();
        return;
    }
    auto state = std::make_shared<ThreadBlockingState>();
    PostTask(ThreadBlockingTask(state, &fn));
    std::unique_lock g(state->lock);
    state->done.wait(g, [&] { return state->finished; });
    const bool ran = state->ran;
    g.unlock();
    if (!ran) fn();
}

}  // namespace zrtc
