// The one-to-one window without a server: message ids, the shared model and the primary
// window, delivery tracking on the virtual clock, typing, stale history pages, uploads that
// end after the window, the pinned banner and the CPU meter.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "Windows/Chat/ChatViewPlace.h"
#include "Windows/Chat/ChatsHub.h"
#include "ConversationTestSupport.h"
#include "Windows/Chat/OrientedImage.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_widget/PinnedMessagesBanner.h"
#include "Windows/main/CPUIndicatorWidget.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {

class SingleChatWindow : public ConversationTest {
protected:
    static int StatusOf(SingleChat& chat, const UIDBare& sender, const std::string& id) {
        ChatMessageListModel* model = chat.GetMessageModel();
        const QModelIndex index = model->IndexOfMessage(sender, id);
        if (!index.isValid()) return -1;
        return model->MessageAt(index.row())->deliveryState;
    }
    static int MessageRows(ChatMessageListModel& model) {
        int n = 0;
        for (int i = 0; i < model.rowCount(); ++i)
            if (IsMessageItemType(model.index(i, 0).data(kChatRoleKind).toInt())) ++n;
        return n;
    }
};

TEST_F(SingleChatWindow, IdsOfOneWindowShareTheirLettersAndCountWhileAnotherWindowDrawsItsOwn) {
    SingleChat first(peer), second(peer);
    const std::string a = first.NewMessageId(), b = first.NewMessageId(), c = second.NewMessageId();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(a, m, std::regex("sc([A-Za-z]{6})0")));
    const std::string letters = m[1];
    EXPECT_EQ("sc" + letters + "1", b);
    ASSERT_TRUE(std::regex_match(c, m, std::regex("sc([A-Za-z]{6})0")));
    EXPECT_NE(letters, m[1].str());
}

TEST_F(SingleChatWindow, WindowsOfOnePeerShareTheModelAndThePrimaryRolePassesOnWhenItCloses) {
    auto first = std::make_unique<SingleChat>(peer);
    SingleChat second(peer);
    first->show();
    second.show();
    EXPECT_TRUE(first->IsPrimary());
    EXPECT_FALSE(second.IsPrimary());
    ASSERT_EQ(first->GetMessageModel(), second.GetMessageModel());
    // The chats pane calls every window of the peer; the rows appear once.
    const QDateTime t = QDateTime::currentDateTimeUtc();
    first->ReceiveMessage("hi", "r1", t, false, PriorityInfo{}, nullptr);
    second.ReceiveMessage("hi", "r1", t, false, PriorityInfo{}, nullptr);
    EXPECT_EQ(1, MessageRows(*second.GetMessageModel()));
    first.reset();
    EXPECT_TRUE(second.IsPrimary());
    second.ReceiveMessage("again", "r2", t.addSecs(1), false, PriorityInfo{}, nullptr);
    EXPECT_EQ(2, MessageRows(*second.GetMessageModel()));
}

