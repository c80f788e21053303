#pragma once
// The XMPP session of the signed-in account: it owns the gloox client, connects over TCP
// with TLS or over BOSH through libcurl, keeps the link alive with its receiver, sender and
// reconnect threads and its ping task, turns what it learns into events and executes the
// requests the rest of the client queues, one at a time.
//
// Threads: "XMPPReceiver" connects and reads (every gloox callback runs there while it holds
// the session mutex), "XMPPSender" executes requests, "ReconnectWorker" counts down and starts
// the session again, and the sequential queue "XMPPState" runs the life-cycle work.
//
// Locks: the session mutex is recursive, because gloox calls the disconnect handler from
// inside a receive that already holds it. It is taken before a queue's lock, never after.
#include <gloox/connectionlistener.h>
#include <gloox/disco.h>
#include <gloox/eventhandler.h>
#include <gloox/gloox.h>
#include <gloox/loghandler.h>
#include <gloox/messagehandler.h>
#include <gloox/presence.h>
#include <gloox/privacylisthandler.h>
#include <gloox/statisticshandler.h>
#include <gloox/vcardhandler.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Session/ConnectionCURL.h"
#include "ApplicationLayer/XMPP/Session/xmppEventQueue.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"
#include "Platform/Events.h"
#include "Tools/Events/EventSignal.h"
#include "Tools/dispatch/dispatch.h"

class ZumiWorkerThread;
class DatabaseService;

namespace gloox {
class Message;
class Tag;
class VCard;
}  // namespace gloox

