/*
 * Turns room calls into work for the session's sender thread, by one of two paths. Operations that
 * need a live room object pass a closure to OnRooms, which looks up the room table when the
 * closure runs; the others fill a request struct and push it directly. Answers come back through
 * ids: a callback is stored with the session first, and the id it yields travels with the stanza
 * so the reply can find it. MUCRoomListSync can chain both paths, queuing further closures from
 * inside the callback of a room list request.
 */
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"

#include <gloox/dataform.h>
#include <gloox/jid.h>

#include <ctime>

#include <json/json.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "ApplicationLayer/XMPP/Rooms/RoomRequests.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomHandlers.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP::RoomOperations {

namespace {

const std::string kRoomConfigType = "http://jabber.org/protocol/muc#roomconfig";

// Runs `work` on the sender thread with the room table (nothing without a client).
void OnRooms(State& session, const char* name, std::function<void(RoomTable&)> work) {
    // The closure holds the session by reference and runs later, so the session has to outlive its
    // queue. Whatever `work` needs from the caller must be captured by value, since the caller's
    // arguments may be gone by then. The table is fetched at run time because it can appear or
    // vanish between queuing and running.
    session.PushRequest(FunctionReq{[&session, work = std::move(work)] {
                                        if (RoomTable* rooms = session.Rooms()) work(*rooms);
                                    },
                                    name});
}

// "XMPP: <operation> room <room> at <month>/<day>/<year> <hour>:<minute>:<second>", local time.
void LogJoin(const char* operation, const gloox::JID& room) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the local struct instead of the shared static buffer of localtime, so
    // joins logged from different threads can't mix their times. tm_mon counts from 0 and tm_year
    // from 1900, hence the corrections below: 0 and 125 print as month 1 of 2025.
    localtime_r(&now, &local);
    zumiLog((ZumiFormat("XMPP: %1% room %2% at %3%/%4%/%5% %6%:%7%:%8%") % operation % room.bare() %
             (local.tm_mon + 1) % local.tm_mday % (local.tm_year + 1900) % local.tm_hour % local.tm_min % local.tm_sec)
                .str(),
            2);
}

// Our presence values follow gloox's order; the unregistered one has no presence to send.
gloox::Presence::PresenceType GlooxPresence(PresenceRecvType kind) {
    // The cast goes by number, not by name. Reordering or inserting a value in either enum would
    // still compile but send a different presence. A value outside the range ends up as Invalid.
    return kind >= kPresenceAvailable && kind <= kPresenceInvalid ? static_cast<gloox::Presence::PresenceType>(kind)
                                                                  : gloox::Presence::Invalid;
}

// A room configuration form: FORM_TYPE first (the server refuses the form otherwise). The
// answer is logged when the room refuses it.
std::shared_ptr<gloox::DataForm> ConfigForm() {
    auto form = std::make_shared<gloox::DataForm>(gloox::TypeSubmit);
    form->addField(gloox::DataFormField::TypeHidden, "FORM_TYPE", kRoomConfigType);
    return form;
}

// The room name is copied into the answer callback because the refusal can arrive long after this
// call has returned. The id is obtained before the request is queued, so the callback is already
// registered when the answer comes.
void SubmitConfig(State& session, const std::string& room, std::shared_ptr<gloox::DataForm> form) {
    const std::string id = session.StoreIdCallback([room](bool ok) {
        if (!ok) zumiLog((ZumiFormat("XMPP: the configuration of %1% was refused") % room).str(), 1);
    });
    // Ownership of the form passes to the request here; add all fields before calling
    // SubmitConfig.
    session.PushRequest(RoomReq{MUCSetConfigReq{room, std::move(form), id}});
}

// Adapts a room callback to the session's form, which reports just a bool, by binding the room
// name. Without a callback nothing is registered and the id is empty. The test has to come before
// the move, which leaves the source function unspecified.
std::string StoreCallback(State& session, const std::string& room, Callback callback) {
    if (!callback) return {};
    return session.StoreIdCallback([room, callback = std::move(callback)](bool ok) { callback(room, ok); });
}

}  // namespace

