// The session's threads against a real server, for ThreadSanitizer: the receiver runs gloox's
// callbacks holding the session mutex and the disconnect handler takes it again on that thread,
// while the sender executes requests, the session queue runs its tasks and the test reads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

TEST(SessionThreads, ServerClosesRequestsRunReconnectsAndSignInsAgainWithoutARace) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"carol", "carol-pw"}, {"admin", "admin-pw"}},
                                   .modules = {"private", "test_close_session"}});
    SessionSettings settings(server);
    TestClock clock(20);
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(session->WaitConnected(20s)) << server.Log();

    // Requests from another thread all along: each runs on the sender with the client.
    std::atomic<bool> stop{false};
    std::atomic<int> executed{0};
    std::thread producer([&] {
        while (!stop) {
            session->PushRequest(XMPP::FunctionReq{[&] {
                session->WithClient([&](XMPP::ZumiClient* c) {
                    if (c) c->whitespacePing();
                });
                ++executed;
            }, "test"});
            (void)session->IsConnected();
            while (session->Events().TryPop()) {
            }
            std::this_thread::sleep_for(5ms);
        }
    });

    // The server ends the stream: gloox reports it on the receiver, inside the receive that
    // holds the session mutex.
    xmpprig::XmppTestClient admin(server, "admin");
    admin.SendXml("<iq type='set' id='c1' to='" + server.domain() + "'><close xmlns='zumi:test:close-session' jid='alice@" +
                  server.domain() + "/" + XMPP::GetXmppResource() + "' condition='conflict' text='User removed'/></iq>");
    // The producer's pings can meet the closing socket: the client then sees a reset instead
    // of the server's reason. Either way the stream ends and the session comes back.
    ASSERT_TRUE(log.WaitFor("XMPP: disconnected from server with error:", 20s)) << log.Text();
    ASSERT_TRUE(log.WaitFor("startReconnectWorker", 20s));
    ASSERT_TRUE(session->WaitConnected(30s)) << log.Text();

    // Another account signs in on the same session.
    log.Clear();
    session->Login("carol@" + server.domain(), "carol-pw");
    ASSERT_TRUE(log.WaitFor("XMPP: connected!!!", 30s)) << log.Text();
    ASSERT_TRUE(session->WaitConnected(30s));

    stop = true;
    producer.join();
    EXPECT_GT(executed, 0);
    session->disconnectBlocking(true);
    EXPECT_FALSE(session->IsConnected());
    session.reset();
}

}  // namespace
