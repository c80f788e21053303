#pragma once
// What the core-to-UI calls hand the meeting's Participants panel, as its area registers it.
// An absent entry: no panel in this program.
#include <functional>

#include "Tools/DesignPatterns/RegisteredHooks.h"

// A participant, passed through by reference to the panel that the UI fills.
class UID;

namespace zumiUI {
struct ParticipantsPanelHooks : RegisteredHooks<ParticipantsPanelHooks> {
    // The caller's thread (the panel posts to the Qt thread): a participant's microphone mark;
    // the null participant marks nobody.
    std::function<void(const UID& user, bool muted)> participantAudioMuted;

    ZUMI_SLOTS(ParticipantsPanelHooks, participantAudioMuted)
};
}  // namespace zumiUI
