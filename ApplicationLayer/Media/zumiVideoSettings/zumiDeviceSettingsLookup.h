#pragma once
// Camera and microphone settings as the rest of the client sees them: each field is decided
// by the first of the runtime, account and global tables that holds it for the device; a
// device the account removed has no account or global settings. The user's changes go to
// the account's table and are then copied into the global one.
#include <cstdint>
#include <optional>
#include <string>

#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettings.h"

class ZumiConfig;
class ZumiConfigUser;

// Index of no device.
constexpr uint8_t kNoDeviceIndex = 255;

std::optional<VideoDeviceSettings> GetVideoDeviceSetting(uint8_t index, VideoSettingField field);
std::optional<MicrophoneDeviceSettings> GetMicrophoneDeviceSetting(uint8_t index, MicrophoneSettingField field);
bool HasVideoDeviceSettings(uint8_t index);
VideoDeviceSettingsMap GetEffectiveVideoSettings();
MicrophoneDeviceSettingsMap GetEffectiveMicrophoneSettings();
// The first device (ascending index) whose path equals the text; kNoDeviceIndex when none.
uint8_t FindVideoDeviceByPath(const std::string& path);
uint8_t FindMicrophoneDeviceByPath(const std::string& path);

// One field each, with the value used when no table decides it.
std::string GetVideoDevicePath(uint8_t index);
std::string GetVideoDeviceName(uint8_t index);
std::string GetVideoDeviceLabel(uint8_t index);
bool IsVideoDeviceEnabled(uint8_t index);
bool IsVideoDeviceMirrored(uint8_t index);
int32_t GetVideoDeviceFPS(uint8_t index);
int32_t GetVideoDeviceResolutionQuality(uint8_t index);
float GetVirtualBackgroundBlurLevel(uint8_t index);
std::string GetVirtualBackgroundFile(uint8_t index);
std::string GetMicrophoneDevicePath(uint8_t index);
bool IsMicrophoneAudioProcessing(uint8_t index);

// The user's choices: the runtime value gives way, the account's table takes the value.
void SetVideoDeviceEnabled(uint8_t index, bool enabled);
void SetVideoDevicePath(uint8_t index, const std::string& path);
void SetVideoDeviceMirrored(uint8_t index, bool mirrored);
void SetVideoDeviceLabel(uint8_t index, const std::string& label);
// Who in a meeting may switch the camera feed on or off from afar.
void SetVideoDeviceRemotePermission(uint8_t index, RemotePermission permission);
// The stored permission; DisallowRemote when none is stored.
RemotePermission GetVideoDeviceRemotePermission(uint8_t index);
// The override level, above the user's choices and never saved: a device (when given) and
// the enabled flag for this run.
void SetVideoDeviceOverride(uint8_t index, const std::optional<std::string>& path, bool enabled);
void SetVideoDeviceName(uint8_t index, const std::string& name);
void SetVideoDeviceFPS(uint8_t index, int32_t fps);
void SetVideoDeviceResolutionQuality(uint8_t index, int32_t quality);
// The background is one for all cameras: kept on device 0.
void SetVirtualBackgroundBlurLevel(float level);
void SetVirtualBackgroundFile(const std::string& file);
void AddVideoDevice(uint8_t index);
void RemoveVideoDevice(uint8_t index);
void SetMicrophoneAudioProcessing(uint8_t index, bool on);
void SetMicrophoneGainControl(uint8_t index, bool on);
void SetMicrophoneEchoCancellation(uint8_t index, bool on);
void SetMicrophoneDevicePath(uint8_t index, const std::string& path);
void SetMicrophoneDeviceName(uint8_t index, const std::string& name);
void SetMicrophoneDeviceLabel(uint8_t index, const std::string& label);
// Who in a meeting may switch the local user to this microphone feed.
void SetMicrophoneRemotePermission(uint8_t index, RemotePermission permission);
// An empty record for an extra microphone feed, which the account no longer excludes.
void AddMicrophoneDevice(uint8_t index);
void RemoveMicrophoneDevice(uint8_t index);
// Account values win, global values fill the gaps, removed devices leave the global table.
// Nothing happens in a session opened from a web link.
void CopyUserVideoSettingsToGlobal();
void CopyUserMicrophoneSettingsToGlobal();

// With one-click mute-all: the user's mute of all cameras, saved in the global settings file
// for the next start of the program. Nothing is saved in a session opened from a web link.
void SaveAllVideosMuted(bool muted);

// Command texts: "low" 0, "default" 1, "high" 2, "hd" 3, "fullhd" 4.
bool StringToResolutionQuality(const std::string& text, int& out);
// "low" 1, "adaptive" 15, or a plain decimal from 1 to 29.
bool StringToFPS(const std::string& text, int& out);

// The tables the functions work on; by default the process's runtime settings and files.
struct DeviceSettingsSources {
    VideoDeviceSettingsTable* runtimeVideo;
    MicrophoneDeviceSettingsTable* runtimeMicrophone;
    ZumiConfigUser* user;
    ZumiConfig* global;
};
// Tests: use these sources (kept by the caller) instead; null goes back to the defaults.
void SetDeviceSettingsSourcesForTesting(const DeviceSettingsSources* sources);
