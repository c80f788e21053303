#include "MediaService/Audio/zumiAudioService.h"

#include <gloox/jid.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "MediaService/Audio/zumiAudioNetProcessor.h"
#include "MediaService/Audio/zumiAudioPacks.h"
#include "MediaService/Audio/zumiWebrtcAudio.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Platform/WebRTC/AudioDevice.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Events/ZumiCallbackEvent.h"
#include "Tools/Text/ZumiFormat.h"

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

constexpr int kAudioEventInitialised = 0;
constexpr int kAudioEventSpeakerDeviceChange = 3;
constexpr int kAudioEventActiveMicFeedChange = 13;
constexpr int kAudioEventMicFeedDeviceChange = 16;
constexpr int kAudioEventCount = 17;
// The local pseudo id: a fixed id that the registry never hands out.
constexpr uint64_t kAudioLocalPseudoId = 0xFFFF0A01ull;

int64_t AudioServiceNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool AudioServiceIsLocal(const UID& uid) {
    return uid.IsNull() || uid == UID::myself() || uid.id() == kAudioLocalPseudoId;
}

void AudioServiceFail(const char* call, int32_t result) {
    zumiLog((ZumiFormat("ZumiAudioService: %1% failed with %2%") % call % result).str(), 0);
}

}  // namespace

const char* AudioSendMethodText(int type) { return AudioChannelKindName(type); }

UID ZumiLocalPseudoUID() {
    // Bound once to its address; gloox refuses "<" and ">" in a user part, so the pseudo
    // user's address is plain text.
    static const bool bound = [] {
        add_jid(UIDBase(kAudioLocalPseudoId), std::make_shared<gloox::JID>("local-user-pseudoid@zumi.local/--"));
        return true;
    }();
    (void)bound;
    return UID::FromId(kAudioLocalPseudoId);
}

AudioUserKey::AudioUserKey(const UID& uid) : Uid(uid), Local(AudioServiceIsLocal(uid)) {}

std::string AudioUserKey::ToString() const {
    std::string address;
    if (Local) {
        address = "<Local User>";
    } else {
        try {
            address = Uid.user();
        } catch (const std::exception&) {
            address = "not registered";
        }
    }
    char id[32];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(Uid.id()));
    return std::string("UID(") + id + "):" + address;
}

// ---- the task queue ----

void AudioServiceMessageHandler::QueueTask(const std::function<void()>& task) {
    {
        std::lock_guard g(QueueLock);
        if (Stopped) return;
        Pending.push_back(task);
    }
    if (g_webrtcWorkerThread)
        g_webrtcWorkerThread->PostTask([this] { Drain(); });
}

void AudioServiceMessageHandler::Drain() {
    std::function<void()> task;
    {
        std::lock_guard g(QueueLock);
        if (Pending.empty()) return;
        task = std::move(Pending.front());
        Pending.erase(Pending.begin());
    }
    std::lock_guard g(ExecLock);
    task();
}

void AudioServiceMessageHandler::Stop() {
    std::lock_guard g(QueueLock);
    Stopped = true;
    Pending.clear();
    std::lock_guard wait(ExecLock);
}

// ---- the service ----

ZumiAudioService::ZumiAudioService()
    : MessageHandler(std::make_unique<AudioServiceMessageHandler>()),
      Events(std::make_unique<ZumiCallbackEventSource>()) {
    for (int e = 0; e < kAudioEventCount; ++e) Events->RegisterEvent(e);
    NetProcessor = std::make_unique<ZumiAudioNetProcessor>();
    ZumiNetworkManager::SetChannelProcessor(ZUMI_PACK_AUDIO_CHANNEL, NetProcessor.get());
    if (ZumiLocalPseudoUID().IsNull()) throw std::invalid_argument("add_jid for the null UID is not allowed");
}

ZumiAudioService::~ZumiAudioService() {
    MessageHandler->Stop();
    zumiLog("ZumiAudioService::~ZumiAudioService()", 2);
    NetProcessor.reset();
    AudioSend.reset();
    if (Events) Events->Close();
}

