#pragma once
// Local media for loopback transports over the real media stack: a frame source and the
// capture side's clock that feeds it and the shared audio transport.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/WebRTC/Media.h"
#include "Platform/WebRTC/PeerConnection.h"

namespace transporttracks {

using namespace std::chrono_literals;

constexpr int kTracksWidth = 320, kTracksHeight = 240;

class TracksFrameSource : public zrtc::AdaptedVideoTrackSource {
public:
    void Deliver(int64_t timeUs) {
        auto frame = zrtc::I420Buffer::Create(kTracksWidth, kTracksHeight);
        zrtc::I420Buffer::SetBlack(frame.get());
        std::memset(frame->MutableDataY(), 90 + int(timeUs / 40000 % 100), size_t(frame->StrideY()) * 16);
        OnFrame(zrtc::VideoFrame(frame, timeUs));
    }
};

// The capture side's clock: every 10 ms a tone chunk goes to the audio transport, every
// third tick a frame to the source. Its ticks are what the tests count time in.
class TracksTicker {
public:
    TracksTicker(zrtc::AudioTransport* audio, std::vector<TracksFrameSource*> video)
        : audio_(audio), video_(std::move(video)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~TracksTicker() {
        stop_ = true;
        thread_.join();
    }
    int Ticks() const { return ticks_.load(); }

private:
    void Run() {
        int16_t chunk[480];
        int16_t played[480];
        uint64_t n = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            for (auto& s : chunk) s = int16_t(6000 * std::sin(2 * M_PI * 440.0 * double(n++) / 48000.0));
            uint32_t level = 0;
            audio_->RecordedDataIsAvailable(chunk, 480, 2, 1, 48000, 0, 0, 0, false, level);
            size_t got = 0;
            int64_t elapsed = 0, ntp = 0;
            audio_->NeedMorePlayData(480, 2, 1, 48000, played, got, &elapsed, &ntp);
            if (ticks_ % 3 == 0)
                for (auto* source : video_)
                    source->Deliver(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
            ++ticks_;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }
    zrtc::AudioTransport* audio_;
    std::vector<TracksFrameSource*> video_;
    std::atomic<int> ticks_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace transporttracks
