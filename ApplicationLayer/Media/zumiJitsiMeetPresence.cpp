// Who takes part in the conference: the room's presences become participant records (the
// focus, the hidden domain's recorder and transcriber and the phone bridge's unavailable
// notice aside), every change is told to the observers; the moderator's mutes and the
// focus's mute of this client; the source names and room state of the conference.
#include <gloox/jid.h>
#include <gloox/mucroom.h>
#include <json/json.h>

#include <algorithm>
#include <optional>
#include <set>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiJitsiMeetFeedTable.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "Tools/dispatch/dispatch.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

// Checked before a source name is scanned, so an oversized name from the network costs no parsing.
constexpr size_t kMaxSourceNameBytes = 256;

// Folds the presence kinds into four states: 1 and 3 become 1, 2 and 4 become 2. p_HandleUserLeave
// relies on states 1 and 2 to decide whether a leave is delayed. Kinds above 4 do not come here
// from p_OnMUCPresence, which treats them as leaves or ignores them.
int MeetingStatusOf(int presenceKind) {
    switch (presenceKind) {
    case 0: return 0;
    case 1:
    case 3: return 1;
    case 2:
    case 4: return 2;
    default: return 3;
    }
}

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string AccountOf(const std::string& jid) { return gloox::JID(jid).username(); }

}  // namespace

// ---- Entry ----

void ZumiJitsiMeetService::OnMUCPresence(const XMPP::MUCPresence& presence) {
    // The room is checked on the calling thread; the rest runs on the service's queue with its own
    // copy of the presence, since the reference may be gone by then.
    if (!IsJitsiRoom(presence.room)) return;
    Post([presence](ZumiJitsiMeetService& s) { s.p_OnMUCPresence(presence); });
}

bool ZumiJitsiMeetService::p_IsFocusAddress(const std::string& realJid) const {
    // The focus is the account of the deployment's focus user ("focus" unless set) of this
    // domain or of a subdomain of it, as the room wrote its real address; the nick alone
    // proves nothing (any occupant may take it while the focus is away).
    const gloox::JID jid(realJid);
    const std::string focusUser = GetFocusUser();
    // An empty focus user is refused outright, since it would equal the empty account of an
    // address that is a bare domain.
    if (!jid || focusUser.empty() || jid.username() != focusUser) return false;
    const std::string domain = CurrentXmppDomain();
    const std::string& server = jid.server();
    if (server == domain) return true;
    // The dot before the suffix is what makes it a subdomain. For the domain "example.com",
    // "auth.example.com" passes, "badexample.com" fails because a 'd' stands before the suffix,
    // and ".example.com" is too short to have a name before the dot.
    return server.size() > domain.size() + 1 && server.compare(server.size() - domain.size(), domain.size(), domain) == 0 &&
           server[server.size() - domain.size() - 1] == '.';
}

// The result is the focus's address in the room, under the nick it really has there. It is empty
// while no focus is known to be present.
std::string ZumiJitsiMeetService::GetFocusOccupant() {
    std::lock_guard g(stateLock_);
    return focusNick_.empty() ? std::string() : meetingJid_ + "/" + focusNick_;
}

// Sorts the presences: kinds 0 to 4 mean someone is in the room, 5, 7, 8 and 9 that he left, and
// other values do nothing. Delayed leaves pass through here a second time, marked as redelivered.
void ZumiJitsiMeetService::p_OnMUCPresence(const XMPP::MUCPresence& presence) {
    // The task may run after the meeting was left or changed; a presence of any other room than
    // the current one ends here.
    if (meetingJid_.empty() || gloox::JID(presence.room).bare() != meetingJid_) return;
    // The participant's identity is built from his real address. A room that hides it gives
    // nothing to key a record by.
    if (presence.occupant.empty()) {
        zumiLog("Ignoring presence in anonymous MUC room " + presence.room, 0);
        return;
    }
    const UID uid{gloox::JID(presence.occupant)};
    const int kind = presence.presence;
    if (kind >= 0 && kind <= 4) {
        // This must come before p_HandleUserJoin: the focus and the hidden domain's occupants
        // would otherwise get a participant record and be announced as people.
        if (p_HandleSpecialOccupant(uid, presence)) return;
        // Both conditions count. With another status text the phone bridge goes on to
        // p_HandleUserJoin and becomes a participant like others.
        if (ZumiJitsiMeetService::IsPhoneBridgeNick(AccountOf(presence.occupant)) && presence.status == "Service Unavailable") {
            RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnPhoneBridgeUserUnavailable(uid); });
            return;
        }
        p_HandleUserJoin(uid, presence);
    } else if (kind == 5 || kind == 7 || kind == 8 || kind == 9) {
        // Erased before p_HandleUserLeave looks for it: a presence still stored there means
        // someone who has not left the room.
        presences_.erase(uid);
        // The nick must match too, so the leave of another focus session does not clear the one
        // now in charge.
        if (p_IsFocusAddress(presence.occupant) && presence.nick == focusNick_) {
            zumiLog("Focus user left the conference room", 2);
            // While this is empty, AudioMuteByFocus refuses every request.
            focusNick_.clear();
        }
        p_HandleUserLeave(uid, presence);
    }
}

// Returns true when the occupant was dealt with here and must not become a participant: the focus
// and whoever belongs to the hidden domain. For the rest it returns false.
bool ZumiJitsiMeetService::p_HandleSpecialOccupant(const UID& uid, const XMPP::MUCPresence& presence) {
    const gloox::JID real(presence.occupant);
    if (p_IsFocusAddress(presence.occupant)) {
        focusResource_ = real.resource();
        focusNick_ = presence.nick;
        zumiLog((ZumiFormat("Focus user joined with resource: %1% with version %2%") % focusResource_ %
                 presence.componentVersion)
                    .str(),
                2);
        // Only states 1 and 2 say something; with any other value the earlier setting stays. The
        // bridge count is updated by state 1 alone, so it keeps its last value once the feature is
        // reported off.
        if (presence.octoState == 1) {
            octoEnabled_ = true;
            bridgeCount_ = presence.bridgeCount;
            zumiLog((ZumiFormat("ZumiJitsiMeetService::OnMUCPresence Octo Enabled: %1% Bridge Count: %2%") % true %
                     bridgeCount_)
                        .str(),
                    2);
        } else if (presence.octoState == 2) {
            octoEnabled_ = false;
            zumiLog((ZumiFormat("ZumiJitsiMeetService::OnMUCPresence Octo Enabled: %1% ") % false).str(), 2);
        }
        return true;
    }
    // Here the server must equal the hidden domain; unlike in the focus check, subdomains do not
    // count.
    if (real.server() != GetHiddenDomain()) return false;
    zumiLog((ZumiFormat("ZumiJitseMeetService: Hidden domain user %1% -> %2%") % uid.user_with_resource() %
             presence.presence)
                .str(),
            2);
    const std::string account = real.username();
    if (account == "recorder") {
        {
            // The lock covers just the record, which other threads may read; it is released before
            // the recording service and the media manager are called.
            std::lock_guard g(stateLock_);
            recorder_ = Recorder{uid, presence.occupant, presence.nick};
        }
        zumiLog((ZumiFormat("ZumiJitseMeetService: recorder user %1%, %2%") % presence.occupant % presence.nick).str(), 2);
        if (auto recording = ZumiRecordingService::Instance()) recording->SetCloudRecordingActive(true);
        SetRecorderPresent(true);
    } else if (account == "transcriber") {
        // Has to be read before p_NotifyTranscriberStatus below sets transcriberJoined_;
        // afterwards an arrival could not be told from a repeated presence.
        bool arrived = false;
        {
            std::lock_guard g(stateLock_);
            arrived = !transcriberJoined_;
        }
        p_NotifyTranscriberStatus(true, transcriptionRequested_);
        // The meeting's history keeps the arrival, once per stay in the room.
        if (arrived) RaiseObservers([](JitsiMeetObserverInterface& o) { o.OnTranscriberJoined(); });
    }
    // Other accounts of the hidden domain are taken as handled as well, so they do not show up as
    // participants.
    return true;
}

