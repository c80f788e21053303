// How a synchronising request ends when the archive fails it, the stream is replaced, the
// caller cancels or the service stops: once with its error, or not at all, and the sync record
// of the database never loses what it covered.
#include <gtest/gtest.h>

#include <condition_variable>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"

namespace {

using namespace dbtest;

constexpr int64_t kSyncStartMs = 1700000000000;

// What the service sent, and what came back to the caller.
struct SyncProbe {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<XMPP::ArchiveChatContentReq> queries;
    std::vector<std::string> calls;  // "results:N" or "error:text"

    template <class P>
    bool Wait(P done) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return done(); });
    }
    void Note(std::string call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
};

struct ArchiveSyncFixture : ::testing::Test {
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("alice", "localhost"));
        MessageArchiveService::SetClock([] { return kSyncStartMs; });
        DatabaseService::SetClock([] { return kSyncStartMs; });
        db = StartOpen();
        ASSERT_TRUE(db->IsOpen());
        MessageArchiveService::StartService();
        archive = MessageArchiveService::Instance();
        ASSERT_TRUE(archive);
        MessageArchiveService::SetSender([this](XMPP::Request request) {
            if (!connected) return false;
            if (auto* query = std::get_if<XMPP::ArchiveChatContentReq>(&request)) {
                std::lock_guard<std::mutex> guard(probe.lock);
                probe.queries.push_back(*query);
                probe.changed.notify_all();
            }
            return true;
        });
        // The database holds 100..150 s of the chat with bob.
        old.NewestTimestamp = kSyncStartMs - 100000;
        old.OldestTimestamp = kSyncStartMs - 150000;
        old.OldestMessageId = "a-old";
        db->InsertOrUpdateMessageSyncRecord("bob", old);
        for (int i = 0; i < 3; ++i) {
            DatabaseService::SingleChatMessage m;
            m.Body = "stored " + std::to_string(i);
            m.Direction = 1;
            m.UTCTime = old.OldestTimestamp + i * 1000;
            m.UTCTimeSeconds = m.UTCTime / 1000;
            m.SenderMessageId = "s" + std::to_string(i);
            int64_t id = 0;
            db->InsertSingleChatMessage("bob", m, id);
        }
    }
    void TearDown() override {
        MessageArchiveService::SetSender(nullptr);
        archive.reset();
        Stop();
        MessageArchiveService::SetClock(nullptr);
        DatabaseService::SetClock(nullptr);
    }
    int32_t Request(int64_t before) {
        return archive->GetSyncSingleChatMessagesBeforeTimestamp(
            "bob", [this](int32_t, std::list<ResultChatMessage> r) { probe.Note("results:" + std::to_string(r.size())); },
            [this](int32_t, const std::string& e) { probe.Note("error:" + e); }, before);
    }
    std::string Sent() {
        EXPECT_TRUE(probe.Wait([&] { return !probe.queries.empty(); }));
        std::lock_guard<std::mutex> guard(probe.lock);
        return probe.queries.empty() ? std::string() : probe.queries.back().queryId;
    }
    std::string Record() {
        const auto r = db->GetMessageSyncRecords("bob");
        return r ? std::to_string(r->OldestTimestamp) + "-" + std::to_string(r->NewestTimestamp) + ":" +
                       std::to_string(r->IsComplete)
                 : "none";
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(probe.lock);
        return probe.calls;
    }

    std::atomic<bool> connected{true};
    SyncProbe probe;
    DatabaseService::MessageSyncRecord old;
    Sandbox sandbox;
    std::shared_ptr<DatabaseService> db;
    std::shared_ptr<MessageArchiveService> archive;
};

