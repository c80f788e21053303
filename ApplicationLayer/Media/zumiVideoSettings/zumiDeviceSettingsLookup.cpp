#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"

#include <atomic>
#include <charconv>
#include <map>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiAssert.h"

namespace {

std::atomic<const DeviceSettingsSources*> g_testSources{nullptr};

DeviceSettingsSources Sources() {
    if (const DeviceSettingsSources* sources = g_testSources.load()) return *sources;
    ZumiRuntimeSettings& runtime = ZumiRuntimeSettings::Instance();
    return {&runtime.runtimeVideoSettings, &runtime.runtimeMicrophoneSettings, &ZumiConfigUser::Instance(),
            &ZumiConfig::Instance()};
}

DeviceIndexSet VideoExcluded(ZumiConfigUser& user) {
    std::lock_guard<std::recursive_mutex> g(user.lock);
    return user.videoFeedExcluded;
}

DeviceIndexSet MicrophoneExcluded(ZumiConfigUser& user) {
    std::lock_guard<std::recursive_mutex> g(user.lock);
    return user.microphoneFeedExcluded;
}

template <class T>
T VideoValue(uint8_t index, VideoSettingField field, std::optional<T> VideoDeviceSettings::*member, T fallback) {
    const auto record = GetVideoDeviceSetting(index, field);
    return record && ((*record).*member) ? *((*record).*member) : fallback;
}

template <class T>
T MicrophoneValue(uint8_t index, MicrophoneSettingField field, std::optional<T> MicrophoneDeviceSettings::*member,
                  T fallback) {
    const auto record = GetMicrophoneDeviceSetting(index, field);
    return record && ((*record).*member) ? *((*record).*member) : fallback;
}

// The runtime value gives way so the user's choice takes effect at once.
template <class F>
void SetVideoField(uint8_t index, VideoSettingField field, F apply) {
    const DeviceSettingsSources s = Sources();
    s.runtimeVideo->reset(index, field);
    s.user->videoSettings.modify([&](VideoDeviceSettingsMap& map) { apply(map[index]); });
    s.user->Save();
    CopyUserVideoSettingsToGlobal();
}

template <class F>
void SetMicrophoneField(uint8_t index, F apply) {
    const DeviceSettingsSources s = Sources();
    std::lock_guard<std::recursive_mutex> g(s.global->lock);
    s.user->micSettings.modify([&](MicrophoneDeviceSettingsMap& map) { apply(map[index]); });
    s.user->Save();
    CopyUserMicrophoneSettingsToGlobal();
}

template <class Map>
uint8_t FindByPath(const Map& map, const std::string& path) {
    for (const auto& [index, record] : map)
        if (record.devicePath.value_or(std::string()) == path) return index;
    return kNoDeviceIndex;
}

}  // namespace

void SetDeviceSettingsSourcesForTesting(const DeviceSettingsSources* sources) { g_testSources = sources; }

std::optional<VideoDeviceSettings> GetVideoDeviceSetting(uint8_t index, VideoSettingField field) {
    const DeviceSettingsSources s = Sources();
    if (auto record = s.runtimeVideo->get(index, field)) return record;
    // A device the runtime table knows counts as present even when the account removed it.
    const bool excluded = !s.runtimeVideo->contains(index) && VideoExcluded(*s.user).count(index) != 0;
    if (excluded) return std::nullopt;
    if (auto record = s.user->videoSettings.get(index, field)) return record;
    return s.global->globalVideoSettings.get(index, field);
}

std::optional<MicrophoneDeviceSettings> GetMicrophoneDeviceSetting(uint8_t index, MicrophoneSettingField field) {
    const DeviceSettingsSources s = Sources();
    if (auto record = s.runtimeMicrophone->get(index, field)) return record;
    if (MicrophoneExcluded(*s.user).count(index)) return std::nullopt;
    if (auto record = s.user->micSettings.get(index, field)) return record;
    return s.global->globalMicrophoneSettings.get(index, field);
}

