/*
 * Carries out one room request by visiting its variant and turning it into MucRoom calls, an
 * archive query, a conference IQ, a metadata stanza or a disco listing. Rooms come from the
 * RoomTable: some requests only look a room up, others may create it. The context supplies our own
 * address, the shutdown flag, service addresses and callbacks. The int returned tells whether the
 * request was taken, not whether the server agreed; server answers arrive later through the room's
 * handlers or the request's callbacks.
 */
#include "ApplicationLayer/XMPP/Rooms/RoomRequests.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gloox/clientbase.h>
#include <gloox/util.h>
#include <json/writer.h>

#include <memory>

#include "ApplicationLayer/XMPP/Extensions/ChatRoomDiscoHandler.h"
#include "ApplicationLayer/XMPP/Extensions/CountedStanza.h"
#include "ApplicationLayer/XMPP/Extensions/JitsiFocus.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

// The size test must come first: with a text shorter than the suffix, the unsigned subtraction
// would wrap and compare would throw out_of_range.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The refusal while the server shuts down.
bool Refused(const RoomRequestContext& context, const char* what) {
    // Callers test this before anything else, so a refused request has neither touched the room
    // table nor sent a stanza when it returns -1.
    if (!context.serverShuttingDown) return false;
    zumiLog(std::string("MUC: server shutdown - ") + what, 2);
    return true;
}

// Either state is enough: a subscribed room can be used without our presence in it.
bool Usable(const MucRoom& room) { return room.joined() || room.subscribed(); }

// Any affiliation without a case here, such as none or outcast, becomes InvalidOperation, which
// the caller hands to requestList unchanged.
gloox::MUCOperation ListOperation(gloox::MUCRoomAffiliation affiliation) {
    switch (affiliation) {
        case gloox::AffiliationMember: return gloox::RequestMemberList;
        case gloox::AffiliationOwner: return gloox::RequestOwnerList;
        case gloox::AffiliationAdmin: return gloox::RequestAdminList;
        default: return gloox::InvalidOperation;
    }
}

// "[n] " and the members' renderings joined by ", ": the shape of a JSON value, for the log
// (the values themselves may be private).
std::string Shape(const Json::Value& value) {
    // Scalars and null print as "[0] ", the same as an empty container, and member names are left
    // out. For example {"a":1,"b":[true,2]} gives "[2] [0] , [2] [0] , [0] ": two members, the
    // first a scalar, the second an array of two scalars.
    const bool container = value.isObject() || value.isArray();
    std::string text = "[" + std::to_string(container ? value.size() : 0) + "] ";
    if (!container) return text;
    bool first = true;
    for (const Json::Value& member : value) {
        if (!first) text += ", ";
        first = false;
        text += Shape(member);
    }
    return text;
}

// Shared by both archive requests, which differ in log text, limit and noMarker. logFormat has to
// take six values in the order fed below: address, before, after, position, limit, text filter.
int ArchiveQuery(const ArchiveQueryRecord& r, const char* logFormat, int32_t max, bool noMarker,
                 const RoomRequestContext& context) {
    zumiLog((ZumiFormat(logFormat) % r.address % r.before % r.after % r.beforePosition % max % r.textFilter).str(), 2);
    // The callback is optional; without it the query is logged, nothing is asked, and the result
    // is still 0.
    if (context.queryRoomArchive)
        context.queryRoomArchive(r.Filter({}, max, noMarker, false), gloox::JID(r.address), r.queryId);
    return 0;
}

// Inherits from every lambda given and pulls their call operators into one overload set, so
// std::visit picks the branch by the request's type. A variant alternative that no branch accepts
// fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} deduce its lambda types, which C++17 does not do by itself for an
// aggregate.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Compares exact bytes at the end of the node: "team_chat" matches, "team_Chat" does not. It
// expects the node alone, since a full address ends with the service or resource.
bool IsGroupChatRoomNode(const std::string& node) { return EndsWith(node, "_chat"); }
bool IsJitsiRoomNode(const std::string& node) { return EndsWith(node, "_jitsi"); }

