// The chat window manager's archive synchronisations, on an archive double that answers
// inside the call or later from a thread of its own.
#include <gtest/gtest.h>

#include <thread>

#include "RoutingTestSupport.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/Chat/ChatWindowManager.h"

namespace {

// When ArchiveDouble calls the Done handler of a request: on demand, before the request returns
// its id, or from a new thread that may run before the caller has stored the id.
enum class Answer { Later, InsideTheCall, AtOnceFromAnotherThread };

// Numbers its requests 1, 2, 3 and so on across the three request methods, which lets the tests
// work out which id belongs to which request.
class ArchiveDouble : public ChatHistorySync {
public:
    explicit ArchiveDouble(Answer answer) : answer_(answer) {}
    // Destroying a std::thread that is still joinable ends the process, so the answering threads
    // are joined first.
    ~ArchiveDouble() override { JoinAnswers(); }

    // The failure handler is dropped here and in the two methods below: each request this double
    // answers succeeds.
    int32_t GetSyncRecentMessages(Done onDone, Failed onFailed) override { return Ask(std::move(onDone)); }
    int32_t GetSyncRecentMUCChatMessages(const std::string&, Done onDone, Failed) override {
        return Ask(std::move(onDone));
    }
    int32_t GetSyncMUCChatMarkers(const std::string&, Done onDone, Failed) override { return Ask(std::move(onDone)); }
    // Just notes the id. A held answer stays in held_ and can still be delivered, which is how the
    // tests send an answer to a request that was already cancelled.
    void CancelRequest(int32_t id) override {
        std::lock_guard<std::mutex> g(lock_);
        cancelled_.insert(id);
    }

    // Answers every held request whose id is listed (all when none is), on a thread of its own.
    void AnswerFromAnotherThread(std::set<int32_t> ids = {}) {
        // The handlers are moved out under the lock and called after it is released. One that made
        // or cancelled a request would otherwise wait for lock_ for good, as std::mutex is not
        // recursive.
        std::vector<Done> answers;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto it = held_.begin(); it != held_.end();) {
                if (ids.empty() || ids.count(it->first)) {
                    answers.push_back(std::move(it->second));
                    // erase returns the iterator after the removed entry, so only the other branch
                    // steps forward.
                    it = held_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Joined on the spot: the handlers run on a foreign thread, yet they have all finished
        // when this method returns. That also keeps the captured reference to answers valid.
        std::thread([&answers] {
            for (auto& done : answers) done(0, {}, 0);
        }).join();
    }
    // The threads are swapped out under the lock and joined outside it, so an answer that needs
    // lock_ can finish. A second call finds an empty vector and does nothing, so tests, TearDown
    // and the destructor can each call it.
    void JoinAnswers() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(lock_);
            threads.swap(answering_);
        }
        for (auto& t : threads) t.join();
    }
    std::set<int32_t> Cancelled() {
        std::lock_guard<std::mutex> g(lock_);
        return cancelled_;
    }
    // The id handed out last, or 0 before the first request.
    int32_t LastId() {
        std::lock_guard<std::mutex> g(lock_);
        return nextId_ - 1;
    }

private:
    // Shared by the request methods. The id is taken under the lock, then at most one of the three
    // branches uses onDone, so it is not used again after a move. The answer inside the call is
    // given after the lock is released, because the handler may come straight back to this object.
    int32_t Ask(Done onDone) {
        int32_t id;
        {
            std::lock_guard<std::mutex> g(lock_);
            id = nextId_++;
            if (answer_ == Answer::Later) held_[id] = std::move(onDone);
            // Racing with the caller, which is still recording the id.
            if (answer_ == Answer::AtOnceFromAnotherThread)
                answering_.emplace_back([done = std::move(onDone)] { done(0, {}, 0); });
        }
        // A result delivered before the caller has even seen the id.
        if (answer_ == Answer::InsideTheCall) onDone(0, {}, 0);
        return id;
    }
    const Answer answer_;
    std::vector<std::thread> answering_;
    std::mutex lock_;
    int32_t nextId_ = 1;
    // Filled in the Later mode only; the other two modes answer without holding anything.
    std::map<int32_t, Done> held_;
    std::set<int32_t> cancelled_;
};

