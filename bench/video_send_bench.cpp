// One 720p30 camera feed (a test pattern in the camera's place) through the feed service,
// its send feed and the WebRTC sender to a peer on loopback in a process of its own (the
// transport peer helper), which decodes it, for 30 seconds: this process's CPU, which is all
// sending, beside a bare videotestsrc ! vp8enc ! fakesink at the same size, rate, bit rate and
// encoder settings in the same run (and beside one fed the camera's YUY2, and one fed YUY2 that
// also sends what it encodes as SRTP over UDP, as the call does), the frame rate the
// peer decodes, the time to its first frame, the resident memory a second such stream adds
// beside what a second bare encoder adds, and how soon muting stops the peer's frames. The
// connected call's own CPU before the camera starts is measured too, and the sending's beyond it.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "BenchCameraTree.h"
#include "BenchPeerProcess.h"
#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "Platform/WebRTC/Gst/GstMedia.h"
#include "ThreadCpu.h"
#include "Tools/dispatch/scheduler.h"
#include "Network/ZumiConnectionContext.h"
#include "WebRTCPeers/TestPatternCameras.h"
#include "WebRTCPeers/TransportPair.h"

namespace {

using namespace std::chrono_literals;
using benchpeer::BenchPeerProcess;
using benchpeer::BenchSignalLink;
constexpr auto kRun = 30s;
constexpr auto kConnectionIdle = 8s;  // the connected call before its video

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
// the bench camera's YUY2, which any sender of that camera must first turn into I420. With
// `sent`, what it encodes also goes out as a call's video does, packetised, encrypted and
// sent over UDP (as the voice bench's bare chain sends its Opus):
//   ... ! vp8enc ! rtpvp8pay ! srtpenc ! udpsink
double BarePipelineShare(const std::string& format, std::chrono::seconds run, bool sent = false) {
    gst_init(nullptr, nullptr);
    const std::string convert = format == "I420" ? "" : "videoconvert ! video/x-raw,format=I420 ! ";
    // Nobody listens on the port: the packets leave this process, as a call's go to its peer.
    const std::string out = sent ? "rtpvp8pay pt=96 ssrc=4242 ! srtpenc key=" + std::string(60, 'c') +
                                       " ! udpsink host=127.0.0.1 port=45990 sync=false async=false"
                                 : "fakesink";
    GstElement* p = gst_parse_launch(("videotestsrc is-live=true pattern=smpte ! video/x-raw,format=" + format +
                                      ",width=1280,height=720,framerate=30/1 ! " + convert +
                                      "vp8enc name=encoder target-bitrate=1500000 ! " + out)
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

// What a second bare I420 encoder chain adds to the resident memory once both run: the
// floor a second camera stream stands against. Measured first, before this process has
// freed memory that a later pipeline could reuse without growing.
double BareAddedStreamMB() {
    gst_init(nullptr, nullptr);
    auto make = [] {
        GstElement* p = gst_parse_launch(
            "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! "
            "vp8enc name=encoder target-bitrate=1500000 ! fakesink",
            nullptr);
        if (!p) return p;
        GstElement* encoder = gst_bin_get_by_name(GST_BIN(p), "encoder");
        zrtc::gstmedia::SetVp8SendSettings(encoder);
        gst_object_unref(encoder);
        gst_element_set_state(p, GST_STATE_PLAYING);
        return p;
    };
    GstElement* first = make();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double one = ResidentMB();
    GstElement* second = make();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double two = ResidentMB();
    for (GstElement* p : {first, second})
        if (p) {
            gst_element_set_state(p, GST_STATE_NULL);
            gst_object_unref(p);
        }
    return first && second ? two - one : -1;
}

void BM_CameraFeedToLoopbackPeer(benchmark::State& state) {
    for (auto _ : state) {
        const double bareAddedMB = BareAddedStreamMB();
        // Half of each bare run before the feed and half after it, so that a machine whose
        // load changes during the run weighs on both sides alike.
        constexpr auto kHalf = std::chrono::duration_cast<std::chrono::seconds>(kRun) / 2;
        double bare = BarePipelineShare("I420", kHalf) / 2;
        double bareFromCamera = BarePipelineShare("YUY2", kHalf) / 2;
        double bareSent = BarePipelineShare("YUY2", kHalf, true) / 2;
        testcams::CameraRig rig;
        InstallBenchCameras();
        for (unsigned char feed : {0, 1}) {
            AddVideoDevice(feed);
            SetVideoDevicePath(feed, feed == 0 ? "cam-1" : "cam-2");
            SetVideoDeviceResolutionQuality(feed, ZumiVideoInput::RQ_HD);
            SetVideoDeviceFPS(feed, 30);
        }
        // The politeness rule reads the signed-in id: ours and the peer's differ.
        constexpr uint64_t kOwnId = 1001, kPeerId = 1002;
        ZumiNetSetOwnUID(kOwnId);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("no socket pair");
            return;
        }
        auto remote = std::make_unique<BenchPeerProcess>(kPeerId, kOwnId, fds[1]);
        close(fds[1]);
        auto stack = std::make_unique<transportpair::Stack>();
        auto signal = std::make_shared<transportpair::Signal>();
        auto link = std::make_unique<BenchSignalLink>(fds[0], *signal);
        transportpair::Owner owner;
        owner.SetPeerUid(kPeerId);
        ZumiTransportWebRTC* a = stack->MakeTransport("a", signal);
        a->SetOwner(&owner);
        link->Start(a);
        // The tests' stack has the scheduler re-read its clock every 5 ms; the program never
        // does, and those wake-ups cost a percent of a core that is no part of sending.
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
        const UID peer("bench-peer", "zumi.com");
        ZumiWebrtcVideoSend::SetLinks({[&] { return stack->factory; },
                                       [&, a](const UID& user) {
                                           return ZumiAutoRef<ZumiTransportWebRTC>(user.id() == peer.id() ? a : nullptr);
                                       }});
        const bool connected =
            remote->Started() && remote->Command("watch") == "ok" && remote->Command("initiator 0") == "ok" &&
            remote->Command("connect") == "ok" && (a->Connect(), true) &&
            transportpair::Wait([&] { return a->GetStatus() == kConnectionStatusConnected && remote->Status() == 100; },
                                60s);
        auto teardown = [&] {
            ZumiWebrtcVideoSend::SetLinks({});
            remote.reset();
            link.reset();
            transportpair::Retire(a);
            stack->ForgetMade();
            stack.reset();
        };
        if (!connected) {
            teardown();
            state.SkipWithError("the peer process did not connect");
            return;
        }
        // The connected call before any video (ICE, DTLS-SRTP and the data channels' SCTP
        // association, which every call opens with its connection): a call pays for it with
        // no stream, the bare encoders do not.
        std::this_thread::sleep_for(2s);
        const double connectionCpu0 = CpuSeconds();
        std::this_thread::sleep_for(kConnectionIdle);
        const double connectionCpu =
            (CpuSeconds() - connectionCpu0) / std::chrono::duration<double>(kConnectionIdle).count();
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
        auto ns = [](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        };
        const auto started = std::chrono::steady_clock::now();
        // Nothing in this process decodes: its CPU is the sending.
        const double cpu = CpuSeconds();
        auto feed = startFeed(0);
        std::this_thread::sleep_for(kRun);
        const double used = CpuSeconds() - cpu;
        const auto one = remote->DecodedFrames();
        const double firstMs = one.first ? (one.first - ns(started)) / 1e6 : -1;
        const double rssOne = ResidentMB();
        auto second = startFeed(1);
        transportpair::Wait([&] { return remote->DecodedFrames().frames > one.frames + 300; }, 60s);
        const double rssTwo = ResidentMB();
        second->Stop();
        // How soon muting the feed stops the peer's frames: the last frame's arrival after the
        // mute, once the peer has been quiet for two seconds.
        transportpair::Wait([&] { return remote->DecodedFrames().frames > one.frames + 330; }, 60s);
        const auto muted = std::chrono::steady_clock::now();
        feed->SetMuted(true);
        std::this_thread::sleep_for(2s);
        const auto after = remote->DecodedFrames();
        const double stopMs = after.last > ns(muted) ? (after.last - ns(muted)) / 1e6 : 0;
        feed->Stop();
        second.reset();
        feed.reset();
        teardown();

        bare += BarePipelineShare("I420", kHalf) / 2;
        bareFromCamera += BarePipelineShare("YUY2", kHalf) / 2;
        bareSent += BarePipelineShare("YUY2", kHalf, true) / 2;
        const double seconds = std::chrono::duration<double>(kRun).count();
        const double share = used / seconds;
        state.SetIterationTime(share);
        state.counters["cpu_share_of_core"] = share;
        state.counters["bare_cpu_share_of_core"] = bare;
        state.counters["ratio_to_bare"] = bare > 0 ? share / bare : 0;
        // Against a bare chain fed the camera's own format.
        state.counters["bare_yuy2_cpu_share_of_core"] = bareFromCamera;
        state.counters["ratio_to_bare_yuy2"] = bareFromCamera > 0 ? share / bareFromCamera : 0;
        // Against one that also packetises, encrypts and sends it.
        state.counters["bare_yuy2_sent_cpu_share_of_core"] = bareSent;
        state.counters["ratio_to_bare_yuy2_sent"] = bareSent > 0 ? share / bareSent : 0;
        state.counters["connection_cpu_share"] = connectionCpu;
        state.counters["ratio_to_bare_yuy2_sent_over_connection"] =
            bareSent > 0 ? (share - connectionCpu) / bareSent : 0;
        state.counters["peer_fps"] = one.recent / 10.0;
        state.counters["first_frame_ms"] = firstMs;
        state.counters["width"] = one.width;
        state.counters["height"] = one.height;
        state.counters["rss_first_stream_mb"] = rssOne - rssBefore;
        state.counters["rss_added_stream_mb"] = rssTwo - rssOne;
        state.counters["bare_rss_added_stream_mb"] = bareAddedMB;
        state.counters["rss_added_over_bare_mb"] = rssTwo - rssOne - bareAddedMB;
        state.counters["mute_to_last_frame_ms"] = stopMs;
    }
}
BENCHMARK(BM_CameraFeedToLoopbackPeer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
