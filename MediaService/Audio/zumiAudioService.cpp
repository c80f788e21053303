/*
 * Runs the program's voice: engine start and stop, devices, microphone feeds, users' channels,
 * remote tracks, recording and alert sounds. Public calls mostly queue a task, and the tasks run
 * one at a time, in order, on the WebRTC worker thread; callers see the effect later, through
 * events or getters. The constructor wires helper objects together through callbacks, while the
 * device parts wait until a device module exists. Separate locks guard users, receivers,
 * microphone state and purposes, and calls into other components are mostly made after a lock is
 * released. The queue must stop before any member goes, since tasks hold a bare pointer to the
 * service.
 */
#include "MediaService/Audio/zumiAudioService.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <optional>
#include <stdexcept>

#include "MediaService/Audio/zumiAVSetupAudio.h"
#include "MediaService/Audio/zumiAudioChannelTeardown.h"
#include "MediaService/Audio/zumiAudioDevices.h"
#include "MediaService/Audio/zumiAudioFilePlayback.h"
#include "MediaService/Audio/zumiAudioFilePlayer.h"
#include "MediaService/Audio/zumiAudioLevels.h"
#include "MediaService/Audio/zumiAudioModuleCalls.h"
#include "MediaService/Audio/zumiAudioNetProcessor.h"
#include "MediaService/Audio/zumiMicMute.h"
#include "MediaService/Audio/zumiMicWatchdog.h"
#include "MediaService/Audio/zumiAudioPacks.h"
#include "MediaService/Audio/zumiAudioProcessingControl.h"
#include "MediaService/Audio/zumiAudioServiceHooks.h"
#include "MediaService/Audio/zumiAudioTiming.h"
#include "MediaService/Audio/zumiMicFeedSwitch.h"
#include "MediaService/Audio/zumiMicrophoneInfo.h"
#include "MediaService/Audio/zumiWebrtcAudio.h"
#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiProtoBufTransport.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "Tools/dispatch/dispatch.h"
#include "Platform/WebRTC/Audio.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "UIAbstraction/zumiUINotifications.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

// An event of the service with an int payload (a flag, an index, a level or a feed id).
class ZumiAudioServiceEvent : public ZumiCallbackEvent {
public:
    ZumiAudioServiceEvent(int type, int value) : type_(type), value_(value) {}
    int GetType() const override { return type_; }
    int Value() const { return value_; }

private:
    int type_, value_;
};

// These ids, like the ones raised by the helpers, must stay below kAudioEventCount, because the
// constructor registers exactly the ids 0 to 16.
constexpr int kAudioEventInitialised = 0;
constexpr int kAudioEventRecordingMuteChange = 2;
constexpr int kAudioEventActiveMicFeedChange = 13;
constexpr int kAudioEventAddMicFeed = 14;
constexpr int kAudioEventCount = 17;
// The feature bit of a peer's equipment record that says it takes media messages.
constexpr uint16_t kAudioMediaMessagesFeature = 0x0800;

// Taken from the steady clock, so differences are not disturbed by a change of the system time.
// The value has no meaning as a date.
int64_t AudioServiceNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 0 means that no own id is known.
ZumiNetUID AudioServiceOwnUid() {
    const auto own = ZumiAudioServiceHooks::Get().ownUid;
    return own ? own() : 0;
}

// The test for 0 matters while the own id is unknown: without it uid 0 would equal the missing own
// id and count as ours.
bool AudioServiceIsOwn(ZumiNetUID uid) { return uid != 0 && uid == AudioServiceOwnUid(); }

// Three spellings of the local user: 0, the pseudo id and the signed-in id. The last one can
// change its answer when the own id becomes known.
bool AudioServiceIsLocal(ZumiNetUID uid) {
    return uid == 0 || uid == kZumiAudioLocalPseudoId || AudioServiceIsOwn(uid);
}

// Without the hook the id is written as 16 hex digits, so 42 gives 000000000000002a.
std::string AudioServiceUserText(ZumiNetUID uid) {
    const auto text = ZumiAudioServiceHooks::Get().userText;
    if (text) return text(uid);
    char id[32];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(uid));
    return id;
}

std::mutex gAudioServiceSoundFolderLock;
std::string gAudioServiceSoundFolder;

std::mutex gAudioServicePeersLock;
std::optional<ZumiAudioService::MeetingPeers> gAudioServicePeersForTesting;

// The running meeting's participants and the network manager's sender.
ZumiAudioService::MeetingPeers AudioServiceMeetingPeers() {
    {
        std::lock_guard g(gAudioServicePeersLock);
        // Returned as a whole, so a test's peers are never mixed with the hooks of the running
        // program.
        if (gAudioServicePeersForTesting) return *gAudioServicePeersForTesting;
    }
    const ZumiAudioServiceHooks hooks = ZumiAudioServiceHooks::Get();
    ZumiAudioService::MeetingPeers peers;
    peers.participants = hooks.participants;
    peers.participantRole = hooks.participantRole;
    peers.transport = hooks.transport;
    // Left unset without the hook, which p_NotifyAudioState reads as every peer taking messages.
    // With it, flags of 0x0810 pass the test for 0x0800 and flags of 0x0010 do not.
    if (hooks.equipmentFlags)
        peers.takesMediaMessages = [flags = hooks.equipmentFlags](ZumiNetUID uid) {
            return (flags(uid) & kAudioMediaMessagesFeature) != 0;
        };
    peers.bridgeConnected = hooks.bridgeConnected;
    return peers;
}

// A feed's settings as the sharing of microphones reads them.
ZumiMicFeedSharingMap AudioServiceFeedSharing() {
    // Without the hook the map is empty: no feed has sharing settings.
    const auto sharing = ZumiAudioServiceHooks::Get().feedSharing;
    return sharing ? sharing() : ZumiMicFeedSharingMap();
}

std::optional<ZumiFeedProcessingSettings> AudioServiceFeedProcessing(uint8_t feed) {
    const auto processing = ZumiAudioServiceHooks::Get().feedProcessing;
    return processing ? processing(feed) : std::nullopt;
}

// A setting changed, as the call-quality service counts it.
void AudioServiceCountSetting(int setting, int value) {
    if (const auto count = ZumiAudioServiceHooks::Get().countSetting) count(setting, value);
}

}  // namespace

const char* AudioSendMethodText(int type) {
    return type == AUDIO_CHANNEL_WEBRTC ? "webrtc" : type == AUDIO_CHANNEL_JITSI_BROADCAST ? "jtisi_broadcast" : "unknown";
}

// Local is worked out once, at construction. A key made before the own id was known keeps its old
// answer, so build keys afresh for a lookup instead of storing them.
AudioUserKey::AudioUserKey(ZumiNetUID uid) : Uid(uid), Local(AudioServiceIsLocal(uid)) {}

std::string AudioUserKey::ToString() const {
    std::string address;
    if (Local) {
        address = "<Local User>";
    } else {
        // Two cases give the same text, "not registered": no hook, and a hook that knows no
        // address for the user.
        const auto addressOf = ZumiAudioServiceHooks::Get().userAddress;
        address = addressOf ? addressOf(Uid).value_or("not registered") : "not registered";
    }
    char id[32];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(Uid));
    return std::string("UID(") + id + "):" + address;
}

// ---- the task queue ----

void AudioServiceMessageHandler::QueueTask(const std::function<void()>& task) {
    {
        std::lock_guard g(Queue->QueueLock);
        if (Queue->Stopped) return;
        Queue->Pending.push_back(task);
    }
    if (g_webrtcWorkerThread)
        g_webrtcWorkerThread->PostTask([state = Queue] { Drain(state); });
}

void AudioServiceMessageHandler::Drain(const std::shared_ptr<State>& state) {
    // The run's lock first: a task taken here either runs before Stop returns (Stop waits for
    // it) or finds the queue stopped. Taken the other way round, a task taken just before the
    // stop could run after it, on a service being destroyed.
    std::lock_guard run(state->ExecLock);
    std::function<void()> task;
    {
        std::lock_guard g(state->QueueLock);
        // A Drain that arrives after Stop finds the queue stopped and ends here.
        if (state->Stopped || state->Pending.empty()) return;
        // Moved out under the queue's lock but run after its release, so a running task can queue
        // further tasks without blocking on itself.
        task = std::move(state->Pending.front());
        state->Pending.erase(state->Pending.begin());
    }
    task();
}

// After this returns no task runs and none is accepted. The caller must not hold a lock that a
// running task may want, as the wait at the end would then never finish.
void AudioServiceMessageHandler::Stop() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard g(Queue->QueueLock);
        // Set in the same locked step that takes the pending tasks, so none can slip in between.
        Queue->Stopped = true;
        dropped.swap(Queue->Pending);
    }
    // Destroyed outside the queue's lock: a task's captures may queue on their way out.
    dropped.clear();
    // Waited for without the queue's lock: a running task may take the sound server's lock,
    // whose thread queues device changes here.
    std::lock_guard wait(Queue->ExecLock);
}

// ---- the service ----

