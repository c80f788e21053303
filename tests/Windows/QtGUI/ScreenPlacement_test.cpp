/*
 * Checks the geometry of window placement: pulling a rectangle into a work area, scaling monitors
 * into an overview, and holding an aspect ratio while an edge is dragged. The tests pass plain
 * rectangles and compare exact results, so they open no window and do not depend on the real
 * screens. Table rows carry a text that tells which case failed.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <limits>

#include "Windows/QtGUI/ScreenPlacement.h"

namespace {
// Two screens side by side; the right one has a taskbar of 40 at its bottom.
const std::vector<ScreenArea> kScreens = {
    {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
    {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)},
};

struct FitCase {
    const char* what;
    QRect in;
    QRect out;
};
}  // namespace

TEST(FitRectToScreens, Cases) {
    // The centre chooses the screen first. For x 1800 and width 800 it lies at 2200, so the second
    // screen wins and x becomes 1920. For x 3100 and width 400 it lies at 3300, beyond both, but
    // the top-left corner is on the second screen: x = 3200 - 400 = 2800, y = 984 - 400 = 584.
    const FitCase cases[] = {
        {"inside stays", QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},
        {"past the bottom moves up", QRect(100, 900, 400, 300), QRect(100, 740, 400, 300)},
        {"centre on the second screen fits there", QRect(1800, 100, 800, 300), QRect(1920, 100, 800, 300)},
        {"too large shrinks to the work area", QRect(-50, -50, 3000, 2000), QRect(0, 0, 1920, 1040)},
        {"centre off-screen: a corner picks the screen", QRect(3100, 900, 400, 400), QRect(2800, 584, 400, 400)},
        {"on no screen: the primary", QRect(-5000, -5000, 300, 200), QRect(0, 0, 300, 200)},
        {"left of the screen moves right", QRect(-100, 200, 300, 200), QRect(0, 200, 300, 200)},
    };
    for (const FitCase& c : cases) EXPECT_EQ(FitRectToScreens(c.in, kScreens, 0), c.out) << c.what;
    EXPECT_EQ(FitRectToScreens(QRect(-5000, -5000, 300, 200), kScreens, 1), QRect(1920, 0, 300, 200))
        << "the primary need not be the first screen";
    EXPECT_EQ(FitRectToScreens(QRect(1, 2, 3, 4), {}, -1), QRect(1, 2, 3, 4)) << "no screens: unchanged";
}

TEST(MonitorLayout, ThumbnailsFitTheOverviewWithMargins) {
    // ScreenRect holds left, top, right and bottom, so the second monitor is 1280 wide, not 3200.
    const MonitorLayout layout({{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}});
    EXPECT_EQ(layout.unionRect, (ScreenRect{0, 0, 3200, 1080}));
    ASSERT_EQ(layout.monitors.size(), 2u);
    EXPECT_TRUE(layout.monitors[0].selected);
    EXPECT_FALSE(layout.monitors[1].selected);
    // s = min(200/1080, 500/3200) = 0.15625
    EXPECT_EQ(layout.monitors[0].thumbnail, (ScreenRect{20, 20, 320, 188}));
    // Right edges are 1920 * s + 20 = 320 and 3200 * s + 20 = 520. Heights are cut, not rounded:
    // 1080 * s = 168.75 ends at 188.
    EXPECT_EQ(layout.monitors[1].thumbnail, (ScreenRect{320, 20, 520, 180}));
    const MonitorLayout none(std::vector<ScreenRect>{});
    EXPECT_TRUE(none.monitors.empty());
}

namespace {
struct RatioCase {
    const char* what;
    QRect in;
    int edge;
    QRect out;
};
}  // namespace

TEST(AspectRatioConstraint, AdjustRect) {
    AspectRatioConstraint c;
    c.enabled = true;
    c.ratio = 16.0f / 9.0f;
    const QSize minimum(320, 180), maximum(1920, 1080);
    // The edges opposite the dragged ones stay put. A QRect built from two points includes both,
    // so at the minimum size the top-left case starts at 599 - 320 + 1 = 280 and 549 - 180 + 1 =
    // 370.
    const RatioCase cases[] = {
        {"right edge derives the height", QRect(0, 0, 640, 100), AspectRatioConstraint::kRight, QRect(0, 0, 640, 360)},
        {"bottom edge derives the width", QRect(0, 0, 100, 450), AspectRatioConstraint::kBottom,
         QRect(0, 0, 800, 450)},
        {"top-left below the minimum keeps the bottom-right corner", QRect(500, 500, 100, 50),
         AspectRatioConstraint::kTopLeft, QRect(QPoint(280, 370), QPoint(599, 549))},
        {"bottom-right beyond the maximum is clamped", QRect(0, 0, 4000, 3000), AspectRatioConstraint::kBottomRight,
         QRect(0, 0, 1920, 1080)},
        {"top edge below the minimum grows upward", QRect(1000, 0, 320, 100), AspectRatioConstraint::kTop,
         QRect(QPoint(1000, -80), QPoint(1319, 99))},
    };
    for (const RatioCase& rc : cases) EXPECT_EQ(c.AdjustRect(rc.in, rc.edge, minimum, maximum), rc.out) << rc.what;

    AspectRatioConstraint off;
    // 10 x 10 is below the minimum, so this also shows that a disabled constraint does not apply
    // the size limits.
    EXPECT_EQ(off.AdjustRect(QRect(0, 0, 10, 10), 8, minimum, maximum), QRect(0, 0, 10, 10));
    AspectRatioConstraint zero;
    zero.enabled = true;
    EXPECT_EQ(zero.AdjustRect(QRect(0, 0, 10, 10), 8, minimum, maximum), QRect(0, 0, 10, 10))
        << "a zero ratio leaves the rectangle";
    AspectRatioConstraint infinite;
    infinite.enabled = true;
    infinite.ratio = std::numeric_limits<float>::infinity();
    EXPECT_EQ(infinite.AdjustRect(QRect(0, 0, 640, 100), AspectRatioConstraint::kRight, minimum, maximum),
              QRect(0, 0, 640, 100))
        << "an infinite ratio leaves the rectangle";
    // A frame far wider than any screen, with no maximum size: the sizes derived at the
    // unlimited maximum are beyond an int and must saturate, not wrap.
    AspectRatioConstraint wide;
    wide.enabled = true;
    wide.ratio = 256.0f;
    // QWIDGETSIZE_MAX is 16777215, and 256 times that is about twice what an int holds. The
    // expected height stays small: 400 / 256 = 1.5625, rounded to 2.
    const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    EXPECT_EQ(wide.AdjustRect(QRect(0, 0, 400, 100), AspectRatioConstraint::kRight, QSize(0, 0), unlimited),
              QRect(0, 0, 400, 2));
}
