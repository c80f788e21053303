// The audio device module over GStreamer. Capture: the device's source, recorded as 48 kHz
// mono S16LE (the sound server converts), through webrtcdsp (the capture processing) and cut
// into 10 ms frames for the transport. Playout: 10 ms asked of the transport at a time, into
// the device, which sets the pace; what is played goes to echo cancellation's webrtcechoprobe
// from the capture's side (AdmEchoReference). The devices come from a backend: the sound
// server (libpulse for the lists and the streams) or a room of devices made here.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/WebRTC/AudioDevice.h"
#include "Platform/WebRTC/EchoLead.h"
#include "Platform/WebRTC/Gst/PulseAudio.h"
#include "Platform/WebRTC/Logging.h"

namespace zrtc {
namespace {

constexpr int kAdmRate = 48000;
constexpr size_t kAdmFrame = kAdmRate / 100;  // 10 ms, mono
static_assert(kAdmFrame == pulse::PlayStream::kFrame);
// The transport is called with 10 ms at a time; the capture stream moves 20 ms fragments.
constexpr int64_t kAdmFragmentUs = 20000;
// The playout keeps 40 ms queued and is asked for 10 ms or more at a time. With latency
// adjustment the server gives the device (buffer - 2 requests) / 2 of it: 20 ms requests in
// a 40 ms buffer left the device nothing, and the server then ran it at its shortest latency
// (half a millisecond on a null sink: thousands of wakeups a second of the server, and of
// every recorder of the sink's monitor). 10 ms requests leave it 10 ms, 38 ms in all.
constexpr int64_t kAdmPlayoutSegmentUs = 10000;
constexpr int64_t kAdmPlayoutBufferUs = 40000;
constexpr const char* kAdmCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

// Samples of any length as 10 ms frames to `deliver`; what is short of a frame waits in
// `carry` for the next call.
template <class F>
void AdmCutFrames(const int16_t* samples, size_t count, std::vector<int16_t>& carry, F deliver) {
    if (!carry.empty()) {
        const size_t take = std::min(count, kAdmFrame - carry.size());
        carry.insert(carry.end(), samples, samples + take);
        samples += take;
        count -= take;
        if (carry.size() < kAdmFrame) return;
        deliver(carry.data());
        carry.clear();
    }
    for (; count >= kAdmFrame; samples += kAdmFrame, count -= kAdmFrame) deliver(samples);
    carry.assign(samples, samples + count);
}

// A device's text into the module's fixed buffer: the longest prefix that fits with its
// terminator and ends on a character, so a long name in a non-Latin script is shortened by
// whole letters rather than cut inside one.
void AdmCopyText(const std::string& text, char* out, size_t size) {
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool AdmGstInit() {
    static const bool ok = gst_init_check(nullptr, nullptr, nullptr);
    return ok;
}

struct AdmDevice {
    std::string guid, name;
};

// Where the module's devices come from.
class AdmBackend {
public:
    virtual ~AdmBackend() = default;
    virtual bool Connect() = 0;
    virtual AudioDeviceModule::AudioLayer Layer() const = 0;
    virtual std::vector<AdmDevice> Devices(bool playout) = 0;
    virtual std::string DefaultGuid(bool playout) = 0;
    // The element that records the device, or plays into it; null when it cannot be made.
    virtual GstElement* MakeSource(const std::string& guid) = 0;
    virtual GstElement* MakeSink(const std::string&) { return nullptr; }
    // A backend that plays into its devices itself, from a thread of its own that asks `fill`
    // for each 10 ms frame as the device takes it, has no sink element. Null when the
    // speaker does not start.
    virtual bool PlaysItself() const { return false; }
    virtual std::unique_ptr<pulse::PlayStream> OpenSpeaker(const std::string&, double /*volume*/,
                                                           std::function<void(int16_t*)> /*fill*/) {
        return nullptr;
    }
    // A source that pushes from a thread of its own starts once its chain plays and stops
    // before the chain ends; false when it cannot start.
    virtual bool StartSource(GstElement*) { return true; }
    virtual void StopSource(GstElement*) {}
    virtual bool SetMicrophoneVolume(const std::string& guid, uint32_t volume) = 0;
    virtual bool SetPlayoutDeviceVolume(const std::string&, uint32_t) { return false; }
    virtual bool PlayoutDeviceVolume(const std::string&, uint32_t*) { return false; }
    virtual bool MicrophoneVolume(const std::string& guid, uint32_t* volume) = 0;
    virtual bool SetMicrophoneMute(const std::string& guid, bool mute) = 0;
    virtual bool MicrophoneMute(const std::string& guid, bool* mute) = 0;
    virtual void SetChangeCallback(std::function<void(const AudioDeviceChange&)> callback) = 0;
};

// The server's record stream of one microphone, pushed into a capture chain from the
// stream's thread through a pad of our own.
class AdmPulseFeed {
public:
    AdmPulseFeed(pulse::Client* client, std::string guid, GstElement* head)
        : client_(client), guid_(std::move(guid)), head_(head) {
        pad = gst_pad_new("feed", GST_PAD_SRC);
        gst_object_ref_sink(pad);
        gst_pad_set_query_function(pad, &AdmPulseFeed::Query);
    }
    ~AdmPulseFeed() {
        Stop();
        gst_pad_set_active(pad, FALSE);
        gst_object_unref(pad);
    }

    // Called once the chain plays: what is pushed from now on is processed at once.
    bool Start() {
        if (stream_) return true;
        // Linked only now: adding the head to its pipeline undoes links to pads outside it.
        if (!gst_pad_is_linked(pad)) {
            GstPad* sink = gst_element_get_static_pad(head_, "sink");
            const bool linked = gst_pad_link(pad, sink) == GST_PAD_LINK_OK;
            gst_object_unref(sink);
            if (!linked) return false;
        }
        gst_pad_set_active(pad, TRUE);
        GstEvent* start = gst_event_new_stream_start("zumicapture");
        gst_event_set_group_id(start, gst_util_group_id_next());
        gst_pad_push_event(pad, start);
        GstCaps* caps = gst_caps_from_string(kAdmCaps);
        gst_pad_push_event(pad, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(pad, gst_event_new_segment(&segment));
        carry_.clear();
        frames_ = 0;
        // Fragments of kAdmFragmentUs; the server keeps up to 200 ms for us, so a busy
        // machine that holds the stream's thread back hands over what waited instead of
        // losing it.
        const std::string guid = guid_;
        stream_ = client_->Record(
            guid_, static_cast<uint32_t>(kAdmFragmentUs), 200000,
            [this](const int16_t* samples, size_t count) { Feed(samples, count); },
            [guid](const std::string& why) { Notice(0, "audio devices: capture failed: " + guid + ": " + why); });
        return stream_ != nullptr;
    }
    // No push runs once this returns.
    void Stop() { stream_.reset(); }

    GstPad* pad = nullptr;

private:
    static gboolean Query(GstPad* pad, GstObject* parent, GstQuery* query) {
        if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
            // A live source that hands over a frame as it fills.
            gst_query_set_latency(query, TRUE, 10 * GST_MSECOND, 200 * GST_MSECOND);
            return TRUE;
        }
        return gst_pad_query_default(pad, parent, query);
    }

    // The stream's thread: the server's pieces, of any length, leave as 10 ms frames.
    void Feed(const int16_t* samples, size_t count) {
        AdmCutFrames(samples, count, carry_, [this](const int16_t* frame) { Push(frame); });
    }
    void Push(const int16_t* frame) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kAdmFrame * sizeof(int16_t), nullptr);
        gst_buffer_fill(buffer, 0, frame, kAdmFrame * sizeof(int16_t));
        GST_BUFFER_PTS(buffer) = frames_ * 10 * GST_MSECOND;
        GST_BUFFER_DURATION(buffer) = 10 * GST_MSECOND;
        if (frames_ == 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        ++frames_;
        gst_pad_push(pad, buffer);
    }

    pulse::Client* client_;
    const std::string guid_;
    GstElement* head_;  // not held: it holds us
    std::unique_ptr<pulse::RecordStream> stream_;
    std::vector<int16_t> carry_;  // the stream's thread
    uint64_t frames_ = 0;
};

class AdmPulseBackend final : public AdmBackend {
public:
    bool Connect() override { return client_.Connected() || client_.Connect(2000); }
    AudioDeviceModule::AudioLayer Layer() const override { return AudioDeviceModule::kLinuxPulseAudio; }
    std::vector<AdmDevice> Devices(bool playout) override {
        std::vector<AdmDevice> out;
        for (auto& d : client_.Devices(playout)) out.push_back({d.name, d.description});
        return out;
    }
    std::string DefaultGuid(bool playout) override { return client_.DefaultName(playout); }
    GstElement* MakeSource(const std::string& guid) override {
        // The chain's head. What the server records is pushed into it on the record
        // stream's thread, cut into 10 ms frames and carried through the processing to the
        // transport right there: no thread of GStreamer's wakes for it. (pulsesrc woke two
        // threads of its own and its main loop for every piece the server sent, and a
        // source sends as its sink renders, often every 2 or 3 ms.) Named so that the
        // stream's thread and the chain share a name ("zumicapture").
        GstElement* head = gst_element_factory_make("identity", "zumicapture");
        if (!head) return nullptr;
        auto* feed = new AdmPulseFeed(&client_, guid, head);
        g_object_set_data_full(G_OBJECT(head), "zumi-feed", feed, [](gpointer f) { delete static_cast<AdmPulseFeed*>(f); });
        return head;
    }
    bool StartSource(GstElement* head) override {
        auto* feed = static_cast<AdmPulseFeed*>(g_object_get_data(G_OBJECT(head), "zumi-feed"));
        return !feed || feed->Start();
    }
    void StopSource(GstElement* head) override {
        if (auto* feed = static_cast<AdmPulseFeed*>(g_object_get_data(G_OBJECT(head), "zumi-feed"))) feed->Stop();
    }
    // The server asks for a segment or more at a time (kAdmPlayoutSegmentUs, of
    // kAdmPlayoutBufferUs kept). Each request wakes only the stream's own thread, where the
    // frames are asked of the transport just before they are written. (pulsesink woke its
    // main loop and the chain's thread for each, and asked for a frame 10 ms before it took
    // it.)
    bool PlaysItself() const override { return true; }
    std::unique_ptr<pulse::PlayStream> OpenSpeaker(const std::string& guid, double volume,
                                                   std::function<void(int16_t*)> fill) override {
        return client_.Play(
            guid, static_cast<uint32_t>(kAdmPlayoutSegmentUs), static_cast<uint32_t>(kAdmPlayoutBufferUs),
            volume, std::move(fill),
            [guid](const std::string& why) { Notice(0, "audio devices: playout failed: " + guid + ": " + why); });
    }
    bool SetMicrophoneVolume(const std::string& guid, uint32_t volume) override {
        return client_.SetVolume(false, guid, pulse::ToServerVolume(volume));
    }
    bool SetPlayoutDeviceVolume(const std::string& guid, uint32_t volume) override {
        return client_.SetVolume(true, guid, pulse::ToServerVolume(volume));
    }
    bool PlayoutDeviceVolume(const std::string& guid, uint32_t* volume) override {
        for (auto& d : client_.Devices(true))
            if (d.name == guid) {
                *volume = pulse::FromServerVolume(d.volume);
                return true;
            }
        return false;
    }
    bool MicrophoneVolume(const std::string& guid, uint32_t* volume) override {
        for (auto& d : client_.Devices(false))
            if (d.name == guid) {
                *volume = pulse::FromServerVolume(d.volume);
                return true;
            }
        return false;
    }
    bool SetMicrophoneMute(const std::string& guid, bool mute) override { return client_.SetMute(false, guid, mute); }
    bool MicrophoneMute(const std::string& guid, bool* mute) override {
        for (auto& d : client_.Devices(false))
            if (d.name == guid) {
                *mute = d.muted;
                return true;
            }
        return false;
    }
    void SetChangeCallback(std::function<void(const AudioDeviceChange&)> callback) override {
        client_.SetChangeCallback(std::move(callback));
    }

private:
    pulse::Client client_;
};

// ---- the room ----

class AdmRoom : public AudioRoom {
public:
    struct Mic {
        std::string name;
        double frequency = 0;
        uint64_t sample = 0;
        uint32_t volume = 255;
        bool muted = false;
    };
    struct Speaker {
        std::string name;
        std::vector<int16_t> played;
    };

