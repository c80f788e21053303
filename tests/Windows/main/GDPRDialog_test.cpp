// The privacy and terms dialog as the Qt thread opens it, offscreen: its size on a screen
// smaller than the dialog, a second opening, and its place above a window of ours kept on top.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/main/GDPRDialog.h"

namespace {

class GDPRDialogTest : public QtGUIFixture {
protected:
    void TearDown() override {
        // Deleted, never closed: a close of the dialog signs the user out.
        OnQt([this] {
            delete OpenGDPRDialog();
            onTop.reset();
        });
        QtGUIFixture::TearDown();
    }
    // True once `condition`, read on the Qt thread, holds; false after 20 s.
    bool WaitOnQt(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            bool met = false;
            OnQt([&] { met = condition(); });
            if (met) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    static int Dialogs() {
        int n = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) n += qobject_cast<GDPRDialog*>(top) ? 1 : 0;
        return n;
    }
    std::unique_ptr<QWidget> onTop;
};

TEST_F(GDPRDialogTest, FitsTheScreenOpensOnceAndFollowsAWindowKeptOnTop) {
    ASSERT_TRUE(showGDPRDialog());
    ASSERT_TRUE(WaitOnQt([] { return OpenGDPRDialog() && OpenGDPRDialog()->isVisible(); }));
    OnQt([] {
        GDPRDialog* dialog = OpenGDPRDialog();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The offscreen screen is narrower than the dialog and higher than it.
        ASSERT_LT(area.width(), 833);
        ASSERT_GE(area.height(), 587);
        EXPECT_EQ(area.width(), dialog->width()) << "narrowed to the screen";
        EXPECT_EQ(587, dialog->height()) << "a height that fits is kept";
        EXPECT_LE(std::abs(dialog->geometry().center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(dialog->geometry().center().y() - area.center().y()), 1);
        EXPECT_EQ(Qt::ApplicationModal, dialog->windowModality());
    });

    GDPRDialog* first = nullptr;
    OnQt([&] { first = OpenGDPRDialog(); });
    ASSERT_TRUE(showGDPRDialog());
    // Posted after the second opening: it has run once this has.
    OnQt([&] {
        EXPECT_EQ(first, OpenGDPRDialog());
        EXPECT_EQ(1, Dialogs());
    });

    // Control: the text is longer than the dialog, so the first check of the dialog starts
    // the scroll bar blinking; by then no window of ours is on top, and neither is the dialog.
    ASSERT_TRUE(WaitOnQt([] { return OpenGDPRDialog()->Blinking(); }));
    OnQt([this] {
        EXPECT_FALSE(OpenGDPRDialog()->windowFlags() & Qt::WindowStaysOnTopHint);
        onTop = std::make_unique<QWidget>();
        onTop->setObjectName("keptOnTop");
        onTop->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        onTop->show();
    });
    EXPECT_TRUE(WaitOnQt([] { return bool(OpenGDPRDialog()->windowFlags() & Qt::WindowStaysOnTopHint); }))
        << "the terms stay under a window kept on top";
    OnQt([] { EXPECT_TRUE(OpenGDPRDialog()->isVisible()) << "shown again with its new flag"; });
}

}  // namespace
