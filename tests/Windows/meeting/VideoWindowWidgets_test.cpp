// The small widgets of the video windows: the name title, the floating tool bars and the
// shared confirmation box.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <chrono>

#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/DialingWindow/ConfirmationBox.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/meeting/VideoTitleWidget.h"
#include "Windows/meeting/VideoToolbarWidget.h"
#include "support/WaitUntil.h"

namespace {

using VideoWindowWidgets = QtGUIFixture;

// The name is cut while the title paints, so each check paints first and reads the label's text
// afterwards. The pill's width is then compared with what the label and the star need.
TEST_F(VideoWindowWidgets, TitleElidesLongNamesAndMakesRoomForTheHostStar) {
    OnQt([&] {
        QWidget area;
        area.resize(400, 300);
        auto* title = new VideoTitleWidget(&area);
        title->setFixedWidth(400);
        title->NameLabel()->setMaximumWidth(200);
        area.show();
        // The order matters: both texts are set and the cached text is dropped before grab(),
        // which renders the widget at once. The label's text read after it is therefore what
        // painting left there, with no wait for the event loop.
        auto paintWith = [&](const QString& name) {
            title->SetFullText(name);
            title->NameLabel()->setText(name);
            title->ClearCachedText();
            (void)title->grab();
            return title->NameLabel()->text();
        };
        EXPECT_EQ(paintWith("Eve"), "Eve") << "a name that fits is not elided";
        // With the label capped at 200 pixels, 80 letters would have to be 2.5 pixels wide each to
        // fit, so this name has to be cut.
        const QString longName(80, QChar('W'));
        const QString elided = paintWith(longName);
        // U+2026 is the single ellipsis character; three separate dots would not match.
        EXPECT_TRUE(elided.endsWith(QChar(0x2026))) << elided.toStdString();
        EXPECT_EQ(title->PillRect().width(), title->NameLabel()->sizeHint().width());

        // The cached text is not cleared this time: showing the star has to be enough for the next
        // paint to cut the name again.
        title->StarLabel()->show();
        (void)title->grab();
        const QString withStar = title->NameLabel()->text();
        EXPECT_LT(withStar.size(), elided.size()) << "the star's room comes off the name";
        // The star's room is its text's advance in its own font plus 6 pixels. A star 12 pixels
        // wide makes the pill 18 pixels wider than the label's size hint.
        const int star = QFontMetrics(title->StarLabel()->font()).horizontalAdvance(title->StarLabel()->text()) + 6;
        EXPECT_EQ(title->PillRect().width(), title->NameLabel()->sizeHint().width() + star);
    });
}

TEST_F(VideoWindowWidgets, RightToLeftPutsThePillThreePixelsInsideTheRightEdge) {
    OnQt([&] {
        QWidget area;
        auto* title = new VideoTitleWidget(&area);
        title->setLayoutDirection(Qt::RightToLeft);
        title->setFixedWidth(300);
        title->NameLabel()->setMaximumWidth(200);
        title->SetFullText("Eve");
        title->NameLabel()->setText("Eve");
        area.show();
        (void)title->grab();
        // QRect::right() is the last column inside the rectangle, not one past it. In a title 300
        // wide the last column is 299, and three pixels inside that is 296.
        EXPECT_EQ(title->PillRect().right(), 300 - 1 - 3);
    });
}

// Switching the large style on twice must not add its rules to the sheet a second time, and
// switching it off must give back exactly the normal sheet.
TEST_F(VideoWindowWidgets, LargeStyleIsTheSameEveryTime) {
    OnQt([&] {
        VideoTitleWidget title(nullptr);
        title.SetLargeStyle(true);
        const QString once = title.NameLabel()->styleSheet();
        title.SetLargeStyle(true);
        EXPECT_EQ(title.NameLabel()->styleSheet(), once);
        EXPECT_TRUE(once.contains("font-size:14pt;"));
        EXPECT_TRUE(once.contains("padding-left:6px;padding-right:6px;padding-top:3px;padding-bottom:3px;"));
        title.SetLargeStyle(false);
        EXPECT_EQ(title.NameLabel()->styleSheet(), VideoTitleWidget::NormalStyleSheet());
    });
}

// The canvas's mouse signals are emitted by hand on the Qt thread, so the bar has reacted by the
// time each emit returns and no check has to wait.
TEST_F(VideoWindowWidgets, ToolBarsFollowTheMouseOverTheVideo) {
    OnQt([&] {
        VideoRenderWidget canvas;
        canvas.resize(300, 200);
        canvas.move(2000, 2000);  // the cursor is elsewhere
        auto* bar = new VideoToolbarWidget(&canvas);
        canvas.show();
        bar->hide();
        int shown = 0, hidden = 0;
        // Connected after the hide() above, so that the counters see only what the emitted mouse
        // signals cause.
        QObject::connect(bar, &VideoToolbarWidget::OnToolBarShown, [&] { ++shown; });
        QObject::connect(bar, &VideoToolbarWidget::OnToolBarHidden, [&] { ++hidden; });

        // The move carries no event object, so nothing listening to this signal may read one from
        // it.
        emit canvas.OnMouseMove(nullptr);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(bar->HideTimer().isActive());
        EXPECT_EQ(bar->HideTimer().interval(), 3000);
        emit canvas.OnMouseLeave();
        EXPECT_FALSE(bar->isVisible());
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(hidden, 1);

        bar->SetAllowedToShow(false);
        emit canvas.OnMouseEnter();
        EXPECT_FALSE(bar->isVisible()) << "a bar not allowed to show stays hidden";
        // Allowed again before pinning, because the steps below expect a pinned bar to appear.
        bar->SetAllowedToShow(true);

        bar->SetPinned(true);
        EXPECT_TRUE(bar->isVisible());
        emit canvas.OnMouseLeave();
        EXPECT_TRUE(bar->isVisible()) << "pinned bars stay when the mouse leaves";
        emit canvas.OnMouseMove(nullptr);
        EXPECT_TRUE(bar->HideTimer().isActive()) << "and still hide after the mouse stops";
        // Unpinning hides the bar without a further mouse signal; this rests on the canvas
        // standing away from the cursor.
        bar->SetPinned(false);
        EXPECT_FALSE(bar->isVisible()) << "unpinned with the cursor outside: hidden at once";
    });
}

// The bar's idle rule as the user sees it: shown by a move, gone 3 s after the mouse stopped,
// whether or not it is pinned; a move while a menu pins it keeps it past a leave.
TEST_F(VideoWindowWidgets, AnIdleBarHidesThreeSecondsAfterTheLastMovePinnedOrNot) {
    for (const bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        // Canvas and bar are on the heap because they must outlive one OnQt call: the real timer
        // fires only when the Qt thread is back in its event loop between calls.
        VideoRenderWidget* canvas = nullptr;
        VideoToolbarWidget* bar = nullptr;
        QElapsedTimer since;
        OnQt([&] {
            canvas = new VideoRenderWidget;
            canvas->resize(300, 200);
            canvas->move(2000, 2000);
            bar = new VideoToolbarWidget(canvas);
            canvas->show();
            bar->hide();
            if (pinned) bar->SetPinned(true);
            // Started before the move: the bar's timer starts inside it.
            since.start();
            emit canvas->OnMouseMove(nullptr);
            EXPECT_TRUE(bar->isVisible());
        });
        bool hidden = false;
        qint64 after = 0;
        // Each poll is a short visit to the Qt thread, which leaves the loop free to run the
        // timer. Visibility and elapsed time are read in the same visit, so the time can be late
        // by about a poll but not early.
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                OnQt([&] {
                    hidden = !bar->isVisible();
                    after = since.elapsed();
                });
                return hidden;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(20)));
        // A coarse timer may fire up to 5 % early (and its due time is rounded to whole
        // milliseconds); never much before the 3 s.
        EXPECT_GE(after, 2840) << "hidden too soon";
        OnQt([&] { delete canvas; });
    }
}

