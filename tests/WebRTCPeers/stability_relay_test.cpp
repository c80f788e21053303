// The network stability test of a running client: its two peer connections meet only
// through a coturn on 127.0.0.1, started by the test in the suite's private network namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Network/WebRTC/ZumiStabilityTestService.h"
#include "TurnProcess.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiTurnService.h"
#include "Tools/Debug/zumiLog.h"

namespace {


class StabilityRelay : public ::testing::Test {
protected:
    void SetUp() override {
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard g(lock_);
            log_ += line;
            if (log_.back() != '\n') log_ += "\n";
        });
        turn_.Start("stability");
        if (HasFatalFailure()) return;
        InitWebrtc();
        ASSERT_TRUE(g_peerConnectionFactory);
        auto& service = ZumiStabilityTestService::Instance();
        service.SetLoopbackOnly(true);
        service.SetEnabled(true);
    }

    void TearDown() override {
        auto& service = ZumiStabilityTestService::Instance();
        service.StopTest();
        service.SetEnabled(false);
        WaitFor([&] { return !Logged("ZumiStabilityTestService Stopped").empty(); }, std::chrono::seconds(10));
        // The service's queue runs in order: once this has run, the stop and the disable above
        // have closed the connections.
        auto drained = std::make_shared<std::promise<void>>();
        std::future<void> done = drained->get_future();
        service.Post([drained] { drained->set_value(); });
        const bool closed = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(closed) << "the service's queue never reached the end of the case";
        ZumiTurnService::Reset();
        // The engine goes with the case: left running, it kept the audio device module of
        // the sound server this case saw, and a later case of the process played to nowhere.
        // Only once the connections are closed: their channels close on its threads.
        if (closed) CleanupWebrtc();
        zumiLogSetHook(nullptr);
    }

    ZumiIceServer Server(const std::string& type) const { return turn_.Entry(type); }

    template <class P>
    bool WaitFor(P done, std::chrono::steady_clock::duration limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Everything posted to the service so far has run.
    void Drain() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        ZumiStabilityTestService::Instance().Post([done] { *done = true; });
        ASSERT_TRUE(WaitFor([&] { return done->load(); }, std::chrono::seconds(10)));
    }

    // The lines holding `text`.
    std::vector<std::string> Logged(const std::string& text) {
        std::lock_guard g(lock_);
        std::vector<std::string> lines;
        size_t from = 0;
        while (from < log_.size()) {
            const size_t end = log_.find('\n', from);
            std::string line = log_.substr(from, end - from);
            if (line.find(text) != std::string::npos) lines.push_back(line);
            if (end == std::string::npos) break;
            from = end + 1;
        }
        return lines;
    }

    std::mutex lock_;
    std::string log_;
    zumitest::TurnProcess turn_;
};

TEST_F(StabilityRelay, ProbesCrossTheRelayAndGiveALevelAfterTwentySeconds) {
    ZumiTurnService::SetIceServers({Server("stun"), Server("turn")});
    auto& service = ZumiStabilityTestService::Instance();
    EXPECT_EQ(service.LastNetworkCondition(), 0);
    service.StartTest();
    ASSERT_TRUE(WaitFor([&] { return service.LastNetworkCondition() == 6; }, std::chrono::seconds(30)))
        << "the two connections did not meet through the relay";
    EXPECT_EQ(ZumiStabilityTestService::ConditionName(service.LastNetworkCondition()), "Pending");
    ASSERT_TRUE(WaitFor([&] { return !Logged("PeriodicStats: Sent:").empty(); }, std::chrono::seconds(60)));
    const NetworkCondition level = service.LastNetworkCondition();
    EXPECT_GE(level, 1);
    EXPECT_LE(level, 5);
    // One probe per 500 ms: a period of 20 s judges at most 41 (the last second waits).
    const std::string line = Logged("PeriodicStats: Sent:").front();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("Sent:(\\d+), Acked:(\\d+)"))) << line;
    const int sent = std::stoi(m[1]), acked = std::stoi(m[2]);
    EXPECT_GE(sent, 1);
    EXPECT_LE(sent, 41);
    EXPECT_GT(acked, 0);
    // Both sides announced relay candidates only; no other kind was handed across.
    EXPECT_TRUE(Logged("firewall might be blocking").empty());
    StabilitySummary summary;
    {
        std::lock_guard g(service.Lock());
        summary = service.Summarize();
    }
    EXPECT_TRUE(summary.valid);
    EXPECT_GE(summary.validSeconds, 20);
    EXPECT_NE(summary.verdict.find("Valid Test Duration:"), std::string::npos) << summary.verdict;
    EXPECT_TRUE(std::regex_match(summary.startTime, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")))
        << summary.startTime;
    EXPECT_TRUE(summary.errorText.empty()) << summary.errorText;
}

// A call that ends and a next one that starts at once: all three requests are queued before
// the first run's offer exists. Closing the first run fails what it still had under way; that
// failure, and anything else the closed run's connections still report, is not the new run's
// (its summary would name an error of a run that worked). The plain run above is the control.
TEST_F(StabilityRelay, ARunRestartedAtOnceIgnoresTheClosedRunsLateAnswers) {
    ZumiTurnService::SetIceServers({Server("turn")});
    auto& service = ZumiStabilityTestService::Instance();
    service.StartTest();
    service.StopTest();
    service.StartTest();
    ASSERT_TRUE(WaitFor([&] { return service.LastNetworkCondition() == 6; }, std::chrono::seconds(30)))
        << "the restarted run did not meet through the relay";
    Drain();
    EXPECT_EQ(Logged("sender created offer").size(), 1u) << "the closed run's offer reached the new run";
    EXPECT_TRUE(Logged("failure").empty()) << Logged("failure").front();
    std::lock_guard g(service.Lock());
    const StabilitySummary summary = service.Summarize();
    EXPECT_TRUE(summary.errorText.empty()) << summary.errorText;
}

TEST_F(StabilityRelay, StunOnlyServersGiveTheFirewallText) {
    ZumiTurnService::SetIceServers({Server("stun")});
    auto& service = ZumiStabilityTestService::Instance();
    service.StartTest();
    const std::string firewall = "Unable to perform stability test, firewall might be blocking connection.";
    ASSERT_TRUE(WaitFor([&] { return !Logged(firewall).empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(service.LastNetworkCondition(), 0);
    std::lock_guard g(service.Lock());
    const StabilitySummary summary = service.Summarize();
    EXPECT_TRUE(summary.valid);
    EXPECT_EQ(summary.validSeconds, 0);
    EXPECT_EQ(summary.verdict, firewall);
    EXPECT_EQ(summary.errorText, firewall);
}

TEST_F(StabilityRelay, AStartBeforeTheParameterEnabledItDoesNothing) {
    auto& service = ZumiStabilityTestService::Instance();
    service.SetEnabled(false);
    ZumiTurnService::SetIceServers({Server("turn")});
    service.StartTest();
    service.SetEnabled(true);  // a flag only: no run is started by it
    Drain();
    std::lock_guard g(service.Lock());
    EXPECT_FALSE(service.Summarize().valid);
    EXPECT_TRUE(Logged("ZumiStabilityTestService Started").empty());
}

}  // namespace
