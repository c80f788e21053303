// Chat records in a real encrypted file: local ids and the collisions that must keep both
// rows, one key form for every keyed operation, the priority and waiting-room filters and the
// recent-chat list.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <variant>

#include "DatabaseTestSupport.h"

namespace {

using namespace dbtest;
using DS = DatabaseService;

constexpr int64_t kNowMs = 1700000000000;  // the virtual clock

struct ChatRecordsFixture : ::testing::Test {
    void SetUp() override {
        DatabaseService::SetClock([] { return kNowMs; });
        db = StartOpen();
        ASSERT_TRUE(db->IsOpen());
    }
    void TearDown() override {
        Stop();
        DatabaseService::SetClock(nullptr);
    }
    int Count(const std::string& sql) {
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto connection = Connect(sandbox.DatabasePath());
        return static_cast<int>(Rows(*connection, sql).size());
    }
    DS::SingleChatMessage Message(const std::string& id, int64_t ms, int32_t order = 1, int32_t direction = 1) {
        DS::SingleChatMessage m;
        m.SenderMessageId = id;
        m.Body = "body " + id;
        m.UTCTime = ms;
        m.UTCTimeSeconds = ms / 1000;
        m.MessageOrder = order;
        m.Direction = direction;
        return m;
    }
    // The room copy of a one-to-one message: the room "team", sent by `sender`.
    static DS::GroupChatMessage RoomCopy(const DS::SingleChatMessage& m, const std::string& sender) {
        DS::GroupChatMessage g;
        g.RoomName = "team";
        g.SenderZumiId = sender;
        g.Direction = 1;
        g.UTCTime = m.UTCTime;
        g.Body = m.Body;
        g.SenderMessageId = m.SenderMessageId;
        return g;
    }
    DS::SingleChatMarker Marker(const std::string& peer, const std::string& name, int64_t ms, int32_t direction,
                                const std::string& thread = "") {
        DS::SingleChatMarker m;
        m.ZumiId = peer;
        m.Marker = name;
        m.UTCTime = ms;
        m.Direction = direction;
        m.Thread = thread;
        m.SenderMessageId = "mk" + std::to_string(ms);
        return m;
    }
    Sandbox sandbox;
    std::shared_ptr<DatabaseService> db;
};

TEST_F(ChatRecordsFixture, LocalIdsComeFromSecondsAndOrderAndNoStanzaOverwritesAnother) {
    const struct {
        int64_t seconds;
        int32_t order;
        int64_t id;
    } ids[] = {{1, 2, 65538}, {1000, 70000, (int64_t{1000} << 16) | 4464}, {1700000000, 42, (int64_t{1700000000} << 16) | 42}};
    for (const auto& c : ids) {
        DS::SingleChatMessage m = Message("id" + std::to_string(c.seconds), 0, c.order);
        m.UTCTimeSeconds = c.seconds;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertSingleChatMessage("ids", m, id));
        EXPECT_EQ(id, c.id) << c.seconds;
        const auto back = db->GetSingleChatMessage(id);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->UTCTime, c.seconds * 1000) << "a record without milliseconds takes its seconds";
    }

    // Two stanzas of one chat in one second with one order number: both rows stay.
    int64_t first = 0, second = 0, again = 0;
    ASSERT_TRUE(db->InsertSingleChatMessage("bob", Message("a", kNowMs, 7), first));
    ASSERT_TRUE(db->InsertSingleChatMessage("bob", Message("b", kNowMs + 5, 7), second));
    EXPECT_NE(first, second);
    EXPECT_EQ(Count("SELECT * FROM SingleChatMessages6 WHERE ZumiId = 'bob'"), 2);
    // The same stanza again (its body, or a time within the duplicate window) replaces its own
    // row, with the second values.
    DS::SingleChatMessage changed = Message("a", kNowMs + 60000, 9);
    changed.Body = "edited";
    ASSERT_TRUE(db->InsertSingleChatMessage("Bob", changed, again));
    EXPECT_EQ(again, first);
    EXPECT_EQ(Count("SELECT * FROM SingleChatMessages6 WHERE ZumiId = 'bob'"), 2);
    EXPECT_EQ(db->GetSingleChatMessage(first)->Body, "edited");

    // Ids are not unique over time: a client whose counter started again reuses one. Only the
    // same body or the duplicate window makes a later stanza the same message.
    const int64_t kDay = 86400000;
    const struct {
        const char* body;
        int64_t ms;
        bool sameRow;
    } reused[] = {
        {"I owe you 100", kNowMs + kDay, true},   // delivered again a day later
        {"hi", kNowMs + 2 * kDay, false},         // another message under the old id
        {"hi again", kNowMs + 2 * kDay + 60000, true},  // within the window of the last one
    };
    int64_t owed = 0;
    DS::SingleChatMessage debt = Message("1", kNowMs, 3);
    debt.Body = "I owe you 100";
    ASSERT_TRUE(db->InsertSingleChatMessage("carol", debt, owed));
    int64_t last = owed;
    int rows = 1;
    for (const auto& c : reused) {
        SCOPED_TRACE(c.body);
        DS::SingleChatMessage m = Message("1", c.ms, 3);
        m.Body = c.body;
        EXPECT_EQ(db->FindSingleChatMessageCopy("carol", 1, "1", m.Body, m.UTCTime) != 0, c.sameRow);
        int64_t id = 0;
        ASSERT_TRUE(db->InsertSingleChatMessage("carol", m, id));
        if (c.sameRow) {
            EXPECT_EQ(id, last);
        } else {
            EXPECT_NE(id, last);
            ++rows;
        }
        last = id;
        EXPECT_EQ(Count("SELECT * FROM SingleChatMessages6 WHERE ZumiId = 'carol'"), rows);
    }
    EXPECT_EQ(db->GetSingleChatMessage(owed)->Body, "I owe you 100");
    EXPECT_EQ(db->GetSingleChatMessage(last)->Body, "hi again");

    // Room messages of one sender in one millisecond, and one participant's markers of one
    // millisecond in two rooms.
    DS::GroupChatMessage g;
    g.RoomName = "team";
    g.SenderZumiId = "carol";
    g.UTCTime = kNowMs;
    g.Body = "one";
    g.SenderMessageId = "g1";
    int64_t g1 = 0, g2 = 0;
    ASSERT_TRUE(db->InsertGroupChatMessage(g, g1));
    g.Body = "two";
    g.SenderMessageId = "g2";
    ASSERT_TRUE(db->InsertGroupChatMessage(g, g2));
    EXPECT_NE(g1, g2);
    EXPECT_EQ(Count("SELECT * FROM GroupChatMessages3"), 2);
    for (const char* room : {"team", "other"}) {
        DS::GroupChatMarker marker;
        marker.RoomName = room;
        marker.ZumiId = "carol";
        marker.Marker = "displayed";
        marker.UTCTime = kNowMs;
        marker.SenderMessageId = std::string("m-") + room;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertChatMarker(marker, id));
        EXPECT_EQ(id, kNowMs);
    }
    EXPECT_EQ(Count("SELECT * FROM GroupChatMarker3 WHERE ZumiId = 'carol'"), 2);
    // Two one-to-one markers of one millisecond (different stanzas) also stay.
    int64_t k1 = 0, k2 = 0;
    DS::SingleChatMarker mk = Marker("bob", "received", kNowMs, 1);
    ASSERT_TRUE(db->InsertChatMarker(mk, k1));
    mk.Marker = "displayed";
    mk.SenderMessageId = "other";
    ASSERT_TRUE(db->InsertChatMarker(mk, k2));
    EXPECT_EQ(k2, k1 + 1);
    EXPECT_EQ(Count("SELECT * FROM ChatMarker3"), 2);
}

