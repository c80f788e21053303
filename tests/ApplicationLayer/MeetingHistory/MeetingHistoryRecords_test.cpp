// The meeting history's records and their database side, on a real encrypted database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "StatementTrace.h"
#include "support/WaitUntil.h"

namespace {

// The reader's time bound is exclusive, so the largest int64_t lets through a meeting with any
// realistic start time.
constexpr int64_t kAllTime = std::numeric_limits<int64_t>::max();

// Gives each test a started, open database in a sandbox of its own. Tests that need the service
// closed, or opened under another account, stop it themselves and start it again. They must then
// take the new instance, since db still points at the stopped one.
class MeetingHistoryDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        db = dbtest::StartOpen();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use db
        // without checking it first.
        ASSERT_TRUE(db->IsOpen());
    }
    // Also runs after a test that has already stopped the service itself, so Stop has to put up
    // with a second call.
    void TearDown() override { dbtest::Stop(); }

    // Returns the row number that the Log calls and GetMeetingMessages take. A closed database
    // gives 0 instead of a row number.
    int64_t Meeting(const std::string& id, int64_t start, int64_t end) {
        return db->CreateNewMeetingRecord(id, start, end);
    }
    // Keeps the order of the records, so a comparison with a list of ids checks the sorting as
    // well as the selection.
    std::vector<std::string> Ids(const std::vector<std::shared_ptr<ZumiMeetingRecord>>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r->GetMeetingId());
        return out;
    }

    // Declared before db, so it is destroyed after it: the fixture's pointer to the service is
    // gone before the sandbox is.
    dbtest::Sandbox sandbox;
    std::shared_ptr<DatabaseService> db;
};

// Writes events as type@time in list order, for example "2@1010,5@1900" for a join at 1010 and a
// leave at 1900. Comparing the text therefore checks types, times and order at once.
std::string Events(const ZumiMeetingEventList& events) {
    std::string out;
    for (const auto& e : events) out += (out.empty() ? "" : ",") + std::to_string(e->type) + "@" + std::to_string(e->timestamp);
    return out;
}

