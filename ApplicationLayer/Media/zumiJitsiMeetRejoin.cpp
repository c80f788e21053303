// The meeting's requests of the conference beyond joining and leaving: another nick for the
// joined room, the options of the next join and a phone number dialled in.
#include <json/json.h>

#include <regex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

// Answers questions about the current conference and changes it on request. Changes that touch the
// room or its participants are handed to Post as lambdas that copy their arguments and look at the
// service's state again when they run, so a request whose room or participant is gone does
// nothing. Join information and bridge details are read and written under stateLock_, and the
// getters return copies. Join address, join visibility and the candidate and channel texts are
// worked out by helpers that get their inputs as arguments, while the public getters gather those
// inputs first.
void ZumiJitsiMeetService::RejoinWithDifferentNick(const std::string& nick) {
    Post([nick](ZumiJitsiMeetService& s) {
        if (s.meetingJid_.empty()) return;
        zumiLog((ZumiFormat("ZumiJitsiMeetService::RejoinWithDifferentNick %1%") % nick).str(), 2);
        // The rejoin is passed no nick, so the new one has to be stored before the call.
        s.nick_ = nick;
        s.p_RejoinJitsiMeetingRoom();
    });
}

void ZumiJitsiMeetService::SetJoinOptions(const std::string& roomJid, const std::string& overrideUrl,
                                          bool hideJoinInformation) {
    // The empty second field is the chat JID, which these options do not carry. SetMeetingJoinInfo
    // then keeps the chat already stored if the room is the same.
    SetMeetingJoinInfo({roomJid, std::string(), overrideUrl, hideJoinInformation});
}

ZumiJitsiMeetService::JoinOptions ZumiJitsiMeetService::GetJoinOptions() {
    std::lock_guard g(stateLock_);
    return {joinInfo_.roomJid, joinInfo_.overrideUrl, joinInfo_.hideJoinInfo};
}

// Replaces the stored information as a whole, except that an empty chat JID does not erase a known
// one for the same room. With room A and chat C stored, new information for A without a chat keeps
// C; for room B without a chat it leaves the chat empty.
void ZumiJitsiMeetService::SetMeetingJoinInfo(const meetingJoinInfo_t& info) {
    std::lock_guard g(stateLock_);
    // Has to be worked out before the assignment below, which overwrites both the old room and the
    // old chat.
    const std::string keptChat = info.roomJid == joinInfo_.roomJid && info.chatJid.empty() ? joinInfo_.chatJid : info.chatJid;
    joinInfo_ = info;
    joinInfo_.chatJid = keptChat;
}

ZumiJitsiMeetService::meetingJoinInfo_t ZumiJitsiMeetService::GetMeetingJoinInfo() {
    std::lock_guard g(stateLock_);
    return joinInfo_;
}

// Picks the address in order: empty without a conference, then the stored override if it belongs
// to this room or its main room, then one built from the base and the part of the room JID before
// the '@'. For a breakout room "b1@rooms" whose main room is "standup@rooms" the built address
// ends in "/standup".
std::string ZumiJitsiMeetService::JoinUrlFor(const meetingJoinInfo_t& stored, const std::string& conferenceRoom,
                                             const std::string& mainRoom, const std::string& meetBaseUrl) {
    if (conferenceRoom.empty()) return conferenceRoom;
    // A breakout room is joined by its main room's address. Information stored without an
    // address of its own leaves the meeting site's.
    const std::string room = mainRoom.empty() ? conferenceRoom : mainRoom;
    // The check for an empty main room matters: without it, information stored with no room would
    // match whenever there is no main room.
    const bool matches = stored.roomJid == conferenceRoom || (!mainRoom.empty() && stored.roomJid == mainRoom);
    if (matches && !stored.overrideUrl.empty()) return stored.overrideUrl;
    std::string base = meetBaseUrl;
    // The setting names the meeting host; one that carries its scheme keeps it.
    if (base.find("://") == std::string::npos) base = "https://" + base;
    // Dropped because the return below adds its own slash.
    if (!base.empty() && base.back() == '/') base.pop_back();
    // Without an '@' find gives npos, and substr then takes the whole string.
    return base + "/" + room.substr(0, room.find('@'));
}