// Serves both arrivals and updates. The new record starts from the stored one, takes over what the
// presence says, is stored, and only then compared with the old one to tell what changed. Until
// the user's own presence has come, records are only collected; that presence then announces
// everybody at once.
void ZumiJitsiMeetService::p_HandleUserJoin(const UID& uid, const XMPP::MUCPresence& presence) {
    presences_[uid] = presence;
    // Coming back cancels a delayed leave: its timer finds no entry and does nothing.
    pendingLeaves_.erase(uid);
    const bool local = uid == UID::myself();
    ZumiJitsiParticipant record;
    record.status = 3;
    std::shared_ptr<ZumiJitsiParticipant> old;
    int32_t oldAffiliation = ZUMI_AFFILIATION_INVALID, oldRole = ZUMI_ROLE_INVALID;
    // The earlier record is found by nick, not by UID. A separate copy of it is made because the
    // comparisons further down need the old values after the new record has been stored.
    if (auto it = byNick_.find(presence.nick); it != byNick_.end()) {
        old = std::make_shared<ZumiJitsiParticipant>(*it->second);
        record = *it->second;
        oldAffiliation = old->affiliation;
        oldRole = old->role;
    }
    record.uid = uid;
    record.realJid = presence.occupant;
    record.nick = presence.nick;
    record.affiliation = ToZumiMeetingAffiliation(presence.affiliation);
    record.role = ToZumiMeetingRole(presence.role);
    // A presence without a display name is not a change of name: the known one stays.
    if (!presence.displayNick.empty()) record.displayNick = presence.displayNick;
    record.mediaAllowed = !local;
    const bool phoneBridge = ZumiJitsiMeetService::IsPhoneBridgeNick(AccountOf(presence.occupant));
    if (phoneBridge) {
        // Only a default: if the presence carries an audio mute element, its value replaces this
        // one below.
        record.audioMuted = false;
        // A phone carries no camera: its window tells so instead of waiting for a picture.
        zmt::dispatch::mouth(*MediaUserQueue(), "ZumiJitsiMeetService::p_HandleUserJoin").submit([uid] {
            auto users = ZumiMediaConnectionManager::Instance();
            if (auto user = users ? users->GetOrCreateUser(uid) : nullptr) user->hasCamera = false;
        });
    }
    // Without an environment an empty read is used, which counts as a presence with no mute
    // elements, sources or capabilities.
    auto env = ZumiJitsiMeetEnvironment::Get();
    const ZumiConferencePresenceRead read = env ? env->ReadPresence(presence.extensions) : ZumiConferencePresenceRead();
    // The software the participant's client names: what its connection is known to run.
    if (!local && presence.hasSoftware && env)
        env->StoreClientSoftware(uid, presence.softwareOs, presence.softwareName, presence.softwareVersion);
    record.announcesSourceNames = read.hasSourceInfo;
    if (read.hasSourceInfo)
        ZumiJitsiFeedTable::ApplySourceInfo(record, read.sourceInfo, gloox::JID(presence.occupant).resource());
    // An absent element leaves the state of the earlier record, except for participants without
    // source information, who are treated just below.
    if (read.audioMuted) record.audioMuted = *read.audioMuted;
    // A participant without source information (the conference's browser clients) writes a
    // mute element only once that medium was on: without one it is muted, or has no such
    // device. zumi and the phone bridge write theirs whatever their state.
    if (!record.announcesSourceNames && !phoneBridge) {
        if (!read.audioMuted) record.audioMuted = true;
        // The mute mark needs a feed to sit on, so a main feed is made if there is none. An absent
        // video element counts as muted through value_or(true).
        if (record.feeds.empty()) record.feeds.push_back(ZumiJitsiParticipant::Feed{});
        record.feeds.front().muted = read.videoMuted.value_or(true);
    }
    // The capabilities are not carried over: they are rebuilt from this presence, so a feed no
    // longer listed can be noticed and reported as capable of nothing. Ids outside 0 to 255 are
    // skipped, because in an unsigned char 256 would become 0 and overwrite the main feed's entry.
    record.videoCapabilities.clear();
    for (const auto& [feed, cap] : read.videoCapabilities)
        if (feed >= 0 && feed <= 255) record.videoCapabilities[static_cast<unsigned char>(feed)] = cap;
    record.meetingStatus = MeetingStatusOf(presence.presence);
    record.status = record.meetingStatus;
    if (phoneBridge && !presence.displayNick.empty()) phoneBridgeNicks_[uid] = presence.displayNick;
    // Set once, on arrival; updates keep the time taken over from the earlier record.
    if (!old) record.joinTime = NowSeconds();
    // Must follow the source and mute handling above, since it may move the main feed's track and
    // name to a desktop entry or back, and precede the storing of the record.
    if (read.videoType) p_ApplyVideoTypeElement(record, *read.videoType);
    // For a newcomer the list before is empty, so his announced feeds that are not muted get their
    // receivers now.
    if (!local && read.hasSourceInfo) p_UpdateFeedReceivers(uid, old ? old->feeds : std::vector<ZumiJitsiParticipant::Feed>{}, record.feeds);
    // Stored before anyone is told, so an observer that asks the service's queries from its
    // callback already gets the new state.
    p_StoreParticipant(record);
    if (!local && read.videoType) {
        if (!old || old->videoType != record.videoType)
            zumiLog((ZumiFormat("[Jitsi Meet] %1% video type %2%") % uid.ToString() % record.videoType).str(), 2);
        p_NotifyVideoTypeChanged(uid, FeedType_t(record.videoType));
    }
    if (!old || oldRole != record.role)
        zumiLog((ZumiFormat("[Jitsi Meet] participant %1% nick %2% role %3%") % presence.occupant % record.nick %
                 zumi::constants::MeetingRoleText(record.role))
                    .str(),
                2);

    const UID me = UID::myself();
    // Once the first list is complete, a newcomer is announced alone and his whole state follows,
    // as there is nothing earlier to compare it with.
    if (fullPresenceListReceived_ && !old) {
        const std::unordered_set<UIDBase> joined = {uid};
        RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserJoin(joined); });
        p_NotifyUserState(uid);
    } else if (fullPresenceListReceived_ && old) {
        // The user's own media and name changes are not reported back to him; his role and
        // affiliation changes are, below.
        if (!local) {
            p_NotifyVideoFeedChanges(uid, *old, record);
            if (old->audioMuted != record.audioMuted) p_NotifyAudioMuteChanged(uid, record.audioMuted);
            // A feed whose capability entry went counts as capable of nothing.
            for (const auto& [feed, before] : old->videoCapabilities) {
                auto now = record.videoCapabilities.find(feed);
                if (now == record.videoCapabilities.end())
                    p_NotifyVideoFeedCapabilitiesChanged(uid, feed, 0);
                else if (now->second != before)
                    p_NotifyVideoFeedCapabilitiesChanged(uid, feed, now->second);
            }
            for (const auto& [feed, value] : record.videoCapabilities)
                if (!old->videoCapabilities.count(feed)) p_NotifyVideoFeedCapabilitiesChanged(uid, feed, value);
            if (old->displayNick != record.displayNick) p_NotifyDisplayNickChanged(uid, record.displayNick);
            if (old->meetingStatus != record.meetingStatus) p_NotifyMeetingStatusChanged(uid, record.meetingStatus);
        }
        if (oldAffiliation != record.affiliation || oldRole != record.role)
            p_NotifyAffiliateRoleChanged(uid, oldAffiliation, record.affiliation, oldRole, record.role,
                                         presence.reason);
    } else if (local) {
        // The room sends the user's own presence last, so it marks the end of the first list. If A
        // and B came before, observers get one OnUserJoin with A, B and the user himself, instead
        // of three calls.
        fullPresenceListReceived_ = true;
        std::unordered_set<UIDBase> all;
        for (const auto& [id, p] : byUid_) all.insert(id);
        RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserJoin(all); });
        // The list of owners is asked for only with an affiliation from member to owner; someone
        // below or outside that range does not ask.
        if (record.affiliation >= ZUMI_AFFILIATION_MEMBER && record.affiliation <= ZUMI_AFFILIATION_OWNER)
            if (auto env = ZumiJitsiMeetEnvironment::Get()) env->RequestOwnerList(meetingJid_);
        // The set puts the participants in UID order, since the order of the unordered set is
        // arbitrary. p_NotifyUserState skips the user himself.
        for (const auto& id : std::set<UID>(all.begin(), all.end())) p_NotifyUserState(id);
        if (oldAffiliation != record.affiliation || oldRole != record.role)
            p_NotifyAffiliateRoleChanged(uid, oldAffiliation, record.affiliation, oldRole, record.role,
                                         presence.reason);
    } else {
        return;  // waits for the own presence, which announces everyone
    }
    // For a newcomer this only records whether media go to him; starting them is left to the
    // meeting.
    if (!local) p_ApplySelectiveSending(uid, !old);
    // The timer is started when the user and at least one other are in the room and the bridge
    // endpoint is missing or not connected. Alone in the room, no session is due yet.
    if (byUid_.count(me) && byUid_.size() >= 2 && !(endpoint_ && endpoint_->GetStatus() == kConnectionStatusConnected))
        p_StartSessionInitCheckTimer();
    if (fullPresenceListReceived_) p_UpdateAloneStatus();
    // Tracks that came before their owner's presence find it now.
    if (auto changed = ZumiConferenceMediaHooks::Get().participantsChanged) changed();
    // Waits for the complete list, because until then the number of participants is not final.
    if (fullPresenceListReceived_) p_CheckInitiateP2PConnection();
}