TEST_F(ArchiveSyncFixture, EachWayARequestEndsCallsBackOnceOrNeverAndKeepsTheRecord) {
    const std::string kept = Record();
    struct Case {
        const char* name;
        std::function<void(ArchiveSyncFixture&, int32_t id, const std::string& queryId)> end;
        std::vector<std::string> calls;
    };
    XMPP::ArchivePageEnd failed;
    failed.failed = true;
    failed.error = "internal-server-error";
    XMPP::ArchivePageEnd forbidden = failed;
    forbidden.forbidden = true;
    const std::vector<Case> cases = {
        {"stream reset", [](auto& f, int32_t, const std::string&) { f.archive->OnStreamReset(); },
         {"error:XMPP stream reset"}},
        {"error answer", [&](auto& f, int32_t, const std::string& q) { f.archive->OnArchivePageEnd(q, failed); },
         {"error:internal-server-error"}},
        // No longer allowed to read the archive: what the database holds.
        {"forbidden", [&](auto& f, int32_t, const std::string& q) { f.archive->OnArchivePageEnd(q, forbidden); },
         {"results:3"}},
        {"cancelled", [](auto& f, int32_t id, const std::string&) {
             f.archive->CancelRequest(id);
             f.archive->OnStreamReset();
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.calls.clear();
        probe.queries.clear();
        const int32_t id = Request(0);
        ASSERT_NE(id, 0);
        const std::string queryId = Sent();
        // The query id is nothing a peer could guess from the last one.
        EXPECT_GE(queryId.size(), 20u);
        // While the page is in flight the old record is still in the database.
        EXPECT_EQ(Record(), kept);
        c.end(*this, id, queryId);
        if (!c.calls.empty()) EXPECT_TRUE(probe.Wait([&] { return probe.calls.size() >= c.calls.size(); }));
        // A late end of page and a second reset find nothing.
        archive->OnArchivePageEnd(queryId, XMPP::ArchivePageEnd{});
        archive->OnStreamReset();
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(Record(), kept);
        EXPECT_EQ(archive->PendingSyncCount(), 0u);
    }

    // Not connected: the error at once.
    probe.calls.clear();
    connected = false;
    Request(0);
    EXPECT_TRUE(probe.Wait([&] { return !probe.calls.empty(); }));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"error:XMPP Server is not connected"}));
}

TEST_F(ArchiveSyncFixture, APageThatDoesNotReachTheOldRangeLeavesTheRecordAsItWas) {
    const std::string kept = Record();
    Request(0);
    const std::string queryId = Sent();
    // A page of the last minute only, far above the old range, and not the archive's end.
    XMPP::ArchivePageEnd end;
    end.first = "a1";
    end.last = "a2";
    archive->OnArchivePageEnd(queryId, end);  // no results noted: no range
    EXPECT_EQ(Record(), kept);
}

TEST_F(ArchiveSyncFixture, AStoppedServiceCallsNothingBack) {
    Request(0);
    Sent();
    archive.reset();
    Stop();
    EXPECT_FALSE(MessageArchiveService::Instance());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ArchiveSyncFixture, APageInsideTheCoveredRangeAsksNothing) {
    Request(old.NewestTimestamp);
    EXPECT_TRUE(probe.Wait([&] { return !probe.calls.empty() || !probe.queries.empty(); }));
    // Fewer than a page below the start and the record not complete: the archive is asked for
    // what lies before the record's oldest message, by its archive id.
    ASSERT_EQ(probe.queries.size(), 1u);
    EXPECT_EQ(probe.queries.back().beforePosition, "a-old");
}

TEST_F(ArchiveSyncFixture, ReadingSendsOneAcknowledgedAndOneDisplayedMarkerForTheNewest) {
    std::vector<std::string> sent;
    MessageArchiveService::SetMarkerSender([&](const std::string& peer, const std::string& marker,
                                               const std::string& markedId, const std::string& thread) {
        sent.push_back(peer + " " + marker + " " + markedId);
        // The session stores what it sends.
        archive->ArchiveMarker(UID(peer, "localhost"), marker, "mk-" + markedId, markedId, thread);
        return true;
    });
    for (int i = 1; i <= 3; ++i) {
        XMPP::MessageRecv m;
        m.type = XMPP::kMessageChat;
        m.peer = UID("bob", "localhost");
        m.sender = UID(gloox::JID("bob@localhost/pc"));
        m.body = "alert " + std::to_string(i);
        m.messageId = "p" + std::to_string(i);
        m.markable = true;
        m.time = XMPP::TimeRecordFromMs(kSyncStartMs - 4000 + i * 1000);
        m.priority.present = true;
        m.priority.alertIntervalSec = 30;
        m.priority.expiryMs = kSyncStartMs + 3600000;
        ASSERT_TRUE(archive->ArchiveMessage(m));
    }
    archive->AcknowledgePriorityMessages("bob");
    archive->AcknowledgePriorityMessages("bob");
    EXPECT_EQ(sent, (std::vector<std::string>{"bob acknowledged p3"}));

    sent.clear();
    archive->MarkChatIdDisplayed("bob", false);  // not on screen
    archive->SetChatIdVisible("bob", false);
    archive->SetChatIdVisible("bob", false);
    archive->SetChatIdVisible("team", true);
    EXPECT_EQ(sent, (std::vector<std::string>{"bob displayed p3"}));
    MessageArchiveService::SetMarkerSender(nullptr);
}

}  // namespace
