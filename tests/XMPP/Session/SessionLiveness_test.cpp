// A live link is kept and a dead one is found, in virtual time; a dropped transport resumes
// its stream within the limit (and what arrived meanwhile is delivered), and after the limit
// signs in afresh.
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>

#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

TEST(SessionLiveness, RecentBytesKeepTheLinkASilentServerIsLeft) {
    // Without the ping module the server answers a ping with an error: bytes, but no pong.
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                                   .modules = {"private"},
                                   .globalConfig = {"modules_disabled = { \"s2s\"; \"admin_shell\"; \"ping\" }"}});
    SessionSettings settings(server);
    TestClock clock;
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
    // Answers (roster, vCard) count as signs of life: after the sign-in's and one more vCard's,
    // no ping is outstanding and the ping worker's next round sends a fresh one.
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    std::atomic<bool> answered{false};
    session->GetVCard(gloox::JID("bob@" + server.domain()),
                      [&](bool, std::string, std::string, std::string, std::string) { answered = true; });
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
    log.Clear();
    clock.Advance(11s);  // a request went out since the worker's last round: it pings
    ASSERT_TRUE(log.WaitFor("XMPP: Sending XMPP ping to the server")) << log.Text();
    std::this_thread::sleep_for(300ms);  // the error answer arrives

    clock.Advance(6s);
    xmpprig::XmppTestClient bob(server, "bob");
    bob.SendXml("<message to='alice@" + server.domain() + "' type='chat'><body>hi</body></message>");
    std::this_thread::sleep_for(300ms);
    clock.Advance(5s);  // ping 11 s old, bytes 5 s ago: the link stays
    ASSERT_TRUE(log.WaitFor("XMPP: ping timeout but timeLastRecvBytes")) << log.Text();
    EXPECT_TRUE(session->IsConnected());

    ::kill(server.pid(), SIGSTOP);
    clock.Advance(11s);  // nothing for 16 s: the link is dead
    const bool left = log.WaitFor("XMPP: disconnecting due to lack of pong");
    ::kill(server.pid(), SIGCONT);
    ASSERT_TRUE(left) << log.Text();
    EXPECT_TRUE(log.WaitFor("XMPP: disconnected from server due to local close"));
    EXPECT_TRUE(log.WaitFor("startReconnectWorker"));
}

struct Inbox : gloox::MessageHandler {
    void handleMessage(const gloox::Message& message, gloox::MessageSession*) override {
        if (message.body() == "while you were away") ++count;
    }
    std::atomic<int> count{0};
};

TEST(SessionResumption, ADroppedTransportResumesWithinTheLimitAndStartsAfreshAfterIt) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}, .modules = {"private", "smacks"}});
    SessionSettings settings(server);
    settings.store->Set(LoginSettingsStore::Key::AuthToken, "saved-token");
    TestClock clock;
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
    xmpprig::XmppTestClient bob(server, "bob");
    Inbox inbox;
    // The transport goes without the closing tag (as when the receiver gives up on it).
    auto drop = [&] {
        log.Clear();
        session->WithClient([](XMPP::ZumiClient* c) { c->CloseKeepingStream(); });
    };
    // Once the reconnect count-down runs: time jumps `by`, then runs fast until the test stops it.
    auto countDown = [&](std::chrono::milliseconds by) {
        ASSERT_TRUE(log.WaitFor("Connect lost, will try again in 1 sec")) << log.Text();
        clock.Advance(by);
        clock.SetRate(50);
    };

    // The sign-in sequence ends before the first drop.
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    std::this_thread::sleep_for(200ms);

    // Within the limit: the same client resumes, and a message sent meanwhile arrives.
    drop();
    session->WithClient([&](XMPP::ZumiClient* c) { c->registerMessageHandler(&inbox); });
    bob.SendXml("<message to='alice@" + server.domain() + "' type='chat'><body>while you were away</body></message>");
    std::this_thread::sleep_for(300ms);
    countDown(0s);
    ASSERT_TRUE(log.WaitFor("XMPP: Stream resumed")) << log.Text();
    ASSERT_TRUE(session->WaitConnected(10s));
    clock.SetRate(0);
    EXPECT_TRUE(log.Has("resume allowed: 1"));
    EXPECT_FALSE(log.Has("Cleaning up old gloox::Client"));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (inbox.count == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(inbox.count, 1);

    // Beyond the limit: a new client and the whole sign-in.
    drop();
    countDown(std::chrono::seconds(ZumiRuntimeSettings::Instance().streamResumptionMaxSleepSeconds + 2));
    ASSERT_TRUE(log.WaitFor("resume allowed: 0")) << log.Text();
    EXPECT_TRUE(log.WaitFor("XMPP::State: Cleaning up old gloox::Client"));
    ASSERT_TRUE(session->WaitConnected(10s));
    EXPECT_FALSE(log.Has("XMPP: Stream resumed"));
    session->WithClient([&](XMPP::ZumiClient* c) {
        if (c) c->removeMessageHandler(&inbox);
    });
}

}  // namespace
