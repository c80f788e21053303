/*
 * Converts tables of per-device camera and microphone settings between JSON and maps keyed by an
 * 8-bit device index. Reading goes from ReadJson through ReadTable, which handles the index names,
 * to the ReadRecord of the record type; writing takes the same path through WriteTable and
 * WriteRecord. Every setting is optional, and one that is unset stays unset in both directions,
 * which lets FillFrom lay one record over another. A new setting therefore needs a line in
 * ReadRecord, WriteRecord, Has, Reset and FillFrom of its type.
 */
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettings.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Both directions are built once, during static initialisation.
const std::map<RemotePermission, std::string> kPermissionText = {
    {DisallowRemote, "DisallowRemote"},
    {ModeratorsOnly, "ModeratorsOnly"},
    {Everyone, "Everyone"},
};
// The reverse of kPermissionText. A permission has to be in both tables: missing here it reads as
// DisallowRemote, missing there it is written as empty text.
const std::map<std::string, RemotePermission> kPermissionValue = {
    {"DisallowRemote", DisallowRemote},
    {"ModeratorsOnly", ModeratorsOnly},
    {"Everyone", Everyone},
};

// The test is whether a value is present, not what it is: a target holding false or 0 keeps it,
// and an empty source changes nothing.
template <class T>
void Fill(std::optional<T>& to, const std::optional<T>& from) {
    if (!to && from) to = from;
}

