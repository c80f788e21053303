/*
 * Turns what the server says about rooms into event records and calls on the meeting and
 * group-chat services. Each room stanza is sorted by the room's node: group chats go one way,
 * meeting and conference rooms the other, and the two keep separate tables from nick to real
 * address under one recursive lock. Those tables are filled from presences and subscriber lists,
 * and the message code reads them to learn who really speaks. Departures and re-joins wait in
 * delayed tasks that hold a weak pointer to the handler and check, when they run, that they still
 * apply. Configuration results, invitations and the list of room subscriptions are handled at the
 * end and lead mostly to the group-chat service.
 */
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomHandlers.h"

#include <gloox/dataform.h>
#include <gloox/delayeddelivery.h>
#include <gloox/error.h>
#include <gloox/mucroom.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/MucQueries.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Rooms/RoomRequests.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "ApplicationLayer/XMPP/Session/xmppChatContent.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"

namespace XMPP {

namespace {

std::string RoomNameOf(const MucRoom& room) { return GroupChatRoomName(room.name()); }

// The node alone decides which path a room takes. A room that is no group chat is treated as a
// meeting room, whether it is the conference itself or the meeting's chat.
bool IsGroupChat(const MucRoom& room) { return IsGroupChatRoomNode(room.name()); }

uint64_t StampMs(const std::string& stamp) { return IsoTimeToMilliseconds(stamp); }

}  // namespace

// ---- XmppMUCRoomHandler ----

XmppMUCRoomHandler::XmppMUCRoomHandler(State& session)
    : session_(session), self_(std::make_shared<XmppMUCRoomHandler*>(this)) {}

// Delayed tasks keep a weak_ptr to the cell self_, not to the handler. Once this has run, a task
// either fails to lock the pointer or reads null from the cell, and it gives up in both cases.
XmppMUCRoomHandler::~XmppMUCRoomHandler() {
    // A delayed departure that has not run yet finds the handler gone.
    std::lock_guard<std::recursive_mutex> g(lock_);
    *self_ = nullptr;
}

// The participants are a set, so a repeated presence of somebody already listed changes nothing.
void XmppMUCRoomHandler::AddParticipant(const std::string& roomNode, const std::string& user) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    participants_[roomNode].insert(user);
}

// True only when this removal emptied the room. With {a, b}, removing a gives false; removing b
// then gives true and drops the room's entry. An unknown room gives false, so one emptying cannot
// start the automatic quit twice.
bool XmppMUCRoomHandler::RemoveParticipant(const std::string& roomNode, const std::string& user) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const auto at = participants_.find(roomNode);
    if (at == participants_.end()) return false;
    at->second.erase(user);
    if (!at->second.empty()) return false;
    participants_.erase(at);
    return true;
}

// Also forgets the nicks and the user's own role. Until presences or a subscriber list fill them
// again, messages from the room count as unverified, and without an own role the automatic quit
// does nothing. Pending departures are kept apart, see ClearPendingDepartures.
void XmppMUCRoomHandler::ClearParticipants(const std::string& roomNode) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    participants_.erase(roomNode);
    nicks_.erase(roomNode);
    meetingOccupants_.erase(roomNode);
    ownRoles_.erase(roomNode);
}

// Gives the full address, resource included, that the room sent with the occupant's presence. An
// empty string means the nick is unknown, and callers must not put the nick itself in its place.
std::string XmppMUCRoomHandler::MeetingOccupantJid(const std::string& roomNode, const std::string& nick) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const auto room = meetingOccupants_.find(roomNode);
    if (room == meetingOccupants_.end()) return {};
    const auto at = room->second.find(nick);
    return at == room->second.end() ? std::string() : at->second;
}

// This is how waiting departures are called off: their tasks still run, but find nothing to take
// and end there.
void XmppMUCRoomHandler::ClearPendingDepartures(const std::string& roomNode) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    pendingDepartures_.erase(roomNode);
}

// Test and removal are one step under the lock. The delayed task and a returning participant both
// come here for the same departure, and only the first of them gets true.
bool XmppMUCRoomHandler::TakePendingDeparture(const std::string& roomNode, const std::string& user) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return pendingDepartures_[roomNode].erase(user) != 0;
}

// Hands out a copy, so the caller can walk through it without the lock while presences go on
// changing the original.
std::set<std::string> XmppMUCRoomHandler::Participants(const std::string& roomNode) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const auto at = participants_.find(roomNode);
    return at == participants_.end() ? std::set<std::string>() : at->second;
}

// The group-chat counterpart of MeetingOccupantJid, but with bare addresses: a group chat knows
// accounts, not their devices. Empty when the room has not told who is behind the nick.
std::string XmppMUCRoomHandler::RealJidOfNick(const std::string& roomNode, const std::string& nick) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const auto room = nicks_.find(roomNode);
    if (room == nicks_.end()) return {};
    const auto at = room->second.find(nick);
    return at == room->second.end() ? std::string() : at->second;
}

// Entry point for presences of both kinds of room. Group chats branch off early; for a meeting
// room the nick table is updated first and then the whole presence is copied into a record,
// because the gloox objects are not kept for the event worker.
void XmppMUCRoomHandler::handleMUCParticipantPresence(MucRoom& room, const gloox::MUCRoomParticipant& participant,
                                                      const gloox::Presence& presence) {
    // Presences that arrive while the session goes down say nothing about who left a room. Taken
    // at face value they would record departures, and in a group chat could end in the automatic
    // quit.
    if (!session_.IsConnected()) {
        zumiLog("MUC: disconnected - ignore presence update", 2);
        return;
    }
    // The same holds while the server shuts down, although the connection still stands.
    if (session_.ServerShuttingDown()) {
        zumiLog("MUC: server shutdown - ignore presence update", 2);
        return;
    }
    if (IsGroupChat(room)) {
        handleGroupChatRoomPresence(room, participant, presence);
        return;
    }
    const std::string nick = participant.nick ? participant.nick->full() : std::string();
    // The resource part of the occupant's address is the bare nick and serves as the table key;
    // the full form above is used for logging.
    const std::string occupantNick = participant.nick ? participant.nick->resource() : std::string();
    const bool available = presence.subtype() != gloox::Presence::Unavailable;
    if (participant.flags & gloox::UserSelf) {
        // The room reflects our join with its id: the join's callback learns it succeeded.
        if (!presence.id().empty()) session_.CompletePendingRoomAnswer(presence.id(), available);
        // The user's own presence proves that the re-join worked, so the attempts are forgotten. A
        // later failure of the same room starts again at attempt 1 with the shortest pause.
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (available && rejoinRoom_ == room.jid().bare()) {
            rejoinRoom_.clear();
            rejoinAttempts_ = 0;
        }
    }
    // The record needs a real address for its occupant. The test comes after the handling of the
    // own presence, so a join to a room that hides addresses is still reported as done.
    if (!participant.jid) {
        zumiLog((ZumiFormat("Ignoring anonymous muc room presence. %3% %1%@%2%") % room.name() % room.service() % nick)
                    .str(),
                0);
        return;
    }
    {
        // This table later decides who sent a chat message and whether a transcription comes from
        // the transcriber. An entry goes when its occupant does, so a nick does not keep pointing
        // at somebody who has left.
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (available)
            meetingOccupants_[room.name()][occupantNick] = participant.jid->full();
        else if (const auto at = meetingOccupants_.find(room.name()); at != meetingOccupants_.end())
            at->second.erase(occupantNick);
    }
    const int kind = static_cast<int>(KindOf(presence));
    MUCPresence record;
    record.room = room.jid().bare();
    record.occupant = participant.jid->full();
    record.nick = occupantNick;
    record.presence = kind;
    record.affiliation = participant.affiliation;
    record.role = participant.role;
    // In gloox, tag() builds a new tag that belongs to the caller, hence the delete. It may also
    // give null, and such an extension is left out.
    for (const gloox::StanzaExtension* extension : presence.extensions())
        if (gloox::Tag* t = extension->tag()) {
            record.extensions.push_back(t->xml());
            delete t;
        }
    record.flags = participant.flags;
    record.status = presence.status();
    if (participant.actor) record.actor = participant.actor->full();
    record.reason = participant.reason;
    // Without this extension the record's fields keep their defaults.
    if (const auto* more = presence.findExtension<PresenceAdditions>(kExtPresenceAdditions)) {
        record.componentVersion = more->componentVersion();
        record.displayNick = more->nick();
        record.octoState = more->octoState();
        record.bridgeCount = more->bridgeCount();
        // hasSoftware tells a presence that named no software apart from one that named it with
        // empty strings.
        if (const auto& software = more->software()) {
            record.hasSoftware = true;
            record.softwareName = software->name;
            record.softwareVersion = software->version;
            record.softwareOs = software->os;
        }
    }
    // The record is moved away here, so the log line below uses the locals and not the record.
    session_.Events().Push(std::move(record));
    zumiLog((ZumiFormat("MUC: Presence %1% for %2% role:%3% affiliation:%4%") % kind % nick %
             static_cast<int>(participant.role) % static_cast<int>(participant.affiliation))
                .str(),
            2);
}

