// How a synchronising request ends when the archive fails it, the stream is replaced, the
// caller cancels or the service stops: once with its error, or not at all, and the sync record
// of the database never loses what it covered.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <condition_variable>
#include <thread>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/AddressBook/CAddressBookDirectory.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "support/LogCapture.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace dbtest;

constexpr int64_t kSyncStartMs = 1700000000000;

// What the service sent, and what came back to the caller.
struct SyncProbe {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<XMPP::ArchiveChatContentReq> queries;
    std::vector<std::string> markerQueries;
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
            std::lock_guard<std::mutex> guard(probe.lock);
            if (auto* query = std::get_if<XMPP::ArchiveChatContentReq>(&request)) probe.queries.push_back(*query);
            if (auto* query = std::get_if<XMPP::ChatMarkerQueryReq>(&request))
                probe.markerQueries.push_back(query->queryId);
            probe.changed.notify_all();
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
        {"connection lost", [](auto& f, int32_t, const std::string&) { f.archive->OnConnectionLost(); },
         {"error:XMPP Server is not connected"}},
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
        if (!c.calls.empty()) {
            EXPECT_TRUE(probe.Wait([&] { return probe.calls.size() >= c.calls.size(); }));
        }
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

// The room's markers refused as forbidden: the caller still hears the end, once.
TEST_F(ArchiveSyncFixture, AForbiddenMarkerRequestCallsBackOnce) {
    archive->GetSyncMUCChatMarkers(
        "team", [this](int32_t, std::list<ResultChatMessage> r) { probe.Note("results:" + std::to_string(r.size())); },
        [this](int32_t, const std::string& e) { probe.Note("error:" + e); });
    ASSERT_TRUE(probe.Wait([&] { return !probe.markerQueries.empty(); }));
    XMPP::ArchivePageEnd forbidden;
    forbidden.failed = forbidden.forbidden = true;
    forbidden.error = "forbidden";
    archive->OnArchivePageEnd(probe.markerQueries.back(), forbidden);
    archive->OnArchivePageEnd(probe.markerQueries.back(), forbidden);
    archive->OnStreamReset();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"results:0"}));
    EXPECT_EQ(archive->PendingSyncCount(), 0u);
}

// What a room's information says is kept; of a room never described nothing is known.
TEST_F(ArchiveSyncFixture, ARoomsStoredInformationSaysWhetherTheServerKeepsIt) {
    archive->SetGroupChatInfo("kept", "Kept", true);
    archive->SetGroupChatInfo("Passing", "Passing", false);
    EXPECT_EQ(archive->GetGroupChatPersistent("KEPT"), std::optional<bool>(true));
    EXPECT_EQ(archive->GetGroupChatPersistent("passing"), std::optional<bool>(false));
    EXPECT_EQ(archive->GetGroupChatPersistent("unknown"), std::nullopt);
    EXPECT_EQ(db->GetGroupChatName("kept"), "Kept");
}

// The address book knows the senders of delivered messages by the time the caller has them: an
// unknown one is looked up and the delivery waits for the answer. The address book's clock stands
// still, so only the answer ends the wait.
TEST_F(ArchiveSyncFixture, AnUnknownSenderIsLookedUpBeforeTheResultsAreHandedOver) {
    struct Directory : CAddressBookDirectory {
        std::mutex lock;
        std::vector<std::string> asked;
        void RequestAccountInfo(const std::string& account, const std::string& server,
                                std::function<void(bool)>) override {
            std::lock_guard<std::mutex> g(lock);
            asked.push_back(account + "@" + server);
        }
        std::vector<std::string> Asked() {
            std::lock_guard<std::mutex> g(lock);
            return asked;
        }
    };
    auto directory = std::make_shared<Directory>();
    std::shared_ptr<CAddressBookModel> model;
    std::atomic<int> waits{0};
    model = std::make_shared<CAddressBookModel>(CAddressBookModel::Clock{[] { return uint64_t(1000); }, [&](uint32_t) {
        // The directory's answer comes while the delivery waits.
        if (++waits == 3) model->AddContactLocal("bob", "localhost", "Bob", "", "", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }});
    model->SetDirectory(directory);
    CAddressBookModel::SetInstance(model);
    XMPP::ArchivePageEnd forbidden;
    forbidden.failed = forbidden.forbidden = true;
    Request(0);
    archive->OnArchivePageEnd(Sent(), forbidden);  // what the database holds is the answer
    EXPECT_TRUE(probe.Wait([&] { return !probe.calls.empty(); }));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"results:3"}));
    EXPECT_EQ(directory->Asked(), std::vector<std::string>{"bob@localhost"});
    EXPECT_GE(waits.load(), 3) << "handed over before the answer";
    // The control: a sender the address book knows is not looked up again, nor waited for.
    {
        std::lock_guard<std::mutex> g(probe.lock);
        probe.calls.clear();
        probe.queries.clear();
    }
    Request(0);
    archive->OnArchivePageEnd(Sent(), forbidden);
    EXPECT_TRUE(probe.Wait([&] { return !probe.calls.empty(); }));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"results:3"}));
    EXPECT_EQ(directory->Asked().size(), 1u);
    CAddressBookModel::SetInstance(nullptr);
}

