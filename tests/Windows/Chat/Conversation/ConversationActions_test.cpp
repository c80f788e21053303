// The conversation's action set on the one-to-one window: the message menu, the pinned view,
// reactions, the details popup's place, contact requests with a recording notification
// service, and shared-content pages routed into their lists.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <mutex>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ConversationTestSupport.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/NotificationUI.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ContactRequestWidget.h"
#include "Windows/Chat/chat_widget/ConversationActions.h"
#include "Windows/Chat/chat_widget/PinnedMessagesBanner.h"
#include "Windows/Chat/chat_widget/ReactionSelectorWidget.h"
#include "Windows/Chat/shared_content/ChatSharedContentView.h"
#include "support/LogCapture.h"
#include "support/RestoresXmppDomain.h"

namespace {

const std::string kThumbsUp = "\xF0\x9F\x91\x8D";
const std::string kHeart = "\xE2\x9D\xA4\xEF\xB8\x8F";

// Base of the action tests, with a fixed start time so that message order never depends on the
// clock. 1700000000000 ms is 2023-11-14 22:13:20 UTC; the pin time in Record is ten seconds later.
class ConversationActionsTest : public ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    }
    // A text of the peer, a picture, a file and an own text, each with its id.
    void Fill(SingleChat& chat) {
        // The shown window of the peer is the primary one, which applies what arrives.
        chat.show();
        // The three messages are one second apart, which fixes their order, and tests find them
        // again by the ids t1, i1 and f1.
        chat.ReceiveMessage("hello", "t1", t0, false, PriorityInfo{}, nullptr);
        chat.ReceiveImage("https://files.example.com/p.png", "i1", t0.addSecs(1), false);
        FileMessageData file;
        file.url = "https://files.example.com/r.pdf";
        file.fileName = "r.pdf";
        file.fileType = "application/pdf";
        file.fileSize = 1234;
        chat.ReceiveFile(file, "f1", t0.addSecs(2), false);
    }
    // Looks the row up by id each time, because date rows stand between the messages and row
    // numbers are not message numbers.
    static QModelIndex Row(SingleChat& chat, const std::string& id) {
        return chat.GetMessageModel()->IndexOfMessage(id);
    }
    static QStringList Texts(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << a->text();
        return out;
    }
    // A pin as the server would list it, set by bob. The message time stays empty on purpose: one
    // test checks what PinFromRecord makes of that.
    static XMPP::PinnedMessage Record(const std::string& id, const std::string& text) {
        XMPP::PinnedMessage r;
        r.messageId = id;
        r.pinnedBy = "bob";
        r.pinnedAt = "2023-11-14T22:13:30Z";
        r.messageTime = "";
        r.messageSender = "bob";
        r.messageType = 0;
        r.preview = text;
        return r;
    }
    QDateTime t0;
};

TEST_F(ConversationActionsTest, TheMenuOffersReplyWithPinOrUnpinAndReplyFillsTheBarsRecord) {
    SingleChat chat(peer);
    Fill(chat);
    // Just the picture is pinned, so it alone must offer Unpin. The lists are compared whole,
    // which also fixes Reply as the first action, the one triggered below.
    chat.SetPinnedMessages({Record("i1", "")});
    struct Case {
        std::string id;
        QStringList texts;
    };
    for (const Case& c : std::vector<Case>{{"t1", {"Reply", "Pin"}}, {"i1", {"Reply", "Unpin"}}, {"f1", {"Reply", "Pin"}}}) {
        SCOPED_TRACE(c.id);
        // The caller owns the menu, so it is deleted at the end of each round.
        std::unique_ptr<QMenu> menu(chat.Actions()->CreateMessageMenu(Row(chat, c.id)));
        ASSERT_TRUE(menu);
        EXPECT_EQ(c.texts, Texts(menu.get()));
        // Without this a reply left by the previous row could satisfy the check below.
        chat.InputBar()->ClearReplyMessage();
        menu->actions()[0]->trigger();
        ASSERT_TRUE(chat.InputBar()->ReplyMessage().has_value());
        EXPECT_EQ(c.id, chat.InputBar()->ReplyMessage()->id);
    }
    // The date row above the messages has no id: no menu.
    const QModelIndex first = chat.GetMessageModel()->index(0, 0);
    // Makes sure row 0 really is no message; otherwise the next check would test the wrong case.
    ASSERT_FALSE(IsMessageItemType(first.data(kChatRoleKind).toInt()));
    EXPECT_EQ(nullptr, chat.Actions()->CreateMessageMenu(first));
    EXPECT_EQ(nullptr, chat.Actions()->CreateMessageMenu(QModelIndex()));
}

