// The conference's outgoing video on the process's real peer connection factory: one track per
// feed however often its sender asks, named after the feed; samples reach the track only while
// broadcasting and while the feed is not muted, and unmuting lets the next one through.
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
#include "Network/WebRTC/ZumiWebrtcEngine.h"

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

}  // namespace
