#pragma once
// The receiving peer's side of video tests: decoded frames of every video track the other
// transport sends, counted with the size, the mean luma and the arrival time of the first.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Platform/WebRTC/Media.h"

namespace testcams {

// Decoded frames at the peer: count, size and mean luma of the last.
class PeerFrames : public zrtc::VideoSinkInterface<zrtc::VideoFrame> {
public:
    void OnFrame(const zrtc::VideoFrame& frame) override {
        const auto now = std::chrono::steady_clock::now();
        uint64_t sum = 0;
        int pixels = 1;
        if (measureLuma) {
            auto i420 = frame.video_frame_buffer()->ToI420();
            for (int y = 0; y < i420->height(); ++y)
                for (int x = 0; x < i420->width(); ++x) sum += i420->DataY()[y * i420->StrideY() + x];
            pixels = i420->width() * i420->height();
        }
        std::lock_guard g(lock);
        if (!first) first = now;
        times.push_back(now);
        ++frames;
        width = frame.width();
        height = frame.height();
        luma = double(sum) / pixels;
        if (measureLuma) {
            if (luma < 40) ++dark;
            if (luma > 200) ++bright;
        }
    }
    int Frames() {
        std::lock_guard g(lock);
        return frames;
    }
    double Luma() {
        std::lock_guard g(lock);
        return luma;
    }
    int Dark() {
        std::lock_guard g(lock);
        return dark;
    }
    int Bright() {
        std::lock_guard g(lock);
        return bright;
    }
    bool measureLuma = true;  // set before frames arrive
    std::mutex lock;
    int frames = 0, width = 0, height = 0;
    double luma = 0;
    int dark = 0, bright = 0;  // frames of a black and of a white picture
    std::optional<std::chrono::steady_clock::time_point> first;
    std::vector<std::chrono::steady_clock::time_point> times;
};

class PeerStreams : public ZumiTransportWebRTC::ReceiveStreamObserverInterface {
public:
    explicit PeerStreams(PeerFrames* frames) : frames_(frames) {}
    void OnAddStream(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) override {
        std::lock_guard g(lock);
        for (auto& track : stream->GetVideoTracks()) {
            track->AddOrUpdateSink(frames_, zrtc::VideoSinkWants());
            tracks.push_back(track);
        }
    }
    void OnRemoveStream(ZumiTransportWebRTC*, zrtc::scoped_refptr<zrtc::MediaStreamInterface>) override {}
    void Detach() {
        std::lock_guard g(lock);
        for (auto& t : tracks) t->RemoveSink(frames_);
        tracks.clear();
    }
    std::mutex lock;
    std::vector<zrtc::scoped_refptr<zrtc::VideoTrackInterface>> tracks;

private:
    PeerFrames* frames_;
};

}  // namespace testcams
