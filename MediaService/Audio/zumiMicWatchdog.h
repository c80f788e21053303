#pragma once
// Watching the local microphone: a tap that counts captured buffers, a watchdog that every
// 5 seconds reports a recording, unmuted microphone that delivered nothing, and the
// talk-while-muted detector that checks five times a second whether a muted user speaks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "MediaService/Audio/zumiAudioTiming.h"
#include "Platform/WebRTC/Audio.h"

// Sits between the device module and the voice engine's own transport and counts buffers.
class ZumiMicAudioTracker : public zrtc::AudioTransport {
public:
    ZumiMicAudioTracker(std::atomic<int>& packetsCaptured, zrtc::AudioTransport* wrapped)
        : packets_(packetsCaptured), wrapped_(wrapped) {}
    int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                    size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS, int32_t clockDrift,
                                    uint32_t currentMicLevel, bool keyPressed, uint32_t& newMicLevel) override;
    int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels, uint32_t samplesPerSec,
                             void* audioSamples, size_t& nSamplesOut, int64_t* elapsedTimeMs,
                             int64_t* ntpTimeMs) override;
    zrtc::AudioTransport* Wrapped() const { return wrapped_; }
    // The RMS level of the last captured block in -dBFS (0 loudest, 127 silence); none
    // before the first block.
    std::optional<int> CaptureLevelDbfs() const {
        const int level = captureDbfs_.load(std::memory_order_relaxed);
        return level < 0 ? std::nullopt : std::optional<int>(level);
    }

private:
    std::atomic<int> captureDbfs_{-1};
    std::atomic<int>& packets_;
    zrtc::AudioTransport* wrapped_;
};

class ZumiCaptureWatchdog {
public:
    struct Environment {
        ZumiAudioTiming timing = ZumiAudioTiming::Default();
        // False once the service is gone or its voice engine stopped: the chain ends.
        std::function<bool()> voiceEngineRunning;
        // The module's state, asked on the WebRTC worker thread (a blocking call).
        std::function<bool()> recording;
        std::function<bool()> recordingInitialized;
        std::function<bool()> microphoneMuted;
        // The module's microphone volume; nothing when it does not tell.
        std::function<std::optional<uint32_t>()> microphoneVolume;
        std::function<bool()> inputMuted;
        std::function<bool()> audioSuppressed;
        std::atomic<int>* packetsCaptured = nullptr;
    };

    explicit ZumiCaptureWatchdog(Environment environment);
    ~ZumiCaptureWatchdog();
    // Starts one chain of ticks, unless there is no microphone.
    void Start(int microphoneCount);

private:
    void ScheduleTick();
    void Tick();

    Environment env_;
    ZumiLifeAnchor<ZumiCaptureWatchdog> anchor_{this};
};

class ZumiTalkWhenMutedDetector {
public:
    struct Environment {
        ZumiAudioTiming timing = ZumiAudioTiming::Default();
        std::function<bool()> serviceExists;
        // Tick of the last mute (the service's MutedAtMs).
        std::function<uint64_t()> mutedAtMs;
        // The capture processing's speech probability, 0 to 1, when it has one.
        std::function<std::optional<float>()> speechProbability;
        std::function<bool()> inputMuted;
        std::function<bool()> anyUserHasChannel;
        std::function<void()> showAlert;
    };

    explicit ZumiTalkWhenMutedDetector(Environment environment);
    ~ZumiTalkWhenMutedDetector();

    // The microphone was muted: a new run of checks unless one is running.
    void OnMuted();
    // Unmuted: the checks stop.
    void OnUnmuted();
    // The alert may (or may not) be shown; both zero the counters.
    void Enable();
    void Disable();

    void ScheduleCheck(int generation);
    void Check(int generation);

    const int PeriodMs = 200;
    const unsigned int MinSamples = 15;
    const int AlertIntervalMs = 30000;
    std::atomic<bool> Checking{false};
    std::atomic<uint64_t> LastAlertMs{0};
    std::atomic<uint64_t> SpeechCount{0};
    std::atomic<uint64_t> SampleCount{0};
    std::atomic<int> Generation{0};
    std::atomic<bool> Enabled{true};

private:
    void ZeroCounters() {
        SpeechCount = 0;
        SampleCount = 0;
    }

    Environment env_;
    ZumiLifeAnchor<ZumiTalkWhenMutedDetector> anchor_{this};
};
