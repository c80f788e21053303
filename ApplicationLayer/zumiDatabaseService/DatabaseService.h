#pragma once
// The account's chat database: one SQLCipher file per account, "data.<account>.bin" in the
// server's folder, encrypted under the 256-bit key that the XMPP server keeps for the
// account. The service lives for one signed-in session. Record operations run on their
// callers' threads under one recursive mutex; writes join a batch transaction that commits
// a few seconds after it began.
//
// Nothing is ever written in clear: without a valid key or a working cipher the database
// stays closed. A file that cannot be read is set aside under a dated backup name, never
// deleted; an unencrypted file is converted through a complete encrypted copy.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"
#include "Tools/Service/ZumiService.h"

class ZumiMeetingRecord;
struct ZumiMeetingRecordMessage;

namespace gloox {
class RosterItem;
// The XMPP library's roster: bare address to item (the library's own definition).
typedef std::map<const std::string, RosterItem*> Roster;
}  // namespace gloox

namespace zdb {
// The one form of every address, user id, room or chat id that is bound as a key: ASCII
// letters folded to lower case, every other byte unchanged. Stored keys are in this form, so
// "Bob" and "bob" name one chat in every keyed operation.
std::string ChatKey(std::string text);
}  // namespace zdb

class DatabaseService : public ZumiService<DatabaseService> {
    friend class ZumiService<DatabaseService>;
    friend struct DatabaseServiceTestPeer;

public:
    ~DatabaseService() override;

    // ---- Chat records ----
    enum MessageType : int32_t { Chat = 0, System = 1, Other = 2 };

    struct SingleChatMessagePriority {
        int32_t AlertInterval = 0;
        int64_t AlertExpireUTCTime = 0;  // seconds
        bool Acknowledged = false;
    };
    struct SingleChatMessageWaitingRoom {
        std::string CallId;
        int64_t ExpireUTCTime = 0;  // seconds
    };
    struct SingleChatMessage {
        int64_t MessageId = 0;
        std::string XHTML;
        std::string Body;
        int32_t Direction = 0;  // 1 received, 0 sent
        bool ServerAcked = false;
        int64_t UTCTimeSeconds = 0;
        int64_t UTCTime = 0;  // ms
        int32_t MessageOrder = 0;
        std::string Thread;
        int32_t Type = Chat;
        std::string SenderMessageId;
        std::string ZumiId;
        bool Markable = false;
        // Breaks ties of UTCTime: the order in which the rows were stored, unless the insert
        // gives one (an older archive page goes below what is stored); kept when stored again.
        int64_t ArrivalOrder = 0;
        std::shared_ptr<SingleChatMessagePriority> Priority;
        std::shared_ptr<SingleChatMessageWaitingRoom> WaitingRoom;
    };
    struct GroupChatMessage {
        int64_t MessageId = 0;
        std::string XHTML;
        std::string Body;
        int32_t Direction = 0;
        int64_t UTCTime = 0;
        int32_t Type = Chat;
        std::string SenderZumiId;
        std::string SenderMessageId;
        std::string RoomName;
        bool Markable = false;
        // Breaks ties of UTCTime: the order in which the rows were stored, unless the insert
        // gives one (an older archive page goes below what is stored); kept when stored again.
        int64_t ArrivalOrder = 0;
    };
    using ChatMessageVariant = std::variant<SingleChatMessage, GroupChatMessage>;