int32_t RoomContentQueryMaximum(int32_t requested) {
    // Widened to 64 bits before multiplying, so a huge request cannot overflow and simply reaches
    // the cap.
    const int64_t m = 4 * static_cast<int64_t>(requested);
    // The result is four times the request, held between 20 and 100: 4 gives 16 and so 20, 10
    // gives 40, 24 gives 96, 25 gives 100. Zero and negative requests also end at 20.
    if (m < 17) return 20;
    if (m > 96) return 100;
    return static_cast<int32_t>(m);
}

std::string RoomMetadataXml(const gloox::JID& component, const std::string& room, const std::string& key,
                            const Json::Value& data) {
    Json::Value object(Json::objectValue);
    object["key"] = key;
    object["data"] = data;
    object["type"] = kRoomMetadata;
    Json::StreamWriterBuilder writer;
    // An empty indentation keeps the JSON on one line, without whitespace added to the element's
    // text.
    writer["indentation"] = "";
    const std::string json = Json::writeString(writer, object);
    // The JSON is escaped a second time, for XML, because its quotes and any "<" or "&" in key or
    // data would otherwise be read as markup. The attributes are single-quoted, so the addresses
    // need the same escaping.
    return "<message xmlns='" + gloox::XMLNS_CLIENT + "' to='" + gloox::util::escape(component.full()) + "'><" +
           kRoomMetadata + " xmlns='" + XMLNS_JITSI_JITMEET + "' room='" + gloox::util::escape(room) + "'>" +
           gloox::util::escape(json) + "</" + kRoomMetadata + "></message>";
}

std::string RoomBareAddressText(const MucRoom& room) { return room.name() + "@" + room.service(); }