// Twenty messages of one second (the archive stamps whole seconds) read back in the order they
// were stored, whatever their local ids, and again after the file is opened anew.
TEST_F(ChatRecordsFixture, MessagesOfOneSecondKeepTheOrderTheyWereStoredIn) {
    const int64_t second = (kNowMs / 1000) * 1000;
    std::vector<std::string> stored;
    for (int i = 0; i < 20; ++i) {
        // Order numbers that do not follow the arrival: local ids come out shuffled.
        DS::SingleChatMessage m = Message("m" + std::to_string(i), second, (i * 7) % 20 + 1);
        int64_t id = 0;
        ASSERT_TRUE(db->InsertSingleChatMessage("bob", m, id));
        ASSERT_TRUE(db->InsertGroupChatMessage(RoomCopy(m, i % 2 ? "carol" : "dave"), id));
        stored.push_back(m.Body);
    }
    // Delivered again (the same stanza): it keeps its place among the messages of its second.
    for (int i : {3, 11}) {
        int64_t id = 0;
        const DS::SingleChatMessage m = Message("m" + std::to_string(i), second, (i * 7) % 20 + 1);
        ASSERT_TRUE(db->InsertSingleChatMessage("bob", m, id));
        ASSERT_TRUE(db->InsertGroupChatMessage(RoomCopy(m, i % 2 ? "carol" : "dave"), id));
    }
    const std::vector<std::string> newestFirst(stored.rbegin(), stored.rend());
    for (const char* when : {"live", "reopened"}) {
        SCOPED_TRACE(when);
        std::list<DS::SingleChatMessage> page;
        db->GetSingleChatMessages(page, "bob", 50, 0);
        std::list<DS::ChatMessageVariant> ranged;
        db->GetSingleChatMessages(ranged, "bob", 50, 0, second + 1);
        std::list<DS::GroupChatMessage> room;
        db->GetGroupChatMessages(room, "team", 50, 0);
        std::vector<std::string> read, readRanged, readRoom;
        for (const auto& m : page) read.push_back(m.Body);
        for (const auto& v : ranged) readRanged.push_back(std::get<DS::SingleChatMessage>(v).Body);
        for (const auto& m : room) readRoom.push_back(m.Body);
        EXPECT_EQ(read, newestFirst);
        EXPECT_EQ(readRanged, newestFirst);
        EXPECT_EQ(readRoom, newestFirst);
        EXPECT_EQ(db->GetLastRecvSingleChatMessage("bob")->Body, stored.back());
        EXPECT_EQ(db->GetLastRecvGroupChatMessage("team")->Body, stored.back());
        Stop();
        db = StartOpen();
        ASSERT_TRUE(db->IsOpen());
    }
}