    struct SingleChatMarker {
        int64_t MessageId = 0;
        int32_t Direction = 0;
        int64_t UTCTime = 0;
        int32_t MessageOrder = 0;
        std::string Thread;
        std::string MarkMessageId;
        std::string SenderMessageId;
        std::string ZumiId;
        std::string Marker;
        bool ServerAcked = false;
    };
    struct GroupChatMarker {
        int64_t MessageId = 0;
        int32_t Direction = 0;
        int64_t UTCTime = 0;
        std::string SenderMessageId;
        std::string MarkMessageId;
        std::string ZumiId;
        std::string RoomName;
        std::string Marker;
    };
    struct SingleReactions {
        int64_t MessageId = 0;
        int32_t Direction = 0;
        int64_t UTCTime = 0;
        int32_t MessageOrder = 0;
        std::string Thread;
        std::string ReactedMessageId;
        std::string SenderMessageId;
        std::string ZumiId;
        std::vector<std::string> Reactions;
        bool ServerAcked = false;
    };
    struct GroupReactions {
        int64_t MessageId = 0;
        int32_t Direction = 0;
        int64_t UTCTime = 0;
        std::string SenderMessageId;
        std::string ReactedMessageId;
        std::string ZumiId;
        std::string RoomName;
        std::vector<std::string> Reactions;
    };
    struct EngagedGroupChatParticipant {
        int64_t UTCTime = 0;
        std::string ZumiId;
        std::string ChatId;
    };
    struct MessageSyncRecord {
        bool IsComplete = false;
        bool IsGroupChat = false;
        int64_t NewestTimestamp = 0;
        std::string NewestMessageId;  // never stored
        int64_t OldestTimestamp = 0;
        std::string OldestMessageId;
    };
    struct RecentChat {
        std::string Jid;
        uint64_t Time = 0;
        bool IsGroupChat = false;
    };

    // Messages. The local id of a one-to-one message is (seconds << 16) | (order & 0xFFFF), of
    // a room message its milliseconds; a message of another stanza that already holds that id
    // keeps it and the new one takes the next free id, so no message overwrites another. The
    // same one-to-one stanza (peer, direction, sender's id) stored again replaces its row.
    bool InsertSingleChatMessage(const std::string& peer, const SingleChatMessage& message, int64_t& messageId);
    bool InsertGroupChatMessage(const GroupChatMessage& message, int64_t& messageId);
    // The lowest stored order of the one-to-one (or the rooms') messages; 0 when there is none.
    int64_t LowestArrivalOrder(bool rooms);
    std::shared_ptr<SingleChatMessage> GetLastRecvSingleChatMessage(const std::string& peer);
    std::shared_ptr<GroupChatMessage> GetLastRecvGroupChatMessage(const std::string& roomName);
    std::shared_ptr<SingleChatMessage> GetSingleChatMessage(const std::string& peer, const std::string& thread,
                                                            const std::string& senderMessageId,
                                                            const std::string& body, int64_t utcTimeSeconds);
    std::shared_ptr<SingleChatMessage> GetSingleChatMessage(int64_t messageId);
    std::shared_ptr<GroupChatMessage> GetGroupChatMessage(const std::string& roomName, const std::string& senderZumiId,
                                                          const std::string& senderMessageId, const std::string& body,
                                                          int64_t utcTime);
    std::shared_ptr<GroupChatMessage> GetGroupChatMessage(int64_t messageId);
    void SetChatMessageAcked(const std::string& peer, int64_t messageId);
    // The local id of the newest one-to-one stanza stored under (peer, direction, sender's id); 0: none.
    int64_t FindSingleChatMessageId(const std::string& peer, int32_t direction, const std::string& senderMessageId);
    // The stored message a one-to-one stanza delivers again: same sender's id and direction, and
    // the same body or a time (ms) within the duplicate window; 0: none, it is a new message.
    int64_t FindSingleChatMessageCopy(const std::string& peer, int32_t direction, const std::string& senderMessageId,
                                      const std::string& body, int64_t utcTime);
    void DeleteSingleChatMessages5(const std::string& peer);
    void DeleteGroupChatMessages(const std::string& roomName);
    // The archive id mapped to the local id of one kind of row (as InsertServerMessageID was
    // given it). Local ids are the milliseconds of each kind's own rows, so a message and a
    // marker stored in the same millisecond share one: the kind tells them apart.
    std::string GetLocalMessageServerMessageID(int64_t localMessageId, int32_t messageKind);

