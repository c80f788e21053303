// Cameras on Linux: listing over recorded device trees, the pipeline with a test pattern in
// place of the device, and the failures this machine's kernel really gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"

namespace {

std::shared_ptr<zplat::v4l2::DeviceSource> Tree(const std::string& name) {
    return zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/" + name);
}

struct FrameSink : ZumiMediaSinkInterface<ZumiVideoSample> {
    std::atomic<int> frames{0}, errors{0}, starts{0};
    std::mutex lock;
    ZumiVideoFormat last;
    uint8_t firstPixel[4] = {};
    void InputStartHandler(ZumiMediaSourceInterface<ZumiVideoSample>*) override { ++starts; }
    void InputErrorHandler(ZumiMediaSourceInterface<ZumiVideoSample>*) override { ++errors; }
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override {
        std::lock_guard g(lock);
        last = *s.VideoFormat();
        if (!s.Planes.empty() && s.Planes[0].Data) std::memcpy(firstPixel, s.Planes[0].Data, 4);
        ++frames;
    }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(V4L2Camera, RecordedTreesListCapturingNodesByTheirStableKeys) {
    std::map<std::string, std::string> list;
    auto uvc = Tree("uvc");
    ASSERT_TRUE(ZumiV4L2CameraInput::ListDevices(list, *uvc));
    ASSERT_EQ(list.size(), 1u) << "the metadata node is left out";
    EXPECT_EQ(list.begin()->first, "/dev/v4l/by-id/usb-Acme_HD_Webcam_C270-video-index0");
    EXPECT_EQ(list.begin()->second, "HD Webcam C270");

    auto dmv = Tree("mjpg-only");
    ZumiV4L2CameraInput::ListDevices(list, *dmv);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.begin()->first, "/dev/video2") << "no stable link: the node";
    EXPECT_EQ(list.begin()->second, "Welch Allyn Otoscope (DMV)");
}

TEST(V4L2Camera, PatternFramesReachTheSinksAsBgraUprightAndDownscaled) {
    struct Case {
        const char* tree;
        const char* device;
        int quality;
        int fourccColor;  // the format the camera is asked for
        int width, height;  // as delivered
    } cases[] = {
        {"uvc", "/dev/v4l/by-id/USB-ACME_HD_WEBCAM_C270-VIDEO-INDEX0", ZumiVideoInput::RQ_HIGH, YUY2, 640, 480},
        // Only MJPG: decoded and converted.
        {"mjpg-only", "/dev/video2", ZumiVideoInput::RQ_HD, MJPG, 1280, 720},
        {"uvc", "/dev/video0", ZumiVideoInput::RQ_FULLHD, MJPG, 1920, 1080},
        // Only 1920 x 1080 for a VGA budget: scaled to the budget's pixel count, the shape kept.
        {"fullhd-only", "/dev/video4", ZumiVideoInput::RQ_HIGH, YUY2, 739, 415},
    };
    for (const auto& c : cases) {
        auto camera = std::make_shared<ZumiV4L2CameraInput>();
        camera->SetDeviceSource(Tree(c.tree));
        camera->SetTestPattern("white");
        camera->SetDevice(c.device);
        camera->SetResolutionQuality(c.quality);
        FrameSink sink;
        camera->AddSink(&sink);
        ASSERT_EQ(camera->Start(), ZumiMediaInput::ErrorNone) << c.tree;
        EXPECT_EQ(camera->Chosen().colorFormat, c.fourccColor) << c.tree;
        EXPECT_TRUE(WaitFor([&] { return sink.frames >= 3; })) << c.tree;
        camera->Stop();
        camera->Uninitialize();
        camera->RemoveSink(&sink);
        std::lock_guard g(sink.lock);
        EXPECT_EQ(sink.last.ColorSpace, BGRA) << c.tree;
        EXPECT_EQ(sink.last.Width, c.width) << c.tree;
        EXPECT_EQ(sink.last.Height, c.height) << c.tree;
        EXPECT_GT(sink.firstPixel[0], 200) << c.tree << ": white";
        EXPECT_EQ(sink.starts, 1);
    }
}

TEST(V4L2Camera, TheFailuresOfThisKernelBecomeTheInputsErrors) {
    char dir[] = "/tmp/zumi-v4l2-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string root = dir;
    // A character node of the V4L2 major with no driver behind it, where the machine allows it.
    const std::string orphan = root + "/video81";
    const bool haveOrphan = mknod(orphan.c_str(), S_IFCHR | 0600, makedev(81, 0)) == 0;
    struct Case {
        const char* name;
        std::string node;
        ZumiMediaInput::Error expected;
    } cases[] = {
        {"missing path", root + "/absent", ZumiMediaInput::ErrorDeviceNotFound},
        {"not a camera", "/dev/null", ZumiMediaInput::ErrorFailed},
        {"no driver", orphan, ZumiMediaInput::ErrorDeviceNotFound},
    };
    for (const auto& c : cases) {
        if (c.node == orphan && !haveOrphan) continue;
        const std::string tree = root + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(tree + "/sys/class/video4linux/video9");
        std::filesystem::create_directories(tree + "/ioctl");
        std::ofstream(tree + "/ioctl/video9.json")
            << R"({"card": "Broken", "capture": true, "node": ")" << c.node
            << R"(", "formats": [{"fourcc": "YUYV", "sizes": [{"width": 640, "height": 480, "fps": [30]}]}]})";
        auto camera = std::make_shared<ZumiV4L2CameraInput>();
        camera->SetDeviceSource(zplat::v4l2::RecordedDevices(tree));
        camera->SetDevice(c.node);
        FrameSink sink;
        camera->AddSink(&sink);
        EXPECT_EQ(camera->Start(), c.expected) << c.name;
        EXPECT_EQ(camera->GetLastError(), c.expected) << c.name;
        EXPECT_EQ(sink.errors, 1) << c.name;
        camera->Stop();
        camera->Uninitialize();
        camera->RemoveSink(&sink);
    }
    auto none = std::make_shared<ZumiV4L2CameraInput>();
    none->SetDeviceSource(Tree("uvc"));
    none->SetDevice("/dev/v4l/by-id/another-camera");
    EXPECT_EQ(none->Start(), ZumiMediaInput::ErrorDeviceNotFound);
    std::filesystem::remove_all(root);
}

}  // namespace

