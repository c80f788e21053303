/*
 * Stands in for the device module so that code driving it can be checked without sound hardware. A
 * test fills the device lists and default Guids, runs the code, then compares the calls list with
 * the order it expects. Setters, inits, starts and stops go through Call, which records them; the
 * queries leave no entry. The two init flags follow the init and stop calls, and the test can also
 * set them directly.
 */
#pragma once
// A main audio device module played by a script: device lists the test sets, every call
// recorded in order, initialisations that fail a given number of times.
#include <cstring>
#include <string>
#include <vector>

#include "MediaService/Audio/zumiAudioDevices.h"

namespace audio_test {

struct ScriptedModule : ZumiAudioDeviceModuleCalls {
    std::vector<AudioDeviceInfo> sinks, sources;  // Guid "" means the module reports none
    std::string defaultSink, defaultSource;
    std::vector<std::string> calls;
    bool playoutInit = false, recordingInit = false;
    int initPlayoutFailures = 0;
    int layer = 0;

    static int32_t Name(const std::vector<AudioDeviceInfo>& list, const std::string& def, uint16_t index, char* name,
                        char* guid) {
        // Index 65535 asks for the default device: the entry whose Guid equals def is returned, or
        // -1 when the list has none.
        if (index == 65535) {
            for (const auto& d : list)
                if (d.Guid == def) {
                    // At most 127 bytes are copied and the last of the 128 is left alone, so a
                    // longer name relies on the caller's buffer being zeroed.
                    std::strncpy(name, d.Name.c_str(), 127);
                    std::strncpy(guid, d.Guid.c_str(), 127);
                    return 0;
                }
            return -1;
        }
        if (index >= list.size()) return -1;
        std::strncpy(name, list[index].Name.c_str(), 127);
        std::strncpy(guid, list[index].Guid.c_str(), 127);
        return 0;
    }
    int16_t PlayoutDevices() override { return static_cast<int16_t>(sinks.size()); }
    int16_t RecordingDevices() override { return static_cast<int16_t>(sources.size()); }
    int32_t PlayoutDeviceName(uint16_t i, char n[128], char g[128]) override { return Name(sinks, defaultSink, i, n, g); }
    int32_t RecordingDeviceName(uint16_t i, char n[128], char g[128]) override {
        return Name(sources, defaultSource, i, n, g);
    }
    int32_t SetPlayoutDevice(uint16_t i) override { return Call("SetPlayoutDevice(" + std::to_string(i) + ")"); }
    int32_t SetRecordingDevice(uint16_t i) override { return Call("SetRecordingDevice(" + std::to_string(i) + ")"); }
    bool PlayoutIsInitialized() const override { return playoutInit; }
    bool RecordingIsInitialized() const override { return recordingInit; }
    int32_t StopPlayout() override {
        playoutInit = false;
        return Call("StopPlayout");
    }
    int32_t StopRecording() override {
        recordingInit = false;
        return Call("StopRecording");
    }
    int32_t InitPlayout() override {
        // Recorded before the outcome is decided, so failed attempts are listed too. With
        // initPlayoutFailures = 2 the first two calls return -5 and the third succeeds.
        Call("InitPlayout");
        if (initPlayoutFailures > 0) {
            --initPlayoutFailures;
            return -5;
        }
        playoutInit = true;
        return 0;
    }
    int32_t InitRecording() override {
        recordingInit = true;
        return Call("InitRecording");
    }
    int32_t StartPlayout() override { return Call("StartPlayout"); }
    int32_t StartRecording() override { return Call("StartRecording"); }
    int32_t SetSpeakerVolume(uint32_t v) override { return Call("SetSpeakerVolume(" + std::to_string(v) + ")"); }
    int32_t ActiveAudioLayer(int* l) const override {
        *l = layer;
        return 0;
    }
    // Returning 0 lets an override record itself and report success in one statement.
    int32_t Call(const std::string& c) {
        calls.push_back(c);
        return 0;
    }
};

}  // namespace audio_test
