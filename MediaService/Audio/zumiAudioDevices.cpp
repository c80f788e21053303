#include "MediaService/Audio/zumiAudioDevices.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "MediaService/Audio/zumiAudioLog.h"
#include "Tools/Debug/zumiAssert.h"

namespace {

const char* const kDevicesOutput = "audiooutput";
const char* const kDevicesInput = "audioinput";
constexpr auto kDevicesRestartDelay = std::chrono::milliseconds(2000);

void DevicesLogList(const char* prefix, const AudioDeviceList& list) {
    ZumiAudioLog(ZumiFormat("%1%(selection:%2%)(device_index:%3%)(device_guid:%4%)(device_name:%5%)") % prefix %
                     list.Selected % list.EffectiveIndex() % list.SelectedGuid() % list.SelectedName(),
                 2);
}

// Initialises (a second time after a failure) and starts one direction of a device.
template <class Init, class Start>
void DevicesInitTwiceAndStart(const std::string& prefix, const char* initName, const char* startName, Init init, Start start) {
    int32_t r = init();
    if (r != 0) {
        ZumiAudioLog(ZumiFormat("%1% %2% error %3%") % prefix % initName % r, 0);
        r = init();
        if (r != 0) {
            ZumiAudioLog(ZumiFormat("%1% %2% second try error %3%") % prefix % initName % r, 0);
            return;
        }
    }
    r = start();
    if (r != 0) ZumiAudioLog(ZumiFormat("%1% %2% error %3%") % prefix % startName % r, 0);
}

}  // namespace

struct ZumiAudioDevices::ModuleEnumerator : AudioDeviceEnumerator {
    ModuleEnumerator(ZumiAudioDeviceModuleCalls& m, bool playout) : module(m), playout(playout) {}
    int16_t Count() override { return playout ? module.PlayoutDevices() : module.RecordingDevices(); }
    int32_t DeviceName(uint16_t index, char name[128], char guid[128]) override {
        return playout ? module.PlayoutDeviceName(index, name, guid) : module.RecordingDeviceName(index, name, guid);
    }
    ZumiAudioDeviceModuleCalls& module;
    bool playout;
};

ZumiAudioDevices::ZumiAudioDevices(Environment environment) : env_(std::move(environment)) {}

ZumiAudioDevices::~ZumiAudioDevices() = default;

void ZumiAudioDevices::ListInto(AudioDeviceList& list, bool playout) {
    ModuleEnumerator e(*env_.module, playout);
    AudioDeviceListing found =
        EnumerateAudioDevices(e, playout ? AudioDeviceDirection::Playout : AudioDeviceDirection::Recording);
    for (const auto& d : found.Reported)
        if (env_.rtcAddDevice) env_.rtcAddDevice(d.Name, playout ? kDevicesOutput : kDevicesInput, d.Guid);
    list.Devices = std::move(found.List.Devices);
    if (found.DefaultFound) list.DefaultIndex = found.List.DefaultIndex;
    bool defaultDevIndexFound = list.Devices.empty() || found.DefaultFound;
    ZUMI_ASSERT(defaultDevIndexFound);
    if (env_.postDeviceNames) env_.postDeviceNames(found.Names, playout ? Speaker : Microphone);
}

int ZumiAudioDevices::GetSpeakers(AudioDeviceList& list) {
    std::lock_guard lock(DeviceLock());
    if (!Running() || !env_.module) return -1;
    ListInto(list, true);
    return 0;
}

int ZumiAudioDevices::GetMicrophones(AudioDeviceList& list) {
    std::lock_guard lock(DeviceLock());
    if (env_.module) ListInto(list, false);
    return 0;
}

AudioDeviceList ZumiAudioDevices::GetSpeakerListWithConfigSelection() {
    AudioDeviceList list;
    GetSpeakers(list);
    if (list.empty()) {
        zumiLog("ZumiAudioService::GetSpeakerListWithConfigSelection: No audio output devices found", 1);
        return list;
    }
    SelectRememberedDevice(list, env_.rememberedSpeaker ? env_.rememberedSpeaker() : std::string());
    return list;
}

