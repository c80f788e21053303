#pragma once
// A client of the sound server over libpulse's threaded main loop: the lists of sinks and
// sources (monitors left out: they are not microphones), the defaults, volumes and mutes,
// and the changes the server reports. Lists are kept current from the server's events and
// read from the copy here, so a reader never waits on the server. Internal to zumi_webrtc.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/WebRTC/AudioDevice.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_mainloop;
struct pollfd;

namespace zrtc::pulse {

struct ListJob;
class Client;

// A record stream of one source, 48 kHz mono S16LE, on a connection and a thread of its own
// ("zumicapture"). What the server hands over goes to the data callback as it comes, on
// that thread. Ends when destroyed; no callback runs once the destructor has returned.
class RecordStream {
public:
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

private:
    friend class Client;
    enum State { kStarting, kRecording, kEnded };
    RecordStream() = default;
    void Run(const std::string& source, uint32_t fragmentUs, uint32_t bufferUs);
    void SetState(State state);
    static int Poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self);
    static void OnRead(pa_stream* stream, size_t bytes, void* self);

    std::function<void(const int16_t*, size_t)> data_;
    std::function<void(const std::string&)> failed_;
    std::thread thread_;
    std::mutex lock_;  // the three below
    std::condition_variable changed_;
    State state_ = kStarting;
    bool quit_ = false;
    pa_mainloop* loop_ = nullptr;
    // The stream's thread only:
    bool paced_ = false;
    std::chrono::microseconds pace_{0};
    std::chrono::steady_clock::time_point nextPoll_;
    std::vector<int16_t> silence_;  // stands in for what the server lost
};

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

    // Records a source in fragments of fragmentUs, the server holding up to bufferUs for us.
    // Null when the source is not among the server's or its stream does not start within
    // 2 s; a stream the server ends later calls `failed` (on the stream's thread) with why.
    std::unique_ptr<RecordStream> Record(const std::string& source, uint32_t fragmentUs, uint32_t bufferUs,
                                         std::function<void(const int16_t*, size_t)> data,
                                         std::function<void(const std::string&)> failed);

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
