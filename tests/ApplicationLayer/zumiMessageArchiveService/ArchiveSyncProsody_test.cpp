// History pages of a signed-in session synchronised with Prosody's archive: no gap and no
// duplicate around what the database already held, no query for what its record covers,
// deletions on the server first.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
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
    std::vector<int64_t> orders;  // the stored order of each
    std::vector<std::string> archiveIds;
};

xmpprig::ProsodyOptions ArchiveServer() {
    return {.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
            .modules = {"private", "mam", "test_mam_delete", "test_iq_record"},
            .hostConfig = {"test_mam_delete_refuse = { \"refused@localhost\", \"team_chat@conference.localhost\" }"}};
}

// Rooms on a conference host keeping their archives; alice's rooms are subscribed.
xmpprig::ProsodyOptions RoomArchiveServer() {
    auto options = ArchiveServer();
    options.components = {"Component \"conference.localhost\" \"muc\"",
                          "  modules_enabled = { \"test_mucsub\"; \"muc_mam\" }", "  test_mucsub_create_rooms = true",
                          "  muc_room_locking = false", "  muc_log_all_rooms = true"};
    return options;
}

struct ArchiveSyncSetup {
    explicit ArchiveSyncSetup(xmpprig::ProsodyOptions options = ArchiveServer())
        : server(std::move(options)), settings(server) {
        XMPP::XmppGroupChatRoom::Instance().ResetRoomState();
        RegisterMessageArchive();
    }
    ~ArchiveSyncSetup() {
        XMPP::XmppGroupChatRoom::Instance().ResetRoomState();
        MessageArchiveService::SetSessionCalls({});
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
SyncPage Page(MessageArchiveService& archive, const std::string& chat, int64_t beforeMs, int64_t beforeOrder = 0) {
    auto promise = std::make_shared<std::promise<SyncPage>>();
    auto future = promise->get_future();
    archive.GetSyncSingleChatMessagesBeforeTimestamp(
        chat,
        [promise](int32_t, std::list<ResultChatMessage> results) {
            SyncPage page;
            for (const auto& r : results) {
                page.bodies.push_back(r.Body);
                page.times.push_back(r.UTCTime);
                page.orders.push_back(r.ArrivalOrder);
            }
            promise->set_value(page);
        },
        [promise](int32_t, const std::string& error) { SyncPage failed;
            failed.failed = true;
            failed.error = error;
            promise->set_value(failed); },
        beforeMs, beforeOrder);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        SyncPage timedOut;
        timedOut.failed = true;
        timedOut.error = "timeout";
        return timedOut;
    }
    return future.get();
}

// Archive entries "message first..last" from `with` to alice, message N stamped base + N s.
// With step 0 every message has the stamp of the base.
void FillArchive(xmpprig::XmppTestClient& bob, int first, int last, int64_t baseSeconds,
                 const std::string& with = "bob@localhost", int step = 1) {
    const std::string id = "fill" + std::to_string(first);
    bob.SendXml("<iq type='set' to='localhost' id='" + id + "'><fill xmlns='zumi:test-mam-fill' user='alice' with='" +
                with + "' first='" + std::to_string(first) + "' last='" + std::to_string(last) + "' base='" +
                std::to_string(baseSeconds) + "' step='" + std::to_string(step) + "'/></iq>");
    // Hundreds of keyed entries take the store a while on a busy machine: each keyed append
    // reads the whole list back.
    ASSERT_TRUE(bob.WaitForAnswer(id, std::chrono::seconds(180)));
}

// What a request's callback was given, waited for.
template <class Start>
SyncPage Await(Start start) {
    auto promise = std::make_shared<std::promise<SyncPage>>();
    auto future = promise->get_future();
    auto onResults = [promise](int32_t, std::list<ResultChatMessage> results) {
        SyncPage page;
        for (const auto& r : results) {
            page.bodies.push_back(r.Body);
            page.times.push_back(r.UTCTime);
            page.archiveIds.push_back(r.ArchiveId);
        }
        promise->set_value(page);
    };
    auto onError = [promise](int32_t, const std::string& error) {
        SyncPage failed;
        failed.failed = true;
        failed.error = error;
        promise->set_value(failed);
    };
    start(onResults, onError);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return SyncPage{true, "timeout", {}, {}, {}, {}};
    return future.get();
}

std::string Body(int n) { return "message " + std::to_string(n); }

// Messages 1..40 from bob, 9..33 of them stamped with one second: what a reader paging back
// from the newest must see, newest first.
std::vector<std::string> FillThroughOneSecond(xmpprig::XmppTestClient& bob) {
    const int64_t base = NowMilliseconds(0) / 1000 - 200;
    FillArchive(bob, 1, 8, base - 20);
    FillArchive(bob, 9, 33, base, "bob@localhost", 0);
    FillArchive(bob, 34, 40, base + 5);
    std::vector<std::string> want;
    for (int n = 40; n >= 1; --n) want.push_back(Body(n));
    return want;
}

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
    EXPECT_EQ(setup.Rows("SELECT count(*), count(DISTINCT Body) FROM SingleChatMessages6 WHERE ZumiId = 'bob'"),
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

// The archive stamps whole seconds: twenty messages of one second come back in the archive's
// order, from the archive and from the database after a restart.
TEST(ArchiveSyncProsody, MessagesOfOneSecondKeepTheArchivesOrderAlsoAfterARestart) {
    ArchiveSyncSetup setup;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    FillArchive(bob, 1, 20, NowMilliseconds(0) / 1000 - 100, "bob@localhost", 0);
    std::vector<std::string> want;
    for (int n = 20; n >= 1; --n) want.push_back(Body(n));
    const SyncPage live = Page(*archive, "bob", 0);
    ASSERT_FALSE(live.failed) << live.error << log.Text();
    EXPECT_EQ(live.bodies, want);
    // A new start: the session and the database open again, the page comes from the file.
    MessageArchiveService::SetSender(nullptr);
    archive.reset();
    alice.reset();
    SessionSettings::StopDatabase();
    archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    const SyncPage restarted = Page(*archive, "bob", 0);
    ASSERT_FALSE(restarted.failed) << restarted.error << log.Text();
    EXPECT_EQ(restarted.bodies, want);
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages6 WHERE ZumiId = 'bob'").front(), "20");
    MessageArchiveService::SetSender(nullptr);
    alice.reset();
}

// Twenty-five messages of one second across the end of a page: the next page goes on from the
// last message shown (its time and stored order), so every message comes once, in order.
TEST(ArchiveSyncProsody, APageGoesOnFromTheLastMessageShownThroughMessagesOfOneSecond) {
    ArchiveSyncSetup setup;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    const std::vector<std::string> want = FillThroughOneSecond(bob);
    std::vector<std::string> seen;
    int64_t before = 0, order = 0;
    for (int pages = 0; pages < 5 && seen.size() < want.size(); ++pages) {
        const SyncPage page = Page(*archive, "bob", before, order);
        ASSERT_FALSE(page.failed) << page.error << log.Text();
        if (page.bodies.empty()) break;
        seen.insert(seen.end(), page.bodies.begin(), page.bodies.end());
        before = page.times.back();
        order = page.orders.back();
        ASSERT_NE(order, 0) << "a page read from the database carries the stored order";
    }
    EXPECT_EQ(seen, want);
    MessageArchiveService::SetSender(nullptr);
    alice.reset();
}

// 110 messages, 21..100 of them in one second, paged back from the newest as the window does
// (each page going on from the last message shown) across the server's pages: each message once
// and in the archive's order, and the same again from the database after a restart, where two
// messages of that second that came in different server pages must not change places.
TEST(ArchiveSyncProsody, MessagesOfOneSecondAcrossServerPagesKeepTheArchivesOrder) {
    ArchiveSyncSetup setup;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    const int64_t base = NowMilliseconds(0) / 1000 - 300;
    FillArchive(bob, 1, 20, base - 40);
    FillArchive(bob, 21, 100, base, "bob@localhost", 0);
    FillArchive(bob, 101, 110, base + 10);
    // The numbers, newest first, as one line that a failure shows whole.
    std::string want;
    for (int n = 110; n >= 1; --n) want += " " + std::to_string(n);
    const auto pageBack = [&](const char* pass) {
        std::string seen;
        size_t count = 0;
        int64_t before = 0, order = 0;
        for (int pages = 0; pages < 12 && count < 110; ++pages) {
            const SyncPage page = Page(*archive, "bob", before, order);
            EXPECT_FALSE(page.failed) << pass << ": " << page.error << log.Text();
            if (page.failed || page.bodies.empty()) break;
            for (const std::string& body : page.bodies) seen += " " + body.substr(body.find(' ') + 1);
            count += page.bodies.size();
            before = page.times.back();
            order = page.orders.back();
        }
        return seen;
    };
    EXPECT_EQ(pageBack("from the archive"), want);
    MessageArchiveService::SetSender(nullptr);
    archive.reset();
    alice.reset();
    SessionSettings::StopDatabase();
    archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    EXPECT_EQ(pageBack("from the database"), want);
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages6 WHERE ZumiId = 'bob'").front(), "110");
    MessageArchiveService::SetSender(nullptr);
    alice.reset();
}

// The media, links and files panel reads pages straight from the archive: twenty-five messages
// of one second across the ends of pages of ten, each page going on from the oldest message of
// the one before, come once each and in order.
TEST(ArchiveSyncProsody, StandalonePagesGoOnFromTheOldestMessageShownThroughMessagesOfOneSecond) {
    ArchiveSyncSetup setup;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    const auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    const std::vector<std::string> want = FillThroughOneSecond(bob);
    std::vector<std::string> seen;
    int64_t before = 0;
    std::string beforeId;
    for (int pages = 0; pages < 8 && seen.size() < want.size(); ++pages) {
        const SyncPage page = Await([&](auto onResults, auto onError) {
            archive->GetStandaloneSingleChatMessagesBeforeTimestamp("bob", 10, before, beforeId, "a", onResults,
                                                                    onError);
        });
        ASSERT_FALSE(page.failed) << page.error << log.Text();
        if (page.bodies.empty()) break;
        seen.insert(seen.end(), page.bodies.begin(), page.bodies.end());
        before = page.times.back();
        beforeId = page.archiveIds.back();
        ASSERT_FALSE(beforeId.empty()) << "a page read from the archive names each message's archive id";
    }
    EXPECT_EQ(seen, want);
    // Nothing of it was stored.
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages6 WHERE ZumiId = 'bob'").front(), "0");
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
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages6 WHERE ZumiId = 'refused'").front(), "3");
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages6 WHERE ZumiId = 'bob'").front(), "40");

    // Deleted on the server, then locally; the next synchronisation brings nothing back.
    EXPECT_TRUE(remove("Bob", false).done);
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages6 WHERE ZumiId = 'bob'").front(), "0");
    const SyncPage after = Page(*archive, "bob", 0);
    EXPECT_FALSE(after.failed) << after.error;
    EXPECT_TRUE(after.bodies.empty());
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SingleChatMessages6 WHERE ZumiId = 'bob'").front(), "0");
    MessageArchiveService::SetSender(nullptr);
    alice.reset();
}

TEST(ArchiveSyncProsody, RecentMessagesOfEveryChatAreStoredOnceAndListOnlyChatsTheUserMayHear) {
    ArchiveSyncSetup setup;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    const auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    const int64_t base = NowMilliseconds(0) / 1000 - 1000;
    FillArchive(bob, 1, 5, base);
    FillArchive(bob, 11, 13, base, "carol@localhost");
    // bob is a contact; carol is unknown until the roster, which has not arrived yet, says so.
    std::atomic<bool> carolKnown{false};
    MessageArchiveService::SessionCalls calls;
    calls.contactAllowed = [&](const std::string& peer) {
        return peer == "bob@localhost" || (carolKnown && peer == "carol@localhost");
    };
    std::atomic<int> unreadAsked{0};
    calls.requestUnreadCounts = [&] { ++unreadAsked; };
    MessageArchiveService::SetSessionCalls(calls);
    archive->SetRosterDownloaded(false);
    std::mutex lock;
    std::vector<std::string> told;
    const int32_t listener = archive->AddChatListListener([&](const std::string& chat, bool room, bool archived) {
        std::lock_guard<std::mutex> guard(lock);
        told.push_back(chat + (room ? " room" : "") + (archived ? " archived" : " listed"));
    });
    const auto recent = [&] {
        return Await([&](auto onResults, auto onError) {
            archive->GetSyncRecentMessages(
                [onResults](int32_t id, std::list<ResultChatMessage> r, uint64_t) { onResults(id, std::move(r)); },
                onError);
        });
    };
    const std::vector<std::string> newestFirst = {"message 13", "message 12", "message 11", "message 5",
                                                  "message 4",  "message 3",  "message 2",  "message 1"};
    const SyncPage first = recent();
    ASSERT_FALSE(first.failed) << first.error << log.Text();
    EXPECT_EQ(first.bodies, newestFirst);
    EXPECT_TRUE(WaitUntil([&] { return unreadAsked.load() == 1; })) << unreadAsked.load();
    EXPECT_EQ(setup.Rows("SELECT count(*), count(DISTINCT Body) FROM SingleChatMessages6"),
              (std::vector<std::string>{"8|8"}));
    EXPECT_EQ(setup.Rows("SELECT Jid FROM RecentChats4 ORDER BY Jid"), (std::vector<std::string>{"bob"}));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(told, (std::vector<std::string>{"bob listed"}));
        told.clear();
    }
    // The roster knows carol: her chat is listed with her newest message's time.
    carolKnown = true;
    archive->SetRosterDownloaded(true);
    EXPECT_EQ(setup.Rows("SELECT Jid, Time FROM RecentChats4 ORDER BY Jid"),
              (std::vector<std::string>{"bob|" + std::to_string((base + 5) * 1000),
                                        "carol|" + std::to_string((base + 13) * 1000)}));
    // Hidden by the user: what the archive already held does not bring it back.
    archive->RemoveRecentChat("bob");
    const SyncPage again = recent();
    EXPECT_EQ(again.bodies, newestFirst);
    EXPECT_EQ(setup.Rows("SELECT count(*), count(DISTINCT Body) FROM SingleChatMessages6"),
              (std::vector<std::string>{"8|8"}));
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM ServerMsgIdToLocalMsgId").front(), "8");
    EXPECT_EQ(setup.Rows("SELECT Jid FROM RecentChats4"), (std::vector<std::string>{"carol"}));
    EXPECT_EQ(setup.Rows("SELECT Jid FROM HiddenChats"), (std::vector<std::string>{"bob"}));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(told, (std::vector<std::string>{"carol listed", "bob archived"}));
    }
    archive->RemoveChatListListener(listener);
    MessageArchiveService::SetSender(nullptr);
    alice.reset();
}

