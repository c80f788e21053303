// 720p30 decoded video through the video window road into an offscreen window: the
// GStreamer picture is wrapped without a copy, converted and scaled once on the producer's
// thread to the canvas's target size, and drawn as it is. Beside it, in the same run, the
// road as it was: the decoded picture copied, converted at its own size and scaled again
// while painting. CPU per frame and the full-frame passes each road makes.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <QApplication>
#include <cstdlib>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "MediaService/zumiVideoSample.h"
#include "Platform/WebRTC/Gst/GstSampleBuffer.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "MediaService/zumiVideoFramePlanes.h"

namespace {

constexpr int kFrames = 30;  // one second of 720p30

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One second of decoded 720p test pattern, held as GStreamer samples.
std::vector<GstSample*> DecodedSecond() {
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc pattern=ball num-buffers=30 ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! "
        "appsink name=sink sync=false max-buffers=64",
        nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<GstSample*> samples;
    while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) samples.push_back(s);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return samples;
}

struct Road {
    int window = -1;
    VideoRenderWidget* canvas = nullptr;
    std::vector<GstSample*> samples;

    Road() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QtGUI::StartService();
        RegisterVideoWindowFactory();
        samples = DecodedSecond();
        window = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 640, 360, kFeedTypeMainCamera, false);
        QtGUIThread::SendEvent([this] {
            auto* w = dynamic_cast<CVideoFeedWindow*>(QtGUI::Instance()->GetWindow(window));
            w->show();
            canvas = w->Canvas();
        });
    }
    // A sample over the frame's planes; the frame keeps the memory.
    static void Describe(const zrtc::I420BufferInterface& f, ZumiVideoSample& sample) {
        ZumiVideoFormat& format = *sample.VideoFormat();
        format.Width = f.width();
        format.Height = f.height();
        format.ColorSpace = IYUV;
        sample.SetData({const_cast<uint8_t*>(f.DataY()), const_cast<uint8_t*>(f.DataU()), const_cast<uint8_t*>(f.DataV())},
                       {f.StrideY() * f.height(), f.StrideU() * f.ChromaHeight(), f.StrideV() * f.ChromaHeight()},
                       {f.StrideY(), f.StrideU(), f.StrideV()});
    }
    void Paint() {
        QtGUIThread::SendEvent([this] { canvas->repaint(); });
    }
};

Road& TheRoad() {
    static Road* road = new Road;
    return *road;
}

void Report(benchmark::State& state, double cpu, int frames, int copies, int producerPasses, int paintScales) {
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / frames;
    state.counters["copies_per_frame"] = double(copies) / frames;
    state.counters["paint_scales_per_frame"] = double(paintScales) / frames;
    // Copy, producer passes, paint-time scaling and the final draw.
    state.counters["full_frame_passes"] = double(copies + producerPasses + paintScales) / frames + 1.0;
}

void BM_FrameRoadWrapScaleOnce(benchmark::State& state) {
    Road& road = TheRoad();
    // A resize publishes the canvas size to its producers.
    QtGUIThread::SendEvent([&] { road.canvas->resize(641, 360); road.canvas->resize(640, 360); });
    int frames = 0, passes = 0;
    const int scalesBefore = road.canvas->CacheScaleCount();
    const double cpu0 = CpuSeconds();
    for (auto _ : state) {
        GstSample* s = road.samples[frames % road.samples.size()];
        auto frame = zrtc::gstmedia::WrapI420Sample(s);
        ZumiVideoSample sample;
        Road::Describe(*frame, sample);
        DrawVideoSampleToWindow(road.window, sample, false);
        road.Paint();
        passes += 2;  // convert, scale to the target
        ++frames;
    }
    Report(state, CpuSeconds() - cpu0, frames, 0, passes, road.canvas->CacheScaleCount() - scalesBefore);
}

void BM_FrameRoadAsBuiltBefore(benchmark::State& state) {
    Road& road = TheRoad();
    // No target size: the producer converts at the frame's own size and painting scales.
    QtGUIThread::SendEvent([&] { GetOrCreateVideoBuffer(road.canvas)->SetDisplaySize(QSize(), 1.0); });
    int frames = 0, passes = 0;
    const int scalesBefore = road.canvas->CacheScaleCount();
    const double cpu0 = CpuSeconds();
    for (auto _ : state) {
        GstSample* s = road.samples[frames % road.samples.size()];
        auto wrapped = zrtc::gstmedia::WrapI420Sample(s);
        auto copy = zrtc::I420Buffer::Copy(*wrapped);  // the receiver's copy
        ZumiVideoSample sample;
        Road::Describe(*copy, sample);
        DrawVideoSampleToWindow(road.window, sample, false);
        road.Paint();
        passes += 1;  // convert
        ++frames;
    }
    Report(state, CpuSeconds() - cpu0, frames, frames, passes, road.canvas->CacheScaleCount() - scalesBefore);
}

BENCHMARK(BM_FrameRoadWrapScaleOnce)->Iterations(kFrames * 10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameRoadAsBuiltBefore)->Iterations(kFrames * 10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