    void AddMicrophone(const std::string& guid, const std::string& name, double frequency) override {
        Change([&] {
            mics_[guid] = Mic{name, frequency};
            order_[false].push_back(guid);
            return AudioDeviceChange{AudioDeviceChange::kAdded, false, guid};
        });
    }
    void AddSpeaker(const std::string& guid, const std::string& name) override {
        Change([&] {
            speakers_[guid] = Speaker{name, {}};
            order_[true].push_back(guid);
            return AudioDeviceChange{AudioDeviceChange::kAdded, true, guid};
        });
    }
    void Remove(const std::string& guid) override {
        Change([&] {
            const bool playout = speakers_.erase(guid) > 0;
            if (!playout) mics_.erase(guid);
            std::erase(order_[playout], guid);
            return AudioDeviceChange{AudioDeviceChange::kRemoved, playout, guid};
        });
    }
    void SetDefault(bool playout, const std::string& guid) override {
        Change([&] {
            default_[playout] = guid;
            return AudioDeviceChange{AudioDeviceChange::kDefaultChanged, playout, guid};
        });
    }
    std::vector<int16_t> Played(const std::string& guid) override {
        std::lock_guard g(lock_);
        auto it = speakers_.find(guid);
        return it == speakers_.end() ? std::vector<int16_t>{} : it->second.played;
    }

    std::vector<AdmDevice> Devices(bool playout) {
        std::lock_guard g(lock_);
        std::vector<AdmDevice> out;
        for (auto& guid : order_[playout])
            out.push_back({guid, playout ? speakers_[guid].name : mics_[guid].name});
        return out;
    }
    std::string DefaultGuid(bool playout) {
        std::lock_guard g(lock_);
        if (!default_[playout].empty()) return default_[playout];
        return order_[playout].empty() ? std::string() : order_[playout].front();
    }
    // 10 ms of the microphone's tone (silence when muted or gone).
    void Fill(const std::string& guid, int16_t* out) {
        std::lock_guard g(lock_);
        auto it = mics_.find(guid);
        if (it == mics_.end() || it->second.muted || it->second.frequency <= 0) {
            std::memset(out, 0, kAdmFrame * sizeof(int16_t));
            if (it != mics_.end()) it->second.sample += kAdmFrame;
            return;
        }
        Mic& m = it->second;
        const double amplitude = 16000.0 * m.volume / 255.0;
        for (size_t i = 0; i < kAdmFrame; ++i, ++m.sample)
            out[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * m.frequency * m.sample / kAdmRate));
    }
    void Heard(const std::string& guid, const int16_t* samples, size_t count) {
        std::lock_guard g(lock_);
        auto it = speakers_.find(guid);
        if (it != speakers_.end()) it->second.played.insert(it->second.played.end(), samples, samples + count);
    }
    template <class F>
    bool WithMic(const std::string& guid, F f) {
        std::lock_guard g(lock_);
        auto it = mics_.find(guid);
        if (it == mics_.end()) return false;
        f(it->second);
        return true;
    }
    void Subscribe(void* owner, std::function<void(const AudioDeviceChange&)> callback) {
        std::lock_guard g(lock_);
        if (callback)
            listeners_[owner] = std::move(callback);
        else
            listeners_.erase(owner);
    }

private:
    template <class F>
    void Change(F f) {
        std::vector<std::function<void(const AudioDeviceChange&)>> listeners;
        AudioDeviceChange change;
        {
            std::lock_guard g(lock_);
            change = f();
            for (auto& [_, l] : listeners_) listeners.push_back(l);
        }
        for (auto& l : listeners) l(change);
    }