// Three cases leave this method. The user's own presence is reported at once, the departure of
// another is held back for kDepartureDelay, and an arrival is reported unless it cancels a
// departure that still waits.
void XmppMUCRoomHandler::handleGroupChatRoomPresence(MucRoom& room, const gloox::MUCRoomParticipant& participant,
                                                     const gloox::Presence& presence) {
    // Done before the early returns below, so a presence that is then ignored still releases
    // whoever waits for its id.
    if (!presence.id().empty()) session_.CompletePendingRoomAnswer(presence.id(), true);
    const std::string node = room.name();
    const bool self = (participant.flags & gloox::UserSelf) != 0;
    std::string occupant;
    if (participant.jid) {
        // The bare address makes two devices of one account one participant.
        occupant = participant.jid->bare();
    } else if (self) {
        // Without real addresses (the room hides them) only status 110 names the user.
        occupant = session_.SelfJid().bare();
    } else {
        zumiLog("Null jid. Ignoring anonymous room presence.", 0);
        return;
    }
    const auto kind = presence.subtype();
    // In gloox a presence with a show value such as away or dnd has a subtype of its own. Those
    // stop here, since they are neither a plain arrival nor a departure.
    if (kind != gloox::Presence::Available && kind != gloox::Presence::Unavailable) return;
    const std::string nick = participant.nick ? participant.nick->resource() : std::string();
    {
        // A nick is bound only to an address the room itself gave. The user's own address filled
        // in above from the session is not stored, so the table holds nothing the room did not
        // state.
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (kind == gloox::Presence::Available && !nick.empty() && participant.jid)
            nicks_[node][nick] = occupant;
        else if (kind == gloox::Presence::Unavailable)
            nicks_[node].erase(nick);
    }
    // The time is the moment of receipt on the synchronised clock, not one read from the stanza.
    GroupChatRoomRecvPresence record;
    record.room = RoomNameOf(room);
    record.occupant = occupant;
    record.affiliation = participant.affiliation;
    record.role = participant.role;
    record.flags = participant.flags;
    record.time = TimeRecordFromMs(session_.SynchronizedTimeMs());
    record.status = PresenceToStatus(static_cast<int>(kind), {}, presence.status());
    // The address is compared as well as the flag, so the user's other devices in the room count
    // as the user too. The user never enters the participant list, which is why an empty list
    // means that nobody else is there.
    if (self || occupant == session_.SelfJid().bare()) {
        {
            // The own role is kept for QuitIfEmptyTemporaryRoom, which asks whether the user
            // moderates the room.
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (kind == gloox::Presence::Available)
                ownRoles_[node] = participant.role;
            else
                ownRoles_.erase(node);
        }
        session_.Events().Push(std::move(record));
        return;
    }
    // A short loss of connection should not show as leaving and joining. If a participant goes and
    // is back before kDepartureDelay has passed, the arrival takes the pending entry, the task
    // finds nothing, and neither event is reported.
    if (kind == gloox::Presence::Unavailable) {
        {
            // The entry must be there before the task is posted, because the task does nothing
            // without it.
            std::lock_guard<std::recursive_mutex> g(lock_);
            pendingDepartures_[node].insert(occupant);
        }
        std::weak_ptr<XmppMUCRoomHandler*> weak = self_;
        State* session = &session_;
        // The task outlives this call, so it takes copies of the node and the record and no
        // reference to the room, which may have been deleted by then.
        session_.PostRoomTask("handleGroupChatRoomUnavailable", kDepartureDelay, [weak, session, node, record] {
            // The handler lives with the session's client: the session mutex keeps it alive
            // while the task runs, and a handler that has gone is not touched.
            session->WithClient([&](ZumiClient*) {
                const auto alive = weak.lock();
                XmppMUCRoomHandler* handler = alive ? *alive : nullptr;
                // Nothing is left to take when the participant came back or a fresh participant
                // list replaced the old one.
                if (!handler || !handler->TakePendingDeparture(node, record.occupant)) return;
                session->Events().Push(record);
                zumiLog((ZumiFormat("handleGroupChatRoomPresence: remove %1% from participants list") % record.occupant)
                            .str(),
                        2);
                // The departure is pushed before this, so a quit that follows is reported after
                // the departure that caused it.
                if (handler->RemoveParticipant(node, record.occupant)) handler->QuitIfEmptyTemporaryRoom(node, record);
            });
        });
        return;
    }
    // The participant is still in the list, because only the delayed task would have removed it.
    // So there is nothing to add and no arrival to report.
    if (TakePendingDeparture(node, occupant)) return;  // left and came back within the delay
    AddParticipant(node, occupant);
    // The hook must come before the push below, which moves the record and its room name away.
    if (const auto engage = GroupChatHooks::Get().engageParticipant)
        engage(record.room, JidAccountName(gloox::JID(occupant)), session_.SynchronizedTimeMs());
    session_.Events().Push(std::move(record));
}

// Runs when the last other participant has left for good. It quits only if the room is known to be
// temporary, is not the visit chat of the current meeting, and is moderated by the user; if one of
// these fails, the user stays.
void XmppMUCRoomHandler::QuitIfEmptyTemporaryRoom(const std::string& roomNode, const GroupChatRoomRecvPresence& left) {
    const auto persistent = GroupChatHooks::Get().roomPersistent;
    // There are three answers: true is a persistent room, false a temporary one, and nullopt an
    // unknown room or no hook. Only a definite false goes on, since quitting a room by mistake is
    // worse than staying in it.
    const std::optional<bool> kept = persistent ? persistent(left.room) : std::nullopt;
    if (!kept || *kept) return;
    // The visit chat of the meeting under way stays while the meeting does: the patient may be
    // back in a moment (the user's own quit of it is refused as well).
    if (IsVisitChatRoom(left.room) && IsVisitChatOfCurrentMeeting(left.room)) return;
    {
        // Only the room's moderator ends a temporary room for good: the others would leave it
        // to somebody who might still come back.
        std::lock_guard<std::recursive_mutex> g(lock_);
        // No stored role counts as not being moderator. That is the case until the user's own
        // presence has arrived after the tables were cleared.
        const auto own = ownRoles_.find(roomNode);
        if (own == ownRoles_.end() || own->second != gloox::RoleModerator) return;
    }
    zumiLog("handleGroupChatRoomPresence: auto quit empty temp chatroom", 2);
    RoomOperations::MUCQuit(session_, GroupChatRoomJid(left.room));
    // The quit is announced here with a departure of the user's own, built like one received from
    // the server, so listeners need no separate case for it.
    GroupChatRoomRecvPresence gone;
    gone.room = left.room;
    gone.occupant = session_.SelfJid().bare();
    gone.affiliation = gloox::AffiliationNone;
    gone.role = gloox::RoleNone;
    gone.time = TimeRecordFromMs(session_.SynchronizedTimeMs());
    gone.status = PresenceToStatus(static_cast<int>(gloox::Presence::Unavailable), {}, std::string());
    session_.Events().Push(std::move(gone));
}