// Markers of no room: nothing is asked and no callback runs; a room's are asked for.
TEST_F(ArchiveSyncFixture, AMarkerRequestWithoutARoomIsRefusedWithoutACallback) {
    zumi_test::LogCapture log;
    const auto markerQueries = [&] {
        std::lock_guard<std::mutex> guard(probe.lock);
        return probe.markerQueries.size();
    };
    for (const std::string room : {"", "team"}) {
        SCOPED_TRACE(room);
        const size_t asked = markerQueries();
        archive->GetSyncMUCChatMarkers(
            room, [this](int32_t, std::list<ResultChatMessage>) { probe.Note("results"); },
            [this](int32_t, const std::string& e) { probe.Note("error:" + e); });
        if (room.empty()) {
            ASSERT_TRUE(log.WaitFor("): Marker only request for recent chats not supported"));
            EXPECT_EQ(markerQueries(), asked);
            EXPECT_EQ(archive->PendingSyncCount(), 0u);
        } else {
            ASSERT_TRUE(probe.Wait([&] { return probe.markerQueries.size() == asked + 1; }));
            EXPECT_EQ(archive->PendingSyncCount(), 1u);
        }
    }
    EXPECT_TRUE(Calls().empty());
}

// The end and the error of a query that nothing waits for any more (the request ended) are
// dropped, each with its own line; the request that is still waiting is not touched by them.
TEST_F(ArchiveSyncFixture, AnEndOrAnErrorOfAQueryNoLongerWaitedForIsDroppedWithItsOwnLine) {
    zumi_test::LogCapture log;
    Request(0);
    const std::string waiting = Sent();
    XMPP::ArchivePageEnd end;
    end.complete = true;
    end.first = "a1";
    end.last = "a2";
    XMPP::ArchivePageEnd error;
    error.failed = true;
    error.error = "internal-server-error";
    archive->OnArchivePageEnd(waiting + "-gone", end);
    archive->OnArchivePageEnd(waiting + "-lost", error);
    EXPECT_TRUE(log.Has("Received archive chat message completed but result is no longer required " + waiting + "-gone"));
    EXPECT_TRUE(log.Has("Received request archive message but result is no longer required " + waiting + "-lost"));
    EXPECT_FALSE(log.Has("completed but result is no longer required " + waiting + "-lost"));
    EXPECT_EQ(archive->PendingSyncCount(), 1u);
    EXPECT_TRUE(Calls().empty());
}

// A deletion asked again while the first is on its way: one request on the wire, every caller
// hears its end once.
TEST_F(ArchiveSyncFixture, EveryCallerOfAPendingDeletionHearsItsEndOnce) {
    std::atomic<int> sent{0};
    MessageArchiveService::SetSender([&](XMPP::Request request) {
        if (std::holds_alternative<XMPP::ArchiveDeleteReq>(request) ||
            std::holds_alternative<XMPP::ArchiveDeleteMUCReq>(request))
            ++sent;
        return true;
    });
    const std::string room = GroupChatRoomJid("team");
    for (const bool deleted : {true, false}) {
        for (const bool isRoom : {false, true}) {
            SCOPED_TRACE(std::string(isRoom ? "room " : "chat ") + (deleted ? "deleted" : "refused"));
            sent = 0;
            std::vector<std::string> heard;
            for (const char* caller : {"first", "second"}) {
                auto done = [&heard, caller](const std::string&) { heard.push_back(std::string(caller) + " done"); };
                auto failed = [&heard, caller](const std::string&, const std::string&) {
                    heard.push_back(std::string(caller) + " error");
                };
                if (isRoom)
                    archive->DeleteMUCMessages(room, "team", done, failed);
                else
                    archive->DeleteSingleChatMessages("bob", done, failed);
            }
            EXPECT_EQ(sent.load(), 1);
            archive->OnChatDeleted(isRoom ? room : std::string("bob@localhost"), deleted);
            archive->OnChatDeleted(isRoom ? room : std::string("bob@localhost"), deleted);
            const std::string end = deleted ? " done" : " error";
            EXPECT_EQ(heard, (std::vector<std::string>{"first" + end, "second" + end}));
        }
    }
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
    // The server never took the first: it goes again, and once taken it is not repeated.
    archive->AcknowledgePriorityMessages("bob");
    archive->SetChatMessageAcked("bob", "mk-p3");
    archive->AcknowledgePriorityMessages("bob");
    EXPECT_EQ(sent, (std::vector<std::string>{"bob acknowledged p3", "bob acknowledged p3"}));

    sent.clear();
    archive->MarkChatIdDisplayed("bob", false);  // not on screen
    archive->SetChatIdVisible("bob", false);
    archive->SetChatIdVisible("bob", false);
    archive->SetChatIdVisible("team", true);
    EXPECT_EQ(sent, (std::vector<std::string>{"bob displayed p3"}));

    // Away: showing the chat sends nothing until the user is present again.
    std::atomic<int32_t> status{2};
    MessageArchiveService::SessionCalls calls;
    calls.ownStatus = [&] { return status.load(); };
    MessageArchiveService::SetSessionCalls(calls);
    archive->SetChatIdVisible("", false);
    XMPP::MessageRecv later;
    later.type = XMPP::kMessageChat;
    later.peer = UID("bob", "localhost");
    later.sender = UID(gloox::JID("bob@localhost/pc"));
    later.body = "later";
    later.messageId = "p4";
    later.markable = true;
    later.time = XMPP::TimeRecordFromMs(kSyncStartMs - 500);
    ASSERT_TRUE(archive->ArchiveMessage(later));
    sent.clear();
    archive->SetChatIdVisible("bob", false);
    EXPECT_TRUE(sent.empty());
    archive->OnOwnStatusChanged(1);
    EXPECT_EQ(sent, (std::vector<std::string>{"bob displayed p4"}));
    MessageArchiveService::SetSessionCalls({});
    MessageArchiveService::SetMarkerSender(nullptr);
}