ZumiAudioService::ZumiAudioService()
    : MessageHandler(std::make_unique<AudioServiceMessageHandler>()),
      Events(std::make_unique<ZumiCallbackEventSource>()) {
    // Registered before any helper exists, so an event raised by one of them finds its id known.
    for (int e = 0; e < kAudioEventCount; ++e) Events->RegisterEvent(e);
    NetProcessor = std::make_unique<ZumiAudioNetProcessor>();
    if (const auto setProcessor = ZumiAudioServiceHooks::Get().setChannelProcessor)
        setProcessor(ZUMI_PACK_AUDIO_CHANNEL, NetProcessor.get());

    // The detector is built before the mute object, which keeps a pointer to it. Its callbacks go
    // through this and find the mute object later.
    ZumiTalkWhenMutedDetector::Environment talk;
    talk.serviceExists = [] { return Instance() != nullptr; };
    // Mute is still null while the detector is being made; 0 stands for no time of muting.
    talk.mutedAtMs = [this] { return Mute ? Mute->MutedAtMs() : 0; };
    talk.inputMuted = [this] { return IsInputMuted(); };
    talk.anyUserHasChannel = [this] { return !UsersWithChannel().empty(); };
    talk.showAlert = [] {
        zumiLog("ZumiAudioService: speech on the muted microphone, the talk-while-muted alert shows", 2);
        zumiUI::ShowTalkWhileMutedNotification();
    };
    // The microphone's own level, taken before the sender's mute: a voice well above the room's
    // noise counts as speech. -30 dBFS and louder is surely someone speaking close to it, -50
    // and quieter surely not.
    talk.speechProbability = [this]() -> std::optional<float> {
        // Read through the separate pointer because meters and this callback may run on other
        // threads than the one that creates the tracker.
        ZumiMicAudioTracker* tracker = MicTrackerForMeters.load();
        const std::optional<int> belowFull = tracker ? tracker->CaptureLevelDbfs() : std::nullopt;
        if (!belowFull) return std::nullopt;
        // The level counts decibels below full scale. 30 gives (50 - 30) / 20 = 1, 40 gives 0.5
        // and 50 gives 0; a quieter 60 would give -0.5 and is clamped to 0.
        return std::clamp((50.0f - static_cast<float>(*belowFull)) / 20.0f, 0.0f, 1.0f);
    };
    TalkDetector = std::make_unique<ZumiTalkWhenMutedDetector>(std::move(talk));

    ZumiMicMute::Environment mute;
    mute.voiceEngineRunning = [this] { return VoiceEngineRunning.load(); };
    // Every mute change of the call, the user's own and one the active feed's settings make.
    mute.postMuteSetting = [](bool muted) { AudioServiceCountSetting(4, muted ? 1 : 0); };
    // A bare pointer, so the detector has to be made first and live as long as the mute object
    // uses it.
    mute.detector = TalkDetector.get();
    mute.notifyPeers = [this] { p_NotifyAudioState(); };
    mute.raiseMuteEvent = [this](bool muted) { Raise(kAudioEventRecordingMuteChange, muted ? 1 : 0); };
    mute.microphoneMuteIsAvailable = [] {
        bool available = false;
        // All three must hold: a module, a successful query and a positive answer. A failed query
        // counts as not available.
        return g_audioDeviceModule && g_audioDeviceModule->MicrophoneMuteIsAvailable(&available) == 0 && available;
    };
    mute.setMicrophoneMute = [](bool muted) {
        // -1 is the module's usual failure value, so a missing module looks like a refusing one.
        return g_audioDeviceModule ? g_audioDeviceModule->SetMicrophoneMute(muted) : -1;
    };
    Mute = std::make_unique<ZumiMicMute>(std::move(mute));

    // The capture processing of the engine takes echo cancellation, noise suppression and one
    // gain control (the adaptive digital one); the rest of the settings are kept here.
    ZumiAudioProcessingControl::Environment proc;
    // Shared by the two callbacks below and kept alive by them. It is what getConfig returns, so
    // settings the engine has no field for are not lost between changes.
    auto processingHeld = std::make_shared<ZumiAudioProcessingConfig>();
    proc.getConfig = [processingHeld] { return *processingHeld; };
    proc.applyConfig = [processingHeld](const ZumiAudioProcessingConfig& config) {
        *processingHeld = config;
        // Without the engine's processing the settings are still held above, and the next change
        // made once it exists applies all of them.
        if (!g_audioProcessing) return;
        // Starts from the engine's present configuration, so fields not assigned below keep their
        // values.
        zrtc::AudioProcessing::Config engine = g_audioProcessing->GetConfig();
        engine.echo_canceller.enabled = config.echo_canceller.enabled;
        engine.noise_suppression.enabled = config.noise_suppression.enabled;
        // Both switches are needed: gain control enabled with its adaptive part off leaves the
        // engine's gain control off.
        engine.gain_controller1.enabled =
            config.gain_controller2.enabled && config.gain_controller2.adaptive_digital.enabled;
        g_audioProcessing->ApplyConfig(engine);
    };
    // Shares the service's device lock, so a processing change and a device start or stop do not
    // overlap.
    proc.deviceLock = &DeviceLock;
    proc.voiceEngineRunning = [this] { return VoiceEngineRunning.load(); };
    proc.activeMicFeed = [this] { return ActiveMicFeedId(); };
    proc.feedSettings = AudioServiceFeedProcessing;
    proc.raiseEvent = [this](int event, int value) { Raise(event, value); };
    // AGC (0), echo cancelling (1) and the microphone level in percent (3), as the
    // call-quality service counts them; the mute changes (4) are counted by the mute itself.
    proc.postSetting = AudioServiceCountSetting;
    proc.storeMicVolume = [this](int level) {
        {
            // The lock covers the field alone; the hook that stores the setting is called after
            // its release.
            std::lock_guard g(MicStateLock);
            LocalMicState.MicVolume = level;
        }
        if (const auto store = ZumiAudioServiceHooks::Get().storeMicVolume) store(level);
    };
    proc.setInputMute = [this](bool muted) { Mute->SetInputMute(muted); };
    proc.inputMuted = [this] { return Mute->IsInputMuted(); };
    proc.setMicrophoneVolume = [](uint32_t level) {
        return g_audioDeviceModule ? g_audioDeviceModule->SetMicrophoneVolume(level) : -1;
    };
    Processing = std::make_unique<ZumiAudioProcessingControl>(std::move(proc));

    // Taken once, here. A test's replacement must be set before the service is constructed to have
    // any effect on it.
    Peers = AudioServiceMeetingPeers();
    const MeetingPeers& peers = Peers;
    ZumiMicrophoneInfoSender::Environment info;
    info.transport = peers.transport;
    // Microphone notices are sent from the global sequential queue, so a slow send does not hold
    // up the audio tasks.
    info.post = [](std::function<void()> work) {
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "ZumiAudioService::SendMicrophoneDeviceInfo")
            .submit(std::move(work));
    };
    info.ownUid = AudioServiceOwnUid;
    // The callbacks capture copies of the peer functions and turn an unset one into an empty list
    // or no role.
    info.participants = [list = peers.participants] {
        std::vector<ZumiMicrophoneInfoSender::Participant> out;
        if (list)
            for (const auto& [uid, role] : list()) out.push_back({uid, role});
        return out;
    };
    info.participantRole = [role = peers.participantRole](ZumiNetUID id) -> std::optional<int> {
        return role ? role(id) : std::nullopt;
    };
    info.currentMicrophoneIds = [this] { return PluggedMicrophoneIds(); };
    info.feeds = AudioServiceFeedSharing;
    info.activeFeed = [this] { return ActiveMicFeedId(); };
    MicInfo = std::make_unique<ZumiMicrophoneInfoSender>(std::move(info));

    ZumiMicFeedSwitch::Environment feeds;
    feeds.queueTask = [this](std::function<void()> task) { QueueTask(task); };
    feeds.processing = Processing.get();
    feeds.sendMicrophoneInfo = [this] { SendMicrophoneDeviceInfo(); };
    // Asked at each use because the device parts do not exist yet; null until MakeDeviceParts has
    // run.
    feeds.devices = [this] { return DeviceSelection.get(); };
    feeds.voiceEngineRunning = [this] { return VoiceEngineRunning.load(); };
    feeds.raiseEvent = [this](int event, int feed) { Raise(event, feed); };
    feeds.feedDeviceIds = [] {
        const auto ids = ZumiAudioServiceHooks::Get().feedDeviceIds;
        return ids ? ids() : std::map<uint8_t, std::string>();
    };
    feeds.storeFeedDevice = [](uint8_t feed, const std::string& id, const std::string& name) {
        if (const auto store = ZumiAudioServiceHooks::Get().storeMicrophone) store(feed, id, name);
    };
    // Made last of the helpers, since it is handed the processing object and calls the microphone
    // notices.
    MicFeeds = std::make_unique<ZumiMicFeedSwitch>(std::move(feeds));
    // Alerts reach the running service; the last one stopping takes the player away.
    zumiUI::AlertPlayer hooks;
    // Looks the service up at each alert and captures nothing, so the hook can stay installed
    // after this service is gone.
    hooks.playFile = [](const std::string& name, int kind, bool loop, float level) {
        if (auto service = Instance()) service->PlayFile(name, kind, loop, level);
    };
    hooks.stopFile = [](int kind) {
        if (auto service = Instance()) service->StopFile(kind);
    };
    hooks.playOnDefaultSpeaker = [](const std::string& name, float level) {
        if (auto service = Instance()) service->PlayFileOnDefaultSpeaker(name, level);
    };
    zumiUI::AlertPlayer::Set(std::move(hooks));
}

