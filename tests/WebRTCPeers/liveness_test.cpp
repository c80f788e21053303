// A peer that vanishes without a goodbye is noticed: the connection reads disconnected soon
// after the media it sent stops, then failed once the peer leaves the ICE keepalives
// unanswered. A peer that is alive but quiet (no data sent, video muted) stays connected.
#include <signal.h>

#include <cstring>
#include <optional>
#include <thread>

#include "PeerHarness.h"
#include "PeerRelay.h"
#include "Platform/WebRTC/Media.h"

namespace peertest {
namespace {

using State = PeerConnectionInterface::IceConnectionState;
using Connection = PeerConnectionInterface::PeerConnectionState;

// Frames of one grey picture, pushed every 33 ms from a thread of its own while `sending`.
class LivenessCamera : public AdaptedVideoTrackSource {
public:
    LivenessCamera() {
        thread_ = std::thread([this] {
            for (auto next = std::chrono::steady_clock::now(); !stop_; next += 33ms) {
                if (sending) {
                    auto frame = I420Buffer::Create(160, 120);
                    std::memset(frame->MutableDataY(), 120, size_t(frame->StrideY()) * 120);
                    std::memset(frame->MutableDataU(), 128, size_t(frame->StrideU()) * frame->ChromaHeight());
                    std::memset(frame->MutableDataV(), 128, size_t(frame->StrideV()) * frame->ChromaHeight());
                    OnFrame(VideoFrame(frame, std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count()));
                }
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~LivenessCamera() override { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> sending{true};

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

uint64_t LivenessReceived(PeerConnectionInterface* pc) {
    auto report = StatsOf(pc);
    if (!report) return 0;
    for (auto* t : report->GetStatsOfType<RTCTransportStats>()) return t->bytesReceived.value_or(0);
    return 0;
}

// The video packets a has received from b.
uint64_t LivenessVideoPackets(PeerConnectionInterface* pc) {
    uint64_t packets = 0;
    if (auto report = StatsOf(pc))
        for (auto* s : report->GetStatsOfType<RTCInboundRtpStreamStats>()) packets += s->packetsReceived.value_or(0);
    return packets;
}

bool LivenessUp(State s) {
    return s == PeerConnectionInterface::kIceConnectionConnected || s == PeerConnectionInterface::kIceConnectionCompleted;
}

// Left the connection: webrtcbin 1.22 tells no ICE state for a connection without RTP
// sections (it stays new), so the connection's own state is looked at too.
bool LivenessLost(Peer& p) {
    const State s = p.iceState.load();
    const Connection c = p.connectionState.load();
    return s == PeerConnectionInterface::kIceConnectionDisconnected || s == PeerConnectionInterface::kIceConnectionFailed ||
           s == PeerConnectionInterface::kIceConnectionClosed || c == Connection::kDisconnected ||
           c == Connection::kFailed || c == Connection::kClosed;
}

class LivenessFixture : public PeerFixture {
protected:
    void TearDown() override {
        if (camera) camera->Stop();
        PeerFixture::TearDown();
    }
    PeerConnectionInterface::RTCConfiguration Configuration() override {
        PeerConnectionInterface::RTCConfiguration config;
        config.loopback_only = true;
        config.ice_connection_receiving_timeout = ReceivingTimeoutMs();
        return config;
    }
    virtual int ReceivingTimeoutMs() = 0;

    // b sends video to a over a connection with a data channel; true once a receives it.
    bool ConnectWithVideoFromB() {
        camera = scoped_refptr<LivenessCamera>(new RefCountedObject<LivenessCamera>());
        auto track = factoryB->CreateVideoTrack(camera, "camera-b");
        if (!b->pc->AddTrack(track, {"stream-b"}).ok()) return false;
        auto made = b->pc->CreateDataChannelOrError("quiet", nullptr);
        if (!made.ok()) return false;
        channel = made.value();
        if (!Negotiate(*b, *a)) return false;
        const uint64_t before = LivenessReceived(a->pc.get());
        if (!w.WaitFor([&] { return channel->state() == DataChannelInterface::kOpen; }, 30s)) {
            ADD_FAILURE() << "the channel did not open";
            return false;
        }
        if (!w.WaitForUnlocked([&] { return LivenessReceived(a->pc.get()) > before + 20000; }, 30s)) {
            ADD_FAILURE() << "a received " << LivenessReceived(a->pc.get()) - before << " bytes; " << LivenessMedia();
            return false;
        }
        return true;
    }

    // What each side's video stream did, for a failure's message.
    std::string LivenessMedia() {
        std::string out;
        if (auto report = StatsOf(b->pc.get()))
            for (auto* s : report->GetStatsOfType<RTCOutboundRtpStreamStats>())
                out += "b sent ssrc " + std::to_string(s->ssrc.value_or(0)) + ": " +
                       std::to_string(s->packetsSent.value_or(0)) + " packets, " +
                       std::to_string(s->framesEncoded.value_or(0)) + " frames; ";
        if (auto report = StatsOf(a->pc.get()))
            for (auto* s : report->GetStatsOfType<RTCInboundRtpStreamStats>())
                out += "a got ssrc " + std::to_string(s->ssrc.value_or(0)) + ": " +
                       std::to_string(s->packetsReceived.value_or(0)) + " packets, " +
                       std::to_string(s->framesDecoded.value_or(0)) + " frames; ";
        std::string sdp;
        signaling->BlockingCall([&] {
            if (auto* d = a->pc->remote_description()) d->ToString(&sdp);
        });
        for (size_t at = sdp.find("a=ssrc:"); at != std::string::npos; at = sdp.find("a=ssrc:", at + 1))
            out += sdp.substr(at, sdp.find('\r', at) - at) + "; ";
        return out;
    }

    scoped_refptr<LivenessCamera> camera;
    scoped_refptr<DataChannelInterface> channel;
};

// Statistics are delivered on the signaling thread, where the peers' callbacks take the
// waiter's lock: a wait on them must not hold that lock, or a callback that comes during the
// wait (late on a busy machine) holds up the statistics until the wait gives up.
TEST_F(PeerFixture, StatisticsReadInAWaitArriveWhileACallbackComes) {
    std::atomic<bool> asking{false};
    signaling->PostTask([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!asking && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        w.Notify();  // as every observer callback does
    });
    EXPECT_TRUE(w.WaitForUnlocked([&] {
        asking = true;
        return StatsOf(a->pc.get()) != nullptr;
    }, 15s));  // less than a statistics call gives up after, so a held-up call fails the wait
}

// ---------------------------------------------------------------------------------------
// A vanished peer: both relay through a coturn of the test's, which is then stopped (the path
// freezes, nothing says goodbye) or killed; the relay's own end goes with the destructor.

struct VanishCase {
    const char* name;
    int signal;
    int relayPort;  // each case its own relay and relay ports: ctest runs them side by side
};

class LivenessVanishTest : public LivenessFixture, public ::testing::WithParamInterface<VanishCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay.Ready()) << "coturn (turnserver) does not serve: " << relay.Output();
        LivenessFixture::SetUp();
    }
    PeerConnectionInterface::RTCConfiguration Configuration() override {
        auto config = LivenessFixture::Configuration();
        RelayOnlyThrough(config, relay);
        return config;
    }
    int ReceivingTimeoutMs() override { return 3000; }

    // Waits until a video packet comes within a window shorter than the receiving timeout and
    // returns when that window began: the last media before the stop came after it. A stop
    // while the sender's video pauses longer than the timeout (its encoder starved on a busy
    // machine) would be a muted peer's silence, which only the keepalives tell.
    std::optional<std::chrono::steady_clock::time_point> VideoJustCame() {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            const auto began = std::chrono::steady_clock::now();
            const uint64_t before = LivenessVideoPackets(a->pc.get());
            if (w.WaitForUnlocked([&] { return LivenessVideoPackets(a->pc.get()) > before; }, 1s)) return began;
        }
        return std::nullopt;
    }

    zumiproc::RelayServer relay{GetParam().relayPort};
};

TEST_P(LivenessVanishTest, TheOtherSideReadsDisconnectedThenFailed) {
    ASSERT_TRUE(ConnectWithVideoFromB());
    ASSERT_TRUE(LivenessUp(a->iceState.load()));
    const auto flowing = VideoJustCame();
    ASSERT_TRUE(flowing) << "no video came in any second for 30 s; " << LivenessMedia();
    kill(relay.Pid(), GetParam().signal);
    // Disconnected once the media has been missing for the receiving timeout (3 s here), and
    // not before: nothing was missing before the window in which the last video came.
    ASSERT_TRUE(w.WaitFor([&] { return a->iceState.load() == PeerConnectionInterface::kIceConnectionDisconnected; }, 30s))
        << int(a->iceState.load());
    EXPECT_GE(std::chrono::steady_clock::now() - *flowing, 2900ms);
    // Told right after the ICE state, by a callback of its own.
    EXPECT_TRUE(w.WaitFor([&] { return a->connectionState.load() == Connection::kDisconnected; }, 10s))
        << int(a->connectionState.load());
    // Failed when the keepalives go unanswered (one every 25 s; 50 to 60 s after here).
    ASSERT_TRUE(w.WaitFor([&] { return a->iceState.load() == PeerConnectionInterface::kIceConnectionFailed; }, 90s))
        << int(a->iceState.load());
    EXPECT_TRUE(w.WaitFor([&] { return a->connectionState.load() == Connection::kFailed; }, 10s))
        << int(a->connectionState.load());
    EXPECT_FALSE(a->wrongThread);
}

INSTANTIATE_TEST_SUITE_P(Liveness, LivenessVanishTest,
                         ::testing::Values(VanishCase{"PathFrozen", SIGSTOP, 3480}, VanishCase{"RelayKilled", SIGKILL, 3680}),
                         [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Alive but quiet, over loopback: nothing but RTCP or SCTP heartbeats comes for long stretches,
// and the keepalives are answered.

struct QuietCase {
    const char* name;
    bool video;  // b sends video, then mutes it (no more frames); otherwise only a data channel
};

class LivenessQuietTest : public LivenessFixture, public ::testing::WithParamInterface<QuietCase> {
protected:
    // Above the longest gap between two RTCP reports (7.5 s).
    int ReceivingTimeoutMs() override { return 9000; }
};

TEST_P(LivenessQuietTest, StaysConnectedPastTheTimeoutAndAKeepalive) {
    if (GetParam().video) {
        ASSERT_TRUE(ConnectWithVideoFromB());
        camera->sending = false;
    } else {
        auto made = a->pc->CreateDataChannelOrError("quiet", nullptr);
        ASSERT_TRUE(made.ok());
        channel = made.value();
        ASSERT_TRUE(Negotiate(*a, *b));
        ASSERT_TRUE(w.WaitFor([&] { return channel->state() == DataChannelInterface::kOpen; }, 30s));
    }
    ASSERT_TRUE(w.WaitFor([&] {
        return a->connectionState.load() == Connection::kConnected && b->connectionState.load() == Connection::kConnected;
    }, 30s));
    // Past the receiving timeout several times over and past the time a vanished peer is
    // found out by its unanswered keepalives (60 s): neither side may leave connected.
    const bool left = w.WaitFor([&] { return LivenessLost(*a) || LivenessLost(*b); }, 70s);
    EXPECT_FALSE(left) << int(a->iceState.load()) << " " << int(b->iceState.load()) << " "
                       << int(a->connectionState.load()) << " " << int(b->connectionState.load());
    EXPECT_EQ(channel->state(), DataChannelInterface::kOpen);
    ASSERT_TRUE(channel->Send(DataBuffer("still here")));
}

INSTANTIATE_TEST_SUITE_P(Liveness, LivenessQuietTest,
                         ::testing::Values(QuietCase{"DataChannelOnly", false}, QuietCase{"VideoMuted", true}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace peertest