// While the program quits, a chat on screen is not taken as read; the control: the same chat
// shown while it runs.
TEST_F(ArchiveSyncFixture, AChatShownWhileTheProgramQuitsIsNotMarkedDisplayed) {
    std::vector<std::string> sent;
    MessageArchiveService::SetMarkerSender([&](const std::string& peer, const std::string& marker,
                                               const std::string& markedId, const std::string&) {
        sent.push_back(peer + " " + marker + " " + markedId);
        return true;
    });
    XMPP::MessageRecv m;
    m.type = XMPP::kMessageChat;
    m.peer = UID("bob", "localhost");
    m.sender = UID(gloox::JID("bob@localhost/pc"));
    m.body = "read me";
    m.messageId = "r1";
    m.markable = true;
    m.time = XMPP::TimeRecordFromMs(kSyncStartMs - 1000);
    ASSERT_TRUE(archive->ArchiveMessage(m));
    gApplicationQuitting = true;
    archive->SetChatIdVisible("bob", false);
    gApplicationQuitting = false;
    EXPECT_TRUE(sent.empty());
    archive->SetChatIdVisible("", false);
    archive->SetChatIdVisible("bob", false);
    EXPECT_EQ(sent, (std::vector<std::string>{"bob displayed r1"}));
    MessageArchiveService::SetMarkerSender(nullptr);
}

TEST_F(ArchiveSyncFixture, AVisibleRoomGetsOneDisplayedMarkerForItsNewest) {
    std::vector<std::string> sent;
    MessageArchiveService::SetRoomMarkerSender(
        [&](const std::string& room, const std::string& marker, const std::string& markedId) {
            sent.push_back(room + " " + marker + " " + markedId);
            return true;
        });
    const auto roomMessage = [&](const std::string& sender, const std::string& id, int64_t ms, bool markable) {
        XMPP::GroupChatRoomRecvMessage m;
        m.room = "team";
        m.sender = sender;
        m.body = "hello room";
        m.messageId = id;
        m.time = XMPP::TimeRecordFromMs(ms);
        archive->ArchiveGroupMessage(m, "", markable);
    };
    roomMessage("bob", "g1", kSyncStartMs - 3000, true);
    roomMessage("carol", "g2", kSyncStartMs - 2000, true);
    roomMessage("alice", "g3", kSyncStartMs - 1000, true);  // the user's own: not what is read
    const std::string room = GroupChatRoomJid("team");

    archive->SetChatIdVisible("team", true);
    EXPECT_EQ(sent, (std::vector<std::string>{"team displayed g2"}));

    // The room reflects the marker; shown again, the room gets no second one.
    XMPP::GroupChatRoomRecvChatMarker reflected;
    reflected.room = UID(gloox::JID(room));
    reflected.occupant = "alice";
    reflected.markedId = "g2";
    reflected.marker = "displayed";
    reflected.time = XMPP::TimeRecordFromMs(kSyncStartMs);
    archive->ArchiveGroupMarker(reflected, "own-mark");
    sent.clear();
    archive->SetChatIdVisible("", false);
    archive->SetChatIdVisible("team", true);
    EXPECT_TRUE(sent.empty());

    // A message not asking for markers gets none; a room out of sight is never marked.
    roomMessage("bob", "g4", kSyncStartMs - 500, false);
    archive->SetChatIdVisible("", false);
    archive->SetChatIdVisible("team", true);
    roomMessage("bob", "g5", kSyncStartMs - 100, true);
    archive->SetChatIdVisible("bob", false);
    archive->MarkChatIdDisplayed("team", true);
    EXPECT_TRUE(sent.empty());
    MessageArchiveService::SetRoomMarkerSender(nullptr);
}

// The chat on screen is read up to its newest received message: its badge is cleared as of
// that message's time (the recent chats then count only what arrives after it), also when no
// marker goes out; a chat without received messages is cleared as of now.
TEST_F(ArchiveSyncFixture, AChatShownIsReadUpToItsNewestReceivedMessageWithOrWithoutAMarker) {
    std::vector<std::string> cleared;
    const zumiUI::StatusCalls saved = zumiUI::StatusCalls::Get();
    zumiUI::StatusCalls calls = saved;
    calls.setChatUnread = [&](int count, uint64_t time, bool isGroup, const UID& chat) {
        cleared.push_back(chat.account_name() + (isGroup ? " room " : " chat ") + std::to_string(count) + " at " +
                          std::to_string(static_cast<int64_t>(time) - kSyncStartMs));
    };
    zumiUI::StatusCalls::Set(calls);
    MessageArchiveService::SetMarkerSender(
        [](const std::string&, const std::string&, const std::string&, const std::string&) { return true; });
    MessageArchiveService::SetRoomMarkerSender(
        [](const std::string&, const std::string&, const std::string&) { return true; });
    XMPP::MessageRecv m;
    m.type = XMPP::kMessageChat;
    m.peer = UID("bob", "localhost");
    m.sender = UID(gloox::JID("bob@localhost/pc"));
    m.body = "not asking for markers";
    m.messageId = "u1";
    m.time = XMPP::TimeRecordFromMs(kSyncStartMs - 700);
    ASSERT_TRUE(archive->ArchiveMessage(m));
    XMPP::GroupChatRoomRecvMessage r;
    r.room = "team";
    r.sender = "bob";
    r.body = "hello room";
    r.messageId = "g1";
    r.time = XMPP::TimeRecordFromMs(kSyncStartMs - 300);
    archive->ArchiveGroupMessage(r, "", true);

    archive->SetChatIdVisible("bob", false);
    archive->SetChatIdVisible("team", true);
    archive->SetChatIdVisible("carol", false);
    archive->SetChatIdVisible("", false);
    archive->MarkChatIdDisplayed("bob", false);  // out of sight: not read
    EXPECT_EQ(cleared, (std::vector<std::string>{"bob chat 0 at -700", UID(gloox::JID(GroupChatRoomJid("team"))).account_name() + " room 0 at -300",
                                                 "carol chat 0 at 0"}));
    zumiUI::StatusCalls::Set(saved);
    MessageArchiveService::SetMarkerSender(nullptr);
    MessageArchiveService::SetRoomMarkerSender(nullptr);
}

