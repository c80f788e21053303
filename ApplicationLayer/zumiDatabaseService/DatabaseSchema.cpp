/*
 * Works out which SQL statements bring a database, new or old, to the current set of tables. Steps
 * holds an ordered list in which a condition guards each group of statements, and PlanSchema tests
 * those conditions through the caller's tableExists and gathers the statements of the steps it
 * takes. Nothing is executed here: the caller has to run the result in the order given, since a
 * copy needs its target created earlier and its source not yet dropped. Two flags found along the
 * way, one for a new file and one for the chat-list upgrade, travel back in the same plan.
 */
#include "ApplicationLayer/zumiDatabaseService/DatabaseSchema.h"

namespace zdb {
namespace {

// The last three values depend on each other: kMarksUpgrade reads the flag that kMarksNew sets,
// and kIfUpgrade reads the one that kMarksUpgrade sets. Their steps must therefore stand in that
// order in the list; a kIfUpgrade step placed first would see the flag before it is worked out.
enum When {
    // Taken in each plan without asking about a table, so its statements must bear repeating, as
    // CREATE INDEX IF NOT EXISTS does.
    kAlways,
    // Guards a plain Create TABLE, which SQLite rejects when the table is already there.
    kIfMissing,
    // Guards a copy out of an older table or its removal. The last statement drops that table, so
    // the step is not taken again on the next plan.
    kIfPresent,
    kMarksNew,      // kIfMissing; the table's absence marks a new file
    kMarksUpgrade,  // kIfMissing; its absence in a file that is not new marks the chat-list upgrade
    kIfUpgrade,     // only during the chat-list upgrade
};

struct Step {
    When when;
    // Looked up by the conditions that test a table; empty for kAlways and kIfUpgrade, which ask
    // about none.
    const char* table;
    // Run in this order. A migration copies first and drops last: if work stops between the two,
    // the source is still there, the step is chosen again and INSERT OR REPLACE writes the same
    // keys without a conflict.
    std::vector<std::string> statements;
};

// Copies an older recent-chat list (as Jid, Time, IsGroupChat) into the current one where
// the chat is missing or its stored time is older.
std::string NewestRecentChats(const std::string& older) {
    // older must be a SELECT that yields Jid, Time and IsGroupChat, one row per chat, with Time in
    // the unit RecentChats4 uses; the queries passed in group by chat and take MAX(Time), and the
    // one for RecentChats multiplies by 1000. The LEFT JOIN finds the current row: with a stored
    // time of 5000 an older list's 7000 replaces it, while 4000 or an equal 5000 fails o.Time >
    // n.Time and leaves it alone. A chat without a row, or with a NULL time, takes the older
    // list's entry.
    return "INSERT OR REPLACE INTO RecentChats4(Jid, Time, IsGroupChat) SELECT o.Jid, o.Time, o.IsGroupChat FROM (" +
           older +
           ") o LEFT JOIN RecentChats4 n ON n.Jid = o.Jid WHERE n.Jid IS NULL OR n.Time IS NULL OR o.Time > n.Time";
}

// The steps in the order they run. The creation texts are what the file's schema keeps.
const std::vector<Step>& Steps() {
    // Built once, on the first call, and never changed, so the pointers PlanSchema takes into it
    // stay good. Order carries meaning. A target table is created before the copies into it.
    // SingleChatMessages, 3, 4 and 5 are copied in that order, and since INSERT OR REPLACE lets
    // the later row win for a key of ZumiId and MessageId, version 5 has the last word. The
    // hidden-chats step stands last because it compares the finished SingleChatMessages6 with the
    // finished RecentChats4; run before the merges, it would list chats as hidden that an older
    // recent list still names.
    static const std::vector<Step> steps = {
        {kMarksNew, "SingleChatMessagePriorityInfo", {"Create TABLE SingleChatMessagePriorityInfo ([ZumiId] TEXT,[MessageId] INTEGER, [AlertInterval] INTEGER, [AlertExpireUTCTime] INTEGER, PRIMARY KEY(ZumiId, MessageId));"}},
        {kIfPresent, "ChatUnreadMessages", {"DROP TABLE ChatUnreadMessages;"}},
        {kIfPresent, "SingleChatUnreadMessages", {"DROP TABLE SingleChatUnreadMessages"}},
        // Version 6 keeps the order in which rows were stored: times of one second (the archive
        // stamps whole seconds) are told apart by ArrivalOrder. Older rows take their row order.
        {kIfMissing, "SingleChatMessages6", {"Create TABLE SingleChatMessages6 ([ZumiId] TEXT,[MessageId] INTEGER, [UTCTime] INTEGER, [Thread] TEXT default '', [MessageOrder] INTEGER, [SenderMessageId] TEXT default '', [Body] TEXT, [XHTML] TEXT, [Direction] INTEGER, [ServerAcked] INTEGER, [Type] INTEGER default 0,  [Markable] INTEGER default 0, [ArrivalOrder] INTEGER default 0, PRIMARY KEY(ZumiId, MessageId));"}},
        {kIfPresent, "SingleChatMessages", {"INSERT OR REPLACE INTO SingleChatMessages6(ZumiId, MessageId, UTCTime, MessageOrder, Body, XHTML, Direction, ServerAcked, ArrivalOrder) SELECT ZumiId, MessageId, UTCTime * 1000 AS UTCTimeMs, MessageOrder, Body, XHTML, Direction, ServerAcked, rowid FROM SingleChatMessages where Body != '' or XHTML != ''",
          "DROP TABLE SingleChatMessages"}},
        {kIfPresent, "SingleChatMessages3", {"INSERT OR REPLACE INTO SingleChatMessages6(ZumiId, MessageId, UTCTime, Thread, MessageOrder, SenderMessageId,Body, XHTML, Direction, ServerAcked, Type, ArrivalOrder) SELECT ZumiId, MessageId, UTCTime * 1000 AS UTCTimeMs, Thread, MessageOrder, SenderMessageId, Body, XHTML, Direction, ServerAcked, Type, rowid FROM SingleChatMessages3 where Body != '' or XHTML != ''",
          "DROP TABLE SingleChatMessages3"}},
        {kIfPresent, "SingleChatMessages4", {"INSERT OR REPLACE INTO SingleChatMessages6(ZumiId, MessageId, UTCTime, Thread, MessageOrder, SenderMessageId,Body, XHTML, Direction, ServerAcked, Type, ArrivalOrder) SELECT ZumiId, MessageId, UTCTime, Thread, MessageOrder, SenderMessageId, Body, XHTML, Direction, ServerAcked, Type, rowid FROM SingleChatMessages4 where Body != '' or XHTML != ''",
          "DROP TABLE SingleChatMessages4"}},
        // After the older versions: the current rows win over theirs.
        {kIfPresent, "SingleChatMessages5", {"INSERT OR REPLACE INTO SingleChatMessages6(ZumiId, MessageId, UTCTime, Thread, MessageOrder, SenderMessageId, Body, XHTML, Direction, ServerAcked, Type, Markable, ArrivalOrder) SELECT ZumiId, MessageId, UTCTime, Thread, MessageOrder, SenderMessageId, Body, XHTML, Direction, ServerAcked, Type, Markable, rowid FROM SingleChatMessages5",
          "DROP TABLE SingleChatMessages5"}},
        // The indexes follow the copies: an index name of the dropped version is free again.
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS chronoIndex ON SingleChatMessages6 (ZumiId, UTCTime);"}},
        // A one-to-one stanza stored again is found by its sender's id.
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS SenderMessageIdIndex ON SingleChatMessages6 (ZumiId, SenderMessageId);"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS ArrivalOrderIndex ON SingleChatMessages6 (ArrivalOrder);"}},
        {kIfMissing, "SingleChatWaitingRoomInfo", {"Create TABLE SingleChatWaitingRoomInfo ([ZumiId] TEXT,[MessageId] INTEGER, [CallId] TEXT, [ExpireUTCTime] INTEGER, PRIMARY KEY(ZumiId, MessageId));"}},
        {kIfMissing, "GroupChatMessages3", {"Create TABLE GroupChatMessages3 ([RoomName] TEXT, [SenderZumiId] TEXT, [MessageId] INTEGER, [UTCTime] INTEGER, [SenderMessageId] TEXT default '', [Body] TEXT, [XHTML] TEXT, [Direction] INTEGER, [Type] INTEGER default 0, [Markable] INTEGER default 0, [ArrivalOrder] INTEGER default 0, PRIMARY KEY(RoomName, SenderZumiId, MessageId));"}},
        {kIfPresent, "GroupChatMessages", {"INSERT OR REPLACE INTO GroupChatMessages3(RoomName, SenderZumiId, MessageId, UTCTime, SenderMessageId, Body, XHTML, Direction, Type, ArrivalOrder) SELECT RoomName, SenderZumiId, MessageId, UTCTime, SenderMessageId, Body, XHTML, Direction, Type, rowid FROM GroupChatMessages where Body != '' or XHTML != ''",
          "DROP TABLE GroupChatMessages"}},
        {kIfPresent, "GroupChatMessages2", {"INSERT OR REPLACE INTO GroupChatMessages3(RoomName, SenderZumiId, MessageId, UTCTime, SenderMessageId, Body, XHTML, Direction, Type, Markable, ArrivalOrder) SELECT RoomName, SenderZumiId, MessageId, UTCTime, SenderMessageId, Body, XHTML, Direction, Type, Markable, rowid FROM GroupChatMessages2",
          "DROP TABLE GroupChatMessages2"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS GroupChatMessagesChronoIndex ON GroupChatMessages3 (RoomName, UTCTime);"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS GroupChatArrivalOrderIndex ON GroupChatMessages3 (ArrivalOrder);"}},
        {kMarksUpgrade, "RecentChats4", {"Create TABLE RecentChats4 ([Jid] TEXT, [Time] INTEGER, [IsGroupChat] INTEGER,PRIMARY KEY(Jid));"}},
        // Several older lists may hold one chat: the newest time wins, here and against rows
        // already in the current list.
        {kIfPresent, "RecentChats3", {NewestRecentChats("SELECT Jid, MAX(Time) AS Time, IsGroupChat FROM RecentChats3 GROUP BY Jid"),
          "DROP TABLE RecentChats3"}},
        {kIfPresent, "RecentChats2", {NewestRecentChats("SELECT ZumiId AS Jid, MAX(Time) AS Time, 0 AS IsGroupChat FROM RecentChats2 GROUP BY ZumiId"),
          "DROP TABLE RecentChats2"}},
        {kIfPresent, "RecentChats", {NewestRecentChats("SELECT ZumiId AS Jid, MAX(Time) * 1000 AS Time, 0 AS IsGroupChat FROM RecentChats GROUP BY ZumiId"),
          "DROP TABLE RecentChats"}},
        {kIfMissing, "HiddenChats", {"Create TABLE HiddenChats ([Jid] TEXT, [Time] INTEGER, [IsGroupChat] INTEGER,PRIMARY KEY(Jid));"}},
        {kIfMissing, "SyncMessage5", {"Create TABLE SyncMessage5 ([ChatId] TEXT, [OldestTimestamp] INTEGER, [OldestMessageId] TEXT, [NewestTimestamp] INTEGER, [IsComplete] INTEGER, [IsGroupChat] INTEGER, PRIMARY KEY(ChatId));"}},
        {kIfPresent, "SyncMessage4", {"INSERT OR REPLACE INTO SyncMessage5(ChatId, OldestTimestamp, OldestMessageId, NewestTimestamp, IsComplete, IsGroupChat) SELECT ChatId, OldestTimestamp, OldestMessageId, NewestTimestamp, IsComplete, IsGroupChat FROM SyncMessage4 WHERE ChatId != ''",
          "DROP TABLE SyncMessage4"}},
        {kIfPresent, "SyncMessage3", {"DROP TABLE SyncMessage3"}},
        {kIfPresent, "SyncMessage2", {"DROP TABLE SyncMessage2"}},
        {kIfPresent, "SyncMessage", {"DROP TABLE SyncMessage"}},
        {kIfPresent, "SyncSingleChat2", {"DROP TABLE SyncSingleChat2"}},
        {kIfPresent, "SyncSingleChat", {"DROP TABLE SyncSingleChat"}},
        {kIfMissing, "ServerMsgIdToLocalMsgId", {"Create TABLE ServerMsgIdToLocalMsgId ([ServerMsgId] TEXT, [LocalMsgId] INTEGER, [MessageType] INTEGER default 0, PRIMARY KEY(ServerMsgId));"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS ServerMsgIdToLocalMsgIdLocalIndex ON ServerMsgIdToLocalMsgId (ServerMsgId);"}},
        {kIfPresent, "ServerMsgIdToLocalSingleChatMsgId", {"INSERT OR REPLACE INTO ServerMsgIdToLocalMsgId(ServerMsgId, LocalMsgId) SELECT ServerMsgId, LocalMsgId FROM ServerMsgIdToLocalSingleChatMsgId",
          "DROP TABLE ServerMsgIdToLocalSingleChatMsgId"}},
        {kIfMissing, "XMPPRoster", {"Create TABLE XMPPRoster([JID] TEXT, [Name] TEXT, [Subscription] INTEGER, [Groups] TEXT, PRIMARY KEY(JID));"}},
        {kIfMissing, "XMPPRosterVersion", {"Create TABLE XMPPRosterVersion([Version] TEXT, PRIMARY KEY(Version));",
          "INSERT INTO XMPPRosterVersion VALUES('');"}},
        {kIfMissing, "ChatMarker3", {"Create TABLE ChatMarker3 ([ZumiId] TEXT,[MessageId] INTEGER, [UTCTime] INTEGER, [Thread] TEXT default '', [MessageOrder] INTEGER, [MarkMessageId] TEXT default '', [MARKER] TEXT, [Direction] INTEGER, [ServerAcked] INTEGER, [SenderMessageId] TEXT default '', PRIMARY KEY(ZumiId, MessageId));"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS ChatMarkerChronoIndex ON ChatMarker3 (ZumiId, UTCTime);"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS ChatMarkerMarkMessageIdIndex ON ChatMarker3 (MarkMessageId);"}},
        {kIfPresent, "ChatMarker2", {"INSERT OR REPLACE INTO ChatMarker3(ZumiId, MessageId, UTCTime, Thread, MessageOrder, MarkMessageId, MARKER, Direction, ServerAcked, SenderMessageId) SELECT ZumiId, MessageId, UTCTime, Thread, MessageOrder, MarkMessageId, MARKER, Direction, ServerAcked, '' FROM ChatMarker2",
          "DROP TABLE ChatMarker2"}},
        {kIfPresent, "ChatMarker", {"INSERT OR REPLACE INTO ChatMarker3(ZumiId, MessageId, UTCTime, Thread, MessageOrder, MarkMessageId, MARKER, Direction, ServerAcked, SenderMessageId) SELECT ZumiId, MessageId, UTCTime, Thread, MessageOrder, MarkMessageId, MARKER, Direction, 1, '' FROM ChatMarker",
          "DROP TABLE ChatMarker"}},
        // Version 3 keys a room marker by its room as well: version 2 let a participant's
        // markers of one millisecond in two rooms replace each other.
        {kIfMissing, "GroupChatMarker3", {"Create TABLE GroupChatMarker3 ([RoomName] TEXT, [ZumiId] TEXT,[MessageId] INTEGER, [UTCTime] INTEGER, [MarkMessageId] TEXT default '', [MARKER] TEXT, [Direction] INTEGER, [SenderMessageId] TEXT default '', PRIMARY KEY(RoomName, ZumiId, MessageId));"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS GroupChatMarker3ChronoIndex ON GroupChatMarker3 (RoomName, UTCTime);"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS GroupChatMarker3MarkMessageIdIndex ON GroupChatMarker3 (MarkMessageId);"}},
        {kIfPresent, "GroupChatMarker2", {"INSERT OR REPLACE INTO GroupChatMarker3(RoomName, ZumiId, MessageId, UTCTime, MarkMessageId, MARKER, Direction, SenderMessageId) SELECT lower(RoomName), lower(ZumiId), MessageId, UTCTime, MarkMessageId, MARKER, Direction, SenderMessageId FROM GroupChatMarker2",
          "DROP TABLE GroupChatMarker2"}},
        {kIfPresent, "GroupChatMarker", {"INSERT OR REPLACE INTO GroupChatMarker3(RoomName, ZumiId, MessageId, UTCTime, MarkMessageId, MARKER, SenderMessageId) SELECT lower(RoomName), lower(ZumiId), MessageId, UTCTime, MarkMessageId, MARKER, '' FROM GroupChatMarker",
          "DROP TABLE GroupChatMarker"}},
        {kIfMissing, "SingleChatReactions", {"Create TABLE SingleChatReactions ([ZumiId] TEXT,[MessageId] INTEGER, [UTCTime] INTEGER, [Thread] TEXT default '', [MessageOrder] INTEGER, [ReactedMessageId] TEXT default '', [Reactions] TEXT, [Direction] INTEGER, [ServerAcked] INTEGER, [SenderMessageId] TEXT default '', PRIMARY KEY(ZumiId, MessageId));"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS SingleChatReactionsMainIndex ON SingleChatReactions (ZumiId, ReactedMessageId, Direction, UTCTime);"}},
        {kIfMissing, "GroupChatReactions", {"Create TABLE GroupChatReactions ([RoomName] TEXT, [ZumiId] TEXT,[MessageId] INTEGER, [UTCTime] INTEGER, [ReactedMessageId] TEXT default '', [Reactions] TEXT, [Direction] INTEGER, [SenderMessageId] TEXT default '', PRIMARY KEY(RoomName, ZumiId, MessageId));"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS GroupChatReactionsMainIndex ON GroupChatReactions (RoomName, UTCTime, ReactedMessageId, ZumiId);"}},
        {kIfMissing, "GroupChatInfo", {"Create TABLE GroupChatInfo([ChatId] TEXT, [Name] TEXT, [Persistent] INTEGER default 0, PRIMARY KEY(ChatId));"}},
        {kIfMissing, "EngagedGroupChatParticipants", {"Create TABLE EngagedGroupChatParticipants([ChatId] TEXT, [ZumiId] TEXT, [UTCTime] INTEGER, PRIMARY KEY(ChatId, ZumiId));"}},
        {kAlways, "", {"CREATE INDEX IF NOT EXISTS EngagedGroupChatParticipantsChatIdIndex ON EngagedGroupChatParticipants (ChatId);"}},
        {kIfMissing, "MeetingHistory", {"Create TABLE MeetingHistory([Id] INTEGER, [MeetingId] TEXT, [StartTime] INTEGER, [EndTime] INTEGER, PRIMARY KEY(Id));",
          "CREATE INDEX IF NOT EXISTS MeetingHistoryStartTimeIndex ON MeetingHistory (StartTime);"}},
        {kIfMissing, "MeetingHistoryParticipantEvent", {"Create TABLE MeetingHistoryParticipantEvent([MeetingHistoryId] INTEGER, [ZumiId] TEXT, [EventType] INTEGER, [Timestamp] INTEGER);",
          "CREATE INDEX IF NOT EXISTS MeetingHistoryParticipantEventIdIndex ON MeetingHistoryParticipantEvent (MeetingHistoryId);"}},
        {kIfMissing, "MeetingHistoryPhoneEvent", {"Create TABLE MeetingHistoryPhoneEvent([MeetingHistoryId] INTEGER, [ZumiId] TEXT, [PhoneNumber] TEXT, [EventType] INTEGER, [Timestamp] INTEGER);",
          "CREATE INDEX IF NOT EXISTS MeetingHistoryPhoneEventIdIndex ON MeetingHistoryPhoneEvent (MeetingHistoryId);"}},
        {kIfMissing, "MeetingHistoryTranscriberEvent", {"Create TABLE MeetingHistoryTranscriberEvent([MeetingHistoryId] INTEGER, [EventType] INTEGER, [Timestamp] INTEGER);",
          "CREATE INDEX IF NOT EXISTS MeetingHistoryTranscriberEventIdIndex ON MeetingHistoryTranscriberEvent (MeetingHistoryId);"}},
        {kIfMissing, "MeetingHistoryMessage", {"CREATE TABLE MeetingHistoryMessage([MeetingHistoryId] INTEGER, [ZumiId] TEXT, [DisplayName] TEXT, [Timestamp] INTEGER, [Message] TEXT);",
          "CREATE INDEX IF NOT EXISTS MeetingHistoryMessageIdIndex ON MeetingHistoryMessage(MeetingHistoryId, Timestamp ASC);"}},
        {kIfMissing, "SubscriptionReject", {"Create TABLE SubscriptionReject([ZumiId] TEXT, PRIMARY KEY(ZumiId));"}},
        {kIfMissing, "ConfigParameters2", {"Create TABLE ConfigParameters2 (  ID INTEGER PRIMARY KEY CHECK (ID = 0),  PIN TEXT,   EnablePINLock INTEGER,   AutoAcceptList TEXT,   MucSubEnabled INTEGER );",
          "INSERT INTO ConfigParameters2 (ID, PIN, EnablePINLock, AutoAcceptList, MucSubEnabled) VALUES (0, NULL, NULL, NULL, -1);"}},
        {kIfPresent, "ConfigParameters", {"INSERT OR REPLACE INTO ConfigParameters2 (ID, PIN, EnablePINLock, AutoAcceptList, MucSubEnabled) SELECT 0, PIN, EnablePINLock, AutoAcceptList, -1 FROM ConfigParameters",
          "DROP TABLE ConfigParameters"}},
        {kIfUpgrade, "", {"INSERT OR REPLACE INTO HiddenChats (Jid, Time, IsGroupChat) SELECT ZumiId, MAX(UTCTime), 0 FROM SingleChatMessages6 WHERE ZumiId NOT IN (SELECT Jid FROM RecentChats4) GROUP BY ZumiId"}},
    };
    // SingleChatMessages, SingleChatMessages3 and RecentChats have their times multiplied by 1000
    // on the way in: 1700000000 becomes 1700000000000. The other copies take times as they are.
    // Where a copy filters on Body and XHTML, a row with both empty or NULL is left behind,
    // because NULL != '' is not true in SQL. The room marker copies fold names with lower(), so
    // rows that differ in letter case alone and share a MessageId end as one. XMPPRosterVersion
    // and ConfigParameters2 are created with their single row, which the service's UPDATE
    // statements need in order to change anything.
    return steps;
}

}  // namespace

// For a file with no tables, initial becomes true, the create and index steps are taken and the
// copies are not, and upgradeHiddenPrivate stays false although RecentChats4 is missing. For one
// that has SingleChatMessagePriorityInfo and RecentChats3 but no RecentChats4, initial is false,
// the upgrade flag is true, and the plan creates RecentChats4, fills it from RecentChats3 and ends
// with the HiddenChats insert. For one that is already current, just the CREATE INDEX IF NOT
// EXISTS statements remain.
SchemaPlan PlanSchema(const std::function<bool(const char* table)>& tableExists) {
    SchemaPlan plan;
    // Every test runs before any statement: no test sees an earlier step's effect.
    std::vector<const Step*> chosen;
    // tableExists must answer for the file as it stands before the plan runs; a plan made for one
    // state and run on another could repeat a Create TABLE or copy from a table that is gone.
    for (const Step& step : Steps()) {
        bool take = false;
        switch (step.when) {
            case kAlways: take = true; break;
            case kIfMissing: take = !tableExists(step.table); break;
            case kIfPresent: take = tableExists(step.table); break;
            case kMarksNew:
                take = !tableExists(step.table);
                // A file counts as new by the absence of SingleChatMessagePriorityInfo. That step
                // is first in the list, so the flag is settled before kMarksUpgrade needs it.
                plan.initial = take;
                break;
            case kMarksUpgrade:
                take = !tableExists(step.table);
                // A new file lacks RecentChats4 too, but has no earlier chats to sort into hidden
                // ones, so it is not an upgrade. Once the table has been created the flag comes
                // out false, and later plans leave HiddenChats alone.
                plan.upgradeHiddenPrivate = take && !plan.initial;
                break;
            // Uses the flag because no table name marks this step: it fills HiddenChats, which the
            // same plan may be creating.
            case kIfUpgrade: take = plan.upgradeHiddenPrivate; break;
        }
        if (take) chosen.push_back(&step);
    }
    // chosen keeps the order of the list, so the plan does too. The strings are copied, which
    // leaves the plan independent of the static steps.
    for (const Step* step : chosen)
        plan.statements.insert(plan.statements.end(), step->statements.begin(), step->statements.end());
    return plan;
}

}  // namespace zdb
