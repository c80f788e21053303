// The hub outlives the pane: a worker keeps emitting while the pane is destroyed.
#include <gtest/gtest.h>

#include <thread>

#include "RoutingTestSupport.h"

namespace {

class CountingPane : public QObject {
public:
    CountingPane() {
        connect(&ChatsHub::Instance(), &ChatsHub::messageReceived, this,
                [this](UIDBare, std::string message, std::string, QDateTime, bool, bool, int, QDateTime,
                       XMPP::MessageExtensionStylingData) { received += !message.empty(); });
        ChatsHub::Instance().AttachPane(this);
    }
    int received = 0;
};

TEST_F(ChatRoutingTest, APaneDestroyedWhileAWorkerEmitsIsNeverReachedAgain) {
    constexpr int kMessages = 10000;
    ChatsHub& hub = ChatsHub::Instance();
    auto* pane = new CountingPane;
    std::atomic<int> sent{0};
    std::thread worker([&] {
        for (int i = 0; i < kMessages; ++i) {
            if (hub.Ready("messageReceived"))
                emit hub.messageReceived(bob, "m" + std::to_string(i), "id", QDateTime(), false, false, 0, QDateTime());
            sent = i + 1;
        }
    });
    // Deliver some, then destroy the pane in the middle of the stream.
    while (sent < kMessages / 4) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const int before = pane->received;
    delete pane;
    EXPECT_FALSE(hub.HasPane());
    while (sent < kMessages) QCoreApplication::processEvents();
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_GT(before, 0);

    // A new pane gets what is emitted after it attached, and only that.
    CountingPane next;
    emit hub.messageReceived(bob, "after", "id", QDateTime(), false, false, 0, QDateTime());
    QCoreApplication::processEvents();
    EXPECT_EQ(next.received, 1);
}

}  // namespace
