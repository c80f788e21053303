// Room names and the addresses derived from them, both ways.
#include "ApplicationLayer/XMPP/xmppRoomNames.h"

#include <gloox/jid.h>
#include <gtest/gtest.h>

#include "ApplicationLayer/Config/zumiXmppDomain.h"

namespace {

class RoomNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = CurrentXmppDomain();
        SetCurrentXmppDomain("zumi.test");
    }
    void TearDown() override { SetCurrentXmppDomain(saved_); }

private:
    std::string saved_;
};

TEST_F(RoomNamesTest, GroupChatRoomAddressesComeBackToTheirNames) {
    EXPECT_EQ(GroupChatRoomJid("team"), "team_chat@conference.zumi.test");
    EXPECT_EQ(GroupChatRoomName("team_chat"), "team");
    EXPECT_EQ(GroupChatRoomName("team_chat_chat"), "team_chat");  // the last "_chat" counts
    EXPECT_EQ(GroupChatRoomName("lobby"), "lobby");
    EXPECT_TRUE(IsVisitChatRoom("a1+b2_visit"));
    EXPECT_FALSE(IsVisitChatRoom("a1+b2_visit_x"));
    EXPECT_FALSE(IsVisitChatRoom("visit"));
}

// A domain given with capitals ("-xmpp_server", the service's "xmppServer"): the addresses
// built from it are the ones the XMPP library reads the server's stanzas into, so a room the
// server lists is the room kept here.
TEST_F(RoomNamesTest, AddressesOfADomainGivenWithCapitalsAreTheLibrarysForm) {
    SetCurrentXmppDomain("Chat.Zumi.TEST");
    EXPECT_EQ(CurrentXmppDomain(), "chat.zumi.test");
    const std::string room = GroupChatRoomJid("team");
    EXPECT_EQ(room, "team_chat@conference.chat.zumi.test");
    EXPECT_EQ(gloox::JID(room).bare(), room);
    const std::string meeting = MeetingJidFromVisitChatRoomName("a1+b2_visit");
    EXPECT_EQ(gloox::JID(meeting).bare(), meeting);
    // The control: a domain in lower case stays as it is.
    SetCurrentXmppDomain("zumi.test");
    EXPECT_EQ(GroupChatRoomJid("team"), "team_chat@conference.zumi.test");
}

TEST_F(RoomNamesTest, VisitChatRoomsAndMeetingRoomsNameEachOther) {
    const struct {
        const char* meeting;
        const char* visit;  // "" where the meeting address has no visit chat room
    } rows[] = {
        {"a1_b2__jitsi@conference.zumi.test", "a1+b2_visit"},
        {"a1_b_2__jitsi@conference.zumi.test", "a1+b_2_visit"},  // the first "_" separates
        {"A1_B2__jitsi@conference.zumi.test", "A1+B2_visit"},     // case stays as written
        {"_b2__jitsi@conference.zumi.test", ""},                  // nothing before the "_"
        {"a1___jitsi@conference.zumi.test", ""},                  // nothing between
        {"a1_b2_jitsi@conference.zumi.test", ""},
        {"a1b2__jitsi@conference.zumi.test", ""},
        {"conference.zumi.test", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(VisitChatRoomNameFromMeetingJid(r.meeting), r.visit) << r.meeting;
        if (*r.visit) {
            EXPECT_EQ(MeetingJidFromVisitChatRoomName(r.visit), r.meeting);
        }
    }
    for (const char* name : {"+b2_visit", "a1+_visit", "a1b2_visit", "a1+b2_chat", "a1+b2"})
        EXPECT_EQ(MeetingJidFromVisitChatRoomName(name), "") << name;
}

}  // namespace
