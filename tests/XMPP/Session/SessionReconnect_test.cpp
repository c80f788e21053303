// The reconnect cycle in virtual time: the back-off, the change of transport while nothing
// has worked yet, the server's own status with its retry-after, and an early start when a
// request is queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "XMPP/Session/SessionTestSupport.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "ApplicationLayer/Network/ZumiReachability.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

// The numbers of the "will try again in N sec" lines, in order.
std::vector<int> Delays(const std::string& log) {
    static const std::regex line("Connect lost, will try again in ([0-9]+) sec");
    std::vector<int> delays;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        delays.push_back(std::stoi((*it)[1]));
    return delays;
}

// The transports tried, in order: 'T' TCP, 'B' BOSH.
std::string Transports(const std::string& log) {
    static const std::regex line("Trying to connect with (TCP|BOSH)");
    std::string tried;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        tried += (*it)[1] == "TCP" ? 'T' : 'B';
    return tried;
}

// Nothing listens on the server's port: every attempt fails at once.
class DeadServer : public ::testing::Test {
protected:
    DeadServer() : settings("zumi.test", xmpprig::ProsodyServer::FreePort(), "/nonexistent") {
        XMPP::SetBoshPort(xmpprig::ProsodyServer::FreePort());
    }
    SessionSettings settings;
};

TEST_F(DeadServer, BackOffDoublesToAMinuteAndAlternatesTransportsUntilOneWorks) {
    ZumiRuntimeSettings::Instance().disableXMPPStatusCheck = true;
    zumi_test::LogCapture log;
    TestClock clock(200);
    auto session = StartedSession("alice", "pw");
    ASSERT_TRUE(WaitUntil([&] { return Delays(log.Text()).size() >= 8; })) << log.Text();
    session.reset();
    const std::vector<int> delays = Delays(log.Text());
    EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 8), (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60}));
    EXPECT_EQ(Transports(log.Text()).substr(0, 8), "TBTBTBTB");
    // The fifth pass also checks the network, once.
    EXPECT_EQ(log.Count("XMPP::State::WaitForReconnect: Doing network check"), 1u);
}

TEST_F(DeadServer, TheServersOwnStatusSetsTheNextCountDownAndItsText) {
    std::mutex lock;
    std::string body = R"({"status": false, "message": "Down for maintenance. ", "retry_after": 300})";
    zumitest::HttpsTestServer status;  // after what its answers use, which outlives it
    status.Route("GET", "/xmpp-status", [&](const zumitest::TestRequest&) {
        std::lock_guard<std::mutex> g(lock);
        return zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, body};
    });
    auto answer = [&](const std::string& text) {
        std::lock_guard<std::mutex> g(lock);
        body = text;
    };
    XMPP::SetCaBundle(status.CaFile());
    XMPP::SetStatusUrl(status.Url("/xmpp-status"));
    // What the connection bar is told.
    std::vector<std::string> shown;
    zumiUI::StatusCalls calls;
    calls.setConnectingMessage = [&](const std::string& text) {
        std::lock_guard<std::mutex> g(lock);
        shown.push_back(text);
    };
    zumiUI::StatusCalls::Set(calls);
    auto wasShown = [&](const std::string& text) {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> g(lock);
            return std::find(shown.begin(), shown.end(), text) != shown.end();
        });
    };
    zumi_test::LogCapture log;
    TestClock clock(300);
    auto session = StartedSession("alice", "pw");
    // From the fourth pass on the server is asked; its retry-after is the next count-down.
    ASSERT_TRUE(log.WaitFor("will try again in 300 sec", 30s)) << log.Text();
    EXPECT_TRUE(wasShown("Down for maintenance. Connecting in 300..."));
    // Above the hour the server is not believed. (A queued request skips a count-down.)
    answer(R"({"status": false, "message": "Later. ", "retry_after": 100000})");
    session->PushRequest(XMPP::NoopReq{});
    ASSERT_TRUE(log.WaitFor("will try again in 3600 sec", 30s)) << log.Text();
    // Up again: the delay is back at one second (doubled for the pass after) and the text goes.
    answer(R"({"status": true})");
    session->PushRequest(XMPP::NoopReq{});
    ASSERT_TRUE(log.WaitFor("XMPP server up", 30s)) << log.Text();
    log.Clear();
    {
        std::lock_guard<std::mutex> g(lock);
        shown.clear();
    }
    session->PushRequest(XMPP::NoopReq{});
    ASSERT_TRUE(log.WaitFor("will try again in 2 sec", 30s)) << log.Text();
    EXPECT_TRUE(wasShown("Connecting in 2..."));
    {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& text : shown) EXPECT_EQ(text.find("Later."), std::string::npos) << text;
    }
    // Only https is asked.
    XMPP::SetStatusUrl("http://127.0.0.1:" + std::to_string(status.Port()) + "/xmpp-status");
    session->PushRequest(XMPP::NoopReq{});
    EXPECT_TRUE(log.WaitFor("status URL is not an https address", 30s));
    session.reset();
    zumiUI::StatusCalls::Set({});
}