void XmppMUCRoomHandler::handleMUCMessage(MucRoom& room, const gloox::Message& message, bool) {
    if (IsGroupChat(room)) {
        handleGroupChatRoomMessage(room, message);
        return;
    }
    // Control messages are told by their subject alone, so one that also has a body is not shown
    // as chat. Group chats have branched off before this test.
    if (message.subject() == "muc_ctrl") return;
    handleMeetingChatMessage(room, message);
}

// A message is taken as the first of three things it matches: a text, a chat marker, or a JSON
// message that may hold a transcription. A marker beside a text is therefore not reported on its
// own here.
void XmppMUCRoomHandler::handleMeetingChatMessage(MucRoom& room, const gloox::Message& message) {
    const std::string nick = message.from().resource();
    if (nick.empty()) return;  // the room itself
    // One copy serves the whole method, so a hook that was tested is the same one that is called.
    const MeetingHooks hooks = MeetingHooks::Get();
    // Who is behind the nick: the conference's participant, else the real address the room
    // gave with the occupant's presence. Never the nick read as an account: occupants pick
    // their nicks.
    std::optional<UID> sender;
    if (hooks.userByNick) sender = hooks.userByNick(nick);
    // A null UID from the hook counts as no answer, and the address from the room's presence is
    // tried next.
    if (!sender || sender->IsNull()) {
        const std::string real = MeetingOccupantJid(room.name(), nick);
        if (!real.empty()) sender = UID(gloox::JID(real));
    }
    // A message that cannot be tied to a person is dropped here, whereas a group chat delivers it
    // marked as unverified.
    if (!sender || sender->IsNull()) {
        zumiLog((ZumiFormat("MUC: message from unknown occupant %1% of %2% dropped") % nick % room.name()).str(), 1);
        return;
    }
    const uint64_t now = session_.SynchronizedTimeMs();
    if (!message.body().empty()) {
        if (!hooks.chatMessage) return;
        MeetingChatText text;
        text.room = room.jid().bare();
        text.sender = *sender;
        text.body = message.body();
        text.messageId = message.id();
        text.time = TimeRecordFromMs(now);
        try {
            // When the parser throws, nothing has been assigned yet, so the content keeps its
            // default and the plain body goes out with it.
            text.content = ParseReceivedContent(message);
        } catch (const ContentNumberError& e) {
            // The text still arrives; only its broken rich part is left out.
            zumiLog((ZumiFormat("MUC: message %1%: %2%") % message.id() % e.what()).str(), 1);
        }
        hooks.chatMessage(text);
        return;
    }
    // Reached only without a body. The event goes through the queue, while a text is handed
    // straight to the meeting chat's hook.
    if (const auto* marker = message.findExtension<ChatMarker>(kExtChatMarker)) {
        session_.Events().Push(MeetingChatMessageRecv{sender->account_name(), message.subject(), marker->id(),
                                                      TimeRecordFromMs(now), marker->kind()});
        return;
    }
    if (const auto* json = message.findExtension<JitsiJsonMessage>(kExtJsonMessage))
        HandleTranscription(room, nick, json->value());
}

// Checks the shape of the JSON first, then who sent it, and only then reads the fields. The sender
// is judged by the address the room stated for the nick and not by what the message says.
void XmppMUCRoomHandler::HandleTranscription(MucRoom& room, const std::string& nick, const Json::Value& parsed) {
    if (!parsed.isObject()) return;
    const Json::Value& object = parsed;
    if (zplat::JsonString(object, "type").value_or("") != "transcription-result") return;
    // On a const value, jsoncpp gives a null value for a key that is not there and adds nothing,
    // so the test below also covers missing members.
    const Json::Value& participant = object["participant"];
    const Json::Value& transcript = object["transcript"];
    if (participant.isNull() || transcript.isNull()) return;
    // Only the conference's transcriber speaks for others. It is the occupant whose real
    // address (stamped by the room from its authenticated session) is on the hidden domain,
    // where only the service's own components sign in; the nick, the JSON's "participant"
    // and anything else in the stanza are chosen by the sender and prove nothing.
    const MeetingHooks hooks = MeetingHooks::Get();
    const std::string hidden = hooks.hiddenDomain ? hooks.hiddenDomain() : std::string();
    const gloox::JID real(MeetingOccupantJid(room.name(), nick));
    // All three tests are needed. An empty hidden domain means the conference has not named one,
    // and then nobody can be the transcriber. An address that is unknown for the nick is invalid
    // and fails as well.
    if (hidden.empty() || !real || real.server() != hidden) {
        zumiLog((ZumiFormat("MUC: transcription from %1% in %2% ignored: not the transcriber") % nick % room.name())
                    .str(),
                1);
        return;
    }
    // Fields missing from the JSON keep harmless defaults: empty strings, time 0, and not interim,
    // which makes the result a final one.
    TranscriptRecv record;
    if (participant.isObject()) {
        const std::string id = zplat::JsonString(participant, "id").value_or("");
        // The JSON's id is looked up as an occupant nick. If nobody is found the participant stays
        // null, and the name from the JSON is all that tells who spoke.
        if (!id.empty() && hooks.userByNick)
            if (const auto user = hooks.userByNick(id)) record.participant = *user;
        record.name = zplat::JsonString(participant, "name").value_or("");
        record.avatarUrl = zplat::JsonString(participant, "avatar_url").value_or("");
    }
    // Only the first object in the array counts: [{"text":"a"},{"text":"b"}] gives "a". Entries
    // that are not objects are passed over, and without an object the text stays empty.
    if (transcript.isArray())
        for (const Json::Value& part : transcript)
            if (part.isObject()) {
                record.text = zplat::JsonString(part, "text").value_or("");
                break;
            }
    record.messageId = zplat::JsonString(object, "message_id").value_or("");
    record.interim = zplat::JsonBool(object, "is_interim").value_or(false);
    record.timestamp = zplat::JsonInt(object, "timestamp").value_or(0);
    // The meeting services are asked again on the worker: one that stopped meanwhile is not called.
    session_.Events().Push(FunctionEvent{[record] {
        const MeetingHooks now = MeetingHooks::Get();
        if (now.receiveTranscription) now.receiveTranscription(record);
        // Interim results are replaced by later ones, so only the final one goes into the history.
        // An unknown speaker is logged with an empty account and the name from the JSON.
        if (!record.interim && now.logMeetingMessage && now.keepsTranscript && now.keepsTranscript())
            now.logMeetingMessage(record.participant.IsNull() ? std::string() : record.participant.account_name(),
                                  record.name, record.text, record.timestamp);
    }});
}

