// The statistics window's history records and its two graphs: the delay scale's growth and
// shrinking, where samples are drawn, and figures far outside what a call produces.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <climits>
#include <vector>

#include "Windows/settings/stats_history_graph.h"
#include "../QtGUI/QtTestApplication.h"

namespace {

// AppendDelay only ever raises the scale here, so {250, 40} and {40, 250} both end at 300. The
// step is strictly above the sample: 250 gives 300, but an exact 300 gives 400. Zero is the
// exception and leaves the scale at 0.
TEST(UserStatsHistory, DelayScaleIsTheNextHundredAboveTheLargestSample) {
    struct Case {
        std::vector<int32_t> samples;
        int32_t scale;
    };
    const Case cases[] = {
        {{250}, 300}, {{300}, 400}, {{0}, 0}, {{1}, 100}, {{99}, 100}, {{100}, 200},
        {{250, 40}, 300}, {{40, 250}, 300}, {{700, 250}, 800},
        // Outside figures are taken as their bounds.
        {{-5}, 0}, {{INT_MAX}, 600100}, {{600000}, 600100}, {{INT_MIN, 10}, 100},
    };
    for (const Case& c : cases) {
        UserStatsHistory h;
        for (int32_t v : c.samples) h.AppendDelay(v);
        EXPECT_EQ(h.delayScale, c.scale) << c.samples.front();
    }
}

// Index 63 is the newest sample and lower indexes are older, even while the ring is still filling:
// four CPU samples sit at 60 to 63, two delays at 62 and 63. CPU figures are held to 0..100 and
// delays to 0..kMaxDelayMs at the time they are appended.
TEST(UserStatsHistory, StoredFiguresStayInsideTheirBoundsAndTheRingKeepsTheNewest) {
    UserStatsHistory h;
    h.AppendCpu(-1);
    h.AppendCpu(150);
    h.AppendCpu(INT_MAX);
    h.AppendCpu(42);
    h.AppendDelay(INT_MAX);
    h.AppendDelay(-7);
    EXPECT_EQ(h.CpuAt(60), 0);
    EXPECT_EQ(h.CpuAt(61), 100);
    EXPECT_EQ(h.CpuAt(62), 100);
    EXPECT_EQ(h.CpuAt(63), 42);
    EXPECT_EQ(h.DelayAt(62), UserStatsHistory::kMaxDelayMs);
    EXPECT_EQ(h.DelayAt(63), 0);
    // The ring holds 64 samples, so after 0 to 99 the oldest one left is 99 - 63 = 36.
    for (int i = 0; i < 100; ++i) h.AppendCpu(i);
    EXPECT_EQ(h.CpuAt(0), 36);
    EXPECT_EQ(h.CpuAt(63), 99);
    // A count past 2^31 still points into the ring.
    h.cpuCount = INT_MAX;
    h.AppendCpu(7);
    h.AppendCpu(8);
    EXPECT_EQ(h.CpuAt(63), 8);
    EXPECT_EQ(h.CpuAt(62), 7);
}

// A scale above 200 drops to the hundred above the peak only when the peak is more than 100 below
// it. At 900, a peak of 799 gives 800, while 800 keeps 900. Scales of 100 and 200 stay even with a
// peak of 0.
TEST(UserStatsHistory, ScaleShrinksOnlyAbove200AndOnlyWhenAllVisibleSamplesAreWellBelow) {
    struct Case {
        int32_t scale, peak, after;
    };
    const Case cases[] = {
        {300, 40, 100}, {300, 199, 200}, {300, 200, 300}, {200, 0, 200}, {100, 0, 100},
        {900, 250, 300}, {900, 799, 800}, {900, 800, 900}, {600100, 0, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(ShrunkDelayScale(c.scale, c.peak), c.after) << c.scale << " " << c.peak;
}

// The y axis points down and the top 17 rows are kept free, so y = height - (height - 17) * value
// / scale, with the division truncated. For height 150 and 50 of 100: 133 * 50 / 100 = 66, and 150
// - 66 = 84. A scale of 0 gives the bottom edge instead of dividing by zero.
TEST(UserStatsHistory, GraphPositionsUseTheWholeRangeWithoutOverflow) {
    struct Case {
        int height;
        int64_t value, scale;
        int y;
    };
    const Case cases[] = {
        {150, 0, 100, 150}, {150, 100, 100, 17}, {150, 50, 100, 84}, {117, 100, 100, 17},
        // The largest stored delay on a tall widget: 32-bit arithmetic would overflow here.
        {5000, 600000, 600100, 18}, {100000, 600000, 600100, 34},
        {150, 300, 0, 150},
    };
    for (const Case& c : cases) EXPECT_EQ(GraphY(c.height, c.value, c.scale), c.y) << c.height << " " << c.value;
}

class GraphPaintTest : public QtTest {};

// Rows of the picture where the green line stands in one column.
std::vector<int> GreenRows(const QImage& image, int x) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        // The thresholds leave room for blended edge pixels. Rows are collected top to bottom, so
        // front() is the highest green row and back() the lowest.
        if (c.green() > 200 && c.red() < 60 && c.blue() < 60) rows.push_back(y);
    }
    return rows;
}

TEST_F(GraphPaintTest, WithoutARecordTheGraphIsSolidBlack) {
    CPUHistoryGraphWidget cpu;
    DelayHistoryGraphWidget delay;
    // The casts give both pointers one type, without which the braced list could not be deduced.
    for (QWidget* w : {static_cast<QWidget*>(&cpu), static_cast<QWidget*>(&delay)}) {
        w->resize(128, 117);
        const QImage image = w->grab().toImage();
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 5) ASSERT_EQ(image.pixelColor(x, y), QColor(0, 0, 0)) << x << "," << y;
    }
}

