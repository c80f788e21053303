#pragma once
// A dispatch queue bound to one message-loop thread, "win_message_dispatch_queue": its
// tasks run one at a time, in posting order, on that thread, between the descriptors
// that objects living there watch on its loop. Closures on it catch and log their
// exceptions.
#include <cstdint>
#include <memory>

#include "Platform/MessageLoop.h"
#include "Tools/dispatch/dispatch.h"

class ZumiWorkerThread;

namespace zmt::dispatch {

class WinMessage_queue : public internal::queue {
public:
    WinMessage_queue();
    // Calls destroy().
    ~WinMessage_queue() override;

    using internal::queue::submit;
    // After destroy() the task is logged and deleted unrun.
    void submit(internal::func* f) override;

    // Stops the loop, joins its thread and deletes the tasks not yet run. Runs once.
    // Must not be called from the queue's own thread (nor may the last owner be dropped
    // there): it waits for that thread to end.
    void destroy();

    uint32_t worker_thread_id() const { return worker_thread_id_; }
    // The loop of the worker thread, for the descriptors of objects that live there.
    zplat::MessageLoop& message_loop();

private:
    struct State;
    uint32_t worker_thread_id_ = 0;
    std::unique_ptr<ZumiWorkerThread> worker;
    // Shared with the loop and its posted items, so the thread never touches a queue
    // object that is gone.
    std::shared_ptr<State> state;
};

// The process-wide message-loop queue, created on first use and kept until exit.
std::shared_ptr<WinMessage_queue>& main_win_message_queue();

}  // namespace zmt::dispatch
