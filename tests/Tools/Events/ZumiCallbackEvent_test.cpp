/*
 * Exercises an event source that delivers numbered events to handlers stored under subscriber
 * keys. The fixture registers one event number, Record builds handlers that append a tag to calls,
 * and Fire sends an event, so most checks compare calls with an expected sequence. The later tests
 * cover removal, destruction and exceptions during delivery, then removal and delivery across
 * threads.
 */
#include "Tools/Events/ZumiCallbackEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr int kLoginFailed = 4;
constexpr int kNeverRegistered = 99;

struct LoginFailedEvent : ZumiCallbackEvent {
    int GetType() const override { return kLoginFailed; }
};

class CallbackEventTest : public ::testing::Test {
protected:
    // Registration has to come before any Subscribe on this number, since subscribing to an
    // unregistered number is refused and stores nothing.
    CallbackEventTest() { source.RegisterEvent(kLoginFailed); }

    // A handler that notes the subscriber's tag.
    ZumiCallbackEventSource::Handler Record(int tag) {
        return [this, tag](ZumiCallbackEvent* event) {
            EXPECT_EQ(event->GetType(), kLoginFailed);
            calls.push_back(tag);
        };
    }
    void Fire() {
        // The event lives only for this call. That is enough because delivery is synchronous: the
        // tests read calls as soon as Fire returns.
        LoginFailedEvent event;
        source.Fire(kLoginFailed, &event);
    }

    ZumiCallbackEventSource source;
    std::vector<int> calls;
    // Subscriber keys, ordered by address.
    char keys[4] = {};
};

TEST_F(CallbackEventTest, DeliversInKeyOrderWithOneHandlerPerKey) {
    // False means the subscription was accepted, true that it was refused. Subscribing in the
    // order 2, 0, 1 makes delivery in subscription order fail the check for 0, 1, 2.
    EXPECT_FALSE(source.Subscribe(kLoginFailed, &keys[2], Record(2)));
    EXPECT_FALSE(source.Subscribe(kLoginFailed, &keys[0], Record(0)));
    EXPECT_FALSE(source.Subscribe(kLoginFailed, &keys[1], Record(-1)));
    EXPECT_FALSE(source.Subscribe(kLoginFailed, &keys[1], Record(1)));  // replaces the previous one
    source.Unsubscribe(&keys[3]);                                        // never subscribed
    Fire();
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
}

TEST_F(CallbackEventTest, UnregisteredNumbersAndEmptyHandlersStoreNothing) {
    EXPECT_TRUE(source.Subscribe(kNeverRegistered, &keys[0], Record(0)));
    EXPECT_TRUE(source.Subscribe(kLoginFailed, &keys[1], nullptr));
    EXPECT_FALSE(source.Subscribe(kLoginFailed, &keys[2], Record(2)));
    LoginFailedEvent event;
    // A live subscriber exists for the registered number, so the empty calls show that firing
    // another number neither reaches it nor fails.
    source.Fire(kNeverRegistered, &event);
    EXPECT_TRUE(calls.empty());
    // The refused empty handler does not stand in the way of the others.
    EXPECT_NO_THROW(Fire());
    EXPECT_EQ(calls, (std::vector<int>{2}));
}

TEST_F(CallbackEventTest, CloseEndsDeliveryButSubscribingStillWorks) {
    source.Subscribe(kLoginFailed, &keys[0], Record(0));
    source.Close();
    Fire();
    EXPECT_TRUE(calls.empty());
    // The result is still false after Close, so callers cannot learn from it that the handler will
    // not run.
    EXPECT_FALSE(source.Subscribe(kLoginFailed, &keys[1], Record(1)));
    Fire();
    EXPECT_TRUE(calls.empty());
}

TEST_F(CallbackEventTest, HandlersMayUnsubscribeDuringDelivery) {
    // keys[0] removes itself and keys[2]; keys[1] still runs, keys[2] does not.
    auto owned = std::make_shared<int>(7);  // the running closure must outlive its removal
    source.Subscribe(kLoginFailed, &keys[0], [this, owned](ZumiCallbackEvent*) {
        // This runs inside the handler being removed, on the firing thread. Waiting here for the
        // handler to finish would hang, unlike a removal from another thread.
        source.Unsubscribe(&keys[0]);
        source.Unsubscribe(&keys[2]);
        calls.push_back(*owned);
    });
    // Leaves the closure as the only owner of the 7. If removal destroyed the running closure, the
    // handler's last line would read freed memory.
    owned.reset();
    source.Subscribe(kLoginFailed, &keys[1], Record(1));
    source.Subscribe(kLoginFailed, &keys[2], Record(2));
    Fire();
    EXPECT_EQ(calls, (std::vector<int>{7, 1}));
    calls.clear();
    Fire();
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST_F(CallbackEventTest, SubscriberDestroyedByAHandlerUnsubscribesSafely) {
    struct Subscriber {
        Subscriber(ZumiCallbackEventSource& source, std::vector<int>& calls) : m_source(source) {
            source.Subscribe(kLoginFailed, this, [&calls](ZumiCallbackEvent*) { calls.push_back(5); });
        }
        ~Subscriber() { m_source.Unsubscribe(this); }
        ZumiCallbackEventSource& m_source;
    };
    auto subscriber = std::make_unique<Subscriber>(source, calls);
    // The test relies on the null key sorting before the subscriber's address. This handler then
    // destroys the subscriber before its own turn comes, and a 5 in calls would mean that a
    // removed handler still ran.
    source.Subscribe(kLoginFailed, nullptr, [&subscriber](ZumiCallbackEvent*) { subscriber.reset(); });
    Fire();
    EXPECT_EQ(subscriber, nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(CallbackEventTest, ThrowingHandlerStopsThatFireOnly) {
    source.Subscribe(kLoginFailed, &keys[0], [](ZumiCallbackEvent*) { throw std::runtime_error("x"); });
    source.Subscribe(kLoginFailed, &keys[1], Record(1));
    EXPECT_THROW(Fire(), std::runtime_error);
    EXPECT_TRUE(calls.empty());
    source.Unsubscribe(&keys[0]);  // the lock was released
    Fire();
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST_F(CallbackEventTest, UnsubscribeFromAnotherThreadWaitsForTheRunningHandler) {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    source.Subscribe(kLoginFailed, &keys[0], [&](ZumiCallbackEvent*) {
        entered = true;
        // The pause keeps the handler running while the main thread calls Unsubscribe. If that
        // call returned without waiting, finished would most likely still be false.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });
    std::thread firer([this] { Fire(); });
    while (!entered) std::this_thread::yield();
    source.Unsubscribe(&keys[0]);
    EXPECT_TRUE(finished);
    firer.join();
}

TEST_F(CallbackEventTest, FiresFromSeveralThreadsWhileSubscribersComeAndGo) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> delivered{0};
    auto handler = [&](ZumiCallbackEvent*) {
        // fetch_add returns the count before the increment, so anything but 0 means another thread
        // is inside a handler at the same moment. Both keys share this handler and its counters.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++delivered;
        inside.fetch_sub(1);
    };
    source.Subscribe(kLoginFailed, &keys[0], handler);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 300; ++i) Fire();
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            source.Subscribe(kLoginFailed, &keys[1], handler);
            source.Unsubscribe(&keys[1]);
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    // keys[0] stays subscribed throughout, so 3 threads times 300 fires give 900 deliveries. Those
    // to keys[1] depend on timing and can only add to that.
    EXPECT_GE(delivered.load(), 900);
}

}  // namespace