// Gives 0 for a null or foreign event. 0 is also a real value, such as unmuted or feed 0, so check
// the event's type where the difference matters.
int ZumiAudioService::EventValue(ZumiCallbackEvent* event) {
    auto* e = dynamic_cast<ZumiAudioServiceEvent*>(event);
    return e ? e->Value() : 0;
}

void ZumiAudioService::Raise(int event, int value) {
    // The event lives on this stack frame: a listener may read it during the call but must not
    // keep the pointer.
    ZumiAudioServiceEvent e(event, value);
    Events->Fire(event, &e);
}

// Builds device selection, the capture watchdog and the alert player. Callers run it at the start
// of their tasks: it does nothing once the parts exist, and while there is no device module it
// leaves everything unset for a later try.
void ZumiAudioService::MakeDeviceParts() {
    if (DeviceSelection || !g_audioDeviceModule) return;
    // The adapter gets a lookup and not the module itself, so it notices when the engine's
    // clean-up clears the global pointer.
    ModuleCalls = std::make_unique<ZumiModuleDeviceCalls>([] { return g_audioDeviceModule.get(); });
    // The alert module is optional. Without it AlertPlayout stays null and is handed on as null
    // below.
    if (g_alertAudioDeviceModule)
        AlertPlayout = std::make_unique<ZumiModuleAlertPlayout>([] { return g_alertAudioDeviceModule.get(); });

    ZumiAudioDevices::Environment d;
    d.module = ModuleCalls.get();
    d.alert = AlertPlayout.get();
    d.queueTask = [this](std::function<void()> task) { QueueTask(task); };
    d.deviceLock = &DeviceLock;
    d.voiceEngineRunning = [this] { return VoiceEngineRunning.load(); };
    d.hasPurposes = [this] { return HasPurposes(); };
    // Asks the users' map anew each time, so the answer follows channels opened and closed since.
    d.anyUserHasChannel = [this] { return !UsersWithChannel().empty(); };
    d.audioSuppressed = [this] { return AudioSuppressed.load(); };
    d.activeMicFeed = [this] { return ActiveMicFeedId(); };
    d.switchActiveMicFeed = [this](uint8_t feed) { SwitchActiveMicFeedId(feed); };
    d.storeAudioLayer = [this](int layer) {
        std::lock_guard m(MicStateLock);
        LocalMicState.AudioLayer = layer;
    };
    // The service's events carry an int, so the text that device selection passes along is dropped
    // here.
    d.raiseEvent = [this](int event, int value, const std::string&) { Raise(event, value); };
    // The device types of the list (1 microphone, 2 speaker) are the call-quality service's.
    d.postDeviceNames = [](const std::set<std::string>& names, int type) {
        if (const auto count = ZumiAudioServiceHooks::Get().countDeviceNames) count(names, type);
    };
    d.postDeviceName = [](const std::string& name, int type) {
        if (const auto count = ZumiAudioServiceHooks::Get().countDeviceName) count(name, type);
    };
    d.postAudioLayer = [](const std::string& layerName) {
        if (const auto count = ZumiAudioServiceHooks::Get().countAudioLayer) count(layerName);
    };
    // The speaker's volume is the playout device's own, on the sound server.
    d.playbackEndpoints = [] {
        std::vector<AudioEndpoint> out;
        zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get();
        if (!adm) return out;
        // The count is read once before the loop. A device whose name cannot be read is left out,
        // so positions in the result need not match the module's indices.
        for (int16_t i = 0, n = adm->PlayoutDevices(); i < n; ++i) {
            char name[zrtc::kAdmMaxDeviceNameSize] = {}, guid[zrtc::kAdmMaxGuidSize] = {};
            if (adm->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid) == 0) out.push_back({guid, name});
        }
        return out;
    };
    d.setEndpointVolume = [](const std::string& id, float volume) {
        zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get();
        // Turns 0 to 1 into the module's 0 to 255, rounding to the nearest step: 0.5 gives 127.5
        // and so 128. The clamp comes first, since a negative value must not reach the unsigned
        // cast.
        const auto level = static_cast<uint32_t>(std::lround(std::clamp(volume, 0.0f, 1.0f) * 255.0f));
        if (!adm || adm->SetPlayoutDeviceVolume(id, level) != 0)
            zumiLog((ZumiFormat("ZumiAudioService: the speaker's volume could not be set on %1%") % id).str(), 1);
    };
    d.endpointVolume = [](const std::string& id, float* volume) {
        zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get();
        // The way back from 255 steps: 128 gives about 0.502, and a level above 255 is capped so
        // that the result never exceeds 1. On failure the volume output is left untouched.
        uint32_t level = 0;
        if (!adm || adm->PlayoutDeviceVolume(id, &level) != 0) return false;
        *volume = static_cast<float>(std::min<uint32_t>(level, 255)) / 255.0f;
        return true;
    };
    // The choices of the settings page and the wizard are the next start's choices too.
    d.rememberedSpeaker = ZumiStoredSpeaker;
    d.rememberedMicrophone = ZumiStoredMicrophone;
    d.storeSpeaker = ZumiStoreSpeaker;
    d.setMicrophoneDevice = [this](uint8_t feed, const std::string& id, const std::string& name) {
        SetMicrophoneDevice(feed, id, name);
    };
    d.sendMicrophoneInfo = [this] { SendMicrophoneDeviceInfo(); };
    // The statistics stream learns each listed device once per stream, and each device chosen.
    d.rtcAddDevice = [](const std::string& name, const std::string& type, const std::string& id) {
        ZumiRTCStatsService::AddDevice(name, type, id);
    };
    d.rtcSetDevice = [](const std::string& id, const std::string& type) { ZumiRTCStatsService::SetDevice(id, type); };
    DeviceSelection = std::make_unique<ZumiAudioDevices>(std::move(d));
    // Published once the object is complete; PluggedMicrophoneIds reads this pointer because it
    // can be called outside the task queue.
    DevicesForPeers = DeviceSelection.get();
    // The notifier's thread only posts: a restart later and the event on our queue.
    g_audioDeviceModule->SetDeviceChangeCallback([devices = DeviceSelection.get()](const zrtc::AudioDeviceChange& c) {
        // The module's report is translated on the calling thread and handed to device selection,
        // whose bare pointer this closure holds. The callback therefore has to be cleared before
        // device selection is destroyed.
        const ZumiModuleDeviceChange change = ZumiFromModuleDeviceChange(c);
        devices->OnDeviceChange(change.Change, change.DeviceId);
    });

    ZumiCaptureWatchdog::Environment w;
    w.voiceEngineRunning = [this] { return VoiceEngineRunning.load(); };
    w.recording = [] { return g_audioDeviceModule && g_audioDeviceModule->Recording(); };
    w.recordingInitialized = [] { return g_audioDeviceModule && g_audioDeviceModule->RecordingIsInitialized(); };
    w.microphoneMuted = [] {
        bool muted = false;
        // Muted counts if the module could be asked; a failed query reads as not muted.
        return g_audioDeviceModule && g_audioDeviceModule->MicrophoneMute(&muted) == 0 && muted;
    };
    // No value means that the volume is unknown, which differs from a volume of 0.
    w.microphoneVolume = []() -> std::optional<uint32_t> {
        uint32_t volume = 0;
        if (g_audioDeviceModule && g_audioDeviceModule->MicrophoneVolume(&volume) == 0) return volume;
        return std::nullopt;
    };
    w.inputMuted = [this] { return IsInputMuted(); };
    w.audioSuppressed = [this] { return AudioSuppressed.load(); };
    // The same counter is given to the microphone tracker, which links the watchdog to the capture
    // path.
    w.packetsCaptured = &PacketsCaptured;
    Watchdog = std::make_unique<ZumiCaptureWatchdog>(std::move(w));

    // Without an alert mixer no file player is made, and PlayFile later reports that there is no
    // alert device.
    if (g_alertAudioMixer) {
        // The member keeps its own hold on the mixer, because the player below gets a bare
        // pointer.
        AlertMixer = g_alertAudioMixer;
        ZumiAudioFilePlayer::Environment p;
        p.mixer = AlertMixer.get();
        p.alert = AlertPlayout.get();
        // Always reports the task as accepted, even when the queue has been stopped and drops it.
        p.queueServiceTask = [this](std::function<void()> task) {
            QueueTask(task);
            return true;
        };
        FilePlayer = std::make_unique<ZumiAudioFilePlayer>(std::move(p));
        ZumiAudioFilePlayback::Environment b;
        b.queueTask = [this](std::function<void()> task) { QueueTask(task); };
        b.alert = AlertPlayout.get();
        b.player = FilePlayer.get();
        b.speakerList = [this] {
            // While the voice engine is off the list is empty, so alerts then get no speaker list
            // from device selection.
            return VoiceEngineRunning ? DeviceSelection->GetCurrentSpeakerList() : AudioDeviceList{};
        };
        FilePlayback = std::make_unique<ZumiAudioFilePlayback>(std::move(b));
    }
}

