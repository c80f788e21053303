#pragma once
// The Qt thread as a dispatch queue: code written against the dispatch queues (mouths,
// delayed mouths) can run its tasks on "Qt Main Thread". Each task is posted to the Qt
// thread; the queue keeps no list of its own.
#include <memory>

#include "Tools/dispatch/dispatch.h"

class CQtUIQueue : public zmt::dispatch::internal::queue {
public:
    CQtUIQueue();
    using zmt::dispatch::internal::queue::submit;
    // Runs the task later on the Qt thread (also when submitted there). While QtGUI does
    // not run, the task is deleted unrun. A task that lets an exception escape is reported
    // like on every queue; a fatal one ends the process through the toolkit's fatal stop.
    void submit(zmt::dispatch::internal::func* task) override;
};

// The one UI queue of the process, created on first use.
std::shared_ptr<CQtUIQueue> GetQtUIQueue();
