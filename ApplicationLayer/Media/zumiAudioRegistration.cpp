/*
 * Connects the audio service with the rest of the program by filling hook tables and installing
 * interface objects; RegisterAudioService runs every part. Traffic goes both ways: calls,
 * meetings, the participant UI and recording reach the engine through these objects and hooks, and
 * the service asks for users, roles, settings and transports through ZumiAudioServiceHooks. The
 * service is looked up at each call and not stored, so hooks may be registered before it exists;
 * without it a call does nothing or returns a neutral value. Users cross this border as numeric
 * ids, converted from and to UID here.
 */
#include "ApplicationLayer/Media/zumiAudioRegistration.h"

#include <gloox/jid.h>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Media/zumiCallAudio.h"
#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiCallLocalMedia.h"
#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVolumeAndTrafficService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingMediaInterface.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/Audio/zumiAudioServiceHooks.h"
#include "MediaService/Audio/zumiWavFileRecorder.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "Tools/Text/ZumiFormat.h"
#include "Platform/Paths.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace {

// The audio service's event of a changed microphone mute.
constexpr int kAudioMuteEvent = 2;
// The audio service's microphone feed events: the feed recorded now, a feed added or removed
// in the settings, a feed's new device.
constexpr int kAudioMicFeedEvents[] = {13, 14, 15, 16};

// A meeting's media: camera feeds, the local window and the voice engine run for the meeting
// while its local side takes part.
class MeetingVoice : public ZumiMeetingMediaInterface {
public:
    // The engine is started under the meeting's purpose, and StopMeetingMedia must name the same
    // one; the own video window uses another purpose in RegisterAudioService.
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
    // As in the other methods of this class, a request made while there is no service is dropped
    // and not kept for later, so the caller must make it again once the service runs.
    void CreateChannelForUser(const UID& uid, int type) override {
        if (auto audio = ZumiAudioService::Instance()) audio->CreateChannelForUser(uid.id(), type);
    }
    void MoveUserToChannel(const UID& uid, int type) override {
        if (auto audio = ZumiAudioService::Instance()) audio->MoveUserToChannel(uid.id(), type);
    }
    void StopSendingAudioToUser(const UID& uid) override {
        if (auto audio = ZumiAudioService::Instance()) audio->StopSendingAudioToUser(uid.id());
    }
    void OnWebRTCTransportRecreated(const UID& uid) override {
        if (auto audio = ZumiAudioService::Instance()) audio->OnWebRTCTransportRecreated(uid.id());
    }
    void AddRemoteAudioTrack(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override {
        if (auto audio = ZumiAudioService::Instance()) audio->AddRemoteAudioTrack(uid.id(), track);
    }
    void RemoveRemoteAudioTrack(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) override {
        if (auto audio = ZumiAudioService::Instance()) audio->RemoveRemoteAudioTrack(uid.id(), track);
    }
    void Reset() override {
        if (auto audio = ZumiAudioService::Instance()) audio->Reset();
    }
    void SetVolume(const UID& uid, int volume) override {
        if (auto audio = ZumiAudioService::Instance()) audio->SetVolume(uid.id(), volume);
    }
};


// The conference's bridge, for the audio service: a participant whose bridge channel came up,
// and the connection settled.
class AudioBridgeObserver : public JitsiMeetObserverInterface {
public:
    // The callbacks are set here and not changed afterwards; either may be empty, and its event is
    // then ignored.
    AudioBridgeObserver(std::function<void(ZumiNetUID)> connected, std::function<void()> stabilized)
        : connected_(std::move(connected)), stabilized_(std::move(stabilized)) {}
    // Just a channel that came up is passed on; one that went down is dropped here, so the audio
    // service does not hear of it through this path.
    void OnJitsiBridgeConnectionChanged(UID uid, bool active) override {
        if (active && connected_) connected_(uid.id());
    }
    void OnJitsiBridgeConnectionStabilized() override {
        if (stabilized_) stabilized_();
    }

private:
    std::function<void(ZumiNetUID)> connected_;
    std::function<void()> stabilized_;
};

// Guards the observer map and the id counter together. Like both of them it is a local static,
// built on first use, so no order of initialisation between source files matters.
std::mutex& AudioBridgeObserversLock() {
    static std::mutex lock;
    return lock;
}
// Keeps each observer alive and findable by the number given to the audio service, until that
// watch is stopped.
std::map<int, std::shared_ptr<AudioBridgeObserver>>& AudioBridgeObservers() {
    static std::map<int, std::shared_ptr<AudioBridgeObserver>> observers;
    return observers;
}
// Raised before use, so the first id is 1 and 0 stays free to mean that no watch was made.
int& AudioBridgeObserverNextId() {
    static int id = 0;
    return id;
}

}  // namespace

