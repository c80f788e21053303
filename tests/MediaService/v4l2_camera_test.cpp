// Cameras on Linux: listing over recorded device trees, the pipeline with a test pattern in
// place of the device, and the failures this machine's kernel really gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gst/gst.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "MediaService/zumiWebRTCVideoCapturer.h"
#include "Platform/Registry.h"
#include "support/FirstPixel.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace {

std::shared_ptr<zplat::v4l2::DeviceSource> Tree(const std::string& name) {
    return zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/" + name);
}

struct FrameSink : ZumiMediaSinkInterface<ZumiVideoSample> {
    std::atomic<int> frames{0}, errors{0}, starts{0};
    std::mutex lock;
    ZumiVideoFormat last;
    bool bottomUp = false;
    bool kept = false;  // the picture came with what keeps its planes for a later reader
    int stride = 0;
    uint8_t firstPixel[4] = {};
    std::vector<int> errorCodes;  // what the input said at each error
    void InputStartHandler(ZumiMediaSourceInterface<ZumiVideoSample>*) override { ++starts; }
    void InputErrorHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) override {
        std::lock_guard g(lock);
        auto* input = dynamic_cast<ZumiMediaInput*>(source);
        errorCodes.push_back(input ? input->GetLastError() : -1);
        ++errors;
    }
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override {
        std::lock_guard g(lock);
        last = *s.VideoFormat();
        bottomUp = s.BottomUp;
        kept = s.PlanesKeeper != nullptr;
        stride = s.Planes.empty() ? 0 : s.Planes[0].Stride;
        zumi_test::FirstPixelBgra(s, firstPixel);
        ++frames;
    }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return zumi_test::WaitUntil(done, limit);
}

// A tree of one camera, written by the test: `json` is the node's recorded answers.
std::string OneCameraTree(const std::string& root, const std::string& json) {
    std::filesystem::create_directories(root + "/sys/class/video4linux/video9");
    std::filesystem::create_directories(root + "/ioctl");
    std::ofstream(root + "/ioctl/video9.json") << json;
    return root;
}

