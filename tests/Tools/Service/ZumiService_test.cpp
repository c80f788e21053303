/*
 * Tests the life cycle of services: start, look-up, stop, dependents and the wait for references
 * still held. The small service classes write their constructor, stop and destructor events into a
 * journal that also captures the log, so one list shows the order of events and log lines. Most
 * tests start a few services, stop them directly or through the manager, and then compare
 * positions or counts in that journal. The closing tests start and stop services from within each
 * other and from several threads.
 */
#include "Tools/Service/ZumiService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ServiceJournal.h"

namespace {

using Journal = ServiceJournal;

// StartService passes the services no arguments, so they reach the current test's journal through
// this pointer. It is null outside a test, and notes made then are dropped.
Journal* g_serviceJournal = nullptr;
void NoteService(const std::string& entry) {
    if (g_serviceJournal) g_serviceJournal->Add(entry);
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_serviceJournal = &journal;
        journal.CaptureLog();
    }
    void TearDown() override {
        // The order matters: services stop while the journal can still record them, and the log
        // hook goes before the journal it points to is destroyed. The stop wait is reset because a
        // test may have installed a callback that refers to its fixture.
        ZumiServiceManager::Instance()->StopAndWaitForAllServices();
        zumiLogSetHook(nullptr);
        ZumiServiceBase::ResetStopWaitForTesting();
        g_serviceJournal = nullptr;
    }
    Journal journal;
};

// A distinct service class per tag; its events name the tag.
template <int Tag>
class Svc : public ZumiService<Svc<Tag>> {
public:
    Svc() { NoteService("ctor " + std::to_string(Tag)); }
    ~Svc() override { NoteService("dtor " + std::to_string(Tag)); }
    void RequestStop() override { NoteService("request " + std::to_string(Tag)); }
    void OnStop() override { NoteService("onstop " + std::to_string(Tag)); }
};

std::string StopLine(int tag) {
    // The closing bracket keeps a search for tag 1 from matching a tag such as 12.
    return "ZumiService::StopService - Stopping (anonymous namespace)::Svc<" + std::to_string(tag) + ">";
}

TEST_F(ServiceTest, InstanceIsEmptyBeforeStartAndAfterStopAndRestartBuildsANewObject) {
    EXPECT_EQ(Svc<1>::Instance(), nullptr);
    Svc<1>::StartService();
    // A weak reference lets the test see the object's destruction without delaying it.
    std::weak_ptr<Svc<1>> first = Svc<1>::Instance();
    ASSERT_NE(first.lock(), nullptr);
    EXPECT_NE(journal.Find("ZumiService::StartService - Starting (anonymous namespace)::Svc<1>"), -1);

    // Called through a plain pointer, so the holder holds the last reference.
    Svc<1>* running = Svc<1>::Instance().get();
    running->StopService();
    EXPECT_EQ(Svc<1>::Instance(), nullptr);
    EXPECT_TRUE(first.expired());
    EXPECT_LT(journal.Find("onstop 1"), journal.Find("dtor 1"));
    EXPECT_LT(journal.Find("dtor 1"), journal.Find("StopService2 - Stopping (anonymous namespace)::Svc<1>"));

    Svc<1>::StartService();
    EXPECT_NE(Svc<1>::Instance(), nullptr);
    EXPECT_EQ(journal.Count("ctor 1"), 2);
}

TEST_F(ServiceTest, StopAllStopsInStartOrderAndLeavesNothingRegistered) {
    // The start order 3, 1, 2 is neither rising nor falling, so stopping by tag in either
    // direction would fail the checks.
    Svc<3>::StartService();
    Svc<1>::StartService();
    Svc<2>::StartService();
    ZumiServiceManager::Instance()->StopAndWaitForAllServices();

    int s3 = journal.Find(StopLine(3)), s1 = journal.Find(StopLine(1)), s2 = journal.Find(StopLine(2));
    ASSERT_NE(s3, -1);
    EXPECT_LT(s3, s1);
    EXPECT_LT(s1, s2);
    // Each is asked first, then stopped.
    EXPECT_LT(journal.Find("request 3"), journal.Find("onstop 3"));
    EXPECT_EQ(Svc<1>::Instance(), nullptr);
    EXPECT_EQ(Svc<2>::Instance(), nullptr);
    EXPECT_EQ(Svc<3>::Instance(), nullptr);
    EXPECT_EQ(journal.Find("ASSERT"), -1);

    // A second stop-all finds nothing to do.
    const size_t before = journal.Entries().size();
    ZumiServiceManager::Instance()->StopAndWaitForAllServices();
    // Even a single log line from the second call would change this count.
    EXPECT_EQ(journal.Entries().size(), before);
}

