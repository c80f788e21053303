// One 720p30 camera feed (a test pattern in the camera's place) through the feed service,
// its send feed and the WebRTC sender to a loopback peer that decodes it, for 30 seconds:
// the process's CPU beside a bare videotestsrc ! vp8enc ! fakesink at the same size, rate, bit
// rate and encoder settings in the same run (and beside one fed the camera's YUY2), the frame
// rate the peer decodes, the time to its first frame, the resident memory a second such
// stream adds, and how soon muting stops the peer's frames.
// The process CPU includes the loopback peer's decoder; the send figures leave it out.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "BenchCameraTree.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "Platform/WebRTC/Gst/GstMedia.h"
#include "ThreadCpu.h"
#include "Tools/dispatch/scheduler.h"
#include "WebRTCPeers/PeerVideo.h"
#include "WebRTCPeers/TestPatternCameras.h"
#include "WebRTCPeers/TransportPair.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kRun = 30s;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ResidentMB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string Tree() {
    static const std::string root = BenchCameraTree("send-bench");
    return root;
}

void InstallBenchCameras() {
    ZumiVideoDeviceService::Instance()->SetBackend(
        [](const std::string&) -> std::shared_ptr<ZumiCameraInput> {
            auto input = std::make_shared<ZumiV4L2CameraInput>();
            input->SetDeviceSource(zplat::v4l2::RecordedDevices(Tree()));
            input->SetTestPattern("smpte");
            input->SetDevice("/dev/video0");
            return input;
        },
        [] {
            std::map<std::string, CameraInfo_t> out;
            out["cam-1"] = {"Bench camera 1", "cam-1"};
            out["cam-2"] = {"Bench camera 2", "cam-2"};
            return out;
        });
}

// The bare encoder with the sender's own encoder settings and bit rate: its share of a core
// over `run`. `format` is what the source gives: I420, which the encoder takes as it is, or
// the bench camera's YUY2, which any sender of that camera must first turn into I420.
double BarePipelineShare(const std::string& format, std::chrono::seconds run) {
    gst_init(nullptr, nullptr);
    const std::string convert = format == "I420" ? "" : "videoconvert ! video/x-raw,format=I420 ! ";
    GstElement* p = gst_parse_launch(("videotestsrc is-live=true pattern=smpte ! video/x-raw,format=" + format +
                                      ",width=1280,height=720,framerate=30/1 ! " + convert +
                                      "vp8enc name=encoder target-bitrate=1500000 ! fakesink")
                                         .c_str(),
                                     nullptr);
    if (!p) return -1;
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(p), "encoder");
    zrtc::gstmedia::SetVp8SendSettings(encoder);
    gst_object_unref(encoder);
    const double cpu = CpuSeconds();
    gst_element_set_state(p, GST_STATE_PLAYING);
    std::this_thread::sleep_for(run);
    const double used = CpuSeconds() - cpu;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return used / std::chrono::duration<double>(run).count();
}

