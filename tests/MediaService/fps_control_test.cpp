// The frame-rate filter on a hand-driven clock: intervals and queue limits per rate, the
// share of samples that pass, the reset after a pause, and rates it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MediaService/Filters/zumiVideoFilterFPSControl.h"

namespace {

// The clock captures this object, so a Filter must stay where it was built. The sample stays null
// throughout, since only time and the two limits decide here.
struct Filter {
    uint64_t now = 100000;
    ZumiVideoFilterFPSControl f;
    ZumiVideoSample* sample = nullptr;
    explicit Filter(double fps) {
        f.clock = [this] { return now; };
        EXPECT_TRUE(f.SetTargetFPS(fps));
        EXPECT_TRUE(f.Initialize());
    }
    bool At(uint64_t t) {
        // The clock moves before Process reads it. A result of 0 means the sample passes.
        now = t;
        return f.Process(sample) == 0;
    }
};

TEST(FpsControl, IntervalAndQueueLimitPerRate) {
    struct Case {
        double fps;
        int64_t interval;
        uint32_t maxQueued;
    } cases[] = {{15, 66, 30}, {5, 200, 10}, {5.5, 181, 11}, {30, 33, 60}};
    for (const auto& c : cases) {
        ZumiVideoFilterFPSControl f;
        ASSERT_TRUE(f.SetTargetFPS(c.fps));
        EXPECT_EQ(f.FrameIntervalMs(), c.interval) << c.fps;
        EXPECT_EQ(f.MaxQueuedFrames(), c.maxQueued) << c.fps;
    }
}

TEST(FpsControl, RatesThatAreNotPositiveAndFiniteAreRefusedAndChangeNothing) {
    ZumiVideoFilterFPSControl f;
    ASSERT_TRUE(f.SetTargetFPS(20));
    // NaN has to be caught on its own, because a test for "not above zero" written as bad <= 0 is
    // false for it. After each refusal the earlier 20 and its 50 ms must still stand.
    for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(f.SetTargetFPS(bad)) << bad;
        EXPECT_EQ(f.TargetFPS(), 20) << bad;
        EXPECT_EQ(f.FrameIntervalMs(), 50) << bad;
    }
    ZumiVideoFilterFPSControl tiny;
    // 1000 / 1e-300 is far beyond what an int64_t holds, and casting it unclamped would be
    // undefined behaviour.
    EXPECT_TRUE(tiny.SetTargetFPS(1e-300));  // huge interval, clamped rather than overflowing
    EXPECT_GT(tiny.FrameIntervalMs(), 0);
}

TEST(FpsControl, SamplesEveryTenMillisecondsAreThinnedToTheRate) {
    Filter f(15);
    std::vector<uint64_t> passed;
    for (uint64_t t = 100000; t < 110000; t += 10)
        if (f.At(t)) passed.push_back(t);
    ASSERT_GE(passed.size(), 2u);
    EXPECT_EQ(passed[0], 100000u);
    // At 15 a second the next sample is due after 66 ms, and the first one on the 10 ms grid to
    // reach that comes at 70.
    EXPECT_EQ(passed[1], 100070u);
    // About 15 of every 100 over ten seconds.
    EXPECT_NEAR(static_cast<double>(passed.size()) / 1000.0, 0.15, 0.01);
}

TEST(FpsControl, APauseLongerThanThreeIntervalsResetsAndTheNextSamplePasses) {
    Filter f(15);
    for (uint64_t t = 100000; t <= 101000; t += 10) f.At(t);
    // The gap of 250 ms exceeds 3 * 66 = 198, so the timing starts over. The sample 10 ms later is
    // held back as usual, so the reset lets through one sample and not a burst.
    EXPECT_TRUE(f.At(101250));
    EXPECT_FALSE(f.At(101260));
}

TEST(FpsControl, QueueAndDelayLimitsDropOnlyWhenProvided) {
    Filter f(30);
    // Samples come 100 ms apart against an interval of 33, so the rate alone would pass them and a
    // drop must come from a limit. At 30 a second the queue may hold 60, so 61 drops. A delay of
    // 151 drops while 150 still passes.
    unsigned queued = 0, delay = 0;
    f.f.queuedFramesProvider = [&] { return queued; };
    f.f.delayProvider = [&] { return delay; };
    EXPECT_TRUE(f.At(100000));
    queued = 61;
    EXPECT_FALSE(f.At(100100));
    queued = 0;
    delay = 151;
    EXPECT_FALSE(f.At(100200));
    delay = 150;
    EXPECT_TRUE(f.At(100300));
}

}  // namespace
