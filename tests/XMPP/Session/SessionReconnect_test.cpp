// The reconnect cycle in virtual time: the back-off, the change of transport while nothing
// has worked yet, the server's own status with its retry-after, and an early start when a
// request is queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "XMPP/Session/SessionTestSupport.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "UIAbstraction/zumiUIStatus.h"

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
    zumitest::HttpsTestServer status;
    std::mutex lock;
    std::string body = R"({"status": false, "message": "Down for maintenance. ", "retry_after": 300})";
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

}  // namespace
