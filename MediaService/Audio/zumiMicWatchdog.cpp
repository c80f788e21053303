/*
 * Measures and counts captured audio on its way to the wrapped transport, and runs two
 * self-renewing timer chains over the microphone's state. Each chain runs one check per timer and
 * schedules the next at its end, so it stops when a check returns early or declines to renew. The
 * capture watchdog takes the packet count and logs the device state when it is zero. The mute
 * detector gathers speech samples into a window and may raise an alert when the window is full.
 * Timer work is bound to life anchors, so it does nothing once its owner is gone.
 */
#include "MediaService/Audio/zumiMicWatchdog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "MediaService/Audio/zumiAudioLog.h"
#include "Tools/Debug/zumiAssert.h"

namespace {
constexpr auto kWatchWatchdogPeriod = std::chrono::milliseconds(5000);
constexpr uint64_t kWatchUnobservedAfterMuteMs = 3000;
constexpr float kWatchSpeakingProbability = 0.75f;
}  // namespace

int32_t ZumiMicAudioTracker::RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                                     size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                                     int32_t clockDrift, uint32_t currentMicLevel, bool,
                                                     uint32_t& newMicLevel) {
    packets_.fetch_add(1, std::memory_order_relaxed);
    // The size here covers one sample of all channels: 2 bytes for 16-bit mono, 4 for stereo. A
    // block of another format is still counted and passed on, but leaves the last level as it was.
    if (nBytesPerSample == 2 * nChannels && audioSamples && nSamples > 0) {
        const auto* pcm = static_cast<const int16_t*>(audioSamples);
        double sum = 0;
        const size_t count = nSamples * nChannels;
        for (size_t i = 0; i < count; ++i) sum += double(pcm[i]) * pcm[i];
        // An RMS of 3276.8 gives 0.1 of full scale, hence 20; full scale itself gives 0.
        const double rms = std::sqrt(sum / double(count)) / 32768.0;
        // Silence and anything below -127 dBFS read as 127.
        const double dbfs = rms > 0 ? -20.0 * std::log10(rms) : 127.0;
        captureDbfs_.store(static_cast<int>(std::lround(std::clamp(dbfs, 0.0, 127.0))), std::memory_order_relaxed);
    }
    // Key presses are never reported on: the transient suppression must not react to them.
    return wrapped_->RecordedDataIsAvailable(audioSamples, nSamples, nBytesPerSample, nChannels, samplesPerSec,
                                             totalDelayMS, clockDrift, currentMicLevel, false, newMicLevel);
}

int32_t ZumiMicAudioTracker::NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                                              uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                                              int64_t* elapsedTimeMs, int64_t* ntpTimeMs) {
    return wrapped_->NeedMorePlayData(nSamples, nBytesPerSample, nChannels, samplesPerSec, audioSamples, nSamplesOut,
                                      elapsedTimeMs, ntpTimeMs);
}

ZumiCaptureWatchdog::ZumiCaptureWatchdog(Environment environment) : env_(std::move(environment)) {}

ZumiCaptureWatchdog::~ZumiCaptureWatchdog() = default;

void ZumiCaptureWatchdog::Start(int microphoneCount) {
    zumiLog("AudioPacketsCapturedWatchdog()", 2);
    if (microphoneCount == 0) {
        zumiLog("AudioPacketsCapturedWatchdog(): 0 mics, don't run watchdog.", 2);
        return;
    }
    ScheduleTick();
}

void ZumiCaptureWatchdog::ScheduleTick() {
    env_.timing.after(kWatchWatchdogPeriod, "AudioPacketsCapturedWatchdog",
                      anchor_.Bind([](ZumiCaptureWatchdog& w) { w.Tick(); }));
}

