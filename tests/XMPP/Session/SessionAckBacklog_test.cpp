// Stanzas sent on a resumable stream stay in memory until the server acknowledges them, and the
// server acknowledges only when asked. A session that only answers (receipts and markers for a
// flood of incoming messages, chat states) must still ask, or they pile up without bound.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
