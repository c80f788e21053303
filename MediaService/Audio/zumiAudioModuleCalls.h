/*
 * Adapts a zrtc::AudioDeviceModule that can be absent at run time to the interfaces that device
 * selection and the alert player call. Both adapters reach their module through one guarded call,
 * which asks the lookup afresh and falls back to a fixed value when that gives null: -1 for
 * commands, zero for device counts, false for states such as a running playout. A caller therefore
 * sees a missing module as an ordinary device failure and needs no check of its own. The adapters
 * hold no state besides the lookup.
 */
#pragma once
// The audio service's components over the engine's device modules: device selection over
// the main module, the alert device over the playout-only one, and the module's device
// reports in the terms device selection reads. Each call looks the module up, so that the
// engine's clean-up ends the modules' lives (a call after it fails) rather than this.
#include <functional>
#include <string>

#include "MediaService/Audio/zumiAlertPlayout.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "Platform/WebRTC/AudioDevice.h"

// Each call through the module the lookup names now; the given result without one.
class ZumiModuleLookup {
public:
    using Lookup = std::function<zrtc::AudioDeviceModule*()>;
    // The function must be callable, since Call invokes it without a check; it may return null.
    explicit ZumiModuleLookup(Lookup module) : module_(std::move(module)) {}

protected:
    // R is deduced from the fallback, so callers spell its type, as in int16_t(0) or int32_t(-1),
    // to match what they return.
    template <class R, class F>
    R Call(R none, F call) const {
        // The pointer serves this one call and is not kept, because the module may be gone by the
        // next.
        zrtc::AudioDeviceModule* m = module_();
        return m ? call(*m) : none;
    }

private:
    Lookup module_;
};

// Inheriting the lookup privately keeps Call out of what users of the interface can reach.
class ZumiModuleDeviceCalls : public ZumiAudioDeviceModuleCalls, private ZumiModuleLookup {
public:
    using ZumiModuleLookup::ZumiModuleLookup;
    int16_t PlayoutDevices() override {
        // No module reads as no devices, so a loop over the indices runs zero times.
        return Call(int16_t(0), [&](zrtc::AudioDeviceModule& m) { return m.PlayoutDevices(); });
    }
    int16_t RecordingDevices() override {
        return Call(int16_t(0), [&](zrtc::AudioDeviceModule& m) { return m.RecordingDevices(); });
    }
    int32_t PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) override {
        // When the module is missing, the name and guid buffers stay as the caller passed them, so
        // read them only after a result of 0.
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.PlayoutDeviceName(index, name, guid); });
    }
    int32_t RecordingDeviceName(uint16_t index, char name[128], char guid[128]) override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.RecordingDeviceName(index, name, guid); });
    }
    int32_t SetPlayoutDevice(uint16_t index) override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.SetPlayoutDevice(index); });
    }
    int32_t SetRecordingDevice(uint16_t index) override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.SetRecordingDevice(index); });
    }
    bool PlayoutIsInitialized() const override {
        return Call(false, [&](zrtc::AudioDeviceModule& m) { return m.PlayoutIsInitialized(); });
    }
    bool RecordingIsInitialized() const override {
        return Call(false, [&](zrtc::AudioDeviceModule& m) { return m.RecordingIsInitialized(); });
    }
    int32_t StopPlayout() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.StopPlayout(); });
    }
    int32_t StopRecording() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.StopRecording(); });
    }
    int32_t InitPlayout() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.InitPlayout(); });
    }
    int32_t InitRecording() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.InitRecording(); });
    }
    int32_t StartPlayout() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.StartPlayout(); });
    }
    int32_t StartRecording() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.StartRecording(); });
    }
    int32_t SetSpeakerVolume(uint32_t volume) override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.SetSpeakerVolume(volume); });
    }
    // Needs more than a plain forward: the module reports its layer as an enum, while this
    // interface takes an int.
    int32_t ActiveAudioLayer(int* layer) const override;
};

class ZumiModuleAlertPlayout : public ZumiAlertPlayout, private ZumiModuleLookup {
public:
    using ZumiModuleLookup::ZumiModuleLookup;
    bool Initialized() const override {
        return Call(false, [&](zrtc::AudioDeviceModule& m) { return m.Initialized(); });
    }
    int32_t Init() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.Init(); });
    }
    int32_t SetPlayoutDevice(uint16_t index) override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.SetPlayoutDevice(index); });
    }
    bool PlayoutIsInitialized() const override {
        return Call(false, [&](zrtc::AudioDeviceModule& m) { return m.PlayoutIsInitialized(); });
    }
    int32_t InitPlayout() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.InitPlayout(); });
    }
    int32_t StartPlayout() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.StartPlayout(); });
    }
    int32_t StopPlayout() override {
        return Call(int32_t(-1), [&](zrtc::AudioDeviceModule& m) { return m.StopPlayout(); });
    }
    bool OnDefaultSpeaker() const override {
        // Without a module the answer is true, which keeps the service from playing a second copy
        // on the default speaker. An empty chosen guid counts as the default too: "" gives true,
        // while "a" against a default of "b" gives false.
        return Call(true, [&](zrtc::AudioDeviceModule& m) {
            const std::string chosen = m.PlayoutGuid();
            return chosen.empty() || chosen == m.DefaultPlayoutGuid();
        });
    }
    bool Playing() const override {
        return Call(false, [&](zrtc::AudioDeviceModule& m) { return m.Playing(); });
    }
};

// A report of the module as device selection takes it: the kind and the device's id (the
// new default's for a default change).
struct ZumiModuleDeviceChange {
    // For a changed default this also tells playback from capture, which the module reports in a
    // separate playout flag.
    AudioDeviceChange Change;
    std::string DeviceId;
};
ZumiModuleDeviceChange ZumiFromModuleDeviceChange(const zrtc::AudioDeviceChange& change);