// The side panel's rows as the user reaches them: "Copy All Messages" puts every row's text on
// the clipboard; "Delete" asks first, naming the peer as written (a name that looks like markup
// stays text), and "Cancel" keeps the rows.
TEST_F(SingleChatWindow, SidePanelCopiesAllMessagesAndAsksBeforeClearingWithThePeersNameAsText) {
    SingleChat chat(peer);
    chat.resize(700, 400);
    chat.show();
    chat.SetDisplayName("Tom <b>&amp;</b> Jerry");
    const QDateTime t = QDateTime::currentDateTimeUtc();
    chat.ReceiveMessage("first line", "r1", t, false, PriorityInfo{}, nullptr);
    chat.ReceiveMessage("second line", "r2", t.addSecs(1), false, PriorityInfo{}, nullptr);
    chat.findChild<QPushButton*>("btnShowInfo")->click();
    auto* copyAll = chat.findChild<QWidget*>("infoActionCopyAll");
    auto* clear = chat.findChild<QWidget*>("infoActionDelete");
    ASSERT_TRUE(copyAll && clear);
    ASSERT_TRUE(Pump([&] { return copyAll->isVisible() && clear->isVisible(); }));
    EXPECT_EQ(copyAll->toolTip(), "Copy All Messages to Clipboard");

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copyAll, Qt::LeftButton, {}, copyAll->rect().center());
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("first line\n")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("second line\n")) << copied.toStdString();
    EXPECT_LT(copied.indexOf("first line"), copied.indexOf("second line"));

    QTest::mouseClick(clear, Qt::LeftButton, {}, clear->rect().center());
    QMessageBox* box = nullptr;
    ASSERT_TRUE(Pump([&] {
        box = chat.findChild<QMessageBox*>("clearHistoryConfirmation");
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Clear chat history for Tom <b>&amp;</b> Jerry? This action cannot be reversed.");
    QPointer<QMessageBox> open(box);
    box->findChild<QPushButton*>("btnCancel")->click();
    EXPECT_TRUE(Pump([&] { return !open; }));
    EXPECT_EQ(2, MessageRows(*chat.GetMessageModel()));
}

// A host showing the chat beside a video folds it with the chat's own hide button, which
// stays hidden (and calls nothing) until the host offers it.
TEST_F(SingleChatWindow, TheHideButtonIsTheHostsAndRunsItsCallback) {
    SingleChat chat(peer);
    chat.show();
    ASSERT_TRUE(chat.BtnHideChat() && chat.TopBar());
    EXPECT_TRUE(chat.BtnHideChat()->isHidden());
    EXPECT_FALSE(chat.TopBar()->isHidden());
    chat.BtnHideChat()->click();  // no callback yet: nothing happens
    int hidden = 0;
    chat.SetHideChatCallback([&hidden] { ++hidden; });
    chat.BtnHideChat()->show();
    chat.BtnHideChat()->click();
    EXPECT_EQ(hidden, 1);
}

// "Add" is offered for a user the address book has an entry for but who is no contact yet,
// never for a contact, a provisioned (API) user, a stranger without an entry, or while the
// address book may not be edited.
TEST_F(SingleChatWindow, TheHeaderOffersAddOnlyForAnEntryThatIsNoContactYet) {
    struct Case {
        const char* what;
        std::function<void(CAddressBookModel&)> entry;
        bool editingDisabled;
        bool offered;
    };
    const std::string server = peer.server();
    const std::vector<Case> cases = {
        {"no entry", [](CAddressBookModel&) {}, false, false},
        {"met in a chat", [&](CAddressBookModel& b) { b.UpdateTemporaryContact("bob", server, "Bob", "", "", false); },
         false, true},
        {"entry in no group", [&](CAddressBookModel& b) { b.AddContactLocal("bob", server, "Bob", "", "", true); }, false,
         true},
        {"a contact",
         [&](CAddressBookModel& b) {
             b.AddGroup("Friends", false);
             b.AddContactLocal("bob", server, "Bob", "", "", true);
             b.AddContactToGroup("bob", server, "Friends", false);
         },
         false, false},
        {"a provisioned user",
         [&](CAddressBookModel& b) { b.UpdateTemporaryContact("bob", server, "Bob", "", "api", false); }, false, false},
        {"a request still pending",
         [&](CAddressBookModel& b) { b.UpdateTemporaryContact("bob", server, "Bob", "", "", true); }, false, false},
        {"editing disabled",
         [&](CAddressBookModel& b) { b.UpdateTemporaryContact("bob", server, "Bob", "", "", false); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto book = std::make_shared<CAddressBookModel>();
        c.entry(*book);
        CAddressBookModel::SetInstance(book);
        ZumiRuntimeSettings::Instance().disableAddressBookEdit = c.editingDisabled;
        {
            SingleChat chat(peer);
            chat.show();
            Settle();
            EXPECT_EQ(c.offered, chat.AddButton()->isVisible());
        }
        ZumiRuntimeSettings::Instance().disableAddressBookEdit = false;
        CAddressBookModel::SetInstance(nullptr);
        SingleChat::ClearAccountState();
    }
}

// The presence picture beside the title follows the peer's presence.
TEST_F(SingleChatWindow, ThePresencePictureFollowsThePeersPresence) {
    SingleChat chat(peer);
    chat.show();
    auto* icon = chat.findChild<QLabel*>("labPresenceIcon");
    ASSERT_TRUE(icon);
    const std::string dir = ":/user_status/images/user_status/";
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "statusOnline.svg"}, {4, "statusBusy.svg"},    {2, "statusAway.svg"},
        {3, "statusMobile.svg"}, {200, "statusUnknown.svg"}, {0, "statusOffline.svg"},
    };
    for (const auto& [status, file] : cases) {
        SCOPED_TRACE(status);
        chat.SetStatus(status);
        const QImage expected = LoadSvgPixmap(dir + file, QSize(16, 16), chat.devicePixelRatioF()).toImage();
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(expected, icon->pixmap().toImage());
    }
}

// Reopened, the side panel shows its menu, not the shared list it was left on.
TEST_F(SingleChatWindow, TheSidePanelReopensOnItsMenu) {
    SingleChat chat(peer);
    chat.resize(700, 400);
    chat.show();
    auto* button = chat.findChild<QPushButton*>("btnShowInfo");
    ASSERT_TRUE(button);
    button->click();
    ASSERT_TRUE(chat.RightPane()->isVisible());
    EXPECT_EQ(chat.InfoSection(), chat.RightPane()->currentWidget());
    auto* media = chat.findChild<QWidget*>("infoActionMedia");
    ASSERT_TRUE(media);
    ASSERT_TRUE(Pump([&] { return media->isVisible(); }));
    QTest::mouseClick(media, Qt::LeftButton, {}, media->rect().center());
    ASSERT_TRUE(Pump([&] { return chat.RightPane()->currentWidget() == chat.SharedContentViewer(); }));
    button->click();
    EXPECT_FALSE(chat.RightPane()->isVisible());
    button->click();
    EXPECT_TRUE(chat.RightPane()->isVisible());
    EXPECT_EQ(chat.InfoSection(), chat.RightPane()->currentWidget());
}

// A long name is cut to the width the header's buttons leave, and shown whole again when the
// window is wide enough; the name itself stays whole.
TEST_F(SingleChatWindow, ALongTitleIsCutToTheHeadersRoomAndFollowsTheWidth) {
    QString name;
    for (int i = 0; i < 20; ++i) name += "Bartholomew ";
    name = name.trimmed();
    SingleChat chat(peer);
    chat.resize(420, 300);
    chat.show();
    chat.SetDisplayName(name.toStdString());
    auto* label = chat.findChild<QLabel*>("contact");
    ASSERT_TRUE(label);
    const auto room = [&] {
        return chat.width() - chat.findChild<QPushButton*>("btnShowInfo")->width() - chat.CallButton()->width() -
               chat.AddButton()->width();
    };
    const auto cut = [&] {
        return label->text() != name && label->text().endsWith(QChar(0x2026)) &&
               label->fontMetrics().horizontalAdvance(label->text()) <= room();
    };
    EXPECT_TRUE(Pump(cut)) << label->text().toStdString();
    EXPECT_LE(chat.width(), 600) << "the title widened the window";
    EXPECT_EQ(name.toStdString(), chat.Title());
    chat.resize(label->fontMetrics().horizontalAdvance(name) + 400, 300);
    EXPECT_TRUE(Pump([&] { return label->text() == name; })) << label->text().toStdString();
    chat.resize(420, 300);
    EXPECT_TRUE(Pump(cut)) << label->text().toStdString();
}

// What a tool tip shows: a tip that looks like markup is drawn as markup.
std::string ShownAsTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip.toStdString();
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText().toStdString();
}

// The header names a contact by the name the contact chose, in the title and in its tip: both
// show it as spelled, markup and ampersands included.
TEST_F(SingleChatWindow, TheHeaderShowsAContactsNameAsSpelledInTheTitleAndItsTip) {
    auto book = std::make_shared<CAddressBookModel>();
    book->AddGroup("Friends", false);
    book->AddContactLocal("bob", peer.server(), "Bob", "", "", true);
    book->AddContactToGroup("bob", peer.server(), "Friends", false);
    CAddressBookModel::SetInstance(book);
    {
        SingleChat chat(peer);
        chat.resize(900, 300);
        chat.show();
        auto* label = chat.findChild<QLabel*>("contact");
        ASSERT_TRUE(label);
        for (const char* name : {"Bob Plain", "<b>Bob</b>", "Bob <i>the</i> builder", "A&B", "&&", "a &lt; b"}) {
            SCOPED_TRACE(name);
            chat.SetDisplayName(name);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_TRUE(Pump([&] { return label->text().toStdString() == name; })) << label->text().toStdString();
            EXPECT_EQ(ShownAsTip(label->toolTip()), name) << label->toolTip().toStdString();
        }
    }
    CAddressBookModel::SetInstance(nullptr);
    SingleChat::ClearAccountState();
}

TEST_F(SingleChatWindow, WithoutASessionASentTextFailsAtOnce) {
    SingleChat chat(peer);
    chat.show();
    chat.SendText("lost", {});
    const std::string id = "sc" + chat.NewMessageId().substr(2, 6) + "0";
    EXPECT_EQ(kDeliveryFailed, StatusOf(chat, me, id));
    EXPECT_TRUE(chat.PendingMessageIds().empty());
}

// An upload that ends after the session went: its message is never sent, so its row fails at
// once rather than showing "Sending..." until the delivery timeout.
TEST_F(SingleChatWindow, WithoutASessionAnUploadedPictureOrFileFailsAtOnce) {
    SingleChat chat(peer);
    chat.show();
    ChatMessageListModel* model = chat.GetMessageModel();
    const QDateTime t = QDateTime::currentDateTimeUtc();
    const MessageContent picture(ImageContent{"/tmp/p.png", std::string()});
    FileContent fileContent;
    fileContent.file.fileName = "s.zip";
    const MessageContent file(fileContent);
    model->InsertOrUpdateMessage(me, &picture, "up1", t, kDeliverySending, PriorityInfo{}, false);
    model->InsertOrUpdateMessage(me, &file, "up2", t.addSecs(1), kDeliverySending, PriorityInfo{}, false);
    ASSERT_EQ(kDeliverySending, StatusOf(chat, me, "up1"));
    emit chat.SendImageMessage("https://files.example.com/p.png", "up1");
    emit chat.SendFileMessage("https://files.example.com/s.zip", "s.zip", "application/zip", 99, "up2");
    EXPECT_EQ(kDeliveryFailed, StatusOf(chat, me, "up1"));
    EXPECT_EQ(kDeliveryFailed, StatusOf(chat, me, "up2"));
    EXPECT_TRUE(chat.PendingMessageIds().empty());
}

TEST_F(SingleChatWindow, ASentTextFailsAfterSixtySecondsWithoutConfirmationAndAResendKeepsItsId) {
    // A worker takes the messages; its session is gone, so nothing ever confirms them.
    XMPP::xmppWorker worker(std::make_shared<XMPP::Processor>(nullptr));
    XMPP::SetWorkerForTesting(&worker);
    struct Restore {
        ~Restore() { XMPP::SetWorkerForTesting(nullptr); }
    } restore;
    SingleChat chat(peer);
    chat.show();
    chat.SendText("one", {});
    chat.SendText("two", {});
    const std::string first = "sc" + chat.NewMessageId().substr(2, 6) + "0";
    const std::string second = first.substr(0, 8) + "1";
    EXPECT_EQ(kDeliverySending, StatusOf(chat, me, first));
    // The peer confirms the second in time; the first stays unconfirmed.
    timers->Advance(30000);
    chat.OnMessageDelivered(second);
    EXPECT_EQ(kDeliveryDelivered, StatusOf(chat, me, second));
    timers->Advance(30000);
    EXPECT_EQ(kDeliveryFailed, StatusOf(chat, me, first));
    EXPECT_EQ(kDeliveryDelivered, StatusOf(chat, me, second));
    EXPECT_TRUE(chat.PendingMessageIds().empty());

    // Re-sent: a new sending row under the same id, and a new timer.
    ChatMessageListModel* model = chat.GetMessageModel();
    chat.ResendMessage(model->IndexOfMessage(me, first));
    EXPECT_EQ(kDeliverySending, StatusOf(chat, me, first));
    EXPECT_EQ(1u, chat.PendingMessageIds().count(first));
    EXPECT_EQ(2, MessageRows(*model));
    timers->Advance(59999);
    EXPECT_EQ(kDeliverySending, StatusOf(chat, me, first));
    timers->Advance(1);
    EXPECT_EQ(kDeliveryFailed, StatusOf(chat, me, first));
}

// A message the own server acknowledged (stream management) is sent, though the peer's client
// never reports back; an acknowledgement for another chat or of another kind changes nothing.
TEST_F(SingleChatWindow, ASentTextTheServerTookStaysSentWithoutThePeersReport) {
    XMPP::xmppWorker worker(std::make_shared<XMPP::Processor>(nullptr));
    XMPP::SetWorkerForTesting(&worker);
    struct Restore {
        ~Restore() { XMPP::SetWorkerForTesting(nullptr); }
    } restore;
    SingleChat chat(peer);
    chat.show();
    chat.SendText("taken", {});
    chat.SendText("lost", {});
    chat.SendText("late", {});
    const std::string taken = "sc" + chat.NewMessageId().substr(2, 6) + "0";
    const std::string lost = taken.substr(0, 8) + "1", late = taken.substr(0, 8) + "2";
    ChatsHub& hub = ChatsHub::Instance();
    emit hub.messageeventReceived(UIDBare("carol", domain), lost, XMPP::kEventServerAck);
    emit hub.messageeventReceived(peer, lost, XMPP::kEventComposing);
    emit hub.messageeventReceived(peer, taken, XMPP::kEventServerAck);
    EXPECT_EQ(kDeliveryDelivered, StatusOf(chat, me, taken));
    EXPECT_EQ(kDeliverySending, StatusOf(chat, me, lost));
    timers->Advance(SingleChat::kDeliveryTimeoutMs);
    EXPECT_EQ(kDeliveryDelivered, StatusOf(chat, me, taken));
    EXPECT_EQ(kDeliveryFailed, StatusOf(chat, me, lost));
    EXPECT_EQ(kDeliveryFailed, StatusOf(chat, me, late));
    // Taken after the timeout: sent all the same.
    emit hub.messageeventReceived(peer, late, XMPP::kEventServerAck);
    EXPECT_EQ(kDeliveryDelivered, StatusOf(chat, me, late));
    EXPECT_TRUE(chat.PendingMessageIds().empty());
}

TEST_F(SingleChatWindow, ComposingLastsTenSecondsFromTheFirstKeyAndThePeersTypingEndsWhenItGoesOffline) {
    SingleChat chat(peer);
    chat.show();
    QMetaObject::invokeMethod(&chat, "inputKeyPressed");
    EXPECT_TRUE(chat.ComposingSent());
    timers->Advance(6000);
    QMetaObject::invokeMethod(&chat, "inputKeyPressed");  // a running timer is not restarted
    timers->Advance(4000);
    EXPECT_FALSE(chat.ComposingSent());

    emit chat.UpdateRemoteChatState(XMPP::kChatComposing);
    ChatMessageListModel* model = chat.GetMessageModel();
    // Peers shown as typing in the typing row.
    const auto typingRows = [model] {
        int n = 0;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i, 0);
            if (index.data(kChatRoleKind).toInt() != kChatItemTyping) continue;
            const auto row = index.data(kChatRoleRow).value<std::shared_ptr<ChatStateData>>();
            if (row) n += static_cast<int>(row->states.size());
        }
        return n;
    };
    EXPECT_EQ(1, typingRows());
    chat.SetStatus(0);
    EXPECT_EQ(0, typingRows());
}

