// The road of a conference: the focus request with its time-out check, the room join with
// the local presence, the check that the focus's session follows, rejoins, the reset and
// the leave; the endpoint to the bridge; the local presence, the alone status and the
// broadcast. Everything runs on the service's queue with the state lock held.
#include <json/json.h>

#include <atomic>
#include <mutex>
#include <set>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Platform/Clock.h"
#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/ZodeZU.h"
#include "Platform/Random.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

std::atomic<int> gEndpointsCreated{0};
std::atomic<int> gEndpointsClosed{0};

uint32_t CryptoRandom() {
    uint32_t n = 0;
    zplat::RandS(n);
    return n;
}

class EndpointConnectionObserver : public ZumiConnectionObserverInterface {
public:
    explicit EndpointConnectionObserver(std::weak_ptr<ZumiJitsiMeetService> service) : service_(std::move(service)) {}
    void OnTransportConnectionStatusChange(ZumiTransportInterface*, connection_status_enum status) override {
        if (status == kConnectionStatusConnected) zumiLog("[Jitsi Meet] Connected to video bridge", 2);
        zumiLog((ZumiFormat("[Jitsi Meet] connection status %1%") % int(status)).str(), 2);
        if (auto s = service_.lock()) s->p_PostEndpointStatus(status);
    }

private:
    std::weak_ptr<ZumiJitsiMeetService> service_;
};

}  // namespace

// ---- Environment defaults ----

ZumiAutoRef<ZumiTransportWebRTC> ZumiJitsiMeetEnvironment::MakeEndpoint() {
    ZumiTransportInterface* made = ZumiNetworkManager::CreateBridgeTransport();
    auto* webrtc = dynamic_cast<ZumiTransportWebRTC*>(made);
    if (!webrtc) {
        if (made) made->Release();
        return {};
    }
    return ZumiAutoRef<ZumiTransportWebRTC>::Adopt(webrtc);
}

void ZumiJitsiMeetEnvironment::SendAnalyticsEvent(const std::string& name, const Json::Value& extra) {
    VavaSendEvent(extra, name);
}

// ---- Helpers ----

std::weak_ptr<ZumiJitsiMeetService> ZumiJitsiMeetService::Weak() {
    return std::static_pointer_cast<ZumiJitsiMeetService>(shared_from_this());
}

void ZumiJitsiMeetService::Post(std::function<void(ZumiJitsiMeetService&)> work) {
    std::weak_ptr<ZumiJitsiMeetService> weak = Weak();
    Dispatch([weak, work = std::move(work)] {
        if (auto self = weak.lock()) {
            std::lock_guard g(self->stateLock_);
            work(*self);
        }
    });
}

void ZumiJitsiMeetService::p_After(std::chrono::milliseconds delay, std::function<void(ZumiJitsiMeetService&)> work) {
    std::weak_ptr<ZumiJitsiMeetService> weak = Weak();
    zmt::dispatch::mouth(*queue_, "ZumiJitsiMeetService").after(delay).submit([weak, work = std::move(work)] {
        if (auto self = weak.lock()) {
            std::lock_guard g(self->stateLock_);
            work(*self);
        }
    });
}

void ZumiJitsiMeetService::p_PostEndpointStatus(connection_status_enum status) {
    Post([status](ZumiJitsiMeetService& s) { s.p_OnEndpointConnectionStatus(status); });
}

Json::Value ZumiJitsiMeetService::EndpointFigures() {
    // What holds without a media side: the data channel, and nothing counted.
    Json::Value figures(Json::objectValue);
    figures["bridgeRegion"] = "";
    figures["isDataChannel"] = true;
    figures["webSocketURL"] = "";
    for (const char* count : {"connectedCount", "disconnectedCount", "failedCount", "bridgeChannelDisconnectCount"})
        figures[count] = 0;
    figures["bridgeChannelRecvCount"] = Json::UInt64(0);
    if (const auto fill = ZumiConferenceMediaHooks::Get().endpointFigures) fill(figures);
    return figures;
}

std::string ZumiJitsiMeetService::RandomAlphanumeric(int n) {
    static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < n; ++i) out += kChars[CryptoRandom() % 62];
    return out;
}