void MUCSubscribe(State& session, const std::string& room, const std::string& nick, const std::string& subscriber) {
    zumiLog((ZumiFormat("XMPP: MUCSubscribe: subscriber: %1% nick: %2% room: %3%") % subscriber % nick % room).str(), 2);
    OnRooms(session, "MUCSubscribe", [room, nick, subscriber](RoomTable& rooms) {
        // Creates the table entry if needed, so subscribing works for a room that was never
        // joined. The result can still be null and has to be tested.
        if (MucRoom* r = rooms.FindOrCreate(room)) {
            r->subscribe(nick, subscriber);
            r->setNick(nick);
        }
    });
}

void MUCSetSubscribed(State& session, const std::string& room) {
    zumiLog((ZumiFormat("XMPP: MUCSetSubscribed: room: %1%") % room).str(), 2);
    OnRooms(session, "MUCSetSubscribed", [room](RoomTable& rooms) {
        // The subscribed() test makes repeated calls harmless: a room listed twice has its flag
        // set once.
        if (MucRoom* r = rooms.FindOrCreate(room); r && !r->subscribed()) r->setSubscribed(true);
    });
}

void MUCUnsubscribe(State& session, const std::string& room, const std::string& member) {
    OnRooms(session, "MUCUnsubscribe", [room, member](RoomTable& rooms) {
        if (room.empty()) return;
        // Find, not FindOrCreate: unsubscribing from a room the table doesn't hold does nothing
        // and leaves no new entry behind.
        if (MucRoom* r = rooms.Find(room)) r->unsubscribe(member);
    });
}

void MUCGetInfo(State& session, const std::string& room, Callback callback) {
    // The closure is mutable because it gives its callback away to StoreCallback, so it is good
    // for one run. Without `mutable` the captured callback would be const and std::move would
    // merely copy it.
    OnRooms(session, "MUCGetInfo", [&session, room, callback = std::move(callback)](RoomTable& rooms) mutable {
        MucRoom* r = rooms.FindOrCreate(room);
        if (!r) {
            // Reports failure directly, since no request goes out and no answer could trigger the
            // callback. It still owns the callback here; the move happens further down.
            if (callback) callback(room, false);
            return;
        }
        const std::string id = StoreCallback(session, room, std::move(callback));
        zumiLog((ZumiFormat("Get MUCInfo for %1% with iq id of %2%") % room % id).str(), 2);
        r->getInfo(id);
    });
}

void MUCJoin(State& session, const gloox::JID& roomWithNick, bool makeCallRoom, Callback callback) {
    LogJoin("MUCJoin", roomWithNick);
    OnRooms(session, "MUCJoin",
            [&session, roomWithNick, makeCallRoom, callback = std::move(callback)](RoomTable& rooms) mutable {
                // The address is split in two: the bare part finds the room, the resource becomes
                // the nick. With the resource "anna", the table is searched without it and the
                // user enters as "anna".
                MucRoom* r = rooms.FindOrCreate(roomWithNick.bare());
                if (!r) {
                    if (callback) callback(roomWithNick.bare(), false);
                    return;
                }
                const std::string id = StoreCallback(session, roomWithNick.bare(), std::move(callback));
                // The nick has to be set before join, which is given no nick of its own.
                r->setNick(roomWithNick.resource());
                r->join(gloox::Presence::Available, id);
                // Reached only with a room object in hand, so a failed lookup leaves the current
                // call room as it was. It doesn't wait for the server's answer: a join refused
                // later has already made this the call room.
                if (makeCallRoom) rooms.SetCallRoom(r);
            });
}