// The user's own presence in the address book reaches the visible chat: back online, the chat
// on screen is marked displayed; another contact's presence changes nothing.
TEST_F(ArchiveSyncFixture, TheOwnStatusInTheAddressBookMarksTheVisibleChatOnceTheUserIsPresent) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> sent;
    MessageArchiveService::SetMarkerSender([&](const std::string& peer, const std::string& marker,
                                               const std::string& markedId, const std::string&) {
        std::lock_guard<std::mutex> guard(lock);
        sent.push_back(peer + " " + marker + " " + markedId);
        changed.notify_all();
        return true;
    });
    std::atomic<int32_t> status{2};
    MessageArchiveService::SessionCalls calls;
    calls.ownStatus = [&] { return status.load(); };
    MessageArchiveService::SetSessionCalls(calls);
    // The service follows the model that runs when it starts.
    auto model = std::make_shared<CAddressBookModel>();
    CAddressBookModel::SetInstance(model);
    archive->StopService();
    MessageArchiveService::StartService();
    archive = MessageArchiveService::Instance();
    ASSERT_TRUE(archive);

    XMPP::MessageRecv m;
    m.type = XMPP::kMessageChat;
    m.peer = UID("bob", "localhost");
    m.sender = UID(gloox::JID("bob@localhost/pc"));
    m.body = "are you there";
    m.messageId = "q1";
    m.markable = true;
    m.time = XMPP::TimeRecordFromMs(kSyncStartMs - 1000);
    ASSERT_TRUE(archive->ArchiveMessage(m));
    archive->SetChatIdVisible("bob", false);  // away: nothing yet

    status = 1;
    model->PublishStatus("carol", "localhost", CONTACT_STATUS_ONLINE, CONTACT_STATUS_OFFLINE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(sent.empty());
    }
    model->PublishStatus("alice", "localhost", CONTACT_STATUS_ONLINE, CONTACT_STATUS_IDLE);
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return !sent.empty(); }));
        EXPECT_EQ(sent, (std::vector<std::string>{"bob displayed q1"}));
    }
    CAddressBookModel::SetInstance(nullptr);
    MessageArchiveService::SetSessionCalls({});
    MessageArchiveService::SetMarkerSender(nullptr);
}

TEST_F(ArchiveSyncFixture, WaitingRoomPriorityMessagesGetOneAcknowledgedMarkerPerPatient) {
    std::vector<std::string> sent;
    MessageArchiveService::SetMarkerSender([&](const std::string& peer, const std::string& marker,
                                               const std::string& markedId, const std::string& thread) {
        sent.push_back(peer + " " + marker + " " + markedId + " " + thread);
        return true;
    });
    std::vector<std::string> reported;
    MessageArchiveService::SetAcknowledgementReporter(
        [&](const std::string& kind, const std::string& id) { reported.push_back(kind + " " + id); });
    const std::pair<const char*, const char*> alerts[] = {{"bob", "w1"}, {"carol", "w2"}, {"bob", "w3"}};
    int n = 0;
    for (const auto& [patient, id] : alerts) {
        XMPP::MessageRecv m;
        m.type = XMPP::kMessageChat;
        m.peer = UID(patient, "localhost");
        m.sender = UID(gloox::JID(std::string(patient) + "@localhost/pc"));
        m.body = "waiting";
        m.thread = "waitingRoom";
        m.messageId = id;
        m.time = XMPP::TimeRecordFromMs(kSyncStartMs - 5000 + 1000 * ++n);
        m.priority.present = true;
        m.priority.alertIntervalSec = 30;
        m.priority.expiryMs = kSyncStartMs + 3600000;
        ASSERT_TRUE(archive->ArchiveMessage(m));
    }
    archive->AcknowledgeClinicPriorityMessages();
    EXPECT_EQ(sent, (std::vector<std::string>{"bob acknowledged w3 waitingRoom", "carol acknowledged w2 waitingRoom"}));
    // Each message acknowledged is reported, the ones the patient's newest covers too.
    EXPECT_EQ(reported, (std::vector<std::string>{"ack w3", "ack w2", "ack w1"}));
    sent.clear();
    reported.clear();
    archive->AcknowledgeClinicPriorityMessages("carol");
    EXPECT_EQ(sent, (std::vector<std::string>{"carol acknowledged w2 waitingRoom"}));
    EXPECT_EQ(reported, (std::vector<std::string>{"ackSingle w2"}));
    reported.clear();
    archive->AcknowledgeClinicPriorityMessages("nobody");
    EXPECT_TRUE(reported.empty()) << "nothing acknowledged, nothing reported";
    MessageArchiveService::SetMarkerSender(nullptr);
    MessageArchiveService::SetAcknowledgementReporter(nullptr);
}