struct CameraTempDir {
    std::string path;
    CameraTempDir() {
        char dir[] = "/tmp/zumi-v4l2-XXXXXX";
        if (mkdtemp(dir)) path = dir;
    }
    ~CameraTempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

TEST(V4L2Camera, RecordedTreesListCapturingNodesByTheirStableKeysAndNames) {
    struct Case {
        const char* tree;
        std::map<std::string, std::string> expected;  // key to the name shown
    } cases[] = {
        // The metadata node of the same webcam (no capture capability) is left out.
        {"uvc", {{"/dev/v4l/by-id/usb-Acme_HD_Webcam_C270-video-index0", "HD Webcam C270"}}},
        // No stable link: the node; a known exam camera gets its display name.
        {"mjpg-only", {{"/dev/video2", "Welch Allyn Otoscope (DMV)"}}},
        {"card", {{"/dev/video3", "USB 2821 Device"}}},
        {"fullhd-only", {{"/dev/video4", "Conference Cam"}}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> list = {{"stale", "entry"}};
        auto tree = Tree(c.tree);
        ASSERT_TRUE(ZumiV4L2CameraInput::ListDevices(list, *tree)) << c.tree;
        EXPECT_EQ(list, c.expected) << c.tree;
    }
}

TEST(V4L2Camera, CaptureCardsGetTheirFirstInputChosenAndWebcamsNone) {
    struct Name {
        const char* display;
        const char* crossbar;  // nullptr: no card
    } names[] = {
        {"usb 2821 device", "WDM 2821 Crossbar"},  // exact rows ignore letter case
        {"AVerMedia HD Capture", "AVerMedia HD Xbar"},
        {"Osprey-230 Video Device 3", "Osprey-230 Crossbar 3"},  // the numbered row before the plain one
        {"My Osprey-230 Video", "Osprey-230 Crossbar 1"},
        {"osprey-230 video", nullptr},  // substring rows keep letter case
        {"TridVid Capture 2", "TridVid Crossbar"},
        {"HD Webcam C270", nullptr},
    };
    for (const auto& n : names) {
        const auto card = FindCaptureCard(n.display);
        EXPECT_EQ(card.has_value(), n.crossbar != nullptr) << n.display;
        if (card && n.crossbar) {
            EXPECT_EQ(card->crossbar, n.crossbar) << n.display;
        }
    }

    struct Case {
        const char* tree;
        const char* device;
        std::vector<std::string> selected;
        std::pair<int, int> rate;
    } cases[] = {
        {"card", "/dev/video3", {"/dev/video3:0"}, {30000, 1001}},
        {"uvc", "/dev/video0", {}, {15, 1}},
    };
    for (const auto& c : cases) {
        auto tree = zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/" + c.tree);
        auto* recorded = tree.get();
        auto camera = std::make_shared<ZumiV4L2CameraInput>();
        camera->SetDeviceSource(std::move(tree));
        camera->SetTestPattern("white");
        camera->SetDevice(c.device);
        FrameSink sink;
        camera->AddSink(&sink);
        EXPECT_EQ(camera->Start(), ZumiMediaInput::ErrorNone) << c.tree;
        EXPECT_EQ(recorded->SelectedInputs(), c.selected) << c.tree;
        // The rate is asked as the driver's own fraction (the card's 29.97 is 30000/1001).
        GstElement* format = gst_bin_get_by_name(GST_BIN(camera->PipelineForTesting()), "format");
        ASSERT_NE(format, nullptr);
        GstCaps* caps = nullptr;
        g_object_get(format, "caps", &caps, nullptr);
        gint num = 0, den = 0;
        ASSERT_TRUE(caps && gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den));
        EXPECT_EQ(std::make_pair(num, den), c.rate) << c.tree;
        gst_caps_unref(caps);
        gst_object_unref(format);
        EXPECT_TRUE(WaitFor([&] { return sink.frames >= 1; })) << c.tree;
        camera->Stop();
        camera->Uninitialize();
        camera->RemoveSink(&sink);
    }

    // A card that refuses its input fails to open, as a crossbar that cannot be routed does.
    CameraTempDir dir;
    OneCameraTree(dir.path, R"({"card": "USB 2821 Device", "capture": true, "inputs": [],
        "formats": [{"fourcc": "UYVY", "sizes": [{"width": 720, "height": 480, "fps": [30]}]}]})");
    auto camera = std::make_shared<ZumiV4L2CameraInput>();
    camera->SetDeviceSource(zplat::v4l2::RecordedDevices(dir.path));
    camera->SetTestPattern("white");
    camera->SetDevice("/dev/video9");
    FrameSink sink;
    camera->AddSink(&sink);
    EXPECT_EQ(camera->Start(), ZumiMediaInput::ErrorFailed);
    EXPECT_EQ(sink.errors, 1);
    camera->Stop();
    camera->RemoveSink(&sink);
}

