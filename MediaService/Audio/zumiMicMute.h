#pragma once
// The local microphone's mute: the remembered choice, kept in the media's one mute state that
// every sender of the microphone follows, and what muting and unmuting do beside it to the
// talk-while-muted detector, the peers and the device's own mute.
#include <atomic>
#include <cstdint>
#include <functional>

#include "MediaService/Audio/zumiAudioTiming.h"
#include "MediaService/Audio/zumiMicWatchdog.h"
#include "MediaService/zumiLocalMediaMute.h"

class ZumiMicMute {
public:
    struct Environment {
        ZumiAudioTiming timing = ZumiAudioTiming::Default();
        std::function<bool()> voiceEngineRunning;
        // The call report's mute-toggle setting (kind 4).
        std::function<void(bool mute)> postMuteSetting;
        // Where the choice is held; the senders follow it there.
        ZumiLocalMediaMute* state = &ZumiLocalMediaMute::Instance();
        ZumiTalkWhenMutedDetector* detector = nullptr;
        // The local audio state to every user with an audio record.
        std::function<void()> notifyPeers;
        std::function<void(bool mute)> raiseMuteEvent;
        // The device's own mute control; both empty when there is no device module.
        std::function<bool()> microphoneMuteIsAvailable;
        std::function<int32_t(bool mute)> setMicrophoneMute;
    };

    explicit ZumiMicMute(Environment environment) : env_(std::move(environment)) {}

    // The queued mute command: remembered always, applied while the engine runs.
    void MuteLocal(bool mute);
    int SetInputMute(bool mute);
    bool IsInputMuted() const;
    uint64_t MutedAtMs() const { return mutedAtMs_; }

private:
    Environment env_;
    std::atomic<uint64_t> mutedAtMs_{0};
};