// Declares itself a dependent of Svc<Provider> (and of Svc<Provider2> when given).
template <int Tag, int Provider, int Provider2 = 0>
class Dependent : public ZumiService<Dependent<Tag, Provider, Provider2>> {
public:
    Dependent() {
        // The provider must already be running, since its instance is looked up while the
        // dependent is being constructed.
        this->AddDependentService(Svc<Provider>::Instance());
        // The default of 0 means no second provider, so Svc<0> is never looked up.
        if (Provider2) this->AddDependentService(Svc<Provider2>::Instance());
    }
    void OnStop() override { NoteService("onstop D" + std::to_string(Tag)); }
};

TEST_F(ServiceTest, DependentsStopBeforeTheirProviderInTheOrderAdded) {
    Svc<1>::StartService();
    Dependent<1, 1>::StartService();
    Dependent<2, 1>::StartService();
    Svc<2>::StartService();
    ZumiServiceManager::Instance()->StopAndWaitForAllServices();

    std::vector<std::string> stops;
    for (const auto& e : journal.Entries())
        if (e.rfind("onstop", 0) == 0) stops.push_back(e);
    // Svc<1> started first and so is reached first, but D1 and D2 have to finish before it. Svc<2>
    // has no dependents and follows in start order.
    EXPECT_EQ(stops, (std::vector<std::string>{"onstop D1", "onstop D2", "onstop 1", "onstop 2"}));
    EXPECT_EQ(journal.Find("ASSERT"), -1);
}

TEST_F(ServiceTest, StoppingAProviderDirectlyStopsItsDependentsFirst) {
    Svc<1>::StartService();
    Svc<2>::StartService();
    // A dependent of two providers is stopped by the first that stops, and only once.
    using D3 = Dependent<3, 2, 1>;
    // D3 depends on Svc<2> and Svc<1>. Stopping Svc<2> takes D3 down first and leaves Svc<1>
    // running. When Svc<1> stops later, D3 must not be stopped again.
    D3::StartService();
    Svc<2>::Instance()->StopService();
    EXPECT_LT(journal.Find("onstop D3"), journal.Find("onstop 2"));
    EXPECT_EQ(D3::Instance(), nullptr);
    EXPECT_NE(Svc<1>::Instance(), nullptr);

    ZumiServiceManager::Instance()->StopAndWaitForAllServices();
    EXPECT_EQ(journal.Count("onstop D3"), 1);
    EXPECT_EQ(journal.Count("onstop 1"), 1);
}

TEST_F(ServiceTest, SecondStartIsRefusedAndTheFirstStaysRunningUntilShutdown) {
    Svc<1>::StartService();
    auto first = Svc<1>::Instance();
    Svc<1>::StartService();

    EXPECT_EQ(Svc<1>::Instance(), first);
    // The refusal comes before construction: no second object is built, not even briefly.
    EXPECT_EQ(journal.Count("ctor 1"), 1);
    EXPECT_NE(journal.Find("!Instance()"), -1);
    EXPECT_NE(journal.Find("Svc<1> is already running, second start refused"), -1);

    // Without this release the stop below would wait for the test's own reference.
    first.reset();
    ZumiServiceManager::Instance()->StopAndWaitForAllServices();
    EXPECT_EQ(journal.Count("onstop 1"), 1);
    EXPECT_EQ(journal.Count("dtor 1"), 1);
    EXPECT_EQ(Svc<1>::Instance(), nullptr);
}

TEST_F(ServiceTest, AStaleObjectDoesNotStopItsSuccessor) {
    Svc<1>::StartService();
    auto stale = Svc<1>::Instance();
    stale->StopService();
    Svc<1>::StartService();
    auto current = Svc<1>::Instance();
    ASSERT_NE(current, stale);

    // The old object is no longer the registered one, so this call must leave the new service
    // running. The count of one also shows that the old object's OnStop does not run twice.
    stale->StopService();
    EXPECT_EQ(Svc<1>::Instance(), current);
    EXPECT_EQ(journal.Count("onstop 1"), 1);
}

class Throwing : public ZumiService<Throwing> {
public:
    Throwing() {
        // The constructor may already hand itself out, then fail.
        std::weak_ptr<ZumiServiceBase> self = weak_from_this();
        if (self.expired()) NoteService("no self");
        if (fail) throw std::runtime_error("constructor failed");
    }
    // Static because the test has no object to configure before StartService builds one. The test
    // sets it back to true so that a repeated run starts the same way.
    static inline bool fail = true;
};