// Hidden without a conference or when noMainWindow is set, whatever is stored. Otherwise the
// stored flag counts only for this room or its main room, so options stored for another room leave
// the information visible.
bool ZumiJitsiMeetService::JoinInfoHiddenFor(const meetingJoinInfo_t& stored, const std::string& conferenceRoom,
                                             const std::string& mainRoom, bool noMainWindow) {
    if (conferenceRoom.empty() || noMainWindow) return true;
    if (stored.roomJid == conferenceRoom || (!mainRoom.empty() && stored.roomJid == mainRoom)) return stored.hideJoinInfo;
    return false;
}

std::string ZumiJitsiMeetService::GetMeetingJoinUrl() {
    // GetMeetingJoinInfo returns a copy and releases stateLock_ on return, so nothing is locked
    // while the breakout service is asked for the main room.
    const meetingJoinInfo_t stored = GetMeetingJoinInfo();
    const std::string room = GetMeetingJid();
    auto rooms = ZumiService<ZumiBreakoutRooms>::Instance();
    const std::string main = rooms && !room.empty() ? rooms->GetMainRoomJid() : std::string();
    return JoinUrlFor(stored, room, main, ZumiRuntimeSettings::Instance().meetBaseUrl.get());
}

bool ZumiJitsiMeetService::IsMeetingJoinInfoHidden() {
    const meetingJoinInfo_t stored = GetMeetingJoinInfo();
    const std::string room = GetMeetingJid();
    auto rooms = ZumiService<ZumiBreakoutRooms>::Instance();
    const std::string main = rooms && !room.empty() ? rooms->GetMainRoomJid() : std::string();
    return JoinInfoHiddenFor(stored, room, main, static_cast<bool>(ZumiRuntimeSettings::Instance().noLaunchAddressBook));
}

// The stored chat is given only if it was stored for the current room or its main room;
// information already set for another meeting yields an empty string.
std::string ZumiJitsiMeetService::GetMeetingChatJid() {
    const meetingJoinInfo_t stored = GetMeetingJoinInfo();
    const std::string room = GetMeetingJid();
    if (room.empty()) return room;
    auto rooms = ZumiService<ZumiBreakoutRooms>::Instance();
    const std::string main = rooms ? rooms->GetMainRoomJid() : std::string();
    return stored.roomJid == room || (!main.empty() && stored.roomJid == main) ? stored.chatJid : std::string();
}

// The relay protocol is added in brackets only when there is one: protocol udp, type relay and
// relay protocol tls end the text with "udp relay(tls)".
std::string ZumiJitsiMeetService::LocalCandidateText(const ZumiWebRTCStats& stats) {
    const std::string relay = stats.GetLocalIceCandidateRelayProtocol();
    return stats.GetLocalIceCandidateIP() + ":" + std::to_string(stats.GetLocalIceCandidatePort()) + " " +
           stats.GetLocalIceCandidateProtocol() + " " + stats.GetLocalIceCandidateType() +
           (relay.empty() ? std::string() : "(" + relay + ")");
}

std::string ZumiJitsiMeetService::RemoteCandidateText(const ZumiWebRTCStats& stats) {
    const std::string ip = stats.GetRemoteIceCandidateIP();
    // Without a remote IP the whole text stays empty, rather than showing a bare colon and port.
    if (ip.empty()) return {};
    return ip + ":" + std::to_string(stats.GetRemoteIceCandidatePort()) + " " + stats.GetRemoteIceCandidateProtocol() +
           " " + stats.GetRemoteIceCandidateType();
}

