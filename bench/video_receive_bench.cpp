// N = 1, 2 and 4 remote 640x360 30 fps VP8 streams decoded and shown by one zumi: a peer in
// a process of its own (the transport peer helper) sends N video tracks of a moving test
// pattern over a loopback WebRTC call; here the call's own stream observer hands each track
// to its receiver and feed, and a window per feed draws every frame (as BGR, as a window
// converts to draw). Beside it, in the same run, half before and half after, the same peer
// sends N bare SRTP streams of the same pattern, encoder and bit rate, each received here by
//   udpsrc ! srtpdec ! rtpjitterbuffer latency=50 ! rtpvp8depay ! vp8dec ! fakesink
// Reported: this process's CPU per stream for both (share of a core) and their ratio, the
// part of ours the windows' drawing takes (the bare chain draws nothing), the frames drawn
// and decoded a second, and the resident memory each stream adds. The call's connection
// (ICE, DTLS-SRTP, the data channels' SCTP association), which a call has with no stream and
// the bare receivers do not, is measured on its own before the video starts: the *_over_connection
// figures are the streams' cost beyond it. Beside the bare receivers, the same that also draw
// each frame as BGR on their decoder's thread (ratio_to_drawing_bare*), in the same run, half
// before and half after. The *_cpu_share_per_stream of each part (decoder,
// network, usrsctp's timer, hand-over and drawing) say where the difference lies.
//
// Run it in a private network namespace, e.g.
//   unshare -n sh -c 'ip link set lo up && ./video_receive_bench'
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <libyuv/convert_argb.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "BenchPeerProcess.h"
#include "MediaService/zumiVideoSample.h"
#include "Network/ZumiConnectionContext.h"
#include "ThreadCpu.h"
#include "Tools/dispatch/scheduler.h"

namespace {

using namespace std::chrono_literals;
using benchpeer::BenchPeerProcess;
using benchpeer::BenchSignalLink;

constexpr auto kOurs = 20s;      // measured, after the frames flow
constexpr auto kBareHalf = 10s;  // each half of the bare run
constexpr auto kConnectionIdle = 8s;  // the connected call before its video
constexpr int kBarePort = 46000;

double ReceiveCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This process's resident memory, MB, and the part of it that is mapped files (the code of the
// libraries a phase loads; shared with every other process that maps them).
struct ReceiveResident {
    double total = 0, files = 0;
};
ReceiveResident ReceiveResidentNow() {
    ReceiveResident r;
    std::ifstream status("/proc/self/status");
    std::string key;
    double kb = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kb) r.total = kb / 1024.0;
        else if (key == "RssFile:" && status >> kb) r.files = kb / 1024.0;
    }
    return r;
}
ReceiveResident operator-(const ReceiveResident& a, const ReceiveResident& b) {
    return {a.total - b.total, a.files - b.files};
}

// Where a phase's growth is read from: what the phases before it freed goes back to the system
// first, so its growth is what it holds, not less for freed pages it reuses nor more for
// freed pages left behind.
ReceiveResident ReceiveResidentBaseline() {
    malloc_trim(0);
    return ReceiveResidentNow();
}

// A window draws what it gets: the frame as BGR.
class ReceiveBenchWindow : public IZumiVideoWindowUI {
public:
    int CreateVideoWindow(const UID&, unsigned char feedId, int, int, FeedType_t, bool) override { return feedId; }
    void SetWindowTitle(int, const std::string&) override {}
    void CloseWindow(int) override {}
    void ShowVideoWindow(int, bool) override {}
    void SizeWindowFromVideo(int, FeedType_t, int, int) override {}
    void DrawVideoSample(int window, const ZumiVideoSample& s, bool) override {
        const ZumiVideoFormat* f = s.VideoFormat();
        if (!f || s.Planes.size() != 3 || window < 0 || window >= 4) return;
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        auto& bgr = bgr_[window];
        bgr.resize(static_cast<size_t>(f->Width) * f->Height * 3);
        libyuv::I420ToRGB24(s.Planes[0].Data, s.Planes[0].Stride, s.Planes[1].Data, s.Planes[1].Stride,
                            s.Planes[2].Data, s.Planes[2].Stride, bgr.data(), f->Width * 3, f->Width, f->Height);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        drawNs += (t1.tv_sec - t0.tv_sec) * 1000000000ll + (t1.tv_nsec - t0.tv_nsec);
        ++drawn;
    }
    std::atomic<int> drawn{0};
    std::atomic<long long> drawNs{0};  // CPU time of the drawing

private:
    std::vector<uint8_t> bgr_[4];
};