void ZumiAudioService::QueueTask(const std::function<void()>& task) { MessageHandler->QueueTask(task); }

bool ZumiAudioService::FlushForTesting() {
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto flag = std::make_shared<bool>(false);
    QueueTask([done, flag] {
        std::lock_guard g(done->first);
        *flag = true;
        done->second.notify_all();
    });
    std::unique_lock l(done->first);
    return done->second.wait_for(l, std::chrono::seconds(20), [&] { return *flag; });
}

void ZumiAudioService::StartVoiceEngine(Purpose purpose) {
    {
        std::lock_guard g(DeviceLock);
        Purposes.insert(purpose);
    }
    QueueTask([this] { StartBody(); });
}

void ZumiAudioService::StartBody() {
    if (VoiceEngineRunning) {
        p_SignalInitialized();
        zumiLog("ZumiAudioService::StartVoiceEngine() VoiceEngine is already running.", 2);
        return;
    }
    const int64_t started = AudioServiceNowMs();
    VoiceEngineRunning = true;
    SelectAndStartDevices();
    p_SignalInitialized();
    zumiLog((ZumiFormat("ZumiAudioService():StartVoiceEngine() took %1% ms") % (AudioServiceNowMs() - started)).str(), 2);
}

void ZumiAudioService::SelectAndStartDevices() {
    zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get();
    if (!adm) return;
    // Under DeviceLock: each call that selects or starts a device.
    std::lock_guard g(DeviceLock);
    auto choose = [&](bool playout) -> uint16_t {
        std::string wanted;
        {
            std::lock_guard ids(DeviceIdLock);
            wanted = playout ? PlayoutDeviceId : RecordingDeviceId;
        }
        const int16_t n = playout ? adm->PlayoutDevices() : adm->RecordingDevices();
        for (int16_t i = 0; i < n && !wanted.empty(); ++i) {
            char name[zrtc::kAdmMaxDeviceNameSize], guid[zrtc::kAdmMaxGuidSize];
            if ((playout ? adm->PlayoutDeviceName(i, name, guid) : adm->RecordingDeviceName(i, name, guid)) == 0 &&
                wanted == guid)
                return static_cast<uint16_t>(i);
        }
        return zrtc::kAdmDefaultDeviceIndex;
    };
    auto remember = [&](bool playout, uint16_t index) {
        char name[zrtc::kAdmMaxDeviceNameSize] = {}, guid[zrtc::kAdmMaxGuidSize] = {};
        const int32_t rc = playout ? adm->PlayoutDeviceName(index, name, guid) : adm->RecordingDeviceName(index, name, guid);
        std::lock_guard ids(DeviceIdLock);
        (playout ? PlayoutDeviceId : RecordingDeviceId) = rc == 0 ? guid : "";
    };
    // Each device: stop, select, initialise, start.
    auto switchDevice = [&](bool playout) {
        if (playout ? adm->PlayoutIsInitialized() : adm->RecordingIsInitialized())
            playout ? adm->StopPlayout() : adm->StopRecording();
        const uint16_t index = choose(playout);
        if (int32_t rc = playout ? adm->SetPlayoutDevice(index) : adm->SetRecordingDevice(index))
            AudioServiceFail(playout ? "SetPlayoutDevice" : "SetRecordingDevice", rc);
        else if (int32_t rc2 = playout ? adm->InitPlayout() : adm->InitRecording())
            AudioServiceFail(playout ? "InitPlayout" : "InitRecording", rc2);
        else if (int32_t rc3 = playout ? adm->StartPlayout() : adm->StartRecording())
            AudioServiceFail(playout ? "StartPlayout" : "StartRecording", rc3);
        remember(playout, index);
        return index;
    };
    switchDevice(false);
    ZumiAudioServiceEvent micFeed(kAudioEventMicFeedDeviceChange, 0);
    Events->Fire(kAudioEventMicFeedDeviceChange, &micFeed);
    ZumiAudioServiceEvent speaker(kAudioEventSpeakerDeviceChange, switchDevice(true));
    Events->Fire(kAudioEventSpeakerDeviceChange, &speaker);
    // The layer in use, by the name reports give it.
    zrtc::AudioDeviceModule::AudioLayer layer = zrtc::AudioDeviceModule::kPlatformDefaultAudio;
    if (adm->ActiveAudioLayer(&layer) == 0) {
        {
            std::lock_guard m(MicStateLock);
            LocalMicState.AudioLayer = layer;
        }
        const std::string name = zrtc::AudioLayerName(layer);
        if (name == "unknown layer")
            zumiLog((ZumiFormat("ZumiAudioService::GetAudioDeviceLayer() using unknown Audio Layer (%1%)") % int(layer)).str(), 0);
        else
            zumiLog((ZumiFormat("ZumiAudioService::GetAudioDeviceLayer() using %1% Audio Layer") % name).str(), 2);
    }
}