// The reader's cases, each on the same four meetings.
TEST_F(MeetingHistoryDatabase, ReaderBuildsWholeRecords) {
    // The starts lie 1000 apart so that latest first is d, c, b, a. Meeting a ends at 5000, after
    // all the others have started, which shows whether a query goes by start or by end.
    const int64_t a = Meeting("a", 1000, 5000), b = Meeting("b", 2000, 2000), c = Meeting("c", 3000, 3100),
                  d = Meeting("d", 4000, 4000);
    ASSERT_GT(a, 0);
    // The messages go in against their time order: m0 gets 1106 and m6 gets 1100. A reader that
    // returned them in insertion order would fail the checks below.
    for (int i = 0; i < 7; ++i) db->LogMeetingMessage(a, "bob", "Bob", "m" + std::to_string(i), 1100 + (6 - i));
    db->LogMeetingMessage(b, "carol", "Carol", "first", 2100);
    db->LogMeetingMessage(b, "carol", "Carol", "second", 2200);
    db->LogMeetingParticipantEvent(a, "bob", JOIN_EVENT, 1010);
    db->LogMeetingParticipantEvent(a, "bob", LEAVE_EVENT, 1900);
    db->LogMeetingParticipantEvent(a, "carol", JOIN_EVENT, 1005);
    db->LogMeetingPhoneEvent(c, "+15551234", "phonebridge", JOIN_EVENT, 3010);
    db->LogMeetingPhoneEvent(c, "+15559876", "phonebridge", JOIN_EVENT, 3020);
    db->LogMeetingPhoneEvent(c, "+15551234", "phonebridge", LEAVE_EVENT, 3050);
    db->LogMeetingTranscriberEvent(d, JOIN_EVENT, 4010);
    db->LogMeetingTranscriberEvent(d, JOIN_EVENT, 4020);

    const auto records = db->GetMeetingRecordsBeforeTimestamp(kAllTime, 100);
    // Fatal, because the references below index the list by position and need all four records in
    // this order.
    ASSERT_EQ(Ids(records), (std::vector<std::string>{"d", "c", "b", "a"}));
    const auto& ra = records[3];
    const auto& rb = records[2];
    const auto& rc = records[1];
    const auto& rd = records[0];
    EXPECT_EQ(ra->GetId(), a);
    EXPECT_EQ(ra->GetStartTime(), 1000u);
    EXPECT_EQ(ra->GetEndTime(), 5000u);

    // The cases run in the order listed. The last one deletes meeting a, so a case that still
    // queries a must stand before it. The records ra to rd were read beforehand and do not change
    // with the deletion.
    struct Case {
        const char* what;
        std::function<void()> check;
    } cases[] = {
        {"7 and 2 messages: counts and first messages in time order",
         [&] {
             // The count covers all seven messages, while the record itself carries just the first
             // five by time: m6, m5, m4, m3 and m2, from 1100 to 1104.
             EXPECT_EQ(ra->GetMessageCount(), 7u);
             const auto ma = ra->GetMessages();
             ASSERT_EQ(ma.size(), 5u);
             for (size_t i = 0; i < ma.size(); ++i) EXPECT_EQ(ma[i].Message, "m" + std::to_string(6 - i));
             EXPECT_EQ(rb->GetMessageCount(), 2u);
             const auto mb = rb->GetMessages();
             ASSERT_EQ(mb.size(), 2u);
             EXPECT_EQ(mb[0], (ZumiMeetingRecordMessage{"carol", "Carol", 2100, "first"}));
             EXPECT_EQ(mb[1].Message, "second");
             EXPECT_EQ(rc->GetMessageCount(), 0u);
         }},
        {"account participants with their events in time order",
         [&] {
             const auto p = ra->GetParticipants();
             ASSERT_EQ(p.size(), 2u);
             // Account events are listed oldest first, the opposite of the phone events in the
             // next case.
             EXPECT_EQ(Events(p.at("bob")->GetEvents()), "2@1010,5@1900");
             EXPECT_EQ(Events(p.at("carol")->GetEvents()), "2@1005");
             EXPECT_TRUE(rb->GetParticipants().empty());
         }},
        {"phone events of two numbers, newest first as a live record keeps them, the account in its own column",
         [&] {
             const auto p = rc->GetPhoneParticipants();
             ASSERT_EQ(p.size(), 2u);
             EXPECT_EQ(Events(p.at("+15551234")->GetEvents()), "5@3050,2@3010");
             // The list holds base event pointers, and the account is a field of the phone event
             // type. The cast is not checked at run time, so it relies on phone participants
             // holding phone events.
             auto first = std::static_pointer_cast<ZumiMeetingPhoneUserEventRecord_t>(p.at("+15559876")->GetEvents()[0]);
             EXPECT_EQ(first->accountId, "phonebridge");
             EXPECT_TRUE(ra->GetPhoneParticipants().empty());
         }},
        {"a transcriber only where it has events",
         [&] {
             ASSERT_TRUE(rd->GetTranscriber());
             EXPECT_EQ(Events(rd->GetTranscriber()->GetEvents()), "2@4010,2@4020");
             EXPECT_FALSE(ra->GetTranscriber());
         }},
        {"strictly before the time, at most the count, latest first",
         [&] {
             // Meeting c starts at exactly 3000 and is left out. Meeting a is returned although it
             // ends at 5000, so the bound is compared with the start time.
             EXPECT_EQ(Ids(db->GetMeetingRecordsBeforeTimestamp(3000, 100)), (std::vector<std::string>{"b", "a"}));
             // The limit applies after the sorting, so it keeps the two latest meetings and not
             // the first two rows created.
             EXPECT_EQ(Ids(db->GetMeetingRecordsBeforeTimestamp(kAllTime, 2)), (std::vector<std::string>{"d", "c"}));
             EXPECT_TRUE(db->GetMeetingRecordsBeforeTimestamp(1000, 100).empty());
         }},
        {"the messages of one row, oldest first",
         [&] {
             const auto all = db->GetMeetingMessages(a);
             // All seven come back here, unlike the five that a record carries.
             ASSERT_EQ(all.size(), 7u);
             EXPECT_EQ(all.front().Message, "m6");
             EXPECT_EQ(all.back().Message, "m0");
         }},
        {"deleting removes the row and everything of it, nothing else",
         [&] {
             db->DeleteMeetingRecord(a);
             EXPECT_EQ(Ids(db->GetMeetingRecordsBeforeTimestamp(kAllTime, 100)),
                       (std::vector<std::string>{"d", "c", "b"}));
             EXPECT_TRUE(db->GetMeetingMessages(a).empty());
             auto& sql = *db;
             // These tables hold a meeting's details under its row number. They are queried
             // directly because the reader starts from the meeting's row and would not show
             // details left behind without one.
             for (const char* table : {"MeetingHistoryParticipantEvent", "MeetingHistoryPhoneEvent",
                                       "MeetingHistoryTranscriberEvent", "MeetingHistoryMessage"}) {
                 const int64_t left = sql.Run("test", int64_t{-1}, [&](SQLite::Database& raw) {
                     // A table name cannot be a bound parameter in SQL, so it is joined into the
                     // text, while the row number is bound.
                     SQLite::Statement q(raw, std::string("select count(*) from ") + table + " where MeetingHistoryId = ?");
                     q.bind(1, a);
                     // The column can be read only after the statement has been stepped to its
                     // row. SQLiteCpp counts bound parameters from 1 and columns from 0.
                     q.executeStep();
                     return q.getColumn(0).getInt64();
                 });
                 EXPECT_EQ(left, 0) << table;
             }
             // Meeting b keeps its two messages, so the deletion went by row number and did not
             // empty the table.
             EXPECT_EQ(db->GetMeetingMessages(b).size(), 2u);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed ASSERT inside a check returns from that lambda alone, so the remaining cases
        // still run and the trace names the one that failed.
        c.check();
    }
}

// The number of statements must not grow with the number of meetings: a single query per meeting
// would already make 100 here. With 120 meetings stored, the limit of 100 is reached as well.
TEST_F(MeetingHistoryDatabase, ReaderRunsSixStatementsForAHundredMeetings) {
    for (int i = 0; i < 120; ++i) {
        const int64_t id = Meeting("m" + std::to_string(i), 1000 + i, 2000 + i);
        db->LogMeetingParticipantEvent(id, "bob", JOIN_EVENT, 1000 + i);
        db->LogMeetingMessage(id, "bob", "Bob", "hi", 1000 + i);
    }
    std::vector<std::shared_ptr<ZumiMeetingRecord>> records;
    std::vector<std::string> run;
    {
        mhtest::StatementTrace trace(DatabaseServiceTestPeer::Handle(*db));
        records = db->GetMeetingRecordsBeforeTimestamp(kAllTime, 100);
        // Copied out because the trace ends with this block, and the next block counts from zero
        // with a trace of its own.
        run = trace.statements;
    }
    EXPECT_EQ(records.size(), 100u);
    EXPECT_EQ(run.size(), 6u);
    {
        mhtest::StatementTrace trace(DatabaseServiceTestPeer::Handle(*db));
        EXPECT_TRUE(db->GetMeetingRecordsBeforeTimestamp(0, 100).empty());
        // No meeting starts before 0, so the reader stops after its first statement and does not
        // query the details of an empty list.
        EXPECT_EQ(trace.statements.size(), 1u);
    }
}

// Separates two states. With the service running but closed, a record accepts events in memory and
// keeps row number 0. With no service at all, it refuses the event and returns false.
TEST_F(MeetingHistoryDatabase, ClosedDatabaseCreatesNothing) {
    dbtest::Stop();
    DatabaseService::StartService(std::string(dbtest::kAccount));  // running, never opened
    EXPECT_EQ(DatabaseService::Instance()->CreateNewMeetingRecord("x", 1, 1), 0);
    auto record = std::make_shared<ZumiMeetingRecord>("x");
    EXPECT_TRUE(record->AddParticipantEvent("bob", JOIN_EVENT));  // kept in memory, no row yet
    EXPECT_EQ(record->GetId(), 0);
    dbtest::Stop();
    EXPECT_FALSE(record->AddParticipantEvent("bob", LEAVE_EVENT));  // without the service: nothing
}

// The database opens while a meeting runs (its key came late): the events the participants had
// while there was no row, and the ones after, are stored under the meeting's row once it has
// one, with the participant whose events began before it (bob) as well as one who came later.
TEST_F(MeetingHistoryDatabase, EventsFromBeforeTheDatabaseOpenedLandInTheMeetingsRow) {
    dbtest::Stop();
    DatabaseService::StartService(std::string(dbtest::kAccount));  // running, not open yet
    auto record = std::make_shared<ZumiMeetingRecord>("late-key");
    ASSERT_TRUE(record->AddParticipantEvent("bob", JOIN_EVENT));
    ASSERT_TRUE(record->AddPhoneEvent("+1555", "phonebridge", JOIN_EVENT));
    ASSERT_TRUE(record->AddTranscriberJoinedEvent());
    // Row number 0 means that the record has no row yet, so the three events above exist in memory
    // alone.
    ASSERT_EQ(record->GetId(), 0);
    // The fixture's pointer still refers to the service stopped at the start of the test, so it is
    // replaced with the running one. The key has to be set before Open.
    db = DatabaseService::Instance();
    db->SetKey(DatabaseKey::FromText(dbtest::kKeyA));
    db->Open();
    ASSERT_TRUE(db->IsOpen());
    // The first event after the opening creates the row within the call itself, as the next line
    // shows. The earlier events of bob, the phone and the transcriber must follow it into the
    // database.
    ASSERT_TRUE(record->AddParticipantEvent("bob", LEAVE_EVENT));
    ASSERT_GT(record->GetId(), 0);
    record->AddParticipantEvent("carol", JOIN_EVENT);
    record->AddPhoneEvent("+1555", "phonebridge", LEAVE_EVENT);

    // Events of one millisecond may come back in either order: compared as a sorted list.
    const auto stored = [&](std::vector<std::string>& out) {
        // Called repeatedly while the background writes arrive, so an incomplete result is a
        // reason to try again and not a failure. The list is cleared on each try so that events do
        // not pile up.
        const auto records = db->GetMeetingRecordsBeforeTimestamp(kAllTime, 10);
        if (records.size() != 1) return false;
        out.clear();
        for (const auto& [name, p] : records[0]->GetParticipants())
            for (const auto& e : p->GetEvents()) out.push_back(name + " " + MeetingEventTypeName(e->type));
        for (const auto& [number, p] : records[0]->GetPhoneParticipants())
            for (const auto& e : p->GetEvents()) out.push_back(number + " " + MeetingEventTypeName(e->type));
        if (const auto transcriber = records[0]->GetTranscriber())
            for (const auto& e : transcriber->GetEvents()) out.push_back("transcriber " + MeetingEventTypeName(e->type));
        std::sort(out.begin(), out.end());
        return true;
    };
    // Written in sorted order to match the collected list: '+' comes before the letters, and JOIN
    // before LEAVE for the same name.
    const std::vector<std::string> expected{"+1555 JOIN_EVENT", "+1555 LEAVE_EVENT", "bob JOIN_EVENT",
                                            "bob LEAVE_EVENT",  "carol JOIN_EVENT",  "transcriber JOIN_EVENT"};
    std::vector<std::string> got;
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return stored(got) && got == expected; }))
        << ::testing::PrintToString(got);
    // Nothing was written under a row that names no meeting.
    const auto orphans = dbtest::Rows(*dbtest::Connect(sandbox.DatabasePath()),
                                      "select count(*) from MeetingHistoryParticipantEvent where MeetingHistoryId = 0");
    // Row number 0 is what the record had while the database was closed, so an event written
    // without waiting for the row would turn up here. A separate connection reads the table,
    // because the reader lists events under their meetings.
    EXPECT_EQ(orphans, std::vector<std::string>{"0"});
}