namespace XMPP {

class ZumiClient;
class CallRequest;
class BreakoutRooms;
class JitsiJsonMessage;
struct ClientObjects;
namespace Jingle {
class SessionManager;
}
class RoomTable;
class RoomHandlers;
class PinnedMessages;
class PinSession;
namespace MucSub {
class Manager;
}
class XmppRosterListener;
class EntityTimeStanza;

enum ConnectionMethod : int32_t {
    kMethodNone = 0,
    kMethodTcpTls = 1,
    kMethodBosh = 2,
};

// The token and series of a token sign-in whose token the server should forget: the password
// is "<token> <series>" and the token has exactly 48 characters.
std::optional<std::pair<std::string, std::string>> TokenToInvalidate(const std::string& password, bool tokenSignIn);

// The analytics record of one connection attempt: its result ("ok", "connection problem",
// "authentication failure", a stream conflict's reason), the time it took, the connection
// method, whether the password was a sign-in token, the system and the proxy in use.
struct ConnectionReport {
    std::map<std::string, std::string> texts;
    std::map<std::string, int32_t> numbers;
};
ConnectionReport BuildConnectionReport(const std::string& result, uint32_t connectMs, int method, bool tokenSignIn);
// The "extra" of the disconnect event: the stream error with its text and the connection's
// counters, as ints.
Json::Value DisconnectEventExtra(int streamError, const std::string& streamErrorText, const gloox::StatisticsStruct& stats);

// Whether the session asks the server for an acknowledgement now, having sent `sent` stanzas on
// the stream, everything up to `acked` being acknowledged and the last question having been
// asked at `askedAt` (counts of a stream that continues: a new stream starts them afresh; they
// wrap at 2^32 as the server's does). gloox keeps every stanza until acknowledged and walks all
// it keeps at every acknowledgement: asked once `backlog` are unacknowledged, and while that
// question is unanswered (the server lags behind a flood) not again before `backlog` times
// `kAckPatience` more have been sent, so the walks stay few however far the server is behind.
// An answer lost with a resumed stream is given up on that way too.
constexpr int kAckPatience = 16;
bool AckRequestDue(uint32_t sent, uint32_t acked, uint32_t askedAt, uint32_t backlog);

// The sender's side of those questions and answers. The server's count and gloox's need not
// agree: gloox starts its count afresh with each connection (a resumed stream included) and
// does not count a stanza sent as a bare tag, while the server counts on. A count of the
// server's ahead of the own acknowledges everything sent so far, and no more: it never makes
// a question due, whatever the distance.
class AckCounter {
public:
    explicit AckCounter(uint32_t backlog) : backlog_(backlog) {}
    // The server has handled `handled` stanzas of the stream, `sent` having been sent.
    void Answered(uint32_t handled, uint32_t sent);
    // Whether to ask now, `sent` having been sent; a yes counts as the question asked.
    bool AskNow(uint32_t sent);
    void Restart() { acked_ = askedAt_ = 0; }

private:
    // gloox's count went back (a new connection): what was counted before is of no use.
    void Follow(uint32_t sent);
    uint32_t backlog_;
    uint32_t acked_ = 0;
    uint32_t askedAt_ = 0;
};

// Frees OpenSSL's state of the calling thread (libcurl's TLS leaves it on pool threads).
void ReleaseThreadTlsState();

// Every "<body>…</body>" of a library debug line replaced by "<body>[Redacted]</body>".
std::string RedactMessageBodies(const std::string& text);

class ExtensionRegistry;
// The received extensions the session reads besides the Extensions' own: gloox's chat
// vocabulary (XHTML-IM, delay, chat states, message events, carbons), the roster, private
// storage and entity time.
void RegisterSessionExtensions(ExtensionRegistry& registry);

// The resource this client signs in with, chosen once per session.
std::string GetXmppResource();
// Sign-out: the next GetXmppResource makes the resource anew (a generated one differs).
void ResetXmppResource();

// Lines the session writes from the library: message texts (plain and XHTML), sign-in data,
// tokens, series, keys, secrets and passwords are replaced by "[Redacted]".
std::string RedactSecrets(const std::string& text);

// The stanza of a request given as XML text: exactly one message, presence or IQ element of
// the client namespace, without its "from". Null for anything else.
std::unique_ptr<gloox::Tag> StanzaFromText(const std::string& xml);

// The account name of a JID text: the text before "@" and the XMPP domain (a JID of another
// domain is kept whole).
std::string GetAccountName(const std::string& jidText);
// A JID's server is the XMPP domain or one of its subdomains (after a "."). Every test of
// "an address of our own domain" goes through this one.
bool IsOnXmppDomain(const std::string& server);
// The account name of a JID: its user part on the own XMPP domain (IsOnXmppDomain), else
// user "@" server (logged as a federated JID).
std::string JidAccountName(const gloox::JID& jid);

// The address-book status of a presence (the table of the address book): 0 -> 1, 1 -> 4,
// 2 -> 2 (3 for a qualifying resource with an empty status text), 3 -> 7, 4 and 9 -> 5,
// 5 -> 0, 6 to 8 -> 200, 11 -> 8.
int PresenceToStatus(int presence, const std::string& resource, const std::string& status);

class State : public gloox::ConnectionListener,
              public gloox::LogHandler,
              public gloox::EventHandler,
              public gloox::MessageHandler,
              public gloox::VCardHandler,
              public gloox::PrivacyListHandler,
              public AccountServicesSession,
              public ArchiveSink {
public:
    // Time limits of the receiver and the reconnect cycle, in milliseconds.
    static constexpr int kSocketWaitMs = 2000;
    // The library's receive runs under the session mutex once the socket is readable, so
    // it must not wait there as well: a send would wait with it.
    static constexpr int kLibraryReceiveUs = 0;
    static constexpr uint64_t kPingAnswerMs = 10000;
    static constexpr uint64_t kReceiveGraceMs = 10000;
    static constexpr uint64_t kConnectionTimeoutMs = 120000;
    static constexpr uint64_t kQuietPingMs = 40000;
    static constexpr int kPingPeriodS = 10;
    static constexpr int kMaxReconnectDelayS = 60;
    static constexpr int kMaxRetryAfterS = 3600;
    static constexpr uint32_t kStatusCheckFromAttempt = 4;
    static constexpr uint32_t kNetworkCheckAttempt = 5;
    // The database key: how long an answer may take, and how often it is asked for (or
    // stored) before the sign-in is reported as failed.
    static constexpr int kKeyAnswerS = 10;
    static constexpr int kKeyAttempts = 3;
    static constexpr uint64_t kPostLoginRefreshMs = 720000;

    State(std::string jid, std::string password, std::string identityType, std::string clientName, bool tokenSignIn);
    ~State() override;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // ---- Life cycle (the work runs on the session queue) ----
    void StartSession();
    void Login(const std::string& jid, const std::string& password);
    void disconnect(bool permanent);
    // Waits until the disconnect has run, then forgets the credentials.
    void disconnectBlocking(bool permanent);
    // The user signs out: the stream ends for good and the credentials are forgotten. With
    // wait, returns once that has run.
    void logout(bool wait = false);

    // ---- Queues ----
    void PushRequest(Request request);
    Event WaitForEvent();
    EventQueue<Event>& Events() { return events_; }
    // Queues an event behind those queued before it (room handlers post theirs this way).
    void PushEvent(Event event) { events_.Push(std::move(event)); }

    // Queues the own presence; refused until the roster is known.
    void SetOwnPresence(PresenceKind kind);

    // True on the session's own receiver, sender or reconnect thread, where it cannot end:
    // ending joins those threads and frees the client whose call may be on the stack.
    bool OnOwnThread() const;

    // ---- Connection state ----
    bool IsConnected() const;
    // Waits (in real time) until the stream is up; false at the time limit.
    bool WaitConnected(std::chrono::milliseconds limit);
    ConnectionMethod Method() const { return method_; }

    // Room queries waiting for their answer; a new client completes them with false.
    void AddPendingRoomAnswer(const std::string& id, std::function<void(bool)> callback);
    void CompletePendingRoomAnswer(const std::string& id, bool success);

    // ---- Rooms (with the session mutex held: request executors, closures, gloox callbacks) ----
    RoomTable* Rooms();
    RoomHandlers* RoomHandlersObject();
    MucSub::Manager* MucSubManager();
    bool ServerShuttingDown() const { return serverShuttingDown_; }
    // The signed-in user's bare JID. Takes no session lock (the rooms ask under their own).
    gloox::JID SelfJid();
    // Keeps `callback` under a new stanza id for CompletePendingRoomAnswer, completed with false
    // when no answer comes in time; returns the id. Takes no session lock.
    std::string StoreIdCallback(std::function<void(bool)> callback);
    // The subscribed rooms are known; those listed still synchronise their history.
    void SetRoomListReceived(const std::vector<std::string>& unsyncedRooms);
    // Queues the removal of a room object.
    void DeleteMUCRoom(const std::string& room);
    // Work on the session queue after `delay`.
    void PostRoomTask(const char* name, std::chrono::milliseconds delay, std::function<void()> work);

    // ---- Pinned messages ----
    // The pin queries of this session (publish, retract, fetch); they send through the current
    // client's PubSub requests and hear the service's answers and events.
    std::shared_ptr<PinnedMessages> Pins() const;

    // The XMPP ping of the ping task; the ping request calls it too.
    void SendPing();
    void RequestExternalServices();

    // Runs `work` with the session mutex held and the current client (null when none).
    void WithClient(const std::function<void(ZumiClient*)>& work);
    // Runs `work` with the session mutex held and the client's Jingle session table (null
    // when there is no client).
    void WithJingle(const std::function<void(Jingle::SessionManager*)>& work);

    // The account name of the session's JID: the account's database and the web API use it.
    std::string AccountName() const;
    bool DatabaseReady() const { return databaseReady_; }
    // The running database service when it is this account's, else null.
    std::shared_ptr<DatabaseService> AccountDatabase() const;

    // ---- Contact security ----
    // The base test of trust: a contact, a service of the own domain, the user, an accepted
    // caller, a participant of the current meeting or a whitelisted name.
    bool IsTrustedContact(const gloox::JID& jid);
    // The user's own account, or a contact: in the roster with a subscription either way
    // (settings that trust everyone do not make a contact).
    bool IsRosterContact(const gloox::JID& jid);
    // Chat-like stanzas: also the rooms joined or subscribed and partners of recent chats.
    bool CheckContactSecurity(const gloox::JID& jid);
    // Call requests: also the users of the current meeting.
    bool IsCallAllowed(const gloox::JID& jid);

    // ---- Chat ----
    // One-to-one chat markers and reactions, queued for the sender thread.
    // The message carries `id` (the library's next id when empty), `subject` and `thread`.
    void QueueChatMarker(const UID& peer, const std::string& marker, const std::string& markedId,
                         const std::string& subject = {}, const std::string& thread = {}, const std::string& id = {});
    void QueueReactions(const UID& peer, const std::string& reactedId, const std::vector<std::string>& reactions,
                        const std::string& subject = {}, const std::string& thread = {}, const std::string& id = {});

    // ---- Questions with time-outs ----
    using VCardCallback =
        std::function<void(bool ok, std::string user, std::string given, std::string family, std::string error)>;
    using PresenceCallback = std::function<void(std::string user, std::string resource, int status)>;
    // True: a new query, which the caller sends now. False: the same query is pending and the
    // callback waits with it.
    bool setVCardQuery(VCardCallback callback, const gloox::JID& jid);
    bool setPresenceQuery(const gloox::JID& jid, PresenceCallback callback);
    void finishPresenceQuery(const std::string& bare, const std::string& resource, PresenceKind presence);
    // The fetch of a user's vCard (through the queue), answered by setVCardQuery's callbacks.
    // True when a fetch was queued, false when the callback joined a pending one.
    bool GetVCard(const gloox::JID& jid, VCardCallback callback);
    // A contact's presence: a directed presence now, "presencequery" chats while unanswered.
    // True when a query was queued, false when the callback joined a pending one.
    bool SendPresenceQuery(const gloox::JID& jid, PresenceCallback callback);
    // Asks the server for a chat's unread counter (sender thread).
    void SendUnreadCountQuery(int kind, const std::string& chat);

    // ---- Session services ----
    // The server's time in ms since 1970 (0 before the first answer).
    uint64_t ServerTimeMs() const;
    // The server's time when known, else the local clock's.
    uint64_t SynchronizedTimeMs() const;
    // Queues the test responder request again, up to five times for "unavailable".
    void HandleTestResponder(const std::string& text);
    bool IsChatSyncDone();
    void SetMUCRoomSynced(const std::string& room);
    void SetOneToOneSyncDone(bool done);
    void SetChatSynchronized(bool done);
    void SetDiscoFeature(const std::string& feature, bool on);
    // The server's identities and its PubSub service, asked for at the first connect of a
    // session; until the answer (or without one) the PubSub host is "pubsub.<domain>". `round`
    // is the sign-in the question was asked in: an answer of an earlier one is dropped.
    void HandleServerIdentities(bool ok, const gloox::Disco::IdentityList& identities, int round);
    void HandlePubSubHost(bool ok, const std::string& host, const gloox::Error* error, int round);
    std::string PubSubServiceHost() const;
    // Disco questions, sent at once: call them on the sender thread (inside a request). Without
    // a client the features and identities callbacks hear nothing, the PubSub one a failure.
    void AskUserFeatures(const gloox::JID& target,
                         std::function<void(bool, const std::set<std::string>&, const gloox::Error*)> callback);
    void AskServerIdentities(std::function<void(bool, const gloox::Disco::IdentityList&)> callback);
    void AskPubSubServiceHost(std::function<void(bool, const std::string&, const gloox::Error*)> callback);
    std::string BreakoutRoomsHost() const;
    std::string RoomMetadataHost() const;
    // Conference requests: those unanswered for the handler's longest wait fail; one the
    // requester gave up on is forgotten.
    void RetireStaleConferenceRequests();
    void ForgetConferenceRequest(const std::string& id);
    // Sends a breakout-rooms command to the discovered component in a normal message; without
    // one nothing is sent (a message without a target would reach the own account). Call on
    // the sender thread.
    void SendBreakoutCommand(std::unique_ptr<BreakoutRooms> command);
    // An IQ set carrying `extension` (owned) to `to`, without waiting for its answer. Call on
    // the sender thread.
    void SendMeetingControlIq(const gloox::JID& to, gloox::StanzaExtension* extension, const char* what);
    // Asks the user's client for its software version; the callback gets (ok, os, name,
    // version). Returns the query's id (empty without a client).
    std::string RequestSoftwareVersion(const UID& user,
                                       std::function<void(bool, const std::string&, const std::string&,
                                                          const std::string&)> callback);
    void PushNewStreamEvent();
    // The message acknowledgements of stream management: every chat sent up to `handled`.
    void OnStanzasAcknowledged(uint32_t handled);
    uint32_t IceCredentialLifetime() const { return iceLifetime_; }

    // ---- gloox listeners ----
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError e) override;
    bool onTLSConnect(const gloox::CertInfo& info) override;
    void onStreamEvent(gloox::StreamEvent event) override;
    void onSessionCreateError(const gloox::Error* error) override;
    void handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) override;
    void handleEvent(const gloox::Event& event) override;
    void handleMessage(const gloox::Message& msg, gloox::MessageSession* session = nullptr) override;
    void handleVCard(const gloox::JID& jid, const gloox::VCard* vcard) override;
    void handleVCardResult(VCardContext context, const gloox::JID& jid, gloox::StanzaError se) override;
    void handlePrivacyListNames(const std::string& active, const std::string& def,
                                const gloox::StringList& lists) override;
    void handlePrivacyList(const std::string& name, const PrivacyList& items) override;
    void handlePrivacyListChanged(const std::string& name) override;
    void handlePrivacyListResult(const std::string& id, gloox::PrivacyListResult result) override;

    // ---- Account services (the handlers of Extensions) ----
    void SetTokenPassword(const std::string& password, bool isTokenPair) override;
    void InvalidateLoginToken(const std::string& token, const std::string& series) override;
    void InitClinicPresence() override;
    void EnablePush(const std::string& jid, const std::string& node, const std::string& secret) override;
    void UpdatedIceServers(uint32_t seconds) override;
    void OnTestResponder(const std::string& responder) override;

    // ---- The message archive's answers ----
    void OnArchivedMessage(const std::string& queryId, const MsgArchiveMessageResult& result) override;
    void OnArchivePageEnd(const std::string& queryId, const ArchivePageEnd& end) override;
    void OnArchivePreferences(const MessageArchivePreference& preferences) override;
    void OnChatDeleted(const std::string& peer, bool deleted, const std::string& count) override;

