#pragma once
// Cameras for tests: the device service backed by test-pattern inputs (the V4L2 pipeline
// with videotestsrc in place of the device, over a recorded webcam tree), one pattern per
// camera id, and a sink that counts frames and remembers the colour of the last.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <filesystem>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "Platform/SecretBox.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "Platform/V4L2.h"
#include "support/FirstPixel.h"
#include "support/PrivateDeviceSettings.h"
#include "support/WaitUntil.h"

#include <gst/gst.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUMI_TESTCAMS_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZUMI_TESTCAMS_LSAN 1
#endif
#ifdef ZUMI_TESTCAMS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace testcams {

// Loads the GStreamer plugins the test cameras use once, outside leak checking: their
// library constructors keep tables for the life of the process, which the leak checker's
// fast unwinder cannot trace back to the loader (where the suppression file names them).
// Nobody pulls the sink's two frames: by default it would hold the end of the stream until
// they are taken, and the wait below would run its full 10 s in every process.
inline void WarmUpGStreamer() {
    static const bool done = [] {
#ifdef ZUMI_TESTCAMS_LSAN
        __lsan::ScopedDisabler off;
#endif
        gst_init(nullptr, nullptr);
        GstElement* p = gst_parse_launch("videotestsrc num-buffers=2 ! jpegenc ! jpegdec ! videoconvert ! videoscale ! "
                                         "video/x-raw,format=BGRA ! appsink sync=false wait-on-eos=false",
                                         nullptr);
        if (!p) return false;
        gst_element_set_state(p, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(p);
        GstMessage* m = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (m) gst_message_unref(m);
        gst_object_unref(bus);
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(p);
        return true;
    }();
    (void)done;
}

// The recorded webcam every test camera stands on.
inline const char* kTreeDevice = "/dev/v4l/by-id/usb-Acme_HD_Webcam_C270-video-index0";

#ifdef ZUMI_TEST_DATA_DIR
// Camera ids to videotestsrc patterns ("white", "black", "red", ...), listed in id order.
inline void InstallPatternCameras(const std::map<std::string, std::string>& patterns) {
    WarmUpGStreamer();
    auto devices = ZumiVideoDeviceService::Instance();
    if (!devices) return;
    devices->SetBackend(
        [patterns](const std::string& id) -> std::shared_ptr<ZumiCameraInput> {
            auto it = patterns.find(id);
            if (it == patterns.end()) return nullptr;
            auto input = std::make_shared<ZumiV4L2CameraInput>();
            input->SetDeviceSource(zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/uvc"));
            input->SetTestPattern(it->second);
            input->SetDevice(kTreeDevice);
            return input;
        },
        [patterns] {
            std::map<std::string, CameraInfo_t> out;
            for (const auto& [id, pattern] : patterns) out[id] = {"Test camera " + pattern, id};
            return out;
        });
}

#endif

struct FrameCounter : ZumiMediaSinkInterface<ZumiVideoSample> {
    std::atomic<int> frames{0};
    std::mutex lock;
    uint8_t bgra[4] = {};
    int width = 0, height = 0;
    std::vector<std::chrono::steady_clock::time_point> times;
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override {
        std::lock_guard g(lock);
        zumi_test::FirstPixelBgra(s, bgra);
        if (auto* f = s.VideoFormat()) width = f->Width, height = f->Height;
        times.push_back(std::chrono::steady_clock::now());
        ++frames;
    }
    // The colour of the last frame's first pixel: 'w'hite, 'k' black, 'r'ed, 'g'reen, 'b'lue, '?'.
    char Colour() {
        std::lock_guard g(lock);
        const int b = bgra[0], gr = bgra[1], r = bgra[2];
        if (b > 200 && gr > 200 && r > 200) return 'w';
        if (b < 50 && gr < 50 && r < 50) return 'k';
        if (r > 200 && gr < 60 && b < 60) return 'r';
        if (gr > 200 && r < 60 && b < 60) return 'g';
        if (b > 200 && r < 60 && gr < 60) return 'b';
        return '?';
    }
    // Frames per second over the last `count` frames (0 when fewer arrived).
    double RecentRate(size_t count) {
        std::lock_guard g(lock);
        if (times.size() < count + 1) return 0;
        const auto span = times.back() - times[times.size() - 1 - count];
        return double(count) / std::chrono::duration<double>(span).count();
    }
};

inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return zumi_test::WaitUntil(done, limit);
}

// Private camera settings and the device and feed services for one test.
class CameraRig {
public:
    CameraRig() {
        if (!settings_.Ok()) return;
        ZumiVideoDeviceService::StartService();
        ZumiVideoFeedService::StartService();
    }
    ~CameraRig() {
        if (auto s = ZumiVideoFeedService::Instance()) s->StopService();
        if (auto s = ZumiVideoDeviceService::Instance()) s->StopService();
    }
    // A configured feed with its stored camera, at the smallest quality.
    static void Configure(unsigned char feed, const std::string& device, int fps = 15) {
        AddVideoDevice(feed);
        SetVideoDevicePath(feed, device);
        SetVideoDeviceResolutionQuality(feed, 0);
        SetVideoDeviceFPS(feed, fps);
    }

private:
    zumi_test::PrivateDeviceSettings settings_;
};

}  // namespace testcams