void MUCConfigureGroupChat(State& session, const std::string& room, const std::string& displayName) {
    const std::string node = gloox::JID(room).username();
    // The check looks at the node, the part before the @, and returns without a log line. For
    // other room names no configuration is sent at all.
    if (!IsGroupChatRoomNode(node)) return;
    zumiLog("XMPP: MUCConfigureGroupChat", 2);
    // Occupants see each other's real addresses, so a message's sender is known and never read
    // from a nick.
    auto form = ConfigForm();
    form->addField(gloox::DataFormField::TypeTextSingle, "muc#roomconfig_roomname", displayName);
    // A room that isn't persistent is destroyed by the server once its last occupant leaves.
    form->addField(gloox::DataFormField::TypeBoolean, "muc#roomconfig_persistentroom", "1");
    form->addField(gloox::DataFormField::TypeBoolean, "muc#roomconfig_membersonly", "1");
    // Lets users subscribe to the room without being present in it, which MUCSubscribe relies on.
    form->addField(gloox::DataFormField::TypeBoolean, "muc#roomconfig_allow_subscription", "1");
    form->addField(gloox::DataFormField::TypeListSingle, "muc#roomconfig_whois", "anyone");
    SubmitConfig(session, room, std::move(form));
}

// Applies no test to the room name, unlike MUCConfigureGroupChat, and submits just the two options
// below besides the form type.
void MUCConfigure(State& session, const std::string& room) {
    zumiLog("XMPP: MUCConfigure", 2);
    auto form = ConfigForm();
    form->addField(gloox::DataFormField::TypeTextSingle, "muc#roomconfig_whois", "anyone");
    form->addField(gloox::DataFormField::TypeBoolean, "muc#roomconfig_allowinvites", "1");
    SubmitConfig(session, room, std::move(form));
}

void MUCJoinJitsiMeet(State& session, const gloox::JID& roomWithNick, PresenceRecvType kind,
                      PresenceExtensions extensions) {
    LogJoin("MUCJoinJitsiMeet", roomWithNick);
    OnRooms(session, "MUCJoinJitsiMeet", [roomWithNick, kind, extensions = std::move(extensions)](RoomTable& rooms) {
        MucRoom* r = rooms.FindOrCreate(roomWithNick.bare());
        if (!r) return;
        r->setNick(roomWithNick.resource());
        // Nick and extensions are stored on the room before join, so that the entering presence
        // already carries them. The empty id passed to join means no answer is tracked.
        r->setPresenceExtensions(extensions);
        r->join(GlooxPresence(kind), {});
    });
}

void MUCSendPresence(State& session, const std::string& to, PresenceRecvType kind, PresenceExtensions extensions) {
    OnRooms(session, "MUCSendPresence", [to, kind, extensions = std::move(extensions)](RoomTable& rooms) {
        // Sends straight through the client without consulting the table, so the target needs no
        // entry and none is created. A false result is only logged; the caller isn't told.
        if (!MucRoom::SendPresence(rooms.client(), gloox::JID(to), GlooxPresence(kind), extensions))
            zumiLog((ZumiFormat("XMPP: MUCSendPresence: no presence %1% to '%2%'") % static_cast<int>(kind) % to).str(),
                    1);
    });
}

void MUCInvite(State& session, const std::string& invitee, const std::string& room, const std::string& resource) {
    zumiLog((ZumiFormat("XMPP: MUCInvite: invitee: %1% resource: %2% room: %3%") % invitee % resource % room).str(), 2);
    // An invitation that names no room would go to whatever room the request finds when it runs.
    if (gloox::JID(room).username().empty()) {
        zumiLog((ZumiFormat("XMPP: MUCInvite: no room named, %1% not invited") % invitee).str(), 1);
        return;
    }
    // The invitation's details travel as JSON text. With the resource "desk" the object holds
    // named = true and resource = "desk"; with an empty resource it holds named alone.
    Json::Value reason(Json::objectValue);
    reason["named"] = true;
    if (!resource.empty()) reason["resource"] = resource;
    session.PushRequest(RoomReq{MUCInviteReq{invitee, Json::writeString(Json::StreamWriterBuilder(), reason), room}});
}

