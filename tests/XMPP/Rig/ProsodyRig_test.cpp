/*
 * Checks the test rig itself by starting a real Prosody server in each test, logging clients in
 * and sending hand-written stanzas. What comes back is read from the receiving client by stanza id
 * or from the server's log. Each wait also orders the steps: a log is searched only after the
 * matching message or answer has arrived. Clients are declared after their server, so they are
 * destroyed before it.
 */
#include <gloox/message.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;
using xmpprig::ProsodyServer;
using xmpprig::XmppTestClient;

TEST(ProsodyRig, TwoClientsTalkThroughAServerThatGoesAwayWithTheTest) {
    // Kept outside the block so that the process can still be looked up once the server object is
    // gone.
    pid_t pid;
    {
        ProsodyServer server({.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}}});
        pid = server.pid();
        XmppTestClient alice(server, "alice"), bob(server, "bob");
        EXPECT_EQ(alice.jid().full(), "alice@localhost/rig");
        alice.SendXml("<message to='bob@localhost' type='chat' id='m1'><body>hello</body></message>");
        auto got = bob.WaitForId("message", "m1");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->findAttribute("from"), "alice@localhost/rig");  // stamped by the server
        EXPECT_EQ(got->findChild("body")->cdata(), "hello");
    }
    // Signal 0 sends nothing and only asks whether the process exists. A process that ended but
    // was not waited for would still be found, so failure also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0);  // stopped and reaped
}

TEST(ProsodyRig, ALuaTestModuleAnswersTheServicesOwnNamespaces) {
    // The module's table maps a namespace to its reply: either the XML to return as the payload or
    // "error:" followed by the condition of an error answer.
    ProsodyServer server({.accounts = {{"alice", "alicepw"}},
                          .modules = {"test_iq_replies"},
                          .hostConfig = {"test_iq_replies = { [\"zumi:test-responder\"] = "
                                         "\"<query xmlns='zumi:test-responder'><jid>echo@localhost</jid></query>\";"
                                         " [\"zumi:login-token\"] = \"error:not-authorized\" }"}});
    XmppTestClient alice(server, "alice");
    alice.SendXml("<iq type='get' id='t1' to='localhost'><query xmlns='zumi:test-responder'/></iq>");
    auto answer = alice.WaitForAnswer("t1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->findAttribute("type"), "result");
    EXPECT_EQ(answer->findAttribute("from"), "localhost");
    ASSERT_TRUE(answer->findChild("query"));
    EXPECT_EQ(answer->findChild("query")->findChild("jid")->cdata(), "echo@localhost");

    alice.SendXml("<iq type='set' id='t2' to='localhost'><query xmlns='zumi:login-token'/></iq>");
    auto refused = alice.WaitForAnswer("t2");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->findAttribute("type"), "error");
    EXPECT_TRUE(refused->findChild("error")->findChild("not-authorized"));
    EXPECT_NE(server.Log().find("test_iq_replies: set zumi:login-token from alice@localhost/rig"), std::string::npos);
}

TEST(ProsodyRig, TheIqRecorderLogsWhatAClientAddressesToItself) {
    ProsodyServer server({.accounts = {{"alice", "alicepw"}}, .modules = {"test_iq_record"}});
    XmppTestClient alice(server, "alice"), laptop(server, "alice", "laptop");
    // To another resource of the account: not self-addressed.
    alice.SendXml("<message to='alice@localhost/laptop' id='other'><body>x</body></message>");
    ASSERT_TRUE(laptop.WaitForId("message", "other"));
    alice.SendXml("<message to='alice@localhost/rig' id='self'><body>x</body></message>");
    ASSERT_TRUE(alice.WaitForId("message", "self"));
    // The message to the laptop was delivered before the self-addressed one was even sent, so its
    // absence from the log is no matter of timing.
    const std::string log = server.Log();
    EXPECT_NE(log.find("test_self_addressed: <message"), std::string::npos) << log;
    EXPECT_NE(log.find("id='self'"), std::string::npos) << log;
    EXPECT_EQ(log.find("id='other'"), std::string::npos) << log;
}

}  // namespace