    // Markers and reactions (local id: the milliseconds, moved on as for messages).
    bool InsertChatMarker(const SingleChatMarker& marker, int64_t& messageId);
    bool InsertChatMarker(const GroupChatMarker& marker, int64_t& messageId);
    bool InsertReactions(const SingleReactions& reactions, int64_t& messageId);
    bool InsertReactions(const GroupReactions& reactions, int64_t& messageId);
    std::shared_ptr<SingleChatMarker> GetSingleChatMarker(const std::string& peer, const std::string& thread,
                                                          const std::string& markMessageId, int64_t utcTime,
                                                          const std::string& marker);
    std::shared_ptr<SingleChatMarker> GetSingleChatMarker(int64_t messageId);
    std::shared_ptr<GroupChatMarker> GetGroupChatMarker(const std::string& roomName, const std::string& zumiId,
                                                        const std::string& markMessageId, int64_t utcTime,
                                                        const std::string& marker);
    std::shared_ptr<SingleReactions> GetSingleReactions(const std::string& peer, const std::string& thread,
                                                        const std::string& reactedMessageId, int64_t utcTime,
                                                        const std::vector<std::string>& reactions);
    std::shared_ptr<GroupReactions> GetGroupReactions(const std::string& roomName, const std::string& zumiId,
                                                      const std::string& reactedMessageId, int64_t utcTime,
                                                      const std::vector<std::string>& reactions);
    SingleChatMarker GetLastDisplayedChatMarker(const std::string& peer, bool outgoing);
    int64_t GetLastDisplayedChatMarkerTimestamp(const std::string& peer);
    GroupChatMarker GetLastDisplayedGroupChatMarker(const std::string& roomName);
    int64_t GetLastDisplayedGroupChatMarkerTimestamp(const std::string& roomName);
    SingleChatMarker GetLastAcknowledgedChatMarker(const std::string& peer, bool outgoing, bool serverAckedOnly);
    SingleChatMarker GetWaitingRoomLastAcknowledgedChatMarker(const std::string& peer);
    std::list<std::shared_ptr<GroupChatMarker>> GetGroupChatMarkerBetweenTimestamp(const std::string& roomName,
                                                                                    int64_t from, int64_t to);
    std::list<std::shared_ptr<GroupReactions>> GetGroupReactionsBetweenTimestamp(const std::string& roomName,
                                                                                  int64_t from, int64_t to);
    std::list<std::shared_ptr<SingleReactions>> GetSingleReactionsBetweenTimestamp(const std::string& peer,
                                                                                    int64_t from, int64_t to);
    void SetChatMarkerAcked(const std::string& peer, int64_t messageId);
    void SetReactionsAcked(const std::string& peer, int64_t messageId);
    // The stored JSON form of a reaction list (sorted) and its reading.
    static std::string ReactionsText(std::vector<std::string> reactions);
    static std::vector<std::string> ReactionsFromText(const std::string& text);

    // Message lists (newest first, appended to the caller's list) and priority queries. A page
    // goes on from the row (before, beforeOrder): rows of an older time, and rows of that time
    // stored before it (beforeOrder 0: older times only). before 0 (first overloads): the newest.
    void GetSingleChatMessages(std::list<SingleChatMessage>& list, const std::string& peer, int32_t limit,
                               int64_t before, int64_t beforeOrder = 0);
    void GetSingleChatMessages(std::list<ChatMessageVariant>& list, const std::string& peer, int32_t limit,
                               int64_t from, int64_t before, int64_t beforeOrder = 0);
    void GetGroupChatMessages(std::list<GroupChatMessage>& list, const std::string& roomName, int32_t limit,
                              int64_t before, int64_t beforeOrder = 0);
    void GetGroupChatMessages(std::list<ChatMessageVariant>& list, const std::string& roomName, int32_t limit,
                              int64_t from, int64_t before, int64_t beforeOrder = 0);
    void GetNewPriorityMessages(std::list<SingleChatMessage>& list, const std::string& peer, bool serverAckedOnly);
    void GetWaitingRoomUnAcknowledgedMessages(std::list<SingleChatMessage>& list);
    void GetWaitingRoomNewPriorityMessages(std::list<SingleChatMessage>& list);
    void GetWaitingRoomNewPriorityMessages(std::list<SingleChatMessage>& list, const std::string& peer);

