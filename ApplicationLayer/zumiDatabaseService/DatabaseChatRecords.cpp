// Chat history records: one-to-one and room messages, markers and reactions, the message
// lists and the priority and waiting-room queries. Every value is bound; only constant table
// and column texts are part of a statement.
#include <SQLiteCpp/Statement.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>

#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Platform/Json.h"
#include "Tools/Text/zumiStringUtils.h"

namespace zdb {
// Chat and user ids are stored in lower case, and each lookup must pass its id through here too:
// "=" in SQLite is case-sensitive by default, so an id bound as "Bob@x" would miss the row of
// "bob@x".
std::string ChatKey(std::string text) { return AsciiLower(std::move(text)); }
}  // namespace zdb

namespace {

using DS = DatabaseService;
using zdb::ChatKey;

// The window in which two stanzas with the same ids can be the same one: 10 minutes before the
// given time and 20 minutes after it, in milliseconds. The queries compare with > and <, so both
// ends are outside.
constexpr int64_t kWindowBeforeMs = 600000;
constexpr int64_t kWindowAfterMs = 1200000;
// The narrower window for room messages: 10 seconds before and 20 seconds after.
constexpr int64_t kRoomWindowBeforeMs = 10000;
constexpr int64_t kRoomWindowAfterMs = 20000;
// Four hours in milliseconds: how far back unacknowledged waiting-room messages are looked for.
constexpr int64_t kWaitingRoomSpanMs = 14400000;
// How far a local id moves on past ids of other stanzas before giving up.
constexpr int kMaxIdProbes = 1 << 16;

// Guards the replaceable clock. As function statics, the lock and the clock exist from their first
// use, even when that comes from another file's static initialisation.
std::mutex& ChatClockLock() {
    static std::mutex lock;
    return lock;
}
// Empty until SetClock is called; NowMs then uses the system's time.
std::function<int64_t()>& ChatClock() {
    static std::function<int64_t()> clock;
    return clock;
}

// SQL NULL reads as an empty text, which also covers the columns of a left join without a match.
std::string ChatText(const SQLite::Column& column) { return column.isNull() ? std::string() : column.getString(); }

// Gives 21 columns that ReadSingleMessage reads by position: 0 to 12 the message, 13 to 16 its
// priority row, 17 to 20 its waiting-room row. The left joins keep messages that lack either part.
// They match on the chat as well as the id, since ids are chosen per chat and two chats may hold
// the same one.
const char kJoinedMessages[] =
    "select * from SingleChatMessages6 left join SingleChatMessagePriorityInfo on SingleChatMessages6.MessageId = "
    "SingleChatMessagePriorityInfo.MessageId and SingleChatMessages6.ZumiId = SingleChatMessagePriorityInfo.ZumiId "
    "left join SingleChatWaitingRoomInfo on SingleChatMessages6.MessageId = SingleChatWaitingRoomInfo.MessageId and "
    "SingleChatMessages6.ZumiId = SingleChatWaitingRoomInfo.ZumiId ";

// Starts from the priority rows, so messages without one are left out. It gives 17 columns,
// without the waiting-room part, so WaitingRoom stays unset in what is read from it. The
// conditions the callers add on message columns also drop a priority row whose message is gone,
// because its columns are NULL.
const char kPriorityMessages[] =
    "select SingleChatMessages6.*, SingleChatMessagePriorityInfo.* from SingleChatMessagePriorityInfo left join "
    "SingleChatMessages6 on SingleChatMessages6.MessageId = SingleChatMessagePriorityInfo.MessageId and "
    "SingleChatMessages6.ZumiId = SingleChatMessagePriorityInfo.ZumiId left join SingleChatWaitingRoomInfo on "
    "SingleChatMessages6.MessageId = SingleChatWaitingRoomInfo.MessageId and SingleChatMessages6.ZumiId = "
    "SingleChatWaitingRoomInfo.ZumiId ";

// One message row (columns 0..12, then the priority and waiting-room parts when joined).
// False for a row the reader rejects: a system message sent by the user.
bool ReadSingleMessage(SQLite::Statement& s, DS::SingleChatMessage& m) {
    // The positions follow the column order of the table, which the insert below lists too. A
    // column added in the middle would shift all that follows, including the joined parts.
    m.ZumiId = ChatText(s.getColumn(0));
    m.MessageId = s.getColumn(1).getInt64();
    m.UTCTime = s.getColumn(2).getInt64();
    // Not stored, but derived from the milliseconds: 1700000000123 gives 1700000000.
    m.UTCTimeSeconds = static_cast<int64_t>(static_cast<uint64_t>(m.UTCTime) / 1000);
    m.Thread = ChatText(s.getColumn(3));
    m.MessageOrder = s.getColumn(4).getInt();
    m.SenderMessageId = ChatText(s.getColumn(5));
    m.Body = ChatText(s.getColumn(6));
    m.XHTML = ChatText(s.getColumn(7));
    m.Direction = s.getColumn(8).getInt();
    m.ServerAcked = s.getColumn(9).getInt() != 0;
    m.Type = s.getColumn(10).getInt();
    m.Markable = s.getColumn(11).getInt() != 0;
    m.ArrivalOrder = s.getColumn(12).getInt64();
    const int columns = s.getColumnCount();
    // Statements differ in width: the plain table has 13 columns, so the count is tested before
    // column 13 is touched. That column is the joined row's chat id, and NULL there means there is
    // no priority row. Columns 13 and 14 repeat the key, so the values start at 15.
    if (columns > 13 && !s.getColumn(13).isNull()) {
        m.Priority = std::make_shared<DS::SingleChatMessagePriority>();
        m.Priority->AlertInterval = static_cast<int32_t>(s.getColumn(15).getInt64());
        m.Priority->AlertExpireUTCTime = s.getColumn(16).getInt64();
    }
    // The same pattern four columns on: 17 and 18 repeat the key, 19 and 20 hold the values.
    if (columns > 17 && !s.getColumn(17).isNull()) {
        m.WaitingRoom = std::make_shared<DS::SingleChatMessageWaitingRoom>();
        m.WaitingRoom->CallId = ChatText(s.getColumn(19));
        m.WaitingRoom->ExpireUTCTime = s.getColumn(20).getInt64();
    }
    // The message has been filled by now even when the answer is false; callers must go by the
    // result.
    return !(m.Type == DS::System && m.Direction == 0);
}

// Rows of GroupChatMessages3, columns 0 to 10. Unlike the one-to-one reader it rejects nothing.
DS::GroupChatMessage ReadGroupMessage(SQLite::Statement& s) {
    DS::GroupChatMessage m;
    m.RoomName = ChatText(s.getColumn(0));
    m.SenderZumiId = ChatText(s.getColumn(1));
    m.MessageId = s.getColumn(2).getInt64();
    m.UTCTime = s.getColumn(3).getInt64();
    m.SenderMessageId = ChatText(s.getColumn(4));
    m.Body = ChatText(s.getColumn(5));
    m.XHTML = ChatText(s.getColumn(6));
    m.Direction = s.getColumn(7).getInt();
    m.Type = s.getColumn(8).getInt();
    m.Markable = s.getColumn(9).getInt() != 0;
    m.ArrivalOrder = s.getColumn(10).getInt64();
    return m;
}

// Rows of ChatMarker3. A marker is "displayed" or "acknowledged" among others; MarkMessageId names
// the message it is about, SenderMessageId the marker's own stanza.
DS::SingleChatMarker ReadSingleMarker(SQLite::Statement& s) {
    DS::SingleChatMarker m;
    m.ZumiId = ChatText(s.getColumn(0));
    m.MessageId = s.getColumn(1).getInt64();
    m.UTCTime = s.getColumn(2).getInt64();
    m.Thread = ChatText(s.getColumn(3));
    m.MessageOrder = s.getColumn(4).getInt();
    m.MarkMessageId = ChatText(s.getColumn(5));
    m.Marker = ChatText(s.getColumn(6));
    m.Direction = s.getColumn(7).getInt();
    m.ServerAcked = s.getColumn(8).getInt() != 0;
    m.SenderMessageId = ChatText(s.getColumn(9));
    return m;
}

// Rows of GroupChatMarker3, columns 0 to 7. A query may add columns behind these, as the one
// between two times does with its maximum, and they are ignored.
DS::GroupChatMarker ReadGroupMarker(SQLite::Statement& s) {
    DS::GroupChatMarker m;
    m.RoomName = ChatText(s.getColumn(0));
    m.ZumiId = ChatText(s.getColumn(1));
    m.MessageId = s.getColumn(2).getInt64();
    m.UTCTime = s.getColumn(3).getInt64();
    m.MarkMessageId = ChatText(s.getColumn(4));
    m.Marker = ChatText(s.getColumn(5));
    m.Direction = s.getColumn(6).getInt();
    m.SenderMessageId = ChatText(s.getColumn(7));
    return m;
}

// Rows of SingleChatReactions. The reactions are stored as one JSON text in column 6 and unpacked
// here, in the sorted order they were written in.
DS::SingleReactions ReadSingleReactions(SQLite::Statement& s) {
    DS::SingleReactions r;
    r.ZumiId = ChatText(s.getColumn(0));
    r.MessageId = s.getColumn(1).getInt64();
    r.UTCTime = s.getColumn(2).getInt64();
    r.Thread = ChatText(s.getColumn(3));
    r.MessageOrder = s.getColumn(4).getInt();
    r.ReactedMessageId = ChatText(s.getColumn(5));
    r.Reactions = DS::ReactionsFromText(ChatText(s.getColumn(6)));
    r.Direction = s.getColumn(7).getInt();
    r.ServerAcked = s.getColumn(8).getInt() != 0;
    r.SenderMessageId = ChatText(s.getColumn(9));
    return r;
}

// Rows of GroupChatReactions. There is no thread, order or acknowledgement column here, so the
// reactions are at 5, not at 6.
DS::GroupReactions ReadGroupReactions(SQLite::Statement& s) {
    DS::GroupReactions r;
    r.RoomName = ChatText(s.getColumn(0));
    r.ZumiId = ChatText(s.getColumn(1));
    r.MessageId = s.getColumn(2).getInt64();
    r.UTCTime = s.getColumn(3).getInt64();
    r.ReactedMessageId = ChatText(s.getColumn(4));
    r.Reactions = DS::ReactionsFromText(ChatText(s.getColumn(5)));
    r.Direction = s.getColumn(6).getInt();
    r.SenderMessageId = ChatText(s.getColumn(7));
    return r;
}

// The id under which a row of the given stanza goes: `base`, unless a row of another stanza
// already holds it; then the next id that is free or holds this same stanza (which the insert
// replaces). The probe selects SenderMessageId and Direction of the row at the id, with the
// key bound first and the id last (at position idIndex).
template <class Prepare>
int64_t ChatFreeId(Prepare&& prepare, const char* probe, const std::vector<std::string>& key, int64_t base,
                   const std::string& senderId, int32_t direction) {
    SQLite::Statement& s = prepare(probe);
    int64_t id = base;
    for (int attempt = 0; attempt < kMaxIdProbes; ++attempt, ++id) {
        // One prepared statement serves all attempts, and SQLite accepts new bindings just after a
        // reset.
        s.reset();
        s.clearBindings();
        int at = 1;
        for (const std::string& part : key) s.bind(at++, part);
        // The id goes behind the key parts: with room and sender as the key it is parameter 3,
        // with a single chat id it is parameter 2.
        s.bind(at, static_cast<int64_t>(id));
        if (!s.executeStep()) return id;
        // Same stanza, so its row may be replaced. With an empty senderId an occupied id is always
        // passed over. For example, with base 1000 held by another stanza and 1001 free, the row
        // goes to 1001.
        if (!senderId.empty() && ChatText(s.getColumn(0)) == senderId && s.getColumn(1).getInt() == direction)
            return id;
    }
    // Reached after 65536 occupied ids in a row. Throwing leaves the caller's lambda before its
    // insert, so no stranger's row is overwritten.
    throw SQLite::Exception("no free local id for the row", -1);
}

// The row a one-to-one stanza is a re-delivery of: same sender's id and direction, and the same
// body or a time within the duplicate window. Ids are not unique over time (a client's counter
// starts again), so an id alone never makes two messages one. 0: none.
// The search goes by the sender's id ("+" keeps the time index, which could serve the order,
// out of it): by time it read every message of the chat, for each message stored.
template <class Prepare>
int64_t SingleCopyId(Prepare&& prepare, const std::string& key, int32_t direction, const std::string& senderId,
                     const std::string& body, int64_t utcTime) {
    // Without a sender's id nothing identifies the stanza, so it counts as new.
    if (senderId.empty()) return 0;
    // An equal body matches at any distance in time; a different body, such as an edited or
    // re-encoded one, matches within the window. If several rows qualify, the newest is taken.
    SQLite::Statement& s = prepare(
                        "select MessageId from SingleChatMessages6 where ZumiId = ? and Direction = ? and "
                        "SenderMessageId = ? and (Body = ? or (UTCTime > ? and UTCTime < ?)) order by +UTCTime desc "
                        "limit 1");
    s.bind(1, key);
    s.bind(2, direction);
    s.bind(3, senderId);
    s.bind(4, body);
    // For a stanza of 12:00 this accepts stored rows between 11:50 and 12:20, both ends excluded.
    s.bind(5, static_cast<int64_t>(utcTime - kWindowBeforeMs));
    s.bind(6, static_cast<int64_t>(utcTime + kWindowAfterMs));
    return s.executeStep() ? s.getColumn(0).getInt64() : 0;
}

// Messages of one time keep the order in which they were stored (the archive's result order,
// then arrival): every read breaks a tie of times by this number, which only grows.
template <class Prepare>
int64_t ChatNextOrder(Prepare&& prepare, const char* newest) {
    SQLite::Statement& s = prepare(newest);
    // max() over an empty table still returns a row, holding NULL, so the null test is what makes
    // the first number 1. With a highest number of 41 the next is 42.
    return s.executeStep() && !s.getColumn(0).isNull() ? s.getColumn(0).getInt64() + 1 : 1;
}

// The order number of the row at (key..., id), kept when the same message is stored again; 0: no row.
template <class Prepare>
int64_t ChatStoredOrder(Prepare&& prepare, const char* sql, const std::vector<std::string>& key, int64_t id) {
    // Callers must ask before their "insert or replace", which removes the old row together with
    // its number.
    SQLite::Statement& s = prepare(sql);
    int at = 1;
    for (const std::string& part : key) s.bind(at++, part);
    s.bind(at, static_cast<int64_t>(id));
    return s.executeStep() ? s.getColumn(0).getInt64() : 0;
}

// Takes the first row and leaves the rest unread; null when there is none. Statements that can
// match several rows decide by their order which one that is.
template <class T, class Read>
std::shared_ptr<T> ChatFirstRow(SQLite::Statement& s, Read read) {
    if (!s.executeStep()) return nullptr;
    return std::make_shared<T>(read(s));
}

}  // namespace

