/*
 * Drives windows by their number, from the Qt thread and from other threads, and checks what
 * reaches them. OnQt runs a closure on the Qt thread and returns once it is done, so results can
 * be read through captured locals. Calls made from outside are queued, and a later OnQt closure
 * sees their effect because it runs after them. The last test uses no fixture and covers the calls
 * when no UI is running.
 */
#include <QGuiApplication>
#include <QScreen>
#include <thread>

#include "QtGUITestSupport.h"
#include "UIAbstraction/zumiUI.h"
#include "Windows/QtGUI/ScreenPlacement.h"

using QtGUIWindows = QtGUIFixture;

TEST_F(QtGUIWindows, IdsStartAt1234AndAreNeverReused) {
    EXPECT_TRUE(QtGUI::Instance()->GetWindows().empty());
    int first = 0, second = 0, third = 0;
    std::vector<QWidget*> listed;
    OnQt([&] {
        auto* a = new FakeVideoWindow;
        auto* b = new FakeVideoWindow;
        first = a->id;
        second = b->id;
        // Deleted before the next window is made, so a scheme that reused free ids would hand out
        // 1234 again and fail the check on the third.
        delete a;
        auto* c = new FakeVideoWindow;
        third = c->id;
        listed = QtGUI::Instance()->GetWindows();
        EXPECT_EQ(QtGUI::Instance()->GetWindow(first), nullptr);
        EXPECT_EQ(QtGUI::Instance()->GetWindow(third), c);
        EXPECT_EQ(listed, (std::vector<QWidget*>{b, c})) << "ascending id order";
        delete b;
        delete c;
    });
    EXPECT_EQ(first, 1234);
    EXPECT_EQ(second, 1235);
    EXPECT_EQ(third, 1236);
}

TEST_F(QtGUIWindows, OnTheQtThreadShowWaitsButMoveActsAtOnce) {
    OnQt([&] {
        FakeVideoWindow window;
        window.move(10, 10);
        // The show is queued even though the caller is already on the Qt thread; it takes effect
        // at processEvents() below. The move and the title are visible at once.
        QtGUI::Instance()->ShowWindow(window.id, true);
        EXPECT_FALSE(window.isVisible());
        QtGUI::Instance()->MoveWindow(window.id, 40, 50);
        EXPECT_EQ(window.pos(), QPoint(40, 50));
        QtGUI::Instance()->SetWindowTitle(window.id, "Caf\xC3\xA9");
        EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Caf\xC3\xA9"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        // Passing true to ShowWindow brings the window to the front; the next test passes false
        // and expects a count of 0.
        EXPECT_EQ(window.broughtToFront, 1);
    });
}

TEST_F(QtGUIWindows, OperationsFromAnotherThreadReachTheWindowAndUnknownIdsDoNothing) {
    FakeVideoWindow* window = nullptr;
    QRect available;
    OnQt([&] {
        window = new FakeVideoWindow;
        window->setGeometry(100, 100, 200, 150);
        // Taken on the Qt thread before the calls below, because the requested size must exceed
        // the work area on whatever screen the test runs.
        available = window->screen()->availableGeometry();
    });
    auto service = QtGUI::Instance();
    service->ShowWindow(window->id, false);
    // Larger than the screen: shrunk to its work area and moved inside.
    service->ResizeWindow(window->id, available.width() + 300, available.height() + 200);
    service->SetWindowTitle(window->id, "title");
    // No window has this id. The checks below on the real window show that neither call touched
    // it.
    service->ShowWindow(9999, true);
    service->CloseWindow(9999);
    OnQt([&] {
        EXPECT_TRUE(window->isVisible());
        // The platform may add its frame around the client area once the window is shown.
        EXPECT_EQ(window->size(), available.size());
        // Whether the frame is known yet decides which corner lands on the work area's.
        EXPECT_TRUE(window->geometry().topLeft() == available.topLeft() ||
                    window->frameGeometry().topLeft() == available.topLeft())
            << window->geometry().x() << "," << window->geometry().y();
        EXPECT_EQ(window->windowTitle(), "title");
        EXPECT_EQ(window->broughtToFront, 0);
    });
    service->CloseWindow(window->id);
    OnQt([&] {
        EXPECT_FALSE(window->isVisible());
        // CloseWindow closes the window's modal children once and hides the window, but does not
        // delete it; the test still owns it.
        EXPECT_EQ(window->modalChildrenClosed, 1);
        delete window;
    });
}

TEST_F(QtGUIWindows, AMaximisedWindowIsNotMovedOnScreen) {
    OnQt([&] {
        QWidget widget;
        widget.setGeometry(5000, 5000, 300, 200);
        widget.setWindowState(Qt::WindowMaximized);
        // The widget is never shown, so this confirms that the state alone counts as maximised
        // before the real check.
        ASSERT_TRUE(widget.isMaximized());
        EnsureWidgetOnScreen(&widget);
        EXPECT_EQ(widget.geometry(), QRect(5000, 5000, 300, 200));
        // The geometry is still the same, so only the changed state can explain why the second
        // call moves the widget.
        widget.setWindowState(Qt::WindowNoState);
        EnsureWidgetOnScreen(&widget);
        EXPECT_NE(widget.geometry(), QRect(5000, 5000, 300, 200)) << "once normal, it is brought back";
    });
}

// The core's road: posted calls land on the window by id, in order; a closed id is ignored.
TEST_F(QtGUIWindows, CoreCallsReachVideoWindowsById) {
    // Kept apart from the window, because the id is used again after the window is deleted.
    int id = -1;
    FakeVideoWindow* window = nullptr;
    OnQt([&] {
        window = new FakeVideoWindow;
        id = window->id;
    });
    std::thread core([id] {
        EXPECT_FALSE(zumiUI::IsInUIThread());
        zumiUI::ShowStatusString(id, 1, "first");
        zumiUI::ShowStatusString(id, 2, "second");
        zumiUI::ShowStatusString(424242, 1, "nobody");
    });
    // After the join every call of that thread has been posted, so the closure below is queued
    // behind them and finds both lines.
    core.join();
    OnQt([&] { EXPECT_EQ(window->lines, (std::vector<std::string>{"1:first", "2:second"})); });
    zumiUI::ClearStatusStrings(id);
    OnQt([&] {
        EXPECT_TRUE(window->lines.empty());
        delete window;
    });
    zumiUI::ShowStatusString(id, 1, "after close");
    int answer = -1;
    // SendToUI returns true only if the closure ran, and it waits for it, so answer can be read
    // right away.
    EXPECT_TRUE(zumiUI::SendToUI([&] { answer = zumiUI::IsInUIThread() ? 1 : 0; }));
    EXPECT_EQ(answer, 1);
}

// Without a bridge there is no thread to wait for: a send must return false at once instead of
// blocking, and a post drops its closure.
TEST(ZumiUIWithoutUI, PostsAreDroppedAndSendsReportNothingRan) {
    bool ran = false;
    zumiUI::PostToUI([&] { ran = true; });
    EXPECT_FALSE(zumiUI::SendToUI([&] { ran = true; }));
    zumiUI::ShowStatusString(1234, 1, "x");
    zumiUI::CloseWindow(1234);
    EXPECT_FALSE(ran);
    EXPECT_EQ(zumiUI::GetUIThreadBridge(), nullptr);
}