// A participant's selective mode (or the user's interact user) changed what goes to it: the
// media start or stop. A participant who joins is started by the meeting by the same rule.
void ZumiJitsiMeetService::p_ApplySelectiveSending(const UID& uid, bool joined) {
    // sendingTo_ holds the last decision for a participant, so media are started or stopped only
    // when it turns. Repeated presences with the same outcome do nothing.
    const auto flags = GetParticipantMediaFlags(uid);
    const bool send = flags.send1 || flags.send2;
    const auto it = sendingTo_.find(uid);
    // Someone without an entry counts as being sent to: if the first decision is "no", his media
    // are stopped; if it is "yes", nothing needs doing.
    const bool was = it == sendingTo_.end() ? true : it->second;
    // Stored before the early return, so that a newcomer's first decision is the one later
    // presences are compared with.
    sendingTo_[uid] = send;
    if (joined || send == was) return;
    zumiLog((ZumiFormat("[Jitsi Meet] selective mode: media to %1% %2%") % uid.ToString() % (send ? "start" : "stop")).str(), 2);
    auto media = ZumiService<ZumiMediaManager>::Instance();
    if (!media) return;
    if (send)
        media->StartMediaSending(uid);
    else
        media->StopMediaSending(uid);
}

// Tells the whole state of someone who was just announced, where p_HandleUserJoin otherwise tells
// only differences. The old role and affiliation are given as NONE, so observers see a change from
// nothing.
void ZumiJitsiMeetService::p_NotifyUserState(const UID& uid) {
    if (uid == UID::myself()) return;
    auto it = byUid_.find(uid);
    if (it == byUid_.end()) return;
    const auto p = it->second;
    for (const auto& feed : p->feeds) {
        if (!feed.sourceName.empty()) p_NotifySourceInfo(uid, feed.sourceName, feed.feedId, feed.feedType, feed.muted);
        p_NotifyVideoFeedMuteChanged(uid, feed.feedId, feed.muted);
        p_NotifyVideoFeedLabelChanged(uid, feed.feedId, feed.feedType);
    }
    p_NotifyAudioMuteChanged(uid, p->audioMuted);
    p_NotifyDisplayNickChanged(uid, p->displayNick);
    p_NotifyAffiliateRoleChanged(uid, ZUMI_AFFILIATION_NONE, p->affiliation, ZUMI_ROLE_NONE, p->role, "");
    p_NotifyMeetingStatusChanged(uid, p->meetingStatus);
    for (const auto& [feed, value] : p->videoCapabilities) p_NotifyVideoFeedCapabilitiesChanged(uid, feed, value);
}

// Only bit 0, a camera that can be moved, is used here: a value of 5 sets the mark, 4 or 0 clears
// it. The mark is kept at the media user even if the feed has no window; the window is updated
// when there is one.
void ZumiJitsiMeetService::p_NotifyVideoFeedCapabilitiesChanged(const UID& uid, unsigned char feedId,
                                                                int32_t capabilities) {
    auto ui = ZumiMeetingUserUIService::Instance();
    if (!ui) return;
    ui->Dispatch([uid, feedId, capabilities] {
        auto users = ZumiMediaConnectionManager::Instance();
        auto user = users ? users->GetOrCreateUser(uid) : nullptr;
        if (!user) return;
        const bool ptz = (capabilities & 1) != 0;
        user->SetPTZCameraConnected(feedId, ptz);
        auto windows = ZumiVideoWindowService::Instance();
        const int window = windows ? windows->FindVideoWindow(uid, feedId) : -1;
        if (window != -1) zumiVideoUI::SetPTZCameraConnected(window, uid, ptz);
    });
}

// The counterpart of the mute notices, which skip a feed without a window: a window created later
// fetches the state it missed from here.
void ZumiJitsiMeetService::ShowMutesOnNewWindow(const UID& uid, unsigned char feedId, int window) {
    if (uid == UID::myself() || window < 0) return;
    bool audioMuted = false, feedMuted = false, known = false, hasFeed = false;
    {
        // The values are copied under the lock and shown after its release, so the user interface
        // is not called while it is held.
        std::lock_guard g(stateLock_);
        auto it = byUid_.find(uid);
        if (it != byUid_.end()) {
            known = true;
            audioMuted = it->second->audioMuted;
            for (const auto& feed : it->second->feeds)
                if (feed.feedId == feedId) {
                    hasFeed = true;
                    feedMuted = feed.muted;
                }
        }
    }
    if (!known) return;
    // A feed not in the participant's list gets no video mark, as nothing is known of it. The
    // microphone mark belongs to the window of feed 0 alone.
    if (hasFeed) zumiVideoUI::OnVideoFeedMuteChanged(window, feedMuted);
    if (feedId == 0) zumiUI::OnAudioMuteChanged(uid, window, audioMuted);
}

