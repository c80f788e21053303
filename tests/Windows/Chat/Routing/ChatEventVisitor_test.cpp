// The UI visitor and the room hand-offs: which event becomes which signal of the chats pane.
#include <gloox/jid.h>
#include <gtest/gtest.h>

#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "support/LogCapture.h"
#include "RoutingTestSupport.h"
#include "Windows/Chat/ChatEventVisitor.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/chat_widget/groupchat/RoomConversation.h"

namespace {

// The content kinds MessageWith can build. Text leaves the message's content at its default, and
// the other values each pick one alternative of the content variant.
enum class Body { Text, Styled, Image, File };

// Body, peer, id and time are the same for each message, so two rows of a table differ only in
// content and message class. Text and content are set independently: a picture message still
// carries "hello", but the pane must be handed the picture.
XMPP::MessageRecv MessageWith(const UIDBare& from, Body body) {
    XMPP::MessageRecv m;
    m.type = XMPP::kMessageChat;
    m.peer = UID("bob", "example.com", "phone");
    m.body = "hello";
    m.messageId = "m1";
    m.time = XMPP::TimeRecordFromMs(1700000000000ULL);
    switch (body) {
        case Body::Text: break;
        // One mention and an empty second list. The pane records mentions.size(), here 1, and that
        // is what Route turns into " styled".
        case Body::Styled: m.content = XMPP::ReceivedReferences{{{"me@example.com", 0, 3}}, {}}; break;
        case Body::Image: m.content = XMPP::ReceivedImage{"https://files.example.com/a.png", ""}; break;
        case Body::File:
            m.content = XMPP::ReceivedFile{"https://files.example.com/r.pdf", "r.pdf", "application/pdf", 9};
            break;
    }
    return m;
}

// Runs the visitor with a live ChatWindowManager and a recording pane. The pane is a member, so it
// is attached to the hub before SetUp starts the manager and outlives the stop in TearDown.
class VisitorRoutingTest : public ChatRoutingTest {
protected:
    void SetUp() override {
        ChatRoutingTest::SetUp();
        // The manager is started with a null directory; the cast gives the null its pointer type.
        ZumiService<ChatWindowManager>::StartService(static_cast<SingleChatDirectory*>(nullptr));
        ASSERT_TRUE(ChatWindowManager::Instance());
    }
    void TearDown() override {
        // googletest runs TearDown even after a fatal failure in SetUp, so there may be no manager
        // to stop here.
        if (const auto manager = ChatWindowManager::Instance()) manager->StopService();
        // The flag is global. Left at true by the quitting test, it would make later tests in the
        // same process lose their pictures and files.
        gApplicationQuitting = false;
        ChatRoutingTest::TearDown();
    }
    // "" when nothing reached the pane; else "<signal>[ carbon][ styled]".
    std::string Route(XMPP::MessageClass kind, Body body) {
        // An empty weak_ptr cannot be locked, so the visitor works here without a processor.
        XMPPEventVisitor visitor{std::weak_ptr<XMPP::Processor>()};
        visitor.MessageRecvHook(MessageWith(bob, body), kind);
        // Take processes the queued events first, so a signal still on its way to the pane is
        // counted too.
        const auto seen = pane.Take();
        if (seen.empty()) return "";
        // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void.
        // The return for an empty record above is what makes seen[0] valid.
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].who, bob);
        // A carbon with one mention gives "messageReceived carbon styled"; the same message
        // without either gives "messageReceived".
        return seen[0].name + (seen[0].carbon ? " carbon" : "") + (seen[0].mentions ? " styled" : "");
    }
    RecordingPane pane;
};

// Crosses six message kinds with the four contents. An empty expectation means that none of the
// signals RecordingPane connects was emitted, not that the visitor did nothing at all.
TEST_F(VisitorRoutingTest, EachKindAndContentReachesItsSignalOrNothing) {
    struct Row {
        // Held as a plain number and cast to MessageClass at the call, which also lets the trace
        // print it.
        int kind;
        Body body;
        const char* expected;
    } rows[] = {
        {0, Body::Text, "messageReceived"},         {0, Body::Styled, "messageReceived styled"},
        {0, Body::Image, "imageReceived"},          {0, Body::File, "fileReceived"},
        // Online notices only show the tray balloon; their pictures and files are dropped.
        {1, Body::Text, ""},                        {1, Body::Styled, ""},
        {1, Body::Image, ""},                       {1, Body::File, ""},
        {2, Body::Text, "systemmessageReceived"},   {2, Body::Styled, "systemmessageReceived"},
        {2, Body::Image, ""},                       {2, Body::File, ""},
        // Waiting-room messages go to the clinic dashboard only, whatever they carry.
        {3, Body::Text, ""},                        {3, Body::Styled, ""},
        {3, Body::Image, ""},                       {3, Body::File, ""},
        {5, Body::Text, "messageReceived carbon"},  {5, Body::Styled, "messageReceived carbon styled"},
        {5, Body::Image, "imageReceived carbon"},   {5, Body::File, "fileReceived carbon"},
        {9, Body::Text, ""},                        {9, Body::Styled, ""},
        {9, Body::Image, ""},                       {9, Body::File, ""},
    };
    for (const Row& row : rows) {
        // Route checks the count and the peer itself, and a failure there would show just the line
        // in Route. The trace adds the row, for example "kind 5 content 1" for a styled carbon.
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " content " << static_cast<int>(row.body));
        EXPECT_EQ(Route(static_cast<XMPP::MessageClass>(row.kind), row.body), row.expected);
    }
}

