/*
 * Tells the other participants which auxiliary microphones they may see and which feed is active.
 * Public calls only post a task; the task reads the settings, devices and roles when it runs, so
 * it sends the state of that moment. A broadcast builds one state for moderators and one for the
 * rest, while a single recipient gets a state built for his own role.
 */
#include "MediaService/Audio/zumiMicrophoneInfo.h"

#include <algorithm>
#include <utility>

#include "MediaService/Audio/zumiAudioLog.h"

zumi::media::proto::MicrophoneState ZumiBuildMicrophoneState(uint8_t activeFeed, int recipientRole,
                                                             const std::set<std::string>& currentDeviceIds,
                                                             const ZumiMicFeedSharingMap& feeds) {
    zumi::media::proto::MicrophoneState state;
    for (const auto& [id, feed] : feeds) {
        // The main microphone is never listed as a device; it shows only as active feed 0.
        if (id == 0) continue;
        if (!feed.deviceId || feed.deviceId->empty()) continue;
        // No sharing value or 0 hides the feed from everyone, 1 shows it to moderators only, and
        // other values show it to each recipient.
        if (!feed.sharing || *feed.sharing == 0) continue;
        if (*feed.sharing == 1 && recipientRole != kZumiMeetingRoleModerator) continue;
        // A configured device that is not among the current ones is left out.
        if (!currentDeviceIds.count(*feed.deviceId)) continue;
        auto* info = state.add_devices();
        info->set_id(id);
        info->set_label(feed.label.value_or(std::string()));
    }
    // Added even when the list is empty or does not contain that feed.
    state.add_active_feed_id(activeFeed);
    return state;
}

std::string ZumiMicrophoneStateText(const zumi::media::proto::MicrophoneState& state) {
    std::string text = "devices: ";
    for (const auto& d : state.devices()) text += (ZumiFormat("%1%:%2%") % d.id() % d.label()).str();
    // The brackets hold how many ids follow, not the ids: a single active feed 3 reads "[1] 3".
    text += " activeFeedId: [" + std::to_string(state.active_feed_id_size()) + "] ";
    for (int i = 0; i < state.active_feed_id_size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(state.active_feed_id(i));
    }
    return text;
}

void ZumiMicrophoneInfoSender::SendMicrophoneDeviceInfo() {
    env_.post(anchor_.Bind([](ZumiMicrophoneInfoSender& s) { s.SendToAll(); }));
}

void ZumiMicrophoneInfoSender::SendMicrophoneDeviceInfo(ZumiNetUID uid) {
    env_.post(anchor_.Bind([uid](ZumiMicrophoneInfoSender& s) { s.SendToOne(uid); }));
}

void ZumiMicrophoneInfoSender::Send(const std::vector<ZumiNetUID>& recipients,
                                    const zumi::media::proto::MicrophoneState& state) {
    const auto transport = env_.transport ? env_.transport() : nullptr;
    // Without a transport the message is dropped, not kept for later.
    if (!transport) return;
    zumi::media::proto::MediaMessage message;
    *message.mutable_microphone_state() = state;
    transport->SendMessage(kZumiProtobufMedia, message, recipients, true);
}

void ZumiMicrophoneInfoSender::SendToAll() {
    // Sets, so a participant listed twice with the same role gets one message.
    std::set<ZumiNetUID> moderators, others;
    for (const Participant& p : env_.participants ? env_.participants() : std::vector<Participant>{}) {
        if (p.uid == Own()) continue;
        (p.role == kZumiMeetingRoleModerator ? moderators : others).insert(p.uid);
    }
    if (moderators.empty() && others.empty()) return;
    // Read once for both groups, so that their states differ only by what the role may see.
    const std::set<std::string> ids = env_.currentMicrophoneIds ? env_.currentMicrophoneIds() : std::set<std::string>{};
    const ZumiMicFeedSharingMap feeds = env_.feeds ? env_.feeds() : ZumiMicFeedSharingMap{};
    const uint8_t active = env_.activeFeed ? env_.activeFeed() : 0;
    if (!moderators.empty()) {
        const auto state = ZumiBuildMicrophoneState(active, kZumiMeetingRoleModerator, ids, feeds);
        Send({moderators.begin(), moderators.end()}, state);
        ZumiAudioLog(ZumiFormat("ZumiAudioService::SendMicrophoneDeviceInfo() moderators %1%") %
                         ZumiMicrophoneStateText(state),
                     2);
    }
    if (!others.empty()) {
        // The builder only compares the role with the moderator's, so 2 stands in for all the
        // remaining roles.
        const auto state = ZumiBuildMicrophoneState(active, 2, ids, feeds);
        Send({others.begin(), others.end()}, state);
        ZumiAudioLog(ZumiFormat("ZumiAudioService::SendMicrophoneDeviceInfo() participants %1%") %
                         ZumiMicrophoneStateText(state),
                     2);
    }
}

void ZumiMicrophoneInfoSender::SendToOne(ZumiNetUID uid) {
    if (uid == Own()) return;
    const std::optional<int> role = env_.participantRole ? env_.participantRole(uid) : std::nullopt;
    // No role means the user is not a known participant, and nothing is sent to him.
    if (!role) return;
    const std::set<std::string> ids = env_.currentMicrophoneIds ? env_.currentMicrophoneIds() : std::set<std::string>{};
    const auto state = ZumiBuildMicrophoneState(env_.activeFeed ? env_.activeFeed() : 0, *role, ids,
                                                env_.feeds ? env_.feeds() : ZumiMicFeedSharingMap{});
    ZumiAudioLog(ZumiFormat("ZumiAudioService::SendMicrophoneDeviceInfo() to user %1% %2% %3%") %
                     (env_.uidText ? env_.uidText(uid) : std::to_string(uid)) % ZumiMicrophoneStateText(state) % *role,
                 2);
    Send({uid}, state);
}
