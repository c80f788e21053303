// The conference service's side of the bridge: the participants' bridge status, the receive
// constraints the windows ask for, and the direct call that may replace the bridge while
// only two participants remain.
#include <gloox/jid.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

void RunOnOperator(ZumiConferenceBridgeHooks::Work work) {
    if (const auto run = ZumiConferenceBridgeHooks::Get().run) run(std::move(work));
}

// Nicks ordered byte by byte as signed values, so both sides of a pair agree on which of
// them calls.
bool NickBefore(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// A direct call placed through the room is for two alone: once a third is in the room it ends
// (the media go through the bridge again), while both stay in the conference. A call with the
// same user that was not placed through this room is left alone.
void EndDirectCallsThroughRoom(const std::string& room, const std::vector<std::pair<UID, std::string>>& others) {
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!mesh || room.empty()) return;
    for (const auto& [uid, nick] : others) {
        auto user = mesh->GetUser(uid);
        if (!user || nick.empty() || user->IsCallIdle()) continue;
        if (user->GetCallResourceUid() != UID(gloox::JID(room + "/" + nick))) continue;
        zumiLog("[Jitsi Meet] direct call with " + nick + " hung up: a third participant joined", 2);
        user->HangUp();
    }
}

}  // namespace

bool ZumiJitsiMeetService::IsUserConnectedToVideoBridge(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    return it != byUid_.end() && it->second->connectedToVideoBridge;
}

void ZumiJitsiMeetService::p_SetUserBridgeConnectivity(const UID& uid, bool active) {
    auto it = byUid_.find(uid);
    if (it == byUid_.end() || it->second->connectedToVideoBridge == active) return;
    it->second->connectedToVideoBridge = active;
    RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserVideoBridgeConnectionStatusChanged(uid, active); });
}

bool ZumiJitsiMeetService::IsUserVideoSuspended(const UID& uid, unsigned char feedId) {
    const std::string source = GetUserFeedSourceName(uid, feedId);
    std::lock_guard g(stateLock_);
    return forwardingReported_ && !source.empty() && !forwardedSources_.count(source);
}

std::optional<uint32_t> ZumiJitsiMeetService::SinceForwardingChangedMs(const std::string& sourceName) {
    std::lock_guard g(stateLock_);
    const auto it = forwardingChangedMs_.find(sourceName);
    if (it == forwardingChangedMs_.end()) return std::nullopt;
    return zplat::MonotonicMs32() - it->second;
}

void ZumiJitsiMeetService::p_NoteForwardedSources(const std::set<std::string>& sources) {
    // Only how recent a change is matters, and only for a few seconds: older stamps go, so a
    // bridge that names ever new sources cannot grow the record.
    constexpr uint32_t kKeptMs = 10000;
    const uint32_t now = zplat::MonotonicMs32();
    std::lock_guard g(stateLock_);
    std::erase_if(forwardingChangedMs_, [now](const auto& entry) { return now - entry.second > kKeptMs; });
    // Before the first word everything flowed; from then on each start or stop counts.
    for (const std::string& name : sources)
        if (!forwardingReported_ || !forwardedSources_.count(name)) forwardingChangedMs_[name] = now;
    for (const std::string& name : forwardedSources_)
        if (!sources.count(name)) forwardingChangedMs_[name] = now;
    forwardedSources_ = sources;
    forwardingReported_ = true;
}

void ZumiJitsiMeetService::p_ClearForwardedSources() {
    std::lock_guard g(stateLock_);
    forwardedSources_.clear();
    forwardingChangedMs_.clear();
    forwardingReported_ = false;
}

bool ZumiJitsiMeetService::IsBridgeChannelConnected() {
    std::lock_guard g(stateLock_);
    return bridgeChannelConnected_;
}

bool ZumiJitsiMeetService::IsUserBridgeChannelActive(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    return it != byUid_.end() && it->second->bridgeChannelActive;
}

