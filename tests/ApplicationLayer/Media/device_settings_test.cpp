/*
 * Checks the per-device settings records, whose fields may each be absent, through their tables,
 * their JSON form and their merging. Records are kept by a small device index, and the difference
 * between an absent field and one holding false, zero or empty text runs through all the tests.
 * The JSON tests mostly read a text into a map and write it back, so the compact output shows
 * which fields survived. The video records get the wide coverage, and the microphone records are
 * checked more briefly for the same rules.
 */
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/JsonText.h"

namespace {

// With an empty indentation the writer puts everything on one line without spaces, and JsonCpp
// keeps object members sorted by name, so the result can be compared with a literal text.
std::string Compact(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Builds a record inside an expression; the fields that f leaves alone stay absent.
VideoDeviceSettings Video(std::function<void(VideoDeviceSettings&)> f) {
    VideoDeviceSettings r;
    f(r);
    return r;
}

TEST(DeviceSettingsTable, GetReturnsTheRecordOnlyWhenTheAskedFieldIsPresent) {
    VideoDeviceSettingsTable t;
    t.modify([](VideoDeviceSettingsMap& m) { m[1].deviceName = "Cam"; });
    t.setFPS(2, 24);

    // The field is a plain int so that the rows can also hold selectors no enumerator has, such as
    // 10 and -1. These must give nothing even for index 1, which has a record.
    struct Case {
        uint8_t index;
        int field;
        bool found;
    } cases[] = {
        {1, static_cast<int>(VideoSettingField::DeviceName), true},
        {1, static_cast<int>(VideoSettingField::FPS), false},  // the record exists, the field does not
        {2, static_cast<int>(VideoSettingField::FPS), true},
        {3, static_cast<int>(VideoSettingField::FPS), false},
        {1, 10, false},  // selector outside the list
        {1, -1, false},
    };
    for (const auto& c : cases) {
        auto r = t.get(c.index, static_cast<VideoSettingField>(c.field));
        EXPECT_EQ(c.found, r.has_value()) << int(c.index) << "/" << c.field;
        if (r && c.index == 1) {
            EXPECT_EQ("Cam", r->deviceName.value_or(""));
        }
    }

    MicrophoneDeviceSettingsTable mics;
    // The stored value is false, yet the lookup below must succeed: presence decides, not the
    // value.
    mics.modify([](MicrophoneDeviceSettingsMap& m) { m[0].agc = false; });
    EXPECT_TRUE(mics.get(0, MicrophoneSettingField::AGC));
    EXPECT_FALSE(mics.get(0, MicrophoneSettingField::NoiseSupression));
}

TEST(DeviceSettingsTable, SettersResetAndAssign) {
    VideoDeviceSettingsTable t;
    // Enabling must not create a record, so index 4 is still missing until ensure makes one with
    // every field absent.
    t.enableIfPresent(4);
    EXPECT_FALSE(t.contains(4));
    t.ensure(4);
    EXPECT_TRUE(t.copy().at(4) == VideoDeviceSettings{});
    t.enableIfPresent(4);
    t.setDevicePath(4, "/dev/video4");
    t.setResolutionQuality(4, 3);
    EXPECT_EQ(true, t.copy().at(4).enabled);
    t.reset(4, VideoSettingField::DevicePath);
    t.reset(9, VideoSettingField::DevicePath);  // no record: nothing happens
    // A snapshot, unaffected by later changes to t, which lets the self-assignment below be
    // compared with the state before it.
    const auto m = t.copy();
    EXPECT_FALSE(m.at(4).devicePath);
    EXPECT_EQ(3, m.at(4).resolutionQuality);

    t.assign(t);
    EXPECT_EQ(m, t.copy());
    VideoDeviceSettingsTable other;
    other.assign(t);
    t.erase(4);
    EXPECT_FALSE(t.contains(4));
    EXPECT_TRUE(other.contains(4));  // a copy, not a shared map
    other.clear();
    EXPECT_TRUE(other.copy().empty());
}

TEST(DeviceSettingsJson, ReadingFollowsTheMemberRules) {
    // An index is one byte, so the name 300 becomes 300 - 256 = 44 and -1 becomes 255, while
    // 99999999999 is too large to be read as a number and is dropped. Skipped names and a top
    // level that is no object go unreported; only values of the wrong type or range are. For the
    // blur level the limit is that of a float, about 3.4e38: 1e39 is refused, and 3e38 is kept but
    // comes back as the nearest float, hence its long digits.
    struct Case {
        const char* label;
        const char* json;
        const char* expectWritten;  // the map written back, compact
        // A bad member is named as record.member and a bad record by its name alone. The order is
        // part of the check, and it follows neither the JSON text nor the alphabet: the row with
        // three bad members expects Mirrored, Label, Enable. Rows that omit this expect no report.
        const char* reported = "";  // the malformed keys, comma-separated
    } cases[] = {
        {"not an object", "[1,2]", "{}"},
        {"name 300 is index 44", R"({"300": {"FPS": 7}})", R"({"44":{"FPS":7}})"},
        {"leading digits count", R"({"2x": {"Label": "L"}})", R"({"2":{"Label":"L"}})"},
        {"negative name keeps its low bits", R"({"-1": {"Label": "L"}})", R"({"255":{"Label":"L"}})"},
        {"names without a number or out of range are skipped",
         R"({"cam": {"FPS": 1}, "99999999999": {"FPS": 2}, "1": {"FPS": 3}})", R"({"1":{"FPS":3}})"},
        {"a wrong type skips only its member", R"({"0": {"FPS": "fast", "Label": "Front"}})",
         R"({"0":{"Label":"Front"}})", "0.FPS"},
        {"fields around the bad one stay", R"({"0": {"ResolutionQuality": 1, "FPS": "x", "DevicePath": "p"}})",
         R"({"0":{"DevicePath":"p","ResolutionQuality":1}})", "0.FPS"},
        {"numbers are not texts, nor texts booleans",
         R"({"0": {"Label": 5, "Mirrored": "true", "Enable": 1, "VirtualBackgroundBlurLevel": 0.5}})",
         R"({"0":{"VirtualBackgroundBlurLevel":0.5}})", "0.Mirrored,0.Label,0.Enable"},
        {"a blur level no float holds is refused, a large one kept",
         R"({"0": {"VirtualBackgroundBlurLevel": 1e39}, "1": {"VirtualBackgroundBlurLevel": -1e300},
             "2": {"VirtualBackgroundBlurLevel": 3e38}})",
         R"({"0":{},"1":{},"2":{"VirtualBackgroundBlurLevel":3.0000000054977558e+38}})",
         "0.VirtualBackgroundBlurLevel,1.VirtualBackgroundBlurLevel"},
        {"null members read as empty values", R"({"0": {"FPS": null, "Label": null, "Enable": null}})",
         R"({"0":{"Enable":false,"FPS":0,"Label":""}})"},
        {"unknown permission is DisallowRemote", R"({"0": {"RemotePermission": "Anyone"}})",
         R"({"0":{"RemotePermission":"DisallowRemote"}})"},
        {"a record that is not an object is empty", R"({"3": 5})", R"({"3":{}})", "3"},
        {"the next record is still read", R"({"0": {"FPS": []}, "1": {"Mirrored": true}})",
         R"({"0":{},"1":{"Mirrored":true}})", "0.FPS"},
    };
    for (const auto& c : cases) {
        VideoDeviceSettingsMap m;
        m[200].label = "stale";  // reading always starts from an empty map
        std::string reported;
        ReadJson(Parse(c.json), m, [&](const std::string& key) { reported += (reported.empty() ? "" : ",") + key; });
        Json::Value out;
        // Absent fields are not written, so a refused member shows as missing here, while a null
        // one shows as false, 0 or empty text.
        WriteJson(out, m);
        EXPECT_EQ(c.expectWritten, Compact(out)) << c.label;
        EXPECT_EQ(c.reported, reported) << c.label;
    }
}