// Puts a tracker between the device module and the engine's audio transport, so captured sound can
// be measured on its way. It needs the module and the peer connection factory; with either missing
// it does nothing and is tried again at the next engine start.
void ZumiAudioService::RegisterMicTracker() {
    if (MicTracker || !g_audioDeviceModule || !g_peerConnectionFactory) return;
    auto state = g_peerConnectionFactory->audio_state();
    if (!state) return;
    // Built around the transport that was receiving the sound. OnStop uses the same wrapped
    // transport to undo the step.
    MicTracker = std::make_unique<ZumiMicAudioTracker>(PacketsCaptured, state->audio_transport());
    g_audioDeviceModule->RegisterAudioCallback(MicTracker.get());
    // Set after registration; from here on the level meters and the talk detector get readings.
    MicTrackerForMeters = MicTracker.get();
}

// Queued, so IsInputMuted can still give the old answer right after this returns.
void ZumiAudioService::MuteLocal(bool mute) {
    // The senders of calls and conferences follow the choice where it is held.
    QueueTask([this, mute] { Mute->MuteLocal(mute); });
}

void ZumiAudioService::SwitchActiveMicFeedId(uint8_t feed) { MicFeeds->SwitchActiveMicFeedId(feed); }

uint8_t ZumiAudioService::ActiveMicFeedId() const { return MicFeeds->ActiveMicFeedId(); }

void ZumiAudioService::RemoveMicFeed(uint8_t feed) { MicFeeds->RemoveMicFeed(feed); }

void ZumiAudioService::AnnounceMicFeedAdded(uint8_t feed) { Raise(kAudioEventAddMicFeed, feed); }

void ZumiAudioService::SetMicrophoneDevice(uint8_t feed, const std::string& deviceId, const std::string& deviceName) {
    MicFeeds->SetMicrophoneDevice(feed, deviceId, deviceName);
}

bool ZumiAudioService::IsAnyAuxMicrophoneConfigured() const { return MicFeeds->IsAnyAuxMicrophoneConfigured(); }

void ZumiAudioService::SendMicrophoneDeviceInfo() {
    // The sender is destroyed early in the destructor, hence the check.
    if (MicInfo) MicInfo->SendMicrophoneDeviceInfo();
}

void ZumiAudioService::SendMicrophoneDeviceInfo(ZumiNetUID uid) {
    if (MicInfo) MicInfo->SendMicrophoneDeviceInfo(uid);
}

// Empty until the device parts exist. Peers are then offered feeds on the basis of no plugged
// microphone.
std::set<std::string> ZumiAudioService::PluggedMicrophoneIds() {
    std::set<std::string> ids;
    if (ZumiAudioDevices* devices = DevicesForPeers.load())
        for (const AudioDeviceInfo& d : devices->GetCurrentMicrophoneList().Devices) ids.insert(d.Guid);
    return ids;
}

std::set<uint8_t> ZumiAudioService::OfferedMicFeeds(ZumiNetUID participant) {
    const std::optional<int> role = Peers.participantRole ? Peers.participantRole(participant) : std::nullopt;
    // Someone without a known role is no participant and is offered nothing.
    if (!role) return {};
    // Built from the active feed, the role, the plugged devices and the sharing settings, the same
    // inputs the sender is given, so a request is checked against what the peer was told.
    const auto state =
        ZumiBuildMicrophoneState(ActiveMicFeedId(), *role, PluggedMicrophoneIds(), AudioServiceFeedSharing());
    std::set<uint8_t> offered;
    for (const auto& device : state.devices()) offered.insert(uint8_t(device.id()));
    return offered;
}

// Can be called again: each watch is started only while its id is still 0. OnStop sets the ids
// back to 0.
void ZumiAudioService::InitObservers() {
    const ZumiAudioServiceHooks hooks = ZumiAudioServiceHooks::Get();
    // Captures nothing and finds the service by itself, so a callback arriving after the service
    // ended does nothing. Our own id is skipped, as we need no notice about our own microphones.
    auto tell = [](ZumiNetUID uid) {
        if (AudioServiceIsOwn(uid)) return;
        if (auto service = Instance()) service->SendMicrophoneDeviceInfo(uid);
    };
    // A participant's call coming up is when a peer can first take our media messages.
    if (hooks.watchParticipants && !MeetingCallbackId) MeetingCallbackId = hooks.watchParticipants(tell);
    // A new role changes which feeds the participant is offered.
    if (hooks.watchRoleChanges && !RoleChangeCallbackId) RoleChangeCallbackId = hooks.watchRoleChanges(tell);
    // In a bridge conference the messages reach a participant once his bridge channel is up.
    if (hooks.watchBridge && !BridgeWatchId)
        BridgeWatchId = hooks.watchBridge(tell, [] {
            // The second callback names no user, so the notice goes out by the form that takes no
            // recipient.
            if (auto service = Instance()) service->SendMicrophoneDeviceInfo();
        });
}

void ZumiAudioService::SetMeetingPeersForTesting(std::optional<MeetingPeers> peers) {
    std::lock_guard g(gAudioServicePeersLock);
    gAudioServicePeersForTesting = std::move(peers);
}

// Works without an instance and has its own lock, since the folder is set at registration, before
// the service starts.
void ZumiAudioService::SetAlertSoundFolder(const std::string& folder) {
    std::lock_guard g(gAudioServiceSoundFolderLock);
    gAudioServiceSoundFolder = folder;
}

void ZumiAudioService::PlayFile(const std::string& name, int id, bool loop, float level) {
    std::string folder;
    {
        std::lock_guard g(gAudioServiceSoundFolderLock);
        folder = gAudioServiceSoundFolder;
    }
    // The name carries its file ending here. With folder /a/sounds and name ring.pcm the path is
    // /a/sounds/ring.pcm; without a folder the name alone is used.
    const std::string path = (folder.empty() ? std::string() : folder + "/") + name;
    QueueTask([this, id, path, loop, level] {
        // Makes the parts on demand, so an alert can sound although no voice engine has been
        // started yet.
        MakeDeviceParts();
        if (!FilePlayback) {
            zumiLog("ZumiAudioService::PlayFile: no alert device", 1);
            return;
        }
        FilePlayback->PlayFile(id, path, loop, level);
    });
}

namespace {

// A sound file as the alert device reads it (raw 16 kHz mono S16LE); a file of more than a
// minute is no alert and is not read.
std::optional<std::vector<int16_t>> ReadAlertSamples(const std::string& path) {
    // 60 seconds of 16000 samples at 2 bytes each, 1,920,000 bytes.
    constexpr std::uintmax_t kMostBytes = 60 * 16000 * sizeof(int16_t);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The size is checked before anything is allocated. A missing file shows up here as an error
    // code and not as an exception.
    if (error || size > kMostBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An odd last byte is left out: 5 bytes give 2 samples and 4 bytes are read.
    std::vector<int16_t> samples(static_cast<size_t>(size / sizeof(int16_t)));
    if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(int16_t))))
        return std::nullopt;
    return samples;
}

}  // namespace

// Plays an alert a second time on the default speaker when the alert device uses another one. The
// name comes without its ending, which is added here, unlike in PlayFile.
void ZumiAudioService::PlayFileOnDefaultSpeaker(const std::string& name, float level) {
    std::string folder;
    {
        std::lock_guard g(gAudioServiceSoundFolderLock);
        folder = gAudioServiceSoundFolder;
    }
    const std::string path = (folder.empty() ? std::string() : folder + "/") + name + ".pcm";
    // Twice through the queue: the alert device's own play, queued by the sound's PlayFile
    // just before, has chosen its speaker by then, and that speaker is what is compared.
    QueueTask([this, path, level] {
        QueueTask([this, path, level] {
            // On the same speaker the alert device's own play is already heard, and a second one
            // would double it.
            if (AlertSpeakerIsDefault()) return;
            const auto samples = ReadAlertSamples(path);
            if (!samples) {
                zumiLog("ZumiAudioService::PlayFileOnDefaultSpeaker: cannot read " + path, 1);
                return;
            }
            // Made at first use and kept, so later sounds reuse it.
            if (!DefaultSpeakerChime) DefaultSpeakerChime = std::make_unique<zrtc::DefaultSpeakerSound>();
            if (!DefaultSpeakerChime->Play(*samples, level)) {
                zumiLog("ZumiAudioService::PlayFileOnDefaultSpeaker: the default speaker does not play", 1);
                return;
            }
            // Numbers each play so that its end timer can recognise it. If play 1 is followed by
            // play 2 before the first timer fires, that timer finds 2, does not match and leaves
            // the newer sound alone.
            const uint64_t play = ++DefaultSpeakerPlays;
            // At 16 kHz a millisecond holds 16 samples: 32000 samples are 2000 ms, and with the
            // extra second the stop comes after 3000 ms, clear of the sound's end.
            const auto length = std::chrono::milliseconds(samples->size() / 16) + std::chrono::seconds(1);
            ZumiAudioTiming::Default().after(length, "ZumiAudioService default speaker sound end", [play] {
                // The timer hands the stop to the task queue, where the plays run too. The inner
                // task may hold a bare pointer, because it runs from this service's own queue and
                // the destructor empties that first.
                if (auto service = Instance())
                    service->QueueTask([service = service.get(), play] {
                        if (service->DefaultSpeakerChime && service->DefaultSpeakerPlays == play)
                            service->DefaultSpeakerChime->Stop();
                    });
            });
        });
    });
}