// The participant's microphone mark on its main window, from the meeting-user UI queue as the
// windows' other call status; a participant without a window (yet, or any more) is skipped.
void ZumiJitsiMeetService::p_NotifyAudioMuteChanged(const UID& uid, bool muted) {
    auto ui = ZumiMeetingUserUIService::Instance();
    if (!ui) return;
    // The window is looked up when the task runs, not when it is queued, as windows may come and
    // go in between.
    ui->Dispatch([uid, muted] {
        auto windows = ZumiVideoWindowService::Instance();
        const int window = windows ? windows->FindVideoWindow(uid, 0) : -1;
        if (window != -1) zumiUI::OnAudioMuteChanged(uid, window, muted);
    });
}

// A feed the participant announces gets its receiver and window at once, before its track;
// one it no longer announces goes once it holds no receiver (the main feed always stays).
void ZumiJitsiMeetService::p_UpdateFeedReceivers(const UID& uid, const std::vector<ZumiJitsiParticipant::Feed>& before,
                                                 const std::vector<ZumiJitsiParticipant::Feed>& after) {
    auto has = [](const std::vector<ZumiJitsiParticipant::Feed>& feeds, unsigned char id) {
        return std::any_of(feeds.begin(), feeds.end(), [id](const auto& f) { return f.feedId == id; });
    };
    std::vector<std::pair<unsigned char, FeedType_t>> started;
    std::vector<unsigned char> gone;
    // With feeds {0} before and {0, 1, 2} after, where 2 is muted, only feed 1 is started. With
    // {0, 1} before and none after, feed 1 goes and feed 0 stays.
    for (const auto& feed : after)
        if (!has(before, feed.feedId) && !feed.muted) started.emplace_back(feed.feedId, feed.feedType);
    for (const auto& feed : before)
        if (feed.feedId != 0 && !has(after, feed.feedId)) gone.push_back(feed.feedId);
    if (started.empty() && gone.empty()) return;
    zmt::dispatch::mouth(*MediaUserQueue(), "ZumiJitsiMeetService::p_UpdateFeedReceivers").submit([uid, started, gone] {
        auto users = ZumiMediaConnectionManager::Instance();
        if (!users) return;
        if (!started.empty())
            if (auto user = users->GetOrCreateUser(uid))
                for (const auto& [feedId, type] : started) user->StartFeedReceiverGUI(feedId, type);
        // FindUser, unlike the call above, is used for removals so that no media user is created
        // merely to take a feed from it.
        if (!gone.empty())
            if (auto user = users->FindUser(uid))
                for (const unsigned char feedId : gone) user->RemoveFeedIfNoSource(feedId);
    });
}

// What changed in a participant's announced feeds reaches their windows: the camera-off look
// of a feed muted or unmuted (or, with source names, left without one) and the title of a feed
// whose label changed; a feed new to the table gets both.
void ZumiJitsiMeetService::p_NotifyVideoFeedChanges(const UID& uid, const ZumiJitsiParticipant& before,
                                                    const ZumiJitsiParticipant& after) {
    // Goes through the feeds announced now, so one that vanished is not reported here;
    // p_UpdateFeedReceivers handles those for participants with source information.
    for (const auto& feed : after.feeds) {
        auto old = std::find_if(before.feeds.begin(), before.feeds.end(),
                                [&](const auto& f) { return f.feedId == feed.feedId; });
        // A feed not known before has no old values, so it is told in full: mute, source if named,
        // and title.
        if (old == before.feeds.end()) {
            p_NotifyVideoFeedMuteChanged(uid, feed.feedId, feed.muted);
            if (!feed.sourceName.empty())
                p_NotifySourceInfo(uid, feed.sourceName, feed.feedId, feed.feedType, feed.muted);
            p_NotifyVideoFeedLabelChanged(uid, feed.feedId, feed.feedType);
            continue;
        }
        if (!feed.sourceName.empty() &&
            (old->muted != feed.muted || old->feedType != feed.feedType || old->sourceName != feed.sourceName))
            p_NotifySourceInfo(uid, feed.sourceName, feed.feedId, feed.feedType, feed.muted);
        const bool renamed = after.announcesSourceNames && old->sourceName != feed.sourceName;
        // With source names, a feed left without a name has no picture behind it and is shown as
        // muted even if its own flag says otherwise: muted false with an empty name is reported as
        // true.
        if (old->muted != feed.muted || renamed)
            p_NotifyVideoFeedMuteChanged(uid, feed.feedId,
                                         feed.muted || (after.announcesSourceNames && feed.sourceName.empty()));
        if (old->extra != feed.extra) p_NotifyVideoFeedLabelChanged(uid, feed.feedId, feed.feedType);
    }
}

void ZumiJitsiMeetService::p_ApplyVideoTypeElement(ZumiJitsiParticipant& record, const std::string& videoType) {
    // Anything other than the desktop text counts as the camera.
    const FeedType_t type = videoType == zumi::constants::kVideoTypeDesktop ? kFeedTypeScreenShare : kFeedTypeMainCamera;
    // Set before the return for source names, since p_NotifyVideoTypeChanged and GetUserFirstFeed
    // use the type in either case.
    record.videoType = type;
    // With source names each source says its own type; the element only tells the peer call.
    if (record.announcesSourceNames) return;
    auto find = [&](unsigned char id) {
        return std::find_if(record.feeds.begin(), record.feeds.end(), [id](const auto& f) { return f.feedId == id; });
    };
    constexpr unsigned char kDesktop = ZumiJitsiFeedTable::kDesktopOnMainFeed;
    // Without source names a participant has one video, whose kind may switch. While it is a
    // desktop, a separate entry with its own id takes over the main feed's track and source name;
    // the main feed stays in the list, but empty.
    if (type == kFeedTypeScreenShare) {
        // The type element may repeat in later presences. If the desktop entry exists, the move
        // was already made, and doing it again would replace its track with the emptied one of the
        // main feed.
        if (find(kDesktop) != record.feeds.end()) return;
        ZumiJitsiParticipant::Feed desktop;
        if (auto main = find(0); main != record.feeds.end()) {
            desktop = *main;
            main->track = nullptr;
            main->sourceName.clear();
        }
        desktop.feedId = kDesktop;
        desktop.feedType = kFeedTypeScreenShare;
        desktop.muted = false;
        record.feeds.push_back(std::move(desktop));
    } else {
        auto desktop = find(kDesktop);
        if (desktop == record.feeds.end()) return;
        // Taken out before the erase, which destroys the entry and invalidates iterators into the
        // vector; that is also why the main feed is looked up only afterwards.
        auto moved = std::move(*desktop);
        record.feeds.erase(desktop);
        auto main = find(0);
        if (main == record.feeds.end()) {
            record.feeds.push_back(ZumiJitsiParticipant::Feed{});
            main = std::prev(record.feeds.end());
        }
        main->track = moved.track;
        // A name the main feed already has is kept; the desktop's name only fills a gap.
        if (main->sourceName.empty()) main->sourceName = moved.sourceName;
    }
    // Ascending ids keep the main feed at the front. The code that takes feeds.front() as the main
    // feed, such as the mute handling in p_HandleUserJoin, depends on this order.
    std::sort(record.feeds.begin(), record.feeds.end(), [](const auto& a, const auto& b) { return a.feedId < b.feedId; });
}