// A live record writes its row at its first event and every change in the background.
TEST_F(MeetingHistoryDatabase, LiveRecordReachesTheDatabase) {
    auto record = std::make_shared<ZumiMeetingRecord>("room1");
    // Creating the record makes no row even though the database is open, so a meeting in which
    // nothing happens leaves none.
    EXPECT_EQ(record->GetId(), 0);
    ASSERT_TRUE(record->AddParticipantEvent("bob", JOIN_EVENT));
    EXPECT_GT(record->GetId(), 0);
    record->AddPhoneEvent("+1555", "phonebridge", JOIN_EVENT);
    record->AddPhoneEvent("+1555", "phonebridge", LEAVE_EVENT);
    for (int i = 0; i < 6; ++i) record->LogMessage("bob", "Bob", "t" + std::to_string(i), 10 + i);
    // The end is set relative to the record's own start, 75 seconds later, so the stored value can
    // be compared exactly.
    record->LogEndTime(record->GetStartTime() + 75000);
    // The live record follows the same rule as one read back: it counts all six messages but holds
    // five.
    EXPECT_EQ(record->GetMessageCount(), 6u);
    EXPECT_EQ(record->GetMessages().size(), 5u);
    // Phone events newest first, account events oldest first.
    EXPECT_EQ(record->GetPhoneParticipants().at("+1555")->GetEvents().front()->type, LEAVE_EVENT);
    // The writes land one after another, so all conditions are polled together. Their order
    // matters: the size checks come before stored[0] and before at(), which throws when the number
    // is missing.
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        auto stored = db->GetMeetingRecordsBeforeTimestamp(kAllTime, 10);
        return stored.size() == 1 && stored[0]->GetMessageCount() == 6 && stored[0]->GetPhoneParticipants().size() == 1 &&
               stored[0]->GetPhoneParticipants().at("+1555")->GetEvents().size() == 2 &&
               stored[0]->GetEndTime() == record->GetStartTime() + 75000;
    }));
}