TEST_F(ConversationActionsTest, ThePinnedViewHidesTheBannerAndCallButtonAndGoingBackRestoresThem) {
    // A window of its own that offers calls, so the setting decides the call button.
    QWidget host;
    auto* stack = new QStackedWidget(&host);
    QPushButton* back = nullptr;
    QLabel* label = nullptr;
    stack->addWidget(new QWidget(stack));
    // Fills back and label through its reference parameters. Being added second, the pinned header
    // is page 1 of the stack and the ordinary header page 0.
    stack->addWidget(ConversationActions::MakePinnedHeader(stack, back, label));
    auto* call = new QPushButton(&host);
    ChatMessageListModel model;
    PinnedChatProxyModel pinned;
    pinned.setSourceChatModel(&model);
    auto* view = new ChatDisplayBox(&host);
    view->setModel(&model);
    auto* banner = new PinnedMessagesBanner(&host);
    banner->SetModel(&pinned);
    // Just the widgets this test needs are handed over; there is no shared-content pane and the
    // set of sends is empty.
    ConversationActions::Widgets w;
    w.host = &host;
    w.displayBox = view;
    w.model = &model;
    w.pinnedModel = &pinned;
    w.banner = banner;
    w.headerStack = stack;
    w.pinnedHeaderLabel = label;
    w.backFromPinned = back;
    w.callButton = call;
    // Declared after the widgets and models it points to, so it is destroyed before them.
    ConversationActions actions(w, {}, nullptr);
    host.show();
    for (int i = 0; i < 3; ++i)
        model.AppendMessage(peer, std::make_shared<MessageContent>(TextContent{"m" + std::to_string(i)}).get(),
                            "m" + std::to_string(i), t0.addSecs(i), PriorityInfo{});
    actions.SetPinnedMessages({Record("m0", "a"), Record("m1", "b"), Record("m2", "c")});
    EXPECT_TRUE(banner->isVisible());
    // With the setting on, going back must show the call button again; with it off, the button
    // must stay hidden although it was visible before.
    for (const bool setting : {true, false}) {
        SCOPED_TRACE(setting);
        ZumiRuntimeSettings::Instance().callButtonVisible = setting;
        // Gives both rounds the same start, since the first check is that the pinned view hides a
        // visible button.
        call->show();
        emit banner->viewAllClicked();
        EXPECT_EQ(&pinned, view->model());
        EXPECT_FALSE(banner->isVisible());
        EXPECT_FALSE(call->isVisible());
        EXPECT_EQ(1, stack->currentIndex());
        // The label counts the pins: m0, m1 and m2 were all set above.
        EXPECT_EQ(QString("3 pinned messages"), label->text());
        back->click();
        EXPECT_EQ(&model, view->model());
        EXPECT_EQ(0, stack->currentIndex());
        EXPECT_TRUE(banner->isVisible());
        EXPECT_EQ(setting, call->isVisible());
    }
    // The settings object is shared by the whole process, so the value is put back for the tests
    // that follow.
    ZumiRuntimeSettings::Instance().callButtonVisible = true;
    // A server pin with an empty message time keeps time 0.
    EXPECT_EQ(0, ConversationActions::PinFromRecord(Record("x", "")).msgAt.toMSecsSinceEpoch());
}

TEST_F(ConversationActionsTest, ReactionsReplaceOrTakeBackTheHeldOneAndOnlyOwnReactionsAreRemoved) {
    // Two windows of one peer: chat makes the changes, and own reads the result through other, so
    // a change that stayed inside the acting window would fail.
    SingleChat chat(peer), other(peer);
    Fill(chat);
    ChatMessageListModel* model = chat.GetMessageModel();
    // The one-to-one send applies the set at once: both windows of the peer show it.
    auto own = [&](const std::string& id) {
        std::map<UIDBare, std::vector<std::string>> all;
        other.GetMessageModel()->GetReactions(Row(other, id), all);
        // Indexing the map gives an empty list when the user holds no reaction, which is what a
        // taken-back reaction is compared with.
        return all[me];
    };
    chat.Actions()->p_SendReactions(Row(chat, "t1"), {kThumbsUp});
    EXPECT_EQ(std::vector<std::string>{kThumbsUp}, own("t1"));

    // The picker: the held reaction is taken back, another replaces it.
    struct Case {
        std::string pick;
        std::vector<std::string> after;
    };
    // The cases build on each other and on the thumbs-up sent above: the heart replaces it, the
    // heart again clears it, and the thumbs-up is set anew. Their order must not change, and the
    // last state is used further down.
    for (const Case& c : std::vector<Case>{{kHeart, {kHeart}}, {kHeart, {}}, {kThumbsUp, {kThumbsUp}}}) {
        SCOPED_TRACE(c.pick);
        QTest::qWait(2);  // the reaction time must move on for the model to take the newer set
        chat.Actions()->p_OnReactionSelectorRequested(Row(chat, "t1"), QPoint(10, 10));
        auto* selector = qobject_cast<ReactionSelectorWidget*>(chat.Actions()->ReactionSelector());
        ASSERT_TRUE(selector);
        // Emits the selector's signal in place of a click on one of its emojis. Closing it
        // afterwards lets the next round open its own.
        emit selector->reactionSelected(QString::fromStdString(c.pick));
        selector->close();
        EXPECT_EQ(c.after, own("t1"));
    }

    // The peer's reaction cannot be removed from the popup; the user's own can.
    reactions_t theirs;
    theirs.from = peer;
    theirs.msgId = "t1";
    theirs.emojis = {kHeart};
    // Dated a minute back, so that a removal stamped now would count as newer and show up if it
    // were let through. That the set is taken although the user's own is newer shows that times
    // are compared per sender.
    theirs.time = QDateTime::currentDateTimeUtc().addSecs(-60);
    model->ApplyReactions(theirs);
    QTest::qWait(2);
    // The call names the peer as the holder of the reaction, so it must do nothing; the heart is
    // still there afterwards.
    chat.Actions()->p_RemoveOwnReaction(peer, QString::fromStdString(kHeart), "t1");
    std::map<UIDBare, std::vector<std::string>> all;
    model->GetReactions(Row(chat, "t1"), all);
    EXPECT_EQ(std::vector<std::string>{kHeart}, all[peer]);
    // The thumbs-up is the one left by the last picker case. Taking it back leaves the user with
    // an empty set.
    chat.Actions()->p_RemoveOwnReaction(me, QString::fromStdString(kThumbsUp), "t1");
    EXPECT_TRUE(own("t1").empty());

    // A row without a message id sends nothing and changes nothing.
    const size_t before = model->ReactionStateCount();
    // Row 0 is the date row. The count of stored states shows that nothing was filed under an
    // empty id either.
    chat.Actions()->p_SendReactions(model->index(0, 0), {kThumbsUp});
    EXPECT_EQ(before, model->ReactionStateCount());
}

