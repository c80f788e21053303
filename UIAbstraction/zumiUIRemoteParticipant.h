#pragma once
// Where a remote participant's window takes the participant's audio and cameras: the media
// side registers these when it starts; an absent entry leaves that request out and the
// control keeps its own state.
#include <cstdint>
#include <functional>

#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "UIAbstraction/IUIQueryInterface.h"

// A participant, passed through by reference to the media side that fills these.
class UID;

struct RemoteParticipantHooks : RegisteredHooks<RemoteParticipantHooks> {
    // The playback volume of the participant, 0..60; -1 when unknown.
    std::function<int(const UID& user)> getVolume;
    std::function<void(const UID& user, int volume)> setVolume;
    // Makes the participant send the external microphone (true) or the normal one (false).
    std::function<void(const UID& user, bool external)> switchActiveMic;
    // What the participant last announced of his microphones (none when nothing was).
    std::function<MicState(const UID& user)> remoteMicState;
    // Asks the participant's client to start or stop sending one of its extra cameras.
    std::function<void(const UID& user, uint8_t feedId, bool on)> requestRemoteCamera;
    // Whether one of the participant's extra cameras reaches us now (its feed is in his media).
    std::function<bool(const UID& user, uint8_t feedId)> remoteCameraActive;
    // Whether the phone bridge's window offers the dial keypad: in an ordinary meeting whose
    // moderator the user is, with dialling out allowed.
    std::function<bool()> dialKeypadAllowed;
    // Opens the meeting window's dial keypad (nothing without a meeting window).
    std::function<void()> openDialKeypad;
    // The window of a phone bridge line (`user`) goes: the meeting window's keypad closes
    // unless another line of the bridge stays in the meeting.
    std::function<void(const UID& user)> phoneBridgeWindowGone;

    ZUMI_SLOTS(RemoteParticipantHooks, getVolume, setVolume, switchActiveMic, remoteMicState, requestRemoteCamera,
               remoteCameraActive, dialKeypadAllowed, openDialKeypad, phoneBridgeWindowGone)
};
