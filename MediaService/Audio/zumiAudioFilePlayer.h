#pragma once
// Alert and test sounds: each playing file, named by the caller's resource id, is a source
// of the alert mixer, read 10 ms at a time from its raw 16 kHz PCM file. The alert device's
// playout stops once no file is left, 2 seconds after the last stop.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "MediaService/Audio/zumiAlertPlayout.h"
#include "MediaService/Audio/zumiAudioTiming.h"
#include "Platform/WebRTC/Audio.h"
#include "Platform/WebRTC/src/media_file/media_file_impl.h"

struct SpeexResamplerState_;

class ZumiAudioFilePlayer : public zrtc::FileCallback {
public:
    struct Environment {
        // The alert mixer; it outlives the player.
        zrtc::AudioMixer* mixer = nullptr;
        ZumiAudioTiming timing = ZumiAudioTiming::Default();
        // The alert device whose playout the player stops when it falls idle.
        ZumiAlertPlayout* alert = nullptr;
        // Queues work on the audio service's task queue; false once the service is gone.
        std::function<bool(std::function<void()>)> queueServiceTask;
    };

    class AudioSource : public zrtc::AudioMixer::Source {
    public:
        AudioSource(ZumiAudioFilePlayer* player, std::unique_ptr<zrtc::MediaFileImpl> file, float volumeFactor,
                    std::string fileName, int rid);
        ~AudioSource() override;
        AudioFrameInfo GetAudioFrameWithInfo(int sampleRateHz, zrtc::AudioFrame* frame) override;
        int Ssrc() const override { return Rid + 100000; }
        int PreferredSampleRate() const override { return 16000; }

        zrtc::MediaFileImpl* MediaFile() const { return File.get(); }
        // The largest sample magnitude of the last frame handed out (0 to 32767).
        int CurrentLevel() const { return Level.load(); }

    private:
        friend class ZumiAudioFilePlayer;
        static constexpr size_t kBufferSamples = 7680;
        bool Resample(int fromRate, int toRate, const int16_t* in, size_t inCount, int16_t* out, size_t& outCount);

        int16_t Buffer[kBufferSamples] = {};
        int16_t Scratch[kBufferSamples] = {};
        int LastRate = 0;
        ZumiAudioFilePlayer* Player;
        std::unique_ptr<zrtc::MediaFileImpl> File;
        uint32_t Timestamp = 0;
        float VolumeFactor;
        bool Resampled = false;
        SpeexResamplerState_* Resampler = nullptr;
        std::string FileName;
        int Rid;
        std::atomic<int> Level{0};
    };

    explicit ZumiAudioFilePlayer(Environment environment);
    ~ZumiAudioFilePlayer() override;
    ZumiAudioFilePlayer(const ZumiAudioFilePlayer&) = delete;
    ZumiAudioFilePlayer& operator=(const ZumiAudioFilePlayer&) = delete;

    // Starts the file under rid, or keeps it playing unchanged when it already plays.
    bool PlayFile(int rid, const std::string& fileName, bool loop, float volumeFactor);
    void StopFile(int rid);
    void PlayFileEnded(int32_t id) override;
    // Queues the alert playout's stop when no file is left (2 seconds after the latest stop).
    void StopPlaying(int rid);

    bool IsKnown(int rid) const;
    // The largest current level (0 to 32767) among the files that play; 0 when none.
    int LargestPlayingLevel() const;

private:
    // onlyIfEnded: the stop that follows the end of a file, skipped when the rid plays again.
    void p_StopFile(int rid, bool onlyIfEnded);

    Environment env_;
    // Counts the stops; only the latest one's delayed check may stop the device.
    std::atomic<uint64_t> lastStop_{0};
    mutable std::mutex SourcesLock;
    std::map<int, std::unique_ptr<AudioSource>> Sources;
    ZumiLifeAnchor<ZumiAudioFilePlayer> anchor_{this};
};

// A sample times a volume factor, truncated toward zero and held to the 16-bit range.
int16_t ZumiScaleSample(int16_t sample, float factor);