// The quitting flag stops pictures and files that come through the visitor, while a room picture
// handed to GroupChatRoomUI under the same flag must still arrive.
TEST_F(VisitorRoutingTest, QuittingDropsOneToOnePicturesButNotRoomPictures) {
    gApplicationQuitting = true;
    EXPECT_EQ(Route(XMPP::kClassChat, Body::Image), "");
    EXPECT_EQ(Route(XMPP::kClassChat, Body::File), "");
    XMPP::GroupChatRoomRecvMessage m;
    m.room = "team";
    m.sender = "bob";
    m.messageId = "g1";
    m.content = XMPP::ReceivedImage{"https://files.example.com/g.png", ""};
    GroupChatRoomUI::HandleGroupChatRoomRecvMessage(m);
    const auto seen = pane.Take();
    // Both Route calls emptied the record, so the one entry here can come from the room message
    // alone.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "onReceiveGroupImage");
}

// The room names a sender by the escaped node of its address: an e-mail account is the
// account itself, not a user whose name holds "\\40", live and in the room's stored history.
TEST_F(VisitorRoutingTest, ARoomMessagesSenderIsTheAccountBehindTheEscapedNode) {
    const struct {
        const char* sender;
        UIDBare expected;
    } rows[] = {
        {"bob", UIDBare("bob", GetDefaultUserDomain())},
        {"alice\\40corp.example", UIDBare("alice@corp.example", GetDefaultUserDomain())},
        {"carol@other.example", UIDBare(gloox::JID("carol@other.example"))},
    };
    for (const auto& row : rows) {
        XMPP::GroupChatRoomRecvMessage m;
        m.room = "team";
        m.sender = row.sender;
        m.body = "hi";
        GroupChatRoomUI::HandleGroupChatRoomRecvMessage(m);
        const auto seen = pane.Take();
        // Fatal, because the next check indexes seen[0]. The sender is streamed to name the
        // failing row.
        ASSERT_EQ(seen.size(), 1u) << row.sender;
        EXPECT_EQ(seen[0].sender, row.expected) << row.sender << " " << seen[0].sender.ToString();
        // The archive keeps the sender as the room gave it: its rows name the same account.
        EXPECT_EQ(RoomConversation::MemberUid(row.sender), row.expected) << row.sender;
    }
}

TEST_F(VisitorRoutingTest, RoomMessagesInfoAndEvents) {
    const UIDBare team = GroupChatRoomUI::RoomUID("team");
    // Guards the comparisons with team below: if RoomUID gave a null UID, a signal that carried a
    // null room would compare equal and pass.
    ASSERT_FALSE(team.IsNull());
    // One row for each content the test sends; the content alone selects the signal, as room,
    // sender and text stay the same.
    struct Row {
        XMPP::ReceivedContent content;
        const char* expected;
    } rows[] = {
        {std::monostate{}, "groupChatReceived"},
        {XMPP::ReceivedReferences{{{"me@example.com", 0, 3}}, {}}, "groupChatReceivedWithStyling"},
        {XMPP::ReceivedImage{"https://files.example.com/g.png", ""}, "onReceiveGroupImage"},
        {XMPP::ReceivedFile{"https://files.example.com/g.pdf", "g.pdf", "application/pdf", 4}, "onReceiveGroupFile"},
    };
    for (const Row& row : rows) {
        XMPP::GroupChatRoomRecvMessage m;
        m.room = "team";
        m.sender = "bob";
        m.body = "hi";
        m.content = row.content;
        GroupChatRoomUI::HandleGroupChatRoomRecvMessage(m);
        const auto seen = pane.Take();
        ASSERT_EQ(seen.size(), 1u) << row.expected;
        EXPECT_EQ(seen[0].name, row.expected);
        // The first argument of a group signal is the room and not the sender, so each row must
        // report team here.
        EXPECT_EQ(seen[0].who, team);
    }

    XMPP::GroupChatRoomInfo info;
    info.room = "team";
    info.title = "The Team";
    GroupChatRoomUI::HandleInfo(info);
    auto seen = pane.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "updateGroupChatInfo");
    EXPECT_EQ(seen[0].who, team);
    // The title arrives as roomName of the info structure, which the recorder stores as text.
    EXPECT_EQ(seen[0].text, "The Team");

    // Only an accepted invitation is an invitation notice; a created room is not.
    GroupChatRoomUI::HandleEvent({"team", "", XMPP::XmppGroupChatRoom::kEventCreated});
    EXPECT_TRUE(pane.Take().empty());
    GroupChatRoomUI::HandleEvent({"team", "alice", XMPP::XmppGroupChatRoom::kEventInvitationAccepted});
    seen = pane.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "OnReceiveGroupChatInvite");
    // The recorder joins the room and the inviting user with "/", so this one string checks both
    // arguments and their order.
    EXPECT_EQ(seen[0].text, "team/alice");
}