AudioDeviceList ZumiAudioDevices::GetMicrophoneListWithConfigSelection(uint8_t feed) {
    AudioDeviceList list;
    GetMicrophones(list);
    if (list.empty()) {
        zumiLog("ZumiAudioService::GetMicrophoneListWithConfigSelection: No audio input devices found", 1);
        return list;
    }
    SelectRememberedDevice(list, env_.rememberedMicrophone ? env_.rememberedMicrophone(feed) : std::string());
    return list;
}

AudioDeviceList ZumiAudioDevices::GetCurrentSpeakerList() {
    const std::string inUse = PlayoutDeviceId();
    if (inUse.empty()) return GetSpeakerListWithConfigSelection();
    AudioDeviceList list;
    GetSpeakers(list);
    SelectDeviceInUse(list, inUse);
    return list;
}

AudioDeviceList ZumiAudioDevices::GetCurrentMicrophoneList() {
    const std::string inUse = RecordingDeviceId();
    // With an auxiliary microphone active, the main microphone's remembered choice is shown.
    if (ActiveFeed() != 0 || inUse.empty()) return GetMicrophoneListWithConfigSelection(0);
    AudioDeviceList list;
    GetMicrophones(list);
    SelectDeviceInUse(list, inUse);
    return list;
}

AudioDeviceList ZumiAudioDevices::AudioDevices(int type) {
    AudioDeviceList list;
    if (type == Microphone) {
        list = GetCurrentMicrophoneList();
    } else if (type == Speaker) {
        list = GetCurrentSpeakerList();
    } else {
        ZumiAudioLog(ZumiFormat("ZumiAudioService::AudioDevices() Received unknown deviceType (%1%)") % type, 0);
        return list;
    }
    ZumiAudioLog(ZumiFormat("ZumiAudioService::AudioDevices(deviceType=%1%) selected = %2%") % type % list.Selected, 2);
    return list;
}

void ZumiAudioDevices::StoreIdInUse(std::string& slot, const AudioDeviceList& list, const char* type) {
    std::lock_guard g(deviceIdLock_);
    if (list.empty()) {
        slot.clear();
        return;
    }
    slot = list.SelectedGuid();
    if (env_.rtcSetDevice) env_.rtcSetDevice(slot, type);
}

int ZumiAudioDevices::SetPlayoutDevice(const AudioDeviceList& list) {
    const std::string prefix = "ZumiAudioService::SetPlayoutDevice";
    DevicesLogList(prefix.c_str(), list);
    StoreIdInUse(playoutDeviceId_, list, kDevicesOutput);
    if (!list.empty()) {
        const bool anyUser = env_.anyUserHasChannel && env_.anyUserHasChannel();
        std::lock_guard lock(DeviceLock());
        auto* m = env_.module;
        const bool was = m->PlayoutIsInitialized();
        if (was) m->StopPlayout();
        const int32_t r = m->SetPlayoutDevice(static_cast<uint16_t>(list.EffectiveIndex()));
        if (r != 0) ZumiAudioLog(ZumiFormat("%1% SetPlayoutDevice error %2%") % prefix % r, 0);
        if (was || anyUser) {
            zumiLog(prefix + " restarting playout device", 2);
            DevicesInitTwiceAndStart(prefix, "InitPlayout", "StartPlayout", [m] { return m->InitPlayout(); },
                              [m] { return m->StartPlayout(); });
        }
        if (m->SetSpeakerVolume(255) != 0)
            ZumiAudioLog(ZumiFormat("%1%(%2%) SetSpeakerVolume(255) error") % prefix % list.Selected, 0);
    }
    if (env_.postDeviceName) env_.postDeviceName(list.NameAt(list.EffectiveIndex()), Speaker);
    Raise(SpeakerDeviceChange, list.Selected);
    return 0;
}

