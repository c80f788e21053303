// The archive service on a real encrypted file with a virtual clock: what it stores for each
// kind of traffic, exactly once, and the acknowledgements of what the user sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "support/WaitUntil.h"

namespace {

using namespace dbtest;

// Milliseconds since the epoch; the virtual clock stands still here until a test moves it.
constexpr int64_t kStartMs = 1700000000000;

// Each test gets its own folders, database and archive. The tests call the archive directly and
// then judge it by the rows in the file.
struct ArchiveFixture : ::testing::Test {
    // The domain, the own account and both clocks are in place before the services start, so
    // nothing is stored under another identity or at the real time.
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("alice", "localhost"));
        // The clock reads a member of this fixture, so it must be removed before the fixture is
        // destroyed; TearDown does that.
        MessageArchiveService::SetClock([this] { return now.load(); });
        DatabaseService::SetClock([this] { return now.load(); });
        db = StartOpen();
        ASSERT_TRUE(db->IsOpen());
        MessageArchiveService::StartService();
        archive = MessageArchiveService::Instance();
        ASSERT_TRUE(archive);
    }
    void TearDown() override {
        // The fixture gives up its own reference first, so that it can't keep the archive alive
        // past the stop.
        archive.reset();
        Stop();  // the archive stops with the database
        EXPECT_FALSE(MessageArchiveService::Instance());
        MessageArchiveService::SetClock(nullptr);
        DatabaseService::SetClock(nullptr);
    }
    // Reads through a second connection, so it sees what is really in the file. The name hides the
    // helper of the same name, which is why that one is called with its namespace.
    std::vector<std::string> Rows(const std::string& sql) {
        // Rows still in the service's open batch are invisible to another connection, so the batch
        // is committed before reading.
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto connection = Connect(sandbox.DatabasePath());
        return dbtest::Rows(*connection, sql);
    }
    // The peer is the bare user while the sender carries a resource, as in a chat stanza. The body
    // is derived from the id.
    XMPP::MessageRecv Received(const std::string& from, const std::string& id, int64_t ms) {
        XMPP::MessageRecv m;
        m.type = XMPP::kMessageChat;
        m.peer = UID(from, "localhost");
        m.sender = UID(gloox::JID(from + "@localhost/pc"));
        m.body = "text " + id;
        m.messageId = id;
        m.time = XMPP::TimeRecordFromMs(ms);
        return m;
    }
    // The sender is a plain occupant name without a domain, unlike the full address in a
    // one-to-one message.
    XMPP::GroupChatRoomRecvMessage RoomMessage(const std::string& sender, const std::string& id, int64_t ms) {
        XMPP::GroupChatRoomRecvMessage m;
        m.room = "team";
        m.sender = sender;
        m.body = "hello room";
        m.messageId = id;
        m.time = XMPP::TimeRecordFromMs(ms);
        return m;
    }
    // Atomic because the services may read the clock on their own threads while a test moves it.
    std::atomic<int64_t> now{kStartMs};
    // Members are destroyed in reverse order, so the folders outlast the database and archive
    // references declared after them.
    Sandbox sandbox;
    std::shared_ptr<DatabaseService> db;
    std::shared_ptr<MessageArchiveService> archive;
};

