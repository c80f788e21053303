// The log funnel on a virtual clock with a recording poster: messages at most every 5 s with
// gapless line counts, nothing without a synchronised clock (and a bounded pile meanwhile),
// the outgoing queue's bound, and the sender's back-off and wait for the Internet.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/webapi/firebase/LogFunnel.h"
#include "Tools/Debug/zumiLog.h"

namespace {

Json::Value LfParse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

class LogFunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogFunnel::ResetForTesting();
        LogFunnel::TestHooks h;
        h.clock = [this] { return now.load(); };
        h.synchedTime = [this]() -> std::optional<uint64_t> {
            if (!synched) return std::nullopt;
            return uint64_t{1700000000000};
        };
        h.post = [this](const std::string& body) {
            std::lock_guard<std::mutex> g(lock);
            posted.push_back(body);
            if (failures > 0) {
                --failures;
                return false;
            }
            return true;
        };
        h.reachable = [this] { return reachable.load(); };
        h.wait = [this](uint32_t ms) {
            std::lock_guard<std::mutex> g(lock);
            waits.push_back(ms);
            reachable = true;  // the route comes back during the first wait
        };
        h.postSender = false;
        LogFunnel::SetTestHooks(h);
    }
    void TearDown() override {
        LogFunnel::ResetForTesting();
        LogFunnel::SetTestHooks({});
    }
    void Lines(int n) {
        for (int i = 0; i < n; ++i) zumiLog("funnel line " + std::to_string(i) + " " + std::string(80, 'x'), 0);
    }
    std::atomic<uint64_t> now{1000000};
    std::atomic<bool> synched{true}, reachable{true};
    std::mutex lock;
    std::vector<std::string> posted;
    std::vector<uint32_t> waits;
    int failures = 0;
};

TEST_F(LogFunnelTest, MessagesAreBuiltFiveSecondsApartWithGaplessLineCounts) {
    LogFunnel::Start("alice");
    LogFunnel::Start("alice");
    Lines(30);
    const size_t afterFirst = LogFunnel::QueuedMessages();
    ASSERT_GE(afterFirst, 1u);
    Lines(30);  // the same moment: nothing new
    EXPECT_EQ(LogFunnel::QueuedMessages(), afterFirst);
    now += 5001;
    Lines(1);
    EXPECT_EQ(LogFunnel::QueuedMessages(), afterFirst + 1);
    LogFunnel::SendQueued();
    ASSERT_EQ(posted.size(), afterFirst + 1);
    EXPECT_TRUE(LogFunnel::Enabled());
    uint32_t expected = 0;
    for (const auto& text : posted) {
        const Json::Value m = LfParse(text);
        EXPECT_EQ(m["u"].asString(), "alice");
        EXPECT_EQ(m["c"].asUInt(), expected);
        EXPECT_EQ(m["SynchedTime"].asUInt64(), 1700000000000u);
        expected += m["l"].size();
    }
    EXPECT_EQ(LogFunnel::QueuedMessages(), 0u);
}

TEST_F(LogFunnelTest, WithoutASynchronisedClockTextsWaitBoundedAndTheQueueKeepsTheNewest101) {
    synched = false;
    LogFunnel::Start("bob");
    for (int i = 0; i < 8000; ++i) zumiLog(std::string(100, 'y'), 0);
    EXPECT_EQ(LogFunnel::QueuedMessages(), 0u);
    EXPECT_LE(LogFunnel::PendingBytes(), LogFunnel::kMaxPendingBytes);
    synched = true;
    for (int i = 0; i < 101; ++i) {
        now += 5001;
        Lines(12);
    }
    EXPECT_EQ(LogFunnel::QueuedMessages(), LogFunnel::kMaxQueued);
    LogFunnel::SendQueued();
    ASSERT_EQ(posted.size(), LogFunnel::kMaxQueued);
    // The oldest went: the first sent does not start at line 0, and the rest follow on.
    EXPECT_GT(LfParse(posted[0])["c"].asUInt(), 0u);
    for (size_t i = 1; i < posted.size(); ++i)
        EXPECT_EQ(LfParse(posted[i])["c"].asUInt(),
                  LfParse(posted[i - 1])["c"].asUInt() + LfParse(posted[i - 1])["l"].size());
}

TEST_F(LogFunnelTest, AFailedSendBacksOffByHalvesAndWaitsWhileTheRouteIsDown) {
    LogFunnel::Start("carol");
    Lines(30);
    ASSERT_GE(LogFunnel::QueuedMessages(), 1u);
    failures = 3;
    reachable = true;
    LogFunnel::SendQueued();
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_GE(waits[0], 500u);
    EXPECT_LE(waits[0], 1000u);
    EXPECT_GE(waits[1], 750u);
    EXPECT_LE(waits[1], 1500u);
    EXPECT_GE(waits[2], 1125u);
    EXPECT_LE(waits[2], 2250u);
    const size_t sent = posted.size();
    // Down: the sender waits for the route, the back-off unchanged, then sends.
    now += 5001;
    Lines(30);
    failures = 1;
    reachable = false;
    waits.clear();
    LogFunnel::SendQueued();
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(posted.size(), sent + 2);
    EXPECT_EQ(posted[sent], posted[sent + 1]) << "the same message again";
    EXPECT_EQ(LogFunnel::QueuedMessages(), 0u);
}

}  // namespace
