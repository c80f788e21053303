#pragma once
// The audio service's components over the engine's device modules: device selection over
// the main module, the alert device over the playout-only one, and the module's device
// reports in the terms device selection reads.
#include <string>

#include "MediaService/Audio/zumiAlertPlayout.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "Platform/WebRTC/AudioDevice.h"

class ZumiModuleDeviceCalls : public ZumiAudioDeviceModuleCalls {
public:
    explicit ZumiModuleDeviceCalls(zrtc::scoped_refptr<zrtc::AudioDeviceModule> module) : module_(std::move(module)) {}
    int16_t PlayoutDevices() override { return module_->PlayoutDevices(); }
    int16_t RecordingDevices() override { return module_->RecordingDevices(); }
    int32_t PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) override {
        return module_->PlayoutDeviceName(index, name, guid);
    }
    int32_t RecordingDeviceName(uint16_t index, char name[128], char guid[128]) override {
        return module_->RecordingDeviceName(index, name, guid);
    }
    int32_t SetPlayoutDevice(uint16_t index) override { return module_->SetPlayoutDevice(index); }
    int32_t SetRecordingDevice(uint16_t index) override { return module_->SetRecordingDevice(index); }
    bool PlayoutIsInitialized() const override { return module_->PlayoutIsInitialized(); }
    bool RecordingIsInitialized() const override { return module_->RecordingIsInitialized(); }
    int32_t StopPlayout() override { return module_->StopPlayout(); }
    int32_t StopRecording() override { return module_->StopRecording(); }
    int32_t InitPlayout() override { return module_->InitPlayout(); }
    int32_t InitRecording() override { return module_->InitRecording(); }
    int32_t StartPlayout() override { return module_->StartPlayout(); }
    int32_t StartRecording() override { return module_->StartRecording(); }
    int32_t SetSpeakerVolume(uint32_t volume) override { return module_->SetSpeakerVolume(volume); }
    int32_t ActiveAudioLayer(int* layer) const override;

private:
    zrtc::scoped_refptr<zrtc::AudioDeviceModule> module_;
};

class ZumiModuleAlertPlayout : public ZumiAlertPlayout {
public:
    explicit ZumiModuleAlertPlayout(zrtc::scoped_refptr<zrtc::AudioDeviceModule> module) : module_(std::move(module)) {}
    bool Initialized() const override { return module_->Initialized(); }
    int32_t Init() override { return module_->Init(); }
    int32_t SetPlayoutDevice(uint16_t index) override { return module_->SetPlayoutDevice(index); }
    bool PlayoutIsInitialized() const override { return module_->PlayoutIsInitialized(); }
    int32_t InitPlayout() override { return module_->InitPlayout(); }
    int32_t StartPlayout() override { return module_->StartPlayout(); }
    int32_t StopPlayout() override { return module_->StopPlayout(); }
    bool Playing() const override { return module_->Playing(); }

private:
    zrtc::scoped_refptr<zrtc::AudioDeviceModule> module_;
};

// A report of the module as device selection takes it: the kind and the device's id (the
// new default's for a default change).
struct ZumiModuleDeviceChange {
    AudioDeviceChange Change;
    std::string DeviceId;
};
ZumiModuleDeviceChange ZumiFromModuleDeviceChange(const zrtc::AudioDeviceChange& change);
