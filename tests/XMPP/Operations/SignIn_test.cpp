// The XMPP side starts once per process: the first sign-in makes the session, the Processor
// and the event worker; a later one only hands the session new credentials; an empty
// password makes nothing; the shutdown ends the worker before the session goes, and the
// session ends whole even when its last holder is a callback on its own receiver thread.
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/XMPPContactDirInterface.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "xmpp-rig/XmppTestClient.h"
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
    auto session = XMPP::Session();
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

    // Shutdown waits for the session to end, which a holder here would put off.
    session.reset();
    XMPP::ShutdownSession();
    EXPECT_EQ(log.Text().find("XMPP: the session had not ended"), std::string::npos);
    EXPECT_FALSE(XMPP::Session());
    EXPECT_FALSE(XMPP::CurrentProcessor());
    // A holder that outlived the worker reaches no session through it.
    EXPECT_FALSE(processor->Session());
    EXPECT_NE(log.Text().find("TerminationException in XMPPClientWorker"), std::string::npos);
}

// A receiver callback that takes the session and keeps it until shutdown has let it go, as an
// archive page's answer does when it arrives during shutdown: the session then ends on a
// thread of its own instead of joining its sender from its receiver (which waited for the
// receiver's lock forever) and freeing the client whose call was still on the stack.
TEST(XmppSignIn, ASessionWhoseLastHolderIsItsReceiverEndsAtShutdown) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;

    XMPP::InitSession(LoginData{"alice", "alice-pw", "", "", "", ""});
    auto session = XMPP::Session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(WaitUntil([&] { return session->IsConnected(); }, 20s));

    struct Holder : gloox::MessageHandler {
        std::atomic<bool> held{false}, released{false};
        void handleMessage(const gloox::Message& message, gloox::MessageSession*) override {
            if (message.body() != "hold the session") return;
            auto kept = XMPP::Session();
            if (!kept) return;
            held = true;
            // Until shutdown has dropped its own: only this one is left.
            const auto until = std::chrono::steady_clock::now() + 30s;
            while ((XMPP::Session() || kept.use_count() > 1) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            released = true;
        }
    } holder;
    session->WithClient([&](XMPP::ZumiClient* client) {
        ASSERT_TRUE(client);
        client->registerMessageHandler(&holder);
        client->send(gloox::Message(gloox::Message::Chat, client->jid(), "hold the session"));
    });
    ASSERT_TRUE(WaitUntil([&] { return holder.held.load(); }, 20s)) << log.Text();
    session.reset();

    XMPP::ShutdownSession();
    EXPECT_TRUE(holder.released);
    // The session's threads ended with it.
    EXPECT_NE(log.Text().find("XMPP::State::SenderWorker: Exiting XMPP sender thread"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("XMPP: the session had not ended"), std::string::npos) << log.Text();
}

// The contact directory the network side holds: its port and server, whether its session is
// connected (not before it exists, nor once signed out), and whether an account exists.
TEST(XmppSignIn, TheContactDirectoryTellsItsConnectionAndWhichAccountsExist) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"carol", "carol-pw"}},
                                   .modules = {"private", "vcard"}});
    SessionSettings settings(server);
    {
        xmpprig::XmppTestClient carol(server, "carol");
        carol.SendXml("<iq type='set' id='v1'><vCard xmlns='vcard-temp'><N><GIVEN>Carol</GIVEN></N><TYPE>user</TYPE></vCard></iq>");
        ASSERT_TRUE(carol.WaitForAnswer("v1"));
    }
    const auto directory = XMPP::CreateContactDirectory();
    EXPECT_EQ(directory->GetConnectionStatus(), 10);
    EXPECT_EQ(directory->GetDefaultPort(), 5222);

    ASSERT_EQ(directory->Login(LoginData{"alice", "alice-pw", "", "", "", ""}), 0);
    ASSERT_TRUE(WaitUntil([&] { return directory->GetConnectionStatus() == 100; }, 20s));
    EXPECT_EQ(directory->GetServer(), "localhost");

    const struct {
        const char* account;
        bool exists;
    } rows[] = {{"carol", true}, {"dave", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.account);
        std::promise<std::pair<bool, bool>> answer;
        directory->CheckAccountExists(row.account, "localhost",
                                      [&answer](bool exists, bool timedOut) { answer.set_value({exists, timedOut}); });
        auto answered = answer.get_future();
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answered.get(), std::make_pair(row.exists, false));
    }

    directory->Logout(true);
    EXPECT_TRUE(WaitUntil([&] { return directory->GetConnectionStatus() == 10; }, 20s));
    XMPP::ShutdownSession();
}

}  // namespace
