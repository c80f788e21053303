#include "Tools/Service/ZumiThreadedService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Thread.h"
#include "ServiceJournal.h"

namespace {

ServiceJournal* g_threadedJournal = nullptr;
void NoteThreaded(const std::string& entry) {
    if (g_threadedJournal) g_threadedJournal->Add(entry);
}

// Virtual time for the slow-command reports: items advance it themselves.
std::atomic<int64_t> g_nowMs{1000};
std::chrono::steady_clock::time_point FakeNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_nowMs.load()));
}

class Worker : public ZumiThreadedService<Worker> {
public:
    void OnStop() override {
        NoteThreaded("own stop work");
        ZumiThreadedService<Worker>::OnStop();
    }
    ~Worker() override { NoteThreaded("worker destroyed"); }

    // Touched on the worker only.
    std::vector<std::string> seen;
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
};

// Counts deletions, so discarded commands can be told from leaked ones.
std::atomic<int> g_commandsDeleted{0};

class Record : public ZumiCommand<Record, Worker> {
public:
    explicit Record(std::string tag) : tag_(std::move(tag)) {}
    ~Record() override { ++g_commandsDeleted; }
    int Execute(Worker* worker) override {
        if (zplat::CurrentThreadId() != worker->WorkerThreadId()) worker->overlapped = true;
        if (++worker->inFlight != 1) worker->overlapped = true;
        worker->seen.push_back(tag_);
        --worker->inFlight;
        return 0;
    }

private:
    std::string tag_;
};

class ThreadedServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_threadedJournal = &journal;
        journal.CaptureLog();
        g_commandsDeleted = 0;
        Worker::StartService();
        worker = Worker::Instance();
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override {
        worker.reset();
        ZumiServiceManager::Instance()->StopAndWaitForAllServices();
        zplat::SetSteadyClockForTesting(nullptr);
        zumiLogSetHook(nullptr);
        g_threadedJournal = nullptr;
    }
    // Drains the queue: everything posted before has run when this returns.
    std::vector<std::string> Seen() {
        std::vector<std::string> copy;
        worker->PostCommandAndWait([&] { copy = worker->seen; });
        return copy;
    }
    ServiceJournal journal;
    std::shared_ptr<Worker> worker;
};