void ZumiJitsiMeetService::p_SetBridgeChannelConnected(bool connected) {
    std::lock_guard g(stateLock_);
    bridgeChannelConnected_ = connected;
}

void ZumiJitsiMeetService::p_SetUserBridgeChannelActive(const UID& uid, bool active) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    if (it != byUid_.end()) it->second->bridgeChannelActive = active;
}

void ZumiJitsiMeetService::VideoConstraintsSet(const VideoConstraints& c) {
    RunOnOperator([c](ZumiJitsiMeetMessageOperator& op) { op.VideoConstraintsSet(c); });
}

void ZumiJitsiMeetService::VideoConstraintsSet(const U_Feed_ID_type& feed, const VideoConstraints& c) {
    if (feed.uid == UID::myself()) return;
    RunOnOperator([feed, c](ZumiJitsiMeetMessageOperator& op) { op.VideoConstraintsSet(feed, c); });
}

void ZumiJitsiMeetService::VideoConstraintsRemove(const U_Feed_ID_type& feed) {
    RunOnOperator([feed](ZumiJitsiMeetMessageOperator& op) { op.VideoConstraintsRemove(feed); });
}

void ZumiJitsiMeetService::VideoConstraintsAddOnstageSources(const std::set<U_Feed_ID_type>& feeds) {
    RunOnOperator([feeds](ZumiJitsiMeetMessageOperator& op) { op.VideoConstraintsAddOnstageSources(feeds); });
}

void ZumiJitsiMeetService::VideoConstraintsRemoveOnstageSources(const std::set<U_Feed_ID_type>& feeds) {
    RunOnOperator([feeds](ZumiJitsiMeetMessageOperator& op) { op.VideoConstraintsRemoveOnstageSources(feeds); });
}

void ZumiJitsiMeetService::p_CheckInitiateP2PConnection() {
    const UID me = UID::myself();
    if (byUid_.size() > 2) {
        std::vector<std::pair<UID, std::string>> others;
        for (const auto& [uid, p] : byUid_)
            if (uid != me) others.emplace_back(uid, p->nick);
        EndDirectCallsThroughRoom(meetingJid_, others);
        return;
    }
    // Only the normal mode calls: in selective mode the client talks to whom it chose.
    if (selectiveMode_.GetMode() != 0) return;
    const auto& settings = ZumiRuntimeSettings::Instance();
    if (settings.disableP2PWebRTC || settings.onlyUseMediaServer) return;
    if (byUid_.size() != 2) return;
    std::string ownNick, otherNick;
    UID other;
    for (const auto& [uid, p] : byUid_) {
        if (uid == me) {
            ownNick = p->nick;
        } else {
            otherNick = p->nick;
            other = uid;
        }
    }
    // A client that takes protobuf messages decides by the nicks as this one does; an older
    // one never calls, so this side does whatever the nicks say.
    const std::string resource = other.jid() ? other.jid()->resource() : std::string();
    const bool legacy = !(GetEquipmentRecord(other).flags & 0x800) && resource.compare(0, 5, "zumi-") == 0;
    zumiLog((ZumiFormat("[Jitsi Meet] direct call check: own %1% other %2% flags %3% legacy %4%") % ownNick % otherNick %
             GetEquipmentRecord(other).flags % legacy)
                .str(),
            2);
    if (ownNick.empty() || otherNick.empty()) return;
    if (!NickBefore(ownNick, otherNick) && !legacy) return;
    if (recorderPresent_) {
        zumiLog("ZumiJitsiMeetService::p_CheckInitiateP2PConnection do not initiate p2p connection as recording started.",
                2);
        return;
    }
    // A participant that declined once (a client whose direct mode is off) is not asked
    // again at every presence of the meeting.
    {
        std::lock_guard g(declinedLock_);
        if (declinedDirectCalls_.count(meetingJid_ + "/" + otherNick)) return;
    }
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!mesh) return;
    auto user = mesh->CreateUser(other);
    if (!user) return;
    const UID remote(gloox::JID(meetingJid_ + "/" + otherNick));
    const UID own(gloox::JID(meetingJid_ + "/" + ownNick));
    // Every presence of the two runs this check, several within a moment as the other comes
    // in: a call that is up (through the room or not) goes on as it is, a call placed to that
    // occupant and coming up is the one asked for, and so is one asked for a moment ago that
    // the peer-call user's own queue has not taken up yet. (One coming in from it is still
    // asked for: that takes it up.)
    const int state = user->GetCallState();
    if (state == ZumiMeshCallTypes::CALL_STATE_ESTABLISHED ||
        (ZumiMeshCall::IsActiveCallState(state) && user->GetCallResourceUid() == remote && user->GetDirection() == 1)) {
        directCallAsked_ = UID();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!directCallAsked_.IsNull() && directCallAsked_ == remote && user->IsCallIdle() &&
        now - directCallAskedAt_ < std::chrono::seconds(10))
        return;
    directCallAsked_ = remote;
    directCallAskedAt_ = now;
    zumiLog("[Jitsi Meet] direct call to " + otherNick + " while the two are alone in the room", 2);
    user->Call(remote, own);
}

