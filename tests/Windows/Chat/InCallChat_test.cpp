// The in-call chat: the meeting's running participants with converted roles, rows from the
// meeting chat, and the end of the meeting, which empties the list and keeps the messages.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

#include "ChatTestSupport.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/incallchat/InCallChat.h"

namespace {

class InCallChatTest : public ChatModelTest {
protected:
    void SetUp() override {
        ChatModelTest::SetUp();
        InCallChatServices services;
        services.addMeetingStateCallback = [this](std::function<void(const UIDBare&, int)> changed) {
            stateChanged = changed;
            return 7;
        };
        services.removeMeetingStateCallback = [this](int id) { removed.push_back(id); };
        services.users = [this] { return users; };
        services.isInMeeting = [this] { return inMeeting; };
        InCallChatServices::Set(services);
    }
    void TearDown() override {
        InCallChatServices::Set({});
        ChatModelTest::TearDown();
    }
    std::function<void(const UIDBare&, int)> stateChanged;
    std::vector<int> removed;
    std::vector<InCallChatServices::User> users;
    bool inMeeting = true;
};

TEST(InCallChatRoles, AffiliationsSwapAdminAndOwnerAndUnknownsAreInvalid) {
    const int affiliations[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 3}, {5, 5}, {7, 5}, {-1, 5}};
    for (const auto& [meeting, list] : affiliations) EXPECT_EQ(InCallChat::ConvertAffiliation(meeting), list) << meeting;
    const int roles[][2] = {{0, 0}, {3, 3}, {4, 4}, {9, 4}, {-2, 4}};
    for (const auto& [meeting, list] : roles) EXPECT_EQ(InCallChat::ConvertRole(meeting), list) << meeting;
}

TEST_F(InCallChatTest, RunningParticipantsRowsAndTheEndOfTheMeeting) {
    const UIDBare carol("carol", "example.com"), dan("dan", "example.com");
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

        chat.ReceiveMessage("bob", "hello all", "m1");
        chat.ReceiveMessage("carol", "", "m2");
        const int rows = chat.GetMessageModel()->rowCount();
        EXPECT_GT(rows, 0);
        // A styled row whose mention ranges cannot be read still shows its text.
        XMPP::ChatMessageMarkup broken;
        broken.mentions.push_back({"nobody@example.com", 50, 3});
        chat.ReceiveStyledMessage("carol", "see this", "m3", broken);
        EXPECT_GT(chat.GetMessageModel()->rowCount(), rows);
        const int kept = chat.GetMessageModel()->rowCount();

        ASSERT_TRUE(stateChanged);
        stateChanged(UIDBare("erin", "example.com"), 3);
        QCoreApplication::processEvents();
        EXPECT_EQ(chat.ParticipantCount()->text(), "(3)");
        inMeeting = false;
        for (const UIDBare& u : {bob, carol, UIDBare("erin", "example.com")}) stateChanged(u, 5);
        QCoreApplication::processEvents();
        EXPECT_EQ(chat.ParticipantCount()->text(), "(0)");
        EXPECT_FALSE(chat.IsMeetingActive());
        EXPECT_FALSE(chat.InputBar()->inputbox->isEnabled());
        EXPECT_FALSE(chat.InputBar()->isEnabled());
        EXPECT_EQ(chat.InputBar()->inputbox->placeholderText(), "This chat is no longer active");
        EXPECT_EQ(chat.GetMessageModel()->rowCount(), kept) << "the messages stay";
        EXPECT_EQ(chat.NewMessageId().substr(0, 3), "icc");
    }
    EXPECT_EQ(removed, std::vector<int>{7}) << "the observer goes with the widget";
}

}  // namespace