void ZumiAudioService::p_SignalInitialized() {
    ZumiAudioServiceEvent event(kAudioEventInitialised, 0);
    Events->Fire(kAudioEventInitialised, &event);
}

void ZumiAudioService::StopVoiceEngine(Purpose purpose) {
    size_t left;
    {
        std::lock_guard g(DeviceLock);
        Purposes.erase(purpose);
        left = Purposes.size();
    }
    if (left > 0) return;
    QueueTask([this] { StopBody(); });
    std::lock_guard g(ReceiversLock);
    Receivers.clear();
}

void ZumiAudioService::StopBody() {
    ActiveMicFeedId = 0;
    ZumiAudioServiceEvent feed(kAudioEventActiveMicFeedChange, 0);
    Events->Fire(kAudioEventActiveMicFeedChange, &feed);
    if (!VoiceEngineRunning) {
        zumiLog("ZumiAudioService::StopVoiceEngine() - VoiceEngine has already been stopped.", 2);
        return;
    }
    zumiLog("ZumiAudioService::StopVoiceEngine() Stopping...", 2);
    if (zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get()) {
        std::lock_guard g(DeviceLock);
        adm->StopRecording();
        adm->StopPlayout();
    }
    VoiceEngineRunning = false;
    zumiLog("ZumiAudioService::StopVoiceEngine() Stopped.", 2);
}

bool ZumiAudioService::HasPurposes() {
    std::lock_guard g(DeviceLock);
    return !Purposes.empty();
}

void ZumiAudioService::SetSuppressAudio(bool suppress) {
    zumiLog((ZumiFormat("ZumiAudioService::SetSuppressAudio:%1%") % suppress).str(), 2);
    if (AudioSuppressed.load() == suppress) return;
    AudioSuppressed.exchange(suppress);
    QueueTask([this, suppress] {
        zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get();
        if (!suppress && !UsersWithChannel().empty() && adm) {
            if (int32_t rc = adm->InitPlayout()) {
                zumiLog((ZumiFormat("ZumiAudioService::SetSuppressAudio InitPlayout error %1%") % rc).str(), 0);
                AudioSuppressed = true;
                return;
            }
            if (int32_t rc = adm->InitRecording()) {
                zumiLog((ZumiFormat("ZumiAudioService::SetSuppressAudio InitRecording error %1%") % rc).str(), 0);
                AudioSuppressed = true;
                return;
            }
        }
        if (!g_peerConnectionFactory) return;
        if (auto state = g_peerConnectionFactory->audio_state()) {
            state->SetPlayout(!suppress);
            state->SetRecording(!suppress);
        }
    });
}

void ZumiAudioService::CreateChannelForUser(const UID& uid, int type) {
    QueueTask([this, uid, type] {
        const bool had = HasChannel(uid);
        const AudioUserKey key(uid);
        {
            std::lock_guard g(UsersLock);
            AudioUser& user = UsersMap[key];
            user.ChannelType = type;
            if (!user.MediaProcessor)
                user.MediaProcessor = std::make_shared<zumiWebRtcMediaProcessAudio>(uid == UID::myself());
        }
        if (uid == UID::myself()) return;
        InitAudioUser(key);
        if (type == AUDIO_CHANNEL_WEBRTC) {
            if (!AudioSend) AudioSend = std::make_unique<ZumiWebrtcAudioSend>();
            AudioSend->AddRecipient(uid);
        } else if (type != AUDIO_CHANNEL_JITSI_BROADCAST) {
            return;
        }
        if (had) return;
        std::lock_guard g(ReceiversLock);
        auto it = Receivers.find(uid);
        if (it != Receivers.end())
            for (auto& track : it->second->GetTracks()) track->set_enabled(true);
    });
}