// Twenty-five messages of one second (and a few of the seconds around it) read page by page,
// each page going on from the last row of the one before: every message once, in order,
// whatever the page size, for every page reader.
TEST_F(ChatRecordsFixture, PagesGoOnFromTheirLastRowThroughMessagesOfOneSecond) {
    const int64_t second = (kNowMs / 1000) * 1000;
    std::vector<std::string> stored;  // oldest first
    int n = 0;
    for (const auto& [ms, count] : std::vector<std::pair<int64_t, int>>{
             {second - 3000, 2}, {second - 1000, 3}, {second, 25}, {second + 1000, 2}, {second + 1500, 1}}) {
        for (int i = 0; i < count; ++i, ++n) {
            DS::SingleChatMessage m = Message("p" + std::to_string(n), ms, (n * 11) % 25 + 1);
            int64_t id = 0;
            ASSERT_TRUE(db->InsertSingleChatMessage("bob", m, id));
            ASSERT_TRUE(db->InsertGroupChatMessage(RoomCopy(m, n % 3 ? "carol" : "dave"), id));
            stored.push_back(m.Body);
        }
    }
    const std::vector<std::string> newestFirst(stored.rbegin(), stored.rend());
    struct Row {
        std::string body;
        int64_t time, order;
    };
    // One page after (time, order); time 0 asks the newest page where the reader allows it.
    using Reader = std::function<std::vector<Row>(int32_t limit, int64_t time, int64_t order)>;
    auto rows = [](const auto& list) {
        std::vector<Row> out;
        for (const auto& item : list) {
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, DS::ChatMessageVariant>)
                std::visit([&](const auto& m) { out.push_back({m.Body, m.UTCTime, m.ArrivalOrder}); }, item);
            else
                out.push_back({item.Body, item.UTCTime, item.ArrivalOrder});
        }
        return out;
    };
    const int64_t top = second + 60000;  // above every message: the ranged readers' first page
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"one-to-one",
         [&](int32_t limit, int64_t t, int64_t o) {
             std::list<DS::SingleChatMessage> l;
             db->GetSingleChatMessages(l, "bob", limit, t, o);
             return rows(l);
         }},
        {"one-to-one ranged",
         [&](int32_t limit, int64_t t, int64_t o) {
             std::list<DS::ChatMessageVariant> l;
             db->GetSingleChatMessages(l, "bob", limit, 0, t != 0 ? t : top, o);
             return rows(l);
         }},
        {"room",
         [&](int32_t limit, int64_t t, int64_t o) {
             std::list<DS::GroupChatMessage> l;
             db->GetGroupChatMessages(l, "team", limit, t, o);
             return rows(l);
         }},
        {"room ranged", [&](int32_t limit, int64_t t, int64_t o) {
             std::list<DS::ChatMessageVariant> l;
             db->GetGroupChatMessages(l, "team", limit, 0, t != 0 ? t : top, o);
             return rows(l);
         }}};
    for (const auto& [name, read] : readers) {
        for (int32_t pageSize : {1, 2, 4, 7, 10, 20, 24, 25, 26, 50}) {
            SCOPED_TRACE(std::string(name) + ", pages of " + std::to_string(pageSize));
            std::vector<std::string> seen;
            int64_t t = 0, o = 0;
            for (int pages = 0; pages <= static_cast<int>(stored.size()); ++pages) {
                const std::vector<Row> page = read(pageSize, t, o);
                ASSERT_LE(page.size(), static_cast<size_t>(pageSize));
                for (const Row& r : page) seen.push_back(r.body);
                if (static_cast<int32_t>(page.size()) < pageSize) break;
                ASSERT_NE(page.back().order, 0) << "a stored row has its order";
                t = page.back().time;
                o = page.back().order;
            }
            EXPECT_EQ(seen, newestFirst);
        }
    }
}