int ZumiAudioDevices::SetRecordingDevice(const AudioDeviceList& list) {
    const std::string prefix = "ZumiAudioService::SetRecordingDevice";
    DevicesLogList(prefix.c_str(), list);
    StoreIdInUse(recordingDeviceId_, list, kDevicesInput);
    if (!list.empty()) {
        const bool purposes = env_.hasPurposes && env_.hasPurposes();
        {
            std::lock_guard lock(DeviceLock());
            auto* m = env_.module;
            const bool was = m->RecordingIsInitialized();
            if (was) m->StopRecording();
            const int32_t r = m->SetRecordingDevice(static_cast<uint16_t>(list.EffectiveIndex()));
            if (r != 0)
                ZumiAudioLog(ZumiFormat("%1%(%2%) SetRecordingDevice() error %3%") % prefix % list.EffectiveIndex() % r,
                             0);
            if (was || purposes) {
                zumiLog(prefix + " restarting recording device", 2);
                DevicesInitTwiceAndStart(prefix, "InitRecording", "StartRecording", [m] { return m->InitRecording(); },
                                  [m] { return m->StartRecording(); });
            }
        }
        if (env_.micBoost) env_.micBoost(list.SelectedName());
    }
    if (env_.postDeviceName) env_.postDeviceName(list.SelectedName(), Microphone);
    Raise(MicFeedDeviceChange, 0);
    return 0;
}

int ZumiAudioDevices::SetAlertPlayoutDevice(const AudioDeviceList& list) {
    const std::string prefix = "ZumiAudioService::SetAlertPlayoutDevice";
    DevicesLogList(prefix.c_str(), list);
    ZumiAlertPlayout* alert = env_.alert;
    if (list.empty() || !alert) return 0;
    const bool was = alert->PlayoutIsInitialized();
    if (was) alert->StopPlayout();
    const int32_t r = alert->SetPlayoutDevice(static_cast<uint16_t>(list.EffectiveIndex()));
    if (r != 0) ZumiAudioLog(ZumiFormat("%1% SetPlayoutDevice error %2%") % prefix % r, 0);
    if (was) {
        zumiLog(prefix + " restarting playout device", 2);
        DevicesInitTwiceAndStart(prefix, "InitPlayout", "StartPlayout", [alert] { return alert->InitPlayout(); },
                          [alert] { return alert->StartPlayout(); });
    }
    return 0;
}

void ZumiAudioDevices::GetAudioDeviceLayer() {
    int layer = 0;
    {
        std::lock_guard lock(DeviceLock());
        if (env_.module) env_.module->ActiveAudioLayer(&layer);
    }
    if (env_.storeAudioLayer) env_.storeAudioLayer(layer);
    const AudioLayerName named = DescribeAudioLayer(layer);
    zumiLog(named.LogText, named.LogLevel);
    if (env_.postAudioLayer) env_.postAudioLayer(named.LayerName);
}

bool ZumiAudioDevices::IsPlayoutDeviceDefault() {
    AudioDeviceList list;
    GetSpeakers(list);
    const std::string defaultId = list.GuidAt(list.DefaultIndex);
    std::lock_guard g(deviceIdLock_);
    return defaultId == playoutDeviceId_;
}

void ZumiAudioDevices::SetDevice(int index, int type) {
    env_.queueTask(anchor_.Bind([index, type](ZumiAudioDevices& d) { d.SetDeviceTask(index, type); }));
}

void ZumiAudioDevices::SetDeviceTask(int index, int type) {
    if (!Running()) return;
    if (type != Microphone && type != Speaker) {
        ZumiAudioLog(ZumiFormat("ZumiAudioService::HandleCommand(AudioSetDevice) Received unknown deviceType (%1%)") %
                         type,
                     0);
        return;
    }
    AudioDeviceList list = AudioDevices(type);
    ApplyChosenIndex(list, index);
    const std::string chosenId = list.Selected == -1 ? std::string() : list.GuidAt(list.Selected);
    if (type == Microphone) {
        if (env_.setMicrophoneDevice) env_.setMicrophoneDevice(0, chosenId, list.SelectedName());
    } else if (env_.storeSpeaker) {
        env_.storeSpeaker(chosenId);
    }
    {
        std::lock_guard g(deviceIdLock_);
        const std::string& inUse = type == Microphone ? recordingDeviceId_ : playoutDeviceId_;
        if (inUse == list.SelectedGuid()) return;
    }
    if (type == Microphone) {
        SetRecordingDevice(list);
    } else {
        SetPlayoutDevice(list);
        SetAlertPlayoutDevice(list);
    }
    Raise(MicFeedDeviceChange, 0);
}

