// Group chat info, engaged participants, sync records, the recent and hidden chat lists and the
// map of server archive ids to local rows.
#include <SQLiteCpp/Statement.h>

#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

using zdb::ChatKey;

// SQL NULL and empty text both read as an empty string.
std::string ListText(const SQLite::Column& column) { return column.isNull() ? std::string() : column.getString(); }

// Reads by position, so it depends on "select *" giving Jid, Time and IsGroupChat in that order.
// The recent and the hidden table are both read through it and must keep the same layout.
DatabaseService::RecentChat ReadRecentChat(SQLite::Statement& s) {
    DatabaseService::RecentChat chat;
    chat.Jid = ListText(s.getColumn(0));
    chat.Time = static_cast<uint64_t>(s.getColumn(1).getInt64());
    chat.IsGroupChat = s.getColumn(2).getInt64() != 0;
    return chat;
}

// The list keeps the order the statement sorts by; an empty table gives an empty list.
std::list<DatabaseService::RecentChat> ReadRecentChats(SQLite::Database& db, const char* sql) {
    std::list<DatabaseService::RecentChat> chats;
    SQLite::Statement s(db, sql);
    while (s.executeStep()) chats.push_back(ReadRecentChat(s));
    return chats;
}

// The statement must have exactly one parameter, the chat's id. When no row matches, a default
// RecentChat comes back, which a caller can tell by its empty Jid.
DatabaseService::RecentChat ReadOneChat(SQLite::Database& db, const char* sql, const std::string& jid) {
    SQLite::Statement s(db, sql);
    s.bind(1, ChatKey(jid));
    return s.executeStep() ? ReadRecentChat(s) : DatabaseService::RecentChat();
}

}  // namespace

// The row is replaced as a whole, so the name and the flag must both be passed even when one of
// them changes. The id is lower-cased by ChatKey, as in the three readers below. The write joins a
// transaction that is not committed here.
void DatabaseService::SetGroupChatInfo(const std::string& chatId, const std::string& name, bool persistent) {
    Run("SetGroupChatInfo", [&](SQLite::Database& db) {
        p_BeginTransaction();
        SQLite::Statement s(db, "insert or replace into GroupChatInfo (ChatId, Name, Persistent) values(?,?,?);");
        s.bind(1, ChatKey(chatId));
        s.bind(2, name);
        s.bind(3, persistent ? 1 : 0);
        s.exec();
    });
}

// An unknown room and a room that is not persistent both give false; FindGroupChatPersistent tells
// them apart.
bool DatabaseService::GetGroupChatPersistent(const std::string& chatId) {
    return Run("GetGroupChatPersistent", false, [&](SQLite::Database& db) {
        SQLite::Statement s(db, "select * from GroupChatInfo where ChatId = ?");
        s.bind(1, ChatKey(chatId));
        return s.executeStep() && s.getColumn(2).getInt() != 0;
    });
}

// Three answers: empty when the room has no row, otherwise the stored flag. Use it where "not
// known yet" must lead to something other than "not persistent".
std::optional<bool> DatabaseService::FindGroupChatPersistent(const std::string& chatId) {
    return Run("GetGroupChatPersistent", std::optional<bool>(), [&](SQLite::Database& db) -> std::optional<bool> {
        SQLite::Statement s(db, "select * from GroupChatInfo where ChatId = ?");
        s.bind(1, ChatKey(chatId));
        if (!s.executeStep()) return std::nullopt;
        return s.getColumn(2).getInt() != 0;
    });
}

std::string DatabaseService::GetGroupChatName(const std::string& chatId) {
    return Run("GetGroupChatName", std::string(), [&](SQLite::Database& db) {
        SQLite::Statement s(db, "select * from GroupChatInfo where ChatId = ?");
        s.bind(1, ChatKey(chatId));
        // Column 1 is the name. A missing row and a NULL name both give an empty text.
        return s.executeStep() ? ListText(s.getColumn(1)) : std::string();
    });
}

// Storing a participant again replaces the row the table's key matches, so the newest call decides
// UTCTime, even when its time is the earlier one. Both ids are lower-cased.
bool DatabaseService::EngageGroupChatParticipant(const std::string& chatId, const std::string& zumiId,
                                                 int64_t utcTime) {
    return Run("EngageGroupChatParticipant", false, [&](SQLite::Database& db) {
        p_BeginTransaction();
        SQLite::Statement s(db,
                            "insert or replace into EngagedGroupChatParticipants ([ChatId],[ZumiId],[UTCTime]) "
                            "values(?,?,?)");
        s.bind(1, ChatKey(chatId));
        s.bind(2, ChatKey(zumiId));
        s.bind(3, static_cast<int64_t>(utcTime));
        s.exec();
        return true;
    });
}

