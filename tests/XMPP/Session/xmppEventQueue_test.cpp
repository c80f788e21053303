/*
 * Runs the event queue with real threads to check order per producer, blocking and waking of a
 * taker, and the discarding of queued elements. WaitAndPop blocks on an empty queue, so a lost
 * element shows as a hang, while TryPop returns an empty optional.
 */
#include "ApplicationLayer/XMPP/Session/xmppEventQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct ProducedItem {
    int producer = 0;
    int sequence = 0;
};

TEST(XmppEventQueue, FourProducersOneTakerKeepEachProducersOrderAndLoseNothing) {
    XMPP::EventQueue<ProducedItem> queue;
    constexpr int kProducers = 4;
    constexpr int kEach = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) queue.Push(ProducedItem{p, i});
        });
    std::vector<int> next(kProducers, 0);
    // Takes exactly 4 * 5000 elements. Producers may interleave freely, but next[p] holds the
    // sequence number due from producer p, so a repeated, skipped or reordered element fails the
    // comparison.
    for (int taken = 0; taken < kProducers * kEach; ++taken) {
        const ProducedItem item = queue.WaitAndPop();
        ASSERT_EQ(item.sequence, next[item.producer]) << "producer " << item.producer;
        ++next[item.producer];
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(queue.Empty());
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach);
}

TEST(XmppEventQueue, ElementsQueuedBeforeTheTakerStartsComeOutOldestFirst) {
    XMPP::EventQueue<int> queue;
    for (int i = 0; i < 1000; ++i) queue.Push(i);
    std::vector<int> out;
    std::thread taker([&] {
        for (int i = 0; i < 1000; ++i) out.push_back(queue.WaitAndPop());
    });
    // The join makes the taker's writes to out visible before they are read here.
    taker.join();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], i);
}

TEST(XmppEventQueue, AWaitingTakerWakesOnTheFirstAppend) {
    XMPP::EventQueue<int> queue;
    // The async policy forces a separate thread; a deferred call would not start until get().
    auto taken = std::async(std::launch::async, [&] { return queue.WaitAndPop(); });
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.Push(7);
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(taken.get(), 7);
}

TEST(XmppEventQueue, DrainDestroysEveryElementUnexecuted) {
    XMPP::EventQueue<std::function<void()>> queue;
    auto alive = std::make_shared<int>(0);
    std::atomic<int> executed{0};
    for (int i = 0; i < 50; ++i) queue.Push([alive, &executed] { ++executed; });
    // One reference here plus one in each of the 50 queued closures. The count falling back to 1
    // after Drain proves the closures were destroyed, not just unlinked.
    EXPECT_EQ(alive.use_count(), 51);
    EXPECT_EQ(queue.Drain(), 50u);
    EXPECT_EQ(alive.use_count(), 1);
    EXPECT_EQ(executed, 0);
    EXPECT_FALSE(queue.TryPop().has_value());
}

}  // namespace
