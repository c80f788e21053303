#include "Platform/WebRTC/Audio.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zrtc {

scoped_refptr<AudioMixerImpl> AudioMixerImpl::Create() {
    return scoped_refptr<AudioMixerImpl>(new RefCountedObject<AudioMixerImpl>());
}

bool AudioMixerImpl::AddSource(Source* source) {
    std::lock_guard g(lock_);
    if (!source || std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return false;
    sources_.push_back(source);
    return true;
}

void AudioMixerImpl::RemoveSource(Source* source) {
    std::lock_guard g(lock_);
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void AudioMixerImpl::Mix(size_t channels, AudioFrame* out) {
    const int rate = out->sample_rate_hz_ > 0 ? out->sample_rate_hz_ : 48000;
    const size_t frames = static_cast<size_t>(rate / 100);
    channels = std::clamp<size_t>(channels, 1, 8);
    if (frames * channels > AudioFrame::kMaxDataSizeSamples) {
        out->samples_per_channel_ = 0;
        return;
    }
    out->sample_rate_hz_ = rate;
    out->samples_per_channel_ = frames;
    out->num_channels_ = channels;
    out->muted_ = true;
    std::vector<int32_t> sum(frames * channels, 0);
    AudioFrame part;
    std::lock_guard g(lock_);
    for (Source* source : sources_) {
        part.sample_rate_hz_ = rate;
        part.samples_per_channel_ = frames;
        part.num_channels_ = 1;
        part.muted_ = true;
        if (source->GetAudioFrameWithInfo(rate, &part) != Source::AudioFrameInfo::kNormal || part.muted_) continue;
        if (part.samples_per_channel_ != frames || part.num_channels_ == 0) continue;
        out->muted_ = false;
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < channels; ++c)
                // A mono source goes to every channel; a source with other channels maps by index.
                sum[i * channels + c] += part.data_[i * part.num_channels_ + std::min(c, part.num_channels_ - 1)];
    }
    for (size_t i = 0; i < sum.size(); ++i) out->data_[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
}

scoped_refptr<AudioProcessing> AudioProcessing::Create() {
    return scoped_refptr<AudioProcessing>(new RefCountedObject<AudioProcessing>());
}

namespace {
bool SameProcessing(const AudioProcessing::Config& a, const AudioProcessing::Config& b) {
    return a.echo_canceller.enabled == b.echo_canceller.enabled &&
           a.noise_suppression.enabled == b.noise_suppression.enabled &&
           a.noise_suppression.level == b.noise_suppression.level &&
           a.gain_controller1.enabled == b.gain_controller1.enabled &&
           a.high_pass_filter.enabled == b.high_pass_filter.enabled;
}
}  // namespace

void AudioProcessing::ApplyConfig(const Config& config) {
    std::lock_guard g(lock_);
    if (SameProcessing(config_, config)) return;
    config_ = config;
    version_.fetch_add(1, std::memory_order_acq_rel);
}

AudioProcessing::Config AudioProcessing::GetConfig() const {
    std::lock_guard g(lock_);
    return config_;
}

bool AudioProcessing::AnyEnabled() const {
    std::lock_guard g(lock_);
    return config_.echo_canceller.enabled || config_.noise_suppression.enabled || config_.gain_controller1.enabled ||
           config_.high_pass_filter.enabled;
}

scoped_refptr<AudioState> AudioState::Create(const Config& config) {
    return scoped_refptr<AudioState>(new RefCountedObject<AudioState>(config));
}

AudioState::AudioState(const Config& config) : config_(config) {
    if (!config_.audio_mixer) config_.audio_mixer = AudioMixerImpl::Create();
    if (!config_.audio_processing) config_.audio_processing = AudioProcessing::Create();
}

void AudioState::AddSendingStream(AudioCaptureSink* sink) {
    std::lock_guard g(lock_);
    if (std::find(sending_.begin(), sending_.end(), sink) == sending_.end()) sending_.push_back(sink);
}

void AudioState::RemoveSendingStream(AudioCaptureSink* sink) {
    std::lock_guard g(lock_);
    sending_.erase(std::remove(sending_.begin(), sending_.end(), sink), sending_.end());
}

int32_t AudioState::Transport::RecordedDataIsAvailable(const void* audioSamples, size_t nSamples,
                                                       size_t nBytesPerSample, size_t nChannels,
                                                       uint32_t samplesPerSec, uint32_t, int32_t, uint32_t currentMicLevel,
                                                       bool, uint32_t& newMicLevel) {
    newMicLevel = currentMicLevel;
    if (!audioSamples || nChannels == 0 || nChannels > 8 || nBytesPerSample != 2 * nChannels || samplesPerSec < 8000 ||
        samplesPerSec > 96000)
        return -1;
    if (!state_->recording_) return 0;
    std::lock_guard g(state_->lock_);
    for (AudioCaptureSink* sink : state_->sending_)
        sink->OnCapturedAudio(static_cast<const int16_t*>(audioSamples), nSamples, nChannels,
                              static_cast<int>(samplesPerSec));
    return 0;
}

int32_t AudioState::Transport::NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                                                uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                                                int64_t* elapsedTimeMs, int64_t* ntpTimeMs) {
    nSamplesOut = 0;
    if (elapsedTimeMs) *elapsedTimeMs = -1;
    if (ntpTimeMs) *ntpTimeMs = -1;
    if (!audioSamples || nChannels == 0 || nChannels > 8 || nBytesPerSample != 2 * nChannels ||
        nSamples != samplesPerSec / 100 || nSamples * nChannels > AudioFrame::kMaxDataSizeSamples)
        return -1;
    auto* out = static_cast<int16_t*>(audioSamples);
    if (!state_->playout_) {
        std::memset(out, 0, nSamples * nBytesPerSample);
        nSamplesOut = nSamples;
        return 0;
    }
    AudioFrame frame;
    frame.sample_rate_hz_ = static_cast<int>(samplesPerSec);
    state_->mixer()->Mix(nChannels, &frame);
    if (frame.samples_per_channel_ != nSamples) {
        std::memset(out, 0, nSamples * nBytesPerSample);
    } else {
        std::memcpy(out, frame.data_, nSamples * nBytesPerSample);
    }
    nSamplesOut = nSamples;
    return 0;
}

void PlayoutBuffer::Push(const int16_t* samples, size_t count) {
    if (!samples || count == 0) return;
    samples_.insert(samples_.end(), samples, samples + count);
    if (samples_.size() > kMaxSamples) DropOldest(samples_.size() - kMaxSamples);
}

bool PlayoutBuffer::Pull(int16_t* out) {
    if (samples_.size() < kFrameSamples) {
        windowLowest_ = 0;  // ran dry: nothing waiting is stale
        return false;
    }
    std::memcpy(out, samples_.data(), kFrameSamples * sizeof(int16_t));
    samples_.erase(samples_.begin(), samples_.begin() + kFrameSamples);
    windowLowest_ = std::min(windowLowest_, samples_.size());
    if (++windowPulls_ >= kWindowFrames) {
        if (windowLowest_ > kSlackSamples) DropOldest(windowLowest_ - kSlackSamples);
        windowPulls_ = 0;
        windowLowest_ = SIZE_MAX;
    }
    return true;
}

void PlayoutBuffer::Clear() {
    samples_.clear();
    windowPulls_ = 0;
    windowLowest_ = SIZE_MAX;
}

void PlayoutBuffer::DropOldest(size_t count) {
    count = std::min(count, samples_.size());
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(count));
    dropped_ += count;
}

}  // namespace zrtc

