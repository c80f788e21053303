#pragma once
// The account's chat history as the rest of the client sees it. The session hands the service
// every one-to-one and room message, marker and reaction it sends or receives; the service
// stores each once in the account database and records the server's acknowledgement of what
// the user sent. It lives while the account database is open (it depends on the database
// service, which stops it first), and reaches the database only through its Instance().
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "ApplicationLayer/XMPP/Session/xmppRequests.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Service/ZumiService.h"

// What the connected local program hears of the chat lists: a group chat moved to the hidden
// chats ("group_chat_archived") or back from them ("group_chat_unarchived"), by its address.
struct ArchiveLocalProgramNotices : RegisteredHooks<ArchiveLocalProgramNotices> {
    std::function<void(const std::string& notification, const std::string& room)> notify;
    ZUMI_SLOTS(ArchiveLocalProgramNotices, notify)
};

class MessageArchiveService : public ZumiService<MessageArchiveService> {
    friend class ZumiService<MessageArchiveService>;

public:
    // How far ahead of now a received time may lie (clocks differ a little); anything later is
    // taken as now plus this, so no peer pins a chat to the top of the recent list.
    static constexpr int64_t kFutureSkewMs = 60000;

    // ---- Archiving ----
    // A received one-to-one message (carbon: one the user sent from another client, which the
    // session has checked came from the own account). True when it was stored.
    bool ArchiveMessage(const XMPP::MessageRecv& message);
    // A one-to-one message the user just sent; unacknowledged until the server says so.
    void ArchiveMessage(const XMPP::ChatReq& request);
    // A stored message the session sent once more on a new stream (same id): it waits for the
    // server's acknowledgement again.
    void ArchiveResent(const XMPP::ChatReq& request);
    void ArchiveMarker(const UID& peer, const std::string& marker, const std::string& stanzaId,
                       const std::string& markedId, const std::string& thread);
    void ArchiveReactions(const UID& peer, const std::vector<std::string>& reactions, const std::string& stanzaId,
                          const std::string& reactedId, const std::string& thread);
    void ArchiveReceivedMarker(const XMPP::ChatMarkerRecv& marker, const std::string& stanzaId);
    void ArchiveReceivedReactions(const XMPP::ReactionsRecv& reactions, const std::string& stanzaId);
    // Room traffic as the room reflects it (the user's own included).
    void ArchiveGroupMessage(const XMPP::GroupChatRoomRecvMessage& message, const std::string& markup, bool markable);
    void ArchiveGroupMarker(const XMPP::GroupChatRoomRecvChatMarker& marker, const std::string& stanzaId);
    void ArchiveGroupReactions(const XMPP::GroupChatRoomRecvReactions& reactions, const std::string& stanzaId);

    // The server acknowledged the stanza sent to the chat.
    void SetChatMessageAcked(const std::string& chatId, const std::string& stanzaId);
    // A new stream: what the old one sent unacknowledged stays unacknowledged.
    void OnStreamReset();