TEST_F(ChatRecordsFixture, EveryKeyedOperationFindsAnAddressWhateverItsCase) {
    const struct {
        const char* what;
        std::function<void()> write;  // under "Bob" / "Team"
        std::function<bool()> found;  // under "bob" / "team"
    } cases[] = {
        {"message", [&] { int64_t id; db->InsertSingleChatMessage("Bob", Message("m1", kNowMs), id); },
         [&] { return db->GetLastRecvSingleChatMessage("bob") != nullptr; }},
        {"message acknowledged",
         [&] {
             int64_t id;
             db->InsertSingleChatMessage("Bob", Message("m2", kNowMs + 1000, 2, 0), id);
             db->SetChatMessageAcked("BOB", id);
         },
         [&] { return Count("SELECT * FROM SingleChatMessages6 WHERE SenderMessageId='m2' AND ServerAcked=1") == 1; }},
        {"room message",
         [&] {
             DS::GroupChatMessage g;
             g.RoomName = "Team";
             g.SenderZumiId = "Carol";
             g.UTCTime = kNowMs;
             g.Direction = 1;
             g.SenderMessageId = "r1";
             g.Body = "hi";
             int64_t id;
             db->InsertGroupChatMessage(g, id);
         },
         [&] { return db->GetGroupChatMessage("team", "carol", "r1", "hi", kNowMs) && db->GetLastRecvGroupChatMessage("team"); }},
        {"marker", [&] { int64_t id; db->InsertChatMarker(Marker("Bob", "displayed", kNowMs, 1), id); },
         [&] { return db->GetLastDisplayedChatMarker("bob", false).MessageId != 0; }},
        {"waiting-room acknowledgement",
         [&] { int64_t id; db->InsertChatMarker(Marker("Bob", "acknowledged", kNowMs, 0, "waitingRoom"), id); },
         [&] { return db->GetWaitingRoomLastAcknowledgedChatMarker("bob").MessageId != 0; }},
        {"reactions",
         [&] {
             DS::SingleReactions r;
             r.ZumiId = "Bob";
             r.UTCTime = kNowMs;
             r.Reactions = {"b", "a"};
             r.ReactedMessageId = "m1";
             int64_t id;
             db->InsertReactions(r, id);
         },
         [&] {
             const auto got = db->GetSingleReactions("bob", "", "m1", kNowMs, {"a", "b"});
             return got && got->Reactions == std::vector<std::string>({"a", "b"});
         }},
        {"engaged participant", [&] { db->EngageGroupChatParticipant("Team", "Carol", kNowMs); },
         [&] {
             std::list<DS::EngagedGroupChatParticipant> list;
             db->GetEngagedGroupChatParticipants(list, "team");
             return list.size() == 1 && list.front().ZumiId == "carol";
         }},
        {"room info", [&] { db->SetGroupChatInfo("Team", "The Team", true); },
         [&] { return db->GetGroupChatPersistent("team") && db->GetGroupChatName("TEAM") == "The Team"; }},
        {"sync record",
         [&] {
             DS::MessageSyncRecord r;
             r.OldestMessageId = "x";
             db->InsertOrUpdateMessageSyncRecord("Bob", r);
         },
         [&] { return db->GetMessageSyncRecords("bob") != nullptr; }},
        {"recent chat", [&] { db->AddRecentChat("Bob@Localhost", kNowMs, false); },
         [&] { return db->GetRecentChat("bob@localhost").Jid == "bob@localhost"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        EXPECT_TRUE(c.found());
    }
}

TEST_F(ChatRecordsFixture, PriorityAndWaitingRoomFiltersFollowTheAcknowledgementsAndTheClock) {
    const int64_t nowSeconds = kNowMs / 1000;
    auto priority = [&](const std::string& peer, const std::string& id, int64_t ms, int64_t expirySeconds,
                        const std::string& thread = "") {
        DS::SingleChatMessage m = Message(id, ms);
        m.Thread = thread;
        m.Priority = std::make_shared<DS::SingleChatMessagePriority>();
        m.Priority->AlertInterval = 30;
        m.Priority->AlertExpireUTCTime = expirySeconds;
        int64_t local = 0;
        ASSERT_TRUE(db->InsertSingleChatMessage(peer, m, local));
    };
    // Marker at, before and after the message: only a marker after it acknowledges it.
    priority("bob", "p1", kNowMs - 3000, nowSeconds + 60);
    priority("bob", "p2", kNowMs - 2000, nowSeconds + 60);
    priority("bob", "p3", kNowMs - 1000, nowSeconds + 60);
    priority("bob", "expired", kNowMs - 500, nowSeconds);  // expiry equal to now: no longer alerts
    int64_t id = 0;
    DS::SingleChatMarker ack = Marker("bob", "acknowledged", kNowMs - 2000, 0);
    ack.ServerAcked = true;
    ASSERT_TRUE(db->InsertChatMarker(ack, id));
    std::list<DS::SingleChatMessage> fresh;
    db->GetNewPriorityMessages(fresh, "Bob", true);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh.front().SenderMessageId, "p3");
    std::list<DS::SingleChatMessage> page;
    db->GetSingleChatMessages(page, "bob", 10, 0);
    ASSERT_EQ(page.size(), 4u);
    std::map<std::string, bool> acknowledged;
    for (const auto& m : page) acknowledged[m.SenderMessageId] = m.Priority && m.Priority->Acknowledged;
    EXPECT_TRUE(acknowledged["p1"]);
    EXPECT_FALSE(acknowledged["p2"]) << "a marker at the message's time does not cover it";
    EXPECT_FALSE(acknowledged["p3"]);

    // The waiting room: the last four hours, not older than the peer's last acknowledgement.
    priority("pat", "w-old", kNowMs - 14400000, nowSeconds + 60, "waitingRoom");
    priority("pat", "w-at", kNowMs - 60000, nowSeconds + 60, "waitingRoom");
    priority("pat", "w-new", kNowMs - 1000, nowSeconds + 60, "waitingRoom");
    priority("pat", "w-expired", kNowMs - 500, nowSeconds, "waitingRoom");
    ASSERT_TRUE(db->InsertChatMarker(Marker("Pat", "acknowledged", kNowMs - 60000, 0, "waitingRoom"), id));
    std::list<DS::SingleChatMessage> waiting;
    db->GetWaitingRoomUnAcknowledgedMessages(waiting);
    std::vector<std::string> ids;
    for (const auto& m : waiting) ids.push_back(m.SenderMessageId);
    EXPECT_EQ(ids, (std::vector<std::string>{"w-expired", "w-new", "w-at"}));
    std::list<DS::SingleChatMessage> alerting;
    db->GetWaitingRoomNewPriorityMessages(alerting, "PAT");
    ids.clear();
    for (const auto& m : alerting) ids.push_back(m.SenderMessageId);
    EXPECT_EQ(ids, (std::vector<std::string>{"w-new", "w-at"}));
    std::list<DS::SingleChatMessage> page2;
    db->GetSingleChatMessages(page2, "pat", 10, 0);
    EXPECT_TRUE(page2.empty()) << "waiting-room messages stay out of one-to-one pages";
}

// What a list or a lookup shows of each kind of message: a system message the user sent is
// never read back (its row stays), rooms show chat messages only, and a page's limit counts
// the rows before that rejection. The received system message and the chat ones are the
// controls.
TEST_F(ChatRecordsFixture, SentSystemMessagesAreNeverReadBackAndRoomsShowChatOnly) {
    struct Stored {
        const char* id;
        int32_t type, direction;
        bool shownOneToOne, shownInRoom;
    };
    const Stored stored[] = {
        {"chat-in", DS::Chat, 1, true, true},       {"chat-out", DS::Chat, 0, true, true},
        {"system-in", DS::System, 1, true, false},  {"other-in", DS::Other, 1, false, false},
        {"other-out", DS::Other, 0, false, false},  {"system-out", DS::System, 0, false, false},
    };
    std::map<std::string, int64_t> localIds;
    int64_t ms = kNowMs - 60000;
    for (const Stored& row : stored) {
        DS::SingleChatMessage m = Message(row.id, ms += 1000, 1, row.direction);
        m.Type = row.type;
        ASSERT_TRUE(db->InsertSingleChatMessage("bob", m, localIds[row.id])) << row.id;
        DS::GroupChatMessage g = RoomCopy(m, "carol");
        g.Type = row.type;
        g.Direction = row.direction;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertGroupChatMessage(g, id)) << row.id;
    }
    EXPECT_EQ(Count("select * from SingleChatMessages6 where ZumiId = 'bob'"), 6) << "every row is stored";

    for (const Stored& row : stored) {
        SCOPED_TRACE(row.id);
        const bool read = !(row.type == DS::System && row.direction == 0);
        const auto byId = db->GetSingleChatMessage(localIds[row.id]);
        EXPECT_EQ(byId != nullptr, read);
        const auto byContent = db->GetSingleChatMessage("bob", "", row.id, std::string("body ") + row.id,
                                                        (kNowMs - 60000) / 1000 + 60);
        EXPECT_EQ(byContent != nullptr, read);
    }

    std::vector<std::string> page, ranged, room, roomRanged;
    std::list<DS::SingleChatMessage> singles;
    db->GetSingleChatMessages(singles, "bob", 10, 0);
    for (const auto& m : singles) page.push_back(m.SenderMessageId);
    std::list<DS::ChatMessageVariant> variants;
    db->GetSingleChatMessages(variants, "bob", 10, 0, kNowMs);
    for (const auto& v : variants) ranged.push_back(std::get<DS::SingleChatMessage>(v).SenderMessageId);
    std::list<DS::GroupChatMessage> rooms;
    db->GetGroupChatMessages(rooms, "team", 10, 0);
    for (const auto& m : rooms) room.push_back(m.SenderMessageId);
    std::list<DS::ChatMessageVariant> roomVariants;
    db->GetGroupChatMessages(roomVariants, "team", 10, 0, kNowMs);
    for (const auto& v : roomVariants) roomRanged.push_back(std::get<DS::GroupChatMessage>(v).SenderMessageId);
    std::vector<std::string> shownOneToOne, shownInRoom;
    for (auto it = std::rbegin(stored); it != std::rend(stored); ++it) {
        if (it->shownOneToOne) shownOneToOne.push_back(it->id);
        if (it->shownInRoom) shownInRoom.push_back(it->id);
    }
    EXPECT_EQ(page, shownOneToOne);
    EXPECT_EQ(ranged, shownOneToOne);
    EXPECT_EQ(room, shownInRoom);
    EXPECT_EQ(roomRanged, shownInRoom);

    // The newest row is the sent system message: a page of two holds one message.
    singles.clear();
    db->GetSingleChatMessages(singles, "bob", 2, 0);
    ASSERT_EQ(singles.size(), 1u);
    EXPECT_EQ(singles.front().SenderMessageId, "system-in");
    singles.clear();
    db->GetSingleChatMessages(singles, "bob", 0, 0);
    EXPECT_TRUE(singles.empty()) << "a limit of 0";

    // A range holds a message at its start and none at its end.
    const int64_t first = kNowMs - 59000, second = first + 1000, third = second + 1000;
    variants.clear();
    db->GetSingleChatMessages(variants, "bob", 10, second, third);
    ASSERT_EQ(variants.size(), 1u);
    EXPECT_EQ(std::get<DS::SingleChatMessage>(variants.front()).SenderMessageId, "chat-out");
    roomVariants.clear();
    db->GetGroupChatMessages(roomVariants, "team", 10, first, second);
    ASSERT_EQ(roomVariants.size(), 1u);
    EXPECT_EQ(std::get<DS::GroupChatMessage>(roomVariants.front()).SenderMessageId, "chat-in");
}

