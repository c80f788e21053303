// A clinic visit's chat offscreen with recording room requests: its membership states and
// their notices, the info panel's rows by state, leaving through the panel (the question, the
// room's quit, no "ended" notice), joining again with the subscription retried until the
// membership comes, a room that is gone, and what it sends.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <regex>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/chat_widget/visitchat/VisitChat.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

class VisitChatTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("me", GetDefaultUserDomain(), "desk"));
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        GroupRoomCalls calls;
        calls.sendMessage = [this](const std::string& room, const std::string& text, const std::string& id,
                                   const XMPP::ChatMessageMarkup&) { sent.push_back("send " + room + " " + text + " " + id); };
        calls.quit = [this](const std::string& room) { sent.push_back("quit " + room); };
        calls.subscribe = [this](const std::string& room, std::function<void(const std::string&, bool)> done) {
            sent.push_back("subscribe " + room);
            pendingAnswer = std::move(done);
        };
        GroupRoomCalls::Set(calls);
    }
    void TearDown() override {
        GroupRoomCalls::Set(GroupRoomCalls::Defaults());
        XMPP::MeetingHooks::Set(XMPP::MeetingHooks{});
        CAddressBookModel::SetInstance(nullptr);
        UID::SetMyself(UID());
    }
    static UIDBare U(const std::string& account) { return UIDBare(account, GetDefaultUserDomain()); }
    // A visit room of the clinic's form: "<conference>+<uuid>_visit".
    static std::string RoomName() { return "12345+0b5e2c1d_visit"; }
    static UIDBare Room() { return UIDBare(RoomName(), GetDefaultConferenceDomain()); }

    std::unique_ptr<VisitChat> Open(int state) {
        auto chat = std::make_unique<VisitChat>(Room());
        members = std::make_unique<MUCChatMemberListModel>(Room());
        members->AddMember(U("me"));
        members->AddMember(U("pat"));
        chat->SetMemberListModel(members.get());
        chat->SetActiveState(state);
        return chat;
    }

    // The texts of the system rows, oldest first.
    static std::vector<std::string> Notices(VisitChat& chat) {
        std::vector<std::string> texts;
        ChatMessageListModel* model = chat.GetMessageModel();
        for (int i = 0; i < model->rowCount(); ++i)
            if (const auto row = model->index(i, 0).data(kChatRoleRow).value<std::shared_ptr<SystemMessageData>>())
                texts.push_back(row->text);
        return texts;
    }
    static QMessageBox* OpenBox(QWidget& window) {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        for (QMessageBox* box : window.findChildren<QMessageBox*>())
            if (box->isVisible()) return box;
        return nullptr;
    }
    // The subscription's answer, as the room service gives it from its own thread.
    void Answer(bool ok) {
        ASSERT_TRUE(pendingAnswer);
        auto done = std::exchange(pendingAnswer, nullptr);
        done(GroupChatRoomJid(RoomName()), ok);
        QCoreApplication::processEvents();
    }

    std::shared_ptr<CAddressBookModel> book;
    std::unique_ptr<MUCChatMemberListModel> members;
    std::vector<std::string> sent;
    std::function<void(const std::string&, bool)> pendingAnswer;
};