TEST_F(ArchiveSyncFixture, OnlyThePlatformsPatientsGoneFromItsDashboardAreAcknowledged) {
    std::vector<std::string> sent;
    MessageArchiveService::SetMarkerSender([&](const std::string& peer, const std::string& marker,
                                               const std::string& markedId, const std::string& thread) {
        sent.push_back(peer + " " + markedId);
        return true;
    });
    std::vector<std::string> reported;
    MessageArchiveService::SetAcknowledgementReporter(
        [&](const std::string& kind, const std::string& id) { reported.push_back(kind + " " + id); });
    auto platform = [](const char* name) {
        auto p = std::make_shared<Clinic::Platform>();
        p->name = name;
        return p;
    };
    {
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.clinicPlatforms = {platform("pa"), platform("pb")};
    }
    const std::pair<const char*, const char*> alerts[] = {{"pa+gone", "w1"}, {"pa+here", "w2"}, {"pb+gone", "w3"}};
    int n = 0;
    for (const auto& [patient, id] : alerts) {
        XMPP::MessageRecv m;
        m.type = XMPP::kMessageChat;
        m.peer = UID(patient, "localhost");
        m.sender = UID(gloox::JID(std::string(patient) + "@localhost/pc"));
        m.body = "waiting";
        m.thread = "waitingRoom";
        m.messageId = id;
        m.time = XMPP::TimeRecordFromMs(kSyncStartMs - 5000 + 1000 * ++n);
        m.priority.present = true;
        m.priority.alertIntervalSec = 30;
        m.priority.expiryMs = kSyncStartMs + 3600000;
        ASSERT_TRUE(archive->ArchiveMessage(m));
    }
    const auto fresh = archive->GetClinicNewPriorityMessages();
    ASSERT_EQ(fresh.size(), 3u);
    archive->AcknowledgeClinicPriorityMessagesNotInDashboard("pa", fresh, {"pa+here"});
    EXPECT_EQ(sent, std::vector<std::string>{"pa+gone w1"});
    // Every message passed in is reported, also those of the other platform and of patients
    // still on the dashboard.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"ackNotInDashboard w1", "ackNotInDashboard w2", "ackNotInDashboard w3"}));
    MessageArchiveService::SetAcknowledgementReporter(nullptr);
    {
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.clinicPlatforms.clear();
    }
    MessageArchiveService::SetMarkerSender(nullptr);
}

// One archived chat message of bob's for the query, stamped `stamp`.
std::unique_ptr<XMPP::MsgArchiveMessageResult> BobSaid(const std::string& queryId, const std::string& archiveId,
                                                       const std::string& body, const std::string& stamp) {
    const auto tag = xmpprig::ParseXml(
        "<result xmlns='urn:xmpp:mam:2' queryid='" + queryId + "' id='" + archiveId +
        "'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' stamp='" + stamp +
        "'/><message type='chat' from='bob@localhost/pc' to='alice@localhost' id='m-" + archiveId + "'><body>" + body +
        "</body></message></forwarded></result>");
    return std::make_unique<XMPP::MsgArchiveMessageResult>(tag.get());
}

// An archived stanza of the own archive for the query.
std::unique_ptr<XMPP::MsgArchiveMessageResult> Archived(const std::string& queryId, const std::string& archiveId,
                                                        const std::string& message,
                                                        const std::string& stamp = "2023-11-14T22:13:00Z") {
    const auto tag = xmpprig::ParseXml("<result xmlns='urn:xmpp:mam:2' queryid='" + queryId + "' id='" + archiveId +
                                       "'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
                                       "stamp='" + stamp + "'/>" +
                                       message + "</forwarded></result>");
    return std::make_unique<XMPP::MsgArchiveMessageResult>(tag.get());
}

TEST_F(ArchiveSyncFixture, MarkersAndReactionsOfAnArchivePageAreStoredOnceAndAcknowledgeTheLiveCopies) {
    // alice's own marker, sent live and not yet acknowledged.
    archive->ArchiveMarker(UID("bob", "localhost"), "displayed", "own-1", "b5", "");
    Request(0);
    const std::string queryId = Sent();
    const std::string bobMarker = "<message type='chat' from='bob@localhost/pc' to='alice@localhost' id='mk1'>"
                                  "<displayed xmlns='urn:xmpp:chat-markers:0' id='s1'/></message>";
    const std::pair<std::string, std::string> page[] = {
        {"k1", bobMarker},
        {"k2", bobMarker},  // the same marker under a second archive entry
        {"k3", "<message type='chat' from='alice@localhost/r' to='bob@localhost' id='own-1'>"
               "<displayed xmlns='urn:xmpp:chat-markers:0' id='b5'/></message>"},
        {"k4", "<message type='chat' from='bob@localhost/pc' to='alice@localhost' id='rx1'>"
               "<reactions xmlns='urn:xmpp:reactions:0' id='s1'><reaction>+1</reaction></reactions></message>"},
    };
    for (const auto& [archiveId, stanza] : page) archive->NoteArchiveResult(queryId, *Archived(queryId, archiveId, stanza));
    const auto rows = [&](const std::string& sql) {
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto connection = Connect(db->DatabasePath(), db->KeyText());
        return Rows(*connection, sql);
    };
    EXPECT_EQ(rows("SELECT Direction, MarkMessageId, Marker, ServerAcked FROM ChatMarker3 WHERE ZumiId = 'bob' "
                   "ORDER BY Direction"),
              (std::vector<std::string>{"0|b5|displayed|1", "1|s1|displayed|1"}));
    EXPECT_EQ(rows("SELECT count(*) FROM SingleChatReactions WHERE ZumiId = 'bob' AND ReactedMessageId = 's1'").front(),
              "1");
    EXPECT_EQ(rows("SELECT ServerMsgId, MessageType FROM ServerMsgIdToLocalMsgId ORDER BY ServerMsgId"),
              (std::vector<std::string>{"k1|3", "k2|3", "k3|3", "k4|4"}));
}

