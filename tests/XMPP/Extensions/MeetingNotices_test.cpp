// The desktop-share request and response and the meeting-ended notice: what is written, and
// how received flags are read (any non-empty "cancel" or "accept" counts; "decline" is not read).
#include <gtest/gtest.h>

#include <string>

#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "support/LogCapture.h"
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
    EXPECT_EQ(json->value()["type"].asInt(), 1);
}

// The JSON is read once; text that is not JSON, too deep or too large leaves the value null
// with one log line, and the element is still there.
TEST(MeetingNotices, JsonMessageValue) {
    const std::string big = "{&quot;t&quot;:&quot;" + std::string(60 * 1024, 'a') + "&quot;}";
    const std::string huge = "{&quot;t&quot;:&quot;" + std::string(70 * 1024, 'a') + "&quot;}";
    const struct {
        const char* what;
        std::string text;
        bool parsed;
    } cases[] = {
        {"transcription", "{&quot;type&quot;:&quot;transcription-result&quot;}", true},
        {"60 KB", big, true},
        {"invalid", "{&quot;type&quot;:", false},
        {"empty", "", false},
        {"deep", std::string(200, '[') + std::string(200, ']'), false},
        {"over 64 KiB", huge, false},
    };
    for (const auto& c : cases) {
        zumi_test::LogCapture log;
        auto json = ParseExtension<XMPP::JitsiJsonMessage>(
            "<message><json-message xmlns='http://jitsi.org/jitmeet'>" + c.text + "</json-message></message>");
        ASSERT_TRUE(json) << c.what;
        EXPECT_EQ(!json->value().isNull(), c.parsed) << c.what;
        EXPECT_EQ(log.Count("XMPP::JitsiJsonMessage: not read as JSON"), c.parsed ? 0u : 1u) << c.what;
    }
    auto transcription = ParseExtension<XMPP::JitsiJsonMessage>(
        "<message><json-message xmlns='http://jitsi.org/jitmeet'>{&quot;type&quot;:&quot;transcription-result&quot;}"
        "</json-message></message>");
    EXPECT_EQ(transcription->value()["type"].asString(), "transcription-result");
}

}  // namespace

namespace {

TEST(MeetingInvitations, WrittenWithEveryChildInTheWireOrder) {
    EXPECT_EQ(xmpprig::Xml(XMPP::MeetingRequest("m@conference.d", "", "7", true, false)),
              "<query xmlns='zumi:meeting-request'><meetingid>m@conference.d</meetingid><sessionid/>"
              "<requestid>7</requestid><change_meeting>1</change_meeting><useMediaRelay>false</useMediaRelay></query>");
    EXPECT_EQ(xmpprig::Xml(XMPP::MeetingResponse({.meetingId = "m",
                                                  .requesterSessionId = "rs",
                                                  .requestId = "7",
                                                  .accepted = false,
                                                  .responderMeetingId = "",
                                                  .responderSessionId = "os",
                                                  .useMediaRelay = true})),
              "<query xmlns='zumi:meeting-response'><meetingid>m</meetingid><requester_sessionid>rs</requester_sessionid>"
              "<responder_sessionid>os</responder_sessionid><responder_meetingid/><requestid>7</requestid>"
              "<accepted>0</accepted><useMediaRelay>true</useMediaRelay></query>");
}

// "change_meeting" and "accepted" are true only as an optional "+", zeros and a final "1";
// "useMediaRelay" is "true" in any case, and true when absent.
TEST(MeetingInvitations, FlagsAreReadStrictlyAndTheRestStillReads) {
    const struct {
        const char* change;  // nullptr: no child
        const char* relay;
        bool changeMeeting, useMediaRelay;
    } cases[] = {{"1", "true", true, true},       {"+001", "TRUE", true, true},   {"0", "True", false, true},
                 {"-0", "false", false, false},   {"-1", "yes", false, false},     {"01x", "", false, false},
                 {"", nullptr, false, true},       {nullptr, " true", false, false}, {"11", "tru", false, false},
                 {"+", "truee", false, false}};
    for (const auto& c : cases) {
        std::string xml = "<iq type='set' id='1'><query xmlns='zumi:meeting-request'><requestid>r</requestid>"
                          "<meetingid>m</meetingid>";
        if (c.change) xml += std::string("<change_meeting>") + c.change + "</change_meeting>";
        if (c.relay) xml += std::string("<useMediaRelay>") + c.relay + "</useMediaRelay>";
        xml += "</query></iq>";
        auto request = xmpprig::ParseExtension<XMPP::MeetingRequest>(xml);
        ASSERT_TRUE(request) << xml;
        EXPECT_EQ(request->changeMeeting(), c.changeMeeting) << xml;
        EXPECT_EQ(request->useMediaRelay(), c.useMediaRelay) << xml;
        EXPECT_EQ(request->meetingId(), "m");
        EXPECT_EQ(request->requestId(), "r");
        EXPECT_EQ(request->sessionId(), "");
    }
    auto response = xmpprig::ParseExtension<XMPP::MeetingResponse>(
        "<iq type='set' id='1'><query xmlns='zumi:meeting-response'><accepted>+01</accepted><requestid>7</requestid>"
        "<responder_meetingid>o</responder_meetingid><meetingid>m</meetingid><meetingid>second</meetingid>"
        "<requester_sessionid>rs</requester_sessionid><responder_sessionid>os</responder_sessionid></query></iq>");
    ASSERT_TRUE(response);
    const auto& f = response->fields();
    EXPECT_TRUE(f.accepted);
    EXPECT_TRUE(f.useMediaRelay);
    EXPECT_EQ(f.meetingId, "m");
    EXPECT_EQ(f.requestId, "7");
    EXPECT_EQ(f.requesterSessionId, "rs");
    EXPECT_EQ(f.responderMeetingId, "o");
    EXPECT_EQ(f.responderSessionId, "os");
}

}  // namespace