    std::mutex lock_;
    std::map<std::string, Mic> mics_;
    std::map<std::string, Speaker> speakers_;
    std::map<bool, std::vector<std::string>> order_;
    std::map<bool, std::string> default_;
    std::map<void*, std::function<void(const AudioDeviceChange&)>> listeners_;
};

class AdmRoomBackend final : public AdmBackend {
public:
    explicit AdmRoomBackend(scoped_refptr<AudioRoom> room) : room_(std::move(room)) {}
    ~AdmRoomBackend() override { Room()->Subscribe(this, nullptr); }
    bool Connect() override { return true; }
    AudioDeviceModule::AudioLayer Layer() const override { return AudioDeviceModule::kDummyAudio; }
    std::vector<AdmDevice> Devices(bool playout) override { return Room()->Devices(playout); }
    std::string DefaultGuid(bool playout) override { return Room()->DefaultGuid(playout); }
    GstElement* MakeSource(const std::string& guid) override {
        // appsrc with the tone, paced to real time by a synchronising identity.
        GstElement* bin = gst_bin_new(nullptr);
        GstElement* src = gst_element_factory_make("appsrc", nullptr);
        GstElement* pace = gst_element_factory_make("identity", nullptr);
        if (!bin || !src || !pace) return nullptr;
        GstCaps* caps = gst_caps_from_string(kAdmCaps);
        g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", static_cast<guint64>(kAdmFrame * 4),
                     nullptr);
        gst_caps_unref(caps);
        g_object_set(pace, "sync", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(bin), src, pace, nullptr);
        gst_element_link(src, pace);
        GstPad* pad = gst_element_get_static_pad(pace, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
        gst_object_unref(pad);
        auto* feed = new RoomFeed{scoped_refptr<AudioRoom>(room_), guid, 0};
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = [](GstAppSrc* appsrc, guint, gpointer data) {
            auto* f = static_cast<RoomFeed*>(data);
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kAdmFrame * sizeof(int16_t), nullptr);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_WRITE);
            static_cast<AdmRoom*>(f->room.get())->Fill(f->guid, reinterpret_cast<int16_t*>(map.data));
            gst_buffer_unmap(buffer, &map);
            GST_BUFFER_PTS(buffer) = f->frames * 10 * GST_MSECOND;
            GST_BUFFER_DURATION(buffer) = 10 * GST_MSECOND;
            ++f->frames;
            gst_app_src_push_buffer(appsrc, buffer);
        };
        gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, feed, [](gpointer d) { delete static_cast<RoomFeed*>(d); });
        return bin;
    }
    GstElement* MakeSink(const std::string& guid) override {
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        if (!sink) return nullptr;
        GstCaps* caps = gst_caps_from_string(kAdmCaps);
        g_object_set(sink, "caps", caps, "sync", TRUE, nullptr);
        gst_caps_unref(caps);
        auto* feed = new RoomFeed{scoped_refptr<AudioRoom>(room_), guid, 0};
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            auto* f = static_cast<RoomFeed*>(data);
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (!sample) return GST_FLOW_OK;
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                static_cast<AdmRoom*>(f->room.get())
                    ->Heard(f->guid, reinterpret_cast<const int16_t*>(map.data), map.size / sizeof(int16_t));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, feed,
                                   [](gpointer d) { delete static_cast<RoomFeed*>(d); });
        return sink;
    }
    bool SetMicrophoneVolume(const std::string& guid, uint32_t volume) override {
        return Room()->WithMic(guid, [&](AdmRoom::Mic& m) { m.volume = std::min<uint32_t>(volume, 255); });
    }
    bool MicrophoneVolume(const std::string& guid, uint32_t* volume) override {
        return Room()->WithMic(guid, [&](AdmRoom::Mic& m) { *volume = m.volume; });
    }
    bool SetMicrophoneMute(const std::string& guid, bool mute) override {
        return Room()->WithMic(guid, [&](AdmRoom::Mic& m) { m.muted = mute; });
    }
    bool MicrophoneMute(const std::string& guid, bool* mute) override {
        return Room()->WithMic(guid, [&](AdmRoom::Mic& m) { *mute = m.muted; });
    }
    void SetChangeCallback(std::function<void(const AudioDeviceChange&)> callback) override {
        Room()->Subscribe(this, std::move(callback));
    }

private:
    struct RoomFeed {
        scoped_refptr<AudioRoom> room;
        std::string guid;
        uint64_t frames;
    };
    AdmRoom* Room() { return static_cast<AdmRoom*>(room_.get()); }
    scoped_refptr<AudioRoom> room_;
};

// ---- the canceller's far end ----

