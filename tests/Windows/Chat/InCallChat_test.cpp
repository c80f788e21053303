// The in-call chat: the meeting's running participants with converted roles, rows from the
// meeting chat, and the end of the meeting, which empties the list and keeps the messages; a
// row's menu offers Reply, and files dropped on the chat become preview entries.
#include <QTest>
#include <QVBoxLayout>
#include <QPushButton>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "ChatTestSupport.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/ChatInputPreview.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/incallchat/InCallChat.h"
#include "support/TestFolders.h"

namespace {

// Lets a test play the meeting: it fills users before the chat is built and afterwards calls
// stateChanged with a user and a state. In these tests state 3 means running and state 5 means
// gone.
class InCallChatTest : public ChatModelTest {
protected:
    void SetUp() override {
        ChatModelTest::SetUp();
        InCallChatServices services;
        services.addMeetingStateCallback = [this](std::function<void(const UIDBare&, int)> changed) {
            stateChanged = changed;
            // A recognisable number for the observer, which the chat has to hand back on
            // destruction; it ends up in removed.
            return 7;
        };
        services.removeMeetingStateCallback = [this](int id) { removed.push_back(id); };
        // Read from the fixture at the time of the call, so users must be filled before the chat
        // is created.
        services.users = [this] { return users; };
        services.isInMeeting = [this] { return inMeeting; };
        InCallChatServices::Set(services);
    }
    void TearDown() override {
        // The services refer to this fixture, so they are emptied before it goes.
        InCallChatServices::Set({});
        ChatModelTest::TearDown();
    }
    std::function<void(const UIDBare&, int)> stateChanged;
    std::vector<int> removed;
    std::vector<InCallChatServices::User> users;
    bool inMeeting = true;
};

TEST(InCallChatRoles, AffiliationsSwapAdminAndOwnerAndUnknownsAreInvalid) {
    // The pairs are meeting value and list value. 3 and 4 change places, 0, 1, 2 and 5 stay as
    // they are, and values outside the range, such as 7 and -1, become 5.
    const int affiliations[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 3}, {5, 5}, {7, 5}, {-1, 5}};
    for (const auto& [meeting, list] : affiliations) EXPECT_EQ(InCallChat::ConvertAffiliation(meeting), list) << meeting;
    // Roles keep their numbers, and values outside the range become 4.
    const int roles[][2] = {{0, 0}, {3, 3}, {4, 4}, {9, 4}, {-2, 4}};
    for (const auto& [meeting, list] : roles) EXPECT_EQ(InCallChat::ConvertRole(meeting), list) << meeting;
}