// A room's message and a marker that arrived in the same millisecond share a local id (each kind
// counts its own rows): the room's archive, handing the marker over again under its own time,
// meets the live copy and keeps it once, the message's archive id being no marker's.
TEST_F(ArchiveSyncFixture, ARoomMarkerStoredInTheMillisecondOfAMessageIsKeptOnceWhenTheArchiveBringsItAgain) {
    const std::string room = GroupChatRoomJid("team");
    const int64_t at = kSyncStartMs - 1000;  // 2023-11-14T22:13:19Z
    XMPP::GroupChatRoomRecvMessage message;
    message.room = "team";
    message.sender = "bob";
    message.body = "hello room";
    message.messageId = "g1";
    message.stanzaId = "arch-g1";
    message.time = XMPP::TimeRecordFromMs(at);
    archive->ArchiveGroupMessage(message, "", true);
    XMPP::GroupChatRoomRecvChatMarker live;
    live.room = UID(gloox::JID(room));
    live.occupant = "carol";
    live.markedId = "g1";
    live.marker = "displayed";
    live.time = XMPP::TimeRecordFromMs(at);
    archive->ArchiveGroupMarker(live, "mark-1");

    archive->GetSyncMUCChatMarkers(
        "team", [this](int32_t, std::list<ResultChatMessage> r) { probe.Note("results:" + std::to_string(r.size())); },
        [this](int32_t, const std::string& e) { probe.Note("error:" + e); });
    ASSERT_TRUE(probe.Wait([&] { return !probe.markerQueries.empty(); }));
    const std::string queryId = probe.markerQueries.back();
    const auto result = Archived(queryId, "arch-mark-1",
                                 "<message type='groupchat' from='" + room + "/carol' id='mark-1'>"
                                 "<displayed xmlns='urn:xmpp:chat-markers:0' id='g1'/></message>",
                                 "2023-11-14T22:13:19.400Z");
    XMPP::ArchivedRoomMessage archived(*result);
    archived.queryId = queryId;
    archived.room = room;
    archived.roomName = "team";
    archived.sender = "carol";
    archived.stanzaId = "arch-mark-1";
    archived.timeMs = static_cast<uint64_t>(at + 400);  // the room's stamp, not the arrival
    archive->OnArchivedRoomMessage(archived);

    DatabaseServiceTestPeer::CommitBatch(*db);
    auto connection = Connect(db->DatabasePath(), db->KeyText());
    EXPECT_EQ(Rows(*connection, "SELECT ZumiId, MarkMessageId, Marker FROM GroupChatMarker3"),
              (std::vector<std::string>{"carol|g1|displayed"}));
    EXPECT_EQ(Rows(*connection, "SELECT ServerMsgId, MessageType FROM ServerMsgIdToLocalMsgId ORDER BY ServerMsgId"),
              (std::vector<std::string>{"arch-g1|0", "arch-mark-1|3"}));
}

// A message id met again in the archive is the stored message only with its body or within the
// duplicate window: a client's counter that started again does not hide the older message.
TEST_F(ArchiveSyncFixture, AnArchivedMessageUnderAReusedIdIsANewRow) {
    Request(0);
    const std::string queryId = Sent();
    const auto bob = [](const std::string& id, const std::string& body) {
        return "<message type='chat' from='bob@localhost/pc' to='alice@localhost' id='" + id + "'><body>" + body +
               "</body></message>";
    };
    // Days before the stored ones, under their ids.
    archive->NoteArchiveResult(queryId, *Archived(queryId, "r1", bob("s0", "I owe you 100"), "2023-11-10T08:00:00Z"));
    archive->NoteArchiveResult(queryId, *Archived(queryId, "r2", bob("s1", "stored 1"), "2023-11-10T08:00:01Z"));
    DatabaseServiceTestPeer::CommitBatch(*db);
    auto connection = Connect(db->DatabasePath(), db->KeyText());
    EXPECT_EQ(Rows(*connection, "SELECT SenderMessageId, Body FROM SingleChatMessages6 WHERE ZumiId = 'bob' "
                                "ORDER BY SenderMessageId, Body"),
              (std::vector<std::string>{"s0|I owe you 100", "s0|stored 0", "s1|stored 1", "s2|stored 2"}));
}

TEST_F(ArchiveSyncFixture, StandaloneRequestsAreBoundedAndHandTheirPageOverWithoutStoringIt) {
    std::vector<std::string> results;
    const auto ask = [&](int32_t count) {
        return archive->GetStandaloneSingleChatMessagesBeforeTimestamp(
            "bob", count, 0, "", "img",
            [this](int32_t, std::list<ResultChatMessage> r) {
                std::string text = "results:";
                for (const auto& m : r) text += m.Body + ";";
                probe.Note(text);
            },
            [this](int32_t, const std::string& e) { probe.Note("error:" + e); });
    };
    const struct {
        int32_t count;
        bool sent;
    } cases[] = {{1000, true}, {1001, false}, {-1, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        probe.queries.clear();
        const int32_t id = ask(c.count);
        if (!c.sent) {
            EXPECT_EQ(id, -1);
            EXPECT_TRUE(probe.queries.empty());
            continue;
        }
        EXPECT_GT(id, 0);
        ASSERT_EQ(probe.queries.size(), 1u);
        EXPECT_EQ(probe.queries.back().maximum, c.count);
        EXPECT_EQ(probe.queries.back().textFilter, "img");
        archive->CancelRequest(id);
    }

    // Two results, handed over newest first; the chat's stored history is as it was.
    probe.queries.clear();
    ask(10);
    const std::string queryId = Sent();
    archive->NoteArchiveResult(queryId, *BobSaid(queryId, "x1", "pic 1", "2023-11-14T22:13:00Z"));
    archive->NoteArchiveResult(queryId, *BobSaid(queryId, "x2", "pic 2", "2023-11-14T22:13:10Z"));
    XMPP::ArchivePageEnd end;
    end.complete = true;
    archive->OnArchivePageEnd(queryId, end);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"results:pic 2;pic 1;"}));
    std::list<DatabaseService::SingleChatMessage> stored;
    db->GetSingleChatMessages(stored, "bob", 100, 0);
    EXPECT_EQ(stored.size(), 3u);

    // Not connected: the error before the id comes back; cancelling it later does nothing.
    probe.calls.clear();
    connected = false;
    const int32_t refused = ask(10);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"error:XMPP Server is not connected"}));
    archive->CancelRequest(refused);
    EXPECT_EQ(archive->PendingSyncCount(), 0u);
}

