// The audio service's numbers and the mute: processing settings per feed, slider gains,
// meter levels, and what a mute and an unmute reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaService/Audio/zumiAudioLevels.h"
#include "MediaService/Audio/zumiMicMute.h"
#include "MediaService/AudioVirtualTimeline.h"
#include "Tools/Debug/zumiAssert.h"
#include "support/LogCapture.h"

namespace {

TEST(AudioProcessingSettings, GainControlTurnsTheAdaptiveDigitalControllerOnAndLeavesItWhenOff) {
    ZumiAudioProcessingConfig c;
    c.gain_controller1.enabled = true;
    c.noise_suppression.enabled = true;
    ZumiSetGainControl(c, true);
    EXPECT_FALSE(c.gain_controller1.enabled);
    EXPECT_TRUE(c.transient_suppression.enabled);
    EXPECT_TRUE(c.gain_controller2.enabled);
    EXPECT_FALSE(c.gain_controller2.input_volume_controller.enabled);
    EXPECT_TRUE(c.gain_controller2.adaptive_digital.enabled);
    EXPECT_FLOAT_EQ(c.gain_controller2.adaptive_digital.headroom_db, 1.0f);
    EXPECT_FLOAT_EQ(c.gain_controller2.adaptive_digital.max_gain_db, 30.0f);
    EXPECT_FLOAT_EQ(c.gain_controller2.adaptive_digital.max_gain_change_db_per_second, 2.0f);
    EXPECT_FLOAT_EQ(c.gain_controller2.adaptive_digital.max_output_noise_level_dbfs, -30.0f);
    EXPECT_TRUE(c.noise_suppression.enabled) << "other settings keep their values";

    c.gain_controller1.enabled = true;
    ZumiSetGainControl(c, false);
    EXPECT_FALSE(c.gain_controller1.enabled);
    EXPECT_FALSE(c.gain_controller2.enabled);
    EXPECT_FALSE(c.transient_suppression.enabled);
    EXPECT_TRUE(c.gain_controller2.adaptive_digital.enabled) << "left as it was";

    ZumiSetEchoCancellation(c, true);
    ZumiSetNoiseSuppression(c, false);
    EXPECT_TRUE(c.echo_canceller.enabled);
    EXPECT_FALSE(c.noise_suppression.enabled);
}

TEST(AudioProcessingSettings, FeedFlags) {
    using S = ZumiFeedProcessingSettings;
    struct Case {
        const char* name;
        std::optional<S> feed;
        ZumiFeedProcessing applied;
        bool aecEntry, agcEntry;
    } cases[] = {
        {"no settings", std::nullopt, {true, true, true}, false, false},
        {"nothing set", S{}, {true, true, true}, true, true},
        {"processing off", S{false, true, true, true}, {false, false, false}, true, true},
        {"echo off", S{std::nullopt, std::nullopt, false, std::nullopt}, {true, false, true}, false, true},
        {"gain off", S{true, false, std::nullopt, false}, {false, true, false}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZumiEffectiveProcessing(c.feed), c.applied) << c.name;
        EXPECT_EQ(ZumiEchoCancellationOfEntry(c.feed), c.aecEntry) << c.name;
        EXPECT_EQ(ZumiGainControlOfEntry(c.feed), c.agcEntry) << c.name;
    }
}

TEST(AudioLevels, SliderGainsPercentsAndMeters) {
    EXPECT_FLOAT_EQ(ZumiConvertAudioLevel(0), 0.0f);
    EXPECT_FLOAT_EQ(ZumiConvertAudioLevel(15), 0.5f);
    EXPECT_NEAR(ZumiConvertAudioLevel(29), 0.967f, 0.001f);
    EXPECT_NEAR(ZumiConvertAudioLevel(30), 1.056f, 0.001f);
    EXPECT_NEAR(ZumiConvertAudioLevel(60), 10.0f, 0.01f);
    EXPECT_EQ(ZumiMicVolumePercent(255), 100);
    EXPECT_EQ(ZumiMicVolumePercent(128), 50);
    const int mode = ZumiGetAssertMode();
    ZumiSetAssertMode(0);
    EXPECT_EQ(ZumiClampMicVolume(300), 255);
    ZumiSetAssertMode(mode);
    EXPECT_EQ(ZumiClampMicVolume(17), 17);

    struct Case {
        const char* name;
        int saved;
        uint16_t speech;
        uint32_t speechAge;
        std::optional<int> receiver;
        uint16_t level;
        float gain;
    } cases[] = {
        {"fresh speech wins", -1, 9000, 1999, 1000, 9000, 1.0f},
        {"old speech is ignored", -1, 9000, 2000, 1000, 2000, 1.0f},
        {"below 50 shows 0", 15, 0, 5000, 24, 0, 0.5f},
        {"no receiver", 30, 0, 5000, std::nullopt, 0, ZumiConvertAudioLevel(30)},
    };
    for (const auto& c : cases) {
        const ZumiAudioLevel l = ZumiRemoteAudioLevel(c.saved, c.speech, 100000, 100000 + c.speechAge, c.receiver);
        EXPECT_EQ(l.Level, c.level) << c.name;
        EXPECT_FLOAT_EQ(l.Gain, c.gain) << c.name;
    }
    EXPECT_EQ(ZumiLocalAudioLevel(true, 0).Level, 65535);
    EXPECT_FLOAT_EQ(ZumiLocalAudioLevel(true, 0).Gain, 0.0f);
    EXPECT_EQ(ZumiLocalAudioLevel(false, 20).Level, 6553);
    EXPECT_EQ(ZumiLocalAudioLevel(false, std::nullopt).Level, 0);
    EXPECT_EQ(ZumiFilePlaybackLevel(32767), 65534);
    EXPECT_EQ(ZumiFilePlaybackLevel(40000), 65535);
}

class MicMute : public ::testing::Test {
protected:
    ZumiMicMute::Environment Env() {
        ZumiMicMute::Environment env;
        env.timing = clock.Timing();
        env.voiceEngineRunning = [this] { return running; };
        env.postMuteSetting = [this](bool m) { steps.push_back(std::string("report ") + (m ? "1" : "0")); };
        env.state = &state;
        env.detector = &detector;
        env.notifyPeers = [this] { steps.push_back("peers"); };
        env.raiseMuteEvent = [this](bool m) { steps.push_back(std::string("event ") + (m ? "1" : "0")); };
        env.microphoneMuteIsAvailable = [this] { return hardwareMute; };
        env.setMicrophoneMute = [this](bool m) {
            steps.push_back(std::string("device mute ") + (m ? "1" : "0"));
            return m ? hardwareMuteResult : 0;
        };
        return env;
    }

