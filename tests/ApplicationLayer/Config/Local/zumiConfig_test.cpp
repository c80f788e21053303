#include "ApplicationLayer/Config/Local/zumiConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiBuiltInSecrets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Registry.h"
#include "Platform/SecretBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"

namespace fs = std::filesystem;

namespace {

Json::Value ReadJsonFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string s = text.str(), errors;
    EXPECT_TRUE(r->parse(s.data(), s.data() + s.size(), &v, &errors)) << s;
    return v;
}

void WriteConfigText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class ZumiConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zumi-config-test.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        dir_ = tmpl;
        zplat::SetSecretKeyFileForTesting((dir_ / "keys" / "secretbox.key").string());
        language_ = GetPreferredLanguage();
    }
    void TearDown() override {
        SetPreferredLanguage(language_);
        zplat::SetSecretKeyFileForTesting("");
        zplat::Registry::SetHivePathsForTesting("", "");
        fs::remove_all(dir_);
    }
    fs::path Path() const { return dir_ / "config.json"; }

    fs::path dir_;
    std::string language_;
    ZumiRuntimeSettings runtime_;
};

TEST_F(ZumiConfigTest, RoundTripWritesEveryKeyAndSealsTheSignInSecrets) {
    {
        ZumiConfig c(Path().string(), runtime_);
        std::lock_guard<std::recursive_mutex> g(c.lock);
        c.showFirstTimeUX = false;
        c.localTcp = 5512;
        c.rememberedUsername = "alice";
        c.suppressNetworkConditionsWarningV2 = true;
        c.audioOutDevice = "Speakers";
        c.globalVideoSettings.setFPS(2, 24);
        c.globalMicrophoneSettings.modify([](MicrophoneDeviceSettingsMap& m) { m[1].deviceName = "Mic"; });
        c.deviceuuid = "0b5f";
        c.authtoken = "secret-token";
        c.authseries = "secret-series";
        c.loginuuid = "login-1";
        c.audioMicLevel = 200;
        c.language = "fr";
        c.resource = "res";
        c.resourceCaps = {1, 2, 3, 4, 5, 6, 7};
        c.DefaultAppShareFPS = 5.0f;
        c.SnapshotLocation = "/snaps";
        c.SetUiTheme("dark");
        ASSERT_TRUE(c.Flush());
    }
    const Json::Value json = ReadJsonFile(Path());
    std::vector<std::string> keys = json.getMemberNames();
    const std::vector<std::string> expected = {
        "DefaultAppShareFPS", "PTZDisableRemoteControl", "SnapshotLocation", "allVideosMuted", "audioAlertLevel",
        "audioMicLevel", "audioOutDevice", "audioRingOnDefaultDevice", "authseries", "authtoken", "classicRingtone",
        "deviceuuid", "globalMicrophoneSettings", "globalVideoSettings", "language", "localTcp", "loginuuid",
        "mergeVideoWindows", "rememberedUsername", "resource", "resourceCaps", "showFirstTimeUX",
        "showFloatingAppshareButton", "showInviteMorePeople", "staySignedin", "suppressNetworkConditionsWarningV2",
        "uiTheme", "version"};
    EXPECT_EQ(expected, keys);
    EXPECT_EQ(6, json["version"].asInt());
    EXPECT_EQ(5512, json["localTcp"].asInt());
    EXPECT_EQ(24, json["globalVideoSettings"]["2"]["FPS"].asInt());
    EXPECT_EQ("dark", json["uiTheme"].asString());
    for (const char* secret : {"authtoken", "authseries"}) {
        EXPECT_EQ(std::string::npos, json[secret].asString().find("secret")) << secret;
        EXPECT_FALSE(json[secret].asString().empty()) << secret;
    }

    ZumiConfig back(Path().string(), runtime_);
    ASSERT_TRUE(back.Load());
    EXPECT_FALSE(back.showFirstTimeUX);
    EXPECT_EQ(5512, back.localTcp);
    EXPECT_EQ("secret-token", back.authtoken);
    EXPECT_EQ("secret-series", back.authseries);
    EXPECT_EQ("login-1", back.loginuuid);
    EXPECT_EQ(200, back.audioMicLevel);
    EXPECT_EQ((std::array<uint16_t, 7>{1, 2, 3, 4, 5, 6, 7}), back.resourceCaps);
    EXPECT_EQ(5.0f, back.DefaultAppShareFPS.value_or(0));
    EXPECT_FALSE(back.DefaultAppShareBandwidthScale.has_value());
    EXPECT_EQ("/snaps", back.SnapshotLocation.value_or(""));
    EXPECT_EQ(24, back.globalVideoSettings.copy()[2].fps.value_or(0));
    EXPECT_EQ("Mic", back.globalMicrophoneSettings.copy()[1].deviceName.value_or(""));
    EXPECT_EQ("", back.uiTheme);  // written, never read back
    EXPECT_EQ("fr", GetPreferredLanguage());
}