bool HasVideoDeviceSettings(uint8_t index) {
    const DeviceSettingsSources s = Sources();
    if (s.runtimeVideo->contains(index)) return true;
    const bool excluded = VideoExcluded(*s.user).count(index) != 0;
    if (!excluded && s.user->videoSettings.contains(index)) return true;
    if (excluded) return false;
    return s.global->globalVideoSettings.contains(index);
}

VideoDeviceSettingsMap GetEffectiveVideoSettings() {
    const DeviceSettingsSources s = Sources();
    VideoDeviceSettingsMap result = s.runtimeVideo->copy();
    const DeviceIndexSet excluded = VideoExcluded(*s.user);
    MergeDeviceSettings(result, s.user->videoSettings.copy(), excluded);
    MergeDeviceSettings(result, s.global->globalVideoSettings.copy(), excluded);
    return result;
}

MicrophoneDeviceSettingsMap GetEffectiveMicrophoneSettings() {
    const DeviceSettingsSources s = Sources();
    std::lock_guard<std::recursive_mutex> g(s.global->lock);
    MicrophoneDeviceSettingsMap result = s.user->micSettings.copy();
    MergeDeviceSettings(result, s.global->globalMicrophoneSettings.copy(), MicrophoneExcluded(*s.user));
    return result;
}

uint8_t FindVideoDeviceByPath(const std::string& path) {
    if (path.empty()) return kNoDeviceIndex;
    return FindByPath(GetEffectiveVideoSettings(), path);
}

uint8_t FindMicrophoneDeviceByPath(const std::string& path) { return FindByPath(GetEffectiveMicrophoneSettings(), path); }

std::string GetVideoDevicePath(uint8_t index) {
    return VideoValue(index, VideoSettingField::DevicePath, &VideoDeviceSettings::devicePath, std::string());
}
std::string GetVideoDeviceName(uint8_t index) {
    return VideoValue(index, VideoSettingField::DeviceName, &VideoDeviceSettings::deviceName, std::string());
}
std::string GetVideoDeviceLabel(uint8_t index) {
    return VideoValue(index, VideoSettingField::Label, &VideoDeviceSettings::label, std::string());
}
bool IsVideoDeviceEnabled(uint8_t index) {
    return VideoValue(index, VideoSettingField::Enable, &VideoDeviceSettings::enabled, true);
}
bool IsVideoDeviceMirrored(uint8_t index) {
    return VideoValue(index, VideoSettingField::Mirrored, &VideoDeviceSettings::mirrored, index == 0);
}
int32_t GetVideoDeviceFPS(uint8_t index) {
    return VideoValue(index, VideoSettingField::FPS, &VideoDeviceSettings::fps, 15);
}
int32_t GetVideoDeviceResolutionQuality(uint8_t index) {
    return VideoValue(index, VideoSettingField::ResolutionQuality, &VideoDeviceSettings::resolutionQuality, 2);
}
float GetVirtualBackgroundBlurLevel(uint8_t index) {
    return VideoValue(index, VideoSettingField::VirtualBackgroundBlurLevel,
                      &VideoDeviceSettings::virtualBackgroundBlurLevel, 0.0f);
}
std::string GetVirtualBackgroundFile(uint8_t index) {
    return VideoValue(index, VideoSettingField::VirtualBackgroundFile, &VideoDeviceSettings::virtualBackgroundFile,
                      std::string());
}
std::string GetMicrophoneDevicePath(uint8_t index) {
    return MicrophoneValue(index, MicrophoneSettingField::DevicePath, &MicrophoneDeviceSettings::devicePath,
                           std::string());
}
bool IsMicrophoneAudioProcessing(uint8_t index) {
    return MicrophoneValue(index, MicrophoneSettingField::AudioProcessing, &MicrophoneDeviceSettings::audioProcessing,
                           true);
}

