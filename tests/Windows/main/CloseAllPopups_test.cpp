// The end of a signed-in session offscreen: the session's small windows (About, the quick
// start guide, any other visible top-level window) close, while the window kept and the
// windows that are not shown are left as they are.
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/main/AboutWindow.h"
#include "Windows/main/GDPRDialog.h"
#include "Windows/main/QuickStartupGuide.h"

namespace {

class CloseAllPopupsTest : public QtTest {};

TEST_F(CloseAllPopupsTest, TheSessionsWindowsCloseTheKeptAndTheHiddenStay) {
    QMainWindow kept;
    kept.setObjectName("kept");
    kept.show();
    QPointer<AboutWindow> about = new AboutWindow();
    about->show();
    QPointer<QuickStartupGuide> guide = new QuickStartupGuide();
    guide->show();
    QMainWindow hidden;
    hidden.setObjectName("hidden");
    bool hiddenClosed = false;
    struct CloseWatch : QObject {
        bool* closed;
        explicit CloseWatch(bool* c) : closed(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Close) *closed = true;
            return false;
        }
    } watch(&hiddenClosed);
    hidden.installEventFilter(&watch);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kept));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.data()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.data()));

    CloseTopLevelWindowsExcept(&kept);

    EXPECT_TRUE(kept.isVisible()) << "the window kept was closed";
    EXPECT_FALSE(hidden.isVisible());
    EXPECT_FALSE(hiddenClosed) << "a window not shown was closed";
    // Both close for good: their closing deletes them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return about.isNull() && guide.isNull(); }, 5000))
        << "about " << !about.isNull() << ", guide " << !guide.isNull();
    hidden.removeEventFilter(&watch);
}

}  // namespace
