// The alert table: which sound a kind plays, with what loop and level, and when it stays
// silent (switched off, in a meeting, throttled, locked).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "UIAbstraction/zumiUIAlerts.h"
#include "UIAbstraction/zumiUIStatics.h"

namespace {

// One call of playFile, with its arguments as they arrived.
struct Played {
    std::string name;
    int kind;
    bool loop;
    float level;
};

// Replaces the player and the conditions with closures over the fixture. They read the fields when
// an alert is played, so a test changes the situation by assigning to inMeeting, muteInCall,
// classic or now, without installing anything again.
class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Alert settings are shared by the whole process, so they are reset on both sides of a
        // test.
        zumiUI::ResetAlertsForTesting();
        zumiUI::AlertPlayer player;
        player.playFile = [this](const std::string& name, int kind, bool loop, float level) {
            played.push_back({name, kind, loop, level});
        };
        player.stopFile = [this](int kind) { stopped.push_back(kind); };
        zumiUI::AlertPlayer::Set(std::move(player));
        zumiUI::AlertConditions conditions;
        conditions.inMeeting = [this] { return inMeeting; };
        conditions.muteAlertsInCall = [this] { return muteInCall; };
        conditions.classicRingtone = [this] { return classic; };
        conditions.nowMs = [this] { return now; };
        zumiUI::AlertConditions::Set(std::move(conditions));
    }
    void TearDown() override {
        // The closures capture this, so they must be taken out before the fixture is destroyed.
        zumiUI::AlertPlayer::Set({});
        zumiUI::AlertConditions::Set({});
        zumiUI::ResetAlertsForTesting();
    }
    std::vector<Played> played;
    std::vector<int> stopped;
    bool inMeeting = false, muteInCall = false, classic = false;
    // The clock stands still unless a test moves it, so the throttle is tested without waiting.
    uint64_t now = 100000;
};

TEST_F(AlertsTest, EachKindPlaysItsSoundWithItsLoopAndLevel) {
    struct Row {
        int kind;
        bool meeting, mute;
        const char* name;  // nullptr: silent
        bool loop;
        float level;
    };
    // Being in a meeting is enough to silence kind 2, while kinds 3 and 4 fall silent only when
    // alerts are muted in calls as well. Kind 4 plays at three quarters of the usual level: 0.75 *
    // 0.5 = 0.375. The dial pad digits are checked at both ends, the digit being the kind minus 8:
    // 8 gives dialpad_0 and 17 gives dialpad_9.
    const Row rows[] = {
        {0, false, false, "ring", false, 0.5f},
        {1, false, false, "dial", true, 0.5f},
        {2, false, false, "chat-a", false, 0.5f},
        {2, true, false, nullptr, false, 0},
        {3, true, false, "chat-a", false, 0.5f},
        {3, true, true, nullptr, false, 0},
        {4, true, false, "pm_notification", false, 0.375f},
        {4, true, true, nullptr, false, 0},
        {5, false, true, "String-sounds-938", false, 0.5f},
        {6, false, false, "testSpeechClip", false, 0.5f},
        {7, false, false, "testSound", true, 0.5f},
        {8, false, false, "dialpad_0", false, 0.5f},
        {17, false, false, "dialpad_9", false, 0.5f},
        {18, false, false, "dialpad_star", false, 0.5f},
        {19, false, false, "dialpad_pound", false, 0.5f},
        // The ring sounds in meetings too.
        {0, true, true, "ring", false, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " meeting " << row.meeting << " mute " << row.mute);
        // Clears what earlier rows left behind, so that no row depends on the one before it.
        zumiUI::ResetAlertsForTesting();
        played.clear();
        inMeeting = row.meeting;
        muteInCall = row.mute;
        // -1 gives no explicit volume, so the kind's usual level applies.
        zumiUI::PlayAlert(row.kind, -1);
        if (!row.name) {
            EXPECT_TRUE(played.empty());
            continue;
        }
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played[0].name, row.name);
        EXPECT_EQ(played[0].kind, row.kind);
        EXPECT_EQ(played[0].loop, row.loop);
        EXPECT_FLOAT_EQ(played[0].level, row.level);
    }
}

