#include "Platform/WebRTC/TaskQueue.h"

#include <limits>

#include "Platform/WebRTC/Thread.h"

namespace zrtc {
namespace {

thread_local TaskQueueBase* t_currentTaskQueue = nullptr;

class ThreadTaskQueueFactory : public TaskQueueFactory {
public:
    std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(std::string_view name,
                                                                     Priority) const override {
        auto thread = Thread::Create();
        thread->SetName(std::string(name), nullptr);
        thread->Start();
        return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(thread.release());
    }
};

}  // namespace

TaskQueueBase* TaskQueueBase::Current() { return t_currentTaskQueue; }

TaskQueueBase::CurrentTaskQueueSetter::CurrentTaskQueueSetter(TaskQueueBase* queue)
    : previous_(t_currentTaskQueue) {
    t_currentTaskQueue = queue;
}

TaskQueueBase::CurrentTaskQueueSetter::~CurrentTaskQueueSetter() { t_currentTaskQueue = previous_; }

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory() {
    return std::make_unique<ThreadTaskQueueFactory>();
}

StdFuncTaskQueueInterop::StdFuncTaskQueueInterop(std::unique_ptr<StdFuncTaskQueueInterface> queue)
    : queue_(std::move(queue)) {}

void StdFuncTaskQueueInterop::Delete() {
    // The queue deletes itself.
    queue_.release()->Delete();
    delete this;
}

int32_t StdFuncTaskQueueInterop::RoundToMilliseconds(TimeDelta delay) {
    const int64_t us = delay.count();
    if (us <= 0) return 0;
    const int64_t ms = (us + 500) / 1000;
    return ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                    : static_cast<int32_t>(ms);
}

std::function<void()> StdFuncTaskQueueInterop::Wrap(AnyInvocable task) {
    auto holder = std::make_shared<AnyInvocable>(std::move(task));
    return [this, holder] {
        CurrentTaskQueueSetter current(this);
        if (*holder) {
            // Run once: the holder is emptied first so the task's captures go with it.
            AnyInvocable run = std::move(*holder);
            run();
        }
    };
}

void StdFuncTaskQueueInterop::PostTaskImpl(AnyInvocable task, const PostTaskTraits&, const Location&) {
    queue_->PostTask(Wrap(std::move(task)));
}

void StdFuncTaskQueueInterop::PostDelayedTaskImpl(AnyInvocable task, TimeDelta delay, const PostDelayedTaskTraits&,
                                                  const Location&) {
    queue_->PostDelayedTask(Wrap(std::move(task)), RoundToMilliseconds(delay));
}

}  // namespace zrtc