bool ZumiAudioService::AlertSpeakerIsDefault() {
    MakeDeviceParts();
    // Without an alert device the answer is true, so PlayFileOnDefaultSpeaker ends early and plays
    // nothing.
    return !AlertPlayout || AlertPlayout->OnDefaultSpeaker();
}

// Queued behind any earlier PlayFile, so a stop cannot overtake the start it is meant for.
void ZumiAudioService::StopFile(int id) {
    QueueTask([this, id] {
        if (FilePlayback) FilePlayback->StopFile(id);
    });
}

// The order matters. The queue stops first because its tasks use all the members below; next the
// module lets go of its callback into device selection; then the helpers go, and the event source
// is closed last.
ZumiAudioService::~ZumiAudioService() {
    MessageHandler->Stop();
    if (DeviceSelection && g_audioDeviceModule) g_audioDeviceModule->SetDeviceChangeCallback(nullptr);
    // Before the parts go: the notices it queued read the device parts and the settings; once
    // it is gone, one running now has ended and none queued runs.
    MicInfo.reset();
    zumiLog("ZumiAudioService::~ZumiAudioService()", 2);
    // Its destructor takes the processor off the audio channel, so no message reaches a service
    // that is half gone.
    NetProcessor.reset();
    AudioSend.reset();
    if (Events) Events->Close();
}

void ZumiAudioService::QueueTask(const std::function<void()>& task) { MessageHandler->QueueTask(task); }

// Queues a marker and waits for it. As tasks run in order, true means that everything queued
// before has run; false means that 20 seconds passed.
bool ZumiAudioService::FlushForTesting() {
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto flag = std::make_shared<bool>(false);
    // Holds shared copies of the lock and flag: if the wait gives up first, a late marker still
    // writes to live memory.
    QueueTask([done, flag] {
        std::lock_guard g(done->first);
        *flag = true;
        done->second.notify_all();
    });
    std::unique_lock l(done->first);
    // The condition is tested before waiting, so a marker that ran already is not missed.
    return done->second.wait_for(l, std::chrono::seconds(20), [&] { return *flag; });
}

void ZumiAudioService::DisableTalkWhenMutedForMeeting() {
    {
        std::lock_guard g(DeviceLock);
        // Disabling the detector is not enough, since a further StartVoiceEngine in the same
        // meeting would enable it again. The flag prevents that until a new meeting begins.
        TalkWhenMutedOffForMeeting = true;
    }
    QueueTask([this] { TalkDetector->Disable(); });
}

void ZumiAudioService::StartVoiceEngine(Purpose purpose) {
    {
        std::lock_guard g(DeviceLock);
        // New means that the meeting was not among the purposes before. A repeated start within
        // one meeting leaves the user's choice to silence the alert in place.
        const bool newMeeting = purpose == PurposeMeeting && Purposes.count(PurposeMeeting) == 0;
        Purposes.insert(purpose);
        if (newMeeting) TalkWhenMutedOffForMeeting = false;
    }
    // Queued even if the engine already runs, as StartBody then still signals that it is
    // initialised.
    QueueTask([this] {
        StartBody();
        std::lock_guard g(DeviceLock);
        // Checked again inside the task: the meeting may have ended, or the alert been switched
        // off, while the task waited.
        if (Purposes.count(PurposeMeeting) && !TalkWhenMutedOffForMeeting) TalkDetector->Enable();
    });
}

void ZumiAudioService::StartBody() {
    if (VoiceEngineRunning) {
        // A second starter waits for the same event, so it is raised for that one too.
        p_SignalInitialized();
        zumiLog("ZumiAudioService::StartVoiceEngine() VoiceEngine is already running.", 2);
        return;
    }
    // The parts have to exist before the devices are chosen below, and the tracker has to be in
    // place before capture delivers sound.
    MakeDeviceParts();
    RegisterMicTracker();
    const int64_t started = AudioServiceNowMs();
    // Set before the devices are touched: the helpers read this flag through their
    // voiceEngineRunning callbacks while they are being set up.
    VoiceEngineRunning = true;
    // Without a device module the engine counts as running, with no device chosen and no watchdog.
    if (DeviceSelection) {
        const AudioDeviceList mics = DeviceSelection->GetMicrophoneListWithConfigSelection(ActiveMicFeedId());
        DeviceSelection->SetRecordingDevice(mics);
        DeviceSelection->SetPlayoutDevice(DeviceSelection->GetSpeakerListWithConfigSelection());
        // The engine plays from its start, with or without a user to hear.
        {
            std::lock_guard g(DeviceLock);
            zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get();
            if (adm && !adm->Playing()) {
                // If playout is already initialised rc is 0 and the start follows at once. A
                // failed initialisation is logged and the start is not tried; neither failure
                // stops the rest of this method.
                if (int32_t rc = adm->PlayoutIsInitialized() ? 0 : adm->InitPlayout())
                    zumiLog((ZumiFormat("ZumiAudioService::StartVoiceEngine InitPlayout error %1%") % rc).str(), 0);
                else if (int32_t rc2 = adm->StartPlayout())
                    zumiLog((ZumiFormat("ZumiAudioService::StartVoiceEngine StartPlayout error %1%") % rc2).str(), 0);
            }
        }
        // Comes after the device choice and sets noise suppression, echo cancellation, gain and
        // the remembered mute for the active feed.
        Processing->ApplyConfiguredProcessing();
        DeviceSelection->GetAudioDeviceLayer();
        // The watchdog is told how many microphones there were at the start.
        Watchdog->Start(static_cast<int>(mics.Devices.size()));
    }
    p_SignalInitialized();
    const auto took = AudioServiceNowMs() - started;
    zumiLog((ZumiFormat("ZumiAudioService():StartVoiceEngine() took %1% ms") % took).str(), 2);
    if (const auto count = ZumiAudioServiceHooks::Get().countStartupTime) count(static_cast<int>(took));
}

void ZumiAudioService::p_SignalInitialized() {
    ZumiAudioServiceEvent event(kAudioEventInitialised, 0);
    Events->Fire(kAudioEventInitialised, &event);
}

// Gives up one purpose. With a meeting and a second purpose held, ending the meeting turns the
// talk detector off and leaves the engine running; ending the second as well queues the real stop.
void ZumiAudioService::StopVoiceEngine(Purpose purpose) {
    size_t left;
    bool meetingLeft;
    {
        std::lock_guard g(DeviceLock);
        Purposes.erase(purpose);
        left = Purposes.size();
        // Both answers are taken under the lock that the erase used, so they belong to the same
        // state.
        meetingLeft = Purposes.count(PurposeMeeting) != 0;
    }
    if (!meetingLeft) QueueTask([this] { TalkDetector->Disable(); });
    if (left > 0) return;
    QueueTask([this] { StopBody(); });
    // The receivers are dropped on the calling thread, while the stop itself still waits in the
    // queue.
    std::lock_guard g(ReceiversLock);
    Receivers.clear();
}

void ZumiAudioService::StopBody() {
    // The feed goes back to 0 and listeners are told, even when the engine had already stopped.
    MicFeeds->ResetActiveFeed();
    ZumiAudioServiceEvent feed(kAudioEventActiveMicFeedChange, 0);
    Events->Fire(kAudioEventActiveMicFeedChange, &feed);
    if (!VoiceEngineRunning) {
        zumiLog("ZumiAudioService::StopVoiceEngine() - VoiceEngine has already been stopped.", 2);
        return;
    }
    zumiLog("ZumiAudioService::StopVoiceEngine() Stopping...", 2);
    if (zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get()) {
        // Held over both stops, so a device change cannot restart one direction in between.
        std::lock_guard g(DeviceLock);
        adm->StopRecording();
        adm->StopPlayout();
    }
    // Cleared once both directions have been stopped, so the flag does not claim a stop that is
    // still under way.
    VoiceEngineRunning = false;
    zumiLog("ZumiAudioService::StopVoiceEngine() Stopped.", 2);
}

// Reads under the same lock that start and stop change the set with; device selection calls it
// through its environment.
bool ZumiAudioService::HasPurposes() {
    std::lock_guard g(DeviceLock);
    return !Purposes.empty();
}

void ZumiAudioService::SetSuppressAudio(bool suppress) {
    zumiLog((ZumiFormat("ZumiAudioService::SetSuppressAudio:%1%") % suppress).str(), 2);
    if (AudioSuppressed.load() == suppress) return;
    // Changed at once on the calling thread, so others see the new choice immediately, while the
    // devices follow in the task.
    AudioSuppressed.exchange(suppress);
    QueueTask([this, suppress] {
        zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get();
        // Devices are initialised again when sound returns and someone has a channel. With no user
        // there is nothing to play or send yet.
        if (!suppress && !UsersWithChannel().empty() && adm) {
            // The caller's windows already show the audio back on: when it cannot come back
            // they must be told it stays off, or the bar offers a sound nobody hears.
            if (int32_t rc = adm->InitPlayout()) {
                zumiLog((ZumiFormat("ZumiAudioService::SetSuppressAudio InitPlayout error %1%") % rc).str(), 0);
                // Takes the choice back, so that the flag matches the devices, which stay off.
                AudioSuppressed = true;
                zumiUI::OnAudioSuppressedChanged(true);
                return;
            }
            if (int32_t rc = adm->InitRecording()) {
                zumiLog((ZumiFormat("ZumiAudioService::SetSuppressAudio InitRecording error %1%") % rc).str(), 0);
                AudioSuppressed = true;
                // The same undoing as for playout; playout may already be initialised at this
                // point, but the engine's state below is not switched on.
                zumiUI::OnAudioSuppressedChanged(true);
                return;
            }
        }
        if (!g_peerConnectionFactory) return;
        if (auto state = g_peerConnectionFactory->audio_state()) {
            // Playout and recording are switched through the engine's audio state, so both
            // directions follow the one flag.
            state->SetPlayout(!suppress);
            state->SetRecording(!suppress);
        }
    });
}

