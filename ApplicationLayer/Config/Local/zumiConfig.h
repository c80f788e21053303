#pragma once
// "config.json" in the data folder: the settings of the desktop user rather than of one
// account (sign-in memory, audio levels, UI choices, the local API port, the saved XMPP
// resource and the global device settings). Fields are read and changed under `lock`,
// each change followed by Save().
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "ApplicationLayer/Config/Local/zumiConfigBase.h"
#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettings.h"

class ZumiRuntimeSettings;

class ZumiConfig : public ZumiConfigBase {
public:
    // A settings file at `path` that exchanges values with `runtime`.
    ZumiConfig(std::string path, ZumiRuntimeSettings& runtime);
    ~ZumiConfig() override;

    // The process's object, on the data folder's "config.json".
    static ZumiConfig& Instance();

    // Fills GetInstallSettings() (and the web API base URL) from the registry.
    void LoadFromRegistry();

    void SetAuthToken(const std::string& value);
    void SetAuthSeries(const std::string& value);
    void SetLoginUuid(const std::string& value);
    void SetUiTheme(const std::string& value);

    bool FromJson(const char* data, int size) override;
    void ToJson(std::string& out) override;

    bool showFirstTimeUX = true;
    bool showInviteMorePeople = true;
    bool PTZDisableRemoteControl = false;
    int16_t localTcp = 5500;
    bool staySignedin = true;
    std::string rememberedUsername;
    bool classicRingtone = false;
    bool suppressNetworkConditionsWarningV2 = false;
    bool mergeVideoWindows = true;
    std::string audioOutDevice;
    VideoDeviceSettingsTable globalVideoSettings;
    MicrophoneDeviceSettingsTable globalMicrophoneSettings;
    std::string deviceuuid;
    std::string authtoken;   // stored sealed
    std::string authseries;  // stored sealed
    std::string loginuuid;
    bool audioRingOnDefaultDevice = false;
    int32_t audioMicLevel = 255;
    int32_t audioAlertLevel = 128;
    bool showFloatingAppshareButton = true;
    std::string language;
    std::string uiTheme;  // written, never read back
    std::string resource;
    std::array<uint16_t, 7> resourceCaps{};
    std::optional<float> DefaultAppShareFPS;
    std::optional<float> DefaultAppShareBandwidthScale;
    std::optional<std::string> SnapshotLocation;
    // With one-click mute-all: the user's last mute of all cameras, so that the next start of
    // the program begins with the cameras as the user left them. Reading the file hands it to
    // the runtime settings, where the session's start looks.
    bool allVideosMuted = false;

    // Not in the file: false in a session opened from a web link, whose device choices
    // must not become the desktop user's.
    std::atomic<bool> copyDeviceSettingsToGlobal{true};

private:
    void ReadJson(const Json::Value& root);
    void WriteJson(Json::Value& root);
    void SetAndSave(std::string& field, const std::string& value);

    ZumiRuntimeSettings& runtime_;
};
