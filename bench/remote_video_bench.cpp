// One 720p30 VP8 stream received and rendered: decoded frames through the remote track, the
// receiver, the feed's center and the renderer into a window that converts them to BGR, as a
// window does to draw; beside a bare appsrc ! vp8dec ! videoconvert ! appsink fed the same
// stream at the same rate. Time is CPU seconds used per second of video (0.15 = 15 % of a
// core); the targets are at most 0.15 and at most 1.3 x the bare pipeline.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <libyuv/convert_argb.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiWebrtcVideoReceiver.h"
#include "MediaService/zumiVideoSample.h"
#include "Platform/WebRTC/Media.h"

namespace {

// Encodes a moving test clip once, then plays it in real time through the same appsrc, vp8dec and
// appsink loop for both benchmarks, so that they differ in what follows the decoder. The bare one
// converts to BGR inside the pipeline; the other copies each I420 frame into a track source, from
// which it goes on to the receiver, the feed and the window. Both report the CPU time of the whole
// process as manual time. The bare benchmark is registered first and leaves its figure in a
// global, from which the second works out the ratio.
constexpr int kW = 1280, kH = 720;

// The length of the clip, read from the environment once and then fixed. Unset gives 30; "0" or
// text that is no number gives 1, so the stream is never asked for with no frames.
int Seconds() {
    static const int s = [] {
        const char* e = std::getenv("ZUMI_REMOTE_VIDEO_BENCH_SECONDS");
        return e ? std::max(1, std::atoi(e)) : 30;
    }();
    return s;
}

// User plus system time of all threads of the process, so the decoder's, the puller's and the
// feeding loop's own work are all in the figure.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The stream, encoded once before anything is measured.
const std::vector<GstBuffer*>& Stream() {
    static const std::vector<GstBuffer*> stream = [] {
        gst_init(nullptr, nullptr);
        // 30 frames for each second: the default 30 seconds makes 900 buffers.
        const std::string launch = "videotestsrc pattern=ball num-buffers=" + std::to_string(Seconds() * 30) +
                                   " ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! "
                                   "vp8enc deadline=1 cpu-used=8 target-bitrate=2000000 keyframe-max-dist=300 ! "
                                   "appsink name=out sync=false";
        GstElement* p = gst_parse_launch(launch.c_str(), nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
        gst_element_set_state(p, GST_STATE_PLAYING);
        std::vector<GstBuffer*> out;
        // The pull blocks until a frame is encoded and returns null at the end of the stream,
        // which ends the loop.
        while (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
            // The sample's own reference goes with the unref below, so the list takes one for
            // itself and holds it until the process ends.
            out.push_back(gst_buffer_ref(gst_sample_get_buffer(s)));
            gst_sample_unref(s);
        }
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(p);
        return out;
    }();
    return stream;
}

// Feeds the stream in real time and pulls what comes out on a thread of its own; returns
// the CPU seconds per second of video.
double Play(const std::string& tail, const std::function<void(GstSample*)>& onSample) {
    // Has to come before the pipeline is parsed: the first call runs gst_init, and it also keeps
    // the encoding out of the measured time.
    const auto& stream = Stream();
    // With drop=false and two buffers at most, a slow onSample holds the decoder back rather than
    // losing frames; sync=false hands frames over as soon as they are decoded.
    const std::string launch =
        "appsrc name=in is-live=true format=time caps=video/x-vp8,width=1280,height=720,framerate=30/1 ! vp8dec ! " +
        tail + " ! appsink name=out sync=false max-buffers=2 drop=false";
    GstElement* p = gst_parse_launch(launch.c_str(), nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "in");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
    gst_element_set_state(p, GST_STATE_PLAYING);
    std::atomic<size_t> got{0};
    std::thread puller([&] {
        // Ends when every frame has come out, or when none comes for two seconds, so a lost frame
        // cannot hang the join below.
        while (got < stream.size()) {
            GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 2 * GST_SECOND);
            if (!s) break;
            onSample(s);
            gst_sample_unref(s);
            ++got;
        }
    });
    const double cpu = CpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stream.size(); ++i) {
        // The stream is played more than once and a push gives the buffer away, so each push gets
        // a copy with a time stamp of its own.
        GstBuffer* b = gst_buffer_copy(stream[i]);
        // Frame 45 gets 1.5 s.
        GST_BUFFER_PTS(b) = i * GST_SECOND / 30;
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
        // The deadline moves by a fixed step from the start, not from now, so one late push does
        // not delay those after it.
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    // The CPU time is read only after the last frame has been pulled and handled, so work still
    // queued when feeding ends is counted too.
    puller.join();
    const double used = CpuSeconds() - cpu;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(p);
    // 900 frames are 30 s of video, so 4.5 CPU seconds give 0.15.
    return used / (static_cast<double>(stream.size()) / 30.0);
}

// Stays 0 when the bare benchmark has not run, for instance when filtered out; the ratio is then
// left out.
double gBare = 0;

void BM_BareVp8DecodeConvert(benchmark::State& state) {
    Stream();
    for (auto _ : state) {
        const double cpu = Play("videoconvert ! video/x-raw,format=BGR", [](GstSample*) {});
        gBare = cpu;
        // Taken as seconds and shown in milliseconds: a share of 0.15 reads as 150 ms.
        state.SetIterationTime(cpu);
    }
}
BENCHMARK(BM_BareVp8DecodeConvert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

class RemoteBenchSource : public zrtc::AdaptedVideoTrackSource {
public:
    using AdaptedVideoTrackSource::OnFrame;
};

// A window draws what it gets: the frame as BGR, as the bare pipeline's videoconvert makes it.
class BenchWindow : public IZumiVideoWindowUI {
public:
    int CreateVideoWindow(const UID&, unsigned char, int, int, FeedType_t, bool) override { return 0; }
    void SetWindowTitle(int, const std::string&) override {}
    void CloseWindow(int) override {}
    void ShowVideoWindow(int, bool) override {}
    void SizeWindowFromVideo(int, FeedType_t, int, int) override {}
    void DrawVideoSample(int, const ZumiVideoSample& s, bool) override {
        const ZumiVideoFormat* f = s.VideoFormat();
        // Three bytes a pixel, 2,764,800 for 1280x720; after the first frame the size stays the
        // same and the memory is reused.
        bgr.resize(static_cast<size_t>(f->Width) * f->Height * 3);
        // libyuv's RGB24 lies in memory as B, G, R, which is GStreamer's BGR.
        libyuv::I420ToRGB24(s.Planes[0].Data, s.Planes[0].Stride, s.Planes[1].Data, s.Planes[1].Stride,
                            s.Planes[2].Data, s.Planes[2].Stride, bgr.data(), f->Width * 3, f->Width, f->Height);
        ++drawn;
    }
    std::vector<uint8_t> bgr;
    std::atomic<int> drawn{0};
};

void BM_ReceiveAndRender(benchmark::State& state) {
    Stream();
    auto window = std::make_shared<BenchWindow>();
    zumiVideoUI::SetVideoWindowUI(window);
    ZumiMediaConnectionManager::StartService();
    ZumiVideoWindowService::StartService();
    const UID peer("bench", "example.org", "cam");
    for (auto _ : state) {
        auto source = zrtc::scoped_refptr<RemoteBenchSource>(new zrtc::RefCountedObject<RemoteBenchSource>());
        auto track = zrtc::CreateVideoTrack("0_mBENCH0", source);
        ZumiVideoWindowService::Instance()->CreateVideoWindow(peer, "bench", 0, kFeedTypeMainCamera, -1, -1);
        auto user = ZumiMediaConnectionManager::Instance()->GetOrCreateUser(peer);
        auto receiver = std::make_shared<ZumiWebrtcVideoReceiver>(track, kFeedTypeMainCamera, ZUMI_WEBRTC_VIDEO_CHANNEL);
        user->StartFeedReceiverGUI(0, kFeedTypeMainCamera);
        user->AddWebrtcReceiver(receiver, 0);
        // The decoded frame as the WebRTC layer's receiver hands it on: copied out of the
        // GStreamer buffer into a frame of its own.
        const double cpu = Play("video/x-raw,format=I420", [&](GstSample* sample) {
            GstVideoInfo info;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return;
            GstVideoFrame frame;
            if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return;
            // Each plane goes with its own stride, as rows may be padded, and the copy has to be
            // made before the unmap.
            auto copy = zrtc::I420Buffer::Copy(
                kW, kH, static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1), static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2));
            gst_video_frame_unmap(&frame);
            source->OnFrame(zrtc::VideoFrame(copy, 0));
        });
        user->RemoveWebrtcReceiver(receiver, 0);
        user->RemoveFeedIfNoSource(0);
        state.SetIterationTime(cpu);
        state.counters["frames_drawn"] = window->drawn.load();
        // Beside frames_drawn this shows whether frames were lost on the way, which would make the
        // CPU figure look too low.
        state.counters["frames_sent"] = static_cast<double>(Stream().size());
        if (gBare > 0) state.counters["ratio_to_bare"] = cpu / gBare;
        state.counters["cpu_of_a_core"] = cpu;
        window->drawn = 0;
        for (int h = 0; h < 4; ++h) GuiWindowDestroyed(h);
    }
    ZumiVideoWindowService::Instance()->StopService();
    ZumiMediaConnectionManager::Instance()->StopService();
    zumiVideoUI::SetVideoWindowUI(nullptr);
}
BENCHMARK(BM_ReceiveAndRender)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