// Appends to the caller's list without clearing it, so a list used twice holds both results.
void DatabaseService::GetEngagedGroupChatParticipants(std::list<EngagedGroupChatParticipant>& list,
                                                      const std::string& chatId) {
    Run("GetEngagedGroupChatParticipants", [&](SQLite::Database& db) {
        SQLite::Statement s(db, "select * from EngagedGroupChatParticipants where[ChatId] = ?");
        s.bind(1, ChatKey(chatId));
        while (s.executeStep()) {
            EngagedGroupChatParticipant p;
            p.ChatId = ListText(s.getColumn(0));
            p.ZumiId = ListText(s.getColumn(1));
            p.UTCTime = s.getColumn(2).getInt64();
            list.push_back(std::move(p));
        }
    });
}

// Null means that there is no record, either because the id is empty or because no row was found.
// The caller owns the returned copy; changes to it reach the table through
// InsertOrUpdateMessageSyncRecord.
std::unique_ptr<DatabaseService::MessageSyncRecord> DatabaseService::GetMessageSyncRecords(const std::string& chatId) {
    if (chatId.empty()) return nullptr;
    std::unique_ptr<MessageSyncRecord> record;
    Run("GetMessageSyncRecords", [&](SQLite::Database& db) {
        SQLite::Statement s(db, "select * from SyncMessage5 where ChatId = ?");
        s.bind(1, ChatKey(chatId));
        while (s.executeStep()) {
            // A new record for each row, so if several came the last one would be returned.
            record = std::make_unique<MessageSyncRecord>();
            record->OldestTimestamp = s.getColumn(1).getInt64();
            record->OldestMessageId = ListText(s.getColumn(2));
            record->NewestTimestamp = s.getColumn(3).getInt64();
            record->IsComplete = s.getColumn(4).getInt() != 0;
            record->IsGroupChat = s.getColumn(5).getInt() != 0;
        }
    });
    return record;
}

// Writes all the fields of the record, so a caller who wants to move one bound reads the record
// first, changes it and stores it whole. An empty id is ignored here as in the reader.
void DatabaseService::InsertOrUpdateMessageSyncRecord(const std::string& chatId, const MessageSyncRecord& record) {
    if (chatId.empty()) return;
    Run("InsertOrUpdateMessageSyncRecord", [&](SQLite::Database& db) {
        p_BeginTransaction();
        SQLite::Statement s(db,
                            "insert or replace into SyncMessage5 ([ChatId], [OldestTimestamp], [OldestMessageId], "
                            "[NewestTimestamp], [IsComplete], [IsGroupChat]) values(?,?,?,?,?,?)");
        s.bind(1, ChatKey(chatId));
        s.bind(2, static_cast<int64_t>(record.OldestTimestamp));
        s.bind(3, record.OldestMessageId);
        s.bind(4, static_cast<int64_t>(record.NewestTimestamp));
        s.bind(5, record.IsComplete ? 1 : 0);
        s.bind(6, record.IsGroupChat ? 1 : 0);
        const int changed = s.exec();
        zumiLog((ZumiFormat("DatabaseService::InsertOrUpdateMessageSyncRecord insert/update affected %1% rows") %
                 changed)
                    .str(),
                2);
    });
}

void DatabaseService::DeleteMessageSyncRecord(const std::string& chatId) {
    Run("DeleteMessageSyncRecord", [&](SQLite::Database& db) {
        p_BeginTransaction();
        SQLite::Statement s(db, "DELETE FROM SyncMessage5 WHERE ChatId = ?");
        s.bind(1, ChatKey(chatId));
        s.exec();
    });
}

// Newest first, as the hidden list below.
std::list<DatabaseService::RecentChat> DatabaseService::GetRecentChats() {
    return Run("GetRecentChats", std::list<RecentChat>(),
               [](SQLite::Database& db) { return ReadRecentChats(db, "select * from RecentChats4 order by Time desc"); });
}

std::list<DatabaseService::RecentChat> DatabaseService::GetHiddenChats() {
    return Run("GetHiddenChats", std::list<RecentChat>(),
               [](SQLite::Database& db) { return ReadRecentChats(db, "select * from HiddenChats order by Time desc"); });
}

DatabaseService::RecentChat DatabaseService::GetRecentChat(const std::string& jid) {
    return Run("GetRecentChat", RecentChat(),
               [&](SQLite::Database& db) { return ReadOneChat(db, "select * from RecentChats4 where Jid = ?", jid); });
}

DatabaseService::RecentChat DatabaseService::GetHiddenChat(const std::string& jid) {
    return Run("GetHiddenChat", RecentChat(), [&](SQLite::Database& db) {
        return ReadOneChat(db, "select * from HiddenChats where Jid = ? limit 1", jid);
    });
}

