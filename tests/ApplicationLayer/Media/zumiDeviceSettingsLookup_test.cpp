/*
 * Fills the runtime, account and global device tables directly, then reads the effective value
 * back through the free lookup functions, which take only a device index. Calls that change a
 * setting are checked from the other end: after one, the tests look into the tables to see which
 * of them were written, cleared or left alone. Cameras and microphones are tested separately
 * because removal and path search follow different rules for each. The last test touches no table
 * and only turns command texts into numbers.
 */
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "support/PrivateDeviceSettings.h"

namespace fs = std::filesystem;

namespace {

using VideoEdit = std::function<void(VideoDeviceSettings&)>;

class DeviceSettingsLookupTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on settings that did
    // not come up.
    void SetUp() override { ASSERT_TRUE(settings.Ok()); }
    static void Put(VideoDeviceSettingsTable& table, uint8_t index, const VideoEdit& edit) {
        // An empty edit must not reach m[index], since that would create a record, and a table
        // without a record is a different case from one whose record has no fields set.
        if (edit) table.modify([&](VideoDeviceSettingsMap& m) { edit(m[index]); });
    }

    // Must stay the first member: the reference and the two raw pointers below are initialised
    // from it in declaration order, and they own nothing themselves.
    zumi_test::PrivateDeviceSettings settings;
    ZumiRuntimeSettings& runtime_ = settings.runtime;
    ZumiConfigUser* user_ = settings.user.get();
    ZumiConfig* global_ = settings.global.get();
};