void ZumiJitsiMeetService::DirectCallDeclined(const std::string& occupant) {
    // Kept at once, not on the queue: the decline ends the call right after this, and a check
    // already queued that finds the call over must find the decline too, or it calls again.
    std::lock_guard g(declinedLock_);
    if (!declinedDirectCalls_.insert(occupant).second) return;
    zumiLog("[Jitsi Meet] direct call declined by " + occupant + ": no other is offered to it", 2);
}

void ZumiJitsiMeetService::p_StopP2PConnection(const UID& uid, const std::string& nick) {
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!mesh) return;
    const std::string resource = uid.jid() ? uid.jid()->resource() : std::string();
    if (resource.rfind("zumimeet-", 0) == 0) {
        mesh->HangUp(uid);
        return;
    }
    auto user = mesh->GetUser(uid);
    if (user && user->GetCallResourceUid() == UID(gloox::JID(meetingJid_ + "/" + nick))) {
        zumiLog("[Jitsi Meet] direct call with " + nick + " hung up: it left the room", 2);
        user->HangUp();
    }
}

void AddOnstageVideoFeed(const UID& uid, unsigned char feedId) {
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
        conference->VideoConstraintsAddOnstageSources({U_Feed_ID_type{uid, feedId}});
}

void RemoveOnstageVideoFeed(const UID& uid, unsigned char feedId) {
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
        conference->VideoConstraintsRemoveOnstageSources({U_Feed_ID_type{uid, feedId}});
}

void ResetDefaultVideoConstraints() {
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->VideoConstraintsSet(VideoConstraints{0, 0});
}

void ResetVideoConstraints() {
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->VideoConstraintsSet(VideoConstraints{});
}

void SetVideoWindowsConstraints(const std::vector<VideoWindowLayoutRecord>& windows) {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (!conference) return;
    auto registry = ZumiVideoWindowService::Instance();
    for (const VideoWindowLayoutRecord& window : windows) {
        UID uid;
        unsigned char feedId = 0;
        if (window.excluded || !registry || !registry->FindFeedOfWindow(window.windowId, &uid, &feedId)) continue;
        const U_Feed_ID_type feed{uid, feedId};
        if (window.visible)
            conference->VideoConstraintsSet(
                feed, VideoConstraints{static_cast<int32_t>(static_cast<float>(window.rect.bottom - window.rect.top) * 1.2f), 0});
        else
            conference->VideoConstraintsRemove(feed);
    }
    conference->VideoConstraintsSet(VideoConstraints{0, 0});
}

void SetVideoFeedMaxHeight(const UID& uid, unsigned char feedId, int windowHeight) {
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
        conference->VideoConstraintsSet(U_Feed_ID_type{uid, feedId},
                                        VideoConstraints{static_cast<int32_t>(static_cast<float>(windowHeight) * 1.2f), 0});
}