// The status checks of successive passes run side by side: an earlier pass's answer that
// comes after a later one's (the server down, retry in an hour, after its "up") is dropped,
// and the back-off goes on doubling.
TEST_F(DeadServer, AnEarlierStatusAnswerArrivingLateDoesNotUndoALaterOne) {
    // What the server's answers use outlives the server (a question may still come in as the
    // case ends).
    std::mutex lock;
    std::condition_variable changed;
    int asked = 0;
    bool release = false;
    zumitest::HttpsTestServer status;
    status.Route("GET", "/xmpp-status", [&](const zumitest::TestRequest&) {
        std::unique_lock<std::mutex> g(lock);
        const int n = ++asked;
        changed.notify_all();
        const std::string up = R"({"status": true})";
        if (n != 1) return zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, up};
        // The first question's answer waits until the test lets it go.
        changed.wait_for(g, 60s, [&] { return release; });
        const std::string down = R"({"status": false, "message": "Later. ", "retry_after": 3600})";
        return zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, down};
    });
    XMPP::SetCaBundle(status.CaFile());
    XMPP::SetStatusUrl(status.Url("/xmpp-status"));
    zumi_test::LogCapture log;
    TestClock clock(300);
    auto session = StartedSession("alice", "pw");
    const auto waitAsked = [&](int n) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, 30s, [&] { return asked >= n; });
    };
    // The fourth pass asks first; a queued request starts the fifth, which asks again and
    // learns at once that the server is up.
    ASSERT_TRUE(waitAsked(1)) << log.Text();
    session->PushRequest(XMPP::NoopReq{});
    ASSERT_TRUE(waitAsked(2)) << log.Text();
    ASSERT_TRUE(log.WaitFor("XMPP server up", 30s)) << log.Text();
    {
        std::lock_guard<std::mutex> g(lock);
        release = true;
    }
    changed.notify_all();
    // The late answer is in (taken or dropped).
    ASSERT_TRUE(WaitUntil([&] {
        return log.Count("an earlier status check answered after a later one") + log.Count("retry after 3600s") > 0;
    })) << log.Text();
    EXPECT_EQ(log.Count("retry after 3600s"), 0u) << log.Text();
    // The sixth pass waits twice the fifth's 16 seconds, without the server's "Later.".
    session->PushRequest(XMPP::NoopReq{});
    ASSERT_TRUE(log.WaitFor("will try again in 32 sec", 30s)) << log.Text();
    EXPECT_EQ(Delays(log.Text()), (std::vector<int>{1, 2, 4, 8, 16, 32})) << log.Text();
    session.reset();
}

// A room query whose client goes away learns it: its callback runs with false.
TEST_F(DeadServer, ANewClientCompletesPendingRoomAnswersWithFalse) {
    auto session = StartedSession("alice", "pw");
    std::promise<bool> answered;
    session->AddPendingRoomAnswer("room-query-1", [&](bool ok) { answered.set_value(ok); });
    session->logout(true);
    auto result = answered.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
}

TEST_F(DeadServer, AQueuedRequestEndsTheCountDown) {
    zumi_test::LogCapture log;
    TestClock clock;  // frozen: without a wake-up the count-down never ends
    auto session = StartedSession("alice", "pw");
    ASSERT_TRUE(log.WaitFor("Connect lost, will try again in 1 sec"));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(log.Has("Starting reconnect now"));
    session->PushRequest(XMPP::NoopReq{});
    EXPECT_TRUE(log.WaitFor("XMPP::State::WaitForReconnect: Starting reconnect now"));
    EXPECT_TRUE(log.WaitFor("Trying to connect with BOSH"));
}

// Without the Internet (as the kernel's routing says) a pass waits for it before it counts
// down and tries: it comes back, and the pass goes on at once; or half a minute passes without
// word, and the pass goes on all the same. With the Internet there is no such wait.
class NoInternet : public DeadServer {
protected:
    NoInternet() {
        InitInternetReachabilityWin();
        InternetReachableSignal().Emit(false);
    }
    ~NoInternet() override {
        InternetReachableSignal().Emit(true);
        CleanUpInternetReachabilityWin();
    }
};

constexpr const char* kNoInternetWait =
    "XMPP::State::WaitForReconnect: Internet not reachable, sleep 30 seconds or until reachable again";

TEST_F(NoInternet, APassWaitsForTheInternetAndGoesOnWhenItComesBack) {
    ASSERT_FALSE(IsConnectedToInternet());
    zumi_test::LogCapture log;
    TestClock clock;  // frozen: only the Internet coming back ends the wait
    auto session = StartedSession("alice", "pw");
    ASSERT_TRUE(log.WaitFor(kNoInternetWait)) << log.Text();
    // A queued request is no way out either.
    session->PushRequest(XMPP::NoopReq{});
    InternetReachableSignal().Emit(true);
    ASSERT_TRUE(log.WaitFor("XMPP::State::WaitForReconnect: Starting reconnect now")) << log.Text();
    EXPECT_TRUE(log.WaitFor("Trying to connect with BOSH"));
    const std::string text = log.Text();
    const size_t back = text.find("XMPP::SetInternetReachable");
    const size_t counted = text.find("Connect lost, will try again in 1 sec");
    ASSERT_NE(back, std::string::npos);
    ASSERT_NE(counted, std::string::npos) << text;
    // The pass counted down only once the Internet was back.
    EXPECT_LT(back, counted) << text;
    EXPECT_LT(text.find(kNoInternetWait), back);
}

