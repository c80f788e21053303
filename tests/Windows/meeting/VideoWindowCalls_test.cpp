// The core's video window calls on real windows: creation and sizing, status lines, state
// and indicator calls, the proportions of the video area and closing under a frame stream.
#include <QCheckBox>
#include <QLabel>
#include <QWindow>
#include <QFontMetrics>
#include <QAction>
#include <QCoreApplication>
#include <QHideEvent>
#include <QShowEvent>
#include <QtTest/qtestspontaneevent.h>
#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "MediaService/zumiVideoSample.h"
#include "VideoWindowsTestSupport.h"
#include "Windows/meeting/LevelIndicators.h"
#include "Windows/main/CPUIndicatorWidget.h"
#include "UIAbstraction/zumiUICalls.h"
#include "Windows/meeting/VideoTitleWidget.h"
#include "MediaService/zumiVideoFramePlanes.h"

using VideoWindowCalls = VideoWindowFixture;

namespace {
bool IsOnTop(const QWidget* window) {
    if (const QWindow* native = window->windowHandle()) return native->flags().testFlag(Qt::WindowStaysOnTopHint);
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// A solid I420 frame, owned by the test.
struct SolidFrame {
    SolidFrame(int w, int h, uint8_t y, uint8_t u, uint8_t v)
        : Y(static_cast<size_t>(w) * h, y), U(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), u), V(U.size(), v) {
        ZumiVideoFormat& format = *sample.VideoFormat();
        format.Width = w;
        format.Height = h;
        format.ColorSpace = IYUV;
        sample.SetData({Y.data(), U.data(), V.data()},
                       {int32_t(Y.size()), int32_t(U.size()), int32_t(V.size())}, {w, (w + 1) / 2, (w + 1) / 2});
    }
    std::vector<uint8_t> Y, U, V;
    ZumiVideoSample sample;
};
}  // namespace

TEST_F(VideoWindowCalls, CreationSizesFromTheRequestOrDefaultsAndOtherTypesBuildNothing) {
    int sized = 0;
    zumiUI::VideoWindowNeighbours neighbours;
    neighbours.initVideoWindowSize = [&](int, int, int) { ++sized; };
    zumiUI::VideoWindowNeighbours::Set(neighbours);

    const int zeroWidth = zumiUI::CreateVideoWindow(UID(), 0, 10, 10, 0, 200, kFeedTypeMainCamera, false);
    const int given = zumiUI::CreateVideoWindow(UID(), 2, 0, 0, 400, 300, kFeedTypeAuxCamera, false);
    EXPECT_EQ(zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, FeedType_t(3), false), -1);
    EXPECT_EQ(zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, kFeedTypeScreenShare, false), -1)
        << "no app-share service in this test";
    EXPECT_EQ(sized, 4) << "the layout manager is told in every case";
    ASSERT_NE(zeroWidth, -1);
    ASSERT_NE(given, -1);
    OnQt([&] {
        EXPECT_EQ(Window(zeroWidth)->geometry(), QRect(0, 0, 320, 240));
        EXPECT_EQ(Window(given)->geometry(), QRect(0, 0, 400, 300));
        EXPECT_FALSE(Window(given)->IsLocal());
        EXPECT_TRUE(Window(given)->IsAux());
        EXPECT_EQ(Window(given)->GetFeedId(), 2);
        EXPECT_EQ(Window(zeroWidth)->GetFeedId(), 0);
        delete Window(zeroWidth);
        delete Window(given);
    });
}

TEST_F(VideoWindowCalls, SharedScreensGrowByTheirFrameAndCameraWindowsAreMarkedSized) {
    const int camera = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 320, 240, kFeedTypeMainCamera, false);
    const int screen = zumiUI::CreateVideoWindow(UID(), 1, 0, 0, 320, 240, kFeedTypeAuxCamera, false);
    ASSERT_NE(screen, -1);
    zumiUI::SizeWindowFromVideo(UID(), camera, kFeedTypeMainCamera, 640, 360);
    zumiUI::SizeWindowFromVideo(UID(), screen, kFeedTypeScreenShare, 400, 200);
    EXPECT_TRUE(WaitOnQt([&] { return Window(screen)->size() == QSize(402, 231); }));
    zumiUI::SizeWindowFromVideo(UID(), screen, FeedType_t(3), 400, 200);
    EXPECT_TRUE(WaitOnQt([&] { return Window(screen)->size() == QSize(402, 202); }));
    OnQt([&] {
        EXPECT_TRUE(Window(camera)->IsVideoSizeSet());
        EXPECT_FALSE(Window(screen)->IsVideoSizeSet());
        delete Window(camera);
        delete Window(screen);
    });
}