void ZumiAudioService::CreateChannelForUser(ZumiNetUID uid, int type) {
    QueueTask([this, uid, type] {
        // Has to be asked before the entry is written below, which gives the user a channel and
        // would make the answer true.
        const bool had = HasChannel(uid);
        const AudioUserKey key(uid);
        {
            std::lock_guard g(UsersLock);
            // Finds the entry of an earlier call or makes a new one. Reusing it is what carries
            // the saved volume over to this call.
            AudioUser& user = UsersMap[key];
            user.ChannelType = type;
            if (!user.MediaProcessor)
                user.MediaProcessor = std::make_shared<zumiWebRtcMediaProcessAudio>(AudioServiceIsOwn(uid));
        }
        // Our own entry holds a channel type and a processor, and needs no volume, recipient or
        // notice.
        if (AudioServiceIsOwn(uid)) return;
        InitAudioUser(key);
        if (type == AUDIO_CHANNEL_WEBRTC) {
            if (!AudioSend) AudioSend = std::make_unique<ZumiWebrtcAudioSend>();
            AudioSend->AddRecipient(uid);
        } else if (type != AUDIO_CHANNEL_JITSI_BROADCAST) {
            // For a type that is neither WebRTC nor the broadcast the entry is kept, but nothing
            // is sent and no program is told.
            return;
        }
        // The user was already being heard, so the tracks need no enabling and programs need no
        // second start.
        if (had) return;
        {
            std::lock_guard g(ReceiversLock);
            auto it = Receivers.find(uid);
            // Tracks that came before the channel were added disabled by AddRemoteAudioTrack; this
            // is where they begin to play.
            if (it != Receivers.end())
                for (auto& track : it->second->GetTracks()) track->set_enabled(true);
        }
        NotifyLocalPrograms("audio sending start", uid, type);
    });
}

void ZumiAudioService::NotifyLocalPrograms(const std::string& notification, ZumiNetUID uid, int type) {
    if (const auto notify = ZumiAudioServiceHooks::Get().notifyLocalPrograms) notify(notification, uid, type);
}

void ZumiAudioService::InitAudioUser(const AudioUserKey& key) {
    // -1 stands for no volume chosen so far.
    int saved = -1;
    {
        std::lock_guard g(UsersLock);
        auto it = UsersMap.find(key);
        ZUMI_ASSERT_MSG(it != UsersMap.end(), "UsersMap.find(uid) != UsersMap.end()");
        if (it == UsersMap.end()) it = UsersMap.emplace(key, AudioUser()).first;
        // Copied out under the lock and applied after it. SetVolume queues a task of its own, so
        // the volume takes effect after the present task.
        saved = it->second.SavedVolume;
        if (saved != -1)
            zumiLog((ZumiFormat("ZumiAudioService::InitAudioUser: Previously in a call with %1% , restore volume to %2%") %
                     key.ToString() % saved)
                        .str(),
                    2);
    }
    // The volume chosen in an earlier call is this call's too: its receiver plays at it and
    // the call's report starts from it.
    if (saved != -1) SetVolume(key.Uid, saved);
    // A new peer learns at once whether the microphone is muted.
    p_NotifyAudioState();
}

// Tells every remote user in the map of the present mute state. It gathers users and state now,
// and leaves the filter and the send to the global queue.
void ZumiAudioService::p_NotifyAudioState() {
    std::vector<ZumiNetUID> users;
    {
        std::lock_guard g(UsersLock);
        for (const auto& [key, user] : UsersMap)
            if (!key.Local && key.Uid != 0) users.push_back(key.Uid);
    }
    const bool muted = IsInputMuted();
    auto queue = zmt::dispatch::global_sequential_queue();
    // Nobody to tell, or no queue to send from.
    if (users.empty() || !queue) return;
    // Whether a bridge conference carries this change is read when it happens, not when the
    // queue comes to the message: a conference left meanwhile must not be told a stale state.
    if (Peers.bridgeConnected && Peers.bridgeConnected()) return;
    zmt::dispatch::mouth(*queue, "ZumiAudioService::p_NotifyAudioState")
        .submit([peers = Peers, users = std::move(users), muted] {
            std::vector<ZumiNetUID> to;
            for (const ZumiNetUID user : users)
                if (!peers.takesMediaMessages || peers.takesMediaMessages(user)) to.push_back(user);
            const auto transport = peers.transport ? peers.transport() : nullptr;
            // Checked after the filter, so a call whose peers all lack the feature sends nothing
            // and logs nothing.
            if (to.empty() || !transport) return;
            zumi::media::proto::MediaMessage message;
            message.mutable_audio_state()->set_muted(muted);
            zumiLog((ZumiFormat("ZumiAudioService: the microphone is %1%, told to %2% peer(s)") %
                     (muted ? "muted" : "on") % to.size())
                        .str(),
                    2);
            transport->SendMessage(kZumiProtobufMedia, message, to, true);
        });
}

void ZumiAudioService::MoveUserToChannel(ZumiNetUID uid, int type) {
    QueueTask([this, uid, type] {
        // A move changes an open channel; it never opens one for a user without it.
        if (!HasChannel(uid)) return;
        int before = AUDIO_CHANNEL_NONE;
        {
            std::lock_guard g(UsersLock);
            if (type == AUDIO_CHANNEL_WEBRTC) {
                if (!AudioSend) AudioSend = std::make_unique<ZumiWebrtcAudioSend>();
                AudioSend->AddRecipient(uid);
            } else if (type == AUDIO_CHANNEL_JITSI_BROADCAST) {
                // On the broadcast the user no longer needs our own stream, so the recipient is
                // removed while the channel stays open.
                if (AudioSend) AudioSend->RemoveRecipient(uid);
            } else {
                return;
            }
            int& channel = UsersMap[AudioUserKey(uid)].ChannelType;
            // The former type is saved under the lock, because both the notice and the decision to
            // enable tracks depend on it.
            before = channel;
            channel = type;
        }
        // Made after the users' lock is released, and left out when the type stays the same.
        if (before != type) NotifyLocalPrograms("audio sending method change", uid, type);
        // A user whose channel was not carried by WebRTC (the own transport, while a meeting
        // was not yet on the bridge) may hold WebRTC tracks that were added meanwhile and left
        // silent: moved onto WebRTC, the user is heard.
        if (before == AUDIO_CHANNEL_WEBRTC || before == AUDIO_CHANNEL_JITSI_BROADCAST) return;
        std::lock_guard g(ReceiversLock);
        auto it = Receivers.find(uid);
        if (it == Receivers.end()) return;
        zumiLog("ZumiAudioService::MoveUserToChannel: the remote audio of " + AudioServiceUserText(uid) + " plays", 2);
        for (auto& track : it->second->GetTracks()) track->set_enabled(true);
    });
}

void ZumiAudioService::DeleteAllChannels() {
    // A local program was told of each channel that opened: it hears of its end too, or it
    // would go on believing audio flows to users the sign-out has cut off.
    std::vector<ZumiNetUID> stopped;
    {
        std::lock_guard g(UsersLock);
        // The teardown works on the map under the users' lock. Its callback removes the recipients
        // and notes who had an open channel.
        ZumiDeleteAllChannels(
            UsersMap,
            [this, &stopped](const AudioUserKey& key) {
                if (AudioSend && !key.Local) AudioSend->RemoveRecipient(key.Uid);
                const auto it = UsersMap.find(key);
                // Users whose channel had already ended were reported then, so they are not
                // reported again.
                if (it != UsersMap.end() && it->second.ChannelType != AUDIO_CHANNEL_NONE) stopped.push_back(key.Uid);
            },
            [](const AudioUserKey& key) { return key.ToString(); });
    }
    // Outside the lock, as a single user's stop tells it.
    for (const ZumiNetUID uid : stopped) NotifyLocalPrograms("audio sending stop", uid, AUDIO_CHANNEL_NONE);
}

// Waits for the worker to drop all channels. Do not call it from a task or on the worker thread:
// the queued task could not run meanwhile, and the full 20 seconds would pass.
void ZumiAudioService::Reset() {
    zumiLog("ZumiAudioService::Reset()", 2);
    // With no worker nothing would run the task, and the wait below would last its full time for
    // nothing.
    if (!g_webrtcWorkerThread) return;
    // Through the service's own queue, so that it runs after the tasks queued before it.
    auto done = std::make_shared<std::promise<void>>();
    // The promise is shared with the task, so after a timed-out wait the task can still set it.
    auto finished = done->get_future();
    QueueTask([this, done] {
        DeleteAllChannels();
        done->set_value();
    });
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        zumiLog("ZumiAudioService::Reset(): the worker did not drop the channels in time", 0);
}

