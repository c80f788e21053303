// The echo's lead over the far end handed to the canceller: found to the millisecond for
// leads from none to a quarter second (and a capture ahead of its far end), through a near
// end talking over it; nothing from a capture that holds no echo or a silent far end; the last
// good lead kept through windows that tell nothing, and a changed path followed once one
// whole window has passed on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/WebRTC/EchoLead.h"

namespace zrtc {
namespace {

constexpr int kEchoLeadRate = 48000;
constexpr size_t kEchoLeadFrame = kEchoLeadRate / 100;

// A far end of noise and a capture made of it: the echo `leadMs` after the far end (before it
// when negative) at `echoGain`, a near-end tone and a little noise of the room's own.
class EchoLeadRoom {
public:
    double leadMs = 0, echoGain = 0.5, toneAmplitude = 0, roomNoise = 200;
    bool farSilent = false;

    // `ms` of both streams into `e`, 10 ms at a time as the device module hands them over.
    void Run(EchoLeadEstimator& e, int ms) {
        std::vector<int16_t> far(kEchoLeadFrame), cap(kEchoLeadFrame);
        const long d = std::lround(leadMs * kEchoLeadRate / 1000.0);
        for (int f = 0; f < ms / 10; ++f) {
            for (size_t i = 0; i < kEchoLeadFrame; ++i, ++n_) {
                far[i] = static_cast<int16_t>(Far(n_));
                const long at = static_cast<long>(n_) - d;
                const double echo = at >= 0 ? Far(static_cast<size_t>(at)) : 0.0;
                const double tone = toneAmplitude * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n_) / kEchoLeadRate);
                cap[i] = static_cast<int16_t>(
                    std::clamp(echoGain * echo + tone + Noise(roomState_) * roomNoise, -32768.0, 32767.0));
            }
            e.Add(far.data(), cap.data(), kEchoLeadFrame);
        }
    }

private:
    static double Noise(uint32_t& s) {
        s = s * 1664525u + 1013904223u;
        return (static_cast<double>(s >> 8) / 8388608.0) - 1.0;
    }
    // The far end's sample `at`, made when first needed (a capture ahead hears it before it
    // is handed over).
    double Far(size_t at) {
        while (far_.size() <= at) far_.push_back(farSilent ? 0.0 : Noise(farState_) * 8000.0);
        return far_[at];
    }
    std::vector<double> far_;
    size_t n_ = 0;
    uint32_t farState_ = 7, roomState_ = 99;
};

// One whole window and its lags: 1 s plus 300 ms of leads and 60 ms ahead.
constexpr int kEchoLeadFill = 1400;

struct EchoLeadCase {
    const char* what;
    double leadMs;
    double toneAmplitude;
    double echoGain;
    bool farSilent;
    bool found;
};

TEST(EchoLeadEstimator, FindsTheLeadOrNothingAsTheCaptureHoldsIt) {
    const EchoLeadCase cases[] = {
        {"no lead", 0, 0, 0.5, false, true},
        {"30 ms (straight into the microphone)", 30, 0, 0.5, false, true},
        {"60 ms (a room)", 60, 0, 0.5, false, true},
        {"120 ms", 120, 0, 0.5, false, true},
        {"250 ms", 250, 0, 0.5, false, true},
        {"60 ms with the near end talking as loud", 60, 4000, 0.5, false, true},
        {"a faint echo (-26 dB)", 45, 0, 0.05, false, true},
        {"no echo: the room's noise alone", 60, 0, 0.0, false, false},
        {"no echo: the near end alone", 60, 4000, 0.0, false, false},
        {"a silent far end", 60, 4000, 0.5, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EchoLeadEstimator e;
        EchoLeadRoom room;
        room.leadMs = c.leadMs;
        room.toneAmplitude = c.toneAmplitude;
        room.echoGain = c.echoGain;
        room.farSilent = c.farSilent;
        room.Run(e, kEchoLeadFill);
        const auto r = e.Estimate();
        EXPECT_TRUE(r.measured);
        EXPECT_EQ(r.fresh.has_value(), c.found) << "peak " << r.peak << ", runner-up " << r.runnerUp;
        EXPECT_EQ(r.last.has_value(), c.found);
        if (c.found && r.fresh) EXPECT_NEAR(*r.fresh, c.leadMs, 0.5);
    }
}

TEST(EchoLeadEstimator, ACaptureAheadOfItsFarEndReadsAsANegativeLead) {
    EchoLeadEstimator e;
    EchoLeadRoom room;
    room.leadMs = -30;
    room.Run(e, kEchoLeadFill);
    const auto r = e.Estimate();
    ASSERT_TRUE(r.fresh.has_value()) << "peak " << r.peak << ", runner-up " << r.runnerUp;
    EXPECT_NEAR(*r.fresh, -30, 0.5);
}

TEST(EchoLeadEstimator, NothingBeforeAWholeWindowNorAfterAReset) {
    EchoLeadEstimator e;
    EchoLeadRoom room;
    room.leadMs = 40;
    room.Run(e, 1000);
    EXPECT_FALSE(e.Estimate().measured);
    room.Run(e, 400);
    ASSERT_TRUE(e.Estimate().fresh.has_value());
    e.Reset();
    const auto r = e.Estimate();
    EXPECT_FALSE(r.measured);
    ASSERT_TRUE(r.last.has_value());  // the last good one stays
    EXPECT_NEAR(*r.last, 40, 0.5);
}

// The path changes (the far end was moved, the room's loopback was changed): the estimate
// stays on the old lead while the windows tell nothing clear, and is the new one once a whole
// window has passed on the new path. Windows of no echo between keep the last good lead.
TEST(EchoLeadEstimator, KeepsTheLastGoodLeadAndFollowsAJumpAfterOneWholeWindow) {
    EchoLeadEstimator e;
    EchoLeadRoom room;
    room.leadMs = 30;
    room.Run(e, kEchoLeadFill);
    ASSERT_TRUE(e.Estimate().fresh.has_value());
    EXPECT_NEAR(*e.Last(), 30, 0.5);

    // The far end falls silent for two windows: nothing new, the last stays.
    room.farSilent = true;
    for (int i = 0; i < 2; ++i) {
        room.Run(e, kEchoLeadFill);
        const auto r = e.Estimate();
        EXPECT_TRUE(r.measured);
        EXPECT_FALSE(r.fresh.has_value());
        ASSERT_TRUE(r.last.has_value());
        EXPECT_NEAR(*r.last, 30, 0.5);
    }
    room.farSilent = false;
    room.Run(e, kEchoLeadFill);
    EXPECT_NEAR(*e.Estimate().last, 30, 0.5);

    // The lead jumps to 90 ms: once a whole window has passed on it, that is the estimate.
    room.leadMs = 90;
    room.Run(e, kEchoLeadFill);
    const auto r = e.Estimate();
    ASSERT_TRUE(r.fresh.has_value()) << "peak " << r.peak << ", runner-up " << r.runnerUp;
    EXPECT_NEAR(*r.fresh, 90, 0.5);
    EXPECT_NEAR(*e.Last(), 90, 0.5);
}

}  // namespace
}  // namespace zrtc
