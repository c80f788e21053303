/*
 * Sends one microphone track to many peers and takes in the tracks of a remote user. On the
 * sending side the track is made, muted and attached by tasks on one sequential queue, so changes
 * apply in the order they were posted. On the receiving side a sink per track hands each block to
 * the receiver, which measures its peak, chooses the track to follow and passes that track's
 * samples to the recorder. TracksLock guards the tracks and levels there and RecorderLock the
 * recorder; the audio path takes them one after the other, never nested.
 */
#include "MediaService/Audio/zumiWebrtcAudio.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>

#include "MediaService/Audio/zumiAudioService.h"
#include "MediaService/Audio/zumiAudioServiceHooks.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "Network/ZumiConnectionInterface.h"
#include "Network/ZumiTransportInterface.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

zumiWebRtcMediaProcessAudio::zumiWebRtcMediaProcessAudio(bool local) : Local(local) {
    zumiLog((ZumiFormat("zumiWebRtcMediaProcessAudio(local = %1%)") % Local).str(), 2);
}

zumiWebRtcMediaProcessAudio::~zumiWebRtcMediaProcessAudio() {
    zumiLog("~zumiWebRtcMediaProcessAudio()", 2);
    Recorder.reset();
}

namespace {

// The user's WebRTC transport, with a reference of ours; null when there is none.
ZumiAutoRef<ZumiTransportInterface> WebrtcAudioTransportOf(ZumiConnectionInterface* connection, int kind) {
    return ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kind));
}

// The user's connection, with a reference of ours; null when there is none.
ZumiAutoRef<ZumiConnectionInterface> WebrtcAudioConnectionOf(ZumiNetUID uid) {
    const auto connection = ZumiAudioServiceHooks::Get().userConnection;
    return ZumiAutoRef<ZumiConnectionInterface>::Adopt(connection ? connection(uid) : nullptr);
}

// The WebRTC transport of the user's call; null when there is none.
ZumiAutoRef<ZumiTransportWebRTC> WebrtcAudioCallTransportOf(ZumiNetUID uid) {
    const auto transport = ZumiAudioServiceHooks::Get().peerCallTransport;
    return transport ? transport(uid) : ZumiAutoRef<ZumiTransportWebRTC>();
}

}  // namespace

ZumiWebrtcAudioSend::ZumiWebrtcAudioSend()
    : Queue(std::make_shared<zmt::dispatch::sequential_queue>("ZumiWebrtcAudioSend")) {
    Dispatch([this] {
        // Without a factory no track is made; later tasks then find Track null and skip it.
        if (Track || !g_peerConnectionFactory) return;
        auto source = g_peerConnectionFactory->CreateAudioSource(zrtc::AudioOptions());
        Track = g_peerConnectionFactory->CreateAudioTrack("audio_track", source.get());
        if (!Track) return;
        // The mute state is applied before the track reaches a peer, so a muted microphone is not
        // heard at the start.
        Track->set_enabled(!ZumiLocalMediaMute::Instance().IsMuted(ZumiLocalMediaMute::Medium::kMicrophone));
        std::vector<ZumiNetUID> recipients;
        {
            // The list is copied so that RecipientsLock is not held while Attach calls into the
            // transports.
            std::lock_guard g(RecipientsLock);
            recipients = Recipients;
        }
        for (const ZumiNetUID uid : recipients) Attach(uid);
    });
    // Posted after the track's making: the track takes each change in order.
    MuteFollowing = ZumiLocalMediaMute::Instance().Follow(ZumiLocalMediaMute::Medium::kMicrophone, [this](bool muted) {
        Dispatch([this, muted] {
            if (Track) Track->set_enabled(!muted);
        });
    });
}

ZumiWebrtcAudioSend::~ZumiWebrtcAudioSend() {
    // The mute callback captures this and posts to Queue, so it is dropped before either goes
    // away.
    MuteFollowing.reset();
    // Teardown runs on the queue after everything posted, and completes before the track,
    // the recipients and the queue go.
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    // Capturing locals by reference works here because the destructor does not return until this
    // task has set done.
    Dispatch([&] {
        std::vector<ZumiNetUID> recipients;
        {
            std::lock_guard g(RecipientsLock);
            recipients = Recipients;
        }
        for (const ZumiNetUID uid : recipients) {
            auto connection = WebrtcAudioConnectionOf(uid);
            if (!connection || !Track) continue;
            auto transport = WebrtcAudioTransportOf(connection.get(), kZumiTransportWebRTC);
            if (transport) static_cast<ZumiTransportWebRTC*>(transport.get())->RemoveAudioTrack(Track);
        }
        // Notifying under the lock keeps the waiter from waking, returning and destroying doneWake
        // while notify_all still uses it.
        std::lock_guard g(doneLock);
        done = true;
        doneWake.notify_all();
    });
    std::unique_lock l(doneLock);
    doneWake.wait(l, [&] { return done; });
    l.unlock();
    Queue.reset();
    Track = nullptr;
}