    // ---- Chat lists ----
    // Told when a chat enters the recent list (archived false) or moves to the hidden list
    // (archived true), on the thread that changed it, outside the service's locks; also
    // reaches the chats pane. The id is kept until removed.
    using ChatListListener = std::function<void(const std::string& chatId, bool isRoom, bool archived)>;
    int32_t AddChatListListener(ChatListListener listener);
    void RemoveChatListListener(int32_t id);
    // The roster arrived (true): the one-to-one chats the synchronisation held back because
    // their peers were not yet known are checked again and listed when allowed.
    void SetRosterDownloaded(bool downloaded);
    void AddRecentChat(const std::string& chatId, uint64_t timeMs, bool isRoom);
    // AddRecentChat on a worker, for callers on the GUI thread: done(listed) runs on that
    // worker once the chat is stored, listed telling whether it is among the recent chats now.
    // What waits is stored before any other chat-list call of the service goes on, and when
    // the service stops, so nothing queued is lost.
    using RecentChatStored = std::function<void(bool listed)>;
    void AddRecentChatQueued(const std::string& chatId, uint64_t timeMs, bool isRoom, RecentChatStored done);
    // How many times AddRecentChatQueued has woken its worker.
    uint64_t RecentChatWakeCount() {
        std::lock_guard<std::mutex> lock(queuedRecentLock);
        return recentChatWakes;
    }
    void AddRecentGroupChatIfNew(const std::string& roomId);
    void RemoveRecentChat(const std::string& chatId);
    std::list<DatabaseService::RecentChat> GetRecentChats();
    bool IsInRecentChats(const std::string& chatId);
    // The recent chats hold the chat, as a group chat.
    bool IsGroupChatInRecentChats(const std::string& chatId);
    std::list<DatabaseService::RecentChat> GetHiddenChats();
    DatabaseService::RecentChat GetHiddenChat(const std::string& chatId);
    std::set<std::string> GetAllChatRoomMembers(const std::string& roomId);
    void EngageGroupChatParticipant(const std::string& roomId, const std::string& participant, uint64_t timeMs);
    // The room is kept by the server when its last occupant leaves, as its stored information
    // says; none when no information of the room is stored.
    std::optional<bool> GetGroupChatPersistent(const std::string& roomId);
    // The room's display name and whether the server keeps it, as the room's information gave them.
    void SetGroupChatInfo(const std::string& roomId, const std::string& name, bool persistent);

    // ---- Reads ----
    ResultChatMarker GetLastAcknowledgedChatMarker(const std::string& peer);
    ResultChatMarker GetLastDisplayedChatMarker(const std::string& peer);
    std::list<DatabaseService::GroupChatMarker> GetGroupChatMarkerBetweenTimestamp(const std::string& room,
                                                                                  int64_t from, int64_t to);
    std::list<DatabaseService::GroupReactions> GetGroupReactionsBetweenTimestamp(const std::string& room,
                                                                                int64_t from, int64_t to);
    std::list<DatabaseService::SingleReactions> GetSingleReactionsBetweenTimestamp(const std::string& peer,
                                                                                  int64_t from, int64_t to);
    // The time of a room's newest stored message; none without one.
    std::optional<uint64_t> NewestGroupChatMessageMs(const std::string& roomId);

    // ---- Conversions ----
    static ResultChatMessage ConvertSingleChatMessage(const DatabaseService::SingleChatMessage& stored);
    static ResultChatMessage ConvertGroupChatMessage(const DatabaseService::GroupChatMessage& stored);
    static void ConvertSingleChatMessages(const std::list<DatabaseService::SingleChatMessage>& stored,
                                          std::list<ResultChatMessage>& out);
    static void ConvertGroupChatMessages(const std::list<DatabaseService::GroupChatMessage>& stored,
                                         std::list<ResultChatMessage>& out);
    static void ConvertChatMessages(const std::list<DatabaseService::ChatMessageVariant>& stored,
                                    std::list<ResultChatMessage>& out, int64_t* smallestTime = nullptr);
    static ResultChatMarker ConvertChatMarker(const DatabaseService::SingleChatMarker& stored);

    // "Now" in ms (the server-synchronised clock; tests put a virtual one in its place).
    static void SetClock(std::function<int64_t()> nowMs);
    static int64_t NowMs();
    // A received time as stored: never later than now plus the skew; 0 (none) is now.
    static int64_t StoredReceivedTime(int64_t timeMs);

    // The sent stanzas still waiting for the server (tests, and the later synchronisation).
    size_t PendingCount();

    // ---- Synchronisation with the server's archive ----
    using SyncResults = std::function<void(int32_t requestId, std::list<ResultChatMessage> results)>;
    using SyncError = std::function<void(int32_t requestId, const std::string& error)>;
    // Sends a request through the running session; false when there is none (not connected).
    using Sender = std::function<bool(XMPP::Request request)>;
    static void SetSender(Sender sender);
    using SyncDone = std::function<void(int32_t requestId, std::list<ResultChatMessage> results, uint64_t purgeMs)>;
    // Messages per page asked of the caller's history and of the server; server pages per
    // request (the default of the runtime setting "maxResultSetsPerSync", which rules).
    static constexpr int32_t kPageSize = 30;
    static constexpr int32_t kMaxServerPages = 100;
    // The largest page a standalone request may ask.
    static constexpr int32_t kMaxStandalone = 1000;
    // What the synchronisation asks of the running session; empty members: no session.
    struct SessionCalls {
        // The contact-security check of a one-to-one peer (bare address).
        std::function<bool(const std::string& peerBare)> contactAllowed;
        // The recent messages are synchronised; a room's history is.
        std::function<void()> recentSynced;
        std::function<void(const std::string& roomId)> roomSynced;
        // Asks the server's unread counts again.
        std::function<void()> requestUnreadCounts;
        // The user's own presence status (address-book values; 1 online, 4 in a call, 7 busy).
        std::function<int32_t()> ownStatus;
    };
    static void SetSessionCalls(SessionCalls calls);

