// The media manager's window shares: feed ids from 17 in turn, skipping those in use and
// wrapping after 255; a window shared once; stopping a share, or the own user's sending, takes
// the share feeds alone; the region reaches the capture input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "MediaService/Inputs/Linux/zumiX11AppshareInput.h"
#include "TestPatternCameras.h"
#include "support/LogCapture.h"

namespace {

class MediaManagerShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No X server: the inputs capture nothing, which these cases do not need.
        setenv("DISPLAY", ":none", 1);
        testcams::InstallPatternCameras({{"cam-w", "white"}});
        testcams::CameraRig::Configure(0, "cam-w", 15);
        UID::SetMyself(self);
        ZumiMediaConnectionManager::StartService();
        ZumiMediaManager::StartService();
        manager = ZumiMediaManager::Instance();
    }
    void TearDown() override {
        manager.reset();
        if (auto m = ZumiMediaManager::Instance()) m->StopService();
        if (auto m = ZumiMediaConnectionManager::Instance()) m->StopService();
        unsetenv("DISPLAY");
    }
    std::vector<uint8_t> Shares() {
        std::vector<uint8_t> out;
        for (uint8_t id : manager->FeedIds())
            if (id > 16) out.push_back(id);
        return out;
    }

    testcams::CameraRig cameras;
    UID self{"self", "zumi.com", "desk"};
    std::shared_ptr<ZumiMediaManager> manager;
};

TEST_F(MediaManagerShareTest, ShareIdsRunFrom17SkipInUseOnesAndWrapAfter255) {
    EXPECT_EQ(manager->StartSharing(1001), "");
    manager->StartSharing(1001);  // already shared: nothing
    manager->StartSharing(1002);
    EXPECT_EQ(Shares(), (std::vector<uint8_t>{17, 18}));
    EXPECT_EQ(ZumiMediaManager::SharedWindowFeedId(1002), 18);
    // Up to 255, then 17 and 18 are in use: 19 was freed, so it is next after the wrap.
    for (unsigned long w = 1003; w < 1003 + 237; ++w) manager->StartSharing(w);
    EXPECT_EQ(Shares().size(), 239u);
    EXPECT_EQ(ZumiMediaManager::SharedWindowFeedId(1003 + 236), 255);
    manager->StopSharing(1003);  // feed 19
    manager->StopSharing(4242);  // never shared
    manager->StartSharing(5000);
    manager->FeedIds();
    EXPECT_EQ(ZumiMediaManager::SharedWindowFeedId(5000), 19);
    EXPECT_EQ(ZumiMediaManager::SharedWindowFeedId(1003), 0);
    // All 239 in use: the next share finds none and makes no feed.
    manager->StartSharing(5001);
    EXPECT_EQ(Shares().size(), 239u);
    EXPECT_EQ(ZumiMediaManager::SharedWindowFeedId(5001), 0);
    manager->StopMediaSending(self);
    EXPECT_TRUE(Shares().empty()) << "the own user's sending ended every share";
    EXPECT_EQ(ZumiMediaManager::SharedWindowFeedId(5000), 0);
}

TEST_F(MediaManagerShareTest, StoppingSharesLeavesTheCameraFeeds) {
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    const ZumiAppshareRect region{10, 20, -10, -20};
    manager->StartSharing(2001, &region);
    manager->StartSharing(2002);
    EXPECT_EQ(manager->FeedIds(), (std::vector<uint8_t>{0, 17, 18}));
    manager->StopSharing(2001);
    EXPECT_EQ(manager->FeedIds(), (std::vector<uint8_t>{0, 18}));
    manager->StopMediaSending(self);
    EXPECT_EQ(manager->FeedIds(), (std::vector<uint8_t>{0}));
}

TEST_F(MediaManagerShareTest, AShareHasItsRemoteControlStateWhileItRuns) {
    zmt::appshare::ZumiStartAppShareManager();
    auto shares = zmt::appshare::CAppShareManager::Instance();
    ASSERT_TRUE(shares);
    manager->StartSharing(4001);
    ASSERT_EQ(Shares(), (std::vector<uint8_t>{17}));
    auto model = shares->FindRemoteControlModel({self, 17});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->FeedOwner(), self);
    manager->StopSharing(4001);
    EXPECT_TRUE(Shares().empty());
    EXPECT_FALSE(shares->FindRemoteControlModel({self, 17}));
    // The own user's sending ending takes every share's state with it, as stopping each does.
    manager->StartSharing(4002);
    manager->StartSharing(4003);
    ASSERT_EQ(Shares(), (std::vector<uint8_t>{18, 19}));
    ASSERT_TRUE(shares->FindRemoteControlModel({self, 18}));
    ASSERT_TRUE(shares->FindAnnotationModel({self, 19}));
    manager->StopMediaSending(self);
    EXPECT_TRUE(Shares().empty());
    EXPECT_FALSE(shares->FindRemoteControlModel({self, 18}));
    EXPECT_FALSE(shares->FindAnnotationModel({self, 19}));
    shares->StopService();
}