void ZumiAudioService::InitAudioUser(const AudioUserKey& key) {
    std::lock_guard g(UsersLock);
    auto it = UsersMap.find(key);
    ZUMI_ASSERT_MSG(it != UsersMap.end(), "UsersMap.find(uid) != UsersMap.end()");
    if (it == UsersMap.end()) it = UsersMap.emplace(key, AudioUser()).first;
    if (it->second.SavedVolume != -1)
        zumiLog((ZumiFormat("ZumiAudioService::InitAudioUser: Previously in a call with %1% , restore volume to %2%") %
                 key.ToString() % it->second.SavedVolume)
                    .str(),
                2);
}

void ZumiAudioService::MoveUserToChannel(const UID& uid, int type) {
    QueueTask([this, uid, type] {
        if (!HasChannel(uid)) return;
        std::lock_guard g(UsersLock);
        if (type == AUDIO_CHANNEL_WEBRTC) {
            if (!AudioSend) AudioSend = std::make_unique<ZumiWebrtcAudioSend>();
            AudioSend->AddRecipient(uid);
        } else if (type == AUDIO_CHANNEL_JITSI_BROADCAST) {
            if (AudioSend) AudioSend->RemoveRecipient(uid);
        } else {
            return;
        }
        UsersMap[AudioUserKey(uid)].ChannelType = type;
    });
}

void ZumiAudioService::StopSendingAudioToUser(const UID& uid) {
    QueueTask([this, uid] {
        std::lock_guard g(UsersLock);
        if (AudioSend) AudioSend->RemoveRecipient(uid);
        auto it = UsersMap.find(AudioUserKey(uid));
        if (it != UsersMap.end()) it->second.ChannelType = AUDIO_CHANNEL_NONE;
    });
}

bool ZumiAudioService::HasChannel(const UID& uid) {
    std::lock_guard g(UsersLock);
    auto it = UsersMap.find(AudioUserKey(uid));
    return it != UsersMap.end() && it->second.ChannelType != AUDIO_CHANNEL_NONE;
}

std::vector<UID> ZumiAudioService::UsersWithChannel() {
    std::vector<UID> out;
    {
        std::lock_guard g(UsersLock);
        for (auto& [key, user] : UsersMap) {
            if (user.ChannelType == AUDIO_CHANNEL_NONE) continue;
            if (key.Local)
                out.push_back(UID::myself().IsNull() ? ZumiLocalPseudoUID() : UID::myself());
            else
                out.push_back(key.Uid);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool ZumiAudioService::IsInputMuted() {
    std::lock_guard g(MicStateLock);
    return LocalMicState.Muted;
}

bool ZumiAudioService::IsInputMutedNow() {
    auto service = Instance();
    return service && service->IsInputMuted();
}

ZumiAudioService::LocalMicState_t ZumiAudioService::GetLocalMicState() {
    std::lock_guard g(MicStateLock);
    return LocalMicState;
}

std::vector<std::pair<AudioUserKey, ZumiAudioService::AudioUser>> ZumiAudioService::UsersForTesting() {
    std::lock_guard g(UsersLock);
    return {UsersMap.begin(), UsersMap.end()};
}

void ZumiAudioService::OnStop() {
    if (NetProcessor) NetProcessor->Discard = true;
    auto body = [this] {
        zumiLog("ZumiAudioService::OnStop stopping mic and speaker", 2);
        if (zrtc::AudioDeviceModule* adm = g_audioDeviceModule.get()) {
            std::lock_guard g(DeviceLock);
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
}