    // Group chat info, engaged participants, sync records.
    void SetGroupChatInfo(const std::string& chatId, const std::string& name, bool persistent);
    bool GetGroupChatPersistent(const std::string& chatId);
    // The same, none when no information of the room is stored.
    std::optional<bool> FindGroupChatPersistent(const std::string& chatId);
    std::string GetGroupChatName(const std::string& chatId);
    bool EngageGroupChatParticipant(const std::string& chatId, const std::string& zumiId, int64_t utcTime);
    void GetEngagedGroupChatParticipants(std::list<EngagedGroupChatParticipant>& list, const std::string& chatId);
    std::unique_ptr<MessageSyncRecord> GetMessageSyncRecords(const std::string& chatId);
    void InsertOrUpdateMessageSyncRecord(const std::string& chatId, const MessageSyncRecord& record);
    void DeleteMessageSyncRecord(const std::string& chatId);

    // Chat lists and the server-id map.
    std::list<RecentChat> GetRecentChats();
    std::list<RecentChat> GetHiddenChats();
    RecentChat GetRecentChat(const std::string& jid);
    RecentChat GetHiddenChat(const std::string& jid);
    // Commits at once unless asked to join the batch (the archiving of a message, whose row
    // lands with it).
    void AddRecentChat(const std::string& jid, uint64_t time, bool isGroup, bool commitNow = true);
    void RemoveRecentChat(const std::string& jid);
    std::set<std::string> GetAllGroupChats();
    void InsertServerMessageID(const std::string& serverMessageId, int64_t localMessageId, int32_t messageKind);
    // The local id mapped to a server id of that kind; 0: none.
    int64_t FindServerMessageID(const std::string& serverMessageId, int32_t messageKind);

    // "Now" of the priority and waiting-room queries, in ms (the server-synchronised clock once
    // the session sets it; the local clock until then). Empty restores the local clock.
    static void SetClock(std::function<int64_t()> nowMs);
    static int64_t NowMs();

    // --- File and key ---
    // The key the XMPP session received from the server; takes effect at the next Open.
    void SetKey(DatabaseKey newKey);
    // Replaces the key with a new random one (the server had none); KeyText gives it for
    // the server's private storage.
    void GenerateNewKey();
    std::string KeyText();
    // Opens or creates the account's database, repairs or converts the file where needed,
    // brings the schema up to date and reads the PIN settings. Does nothing while open.
    void Open();
    bool IsOpen();
    const std::string& AccountName() const { return accountName; }
    // Empty until Open has computed it.
    std::string DatabasePath();
    bool Initial();
    bool UpgradeHiddenPrivate();
    // Creates and migrates the schema in one step: on failure nothing of it stays and the
    // engine's exception goes to the caller.
    void Init();

    // Deletes the database files of one account (database, journal, conversion leftovers,
    // dated backups) in the data folder and in the server's folder; with an empty name,
    // those of every account. Other files stay.
    static void DeleteDatabaseFiles(const std::string& accountName);

