// Schema and migrations: one file per older schema generation, built from the column lists
// the migration reads; after Open the exact rows, the final tables and indexes and the two
// flags, and a second Open that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "DatabaseTestSupport.h"

namespace {

using namespace dbtest;
using Lines = std::vector<std::string>;

// The test compares this list, with the case's extra tables added, for equality with the tables in
// the file. A new table has to be added here, and an older table that the migration failed to
// drop, such as SingleChatMessages4, makes the comparison fail as well.
const Lines kTables = {"ChatMarker3",
                       "ConfigParameters2",
                       "EngagedGroupChatParticipants",
                       "GroupChatInfo",
                       "GroupChatMarker3",
                       "GroupChatMessages3",
                       "GroupChatReactions",
                       "HiddenChats",
                       "MeetingHistory",
                       "MeetingHistoryMessage",
                       "MeetingHistoryParticipantEvent",
                       "MeetingHistoryPhoneEvent",
                       "MeetingHistoryTranscriberEvent",
                       "RecentChats4",
                       "ServerMsgIdToLocalMsgId",
                       "SingleChatMessagePriorityInfo",
                       "SingleChatMessages6",
                       "SingleChatReactions",
                       "SingleChatWaitingRoomInfo",
                       "SubscriptionReject",
                       "SyncMessage5",
                       "XMPPRoster",
                       "XMPPRosterVersion"};

// Compared as it stands, without sorting, so it has to follow the order in which SchemaNames lists
// names: chronoIndex comes last because small letters sort after capitals in byte order. The
// indexes SQLite creates by itself for primary keys are not listed.
const Lines kIndexes = {"ArrivalOrderIndex",
                        "ChatMarkerChronoIndex",
                        "ChatMarkerMarkMessageIdIndex",
                        "EngagedGroupChatParticipantsChatIdIndex",
                        "GroupChatArrivalOrderIndex",
                        "GroupChatMarker3ChronoIndex",
                        "GroupChatMarker3MarkMessageIdIndex",
                        "GroupChatMessagesChronoIndex",
                        "GroupChatReactionsMainIndex",
                        "MeetingHistoryMessageIdIndex",
                        "MeetingHistoryParticipantEventIdIndex",
                        "MeetingHistoryPhoneEventIdIndex",
                        "MeetingHistoryStartTimeIndex",
                        "MeetingHistoryTranscriberEventIdIndex",
                        "SenderMessageIdIndex",
                        "ServerMsgIdToLocalMsgIdLocalIndex",
                        "SingleChatReactionsMainIndex",
                        "chronoIndex"};

// The queries whose rows each case states; a table a case does not name must be empty
// unless the case is about it.
const std::map<std::string, std::string> kQueries = {
    {"messages",
     "SELECT ZumiId, MessageId, UTCTime, Thread, MessageOrder, SenderMessageId, Body, XHTML, Direction, ServerAcked, "
     "Type, Markable FROM SingleChatMessages6 ORDER BY ZumiId, MessageId"},
    {"rooms",
     "SELECT RoomName, SenderZumiId, MessageId, UTCTime, SenderMessageId, Body, XHTML, Direction, Type, Markable FROM "
     "GroupChatMessages3 ORDER BY MessageId"},
    {"recent", "SELECT Jid, Time, IsGroupChat FROM RecentChats4 ORDER BY Jid"},
    {"hidden", "SELECT Jid, Time, IsGroupChat FROM HiddenChats ORDER BY Jid"},
    {"markers",
     "SELECT ZumiId, MessageId, UTCTime, Thread, MessageOrder, MarkMessageId, MARKER, Direction, ServerAcked, "
     "SenderMessageId FROM ChatMarker3 ORDER BY ZumiId, MessageId"},
    {"roomMarkers",
     "SELECT RoomName, ZumiId, MessageId, UTCTime, MarkMessageId, MARKER, Direction, SenderMessageId FROM "
     "GroupChatMarker3 ORDER BY MessageId"},
    {"sync",
     "SELECT ChatId, OldestTimestamp, OldestMessageId, NewestTimestamp, IsComplete, IsGroupChat FROM SyncMessage5 ORDER "
     "BY ChatId"},
    {"idMap", "SELECT ServerMsgId, LocalMsgId, MessageType FROM ServerMsgIdToLocalMsgId ORDER BY ServerMsgId"},
    {"settings", "SELECT ID, PIN, EnablePINLock, AutoAcceptList, MucSubEnabled FROM ConfigParameters2"},
    {"rosterVersion", "SELECT Version FROM XMPPRosterVersion"},
};

// Column list shared by the cases for SingleChatMessages3 and SingleChatMessages4. It has no
// Markable column, so the rows expected from them in SingleChatMessages6 end in 0. The two tables
// differ in their time: the case rows give seconds in the first and milliseconds in the second.
const char kMessages3[] =
    "CREATE TABLE %s (ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, Thread TEXT, MessageOrder INTEGER, "
    "SenderMessageId TEXT, Body TEXT, XHTML TEXT, Direction INTEGER, ServerAcked INTEGER, Type INTEGER, "
    "PRIMARY KEY(ZumiId, MessageId))";

std::string Messages3(const char* table) {
    std::string sql = kMessages3;
    // Replaces the two characters of the placeholder, so Messages3("SingleChatMessages4") begins
    // with CREATE TABLE SingleChatMessages4. The text must hold the placeholder: without it find
    // gives npos and replace throws.
    return sql.replace(sql.find("%s"), 2, table);
}

// One older file and what Open must make of it. The setup statements build the file; the two flags
// are asked of the running service, and the rows and tables are read from the file after the
// service has stopped.
struct MigrationCase {
    const char* name;
    Lines setup;
    // The keys have to be names from kQueries, since the test walks kQueries and looks each one up
    // here: rows under a misspelled name would not be compared at all. Columns are joined by bars,
    // with NULL written out and an empty text left blank, so bob|1|1600000000000||1 has an empty
    // Thread.
    std::map<std::string, Lines> rows;  // by query name; unnamed queries give the defaults
    // Does not mean that the file was new. It is true in the cases whose setup has no
    // SingleChatMessagePriorityInfo, even with old messages in the file, and false in those where
    // that table already exists.
    bool initial;
    // True for the case that has SingleChatMessagePriorityInfo but not yet RecentChats4. There a
    // chat without a list row goes to HiddenChats. In the first versions case carol also has a
    // message and no list row, but the flag is false and HiddenChats stays empty.
    bool upgradeHiddenPrivate;
    // Tables outside the schema that Open must leave in place, added to kTables before the
    // comparison.
    Lines extraTables;
};

// What a query gives when a case says nothing of it: a fresh file's rows.
Lines Default(const std::string& query) {
    // One settings row with ID 0 exists even in a fresh file: PIN, EnablePINLock and
    // AutoAcceptList are NULL and MucSubEnabled is -1.
    if (query == "settings") return {"0|NULL|NULL|NULL|-1"};
    // One row holding an empty text, which is not the same as no row.
    if (query == "rosterVersion") return {""};
    return {};
}

// SingleChatMessages, SingleChatMessages3 and RecentChats hold seconds, which arrive multiplied by
// 1000: 1600000000 becomes 1600000000000. In the early versions a message with neither Body nor
// XHTML is dropped, as bob's message 2, while carol's message 3 stays for its XHTML. With versions
// side by side, the message of SingleChatMessages4 wins over that of SingleChatMessages3, and for
// the chat list the latest time after conversion: bob's 1600000000000, 1600000500000 and
// 1600000100 (seconds) give 1600000500000. Room and participant names of GroupChatMarker2 arrive
// in small letters, Team as team.
const MigrationCase kMigrationCases[] = {
    {"new file", {}, {}, true, false, {}},
    {"first versions",
     {"CREATE TABLE SingleChatMessages (ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, MessageOrder INTEGER, "
      "Body TEXT, XHTML TEXT, Direction INTEGER, ServerAcked INTEGER, PRIMARY KEY(ZumiId, MessageId))",
      "INSERT INTO SingleChatMessages VALUES('bob', 1, 1600000000, 1, 'hello', '', 1, 1)",
      "INSERT INTO SingleChatMessages VALUES('bob', 2, 1600000005, 2, '', '', 0, 1)",
      "INSERT INTO SingleChatMessages VALUES('carol', 3, 1600000010, 3, '', '<p>x</p>', 0, 0)",
      "CREATE TABLE GroupChatMessages (RoomName TEXT, SenderZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, "
      "SenderMessageId TEXT, Body TEXT, XHTML TEXT, Direction INTEGER, Type INTEGER)",
      "INSERT INTO GroupChatMessages VALUES('room1', 'bob', 7, 1600000000000, 's7', 'hi room', '', 1, 3)",
      "INSERT INTO GroupChatMessages VALUES('room1', 'bob', 8, 1600000000001, 's8', '', '', 1, 0)",
      "CREATE TABLE RecentChats (ZumiId TEXT PRIMARY KEY, Time INTEGER)",
      "INSERT INTO RecentChats VALUES('bob', 1600000000)",
      "CREATE TABLE ChatMarker (ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, Thread TEXT, MessageOrder INTEGER, "
      "MarkMessageId TEXT, MARKER TEXT, Direction INTEGER, PRIMARY KEY(ZumiId, MessageId))",
      "INSERT INTO ChatMarker VALUES('bob', 4, 1600000000000, 't', 4, 'm1', 'displayed', 1)",
      "CREATE TABLE GroupChatMarker (RoomName TEXT, ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, "
      "MarkMessageId TEXT, MARKER TEXT, Direction INTEGER)",
      "INSERT INTO GroupChatMarker VALUES('room1', 'bob', 9, 1600000000000, 's7', 'received', 1)",
      "CREATE TABLE SyncSingleChat (ZumiId TEXT, Oldest INTEGER)",
      "INSERT INTO SyncSingleChat VALUES('bob', 1)",
      "CREATE TABLE SyncMessage (ChatId TEXT, Oldest INTEGER)",
      "INSERT INTO SyncMessage VALUES('bob', 1)",
      "CREATE TABLE ChatUnreadMessages (ZumiId TEXT, Unread INTEGER)",
      "INSERT INTO ChatUnreadMessages VALUES('bob', 2)",
      "CREATE TABLE ServerMsgIdToLocalSingleChatMsgId (ServerMsgId TEXT PRIMARY KEY, LocalMsgId INTEGER)",
      "INSERT INTO ServerMsgIdToLocalSingleChatMsgId VALUES('srv1', 1)",
      "CREATE TABLE ConfigParameters (PIN TEXT, EnablePINLock INTEGER, AutoAcceptList TEXT)",
      "INSERT INTO ConfigParameters VALUES(NULL, 1, 'bob,Bob;')"},
     {{"messages", {"bob|1|1600000000000||1||hello||1|1|0|0", "carol|3|1600000010000||3|||<p>x</p>|0|0|0|0"}},
      {"rooms", {"room1|bob|7|1600000000000|s7|hi room||1|3|0"}},
      {"recent", {"bob|1600000000000|0"}},
      {"markers", {"bob|4|1600000000000|t|4|m1|displayed|1|1|"}},
      {"roomMarkers", {"room1|bob|9|1600000000000|s7|received|NULL|"}},
      {"idMap", {"srv1|1|0"}},
      {"settings", {"0|NULL|1|bob,Bob;|-1"}}},
     true,
     false,
     {}},
    {"second versions",
     {Messages3("SingleChatMessages3"),
      "INSERT INTO SingleChatMessages3 VALUES('bob', 1, 1600000000, 'th', 1, 's1', 'hello', '', 1, 1, 2)",
      "INSERT INTO SingleChatMessages3 VALUES('bob', 2, 1600000001, '', 2, 's2', '', '', 1, 1, 0)",
      "CREATE TABLE RecentChats2 (ZumiId TEXT PRIMARY KEY, Time INTEGER)",
      "INSERT INTO RecentChats2 VALUES('bob', 1600000000000)",
      "CREATE TABLE ChatMarker2 (ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, Thread TEXT, MessageOrder INTEGER, "
      "MarkMessageId TEXT, MARKER TEXT, Direction INTEGER, ServerAcked INTEGER, PRIMARY KEY(ZumiId, MessageId))",
      "INSERT INTO ChatMarker2 VALUES('bob', 4, 1600000000000, 't', 4, 'm1', 'received', 0, 0)",
      "CREATE TABLE SyncMessage2 (ChatId TEXT, Oldest INTEGER)",
      "INSERT INTO SyncMessage2 VALUES('bob', 1)",
      "CREATE TABLE SyncMessage3 (ChatId TEXT, Oldest INTEGER)",
      "INSERT INTO SyncMessage3 VALUES('bob', 1)",
      "CREATE TABLE SyncSingleChat2 (ZumiId TEXT, Oldest INTEGER)",
      "CREATE TABLE SingleChatUnreadMessages (ZumiId TEXT, Unread INTEGER)"},
     {{"messages", {"bob|1|1600000000000|th|1|s1|hello||1|1|2|0"}},
      {"recent", {"bob|1600000000000|0"}},
      {"markers", {"bob|4|1600000000000|t|4|m1|received|0|0|"}}},
     true,
     false,
     {}},
    {"priority data before the current chat lists",
     {"CREATE TABLE SingleChatMessagePriorityInfo ([ZumiId] TEXT,[MessageId] INTEGER, [AlertInterval] INTEGER, "
      "[AlertExpireUTCTime] INTEGER, PRIMARY KEY(ZumiId, MessageId));",
      Messages3("SingleChatMessages4"),
      "INSERT INTO SingleChatMessages4 VALUES('bob', 1, 1600000000000, '', 1, 's1', 'hi', '', 1, 1, 0)",
      "INSERT INTO SingleChatMessages4 VALUES('bob', 5, 1600000500000, '', 5, 's5', 'later', '', 0, 1, 0)",
      "INSERT INTO SingleChatMessages4 VALUES('dave', 2, 1600000100000, '', 2, 's2', 'yo', '', 1, 1, 0)",
      "CREATE TABLE RecentChats3 (Jid TEXT PRIMARY KEY, Time INTEGER, IsGroupChat INTEGER)",
      "INSERT INTO RecentChats3 VALUES('bob', 1600000600000, 0)",
      "INSERT INTO RecentChats3 VALUES('room1', 1600000000000, 1)",
      "CREATE TABLE SyncMessage4 (ChatId TEXT PRIMARY KEY, OldestTimestamp INTEGER, OldestMessageId TEXT, "
      "NewestTimestamp INTEGER, IsComplete INTEGER, IsGroupChat INTEGER)",
      "INSERT INTO SyncMessage4 VALUES('bob', 1, 'o1', 2, 1, 0)",
      "INSERT INTO SyncMessage4 VALUES('', 3, 'o3', 4, 0, 0)"},
     {{"messages",
       {"bob|1|1600000000000||1|s1|hi||1|1|0|0", "bob|5|1600000500000||5|s5|later||0|1|0|0",
        "dave|2|1600000100000||2|s2|yo||1|1|0|0"}},
      {"recent", {"bob|1600000600000|0", "room1|1600000000000|1"}},
      // Only the chat without a list row is hidden, with its newest message's time.
      {"hidden", {"dave|1600000100000|0"}},
      {"sync", {"bob|1|o1|2|1|0"}}},
     false,
     true,
     {}},
    {"several versions side by side",
     {Messages3("SingleChatMessages3"),
      "INSERT INTO SingleChatMessages3 VALUES('bob', 1, 1600000000, '', 1, 's1', 'old', '', 1, 1, 0)",
      Messages3("SingleChatMessages4"),
      "INSERT INTO SingleChatMessages4 VALUES('bob', 1, 1600000000000, '', 1, 's1', 'new', '', 1, 1, 0)",
      "CREATE TABLE RecentChats3 (Jid TEXT PRIMARY KEY, Time INTEGER, IsGroupChat INTEGER)",
      "INSERT INTO RecentChats3 VALUES('bob', 1600000000000, 0)",
      "INSERT INTO RecentChats3 VALUES('carol', 1600000900000, 0)",
      "CREATE TABLE RecentChats2 (ZumiId TEXT PRIMARY KEY, Time INTEGER)",
      "INSERT INTO RecentChats2 VALUES('bob', 1600000500000)",
      "CREATE TABLE RecentChats (ZumiId TEXT PRIMARY KEY, Time INTEGER)",
      "INSERT INTO RecentChats VALUES('bob', 1600000100)",
      "INSERT INTO RecentChats VALUES('carol', 1600000950)",
      "CREATE TABLE ChatMarker2 (ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, Thread TEXT, MessageOrder INTEGER, "
      "MarkMessageId TEXT, MARKER TEXT, Direction INTEGER, ServerAcked INTEGER, PRIMARY KEY(ZumiId, MessageId))",
      "INSERT INTO ChatMarker2 VALUES('bob', 4, 1, 't', 4, 'm1', 'received', 1, 0)",
      "CREATE TABLE ChatMarker (ZumiId TEXT, MessageId INTEGER, UTCTime INTEGER, Thread TEXT, MessageOrder INTEGER, "
      "MarkMessageId TEXT, MARKER TEXT, Direction INTEGER, PRIMARY KEY(ZumiId, MessageId))",
      "INSERT INTO ChatMarker VALUES('bob', 4, 2, 't', 4, 'm1', 'displayed', 1)",
      "CREATE TABLE Unrelated (Note TEXT)",
      "INSERT INTO Unrelated VALUES('kept')"},
     {{"messages", {"bob|1|1600000000000||1|s1|new||1|1|0|0"}},
      // The newest time of each chat wins, whichever older list holds it.
      {"recent", {"bob|1600000500000|0", "carol|1600000950000|0"}},
      {"markers", {"bob|4|2|t|4|m1|displayed|1|1|"}}},
     true,
     false,
     {"Unrelated"}},
    // The second room-marker version keyed a participant's markers without their room: its
    // rows move to the version that keys the room too, in the one key form.
    {"room markers of version two",
     {"CREATE TABLE SingleChatMessagePriorityInfo ([ZumiId] TEXT,[MessageId] INTEGER, [AlertInterval] INTEGER, "
      "[AlertExpireUTCTime] INTEGER, PRIMARY KEY(ZumiId, MessageId))",
      "Create TABLE RecentChats4 ([Jid] TEXT, [Time] INTEGER, [IsGroupChat] INTEGER,PRIMARY KEY(Jid))",
      "Create TABLE GroupChatMarker2 ([RoomName] TEXT, [ZumiId] TEXT,[MessageId] INTEGER, [UTCTime] INTEGER, "
      "[MarkMessageId] TEXT default '', [MARKER] TEXT, [Direction] INTEGER, [SenderMessageId] TEXT default '', "
      "PRIMARY KEY(ZumiId, MessageId))",
      "INSERT INTO GroupChatMarker2 VALUES('Team', 'Bob', 5, 1600000000000, 'g1', 'displayed', 1, 'k1')",
      "INSERT INTO GroupChatMarker2 VALUES('other', 'carol', 6, 1600000000001, 'g2', 'received', 0, 'k2')"},
     {{"roomMarkers", {"team|bob|5|1600000000000|g1|displayed|1|k1", "other|carol|6|1600000000001|g2|received|0|k2"}}},
     false,
     false,
     {}},
};

void Build(const std::string& path, const Lines& setup) {
    // The connection closes on return, before the service opens the file. For the new file case no
    // statement runs, so the service finds no tables at all.
    auto db = Connect(path);
    for (const std::string& sql : setup) db->exec(sql);
}

// For each case an older file is built and opened by the service, which is then stopped so that a
// separate connection can read what it left. Opening the same file again must raise neither flag
// and leave an identical dump, so a migration step that changed rows a second time would show.
TEST(DatabaseSchema, EveryOlderGenerationMigratesOnceToTheCurrentTables) {
    for (const MigrationCase& c : kMigrationCases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Build(box.DatabasePath(), c.setup);
        auto service = StartOpen();
        // A failed assertion ends the whole test, so the cases after a file that does not open are
        // not run; the expectations further down let the loop go on.
        ASSERT_TRUE(service->IsOpen());
        EXPECT_EQ(service->Initial(), c.initial);
        EXPECT_EQ(service->UpgradeHiddenPrivate(), c.upgradeHiddenPrivate);
        // Stop commits the pending batch, and giving up the reference lets the service go. Without
        // both, the separate connection could read an older state or meet a lock.
        Stop();
        service.reset();

        auto db = Connect(box.DatabasePath());
        for (const auto& [query, sql] : kQueries) {
            const auto stated = c.rows.find(query);
            // Queries the case does not state are checked as well, against the fresh file's rows.
            // So the second versions case also proves that nothing from SyncMessage2 or
            // SyncMessage3 reaches SyncMessage5, whose query must give no rows.
            EXPECT_EQ(Rows(*db, sql), stated == c.rows.end() ? Default(query) : stated->second) << query;
        }
        Lines tables = kTables;
        tables.insert(tables.end(), c.extraTables.begin(), c.extraTables.end());
        // An extra table lands at the end of the copy and must move to its sorted place: Unrelated
        // belongs between SyncMessage5 and XMPPRoster.
        std::sort(tables.begin(), tables.end());
        EXPECT_EQ(SchemaNames(*db, "table"), tables);
        EXPECT_EQ(SchemaNames(*db, "index"), kIndexes);
        const std::string before = Dump(*db);
        db.reset();

        service = StartOpen();
        // False even for the new file case, because the first Open has created the tables.
        EXPECT_FALSE(service->Initial());
        EXPECT_FALSE(service->UpgradeHiddenPrivate());
        Stop();
        service.reset();
        EXPECT_EQ(Dump(*Connect(box.DatabasePath())), before);
    }
}

// The previous message tables: every row moves across, and rows of one time keep the order in
// which they were stored (not their local ids' order).
TEST(DatabaseSchema, MessagesOfThePreviousVersionKeepTheirStoredOrderForEqualTimes) {
    // The five messages have the same time, so time cannot order them. Bob's ids run 30, 10, 20
    // and his MessageOrder 3, 1, 2 in the order of storing: sorting by either would give second,
    // third, first. In the room bob is stored before ann, though the primary key would put ann
    // first.
    Sandbox box;
    Build(box.DatabasePath(),
          {"CREATE TABLE SingleChatMessagePriorityInfo ([ZumiId] TEXT,[MessageId] INTEGER, [AlertInterval] INTEGER, "
           "[AlertExpireUTCTime] INTEGER, PRIMARY KEY(ZumiId, MessageId))",
           "Create TABLE RecentChats4 ([Jid] TEXT, [Time] INTEGER, [IsGroupChat] INTEGER,PRIMARY KEY(Jid))",
           "Create TABLE SingleChatMessages5 ([ZumiId] TEXT,[MessageId] INTEGER, [UTCTime] INTEGER, [Thread] TEXT "
           "default '', [MessageOrder] INTEGER, [SenderMessageId] TEXT default '', [Body] TEXT, [XHTML] TEXT, "
           "[Direction] INTEGER, [ServerAcked] INTEGER, [Type] INTEGER default 0,  [Markable] INTEGER default 0, "
           "PRIMARY KEY(ZumiId, MessageId))",
           "INSERT INTO SingleChatMessages5 VALUES('bob', 30, 1600000000000, '', 3, 'one', 'first', '', 1, 1, 0, 1)",
           "INSERT INTO SingleChatMessages5 VALUES('bob', 10, 1600000000000, '', 1, 'two', 'second', '', 1, 1, 0, 0)",
           "INSERT INTO SingleChatMessages5 VALUES('bob', 20, 1600000000000, '', 2, 'three', 'third', '', 0, 0, 0, 0)",
           "Create TABLE GroupChatMessages2 ([RoomName] TEXT, [SenderZumiId] TEXT, [MessageId] INTEGER, [UTCTime] "
           "INTEGER, [SenderMessageId] TEXT default '', [Body] TEXT, [XHTML] TEXT, [Direction] INTEGER, [Type] INTEGER "
           "default 0, [Markable] INTEGER default 0, PRIMARY KEY(RoomName, SenderZumiId, MessageId))",
           "INSERT INTO GroupChatMessages2 VALUES('team', 'bob', 9, 1600000000000, 'g1', 'first', '', 1, 0, 1)",
           "INSERT INTO GroupChatMessages2 VALUES('team', 'ann', 8, 1600000000000, 'g2', 'second', '', 1, 0, 0)"});
    auto service = StartOpen();
    ASSERT_TRUE(service->IsOpen());
    // The file already has SingleChatMessagePriorityInfo, so it does not count as initial.
    EXPECT_FALSE(service->Initial());
    std::list<DatabaseService::SingleChatMessage> page;
    // Reads through the service as well, so the order checked is the one its callers get and not
    // just that of the table.
    service->GetSingleChatMessages(page, "bob", 10, 0);
    std::list<DatabaseService::GroupChatMessage> roomPage;
    service->GetGroupChatMessages(roomPage, "team", 10, 0);
    Stop();
    service.reset();
    Lines read;
    // The single chat comes first with three bodies, then the room with two, so one comparison
    // checks both orders.
    for (const auto& m : page) read.push_back(m.Body);
    for (const auto& m : roomPage) read.push_back(m.Body);
    // Newest first: the last stored comes first.
    EXPECT_EQ(read, (Lines{"third", "second", "first", "second", "first"}));
    auto db = Connect(box.DatabasePath());
    // With equal times ArrivalOrder alone decides here, so the ascending result repeats the stored
    // order 30, 10, 20. The row of id 30 also shows that Markable 1 is carried over, and that of
    // id 20 that Direction 0 and ServerAcked 0 are.
    EXPECT_EQ(Rows(*db, "SELECT MessageId, SenderMessageId, Body, Direction, ServerAcked, Markable FROM "
                        "SingleChatMessages6 ORDER BY UTCTime, ArrivalOrder"),
              (Lines{"30|one|first|1|1|1", "10|two|second|1|1|0", "20|three|third|0|0|0"}));
    // Bob's id 9 precedes ann's id 8: a copy made in id or key order would have numbered ann
    // first.
    EXPECT_EQ(Rows(*db, "SELECT SenderZumiId, MessageId, Markable FROM GroupChatMessages3 ORDER BY UTCTime, ArrivalOrder"),
              (Lines{"bob|9|1", "ann|8|0"}));
    const Lines tables = SchemaNames(*db, "table");
    // The source tables must be gone after the copy; otherwise the next Open would find them
    // again.
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "SingleChatMessages5"), 0);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "GroupChatMessages2"), 0);
}

}  // namespace
