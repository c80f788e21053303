// The tool bar against a recording conversation: Return sends attachments then text in
// parts, replies go with the first part, the options menu follows the settings, and the
// file choosers add at most 25 previews.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "../ChatTestSupport.h"
#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ComposeTestSupport.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/EmojiPicker.h"
#include "support/TestFolders.h"
#include "support/QtWaitUntil.h"

namespace {

// Drives the input bar with real keys, clicks and menu actions, and checks what reaches the
// conversation. The RecordingConversation is the bar's parent and its send interface at once, so
// texts, files, images and replies end up in its lists, and its sent list keeps the order across
// kinds. SetUp also ties the preview strip to the bar: when the strip hides, the bar forgets its
// reply. Changed settings are put into effect by handing the send interface to the bar again.
class InputBarTest : public ChatModelTest {
protected:
    // The base set-up runs first, and the box is connected and shown before it takes the focus,
    // because a disabled or hidden widget cannot take typed keys.
    void SetUp() override {
        ChatModelTest::SetUp();
        bar = std::make_unique<ChatInputBoxBar>(&conversation);
        conversation.layout()->addWidget(bar.get());
        bar->SetChatSendInterface(&conversation);
        // Passing the bar as context object ends this connection when the bar is destroyed, so the
        // lambda cannot run on a bar that is gone.
        QObject::connect(conversation.preview, &ChatInputPreview::OnHide, bar.get(),
                         [this] { bar->ClearReplyMessage(); });
        bar->inputbox->SetConnected(true);
        conversation.resize(600, 200);
        conversation.show();
        bar->inputbox->setFocus();
    }
    // The chooser is static and outlives the test, while a test's own chooser may hold references
    // to its locals. One that picks nothing takes its place.
    void TearDown() override {
        ChatInputBoxBar::SetFileChooser([](QWidget*, const QString&, const QString&) { return QStringList(); });
        ChatModelTest::TearDown();
    }
    // Replaces whatever the box held and then presses Return as a real key, so the text takes the
    // same road as a user's.
    void Type(const QString& text) {
        bar->inputbox->setPlainText(text);
        QTest::keyClick(bar->inputbox, Qt::Key_Return);
    }

