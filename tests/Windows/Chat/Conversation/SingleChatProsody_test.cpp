// The one-to-one window of a signed-in session with Prosody and the account's real storage:
// what the peer receives (body, marker, id, chat states, priority) and how history pages in.
#include <gtest/gtest.h>

#include <gloox/tag.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <chrono>
#include <regex>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveWiring.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "ConversationTestSupport.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ContactRequestWidget.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

class SingleChatProsody : public ConversationTest {
protected:
    SingleChatProsody()
        : server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"refused", "refused-pw"}},
                  .modules = {"private", "mam", "test_mam_delete", "test_iq_record"},
                  .hostConfig = {"test_mam_delete_refuse = { \"refused@localhost\" }"}}),
          settings(server) {
        domain = server.domain();
        RegisterMessageArchive();
    }
    ~SingleChatProsody() override {
        XMPP::SetWorkerForTesting(nullptr);
        worker.reset();
        MessageArchiveService::SetSender(nullptr);
        SessionSettings::StopDatabase();
        XMPP::SessionHooks::Set({});
        DatabaseService::SetClock(nullptr);
    }
    void SetUp() override {
        ConversationTest::SetUp();
        peer = UIDBare("bob", domain);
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
        bob = std::make_unique<xmpprig::XmppTestClient>(server, "bob");
    }
    // The next message stanza to bob that has a child of this name.
    std::unique_ptr<gloox::Tag> BobGets(const std::string& child) {
        return bob->WaitFor(
            [child](const gloox::Tag& t) { return t.name() == "message" && t.findChild(child) != nullptr; },
            std::chrono::seconds(10));
    }
    static std::string ChatStateOf(const gloox::Tag& message) {
        for (const char* state : {"active", "composing", "paused", "inactive", "gone"})
            if (message.findChild(state, "xmlns", "http://jabber.org/protocol/chatstates")) return state;
        return std::string();
    }
    // Stored messages from bob, message N at base + N steps (a second unless told).
    void Store(int first, int last, int64_t baseMs, int64_t stepMs = 1000) {
        const auto db = DatabaseService::Instance();
        ASSERT_TRUE(db);
        for (int n = first; n <= last; ++n) {
            DatabaseService::SingleChatMessage m;
            m.ServerAcked = true;
            m.Body = "stored " + std::to_string(n);
            m.Direction = 1;
            m.UTCTime = baseMs + n * stepMs;
            m.UTCTimeSeconds = m.UTCTime / 1000;
            m.SenderMessageId = "st" + std::to_string(n);
            m.MessageOrder = n;
            int64_t id = 0;
            ASSERT_TRUE(db->InsertSingleChatMessage("bob", m, id));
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
    std::unique_ptr<xmpprig::XmppTestClient> bob;
};

TEST_F(SingleChatProsody, ATypedTextReachesThePeerMarkableUnderItsIdBetweenComposingAndActive) {
    SingleChat chat(peer);
    chat.show();
    QMetaObject::invokeMethod(&chat, "inputKeyPressed");
    auto composing = BobGets("composing");
    ASSERT_TRUE(composing);
    EXPECT_EQ("composing", ChatStateOf(*composing));

    chat.SendText("hello", {});
    auto message = BobGets("body");
    ASSERT_TRUE(message);
    EXPECT_EQ("hello", message->findChild("body")->cdata());
    EXPECT_TRUE(message->findChild("markable", "xmlns", "urn:xmpp:chat-markers:0"));
    EXPECT_TRUE(std::regex_match(message->findAttribute("id"), std::regex("sc[A-Za-z]{6}0")))
        << message->findAttribute("id");
    // Sending ends composing: the message itself says active.
    EXPECT_EQ("active", ChatStateOf(*message)) << message->xml();

    // Typing again, then ten quiet seconds: inactive.
    QMetaObject::invokeMethod(&chat, "inputKeyPressed");
    ASSERT_TRUE(BobGets("composing"));
    timers->Advance(SingleChat::kTypingTimeoutMs);
    ASSERT_TRUE(BobGets("inactive"));

    // Closing while composing tells the peer too.
    auto other = std::make_unique<SingleChat>(peer);
    QMetaObject::invokeMethod(other.get(), "inputKeyPressed");
    ASSERT_TRUE(BobGets("composing"));
    other.reset();
    ASSERT_TRUE(BobGets("inactive"));
}

// Sent again, a priority text is a priority text for the next 20 minutes, as a new one is: the
// row keeps no expiry of its first sending, so the defaults apply again from the time of the resend.
TEST_F(SingleChatProsody, APriorityTextCarriesItsPriorityAlsoWhenSentAgain) {
    SingleChat chat(peer);
    chat.show();
    chat.InputBar()->inputbox->m_messageMode = 1;
    const auto sentAt = std::chrono::steady_clock::now();
    chat.SendText("urgent", {});
    auto first = BobGets("body");
    ASSERT_TRUE(first);
    const gloox::Tag* priority = first->findChild("priority", "xmlns", "zumi:message-priority");
    ASSERT_TRUE(priority) << first->xml();
    EXPECT_EQ(0, chat.InputBar()->inputbox->m_messageMode);  // back to normal messaging

    timers->Advance(SingleChat::kDeliveryTimeoutMs);
    ChatMessageListModel* model = chat.GetMessageModel();
    const QModelIndex failed = model->IndexOfMessage(me, first->findAttribute("id"));
    ASSERT_TRUE(failed.isValid());
    ASSERT_EQ(kDeliveryFailed, model->MessageAt(failed.row())->deliveryState);
    chat.ResendMessage(failed);
    auto again = BobGets("body");
    ASSERT_TRUE(again);
    EXPECT_EQ(first->findAttribute("id"), again->findAttribute("id"));
    const auto sentAgainAt = std::chrono::steady_clock::now();
    const gloox::Tag* repeated = again->findChild("priority", "xmlns", "zumi:message-priority");
    ASSERT_TRUE(repeated) << again->xml();
    EXPECT_EQ(priority->findAttribute("alert_interval_sec"), repeated->findAttribute("alert_interval_sec"));
    // Expiries are whole seconds: the two lie apart by the time between the sends, rounded.
    const int64_t firstExpiry = static_cast<int64_t>(IsoTimeToMilliseconds(priority->findAttribute("expire_at")));
    const int64_t repeatedExpiry = static_cast<int64_t>(IsoTimeToMilliseconds(repeated->findAttribute("expire_at")));
    const int64_t apartMs = std::chrono::duration_cast<std::chrono::milliseconds>(sentAgainAt - sentAt).count();
    EXPECT_GT(firstExpiry, 0) << first->xml();
    EXPECT_GE(repeatedExpiry, firstExpiry) << again->xml();
    EXPECT_LE(repeatedExpiry - firstExpiry, apartMs + 1000) << again->xml();
}

TEST_F(SingleChatProsody, BeforeSynchronisationOnlyThirtyLocalRowsShowAndNothingIsAskedOfTheServer) {
    const int64_t base = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    Store(1, 40, base);
    SingleChat chat(peer);
    chat.show();
    EXPECT_EQ(SingleChat::kHistoryPage, MessageRows(*chat.GetMessageModel()));
    EXPECT_EQ(0, chat.HistoryRequestId());

    // Synchronised: the reload asks the server for the first page.
    SingleChat::SetChatsSyncedSource([] { return true; });
    chat.OnChatsSynced();
    EXPECT_NE(0, chat.HistoryRequestId());
    ASSERT_TRUE(Pump([&] { return chat.HistoryRequestId() == 0; }));
    EXPECT_GE(MessageRows(*chat.GetMessageModel()), SingleChat::kHistoryPage);
}

// Forty-five stored messages of one second: the older page goes on from the oldest message
// shown, so the rest of that second shows too, each message once and in order.
TEST_F(SingleChatProsody, TheOlderPageGoesOnFromTheOldestShownMessageWithinItsSecond) {
    const int64_t second = (QDateTime::currentMSecsSinceEpoch() / 1000 - 3600) * 1000;
    Store(1, 45, second, 0);
    SingleChat::SetChatsSyncedSource([] { return true; });
    SingleChat chat(peer);
    chat.show();
    ASSERT_TRUE(Pump([&] { return chat.HistoryRequestId() == 0; }));
    ChatMessageListModel* model = chat.GetMessageModel();
    ASSERT_EQ(SingleChat::kHistoryPage, MessageRows(*model));
    QMetaObject::invokeMethod(&chat, "p_OnScrollbarValueChange", Q_ARG(int, 0));
    ASSERT_TRUE(Pump([&] { return chat.HistoryRequestId() == 0; }));
    std::vector<std::string> shown, want;
    for (int i = 0; i < model->rowCount(); ++i)
        if (IsMessageItemType(model->index(i, 0).data(kChatRoleKind).toInt()))
            shown.push_back(model->MessageAt(i)->msgId);
    for (int n = 1; n <= 45; ++n) want.push_back("st" + std::to_string(n));
    EXPECT_EQ(shown, want);
}

// The user scrolls to the top while the newest page is still on its way, and the page adds
// nothing above what the window showed: once it is in, the next older page is asked for, as
// if the top had been reached then (the bar stays at 0, so no further scroll would ask).
TEST_F(SingleChatProsody, TheTopReachedWhileAPageLoadsAsksForTheNextOnceItIsIn) {
    const int64_t base = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    Store(1, 45, base);
    SingleChat::SetChatsSyncedSource([] { return true; });
    SingleChat chat(peer);
    chat.resize(700, 600);
    chat.show();
    ASSERT_TRUE(Pump([&] { return chat.HistoryRequestId() == 0; }));
    ChatMessageListModel* model = chat.GetMessageModel();
    ASSERT_EQ(SingleChat::kHistoryPage, MessageRows(*model));
    // Reloaded: the stored page shows at once and the newest page is asked for. Nothing is
    // answered before the event loop runs again, so the top is reached while it loads.
    chat.OnChatsSynced();
    const int loading = chat.HistoryRequestId();
    ASSERT_NE(0, loading);
    QScrollBar* bar = chat.DisplayBox()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    bar->setValue(0);
    EXPECT_EQ(loading, chat.HistoryRequestId());
    // The archive's answer: nothing the window did not show already.
    emit chat.FetchMsgArchiveResultCallback(loading, {});
    ASSERT_TRUE(Pump([&] { return MessageRows(*model) == 45 && chat.HistoryRequestId() == 0; }))
        << MessageRows(*model) << " rows shown";
}

TEST_F(SingleChatProsody, ThePriorityAlertCountsWaitingMessagesAndItsTimerStaysWithinOneSecondAndOneDay) {
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const auto db = DatabaseService::Instance();
    ASSERT_TRUE(db);
    // The storage answers by a clock an hour behind: a message whose expiry it still counts
    // has already expired for the window.
    DatabaseService::SetClock([now] { return now - 3600 * 1000; });
    auto storePriority = [&](const std::string& id, int64_t expirySeconds) {
        DatabaseService::SingleChatMessage m;
        m.ServerAcked = true;
        m.Body = "priority " + id;
        m.Direction = 1;
        m.UTCTime = now - 60000;
        m.UTCTimeSeconds = m.UTCTime / 1000;
        m.SenderMessageId = id;
        m.Markable = true;
        m.Priority = std::make_shared<DatabaseService::SingleChatMessagePriority>();
        m.Priority->AlertInterval = 60;
        m.Priority->AlertExpireUTCTime = expirySeconds;
        int64_t rowId = 0;
        ASSERT_TRUE(db->InsertSingleChatMessage("bob", m, rowId));
    };
    SingleChat chat(peer);
    chat.show();
    // A peer may name an expiry centuries away: the wait is clamped to a day.
    storePriority("far", now / 1000 + 200LL * 365 * 24 * 3600);
    ASSERT_TRUE(QMetaObject::invokeMethod(&chat, "p_UpdatePriorityMessageList"));
    EXPECT_EQ(1, chat.PriorityAlertCount());
    EXPECT_TRUE(chat.PriorityAlertVisible());
    EXPECT_EQ(SingleChat::kMaxPriorityWaitSeconds * 1000, chat.PriorityTimerMs());

    storePriority("past", now / 1000 - 600);
    ASSERT_TRUE(QMetaObject::invokeMethod(&chat, "p_UpdatePriorityMessageList"));
    EXPECT_EQ(2, chat.PriorityAlertCount());
    EXPECT_EQ(1000, chat.PriorityTimerMs());
}

TEST_F(SingleChatProsody, ClearingWaitsForTheArchiveAndARefusalKeepsTheRows) {
    struct Case {
        std::string peerAccount;
        bool cleared;
    };
    for (const Case& c : {Case{"refused", false}, Case{"bob", true}}) {
        SCOPED_TRACE(c.peerAccount);
        SingleChat chat(UIDBare(c.peerAccount, domain));
        chat.show();
        chat.ReceiveMessage("keep me?", "k1", QDateTime::currentDateTimeUtc(), false, PriorityInfo{}, nullptr);
        QSignalSpy finished(&chat, &SingleChat::ClearHistoryFinished);
        QSignalSpy removed(&chat, &SingleChat::RecentChatRemoved);
        chat.ClearHistoryConfirmed();
        // Nothing goes before the archive has answered.
        EXPECT_EQ(1, MessageRows(*chat.GetMessageModel()));
        ASSERT_TRUE(Pump([&] { return finished.count() == 1; }));
        Settle();
        EXPECT_EQ(c.cleared, finished.at(0).at(0).toBool());
        EXPECT_EQ(c.cleared ? 0 : 1, MessageRows(*chat.GetMessageModel()));
        EXPECT_EQ(c.cleared ? 1 : 0, removed.count());
        for (QWidget* w : chat.findChildren<QWidget*>("clearHistoryFailed")) w->close();
    }
}

// Marking a stranger's request as spam records the stranger's address in the account's
// storage: neither the own domain's user of the same name nor that name on any domain.
TEST_F(SingleChatProsody, SpamRecordsTheSendersAddressAndNotItsName) {
    const UIDBare stranger("bob", "other.example");
    SingleChat chat(stranger);
    chat.show();
    emit chat.OnReceiveAddContactRequest("hi");
    ContactRequestWidget* bar = chat.RequestBar();
    ASSERT_TRUE(bar);
    bar->btnMarkAsSpam->click();
    ASSERT_TRUE(Pump([bar] { return bar->Confirmation() != nullptr; }));
    for (QAbstractButton* b : bar->Confirmation()->buttons())
        if (b->objectName() == "btnCall") b->click();
    ASSERT_TRUE(Pump([bar] { return !bar->isVisible(); }));
    const auto db = DatabaseService::Instance();
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->IsSubscriptionRejectUser("bob@other.example"));
    EXPECT_FALSE(db->IsSubscriptionRejectUser("bob"));
    EXPECT_FALSE(db->IsSubscriptionRejectUser("bob@" + domain));
}

}  // namespace
