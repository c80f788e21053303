// Previews of a camera feed: windows attach the feed once and release it with the last, and
// windows with the same background setting share one filter that runs once per frame.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoPreview.h"
#include "MediaService/zumiCameraSelectionService.h"
#include "Platform/V4L2.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "MediaService/Inputs/zumiCameraInput.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "TestPatternCameras.h"

namespace {

using testcams::WaitFor;

// A filter that counts its runs and darkens nothing: the windows tell its frames by the count.
class CountingFilter : public ZumiVideoFilter {
public:
    bool Initialize() override { return true; }
    void Uninitialize() override {}
    int Process(ZumiVideoSample*&) override {
        ++runs;
        return 0;
    }
    std::atomic<int> runs{0};
};

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testcams::InstallPatternCameras({{"cam-a", "white"}});
        testcams::CameraRig::Configure(0, "cam-a", 30);
        ZumiVideoPreviewService::StartService();
        ZumiVideoPreview::SetDrawer([this](int window, const ZumiVideoSample&) {
            std::lock_guard g(lock);
            ++drawn[window];
        });
        ZumiVideoPreview::SetFilterFactory([this](float blur, const std::string& image) {
            auto f = std::make_shared<CountingFilter>();
            std::lock_guard g(lock);
            filters[blur > 0 ? "blur" + std::to_string(blur) : image] = f;
            return f;
        });
    }
    void TearDown() override {
        if (auto s = ZumiVideoPreviewService::Instance()) s->StopService();
        ZumiVideoPreview::SetDrawer({});
        ZumiVideoPreview::SetFilterFactory({});
    }
    int Drawn(int window) {
        std::lock_guard g(lock);
        return drawn[window];
    }
    static std::shared_ptr<ZumiVideoPreviewService> Previews() { return ZumiVideoPreviewService::Instance(); }

    testcams::CameraRig rig;
    std::mutex lock;
    std::map<int, int> drawn;
    std::map<std::string, std::shared_ptr<CountingFilter>> filters;
};

TEST_F(PreviewTest, TheFeedIsAttachedOnceWhileAnyWindowShowsIt) {
    auto devices = ZumiVideoDeviceService::Instance();
    Previews()->StartPreview(0, 1, false);
    Previews()->StartPreview(0, 2, false);
    Previews()->StartPreview(0, 2, false);
    EXPECT_EQ(Previews()->Preview(0)->WindowCount(), 2u);
    EXPECT_TRUE(devices->IsCapturing("cam-a"));
    ASSERT_TRUE(WaitFor([&] { return Drawn(1) >= 3 && Drawn(2) >= 3; }));
    Previews()->StopPreview(0, 1);
    EXPECT_TRUE(devices->IsCapturing("cam-a")) << "window 2 still shows it";
    Previews()->StopPreview(0, 2);
    EXPECT_FALSE(devices->IsCapturing("cam-a"));
    Previews()->StopPreview(5, 1);  // never started: nothing
    Previews()->StartPreview(0, 3, false);
    EXPECT_TRUE(devices->IsCapturing("cam-a")) << "attached again";
    Previews()->StopPreview(0, 3);
}

TEST_F(PreviewTest, WindowsWithOneSettingShareAFilterThatRunsOncePerFrame) {
    Previews()->StartPreview(0, 1, false);
    auto preview = Previews()->Preview(0);
    preview->AddWindow(2);
    preview->AddWindow(3);
    preview->SetBlur(1, 0.5f);
    preview->SetBlur(2, 0.5f);
    EXPECT_EQ(preview->FilterCount(), 1u) << "one blur level, one filter";
    ASSERT_TRUE(WaitFor([&] { return Drawn(1) >= 10 && Drawn(3) >= 10; }));
    std::shared_ptr<CountingFilter> blur;
    {
        std::lock_guard g(lock);
        blur = filters["blur" + std::to_string(0.5f)];
    }
    ASSERT_TRUE(blur);
    // One run per frame, not one per window (that would be twice the frames window 1 drew).
    // The frames keep coming while this reads: the runs are read before and after the count of
    // drawn frames, so a busy machine pausing between the reads cannot widen the gap.
    const int runsBefore = blur->runs.load();
    const int drawn = Drawn(1);
    const int runsAfter = blur->runs.load();
    EXPECT_GE(drawn, runsBefore - 2);
    EXPECT_LE(drawn, runsAfter + 2);
    preview->SetBackgroundImage(2, "/no/such/picture.png");
    EXPECT_EQ(preview->FilterCount(), 2u) << "window 1 keeps the blur, window 2 has the image";
    preview->SetBackgroundImage(1, "/no/such/picture.png");
    EXPECT_EQ(preview->FilterCount(), 1u) << "the blur's last window left it";
    preview->SetBlur(3, 0);
    EXPECT_EQ(preview->FilterCount(), 1u) << "no blur makes no filter";
    for (int w : {1, 2, 3}) preview->RemoveWindow(w);
    EXPECT_EQ(preview->FilterCount(), 0u);
    EXPECT_FALSE(ZumiVideoDeviceService::Instance()->IsCapturing("cam-a"));
}