bool ZumiJitsiMeetService::IsConferenceHostRoom(const std::string& roomJid) {
    const gloox::JID jid(roomJid);
    return jid && !jid.username().empty() && jid.resource().empty() && jid.server() == ConferenceHostName() &&
           IsJitsiRoom(roomJid);
}

// ---- Public operations ----

void ZumiJitsiMeetService::JoinMeeting(const std::string& roomJid, const std::string& nick) {
    // Known at once, before the queue gets to it: the meeting's chat room, joined right after
    // this, may answer first, and its occupants must not read the conference as absent then
    // (they would call each other beside it).
    if (IsConferenceHostRoom(roomJid)) {
        std::lock_guard g(joiningLock_);
        joiningJid_ = roomJid;
    }
    Post([roomJid, nick](ZumiJitsiMeetService& s) {
        s.p_JoinMeeting(roomJid, nick);
        s.p_JoinTaken(roomJid);
    });
}

void ZumiJitsiMeetService::p_JoinTaken(const std::string& roomJid) {
    std::lock_guard g(joiningLock_);
    if (joiningJid_ == roomJid) joiningJid_.clear();
}

void ZumiJitsiMeetService::LeaveMeeting(bool full) {
    if (full) {
        std::lock_guard g(joiningLock_);
        joiningJid_.clear();
    }
    Post([full](ZumiJitsiMeetService& s) { s.p_LeaveMeeting(full); });
}

void ZumiJitsiMeetService::SendPresence() {
    Post([](ZumiJitsiMeetService& s) { s.p_SendPresence(); });
}

void ZumiJitsiMeetService::SetAudioMuted(bool muted) {
    Post([muted](ZumiJitsiMeetService& s) {
        s.audioMuted_ = muted;
        // The local audio carries the microphone only while it is not muted.
        if (auto follow = ZumiConferenceMediaHooks::Get().localAudioMuteChanged) follow();
        s.p_SendPresence();
        // The focus may hold a mute of its own on us (a moderator's, or the room's start
        // muted): an unmute asks it to lift that, or nobody would hear us.
        if (muted || s.meetingJid_.empty()) return;
        auto me = s.byUid_.find(UID::myself());
        if (me == s.byUid_.end() || me->second->nick.empty()) return;
        s.p_SendMuteRequest(s.meetingJid_ + "/" + me->second->nick, false);
    });
}

void ZumiJitsiMeetService::SetMyDisplayName(const std::string& name) {
    Post([name](ZumiJitsiMeetService& s) {
        s.displayName_ = name;
        // The own windows' titles carry the name; the next presence carries it to the room.
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiJitsiMeetService::SetMyDisplayName").submit([] {
            const UID me = UID::myself();
            updateVideoWindowTitles(&me);
        });
    });
}

void ZumiJitsiMeetService::StartBroadcast() {
    Post([](ZumiJitsiMeetService& s) {
        if (s.broadcast_) return;
        s.broadcast_ = true;
        s.broadcasting_ = true;
        s.p_AddTracksToEndpoint();
        if (auto changed = ZumiConferenceMediaHooks::Get().broadcastChanged) changed(true);
        s.RaiseObservers([](JitsiMeetObserverInterface& o) { o.OnBroadcastChanged(true); });
    });
}

void ZumiJitsiMeetService::StopBroadcast() {
    Post([](ZumiJitsiMeetService& s) {
        if (!s.broadcast_) return;
        s.broadcast_ = false;
        s.broadcasting_ = false;
        // The bridge's bandwidth no longer describes this client's connection.
        ZumiNetworkManager::SetConferenceBandwidth(std::nullopt);
        // Two left in a direct call: the bridge gets silence from us, not the voice the call
        // carries.
        if (auto changed = ZumiConferenceMediaHooks::Get().broadcastChanged) changed(false);
        if (s.endpoint_) s.RaiseObservers([](JitsiMeetObserverInterface& o) { o.OnBroadcastChanged(false); });
    });
}

void ZumiJitsiMeetService::p_OnSessionInitiated(const std::string& sessionId) {
    Post([sessionId](ZumiJitsiMeetService& s) {
        s.sessionId_ = sessionId;
        s.sessionInitiated_ = true;
        s.sessionInitiatedMs_ = zplat::MonotonicMs32();
    });
}