TEST_F(InCallChatTest, RunningParticipantsRowsAndTheEndOfTheMeeting) {
    const UIDBare carol("carol", "example.com"), dan("dan", "example.com");
    // After the user come state, affiliation and role. Bob's affiliation 3 turns into 4. Carol's 7
    // and 9 are both unknown and become 5 and 4. Dan's state is 1, not running, so he is left out.
    users = {{bob, 3, 3, 2}, {carol, 3, 7, 9}, {dan, 1, 0, 0}};
    {
        InCallChat chat;
        EXPECT_EQ(chat.ParticipantCount()->text(), "(2)") << "only running users";
        ASSERT_TRUE(chat.Members()->GetMember(bob));
        EXPECT_EQ(chat.Members()->GetMember(bob)->affiliation, 4) << "Admin stays Admin";
        EXPECT_EQ(chat.Members()->GetMember(carol)->affiliation, 5);
        EXPECT_EQ(chat.Members()->GetMember(carol)->role, 4);
        EXPECT_FALSE(chat.Members()->GetMember(dan));
        EXPECT_TRUE(chat.InputBar()->inputbox->isEnabled());
        // Rows name their senders; no reactions under a meeting's messages.
        ASSERT_TRUE(chat.findChild<ChatDisplayBox*>());
        EXPECT_TRUE(chat.findChild<ChatDisplayBox*>()->Delegate()->showSenderNames);
        EXPECT_FALSE(chat.findChild<ChatDisplayBox*>()->Delegate()->reactionsAllowed);
        // The bubbles count the others who may have read a message: one other reads as a
        // one-to-one chat.
        const auto others = [&chat] { return chat.findChild<ChatDisplayBox*>()->Delegate()->chatKind; };
        // One less than the number of participants, as the user is among them: two give 1, and
        // three give 2 further down.
        EXPECT_EQ(others(), 1);

        chat.ReceiveMessage("bob", "hello all", "m1");
        chat.ReceiveMessage("carol", "", "m2");
        // Counts are compared with each other and not with fixed numbers, because the list holds
        // date rows as well as messages.
        const int rows = chat.GetMessageModel()->rowCount();
        EXPECT_GT(rows, 0);
        // A styled row whose mention ranges cannot be read still shows its text.
        XMPP::ChatMessageMarkup broken;
        // The mention starts at position 50, far beyond the eight characters of "see this".
        broken.mentions.push_back({"nobody@example.com", 50, 3});
        chat.ReceiveStyledMessage("carol", "see this", "m3", broken);
        EXPECT_GT(chat.GetMessageModel()->rowCount(), rows);
        const int kept = chat.GetMessageModel()->rowCount();

        ASSERT_TRUE(stateChanged);
        // Erin was not in the list the chat started with, so a running state for an unknown user
        // has to add her.
        stateChanged(UIDBare("erin", "example.com"), 3);
        // The chat may act on the change on a later turn of the event loop, so the loop is run
        // before the result is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(chat.ParticipantCount()->text(), "(3)");
        EXPECT_EQ(others(), 2);
        stateChanged(carol, 5);
        QCoreApplication::processEvents();
        EXPECT_EQ(others(), 1) << "carol left";
        // Set before the last users leave, so that the chat finds the meeting over when it asks.
        inMeeting = false;
        // Carol is reported gone for the second time. A repeated leave must do no harm, and the
        // count still ends at 0.
        for (const UIDBare& u : {bob, carol, UIDBare("erin", "example.com")}) stateChanged(u, 5);
        QCoreApplication::processEvents();
        EXPECT_EQ(chat.ParticipantCount()->text(), "(0)");
        EXPECT_EQ(others(), 0) << "nobody left";
        EXPECT_FALSE(chat.IsMeetingActive());
        EXPECT_FALSE(chat.InputBar()->inputbox->isEnabled());
        EXPECT_FALSE(chat.InputBar()->isEnabled());
        EXPECT_EQ(chat.InputBar()->inputbox->placeholderText(), "This chat is no longer active");
        EXPECT_EQ(chat.GetMessageModel()->rowCount(), kept) << "the messages stay";
        // New message ids begin with "icc".
        EXPECT_EQ(chat.NewMessageId().substr(0, 3), "icc");
    }
    // The chat was destroyed at the end of the block above. Exactly one removal is expected, with
    // the id given out on registration.
    EXPECT_EQ(removed, std::vector<int>{7}) << "the observer goes with the widget";
}

// Becoming the conversation the user reads, the meeting's chat gives its input box the
// keyboard on the next turn of the event loop; a button held down at that moment keeps it.
TEST_F(InCallChatTest, AutoFocusGivesTheInputBoxTheKeyboardUnlessAButtonIsHeld) {
    users = {{bob, 3, 2, 2}};
    // The window and everything in it are made anew on each pass, so the focus left by the first
    // cannot influence the second.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "a button held down" : "nothing held");
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton("press", &window);
        auto* chat = new InCallChat(&window);
        layout->addWidget(button);
        layout->addWidget(chat);
        window.show();
        window.activateWindow();
        button->setFocus();
        // Asks the window for its own focus widget, which it remembers even when the platform has
        // not made it the active window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.focusWidget() == button; }, 5000));
        // Marks the button as pressed without a mouse, the state in which moving the focus would
        // break off the user's click.
        button->setDown(held);
        chat->autoFocus();
        ChatInputBox* input = chat->InputBar()->inputbox;
        if (!held) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return window.focusWidget() == input; }, 5000));
        } else {
            // Two turns of the loop: the focus step has run by then.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(window.focusWidget(), button);
        }
        button->setDown(false);
    }
}