TEST_F(MediaManagerShareTest, AWaylandSessionIsRefusedBeforeAnyFeedIsMade) {
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_EQ(manager->StartSharing(3001),
              "Screen sharing needs an X11 session; the desktop portal is not supported by this build");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(Shares().empty());
}

TEST_F(MediaManagerShareTest, AShareRegionForAFeedThatIsNoShareIsReportedAndTheWorkerGoesOn) {
    zumi_test::LogCapture log;
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    const ZumiAppshareRect region{0, 0, 100, 100};
    manager->SetInterestingRect(0, region);   // the camera feed
    manager->SetInterestingRect(99, region);  // no feed at all
    manager->StartSharing(9001);              // control: the worker still works
    EXPECT_EQ(manager->FeedIds(), (std::vector<uint8_t>{0, 17}));
    EXPECT_TRUE(log.Has("Trying to obtain feed with id 0 as type class AppShareFeed.  Actual type is class "
                        "ZumiCameraSendFeed."))
        << log.Text();
    EXPECT_TRUE(log.Has("Could not find video feed with ID 99")) << log.Text();
}

TEST_F(MediaManagerShareTest, TheCamerasCapabilitiesReachTheConferencesPresence) {
    ZumiStartJitsiMeetService();
    auto conference = ZumiJitsiMeetService::Instance();
    ASSERT_TRUE(conference);
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    manager->StartSharing(8001);  // a share has no camera to steer: not announced
    ASSERT_EQ(manager->FeedIds(), (std::vector<uint8_t>{0, 17}));
    manager->UpdateVideoCapabilities();
    manager->FeedIds();  // the recomputation
    manager->FeedIds();  // the announcement it posted
    const auto caps = [&] {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        conference->Dispatch([done] { done->set_value(); });
        f.wait_for(std::chrono::seconds(20));
        return conference->VideoCapabilitiesMap();
    };
    // The pattern camera cannot pan, tilt or zoom.
    EXPECT_EQ(caps(), (std::map<unsigned char, int32_t>{{0, 0}}));
    manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    manager->UpdateVideoCapabilities();
    manager->FeedIds();
    manager->FeedIds();
    EXPECT_TRUE(caps().empty()) << "no camera feeds: nothing to announce";
    conference->StopService();
}

// Peers whose clients show shared windows or not, and the chat notes they are sent.
class ShareWarningPeers : public ZumiMeetingEnvironment {
public:
    uint64_t SynchronizedTimeMs() override { return 0; }
    ZumiEquipmentRecord PeerEquipment(const UID& peer) override {
        ZumiEquipmentRecord r{};
        if (peer.account_name() == "new") r.capabilities2 = 0x4;
        return r;
    }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
    void SendChatMessage(const UID& to, const std::string& subject, const std::string& body) override {
        std::lock_guard g(lock);
        sent.push_back(to.account_name() + "|" + subject + "|" + body);
    }
    // In name order: the recipients are told in the order of their ids.
    std::vector<std::string> Take() {
        std::lock_guard g(lock);
        std::vector<std::string> out = std::exchange(sent, {});
        std::sort(out.begin(), out.end());
        return out;
    }
    std::mutex lock;
    std::vector<std::string> sent;
};

TEST_F(MediaManagerShareTest, RecipientsWhoCannotSeeSharesAreToldOnceUntilTheSharesEnd) {
    auto peers = std::make_shared<ShareWarningPeers>();
    ZumiMeetingEnvironment::Set(peers);
    ZumiRuntimeSettings::Instance().ownDisplayName = std::string("Ada Lovelace");
    const std::string note =
        "systemmessage|Ada Lovelace tried to share a window with you, but your application version does not support "
        "this feature.";
    const UID oldA{"olda", "zumi.com", "r1"}, oldB{"oldb", "zumi.com", "r1"}, fresh{"new", "zumi.com", "r1"};

    // One recipient: a two-party call, nobody is told.
    manager->StartMediaSending(oldA);
    manager->StartSharing(6001);
    manager->FeedIds();
    EXPECT_TRUE(peers->Take().empty());
    manager->StopSharing(6001);

    // Three: the two old clients are told, the one that shows shares is not.
    manager->StartMediaSending(oldB);
    manager->StartMediaSending(fresh);
    manager->StartSharing(6002);
    manager->FeedIds();
    EXPECT_EQ(peers->Take(), (std::vector<std::string>{"olda|" + note, "oldb|" + note}));
    // A second share while they know: nothing again.
    manager->StartSharing(6003);
    manager->FeedIds();
    EXPECT_TRUE(peers->Take().empty());

    // Every share ended: the next one tells them again.
    manager->StopMediaSending(self);
    manager->StartSharing(6004);
    manager->FeedIds();
    EXPECT_EQ(peers->Take().size(), 2u);

    // The switch that silences the notes.
    manager->StopMediaSending(self);
    ZumiRuntimeSettings::Instance().noShareWarnings = true;
    manager->StartSharing(6005);
    manager->FeedIds();
    EXPECT_TRUE(peers->Take().empty());
    ZumiRuntimeSettings::Instance().noShareWarnings = false;
    ZumiRuntimeSettings::Instance().ownDisplayName = std::string();
    ZumiMeetingEnvironment::Set(nullptr);
}

}  // namespace