// An empty list is news as well: it tells the pane that there are no rooms. The recorder stores
// the number of rooms as text, hence "0", and the initial flag in the carbon field.
TEST_F(VisitorRoutingTest, AnEmptyRoomListStillReachesThePane) {
    for (const bool initial : {true, false}) {
        GroupChatRoomUI::ReportChatRoomList({}, initial);
        const auto seen = pane.Take();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, "updateGroupChatList");
        EXPECT_EQ(seen[0].text, "0");
        EXPECT_EQ(seen[0].carbon, initial);
    }
}

// Without a chats pane (and so without the manager it runs) events are dropped, one log line
// per kind however many arrive.
TEST_F(ChatRoutingTest, WithoutAPaneEachKindOfEventIsDroppedWithOneLogLine) {
    // This test uses the base fixture, which creates neither a pane nor a manager. Both live in
    // process-wide singletons, so the two assertions make sure that no earlier test left one
    // behind.
    ASSERT_FALSE(ChatWindowManager::Instance());
    ASSERT_FALSE(ChatsHub::Instance().HasPane());
    zumi_test::LogCapture log;
    XMPPEventVisitor visitor{std::weak_ptr<XMPP::Processor>()};
    // Three rounds of three events make nine drops, but just three log lines: one for each signal
    // name.
    for (int i = 0; i < 3; ++i) {
        visitor.MessageRecvHook(MessageWith(bob, Body::Text), XMPP::kClassChat);
        visitor.MessageRecvHook(MessageWith(bob, Body::Image), XMPP::kClassChat);
        GroupChatRoomUI::ReportChatRoomList({{"team", true}}, true);
    }
    EXPECT_EQ(log.Count("ChatsHub: no chats pane, messageReceived dropped"), 1u) << log.Text();
    EXPECT_EQ(log.Count("ChatsHub: no chats pane, imageReceived dropped"), 1u) << log.Text();
    EXPECT_EQ(log.Count("ChatsHub: no chats pane, updateGroupChatList dropped"), 1u) << log.Text();
}

TEST(ChatMessageTimeTest, StampsParseWithTheirOffsetElseTheReceptionTime) {
    // The 123 milliseconds show that the fallback keeps the reception time to the millisecond.
    const XMPP::TimeRecord received = XMPP::TimeRecordFromMs(1700000000123ULL);
    // The last second of a month in UTC. The stamp "2024-02-01T01:59:59+02:00" is the same
    // instant, two hours ahead on the clock and already in the next month, so a parser that
    // ignored the offset would be off by two hours.
    const qint64 endOfJanuary = QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59), Qt::UTC).toMSecsSinceEpoch();
    struct Row {
        const char* stamp;
        qint64 expectedMs;
    } rows[] = {
        {"2024-01-31T23:59:59.123Z", endOfJanuary + 123},
        {"2024-01-31T23:59:59Z", endOfJanuary},
        {"2024-02-01T01:59:59+02:00", endOfJanuary},
        {"garbage", 1700000000123LL},
        {"", 1700000000123LL},
    };
    for (const Row& row : rows) {
        const QDateTime time = ChatMessageTime(row.stamp, received);
        EXPECT_EQ(time.toMSecsSinceEpoch(), row.expectedMs) << row.stamp;
        // Milliseconds since the epoch are the same in any time zone, so the check above cannot
        // notice a result left in local time or at an offset.
        EXPECT_EQ(time.timeSpec(), Qt::UTC) << row.stamp;
    }
}

}  // namespace
