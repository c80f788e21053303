#pragma once
// The bounded wait for work that needs the Qt event loop of the waiting thread to run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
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

// As Qt's own QTRY_ waits do, deferred deletions run too. Those macros report a miss to QTest,
// which no case here runs: the case only returned early and passed. These fail it.
template <class Done>
bool PumpUntilWithDeletes(Done&& done, std::chrono::milliseconds limit) {
    return PollUntil(done, limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

}  // namespace zumi_test

#define ZUMI_TRY_VERIFY_WITH_TIMEOUT(expr, ms)                                                                     \
    ASSERT_TRUE(::zumi_test::PumpUntilWithDeletes([&] { return static_cast<bool>(expr); }, std::chrono::milliseconds(ms))) \
        << #expr
#define ZUMI_TRY_VERIFY(expr) ZUMI_TRY_VERIFY_WITH_TIMEOUT(expr, 5000)
#define ZUMI_TRY_COMPARE_WITH_TIMEOUT(actual, expected, ms)                                                   \
    do {                                                                                                     \
        ::zumi_test::PumpUntilWithDeletes([&] { return (actual) == (expected); }, std::chrono::milliseconds(ms)); \
        ASSERT_EQ(actual, expected);                                                                         \
    } while (0)
#define ZUMI_TRY_COMPARE(actual, expected) ZUMI_TRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)
