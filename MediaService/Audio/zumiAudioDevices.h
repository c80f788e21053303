#pragma once
// Device lists, selection and switching of the voice engine's microphone and speaker, the
// restart of both after the sound server reports a change, and the device commands of the
// settings pages. Everything outside (the device module, the settings, the reports, the
// service's events and task queue) is reached through the Environment.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MediaService/Audio/zumiAlertPlayout.h"
#include "MediaService/Audio/zumiAudioDeviceList.h"
#include "MediaService/Audio/zumiAudioTiming.h"

// The calls of the main audio device module that device selection makes.
class ZumiAudioDeviceModuleCalls {
public:
    virtual ~ZumiAudioDeviceModuleCalls() = default;
    virtual int16_t PlayoutDevices() = 0;
    virtual int16_t RecordingDevices() = 0;
    virtual int32_t PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) = 0;
    virtual int32_t RecordingDeviceName(uint16_t index, char name[128], char guid[128]) = 0;
    virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
    virtual int32_t SetRecordingDevice(uint16_t index) = 0;
    virtual bool PlayoutIsInitialized() const = 0;
    virtual bool RecordingIsInitialized() const = 0;
    virtual int32_t StopPlayout() = 0;
    virtual int32_t StopRecording() = 0;
    virtual int32_t InitPlayout() = 0;
    virtual int32_t InitRecording() = 0;
    virtual int32_t StartPlayout() = 0;
    virtual int32_t StartRecording() = 0;
    virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
    virtual int32_t ActiveAudioLayer(int* layer) const = 0;
};

// What the sound server's notifier reports. A property change (a volume moved, a name
// changed) is no change of devices.
enum class AudioDeviceChange { Added, Removed, StateChanged, DefaultCapture, DefaultPlayback, PropertyChanged };

class ZumiAudioDevices {
public:
    enum DeviceType { Microphone = 1, Speaker = 2 };
    // Event ids of the audio service that this part raises.
    enum Event {
        SpeakerDeviceChange = 3,
        SpeakerVolumeChange = 6,
        DeviceAdded = 8,
        DeviceRemoved = 9,
        DeviceStateChange = 10,
        DefaultCaptureChange = 11,
        DefaultPlaybackChange = 12,
        MicFeedDeviceChange = 16,
    };

    struct Environment {
        ZumiAudioDeviceModuleCalls* module = nullptr;
        ZumiAlertPlayout* alert = nullptr;
        ZumiAudioTiming timing = ZumiAudioTiming::Default();
        // The service's task queue (the WebRTC worker thread).
        std::function<void(std::function<void()>)> queueTask;
        // The service's lock around every device call; a lock of this object when null.
        std::recursive_mutex* deviceLock = nullptr;

        std::function<bool()> voiceEngineRunning;
        std::function<bool()> hasPurposes;
        std::function<bool()> anyUserHasChannel;
        std::function<bool()> audioSuppressed;
        std::function<uint8_t()> activeMicFeed;

        // Settings: the remembered speaker, a feed's remembered microphone, and the stores of
        // a choice (the microphone's through the feed settings, which may clear another feed).
        std::function<std::string()> rememberedSpeaker;
        std::function<std::string(uint8_t feed)> rememberedMicrophone;
        std::function<void(const std::string& id)> storeSpeaker;
        std::function<void(uint8_t feed, const std::string& id, const std::string& name)> setMicrophoneDevice;

        // Reports: the RTC statistics stream, the call-quality service, the service's events.
        std::function<void(const std::string& name, const std::string& type, const std::string& id)> rtcAddDevice;
        std::function<void(const std::string& id, const std::string& type)> rtcSetDevice;
        std::function<void(const std::set<std::string>& names, int type)> postDeviceNames;
        std::function<void(const std::string& name, int type)> postDeviceName;
        std::function<void(const std::string& layerName)> postAudioLayer;
        std::function<void(int layer)> storeAudioLayer;
        std::function<void(int event, int value, const std::string& device)> raiseEvent;