// One stanza can give up to three events, in this order: a chat marker, reactions, and the text.
// Each is offered to its archive hook and then queued for the event worker.
void XmppMUCRoomHandler::handleGroupChatRoomMessage(MucRoom& room, const gloox::Message& message) {
    const gloox::JID roomJid = room.jid();
    // The room's own stamps only: an occupant can put any stanza-id or delay into its message.
    const std::string stanzaId = TrustedStanzaId(message, roomJid).value_or(std::string());
    // Zero stands for having no usable time yet.
    uint64_t timeMs = 0;
    const gloox::DelayedDelivery* delay = message.when();
    // A delay stamp counts only if its sender is the bare address of the room. One that names
    // somebody else is ignored, so an occupant cannot date a message as it likes.
    if (delay && delay->from().full() == roomJid.bare()) timeMs = StampMs(delay->stamp());
    // Covers a live message, a stamp from somebody else and a stamp that converts to 0: all get
    // the present time.
    if (timeMs == 0) timeMs = session_.SynchronizedTimeMs();
    const std::string nick = message.from().resource();
    const std::string roomName = RoomNameOf(room);
    // Without a nick the room itself speaks, and that is no chat. At most it names an address with
    // its affiliation and role, which is passed on as a presence record with status 0.
    if (nick.empty()) {
        const auto* user = message.findExtension<gloox::MUCRoom::MUCUser>(gloox::ExtMUCUser);
        if (user && user->jid()) {
            zumiLog((ZumiFormat("handleGroupChatRoomMessage: got MUCUser message jid=%1% aff=%2% role=%3%") %
                     *user->jid() % static_cast<int>(user->affiliation()) % static_cast<int>(user->role()))
                        .str(),
                    2);
            GroupChatRoomRecvPresence record;
            record.room = roomName;
            record.occupant = gloox::JID(*user->jid()).bare();
            record.affiliation = user->affiliation();
            record.role = user->role();
            record.status = 0;
            record.time = TimeRecordFromMs(session_.SynchronizedTimeMs());
            session_.Events().Push(std::move(record));
        }
        return;
    }
    // The sender is who the room says is behind the nick, never the nick read as an account.
    const std::string real = RealJidOfNick(room.name(), nick);
    // For a known nick the sender is an account name. For an unknown one it is the occupant's full
    // address in the room, which keeps the room in it and does not read as a plain account.
    const std::string sender = real.empty() ? message.from().full() : JidAccountName(gloox::JID(real));
    const bool unverified = real.empty();
    if (delay)
        zumiLog((ZumiFormat("XmppMUCRoomHandler::handleGroupChatRoomMessage(): Received offline message: time %1%") %
                 delay->stamp())
                    .str(),
                2);
    const bool text = !message.body().empty();
    // A reply may carry the marker of what it answers and reactions: each counts as it would
    // alone, before the text, and only from a known occupant. Beside a text, "markable" only
    // asks for markers and is carried by the message itself.
    if (!unverified) {
        const UID roomUid(roomJid);
        const auto* marker = message.findExtension<ChatMarker>(kExtChatMarker);
        // A marker without a text is reported whatever its kind. Beside a text, "markable" is
        // skipped here and becomes a flag of the message below, while other kinds are reported in
        // addition to the text.
        if (marker && !(text && marker->kind() == kMarkerMarkable)) {
            GroupChatRoomRecvChatMarker record;
            record.room = roomUid;
            record.occupant = sender;
            record.subject = message.subject();
            record.markedId = marker->id();
            record.time = TimeRecordFromMs(timeMs);
            record.marker = marker->kind();
            // Archiving comes before the push because the push moves the record away.
            if (const auto archive = GroupChatHooks::Get().archiveRoomMarker) archive(record, message.id());
            session_.Events().Push(std::move(record));
        }
        // Independent of the marker above, so a stanza that carries both gives both events.
        if (const auto* reactions = message.findExtension<Reactions>(kExtReactions)) {
            GroupChatRoomRecvReactions record;
            record.room = roomUid;
            record.occupant = sender;
            record.subject = message.subject();
            record.reactedId = reactions->id();
            record.time = TimeRecordFromMs(timeMs);
            record.reactions = reactions->reactions();
            if (const auto archive = GroupChatHooks::Get().archiveRoomReactions) archive(record, message.id());
            session_.Events().Push(std::move(record));
        }
    }
    if (text) {
        GroupChatRoomRecvMessage record;
        record.room = roomName;
        record.sender = sender;
        record.body = message.body();
        record.messageId = message.id();
        record.stanzaId = stanzaId;
        record.time = TimeRecordFromMs(timeMs);
        // A text from an unknown occupant is still delivered, but flagged. Markers and reactions
        // from such an occupant were skipped above, since they would be counted for somebody who
        // may not have sent them.
        record.senderUnverified = unverified;
        const auto* marker = message.findExtension<ChatMarker>(kExtChatMarker);
        record.markable = marker && marker->kind() == kMarkerMarkable;
        // Uses the same test as the time above, so a delay claimed by an occupant does not make
        // the message look like history.
        record.delayed = delay && delay->from().full() == roomJid.bare();
        if (const auto archive = GroupChatHooks::Get().archiveRoomMessage) archive(record, message);
        session_.Events().Push(std::move(record));
    }
}

// Schedules one attempt to join the meeting chat again, with a longer pause each time and at most
// kRejoinAttempts in a row. The count starts over for another room, or once the user's own
// presence shows that the join worked.
void XmppMUCRoomHandler::RejoinMeetingChat(const std::string& roomWithNick) {
    const std::string bare = gloox::JID(roomWithNick).bare();
    int attempt = 0;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Several errors can arrive for one failure. Without this test each would use up an
        // attempt and add a join of its own.
        if (rejoinPending_) return;  // one re-join at a time; its own answer decides the next
        if (rejoinRoom_ != bare) {
            rejoinRoom_ = bare;
            rejoinAttempts_ = 0;
        }
        if (rejoinAttempts_ >= kRejoinAttempts) {
            zumiLog((ZumiFormat("MUC: not re-joining %1% again after %2% attempts") % bare % rejoinAttempts_).str(), 1);
            return;
        }
        // The attempt is counted when it is scheduled, not when it runs.
        attempt = ++rejoinAttempts_;
        rejoinPending_ = true;
    }
    // The pause doubles with each attempt: attempt 1 waits kRejoinFirstDelay, attempt 2 twice
    // that, attempt 3 four times that.
    const std::chrono::milliseconds delay = kRejoinFirstDelay * (1 << (attempt - 1));
    std::weak_ptr<XmppMUCRoomHandler*> weak = self_;
    State* session = &session_;
    session_.PostRoomTask("MeetingChatRejoin", delay, [weak, session, roomWithNick] {
        session->WithClient([&](ZumiClient*) {
            const auto alive = weak.lock();
            XmppMUCRoomHandler* handler = alive ? *alive : nullptr;
            if (!handler) return;
            {
                // The flag is cleared before the join and also when the join is skipped below. If
                // it stayed set, the error answering this join could not schedule the next
                // attempt, and no later re-join would be possible.
                std::lock_guard<std::recursive_mutex> g(handler->lock_);
                handler->rejoinPending_ = false;
            }
            // The meeting chat may have left that room meanwhile.
            const auto current = MeetingHooks::Get().meetingChatRoomJid;
            // The address is compared with its nick, so a chat that has since been joined under
            // another nick is left alone too.
            if (!current || current() != roomWithNick) return;
            zumiLog((ZumiFormat("MUC: Re-joining old meeting %1% due to server not found") % roomWithNick).str(), 1);
            RoomOperations::MUCJoin(*session, gloox::JID(roomWithNick), false, nullptr);
        });
    });
    // Logged once the re-join is scheduled, so the line means its pause has started.
    zumiLog((ZumiFormat("MUC: re-join of %1% in %2% ms (attempt %3% of %4%)") % bare % delay.count() % attempt %
             kRejoinAttempts)
                .str(),
            2);
}