// A local program hears a group chat archived and taken back from the hidden chats, by the room's
// address; one-to-one chats, and a room listed that was never hidden, tell it nothing.
TEST(ArchiveSyncProsody, LocalProgramsHearGroupChatsArchivedAndTakenBack) {
    ArchiveSyncSetup setup;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    const auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    std::mutex lock;
    std::vector<std::string> told;
    ArchiveLocalProgramNotices notices;
    notices.notify = [&](const std::string& name, const std::string& room) {
        std::lock_guard<std::mutex> guard(lock);
        told.push_back(name + " " + room);
    };
    ArchiveLocalProgramNotices::Set(notices);
    const auto taken = [&] {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(told);
        return out;
    };
    const uint64_t t = static_cast<uint64_t>(NowMilliseconds(0));
    const std::string lunch = GroupChatRoomJid("lunch");
    struct Step {
        std::function<void()> act;
        std::vector<std::string> heard;
    };
    const std::vector<Step> steps = {
        {[&] { archive->AddRecentChat("lunch", t, true); }, {}},  // new, never hidden
        {[&] { archive->RemoveRecentChat("lunch"); }, {"group_chat_archived " + lunch}},
        {[&] { archive->AddRecentChat("lunch", t + 1, true); }, {"group_chat_unarchived " + lunch}},
        {[&] { archive->AddRecentChat("lunch", t + 2, true); }, {}},  // listed already
        {[&] { archive->AddRecentChat("bob", t, false); }, {}},
        {[&] { archive->RemoveRecentChat("bob"); }, {}},
        {[&] { archive->AddRecentChat("bob", t + 1, false); }, {}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].act();
        EXPECT_EQ(taken(), steps[i].heard) << "step " << i;
    }
    EXPECT_EQ(setup.Rows("SELECT Jid FROM RecentChats4 ORDER BY Jid"), (std::vector<std::string>{"bob", "lunch"}));
    ArchiveLocalProgramNotices::Set({});
    MessageArchiveService::SetSender(nullptr);
    alice.reset();
}