void ZumiJitsiMeetService::p_NotifySourceInfo(const UID& uid, const std::string& sourceName, unsigned char feedId,
                                              FeedType_t type, bool muted) {
    auto ui = ZumiMeetingUserUIService::Instance();
    if (!ui) return;
    ui->Dispatch([uid, sourceName, feedId, type, muted] {
        auto mesh = ZumiMesh::Instance();
        // Checked when the task runs: someone who is no longer in the mesh by then has no peer
        // call to inform.
        if (!mesh || !mesh->GetUser(uid)) return;
        if (auto observer = ZumiFindPeerCallStreamObserver(uid))
            observer->OnJitsiSourceInfo(sourceName, feedId, type, muted);
    });
}

void ZumiJitsiMeetService::p_NotifyVideoTypeChanged(const UID& uid, FeedType_t type) {
    auto ui = ZumiMeetingUserUIService::Instance();
    if (!ui) return;
    ui->Dispatch([uid, type] {
        auto mesh = ZumiMesh::Instance();
        if (!mesh || !mesh->GetUser(uid)) return;
        const std::weak_ptr<ZumiMeshWebrtcStreamObserver> weak = ZumiFindPeerCallStreamObserver(uid);
        if (auto observer = weak.lock()) observer->OnJitisiVideoTypeChanged(type);
    });
}

void ZumiJitsiMeetService::p_NotifyVideoFeedMuteChanged(const UID& uid, unsigned char feedId, bool muted) {
    auto ui = ZumiMeetingUserUIService::Instance();
    if (!ui) return;
    ui->Dispatch([uid, feedId, muted] {
        auto windows = ZumiVideoWindowService::Instance();
        const int window = windows ? windows->FindVideoWindow(uid, feedId) : -1;
        // Without a window there is nothing to mark now; ShowMutesOnNewWindow supplies the state
        // when one is made.
        if (window == -1) return;
        zumiLog((ZumiFormat("[Jitsi Meet] %1% feed %2% video %3%") % uid.ToString() % int(feedId) %
                 (muted ? "muted" : "unmuted"))
                    .str(),
                2);
        zumiVideoUI::OnVideoFeedMuteChanged(window, muted);
    });
}

void ZumiJitsiMeetService::p_NotifyVideoFeedLabelChanged(const UID& uid, unsigned char feedId, FeedType_t type) {
    auto ui = ZumiMeetingUserUIService::Instance();
    if (!ui) return;
    ui->Dispatch([uid, feedId, type] {
        auto windows = ZumiVideoWindowService::Instance();
        const int window = windows ? windows->FindVideoWindow(uid, feedId) : -1;
        // The title is worked out on the UI queue at the moment it is set, so it uses what is
        // known then and not when the task was queued.
        if (window != -1) zumiVideoUI::SetWindowTitle(window, GetVideoWindowTitle(uid, type, feedId));
    });
}

void ZumiJitsiMeetService::p_NotifyDisplayNickChanged(const UID& uid, const std::string& name) {
    // An empty name is not passed on, so observers keep the name they last heard.
    if (name.empty()) return;
    // There are two separate observer lists, and an object registered in both is told twice.
    RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserDisplayNickChanged(uid, name); });
    RaiseDisplayNickObservers([&](JitsiMeetDisplayNickObserverInterface& o) { o.OnUserDisplayNickChanged(uid, name); });
}

void ZumiJitsiMeetService::p_NotifyAffiliateRoleChanged(const UID& uid, int32_t oldAffiliation, int32_t newAffiliation,
                                                        int32_t oldRole, int32_t newRole, const std::string& reason) {
    // The order turns round here: this method takes the old value before the new one, while the
    // observer expects the new one first. The parameters are all int32_t, so the compiler would
    // not notice a swap.
    RaiseObservers([&](JitsiMeetObserverInterface& o) {
        o.OnUserAffiliationRoleChanged(uid, newAffiliation, oldAffiliation, newRole, oldRole, reason);
    });
}

// Handles leaves of occupants with and without a record. Only those with one are delayed or
// removed; the recorder and transcriber checks and the observers' notice come after that and apply
// to both.
void ZumiJitsiMeetService::p_HandleUserLeave(const UID& uid, const XMPP::MUCPresence& presence) {
    // Forgotten even if the leave is delayed below, so the next decision about this participant
    // starts from the default.
    sendingTo_.erase(uid);
    const bool kicked = (presence.flags & gloox::UserKicked) != 0;
    const bool local = uid == UID::myself();
    auto it = byUid_.find(uid);
    if (it != byUid_.end()) {
        const int status = it->second->meetingStatus;
        // A kick, a redelivered leave, a kind other than 5 or an active status goes straight to
        // the removal.
        if (!kicked && !presence.redelivered && presence.presence == 5 && (status == 1 || status == 2)) {
            // A participant that went quiet (busy, away) may only have lost its connection
            // for a moment: it leaves once 30 s passed without its coming back.
            // Its status alone cannot tell: one back within the 30 s may still be away.
            const XMPP::MUCPresence again = presence;
            // The number tells one leave from the next. If leave 7 is followed by a return and
            // leave 8 within 30 s, the first timer finds 8 stored instead of 7 and stops; only the
            // second one counts.
            const uint64_t leave = ++lastPendingLeave_;
            pendingLeaves_[uid] = leave;
            p_After(std::chrono::seconds(30), [uid, again, leave](ZumiJitsiMeetService& s) {
                auto pending = s.pendingLeaves_.find(uid);
                if (pending == s.pendingLeaves_.end() || pending->second != leave) return;
                s.pendingLeaves_.erase(pending);
                auto found = s.byUid_.find(uid);
                if (found == s.byUid_.end() || found->second->meetingStatus == 0) return;
                XMPP::MUCPresence copy = again;
                // Without this mark the presence would meet the same conditions again and be put
                // off for another 30 s each time.
                copy.redelivered = true;
                // Sent through the normal entry, so the room is checked again: if the meeting was
                // changed during the wait, the leave is dropped there.
                s.p_OnMUCPresence(copy);
            });
            // Nothing has been told so far: observers, windows and media learn of the leave only
            // if the timer delivers it.
            return;
        }
        // erase returns the following entry, so the loop must not advance by itself after removing
        // one.
        for (auto m = trackMsidToEndpoint_.begin(); m != trackMsidToEndpoint_.end();)
            m = m->second == uid ? trackMsidToEndpoint_.erase(m) : std::next(m);
        if (auto left = ZumiConferenceMediaHooks::Get().participantLeft) left(uid);
        // Copied because the record is removed before p_StopP2PConnection needs the nick.
        const std::string nick = it->second->nick;
        // One weighed away by the selective mode is still in the room: his last presence stays,
        // so that the next partner he concerns brings him back. (Leaving the room erased it.)
        std::optional<XMPP::MUCPresence> stays;
        if (auto p = presences_.find(uid); p != presences_.end()) stays = p->second;
        p_RemoveParticipant(uid);
        if (stays) presences_[uid] = std::move(*stays);
        p_StopP2PConnection(uid, nick);
        // Both decisions depend on who is left, so they are taken after the removal.
        p_UpdateAloneStatus();
        p_CheckInitiateP2PConnection();
    }
    const gloox::JID real(presence.occupant);
    // The recorder and the transcriber have no participant record, so their departure is
    // recognised by address here, outside the block above.
    if (real.server() == GetHiddenDomain()) {
        if (real.username() == "recorder") {
            {
                std::lock_guard g(stateLock_);
                recorder_ = Recorder{};
            }
            if (auto recording = ZumiRecordingService::Instance()) recording->SetCloudRecordingActive(false);
            SetRecorderPresent(false);
        } else if (real.username() == "transcriber") {
            // Only the presence ends; the room's request stays as it was, so if the transcriber
            // comes back while it holds, the transcription is shown as running again.
            p_NotifyTranscriberStatus(false, transcriptionRequested_);
        }
    }
    // Someone kicked is reported twice, first as kicked and then as left, so an observer that
    // handles just OnUserLeft misses nobody.
    RaiseObservers([&](JitsiMeetObserverInterface& o) {
        if (kicked) o.OnUserKicked(uid);
        o.OnUserLeft(uid);
    });
    if (!local) {
        // The window of the participant's main feed may outlive the stay (an ending call counts
        // down there): it shows no mute of someone who is gone.
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "ZumiJitsiMeetService::p_HandleUserLeave")
            .submit([uid] {
                auto windows = ZumiVideoWindowService::Instance();
                const int window = windows ? windows->FindVideoWindow(uid, 0) : -1;
                if (window == -1) return;
                zumiVideoUI::OnVideoFeedMuteChanged(window, false);
                zumiUI::OnAudioMuteChanged(uid, window, false);
            });
    }
    if (local && kicked) {
        zumiLog("You have been kicked from Jitsi meet room by " + (presence.actor.empty() ? std::string("?") : presence.actor),
                2);
        // The event is put together and sent before the meeting is left, while meetingJid_ still
        // names the room.
        Json::Value extra(Json::objectValue);
        extra["meetingJid"] = meetingJid_;
        if (auto env = ZumiJitsiMeetEnvironment::Get()) env->SendAnalyticsEvent("zodezu_event_removed_from_meeting", extra);
        p_LeaveMeeting(true);
    }
    // Only the user's own leave ends the meeting here; the same flag on another participant's
    // leave has no further effect.
    if (local && (presence.flags & gloox::UserRoomDestroyed)) {
        zumiLog("Jitsi meet room destroyed. Meeting ended", 2);
        if (auto env = ZumiJitsiMeetEnvironment::Get()) {
            Json::Value extra(Json::objectValue);
            extra["meetingJid"] = meetingJid_;
            env->SendAnalyticsEvent("zodezu_event_meeting_ended_by_owner", extra);
            env->EndMeeting();
        }
    }
}