bool XmppMUCRoomHandler::handleMUCRoomCreation(MucRoom& room) {
    zumiLog((ZumiFormat("MUC: room %1% didn't exist, being created") % room.name()).str(), 2);
    // Only a group chat is reported to the event queue. The creation of a meeting room is just
    // logged.
    if (IsGroupChat(room))
        session_.Events().Push(GroupChatRoomRecvEvent{RoomNameOf(room), {}, XmppGroupChatRoom::kEventCreated});
    return true;
}

void XmppMUCRoomHandler::handleMUCSubject(MucRoom&, const std::string& nick, const std::string& subject) {
    if (!nick.empty())
        zumiLog((ZumiFormat("MUC: %1% has set the subject to %2%") % nick % subject).str(), 2);
    else
        zumiLog((ZumiFormat("MUC: Subject: %1%") % subject).str(), 2);
}

void XmppMUCRoomHandler::handleMUCInviteDecline(MucRoom& room, const gloox::JID& invitee, const std::string&) {
    zumiLog((ZumiFormat("MUC: Invitee %1% declined invite") % invitee.full()).str(), 2);
    if (IsGroupChat(room)) zumiLog("handleGroupChatRoomInviteDecline", 2);
}

// Meeting rooms recover here by joining again. A group chat instead passes the error on to the
// event queue.
void XmppMUCRoomHandler::handleMUCError(MucRoom& room, gloox::StanzaError error) {
    zumiLog((ZumiFormat("MUC: got an error: %1% for %2%") % static_cast<int>(error) % room.name()).str(), 0);
    if (!IsGroupChat(room)) {
        const MeetingHooks hooks = MeetingHooks::Get();
        if (error == gloox::StanzaErrorConflict) {
            // Our nick is taken in the conference room: the conference joins under another.
            if (hooks.meetingJid && hooks.rejoinWithDifferentNick &&
                gloox::JID(hooks.meetingJid()).bare() == room.jid().bare())
                hooks.rejoinWithDifferentNick();
        } else if (error == gloox::StanzaErrorRemoteServerNotFound) {
            // This error concerns the server and not a single room, so both the meeting chat and
            // the conference are joined again, whichever of them reported it. The chat waits for
            // its pause; the conference is asked at once.
            const std::string chatRoom = hooks.meetingChatRoomJid ? hooks.meetingChatRoomJid() : std::string();
            if (!chatRoom.empty()) RejoinMeetingChat(chatRoom);
            // The conference room under a new nick: the old occupant may linger on the server.
            const std::string conference = hooks.meetingJid ? hooks.meetingJid() : std::string();
            if (!conference.empty() && hooks.regenerateNick) {
                zumiLog((ZumiFormat("MUC: Re-joining old meeting %1% due to server not found") % conference).str(), 2);
                hooks.regenerateNick();
            }
        }
        return;
    }
    const std::string roomName = RoomNameOf(room);
    // A room that failed is marked as synced too, so that the synchronisation does not go on
    // waiting for it.
    if (!roomName.empty()) session_.SetMUCRoomSynced(roomName);
    zumiLog("handleGroupChatRoomError", 0);
    session_.Events().Push(GroupChatRoomRecvErr{roomName, static_cast<uint32_t>(error)});
}

// The answer to a request for room information. It releases the waiting caller, stores title and
// persistence, switches on subscriptions where they are missing, and for the conference room reads
// the metadata field.
void XmppMUCRoomHandler::handleMUCInfo(MucRoom& room, int features, const std::string& name,
                                       const gloox::DataForm* info, bool success, const std::string& id) {
    const std::string roomName = RoomNameOf(room);
    // Comes before the returns below, so the caller gets its answer on failure and on an answer
    // without a form as well.
    session_.CompletePendingRoomAnswer(id, success);
    if (!success) {
        zumiLog((ZumiFormat("MUCInfo: Get info failed for %1% with iq id of %2%") % roomName % id).str(), 2);
        session_.SetMUCRoomSynced(roomName);
        return;
    }
    if (!info) return;
    // The features are a bit mask. With only FlagPersistent set, persistent is true and
    // allowSubscription false.
    const bool persistent = (features & gloox::FlagPersistent) != 0;
    const bool allowSubscription = (features & MucRoom::kAllowSubscription) != 0;
    zumiLog((ZumiFormat("MUCInfo: Room %1% - persistent:%2%, allowSubscription:%3%, features: %4%") % roomName %
             persistent % allowSubscription % features)
                .str(),
            2);
    if (const auto store = GroupChatHooks::Get().storeRoomInfo) store(roomName, name, persistent);
    MucSub::Manager* manager = session_.MucSubManager();
    // The manager may be null, so it is tested first. A room that already allows subscriptions is
    // not configured again, and meeting rooms are left as they are.
    if (manager && manager->supported() && !allowSubscription && IsGroupChat(room)) {
        zumiLog((ZumiFormat("MUC: Enable Subscription for %1%") % roomName).str(), 2);
        auto form = std::make_shared<gloox::DataForm>(gloox::TypeSubmit);
        // FORM_TYPE tells the server which kind of form it receives. The form names just the one
        // option that is to change.
        form->addField(gloox::DataFormField::TypeHidden, "FORM_TYPE", "http://jabber.org/protocol/muc#roomconfig");
        form->addField(gloox::DataFormField::TypeBoolean, "muc#roomconfig_allow_subscription", "1");
        room.setConfig(std::move(form));
    }
    GroupChatRoomInfo record;
    record.room = roomName;
    record.title = name;
    record.persistent = persistent;
    session_.Events().Push(std::move(record));
    const MeetingHooks hooks = MeetingHooks::Get();
    // From here on only the conference room matters. With no conference joined the hook's address
    // is empty and matches no room.
    if (!hooks.meetingJid || gloox::JID(hooks.meetingJid()).bare() != room.jid().bare()) return;
    const gloox::DataFormField* field = info->field("muc#roominfo_jitsimetadata");
    if (!field) return;
    zumiLog((ZumiFormat("MUC: Meta Data Field: for %1%, %2% = %3%") % field->description() % field->name() %
             field->value())
                .str(),
            2);
    Json::Value metadata;
    std::string error;
    // Metadata that does not parse is dropped by itself. The room information was already stored
    // and reported above.
    if (!zplat::ParseJson(field->value(), metadata, &error)) {
        zumiLog((ZumiFormat("Failed to parse muc#roominfo_jitsimetadata into json: %1%") % error).str(), 2);
        return;
    }
    if (hooks.setRoomMetaData) hooks.setRoomMetaData(metadata);
}

