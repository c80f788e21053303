// The processing and volume commands over a recorded processing configuration: what each
// switch changes, reports and raises, and what a feed's settings turn on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaService/Audio/zumiAudioProcessingControl.h"

namespace {

class ProcessingCommands : public ::testing::Test {
protected:
    ZumiAudioProcessingControl::Environment Env() {
        ZumiAudioProcessingControl::Environment env;
        env.getConfig = [this] { return config; };
        env.applyConfig = [this](const ZumiAudioProcessingConfig& c) {
            config = c;
            ++applied;
        };
        env.voiceEngineRunning = [this] { return running; };
        env.activeMicFeed = [this] { return feed; };
        env.feedSettings = [this](uint8_t f) -> std::optional<ZumiFeedProcessingSettings> {
            if (f == 0) return mainFeed;
            return std::nullopt;
        };
        env.postSetting = [this](int s, int v) { reports.push_back(std::to_string(s) + "=" + std::to_string(v)); };
        env.raiseEvent = [this](int e, int v) { events.push_back(std::to_string(e) + ":" + std::to_string(v)); };
        env.setInputMute = [this](bool m) { mutes.push_back(m); };
        env.inputMuted = [] { return true; };
        env.storeMicVolume = [this](int l) { storedLevel = l; };
        env.setMicrophoneVolume = [this](uint32_t l) {
            deviceLevel = static_cast<int>(l);
            return 0;
        };
        env.setReceiverGain = [this](uint64_t, float g) {
            gains.push_back(g);
            return true;
        };
        env.postUserVolume = [this](uint64_t uid, int p) { userPercents.push_back(p); };
        return env;
    }

    ZumiAudioProcessingConfig config;
    bool running = true;
    uint8_t feed = 0;
    std::optional<ZumiFeedProcessingSettings> mainFeed;
    int applied = 0, storedLevel = -1, deviceLevel = -1;
    std::vector<std::string> reports, events;
    std::vector<bool> mutes;
    std::vector<float> gains;
    std::vector<int> userPercents;
};

TEST_F(ProcessingCommands, EachSwitchChangesItsFieldsReportsAndRaisesAsItShould) {
    ZumiAudioProcessingControl control(Env());
    control.SetNS(true);
    EXPECT_TRUE(config.noise_suppression.enabled);
    EXPECT_TRUE(reports.empty()) << "noise suppression has no report";
    EXPECT_TRUE(events.empty()) << "and no event";
    control.SetEC(true);
    control.SetAGC(false);
    EXPECT_TRUE(config.echo_canceller.enabled);
    EXPECT_FALSE(config.gain_controller2.enabled);
    EXPECT_EQ(reports, (std::vector<std::string>{"1=1", "0=0"}));
    EXPECT_EQ(events, (std::vector<std::string>{"5:1", "4:0"}));
    EXPECT_EQ(applied, 3);
}

TEST_F(ProcessingCommands, AFeedsSettingsDecideWhatApplyingTurnsOnAndTheMuteFollows) {
    ZumiAudioProcessingControl control(Env());
    mainFeed = ZumiFeedProcessingSettings{std::nullopt, false, std::nullopt, std::nullopt};
    control.ApplyConfiguredProcessing();
    EXPECT_TRUE(config.noise_suppression.enabled);
    EXPECT_TRUE(config.echo_canceller.enabled);
    EXPECT_FALSE(config.gain_controller2.enabled);
    EXPECT_EQ(mutes, std::vector<bool>{true});

    feed = 3;  // an auxiliary feed without settings: its entry turns echo cancellation off
    control.EnableAEC();
    EXPECT_FALSE(config.echo_canceller.enabled);

    running = false;
    config.echo_canceller.enabled = true;
    control.EnableAEC();
    control.EnableAudioProcessing();
    EXPECT_TRUE(config.echo_canceller.enabled) << "nothing while the engine is stopped";
}

TEST_F(ProcessingCommands, VolumesStoreReportAndReachTheDevice) {
    ZumiAudioProcessingControl control(Env());
    control.SetMicVolume(128);
    EXPECT_EQ(storedLevel, 128);
    EXPECT_EQ(deviceLevel, 128);
    EXPECT_EQ(reports, std::vector<std::string>{"3=50"});
    EXPECT_EQ(events, std::vector<std::string>{"7:128"});
    control.SetVolume(42, 60);
    ASSERT_EQ(gains.size(), 1u);
    EXPECT_NEAR(gains[0], 10.0f, 0.01f);
    EXPECT_EQ(userPercents, std::vector<int>{999});

    running = false;
    reports.clear();
    control.SetMicVolume(255);
    EXPECT_EQ(storedLevel, 255) << "remembered for the next start";
    EXPECT_EQ(deviceLevel, 128);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