// Clearing a chat takes its messages and what hangs on them (priority and waiting-room rows,
// the sync record, its place in the recent and hidden lists) and leaves its markers and
// reactions; the other chats keep everything.
TEST_F(ChatRecordsFixture, ClearingAChatTakesItsMessagesAndListsAndLeavesMarkersAndOtherChats) {
    for (const std::string peer : {"bob", "dave"}) {
        DS::SingleChatMessage m = Message("m-" + peer, kNowMs - 5000);
        m.Priority = std::make_shared<DS::SingleChatMessagePriority>();
        m.Priority->AlertExpireUTCTime = kNowMs / 1000 + 60;
        m.WaitingRoom = std::make_shared<DS::SingleChatMessageWaitingRoom>();
        m.WaitingRoom->CallId = "call-" + peer;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertSingleChatMessage(peer, m, id));
        ASSERT_TRUE(db->InsertChatMarker(Marker(peer, "displayed", kNowMs - 4000, 0), id));
        DS::SingleReactions r;
        r.ZumiId = peer;
        r.UTCTime = kNowMs - 3000;
        r.ReactedMessageId = m.SenderMessageId;
        r.SenderMessageId = "r-" + peer;
        r.Reactions = {"+1"};
        ASSERT_TRUE(db->InsertReactions(r, id));
        DS::MessageSyncRecord sync;
        sync.OldestTimestamp = kNowMs - 9000;
        db->InsertOrUpdateMessageSyncRecord(peer, sync);
        db->AddRecentChat(peer, kNowMs, false);
    }
    for (const std::string room : {"team", "crew"}) {
        DS::GroupChatMessage g = RoomCopy(Message("g-" + room, kNowMs - 5000), "carol");
        g.RoomName = room;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertGroupChatMessage(g, id));
        DS::GroupChatMarker marker;
        marker.RoomName = room;
        marker.ZumiId = "carol";
        marker.Marker = "displayed";
        marker.UTCTime = kNowMs - 4000;
        marker.SenderMessageId = "gm-" + room;
        ASSERT_TRUE(db->InsertChatMarker(marker, id));
        DS::MessageSyncRecord sync;
        sync.IsGroupChat = true;
        db->InsertOrUpdateMessageSyncRecord(room, sync);
        db->AddRecentChat(room, kNowMs, true);
    }
    db->RemoveRecentChat("dave");  // dave's and crew's entries: one hidden, one recent
    db->RemoveRecentChat("team");

    db->DeleteSingleChatMessages5("Bob");
    db->DeleteGroupChatMessages("team");

    struct Row {
        const char* table;
        const char* key;
        int bob, dave, team, crew;
    };
    const Row rows[] = {
        {"SingleChatMessages6", "ZumiId", 0, 1, 0, 0},
        {"SingleChatMessagePriorityInfo", "ZumiId", 0, 1, 0, 0},
        {"SingleChatWaitingRoomInfo", "ZumiId", 0, 1, 0, 0},
        {"SyncMessage5", "ChatId", 0, 1, 0, 1},
        {"RecentChats4", "Jid", 0, 0, 0, 1},
        {"HiddenChats", "Jid", 0, 1, 0, 0},
        {"ChatMarker3", "ZumiId", 1, 1, 0, 0},
        {"SingleChatReactions", "ZumiId", 1, 1, 0, 0},
        {"GroupChatMessages3", "RoomName", 0, 0, 0, 1},
        {"GroupChatMarker3", "RoomName", 0, 0, 1, 1},
    };
    for (const Row& row : rows) {
        const auto count = [&](const char* chat) {
            return Count(std::string("select * from ") + row.table + " where " + row.key + " = '" + chat + "'");
        };
        EXPECT_EQ(count("bob"), row.bob) << row.table;
        EXPECT_EQ(count("dave"), row.dave) << row.table;
        EXPECT_EQ(count("team"), row.team) << row.table;
        EXPECT_EQ(count("crew"), row.crew) << row.table;
    }
    EXPECT_EQ(db->GetLastRecvSingleChatMessage("bob"), nullptr);
    EXPECT_NE(db->GetLastRecvSingleChatMessage("dave"), nullptr);
    EXPECT_EQ(db->GetMessageSyncRecords("team"), nullptr);
    EXPECT_NE(db->GetMessageSyncRecords("crew"), nullptr);
}

