// The entry points of the own camera's mute: what reaches the media and the windows, and
// what is remembered, with and without one-click mute-all and the mute-before-call rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "Windows/main/LocalVideoMute.h"
#include "support/PrivateDeviceSettings.h"

namespace {

class LocalVideoMute : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.Ok());
        ResetLocalVideoMuteForTesting();
        LocalVideoMuteTargets t;
        t.videoMute = [this](unsigned char feed, bool mute) { Log("media feed " + std::to_string(feed), mute); };
        t.videoMuteAll = [this](bool mute) { Log("media all", mute); };
        t.isVideoMute = [this](unsigned char) { return mediaMuted; };
        t.updateMuteLocalVideo = [this](bool mute) { Log("controls", mute); };
        t.ownCameraWindows = [] { return std::vector<int>{11, 12}; };
        t.onVideoFeedMuteChanged = [this](int window, bool mute) { Log("window " + std::to_string(window), mute); };
        LocalVideoMuteTargets::Set(t);
    }
    void TearDown() override {
        ZumiRuntimeSettings::Instance().oneClickMuteAll = false;
        ZumiRuntimeSettings::Instance().muteBeforeCall = false;
        LocalVideoMuteTargets::Set(LocalVideoMuteTargets::Defaults());
        ResetLocalVideoMuteForTesting();
    }
    void Log(const std::string& what, bool mute) { calls.push_back(what + (mute ? " mute" : " on")); }
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

    // The first camera's flag as the next session reads it: from the saved "config.json".
    std::optional<bool> SavedFirstCameraOn() {
        EXPECT_TRUE(settings.global->Flush());
        ZumiRuntimeSettings runtime;
        ZumiConfig next((settings.Dir() / "config.json").string(), runtime);
        EXPECT_TRUE(next.Load());
        const VideoDeviceSettingsMap saved = next.globalVideoSettings.copy();
        const auto it = saved.find(0);
        return it == saved.end() ? std::nullopt : it->second.enabled;
    }

    // The one-click mute-all state as the program's next start reads it.
    bool SavedAllVideosMuted() {
        EXPECT_TRUE(settings.global->Flush());
        ZumiRuntimeSettings runtime;
        ZumiConfig next((settings.Dir() / "config.json").string(), runtime);
        EXPECT_TRUE(next.Load());
        return runtime.allVideosMuted;
    }

    zumi_test::PrivateDeviceSettings settings;
    bool mediaMuted = false;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST_F(LocalVideoMute, TheUsersMuteGoesToTheFirstCameraAndIsRememberedAboveTheMedia) {
    zumiSetLocalVideoMute(true);
    EXPECT_EQ(Take(), (Calls{"media feed 0 mute", "controls mute", "controls mute"}));
    // The media has not caught up yet: the user's choice answers.
    EXPECT_TRUE(zumiIsLocalVideoMuted());
    zumiSetLocalVideoMute(false);
    EXPECT_EQ(Take(), (Calls{"media feed 0 on", "controls on", "controls on"}));
    EXPECT_FALSE(zumiIsLocalVideoMuted());
    // A mute applied by others (no user choice) shows as the media reports it.
    mediaMuted = true;
    EXPECT_TRUE(zumiIsLocalVideoMuted());
}

// The user's mute outlives the session: it is the first camera's flag in the saved camera
// settings, which the next session start reads. With one-click mute-all that flag stays.
TEST_F(LocalVideoMute, TheUsersMuteIsSavedAsTheFirstCamerasFlagForTheNextSession) {
    zumiSetLocalVideoMute(true);
    EXPECT_EQ(std::optional<bool>(false), SavedFirstCameraOn());
    EXPECT_FALSE(IsVideoDeviceEnabled(0));
    zumiSetLocalVideoMute(false);
    EXPECT_EQ(std::optional<bool>(true), SavedFirstCameraOn());
    EXPECT_TRUE(IsVideoDeviceEnabled(0));

    ZumiRuntimeSettings::Instance().oneClickMuteAll = true;
    zumiSetLocalVideoMute(true);
    EXPECT_TRUE(zumiIsLocalVideoMuted());
    EXPECT_EQ(std::optional<bool>(true), SavedFirstCameraOn()) << "one-click mute-all keeps its own state";
}

TEST_F(LocalVideoMute, OneClickMuteAllMutesEveryCameraAndEachOwnWindow) {
    ZumiRuntimeSettings::Instance().oneClickMuteAll = true;
    zumiSetLocalVideoMute(true);
    EXPECT_EQ(Take(), (Calls{"media all mute", "window 11 mute", "window 12 mute", "controls mute"}));
    mediaMuted = false;
    EXPECT_TRUE(zumiIsLocalVideoMuted()) << "the saved state answers";
    EXPECT_TRUE(SavedAllVideosMuted()) << "the mute outlives the process";
    zumiApplyLocalVideoMute(false);
    EXPECT_EQ(Take(), (Calls{"media all on", "window 11 on", "window 12 on"}));
    EXPECT_FALSE(zumiIsLocalVideoMuted());
    EXPECT_FALSE(SavedAllVideosMuted());

    // A session opened from a web link mutes for itself and leaves the desktop user's file alone.
    settings.global->copyDeviceSettingsToGlobal = false;
    zumiSetLocalVideoMute(true);
    EXPECT_TRUE(zumiIsLocalVideoMuted());
    EXPECT_FALSE(SavedAllVideosMuted());
}

TEST_F(LocalVideoMute, TheMuteBeforeCallRuleNeverUnmutesTheUsersMute) {
    struct Case {
        const char* what;
        bool ruleOn;
        bool userMuted;
        Calls onMute, onUnmute;
    } cases[] = {
        {"rule off", false, false, {}, {}},
        {"camera on", true, false, {"media feed 0 mute", "controls mute"}, {"media feed 0 on", "controls on"}},
        {"the user muted", true, true, {}, {}},
    };
    for (const Case& c : cases) {
        ResetLocalVideoMuteForTesting();
        SetVideoDeviceEnabled(0, true);
        ZumiRuntimeSettings::Instance().muteBeforeCall = c.ruleOn;
        if (c.userMuted) zumiSetLocalVideoMute(true);
        Take();
        zumiAutoMuteLocalVideo(true);
        EXPECT_EQ(Take(), c.onMute) << c.what;
        zumiAutoMuteLocalVideo(false);
        EXPECT_EQ(Take(), c.onUnmute) << c.what;
        // A second unmute has nothing left to undo.
        zumiAutoMuteLocalVideo(false);
        EXPECT_EQ(Take(), Calls{}) << c.what;
    }
}

}  // namespace