void MUCRemove(State& session, const std::string& member, const std::string& nick, const std::string& room) {
    // The request takes nick before member, the reverse of this function's parameters. All are
    // strings, so the compiler won't notice a swap.
    session.PushRequest(RoomReq{MUCRemoveReq{nick, member, room}});
}

void MUCSetAffiliation(State& session, const std::string& member, gloox::MUCRoomAffiliation affiliation,
                       const std::string& room, Callback callback) {
    OnRooms(session, "MUCSetAffiliation",
            [&session, member, affiliation, room, callback = std::move(callback)](RoomTable& rooms) mutable {
                // Only a room already in the table will do: creating one here would hide a wrong
                // address. An empty name skips the lookup and takes the same failure path as an
                // unknown room.
                MucRoom* r = room.empty() ? nullptr : rooms.Find(room);
                if (!r) {
                    zumiLog((ZumiFormat("MUCSetAfiliationReq: muc room '%1%' not found when trying to set %2% "
                                        "affiliation to %3%.") %
                             room % member % static_cast<int>(affiliation))
                                .str(),
                            1);
                    if (callback) callback(room, false);
                    return;
                }
                const std::string id = StoreCallback(session, room, std::move(callback));
                // Indexed by the numeric affiliation, so the order must match gloox's enum, where
                // owner comes before admin: 2 gives "member", 3 gives "owner". Values from 5 up
                // get an empty name instead of reading past the array.
                static const char* const kNames[] = {"none", "outcast", "member", "owner", "admin"};
                const std::string name = affiliation < 5 ? kNames[affiliation] : "";
                // An empty result is treated as a request that never left. No answer would then
                // arrive for the stored id, so the callback is completed with false right here.
                if (r->setAffiliation(gloox::JID(member), affiliation,
                                      "Your affiliation has been changed to '" + name + "'.", id)
                        .empty())
                    session.CompletePendingRoomAnswer(id, false);
            });
}

void MUCRequestAffiliationList(State& session, const std::string& room, gloox::MUCRoomAffiliation affiliation) {
    session.PushRequest(RoomReq{MUCAffiliationListReq{room, affiliation}});
}

void MUCDestroy(State& session, const std::string& room) { session.PushRequest(RoomReq{MUCDestroyReq{room}}); }
void MUCQuit(State& session, const std::string& room) { session.PushRequest(RoomReq{MUCQuitReq{room}}); }
void MUCLeave(State& session, const std::string& room) { session.PushRequest(RoomReq{MUCLeaveReq{room}}); }
void MUCLeaveAll(State& session) { session.PushRequest(RoomReq{MUCLeaveAllReq{}}); }

// Manager and handlers are looked up when the closure runs, and the request is skipped if either
// is null. The manager receives the address of a member of the handlers object, so that object
// must still exist when the result comes in.
void MUCRoomListSync(State& session) {
    session.PushRequest(FunctionReq{[&session] {
                                        MucSub::Manager* manager = session.MucSubManager();
                                        RoomHandlers* handlers = session.RoomHandlersObject();
                                        if (manager && handlers) manager->requestSubscriptions(&handlers->mucSubResult);
                                    },
                                    "MUCRoomListSync"});
    if (ZumiRuntimeSettings::Instance().fixMucSub) {
        zumiLog("Fixing MucSub subscriptions by loading affiliations list and subscribing to every room.", 1);
        // Only the rooms whose member, admin or owner list holds the user: the group chat rooms
        // check that through their affiliation lists before subscribing.
        session.PushRequest(RoomReq{ListChatRoomReq{[&session](const std::vector<gloox::JID>& rooms) {
            // The list is only borrowed for this callback, so each closure takes its own copy of
            // the bare address. SubscribeIfMember is called before the list requests are queued,
            // ahead of the answers its check depends on. Each matching room costs three requests:
            // two rooms make six.
            for (const gloox::JID& room : rooms) {
                if (!IsGroupChatRoomNode(room.username())) continue;
                XmppGroupChatRoom::Instance().SubscribeIfMember(room.bare());
                OnRooms(session, "FixMucSub", [bare = room.bare()](RoomTable& table) {
                    if (MucRoom* r = table.FindOrCreate(bare))
                        for (auto list : {gloox::RequestMemberList, gloox::RequestAdminList, gloox::RequestOwnerList})
                            r->requestList(list);
                });
            }
        }}});
    }
}

