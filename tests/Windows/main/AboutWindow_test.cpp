// The About window offscreen: the acknowledgements panel grows the window and its second
// press shrinks it back, a reopened panel starts at its first line, the texts carry the
// application's name and version, and the theme rule paints the central widget.
#include "Windows/main/AboutWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "Tools/URL/zumiVersion.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

// Builds real AboutWindow objects, presses their own buttons and reads the result from the
// window's accessors, its child labels and its rendered pixels. Exposure, resizing and deletion
// finish through the event loop, so the cases poll for them instead of checking right after a
// click. The application name and the theme name are set for the whole process, so a value set in
// one case outlives the window it was set for.
class AboutWindowTest : public QtTest {};

TEST_F(AboutWindowTest, TheAcknowledgementsGrowTheWindowAndOpenAtTheirFirstLine) {
    AboutWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Taken only once the window is exposed, because both later waits measure against it: growth
    // by at least 200 pixels, then a return to exactly this height.
    const int closedHeight = window.height();
    EXPECT_TRUE(window.AcknowledgementsPanel()->isHidden());

    window.AcknowledgementButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.height() >= closedHeight + 200; }, 5000)) << window.height();
    EXPECT_TRUE(window.AcknowledgementsPanel()->isVisible());
    EXPECT_TRUE(window.Acknowledgements()->toPlainText().startsWith(
        "Zumi uses open source and third party software from:"));
    for (const char* component : {"Qt 6", "gloox", "libcurl", "Crypto++", "SQLCipher", "libyuv"})
        EXPECT_TRUE(window.Acknowledgements()->toPlainText().contains(component)) << component;

    QScrollBar* bar = window.Acknowledgements()->verticalScrollBar();
    // With a maximum of 0 the text would fit without scrolling, and the last check would hold even
    // if reopening never reset the position.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    window.AcknowledgementButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.height() == closedHeight; }, 5000)) << window.height();
    window.AcknowledgementButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.height() > closedHeight; }, 5000));
    EXPECT_EQ(bar->value(), bar->minimum());
}

TEST_F(AboutWindowTest, TheTextsCarryTheNameAndVersionAndCloseDestroysTheWindow) {
    QCoreApplication::setApplicationName("Zumi");
    // Allocated with new because closing destroys the window; a window on the stack would then be
    // destroyed a second time at the end of the scope.
    auto* window = new AboutWindow();
    EXPECT_EQ(window->windowTitle(), "About Zumi");
    EXPECT_EQ(window->findChild<QLabel*>("labTitle")->text(), "About Zumi");
    EXPECT_EQ(window->findChild<QLabel*>("labVersion")->text(), QString("Version ") + GetAppVersionText());
    EXPECT_TRUE(window->findChild<QLabel*>("labContacts")->text().startsWith("Web: "));
    EXPECT_EQ(window->AcknowledgementButton()->text(), "Acknowledgement");
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    bool closed = false;
    QObject::connect(window, &AboutWindow::OnClose, [&] { closed = true; });
    QPointer<AboutWindow> watch(window);
    window->show();
    window->CloseButton()->click();
    EXPECT_TRUE(closed);
    // QPointer turns null when its object is destroyed, so the wait sees the deletion without
    // touching freed memory.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 5000));
}

TEST_F(AboutWindowTest, TheDarkThemePaintsTheCentralWidgetDark) {
    struct Case {
        const char* theme;
        QRgb background;
    };
    // qRgb sets the alpha byte to 0xFF, giving 0xFF202020 for the dark row; the mask below reduces
    // both sides to 0x202020, so only the colour is compared.
    for (const Case& c : {Case{"darkBlue", qRgb(0x20, 0x20, 0x20)}, Case{"lightBlue", qRgb(0xFF, 0xFF, 0xFF)}}) {
        SetUIThemeName(c.theme);
        AboutWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QImage picture = window.grab().toImage();
        // Inside the border, below the title bar, left of the version text.
        EXPECT_EQ(picture.pixel(3, picture.height() - 3) & 0xFFFFFF, c.background & 0xFFFFFF) << c.theme;
    }
    SetUIThemeName("lightBlue");
}

}  // namespace