TEST(V4L2Camera, PatternFramesReachTheSinksAsBgraTopDownAndDownscaled) {
    CameraTempDir dir;
    const std::string bgrx = OneCameraTree(dir.path + "/bgrx", R"({"card": "Raw Cam", "capture": true,
        "formats": [{"fourcc": "XR24", "sizes": [{"width": 640, "height": 480, "fps": [30]}]}]})");
    const std::string nv12 = OneCameraTree(dir.path + "/nv12", R"({"card": "ISP Cam", "capture": true,
        "formats": [{"fourcc": "NV12", "sizes": [{"width": 640, "height": 480, "fps": [30]}]},
                    {"fourcc": "YUYV", "sizes": [{"width": 1280, "height": 720, "fps": [30]}]}]})");
    // A capture card's scaler: any size from 48 x 32 to 720 x 576.
    const std::string range = OneCameraTree(dir.path + "/range", R"({"card": "Scaling Card", "capture": true,
        "formats": [{"fourcc": "UYVY", "sizes": [{"width": 720, "height": 576, "min_width": 48, "min_height": 32,
                                                  "step_width": 1, "step_height": 1, "fps": [25]}]}]})");
    struct Case {
        std::string tree;
        const char* device;
        int quality;
        int fourccColor;    // the format the camera is asked for
        int width, height;  // as delivered
        bool flip;          // "-flip_camera"
        int delivered;      // the colour the sinks get
        bool converted;     // once, through the input's I420 buffer
    } cases[] = {
        // The camera's 4:2:2 goes straight to I420, what the encoder takes: one conversion.
        {"uvc", "/dev/v4l/by-id/USB-ACME_HD_WEBCAM_C270-VIDEO-INDEX0", ZumiVideoInput::RQ_HIGH, YUY2, 640, 480, false,
         IYUV, true},
        // Only MJPG: decoded into I420, which goes on as it is.
        {"mjpg-only", "/dev/video2", ZumiVideoInput::RQ_HD, MJPG, 1280, 720, false, IYUV, false},
        {"uvc", "/dev/video0", ZumiVideoInput::RQ_FULLHD, MJPG, 1920, 1080, false, IYUV, false},
        // Only 1920 x 1080 for a VGA budget: scaled to the budget's pixel count, the shape kept.
        {"fullhd-only", "/dev/video4", ZumiVideoInput::RQ_HIGH, YUY2, 739, 415, false, IYUV, true},
        // The VGA size comes only as NV12, which the pipeline does not take: the other format.
        {nv12, "/dev/video9", ZumiVideoInput::RQ_HIGH, YUY2, 739, 415, false, IYUV, true},
        // A range of sizes gives the one asked for, not its largest.
        {range, "/dev/video9", ZumiVideoInput::RQ_HIGH, UYVY, 640, 480, false, IYUV, true},
        // BGRx is what the sinks take: handed on in the buffer it came in.
        {bgrx, "/dev/video9", ZumiVideoInput::RQ_HIGH, BGRA, 640, 480, false, BGRA, false},
        // Stored bottom row first only when the command line says so, whatever the format.
        {bgrx, "/dev/video9", ZumiVideoInput::RQ_HIGH, BGRA, 640, 480, true, BGRA, false},
        {"uvc", "/dev/video0", ZumiVideoInput::RQ_HIGH, YUY2, 640, 480, true, IYUV, true},
    };
    for (const auto& c : cases) {
        const std::string name = c.tree + (c.flip ? " flipped" : "");
        ZumiV4L2CameraInput::SetFlipCamera(c.flip);
        auto camera = std::make_shared<ZumiV4L2CameraInput>();
        camera->SetDeviceSource(c.tree[0] == '/' ? zplat::v4l2::RecordedDevices(c.tree) : Tree(c.tree));
        camera->SetTestPattern("white");
        camera->SetDevice(c.device);
        camera->SetResolutionQuality(c.quality);
        FrameSink sink;
        camera->AddSink(&sink);
        ASSERT_EQ(camera->Start(), ZumiMediaInput::ErrorNone) << name;
        EXPECT_EQ(camera->Chosen().colorFormat, c.fourccColor) << name;
        EXPECT_TRUE(WaitFor([&] { return sink.frames >= 3; })) << name;
        camera->Stop();
        camera->Uninitialize();
        camera->RemoveSink(&sink);
        ZumiV4L2CameraInput::SetFlipCamera(false);
        std::lock_guard g(sink.lock);
        EXPECT_EQ(sink.last.ColorSpace, c.delivered) << name;
        EXPECT_EQ(sink.last.Width, c.width) << name;
        EXPECT_EQ(sink.last.Height, c.height) << name;
        EXPECT_EQ(sink.stride, c.delivered == BGRA ? c.width * 4 : c.width) << name;
        EXPECT_EQ(sink.bottomUp, c.flip) << name;
        // The one buffer a converted frame passes through holds an I420 picture of the
        // captured size, no larger: there is no BGRA picture on the way.
        const size_t captured = size_t(camera->Chosen().width) * camera->Chosen().height;
        EXPECT_EQ(camera->ConversionBufferBytes(), c.converted ? captured * 3 / 2 : 0) << name;
        // An I420 picture of the captured size may be held by the sender until it is encoded
        // (a decoded one and a converted one); a scaled one and a BGRA one are lent for the call.
        EXPECT_EQ(sink.kept, c.delivered == IYUV && sink.last.Width == camera->Chosen().width) << name;
        EXPECT_GT(sink.firstPixel[0], 200) << name << ": white";
        EXPECT_EQ(sink.starts, 1) << name;
    }
}

