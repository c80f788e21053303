// The viewer's share window zoomed with its toolbar's buttons and dragged with the pan tool:
// a point of the view and a point of the sharer's screen stay paired whatever the zoom and the
// drag. A click there reaches the sharer at that point, the sharer's cursor at that point shows
// there, and a stroke begun there is drawn at that point of the sharer's screen. The pan tool is
// offered only while the picture is larger than the view; while it is on, the mouse drags the
// picture and nothing goes to the sharer.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "ApplicationLayer/AppShare/RemoteControlModel.h"
#include "Network/proto/ZumiRemoteControlMessage.pb.h"
#include "Windows/AppShare/annotation/AnnotationWidget.h"
#include "Windows/AppShare/feed/AppShareFeedWindow.h"
#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/QtGUI/QtZoomPanWidget.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "support/WaitUntil.h"
#include "QuietRemoteControlHooks.h"

namespace {

using namespace std::chrono_literals;
using namespace zmt::appshare::remote;

constexpr int kSharerW = 1920, kSharerH = 1080;

class ShareWindowZoomTest : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        UID::SetMyself(bob);
    }
    void TearDown() override {
        if (window) OnQt([&] {
                window->SetRemoteControlModel(nullptr);
                delete window;
            });
        window = nullptr;
        UID::SetMyself(UID());
        QtGUIFixture::TearDown();
    }

    // A new window showing a frame of the sharer's whole screen.
    void Open() {
        if (window) OnQt([&] {
                window->SetRemoteControlModel(nullptr);
                delete window;
            });
        OnQt([&] {
            window = new AppShareFeedWindow(zmt::appshare::U_Feed_ID_type{alice, 1});
            window->resize(800, 520);
            window->show();
        });
        Send(kSharerW, kSharerH);
        // Shown once the picture has been laid out at the fit of the view.
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                bool shown = false;
                OnQt([&] {
                    window->Video()->repaint();
                    const QSize view = window->ZoomPan()->size();
                    const double fit = std::min(double(view.width()) / kSharerW, double(view.height()) / kSharerH);
                    shown = window->Video()->VideoSize() == QSize(kSharerW, kSharerH) &&
                            std::abs(window->Video()->width() - kSharerW * fit) < 2;
                });
                return shown;
            },
            10s));
    }

    // A frame from the sharer, written through the back buffer and swapped as the core does.
    void Send(int w, int h) {
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, qRgb(30, 90, 160));
        ZumiQtVideoBufferInterface* buffer = nullptr;
        OnQt([&] { buffer = window->Video()->GetVideoBuffer(); });
        ZumiQtImageBufferInterface* back = buffer->GetBackBuffer();
        ASSERT_TRUE(back->SetFrameScaled({reinterpret_cast<const uint8_t*>(pixels.data())}, {w * 4}, w, h, kFrameARGB,
                                         0, QSize()));
        buffer->ReleaseBuffer(back);
        buffer->SwapBuffer(back);
    }

    // alice's share under bob's control, every press he sends kept.
    void Control() {
        RemoteControlModel::Hooks h = QuietRemoteControlHooks(bob);
        h.net.sendProtobuf = [this](const std::vector<UID>&,
                                    const zmt::appshare::remotecontrol::proto::RemoteControlMessage& m, bool) {
            Event e;
            if (FromProtobuf(m, e))
                if (const auto* p = std::get_if<mouse_press_t>(&e)) {
                    std::lock_guard<std::mutex> g(lock);
                    presses.push_back(*p);
                }
        };
        h.net.sendPack = [](const UID&, const std::shared_ptr<PackBuffer>&) {};
        model = RemoteControlModel::Create(alice, 1, h);
        model->Network().AddUser(alice);
        model->SetState(true, bob);
        OnQt([&] { window->SetRemoteControlModel(model); });
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                bool active = false;
                OnQt([&] { active = window->InputCaptureActive(); });
                return active;
            },
            10s));
    }

    std::vector<mouse_press_t> TakePresses() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<mouse_press_t> out;
        out.swap(presses);
        return out;
    }

    // Presses of the toolbar's zoom buttons: in for a positive count, out for a negative one.
    void Zoom(int presses) {
        OnQt([&] {
            QPushButton* button = presses > 0 ? window->ZoomInButton() : window->ZoomOutButton();
            for (int i = 0; i < std::abs(presses); ++i) QTest::mouseClick(button, Qt::LeftButton);
        });
    }

    // The mouse at a point of the view, as the window system delivers it: to whatever lies
    // under the pointer there (or holds the pointer). Qt thread.
    QPoint InWindow(QPoint atView) const { return window->ZoomPan()->mapTo(window, atView); }
    void Press(QPoint atView) { QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, InWindow(atView)); }
    void Move(QPoint atView) { QTest::mouseMove(window->windowHandle(), InWindow(atView)); }
    void Release(QPoint atView) { QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, InWindow(atView)); }

    // A drag with the left button over the view, from its centre by (dx, dy).
    void Drag(int dx, int dy) {
        OnQt([&] {
            const QPoint from = window->ZoomPan()->rect().center();
            Press(from);
            for (int step = 1; step <= 4; ++step) Move(from + QPoint(dx * step / 4, dy * step / 4));
            Release(from + QPoint(dx, dy));
        });
    }

    void Wheel(int delta) {
        OnQt([&] {
            QWidget* view = window->ZoomPan();
            const QPointF at = QPointF(view->rect().center());
            QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view, &event);
        });
    }

    UID alice{"alice", "zumi.com", "desk"};
    UID bob{"bob", "zumi.com", "desk"};
    AppShareFeedWindow* window = nullptr;
    std::shared_ptr<RemoteControlModel> model;
    std::mutex lock;
    std::vector<mouse_press_t> presses;
};