void BM_CameraFeedToLoopbackPeer(benchmark::State& state) {
    for (auto _ : state) {
        // Half of each bare run before the feed and half after it, so that a machine whose
        // load changes during the run weighs on both sides alike.
        constexpr auto kHalf = std::chrono::duration_cast<std::chrono::seconds>(kRun) / 2;
        double bare = BarePipelineShare("I420", kHalf) / 2;
        double bareFromCamera = BarePipelineShare("YUY2", kHalf) / 2;
        testcams::CameraRig rig;
        InstallBenchCameras();
        for (unsigned char feed : {0, 1}) {
            AddVideoDevice(feed);
            SetVideoDevicePath(feed, feed == 0 ? "cam-1" : "cam-2");
            SetVideoDeviceResolutionQuality(feed, ZumiVideoInput::RQ_HD);
            SetVideoDeviceFPS(feed, 30);
        }
        auto pair = std::make_unique<transportpair::Pair>();
        // The tests' stack has the scheduler re-read its clock every 5 ms; the program never
        // does, and those wake-ups cost a percent of a core that is no part of sending.
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
        const UID peer("bench-peer", "zumi.com");
        ZumiTransportWebRTC* a = pair->a;
        ZumiWebrtcVideoSend::SetLinks({[&] { return pair->stack.factory; },
                                       [&, a](const UID& user) {
                                           return ZumiAutoRef<ZumiTransportWebRTC>(user.id() == peer.id() ? a : nullptr);
                                       }});
        testcams::PeerFrames frames;
        frames.measureLuma = false;
        auto streams = std::make_shared<testcams::PeerStreams>(&frames);
        pair->b->SetReceiveStreamObserver(streams);
        pair->b->SetInitiator(false);
        pair->b->Connect();
        pair->a->Connect();
        if (!pair->BothConnected()) {
            state.SkipWithError("the loopback pair did not connect");
            return;
        }
        const double rssBefore = ResidentMB();
        auto startFeed = [&](int id) {
            auto feed = std::make_shared<ZumiCameraSendFeed>(id);
            auto sender = std::make_shared<ZumiWebrtcVideoSend>(id, id == 0 ? kFeedTypeMainCamera : kFeedTypeAuxCamera);
            feed->AddChannel(2, sender);
            feed->SetTargetFPS(-1, 30);
            feed->Start();
            feed->MoveRecipientToChannel(peer, 2);
            return feed;
        };
        const auto started = std::chrono::steady_clock::now();
        // The loopback peer decodes in its jitter buffer's streaming threads; the sending
        // side has none, as it receives no video.
        const double cpu = CpuSeconds(), peerDecoding0 = BenchThreadsCpuSeconds("rtpjitterbuffer");
        auto feed = startFeed(0);
        std::this_thread::sleep_for(kRun);
        const double used = CpuSeconds() - cpu;
        const double peerDecoding = BenchThreadsCpuSeconds("rtpjitterbuffer") - peerDecoding0;
        double firstMs = -1, fps = 0;
        int width = 0, height = 0;
        {
            std::lock_guard g(frames.lock);
            if (frames.first) firstMs = std::chrono::duration<double, std::milli>(*frames.first - started).count();
            const auto from = std::chrono::steady_clock::now() - 10s;
            int recent = 0;
            for (auto t : frames.times) recent += t >= from;
            fps = recent / 10.0;
            width = frames.width, height = frames.height;
        }
        const double rssOne = ResidentMB();
        auto second = startFeed(1);
        const int before = frames.Frames();
        transportpair::Wait([&] { return frames.Frames() > before + 300; }, 60s);
        const double rssTwo = ResidentMB();
        second->Stop();
        // How soon muting the feed stops the peer's frames: the last frame's arrival after the
        // mute, once the peer has been quiet for two seconds.
        transportpair::Wait([&] { return frames.Frames() > before + 330; }, 60s);
        const auto muted = std::chrono::steady_clock::now();
        feed->SetMuted(true);
        std::this_thread::sleep_for(2s);
        double stopMs = 0;
        {
            std::lock_guard g(frames.lock);
            if (!frames.times.empty() && frames.times.back() > muted)
                stopMs = std::chrono::duration<double, std::milli>(frames.times.back() - muted).count();
        }
        feed->Stop();
        second.reset();
        feed.reset();
        streams->Detach();
        pair.reset();
        ZumiWebrtcVideoSend::SetLinks({});

        bare += BarePipelineShare("I420", kHalf) / 2;
        bareFromCamera += BarePipelineShare("YUY2", kHalf) / 2;
        const double seconds = std::chrono::duration<double>(kRun).count();
        const double share = used / seconds, send = (used - peerDecoding) / seconds;
        state.SetIterationTime(share);
        state.counters["cpu_share_of_core"] = share;
        state.counters["bare_cpu_share_of_core"] = bare;
        state.counters["ratio_to_bare"] = bare > 0 ? share / bare : 0;
        // The same less the loopback peer's decoding, which a real sender does not do.
        state.counters["send_cpu_share_of_core"] = send;
        state.counters["send_ratio_to_bare"] = bare > 0 ? send / bare : 0;
        // Against a bare chain fed the camera's own format.
        state.counters["bare_yuy2_cpu_share_of_core"] = bareFromCamera;
        state.counters["send_ratio_to_bare_yuy2"] = bareFromCamera > 0 ? send / bareFromCamera : 0;
        state.counters["peer_fps"] = fps;
        state.counters["first_frame_ms"] = firstMs;
        state.counters["width"] = width;
        state.counters["height"] = height;
        state.counters["rss_first_stream_mb"] = rssOne - rssBefore;
        state.counters["rss_added_stream_mb"] = rssTwo - rssOne;
        state.counters["mute_to_last_frame_ms"] = stopMs;
    }
}
BENCHMARK(BM_CameraFeedToLoopbackPeer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
