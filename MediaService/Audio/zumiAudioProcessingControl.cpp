/*
 * Carries out processing and volume commands through the callbacks of its environment, so it holds
 * no audio state itself. The feed commands look up the active feed's settings, reduce them to on
 * or off values and pass these to the three setters, which meet in one locked read, change and
 * apply of the whole configuration. A callback that is not set is skipped.
 */
#include "MediaService/Audio/zumiAudioProcessingControl.h"

#include <utility>

#include "MediaService/Audio/zumiAudioLog.h"

namespace {
const char* ProcOnOff(bool b) { return b ? "true" : "false"; }
}  // namespace

// The lock spans read, change and apply; otherwise two setters at once could each start from the
// same configuration and the later one would undo the earlier. With no lock in the environment the
// object's own is used.
void ZumiAudioProcessingControl::Change(const std::function<void(ZumiAudioProcessingConfig&)>& change) {
    std::lock_guard lock(env_.deviceLock ? *env_.deviceLock : ownLock_);
    // Both callbacks are needed: a change that cannot be read or cannot be applied is dropped as a
    // whole.
    if (!env_.getConfig || !env_.applyConfig) return;
    ZumiAudioProcessingConfig config = env_.getConfig();
    change(config);
    env_.applyConfig(config);
}

int ZumiAudioProcessingControl::SetNS(bool enable) {
    ZumiAudioLog(ZumiFormat("zumiAudioService::SetNS(%1%)") % ProcOnOff(enable), 2);
    Change([enable](ZumiAudioProcessingConfig& c) { ZumiSetNoiseSuppression(c, enable); });
    return 0;
}

int ZumiAudioProcessingControl::SetEC(bool enable) {
    ZumiAudioLog(ZumiFormat("zumiAudioService::SetEC(%1%)") % ProcOnOff(enable), 2);
    if (env_.postSetting) env_.postSetting(SettingAec, enable);
    Change([enable](ZumiAudioProcessingConfig& c) { ZumiSetEchoCancellation(c, enable); });
    // Raised after Change has returned, so listeners find the new configuration already applied.
    if (env_.raiseEvent) env_.raiseEvent(AecChange, enable);
    return 0;
}

int ZumiAudioProcessingControl::SetAGC(bool enable) {
    ZumiAudioLog(ZumiFormat("ZumiAudioService::SetAGC(%1%)") % ProcOnOff(enable), 2);
    if (env_.postSetting) env_.postSetting(SettingAgc, enable);
    Change([enable](ZumiAudioProcessingConfig& c) { ZumiSetGainControl(c, enable); });
    if (env_.raiseEvent) env_.raiseEvent(AgcChange, enable);
    return 0;
}

void ZumiAudioProcessingControl::EnableAudioProcessing() {
    // While the engine is stopped nothing is applied; the feed's settings are read again by
    // ApplyConfiguredProcessing at its next start.
    if (!Running()) return;
    const uint8_t feed = Feed();
    const ZumiFeedProcessing p = ZumiEffectiveProcessing(FeedSettings(feed));
    ZumiAudioLog(ZumiFormat("ZumiAudioService::EnableAudioProcessing, agc = %1% activeFeedId %2%") % p.agc % int(feed),
                 2);
    SetAGC(p.agc);
    ZumiAudioLog(ZumiFormat("ZumiAudioService::EnableAudioProcessing, aec = %1% activeFeedId %2%") %
                     p.echoCancellation % int(feed),
                 2);
    SetEC(p.echoCancellation);
    ZumiAudioLog(ZumiFormat("ZumiAudioService::EnableAudioProcessing, ns = %1% activeFeedId %2%") %
                     p.noiseSuppression % int(feed),
                 2);
    SetNS(p.noiseSuppression);
}

// Unlike the Enable methods this does not ask whether the engine runs, so the caller decides when
// it is due.
void ZumiAudioProcessingControl::ApplyConfiguredProcessing() {
    const ZumiFeedProcessing p = ZumiEffectiveProcessing(FeedSettings(Feed()));
    SetNS(p.noiseSuppression);
    SetEC(p.echoCancellation);
    SetAGC(p.agc);
    // Without an inputMuted callback the input is set to unmuted.
    if (env_.setInputMute) env_.setInputMute(env_.inputMuted && env_.inputMuted());
}

void ZumiAudioProcessingControl::EnableAEC() {
    if (!Running()) return;
    const uint8_t feed = Feed();
    const bool value = ZumiEchoCancellationOfEntry(FeedSettings(feed));
    ZumiAudioLog(ZumiFormat("ZumiAudioService::EnableAEC, aec = %1% activeFeedId %2%") % value % int(feed), 2);
    SetEC(value);
}

void ZumiAudioProcessingControl::EnableAGC() {
    if (!Running()) return;
    const uint8_t feed = Feed();
    const bool value = ZumiGainControlOfEntry(FeedSettings(feed));
    ZumiAudioLog(ZumiFormat("ZumiAudioService::EnableAGC, agc = %1% activeFeedId %2%") % value % int(feed), 2);
    SetAGC(value);
}

void ZumiAudioProcessingControl::SetMicVolume(int level) {
    // Stored before the check for a running engine, so a level chosen while it is stopped is still
    // remembered.
    if (env_.storeMicVolume) env_.storeMicVolume(level);
    if (!Running()) return;
    if (env_.postSetting) env_.postSetting(SettingMicVolume, ZumiMicVolumePercent(level));
    std::lock_guard lock(env_.deviceLock ? *env_.deviceLock : ownLock_);
    // A device that refuses the level is logged, and the event below is raised all the same.
    if (env_.setMicrophoneVolume && env_.setMicrophoneVolume(static_cast<uint32_t>(level)) != 0)
        ZumiAudioLog(ZumiFormat("ZumiAudioService::SetMicVolume(), level = %1%, error") % level, 0);
    if (env_.raiseEvent) env_.raiseEvent(RecordingVolumeChange, level);
}

void ZumiAudioProcessingControl::SetVolume(uint64_t uid, int volume) {
    if (!Running()) return;
    const float gain = ZumiConvertAudioLevel(volume);
    if (env_.setReceiverGain) env_.setReceiverGain(uid, gain);
    // The report takes whole percent with the fraction cut off: a gain of 0.5 is posted as 50.
    if (env_.postUserVolume) env_.postUserVolume(uid, static_cast<int>(gain * 100.0f));
}
