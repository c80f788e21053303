/*
 * Keeps a local copy of the sound server's sinks, sources and default names, and runs record and
 * playback streams against them. Client owns one threaded main loop: Connect subscribes to events,
 * then fills the copy, and later events trigger fresh listings whose differences go to the change
 * callback. Two locks are involved: the main loop lock covers libpulse calls and jobs_, while
 * lock_ covers the copy and is taken second when both are held. Record and Play check the device
 * name against the copy, then hand over to a Stream, which shares nothing with the Client
 * afterwards. Stream::Run opens its own connection, lets the derived class open the stream, and
 * iterates until it is told to quit or something fails.
 */
#include "Platform/WebRTC/Gst/PulseAudio.h"

#include <poll.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "Platform/WebRTC/Logging.h"

namespace zrtc::pulse {

// Scales with rounding to nearest after capping the input at 255. For 128: (128 * 65536 + 127) /
// 255 = 32897, and FromServerVolume turns 32897 back into 128.
uint32_t ToServerVolume(uint32_t admVolume) {
    return static_cast<uint32_t>((static_cast<uint64_t>(std::min<uint32_t>(admVolume, 255)) * PA_VOLUME_NORM + 127) /
                                 255);
}

// The server's scale goes beyond 100 %, so the product needs 64 bits and the result is capped:
// 98304 (150 %) would scale to 382 and comes back as 255.
uint32_t FromServerVolume(uint32_t serverVolume) {
    return static_cast<uint32_t>(
        std::min<uint64_t>(255, (static_cast<uint64_t>(serverVolume) * 255 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM));
}

// One listing of sinks or sources under way; it replaces the client's copy when complete.
struct ListJob {
    // Not owned. The job itself belongs to the client, which deletes it in FinishList or in its
    // destructor.
    Client* client;
    bool playout;
    std::vector<Device> found;
};

namespace {

// Lives on the stack of Connect, which frees the time event before this goes out of scope.
struct PulseWaitTimer {
    pa_threaded_mainloop* loop;
    bool expired = false;
};

// Runs on the main loop's thread. The flag alone would not end the wait in Connect, so the signal
// wakes it to look at the flag.
void PulseTimerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* t = static_cast<PulseWaitTimer*>(data);
    t->expired = true;
    pa_threaded_mainloop_signal(t->loop, 0);
}

// Serves both pa_sink_info and pa_source_info, whose fields used here have the same names. The
// strings are copied because the info is only valid during the callback that delivers it.
template <class Info>
Device PulseDeviceOf(const Info* info) {
    Device d;
    d.name = info->name ? info->name : "";
    d.description = info->description ? info->description : d.name;
    // At least 1, which lets Client::SetVolume use 0 for a device that was not found.
    d.channels = info->channel_map.channels ? info->channel_map.channels : 1;
    // One figure for all channels: a left at 65536 and a right at 32768 give 49152.
    d.volume = pa_cvolume_avg(&info->volume);
    d.muted = info->mute != 0;
    // A port of unknown availability (the server cannot sense its jack) counts as there.
    d.available = !info->active_port || info->active_port->available != PA_PORT_AVAILABLE_NO;
    return d;
}

}  // namespace

// Devices are matched by name alone. Additions and availability changes come first, in the order
// of the new list, then removals in the order of the old one. With a and b before, and a (now
// unavailable) and c after, the result is a kStateChanged, c kAdded, b kRemoved.
std::vector<AudioDeviceChange> DeviceChanges(const std::vector<Device>& before, const std::vector<Device>& after,
                                             bool playout) {
    std::vector<AudioDeviceChange> changes;
    std::map<std::string, bool> was;
    std::set<std::string> now;
    for (const auto& d : before) was.emplace(d.name, d.available);
    for (const auto& d : after) now.insert(d.name);
    for (const auto& d : after) {
        const auto it = was.find(d.name);
        if (it == was.end())
            changes.push_back({AudioDeviceChange::kAdded, playout, d.name});
        else if (it->second != d.available)
            changes.push_back({AudioDeviceChange::kStateChanged, playout, d.name});
    }
    for (const auto& d : before)
        if (!now.count(d.name)) changes.push_back({AudioDeviceChange::kRemoved, playout, d.name});
    return changes;
}

// When the loop cannot be made or its thread cannot start, loop_ stays null, and Connect then
// returns false at once.
Client::Client() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

Client::~Client() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (context_) {
        // The callbacks go first: disconnecting changes the context's state, which would otherwise
        // call OnState on a client being destroyed.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Stopping joins the loop's thread, which needs this lock to finish its turn, so holding it
    // across the stop would deadlock.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    // With the loop gone no list callback can run any more, so the jobs still here have no other
    // user.
    for (ListJob* job : jobs_) delete job;
}

// Wakes whoever waits in Connect or WaitOperation; they read the new state themselves.
void Client::OnState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Client*>(self)->loop_, 0);
}