// The list of occupants a room answered with. For a group chat it replaces the participant list;
// for a conference room the names go on as an event.
void XmppMUCRoomHandler::handleMUCItems(MucRoom& room, const gloox::Disco::ItemList& items) {
    if (!session_.IsConnected()) {
        zumiLog("MUC: disconnected - ignore muc items", 2);
        return;
    }
    if (session_.ServerShuttingDown()) {
        zumiLog("MUC: server shutdwon - ignore muc items", 2);
        return;
    }
    RoomTable* rooms = session_.Rooms();
    // The call room is recognised by object identity and not by its name, so it takes the
    // conference path even if its node does not look like one.
    const bool callRoom = rooms && rooms->CallRoom() == &room;
    std::string line = callRoom || IsJitsiRoomNode(room.name()) ? "MUC" : "handleGroupChatRoomItems";
    line += ": items are ";
    for (const gloox::Disco::Item* item : items)
        line += (ZumiFormat("{ %1% -- %2% }  ") % item->jid().bare() % item->name()).str();
    zumiLog(line, 2);
    if (!callRoom && !IsJitsiRoomNode(room.name())) {
        // The answer is a full list, so the old one is cleared before the new one is filled in.
        // Waiting departures are dropped with it: a task from before could otherwise remove
        // somebody whom this list names as present.
        ClearParticipants(room.name());
        ClearPendingDepartures(room.name());
        const std::string self = session_.SelfJid().bare();
        for (const gloox::Disco::Item* item : items) {
            const std::string user = item->jid().bare();
            // The user is left out here as in the presence code, so that an empty list keeps
            // meaning that nobody else is there.
            if (user == self || user.empty()) continue;
            zumiLog((ZumiFormat("handleGroupChatRoomItems: %1% into participants list") % user).str(), 2);
            AddParticipant(room.name(), user);
        }
        return;
    }
    GroupChatRoomItemsRecv record;
    // The record names the room together with the user's nick in it, and the items follow in the
    // server's order.
    record.room = room.jid().bare() + "/" + room.nick();
    for (const gloox::Disco::Item* item : items) record.items.push_back(item->name());
    session_.Events().Push(std::move(record));
}

void XmppMUCRoomHandler::handleMUCSubscribers(MucRoom& room, const std::list<MucSub::Subscribe>& subscribers) {
    RoomAffiliationList list;
    list.roomName = RoomNameOf(room);
    list.room = room.jid().bare();
    {
        // Nicks are added with emplace, so one already bound by a presence keeps its address. The
        // lock covers the loop and is released before the list is handed to the group-chat
        // service.
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (const MucSub::Subscribe& subscriber : subscribers) {
            const gloox::JID jid(subscriber.jid());
            if (!jid) continue;
            // A subscription says nothing of affiliation or role, so both are passed as invalid.
            // The last value is true for entries from subscriptions and false for those from
            // affiliation lists.
            list.items.push_back({jid.bare(), gloox::AffiliationInvalid, gloox::RoleInvalid, true});
            // The room's list tells who is behind a subscriber's nick.
            if (!subscriber.nick().empty()) nicks_[room.name()].emplace(subscriber.nick(), jid.bare());
        }
    }
    XmppGroupChatRoom::Instance().HandleAffiliationList(list);
}

void XmppMUCRoomHandler::handleMUCSubscribe(MucRoom& room, const MucSub::Subscribe& subscription) {
    const gloox::JID address(subscription.jid());
    // The address needs a user part: a bare domain counts as no subscriber.
    const std::string subscriber = address && !address.username().empty() ? address.bare() : std::string();
    if (subscriber.empty()) {
        // Services name only the nick of other members to some subscribers: such an event is
        // about somebody else, never the user, and says too little to act on anyone.
        zumiLog((ZumiFormat("XmppMUCRoomHandler::handleMUCSubscribe(): room=%1% nick=%2%: no subscriber address, ignored") %
                 room.jid().bare() % subscription.nick())
                    .str(),
                1);
        return;
    }
    if (!IsGroupChat(room)) return;
    auto& rooms = XmppGroupChatRoom::Instance();
    // The user subscribed to a room that the service does not have as subscribed yet. The room is
    // set up first, so that the list handed over below is about a room the service knows.
    if (subscriber == session_.SelfJid().bare() && subscription.subscribe() && !rooms.IsSubscribed(room.jid().bare()))
        rooms.DoHandleChatRoom(RoomNameOf(room));
    RoomAffiliationList list;
    list.roomName = RoomNameOf(room);
    list.room = room.jid().bare();
    // The flag speaks for the whole list, which is why an event travels as a list with a single
    // entry.
    list.unsubscribed = !subscription.subscribe();
    list.items.push_back({subscriber, gloox::AffiliationInvalid, gloox::RoleInvalid, true});
    rooms.HandleAffiliationList(list);
}

// A single change is passed on as a list of one, so the service takes it by the same way as the
// subscriptions.
void XmppMUCRoomHandler::handleMUCAffiliation(MucRoom& room, const gloox::JID& user,
                                              gloox::MUCRoomAffiliation affiliation, gloox::MUCRoomRole role) {
    if (!IsGroupChat(room)) return;
    RoomAffiliationList list;
    list.roomName = RoomNameOf(room);
    list.room = room.jid().bare();
    list.items.push_back({user.bare(), affiliation, role, false});
    XmppGroupChatRoom::Instance().HandleAffiliationList(list);
}

// ---- XmppMUCRoomConfigHandler ----

void XmppMUCRoomConfigHandler::handleMUCConfigList(MucRoom& room, const gloox::MUCListItemList& items,
                                                   gloox::MUCOperation operation) {
    zumiLog("handleMUCConfigList", 2);
    if (!IsGroupChat(room)) {
        // A conference room's owners decide who may move its participants to another room.
        if (!IsJitsiRoomNode(room.name()) || operation != gloox::RequestOwnerList) return;
        // The set drops addresses named twice, and items without an address are left out. An empty
        // result is passed on as well, since the answer replaces the owners known before.
        std::set<std::string> owners;
        for (const gloox::MUCListItem& item : items)
            if (item.jid()) owners.insert(item.jid().full());
        std::string joined;
        for (const std::string& owner : owners) joined += (joined.empty() ? "" : ";") + owner;
        zumiLog((ZumiFormat("MUC: handleMUCConfigList ownersList: %1%") % joined).str(), 2);
        const MeetingHooks hooks = MeetingHooks::Get();
        if (MeetingHookPresent(hooks.setOwners, "conference room owners")) hooks.setOwners(owners);
        return;
    }
    RoomAffiliationList list;
    list.roomName = RoomNameOf(room);
    list.room = room.jid().bare();
    // Marks the list as all there is for one affiliation. Unlike the single changes, it can
    // therefore also tell that somebody no longer has it.
    list.complete = true;
    // The affiliation asked for is stored beside the items, because an empty list could not tell
    // which one it answers. Lists that go by role, such as moderators, have no affiliation and are
    // marked invalid.
    switch (operation) {
        case gloox::RequestBanList: list.listAffiliation = gloox::AffiliationOutcast; break;
        case gloox::RequestMemberList: list.listAffiliation = gloox::AffiliationMember; break;
        case gloox::RequestOwnerList: list.listAffiliation = gloox::AffiliationOwner; break;
        case gloox::RequestAdminList: list.listAffiliation = gloox::AffiliationAdmin; break;
        default: list.listAffiliation = gloox::AffiliationInvalid; break;
    }
    for (const gloox::MUCListItem& item : items)
        if (item.jid()) list.items.push_back({item.jid().bare(), item.affiliation(), item.role(), false});
    XmppGroupChatRoom::Instance().ReceivedAffiliationList(list);
}

void XmppMUCRoomConfigHandler::handleMUCConfigForm(MucRoom&, const gloox::DataForm& form) {
    zumiLog((ZumiFormat("MUC: handleMUCConfigForm: %1%") % form.title()).str(), 2);
}