// Member names are decimal indices as std::stoi reads them ("2x" is 2); the low 8 bits
// give the index. Names without a leading number, or out of int range, are skipped.
bool IndexFromName(const std::string& name, uint8_t* index) {
    // The cast wraps instead of refusing: "300" gives 300 - 256 = 44 and "-1" gives 255. When
    // std::stoi throws, *index is left as it was.
    try {
        *index = static_cast<uint8_t>(std::stoi(name));
        return true;
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return false;
}

// A member of the wrong JSON type is reported and skipped; the record's other members are
// still read.
void ReadRecord(const zplat::JsonMembers& v, VideoDeviceSettings& r) {
    // Each line sets its field only if the member could be read as that type; otherwise the field
    // keeps its state, which is unset in a fresh record.
    if (auto x = v.Int("ResolutionQuality")) r.resolutionQuality = *x;
    if (auto x = v.Int("FPS")) r.fps = *x;
    if (auto x = v.String("DevicePath")) r.devicePath = *x;
    if (auto x = v.Bool("Mirrored")) r.mirrored = *x;
    if (auto x = v.String("DeviceName")) r.deviceName = *x;
    if (auto x = v.String("Label")) r.label = *x;
    if (auto x = v.Bool("Enable")) r.enabled = *x;
    // Unknown text still sets the field, to DisallowRemote. The record then counts as having a
    // permission, and FillFrom will not replace it.
    if (auto x = v.String("RemotePermission")) r.remotePermission = RemotePermissionFromString(*x);
    // A number a float cannot hold (1e39, say) has no blur level to become: it is refused
    // rather than turned into an infinite one.
    if (auto x = v.Number("VirtualBackgroundBlurLevel")) {
        // The range is tested on the double, before the cast, and by magnitude, so -1e39 is
        // refused like 1e39. A refused value leaves the field unset.
        if (std::isfinite(*x) && std::fabs(*x) <= std::numeric_limits<float>::max())
            r.virtualBackgroundBlurLevel = static_cast<float>(*x);
        else
            v.Malformed("VirtualBackgroundBlurLevel");
    }
    if (auto x = v.String("VirtualBackgroundFile")) r.virtualBackgroundFile = *x;
}

void ReadRecord(const zplat::JsonMembers& v, MicrophoneDeviceSettings& r) {
    if (auto x = v.String("DevicePath")) r.devicePath = *x;
    if (auto x = v.String("DeviceName")) r.deviceName = *x;
    if (auto x = v.String("Label")) r.label = *x;
    if (auto x = v.Bool("AudioProcessing")) r.audioProcessing = *x;
    if (auto x = v.Bool("AGC")) r.agc = *x;
    if (auto x = v.Bool("EchoCancellation")) r.echoCancellation = *x;
    // The key has to match the one in WriteRecord letter for letter, this spelling included, or
    // stored settings would no longer be found.
    if (auto x = v.Bool("NoiseSupression")) r.noiseSuppression = *x;
    if (auto x = v.String("RemotePermission")) r.remotePermission = RemotePermissionFromString(*x);
}

// Unset fields are left out rather than written as null or a default, so reading the result gives
// the same set of fields. A record with nothing set becomes an empty object.
Json::Value WriteRecord(const VideoDeviceSettings& r) {
    Json::Value v(Json::objectValue);
    if (r.resolutionQuality) v["ResolutionQuality"] = *r.resolutionQuality;
    if (r.fps) v["FPS"] = *r.fps;
    if (r.mirrored) v["Mirrored"] = *r.mirrored;
    if (r.devicePath) v["DevicePath"] = *r.devicePath;
    if (r.deviceName) v["DeviceName"] = *r.deviceName;
    if (r.label) v["Label"] = *r.label;
    if (r.enabled) v["Enable"] = *r.enabled;
    if (r.remotePermission) v["RemotePermission"] = RemotePermissionToString(*r.remotePermission);
    // Widening to double is exact, though the number may look longer in the text: 0.3 is written
    // as about 0.3000000119. Cast back to float it is the same value.
    if (r.virtualBackgroundBlurLevel) v["VirtualBackgroundBlurLevel"] = static_cast<double>(*r.virtualBackgroundBlurLevel);
    if (r.virtualBackgroundFile) v["VirtualBackgroundFile"] = *r.virtualBackgroundFile;
    return v;
}

Json::Value WriteRecord(const MicrophoneDeviceSettings& r) {
    Json::Value v(Json::objectValue);
    if (r.devicePath) v["DevicePath"] = *r.devicePath;
    if (r.deviceName) v["DeviceName"] = *r.deviceName;
    if (r.label) v["Label"] = *r.label;
    if (r.audioProcessing) v["AudioProcessing"] = *r.audioProcessing;
    if (r.agc) v["AGC"] = *r.agc;
    if (r.echoCancellation) v["EchoCancellation"] = *r.echoCancellation;
    if (r.noiseSuppression) v["NoiseSupression"] = *r.noiseSuppression;
    if (r.remotePermission) v["RemotePermission"] = RemotePermissionToString(*r.remotePermission);
    return v;
}

template <class Record>
void ReadTable(const Json::Value& json, std::map<uint8_t, Record>& out, const zplat::JsonMembers::Report& report) {
    // The old contents go first, so JSON that is not an object leaves an empty map, not the
    // previous settings.
    out.clear();
    if (!json.isObject()) return;
    for (auto it = json.begin(); it != json.end(); ++it) {
        uint8_t index = 0;
        const std::string name = it.name();
        // One bad name costs only its own entry, and it is skipped without a report.
        if (!IndexFromName(name, &index)) continue;
        // The record is made before its type is checked, so "3": null yields a record 3 with
        // nothing set. Names with the same low 8 bits share one record: "1" and "257" both fill
        // record 1, and where both have a member the one read later wins.
        Record& record = out[index];
        if (!it->isObject()) {
            // Null passes as an empty record without a report; any other type that is not an
            // object is reported by its name.
            if (report && !it->isNull()) report(name);
            continue;
        }
        // The name goes along as a prefix such as "2.", to tell which device a reported member
        // belongs to.
        ReadRecord(zplat::JsonMembers(*it, report, name + "."), record);
    }
}

template <class Record>
void WriteTable(Json::Value& json, const std::map<uint8_t, Record>& map) {
    // Replaces whatever the value held, so nothing from an earlier write remains; an empty map
    // gives an empty object, not null.
    json = Json::Value(Json::objectValue);
    // std::to_string promotes the 8-bit index to int, so index 7 becomes the text "7" and not a
    // character with code 7.
    for (const auto& [index, record] : map) json[std::to_string(index)] = WriteRecord(record);
}

}  // namespace

std::string RemotePermissionToString(RemotePermission permission) {
    auto it = kPermissionText.find(permission);
    return it == kPermissionText.end() ? std::string() : it->second;
}

// The match is exact, including case: "everyone" is not found and gives DisallowRemote, so
// unrecognised text never opens a device to remote users.
RemotePermission RemotePermissionFromString(const std::string& text) {
    auto it = kPermissionValue.find(text);
    return it == kPermissionValue.end() ? DisallowRemote : it->second;
}

// Tells a setting that was never given from one given as false, 0 or empty text. The switch has no
// default, which lets compilers warn when a new Field is missing; the return at the end serves
// values outside the enum.
bool VideoDeviceSettings::Has(Field field) const {
    switch (field) {
        case Field::DevicePath: return devicePath.has_value();
        case Field::Mirrored: return mirrored.has_value();
        case Field::ResolutionQuality: return resolutionQuality.has_value();
        case Field::FPS: return fps.has_value();
        case Field::DeviceName: return deviceName.has_value();
        case Field::Label: return label.has_value();
        case Field::Enable: return enabled.has_value();
        case Field::RemotePermission: return remotePermission.has_value();
        case Field::VirtualBackgroundBlurLevel: return virtualBackgroundBlurLevel.has_value();
        case Field::VirtualBackgroundFile: return virtualBackgroundFile.has_value();
    }
    return false;
}