TEST_F(VideoWindowCalls, ShowingAWindowWhileUnlockedShowsIt) {
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 320, 240, kFeedTypeMainCamera, false);
    zumiUI::ShowVideoWindow(remote, false);
    EXPECT_TRUE(WaitOnQt([&] { return Window(remote)->isVisible(); }));
    OnQt([&] { delete Window(remote); });
}

TEST_F(VideoWindowCalls, StatusLinesJoinInOrderAndPeerTextStaysText) {
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
    zumiUI::ShowStatusString(remote, 1, "<b>a</b>");
    zumiUI::ShowStatusString(remote, 3, "b");
    zumiUI::ShowStatusString(remote, 0, "never");
    zumiUI::ShowStatusString(remote, 6, "never");
    QtGUI::Instance()->SetWindowTitle(remote, "<b>Eve</b> &amp; <i>co</i>");
    OnQt([&] {
        CVideoFeedWindow* window = Window(remote);
        EXPECT_EQ(window->StatusLines(), (std::vector<std::string>{"<b>a</b>", "", "b", "", ""}));
        QLabel* status = window->StatusLabel();
        EXPECT_EQ(status->text(), "<b>a</b>\nb");
        QLabel* name = window->Title()->NameLabel();
        EXPECT_EQ(name->text(), "<b>Eve</b> &amp; <i>co</i>");
        // Shown as typed: the label is as wide as the literal text, markup and all.
        for (QLabel* label : {status, name}) {
            label->ensurePolished();
            const QString firstLine = label->text().section('\n', 0, 0);
            EXPECT_GE(label->sizeHint().width(), QFontMetrics(label->font()).horizontalAdvance(firstLine))
                << label->objectName().toStdString();
        }
    });
    zumiUI::ClearStatusStrings(remote);
    OnQt([&] {
        EXPECT_EQ(Window(remote)->StatusLabel()->text(), "");
        delete Window(remote);
    });
}

TEST_F(VideoWindowCalls, TheLocalWindowHidesAnEmptyStatus) {
    UID::SetMyself(UID("me", "example.com", "desk"));
    const int local = zumiUI::CreateVideoWindow(UID("me", "example.com", "desk"), 0, 0, 0, 400, 300,
                                                kFeedTypeMainCamera, false);
    zumiUI::ShowStatusString(local, 2, "connecting");
    OnQt([&] {
        ASSERT_TRUE(Window(local)->IsLocal());
        Window(local)->show();
        EXPECT_TRUE(Window(local)->StatusLabel()->isVisible());
    });
    zumiUI::ClearStatusStrings(local);
    zumiUI::ShowCameraStatus(local, "camera busy", 0, true);
    OnQt([&] {
        EXPECT_FALSE(Window(local)->StatusLabel()->isVisible());
        // The camera's status goes to its own panel, with its restart link.
        EXPECT_EQ(Window(local)->CameraStatusLabel()->text(), "camera busy");
        EXPECT_TRUE(Window(local)->CameraStatusPanel()->isVisible());
        EXPECT_TRUE(Window(local)->RestartCameraButton()->isVisible());
        delete Window(local);
    });
    UID::SetMyself(UID());
}

