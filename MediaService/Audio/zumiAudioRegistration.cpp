#include "MediaService/Audio/zumiAudioRegistration.h"

#include "ApplicationLayer/Meeting/ZumiMeetingMediaInterface.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Platform/Paths.h"

#include <filesystem>

namespace {

// A meeting's voice: the engine runs for the meeting while its local side takes part.
class MeetingVoice : public ZumiMeetingMediaInterface {
public:
    void StartMeetingMedia() override {
        if (auto audio = ZumiAudioService::Instance()) audio->StartVoiceEngine(ZumiAudioService::PurposeMeeting);
    }
    void StopMeetingMedia() override {
        if (auto audio = ZumiAudioService::Instance()) audio->StopVoiceEngine(ZumiAudioService::PurposeMeeting);
    }
};

}  // namespace

void RegisterAudioService() {
    ZumiHooks().startAudioService = ZumiServiceRow<ZumiAudioService>("ZumiAudioService").start;
    // The build puts the alert sounds beside the program.
    ZumiAudioService::SetAlertSoundFolder(
        (std::filesystem::path(zplat::ExecutablePath()).parent_path() / "sounds").string());
    ZumiMeetingMediaInterface::Set(std::make_shared<MeetingVoice>());
}
