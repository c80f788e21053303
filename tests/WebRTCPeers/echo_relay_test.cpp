// The echo media test's transport: the camera goes out on one peer connection and comes
// back on the other through a coturn on 127.0.0.1, and the owning connection hears that
// the relayed path is up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Media/zumiVolumeAndTrafficService.h"
#include "ApplicationLayer/UID/UID.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "support/IdleConnection.h"
#include "Platform/WebRTC/Media.h"
#include "TurnProcess.h"
#include "Tools/Debug/zumiLog.h"

namespace {

using namespace zrtc;
using namespace std::chrono_literals;

class Context : public ConnectContextInterface {
public:
    ClientInfo GetClientInfo() override { return {}; }
    void SetClientInfo(const ClientInfo&) override {}
    std::string GetOs() override { return ""; }
    std::string GetVersion() override { return ""; }
    bool SupportsFeature(const std::string&) override { return false; }
    ZumiNetUID GetUID() const override { return 4242; }
    void SetPeerPlatform(const PeerPlatformInfo&) override {}
    int GetPlatform() override { return 0; }
    std::string GetAddress() const override { return "echo@zumi.test"; }
};

// The demo contact's connection, as far as the echo transport reaches it.
struct DemoOwner : zumi_test::IdleConnection {
    DemoOwner() { context = std::make_shared<Context>(); }
};

// Frames of one colour (Y, U, V) every 33 ms.
class Camera : public AdaptedVideoTrackSource {
public:
    Camera() {
        thread_ = std::thread([this] {
            for (auto next = std::chrono::steady_clock::now(); !stop_; next += 33ms) {
                auto frame = I420Buffer::Create(160, 120);
                std::memset(frame->MutableDataY(), 81, size_t(frame->StrideY()) * 120);
                std::memset(frame->MutableDataU(), 90, size_t(frame->StrideU()) * frame->ChromaHeight());
                std::memset(frame->MutableDataV(), 240, size_t(frame->StrideV()) * frame->ChromaHeight());
                OnFrame(VideoFrame(frame, std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count()));
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Camera() override { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

class FrameProbe : public VideoSinkInterface<VideoFrame> {
public:
    void OnFrame(const VideoFrame& frame) override {
        auto buffer = frame.video_frame_buffer()->ToI420();
        if (!buffer) return;
        std::lock_guard g(lock);
        ++frames;
        centreY = buffer->DataY()[buffer->StrideY() * (buffer->height() / 2) + buffer->width() / 2];
    }
    std::mutex lock;
    int frames = 0;
    int centreY = -1;
};

class Tracks : public ZumiEchoTrackObserver {
public:
    void OnAudioTrackAdded(ZumiNetUID, scoped_refptr<AudioTrackInterface>) override {}
    void OnVideoTrackAdded(ZumiNetUID peer, scoped_refptr<VideoTrackInterface> track) override {
        std::lock_guard g(lock);
        this->peer = peer;
        video = track;
    }
    std::mutex lock;
    ZumiNetUID peer = 0;
    scoped_refptr<VideoTrackInterface> video;
};

// The engine's factory as the echo reaches it, keeping each connection it makes so that
// the case can read what their encoders were told.
class KeepingFactory : public PeerConnectionFactoryInterface {
public:
    explicit KeepingFactory(scoped_refptr<PeerConnectionFactoryInterface> real) : real_(std::move(real)) {}
    RTCErrorOr<scoped_refptr<PeerConnectionInterface>> CreatePeerConnectionOrError(
        const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) override {
        auto made = real_->CreatePeerConnectionOrError(configuration, dependencies);
        if (made.ok()) {
            std::lock_guard g(lock_);
            made_.push_back(made.value());
        }
        return made;
    }
    scoped_refptr<AudioSourceInterface> CreateAudioSource(const AudioOptions& options) override {
        return real_->CreateAudioSource(options);
    }
    scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& label, AudioSourceInterface* source) override {
        return real_->CreateAudioTrack(label, source);
    }
    scoped_refptr<VideoTrackInterface> CreateVideoTrack(scoped_refptr<VideoTrackSourceInterface> source,
                                                        const std::string& trackId) override {
        return real_->CreateVideoTrack(std::move(source), trackId);
    }
    scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& streamId) override {
        return real_->CreateLocalMediaStream(streamId);
    }
    scoped_refptr<AudioState> audio_state() const override { return real_->audio_state(); }
    scoped_refptr<AudioDeviceModule> audio_device_module() const override { return real_->audio_device_module(); }

    std::vector<scoped_refptr<PeerConnectionInterface>> Made() {
        std::lock_guard g(lock_);
        return made_;
    }
    void Forget() {
        std::lock_guard g(lock_);
        made_.clear();
    }
    scoped_refptr<PeerConnectionFactoryInterface> real_;

private:
    std::mutex lock_;
    std::vector<scoped_refptr<PeerConnectionInterface>> made_;
};

// The highest target rate any encoder of the connection was given, or -1 before it reports.
double HighestTargetBitrate(PeerConnectionInterface* pc) {
    struct Callback : RTCStatsCollectorCallback {
        void OnStatsDelivered(const scoped_refptr<const RTCStatsReport>& report) override {
            std::lock_guard g(lock);
            this->report = report;
        }
        std::mutex lock;
        scoped_refptr<const RTCStatsReport> report;
    };
    auto callback = scoped_refptr<Callback>(new RefCountedObject<Callback>());
    pc->GetStats(callback.get());
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard g(callback->lock);
            if (callback->report) break;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(20ms);
    }
    double highest = -1;
    for (const auto* s : callback->report->GetStatsOfType<RTCOutboundRtpStreamStats>())
        if (s->targetBitrate) highest = std::max(highest, *s->targetBitrate);
    return highest;
}

template <class P>
bool WaitFor(P done, std::chrono::steady_clock::duration limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(EchoRelay, TheCameraComesBackThroughTheRelayAndTheOwnerHearsItIsConnected) {
    zumitest::TurnProcess turn;
    turn.Start("echo");
    ASSERT_FALSE(HasFatalFailure());
    InitWebrtc();
    auto& echo = ZumiTransportWebRTCEcho::Instance();
    DemoOwner owner;
    // Whichever way the case ends, the transport stops and the engine goes with it: a later
    // case of the process starts its own engine over its own sound server.
    struct EndOfCase {
        ZumiTransportWebRTCEcho& echo;
        ~EndOfCase() {
            echo.StopNow();
            echo.SetOwner(nullptr);
            ZumiTurnService::Reset();
            CleanupWebrtc();
        }
    } endOfCase{echo};
    ASSERT_TRUE(g_peerConnectionFactory);
    auto keeping = scoped_refptr<KeepingFactory>(new RefCountedObject<KeepingFactory>(g_peerConnectionFactory));
    g_peerConnectionFactory = keeping;
    // Given back before the engine goes (the case's end runs after this one).
    struct GiveBack {
        KeepingFactory* keeping;
        ~GiveBack() {
            keeping->Forget();
            g_peerConnectionFactory = keeping->real_;
        }
    } giveBack{keeping.get()};
    ZumiTurnService::SetIceServers({turn.Entry("stun"), turn.Entry("turn")});
    echo.SetLoopbackOnly(true);
    auto tracks = std::make_shared<Tracks>();
    echo.AddObserver(tracks);
    echo.SetOwner(&owner);
    EXPECT_EQ(echo.GetKind(), 16);
    EXPECT_EQ(echo.GetPriority(), 2);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto camera = scoped_refptr<Camera>(new RefCountedObject<Camera>());
        auto track = g_peerConnectionFactory->CreateVideoTrack(camera, "cam-" + std::to_string(round));
        // The second run gets its camera before it starts, as when the call's media come up
        // before the test's connection: the camera is handed in only this once.
        const bool cameraFirst = round == 1;
        if (cameraFirst) echo.AddTrack(track);
        echo.Connect();
        ASSERT_TRUE(WaitFor([&] { return echo.IsConnected(); })) << "no relayed path";
        EXPECT_EQ(echo.GetTurnServers(), "turn:127.0.0.1:" + std::to_string(turn.Port()) + "?transport=udp;");
        if (!cameraFirst) echo.AddTrack(track);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard g(tracks->lock);
            return static_cast<bool>(tracks->video);
        })) << "the camera did not come back";
        FrameProbe probe;
        scoped_refptr<VideoTrackInterface> back;
        {
            std::lock_guard g(tracks->lock);
            back = tracks->video;
            EXPECT_EQ(tracks->peer, 4242u);
        }
        back->AddOrUpdateSink(&probe, VideoSinkWants());
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard g(probe.lock);
            return probe.frames >= 5;
        })) << "no frames came back";
        {
            std::lock_guard g(probe.lock);
            EXPECT_NEAR(probe.centreY, 81, 12) << "the picture that came back is not the one sent";
        }
        ASSERT_TRUE(WaitFor([&] { return !echo.GetDescription().empty(); }));
        EXPECT_TRUE(std::regex_match(echo.GetDescription(), std::regex(R"(Transport Echo \(127\.0\.0\.1 udp .*\))")))
            << echo.GetDescription();
        ASSERT_TRUE(WaitFor([&] { return echo.Statistics().sendKbps > 0; })) << "no send rate";
        // The test measures the path, it does not fill it: neither of its connections is
        // let to send more than 800 kbit/s (the camera alone would be given 1 Mbit/s).
        const auto made = keeping->Made();
        ASSERT_EQ(made.size(), 2u);
        double sent = -1;
        for (const auto& pc : made) {
            const double highest = HighestTargetBitrate(pc.get());
            EXPECT_LE(highest, 800000);
            sent = std::max(sent, highest);
        }
        EXPECT_GT(sent, 0) << "no encoder reported its rate";
        keeping->Forget();
        // The demo contact's window reads its traffic figures from the connected echo test;
        // anybody else's window never does (the control).
        {
            const UID demo(zumi::constants::kEchoDemoAccountName, "zumi.example", "echo");
            const UID other("bob", "zumi.example", "desk");
            double delay = -1, loss = -1;
            EXPECT_TRUE(ZumiEchoTestTraffic(demo, &delay, &loss));
            EXPECT_GE(delay, 0);
            EXPECT_GE(loss, 0);
            EXPECT_LE(loss, 1);
            EXPECT_FALSE(ZumiEchoTestTraffic(other, &delay, &loss));
        }
        EXPECT_EQ(owner.Statuses().back(), kConnectionStatusConnected);
        back->RemoveSink(&probe);
        back = nullptr;
        track = nullptr;
        {
            std::lock_guard g(tracks->lock);
            tracks->video = nullptr;
        }
        echo.Disconnect();
        ASSERT_TRUE(WaitFor([&] { return owner.Statuses().back() == kConnectionStatusDisconnected; }));
        EXPECT_TRUE(echo.GetDescription().empty());
        {
            double delay = -1, loss = -1;
            EXPECT_FALSE(ZumiEchoTestTraffic(UID(zumi::constants::kEchoDemoAccountName, "zumi.example", "echo"),
                                             &delay, &loss))
                << "the echo test is no longer connected";
        }
        camera->Stop();
    }
}

}  // namespace