void DatabaseService::SetClock(std::function<int64_t()> nowMs) {
    std::lock_guard<std::mutex> lock(ChatClockLock());
    // An empty function puts the system's time back.
    ChatClock() = std::move(nowMs);
}

int64_t DatabaseService::NowMs() {
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(ChatClockLock());
        // Copied so that the clock runs without the lock; a clock that calls SetClock would
        // otherwise block itself.
        clock = ChatClock();
    }
    return clock ? clock() : NowMilliseconds(0);
}

std::string DatabaseService::ReactionsText(std::vector<std::string> reactions) {
    // Sorting the copy gives one text for one set of reactions: {"b","a"} and {"a","b"} are stored
    // alike. GetSingleReactions and GetGroupReactions compare this text in SQL, so a change to the
    // order or to the writer's settings would stop them finding rows already stored.
    std::sort(reactions.begin(), reactions.end());
    Json::Value array(Json::arrayValue);
    for (const std::string& r : reactions) array.append(r);
    return Json::writeString(Json::StreamWriterBuilder(), array);
}

std::vector<std::string> DatabaseService::ReactionsFromText(const std::string& text) {
    std::vector<std::string> reactions;
    // An empty text, text that is no JSON and JSON that is no array all give an empty list, and
    // elements that are not strings are left out, so one bad row does not break the reading of a
    // list.
    if (text.empty()) return reactions;
    Json::Value value;
    if (!zplat::ParseJson(text, value) || !value.isArray()) return reactions;
    for (const Json::Value& element : value)
        if (element.isString()) reactions.push_back(element.asString());
    return reactions;
}

// ---- Messages ----

