// A process that ends through exit() while a call's media run (the X server died under the
// user interface, and the toolkit ends the process from its own thread): the services are
// then torn down by static destruction, in the reverse order their holders were first
// used, and nothing may reach a service that is already gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "TestPatternCameras.h"

namespace {

// Runs in a fresh process (the threadsafe death-test style re-runs only this test), so the
// start order below is the order the service holders come into being: the camera feeds'
// service starts after the media manager and is therefore destroyed before it at exit.
[[noreturn]] void ExitWithCameraFeedsRunning() {
    UID::SetMyself(UID{"self", "zumi.com", "desk"});
    ZumiMediaConnectionManager::StartService();
    ZumiMediaManager::StartService();
    auto* cameras = new testcams::CameraRig();  // left to the exit, as the process would
    (void)cameras;
    testcams::InstallPatternCameras({{"cam-w", "white"}});
    testcams::CameraRig::Configure(0, "cam-w", 15);
    auto manager = ZumiMediaManager::Instance();
    manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
    manager->StartMediaSending(UID{"alice", "zumi.com", "desk"});
    const bool feedRuns = manager->FeedIds() == std::vector<uint8_t>{0};
    manager.reset();
    std::exit(feedRuns ? 0 : 2);
}

}  // namespace

TEST(MediaTeardownTest, AnExitDuringACallNeverTouchesAServiceAlreadyDestroyed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 only when the feed ran and the teardown raised no sanitizer report (those
    // end the process with another code).
    EXPECT_EXIT(ExitWithCameraFeedsRunning(), ::testing::ExitedWithCode(0), "");
}
