#pragma once
// Alert and test sounds as the audio service plays them: the first sound after a quiet
// period starts the alert device on the configured speaker, then the file player plays
// "<name>.pcm". Both commands only queue work on the service's task queue.
#include <functional>
#include <memory>
#include <string>

#include "MediaService/Audio/zumiAlertPlayout.h"
#include "MediaService/Audio/zumiAudioDeviceList.h"
#include "MediaService/Audio/zumiAudioFilePlayer.h"

class ZumiAudioFilePlayback {
public:
    struct Environment {
        // The service's task queue (the WebRTC worker thread runs its tasks one at a time).
        std::function<void(std::function<void()>)> queueTask;
        ZumiAlertPlayout* alert = nullptr;
        ZumiAudioFilePlayer* player = nullptr;
        // The platform's hook before a device starts; empty when there is none.
        std::function<void()> prepareStart;
        // The speakers with the configured one selected; empty while the voice engine is stopped.
        std::function<AudioDeviceList()> speakerList;
    };

    explicit ZumiAudioFilePlayback(Environment environment);
    ~ZumiAudioFilePlayback();

    void PlayFile(int id, const std::string& name, bool loop, float volumeFactor);
    // Does nothing once this playback (with its service) is gone.
    void StopFile(int id);

private:
    void StartAlertPlayoutIfIdle();

    Environment env_;
    ZumiLifeAnchor<ZumiAudioFilePlayback> anchor_{this};
};
