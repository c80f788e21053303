// The user's chat messages survive a lost stream: one queued while the link is down, or sent
// and never acknowledged by the server when the stream dies without resumption, reaches the
// peer once on the next stream with its id; when the session ends first, each is reported
// failed to the chat windows. Never dropped unnoticed.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

// Stream management on (so the session knows what the server has not acknowledged), and the
// time stands still: a reconnect waits for a queued request.
struct UndeliveredSetup {
    UndeliveredSetup()
        : server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}, .modules = {"private", "smacks"}}),
          settings(server) {}

    void SignIn() {
        session = StartedSession("alice", "alice-pw");
        ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
        ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
        std::this_thread::sleep_for(200ms);
        log.Clear();
    }

    XMPP::ChatReq Chat(const std::string& id, const std::string& body) {
        XMPP::ChatReq chat;
        chat.to = UID("bob", server.domain());
        chat.body = body;
        chat.messageId = id;
        return chat;
    }

    // The copies of message `id` that reach `peer` within the wait (each taken once).
    static int Received(xmpprig::XmppTestClient& peer, const std::string& id, const std::string& body,
                        std::chrono::milliseconds first) {
        int copies = 0;
        auto wait = first;
        while (auto message = peer.WaitForId("message", id, wait)) {
            EXPECT_EQ(message->findChild("body") ? message->findChild("body")->cdata() : "", body);
            ++copies;
            wait = 1500ms;  // a second copy would follow at once
        }
        return copies;
    }

    // The stream dies under the session with the message unacknowledged: the server stops
    // reading, takes the message into its socket and is killed with it unread.
    void SendIntoAFrozenServerAndKillIt(const XMPP::ChatReq& chat) {
        ::kill(server.pid(), SIGSTOP);
        std::this_thread::sleep_for(100ms);
        session->PushRequest(chat);
        ASSERT_TRUE(log.WaitFor("Sending chat to")) << log.Text();
        std::this_thread::sleep_for(200ms);
        ::kill(server.pid(), SIGKILL);
        ASSERT_TRUE(log.WaitFor("Connect lost, will try again in", 20s)) << log.Text();
    }

    xmpprig::ProsodyServer server;
    SessionSettings settings;
    TestClock clock;
    zumi_test::LogCapture log;
    std::unique_ptr<XMPP::State> session;
};

TEST(SessionUndelivered, AMessageQueuedWhileTheLinkIsDownArrivesOnceOnTheNextStream) {
    UndeliveredSetup setup;
    ASSERT_NO_FATAL_FAILURE(setup.SignIn());
    xmpprig::XmppTestClient bob(setup.server, "bob");
    // No saved sign-in: the next stream is a new client's.
    setup.session->WithClient([](XMPP::ZumiClient* c) { c->CloseKeepingStream(); });
    ASSERT_TRUE(setup.log.WaitFor("Connect lost, will try again in 1 sec")) << setup.log.Text();
    setup.session->PushRequest(setup.Chat("queued-1", "written while away"));  // ends the count-down
    EXPECT_EQ(UndeliveredSetup::Received(bob, "queued-1", "written while away", 30s), 1) << setup.log.Text();
    EXPECT_TRUE(setup.log.Has("XMPP::State: Cleaning up old gloox::Client"));
}

TEST(SessionUndelivered, AMessageTheServerNeverAcknowledgedGoesOnceMoreWithItsIdOnTheNextStream) {
    struct Case {
        const char* what;
        bool savedSignIn;  // the client is kept and its resumption refused, else a new client
    };
    for (const Case& c : {Case{"resumption refused", true}, Case{"new client", false}}) {
        SCOPED_TRACE(c.what);
        UndeliveredSetup setup;
        if (c.savedSignIn) setup.settings.store->Set(LoginSettingsStore::Key::AuthToken, "saved-token");
        ASSERT_NO_FATAL_FAILURE(setup.SignIn());
        ASSERT_NO_FATAL_FAILURE(setup.SendIntoAFrozenServerAndKillIt(setup.Chat("unacked-1", "never acknowledged")));
        // A server that forgot every stream; bob is there when the session comes back.
        ASSERT_TRUE(setup.server.Restart());
        xmpprig::XmppTestClient bob(setup.server, "bob");
        setup.session->PushRequest(XMPP::NoopReq{});  // ends the count-down
        EXPECT_EQ(UndeliveredSetup::Received(bob, "unacked-1", "never acknowledged", 30s), 1) << setup.log.Text();
        if (c.savedSignIn) {
            EXPECT_TRUE(setup.log.Has("XMPP: Stream resumption failed")) << setup.log.Text();
        }
    }
}

TEST(SessionUndelivered, WhenTheSessionEndsFirstEachMessageIsReportedFailedToTheChatWindows) {
    UndeliveredSetup setup;
    ASSERT_NO_FATAL_FAILURE(setup.SignIn());
    ASSERT_NO_FATAL_FAILURE(setup.SendIntoAFrozenServerAndKillIt(setup.Chat("unacked-2", "sent, then lost")));
    setup.session->PushRequest(setup.Chat("queued-2", "written while away"));
    setup.session->logout(true);
    std::vector<std::string> failed;
    while (auto event = NextOf<XMPP::MessageRecv>(*setup.session, nullptr, 2s)) {
        EXPECT_EQ(event->type, XMPP::kMessageError);
        EXPECT_EQ(event->peer, UID("bob", setup.server.domain()));
        failed.push_back(event->messageId + ": " + event->body);
    }
    EXPECT_EQ(failed, (std::vector<std::string>{"unacked-2: sent, then lost", "queued-2: written while away"}))
        << setup.log.Text();
}

}  // namespace
