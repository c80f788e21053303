#pragma once
// The audio device module: microphones and speakers of the sound server, 10 ms of captured
// audio handed to the registered transport, 10 ms asked of it for playout. Devices are
// named by index; index 65535 names the server's default device. A device's GUID text is
// the sound server's own name for it, its name the description a person reads.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/WebRTC/Audio.h"
#include "Platform/WebRTC/RefCount.h"

namespace zrtc {

constexpr size_t kAdmMaxDeviceNameSize = 128;
constexpr size_t kAdmMaxGuidSize = 128;
constexpr uint16_t kAdmDefaultDeviceIndex = 65535;

// What happened to the server's devices. A volume or mute move is none of these.
struct AudioDeviceChange {
    // kStateChanged: a listed device became available or unavailable (its jack).
    enum Kind { kAdded, kRemoved, kDefaultChanged, kStateChanged };
    Kind kind = kAdded;
    bool playout = false;  // a speaker (sink); else a microphone (source)
    std::string guid;      // the device's name; for kDefaultChanged the new default
};

class AudioDeviceModule : public RefCountInterface {
public:
    enum AudioLayer {
        kPlatformDefaultAudio = 0,
        kWindowsCoreAudio = 1,
        kWindowsCoreAudio2 = 2,
        kLinuxAlsaAudio = 3,
        kLinuxPulseAudio = 4,
        kAndroidJavaAudio = 5,
        kAndroidOpenSLESAudio = 6,
        kAndroidJavaInputAndOpenSLESOutputAudio = 7,
        kAndroidAAudioAudio = 8,
        kAndroidJavaInputAndAAudioOutputAudio = 9,
        kDummyAudio = 10,
    };

    virtual int32_t ActiveAudioLayer(AudioLayer* audioLayer) const = 0;
    virtual int32_t RegisterAudioCallback(AudioTransport* audioCallback) = 0;

    virtual int32_t Init() = 0;
    virtual int32_t Terminate() = 0;
    virtual bool Initialized() const = 0;

    virtual int16_t PlayoutDevices() = 0;
    virtual int16_t RecordingDevices() = 0;
    virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) = 0;
    virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                        char guid[kAdmMaxGuidSize]) = 0;
    virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
    virtual int32_t SetRecordingDevice(uint16_t index) = 0;

    virtual int32_t InitPlayout() = 0;
    virtual bool PlayoutIsInitialized() const = 0;
    virtual int32_t StartPlayout() = 0;
    virtual int32_t StopPlayout() = 0;
    virtual bool Playing() const = 0;
    virtual int32_t InitRecording() = 0;
    virtual bool RecordingIsInitialized() const = 0;
    virtual int32_t StartRecording() = 0;
    virtual int32_t StopRecording() = 0;
    virtual bool Recording() const = 0;

    // Volumes on the module's scale 0 to 255; the speaker's is our playout stream's, the
    // microphone's the device's own.
    virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
    // The volume of a playout device itself (its guid), 0 to 255, as the sound server shows it.
    virtual int32_t SetPlayoutDeviceVolume(const std::string& guid, uint32_t volume) { return -1; }
    // The playout device's own volume (0 to 255) as the sound server has it now.
    virtual int32_t PlayoutDeviceVolume(const std::string& guid, uint32_t* volume) const { return -1; }
    // Ours: the GUID of the chosen playout device (the server's default while none was
    // chosen), and the server's default speaker's; empty when not known.
    virtual std::string PlayoutGuid() const { return {}; }
    virtual std::string DefaultPlayoutGuid() const { return {}; }
    virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
    virtual int32_t MaxSpeakerVolume(uint32_t* maxVolume) const = 0;
    virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
    virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
    virtual int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const = 0;
    virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
    virtual int32_t SetMicrophoneMute(bool enable) = 0;
    virtual int32_t MicrophoneMute(bool* enabled) const = 0;

    // Ours: the capture processing settings the microphone chain applies when it starts and
    // again from the first buffer after each change, and the server's device changes (called
    // on the module's own thread; the callee only posts work elsewhere and never calls the
    // module back from there).
    virtual void SetAudioProcessing(scoped_refptr<AudioProcessing> processing) = 0;
    virtual void SetDeviceChangeCallback(std::function<void(const AudioDeviceChange&)> callback) = 0;

protected:
    ~AudioDeviceModule() override = default;
};

// The name a report gives a layer ("kLinuxPulseAudio" for ours); "unknown layer" for a
// value that names none.
const char* AudioLayerName(int layer);

// The sound server's devices (PulseAudio, or PipeWire's pulse server), as named by
// PULSE_SERVER or the usual lookup. playoutOnly: a module that never opens a microphone
// (the alert and file player's). Without a server answering within 2 s the module lists no
// devices and its Init fails.
scoped_refptr<AudioDeviceModule> CreatePulseAudioDeviceModule(bool playoutOnly = false);

// One sound at a time on the sound server's default speaker, on a connection of its own beside
// the modules' streams: raw 16 kHz mono samples, played once at a linear gain. A new Play
// replaces the sound still playing; Stop (and the destructor) ends it. Play is false when no
// server answers or the default speaker takes no stream.
class DefaultSpeakerSound {
public:
    DefaultSpeakerSound();
    ~DefaultSpeakerSound();
    DefaultSpeakerSound(const DefaultSpeakerSound&) = delete;
    DefaultSpeakerSound& operator=(const DefaultSpeakerSound&) = delete;

    bool Play(std::vector<int16_t> samples16k, double level);
    void Stop();
    // The server's default speaker (its name), empty without a server.
    std::string DefaultSpeaker();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Devices of our own making, for the module's tests and tools: each microphone plays a
// sine tone (or silence at frequency 0) in real time, each speaker keeps what was played.
class AudioRoom : public RefCountInterface {
public:
    static scoped_refptr<AudioRoom> Create();
    virtual void AddMicrophone(const std::string& guid, const std::string& name, double frequency) = 0;
    virtual void AddSpeaker(const std::string& guid, const std::string& name) = 0;
    virtual void Remove(const std::string& guid) = 0;
    virtual void SetDefault(bool playout, const std::string& guid) = 0;
    // What the speaker played (48 kHz mono) since it was added.
    virtual std::vector<int16_t> Played(const std::string& guid) = 0;

protected:
    ~AudioRoom() override = default;
};
scoped_refptr<AudioDeviceModule> CreateRoomAudioDeviceModule(scoped_refptr<AudioRoom> room, bool playoutOnly = false);

}  // namespace zrtc
