// The desktop-share request and response and the meeting-ended notice: what is written, and
// how received flags are read (any non-empty "cancel" or "accept" counts; "decline" is not read).
#include <gtest/gtest.h>

#include <string>

#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "xmpp-rig/XmlText.h"

namespace {

using xmpprig::ParseExtension;
using xmpprig::Xml;

TEST(MeetingNotices, WrittenForms) {
    EXPECT_EQ(Xml(XMPP::ShareDesktopRequest(false)), "<sharedesktop xmlns='zumi:sharedesktop-request'/>");
    EXPECT_EQ(Xml(XMPP::ShareDesktopRequest(true)), "<sharedesktop xmlns='zumi:sharedesktop-request' cancel='1'/>");
    EXPECT_EQ(Xml(XMPP::ShareDesktopResponse(true)), "<sharedesktop xmlns='zumi:sharedesktop-response' accept='1'/>");
    EXPECT_EQ(Xml(XMPP::ShareDesktopResponse(false)), "<sharedesktop xmlns='zumi:sharedesktop-response' decline='1'/>");
    EXPECT_EQ(Xml(XMPP::MeetingLeave("m&1", "")),
              "<query xmlns='zumi:meeting-leave'><meetingid>m&amp;1</meetingid><sessionid/></query>");
    EXPECT_EQ(Xml(XMPP::JitsiJsonMessage("{\"a\":\"<b>\"}")),
              "<json-message xmlns='http://jitsi.org/jitmeet'>{&quot;a&quot;:&quot;&lt;b&gt;&quot;}</json-message>");
}

TEST(MeetingNotices, ReceivedFlags) {
    const struct {
        const char* attributes;
        bool cancel;
    } requests[] = {{"", false}, {" cancel=''", false}, {" cancel='1'", true}, {" cancel='0'", true}, {" cancel='false'", true}};
    for (const auto& c : requests) {
        auto parsed = ParseExtension<XMPP::ShareDesktopRequest>(
            std::string("<iq type='set' id='1'><sharedesktop xmlns='zumi:sharedesktop-request'") + c.attributes + "/></iq>");
        ASSERT_TRUE(parsed) << c.attributes;
        EXPECT_EQ(parsed->cancel(), c.cancel) << c.attributes;
    }
    const struct {
        const char* attributes;
        bool accept;
    } responses[] = {{" accept='1'", true}, {" accept='0'", true}, {" decline='1'", false}, {" accept='' decline='1'", false}};
    for (const auto& c : responses) {
        auto parsed = ParseExtension<XMPP::ShareDesktopResponse>(
            std::string("<iq type='set' id='1'><sharedesktop xmlns='zumi:sharedesktop-response'") + c.attributes + "/></iq>");
        ASSERT_TRUE(parsed) << c.attributes;
        EXPECT_EQ(parsed->accept(), c.accept) << c.attributes;
    }
    auto leave = ParseExtension<XMPP::MeetingLeave>(
        "<iq type='set' id='1'><query xmlns='zumi:meeting-leave'><sessionid>s</sessionid><meetingid>m</meetingid>"
        "<meetingid>second</meetingid></query></iq>");
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->meetingId(), "m");
    EXPECT_EQ(leave->sessionId(), "s");
    auto json = ParseExtension<XMPP::JitsiJsonMessage>(
        "<message type='groupchat'><json-message xmlns='http://jitsi.org/jitmeet'>{&quot;type&quot;:1}</json-message></message>");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->json(), "{\"type\":1}");
}

}  // namespace