void ZumiCaptureWatchdog::Tick() {
    if (!env_.voiceEngineRunning || !env_.voiceEngineRunning()) {
        zumiLog("AudioPacketsCapturedWatchdog() STOPPING", 2);
        return;
    }
    const bool recording = env_.recording && env_.recording();
    if (recording && !(env_.inputMuted && env_.inputMuted()) && env_.packetsCaptured) {
        // Reads and clears in one step, so a buffer arriving meanwhile is counted for the next
        // tick. While muted or not recording the count is left alone and carries over.
        const int packetsSinceLastChecked = env_.packetsCaptured->exchange(0);
        if (packetsSinceLastChecked == 0) {
            // Asked only after an empty period, because these queries can block on the worker
            // thread.
            const bool initialized = env_.recordingInitialized && env_.recordingInitialized();
            const bool hwMuted = env_.microphoneMuted && env_.microphoneMuted();
            const bool suppressed = env_.audioSuppressed && env_.audioSuppressed();
            const std::optional<uint32_t> volume = env_.microphoneVolume ? env_.microphoneVolume() : std::nullopt;
            // The count is 0 here, so the assertion fails each time it is reached and serves as
            // the report.
            ZUMI_ASSERT(packetsSinceLastChecked && "AudioPacketsCapturedWatchdog() 0 packets since last checked!");
            // Recording_Started is written as true because this branch requires it; a volume of
            // 9999 means the module gave none.
            ZumiAudioLog(ZumiFormat("Recording_Initialized: %1% Recording_Started: %2% Microphone_muted: %3% Audio "
                                    "suppressed:%4% Microphone_vol: %5%") %
                             initialized % true % hwMuted % suppressed % volume.value_or(9999),
                         1);
        }
    }
    ScheduleTick();
}

ZumiTalkWhenMutedDetector::ZumiTalkWhenMutedDetector(Environment environment) : env_(std::move(environment)) {}

ZumiTalkWhenMutedDetector::~ZumiTalkWhenMutedDetector() = default;

void ZumiTalkWhenMutedDetector::OnMuted() {
    if (Checking) return;
    // Unmuting and muting again within one period leaves an old check pending. If that one carries
    // 4, the new run carries 5, and the old check ends at the comparison in Check, so two chains
    // never run side by side.
    const int generation = ++Generation;
    Checking = true;
    ScheduleCheck(generation);
}

void ZumiTalkWhenMutedDetector::OnUnmuted() {
    // The pending check is not cancelled; it finds this flag cleared and does not renew itself.
    Checking = false;
    ZeroCounters();
}

void ZumiTalkWhenMutedDetector::Enable() {
    Enabled = true;
    // Checks go on counting while alerts are disabled, so without this an old window could raise
    // an alert right after enabling.
    ZeroCounters();
}

void ZumiTalkWhenMutedDetector::Disable() {
    Enabled = false;
    ZeroCounters();
}

void ZumiTalkWhenMutedDetector::ScheduleCheck(int generation) {
    env_.timing.after(std::chrono::milliseconds(PeriodMs), "ZumiTalkWhenMutedDetector",
                      anchor_.Bind([generation](ZumiTalkWhenMutedDetector& d) {
                          if (d.env_.serviceExists && d.env_.serviceExists()) d.Check(generation);
                      }));
}

void ZumiTalkWhenMutedDetector::Check(int generation) {
    if (generation != Generation) return;  // a check of an earlier mute
    if (!env_.serviceExists || !env_.serviceExists()) return;
    const uint64_t now = env_.timing.nowMs();
    const uint64_t elapsed = now - (env_.mutedAtMs ? env_.mutedAtMs() : 0);
    // Up to and including 3000 ms after the mute, speech is ignored, so the end of a sentence does
    // not count.
    if (elapsed <= kWatchUnobservedAfterMuteMs) {
        ZeroCounters();
    } else {
        const std::optional<float> probability = env_.speechProbability ? env_.speechProbability() : std::nullopt;
        const bool speaking = probability && *probability > kWatchSpeakingProbability;
        // Once a window is open each check counts, with speech or without. This stands before the
        // opening below so that the opening check counts once.
        if (SampleCount != 0) ++SampleCount;
        if (env_.inputMuted && env_.inputMuted() && speaking) {
            ++SpeechCount;
            if (SampleCount == 0) SampleCount = 1;  // this check opens the window
        }
        if (Enabled && SampleCount >= MinSamples) {
            // With MinSamples at 15 the threshold is 3, so at least 4 of the 15 checks must have
            // heard speech. At 200 ms a check, a window spans about 3 seconds.
            if (static_cast<double>(SpeechCount) > static_cast<double>(MinSamples) / 5.0 && env_.anyUserHasChannel &&
                env_.anyUserHasChannel() && now - LastAlertMs > static_cast<uint64_t>(AlertIntervalMs)) {
                LastAlertMs = now;
                if (env_.showAlert) env_.showAlert();
            }
            // A full window is dropped whether or not it led to an alert; the next one opens with
            // the next check that hears speech.
            ZeroCounters();
        }
    }
    if (Checking)
        ScheduleCheck(generation);
    else
        ZeroCounters();
}
