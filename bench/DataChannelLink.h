/*
 * Joins two peer connections inside one process, and opens a plain TCP pair to compare them with.
 * The DcBenchLink constructor runs the whole handshake in a blocking way: observers that fulfil
 * promises turn the asynchronous description calls into ordinary returns, and candidates go
 * straight from one peer object to the other. Messages arriving at b are counted in a
 * DcBenchCounter, on which a benchmark waits. The link is usable only when ok is true.
 */
#pragma once
// Two connected peers of our layer with one reliable channel, and a TCP connection on
// 127.0.0.1: the raw figures the data-channel and transport benchmarks set beside theirs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/WebRTC/PeerConnection.h"

namespace dcbench {

using namespace zrtc;

struct DcBenchCounter : DataChannelObserver {
    std::mutex lock;
    std::condition_variable cv;
    uint64_t bytes = 0, messages = 0;
    DataChannelInterface* echo = nullptr;  // sends every message back when set
    void OnStateChange() override { cv.notify_all(); }
    void OnMessage(const DataBuffer& b) override {
        // Echoed before it is counted, so a waiter that sees n messages knows Send was already
        // called for all n echoes.
        if (echo) echo->Send(b);
        std::lock_guard g(lock);
        bytes += b.size();
        ++messages;
        cv.notify_all();
    }
    // n is a running total since the counter was made, not a batch size: after waiting for 100,
    // the next 100 messages need WaitMessages(200). False after 30 seconds.
    bool WaitMessages(uint64_t n) {
        std::unique_lock g(lock);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return messages >= n; });
    }
};

struct DcBenchPeer : PeerConnectionObserver {
    Thread* signaling = nullptr;
    DcBenchPeer* other = nullptr;
    scoped_refptr<PeerConnectionInterface> pc;
    std::vector<JsepIceCandidate> early;
    // A promise takes one value, so a peer can accept one incoming channel; a second set_value
    // would throw.
    std::promise<scoped_refptr<DataChannelInterface>> remote;
    void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(scoped_refptr<DataChannelInterface> c) override { remote.set_value(c); }
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override {}
    // A candidate can be added only to a peer that has its remote description. Until then a copy
    // waits in early, because c is only lent for the call; the DcBenchLink constructor delivers it
    // later. other and its pc must be set by the time this runs.
    void OnIceCandidate(const IceCandidateInterface* c) override {
        JsepIceCandidate copy(c->sdp_mid(), c->sdp_mline_index(), c->candidate());
        if (other->pc->remote_description())
            other->pc->AddIceCandidate(&copy);
        else
            early.push_back(copy);
    }
};

// Takes ownership of the new description; failure arrives as null, so the waiting side always gets
// an answer when either callback runs.
struct DcBenchCreate : CreateSessionDescriptionObserver {
    std::promise<std::unique_ptr<SessionDescriptionInterface>> done;
    void OnSuccess(SessionDescriptionInterface* d) override { done.set_value(std::unique_ptr<SessionDescriptionInterface>(d)); }
    void OnFailure(RTCError) override { done.set_value(nullptr); }
};
struct DcBenchSet : SetSessionDescriptionObserver {
    std::promise<bool> done;
    void OnSuccess() override { done.set_value(true); }
    void OnFailure(RTCError) override { done.set_value(false); }
};

// Copies by printing to SDP text and parsing it again. It is needed because DcBenchApply gives its
// description away, while both peers need the same one.
inline std::unique_ptr<SessionDescriptionInterface> DcBenchCopy(const SessionDescriptionInterface& d) {
    std::string text;
    d.ToString(&text);
    return CreateSessionDescription(d.GetType(), text, nullptr);
}

// Blocks without a time limit until the observer is called, so it must not run on a thread that
// has to deliver that call later. The local reference keeps the observer alive meanwhile.
inline bool DcBenchApply(PeerConnectionInterface* pc, bool local, std::unique_ptr<SessionDescriptionInterface> d) {
    scoped_refptr<RefCountedObject<DcBenchSet>> set(new RefCountedObject<DcBenchSet>());
    auto f = set->done.get_future();
    if (local)
        pc->SetLocalDescription(set.get(), d.release());
    else
        pc->SetRemoteDescription(set.get(), d.release());
    return f.get();
}

// Blocks like DcBenchApply and returns null on failure. The options count for an offer only; an
// answer is made with defaults.
inline std::unique_ptr<SessionDescriptionInterface> DcBenchMake(
    PeerConnectionInterface* pc, bool offer, const PeerConnectionInterface::RTCOfferAnswerOptions& options = {}) {
    scoped_refptr<RefCountedObject<DcBenchCreate>> c(new RefCountedObject<DcBenchCreate>());
    auto f = c->done.get_future();
    if (offer)
        pc->CreateOffer(c.get(), options);
    else
        pc->CreateAnswer(c.get(), {});
    return f.get();
}

// A video source fed by hand.
struct DcBenchVideoSource : AdaptedVideoTrackSource {
    void Push(const scoped_refptr<I420Buffer>& frame, int64_t timeUs) { OnFrame(VideoFrame(frame, timeUs)); }
};