void MUCSendChat(State& session, const std::string& subject, const std::string& body, const std::string& room,
                 const std::string& messageId, std::vector<ChatContentPart> parts) {
    // The switch is read when the call is made, so turning group chat off later doesn't hold back
    // messages already queued here.
    if (ZumiRuntimeSettings::Instance().disableGroupChat) return;
    // The test looks at the body alone: a message with content parts but no body is dropped too.
    if (body.empty()) {
        zumiLog((ZumiFormat("XMPP: MUCSendChat to room %1% with empty message ignored.") % room).str(), 1);
        return;
    }
    zumiLog((ZumiFormat("XMPP: MUCSendChat to room %1%") % room).str(), 2);
    session.PushRequest(MUCSendChatReq{room, subject, body, messageId, std::move(parts), 1});
}

void MUCSendImage(State& session, const std::string& subject, const std::string& source, const std::string& alt,
                  const std::string& messageId, const std::string& room) {
    if (ZumiRuntimeSettings::Instance().disableGroupChat) return;
    zumiLog((ZumiFormat("XMPP: MUCSendImage to room %1%") % room).str(), 2);
    // The body is a translated placeholder; the image source and its alternative text travel in
    // the content part.
    session.PushRequest(
        MUCSendChatReq{room, subject, tr("Photo message", "photo message"), messageId, {ChatImagePart{source, alt}}, 1});
}

void MUCSendFile(State& session, const std::string& subject, const std::string& link, const std::string& fileName,
                 const std::string& mediaType, int32_t size, const std::string& messageId, const std::string& room) {
    if (ZumiRuntimeSettings::Instance().disableGroupChat) return;
    zumiLog((ZumiFormat("XMPP: MUCSendFile to room %1%") % room).str(), 2);
    // The file name serves twice, as the message body and inside the part, while the link, media
    // type and size are in the part only.
    session.PushRequest(
        MUCSendChatReq{room, subject, fileName, messageId, {ChatFilePart{link, fileName, mediaType, size}}, 1});
}

void MUCSendChatMarker(State& session, const std::string& room, const std::string& markerType,
                       const std::string& markedId, const std::string& subject) {
    zumiLog((ZumiFormat("XMPP: MUCSendChatMarker to %1% marked messageId |%2%| marker: |%3%|") % room % markedId %
             markerType)
                .str(),
            2);
    // Two ids are involved: markedId names the message being marked, and NewMessageId gives the
    // marker its own. The group chat switch isn't consulted for markers or reactions.
    session.PushRequest(MUCChatMarkerReq{room, markerType, markedId, NewMessageId(), subject});
}

void MUCSendReactions(State& session, const std::string& room, std::vector<std::string> reactions,
                      const std::string& reactedId, const std::string& subject) {
    // The count must be logged before the push below, which moves the vector away. An empty list
    // is passed on like any other.
    zumiLog((ZumiFormat("XMPP: MUCSendReactions to %1% reacted messageId |%2%|, number of reactions: |%3%|") % room %
             reactedId % reactions.size())
                .str(),
            2);
    session.PushRequest(MUCReactionsReq{room, std::move(reactions), reactedId, NewMessageId(), subject});
}

}  // namespace XMPP::RoomOperations
