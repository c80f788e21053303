// The sent encoding's frame rate limit, on capture times as a camera or a screen capture gives
// them: steady, jittered by a few milliseconds, faster than the limit, paused.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "Platform/WebRTC/Gst/GstFramePacer.h"

namespace {

// Frames kept of `seconds` of a source at `fps`, each time jittered by up to `jitterUs`.
int Kept(double fps, double limit, int64_t jitterUs, int seconds, unsigned start = 7) {
    zrtc::GstFramePacer pacer;
    std::mt19937 random(start);
    std::uniform_int_distribution<int64_t> jitter(-jitterUs, jitterUs);
    const auto frames = static_cast<int>(fps * seconds);
    int kept = 0;
    for (int i = 0; i < frames; ++i) {
        const auto at = static_cast<int64_t>(1e6 * i / fps) + 1000000 + (jitterUs ? jitter(random) : 0);
        kept += pacer.Take(at, limit) ? 1 : 0;
    }
    return kept;
}

TEST(FramePacer, KeepsTheRateItIsGivenThroughJitterAndHalvesAFasterSource) {
    const struct {
        const char* name;
        double fps, limit;
        int64_t jitterUs;
        int low, high;  // frames kept of 10 s
    } cases[] = {
        {"30 at a limit of 30, steady", 30, 30, 0, 299, 300},
        {"30 at a limit of 30, jittered by 3 ms", 30, 30, 3000, 295, 300},
        // What a measured rate gives as the limit: a little under the source's own.
        {"30 at a limit of 29.4, jittered by 3 ms", 30, 29.4, 3000, 288, 295},
        {"30 at a limit of 15", 30, 15, 2000, 149, 151},
        {"60 at a limit of 30", 60, 30, 1000, 299, 301},
        {"no limit", 30, 0, 3000, 300, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int kept = Kept(c.fps, c.limit, c.jitterUs, 10);
        EXPECT_GE(kept, c.low);
        EXPECT_LE(kept, c.high);
    }
}

TEST(FramePacer, APauseOrAJumpBackStartsTheScheduleAgain) {
    zrtc::GstFramePacer pacer;
    int64_t at = 5000000;
    for (int i = 0; i < 30; ++i, at += 33333) ASSERT_TRUE(pacer.Take(at, 30));
    // Two seconds without frames: the first after the pause goes, and the rate holds after it.
    at += 2000000;
    EXPECT_TRUE(pacer.Take(at, 30));
    int kept = 0;
    for (int i = 1; i <= 30; ++i) kept += pacer.Take(at + i * 33333, 30) ? 1 : 0;
    EXPECT_EQ(kept, 30);
    // A capture clock that starts over: not a run of dropped frames.
    EXPECT_TRUE(pacer.Take(1000, 30));
    EXPECT_TRUE(pacer.Take(1000 + 33333, 30));
}

}  // namespace