bool DatabaseService::InsertSingleChatMessage(const std::string& peer, const SingleChatMessage& message,
                                              int64_t& messageId) {
    // Stores a message, or stores it again over the row it is a re-delivery of. SingleCopyId
    // decides which; a new message gets an id from ChatFreeId. The priority and waiting-room parts
    // go to tables of their own under the same chat and id, in the same transaction.
    return Run("InsertSingleChatMessage", false, [&](SQLite::Database& db) {
        p_BeginTransaction();
        const auto prepare = p_Preparer();
        const std::string key = ChatKey(peer);
        const int64_t seconds = message.UTCTimeSeconds;
        // The id is the time in seconds with the low 16 bits of the order behind it: second 100
        // and order 3 give 100 * 65536 + 3 = 6553603. Messages of one second so differ by their
        // order, and ids grow with time. The mask keeps a negative or large order from running
        // into the seconds.
        const int64_t base = static_cast<int64_t>((static_cast<uint64_t>(seconds) << 16) |
                                                  (static_cast<uint32_t>(message.MessageOrder) & 0xFFFFu));
        // A caller may give just the seconds; the milliseconds are then taken as zero. The derived
        // value is used both for finding a copy and for the row.
        const int64_t utcTime = message.UTCTime != 0 ? message.UTCTime : seconds * 1000;
        int64_t id = SingleCopyId(prepare, key, message.Direction, message.SenderMessageId, message.Body, utcTime);
        const bool replacing = id != 0;
        // The sender's id is passed empty on purpose: a re-delivery would have been found above,
        // so a row at this id is another message even if its sender's id is the same, as after a
        // client's counter starts again. It must be stepped over, not replaced.
        if (!replacing)
            id = ChatFreeId(prepare, "select SenderMessageId, Direction from SingleChatMessages6 where ZumiId = ? and MessageId = ?",
                            {key}, base, "", message.Direction);
        // Set before the row is written, so the caller should use it just when the method returns
        // true.
        messageId = id;
        // The insert replaces the row in the main table alone. Without these deletes, a message
        // that comes again without a priority or waiting-room part would keep the old one through
        // the joins.
        if (replacing) {
            for (const char* sql : {"delete from SingleChatMessagePriorityInfo where ZumiId = ? and MessageId = ?",
                                    "delete from SingleChatWaitingRoomInfo where ZumiId = ? and MessageId = ?"}) {
                SQLite::Statement remove(db, sql);
                remove.bind(1, key);
                remove.bind(2, static_cast<int64_t>(id));
                remove.exec();
            }
        }
        SQLite::Statement& insert = prepare(
                                 "insert or replace into SingleChatMessages6 ([ZumiId],[MessageId],[UTCTime],[Thread],"
                                 "[MessageOrder],[SenderMessageId],[Body],[XHTML],[Direction],[ServerAcked],[Type],"
                                 "[Markable],[ArrivalOrder]) values(?,?,?,?,?,?,?,?,?,?,?,?,?)");
        insert.bind(1, key);
        insert.bind(2, static_cast<int64_t>(id));
        insert.bind(3, static_cast<int64_t>(utcTime));
        insert.bind(4, message.Thread);
        insert.bind(5, message.MessageOrder);
        insert.bind(6, message.SenderMessageId);
        insert.bind(7, message.Body);
        insert.bind(8, message.XHTML);
        insert.bind(9, message.Direction);
        insert.bind(10, message.ServerAcked ? 1 : 0);
        insert.bind(11, message.Type);
        insert.bind(12, message.Markable ? 1 : 0);
        // A message stored again keeps its place among messages of the same time. A new one takes
        // the number its caller gives, and 0 means none was given: it then goes behind everything
        // stored, counted over all chats.
        insert.bind(13, static_cast<int64_t>(
                            replacing ? ChatStoredOrder(prepare, "select ArrivalOrder from SingleChatMessages6 where ZumiId = ? "
                                                            "and MessageId = ?", {key}, id)
                            : message.ArrivalOrder != 0
                                ? message.ArrivalOrder
                                : ChatNextOrder(prepare, "select max(ArrivalOrder) from SingleChatMessages6")));
        insert.exec();
        // Null means an ordinary message, and no row is written; the joins then give NULL and the
        // reader leaves Priority unset.
        if (message.Priority) {
            SQLite::Statement priority(db,
                                       "insert or replace into SingleChatMessagePriorityInfo ([ZumiId],[MessageId],"
                                       "[AlertInterval],[AlertExpireUTCTime]) values(?,?,?,?)");
            priority.bind(1, key);
            priority.bind(2, static_cast<int64_t>(id));
            priority.bind(3, static_cast<int64_t>(message.Priority->AlertInterval));
            priority.bind(4, static_cast<int64_t>(message.Priority->AlertExpireUTCTime));
            priority.exec();
        }
        if (message.WaitingRoom) {
            SQLite::Statement room(db,
                                   "insert or replace into SingleChatWaitingRoomInfo ([ZumiId],[MessageId],[CallId],"
                                   "[ExpireUTCTime]) values(?,?,?,?)");
            room.bind(1, key);
            room.bind(2, static_cast<int64_t>(id));
            room.bind(3, message.WaitingRoom->CallId);
            room.bind(4, static_cast<int64_t>(message.WaitingRoom->ExpireUTCTime));
            room.exec();
        }
        return true;
    });
}

// Lets a caller place an older archive page before everything stored, by numbering its messages
// below this value. The choice covers the whole table, not one chat. An empty table gives 0.
int64_t DatabaseService::LowestArrivalOrder(bool rooms) {
    int64_t lowest = 0;
    Run("LowestArrivalOrder", [&](SQLite::Database&) {
        const auto prepare = p_Preparer();
        SQLite::Statement& s = prepare(rooms ? "select min(ArrivalOrder) from GroupChatMessages3"
                                                  : "select min(ArrivalOrder) from SingleChatMessages6");
        if (s.executeStep() && !s.getColumn(0).isNull()) lowest = s.getColumn(0).getInt64();
    });
    return lowest;
}

bool DatabaseService::InsertGroupChatMessage(const GroupChatMessage& message, int64_t& messageId) {
    return Run("InsertGroupChatMessage", false, [&](SQLite::Database& db) {
        p_BeginTransaction();
        const auto prepare = p_Preparer();
        const std::string room = ChatKey(message.RoomName), sender = ChatKey(message.SenderZumiId);
        // The base is the time in milliseconds, and the key is room and sender, so people writing
        // in the same millisecond do not collide. Two messages from one sender at 5000 get 5000
        // and 5001. A stanza with the same sender's id, direction and time finds its own row again
        // and replaces it; unlike one-to-one messages, there is no search by body or time window.
        const int64_t id = ChatFreeId(prepare,
                                      "select SenderMessageId, Direction from GroupChatMessages3 where RoomName = ? and "
                                      "SenderZumiId = ? and MessageId = ?",
                                      {room, sender}, message.UTCTime, message.SenderMessageId, message.Direction);
        messageId = id;
        // Nonzero when the id belongs to this very stanza, stored before.
        const int64_t order = ChatStoredOrder(
            prepare, "select ArrivalOrder from GroupChatMessages3 where RoomName = ? and SenderZumiId = ? and MessageId = ?",
            {room, sender}, id);
        SQLite::Statement& insert = prepare(
                                 "insert or replace into GroupChatMessages3 ([RoomName],[SenderZumiId],[MessageId],"
                                 "[UTCTime],[SenderMessageId],[Body],[XHTML],[Direction],[Type],[Markable],"
                                 "[ArrivalOrder]) values(?,?,?,?,?,?,?,?,?,?,?)");
        insert.bind(1, room);
        insert.bind(2, sender);
        insert.bind(3, static_cast<int64_t>(id));
        insert.bind(4, static_cast<int64_t>(message.UTCTime));
        insert.bind(5, message.SenderMessageId);
        insert.bind(6, message.Body);
        insert.bind(7, message.XHTML);
        insert.bind(8, message.Direction);
        insert.bind(9, message.Type);
        insert.bind(10, message.Markable ? 1 : 0);
        // The old number first, then the caller's, then the next free one, as for one-to-one
        // messages.
        insert.bind(11, static_cast<int64_t>(order != 0                  ? order
                                             : message.ArrivalOrder != 0 ? message.ArrivalOrder
                                                 : ChatNextOrder(prepare, "select max(ArrivalOrder) from GroupChatMessages3")));
        insert.exec();
        return true;
    });
}

std::shared_ptr<DatabaseService::SingleChatMessage> DatabaseService::GetLastRecvSingleChatMessage(
    const std::string& peer) {
    // Direction 1 is received, 0 is sent. The plain table is read without the joins, so Priority
    // and WaitingRoom are unset in the result and nothing is marked as acknowledged.
    return Run("GetLastRecvSingleChatMessage", std::shared_ptr<SingleChatMessage>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from SingleChatMessages6 where [ZumiId] = ? and [Direction] = ? order by UTCTime "
                            "desc, ArrivalOrder desc limit 1");
        s.bind(1, ChatKey(peer));
        s.bind(2, 1);
        auto m = std::make_shared<SingleChatMessage>();
        if (!s.executeStep() || !ReadSingleMessage(s, *m)) return std::shared_ptr<SingleChatMessage>();
        return m;
    });
}

std::shared_ptr<DatabaseService::GroupChatMessage> DatabaseService::GetLastRecvGroupChatMessage(
    const std::string& roomName) {
    return Run("GetLastRecvGroupChatMessage", std::shared_ptr<GroupChatMessage>(), [&](SQLite::Database& db) {
        // With equal times the message stored last wins.
        SQLite::Statement s(db,
                            "select * from GroupChatMessages3 where [RoomName] = ? and [Direction] = ? order by UTCTime "
                            "desc, ArrivalOrder desc limit 1");
        s.bind(1, ChatKey(roomName));
        s.bind(2, 1);
        return ChatFirstRow<GroupChatMessage>(s, ReadGroupMessage);
    });
}

std::shared_ptr<DatabaseService::SingleChatMessage> DatabaseService::GetSingleChatMessage(
    const std::string& peer, const std::string& thread, const std::string& senderMessageId, const std::string& body,
    int64_t utcTimeSeconds) {
    // Finds the stored form of a stanza by all it carries: chat, thread, sender's id, body and a
    // time near the given one. The first row decides; if the reader rejects it, no further row is
    // tried. The chat id is lower-cased, the other texts must match exactly.
    auto found = Run("GetSingleChatMessage by thread id and message order", std::shared_ptr<SingleChatMessage>(),
                     [&](SQLite::Database& db) {
        SQLite::Statement s(db, std::string(kJoinedMessages) +
                                    "where SingleChatMessages6.ZumiId = ? and SingleChatMessages6.Thread = ? and "
                                    "SingleChatMessages6.SenderMessageId = ? and SingleChatMessages6.Body = ? and "
                                    "SingleChatMessages6.UTCTime > ? and SingleChatMessages6.UTCTime < ?");
        // The parameter is in seconds while the column and the window are in milliseconds.
        const int64_t t = utcTimeSeconds * 1000;
        s.bind(1, ChatKey(peer));
        s.bind(2, thread);
        s.bind(3, senderMessageId);
        s.bind(4, body);
        s.bind(5, static_cast<int64_t>(t - kWindowBeforeMs));
        s.bind(6, static_cast<int64_t>(t + kWindowAfterMs));
        auto m = std::make_shared<SingleChatMessage>();
        if (!s.executeStep() || !ReadSingleMessage(s, *m)) return std::shared_ptr<SingleChatMessage>();
        return m;
    });
    // Done after Run has returned, because it runs marker queries of its own; the message's
    // statement is finished by then.
    if (found) p_MarkAcknowledged(*found);
    return found;
}