// Both pointers must be valid. They are set to 0 before the service is looked up, so a caller that
// ignores a false result reads silence and not old values.
bool ZumiAudioMeterLevel(const UID& user, uint16_t* level, float* gain) {
    auto audio = ZumiAudioService::Instance();
    *level = 0;
    *gain = 0;
    if (!audio) return false;
    // Level and gain come from one reading, so the pair belongs to the same moment; two separate
    // calls could mix two.
    const ZumiAudioService::AudioLevel now = audio->GetAudioLevel(user.id());
    *level = now.Level;
    *gain = now.Gain;
    return true;
}

void RegisterRemoteParticipantAudio() {
    // The table is read, changed and set again, so entries that this function does not assign keep
    // the values they had.
    RemoteParticipantHooks hooks = RemoteParticipantHooks::Get();
    hooks.getVolume = [](const UID& user) {
        auto audio = ZumiAudioService::Instance();
        // -1 tells "no service" apart from a real volume of 0.
        return audio ? audio->GetUserVolume(user.id()) : -1;
    };
    hooks.setVolume = [](const UID& user, int volume) {
        if (auto audio = ZumiAudioService::Instance()) audio->SetVolume(user.id(), volume);
    };
    hooks.switchActiveMic = [](const UID& user, bool external) {
        if (auto audio = ZumiAudioService::Instance()) audio->SwitchRemoteUserActiveMicFeed(user.id(), external);
    };
    hooks.remoteMicState = [](const UID& user) {
        auto audio = ZumiAudioService::Instance();
        // Without a service the caller gets a default-built state, so it needs no check of its
        // own.
        return audio ? audio->GetRemoteMicState(user.id()) : MicState();
    };
    RemoteParticipantHooks::Set(std::move(hooks));
    // A peer's microphone state, as its media messages tell it, is kept with the peer's voice.
    ZumiVideoNetMicrophoneHooks mic;
    mic.remoteMicState = [](const UID& user, const MicState& state) {
        if (auto audio = ZumiAudioService::Instance()) audio->RemoteMicStateUpdate(user.id(), state);
    };
    // A peer's request to record from another of our microphones. A feed the settings give no
    // device would record from whatever the system default is, which the peer did not ask for.
    mic.switchActiveMicFeed = [](uint8_t feed) {
        auto audio = ZumiAudioService::Instance();
        if (!audio) return;
        // Feed 0 is exempt and may be selected with no stored device. A request for feed 2 with an
        // empty path is logged and dropped, and the feed recorded now stays.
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
        // With no service the set is empty, which means that nothing is offered and no request can
        // match.
        return audio ? audio->OfferedMicFeeds(user.id()) : std::set<uint8_t>();
    };
    ZumiSetVideoNetMicrophoneHooks(std::move(mic));
    // The sources are shared with other registrations, so just the level entry is replaced in the
    // current table.
    VolumeAndTrafficSources sources = VolumeAndTrafficSources::Get();
    sources.audioLevel = ZumiAudioMeterLevel;
    VolumeAndTrafficSources::Set(std::move(sources));
}

UID ZumiLocalPseudoUID() {
    // Bound once to its address; gloox refuses "<" and ">" in a user part, so the pseudo
    // user's address is plain text.
    static const bool bound = [] {
        // A local static is initialised once even if several threads arrive together, and the
        // others wait for it. The address is therefore bound before any caller receives the UID.
        add_jid(UIDBase(kZumiAudioLocalPseudoId), std::make_shared<gloox::JID>("local-user-pseudoid@zumi.local/--"));
        return true;
    }();
    (void)bound;
    return UID::FromId(kZumiAudioLocalPseudoId);
}

