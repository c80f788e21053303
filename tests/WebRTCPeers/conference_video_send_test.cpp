// The conference's outgoing video on the process's real peer connection factory: one track per
// feed however often its sender asks, named after the feed; samples reach the track only while
// broadcasting and while the feed is not muted, and unmuting lets the next one through; the
// layers each feed's track is sent with.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <vector>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoSend.h"
#include "ApplicationLayer/UID/UID.h"
#include "MediaService/zumiVideoSample.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Tools/dispatch/dispatch.h"

namespace {

using namespace std::chrono_literals;

struct FrameCounter : zrtc::VideoSinkInterface<zrtc::VideoFrame> {
    void OnFrame(const zrtc::VideoFrame&) override { ++frames; }
    std::atomic<int> frames{0};
};

// A plain grey I420 picture of the size.
struct Picture {
    Picture(int w, int h) : Y(size_t(w) * h, 128), U(size_t((w + 1) / 2) * ((h + 1) / 2), 128), V(U.size(), 128) {
        ZumiVideoFormat& format = *sample.VideoFormat();
        format.Width = w;
        format.Height = h;
        format.ColorSpace = IYUV;
        sample.SetData({Y.data(), U.data(), V.data()}, {int32_t(Y.size()), int32_t(U.size()), int32_t(V.size())},
                       {w, (w + 1) / 2, (w + 1) / 2});
    }
    std::vector<uint8_t> Y, U, V;
    ZumiVideoSample sample;
};

class ConferenceVideoSend : public ::testing::Test {
protected:
    void SetUp() override {
        UID::SetMyself(self);
        InitWebrtc();
        ASSERT_TRUE(g_peerConnectionFactory);
        ZumiStartJitsiMeetService();
        service = ZumiJitsiMeetService::Instance();
        ASSERT_TRUE(service);
    }
    void TearDown() override {
        if (service) service->StopService();
        service.reset();
        CleanupWebrtc();
        UID::SetMyself(UID());
    }
    // Everything posted to the service before has run.
    void Drain() {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        service->Dispatch([done] { done->set_value(); });
        ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    }
    // Whether one more sample of feed 0 reaches the sink.
    bool OneSampleArrives(FrameCounter& sink) {
        const int before = sink.frames.load();
        Picture picture(64, 48);
        service->OnBroadcastVideoSample(0, picture.sample);
        return sink.frames.load() > before;
    }