std::shared_ptr<DatabaseService::SingleChatMessage> DatabaseService::GetSingleChatMessage(int64_t messageId) {
    // Searches by id alone, across all chats, and returns the first row found. Where the chat is
    // known, a lookup that includes it is more exact, since ids are chosen per chat.
    auto found = Run("GetSingleChatMessage by message id", std::shared_ptr<SingleChatMessage>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db, std::string(kJoinedMessages) + "where SingleChatMessages6.MessageId = ?");
        s.bind(1, static_cast<int64_t>(messageId));
        auto m = std::make_shared<SingleChatMessage>();
        if (!s.executeStep() || !ReadSingleMessage(s, *m)) return std::shared_ptr<SingleChatMessage>();
        return m;
    });
    if (found) p_MarkAcknowledged(*found);
    return found;
}

std::shared_ptr<DatabaseService::GroupChatMessage> DatabaseService::GetGroupChatMessage(
    const std::string& roomName, const std::string& senderZumiId, const std::string& senderMessageId,
    const std::string& body, int64_t utcTime) {
    // The room counterpart, with its time already in milliseconds and the window of 10 seconds
    // before to 20 seconds after. A stored time of exactly utcTime + 20000 is no longer found.
    return Run("GetGroupChatMessage", std::shared_ptr<GroupChatMessage>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from GroupChatMessages3 where [RoomName] = ? and [SenderZumiId] = ? and "
                            "[SenderMessageId] = ? and [Body] = ? and [UTCTime] > ? and [UTCTime] < ?");
        s.bind(1, ChatKey(roomName));
        s.bind(2, ChatKey(senderZumiId));
        s.bind(3, senderMessageId);
        s.bind(4, body);
        s.bind(5, static_cast<int64_t>(utcTime - kRoomWindowBeforeMs));
        s.bind(6, static_cast<int64_t>(utcTime + kRoomWindowAfterMs));
        return ChatFirstRow<GroupChatMessage>(s, ReadGroupMessage);
    });
}

// By id alone, across rooms and senders; the first row found is returned.
std::shared_ptr<DatabaseService::GroupChatMessage> DatabaseService::GetGroupChatMessage(int64_t messageId) {
    return Run("GetGroupChatMessage by message id", std::shared_ptr<GroupChatMessage>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db, "select * from GroupChatMessages3 where [MessageId] = ?");
        s.bind(1, static_cast<int64_t>(messageId));
        return ChatFirstRow<GroupChatMessage>(s, ReadGroupMessage);
    });
}

namespace {
// The statement must take its parameters in this order: the new flag, the chat, the id. An update
// that matches no row changes nothing and raises no error.
void ChatAck(SQLite::Database& db, const char* sql, const std::string& peer, int64_t messageId) {
    SQLite::Statement s(db, sql);
    s.bind(1, 1);
    s.bind(2, ChatKey(peer));
    s.bind(3, static_cast<int64_t>(messageId));
    s.exec();
}

// Each statement must have exactly one parameter, the chat's key. They run in the order given and
// share the caller's transaction.
void ChatDelete(SQLite::Database& db, std::initializer_list<const char*> statements, const std::string& key) {
    for (const char* sql : statements) {
        SQLite::Statement s(db, sql);
        s.bind(1, key);
        s.exec();
    }
}
}  // namespace

void DatabaseService::SetChatMessageAcked(const std::string& peer, int64_t messageId) {
    Run("SetChatMessageAcked", [&](SQLite::Database& db) {
        p_BeginTransaction();
        ChatAck(db, "update SingleChatMessages6 set ServerAcked = ? where ZumiId = ? and MessageId = ?", peer, messageId);
    });
}

int64_t DatabaseService::FindSingleChatMessageId(const std::string& peer, int32_t direction,
                                                 const std::string& senderMessageId) {
    // An empty sender's id would match every message stored without one.
    if (senderMessageId.empty()) return 0;
    // Looks at neither body nor time, so of several messages that share a sender's id the newest
    // is returned. Use FindSingleChatMessageCopy to ask whether a given stanza is already stored.
    return Run("FindSingleChatMessageId", int64_t{0}, [&](SQLite::Database& db) -> int64_t {
        SQLite::Statement s(db,
                            // By the sender's id, as SingleCopyId: the time index would read the whole chat.
                            "select MessageId from SingleChatMessages6 where ZumiId = ? and Direction = ? and "
                            "SenderMessageId = ? order by +UTCTime desc limit 1");
        s.bind(1, ChatKey(peer));
        s.bind(2, direction);
        s.bind(3, senderMessageId);
        return s.executeStep() ? s.getColumn(0).getInt64() : 0;
    });
}

int64_t DatabaseService::FindSingleChatMessageCopy(const std::string& peer, int32_t direction,
                                                   const std::string& senderMessageId, const std::string& body,
                                                   int64_t utcTime) {
    // Applies the rule InsertSingleChatMessage uses, without writing: a nonzero result is the row
    // that insert would replace. The time must be in milliseconds and filled in, because the
    // fallback from seconds is made in the insert and not here.
    return Run("FindSingleChatMessageCopy", int64_t{0}, [&](SQLite::Database&) {
        return SingleCopyId(p_Preparer(), ChatKey(peer), direction, senderMessageId, body, utcTime);
    });
}

void DatabaseService::DeleteSingleChatMessages5(const std::string& peer) {
    Run("DeleteSingleChatMessages5", [&](SQLite::Database& db) {
        p_BeginTransaction();
        // The sync record goes with the messages: it says how far the history has been fetched,
        // and if it stayed, the deleted range would look as if it were still there. The side
        // tables go too, or a later message that got the same id would pick up an old priority.
        // Markers and reactions are kept.
        ChatDelete(db,
                   {"DELETE FROM SingleChatMessages6 WHERE ZumiId = ?;", "DELETE FROM SyncMessage5 WHERE ChatId = ?;",
                    "DELETE FROM SingleChatMessagePriorityInfo WHERE ZumiId = ?;",
                    "DELETE FROM SingleChatWaitingRoomInfo WHERE ZumiId = ?;", "DELETE FROM RecentChats4 WHERE Jid = ?",
                    "DELETE FROM HiddenChats WHERE Jid = ?"},
                   ChatKey(peer));
    });
}

void DatabaseService::DeleteGroupChatMessages(const std::string& roomName) {
    Run("DeleteGroupChatMessages", [&](SQLite::Database& db) {
        p_BeginTransaction();
        // Rooms have no priority or waiting-room tables, so four statements are enough. Markers
        // and reactions are kept here too.
        ChatDelete(db,
                   {"DELETE FROM GroupChatMessages3 WHERE RoomName = ?;", "DELETE FROM SyncMessage5 WHERE ChatId = ?;",
                    "DELETE FROM RecentChats4 WHERE Jid = ?", "DELETE FROM HiddenChats WHERE Jid = ?"},
                   ChatKey(roomName));
    });
}

// The reverse of FindServerMessageID. The kind is needed because a message and a marker may have
// the same local id. Empty when the row is not known to the server's archive.
std::string DatabaseService::GetLocalMessageServerMessageID(int64_t localMessageId, int32_t messageKind) {
    return Run("GetLocalMessageServerMessageID", std::string(), [&](SQLite::Database& db) {
        SQLite::Statement s(db, "select * from ServerMsgIdToLocalMsgId where [LocalMsgId] = ? and [MessageType] = ?");
        s.bind(1, static_cast<int64_t>(localMessageId));
        s.bind(2, messageKind);
        return s.executeStep() ? ChatText(s.getColumn(0)) : std::string();
    });
}

// ---- Markers and reactions ----

bool DatabaseService::InsertChatMarker(const SingleChatMarker& marker, int64_t& messageId) {
    // Markers take their time in milliseconds as the base of their id. The same stanza stored
    // again replaces its row, while a different marker of the same millisecond moves to the next
    // id. A marker without a sender's id cannot be recognised and gets a new row each time.
    return Run("InsertChatMarker (1-1)", false, [&](SQLite::Database& db) {
        p_BeginTransaction();
        const std::string key = ChatKey(marker.ZumiId);
        const int64_t id = ChatFreeId(p_Preparer(), "select SenderMessageId, Direction from ChatMarker3 where ZumiId = ? and MessageId = ?",
                                      {key}, marker.UTCTime, marker.SenderMessageId, marker.Direction);
        messageId = id;
        SQLite::Statement s(db,
                            "insert or replace into ChatMarker3 ([ZumiId],[MessageId],[UTCTime],[Thread],[MessageOrder],"
                            "[MarkMessageId],[MARKER],[Direction],[ServerAcked], [SenderMessageId]) "
                            "values(?,?,?,?,?,?,?,?,?,?)");
        s.bind(1, key);
        s.bind(2, static_cast<int64_t>(id));
        s.bind(3, static_cast<int64_t>(marker.UTCTime));
        s.bind(4, marker.Thread);
        s.bind(5, marker.MessageOrder);
        s.bind(6, marker.MarkMessageId);
        s.bind(7, marker.Marker);
        s.bind(8, marker.Direction);
        s.bind(9, marker.ServerAcked ? 1 : 0);
        s.bind(10, marker.SenderMessageId);
        s.exec();
        return true;
    });
}

