/*
 * Runs alert sounds as tasks on the service queue, each bound to the life anchor. Bringing up the
 * alert device and handing the file to the player are one task, so no other task on that queue can
 * come between them.
 */
#include "MediaService/Audio/zumiAudioFilePlayback.h"

#include <utility>

#include "MediaService/Audio/zumiAudioLog.h"

ZumiAudioFilePlayback::ZumiAudioFilePlayback(Environment environment) : env_(std::move(environment)) {}

ZumiAudioFilePlayback::~ZumiAudioFilePlayback() = default;

// A device that is already playing keeps its speaker; the configured one is read again only at a
// start from idle.
void ZumiAudioFilePlayback::StartAlertPlayoutIfIdle() {
    ZumiAlertPlayout* alert = env_.alert;
    if (!alert || alert->Playing()) return;
    if (env_.prepareStart) env_.prepareStart();
    if (!alert->Initialized()) alert->Init();
    const AudioDeviceList speakers = env_.speakerList ? env_.speakerList() : AudioDeviceList{};
    if (!speakers.empty()) {
        // A failed selection is only logged, and the start goes on.
        const int32_t r = alert->SetPlayoutDevice(static_cast<uint16_t>(speakers.EffectiveIndex()));
        if (r != 0) ZumiAudioLog(ZumiFormat("ZumiAudioService::PlayFile SetPlayoutDevice error %1%") % r, 0);
    }
    if (!alert->PlayoutIsInitialized() && alert->InitPlayout() != 0)
        zumiLog("[File Player] failed to init playout", 2);
    if (alert->PlayoutIsInitialized()) alert->StartPlayout();
}

void ZumiAudioFilePlayback::PlayFile(int id, const std::string& name, bool loop, float volumeFactor) {
    env_.queueTask(anchor_.Bind([id, path = name + ".pcm", loop, volumeFactor](ZumiAudioFilePlayback& p) {
        p.StartAlertPlayoutIfIdle();
        if (p.env_.player) p.env_.player->PlayFile(id, path, loop, volumeFactor);
    }));
}

void ZumiAudioFilePlayback::StopFile(int id) {
    env_.queueTask(anchor_.Bind([id](ZumiAudioFilePlayback& p) {
        if (p.env_.player) p.env_.player->StopFile(id);
    }));
}
