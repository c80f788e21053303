#pragma once
// Alert sounds: rings, chimes, test sounds and dial-pad tones. A caller asks for an alert by
// its kind; this layer maps the kind to a sound, decides whether it may sound now (the user's
// choice, meetings, throttling, the client's lock), picks loop and volume and hands the sound
// to the player the audio service registers. Everything runs on the caller's thread; until a
// player is registered a sound is dropped with one log line.
#include <cstdint>
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace zumiUI {

// The sounds; the name of each is its file's base name in the sound folder.
enum ZumiUIAlertResource : int {
    kAlertResourceOff = 0,
    kAlertResourceDefault = 1,  // only as SetAlertSound's argument: the kind's own sound
    kAlertResourceRing = 2,
    kAlertResourceRingClassic = 3,
    kAlertResourceRingFc = 4,
    kAlertResourceDial = 5,
    kAlertResourceChat = 6,
    kAlertResourcePmNotification = 7,
    kAlertResourceWaitingRoom = 8,
    kAlertResourceTestSound = 9,
    kAlertResourceTestSpeech = 10,
    kAlertResourceDialpad0 = 11,  // 11 + digit up to 20
    kAlertResourceDialpadStar = 21,
    kAlertResourceDialpadPound = 22,
};

// The alert kinds.
enum ZumiUIAlert : int {
    kAlertIncomingRing = 0,
    kAlertOutgoingRingback = 1,
    kAlertChat = 2,
    kAlertChatPane = 3,
    kAlertMessageNotification = 4,
    kAlertWaitingRoom = 5,
    kAlertSpeakerTest = 6,
    kAlertTestSound = 7,
    kAlertDialpad0 = 8,  // 8 + digit up to 17
    kAlertDialpadStar = 18,
    kAlertDialpadPound = 19,
};

// What decides whether an alert may sound; the client registers them at start. Empty
// members count as "no" (not in a meeting, setting off), the clock as the process tick.
struct AlertConditions : RegisteredHooks<AlertConditions> {
    // Someone's meeting state is running.
    std::function<bool()> inMeeting;
    // The account's "muteAlertsInCall" and the desktop user's "classicRingtone".
    std::function<bool()> muteAlertsInCall;
    std::function<bool()> classicRingtone;
    // The desktop user's "audioRingOnDefaultDevice": alerts sound on the default speaker too.
    std::function<bool()> ringOnDefaultDevice;
    // Milliseconds of the throttle's clock.
    std::function<uint64_t()> nowMs;

    ZUMI_SLOTS(AlertConditions, inMeeting, muteAlertsInCall, classicRingtone, ringOnDefaultDevice, nowMs)
};

// The player: the audio service's file playback. name is the sound's base name, level the
// factor applied to its samples.
struct AlertPlayer : RegisteredHooks<AlertPlayer> {
    std::function<void(const std::string& name, int kind, bool loop, float level)> playFile;
    std::function<void(int kind)> stopFile;
    // The sound once more on the sound server's default speaker, unless the alerts play there
    // already.
    std::function<void(const std::string& name, float level)> playOnDefaultSpeaker;

    ZUMI_SLOTS(AlertPlayer, playFile, stopFile, playOnDefaultSpeaker)
};

// volume 0..255, or -1 for the alert volume.
void PlayAlert(int kind, int volume);
void StopAlert(int kind);
// The resource that plays for the kind; 0 when it is off.
int GetAlertSound(int kind);
// 1 selects the kind's own sound, 0 switches the kind off, any other value that resource.
void SetAlertSound(int kind, int resource);
// 0..128 map linearly onto 0..~0.5, 129..255 onto ~0.52..2.
void SetAlertVolume(int volume);
float GetAlertVolume();
// The sound's base name; empty (and logged) for a resource that names none.
std::string AlertResourceToFilename(int resource);
// The play step after the checks of PlayAlert.
void PlayAlertSound(int kind, bool loop, float level);

// The client is locked behind its PIN: no alert sounds.
bool AlertsLocked();

// Tests: every kind back to its own sound, the throttle forgotten, volume 0.5.
void ResetAlertsForTesting();

}  // namespace zumiUI