TEST_F(NoInternet, APassGoesOnAfterHalfAMinuteWithoutWord) {
    zumi_test::LogCapture log;
    TestClock clock;
    auto session = StartedSession("alice", "pw");
    ASSERT_TRUE(log.WaitFor(kNoInternetWait)) << log.Text();
    clock.Advance(30s);
    EXPECT_TRUE(log.WaitFor("Connect lost, will try again in 1 sec")) << log.Text();
    EXPECT_EQ(log.Text().find("XMPP::SetInternetReachable"), std::string::npos);
}

TEST_F(DeadServer, WithTheInternetAPassCountsDownAtOnce) {
    zumi_test::LogCapture log;
    TestClock clock;
    auto session = StartedSession("alice", "pw");
    ASSERT_TRUE(log.WaitFor("Connect lost, will try again in 1 sec")) << log.Text();
    EXPECT_FALSE(log.Has(kNoInternetWait));
}

// A server given by host and port with no BOSH port: port 443 of that host is nothing anyone
// gave, so every pass tries the port that was given (beside the test above, where a BOSH port
// is named and the transports alternate). The back-off is the same.
TEST(GivenServerWithoutBosh, EveryPassTriesTheGivenPort) {
    SessionSettings settings("zumi.test", xmpprig::ProsodyServer::FreePort(), "/nonexistent");
    ZumiRuntimeSettings::Instance().disableXMPPStatusCheck = true;
    zumi_test::LogCapture log;
    TestClock clock(200);
    auto session = StartedSession("alice", "pw");
    ASSERT_TRUE(WaitUntil([&] { return Transports(log.Text()).size() >= 7; })) << log.Text();
    session.reset();
    EXPECT_EQ(Transports(log.Text()).substr(0, 7), "TTTTTTT");
    const std::vector<int> delays = Delays(log.Text());
    ASSERT_GE(delays.size(), 6u);
    EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 6), (std::vector<int>{1, 2, 4, 8, 16, 32}));
}

// The server stopped (or killed) for as long as three refused tries take (about ten seconds,
// a restart of the service's server) and started again: the session is back on the next pass,
// not after a round of passes at a port nobody serves; the message typed meanwhile reaches its
// contact once.
TEST(ServerRestart, TheSessionIsBackOnTheNextPassAndTheMessageTypedMeanwhileGoesOnce) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        xmpprig::ProsodyServer server(
            {.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
             .modules = {"smacks", "offline", "test_rosters"},
             .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
        SessionSettings settings(server);
        ZumiRuntimeSettings::Instance().disableXMPPStatusCheck = true;
        zumi_test::LogCapture log;
        auto session = StartedSession("alice", "alice-pw");
        ASSERT_TRUE(session->WaitConnected(20s)) << server.Log();
        const size_t connects = log.Count("XMPP: connected!!!");

        if (killed) ::kill(server.pid(), SIGKILL);
        ASSERT_TRUE(server.Stop());
        XMPP::ChatReq during;
        during.to = UID("bob", "localhost");
        during.body = "typed while the server was away";
        during.messageId = "during";
        session->PushRequest(during);
        ASSERT_TRUE(WaitUntil([&] { return Delays(log.Text()).size() >= 4; }, 60s)) << log.Text();
        ASSERT_TRUE(server.Restart()) << server.Log();
        const auto back = std::chrono::steady_clock::now();
        // The pass under way waits 8 s; the old order went on with BOSH at 8, 16 and 32 s first.
        ASSERT_TRUE(WaitUntil([&] { return log.Count("XMPP: connected!!!") > connects; }, 40s)) << log.Text();
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - back);
        EXPECT_LE(took.count(), 20) << log.Text();
        EXPECT_EQ(Transports(log.Text()).find('B'), std::string::npos) << log.Text();
        std::cout << (killed ? "killed" : "stopped") << ": back " << took.count() << " s after the server returned\n";

        XMPP::ChatReq after = during;
        after.messageId = "after";
        after.body = "after the return";
        session->PushRequest(after);
        xmpprig::XmppTestClient bob(server, "bob");
        auto isMessage = [](const std::string& id) {
            return [id](const gloox::Tag& t) { return t.name() == "message" && t.findAttribute("id") == id; };
        };
        EXPECT_TRUE(bob.WaitFor(isMessage("during"), 20s));
        EXPECT_TRUE(bob.WaitFor(isMessage("after"), 20s));
        EXPECT_FALSE(bob.WaitFor(isMessage("during"), 0ms)) << "the message typed meanwhile came twice";
        session.reset();
    }
}

}  // namespace