// A background choice posted by a settings page whose window has already left: it makes no
// window of its own, so the next window to open still attaches the camera and is drawn.
TEST_F(PreviewTest, ASettingForAWindowThatLeftDoesNotKeepTheNextWindowDark) {
    auto devices = ZumiVideoDeviceService::Instance();
    Previews()->StartPreview(0, 1, false);
    ASSERT_TRUE(WaitFor([&] { return Drawn(1) >= 1; })) << "control case: the first window is drawn";
    Previews()->StopPreview(0, 1);
    ASSERT_FALSE(devices->IsCapturing("cam-a"));
    auto preview = Previews()->Preview(0);
    ASSERT_TRUE(preview);
    preview->SetBlur(1, 0.5f);
    preview->SetBackgroundImage(1, "/no/such/picture.png");
    EXPECT_EQ(preview->WindowCount(), 0u);
    EXPECT_EQ(preview->FilterCount(), 0u);

    Previews()->StartPreview(0, 2, false);
    EXPECT_TRUE(devices->IsCapturing("cam-a")) << "the new window attached the feed";
    EXPECT_TRUE(WaitFor([&] { return Drawn(2) >= 3; }));
    Previews()->StopPreview(0, 2);
    EXPECT_FALSE(devices->IsCapturing("cam-a"));
}


// The main camera's start reaches the camera selection service: its open settings window hears
// that the camera delivers; a preview of another feed tells it nothing.
TEST_F(PreviewTest, TheMainCamerasStartTellsTheOpenSettingsWindow) {
    ZumiCameraSelectionService::StartService();
    std::atomic<int> told{0};
    ZumiCameraSelectionService::Hooks hooks;
    hooks.getCameras = [](ZumiCameraSelectionService::CameraList& list, int& selected) {
        list = {{"Camera A", "cam-a"}};
        selected = 0;
    };
    hooks.createSettingsWindow = [](const ZumiCameraSelectionService::CameraList&, int) { return 7; };
    hooks.settingsReceiveFrame = [&] { ++told; };
    auto selection = ZumiCameraSelectionService::Instance();
    selection->SetHooks(hooks);
    selection->StartAVSetupWindow();
    ASSERT_EQ(selection->SettingsWindow(), 7);

    Previews()->StartPreview(0, 1, false);
    EXPECT_TRUE(WaitFor([&] { return told.load() >= 1; })) << "the camera's start was not told";
    ASSERT_TRUE(WaitFor([&] { return Drawn(1) >= 3; }));
    Previews()->StopPreview(0, 1);
    selection->StopService();
}


// A main camera that cannot open: the open settings window is told why, in the user's words.
TEST_F(PreviewTest, AMainCameraThatFailsTellsTheOpenSettingsWindowWhy) {
    auto devices = ZumiVideoDeviceService::Instance();
    devices->SetBackend(
        [](const std::string&) -> std::shared_ptr<ZumiCameraInput> {
            auto input = std::make_shared<ZumiV4L2CameraInput>();
            input->SetDeviceSource(zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/uvc"));
            input->SetDevice("/dev/v4l/by-id/usb-Nobody_Gone_Camera-video-index0");
            return input;
        },
        [] { return std::map<std::string, CameraInfo_t>{{"cam-gone", {"Gone camera", "cam-gone"}}}; });
    testcams::CameraRig::Configure(0, "cam-gone", 15);
    ZumiCameraSelectionService::StartService();
    std::mutex reasonLock;
    std::vector<std::string> reasons;
    ZumiCameraSelectionService::Hooks hooks;
    hooks.getCameras = [](ZumiCameraSelectionService::CameraList& list, int& selected) {
        list = {{"Gone camera", "cam-gone"}};
        selected = 0;
    };
    hooks.createSettingsWindow = [](const ZumiCameraSelectionService::CameraList&, int) { return 7; };
    hooks.settingsChangeFailed = [&](const std::string& reason) {
        std::lock_guard g(reasonLock);
        reasons.push_back(reason);
    };
    auto selection = ZumiCameraSelectionService::Instance();
    selection->SetHooks(hooks);
    selection->StartAVSetupWindow();

    Previews()->StartPreview(0, 1, false);
    const auto told = [&] {
        std::lock_guard g(reasonLock);
        return !reasons.empty();
    };
    EXPECT_TRUE(WaitFor(told)) << "the failure was not told";
    {
        std::lock_guard g(reasonLock);
        if (!reasons.empty()) EXPECT_EQ(reasons.front(), CameraErrorText(ZumiMediaInput::ErrorDeviceNotFound));
    }
    EXPECT_EQ(Drawn(1), 0);
    Previews()->StopPreview(0, 1);
    selection->StopService();
}

}  // namespace
