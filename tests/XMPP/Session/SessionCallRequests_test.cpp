// Call requests reaching a signed-in session through Prosody while no call service is
// registered: a caller that may call hears a refusal at once (both roads), and a caller that
// may not hears nothing at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

const char* kCallLegacyQuery =
    "<query xmlns='zumi:call-request'><pub-name>QUJD</pub-name><my-call-id>11</my-call-id>"
    "<remote-call-id>22</remote-call-id><hold-time>5</hold-time><pp-key>QQ</pp-key></query>";

std::string CallChildText(const gloox::Tag& tag, const std::string& name) {
    const gloox::Tag* child = tag.findChild(name);
    return child ? child->cdata() : std::string("(none)");
}

// The first IQ set carrying a query of `ns`, taken from what `client` received.
std::unique_ptr<gloox::Tag> CallQueryOf(xmpprig::XmppTestClient& client, const std::string& ns) {
    return client.WaitFor([&](const gloox::Tag& t) {
        return t.name() == "iq" && t.findAttribute("type") == "set" && t.findChild("query", "xmlns", ns);
    });
}

TEST(SessionCallRequests, WithoutACallServiceACallerIsRefusedAndAStrangerHearsNothing) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "b"}, {"mallory", "m"}},
                                   .modules = {"private", "test_rosters"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" } }"}});
    SessionSettings settings(server);
    ZumiMeshCallSignals::Set(nullptr);
    zumi_test::LogCapture log;
    auto alice = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(NextOf<XMPP::RosterRecv>(*alice));
    const std::string aliceFull = ClientFullJid(*alice);
    ASSERT_FALSE(aliceFull.empty());
    xmpprig::XmppTestClient bob(server, "bob"), mallory(server, "mallory");

    // The invitation message: answered with a call response that refuses it.
    std::unique_ptr<gloox::Tag> request(XMPP::CallRequest("s1", "2026-12-16T00:30:05", 7).tag());
    bob.SendXml("<message type='normal' to='alice@localhost'>" + request->xml() + "</message>");
    auto response = CallQueryOf(bob, "zumi:call-response");
    ASSERT_TRUE(response) << log.Text();
    EXPECT_EQ(response->findAttribute("from"), aliceFull);
    const gloox::Tag* answer = response->findChild("query");
    EXPECT_EQ(CallChildText(*answer, "session-id"), "s1");
    EXPECT_EQ(CallChildText(*answer, "request-id"), "7");
    EXPECT_EQ(CallChildText(*answer, "reject"), "true");

    // The legacy request: an error answer, and a call reject with our id of the call first.
    bob.SendXml("<iq type='set' id='legacy1' to='" + aliceFull + "'>" + kCallLegacyQuery + "</iq>");
    auto refused = bob.WaitForAnswer("legacy1");
    ASSERT_TRUE(refused) << log.Text();
    EXPECT_EQ(refused->findAttribute("type"), "error");
    EXPECT_TRUE(refused->findChild("error") && refused->findChild("error")->findChild("service-unavailable"))
        << refused->xml();
    auto reject = CallQueryOf(bob, "zumi:call-reject");
    ASSERT_TRUE(reject) << log.Text();
    EXPECT_EQ(CallChildText(*reject->findChild("query"), "my-call-id"), "22");
    EXPECT_EQ(CallChildText(*reject->findChild("query"), "remote-call-id"), "11");

    // A stranger, on both roads: one log line each and no answer. A later IQ of the same sender
    // is answered, and answers come in order: nothing came for the requests.
    mallory.SendXml("<message type='normal' to='alice@localhost'>" + request->xml() + "</message>");
    mallory.SendXml("<iq type='set' id='legacy2' to='" + aliceFull + "'>" + kCallLegacyQuery + "</iq>");
    mallory.SendXml("<iq type='get' id='after' to='" + aliceFull + "'><query xmlns='urn:example:unknown'/></iq>");
    ASSERT_TRUE(mallory.WaitForAnswer("after")) << log.Text();
    EXPECT_FALSE(mallory.WaitForAnswer("legacy2", std::chrono::milliseconds(0)));
    EXPECT_FALSE(mallory.WaitFor([&](const gloox::Tag& t) { return t.findAttribute("from") == aliceFull; },
                                 std::chrono::milliseconds(0)));
    EXPECT_EQ(log.Count("Contact Security: Ignoring call request from mallory@localhost"), 1u);
    EXPECT_EQ(log.Count("Contact Security: Ignore Call Request from mallory@localhost"), 1u);
}

}  // namespace