std::string ZumiJitsiMeetService::GetLocalCandidateInfo() {
    auto endpoint = GetEndpoint();
    if (!endpoint || endpoint->GetStatus() != kConnectionStatusConnected) return {};
    auto stats = endpoint->GetStats(false);
    return stats ? LocalCandidateText(*stats) : std::string();
}

std::string ZumiJitsiMeetService::GetRemoteCandidateInfo() {
    auto endpoint = GetEndpoint();
    if (!endpoint || endpoint->GetStatus() != kConnectionStatusConnected) return {};
    auto stats = endpoint->GetStats(false);
    return stats ? RemoteCandidateText(*stats) : std::string();
}

std::string ZumiJitsiMeetService::GetConnectionText() {
    auto endpoint = GetEndpoint();
    if (!endpoint) return "Not connected";
    switch (endpoint->GetStatus()) {
        case kConnectionStatusConnected: {
            // This call fetches the endpoint and its status again, so it can come back empty if
            // the connection ended in between or there are no stats; the plain word covers that.
            const std::string local = GetLocalCandidateInfo();
            return local.empty() ? std::string("Connected") : "Connected " + local;
        }
        case kConnectionStatusConnecting: return "Connecting";
        case kConnectionStatusNew: return "New";
        case kConnectionStatusClosing: return "Closing";
        default: return "Not connected";
    }
}

std::string ZumiJitsiMeetService::GetPeerConnectionText() { return GetRemoteCandidateInfo(); }

// The order of the checks decides the answer: no endpoint connection gives an empty text, a closed
// channel "Disconnected", and only an open channel without a WebSocket URL counts as a data
// channel. Host "bridge" with port 443 and path "/ws" gives "WSS:bridge".
std::string ZumiJitsiMeetService::BridgeChannelTypeText(bool endpointConnected, bool channelConnected,
                                                        const std::string& webSocketUrl) {
    if (!endpointConnected) return {};
    if (!channelConnected) return "Disconnected";
    if (webSocketUrl.empty()) return "Data Channel";
    try {
        // The host as the WebSocket's connect reads it from the URL.
        static const std::regex kUrl("wss://(.*?):([0-9]*)(/.*?)");
        std::smatch m;
        // The whole URL has to match, including the colon after the host; anything else gives an
        // empty text.
        if (!std::regex_match(webSocketUrl, m, kUrl)) return {};
        return "WSS:" + m[1].str();
    } catch (const std::exception&) {
        return "Unknown";
    }
}

std::string ZumiJitsiMeetService::GetBridgeChannelType() {
    auto endpoint = GetEndpoint();
    const bool endpointConnected = endpoint && endpoint->GetStatus() == kConnectionStatusConnected;
    // Taken after the endpoint has been asked for its status, so that call runs outside the lock.
    // The channel flag and URL are read under one lock and so belong together.
    std::lock_guard g(stateLock_);
    return BridgeChannelTypeText(endpointConnected, bridgeChannelConnected_, bridgeWebSocketUrl_);
}

std::string ZumiJitsiMeetService::GetBridgeRegion() {
    std::lock_guard g(stateLock_);
    return region_;
}

std::string ZumiJitsiMeetService::GetFocusResource() {
    std::lock_guard g(stateLock_);
    return focusResource_;
}

void ZumiJitsiMeetService::SendDialOut(const std::string& number) {
    Post([number](ZumiJitsiMeetService& s) {
        // Dialling out needs a joined room in which this user is registered as a participant;
        // otherwise the request is dropped.
        if (s.meetingJid_.empty() || !s.byUid_.count(UID::myself())) return;
        zumiLog((ZumiFormat("ZumiJitsiMeetService::SendDialOut %1% %2%") % s.meetingJid_ % number).str(), 2);
        s.p_SendDialOutRequest(number);
        Json::Value extra;
        extra["meetingJid"] = s.meetingJid_;
        extra["number"] = number;
        if (auto env = ZumiJitsiMeetEnvironment::Get()) env->SendAnalyticsEvent("zodezu_event_dial_out", extra);
    });
}

