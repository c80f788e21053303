#include "ApplicationLayer/Config/zumiRuntimeSettings.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using S = ZumiRuntimeSettings;

struct AutoSetupRow {
    const char* name;
    void (S::*setter)(const bool&, int);
    const S::AutoSetupFlag& (*flag)(const S&);
    bool baseDefault;
};

#define ROW(member, setter, base) \
    {#member, &S::setter, [](const S& s) -> const S::AutoSetupFlag& { return s.member; }, base}
const AutoSetupRow kAutoSetup[] = {
    ROW(disableCallSurvey, SetDisableCallSurvey, false),
    ROW(showScreenShareSettings, SetShowScreenShareSettings, false),
    ROW(showFullScreenVideo, SetShowFullScreenVideo, false),
    ROW(forceUseDataChannel, SetForceUseDataChannel, true),
    ROW(bridgeChannelVerbose, SetBridgeChannelVerbose, false),
    ROW(disableSnapshot, SetDisableSnapshot, true),
    ROW(autoIdleStatus, SetAutoIdleStatus, true),
    ROW(allowAppshareOverlayCapture, SetAllowAppshareOverlayCapture, false),
    ROW(showCameraNetworkLostWarningModal, SetShowCameraNetworkLostWarningModal, false),
    ROW(showCameraDeviceLostWarningModal, SetShowCameraDeviceLostWarningModal, false),
    ROW(showTakeRemoteControlConfirmation, SetShowTakeRemoteControlConfirmation, false),
    ROW(showDisallowRemoteControlConfirmation, SetShowDisallowRemoteControlConfirmation, false),
};
#undef ROW

// One step of a scenario: set a value at a level, or reset (level 0).
struct Step {
    int level;
    bool flip;  // the value is the base default, flipped when true
};

struct LevelCase {
    const char* name;
    std::vector<Step> steps;
    bool expectFlipped;  // after the steps the current value is the flipped default
};

const LevelCase kLevelCases[] = {
    {"post-login sets", {{1, true}}, true},
    {"equal levels overwrite", {{1, true}, {1, false}}, false},
    {"command line beats a later post-login value", {{2, true}, {1, false}}, true},
    {"command line survives a reset", {{2, true}, {0, false}}, true},
    {"command line still blocks post-login after a reset", {{2, true}, {0, false}, {1, false}}, true},
    {"post-login value is lost on reset", {{1, true}, {0, false}}, false},
    {"web command beats the command line", {{2, false}, {3, true}}, true},
    {"reset after a web command shows the base again", {{2, true}, {3, false}, {0, false}}, true},
    {"web command keeps refusing lower levels after a reset", {{3, true}, {0, false}, {1, true}, {2, true}}, false},
    {"a later web command changes it", {{3, true}, {0, false}, {3, true}}, true},
    {"higher level replaces lower", {{1, true}, {2, false}}, false},
};

TEST(RuntimeSettingsTest, EveryAutoSetupMemberFollowsTheSourceLevels) {
    for (const AutoSetupRow& row : kAutoSetup) {
        for (const LevelCase& c : kLevelCases) {
            S settings;
            for (const Step& step : c.steps) {
                if (step.level == 0)
                    settings.ResetToDefaults();
                else
                    (settings.*row.setter)(row.baseDefault != step.flip, step.level);
            }
            EXPECT_EQ(row.baseDefault != c.expectFlipped, static_cast<bool>(row.flag(settings)))
                << row.name << ": " << c.name;
        }
    }
}

TEST(RuntimeSettingsTest, SettersTouchOnlyTheirOwnMember) {
    S settings;
    for (const AutoSetupRow& row : kAutoSetup) (settings.*row.setter)(!row.baseDefault, 3);
    for (const AutoSetupRow& row : kAutoSetup) EXPECT_EQ(!row.baseDefault, bool(row.flag(settings))) << row.name;
    settings.ResetToDefaults();
    for (const AutoSetupRow& row : kAutoSetup) EXPECT_EQ(row.baseDefault, bool(row.flag(settings))) << row.name;
}

TEST(RuntimeSettingsTest, ResetBringsBackBehaviourDefaults) {
    S settings;
    settings.disableInvite = false;
    settings.disableAccountOperationsPreLogin = true;
    settings.userName = "alice";
    settings.SetWebApiPassword("secret");
    settings.webApiBaseUrl = "https://example.test";
    settings.cameraSlots[3] = 7;
    settings.ResetToDefaults();
    EXPECT_TRUE(settings.disableInvite);
    // The pre-login value of account operations is what a reset goes back to.
    EXPECT_TRUE(settings.disableAccountOperations);
    EXPECT_EQ("", settings.userName.get());
    EXPECT_EQ("", settings.GetWebApiPassword());
    // The base URL comes from install values and the command line; a sign-out keeps it.
    EXPECT_EQ("https://example.test", settings.webApiBaseUrl.get());
    EXPECT_EQ(std::vector<int>(16, -1), settings.cameraSlots);
}

TEST(RuntimeSettingsTest, NoUploadOrAnalyticsSecretIsBuiltIn) {
    S settings;
    for (const SettingText* secret : {&settings.S3RecordingAccessKeyId, &settings.S3RecordingPolicy,
                                      &settings.S3RecordingSignature, &settings.S3LogAccessKeyId, &settings.S3LogPolicy,
                                      &settings.S3LogSignature, &settings.zodeZUProjectID, &settings.zodeZUAuthToken})
        EXPECT_EQ("", secret->get());

    RuntimeDeploymentSecrets secrets;
    secrets.zodeZUAuthToken = "deployment-token";
    S::SetDeploymentSecrets(secrets);
    settings.zodeZUAuthToken = "from-server";
    settings.ResetToDefaults();
    EXPECT_EQ("deployment-token", settings.zodeZUAuthToken.get());
    S::SetDeploymentSecrets({});
}

TEST(RuntimeSettingsTest, SessionUuidIsARandomVersion4Uuid) {
    S a, b;
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a.sessionUuid.get(), form)) << a.sessionUuid.get();
    EXPECT_NE(a.sessionUuid.get(), b.sessionUuid.get());
}

TEST(RuntimeSettingsTest, DisabledMessagesAreCutToTheirBoundWithoutSplittingACharacter) {
    S settings;
    EXPECT_EQ("Chat has been disabled.", settings.chatDisabledMessage.get());
    settings.chatDisabledMessage = std::string(1022, 'a') + "\xC3\xA9";  // 1024 bytes, "é" last
    EXPECT_EQ(std::string(1022, 'a'), settings.chatDisabledMessage.get());
    settings.screenShareDisabledMessage = std::string(2000, 'b');
    EXPECT_EQ(1023u, settings.screenShareDisabledMessage.get().size());
}

}  // namespace
