// The meeting-control stanzas: remote mute, the breakout-rooms commands, dial-out and the dial
// initiator, recording and the meeting-ended notice. Written forms, how received ones are read,
// and what the handlers answer and hand on (a mute only, once; every get or set answered).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "support/LogCapture.h"
#include "xmpp-rig/OfflineHarness.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;
using xmpprig::ParseExtension;
using xmpprig::Xml;

TEST(MeetingControl, WrittenForms) {
    DialOut withRoom("+4930123", "room1");
    DialInitiator initiator;
    initiator.headers = {{"a", "1"}, {"", ""}, {"b", ""}};
    BreakoutRooms all;
    all.type = "t";
    all.subject = "s";
    all.mainRoom = "m";
    all.breakoutRoomJid = "b";
    all.participantJid = "p";
    all.requesterJid = "q";
    all.roomJid = "r";
    all.reason = "why";
    const struct {
        const char* what;
        const gloox::StanzaExtension& member;
        const char* xml;
    } cases[] = {
        {"mute", JitsiRemoteAudioMuteAction(true, gloox::JID("room@conference.zumi.test/bob")),
         "<mute xmlns='http://jitsi.org/jitmeet/audio' jid='room@conference.zumi.test/bob'>true</mute>"},
        {"unmute without participant", JitsiRemoteAudioMuteAction(false, gloox::JID()),
         "<mute xmlns='http://jitsi.org/jitmeet/audio'>false</mute>"},
        {"every attribute in order", all,
         "<breakout_rooms type='t' subject='s' mainroom='m' breakoutRoomJid='b' participantJid='p' requesterJid='q' "
         "roomJid='r' reason='why'/>"},
        {"remove", BreakoutRoomsRemoveRoom("b1@breakout.zumi.test"),
         "<breakout_rooms type='features/breakout-rooms/remove' breakoutRoomJid='b1@breakout.zumi.test'/>"},
        {"add", BreakoutRoomsAddRoom("Room 2", "main@conference.zumi.test"),
         "<breakout_rooms type='features/breakout-rooms/add' subject='Room 2' mainroom='main@conference.zumi.test'/>"},
        {"add without subject", BreakoutRoomsAddRoom("", "main@conference.zumi.test"),
         "<breakout_rooms type='features/breakout-rooms/add' mainroom='main@conference.zumi.test'/>"},
        {"moderator's move", BreakoutRoomsMoveParticipant("u@zumi.test/pc", "r@breakout.zumi.test", ""),
         "<breakout_rooms type='features/breakout-rooms/move-to-room' participantJid='u@zumi.test/pc' "
         "roomJid='r@breakout.zumi.test'/>"},
        {"ad-hoc move", BreakoutRoomsMoveParticipant("u@zumi.test", "m__jitsi@conference.zumi.test", kAdHocMoveSubject),
         "<breakout_rooms type='features/breakout-rooms/move-to-room' subject='zumi/ad-hoc-move' "
         "participantJid='u@zumi.test' roomJid='m__jitsi@conference.zumi.test'/>"},
        {"reject without reason", BreakoutRoomsRejectMove("q@zumi.test/pc", "r@conference.zumi.test", ""),
         "<breakout_rooms type='features/breakout-rooms/reject-move' requesterJid='q@zumi.test/pc' "
         "roomJid='r@conference.zumi.test'/>"},
        {"dial-out", withRoom,
         "<dial xmlns='urn:xmpp:rayo:1' to='+4930123' from='fromnumber'><header name='JvbRoomName' value='room1'/></dial>"},
        {"dial-out without room", DialOut("+4930123", ""), "<dial xmlns='urn:xmpp:rayo:1' to='+4930123' from='fromnumber'/>"},
        {"initiator", initiator,
         "<initiator xmlns='http://jitsi.org/protocol/jigasi'><header name='a' value='1'/><header/><header name='b'/></initiator>"},
        {"recording start", RecordingStart("r@conference.zumi.test"),
         "<query xmlns='urn:xmpp:zumirecording:start'><room>r@conference.zumi.test</room></query>"},
        {"recording stop, empty room", RecordingStop(""), "<query xmlns='urn:xmpp:zumirecording:stop'><room/></query>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Xml(c.member), c.xml) << c.what;
    // A copy of a command is the plain command with the same fields.
    std::unique_ptr<gloox::StanzaExtension> copy(BreakoutRoomsRemoveRoom("b").clone());
    EXPECT_EQ(Xml(*copy), "<breakout_rooms type='features/breakout-rooms/remove' breakoutRoomJid='b'/>");
}

TEST(MeetingControl, ReceivedForms) {
    const struct {
        const char* text;
        bool muted;
    } mutes[] = {{"true", true}, {"false", false}, {"TRUE", false}, {"", false}};
    for (const auto& c : mutes) {
        auto mute = ParseExtension<JitsiRemoteAudioMuteAction>(
            std::string("<iq type='set' id='1'><mute xmlns='http://jitsi.org/jitmeet/audio' jid='x@y/z' "
                        "actor='mod@zumi.test/pc'>") + c.text + "</mute></iq>");
        ASSERT_TRUE(mute) << c.text;
        EXPECT_EQ(mute->muted, c.muted) << c.text;
        EXPECT_EQ(mute->actor.full(), "mod@zumi.test/pc");
        EXPECT_TRUE(mute->jid.full().empty()) << "jid is not read";
    }
    EXPECT_FALSE(ParseExtension<JitsiRemoteAudioMuteAction>(
        "<iq type='set' id='1'><mute xmlns='http://jitsi.org/jitmeet/video'>true</mute></iq>"));
    auto initiator = ParseExtension<DialInitiator>(
        "<presence><initiator xmlns='http://jitsi.org/protocol/jigasi'><header name='a' value='1'/><x/>"
        "<header value='2'/></initiator></presence>");
    ASSERT_TRUE(initiator);
    EXPECT_EQ(initiator->headers, (std::vector<DialHeader>{{"a", "1"}, {"", "2"}}));
    auto dial = ParseExtension<DialOut>(
        "<iq type='set' id='1'><dial xmlns='urn:xmpp:rayo:1' to='1' from='2'><header name='n'/></dial></iq>");
    ASSERT_TRUE(dial);
    EXPECT_EQ(dial->to, "1");
    EXPECT_EQ(dial->from, "2");
    EXPECT_EQ(dial->headers, (std::vector<DialHeader>{{"n", ""}}));
    zumi_test::LogCapture log;
    auto started = ParseExtension<RecordingStart>(
        "<iq type='result' id='1'><query xmlns='urn:xmpp:zumirecording:start' room='R' error='E'/></iq>");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->room, "R");
    EXPECT_EQ(started->error, "E");
    EXPECT_TRUE(log.Has("Error starting recording E for room R"));
    auto stopped = ParseExtension<RecordingStop>(
        "<iq type='result' id='1'><query xmlns='urn:xmpp:zumirecording:stop' room='R' error='F'/></iq>");
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(log.Has("Error stopping recording F for room R"));
    auto clean = ParseExtension<RecordingStart>(
        "<iq type='result' id='2'><query xmlns='urn:xmpp:zumirecording:start' room='S'/></iq>");
    ASSERT_TRUE(clean);
    EXPECT_FALSE(log.Has("for room S"));
}

struct Handlers {
    xmpprig::OfflineHarness harness;
    ExtensionRegistry registry{harness.client()};
    std::vector<std::string> mutes;
    JitsiRemoteAudioMuteActionIqHandler mute{harness.client(), registry,
                                             [this](const gloox::JID& from, const gloox::JID& actor) {
                                                 mutes.push_back(from.full() + " by " + actor.full());
                                             }};
    RecordingStartIqHandler start{harness.client(), registry};
    RecordingStopIqHandler stop{harness.client(), registry};
    MeetingLeaveIqHandler leave{harness.client()};
    // The session registers the notice's prototype with the other meeting notices.
    bool leavePrototype = registry.Register<MeetingLeave>();
};

TEST(MeetingControl, HandlersHandOnOnlyAMuteAndAnswerEveryRequest) {
    Handlers h;
    const std::string focus = "room@conference.zumi.test/focus";
    const struct {
        const char* what;
        std::string iq;
        size_t mutes;
        bool answered;
    } cases[] = {
        {"mute from the focus",
         "<iq type='set' id='m1' from='" + focus + "'><mute xmlns='http://jitsi.org/jitmeet/audio' "
         "actor='mod@zumi.test/pc'>true</mute></iq>", 1, true},
        {"unmute", "<iq type='set' id='m2' from='" + focus + "'><mute xmlns='http://jitsi.org/jitmeet/audio'>false</mute></iq>",
         0, true},
        {"a result with a mute", "<iq type='result' id='m3' from='" + focus +
                                     "'><mute xmlns='http://jitsi.org/jitmeet/audio'>true</mute></iq>", 1, false},
        {"recording answer", "<iq type='result' id='r1' from='zumi.test'><query xmlns='urn:xmpp:zumirecording:start' room='R'/></iq>",
         0, false},
        {"recording set", "<iq type='set' id='r2' from='zumi.test'><query xmlns='urn:xmpp:zumirecording:stop'/></iq>", 0, true},
        {"meeting ended", "<iq type='set' id='l1' from='bob@zumi.test/pc'><query xmlns='zumi:meeting-leave'>"
                          "<meetingid>m</meetingid><sessionid>s</sessionid></query></iq>", 0, true},
    };
    for (const auto& c : cases) {
        h.mutes.clear();
        h.harness.Feed(c.iq);
        EXPECT_EQ(h.mutes.size(), c.mutes) << c.what;
        const auto sent = h.harness.TakeSent();
        if (c.answered) {
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_NE(sent[0].find("type='result'"), std::string::npos) << c.what << ": " << sent[0];
            EXPECT_EQ(sent[0].find("<error"), std::string::npos) << c.what;
        } else {
            EXPECT_TRUE(sent.empty()) << c.what;
        }
    }
    h.mutes.clear();
    h.harness.Feed("<iq type='set' id='m4' from='" + focus +
                   "'><mute xmlns='http://jitsi.org/jitmeet/audio' actor='mod@zumi.test/pc'>true</mute></iq>");
    EXPECT_EQ(h.mutes, std::vector<std::string>{focus + " by mod@zumi.test/pc"});
}

}  // namespace
