#pragma once
// The bounded wait for work that needs the Qt event loop of the waiting thread to run.
#include <QCoreApplication>
#include <QEventLoop>

#include "support/WaitUntil.h"

namespace zumi_test {

// Runs the thread's pending events (posted calls, timers, network) between looks.
template <class Done>
bool PumpUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    return PollUntil(done, limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

}  // namespace zumi_test