// Two connected peers and one reliable channel (with the given settings, else the
// defaults), made once for the program. With receiveMedia the offer also asks for audio
// and video, as a call's does, so webrtcbin runs its media sessions beside the channel;
// with sendTracks a also sends an audio and a video track.
struct DcBenchLink {
    // Declared first so that they are destroyed last, after the factory and the peers that run on
    // them.
    std::unique_ptr<Thread> network = Thread::Create(), worker = Thread::Create(), signaling = Thread::Create();
    scoped_refptr<PeerConnectionFactoryInterface> factory;
    DcBenchPeer a, b;
    scoped_refptr<DataChannelInterface> reliable, reliableRemote;
    DcBenchCounter received;
    scoped_refptr<DcBenchVideoSource> source;  // with sendTracks
    // Stays false on every early return, when members such as reliable or reliableRemote may still
    // be null.
    bool ok = false;

    explicit DcBenchLink(const DataChannelInit* init = nullptr, bool receiveMedia = false, bool sendTracks = false) {
        network->Start();
        worker->Start();
        signaling->Start();
        factory = CreatePeerConnectionFactory(network.get(), worker.get(), signaling.get());
        if (!factory) return;
        // Set before the connections exist, because OnIceCandidate follows other without a null
        // check.
        a.other = &b;
        b.other = &a;
        PeerConnectionInterface::RTCConfiguration config;
        config.loopback_only = true;
        a.pc = factory->CreatePeerConnectionOrError(config, PeerConnectionDependencies(&a)).MoveValue();
        b.pc = factory->CreatePeerConnectionOrError(config, PeerConnectionDependencies(&b)).MoveValue();
        if (!a.pc || !b.pc) return;
        // The channel, and the tracks below, must exist before the offer is made: what is added
        // later is not in it and would need another negotiation.
        reliable = a.pc->CreateDataChannelOrError("bench", init).MoveValue();
        if (sendTracks) {
            source = scoped_refptr<DcBenchVideoSource>(new RefCountedObject<DcBenchVideoSource>());
            if (!a.pc->AddTrack(factory->CreateVideoTrack(source, "camera"), {"stream"}).ok() ||
                !a.pc->AddTrack(factory->CreateAudioTrack("mic", factory->CreateAudioSource(AudioOptions()).get()),
                                {"stream"})
                     .ok())
                return;
        }
        PeerConnectionInterface::RTCOfferAnswerOptions options;
        if (receiveMedia) {
            options.offer_to_receive_audio = 1;
            options.offer_to_receive_video = 1;
        }
        auto offer = DcBenchMake(a.pc.get(), true, options);
        // The receiving peer gets the description before its maker applies it locally. Gathering
        // starts with the local description, so by then the other side can usually take candidates
        // directly. The copy also has to be made before the move empties offer.
        if (!offer || !DcBenchApply(b.pc.get(), false, DcBenchCopy(*offer)) ||
            !DcBenchApply(a.pc.get(), true, std::move(offer)))
            return;
        auto answer = DcBenchMake(b.pc.get(), false);
        if (!answer || !DcBenchApply(a.pc.get(), false, DcBenchCopy(*answer)) ||
            !DcBenchApply(b.pc.get(), true, std::move(answer)))
            return;
        // Delivers the candidates that came too early, now that both sides have their
        // descriptions. Running on the signaling thread keeps this from overlapping other work
        // there.
        signaling->BlockingCall([&] {
            for (auto& c : a.early) b.pc->AddIceCandidate(&c);
            for (auto& c : b.early) a.pc->AddIceCandidate(&c);
        });
        // Only b is told of an incoming channel, since a created it. The promise keeps its value
        // if the channel came before this line.
        auto remote = b.remote.get_future();
        if (remote.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return;
        reliableRemote = remote.get();
        reliableRemote->RegisterObserver(&received);
        // The channel reaching b does not prove that a's end is open, so that end is polled: 2000
        // rounds of 10 ms, about 20 seconds at most.
        for (int i = 0; i < 2000 && reliable->state() != DataChannelInterface::kOpen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ok = reliable->state() == DataChannelInterface::kOpen;
    }
};

// Built on the first call and shared after that, even if it failed, so check ok. The counts in
// received carry over from one benchmark to the next.
inline DcBenchLink& DcBench() {
    static DcBenchLink* link = new DcBenchLink();  // kept to the end: the media stack has threads
    return *link;
}

// A TCP connection on 127.0.0.1, for the ratio.
struct DcBenchTcp {
    int client = -1, server = -1;
    DcBenchTcp() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Port 0 lets the kernel pick a free port; getsockname then writes the real one into addr
        // for connect.
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        // One thread is enough: the kernel completes the connection into the listen queue, and
        // accept picks it up afterwards.
        connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        server = accept(listener, nullptr, nullptr);
        close(listener);
        int one = 1;
        // Turns off Nagle's algorithm at both ends, so small messages are not held back for an
        // acknowledgement and the latency figures stay meaningful.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~DcBenchTcp() {
        close(client);
        close(server);
    }
};

// Moves exactly n bytes, since one call may move fewer: of 65536, a first write of 40000 leaves
// 25536 for the next round. False on an error or when the other end has closed. The parameter
// hides the system call's name, hence ::write.
inline bool DcBenchFull(int fd, char* p, size_t n, bool write) {
    while (n) {
        const ssize_t r = write ? ::write(fd, p, n) : ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace dcbench