// Where a standalone page ends: before the archive id of the oldest message shown, else at its
// time with that time included, else at the newest.
TEST_F(ArchiveSyncFixture, AStandalonePageEndsBeforeTheArchiveIdElseAtTheTimeIncluded) {
    const int64_t t = 1700000000123;
    const struct {
        int64_t beforeMs;
        const char* beforeId;
        std::string end, position;
    } cases[] = {{0, "", "", ""}, {t, "", IsoTimeToString(t), ""}, {t, "a17", "", "a17"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beforeId);
        probe.queries.clear();
        const int32_t id = archive->GetStandaloneSingleChatMessagesBeforeTimestamp(
            "bob", 10, c.beforeMs, c.beforeId, "a", [](int32_t, std::list<ResultChatMessage>) {},
            [](int32_t, const std::string&) {});
        ASSERT_GT(id, 0);
        ASSERT_EQ(probe.queries.size(), 1u);
        EXPECT_EQ(probe.queries.back().before, c.end);
        EXPECT_EQ(probe.queries.back().beforePosition, c.position);
        archive->CancelRequest(id);
    }
}

TEST_F(ArchiveSyncFixture, TheRuntimePageLimitEndsARequestWhoseArchiveNeverSaysItIsComplete) {
    ZumiRuntimeSettings::Instance().maxResultSetsPerSync = 1;
    Request(0);
    // Pages of one message each, far above the old range, never the archive's end.
    const char* stamps[] = {"2023-11-14T22:13:10Z", "2023-11-14T22:13:05Z"};
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(probe.Wait([&] { return probe.queries.size() > static_cast<size_t>(page); }));
        const std::string queryId = Sent();
        archive->NoteArchiveResult(queryId, *BobSaid(queryId, "y" + std::to_string(page), "new", stamps[page]));
        archive->OnArchivePageEnd(queryId, XMPP::ArchivePageEnd{});
    }
    EXPECT_TRUE(probe.Wait([&] { return !probe.calls.empty(); }));
    ZumiRuntimeSettings::Instance().maxResultSetsPerSync = MessageArchiveService::kMaxServerPages;
    EXPECT_EQ(Calls(), (std::vector<std::string>{"results:2"}));
    EXPECT_EQ(probe.queries.size(), 2u);
}

// A server answering a page with more results than its query asked for (a chat's page asks
// for twice its messages, at least 20, its markers coming along): the page keeps what was
// asked, whether handed over or stored; a page of exactly its size arrives whole.
TEST_F(ArchiveSyncFixture, ResultsBeyondThePageAskedForAreDropped) {
    constexpr int32_t kPage = MessageArchiveService::kPageSize;
    const struct {
        bool standalone;
        int32_t asked, sent, kept;
    } cases[] = {{true, 5, 23, 20}, {true, 3, 3, 3}, {false, kPage, 2 * kPage + 4, 2 * kPage}, {false, kPage, 2 * kPage, 2 * kPage}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.standalone) + " " + std::to_string(c.sent));
        // Each round's messages are its own.
        const std::string tag = "r" + std::to_string(++round) + "-";
        zumi_test::LogCapture log;
        probe.queries.clear();
        probe.calls.clear();
        std::vector<std::string> handed;
        int32_t id = 0;
        if (c.standalone) {
            id = archive->GetStandaloneSingleChatMessagesBeforeTimestamp(
                "bob", c.asked, 0, "", "",
                [&](int32_t, std::list<ResultChatMessage> r) {
                    for (const auto& m : r) handed.push_back(m.Body);
                    probe.Note("results");
                },
                [this](int32_t, const std::string& e) { probe.Note("error:" + e); });
        } else {
            id = Request(0);
        }
        ASSERT_GT(id, 0);
        const std::string queryId = Sent();
        ASSERT_EQ(probe.queries.back().maximum, c.asked);
        // Newer than the stored range, oldest first, a second apart.
        for (int i = 0; i < c.sent; ++i) {
            const std::string stamp = IsoTimeToString(static_cast<uint64_t>(kSyncStartMs - 60000 + i * 1000));
            archive->NoteArchiveResult(queryId, *BobSaid(queryId, tag + std::to_string(i), tag + std::to_string(i), stamp));
        }
        const size_t lines = log.Count("dropping results beyond the page of " + std::to_string(c.kept));
        EXPECT_EQ(lines, c.sent > c.kept ? 1u : 0u);
        if (c.standalone) {
            XMPP::ArchivePageEnd end;
            end.complete = true;
            archive->OnArchivePageEnd(queryId, end);
            ASSERT_TRUE(probe.Wait([&] { return !probe.calls.empty(); }));
            EXPECT_EQ(handed.size(), static_cast<size_t>(c.kept));
            if (handed.empty()) continue;
            EXPECT_EQ(handed.front(), tag + std::to_string(c.kept - 1));  // newest first
            EXPECT_EQ(handed.back(), tag + "0");
        } else {
            std::list<DatabaseService::SingleChatMessage> stored;
            db->GetSingleChatMessages(stored, "bob", 1000, 0);
            const auto ours = std::count_if(stored.begin(), stored.end(),
                                            [&](const auto& m) { return m.Body.rfind(tag, 0) == 0; });
            EXPECT_EQ(ours, c.kept);
            for (const auto& m : stored) EXPECT_NE(m.Body, tag + std::to_string(c.kept)) << "beyond the page";
            archive->CancelRequest(id);
        }
    }
}

