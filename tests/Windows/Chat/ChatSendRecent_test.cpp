// Sending from a conversation of the chats pane brings that chat into the recent list and
// selects it; a conversation outside the pane leaves the list alone.
#include <QTest>
#include <gtest/gtest.h>

#include "ChatPaneTestSupport.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/chat_widget/ChatSendInterface.h"

namespace {

// A pane conversation with a real bar that records what it sends.
class SendingPaneWidget : public ChatWidget, public ChatSendInterface {
public:
    // No parent is passed to ChatWidget, so the conversation is a top-level window of its own that
    // the test can hold on the stack.
    explicit SendingPaneWidget(const ChatItemId_t& chat) : chat_(chat) {
        // The bar is a child of the widget, so Qt deletes it along with the conversation.
        bar = new ChatInputBoxBar(this);
        // The widget is its own send interface: what the bar sends arrives in SendText below.
        bar->SetChatSendInterface(this);
        // SetXMPPConnected does nothing in this class, so the box is given its connected state
        // here.
        bar->inputbox->SetConnected(true);
    }
    void SetXMPPConnected(bool) override {}
    void OnChatsSynced() override {}
    ChatItemId_t GetChatId() const override { return chat_; }

    bool HasPreviewItems() override { return false; }
    void SendPreviewItems() override {}
    void AddImagePreview(const QPixmap&, const std::string&) override {}
    void AddFilePreview(const std::string&) override {}
    void ShowReplyPreview(int, const std::string&, const std::string&, const std::string&) override {}
    void SendImage(const QPixmap&, const std::string&, std::string) override {}
    void SendFile(const std::string&, std::string) override {}
    void CancelFileUpload(int) override {}
    void ResendMessage(const QModelIndex&) override {}
    void scrollToBottom() override {}
    bool CanSendPriorityMessage() override { return false; }
    // One entry per send, so the size of the vector counts the sends. The markup is dropped.
    void SendText(const std::string& text, const XMPP::ChatMessageMarkup&) override { sent.push_back(text); }

    ChatInputBoxBar* bar = nullptr;
    std::vector<std::string> sent;

private:
    ChatItemId_t chat_;
};

class ChatSendRecentTest : public ChatPaneTest {};

TEST_F(ChatSendRecentTest, SendingShowsTheRecentListWithTheChatSelected) {
    ChatMain pane;
    pane.resize(800, 600);
    pane.show();
    // Starting from mode 1 makes the 0 expected later a change that the send brought about.
    pane.SetViewMode(1);
    // Without a row beforehand, the one found after the send must come from it.
    ASSERT_EQ(nullptr, RowOf(pane, carol));

    SendingPaneWidget conversation({UID(carol), ChatTypeSingle});
    conversation.show();
    conversation.bar->inputbox->setFocus();
    QTest::keyClicks(conversation.bar->inputbox, "hello");
    QTest::keyClick(conversation.bar->inputbox, Qt::Key_Return);
    QCoreApplication::processEvents();

    ASSERT_EQ(std::vector<std::string>{"hello"}, conversation.sent);
    EXPECT_EQ(0, pane.ViewMode());
    EXPECT_NE(nullptr, RowOf(pane, carol));
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(nullptr, pane.p_GetActiveChatWidget());
    EXPECT_EQ(UIDBare(pane.p_GetActiveChatWidget()->GetChatId().uid), carol);

    // Nothing typed, nothing sent: the list stays as it is.
    pane.SetViewMode(1);
    // The same box is used again: had the first send left "hello" in it, this Return would send a
    // second time.
    QTest::keyClick(conversation.bar->inputbox, Qt::Key_Return);
    EXPECT_EQ(1u, conversation.sent.size());
    EXPECT_EQ(1, pane.ViewMode());
}

}  // namespace
