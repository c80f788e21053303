#pragma once
// The one entry through which the rest of the client asks the XMPP side to act. Every
// operation copies its arguments, turns the call into one request and appends it to the
// current session's queue; the session's sender thread runs the requests one at a time, so
// operations reach the wire in the order their appends took the queue's lock, from any thread.
//
// The Processor is shared-owned by the event worker; every other holder keeps a weak
// reference, so nothing can use it once the worker has ended.
#include <gloox/disco.h>
#include <gloox/error.h>
#include <gloox/gloox.h>
#include <gloox/jid.h>
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/Pin.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"
#include "ApplicationLayer/XMPP/Rooms/PresenceExtensions.h"
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"

namespace XMPP {

class State;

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
    // One-to-one call requests (xmppProcessorCalls.cpp): the request and its withdrawal go to
    // the callee's bare address, so every online resource hears them; the answer goes to the
    // caller's full address. exclude: the one resource a withdrawal does not concern (null: none).
    void SendCallRequest(const UIDBare& callee, const std::string& sessionId, int32_t requestId);
    void SendCallRequestEnd(const UIDBare& callee, const std::string& sessionId, int32_t endReason,
                            const UID& exclude);
    void SendCallResponse(const UID& caller, bool reject, const std::string& sessionId, int32_t requestId);
    // A meeting ended for this client (to the server); desktop sharing asked of a client
    // whose resource says it can share (capability bit 20), or answered; the echo demo asked
    // of the server's test responder for the account.
    void SendMeetingLeave(const std::string& meetingId, const std::string& sessionId);
    // A meeting invitation (or a request to move meetings) to another client's full address,
    // and the answer to one.
    void SendMeetingRequest(const UID& recipient, const std::string& meetingJid, const std::string& sessionId,
                            const std::string& requestId, bool changeMeeting, bool useMediaServer);
    void SendMeetingResponse(const UID& recipient, const std::string& meetingJid, const std::string& requesterSessionId,
                             const std::string& requestId, const std::string& responderMeetingJid,
                             const std::string& responderSessionId, bool accepted, bool useMediaServer);
    void SendShareDesktopRequest(const UID& recipient, bool cancel);
    void SendShareDesktopResponse(const UID& recipient, bool accept);
    void SendTestResponderRequest(const std::string& accountName);
    bool SetArchivePreference(const std::string& defaultPolicy, std::vector<std::string> always,
                              std::vector<std::string> never);
    bool RequestArchiveContent(ArchiveChatContentReq query);
    // The archive's chat markers of a one-to-one chat (the peer's address) or a room (its
    // address, or its name); the results arrive under the query id like those of the other
    // archive queries of that chat.
    bool RequestChatMarkers(const std::string& peer, const std::string& queryId, int32_t maxResults);
    bool RequestMUCChatMarkers(const std::string& room, const std::string& queryId, int32_t maxResults);

    // ---- Presence, vCards, unread counts and the open chat ----
    // The own presence, by kind name; Error and Invalid cannot be set and are logged.
    // Nothing is sent before the roster has arrived.
    void SetPresence(PresenceKind kind);
    // Asks the user's client whether it is there. False when the callback joined a pending
    // question for the same user (nothing more is sent).
    using PresenceCallback = std::function<void(std::string user, std::string resource, int status)>;
    bool SendPresenceQuery(const UIDBare& user, PresenceCallback callback);
    // The user's vCard; false when the callback joined a pending fetch.
    using VCardCallback =
        std::function<void(bool ok, std::string user, std::string given, std::string family, std::string error)>;
    bool GetVCard(const UIDBare& user, VCardCallback callback);
    // Asks the server for a chat's unread counter (UNSET is never sent; the kinds other than
    // PEER may leave the chat empty); the answer goes to the session's unread-count handler.
    void SendUnreadCountRequest(UnreadCount::UnreadType kind, const std::string& chat);
    // The same, once per chat 500 ms after the last call for it.
    void SendUnreadCountRequestDebounced(UnreadCount::UnreadType kind, const std::string& chat);
    // The chat on screen and whether its window shows; read and written from any thread.
    void SetCurrentChat(const std::string& chatId, bool isGroup);
    void SetCurrentChatVisible(bool visible);
    struct CurrentChat {
        std::string id;
        bool isGroup = false;
        bool visible = false;
    };
    CurrentChat GetCurrentChat() const;

    // ---- Pinned messages ----
    // The chat is the peer's address (an account name gets the XMPP domain) or, with isGroup,
    // the room's name. True when a request was queued; false when the callback joined a pending
    // query of the same chat and message (or chat, for the list), or without a session.
    // Callbacks get (success, node, message id) and (success, node); they run on a worker.
    using PinCallback = std::function<void(bool, const std::string, const std::string)>;
    using PinListCallback = std::function<void(bool, const std::string)>;
    using PinnedMessageType = Pin::MessageType;
    bool PublishPinnedMessage(const std::string& chat, bool isGroup, const std::string& messageId,
                              const std::string& messageTime, const std::string& messageSender, PinnedMessageType type,
                              const std::string& preview, const std::string& thumbnail, PinCallback callback);
    bool RetractPinnedMessage(const std::string& chat, bool isGroup, const std::string& messageId,
                              PinCallback callback);
    // At most maxItems pins (20 when 0 or less); they arrive as the chat's pin-list event.
    bool GetAllPinnedMessages(const std::string& chat, bool isGroup, PinListCallback callback, int maxItems);