// ---- Queries ----

bool ZumiJitsiMeetService::IsFocusRequestCompleted() {
    std::lock_guard g(stateLock_);
    return focusRequestCompleted_;
}

bool ZumiJitsiMeetService::IsBroadcasting() {
    std::lock_guard g(stateLock_);
    return broadcast_;
}

bool ZumiJitsiMeetService::IsAloneInRoom() {
    std::lock_guard g(stateLock_);
    return alone_ != 0;
}

bool ZumiJitsiMeetService::HasEndpoint() {
    std::lock_guard g(stateLock_);
    return bool(endpoint_);
}

ZumiAutoRef<ZumiTransportWebRTC> ZumiJitsiMeetService::GetEndpoint() {
    std::lock_guard g(stateLock_);
    return endpoint_;
}

bool ZumiJitsiMeetService::IsEndpointConnected() {
    std::lock_guard g(stateLock_);
    return endpoint_ && endpoint_->GetStatus() == kConnectionStatusConnected;
}

int ZumiJitsiMeetService::EndpointsCreated() { return gEndpointsCreated.load(); }
int ZumiJitsiMeetService::EndpointsClosed() { return gEndpointsClosed.load(); }

// ---- Join ----

void ZumiJitsiMeetService::p_JoinMeeting(const std::string& roomJid, const std::string& nick) {
    // Only rooms of this deployment's conference host: a room handed in from elsewhere (an
    // invitation, a link) must not send the focus request and the user's presence anywhere.
    if (!IsConferenceHostRoom(roomJid)) {
        zumiLog("Jitsi meet tried to join non jitsi meeting room " + roomJid, 0);
        return;
    }
    bool breakout = false;
    if (auto rooms = ZumiService<ZumiBreakoutRooms>::Instance()) breakout = rooms->HasRoom(roomJid);
    if (meetingJid_ == roomJid) return;
    if (!meetingJid_.empty()) p_LeaveMeeting(!breakout);
    meetingJid_ = roomJid;
    nick_ = nick;
    p_CheckVisitChatExists();
    // The join panels ask for the dial-in number and PIN when shown: fetched now, they find it.
    if (ZumiRuntimeSettings::Instance().enablePhoneBridge) GetPhoneBridgeInfo([](auto&&...) {}, [](auto&&...) {});
    const std::string forced = ZumiRuntimeSettings::Instance().forcedRegion.get();
    const std::string region = ZumiRuntimeSettings::Instance().GetRegion();
    if (!forced.empty()) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::JoinMeeting forcedRegion %1%") % forced).str(), 2);
        region_ = forced;
    } else if (!region.empty()) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::JoinMeeting region %1%") % region).str(), 2);
        region_ = region;
    }
    {
        // A breakout room streams under its main meeting, naming the room it is in.
        auto rooms = breakout ? ZumiService<ZumiBreakoutRooms>::Instance() : nullptr;
        if (rooms)
            ZumiRTCStatsService::Start(rooms->GetMainRoomJid(), region_, roomJid);
        else
            ZumiRTCStatsService::Start(roomJid, region_, "");
    }
    {
        auto* named = new CallQualityCommands::SetJitsiMeetingName;
        named->name = roomJid;
        CallQuality::Queue(named);
    }
    p_StartJitsiConference(roomJid);
}