    // --- Roster, settings and subscription records ---
    // Each change of the server's room-subscription support empties the sync records.
    void UpdateMucSubEnabled(bool supported);
    // The whole roster replaces the stored one; a pushed item is added or replaced. An empty
    // version (no roster versioning on the server) stores nothing.
    void SaveRoster(const std::string& version, const gloox::Roster& roster);
    void SaveRoster(const std::string& version, const gloox::Roster& roster, const gloox::RosterItem& item);
    void RemoveRosterItem(const std::string& version, const gloox::Roster& roster, const std::string& bareJid);
    std::string RosterVersion();
    // Fills the map with new items (the caller owns them) and the stored version; an address
    // already in the map keeps its item. False, with an empty version and nothing added,
    // when no roster is stored or a stored item does not read, so the server sends it all.
    bool LoadRoster(std::string& version, gloox::Roster& roster);
    // The PIN lock code is kept only as a salted slow hash. RetrievePIN refreshes the
    // process-wide pinIsSet and returns it; CheckPIN compares a typed PIN in constant time.
    bool RetrievePIN();
    bool CheckPIN(const std::string& typed);
    // Stores a new PIN (empty: none); true when it reads back as stored.
    bool StorePIN(const std::string& pin);
    bool RetrieveEnablePINLock();
    bool StoreEnablePINLock(bool enabled);
    std::string RetrieveAutoAcceptList();
    // As RetrieveAutoAcceptList, but nothing when the list could not be read (no open
    // database, or the engine failed): a list not read is not an empty list.
    std::optional<std::string> ReadAutoAcceptList();
    void StoreAutoAcceptList(const std::string& list);
    // Senders whose contact requests are refused, by bare address ("account@server": a name
    // alone would refuse that account on every domain); keys compare without ASCII case. Rows
    // of an account name alone were written before and stand for the own domain's account.
    bool IsSubscriptionRejectUser(const std::string& accountId);
    void AddSubscriptionRejectUser(const std::string& accountId);
    void RemoveSubscriptionRejectUser(const std::string& accountId);

    // --- Meeting history records ---
    // Defined with the meeting history's records (ApplicationLayer/MeetingHistory), which the
    // reader builds; programs that call them link that library.
    // The new row's id; 0 when none was created.
    int64_t CreateNewMeetingRecord(const std::string& meetingId, int64_t startTime, int64_t endTime);
    void LogMeetingParticipantEvent(int64_t rowId, const std::string& accountId, int32_t eventType, int64_t time);
    // Note the order: the number first, but the account goes to the second column.
    void LogMeetingPhoneEvent(int64_t rowId, const std::string& phoneNumber, const std::string& accountId,
                              int32_t eventType, int64_t time);
    void LogMeetingTranscriberEvent(int64_t rowId, int32_t eventType, int64_t time);
    void LogMeetingMessage(int64_t rowId, const std::string& accountId, const std::string& displayName,
                           const std::string& text, int64_t time);
    void LogMeetingEndTime(int64_t rowId, int64_t endTime);
    // Oldest first.
    std::list<ZumiMeetingRecordMessage> GetMeetingMessages(int64_t rowId);
    // The meetings started strictly before `time`, latest first, at most maxCount, each with its
    // participants, its message count and first five messages, in six statements whatever
    // their number.
    std::vector<std::shared_ptr<ZumiMeetingRecord>> GetMeetingRecordsBeforeTimestamp(int64_t time, int32_t maxCount);
    // The record's row with all its events and messages.
    void DeleteMeetingRecord(int64_t rowId);

    // --- Sync records ---
    // Removes every chat's archive sync record, so each chat's next sync starts afresh.
    void DeleteMessageSyncRecord();

    // The frame of every record operation: the mutex for the whole call, the fallback
    // without touching anything while no database is open, and on an engine error the log
    // line "DatabaseService::<operation> Database exception: ..." and the repair of a
    // damaged file (after the outermost operation has ended).
    template <class R, class Body>
    R Run(const char* operation, R fallback, Body&& body);
    template <class Body>
    void Run(const char* operation, Body&& body);

    // Tests: folders in place of the client's data and server folders (empty restores
    // them), and the batch window in place of 5000 ms.
    static void SetFoldersForTesting(const std::string& dataFolder, const std::string& environmentFolder);
    static void SetBatchWindowForTesting(std::chrono::milliseconds window);

private:
    explicit DatabaseService(const std::string& account);

    void OnStop() override;

