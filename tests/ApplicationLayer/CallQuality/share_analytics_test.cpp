// What the analytics service hears of window shares: a record when a share starts (with its
// region when it sends part of its window), when one is stopped and for each share ended when
// the own user's sending ends; a window never shared sends none.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "AnalyticsFixture.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/UID/UID.h"
#include "MediaService/Inputs/Linux/zumiX11AppshareInput.h"

namespace {

using namespace std::chrono_literals;

class ShareAnalytics : public AnalyticsFixture {
protected:
    void SetUp() override {
        AnalyticsFixture::SetUp();
        if (HasFatalFailure()) return;
        // No X server: the inputs capture nothing, which the records do not need.
        setenv("DISPLAY", ":none", 1);
        UID::SetMyself(self);
        ZumiMediaConnectionManager::StartService();
        ZumiMediaManager::StartService();
        manager = ZumiMediaManager::Instance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        manager.reset();
        if (auto m = ZumiMediaManager::Instance()) m->StopService();
        if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
        unsetenv("DISPLAY");
        UID::SetMyself(UID());
        AnalyticsFixture::TearDown();
    }
    // "<event> <extra as compact text>" of each share record, in the order they arrived.
    static std::vector<std::string> ShareRecords(const std::vector<zumitest::AnalyticsStandIn::Record>& records) {
        std::vector<std::string> out;
        for (const auto& each : records) {
            if (each.queue != "zodezu_events") continue;
            const Json::Value& r = each.record;
            const std::string name = r["event_name"].asString();
            if (name.find("app_share") == std::string::npos) continue;
            std::string extra = r["extra"]["command"].asString();
            for (const char* key : {"rectLeft", "rectRight", "rectTop", "rectBottom"})
                if (r["extra"].isMember(key)) extra += std::string(" ") + key + "=" + std::to_string(r["extra"][key].asInt());
            extra += " feedID=" + std::to_string(r["extra"]["feedID"].asInt());
            out.push_back(name + " " + extra);
        }
        return out;
    }

    UID self{"sharer", "zumi.com", "desk"};
    std::shared_ptr<ZumiMediaManager> manager;
};

TEST_F(ShareAnalytics, EachShareStartAndEndIsRecordedWithItsFeedAndRegion) {
    const ZumiAppshareRect region{10, 20, 650, 500};
    manager->StartSharing(7001);
    manager->StartSharing(7002, &region);
    manager->StartSharing(7001);  // already shared: no second record
    manager->StopSharing(4242);   // never shared: none
    manager->StopSharing(7001);
    manager->StartSharing(7003);
    manager->StopMediaSending(self);  // ends 18 and 19
    manager->FeedIds();
    const std::vector<std::string> want{
        "zodezu_event_start_app_share cmd_StartSharing feedID=17",
        "zodezu_event_start_app_share cmd_StartSharing rectLeft=10 rectRight=650 rectTop=20 rectBottom=500 feedID=18",
        "zodezu_event_stop_app_share cmd_StopSharing feedID=17",
        "zodezu_event_start_app_share cmd_StartSharing feedID=19",
        "zodezu_event_stop_app_share cmd_StopAllSharing feedID=18",
        "zodezu_event_stop_app_share cmd_StopAllSharing feedID=19",
    };
    // The records go out one request each, possibly out of order: compared as a set, in order
    // of the text.
    ASSERT_TRUE(stand.WaitFor([&](const auto& r) { return ShareRecords(r).size() >= want.size(); }, 60s))
        << ShareRecords(stand.Records()).size();
    std::vector<std::string> got = ShareRecords(stand.Records());
    std::vector<std::string> sortedWant = want;
    std::sort(got.begin(), got.end());
    std::sort(sortedWant.begin(), sortedWant.end());
    EXPECT_EQ(got, sortedWant);
}

}  // namespace