void ZumiJitsiMeetService::p_StartJitsiConference(const std::string& roomJid) {
    attemptStartMs_ = zplat::MonotonicMs32();
    sessionCheckArmed_ = false;
    focusRequestCompleted_ = false;
    // The answer counts for this request only: one to an earlier request (sent before a cut,
    // answered during this one's wait) must not start a join for it.
    const uint64_t request = ++focusRequestSerial_;
    auto env = ZumiJitsiMeetEnvironment::Get();
    std::weak_ptr<ZumiJitsiMeetService> weak = Weak();
    if (env) {
        if (!focusRequestId_.empty()) env->ForgetConferenceRequest(focusRequestId_);
        focusRequestId_ = env->ConferenceRequest(
            roomJid,
            [weak, roomJid, request](bool sipDialTranscriber) {
                if (auto self = weak.lock())
                    self->Post([roomJid, request, sipDialTranscriber](ZumiJitsiMeetService& s) {
                        s.p_OnFocusAnswered(roomJid, request, sipDialTranscriber);
                    });
            },
            [roomJid] {
                zumiLog((ZumiFormat("ZumiJitsiMeetService::p_StartJitsiConference Conference failure %1%") % roomJid)
                            .str(),
                        0);
            });
    }
    const int timeout = int(CryptoRandom() % 5) + 25;
    zumiLog((ZumiFormat("ZumiJitsiMeetService::p_StartJitsiConference: Setting focus request timeout to %1%s for "
                        "meeting %2%.") %
             timeout % roomJid)
                .str(),
            2);
    const uint32_t attempt = attemptStartMs_;
    p_After(std::chrono::seconds(timeout), [attempt](ZumiJitsiMeetService& s) { s.p_performFocusRequestCheck(attempt); });
}

void ZumiJitsiMeetService::p_OnFocusAnswered(const std::string& roomJid, uint64_t request, bool sipDialTranscriber) {
    if (roomJid != meetingJid_) return;
    if (request != focusRequestSerial_ || focusRequestCompleted_) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_OnFocusAnswered: answer to superseded conference request %1% "
                            "(current %2%) for %3%, ignored") %
                 request % focusRequestSerial_ % roomJid)
                    .str(),
                1);
        return;
    }
    focusRequestCompleted_ = true;
    focusRequestId_.clear();
    sipDialTranscriber_ = sipDialTranscriber;
    const XMPP::PresenceExtensions extensions = p_BuildPresenceExtensions();
    const int show = alone_ ? 1 : 0;
    auto env = ZumiJitsiMeetEnvironment::Get();
    if (!env) return;
    env->JoinConferenceRoom(GetMyOccupantJid(), show, extensions);
    const std::string occupant = GetMyOccupantJid();
    env->RoomInfo(roomJid, [occupant, roomJid](bool found) {
        if (found)
            zumiLog((ZumiFormat("Room occupant JID: %1%") % occupant).str(), 2);
        else
            zumiLog((ZumiFormat("ZumiJitsiMeetService::MUCGetInfo(): Could not get info for %1%") % roomJid).str(), 2);
    });
}

void ZumiJitsiMeetService::p_performFocusRequestCheck(uint32_t attempt) {
    if (attempt != attemptStartMs_) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_performFocusRequestCheck: Skipping check for outdated join "
                            "attempt timestamp %1%") %
                 attempt)
                    .str(),
                2);
        return;
    }
    if (meetingJid_.empty() || focusRequestCompleted_) {
        zumiLog("ZumiJitsiMeetService::p_performFocusRequestCheck: Focus request completed successfully.", 2);
        return;
    }
    zumiLog("ZumiJitsiMeetService::p_performFocusRequestCheck: Focus request timeout, rejoining meeting room.", 2);
    p_RejoinJitsiMeetingRoom();
}

void ZumiJitsiMeetService::p_StartSessionInitCheckTimer() {
    if (sessionCheckArmed_) return;
    sessionCheckArmed_ = true;
    const int timeout = int(CryptoRandom() % 5) + 30;
    zumiLog((ZumiFormat("ZumiJitsiMeetService::p_StartSessionInitCheckTimer for meeting %1%, timeout: %2%s") %
             meetingJid_ % timeout)
                .str(),
            2);
    const uint32_t attempt = attemptStartMs_;
    p_After(std::chrono::seconds(timeout), [attempt](ZumiJitsiMeetService& s) { s.p_performSessionInitCheck(attempt); });
}

void ZumiJitsiMeetService::p_performSessionInitCheck(uint32_t attempt) {
    if (attempt != attemptStartMs_) return;
    sessionCheckArmed_ = false;
    // The session counts when it came during this attempt (the multimedia timer wraps, so
    // the difference is read as a signed span).
    const bool received = sessionInitiated_ && int32_t(sessionInitiatedMs_ - attemptStartMs_) >= 0;
    if (!meetingJid_.empty() && !received) {
        zumiLog("ZumiJitsiMeetService::p_performSessionInitCheck Session initiation not received, rejoining meeting "
                "room.",
                2);
        p_RejoinJitsiMeetingRoom();
        return;
    }
    zumiLog("ZumiJitsiMeetService::p_performSessionInitCheck Session initiation successfully received.", 2);
}