TEST(DeviceSettingsJson, WritingRoundTripsAndOrdersMembersAsText) {
    VideoDeviceSettingsTable t;
    t.modify([](VideoDeviceSettingsMap& m) {
        m[2] = Video([](VideoDeviceSettings& r) {
            r.resolutionQuality = 4;
            r.fps = 15;
            r.mirrored = false;
            r.devicePath = "/dev/video0";
            r.deviceName = "Cam \"A\"";
            r.label = "Front";
            r.enabled = true;
            r.remotePermission = ModeratorsOnly;
            // 0.5 is exact in binary, so the trip through decimal text can be compared for
            // equality.
            r.virtualBackgroundBlurLevel = 0.5f;
            r.virtualBackgroundFile = "/bg.png";
        });
        // A value outside the named permissions does not round-trip: it is written as an empty
        // text, and reading that gives DisallowRemote, as for other unknown names.
        m[10].remotePermission = static_cast<RemotePermission>(7);
    });
    Json::Value out;
    WriteJson(out, t);
    const std::string text = Compact(out);
    // Members are ordered as text, not as numbers: "10" comes before "2" because the character 1
    // sorts before 2.
    EXPECT_LT(text.find("\"10\""), text.find("\"2\""));
    EXPECT_NE(std::string::npos, text.find(R"("10":{"RemotePermission":""})")) << text;

    VideoDeviceSettingsMap back;
    ReadJson(Parse(text), back);
    EXPECT_EQ(t.copy().at(2), back.at(2));
    EXPECT_EQ(DisallowRemote, back.at(10).remotePermission);

    MicrophoneDeviceSettingsMap mics;
    // The values go in by position, so reordering the struct's fields changes what this line
    // means. The expected text below names each member and shows such a shift wherever the values
    // differ.
    mics[0] = {"/dev/snd", "Mic", "Desk", true, false, true, false, Everyone};
    Json::Value micJson;
    WriteJson(micJson, mics);
    EXPECT_EQ(
        R"({"0":{"AGC":false,"AudioProcessing":true,"DeviceName":"Mic","DevicePath":"/dev/snd",)"
        R"("EchoCancellation":true,"Label":"Desk","NoiseSupression":false,"RemotePermission":"Everyone"}})",
        Compact(micJson));
    MicrophoneDeviceSettingsMap micBack;
    ReadJson(micJson, micBack);
    EXPECT_EQ(mics, micBack);
}

