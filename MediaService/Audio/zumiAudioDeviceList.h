#pragma once
// Microphones and speakers as the audio device module lists them, with a choice in the
// list: the device in use, the one remembered in the settings, or the system default.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct AudioDeviceInfo {
    std::string Name;
    // The module's id text of the device; a copy of Name when the module reports none.
    std::string Guid;
    bool operator==(const AudioDeviceInfo&) const = default;
};

struct AudioDeviceList {
    std::vector<AudioDeviceInfo> Devices;
    // -1: nothing chosen, the default device is used. Otherwise a valid index of Devices.
    int Selected = -1;
    int DefaultIndex = 0;

    int EffectiveIndex() const { return Selected != -1 ? Selected : DefaultIndex; }
    std::string SelectedGuid() const { return GuidAt(EffectiveIndex()); }
    std::string SelectedName() const { return NameAt(EffectiveIndex()); }
    std::string NameAt(int i) const { return Valid(i) ? Devices[static_cast<size_t>(i)].Name : std::string(); }
    std::string GuidAt(int i) const { return Valid(i) ? Devices[static_cast<size_t>(i)].Guid : std::string(); }
    bool Valid(int i) const { return i >= 0 && static_cast<size_t>(i) < Devices.size(); }
    bool empty() const { return Devices.empty(); }
};

// Selects the first device whose id equals the remembered one without regard to case; no
// match (or an empty id) leaves the selection at -1, the default.
void SelectRememberedDevice(AudioDeviceList& list, const std::string& rememberedId);
// Selects the first device whose id equals the one in use exactly; no match leaves -1.
void SelectDeviceInUse(AudioDeviceList& list, const std::string& idInUse);
// The choice a settings page or the wizard makes: index if it is -1 or a device's index,
// otherwise the list keeps its selection.
void ApplyChosenIndex(AudioDeviceList& list, int index);

// Reading the list from the module. Both directions use one shape of calls: a count and, per
// index, a name and an id into 128-byte buffers (index 65535 is the default device).
class AudioDeviceEnumerator {
public:
    virtual ~AudioDeviceEnumerator() = default;
    virtual int16_t Count() = 0;
    virtual int32_t DeviceName(uint16_t index, char name[128], char guid[128]) = 0;
};

struct AudioDeviceListing {
    AudioDeviceList List;
    // Every name read, duplicates collapsed: what the call-quality service stores per type.
    std::set<std::string> Names;
    // (name, id) of every device for the RTC statistics stream.
    std::vector<AudioDeviceInfo> Reported;
    bool DefaultFound = false;
    int Errors = 0;
};

enum class AudioDeviceDirection { Recording = 1, Playout = 2 };

// The devices in the module's order, the default's index found by exact id comparison; a
// device whose name cannot be read is listed as "Unknown Device" so indices stay aligned.
// Logs as the audio service does for that direction.
AudioDeviceListing EnumerateAudioDevices(AudioDeviceEnumerator& module, AudioDeviceDirection direction);

// The name and log text of an audio layer value of the module.
struct AudioLayerName {
    std::string LayerName;
    std::string LogText;
    int LogLevel = 2;
};
AudioLayerName DescribeAudioLayer(int layer);

// A sound-server endpoint: its id and its display name.
struct AudioEndpoint {
    std::string Id;
    std::string Name;
};
// The endpoint whose id equals the device id exactly; -1 when none does (an empty id
// matches nothing). Names never decide: two headsets of one model share theirs.
int FindAudioEndpoint(const std::vector<AudioEndpoint>& endpoints, const std::string& deviceId);
