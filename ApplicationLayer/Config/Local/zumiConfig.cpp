#include "ApplicationLayer/Config/Local/zumiConfig.h"

#include <utility>

#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Localization/CLocalizedStringManager.h"

namespace {

void AsciiLower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

ZumiConfig::ZumiConfig(std::string path, ZumiRuntimeSettings& runtime) : runtime_(runtime) {
    filename = std::move(path);
    saveDelayMs = 100;
}

ZumiConfig::~ZumiConfig() { Shutdown(); }

ZumiConfig& ZumiConfig::Instance() {
    static ZumiConfig* config = [] {
        static ZumiConfig object(GetDataFolder() + "/config.json", ZumiRuntimeSettings::Instance());
        SetSnapshotLocationSource([] {
            ZumiConfig& c = ZumiConfig::Instance();
            std::lock_guard<std::recursive_mutex> g(c.lock);
            return c.SnapshotLocation.value_or(std::string());
        });
        return &object;
    }();
    return *config;
}

void ZumiConfig::LoadFromRegistry() { LoadInstallSettings(GetInstallSettings(), runtime_); }

void ZumiConfig::SetAndSave(std::string& field, const std::string& value) {
    std::lock_guard<std::recursive_mutex> g(lock);
    field = value;
    Save();
}

void ZumiConfig::SetAuthToken(const std::string& value) { SetAndSave(authtoken, value); }
void ZumiConfig::SetAuthSeries(const std::string& value) { SetAndSave(authseries, value); }
void ZumiConfig::SetLoginUuid(const std::string& value) { SetAndSave(loginuuid, value); }
void ZumiConfig::SetUiTheme(const std::string& value) { SetAndSave(uiTheme, value); }

bool ZumiConfig::FromJson(const char* data, int size) {
    Json::Value root;
    if (!ParseSettingsJson(data, size, "ZumiConfig", root)) return false;
    std::lock_guard<std::recursive_mutex> g(lock);
    ReadJson(root);
    return true;
}

void ZumiConfig::ToJson(std::string& out) {
    Json::Value root(Json::objectValue);
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        WriteJson(root);
    }
    out = WriteSettingsJson(std::move(root));
}

void ZumiConfig::ReadJson(const Json::Value& root) {
    const zplat::JsonMembers m = Members(root, "ZumiConfig");
    showFirstTimeUX = m.Bool("showFirstTimeUX").value_or(true);
    showInviteMorePeople = m.Bool("showInviteMorePeople").value_or(true);
    PTZDisableRemoteControl = m.Bool("PTZDisableRemoteControl").value_or(false);
    localTcp = static_cast<int16_t>(m.Int("localTcp").value_or(5500));
    staySignedin = m.Bool("staySignedin").value_or(true);
    rememberedUsername = m.String("rememberedUsername").value_or("");
    AsciiLower(rememberedUsername);
    classicRingtone = m.Bool("classicRingtone").value_or(false);
    suppressNetworkConditionsWarningV2 = m.Bool("suppressNetworkConditionsWarningV2").value_or(true);
    runtime_.suppressNetworkConditionsWarning = suppressNetworkConditionsWarningV2;
    mergeVideoWindows = m.Bool("mergeVideoWindows").value_or(true);
    audioOutDevice = m.String("audioOutDevice").value_or("");
    VideoDeviceSettingsMap video;
    ::ReadJson(m.Object("globalVideoSettings"), video, MalformedReport("ZumiConfig", "globalVideoSettings."));
    globalVideoSettings.assign(std::move(video));
    MicrophoneDeviceSettingsMap microphones;
    ::ReadJson(m.Object("globalMicrophoneSettings"), microphones,
               MalformedReport("ZumiConfig", "globalMicrophoneSettings."));
    globalMicrophoneSettings.assign(std::move(microphones));
    deviceuuid = m.String("deviceuuid").value_or("");
    authtoken = UnprotectSecret(m.String("authtoken").value_or(""));
    authseries = UnprotectSecret(m.String("authseries").value_or(""));
    loginuuid = m.String("loginuuid").value_or("");
    if (auto fps = m.Number("DefaultAppShareFPS")) DefaultAppShareFPS = static_cast<float>(*fps);
    if (auto scale = m.Number("DefaultAppShareBandwidthScale")) DefaultAppShareBandwidthScale = static_cast<float>(*scale);
    if (auto location = m.String("SnapshotLocation")) SnapshotLocation = *location;
    showFloatingAppshareButton = m.Bool("showFloatingAppshareButton").value_or(true);
    allVideosMuted = m.Bool("allVideosMuted").value_or(false);
    runtime_.allVideosMuted = allVideosMuted;
    language = m.String("language").value_or("");
    if (!language.empty()) SetPreferredLanguage(language);
    audioRingOnDefaultDevice = m.Bool("audioRingOnDefaultDevice").value_or(false);
    audioMicLevel = m.Int("audioMicLevel").value_or(255);
    audioAlertLevel = m.Int("audioAlertLevel").value_or(128);
    resource = m.String("resource").value_or("");
    if (!root.empty()) {
        const Json::Value& caps = m.Array("resourceCaps");
        for (Json::ArrayIndex i = 0; i < resourceCaps.size(); ++i) {
            std::optional<int> value = i < caps.size() ? zplat::JsonAsInt(caps[i]) : 0;
            if (!value) m.Malformed("resourceCaps." + std::to_string(i));
            resourceCaps[i] = static_cast<uint16_t>(value.value_or(0));
        }
    }
}

void ZumiConfig::WriteJson(Json::Value& root) {
    root["showFirstTimeUX"] = showFirstTimeUX;
    root["showInviteMorePeople"] = showInviteMorePeople;
    root["PTZDisableRemoteControl"] = PTZDisableRemoteControl;
    root["localTcp"] = static_cast<int>(localTcp);
    root["staySignedin"] = staySignedin;
    root["rememberedUsername"] = rememberedUsername;
    root["classicRingtone"] = classicRingtone;
    root["suppressNetworkConditionsWarningV2"] = suppressNetworkConditionsWarningV2;
    root["mergeVideoWindows"] = mergeVideoWindows;
    root["audioOutDevice"] = audioOutDevice;
    ::WriteJson(root["globalVideoSettings"], globalVideoSettings);
    ::WriteJson(root["globalMicrophoneSettings"], globalMicrophoneSettings);
    root["deviceuuid"] = deviceuuid;
    root["authtoken"] = ProtectSecret(authtoken);
    root["authseries"] = ProtectSecret(authseries);
    root["loginuuid"] = loginuuid;
    root["audioRingOnDefaultDevice"] = audioRingOnDefaultDevice;
    root["audioMicLevel"] = audioMicLevel;
    root["audioAlertLevel"] = audioAlertLevel;
    root["showFloatingAppshareButton"] = showFloatingAppshareButton;
    root["allVideosMuted"] = allVideosMuted;
    root["language"] = language;
    root["uiTheme"] = uiTheme;
    root["resource"] = resource;
    Json::Value caps(Json::arrayValue);
    for (uint16_t cap : resourceCaps) caps.append(static_cast<Json::UInt>(cap));
    root["resourceCaps"] = caps;
    if (DefaultAppShareFPS) root["DefaultAppShareFPS"] = static_cast<double>(*DefaultAppShareFPS);
    if (DefaultAppShareBandwidthScale)
        root["DefaultAppShareBandwidthScale"] = static_cast<double>(*DefaultAppShareBandwidthScale);
    if (SnapshotLocation) root["SnapshotLocation"] = *SnapshotLocation;
}