GstPadProbeReturn ReceiveBenchCount(GstPad*, GstPadProbeInfo*, gpointer count) {
    static_cast<std::atomic<int>*>(count)->fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

// A bare receiver that also draws: each decoded frame turned into BGR on the decoder's own
// thread, as the bench's windows draw ours.
struct ReceiveBareDrawing {
    std::vector<uint8_t> bgr;
};

GstPadProbeReturn ReceiveBenchDraw(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* drawing = static_cast<ReceiveBareDrawing*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    const bool known = caps && gst_video_info_from_caps(&video, caps);
    if (caps) gst_caps_unref(caps);
    GstVideoFrame frame;
    if (!known || !gst_video_frame_map(&frame, &video, GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const int w = GST_VIDEO_FRAME_WIDTH(&frame), h = GST_VIDEO_FRAME_HEIGHT(&frame);
    drawing->bgr.resize(static_cast<size_t>(w) * h * 3);
    libyuv::I420ToRGB24(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                        static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)),
                        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                        static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)),
                        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2), drawing->bgr.data(), w * 3, w, h);
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

// Where a receive's CPU goes, by its threads' names: the decoder's (the jitter buffer's
// thread, which depayloads and decodes), the network's (the socket's reader, and for ours
// webrtcbin's queue behind it, which decrypts and runs the RTP session), usrsctp's timer
// and the hand-over to the windows (the pool thread that converts and draws).
struct ReceivePart {
    const char* counter;
    std::vector<const char*> threads;
};
const ReceivePart kOurParts[] = {{"decoder", {"rtpjitterbuffer"}},
                                 {"network", {"nicesrc", "queue"}},
                                 {"sctp_timer", {"SCTP timer"}},
                                 {"handover_and_draw", {"global_queue"}}};
const ReceivePart kBareParts[] = {{"decoder", {"rtpjitterbuffer"}}, {"network", {"udpsrc"}}};

template <size_t N>
std::vector<double> ReceivePartsShare(const ReceivePart (&parts)[N], const BenchThreadTimes& from, double wall) {
    const BenchThreadTimes now = BenchThreadsNow();
    std::vector<double> out;
    for (const auto& part : parts) {
        double cpu = 0;
        for (const char* prefix : part.threads) cpu += BenchThreadsCpuBetween(from, now, prefix);
        out.push_back(cpu / wall);
    }
    return out;
}

// How often each part's threads went to sleep so far: each sleep is a wakeup later, which on
// a busy machine costs more than the little work a packet or a timer tick brings.
template <size_t N>
std::vector<double> ReceivePartsSleeps(const ReceivePart (&parts)[N]) {
    std::vector<double> out;
    for (const auto& part : parts) {
        double sleeps = 0;
        for (const char* prefix : part.threads) sleeps += BenchThreadsSleeps(prefix);
        out.push_back(sleeps);
    }
    return out;
}
std::vector<double> ReceiveRates(const std::vector<double>& from, const std::vector<double>& to, double wall) {
    std::vector<double> out;
    for (size_t i = 0; i < to.size() && i < from.size(); ++i) out.push_back((to[i] - from[i]) / wall);
    return out;
}

struct ReceiveBareFigures {
    double cpu = -1;        // share of a core, all streams
    double decodedPerS = 0;
    ReceiveResident added;  // resident memory the streams added
    std::vector<double> parts = std::vector<double>(std::size(kBareParts));
    std::vector<double> wakeups = std::vector<double>(std::size(kBareParts));  // a second
};

