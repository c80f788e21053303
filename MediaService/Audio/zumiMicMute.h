#pragma once
// The local microphone's mute: the remembered choice, and what muting and unmuting do to the
// sender, the talk-while-muted detector, the conference, the peers and the device's own mute.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "MediaService/Audio/zumiAudioTiming.h"
#include "MediaService/Audio/zumiMicWatchdog.h"

class ZumiMicMute {
public:
    struct Environment {
        ZumiAudioTiming timing = ZumiAudioTiming::Default();
        std::function<bool()> voiceEngineRunning;
        // The call report's mute-toggle setting (kind 4).
        std::function<void(bool mute)> postMuteSetting;
        // The WebRTC sender's mute; empty while there is no sender.
        std::function<void(bool mute)> senderMute;
        ZumiTalkWhenMutedDetector* detector = nullptr;
        // The conference service's muted flag, dispatched on its queue.
        std::function<void(bool muted)> conferenceMuted;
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
    mutable std::recursive_mutex micStateLock_;
    bool muted_ = false;
    std::atomic<uint64_t> mutedAtMs_{0};
};
