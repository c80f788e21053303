// Where the sharer's toolbar may go while it is dragged inside the frame (its visible part three
// pixels inside every edge, a folded toolbar by its tab alone), and where Move may take a
// desktop share's frame (inside the screens wherever it fits).
#include <gtest/gtest.h>

#include <QPushButton>

#include "Windows/AppShare/overlay/AppShareOverlay.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

struct FrameCase {
    const char* name;
    QPoint proposed;
    QRect visible;  // in toolbar coordinates
    QPoint expected;
};

TEST(AppShareToolbarPlacement, ADraggedToolbarKeepsItsVisiblePartInsideTheFrame) {
    // The frame's window: 100,50 to 899,649 (800 x 600).
    const QRect frame(100, 50, 800, 600);
    const QRect bar(0, 0, 300, 40);
    const QRect tab(300, 0, 18, 40);  // folded: the tab at the bar's right end
    const FrameCase cases[] = {
        {"inside stays", {400, 300}, bar, {400, 300}},
        {"past the right edge", {700, 300}, bar, {900 - 300 - 3, 300}},
        {"exactly at the right limit", {597, 300}, bar, {597, 300}},
        {"past the left edge", {50, 300}, bar, {103, 300}},
        {"above the top", {400, 0}, bar, {400, 53}},
        {"below the bottom", {400, 700}, bar, {400, 650 - 40 - 3}},
        {"a corner", {-500, 2000}, bar, {103, 607}},
        // Folded, the window may lie left of the frame by the tab's offset: only the tab is in.
        {"folded past the left edge", {-400, 300}, tab, {103 - 300, 300}},
        {"folded past the right edge", {900, 300}, tab, {900 - 300 - 18 - 3, 300}},
        // Wider than the frame: its right edge stays inside.
        {"wider than the frame", {0, 300}, QRect(0, 0, 900, 40), {900 - 900 - 3, 300}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppShareToolbar::ClampIntoFrame(c.proposed, c.visible, frame), c.expected);
    }
}

TEST(AppShareToolbarPlacement, AMovedDesktopFrameStaysOnTheScreens) {
    const QRect screens(0, 0, 1280, 1024);
    const QSize size(401, 301);
    EXPECT_EQ(AppShareToolbar::ClampIntoBounds({200, 150}, size, screens), QPoint(200, 150));
    EXPECT_EQ(AppShareToolbar::ClampIntoBounds({-50, 150}, size, screens), QPoint(0, 150));
    EXPECT_EQ(AppShareToolbar::ClampIntoBounds({1000, -20}, size, screens), QPoint(1280 - 401, 0));
    EXPECT_EQ(AppShareToolbar::ClampIntoBounds({879, 723}, size, screens), QPoint(879, 723));
    EXPECT_EQ(AppShareToolbar::ClampIntoBounds({880, 724}, size, screens), QPoint(879, 723));
}

TEST(AppShareToolbarPlacement, TheToolbarIsItsBarAndATabAndFoldedOnlyTheTabShows) {
    TestApp();
    AppShareToolbar toolbar;
    const QSize whole = toolbar.sizeHint();
    EXPECT_EQ(toolbar.VisiblePart(), QRect(QPoint(0, 0), whole));
    EXPECT_FALSE(toolbar.Collapsed());
    // Without a frame there is nothing to fold into: the tab does nothing.
    toolbar.p_OnBtnExpandCollapse();
    EXPECT_FALSE(toolbar.Collapsed());
    const QRect tab = toolbar.ExpandCollapseButton()->geometry();
    EXPECT_EQ(tab.right(), whole.width() - 1);
    EXPECT_EQ(tab.height(), whole.height());
    // Snap to Top and Move are not offered until a frame asks for them.
    EXPECT_TRUE(toolbar.SnapToTopButton()->isHidden());
    EXPECT_TRUE(toolbar.MoveButton()->isHidden());
    EXPECT_TRUE(toolbar.SnappedToTop());
}

}  // namespace
