#pragma once
// Camera and microphone settings by device index (0..255): records of optional fields,
// tables of them with their own mutex, their JSON form and the merge of two tables.
// An absent field means the table does not decide it; lookups fall through to the
// next table.
#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "Platform/Json.h"

enum RemotePermission : int32_t {
    DisallowRemote = 0,
    ModeratorsOnly = 1,
    Everyone = 2,
};
// The JSON text of a permission; empty for a value outside the table.
std::string RemotePermissionToString(RemotePermission permission);
// The permission a JSON text names; DisallowRemote for an unknown text.
RemotePermission RemotePermissionFromString(const std::string& text);

enum class VideoSettingField : int32_t {
    DevicePath = 0,
    Mirrored = 1,
    ResolutionQuality = 2,
    FPS = 3,
    DeviceName = 4,
    Label = 5,
    Enable = 6,
    RemotePermission = 7,
    VirtualBackgroundBlurLevel = 8,
    VirtualBackgroundFile = 9,
};

enum class MicrophoneSettingField : int32_t {
    DevicePath = 0,
    DeviceName = 1,
    Label = 2,
    AudioProcessing = 3,
    AGC = 4,
    EchoCancellation = 5,
    NoiseSupression = 6,
    RemotePermission = 7,
};

struct VideoDeviceSettings {
    using Field = VideoSettingField;

    std::optional<int32_t> resolutionQuality;
    std::optional<int32_t> fps;
    std::optional<bool> mirrored;
    std::optional<std::string> devicePath;
    std::optional<std::string> deviceName;
    std::optional<std::string> label;
    std::optional<bool> enabled;
    std::optional<RemotePermission> remotePermission;
    std::optional<float> virtualBackgroundBlurLevel;
    std::optional<std::string> virtualBackgroundFile;

    // Whether the selected field is present; false for a selector outside the list.
    bool Has(Field field) const;
    // Makes the selected field absent.
    void Reset(Field field);
    // Copies every field that is absent here and present in `from`.
    void FillFrom(const VideoDeviceSettings& from);

    bool operator==(const VideoDeviceSettings&) const = default;
};

struct MicrophoneDeviceSettings {
    using Field = MicrophoneSettingField;

    std::optional<std::string> devicePath;
    std::optional<std::string> deviceName;
    std::optional<std::string> label;
    std::optional<bool> audioProcessing;
    std::optional<bool> agc;
    std::optional<bool> echoCancellation;
    std::optional<bool> noiseSuppression;
    std::optional<RemotePermission> remotePermission;

    bool Has(Field field) const;
    void Reset(Field field);
    void FillFrom(const MicrophoneDeviceSettings& from);

    bool operator==(const MicrophoneDeviceSettings&) const = default;
};

using VideoDeviceSettingsMap = std::map<uint8_t, VideoDeviceSettings>;
using MicrophoneDeviceSettingsMap = std::map<uint8_t, MicrophoneDeviceSettings>;
using DeviceIndexSet = std::set<uint8_t>;

// Copies into target what it lacks from source, skipping excluded indices: a missing record
// is copied whole, an existing one only gains its absent fields. Target values always win.
template <class Record>
void MergeDeviceSettings(std::map<uint8_t, Record>& target, const std::map<uint8_t, Record>& source,
                         const DeviceIndexSet& excluded) {
    for (const auto& [index, record] : source) {
        if (excluded.count(index)) continue;
        auto it = target.find(index);
        if (it == target.end())
            target.emplace(index, record);
        else
            it->second.FillFrom(record);
    }
}

// A table of records guarded by its own plain mutex. Several operations are never
// combined under it: callers that need more than one table work on copies. Lock order:
// a settings file's lock before a table's mutex, never the reverse.
template <class Record>
class DeviceSettingsTable {
public:
    using Map = std::map<uint8_t, Record>;
    using Field = typename Record::Field;

    DeviceSettingsTable() = default;
    // The mutex belongs to the table: copies are plain maps (copy()), never tables.
    DeviceSettingsTable(const DeviceSettingsTable&) = delete;
    DeviceSettingsTable& operator=(const DeviceSettingsTable&) = delete;

