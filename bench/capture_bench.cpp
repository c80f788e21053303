// A 720p30 camera (a test pattern in the camera's place) through the camera input, its I420
// delivery (converted once from the camera's YUY2) and the WebRTC capturer's I420 frames, beside a bare videotestsrc ! videoconvert !
// appsink at the same size and rate: CPU seconds used per second of video, and their ratio.
// Each iteration runs the two one after the other, so that both see the same machine load.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "BenchCameraTree.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "MediaService/zumiWebRTCVideoCapturer.h"

namespace {

constexpr int kFrames = 150;  // five seconds of video

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts the frames an encoder would get and wakes the waiting thread once, at the last one:
// the wait itself costs no CPU.
struct Encoder : zrtc::VideoSinkInterface<zrtc::VideoFrame> {
    std::mutex lock;
    std::condition_variable done;
    int frames = 0;
    void OnFrame(const zrtc::VideoFrame&) override {
        std::lock_guard g(lock);
        if (++frames == kFrames) done.notify_one();
    }
    bool Wait() {
        std::unique_lock g(lock);
        return done.wait_for(g, std::chrono::seconds(60), [&] { return frames >= kFrames; });
    }
};

struct ToCapturer : ZumiMediaSinkInterface<ZumiVideoSample> {
    ZumiWebRTCVideoCapturer* capturer = nullptr;
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override { capturer->PushSample(s); }
};

std::string Tree() {
    static const std::string root = BenchCameraTree("capture-bench");
    return root;
}

// CPU seconds per second of video through our camera input and capturer; negative on failure.
double CameraRun(int frames) {
    auto camera = std::make_shared<ZumiV4L2CameraInput>();
    camera->SetDeviceSource(zplat::v4l2::RecordedDevices(Tree()));
    camera->SetTestPattern("smpte");
    camera->SetDevice("/dev/video0");
    camera->SetResolution(1280, 720);
    camera->SetFPS(30);
    auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(false);
    Encoder encoder;
    capturer->AddOrUpdateSink(&encoder, {});
    ToCapturer sink;
    sink.capturer = capturer.get();
    camera->AddSink(&sink);
    const double cpu = CpuSeconds();
    const bool started = camera->Start() == ZumiMediaInput::ErrorNone;
    const bool got = started && (frames < kFrames || encoder.Wait());
    const double used = CpuSeconds() - cpu;
    camera->Stop();
    camera->Uninitialize();
    camera->RemoveSink(&sink);
    capturer->RemoveSink(&encoder);
    return got ? used / (kFrames / 30.0) : -1;
}

// The same for the bare pipeline, pulled by this thread as an application would.
double BareRun(int frames) {
    GstElement* p = gst_parse_launch(
        "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1 ! "
        "videoconvert ! video/x-raw,format=I420 ! appsink name=out sync=false",
        nullptr);
    if (!p) return -1;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
    const double cpu = CpuSeconds();
    gst_element_set_state(p, GST_STATE_PLAYING);
    int got = 0;
    for (; got < frames; ++got)
        if (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND))
            gst_sample_unref(s);
        else
            break;
    const double used = CpuSeconds() - cpu;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    return got == frames ? used / (frames / 30.0) : -1;
}

void BM_CameraInputToCapturerBesideBare(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    // Plugins load and the first pipelines settle outside the measurement.
    CameraRun(1);
    BareRun(5);
    double ours = 0, bare = 0;
    int runs = 0;
    for (auto _ : state) {
        const double a = CameraRun(kFrames);
        const double b = BareRun(kFrames);
        if (a < 0 || b < 0) {
            state.SkipWithError("a pipeline gave no frames");
            return;
        }
        ours += a;
        bare += b;
        ++runs;
        state.SetIterationTime(a);
    }
    state.counters["cpu_ms_per_video_s"] = 1000 * ours / runs;
    state.counters["bare_cpu_ms_per_video_s"] = 1000 * bare / runs;
    state.counters["ratio_to_bare"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_CameraInputToCapturerBesideBare)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
