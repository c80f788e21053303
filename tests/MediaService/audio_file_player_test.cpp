// Alert sounds through the file player and the alert mixer into a recording alert device,
// on a virtual clock: two sounds mixed, a sound that ends by itself, the device stopping
// 2 seconds after the last stop, resampling to the device's rate and loud factors held.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <deque>
#include <functional>
#include <limits>
#include <vector>

#include "MediaService/Audio/zumiAudioFilePlayback.h"
#include "MediaService/AudioTestFiles.h"
#include "MediaService/AudioVirtualTimeline.h"
#include "Tools/dispatch/dispatch_test_util.h"

namespace {

using namespace std::chrono_literals;

// The alert device: it keeps its state and, while it plays, what the mixer gives it.
struct RecordingAlert : ZumiAlertPlayout {
    bool Initialized() const override { return initialized; }
    int32_t Init() override {
        initialized = true;
        return 0;
    }
    int32_t SetPlayoutDevice(uint16_t index) override {
        devices.push_back(index);
        return 0;
    }
    bool PlayoutIsInitialized() const override { return playoutInitialized; }
    int32_t InitPlayout() override {
        playoutInitialized = true;
        return 0;
    }
    int32_t StartPlayout() override {
        playing = true;
        ++starts;
        return 0;
    }
    int32_t StopPlayout() override {
        playing = false;
        playoutInitialized = false;
        ++stops;
        return 0;
    }
    bool Playing() const override { return playing; }

    bool initialized = false, playoutInitialized = false, playing = false;
    int starts = 0, stops = 0;
    std::vector<uint16_t> devices;
};

class AlertSounds : public ::testing::Test {
protected:
    // One 10 ms period of the device: the service's queued work runs, the device pulls a mix
    // when it plays, and the clock moves on.
    void Step(int periods = 1) {
        for (int i = 0; i < periods; ++i) {
            RunService();
            if (alert.playing) {
                zrtc::AudioFrame frame;
                frame.sample_rate_hz_ = deviceRate;
                mixer->Mix(1, &frame);
                for (size_t s = 0; s < frame.samples_per_channel_; ++s)
                    recorded.push_back(frame.muted_ ? 0 : frame.data_[s]);
            }
            clock.Advance(10ms);
            RunService();
        }
    }
    void RunService() {
        while (!serviceTasks.empty()) {
            auto task = std::move(serviceTasks.front());
            serviceTasks.pop_front();
            task();
        }
    }
    std::string Sound(const std::string& name, int16_t value, size_t samples) {
        const std::string base = folder.File(name);
        audio_test::WriteBytes(base + ".pcm", audio_test::Samples16(std::vector<int16_t>(samples, value)));
        return base;
    }
    // The last sample recorded, once the resampler has settled on a constant input.
    int16_t Last() const { return recorded.empty() ? 0 : recorded.back(); }