// SetUp starts no manager here. Each test calls Start, because the way the archive answers has to
// be chosen first.
class ManagerSyncTest : public ChatRoutingTest {
protected:
    void Start(Answer answer) {
        archive = std::make_shared<ArchiveDouble>(answer);
        // Installed before the manager starts, so that its requests go to the double from the
        // beginning.
        ChatHistorySync::Set(archive);
        ZumiService<ChatWindowManager>::StartService(static_cast<SingleChatDirectory*>(nullptr));
        manager = ChatWindowManager::Instance();
        ASSERT_TRUE(manager);
        team = GroupChatRoomUI::RoomUID("team");
        ops = GroupChatRoomUI::RoomUID("ops");
    }
    void TearDown() override {
        // Order matters: first the answering threads end, so none calls into a manager being
        // stopped, then the manager stops, and last the global archive is cleared. The null checks
        // cover a test that has already reset the manager itself.
        if (archive) archive->JoinAnswers();
        if (manager) manager->StopService();
        manager.reset();
        ChatHistorySync::Set(nullptr);
        ChatRoutingTest::TearDown();
    }
    RecordingPane pane;
    std::shared_ptr<ArchiveDouble> archive;
    std::shared_ptr<ChatWindowManager> manager;
    UIDBare team, ops;
};

// With false as the second argument no recent-messages request is made, so the first list takes
// ids 1 and 2 and the second takes 3 and 4.
TEST_F(ManagerSyncTest, ASecondListKeepsOneEntryPerTableWithTheSecondIdsAndReloadsOnceAfterTheLast) {
    Start(Answer::Later);
    manager->UpdateGroupChatList({{team, true}}, false);
    const int32_t firstMessages = archive->LastId();
    // For a room the markers are requested just before the messages, so their id is one lower: 1
    // for markers, 2 for messages.
    const int32_t firstMarkers = firstMessages - 1;
    manager->UpdateGroupChatList({{team, true}}, false);
    const int32_t secondMessages = archive->LastId();
    const int32_t secondMarkers = secondMessages - 1;

    // The tables are keyed by room, so the second list replaces the entry: team now maps to 4 for
    // messages and 3 for markers.
    EXPECT_EQ(manager->PendingGroupMessageSyncs(), (std::map<UIDBare, int32_t>{{team, secondMessages}}));
    EXPECT_EQ(manager->PendingGroupMarkerSyncs(), (std::map<UIDBare, int32_t>{{team, secondMarkers}}));
    EXPECT_TRUE(archive->Cancelled().count(firstMessages));

    // A late answer to the replaced request leaves the newer entry alone and reloads nothing.
    archive->AnswerFromAnotherThread({firstMessages, firstMarkers});
    EXPECT_EQ(manager->PendingGroupMessageSyncs().size(), 1u);
    EXPECT_EQ(manager->PendingGroupMarkerSyncs().size(), 1u);
    EXPECT_EQ(pane.Count("ReloadRecentChatList"), 0u);

    // No ids listed means each request still held, here 3 and 4, since answering 1 and 2 removed
    // them.
    archive->AnswerFromAnotherThread();
    EXPECT_TRUE(manager->PendingGroupMessageSyncs().empty());
    EXPECT_TRUE(manager->PendingGroupMarkerSyncs().empty());
    // Count leaves the record in place, so these totals run from the start of the test.
    EXPECT_EQ(pane.Count("ReloadRecentChatList"), 1u);
    EXPECT_EQ(pane.Count("ResyncGroupChat"), 2u);
}

// The hard case is an answer that comes before the manager has stored the id. An entry written
// after its answer would stay in the table for good and the reload for the last room would not
// come.
TEST_F(ManagerSyncTest, AnswersInsideTheCallOrRacingWithItStillEmptyTheTablesAndReload) {
    for (const Answer answer : {Answer::InsideTheCall, Answer::AtOnceFromAnotherThread}) {
        SCOPED_TRACE(static_cast<int>(answer));
        Start(answer);
        // The entry with a null UID must neither stay behind in a table nor keep the last reload
        // from coming.
        manager->UpdateGroupChatList({{team, true}, {ops, true}, {UIDBare(), false}}, true);
        // Waits for the racing answers, without which the tables could still be rightly filled.
        // With answers inside the call there is nothing to join.
        archive->JoinAnswers();
        EXPECT_TRUE(manager->PendingGroupMessageSyncs().empty());
        EXPECT_TRUE(manager->PendingGroupMarkerSyncs().empty());
        EXPECT_EQ(manager->PendingRecentMessagesRequest(), 0);
        // Once for the recent messages, once when the last room's history is in.
        EXPECT_EQ(pane.Count("ReloadRecentChatList"), 2u);
        // Empties the record so that the next round counts its reloads from zero.
        pane.Take();
        manager->StopService();
        // TearDown then finds no manager, and the next round's Start assigns a fresh one.
        manager.reset();
    }
}