void ZumiAudioDevices::SetSpeakerVolume(int level) {
    env_.queueTask(anchor_.Bind([level](ZumiAudioDevices& d) {
        const std::string id = d.GetCurrentSpeakerList().SelectedGuid();
        if (d.env_.playbackEndpoints && d.env_.setEndpointVolume) {
            const std::vector<AudioEndpoint> endpoints = d.env_.playbackEndpoints();
            const int found = FindAudioEndpoint(endpoints, id);
            if (found >= 0)
                d.env_.setEndpointVolume(endpoints[static_cast<size_t>(found)].Id, static_cast<float>(level) / 255.0f);
        }
        d.Raise(SpeakerVolumeChange, level);
    }));
}

int ZumiAudioDevices::SpeakerVolume(int index) {
    if (!env_.playbackEndpoints || !env_.endpointVolume) return -1;
    const AudioDeviceList list = GetCurrentSpeakerList();
    const std::string id = index == -1 ? list.SelectedGuid() : list.GuidAt(index);
    const std::vector<AudioEndpoint> endpoints = env_.playbackEndpoints();
    const int found = FindAudioEndpoint(endpoints, id);
    float volume = 0;
    if (found < 0 || !env_.endpointVolume(endpoints[static_cast<size_t>(found)].Id, &volume)) return -1;
    return static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * 255.0f));
}

void ZumiAudioDevices::RestartDevices() {
    std::lock_guard g(restartLock_);
    if (restartPending_ || (env_.audioSuppressed && env_.audioSuppressed())) return;
    restartPending_ = true;
    env_.timing.after(kDevicesRestartDelay, "ZumiAudioService::RestartDevices", anchor_.Bind([](ZumiAudioDevices& d) {
        d.env_.queueTask(d.anchor_.Bind([](ZumiAudioDevices& later) { later.RestartTask(); }));
    }));
}