// What the speaker played, handed to the echo canceller's probe one 10 ms frame for each
// captured frame, on the capture's thread just before that frame is processed. webrtcdsp
// (in its delay-agnostic mode) takes whatever the probe holds when a captured frame comes;
// fed straight from the playout, that is as much as the sink took since the last capture
// buffer, and both streams move 20 ms at a time, so the canceller's own buffer of the far end
// swung by up to 40 ms between two captured frames. The canceller keeps that buffer within a
// few tens of ms by moving its far-end read position, and each move is a new echo path for its
// filter: in some runs it never settled (3 dB after 30 s), in the others it took seconds and
// stayed near 15 to 20 dB. Here it gets exactly one frame with each captured frame, so its
// buffer stays put (some 30 dB within 2 to 4 s). A capture held back hands over what waited
// in a burst; the frames played meanwhile wait here and go with it, so the two stay matched.
// What the sound server dropped of the capture in a long stall leaves frames here that match
// nothing: a surplus that stays for a whole window is let go.
//
// That canceller (webrtc-audio-processing 0.3, delay agnostic with the extended filter) takes
// out an echo only while the far end it is handed comes some 10 to 45 ms before its echo: the
// speaker's sound straight into the microphone comes about 30 ms after the frame is handed
// over, and there it cancels some 30 dB; a room that adds 40 ms (59 to 69 ms in all) left
// 1.5 dB. So a worker measures the echo's lead over what was handed over (EchoLeadEstimator,
// about once a second) and, when it lies outside that window, the frames that wait here are
// made more or fewer by whole frames to bring it to the middle: more by handing over silence
// in place of the next played frames, fewer by letting the oldest go.
class AdmEchoReference {
public:
    explicit AdmEchoReference(const std::string& probeName) {
        pipeline_ = gst_pipeline_new("zumi-echo-reference");
        probe_ = gst_element_factory_make("webrtcechoprobe", probeName.c_str());
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (!pipeline_ || !probe_ || !sink) {
            if (probe_) gst_object_unref(probe_);
            if (sink) gst_object_unref(sink);
            probe_ = nullptr;
            return;
        }
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), probe_, sink, nullptr);
        // Nobody reads this pipeline's messages (it has only its state changes to tell).
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_flushing(bus, TRUE);
        gst_object_unref(bus);
        pad_ = gst_pad_new("reference", GST_PAD_SRC);
        gst_object_ref_sink(pad_);
        GstPad* probeSink = gst_element_get_static_pad(probe_, "sink");
        bool ok = gst_element_link(probe_, sink) && gst_pad_link(pad_, probeSink) == GST_PAD_LINK_OK &&
                  gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        gst_object_unref(probeSink);
        if (ok) {
            gst_pad_set_active(pad_, TRUE);
            GstEvent* start = gst_event_new_stream_start("zumiechoreference");
            gst_event_set_group_id(start, gst_util_group_id_next());
            ok = gst_pad_push_event(pad_, start);
            GstCaps* caps = gst_caps_from_string(kAdmCaps);
            ok = ok && gst_pad_push_event(pad_, gst_event_new_caps(caps));
            gst_caps_unref(caps);
            GstSegment segment;
            gst_segment_init(&segment, GST_FORMAT_TIME);
            ok = ok && gst_pad_push_event(pad_, gst_event_new_segment(&segment));
            // The probe hands out nothing before it has a latency; nothing downstream of it
            // waits, so there is none.
            GstPad* probeSrc = gst_element_get_static_pad(probe_, "src");
            gst_pad_send_event(probeSrc, gst_event_new_latency(0));
            gst_object_unref(probeSrc);
        }
        if (!ok) {
            probe_ = nullptr;
            return;
        }
        worker_ = std::thread([this] { Work(); });
    }
    ~AdmEchoReference() {
        if (worker_.joinable()) {
            {
                std::lock_guard g(workLock_);
                stop_ = true;
            }
            wake_.notify_all();
            worker_.join();
        }
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
        if (pad_) {
            gst_pad_set_active(pad_, FALSE);
            gst_object_unref(pad_);
        }
    }
    bool Ok() const { return probe_ != nullptr; }

    // The playout's thread: one frame as it leaves for the speaker.
    void Played(const int16_t* frame) {
        std::lock_guard g(lock_);
        playing_ = true;
        played_.insert(played_.end(), frame, frame + kAdmFrame);
        if (played_.size() > kHeldFrames * kAdmFrame) {
            // No capture takes them (or none with the canceller): what goes here never meets
            // its captured frame.
            played_.erase(played_.begin(), played_.end() - kHeldFrames * kAdmFrame);
            Realign();
        }
    }
    // No speaker plays: the canceller has no far end until the next one does, and the next
    // speaker's echo path is measured anew.
    void PlayoutStopped() {
        std::lock_guard g(lock_);
        playing_ = false;
        candidate_.reset();
        played_.clear();
        ResetWindow();
        kept_ = kKeptFrames;
        shift_ = 0;
        Realign();
    }
    // The capture's thread, before `frames` captured frames enter the processing.
    void Captured(const int16_t* captured, size_t frames) {
        static const int16_t kSilence[kAdmFrame] = {};
        for (size_t i = 0; i < frames; ++i) {
            GstBuffer* buffer = nullptr;
            {
                std::lock_guard g(lock_);
                if (!playing_) return;
                if (shift_ < 0) {
                    // Fewer to wait: the oldest go now.
                    const size_t drop = std::min(static_cast<size_t>(-shift_), played_.size() / kAdmFrame);
                    played_.erase(played_.begin(), played_.begin() + drop * kAdmFrame);
                    shift_ = 0;
                    Realign();
                }
                const size_t held = played_.size() / kAdmFrame;
                lowest_ = std::min(lowest_, held);
                if (++window_ == kWindowFrames) {
                    if (lowest_ > kept_ + kSurplusFrames) {
                        played_.erase(played_.begin(), played_.begin() + (lowest_ - kept_) * kAdmFrame);
                        letGo_ += lowest_ - kept_;
                        Realign();
                    }
                    ResetWindow();
                }
                buffer = gst_buffer_new_allocate(nullptr, kAdmFrame * sizeof(int16_t), nullptr);
                const int16_t* capturedFrame = captured + i * kAdmFrame;
                if (shift_ > 0) {
                    // More to wait: silence in place of a played frame, which waits on. Lined
                    // up again once the last has gone.
                    gst_buffer_memset(buffer, 0, 0, kAdmFrame * sizeof(int16_t));
                    if (--shift_ == 0) Realign();
                } else if (played_.size() >= kAdmFrame) {
                    gst_buffer_fill(buffer, 0, played_.data(), kAdmFrame * sizeof(int16_t));
                    estimator_.Add(played_.data(), capturedFrame, kAdmFrame);
                    fed_ = true;
                    played_.erase(played_.begin(), played_.begin() + kAdmFrame);
                } else {
                    // The speaker's thread is late: silence keeps one frame for one. What it
                    // plays later then waits a frame longer, until the window lets it go.
                    gst_buffer_memset(buffer, 0, 0, kAdmFrame * sizeof(int16_t));
                    estimator_.Add(kSilence, capturedFrame, kAdmFrame);
                    fed_ = true;
                }
                GST_BUFFER_PTS(buffer) = frames_ * 10 * GST_MSECOND;
                GST_BUFFER_DURATION(buffer) = 10 * GST_MSECOND;
                ++frames_;
            }
            gst_pad_push(pad_, buffer);
        }
    }

