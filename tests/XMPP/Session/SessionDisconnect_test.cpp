// How the session reads the end of a stream: conflicts by their text, the server's shutdown notice,
// a refused password and its own close; and that it comes back after each loss it can recover.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using Key = LoginSettingsStore::Key;

// The resource the session signs in with ("-fixed_resource").
std::string SessionResource() { return XMPP::GetXmppResource(); }

TEST(SessionDisconnect, EachCauseOfAClosedStreamHasItsReason) {
    // Without stream management: a stopping server then says why it closes the stream.
    xmpprig::ProsodyServer server(
        {.accounts = {{"alice", "alice-pw"}, {"admin", "admin-pw"}}, .modules = {"private", "test_close_session"}});
    SessionSettings settings(server);
    TestClock clock(20);  // reconnect count-downs pass quickly
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    // Connected and through the sign-in sequence: a close that meets the sequence's own stanzas
    // on the wire can reach the client as a reset instead of the server's reason.
    auto signedIn = [&] {
        ASSERT_TRUE(session->WaitConnected(20s)) << log.Text();
        ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
        std::this_thread::sleep_for(100ms);
        log.Clear();
    };
    ASSERT_NO_FATAL_FAILURE(signedIn());
    xmpprig::XmppTestClient admin(server, "admin");
    const std::string self = "alice@" + server.domain() + "/" + SessionResource();

    struct Case {
        const char* text;
        XMPP::DisconnectReason reason;
    };
    const std::vector<Case> cases = {
        {"User removed", XMPP::kDisconnectUserRemoved},
        {"Replaced by new connection due to max sessions", XMPP::kDisconnectTooManySessions},
        {"has been kicked", XMPP::kDisconnectPolicyViolation},
        {"User Removed", XMPP::kDisconnectOtherConflict},  // the text is compared exactly
        {"Something else", XMPP::kDisconnectOtherConflict},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        admin.SendXml("<iq type='set' id='close" + std::to_string(++id) + "' to='" + server.domain() +
                      "'><close xmlns='zumi:test:close-session' jid='" + self + "' condition='conflict' text='" +
                      c.text + "'/></iq>");
        EXPECT_EQ(NextDisconnectReason(*session), c.reason);
        // A conflict is no reason to stay away: the session signs in again.
        ASSERT_NO_FATAL_FAILURE(signedIn());
    }

    {
        SCOPED_TRACE("a second sign-in with the same resource");
        // Time stands still meanwhile: the session must not come back before the twin is in.
        clock.SetRate(0);
        xmpprig::XmppTestClient twin(server, "alice", SessionResource());
        EXPECT_EQ(NextDisconnectReason(*session), XMPP::kDisconnectMultipleLogin);
    }
    clock.SetRate(20);
    ASSERT_NO_FATAL_FAILURE(signedIn());

    {
        SCOPED_TRACE("the server's notice that it shuts down");
        admin.SendXml("<iq type='set' id='close-shutdown' to='" + server.domain() +
                      "'><close xmlns='zumi:test:close-session' jid='" + self +
                      "' condition='system-shutdown' text='Received SIGTERM'/></iq>");
        EXPECT_EQ(NextDisconnectReason(*session), XMPP::kDisconnectOther);
        EXPECT_TRUE(log.Has("XMPP server shutdown detected")) << log.Text();
        ASSERT_NO_FATAL_FAILURE(signedIn());
    }

    // The server itself stopping. Prosody queues the same notice for each session as it stops, but
    // can end its connections at its exit before that notice is written: on a loaded machine the
    // session once saw the TLS session close with no stream error ahead of it. Either way the
    // session reads a lost server, which the notice's case above reads as well.
    SCOPED_TRACE("the server stops");
    server.Stop();
    EXPECT_EQ(NextDisconnectReason(*session), XMPP::kDisconnectOther);
}

TEST(SessionDisconnect, ARefusedPasswordWipesTheSavedSignInAndNeverReconnects) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    settings.store->Set(Key::RememberedUsername, "alice");
    settings.store->Set(Key::RestoredUsername, "alice");
    settings.store->Set(Key::AuthToken, "saved-token");
    settings.store->Set(Key::AuthSeries, "saved-series");
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "wrong-pw");
    EXPECT_EQ(NextDisconnectReason(*session), XMPP::kDisconnectAuthFailed);
    EXPECT_EQ(NextDisconnectReason(*session), XMPP::kDisconnectOther);
    for (Key key : {Key::RememberedUsername, Key::RestoredUsername, Key::AuthToken, Key::AuthSeries})
        EXPECT_EQ(settings.store->Get(key), "") << static_cast<int>(key);
    // The disconnect's follow-up, which would start the reconnects, ran on the session's queue.
    ASSERT_TRUE(SessionQueueCaughtUp(*session));
    EXPECT_FALSE(log.Has("startReconnectWorker")) << log.Text();
    EXPECT_FALSE(session->IsConnected());
}

TEST(SessionDisconnect, ItsOwnCloseQueuesNoEvent) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(session->WaitConnected(10s));
    session->disconnect(false);
    ASSERT_TRUE(log.WaitFor("XMPP: disconnected from server due to local close"));
    EXPECT_EQ(NextDisconnectReason(*session, 300ms), -1);
    EXPECT_FALSE(log.Has("startReconnectWorker"));
}

}  // namespace
