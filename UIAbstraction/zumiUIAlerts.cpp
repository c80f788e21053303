/*
 * Turns an alert kind into a sound and hands it to the registered player when nothing silences it.
 * PlayAlert checks the user's choice, the meeting state and the throttle, works out loop and
 * level, and passes on to PlayAlertSound, which checks the client lock, looks up the file name and
 * calls the player. The chosen sounds and last play times share one state behind a mutex, while
 * the volume is a separate atomic read without it.
 */
#include "UIAbstraction/zumiUIAlerts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIStatics.h"

namespace zumiUI {
namespace {

// Name to resource, as the sound folder's files are called; read through its inverse.
const std::map<std::string, int>& AlertNameTable() {
    static const std::map<std::string, int> table = [] {
        std::map<std::string, int> t = {
            {"ring", kAlertResourceRing},
            {"ring-classic", kAlertResourceRingClassic},
            {"ring-fc", kAlertResourceRingFc},
            {"dial", kAlertResourceDial},
            {"chat-a", kAlertResourceChat},
            {"pm_notification", kAlertResourcePmNotification},
            {"String-sounds-938", kAlertResourceWaitingRoom},
            {"testSound", kAlertResourceTestSound},
            {"testSpeechClip", kAlertResourceTestSpeech},
            {"dialpad_star", kAlertResourceDialpadStar},
            {"dialpad_pound", kAlertResourceDialpadPound},
        };
        // Digit 7 becomes dialpad_7 with resource 11 + 7 = 18.
        for (int digit = 0; digit <= 9; ++digit) t["dialpad_" + std::to_string(digit)] = kAlertResourceDialpad0 + digit;
        return t;
    }();
    return table;
}

const std::map<int, std::string>& AlertFileTable() {
    static const std::map<int, std::string> table = [] {
        std::map<int, std::string> t;
        // The resources in the name table are distinct, so no name is lost here; with a shared
        // one, the name later in sort order would win.
        for (const auto& [name, resource] : AlertNameTable()) t[resource] = name;
        return t;
    }();
    return table;
}

const std::map<int, int>& AlertDefaultTable() {
    static const std::map<int, int> table = [] {
        std::map<int, int> t = {
            {kAlertIncomingRing, kAlertResourceRing},
            {kAlertOutgoingRingback, kAlertResourceDial},
            {kAlertChat, kAlertResourceChat},
            {kAlertChatPane, kAlertResourceChat},
            {kAlertMessageNotification, kAlertResourcePmNotification},
            {kAlertWaitingRoom, kAlertResourceWaitingRoom},
            {kAlertSpeakerTest, kAlertResourceTestSpeech},
            {kAlertTestSound, kAlertResourceTestSound},
            {kAlertDialpadStar, kAlertResourceDialpadStar},
            {kAlertDialpadPound, kAlertResourceDialpadPound},
        };
        // Digit 7 is kind 8 + 7 = 15 and gets resource 11 + 7 = 18.
        for (int digit = 0; digit <= 9; ++digit) t[kAlertDialpad0 + digit] = kAlertResourceDialpad0 + digit;
        return t;
    }();
    return table;
}

bool AlertLoops(int kind) { return kind == kAlertOutgoingRingback || kind == kAlertTestSound; }
// Chat is dropped in a meeting whatever the settings say; the kinds in the next function are
// dropped there when muteAlertsInCall is on.
bool AlertSilencedInMeeting(int kind) { return kind == kAlertChat; }
bool AlertSilencedByMuteInCall(int kind) {
    return kind == kAlertChatPane || kind == kAlertMessageNotification || kind == kAlertWaitingRoom;
}
bool AlertQuieterInMeeting(int kind) { return kind == kAlertMessageNotification || kind == kAlertWaitingRoom; }
// The least time between two plays of a kind; 0 for no limit.
uint64_t AlertMinimumIntervalMs(int kind) { return kind == kAlertWaitingRoom ? 5000 : 0; }

struct AlertState {
    // Guards both maps below. It is not recursive, so code holding it must not call GetAlertSound
    // or SetAlertSound.
    std::mutex lock;
    std::map<int, int> selected = AlertDefaultTable();
    std::map<int, uint64_t> lastPlayed;
};

AlertState& Alerts() {
    static AlertState state;
    return state;
}

std::atomic<float> gAlertVolume{0.5f};

bool AlertCondition(const std::function<bool()>& f) { return f && f(); }

uint64_t AlertNowMs(const AlertConditions& c) {
    if (c.nowMs) return c.nowMs();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

int GetAlertSound(int kind) {
    int resource;
    {
        // The lock is released before the classicRingtone hook runs below. Indexing a kind that
        // has no entry inserts 0, which is kAlertResourceOff, so PlayAlert stays silent for an
        // unknown kind.
        AlertState& s = Alerts();
        std::lock_guard g(s.lock);
        resource = s.selected[kind];
    }
    if (kind == kAlertIncomingRing && resource == kAlertResourceRing &&
        AlertCondition(AlertConditions::Get().classicRingtone))
        return kAlertResourceRingClassic;
    return resource;
}

void SetAlertSound(int kind, int resource) {
    // Default is resolved before storing, so the selection map does not hold the placeholder 1; a
    // kind missing from the default table is switched off instead.
    if (resource == kAlertResourceDefault) {
        const auto it = AlertDefaultTable().find(kind);
        resource = it == AlertDefaultTable().end() ? kAlertResourceOff : it->second;
    }
    AlertState& s = Alerts();
    std::lock_guard g(s.lock);
    s.selected[kind] = resource;
}

void SetAlertVolume(int vol) {
    if (!((vol >= 0) && (vol <= 255)))
        zumiLog("Assert: (vol >= 0) && (vol <= 255) at zumiUIAlerts.cpp, zumiUI::SetAlertVolume", 0);
    // An out-of-range value is logged, then still converted and clamped. Volume 128 gives about
    // 0.502; above that the steeper line applies, so 192 gives 3 * 0.753 - 1 = 1.259 and 255 gives
    // 2. The two lines meet at level 0.5, which avoids a jump.
    float level = static_cast<float>(vol) / 255.0f;
    if (vol > 128) level = 3.0f * level - 1.0f;
    gAlertVolume = std::clamp(level, 0.0f, 2.0f);
}

float GetAlertVolume() { return gAlertVolume.load(); }

std::string AlertResourceToFilename(int resource) {
    // Off and Default have no file name, so they take the logged branch too.
    const auto it = AlertFileTable().find(resource);
    if (it == AlertFileTable().end()) {
        zumiLog("Assert: false && \"ZumiUIAlertResource value was not in filename map\" at zumiUIAlerts.cpp, "
                "zumiUI::AlertResourceToFilename",
                0);
        return {};
    }
    return it->second;
}

void PlayAlert(int kind, int volume) {
    zumiLog("zumiUI::PlayAlert: type " + std::to_string(kind), 2);
    if (GetAlertSound(kind) == kAlertResourceOff) return;
    const AlertConditions conditions = AlertConditions::Get();
    const bool inMeeting = AlertCondition(conditions.inMeeting);
    if (inMeeting) {
        if (AlertSilencedInMeeting(kind)) return;
        if (AlertSilencedByMuteInCall(kind) && AlertCondition(conditions.muteAlertsInCall)) return;
    }
    // The throttle comes after the meeting checks, so an alert silenced there does not start a new
    // interval. The clock hook runs under the lock and must not call back into functions that take
    // it.
    if (const uint64_t interval = AlertMinimumIntervalMs(kind)) {
        AlertState& s = Alerts();
        std::lock_guard g(s.lock);
        const uint64_t now = AlertNowMs(conditions);
        uint64_t& last = s.lastPlayed[kind];
        // 0 means not played yet. With 5000 ms, a play at 10000 blocks one at 14999 and allows one
        // at 15000. last refers into the map, so the assignment below records the play.
        if (last != 0 && now < last + interval) return;
        last = now;
    }
    const float factor = inMeeting && AlertQuieterInMeeting(kind) ? 0.75f : 1.0f;
    // An explicit volume is scaled linearly, so 255 gives 1.0, while SetAlertVolume(255) followed
    // by -1 gives 2.0. A waiting room alert at 255 in a meeting ends at 0.75.
    const float level = volume == -1 ? gAlertVolume.load() : static_cast<float>(volume) / 255.0f;
    PlayAlertSound(kind, AlertLoops(kind), factor * level);
}

void PlayAlertSound(int kind, bool loop, float level) {
    // Behind the PIN lock the client makes no sound (the lock's flag itself: nothing else has
    // to remember to silence it).
    if (AlertsLocked()) return;
    const int resource = GetAlertSound(kind);
    const AlertPlayer player = AlertPlayer::Get();
    if (!ZumiPresentOrLogOnce(static_cast<bool>(player.playFile), "zumiUI::PlayAlertSound")) return;
    const std::string name = AlertResourceToFilename(resource);
    player.playFile(name, kind, loop, level);
    // A one-off sound (not the incoming ring in a sound of the user's choosing) also sounds on
    // the desktop's default speaker when the user asked for it; the player leaves it out when
    // the alerts play there already.
    const bool ownRing = kind != kAlertIncomingRing || resource == kAlertResourceRing;
    if (!loop && ownRing && player.playOnDefaultSpeaker &&
        AlertCondition(AlertConditions::Get().ringOnDefaultDevice))
        player.playOnDefaultSpeaker(name, level);
}

void StopAlert(int kind) {
    zumiLog("zumiUI::StopAlert: type " + std::to_string(kind), 2);
    // Not gated by the lock, so a sound started before the client was locked can still be stopped.
    const AlertPlayer player = AlertPlayer::Get();
    if (player.stopFile) player.stopFile(kind);
}

bool AlertsLocked() { return gAppLocked.load(); }

void ResetAlertsForTesting() {
    AlertState& s = Alerts();
    std::lock_guard g(s.lock);
    s.selected = AlertDefaultTable();
    s.lastPlayed.clear();
    gAlertVolume = 0.5f;
}

}  // namespace zumiUI
