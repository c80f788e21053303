#pragma once
// The voice engine's audio path without a device: the device module calls the audio
// state's transport with 10 ms of captured audio and asks it for 10 ms to play. Captured
// audio goes to every sending audio chain; played audio is the mix of the remote tracks.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/WebRTC/RefCount.h"

namespace zrtc {

class AudioTransport {
public:
    virtual ~AudioTransport() = default;
    virtual int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                            size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                            int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                            uint32_t& newMicLevel) = 0;
    // nSamples is per channel; the samples are interleaved 16-bit.
    virtual int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                                     uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                                     int64_t* elapsedTimeMs, int64_t* ntpTimeMs) = 0;
};

struct AudioFrame {
    static constexpr size_t kMaxDataSizeSamples = 7680;  // 10 ms of 8 channels at 96 kHz
    int sample_rate_hz_ = 0;
    size_t samples_per_channel_ = 0;
    size_t num_channels_ = 1;
    bool muted_ = true;
    int16_t data_[kMaxDataSizeSamples] = {};
    const int16_t* data() const { return data_; }
    int16_t* mutable_data() {
        muted_ = false;
        return data_;
    }
};

class AudioMixer : public RefCountInterface {
public:
    class Source {
    public:
        enum class AudioFrameInfo { kNormal, kMuted, kError };
        virtual ~Source() = default;
        // Fills 10 ms at the rate asked for.
        virtual AudioFrameInfo GetAudioFrameWithInfo(int sampleRateHz, AudioFrame* frame) = 0;
        virtual int Ssrc() const = 0;
        virtual int PreferredSampleRate() const = 0;
    };
    virtual bool AddSource(Source* source) = 0;
    virtual void RemoveSource(Source* source) = 0;
    // 10 ms of every source summed (saturating), at the frame's sample rate.
    virtual void Mix(size_t numberOfChannels, AudioFrame* audioFrameForMixing) = 0;

protected:
    ~AudioMixer() override = default;
};

class AudioMixerImpl : public AudioMixer {
public:
    static scoped_refptr<AudioMixerImpl> Create();
    bool AddSource(Source* source) override;
    void RemoveSource(Source* source) override;
    void Mix(size_t numberOfChannels, AudioFrame* audioFrameForMixing) override;

protected:
    AudioMixerImpl() = default;
    ~AudioMixerImpl() override = default;

private:
    template <class T>
    friend class RefCountedObject;
    std::mutex lock_;
    std::vector<Source*> sources_;
};

// Settings of the capture processing. The processing element fixes them when it starts, so a
// running capture chain compares Version() with the one it was made from and brings itself
// up to date when they differ.
class AudioProcessing : public RefCountInterface {
public:
    struct Config {
        struct { bool enabled = false; } echo_canceller;
        struct {
            bool enabled = false;
            enum Level { kLow, kModerate, kHigh, kVeryHigh } level = kModerate;
        } noise_suppression;
        struct { bool enabled = false; } gain_controller1;
        struct { bool enabled = false; } high_pass_filter;
    };
    static scoped_refptr<AudioProcessing> Create();
    void ApplyConfig(const Config& config);
    Config GetConfig() const;
    bool AnyEnabled() const;
    // Counts the changes: ApplyConfig with settings other than those held adds one (the same
    // settings again add nothing). Read it before GetConfig: a change after that read leaves
    // a newer version behind, so it is never missed.
    uint64_t Version() const { return version_.load(std::memory_order_acquire); }

protected:
    AudioProcessing() = default;
    ~AudioProcessing() override = default;

private:
    template <class T>
    friend class RefCountedObject;
    mutable std::mutex lock_;
    Config config_;
    std::atomic<uint64_t> version_{0};
};

// Where captured audio goes: a sending audio chain.
// Decoded audio of one received stream, waiting for the mixer (48 kHz mono). Whatever waits
// here is heard that much later: audio decoded before the speaker started would otherwise stay
// in front of every later sample for the whole call. The speaker takes its frames unevenly
// on a busy machine, so a level that only peaks is left alone (cutting it loses words); what
// never drained in a whole second of frames taken is stale delay, and that is dropped.
class PlayoutBuffer {
public:
    static constexpr size_t kFrameSamples = 480;     // 10 ms
    static constexpr size_t kWindowFrames = 100;     // 1 s of frames taken
    static constexpr size_t kSlackSamples = 960;     // 20 ms kept in hand after a cut
    static constexpr size_t kMaxSamples = 48000;     // 1 s while nothing takes it

    void Push(const int16_t* samples, size_t count);
    // The next 10 ms, or false (and nothing taken) while less than that waits.
    bool Pull(int16_t* out);
    size_t Waiting() const { return samples_.size(); }
    size_t Dropped() const { return dropped_; }
    void Clear();

private:
    void DropOldest(size_t count);
    std::vector<int16_t> samples_;
    size_t dropped_ = 0;
    size_t windowPulls_ = 0;
    size_t windowLowest_ = SIZE_MAX;  // the least left waiting after a pull in this window
};

class AudioCaptureSink {
public:
    virtual ~AudioCaptureSink() = default;
    virtual void OnCapturedAudio(const int16_t* samples, size_t frames, size_t channels, int sampleRate) = 0;
};

class AudioState : public RefCountInterface {
public:
    struct Config {
        scoped_refptr<AudioMixer> audio_mixer;
        scoped_refptr<AudioProcessing> audio_processing;
    };
    static scoped_refptr<AudioState> Create(const Config& config);

    AudioTransport* audio_transport() { return &transport_; }
    AudioProcessing* audio_processing() const { return config_.audio_processing.get(); }
    AudioMixer* mixer() const { return config_.audio_mixer.get(); }
    // Off: captured audio is not sent, playout gives silence.
    void SetRecording(bool enabled) { recording_ = enabled; }
    void SetPlayout(bool enabled) { playout_ = enabled; }
    bool recording() const { return recording_; }
    bool playout() const { return playout_; }

    void AddSendingStream(AudioCaptureSink* sink);
    void RemoveSendingStream(AudioCaptureSink* sink);

protected:
    explicit AudioState(const Config& config);
    ~AudioState() override = default;

private:
    template <class T>
    friend class RefCountedObject;
    class Transport final : public AudioTransport {
    public:
        explicit Transport(AudioState* state) : state_(state) {}
        int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                        size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                        int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                        uint32_t& newMicLevel) override;
        int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels, uint32_t samplesPerSec,
                                 void* audioSamples, size_t& nSamplesOut, int64_t* elapsedTimeMs,
                                 int64_t* ntpTimeMs) override;

    private:
        AudioState* state_;
    };

    Config config_;
    Transport transport_{this};
    std::atomic<bool> recording_{true}, playout_{true};
    std::mutex lock_;  // held while captured audio is handed on, so a removed stream gets no more
    std::vector<AudioCaptureSink*> sending_;
};

}  // namespace zrtc
