/*
 * Runs the window base class, its snapping, its resize strips and the closing of modal children
 * against real widgets. Most tests hand a closure to OnQt, which runs it on the service's Qt
 * thread and returns when it is done, so locals may be captured by reference. The snapping tests
 * call the snapper directly in the order of a drag: OnEnterSizeMove with the start position,
 * OnMoving with the current one, then OnExitSizeMove where a second drag follows. The edge
 * matching test needs no window, since it works on plain rectangles.
 */
#include "Windows/QtGUI/CQtWindow.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QVBoxLayout>
#include <cstdlib>
#include <set>

#include "QtGUITestSupport.h"
#include "QtTestApplication.h"

namespace {
// A frameless window that takes part in snapping. Its frame, not its client area, ends up on the
// requested rectangle, so tests can calculate with the numbers they pass in.
class SnapWindow : public CQtWindow {
public:
    explicit SnapWindow(QRect geometry, int group = 102) {
        m_snappingEnabled = true;
        m_snapGroup = group;
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(geometry);
        show();
        // Snapping works on frame rectangles; place the frame where asked.
        const QSize margins = frameGeometry().size() - size();
        resize(geometry.size() - margins);
        // For a top-level window move() places the frame, while setGeometry() places the client
        // area, so the position is set once more here.
        move(geometry.topLeft());
    }
};

// Windows are built on the Qt thread of a running service, which registers them.
using WindowTest = QtGUIFixture;

TEST_F(WindowTest, RendersWidgetTreeToPicture) {
    OnQt([&] {
        CQtWindow window;
        auto* central = new QWidget;
        central->setStyleSheet("background: #f4f4f4;");
        auto* layout = new QVBoxLayout(central);
        auto* title = new QLabel("Meeting with Dr. Example");
        title->setStyleSheet("font-size: 16pt; color: #202020;");
        layout->addWidget(title);
        auto* button = new QPushButton("Join");
        button->setStyleSheet("background: #64A134; color: white; padding: 8px;");
        layout->addWidget(button);
        window.setCentralWidget(central);
        new CQtResizeControls(&window);
        window.resize(320, 160);
        window.show();

        const QImage picture = window.grab().toImage();
        // grab() returns device pixels: at a ratio of 2 the picture is 640 by 320.
        EXPECT_EQ(picture.size(), QSize(320, 160) * picture.devicePixelRatio());
        std::set<QRgb> colours;
        // Every second pixel in both directions is enough. An unpainted picture would give a
        // single colour, while background, button and smoothed text give more than three.
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2) colours.insert(picture.pixel(x, y));
        EXPECT_GT(colours.size(), 3u) << "the picture is blank";

        const char* artefacts = std::getenv("TEST_ARTEFACT_DIR");
        // An unset and an empty variable both fall back to the current directory.
        const QString dir = artefacts && *artefacts ? QString::fromLocal8Bit(artefacts) : QDir::currentPath();
        EXPECT_TRUE(picture.save(QDir(dir).filePath("cqtwindow_render.png"), "PNG"));
    });
}

TEST_F(WindowTest, RegistersWithIncreasingIdsAndUnregisters) {
    OnQt([&] {
        int firstId;
        {
            CQtWindow a, b;
            // The first id is read rather than assumed, so only the step of one between windows
            // matters.
            firstId = a.WindowId();
            EXPECT_EQ(b.WindowId(), firstId + 1);
            EXPECT_EQ(QtGUI::Instance()->GetWindow(firstId), &a);
            // The vector comparison also fixes the order, which is that of construction.
            EXPECT_EQ(RegisteredWindows(), (std::vector<CQtWindow*>{&a, &b}));
        // The service's show and close operations reach the window base through this.
        EXPECT_EQ(dynamic_cast<IQtWindowActions*>(QtGUI::Instance()->GetWindow(firstId)), &a);
            EXPECT_EQ(a.QueryInterface(std::type_index(typeid(int))), nullptr);
            b.show();
            // Window a is registered but was never shown, so it must not be listed here.
            EXPECT_EQ(VisibleWindows(), std::vector<CQtWindow*>{&b});
        }
        // Both destructors have run at the end of the inner scope, and each must have taken its
        // window off the list.
        EXPECT_TRUE(RegisteredWindows().empty());
    });
}