TEST_F(ConversationActionsTest, TheDetailsPopupIsMovedInsideTheConversation) {
    const QRect bounds(100, 100, 400, 300);  // right 499, bottom 399
    struct Case {
        QRect popup;
        QPoint topLeft;
    };
    // A popup is pushed back by as much as it sticks out. At x 450 and 100 wide it ends at 549, so
    // it moves left by 50 to 400; at y 380 and 80 high it ends at 459 and moves up by 60 to 320.
    // The larger one starts at 499 - 600 + 1 = -100, so the right and bottom edges win over the
    // left and top ones.
    const std::vector<Case> cases = {
        {QRect(50, 60, 100, 80), QPoint(100, 100)},     // above left
        {QRect(450, 60, 100, 80), QPoint(400, 100)},    // above right
        {QRect(50, 380, 100, 80), QPoint(100, 320)},    // below left
        {QRect(450, 380, 100, 80), QPoint(400, 320)},   // below right
        {QRect(200, 200, 100, 80), QPoint(200, 200)},   // inside: untouched
        {QRect(20, 20, 600, 500), QPoint(-100, -100)},  // larger: right and bottom edges meet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.popup.x());
        const QRect placed = ConversationActions::PlaceInside(c.popup, bounds);
        EXPECT_EQ(c.topLeft, placed.topLeft());
        EXPECT_EQ(c.popup.size(), placed.size());
    }
    // Through the window: the popup opened at a far corner stays inside the conversation.
    SingleChat chat(peer);
    chat.resize(700, 500);
    chat.show();
    Fill(chat);
    chat.Actions()->p_SendReactions(Row(chat, "t1"), {kThumbsUp});
    // The point is 10 pixels from both far edges, so a popup of any useful size has to be moved.
    chat.Actions()->p_OnReactionsDetailsRequested(Row(chat, "t1"), chat.mapToGlobal(QPoint(690, 490)));
    QWidget* popup = chat.Actions()->DetailsPopup();
    ASSERT_TRUE(popup);
    // A window's geometry is on the screen: so is the conversation's rectangle it must keep to.
    const QRect onScreen(chat.mapToGlobal(QPoint(0, 0)), chat.size());
    // A popup larger than the conversation cannot lie inside it, so in that case containment is
    // not asked for.
    EXPECT_TRUE(onScreen.contains(popup->geometry()) || popup->width() > chat.width() ||
                popup->height() > chat.height());
}

// The popup is a window of its own: it opens where the user clicked on the screen, wherever
// the conversation's window stands; a click near the far corner keeps it inside the
// conversation on the screen.
TEST_F(ConversationActionsTest, TheDetailsPopupOpensWhereTheClickWasOnTheScreen) {
    // At 0,0 window and screen coordinates may agree, and mixing them up could go unnoticed. At
    // 300,200 the two differ.
    for (const QPoint windowAt : {QPoint(0, 0), QPoint(300, 200)}) {
        SCOPED_TRACE(windowAt.x());
        SingleChat chat(peer);
        chat.setGeometry(QRect(windowAt, QSize(700, 500)));
        chat.show();
        // The position on the screen is reliable once the window is really shown, and the click
        // point below is computed from it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
        Fill(chat);
        chat.Actions()->p_SendReactions(Row(chat, "t1"), {kThumbsUp});
        const QPoint click = chat.mapToGlobal(QPoint(20, 30));
        chat.Actions()->p_OnReactionsDetailsRequested(Row(chat, "t1"), click);
        QWidget* popup = chat.Actions()->DetailsPopup();
        ASSERT_TRUE(popup);
        // Being a window of its own, the popup takes screen coordinates; as a child it would be
        // placed relative to its parent.
        ASSERT_TRUE(popup->isWindow());
        EXPECT_EQ(popup->mapToGlobal(QPoint(0, 0)), click);
        const QRect onScreen(chat.mapToGlobal(QPoint(0, 0)), chat.size());
        chat.Actions()->p_OnReactionsDetailsRequested(Row(chat, "t1"), chat.mapToGlobal(QPoint(690, 490)));
        // Fetched anew after the second request, as the first popup need not be the one now open.
        popup = chat.Actions()->DetailsPopup();
        ASSERT_TRUE(popup);
        EXPECT_TRUE(onScreen.contains(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size())))
            << "popup at " << popup->mapToGlobal(QPoint(0, 0)).x() << "," << popup->mapToGlobal(QPoint(0, 0)).y();
    }
}