// Holds the main loop lock throughout, giving it up only inside the waits, so callbacks run only
// while this thread is waiting. On failure context_ is null again, which is what Apply tests for.
bool Client::Connect(int timeoutMs) {
    if (!loop_) return false;
    pa_threaded_mainloop_lock(loop_);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "zumi");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "zumi");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "zumi", props);
    pa_proplist_free(props);
    bool ready = false;
    if (context_) {
        pa_context_set_state_callback(context_, &Client::OnState, this);
        // With NOAUTOSPAWN the connection fails when no server is running, instead of launching
        // one.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            PulseWaitTimer timer{loop_};
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            struct timeval when;
            // The timer takes an absolute wall clock time: 2000 ms is added to the present as
            // 2000000 us.
            pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(timeoutMs) * 1000);
            pa_time_event* event = api->time_new(api, &when, &PulseTimerFired, &timer);
            // The state is read before each wait, so a change that has already happened is not
            // slept through. The wait can also wake for other reasons, hence the loop.
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) {
                    ready = true;
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state) || timer.expired) break;
                pa_threaded_mainloop_wait(loop_);
            }
            // Must happen before the timer struct leaves scope, or a late expiry would write to a
            // dead stack frame.
            api->time_free(event);
        }
    }
    if (ready) {
        // The lambda only converts the event type to int, since the header declares OnEvent
        // without libpulse's enums.
        pa_context_set_subscribe_callback(
            context_, [](pa_context* c, pa_subscription_event_type_t t, uint32_t i, void* self) {
                OnEvent(c, static_cast<int>(t), i, self);
            },
            this);
        // Subscribing comes before listing, so a device that appears while the lists are being
        // read still raises an event and a new listing. The other order would leave a gap.
        WaitOperation(pa_context_subscribe(
            context_,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                PA_SUBSCRIPTION_MASK_SERVER),
            [](pa_context*, int, void* self) { pa_threaded_mainloop_signal(static_cast<Client*>(self)->loop_, 0); },
            this));
        // These first listings only fill the copy: listed_ is still false, so nothing in them is
        // reported as a change.
        Refresh(true, true);
        Refresh(false, true);
        RefreshServer(true);
        std::lock_guard g(lock_);
        connected_ = true;
        listed_ = true;
    } else if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    return ready;
}

bool Client::Connected() const {
    std::lock_guard g(lock_);
    return connected_;
}