bool DatabaseService::InsertChatMarker(const GroupChatMarker& marker, int64_t& messageId) {
    // As for one-to-one markers, with the room as part of the key: the same person's markers in
    // two rooms may share an id. Rooms store no thread, order or acknowledgement.
    return Run("InsertChatMarker (Group)", false, [&](SQLite::Database& db) {
        p_BeginTransaction();
        const std::string room = ChatKey(marker.RoomName), key = ChatKey(marker.ZumiId);
        const int64_t id = ChatFreeId(p_Preparer(),
                                      "select SenderMessageId, Direction from GroupChatMarker3 where RoomName = ? and "
                                      "ZumiId = ? and MessageId = ?",
                                      {room, key}, marker.UTCTime, marker.SenderMessageId, marker.Direction);
        messageId = id;
        SQLite::Statement s(db,
                            "insert or replace into GroupChatMarker3 ([RoomName],[ZumiId],[MessageId],[UTCTime],"
                            "[MarkMessageId],[MARKER],[Direction], [SenderMessageId]) values(?,?,?,?,?,?,?,?)");
        s.bind(1, room);
        s.bind(2, key);
        s.bind(3, static_cast<int64_t>(id));
        s.bind(4, static_cast<int64_t>(marker.UTCTime));
        s.bind(5, marker.MarkMessageId);
        s.bind(6, marker.Marker);
        s.bind(7, marker.Direction);
        s.bind(8, marker.SenderMessageId);
        s.exec();
        return true;
    });
}

bool DatabaseService::InsertReactions(const SingleReactions& reactions, int64_t& messageId) {
    // A change of reactions is a new stanza and so a new row; older rows for the same message
    // stay. Readers pick the latest row per message, as GetSingleReactionsBetweenTimestamp does.
    return Run("InsertReactions (1-1)", false, [&](SQLite::Database& db) {
        p_BeginTransaction();
        const std::string key = ChatKey(reactions.ZumiId);
        const int64_t id = ChatFreeId(p_Preparer(),
                                      "select SenderMessageId, Direction from SingleChatReactions where ZumiId = ? and "
                                      "MessageId = ?",
                                      {key}, reactions.UTCTime, reactions.SenderMessageId, reactions.Direction);
        messageId = id;
        SQLite::Statement s(db,
                            "insert or replace into SingleChatReactions ([ZumiId],[MessageId],[UTCTime],[Thread],"
                            "[MessageOrder],[ReactedMessageId],[Reactions],[Direction],[ServerAcked],[SenderMessageId]) "
                            "values(?,?,?,?,?,?,?,?,?,?)");
        s.bind(1, key);
        s.bind(2, static_cast<int64_t>(id));
        s.bind(3, static_cast<int64_t>(reactions.UTCTime));
        s.bind(4, reactions.Thread);
        s.bind(5, reactions.MessageOrder);
        s.bind(6, reactions.ReactedMessageId);
        // Must go through ReactionsText, since the lookup compares the stored text and not the
        // list.
        s.bind(7, ReactionsText(reactions.Reactions));
        s.bind(8, reactions.Direction);
        s.bind(9, reactions.ServerAcked ? 1 : 0);
        s.bind(10, reactions.SenderMessageId);
        s.exec();
        return true;
    });
}

bool DatabaseService::InsertReactions(const GroupReactions& reactions, int64_t& messageId) {
    // The person is part of the key beside the room, so two people reacting in the same
    // millisecond do not compete for an id.
    return Run("InsertReactions (Group)", false, [&](SQLite::Database& db) {
        p_BeginTransaction();
        const std::string room = ChatKey(reactions.RoomName), key = ChatKey(reactions.ZumiId);
        const int64_t id = ChatFreeId(p_Preparer(),
                                      "select SenderMessageId, Direction from GroupChatReactions where RoomName = ? and "
                                      "ZumiId = ? and MessageId = ?",
                                      {room, key}, reactions.UTCTime, reactions.SenderMessageId, reactions.Direction);
        messageId = id;
        SQLite::Statement s(db,
                            "insert or replace into GroupChatReactions ([RoomName],[ZumiId],[MessageId],[UTCTime],"
                            "[ReactedMessageId],[Reactions],[Direction],[SenderMessageId]) values(?,?,?,?,?,?,?,?)");
        s.bind(1, room);
        s.bind(2, key);
        s.bind(3, static_cast<int64_t>(id));
        s.bind(4, static_cast<int64_t>(reactions.UTCTime));
        s.bind(5, reactions.ReactedMessageId);
        s.bind(6, ReactionsText(reactions.Reactions));
        s.bind(7, reactions.Direction);
        s.bind(8, reactions.SenderMessageId);
        s.exec();
        return true;
    });
}

std::shared_ptr<DatabaseService::SingleChatMarker> DatabaseService::GetSingleChatMarker(
    const std::string& peer, const std::string& thread, const std::string& markMessageId, int64_t utcTime,
    const std::string& marker) {
    // Answers whether such a marker is stored already: same chat, thread, target message and kind,
    // with a time inside the wide window around utcTime. The sender's id is not compared, so the
    // same marker under another stanza id is found as well.
    return Run("GetSingleChatMarker", std::shared_ptr<SingleChatMarker>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from ChatMarker3 where [ZumiId] = ? and [Thread] = ? and [MarkMessageId] = ? and "
                            "[UTCTime] > ? and [UTCTime] < ? and [Marker] = ?");
        s.bind(1, ChatKey(peer));
        s.bind(2, thread);
        s.bind(3, markMessageId);
        s.bind(4, static_cast<int64_t>(utcTime - kWindowBeforeMs));
        s.bind(5, static_cast<int64_t>(utcTime + kWindowAfterMs));
        s.bind(6, marker);
        return ChatFirstRow<SingleChatMarker>(s, ReadSingleMarker);
    });
}

std::shared_ptr<DatabaseService::SingleChatMarker> DatabaseService::GetSingleChatMarker(int64_t messageId) {
    // By id alone, without the chat; the first row found is returned.
    return Run("GetSingleChatMarker", std::shared_ptr<SingleChatMarker>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db, "select * from ChatMarker3 where [MessageId] = ?");
        s.bind(1, static_cast<int64_t>(messageId));
        return ChatFirstRow<SingleChatMarker>(s, ReadSingleMarker);
    });
}

std::shared_ptr<DatabaseService::GroupChatMarker> DatabaseService::GetGroupChatMarker(
    const std::string& roomName, const std::string& zumiId, const std::string& markMessageId, int64_t utcTime,
    const std::string& marker) {
    // Uses the 10 and 20 minute window of the one-to-one markers, not the short one of room
    // messages.
    return Run("GetGroupChatMarker", std::shared_ptr<GroupChatMarker>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from GroupChatMarker3 where [RoomName] = ? and [ZumiId] = ? and [MarkMessageId] = "
                            "? and [UTCTime] > ? and [UTCTime] < ? and [Marker] = ?");
        s.bind(1, ChatKey(roomName));
        s.bind(2, ChatKey(zumiId));
        s.bind(3, markMessageId);
        s.bind(4, static_cast<int64_t>(utcTime - kWindowBeforeMs));
        s.bind(5, static_cast<int64_t>(utcTime + kWindowAfterMs));
        s.bind(6, marker);
        return ChatFirstRow<GroupChatMarker>(s, ReadGroupMarker);
    });
}

std::shared_ptr<DatabaseService::SingleReactions> DatabaseService::GetSingleReactions(
    const std::string& peer, const std::string& thread, const std::string& reactedMessageId, int64_t utcTime,
    const std::vector<std::string>& reactions) {
    return Run("GetSingleReactions", std::shared_ptr<SingleReactions>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from SingleChatReactions where [ZumiId] = ? and [Thread] = ? and "
                            "[ReactedMessageId] = ? and [UTCTime] > ? and [UTCTime] < ? and [Reactions] = ?");
        s.bind(1, ChatKey(peer));
        s.bind(2, thread);
        s.bind(3, reactedMessageId);
        s.bind(4, static_cast<int64_t>(utcTime - kWindowBeforeMs));
        s.bind(5, static_cast<int64_t>(utcTime + kWindowAfterMs));
        // The order in the argument does not matter, as the text is sorted before the comparison,
        // but the set must be the same: {"a"} does not find a row with {"a","b"}.
        s.bind(6, ReactionsText(reactions));
        return ChatFirstRow<SingleReactions>(s, ReadSingleReactions);
    });
}

