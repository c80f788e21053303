// The participants' bridge status and the channel's stabilization, on a clock and scheduler of
// the test's own: the 5 s rule and the heard-from-everybody rule (whichever comes first, once
// per opening), the bridge's inactive mark that only an endpoint message clears, the 10000 s
// activity window (a future timestamp is not recent), the 2 s check, and a close that
// announces nothing one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetBridgeStatus.h"

namespace {

using namespace std::chrono_literals;

struct FakeEnvironment : ZumiJitsiBridgeStatus::Environment {
    std::vector<UID> participants;
    UID self{"me", "zumi.example", "r"};
    std::map<UID, bool> connected;
    std::vector<std::pair<UID, bool>> connectedChanges, activeChanges;
    int stabilized = 0;
    int64_t nowSeconds = 1700000000;
    uint32_t nowMs = 100000;
    struct Timer {
        uint32_t dueMs;
        std::function<void()> work;
    };
    std::vector<Timer> timers;

    std::vector<UID> Participants() override { return participants; }
    UID LocalUid() override { return self; }
    bool ConnectedToVideoBridge(const UID& uid) override {
        auto it = connected.find(uid);
        return it == connected.end() || it->second;  // a new record starts connected
    }
    void SetConnectedToVideoBridge(const UID& uid, bool c) override {
        connected[uid] = c;
        connectedChanges.emplace_back(uid, c);
    }
    void BridgeChannelActiveChanged(const UID& uid, bool a) override { activeChanges.emplace_back(uid, a); }
    // What the conference service keeps for those who ask (the app share's route choice).
    std::map<UID, bool> stored;
    void StoreBridgeChannelActive(const UID& uid, bool a) override { stored[uid] = a; }
    void Stabilized() override { ++stabilized; }
    int64_t NowSeconds() override { return nowSeconds; }
    uint32_t NowMs() override { return nowMs; }
    void After(std::chrono::milliseconds delay, std::function<void()> work) override {
        timers.push_back({nowMs + static_cast<uint32_t>(delay.count()), std::move(work)});
    }
    // Moves the clocks on, running every timer that falls due in order (timers made meanwhile
    // included).
    void Advance(std::chrono::milliseconds by) {
        const uint32_t end = nowMs + static_cast<uint32_t>(by.count());
        for (;;) {
            auto next = std::min_element(timers.begin(), timers.end(),
                                         [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
            if (next == timers.end() || next->dueMs > end) break;
            const uint32_t due = next->dueMs;
            auto work = std::move(next->work);
            timers.erase(next);
            nowSeconds += (due - nowMs) / 1000;
            nowMs = due;
            work();
        }
        nowSeconds += (end - nowMs) / 1000;
        nowMs = end;
    }
};

class BridgeStatus : public ::testing::Test {
protected:
    void SetUp() override {
        env.participants = {alice, bob, env.self};
        std::sort(env.participants.begin(), env.participants.end());
        status.ParticipantsChanged();
    }
    FakeEnvironment env;
    ZumiJitsiBridgeStatus status{env};
    UID alice{"alice", "zumi.example", "a"}, bob{"bob", "zumi.example", "b"};
};

TEST_F(BridgeStatus, StabilizesOnceWhenEveryOtherParticipantWasHeardOrFiveSecondsAfterOpening) {
    struct Case {
        const char* name;
        std::vector<int> heardAtMs;  // alice, then bob; -1 never
        uint32_t stabilizedByMs;     // the first moment it is stabilized
    };
    const Case cases[] = {
        {"both heard at once", {100, 200}, 200},
        {"only one heard: the 5 s rule", {100, -1}, 5000},
        {"nobody heard", {-1, -1}, 5000},
        {"the second heard after 5 s", {100, 6000}, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment e;
        e.participants = env.participants;
        ZumiJitsiBridgeStatus s{e};
        s.ParticipantsChanged();
        s.ChannelOpened();
        uint32_t stabilizedAt = 0;
        for (uint32_t ms = 0; ms <= 7000; ms += 100) {
            if (c.heardAtMs[0] == int(ms)) s.EndpointMessage(alice);
            if (c.heardAtMs[1] == int(ms)) s.EndpointMessage(bob);
            if (e.stabilized && !stabilizedAt) stabilizedAt = ms;
            e.Advance(100ms);
        }
        EXPECT_EQ(stabilizedAt, c.stabilizedByMs);
        EXPECT_EQ(e.stabilized, 1);
        EXPECT_TRUE(s.IsStabilized());
    }
}

TEST_F(BridgeStatus, AQuickCloseAndReopenWaitsFiveSecondsFromTheNewOpening) {
    status.ChannelOpened();
    env.Advance(3000ms);
    status.ChannelClosed();
    status.ChannelOpened();
    env.Advance(2500ms);  // the first opening's task: too little since the reopening
    EXPECT_EQ(env.stabilized, 0);
    env.Advance(2500ms);
    EXPECT_EQ(env.stabilized, 1);
}

TEST_F(BridgeStatus, ChangesBeforeStabilizationAreStoredSilentlyAndAfterwardsAnnounced) {
    status.ChannelOpened();
    status.EndpointMessage(alice);
    EXPECT_TRUE(status.IsBridgeChannelActive(alice));
    EXPECT_TRUE(env.activeChanges.empty());
    EXPECT_TRUE(env.stored[alice]) << "kept for those who ask, announced or not";
    status.EndpointMessage(bob);
    ASSERT_EQ(env.stabilized, 1);
    // Past the window the periodic check finds them gone from the channel, and says so.
    env.nowSeconds += ZumiJitsiBridgeStatus::kActivityWindowSeconds;
    env.Advance(2000ms);
    EXPECT_FALSE(status.IsBridgeChannelActive(alice));
    // In the participants' (UID) order.
    std::vector<std::pair<UID, bool>> expected = {{alice, false}, {bob, false}};
    if (bob < alice) std::swap(expected[0], expected[1]);
    EXPECT_EQ(env.activeChanges, expected);
}

TEST_F(BridgeStatus, TheBridgesInactiveMarkHoldsUntilTheParticipantIsHeardFrom) {
    status.ChannelOpened();
    status.Connectivity(alice, false);
    ASSERT_EQ(env.connectedChanges, (std::vector<std::pair<UID, bool>>{{alice, false}}));
    EXPECT_TRUE(status.IsMarkedInactiveByBridge(alice));
    // The timestamp rule (her record is new) does not bring her back.
    env.Advance(6000ms);
    EXPECT_FALSE(env.connected[alice]);
    // Reported active again, when already so: nothing more.
    status.Connectivity(bob, true);
    EXPECT_EQ(env.connectedChanges.size(), 1u);
    // Her next endpoint message does.
    status.EndpointMessage(alice);
    EXPECT_TRUE(env.connected[alice]);
    EXPECT_FALSE(status.IsMarkedInactiveByBridge(alice));
    EXPECT_EQ(env.connectedChanges.back(), std::make_pair(alice, true));
    // And the bridge's own "true" clears the mark too.
    status.Connectivity(bob, false);
    status.Connectivity(bob, true);
    EXPECT_TRUE(env.connected[bob]);
    EXPECT_FALSE(status.IsMarkedInactiveByBridge(bob));
}

TEST_F(BridgeStatus, TheActivityWindowIsTenThousandSecondsAndAFutureStampIsNotRecent) {
    struct Case {
        const char* name;
        int64_t messageAge;  // the message's age at the check; negative: from the future
        bool active;
    };
    const Case cases[] = {
        {"just now", 0, true},
        {"9999 s ago", 9999, true},
        {"10000 s ago", 10000, false},
        {"from the future", -5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment e;
        e.participants = {alice};
        ZumiJitsiBridgeStatus s{e};
        // Her record is old: only the message can keep her connected.
        e.nowSeconds -= 20000;
        s.ParticipantsChanged();
        e.nowSeconds += 20000;
        s.ChannelOpened();
        const int64_t now = e.nowSeconds;
        const int64_t check = now + 2;  // the first periodic check
        e.nowSeconds = check - c.messageAge;
        s.EndpointMessage(alice);
        e.nowSeconds = now;
        e.Advance(2000ms);
        ASSERT_EQ(e.nowSeconds, check);
        EXPECT_EQ(s.IsBridgeChannelActive(alice), c.active);
        EXPECT_EQ(e.ConnectedToVideoBridge(alice), c.active);
    }
}

TEST_F(BridgeStatus, ANeverHeardParticipantStaysConnectedForTheWindowAfterItsRecordWasMade) {
    status.ChannelOpened();
    env.Advance(2000ms);
    EXPECT_TRUE(env.ConnectedToVideoBridge(alice));
    EXPECT_FALSE(status.IsBridgeChannelActive(alice));
    env.nowSeconds += ZumiJitsiBridgeStatus::kActivityWindowSeconds;
    env.Advance(2000ms);
    EXPECT_FALSE(env.ConnectedToVideoBridge(alice));
}

TEST_F(BridgeStatus, ClosingMakesEveryUnmarkedParticipantConnectedAndNobodyActiveWithoutAnnouncing) {
    status.ChannelOpened();
    status.EndpointMessage(alice);
    status.EndpointMessage(bob);
    ASSERT_EQ(env.stabilized, 1);
    env.connected[bob] = false;  // as the window rule could have left him
    status.Connectivity(alice, false);
    env.connectedChanges.clear();
    status.ChannelClosed();
    EXPECT_FALSE(status.IsStabilized());
    EXPECT_FALSE(status.IsBridgeChannelActive(alice));
    EXPECT_FALSE(status.IsBridgeChannelActive(bob));
    EXPECT_TRUE(env.activeChanges.empty());
    EXPECT_FALSE(env.stored[alice]);
    EXPECT_FALSE(env.stored[bob]);
    // bob comes back; alice, marked by the bridge, does not.
    EXPECT_EQ(env.connectedChanges, (std::vector<std::pair<UID, bool>>{{bob, true}}));
    EXPECT_FALSE(env.connected[alice]);
    // The periodic check ends at its first tick on a closed channel, and the 5 s rule finds
    // the channel closed; a reset forgets it all.
    env.Advance(6000ms);
    EXPECT_EQ(env.stabilized, 1);
    EXPECT_TRUE(env.timers.empty());
    status.Reset();
    EXPECT_FALSE(status.IsMarkedInactiveByBridge(alice));
}

TEST_F(BridgeStatus, OneParticipantLeftUnheardLeavingLetsTheChannelStabilize) {
    status.ChannelOpened();
    status.EndpointMessage(alice);
    EXPECT_EQ(env.stabilized, 0);
    env.participants.erase(std::find(env.participants.begin(), env.participants.end(), bob));
    status.ParticipantLeft(bob);
    EXPECT_EQ(env.stabilized, 1);
}

}  // namespace