void ZumiJitsiMeetService::p_RejoinJitsiMeetingRoom() {
    if (meetingJid_.empty()) return;
    sessionId_.clear();
    sessionInitiated_ = false;
    p_DestroyEndpoint();
    p_ResetConference();
    p_ensureEndpointCreated();
    if (auto env = ZumiJitsiMeetEnvironment::Get()) {
        // The request of the attempt left behind is of the past: its answer, should it still
        // come, is dropped (and one already on its way here finds a newer request).
        if (!focusRequestId_.empty()) env->ForgetConferenceRequest(focusRequestId_);
        env->LeaveRoom(meetingJid_);
    }
    focusRequestId_.clear();
    ++focusRequestSerial_;
    const std::string room = meetingJid_;
    // A new attempt starts now: the checks of the one left behind find a different time.
    attemptStartMs_ = zplat::MonotonicMs32() - 1;
    focusRequestCompleted_ = false;
    const uint32_t marker = attemptStartMs_;
    p_After(std::chrono::seconds(2), [room, marker](ZumiJitsiMeetService& s) {
        // A leave or another join meanwhile made this request one of the past.
        if (s.meetingJid_ != room || s.attemptStartMs_ != marker) return;
        s.p_StartJitsiConference(room);
        zumiLog("ZumiJitsiMeetService::p_RejoinJitsiMeetingRoom", 2);
    });
}

void ZumiJitsiMeetService::p_ResetConference() {
    sessionId_.clear();
    // A new conference starts with Opus; the loss sampling asks for RED again when it must.
    preferAudioRed_ = false;
    SetPhoneBridgeInformation("", "", "");
    if (auto reset = ZumiConferenceMediaHooks::Get().conferenceReset) reset();
    std::map<UID, std::shared_ptr<ZumiJitsiParticipant>> old;
    old.swap(byUid_);
    byJid_.clear();
    byNick_.clear();
    presences_.clear();
    sendingTo_.clear();
    trackMsidToEndpoint_.clear();
    msidToSourceName_.clear();
    forwardedSources_.clear();
    if (recorderPresent_)
        if (auto recording = ZumiRecordingService::Instance()) recording->SetCloudRecordingActive(false);
    recorder_ = Recorder{};
    // The transcriber is counted again from the room's presences: until then no mark.
    if (transcriberJoined_ && transcriptionRequested_) zumiUI::UpdateTranscriptionStatus(false);
    recorderPresent_ = transcriberJoined_ = false;
    roomMetadata_ = Json::Value();
    fullPresenceListReceived_ = false;
    focusResource_.clear();
    focusNick_.clear();
    octoEnabled_ = false;
    bridgeCount_ = 0;
    {
        std::lock_guard d(displayNickTableLock_);
        displayNicks_.clear();
    }
    alone_ = 1;
    const UID me = UID::myself();
    RaiseObservers([&](JitsiMeetObserverInterface& o) {
        for (const auto& [uid, p] : old) {
            if (uid == me) continue;
            o.OnUserLeft(uid);
            o.OnUserAffiliationRoleChanged(uid, ZUMI_AFFILIATION_INVALID, p->affiliation, ZUMI_ROLE_INVALID, p->role, "");
        }
        auto mine = old.find(me);
        if (mine != old.end())
            o.OnUserAffiliationRoleChanged(me, ZUMI_AFFILIATION_INVALID, mine->second->affiliation, ZUMI_ROLE_INVALID,
                                           mine->second->role, "");
    });
    // Someone alone in the room has no other's leave to decide on: where the local media go
    // is decided again here, now that the room is gone.
    if (auto manager = ZumiMediaManager::Instance()) manager->StartWebrtcMediaBroadcast();
}