TEST_F(VideoWindowCalls, StateCallsReachTheWindowAndTheTrackerRegionKeepsRightAndBottom) {
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
    zumiUI::VideoWindowNeighbours neighbours;
    neighbours.findVideoWindow = [remote](const UID&, unsigned char feed) { return feed == 0 ? remote : -1; };
    zumiUI::VideoWindowNeighbours::Set(neighbours);

    zumiUI::CameraTrackerRegionChanged(UID(), 0, tagRectF{0.1f, 0.2f, 0.6f, 0.7f});
    zumiUI::OnAudioMuteChanged(UID(), remote, true);
    MicState mics;
    mics.mics = {{1, "Headset"}, {2, "Desk"}};
    mics.activeMic = 2;
    zumiUI::SetMicInfo(UID(), mics);
    zumiUI::SetWindowHostStatus(remote, true);
    zumiUI::SetWindowJitsiStatus(remote, true, false, false);
    zumiUI::OnVideoFeedMuteChanged(remote, true);
    zumiUI::SetWindowHostStatus(4242, true);
    zumiUI::DisplayAcceptReject(4242, true);
    OnQt([&] {
        CVideoFeedWindow* window = Window(remote);
        EXPECT_EQ(window->TrackerRegion(), (tagRectF{0.1f, 0.2f, 0.6f, 0.7f}));
        EXPECT_TRUE(window->IsAudioMuted());
        EXPECT_EQ(window->RemoteMics().mics.size(), 2u);
        EXPECT_EQ(window->RemoteMics().activeMic, 2);
        EXPECT_FALSE(window->Title()->StarLabel()->isHidden());
        EXPECT_TRUE(window->Canvas()->IsPlaceholderShown());
        delete window;
    });
}

// The CPU mark of both kinds of camera window shows only when the core warns and the load is
// above 98 percent; the core's one caller never warns, so in a call it stays hidden.
TEST_F(VideoWindowCalls, TheCPUMarkShowsOnlyForAWarningAbove98Percent) {
    const UID self("me", "example.com", "desk");
    UID::SetMyself(self);
    const int windows[] = {zumiUI::CreateVideoWindow(UID("bob", "example.com", "desk"), 0, 0, 0, 400, 300,
                                                     kFeedTypeMainCamera, false),
                           zumiUI::CreateVideoWindow(self, 0, 0, 0, 400, 300, kFeedTypeMainCamera, false)};
    const struct {
        double load;
        bool warning, shown;
    } cases[] = {{99, true, true}, {98, true, false}, {100, false, false}, {99.5, true, true}, {0, true, false}};
    for (const int id : windows) {
        ASSERT_GE(id, 0);
        OnQt([&] { Window(id)->show(); });
        for (const auto& c : cases) {
            zumiUI::DrawCPUDelayIndicators(id, true, c.load, false, 0, c.warning);
            OnQt([&] {
                CPUIndicatorWidget* mark = Window(id)->CPUIndicator();
                ASSERT_NE(mark, nullptr);
                EXPECT_EQ(Window(id)->Query<IUICPUIndicator>(), static_cast<IUICPUIndicator*>(mark));
                EXPECT_EQ(mark->isVisible(), c.shown) << "load " << c.load << " warning " << c.warning;
                if (c.shown) EXPECT_EQ(mark->CPUUsage(), static_cast<int>(c.load));
            });
        }
        OnQt([&] { delete Window(id); });
    }
}

TEST_F(VideoWindowCalls, IndicatorsPaintWhatTheCoreSends) {
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
    std::vector<float> levels(13, 0.0f);
    levels[0] = 1.0f;   // half height 9, made even: 16 px around the mid-line
    levels[1] = 0.2f;   // half height 1.8: no bar
    levels[12] = 0.5f;  // half height 4.5 -> 4: 8 px
    zumiUI::DrawVolumeIndicator(remote, false, levels.data(), false);
    zumiUI::DrawNetworkTrafficIndicator(remote, false, 2);
    zumiUI::DrawVolumeIndicator(31337, false, levels.data(), false);
    OnQt([&] {
        AudioVolumeIndicatorWidget* volume = Window(remote)->VolumeIndicator();
        volume->setFixedSize(60, 18);
        const QImage trace = volume->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb green = qRgb(0, 255, 0);
        auto greenRows = [&](int x) {
            int first = -1, count = 0;
            for (int y = 0; y < trace.height(); ++y)
                if (trace.pixel(x, y) == green) {
                    if (first < 0) first = y;
                    ++count;
                }
            return std::pair(first, count);
        };
        EXPECT_EQ(greenRows(0), std::pair(1, 16));
        EXPECT_EQ(greenRows(2), std::pair(1, 16)) << "pitch 4: three columns";
        EXPECT_EQ(greenRows(3).second, 0) << "one-pixel gap";
        EXPECT_EQ(greenRows(4).second, 0) << "below two pixels no bar";
        EXPECT_EQ(greenRows(48), std::pair(5, 8));
        EXPECT_EQ(greenRows(52).second, 0) << "13 bars use the leftmost 52 px";
    });
    // Levels 1, 2 and 3 fill one, two and three bars; 0 draws outlines; others nothing.
    const struct {
        int level;
        int filledBars;
        bool drawn;
    } cases[] = {{-1, 0, false}, {0, 0, true}, {1, 1, true}, {2, 2, true}, {3, 3, true}, {4, 0, false}};
    for (const auto& c : cases) {
        zumiUI::DrawNetworkTrafficIndicator(remote, false, c.level);
        OnQt([&] {
            NetworkTrafficIndicatorWidget* traffic = Window(remote)->TrafficIndicator();
            traffic->setFixedSize(30, 18);
            QImage gauge(traffic->size(), QImage::Format_RGB32);
            gauge.fill(Qt::black);
            traffic->render(&gauge, QPoint(), QRegion(), QWidget::DrawChildren);
            int filled = 0, marks = 0;
            for (int bar = 0; bar < 3; ++bar) {
                const QRgb inside = gauge.pixel(bar * 10 + 3, 16);
                if (inside != qRgb(0, 0, 0) && inside != qRgb(255, 255, 255)) ++filled;
                if (inside != qRgb(0, 0, 0)) ++marks;
            }
            EXPECT_EQ(filled, c.filledBars) << "level " << c.level;
            EXPECT_EQ(marks > 0, c.drawn) << "level " << c.level;
        });
    }
    OnQt([&] { delete Window(remote); });
}

