// One side of a WebRTC transport call for the two-process loopback suite: the politeness
// rule reads the process-wide signed-in id, so each side needs a process of its own.
//   transport_peer <own user id> <peer user id>
// fd 3 is a socket to the other side's process (descriptions and candidates, length-framed);
// stdin takes one command a line and stdout answers each with one line:
//   initiator 0|1, connect, disconnect, hold, release, close, renegotiate <n>,
//   send <count> <seed> <max size>, status, watch (decode the video the other side sends),
//   frames (what was decoded: count, count in the last 10 s, first and last arrival on the
//   steady clock in ns, size), sendvideo <n> (n video tracks of one 640 x 360 30 fps test
//   pattern), bare <n> <port> (n bare VP8 RTP streams of the same pattern to UDP ports from
//   port on 127.0.0.1; 0 stops them), quit; each line starts with a tag its answer repeats.
// The process ends by itself when stdin closes or after five minutes.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/WebRTC/Media.h"
#include "WebRTCPeers/PeerVideo.h"
#include "WebRTCPeers/TransportPair.h"
#include "support/GLibQuarkTable.h"

namespace {

using namespace transportpair;

constexpr int kSignalFd = 3;

// The answers' own stream: whatever the program and the media stack print goes to stderr.
FILE* g_answers = stdout;

void Say(const std::string& line) {
    std::fprintf(g_answers, "%s\n", line.c_str());
    std::fflush(g_answers);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The same packs on both sides from a seed; the hash runs over them in order.
std::string PeerPack(std::mt19937& random, size_t maxSize) {
    std::string pack(1 + random() % maxSize, '\0');
    for (auto& c : pack) c = char(random());
    return pack;
}

uint64_t PeerHash(uint64_t h, const std::string& bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The test pattern the video tracks and the bare streams carry: a moving ball, so that the
// encoder and the other side's decoder have real work.
constexpr const char* kPeerPattern =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=640,height=360,framerate=30/1";

class PeerVideoSource : public zrtc::AdaptedVideoTrackSource {
public:
    using AdaptedVideoTrackSource::OnFrame;
};

// One pattern pipeline whose frames go to every source.
class PeerVideoSender {
public:
    explicit PeerVideoSender(std::vector<zrtc::scoped_refptr<PeerVideoSource>> sources)
        : sources_(std::move(sources)) {
        pipeline_ = gst_parse_launch((std::string(kPeerPattern) + " ! appsink name=out sync=false max-buffers=2 drop=true").c_str(),
                                     nullptr);
        if (!pipeline_) return;
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* s, gpointer self) {
            static_cast<PeerVideoSender*>(self)->Take(s);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~PeerVideoSender() {
        if (!pipeline_) return;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }

private:
    void Take(GstAppSink* sink) {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return;
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            auto copy = zrtc::I420Buffer::Copy(
                GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2));
            gst_video_frame_unmap(&frame);
            const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            for (auto& s : sources_) s->OnFrame(zrtc::VideoFrame(copy, us));
        }
        gst_sample_unref(sample);
    }
    std::vector<zrtc::scoped_refptr<PeerVideoSource>> sources_;
    GstElement* pipeline_ = nullptr;
};

// The bare streams: the pattern through VP8 (our send chains' encoder settings and their
// default bit rate), RTP and SRTP (key and SSRC 1000 + k as the bench expects them) to a UDP
// port each.
std::vector<GstElement*> PeerBareStreams(int count, int port) {
    std::vector<GstElement*> out;
    for (int k = 0; k < count; ++k) {
        const std::string launch = std::string(kPeerPattern) +
                                   " ! vp8enc deadline=1 cpu-used=-6 lag-in-frames=0 keyframe-max-dist=60 "
                                   "end-usage=cbr target-bitrate=1000000 ! rtpvp8pay pt=96 ssrc=" +
                                   std::to_string(1000 + k) + " ! srtpenc key=" + std::string(60, 'b') +
                                   " ! udpsink host=127.0.0.1 port=" + std::to_string(port + k);
        if (GstElement* p = gst_parse_launch(launch.c_str(), nullptr)) {
            gst_element_set_state(p, GST_STATE_PLAYING);
            out.push_back(p);
        }
    }
    return out;
}

class HashingOwner : public Owner {
public:
    void OnReceiveData(ZumiTransportInterface* t, const uint8_t* data, int length, uint32_t format) override {
        {
            std::lock_guard g(hashLock);
            hash = PeerHash(hash, std::string(reinterpret_cast<const char*>(data), size_t(length)));
            if (format != kZumiDataFormatPack) ++unframed;
        }
        Owner::OnReceiveData(t, data, length, format);
    }
    std::mutex hashLock;
    uint64_t hash = 14695981039346656037ull;
    int unframed = 0;
};

}  // namespace

// GLib's first quark table is dropped, not freed, once GStreamer has made enough quarks.
static const bool kGLibQuarkTableKept = zumi_test::KeepGLibQuarkTable();

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_answers = fdopen(dup(1), "w");
    dup2(2, 1);
    ZumiNetSetOwnUID(std::strtoull(argv[1], nullptr, 10));
    const ZumiNetUID peerUid = std::strtoull(argv[2], nullptr, 10);