TEST_F(SingleChatWindow, AHistoryPageThatAnswersNoCurrentRequestIsDropped) {
    SingleChat chat(peer);
    chat.show();
    ASSERT_EQ(0, chat.HistoryRequestId());
    ResultChatMessage stale;
    stale.Body = "from a cancelled request";
    stale.Direction = 1;
    stale.UTCTime = QDateTime::currentMSecsSinceEpoch();
    stale.SenderMessageId = "old1";
    emit chat.FetchMsgArchiveResultCallback(41, {stale});
    Settle();
    EXPECT_EQ(0, MessageRows(*chat.GetMessageModel()));
}

// An older page arrives while the user reads in the middle, or at the very top where the
// window asks for it: the first message shown stays where it was (the view keeps it; the
// window must not move the view itself).
TEST_F(SingleChatWindow, AnOlderPageKeepsTheMessageAtTheTopInPlace) {
    const int64_t t0 = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();
    auto page = [&](int first, int count) {
        resultChatMessageList_t records;
        for (int i = first + count - 1; i >= first; --i) {  // newest first, as the archive answers
            ResultChatMessage r;
            r.Body = "message " + std::to_string(i) + std::string(static_cast<size_t>(i % 4) * 30, 'x');
            r.Direction = i % 3 ? 1 : 0;
            r.UTCTime = t0 + i * 60000LL;
            r.SenderMessageId = "h" + std::to_string(i);
            r.ServerAcked = true;
            records.push_back(r);
        }
        return records;
    };
    for (const ChatViewStart start : {ChatViewStart::Middle, ChatViewStart::Top}) {
        SCOPED_TRACE(ChatViewStartName(start));
        SingleChat chat(peer);
        chat.resize(700, 600);
        chat.show();
        QMetaObject::invokeMethod(&chat, "p_InsertHistoryMessages", Q_ARG(resultChatMessageList_t, page(100, 60)));
        Settle();
        ASSERT_GT(chat.DisplayBox()->verticalScrollBar()->maximum(), 400);
        const auto [before, after] = TopAroundOlderPage(*chat.DisplayBox(), start, [&] {
            QMetaObject::invokeMethod(&chat, "p_InsertHistoryMessages", Q_ARG(resultChatMessageList_t, page(40, 60)));
        });
        ASSERT_FALSE(before.first.empty());
        EXPECT_EQ(before, after);
        EXPECT_TRUE(chat.GetMessageModel()->IndexOfMessage(peer, "h40").isValid());
    }
}