// Notifications as the service would get them.
class RecordingNotifications : public INotificationUIService {
public:
    std::string AddNotificationUI(notificationUIItemInfo_t info) override {
        std::lock_guard<std::mutex> g(lock);
        // The numbering belongs to the object: a second service starts again at n1. The sign-out
        // test depends on that.
        const std::string id = "n" + std::to_string(++counter);
        shown[id] = info;
        return id;
    }
    // Updates are not recorded, so the map shows what was added and not yet removed, with the
    // content it was added with.
    void UpdateNotificationUI(const std::string&, notificationUIItemInfo_t) override {}
    void RemoveNotificationUI(const std::string& id) override {
        std::lock_guard<std::mutex> g(lock);
        shown.erase(id);
    }
    std::mutex lock;
    int counter = 0;
    std::map<std::string, notificationUIItemInfo_t> shown;
};

// Adds a recording notification service and an empty address book to the conversation fixture.
// They are installed as process-wide instances, so SetUp and TearDown have to stay in step.
class ContactRequestTest : public ConversationActionsTest {
protected:
    void SetUp() override {
        ConversationActionsTest::SetUp();
        notifications = std::make_shared<RecordingNotifications>();
        zumiUI::SetNotificationUIService(notifications);
        // The book comes first because the controller is built on it.
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        controller = std::make_shared<CAddressBookControllerGUI>(book);
        CAddressBookControllerGUI::SetInstance(controller);
    }
    void TearDown() override {
        // Taken down in reverse order, controller before book, and before the base class ends. The
        // setting is reset here as well, so a test that stops halfway does not leave editing
        // disabled.
        CAddressBookControllerGUI::SetInstance(nullptr);
        CAddressBookModel::SetInstance(nullptr);
        zumiUI::SetNotificationUIService({});
        ZumiRuntimeSettings::Instance().disableAddressBookEdit = false;
        ConversationActionsTest::TearDown();
    }
    bool Pending(const std::string& account) {
        // A request is keyed by account and domain together; the same account name elsewhere does
        // not count.
        return book->GetSubscriptionRequests().count({account, domain}) != 0;
    }
    // Answers the open confirmation box with its confirming button.
    static void Confirm(ContactRequestWidget* bar) {
        // The box may open after the click has returned, so this waits up to five seconds. A
        // failed ASSERT leaves just this helper, and the test itself goes on.
        ASSERT_TRUE(ConversationTest::Pump([bar] { return bar->Confirmation() != nullptr; }, 5000));
        QMessageBox* box = bar->Confirmation();
        // The button is found by object name, which does not depend on its caption or the
        // language.
        for (QAbstractButton* b : box->buttons())
            if (b->objectName() == "btnCall") b->click();
    }
    std::shared_ptr<RecordingNotifications> notifications;
    std::shared_ptr<CAddressBookModel> book;
    std::shared_ptr<CAddressBookControllerGUI> controller;
};

TEST_F(ContactRequestTest, AVisibleChatShowsTheBarAndAHiddenOneOneNotificationPerPeer) {
    SingleChat visible(peer);
    visible.show();
    emit visible.OnReceiveAddContactRequest("<b>hi</b>");
    ASSERT_TRUE(visible.RequestBar());
    EXPECT_TRUE(visible.RequestBar()->isVisible());
    // The text comes from the other person, so markup in it must appear as typed and not be
    // rendered.
    EXPECT_EQ(Qt::PlainText, visible.RequestBar()->labMessage->textFormat());
    EXPECT_EQ(QString("<b>hi</b>"), visible.RequestBar()->labMessage->text());
    EXPECT_TRUE(notifications->shown.empty());

    const UIDBare carol("carol", domain);
    // Never shown, so its requests go to the notification service. The second takes the place of
    // the first: one entry remains, with the later text.
    SingleChat hidden(carol);
    emit hidden.OnReceiveAddContactRequest("first");
    emit hidden.OnReceiveAddContactRequest("second");
    ASSERT_EQ(1U, notifications->shown.size());
    const notificationUIItemInfo_t& info = notifications->shown.begin()->second;
    EXPECT_EQ("Contact Request", info.title);
    EXPECT_NE(std::string::npos, info.text.find("second"));
    ASSERT_EQ(1U, info.clickActions->actions.size());
    // A click leads to the chat by an address that carries account and domain.
    EXPECT_EQ("chat/user/carol@" + domain, info.clickActions->actions[0]->ToJson()["url"].asString());
    // The header id is computed from the peer's address alone, so it can be worked out again
    // without a window.
    EXPECT_EQ(SingleChat::ContactRequestHeaderId(UIDBare("carol", domain)), info.headerId);
    // Two peers never share a notification id.
    EXPECT_NE(SingleChat::ContactRequestHeaderId(UIDBare("carol", domain)), SingleChat::ContactRequestHeaderId(UIDBare("bob", domain)));
    EXPECT_GT(SingleChat::ContactRequestHeaderId(UIDBare("carol", domain)), 0);
    // An empty message hides the label.
    emit hidden.OnReceiveAddContactRequest("");
    EXPECT_TRUE(hidden.RequestBar()->labMessage->isHidden());
}