void ZumiJitsiMeetService::p_LeaveMeeting(bool full) {
    if (meetingJid_.empty()) return;
    ZumiRTCStatsService::Stop();
    // The partner chosen here is someone of this room: a presence in the next room (a move
    // into a breakout room, a switch of meetings) must not name him.
    selectiveMode_.SetInteractUser(UID());
    const std::string room = meetingJid_;
    meetingJid_.clear();
    if (!visitChatRoom_.empty()) {
        visitChatRoom_.clear();
        RaiseObservers([](JitsiMeetObserverInterface& o) { o.OnVisitChatChanged(false); });
    }
    if (auto env = ZumiJitsiMeetEnvironment::Get()) {
        if (!focusRequestId_.empty()) env->ForgetConferenceRequest(focusRequestId_);
        env->LeaveRoom(room);
    }
    focusRequestId_.clear();
    ++focusRequestSerial_;
    if (full)
        if (auto rooms = ZumiService<ZumiBreakoutRooms>::Instance()) {
            zumiLog("BreakoutRooms:: p_LeaveMeeting, resetting ZumiBreakoutRooms state", 2);
            rooms->Reset();
        }
    displayName_.clear();
    m_dtmfSender = nullptr;
    p_DestroyEndpoint();
    p_ResetConference();
    region_.clear();
    nick_.clear();
    sipDialTranscriber_ = false;
    pingRunning_ = false;
    statsRunning_ = false;
    participantCheckRunning_ = false;
    bridgeChannelConnected_ = false;
    focusRequestCompleted_ = false;
    attemptStartMs_ = 0;
    sessionCheckArmed_ = false;
    sessionInitiated_ = false;
    canToggleSubtitle_ = false;
    transcriptionRequested_ = false;
    requestingSubtitle_ = false;
    translationLanguage_.clear();
    broadcast_ = false;
    broadcasting_ = false;
    if (auto changed = ZumiConferenceMediaHooks::Get().broadcastChanged) changed(false);
    owners_.clear();
    if (auto left = ZumiConferenceLeaveNotices::Get().conferenceLeft) left();
}

void ZumiJitsiMeetService::p_CheckVisitChatExists() {
    const std::string candidate = VisitChatRoomNameFromMeetingJid(meetingJid_);
    if (candidate.empty()) {
        if (!visitChatRoom_.empty()) {
            visitChatRoom_.clear();
            RaiseObservers([](JitsiMeetObserverInterface& o) { o.OnVisitChatChanged(false); });
        }
        return;
    }
    const std::string jid = GroupChatRoomJid(candidate);
    auto env = ZumiJitsiMeetEnvironment::Get();
    if (!env) return;
    std::weak_ptr<ZumiJitsiMeetService> weak = Weak();
    env->RoomInfo(jid, [weak, jid](bool found) {
        auto self = weak.lock();
        if (!self) return;
        self->Post([jid, found](ZumiJitsiMeetService& s) {
            // The answer may come after the user went on to another meeting: it names the
            // visit chat of the meeting it was asked for, and of no other.
            const std::string candidate = VisitChatRoomNameFromMeetingJid(s.meetingJid_);
            if (candidate.empty() || GroupChatRoomJid(candidate) != jid) {
                zumiLog((ZumiFormat("Candidate visit chat room %1% is not the current meeting's, ignored.") % jid).str(),
                        2);
                return;
            }
            zumiLog((ZumiFormat(found ? "Using candidate visit chat room %1%." : "Candidate visit chat room %1% does not exist.") %
                     jid)
                        .str(),
                    2);
            const std::string room = found ? jid : std::string();
            if (s.visitChatRoom_ == room) return;
            const bool wasKnown = !s.visitChatRoom_.empty();
            s.visitChatRoom_ = room;
            if (wasKnown != found) s.RaiseObservers([found](JitsiMeetObserverInterface& o) { o.OnVisitChatChanged(found); });
        });
    });
}

// ---- Endpoint ----

void ZumiJitsiMeetService::p_ensureEndpointCreated() {
    if (endpoint_) return;
    auto env = ZumiJitsiMeetEnvironment::Get();
    if (!env) return;
    endpoint_ = env->MakeEndpoint();
    if (!endpoint_) {
        zumiLog("ZumiJitsiMeetService::p_ensureEndpointCreated: no transport for the video bridge", 1);
        return;
    }
    endpointRoom_ = meetingJid_;
    if (endpoint_->ForceRelay()) zumiLog("ZumiJitsiMeetService::p_ensureEndpointCreated Force TURN", 2);
    p_ConfigureEndpoint();
    if (gEndpointsCreated.load() < 3) {
        const Json::Value figures = EndpointFigures();
        Json::Value extra(Json::objectValue);
        extra["meetingJid"] = meetingJid_;
        extra["isDataChannel"] = figures["isDataChannel"];
        extra["webSocketURL"] = figures["webSocketURL"];
        env->SendAnalyticsEvent("zodezu_event_video_bridge_init", extra);
    }
    ++gEndpointsCreated;
}

