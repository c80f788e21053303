#pragma once
// WebRTC audio of calls: the one local microphone track and the users that receive it
// (ZumiWebrtcAudioSend), the remote audio tracks of one user with the level of the one that
// is heard (ZumiWebrtcAudioReceiver), and the per-user recording state
// (zumiWebRtcMediaProcessAudio).
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Network/ZumiNetUID.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "Platform/WebRTC/Media.h"
#include "Tools/dispatch/dispatch.h"

// The call recorder's part that received audio uses; the recorder itself lives elsewhere.
class ZumiAVRecorder {
public:
    virtual ~ZumiAVRecorder() = default;
    virtual int AudioSampleRate() const = 0;
    virtual void SetAudioSampleRate(int rate) = 0;
    virtual void MarkVoiceActivity() = 0;
    // `frames` frames of `channels` interleaved samples each.
    virtual void WriteAudio(const int16_t* samples, size_t frames, int channels) = 0;
    // The recording ends: what the recorder holds is completed; later audio is dropped.
    virtual void Close() {}
};

class zumiWebRtcMediaProcessAudio {
public:
    explicit zumiWebRtcMediaProcessAudio(bool local);
    virtual ~zumiWebRtcMediaProcessAudio();
    const bool Local;
    bool Recording = false;
    std::weak_ptr<ZumiAVRecorder> Recorder;
};

class ZumiWebrtcAudioSend {
public:
    ZumiWebrtcAudioSend();
    ~ZumiWebrtcAudioSend();
    ZumiWebrtcAudioSend(const ZumiWebrtcAudioSend&) = delete;
    ZumiWebrtcAudioSend& operator=(const ZumiWebrtcAudioSend&) = delete;

    void AddRecipient(ZumiNetUID uid);
    void RemoveRecipient(ZumiNetUID uid);
    void OnWebRTCTransportRecreated(ZumiNetUID uid);

    // Tests: runs after everything posted so far (bounded by the caller's wait).
    void Flush();
    std::vector<ZumiNetUID> RecipientsForTesting();
    zrtc::scoped_refptr<zrtc::AudioTrackInterface> TrackForTesting();

private:
    void Dispatch(const std::function<void()>& task);
    void Attach(ZumiNetUID uid);

    std::recursive_mutex RecipientsLock;
    std::vector<ZumiNetUID> Recipients;  // sorted, no duplicates
    zrtc::scoped_refptr<zrtc::AudioTrackInterface> Track;
    std::shared_ptr<zmt::dispatch::sequential_queue> Queue;
    // The microphone's mute, followed from its one state; dropped before the queue goes.
    ZumiLocalMediaMute::Following MuteFollowing;
};

class ZumiWebrtcAudioReceiver;

class ZumiAudioTrackSink : public zrtc::AudioTrackSinkInterface {
public:
    struct Info;
    ZumiAudioTrackSink(std::weak_ptr<Info> info, std::weak_ptr<ZumiWebrtcAudioReceiver> receiver)
        : info_(std::move(info)), receiver_(std::move(receiver)) {}
    void OnData(const void* audioData, int bitsPerSample, int sampleRate, size_t numberOfChannels,
                size_t numberOfFrames) override;

private:
    std::weak_ptr<Info> info_;
    std::weak_ptr<ZumiWebrtcAudioReceiver> receiver_;
};

class ZumiWebrtcAudioReceiver : public std::enable_shared_from_this<ZumiWebrtcAudioReceiver> {
public:
    using audioTrackInfo_t = ZumiAudioTrackSink::Info;
    virtual ~ZumiWebrtcAudioReceiver();
    virtual void OnSetVolume(double volume) { Volume = volume; }

    void AddTrack(const zrtc::scoped_refptr<zrtc::AudioTrackInterface>& track);
    void RemoveTrack(const zrtc::scoped_refptr<zrtc::AudioTrackInterface>& track);
    void SetVolumeLevel(double volume);
    void StartRecording(const std::shared_ptr<ZumiAVRecorder>& recorder);
    void StopRecording();
    bool IsRecording();
    int GetLevel();
    zrtc::scoped_refptr<zrtc::AudioTrackInterface> GetActiveTrack();
    std::vector<zrtc::scoped_refptr<zrtc::AudioTrackInterface>> GetTracks();

private:
    friend class ZumiAudioTrackSink;
    void RecordReceivedAudio(const std::shared_ptr<audioTrackInfo_t>& info, const int16_t* samples, int sampleRate,
                             size_t channels, size_t frames);

    std::mutex TracksLock;
    std::map<zrtc::AudioTrackInterface*, std::shared_ptr<audioTrackInfo_t>> Tracks;
    std::atomic<double> Volume{1.0};
    int Level = 0;
    std::atomic<bool> Recording{false};
    std::mutex RecorderLock;
    std::weak_ptr<ZumiAVRecorder> Recorder;
    zrtc::scoped_refptr<zrtc::AudioTrackInterface> ActiveTrack;
};

struct ZumiAudioTrackSink::Info {
    std::shared_ptr<ZumiAudioTrackSink> Sink;
    int Level = 0;
    zrtc::scoped_refptr<zrtc::AudioTrackInterface> Track;
};