void ZumiJitsiMeetService::SetInteractUser(const UID& uid) { selectiveMode_.SetInteractUser(uid); }

ZumiJitsiMeetSelectiveModeManager::MediaFlags ZumiJitsiMeetService::GetParticipantMediaFlags(const UID& uid) {
    int mode = 0;
    UID partner;
    {
        std::lock_guard g(stateLock_);
        auto it = presences_.find(uid);
        auto env = ZumiJitsiMeetEnvironment::Get();
        if (it != presences_.end() && env) {
            const ZumiConferencePresenceRead read = env->ReadPresence(it->second.extensions);
            mode = read.mode;
            if (!read.interactJid.empty()) partner = UID(gloox::JID(read.interactJid));
        }
    }
    // Called after the block above has released stateLock_. Without a presence or an environment,
    // mode is 0 and partner a default UID.
    return selectiveMode_.GetParticipantMediaFlags(uid, mode, partner);
}

void ZumiJitsiMeetService::HandleUserJoin(const UID& uid) {
    Post([uid](ZumiJitsiMeetService& s) {
        // The copy the choice was weighed on may be older than the room's word since: the
        // participant left (his presence is gone with him) or the room itself was left.
        const auto it = s.presences_.find(uid);
        if (it == s.presences_.end()) return;
        // A copy, so the handler's argument stays valid even if presences_ changes while it runs.
        const XMPP::MUCPresence presence = it->second;
        s.p_HandleUserJoin(uid, presence);
    });
}

void ZumiJitsiMeetService::HandleUserLeave(const UID& uid) {
    Post([uid](ZumiJitsiMeetService& s) {
        const auto it = s.presences_.find(uid);
        // Unlike a join, this also needs an entry in byUid_: someone not taken in as a participant
        // has nothing to undo.
        if (it == s.presences_.end() || !s.byUid_.count(uid)) return;
        const XMPP::MUCPresence presence = it->second;
        s.p_HandleUserLeave(uid, presence);
    });
}

// Replays leaves for those tied to the old partner, then joins for those tied to the new one.
// Changing from A to B, a mode 2 participant naming A is posted a leave and one naming B a join; a
// mode 1 participant naming himself gets both, in that order.
void ZumiJitsiMeetService::OnInteractUserChanged(const UID& oldUser, const UID& newUser) {
    const std::map<UID, XMPP::MUCPresence> users = GetUsers();
    auto env = ZumiJitsiMeetEnvironment::Get();
    const UID me = UID::myself();
    // Whom a participant's own announcement concerns: himself (mode 1) or the partner he
    // names (mode 2).
    auto concerned = [&](const UID& uid, const XMPP::MUCPresence& presence, const UID& partner) {
        const ZumiConferencePresenceRead read = env ? env->ReadPresence(presence.extensions) : ZumiConferencePresenceRead();
        if (read.interactJid.empty()) return false;
        const UID named{gloox::JID(read.interactJid)};
        return (read.mode == 1 && named == uid) || (read.mode == 2 && named == partner);
    };
    auto repost = [&](const UID& partner, bool join) {
        // A null partner means nobody on that side, so starting an interaction posts only joins
        // and ending one only leaves.
        if (partner.IsNull()) return;
        for (const auto& [uid, presence] : users) {
            if (uid == me || !concerned(uid, presence, partner)) continue;
            if (join)
                HandleUserJoin(uid);
            else
                HandleUserLeave(uid);
        }
    };
    repost(oldUser, false);
    repost(newUser, true);
    // Posted after the leaves and joins above.
    Post([](ZumiJitsiMeetService& s) { s.p_SendPresence(); });
    // newUser is captured by value because the reference may be gone when the delayed call runs.
    p_After(std::chrono::seconds(2),
            [newUser](ZumiJitsiMeetService& s) { s.selectiveMode_.RefreshInteractUserAnnotations(newUser); });
}