void ZumiJitsiMeetService::p_ConfigureEndpoint() {
    // No data channel here: one made before the focus's offer is answered goes on a transport
    // of its own, outside the bundle, and the answer is refused. The conference media open
    // the bridge channel's once the endpoint connects.
    // The focus and the bridge make the offer; the bridge's descriptions keep their own
    // header extensions.
    endpoint_->SetInitiator(false);
    endpoint_->SetKeepMidHeaderExtension(false);
    if (!endpointObserver_) endpointObserver_ = std::make_shared<EndpointConnectionObserver>(Weak());
    endpoint_->AddObserver(endpointObserver_);
    if (auto made = ZumiConferenceMediaHooks::Get().endpointMade) made(endpoint_.get());
    // A new endpoint while broadcasting carries the outgoing video from the start.
    if (broadcast_) p_AddTracksToEndpoint();
}

void ZumiJitsiMeetService::p_DestroyEndpoint() {
    if (!endpoint_) return;
    // The endpoint's life as it was: read before its going closes the bridge channel.
    const Json::Value figures = gEndpointsClosed.load() < 3 ? EndpointFigures() : Json::Value();
    if (auto gone = ZumiConferenceMediaHooks::Get().endpointGone) gone(endpoint_.get());
    endpoint_->SetNegotiationHandler(nullptr);
    if (endpointObserver_) endpoint_->RemoveObserver(endpointObserver_);
    if (gEndpointsClosed.load() < 3)
        if (auto env = ZumiJitsiMeetEnvironment::Get()) {
            Json::Value extra(Json::objectValue);
            extra["meetingJid"] = endpointRoom_;
            extra["bridgeRegion"] = figures["bridgeRegion"];
            extra["octoEnabled"] = octoEnabled_;
            extra["bridgeCount"] = bridgeCount_;
            if (const std::string remote = GetRemoteCandidateInfo(); !remote.empty()) extra["remoteIceCandidate"] = remote;
            for (const char* count : {"connectedCount", "disconnectedCount", "failedCount",
                                      "bridgeChannelDisconnectCount"})
                extra[count] = figures[count];
            extra["bridgeChannelRecvCount"] = figures["bridgeChannelRecvCount"];
            extra["isDataChannel"] = figures["isDataChannel"];
            extra["webSocketURL"] = figures["webSocketURL"];
            env->SendAnalyticsEvent("zodezu_event_video_bridge_close", extra);
        }
    ++gEndpointsClosed;
    endpoint_->Disconnect();
    endpoint_ = ZumiAutoRef<ZumiTransportWebRTC>();
}

void ZumiJitsiMeetService::p_OnEndpointConnectionStatus(connection_status_enum status) {
    endpointStatus_ = status;
    if (status == kConnectionStatusDisconnected) {
        if (presences_.size() <= 1) {
            zumiLog("[Jitsi Meet] Endpoint disconnect due to only self in room", 2);
            return;
        }
        zumiLog("[Jitsi Meet] Endpoint disconnect, attempting to reconnect", 2);
        p_RejoinJitsiMeetingRoom();
    } else if (status == kConnectionStatusConnected) {
        // The loop stops by itself once the endpoint is gone; it is started again here.
        statsRunning_ = true;
        if (const auto start = ZumiConferenceBridgeHooks::Get().startStats) start();
        if (!pingRunning_) {
            pingRunning_ = true;
            p_BroadcastPing();
        }
        if (!participantCheckRunning_) participantCheckRunning_ = true;
    }
    RaiseObservers([status](JitsiMeetObserverInterface& o) { o.OnEndpointConnectionStatusChanged(status); });
}

