// The own status and the idle worker: what one check makes of the status, the idle time and
// the meetings; the PIN lock after the idle time; a user's choice racing with the worker; the
// worker's start and stop.
#include "ApplicationLayer/AddressBook/OwnStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Idle.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"

namespace {

// Runs the idle worker's check against fake sources and compares the own status, the statuses sent
// out and the PIN lock with what is expected. The worker, its environment, the hooks and the
// status are process-wide, so the fixture replaces them before each test and restores them
// afterwards. Most of the work is done by calling one check directly; one test races such checks
// against a user's choice, and another starts the real worker to see it run and stop.
constexpr uint32_t kUnknown = zplat::kIdleUnknown;
// The lock time in seconds, while the idle times are in milliseconds: 601000 is just past it and
// 599000 just before.
constexpr int kPinSeconds = 600;

// The fake sources read the fixture's atomics, so a test steers the worker by setting them, even
// while it runs on its own thread.
class OwnStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = OwnStatusHooks::Get();
        OwnStatusHooks hooks;
        hooks.applyStatus = [this](int status) {
            // The race test applies statuses from two threads, so the record needs the lock.
            std::lock_guard<std::mutex> g(lock_);
            applied_.push_back(status);
        };
        hooks.updateStatusText = [] {};
        OwnStatusHooks::Set(hooks);
        gTrayLocalStatus = CONTACT_STATUS_ONLINE;
        IdleStatusWorker::Instance().SetEnvironment(Environment());
    }
    void TearDown() override {
        // Stopped first: the environment's functions capture this fixture, and a check running
        // after its destruction would read dead members.
        IdleStatusWorker::Instance().Stop();
        IdleStatusWorker::Instance().SetEnvironment(IdleStatusWorker::DefaultEnvironment());
        OwnStatusHooks::Set(saved_);
        gTrayLocalStatus = CONTACT_STATUS_ONLINE;
    }

    // The fake sources: the idle time, the meeting and the PIN lock's entry.
    IdleStatusWorker::Environment Environment() {
        IdleStatusWorker::Environment e;
        e.idleMs = [this] { return idle_.load(); };
        e.connected = [this] { return connected_.load(); };
        e.breakoutHold = [] { return false; };
        e.breakoutParticipants = [] { return 0; };
        e.meetingActiveUsers = [this] { return meetingUsers_.load(); };
        e.pinLockIdleSeconds = [] { return kPinSeconds; };
        e.lockApp = [this] { ++locks_; };
        e.pinRequired = [this] { return required_.load(); };
        e.autoStatus = [this] { return autoStatus_.load(); };
        e.quitting = [] { return false; };
        return e;
    }
    std::vector<int> Applied() {
        std::lock_guard<std::mutex> g(lock_);
        return applied_;
    }
    void ClearApplied() {
        std::lock_guard<std::mutex> g(lock_);
        applied_.clear();
    }

    // The defaults describe a signed-in user with recent input, no meeting and no required PIN, so
    // a test sets only what it changes.
    std::atomic<uint32_t> idle_{0};
    std::atomic<bool> connected_{true};
    std::atomic<int> meetingUsers_{0};
    std::atomic<int> locks_{0};
    std::atomic<bool> required_{false};
    std::atomic<bool> autoStatus_{true};
    std::mutex lock_;
    std::vector<int> applied_;
    OwnStatusHooks saved_;
};

