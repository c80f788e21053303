#include "Tools/StateMachine/ZumiStateMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Tools/Debug/zumiLog.h"

namespace smtest {
struct StateA : ZumiState {};
struct StateB : ZumiState {};
struct StateC : ZumiState {};
struct Payload : ZumiEventData {};
}  // namespace smtest

namespace {

using namespace smtest;

constexpr int kGo = 0x10000000;
constexpr int kOther = 0x10000001;

// Collects state-change log lines and handler calls in one sequence.
class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (line.find("ZumiStateMachine: ") != std::string::npos) {
                std::string text = line.substr(line.find("ZumiStateMachine: "));
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                m_seq.push_back(text);
            }
            if (line.find("ASSERT") != std::string::npos || line.find("Assert") != std::string::npos)
                m_asserts.push_back(line);
        });
        a = new StateA;
        b = new StateB;
        c = new StateC;
        machine.AddState(a);
        machine.AddState(b);
        machine.AddState(c);
    }
    void TearDown() override { zumiLogSetHook(nullptr); }

    void Note(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seq.push_back(text);
    }
    // Records enter/leave of a state, with whether the payload was the expected one.
    void Trace(ZumiState* state, const std::string& name, ZumiEventData* expected = nullptr) {
        state->AddHandler(kZumiStateEnterEvent, [this, name, expected](ZumiEventData* data) {
            Note(name + ".enter" + (data == expected ? "" : " (wrong payload)"));
        });
        state->AddHandler(kZumiStateLeaveEvent, [this, name, expected](ZumiEventData* data) {
            Note(name + ".leave" + (data == expected ? "" : " (wrong payload)"));
        });
    }
    std::vector<std::string> Seq() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seq;
    }
    bool Asserted(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const std::string& line : m_asserts)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    size_t AssertCount() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_asserts.size();
    }

    ZumiStateMachine machine;
    ZumiState* a = nullptr;
    ZumiState* b = nullptr;
    ZumiState* c = nullptr;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_seq;
    std::vector<std::string> m_asserts;
};

TEST_F(StateMachineTest, FinishInEnterHandlerLogsLeaveAndEnterInOrder) {
    Trace(a, "A");
    Trace(b, "B");
    a->AddTransition(kGo, b);
    a->AddHandler(kZumiStateEnterEvent, [this](ZumiEventData*) { a->Finish(kGo); });
    machine.SetInitialState(a);
    machine.Start();

    const std::vector<std::string> expected = {
        "ZumiStateMachine: Starting with state smtest::StateA",
        "A.enter",
        "ZumiStateMachine: Leaving state smtest::StateA",
        "A.leave",
        "ZumiStateMachine: Entering state smtest::StateB",
        "B.enter",
    };
    EXPECT_EQ(Seq(), expected);
    EXPECT_EQ(machine.GetCurrentState(), b);
    EXPECT_EQ(machine.GetPreviousState(), a);
    EXPECT_EQ(AssertCount(), 0u);
}

TEST_F(StateMachineTest, ChainedFinishCarriesTheTriggeringPayloadThroughEveryStep) {
    Payload payload;
    machine.SetInitialState(a);
    machine.Start();
    Trace(a, "A", &payload);
    Trace(b, "B", &payload);
    Trace(c, "C", &payload);
    a->AddTransition(kGo, b);
    b->AddTransition(kOther, c);
    b->AddHandler(kZumiStateEnterEvent, [this](ZumiEventData*) { b->Finish(kOther); });

    machine.DispatchEvent(kGo, &payload);

    const std::vector<std::string> expected = {
        "ZumiStateMachine: Starting with state smtest::StateA",
        "ZumiStateMachine: Leaving state smtest::StateA",
        "A.leave",
        "ZumiStateMachine: Entering state smtest::StateB",
        "B.enter",
        "ZumiStateMachine: Leaving state smtest::StateB",
        "B.leave",
        "ZumiStateMachine: Entering state smtest::StateC",
        "C.enter",
    };
    EXPECT_EQ(Seq(), expected);
    EXPECT_EQ(machine.GetCurrentState(), c);
}

TEST_F(StateMachineTest, UnknownEventsOnPlainAndStrictStates) {
    struct Case {
        bool strict;
        bool withHandler;
        bool expectAssert;
    };
    const Case cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    for (const Case& tc : cases) {
        ZumiStateMachine m;
        auto* s = new StateA;
        m.AddState(s);
        int calls = 0;
        if (tc.withHandler) s->AddHandler(kOther, [&calls](ZumiEventData*) { ++calls; });
        s->AddHandler(kZumiStateEnterEvent, [](ZumiEventData*) {});
        s->SetStrict(tc.strict);
        m.SetInitialState(s);
        m.Start();
        size_t before = AssertCount();
        m.DispatchEvent(kOther, nullptr);
        EXPECT_EQ(m.GetCurrentState(), s);
        EXPECT_EQ(calls, tc.withHandler ? 1 : 0);
        EXPECT_EQ(AssertCount() > before, tc.expectAssert) << "strict=" << tc.strict;
        if (tc.expectAssert) {
            EXPECT_TRUE(Asserted("Current state does not have a registered handler or transition for this event"));
        }
    }
}

