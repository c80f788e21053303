// The pan-tilt-zoom pad and the picture as its control surface, driven by pointer input on
// an offscreen window: which command each button sends, the drag steps and their threshold,
// the Ctrl-drawn region, and the layer placed over the picture.
#include <QCursor>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../QtGUI/QtGUITestSupport.h"
#include "Platform/Clock.h"
#include "Windows/meeting/PTZControlWidget.h"

namespace {

using PTZControlWidgetTest = QtGUIFixture;

struct SentCommands {
    std::vector<std::string> sent;
    PTZCameraCommands Commands() {
        PTZCameraCommands c;
        const auto who = [](uint8_t feed, const UID& user) {
            return " feed " + std::to_string(feed) + " " + user.account_name();
        };
        c.move = [=, this](int a, uint8_t f, const UID& u) { sent.push_back("move " + std::to_string(a) + who(f, u)); };
        c.stopMove = [=, this](int a, uint8_t f, const UID& u) { sent.push_back("stop " + std::to_string(a) + who(f, u)); };
        c.stepScreen = [=, this](float p, float t, uint8_t f, const UID& u) {
            char text[64];
            std::snprintf(text, sizeof text, "step %.3f %.3f", p, t);
            sent.push_back(text + who(f, u));
        };
        c.stepZoom = [=, this](float z, uint8_t f, const UID& u) {
            char text[64];
            std::snprintf(text, sizeof text, "zoom %.3f", z);
            sent.push_back(text + who(f, u));
        };
        c.setTrackingRegion = [=, this](const RectF& r, uint8_t f, const UID& u) {
            char text[96];
            std::snprintf(text, sizeof text, "region %.2f %.2f %.2f %.2f", r.left, r.top, r.right, r.bottom);
            sent.push_back(text + who(f, u));
        };
        c.clearTrackingRegion = [=, this](uint8_t f, const UID& u) { sent.push_back("clear" + who(f, u)); };
        c.setZoom = [=, this](float z, uint8_t f, const UID& u) {
            sent.push_back("set zoom " + std::to_string(int(z)) + who(f, u));
        };
        return c;
    }
};

// A video window: the picture (400 x 300) with the pad beside it, shown offscreen; the clock
// stands still unless a test moves it.
struct PtzWindow {
    SentCommands commands;
    QWidget window;
    QWidget* picture;
    PTZControlWidget* ptz;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    PtzWindow() {
        zplat::SetSteadyClockForTesting([this] { return now; });
        auto* layout = new QHBoxLayout(&window);
        picture = new QWidget(&window);
        picture->setFixedSize(400, 300);
        layout->addWidget(picture);
        ptz = new PTZControlWidget(&window, commands.Commands());
        layout->addWidget(ptz);
        ptz->SetTarget(UID("bob", "example.org"), 2);
        ptz->SetTargetWidget(picture);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~PtzWindow() { zplat::SetSteadyClockForTesting(nullptr); }
};

TEST_F(PTZControlWidgetTest, EachPadButtonSendsItsMoveAndStopsItsAxisOnceAfterTheTargetWasSetTwice) {
    OnQt([] {
        PtzWindow w;
        w.ptz->SetTarget(UID("bob", "example.org"), 2);
        struct Case {
            const char* button;
            std::vector<std::string> sent;
        };
        const Case cases[] = {
            {"btnUp", {"move 0 feed 2 bob", "stop 4 feed 2 bob"}},
            {"btnDown", {"move 1 feed 2 bob", "stop 4 feed 2 bob"}},
            {"btnLeft", {"move 2 feed 2 bob", "stop 2 feed 2 bob"}},
            {"btnRight", {"move 3 feed 2 bob", "stop 2 feed 2 bob"}},
            {"btnZoomIn", {"move 4 feed 2 bob", "stop 1 feed 2 bob"}},
            {"btnZoomOut", {"move 5 feed 2 bob", "stop 1 feed 2 bob"}},
            {"btnHome", {"move 6 feed 2 bob"}},
        };
        for (const Case& c : cases) {
            w.commands.sent.clear();
            QPushButton* button = w.ptz->Button(c.button);
            ASSERT_TRUE(button) << c.button;
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(w.commands.sent, c.sent) << c.button;
        }
    });
}

// The pad hides (the pointer left the picture) while a button is held: the button never
// sees its release, so the hide itself stops the move, once.
TEST_F(PTZControlWidgetTest, APadHiddenWhileAButtonIsHeldStopsThatMove) {
    OnQt([] {
        PtzWindow w;
        QPushButton* right = w.ptz->Button("btnRight");
        ASSERT_TRUE(right);
        QTest::mousePress(right, Qt::LeftButton);
        EXPECT_EQ(w.commands.sent, (std::vector<std::string>{"move 3 feed 2 bob"}));
        w.ptz->hide();
        EXPECT_EQ(w.commands.sent, (std::vector<std::string>{"move 3 feed 2 bob", "stop 2 feed 2 bob"}));
        EXPECT_FALSE(right->isDown());
        // Shown and hidden again with nothing held: nothing more is sent.
        w.ptz->show();
        w.ptz->hide();
        EXPECT_EQ(w.commands.sent.size(), 2u);
    });
}

// Let go off the button (dragged away, or the window re-laid out under the held button): Qt's
// button emits no released then, and the peer's camera would turn on for good.
TEST_F(PTZControlWidgetTest, AButtonLetGoOffItselfStopsItsMoveOnce) {
    OnQt([] {
        PtzWindow w;
        QPushButton* right = w.ptz->Button("btnRight");
        ASSERT_TRUE(right);
        QTest::mousePress(right, Qt::LeftButton);
        QTest::mouseRelease(right, Qt::LeftButton, {}, QPoint(right->width() + 40, right->height() + 40));
        EXPECT_EQ(w.commands.sent, (std::vector<std::string>{"move 3 feed 2 bob", "stop 2 feed 2 bob"}));
        EXPECT_FALSE(right->isDown());
        // Let go on the button: one stop, not two.
        QTest::mousePress(right, Qt::LeftButton);
        QTest::mouseRelease(right, Qt::LeftButton);
        EXPECT_EQ(w.commands.sent, (std::vector<std::string>{"move 3 feed 2 bob", "stop 2 feed 2 bob",
                                                             "move 3 feed 2 bob", "stop 2 feed 2 bob"}));
    });
}

TEST_F(PTZControlWidgetTest, DraggingOnThePictureStepsPanTiltAndZoomPastTheThreshold) {
    OnQt([] {
        PtzWindow w;
        QWidget* p = w.picture;
        struct Case {
            const char* name;
            Qt::MouseButton button;
            QPoint from, to;
            std::vector<std::string> sent;
        };
        const Case cases[] = {
            {"right by half the width pans -1", Qt::LeftButton, {100, 150}, {300, 150}, {"step -1.000 0.000 feed 2 bob"}},
            {"down by half the height tilts +1", Qt::LeftButton, {200, 60}, {200, 210}, {"step 0.000 1.000 feed 2 bob"}},
            {"up by the full height zooms in 1", Qt::RightButton, {200, 299}, {200, -1}, {"zoom 1.000 feed 2 bob"}},
            {"within 5 % of half the size nothing", Qt::LeftButton, {200, 150}, {210, 157}, {}},
            {"a press in the top band starts nothing", Qt::LeftButton, {200, 40}, {390, 290}, {}},
        };
        for (const Case& c : cases) {
            w.commands.sent.clear();
            QTest::mousePress(p, c.button, {}, c.from);
            QTest::mouseMove(p, c.to);
            QTest::mouseRelease(p, c.button, {}, c.to);
            EXPECT_EQ(w.commands.sent, c.sent) << c.name;
            EXPECT_FALSE(w.ptz->IsDragging()) << c.name;
            EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << c.name << ": the grab ends with the release";
        }
        // One pixel at a time: the steps add up until they pass the threshold (10 px of 200).
        w.commands.sent.clear();
        QTest::mousePress(p, Qt::LeftButton, {}, {200, 150});
        EXPECT_EQ(QWidget::mouseGrabber(), p) << "held: the picture has the pointer";
        for (int x = 201; x <= 211; ++x) QTest::mouseMove(p, {x, 150});
        ASSERT_EQ(w.commands.sent.size(), 1u);
        EXPECT_EQ(w.commands.sent[0], "step -0.055 0.000 feed 2 bob");
        // After 200 ms any movement steps.
        QTest::mouseMove(p, {212, 150});
        EXPECT_EQ(w.commands.sent.size(), 1u);
        w.now += std::chrono::milliseconds(201);
        QTest::mouseMove(p, {213, 150});
        EXPECT_EQ(w.commands.sent.size(), 2u);
        QTest::mouseRelease(p, Qt::LeftButton, {}, {213, 150});
    });
}

TEST_F(PTZControlWidgetTest, ACtrlDrawnRegionIsSentAndKeptAndATinyOneClearsTheRegion) {
    OnQt([] {
        PtzWindow w;
        QWidget* p = w.picture;
        // A 4:3 picture in the 400 x 300 canvas fills it; a 16:9 one is letterboxed.
        EXPECT_EQ(w.ptz->Layer()->geometry(), QRect(0, 0, 0, 0)) << "no size reported yet";
        w.ptz->OnVideoSizeChanged(1280, 720);
        EXPECT_EQ(w.ptz->Layer()->geometry(), QRect(0, 37, 400, 225));
        w.ptz->OnVideoSizeChanged(640, 480);
        EXPECT_EQ(w.ptz->Layer()->geometry(), QRect(0, 0, 400, 300));

        QTest::mousePress(p, Qt::LeftButton, Qt::ControlModifier, {100, 75});
        EXPECT_TRUE(w.ptz->IsDrawing());
        EXPECT_TRUE(w.ptz->Layer()->isVisible());
        QTest::mouseMove(p, {300, 225});
        EXPECT_EQ(w.ptz->Layer()->Rect(), QRectF(0.25, 0.25, 0.5, 0.5));
        QTest::mouseRelease(p, Qt::LeftButton, Qt::ControlModifier, {300, 225});
        EXPECT_EQ(w.commands.sent,
                  (std::vector<std::string>{"clear feed 2 bob", "region 0.25 0.25 0.75 0.75 feed 2 bob"}));
        EXPECT_TRUE(w.ptz->Layer()->isVisible());

        // A region the camera reports replaces the drawn one while the layer shows.
        emit w.ptz->OnRegionChanged(RectF{0.1f, 0.2f, 0.3f, 0.4f});
        EXPECT_NEAR(w.ptz->Layer()->Rect().width(), 0.2, 1e-6);

        // 1 % wide: the region is cleared, the zoom goes back and the layer hides.
        w.commands.sent.clear();
        QTest::mousePress(p, Qt::LeftButton, Qt::ControlModifier, {100, 75});
        QTest::mouseMove(p, {104, 200});
        QTest::mouseRelease(p, Qt::LeftButton, Qt::ControlModifier, {104, 200});
        EXPECT_EQ(w.commands.sent, (std::vector<std::string>{"clear feed 2 bob", "set zoom 0 feed 2 bob"}));
        EXPECT_FALSE(w.ptz->Layer()->isVisible());
        emit w.ptz->OnRegionChanged(RectF{0.1f, 0.2f, 0.3f, 0.4f});
        EXPECT_EQ(w.ptz->Layer()->Rect(), QRectF(0, 0, 0, 0)) << "not shown while the layer is hidden";
    });
}

TEST_F(PTZControlWidgetTest, CtrlOnTheWindowsKeyboardShowsTheCrossAndEscOverThePictureClearsTheRegion) {
    OnQt([] {
        PtzWindow w;
        QWidget* p = w.picture;
        w.ptz->OnVideoSizeChanged(640, 480);
        QTest::keyPress(&w.window, Qt::Key_Control);
        EXPECT_EQ(p->cursor().shape(), Qt::CrossCursor);
        QTest::keyRelease(&w.window, Qt::Key_Control);
        EXPECT_EQ(p->cursor().shape(), Qt::PointingHandCursor);

        QTest::mousePress(p, Qt::LeftButton, Qt::ControlModifier, {100, 75});
        QTest::mouseMove(p, {300, 225});
        QTest::mouseRelease(p, Qt::LeftButton, Qt::ControlModifier, {300, 225});
        ASSERT_TRUE(w.ptz->Layer()->isVisible());
        w.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));

        // Esc with the pointer off the picture leaves the region; over it, clears it.
        w.commands.sent.clear();
        QCursor::setPos(w.window.mapToGlobal(QPoint(w.window.width() - 2, w.window.height() - 2)));
        QTest::keyClick(&w.window, Qt::Key_Escape);
        EXPECT_TRUE(w.ptz->Layer()->isVisible());
        EXPECT_TRUE(w.commands.sent.empty());
        QCursor::setPos(p->mapToGlobal(QPoint(200, 150)));
        QTest::keyClick(&w.window, Qt::Key_Escape);
        EXPECT_FALSE(w.ptz->Layer()->isVisible());
        EXPECT_EQ(w.commands.sent, (std::vector<std::string>{"clear feed 2 bob", "set zoom 0 feed 2 bob"}));
    });
}

}  // namespace
