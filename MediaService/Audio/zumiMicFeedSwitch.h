#pragma once
// The main microphone (feed 0) and the auxiliary microphone feeds of the settings: which one
// the voice engine records, the device each feed names, and the switch between them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioProcessingControl.h"

class ZumiMicFeedSwitch {
public:
    enum Event { ActiveMicFeedChange = 13, RemoveMicFeedEvent = 15, MicFeedDeviceChange = 16 };
    static constexpr uint8_t kNoFeed = 255;

    struct Environment {
        std::function<void(std::function<void()>)> queueTask;
        // The device selection, which exists only once the engine has its device module.
        std::function<ZumiAudioDevices*()> devices;
        ZumiAudioProcessingControl* processing = nullptr;
        std::function<bool()> voiceEngineRunning;
        // The platform's hook after the devices were listed.
        std::function<void()> devicesListed;
        std::function<void(int event, int feed)> raiseEvent;
        std::function<void()> sendMicrophoneInfo;
        // Settings: each configured feed's device id, and the store of a feed's device.
        std::function<std::map<uint8_t, std::string>()> feedDeviceIds;
        std::function<void(uint8_t feed, const std::string& id, const std::string& name)> storeFeedDevice;
    };

    explicit ZumiMicFeedSwitch(Environment environment) : env_(std::move(environment)) {}

    uint8_t ActiveMicFeedId() const { return active_; }
    // The voice engine stopped: back to the main microphone.
    void ResetActiveFeed() { active_ = 0; }
    void SwitchActiveMicFeedId(uint8_t feed);
    // The settings forgot a feed: its removal is announced at once, the fall-back to the main
    // microphone follows on the audio queue.
    void RemoveMicFeed(uint8_t feed);
    // A feed's new device, from the settings; a feed that had that device loses it.
    void SetMicrophoneDevice(uint8_t feed, const std::string& deviceId, const std::string& deviceName);
    bool IsAnyAuxMicrophoneConfigured() const;

private:
    bool Running() const { return env_.voiceEngineRunning && env_.voiceEngineRunning(); }
    void Raise(int event, int feed) {
        if (env_.raiseEvent) env_.raiseEvent(event, feed);
    }
    void RecordFromActiveFeed();

    Environment env_;
    std::atomic<uint8_t> active_{0};
    ZumiLifeAnchor<ZumiMicFeedSwitch> anchor_{this};
};
