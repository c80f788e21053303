#pragma once
// The audio service's numbers: capture processing settings per microphone feed, a remote
// user's playout gain from the volume slider, and the levels the meters show.
#include <cstdint>
#include <optional>

// The capture processing settings that the audio service changes, in the processing
// module's own terms; every setter changes only its fields.
struct ZumiAudioProcessingConfig {
    struct {
        bool enabled = false;
    } echo_canceller;
    struct {
        bool enabled = false;
    } noise_suppression;
    struct {
        bool enabled = false;
    } gain_controller1;
    struct {
        bool enabled = false;
    } transient_suppression;
    struct {
        bool enabled = false;
        struct {
            bool enabled = false;
        } input_volume_controller;
        struct {
            float gain_db = 0.0f;
        } fixed_digital;
        struct {
            bool enabled = false;
            float headroom_db = 0.0f;
            float max_gain_db = 0.0f;
            float max_gain_change_db_per_second = 0.0f;
            float max_output_noise_level_dbfs = 0.0f;
        } adaptive_digital;
    } gain_controller2;
};

void ZumiSetNoiseSuppression(ZumiAudioProcessingConfig& config, bool enable);
void ZumiSetEchoCancellation(ZumiAudioProcessingConfig& config, bool enable);
// Adaptive digital gain of the second controller; the first controller is always off.
void ZumiSetGainControl(ZumiAudioProcessingConfig& config, bool enable);

// A microphone feed's processing choices as the settings hold them (absent: not set).
struct ZumiFeedProcessingSettings {
    std::optional<bool> audioProcessing;
    std::optional<bool> agc;
    std::optional<bool> echoCancellation;
    std::optional<bool> noiseSuppression;
};
struct ZumiFeedProcessing {
    bool agc = true;
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool operator==(const ZumiFeedProcessing&) const = default;
};
// What applying a feed's settings turns on: an unset flag counts as on, and so does every
// flag of a feed without settings; processing switched off turns all three off.
ZumiFeedProcessing ZumiEffectiveProcessing(const std::optional<ZumiFeedProcessingSettings>& feed);
// The single flag that the echo and gain entry points re-apply: the feed's flag (on when
// unset) when the feed has settings, off when it has none.
bool ZumiEchoCancellationOfEntry(const std::optional<ZumiFeedProcessingSettings>& feed);
bool ZumiGainControlOfEntry(const std::optional<ZumiFeedProcessingSettings>& feed);

// The playout gain of a volume slider position 0 to 60: linear below 30 (0 to about 0.97),
// then rising from about 1.06 at 30 to about 10 at 60.
float ZumiConvertAudioLevel(int volume);
// A microphone level 0 to 255 as the percent the call report takes.
int ZumiMicVolumePercent(int level);
// A module's microphone volume held to 0 to 255 (a larger value is reported as a fault).
int ZumiClampMicVolume(uint32_t volume);

// The meter of one user: the level (below 50 shown as 0) and the gain that applies.
struct ZumiAudioLevel {
    uint16_t Level = 0;
    float Gain = 0.0f;
};
// The local user: the processed capture level in -dBFS when the processing has one.
ZumiAudioLevel ZumiLocalAudioLevel(bool muted, std::optional<int> captureLevelDbfs);
// A remote user: a speech level counts for 2000 ms from its tick; the receiver's level
// (0 to 32767) counts twice; the larger wins. savedVolume -1: no volume chosen.
ZumiAudioLevel ZumiRemoteAudioLevel(int savedVolume, uint16_t speechLevel, uint32_t speechTickMs, uint32_t nowTickMs,
                                    std::optional<int> receiverLevel);
// Twice the largest playing file's level, held to 16 bits.
uint16_t ZumiFilePlaybackLevel(int largestFileLevel);
