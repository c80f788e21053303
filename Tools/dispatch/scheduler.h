#pragma once
// Delayed work: a scheduler mouth files its tasks with the process-wide scheduler, which
// hands each one to its queue when its due time arrives. There is no cancellation.
#include "Tools/dispatch/dispatch.h"

namespace zmt::dispatch::internal {

class scheduler_mouth : public mouth {
public:
    scheduler_mouth(std::shared_ptr<queue> target, std::string mouthName, due_time due,
                    bool overrideValue, bool overrideArmed);
    ~scheduler_mouth() override = default;

    using mouth::submit;
    // Never runs or queues f before its due time.
    void submit(func* f) override;

    due_time due;
};

// Longest single wait of the scheduler's work loop before it re-reads the clock. Tests
// driving a virtual clock shorten it; it also bounds waits for far-away due times.
void scheduler_set_max_wait(std::chrono::milliseconds maxWait);

}  // namespace zmt::dispatch::internal
