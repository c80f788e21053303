#pragma once
// The media layer's task queues as serial dispatch queues, so its work shares the
// client's pools, priorities and exception reports.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "Platform/WebRTC/TaskQueue.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

class ZumiTaskQueue final : public zrtc::StdFuncTaskQueueInterface {
public:
    ZumiTaskQueue(std::string_view name, int dispatchPriority);
    void PostTask(std::function<void()> task) override;
    // The delay runs on the steady clock, so a wall-clock change never moves it.
    void PostDelayedTask(std::function<void()> task, int32_t milliseconds) override;
    // Stops the queue (waiting tasks are dropped, a running one is waited for), then deletes
    // this. Never from one of the queue's own tasks.
    void Delete() override;

private:
    ~ZumiTaskQueue() override = default;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
};

class ZumiTaskQueueFactory final : public zrtc::TaskQueueFactory {
public:
    std::unique_ptr<zrtc::TaskQueueBase, zrtc::TaskQueueDeleter> CreateTaskQueue(std::string_view name,
                                                                                 Priority priority) const override;
    // HIGH 2, LOW 0, anything else 1.
    static int DispatchPriority(Priority priority);
};
