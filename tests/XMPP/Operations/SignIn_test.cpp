// The XMPP side starts once per process: the first sign-in makes the session, the Processor
// and the event worker; a later one only hands the session new credentials; an empty
// password makes nothing; the shutdown ends the worker before the session goes.
#include <gtest/gtest.h>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"

namespace {

using namespace sessiontest;

TEST(XmppSignIn, ASecondSignInReusesTheSessionProcessorAndWorkerAndAnEmptyPasswordMakesNothing) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;

    XMPP::InitSession(LoginData{"alice", "", "", "", "", ""});
    EXPECT_FALSE(XMPP::Session());
    EXPECT_FALSE(XMPP::CurrentProcessor());
    EXPECT_NE(log.Text().find("XMPP::Init: Empty password is not permitted"), std::string::npos);

    XMPP::InitSession(LoginData{"alice", "alice-pw", "", "", "", ""});
    const auto session = XMPP::Session();
    const auto processor = XMPP::CurrentProcessor();
    ASSERT_TRUE(session && processor);
    EXPECT_EQ(processor->Session(), session);
    ASSERT_TRUE(WaitUntil([&] { return session->IsConnected() && session->AccountName() == "alice"; }, 20s));

    XMPP::InitSession(LoginData{"bob", "bob-pw", "", "", "", ""});
    EXPECT_EQ(XMPP::Session(), session);
    EXPECT_EQ(XMPP::CurrentProcessor(), processor);
    // Signed in as bob: the server bound bob's address to the session's stream.
    auto boundUser = [&] {
        std::string user;
        session->WithClient([&](XMPP::ZumiClient* client) {
            if (client && session->IsConnected()) user = client->jid().username();
        });
        return user;
    };
    EXPECT_TRUE(WaitUntil([&] { return boundUser() == "bob"; }, 20s)) << log.Text();
    const std::string text = log.Text();
    EXPECT_EQ(text.find("XMPP: Initializing XMPP"), text.rfind("XMPP: Initializing XMPP"));
    EXPECT_NE(text.find("XMPP: Init re-entered, just setting login credentials"), std::string::npos);

    XMPP::ShutdownSession();
    EXPECT_FALSE(XMPP::Session());
    EXPECT_FALSE(XMPP::CurrentProcessor());
    // A holder that outlived the worker reaches no session through it.
    EXPECT_FALSE(processor->Session());
    EXPECT_NE(log.Text().find("TerminationException in XMPPClientWorker"), std::string::npos);
}

}  // namespace