    // ---- Service discovery ----
    // Callbacks run on the thread that receives the answers, a time-out's on a worker.
    using UserFeaturesCallback =
        std::function<void(bool success, const std::set<std::string>& features, const gloox::Error* error)>;
    using ServerIdentitiesCallback = std::function<void(bool success, const gloox::Disco::IdentityList& identities)>;
    using PubSubHostCallback = std::function<void(bool success, const std::string& host, const gloox::Error* error)>;
    using SoftwareInfoCallback = std::function<void(bool success, const std::string& os, const std::string& name,
                                                    const std::string& version)>;
    static constexpr int kUserFeaturesTimeoutMs = 3000;

    // The features of the user's client (the full address when the identifier has a resource).
    // The callback is called exactly once: the answer, an error, no answer within
    // kUserFeaturesTimeoutMs, or the request dropped unsent (no session) all end it.
    void GetUserFeatures(const UID& user, UserFeaturesCallback callback);
    // The XMPP server's identities; an error answer gives false and no identities.
    void GetXMPPServerIdentities(ServerIdentitiesCallback callback);
    // The bare address of the server's PubSub service; false once every candidate failed or
    // after 3000 ms, and at once without a session.
    void GetPubSubServiceHost(PubSubHostCallback callback);
    // The software version (XEP-0092) of the user's client: (true, os, name, version) or
    // false and three empty texts.
    void GetClientSoftwareInfo(const UID& user, SoftwareInfoCallback callback);

    // ---- Sign-in tokens ----
    void RequestLoginToken(std::string token, std::string series);
    void InvalidateLoginToken(std::string token, std::string series);

    // ---- Rooms (XEP-0045 and room subscription; the work is RoomOperations') ----
    using RoomCallback = std::function<void(const std::string& room, bool success)>;
    void ListChatRoom(std::function<void(const std::vector<gloox::JID>&)> callback);
    void MUCRoomListSync();
    // Only `makeCallRoom` makes the joined room the current call's.
    void MUCJoin(const gloox::JID& roomWithNick, bool makeCallRoom, RoomCallback callback);
    // A conference room's join and later presence updates, with the conference's presence
    // elements (the join's become the room's for later joins).
    void MUCJoinJitsiMeet(const gloox::JID& roomWithNick, PresenceRecvType kind, PresenceExtensions extensions);
    void MUCSendPresence(const std::string& to, PresenceRecvType kind, PresenceExtensions extensions);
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
    // The meeting chat's room: real addresses shown to anyone, invitations allowed.
    void MUCConfigure(const std::string& room);
    void MUCGetInfo(const std::string& room, RoomCallback callback);
    void MUCSubscribe(const std::string& room, const std::string& nick, const std::string& subscriber);
    void MUCSetSubscribed(const std::string& room);
    void MUCUnsubscribe(const std::string& room, const std::string& member);
    // Messages to a room (an empty room: the current meeting's), markable; the three message
    // kinds do nothing while group chat is off, and a text without a body is logged and dropped.
    void MUCSendChat(const std::string& subject, const std::string& body, std::string room,
                     const std::string& messageId, const ChatMessageMarkup& markup = {});
    void MUCSendImage(const std::string& subject, const std::string& source, const std::string& alt,
                      const std::string& messageId, std::string room);
    void MUCSendFile(const std::string& subject, const std::string& link, const std::string& fileName,
                     const std::string& mediaType, int32_t size, const std::string& messageId, std::string room);
    // A marker or reactions to a room, under a fresh message id; the room's archive keeps them.
    bool MUCSendChatMarker(const std::string& room, const std::string& markerType, const std::string& markedId,
                           const std::string& subject);
    bool MUCSendReactions(const std::string& room, std::vector<std::string> reactions, const std::string& reactedId,
                          const std::string& subject);
    // The room metadata of a video-bridge conference room (for example "recording" with
    // {"isTranscribingEnabled": flag}), for the bridge's room metadata component.
    void ConfigureJitsiRoomMetadata(const std::string& room, const std::string& key, const Json::Value& data);
    // Asks the focus for the conference of `room`; exactly one of the callables runs, on the
    // receive thread, when the focus answers (or with the failure when the stream ends first,
    // or when 60 s passed without an answer). Gives the request's id ("" without a session).
    std::string SendJitsiConferenceStart(const std::string& room, bool octo, int32_t version,
                                         std::function<void(bool sipDialTranscriber)> onReady,
                                         std::function<void()> onFailure);
    // The requester gave up on that request: neither callable runs any more.
    void ForgetJitsiConferenceStart(const std::string& id);