// A meeting read back from the database groups under the key it had while it ran: the key
// of a lone participant is its first listed event, which for a phone participant is its newest.
TEST_F(MeetingHistoryDatabase, AMeetingReadBackKeepsTheGroupKeyItHadLive) {
    struct Case {
        const char* what;
        bool phone;
        std::string key;
    } cases[] = {
        {"a lone phone participant that joined and left", true, "+1555__LEAVE_EVENT"},
        {"a lone account participant that joined and left", false, "bob__JOIN_EVENT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = std::make_shared<ZumiMeetingRecord>(c.what);
        auto add = [&](int type) {
            if (c.phone)
                ASSERT_TRUE(record->AddPhoneEvent("+1555", "phonebridge", type));
            else
                ASSERT_TRUE(record->AddParticipantEvent("bob", type));
        };
        // The first event gives the record its row number, which the search below uses to find it.
        add(JOIN_EVENT);
        // The two events a millisecond or more apart, so that their stored order is their order.
        const uint64_t joined = CurrentUtcMilliseconds();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return CurrentUtcMilliseconds() > joined; }));
        add(LEAVE_EVENT);
        // The key joins the name and the type of the first listed event. The phone list is newest
        // first and gives LEAVE_EVENT, while the account list is oldest first and gives
        // JOIN_EVENT.
        EXPECT_EQ(record->GetGroupMeetingId(), c.key);
        std::shared_ptr<ZumiMeetingRecord> stored;
        ASSERT_TRUE(zumi_test::WaitUntil([&] {
            for (const auto& r : db->GetMeetingRecordsBeforeTimestamp(kAllTime, 10)) {
                // The record of the previous case is still in the database, so the row number
                // picks out the one under test.
                if (r->GetId() != record->GetId()) continue;
                const auto events = c.phone ? r->GetAllParticipants().begin()->second.second->GetEvents()
                                            : r->GetParticipants().begin()->second->GetEvents();
                // A record read between the two writes has one event, and the phone's key would
                // then end in JOIN_EVENT. Waiting for both events makes the comparison below
                // meaningful.
                if (events.size() == 2) stored = r;
            }
            return stored != nullptr;
        }));
        EXPECT_EQ(stored->GetGroupMeetingId(), c.key);
    }
}

