#pragma once
// What the core-to-UI calls hand the meeting's Participants panel, as its area registers it.
// An absent entry: no panel in this program.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace zumiUI {
struct ParticipantsPanelHooks : RegisteredHooks<ParticipantsPanelHooks> {
    // Qt thread: a participant's microphone mark, by the participant's full JID.
    std::function<void(const std::string& fullJid, bool muted)> participantAudioMuted;
};
}  // namespace zumiUI