std::shared_ptr<DatabaseService::GroupReactions> DatabaseService::GetGroupReactions(
    const std::string& roomName, const std::string& zumiId, const std::string& reactedMessageId, int64_t utcTime,
    const std::vector<std::string>& reactions) {
    // Adds the person to the comparison, so the same reactions from somebody else in the room do
    // not count.
    return Run("GetGroupReactions", std::shared_ptr<GroupReactions>(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from GroupChatReactions where [RoomName] = ? and [ZumiId] = ? and "
                            "[ReactedMessageId] = ? and [UTCTime] > ? and [UTCTime] < ? and [Reactions] = ?");
        s.bind(1, ChatKey(roomName));
        s.bind(2, ChatKey(zumiId));
        s.bind(3, reactedMessageId);
        s.bind(4, static_cast<int64_t>(utcTime - kWindowBeforeMs));
        s.bind(5, static_cast<int64_t>(utcTime + kWindowAfterMs));
        s.bind(6, ReactionsText(reactions));
        return ChatFirstRow<GroupReactions>(s, ReadGroupReactions);
    });
}

namespace {
// An empty id is looked up as "*". The queries compare with "=", so this matches a row stored
// under that very text and is no wildcard over chats.
std::string ChatKeyOrStar(const std::string& text) { return text.empty() ? std::string("*") : ChatKey(text); }
}  // namespace

DatabaseService::SingleChatMarker DatabaseService::GetLastDisplayedChatMarker(const std::string& peer, bool outgoing) {
    // Returns the newest "displayed" marker in one direction: outgoing ones (0) tell what this
    // user has seen, incoming ones (1) what the peer has seen. With no such marker a default one
    // comes back, and callers test its MessageId against 0.
    return Run("GetLastDisplayedChatMarkerTimestamp", SingleChatMarker(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from ChatMarker3 where [ZumiId] = ? and [Marker] = ? and [Direction] = ? order by "
                            "UTCTime desc limit 1");
        s.bind(1, ChatKeyOrStar(peer));
        s.bind(2, "displayed");
        s.bind(3, outgoing ? 0 : 1);
        return s.executeStep() ? ReadSingleMarker(s) : SingleChatMarker();
    });
}

int64_t DatabaseService::GetLastDisplayedChatMarkerTimestamp(const std::string& peer) {
    const SingleChatMarker m = GetLastDisplayedChatMarker(peer, true);
    // The time up to which this user has seen the chat, or 0 when nothing was marked yet.
    return m.MessageId != 0 ? m.UTCTime : 0;
}

DatabaseService::GroupChatMarker DatabaseService::GetLastDisplayedGroupChatMarker(const std::string& roomName) {
    // Considers just this user's own markers (direction 0); what others in the room have seen is
    // read by GetGroupChatMarkerBetweenTimestamp.
    return Run("GetLastDisplayedGroupChatMarkerTimestamp", GroupChatMarker(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from GroupChatMarker3 where [RoomName] = ? and [Marker] = ? and [Direction] = ? "
                            "order by UTCTime desc limit 1");
        s.bind(1, ChatKeyOrStar(roomName));
        s.bind(2, "displayed");
        s.bind(3, 0);
        return s.executeStep() ? ReadGroupMarker(s) : GroupChatMarker();
    });
}

int64_t DatabaseService::GetLastDisplayedGroupChatMarkerTimestamp(const std::string& roomName) {
    const GroupChatMarker m = GetLastDisplayedGroupChatMarker(roomName);
    return m.MessageId != 0 ? m.UTCTime : 0;
}

DatabaseService::SingleChatMarker DatabaseService::GetLastAcknowledgedChatMarker(const std::string& peer, bool outgoing,
                                                                                 bool serverAckedOnly) {
    return Run("GetLastAcknowledgedChatMarker", SingleChatMarker(), [&](SQLite::Database& db) {
        // The optional condition is a constant text without a parameter, so the positions bound
        // below are the same in both forms. With it, a marker the server has not confirmed is
        // passed over in favour of an older confirmed one.
        SQLite::Statement s(db, std::string("select * from ChatMarker3 where [ZumiId] = ? and ") +
                                    (serverAckedOnly ? "[ServerAcked] > 0 and " : "") +
                                    "[Marker] = ? and [Direction] = ? order by UTCTime desc limit 1");
        s.bind(1, ChatKeyOrStar(peer));
        s.bind(2, "acknowledged");
        s.bind(3, outgoing ? 0 : 1);
        return s.executeStep() ? ReadSingleMarker(s) : SingleChatMarker();
    });
}

DatabaseService::SingleChatMarker DatabaseService::GetWaitingRoomLastAcknowledgedChatMarker(const std::string& peer) {
    // Waiting-room messages are acknowledged apart from the normal chat with the same person, so
    // the thread is fixed in the statement. Just this user's own acknowledgements are read, and no
    // row gives a default marker with a UTCTime the callers compare against.
    return Run("GetWaitingRoomLastAcknowledgedChatMarker", SingleChatMarker(), [&](SQLite::Database& db) {
        SQLite::Statement s(db,
                            "select * from ChatMarker3 where [ZumiId] = ? and [Marker] = ? and [Direction] = ? and "
                            "[Thread] = 'waitingRoom' order by UTCTime desc limit 1");
        s.bind(1, ChatKey(peer));
        s.bind(2, "acknowledged");
        s.bind(3, 0);
        return s.executeStep() ? ReadSingleMarker(s) : SingleChatMarker();
    });
}

namespace {
template <class T, class Read>
std::list<std::shared_ptr<T>> ChatRange(SQLite::Database& db, const char* sql, const std::vector<std::string>& keys,
                                        int64_t from, int64_t to, int repeat, Read read) {
    SQLite::Statement s(db, sql);
    int at = 1;
    // A statement with a subquery needs the same values twice. With one key and repeat 2 the
    // positions are key 1, from 2, to 3, then key 4, from 5, to 6. The count must match the
    // statement's placeholders.
    for (int r = 0; r < repeat; ++r) {
        for (const std::string& k : keys) s.bind(at++, k);
        s.bind(at++, static_cast<int64_t>(from));
        s.bind(at++, static_cast<int64_t>(to));
    }
    std::list<std::shared_ptr<T>> rows;
    while (s.executeStep()) rows.push_back(std::make_shared<T>(read(s)));
    return rows;
}
}  // namespace

std::list<std::shared_ptr<DatabaseService::GroupChatMarker>> DatabaseService::GetGroupChatMarkerBetweenTimestamp(
    const std::string& roomName, int64_t from, int64_t to) {
    using L = std::list<std::shared_ptr<GroupChatMarker>>;
    return Run("GetGroupChatMarkerBetweenTimestamp", L(), [&](SQLite::Database& db) {
        // One marker per person, their newest in the range, both ends included. This relies on
        // SQLite's rule that with a single max() the other columns of "select *" come from the row
        // that holds the maximum. The extra last column is not read.
        return ChatRange<GroupChatMarker>(db,
                                          "select *, max(UTCTime) as maxUTCTime from GroupChatMarker3 where [RoomName] = "
                                          "? and [UTCTime] >= ? and [UTCTime] <= ? group by [ZumiId]",
                                          {ChatKey(roomName)}, from, to, 1, ReadGroupMarker);
    });
}

std::list<std::shared_ptr<DatabaseService::GroupReactions>> DatabaseService::GetGroupReactionsBetweenTimestamp(
    const std::string& roomName, int64_t from, int64_t to) {
    using L = std::list<std::shared_ptr<GroupReactions>>;
    return Run("GetGroupReactionsBetweenTimestamp", L(), [&](SQLite::Database& db) {
        // The inner query finds the newest time per message and person, the outer one fetches the
        // whole row with that time. Room and range are repeated outside, so a row of another room
        // with the same message, person and time is not joined in. Two rows of one person with
        // exactly the same newest time both come back.
        return ChatRange<GroupReactions>(
            db,
            "select g.* from GroupChatReactions as g join ( select [ReactedMessageId], [ZumiId], max([UTCTime]) as "
            "maxUTCTime from GroupChatReactions where [RoomName] = ? and [UTCTime] >= ? and [UTCTime] <= ? group by "
            "[ReactedMessageId], [ZumiId] ) as latest on latest.[ReactedMessageId] = g.[ReactedMessageId] and "
            "latest.[ZumiId] = g.[ZumiId] and latest.maxUTCTime = g.[UTCTime] where g.[RoomName] = ? and g.[UTCTime] "
            ">= ? and g.[UTCTime] <= ?",
            {ChatKey(roomName)}, from, to, 2, ReadGroupReactions);
    });
}

std::list<std::shared_ptr<DatabaseService::SingleReactions>> DatabaseService::GetSingleReactionsBetweenTimestamp(
    const std::string& peer, int64_t from, int64_t to) {
    using L = std::list<std::shared_ptr<SingleReactions>>;
    return Run("GetSingleReactionsBetweenTimestamp", L(), [&](SQLite::Database& db) {
        // Grouped by direction in place of the person, since a one-to-one chat has two sides: each
        // message gives at most one latest set from each, apart from rows with equal times.
        return ChatRange<SingleReactions>(
            db,
            "select g.* from SingleChatReactions as g join ( select [ReactedMessageId], [Direction], max([UTCTime]) as "
            "maxUTCTime from SingleChatReactions where [ZumiId] = ? and [UTCTime] >= ? and [UTCTime] <= ? group by "
            "[ReactedMessageId], [Direction] ) as latest on latest.[ReactedMessageId] = g.[ReactedMessageId] and "
            "latest.[Direction] = g.[Direction] and latest.maxUTCTime = g.[UTCTime] where g.[ZumiId] = ? and "
            "g.[UTCTime] >= ? and g.[UTCTime] <= ?;",
            {ChatKey(peer)}, from, to, 2, ReadSingleReactions);
    });
}