// Holding the bar stops the idle timer and clears the mouse-inside state. Letting go has to bring
// both back by itself, since no mouse signal is sent between the release and the checks.
TEST_F(VideoWindowWidgets, APanelInUseHoldsTheBarAndItsEndStartsTheIdleTimeAgain) {
    OnQt([&] {
        VideoRenderWidget canvas;
        canvas.resize(300, 200);
        canvas.move(2000, 2000);
        auto* bar = new VideoToolbarWidget(&canvas);
        canvas.show();
        emit canvas.OnMouseMove(nullptr);
        ASSERT_TRUE(bar->HideTimer().isActive()) << "control: a move starts the idle time";
        bar->HoldVisible(true);
        EXPECT_FALSE(bar->HideTimer().isActive());
        EXPECT_FALSE(bar->MouseInside());
        emit canvas.OnMouseMove(nullptr);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_FALSE(bar->HideTimer().isActive()) << "moves while held start no idle time";
        bar->HoldVisible(false);
        EXPECT_TRUE(bar->MouseInside());
        EXPECT_TRUE(bar->HideTimer().isActive());
        EXPECT_EQ(bar->HideTimer().interval(), VideoToolbarWidget::kHideMs);
    });
}

// A test, a screen reader, the pin mark: all read where a hidden bar's controls are. They
// stand where the bar will show them, also after a control came or went and a resize.
TEST_F(VideoWindowWidgets, AHiddenBarKeepsItsControlsWhereItWillShowThem) {
    OnQt([&] {
        VideoRenderWidget canvas;
        canvas.resize(400, 200);
        canvas.move(2000, 2000);
        auto* bar = new VideoToolbarWidget(&canvas);
        auto* row = new QHBoxLayout(bar);
        // The stretch comes first and pushes the buttons to the right end. Both are 30 wide, so
        // when the second is hidden the first must land on exactly the x the second had.
        row->addStretch();
        auto* first = new QPushButton("1", bar);
        auto* second = new QPushButton("2", bar);
        for (QPushButton* b : {first, second}) {
            b->setFixedSize(30, 30);
            row->addWidget(b);
        }
        bar->setGeometry(0, 0, 400, 36);
        canvas.show();
        emit canvas.OnMouseMove(nullptr);
        // Layout changes are posted as events, and the loop cannot run while this block does, so
        // they are delivered by hand before any position is read.
        QCoreApplication::sendPostedEvents();
        const int shownAt = second->x();
        emit canvas.OnMouseLeave();
        // isHidden() asks about the bar's own state; isVisible() would also be false if only a
        // parent were hidden.
        ASSERT_TRUE(bar->isHidden());
        // While hidden: the last control goes, so the first takes its place at the end.
        second->hide();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(first->x(), shownAt) << "laid out while hidden";
        second->show();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(second->x(), shownAt) << "control: back at its place";
        emit canvas.OnMouseMove(nullptr);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(second->x(), shownAt) << "where the shown bar has it";
    });
}