// ---- Mutes ----

bool ZumiJitsiMeetService::CanBeMuted(const UID& uid) {
    // Decides by the start of the resource: "zumimeet-" can be muted without further checks,
    // "zumi-" depends on the announced capabilities, and other clients or an address without a
    // resource cannot. The two prefixes do not overlap, as the fifth character is 'm' in one and
    // '-' in the other.
    const auto jid = uid.jid();
    const std::string resource = jid ? jid->resource() : std::string();
    if (resource.rfind("zumimeet-", 0) == 0) return true;
    if (resource.rfind("zumi-", 0) != 0) return false;
    // Feature bit 37 of the 64-bit feature word, whose high half is the first capability word
    // (its low half, the second word, holds the annotation bits 0-2): the first word's 0x20,
    // which every desktop client of ours sets (0xE004003B).
    return (GetEquipmentRecord(uid).capabilities & (1u << (37 - 32))) != 0;
}

// Answers for the moment of the call. MuteUserAudio checks role, target and client again on the
// queue, since they may change in between.
bool ZumiJitsiMeetService::CanMuteUser(const UID& uid) {
    std::lock_guard g(stateLock_);
    auto me = byUid_.find(UID::myself());
    return me != byUid_.end() && me->second->role == ZUMI_ROLE_MODERATOR && uid != UID::myself() &&
           byUid_.count(uid) && CanBeMuted(uid);
}

void ZumiJitsiMeetService::MuteUserAudio(const UID& uid) {
    Post([uid](ZumiJitsiMeetService& s) {
        auto me = s.byUid_.find(UID::myself());
        if (me == s.byUid_.end() || me->second->role != ZUMI_ROLE_MODERATOR || !CanBeMuted(uid)) return;
        auto target = s.byUid_.find(uid);
        if (target == s.byUid_.end()) return;
        // The target is named by his address in the room, room and nick, not by his real one.
        s.p_SendMuteRequest(s.meetingJid_ + "/" + target->second->nick, true);
    });
}

void ZumiJitsiMeetService::MuteEveryOneElseAudio(const std::set<UID>& spared) {
    // The set is copied into the task. Each participant that qualifies gets a request of his own;
    // spared ones, the user himself and clients that cannot be muted are passed over.
    Post([spared](ZumiJitsiMeetService& s) {
        auto me = s.byUid_.find(UID::myself());
        if (me == s.byUid_.end() || me->second->role != ZUMI_ROLE_MODERATOR) return;
        for (const auto& [uid, p] : s.byUid_)
            if (uid != UID::myself() && !spared.count(uid) && CanBeMuted(uid))
                s.p_SendMuteRequest(s.meetingJid_ + "/" + p->nick, true);
    });
}

// The request goes to the focus, not to the participant. AudioMuteByFocus is the receiving side of
// the same path.
void ZumiJitsiMeetService::p_SendMuteRequest(const std::string& target, bool mute) {
    if (auto env = ZumiJitsiMeetEnvironment::Get()) env->SendMuteRequest(meetingJid_ + "/focus", target, mute);
}

void ZumiJitsiMeetService::AudioMuteByFocus(const gloox::JID& from, const gloox::JID& actor) {
    Post([from, actor](ZumiJitsiMeetService& s) {
        // The sender must be the current room under the focus's nick. The test for an empty nick
        // is needed: with no focus present, an address without a resource would otherwise equal
        // it.
        if (s.meetingJid_.empty() || from.bare() != s.meetingJid_ || s.focusNick_.empty() ||
            from.resource() != s.focusNick_) {
            zumiLog("ZumiJitsiMeetService::AudioMuteByFocus: not from the conference's focus, ignored: " + from.full(), 1);
            return;
        }
        auto env = ZumiJitsiMeetEnvironment::Get();
        // With the microphone already muted there is neither a second mute nor a notice.
        if (!env || env->IsMicrophoneMuted()) return;
        env->MuteMicrophone();
        // The actor's resource is his nick in the room. The mute has already been done at this
        // point; if the nick is unknown, only the notice is left out.
        auto by = s.byNick_.find(actor.resource());
        if (by == s.byNick_.end()) return;
        env->ShowAudioMutedNotice(by->second->displayNick);
    });
}

// ---- Source names ----

