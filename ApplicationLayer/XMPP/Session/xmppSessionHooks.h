#pragma once
// What the session asks of subsystems built after it: the address book, the chat storage's
// message archive service, the rooms, calls and meetings, and the chat windows. Each hook is
// empty until its subsystem registers it; the session then does without (a log line says
// so where it matters) and never assumes the call succeeded. Any thread may read them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace gloox {
class JID;
}

namespace XMPP {

struct ChatReq;
class State;
class MsgArchiveMessageResult;
struct ArchivePageEnd;

struct SessionHooks : RegisteredHooks<SessionHooks> {
    // ---- Address book ----
    // The presence of the status the user chose (Available while no address book runs).
    std::function<PresenceKind()> ownPresence;
    // Hands the user's status to the address book again (which re-sends the own presence).
    std::function<void()> reannounceStatus;
    // Drops every contact's presence (a new stream).
    std::function<void()> resetStatus;
    // The model lists the account as an established contact / has marked it accepted.
    std::function<bool(const std::string& account, const std::string& server)> isContact;
    std::function<bool(const std::string& account, const std::string& server)> isContactAccepted;
    std::function<void(const std::string& account, const std::string& server)> setContactAccepted;
    std::function<void(const std::string& account, const std::string& server)> removeContact;
    std::function<void(const std::string& account, const std::string& domain)> checkOwnAccount;
    // The auto-accept list holds the name.
    std::function<bool(const std::string& name)> autoAcceptListHolds;
    // Places the echo-demo call to the test user.
    std::function<void(const std::string& account)> callTestUser;

    // ---- Clinic ----
    // Signs in to the clinic platforms (a new login token arrived); returns at once.
    std::function<void()> clinicSignIn;

    // ---- Chat storage (the message archive service) ----
    // An executed one-to-one message (with the thread actually used).
    std::function<void(const ChatReq&)> archiveOutgoing;
    // A message sent once more, with its id, on a new stream.
    std::function<void(const ChatReq&)> archiveResent;
    // Answering a chat acknowledges the chat's pending priority messages.
    std::function<void(const std::string& peerAccount)> acknowledgePriorityMessages;
    // The chat on screen (empty: none) for the archive's displayed markers; false while no
    // archive runs.
    std::function<bool(const std::string& chatId, bool isGroup)> archiveVisibleChat;
    // A received one-to-one message, as queued for the client.
    std::function<void(const MessageRecv&)> archiveIncoming;
    // A received one-to-one marker or reactions message (or a carbon of one), with its stanza id.
    std::function<void(const ChatMarkerRecv&, const std::string& stanzaId)> archiveIncomingMarker;
    std::function<void(const ReactionsRecv&, const std::string& stanzaId)> archiveIncomingReactions;
    // A marker or reactions message just sent to the peer, with the stanza id used.
    std::function<void(const UID& peer, const std::string& marker, const std::string& stanzaId,
                       const std::string& markedId, const std::string& thread)>
        archiveOutgoingMarker;
    std::function<void(const UID& peer, const std::vector<std::string>& reactions, const std::string& stanzaId,
                       const std::string& reactedId, const std::string& thread)>
        archiveOutgoingReactions;
    // One message of the own archive that answered a query of ours.
    std::function<void(const std::string& queryId, const MsgArchiveMessageResult&)> archivedMessage;
    // The end of a page of the own archive (failed: the query's error answer).
    std::function<void(const std::string& queryId, const ArchivePageEnd&)> archivePageEnd;
    // The archive's answer to a deletion, with the address as asked.
    std::function<void(const std::string& peer, bool deleted, const std::string& count)> chatDeleted;
    std::function<void(const std::string& peerAccount, const std::string& messageId)> setChatMessageAcked;
    // A one-to-one chat with the account is among the recent chats.
    std::function<bool(const std::string& account)> isRecentChat;
    std::function<void(const std::string& account, uint64_t timeMs)> addRecentChat;
    // A contact notice shown in the conversation; true when stored.
    std::function<bool(const MessageRecv&)> storeNotice;
    std::function<void(bool downloaded)> setRosterDownloaded;
    // A new stream: pending synchronisations fail ("XMPP stream reset"), pending archive
    // requests are dropped.
    std::function<void()> onStreamReset;
    // The connection is gone: no request of the old one will be answered.
    std::function<void()> connectionLost;

    // ---- Rooms, calls and meetings ----
    // The user takes part in the current meeting (kind 1 or 2).
    std::function<bool(const gloox::JID& user)> isMeetingUser;
    // Every room of the session's room table asks for its items again (client state back to
    // active); run by the request executor, the session's mutex held.
    std::function<void(State& session)> refreshRoomItems;
    // The full address takes part in the user's current call or meeting (the peer of a
    // one-to-one call, a participant of the meeting).
    std::function<bool(const gloox::JID& user)> isCurrentCallPeer;
    // Chat of a two-user call or meeting, with the sender's account name.
    std::function<void(const std::string& senderAccount, const MessageRecv& message)> inCallChat;

    // ---- Chat windows and notices ----
    std::function<void(bool synced)> chatsSynced;
    // The chats pane's loading animation: on while the chats synchronise, off once they have.
    std::function<void(bool show)> showLoading;
    std::function<void(const std::string& title, const std::string& body)> showNeedToUpdate;
    // The video windows of the user retitle themselves (the user's own names came in).
    std::function<void(const UID& user)> updateVideoWindowTitles;

    ZUMI_SLOTS(SessionHooks, ownPresence, reannounceStatus, resetStatus, isContact, isContactAccepted,
               setContactAccepted, removeContact, checkOwnAccount, autoAcceptListHolds, callTestUser,
               clinicSignIn, archiveOutgoing, archiveResent, acknowledgePriorityMessages, archiveVisibleChat,
               archiveIncoming, archiveIncomingMarker, archiveIncomingReactions, archiveOutgoingMarker,
               archiveOutgoingReactions, archivedMessage, archivePageEnd, chatDeleted, setChatMessageAcked,
               isRecentChat, addRecentChat, storeNotice, setRosterDownloaded, onStreamReset, connectionLost,
               isMeetingUser, refreshRoomItems, isCurrentCallPeer, inCallChat,
               chatsSynced, showLoading, showNeedToUpdate, updateVideoWindowTitles)
};

}  // namespace XMPP