// Main loop lock held. Waits until the operation ends (done, or cancelled when the
// connection fails: the state callback wakes us then).
bool Client::WaitOperation(void* op) {
    // The operation travels as void* because the header does not declare pa_operation. This method
    // takes over the reference and releases it below; a null one, meaning the request could not be
    // issued, counts as failure.
    auto* operation = static_cast<pa_operation*>(op);
    if (!operation) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        // A broken connection will bring no answer, so the loop leaves rather than wait for one.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
        pa_threaded_mainloop_wait(loop_);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

// Called by the list callbacks at the end of a listing, on the main loop's thread with its lock
// held. The job is deleted here and must not be touched afterwards.
void Client::FinishList(ListJob* job) {
    std::vector<AudioDeviceChange> changes;
    {
        std::lock_guard g(lock_);
        std::vector<Device>& list = job->playout ? sinks_ : sources_;
        // The comparison has to precede the move below, while the old list is still in place.
        if (listed_) changes = DeviceChanges(list, job->found, job->playout);
        list = std::move(job->found);
    }
    std::erase(jobs_, job);
    delete job;
    // Emitted after lock_ is released: Emit takes that mutex itself, and a callback that calls
    // Devices would take it too and already sees the new list.
    for (auto& c : changes) Emit(c);
    pa_threaded_mainloop_signal(loop_, 0);
}

// Needs the main loop lock. The reply comes one device per callback and then a call with eol set,
// so devices gather in the job and readers never see half a list.
void Client::Refresh(bool playout, bool wait) {
    auto* job = new ListJob{this, playout, {}};
    pa_operation* op;
    if (playout) {
        op = pa_context_get_sink_info_list(
            context_,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* job = static_cast<ListJob*>(data);
                if (!eol && info)
                    job->found.push_back(PulseDeviceOf(info));
                else if (eol)
                    job->client->FinishList(job);
            },
            job);
    } else {
        op = pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* job = static_cast<ListJob*>(data);
                // A monitor records what a sink plays: it is not a microphone.
                if (!eol && info) {
                    if (info->monitor_of_sink == PA_INVALID_INDEX) job->found.push_back(PulseDeviceOf(info));
                } else if (eol) {
                    job->client->FinishList(job);
                }
            },
            job);
    }
    if (!op) {
        delete job;
        return;
    }
    // Adding the job after the request is sound because the reply cannot be dispatched until this
    // thread gives up the main loop lock or, on the loop's own thread, returns to the loop.
    jobs_.push_back(job);
    // Waiting is only for Connect's thread. OnEvent runs on the loop's own thread, which would be
    // waiting for itself, so it passes false and just drops its reference.
    if (wait)
        WaitOperation(op);
    else
        pa_operation_unref(op);
}

// Same locking and waiting rules as Refresh. A missing default name is stored as an empty string,
// so losing the default is reported as a change to an empty name.
void Client::RefreshServer(bool wait) {
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* self = static_cast<Client*>(data);
            std::vector<AudioDeviceChange> changes;
            if (info) {
                std::lock_guard g(self->lock_);
                const std::string sink = info->default_sink_name ? info->default_sink_name : "";
                const std::string source = info->default_source_name ? info->default_source_name : "";
                if (self->listed_ && sink != self->defaultSink_)
                    changes.push_back({AudioDeviceChange::kDefaultChanged, true, sink});
                if (self->listed_ && source != self->defaultSource_)
                    changes.push_back({AudioDeviceChange::kDefaultChanged, false, source});
                // Stored before the changes are emitted, so DefaultName already answers with the
                // new name inside the callback.
                self->defaultSink_ = sink;
                self->defaultSource_ = source;
            }
            for (auto& c : changes) self->Emit(c);
            pa_threaded_mainloop_signal(self->loop_, 0);
        },
        this);
    if (!op) return;
    if (wait)
        WaitOperation(op);
    else
        pa_operation_unref(op);
}

// The callback is copied under lock_ and called without it, so it can read the lists and the
// defaults without deadlock.
void Client::Emit(const AudioDeviceChange& change) {
    std::function<void(const AudioDeviceChange&)> callback;
    {
        std::lock_guard g(lock_);
        callback = callback_;
    }
    if (callback) callback(change);
}

void Client::SetChangeCallback(std::function<void(const AudioDeviceChange&)> callback) {
    // Change callbacks run with this lock held, so once it is acquired the old callback is not
    // running, and after return it will not be called again. libpulse forbids taking it on the
    // loop's own thread, so this must not be called from within a change callback.
    if (loop_) pa_threaded_mainloop_lock(loop_);
    {
        std::lock_guard g(lock_);
        callback_ = std::move(callback);
    }
    if (loop_) pa_threaded_mainloop_unlock(loop_);
}