// The operation is a plain number because two kinds arrive here: gloox's room operations and the
// subscription operations. Subscribe is tested first; what remains must lie in gloox's range of
// affiliation changes.
void XmppMUCRoomConfigHandler::handleMUCConfigResult(MucRoom& room, bool success, int operation,
                                                     const std::string& id) {
    const std::string roomName = RoomNameOf(room);
    zumiLog((ZumiFormat("handleMUCConfigResult: Room: %1% success: %2% operation: %3%") % roomName % (success ? 1 : 0) %
             operation)
                .str(),
            2);
    // Done for meeting rooms too and before the returns, so that no caller is left waiting for its
    // answer.
    session_.CompletePendingRoomAnswer(id, success);
    if (!IsGroupChat(room)) return;
    auto& rooms = XmppGroupChatRoom::Instance();
    if (!rooms.Running()) {
        zumiLog("XmppMUCRoomConfigHandler::handleMUCConfigResult(): Could not process server result because group chat "
                "service is not available.",
                1);
        return;
    }
    // The requests below run after this callback, so they take copies and look the room up again
    // by its address. The room is not deleted here because the callback is still using it.
    const std::string bare = room.jid().bare();
    State* session = &session_;
    if (operation == static_cast<int>(MucSub::Operation::Subscribe)) {
        session_.PushRequest(FunctionReq{[session, bare, roomName] {
                                             zumiLog((ZumiFormat("XMPP: Failed subscribe, delete MUC room: room='%1%'") %
                                                      roomName)
                                                         .str(),
                                                     2);
                                             if (RoomTable* rooms = session->Rooms()) rooms->Delete(bare);
                                         },
                                         "FailedSubscribe"});
        return;
    }
    // Relies on the order of gloox's enumeration, where the affiliation changes run from SetANone
    // to SetOwner. Other operations need nothing more.
    if (operation < gloox::SetANone || operation > gloox::SetOwner) return;
    // Giving up the affiliation is how a room is quit, but the same operation can also take it
    // from somebody else. QuitResult tells the two apart; if it was no quit, the code goes on to
    // the refresh at the end.
    if (operation == gloox::SetANone && rooms.QuitResult(bare, success)) {
        if (success) {
            session_.PushRequest(FunctionReq{
                [session, bare, roomName] {
                    zumiLog((ZumiFormat("QuitExcessRooms(): Successfully quit %1% (may or may not be due to "
                                        "QuitExcessRooms)") %
                             roomName)
                                .str(),
                            2);
                    zumiLog((ZumiFormat("XMPP: Finish deleting MUC room: room='%1%'") % roomName).str(), 2);
                    if (RoomTable* rooms = session->Rooms()) rooms->Delete(bare);
                },
                "FinishQuit"});
        } else {
            zumiLog((ZumiFormat("QuitExcessRooms(): Failed to quit %1%") % roomName).str(), 2);
            // After a failure the room stays in the table, and the service is asked to go on with
            // its excess rooms.
            rooms.QuitExcessRooms();
        }
        return;
    }
    // The result says only that the change was accepted, not what the lists are now, so they are
    // requested again. A refused change has altered nothing.
    if (success) rooms.RequestAffiliationLists(room.jid());
}

void XmppMUCRoomConfigHandler::handleMUCRequest(MucRoom&, const gloox::DataForm&) { zumiLog("handleMUCRequest", 2); }

void XmppMUCRoomConfigHandler::handleMUCConfigurationChanged(MucRoom& room) {
    zumiLog("handleMUCConfigurationChanged", 2);
    // The notice does not carry the new settings. They are asked for and come back through
    // handleMUCInfo, with no caller waiting.
    RoomOperations::MUCGetInfo(session_, room.name() + "@" + ConferenceHostName(), nullptr);
}

// ---- ZumiMUCInvitationHandler ----

bool ZumiMUCInvitationHandler::HandleMessage(const gloox::Message& message, bool fromArchive, uint64_t archiveDelayMs) {
    // False means the message is no invitation and is left for others to handle. True means it was
    // one, even if it was then ignored.
    const auto* user = message.findExtension<gloox::MUCRoom::MUCUser>(gloox::ExtMUCUser);
    return user && HandleInvitation(message.from(), *user, fromArchive, archiveDelayMs);
}

// Sorts an invitation by the room it names. Group chats go through the checks in
// handleGroupChatRoomInvitation, conference rooms are not joined this way, and other rooms go to
// the meeting chat's hook, unless they come from the archive.
bool ZumiMUCInvitationHandler::HandleInvitation(const gloox::JID& room, const gloox::MUCRoom::MUCUser& invitation,
                                                bool fromArchive, uint64_t archiveDelayMs) {
    const gloox::MUCRoom::MUCUser* user = &invitation;
    if (user->operation() != gloox::MUCRoom::OpInviteFrom) return false;
    // Without a stated inviter this address is empty and invalid, which the contact check later
    // treats as no inviter.
    const gloox::JID inviter(user->jid() ? *user->jid() : std::string());
    const gloox::JID self = session_.SelfJid();
    zumiLog((ZumiFormat("MUC handle invite: room %1%, invitor %2%, nomeeting %3%, reason %4%, myself %5%") %
             room.full() % inviter.full() % (ZumiCommandLine().noMeeting ? 1 : 0) % (user->reason() ? *user->reason() : std::string()) % self.full())
                .str(),
            2);
    // Only a room on the conference service, speaking as itself (its bare JID), invites.
    if (room.username().empty()) {
        zumiLog((ZumiFormat("MUC handle invite: No username for room %1%.  Probably archived invite -- ignoring.") %
                 room.bare())
                    .str(),
                2);
        return true;
    }
    // An address with a resource is an occupant and not the room, and another server is not the
    // conference service. So room@host/nick is ignored even when the host is the right one.
    if (!room.resource().empty() || room.server() != ConferenceHostName()) {
        zumiLog((ZumiFormat("Contact Security: Ignore MUC invitation from %s") % room.full()).str(), 1);
        return true;
    }
    if (IsGroupChatRoomNode(room.username())) {
        if (fromArchive) {
            // archiveDelayMs is compared with the clock, so it is a point in time and not a
            // length. Both are cut to whole seconds: 5900 ms becomes 5 s.
            const uint64_t now = session_.SynchronizedTimeMs() / 1000;
            const uint64_t stamp = archiveDelayMs / 1000;
            // Zero means that the time is unknown, and such an invitation is ignored. The test for
            // a stamp in the future comes before the subtraction, because the unsigned difference
            // would wrap around. An age of exactly kArchivedInvitationMaxAgeS is still accepted.
            if (archiveDelayMs == 0 || stamp > now || now - stamp > kArchivedInvitationMaxAgeS) {
                zumiLog((ZumiFormat("MUC handle invite: archived invitation to %1% out of date -- ignoring") %
                         room.bare())
                            .str(),
                        2);
                return true;
            }
        }
        handleGroupChatRoomInvitation(room, inviter);
        return true;
    }
    // Archived meeting invitations are dropped whatever their age; only those to group chats may
    // still be acted on later.
    if (IsJitsiRoomNode(room.username()) || fromArchive) return true;
    // A meeting invitation: the meeting chat decides whether to join.
    if (const auto invitation = MeetingHooks::Get().invitation)
        invitation(inviter, room, user->reason() ? *user->reason() : std::string());
    return true;
}

