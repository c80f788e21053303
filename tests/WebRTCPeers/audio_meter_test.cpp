// The meters of a call's window fed from a real call: two loopback transports of one process,
// our microphone (a 440 Hz tone) sent to bob on transport a and received on transport b as
// alice's. Her meter, read through the audio service's level and the transport's statistics
// as the program reads them, rises when her tone gets louder, falls flat when the microphone
// is muted, and her window gets a traffic level and a delay once media flow; our own meter
// reads the capture, at gain 0 while muted.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiVolumeAndTrafficService.h"
#include "LoopbackCallFixture.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"

namespace {

using namespace transportpair;

// What the service drew for the window, as the Qt side would get it.
struct MeterDrawn {
    std::mutex lock;
    std::array<float, 13> bars{};
    int traffic = 0;
    bool hasDelay = false;
    double delay = -1;
};

class AudioMeterTest : public LoopbackCallFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartAudio());
        ASSERT_NO_FATAL_FAILURE(ConnectCall());

        VolumeAndTrafficEnvironment env;
        env.videoWindow = [](const UID&) { return 7; };
        env.audioLevel = ZumiAudioMeterLevel;
        env.traffic = ZumiPeerCallTraffic;
        env.isLocalUser = [this](const UID& u) { return u == self; };
        env.drawVolume = [this](int, const std::array<float, 13>& bars) {
            std::lock_guard g(drawn.lock);
            drawn.bars = bars;
        };
        env.drawTraffic = [this](int, int level) {
            std::lock_guard g(drawn.lock);
            drawn.traffic = level;
        };
        env.drawCpuDelay = [this](int, bool, double, bool hasDelay, double delay) {
            std::lock_guard g(drawn.lock);
            if (hasDelay) drawn.hasDelay = true, drawn.delay = delay;
        };
        ZumiService<VolumeAndTrafficService>::StartService(std::move(env));
        meters = ZumiService<VolumeAndTrafficService>::Instance();
        ASSERT_TRUE(meters);
    }
    void TearDown() override {
        if (meters) meters->StopService();
        meters.reset();
        EndCallMedia();
        StopCall();
    }
    // The window's timer, as the windows run it: one refresh, then the next 100 ms later,
    // until the drawing shows what is wanted or the bound has passed.
    bool RefreshUntil(const std::function<bool(MeterDrawn&)>& done, std::chrono::seconds bound = 20s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            meters->Refresh(alice);
            {
                std::lock_guard g(drawn.lock);
                if (done(drawn)) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(100ms);
        }
    }
    uint16_t Level() {
        uint16_t level = 0;
        float gain = 0;
        ZumiAudioMeterLevel(alice, &level, &gain);
        return level;
    }
    float Newest() {
        std::lock_guard g(drawn.lock);
        return drawn.bars[0];
    }

    std::shared_ptr<VolumeAndTrafficService> meters;
    MeterDrawn drawn;
};

TEST_F(AudioMeterTest, TheMeterFollowsTheTonesLevelAndMuteAndTheWindowGetsTrafficFigures) {
    // Nothing drawn is NaN on a first refresh, and no figures exist yet.
    meters->Refresh(alice);
    for (float bar : drawn.bars) EXPECT_EQ(bar, 0.0f);
    // Our microphone goes to bob on a; what b receives is alice's, and she has a channel.
    pair->b->SetReceiveStreamObserver(ZumiPeerCallStreamObserver(alice));
    audio->CreateChannelForUser(alice.id(), AUDIO_CHANNEL_WEBRTC);
    audio->CreateChannelForUser(bob.id(), AUDIO_CHANNEL_WEBRTC);

    // The tone, quiet first: the meter learns its floor from it.
    ASSERT_TRUE(pulse.Pactl({"set-source-volume", "mic440", "25%"}));
    ASSERT_TRUE(Wait([&] { return Level() > 0; }, 30s)) << "alice's tone reached the audio service's meter level";
    ASSERT_TRUE(RefreshUntil([](MeterDrawn&) { return true; }));
    const uint16_t quiet = Level();
    for (int i = 0; i < 13; ++i) meters->Refresh(alice);
    // Loud: the newest bar rises well above the quiet floor.
    ASSERT_TRUE(pulse.Pactl({"set-source-volume", "mic440", "100%"}));
    EXPECT_TRUE(RefreshUntil([](MeterDrawn& d) { return d.bars[0] > 0.2f; }))
        << "newest bar " << Newest() << ", level " << Level() << " after " << quiet;

    // Traffic figures come with media: a level drawn from the statistics, and a delay.
    EXPECT_TRUE(RefreshUntil([](MeterDrawn& d) { return d.traffic == 3 && d.hasDelay; }))
        << "traffic " << drawn.traffic << ", has delay " << drawn.hasDelay;
    // The refreshes keep asking for fresh statistics: the digest's rates come up too.
    EXPECT_TRUE(RefreshUntil([this](MeterDrawn&) {
        auto stats = pair->b->GetStats(false);
        return stats && stats->GetTotalReceivedBytes() > 0 && stats->GetAudioReceivedKbps() > 0;
    })) << "received " << pair->b->GetStats(false)->GetTotalReceivedBytes() << " bytes at "
        << pair->b->GetStats(false)->GetAudioReceivedKbps() << " kbps";

    // Muted: alice's level drops to nothing and every bar goes flat.
    audio->MuteLocal(true);
    ASSERT_TRUE(audio->FlushForTesting());
    EXPECT_TRUE(RefreshUntil([](MeterDrawn& d) {
        return std::all_of(d.bars.begin(), d.bars.end(), [](float bar) { return bar == 0.0f; });
    })) << "newest bar " << Newest() << ", level " << Level();
    EXPECT_EQ(Level(), 0);
    // Our own meter reads the capture: still the tone, but at gain 0 while muted.
    uint16_t own = 0;
    float ownGain = 1;
    ASSERT_TRUE(ZumiAudioMeterLevel(self, &own, &ownGain));
    EXPECT_GT(own, 50);
    EXPECT_EQ(ownGain, 0.0f);
    audio->MuteLocal(false);
    ASSERT_TRUE(audio->FlushForTesting());
    ASSERT_TRUE(ZumiAudioMeterLevel(self, &own, &ownGain));
    EXPECT_EQ(ownGain, 1.0f);
}

}  // namespace