// The bare receivers of `count` streams the peer sends, over `run` once they decode; with
// `draw`, each also draws every frame it decodes.
ReceiveBareFigures ReceiveBare(BenchPeerProcess& peer, int count, std::chrono::seconds run, bool draw = false) {
    ReceiveBareFigures f;
    const ReceiveResident rss0 = ReceiveResidentBaseline();
    std::vector<GstElement*> pipelines;
    std::atomic<int> decoded{0};
    std::vector<ReceiveBareDrawing> drawings(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const std::string launch =
            "udpsrc address=127.0.0.1 port=" + std::to_string(kBarePort + k) +
            " caps=\"application/x-srtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)VP8,"
            "payload=(int)96,ssrc=(uint)" + std::to_string(1000 + k) + ",srtp-key=(buffer)" + std::string(60, 'b') +
            ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,srtcp-cipher=(string)aes-128-icm,"
            "srtcp-auth=(string)hmac-sha1-80\" ! srtpdec ! rtpjitterbuffer latency=50 ! rtpvp8depay ! "
            "vp8dec name=decoder ! fakesink";
        GstElement* p = gst_parse_launch(launch.c_str(), nullptr);
        if (!p) continue;
        GstElement* decoder = gst_bin_get_by_name(GST_BIN(p), "decoder");
        GstPad* out = gst_element_get_static_pad(decoder, "src");
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, ReceiveBenchCount, &decoded, nullptr);
        if (draw) gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, ReceiveBenchDraw, &drawings[k], nullptr);
        gst_object_unref(out);
        gst_object_unref(decoder);
        gst_element_set_state(p, GST_STATE_PLAYING);
        pipelines.push_back(p);
    }
    const bool sending = peer.Command("bare " + std::to_string(count) + " " + std::to_string(kBarePort)) == "ok";
    if (sending && static_cast<int>(pipelines.size()) == count &&
        transportpair::Wait([&] { return decoded.load() >= count * 30; }, 30s)) {
        const int decoded0 = decoded;
        const double cpu0 = ReceiveCpuSeconds();
        const auto parts0 = BenchThreadsNow();
        const auto sleeps0 = ReceivePartsSleeps(kBareParts);
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(run);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        f.cpu = (ReceiveCpuSeconds() - cpu0) / wall;
        f.parts = ReceivePartsShare(kBareParts, parts0, wall);
        f.wakeups = ReceiveRates(sleeps0, ReceivePartsSleeps(kBareParts), wall);
        f.decodedPerS = (decoded - decoded0) / wall;
        f.added = ReceiveResidentNow() - rss0;
    }
    peer.Command("bare 0 0");
    for (GstElement* p : pipelines) {
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(p);
    }
    return f;
}

