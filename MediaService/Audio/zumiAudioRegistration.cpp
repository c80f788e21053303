#include "MediaService/Audio/zumiAudioRegistration.h"

#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiCallLocalMedia.h"
#include "ApplicationLayer/Meeting/ZumiMeetingMediaInterface.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "Platform/Paths.h"

#include <filesystem>

namespace {

// The audio service's event of a changed microphone mute.
constexpr int kAudioMuteEvent = 2;

// A meeting's media: camera feeds, the local window and the voice engine run for the meeting
// while its local side takes part.
class MeetingVoice : public ZumiMeetingMediaInterface {
public:
    void StartMeetingMedia() override {
        ZumiStartCallLocalMedia();
        if (auto audio = ZumiAudioService::Instance()) audio->StartVoiceEngine(ZumiAudioService::PurposeMeeting);
    }
    void StopMeetingMedia() override {
        ZumiStopCallLocalMedia();
        if (auto audio = ZumiAudioService::Instance()) audio->StopVoiceEngine(ZumiAudioService::PurposeMeeting);
    }
};

// A call's voice: channels per user and the peers' remote tracks.
class CallVoice : public ZumiCallAudioInterface {
public:
    void CreateChannelForUser(const UID& uid, int type) override {
        if (auto audio = ZumiAudioService::Instance()) audio->CreateChannelForUser(uid, type);
    }
    void MoveUserToChannel(const UID& uid, int type) override {
        if (auto audio = ZumiAudioService::Instance()) audio->MoveUserToChannel(uid, type);
    }
    void StopSendingAudioToUser(const UID& uid) override {
        if (auto audio = ZumiAudioService::Instance()) audio->StopSendingAudioToUser(uid);
    }
    void AddRemoteAudioTrack(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override {
        if (auto audio = ZumiAudioService::Instance()) audio->AddRemoteAudioTrack(uid, track);
    }
    void RemoveRemoteAudioTrack(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override {
        if (auto audio = ZumiAudioService::Instance()) audio->RemoveRemoteAudioTrack(uid, track);
    }
};

}  // namespace

void RegisterCallAudio() { ZumiCallAudioInterface::Set(std::make_shared<CallVoice>()); }

void RegisterAudioService() {
    RegisterCallAudio();
    ZumiHooks().startAudioService = [start = ZumiServiceRow<ZumiAudioService>("ZumiAudioService").start] {
        start();
        // The local window's microphone mark follows the mute of the microphone.
        static const int subscriber = 0;
        if (auto audio = ZumiAudioService::Instance())
            audio->GetEvents()->Subscribe(kAudioMuteEvent, &subscriber, [](ZumiCallbackEvent* event) {
                if (auto ui = ZumiMeetingUserUIService::Instance())
                    ui->OnMicrophoneMuteChanged(ZumiAudioService::EventValue(event) != 0);
            });
    };
    // The build puts the alert sounds beside the program.
    ZumiAudioService::SetAlertSoundFolder(
        (std::filesystem::path(zplat::ExecutablePath()).parent_path() / "sounds").string());
    ZumiMeetingMediaInterface::Set(std::make_shared<MeetingVoice>());
}