void RegisterAudioServiceHooks() {
    // Called for its effect alone: the pseudo user's address is bound before the hooks below can
    // be asked about that id.
    ZumiLocalPseudoUID();
    ZumiAudioServiceHooks hooks;
    hooks.ownUid = [] { return UID::myself().id(); };
    hooks.userText = [](ZumiNetUID id) { return UID::FromId(id).ToString(); };
    hooks.userAddress = [](ZumiNetUID id) -> std::optional<std::string> {
        // An id whose address cannot be read becomes an empty optional, so the exception does not
        // travel through the audio service.
        try {
            return UID::FromId(id).user();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    hooks.participants = [] {
        std::vector<std::pair<ZumiNetUID, int>> out;
        auto meeting = ZumiMeeting::Instance();
        if (!meeting) return out;
        // Users without a role are left out: of three users, one of them with no role yet, the
        // service gets two pairs.
        for (const auto& user : meeting->GetMeetingUsers())
            if (const auto role = ZumiMeetingRoleOf(user->GetUid())) out.emplace_back(user->GetUid().id(), *role);
        return out;
    };
    hooks.participantRole = [](ZumiNetUID id) { return ZumiMeetingRoleOf(UID::FromId(id)); };
    hooks.watchParticipants = [](std::function<void(ZumiNetUID)> joined) {
        auto meeting = ZumiMeeting::Instance();
        // With no meeting object nothing is watched and 0 is returned. The watch is not made up
        // for later, so the caller has to ask again.
        if (!meeting) return 0;
        return meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback(
            [joined = std::move(joined)](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
                // Just the step into MEETING_RUNNING counts as joining. Leaving that state is
                // ignored, and so is a repeated notice whose old and new states are both running,
                // which would report the same user twice.
                if (change.newState != ZumiMeetingTypes::MEETING_RUNNING || change.oldState == change.newState) return;
                joined(uid.id());
            }));
    };
    hooks.stopWatchingParticipants = [](int id) {
        if (auto meeting = ZumiMeeting::Instance()) meeting->RemoveMeetingStateCallback(id);
    };
    hooks.watchRoleChanges = [](std::function<void(ZumiNetUID)> changed) {
        auto meeting = ZumiMeeting::Instance();
        if (!meeting) return 0;
        return meeting->AddAffiliationRoleCallback(ZumiMeeting::RoleCallback(
            [changed = std::move(changed)](const UID& uid, const affiliationRoleChange_t& change) {
                // A notice that leaves the role as it was is dropped, so the service reacts to
                // real role changes alone.
                if (change.newRole == change.oldRole) return;
                changed(uid.id());
            }));
    };
    hooks.stopWatchingRoleChanges = [](int id) {
        if (auto meeting = ZumiMeeting::Instance()) meeting->RemoveAffiliationRoleCallback(id);
    };
    hooks.watchBridge = [](std::function<void(ZumiNetUID)> connected, std::function<void()> stabilized) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference) return 0;
        auto observer = std::make_shared<AudioBridgeObserver>(std::move(connected), std::move(stabilized));
        conference->AddObserver(observer);
        // The lock is taken after the conference has been called, so it covers just the counter
        // and the map, and no outside code runs under it.
        std::lock_guard g(AudioBridgeObserversLock());
        const int id = ++AudioBridgeObserverNextId();
        AudioBridgeObservers()[id] = observer;
        return id;
    };
    hooks.stopWatchingBridge = [](int id) {
        std::shared_ptr<AudioBridgeObserver> observer;
        {
            std::lock_guard g(AudioBridgeObserversLock());
            auto it = AudioBridgeObservers().find(id);
            // An unknown id, 0 included, or a second stop with the same id ends here without
            // effect.
            if (it == AudioBridgeObservers().end()) return;
            observer = it->second;
            AudioBridgeObservers().erase(it);
        }
        // The observer is removed outside the lock. The local shared pointer keeps it alive
        // through this call, which passes a raw pointer, although the map has already let it go.
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->RemoveObserver(observer.get());
    };
    hooks.transport = [] { return ZumiNetworkManager::GetProtobufTransport(); };
    hooks.equipmentFlags = [](ZumiNetUID id) { return GetEquipmentRecord(UID::FromId(id)).flags; };
    hooks.bridgeConnected = [] { return ZumiHookSlot<ZumiProtoBufConference>::Get() != nullptr; };
    hooks.setChannelProcessor = ZumiNetworkManager::SetChannelProcessor;
    hooks.removeChannelProcessor = ZumiNetworkManager::RemoveProcessorIf;
    hooks.userConnection = [](ZumiNetUID id) { return ZumiNetworkManager::GetUserConnection(UID::FromId(id)); };
    hooks.peerCallTransport = [](ZumiNetUID id) { return ZumiPeerCallTransport(UID::FromId(id)); };
    hooks.showRemoteMicState = [](ZumiNetUID id, const MicState& state) { zumiUI::SetMicInfo(UID::FromId(id), state); };
    hooks.feedSharing = [] {
        ZumiMicFeedSharingMap out;
        for (const auto& [feed, settings] : GetEffectiveMicrophoneSettings()) {
            // Every feed in the settings gets an entry, even one without a device; feedDeviceIds
            // below leaves such feeds out.
            ZumiMicFeedSharing& sharing = out[feed];
            sharing.deviceId = settings.devicePath;
            sharing.label = settings.label;
            // When no permission is stored, the entry keeps the default of ZumiMicFeedSharing.
            if (settings.remotePermission) sharing.sharing = int(*settings.remotePermission);
        }
        return out;
    };
    hooks.feedProcessing = [](uint8_t feed) -> std::optional<ZumiFeedProcessingSettings> {
        // The settings are held in a local map because the iterator below points into it.
        const MicrophoneDeviceSettingsMap all = GetEffectiveMicrophoneSettings();
        const auto it = all.find(feed);
        // An empty optional means that the feed has no settings at all, which differs from
        // settings whose values are unset.
        if (it == all.end()) return std::nullopt;
        // The values are matched by position, so their order must follow the fields of
        // ZumiFeedProcessingSettings; a swapped pair could still compile and would exchange two
        // settings.
        return ZumiFeedProcessingSettings{it->second.audioProcessing, it->second.agc, it->second.echoCancellation,
                                          it->second.noiseSuppression};
    };
    hooks.feedDeviceIds = [] {
        std::map<uint8_t, std::string> ids;
        for (const auto& [feed, settings] : GetEffectiveMicrophoneSettings())
            if (settings.devicePath) ids[feed] = *settings.devicePath;
        return ids;
    };
    hooks.storedMicrophone = GetMicrophoneDevicePath;
    // The device's id and name are stored together, so the stored name belongs to the stored
    // device.
    hooks.storeMicrophone = [](uint8_t feed, const std::string& id, const std::string& name) {
        SetMicrophoneDevicePath(feed, id);
        SetMicrophoneDeviceName(feed, name);
    };
    hooks.storeGainControl = SetMicrophoneGainControl;
    hooks.storeEchoCancellation = SetMicrophoneEchoCancellation;
    hooks.storeAudioProcessing = SetMicrophoneAudioProcessing;
    hooks.storeMicVolume = [](int level) {
        ZumiConfig& config = ZumiConfig::Instance();
        // The lock covers both the change and the save, so no other holder of it can alter the
        // configuration between them.
        std::lock_guard<std::recursive_mutex> g(config.lock);
        config.audioMicLevel = level;
        config.Save();
    };
    hooks.storedSpeaker = [] {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        // The result is built before the guard lets go, so the caller gets its own copy and needs
        // no lock to read it.
        return config.audioOutDevice;
    };
    hooks.storeSpeaker = [](const std::string& id) {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        config.audioOutDevice = id;
        config.Save();
    };
    hooks.countSetting = [](int setting, int value) {
        // The command is made with new and handed over as a raw pointer; this side neither touches
        // nor deletes it after Queue. The other count hooks that queue a command do the same.
        auto* command = new CallQualityCommands::AudioSettingChanged;
        command->type = setting;
        command->value = value;
        CallQuality::Queue(command);
    };
    hooks.countStartupTime = [](int ms) {
        auto* command = new CallQualityCommands::AudioStartupTime;
        command->ms = ms;
        CallQuality::Queue(command);
    };
    hooks.countDeviceNames = [](const std::set<std::string>& names, int kind) {
        auto* command = new CallQualityCommands::DeviceNames;
        command->names = names;
        command->deviceType = kind;
        CallQuality::Queue(command);
    };
    hooks.countDeviceName = [](const std::string& name, int kind) {
        auto* command = new CallQualityCommands::DeviceName;
        command->name = name;
        command->deviceType = kind;
        CallQuality::Queue(command);
    };
    hooks.countAudioLayer = [](const std::string& layer) {
        auto* command = new CallQualityCommands::AudioDeviceLayer;
        command->layer = layer;
        CallQuality::Queue(command);
    };
    hooks.countUserVolume = [](ZumiNetUID id, int percent) {
        // The UID is made now and captured by value with the percentage, so the posted work refers
        // to nothing that belongs to the caller.
        CallQuality::PostToService([uid = UID::FromId(id), percent](CallQuality& quality) { quality.SetUserVolume(uid, percent); });
    };
    // The table is built from empty and moved away whole, so a new hook has to be assigned above
    // this line.
    ZumiAudioServiceHooks::Set(std::move(hooks));
}