TEST_F(OwnStatusTest, OneCheckFollowsIdlenessAndMeetingsAndLeavesChosenStatusesAlone) {
    // The last two fields have defaults, so the rows that leave them out run with no required PIN
    // and the automatic status on.
    struct Case {
        const char* what;
        EContactStatus before;
        uint32_t idleMs;
        int meetingUsers;
        bool connected;
        EContactStatus after;
        bool locked;
        // The organisation requires the PIN.
        bool required = false;
        // The automatic idle status is on.
        bool autoStatus = true;
    };
    // The first two rows bracket the idle limit: 299000 ms keeps Online and 301000 ms gives Idle.
    // A meeting needs two active users and goes before idleness: with 36000000 ms idle and two
    // users the result is In call and no lock, although the 600 seconds are long past.
    const Case cases[] = {
        {"299 s idle stays Online", CONTACT_STATUS_ONLINE, 299000, 0, true, CONTACT_STATUS_ONLINE, false},
        {"301 s idle becomes Idle", CONTACT_STATUS_ONLINE, 301000, 0, true, CONTACT_STATUS_IDLE, false},
        {"input again: Online", CONTACT_STATUS_IDLE, 500, 0, true, CONTACT_STATUS_ONLINE, false},
        {"Mobile with input: Online", CONTACT_STATUS_MOBILE, 500, 0, true, CONTACT_STATUS_ONLINE, false},
        {"past the PIN-lock time: Idle and locked", CONTACT_STATUS_ONLINE, 601000, 0, true, CONTACT_STATUS_IDLE, true},
        {"Busy untouched, never locked", CONTACT_STATUS_BUSY, 36000000, 0, true, CONTACT_STATUS_BUSY, false},
        {"Away untouched", CONTACT_STATUS_AWAY, 36000000, 3, true, CONTACT_STATUS_AWAY, false},
        {"Invisible untouched", CONTACT_STATUS_INVISIBLE, 36000000, 0, true, CONTACT_STATUS_INVISIBLE, false},
        {"Offline untouched", CONTACT_STATUS_OFFLINE, 36000000, 0, true, CONTACT_STATUS_OFFLINE, false},
        {"unknown idle: no change, no lock", CONTACT_STATUS_ONLINE, kUnknown, 0, true, CONTACT_STATUS_ONLINE, false},
        {"unknown idle keeps Idle", CONTACT_STATUS_IDLE, kUnknown, 0, true, CONTACT_STATUS_IDLE, false},
        {"two in the meeting: In call", CONTACT_STATUS_IDLE, 36000000, 2, true, CONTACT_STATUS_IN_CALL, false},
        {"one in the meeting is no call", CONTACT_STATUS_ONLINE, 500, 1, true, CONTACT_STATUS_ONLINE, false},
        {"meeting over: Online", CONTACT_STATUS_IN_CALL, 500, 0, true, CONTACT_STATUS_ONLINE, false},
        {"meeting over, idle unknown: Online", CONTACT_STATUS_IN_CALL, kUnknown, 0, true, CONTACT_STATUS_ONLINE, false},
        {"signed out: nothing", CONTACT_STATUS_ONLINE, 601000, 0, false, CONTACT_STATUS_ONLINE, false},
        // A PIN the organisation requires: a status the user chose stays, the lock comes all
        // the same once idle; not before the time, not in a meeting, not signed out.
        {"required: Busy stays Busy and locks", CONTACT_STATUS_BUSY, 601000, 0, true, CONTACT_STATUS_BUSY, true, true},
        {"required: Away locks", CONTACT_STATUS_AWAY, 601000, 0, true, CONTACT_STATUS_AWAY, true, true},
        {"required: Invisible locks", CONTACT_STATUS_INVISIBLE, 601000, 0, true, CONTACT_STATUS_INVISIBLE, true, true},
        {"required: Busy before the time", CONTACT_STATUS_BUSY, 599000, 0, true, CONTACT_STATUS_BUSY, false, true},
        {"required: Busy in a meeting", CONTACT_STATUS_BUSY, 601000, 2, true, CONTACT_STATUS_BUSY, false, true},
        {"required: Busy, idle unknown", CONTACT_STATUS_BUSY, kUnknown, 0, true, CONTACT_STATUS_BUSY, false, true},
        {"required: Busy signed out", CONTACT_STATUS_BUSY, 601000, 0, false, CONTACT_STATUS_BUSY, false, true},
        {"required: Online idle locks", CONTACT_STATUS_ONLINE, 601000, 0, true, CONTACT_STATUS_IDLE, true, true},
        // The automatic idle status off: no change of status; only a required PIN locks.
        {"auto status off: untouched", CONTACT_STATUS_ONLINE, 601000, 0, true, CONTACT_STATUS_ONLINE, false, false, false},
        {"auto status off, required, in a meeting: no lock", CONTACT_STATUS_ONLINE, 601000, 2, true, CONTACT_STATUS_ONLINE, false, true, false},
        {"auto status off, required, idle: locks", CONTACT_STATUS_ONLINE, 601000, 0, true, CONTACT_STATUS_ONLINE, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written directly and not through ChooseOwnStatus, so that setting up a row sends no
        // presence.
        gTrayLocalStatus = c.before;
        idle_ = c.idleMs;
        meetingUsers_ = c.meetingUsers;
        connected_ = c.connected;
        required_ = c.required;
        autoStatus_ = c.autoStatus;
        // The rows share one fixture, so the lock count and the sent statuses must be cleared, or
        // an earlier row's lock would count for this one.
        locks_ = 0;
        ClearApplied();
        // Runs the check on this thread, so its effects can be read right after.
        IdleStatusWorker::Instance().RunOnce();
        EXPECT_EQ(OwnStatus(), c.after);
        EXPECT_EQ(locks_.load() > 0, c.locked);
        // The presence goes out for a change only.
        EXPECT_EQ(Applied(), c.after == c.before ? std::vector<int>{} : std::vector<int>{c.after});
    }
}

TEST_F(OwnStatusTest, TheUsersChoiceWinsEveryRaceWithTheWorker) {
    constexpr int kRounds = 10000;
    // Past the idle limit, so in each round the worker has a reason to turn Online into Idle just
    // as the user picks Busy.
    idle_ = 301000;
    // Two threads released together each round: the worker's check and the tray's Busy.
    std::atomic<int> round{-1}, finished{0};
    // The step is captured by value because the thread outlives this call; the two counters are
    // captured by reference and outlive the joined threads.
    const auto racer = [&](const std::function<void()>& step) {
        return std::thread([&round, &finished, step] {
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() != r) std::this_thread::yield();
                step();
                ++finished;
            }
        });
    };
    std::thread worker = racer([] { IdleStatusWorker::Instance().RunOnce(); });
    std::thread tray = racer([] { ChooseOwnStatus(CONTACT_STATUS_BUSY); });
    int failures = 0;
    for (int r = 0; r < kRounds; ++r) {
        gTrayLocalStatus = CONTACT_STATUS_ONLINE;
        ClearApplied();
        // Must be cleared before the round is published. Otherwise the 2 left from the previous
        // round would end the wait below at once, and a late reset could wipe out a thread's
        // count.
        finished = 0;
        // Releases both threads; the status and the record were reset while they were still
        // spinning on the old number.
        round = r;
        while (finished.load() < 2) std::this_thread::yield();
        // The status ends Busy and the presence last sent is Busy.
        const std::vector<int> applied = Applied();
        // Two orders are fine: the worker first gives Idle then Busy, and the user first gives
        // Busy alone, since the check leaves Busy as it is. A record ending in Idle would mean
        // that others see a status the user did not choose.
        if (OwnStatus() != CONTACT_STATUS_BUSY || applied.empty() || applied.back() != CONTACT_STATUS_BUSY) {
            // Reports only the first failing round, and without leaving the test: returning while
            // the threads are joinable would terminate the program.
            if (++failures == 1) ADD_FAILURE() << "round " << r << ": status " << OwnStatus();
        }
    }
    worker.join();
    tray.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(OwnStatusTest, WorkerRunsEverySecondFromStartUntilStop) {
    idle_ = 301000;
    IdleStatusWorker& worker = IdleStatusWorker::Instance();
    worker.Start();
    worker.Start();  // a second session start keeps the one chain
    // Polls for up to five seconds, since the status changes on the worker's thread at a moment
    // the test can't know.
    const auto waitFor = [](EContactStatus status) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (OwnStatus() != status && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return OwnStatus() == status;
    };
    ASSERT_TRUE(waitFor(CONTACT_STATUS_IDLE));
    idle_ = 200;  // input: Online within the next run
    ASSERT_TRUE(waitFor(CONTACT_STATUS_ONLINE));
    // One stop must be enough after two starts; a second chain left running would set Idle during
    // the wait below.
    worker.Stop();
    EXPECT_FALSE(worker.Running());
    idle_ = 301000;
    // Longer than the one-second period, so a run that survived the stop would see 301000 ms and
    // turn the status to Idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(OwnStatus(), CONTACT_STATUS_ONLINE) << "no run after the stop";
}

TEST_F(OwnStatusTest, ResetAtSignOutGoesBackToOnline) {
    ChooseOwnStatus(CONTACT_STATUS_BUSY);
    ResetOwnStatus();
    EXPECT_EQ(OwnStatus(), CONTACT_STATUS_ONLINE);
    // The reset sends Online as well and does not just change the stored status, so the record
    // holds both steps in order.
    EXPECT_EQ(Applied(), (std::vector<int>{CONTACT_STATUS_BUSY, CONTACT_STATUS_ONLINE}));
}

}  // namespace
