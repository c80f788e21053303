#pragma once
// A client of the sound server over libpulse's threaded main loop: the lists of sinks and
// sources (monitors left out: they are not microphones), the defaults, volumes and mutes,
// and the changes the server reports. Lists are kept current from the server's events and
// read from the copy here, so a reader never waits on the server. Internal to zumi_webrtc.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/WebRTC/AudioDevice.h"

struct pa_threaded_mainloop;
struct pa_context;

namespace zrtc::pulse {

struct ListJob;

struct Device {
    std::string name;         // the server's name: our GUID
    std::string description;  // what a person reads
    uint8_t channels = 1;
    uint32_t volume = 0;  // average, on the server's scale (65536 = 100 %)
    bool muted = false;
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects and reads the lists; false when no server answered within the bound.
    bool Connect(int timeoutMs = 2000);
    bool Connected() const;

    std::vector<Device> Devices(bool playout) const;
    std::string DefaultName(bool playout) const;
    bool SetVolume(bool playout, const std::string& name, uint32_t volume);
    bool SetMute(bool playout, const std::string& name, bool mute);

    // Called on the main loop's thread with the lock of the main loop held.
    void SetChangeCallback(std::function<void(const AudioDeviceChange&)> callback);

private:
    static void OnState(pa_context* context, void* self);
    static void OnEvent(pa_context* context, int type, uint32_t index, void* self);
    void Refresh(bool playout, bool wait);
    void RefreshServer(bool wait);
    void Emit(const AudioDeviceChange& change);
    void FinishList(ListJob* job);
    bool WaitOperation(void* operation);
    // Runs one setting operation to its end and, when it succeeded, changes the copy.
    bool Apply(bool playout, const std::string& name, const std::function<void(Device&)>& change,
               const std::function<void*(pa_context*, void (*)(pa_context*, int, void*), void*)>& start);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    mutable std::mutex lock_;  // the copies below
    std::vector<Device> sinks_, sources_;
    std::string defaultSink_, defaultSource_;
    bool connected_ = false;
    bool listed_ = false;  // the first lists are in: later differences are changes
    std::function<void(const AudioDeviceChange&)> callback_;
    // Listings under way (main loop lock): those the server never finished, because the
    // connection went first, are freed with the client.
    std::vector<ListJob*> jobs_;
    friend struct ListJob;
};

// Server volume (65536 = 100 %) from the module's 0..255 and back.
uint32_t ToServerVolume(uint32_t admVolume);
uint32_t FromServerVolume(uint32_t serverVolume);

}  // namespace zrtc::pulse