TEST_F(VideoWindowCalls, AspectRatioFitsTheCanvasWithinTheSizeLimits) {
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 400, kFeedTypeMainCamera, false);
    OnQt([&] {
        CVideoFeedWindow* window = Window(remote);
        window->show();
        window->SetAspectRatio(16, 9);
        EXPECT_EQ(window->size(), QSize(400, 225));
        window->resize(400, 400);
        window->setMinimumHeight(300);
        window->SetAspectRatio(16, 9);
        EXPECT_EQ(window->size(), QSize(533, 300));
        // Dragging the right edge keeps the proportions.
        const QRect dragged = window->ConstrainSizing(QRect(0, 0, 700, 300), 2);
        EXPECT_EQ(dragged.width(), 700);
        EXPECT_EQ(dragged.height(), 394);
        delete window;
    });
}

// The proportions the canvas reports come from the peer's frames. A proportion no size can
// carry leaves the window as it is; a frame far wider than any screen (4096 x 16, whose
// width at the unlimited maximum height is beyond an int) still fits by its width. The
// ordinary 16:9 first is the control.
TEST_F(VideoWindowCalls, ProportionsReportedByTheCanvasThatNoSizeCanCarryLeaveTheWindowAsItIs) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        float ratio;
        QSize size;
        int draggedHeight;
    } cases[] = {
        {"16:9", 16.0f / 9.0f, QSize(400, 225), 288},
        {"infinite", inf, QSize(400, 400), 512},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), QSize(400, 400), 512},
        {"negative", -2.0f, QSize(400, 400), 512},
        {"4096 x 16", 256.0f, QSize(400, 2), 2},
    };
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 400, kFeedTypeMainCamera, false);
    OnQt([&] {
        CVideoFeedWindow* window = Window(remote);
        window->show();
        for (const auto& c : cases) {
            window->resize(400, 400);
            window->SetAspectRatio(1, 1);
            ASSERT_EQ(window->size(), QSize(400, 400)) << c.what;
            emit window->Canvas()->AspectRatioChanged(c.ratio);
            EXPECT_EQ(window->size(), c.size) << c.what;
            // Dragging the right edge afterwards derives the height from the proportion kept.
            const QRect dragged = window->ConstrainSizing(QRect(0, 0, 512, 400), 2);
            EXPECT_EQ(dragged.size(), QSize(512, c.draggedHeight)) << c.what;
        }
        delete window;
    });
}

TEST_F(VideoWindowCalls, DockingChangesOnlyOnANewValueAndAHiddenWindowDocksWhenShown) {
    std::vector<int> docked;
    VideoWindowBaseHooks hooks;
    hooks.dock = [&](CVideoWindowBase*, int container) { docked.push_back(container); };
    VideoWindowBaseHooks::Set(hooks);
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
    OnQt([&] {
        CVideoFeedWindow* window = Window(remote);
        int changes = 0;
        QObject::connect(window, &CVideoWindowBase::OnDockChanged, [&] { ++changes; });
        window->SetDocked(false);
        EXPECT_EQ(changes, 0);
        window->SetDocked(true);
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(docked.empty()) << "hidden: only the flag";
        window->show();
        EXPECT_EQ(docked, std::vector<int>{0});
        delete window;
    });
    VideoWindowBaseHooks::Set({});
}