// A drag on a control of the bar (the volume slider) sends its moves to the control, not to
// the video: the idle time must not take the bar from under the held button.
TEST_F(VideoWindowWidgets, TheIdleTimeKeepsABarWhileAButtonIsHeldOnIt) {
    OnQt([&] {
        QWidget window;
        window.resize(300, 200);
        auto* canvas = new VideoRenderWidget(&window);
        canvas->resize(300, 200);
        auto* bar = new VideoToolbarWidget(canvas);
        bar->setGeometry(0, 160, 300, 40);
        auto* slider = new QSlider(Qt::Horizontal, bar);
        slider->setGeometry(10, 5, 200, 30);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        emit canvas->OnMouseMove(nullptr);
        const QPoint on = slider->rect().center();
        // The pointer is put over the slider itself: a move through QTest only sends an event
        // while QTest believes a button is held, which an earlier case's double click leaves it
        // believing, and the bar is then never entered.
        QCursor::setPos(slider->mapToGlobal(on));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->underMouse(); }, 10000)) << "the pointer over the bar";
        QTest::mousePress(slider, Qt::LeftButton, {}, on);
        ASSERT_NE(QGuiApplication::mouseButtons(), Qt::NoButton) << "the press is held";
        ASSERT_TRUE(bar->underMouse());
        int fired = 0;
        // Slots run in the order they were connected, so one the bar connected to this timer
        // earlier has already acted when the count goes up.
        QObject::connect(&bar->HideTimer(), &QTimer::timeout, bar, [&] { ++fired; });
        const auto idleTimeEnds = [&] {
            const int before = fired;
            // Restarting with 1 ms ends the idle time almost at once instead of after 3 s.
            // Comparing with the count from before makes the wait see a new timeout, not an old
            // one.
            bar->HideTimer().start(1);
            return QTest::qWaitFor([&] { return fired > before; }, 10000);
        };
        ASSERT_TRUE(idleTimeEnds());
        EXPECT_TRUE(bar->isVisible()) << "held: the bar stays";
        EXPECT_TRUE(bar->HideTimer().isActive()) << "and waits another idle time";
        // The pointer is not moved, so the button is the only thing that changes between the two
        // timeouts.
        QTest::mouseRelease(slider, Qt::LeftButton, {}, on);
        ASSERT_TRUE(idleTimeEnds());
        EXPECT_FALSE(bar->isVisible()) << "control: released, the idle time hides it";
    });
}