TEST_F(ContactRequestTest, APeerWithoutAWindowIsNotifiedOnceAndItsWindowTakesTheNotificationOver) {
    // Finds notifications by header id, since ids such as n1 say nothing about the peer. It
    // returns copies, which stay valid while the map changes.
    auto ofPeer = [&](const std::string& account) {
        std::vector<notificationUIItemInfo_t> out;
        for (const auto& [id, info] : notifications->shown)
            if (info.headerId == SingleChat::ContactRequestHeaderId(UIDBare(account, domain))) out.push_back(info);
        return out;
    };
    SingleChat::NotifyWindowlessRequest(UIDBare("carol", domain), "first");
    SingleChat::NotifyWindowlessRequest(UIDBare("carol", domain), "second <b>x</b>");
    SingleChat::NotifyWindowlessRequest(UIDBare("dave", domain), "hello");
    // Three calls but two peers: carol's second request replaced her first.
    ASSERT_EQ(2U, notifications->shown.size());
    ASSERT_EQ(1U, ofPeer("carol").size());
    // Copied, because the vector it comes from is gone at the end of the statement.
    const notificationUIItemInfo_t carolInfo = ofPeer("carol").front();
    EXPECT_EQ("Contact Request", carolInfo.title);
    EXPECT_NE(std::string::npos, carolInfo.text.find("second <b>x</b>"));
    ASSERT_EQ(1U, carolInfo.clickActions->actions.size());
    EXPECT_EQ("chat/user/carol@" + domain, carolInfo.clickActions->actions[0]->ToJson()["url"].asString());

    // A hidden window's request replaces the earlier notification with its own; a shown one
    // only removes it.
    SingleChat hidden(UIDBare("carol", domain));
    emit hidden.OnReceiveAddContactRequest("second <b>x</b>");
    EXPECT_EQ(1U, ofPeer("carol").size());
    // One entry could also be the old one left in place. Its id must be the one the window holds,
    // so that the window can remove it later.
    EXPECT_EQ(notifications->shown.count(hidden.RequestNotificationId()), 1U);
    SingleChat shown(UIDBare("dave", domain));
    shown.show();
    emit shown.OnReceiveAddContactRequest("hello");
    EXPECT_TRUE(ofPeer("dave").empty());
    // With a window open, the window alone answers the peer's requests.
    SingleChat::NotifyWindowlessRequest(UIDBare("dave", domain), "again");
    SingleChat::NotifyWindowlessRequest(UIDBare("carol", domain), "again");
    EXPECT_TRUE(ofPeer("dave").empty());
    EXPECT_EQ(1U, ofPeer("carol").size());
}

// A sign-out forgets the notifications of peers without a window: their ids belong to the old
// session, and the next one numbers its own afresh.
TEST_F(ContactRequestTest, ASignOutForgetsTheRequestsOfPeersWithoutAWindow) {
    SingleChat::NotifyWindowlessRequest(UIDBare("carol", domain), "first");
    ASSERT_EQ(1U, notifications->shown.size());
    SingleChat::ClearAccountState();
    // The new service counts from n1 again, so dave's notification gets the id that carol's had in
    // the old session. Had that id been remembered, carol's next request would remove dave's
    // entry.
    notifications = std::make_shared<RecordingNotifications>();
    zumiUI::SetNotificationUIService(notifications);
    SingleChat::NotifyWindowlessRequest(UIDBare("dave", domain), "hello");
    const std::string daveId = notifications->shown.begin()->first;
    // Neither a new request nor the peer's window takes the next session's notification away.
    SingleChat::NotifyWindowlessRequest(UIDBare("carol", domain), "again");
    EXPECT_EQ(2U, notifications->shown.size());
    // The window takes over the notification just made for carol: hers is replaced by the window's
    // own, dave's stays, and the total remains 2.
    SingleChat hidden(UIDBare("carol", domain));
    emit hidden.OnReceiveAddContactRequest("again");
    EXPECT_EQ(1U, notifications->shown.count(daveId));
    EXPECT_EQ(2U, notifications->shown.size());
}

TEST_F(ContactRequestTest, DeclineAndSpamRefuseTheRequestAndTheWindowStays) {
    for (const bool spam : {false, true}) {
        SCOPED_TRACE(spam);
        // The book needs a pending request in each round, as the first round's answer removes it.
        book->AddSubscriptionRequest("carol", domain, "hello");
        ASSERT_TRUE(Pending("carol"));
        SingleChat chat(UIDBare("carol", domain));
        chat.show();
        emit chat.OnReceiveAddContactRequest("hello");
        ContactRequestWidget* bar = chat.RequestBar();
        ASSERT_TRUE(bar);
        // Starts before the click, so the line written while the answer is handled is caught.
        zumi_test::LogCapture log;
        (spam ? bar->btnMarkAsSpam : bar->btnDecline)->click();
        Confirm(bar);
        EXPECT_FALSE(Pending("carol"));
        EXPECT_FALSE(bar->isVisible());
        EXPECT_TRUE(chat.isVisible());
        // No database runs here: one line says the sender is not recorded.
        EXPECT_EQ(spam, log.Text().find("marked as spam") != std::string::npos);
    }
}