// Decides whether the user joins a group chat without being asked. A visit chat is judged by the
// current meeting, and other rooms by who invites.
void ZumiMUCInvitationHandler::handleGroupChatRoomInvitation(const gloox::JID& room, const gloox::JID& inviter) {
    zumiLog((ZumiFormat("handleGroupChatRoomInvitation: %1%") % room.bare()).str(), 2);
    if (ZumiRuntimeSettings::Instance().disableGroupChat) return;
    const std::string roomName = GroupChatRoomName(room.username());
    if (IsVisitChatRoom(roomName)) {
        // Only the visit chat of the meeting joined now, whoever invites (the meeting vouches
        // for it).
        auto& rooms = XmppGroupChatRoom::Instance();
        if (rooms.Running() && IsVisitChatOfCurrentMeeting(roomName)) {
            zumiLog((ZumiFormat("handleGroupChatRoomInvitation: Accept current visit chat invite for %1%") %
                     room.bare())
                        .str(),
                    2);
            // Account names are stored escaped in the node of an address, as in a\40b for a@b, so
            // the node is unescaped before it is used as a name.
            rooms.AcceptRoomInvitation(roomName, gloox::JID::unescapeNode(inviter.username()));
            return;
        }
        zumiLog((ZumiFormat("handleGroupChatRoomInvitation: Ignore non-current visit chat invite for %1%") % room.bare())
                    .str(),
                2);
        return;
    }
    // The room inviting in its own name (the service adds members so) is as trusted as the
    // service that carried the invitation. Any other inviter must pass contact security, and a
    // user never invites itself in: a stranger naming itself as inviter is the stranger.
    const bool roomInvites = inviter && inviter.full() == room.full();
    // Compared by bare address, so an invitation naming another device of the user is a
    // self-invitation as well.
    const bool selfInvite = inviter.bare() == session_.SelfJid().bare();
    // An invitation from the room itself skips the contact check. For others the check comes last,
    // after a missing inviter and a self-invitation have been ruled out.
    if (!roomInvites && (!inviter || selfInvite || !session_.CheckContactSecurity(inviter))) {
        zumiLog((ZumiFormat("Contact Security: Ignore MUC invitation from %1%") % inviter.bare()).str(), 1);
        return;
    }
    // If the room invited in its own name, the inviter passed on here is the room's own node and
    // not a person.
    XmppGroupChatRoom::Instance().AcceptRoomInvitation(roomName, gloox::JID::unescapeNode(inviter.username()));
}

// ---- XmppMucSubRoomResultHandler ----

XmppMucSubRoomResultHandler::~XmppMucSubRoomResultHandler() { manager_.Forget(this); }

// Takes a snapshot of the group chats known so far, against which handleMucSubSubscriptions
// decides which rooms are new. It has to be taken before that answer is handled: against an empty
// set every room counts as new.
void XmppMucSubRoomResultHandler::LoadKnownGroupChats() {
    const auto known = GroupChatHooks::Get().knownGroupChats;
    knownGroupChats_ = known ? known() : std::set<std::string>();
}

void XmppMucSubRoomResultHandler::handleMucSubSupport(bool supported, bool enabled, bool usable) {
    zumiLog((ZumiFormat("XMPP: room subscription support: supported %1% enabled %2%") % supported % enabled).str(), 2);
    // Kept because the account database may not be there yet; StoreMucSubEnabled can then be
    // called again later.
    mucSubUsable_ = usable;
    StoreMucSubEnabled();
    zumiLog((ZumiFormat("XMPP::handleMucSubSupport: MucSub is %1%") % (usable ? "enabled" : "not enabled")).str(), 2);
    // Without room subscriptions no room list ever comes: the list is known to be empty, so the
    // chat synchronisation ends with the one-to-one history (and the chats pane stops loading).
    if (!usable) session_.SetRoomListReceived({});
    // The room list is requested in both cases, after the result has been stored.
    RoomOperations::MUCRoomListSync(session_);
}

// Does nothing until the support is known and the account database exists, so it can be called
// from either side, whichever comes first.
void XmppMucSubRoomResultHandler::StoreMucSubEnabled() {
    if (!mucSubUsable_) return;
    // A change of support invalidates the stored room histories' sync state.
    if (const auto database = session_.AccountDatabase()) database->UpdateMucSubEnabled(*mucSubUsable_);
}

void XmppMucSubRoomResultHandler::handleMucSubSubscriptions(const std::string&, const gloox::JID&,
                                                            const std::list<MucSub::Subscribe>& subscriptions,
                                                            const gloox::Error* error) {
    if (error) {
        zumiLog((ZumiFormat("XMPP::handleMucSubSubscriptions(): error %1%") % error->text()).str(), 0);
        return;
    }
    std::vector<std::string> addresses;
    // The addresses are copied because the event below runs after this callback, when the
    // library's list may be gone.
    for (const MucSub::Subscribe& subscription : subscriptions) addresses.push_back(subscription.jid());
    State* session = &session_;
    // The task takes its own copy of the known rooms and does not touch the handler, which may no
    // longer exist when it runs.
    const std::set<std::string> known = knownGroupChats_;
    session_.Events().Push(FunctionEvent{[session, addresses, known] {
        const ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
        std::vector<std::pair<std::string, bool>> list;
        std::vector<std::string> unsynced;
        auto& rooms = XmppGroupChatRoom::Instance();
        for (const std::string& address : addresses) {
            const std::string node = gloox::JID(address).username();
            // Subscriptions can exist for rooms that are no group chats. An address must contain
            // "_chat" and its node must be that of a group chat, or it is skipped.
            if (address.find("_chat") == std::string::npos || !IsGroupChatRoomNode(node)) {
                zumiLog((ZumiFormat("XMPP::handleMucSubSubscriptions(): mucsub non chat room jid (skipping): %1%") %
                         address)
                            .str(),
                        2);
                continue;
            }
            const std::string roomName = GroupChatRoomName(node);
            zumiLog((ZumiFormat("XMPP::handleMucSubSubscriptions(): mucsub chat room name: %1%") % roomName).str(), 2);
            // mucSubSyncing fetches the history of each listed room, newRoomSyncing only of those
            // not known before. With a known and b not, and just newRoomSyncing on, a gets false
            // and b gets true.
            const bool sync = s.mucSubSyncing || (s.newRoomSyncing && known.count(roomName) == 0);
            if (s.disableGroupChat) continue;  // listed nowhere and quit nowhere: the switch is local
            list.emplace_back(roomName, sync);
            if (sync) unsynced.push_back(roomName);
        }
        // The rooms still to be synchronised are fixed before the service starts on the list, so a
        // room cannot be finished before it is expected.
        session->SetRoomListReceived(unsynced);
        rooms.DoHandleChatRoomList(list, true);
        // Comes last and uses the filtered list, so subscriptions to rooms that are no group chats
        // are not touched.
        if (s.removeMucSub) RemoveAllMucSubSubscriptions(*session, list);
    }});
}

// Ends the subscription to each room in the list. The sync flag of the pairs plays no part here;
// the list is taken as handleMucSubSubscriptions built it.
void RemoveAllMucSubSubscriptions(State& session, const std::vector<std::pair<std::string, bool>>& rooms) {
    zumiLog("XMPP::RemoveAllMucSubSubscriptions(): Removing all MucSub subscriptions", 2);
    for (const auto& [roomName, sync] : rooms) {
        const std::string room = GroupChatRoomJid(roomName);
        zumiLog((ZumiFormat("XMPP::RemoveAllMucSubSubscriptions(): Removing MucSub scription from room: %1%") % room)
                    .str(),
                2);
        RoomOperations::MUCUnsubscribe(session, room, {});
    }
    zumiLog("XMPP::RemoveAllMucSubSubscriptions(): MucSub remove complete...", 2);
}

}  // namespace XMPP