TEST_F(StateMachineTest, TransitionWithoutTargetEndsTheMachine) {
    Trace(a, "A");
    a->AddTransition(kGo, nullptr);
    machine.SetInitialState(a);
    machine.Start();
    machine.DispatchEvent(kGo, nullptr);
    EXPECT_EQ(machine.GetCurrentState(), nullptr);
    EXPECT_EQ(Seq().back(), "A.leave");

    // Finished: later events are dropped without reaching any state.
    size_t before = Seq().size();
    machine.DispatchEvent(kGo, nullptr);
    EXPECT_EQ(Seq().size(), before);
    EXPECT_EQ(AssertCount(), 0u);
}

TEST_F(StateMachineTest, TransitionIntoAStateNeverAddedIsRefused) {
    StateC stranger;
    a->AddTransition(kGo, &stranger);
    stranger.AddHandler(kZumiStateEnterEvent, [this](ZumiEventData*) { Note("stranger.enter"); });
    machine.SetInitialState(a);
    machine.Start();
    machine.DispatchEvent(kGo, nullptr);
    EXPECT_TRUE(Asserted("Trying to transition into an unknown state"));
    EXPECT_EQ(machine.GetCurrentState(), nullptr);
    for (const std::string& s : Seq()) EXPECT_NE(s, "stranger.enter");
}

TEST_F(StateMachineTest, LeaveHandlerFinishRedirectsThePendingTransition) {
    a->AddTransition(kGo, b);
    a->AddTransition(kOther, c);
    a->AddHandler(kZumiStateLeaveEvent, [this](ZumiEventData*) {
        if (machine.GetCurrentState() == a) a->Finish(kOther);
    });
    Trace(b, "B");
    Trace(c, "C");
    machine.SetInitialState(a);
    machine.Start();
    machine.DispatchEvent(kGo, nullptr);
    EXPECT_EQ(machine.GetCurrentState(), c);
    EXPECT_EQ(Seq().back(), "C.enter");
    for (const std::string& s : Seq()) EXPECT_NE(s, "B.enter");
}

TEST_F(StateMachineTest, NestedDispatchCompletesInsideTheOuterOne) {
    a->AddTransition(kGo, b);
    a->AddHandler(kOther, [this](ZumiEventData*) {
        Note("outer begins");
        machine.DispatchEvent(kGo, nullptr);
        Note("outer ends");
    });
    Trace(b, "B");
    machine.SetInitialState(a);
    machine.Start();
    machine.DispatchEvent(kOther, nullptr);
    const std::vector<std::string> seq = Seq();
    const std::vector<std::string> tail(seq.end() - 5, seq.end());
    const std::vector<std::string> expected = {"outer begins", "ZumiStateMachine: Leaving state smtest::StateA",
                                               "ZumiStateMachine: Entering state smtest::StateB", "B.enter",
                                               "outer ends"};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(machine.GetCurrentState(), b);
}

TEST_F(StateMachineTest, InitialStateMisuseChangesNothing) {
    StateC stranger;
    machine.SetInitialState(&stranger);
    EXPECT_TRUE(Asserted("Trying to set an unknown state as the initial state"));

    machine.SetInitialState(a);
    machine.Start();
    machine.SetInitialState(b);
    EXPECT_TRUE(Asserted("Trying to set an initial state, but the state machine has already started"));
    EXPECT_EQ(machine.GetCurrentState(), a);
}

TEST_F(StateMachineTest, AStateThatIsNotCurrentCannotMoveTheMachine) {
    b->AddTransition(kGo, c);
    machine.SetInitialState(a);
    machine.Start();
    b->Finish(kGo);
    b->HandleEvent(kGo, nullptr);
    machine.DispatchEvent(kOther, nullptr);
    EXPECT_TRUE(Asserted("StateMachine->CurrentState == this"));
    EXPECT_EQ(machine.GetCurrentState(), a);
}

TEST_F(StateMachineTest, StartWithoutInitialStateIsReportedNotFatal) {
    machine.Start();
    EXPECT_TRUE(Asserted("Starting a state machine without an initial state"));
    machine.DispatchEvent(kGo, nullptr);
    EXPECT_EQ(machine.GetCurrentState(), nullptr);
}

TEST_F(StateMachineTest, ThrowingHandlerLeavesTheMachineUsableFromOtherThreads) {
    a->AddHandler(kOther, [](ZumiEventData*) { throw std::runtime_error("boom"); });
    a->AddTransition(kGo, b);
    machine.SetInitialState(a);
    machine.Start();
    EXPECT_THROW(machine.DispatchEvent(kOther, nullptr), std::runtime_error);
    std::thread other([this] { machine.DispatchEvent(kGo, nullptr); });
    other.join();
    EXPECT_EQ(machine.GetCurrentState(), b);
}

TEST_F(StateMachineTest, DispatchesFromSeveralThreadsRunOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int handled = 0;  // guarded by the machine lock
    auto body = [&](ZumiEventData*) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++handled;
        inside.fetch_sub(1);
    };
    a->AddHandler(kOther, body);
    b->AddHandler(kOther, body);
    a->AddTransition(kGo, b);
    b->AddTransition(kGo, a);
    machine.SetInitialState(a);
    machine.Start();

    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                machine.DispatchEvent(kOther, nullptr);
                machine.DispatchEvent(kGo, nullptr);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(handled, kThreads * kRounds);
    // An even number of toggles brings the machine back to A.
    EXPECT_EQ(machine.GetCurrentState(), a);
}

}  // namespace