// Merging works field by field, not record by record: record 0 keeps its blur level and gains the
// file, and record 1 keeps 30 over 15 yet takes the label. Record 2, unknown to the target, is
// copied whole.
TEST(DeviceSettingsMerge, TargetWinsGapsAreFilledExcludedAreSkipped) {
    VideoDeviceSettingsMap target, source;
    target[0].virtualBackgroundBlurLevel = 0.25f;
    target[1].fps = 30;
    source[0].virtualBackgroundFile = "/bg.png";
    source[1].fps = 15;
    source[1].label = "Side";
    source[2].deviceName = "New";
    source[3].deviceName = "Removed";
    MergeDeviceSettings(target, source, DeviceIndexSet{3});

    // The size comes first, and as an ASSERT, because target[2] below would itself insert an empty
    // record if the merge had not made one.
    ASSERT_EQ(3u, target.size());
    EXPECT_EQ(0.25f, target[0].virtualBackgroundBlurLevel);
    EXPECT_EQ("/bg.png", target[0].virtualBackgroundFile);
    EXPECT_EQ(30, target[1].fps);
    EXPECT_EQ("Side", target[1].label);
    EXPECT_EQ(source[2], target[2]);
    EXPECT_FALSE(target.count(3));

    MicrophoneDeviceSettingsMap mt, ms;
    // A false already set is a value, not a gap, so the source's true must not replace it.
    mt[0].audioProcessing = false;
    ms[0].audioProcessing = true;
    ms[0].agc = true;
    MergeDeviceSettings(mt, ms, {});
    EXPECT_EQ(false, mt[0].audioProcessing);
    EXPECT_EQ(true, mt[0].agc);
}

}  // namespace