// Main loop thread. Every event re-reads what it concerns; a "change" of a device (its
// volume or mute moved, which happens all the time) only refreshes the copy and reports
// nothing, unless its port's availability turned (a jack unplugged or plugged in).
void Client::OnEvent(pa_context*, int type, uint32_t, void* data) {
    auto* self = static_cast<Client*>(data);
    // The type also carries whether the object is new, changed or removed. Masking that off sends
    // all three down the same path, a fresh listing that works out the difference.
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK)
        self->Refresh(true, false);
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        self->Refresh(false, false);
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        self->RefreshServer(false);
}

std::vector<Device> Client::Devices(bool playout) const {
    std::lock_guard g(lock_);
    return playout ? sinks_ : sources_;
}

std::string Client::DefaultName(bool playout) const {
    std::lock_guard g(lock_);
    return playout ? defaultSink_ : defaultSource_;
}

// The start function issues the libpulse request with the given completion callback and returns
// the operation, which WaitOperation consumes. Blocks until it ends, so it must not run on the
// main loop's thread.
bool Client::Apply(bool playout, const std::string& name, const std::function<void(Device&)>& change,
                   const std::function<void*(pa_context*, void (*)(pa_context*, int, void*), void*)>& start) {
    if (!context_) return false;
    pa_threaded_mainloop_lock(loop_);
    auto done = [](pa_context*, int, void* self) { pa_threaded_mainloop_signal(static_cast<Client*>(self)->loop_, 0); };
    const bool ok = WaitOperation(start(context_, done, this));
    pa_threaded_mainloop_unlock(loop_);
    // Updating the copy here lets a caller read back its own setting at once, before the server's
    // change event has led to a new listing.
    if (ok) {
        std::lock_guard g(lock_);
        for (auto& d : playout ? sinks_ : sources_)
            if (d.name == name) change(d);
    }
    return ok;
}

// The request needs the device's channel count, which comes from the copy; a name not listed there
// fails without asking the server.
bool Client::SetVolume(bool playout, const std::string& name, uint32_t volume) {
    uint8_t channels = 0;
    for (auto& d : Devices(playout))
        if (d.name == name) channels = d.channels;
    if (channels == 0) return false;
    pa_cvolume cv;
    // Every channel gets the same level, so the average kept in the copy equals the volume that
    // was set.
    pa_cvolume_set(&cv, channels, volume);
    return Apply(
        playout, name, [volume](Device& d) { d.volume = volume; },
        [&](pa_context* c, void (*done)(pa_context*, int, void*), void* self) -> void* {
            return playout ? pa_context_set_sink_volume_by_name(c, name.c_str(), &cv, done, self)
                           : pa_context_set_source_volume_by_name(c, name.c_str(), &cv, done, self);
        });
}

bool Client::SetMute(bool playout, const std::string& name, bool mute) {
    return Apply(
        playout, name, [mute](Device& d) { d.muted = mute; },
        [&](pa_context* c, void (*done)(pa_context*, int, void*), void* self) -> void* {
            return playout ? pa_context_set_sink_mute_by_name(c, name.c_str(), mute, done, self)
                           : pa_context_set_source_mute_by_name(c, name.c_str(), mute, done, self);
        });
}

// ---- streams ----

namespace {

// Two bytes a sample at 48000 a second: 10 ms is 480 samples or 960 bytes.
const pa_sample_spec kStreamFormat{PA_SAMPLE_S16LE, 48000, 1};

bool KnownDevice(const std::vector<Device>& devices, const std::string& name) {
    return std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.name == name; });
}

}  // namespace

// The name is copied into the thread's closure, as the caller's pointer need not outlive this
// call. On a timeout the thread is still running; Record and Play then drop the object, whose
// destructor ends it.
bool Stream::Start(const char* threadName) {
    thread_ = std::thread([this, name = std::string(threadName)] { Run(name); });
    std::unique_lock g(lock_);
    // Either outcome ends the wait, so a stream that fails early does not cost the full two
    // seconds.
    changed_.wait_for(g, std::chrono::seconds(2), [&] { return state_ != kStarting; });
    return state_ == kRunning;
}