void SetVideoDeviceEnabled(uint8_t index, bool enabled) {
    SetVideoField(index, VideoSettingField::Enable, [&](VideoDeviceSettings& r) { r.enabled = enabled; });
}
void SetVideoDeviceOverride(uint8_t index, const std::optional<std::string>& path, bool enabled) {
    Sources().runtimeVideo->modify([&](VideoDeviceSettingsMap& map) {
        VideoDeviceSettings& r = map[index];
        if (path) r.devicePath = *path;
        r.enabled = enabled;
    });
}
void SetVideoDeviceMirrored(uint8_t index, bool mirrored) {
    SetVideoField(index, VideoSettingField::Mirrored, [&](VideoDeviceSettings& r) { r.mirrored = mirrored; });
}
void SetVideoDeviceLabel(uint8_t index, const std::string& label) {
    SetVideoField(index, VideoSettingField::Label, [&](VideoDeviceSettings& r) { r.label = label; });
}
void SetVideoDeviceRemotePermission(uint8_t index, RemotePermission permission) {
    SetVideoField(index, VideoSettingField::RemotePermission,
                  [&](VideoDeviceSettings& r) { r.remotePermission = permission; });
}
RemotePermission GetVideoDeviceRemotePermission(uint8_t index) {
    return VideoValue<RemotePermission>(index, VideoSettingField::RemotePermission, &VideoDeviceSettings::remotePermission,
                                        DisallowRemote);
}
void SetVideoDevicePath(uint8_t index, const std::string& path) {
    SetVideoField(index, VideoSettingField::DevicePath, [&](VideoDeviceSettings& r) { r.devicePath = path; });
}
void SetVideoDeviceName(uint8_t index, const std::string& name) {
    SetVideoField(index, VideoSettingField::DeviceName, [&](VideoDeviceSettings& r) { r.deviceName = name; });
}
void SetVideoDeviceFPS(uint8_t index, int32_t fps) {
    SetVideoField(index, VideoSettingField::FPS, [&](VideoDeviceSettings& r) { r.fps = fps; });
}
void SetVideoDeviceResolutionQuality(uint8_t index, int32_t quality) {
    SetVideoField(index, VideoSettingField::ResolutionQuality,
                  [&](VideoDeviceSettings& r) { r.resolutionQuality = quality; });
}
void SetVirtualBackgroundBlurLevel(float level) {
    SetVideoField(0, VideoSettingField::VirtualBackgroundBlurLevel,
                  [&](VideoDeviceSettings& r) { r.virtualBackgroundBlurLevel = level; });
}
void SetVirtualBackgroundFile(const std::string& file) {
    SetVideoField(0, VideoSettingField::VirtualBackgroundFile,
                  [&](VideoDeviceSettings& r) { r.virtualBackgroundFile = file; });
}

void AddVideoDevice(uint8_t index) {
    const DeviceSettingsSources s = Sources();
    s.runtimeVideo->erase(index);
    s.user->videoSettings.ensure(index);
    {
        std::lock_guard<std::recursive_mutex> g(s.user->lock);
        s.user->videoFeedExcluded.erase(index);
    }
    s.user->Save();
    if (!IsVideoDeviceEnabled(index)) {
        s.user->videoSettings.setEnabled(index, true);
        s.user->Save();
    }
    CopyUserVideoSettingsToGlobal();
}

void RemoveVideoDevice(uint8_t index) {
    const DeviceSettingsSources s = Sources();
    s.runtimeVideo->erase(index);
    s.user->videoSettings.erase(index);
    {
        std::lock_guard<std::recursive_mutex> g(s.user->lock);
        s.user->videoFeedExcluded.insert(index);
    }
    s.user->Save();
    CopyUserVideoSettingsToGlobal();
}

void SetMicrophoneAudioProcessing(uint8_t index, bool on) {
    SetMicrophoneField(index, [&](MicrophoneDeviceSettings& r) { r.audioProcessing = on; });
}
void SetMicrophoneGainControl(uint8_t index, bool on) {
    SetMicrophoneField(index, [&](MicrophoneDeviceSettings& r) { r.agc = on; });
}
void SetMicrophoneEchoCancellation(uint8_t index, bool on) {
    SetMicrophoneField(index, [&](MicrophoneDeviceSettings& r) { r.echoCancellation = on; });
}
void SetMicrophoneDevicePath(uint8_t index, const std::string& path) {
    SetMicrophoneField(index, [&](MicrophoneDeviceSettings& r) { r.devicePath = path; });
}
void SetMicrophoneDeviceName(uint8_t index, const std::string& name) {
    SetMicrophoneField(index, [&](MicrophoneDeviceSettings& r) { r.deviceName = name; });
}
void SetMicrophoneDeviceLabel(uint8_t index, const std::string& label) {
    SetMicrophoneField(index, [&](MicrophoneDeviceSettings& r) { r.label = label; });
}