        // The microphone boost of the selected microphone, by name.
        std::function<void(const std::string& name)> micBoost;
        // The local microphone information to every meeting participant.
        std::function<void()> sendMicrophoneInfo;
        // Switches the active microphone feed (queued by the callee).
        std::function<void(uint8_t feed)> switchActiveMicFeed;

        // The sound server's playback endpoints and their master volume (0.0 to 1.0).
        std::function<std::vector<AudioEndpoint>()> playbackEndpoints;
        std::function<void(const std::string& endpointId, float volume)> setEndpointVolume;
        // An endpoint's master volume now (0.0 to 1.0); false when the server does not say.
        std::function<bool(const std::string& endpointId, float* volume)> endpointVolume;
    };

    explicit ZumiAudioDevices(Environment environment);
    ~ZumiAudioDevices();
    ZumiAudioDevices(const ZumiAudioDevices&) = delete;
    ZumiAudioDevices& operator=(const ZumiAudioDevices&) = delete;

    int GetSpeakers(AudioDeviceList& list);
    int GetMicrophones(AudioDeviceList& list);
    AudioDeviceList GetSpeakerListWithConfigSelection();
    AudioDeviceList GetMicrophoneListWithConfigSelection(uint8_t feed);
    AudioDeviceList GetCurrentSpeakerList();
    AudioDeviceList GetCurrentMicrophoneList();
    AudioDeviceList AudioDevices(int type);

    int SetPlayoutDevice(const AudioDeviceList& list);
    int SetRecordingDevice(const AudioDeviceList& list);
    int SetAlertPlayoutDevice(const AudioDeviceList& list);
    void GetAudioDeviceLayer();
    bool IsPlayoutDeviceDefault();

    // The settings page's choice: index -1 is the system default.
    void SetDevice(int index, int type);
    // The sound server's master volume (0 to 255) of the speaker in use; queued.
    // An endpoint is found by the exact id of the device, never by its name.
    void SetSpeakerVolume(int level);
    // The sound server's master volume (0 to 255) of a speaker of the current list (index
    // -1: the one in use); -1 when it cannot be read.
    int SpeakerVolume(int index);

    // A device restart 2 seconds after the first change of a burst; none while audio is
    // suppressed or one is pending.
    void RestartDevices();
    // One report of the sound server's notifier: a restart and the matching event.
    void OnDeviceChange(AudioDeviceChange change, const std::string& deviceId);

    std::string RecordingDeviceId() const;
    std::string PlayoutDeviceId() const;
    bool RestartPending() const;

private:
    struct ModuleEnumerator;
    void RestartTask();
    void SetDeviceTask(int index, int type);
    // Reads one direction's devices into the list and reports them (DeviceLock held).
    void ListInto(AudioDeviceList& list, bool playout);
    // The id of the device in use, empty for an empty list, told to the statistics stream.
    void StoreIdInUse(std::string& slot, const AudioDeviceList& list, const char* type);
    std::recursive_mutex& DeviceLock() { return env_.deviceLock ? *env_.deviceLock : ownDeviceLock_; }
    bool Running() const { return env_.voiceEngineRunning && env_.voiceEngineRunning(); }
    uint8_t ActiveFeed() const { return env_.activeMicFeed ? env_.activeMicFeed() : 0; }
    void Raise(int event, int value, const std::string& device = {}) {
        if (env_.raiseEvent) env_.raiseEvent(event, value, device);
    }

    Environment env_;
    std::recursive_mutex ownDeviceLock_;
    mutable std::recursive_mutex deviceIdLock_;
    std::string recordingDeviceId_;
    std::string playoutDeviceId_;
    mutable std::mutex restartLock_;
    bool restartPending_ = false;
    ZumiLifeAnchor<ZumiAudioDevices> anchor_{this};
};