private:
    // A second of playout waits at most (a capture stall is over long before).
    static constexpr size_t kHeldFrames = 100;
    // The frames that wait for a captured frame should be few: the canceller can only take
    // out the echo of a frame it was given before the echo came. Each waiting frame makes the
    // one handed over 10 ms older; the speaker's sink holds some 40 ms of what was played
    // before it is heard. What the sound server dropped of the capture in a long stall
    // leaves more: when the fewest over a window of a quarter second are more than
    // kSurplusFrames above kept_, the oldest go. A smaller surplus is no sign of frames lost:
    // a capture that runs late on a busy machine has frames of its own waiting and takes its
    // played frames later; letting those go moved the echo against its far end for nothing,
    // each time the machine was slow. The lead's measure brings whatever is left into place.
    // kept_ starts at kKeptFrames and follows the measured lead.
    static constexpr size_t kWindowFrames = 25;
    static constexpr size_t kKeptFrames = 1;
    // 50 ms: what is left leaves the lead within what it is measured over.
    static constexpr size_t kSurplusFrames = 5;
    static constexpr size_t kMostKeptFrames = 40;
    // The lead the canceller works with (ms), and the middle it is brought to.
    static constexpr double kLeadLowMs = 12, kLeadHighMs = 45, kLeadTargetMs = 30;
    // Two measures of one lead lie this close (the steady paths measured lie within a ms).
    static constexpr double kLeadAgreeMs = 4;

    void ResetWindow() {
        window_ = 0;
        lowest_ = SIZE_MAX;
    }
    // Under lock_: the far end was moved against the capture, what was measured is void.
    void Realign() {
        estimator_.Reset();
        ++alignment_;
    }

    // About once a second, while a speaker plays and no move is under way: the lead, and the
    // move that brings it back into the canceller's window.
    void Work() {
        pthread_setname_np(pthread_self(), "zumiecholead");
        std::unique_lock l(workLock_);
        while (!stop_) {
            if (wake_.wait_for(l, std::chrono::seconds(1), [this] { return stop_; })) break;
            l.unlock();
            Measure();
            l.lock();
        }
    }
    void Measure() {
        uint64_t alignment;
        size_t letGo;
        {
            std::lock_guard g(lock_);
            letGo = std::exchange(letGo_, 0);
        }
        // Told here, not on the capture's thread: the speaker's thread waits for lock_.
        if (letGo > 0)
            Notice(2, "audio devices: " + std::to_string(letGo) +
                          " played frames went unmatched by the capture (played while it ran without the "
                          "canceller, or lost by a capture that fell behind) and were let go");
        {
            std::lock_guard g(lock_);
            // Nothing new since the last look (no capture, or one without the canceller):
            // what is kept is old, and the frames waiting here are no longer what it measured.
            if (!playing_ || shift_ != 0 || !fed_) return;
            fed_ = false;
            alignment = alignment_;
        }
        const auto r = estimator_.Estimate();
        if (!r.fresh) return;
        const double lead = *r.fresh;
        long move = 0;
        {
            std::lock_guard g(lock_);
            // Measured on what was there before a move: the next window tells.
            if (!playing_ || shift_ != 0 || alignment != alignment_) return;
            if (lead >= kLeadLowMs && lead <= kLeadHighMs) {
                candidate_.reset();
                return;
            }
            // A window can be a mixture: the speaker's thread held back on a busy machine
            // hands the canceller silence for a frame and the played frames wait one longer
            // after it, until the surplus goes. A move is made only when two windows running
            // agree.
            if (!candidate_ || candidateAlignment_ != alignment || std::fabs(lead - *candidate_) > kLeadAgreeMs) {
                candidate_ = lead;
                candidateAlignment_ = alignment;
                return;
            }
            candidate_.reset();
            // The frames waiting may be more than kept_ (a surplus below the one let go): a
            // move is of the frames there, kept_ follows it.
            move = std::min(std::lround((lead - kLeadTargetMs) / 10.0),
                            static_cast<long>(kMostKeptFrames) - static_cast<long>(kept_));
            if (move == 0) return;
            kept_ = static_cast<size_t>(std::max(static_cast<long>(kKeptFrames), static_cast<long>(kept_) + move));
            shift_ = move;
        }
        char line[200];
        std::snprintf(line, sizeof line,
                      "audio devices: the echo comes %.1f ms after its far end (correlation %.2f); the far end is "
                      "moved %s by %ld ms",
                      lead, r.peak, move > 0 ? "later" : "earlier", 10 * std::labs(move));
        Notice(2, line);
    }

    GstElement* pipeline_ = nullptr;
    GstElement* probe_ = nullptr;  // in pipeline_
    GstPad* pad_ = nullptr;
    std::mutex lock_;
    bool playing_ = false;
    std::vector<int16_t> played_;
    size_t window_ = 0, lowest_ = SIZE_MAX;
    uint64_t frames_ = 0;
    size_t kept_ = kKeptFrames;
    long shift_ = 0;          // frames to add (silence handed over) or to let go, for the capture's thread
    uint64_t alignment_ = 0;  // counts the moves of the far end against the capture
    bool fed_ = false;        // frames measured since the worker last looked
    size_t letGo_ = 0;        // surplus frames let go since the worker last looked
    // The worker's: a lead out of the window seen once, and the alignment it was seen on.
    std::optional<double> candidate_;
    uint64_t candidateAlignment_ = 0;
    // Fed under lock_ on the capture's thread; measured on the worker.
    EchoLeadEstimator estimator_;
    std::mutex workLock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread worker_;
};

// ---- the module ----

class GstAudioDeviceModule : public AudioDeviceModule {
public:
    GstAudioDeviceModule(std::unique_ptr<AdmBackend> backend, bool playoutOnly)
        : backend_(std::move(backend)), playoutOnly_(playoutOnly) {
        static std::atomic<int> serial{0};
        probeName_ = "zumiechoprobe" + std::to_string(serial.fetch_add(1));
        // The canceller's far end lives as long as the module, not as the playout stream:
        // webrtcdsp looks its probe up by name once, when the capture starts, and the capture
        // usually starts before the speaker. While no speaker plays, the canceller simply has
        // no far end to remove.
        if (!playoutOnly_ && AdmGstInit()) {
            reference_ = std::make_unique<AdmEchoReference>(probeName_);
            if (!reference_->Ok()) {
                reference_.reset();
                NoticeOnce(1, "adm-probe", "audio devices: webrtcechoprobe is missing, echo cancellation is off");
            }
        }
    }

    int32_t ActiveAudioLayer(AudioLayer* layer) const override {
        if (!layer) return -1;
        *layer = backend_->Layer();
        return 0;
    }
    int32_t RegisterAudioCallback(AudioTransport* transport) override {
        std::lock_guard g(transportLock_);
        transport_ = transport;
        return 0;
    }

    int32_t Init() override {
        std::lock_guard g(lock_);
        if (initialized_) return 0;
        if (!AdmGstInit() || !backend_->Connect()) {
            // One line for the process: the alert engine's module fails the same way.
            NoticeOnce(0, "adm-no-server", "audio devices: no sound server answered; audio is off");
            return -1;
        }
        initialized_ = true;
        return 0;
    }
    int32_t Terminate() override {
        StopRecording();
        StopPlayout();
        std::lock_guard g(lock_);
        initialized_ = false;
        return 0;
    }
    bool Initialized() const override {
        std::lock_guard g(lock_);
        return initialized_;
    }

    int16_t PlayoutDevices() override { return Count(true); }
    int16_t RecordingDevices() override { return playoutOnly_ ? 0 : Count(false); }
    int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override {
        return DeviceName(true, index, name, guid);
    }
    int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override {
        if (playoutOnly_) return -1;
        return DeviceName(false, index, name, guid);
    }
    int32_t SetPlayoutDevice(uint16_t index) override { return SetDevice(true, index); }
    std::string PlayoutGuid() const override { return Guid(true); }
    std::string DefaultPlayoutGuid() const override { return Initialized() ? backend_->DefaultGuid(true) : std::string(); }
    int32_t SetRecordingDevice(uint16_t index) override { return playoutOnly_ ? -1 : SetDevice(false, index); }

    int32_t InitPlayout() override { return InitChain(true); }
    bool PlayoutIsInitialized() const override {
        std::lock_guard g(lock_);
        return play_.built;
    }
    int32_t StartPlayout() override { return StartChain(true); }
    int32_t StopPlayout() override { return StopChain(true); }
    bool Playing() const override {
        std::lock_guard g(lock_);
        return play_.running;
    }
    int32_t InitRecording() override { return playoutOnly_ ? -1 : InitChain(false); }
    bool RecordingIsInitialized() const override {
        std::lock_guard g(lock_);
        return rec_.built;
    }
    int32_t StartRecording() override { return playoutOnly_ ? -1 : StartChain(false); }
    int32_t StopRecording() override { return StopChain(false); }
    bool Recording() const override {
        std::lock_guard g(lock_);
        return rec_.running;
    }

    int32_t SetSpeakerVolume(uint32_t volume) override {
        std::lock_guard g(lock_);
        if (!initialized_ || volume > 255) return -1;
        speakerVolume_ = volume;
        ApplySpeakerVolume();
        return 0;
    }
    int32_t SetPlayoutDeviceVolume(const std::string& guid, uint32_t volume) override {
        return Initialized() && !guid.empty() && volume <= 255 && backend_->SetPlayoutDeviceVolume(guid, volume) ? 0 : -1;
    }
    int32_t PlayoutDeviceVolume(const std::string& guid, uint32_t* volume) const override {
        return volume && Initialized() && !guid.empty() && backend_->PlayoutDeviceVolume(guid, volume) ? 0 : -1;
    }
    int32_t SpeakerVolume(uint32_t* volume) const override {
        std::lock_guard g(lock_);
        if (!initialized_ || !volume) return -1;
        *volume = speakerVolume_;
        return 0;
    }
    int32_t MaxSpeakerVolume(uint32_t* max) const override {
        if (!max) return -1;
        *max = 255;
        return 0;
    }
    int32_t SetMicrophoneVolume(uint32_t volume) override {
        const std::string guid = Guid(false);
        return !guid.empty() && volume <= 255 && backend_->SetMicrophoneVolume(guid, volume) ? 0 : -1;
    }
    int32_t MicrophoneVolume(uint32_t* volume) const override {
        const std::string guid = Guid(false);
        return volume && !guid.empty() && backend_->MicrophoneVolume(guid, volume) ? 0 : -1;
    }
    int32_t MaxMicrophoneVolume(uint32_t* max) const override {
        if (!max) return -1;
        *max = 255;
        return 0;
    }
    int32_t MicrophoneMuteIsAvailable(bool* available) override {
        if (!available) return -1;
        *available = !Guid(false).empty();
        return 0;
    }
    int32_t SetMicrophoneMute(bool enable) override {
        const std::string guid = Guid(false);
        return !guid.empty() && backend_->SetMicrophoneMute(guid, enable) ? 0 : -1;
    }
    int32_t MicrophoneMute(bool* enabled) const override {
        const std::string guid = Guid(false);
        return enabled && !guid.empty() && backend_->MicrophoneMute(guid, enabled) ? 0 : -1;
    }