TEST_F(InCallChatTest, TheRowMenuOffersReplyAndNoMenuForARowWithoutAnId) {
    users = {{bob, 3, 2, 2}};
    InCallChat chat;
    chat.ReceiveMessage("bob", "hello all", "m1");
    ChatMessageListModel* model = chat.GetMessageModel();
    // Finds the message by its id and keeps the first other row, the date heading, which has no
    // message to act on.
    QModelIndex message, other;
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto data = model->MessageAt(row);
        if (data && data->msgId == "m1")
            message = model->index(row, 0);
        else if (!other.isValid())
            other = model->index(row, 0);
    }
    ASSERT_TRUE(message.isValid());
    ASSERT_TRUE(other.isValid()) << "the day's date row";
    auto* view = chat.findChild<ChatDisplayBox*>();
    ASSERT_TRUE(view);

    // Sent first, while no menu exists yet, so a menu found afterwards could have come from this
    // row alone.
    emit view->moreOptionsForMsg(other);
    EXPECT_FALSE(chat.findChild<QMenu*>("messageActionsMenu")) << "no menu on a date row";

    // The bubble's "more" button asks for the menu through the display box.
    emit view->moreOptionsForMsg(message);
    auto* menu = chat.findChild<QMenu*>("messageActionsMenu");
    ASSERT_TRUE(menu);
    // A single action, so front() below is the reply. The check stops the test before that if the
    // menu has changed.
    ASSERT_EQ(1, menu->actions().size()) << "no pins, no reactions in a meeting's chat";
    EXPECT_EQ("Reply", menu->actions().front()->text());
    EXPECT_FALSE(chat.InputBar()->HasReplyMessage());
    // Triggering the action leaves the reply pending in the input bar; nothing has been sent yet.
    menu->actions().front()->trigger();
    EXPECT_TRUE(chat.InputBar()->HasReplyMessage());
    menu->hide();
}

TEST_F(InCallChatTest, DroppedFilesBecomePreviewEntriesOtherDataIsRefused) {
    users = {{bob, 3, 2, 2}};
    zumi_test::TempFolder root("zumi-incall-drop");
    const std::filesystem::path file = std::filesystem::path(root.path()) / "agenda.txt";
    // The stream is a temporary and closes at the end of the statement, so the file is complete on
    // disk before it is dropped.
    std::ofstream(file) << "points";
    // Drag events point to their data without owning it, so both objects are declared here and
    // outlive the events.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QMimeData text;
    text.setText("just words");
    InCallChat chat;
    auto* preview = chat.findChild<ChatInputPreview*>();
    ASSERT_TRUE(preview);
    struct Case {
        const char* what;
        const QMimeData* data;
        bool accepted;
    };
    for (const Case& c : {Case{"files", &files, true}, Case{"plain text", &text, false}}) {
        SCOPED_TRACE(c.what);
        // A drag is offered on entering and again while moving, and the chat has to give the same
        // answer both times.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&chat, &enter);
        EXPECT_EQ(c.accepted, enter.isAccepted());
        QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction | Qt::MoveAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&chat, &move);
        EXPECT_EQ(c.accepted, move.isAccepted());
        // Copy and move are both on offer, and move is the action the chat is expected to settle
        // on.
        if (c.accepted) EXPECT_EQ(Qt::MoveAction, move.dropAction());
    }
    QDropEvent drop(QPointF(12, 12), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&chat, &drop);
    // One address was dropped, so there is one entry. The drop fills the preview and sends nothing
    // by itself.
    ASSERT_EQ(1u, preview->Entries().size());
}

}  // namespace
