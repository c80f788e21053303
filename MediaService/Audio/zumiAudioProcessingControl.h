#pragma once
// The processing and volume commands of the audio service: noise suppression, echo
// cancellation and gain control on the capture processing, the configured set of a
// microphone feed, the microphone volume and a remote user's playout volume.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "MediaService/Audio/zumiAudioLevels.h"

class ZumiAudioProcessingControl {
public:
    // Event ids of the audio service raised here.
    enum Event { AgcChange = 4, AecChange = 5, RecordingVolumeChange = 7 };
    // Kinds of the call report's audio settings.
    enum Setting { SettingAgc = 0, SettingAec = 1, SettingMicVolume = 3 };

    struct Environment {
        // The capture processing's configuration, read and applied as a whole.
        std::function<ZumiAudioProcessingConfig()> getConfig;
        std::function<void(const ZumiAudioProcessingConfig&)> applyConfig;
        std::recursive_mutex* deviceLock = nullptr;
        std::function<bool()> voiceEngineRunning;
        std::function<uint8_t()> activeMicFeed;
        std::function<std::optional<ZumiFeedProcessingSettings>(uint8_t feed)> feedSettings;
        std::function<void(int setting, int value)> postSetting;
        std::function<void(int event, int value)> raiseEvent;
        // The input mute, applied after the processing of a feed.
        std::function<void(bool muted)> setInputMute;
        std::function<bool()> inputMuted;
        // Microphone volume: the remembered value and the settings, then the device.
        std::function<void(int level)> storeMicVolume;
        std::function<int32_t(uint32_t level)> setMicrophoneVolume;
        // A remote user's receiver gain; false when the user has no receiver.
        std::function<bool(uint64_t uid, float gain)> setReceiverGain;
        std::function<void(uint64_t uid, int percent)> postUserVolume;
    };

    explicit ZumiAudioProcessingControl(Environment environment) : env_(std::move(environment)) {}

    int SetNS(bool enable);
    int SetEC(bool enable);
    int SetAGC(bool enable);
    // The settings page's switch of all processing of a feed (only while the engine runs).
    void EnableAudioProcessing();
    // At the engine's start and at a feed switch: the feed's noise, echo and gain settings,
    // then the remembered input mute.
    void ApplyConfiguredProcessing();
    // The entries' tasks: echo (gain) control follows the active feed's entry.
    void EnableAEC();
    void EnableAGC();
    void SetMicVolume(int level);
    void SetVolume(uint64_t uid, int volume);

private:
    void Change(const std::function<void(ZumiAudioProcessingConfig&)>& change);
    bool Running() const { return env_.voiceEngineRunning && env_.voiceEngineRunning(); }
    uint8_t Feed() const { return env_.activeMicFeed ? env_.activeMicFeed() : 0; }
    std::optional<ZumiFeedProcessingSettings> FeedSettings(uint8_t feed) const {
        return env_.feedSettings ? env_.feedSettings(feed) : std::nullopt;
    }

    Environment env_;
    std::recursive_mutex ownLock_;
};
