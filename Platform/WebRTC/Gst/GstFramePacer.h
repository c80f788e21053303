#pragma once
// Keeps a video stream at or below a frame rate by the frames' own capture times. A frame is
// dropped only when it comes before its turn on a steady schedule of the rate's interval, not
// when it comes a little early after the last one kept: a 30 fps source whose frames jitter by
// a millisecond or two would otherwise lose every other frame to a 30 fps limit.
#include <cstdint>
#include <cstdlib>

namespace zrtc {

class GstFramePacer {
public:
    // True when the frame of this capture time goes on at a limit of `maxFps` (0 or less: no
    // limit, every frame goes).
    bool Take(int64_t timestampUs, double maxFps) {
        if (!(maxFps > 0)) {
            nextUs_ = -1;
            return true;
        }
        const auto interval = static_cast<int64_t>(1e6 / maxFps);
        if (interval <= 0) return true;
        if (nextUs_ >= 0) {
            const int64_t untilNext = nextUs_ - timestampUs;
            // On the schedule: early frames wait, the one at or past its turn goes and moves
            // the schedule on by one interval.
            if (std::llabs(untilNext) < 2 * interval) {
                if (untilNext > 0) return false;
                nextUs_ += interval;
                return true;
            }
        }
        // The first frame, or one far off the schedule (a pause, a changed rate): the schedule
        // starts again half an interval after it, which keeps the next frame through jitter.
        nextUs_ = timestampUs + interval / 2;
        return true;
    }

private:
    int64_t nextUs_ = -1;
};

}  // namespace zrtc