// Where the sharer's screen is shown in a view of size `view`: which point of his screen lies
// at a point of the view, told from what the user did, not from the window's workings.
struct Expected {
    enum Place { kFitted, kCentred, kTopLeft, kBottomRight };
    Place place;
    int zoomPresses;  // net presses of Zoom In (negative: Zoom Out)

    double Scale(QSize view) const {
        const double fit = std::min(double(view.width()) / kSharerW, double(view.height()) / kSharerH);
        // Never below the fit, never above four times the sharer's own pixels.
        return std::min(fit * std::pow(1.15, std::max(0, zoomPresses)), 4.0);
    }
    QPointF SharerPoint(QPoint at, QSize view) const {
        const double s = Scale(view);
        switch (place) {
        case kFitted:
        case kCentred:
            // The view's centre shows the middle of his screen.
            return {kSharerW / 2.0 + (at.x() - view.width() / 2.0) / s, kSharerH / 2.0 + (at.y() - view.height() / 2.0) / s};
        case kTopLeft:
            // Dragged as far as it goes: his top-left corner lies at the view's.
            return {at.x() / s, at.y() / s};
        case kBottomRight:
            return {kSharerW - (view.width() - at.x()) / s, kSharerH - (view.height() - at.y()) / s};
        }
        return {};
    }
};

struct Case {
    const char* name;
    int zoomPresses;
    QPoint drag;  // with the pan tool, while bob controls the share
    Expected::Place place;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases{
        {"the fit, unzoomed: a drag moves nothing", 0, {300, 200}, Expected::kFitted},
        {"zoomed out past the fit: it stays at the fit", -3, {-300, -200}, Expected::kFitted},
        {"zoomed in once, not dragged", 1, {0, 0}, Expected::kCentred},
        {"zoomed in four times, not dragged", 4, {0, 0}, Expected::kCentred},
        {"zoomed in, dragged right and down past the edge", 4, {2000, 2000}, Expected::kTopLeft},
        {"zoomed in, dragged left and up past the edge", 4, {-2000, -2000}, Expected::kBottomRight},
        {"zoomed to the ceiling, dragged to the top left", 30, {9000, 9000}, Expected::kTopLeft},
        {"zoomed to the ceiling, dragged to the bottom right", 30, {-9000, -9000}, Expected::kBottomRight},
    };
    return cases;
}

// The points of the view each case checks: the centre, both corners and two between.
std::vector<QPoint> PointsOf(QSize view) {
    const int w = view.width(), h = view.height();
    return {{w / 2, h / 2}, {2, 2}, {w - 3, h - 3}, {w / 4, h * 3 / 4}, {w * 3 / 5, h / 5}};
}