// One meeting and the texts expected from it. Accounts are added in the order given, each with its
// event type, and then each phone number is added with a join.
struct TitleCase {
    const char* what;
    std::vector<std::pair<std::string, int>> accounts;
    std::vector<std::string> phones;
    std::string key;
    std::string title;
};

TEST_F(MeetingHistoryDatabase, TitlesAndGroupKeys) {
    // Names are sorted, so carol added before bob still gives "bob__carol". A title shows three
    // names and counts the rest: five joined give 5 - 3 = 2 more. Several participants of whom
    // none joined give the invalid key and an empty title, while a lone one is named whatever its
    // event. With a phone, the key puts the account first and the title the number.
    const TitleCase cases[] = {
        {"one missed caller", {{"bob", INCOMING_CALL_MISSED_EVENT}}, {}, "bob__INCOMING_CALL_MISSED_EVENT", "bob"},
        {"nobody joined", {{"bob", LEAVE_EVENT}, {"carol", INCOMING_CALL_MISSED_EVENT}}, {}, "invalid_group_meeting_id", ""},
        {"two joined", {{"carol", JOIN_EVENT}, {"bob", JOIN_EVENT}}, {}, "bob__carol", "bob, carol"},
        {"five joined",
         {{"e", JOIN_EVENT}, {"d", JOIN_EVENT}, {"c", JOIN_EVENT}, {"b", JOIN_EVENT}, {"a", JOIN_EVENT}},
         {},
         "a__b__c__d__e",
         "a, b, c, and 2 more"},
        {"a phone participant with an account", {{"bob", JOIN_EVENT}}, {"+1555"}, "bob__+1555", "+1555, bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Key and title are read from the live record straight after the events, so there is no
        // wait for the background writes here.
        auto record = std::make_shared<ZumiMeetingRecord>(c.what);
        for (const auto& [name, type] : c.accounts) record->AddParticipantEvent(name, type);
        for (const auto& number : c.phones) record->AddPhoneEvent(number, "phonebridge", JOIN_EVENT);
        EXPECT_EQ(record->GetGroupMeetingId(), c.key);
        EXPECT_EQ(record->GetTitle(), c.title);
    }
}

// Two senders, bob and bob2, share the display name "Bob", so the second to appear is shown as
// "Bob (2)". Lines that follow each other from one sender are joined under the time of the first:
// 1000 and 2000 become "hello again". The message at 4000 starts a new line because bob2 spoke in
// between.
TEST_F(MeetingHistoryDatabase, TranscriptNumbersSendersAndJoinsTheirLines) {
    auto record = std::make_shared<ZumiMeetingRecord>("room");
    record->AddParticipantEvent("bob", JOIN_EVENT);
    record->LogMessage("bob", "Bob", "hello", 1000);
    record->LogMessage("bob", "Bob", "again", 2000);
    record->LogMessage("bob2", "Bob", "me too", 3000);
    record->LogMessage("bob", "Bob", "bye", 4000);
    // Messages reach the database in the background, so the transcript is not asked for until all
    // four are stored.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return db->GetMeetingMessages(record->GetId()).size() == 4; }));
    const std::string t = record->GetTranscript();
    // The expected times go through the record's own formatter, so the comparison does not depend
    // on the time zone of the machine.
    const auto at = [](uint64_t ms) { return "[" + ZumiMeetingRecord::FormatTime(ms, "%H:%M:%S") + "] "; };
    EXPECT_NE(t.find("Transcript:\n" + at(1000) + "Bob: hello again\n" + at(3000) + "Bob (2): me too\n" + at(4000) +
                     "Bob: bye\nEnd of Transcript.\n\n"),
              std::string::npos)
        << t;
    // No end time is logged in this test, and the duration then reads as zero.
    EXPECT_NE(t.find("Call Duration: 00:00:00\n\n"), std::string::npos);
    EXPECT_EQ(record->GetTranscriptFileName(),
              "zumi-transcript-" + ZumiMeetingRecord::FormatTime(record->GetStartTime(), "%Y-%m-%d-%H-%M-%S") + ".txt");
}

// A sign-out stops the account's database while the history's queue still holds writes for it;
// the next account's database, whose first meeting has the same row number, takes none of them,
// and its own writes still land.
TEST_F(MeetingHistoryDatabase, WritesLeftOnTheQueueAtASignOutStayOutOfTheNextAccountsDatabase) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // This task holds up the queue, so the writes made below stay behind it until the release. The
    // time limit lets the queue go on by itself if no release comes, and the shared future is
    // copied into the task so that it stays valid there.
    ZumiMeetingHistoryStoreTask([released] { released.wait_for(std::chrono::seconds(30)); });
    // Puts a task at the end of the queue and waits for it to run, by which time the tasks queued
    // earlier have run too. The promise is shared with the task, which may still run after the
    // wait has timed out and this function has returned.
    const auto drained = [] {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        ZumiMeetingHistoryStoreTask([done] { done->set_value(); });
        return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };

    // Leaves a join, a message and an end time of 5000 waiting for alice's database. Each of the
    // three has a check of its own at the end.
    auto before = std::make_shared<ZumiMeetingRecord>("alices-meeting");
    before->AddParticipantEvent("bob", JOIN_EVENT);
    before->LogMessage("bob", "Bob", "for alice only", 1000);
    before->LogEndTime(5000);
    // The change of account happens while the queue is still held, so alice's writes come to run
    // when carol's database is the current one.
    dbtest::Stop();
    db = dbtest::StartOpen(dbtest::kKeyA, "carol");
    ASSERT_TRUE(db->IsOpen());
    auto after = std::make_shared<ZumiMeetingRecord>("carols-meeting");
    after->AddParticipantEvent("dave", JOIN_EVENT);
    after->LogMessage("dave", "Dave", "for carol", 2000);
    // Without the same row number the test would prove little: a stray write would go to a row
    // that carol's meeting does not have, and the checks below would not see it.
    ASSERT_EQ(after->GetId(), before->GetId()) << "the two databases' meetings share a row number";
    // Released only after carol's own writes are queued too, so leftover and new writes run in one
    // go, the leftovers first.
    release.set_value();
    ASSERT_TRUE(drained());

    const auto records = db->GetMeetingRecordsBeforeTimestamp(kAllTime, 10);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, p] : records[0]->GetParticipants())
        for (const auto& e : p->GetEvents()) names.push_back(name + " " + MeetingEventTypeName(e->type));
    EXPECT_EQ(names, std::vector<std::string>{"dave JOIN_EVENT"});
    const auto messages = db->GetMeetingMessages(after->GetId());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().Message, "for carol");
    // Carol's meeting logs no end time, so 5000 could come only from the LogEndTime call of
    // alice's record.
    EXPECT_NE(records[0]->GetEndTime(), 5000u);
}

