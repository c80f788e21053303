// Stanzas sent on a resumable stream stay in memory until the server acknowledges them, and the
// server acknowledges only when asked. A session that only answers (receipts and markers for a
// flood of incoming messages, chat states) must still ask, or they pile up without bound.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

TEST(SessionAckBacklog, StanzasSentWithoutAChatMessageAreStillAcknowledgedByTheServer) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                                   .modules = {"private", "smacks", "test_rosters"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                  "bob = { alice = \"both\" } }"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    log.Clear();
    xmpprig::XmppTestClient bob(server, "bob", "desk");
    bob.SendXml("<message type='chat' to='alice@" + server.domain() +
                "' id='m0'><body>hello</body><x xmlns='jabber:x:event'><delivered/><displayed/></x></message>");
    ASSERT_TRUE(log.WaitFor("XMPP: Add new message session with bob@", 10s)) << log.Text();
    // Only answers from here on, as a chats pane gives them for a flood: none of them asks the
    // server for an acknowledgement by itself.
    const UID desk("bob", server.domain(), "desk");
    for (int i = 0; i < 100; ++i)
        session->PushRequest(XMPP::MessageEventReq{desk, "m" + std::to_string(i), XMPP::kEventDelivered});
    EXPECT_TRUE(log.WaitFor("XMPP: the server has handled ", 20s)) << log.Text();
}

// A meeting's traffic: room presences by the hundred, answers, an invitation, and the stream
// resumed in the middle of it. The server's count and the own part ways on such a stream
// (stanzas gloox sends without counting, its count started afresh on the resumed connection);
// whichever is ahead, the acknowledgements stay a handful (a question per backlog) and keep
// coming. An invitation that names no room goes nowhere, beside one that names its room.
TEST(SessionAckBacklog, AMeetingsTrafficAndAResumedStreamKeepTheAcknowledgementsFew) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                                   .modules = {"private", "smacks", "test_rosters"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                  "bob = { alice = \"both\" } }"},
                                   .components = {"Component \"conference.localhost\" \"muc\"",
                                                  "  muc_room_locking = false"}});
    SessionSettings settings(server);
    settings.store->Set(LoginSettingsStore::Key::AuthToken, "saved-token");  // the dropped stream resumes
    XMPP::XmppGroupChatRoom::Instance().ResetRoomState();
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    // vCard queries, one at a time: stanzas that every count counts.
    const auto roundTrips = [&](int count) {
        for (int i = 0; i < count; ++i) {
            std::atomic<bool> answered{false};
            session->GetVCard(gloox::JID("bob@" + server.domain()),
                              [&](bool, std::string, std::string, std::string, std::string) { answered = true; });
            ASSERT_TRUE(WaitUntil([&] { return answered.load(); })) << log.Text();
        }
    };
    roundTrips(40);
    const std::string room = "meeting@conference.localhost";
    XMPP::RoomOperations::MUCJoin(*session, gloox::JID(room + "/alice"), false, nullptr);
    xmpprig::XmppTestClient bob(server, "bob", "desk");
    bob.SendXml("<presence to='" + room + "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    // 150 presences, the last with `last`'s show; bob sees it once all went out.
    const auto presences = [&](XMPP::PresenceRecvType last, const std::string& show) {
        for (int i = 0; i < 150; ++i)
            XMPP::RoomOperations::MUCSendPresence(*session, room + "/alice",
                                                  i == 149 ? last : i % 2 ? XMPP::kPresenceAway : XMPP::kPresenceAvailable,
                                                  {});
        return bob.WaitFor([&](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("from") == room + "/alice" &&
                   t.findCData("/presence/show") == show;
        }, 20s) != nullptr;
    };
    ASSERT_TRUE(presences(XMPP::kPresenceDnd, "dnd")) << log.Text();

    log.Clear();
    session->WithClient([](XMPP::ZumiClient* c) { c->CloseKeepingStream(); });
    ASSERT_TRUE(log.WaitFor("Connect lost, will try again in 1 sec")) << log.Text();
    session->PushRequest(XMPP::NoopReq{});  // ends the count-down
    ASSERT_TRUE(log.WaitFor("XMPP: connected (Stream Resumed)", 20s)) << log.Text();

    XMPP::RoomOperations::MUCInvite(*session, "bob@" + server.domain(), "", "desk");
    XMPP::RoomOperations::MUCInvite(*session, "bob@" + server.domain(), room, "desk");
    EXPECT_TRUE(bob.WaitFor([&](const gloox::Tag& t) {
        return t.name() == "message" && t.findAttribute("from") == room && t.xml().find("<invite") != std::string::npos;
    })) << log.Text();
    EXPECT_TRUE(log.Has("XMPP: MUCInvite: no room named, bob@")) << log.Text();
    ASSERT_TRUE(presences(XMPP::kPresenceXa, "xa")) << log.Text();
    // Round trips through the server once the traffic is over: a loop of questions would fill
    // the log with thousands of lines meanwhile.
    roundTrips(20);
    const size_t lines = log.Count("XMPP: the server has handled ");
    EXPECT_GE(lines, 2u) << "the backlog of room presences was asked for\n" << log.Text();
    EXPECT_LE(lines, 30u) << log.Text();
}

}  // namespace