TEST_F(VisitChatTest, StatesSetTheInputThePanelAndTheEndedNoticeOnce) {
    auto chat = Open(VisitChat::Loading);
    EXPECT_EQ(ChatTypeVisit, chat->GetChatId().type);
    EXPECT_FALSE(chat->InputBar()->isEnabled());
    EXPECT_EQ("Loading...", chat->InputBar()->inputbox->placeholderText());
    EXPECT_EQ((QStringList{"Notifications", "Media", "Files", "Links"}), chat->InfoMenuTexts());
    EXPECT_EQ("(2)", chat->ParticipantCountLabel()->text());
    ASSERT_TRUE(chat->findChild<ChatDisplayBox*>());
    EXPECT_TRUE(chat->findChild<ChatDisplayBox*>()->Delegate()->showSenderNames) << "rows name their senders";

    chat->SetActiveState(VisitChat::Member);
    EXPECT_TRUE(chat->InputBar()->isEnabled());
    EXPECT_EQ("Type your messages here", chat->InputBar()->inputbox->placeholderText());
    EXPECT_EQ((QStringList{"Notifications", "Media", "Files", "Links", "Leave Group"}), chat->InfoMenuTexts());
    EXPECT_TRUE(Notices(*chat).empty());

    // The room went (or the user was removed): the visit is over, said once.
    chat->SetActiveState(VisitChat::NoLongerMember);
    chat->SetActiveState(VisitChat::NoLongerMember);
    EXPECT_EQ((std::vector<std::string>{"Chat for this visit has ended."}), Notices(*chat));
    EXPECT_TRUE(chat->VisitEnded());
    EXPECT_FALSE(chat->InputBar()->isEnabled());
    EXPECT_EQ("You are no longer in this chat group", chat->InputBar()->inputbox->placeholderText());
    EXPECT_EQ("(0)", chat->ParticipantCountLabel()->text());
    // Nothing to join once the visit has ended.
    EXPECT_EQ((QStringList{"Notifications", "Media", "Files", "Links"}), chat->InfoMenuTexts());
}

// Leaving asks first, quits the room and says so; the pane's answer (state 2) then adds no
// "ended" notice, and Join Group subscribes again, every five seconds until the membership
// comes back.
TEST_F(VisitChatTest, LeavingThroughThePanelAndJoiningAgainUntilTheMembershipComes) {
    auto chat = Open(VisitChat::Member);
    chat->resize(800, 600);
    chat->show();
    chat->p_OnActionLeaveGroup();
    QMessageBox* box = OpenBox(*chat);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ("Leave Group", box->windowTitle());
    box->findChild<QPushButton*>("btnCancel")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sent.empty());

    chat->p_OnActionLeaveGroup();
    box = OpenBox(*chat);
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>("btnCaution")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ((std::vector<std::string>{"quit " + RoomName()}), sent);
    chat->SetActiveState(VisitChat::NoLongerMember);
    EXPECT_EQ((std::vector<std::string>{"You left the chat."}), Notices(*chat));
    EXPECT_FALSE(chat->VisitEnded());
    ASSERT_TRUE(chat->InfoMenuTexts().contains("Join Group"));

    sent.clear();
    chat->p_OnActionJoinGroup();
    EXPECT_EQ((std::vector<std::string>{"subscribe " + RoomName()}), sent);
    Answer(true);
    EXPECT_TRUE(chat->Retrying());
    // The next try comes from the timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pendingAnswer != nullptr; }, 20000));
    chat->SetActiveState(VisitChat::Member);
    EXPECT_FALSE(chat->Retrying());
    EXPECT_EQ((std::vector<std::string>{"You left the chat.", "You joined the chat."}), Notices(*chat));
    EXPECT_TRUE(chat->InputBar()->isEnabled());
}

