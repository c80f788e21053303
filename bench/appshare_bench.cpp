// A 1920 × 1080 desktop share with a window repainting 60 times a second, at 15 and 30 frames
// a second for 30 s: CPU of our capture input, the WebRTC capturer and a VP8 encoder
// (appsrc ! vp8enc deadline=1) beside a bare ximagesrc use-damage=false ! videoconvert !
// vp8enc deadline=1 at the same rate and bitrate, in the same run; and the capture input alone
// as a share of one core.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "MediaService/Inputs/Linux/zumiX11AppshareInput.h"
#include "MediaService/zumiWebRTCVideoCapturer.h"
#include "support/PrivateDesktop.h"
// Last: Xlib's macros break other headers.
#include <X11/Xlib.h>

namespace {

// Each frame rate goes through three runs of kSeconds, one after another, while a window repaints
// on a shared private display. OursRun sends captured samples through ToCapturer to the capturer,
// which hands frames to Vp8Sink and so to an appsrc pipeline. BareRun lets GStreamer do the whole
// job, and the last run stops at the counter in ToCapturer. CPU is read for the whole process
// before and after a run, so runs must never overlap. Sinks are attached before the input starts
// and removed after it stops.
constexpr int kSeconds = 30;
// Bits per second, as vp8enc takes its target-bitrate, so 1.5 Mbit/s. Both pipelines use it,
// otherwise the ratio would compare different encoding work.
constexpr int kBitrate = 1500000;

double CpuSeconds() {
    // RUSAGE_SELF adds up all threads of this process, also those that have ended, so capture and
    // encoder threads count without being known here. Work done in other processes is left out.
    // Only the difference of two readings means anything.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

zumi_test::PrivateXServer& Server() {
    // Started by the first call and kept until the process exits, so every run at both rates looks
    // at the same display.
    static zumi_test::PrivateXServer server({"-screen", "0", "1920x1080x24"});
    return server;
}

// A 640 × 480 window on the desktop that changes every 16 ms while the bench runs.
class BusyWindow {
public:
    explicit BusyWindow(const std::string& display) {
        // The display name is copied into the thread, as the argument may be gone before the
        // thread reads it. The X connection is opened, used and closed in this one thread, so no
        // Xlib locking is needed.
        thread_ = std::thread([this, display] {
            Display* dpy = XOpenDisplay(display.c_str());
            if (!dpy) return;
            XSetWindowAttributes a{};
            // A window manager leaves an override-redirect window alone, so it appears at 200,200
            // at once and without a frame.
            a.override_redirect = True;
            const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 200, 200, 640, 480, 0, CopyFromParent,
                                             InputOutput, CopyFromParent, CWOverrideRedirect, &a);
            XMapRaised(dpy, win);
            GC gc = DefaultGC(dpy, DefaultScreen(dpy));
            for (unsigned n = 0; !stop_; ++n) {
                // The colour differs from one round to the next: n = 1 gives 0x102030, n = 2 gives
                // 0x204060. The mask keeps the 24 bits of the screen's depth when the product
                // grows past them.
                XSetForeground(dpy, gc, (n * 0x102030u) & 0xFFFFFF);
                // The left edge runs from 0 to 319, so the 320 wide rectangle ends at 639 at most
                // and stays inside the 640 wide window.
                XFillRectangle(dpy, win, gc, int(n % 320), 0, 320, 480);
                // Sends the buffered requests and waits until the server has handled them. Without
                // it they could sit in Xlib's buffer and the screen would change in bursts.
                XSync(dpy, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
            XCloseDisplay(dpy);
        });
    }
    ~BusyWindow() {
        // The flag must be set before the join, or the loop never ends. The join takes up to one
        // sleep of 16 ms, and leaving it out would end the program, since a joinable std::thread
        // may not be destroyed.
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The encoder's side: each frame the capturer hands on goes to vp8enc.
struct Vp8Sink : zrtc::VideoSinkInterface<zrtc::VideoFrame> {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    std::atomic<int> frames{0};
    explicit Vp8Sink(int fps) {
        const std::string desc = "appsrc name=in is-live=true format=time caps=video/x-raw,format=I420,width=1920,"
                                 "height=1080,framerate=" +
                                 std::to_string(fps) + "/1 ! vp8enc deadline=1 target-bitrate=" +
                                 std::to_string(kBitrate) + " ! fakesink sync=false";
        pipeline = gst_parse_launch(desc.c_str(), nullptr);
        // Returns a reference of its own, which the destructor gives back beside the pipeline's.
        src = gst_bin_get_by_name(GST_BIN(pipeline), "in");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Vp8Sink() {
        gst_app_src_end_of_stream(GST_APP_SRC(src));
        // Going to NULL stops the streaming threads. It has to come before the last references are
        // dropped, as a pipeline must not be freed while it plays.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(pipeline);
    }
    void OnFrame(const zrtc::VideoFrame& frame) override {
        auto i420 = frame.video_frame_buffer()->ToI420();
        const int w = i420->width(), h = i420->height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Chroma sides are rounded up, so odd sizes fit too. A 1920 × 1080 frame takes 2,073,600
        // bytes of luma and twice 960 × 540 of chroma, 3,110,400 in all. The rows are packed,
        // which matches GStreamer's default I420 layout here because 1920 and 960 are multiples of
        // four.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size_t(w) * h + 2 * size_t(cw) * ch, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        uint8_t* out = map.data;
        // Copied row by row because the source stride may be wider than the picture. The three
        // loops share one write position, so their order Y, U, V is what makes the buffer I420.
        for (int y = 0; y < h; ++y, out += w) std::memcpy(out, i420->DataY() + y * i420->StrideY(), size_t(w));
        for (int y = 0; y < ch; ++y, out += cw) std::memcpy(out, i420->DataU() + y * i420->StrideU(), size_t(cw));
        for (int y = 0; y < ch; ++y, out += cw) std::memcpy(out, i420->DataV() + y * i420->StrideV(), size_t(cw));
        gst_buffer_unmap(buffer, &map);
        // The appsrc takes over the buffer, so it is not unreferenced here and must be unmapped
        // before this call.
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
        ++frames;
    }
};

// Stands between the input and the capturer and counts samples before passing them on, so the
// count also works with no capturer set. The pointer is borrowed: OursRun holds the capturer for
// as long as samples can arrive.
struct ToCapturer : ZumiMediaSinkInterface<ZumiVideoSample> {
    ZumiWebRTCVideoCapturer* capturer = nullptr;
    std::atomic<int> frames{0};
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override {
        ++frames;
        if (capturer) capturer->PushSample(s);
    }
};

// CPU seconds per second of the desktop share; with encode false, the capture input alone.
double OursRun(int fps, bool encode, int& frames) {
    auto input = std::make_shared<ZumiX11AppshareInput>(Server().display());
    input->SetSharedWnd(ZumiAppshareDesktopWindow(Server().display()));
    input->SetRegion({0, 0, 1920, 1080});
    input->SetFps(float(fps));
    auto capturer = zrtc::make_ref_counted<ZumiWebRTCVideoCapturer>(true);
    capturer->SetSkipUnchanged(true);
    std::unique_ptr<Vp8Sink> vp8;
    ToCapturer sink;
    // Without encode the sink's capturer stays null and each sample ends at the counter, which
    // leaves the cost of capturing alone.
    if (encode) {
        vp8 = std::make_unique<Vp8Sink>(fps);
        capturer->AddOrUpdateSink(vp8.get(), {});
        sink.capturer = capturer.get();
    }
    input->AddSink(&sink);
    // Read after the encoder pipeline is built, so its setup is not charged to the run; starting
    // and stopping the input is.
    const double cpu = CpuSeconds();
    input->Start();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    input->Stop();
    const double used = CpuSeconds() - cpu;
    input->RemoveSink(&sink);
    if (vp8) capturer->RemoveSink(vp8.get());
    // Samples as captured, before the capturer or the encoder has seen them.
    frames = sink.frames;
    // CPU seconds per second of sharing: 6 CPU seconds over a 30 s run give 0.2, a fifth of one
    // core.
    return used / kSeconds;
}

double BareRun(int fps, int& frames) {
    const std::string desc = "ximagesrc display-name=" + Server().display() +
                             " use-damage=false ! video/x-raw,framerate=" + std::to_string(fps) +
                             "/1 ! videoconvert ! video/x-raw,format=I420 ! vp8enc deadline=1 target-bitrate=" +
                             std::to_string(kBitrate) + " ! identity name=count ! fakesink sync=false";
    GstElement* p = gst_parse_launch(desc.c_str(), nullptr);
    // The negative result is caught by the caller's b <= 0 test.
    if (!p) return -1;
    std::atomic<int> count{0};
    GstElement* id = gst_bin_get_by_name(GST_BIN(p), "count");
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast;
    // that works only while it captures nothing. The counter travels as the user data and is
    // atomic because the signal comes from a streaming thread. As identity sits behind vp8enc, it
    // counts encoded frames.
    g_signal_connect(id, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, gpointer data) {
                         ++*static_cast<std::atomic<int>*>(data);
                     }),
                     &count);
    g_object_set(id, "signal-handoffs", TRUE, nullptr);
    const double cpu = CpuSeconds();
    gst_element_set_state(p, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    // After this no streaming thread runs, so the count is final when read and no handoff can
    // reach the local counter once the function returns.
    gst_element_set_state(p, GST_STATE_NULL);
    const double used = CpuSeconds() - cpu;
    gst_object_unref(id);
    gst_object_unref(p);
    frames = count;
    return used / kSeconds;
}

void BM_DesktopShareBesideBare(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    if (Server().display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const int fps = int(state.range(0));
    // Made before the loop and stopped when the function returns, so all three runs see a desktop
    // that keeps changing.
    BusyWindow busy(Server().display());
    for (auto _ : state) {
        int ours = 0, bare = 0, alone = 0;
        const double a = OursRun(fps, true, ours);
        const double b = BareRun(fps, bare);
        const double c = OursRun(fps, false, alone);
        // Also keeps a zero or negative bare figure out of the division below.
        if (a < 0 || b <= 0 || ours == 0 || bare == 0) {
            state.SkipWithError("a pipeline gave no frames");
            return;
        }
        // The reported time is therefore CPU seconds per second of sharing, not the time the run
        // took.
        state.SetIterationTime(a);
        state.counters["cpu_ms_per_s"] = 1000 * a;
        state.counters["bare_cpu_ms_per_s"] = 1000 * b;
        // 0.30 for ours against 0.25 for the bare pipeline gives 1.2, so above 1 ours costs more.
        state.counters["ratio_to_bare"] = a / b;
        state.counters["capture_alone_core_percent"] = 100 * c;
        state.counters["frames"] = ours;
        state.counters["bare_frames"] = bare;
    }
}
// One iteration is three runs of 30 s, so the two rates together take a little over three minutes.
BENCHMARK(BM_DesktopShareBesideBare)->Arg(15)->Arg(30)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