    // One page (newest first) of a one-to-one chat's history older than the message at
    // `beforeMs` with the stored order `beforeOrder` (0: older than `beforeMs`; `beforeMs` 0:
    // from the newest), from the database where its sync record covers it, else from the
    // archive, stored as it arrives. Exactly one of the callbacks runs, on another thread,
    // unless the request is cancelled or the service stops. 0: no request (no database).
    int32_t GetSyncSingleChatMessagesBeforeTimestamp(const std::string& chatId, SyncResults onResults,
                                                     SyncError onError, int64_t beforeMs, int64_t beforeOrder = 0);
    // The same for a room (its name): the room's archive, markers and reactions stored too.
    int32_t GetSyncMUCChatMessagesBeforeTimestamp(const std::string& roomId, int32_t count, SyncResults onResults,
                                                  SyncError onError, int64_t beforeMs, int64_t beforeOrder = 0);
    // The newest messages of every chat (one archive page), stored, the chat lists brought up
    // to date, and handed to onDone (purge 0).
    int32_t GetSyncRecentMessages(SyncDone onDone, SyncError onError);
    // A room's messages (no markers) since its record, up to the runtime settings' page size
    // times pages; a record older than seven days is not joined.
    int32_t GetSyncRecentMUCChatMessages(const std::string& roomId, SyncDone onDone, SyncError onError);
    // The room's archived markers, stored; onResults with an empty list once they are.
    int32_t GetSyncMUCChatMarkers(const std::string& roomId, SyncResults onResults, SyncError onError);
    // One archive page of messages of a kind ("img", "a", "reference"), handed over and not
    // stored, each with its ArchiveId. The page ends before beforeArchiveId, the oldest message
    // of the page before, in the archive's own order (messages of one time neither skipped nor
    // repeated); without it at beforeMs, that time included (0: from the newest). -1: a
    // one-to-one count over kMaxStandalone; not connected: onError before the request returns.
    int32_t GetStandaloneSingleChatMessagesBeforeTimestamp(const std::string& chatId, int32_t count, int64_t beforeMs,
                                                           const std::string& beforeArchiveId,
                                                           const std::string& type, SyncResults onResults,
                                                           SyncError onError);
    int32_t GetStandaloneMUCChatMessagesBeforeTimestamp(const std::string& roomId, int32_t nMax, int64_t beforeMs,
                                                        const std::string& beforeArchiveId,
                                                        const std::string& type, SyncResults onResults,
                                                        SyncError onError);
    void CancelRequest(int32_t requestId);
    // A result of a room archive query (the session has checked it came from that room).
    void OnArchivedRoomMessage(const XMPP::ArchivedRoomMessage& message);
    // The connection is gone: no query of the old one will be answered.
    void OnConnectionLost();
    // An archived message of a query of ours (the archive client has checked its source).
    void NoteArchiveResult(const std::string& queryId, const XMPP::MsgArchiveMessageResult& result);
    void OnArchivePageEnd(const std::string& queryId, const XMPP::ArchivePageEnd& end);
    // The requests in flight (tests).
    size_t PendingSyncCount();
    int64_t GetNewestMessageSyncTimestamp(const std::string& chatId);