void ZumiAudioService::StopSendingAudioToUser(ZumiNetUID uid) {
    QueueTask([this, uid] {
        bool stopped = false;
        {
            std::lock_guard g(UsersLock);
            if (AudioSend) AudioSend->RemoveRecipient(uid);
            // The entry is not erased: the saved volume in it is restored when the user is called
            // again.
            auto it = UsersMap.find(AudioUserKey(uid));
            if (it != UsersMap.end()) {
                // The microphones the user announced belong to the call that ends here: a
                // later call announces its own, and a switch asked meanwhile would pick
                // from a list that is no longer offered.
                it->second.RemoteMicState = MicState();
                // Guards the notice: stopping a user twice, or one without a channel, tells the
                // programs nothing.
                if (it->second.ChannelType != AUDIO_CHANNEL_NONE) {
                    it->second.ChannelType = AUDIO_CHANNEL_NONE;
                    stopped = true;
                }
            }
            zumiLog("ZumiAudioService::StopSendingAudioToUser " + AudioServiceUserText(uid), 2);
        }
        if (stopped) NotifyLocalPrograms("audio sending stop", uid, AUDIO_CHANNEL_NONE);
    });
}

// The value is not handed to the task. It is stored for feed 0 first, and the task reads the
// active feed's settings back, so the store has to come before the queueing.
void ZumiAudioService::EnableAGC(bool enable) {
    if (const auto store = ZumiAudioServiceHooks::Get().storeGainControl) store(0, enable);
    QueueTask([this] { Processing->EnableAGC(); });
}

void ZumiAudioService::EnableAEC(bool enable) {
    if (const auto store = ZumiAudioServiceHooks::Get().storeEchoCancellation) store(0, enable);
    QueueTask([this] { Processing->EnableAEC(); });
}

// Stored for the given feed, whereas the task applies the settings of the active one. A change to
// another feed is thus just remembered until that feed is switched to.
void ZumiAudioService::EnableAudioProcessing(uint8_t feed, bool enable) {
    if (const auto store = ZumiAudioServiceHooks::Get().storeAudioProcessing) store(feed, enable);
    QueueTask([this] { Processing->EnableAudioProcessing(); });
}

void ZumiAudioService::SetMicVolume(int level) {
    QueueTask([this, level] { Processing->SetMicVolume(level); });
}

void ZumiAudioService::OnWebRTCTransportRecreated(ZumiNetUID uid) {
    QueueTask([this, uid] {
        if (AudioSend) AudioSend->OnWebRTCTransportRecreated(uid);
    });
}

void ZumiAudioService::AddRemoteAudioTrack(ZumiNetUID uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) {
    if (!track) return;
    // The closure holds its own reference to the track, so it stays alive until the task runs.
    QueueTask([this, uid, track] {
        std::shared_ptr<ZumiWebrtcAudioReceiver> receiver;
        bool made = false;
        {
            std::lock_guard g(ReceiversLock);
            // Indexing makes an empty slot for a new user; the null test then tells a first track
            // from a later one.
            auto& slot = Receivers[uid];
            if (!slot) {
                slot = std::make_shared<ZumiWebrtcAudioReceiver>();
                made = true;
            }
            receiver = slot;
        }
        // A new receiver starts at the volume chosen for the user, or unity.
        if (made) {
            // Read after the receivers' lock is released, since it takes the users' lock. The two
            // locks are not held together here, which rules out a deadlock over their order.
            const int saved = GetUserVolume(uid);
            // -1 means no choice and gives a gain of 1; a saved 0 is a real choice and goes
            // through the conversion.
            receiver->SetVolumeLevel(saved >= 0 ? ZumiConvertAudioLevel(saved) : 1.0);
            // A user recorded before their audio came records from the first track.
            std::shared_ptr<ZumiAVRecorder> recorder;
            {
                std::lock_guard g(ReceiversLock);
                // The entry is a weak reference. If the recorder was dropped before the first
                // track came, lock gives null and no recording starts.
                if (auto it = Recordings.find(uid); it != Recordings.end()) recorder = it->second.lock();
            }
            if (recorder) receiver->StartRecording(recorder);
        }
        receiver->AddTrack(track);
        // Heard only while the user has a channel; a channel made later enables it then.
        const bool heard = HasChannel(uid);
        track->set_enabled(heard);
        zumiLog((ZumiFormat("ZumiAudioService: remote audio track %1% of %2% %3%") % track->id() % AudioServiceUserText(uid) %
                 (heard ? "plays" : "waits for a channel"))
                    .str(),
                2);
    });
}

// Works before the user's audio has arrived: the recorder is noted, and AddRemoteAudioTrack
// attaches it to the first receiver. The service holds just a weak note in that case, so the
// caller has to keep the recorder alive.
void ZumiAudioService::StartRecord(ZumiNetUID uid, const std::shared_ptr<ZumiAVRecorder>& recorder) {
    if (!recorder) return;
    QueueTask([this, uid, recorder] {
        std::shared_ptr<ZumiWebrtcAudioReceiver> receiver;
        {
            std::lock_guard g(ReceiversLock);
            Recordings[uid] = recorder;
            if (auto it = Receivers.find(uid); it != Receivers.end()) receiver = it->second;
        }
        {
            std::lock_guard g(UsersLock);
            if (auto it = UsersMap.find(AudioUserKey(uid)); it != UsersMap.end() && it->second.MediaProcessor) {
                // Set before the flag, so that Recording does not become true while there is still
                // no recorder.
                it->second.MediaProcessor->Recorder = recorder;
                it->second.MediaProcessor->Recording = true;
            }
        }
        zumiLog((ZumiFormat("ZumiAudioService::StartRecord %1% %2%") % AudioServiceUserText(uid) %
                 (receiver ? "records" : "records once its audio comes"))
                    .str(),
                2);
        // Called with both locks released, on a shared pointer that keeps the receiver alive even
        // if it is removed from the map meanwhile.
        if (receiver) receiver->StartRecording(recorder);
    });
}

// Ends the recording of all users, since no single one is named.
void ZumiAudioService::StopRecord() {
    QueueTask([this] {
        std::vector<std::shared_ptr<ZumiWebrtcAudioReceiver>> receivers;
        {
            std::lock_guard g(ReceiversLock);
            // Also forgets users whose audio has not come yet, so a later first track no longer
            // starts a recording.
            Recordings.clear();
            for (auto& [uid, receiver] : Receivers)
                if (receiver) receivers.push_back(receiver);
        }
        {
            std::lock_guard g(UsersLock);
            for (auto& [key, user] : UsersMap)
                if (user.MediaProcessor) {
                    user.MediaProcessor->Recording = false;
                    user.MediaProcessor->Recorder.reset();
                }
        }
        // The receivers were collected first so that stopping them, which may take time, does not
        // hold the lock.
        for (auto& receiver : receivers) receiver->StopRecording();
        zumiLog("ZumiAudioService::StopRecord", 2);
    });
}

std::vector<ZumiNetUID> ZumiAudioService::RecordedUsersForTesting() {
    std::lock_guard g(ReceiversLock);
    std::vector<ZumiNetUID> out;
    for (auto& [uid, recorder] : Recordings)
        if (!recorder.expired()) out.push_back(uid);
    return out;
}

void ZumiAudioService::RemoveRemoteAudioTrack(ZumiNetUID uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) {
    if (!track) return;
    QueueTask([this, uid, track] {
        // Silenced first, whether or not a receiver is known for the user.
        track->set_enabled(false);
        std::lock_guard g(ReceiversLock);
        auto it = Receivers.find(uid);
        if (it == Receivers.end()) return;
        it->second->RemoveTrack(track);
        // The last track takes its receiver along. A later track then makes a new one, which gets
        // the saved volume and any running recording again.
        if (it->second->GetTracks().empty()) Receivers.erase(it);
    });
}

// A user can be in the map without a channel, as entries outlive calls; the type has to be looked
// at too.
bool ZumiAudioService::HasChannel(ZumiNetUID uid) {
    std::lock_guard g(UsersLock);
    auto it = UsersMap.find(AudioUserKey(uid));
    return it != UsersMap.end() && it->second.ChannelType != AUDIO_CHANNEL_NONE;
}

std::vector<ZumiNetUID> ZumiAudioService::UsersWithChannel() {
    std::vector<ZumiNetUID> out;
    {
        std::lock_guard g(UsersLock);
        for (auto& [key, user] : UsersMap) {
            if (user.ChannelType == AUDIO_CHANNEL_NONE) continue;
            // The local entry may have been made under any of its ids, so it is reported under the
            // own id, or under the pseudo id while none is known.
            if (key.Local)
                out.push_back(AudioServiceOwnUid() != 0 ? AudioServiceOwnUid() : kZumiAudioLocalPseudoId);
            else
                out.push_back(key.Uid);
        }
    }
    // Gives callers a stable order by id, independent of how the map sorts its keys.
    std::sort(out.begin(), out.end());
    return out;
}