#include "Platform/WebRTC/AudioDevice.h"

namespace zrtc {

const char* AudioLayerName(int layer) {
    switch (layer) {
        case AudioDeviceModule::kPlatformDefaultAudio: return "kAudioPlatformDefault";
        case AudioDeviceModule::kWindowsCoreAudio: return "kAudioWindowsCore";
        case AudioDeviceModule::kWindowsCoreAudio2: return "kWindowsCoreAudio2";
        case AudioDeviceModule::kLinuxAlsaAudio: return "kLinuxAlsaAudio";
        case AudioDeviceModule::kLinuxPulseAudio: return "kLinuxPulseAudio";
        case AudioDeviceModule::kAndroidJavaAudio: return "kAndroidJavaAudio";
        case AudioDeviceModule::kAndroidOpenSLESAudio: return "kAndroidOpenSLESAudio";
        case AudioDeviceModule::kAndroidJavaInputAndOpenSLESOutputAudio: return "kAndroidJavaInputAndOpenSLESOutputAudio";
        case AudioDeviceModule::kAndroidAAudioAudio: return "kAndroidAAudioAudio";
        case AudioDeviceModule::kAndroidJavaInputAndAAudioOutputAudio: return "kAndroidJavaInputAndAAudioOutputAudio";
        case AudioDeviceModule::kDummyAudio: return "kDummyAudio";
        default: return "unknown layer";
    }
}

}  // namespace zrtc
