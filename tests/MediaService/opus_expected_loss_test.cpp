// The loss a sent voice's Opus encoder sizes its in-band copy for follows the far side's
// receiver reports: up at once, down halfway, never so low that the copy stops or so high
// that it crowds out the voice.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/WebRTC/Gst/GstOpusLoss.h"

namespace {

using zrtc::gstmedia::kOpusLossMaxPercent;
using zrtc::gstmedia::kOpusLossMinPercent;
using zrtc::gstmedia::kOpusLossStartPercent;
using zrtc::gstmedia::OpusExpectedLossPercent;

// RTCP's fraction lost for a share in percent, as a receiver report carries it.
unsigned Fraction(double percent) { return static_cast<unsigned>(percent * 256 / 100); }

struct Report {
    const char* what;
    int current;
    unsigned fraction;
    int expected;
};

TEST(OpusExpectedLoss, FollowsEachReportWithinItsBounds) {
    const std::vector<Report> reports = {
        // Controls: a report of what is expected already changes nothing.
        {"steady 10 % path", 10, Fraction(10), 10},
        {"steady at the ceiling", kOpusLossMaxPercent, Fraction(20.5), kOpusLossMaxPercent},
        // More loss than expected: followed at once; one packet in 50 reads 2 %, not 1 %.
        {"3 % after a quiet stretch", kOpusLossMinPercent, Fraction(3), 3},
        {"one packet of 50", kOpusLossMinPercent, 256 / 50, 2},
        {"12 % from the start", kOpusLossStartPercent, Fraction(12), 12},
        // Less: halfway down, never below the floor.
        {"a clean report after the start", kOpusLossStartPercent, 0, 5},
        {"3 % after 10 %", 10, Fraction(3), 6},
        {"a clean report near the floor", 3, 0, kOpusLossMinPercent},
        {"a clean report at the floor", kOpusLossMinPercent, 0, kOpusLossMinPercent},
        // Hostile: everything lost, a fraction past RTCP's 8 bits, an expectation out of range.
        {"everything lost", 10, 255, kOpusLossMaxPercent},
        {"a fraction past 8 bits", 10, 100000, kOpusLossMaxPercent},
        {"a negative expectation", -7, 0, kOpusLossMinPercent},
        {"an expectation past the ceiling", 1000, 0, 10},
    };
    for (const Report& r : reports)
        EXPECT_EQ(OpusExpectedLossPercent(r.current, r.fraction), r.expected) << r.what;
}

// A path that turns lossy is followed within one report; once it is clean again the copy
// shrinks back to the floor within a few reports, and one quiet report amid lossy ones
// keeps most of it.
TEST(OpusExpectedLoss, ALossyStretchIsFollowedAndLetGo) {
    int expected = kOpusLossStartPercent;
    for (int i = 0; i < 3; ++i) expected = OpusExpectedLossPercent(expected, 0);
    EXPECT_EQ(expected, kOpusLossMinPercent);
    expected = OpusExpectedLossPercent(expected, Fraction(8));
    EXPECT_EQ(expected, 8);
    expected = OpusExpectedLossPercent(expected, 0);
    EXPECT_EQ(expected, 4);
    expected = OpusExpectedLossPercent(expected, Fraction(8));
    EXPECT_EQ(expected, 8);
    int reports = 0;
    while (expected > kOpusLossMinPercent && reports < 10) {
        expected = OpusExpectedLossPercent(expected, 0);
        ++reports;
    }
    EXPECT_EQ(expected, kOpusLossMinPercent);
    EXPECT_LE(reports, 3);
}

}  // namespace