TEST_F(ShareWindowZoomTest, AClickTheSharersCursorAndADrawingStayOnTheSamePointOfHisScreen) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Open();
        if (HasFatalFailure()) return;
        Control();
        if (HasFatalFailure()) return;
        Zoom(c.zoomPresses);
        // The drag is the pan tool's (offered only while there is something to drag); with
        // the tool on, the drag reaches the sharer not at all. Without it, it is his.
        bool offered = false;
        OnQt([&] { offered = window->PanButton()->isEnabled(); });
        EXPECT_EQ(offered, c.place != Expected::kFitted);
        if (offered) {
            OnQt([&] { QTest::mouseClick(window->PanButton(), Qt::LeftButton); });
            OnQt([&] { EXPECT_FALSE(window->InputCaptureActive()); });
        }
        Drag(c.drag.x(), c.drag.y());
        EXPECT_EQ(TakePresses().size(), offered ? 0u : 1u);
        if (offered) OnQt([&] { QTest::mouseClick(window->PanButton(), Qt::LeftButton); });
        OnQt([&] { EXPECT_TRUE(window->InputCaptureActive()); });

        QSize view;
        double s = 0;
        OnQt([&] { view = window->ZoomPan()->size(); });
        const Expected expected{c.place, c.zoomPresses};
        s = expected.Scale(view);
        OnQt([&] { EXPECT_NEAR(window->ZoomPan()->Scale(), s, 0.002); });
        // One shown pixel either way, in the sharer's pixels, and one for his rounding.
        const double slack = 1.5 / s + 1;
        for (const QPoint& at : PointsOf(view)) {
            SCOPED_TRACE("view point " + std::to_string(at.x()) + "," + std::to_string(at.y()));
            const QPointF wanted = expected.SharerPoint(at, view);
            if (wanted.x() < 0 || wanted.y() < 0 || wanted.x() > kSharerW || wanted.y() > kSharerH) {
                // Beside the fitted picture: nothing of his screen, and a click there is not his.
                OnQt([&] {
                    Press(at);
                    Release(at);
                });
                EXPECT_TRUE(TakePresses().empty());
                continue;
            }
            // A click there reaches him there.
            OnQt([&] {
                Press(at);
                Release(at);
            });
            const std::vector<mouse_press_t> sent = TakePresses();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_NEAR(sent[0].x, wanted.x(), slack);
            EXPECT_NEAR(sent[0].y, wanted.y(), slack);
            // His cursor at that point of his screen shows there.
            OnQt([&] {
                window->SetCursorPosition(int(std::lround(wanted.x())), int(std::lround(wanted.y())));
                const QPoint mark = window->CursorLabel()->mapTo(window->ZoomPan(), QPoint(0, 0));
                EXPECT_NEAR(mark.x(), at.x(), 2.5);
                EXPECT_NEAR(mark.y(), at.y(), 2.5);
            });
        }
    }
}

TEST_F(ShareWindowZoomTest, AStrokeBegunOnTheZoomedPictureIsDrawnAtThatPointOfTheSharersScreen) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Open();
        if (HasFatalFailure()) return;
        zmt::appshare::annotation::CAnnotationModel::Links l;
        l.self = [this] { return bob; };
        l.send = [](const std::vector<UID>&, const zmt::appshare::annotation::proto::ItemOperationWrapper&, bool) {};
        l.after = [](uint64_t, std::function<void()>) {};
        l.random = [] { return uint16_t(9); };
        auto drawing = zmt::appshare::annotation::CAnnotationModel::Create({alice, 1}, l);
        OnQt([&] { window->SetAnnotationModel(drawing); });
        Zoom(c.zoomPresses);
        // Not controlling, the picture drags with the mouse without the pan tool.
        Drag(c.drag.x(), c.drag.y());
        QSize view;
        OnQt([&] { view = window->ZoomPan()->size(); });
        const Expected expected{c.place, c.zoomPresses};
        const double s = expected.Scale(view);
        const double slack = 1.5 / s + 1;
        // The pen, then a short stroke at each point that shows the sharer's screen.
        OnQt([&] { QTest::mouseClick(window->PenButton(), Qt::LeftButton); });
        OnQt([&] { ASSERT_EQ(window->Canvas()->Mode(), kAnnotationPen); });
        size_t drawn = 0;
        for (const QPoint& at : PointsOf(view)) {
            SCOPED_TRACE("view point " + std::to_string(at.x()) + "," + std::to_string(at.y()));
            const QPointF wanted = expected.SharerPoint(at, view);
            if (wanted.x() < 0 || wanted.y() < 0 || wanted.x() > kSharerW || wanted.y() > kSharerH) continue;
            // Towards the middle, so the stroke stays on the view.
            const int dx = at.x() > view.width() / 2 ? -10 : 10;
            OnQt([&] {
                Press(at);
                Move(at + QPoint(dx, 0));
                Move(at + QPoint(2 * dx, 0));
                Release(at + QPoint(2 * dx, 0));
            });
            ++drawn;
            std::vector<std::shared_ptr<zmt::appshare::annotation::CAnnotationItem>> items;
            OnQt([&] { items = window->Canvas()->Items(); });
            ASSERT_EQ(items.size(), drawn);
            // The newest stroke: its first point is where it began on his screen.
            const zmt::appshare::annotation::CAnnotationLine* line = nullptr;
            for (const auto& item : items)
                if (auto* l2 = dynamic_cast<zmt::appshare::annotation::CAnnotationLine*>(item.get()))
                    if (!line || l2->zOrder > line->zOrder) line = l2;
            ASSERT_NE(line, nullptr);
            ASSERT_FALSE(line->points.empty());
            EXPECT_NEAR(line->position.x + line->points[0].x, wanted.x(), slack);
            EXPECT_NEAR(line->position.y + line->points[0].y, wanted.y(), slack);
        }
        EXPECT_GT(drawn, 0u);
    }
}