TEST_F(ServiceTest, AThrowingConstructorLeavesNothingBehindAndTheClassCanStartLater) {
    EXPECT_THROW(Throwing::StartService(), std::runtime_error);
    EXPECT_EQ(Throwing::Instance(), nullptr);
    EXPECT_EQ(journal.Find("no self"), -1);

    Throwing::fail = false;
    // This start would be refused if the failed one had left an entry behind.
    Throwing::StartService();
    EXPECT_NE(Throwing::Instance(), nullptr);
    ZumiServiceManager::Instance()->StopAndWaitForAllServices();
    EXPECT_EQ(journal.Find("ASSERT"), -1);
    Throwing::fail = true;
}

// The wait for a held reference, with its sleeps recorded instead of slept.
class HeldReferenceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The callback takes the place of real sleeping, so a wait of 25 times 200 ms, five
        // seconds in all, passes at once. It can also drop the held reference at a chosen poll, as
        // if another holder had let go.
        ZumiServiceBase::SetStopWaitForTesting(25, std::chrono::milliseconds(200), [this](std::chrono::milliseconds ms) {
            journal.Add("sleep " + std::to_string(ms.count()));
            if (++sleeps == releaseAfter) held.reset();
        });
    }
    std::shared_ptr<Svc<1>> held;
    int sleeps = 0;
    // The counter is raised before it is compared and so starts at 1, which means -1 never
    // releases the reference.
    int releaseAfter = -1;
};

TEST_F(HeldReferenceTest, WaitEndsWithTheTimeoutLineAfter25PollsOf200ms) {
    Svc<1>::StartService();
    Svc<2>::StartService();
    held = Svc<1>::Instance();
    ZumiServiceManager::Instance()->StopAndWaitForAllServices();

    EXPECT_EQ(Svc<1>::Instance(), nullptr);
    EXPECT_EQ(sleeps, 25);
    EXPECT_EQ(journal.Count("sleep 200"), 25);
    const auto entries = journal.Entries();
    const int timeout = journal.Find("RequestStop_and_wait - Timeout waiting for service");
    ASSERT_NE(timeout, -1);
    // Counts only the entries ahead of the timeout line, which shows that all 25 polls came before
    // it.
    EXPECT_EQ(std::count(entries.begin(), entries.begin() + timeout, "sleep 200"), 25);
    EXPECT_EQ(journal.Find("dtor 1"), -1);
    // The caller goes on with the next service.
    EXPECT_LT(timeout, journal.Find(StopLine(2)));
    // The registry is empty although the object still exists: a held service is unregistered even
    // when the wait for it gives up.
    EXPECT_EQ(journal.Find("Services.empty()"), -1);
    held.reset();
    // The test held the last reference, so the destructor runs as soon as it lets go.
    EXPECT_EQ(journal.Count("dtor 1"), 1);
}

// A process that ends without freeing anything (its display gone) looks once at a stopped
// service still held and goes on: the holder may never let go.
TEST_F(HeldReferenceTest, AProcessEndingWithoutReleaseLooksOnceAndReportsNoTimeout) {
    Svc<1>::StartService();
    Svc<2>::StartService();
    held = Svc<1>::Instance();
    // Must be called before the stop-all, which then polls once instead of 25 times.
    ZumiServiceBase::EndWithoutRelease();
    ZumiServiceManager::Instance()->StopAndWaitForAllServices();

    EXPECT_EQ(Svc<1>::Instance(), nullptr);
    EXPECT_EQ(Svc<2>::Instance(), nullptr);
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(journal.Find("Timeout waiting"), -1);
    EXPECT_EQ(journal.Find("ASSERT"), -1);
    EXPECT_NE(journal.Find("RequestStop_and_wait - a stopped service is still held; the process ends"), -1);
    EXPECT_NE(journal.Find(StopLine(2)), -1);
    held.reset();
    EXPECT_EQ(journal.Count("dtor 1"), 1);
}

TEST_F(HeldReferenceTest, WaitEndsAsSoonAsTheLastReferenceIsDropped) {
    Svc<1>::StartService();
    held = Svc<1>::Instance();
    releaseAfter = 3;
    // The wait watches a weak reference, so it does not itself keep the object alive.
    std::weak_ptr<ZumiServiceBase> weak = held;
    ZumiServiceBase::RequestStop_and_wait(weak);
    // Two sleeps pass with the reference held, the third drops it, and the next look finds the
    // object gone.
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(journal.Find("Timeout waiting"), -1);

    // An expired reference returns at once.
    ZumiServiceBase::RequestStop_and_wait(weak);
    EXPECT_EQ(sleeps, 3);
    // The second call got an expired reference, so no further stop request was made.
    EXPECT_EQ(journal.Count("request 1"), 1);
}