    auto stack = std::make_unique<Stack>();
    auto signal = std::make_shared<Signal>();
    Reports reports;
    HashingOwner owner;
    owner.record = false;
    owner.SetPeerUid(peerUid);
    std::mutex writeLock;
    std::vector<std::string> held;
    std::atomic<bool> hold{false};
    auto sendFrame = [&](const std::string& frame) {
        std::lock_guard g(writeLock);
        const uint32_t size = uint32_t(frame.size());
        WriteAll(kSignalFd, reinterpret_cast<const char*>(&size), sizeof size);
        WriteAll(kSignalFd, frame.data(), frame.size());
    };
    std::atomic<bool> done{false};
    signal->sink = [&](const std::string& kind, const std::string& sid, const std::string& text) {
        if (done) return;
        const std::string frame = kind + " " + sid + "\n" + text;
        if (kind == "sdp" && hold) {
            std::lock_guard g(writeLock);
            held.push_back(frame);
            return;
        }
        sendFrame(frame);
    };
    ZumiTransportWebRTC* transport = stack->MakeTransport("peer", signal, &reports);
    transport->SetOwner(&owner);
    testcams::PeerFrames frames;
    frames.measureLuma = false;
    auto streams = std::make_shared<testcams::PeerStreams>(&frames);
    gst_init(nullptr, nullptr);
    std::vector<zrtc::scoped_refptr<zrtc::VideoTrackInterface>> videoTracks;
    std::unique_ptr<PeerVideoSender> videoSender;
    std::vector<GstElement*> bare;
    auto stopBare = [&] {
        for (GstElement* p : bare) {
            gst_element_set_state(p, GST_STATE_NULL);
            gst_object_unref(p);
        }
        bare.clear();
    };