TEST_F(ChatRecordsFixture, RecentChatsKeepTheLaterTimeAndTheirGroupFlag) {
    db->AddRecentChat("team", 2000, true);
    db->AddRecentChat("Team", 1000, false);
    auto team = db->GetRecentChat("team");
    EXPECT_EQ(team.Time, 2000u);
    EXPECT_TRUE(team.IsGroupChat);
    db->AddRecentChat("team", 3000, false);
    EXPECT_EQ(db->GetRecentChat("team").Time, 3000u);
    EXPECT_TRUE(db->GetRecentChat("team").IsGroupChat);
    db->AddRecentChat("bob", 2500, false);
    db->RemoveRecentChat("Team");
    EXPECT_TRUE(db->GetRecentChat("team").Jid.empty());
    EXPECT_EQ(db->GetHiddenChat("TEAM").Time, 3000u);
    EXPECT_EQ(db->GetAllGroupChats(), (std::set<std::string>{"team"}));
    db->AddRecentChat("team", 100, true);
    EXPECT_TRUE(db->GetHiddenChats().empty());
    std::vector<std::string> order;
    for (const auto& chat : db->GetRecentChats()) order.push_back(chat.Jid);
    EXPECT_EQ(order, (std::vector<std::string>{"bob", "team"}));
    // The change is on disk at once.
    EXPECT_FALSE(DatabaseServiceTestPeer::BatchPending(*db));
}