// The recent chats come in once the stream is up, from a server without rooms too; the room
// list, when it comes, adds its rooms only.
TEST_F(ManagerSyncTest, TheNewStreamStartsTheRecentSyncAndALaterRoomListDoesNotRepeatIt) {
    Start(Answer::Later);
    XMPPEventVisitor visitor{std::weak_ptr<XMPP::Processor>()};
    visitor(XMPP::NewStreamEvent{});
    // The request may be made after the visitor has returned, so the test polls for it. The
    // deadline turns a request that does not come into a failed assertion instead of an endless
    // loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manager->PendingRecentMessagesRequest() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int32_t recent = manager->PendingRecentMessagesRequest();
    // Id 1 shows that nothing was requested before the stream came up.
    ASSERT_EQ(recent, 1);

    manager->UpdateGroupChatList({{team, true}}, true);
    EXPECT_EQ(archive->LastId(), 3);  // the room's markers and messages
    EXPECT_EQ(manager->PendingRecentMessagesRequest(), recent);
    EXPECT_TRUE(archive->Cancelled().empty());

    // A pane made after the stream came up asks again, in place of the earlier request.
    manager->OnStreamReady();
    // The earlier request 1 is cancelled and replaced by 4, as the room took 2 and 3.
    EXPECT_EQ(archive->Cancelled(), (std::set<int32_t>{recent}));
    EXPECT_EQ(manager->PendingRecentMessagesRequest(), 4);
    // Cancelling leaves the handler held, so both 1 and 4 are answered here. A single reload shows
    // that the answer to the replaced request was ignored.
    archive->AnswerFromAnotherThread({recent, 4});
    EXPECT_EQ(manager->PendingRecentMessagesRequest(), 0);
    EXPECT_EQ(pane.Count("ReloadRecentChatList"), 1u);
}

TEST_F(ManagerSyncTest, StopCancelsEveryPendingRequest) {
    Start(Answer::Later);
    manager->UpdateGroupChatList({{team, true}, {ops, true}}, true);
    // One request for the recent messages plus markers and messages for each of two rooms: 1 + 2 *
    // 2 = 5.
    ASSERT_EQ(archive->LastId(), 5);
    manager->StopService();
    EXPECT_EQ(archive->Cancelled(), (std::set<int32_t>{1, 2, 3, 4, 5}));
    // Answers after the stop reach nobody.
    archive->AnswerFromAnotherThread();
    // The double still holds the cancelled handlers and really calls them, so this checks that the
    // stopped manager ignores them.
    EXPECT_EQ(pane.Count("ReloadRecentChatList"), 0u);
}

}  // namespace

namespace {

// The manager's address-book view follows the process's model while the manager runs, and
// only then.
TEST_F(ChatRoutingTest, AddressBookChangesReachThePaneUntilTheManagerStops) {
    // Attached before the manager starts, so that nothing the manager emits is lost for lack of a
    // pane.
    RecordingPane pane;
    auto model = std::make_shared<CAddressBookModel>();
    // Set before the manager starts, so that the model is already in place when the manager begins
    // to follow the address book.
    CAddressBookModel::SetInstance(model);
    ZumiService<ChatWindowManager>::StartService(static_cast<SingleChatDirectory*>(nullptr));
    auto manager = ChatWindowManager::Instance();
    ASSERT_TRUE(manager);

    model->PublishStatus("bob", "example.com", CONTACT_STATUS_ONLINE, CONTACT_STATUS_OFFLINE);
    model->AddSubscriptionRequest("carol", "example.com", "hi, it's carol");
    model->ResetAllStatuses();
    const auto seen = pane.Take();
    // Three calls on the model, three signals in the same order; fatal because the entries are
    // indexed below.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "statusChanged");
    EXPECT_EQ(seen[0].who, bob);
    // The status handed on is the third argument of PublishStatus, not the fourth.
    EXPECT_EQ(seen[0].text, std::to_string(CONTACT_STATUS_ONLINE));
    EXPECT_EQ(seen[1].name, "OnReceiveAddContactRequest");
    EXPECT_EQ(seen[1].who, UIDBare("carol", "example.com"));
    EXPECT_EQ(seen[1].text, "hi, it's carol");
    EXPECT_EQ(seen[2].name, "clearAllStatus");

    manager->StopService();
    manager.reset();
    // The model is still alive and still installed, so silence here comes from the stop and not
    // from a missing model.
    model->PublishStatus("bob", "example.com", CONTACT_STATUS_IDLE, CONTACT_STATUS_ONLINE);
    EXPECT_TRUE(pane.Take().empty());
    // The instance is process-wide; clearing it keeps this model out of later tests.
    CAddressBookModel::SetInstance(nullptr);
}

}  // namespace
