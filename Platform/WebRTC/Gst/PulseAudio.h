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

// One stream of the sound server, 48 kHz mono S16LE, on a connection and a thread of its own:
// every callback runs on that thread, and no other thread touches its loop, context or
// stream. A stream the server ends calls `failed` (on that thread) with why. No callback
// runs once the destructor has returned.
class Stream {
public:
    virtual ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

protected:
    Stream() = default;
    // Starts the thread; false when the stream does not run within 2 s (Connect's bound).
    bool Start(const char* threadName);
    // Ends the thread. The derived class's destructor calls it, before its own members go.
    void Stop();
    // Wakes the loop from another thread, for Turned() to see what changed.
    void Wake();

    // The stream's thread: a new stream on `context`, connected; null when it cannot be.
    virtual pa_stream* Open(pa_context* context) = 0;
    // The stream's thread, after each turn of the running loop.
    virtual void Turned(pa_context*, pa_stream*) {}
    // The stream's thread: what the loop waits in; poll(2) unless a stream paces itself.
    virtual int Wait(struct pollfd* fds, unsigned long count, int timeoutMs);
    // The stream's thread: true once the stream runs.
    bool Running() const { return running_; }

    // What other threads hand over: a derived stream's own, and the start and stop state below.
    std::mutex lock_;
    std::function<void(const std::string&)> failed_;  // set before Start()

private:
    enum State { kStarting, kRunning, kEnded };
    void Run(const std::string& threadName);
    void SetState(State state);
    static int Poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self);

    std::thread thread_;
    std::condition_variable changed_;
    State state_ = kStarting;
    bool quit_ = false;
    pa_mainloop* loop_ = nullptr;
    bool running_ = false;  // the stream's thread
};

// A record stream of one source ("zumicapture"). What the server hands over goes to the
// data callback as it comes.
class RecordStream final : public Stream {
public:
    ~RecordStream() override;

private:
    friend class Client;
    RecordStream() = default;
    pa_stream* Open(pa_context* context) override;
    int Wait(struct pollfd* fds, unsigned long count, int timeoutMs) override;
    static void OnRead(pa_stream* stream, size_t bytes, void* self);

    std::string source_;
    uint32_t fragmentUs_ = 0, bufferUs_ = 0;
    std::function<void(const int16_t*, size_t)> data_;
    // The stream's thread only:
    std::chrono::microseconds pace_{0};
    std::chrono::steady_clock::time_point nextPoll_;
    std::vector<int16_t> silence_;  // stands in for what the server lost
};

// A playback stream into one sink ("zumiplayout"). The server asks for what it lacks of its
// buffer as it plays, in pieces of a segment or more; each piece is asked of the fill
// callback, whole 10 ms frames at a time, just before it is written.
class PlayStream final : public Stream {
public:
    static constexpr size_t kFrame = 480;  // 10 ms
    ~PlayStream() override;
    // A linear gain (1 = as it is), applied by the server; from any thread.
    void SetVolume(double linear);

private:
    friend class Client;
    PlayStream() = default;
    pa_stream* Open(pa_context* context) override;
    void Turned(pa_context* context, pa_stream* stream) override;
    static void OnWrite(pa_stream* stream, size_t bytes, void* self);

    std::string sink_;
    uint32_t segmentUs_ = 0, bufferUs_ = 0;
    std::function<void(int16_t* frame)> fill_;
    double wanted_ = 1;     // under lock_
    double applied_ = -1;   // the stream's thread
};

struct Device {
    std::string name;         // the server's name: our GUID
    std::string description;  // what a person reads
    uint8_t channels = 1;
    uint32_t volume = 0;  // average, on the server's scale (65536 = 100 %)
    bool muted = false;
    // False while its active port says nothing is plugged in (headphones out of their jack):
    // the device stays listed, as the server keeps it, but nothing would be heard or recorded.
    bool available = true;
};

// What tells a later listing of one kind from the one before: the devices that came, those
// that went, and those whose availability turned. A volume or a mute that moved is no change.
std::vector<AudioDeviceChange> DeviceChanges(const std::vector<Device>& before, const std::vector<Device>& after,
                                             bool playout);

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
    // Plays into a sink, the server keeping bufferUs of it and asking for segments of at least
    // segmentUs, at a linear gain. Null when the sink is not among the server's or its stream
    // does not start within 2 s; a stream the server ends later calls `failed`.
    std::unique_ptr<PlayStream> Play(const std::string& sink, uint32_t segmentUs, uint32_t bufferUs, double volume,
                                     std::function<void(int16_t* frame)> fill,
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