    // ---- Markers the user's reading sends ----
    // Sends one chat marker to a one-to-one peer (user id) through the running session; false
    // without one.
    using MarkerSender = std::function<bool(const std::string& peer, const std::string& marker,
                                            const std::string& markedId, const std::string& thread)>;
    static void SetMarkerSender(MarkerSender sender);
    // Sends one chat marker to a room (its name) through the running room service.
    using RoomMarkerSender =
        std::function<bool(const std::string& roomName, const std::string& marker, const std::string& markedId)>;
    static void SetRoomMarkerSender(RoomMarkerSender sender);
    // Reports that a waiting-room message was acknowledged ("ack", "ackSingle" or
    // "ackNotInDashboard") to the analytics service.
    using AcknowledgementReporter = std::function<void(const std::string& kind, const std::string& senderMessageId)>;
    static void SetAcknowledgementReporter(AcknowledgementReporter reporter);
    // The chat's unacknowledged priority messages: one "acknowledged" marker, for the newest
    // (it covers the older ones).
    void AcknowledgePriorityMessages(const std::string& peer);
    // The chat shown on screen (empty: none); a shown one-to-one chat is marked displayed.
    void SetChatIdVisible(const std::string& chatId, bool isRoom);
    // A "displayed" marker for the newest received markable message of the chat on screen (a
    // one-to-one chat's, else a room's), unless it has one.
    void MarkChatIdDisplayed(const std::string& chatId, bool isRoom);
    // The user's own status changed: a visible chat is marked displayed once the user is
    // present (online, in a call, busy).
    void OnOwnStatusChanged(int32_t status);
    // Waiting-room priority messages: one "acknowledged" marker per patient (all, or one).
    void AcknowledgeClinicPriorityMessages();
    void AcknowledgeClinicPriorityMessages(const std::string& peer);
    // The waiting-room priority messages still alerting, of all patients, newest first.
    struct ClinicPriorityMessage {
        std::string peer;             // the patient's account name
        std::string senderMessageId;
        int32_t alertIntervalSec = 0;  // of a priority message, else 0
        int64_t expirySec = 0;         // seconds since the epoch; 0 without priority
    };
    std::vector<ClinicPriorityMessage> GetClinicNewPriorityMessages();
    // The waiting-room messages of the recent span not yet acknowledged, of all patients,
    // newest first: a patient listed here is shown as new in the clinic dashboard.
    std::vector<ClinicPriorityMessage> GetClinicUnacknowledgedMessages();
    // Of the given messages, those of the platform's patients no longer in its dashboard are
    // acknowledged (one marker each). A patient's platform is the first of the account's clinic
    // platforms whose name and "+" begin the account name.
    void AcknowledgeClinicPriorityMessagesNotInDashboard(const std::string& platform,
                                                         const std::vector<ClinicPriorityMessage>& messages,
                                                         const std::set<std::string>& dashboardPeers);

    // ---- Deletion ----
    // Asks the server to delete the chat's archive; the local copy goes once it has. onError
    // (chat id, text) when the server refuses or cannot be asked.
    using DeleteDone = std::function<void(const std::string& chatId)>;
    using DeleteError = std::function<void(const std::string& chatId, const std::string& error)>;
    void DeleteSingleChatMessages(const std::string& chatId, DeleteDone onDone, DeleteError onError);
    void DeleteMUCMessages(const std::string& roomAddress, const std::string& roomId, DeleteDone onDone,
                           DeleteError onError);
    // The archive's answer to a deletion (`peer` the address asked).
    void OnChatDeleted(const std::string& peer, bool deleted);

    // Told, once each time the store starts to fail, that messages are held back (the user
    // hears of it from the window side). Process-wide: every account's archive tells it.
    static void SetStoreFailureNotice(std::function<void()> notice);

private:
    MessageArchiveService();

    struct HeldMessage {
        std::string peer;
        DatabaseService::SingleChatMessage record;
        uint64_t timeMs = 0;
        bool sent = false;  // the user's own, whose server acknowledgement is matched later
    };
    static constexpr size_t kMaxHeldMessages = 10000;
    bool p_InsertSingle(DatabaseService& database, const HeldMessage& message);
    static constexpr int kHeldRetrySeconds = 5;
    // Stores the held messages, then `message`; false (and `message` held) when it could not.
    bool p_StoreSingle(DatabaseService& database, HeldMessage message);
    // Under heldLock: stores the held messages in order; true once none is left.
    bool p_StoreHeld(DatabaseService& database);
    void p_ScheduleHeldRetry();
    std::mutex heldLock;
    std::vector<HeldMessage> held;
    void OnStop() override;

