/*
 * Connects the audio service to the rest of the program by filling hook tables and interfaces with
 * small forwarding functions. The forwarders fetch the service anew at each call and do nothing,
 * or return a neutral value, when there is none, so they can be installed before the service
 * starts and stay in place after it ends. Tables shared with other components are copied, extended
 * and set back, so entries made elsewhere survive. The start hook, run later by the program,
 * starts the service and then attaches what needs a live instance.
 */
#include "MediaService/Audio/zumiAudioRegistration.h"

#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiCallLocalMedia.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVolumeAndTrafficService.h"
#include "ApplicationLayer/Meeting/ZumiMeetingMediaInterface.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/Audio/zumiWavFileRecorder.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "Tools/Text/ZumiFormat.h"
#include "Platform/Paths.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"

#include <filesystem>

namespace {

// The audio service's event of a changed microphone mute.
constexpr int kAudioMuteEvent = 2;

// A meeting's media: camera feeds, the local window and the voice engine run for the meeting
// while its local side takes part.
class MeetingVoice : public ZumiMeetingMediaInterface {
public:
    // Local media comes up before the voice engine. The meeting is one of possibly several
    // purposes that keep the engine running, so the same purpose has to be given back at the stop.
    void StartMeetingMedia() override {
        ZumiStartCallLocalMedia();
        if (auto audio = ZumiAudioService::Instance()) audio->StartVoiceEngine(ZumiAudioService::PurposeMeeting);
    }
    void StopMeetingMedia() override {
        ZumiStopCallLocalMedia();
        // Gives up the meeting's purpose alone; the engine itself stops when no other purpose is
        // left.
        if (auto audio = ZumiAudioService::Instance()) audio->StopVoiceEngine(ZumiAudioService::PurposeMeeting);
    }
};

// A call's voice: channels per user and the peers' remote tracks.
class CallVoice : public ZumiCallAudioInterface {
public:
    // Like the other calls of this class except Reset, this just queues work on the service, so
    // its effect is not there yet on return.
    void CreateChannelForUser(const UID& uid, int type) override {
        if (auto audio = ZumiAudioService::Instance()) audio->CreateChannelForUser(uid, type);
    }
    void MoveUserToChannel(const UID& uid, int type) override {
        if (auto audio = ZumiAudioService::Instance()) audio->MoveUserToChannel(uid, type);
    }
    void StopSendingAudioToUser(const UID& uid) override {
        if (auto audio = ZumiAudioService::Instance()) audio->StopSendingAudioToUser(uid);
    }
    void OnWebRTCTransportRecreated(const UID& uid) override {
        if (auto audio = ZumiAudioService::Instance()) audio->OnWebRTCTransportRecreated(uid);
    }
    void AddRemoteAudioTrack(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override {
        if (auto audio = ZumiAudioService::Instance()) audio->AddRemoteAudioTrack(uid, track);
    }
    void RemoveRemoteAudioTrack(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override {
        if (auto audio = ZumiAudioService::Instance()) audio->RemoveRemoteAudioTrack(uid, track);
    }
    // Blocks its caller: the service waits up to 20 seconds for the worker thread to drop the
    // channels.
    void Reset() override {
        if (auto audio = ZumiAudioService::Instance()) audio->Reset();
    }
    void SetVolume(const UID& uid, int volume) override {
        if (auto audio = ZumiAudioService::Instance()) audio->SetVolume(uid, volume);
    }
};

}  // namespace

// Both outputs must be valid pointers. They are zeroed first, so a caller that ignores a false
// result still reads silence and not old values.
bool ZumiAudioMeterLevel(const UID& user, uint16_t* level, float* gain) {
    auto audio = ZumiAudioService::Instance();
    *level = 0;
    *gain = 0;
    if (!audio) return false;
    const ZumiAudioService::AudioLevel now = audio->GetAudioLevel(user);
    *level = now.Level;
    *gain = now.Gain;
    return true;
}

void RegisterRemoteParticipantAudio() {
    // A copy of the current table: the fields not assigned below keep what others have put there,
    // which a fresh table would wipe.
    RemoteParticipantHooks hooks = RemoteParticipantHooks::Get();
    hooks.getVolume = [](const UID& user) {
        auto audio = ZumiAudioService::Instance();
        // The same -1 that the service gives for a user with no chosen volume, so callers handle
        // one case.
        return audio ? audio->GetUserVolume(user) : -1;
    };
    hooks.setVolume = [](const UID& user, int volume) {
        if (auto audio = ZumiAudioService::Instance()) audio->SetVolume(user, volume);
    };
    hooks.switchActiveMic = [](const UID& user, bool external) {
        if (auto audio = ZumiAudioService::Instance()) audio->SwitchRemoteUserActiveMicFeed(user, external);
    };
    RemoteParticipantHooks::Set(std::move(hooks));
    // A peer's microphone state, as its media messages tell it, is kept with the peer's voice.
    ZumiVideoNetMicrophoneHooks mic;
    mic.remoteMicState = [](const UID& user, const MicState& state) {
        if (auto audio = ZumiAudioService::Instance()) audio->RemoteMicStateUpdate(user, state);
    };
    // A peer's request to record from another of our microphones. A feed the settings give no
    // device would record from whatever the system default is, which the peer did not ask for.
    mic.switchActiveMicFeed = [](uint8_t feed) {
        auto audio = ZumiAudioService::Instance();
        if (!audio) return;
        // Feed 0 is exempt from the device check, so a peer can always ask for the switch back to
        // it.
        if (feed != 0 && GetMicrophoneDevicePath(feed).empty()) {
            zumiLog((ZumiFormat("ZumiAudioService::SwitchActiveMicFeedId(%1%) refused: no device for the feed") %
                     int(feed))
                        .str(),
                    1);
            return;
        }
        audio->SwitchActiveMicFeedId(feed);
    };
    // A request is taken only for a feed we offer the asking participant.
    mic.offeredMicFeeds = [](const UID& user) {
        auto audio = ZumiAudioService::Instance();
        // Without the service the set is empty, which means that no feed is on offer.
        return audio ? audio->OfferedMicFeeds(user) : std::set<uint8_t>();
    };
    // This table is built from scratch, so it replaces whatever microphone hooks were set before.
    ZumiSetVideoNetMicrophoneHooks(std::move(mic));
    // Copied and extended like the participant hooks, so the other sources of the table stay.
    VolumeAndTrafficSources sources = VolumeAndTrafficSources::Get();
    sources.audioLevel = ZumiAudioMeterLevel;
    VolumeAndTrafficSources::Set(std::move(sources));
}

// Installs the call interface on its own, without needing a running service.
void RegisterCallAudio() { ZumiCallAudioInterface::Set(std::make_shared<CallVoice>()); }

void RegisterRecordingAudio() {
    ZumiRecordingAudioHooks hooks;
    hooks.makeRecorder = [](const std::string& path) -> std::shared_ptr<ZumiAVRecorder> {
        // A recorder is made from the path alone; the service comes into it when startRecord hands
        // the recorder over.
        return ZumiWavFileRecorder::Create(path);
    };
    hooks.startRecord = [](const UID& user, const std::shared_ptr<ZumiAVRecorder>& recorder) {
        if (auto audio = ZumiAudioService::Instance()) audio->StartRecord(user, recorder);
    };
    hooks.stopRecord = [] {
        if (auto audio = ZumiAudioService::Instance()) audio->StopRecord();
    };
    hooks.audioService = []() -> std::shared_ptr<ZumiServiceBase> { return ZumiAudioService::Instance(); };
    ZumiRecordingAudioHooks::Set(std::move(hooks));
}

// The talk-while-muted notification's buttons: unmute, or no more alerts in this meeting.
void RegisterMicrophoneNotificationActions() {
    NotificationActionHooks hooks = NotificationActionHooks::Get();
    // The capture is evaluated before the assignment, so other holds the handler installed
    // earlier. Handlers thus form a chain, and an action that is not ours is passed down it.
    hooks.run = [other = hooks.run](const Json::Value& action, const std::string& notificationId) {
        // A missing or non-string name becomes an empty string, matches neither button and goes to
        // the earlier handler.
        const Json::Value& name = action["action"];
        const std::string what = name.isString() ? name.asString() : std::string();
        if (what == "unmute_local_mic" || what == "disable_talk_when_mute_current") {
            auto audio = ZumiAudioService::Instance();
            // Our two buttons end here even without a service; the earlier handler never sees
            // them.
            if (!audio) return;
            zumiLog("Notification: " + what, 2);
            if (what == "unmute_local_mic")
                audio->MuteLocal(false);
            else
                audio->DisableTalkWhenMutedForMeeting();
            return;
        }
        if (other) other(action, notificationId);
    };
    NotificationActionHooks::Set(std::move(hooks));
}

// The hook tables are filled at once, while the service is started later through
// startAudioService.
void RegisterAudioService() {
    RegisterCallAudio();
    RegisterRemoteParticipantAudio();
    RegisterRecordingAudio();
    RegisterMicrophoneNotificationActions();
    // The start function is taken out of the table row now and captured, so the row need not live
    // until the hook runs.
    ZumiHooks().startAudioService = [start = ZumiServiceRow<ZumiAudioService>("ZumiAudioService").start] {
        start();
        // The local window's microphone mark follows the mute of the microphone.
        static const int subscriber = 0;
        // Has to follow start(), because the observers are attached to the instance it brings up.
        if (auto audio = ZumiAudioService::Instance()) audio->InitObservers();
        // The static's address identifies the subscriber; being static, it stays valid and the
        // same however often the hook runs.
        if (auto audio = ZumiAudioService::Instance())
            audio->GetEvents()->Subscribe(kAudioMuteEvent, &subscriber, [](ZumiCallbackEvent* event) {
                // The event carries 1 for muted and 0 for unmuted.
                if (auto ui = ZumiMeetingUserUIService::Instance())
                    ui->OnMicrophoneMuteChanged(ZumiAudioService::EventValue(event) != 0);
            });
    };
    // The build puts the alert sounds beside the program.
    ZumiAudioService::SetAlertSoundFolder(
        (std::filesystem::path(zplat::ExecutablePath()).parent_path() / "sounds").string());
    ZumiMeetingMediaInterface::Set(std::make_shared<MeetingVoice>());
}