// A camera that offers none of the formats the pipeline takes as they come (an ISP giving
// NV12 only, a grey sensor) still opens, through GStreamer's converter; one that offers a
// format of ours keeps it, and one with no raw format at all fails as before.
TEST(V4L2Camera, ACameraOfForeignRawFormatsOnlyOpensThroughAConverter) {
    CameraTempDir dir;
    auto tree = [&](const std::string& name, const std::string& formats) {
        return OneCameraTree(dir.path + "/" + name,
                             R"({"card": "ISP Cam", "capture": true, "formats": [)" + formats + "]}");
    };
    auto format = [](const char* fourcc, int w, int h) {
        return std::string(R"({"fourcc": ")") + fourcc + R"(", "sizes": [{"width": )" + std::to_string(w) +
               R"(, "height": )" + std::to_string(h) + R"(, "fps": [30]}]})";
    };
    struct Case {
        std::string tree;
        ZumiMediaInput::Error start;
        int chosenColor;  // the camera's format as asked for
        int width, height;
    } cases[] = {
        {tree("nv12", format("NV12", 640, 480)), ZumiMediaInput::ErrorNone, OtherFormat, 640, 480},
        {tree("grey", format("GREY", 320, 240)), ZumiMediaInput::ErrorNone, OtherFormat, 320, 240},
        // A format of ours beside the foreign one: taken as it comes, nothing converted by GStreamer.
        {tree("grey-yuyv", format("GREY", 640, 480) + "," + format("YUYV", 640, 480)), ZumiMediaInput::ErrorNone, YUY2,
         640, 480},
        // Nothing raw to convert: no profile, the input fails.
        {tree("h264", format("H264", 640, 480)), ZumiMediaInput::ErrorFailed, -1, 0, 0},
    };
    for (const auto& c : cases) {
        auto camera = std::make_shared<ZumiV4L2CameraInput>();
        camera->SetDeviceSource(zplat::v4l2::RecordedDevices(c.tree));
        camera->SetTestPattern("white");
        camera->SetDevice("/dev/video9");
        camera->SetResolutionQuality(ZumiVideoInput::RQ_HIGH);
        FrameSink sink;
        camera->AddSink(&sink);
        ASSERT_EQ(camera->Start(), c.start) << c.tree;
        if (c.start == ZumiMediaInput::ErrorNone) {
            EXPECT_EQ(camera->Chosen().colorFormat, c.chosenColor) << c.tree;
            EXPECT_TRUE(WaitFor([&] { return sink.frames >= 3; })) << c.tree;
        } else {
            EXPECT_EQ(sink.errors, 1) << c.tree;
        }
        camera->Stop();
        camera->Uninitialize();
        camera->RemoveSink(&sink);
        if (c.start != ZumiMediaInput::ErrorNone) continue;
        std::lock_guard g(sink.lock);
        // What the encoder takes, at the size asked for, the pattern's white intact.
        EXPECT_EQ(sink.last.ColorSpace, IYUV) << c.tree;
        EXPECT_EQ(sink.last.Width, c.width) << c.tree;
        EXPECT_EQ(sink.last.Height, c.height) << c.tree;
        EXPECT_GT(sink.firstPixel[0], 200) << c.tree << ": white";
        EXPECT_EQ(sink.starts, 1) << c.tree;
    }
}

// The sender encodes a converted picture where it is, on its own thread, after the delivery:
// while it holds one, later frames are converted elsewhere; let go, its buffer serves again.
TEST(V4L2Camera, AHeldConvertedPictureIsNeverWrittenOverAndComesBackOnceLetGo) {
    struct HoldingSink : ZumiMediaSinkInterface<ZumiVideoSample> {
        std::mutex lock;
        bool holding = true;
        std::vector<std::shared_ptr<const void>> held;
        std::vector<const uint8_t*> heldPlanes, laterPlanes;
        std::atomic<int> frames{0};
        void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override {
            std::lock_guard g(lock);
            if (s.Planes.empty()) return;
            if (holding && held.size() < 3) {
                held.push_back(s.PlanesKeeper);
                heldPlanes.push_back(s.Planes[0].Data);
            } else {
                laterPlanes.push_back(s.Planes[0].Data);
            }
            ++frames;
        }
    };
    auto camera = std::make_shared<ZumiV4L2CameraInput>();
    camera->SetDeviceSource(Tree("uvc"));
    camera->SetTestPattern("smpte");
    camera->SetDevice("/dev/v4l/by-id/USB-ACME_HD_WEBCAM_C270-VIDEO-INDEX0");
    camera->SetResolutionQuality(ZumiVideoInput::RQ_HIGH);
    HoldingSink sink;
    camera->AddSink(&sink);
    ASSERT_EQ(camera->Start(), ZumiMediaInput::ErrorNone);
    EXPECT_TRUE(WaitFor([&] { return sink.frames >= 10; }));
    {
        std::lock_guard g(sink.lock);
        ASSERT_EQ(sink.held.size(), 3u);
        for (const auto& k : sink.held) EXPECT_TRUE(k) << "a converted picture comes with its keeper";
        for (const uint8_t* later : sink.laterPlanes)
            for (const uint8_t* kept : sink.heldPlanes) EXPECT_NE(later, kept) << "a held picture was written over";
        sink.held.clear();
        sink.holding = false;
        sink.laterPlanes.clear();
    }
    EXPECT_TRUE(WaitFor([&] { return sink.frames >= 20; }));
    camera->Stop();
    camera->Uninitialize();
    camera->RemoveSink(&sink);
    std::lock_guard g(sink.lock);
    const bool reused = std::any_of(sink.laterPlanes.begin(), sink.laterPlanes.end(), [&](const uint8_t* p) {
        return std::find(sink.heldPlanes.begin(), sink.heldPlanes.end(), p) != sink.heldPlanes.end();
    });
    EXPECT_TRUE(reused) << "the buffers let go serve the next frames";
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

TEST(V4L2Camera, AStreamErrorReachesTheSinksWithItsCodeAndARestartBuildsAFreshPipeline) {
    // What the source reports when a device goes mid-stream, is taken, is closed to us or
    // stops for any other reason (an abort is a failure too, never "no error").
    struct Case {
        const char* name;
        GQuark domain;
        int code;
        const char* debug;
        ZumiMediaInput::Error expected;
    } cases[] = {
        {"gone", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "", ZumiMediaInput::ErrorDeviceNotFound},
        {"unplugged", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "poll error 1: No such device (19)",
         ZumiMediaInput::ErrorDeviceNotFound},
        {"busy", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, "", ZumiMediaInput::ErrorInUse},
        {"denied", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, "Permission denied",
         ZumiMediaInput::ErrorAccessDenied},
        {"abort", GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "streaming stopped, reason error (-5)",
         ZumiMediaInput::ErrorFailed},
    };
    for (const auto& c : cases) {
        auto camera = std::make_shared<ZumiV4L2CameraInput>();
        camera->SetDeviceSource(Tree("uvc"));
        camera->SetTestPattern("white");
        camera->SetDevice("/dev/video0");
        FrameSink sink;
        camera->AddSink(&sink);
        ASSERT_EQ(camera->Start(), ZumiMediaInput::ErrorNone) << c.name;
        ASSERT_TRUE(WaitFor([&] { return sink.frames >= 1; })) << c.name;
        GstElement* failed = camera->PipelineForTesting();
        ASSERT_NE(failed, nullptr);
        gst_object_ref(failed);
        GstElement* source = gst_bin_get_by_name(GST_BIN(failed), "source");
        ASSERT_NE(source, nullptr);
        // The error, then the one every source posts when its stream stops on a failure.
        GError* error = g_error_new_literal(c.domain, c.code, "device error");
        gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, c.debug));
        g_error_free(error);
        error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "Internal data stream error.");
        gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, "reason error (-5)"));
        g_error_free(error);
        gst_object_unref(source);

        // The next tick finds the first; the ones after it say nothing more of a failed stream.
        ASSERT_TRUE(WaitFor([&] { return sink.errors >= 1; })) << c.name;
        camera->OnTick();
        {
            std::lock_guard g(sink.lock);
            EXPECT_EQ(sink.errorCodes, std::vector<int>{c.expected}) << c.name;
        }
        EXPECT_EQ(camera->GetLastError(), c.expected) << c.name;

        // The device service's restart: stop, release, start while there are sinks.
        camera->Stop();
        camera->Uninitialize();
        const int before = sink.frames;
        ASSERT_EQ(camera->Start(), ZumiMediaInput::ErrorNone) << c.name;
        EXPECT_NE(camera->PipelineForTesting(), failed) << c.name;
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(failed), 1) << c.name << ": the failed pipeline was let go";
        EXPECT_TRUE(WaitFor([&] { return sink.frames >= before + 2; })) << c.name;
        EXPECT_EQ(sink.errors, 1) << c.name;
        camera->Stop();
        camera->Uninitialize();
        camera->RemoveSink(&sink);
        gst_object_unref(failed);
    }
}

