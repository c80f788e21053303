// Repeated alerts of unacknowledged priority messages, on virtual time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Windows/Chat/ChatAlerts.h"

namespace {

using ChatAlerts::PriorityAlerts;
constexpr PriorityAlerts::ChatKey kAliceChat{1, 11};
constexpr PriorityAlerts::ChatKey kBobChat{1, 22};
constexpr int64_t kStart = 1700000000000;  // ms, UTC
constexpr int64_t kFarExpiry = 1800000000;  // s, UTC

struct PriorityStep {
    int64_t atSeconds;  // after kStart
    // The archive's list for kAliceChat before the pass (none: no refresh).
    std::optional<std::vector<PriorityAlerts::Open>> open;
    bool recentChatSound;  // an ordinary chat sound played just before the pass
    bool alerts;
    std::optional<int64_t> nextInMs;
    bool expired;
};

struct PriorityCase {
    const char* name;
    std::vector<PriorityStep> steps;
};

const std::vector<PriorityAlerts::Open> kBoth{{"m30", 30, kFarExpiry}, {"m300", 300, kFarExpiry}};
const std::vector<PriorityAlerts::Open> kSlowOnly{{"m300", 300, kFarExpiry}};

class PriorityAlertTable : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(PriorityAlertTable, AlertsAndNextPass) {
    PriorityAlerts alerts;
    ChatAlerts::Throttle throttle;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const PriorityStep& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const int64_t now = kStart + step.atSeconds * 1000;
        const uint32_t tick = static_cast<uint32_t>(step.atSeconds * 1000 + 5000);
        if (step.recentChatSound) {
            ASSERT_EQ(throttle.Take(false, tick - 200), ChatAlerts::kOrdinarySound);
        }
        if (step.open) alerts.Refresh(kAliceChat, *step.open);
        const PriorityAlerts::Pass pass = alerts.Check(now, tick, throttle);
        EXPECT_EQ(pass.alert.size(), step.alerts ? 1u : 0u);
        EXPECT_EQ(pass.nextInMs, step.nextInMs);
        EXPECT_EQ(pass.expired.size(), step.expired ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ChatAlerts, PriorityAlertTable,
    ::testing::Values(
        // The shorter interval paces the repetition; once it is acknowledged the longer one
        // counts from the last alert.
        PriorityCase{"Intervals30And300",
                     {{0, kBoth, false, true, 30000, false},
                      {30, std::nullopt, false, true, 30000, false},
                      {45, std::nullopt, false, false, 15000, false},
                      {60, std::nullopt, false, true, 30000, false},
                      {70, kSlowOnly, false, false, 290000, false},
                      {360, std::nullopt, false, true, 300000, false}}},
        // A due alert right after a chat sound is swallowed, but still paces the next one.
        PriorityCase{"ChatSoundSwallowsDueAlert",
                     {{0, kBoth, true, false, 30000, false}, {30, std::nullopt, false, true, 30000, false}}},
        // A non-positive interval would fire continuously: the timer never runs below a second.
        PriorityCase{"PastDueWaitsOneSecond",
                     {{0, std::vector<PriorityAlerts::Open>{{"m", 0, kFarExpiry}}, false, true, 1000, false},
                      {2, std::vector<PriorityAlerts::Open>{{"n", -5, kFarExpiry}}, false, true, 1000, false}}},
        // An expired entry leaves and its row is refreshed; with nothing open the timer is left.
        PriorityCase{"ExpiryRemovesEntry",
                     {{0, std::vector<PriorityAlerts::Open>{{"m", 30, kStart / 1000 + 40}}, false, true, 30000,
                       false},
                      {41, std::nullopt, false, false, std::nullopt, true}}},
        // Acknowledged (no longer listed) entries leave without an alert.
        PriorityCase{"AcknowledgedLeaves",
                     {{0, kBoth, false, true, 30000, false},
                      {10, std::vector<PriorityAlerts::Open>{}, false, false, std::nullopt, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PriorityAlerts, KnownEntriesKeepTheirValuesAndChatsShareOneLastAlert) {
    PriorityAlerts alerts;
    ChatAlerts::Throttle throttle;
    alerts.Refresh(kAliceChat, {{"a", 30, kFarExpiry}});
    alerts.Refresh(kAliceChat, {{"a", 999, kFarExpiry + 5}});
    EXPECT_EQ(alerts.Table().at(kAliceChat).at("a").intervalSeconds, 30);
    EXPECT_EQ(alerts.Table().at(kAliceChat).at("a").expiryMs, kFarExpiry * 1000);
    alerts.Refresh(kBobChat, {{"b", 30, kFarExpiry}});
    // Both are due at the first pass, but one repeated alert serves both chats.
    const PriorityAlerts::Pass pass = alerts.Check(kStart, 5000, throttle);
    ASSERT_EQ(pass.alert.size(), 1u);
    EXPECT_EQ(pass.alert[0], kAliceChat);
}

}  // namespace