    // Opens a connection on the database path, applies the cipher, reads the schema and
    // checks that the cipher is active. 0 on success, else the engine's code (kNoCipher
    // when the engine encrypts nothing), with the reason in *error.
    int p_OpenConnection(std::string* error);
    void p_MoveOlderFile(const std::string& fileName);
    // Moves a bad file to its dated backup name and makes the new, empty one.
    bool p_SetAsideFile(const char* why);
    // Sets the closed connection's bad file aside, then opens and initialises a new one; the
    // two formats log a failed open (%1%: reason) and a failed schema (%1%, %2%: reasons).
    bool p_StartAfresh(const char* why, const char* openFailure, const char* initFailure);
    // The database file exists, 0600 and no symbolic link (the engine would follow one).
    bool p_MakePrivateFile();
    // The batch transaction; callers hold mutex.
    void p_BeginTransaction();
    void p_CommitTransaction();
    void p_CommitPendingTransaction();
    void p_ScheduleCommit();
    void p_CloseDatabase();
    void p_RecoverCorruptedDatabase(int errorCode);
    bool p_IsPlaintextDatabase();
    bool p_MigratePlaintextToEncrypted();
    void p_OperationFailed(const char* operation, const std::runtime_error& error);
    // Sets Acknowledged of priority records from the newest "acknowledged" markers each way.
    void p_MarkAcknowledged(SingleChatMessage& message);
    void p_MarkAcknowledged(const std::vector<SingleChatMessage*>& messages);
    // Keeps the waiting-room messages not older than their peer's last sent acknowledgement.
    void p_AppendWaitingRoom(std::list<SingleChatMessage>& list, std::vector<SingleChatMessage>& rows);
    bool p_CheckRoster();
    void p_SaveWholeRoster(const std::string& version, const gloox::Roster& roster);
    // One pushed roster change with its new version, in one step.
    void p_ChangeRoster(const char* operation, const std::string& version, const gloox::Roster& roster,
                        const std::function<void(SQLite::Database&)>& change);

    // The statements of the writes made for every message, prepared once per connection:
    // preparing them again for each message cost more than the writes themselves. The
    // statement for `sql` (a literal: the pointer is the key), reset and unbound. Callers
    // hold mutex with the database open, and use it before asking for the same one again.
    SQLite::Statement& p_Prepared(const char* sql);
    auto p_Preparer() {
        return [this](const char* sql) -> SQLite::Statement& { return p_Prepared(sql); };
    }
    // Before the connection closes or is replaced: a statement left prepared keeps the engine
    // from closing it.
    void p_DropPrepared();

    std::recursive_mutex mutex;
    std::unique_ptr<SQLite::Database> database;
    // After `database`, so it goes first at destruction too.
    std::map<const char*, std::unique_ptr<SQLite::Statement>> prepared;
    std::unique_ptr<SQLite::Transaction> pendingTransaction;
    const std::string accountName;
    std::string databasePath;
    DatabaseKey key;
    bool initial = false;
    bool upgradeHiddenPrivate = false;
    bool inMemory = false;
    // Operations nest (one calls another under the mutex); a damaged file is repaired only
    // when the outermost one has ended, so no caller holds a statement of a closed
    // connection. 0: no repair due.
    int operationDepth = 0;
    int pendingRepairCode = 0;
    bool repairing = false;
    std::string lastEngineError;
};

template <class R, class Body>
R DatabaseService::Run(const char* operation, R fallback, Body&& body) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!database) return fallback;
    ++operationDepth;
    std::optional<R> result;
    try {
        result.emplace(body(*database));
    } catch (const std::runtime_error& e) {
        result.reset();
        p_OperationFailed(operation, e);
    } catch (...) {
        result.reset();
    }
    if (--operationDepth == 0 && pendingRepairCode != 0) {
        const int code = pendingRepairCode;
        pendingRepairCode = 0;
        p_RecoverCorruptedDatabase(code);
    }
    return result ? std::move(*result) : std::move(fallback);
}

template <class Body>
void DatabaseService::Run(const char* operation, Body&& body) {
    Run(operation, false, [&body](SQLite::Database& db) {
        body(db);
        return true;
    });
}
