// The capture's level for the set-up wizard's meter: each recorded block's RMS in -dBov, kept
// for the meter to read, passed on to the engine unchanged; and what the meter then shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "MediaService/Audio/zumiAudioLevels.h"
#include "MediaService/Audio/zumiMicWatchdog.h"

namespace {

// Plays the engine behind the tracker. Counting the blocks shows that measuring the level does not
// swallow or repeat one.
struct LevelTransport : zrtc::AudioTransport {
    int32_t RecordedDataIsAvailable(const void*, size_t n, size_t, size_t, uint32_t, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t&) override {
        ++blocks;
        return static_cast<int32_t>(n);
    }
    int32_t NeedMorePlayData(size_t n, size_t, size_t, uint32_t, void*, size_t& out, int64_t*, int64_t*) override {
        out = n;
        return 0;
    }
    int blocks = 0;
};

// Samples are interleaved, and each channel gets the same value. At 16000 Hz, 320 frames last 20
// ms.
std::vector<int16_t> Sine(double amplitude, size_t frames, size_t channels) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            out.push_back(static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * 440.0 * i / 16000.0))));
    return out;
}

TEST(CaptureLevel, EachBlockSetsTheLevelTheMeterReads) {
    const struct {
        const char* name;
        std::vector<int16_t> samples;
        size_t channels;
        // The value is decibels below full scale, so larger means quieter. A sine at half scale
        // has an RMS of 0.5 / 1.414 = 0.354, which is 9.03 dB down and gives 9; at 0.01 it is 43
        // dB down. Silence has no logarithm and takes the floor, 127. Stereo gives the same 9 as
        // mono because the RMS is a mean over the samples, not a sum over channels.
        int dbov;
        bool loud;  // above the wizard meter's 2000
    } cases[] = {
        {"silence", std::vector<int16_t>(320, 0), 1, 127, false},
        {"full-scale square", std::vector<int16_t>(320, -32768), 1, 0, true},
        {"half-scale tone", Sine(0.5, 320, 1), 1, 9, true},
        {"stereo tone", Sine(0.5, 320, 2), 2, 9, true},
        {"faint tone", Sine(0.01, 320, 1), 1, 43, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> packets{0};
        LevelTransport engine;
        ZumiMicAudioTracker tracker(packets, &engine);
        // Before the first block there is no level at all, which is kept apart from a measured
        // silence of 127.
        EXPECT_FALSE(tracker.CaptureLevelDbfs().has_value());
        uint32_t mic = 0;
        // The count passed is in frames, not samples: the stereo tone has 640 samples but 320
        // frames of 4 bytes.
        tracker.RecordedDataIsAvailable(c.samples.data(), c.samples.size() / c.channels, 2 * c.channels, c.channels,
                                        16000, 0, 0, 0, false, mic);
        EXPECT_EQ(1, engine.blocks);
        ASSERT_TRUE(tracker.CaptureLevelDbfs().has_value());
        EXPECT_EQ(c.dbov, *tracker.CaptureLevelDbfs());
        const ZumiAudioLevel shown = ZumiLocalAudioLevel(false, tracker.CaptureLevelDbfs());
        EXPECT_EQ(c.loud, shown.Level > 2000) << shown.Level;
        // With true as the first argument the gain is 0 even for the loud blocks.
        EXPECT_EQ(0, ZumiLocalAudioLevel(true, tracker.CaptureLevelDbfs()).Gain);
    }
}

}  // namespace