// A copy is recognised by its id and sender, ignoring case, but only for a limited time: the same
// id 5 seconds later is dropped, and 30 seconds later it is a new row.
TEST_F(ArchiveFixture, RoomCopiesWithinTheWindowAreStoredOnceAndOwnMessagesAsSent) {
    archive->ArchiveGroupMessage(RoomMessage("bob", "g1", kStartMs), "", true);
    archive->ArchiveGroupMessage(RoomMessage("Bob", "g1", kStartMs + 5000), "", true);  // the room's replay
    EXPECT_EQ(Rows("SELECT * FROM GroupChatMessages3").size(), 1u);
    archive->ArchiveGroupMessage(RoomMessage("bob", "g1", kStartMs + 30000), "", true);
    EXPECT_EQ(Rows("SELECT * FROM GroupChatMessages3").size(), 2u);
    // The sender is the own account, so the direction is 0. The last argument ends up in the
    // Markable column, hence 0 here and 1 for the rows before.
    archive->ArchiveGroupMessage(RoomMessage("alice", "g2", kStartMs + 31000), "", false);
    EXPECT_EQ(Rows("SELECT SenderZumiId, Direction, Markable FROM GroupChatMessages3 ORDER BY UTCTime"),
              (std::vector<std::string>{"bob|1|1", "bob|1|1", "alice|0|0"}));
    EXPECT_EQ(Rows("SELECT Jid, IsGroupChat FROM RecentChats4"), (std::vector<std::string>{"team|1"}));
    // The own account has written to the room as well but isn't listed among its members.
    EXPECT_EQ(archive->GetAllChatRoomMembers("team"), (std::set<std::string>{"bob"}));
    // Messages the user sent count too: the newest time is that of "g2", not of bob's last one.
    EXPECT_EQ(archive->NewestGroupChatMessageMs("team"), std::optional<uint64_t>(kStartMs + 31000));
}

// An e-mail account is named in a room by its escaped address node ("\\40" for its "@"): its own
// messages, markers and reactions are stored as sent all the same; another account's as received.
TEST_F(ArchiveFixture, AnEmailAccountsOwnRoomTrafficIsStoredAsSent) {
    // Replaces the plain account from SetUp; the next test's SetUp sets it back.
    UID::SetMyself(UID("alice@corp.example", "localhost"));
    archive->ArchiveGroupMessage(RoomMessage("alice\\40corp.example", "e1", kStartMs), "", true);
    archive->ArchiveGroupMessage(RoomMessage("Alice\\40Corp.example", "e2", kStartMs + 1000), "", true);
    archive->ArchiveGroupMessage(RoomMessage("bob\\40corp.example", "e3", kStartMs + 2000), "", true);
    // The node is the user's own but the domain is foreign, so this must count as someone else:
    // direction 1.
    archive->ArchiveGroupMessage(RoomMessage("alice\\40corp.example@other.example", "e4", kStartMs + 3000), "", true);
    EXPECT_EQ(Rows("SELECT SenderMessageId, Direction FROM GroupChatMessages3 ORDER BY UTCTime"),
              (std::vector<std::string>{"e1|0", "e2|0", "e3|1", "e4|1"}));
    // Both occupants mark the same message. The expected direction is also part of the marker's
    // id, so each query finds just the row of its own round.
    for (const auto& [occupant, direction] :
         std::vector<std::pair<std::string, std::string>>{{"alice\\40corp.example", "0"}, {"bob\\40corp.example", "1"}}) {
        XMPP::GroupChatRoomRecvChatMarker marker;
        marker.room = UID(gloox::JID("team_chat@conference.localhost"));
        marker.occupant = occupant;
        marker.markedId = "e3";
        marker.marker = "displayed";
        marker.time = XMPP::TimeRecordFromMs(kStartMs + 4000);
        archive->ArchiveGroupMarker(marker, "mark-" + direction);
        EXPECT_EQ(Rows("SELECT Direction FROM GroupChatMarker3 WHERE SenderMessageId = 'mark-" + direction + "'"),
                  std::vector<std::string>{direction})
            << occupant;
    }
}

TEST_F(ArchiveFixture, AForgedFutureTimeDoesNotPinAChatToTheTopOfTheRecentList) {
    // The stored time is capped at the clock plus the allowed skew, as the next check shows.
    archive->ArchiveMessage(Received("mallory", "far", 4102444800000));  // 2100-01-01
    EXPECT_EQ(Rows("SELECT UTCTime FROM SingleChatMessages6"),
              (std::vector<std::string>{std::to_string(kStartMs + MessageArchiveService::kFutureSkewMs)}));
    // After five minutes an honest message must lead the list. That holds only if mallory's entry
    // was capped as well, and at no more than five minutes ahead.
    now += 5 * 60000;
    archive->ArchiveMessage(Received("bob", "b1", now));
    const auto recent = archive->GetRecentChats();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent.front().Jid, "bob");
}