// Starts, stops and looks up other services from inside its own start and stop: no lock
// the registry holds may be waiting for it.
class Nested : public ZumiService<Nested> {
public:
    Nested() {
        // An instance must not be visible to look-ups until its constructor has finished.
        if (Instance()) NoteService("own instance visible during construction");
        Svc<1>::StartService();
        AddDependentService(Svc<1>::Instance());
        Svc<2>::StartService();
    }
    void OnStop() override {
        // During the stop the reverse holds: the service stays visible until OnStop has returned.
        if (Instance().get() != this) NoteService("own instance lost during stop");
        if (auto other = Svc<2>::Instance()) other->StopService();
        // A service started while a stop-all is under way is not part of that sweep. It stays
        // running and triggers the check for an empty registry.
        Svc<3>::StartService();
    }
};

TEST_F(ServiceTest, ServicesMayStartStopAndLookUpOthersWhileStartingOrStopping) {
    std::thread starter([] { Nested::StartService(); });
    starter.join();
    ASSERT_NE(Nested::Instance(), nullptr);
    std::thread stopper([] { ZumiServiceManager::Instance()->StopAndWaitForAllServices(); });
    stopper.join();

    EXPECT_EQ(journal.Find("own instance"), -1);
    EXPECT_EQ(Nested::Instance(), nullptr);
    EXPECT_EQ(Svc<1>::Instance(), nullptr);
    EXPECT_EQ(Svc<2>::Instance(), nullptr);
    // Started during the stop-all, so still running and reported.
    EXPECT_NE(Svc<3>::Instance(), nullptr);
    EXPECT_NE(journal.Find("Services.empty()"), -1);
}

class Counted : public ZumiService<Counted> {
public:
    Counted() {
        int now = ++running;
        int seen = maxRunning.load();
        // Raises the maximum without a lock. A failed exchange reloads seen with the current
        // value, so the loop ends once the stored maximum is at least now.
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
        }
        ++alive;
        ++built;
    }
    ~Counted() override { --alive; }
    // running falls when the service stops, alive only when the object is destroyed. A look-up can
    // keep a stopped object alive, so the two need separate counters.
    void OnStop() override { --running; }
    void Touch() { ++touches; }
    std::atomic<int> touches{0};
    static inline std::atomic<int> running{0}, maxRunning{0}, alive{0}, built{0};
};

TEST_F(ServiceTest, ConcurrentStartsStopsAndLookupsKeepOneInstance) {
    // Thousands of refusal lines are not the point here.
    zumiLogSetHook(nullptr);
    // The mask is saved because it is global to the process, and it is restored once the threads
    // have finished.
    const uint32_t sinks = zumiLogGetSinkMask();
    zumiLogSetSinkMask(0);
    // A stop that meets a lookup's reference polls; short real polls keep the test quick under load.
    ZumiServiceBase::SetStopWaitForTesting(25, std::chrono::milliseconds(1),
                                           [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
    constexpr int kThreads = 6, kRounds = 300;
    std::vector<std::thread> threads;
    std::atomic<int> used{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &used] {
            for (int i = 0; i < kRounds; ++i) {
                Counted::StartService();
                if (auto s = Counted::Instance()) {
                    s->Touch();
                    ++used;
                }
                // Threads 0 and 3 attempt a stop in every fourth round, 75 times each. Thread 1
                // stops everything in rounds 0, 50, 100 and so on, six times in all, so the starts
                // meet both kinds of stop.
                if (t % 3 == 0 && i % 4 == 0)
                    if (auto s = Counted::Instance()) s->StopService();
                if (t == 1 && i % 50 == 0) ZumiServiceManager::Instance()->StopAndWaitForAllServices();
            }
        });
    }
    for (auto& th : threads) th.join();
    // The threads may leave an instance running, so it has to be stopped before the counters can
    // be expected to reach zero.
    ZumiServiceManager::Instance()->StopAndWaitForAllServices();
    zumiLogSetSinkMask(sinks);

    EXPECT_EQ(Counted::Instance(), nullptr);
    EXPECT_EQ(Counted::alive.load(), 0);
    EXPECT_EQ(Counted::running.load(), 0);
    // An object may outlive its stop while a lookup holds it, but two never run at once.
    EXPECT_EQ(Counted::maxRunning.load(), 1);
    // These two guard against an empty success: at least one restart and one use must really have
    // happened.
    EXPECT_GT(Counted::built.load(), 1);
    EXPECT_GT(used.load(), 0);
}

TEST_F(ServiceTest, ADependentOfAProviderThatIsNotRunningIsReportedNotFatal) {
    using Orphan = Dependent<1, 7>;
    // Svc<7> was never started, so the dependent passes an empty instance as its provider. The
    // start still succeeds, and the problem shows only in the log.
    Orphan::StartService();
    EXPECT_NE(Orphan::Instance(), nullptr);
    EXPECT_NE(journal.Find("provider"), -1);
}

}  // namespace
