#pragma once
// The room kinds of the session's requests and their executor. Each runs on the sender
// thread with the session's client lock held and returns 0 when carried out (or there was
// nothing to do) and -1 when refused: while the server shuts down, the kinds that change a
// room send nothing and say so in the log.
#include <gloox/dataform.h>
#include <gloox/gloox.h>
#include <gloox/jid.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace XMPP {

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

using RoomRequest = std::variant<MUCInviteReq, MUCDeclineReq, MUCRemoveReq, MUCLeaveReq, MUCLeaveAllReq, MUCQuitReq,
                                 MUCAffiliationListReq, MUCSetRoleReq, MUCSubjectReq, MUCGetConfigReq, MUCSetConfigReq,
                                 MUCDestroyReq, ListChatRoomReq, MUCRoomItemsReq, MUCSetRolesReq>;

// What the executor needs of the session.
struct RoomRequestContext {
    bool serverShuttingDown = false;
    gloox::JID self;               // the signed-in user (bare)
    gloox::JID conferenceService;  // "conference." and the domain
    // The group-chat rooms drop a quit room ("_chat") from their tables.
    std::function<void(const std::string& roomBare)> forgetRoom;
};

int ExecuteRoomRequest(RoomTable& rooms, RoomRequest& request, const RoomRequestContext& context);

// The room's local part, "@" and its domain.
std::string RoomBareAddressText(const MucRoom& room);

// A group chat room's local part ends with "_chat" (a video-bridge room's with "_jitsi").
bool IsGroupChatRoomNode(const std::string& node);
bool IsJitsiRoomNode(const std::string& node);

}  // namespace XMPP