// A lookup that fails says which lookup it was: the two ways of finding a one-to-one message,
// and a room message by its id, each by its own name. The same lookups find the rows first.
TEST_F(ChatRecordsFixture, AFailedLookupIsLoggedUnderItsOwnName) {
    const DS::SingleChatMessage m = Message("s1", kNowMs - 1000);
    int64_t id = 0;
    ASSERT_TRUE(db->InsertSingleChatMessage("bob@example.test", m, id));
    DS::GroupChatMessage g = RoomCopy(m, "carol@example.test");
    int64_t roomId = 0;
    ASSERT_TRUE(db->InsertGroupChatMessage(g, roomId));
    EXPECT_TRUE(db->GetSingleChatMessage("bob@example.test", "", "s1", m.Body, m.UTCTimeSeconds));
    EXPECT_TRUE(db->GetSingleChatMessage(id));
    EXPECT_TRUE(db->GetGroupChatMessage(roomId));

    // The joined tables and the room table gone, the lookups fail in the engine.
    DatabaseServiceTestPeer::CommitBatch(*db);
    Connect(sandbox.DatabasePath())
        ->exec("alter table SingleChatMessagePriorityInfo rename to Moved1;"
               "alter table GroupChatMessages3 rename to Moved2;");
    struct Case {
        const char* logged;
        std::function<bool()> lookup;
    };
    const Case cases[] = {
        {"DatabaseService::GetSingleChatMessage by thread id and message order Database exception: ",
         [&] { return db->GetSingleChatMessage("bob@example.test", "", "s1", m.Body, m.UTCTimeSeconds) != nullptr; }},
        {"DatabaseService::GetSingleChatMessage by message id Database exception: ",
         [&] { return db->GetSingleChatMessage(id) != nullptr; }},
        {"DatabaseService::GetGroupChatMessage by message id Database exception: ",
         [&] { return db->GetGroupChatMessage(roomId) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        bool found = true;
        const std::vector<std::string> log = CaptureLog([&] { found = c.lookup(); });
        EXPECT_FALSE(found);
        EXPECT_TRUE(Logged(log, c.logged));
    }
}

// The marker lookups as the archive asks them: a copy is found only strictly inside its
// window around the asked time, the newest-marker queries keep to their direction, their
// server acknowledgement and their chat, and the range queries give each participant's
// newest row with both ends of the range included.
TEST_F(ChatRecordsFixture, MarkerQueriesKeepToTheirWindowsDirectionsAndRanges) {
    const struct {
        const char* what;
        int64_t offset;  // stored at kNowMs + offset
        bool found;
    } window[] = {
        {"at the window's start", -600000, false},
        {"just inside its start", -599999, true},
        {"just inside its end", 1199999, true},
        {"at the window's end", 1200000, false},
    };
    for (const auto& w : window) {
        SCOPED_TRACE(w.what);
        DS::SingleChatMarker m = Marker("dave", "displayed", kNowMs + w.offset, 1);
        m.MarkMessageId = std::string("w") + w.what;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertChatMarker(m, id));
        EXPECT_EQ(id, m.UTCTime);
        EXPECT_EQ(db->GetSingleChatMarker("dave", "", m.MarkMessageId, kNowMs, "displayed") != nullptr, w.found);
        // Another name at the same place is another marker.
        EXPECT_EQ(db->GetSingleChatMarker("dave", "", m.MarkMessageId, kNowMs, "received"), nullptr);
    }

    int64_t id = 0;
    // Only received "displayed" markers: none of the user's own.
    ASSERT_TRUE(db->InsertChatMarker(Marker("erin", "displayed", kNowMs - 3000, 1), id));
    ASSERT_TRUE(db->InsertChatMarker(Marker("erin", "displayed", kNowMs - 2000, 1), id));
    EXPECT_EQ(db->GetLastDisplayedChatMarkerTimestamp("erin"), 0);
    EXPECT_EQ(db->GetLastDisplayedChatMarker("erin", false).UTCTime, kNowMs - 2000);
    // A marker under an empty peer is not what an empty peer asks for.
    ASSERT_TRUE(db->InsertChatMarker(Marker("", "displayed", kNowMs - 1000, 0), id));
    EXPECT_EQ(db->GetLastDisplayedChatMarker("", true).MessageId, 0);

    // The newest acknowledgement the server took, not a newer one it has not.
    DS::SingleChatMarker acked = Marker("erin", "acknowledged", kNowMs - 5000, 0);
    acked.ServerAcked = true;
    ASSERT_TRUE(db->InsertChatMarker(acked, id));
    ASSERT_TRUE(db->InsertChatMarker(Marker("erin", "acknowledged", kNowMs - 4000, 0), id));
    EXPECT_EQ(db->GetLastAcknowledgedChatMarker("erin", true, true).UTCTime, kNowMs - 5000);
    EXPECT_EQ(db->GetLastAcknowledgedChatMarker("erin", true, false).UTCTime, kNowMs - 4000);
    EXPECT_EQ(db->GetLastAcknowledgedChatMarker("erin", false, false).MessageId, 0);
    db->SetChatMarkerAcked("Erin", kNowMs - 4000);
    EXPECT_EQ(db->GetLastAcknowledgedChatMarker("erin", true, true).UTCTime, kNowMs - 4000);

    // Each participant's newest room marker of the range, its ends included.
    const int64_t from = kNowMs - 10000, to = kNowMs;
    const struct {
        const char* who;
        int64_t ms;
        const char* name;
    } room[] = {{"carol", from, "received"}, {"carol", to, "displayed"}, {"frank", from, "displayed"},
                {"grace", from - 1, "displayed"}, {"grace", to + 1, "displayed"}};
    for (const auto& r : room) {
        DS::GroupChatMarker g;
        g.RoomName = "team";
        g.ZumiId = r.who;
        g.UTCTime = r.ms;
        g.Marker = r.name;
        g.SenderMessageId = std::string(r.who) + std::to_string(r.ms);
        ASSERT_TRUE(db->InsertChatMarker(g, id));
    }
    std::map<std::string, std::pair<int64_t, std::string>> newest;
    for (const auto& g : db->GetGroupChatMarkerBetweenTimestamp("team", from, to))
        EXPECT_TRUE(newest.emplace(g->ZumiId, std::make_pair(g->UTCTime, g->Marker)).second) << g->ZumiId;
    EXPECT_EQ(newest, (std::map<std::string, std::pair<int64_t, std::string>>{
                          {"carol", {to, "displayed"}}, {"frank", {from, "displayed"}}}));

    // Two reactions of one participant to one message at the same newest time: both rows.
    for (const char* stanza : {"ra", "rb"}) {
        DS::GroupReactions r;
        r.RoomName = "team";
        r.ZumiId = "carol";
        r.UTCTime = to - 1;
        r.ReactedMessageId = "m1";
        r.SenderMessageId = stanza;
        r.Reactions = {stanza};
        ASSERT_TRUE(db->InsertReactions(r, id));
    }
    DS::GroupReactions older;
    older.RoomName = "team";
    older.ZumiId = "carol";
    older.UTCTime = to - 2;
    older.ReactedMessageId = "m1";
    older.SenderMessageId = "r0";
    older.Reactions = {"r0"};
    ASSERT_TRUE(db->InsertReactions(older, id));
    std::set<std::string> latest;
    for (const auto& r : db->GetGroupReactionsBetweenTimestamp("team", from, to))
        for (const auto& text : r->Reactions) latest.insert(text);
    EXPECT_EQ(latest, (std::set<std::string>{"ra", "rb"}));
}

TEST(ChatRecordsText, ReactionListsAreStoredSortedAndReadBackLeniently) {
    EXPECT_EQ(DS::ReactionsText({"b", "a"}), DS::ReactionsText({"a", "b"}));
    EXPECT_EQ(DS::ReactionsFromText(DS::ReactionsText({"b", "a"})), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(DS::ReactionsFromText("{\"a\":1}").empty());
    EXPECT_TRUE(DS::ReactionsFromText("not json").empty());
    EXPECT_EQ(DS::ReactionsFromText("[\"a\", 1, \"b\"]"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
