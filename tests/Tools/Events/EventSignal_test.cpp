#include "Tools/Events/EventSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Handlers that note their tag in emission order.
class EventSignalTest : public ::testing::Test {
protected:
    EventSignal<unsigned char, std::string>::Handler Record(int tag) {
        return [this, tag](unsigned char, std::string) {
            calls.push_back(tag);
            return true;
        };
    }
    std::vector<int> EmitAndTake() {
        calls.clear();
        signal.Emit(3, "camera");
        return calls;
    }

    EventSignal<unsigned char, std::string> signal;
    std::vector<int> calls;
};

using Calls = std::vector<int>;

TEST_F(EventSignalTest, CallsHandlersInConnectionOrderWithTheirOwnCopyOfTheValues) {
    std::vector<std::string> seen;
    auto first = signal.Connect([&](unsigned char feed, std::string text) {
        seen.push_back(std::to_string(feed) + text);
        text = "changed";
        return false;  // a false result does not stop the walk
    });
    auto second = signal.Connect([&](unsigned char feed, std::string text) {
        seen.push_back(std::to_string(feed) + text);
        return true;
    });
    signal.Emit(3, "camera");
    EXPECT_EQ(seen, (std::vector<std::string>{"3camera", "3camera"}));

    EventSignal<> empty;
    EXPECT_NO_THROW(empty.Emit());
}

TEST_F(EventSignalTest, BlockedHandlerIsSkippedAndComesBackLast) {
    auto a = signal.Connect(Record(1));
    auto b = signal.Connect(Record(2));
    a.Block();
    EXPECT_FALSE(a.IsConnected());
    EXPECT_TRUE(b.IsConnected());
    EXPECT_EQ(EmitAndTake(), Calls({2}));
    a.Block();  // not active: nothing happens
    a.Unblock();
    EXPECT_TRUE(a.IsConnected());
    EXPECT_EQ(EmitAndTake(), Calls({2, 1}));
    a.Unblock();  // not blocked: nothing happens, no duplicate
    EXPECT_EQ(EmitAndTake(), Calls({2, 1}));
}

TEST_F(EventSignalTest, SubscriptionLastsAsLongAsSomeConnectionCopy) {
    EventConnection kept;
    {
        EventConnection a = signal.Connect(Record(1));
        kept = a;
        signal.Connect(Record(2));  // result dropped: unsubscribed at once
    }
    EXPECT_EQ(EmitAndTake(), Calls({1}));
    kept = EventConnection();
    EXPECT_EQ(EmitAndTake(), Calls({}));

    // Explicit disconnect, then release: removed once, the others stay.
    auto c = signal.Connect(Record(3));
    auto d = signal.Connect(Record(4));
    c.Disconnect();
    EXPECT_FALSE(c.IsConnected());
    c = EventConnection();
    EXPECT_EQ(EmitAndTake(), Calls({4}));
    EXPECT_TRUE(d.IsConnected());
}

TEST_F(EventSignalTest, DisconnectingABlockedSubscriptionEndsIt) {
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owned;
    auto a = signal.Connect([owned](unsigned char, std::string) { return true; });
    auto b = signal.Connect(Record(2));
    owned.reset();
    b.Block();
    b.Disconnect();
    b.Unblock();
    EXPECT_FALSE(b.IsConnected());
    EXPECT_EQ(EmitAndTake(), Calls({}));

    // Releasing a blocked connection frees its handler and what it holds.
    a.Block();
    a = EventConnection();
    EXPECT_TRUE(watch.expired());
}

TEST_F(EventSignalTest, ConnectionsOutliveTheirSignal) {
    auto signalPtr = std::make_unique<EventSignal<bool>>();
    EventConnection active = signalPtr->Connect([](bool) { return true; });
    EventConnection blocked = signalPtr->Connect([](bool) { return true; });
    blocked.Block();
    signalPtr.reset();
    for (EventConnection* c : {&active, &blocked}) {
        c->Block();
        c->Unblock();
        EXPECT_FALSE(c->IsConnected());
        c->Disconnect();
    }
    active = EventConnection();
    blocked = EventConnection();
    EventConnection none;
    EXPECT_FALSE(none.IsConnected());
    none.Disconnect();
}