    // ---- Conference control (recording, dial-out, remote mute, breakout rooms) ----
    // Recording of the room, asked of the XMPP server; its answer shows only in the log.
    void RecordingStart(const std::string& room);
    void RecordingStop(const std::string& room);
    // A phone number dialled into the meeting by the gateway behind `focus`.
    void SendDialOut(const gloox::JID& focus, const std::string& number, const std::string& roomName);
    // Asks the focus to mute (or unmute) a participant's audio.
    void SendJitsiMuteRemoteUserAudio(const gloox::JID& focus, const gloox::JID& participant, bool mute);
    // The breakout-rooms commands go to the component the session discovered; without one
    // nothing is sent (logged once a session).
    void AddBreakoutRoom(const std::string& subject, const std::string& mainRoom);
    // A room of that name in the current meeting: the main room is the breakout service's, or
    // the conference room joined when it knows none.
    void AddBreakoutRoom(const std::string& name);
    // Moves every participant of the room back to the main room, then removes the room.
    void RemoveBreakoutRoom(const std::string& room);
    void MoveParticipantToBreakoutRoom(const std::string& participant, const std::string& room);
    // The user's own move into `room` (an ad-hoc move; only the bare address is sent).
    void MoveUserToRoom(const UIDBare& user, const std::string& room);
    void RejectMoveToRoom(const std::string& requester, const std::string& room, const std::string& reason);

    // ---- Jingle sessions of peer calls ----
    // Run in turn on the sender thread; a session is the one with `remote` (a full address)
    // under `sid`. The plugins go into the action sent, or are freed when nothing is sent
    // (no such session, or not in a state that may send the action).
    void SendJingleSessionInitiate(const UID& remote, const UID& initiator, const std::string& sid,
                                   Jingle::PluginList plugins);
    void SendJingleSessionAccept(const UID& remote, const std::string& sid, Jingle::PluginList plugins);
    void SendJingleSourceAdd(const UID& remote, const std::string& sid, Jingle::PluginList plugins);
    void SendJingleSourceRemove(const UID& remote, const std::string& sid, Jingle::PluginList plugins);
    void SendJingleTransportInfo(const UID& remote, const std::string& sid, std::unique_ptr<Jingle::Plugin> plugin);
    void SendJingleTransportAccept(const UID& remote, const std::string& sid, Jingle::PluginList plugins);
    void SendJingleContentModify(const UID& remote, const std::string& sid, std::unique_ptr<Jingle::Plugin> content);
    // XEP-0166 content-add, content-accept and content-reject (the reason after the contents).
    void SendJingleContentAdd(const UID& remote, const std::string& sid, Jingle::PluginList plugins);
    void SendJingleContentAccept(const UID& remote, const std::string& sid, Jingle::PluginList plugins);
    void SendJingleContentReject(const UID& remote, const std::string& sid, Jingle::PluginList plugins,
                                 Jingle::Session::Reason::Condition reason);
    void SendJingleSessionTerminate(const UID& remote, const std::string& sid,
                                    Jingle::Session::Reason::Condition reason);
    void DiscardJingleSession(const UID& remote, const std::string& sid);

    // ---- Time ----
    // The server's clock in ms since 1970; 0 without a session or before its first answer.
    uint64_t GetSynchronizedTime() const;
    // The same, or the local clock before the first answer.
    uint64_t SynchronizedTimeMs() const;

    // Appends one request to the current session's queue; false (nothing queued) without one.
    bool Push(Request request);

private:
    // Queues `work` to run on the session's sender thread with the session; false (and `work`
    // dropped) without one.
    bool PushWithSession(std::function<void(State&)> work, const char* name);
    void PushMessageEvent(const UID& to, const std::string& messageId, int32_t kind);

    mutable std::mutex lock_;
    std::shared_ptr<State> session_;
    CurrentChat currentChat_;  // under lock_
};

// The Processor of this process while the event worker runs; null before the first sign-in
// and after shutdown.
std::shared_ptr<Processor> CurrentProcessor();

// The open chat, told to the Processor of this process (nothing without one).
void SetCurrentChat(const std::string& chatId, bool isGroup);
void SetCurrentChatVisible(bool visible);

// The same operations on the Processor of this process; true without one (nothing sent).
bool SendCallReject(const UIDBare& user, uint32_t myCallId, uint32_t remoteCallId);
bool SetArchivePreference(const std::string& defaultPolicy, std::vector<std::string> always,
                          std::vector<std::string> never);

// Queues a filled room archive message query on the Processor of this process (nothing
// without one).
void QueueMUCArchiveQuery(ArchiveMUCMessageReq query);

// Enables push notifications for a registration answer, under this installation's login
// identifier; false without a session.
bool RegisterPushWithLoginId(const std::string& service, const std::string& node, const std::string& secret);

// The server's clock once synchronised, else the local clock; ms since 1970.
uint64_t GetSynchronizedTimeMs();

}  // namespace XMPP