// Makes the setting absent, not zero: WriteRecord then leaves it out and FillFrom may supply it
// again.
void VideoDeviceSettings::Reset(Field field) {
    switch (field) {
        case Field::DevicePath: devicePath.reset(); break;
        case Field::Mirrored: mirrored.reset(); break;
        case Field::ResolutionQuality: resolutionQuality.reset(); break;
        case Field::FPS: fps.reset(); break;
        case Field::DeviceName: deviceName.reset(); break;
        case Field::Label: label.reset(); break;
        case Field::Enable: enabled.reset(); break;
        case Field::RemotePermission: remotePermission.reset(); break;
        case Field::VirtualBackgroundBlurLevel: virtualBackgroundBlurLevel.reset(); break;
        case Field::VirtualBackgroundFile: virtualBackgroundFile.reset(); break;
    }
}

// This record's own values win. Called with several sources in turn, the first that has a setting
// provides it: with fps unset here, sources holding 15 and then 30 give 15.
void VideoDeviceSettings::FillFrom(const VideoDeviceSettings& from) {
    Fill(resolutionQuality, from.resolutionQuality);
    Fill(fps, from.fps);
    Fill(mirrored, from.mirrored);
    Fill(devicePath, from.devicePath);
    Fill(deviceName, from.deviceName);
    Fill(label, from.label);
    Fill(enabled, from.enabled);
    Fill(remotePermission, from.remotePermission);
    Fill(virtualBackgroundBlurLevel, from.virtualBackgroundBlurLevel);
    Fill(virtualBackgroundFile, from.virtualBackgroundFile);
}

bool MicrophoneDeviceSettings::Has(Field field) const {
    switch (field) {
        case Field::DevicePath: return devicePath.has_value();
        case Field::DeviceName: return deviceName.has_value();
        case Field::Label: return label.has_value();
        case Field::AudioProcessing: return audioProcessing.has_value();
        case Field::AGC: return agc.has_value();
        case Field::EchoCancellation: return echoCancellation.has_value();
        case Field::NoiseSupression: return noiseSuppression.has_value();
        case Field::RemotePermission: return remotePermission.has_value();
    }
    return false;
}

void MicrophoneDeviceSettings::Reset(Field field) {
    switch (field) {
        case Field::DevicePath: devicePath.reset(); break;
        case Field::DeviceName: deviceName.reset(); break;
        case Field::Label: label.reset(); break;
        case Field::AudioProcessing: audioProcessing.reset(); break;
        case Field::AGC: agc.reset(); break;
        case Field::EchoCancellation: echoCancellation.reset(); break;
        case Field::NoiseSupression: noiseSuppression.reset(); break;
        case Field::RemotePermission: remotePermission.reset(); break;
    }
}

// Same precedence as for video: only settings that are unset here are taken over.
void MicrophoneDeviceSettings::FillFrom(const MicrophoneDeviceSettings& from) {
    Fill(devicePath, from.devicePath);
    Fill(deviceName, from.deviceName);
    Fill(label, from.label);
    Fill(audioProcessing, from.audioProcessing);
    Fill(agc, from.agc);
    Fill(echoCancellation, from.echoCancellation);
    Fill(noiseSuppression, from.noiseSuppression);
    Fill(remotePermission, from.remotePermission);
}

// The overloads are the way in from outside, since the templates that do the work are local to
// this unit. `out` is replaced, not merged; merging is left to FillFrom.
void ReadJson(const Json::Value& json, VideoDeviceSettingsMap& out, const zplat::JsonMembers::Report& report) {
    ReadTable(json, out, report);
}
void ReadJson(const Json::Value& json, MicrophoneDeviceSettingsMap& out, const zplat::JsonMembers::Report& report) {
    ReadTable(json, out, report);
}
void WriteJson(Json::Value& json, const VideoDeviceSettingsMap& map) { WriteTable(json, map); }
void WriteJson(Json::Value& json, const MicrophoneDeviceSettingsMap& map) { WriteTable(json, map); }
// The table versions write from what copy() returns, so the loop does not walk the table itself.
void WriteJson(Json::Value& json, const VideoDeviceSettingsTable& table) { WriteTable(json, table.copy()); }
void WriteJson(Json::Value& json, const MicrophoneDeviceSettingsTable& table) { WriteTable(json, table.copy()); }