// The first luma byte of the top and bottom rows of an I420 frame.
struct CapturerTrackSink : zrtc::VideoSinkInterface<zrtc::VideoFrame> {
    std::mutex lock;
    int frames = 0, top = -1, bottom = -1;
    void OnFrame(const zrtc::VideoFrame& f) override {
        auto i420 = f.video_frame_buffer()->ToI420();
        std::lock_guard g(lock);
        top = i420->DataY()[0];
        bottom = i420->DataY()[static_cast<ptrdiff_t>(i420->height() - 1) * i420->StrideY()];
        ++frames;
    }
};

struct SampleToCapturer : ZumiMediaSinkInterface<ZumiVideoSample> {
    ZumiWebRTCVideoCapturer* capturer = nullptr;
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override { capturer->PushSample(s); }
};

TEST(V4L2Camera, PatternFramesReachAWebRtcTrackUprightAndFlippedOnlyWhenAsked) {
    // SMPTE bars: light grey at the top left, the dark "-I" block at the bottom left.
    for (bool flip : {false, true}) {
        ZumiV4L2CameraInput::SetFlipCamera(flip);
        auto camera = std::make_shared<ZumiV4L2CameraInput>();
        camera->SetDeviceSource(Tree("uvc"));
        camera->SetTestPattern("smpte");
        camera->SetDevice("/dev/video0");
        auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(false);
        CapturerTrackSink track;
        capturer->AddOrUpdateSink(&track, {});
        SampleToCapturer sink;
        sink.capturer = capturer.get();
        camera->AddSink(&sink);
        ASSERT_EQ(camera->Start(), ZumiMediaInput::ErrorNone);
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard g(track.lock);
            return track.frames >= 2;
        }));
        camera->Stop();
        camera->Uninitialize();
        camera->RemoveSink(&sink);
        capturer->RemoveSink(&track);
        ZumiV4L2CameraInput::SetFlipCamera(false);
        std::lock_guard g(track.lock);
        const int top = flip ? track.bottom : track.top, bottom = flip ? track.top : track.bottom;
        EXPECT_GT(top, 150) << "flip " << flip;
        EXPECT_LT(bottom, 80) << "flip " << flip;
    }
}