// The chats pane queues a chat with every message it shows. A burst queued while the worker is
// storing the one before it wakes the worker once, and still stores the chat at its newest time
// and answers every caller once.
TEST_F(ArchiveFixture, AQueuedBurstOfRecentChatsWakesTheWorkerOnceAndAnswersEveryCaller) {
    constexpr int kBurst = 200;
    std::mutex lock;
    // Filled from the worker's answers and read by the test thread, so both take the lock.
    std::vector<int> answered;  // the caller numbers, each once
    int notListed = 0;
    // Makes one callback per caller. The number is copied into it, while the list, the counter and
    // the lock are shared by reference and must outlive the last answer.
    auto answer = [&](int caller) {
        return [&, caller](bool listed) {
            std::lock_guard<std::mutex> g(lock);
            answered.push_back(caller);
            if (!listed) ++notListed;
        };
    };
    // The count runs on over the archive's life, so only the difference from here is compared.
    const uint64_t wakesBefore = archive->RecentChatWakeCount();
    // The burst is queued from the first answer, on the worker, after it has taken the queue:
    // the burst's first call finds the queue empty and wakes it, the rest ride on that wake.
    archive->AddRecentChatQueued("bob", kStartMs, false, [&, first = answer(0)](bool listed) {
        // Called before the burst is queued; its lock is released on return, so it isn't held
        // while the queue is being filled.
        first(listed);
        // Odd numbers go to bob and even ones to carol, so bob's newest time is that of call 199
        // and carol's that of call 200.
        for (int n = 1; n <= kBurst; ++n)
            archive->AddRecentChatQueued(n % 2 ? "bob" : "carol", kStartMs + n, false, answer(n));
    });
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return answered.size() == kBurst + 1;
    }));
    // One wake for the first call and one for the whole burst of 200.
    EXPECT_EQ(archive->RecentChatWakeCount() - wakesBefore, 2u);
    // The order of the answers is not part of the rule. Once sorted, entry n must equal n, which
    // rules out both a missing and a doubled answer.
    std::sort(answered.begin(), answered.end());
    for (int n = 0; n <= kBurst; ++n) ASSERT_EQ(answered[static_cast<size_t>(n)], n);
    EXPECT_EQ(notListed, 0);
    EXPECT_EQ(Rows("SELECT Jid, Time FROM RecentChats4 ORDER BY Jid"),
              (std::vector<std::string>{"bob|" + std::to_string(kStartMs + kBurst - 1),
                                        "carol|" + std::to_string(kStartMs + kBurst)}));
}

TEST_F(ArchiveFixture, OnlyTheOwnAccountsCopiesAreStoredAsSent) {
    // The peer alone doesn't decide: bob is the chat partner in both copies, and only the sender
    // tells whether the user's own account made the copy.
    XMPP::MessageRecv forged = Received("bob", "c1", kStartMs);
    forged.carbon = true;  // a copy claiming the user sent it, from someone else
    forged.sender = UID(gloox::JID("mallory@localhost/x"));
    EXPECT_FALSE(archive->ArchiveMessage(forged));
    EXPECT_TRUE(Rows("SELECT * FROM SingleChatMessages6").empty());
    XMPP::MessageRecv copy = Received("bob", "c2", kStartMs);
    copy.carbon = true;
    // Another case and another device still name the own account.
    copy.sender = UID(gloox::JID("Alice@localhost/phone"));
    EXPECT_TRUE(archive->ArchiveMessage(copy));
    // The second delivery also returns true although it adds no row, so the result doesn't tell
    // whether a row was written. The row counts as acknowledged at once, with ServerAcked 1.
    EXPECT_TRUE(archive->ArchiveMessage(copy));  // delivered twice: one row
    EXPECT_EQ(Rows("SELECT ZumiId, Direction, ServerAcked, SenderMessageId FROM SingleChatMessages6"),
              (std::vector<std::string>{"bob|0|1|c2"}));
}