// The view reads titles and events while the history's queue logs: clean under ThreadSanitizer.
TEST_F(MeetingHistoryDatabase, ReadersRaceNoWriter) {
    auto record = std::make_shared<ZumiMeetingRecord>("room");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 10000; ++i) {
            // Seven users against two alternating types: as 7 is odd, each user gets both, for
            // example user0 a leave at i = 0 and a join at i = 7.
            record->AddParticipantEvent("user" + std::to_string(i % 7), i % 2 ? JOIN_EVENT : LEAVE_EVENT);
            if (i % 50 == 0) record->LogMessage("user1", "U", "x", i);
        }
        record->LogEndTime(1);
        // Set after the last change, so the reading loop goes on for as long as the writer has
        // work.
        done = true;
    });
    size_t seen = 0;
    while (!done) {
        seen += record->GetTitle().size() + record->GetGroupMeetingId().size();
        if (auto first = record->GetFirstParticipant()) seen += first->GetEvents().size();
        // Walks the participants and their events while the writer is adding to them, so what the
        // getters return must not change during the walk.
        for (const auto& [name, p] : record->GetParticipants()) seen += p->GetEvents().size();
        seen += record->GetMessageCount() + record->GetId() + record->GetEndTime();
    }
    // The writer has to be finished before the count below, and a std::thread destroyed without
    // being joined would end the program.
    writer.join();
    EXPECT_GT(seen, 0u);
    size_t events = 0;
    for (const auto& [name, p] : record->GetParticipants()) events += p->GetEvents().size();
    // The writer adds one event in each of its 10000 rounds, spread over seven users, and none may
    // be dropped or counted twice.
    EXPECT_EQ(events, 10000u);
}

}  // namespace
