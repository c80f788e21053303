#pragma once
// Thins a stream of samples down to a target frame rate, deciding per sample from a
// millisecond clock; it never changes a sample.
#include <cstdint>
#include <deque>
#include <functional>

#include "MediaService/zumiMediaNode.h"

class ZumiVideoFilterFPSControl : public ZumiVideoFilter {
public:
    ZumiVideoFilterFPSControl();

    // False, and nothing changed, for a rate that is not a positive finite number.
    bool SetTargetFPS(double fps);
    double TargetFPS() const { return targetFPS_; }
    int64_t FrameIntervalMs() const { return frameIntervalMs_; }
    uint32_t MaxQueuedFrames() const { return maxQueuedFrames_; }

    bool Initialize() override;
    void Uninitialize() override;
    int Process(ZumiVideoSample*& sample) override;

    // Optional: the delay downstream (ms), the samples queued downstream, and a call about
    // once a second.
    std::function<unsigned()> delayProvider;
    std::function<unsigned()> queuedFramesProvider;
    std::function<void()> periodCallback;
    // The millisecond tick; tests drive it by hand.
    std::function<uint64_t()> clock;

private:
    void CountPeriod(bool dropped, unsigned queued, uint64_t now);

    double targetFPS_ = 15;
    int64_t frameIntervalMs_ = 66;
    int64_t msPerSecond_ = 1000;
    int64_t periodStart_ = -1;
    int64_t lastPassTime_ = -1;
    std::deque<uint64_t> passTimes_;
    int64_t windowMs_ = 5000;
    uint32_t maxQueuedFrames_ = 0;
    uint64_t countStart_ = 0;
    uint64_t countCalls_ = 0, countDrops_ = 0, countQueued_ = 0;
};