// The colleague bob and a bob of another domain are two people: the stranger's request stays
// out of the colleague's window, is notified and named by his own address, and Accept adds him.
TEST_F(ContactRequestTest, ANamesakeOfAnotherDomainIsAnotherPerson) {
    // The colleague is known under the own domain, with a full name. A lookup by account name
    // alone would find him for the stranger too.
    book->AddContactLocal("bob", domain, "Bob", "Colleague", "", true);
    const UIDBare stranger("bob", "evil.example");
    book->AddSubscriptionRequest("bob", "evil.example", "let me in");
    SingleChat colleague(peer);
    colleague.show();
    // Sent through the hub, which the windows listen to, so the colleague's window has its chance
    // to react wrongly.
    emit ChatsHub::Instance().OnReceiveAddContactRequest(stranger, "let me in");
    // Lets queued deliveries run first; without it the check for no bar could pass because nothing
    // had arrived yet.
    Settle();
    EXPECT_FALSE(colleague.RequestBar());

    SingleChat::NotifyWindowlessRequest(stranger, "let me in");
    ASSERT_EQ(1U, notifications->shown.size());
    const notificationUIItemInfo_t info = notifications->shown.begin()->second;
    EXPECT_EQ("chat/user/bob@evil.example", info.clickActions->actions[0]->ToJson()["url"].asString());
    EXPECT_NE(SingleChat::ContactRequestHeaderId(peer), info.headerId);
    // The stranger is named by his full address, and the name of the known bob must not appear.
    EXPECT_NE(std::string::npos, info.text.find("bob@evil.example")) << info.text;
    EXPECT_EQ(std::string::npos, info.text.find("Colleague")) << info.text;

    SingleChat chat(stranger);
    chat.show();
    emit ChatsHub::Instance().OnReceiveAddContactRequest(stranger, "let me in");
    Settle();
    ASSERT_TRUE(chat.RequestBar());
    EXPECT_TRUE(notifications->shown.empty()) << "the window took the notification over";
    EXPECT_TRUE(chat.RequestBar()->labInfo->text().contains("bob@evil.example")) << chat.RequestBar()->labInfo->text().toStdString();
    EXPECT_FALSE(colleague.RequestBar());
    // Accepting must file the stranger with his own domain, clear the request and leave the
    // colleague's name as it was; the checks below cover each.
    chat.RequestBar()->btnAccept->click();
    std::vector<std::pair<std::string, std::string>> added;
    book->GetGroupMembers("New Contacts", added);
    EXPECT_EQ(added, (std::vector<std::pair<std::string, std::string>>{{"bob", "evil.example"}}));
    EXPECT_TRUE(book->GetSubscriptionRequests().empty());
    EXPECT_EQ("Bob Colleague", book->GetFullName("bob", domain));
}

TEST(ChatIdentity, AnAddressNamesItsUserAndAPlainNameTheOwnDomainsAccount) {
    const zumi_test::RestoresXmppDomain domain;
    SetCurrentXmppDomain("example.com");
    // What follows a slash is dropped, and a plain name gets the default domain. If the part
    // before or after the @ is missing the result is the null address, not a guess.
    const struct {
        const char* text;
        UIDBare user;
    } rows[] = {
        {"bob@evil.example", UIDBare("bob", "evil.example")},
        {"bob@evil.example/desk", UIDBare("bob", "evil.example")},
        {"carol", UIDBare("carol", GetDefaultUserDomain())},
        {"", UIDBare()},
        {"bob@", UIDBare()},
        {"@evil.example", UIDBare()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.user, UIDBareFromAddress(row.text)) << row.text;
        // A valid address must survive the way to text and back. The null address has the empty
        // text, which the last line checks by itself.
        if (!row.user.IsNull()) {
            EXPECT_EQ(row.user, UIDBareFromAddress(BareAddressOf(row.user))) << row.text;
        }
    }
    EXPECT_EQ("bob@evil.example", BareAddressOf(UIDBare("bob", "evil.example")));
    EXPECT_EQ("", BareAddressOf(UIDBare()));
}

