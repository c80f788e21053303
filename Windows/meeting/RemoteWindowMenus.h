#pragma once
// The remote camera window's end-call button: what ending the call with one participant
// means with and without a meeting. Qt thread only.
#include <QString>

#include "ApplicationLayer/UID/UID.h"

class QMenu;
class QWidget;

// A one-to-one call (no meeting runs) hangs up every call of the participant; an ad-hoc
// meeting of two leaves at once; a larger or arranged meeting asks with a menu (leave the
// call, or remove the participant) opened under anchor. Returns that menu, else null.
// name is the participant's display name, shown as plain text.
QMenu* EndCallWithParticipant(QWidget* window, QWidget* anchor, const UID& user, const QString& name);

#include <cstdint>
#include <functional>

#include "Tools/DesignPatterns/RegisteredHooks.h"

// Bit of a client's second capability word: it takes requests to share its desktop.
constexpr uint32_t kZumiCapability2TakesDesktopShareRequests = 0x10;

// What the remote window's "more" menu may do with the participant, as the meeting and
// conference side registers it. An absent entry offers nothing: no "Mute" or "Make host"
// outside a conference, and a participant whose client is not known to take desktop-sharing
// requests is not sent one.
struct RemoteParticipantActions : RegisteredHooks<RemoteParticipantActions> {
    // The signed-in user may mute the participant (a moderator, outside a kind-1 meeting).
    std::function<bool(const UID&)> canMute;
    std::function<void(const UID&)> mute;
    // The signed-in user may make the participant a host.
    std::function<bool(const UID&)> canMakeHost;
    std::function<void(const UID&)> makeHost;
    // The participant's client takes desktop-sharing requests; and sending one.
    std::function<bool(const UID&)> acceptsDesktopShareRequests;
    std::function<void(const UID&)> requestDesktopShare;

    ZUMI_SLOTS(RemoteParticipantActions, canMute, mute, canMakeHost, makeHost, acceptsDesktopShareRequests,
               requestDesktopShare)
};

// The window's place in the meeting window, as the "more" menu offers to change it: with the
// meeting-window mode on, "Snap in" while the window stands alone and "Pop out" while it is
// docked and the meeting window lets it go.
struct RemoteMoreMenuDocking {
    bool offered = false;
    bool docked = false;
    bool popOutAllowed = false;
    std::function<void(bool dock)> setDocked;
};

// The "more" menu over the participant's video, opened just above anchor: "Snap in" or "Pop
// out" (see RemoteMoreMenuDocking), "Mute" (disabled while the participant's microphone-off
// mark shows), "Make host" and "Request Desktop Sharing", each where it applies. Their
// confirmations open over boxParent. Returns the menu.
// Whether the participant's client is known to take desktop-sharing requests.
bool ParticipantTakesDesktopShareRequests(const UID& user);
// The name the meeting's boxes call a participant by: the one he gave the meeting, as his
// windows show it, else the address book's, else "this user".
std::string MeetingParticipantName(const UID& user);

QMenu* ShowRemoteMoreMenu(QWidget* window, QWidget* anchor, QWidget* boxParent, const UID& user, bool micMutedMark,
                          const RemoteMoreMenuDocking& docking = {});
