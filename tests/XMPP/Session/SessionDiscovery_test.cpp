// What a real session learns from the server's service discovery when it first connects:
// the PubSub service among the server's items, or the fallback name at once when the server
// lists no item with the PubSub identity. And the unread-count requests still waiting when
// the session's link drops: they send nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"
#include "Network/ZumiTurnService.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "support/LogCapture.h"

namespace {

using namespace sessiontest;

struct Case {
    const char* what;
    std::vector<std::string> components;
    const char* logged;
};

TEST(SessionDiscovery, TheFirstConnectFindsThePubSubServiceOrFallsBackWithoutWaitingForTheTimeOut) {
    const Case cases[] = {
        {"a PubSub component", {"Component \"pubsub.localhost\" \"pubsub\""},
         "XMPP: PubSub service host discovered: pubsub.localhost"},
        {"only a room service", {"Component \"conference.localhost\" \"muc\""},
         "XMPP: Using fallback PubSub host: pubsub.localhost"},
        {"no items", {}, "XMPP: Using fallback PubSub host: pubsub.localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xmpprig::ProsodyServer server(
            {.accounts = {{"alice", "alice-pw"}}, .modules = {"private"}, .components = c.components});
        SessionSettings settings(server);
        ZumiTurnService::Reset();
        zumi_test::LogCapture log;
        auto alice = StartedSession("alice", "alice-pw");
        ASSERT_TRUE(log.WaitFor("XMPP: message carbons refused by the server")) << log.Text();
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(log.WaitFor(c.logged, 5s)) << log.Text();
        // The answers end the lookup, not its 3 s time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2500ms);
        EXPECT_EQ(log.Count("PubSub service host discovered") + log.Count("Using fallback PubSub host"), 1u);
        EXPECT_EQ(alice->PubSubServiceHost(), "pubsub.localhost");
        EXPECT_TRUE(log.Has("XMPP: breakout rooms host is: "));
        alice.reset();
        ZumiTurnService::Reset();
    }
}

struct RecordingSender : XMPP::UnreadCountRequestSender {
    void SendUnreadCountRequest(XMPP::UnreadCount::UnreadType, const std::string& jid) override {
        std::lock_guard<std::mutex> g(lock);
        sent.push_back(jid);
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
    std::mutex lock;
    std::vector<std::string> sent;
};

TEST(SessionDiscovery, UnreadCountRequestsWaitingWhenTheLinkDropsSendNothing) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    auto sender = std::make_shared<RecordingSender>();
    XMPP::UnreadCountRequestSender::Set(sender);
    auto alice = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(log.WaitFor("XMPP: message carbons refused by the server")) << log.Text();

    // The debounce runs on the test clock, so the link drops while bob's request surely waits.
    TestClock clock;
    XMPP::SendUnreadCountRequestDebounced(XMPP::UnreadCount::PEER, "carol@localhost");
    clock.Advance(500ms);
    ASSERT_TRUE(WaitUntil([&] { return sender->Sent().size() == 1; }, 3s));
    XMPP::SendUnreadCountRequestDebounced(XMPP::UnreadCount::PEER, "bob@localhost");
    server.Stop();
    ASSERT_TRUE(log.WaitFor("XMPP: disconnected from server with error")) << log.Text();
    clock.Advance(900ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sender->Sent(), std::vector<std::string>{"carol@localhost"});
    alice.reset();
    XMPP::UnreadCountRequestSender::Set(nullptr);
}

// The server's clock comes from its entity-time answer, which the log shows as it came; a
// server without entity time leaves the clock unknown (the local clock stands in).
TEST(SessionDiscovery, TheServersClockIsTakenFromItsEntityTimeAnswer) {
    for (const bool serves : {true, false}) {
        SCOPED_TRACE(serves ? "server with entity time" : "server without");
        std::vector<std::string> modules = {"private"};
        if (serves) modules.push_back("time");
        xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = modules});
        SessionSettings settings(server);
        zumi_test::LogCapture log;
        auto alice = StartedSession("alice", "alice-pw");
        // Asked before the carbons: its answer comes first.
        ASSERT_TRUE(log.WaitFor("XMPP: message carbons refused by the server")) << log.Text();
        if (!serves) {
            EXPECT_FALSE(log.Has("Receive entity time for:"));
            EXPECT_EQ(alice->ServerTimeMs(), 0u);
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return alice->ServerTimeMs() != 0; })) << log.Text();
        EXPECT_TRUE(log.Has("Receive entity time for:localhost timezone:")) << log.Text();
        const int64_t now = NowMilliseconds(0);
        EXPECT_LT(std::llabs(static_cast<int64_t>(alice->ServerTimeMs()) - now), 60000) << "the server's own clock";
    }
}

}  // namespace