TEST_F(DeviceSettingsLookupTest, EachFieldIsDecidedByTheFirstTableHoldingIt) {
    struct Case {
        const char* name;
        // A nullptr here leaves that table without any record for device 1.
        VideoEdit runtime, account, global;
        bool excluded;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"nothing decides", nullptr, nullptr, nullptr, false, [] {
             EXPECT_EQ("", GetVideoDevicePath(1));
             EXPECT_EQ("", GetVideoDeviceName(1));
             EXPECT_EQ("", GetVideoDeviceLabel(1));
             EXPECT_TRUE(IsVideoDeviceEnabled(1));
             // The mirroring default depends on the index: with no record anywhere, device 0 is
             // mirrored and device 1 is not.
             EXPECT_TRUE(IsVideoDeviceMirrored(0));
             EXPECT_FALSE(IsVideoDeviceMirrored(1));
             EXPECT_EQ(15, GetVideoDeviceFPS(1));
             EXPECT_EQ(2, GetVideoDeviceResolutionQuality(1));
             EXPECT_EQ(0.0f, GetVirtualBackgroundBlurLevel(1));
             EXPECT_EQ("", GetVirtualBackgroundFile(1));
             EXPECT_FALSE(HasVideoDeviceSettings(1));
         }},
        {"runtime before account before global",
         [](VideoDeviceSettings& r) { r.fps = 30; },
         [](VideoDeviceSettings& r) { r.fps = 15; r.deviceName = "Acct"; },
         [](VideoDeviceSettings& r) { r.fps = 10; r.deviceName = "Glob"; r.label = "G"; r.mirrored = true; },
         false, [] {
             // The choice is made per field, not per record: fps is in all three tables and
             // runtime's 30 wins, the name is missing from runtime so the account's is used, and
             // label and mirroring come from global.
             EXPECT_EQ(30, GetVideoDeviceFPS(1));
             EXPECT_EQ("Acct", GetVideoDeviceName(1));
             EXPECT_EQ("G", GetVideoDeviceLabel(1));
             EXPECT_TRUE(IsVideoDeviceMirrored(1));
             EXPECT_TRUE(HasVideoDeviceSettings(1));
         }},
        {"removed device has no account or global settings", nullptr,
         [](VideoDeviceSettings& r) { r.fps = 24; r.enabled = false; },
         [](VideoDeviceSettings& r) { r.label = "G"; }, true, [] {
             // The account's 24 and its enabled=false are both passed over, so the defaults 15 and
             // true come back, just as if no table held the device.
             EXPECT_EQ(15, GetVideoDeviceFPS(1));
             EXPECT_TRUE(IsVideoDeviceEnabled(1));
             EXPECT_EQ("", GetVideoDeviceLabel(1));
             EXPECT_FALSE(HasVideoDeviceSettings(1));
         }},
        {"a runtime record lifts the removal", [](VideoDeviceSettings& r) { r.devicePath = "/dev/video1"; },
         [](VideoDeviceSettings& r) { r.fps = 24; }, nullptr, true, [] {
             EXPECT_EQ("/dev/video1", GetVideoDevicePath(1));
             // The runtime record holds only a path, yet its mere presence brings the account's 24
             // back into the lookup for an index that is still in the excluded set.
             EXPECT_EQ(24, GetVideoDeviceFPS(1));
             EXPECT_TRUE(HasVideoDeviceSettings(1));
         }},
        {"global alone", nullptr, nullptr,
         [](VideoDeviceSettings& r) { r.resolutionQuality = 4; r.virtualBackgroundBlurLevel = 0.5f; }, false, [] {
             EXPECT_EQ(4, GetVideoDeviceResolutionQuality(1));
             EXPECT_EQ(0.5f, GetVirtualBackgroundBlurLevel(1));
             EXPECT_TRUE(HasVideoDeviceSettings(1));
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // All rows share one fixture object, so the three tables and the excluded set are emptied
        // first; otherwise a record or a removal from an earlier row would decide this one.
        runtime_.runtimeVideoSettings.clear();
        user_->videoSettings.clear();
        global_->globalVideoSettings.clear();
        user_->videoFeedExcluded.clear();
        Put(runtime_.runtimeVideoSettings, 1, test.runtime);
        Put(user_->videoSettings, 1, test.account);
        Put(global_->globalVideoSettings, 1, test.global);
        if (test.excluded) user_->videoFeedExcluded.insert(1);
        test.check();
    }
}

TEST_F(DeviceSettingsLookupTest, UserChoiceReplacesTheRuntimeValueAndReachesTheGlobalTable) {
    runtime_.runtimeVideoSettings.setFPS(1, 30);
    user_->videoSettings.setFPS(1, 15);
    EXPECT_EQ(30, GetVideoDeviceFPS(1));
    SetVideoDeviceFPS(1, 24);
    EXPECT_EQ(24, GetVideoDeviceFPS(1));
    // The runtime field has to go, because runtime is consulted first and its 30 would otherwise
    // keep hiding the new 24.
    EXPECT_FALSE(runtime_.runtimeVideoSettings.get(1, VideoSettingField::FPS).has_value());
    EXPECT_EQ(24, global_->globalVideoSettings.copy()[1].fps.value_or(0));

    // The background belongs to device 0, whatever camera is in use.
    SetVirtualBackgroundBlurLevel(0.5f);
    EXPECT_EQ(0.5f, user_->videoSettings.copy()[0].virtualBackgroundBlurLevel.value_or(0));
    // The setter takes no index and stores under device 0, so asking for device 2 still gives the
    // default level.
    EXPECT_EQ(0.0f, GetVirtualBackgroundBlurLevel(2));
    ASSERT_TRUE(global_->Flush());
}

TEST_F(DeviceSettingsLookupTest, WebLinkSessionLeavesGlobalTablesAlone) {
    // With this flag off, changes stay out of the global tables, while lookups still see them.
    global_->copyDeviceSettingsToGlobal = false;
    SetVideoDeviceEnabled(1, false);
    SetVideoDeviceName(1, "Cam");
    SetMicrophoneDevicePath(0, "mic0");
    RemoveVideoDevice(2);
    EXPECT_FALSE(IsVideoDeviceEnabled(1));
    EXPECT_TRUE(global_->globalVideoSettings.copy().empty());
    EXPECT_TRUE(global_->globalMicrophoneSettings.copy().empty());
    // Four changing calls were made, including a removal, and none may mark the global
    // configuration as needing a save.
    EXPECT_FALSE(global_->HasUnsavedChanges());
}

TEST_F(DeviceSettingsLookupTest, AddingAndRemovingCameras) {
    global_->globalVideoSettings.setDevicePath(3, "/dev/video3");
    user_->videoSettings.setEnabled(3, false);
    runtime_.runtimeVideoSettings.setFPS(3, 30);

    // Each of the three tables holds a different field for camera 3, so the checks below show that
    // removal reaches every one of them.
    RemoveVideoDevice(3);
    EXPECT_FALSE(runtime_.runtimeVideoSettings.contains(3));
    EXPECT_FALSE(user_->videoSettings.contains(3));
    EXPECT_EQ(1u, user_->videoFeedExcluded.count(3));
    EXPECT_FALSE(global_->globalVideoSettings.contains(3));  // removed devices leave the global table
    EXPECT_EQ(kNoDeviceIndex, FindVideoDeviceByPath("/dev/video3"));

    // Puts a disabled record back into global, so that adding the camera has to overwrite an
    // existing false rather than merely fall back to the enabled default.
    global_->globalVideoSettings.modify([](VideoDeviceSettingsMap& m) { m[3].enabled = false; });
    AddVideoDevice(3);
    EXPECT_EQ(0u, user_->videoFeedExcluded.count(3));
    EXPECT_TRUE(IsVideoDeviceEnabled(3));
    // value_or(false) makes a missing field fail too: the account must hold an explicit true.
    EXPECT_TRUE(user_->videoSettings.copy()[3].enabled.value_or(false));
    EXPECT_TRUE(global_->globalVideoSettings.copy()[3].enabled.value_or(false));
}

TEST_F(DeviceSettingsLookupTest, MicrophonesFollowTheirOwnExclusionRule) {
    runtime_.runtimeMicrophoneSettings.modify([](MicrophoneDeviceSettingsMap& m) { m[4].label = "rt"; });
    SetMicrophoneDevicePath(4, "hw:4");
    SetMicrophoneDeviceName(4, "USB");
    SetMicrophoneAudioProcessing(4, false);
    EXPECT_EQ("hw:4", GetMicrophoneDevicePath(4));
    EXPECT_FALSE(IsMicrophoneAudioProcessing(4));
    EXPECT_EQ("USB", global_->globalMicrophoneSettings.copy()[4].deviceName.value_or(""));

    // Unlike cameras, a runtime record does not lift the removal; the global table stays.
    RemoveMicrophoneDevice(4);
    EXPECT_EQ("", GetMicrophoneDevicePath(4));
    // False was stored before the removal and global keeps its record, but neither is consulted
    // now, so the default true returns.
    EXPECT_TRUE(IsMicrophoneAudioProcessing(4));
    // Runtime fields of a removed microphone can still be read one by one, although the effective
    // list below leaves the device out.
    EXPECT_TRUE(GetMicrophoneDeviceSetting(4, MicrophoneSettingField::Label).has_value());
    EXPECT_TRUE(global_->globalMicrophoneSettings.contains(4));
    EXPECT_TRUE(GetEffectiveMicrophoneSettings().empty());
}

TEST_F(DeviceSettingsLookupTest, FindingDevicesByPath) {
    runtime_.runtimeVideoSettings.setDevicePath(2, "/dev/video0");
    global_->globalVideoSettings.setDevicePath(1, "/dev/video0");
    global_->globalVideoSettings.setFPS(0, 10);  // no path: counts as ""
    // Index 1 is returned although the runtime table gives the same path to index 2, so the order
    // of the tables does not decide between two matches.
    EXPECT_EQ(1, FindVideoDeviceByPath("/dev/video0"));
    // Camera 0 has no path, yet an empty search path finds no camera.
    EXPECT_EQ(kNoDeviceIndex, FindVideoDeviceByPath(""));
    EXPECT_EQ(kNoDeviceIndex, FindVideoDeviceByPath("/dev/video9"));

    global_->globalMicrophoneSettings.modify([](MicrophoneDeviceSettingsMap& m) {
        m[1].devicePath = "hw:1";
        m[6].deviceName = "no path";
    });
    EXPECT_EQ(1, FindMicrophoneDeviceByPath("hw:1"));
    // Microphones differ: the record without a path is found by the empty one.
    EXPECT_EQ(6, FindMicrophoneDeviceByPath(""));
}

TEST(DeviceSettingsText, CommandTexts) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Numbers pass from 1 to 29 in plain form only, so a leading zero, a sign or a trailing space
    // is refused; value is not used in refused rows.
    for (const Case& c : std::vector<Case>{{"low", true, 1}, {"adaptive", true, 15}, {"29", true, 29}, {"1", true, 1},
                                           {"30", false, 0}, {"0", false, 0}, {"015", false, 0}, {"15 ", false, 0},
                                           {"+15", false, 0}, {"fast", false, 0}, {"", false, 0}}) {
        // No accepted text yields -7, so finding it afterwards proves that a refused text left the
        // output untouched.
        int out = -7;
        EXPECT_EQ(c.ok, StringToFPS(c.text, out)) << c.text;
        EXPECT_EQ(c.ok ? c.value : -7, out) << c.text;
    }
    // Names are matched with their case: "hd" gives 3 while "HD" is refused.
    for (const Case& c : std::vector<Case>{{"low", true, 0}, {"default", true, 1}, {"high", true, 2}, {"hd", true, 3},
                                           {"fullhd", true, 4}, {"HD", false, 0}, {"", false, 0}}) {
        int out = -7;
        EXPECT_EQ(c.ok, StringToResolutionQuality(c.text, out)) << c.text;
        EXPECT_EQ(c.ok ? c.value : -7, out) << c.text;
    }
}

}  // namespace