// The box's buttons, found by role text.
QtMessageBox* OpenBox(QWidget* parent) {
    // The search goes through all descendants, because a box sits on a cover and not directly
    // under the window. The first match is returned, or null if no box is open.
    for (QWidget* w : parent->findChildren<QWidget*>())
        if (auto* box = qobject_cast<QtMessageBox*>(w)) return box;
    return nullptr;
}

// The box is built by the event loop, so asking and answering are in separate OnQt calls: the loop
// gets its turn between them.
TEST_F(VideoWindowWidgets, ConfirmationRunsOnlyFromTheConfirmButton) {
    QMainWindow* window = nullptr;
    int confirmed = 0;
    qsizetype childrenBefore = 0;
    // Captures by reference because the window does not exist yet; call it only on the Qt thread
    // once the window is set. Direct children are counted so that a cover left behind would show.
    auto directChildren = [&] { return window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(); };
    OnQt([&] {
        window = new QMainWindow;
        window->resize(400, 300);
        window->show();
        childrenBefore = directChildren();
        ShowConfirmationBox(window, "Recording", "Start recording?", "Start", true, [&] { ++confirmed; });
        EXPECT_EQ(OpenBox(window), nullptr) << "built on the next pass of the event loop";
    });
    OnQt([&] {
        QtMessageBox* box = OpenBox(window);
        ASSERT_TRUE(box);
        const auto buttons = box->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 2);
        QPushButton* cancel = nullptr;
        for (QPushButton* b : buttons)
            if (b->text() == "Cancel") cancel = b;
        ASSERT_TRUE(cancel);
        cancel->click();
    });
    OnQt([&] {
        // Deferred deletes are delivered by hand, so the checks below do not depend on whether the
        // loop has already got to them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(OpenBox(window), nullptr);
        EXPECT_EQ(directChildren(), childrenBefore) << "the cover went with the box";
        EXPECT_EQ(confirmed, 0);
        // Without cancel: the confirm button alone, and it runs the callback.
        ShowConfirmationBox(window, "Mute all", "Mute everyone?", "Mute", false, [&] { ++confirmed; });
        // Asked before the loop can build the first box, so both requests are pending at the same
        // time.
        ShowConfirmationBox(window, "Second", "Another?", "Yes", false, [] {});
    });
    OnQt([&] {
        std::vector<QtMessageBox*> boxes;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (auto* box = qobject_cast<QtMessageBox*>(w)) boxes.push_back(box);
        ASSERT_EQ(boxes.size(), 2u) << "two calls, two boxes";
        EXPECT_NE(boxes[0]->parentWidget(), boxes[1]->parentWidget()) << "each over its own cover";
        const auto buttons = boxes[0]->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        // This relies on the first call's box being listed first: only its callback raises the
        // count, from 0 after the cancel to 1, while the second callback is empty.
        buttons[0]->click();
        EXPECT_EQ(confirmed, 1);
        // A QPointer turns null when its object is destroyed, so it can be checked after the
        // window is deleted.
        QPointer<QtMessageBox> survivor(boxes[1]);
        delete window;
        EXPECT_TRUE(survivor.isNull()) << "the asking window's end closes its box";
    });
}

// The parent is deleted in the same block that asks, before the loop can build the box. The second
// OnQt call then looks for what was built.
TEST_F(VideoWindowWidgets, AParentGoneBeforeTheBoxIsBuiltShowsNothing) {
    int built = 0;
    OnQt([&] {
        auto* window = new QWidget;
        ShowConfirmationBox(window, "t", "x", "OK", true, [] {});
        delete window;
    });
    OnQt([&] {
        // The parent is gone and cannot be searched, so every widget of the application is
        // checked, which would also find a box without a parent. Each match adds 1.
        for (QWidget* w : QApplication::allWidgets()) built += qobject_cast<QtMessageBox*>(w) != nullptr;
    });
    EXPECT_EQ(built, 0);
}

}  // namespace