// Up to 128 the level is v / 255, above that 3v / 255 - 1. The two lines meet at 127.5, where both
// give 0.5, so the step from 128 (about 0.502) to 129 (about 0.518) is small, and 255 reaches 2.
TEST_F(AlertsTest, VolumeMapsLinearlyThenSteeper) {
    zumiUI::SetAlertVolume(128);
    EXPECT_FLOAT_EQ(zumiUI::GetAlertVolume(), 128.0f / 255.0f);
    zumiUI::SetAlertVolume(129);
    EXPECT_FLOAT_EQ(zumiUI::GetAlertVolume(), 3.0f * 129.0f / 255.0f - 1.0f);
    zumiUI::SetAlertVolume(255);
    EXPECT_FLOAT_EQ(zumiUI::GetAlertVolume(), 2.0f);
    zumiUI::SetAlertVolume(0);
    EXPECT_FLOAT_EQ(zumiUI::GetAlertVolume(), 0.0f);
    // Out of range: clamped by the formula.
    zumiUI::SetAlertVolume(400);
    EXPECT_FLOAT_EQ(zumiUI::GetAlertVolume(), 2.0f);
    // An explicit volume is its share of 255.
    zumiUI::PlayAlert(6, 255);
    ASSERT_EQ(played.size(), 1u);
    // The volume set just before would give 2, so a level of 1 shows that the explicit value takes
    // its place.
    EXPECT_FLOAT_EQ(played[0].level, 1.0f);
}

// The first alert sounds at 100000. The one at 104999 is dropped, and the one at 105000 sounds, so
// exactly five seconds are enough. The dropped attempt does not restart the wait, or the third
// would be dropped too.
TEST_F(AlertsTest, TheWaitingRoomAlertSoundsOnceInFiveSeconds) {
    zumiUI::PlayAlert(5, -1);
    now += 4999;
    zumiUI::PlayAlert(5, -1);
    EXPECT_EQ(played.size(), 1u);
    now += 1;
    zumiUI::PlayAlert(5, -1);
    EXPECT_EQ(played.size(), 2u);
    // No other kind is throttled.
    zumiUI::PlayAlert(3, -1);
    zumiUI::PlayAlert(3, -1);
    EXPECT_EQ(played.size(), 4u);
}

// With the classic flag on and no choice made, kind 0 plays "ring-classic"; an explicit choice of
// 4 overrides the flag and plays "ring-fc".
TEST_F(AlertsTest, RingSelectionClassicOffAndLock) {
    classic = true;
    zumiUI::PlayAlert(0, -1);
    zumiUI::SetAlertSound(0, 4);
    zumiUI::PlayAlert(0, -1);
    zumiUI::SetAlertSound(0, 1);
    // The 1 is not kept as given but reads back as 3.
    EXPECT_EQ(zumiUI::GetAlertSound(0), 3);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].name, "ring-classic");
    EXPECT_EQ(played[1].name, "ring-fc");
    // Sound 0 switches a kind off, so the count stays at 2.
    zumiUI::SetAlertSound(3, 0);
    zumiUI::PlayAlert(3, -1);
    EXPECT_EQ(played.size(), 2u);
    // The PIN lock's own flag silences them; unlocked, they sound again.
    gAppLocked = true;
    zumiUI::PlayAlert(0, -1);
    EXPECT_EQ(played.size(), 2u);
    // A process-wide flag that must be false again before other tests play alerts.
    gAppLocked = false;
    zumiUI::PlayAlert(0, -1);
    EXPECT_EQ(played.size(), 3u);
    zumiUI::StopAlert(1);
    // The stop request reaches the player with its kind, although kind 1 was never played here.
    EXPECT_EQ(stopped, (std::vector<int>{1}));
    // A kind that is not in the table gives an empty name.
    EXPECT_EQ(zumiUI::AlertResourceToFilename(99), "");
}

}  // namespace