// A handler that closes the signal's owner (a widget closing on a key) ends the emission
// there: nobody else is called, and what the handlers held is released after it.
TEST_F(EventSignalTest, AHandlerThatDestroysTheSignalEndsTheEmissionThere) {
    struct Owner {
        EventSignal<bool> pressed;
    };
    for (const bool destroy : {false, true}) {  // beside it: the same handlers, the owner kept
        auto owner = std::make_unique<Owner>();
        std::vector<int> order;
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = held;
        EventConnection first = owner->pressed.Connect([&, held](bool) {
            order.push_back(1);
            if (destroy) owner.reset();
            return true;
        });
        EventConnection second = owner->pressed.Connect([&, held](bool) {
            order.push_back(2);
            return true;
        });
        EventConnection third = owner->pressed.Connect([&](bool) {
            order.push_back(3);
            return true;
        });
        third.Block();
        held.reset();
        owner->pressed.Emit(true);
        const std::vector<int> called = destroy ? std::vector<int>{1} : std::vector<int>{1, 2};
        EXPECT_EQ(order, called) << destroy;
        EXPECT_EQ(first.IsConnected(), !destroy);
        EXPECT_EQ(second.IsConnected(), !destroy);
        EXPECT_EQ(watch.expired(), destroy) << "the handlers go with the signal, after the emission";
        third.Unblock();
        EXPECT_FALSE(third.IsConnected() && destroy);
        first.Disconnect();
        second.Disconnect();
    }
}

TEST_F(EventSignalTest, ChangesDuringAnEmissionTakeEffectAtOnce) {
    EventConnection late;
    EventConnection b, c;
    auto a = signal.Connect([&](unsigned char, std::string) {
        calls.push_back(1);
        if (late.IsConnected()) return true;
        late = signal.Connect(Record(9));  // called in this emission
        c.Block();                         // skipped in this emission
        b.Disconnect();                    // skipped in this emission
        return true;
    });
    b = signal.Connect(Record(2));
    c = signal.Connect(Record(3));
    EXPECT_EQ(EmitAndTake(), Calls({1, 9}));
    c.Unblock();
    EXPECT_EQ(EmitAndTake(), Calls({1, 9, 3}));
}

TEST_F(EventSignalTest, HandlerMayRemoveItsOwnSubscription) {
    EventConnection self, owner;
    self = signal.Connect([&](unsigned char, std::string) {
        calls.push_back(1);
        self.Disconnect();
        signal.Emit(0, "nested");  // the removed handler is not called again
        return true;
    });
    signal.Connect(Record(2));  // dropped connection: gone at once
    auto keep = signal.Connect(Record(3));
    // Releasing the last copy of one's own connection from inside the call.
    owner = signal.Connect([&](unsigned char, std::string) {
        calls.push_back(4);
        owner = EventConnection();
        return true;
    });
    auto block = std::make_shared<EventConnection>();
    *block = signal.Connect([&, block](unsigned char, std::string) {
        calls.push_back(5);
        block->Block();
        return true;
    });
    // The nested emission runs 3, 4 and 5, which all remove themselves but 3;
    // the outer walk then goes on past its own removed entries.
    EXPECT_EQ(EmitAndTake(), Calls({1, 3, 4, 5, 3}));
    EXPECT_FALSE(self.IsConnected());
    EXPECT_FALSE(block->IsConnected());
    EXPECT_EQ(EmitAndTake(), Calls({3}));
    block->Unblock();
    EXPECT_EQ(EmitAndTake(), Calls({3, 5}));
    block->Disconnect();
}

TEST_F(EventSignalTest, ThrowingHandlerEndsThatEmissionOnly) {
    EventConnection self;
    self = signal.Connect([&](unsigned char, std::string) -> bool {
        self.Disconnect();
        throw std::runtime_error("x");
    });
    auto b = signal.Connect(Record(2));
    calls.clear();
    EXPECT_THROW(signal.Emit(1, "x"), std::runtime_error);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(EmitAndTake(), Calls({2}));
}

TEST_F(EventSignalTest, EmptyHandlerIsRefused) {
    EventConnection c = signal.Connect(nullptr);
    EXPECT_FALSE(c.IsConnected());
    auto b = signal.Connect(Record(2));
    EXPECT_EQ(EmitAndTake(), Calls({2}));
}

TEST_F(EventSignalTest, EmitsFromSeveralThreadsNeverOverlap) {
    EventSignal<int> counter;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    long total = 0;  // guarded by the signal's lock
    auto handler = [&](int value) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        total += value;
        inside.fetch_sub(1);
        return true;
    };
    auto fixed = counter.Connect(handler);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) counter.Emit(1);
        });
    // Another subscriber comes, pauses and goes meanwhile.
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            EventConnection extra = counter.Connect([](int) { return true; });
            extra.Block();
            extra.Unblock();
            if (i % 2) extra.Disconnect();
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(total, 1500);
}

}  // namespace
