// The connection milestones: a reset clears them, a stamp reads as reached and never goes back,
// and the report hands the analytics sender one "connection_stats" event with the nine keys and
// the values as they stand (a report does not clear them).
#include "ApplicationLayer/Startup/ZumiConnectionStats.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Startup/ZumiUiSupport.h"

namespace {

TEST(ConnectionStats, TheReportCarriesTheNineMilestonesAsTheyStand) {
    std::vector<std::pair<std::string, std::string>> sent;
    ZumiUiSupport().sendAsyncAnalytics = [&](const std::string& event, const std::string& json) {
        sent.emplace_back(event, json);
    };
    ResetConnectionStats();
    StampConnectionMilestone(ConnectionMilestone::SessionWorker);
    StampConnectionMilestone(ConnectionMilestone::Connected);
    const uint64_t worker = ConnectionMilestoneMs(ConnectionMilestone::SessionWorker);
    EXPECT_GT(worker, 0u);
    EXPECT_GE(ConnectionMilestoneMs(ConnectionMilestone::Connected), worker);
    EXPECT_EQ(ConnectionMilestoneMs(ConnectionMilestone::ChatSyncDone), 0u);
    FormatConnectionStats();
    FormatConnectionStats();
    ZumiUiSupport().sendAsyncAnalytics = nullptr;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "connection_stats");
    EXPECT_EQ(sent[0].second, sent[1].second);  // not cleared by the first report
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(sent[0].second, body));
    std::vector<std::string> keys = body.getMemberNames();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"chatDesync", "chatSyncDone", "connected", "oneToOneChatSync",
                                              "oneToOneSyncDone", "rosterDone", "rosterStart", "sessionWorker",
                                              "startConnect"}));
    EXPECT_EQ(body["sessionWorker"].asUInt64(), worker);
    EXPECT_EQ(body["chatSyncDone"].asUInt64(), 0u);
    ResetConnectionStats();
    EXPECT_EQ(ConnectionMilestoneMs(ConnectionMilestone::Connected), 0u);
}

}  // namespace
