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
    showFirstTimeUX = root.get("showFirstTimeUX", true).asBool();
    showInviteMorePeople = root.get("showInviteMorePeople", true).asBool();
    PTZDisableRemoteControl = root.get("PTZDisableRemoteControl", false).asBool();
    localTcp = static_cast<int16_t>(root.get("localTcp", 5500).asInt());
    staySignedin = root.get("staySignedin", true).asBool();
    rememberedUsername = root.get("rememberedUsername", "").asString();
    AsciiLower(rememberedUsername);
    classicRingtone = root.get("classicRingtone", false).asBool();
    suppressNetworkConditionsWarningV2 = root.get("suppressNetworkConditionsWarningV2", true).asBool();
    runtime_.suppressNetworkConditionsWarning = suppressNetworkConditionsWarningV2;
    mergeVideoWindows = root.get("mergeVideoWindows", true).asBool();
    audioOutDevice = root.get("audioOutDevice", "").asString();
    VideoDeviceSettingsMap video;
    ::ReadJson(root["globalVideoSettings"], video);
    globalVideoSettings.assign(std::move(video));
    MicrophoneDeviceSettingsMap microphones;
    ::ReadJson(root["globalMicrophoneSettings"], microphones);
    globalMicrophoneSettings.assign(std::move(microphones));
    deviceuuid = root.get("deviceuuid", "").asString();
    authtoken = UnprotectSecret(root.get("authtoken", "").asString());
    authseries = UnprotectSecret(root.get("authseries", "").asString());
    loginuuid = root.get("loginuuid", "").asString();
    if (root.isMember("DefaultAppShareFPS")) DefaultAppShareFPS = root["DefaultAppShareFPS"].asFloat();
    if (root.isMember("DefaultAppShareBandwidthScale"))
        DefaultAppShareBandwidthScale = root["DefaultAppShareBandwidthScale"].asFloat();
    if (root.isMember("SnapshotLocation")) SnapshotLocation = root["SnapshotLocation"].asString();
    showFloatingAppshareButton = root.get("showFloatingAppshareButton", true).asBool();
    language = root.get("language", "").asString();
    if (!language.empty()) SetPreferredLanguage(language);
    audioRingOnDefaultDevice = root.get("audioRingOnDefaultDevice", false).asBool();
    audioMicLevel = root.get("audioMicLevel", 255).asInt();
    audioAlertLevel = root.get("audioAlertLevel", 128).asInt();
    resource = root.get("resource", "").asString();
    if (!root.empty()) {
        const Json::Value& caps = root["resourceCaps"];
        for (Json::ArrayIndex i = 0; i < resourceCaps.size(); ++i) {
            const int value = caps.isArray() && i < caps.size() ? caps[i].asInt() : 0;
            resourceCaps[i] = static_cast<uint16_t>(value);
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
