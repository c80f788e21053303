#pragma once
// The one entry through which the rest of the client asks the XMPP side to act. Every
// operation copies its arguments, turns the call into one request and appends it to the
// current session's queue; the session's sender thread runs the requests one at a time, so
// operations reach the wire in the order their appends took the queue's lock, from any thread.
//
// The Processor is shared-owned by the event worker; every other holder keeps a weak
// reference, so nothing can use it once the worker has ended.
#include <gloox/gloox.h>
#include <gloox/jid.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"

namespace XMPP {

class State;

// The rich parts a caller describes for a text message.
struct ChatMessageMarkup {
    struct Mention {
        std::string jid;
        int32_t begin = 0;
        int32_t end = 0;
    };
    struct DataReference {
        int32_t begin = 0;
        int32_t end = 0;
        std::string uri;
    };
    std::vector<Mention> mentions;
    std::vector<ChatReplyPart> replies;
    std::vector<DataReference> dataReferences;
};

// The body parts of a markup, in the order the peer reads them: data references, mentions,
// replies.
std::vector<ChatContentPart> MarkupToParts(const ChatMessageMarkup& markup);

// A new random (version 4) UUID, 36 lower-case characters.
std::string NewMessageId();

class Processor {
public:
    explicit Processor(std::shared_ptr<State> session);
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // The session the operations queue on; a re-initialisation points it at a new one, the
    // shutdown at none.
    void SetSession(std::shared_ptr<State> session);
    std::shared_ptr<State> Session() const;

    // ---- Messaging ----
    // expiry and waitingRoomTime in seconds since 1970; 0 for none.
    void SendChat(const UIDBare& to, const std::string& subject, const std::string& thread, const std::string& body,
                  const std::string& messageId, const ChatMessageMarkup& markup = {}, bool priority = false,
                  int32_t alertInterval = 0, uint64_t expiry = 0, const std::string& waitingRoom = {},
                  uint64_t waitingRoomTime = 0);
    void SendImage(const UIDBare& to, const std::string& subject, const std::string& thread, const std::string& source,
                   const std::string& alt, const std::string& messageId);
    void SendFile(const UIDBare& to, const std::string& subject, const std::string& thread, const std::string& link,
                  const std::string& fileName, const std::string& mediaType, int32_t size,
                  const std::string& messageId);
    // notify: the marker (reactions) also reach this client's own event worker, after the send.
    bool SendChatMarker(const UIDBare& to, const std::string& markerType, const std::string& markedId,
                        const std::string& subject, const std::string& thread, bool notify);
    bool SendReactions(const UIDBare& to, std::vector<std::string> reactions, const std::string& reactedId,
                       const std::string& subject, const std::string& thread, bool notify);
    // Message events (XEP-0022) about a received message, to the sender's bare address.
    void SendMessageDeliveredEvent(const UID& to, const std::string& messageId);
    void SendMessageDisplayedEvent(const UID& to, const std::string& messageId);

    // ---- Roster, chat states, calls and the server's archive ----
    void Subscribe(const UIDBare& user, const std::string& group, const std::string& message);
    // An empty group takes the user out of every group (and the roster).
    void Unsubscribe(const UIDBare& user, const std::string& group);
    void MoveContact(const UIDBare& user, const std::string& sourceGroup, const std::string& targetGroup);
    void AnswerSubscription(const UIDBare& requester, bool accept);
    bool SendChatState(const UIDBare& user, ChatState state);
    bool SendCallReject(const UIDBare& user, uint32_t myCallId, uint32_t remoteCallId);
    bool SetArchivePreference(const std::string& defaultPolicy, std::vector<std::string> always,
                              std::vector<std::string> never);
    bool RequestArchiveContent(ArchiveChatContentReq query);

    // ---- Sign-in tokens ----
    void RequestLoginToken(std::string token, std::string series);
    void InvalidateLoginToken(std::string token, std::string series);

    // ---- Rooms (XEP-0045 and room subscription; the work is RoomOperations') ----
    using RoomCallback = std::function<void(const std::string& room, bool success)>;
    void ListChatRoom(std::function<void(const std::vector<gloox::JID>&)> callback);
    void MUCRoomListSync();
    // Only `makeCallRoom` makes the joined room the current call's.
    void MUCJoin(const gloox::JID& roomWithNick, bool makeCallRoom, RoomCallback callback);
    void MUCLeave(const std::string& room);
    void MUCQuit(const std::string& room);
    void MUCDestroy(const std::string& room);
    void MUCInvite(const UID& invitee, const std::string& room, const std::string& resource);
    void MUCRemove(const std::string& member, const std::string& nick, const std::string& room);
    void MUCSetAffiliation(const std::string& member, gloox::MUCRoomAffiliation affiliation, const std::string& room,
                           RoomCallback callback);
    void MUCSetRole(gloox::MUCRoomRole role, const std::string& room, std::string nick);
    void MUCSetRoleAndAffiliation(std::string nick, gloox::MUCRoomRole role, gloox::MUCRoomAffiliation affiliation,
                                  const std::string& room);
    void MUCRequestAffiliationList(const std::string& room, gloox::MUCRoomAffiliation affiliation);
    void MUCConfigureGroupChat(const std::string& room, const std::string& displayName);
    void MUCGetInfo(const std::string& room, RoomCallback callback);
    void MUCSubscribe(const std::string& room, const std::string& nick, const std::string& subscriber);
    void MUCSetSubscribed(const std::string& room);
    void MUCUnsubscribe(const std::string& room, const std::string& member);
    void MUCSendChat(const std::string& room, const std::string& body, const std::string& messageId);

    // ---- Time ----
    // The server's clock in ms since 1970; 0 without a session or before its first answer.
    uint64_t GetSynchronizedTime() const;
    // The same, or the local clock before the first answer.
    uint64_t SynchronizedTimeMs() const;

    // Appends one request to the current session's queue; false (nothing queued) without one.
    bool Push(Request request);

private:
    void PushMessageEvent(const UID& to, const std::string& messageId, int32_t kind);

    mutable std::mutex lock_;
    std::shared_ptr<State> session_;
};

// The Processor of this process while the event worker runs; null before the first sign-in
// and after shutdown.
std::shared_ptr<Processor> CurrentProcessor();

// The server's clock once synchronised, else the local clock; ms since 1970.
uint64_t GetSynchronizedTimeMs();

}  // namespace XMPP
