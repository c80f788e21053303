#pragma once
// The room operations of the XMPP side: each copies its arguments and queues one request or
// closure on the session; the closures run on the sender thread with the session mutex held.
// The Processor forwards its room operations here.
#include <gloox/gloox.h>
#include <gloox/jid.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Rooms/PresenceExtensions.h"
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"

namespace XMPP {

class State;

namespace RoomOperations {

using Callback = std::function<void(const std::string& room, bool success)>;

// Subscribes `subscriber` (empty: the user) to the room under `nick`.
void MUCSubscribe(State& session, const std::string& room, const std::string& nick, const std::string& subscriber);
// Marks a room the server lists as subscribed (nothing is sent).
void MUCSetSubscribed(State& session, const std::string& room);
void MUCUnsubscribe(State& session, const std::string& room, const std::string& member);
// The room's information; the callback (may be empty) gets the answer's success once.
void MUCGetInfo(State& session, const std::string& room, Callback callback);
// Enters the room under the resource of `roomWithNick`; the callback gets true when the room
// reflects the join, false when it refuses it. The joined room becomes the current call room
// only when asked.
void MUCJoin(State& session, const gloox::JID& roomWithNick, bool makeCallRoom, Callback callback);
// Enters a conference room with the presence `kind` and `extensions`, which replace the room's
// (so later joins carry them too). No callback; the current call room stays.
void MUCJoinJitsiMeet(State& session, const gloox::JID& roomWithNick, PresenceRecvType kind,
                      PresenceExtensions extensions);
// A presence of `kind` with `extensions` to a room address (a conference's state update).
void MUCSendPresence(State& session, const std::string& to, PresenceRecvType kind, PresenceExtensions extensions);
// Names the room and makes it persistent, members-only, open to subscriptions and
// non-anonymous ("_chat" rooms only).
void MUCConfigureGroupChat(State& session, const std::string& room, const std::string& displayName);
// A meeting chat room: occupants see real addresses and may invite.
void MUCConfigure(State& session, const std::string& room);
void MUCInvite(State& session, const std::string& invitee, const std::string& room, const std::string& resource);
void MUCRemove(State& session, const std::string& member, const std::string& nick, const std::string& room);
void MUCSetAffiliation(State& session, const std::string& member, gloox::MUCRoomAffiliation affiliation,
                       const std::string& room, Callback callback);
void MUCRequestAffiliationList(State& session, const std::string& room, gloox::MUCRoomAffiliation affiliation);
void MUCDestroy(State& session, const std::string& room);
void MUCQuit(State& session, const std::string& room);
void MUCLeave(State& session, const std::string& room);
void MUCLeaveAll(State& session);
// Asks the server for the user's subscribed rooms.
void MUCRoomListSync(State& session);
// Messages to a room (an empty room: the current meeting's). Text, photo and file messages
// are markable and refused without a word while group chat is off; a text without a body is
// logged and dropped.
void MUCSendChat(State& session, const std::string& subject, const std::string& body, const std::string& room,
                 const std::string& messageId, std::vector<ChatContentPart> parts);
void MUCSendImage(State& session, const std::string& subject, const std::string& source, const std::string& alt,
                  const std::string& messageId, const std::string& room);
void MUCSendFile(State& session, const std::string& subject, const std::string& link, const std::string& fileName,
                 const std::string& mediaType, int32_t size, const std::string& messageId, const std::string& room);
// A marker or reactions to a room under a fresh message id.
void MUCSendChatMarker(State& session, const std::string& room, const std::string& markerType,
                       const std::string& markedId, const std::string& subject);
void MUCSendReactions(State& session, const std::string& room, std::vector<std::string> reactions,
                      const std::string& reactedId, const std::string& subject);

}  // namespace RoomOperations
}  // namespace XMPP