// A try of the timer is still on its way when the membership comes back, or when the visit
// ends: its answer, however it went, leaves the retries stopped.
TEST_F(VisitChatTest, AnAnswerToATryMadeBeforeTheMembershipCameStartsNoRetries) {
    struct Case {
        const char* what;
        int state;  // what the pane reports while the try is on its way
        bool ended;
    } cases[] = {
        {"the membership came back", VisitChat::Member, false},
        {"the visit ended", VisitChat::NoLongerMember, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        pendingAnswer = nullptr;
        auto chat = Open(c.ended ? VisitChat::Loading : VisitChat::Member);
        if (c.ended) {
            // Removed by the server while the try is on its way: the visit is over.
            chat->p_TryToSubscribe();
            auto first = std::exchange(pendingAnswer, nullptr);
            chat->p_TryToSubscribe();
            first(GroupChatRoomJid(RoomName()), false);
            QCoreApplication::processEvents();
            ASSERT_TRUE(chat->VisitEnded());
        } else {
            // Left through the panel, then joined again.
            chat->resize(800, 600);
            chat->show();
            chat->p_OnActionLeaveGroup();
            QMessageBox* box = OpenBox(*chat);
            ASSERT_NE(box, nullptr);
            box->findChild<QPushButton*>("btnCaution")->click();
            QCoreApplication::processEvents();
            chat->SetActiveState(VisitChat::NoLongerMember);
            chat->p_OnActionJoinGroup();
            Answer(true);
            ASSERT_TRUE(chat->Retrying());
            ASSERT_TRUE(QTest::qWaitFor([&] { return pendingAnswer != nullptr; }, 20000));
            chat->SetActiveState(c.state);
        }
        ASSERT_FALSE(chat->Retrying());
        Answer(true);
        EXPECT_FALSE(chat->Retrying());
    }
}

TEST_F(VisitChatTest, ARoomThatIsGoneEndsTheVisitAndTheRetries) {
    auto again = Open(VisitChat::Loading);
    again->p_TryToSubscribe();
    Answer(false);
    EXPECT_TRUE(again->VisitEnded());
    EXPECT_FALSE(again->Retrying());
    EXPECT_EQ((std::vector<std::string>{"Chat for this visit has ended."}), Notices(*again));
}

// Nobody leaves the chat of the visit call he is in; text goes to the room under the
// window's ids; the pane's factory makes a visit chat for kind 4 only.
TEST_F(VisitChatTest, TheTitleShowsAmpersandsOfTheVisitsNameAndTakesNoShortcutFromThem) {
    // The title is a button: an ampersand in the visit's name would mark a mnemonic.
    const auto drawn = [](const QString& text) {  // what the style draws of a button's text
        QString shown = text;
        return shown.replace("&&", QString(QChar(1))).remove('&').replace(QChar(1), '&');
    };
    for (const char* name : {"Smith & &Daughter", "Visit"}) {
        SCOPED_TRACE(name);
        auto chat = Open(VisitChat::Member);
        chat->SetGroupChatInfo({true, name});
        EXPECT_EQ(name, drawn(chat->TitleButton()->text()).toStdString());
        EXPECT_TRUE(chat->TitleButton()->shortcut().isEmpty());
    }
}

TEST_F(VisitChatTest, TheCurrentVisitCallsChatOffersNoLeaveAndTextGoesToTheRoom) {
    XMPP::MeetingHooks hooks;
    hooks.meetingJid = [] { return MeetingJidFromVisitChatRoomName(RoomName()); };
    XMPP::MeetingHooks::Set(hooks);
    auto chat = Open(VisitChat::Member);
    EXPECT_FALSE(chat->InfoMenuTexts().contains("Leave Group"));
    XMPP::MeetingHooks::Set(XMPP::MeetingHooks{});
    chat->UpdateUIControls();
    EXPECT_TRUE(chat->InfoMenuTexts().contains("Leave Group"));

    chat->SendText("hello", {});
    chat->SendText("again", {});
    ASSERT_EQ(2u, sent.size());
    const std::string prefix = "send " + RoomName() + " hello ";
    ASSERT_EQ(0u, sent[0].rfind(prefix, 0)) << sent[0];
    const std::string id = sent[0].substr(prefix.size());
    ASSERT_TRUE(std::regex_match(id, std::regex("gc[A-Za-z]{6}0"))) << id;
    EXPECT_EQ("send " + RoomName() + " again " + id.substr(0, 8) + "1", sent[1]);
    chat->AppendReceivedMessage(U("pat"), "hi doctor", "p1", QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(chat->GetMessageModel()->IndexOfMessage(U("pat"), "p1").isValid());

    const auto before = ChatWidgetFactory::Get();
    VisitChat::RegisterFactory();
    QWidget parent;
    std::unique_ptr<ChatWidget> made(ChatWidgetFactory::Get().create({UID(Room()), ChatTypeVisit}, &parent));
    EXPECT_NE(dynamic_cast<VisitChat*>(made.get()), nullptr);
    std::unique_ptr<ChatWidget> other(ChatWidgetFactory::Get().create({UID(Room()), ChatTypeGroup}, &parent));
    EXPECT_EQ(dynamic_cast<VisitChat*>(other.get()), nullptr);
    made.reset();
    other.reset();
    ChatWidgetFactory::Set(before);
}

}  // namespace