void ZumiWebrtcAudioSend::Dispatch(const std::function<void()>& task) {
    zmt::dispatch::mouth(*Queue, "ZumiWebrtcAudioSend").submit(task);
}

// The insertion point found by lower_bound keeps the list sorted, which the binary search in
// OnWebRTCTransportRecreated relies on: adding 5 to 3, 8 gives 3, 5, 8. A user already listed is
// not attached a second time.
void ZumiWebrtcAudioSend::AddRecipient(ZumiNetUID uid) {
    Dispatch([this, uid] {
        {
            std::lock_guard g(RecipientsLock);
            auto it = std::lower_bound(Recipients.begin(), Recipients.end(), uid);
            if (it != Recipients.end() && *it == uid) return;
            Recipients.insert(it, uid);
        }
        Attach(uid);
    });
}

// Called from queue tasks only, where Track is made and changed. The call transport is tried
// first; a user with neither transport gets nothing now but stays listed, so a later
// OnWebRTCTransportRecreated can attach the track.
void ZumiWebrtcAudioSend::Attach(ZumiNetUID uid) {
    if (!Track) return;
    if (auto transport = WebrtcAudioCallTransportOf(uid)) {
        transport->AddAudioTrack(Track);
        return;
    }
    // The demo contact's connection holds the echo test instead: the track goes there.
    auto connection = WebrtcAudioConnectionOf(uid);
    if (!connection) return;
    if (auto echo = WebrtcAudioTransportOf(connection.get(), kZumiTransportWebRTCEcho))
        static_cast<ZumiTransportWebRTCEcho*>(echo.get())->AddTrack(Track);
}

void ZumiWebrtcAudioSend::RemoveRecipient(ZumiNetUID uid) {
    Dispatch([this, uid] {
        {
            std::lock_guard g(RecipientsLock);
            std::erase(Recipients, uid);
        }
        if (!Track) return;
        if (auto transport = WebrtcAudioCallTransportOf(uid)) transport->RemoveAudioTrack(Track);
    });
}

void ZumiWebrtcAudioSend::OnWebRTCTransportRecreated(ZumiNetUID uid) {
    Dispatch([this, uid] {
        {
            std::lock_guard g(RecipientsLock);
            // A removal posted earlier has already run by now, so a late notice does not bring the
            // track back to a removed user.
            if (!std::binary_search(Recipients.begin(), Recipients.end(), uid)) return;
        }
        // The same transport the recipient was attached through: the new one is the user's now.
        Attach(uid);
    });
}

void ZumiWebrtcAudioSend::Flush() {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    Dispatch([&] {
        std::lock_guard g(lock);
        done = true;
        wake.notify_all();
    });
    std::unique_lock l(lock);
    wake.wait_for(l, std::chrono::seconds(20), [&] { return done; });
}

std::vector<ZumiNetUID> ZumiWebrtcAudioSend::RecipientsForTesting() {
    std::lock_guard g(RecipientsLock);
    return Recipients;
}

zrtc::scoped_refptr<zrtc::AudioTrackInterface> ZumiWebrtcAudioSend::TrackForTesting() { return Track; }

// ---- receive ----

ZumiWebrtcAudioReceiver::~ZumiWebrtcAudioReceiver() {
    // The sinks are detached from a copy, outside TracksLock: an audio callback takes that lock,
    // and holding it here could deadlock if RemoveSink waits for the callback. The copy also keeps
    // each sink alive until it is detached.
    std::map<zrtc::AudioTrackInterface*, std::shared_ptr<audioTrackInfo_t>> tracks;
    {
        std::lock_guard g(TracksLock);
        tracks = Tracks;
    }
    for (auto& [track, info] : tracks) track->RemoveSink(info->Sink.get());
    std::lock_guard g(TracksLock);
    ActiveTrack = nullptr;
    Tracks.clear();
}

void ZumiWebrtcAudioReceiver::AddTrack(const zrtc::scoped_refptr<zrtc::AudioTrackInterface>& track) {
    if (!track) return;
    std::shared_ptr<audioTrackInfo_t> info;
    {
        std::lock_guard g(TracksLock);
        // A second entry for the same track would replace the first and free a sink whose raw
        // pointer the track still holds.
        if (Tracks.count(track.get())) return;
        info = std::make_shared<audioTrackInfo_t>();
        // This reference keeps the track alive, and with it the raw pointer used as the map key.
        info->Track = track;
        // Info owns the sink, so the sink refers back weakly; a strong reference would form a
        // cycle. The receiver must itself be held by a shared_ptr, or weak_from_this is empty and
        // OnData drops every block.
        info->Sink = std::make_shared<ZumiAudioTrackSink>(info, weak_from_this());
        Tracks[track.get()] = info;
    }
    track->AddSink(info->Sink.get());
    if (auto* source = track->GetSource()) {
        // A volume chosen before this track arrived applies to it too.
        const double volume = Volume;
        if (g_webrtcSignalingThread)
            g_webrtcSignalingThread->BlockingCall([&] { source->SetVolume(volume); });
        else
            source->SetVolume(volume);
    }
}