TEST_F(ThreadedServiceTest, ItemsFromSeveralThreadsRunInPostingOrderOneAtATimeOnTheWorker) {
    EXPECT_EQ(zplat::ThreadName(worker->WorkerThreadId()), "(anonymous namespace)::Worker");
    constexpr int kThreads = 4, kItems = 200;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([this, t] {
            for (int i = 0; i < kItems; ++i) {
                const std::string tag = std::to_string(t) + ":" + std::to_string(i);
                if (i % 2)
                    worker->PostCommand(new Record(tag));
                else
                    worker->PostCommand([w = worker.get(), tag] {
                        if (zplat::CurrentThreadId() != w->WorkerThreadId()) w->overlapped = true;
                        if (++w->inFlight != 1) w->overlapped = true;
                        w->seen.push_back(tag);
                        --w->inFlight;
                    });
            }
        });
    }
    for (auto& p : producers) p.join();
    const auto seen = Seen();

    ASSERT_EQ(seen.size(), size_t(kThreads * kItems));
    std::vector<int> next(kThreads, 0);
    for (const auto& tag : seen) {
        const int t = std::stoi(tag.substr(0, tag.find(':')));
        EXPECT_EQ(tag, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
    EXPECT_FALSE(worker->overlapped);
    EXPECT_EQ(g_commandsDeleted.load(), kThreads * kItems / 2);
}

TEST_F(ThreadedServiceTest, WaitingFromTheWorkerRunsAtOnceBeforeQueuedItems) {
    worker->PostCommandAndWait([w = worker.get()] {
        w->seen.push_back("outer start");
        w->PostCommand([w] { w->seen.push_back("queued"); });
        w->PostCommandAndWait([w] { w->seen.push_back("inline"); });
        w->seen.push_back("outer end");
    });
    EXPECT_EQ(Seen(), (std::vector<std::string>{"outer start", "inline", "outer end", "queued"}));
}

TEST_F(ThreadedServiceTest, NamedItemsOver100msAreReportedOnce) {
    zplat::SetSteadyClockForTesting(FakeNow);
    struct Case {
        const char* name;
        int ms;
        bool reported;
    } cases[] = {
        {"Worker::Slow", 150, true}, {"Worker::Edge", 100, false}, {"Worker::Just", 101, true}, {"", 500, false}};
    for (const auto& c : cases) {
        worker->PostCommand([w = worker.get(), c] {
            w->SetCurrentCommandName(c.name);
            g_nowMs += c.ms;
        });
    }
    Seen();
    for (const auto& c : cases) {
        if (!*c.name) continue;
        const std::string line = std::string(c.name) + " took " + std::to_string(c.ms) + "ms.";
        EXPECT_EQ(journal.Count(line), c.reported ? 1 : 0) << line;
    }
    EXPECT_EQ(journal.Count(" took "), 2);
    // The name does not carry over to the next item.
    EXPECT_EQ(journal.Count("took 500ms"), 0);
}

TEST_F(ThreadedServiceTest, ExceptionsAreLoggedAndTheWorkerGoesOn) {
    zplat::SetSteadyClockForTesting(FakeNow);
    worker->PostCommand([w = worker.get()] {
        w->SetCurrentCommandName("Worker::Boom");
        g_nowMs += 300;  // slow, but a throwing item gets no duration report
        throw std::runtime_error("boom");
    });
    worker->PostCommand([] { throw 7; });
    // A waiting caller is released even when its closure throws.
    worker->PostCommandAndWait([w = worker.get()] {
        w->SetCurrentCommandName("Worker::Waited");
        throw std::logic_error("waited");
    });
    worker->PostCommand(new Record("after"));

    EXPECT_EQ(Seen(), std::vector<std::string>{"after"});
    EXPECT_NE(journal.Find("Exception in ThreadedService [(anonymous namespace)::Worker] command [Worker::Boom]: "
                           "type=std::runtime_error, message=boom"),
              -1);
    EXPECT_NE(journal.Find("Unknown Exception in ThreadedService command []"), -1);
    EXPECT_NE(journal.Find("command [Worker::Waited]: type=std::logic_error, message=waited"), -1);
    EXPECT_EQ(journal.Find("took"), -1);
}

TEST_F(ThreadedServiceTest, StopFinishesTheRunningItemAndDiscardsTheQueue) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    worker->PostCommand([&started, released] {
        started.set_value();
        released.wait();
        NoteThreaded("running item done");
    });
    started.get_future().wait();
    for (int i = 0; i < 10; ++i) worker->PostCommand(new Record("discarded"));
    std::atomic<bool> waitedRan{false};
    std::thread waiter([this, &waitedRan] { worker->PostCommandAndWait([&waitedRan] { waitedRan = true; }); });
    while (worker->QueuedItemCountForTesting() < 12) std::this_thread::yield();

    std::thread stopper([this] { worker->StopService(); });
    // Once stopping, a post is dropped at once; the stop then waits for the running item.
    for (;;) {
        auto probe = std::make_shared<int>(0);
        worker->PostCommand([probe] {});
        if (probe.use_count() == 1) break;
        std::this_thread::yield();
    }
    release.set_value();
    stopper.join();
    waiter.join();

    EXPECT_LT(journal.Find("running item done"), journal.Find("StopService2"));
    EXPECT_FALSE(waitedRan);
    EXPECT_TRUE(worker->seen.empty());
    EXPECT_EQ(g_commandsDeleted.load(), 10);
    EXPECT_EQ(Worker::Instance(), nullptr);

    // Posts after the stop are discarded at once; a waiting post returns.
    worker->PostCommand(new Record("late"));
    EXPECT_EQ(g_commandsDeleted.load(), 11);
    auto token = std::make_shared<int>(0);
    worker->PostCommand([token] { NoteThreaded("late closure ran"); });
    EXPECT_EQ(token.use_count(), 1);
    worker->PostCommandAndWait([] { NoteThreaded("late closure ran"); });
    EXPECT_EQ(journal.Find("late closure ran"), -1);
}

TEST_F(ThreadedServiceTest, AnItemMayStopAndReleaseItsOwnService) {
    worker->PostCommand([] {
        // The worker holds the only other reference while this runs.
        Worker::Instance()->StopService();
        NoteThreaded("after own stop");
    });
    worker->PostCommand([] { NoteThreaded("queued behind the stop"); });
    worker.reset();
    while (journal.Find("worker destroyed") == -1) std::this_thread::yield();

    EXPECT_EQ(Worker::Instance(), nullptr);
    EXPECT_LT(journal.Find("after own stop"), journal.Find("worker destroyed"));
    EXPECT_EQ(journal.Find("queued behind the stop"), -1);
}

class FailingWorker : public ZumiThreadedService<FailingWorker> {
public:
    FailingWorker() {
        PostCommand([] { NoteThreaded("posted by the constructor"); });
        throw std::runtime_error("cannot start");
    }
};

TEST_F(ThreadedServiceTest, AConstructorThatThrowsAfterTheWorkerStartedDoesNotHang) {
    EXPECT_THROW(FailingWorker::StartService(), std::runtime_error);
    EXPECT_EQ(FailingWorker::Instance(), nullptr);
}

}  // namespace