// Callers pass the id that InsertChatMarker gave out. GetLastAcknowledgedChatMarker with
// serverAckedOnly sees the marker from then on.
void DatabaseService::SetChatMarkerAcked(const std::string& peer, int64_t messageId) {
    Run("SetChatMarkerAcked", [&](SQLite::Database& db) {
        p_BeginTransaction();
        ChatAck(db, "update ChatMarker3 set ServerAcked = ? where ZumiId = ? and MessageId = ?", peer, messageId);
    });
}

void DatabaseService::SetReactionsAcked(const std::string& peer, int64_t messageId) {
    Run("SetReactionsAcked", [&](SQLite::Database& db) {
        p_BeginTransaction();
        ChatAck(db, "update SingleChatReactions set ServerAcked = ? where ZumiId = ? and MessageId = ?", peer,
                messageId);
    });
}

// ---- Lists and priority queries ----

void DatabaseService::p_MarkAcknowledged(SingleChatMessage& message) {
    // The flag lives in the priority part, so ordinary messages need no lookup.
    if (!message.Priority) return;
    uint64_t received = 0, sent = 0;
    if (message.Thread == "waitingRoom") {
        // `sent` stays 0 in this branch, so a waiting-room message this user sent is not marked
        // here.
        received = static_cast<uint64_t>(GetWaitingRoomLastAcknowledgedChatMarker(message.ZumiId).UTCTime);
    } else {
        // `received` is when this user last acknowledged, which settles received messages; `sent`
        // is when the peer last did, which settles sent ones.
        received = static_cast<uint64_t>(GetLastAcknowledgedChatMarker(message.ZumiId, true, false).UTCTime);
        sent = static_cast<uint64_t>(GetLastAcknowledgedChatMarker(message.ZumiId, false, false).UTCTime);
    }
    const uint64_t at = static_cast<uint64_t>(message.UTCTime);
    // An acknowledgement covers every message before it, and the comparison is strict: for a
    // received message of 5000, one at 5001 counts and one at 5000 does not. The flag is set but
    // not cleared, so it keeps what the caller had put there.
    if (message.Direction == 1 ? received > at : sent > at) message.Priority->Acknowledged = true;
}

void DatabaseService::p_MarkAcknowledged(const std::vector<SingleChatMessage*>& messages) {
    if (messages.empty()) return;
    // The peer is taken from the first message, so all must belong to one chat. That way a page
    // costs two marker queries, not two per message. Waiting-room messages need the other
    // overload; the callers leave that thread out.
    const std::string& peer = messages.front()->ZumiId;
    const uint64_t received = static_cast<uint64_t>(GetLastAcknowledgedChatMarker(peer, true, false).UTCTime);
    const uint64_t sent = static_cast<uint64_t>(GetLastAcknowledgedChatMarker(peer, false, false).UTCTime);
    for (SingleChatMessage* m : messages) {
        if (!m->Priority) continue;
        const uint64_t at = static_cast<uint64_t>(m->UTCTime);
        if (m->Direction == 1 ? received > at : sent > at) m->Priority->Acknowledged = true;
    }
}

namespace {
// A page ends at a row, not at a time: many messages share one second, so the next page goes
// on from (time, stored order) of the last row shown. An order of 0 reads strictly older times
// (older archive pages are stored with orders below 0).
std::string PageEnd(const char* table) {
    // Adds three parameters, which BindPageEnd fills: the time twice, then the order. After a last
    // row of time 5000 and order 7 the next page takes all rows below 5000 and those at 5000 with
    // an order below 7, so none is repeated or skipped.
    const std::string t = std::string(table) + ".";
    return "and (" + t + "UtcTime < ? or (" + t + "UtcTime = ? and " + t + "ArrivalOrder < ?)) ";
}
int BindPageEnd(SQLite::Statement& s, int at, int64_t before, int64_t beforeOrder) {
    s.bind(at++, static_cast<int64_t>(before));
    s.bind(at++, static_cast<int64_t>(before));
    // No stored number is below the smallest int64, so with it the second half of the condition is
    // never true and just earlier times remain.
    s.bind(at++, static_cast<int64_t>(beforeOrder != 0 ? beforeOrder : std::numeric_limits<int64_t>::min()));
    // Gives the position after its three, so callers can go on binding.
    return at;
}

// Steps a whole statement before anything else runs, so no marker query runs under it.
std::vector<DS::SingleChatMessage> ChatAccepted(SQLite::Statement& s) {
    std::vector<DS::SingleChatMessage> rows;
    while (s.executeStep()) {
        DS::SingleChatMessage m;
        // Rejected rows are skipped after the statement's limit has been applied, so a page may
        // hold fewer messages than the limit while older ones still exist.
        if (ReadSingleMessage(s, m)) rows.push_back(std::move(m));
    }
    return rows;
}
}  // namespace

void DatabaseService::GetSingleChatMessages(std::list<SingleChatMessage>& list, const std::string& peer, int32_t limit,
                                            int64_t before, int64_t beforeOrder) {
    // Held over the query and the marker lookups, so that a writer using the same mutex cannot add
    // an acknowledgement between them. It is recursive, so calls made from here can take it again.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Pointers into the list stay valid while it grows, as list nodes do not move. They also
    // confine the marking to the messages added by this call, when the list already had others.
    std::vector<SingleChatMessage*> added;
    const bool ran = Run("GetSingleChatMessages", false, [&](SQLite::Database& db) {
        // With `before` 0 the page condition is left out and the newest messages come first.
        // Waiting-room messages are kept out, as they have queries of their own.
        SQLite::Statement s(db, std::string(kJoinedMessages) +
                                    "where SingleChatMessages6.ZumiId = ? and SingleChatMessages6.Thread <> "
                                    "'waitingRoom' and (SingleChatMessages6.Type = ? or SingleChatMessages6.Type = ? ) " +
                                    (before != 0 ? PageEnd("SingleChatMessages6") : std::string()) +
                                    "order by SingleChatMessages6.UtcTime desc, SingleChatMessages6.ArrivalOrder desc limit ?");
        int at = 1;
        s.bind(at++, ChatKey(peer));
        s.bind(at++, static_cast<int>(Chat));
        s.bind(at++, static_cast<int>(System));
        // Bound under the same test that put the placeholders into the text; the two must stay in
        // step, or the limit lands on the wrong parameter.
        if (before != 0) at = BindPageEnd(s, at, before, beforeOrder);
        s.bind(at, limit);
        for (SingleChatMessage& m : ChatAccepted(s)) {
            list.push_back(std::move(m));
            added.push_back(&list.back());
        }
        return true;
    });
    // Outside the lambda, when its statement has been closed.
    if (ran) p_MarkAcknowledged(added);
}

void DatabaseService::GetSingleChatMessages(std::list<ChatMessageVariant>& list, const std::string& peer,
                                            int32_t limit, int64_t from, int64_t before, int64_t beforeOrder) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The page condition is always present here, so `before` must be a real upper time: 0 would
    // leave nothing from after 1970. `from` is included in the range, `before` is not unless
    // beforeOrder says where to go on within it.
    const bool ran = Run("GetSingleChatMessages", false, [&](SQLite::Database& db) {
        SQLite::Statement s(db, std::string(kJoinedMessages) +
                                    "where SingleChatMessages6.ZumiId = ? and SingleChatMessages6.Thread <> "
                                    "'waitingRoom' and (SingleChatMessages6.Type = ? or SingleChatMessages6.Type = ? ) " +
                                    PageEnd("SingleChatMessages6") +
                                    "and SingleChatMessages6.UtcTime >= ? order by "
                                    "SingleChatMessages6.UtcTime desc, SingleChatMessages6.ArrivalOrder desc limit ?");
        s.bind(1, ChatKey(peer));
        s.bind(2, static_cast<int>(Chat));
        s.bind(3, static_cast<int>(System));
        // The page end takes positions 4 to 6, so `from` is 7 and the limit 8.
        const int at = BindPageEnd(s, 4, before, beforeOrder);
        s.bind(at, static_cast<int64_t>(from));
        s.bind(at + 1, limit);
        for (SingleChatMessage& m : ChatAccepted(s)) list.emplace_back(std::move(m));
        return true;
    });
    if (!ran) return;
    // Walks the whole list, including what was there before the call, and picks the one-to-one
    // messages out of it. They are marked by the first one's chat, so the list should not mix
    // chats.
    std::vector<SingleChatMessage*> singles;
    for (ChatMessageVariant& v : list)
        if (auto* m = std::get_if<SingleChatMessage>(&v)) singles.push_back(m);
    p_MarkAcknowledged(singles);
}