// The flag and the wakeup share one lock with Run's publishing of loop_: either the loop is there
// to be woken, or Run finds quit_ set when it publishes it. A second call finds the thread already
// joined and does nothing more.
void Stream::Stop() {
    {
        std::lock_guard g(lock_);
        quit_ = true;
        if (loop_) pa_mainloop_wakeup(loop_);
    }
    if (thread_.joinable()) thread_.join();
}

// The derived destructor has already stopped the thread by now, as it must: the thread calls
// virtual methods and uses derived members.
Stream::~Stream() { Stop(); }

void Stream::Wake() {
    // Run clears loop_ under this lock before freeing the loop, so the pointer tested here stays
    // valid through the wakeup.
    std::lock_guard g(lock_);
    if (loop_) pa_mainloop_wakeup(loop_);
}

void Stream::SetState(State state) {
    std::lock_guard g(lock_);
    // kEnded is final: kRunning is only accepted from kStarting, while kEnded is accepted from any
    // state.
    if (state_ == kStarting || state == kEnded) state_ = state;
    changed_.notify_all();
}

int Stream::Wait(struct pollfd* fds, unsigned long count, int timeoutMs) { return poll(fds, count, timeoutMs); }

// Plain function for libpulse's C interface; it passes the loop's wait on to the virtual Wait.
int Stream::Poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    return static_cast<Stream*>(self)->Wait(fds, count, timeoutMs);
}

// The whole life of the stream: connect, open, run, tear down, all on this thread. A failure
// before the stream runs shows only as Start returning false; failed_ is kept for one that had
// been running.
void Stream::Run(const std::string& threadName) {
    pthread_setname_np(pthread_self(), threadName.c_str());
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return SetState(kEnded);
    {
        std::lock_guard g(lock_);
        loop_ = loop;
        // Stop may have come before there was a loop to wake; this wakeup makes up for it.
        if (quit_) pa_mainloop_wakeup(loop_);
    }
    pa_mainloop_set_poll_func(loop, &Stream::Poll, this);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "zumi");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "zumi");
    pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "zumi", props);
    pa_proplist_free(props);
    pa_stream* stream = nullptr;
    bool ok = context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    auto asked = [this] {
        std::lock_guard g(lock_);
        return quit_;
    };
    // Connecting, then the stream; done when it runs or either fails.
    while (ok && !asked()) {
        const pa_context_state_t cs = pa_context_get_state(context);
        if (!PA_CONTEXT_IS_GOOD(cs)) {
            ok = false;
            break;
        }
        // Open is called once, on the first turn that finds the context ready. The stream then
        // needs further turns to become ready itself.
        if (cs == PA_CONTEXT_READY && !stream && !(stream = Open(context))) {
            ok = false;
            break;
        }
        if (stream) {
            const pa_stream_state_t ss = pa_stream_get_state(stream);
            if (ss == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(ss)) {
                ok = false;
                break;
            }
        }
        // Blocks until there is something to do; Stop's wakeup ends it too, and the loop condition
        // then sees quit_.
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0) ok = false;
    }
    if (ok && !asked()) {
        SetState(kRunning);
        running_ = true;
        while (!asked()) {
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0 || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ||
                !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
                // Silent when the end was asked for. The callback runs on this thread, so it must
                // not destroy the stream: Stop would try to join the thread it is called from.
                if (!asked() && failed_) failed_(pa_strerror(pa_context_errno(context)));
                break;
            }
            Turned(context, stream);
        }
    }
    SetState(kEnded);
    if (stream) {
        // Cleared before disconnecting so that no data callback runs during the teardown.
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    {
        std::lock_guard g(lock_);
        // Must precede the free, and under the lock, since Wake and Stop use loop_ from other
        // threads.
        loop_ = nullptr;
    }
    pa_mainloop_free(loop);
}

