#pragma once
// The room kinds of the session's requests and their executor. Each runs on the sender
// thread with the session's client lock held and returns 0 when carried out (or there was
// nothing to do) and -1 when refused: while the server shuts down, the kinds that change a
// room send nothing and say so in the log.
#include <gloox/dataform.h>
#include <gloox/gloox.h>
#include <gloox/jid.h>
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"

namespace XMPP {

class JitsiFocusIqHandler;
class MucRoom;
class RoomTable;

struct MUCInviteReq {
    std::string invitee;  // bare address
    std::string reason;
    std::string room;
};
struct MUCDeclineReq {
    std::string inviter;
    std::string room;
};
struct MUCRemoveReq {
    std::string nick;
    std::string member;  // bare address
    std::string room;
};
struct MUCLeaveReq {
    std::string room;
};
struct MUCLeaveAllReq {};
struct MUCQuitReq {
    std::string room;
};
struct MUCAffiliationListReq {
    std::string room;
    gloox::MUCRoomAffiliation affiliation = gloox::AffiliationMember;
};
struct MUCSetRoleReq {
    std::string room;
    std::string nick;
    gloox::MUCRoomRole role = gloox::RoleInvalid;
};
struct MUCSubjectReq {
    std::string room;
    std::string subject;
};
struct MUCGetConfigReq {
    std::string room;
};
struct MUCSetConfigReq {
    std::string room;
    std::shared_ptr<const gloox::DataForm> form;
    std::string id;  // empty: a fresh one
};
struct MUCDestroyReq {
    std::string room;
};
// The room's occupants (disco#items), answered to the room handler.
struct MUCRoomItemsReq {
    std::string room;
};
// An occupant's role, then its affiliation (by nick).
struct MUCSetRolesReq {
    std::string nick;
    gloox::MUCRoomRole role = gloox::RoleInvalid;
    gloox::MUCRoomAffiliation affiliation = gloox::AffiliationInvalid;
    std::string room;
};
struct ListChatRoomReq {
    std::function<void(const std::vector<gloox::JID>& rooms)> callback;
};

// One page of a room's archive (`address` the room). The content query also asks for the
// room's markers and reactions, so it asks more messages (RoomContentQueryMaximum); the
// message query asks the messages only, as many as requested.
struct ArchiveMUCChatContentReq : ArchiveQueryRecord {};
struct ArchiveMUCMessageReq : ArchiveQueryRecord {};

// Asks the video bridge's focus for the conference of `room`. The answer completes exactly
// one of the callables: `onReady` (with the focus's SIP-dial-transcriber flag) or `onFailure`.
struct JitsiConferenceReq {
    std::string room;
    std::string id;  // empty: a new random UUID
    std::function<void(bool sipDialTranscriber)> onReady;
    std::function<void()> onFailure;
    bool octo = false;
    int32_t version = 0;
};

// A conference room's metadata ({"key", "data", "type": "room_metadata"}) for the room
// metadata component.
struct RoomMetadataReq {
    std::string room;
    std::string key;
    Json::Value data;
};

using RoomRequest = std::variant<MUCInviteReq, MUCDeclineReq, MUCRemoveReq, MUCLeaveReq, MUCLeaveAllReq, MUCQuitReq,
                                 MUCAffiliationListReq, MUCSetRoleReq, MUCSubjectReq, MUCGetConfigReq, MUCSetConfigReq,
                                 MUCDestroyReq, ListChatRoomReq, MUCRoomItemsReq, MUCSetRolesReq,
                                 ArchiveMUCChatContentReq, ArchiveMUCMessageReq, JitsiConferenceReq, RoomMetadataReq>;

// What the executor needs of the session.
struct RoomRequestContext {
    bool serverShuttingDown = false;
    gloox::JID self;               // the signed-in user (bare)
    gloox::JID conferenceService;  // "conference." and the domain
    // The group-chat rooms drop a quit room ("_chat") from their tables.
    std::function<void(const std::string& roomBare)> forgetRoom;
    // Sends one page query to a room's archive; its results go where the session sends a
    // room's archived messages.
    std::function<void(const ArchiveQueryFilter& filter, const gloox::JID& room, const std::string& queryId)>
        queryRoomArchive;
    // The focus ("focus." and the domain) and the room metadata component ("metadata." and
    // the domain) of the video bridge, and the registry of conference requests.
    gloox::JID focus;
    gloox::JID metadataComponent;
    JitsiFocusIqHandler* focusAnswers = nullptr;
    // Arms the time after which conference requests still unanswered fail.
    std::function<void()> armFocusTimeOut;
};

int ExecuteRoomRequest(RoomTable& rooms, RoomRequest& request, const RoomRequestContext& context);

// How many messages a room content query asks for `requested` ones: four times as many
// (markers and reactions come along), at least 20 and at most 100.
int32_t RoomContentQueryMaximum(int32_t requested);

// The room metadata message as XML text: a message to `component` holding
// <room_metadata xmlns='http://jitsi.org/jitmeet' room='…'>{"key":…,"data":…,"type":"room_metadata"}</room_metadata>,
// the room and the JSON text escaped.
std::string RoomMetadataXml(const gloox::JID& component, const std::string& room, const std::string& key,
                            const Json::Value& data);

// The room's local part, "@" and its domain.
std::string RoomBareAddressText(const MucRoom& room);

// A group chat room's local part ends with "_chat" (a video-bridge room's with "_jitsi").
bool IsGroupChatRoomNode(const std::string& node);
bool IsJitsiRoomNode(const std::string& node);

}  // namespace XMPP