    bool contains(uint8_t index) const {
        std::lock_guard<std::mutex> g(*mutex_);
        return map_.count(index) != 0;
    }
    // The whole record, but only when the selected field is present in it.
    std::optional<Record> get(uint8_t index, Field field) const {
        std::lock_guard<std::mutex> g(*mutex_);
        auto it = map_.find(index);
        if (it == map_.end() || !it->second.Has(field)) return std::nullopt;
        return it->second;
    }
    void ensure(uint8_t index) {
        std::lock_guard<std::mutex> g(*mutex_);
        map_.try_emplace(index);
    }
    void erase(uint8_t index) {
        std::lock_guard<std::mutex> g(*mutex_);
        map_.erase(index);
    }
    void clear() {
        std::lock_guard<std::mutex> g(*mutex_);
        map_.clear();
    }
    Map copy() const {
        std::lock_guard<std::mutex> g(*mutex_);
        return map_;
    }
    void assign(Map map) {
        std::lock_guard<std::mutex> g(*mutex_);
        map_ = std::move(map);
    }
    // Takes the other table's copy first, so the two mutexes are never held together.
    void assign(const DeviceSettingsTable& other) {
        if (&other == this) return;
        assign(other.copy());
    }
    // Makes one field of the record absent again (nothing when there is no record).
    void reset(uint8_t index, Field field) {
        std::lock_guard<std::mutex> g(*mutex_);
        auto it = map_.find(index);
        if (it != map_.end()) it->second.Reset(field);
    }
    // Changes the map under the table's mutex; f must not touch another table.
    template <class F>
    void modify(F&& f) {
        std::lock_guard<std::mutex> g(*mutex_);
        f(map_);
    }

    // Camera field setters; each creates the record when needed.
    void setDevicePath(uint8_t index, const std::string& path)
        requires std::is_same_v<Record, VideoDeviceSettings>
    {
        modify([&](Map& m) { m[index].devicePath = path; });
    }
    void setFPS(uint8_t index, int32_t fps)
        requires std::is_same_v<Record, VideoDeviceSettings>
    {
        modify([&](Map& m) { m[index].fps = fps; });
    }
    void setResolutionQuality(uint8_t index, int32_t quality)
        requires std::is_same_v<Record, VideoDeviceSettings>
    {
        modify([&](Map& m) { m[index].resolutionQuality = quality; });
    }
    void setEnabled(uint8_t index, bool enabled)
        requires std::is_same_v<Record, VideoDeviceSettings>
    {
        modify([&](Map& m) { m[index].enabled = enabled; });
    }
    // Enables the device only when the table already has a record for it.
    void enableIfPresent(uint8_t index)
        requires std::is_same_v<Record, VideoDeviceSettings>
    {
        modify([&](Map& m) {
            auto it = m.find(index);
            if (it != m.end()) it->second.enabled = true;
        });
    }

private:
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    Map map_;
};

using VideoDeviceSettingsTable = DeviceSettingsTable<VideoDeviceSettings>;
using MicrophoneDeviceSettingsTable = DeviceSettingsTable<MicrophoneDeviceSettings>;

// JSON of a table: one member per device named by its decimal index, holding the present
// fields. Reading always yields a new map (a non-object value yields an empty one); a
// member of the wrong type is skipped and its key ("<index>.<member>") goes to `report`.
void ReadJson(const Json::Value& json, VideoDeviceSettingsMap& out, const zplat::JsonMembers::Report& report = {});
void ReadJson(const Json::Value& json, MicrophoneDeviceSettingsMap& out, const zplat::JsonMembers::Report& report = {});
void WriteJson(Json::Value& json, const VideoDeviceSettingsMap& map);
void WriteJson(Json::Value& json, const MicrophoneDeviceSettingsMap& map);
// Writers that take the table's copy under its mutex first.
void WriteJson(Json::Value& json, const VideoDeviceSettingsTable& table);
void WriteJson(Json::Value& json, const MicrophoneDeviceSettingsTable& table);