TEST_F(GraphPaintTest, CpuLineStandsAtTheSampleHeight) {
    UserStatsHistory h;
    // A full ring of equal samples makes the line flat, so the column read does not matter much.
    for (int i = 0; i < 64; ++i) h.AppendCpu(50);
    CPUHistoryGraphWidget graph;
    graph.resize(128, 117);
    graph.SetHistory(&h);
    const QImage image = graph.grab().toImage();
    // 117 - (100 * 50) / 100 = 67, in the middle of the graph and away from the path's start.
    const std::vector<int> rows = GreenRows(image, 64);
    ASSERT_FALSE(rows.empty());
    // Checking both ends within one row also proves the line is thin, not a filled area.
    EXPECT_LE(std::abs(rows.front() - 67), 1) << rows.front();
    EXPECT_LE(std::abs(rows.back() - 67), 1) << rows.back();
}

TEST_F(GraphPaintTest, DelayScaleFallsBackOnceTheLargeSampleHasScrolledOut) {
    UserStatsHistory h;
    h.AppendDelay(250);
    // With 64 newer samples, the 250 is pushed out of the ring.
    for (int i = 0; i < 64; ++i) h.AppendDelay(40);
    DelayHistoryGraphWidget graph;
    graph.resize(128, 117);
    graph.SetHistory(&h);
    // Appending small samples does not lower the scale; painting does, and writes the result back
    // into the record.
    EXPECT_EQ(h.delayScale, 300);
    (void)graph.grab();
    EXPECT_EQ(h.delayScale, 100);
    const QImage image = graph.grab().toImage();
    // 117 - (100 * 40) / 100 = 77.
    const std::vector<int> rows = GreenRows(image, 64);
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(std::abs(rows.front() - 77), 1) << rows.front();
    // A fresh record of zeros: the first paint raises the scale to 100, which stays.
    UserStatsHistory zeros;
    zeros.AppendDelay(0);
    graph.SetHistory(&zeros);
    (void)graph.grab();
    EXPECT_EQ(zeros.delayScale, 100);
    (void)graph.grab();
    EXPECT_EQ(zeros.delayScale, 100);
}

TEST_F(GraphPaintTest, ExtremeDelaysOnATallGraphStayInsideIt) {
    UserStatsHistory h;
    // The samples are stored as 0 and 600000 in turn, so the line swings over nearly the full
    // height. At scale 600100 the peaks lie at 4000 - 3983 * 600000 / 600100 = 18, a product too
    // large for 32 bits.
    for (int i = 0; i < 64; ++i) h.AppendDelay(i % 2 ? INT_MAX : INT_MIN);
    DelayHistoryGraphWidget graph;
    graph.resize(64, 4000);
    graph.SetHistory(&h);
    const QImage image = graph.grab().toImage();
    const std::vector<int> rows = GreenRows(image, 33);
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.front(), 17);
    EXPECT_LT(rows.back(), 4000);
}

}  // namespace