// A window docked into a container is out of sight; popping it out gives its video area
// back and shows it again.
TEST_F(VideoWindowCalls, ADockedWindowPoppedOutLeavesItsContainerAndShows) {
    std::vector<int> docked, undocked;
    VideoWindowBaseHooks hooks;
    hooks.dock = [&](CVideoWindowBase*, int container) { docked.push_back(container); };
    hooks.undock = [&](CVideoWindowBase*, int container) { undocked.push_back(container); };
    VideoWindowBaseHooks::Set(hooks);
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
    OnQt([&] {
        CVideoFeedWindow* window = Window(remote);
        window->show();
        window->SetDocked(true);
        EXPECT_EQ(docked, std::vector<int>{0});
        EXPECT_FALSE(window->isVisible()) << "its video area shows in the container";
        window->SetDocked(false);
        EXPECT_EQ(undocked, std::vector<int>{0});
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->IsDocked());
        delete window;
    });
    VideoWindowBaseHooks::Set({});
}

// The own camera's window takes its place from the settings at each show: a pop out holds
// while the window stays shown; hidden and shown again, it docks again while the settings say
// so, and a merged meeting's window never takes it.
TEST_F(VideoWindowCalls, TheOwnWindowTakesItsPlaceFromTheSettingsAtEachShow) {
    struct Case {
        const char* what;
        bool meetingWindow, merge;
        int kind;
        bool dockedAfterShow;
    } cases[] = {
        {"the meeting-window mode with merging", true, true, 0, true},
        {"the meeting-window mode without merging", true, false, 0, false},
        {"no meeting-window mode", false, true, 0, false},
        {"a merged meeting", true, true, 2, false},
    };
    const UID self("me", "example.com", "desk");
    UID::SetMyself(self);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> docked;
        VideoWindowBaseHooks hooks;
        hooks.dock = [&](CVideoWindowBase*, int container) { docked.push_back(container); };
        hooks.undock = [](CVideoWindowBase*, int) {};
        hooks.meetingWindowEnabled = [on = c.meetingWindow] { return on; };
        hooks.startDocked = [on = c.meetingWindow && c.merge] { return on; };
        hooks.meetingKind = [kind = c.kind] { return kind; };
        VideoWindowBaseHooks::Set(hooks);
        const int id = zumiUI::CreateVideoWindow(self, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(window->IsLocal());
            // Docked by hand, then popped out: the pop out's own show keeps it out.
            window->show();
            window->SetDocked(true);
            window->SetDocked(false);
            EXPECT_FALSE(window->IsDocked());
            EXPECT_TRUE(window->isVisible());
            docked.clear();
            // Hidden and shown again: the settings decide.
            window->hide();
            window->show();
            EXPECT_EQ(window->IsDocked(), c.dockedAfterShow);
            EXPECT_EQ(!docked.empty(), c.dockedAfterShow);
            // A restore from the minimised state, as the window system sends it, changes nothing.
            const bool before = window->IsDocked();
            QShowEvent restore;
            QSpontaneKeyEvent::setSpontaneous(&restore);
            // notify, not sendEvent, which would make the event a program's own again.
            QCoreApplication::instance()->notify(window, &restore);
            EXPECT_EQ(window->IsDocked(), before);
            delete window;
        });
    }
    VideoWindowBaseHooks::Set({});
}

TEST_F(VideoWindowCalls, CtrlTStepsThroughTheTileModes) {
    int mode = 3;
    std::vector<int> asked;
    VideoWindowBaseHooks hooks;
    hooks.tileMode = [&] { return mode; };
    hooks.retileWindows = [&](int m) { asked.push_back(m); };
    VideoWindowBaseHooks::Set(hooks);
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 400, 300, kFeedTypeMainCamera, false);
    OnQt([&] {
        QAction* tile = nullptr;
        for (QAction* action : Window(remote)->actions())
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_T)) tile = action;
        ASSERT_TRUE(tile);
        EXPECT_TRUE(tile->autoRepeat());
        tile->trigger();
        mode = 1;
        tile->trigger();
        delete Window(remote);
    });
    EXPECT_EQ(asked, (std::vector<int>{0, 2}));
    VideoWindowBaseHooks::Set({});
}

