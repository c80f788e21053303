// The XMPP event worker and the Processor, each beside a bare queue-and-thread baseline:
// events per second through the worker and its visitor, and the time from a SendChat call to
// the bytes leaving the connection (a session signed in to a private Prosody on loopback).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/xmppEventQueue.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "Tools/Debug/zumiLog.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace XMPP;

constexpr int kBatch = 10000;

// Signalled once by the last event (or request) of a batch.
class Latch {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> g(lock_);
            open_ = true;
        }
        changed_.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [this] { return open_; });
        open_ = false;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A batch of message events (whose slot does nothing) and a closing function event.
void BM_WorkerEventsPerSecond(benchmark::State& state) {
    zumiLogSetHook([](const std::string&) {});
    auto session = std::make_shared<State>("alice@bench.example", "pw", "pc", "Zumi", false);
    auto worker = std::make_unique<xmppWorker>(std::make_shared<Processor>(session));
    worker->Start();
    Latch latch;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) session->Events().Push(MessageEventRecv{kEventDelivered, UID(), "id"});
        session->Events().Push(FunctionEvent{[&latch] { latch.Open(); }});
        latch.Wait();
    }
    state.SetItemsProcessed(state.iterations() * (kBatch + 1));
    session->Events().Push(TerminationEvent{});
    worker.reset();
    zumiLogSetHook(nullptr);
}
BENCHMARK(BM_WorkerEventsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same events through the same queue to a thread that visits each with an
// empty visitor.
void BM_BareQueueEventsPerSecond(benchmark::State& state) {
    EventQueue<Event> queue;
    std::thread thread([&queue] {
        for (;;) {
            Event e = queue.WaitAndPop();
            if (std::holds_alternative<TerminationEvent>(e)) return;
            std::visit(
                [](auto& record) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(record)>, FunctionEvent>) record.function();
                },
                e);
        }
    });
    Latch latch;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) queue.Push(MessageEventRecv{kEventDelivered, UID(), "id"});
        queue.Push(FunctionEvent{[&latch] { latch.Open(); }});
        latch.Wait();
    }
    state.SetItemsProcessed(state.iterations() * (kBatch + 1));
    queue.Push(TerminationEvent{});
    thread.join();
}
BENCHMARK(BM_BareQueueEventsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// SendChat to the end of its execution on the sender thread: the request behind the message
// runs once gloox has written the message to the connection.
void BM_SendChatToWire(benchmark::State& state) {
    zumiLogSetHook([](const std::string&) {});
    // Lines go where the program sends them: to the ring (a file only when asked for).
    const uint32_t sinks = zumiLogGetSinkMask();
    zumiLogSetSinkMask(kZumiLogSinkRing);
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}, .modules = {"private"}});
    sessiontest::SessionSettings settings(server);
    std::shared_ptr<State> alice(sessiontest::StartedSession("alice", "alice-pw").release());
    if (!alice->WaitConnected(std::chrono::seconds(20))) {
        state.SkipWithError("the session did not connect");
        zumiLogSetSinkMask(sinks);
        return;
    }
    Processor processor(alice);
    const UIDBare bob("bob", server.domain());
    Latch latch;
    std::atomic<int64_t> sentAt{0};
    int n = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        processor.SendChat(bob, "", "", "benchmark text", "bench-" + std::to_string(n++));
        processor.Push(FunctionReq{[&] {
                                       sentAt = clock_type::now().time_since_epoch().count();
                                       latch.Open();
                                   },
                                   "bench"});
        latch.Wait();
        state.SetIterationTime(
            std::chrono::duration<double>(clock_type::time_point(clock_type::duration(sentAt.load())) - start).count());
    }
    alice.reset();
    zumiLogSetHook(nullptr);
    zumiLogSetSinkMask(sinks);
}
BENCHMARK(BM_SendChatToWire)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The baseline: a closure through a bare queue to a thread that runs it.
void BM_BareQueueToThread(benchmark::State& state) {
    EventQueue<std::function<void()>> queue;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        while (!done) queue.WaitAndPop()();
    });
    Latch latch;
    std::atomic<int64_t> ranAt{0};
    for (auto _ : state) {
        const auto start = clock_type::now();
        queue.Push([&] {
            ranAt = clock_type::now().time_since_epoch().count();
            latch.Open();
        });
        latch.Wait();
        state.SetIterationTime(
            std::chrono::duration<double>(clock_type::time_point(clock_type::duration(ranAt.load())) - start).count());
    }
    done = true;
    queue.Push([] {});
    thread.join();
}
BENCHMARK(BM_BareQueueToThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
