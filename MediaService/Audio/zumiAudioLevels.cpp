/*
 * Turns feed settings and raw volumes into processing flags, gains and meter levels. The functions
 * hold no state: the setters write into the caller's configuration and the others compute from
 * their arguments alone. Both user meters share one cut-off for quiet levels, and the remote one
 * takes its gain from the slider curve.
 */
#include "MediaService/Audio/zumiAudioLevels.h"

#include <algorithm>
#include <cmath>

#include "Tools/Debug/zumiAssert.h"

void ZumiSetNoiseSuppression(ZumiAudioProcessingConfig& config, bool enable) {
    config.noise_suppression.enabled = enable;
}

void ZumiSetEchoCancellation(ZumiAudioProcessingConfig& config, bool enable) { config.echo_canceller.enabled = enable; }

// Transient suppression is switched together with the gain. Turning off returns early, so the
// second controller's tuning values stay as they were.
void ZumiSetGainControl(ZumiAudioProcessingConfig& config, bool enable) {
    config.gain_controller1.enabled = false;
    config.transient_suppression.enabled = enable;
    config.gain_controller2.enabled = enable;
    if (!enable) return;
    auto& g = config.gain_controller2;
    g.input_volume_controller.enabled = false;
    g.fixed_digital.gain_db = 0.0f;
    g.adaptive_digital.enabled = true;
    g.adaptive_digital.headroom_db = 1.0f;
    g.adaptive_digital.max_gain_db = 30.0f;
    g.adaptive_digital.max_gain_change_db_per_second = 2.0f;
    g.adaptive_digital.max_output_noise_level_dbfs = -30.0f;
}

ZumiFeedProcessing ZumiEffectiveProcessing(const std::optional<ZumiFeedProcessingSettings>& feed) {
    if (!feed) return {};
    // The overall switch wins: with audioProcessing false, even an agc explicitly set to true
    // comes out false.
    if (!feed->audioProcessing.value_or(true)) return {false, false, false};
    return {feed->agc.value_or(true), feed->echoCancellation.value_or(true), feed->noiseSuppression.value_or(true)};
}

bool ZumiEchoCancellationOfEntry(const std::optional<ZumiFeedProcessingSettings>& feed) {
    return feed && feed->echoCancellation.value_or(true);
}

bool ZumiGainControlOfEntry(const std::optional<ZumiFeedProcessingSettings>& feed) {
    return feed && feed->agc.value_or(true);
}

// Position 15 gives 0.5 and position 45 about 3.25.
float ZumiConvertAudioLevel(int volume) {
    ZUMI_ASSERT(volume >= 0 && volume <= 60);
    if (volume < 30) return static_cast<float>(volume) / 30.0f;
    return 0.106128f - static_cast<float>(1.0 - std::exp(static_cast<double>(volume) * 0.07474573)) * 0.11285584f;
}

// Multiplying first matters in integer arithmetic: 128 gives 12800 / 255 = 50, while dividing
// first would give 0 for levels below 255.
int ZumiMicVolumePercent(int level) { return level * 100 / 255; }

int ZumiClampMicVolume(uint32_t volume) {
    if (volume > 255) {
        ZUMI_ASSERT(false && "ZumiAudioService::MicVolume(), returned level > 255");
        return 255;
    }
    return static_cast<int>(volume);
}

namespace {
uint16_t LevelsShown(int level) { return level < 50 ? 0 : static_cast<uint16_t>(std::min(level, 65535)); }
}  // namespace

// The level is passed as a positive number of decibels below full scale: 20 gives 6553, and 63
// gives 46, which is shown as 0. Muting changes only the gain, so the meter still moves.
ZumiAudioLevel ZumiLocalAudioLevel(bool muted, std::optional<int> captureLevelDbfs) {
    int level = 0;
    if (captureLevelDbfs)
        level = static_cast<int>(65535.0 * std::pow(10.0, -static_cast<double>(*captureLevelDbfs) / 20.0));
    return {LevelsShown(level), muted ? 0.0f : 1.0f};
}

ZumiAudioLevel ZumiRemoteAudioLevel(int savedVolume, uint16_t speechLevel, uint32_t speechTickMs, uint32_t nowTickMs,
                                    std::optional<int> receiverLevel) {
    // Unsigned subtraction keeps the age right when the tick counter wraps: a tick 500 ms before
    // the wrap and a now 500 ms after it give 1000.
    const int speech = nowTickMs - speechTickMs < 2000 ? speechLevel : 0;
    const int received = receiverLevel ? 2 * std::clamp(*receiverLevel, 0, 32767) : 0;
    return {LevelsShown(std::max(speech, received)), savedVolume >= 0 ? ZumiConvertAudioLevel(savedVolume) : 1.0f};
}

uint16_t ZumiFilePlaybackLevel(int largestFileLevel) {
    return static_cast<uint16_t>(std::clamp(2 * largestFileLevel, 0, 65535));
}