void ZumiAudioDevices::RestartTask() {
    zumiLog("ZumiAudioService::RestartDevices()", 2);
    {
        std::lock_guard g(restartLock_);
        restartPending_ = false;
    }
    const uint8_t feed = ActiveFeed();
    const AudioDeviceList mics = GetMicrophoneListWithConfigSelection(feed);
    if (!Running()) return;
    if (feed != 0) {
        const std::string configured = env_.rememberedMicrophone ? env_.rememberedMicrophone(feed) : std::string();
        // The active auxiliary microphone is gone: back to the main one.
        if (!configured.empty() && configured != mics.SelectedGuid() && env_.switchActiveMicFeed)
            env_.switchActiveMicFeed(0);
    }
    const AudioDeviceList speakers = GetSpeakerListWithConfigSelection();
    SetAlertPlayoutDevice(speakers);
    ZumiAudioLog(ZumiFormat("ZumiAudioService::RestartDevices Recording (selection:%1%)(device_index:%2%)(device_guid:"
                            "%3%)(device_name:%4%)") %
                     mics.Selected % mics.EffectiveIndex() % mics.SelectedGuid() % mics.SelectedName(),
                 2);
    ZumiAudioLog(ZumiFormat("ZumiAudioService::RestartDevices Speakers (selection:%1%)(device_index:%2%)(device_guid:"
                            "%3%)(device_name:%4%)") %
                     speakers.Selected % speakers.EffectiveIndex() % speakers.SelectedGuid() % speakers.SelectedName(),
                 2);
    {
        std::lock_guard g(deviceIdLock_);
        recordingDeviceId_ = mics.SelectedGuid();
        playoutDeviceId_ = speakers.SelectedGuid();
    }
    const bool purposes = env_.hasPurposes && env_.hasPurposes();
    {
        std::lock_guard lock(DeviceLock());
        auto* m = env_.module;
        const bool recordingWas = m->RecordingIsInitialized();
        if (recordingWas) m->StopRecording();
        if (m->PlayoutIsInitialized()) m->StopPlayout();
        if (!speakers.empty()) {
            const int32_t r = m->SetPlayoutDevice(static_cast<uint16_t>(speakers.EffectiveIndex()));
            if (r != 0) ZumiAudioLog(ZumiFormat("ZumiAudioService::SetPlayoutDevice SetPlayoutDevice error %1%") % r, 0);
        }
        if (!mics.empty()) {
            const int32_t r = m->SetRecordingDevice(static_cast<uint16_t>(mics.EffectiveIndex()));
            if (r != 0)
                ZumiAudioLog(ZumiFormat("ZumiAudioService::SetRecordingDevice(%1%) SetRecordingDevice() error %2%") %
                                 mics.EffectiveIndex() % r,
                             0);
        }
        zumiLog("ZumiAudioService::SetPlayoutDevice restarting playout device", 2);
        DevicesInitTwiceAndStart("ZumiAudioService::SetPlayoutDevice", "InitPlayout", "StartPlayout",
                          [m] { return m->InitPlayout(); }, [m] { return m->StartPlayout(); });
        if (recordingWas || purposes) {
            zumiLog("ZumiAudioService::SetRecordingDevice restarting recording device", 2);
            DevicesInitTwiceAndStart("ZumiAudioService::SetRecordingDevice", "InitRecording", "StartRecording",
                              [m] { return m->InitRecording(); }, [m] { return m->StartRecording(); });
        }
        if (!mics.empty()) {
            if (env_.micBoost) env_.micBoost(mics.SelectedName());
            if (env_.postDeviceName) env_.postDeviceName(mics.SelectedName(), Microphone);
        }
        if (!speakers.empty()) {
            if (m->SetSpeakerVolume(255) != 0)
                ZumiAudioLog(ZumiFormat("ZumiAudioService::SetPlayoutDevice(%1%) SetSpeakerVolume(255) error") %
                                 speakers.Selected,
                             0);
            if (env_.postDeviceName) env_.postDeviceName(speakers.SelectedName(), Speaker);
        }
        if (env_.sendMicrophoneInfo) env_.sendMicrophoneInfo();
    }
    Raise(MicFeedDeviceChange, 0);
    Raise(SpeakerDeviceChange, speakers.Selected);
}

void ZumiAudioDevices::OnDeviceChange(AudioDeviceChange change, const std::string& deviceId) {
    int event = 0;
    switch (change) {
        case AudioDeviceChange::Added: event = DeviceAdded; break;
        case AudioDeviceChange::Removed: event = DeviceRemoved; break;
        case AudioDeviceChange::StateChanged: event = DeviceStateChange; break;
        case AudioDeviceChange::DefaultCapture: event = DefaultCaptureChange; break;
        case AudioDeviceChange::DefaultPlayback: event = DefaultPlaybackChange; break;
        case AudioDeviceChange::PropertyChanged: return;
    }
    RestartDevices();
    const bool withDevice = event == DeviceAdded || event == DeviceRemoved || event == DeviceStateChange;
    env_.queueTask(anchor_.Bind(
        [event, id = withDevice ? deviceId : std::string()](ZumiAudioDevices& d) { d.Raise(event, 0, id); }));
}

std::string ZumiAudioDevices::RecordingDeviceId() const {
    std::lock_guard g(deviceIdLock_);
    return recordingDeviceId_;
}

std::string ZumiAudioDevices::PlayoutDeviceId() const {
    std::lock_guard g(deviceIdLock_);
    return playoutDeviceId_;
}

bool ZumiAudioDevices::RestartPending() const {
    std::lock_guard g(restartLock_);
    return restartPending_;
}