// The same for a room's archive: a marker page keeps the markers it asked for.
TEST_F(ArchiveSyncFixture, RoomResultsBeyondThePageAskedForAreDropped) {
    const std::string room = GroupChatRoomJid("team");
    for (const int sent : {200, 205}) {
        SCOPED_TRACE(sent);
        probe.markerQueries.clear();
        const std::string tag = "n" + std::to_string(sent) + "-";
        archive->GetSyncMUCChatMarkers(
            "team", [this](int32_t, std::list<ResultChatMessage>) { probe.Note("results"); },
            [this](int32_t, const std::string& e) { probe.Note("error:" + e); });
        ASSERT_TRUE(probe.Wait([&] { return !probe.markerQueries.empty(); }));
        const std::string queryId = probe.markerQueries.back();
        for (int i = 0; i < sent; ++i) {
            const std::string id = tag + std::to_string(i);
            const auto result = Archived(queryId, "a-" + id,
                                         "<message type='groupchat' from='" + room + "/carol' id='" + id +
                                             "'><displayed xmlns='urn:xmpp:chat-markers:0' id='" + id + "'/></message>");
            XMPP::ArchivedRoomMessage archived(*result);
            archived.queryId = queryId;
            archived.room = room;
            archived.roomName = "team";
            archived.sender = "carol";
            archived.stanzaId = "a-" + id;
            archived.timeMs = static_cast<uint64_t>(kSyncStartMs - 600000 + i * 1000);
            archive->OnArchivedRoomMessage(archived);
        }
        DatabaseServiceTestPeer::CommitBatch(*db);
        auto connection = Connect(db->DatabasePath(), db->KeyText());
        EXPECT_EQ(Rows(*connection, "SELECT count(*) FROM GroupChatMarker3 WHERE MarkMessageId LIKE '" + tag + "%'"),
                  std::vector<std::string>{"200"});
        EXPECT_TRUE(Rows(*connection, "SELECT 1 FROM GroupChatMarker3 WHERE MarkMessageId = '" + tag + "200'").empty());
        XMPP::ArchivePageEnd end;
        end.complete = true;
        archive->OnArchivePageEnd(queryId, end);
    }
}

}  // namespace

namespace {

// The pages a synchronisation may run are a setting the server or the command line may set to
// any number: a room's catch-up goes on past a page that did not end the archive, under the
// usual limit and under the largest one alike (whose count of messages once wrapped round below
// zero and ended the catch-up after its first page).
TEST_F(ArchiveSyncFixture, ARoomsCatchUpGoesOnPastAnOpenPageWhateverThePageLimit) {
    auto& settings = ZumiRuntimeSettings::Instance();
    // Put back however the test ends: the settings are the process's.
    struct Restore {
        ZumiRuntimeSettings& settings;
        int32_t perPage = settings.maxMessagesPerResultSet, pages = settings.maxResultSetsPerSync;
        ~Restore() {
            settings.maxMessagesPerResultSet = perPage;
            settings.maxResultSetsPerSync = pages;
        }
    } restore{settings};
    std::vector<std::string> roomQueries;
    MessageArchiveService::SetSender([&](XMPP::Request request) {
        std::lock_guard<std::mutex> guard(probe.lock);
        if (auto* room = std::get_if<XMPP::RoomReq>(&request))
            if (auto* query = std::get_if<XMPP::ArchiveMUCMessageReq>(&room->kind)) roomQueries.push_back(query->queryId);
        probe.changed.notify_all();
        return true;
    });
    const std::string room = GroupChatRoomJid("team");
    for (const int32_t limit : {100, std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(limit);
        {
            std::lock_guard<std::mutex> guard(probe.lock);
            roomQueries.clear();
            probe.calls.clear();
        }
        settings.maxMessagesPerResultSet = 2;
        settings.maxResultSetsPerSync = limit;
        const int32_t id = archive->GetSyncRecentMUCChatMessages(
            "team",
            [this](int32_t, std::list<ResultChatMessage> r, uint64_t) { probe.Note("done:" + std::to_string(r.size())); },
            [this](int32_t, const std::string& e) { probe.Note("error:" + e); });
        ASSERT_NE(id, 0);
        ASSERT_TRUE(probe.Wait([&] { return roomQueries.size() == 1; }));
        std::string queryId;
        {
            std::lock_guard<std::mutex> guard(probe.lock);
            queryId = roomQueries.back();
        }
        // A full page of two, the archive not ended.
        for (int i = 0; i < 2; ++i) {
            const std::string tag = std::to_string(limit) + "-" + std::to_string(i);
            const auto result = Archived(queryId, "arch-" + tag,
                                         "<message type='groupchat' from='" + room + "/bob' id='g" + tag +
                                             "'><body>page " + tag + "</body></message>",
                                         "2023-11-14T22:13:1" + std::to_string(i) + "Z");
            XMPP::ArchivedRoomMessage archived(*result);
            archived.queryId = queryId;
            archived.room = room;
            archived.roomName = "team";
            archived.sender = "bob";
            archived.stanzaId = "arch-" + tag;
            archived.timeMs = static_cast<uint64_t>(kSyncStartMs - 10000 + i * 1000);
            archive->OnArchivedRoomMessage(archived);
        }
        archive->OnArchivePageEnd(queryId, XMPP::ArchivePageEnd{});
        EXPECT_TRUE(probe.Wait([&] { return roomQueries.size() == 2 || !probe.calls.empty(); }));
        {
            std::lock_guard<std::mutex> guard(probe.lock);
            EXPECT_EQ(roomQueries.size(), 2u);
            EXPECT_TRUE(probe.calls.empty()) << probe.calls.front();
        }
        archive->CancelRequest(id);
    }
    MessageArchiveService::SetSender(nullptr);  // it holds this test's list
}

}  // namespace