    void SetAudioProcessing(scoped_refptr<AudioProcessing> processing) override {
        std::lock_guard d(dspLock_);
        if (processing_ == processing) return;
        processing_ = std::move(processing);
        // Other settings altogether: the running capture looks at them with its next buffer.
        recVersion_.reset();
    }
    void SetDeviceChangeCallback(std::function<void(const AudioDeviceChange&)> callback) override {
        backend_->SetChangeCallback(std::move(callback));
    }

protected:
    ~GstAudioDeviceModule() override {
        StopChain(false);
        StopChain(true);
        backend_->SetChangeCallback(nullptr);
        reference_.reset();
    }

private:
    struct Chain {
        bool built = false;
        std::string guid;
        GstElement* pipeline = nullptr;  // none for a speaker the backend plays itself
        GstElement* device = nullptr;    // the source or sink
        std::unique_ptr<pulse::PlayStream> speaker;
        bool running = false;
        std::optional<uint16_t> index;  // chosen; kAdmDefaultDeviceIndex follows the default
        uint64_t frames = 0;
    };

    int16_t Count(bool playout) {
        if (!Initialized()) return 0;
        return static_cast<int16_t>(std::min<size_t>(backend_->Devices(playout).size(), 32767));
    }

    int32_t DeviceName(bool playout, uint16_t index, char* name, char* guid) {
        if (!name || !Initialized()) return -1;
        const auto devices = backend_->Devices(playout);
        AdmDevice d;
        if (index == kAdmDefaultDeviceIndex) {
            const std::string def = backend_->DefaultGuid(playout);
            bool found = false;
            for (auto& x : devices)
                if (x.guid == def) {
                    d = x;
                    found = true;
                }
            if (!found) return -1;
        } else {
            if (index >= devices.size()) return -1;
            d = devices[index];
        }
        AdmCopyText(d.name, name, kAdmMaxDeviceNameSize);
        if (guid) AdmCopyText(d.guid, guid, kAdmMaxGuidSize);
        return 0;
    }

    int32_t SetDevice(bool playout, uint16_t index) {
        if (!Initialized()) return -1;
        if (index != kAdmDefaultDeviceIndex && index >= backend_->Devices(playout).size()) return -1;
        std::lock_guard g(lock_);
        Chain& c = playout ? play_ : rec_;
        // A device is chosen before its stream is made.
        if (c.built) return -1;
        c.index = index;
        return 0;
    }

    // The GUID of the chosen device (the default when none was chosen); empty when none.
    std::string Guid(bool playout) const {
        if (!Initialized()) return {};
        std::optional<uint16_t> index;
        {
            std::lock_guard g(lock_);
            index = (playout ? play_ : rec_).index;
        }
        if (!index || *index == kAdmDefaultDeviceIndex) return backend_->DefaultGuid(playout);
        const auto devices = backend_->Devices(playout);
        return *index < devices.size() ? devices[*index].guid : std::string();
    }