    std::thread reader([&] {
        for (;;) {
            uint32_t size = 0;
            if (!ReadAll(kSignalFd, reinterpret_cast<char*>(&size), sizeof size)) return;
            std::string frame(size, '\0');
            if (!ReadAll(kSignalFd, frame.data(), size)) return;
            if (done) return;
            const size_t eol = frame.find('\n');
            if (eol == std::string::npos) continue;
            std::istringstream head(frame.substr(0, eol));
            std::string kind, sid;
            head >> kind >> sid;
            const std::string text = frame.substr(eol + 1);
            if (kind == "sdp")
                transport->OnRecvNegotiation(text);
            else
                transport->AddRemoteIceCandidate(sid, text);
        }
    });
    // Ends the process should the test die without telling it.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(5));
        std::_Exit(3);
    }).detach();

    std::string line;
    uint64_t sentHash = 14695981039346656037ull;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string tag, command;
        in >> tag >> command;
        // Every answer starts with the command's tag.
        const auto Say = [&tag](const std::string& answer) { ::Say(tag + " " + answer); };
        if (command == "initiator") {
            int on = 1;
            in >> on;
            transport->SetInitiator(on != 0);
            Say("ok");
        } else if (command == "connect") {
            transport->Connect();
            Say("ok");
        } else if (command == "disconnect") {
            transport->Disconnect();
            Say("ok");
        } else if (command == "hold") {
            hold = true;
            Say("ok");
        } else if (command == "release") {
            std::vector<std::string> out;
            {
                std::lock_guard g(writeLock);
                out.swap(held);
                hold = false;
            }
            for (const auto& f : out) sendFrame(f);
            Say("ok " + std::to_string(out.size()));
        } else if (command == "close") {
            auto pc = stack->LastMade("peer");
            if (pc) pc->Close();
            Say(pc ? "ok" : "none");
        } else if (command == "renegotiate") {
            int n = 1;
            in >> n;
            for (int i = 0; i < n; ++i) transport->OnRenegotiationNeeded();
            Say("ok");
        } else if (command == "send") {
            int count = 0;
            unsigned seed = 0;
            size_t maxSize = 1;
            in >> count >> seed >> maxSize;
            std::mt19937 random(seed);
            ZumiSendDescriptor reliable;
            reliable.flags = 1;
            int accepted = 0;
            for (int i = 0; i < count; ++i) {
                const std::string pack = PeerPack(random, maxSize);
                sentHash = PeerHash(sentHash, pack);
                accepted += transport->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(pack.size()), reliable) ==
                            int(pack.size() + 6);
            }
            Say("ok " + std::to_string(accepted) + " " + std::to_string(sentHash));
        } else if (command == "status") {
            uint64_t hash;
            int unframed;
            {
                std::lock_guard g(owner.hashLock);
                hash = owner.hash;
                unframed = owner.unframed;
            }
            size_t heldCount;
            {
                std::lock_guard g(writeLock);
                heldCount = held.size();
            }
            std::ostringstream out;
            out << "status " << int(transport->GetStatus()) << " mark " << transport->HasNegotiationMark()
                << " offers " << signal->offers << " answers " << signal->answers << " received " << owner.Count()
                << " hash " << hash << " unframed " << unframed << " lastsession " << signal->CandidatesOfLastSession()
                << " applied " << reports.Count("addIceCandidateOnSuccess") << " refused "
                << reports.Count("addIceCandidateOnFailure") << " made " << stack->MadeCount("peer")
                << " completions " << signal->completions << " held " << heldCount << " idle "
                << transport->IsNegotiationIdle();
            Say(out.str());
        } else if (command == "watch") {
            transport->SetReceiveStreamObserver(streams);
            Say("ok");
        } else if (command == "frames") {
            const auto now = std::chrono::steady_clock::now();
            const auto ns = [](std::chrono::steady_clock::time_point t) {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
            };
            std::ostringstream out;
            std::lock_guard g(frames.lock);
            int recent = 0;
            for (auto t : frames.times) recent += t >= now - std::chrono::seconds(10);
            out << "frames " << frames.frames << " recent " << recent << " first "
                << (frames.first ? ns(*frames.first) : 0) << " last "
                << (frames.times.empty() ? 0 : ns(frames.times.back())) << " width " << frames.width << " height "
                << frames.height;
            Say(out.str());
        } else if (command == "sendvideo") {
            int count = 1;
            in >> count;
            std::vector<zrtc::scoped_refptr<PeerVideoSource>> sources;
            for (int k = 0; k < count; ++k) {
                sources.push_back(zrtc::scoped_refptr<PeerVideoSource>(new zrtc::RefCountedObject<PeerVideoSource>()));
                auto track = zrtc::CreateVideoTrack(std::to_string(k) + "_mPEER" + std::to_string(k), sources.back());
                transport->AddVideoTrack(track, true, VideoTrackParams());
                videoTracks.push_back(track);
            }
            videoSender = std::make_unique<PeerVideoSender>(std::move(sources));
            Say("ok");
        } else if (command == "bare") {
            int count = 0, port = 0;
            in >> count >> port;
            stopBare();
            bare = PeerBareStreams(count, port);
            Say(int(bare.size()) == count ? "ok" : "failed");
        } else if (command == "quit") {
            Say("ok");
            break;
        } else {
            Say("unknown");
        }
    }
    done = true;
    stopBare();
    videoSender.reset();
    streams->Detach();
    Retire(transport);
    shutdown(kSignalFd, SHUT_RDWR);
    reader.join();
    stack.reset();
    return 0;
}