namespace {

// Runs on the transport's queue after everything posted before it.
void Drain(ZumiTransportWebRTCEcho& echo) {
    std::promise<void> done;
    auto future = done.get_future();
    echo.PostTask([&done] { done.set_value(); });
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
}

// A test stopped and started again while its connections' reports were still on their way:
// the relay candidates and the connected state of the closed run never make the new run read
// as connected (it has no relay at all here); the same reports of the new run do (the control).
TEST(EchoRelay, ReportsOfAnEarlierRunNeverCountForTheNextOne) {
    InitWebrtc();
    auto& echo = ZumiTransportWebRTCEcho::Instance();
    struct EndOfCase {
        ZumiTransportWebRTCEcho& echo;
        ~EndOfCase() {
            echo.StopNow();
            ZumiTurnService::Reset();
            CleanupWebrtc();
        }
    } endOfCase{echo};
    ASSERT_TRUE(g_peerConnectionFactory);
    ZumiTurnService::SetIceServers({});
    echo.SetLoopbackOnly(true);
    echo.Connect();
    Drain(echo);
    const uint64_t earlier = echo.CurrentRun();
    echo.Disconnect();
    echo.Connect();
    Drain(echo);
    const uint64_t current = echo.CurrentRun();
    ASSERT_GT(current, earlier);
    ASSERT_FALSE(echo.IsConnected());

    const std::string relay = "candidate:1 1 udp 41885439 127.0.0.1 50000 typ relay raddr 127.0.0.1 rport 40000 generation 0";
    const struct {
        const char* name;
        uint64_t run;
        bool connected;
    } cases[] = {
        {"the closed run's candidates and state", earlier, false},
        {"the running test's own", current, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t run = c.run;
        echo.PostTask([&echo, run, relay] {
            echo.OnCandidate(run, true, "0", 0, relay);
            echo.OnCandidate(run, false, "0", 0, relay);
            echo.OnIceState(run, PeerConnectionInterface::kIceConnectionConnected);
        });
        Drain(echo);
        EXPECT_EQ(echo.IsConnected(), c.connected);
    }
}

}  // namespace
