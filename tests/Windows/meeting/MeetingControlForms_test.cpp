// The two small forms of the call controls: the dialing window's per-row cancel button (drawn
// as a picture and live) and the bar over a shared screen with its title and pop-out button.
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/DialingWindow/DialingWindow.h"
#include "Windows/meeting/AppShareHoverWidget.h"

namespace {

using MeetingControlForms = QtGUIFixture;

// Pixels of the picture near `grey` (each channel within 12) and pixels that are dark.
struct GreyCount {
    int near = 0, dark = 0;
};
GreyCount CountGrey(const QImage& image, int grey) {
    GreyCount out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - grey) <= 12 && std::abs(c.green() - grey) <= 12 && std::abs(c.blue() - grey) <= 12)
                ++out.near;
            if (c.red() < 60 && c.green() < 60 && c.blue() < 60) ++out.dark;
        }
    return out;
}

TEST_F(MeetingControlForms, TheCancelButtonShowsOnlyAGreyDiscAtTheCellsSizeAndADarkerOneWhenActive) {
    OnQt([] {
        QWidget table;
        DialingItemCancelBtn button("bob", &table);
        EXPECT_EQ(button.objectName(), "DialingItemCancelBtn");
        EXPECT_EQ(button.windowTitle(), "Form");
        EXPECT_EQ(button.Button()->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_TRUE(button.Button()->autoRaise());
        // As the delegate draws it: at a cell's size, white behind, the children rendered.
        button.resize(32, 23);
        QImage cell(32, 23, QImage::Format_ARGB32);
        cell.fill(Qt::white);
        button.render(&cell, QPoint(), QRegion(), QWidget::DrawChildren);
        const GreyCount drawn = CountGrey(cell, 153);
        EXPECT_GT(drawn.near, 60) << "the grey disc shows";
        EXPECT_EQ(drawn.dark, 0) << "no text, no frame";
        // The cross is cut out: the disc's centre shows the background.
        const QPoint centre = button.Button()->geometry().center();
        EXPECT_EQ(cell.pixelColor(centre), QColor(Qt::white)) << centre.x() << "," << centre.y();

        const QIcon icon = button.Button()->icon();
        const GreyCount normal = CountGrey(icon.pixmap(16, QIcon::Normal).toImage(), 153);
        const GreyCount active = CountGrey(icon.pixmap(16, QIcon::Active).toImage(), 102);
        EXPECT_GT(normal.near, 60);
        EXPECT_GT(active.near, 60) << "the darker disc under the pointer";
    });
}

TEST_F(MeetingControlForms, OnlyTheTitleWidensWithTheBarAndThePopoutStaysAtTheRightEdge) {
    OnQt([] {
        QWidget viewer;
        viewer.resize(900, 300);
        auto* bar = new AppShareHoverWidget(&viewer);
        viewer.show();
        EXPECT_EQ(bar->size(), QSize(403, 25));
        EXPECT_TRUE(bar->testAttribute(Qt::WA_StyledBackground));
        EXPECT_EQ(bar->PopoutButton()->toolTip(), "Pop out");
        EXPECT_EQ(bar->SharedByLabel()->text(), "Shared by xxx");
        int lastLabel = -1;
        for (const int width : {403, 250, 800}) {
            bar->resize(width, 25);
            bar->layout()->activate();
            const QRect popout = bar->PopoutButton()->geometry();
            EXPECT_EQ(popout.size(), QSize(20, 20)) << width;
            EXPECT_EQ(bar->width() - 1 - popout.right(), 3) << width;
            const int label = bar->SharedByLabel()->width();
            EXPECT_NE(label, lastLabel) << width;
            EXPECT_LT(bar->SharedByLabel()->geometry().right(), popout.left()) << width;
            lastLabel = label;
        }
        // Black at three quarters behind the title.
        bar->resize(403, 25);
        bar->layout()->activate();
        QImage picture(bar->size(), QImage::Format_ARGB32);
        picture.fill(Qt::white);
        bar->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor behind = picture.pixelColor(bar->width() / 2, 2);
        EXPECT_NEAR(behind.red(), 64, 3) << behind.name().toStdString();
        // With nothing served, pop-out does nothing.
        bar->PopoutButton()->click();
    });
}

TEST_F(MeetingControlForms, TheTitleFollowsTheServedWindowAsTypedAndOnlyThatWindow) {
    OnQt([] {
        QWidget viewer;
        auto* bar = new AppShareHoverWidget(&viewer);
        QWidget first, second;
        first.setWindowTitle("<b>Budget</b> & plan");
        second.setWindowTitle("Slides");
        bar->SetAppShareWindow(&first);
        EXPECT_EQ(bar->SharedByLabel()->text(), "Shared by xxx") << "the title comes a second later";
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->SharedByLabel()->text() == "<b>Budget</b> & plan"; }, 20000));
        EXPECT_EQ(bar->SharedByLabel()->textFormat(), Qt::PlainText);
        first.setWindowTitle("Budget v2");
        EXPECT_EQ(bar->SharedByLabel()->text(), "Budget v2");

        bar->SetAppShareWindow(&second);
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->SharedByLabel()->text() == "Slides"; }, 20000));
        first.setWindowTitle("Budget v3");
        EXPECT_EQ(bar->SharedByLabel()->text(), "Slides") << "the earlier window is no longer watched";
    });
}

TEST_F(MeetingControlForms, TheBarHidesThreeSecondsAfterItWasLastShown) {
    OnQt([] {
        QWidget viewer;
        auto* bar = new AppShareHoverWidget(&viewer);
        viewer.show();
        QElapsedTimer since;
        since.start();
        EXPECT_TRUE(bar->HideTimer()->isActive());
        EXPECT_TRUE(bar->HideTimer()->isSingleShot());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 30000));
        EXPECT_GE(since.elapsed(), 2800);
        // Shown again, it counts again from then.
        bar->show();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(bar->HideTimer()->isActive());
        EXPECT_EQ(bar->HideTimer()->interval(), 3000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 30000));
    });
}

}  // namespace
