#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include "QtGUITestSupport.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "UIAbstraction/zumiUIWindowSnapshot.h"

namespace {

using WindowStateSnapshotTest = QtGUIFixture;

uint64_t Handle(QWidget* w) { return static_cast<uint64_t>(w->winId()); }

// Three windows across a lock: the hidden one stays hidden unless it asked to be shown
// while locked, a deleted one is skipped, and the one shown while locked ends up on top.
TEST_F(WindowStateSnapshotTest, LockAndUnlockKeepWhatIsWanted) {
    QPointer<QWidget> a, b, c;
    OnQt([&] {
        a = new QWidget;
        b = new QWidget;
        c = new QWidget;
        for (QWidget* w : {a.data(), b.data(), c.data()}) {
            w->resize(100, 80);
            w->show();
            w->activateWindow();
            QCoreApplication::processEvents();
        }
        b->hide();
        const std::vector<uint64_t> order = zumiUI::GetUIThreadBridge()->TopLevelWindowsBottomUp();
        EXPECT_EQ((std::vector<uint64_t>{Handle(a), Handle(b), Handle(c)}), order);
    });
    EXPECT_FALSE(zumiUI::UpdateWindowStateToSnapshot(Handle(b), true));  // not locked: the caller shows

    gAppLocked = true;
    zumiUI::SaveWindowStatesSnapshot();
    OnQt([&] {
        for (QWidget* w : {a.data(), b.data(), c.data()}) EXPECT_FALSE(w->isVisible());
        delete a.data();
    });
    EXPECT_TRUE(zumiUI::UpdateWindowStateToSnapshot(Handle(b), true));
    OnQt([&] { EXPECT_FALSE(b->isVisible()); });

    gAppLocked = false;
    zumiUI::LoadWindowStatesSnapshot();
    OnQt([&] {
        QCoreApplication::processEvents();
        EXPECT_TRUE(a.isNull());
        EXPECT_TRUE(b->isVisible());
        EXPECT_TRUE(c->isVisible());
        EXPECT_EQ(b->windowHandle(), QGuiApplication::focusWindow());
        const std::vector<uint64_t> order = zumiUI::GetUIThreadBridge()->TopLevelWindowsBottomUp();
        ASSERT_EQ(2u, order.size());
        EXPECT_EQ(Handle(b), order.back());
    });

    // A window that was visible and asked to be hidden while locked stays hidden.
    gAppLocked = true;
    zumiUI::SaveWindowStatesSnapshot();
    EXPECT_TRUE(zumiUI::UpdateWindowStateToSnapshot(Handle(c), false));
    gAppLocked = false;
    zumiUI::LoadWindowStatesSnapshot();
    OnQt([&] {
        EXPECT_TRUE(b->isVisible());
        EXPECT_FALSE(c->isVisible());
        delete b.data();
        delete c.data();
    });
}

}  // namespace
