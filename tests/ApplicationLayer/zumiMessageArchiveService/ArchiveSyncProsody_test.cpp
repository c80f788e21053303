// History pages of a signed-in session synchronised with Prosody's archive: no gap and no
// duplicate around what the database already held, no query for what its record covers,
// deletions on the server first.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveWiring.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

struct SyncPage {
    bool failed = false;
    std::string error;
    std::vector<std::string> bodies;
    std::vector<int64_t> times;
};

struct ArchiveSyncSetup {
    ArchiveSyncSetup()
        : server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                  .modules = {"private", "mam", "test_mam_delete", "test_iq_record"},
                  .hostConfig = {"test_mam_delete_refuse = { \"refused@localhost\", \"team_chat@conference.localhost\" }"}}),
          settings(server) {
        RegisterMessageArchive();
    }
    ~ArchiveSyncSetup() {
        MessageArchiveService::SetSender(nullptr);
        SessionSettings::StopDatabase();
        XMPP::SessionHooks::Set({});
        XMPP::GroupChatHooks::Set({});
        SetDatabaseCompanionRows({});
        DatabaseService::SetClock(nullptr);
        MessageArchiveService::SetClock(nullptr);
    }
    std::shared_ptr<MessageArchiveService> SignIn(std::unique_ptr<XMPP::State>& session, zumi_test::LogCapture& log) {
        session = StartedSession("alice", "alice-pw");
        if (!WaitSignInSequence(log)) return nullptr;
        if (!WaitUntil([] { return MessageArchiveService::Instance() != nullptr; })) return nullptr;
        XMPP::State* raw = session.get();
        MessageArchiveService::SetSender([raw](XMPP::Request request) {
            raw->PushRequest(std::move(request));
            return true;
        });
        return MessageArchiveService::Instance();
    }
    std::vector<std::string> Rows(const std::string& sql) {
        const auto db = DatabaseService::Instance();
        if (!db) return {};
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto connection = dbtest::Connect(db->DatabasePath(), db->KeyText());
        return dbtest::Rows(*connection, sql);
    }
    // The archive queries the server received so far.
    size_t Queries() {
        std::istringstream log(server.Log());
        size_t count = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find("test_iq_record") != std::string::npos && line.find("urn:xmpp:mam:2") != std::string::npos)
                ++count;
        return count;
    }
    xmpprig::ProsodyServer server;
    SessionSettings settings;
};

// One page of the chat, waited for.
SyncPage Page(MessageArchiveService& archive, const std::string& chat, int64_t beforeMs) {
    auto promise = std::make_shared<std::promise<SyncPage>>();
    auto future = promise->get_future();
    archive.GetSyncSingleChatMessagesBeforeTimestamp(
        chat,
        [promise](int32_t, std::list<ResultChatMessage> results) {
            SyncPage page;
            for (const auto& r : results) {
                page.bodies.push_back(r.Body);
                page.times.push_back(r.UTCTime);
            }
            promise->set_value(page);
        },
        [promise](int32_t, const std::string& error) { SyncPage failed;
            failed.failed = true;
            failed.error = error;
            promise->set_value(failed); },
        beforeMs);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        SyncPage timedOut;
        timedOut.failed = true;
        timedOut.error = "timeout";
        return timedOut;
    }
    return future.get();
}

// Archive entries "message first..last" from bob to alice, message N stamped base + N s.
void FillArchive(xmpprig::XmppTestClient& bob, int first, int last, int64_t baseSeconds) {
    const std::string id = "fill" + std::to_string(first);
    bob.SendXml("<iq type='set' to='localhost' id='" + id +
                "'><fill xmlns='zumi:test-mam-fill' user='alice' with='bob@localhost' first='" + std::to_string(first) +
                "' last='" + std::to_string(last) + "' base='" + std::to_string(baseSeconds) + "'/></iq>");
    ASSERT_TRUE(bob.WaitForAnswer(id));
}

std::string Body(int n) { return "message " + std::to_string(n); }