// A window made where no Qt thread service runs stays unregistered.
class NoServiceWindowTest : public QtTest {};

TEST_F(NoServiceWindowTest, KeepsIdZero) {
    // With a service running the window would be given an id, so the test stops here if one is
    // left over.
    ASSERT_FALSE(QtGUI::Instance());
    CQtWindow unregistered;
    EXPECT_EQ(unregistered.WindowId(), 0);
    EXPECT_TRUE(RegisteredWindows().empty());
}

TEST(SnapEdgeMatching, NearestWithinLimitAndXFirstOnTies) {
    SnapEdges moving, targets;
    // The far edge is left plus width, 150, and not QRect::right(), which would be 149.
    moving.Add(QRect(100, 100, 50, 50));  // edges x 100, 150; y 100, 150
    targets.Add(QRect(170, 80, 100, 100));  // left edge 20 away
    // The nearest pair is 150 and 170, and the limit of 20 is inclusive. The y ranges 100 to 150
    // and 80 to 180 overlap, which a vertical edge needs in order to count.
    auto x = FindVerticalEdgeSnap(moving, targets, 20);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->offset, 20);

    SnapEdges far;
    far.Add(QRect(171, 80, 100, 100));  // 21 away
    EXPECT_FALSE(FindVerticalEdgeSnap(moving, far, 20));

    SnapEdges corner;  // touches only diagonally: ranges do not overlap
    // Its left edge is only 10 away from 150, but its y range 200 to 220 does not meet 100 to 150.
    corner.Add(QRect(160, 200, 20, 20));
    EXPECT_FALSE(FindVerticalEdgeSnap(moving, corner, 20));

    SnapEdges both;  // x and y offsets equal: x wins
    // The first rectangle offers x 160 against 150, the second y 160 against 150, so both offsets
    // are 10. Neither offers a match on the other axis, because its range there does not overlap.
    both.Add(QRect(160, 80, 100, 60));
    both.Add(QRect(90, 160, 50, 50));
    auto snap = FindSnap(moving, both);
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->xSnap);
    EXPECT_EQ(snap->match.offset, 10);

    SnapEdges nearerY;  // a strictly nearer y edge wins
    nearerY.Add(QRect(160, 80, 100, 60));
    // With the top edge at 159 the y offset is 9, which beats the x offset of 10.
    nearerY.Add(QRect(90, 159, 50, 50));
    snap = FindSnap(moving, nearerY);
    ASSERT_TRUE(snap);
    EXPECT_FALSE(snap->xSnap);
    EXPECT_EQ(snap->match.offset, 9);
}

TEST_F(WindowTest, DockedBlockMovesWithItsTopLeftMember) {
    OnQt([&] {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Staying 200 pixels inside the work area keeps the screen edges out of snapping range
        // during the moves below.
        const QPoint origin = area.topLeft() + QPoint(200, 200);
        SnapWindow leader(QRect(origin, QSize(100, 80)));
        SnapWindow docked(QRect(origin + QPoint(100, 0), QSize(100, 80)));   // edge to edge
        SnapWindow other(QRect(origin + QPoint(400, 300), QSize(50, 50)), 7);
        // Same group as the leader, but it lies inside it, at 50 to 80 by 40 to 70, and shares no
        // edge, so it is not docked.
        SnapWindow overlapping(QRect(origin + QPoint(50, 40), QSize(30, 30)));

        CQtWindowSnapper* snapper = leader.Snapper();
        const auto windows = RegisteredWindows();
        snapper->OnEnterSizeMove(windows, QPoint(0, 0));
        EXPECT_TRUE(snapper->IsGroupLeader());
        EXPECT_EQ(snapper->Group().size(), 2u);
        EXPECT_FALSE(snapper->Group().count(&overlapping));
        // The drag started at (0, 0), so this position is also the distance moved. No edge comes
        // into range, and the result is the plain shift.
        const QRect moved = snapper->OnMoving(windows, QPoint(-40, -100));
        EXPECT_EQ(moved.topLeft(), origin + QPoint(-40, -100));
        // OnMoving itself carries the docked window along: 100 - 40 gives 60, and the top follows
        // to -100.
        EXPECT_EQ(docked.frameGeometry().topLeft(), origin + QPoint(60, -100));
        snapper->OnExitSizeMove();

        // The right member leaves the block alone and snaps to the other window's edge.
        docked.move(origin + QPoint(100, 0));
        // Both windows return to their first places before the next drag, since that one collects
        // its group from the current positions.
        leader.move(origin);
        CQtWindowSnapper* alone = docked.Snapper();
        alone->OnEnterSizeMove(windows, QPoint(0, 0));
        EXPECT_FALSE(alone->IsGroupLeader());
        const QRect r = alone->OnMoving(windows, QPoint(15, 0));  // 15 from the leader's right edge
        // The left edge would land at 115, within 20 of the leader's right edge at 100, so it is
        // pulled back to 100.
        EXPECT_EQ(r.left(), origin.x() + 100);
        EXPECT_EQ(leader.frameGeometry().topLeft(), origin);
    });
}