TEST_F(ContactRequestTest, AcceptWithEditingDisabledEmitsNothingAndTheBarStays) {
    book->AddSubscriptionRequest("carol", domain, "hello");
    SingleChat chat(UIDBare("carol", domain));
    chat.show();
    emit chat.OnReceiveAddContactRequest("hello");
    ContactRequestWidget* bar = chat.RequestBar();
    int accepted = 0;
    QObject::connect(bar, &ContactRequestWidget::OnAccepted, [&] { ++accepted; });
    // The first click is refused with the bar left open, and the second, after the setting is
    // lifted, works on the same bar. This shows that a refusal does not use the request up.
    ZumiRuntimeSettings::Instance().disableAddressBookEdit = true;
    bar->btnAccept->click();
    EXPECT_EQ(0, accepted);
    EXPECT_TRUE(bar->isVisible());
    ZumiRuntimeSettings::Instance().disableAddressBookEdit = false;
    bar->btnAccept->click();
    EXPECT_EQ(1, accepted);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(ContactRequestTest, AnotherAccountsStatusIsIgnoredAndAReloadAlwaysRefreshes) {
    SingleChat chat(peer);
    // The icon's status is read from a property of its label, so the test does not look at pixels.
    auto statusOf = [&] { return chat.findChild<QLabel*>("labPresenceIcon")->property("status").toInt(); };
    const int initial = statusOf();
    // bobby shares bob's first letters: names are compared whole.
    book->PublishStatus("bobby", domain, static_cast<EContactStatus>(7), static_cast<EContactStatus>(0));
    book->PublishStatus("carol", domain, static_cast<EContactStatus>(7), static_cast<EContactStatus>(0));
    // Lets the two foreign updates arrive; an unchanged status would mean nothing before that.
    Settle();
    EXPECT_EQ(initial, statusOf());
    // The same value from the right account does change the icon, so the updates above were
    // ignored for their account and not for their value.
    book->PublishStatus("bob", domain, static_cast<EContactStatus>(7), static_cast<EContactStatus>(0));
    ASSERT_TRUE(Pump([&] { return statusOf() == 7; }, 5000));
    // A reload reads the model again, whatever the status shown.
    book->Reload({});
    // Compares with what the model says at that moment. The next check makes sure the published 7
    // is really gone.
    ASSERT_TRUE(Pump([&] { return statusOf() == static_cast<int>(book->GetStatus("bob", domain)); }, 5000));
    EXPECT_NE(7, statusOf());
}

TEST_F(ConversationActionsTest, ItemsSharedWhileTheChatRunsGoToTheTopOfTheirListsInEachWindow) {
    SingleChat primary(peer);
    primary.show();
    SingleChat other(peer);
    auto top = [](ChatSharedContentModel* model) {
        return model->index(0, 0).data(ChatSharedContentModel::UrlRole).toString().toStdString();
    };
    Fill(primary);
    // The second window is given the text and the picture but no file, which is why its files list
    // stays empty below while the primary one has a row.
    other.ReceiveMessage("hello", "t1", t0, false, PriorityInfo{}, nullptr);
    other.ReceiveImage("https://files.example.com/p.png", "i1", t0.addSecs(1), false);
    primary.ReceiveMessage("see https://a.example.com/x and https://b.example.com/y", "t2", t0.addSecs(3), false,
                           PriorityInfo{}, nullptr);
    other.ReceiveMessage("see https://a.example.com/x and https://b.example.com/y", "t2", t0.addSecs(3), false,
                         PriorityInfo{}, nullptr);
    for (SingleChat* chat : {&primary, &other}) {
        ConversationActions* a = chat->Actions();
        EXPECT_EQ(1, a->MediaModel()->rowCount());
        // Both links come from the message t2; "hello" has none. One message can thus add several
        // rows.
        EXPECT_EQ(2, a->LinksModel()->rowCount());
    }
    EXPECT_EQ(1, primary.Actions()->FilesModel()->rowCount());
    EXPECT_EQ(0, other.Actions()->FilesModel()->rowCount());
    // The same picture again (a second delivery) is listed once.
    primary.ReceiveImage("https://files.example.com/p.png", "i1", t0.addSecs(1), false);
    EXPECT_EQ(1, primary.Actions()->MediaModel()->rowCount());

    // What this window sends goes to the top of its own lists, not the other window's.
    primary.SendText("mine: https://c.example.com/z", {});
    // Emits the signals of a finished picture and file send, so no upload is needed.
    emit primary.SendImageMessage("https://files.example.com/q.png", "u1");
    emit primary.SendFileMessage("https://files.example.com/s.zip", "s.zip", "application/zip", 99, "u2");
    ConversationActions* a = primary.Actions();
    // Two received links and one sent make 3; pictures and files go from 1 to 2. The other window
    // keeps its 2 and 1.
    ASSERT_EQ(3, a->LinksModel()->rowCount());
    EXPECT_EQ("https://c.example.com/z", top(a->LinksModel()));
    ASSERT_EQ(2, a->MediaModel()->rowCount());
    EXPECT_EQ("https://files.example.com/q.png", top(a->MediaModel()));
    ASSERT_EQ(2, a->FilesModel()->rowCount());
    EXPECT_EQ("https://files.example.com/s.zip", top(a->FilesModel()));
    EXPECT_EQ("s.zip", a->FilesModel()->index(0, 0).data(ChatSharedContentModel::FileNameRole).toString());
    EXPECT_EQ(2, other.Actions()->LinksModel()->rowCount());
    EXPECT_EQ(1, other.Actions()->MediaModel()->rowCount());
}

// Builds archive records for the routing tests. A text carries its Body, a picture or file its
// Content, and that difference decides the list a record goes to.
class SharedContentRouting : public ConversationTest {
protected:
    static ResultChatMessage Text(int64_t ms, const std::string& body) {
        ResultChatMessage r;
        r.UTCTime = ms;
        r.Body = body;
        return r;
    }
    static ResultChatMessage Image(int64_t ms, const std::string& src) {
        ResultChatMessage r;
        r.UTCTime = ms;
        r.Content = ArchivedImage{src, ""};
        return r;
    }
    static ResultChatMessage File(int64_t ms, const std::string& href) {
        ResultChatMessage r;
        r.UTCTime = ms;
        r.Content = ArchivedFile{href, "r.pdf", "application/pdf", 10};
        return r;
    }
};

// A page of three messages of one millisecond, newest first as the archive answers: the lists
// keep that order, each item with its message's archive id, so the last row is the oldest
// message, where the next older page goes on from.
TEST_F(SharedContentRouting, ThePageStaysNewestFirstAndTheLastRowNamesTheOldestMessage) {
    resultChatMessageList_t page;
    // Counts down so the page is newest first: x3, p3, x2, p2, x1, p1. The texts share one time
    // and the pictures another, so a list that sorted by time could not tell their order and the
    // archive ids must show it.
    for (int n = 3; n >= 1; --n) {
        ResultChatMessage r = Text(7000, "https://" + std::to_string(n) + ".example.com/a https://" +
                                             std::to_string(n) + ".example.com/b");
        r.ArchiveId = "x" + std::to_string(n);
        page.push_back(r);
        ResultChatMessage picture = Image(6000, "https://files.example.com/" + std::to_string(n) + ".png");
        picture.ArchiveId = "p" + std::to_string(n);
        page.push_back(picture);
    }
    ChatSharedContentModel media, files, links;
    ConversationActions::RouteSharedContentPage(page, &media, &files, &links);
    const auto ids = [](const ChatSharedContentModel& model) {
        std::vector<std::string> out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.push_back(model.index(row, 0).data(ChatSharedContentModel::ArchiveIdRole).toString().toStdString());
        return out;
    };
    // Each text has two links, so each id appears twice, side by side. A list built by putting
    // each item on top would come out reversed.
    EXPECT_EQ(ids(links), (std::vector<std::string>{"x3", "x3", "x2", "x2", "x1", "x1"}));
    EXPECT_EQ(ids(media), (std::vector<std::string>{"p3", "p2", "p1"}));
}

TEST_F(SharedContentRouting, EachItemGoesToItsOwnListAndTheViewsWaitEndsOnEveryAnswer) {
    // Newest first, as the archive answers; the oldest (last) record is a file.
    const resultChatMessageList_t mixed = {Text(5000, "see https://a.example.com/x and https://b.example.com/y"),
                                          Image(4000, "https://files.example.com/p.png"),
                                          File(3000, "https://files.example.com/r.pdf")};
    ChatSharedContentModel media, files, links;
    ConversationActions::RouteSharedContentPage(mixed, &media, &files, &links);
    EXPECT_EQ(1, media.rowCount());
    EXPECT_EQ(1, files.rowCount());
    EXPECT_EQ(2, links.rowCount());
    // The same page again adds nothing.
    ConversationActions::RouteSharedContentPage(mixed, &media, &files, &links);
    EXPECT_EQ(1, media.rowCount());
    EXPECT_EQ(1, files.rowCount());
    EXPECT_EQ(2, links.rowCount());

    // Through the window's panel, with a scripted archive.
    struct Case {
        const char* name;
        bool archive;    // a request is made
        int answer;      // 0 none, 1 result, 2 error
        bool stale;      // the answer names an older request
        int linksAfter;  // rows of the links list
    };
    const std::vector<Case> cases = {
        {"result", true, 1, false, 2},
        {"stale", true, 1, true, 0},
        {"error", true, 2, false, 0},
        {"no archive", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        auto* splitter = new QSplitter(&host);
        splitter->addWidget(new QWidget(splitter));
        auto* pane = new QStackedWidget(splitter);
        auto* viewer = new ChatSharedContentViewer(pane);
        pane->addWidget(viewer);
        // Hidden at the start, so that opening the panel has to show it and closing it has to hide
        // it.
        pane->hide();
        ConversationActions::Widgets w;
        w.host = &host;
        w.rightPane = pane;
        w.splitter = splitter;
        w.sharedContentViewer = viewer;
        ConversationActions::Sends sends;
        // The counter, the list and both callbacks are captured by reference and are declared
        // before actions, so they outlive it.
        int32_t nextId = 7;
        std::vector<std::string> types;
        MessageArchiveService::SyncResults onResults;
        MessageArchiveService::SyncError onError;
        // Stands in for the archive: it keeps the two callbacks, so the test decides when and how
        // to answer, and returns the request's number. 0 means that no request was made.
        sends.fetchSharedPage = [&](int64_t, const std::string&, int32_t, const std::string& type,
                                    MessageArchiveService::SyncResults r,
                                    MessageArchiveService::SyncError e) -> int32_t {
            if (!c.archive) return 0;
            types.push_back(type);
            onResults = std::move(r);
            onError = std::move(e);
            return nextId++;
        };
        sends.pinChat = "team";
        // The first placeholder takes the room, here "team", and the second the number of records
        // on the page.
        sends.sharedPageLog = "[Group chat] Got shared content history for room: %1% %2%";
        zumi_test::LogCapture log;
        ConversationActions actions(w, sends, nullptr);
        host.resize(600, 400);
        host.show();
        actions.p_OnActionSharedContent(ChatSharedContentFilterModel::Links);
        EXPECT_TRUE(pane->isVisible());
        // Waits until the request has reached the script. Without an archive no callback ever
        // comes, so that case goes straight on.
        ASSERT_TRUE(Pump([&] { return !c.archive || onResults; }, 5000));
        if (c.archive) {
            // The Links filter must ask the archive for this type of record.
            EXPECT_EQ("reference", types.back());
        }
        // The number of the request now open, 7 for the first. One less names an older request,
        // and an answer with that number must be dropped.
        const int32_t id = actions.SharedContentRequestId();
        if (c.answer == 1)
            onResults(c.stale ? id - 1 : id, {mixed.begin(), mixed.end()});
        else if (c.answer == 2)
            onError(id, "refused");
        // Whatever the outcome, the view must stop waiting; otherwise it would show its loading
        // state for good.
        EXPECT_TRUE(Pump([&] { return !viewer->contentView()->fetching(); }, 5000));
        EXPECT_EQ(c.linksAfter, actions.LinksModel()->rowCount());
        // Only a page the window asked for is logged, with its room and its records.
        EXPECT_EQ(c.linksAfter > 0 ? 1u : 0u, log.Count("[Group chat] Got shared content history for room: "));
        // The count is that of the page, 3 records, and not the 2 rows the links list gained.
        if (c.linksAfter > 0) EXPECT_TRUE(log.Has("[Group chat] Got shared content history for room: team 3"));
        // Closing the panel opened from a hidden pane hides the pane again.
        emit viewer->closed();
        EXPECT_FALSE(pane->isVisible());
    }
}

}  // namespace