TEST(ArchiveSyncProsody, HistoryAroundWhatTheDatabaseHeldComesOnceAndCoveredPagesAskNothing) {
    ArchiveSyncSetup setup;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    const auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    const int64_t base = NowMilliseconds(0) / 1000 - 1000;
    FillArchive(bob, 1, 250, base);
    // The database already holds 100..150 and a record saying so.
    const auto db = DatabaseService::Instance();
    for (int n = 100; n <= 150; ++n) {
        DatabaseService::SingleChatMessage m;
        m.ServerAcked = true;
        m.Body = Body(n);
        m.Direction = 1;
        m.UTCTime = (base + n) * 1000;
        m.UTCTimeSeconds = base + n;
        m.SenderMessageId = "m" + std::to_string(n);
        m.MessageOrder = n;
        int64_t id = 0;
        ASSERT_TRUE(db->InsertSingleChatMessage("bob", m, id));
    }
    DatabaseService::MessageSyncRecord record;
    record.NewestTimestamp = (base + 150) * 1000;
    record.OldestTimestamp = (base + 100) * 1000;
    record.OldestMessageId = "a100";
    db->InsertOrUpdateMessageSyncRecord("bob", record);

    // From the newest back to the start, page by page.
    std::vector<std::string> all;
    int64_t before = 0;
    size_t queriesInside = 0;
    for (int pages = 0; pages < 20; ++pages) {
        const size_t queries = setup.Queries();
        const SyncPage page = Page(*archive, "bob", before);
        ASSERT_FALSE(page.failed) << page.error << log.Text();
        if (page.bodies.empty()) break;
        // Pages that start inside 101..160 are what the record covers once the pages met it.
        if (before > (base + 101) * 1000 && before <= (base + 160) * 1000) queriesInside += setup.Queries() - queries;
        for (size_t i = 1; i < page.times.size(); ++i) EXPECT_GT(page.times[i - 1], page.times[i]);
        all.insert(all.end(), page.bodies.begin(), page.bodies.end());
        before = page.times.back();
    }
    std::vector<std::string> want;
    for (int n = 250; n >= 1; --n) want.push_back(Body(n));
    EXPECT_EQ(all, want);
    EXPECT_EQ(setup.Rows("SELECT count(*), count(DISTINCT Body) FROM SingleChatMessages5 WHERE ZumiId = 'bob'"),
              (std::vector<std::string>{"250|250"}));
    EXPECT_EQ(queriesInside, 0u);
    // The whole history is local now: any page, even from the top of the record, asks nothing.
    const size_t queries = setup.Queries();
    const SyncPage inside = Page(*archive, "bob", (base + 140) * 1000);
    ASSERT_EQ(inside.bodies.size(), 30u);
    EXPECT_EQ(inside.bodies.front(), Body(139));
    EXPECT_EQ(setup.Queries(), queries);
    EXPECT_EQ(setup.Rows("SELECT IsComplete, OldestTimestamp FROM SyncMessage5 WHERE ChatId = 'bob'"),
              (std::vector<std::string>{"1|0"}));

    // Stored copies met again in the archive (141..150): stored once and mapped to their archive id.
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM ServerMsgIdToLocalMsgId WHERE ServerMsgId = 'a145'").front(), "1");
    MessageArchiveService::SetSender(nullptr);
    alice.reset();
}

TEST(ArchiveSyncProsody, DeletionReachesTheServerFirstAndFailuresReachTheCaller) {
    ArchiveSyncSetup setup;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    const auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    FillArchive(bob, 1, 40, NowMilliseconds(0) / 1000 - 100);
    ASSERT_EQ(Page(*archive, "bob", 0).bodies.size(), 30u);

    struct Outcome {
        bool done = false;
        std::string error;
    };
    const auto remove = [&](const std::string& chat, bool room) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        auto onDone = [promise](const std::string&) { promise->set_value(Outcome{true, ""}); };
        auto onError = [promise](const std::string&, const std::string& e) { promise->set_value(Outcome{false, e}); };
        if (room)
            archive->DeleteMUCMessages(chat, "team", onDone, onError);
        else
            archive->DeleteSingleChatMessages(chat, onDone, onError);
        return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get()
                                                                                      : Outcome{false, "timeout"};
    };
    // Refused by the server: the local copy stays.
    for (int n = 0; n < 3; ++n) {
        DatabaseService::SingleChatMessage m;
        m.Body = Body(n);
        m.Direction = 1;
        m.UTCTime = NowMilliseconds(0) - 10000 + n;
        m.UTCTimeSeconds = m.UTCTime / 1000;
        m.SenderMessageId = "r" + std::to_string(n);
        int64_t id = 0;
        ASSERT_TRUE(DatabaseService::Instance()->InsertSingleChatMessage("refused", m, id));
    }
    const Outcome refused = remove("refused", false);
    EXPECT_FALSE(refused.done);
    EXPECT_NE(refused.error, "timeout");
    const Outcome room = remove("team_chat@conference.localhost", true);
    EXPECT_FALSE(room.done);
    EXPECT_NE(room.error, "timeout");
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages5 WHERE ZumiId = 'refused'").front(), "3");
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages5 WHERE ZumiId = 'bob'").front(), "40");

    // Deleted on the server, then locally; the next synchronisation brings nothing back.
    EXPECT_TRUE(remove("Bob", false).done);
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages5 WHERE ZumiId = 'bob'").front(), "0");
    const SyncPage after = Page(*archive, "bob", 0);
    EXPECT_FALSE(after.failed) << after.error;
    EXPECT_TRUE(after.bodies.empty());
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages5 WHERE ZumiId = 'bob'").front(), "0");
    MessageArchiveService::SetSender(nullptr);
    alice.reset();
}

}  // namespace
