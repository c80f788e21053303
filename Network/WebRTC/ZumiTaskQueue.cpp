/*
 * Runs the media library's task queues on the program's serial dispatch queues. The factory turns
 * a priority into a dispatch number, builds a queue object and hands it over inside the library's
 * interop wrapper; a posted function then travels as a heap-allocated closure given to submit.
 */
#include "Network/WebRTC/ZumiTaskQueue.h"

#include <chrono>
#include <string>

#include "Tools/dispatch/dispatch.h"

ZumiTaskQueue::ZumiTaskQueue(std::string_view name, int dispatchPriority)
    : queue_(std::make_shared<zmt::dispatch::sequential_queue>(std::string(name), dispatchPriority)) {}

void ZumiTaskQueue::PostTask(std::function<void()> task) {
    using Closure = zmt::dispatch::internal::func_b<std::function<void()>>;
    queue_->submit(static_cast<zmt::dispatch::func*>(new Closure(std::move(task), queue_->b_fatal())));
}

void ZumiTaskQueue::PostDelayedTask(std::function<void()> task, int32_t milliseconds) {
    using Closure = zmt::dispatch::internal::func_b<std::function<void()>>;
    const bool fatal = queue_->b_fatal();
    // A negative delay counts as 0, so -5 and 0 are submitted alike.
    queue_->after(std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds))
        .submit(static_cast<zmt::dispatch::func*>(new Closure(std::move(task), fatal)));
}

void ZumiTaskQueue::Delete() {
    // A delayed task falling due later reaches a stopped queue and is dropped with it.
    queue_->stop();
    queue_.reset();
    // Last of all, because queue_ is a member: nothing of this object may be touched afterwards.
    delete this;
}

int ZumiTaskQueueFactory::DispatchPriority(Priority priority) {
    switch (priority) {
        case Priority::HIGH: return 2;
        case Priority::LOW: return 0;
        default: return 1;
    }
}

std::unique_ptr<zrtc::TaskQueueBase, zrtc::TaskQueueDeleter> ZumiTaskQueueFactory::CreateTaskQueue(
    std::string_view name, Priority priority) const {
    auto* queue = new ZumiTaskQueue(name, DispatchPriority(priority));
    return std::unique_ptr<zrtc::TaskQueueBase, zrtc::TaskQueueDeleter>(
        new zrtc::StdFuncTaskQueueInterop(std::unique_ptr<zrtc::StdFuncTaskQueueInterface>(queue)));
}