// A sent stanza is stored with ServerAcked 0 and remembered as pending. An acknowledgement looks
// it up by peer and id, and then sets the flag in the table it belongs to.
TEST_F(ArchiveFixture, SentStanzasAreAcknowledgedByTheServerButNotAcrossANewStream) {
    XMPP::ChatReq request;
    request.to = UID("Bob", "localhost");
    request.body = "sent";
    request.messageId = "s1";
    archive->ArchiveMessage(request);
    archive->ArchiveMarker(UID("bob", "localhost"), "displayed", "k1", "m9", "");
    archive->ArchiveReactions(UID("bob", "localhost"), {"+1"}, "r1", "m9", "");
    // The message, the marker and the reaction each wait for their own acknowledgement.
    EXPECT_EQ(archive->PendingCount(), 3u);
    EXPECT_EQ(Rows("SELECT ServerAcked FROM SingleChatMessages6"), (std::vector<std::string>{"0"}));
    // The peer is matched without regard to case: the message went to "Bob".
    archive->SetChatMessageAcked("BOB", "s1");
    archive->SetChatMessageAcked("bob", "k1");
    archive->SetChatMessageAcked("bob", "r1");
    // An id that isn't pending changes nothing and isn't an error.
    archive->SetChatMessageAcked("bob", "unknown");
    EXPECT_EQ(archive->PendingCount(), 0u);
    EXPECT_EQ(Rows("SELECT ServerAcked FROM SingleChatMessages6"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(Rows("SELECT ServerAcked FROM ChatMarker3"), (std::vector<std::string>{"1"}));
    // The reactions are kept as one JSON array text, indented with tabs, so the expected value
    // includes the line breaks.
    EXPECT_EQ(Rows("SELECT ServerAcked, Reactions FROM SingleChatReactions"), (std::vector<std::string>{"1|[\n\t\"+1\"\n]"}));

    request.messageId = "s2";
    archive->ArchiveMessage(request);
    // Drops what is pending, because an acknowledgement on a new stream can't stand for a stanza
    // sent on the old one. The one for "s2" below therefore leaves its row at 0.
    archive->OnStreamReset();
    archive->SetChatMessageAcked("bob", "s2");
    EXPECT_EQ(Rows("SELECT SenderMessageId, ServerAcked FROM SingleChatMessages6 ORDER BY SenderMessageId"),
              (std::vector<std::string>{"s1|1", "s2|0"}));
    // Sent once more on the new stream, it is acknowledged there.
    request.resend = true;
    // Makes "s2" pending again without adding a second row, so the next acknowledgement reaches
    // the existing one.
    archive->ArchiveResent(request);
    archive->SetChatMessageAcked("bob", "s2");
    EXPECT_EQ(Rows("SELECT SenderMessageId, ServerAcked FROM SingleChatMessages6 ORDER BY SenderMessageId"),
              (std::vector<std::string>{"s1|1", "s2|1"}));
}

TEST_F(ArchiveFixture, ReceivedMarkersAndReactionsAreStoredOnceWithTheirSide) {
    // The flag before the time tells a copy of the user's own stanza from a received one: false
    // here gives direction 1, and true in the reactions below gives 0.
    XMPP::ChatMarkerRecv marker{UID("bob", "localhost"), "", "", "m1", false, XMPP::TimeRecordFromMs(kStartMs), "displayed"};
    archive->ArchiveReceivedMarker(marker, "mk1");
    archive->ArchiveReceivedMarker(marker, "mk1");
    // This kind only says that a message can be marked, so it must leave no row: the table still
    // holds the single "displayed" one.
    marker.marker = "markable";
    archive->ArchiveReceivedMarker(marker, "mk2");
    XMPP::ReactionsRecv reactions{UID("bob", "localhost"), "", "", "m1", true, XMPP::TimeRecordFromMs(kStartMs), {"b", "a"}};
    archive->ArchiveReceivedReactions(reactions, "rx1");
    EXPECT_EQ(Rows("SELECT ZumiId, MARKER, Direction, MarkMessageId FROM ChatMarker3"),
              (std::vector<std::string>{"bob|displayed|1|m1"}));
    EXPECT_EQ(Rows("SELECT ZumiId, Direction FROM SingleChatReactions"), (std::vector<std::string>{"bob|0"}));
    // The lookup ignores the case of the user id and returns the id of the marked message, not
    // "mk1", the id of the marker itself.
    EXPECT_EQ(archive->GetLastDisplayedChatMarker("Bob").MarkMessageId, "m1");
}

}  // namespace