void RegisterCallAudio() { ZumiCallAudioInterface::Set(std::make_shared<CallVoice>()); }

void RegisterRecordingAudio() {
    ZumiRecordingAudioHooks hooks;
    hooks.makeRecorder = [](const std::string& path) -> std::shared_ptr<ZumiAVRecorder> {
        return ZumiWavFileRecorder::Create(path);
    };
    hooks.startRecord = [](const UID& user, const std::shared_ptr<ZumiAVRecorder>& recorder) {
        // Without a service nothing is recorded and the caller is not told; the audioService hook
        // returns null in that case.
        if (auto audio = ZumiAudioService::Instance()) audio->StartRecord(user.id(), recorder);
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
    // The earlier handler is copied into the new one before the assignment replaces it. This forms
    // a chain: actions not meant for the microphone are passed on, so handlers registered before
    // this one keep working.
    hooks.run = [other = hooks.run](const Json::Value& action, const std::string& notificationId) {
        // A missing or non-string name becomes an empty text, which matches neither button and
        // goes to the earlier handler.
        const Json::Value& name = action["action"];
        const std::string what = name.isString() ? name.asString() : std::string();
        if (what == "unmute_local_mic" || what == "disable_talk_when_mute_current") {
            auto audio = ZumiAudioService::Instance();
            // The two microphone actions end here even when there is no service; they are not
            // offered to the earlier handler.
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

void FollowMicFeedsInMeetingWindow(ZumiCallbackEventSource& events, const void* subscriber) {
    // The meeting window's microphone switch shows the microphone the engine records, and
    // shows at all only while an extra microphone has a device: each of these changes either.
    for (int event : kAudioMicFeedEvents)
        events.Subscribe(event, subscriber, [](ZumiCallbackEvent* e) {
            // The four events share this handler, which narrows the event's value to one byte, the
            // width of a feed number.
            zumiUI::SetMicLocal(true, static_cast<unsigned char>(ZumiAudioService::EventValue(e)));
        });
}

void RegisterAudioService() {
    RegisterAudioServiceHooks();
    RegisterCallAudio();
    RegisterRemoteParticipantAudio();
    RegisterRecordingAudio();
    RegisterMicrophoneNotificationActions();
    // The service's own start function is fetched now and kept in the new one, which runs it first
    // and then connects the observers and event handlers.
    ZumiHooks().startAudioService = [start = ZumiServiceRow<ZumiAudioService>("ZumiAudioService").start] {
        // Has to come first: each step below asks for the instance and is skipped when there is
        // none.
        start();
        // The local window's microphone mark follows the mute of the microphone.
        static const int subscriber = 0;
        // The static's address identifies the subscriptions made below, and its value is not used.
        // Being static, it stays valid after this function returns, for as long as the events may
        // refer to it.
        if (auto audio = ZumiAudioService::Instance()) audio->InitObservers();
        if (auto audio = ZumiAudioService::Instance())
            audio->GetEvents()->Subscribe(kAudioMuteEvent, &subscriber, [](ZumiCallbackEvent* event) {
                if (auto ui = ZumiMeetingUserUIService::Instance())
                    ui->OnMicrophoneMuteChanged(ZumiAudioService::EventValue(event) != 0);
            });
        // The same subscriber address serves these events too; they have other numbers than the
        // mute event.
        if (auto audio = ZumiAudioService::Instance()) FollowMicFeedsInMeetingWindow(*audio->GetEvents(), &subscriber);
    };
    // The build puts the alert sounds beside the program.
    ZumiAudioService::SetAlertSoundFolder(
        (std::filesystem::path(zplat::ExecutablePath()).parent_path() / "sounds").string());
    ZumiMeetingMediaInterface::Set(std::make_shared<MeetingVoice>());
    // The own video window's preview: its camera feeds and the voice engine, held for the
    // window beside any meeting's own hold; both services queue the work.
    ZumiUiSupport().setLocalMediaRunning = [](bool running) {
        auto media = ZumiMediaManager::Instance();
        auto audio = ZumiAudioService::Instance();
        // The two services are handled independently, so the camera preview still runs without
        // audio and the reverse. Both branches must name the same purposes, or a hold taken on
        // opening would not be the one released on closing.
        if (running) {
            if (media) media->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_LOCAL_VIDEO);
            if (audio) audio->StartVoiceEngine(ZumiAudioService::PurposeLocalVideo);
            return;
        }
        if (media) media->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_LOCAL_VIDEO);
        if (audio) audio->StopVoiceEngine(ZumiAudioService::PurposeLocalVideo);
    };
}