    UID self{"alice", "zumi.com", "desk"};
    std::shared_ptr<ZumiJitsiMeetService> service;
};

TEST_F(ConferenceVideoSend, OneTrackPerFeedNamedAfterItAndGoneWithItsSender) {
    struct Case {
        unsigned char feed;
        FeedType_t type;
        const char* pattern;
    };
    for (const Case& c : {Case{0, kFeedTypeMainCamera, "^0_m[0-9A-Za-z]{6}$"}, Case{2, kFeedTypeAuxCamera, "^2_a[0-9A-Za-z]{6}$"},
                          Case{20, kFeedTypeScreenShare, "^20_s[0-9A-Za-z]{6}$"}}) {
        SCOPED_TRACE(int(c.feed));
        auto first = std::make_shared<ZumiJitsiMeetVideoSend>(c.feed, c.type);
        const auto track = service->GetBroadcastVideoTrack(c.feed);
        ASSERT_TRUE(track);
        EXPECT_TRUE(std::regex_match(track->id(), std::regex(c.pattern))) << track->id();
        // A second ask for the same feed makes no second track.
        service->AddBroadcastVideoTrack(c.feed, c.type);
        EXPECT_EQ(service->GetBroadcastVideoTrack(c.feed).get(), track.get());
        first.reset();
        EXPECT_FALSE(service->GetBroadcastVideoTrack(c.feed));
    }
}

TEST_F(ConferenceVideoSend, SamplesReachTheTrackOnlyWhileBroadcastingAndUnmuted) {
    auto sender = std::make_shared<ZumiJitsiMeetVideoSend>(0, kFeedTypeMainCamera);
    const auto track = service->GetBroadcastVideoTrack(0);
    ASSERT_TRUE(track);
    FrameCounter sink;
    track->AddOrUpdateSink(&sink, zrtc::VideoSinkWants());

    EXPECT_FALSE(OneSampleArrives(sink)) << "not broadcasting yet";
    service->StartBroadcast();
    Drain();
    EXPECT_TRUE(OneSampleArrives(sink));

    service->SetVideoFeedInfo(0, kFeedTypeMainCamera, true);
    Drain();
    EXPECT_FALSE(OneSampleArrives(sink)) << "the feed is muted";
    service->SetVideoMuted(0, false);
    Drain();
    EXPECT_TRUE(OneSampleArrives(sink)) << "unmuting lets the next sample through";

    service->StopBroadcast();
    Drain();
    EXPECT_FALSE(OneSampleArrives(sink));
    track->RemoveSink(&sink);
}

// An endpoint of its own on its own queue, never connected: what it is handed is what the
// bridge would be offered.
struct EndpointOnly : ZumiJitsiMeetEnvironment {
    void MUCKick(const std::string&, const std::string&, const std::string&) override {}
    void MUCSetAffiliation(const std::string&, int32_t, const std::string&) override {}
    void MUCSetRoleInRoom(int32_t, const std::string&, const std::string&) override {}
    ZumiAutoRef<ZumiTransportWebRTC> MakeEndpoint() override {
        ZumiTransportWebRTCEnv env;
        std::weak_ptr<zmt::dispatch::sequential_queue> weak = queue;
        env.post = [weak](std::function<void()> task) {
            if (auto q = weak.lock()) q->submit(std::move(task));
        };
        return ZumiAutoRef<ZumiTransportWebRTC>::Adopt(new ZumiTransportWebRTC(nullptr, std::move(env)));
    }
    std::shared_ptr<zmt::dispatch::sequential_queue> queue =
        std::make_shared<zmt::dispatch::sequential_queue>("conference endpoint");
};

TEST_F(ConferenceVideoSend, CamerasGoInThreeLayersAndTheScreenInThreeOnlyForTheObservedLocalUser) {
    struct Case {
        const char* what;
        int mode;
        size_t screenLayers;
    };
    for (const Case& c : {Case{"an ordinary meeting", ZumiJitsiMeetSelectiveModeManager::kOrdinary, 1},
                          Case{"joined as the local user", ZumiJitsiMeetSelectiveModeManager::kLocalUser, 3},
                          Case{"joined as a remote observer", ZumiJitsiMeetSelectiveModeManager::kRemoteObserver, 1}}) {
        SCOPED_TRACE(c.what);
        auto env = std::make_shared<EndpointOnly>();
        ZumiJitsiMeetEnvironment::Set(env);
        service->SelectiveMode().SetMode(c.mode);
        // A new endpoint for each case, made while not broadcasting.
        service->Post([](ZumiJitsiMeetService& s) { s.p_MediaReplaceEndpoint(); });
        Drain();
        auto endpoint = service->GetEndpoint();
        ASSERT_TRUE(endpoint);
        auto camera = std::make_shared<ZumiJitsiMeetVideoSend>(2, kFeedTypeAuxCamera);
        auto screen = std::make_shared<ZumiJitsiMeetVideoSend>(20, kFeedTypeScreenShare);
        service->StartBroadcast();
        Drain();
        const auto layersOf = [&](unsigned char feed) {
            const auto track = service->GetBroadcastVideoTrack(feed);
            return track ? endpoint->VideoSendParams(track->id()).layers : std::vector<std::string>{};
        };
        // The main camera's track is made with the broadcast; every camera goes in three layers.
        EXPECT_EQ(layersOf(0), (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(layersOf(2), (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(layersOf(20).size(), c.screenLayers);
        service->StopBroadcast();
        Drain();
        screen.reset();
        camera.reset();
        service->RemoveBroadcastVideoTrack(0);
        service->SelectiveMode().SetMode(0);
        ZumiJitsiMeetEnvironment::Set(nullptr);
    }
}

}  // namespace