    audio_test::ScratchFolder folder;
    audio_test::VirtualTimeline clock;
    zrtc::scoped_refptr<zrtc::AudioMixerImpl> mixer = zrtc::AudioMixerImpl::Create();
    RecordingAlert alert;
    std::deque<std::function<void()>> serviceTasks;
    AudioDeviceList speakers;
    int deviceRate = 48000;
    std::vector<int16_t> recorded;
    ZumiAudioFilePlayer player{{mixer.get(), clock.Timing(), &alert, [this](std::function<void()> task) {
                                    serviceTasks.push_back(std::move(task));
                                    return true;
                                }}};
    ZumiAudioFilePlayback playback{{[this](std::function<void()> task) { serviceTasks.push_back(std::move(task)); },
                                    &alert, &player, nullptr, [this] { return speakers; }}};
};

TEST_F(AlertSounds, TwoSoundsMixAndTheDeviceStopsTwoSecondsAfterTheLastStop) {
    speakers.Devices = {{"Built-in", "sink-a"}, {"Headset", "sink-b"}};
    speakers.Selected = 1;
    playback.PlayFile(1, Sound("ring", 1000, 16000), true, 1.0f);
    playback.PlayFile(2, Sound("chime", 4000, 4800), false, 0.25f);  // 300 ms
    Step(20);
    ASSERT_TRUE(alert.playing);
    EXPECT_EQ(alert.devices, std::vector<uint16_t>{1}) << "the configured speaker, chosen once";
    EXPECT_NEAR(Last(), 2000, 20) << "both sounds in the mix";

    Step(40);  // the chime has ended; the player drops it by itself
    EXPECT_NEAR(Last(), 1000, 10);
    EXPECT_FALSE(player.IsKnown(2));
    EXPECT_TRUE(player.IsKnown(1));
    EXPECT_EQ(alert.stops, 0) << "the ring still plays";

    playback.StopFile(1);
    const uint64_t stoppedAt = clock.Now();  // the queued stop runs at the start of the next period
    Step();
    EXPECT_FALSE(player.IsKnown(1));
    while (alert.playing && clock.Now() < stoppedAt + 5000) Step();
    EXPECT_EQ(alert.stops, 1);
    EXPECT_GE(clock.Now() - stoppedAt, 2000u);
    EXPECT_LE(clock.Now() - stoppedAt, 2010u);
    EXPECT_EQ(clock.Pending(), 0u);
}

TEST_F(AlertSounds, ASoundStartedWithinTwoSecondsOfAStopKeepsTheDevicePlaying) {
    playback.PlayFile(1, Sound("ring", 1000, 16000), true, 1.0f);
    Step(5);
    playback.StopFile(1);
    Step(100);  // one second
    playback.PlayFile(2, Sound("dial", 500, 16000), true, 1.0f);
    Step(150);
    EXPECT_TRUE(alert.playing);
    EXPECT_EQ(alert.stops, 0);
    EXPECT_EQ(alert.starts, 1) << "the second sound found the device playing";
    EXPECT_NEAR(Last(), 500, 10);
    playback.StopFile(2);
    Step(202);
    EXPECT_FALSE(alert.playing);
    EXPECT_EQ(alert.stops, 1);
}

TEST_F(AlertSounds, PlayingAPlayingIdAgainChangesNothing) {
    playback.PlayFile(3, Sound("ring", 1000, 16000), true, 1.0f);
    Step(10);
    playback.PlayFile(3, Sound("other", 3000, 16000), true, 2.0f);
    Step(10);
    EXPECT_NEAR(Last(), 1000, 10);
    playback.StopFile(3);
    Step();
    EXPECT_FALSE(player.IsKnown(3));
    EXPECT_TRUE(alert.playing) << "until 2 seconds have passed";
}

TEST_F(AlertSounds, ASoundPlayedAgainRightAfterItsFileEndedIsNotStoppedByThatEnd) {
    // Two short chimes end on the same pull; the stop that follows an end is still waiting
    // when rid 5 is played again, and rid 6 (the control) is not.
    ASSERT_TRUE(player.PlayFile(5, Sound("chime5", 2000, 1600) + ".pcm", false, 0.5f));  // 100 ms
    ASSERT_TRUE(player.PlayFile(6, Sound("chime6", 2000, 1600) + ".pcm", false, 0.5f));
    zrtc::AudioFrame frame;
    const auto pull = [&] {
        frame = zrtc::AudioFrame{};
        frame.sample_rate_hz_ = 16000;
        mixer->Mix(1, &frame);
        return frame.muted_ ? 0 : frame.data_[frame.samples_per_channel_ - 1];
    };
    for (int block = 0; block < 10; ++block) ASSERT_EQ(pull(), 2000) << block;
    EXPECT_EQ(pull(), 0) << "both files have ended";
    ASSERT_GT(clock.Pending(), 0u) << "their stops wait on the queue";

    // Played again before that stop ran: the ended file restarts with the new name and loop
    // flag and keeps the factor of its first start.
    ASSERT_TRUE(player.PlayFile(5, Sound("ring", 3000, 16000) + ".pcm", true, 4.0f));
    clock.Advance(10ms);
    EXPECT_TRUE(player.IsKnown(5)) << "the new sound is not cut off by the old end";
    EXPECT_FALSE(player.IsKnown(6)) << "an ended sound not played again is dropped";
    for (int block = 0; block < 5; ++block) EXPECT_EQ(pull(), 1500) << block;
    player.StopFile(5);
    EXPECT_FALSE(player.IsKnown(5));
}

TEST_F(AlertSounds, OutputRatesAndLoudFactors) {
    struct Case {
        int rate;
        float factor;
        int16_t sample;
        size_t perFrame;
        int16_t expected;
    } cases[] = {
        {16000, 1.0f, 1234, 160, 1234}, {16000, 0.5f, -3, 160, -1},       {16000, 40.0f, 1000, 160, 32767},
        {16000, 40.0f, -1000, 160, -32768}, {48000, 1.0f, 1234, 480, 1234}, {44100, 40.0f, 1000, 441, 32767},
    };
    int rid = 10;
    for (const auto& c : cases) {
        deviceRate = c.rate;
        recorded.clear();
        playback.PlayFile(rid, Sound("s" + std::to_string(rid), c.sample, 16000), true, c.factor);
        Step(30);
        ASSERT_EQ(recorded.size(), 30 * c.perFrame) << c.rate;
        EXPECT_NEAR(Last(), c.expected, std::abs(c.expected) / 100 + 1) << c.rate << " x" << c.factor;
        playback.StopFile(rid++);
        Step(210);
    }
}

TEST(AlertSoundsOnTheProcessQueues, AnEndedSoundIsDroppedAndTheDeviceStoppedByTheRealQueues) {
    audio_test::ScratchFolder folder;
    const std::string path = folder.File("short.pcm");
    audio_test::WriteBytes(path, audio_test::Samples16(std::vector<int16_t>(800, 1000)));  // 50 ms
    auto mixer = zrtc::AudioMixerImpl::Create();
    RecordingAlert alert;
    std::atomic<int> stopsQueued{0};
    ZumiAudioFilePlayer player{{mixer.get(), ZumiAudioTiming::Default(), &alert, [&](std::function<void()>) {
                                    ++stopsQueued;
                                    return true;
                                }}};
    ASSERT_TRUE(player.PlayFile(4, path, false, 1.0f));
    zrtc::AudioFrame frame;
    int mixes = 0;
    while (player.IsKnown(4) && mixes < 2000) {  // each pull after the end finds nothing to mix
        frame.sample_rate_hz_ = 16000;
        mixer->Mix(1, &frame);
        ++mixes;
        if (mixes > 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(player.IsKnown(4)) << "the player dropped the ended sound by itself";
    EXPECT_TRUE(dispatch_test::WaitUntil([&] { return stopsQueued.load() == 1; }))
        << "the device's stop is queued 2 s later";
}

TEST(AlertSoundSamples, ScaledSamplesAreHeldToSixteenBits) {
    struct Case {
        int16_t sample;
        float factor;
        int16_t expected;
    } cases[] = {
        {1000, 40.0f, 32767},
        {-1000, 40.0f, -32768},
        {32767, 1.0f, 32767},
        {-32768, 1.0f, -32768},
        {-3, 0.5f, -1},
        {3, 0.5f, 1},
        {7, std::numeric_limits<float>::quiet_NaN(), 0},
        {7, std::numeric_limits<float>::infinity(), 32767},
        {7, -std::numeric_limits<float>::infinity(), -32768},
    };
    for (const auto& c : cases) EXPECT_EQ(ZumiScaleSample(c.sample, c.factor), c.expected) << c.sample << " x" << c.factor;
}

TEST(AlertSoundSamples, SourceNamesItselfByItsId) {
    ZumiAudioFilePlayer::AudioSource source(nullptr, std::make_unique<zrtc::MediaFileImpl>(7), 1.0f, "x.pcm", 7);
    EXPECT_EQ(source.Ssrc(), 100007);
    EXPECT_EQ(source.PreferredSampleRate(), 16000);
    zrtc::AudioFrame frame;
    EXPECT_EQ(source.GetAudioFrameWithInfo(16000, &frame), zrtc::AudioMixer::Source::AudioFrameInfo::kError)
        << "a file that does not play gives nothing";
}

}  // namespace