// ---- record streams ----

std::unique_ptr<RecordStream> Client::Record(const std::string& source, uint32_t fragmentUs, uint32_t bufferUs,
                                             std::function<void(const int16_t*, size_t)> data,
                                             std::function<void(const std::string&)> failed) {
    if (!KnownDevice(Devices(false), source)) return nullptr;
    std::unique_ptr<RecordStream> r(new RecordStream());
    // All fields are set before Start, because the stream's thread reads them without a lock.
    r->source_ = source;
    r->fragmentUs_ = fragmentUs;
    r->bufferUs_ = bufferUs;
    r->data_ = std::move(data);
    r->failed_ = std::move(failed);
    // Half a fragment: 10000 us fragments give a pace of 5 ms.
    r->pace_ = std::chrono::microseconds(fragmentUs / 2);
    if (!r->Start("zumicapture")) return nullptr;  // the destructor ends the thread
    return r;
}

RecordStream::~RecordStream() { Stop(); }

pa_stream* RecordStream::Open(pa_context* context) {
    pa_stream* stream = pa_stream_new(context, "zumi capture", &kStreamFormat, nullptr);
    if (!stream) return nullptr;
    pa_stream_set_read_callback(stream, &RecordStream::OnRead, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof(attr));  // (uint32_t)-1: the server's choice
    // The most the server holds before it discards data we were too slow to read; fragsize below
    // is the size of the pieces it aims to deliver.
    attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(bufferUs_, &kStreamFormat));
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentUs_, &kStreamFormat));
    // No timing updates are asked for: nothing here reads them, and each would be one more
    // round trip every tenth of a second.
    if (pa_stream_connect_record(stream, source_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return nullptr;
    }
    return stream;
}

// While recording, the loop that has nothing left to read sleeps out the rest of half a
// fragment since it last woke before it waits on the server again: the server sends a
// source's data in the pieces its sink renders, often every 2 or 3 ms, and what came
// meanwhile is then read in one go. Without it each piece would cost a wakeup of its own for
// nothing: the transport takes 10 ms at a time.
int RecordStream::Wait(struct pollfd* fds, unsigned long count, int timeoutMs) {
    // A look without waiting: whatever is ready, or an error, is handed back at once, and only an
    // idle loop goes on to the sleep.
    const int ready = poll(fds, count, 0);
    if (ready != 0 || timeoutMs == 0) return ready;
    // No pacing while the connection and the stream are being set up, where each delay would hold
    // back Start.
    if (Running()) {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextPoll_) {
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll_ - now);
            // A negative timeout means no limit. Otherwise the sleep is cut to fit and taken off
            // what remains: with 5 ms of rest and a timeout of 3, it sleeps 3 and the last poll
            // gets 0. A wakeup from Stop is noticed after the sleep, at most pace_ later.
            if (timeoutMs >= 0 && rest.count() > timeoutMs) rest = std::chrono::milliseconds(timeoutMs);
            std::this_thread::sleep_for(rest);
            if (timeoutMs >= 0) timeoutMs -= static_cast<int>(rest.count());
        }
    }
    const int woke = poll(fds, count, timeoutMs);
    nextPoll_ = std::chrono::steady_clock::now() + pace_;
    return woke;
}

void RecordStream::OnRead(pa_stream* stream, size_t, void* self) {
    auto* r = static_cast<RecordStream*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    // Reads until the server's buffer is empty, which peek reports as zero bytes. A null pointer
    // with a size above zero is a hole instead.
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        const size_t samples = bytes / sizeof(int16_t);
        if (data) {
            r->data_(static_cast<const int16_t*>(data), samples);
        } else {
            // A hole: the time passed all the same, as silence.
            r->silence_.assign(samples, 0);
            r->data_(r->silence_.data(), samples);
        }
        // Advances past the piece just read, holes included. The data pointer is valid only until
        // this call, so the callback must have finished with it.
        pa_stream_drop(stream);
    }
}

// ---- playback streams ----