private:
    friend class XmppRosterListener;
    friend struct RequestVisitor;

    // One-to-one chats by the peer's bare address, with the chat state last sent. Touched
    // under the session mutex only.
    struct ChatSession {
        int lastChatState = 0;
    };

    // A table of questions with time-outs (vCard, presence).
    template <class Callback>
    struct QueryTable {
        struct Entry {
            std::vector<Callback> callbacks;
            std::map<std::string, PresenceKind> presences;  // presence only
            uint64_t sentAt = 0;
            bool answered = false;
            int id = 0;
            int tries = 0;
        };
        std::mutex lock;
        std::map<std::string, Entry> entries;
        int counter = 0;
    };

    // ---- Session object ----
    void Reset();         // session mutex held, except from the constructor
    // What becomes of the user's chat messages the old client has not delivered (queued, or
    // sent and not acknowledged by the server): kept for the next client's stream, or reported
    // failed to the chat windows (a sign-out, new credentials, the end of the session).
    enum class UndeliveredChats { kKeep, kFail };
    void DeleteClient(UndeliveredChats chats = UndeliveredChats::kFail);  // session mutex held
    void CreateNewClient();  // session mutex held
    // userSignedOut: the user chose to sign out, so a sign-in token must not outlive the session.
    void DisconnectFromServer(bool permanent, bool userSignedOut = false);
    bool IsStreamResumptionAllowed();
    void Post(const char* name, std::function<void()> work);
    void PostAfter(const char* name, std::chrono::milliseconds delay, std::function<void()> work);
    void SetConnected(bool connected);
    void ReportConnection(const std::string& result, uint32_t connectMs);
    // The session's JID, with the session mutex.
    std::string Jid() const;

    // ---- On-connect sequence ----
    void ContinueOnConnect();
    void OnNewStream();
    void FetchPostLoginParameters(bool firstOfSession);
    void ShowLoginWarning(int code);
    // The database key in private storage.
    void RequestDatabaseKey(int attempt);
    void OnDatabaseKeyAnswer(const gloox::IQ& iq, int attempt);
    void StoreDatabaseKey(std::string key, int attempt);
    void OnDatabaseKeyStored(const gloox::IQ& iq, std::string key, int attempt);
    void OpenDatabase(const std::string& key);
    void DatabaseKeyFailed(const char* why);
    void ArmKeyTimeout(int round, int attempt);
    int keyRound_ = 0;           // answers and time-outs of an older round are ignored
    bool keyAnswered_ = false;   // session mutex
    bool databaseReady_ = false;
    void ReportSignIn();
    // Queues the discovery of the server's identities and PubSub service.
    void DiscoverServerServices();

    // ---- Sending ----
    int Execute(Request& request);
    int SendChatMessage(ChatReq& request);
    int SendMessageEvent(const MessageEventReq& request);
    int SendChatState(const ChatStateReq& request);
    int ExecuteRoomRequest(RoomReq& request);
    // Messages, markers and reactions to a room (xmppStateRoomSend.cpp).
    int SendRoomChat(MUCSendChatReq& request);
    int SendRoomMarker(MUCChatMarkerReq& request);
    int SendRoomReactions(MUCReactionsReq& request);
    // A room's message, presence-less event or invitation: true when taken.
    bool RouteRoomMessage(const gloox::Message& msg);
    void CreateRoomObjects();
    // Results of a room's archive: the room a query of ours asked (empty: not a room query),
    // one archived room message for the message archive service, an archived invitation.
    std::string RoomOfArchiveQuery(const std::string& queryId, bool forget);
    void OnArchivedRoomMessage(const std::string& room, const std::string& queryId,
                               const MsgArchiveMessageResult& result);
    bool OnArchivedInvitation(const MsgArchiveMessageResult& result);
    ChatSession& SessionFor(const gloox::JID& peer);
    // Sends a chat of `type` to `to` carrying `extensions` (owned by the message); returns the
    // id used. Tracked for the server's acknowledgement when `trackAck`.
    std::string SendMessage(const gloox::JID& to, int type, const std::string& body, const std::string& subject,
                            const std::string& thread, const std::string& id, gloox::StanzaExtensionList extensions,
                            bool trackAck);
    std::map<std::string, ChatSession> chatSessions_;
    // What the server has not acknowledged yet, by its stream-management count: the recipient
    // and id, and for a chat message of the user the request as sent (to send it again).
    struct Unacked {
        std::string to;
        std::string id;
        std::optional<ChatReq> chat;
    };
    std::map<int, Unacked> unacked_;
    // gloox keeps every stanza sent on a resumable stream until the server acknowledges it, and
    // the server acknowledges only when asked: receipts and markers sent for a flood of incoming
    // messages would pile up for as long as the user sends nothing. Asked once this many are
    // outstanding (AckRequestDue).
    static constexpr int kAckBacklog = 32;
    AckCounter ackCounter_{kAckBacklog};
    // The server's count last written to the log: a line only when it moves.
    std::optional<uint32_t> reportedHandled_;
    // Under the session mutex, after anything may have been sent.
    void RequestAckWhenBacklogged();
    // The user's chat messages sent but not acknowledged and, with `queued`, those in the request
    // queue, in the order they were meant to go, taken out of both (the other queued requests
    // are dropped). A message that went out a second time without an acknowledgement is
    // reported failed instead.
    std::vector<ChatReq> TakeUndeliveredChats(bool queued);
    // The user's chat messages taken out of the request queue, in order; the other requests
    // stay queued with `keepOthers`, else they are dropped.
    std::vector<ChatReq> TakeQueuedChats(bool keepOthers);
    // Queues the taken messages again (for the next stream) or reports each one failed.
    void KeepOrFailChats(std::vector<ChatReq> chats, UndeliveredChats fate, const char* why);
    void ReportChatFailed(const ChatReq& chat, const char* why);
    // A message the user wrote (not a presence question or answer).
    static bool IsUserChat(const ChatReq& chat);

    // ---- Inbound messages ----
    void handleChatMessage(const gloox::Message& msg);
    void handleCarbon(const gloox::Message& outer, uint64_t timeMs);
    void PushMessageRecv(const gloox::Message& msg, const UID& peer, bool carbon, uint64_t timeMs);
    // False when a message of this id from this sender was taken in already: a sender whose
    // link broke resends on its new stream what its old socket may still have delivered.
    bool FirstDelivery(const gloox::JID& sender, const std::string& id);
    void handleExtensionMessage(const gloox::Message& msg);
    // A bridge component's JSON message (breakout rooms, room metadata).
    void handleJitsiJsonMessage(const gloox::Message& msg, const JitsiJsonMessage& json);
    // A PubSub event of the discovered service: true when taken (session mutex held).
    bool RoutePinEvent(const gloox::Message& msg);
    // A call request no call service can take: answered with a refusal.
    void RefuseCallRequest(const gloox::JID& caller, const CallRequest& request);
    // Hands a call request (or one of ours that came back as an error) to the call mesh.
    void PassCallRequest(const gloox::Message& msg, const CallRequest& request, bool bounced);
    void handleMucCtrl(const gloox::Message& msg);
    void handlePresenceQuery(const gloox::Message& msg);
    void handleUpdateNeeded(const gloox::Message& msg);
    void handleTwoUserGroupChat(const gloox::Message& msg);
    void handleMessageEvent(const gloox::JID& from, int event, const std::string& id);
    void handleChatState(const gloox::JID& from, int state);
    MessageRecv BuildMessageRecv(const gloox::Message& msg, const UID& peer, bool carbon, uint64_t timeMs);
    // The time of a received message: the own server's stamp, else the delay, else now.
    uint64_t MessageTimeMs(const gloox::Message& msg);
    // The id the own server stamped on a received message (its archive id), else empty.
    std::string OwnArchiveId(const gloox::Message& msg);
    // A room address of a room this client has joined or subscribed.
    bool IsJoinedRoom(const gloox::JID& jid);

    // ---- Roster and presence ----
    // The presence of the status the user chose, and the presence last sent.
    PresenceKind ChosenPresence();
    PresenceKind OwnPresence();
    void AnswerPresenceProbe(const gloox::JID& to);
    std::atomic<bool> rosterShown_{false};
    std::atomic<bool> rosterDownloaded_{false};
    std::atomic<int> ownPresence_{static_cast<int>(PresenceKind::Unavailable)};

    // ---- Questions with time-outs ----
    void checkVCardQuery(const std::string& key, int id);
    void checkPresenceQuery(const std::string& key, int id);
    // Runs `check` `delay` after `sentAt` (a tick of GetTickMs).
    void ArmQueryCheck(const char* name, std::chrono::milliseconds delay, uint64_t sentAt, std::function<void()> check);
    void FetchVCard(const gloox::JID& jid);
    // Sends the vCard question now (client lock held); the answer reaches OnVCard.
    void SendVCardQuery(const gloox::JID& bare);
    // A vCard answer (none: no vCard or an error) with its TYPE text: completes the query.
    void OnVCard(const gloox::JID& jid, const gloox::VCard* vcard, const std::string& type);
    QueryTable<VCardCallback> vcardQueries_;
    QueryTable<PresenceCallback> presenceQueries_;

    // ---- Session services ----
    void SetServerTime(const gloox::JID& from, const EntityTimeStanza& answer);
    void RequestEntityTime(const std::string& address);
    void IceServersWorker();
    std::atomic<uint64_t> serverTimeMs_{0}, serverTimeTaken_{0};
    std::atomic<uint32_t> iceLifetime_{86400};
    std::atomic<uint32_t> lastIceUpdate_{0};
    std::atomic<int> testResponderTries_{0};
    std::atomic<bool> iceWorkerPosted_{false};
    std::recursive_mutex chatSyncLock_;
    bool oneToOneSyncDone_ = false;
    bool roomListKnown_ = false;
    std::set<std::string> unsyncedRooms_;
    std::atomic<bool> postLoginFetchRunning_{false};
    // What the server's discovery found (discoveryLock_).
    mutable std::mutex discoveryLock_;
    int discoveryRound_ = 0;  // one per sign-in
    std::string pubSubHost_;
    std::string breakoutRoomsHost_;
    std::string roomMetadataHost_;
    bool breakoutHostMissingLogged_ = false;

    // ---- Pinned messages ----
    class PinLink;
    void CreatePins();
    void DetachPins();
    void CreatePinPubSub();  // session mutex held, with a new client
    std::shared_ptr<PinSession> pinLink_;  // outlives pins_, which refers to it
    std::shared_ptr<PinnedMessages> pins_;

    // ---- Threads ----
    void Start();
    void ReceiverWorker();
    gloox::ConnectionError ReceiveData(int socket);
    void ReceiverStopped();
    void StartSender();
    void SenderWorker();
    void StopSendRecvWorkers();
    // Ends the receive thread alone (joined); the sender goes on.
    void StopReceiver();
    void StartReconnectWorker();
    void StopReconnectWorker();
    void ReconnectWorker();
    void PingWorker();
    // Sets up the transport of the next connect; session mutex held.
    void PrepareTransport();

    // ---- Disconnects ----
    void PushDisconnectionEvent(gloox::ConnectionError e);
    void DisconnectFollowUp(bool reconnect);
    void ResumptionFailed();
    bool HaveCredentials();

    // Queues.
    EventQueue<Request> requests_;
    EventQueue<Event> events_;

    // The client and what lives as long as it.
    std::unique_ptr<ZumiClient> client_;
    std::unique_ptr<ClientObjects> objects_;
    std::shared_ptr<ConnectionCURL::Group> boshGroup_;

    std::atomic<bool> connected_{false};
    mutable std::mutex connectedLock_;
    std::condition_variable connectedChanged_;

    std::string serverStatusMessage_;
    int32_t serverRetryAfter_ = 0;
    // Status checks run side by side, one a pass, and may answer out of order: only an answer
    // newer than the last one taken counts (the last taken under sessionMutex_).
    std::atomic<uint64_t> statusChecksStarted_{0};
    uint64_t statusCheckTaken_ = 0;

    // Taken alone, never with another lock: the rooms store callbacks from any thread.
    std::mutex roomAnswersLock_;
    std::map<std::string, std::function<void(bool)>> pendingRoomAnswers_;
    std::atomic<uint64_t> nextRoomAnswer_{0};
    // Room archive queries waiting for their page's end: query id -> room (bare). Taken alone.
    std::mutex roomQueriesLock_;
    std::map<std::string, std::string> roomQueries_;
    void SetSelfJid(const std::string& jid);
    mutable std::mutex selfLock_;
    std::string selfBare_;

    Request currentRequest_;
    zplat::AutoResetEvent wake_;
    zplat::AutoResetEvent reconnectEvent_;
    // The Internet back: a reconnect waiting its count-down goes at once.
    EventConnection reachability_;
    // The user gave the web proxy's credentials: a reconnect waiting because that proxy
    // refused the last attempt for want of them goes at once.
    EventConnection proxyAnswers_;
    std::atomic<bool> awaitingProxyAnswer_{false};

    std::string jid_;
    std::string password_;
    bool tokenSignIn_ = false;

    std::unique_ptr<ZumiWorkerThread> receiverThread_, senderThread_, reconnectThread_;
    // Ends the receiver's wait on its sockets when it is told to stop.
    int receiverWake_ = -1;
    std::atomic<bool> receiving_{false}, sending_{false}, reconnecting_{false};

    std::atomic<ConnectionMethod> method_{kMethodTcpTls};
    ConnectionMethod lastWorkingMethod_ = kMethodNone;
    int32_t startsSinceMethodChange_ = 0;
    int32_t reconnectDelay_ = 1;
    uint32_t reconnectAttempts_ = 0;

    std::atomic<bool> initialConnectPending_{true};
    // A new (not resumed) stream whose first available presence is still to go: offline
    // storage hands over what it kept when it takes that presence.
    std::atomic<bool> offlineHandoverDue_{false};
    bool resume_ = false;
    bool resumed_ = false;
    uint64_t disconnectTime_ = 0;  // zplat::MonotonicMs32, 0 = none
    std::atomic<bool> serverShuttingDown_{false};
    std::atomic<bool> loginResultPending_{true};

    // The latest received message ids, per sender ("bare address\nid"), oldest first.
    std::mutex deliveredLock_;
    std::deque<std::string> deliveredOrder_;
    std::set<std::string> delivered_;

    // Ping and receive bookkeeping (ms of GetTickMs).
    std::atomic<uint64_t> lastPong_{0}, lastPing_{0}, lastSenderWait_{0}, lastReceived_{0};
    std::atomic<bool> pingUnanswered_{false};
    std::mutex pingLock_;
    std::atomic<bool> recentRequest_{false}, blockPresence_{false};
    int64_t receivedBytes_ = 0;
    int64_t previousReceivedTotal_ = 0;
    std::atomic<uint32_t> connectTime_{0};
    uint32_t lastReceiveStats_ = 0, lastSenderStats_ = 0;
    std::atomic<uint32_t> lastExternalServiceRequest_{0};
    std::atomic<uint64_t> lastCallSignalling_{0};  // GetTickMs of the last call request or reject
    bool pingWorkerStarted_ = false;

    std::string identityType_, clientName_;

    std::recursive_mutex sessionMutex_;
    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;
    // Work posted to other queues holds its lock while it touches the session and does nothing
    // once the session is gone.
    struct Life {
        std::mutex lock;
        bool alive = true;
    };
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    // The XMPP status check, on a worker of the global queue.
    void CheckServerStatus(const std::shared_ptr<Life>& life, uint64_t check);
};

}  // namespace XMPP
