// The chat window manager's archive synchronisations, on an archive double that answers
// inside the call or later from a thread of its own.
#include <gtest/gtest.h>

#include <thread>

#include "RoutingTestSupport.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/Chat/ChatWindowManager.h"

namespace {

class ArchiveDouble : public ChatHistorySync {
public:
    explicit ArchiveDouble(bool answerInside) : answerInside_(answerInside) {}

    int32_t GetSyncRecentMessages(Done onDone, Failed onFailed) override { return Ask(std::move(onDone)); }
    int32_t GetSyncRecentMUCChatMessages(const std::string&, Done onDone, Failed) override {
        return Ask(std::move(onDone));
    }
    int32_t GetSyncMUCChatMarkers(const std::string&, Done onDone, Failed) override { return Ask(std::move(onDone)); }
    void CancelRequest(int32_t id) override {
        std::lock_guard<std::mutex> g(lock_);
        cancelled_.insert(id);
    }

    // Answers every held request whose id is listed (all when none is), on a thread of its own.
    void AnswerFromAnotherThread(std::set<int32_t> ids = {}) {
        std::vector<Done> answers;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto it = held_.begin(); it != held_.end();) {
                if (ids.empty() || ids.count(it->first)) {
                    answers.push_back(std::move(it->second));
                    it = held_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        std::thread([&answers] {
            for (auto& done : answers) done(0, {}, 0);
        }).join();
    }
    std::set<int32_t> Cancelled() {
        std::lock_guard<std::mutex> g(lock_);
        return cancelled_;
    }
    int32_t LastId() {
        std::lock_guard<std::mutex> g(lock_);
        return nextId_ - 1;
    }

private:
    int32_t Ask(Done onDone) {
        int32_t id;
        {
            std::lock_guard<std::mutex> g(lock_);
            id = nextId_++;
            if (!answerInside_) held_[id] = std::move(onDone);
        }
        // A result delivered before the caller has even seen the id.
        if (answerInside_) onDone(0, {}, 0);
        return id;
    }
    const bool answerInside_;
    std::mutex lock_;
    int32_t nextId_ = 1;
    std::map<int32_t, Done> held_;
    std::set<int32_t> cancelled_;
};

class ManagerSyncTest : public ChatRoutingTest {
protected:
    void Start(bool answerInside) {
        archive = std::make_shared<ArchiveDouble>(answerInside);
        ChatHistorySync::Set(archive);
        ZumiService<ChatWindowManager>::StartService(static_cast<SingleChatDirectory*>(nullptr));
        manager = ChatWindowManager::Instance();
        ASSERT_TRUE(manager);
        team = GroupChatRoomUI::RoomUID("team");
        ops = GroupChatRoomUI::RoomUID("ops");
    }
    void TearDown() override {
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

TEST_F(ManagerSyncTest, ASecondListKeepsOneEntryPerTableWithTheSecondIdsAndReloadsOnceAfterTheLast) {
    Start(false);
    manager->UpdateGroupChatList({{team, true}}, false);
    const int32_t firstMessages = archive->LastId();
    const int32_t firstMarkers = firstMessages - 1;
    manager->UpdateGroupChatList({{team, true}}, false);
    const int32_t secondMessages = archive->LastId();
    const int32_t secondMarkers = secondMessages - 1;

    EXPECT_EQ(manager->PendingGroupMessageSyncs(), (std::map<UIDBare, int32_t>{{team, secondMessages}}));
    EXPECT_EQ(manager->PendingGroupMarkerSyncs(), (std::map<UIDBare, int32_t>{{team, secondMarkers}}));
    EXPECT_TRUE(archive->Cancelled().count(firstMessages));

    // A late answer to the replaced request leaves the newer entry alone and reloads nothing.
    archive->AnswerFromAnotherThread({firstMessages, firstMarkers});
    EXPECT_EQ(manager->PendingGroupMessageSyncs().size(), 1u);
    EXPECT_EQ(manager->PendingGroupMarkerSyncs().size(), 1u);
    EXPECT_EQ(pane.Count("ReloadRecentChatList"), 0u);

    archive->AnswerFromAnotherThread();
    EXPECT_TRUE(manager->PendingGroupMessageSyncs().empty());
    EXPECT_TRUE(manager->PendingGroupMarkerSyncs().empty());
    EXPECT_EQ(pane.Count("ReloadRecentChatList"), 1u);
    EXPECT_EQ(pane.Count("ResyncGroupChat"), 2u);
}

TEST_F(ManagerSyncTest, AnswersInsideTheCallStillEmptyTheTablesAndReload) {
    Start(true);
    manager->UpdateGroupChatList({{team, true}, {ops, true}, {UIDBare(), false}}, true);
    EXPECT_TRUE(manager->PendingGroupMessageSyncs().empty());
    EXPECT_TRUE(manager->PendingGroupMarkerSyncs().empty());
    EXPECT_EQ(manager->PendingRecentMessagesRequest(), 0);
    // Once for the recent messages, once when the last room's history is in.
    EXPECT_EQ(pane.Count("ReloadRecentChatList"), 2u);
}

TEST_F(ManagerSyncTest, StopCancelsEveryPendingRequest) {
    Start(false);
    manager->UpdateGroupChatList({{team, true}, {ops, true}}, true);
    ASSERT_EQ(archive->LastId(), 5);
    manager->StopService();
    EXPECT_EQ(archive->Cancelled(), (std::set<int32_t>{1, 2, 3, 4, 5}));
    // Answers after the stop reach nobody.
    archive->AnswerFromAnotherThread();
    EXPECT_EQ(pane.Count("ReloadRecentChatList"), 0u);
}

}  // namespace
