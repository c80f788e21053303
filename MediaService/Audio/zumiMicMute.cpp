#include "MediaService/Audio/zumiMicMute.h"

#include <utility>

#include "MediaService/Audio/zumiAudioLog.h"

bool ZumiMicMute::IsInputMuted() const { return env_.state->IsMuted(ZumiLocalMediaMute::Medium::kMicrophone); }

void ZumiMicMute::MuteLocal(bool mute) {
    // Every sender follows the choice at once, the engine running or not.
    env_.state->SetMuted(ZumiLocalMediaMute::Medium::kMicrophone, mute);
    if (!env_.voiceEngineRunning || !env_.voiceEngineRunning()) return;  // the engine's start applies it
    ZumiAudioLog(ZumiFormat("ZumiAudioService::MuteLocal, mute = %1%") % mute, 2);
    SetInputMute(IsInputMuted());
}

int ZumiMicMute::SetInputMute(bool mute) {
    if (env_.postMuteSetting) env_.postMuteSetting(mute);
    env_.state->SetMuted(ZumiLocalMediaMute::Medium::kMicrophone, mute);
    if (mute) {
        mutedAtMs_ = env_.timing.nowMs ? env_.timing.nowMs() : 0;
        if (env_.detector) env_.detector->OnMuted();
    } else if (env_.detector) {
        env_.detector->OnUnmuted();
    }
    if (env_.notifyPeers) env_.notifyPeers();
    if (env_.raiseMuteEvent) env_.raiseMuteEvent(mute);
    // Muting works through the sender alone; unmuting also clears a mute left on the device,
    // by setting and then releasing it so the device reports the change.
    if (!mute && env_.microphoneMuteIsAvailable && env_.setMicrophoneMute && env_.microphoneMuteIsAvailable()) {
        if (env_.setMicrophoneMute(true) != 0)
            zumiLog("ZumiAudioService::SetInputMute failed to hardware mute before unmuting", 0);
        if (env_.setMicrophoneMute(false) != 0) zumiLog("ZumiAudioService::SetInputMute failed to hardware unmute", 0);
    }
    return 0;
}