TEST(V4L2Camera, TheInstallValueTestCameraPatternListsACameraOfThatPattern) {
    CameraTempDir dir;
    const std::string machine = dir.path + "/machine.json";
    auto install = [&](const std::string& pattern) {
        std::ofstream(machine) << R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")"
                               << pattern << R"("}}})";
    };
    zplat::Registry::SetHivePathsForTesting(machine, dir.path + "/user.json");
    zumi_test::LogCapture log;
    auto patternCameras = [] {
        std::map<std::string, std::string> list, out;
        ZumiV4L2CameraInput::ListDevices(list, *ZumiV4L2CameraInput::MachineDevices());
        for (const auto& [key, name] : list)
            if (name.rfind("Test Pattern", 0) == 0) out[key] = name;
        return out;
    };

    EXPECT_TRUE(patternCameras().empty()) << "off by default";
    install("no-such-pattern");
    EXPECT_TRUE(patternCameras().empty());
    EXPECT_TRUE(log.Has("TestCameraPattern names no test pattern: \"no-such-pattern\""));
    install("red");
    EXPECT_EQ(patternCameras(), (std::map<std::string, std::string>{{"test-pattern:red", "Test Pattern (red)"}}));
    patternCameras();
    EXPECT_EQ(log.Count("lists a test-pattern camera of \"red\""), 1u) << "logged once while on";
    // Several names, separated by commas: one camera each, a repeated or unknown name none.
    install("blue,red,,blue,no-such-pattern");
    EXPECT_EQ(patternCameras(), (std::map<std::string, std::string>{{"test-pattern:blue", "Test Pattern (blue)"},
                                                                    {"test-pattern:red", "Test Pattern (red)"}}));
    install("red");

    // The program's device service opens it by its key, and its frames are the pattern's,
    // marked as the command line says ("-flip_camera" here).
    ZumiRuntimeSettings::Instance().flipCamera = true;
    ZumiVideoDeviceService devices;
    EXPECT_EQ(devices.Cameras().count("test-pattern:red"), 1u);
    devices.InitDevice("test-pattern:red", ZumiVideoInput::RQ_DEFAULT, 15);
    FrameSink sink;
    devices.AddSink("test-pattern:red", &sink);
    EXPECT_TRUE(devices.IsCapturing("test-pattern:red"));
    EXPECT_TRUE(WaitFor([&] { return sink.frames >= 2; }));
    devices.RemoveSink("test-pattern:red", &sink);
    devices.OnStop();
    zplat::Registry::SetHivePathsForTesting("", "");
    ZumiRuntimeSettings::Instance().flipCamera = false;
    ZumiV4L2CameraInput::SetFlipCamera(false);
    std::lock_guard g(sink.lock);
    EXPECT_TRUE(sink.bottomUp);
    EXPECT_EQ(sink.last.Width, 320);
    EXPECT_GT(sink.firstPixel[2], 200) << "red";
    EXPECT_LT(sink.firstPixel[1], 60);
    EXPECT_LT(sink.firstPixel[0], 60);
}

}  // namespace