void ZumiJitsiMeetService::p_BroadcastPing() {
    if (!endpoint_ && !bridgeChannelConnected_) {
        pingRunning_ = false;
        return;
    }
    if (const auto now = ZumiConferenceBridgeHooks::Get().now)
        now([](ZumiJitsiMeetMessageOperator& op) { op.SendPingRequest(); });
    p_After(std::chrono::seconds(3), [](ZumiJitsiMeetService& s) { s.p_BroadcastPing(); });
}

// ---- Local presence ----

ZumiConferenceLocalPresence ZumiJitsiMeetService::p_BuildLocalPresence() {
    ZumiConferenceLocalPresence out;
    out.region = region_;
    out.requestingSubtitle = requestingSubtitle_;
    out.translationLanguage = translationLanguage_;
    out.audioMuted = audioMuted_;
    const auto feed0 = localFeeds_.find(0);
    out.videoMuted = feed0 != localFeeds_.end() && feed0->second.muted;
    Json::Value info(Json::objectValue);
    info[nick_ + "-a0"]["muted"] = audioMuted_;
    for (const auto& [id, feed] : localFeeds_) {
        Json::Value& entry = info[nick_ + "-v" + std::to_string(int(id))];
        entry["muted"] = feed.muted;
        entry["videoType"] = FeedTypeToVideoType(feed.type);
        // The others title the window of an extra camera by the name the user gave it.
        if (feed.type == kFeedTypeAuxCamera) entry["label"] = GetAuxCameraDisplayName(id);
        zumiLog((ZumiFormat("[Jitsi Meet] video feed source send mute feedid:%1% muted:%2%") % int(id) % feed.muted).str(),
                2);
    }
    out.sourceInfo = Json::writeString(Json::StreamWriterBuilder(), info);
    const ZumiJitsiMeetSelectiveModeManager::PresenceMode mode = selectiveMode_.GetPresenceMode();
    out.mode = mode.mode;
    out.interactJid = mode.interactJid;
    for (const auto& [id, cap] : videoCapabilitiesMap_) out.videoCapabilities.emplace_back(int32_t(id), cap);
    if (!ZumiRuntimeSettings::Instance().enableP2PPlanB) out.features.push_back(zumi::constants::kNsP2pWebrtcUnifiedPlan);
    out.features.push_back(zumi::constants::kNsJitsiSourceName);
    out.features.push_back(zumi::constants::kNsJitsiReceiveMultipleVideoStreams);
    // Never empty in the room (an empty nick element is not sent at all): the account's name
    // until the user's own is known.
    out.displayName = GetMyDisplayName();
    if (out.displayName.empty()) out.displayName = UID::myself().account_name();
    return out;
}

XMPP::PresenceExtensions ZumiJitsiMeetService::p_BuildPresenceExtensions() {
    auto env = ZumiJitsiMeetEnvironment::Get();
    return env ? env->PresenceElements(p_BuildLocalPresence()) : XMPP::PresenceExtensions();
}

void ZumiJitsiMeetService::p_SendPresence() {
    if (meetingJid_.empty() || !focusRequestCompleted_) return;
    const XMPP::PresenceExtensions extensions = p_BuildPresenceExtensions();
    if (auto env = ZumiJitsiMeetEnvironment::Get()) env->SendRoomPresence(GetMyOccupantJid(), alone_ ? 1 : 0, extensions);
}

void ZumiJitsiMeetService::p_UpdateAloneStatus() {
    // A meeting joined in a selective mode (a remote observer, a local user, a screen share
    // only) is a session with its partner, not a room waited in: it never counts as alone.
    const bool alone = selectiveMode_.GetMode() == 0 && presences_.size() <= 1;
    if (!alone && alone_) {
        alone_ = 0;
        p_NotifyMeetingStatusChanged(UID::myself(), 0);
        p_SendPresence();
    } else if (alone && !alone_) {
        alone_ = 1;
        p_NotifyMeetingStatusChanged(UID::myself(), 1);
        p_SendPresence();
    }
}

void ZumiJitsiMeetService::p_NotifyMeetingStatusChanged(const UID& uid, int status) {
    RaiseObservers([&](JitsiMeetObserverInterface& o) {
        o.OnUserMeetingStatusChanged(uid, ZumiJitsiMeetingStatusType(status));
    });
}