    audio_test::VirtualTimeline clock;
    ZumiTalkWhenMutedDetector detector{{clock.Timing(), [] { return true; }, [] { return uint64_t{0}; },
                                        [] { return std::optional<float>(); }, [] { return true; },
                                        [] { return false; }, [] {}}};
    bool running = true, hardwareMute = true;
    int32_t hardwareMuteResult = 0;
    std::vector<std::string> steps;
    ZumiLocalMediaMute state;
    // A sender of the microphone, as calls and conferences follow it.
    ZumiLocalMediaMute::Following sender = state.Follow(ZumiLocalMediaMute::Medium::kMicrophone, [this](bool m) {
        steps.push_back(std::string("sender ") + (m ? "1" : "0"));
    });
    void SetUp() override { steps.clear(); }
};

TEST_F(MicMute, WithTheEngineStoppedTheChoiceIsKeptAndTheSendersFollowIt) {
    zumi_test::LogCapture log;
    running = false;
    ZumiMicMute mute(Env());
    mute.MuteLocal(true);
    EXPECT_TRUE(mute.IsInputMuted());
    EXPECT_EQ(steps, (std::vector<std::string>{"sender 1"}));
    EXPECT_FALSE(log.Has("MuteLocal"));
    EXPECT_FALSE(detector.Checking);
}

TEST_F(MicMute, MuteReachesEverythingButTheDeviceAndUnmuteClearsTheDevicesMute) {
    ZumiMicMute mute(Env());
    clock.Advance(std::chrono::milliseconds(1234));
    mute.MuteLocal(true);
    EXPECT_EQ(steps, (std::vector<std::string>{"sender 1", "report 1", "peers", "event 1"}));
    EXPECT_EQ(mute.MutedAtMs(), clock.Now());
    EXPECT_TRUE(detector.Checking);
    EXPECT_EQ(detector.Generation, 1);

    steps.clear();
    mute.MuteLocal(false);
    EXPECT_EQ(steps, (std::vector<std::string>{"sender 0", "report 0", "peers", "event 0", "device mute 1",
                                               "device mute 0"}));
    EXPECT_FALSE(detector.Checking);

    zumi_test::LogCapture log;
    hardwareMuteResult = -1;  // the device refuses its mute: logged, the unmute still goes out
    steps.clear();
    mute.MuteLocal(false);
    EXPECT_EQ(steps.back(), "device mute 0");
    EXPECT_TRUE(log.Has("ZumiAudioService::SetInputMute failed to hardware mute before unmuting"));

    hardwareMute = false;  // a device without a mute control
    steps.clear();
    mute.MuteLocal(false);
    EXPECT_EQ(steps.back(), "event 0");
}

}  // namespace