// The sharer's frame sent at half size while bob's view is zoomed: the picture stays as large
// as it was, and Zoom In never makes it smaller, up to four times his screen's own pixels;
// Zoom Out still shrinks it. The control: the same at the frame's full size.
TEST_F(ShareWindowZoomTest, AFrameSentSmallerKeepsTheZoomedPictureAsLargeAndZoomInNeverShrinksIt) {
    struct Step {
        const char* name;
        int presses;  // of Zoom In (negative: Zoom Out) before the check
        QSize frame;  // then sent
    };
    Open();
    ASSERT_FALSE(HasFatalFailure());
    const auto shownWidth = [&] {
        int w = 0;
        OnQt([&] { w = window->Video()->width(); });
        return w;
    };
    const auto framed = [&](QSize frame) {
        return zumi_test::WaitUntil(
            [&] {
                bool shown = false;
                OnQt([&] {
                    window->Video()->repaint();
                    shown = window->Video()->VideoSize() == frame;
                });
                OnQt([] {});  // the layout that follows a new size
                return shown;
            },
            10s);
    };
    int before = shownWidth();
    for (const Step& step : std::vector<Step>{{"full size, zoomed in", 3, {1920, 1080}},
                                              {"sent at half", 0, {960, 540}},
                                              {"at half, zoomed in", 3, {960, 540}},
                                              {"at half, up to the ceiling", 40, {960, 540}},
                                              {"back to full size", 0, {1920, 1080}},
                                              {"at full size, zoomed out", -2, {1920, 1080}}}) {
        SCOPED_TRACE(step.name);
        Zoom(step.presses);
        const int zoomed = shownWidth();
        if (step.presses > 0) {
            EXPECT_GT(zoomed, before);
        } else if (step.presses < 0) {
            EXPECT_LT(zoomed, before);
        }
        // Never past four times the sharer's own 1920 pixels.
        EXPECT_LE(zoomed, 4 * 1920 + 1);
        Send(step.frame.width(), step.frame.height());
        ASSERT_TRUE(framed(step.frame));
        EXPECT_NEAR(shownWidth(), zoomed, 2) << "the frame's new size changed the picture's";
        before = shownWidth();
    }
    EXPECT_NEAR(before, 4 * 1920 / (1.15 * 1.15), 3);
}