    using Pending = std::map<std::string, std::map<std::string, int64_t>>;
    static void p_Remember(std::recursive_mutex& lock, Pending& pending, const std::string& chatKey,
                           const std::string& stanzaId, int64_t localId);

    std::recursive_mutex pendingMessagesLock;
    Pending pendingMessages;
    std::recursive_mutex pendingMarkersLock;
    Pending pendingMarkers;
    std::recursive_mutex pendingReactionsLock;
    Pending pendingReactions;

    struct SyncState;
    // One deletion per address on the wire; every caller that asked for it hears its end once.
    struct Deletion {
        struct Waiter {
            std::string chatId;  // as this caller named it
            DeleteDone onDone;
            DeleteError onError;
        };
        std::string chatId;  // as the first caller named it
        bool room = false;
        std::vector<Waiter> waiters;
        void Done() const;
        void Fail(const std::string& error) const;
    };
    void p_Delete(const std::string& address, const std::string& chatId, bool room, DeleteDone onDone,
                  DeleteError onError, XMPP::Request request);
    void p_BeginChatSync(int32_t requestId);
    // Under syncLock: ends the request (no callback).
    std::shared_ptr<SyncState> p_End(int32_t requestId);
    void p_FailAll(const std::string& error);
    void p_Deliver(std::unique_lock<std::recursive_mutex>& guard, const std::shared_ptr<SyncState>& state);
    void p_StoreArchived(DatabaseService& database, SyncState& state, const XMPP::MsgArchiveMessageResult& result,
                         int64_t t, bool allowed);
    void p_StoreArchivedRoom(DatabaseService& database, SyncState& state, const XMPP::ArchivedRoomMessage& message,
                             int64_t t);
    // Under syncLock: lists a one-to-one chat when its peer may write to the user (`allowed`,
    // checked before the lock was taken); holds it back while the roster is not known.
    bool p_AddRecentIfAllowed(const std::string& peer, int64_t t, bool allowed);
    void p_NotifyChatList(const std::string& chatId, bool isRoom, bool archived);
    void p_AddRecentChat(const std::string& chatId, uint64_t timeMs, bool isRoom);
    // The room's notice to the connected local program (its address from the chat id).
    static void NotifyLocalPrograms(const std::string& notification, const std::string& chatId);
    // Stores the queued recent chats, in the order they were queued.
    void p_StoreQueuedRecentChats();
    int32_t p_File(const std::shared_ptr<SyncState>& state);
    void p_Post(int32_t requestId, const char* operation);
    bool p_ShouldMarkDisplayed(const std::string& chatId, int32_t status);

    std::recursive_mutex syncLock;
    int32_t lastRequestId = 0;
    std::map<int32_t, std::shared_ptr<SyncState>> pendingSyncs;
    std::map<std::string, std::shared_ptr<SyncState>> outstandingQueries;
    std::map<std::string, Deletion> pendingDeletions;  // by the address asked
    bool stopped = false;

    // Under syncLock: one-to-one chats held back until the roster is known, with their newest time.
    std::unordered_map<std::string, int64_t> waitingForRoster;
    bool rosterDownloaded = false;

    struct QueuedRecentChat {
        std::string chatId;
        uint64_t timeMs = 0;
        bool isRoom = false;
        RecentChatStored done;
    };
    std::mutex queuedRecentLock;  // the list only
    // Held from taking the list to its last write, so a later call never overtakes it.
    std::recursive_mutex storingRecentLock;
    std::vector<QueuedRecentChat> queuedRecent;
    // Under queuedRecentLock: the worker wakes posted for queued chats.
    uint64_t recentChatWakes = 0;

    std::mutex listenersLock;
    int32_t lastListenerId = 0;
    std::map<int32_t, ChatListListener> listeners;

    std::recursive_mutex visibleLock;
    std::string visibleChat;
    bool visibleIsRoom = false;
};