std::unique_ptr<PlayStream> Client::Play(const std::string& sink, uint32_t segmentUs, uint32_t bufferUs,
                                         double volume, std::function<void(int16_t* frame)> fill,
                                         std::function<void(const std::string&)> failed) {
    if (!KnownDevice(Devices(true), sink)) return nullptr;
    std::unique_ptr<PlayStream> p(new PlayStream());
    p->sink_ = sink;
    p->segmentUs_ = segmentUs;
    p->bufferUs_ = bufferUs;
    p->wanted_ = volume;
    p->fill_ = std::move(fill);
    p->failed_ = std::move(failed);
    if (!p->Start("zumiplayout")) return nullptr;
    return p;
}

PlayStream::~PlayStream() { Stop(); }

void PlayStream::SetVolume(double linear) {
    {
        std::lock_guard g(lock_);
        wanted_ = linear;
    }
    // Called after the block above has released lock_, because Wake takes the same mutex.
    Wake();
}

pa_stream* PlayStream::Open(pa_context* context) {
    pa_stream* stream = pa_stream_new(context, "zumi playout", &kStreamFormat, nullptr);
    if (!stream) return nullptr;
    pa_stream_set_write_callback(stream, &PlayStream::OnWrite, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof(attr));  // the server's choice: maxlength, and prebuf = tlength
    // How much the server tries to keep buffered; minreq below is the smallest amount it asks for
    // at a time.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(bufferUs_, &kStreamFormat));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(segmentUs_, &kStreamFormat));
    {
        std::lock_guard g(lock_);
        // The gain is sent along with the connection, so the first samples already play at it, and
        // Turned has nothing to send until it changes.
        applied_ = wanted_;
    }
    pa_cvolume volume;
    // The server's software volume scale is cubic, not linear: a gain of 0.5 becomes about 52016
    // of 65536.
    pa_cvolume_set(&volume, 1, pa_sw_volume_from_linear(applied_));
    // As the record stream: no timing updates, nothing reads them.
    if (pa_stream_connect_playback(stream, sink_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, &volume, nullptr) < 0) {
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return nullptr;
    }
    return stream;
}

// Carries a gain set on another thread over to the stream's own thread. Several SetVolume calls
// between two turns end in one request with the latest value.
void PlayStream::Turned(pa_context* context, pa_stream* stream) {
    double wanted;
    {
        std::lock_guard g(lock_);
        wanted = wanted_;
    }
    if (wanted == applied_) return;
    applied_ = wanted;
    pa_cvolume volume;
    pa_cvolume_set(&volume, 1, pa_sw_volume_from_linear(wanted));
    if (pa_operation* op =
            pa_context_set_sink_input_volume(context, pa_stream_get_index(stream), &volume, nullptr, nullptr))
        pa_operation_unref(op);
}

// Whole frames of what the server lacks: a rest short of a frame waits for the next request
// (the server asks for at least a segment, never less than a frame).
void PlayStream::OnWrite(pa_stream* stream, size_t bytes, void* self) {
    auto* p = static_cast<PlayStream*>(self);
    constexpr size_t kFrameBytes = kFrame * sizeof(int16_t);
    // Rounds down to whole frames of 960 bytes: a request for 2500 gives 1920, and the other 580
    // stay wanted.
    size_t size = bytes / kFrameBytes * kFrameBytes;
    if (size == 0) return;
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
    // The server may offer a smaller area than was asked for, so the size is rounded again.
    size = size / kFrameBytes * kFrameBytes;
    if (size == 0) {
        // A write that was begun has to be either completed or cancelled.
        pa_stream_cancel_write(stream);
        return;
    }
    auto* samples = static_cast<int16_t*>(data);
    // Each call fills one frame of 480 samples directly in the server's buffer, with no copy in
    // between.
    for (size_t i = 0; i < size / kFrameBytes; ++i) p->fill_(samples + i * kFrame);
    // Must be given the pointer from pa_stream_begin_write; it also ends that write.
    pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
}

}  // namespace zrtc::pulse