void ZumiAudioService::SetVolume(ZumiNetUID uid, int volume) {
    QueueTask([this, uid, volume] {
        // While the engine is stopped the volume is neither applied nor remembered.
        if (!VoiceEngineRunning) return;
        // The slider's range is 0 to 60, so 75 is stored as 60 and -5 as 0. The clamp also keeps a
        // stored value from being taken for the -1 that means unset.
        const int chosen = std::clamp(volume, 0, 60);
        {
            std::lock_guard g(UsersLock);
            auto it = UsersMap.find(AudioUserKey(uid));
            // An unknown user gets no entry here; the gain is still given to a receiver if there
            // is one.
            if (it != UsersMap.end()) it->second.SavedVolume = chosen;
        }
        const float gain = ZumiConvertAudioLevel(chosen);
        std::shared_ptr<ZumiWebrtcAudioReceiver> receiver;
        {
            std::lock_guard g(ReceiversLock);
            auto it = Receivers.find(uid);
            if (it != Receivers.end()) receiver = it->second;
        }
        if (receiver) receiver->SetVolumeLevel(gain);
        // The call report tells the playback level in percent of the received sound (100
        // until a user is given another), not the slider's position.
        if (const auto count = ZumiAudioServiceHooks::Get().countUserVolume) count(uid, static_cast<int>(gain * 100));
        zumiLog((ZumiFormat("ZumiAudioService::SetVolume %1% volume %2% gain %3%%%") % AudioUserKey(uid).ToString() %
                 chosen % static_cast<int>(gain * 100))
                    .str(),
                2);
    });
}

// -1 covers two cases, a user never seen and one whose volume was never chosen.
int ZumiAudioService::GetUserVolume(ZumiNetUID uid) {
    std::lock_guard g(UsersLock);
    auto it = UsersMap.find(AudioUserKey(uid));
    return it == UsersMap.end() ? -1 : it->second.SavedVolume;
}

ZumiAudioService::AudioLevel ZumiAudioService::GetAudioLevel(ZumiNetUID uid) {
    // Our own level comes from the microphone tracker and everybody else's from the user's
    // receiver.
    const bool own = AudioServiceIsOwn(uid);
    if (own) {
        ZumiMicAudioTracker* tracker = MicTrackerForMeters.load();
        bool muted;
        {
            std::lock_guard g(MicStateLock);
            muted = Mute->IsInputMuted();
        }
        // Without a tracker no measured level is passed, so the mute state is all the conversion
        // has to go by.
        const ZumiAudioLevel level =
            ZumiLocalAudioLevel(muted, tracker ? tracker->CaptureLevelDbfs() : std::nullopt);
        return {level.Level, level.Gain};
    }
    int saved;
    {
        std::lock_guard g(UsersLock);
        auto it = UsersMap.find(AudioUserKey(uid));
        // A user without an entry has a level and gain of zero.
        if (it == UsersMap.end()) return {};
        saved = it->second.SavedVolume;
    }
    // Stays empty while no receiver exists, which differs from a received level of 0.
    std::optional<int> received;
    {
        std::lock_guard g(ReceiversLock);
        auto it = Receivers.find(uid);
        if (it != Receivers.end()) received = it->second->GetLevel();
    }
    // Nothing stores a speech level of its own for a user: the received one is all there is.
    const ZumiAudioLevel level = ZumiRemoteAudioLevel(saved, 0, 0, 0x7FFFFFFF, received);
    return {level.Level, level.Gain};
}

void ZumiAudioService::RemoteMicStateUpdate(ZumiNetUID uid, const MicState& state) {
    QueueTask([this, uid, state] {
        {
            std::lock_guard g(UsersLock);
            auto it = UsersMap.find(AudioUserKey(uid));
            // An unknown user's state is not kept, but it is still logged and shown below.
            if (it != UsersMap.end()) it->second.RemoteMicState = state;
        }
        zumiLog((ZumiFormat("ZumiAudioService::RemoteMicStateUpdate: Received from %1%") % AudioServiceUserText(uid)).str(), 2);
        if (const auto show = ZumiAudioServiceHooks::Get().showRemoteMicState) show(uid, state);
    });
}

// Returns a copy, so the caller can read it without the lock. An unknown user gives an empty
// state.
MicState ZumiAudioService::GetRemoteMicState(ZumiNetUID uid) {
    std::lock_guard g(UsersLock);
    auto it = UsersMap.find(AudioUserKey(uid));
    return it == UsersMap.end() ? MicState() : it->second.RemoteMicState;
}

void ZumiAudioService::SwitchRemoteUserActiveMicFeed(ZumiNetUID uid, uint8_t feedId) {
    QueueTask([uid, feedId] {
        // A client that does not take media messages could not act on the request.
        const auto flags = ZumiAudioServiceHooks::Get().equipmentFlags;
        // Without the hook nothing is sent. This is stricter than the mute notice, which treats an
        // unknown feature set as able to take it.
        if (!flags || !(flags(uid) & kAudioMediaMessagesFeature)) return;
        zumi::media::proto::MediaMessage message;
        message.mutable_microphone_select()->set_id(feedId);
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "ZumiAudioService::SwitchRemoteMic")
            .submit([message, uid] {
                // The transport is looked up when the message is sent and not when it was queued,
                // so a connection closed in between gives no send.
                const auto transportOf = ZumiAudioServiceHooks::Get().transport;
                if (auto transport = transportOf ? transportOf() : nullptr)
                    transport->SendMessage(kZumiProtobufMedia, message, {uid}, true);
            });
    });
}

void ZumiAudioService::SwitchRemoteUserActiveMicFeed(ZumiNetUID uid, bool toAuxiliary) {
    QueueTask([uid, toAuxiliary] {
        auto service = Instance();
        if (!service) return;
        MicState state;
        {
            std::lock_guard g(service->UsersLock);
            auto it = service->UsersMap.find(AudioUserKey(uid));
            if (it == service->UsersMap.end()) return;
            // Copied so that the lock is released before the other form of this method is called.
            state = it->second.RemoteMicState;
        }
        // The cast picks the form that takes a feed id; a bare 0 fits bool and uint8_t equally
        // well and would not compile. For the auxiliary microphone the first one the user
        // announced is taken, and without any nothing is sent.
        if (!toAuxiliary)
            service->SwitchRemoteUserActiveMicFeed(uid, uint8_t(0));
        else if (!state.mics.empty())
            service->SwitchRemoteUserActiveMicFeed(uid, state.mics.begin()->first);
    });
}

bool ZumiAudioService::IsInputMuted() { return Mute->IsInputMuted(); }

// Can be called at any time: without a service the microphone counts as not muted.
bool ZumiAudioService::IsInputMutedNow() {
    auto service = Instance();
    return service && service->IsInputMuted();
}

ZumiAudioService::LocalMicState_t ZumiAudioService::GetLocalMicState() {
    std::lock_guard g(MicStateLock);
    LocalMicState_t state = LocalMicState;
    // The copied structure is not relied on for the mute; the mute object holds the current state.
    state.Muted = Mute->IsInputMuted();
    return state;
}

std::vector<std::pair<AudioUserKey, ZumiAudioService::AudioUser>> ZumiAudioService::UsersForTesting() {
    std::lock_guard g(UsersLock);
    return {UsersMap.begin(), UsersMap.end()};
}

// Cuts the outside off first, by discarding messages and ending the watches, then stops the
// devices on the worker thread and finally drops the channels. It differs from StopVoiceEngine in
// asking no purposes.
void ZumiAudioService::OnStop() {
    if (NetProcessor) NetProcessor->Discard = true;
    if (MeetingCallbackId)
        if (const auto stop = ZumiAudioServiceHooks::Get().stopWatchingParticipants) stop(MeetingCallbackId);
    // Set back to 0 even without a stop hook, so InitObservers can start the watch again.
    MeetingCallbackId = 0;
    if (RoleChangeCallbackId)
        if (const auto stop = ZumiAudioServiceHooks::Get().stopWatchingRoleChanges) stop(RoleChangeCallbackId);
    RoleChangeCallbackId = 0;
    if (BridgeWatchId)
        if (const auto stop = ZumiAudioServiceHooks::Get().stopWatchingBridge) stop(BridgeWatchId);
    BridgeWatchId = 0;
    auto body = [this] {
        zumiLog("ZumiAudioService::OnStop stopping mic and speaker", 2);
        if (zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get()) {
            std::lock_guard g(DeviceLock);
            // Cleared before the devices stop, so that reports caused by the stop do not reach
            // device selection.
            if (DeviceSelection) adm->SetDeviceChangeCallback(nullptr);
            // Gives the module back the transport that the tracker wrapped, so sound no longer
            // passes through an object that is about to go.
            if (MicTracker) adm->RegisterAudioCallback(MicTracker->Wrapped());
            adm->StopRecording();
            adm->StopPlayout();
        }
        zumiLog("ZumiAudioService::OnStop mic and speaker stopped", 2);
    };
    // At shutdown the engine (threads and devices) may already be gone: then there is
    // nothing left to wait for, and nothing to stop but on this thread.
    if (g_webrtcWorkerThread)
        g_webrtcWorkerThread->BlockingCall(body);
    else
        body();
    // The users' channels end with the service, as at sign-out: whoever was told of one
    // hears it stopped, and no processor outlives the service's lock.
    Reset();
}