bool ZumiJitsiMeetService::ParseVideoSourceName(const std::string& name, std::string* nick, unsigned char* feedId) {
    // "<nick>-v<digits>", read by hand: the shortest nick whose rest is "-v" and digits is the
    // last "-v" followed only by digits.
    if (name.size() > kMaxSourceNameBytes) return false;
    // Reads back over the trailing digits. For "ab12-v1" it stops at index 6, with 'v' and '-'
    // before it, so the nick is "ab12" and the number "1"; digits within the nick do no harm.
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    // The first test keeps the two index accesses within the string.
    if (digits < 2 || name[digits - 2] != '-' || name[digits - 1] != 'v') return false;
    // Written before the number is checked: "ab-v300" sets the nick to "ab" and still returns
    // false, so the outputs count only after true.
    if (nick) *nick = name.substr(0, digits - 2);
    const std::string number = name.substr(digits);
    // At most three digits go to stoi, which therefore cannot throw for being out of range. "ab-v"
    // without a number fails here as well.
    if (number.empty() || number.size() > 3) return false;
    const int value = std::stoi(number);
    if (value > 255) return false;
    if (feedId) *feedId = static_cast<unsigned char>(value);
    return true;
}

// Looser than ParseVideoSourceName: the number may be missing or too large, so "ab-v" and
// "ab-v999" both give "ab". An empty result means that the form is wrong or the nick itself is
// empty.
std::string ZumiJitsiMeetService::GetNickFromVideoSourceName(const std::string& sourceName) {
    if (sourceName.size() > kMaxSourceNameBytes) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::GetNickFromVideoSourceName invalid video source name: %1% bytes") %
                 sourceName.size())
                    .str(),
                1);
        return {};
    }
    size_t digits = sourceName.size();
    while (digits > 0 && sourceName[digits - 1] >= '0' && sourceName[digits - 1] <= '9') --digits;
    if (digits < 2 || sourceName[digits - 2] != '-' || sourceName[digits - 1] != 'v') return {};
    return sourceName.substr(0, digits - 2);
}

// Failure is a null UID together with feed 255. As 255 is also a number that a valid name may
// carry, callers must test the UID and not the feed.
std::pair<UID, unsigned char> ZumiJitsiMeetService::p_GetVideoFeedFromSourceName(const std::string& sourceName) {
    std::string nick;
    unsigned char feed = 255;
    if (GetNickFromVideoSourceName(sourceName).empty() && sourceName.size() > kMaxSourceNameBytes) return {UID(), 255};
    if (!ParseVideoSourceName(sourceName, &nick, &feed)) {
        // Logged only if the name has the right form but an unusable number; a text that is no
        // source name at all passes silently.
        if (!GetNickFromVideoSourceName(sourceName).empty())
            zumiLog("ZumiJitsiMeetService::p_GetVideoFeedFromSourceName invalid video source name: " + sourceName, 1);
        return {UID(), 255};
    }
    const UID uid = GetUserIdByNick(nick);
    if (uid.IsNull()) return {UID(), 255};
    return {uid, feed};
}

// Reads "<digits>_<letter>" at the start and ignores what follows: "12_s" gives feed 12 as a
// screen share. Reading stops after three digits, so "1234_m" fails on the '4' where '_' is
// expected.
bool ZumiJitsiMeetService::ParseTrackLabel(const std::string& label, unsigned char* feedId, FeedType_t* type) {
    size_t i = 0;
    int value = 0;
    while (i < label.size() && i < 3 && label[i] >= '0' && label[i] <= '9') value = value * 10 + (label[i++] - '0');
    // Requires a number, a value that fits an unsigned char, and one more character after the
    // underscore, which the switch then reads.
    if (i == 0 || value > 255 || i + 1 >= label.size() || label[i] != '_') return false;
    FeedType_t t;
    switch (label[i + 1]) {
    case 'm': t = kFeedTypeMainCamera; break;
    case 'a': t = kFeedTypeAuxCamera; break;
    case 's': t = kFeedTypeScreenShare; break;
    default: return false;
    }
    // The outputs are written only on success, so GetSourceFeedInfo can go on to its next choice
    // with them untouched.
    if (feedId) *feedId = static_cast<unsigned char>(value);
    if (type) *type = t;
    return true;
}

// The aux flag matters for cameras only; a desktop is a screen share in either case.
FeedType_t ZumiJitsiMeetService::VideoTypeToFeedType(const std::string& videoType, bool aux) {
    if (videoType == zumi::constants::kVideoTypeDesktop) return kFeedTypeScreenShare;
    if (videoType == zumi::constants::kVideoTypeCamera) return aux ? kFeedTypeAuxCamera : kFeedTypeMainCamera;
    return FeedType_t(5);
}

// Main and auxiliary camera share one text, so turning it back with VideoTypeToFeedType needs the
// aux flag to tell them apart.
std::string ZumiJitsiMeetService::FeedTypeToVideoType(FeedType_t type) {
    switch (type) {
    case kFeedTypeMainCamera:
    case kFeedTypeAuxCamera: return zumi::constants::kVideoTypeCamera;
    case kFeedTypeScreenShare: return zumi::constants::kVideoTypeDesktop;
    default: return {};
    }
}

// An empty result can mean an unknown user, an unknown feed or a feed without a name.
std::string ZumiJitsiMeetService::GetUserFeedSourceName(const UID& uid, unsigned char feedId) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    if (it == byUid_.end()) return {};
    for (const auto& f : it->second->feeds)
        if (f.feedId == feedId) return f.sourceName;
    return {};
}

// The outputs are set only when true is returned, and each pointer may be null if the caller does
// not need that value.
bool ZumiJitsiMeetService::GetUserFeedInfo(const UID& uid, const std::string& sourceName, unsigned char* feedId,
                                           FeedType_t* type, bool* muted) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    if (it == byUid_.end()) return false;
    for (const auto& f : it->second->feeds)
        if (f.sourceName == sourceName) {
            if (feedId) *feedId = f.feedId;
            if (type) *type = f.feedType;
            if (muted) *muted = f.muted;
            return true;
        }
    return false;
}

bool ZumiJitsiMeetService::GetUserFirstFeed(const UID& uid, unsigned char* feedId, FeedType_t* type) {
    std::lock_guard g(stateLock_);
    auto it = byUid_.find(uid);
    if (it == byUid_.end()) return false;
    // A sorted copy is searched, so the lowest matching id wins and the stored record is not
    // reordered.
    auto feeds = it->second->feeds;
    std::sort(feeds.begin(), feeds.end(), [](const auto& a, const auto& b) { return a.feedId < b.feedId; });
    // A videoType of 5 lets any feed match. Otherwise the type must agree: with feed 0 as main
    // camera, feed 1 as screen share and the screen share as current type, feed 1 is returned.
    for (const auto& f : feeds)
        if (it->second->videoType == 5 || int(f.feedType) == it->second->videoType) {
            if (feedId) *feedId = f.feedId;
            if (type) *type = f.feedType;
            return true;
        }
    return false;
}

// The key is the stream id, one space and the track id, exactly as p_SetMsidOwner writes it.
std::string ZumiJitsiMeetService::GetSourceNameForMsid(const std::string& streamId, const std::string& trackId) {
    std::lock_guard g(stateLock_);
    auto it = msidToSourceName_.find(streamId + " " + trackId);
    return it == msidToSourceName_.end() ? std::string() : it->second;
}

void ZumiJitsiMeetService::p_SetMsidOwner(const std::string& streamId, const std::string& trackId, const UID& uid,
                                          const std::string& sourceName) {
    std::lock_guard g(stateLock_);
    const std::string key = streamId + " " + trackId;
    trackMsidToEndpoint_[key] = uid;
    // An empty name removes the entry, since GetSourceFeedInfo would otherwise go by a name the
    // track had earlier.
    if (sourceName.empty())
        msidToSourceName_.erase(key);
    else
        msidToSourceName_[key] = sourceName;
}