    ComposeSettingsScope scope;
    RecordingConversation conversation;
    // Declared after conversation so that it is destroyed first. The conversation is its Qt parent
    // and would otherwise delete the bar, leaving this pointer to delete it a second time.
    std::unique_ptr<ChatInputBoxBar> bar;
};

TEST_F(InputBarTest, ReturnSendsTypedTextWithItsLinksAndEmptiesTheBoxQuietly) {
    QTest::keyClicks(bar->inputbox, "  see www.example.com now ");
    // The spy starts after the typing, so it would count just the emptying of the box, which has
    // to happen without a textChanged signal.
    QSignalSpy changed(bar->inputbox, &QTextEdit::textChanged);
    QTest::keyClick(bar->inputbox, Qt::Key_Return);
    ASSERT_EQ(1u, conversation.texts.size());
    EXPECT_EQ("see www.example.com now", conversation.texts[0].text);
    ASSERT_EQ(1u, conversation.texts[0].markup.dataReferences.size());
    // Positions count in the trimmed text and the end is exclusive: "see " takes 0 to 3, and the
    // 15 characters of the link run from 4 up to 19.
    EXPECT_EQ(4, conversation.texts[0].markup.dataReferences[0].begin);
    EXPECT_EQ(19, conversation.texts[0].markup.dataReferences[0].end);
    EXPECT_TRUE(bar->inputbox->toPlainText().isEmpty());
    EXPECT_EQ(0, changed.count());

    // Blanks alone trim to nothing, so no second text is sent.
    QTest::keyClicks(bar->inputbox, "   ");
    QTest::keyClick(bar->inputbox, Qt::Key_Return);
    EXPECT_EQ(1u, conversation.texts.size());
}

TEST_F(InputBarTest, LongTextGoesOutInPartsThatJoinToTheText) {
    // The link starts at 990 and is 20 characters long, so a cut at 1000 would split it. The cut
    // moves back to the start of the link, giving parts of 990 and 510 characters.
    const QString text = QString(989, 'a') + " http://example.com/x " + QString(489, 'b');
    Type(text);
    ASSERT_EQ(2u, conversation.texts.size());
    EXPECT_EQ(990u, conversation.texts[0].text.size());
    EXPECT_EQ(text.toStdString(), conversation.texts[0].text + conversation.texts[1].text);
    ASSERT_EQ(1u, conversation.texts[1].markup.dataReferences.size());
    // Link positions are counted from the start of their own part, so 990 in the whole text
    // becomes 0 here.
    EXPECT_EQ(0, conversation.texts[1].markup.dataReferences[0].begin);
    EXPECT_EQ(20, conversation.texts[1].markup.dataReferences[0].end);
}

TEST_F(InputBarTest, AttachmentsGoBeforeTheTextAndAReplyOnlyWithTheFirstPart) {
    zumi_test::TempFolder root("zumi-bar");
    const std::string file = root.path() + "/a.txt";
    std::ofstream(file) << "x";
    auto model = NewModel();
    Add(*model, alice, "question?", "q1", At(2026, 3, 1, 10, 0));
    // The row is found by its kind, since other rows such as a day separator can stand above the
    // message.
    int row = 0;
    while (model->index(row, 0).data(kChatRoleKind).toInt() != kChatItemRemoteText) ++row;
    bar->SetReplyMessage(model->index(row, 0));
    ASSERT_EQ(1u, conversation.replies.size());
    EXPECT_TRUE(conversation.replies[0].starts_with("1|"));
    EXPECT_TRUE(conversation.replies[0].ends_with("|question?|"));

    // 1200 characters go out as 1000 and 200. The reply travels with the first part and is then
    // dropped, so the second part and later texts do not quote it again.
    Type(QString(1200, 'z'));
    ASSERT_EQ(2u, conversation.texts.size());
    ASSERT_EQ(1u, conversation.texts[0].markup.replies.size());
    EXPECT_EQ("q1", conversation.texts[0].markup.replies[0].id);
    EXPECT_TRUE(conversation.texts[1].markup.replies.empty());
    EXPECT_FALSE(bar->HasReplyMessage());

    conversation.AddFilePreview(file);
    Type("after the file");
    // This one list holds texts and files together, which is what proves that the file left before
    // the text typed after it.
    EXPECT_EQ((std::vector<std::string>{"text:" + std::string(1000, 'z'), "text:" + std::string(200, 'z'),
                                        "file:" + file, "text:after the file"}),
              conversation.sent);
}

TEST_F(InputBarTest, ReturnOnAnEmptyBoxWithAReplyOnlyDropsTheReply) {
    auto model = NewModel();
    const MessageContent picture = ImageContent{"", "https://files.example/p1/thumbnail"};
    model->InsertOrUpdateMessage(alice, &picture, "p1", At(2026, 3, 1, 10, 0), 0, PriorityInfo{}, false);
    int row = 0;
    while (model->index(row, 0).data(kChatRoleKind).toInt() != kChatItemRemoteImage) ++row;
    bar->SetReplyMessage(model->index(row, 0));
    ASSERT_EQ(1u, conversation.replies.size());
    // A picture has no text to quote, so a fixed label stands in for it, followed by the
    // thumbnail's address.
    EXPECT_TRUE(conversation.replies[0].ends_with("|[Image]|https://files.example/p1/thumbnail"))
        << conversation.replies[0];
    EXPECT_TRUE(conversation.preview->isVisible());
    // With neither text nor attachment there is nothing to send, and Return just closes the strip
    // that shows the reply.
    QTest::keyClick(bar->inputbox, Qt::Key_Return);
    EXPECT_TRUE(conversation.sent.empty());
    EXPECT_FALSE(conversation.preview->isVisible());
    EXPECT_FALSE(bar->HasReplyMessage());
}

TEST_F(InputBarTest, OptionsFollowSharingAndPriorityAndPriorityModeSwapsTheButtons) {
    struct Row {
        bool sharingOff, priority, buttonShown;
        std::vector<std::string> actions;
    };
    // The options button shows exactly when its menu would have an entry: with sharing off and no
    // priority messages both are gone, and either feature alone brings the button back.
    const Row rows[] = {{false, false, true, {"Send Images", "Send Files"}},
                        {false, true, true, {"Send Images", "Send Files", "Send Priority Message"}},
                        {true, false, false, {}},
                        {true, true, true, {"Send Priority Message"}}};
    for (const Row& row : rows) {
        ZumiRuntimeSettings::Instance().disableChatFileShare = row.sharingOff;
        conversation.priority = row.priority;
        bar->SetChatSendInterface(&conversation);
        EXPECT_EQ(row.buttonShown, bar->btnOptions->isVisible());
        // The caller owns the returned menu, so it is held here and deleted at the end of the row.
        std::unique_ptr<QMenu> menu(bar->CreateOptionsMenu());
        std::vector<std::string> actions;
        for (QAction* action : menu->actions()) actions.push_back(action->text().toStdString());
        EXPECT_EQ(row.actions, actions);
    }
    // Starts from the state of the last row, where priority messages alone keep the options button
    // visible. In priority mode the way back takes its place.
    bar->actionSendPriorityMessage->trigger();
    EXPECT_TRUE(bar->btnBackToNormalMessaging->isVisible());
    EXPECT_FALSE(bar->btnOptions->isVisible());
    EXPECT_EQ(1, bar->inputbox->m_messageMode);
    EXPECT_EQ("Type a priority message", bar->inputbox->placeholderText());
    QTest::mouseClick(bar->btnBackToNormalMessaging, Qt::LeftButton);
    EXPECT_EQ(0, bar->inputbox->m_messageMode);
    EXPECT_TRUE(bar->btnOptions->isVisible());
}

// A bar made while the session is up and never told of a change (the chat of a call
// window) still shows the priority placeholder; made while it is down, the box waits for its
// first report and keeps the normal one.
TEST_F(InputBarTest, ABarMadeWhileTheSessionIsUpShowsThePriorityPlaceholderUntold) {
    const OwnStatusHooks saved = OwnStatusHooks::Get();
    // The hooks are shared by the whole program, so the destructor puts the saved ones back
    // however the test ends.
    struct Restore {
        OwnStatusHooks hooks;
        ~Restore() { OwnStatusHooks::Set(hooks); }
    } restore{saved};
    conversation.priority = true;
    struct Row {
        int session;  // -1 no session hook, 0 down, 1 up
        const char* placeholder;
    };
    const Row rows[] = {{1, "Type a priority message"}, {0, "Type your messages here"}, {-1, "Type your messages here"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.session);
        OwnStatusHooks hooks = saved;
        // The saved hooks may already hold a session hook, so it is cleared first; otherwise the
        // -1 row would not really test its absence.
        hooks.sessionConnected = nullptr;
        if (row.session >= 0) hooks.sessionConnected = [up = row.session == 1] { return up; };
        OwnStatusHooks::Set(hooks);
        // SetConnected is not called on this bar, unlike the one from SetUp, so a session that is
        // up can be learnt only through the hook.
        ChatInputBoxBar untold(&conversation);
        untold.SetChatSendInterface(&conversation);
        EXPECT_EQ("Type your messages here", untold.inputbox->placeholderText().toStdString());
        untold.actionSendPriorityMessage->trigger();
        EXPECT_EQ(1, untold.inputbox->m_messageMode);
        EXPECT_EQ(row.placeholder, untold.inputbox->placeholderText().toStdString());
        // A box that has had no report stays enabled even when the hook says the session is down.
        EXPECT_TRUE(untold.inputbox->isEnabled());
    }
}

TEST_F(InputBarTest, ChoosersAddAtMostTwentyFiveAndPicturesOnlyWhenTheyLoad) {
    zumi_test::TempFolder root("zumi-bar-choose");
    QStringList many;
    for (int i = 0; i < 30; ++i) {
        const QString path = QString::fromStdString(root.path()) + QString("/f%1.txt").arg(i);
        std::ofstream(path.toStdString()) << "x";
        many << path;
    }
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString png = QString::fromStdString(root.path()) + "/p.png";
    ASSERT_TRUE(image.save(png));
    QString title;
    // The title tells the two choosers apart. The picture chooser also gets a text file, which
    // cannot load as an image and has to be left out.
    ChatInputBoxBar::SetFileChooser([&](QWidget*, const QString& t, const QString&) {
        title = t;
        return t.contains("Image") ? QStringList{many[0], png} : many;
    });
    bar->actionSendFiles->trigger();
    EXPECT_TRUE(conversation.files.empty());  // after the menu has closed
    // The chooser opens later from the event loop, so the result is waited for. Of the 30 files
    // chosen, 25 are added.
    ZUMI_TRY_COMPARE(conversation.files.size(), size_t(25));
    EXPECT_EQ("Select File(s) to send", title);
    bar->actionSendImages->trigger();
    ZUMI_TRY_COMPARE(conversation.images.size(), size_t(1));
    EXPECT_EQ(png.toStdString(), conversation.images[0]);
}

TEST_F(InputBarTest, TheEmojiPickerIsAtLeastFourHundredWideAndInsertsAtTheCaret) {
    bar->inputbox->setPlainText("ab");
    QTest::mouseClick(bar->btnEmoji, Qt::LeftButton);
    auto* picker = qobject_cast<EmojiPicker*>(bar->OpenEmojiPicker());
    ASSERT_NE(nullptr, picker);
    // The picker follows the width of the box but does not go below 400, so a narrow box still
    // gets a usable one.
    EXPECT_EQ(std::max(400, bar->inputbox->width()), picker->width());
    EXPECT_EQ(300, picker->height());
    EXPECT_GT(picker->Tabs()->count(), 0);
    QTextCursor cursor = bar->inputbox->textCursor();
    // The caret moves while the picker is open, which shows that the emoji goes where the caret is
    // when it is picked.
    cursor.setPosition(1);
    bar->inputbox->setTextCursor(cursor);
    emit picker->emojiSelected(QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(QString::fromUcs4(U"a\U0001F600b"), bar->inputbox->toPlainText());
    picker->close();
}

}  // namespace