TEST_F(ZumiConfigTest, ReadRulesForAbsentAndOddMembers) {
    struct Case {
        const char* file;
        std::function<void(ZumiConfig&)> check;
    };
    const std::vector<Case> cases = {
        {"{}", [&](ZumiConfig& c) {
             EXPECT_TRUE(c.suppressNetworkConditionsWarningV2);
             EXPECT_TRUE(runtime_.suppressNetworkConditionsWarning);
             EXPECT_EQ(9, c.resourceCaps[0]);  // an empty root reads no capabilities
         }},
        {R"({"rememberedUsername": "AliceSmith", "authtoken": "old-plain"})", [](ZumiConfig& c) {
             EXPECT_EQ("alicesmith", c.rememberedUsername);
             EXPECT_EQ("old-plain", c.authtoken);  // written by an earlier version
             EXPECT_EQ(0, c.resourceCaps[0]);
             EXPECT_TRUE(c.globalVideoSettings.copy().empty());
         }},
        {R"({"resourceCaps": [7, 8, 70000]})", [](ZumiConfig& c) {
             EXPECT_EQ((std::array<uint16_t, 7>{7, 8, 70000 & 0xFFFF, 0, 0, 0, 0}), c.resourceCaps);
         }},
        {R"({"language": "", "localTcp": 70000})", [&](ZumiConfig& c) {
             EXPECT_EQ(language_, GetPreferredLanguage());
             EXPECT_EQ(static_cast<int16_t>(70000), c.localTcp);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.file);
        WriteConfigText(Path(), test.file);
        runtime_.suppressNetworkConditionsWarning = false;
        ZumiConfig c(Path().string(), runtime_);
        c.resourceCaps.fill(9);
        c.globalVideoSettings.setFPS(0, 30);
        ASSERT_TRUE(c.Load());
        test.check(c);
    }
}

TEST_F(ZumiConfigTest, MissingFileKeepsConstructorDefaults) {
    ZumiConfig c(Path().string(), runtime_);
    EXPECT_FALSE(c.Load());
    EXPECT_FALSE(c.suppressNetworkConditionsWarningV2);
    EXPECT_EQ(5500, c.localTcp);
    EXPECT_EQ(255, c.audioMicLevel);
    EXPECT_EQ(128, c.audioAlertLevel);
    EXPECT_TRUE(c.copyDeviceSettingsToGlobal);
}

TEST_F(ZumiConfigTest, InstallValuesComeFromTheRegistry) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        std::function<void(const InstallSettings&)> check;
    };
    const std::vector<Case> cases = {
        {{}, [](const InstallSettings& s) {
             EXPECT_TRUE(s.autoUpdate);
             EXPECT_FALSE(s.acceptEula);
             EXPECT_FALSE(s.watermark);
             EXPECT_STREQ("", s.urlHelp);
         }},
        {{{"AutoUpdate", "no"}, {"AcceptEula", "yes"}}, [](const InstallSettings& s) {
             EXPECT_TRUE(s.autoUpdate);
             EXPECT_FALSE(s.acceptEula);
         }},
        {{{"AutoUpdate", "n"}, {"AcceptEula", "y"}, {"WATERMARK", "x"}}, [](const InstallSettings& s) {
             EXPECT_FALSE(s.autoUpdate);
             EXPECT_TRUE(s.acceptEula);
             EXPECT_TRUE(s.watermark);
         }},
        {{{"RecordingPath", "c:\\"}, {"FileTransferPath", "C:\\"}, {"LogPath", "/var/log/z"},
          {"UserSettingsPath", "/u"}, {"URLHelp", "https://help"}, {"URLRegister", "https://reg"}},
         [](const InstallSettings& s) {
             EXPECT_STREQ("", s.recordingPath);
             EXPECT_STREQ("", s.fileTransferPath);
             EXPECT_STREQ("/var/log/z", s.logPath);
             EXPECT_STREQ("/u", s.userSettingsPath);
             EXPECT_STREQ("https://help", s.urlHelp);
             EXPECT_STREQ("https://reg", s.urlRegister);
         }},
        {{{"RecordingPath", std::string(300, 'r')}, {"LogPath", "/l"}}, [](const InstallSettings& s) {
             EXPECT_STREQ("", s.recordingPath);  // too long for its field: not used
             EXPECT_STREQ("/l", s.logPath);
         }},
    };
    int n = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(n);
        const fs::path machine = dir_ / ("machine" + std::to_string(n++) + ".json");
        Json::Value hive, key(Json::objectValue);
        for (const auto& [name, data] : test.values) {
            key[name]["type"] = "string";
            key[name]["data"] = data;
        }
        hive["Software\\Zumi\\Client"] = key;
        WriteConfigText(machine, Json::writeString(Json::StreamWriterBuilder(), hive));
        zplat::Registry::SetHivePathsForTesting(machine.string(), (dir_ / "nouser.json").string());
        InstallSettings settings;
        settings.watermark = true;
        LoadInstallSettings(settings, runtime_);
        test.check(settings);
    }
}

