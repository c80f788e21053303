/*
 * Decides for each sample whether it passes (0) or is dropped (1), from the downstream delay, the
 * downstream queue and the average spacing of recent passes. SetTargetFPS derives the limits and
 * must come before Initialize, which asserts that the queue limit is set. Process keeps the pass
 * times and CountPeriod drives the periodic callback.
 */
#include "MediaService/Filters/zumiVideoFilterFPSControl.h"

#include <cmath>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"

ZumiVideoFilterFPSControl::ZumiVideoFilterFPSControl() : clock(GetTickMs) {}

bool ZumiVideoFilterFPSControl::SetTargetFPS(double fps) {
    // A rate of 0, below 0 or not a number would divide by zero or stop every frame for good.
    if (!std::isfinite(fps) || fps <= 0) {
        zumiLog((ZumiFormat("ZumiVideoFilterFPSControl::SetTargetFPS() : %1% fps refused") % fps).str(), 0);
        return false;
    }
    targetFPS_ = fps;
    const double interval = 1000.0 / fps;
    // Truncated to whole milliseconds: 15 fps gives 66. The cap keeps tiny rates within the
    // integer's range.
    frameIntervalMs_ = interval >= 1e12 ? static_cast<int64_t>(1e12) : static_cast<int64_t>(interval);
    periodStart_ = lastPassTime_ = -1;
    windowMs_ = 5 * msPerSecond_;
    const double twice = std::trunc(2 * fps);
    // Two seconds' worth of frames, at least 10: 15 fps allows 30, 4 fps allows 10.
    maxQueuedFrames_ = twice >= 11 ? (twice >= 4e9 ? 4000000000u : static_cast<uint32_t>(twice)) : 10;
    zumiLog((ZumiFormat("ZumiVideoFilterFPSControl::SetTargetFPS() : %1% fps -> %2% MaxQueuedFrames") % fps %
             maxQueuedFrames_)
                .str(),
            2);
    return true;
}

bool ZumiVideoFilterFPSControl::Initialize() {
    zumiLog("ZumiVideoFilterFPSControl::Initialize()", 2);
    ZUMI_ASSERT(maxQueuedFrames_);
    periodStart_ = lastPassTime_ = -1;
    return true;
}

void ZumiVideoFilterFPSControl::Uninitialize() { zumiLog("ZumiVideoFilterFPSControl::Uninitialize()", 2); }

int ZumiVideoFilterFPSControl::Process(ZumiVideoSample*&) {
    const uint64_t now = clock();
    // While the clock is still below the window, now - window would wrap around, so nothing is
    // expired then.
    const uint64_t window = static_cast<uint64_t>(windowMs_);
    while (!passTimes_.empty() && now >= window && passTimes_.front() < now - window) passTimes_.pop_front();
    const unsigned queued = queuedFramesProvider ? queuedFramesProvider() : 0;
    if (delayProvider && delayProvider() > 150) return 1;
    if (queued > maxQueuedFrames_) {
        CountPeriod(true, queued, now);
        return 1;
    }
    // The first sample, or one after a gap of over three intervals (198 ms at 15 fps), starts
    // afresh; otherwise the old average would let a burst through.
    const bool reset = periodStart_ == -1 || now - static_cast<uint64_t>(lastPassTime_) >
                                                 3 * static_cast<uint64_t>(frameIntervalMs_);
    if (reset) {
        periodStart_ = static_cast<int64_t>(now);
        passTimes_.clear();
    } else if (!passTimes_.empty()) {
        // At interval 66 and samples at 0, 33, 67, 100 and 133 ms, the spacings after the first
        // are 33, 67, 50 and 66.5, so 0, 67 and 133 pass.
        const float spacing =
            static_cast<float>(now - passTimes_.front()) / static_cast<float>(passTimes_.size());
        if (static_cast<float>(frameIntervalMs_) > spacing) return 1;
    }
    passTimes_.push_back(now);
    lastPassTime_ = static_cast<int64_t>(now);
    CountPeriod(false, queued, now);
    return 0;
}

void ZumiVideoFilterFPSControl::CountPeriod(bool dropped, unsigned queued, uint64_t now) {
    if (countStart_ == 0) countStart_ = now;
    ++countCalls_;
    if (dropped) ++countDrops_;
    countQueued_ += queued;
    if (static_cast<float>(now - countStart_) / 1000.0f > 1) {
        if (periodCallback) periodCallback();
        countStart_ = 0;
        countCalls_ = countDrops_ = countQueued_ = 0;
    }
}
