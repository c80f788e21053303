// A 720p30 camera (a test pattern in the camera's place) through the camera input, its BGRA
// delivery and the WebRTC capturer's I420 frames, beside a bare videotestsrc ! videoconvert !
// appsink at the same size and rate: CPU seconds used per second of video.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchCameraTree.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "MediaService/zumiWebRTCVideoCapturer.h"

namespace {

constexpr int kFrames = 90;  // three seconds of video

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Encoder : zrtc::VideoSinkInterface<zrtc::VideoFrame> {
    std::atomic<int> frames{0};
    void OnFrame(const zrtc::VideoFrame&) override { ++frames; }
};

struct ToCapturer : ZumiMediaSinkInterface<ZumiVideoSample> {
    ZumiWebRTCVideoCapturer* capturer = nullptr;
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override { capturer->PushSample(s); }
};

std::string Tree() {
    static const std::string root = BenchCameraTree("capture-bench");
    return root;
}

void BM_CameraInputToCapturer(benchmark::State& state) {
    for (auto _ : state) {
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
        if (camera->Start() != ZumiMediaInput::ErrorNone) {
            state.SkipWithError("the camera input did not start");
            return;
        }
        while (encoder.frames < kFrames) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double used = CpuSeconds() - cpu;
        camera->Stop();
        camera->Uninitialize();
        camera->RemoveSink(&sink);
        capturer->RemoveSink(&encoder);
        state.SetIterationTime(used / (kFrames / 30.0));
    }
}
BENCHMARK(BM_CameraInputToCapturer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BarePipeline(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    for (auto _ : state) {
        GstElement* p = gst_parse_launch(
            "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1 ! "
            "videoconvert ! video/x-raw,format=I420 ! appsink name=out sync=false",
            nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
        const double cpu = CpuSeconds();
        gst_element_set_state(p, GST_STATE_PLAYING);
        for (int i = 0; i < kFrames; ++i)
            if (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) gst_sample_unref(s);
        const double used = CpuSeconds() - cpu;
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(p);
        state.SetIterationTime(used / (kFrames / 30.0));
    }
}
BENCHMARK(BM_BarePipeline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