// Puts a chat into the recent list or moves its time forward, and takes it out of the hidden list.
// A chat is therefore in one list at a time, as RemoveRecentChat does the reverse. With commitNow
// false the changes stay in the open transaction, which lets a caller storing many messages commit
// once.
void DatabaseService::AddRecentChat(const std::string& jid, uint64_t time, bool isGroup, bool commitNow) {
    Run("AddRecentChat", [&](SQLite::Database&) {
        p_BeginTransaction();
        // Asked for with every message stored: its statements are kept prepared.
        const auto prepare = p_Preparer();
        const std::string key = ChatKey(jid);
        // The engine here predates upsert: insert when new, then keep the later time. The group
        // flag of an existing row stays.
        SQLite::Statement& insert = prepare("INSERT OR IGNORE INTO RecentChats4 (Jid, Time, IsGroupChat) VALUES (?, ?, ?)");
        insert.bind(1, key);
        insert.bind(2, static_cast<int64_t>(time));
        insert.bind(3, isGroup ? 1 : 0);
        insert.exec();
        // MAX keeps an old message from moving the chat back: with a stored Time of 2000, a call
        // with 1500 leaves 2000 and one with 2500 stores 2500.
        SQLite::Statement& later = prepare("UPDATE RecentChats4 SET Time = MAX(Time, ?) WHERE Jid = ?");
        later.bind(1, static_cast<int64_t>(time));
        later.bind(2, key);
        later.exec();
        // New activity brings a removed chat back.
        SQLite::Statement& unhide = prepare("delete from HiddenChats where Jid = ?");
        unhide.bind(1, key);
        unhide.exec();
        if (commitNow) p_CommitTransaction();
    });
}

// Removing a chat from the recent list hides it, with its time and group flag, and leaves its
// messages alone. The transaction is committed at once.
void DatabaseService::RemoveRecentChat(const std::string& jid) {
    Run("RemoveRecentChat", [&](SQLite::Database& db) {
        p_BeginTransaction();
        const std::string key = ChatKey(jid);
        // The copy must come before the delete, which would leave nothing to copy. "select *"
        // fills three named columns, so RecentChats4 must have just these three in this order. A
        // chat that is not in the recent list copies nothing, and a row already hidden stays.
        SQLite::Statement hide(db,
                               "insert or replace into HiddenChats (Jid, Time, IsGroupChat)select * from RecentChats4 "
                               "where Jid = ?");
        hide.bind(1, key);
        hide.exec();
        SQLite::Statement remove(db, "delete from RecentChats4 where Jid = ?");
        remove.bind(1, key);
        remove.exec();
        p_CommitTransaction();
    });
}

// Looks in both lists, so rooms the user removed are still found. UNION drops a room that appears
// twice.
std::set<std::string> DatabaseService::GetAllGroupChats() {
    return Run("GetAllGroupChats", std::set<std::string>(), [](SQLite::Database& db) {
        std::set<std::string> rooms;
        SQLite::Statement s(db,
                            "SELECT Jid FROM   RecentChats4 WHERE  IsGroupChat = 1 UNION SELECT Jid FROM   HiddenChats "
                            "WHERE  IsGroupChat = 1");
        while (s.executeStep()) rooms.insert(ListText(s.getColumn(0)));
        return rooms;
    });
}

// Returns 0 for an empty or unknown id, so 0 cannot serve as a local id here. The kind is part of
// the lookup, since messages, markers and other records live in separate tables with ids of their
// own. Server ids are bound as they are, without lower-casing.
int64_t DatabaseService::FindServerMessageID(const std::string& serverMessageId, int32_t messageKind) {
    if (serverMessageId.empty()) return 0;
    return Run("FindServerMessageID", int64_t{0}, [&](SQLite::Database& db) {
        SQLite::Statement s(db, "select LocalMsgId from ServerMsgIdToLocalMsgId where ServerMsgId = ? and MessageType = ?");
        s.bind(1, serverMessageId);
        s.bind(2, messageKind);
        return s.executeStep() ? static_cast<int64_t>(s.getColumn(0).getInt64()) : int64_t{0};
    });
}

// The other direction is GetLocalMessageServerMessageID. Both need the same messageKind that is
// stored here.
void DatabaseService::InsertServerMessageID(const std::string& serverMessageId, int64_t localMessageId,
                                            int32_t messageKind) {
    Run("InsertServerMessageID", [&](SQLite::Database& db) {
        p_BeginTransaction();
        SQLite::Statement s(db,
                            "insert or replace into ServerMsgIdToLocalMsgId ([ServerMsgId], [LocalMsgId], "
                            "[MessageType]) values(?,?,?)");
        s.bind(1, serverMessageId);
        s.bind(2, static_cast<int64_t>(localMessageId));
        s.bind(3, messageKind);
        s.exec();
    });
}