void ZumiJitsiMeetService::p_SetTrackOwners(const std::map<std::string, UID>& owners,
                                            const std::map<std::string, std::string>& names) {
    // Both maps are replaced under one lock, so a reader does not see new owners with old names.
    std::lock_guard g(stateLock_);
    trackMsidToEndpoint_ = owners;
    msidToSourceName_ = names;
}

// Collects the user's track ids under the lock, then asks the endpoint without it; the local
// reference keeps the endpoint alive meanwhile. Null means that there is no endpoint or no
// statistics yet.
std::shared_ptr<ZumiWebRTCStats> ZumiJitsiMeetService::GetUserWebRTCStats(const UID& uid) {
    ZumiAutoRef<ZumiTransportWebRTC> endpoint;
    std::set<std::string> tracks;
    {
        std::lock_guard g(stateLock_);
        endpoint = endpoint_;
        for (const auto& [msid, owner] : trackMsidToEndpoint_) {
            if (owner != uid) continue;
            // The track id is what follows the last space of the key: "stream1 0_m" gives "0_m".
            const size_t space = msid.rfind(' ');
            tracks.insert(space == std::string::npos ? std::string() : msid.substr(space + 1));
        }
    }
    if (!endpoint) return nullptr;
    const std::shared_ptr<ZumiWebRTCStats> latest = endpoint->GetStats(false);
    if (!latest) return nullptr;
    // The snapshot is shared, so the filter is applied to a copy and the original keeps the tracks
    // of the others.
    auto mine = std::make_shared<ZumiWebRTCStats>(*latest);
    mine->KeepTracks(tracks);
    return mine;
}

// Looks for the feed in three steps: by the track's source name, by the track's label, and last by
// the owner's first feed. It fails at once if the track has no known owner or the owner no record.
bool ZumiJitsiMeetService::GetSourceFeedInfo(const std::string& streamId, const std::string& trackId,
                                             unsigned char* feedId, FeedType_t* type) {
    std::lock_guard g(stateLock_);
    const std::string key = streamId + " " + trackId;
    auto owner = trackMsidToEndpoint_.find(key);
    if (owner == trackMsidToEndpoint_.end()) return false;
    auto p = byUid_.find(owner->second);
    if (p == byUid_.end()) return false;
    if (auto named = msidToSourceName_.find(key); named != msidToSourceName_.end()) {
        for (const auto& f : p->second->feeds)
            if (f.sourceName == named->second) {
                if (feedId) *feedId = f.feedId;
                if (type) *type = f.feedType;
                return true;
            }
        // Someone who announces his sources must have an entry for the name, so no guess is made
        // from the label. For others the search goes on.
        if (p->second->announcesSourceNames) {
            zumiLog((ZumiFormat("[Jitsi Meet] source name provided but no corresponding entry in "
                                "m_videoSourceNameToInfoMap %1% %2%") %
                     trackId % named->second)
                        .str(),
                    0);
            return false;
        }
    }
    if (ParseTrackLabel(trackId, feedId, type)) return true;
    // If the owner has no feeds, true is returned with the outputs unchanged: it then says only
    // that the owner is known, so callers should set them beforehand.
    if (!p->second->feeds.empty()) {
        if (feedId) *feedId = p->second->feeds.front().feedId;
        if (type) *type = p->second->feeds.front().feedType;
    }
    return true;
}

void ZumiJitsiMeetService::p_OnForwardedSources(const std::set<std::string>& sources) {
    std::lock_guard g(stateLock_);
    // The owners of these sources become the bridge's last-N endpoints once the bridge
    // channel reads them.
    forwardedSources_ = sources;
}

std::set<std::string> ZumiJitsiMeetService::GetForwardedSources() {
    std::lock_guard g(stateLock_);
    return forwardedSources_;
}

void ZumiJitsiMeetService::SetRoomMetaData(const Json::Value& value) {
    std::lock_guard g(stateLock_);
    // The same metadata may arrive again; returning here avoids repeating the notices and media
    // calls below.
    if (value == roomMetadata_) return;
    // Tested before storing, so a malformed value leaves the last good metadata in place.
    if (!value.isObject() || !value.isMember("metadata")) {
        zumiLog("ZumiJitsiMeetService::SetRoomMetaData: The provided JSON value is not an object.", 0);
        return;
    }
    roomMetadata_ = value;
    const Json::Value& metadata = value["metadata"];
    // Indexing a value that is neither an object nor null by name throws, so null stands in when
    // the metadata is something else, and the checks below then fail quietly.
    const Json::Value& subtitle = metadata.isObject() ? metadata["subtitle"] : Json::Value::nullSingleton();
    // A missing entry or one that is not a boolean switches this off. The transcribing flag below
    // differs: if it is absent, the earlier request stays.
    canToggleSubtitle_ = subtitle.isObject() && subtitle["isSubtitleEnabled"].isBool() &&
                         subtitle["isSubtitleEnabled"].asBool();
    zumiLog((ZumiFormat("ZumiJitsiMeetService: Set can toggle subtitle to %1%") % canToggleSubtitle_).str(), 2);
    const Json::Value& recording = metadata.isObject() ? metadata["recording"] : Json::Value::nullSingleton();
    // p_NotifyTranscriberStatus locks stateLock_ again on this same thread, so the mutex has to be
    // a recursive one.
    if (recording.isObject() && recording["isTranscribingEnabled"].isBool())
        p_NotifyTranscriberStatus(transcriberJoined_, recording["isTranscribingEnabled"].asBool());
}

bool ZumiJitsiMeetService::CanToggleSubtitle() {
    std::lock_guard g(stateLock_);
    return canToggleSubtitle_;
}

// Two sources meet here: presences say whether the transcriber is in the room, the metadata
// whether a transcription is asked for. Each caller passes the other value through unchanged. The
// log is written on a change only, while the windows and media are updated on every call.
void ZumiJitsiMeetService::p_NotifyTranscriberStatus(bool joined, bool requested) {
    std::lock_guard g(stateLock_);
    if (joined != transcriberJoined_ || requested != transcriptionRequested_)
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_NotifyTranscriberStatus change: bJoined: %1%->%2% "
                            "bRequestTranscribing: %3%->%4%") %
                 transcriberJoined_ % joined % transcriptionRequested_ % requested)
                    .str(),
                2);
    // Stored before the calls below, so a query made from within them gets the new state.
    transcriberJoined_ = joined;
    transcriptionRequested_ = requested;
    // The meeting's windows mark a transcription only while the transcriber writes one the
    // room asked for.
    zumiUI::UpdateTranscriptionStatus(joined && requested);
    // The transcriber hears the room through the bridge: with it in the room the local
    // media go there, also in a conference whose two take a direct call.
    if (auto manager = ZumiMediaManager::Instance()) manager->StartWebrtcMediaBroadcast();
}

// Called for the recorder's arrival and for its departure; in both cases the media manager is
// called after the new value is stored and the lock released.
void ZumiJitsiMeetService::SetRecorderPresent(bool present) {
    {
        std::lock_guard g(stateLock_);
        recorderPresent_ = present;
    }
    // The recorder hears and sees the room through the bridge only: with it in the room the
    // local media go there, also for someone alone in the room or two in a direct call.
    if (auto manager = ZumiMediaManager::Instance()) manager->StartWebrtcMediaBroadcast();
}