TEST_F(ZumiConfigTest, RegistryWebApiBaseUrlReplacesTheBuiltInOne) {
    const fs::path user = dir_ / "user.json";
    WriteConfigText(user, R"({"Software\\Zumi\\Client": {"WebApiBaseUrl": {"type": "string", "data": "https://api.test"}}})");
    zplat::Registry::SetHivePathsForTesting((dir_ / "nomachine.json").string(), user.string());
    ZumiConfig c(Path().string(), runtime_);
    c.LoadFromRegistry();
    EXPECT_EQ("https://api.test", runtime_.webApiBaseUrl.get());
}

// The deployment's keys come from the install values, never into the log; the server's site
// token holds for the session, and a sign-out goes back to the deployment's.
TEST_F(ZumiConfigTest, InstallSecretsAreTheDeploymentsAndTheServerTokenHoldsForTheSession) {
    using Secret = BuiltInSecrets::Secret;
    const std::string key(64, 'K'), token(400, 'T');
    const fs::path user = dir_ / "user.json";
    WriteConfigText(user, R"({"Software\\Zumi\\Client": {"WebServiceKey": {"type": "string", "data": ")" + key +
                        R"("}, "SiteToken": {"type": "string", "data": ")" + token + R"("}}})");
    std::string log;
    zumiLogSetHook([&log](const std::string& line) { log += line + "\n"; });
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present);
        log.clear();
        zplat::Registry::SetHivePathsForTesting((dir_ / "nomachine.json").string(),
                                                present ? user.string() : (dir_ / "nouser.json").string());
        LoadInstallSecrets();
        EXPECT_EQ(BuiltInSecrets::Get(Secret::WebServiceKey), present ? key : "");
        EXPECT_EQ(BuiltInSecrets::Require(Secret::SiteToken, "signed links").has_value(), present);
        EXPECT_EQ(log.find("KKKK"), std::string::npos);
        EXPECT_EQ(log.find("TTTT"), std::string::npos);
        const std::string line = present ? "BuiltInSecrets: site token read from the install value \"SiteToken\""
                                         : "BuiltInSecrets: site token is not configured; signed links is refused";
        EXPECT_NE(log.find(line), std::string::npos) << log;

        ServerParameters::Deliver("webapi.siteToken", "from-the-server");
        EXPECT_EQ(BuiltInSecrets::Get(Secret::SiteToken), "from-the-server");
        BuiltInSecrets::Reset(Secret::SiteToken);
        EXPECT_EQ(BuiltInSecrets::Get(Secret::SiteToken), present ? token : "");
        ServerParameters::ClearTargetsForTesting();
    }
    zumiLogSetHook(nullptr);
}

}  // namespace