void ZumiWebrtcAudioReceiver::RemoveTrack(const zrtc::scoped_refptr<zrtc::AudioTrackInterface>& track) {
    if (!track) return;
    std::shared_ptr<audioTrackInfo_t> info;
    {
        std::lock_guard g(TracksLock);
        auto it = Tracks.find(track.get());
        if (it == Tracks.end()) return;
        // This copy keeps the sink alive through RemoveSink, which runs without TracksLock as in
        // the destructor.
        info = it->second;
    }
    track->RemoveSink(info->Sink.get());
    std::lock_guard g(TracksLock);
    Tracks.erase(track.get());
    if (ActiveTrack == track) ActiveTrack = nullptr;
}

void ZumiWebrtcAudioReceiver::SetVolumeLevel(double volume) {
    Volume = volume;
    std::lock_guard g(TracksLock);
    for (auto& [track, info] : Tracks) {
        auto* source = track->GetSource();
        if (!source) continue;
        if (g_webrtcSignalingThread)
            g_webrtcSignalingThread->BlockingCall([&] { source->SetVolume(volume); });
        else
            source->SetVolume(volume);
        // Overrides run with TracksLock held, and the mutex is not recursive, so they must not
        // call GetLevel, GetTracks or another method that takes it.
        OnSetVolume(volume);
    }
}

void ZumiWebrtcAudioReceiver::StartRecording(const std::shared_ptr<ZumiAVRecorder>& recorder) {
    std::lock_guard g(RecorderLock);
    // Only a weak reference is kept: the caller must hold the recorder for as long as it should
    // record, and IsRecording turns false once it is gone.
    Recorder = recorder;
    Recording = true;
}

void ZumiWebrtcAudioReceiver::StopRecording() {
    std::lock_guard g(RecorderLock);
    Recording = false;
    Recorder.reset();
}

bool ZumiWebrtcAudioReceiver::IsRecording() {
    std::lock_guard g(RecorderLock);
    return Recording && !Recorder.expired();
}

int ZumiWebrtcAudioReceiver::GetLevel() {
    std::lock_guard g(TracksLock);
    return Level;
}

zrtc::scoped_refptr<zrtc::AudioTrackInterface> ZumiWebrtcAudioReceiver::GetActiveTrack() {
    std::lock_guard g(TracksLock);
    return ActiveTrack;
}

std::vector<zrtc::scoped_refptr<zrtc::AudioTrackInterface>> ZumiWebrtcAudioReceiver::GetTracks() {
    std::lock_guard g(TracksLock);
    std::vector<zrtc::scoped_refptr<zrtc::AudioTrackInterface>> out;
    for (auto& [track, info] : Tracks) out.push_back(info->Track);
    return out;
}

// Both references are locked for the length of the call, so neither the entry nor the receiver can
// vanish midway; a block that arrives after either is gone is ignored. The samples are read as
// 16-bit whatever the bit depth argument says.
void ZumiAudioTrackSink::OnData(const void* audioData, int, int sampleRate, size_t channels, size_t frames) {
    auto info = info_.lock();
    if (!info) return;
    auto receiver = receiver_.lock();
    if (!receiver) return;
    receiver->RecordReceivedAudio(info, static_cast<const int16_t*>(audioData), sampleRate, channels, frames);
}

void ZumiWebrtcAudioReceiver::RecordReceivedAudio(const std::shared_ptr<audioTrackInfo_t>& info, const int16_t* samples,
                                                  int sampleRate, size_t channels, size_t frames) {
    int level = 0;
    for (size_t i = 0, n = channels * frames; i < n; ++i) level = std::max(level, std::abs(static_cast<int>(samples[i])));
    // The absolute value of -32768 is 32768, one above the top of the range, hence the cap.
    level = std::min(level, 32767);
    {
        std::lock_guard g(TracksLock);
        info->Level = level;
        // The track last heard is followed; a silent track never takes over from another.
        if (ActiveTrack != info->Track && (level > 0 || !ActiveTrack)) ActiveTrack = info->Track;
        // Blocks of other tracks end here, so the recorder gets one track at a time. With A
        // followed, a silent block of B changes nothing, a B block with peak 20 switches to B, and
        // A's next audible block switches back.
        if (ActiveTrack != info->Track) return;
        Level = level;
    }
    // The atomic flag spares the common case without a recording from taking RecorderLock.
    if (!Recording) return;
    std::shared_ptr<ZumiAVRecorder> recorder;
    {
        std::lock_guard g(RecorderLock);
        recorder = Recorder.lock();
    }
    if (!recorder) return;
    if (recorder->AudioSampleRate() != sampleRate) {
        zumiLog("ZumiWebrtcAudioReceiver::RecordReceivedAudio audio frequency has changed.", 2);
        recorder->SetAudioSampleRate(sampleRate);
    }
    // Silent blocks are still written, which keeps the recording's timing, but do not count as
    // voice.
    if (level > 0) recorder->MarkVoiceActivity();
    recorder->WriteAudio(samples, frames, static_cast<int>(channels));
}