// The pan tool: offered only while the picture is larger than the view; on, it leaves the
// drawing tools off, lets the mouse drag and the wheel zoom while the viewer controls; a
// drawing tool or the colour choice turns it off; zoomed back to the fit, it is withdrawn and
// turned off.
TEST_F(ShareWindowZoomTest, ThePanToolIsOfferedWhileThePictureCanBeDraggedAndSuspendsRemoteControl) {
    Open();
    ASSERT_FALSE(HasFatalFailure());
    Control();
    ASSERT_FALSE(HasFatalFailure());
    float fit = 0;
    OnQt([&] {
        fit = window->ZoomPan()->Scale();
        EXPECT_FALSE(window->PanButton()->isEnabled());
    });
    // Controlling without the pan tool: the wheel and a drag are the sharer's, the view stays.
    Wheel(120);
    Drag(200, 0);
    OnQt([&] { EXPECT_FLOAT_EQ(window->ZoomPan()->Scale(), fit); });
    EXPECT_EQ(TakePresses().size(), 1u) << "the drag's press goes to the sharer";

    Zoom(2);
    QPoint before;
    OnQt([&] {
        EXPECT_NEAR(window->ZoomPan()->Scale(), fit * 1.15 * 1.15, 0.002);
        EXPECT_TRUE(window->PanButton()->isEnabled());
        before = window->Video()->pos();
    });
    // Still controlling: a drag is the sharer's and does not move the picture.
    Drag(100, 0);
    EXPECT_EQ(TakePresses().size(), 1u);
    OnQt([&] { EXPECT_EQ(window->Video()->pos(), before); });

    // The pan tool on, with the pen: the pen goes off, the drag moves the picture and nothing
    // reaches the sharer; the wheel zooms.
    OnQt([&] {
        QTest::mouseClick(window->PenButton(), Qt::LeftButton);
        EXPECT_EQ(window->Canvas()->Mode(), kAnnotationPen);
        QTest::mouseClick(window->PanButton(), Qt::LeftButton);
        EXPECT_TRUE(window->PanMode());
        EXPECT_EQ(window->Canvas()->Mode(), kAnnotationNone);
        EXPECT_FALSE(window->PenButton()->isChecked());
    });
    // The capture follows on the next turn of the window's event loop.
    OnQt([&] { EXPECT_FALSE(window->InputCaptureActive()); });
    Drag(50, 0);
    OnQt([&] { EXPECT_GT(window->Video()->pos().x(), before.x() + 60); });
    Wheel(120);
    OnQt([&] { EXPECT_GT(window->ZoomPan()->Scale(), fit * 1.15 * 1.15 * 1.1); });
    EXPECT_TRUE(TakePresses().empty());

    // The pen again turns the pan tool off, and control comes back.
    OnQt([&] {
        QTest::mouseClick(window->PenButton(), Qt::LeftButton);
        EXPECT_FALSE(window->PanMode());
    });
    OnQt([&] {
        EXPECT_TRUE(window->InputCaptureActive());
        QTest::mouseClick(window->PenButton(), Qt::LeftButton);
        QTest::mouseClick(window->PanButton(), Qt::LeftButton);
        EXPECT_TRUE(window->PanMode());
        // So does the colour choice.
        QTest::mouseClick(window->ColorButton(), Qt::LeftButton);
        EXPECT_FALSE(window->PanMode());
        QTest::mouseClick(window->ColorButton(), Qt::LeftButton);
        QTest::mouseClick(window->PanButton(), Qt::LeftButton);
        EXPECT_TRUE(window->PanMode());
    });
    // Zoomed back until nothing is left to drag: the tool is withdrawn and off.
    Zoom(-10);
    OnQt([&] {
        EXPECT_FLOAT_EQ(window->ZoomPan()->Scale(), fit);
        EXPECT_FALSE(window->PanButton()->isEnabled());
        EXPECT_FALSE(window->PanMode());
    });
    OnQt([&] { EXPECT_TRUE(window->InputCaptureActive()); });
}

}  // namespace

// The sharer's cursor comes from his side: a position far off his screen (a faulty or hostile
// peer) puts the label on the edge of the picture, not at a coordinate that does not convert;
// a position on his screen, the control, shows at its point, at the fit and zoomed in.
TEST_F(ShareWindowZoomTest, ASharersCursorFarOffHisScreenStaysOnTheEdgeOfThePicture) {
    constexpr int kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    struct Position {
        const char* name;
        int x, y;
        // Where the label goes, as a fraction of the picture (0 its left or top edge, 1 its
        // right or bottom one).
        double fx, fy;
    };
    const std::vector<Position> positions{
        {"the middle of his screen (control)", kSharerW / 2, kSharerH / 2, 0.5, 0.5},
        {"a quarter of his screen (control)", kSharerW / 4, kSharerH * 3 / 4, 0.25, 0.75},
        {"far right and far above", kMax, kMin, 1, 0},
        {"far left and far below", kMin, kMax, 0, 1},
        {"far right and far below", kMax, kMax, 1, 1},
    };
    for (int zoomPresses : {0, 4, 30}) {
        SCOPED_TRACE("zoom presses " + std::to_string(zoomPresses));
        Open();
        if (HasFatalFailure()) return;
        Zoom(zoomPresses);
        for (const Position& p : positions) {
            SCOPED_TRACE(p.name);
            OnQt([&] {
                window->SetCursorPosition(p.x, p.y);
                const QRect picture = window->Canvas()->geometry();
                const QPoint mark = window->CursorLabel()->pos();
                EXPECT_TRUE(window->CursorLabel()->isVisible());
                EXPECT_NEAR(mark.x(), picture.x() + p.fx * picture.width(), 2.5) << picture.width();
                EXPECT_NEAR(mark.y(), picture.y() + p.fy * picture.height(), 2.5) << picture.height();
            });
        }
    }
}