// 60 frames a second from a renderer thread while the window closes: the producer sees the
// window go and nothing touches freed memory (the suite runs under AddressSanitizer).
TEST_F(VideoWindowCalls, FramesFromAThreadWhileTheWindowCloses) {
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 320, 240, kFeedTypeMainCamera, false);
    OnQt([&] { Window(remote)->show(); });
    SolidFrame frame(640, 360, 81, 90, 240);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread renderer([&] {
        while (!stop) {
            DrawVideoSampleToWindow(remote, frame.sample, sent % 2 == 0);
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));  // the renderer's pace
        }
    });
    EXPECT_TRUE(WaitOnQt([&] { return Window(remote)->Canvas()->VideoSize() == QSize(640, 360); }));
    zumiUI::CloseWindow(remote);
    EXPECT_TRUE(WaitOnQt([&] { return QtGUI::Instance()->GetWindow(remote) == nullptr; }));
    const int atClose = sent;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent < atClose + 20 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    stop = true;
    renderer.join();
    EXPECT_GE(sent.load(), atClose + 20);
    zumiUI::VideoFramePlanes planes;
    ASSERT_TRUE(VideoFramePlanesOf(frame.sample, false, &planes));
    EXPECT_FALSE(zumiUI::VideoFrameSink::Get().draw(remote, planes)) << "a closed window takes no frames";
}

TEST_F(VideoWindowCalls, AWindowOutOfSightTakesNoFrames) {
    const int remote = zumiUI::CreateVideoWindow(UID(), 0, 0, 0, 320, 240, kFeedTypeMainCamera, false);
    SolidFrame frame(64, 48, 81, 90, 240);
    zumiUI::VideoFramePlanes planes;
    ASSERT_TRUE(VideoFramePlanesOf(frame.sample, false, &planes));
    EXPECT_EQ(planes.format, 2);
    EXPECT_EQ(planes.planes.size(), 3u);
    EXPECT_FALSE(zumiUI::VideoFrameSink::Get().draw(remote, planes));
    OnQt([&] { Window(remote)->show(); });
    EXPECT_TRUE(zumiUI::VideoFrameSink::Get().draw(remote, planes));
    OnQt([&] { delete Window(remote); });
}