// Events of one kind that reach an object, counted as they pass.
class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : type_(type) {}
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++count;
        return false;
    }

private:
    QEvent::Type type_;
};

// A burst from the core, queued to the window faster than it takes them (a contact flooding the
// chat): every message is shown once, in the order sent, and the view ends at the bottom; the
// view is asked to scroll a few times for the burst, not once a message (each such call lays
// the view out).
TEST_F(SingleChatWindow, ABurstOfReceivedMessagesIsShownInOrderAndScrolledToOnce) {
    constexpr int kBurst = 300;
    SingleChat chat(peer);
    chat.resize(700, 600);
    chat.show();
    ASSERT_TRUE(chat.IsPrimary());
    Settle();
    EventCounter calls(QEvent::MetaCall);
    chat.DisplayBox()->installEventFilter(&calls);
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    ChatsHub& hub = ChatsHub::Instance();
    std::thread core([&] {
        for (int i = 0; i < kBurst; ++i)
            emit hub.messageReceived(peer, "burst " + std::to_string(i), "b" + std::to_string(i), t0.addMSecs(i),
                                     false, false, 0, QDateTime());
    });
    core.join();
    ChatMessageListModel* model = chat.GetMessageModel();
    ASSERT_TRUE(Pump([&] { return model->IndexOfMessage(peer, "b" + std::to_string(kBurst - 1)).isValid(); }));
    Settle();
    std::vector<std::string> shown, sent;
    for (int i = 0; i < model->rowCount(); ++i)
        if (const auto row = model->MessageAt(i)) shown.push_back(row->msgId);
    for (int i = 0; i < kBurst; ++i) sent.push_back("b" + std::to_string(i));
    EXPECT_EQ(shown, sent);
    // The view lays its rows out on a timer of its own, which a few passes of the event loop
    // may not reach yet (an optimised build gets there first): waited for, bounded.
    const QScrollBar* bar = chat.DisplayBox()->verticalScrollBar();
    EXPECT_TRUE(Pump([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum();
    EXPECT_LE(calls.count, 5);
}

TEST_F(SingleChatWindow, UploadsEndingAfterTheWindowClosedTouchNothingAndAFailingOneFailsItsRow) {
    QPixmap picture(8, 8);
    picture.fill(Qt::red);
    // Closed at once: whatever the uploader reports later finds no window.
    {
        auto chat = std::make_unique<SingleChat>(peer);
        chat->show();
        chat->SendImage(picture, "/tmp/none.png", std::string());
        ASSERT_EQ(1u, chat->ActiveUploads());
        chat.reset();
    }
    // Left open: the upload (no asset store here) fails and so does its row.
    SingleChat chat(peer);
    chat.show();
    QSignalSpy failed(&chat, &SingleChat::UploadMessageImageFailed);
    chat.SendImage(picture, "/tmp/none.png", std::string());
    ChatMessageListModel* model = chat.GetMessageModel();
    ASSERT_EQ(kChatItemOwnImage, model->index(model->rowCount() - 1, 0).data(kChatRoleKind).toInt());
    ASSERT_TRUE(Pump([&] { return failed.count() == 1; }));
    const std::string id = failed.at(0).at(0).value<std::string>();
    EXPECT_EQ(kDeliveryFailed, StatusOf(chat, me, id));
    EXPECT_EQ(0u, chat.ActiveUploads());
    Settle();
}

// A picture of the preview strip is sent from its file: its row comes at once, and the file is
// read at full size (for the upload and for the bubble) only on workers.
TEST_F(SingleChatWindow, APreviewPictureIsReadOnlyOffTheGuiThreadWhenSent) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("big.png"));
    QImage(64, 48, QImage::Format_RGB32).save(png);
    std::atomic<int> reads{0}, guiReads{0};
    SetOrientedImageFileReadObserverForTesting([&](const std::string&) {
        ++reads;
        if (QThread::currentThread() == qApp->thread()) ++guiReads;
    });
    struct Restore {
        ~Restore() { SetOrientedImageFileReadObserverForTesting(nullptr); }
    } restore;
    SingleChat chat(peer);
    chat.resize(700, 400);
    chat.show();
    QSignalSpy failed(&chat, &SingleChat::UploadMessageImageFailed);
    QPixmap thumbnail(8, 8);
    thumbnail.fill(Qt::green);
    chat.AddImagePreview(thumbnail, png.toStdString());
    chat.SendPreviewItems();
    ChatMessageListModel* model = chat.GetMessageModel();
    ASSERT_EQ(kChatItemOwnImage, model->index(model->rowCount() - 1, 0).data(kChatRoleKind).toInt());
    // No asset store here: the upload fails once the worker has read the file.
    ASSERT_TRUE(Pump([&] { return failed.count() == 1; }));
    Settle();
    EXPECT_GE(reads.load(), 1);
    EXPECT_EQ(guiReads.load(), 0);
}

class PinnedBannerTest : public ConversationTest {};

TEST_F(PinnedBannerTest, ShowsTheLatestPinWithItsCountSenderAndPlaceholders) {
    struct Case {
        std::vector<pinnedMessage> pins;
        std::string preview, sender, count;
    };
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    auto pin = [&](const std::string& id, int secs, const std::string& sender, uint8_t type, const std::string& text) {
        pinnedMessage p;
        p.msgId = id;
        p.pinnedAt = t0.addSecs(secs);
        p.msgAt = t0;
        p.msgSender = sender;
        p.msgType = type;
        p.msgPreview = text;
        return p;
    };
    const std::vector<Case> cases = {
        {{pin("a", 1, "bob", kPinnedText, "first"), pin("b", 30, "carol", kPinnedText, "latest"),
          pin("c", 5, "bob", kPinnedText, "middle")},
         "latest", "carol's message", "+ 3"},
        {{pin("a", 1, "bob", kPinnedImage, "")}, "[Image]", "bob's message", "+ 1"},
        {{pin("a", 1, "bob", kPinnedFile, "")}, "[File]", "bob's message", "+ 1"},
        {{pin("a", 1, "bob", kPinnedText, "")}, "[Message]", "bob's message", "+ 1"},
        {{pin("a", 1, "bob", kPinnedImage, "caption")}, "caption", "bob's message", "+ 1"},
        // The banner has one line for the preview: a text of several lines reads as one.
        {{pin("a", 1, "bob", kPinnedText, "first line\nsecond\r\n\nthird\u2028fourth")},
         "first line second third fourth", "bob's message", "+ 1"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ChatMessageListModel model;
        PinnedChatProxyModel proxy;
        proxy.setSourceChatModel(&model);
        QWidget host;
        PinnedMessagesBanner banner(&host);
        banner.SetModel(&proxy);
        EXPECT_TRUE(banner.isHidden());
        model.SetPinnedMessages(cases[i].pins);
        EXPECT_FALSE(banner.isHidden());
        EXPECT_EQ(cases[i].preview, banner.PreviewText().toStdString());
        EXPECT_EQ(cases[i].sender, banner.SenderText().toStdString());
        EXPECT_EQ(cases[i].count, banner.countButton->text().toStdString());
        banner.SetModel(nullptr);
        EXPECT_TRUE(banner.isHidden());
        banner.SetModel(&proxy);
        EXPECT_FALSE(banner.isHidden());
        model.SetPinnedMessages({});
        EXPECT_TRUE(banner.isHidden());
    }
}

TEST(CPUIndicator, LightsOneBarPerStep) {
    const std::vector<std::pair<int, int>> cases = {{0, 0},   {15, 0}, {16, 1}, {32, 1}, {33, 2}, {49, 2}, {50, 3},
                                                    {65, 3},  {66, 4}, {82, 4}, {83, 5}, {97, 5}, {98, 6}, {100, 6}};
    for (const auto& [usage, bars] : cases) EXPECT_EQ(bars, CPUIndicatorWidget::LitBars(usage)) << usage;
}

}  // namespace