TEST_F(WindowTest, ScreenEdgeSnapsAtTwentyNotTwentyOne) {
    OnQt([&] {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        for (int gap : {20, 21}) {
            SnapWindow w(QRect(area.topLeft() + QPoint(100, 100), QSize(100, 100)));
            // The window is passed as the only one, which leaves the screen edges as the only
            // targets. It sits 100 below the top, out of range of that edge.
            w.Snapper()->OnEnterSizeMove({&w}, QPoint(0, 0));
            const QRect r = w.Snapper()->OnMoving({&w}, QPoint(area.left() + gap - 100, 0));
            EXPECT_EQ(r.left(), gap == 20 ? area.left() : area.left() + 21) << gap;
        }
    });
}

TEST_F(WindowTest, ResizeControlsFollowTheWindowAndSwallowPresses) {
    OnQt([&] {
        QWidget target;
        target.resize(200, 100);
        CQtResizeControls controls(&target);
        controls.UpdateGeometry();
        EXPECT_EQ(controls.TopStrip()->geometry(), QRect(0, 0, 200, 4));
        // The strips are 4 thick. The bottom one stops 12 short of the right end to leave the
        // corner to the grip, and the side strips run between top and bottom: 100 - 4 - 4 = 92.
        EXPECT_EQ(controls.BottomStrip()->geometry(), QRect(0, 96, 188, 4));
        EXPECT_EQ(controls.RightStrip()->geometry(), QRect(196, 4, 4, 92));
        EXPECT_EQ(controls.LeftStrip()->geometry(), QRect(0, 4, 4, 92));
        EXPECT_EQ(controls.Grip()->pos(), QPoint(185, 85));
        target.setLayoutDirection(Qt::RightToLeft);
        controls.UpdateGeometry();
        // Right-to-left layout moves the grip to the left corner, and only its x changes.
        EXPECT_EQ(controls.Grip()->pos(), QPoint(3, 85));

        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        EXPECT_TRUE(controls.eventFilter(controls.TopStrip(), &press));
        // False lets the press go on to the size grip, which does its own resizing.
        EXPECT_FALSE(controls.eventFilter(controls.Grip(), &press));
    });
}

TEST_F(WindowTest, CloseModalChildrenDetachesModalOnes) {
    OnQt([&] {
        QWidget owner;
        auto* modal = new QDialog(&owner);
        modal->setWindowModality(Qt::WindowModal);
        auto* plain = new QWidget(&owner);
        // Nested below a widget that is not modal, so the search has to go deeper than direct
        // children.
        auto* nestedModal = new QDialog(plain);
        nestedModal->setWindowModality(Qt::ApplicationModal);
        // QPointer turns null when its object is destroyed, so deletion can be checked without
        // touching a dead pointer.
        QPointer<QDialog> m1(modal), m2(nestedModal);
        CloseModalChildren(&owner);
        EXPECT_EQ(modal->parent(), nullptr);
        EXPECT_EQ(nestedModal->parent(), nullptr);
        EXPECT_EQ(plain->parent(), &owner);
        // The dialogs are detached at once but deleted later. Control does not return to the event
        // loop inside this closure, so the pending deletions are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(m1.isNull());
        EXPECT_TRUE(m2.isNull());
    });
}
}  // namespace