// Returns 0 when the request was handled or there was nothing to do, such as an unknown room in
// most branches, and -1 when it was refused or could not be carried out. The request is not const
// because some branches move its form or callback out, so execute each request once.
int ExecuteRoomRequest(RoomTable& rooms, RoomRequest& request, const RoomRequestContext& context) {
    return std::visit(
        Overloaded{
            [&](MUCInviteReq& r) {
                if (Refused(context, "don't invite")) return -1;
                const gloox::JID invitee(r.invitee);
                // Tested before FindOrCreate, so an invalid invitee, or a bare server name without
                // a user part, adds no room to the table.
                if (!invitee || invitee.username().empty()) return 0;
                MucRoom* room = rooms.FindOrCreate(r.room);
                if (!room) return 0;
                // Membership is requested before the invitation so that a members-only room will
                // let the invitee in. We skip ourselves, whatever the resource, because setting
                // our own affiliation to member could take away owner or admin rights. The
                // invitation itself needs a joined or subscribed room; the membership request does
                // not wait for that.
                if (invitee.bare() != context.self.bare())
                    room->setAffiliation(invitee, gloox::AffiliationMember, {});
                if (Usable(*room)) room->invite(invitee, r.reason);
                return 0;
            },
            [&](MUCDeclineReq& r) {
                if (Refused(context, "don't decline")) return -1;
                if (MucRoom* room = rooms.Find(r.room)) room->decline(gloox::JID(r.inviter), {});
                return 0;
            },
            [&](MUCRemoveReq& r) {
                if (Refused(context, "don't remove")) return -1;
                MucRoom* room = rooms.Find(r.room);
                if (!room) return 0;
                // Affiliation is tied to the user's address and can be revoked from outside the
                // room. The role changes below address an occupant by nick, hence the joined test.
                if (!r.member.empty()) room->setAffiliation(gloox::JID(r.member), gloox::AffiliationNone, {});
                if (room->joined() && !r.nick.empty()) {
                    room->setRole(r.nick, gloox::RoleVisitor);
                    // Role none removes the occupant from the room, so it has to be the last step;
                    // after it the nick no longer names anyone whose role could change.
                    room->setRole(r.nick, gloox::RoleNone);
                }
                return 0;
            },
            [&](MUCLeaveReq& r) {
                if (Refused(context, "don't leave")) return -1;
                MucRoom* room = rooms.Find(r.room);
                if (!room) return 0;
                zumiLog("MUCLeaveReq", 2);
                room->leave();
                room->unsubscribe({});
                return 0;
            },
            [&](MUCLeaveAllReq&) {
                if (Refused(context, "don't leave")) return -1;
                for (auto& room : rooms.TakeAll()) {
                    room->leave();
                    if (room->subscribed()) room->setSubscribed(false);
                }
                return 0;
            },
            [&](MUCQuitReq& r) {
                if (Refused(context, "don't quit")) return -1;
                zumiLog((ZumiFormat("MUCQuitReq: roomJid: %1%") % r.room).str(), 2);
                MucRoom* room = rooms.FindOrCreate(r.room);
                // Unlike most branches, a missing room counts as a failure here, and so does an
                // address without a node, which names the service and not a room.
                if (!room || room->name().empty()) return -1;
                // Gives up our own affiliation while we are still in the room; the presence is
                // withdrawn afterwards, and not at all for a "_chat" room.
                room->setAffiliation(context.self, gloox::AffiliationNone, {});
                const bool groupChat = IsGroupChatRoomNode(room->name());
                if (!groupChat) room->leave();
                // Copied before the branches, so neither reads the room again after SetCallRoom or
                // forgetRoom.
                const std::string bare = RoomBareAddressText(*room);
                // The call room is only cleared as such, even when its node ends in "_chat";
                // forgetRoom is reserved for group chats that are not the call room.
                if (room == rooms.CallRoom()) {
                    zumiLog((ZumiFormat("MUCQuitReq: leaving video in call chat room %1%") % bare).str(), 2);
                    rooms.SetCallRoom(nullptr);
                } else {
                    zumiLog((ZumiFormat("MUCQuitReq: leaving chat room %1%") % bare).str(), 2);
                    if (groupChat && context.forgetRoom) context.forgetRoom(bare);
                }
                return 0;
            },
            [&](MUCAffiliationListReq& r) {
                if (Refused(context, "don't quit")) return -1;
                // The node's suffix decides the lookup: "_chat" rooms may be created on demand,
                // "_jitsi" rooms must already exist, and for any other node room stays null and
                // nothing is requested.
                const std::string node = gloox::JID(r.room).username();
                MucRoom* room = nullptr;
                if (IsGroupChatRoomNode(node)) {
                    room = rooms.FindOrCreate(r.room);
                    if (room)
                        zumiLog((ZumiFormat("MUCAffiliationListReq for affiliation %2% in room %1%") % r.room %
                                 static_cast<int>(r.affiliation))
                                    .str(),
                                2);
                } else if (IsJitsiRoomNode(node)) {
                    room = rooms.Find(r.room);
                    if (room)
                        zumiLog((ZumiFormat("MUCAffiliationListReq for affiliation %2% in jitsi room %1%") % r.room %
                                 static_cast<int>(r.affiliation))
                                    .str(),
                                2);
                }
                // A room that is neither joined nor subscribed, as one just created may be, gets
                // no query, and the result is still 0.
                if (room && Usable(*room)) room->requestList(ListOperation(r.affiliation));
                return 0;
            },
            [&](MUCSetRoleReq& r) {
                if (Refused(context, "can't set role")) return -1;
                if (MucRoom* room = rooms.Find(r.room)) room->setRole(r.nick, r.role);
                return 0;
            },
            [&](MUCSubjectReq& r) {
                if (MucRoom* room = rooms.Find(r.room)) {
                    zumiLog((ZumiFormat("changing muc subject %1% %2%") % r.room % r.subject).str(), 2);
                    room->setSubject(r.subject);
                }
                return 0;
            },
            [&](MUCGetConfigReq& r) {
                if (MucRoom* room = rooms.Find(r.room)) {
                    zumiLog((ZumiFormat("request muc config %1%") % r.room).str(), 2);
                    if (Usable(*room)) room->requestConfig();
                }
                return 0;
            },
            [&](MUCSetConfigReq& r) {
                MucRoom* room = rooms.FindOrCreate(r.room);
                if (!room) return 0;
                zumiLog("set muc config", 2);
                // The form is handed over, so the request no longer holds it afterwards.
                if (Usable(*room)) room->setConfig(std::move(r.form), r.id);
                return 0;
            },
            [&](MUCDestroyReq& r) {
                if (Refused(context, "don't destory")) return -1;
                if (MucRoom* room = rooms.Find(r.room)) room->destroy();
                return 0;
            },
            [&](MUCRoomItemsReq& r) {
                if (Refused(context, "don't get")) return -1;
                if (MucRoom* room = rooms.Find(r.room)) room->requestItems();
                return 0;
            },
            [&](MUCSetRolesReq& r) {
                if (Refused(context, "don't set roles")) return -1;
                if (MucRoom* room = rooms.Find(r.room)) {
                    // Two separate requests: an invalid role or affiliation sends nothing for its
                    // own half, so a request can change just one of them.
                    room->setRole(r.nick, r.role);
                    room->setAffiliationOfNick(r.nick, r.affiliation);
                }
                return 0;
            },
            [&](ArchiveMUCChatContentReq& r) {
                if (Refused(context, "don't query the archive")) return -1;
                // Asks for more than requested, for example 40 entries for 10, within the 20 to
                // 100 range.
                return ArchiveQuery(r,
                                    "XMPP: requesting MUC chat content of jid %s, before_timestamp: %s "
                                    "after_timestamp: %s before_index: %d max num: %d type %s",
                                    RoomContentQueryMaximum(r.maximum), false, context);
            },
            [&](ArchiveMUCMessageReq& r) {
                if (Refused(context, "don't query the archive")) return -1;
                // Here the requested maximum goes out unchanged, and noMarker is set.
                return ArchiveQuery(r,
                                    "XMPP: requesting MUC chat message of jid %s, before_timestamp: %s "
                                    "after_timestamp: %s before_index: %d max num: %d type %s",
                                    r.maximum, true, context);
            },
            [&](JitsiConferenceReq& r) {
                if (Refused(context, "don't start the conference")) return -1;
                // An empty id gets a random UUID, because the answer is matched to its request by
                // id.
                const std::string id = r.id.empty() ? boost::uuids::to_string(boost::uuids::random_generator()())
                                                    : r.id;
                zumiLog((ZumiFormat("XMPP: Sending jitsi conference start %1%") % r.room).str(), 2);
                auto* conference = new JitsiFocusIq();
                conference->room = r.room;
                if (r.octo) conference->addProperty({"octo", "true"});
                conference->addProperty({"zm-jitsi-version", std::to_string(r.version)});
                gloox::IQ iq(gloox::IQ::Set, context.focus, id);
                // The IQ owns the conference element from here on, so the early returns below free
                // it too.
                iq.addExtension(conference);
                // With nobody to receive the answer the IQ is not sent; the caller learns of it
                // through onFailure, not through the return value.
                if (!context.focusAnswers) {
                    if (r.onFailure) r.onFailure();
                    return 0;
                }
                // Registered before sending, so an answer cannot arrive ahead of its waiting
                // entry. A false result means the id is already waiting; onFailure is not moved
                // in, since the refusal still calls it.
                if (!context.focusAnswers->addRequest(id, context.focus, r.onReady, r.onFailure)) {
                    // The waiting request keeps its id; this one is refused, and says so once.
                    zumiLog((ZumiFormat("XMPP: conference request %1% is already waiting") % id).str(), 1);
                    if (r.onFailure) r.onFailure();
                    return -1;
                }
                context.focusAnswers->Send(iq);
                // Armed only once the IQ is on its way; the refused paths above never start the
                // timer.
                if (context.armFocusTimeOut) context.armFocusTimeOut();
                return 0;
            },
            [&](RoomMetadataReq& r) {
                if (Refused(context, "don't send room metadata")) return -1;
                // Logs the key and the shape of the data, not its values.
                zumiLog((ZumiFormat("XMPP: Configure Jitsi Room Metadata %1% -> %2%") % r.key % Shape(r.data)).str(), 2);
                // Sent as a counted stanza, not as raw text or a bare tag: stream management counts it.
                auto stanza = ParseOneElement(RoomMetadataXml(context.metadataComponent, r.room, r.key, r.data));
                // The text is parsed back into an element because the counted send takes a stanza
                // object; null means it did not parse.
                if (!stanza) {
                    zumiLog("XMPP: room metadata is not well-formed XML, not sent", 0);
                    return -1;
                }
                SendCountedStanza(rooms.client(), std::move(stanza));
                return 0;
            },
            [&](ListChatRoomReq& r) {
                zumiLog("List Chat Room", 2);
                // The listing needs the client's disco object; without one nothing is asked and
                // the callback stays in the request.
                if (rooms.client().disco())
                    ChatRoomDiscoHandler::Instance()->ListRooms(*rooms.client().disco(), context.conferenceService,
                                                                std::move(r.callback));
                return 0;
            },
        },
        request);
}

}  // namespace XMPP