void BM_RemoteStreamsDecodedAndShown(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Rows after the first are measured in a process that has had a call: the first call of a
    // program loads the code of the libraries a connection needs and sets them up once (OpenSSL,
    // usrsctp, webrtcbin's types; the program's XMPP session has set up OpenSSL before any call),
    // which the first row's figures carry and later calls do not.
    static int callsRun = 0;
    if (state.range(1) != 0 && callsRun == 0) {
        state.SkipWithError("measured after a call in the same run: run it behind the first row");
        return;
    }
    gst_init(nullptr, nullptr);
    auto window = std::make_shared<ReceiveBenchWindow>();
    zumiVideoUI::SetVideoWindowUI(window);
    ZumiMediaConnectionManager::StartService();
    ZumiVideoWindowService::StartService();
    const UID peer("bench-sender", "zumi.com", "cam");
    for (auto _ : state) {
        // The politeness rule reads the signed-in id: ours and the peer's differ.
        constexpr uint64_t kOwnId = 2001, kPeerId = 2002;
        ZumiNetSetOwnUID(kOwnId);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("no socket pair");
            break;
        }
        auto remote = std::make_unique<BenchPeerProcess>(kPeerId, kOwnId, fds[1]);
        close(fds[1]);
        if (!remote->Started()) {
            close(fds[0]);
            state.SkipWithError("the peer process did not start");
            break;
        }
        const auto bareBefore = ReceiveBare(*remote, n, kBareHalf);
        const auto drawnBefore = ReceiveBare(*remote, n, kBareHalf, true);

        auto stack = std::make_unique<transportpair::Stack>();
        // The tests' stack has the scheduler re-read its clock every 5 ms; the program never does.
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
        auto signal = std::make_shared<transportpair::Signal>();
        auto link = std::make_unique<BenchSignalLink>(fds[0], *signal);
        transportpair::Owner owner;
        owner.SetPeerUid(kPeerId);
        ZumiTransportWebRTC* a = stack->MakeTransport("a", signal);
        a->SetOwner(&owner);
        auto observer = std::make_shared<ZumiMeshWebrtcStreamObserver>(peer);
        a->SetReceiveStreamObserver(observer);
        for (int k = 0; k < n; ++k)
            ZumiVideoWindowService::Instance()->CreateVideoWindow(peer, "bench", static_cast<unsigned char>(k),
                                                                  kFeedTypeMainCamera, -1, -1);
        link->Start(a);
        const ReceiveResident rss0 = ReceiveResidentBaseline();
        window->drawn = 0;
        const bool connected =
            remote->Command("initiator 0") == "ok" && remote->Command("connect") == "ok" && (a->Connect(), true) &&
            transportpair::Wait([&] { return a->GetStatus() == kConnectionStatusConnected && remote->Status() == 100; },
                                60s);
        // The call's connection before any video: ICE, DTLS-SRTP and the SCTP association of
        // the data channels every call opens with its connection and sends its packs on. A
        // call pays for it with no stream at all, so it is measured on its own and the
        // streams' cost is also given over it.
        double connectionCpu = 0;
        ReceiveResident rssConnected = rss0;
        if (connected) {
            std::this_thread::sleep_for(2s);
            const double cpu0 = ReceiveCpuSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(kConnectionIdle);
            connectionCpu = (ReceiveCpuSeconds() - cpu0) /
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            rssConnected = ReceiveResidentNow();
        }
        const bool flowing = connected && remote->Command("sendvideo " + std::to_string(n)) == "ok" &&
                             transportpair::Wait([&] { return window->drawn.load() >= n * 60; }, 60s);
        double ours = -1, drawnPerS = 0, drawShare = 0;
        ReceiveResident oursMB, oursOverConnectionMB;
        std::vector<double> ourParts(std::size(kOurParts)), ourWakeups(std::size(kOurParts));
        if (flowing) {
            // Every stream's first frames (and key frame requests) are over before it is measured.
            std::this_thread::sleep_for(2s);
            const int drawn0 = window->drawn;
            const long long drawNs0 = window->drawNs;
            const double cpu0 = ReceiveCpuSeconds();
            const auto parts0 = BenchThreadsNow();
            const auto sleeps0 = ReceivePartsSleeps(kOurParts);
            const auto wall0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(kOurs);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            ours = (ReceiveCpuSeconds() - cpu0) / wall;
            ourParts = ReceivePartsShare(kOurParts, parts0, wall);
            ourWakeups = ReceiveRates(sleeps0, ReceivePartsSleeps(kOurParts), wall);
            drawnPerS = (window->drawn - drawn0) / wall;
            drawShare = (window->drawNs - drawNs0) / 1e9 / wall;
            const ReceiveResident rss = ReceiveResidentNow();
            oursMB = rss - rss0;
            oursOverConnectionMB = rss - rssConnected;
        }
        observer->CleanUp();
        a->SetReceiveStreamObserver(nullptr);
        link.reset();
        transportpair::Retire(a);
        stack->ForgetMade();
        stack.reset();
        if (auto user = ZumiMediaConnectionManager::Instance()->FindUser(peer))
            for (int k = 0; k < n; ++k) user->RemoveFeedIfNoSource(static_cast<unsigned char>(k));
        for (int k = 0; k < n; ++k) GuiWindowDestroyed(k);
        observer.reset();

        const auto drawnAfter = ReceiveBare(*remote, n, kBareHalf, true);
        const auto bareAfter = ReceiveBare(*remote, n, kBareHalf);
        remote.reset();
        if (!flowing || bareBefore.cpu < 0 || bareAfter.cpu < 0 || drawnBefore.cpu < 0 || drawnAfter.cpu < 0) {
            state.SkipWithError(flowing ? "the bare streams did not decode" : "the call's video did not reach the windows");
            break;
        }
        const double bare = (bareBefore.cpu + bareAfter.cpu) / 2;
        state.SetIterationTime(ours / n);
        state.counters["streams"] = n;
        state.counters["cpu_share_per_stream"] = ours / n;
        state.counters["bare_cpu_share_per_stream"] = bare / n;
        state.counters["ratio_to_bare"] = bare > 0 ? ours / bare : 0;
        state.counters["connection_cpu_share"] = connectionCpu;
        state.counters["ratio_to_bare_over_connection"] = bare > 0 ? (ours - connectionCpu) / bare : 0;
        // Against bare receivers that draw what they decode as our windows do.
        const double drawnBare = (drawnBefore.cpu + drawnAfter.cpu) / 2;
        state.counters["drawing_bare_cpu_share_per_stream"] = drawnBare / n;
        state.counters["ratio_to_drawing_bare"] = drawnBare > 0 ? ours / drawnBare : 0;
        state.counters["ratio_to_drawing_bare_over_connection"] = drawnBare > 0 ? (ours - connectionCpu) / drawnBare : 0;
        state.counters["draw_cpu_share_per_stream"] = drawShare / n;
        state.counters["ratio_to_bare_without_drawing"] = bare > 0 ? (ours - drawShare) / bare : 0;
        state.counters["drawn_fps_per_stream"] = drawnPerS / n;
        state.counters["bare_decoded_fps_per_stream"] = (bareBefore.decodedPerS + bareAfter.decodedPerS) / 2 / n;
        double named = 0;
        for (size_t i = 0; i < std::size(kOurParts); ++i) {
            state.counters[std::string(kOurParts[i].counter) + "_cpu_share_per_stream"] = ourParts[i] / n;
            state.counters[std::string(kOurParts[i].counter) + "_wakeups_per_s_per_stream"] = ourWakeups[i] / n;
            named += ourParts[i];
        }
        state.counters["other_threads_cpu_share_per_stream"] = (ours - named) / n;
        for (size_t i = 0; i < std::size(kBareParts); ++i) {
            state.counters[std::string("bare_") + kBareParts[i].counter + "_cpu_share_per_stream"] =
                (bareBefore.parts[i] + bareAfter.parts[i]) / 2 / n;
            state.counters[std::string("bare_") + kBareParts[i].counter + "_wakeups_per_s_per_stream"] =
                (bareBefore.wakeups[i] + bareAfter.wakeups[i]) / 2 / n;
        }
        // Resident memory per stream, and the part of it that is the code of the libraries
        // the phase loaded (mapped files, shared with other processes that map them).
        const ReceiveResident bareMB{(bareBefore.added.total + bareAfter.added.total) / 2 / n,
                                     (bareBefore.added.files + bareAfter.added.files) / 2 / n};
        state.counters["rss_per_stream_mb"] = oursMB.total / n;
        state.counters["rss_per_stream_files_mb"] = oursMB.files / n;
        state.counters["bare_rss_per_stream_mb"] = bareMB.total;
        state.counters["bare_rss_per_stream_files_mb"] = bareMB.files;
        state.counters["rss_ratio_to_bare"] = bareMB.total > 0 ? oursMB.total / n / bareMB.total : 0;
        // The rest is this process's own (heap, stacks): mapped files are what the kernel drops
        // first when the machine runs short and maps again on use, so they move with its load.
        const double oursOwn = (oursMB.total - oursMB.files) / n, bareOwn = bareMB.total - bareMB.files;
        state.counters["rss_own_per_stream_mb"] = oursOwn;
        state.counters["bare_rss_own_per_stream_mb"] = bareOwn;
        state.counters["rss_own_ratio_to_bare"] = bareOwn > 0 ? oursOwn / bareOwn : 0;
        const ReceiveResident connection = rssConnected - rss0;
        state.counters["rss_connection_mb"] = connection.total;
        state.counters["rss_connection_files_mb"] = connection.files;
        state.counters["rss_per_stream_over_connection_mb"] = oursOverConnectionMB.total / n;
        state.counters["rss_ratio_to_bare_over_connection"] =
            bareMB.total > 0 ? oursOverConnectionMB.total / n / bareMB.total : 0;
        ++callsRun;
    }
    ZumiVideoWindowService::Instance()->StopService();
    ZumiMediaConnectionManager::Instance()->StopService();
    zumiVideoUI::SetVideoWindowUI(nullptr);
}
BENCHMARK(BM_RemoteStreamsDecodedAndShown)
    ->ArgNames({"streams", "after_a_call"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