void SetMicrophoneRemotePermission(uint8_t index, RemotePermission permission) {
    SetMicrophoneField(index, [&](MicrophoneDeviceSettings& r) { r.remotePermission = permission; });
}

void AddMicrophoneDevice(uint8_t index) {
    const DeviceSettingsSources s = Sources();
    {
        std::lock_guard<std::recursive_mutex> g(s.global->lock);
        s.user->micSettings.modify([&](MicrophoneDeviceSettingsMap& map) { map[index]; });
        {
            std::lock_guard<std::recursive_mutex> u(s.user->lock);
            s.user->microphoneFeedExcluded.erase(index);
        }
        s.user->Save();
    }
    CopyUserMicrophoneSettingsToGlobal();
}

void RemoveMicrophoneDevice(uint8_t index) {
    const DeviceSettingsSources s = Sources();
    s.user->micSettings.erase(index);
    {
        std::lock_guard<std::recursive_mutex> g(s.user->lock);
        s.user->microphoneFeedExcluded.insert(index);
    }
    s.user->Save();
}

void SaveAllVideosMuted(bool muted) {
    ZumiConfig* global = Sources().global;
    // A session opened from a web link leaves the desktop user's choices as they were.
    if (!global->copyDeviceSettingsToGlobal) return;
    std::lock_guard<std::recursive_mutex> g(global->lock);
    global->allVideosMuted = muted;
    global->Save();
}

void CopyUserVideoSettingsToGlobal() {
    const DeviceSettingsSources s = Sources();
    if (!s.global->copyDeviceSettingsToGlobal) return;
    const DeviceIndexSet excluded = VideoExcluded(*s.user);
    VideoDeviceSettingsMap result = s.user->videoSettings.copy();
    MergeDeviceSettings(result, s.global->globalVideoSettings.copy(), excluded);
    for (uint8_t index : excluded) result.erase(index);
    s.global->globalVideoSettings.assign(std::move(result));
    s.global->Save();
}

void CopyUserMicrophoneSettingsToGlobal() {
    const DeviceSettingsSources s = Sources();
    std::lock_guard<std::recursive_mutex> g(s.global->lock);
    if (!s.global->copyDeviceSettingsToGlobal) return;
    const DeviceIndexSet excluded = MicrophoneExcluded(*s.user);
    MicrophoneDeviceSettingsMap result = s.user->micSettings.copy();
    MergeDeviceSettings(result, s.global->globalMicrophoneSettings.copy(), excluded);
    for (uint8_t index : excluded) result.erase(index);
    s.global->globalMicrophoneSettings.assign(std::move(result));
    s.global->Save();
}

bool StringToResolutionQuality(const std::string& text, int& out) {
    static const std::map<std::string, int> kQualities = {
        {"low", 0}, {"default", 1}, {"high", 2}, {"hd", 3}, {"fullhd", 4}};
    const auto it = kQualities.find(text);
    if (it == kQualities.end()) {
        ZUMI_ASSERT(0 && "zumiUI::AVSetVideoResolution() unsupported resolution!");
        return false;
    }
    out = it->second;
    return true;
}

bool StringToFPS(const std::string& text, int& out) {
    if (text == "low") {
        out = 1;
        return true;
    }
    if (text == "adaptive") {
        out = 15;
        return true;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only the plain form is accepted: "015", "+15" and "15 " are refused.
    if (error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 29 &&
        std::to_string(value) == text) {
        out = value;
        return true;
    }
    ZUMI_ASSERT(0 && "StringToFPS() unsupported fps!");
    return false;
}
