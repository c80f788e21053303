#include "MediaService/Audio/zumiAudioDeviceList.h"

#include <strings.h>

#include <cstring>

#include "MediaService/Audio/zumiAudioLog.h"

namespace {

const char* const kDevListUnknownDevice = "Unknown Device";

std::string DevListBufferText(const char* buffer) { return std::string(buffer, strnlen(buffer, 128)); }

bool DevListAnyNonZero(const char* buffer) {
    for (size_t i = 0; i < 128; ++i)
        if (buffer[i] != 0) return true;
    return false;
}

}  // namespace

void SelectRememberedDevice(AudioDeviceList& list, const std::string& rememberedId) {
    list.Selected = -1;
    if (rememberedId.empty()) return;
    for (size_t i = 0; i < list.Devices.size(); ++i) {
        if (strcasecmp(list.Devices[i].Guid.c_str(), rememberedId.c_str()) == 0) {
            list.Selected = static_cast<int>(i);
            return;
        }
    }
}

void SelectDeviceInUse(AudioDeviceList& list, const std::string& idInUse) {
    list.Selected = -1;
    for (size_t i = 0; i < list.Devices.size(); ++i) {
        if (list.Devices[i].Guid == idInUse) {
            list.Selected = static_cast<int>(i);
            return;
        }
    }
}

void ApplyChosenIndex(AudioDeviceList& list, int index) {
    if (index == -1 || list.Valid(index)) list.Selected = index;
}

AudioDeviceListing EnumerateAudioDevices(AudioDeviceEnumerator& module, AudioDeviceDirection direction) {
    const bool playout = direction == AudioDeviceDirection::Playout;
    const char* const fn = playout ? "ZumiAudioService::GetSpeakers" : "ZumiAudioService::GetMicrophones";
    AudioDeviceListing out;
    char name[128] = {};
    char guid[128] = {};
    std::string defaultGuid;
    if (module.DeviceName(65535, name, guid) != 0) {
        ZumiAudioLog(ZumiFormat(playout ? "%1% PlayoutDeviceName(-1) error" : "%1% RecordingDeviceName(-1) error") % fn,
                playout ? 0 : 2);
    }
    defaultGuid = DevListBufferText(guid);
    if (playout) ZumiAudioLog(ZumiFormat("Default playout device name = %1%") % DevListBufferText(name), 2);
    const int16_t n = module.Count();
    for (int16_t i = 0; i < n; ++i) {
        std::memset(name, 0, sizeof(name));
        std::memset(guid, 0, sizeof(guid));
        if (module.DeviceName(static_cast<uint16_t>(i), name, guid) != 0) {
            ZumiAudioLog(ZumiFormat(playout ? "%1% PlayoutDeviceName() error" : "%1% RecordingDeviceName() error") % fn, 0);
            ++out.Errors;
            out.List.Devices.push_back({kDevListUnknownDevice, kDevListUnknownDevice});
            out.Names.insert(kDevListUnknownDevice);
            out.Reported.push_back({kDevListUnknownDevice, ""});
            continue;
        }
        const std::string deviceName = DevListBufferText(name);
        const std::string guidText = DevListBufferText(guid);
        ZumiAudioLog(ZumiFormat(playout ? "%1% PlayoutDeviceName(%2%) => name=%3%, guid=%4%\n"
                                   : "%1% GetRecordingDeviceName(%2%) => name=%3%, guid=%4%\n") %
                    fn % i % deviceName % guidText,
                2);
        out.Names.insert(deviceName);
        const std::string id = DevListAnyNonZero(guid) ? guidText : deviceName;
        out.List.Devices.push_back({deviceName, id});
        out.Reported.push_back({deviceName, id});
        if (guidText == defaultGuid && !out.DefaultFound) {
            out.List.DefaultIndex = i;
            out.DefaultFound = true;
        }
    }
    if (!playout && out.Errors > 0)
        ZumiAudioLog(ZumiFormat("ZumiAudioService::GetMicrophones() there were %1% errors in GetRecordingDeviceName()") %
                    out.Errors,
                0);
    ZumiAudioLog(ZumiFormat("%1%() num = %2%") % fn % out.List.Devices.size(), 2);
    return out;
}

AudioLayerName DescribeAudioLayer(int layer) {
    struct Row {
        int value;
        const char* name;
        const char* log;
    };
    static const Row rows[] = {
        {0, "kAudioPlatformDefault", "kAudioPlatformDefault"},
        {1, "kAudioWindowsCore", "kWindowsCoreAudio"},
        {2, "kWindowsCoreAudio2", "kWindowsCoreAudio2"},
        // The sound server's layer this program runs on.
        {4, "kLinuxPulseAudio", "kLinuxPulseAudio"},
        {5, "kAndroidJavaAudio", "kAndroidJavaAudio"},
        {6, "kAndroidOpenSLESAudio", "kAndroidOpenSLESAudio"},
        {7, "kAndroidJavaInputAndOpenSLESOutputAudio", "kAndroidJavaInputAndOpenSLESOutputAudio"},
        {8, "kAndroidAAudioAudio", "kAndroidAAudioAudio"},
        {9, "kAndroidJavaInputAndAAudioOutputAudio", "kAndroidJavaInputAndAAudioOutputAudio"},
    };
    for (const Row& r : rows)
        if (r.value == layer)
            return {r.name, std::string("ZumiAudioService::GetAudioDeviceLayer() using ") + r.log + " Audio Layer", 2};
    return {"unknown layer",
            (ZumiFormat("ZumiAudioService::GetAudioDeviceLayer() using unknown Audio Layer (%1%)") % layer).str(), 0};
}

int FindAudioEndpoint(const std::vector<AudioEndpoint>& endpoints, const std::string& deviceId) {
    if (deviceId.empty()) return -1;
    for (size_t i = 0; i < endpoints.size(); ++i)
        if (endpoints[i].Id == deviceId) return static_cast<int>(i);
    return -1;
}