TEST(ArchiveSyncProsody, ARoomsHistoryIsStoredOnceAlsoWhenTheLiveCopyWasTimedFifteenSecondsOff) {
    ArchiveSyncSetup setup(RoomArchiveServer());
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> alice;
    const auto archive = setup.SignIn(alice, log);
    ASSERT_TRUE(archive) << log.Text();
    auto pump = std::make_unique<Pump>(*alice);  // the room list is an event of the session
    ASSERT_TRUE(log.WaitFor("XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=")) << log.Text();
    auto& rooms = XMPP::XmppGroupChatRoom::Instance();
    const std::string name = rooms.CreatePersistentRoom("Sync");
    const std::string room = GroupChatRoomJid(name);
    ASSERT_TRUE(WaitUntil([&] { return rooms.IsSubscribed(room); })) << log.Text();
    ASSERT_TRUE(log.WaitFor("handleMUCConfigResult: Room: " + name + " success: 1 operation: 4")) << log.Text();
    rooms.InviteToRoom(name, "bob");
    xmpprig::XmppTestClient bob(setup.server, "bob");
    ASSERT_TRUE(WaitUntil(
        [&] {
            bob.SendXml("<presence to='" + room + "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
            auto answer = bob.WaitFor(
                [&](const gloox::Tag& t) { return t.name() == "presence" && t.findAttribute("from") == room + "/bob"; });
            return answer && answer->findAttribute("type").empty();
        },
        std::chrono::seconds(15)))
        << log.Text();
    for (const std::string body : {"one", "two", "three"}) {
        bob.SendXml("<message type='groupchat' id='" + body + "' to='" + room + "'><body>" + body + "</body></message>");
        ASSERT_TRUE(bob.WaitFor([&](const gloox::Tag& t) { return t.name() == "message" && t.findAttribute("id") == body; }));
    }
    bob.SendXml("<message type='groupchat' id='seen' to='" + room +
                "'><displayed xmlns='urn:xmpp:chat-markers:0' id='one'/><store xmlns='urn:xmpp:hints'/></message>");
    const std::string count = "SELECT count(*), count(DISTINCT Body) FROM GroupChatMessages3 WHERE RoomName = '" + name + "'";
    ASSERT_TRUE(WaitUntil([&] { return setup.Rows(count) == std::vector<std::string>{"3|3"}; })) << log.Text();
    // Each live copy is known by the room archive's id of the message: that row is written after the
    // message's own and may reach the file in the database's next batch (seen missing for a moment).
    EXPECT_TRUE(WaitUntil([&] {
        return setup.Rows("SELECT count(*) FROM ServerMsgIdToLocalMsgId WHERE MessageType = 0").front() == "3";
    })) << setup.Rows("SELECT count(*) FROM ServerMsgIdToLocalMsgId WHERE MessageType = 0").front();
    const std::string markers = "SELECT count(*) FROM GroupChatMarker3 WHERE RoomName = '" + name + "'";
    ASSERT_TRUE(WaitUntil([&] { return setup.Rows(markers) == std::vector<std::string>{"1"}; })) << log.Text();
    // The live copy of "two" carries a time 15 s before the room's archive stamp.
    {
        const auto db = DatabaseService::Instance();
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto connection = dbtest::Connect(db->DatabasePath(), db->KeyText());
        connection->exec("UPDATE GroupChatMessages3 SET UTCTime = UTCTime - 15000 WHERE Body = 'two'");
    }

    // A catch-up of the room has stored what the server counted as unread: the counts are asked
    // again after it, and only after it (a page of older history changes no count).
    std::atomic<int> unreadAsked{0};
    MessageArchiveService::SessionCalls calls;
    calls.requestUnreadCounts = [&] { ++unreadAsked; };
    MessageArchiveService::SetSessionCalls(calls);
    const SyncPage page = Await([&](auto onResults, auto onError) {
        archive->GetSyncMUCChatMessagesBeforeTimestamp(name, 30, onResults, onError, 0);
    });
    ASSERT_FALSE(page.failed) << page.error << log.Text();
    EXPECT_EQ(page.bodies.size(), 3u);
    EXPECT_EQ(setup.Rows(count), (std::vector<std::string>{"3|3"}));
    EXPECT_EQ(setup.Rows("SELECT count(*) FROM SyncMessage5 WHERE ChatId = '" + name + "' AND IsComplete = 1").front(),
              "1");
    // Catching up from the newest joins the record of a moment ago: everything, nothing to purge.
    uint64_t purge = 1;
    const SyncPage recent = Await([&](auto onResults, auto onError) {
        archive->GetSyncRecentMUCChatMessages(
            name,
            [onResults, &purge](int32_t id, std::list<ResultChatMessage> r, uint64_t purgeMs) {
                purge = purgeMs;
                onResults(id, std::move(r));
            },
            onError);
    });
    ASSERT_FALSE(recent.failed) << recent.error << log.Text();
    EXPECT_EQ(recent.bodies.size(), 3u);
    EXPECT_EQ(purge, 0u);
    EXPECT_TRUE(WaitUntil([&] { return unreadAsked.load() == 1; })) << unreadAsked.load();
    EXPECT_EQ(setup.Rows(count), (std::vector<std::string>{"3|3"}));
    // The room's markers: the live one met again in the archive is kept once.
    const SyncPage marked = Await([&](auto onResults, auto onError) {
        archive->GetSyncMUCChatMarkers(name, onResults, onError);
    });
    ASSERT_FALSE(marked.failed) << marked.error << log.Text();
    EXPECT_EQ(setup.Rows(markers), (std::vector<std::string>{"1"}));
    // Lost locally: the room's archive brings it back.
    {
        const auto db = DatabaseService::Instance();
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto connection = dbtest::Connect(db->DatabasePath(), db->KeyText());
        connection->exec("DELETE FROM GroupChatMarker3");
    }
    const SyncPage restored = Await([&](auto onResults, auto onError) {
        archive->GetSyncMUCChatMarkers(name, onResults, onError);
    });
    ASSERT_FALSE(restored.failed) << restored.error << log.Text();
    EXPECT_EQ(setup.Rows("SELECT ZumiId, MarkMessageId, MARKER FROM GroupChatMarker3"),
              (std::vector<std::string>{"bob|one|displayed"}));
    MessageArchiveService::SetSender(nullptr);
    pump.reset();
    alice.reset();
}

}  // namespace