TEST_F(VideoWindowCalls, TheOwnWindowIsPlacedAgainAtEachShowARemoteOneOnce) {
    const UID self("me", "example.com", "desk");
    const UID peer("peer", "example.com", "desk");
    UID::SetMyself(self);
    std::vector<int> placed;
    VideoWindowBaseHooks hooks;
    hooks.computePlacement = [&](int id) { placed.push_back(id); };
    VideoWindowBaseHooks::Set(hooks);
    const int local = zumiUI::CreateVideoWindow(self, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
    const int remote = zumiUI::CreateVideoWindow(peer, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
    ASSERT_GE(local, 0);
    ASSERT_GE(remote, 0);
    OnQt([&] {
        const auto count = [&](int id) { return std::count(placed.begin(), placed.end(), id); };
        for (int id : {local, remote}) {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            window->hide();
            window->show();
        }
        EXPECT_EQ(count(local), 2) << "put away and opened again, the own window is placed again";
        EXPECT_EQ(count(remote), 1) << "a participant's window keeps the place it was given";
        // A restore from the minimised state, as the window system sends it, is no new show
        // (sendEvent would make the event a program's own again).
        QShowEvent restore;
        QSpontaneKeyEvent::setSpontaneous(&restore);
        ASSERT_TRUE(restore.spontaneous());
        QCoreApplication::instance()->notify(Window(local), &restore);
        EXPECT_EQ(count(local), 2);
        delete Window(local);
        delete Window(remote);
    });
    VideoWindowBaseHooks::Set({});
    UID::SetMyself(UID());
}

// A window that the core (or a saved layout) puts on top shows its pin pressed, so that one click
// takes it off the top; a window left as it was keeps the pin up.
TEST_F(VideoWindowCalls, AWindowPutOnTopFromOutsideShowsItsPinPressed) {
    const UID self("me", "example.com", "desk");
    const UID peer("peer", "example.com", "desk");
    UID::SetMyself(self);
    struct Case {
        const char* what;
        UID user;
        bool topMost;
    } cases[] = {
        {"the own window, put on top", self, true},
        {"a participant's window, put on top", peer, true},
        {"a participant's window, left as it was", peer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = zumiUI::CreateVideoWindow(c.user, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] { Window(id)->show(); });
        // What the core's top-most order does (the call that opens a window pinned, the layout).
        if (c.topMost) QtGUI::Instance()->SetTopMost(id, true);
        // The core's order reaches the window on a later turn of the Qt thread.
        bool onTop = false, pinned = false;
        zumi_test::WaitUntil(
            [&] {
                OnQt([&] {
                    onTop = IsOnTop(Window(id));
                    pinned = Window(id)->PinCheckBox()->isChecked();
                });
                return onTop == c.topMost && pinned == c.topMost;
            },
            std::chrono::seconds(10));
        EXPECT_EQ(onTop, c.topMost);
        EXPECT_EQ(pinned, c.topMost) << "the pin shows what the window does";
        if (c.topMost)
            OnQt([&] {
                // One click takes it off the top.
                Window(id)->PinCheckBox()->click();
            });
        if (c.topMost) {
            EXPECT_TRUE(zumi_test::WaitUntil(
                [&] {
                    OnQt([&] { onTop = IsOnTop(Window(id)); });
                    return !onTop;
                },
                std::chrono::seconds(10)))
                << "one click on the pin takes the window off the top";
        }
        OnQt([&] { delete Window(id); });
    }
    UID::SetMyself(UID());
}

// The own camera's window holds the local media while it is in sight: a show starts it, any
// hide (a minimise too) stops it, and a window closed while shown lets it go as it ends. The
// controls: a remote window and an extra camera's window never touch it.
TEST_F(VideoWindowCalls, TheOwnWindowHoldsTheLocalMediaWhileInSight) {
    const UID self("me", "example.com", "desk");
    UID::SetMyself(self);
    std::vector<bool> asked;
    ZumiUiSupport().setLocalMediaRunning = [&](bool running) { asked.push_back(running); };
    const auto spontaneous = [](QWidget* w, QEvent::Type type) {
        // As the window system sends them: notify, not sendEvent, keeps them spontaneous.
        if (type == QEvent::Show) {
            QShowEvent e;
            QSpontaneKeyEvent::setSpontaneous(&e);
            QCoreApplication::instance()->notify(w, &e);
        } else {
            QHideEvent e;
            QSpontaneKeyEvent::setSpontaneous(&e);
            QCoreApplication::instance()->notify(w, &e);
        }
    };
    const int own = zumiUI::CreateVideoWindow(self, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
    const int remote = zumiUI::CreateVideoWindow(UID("bob", "example.com", "desk"), 0, -1, -1, 640, 360,
                                                 kFeedTypeMainCamera, false);
    const int aux = zumiUI::CreateVideoWindow(self, 1, -1, -1, 640, 360, kFeedTypeAuxCamera, false);
    ASSERT_GE(own, 0);
    ASSERT_GE(remote, 0);
    ASSERT_GE(aux, 0);
    OnQt([&] {
        for (const int id : {remote, aux}) {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            window->hide();
            window->show();
            delete window;
        }
        EXPECT_TRUE(asked.empty());
        CVideoFeedWindow* window = Window(own);
        ASSERT_NE(window, nullptr);
        window->show();
        window->show();  // shown already: one hold
        EXPECT_EQ(asked, (std::vector<bool>{true}));
        window->hide();
        window->hide();  // a second hide after the first asks for nothing more
        EXPECT_EQ(asked, (std::vector<bool>{true, false}));
        window->show();
        spontaneous(window, QEvent::Hide);  // minimised by the window system
        EXPECT_EQ(asked, (std::vector<bool>{true, false, true, false}));
        spontaneous(window, QEvent::Show);  // and restored
        EXPECT_EQ(asked, (std::vector<bool>{true, false, true, false, true}));
        delete window;  // closed in sight
        EXPECT_EQ(asked, (std::vector<bool>{true, false, true, false, true, false}));
    });
    ZumiUiSupport().setLocalMediaRunning = nullptr;
    UID::SetMyself(UID());
}
