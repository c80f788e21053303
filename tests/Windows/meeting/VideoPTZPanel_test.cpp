// The pan-tilt-zoom panel over a video window's picture, with pointer input on an offscreen
// window: when it shows, its 3 s hiding after the pointer rests, the pad in use holding it,
// and the calls that hide it at once.
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/meeting/PTZControlWidget.h"
#include "Windows/meeting/VideoPTZPanel.h"

namespace {

class VideoPTZPanelTest : public QtGUIFixture {
protected:
    // Qt's main thread is the first one of the process that made a Qt object, and timers run
    // only there or in a QThread: after a case that made its application on the test thread,
    // the Qt service's thread has none. The panel's hiding is a timer, so the case runs in a
    // child process of its own, where the service's thread comes first. Its failures are on
    // the child's output; its exit code says whether there were any.
    template <class F>
    void InAProcessOfItsOwn(F body) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                body();
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
};

struct PanelWindow {
    QWidget window;
    QWidget* beside;
    VideoRenderWidget* video;
    VideoPTZPanel* ptz;
    bool paused = false;
    PanelWindow() {
        window.resize(700, 400);
        auto* layout = new QHBoxLayout(&window);
        beside = new QWidget(&window);
        beside->setFixedWidth(150);
        layout->addWidget(beside);
        video = new VideoRenderWidget(&window);
        layout->addWidget(video);
        ptz = new VideoPTZPanel(&window, video, UID("bob", "example.org"), 0, [this] { return paused; },
                                PTZCameraCommands{});
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void PointerOnVideo(QPoint at = {60, 60}) { QTest::mouseMove(video, at); }
    void PointerAway() { QTest::mouseMove(beside, {20, 20}); }
    bool Shown() const { return ptz->Panel()->isVisible(); }
};

TEST_F(VideoPTZPanelTest, ShowsWhileThePointerMovesOverTheVideoAndHidesThreeSecondsAfterItRests) {
    InAProcessOfItsOwn([this] {
        OnQt([] {
            PanelWindow w;
            w.PointerAway();
            w.ptz->SetPTZCameraConnected(true);
            EXPECT_FALSE(w.Shown()) << "the pointer is elsewhere";
            w.PointerOnVideo();
            ASSERT_TRUE(w.video->underMouse());
            EXPECT_TRUE(w.Shown());
            EXPECT_TRUE(w.ptz->HideTimer()->isActive());
            QElapsedTimer rested;
            rested.start();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Shown(); }, 30000));
            EXPECT_GE(rested.elapsed(), 2800);
            EXPECT_TRUE(w.video->underMouse()) << "hidden with the pointer still there";
            w.PointerOnVideo({70, 64});
            EXPECT_TRUE(w.Shown()) << "the next movement brings it back";

            // The pad in use holds it; let go, the countdown starts again.
            emit w.ptz->Control()->OnPTZWidgetInUse(true);
            EXPECT_FALSE(w.ptz->HideTimer()->isActive());
            w.PointerOnVideo({72, 66});
            EXPECT_FALSE(w.ptz->HideTimer()->isActive()) << "movement does not restart it while in use";
            emit w.ptz->Control()->OnPTZWidgetInUse(false);
            EXPECT_TRUE(w.ptz->HideTimer()->isActive());

            w.PointerAway();
            EXPECT_FALSE(w.Shown()) << "leaving the video hides it at once";
            EXPECT_FALSE(w.ptz->HideTimer()->isActive());
        });
    });
}

TEST_F(VideoPTZPanelTest, EveryConditionOfTheRuleHidesItAndAWindowNeverToldNeverShowsIt) {
    InAProcessOfItsOwn([this] {
        OnQt([] {
            PanelWindow w;
            w.PointerOnVideo();
            EXPECT_FALSE(w.Shown()) << "not connected";
            EXPECT_FALSE(w.ptz->HideTimer()->isActive());
            w.ptz->SetPTZControlEnabled(false);
            w.ptz->SetPTZCameraConnected(true);
            EXPECT_FALSE(w.Shown()) << "disabled before connected";
            w.ptz->SetPTZControlEnabled(true);
            EXPECT_TRUE(w.Shown());
            w.ptz->SetPTZCameraConnected(true);
            w.ptz->SetPTZControlEnabled(false);
            EXPECT_FALSE(w.Shown()) << "disabled";
            w.ptz->SetPTZControlEnabled(true);
            EXPECT_TRUE(w.Shown());
            w.ptz->SetPTZCameraConnected(false);
            EXPECT_FALSE(w.Shown()) << "no longer connected, pointer still over the video";
            w.ptz->SetPTZCameraConnected(true);
            w.paused = true;
            w.PointerOnVideo({61, 61});
            EXPECT_FALSE(w.Shown()) << "the still picture";
            w.paused = false;
            w.PointerOnVideo({62, 62});
            EXPECT_TRUE(w.Shown());
            // The panel sits inside the picture at its right edge.
            const QRect panel = w.ptz->Panel()->geometry();
            EXPECT_TRUE(w.video->rect().contains(panel)) << panel.x() << "," << panel.y();
            EXPECT_GT(panel.left(), w.video->width() / 2);
        });
    });
}

}  // namespace