void DatabaseService::GetGroupChatMessages(std::list<GroupChatMessage>& list, const std::string& roomName,
                                           int32_t limit, int64_t before, int64_t beforeOrder) {
    Run("GetGroupChatMessages", [&](SQLite::Database& db) {
        // Reads chat messages alone, without the system messages the one-to-one lists include.
        // Rooms have no priority part, so there is nothing to mark afterwards. `before` 0 again
        // means the newest page.
        SQLite::Statement s(db, std::string("select * from GroupChatMessages3 where [RoomName] = ? and [Type] = ? ") +
                                    (before != 0 ? PageEnd("GroupChatMessages3") : std::string()) +
                                    "order by [UtcTime] desc, [ArrivalOrder] desc limit ?");
        int at = 1;
        s.bind(at++, ChatKey(roomName));
        s.bind(at++, static_cast<int>(Chat));
        if (before != 0) at = BindPageEnd(s, at, before, beforeOrder);
        s.bind(at, limit);
        while (s.executeStep()) list.push_back(ReadGroupMessage(s));
    });
}

void DatabaseService::GetGroupChatMessages(std::list<ChatMessageVariant>& list, const std::string& roomName,
                                           int32_t limit, int64_t from, int64_t before, int64_t beforeOrder) {
    Run("GetGroupChatMessages", [&](SQLite::Database& db) {
        // Like the one-to-one form with a range, this one always has the page condition, so
        // `before` must be given.
        SQLite::Statement s(db, "select * from GroupChatMessages3 where [RoomName] = ? and [Type] = ? " +
                                    PageEnd("GroupChatMessages3") +
                                    "and [UtcTime] >= ? order by [UtcTime] desc, [ArrivalOrder] desc limit ?");
        s.bind(1, ChatKey(roomName));
        s.bind(2, static_cast<int>(Chat));
        // Positions 3 to 5 belong to the page end, then `from` at 6 and the limit at 7.
        const int at = BindPageEnd(s, 3, before, beforeOrder);
        s.bind(at, static_cast<int64_t>(from));
        s.bind(at + 1, limit);
        while (s.executeStep()) list.emplace_back(ReadGroupMessage(s));
    });
}

void DatabaseService::GetNewPriorityMessages(std::list<SingleChatMessage>& list, const std::string& peer,
                                             bool serverAckedOnly) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Without an open database nothing is looked up and the list stays as it is.
    if (!database) return;
    const SingleChatMarker last = GetLastAcknowledgedChatMarker(peer, true, serverAckedOnly);
    // Messages up to this user's last acknowledgement are no longer new. With none stored the
    // threshold is 0, and all that have not expired qualify.
    const int64_t threshold = last.MessageId != 0 ? last.UTCTime : 0;
    std::vector<SingleChatMessage*> added;
    const bool ran = Run("GetNewPriorityMessages", false, [&](SQLite::Database& db) {
        SQLite::Statement s(db, std::string(kPriorityMessages) +
                                    "where SingleChatMessagePriorityInfo.ZumiId = ? and SingleChatMessages6.Direction = ? "
                                    "and (SingleChatMessages6.Type = ? or SingleChatMessages6.Type = ? ) and "
                                    "SingleChatMessagePriorityInfo.AlertExpireUTCTime > ? and "
                                    "SingleChatMessages6.Thread <> 'waitingRoom' and SingleChatMessages6.UTCTime > ? "
                                    "order by SingleChatMessages6.UtcTime desc, SingleChatMessages6.ArrivalOrder desc");
        s.bind(1, ChatKey(peer));
        s.bind(2, 1);
        s.bind(3, static_cast<int>(Chat));
        s.bind(4, static_cast<int>(System));
        // The expiry is kept in seconds, unlike the message time next to it, which is in
        // milliseconds, so the clock is divided here: 1700000000123 is compared as 1700000000. An
        // alert expiring in this very second is already left out.
        s.bind(5, static_cast<int64_t>(NowMs() / 1000));
        s.bind(6, static_cast<int64_t>(threshold));
        for (SingleChatMessage& m : ChatAccepted(s)) {
            list.push_back(std::move(m));
            added.push_back(&list.back());
        }
        return true;
    });
    // With serverAckedOnly the threshold looks at confirmed acknowledgements, while the marking
    // counts unconfirmed ones too. A message can thus be listed and still carry Acknowledged, when
    // the acknowledgement has not reached the server.
    if (ran) p_MarkAcknowledged(added);
}

void DatabaseService::p_AppendWaitingRoom(std::list<SingleChatMessage>& list, std::vector<SingleChatMessage>& rows) {
    // Rows of several chats come mixed by time, so the acknowledgement time is looked up once per
    // chat and remembered.
    std::map<std::string, uint64_t> acknowledged;
    for (SingleChatMessage& m : rows) {
        auto at = acknowledged.find(m.ZumiId);
        if (at == acknowledged.end())
            at = acknowledged
                     .emplace(m.ZumiId,
                              static_cast<uint64_t>(GetWaitingRoomLastAcknowledgedChatMarker(m.ZumiId).UTCTime))
                     .first;
        // A message of the same time as the acknowledgement is kept here: with one at 5000,
        // messages of 5000 and 5001 stay and 4999 is dropped. The row is moved out, so `rows` is
        // spent after the call.
        if (static_cast<uint64_t>(m.UTCTime) >= at->second) list.push_back(std::move(m));
    }
}

void DatabaseService::GetWaitingRoomUnAcknowledgedMessages(std::list<SingleChatMessage>& list) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<SingleChatMessage> rows;
    const bool ran = Run("GetWaitingRoomUnAcknowledgedMessages", false, [&](SQLite::Database& db) {
        // Covers all chats and reads the message columns alone, so the results have no Priority or
        // WaitingRoom. Received messages (direction 1) of the last four hours are taken, newest
        // first.
        SQLite::Statement s(db,
                            "select SingleChatMessages6.* from SingleChatMessages6 left join SingleChatWaitingRoomInfo "
                            "on SingleChatMessages6.MessageId = SingleChatWaitingRoomInfo.MessageId and "
                            "SingleChatMessages6.ZumiId = SingleChatWaitingRoomInfo.ZumiId where "
                            "SingleChatMessages6.Thread = 'waitingRoom' and (SingleChatMessages6.Type = ? or "
                            "SingleChatMessages6.Type = ? ) and SingleChatMessages6.Direction = ? and "
                            "SingleChatMessages6.UTCTime > ? order by SingleChatMessages6.UTCTime desc, SingleChatMessages6.ArrivalOrder desc");
        s.bind(1, static_cast<int>(Chat));
        s.bind(2, static_cast<int>(System));
        s.bind(3, 1);
        s.bind(4, static_cast<int64_t>(NowMs() - kWaitingRoomSpanMs));
        rows = ChatAccepted(s);
        return true;
    });
    // The acknowledgement lookups wait until the rows have been read and the statement is closed;
    // the order of the rows is kept.
    if (ran) p_AppendWaitingRoom(list, rows);
}

void DatabaseService::GetWaitingRoomNewPriorityMessages(std::list<SingleChatMessage>& list) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<SingleChatMessage> rows;
    const bool ran = Run("GetWaitingRoomNewPriorityMessages", false, [&](SQLite::Database& db) {
        // Covers all chats. The expiry in seconds limits the age here, not the four-hour span, so
        // an older message with a long alert still appears. What is acknowledged is left out by
        // p_AppendWaitingRoom, and Acknowledged is not set on the rest.
        SQLite::Statement s(db, std::string(kPriorityMessages) +
                                    "where SingleChatMessages6.Thread = 'waitingRoom' and (SingleChatMessages6.Type = ? "
                                    "or SingleChatMessages6.Type = ? ) and SingleChatMessages6.Direction = ? and "
                                    "SingleChatMessagePriorityInfo.AlertExpireUTCTime > ? order by "
                                    "SingleChatMessages6.UtcTime desc, SingleChatMessages6.ArrivalOrder desc");
        s.bind(1, static_cast<int>(Chat));
        s.bind(2, static_cast<int>(System));
        s.bind(3, 1);
        s.bind(4, static_cast<int64_t>(NowMs() / 1000));
        rows = ChatAccepted(s);
        return true;
    });
    if (ran) p_AppendWaitingRoom(list, rows);
}

void DatabaseService::GetWaitingRoomNewPriorityMessages(std::list<SingleChatMessage>& list, const std::string& peer) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<SingleChatMessage> rows;
    const bool ran = Run("GetWaitingRoomNewPriorityMessages", false, [&](SQLite::Database& db) {
        // The same query for one chat. The peer's condition comes first in the text, which moves
        // each of the other parameters on by one.
        SQLite::Statement s(db, std::string(kPriorityMessages) +
                                    "where SingleChatMessagePriorityInfo.ZumiId = ? and SingleChatMessages6.Thread = "
                                    "'waitingRoom' and (SingleChatMessages6.Type = ? or SingleChatMessages6.Type = ? ) "
                                    "and SingleChatMessages6.Direction = ? and "
                                    "SingleChatMessagePriorityInfo.AlertExpireUTCTime > ? order by "
                                    "SingleChatMessages6.UtcTime desc, SingleChatMessages6.ArrivalOrder desc");
        s.bind(1, ChatKey(peer));
        s.bind(2, static_cast<int>(Chat));
        s.bind(3, static_cast<int>(System));
        s.bind(4, 1);
        s.bind(5, static_cast<int64_t>(NowMs() / 1000));
        rows = ChatAccepted(s);
        return true;
    });
    // With a single chat this makes one acknowledgement lookup, or none when no row was found.
    if (ran) p_AppendWaitingRoom(list, rows);
}