    static GstBusSyncReply OnBus(GstBus*, GstMessage* message, gpointer data) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            Notice(0, std::string("audio devices: ") + static_cast<const char*>(data) + " failed: " +
                          (error ? error->message : "unknown error"));
            if (error) g_error_free(error);
        }
        gst_message_unref(message);  // dropped messages are the handler's to free (they hold the pipeline)
        return GST_BUS_DROP;
    }

    int32_t InitChain(bool playout) {
        if (!Initialized()) return -1;
        const std::string guid = Guid(playout);
        std::lock_guard g(lock_);
        Chain& c = playout ? play_ : rec_;
        if (c.built) return 0;
        if (guid.empty()) {
            Notice(0, playout ? "audio devices: no speaker to play on" : "audio devices: no microphone to record");
            return -1;
        }
        if (playout && backend_->PlaysItself()) {
            // Its stream is opened when it starts.
            c.built = true;
            c.guid = guid;
            return 0;
        }
        GstElement* pipeline = gst_pipeline_new(playout ? "zumi-playout" : "zumi-capture");
        GstElement* device = playout ? backend_->MakeSink(guid) : backend_->MakeSource(guid);
        std::vector<GstElement*> chain;
        GstElement* dsp = nullptr;
        DspSettings dspSettings;
        uint64_t dspVersion = 0;
        if (playout) {
            // Named as the capture's source is (its thread is "zumiplayout:src").
            GstElement* src = gst_element_factory_make("appsrc", "zumiplayout");
            if (src) {
                GstCaps* caps = gst_caps_from_string(kAdmCaps);
                // One 10 ms frame waits at most: the sink asks for the next as it plays.
                g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes",
                             static_cast<guint64>(kAdmFrame * sizeof(int16_t)), nullptr);
                gst_caps_unref(caps);
                GstAppSrcCallbacks callbacks{};
                callbacks.need_data = [](GstAppSrc* appsrc, guint, gpointer self) {
                    static_cast<GstAudioDeviceModule*>(self)->Play(appsrc);
                };
                gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, this, nullptr);
            }
            // Both backends' sinks take our format as it is (the sound server converts to the
            // device's own), so no converter runs in between.
            // What it plays reaches the echo canceller through reference_, not through this
            // chain.
            chain = {src, device};
        } else {
            GstElement* format = gst_element_factory_make("capsfilter", nullptr);
            if (format) {
                GstCaps* caps = gst_caps_from_string(kAdmCaps);
                g_object_set(format, "caps", caps, nullptr);
                gst_caps_unref(caps);
            }
            // The sound server records in the format asked for, the room makes it: no
            // converter in our process.
            chain = {device, format};
            {
                std::lock_guard d(dspLock_);
                // The version before the settings: a change while the chain is built is
                // seen by its first buffer.
                dspVersion = processing_ ? processing_->Version() : 0;
                dspSettings = WantedProcessing();
                dsp = MakeProcessing(dspSettings);
                if (!dsp) dspSettings = {};
            }
            if (dsp) chain.push_back(dsp);
            // The transport's 10 ms frames are cut in Captured(), on the way out.
            GstElement* sink = gst_element_factory_make("appsink", nullptr);
            if (sink) {
                // Nothing to wait for before playing: a source that pushes from the sound
                // server's thread must not be held up by a preroll.
                g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 10u, "drop", TRUE, nullptr);
                GstAppSinkCallbacks callbacks{};
                callbacks.new_sample = [](GstAppSink* appsink, gpointer self) -> GstFlowReturn {
                    static_cast<GstAudioDeviceModule*>(self)->Captured(appsink);
                    return GST_FLOW_OK;
                };
                gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
            }
            chain.push_back(sink);
        }
        bool ok = pipeline != nullptr;
        for (GstElement* e : chain) ok = ok && e;
        if (ok) {
            for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline), e);
            for (size_t i = 0; ok && i + 1 < chain.size(); ++i) ok = gst_element_link(chain[i], chain[i + 1]);
        } else {
            for (GstElement* e : chain)
                if (e) gst_object_unref(e);
        }
        if (!ok) {
            if (pipeline) gst_object_unref(pipeline);
            Notice(0, std::string("audio devices: the ") + (playout ? "playout" : "capture") + " chain for " + guid +
                          " cannot be built");
            return -1;
        }
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, &GstAudioDeviceModule::OnBus,
                                 const_cast<char*>(playout ? "playout" : "capture"), nullptr);
        gst_object_unref(bus);
        c.built = true;
        c.guid = guid;
        c.pipeline = pipeline;
        c.device = device;
        c.frames = 0;
        if (playout) {
            ApplySpeakerVolume();
        } else {
            std::lock_guard d(dspLock_);
            recPipeline_ = pipeline;
            recFormat_ = chain[1];
            recDsp_ = dsp;
            recSink_ = chain.back();
            recSettings_ = dspSettings;
            recVersion_ = dspVersion;
            // Every buffer passes here on its way into the processing: on the thread that
            // pushes it, with the one before it already through to the transport.
            GstPad* pad = gst_element_get_static_pad(recFormat_, "src");
            gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              &GstAudioDeviceModule::BeforeProcessing, this, nullptr);
            gst_object_unref(pad);
            Notice(2, "audio devices: the capture of " + guid + " is built, processing " + DescribeProcessing());
        }
        return 0;
    }

    // What the capture's processing element is made with; without any processing the chain
    // has none.
    struct DspSettings {
        bool on = false, echo = false, noise = false, gain = false, highPass = false;
        int noiseLevel = 0;
        bool operator==(const DspSettings&) const = default;
    };
    // Under dspLock_.
    DspSettings WantedProcessing() const {
        DspSettings s;
        if (!processing_) return s;
        const AudioProcessing::Config config = processing_->GetConfig();
        // Without the probe there is no far end to cancel.
        s.echo = config.echo_canceller.enabled && reference_;
        s.noise = config.noise_suppression.enabled;
        s.gain = config.gain_controller1.enabled;
        s.highPass = config.high_pass_filter.enabled;
        s.on = s.echo || s.noise || s.gain || s.highPass;
        // A suppressor that is off has no level to change.
        s.noiseLevel = s.noise ? static_cast<int>(config.noise_suppression.level) : 0;
        return s;
    }

    // The capture's pushing thread, before each buffer enters the processing. webrtcdsp
    // fixes its settings when it starts, so changed settings get a new element in place of
    // the old one, here: no buffer is inside the element taken out, the source's stream on the
    // server goes on, and the buffer being pushed is the first the new settings process.
    static GstPadProbeReturn BeforeProcessing(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
        auto* module = static_cast<GstAudioDeviceModule*>(self);
        std::lock_guard d(module->dspLock_);
        if (!module->recFormat_ || GST_OBJECT_PARENT(pad) != GST_OBJECT(module->recFormat_)) return GST_PAD_PROBE_OK;
        const uint64_t version = module->processing_ ? module->processing_->Version() : 0;
        if (module->recVersion_ != version) {
            module->recVersion_ = version;
            const DspSettings wanted = module->WantedProcessing();
            if (wanted != module->recSettings_) module->SwapProcessing(wanted);
        }
        // The far end of these frames, for the canceller to take as it processes them.
        if (module->recDsp_ && module->recSettings_.echo) module->HandFarEnd(info);
        return GST_PAD_PROBE_OK;
    }

    // Under dspLock_: the far end of each 10 ms frame the capture's pushing thread is about to
    // process, measured against that frame.
    void HandFarEnd(GstPadProbeInfo* info) {
        auto one = [this](GstBuffer* buffer) {
            GstMapInfo map;
            if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
            reference_->Captured(reinterpret_cast<const int16_t*>(map.data), map.size / (kAdmFrame * sizeof(int16_t)));
            gst_buffer_unmap(buffer, &map);
        };
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            one(GST_PAD_PROBE_INFO_BUFFER(info));
        } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i) one(gst_buffer_list_get(list, i));
        }
    }

    // Under dspLock_, between two buffers of the running capture.
    void SwapProcessing(const DspSettings& wanted) {
        if (recDsp_) {
            gst_element_unlink_many(recFormat_, recDsp_, recSink_, nullptr);
            // Stopping it lets go of the echo probe, for the next element to take.
            gst_element_set_state(recDsp_, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(recPipeline_), recDsp_);
            recDsp_ = nullptr;
        } else {
            gst_element_unlink(recFormat_, recSink_);
        }
        recSettings_ = {};
        if (GstElement* dsp = MakeProcessing(wanted)) {
            gst_bin_add(GST_BIN(recPipeline_), dsp);
            if (gst_element_link_many(recFormat_, dsp, recSink_, nullptr) &&
                gst_element_sync_state_with_parent(dsp)) {
                recDsp_ = dsp;
                recSettings_ = wanted;
            } else {
                Notice(0, "audio devices: the new capture processing does not start; the capture runs without it");
                gst_element_unlink_many(recFormat_, dsp, recSink_, nullptr);
                gst_element_set_state(dsp, GST_STATE_NULL);
                gst_bin_remove(GST_BIN(recPipeline_), dsp);
            }
        }
        if (!recDsp_) gst_element_link(recFormat_, recSink_);
        Notice(2, "audio devices: the capture processing is now " + DescribeProcessing());
    }

    // Under dspLock_: what the capture's processing element does.
    std::string DescribeProcessing() const {
        if (!recDsp_) return "off";
        auto onOff = [](bool on) { return on ? "on" : "off"; };
        return std::string("echo cancellation ") + onOff(recSettings_.echo) + ", noise suppression " +
               onOff(recSettings_.noise) + ", gain control " + onOff(recSettings_.gain) + ", high-pass filter " +
               onOff(recSettings_.highPass);
    }

    // webrtcdsp with what the processing settings turn on (null with none); echo cancellation
    // takes its far end from this module's probe.
    GstElement* MakeProcessing(const DspSettings& settings) {
        if (!settings.on) return nullptr;
        GstElement* dsp = gst_element_factory_make("webrtcdsp", nullptr);
        if (!dsp) {
            NoticeOnce(1, "apm-missing", "audio processing is not available (no webrtcdsp)");
            return nullptr;
        }
        // The probe exists for the module's whole life, so the order in which the speaker and
        // the microphone start does not matter. It gets one played frame for each captured
        // one, matched by count, not by time: the canceller finds the echo's delay itself.
        const bool echo = settings.echo;
        g_object_set(dsp, "echo-cancel", echo ? TRUE : FALSE, "probe", probeName_.c_str(), "delay-agnostic",
                     echo ? TRUE : FALSE, "noise-suppression", settings.noise ? TRUE : FALSE, "gain-control",
                     settings.gain ? TRUE : FALSE, "high-pass-filter", settings.highPass ? TRUE : FALSE, nullptr);
        static const char* kLevels[] = {"low", "moderate", "high", "very-high"};
        gst_util_set_object_arg(G_OBJECT(dsp), "noise-suppression-level", kLevels[settings.noiseLevel & 3]);
        return dsp;
    }

    // Under lock_.
    void ApplySpeakerVolume() {
        if (play_.speaker) play_.speaker->SetVolume(speakerVolume_ / 255.0);
        else if (play_.device && g_object_class_find_property(G_OBJECT_GET_CLASS(play_.device), "volume"))
            g_object_set(play_.device, "volume", speakerVolume_ / 255.0, nullptr);
    }

    int32_t StartChain(bool playout) {
        GstElement* pipeline;
        std::string guid;
        double volume;
        {
            std::lock_guard g(lock_);
            Chain& c = playout ? play_ : rec_;
            if (!c.built) return -1;
            if (c.running) return 0;
            pipeline = c.pipeline;
            guid = c.guid;
            volume = speakerVolume_ / 255.0;
            c.running = true;
        }
        if (!pipeline) return StartSpeaker(guid, volume);
        GstElement* source = nullptr;
        if (!playout) {
            std::lock_guard g(lock_);
            source = rec_.device;
        }
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
            (source && !backend_->StartSource(source))) {
            Notice(0, std::string("audio devices: the ") + (playout ? "speaker" : "microphone") + " does not start");
            std::lock_guard g(lock_);
            (playout ? play_ : rec_).running = false;
            return -1;
        }
        return 0;
    }

    // A speaker the backend plays itself, opened outside lock_: its thread asks for frames
    // from the start.
    int32_t StartSpeaker(const std::string& guid, double volume) {
        auto speaker = backend_->OpenSpeaker(guid, volume, [this](int16_t* frame) { PlayFrame(frame); });
        {
            std::lock_guard g(lock_);
            if (!speaker) {
                Notice(0, "audio devices: the speaker does not start");
                play_.running = false;
                return -1;
            }
            if (play_.running) {
                play_.speaker = std::move(speaker);
                ApplySpeakerVolume();  // a change made while it opened
                return 0;
            }
        }
        // Stopped meanwhile: it ends here as a stop ends it, outside lock_ (ending it waits
        // for its thread).
        PlayoutEnded(std::move(speaker));
        return 0;
    }
    // Once the speaker's thread has ended no frame is played, so none is added after this.
    void PlayoutEnded(std::unique_ptr<pulse::PlayStream> speaker) {
        speaker.reset();
        if (reference_) reference_->PlayoutStopped();
    }

    int32_t StopChain(bool playout) {
        GstElement* pipeline;
        GstElement* device;
        std::unique_ptr<pulse::PlayStream> speaker;
        {
            std::lock_guard g(lock_);
            Chain& c = playout ? play_ : rec_;
            pipeline = c.pipeline;
            device = c.device;
            speaker = std::move(c.speaker);
            c.built = false;
            c.pipeline = nullptr;
            c.device = nullptr;
            c.running = false;
        }
        if (speaker) PlayoutEnded(std::move(speaker));
        if (!playout) {
            // From here on a buffer still pushed leaves the chain as it is.
            std::lock_guard d(dspLock_);
            if (recPipeline_ == pipeline) {
                recPipeline_ = recFormat_ = recDsp_ = recSink_ = nullptr;
                recSettings_ = {};
            }
        }
        if (!pipeline) return 0;
        // Streaming threads call back into us: they are gone once the source is stopped and
        // the state is NULL.
        if (!playout) backend_->StopSource(device);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (playout) {
            // Once the state is NULL no frame is played, so none is added after this.
            PlayoutEnded(nullptr);
        } else {
            // What was short of a frame belongs to the stream that ended. (Not under lock_:
            // a transport may call into the module while transportLock_ is held.)
            std::lock_guard t(transportLock_);
            captureCarry_.clear();
        }
        gst_object_unref(pipeline);
        return 0;
    }

    void Captured(GstAppSink* appsink) {
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample) return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The source hands over fragments, or more after a stall, or pieces of one: the
            // transport gets whole 10 ms frames, what is left of a frame waits for the next.
            const auto* samples = reinterpret_cast<const int16_t*>(map.data);
            const size_t count = map.size / sizeof(int16_t);
            std::lock_guard g(transportLock_);
            AdmCutFrames(samples, count, captureCarry_, [&](const int16_t* frame) {
                uint32_t level = 0;
                if (transport_) transport_->RecordedDataIsAvailable(frame, kAdmFrame, 2, 1, kAdmRate, 0, 0, 0, false, level);
            });
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }

    // One 10 ms frame of the transport's, as the device is about to take it; silence when it
    // has none. It goes to the canceller's far end as it leaves.
    void PlayFrame(int16_t* frame) {
        size_t got = 0;
        {
            std::lock_guard g(transportLock_);
            int64_t elapsed = 0, ntp = 0;
            if (!transport_ || transport_->NeedMorePlayData(kAdmFrame, 2, 1, kAdmRate, frame, got, &elapsed, &ntp) != 0 ||
                got != kAdmFrame)
                std::memset(frame, 0, kAdmFrame * sizeof(int16_t));
        }
        if (reference_) reference_->Played(frame);
    }

    // A sink element's next frame, asked for as it takes the one before. The sink waits for
    // a whole segment of room and then takes two frames at once, so the second is asked for
    // just before it is written: a frame waits 10 ms for its segment on average, where a
    // fragment-sized buffer would wait its whole 20 ms.
    void Play(GstAppSrc* appsrc) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kAdmFrame * sizeof(int16_t), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        PlayFrame(reinterpret_cast<int16_t*>(map.data));
        gst_buffer_unmap(buffer, &map);
        uint64_t frame;
        {
            std::lock_guard g(lock_);
            frame = play_.frames++;
        }
        GST_BUFFER_PTS(buffer) = frame * 10 * GST_MSECOND;
        GST_BUFFER_DURATION(buffer) = 10 * GST_MSECOND;
        gst_app_src_push_buffer(appsrc, buffer);
    }

    std::unique_ptr<AdmBackend> backend_;
    const bool playoutOnly_;
    std::string probeName_;
    // The canceller's far end; null in a playout-only module or without webrtcechoprobe.
    std::unique_ptr<AdmEchoReference> reference_;
    mutable std::mutex lock_;
    bool initialized_ = false;
    Chain play_, rec_;
    uint32_t speakerVolume_ = 255;
    // The processing settings and the running capture's processing element, with the elements
    // around it (owned by its pipeline; null while no capture is built) and what it was made
    // from. Taken on the capture's pushing thread for each buffer, so never held while waiting
    // for that thread; after lock_ where both are held.
    std::mutex dspLock_;
    scoped_refptr<AudioProcessing> processing_;
    GstElement* recPipeline_ = nullptr;
    GstElement* recFormat_ = nullptr;
    GstElement* recDsp_ = nullptr;
    GstElement* recSink_ = nullptr;
    DspSettings recSettings_;
    std::optional<uint64_t> recVersion_;  // none: look again
    // Held while the transport is called: once RegisterAudioCallback returns, the old
    // transport is called no more.
    std::mutex transportLock_;
    AudioTransport* transport_ = nullptr;
    // Samples short of a 10 ms frame, kept between capture buffers; under transportLock_.
    std::vector<int16_t> captureCarry_;
};

}  // namespace

scoped_refptr<AudioRoom> AudioRoom::Create() { return scoped_refptr<AudioRoom>(new RefCountedObject<AdmRoom>()); }

scoped_refptr<AudioDeviceModule> CreatePulseAudioDeviceModule(bool playoutOnly) {
    return scoped_refptr<AudioDeviceModule>(
        new RefCountedObject<GstAudioDeviceModule>(std::make_unique<AdmPulseBackend>(), playoutOnly));
}

scoped_refptr<AudioDeviceModule> CreateRoomAudioDeviceModule(scoped_refptr<AudioRoom> room, bool playoutOnly) {
    if (!room) return nullptr;
    return scoped_refptr<AudioDeviceModule>(
        new RefCountedObject<GstAudioDeviceModule>(std::make_unique<AdmRoomBackend>(std::move(room)), playoutOnly));
}

}  // namespace zrtc
