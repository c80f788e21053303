// A room's window opened before the chats are synchronised, in a signed-in session with
// Prosody and the account's real storage: an ordinary group chat shows its stored rows and
// waits for the synchronisation; a clinic visit's chat shows them and asks the server for the
// room's history and pins at once.
#include <gtest/gtest.h>

#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveWiring.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "ConversationTestSupport.h"
#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChat.h"
#include "Windows/Chat/chat_widget/visitchat/VisitChat.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"

namespace {

using namespace sessiontest;

class RoomHistoryProsody : public ConversationTest {
protected:
    RoomHistoryProsody() : server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private", "mam"}}), settings(server) {
        domain = server.domain();
        RegisterMessageArchive();
    }
    ~RoomHistoryProsody() override {
        GroupChat::SetChatsSyncedForTesting(false);
        XMPP::SetWorkerForTesting(nullptr);
        worker.reset();
        MessageArchiveService::SetSender(nullptr);
        SessionSettings::StopDatabase();
        XMPP::SessionHooks::Set({});
    }
    void SetUp() override {
        ConversationTest::SetUp();
        GroupChat::SetChatsSyncedForTesting(false);
        alice.reset(StartedSession("alice", "alice-pw").release());
        ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
        ASSERT_TRUE(WaitUntil([] { return MessageArchiveService::Instance() != nullptr; }));
        XMPP::State* raw = alice.get();
        MessageArchiveService::SetSender([raw](XMPP::Request request) {
            raw->PushRequest(std::move(request));
            return true;
        });
        worker = std::make_unique<XMPP::xmppWorker>(std::make_shared<XMPP::Processor>(alice));
        XMPP::SetWorkerForTesting(worker.get());
    }
    // Forty stored messages of carol in the room, a second apart, an hour ago.
    static void Store(const std::string& roomName) {
        const auto db = DatabaseService::Instance();
        ASSERT_TRUE(db);
        const int64_t base = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
        for (int n = 1; n <= 40; ++n) {
            DatabaseService::GroupChatMessage m;
            m.RoomName = roomName;
            m.SenderZumiId = "carol";
            m.Direction = 1;
            m.UTCTime = base + n * 1000;
            m.Body = "stored " + std::to_string(n);
            m.SenderMessageId = roomName + std::to_string(n);
            int64_t id = 0;
            ASSERT_TRUE(db->InsertGroupChatMessage(m, id));
        }
    }
    static int MessageRows(ChatMessageListModel& model) {
        int n = 0;
        for (int i = 0; i < model.rowCount(); ++i)
            if (IsMessageItemType(model.index(i, 0).data(kChatRoleKind).toInt())) ++n;
        return n;
    }

    xmpprig::ProsodyServer server;
    SessionSettings settings;
    zumi_test::LogCapture log;
    std::shared_ptr<XMPP::State> alice;
    std::unique_ptr<XMPP::xmppWorker> worker;
};

TEST_F(RoomHistoryProsody, BeforeSynchronisationAGroupChatWaitsAndAVisitChatAsksTheServerAtOnce) {
    // The control: a group chat shows its newest stored page and asks nothing yet.
    Store("team");
    GroupChat group(UIDBare("team_chat", GetDefaultConferenceDomain()));
    group.show();
    EXPECT_EQ(GroupChat::kHistoryPage, MessageRows(*group.GetMessageModel()));
    EXPECT_EQ(0, group.HistoryRequestId());

    const std::string visitRoom = "12345+0b5e2c1d_visit";
    Store(visitRoom);
    VisitChat visit(UIDBare(visitRoom, GetDefaultConferenceDomain()));
    visit.show();
    EXPECT_EQ(GroupChat::kHistoryPage, MessageRows(*visit.GetMessageModel()));
    EXPECT_NE(0, visit.HistoryRequestId());
    // The answer (or the server's refusal for a room it does not hold) ends the request, and
    // the stored rows stay.
    ASSERT_TRUE(Pump([&] { return visit.HistoryRequestId() == 0; }));
    EXPECT_GE(MessageRows(*visit.GetMessageModel()), GroupChat::kHistoryPage);
    // The room's pins are asked for too; the group chat asked for neither.
    ASSERT_TRUE(Pump([&] { return log.Has("node=/muc_pins/" + visitRoom); })) << log.Text();
    EXPECT_FALSE(log.Has("node=/muc_pins/team")) << log.Text();
    EXPECT_EQ(0, group.HistoryRequestId());
}

}  // namespace
