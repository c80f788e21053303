// The zoom-and-pan view: automatic fit, centring, wheel zoom about the cursor with its two
// percent step, the 4x ceiling, clamped panning and the item-less view.
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/QtGUI/QtZoomPanWidget.h"

namespace {

class ZoomPanTestItem : public QZoomPanWidgetItem {
public:
    ZoomPanTestItem(QSize natural, QWidget* parent) : natural_(natural), widget_(new QWidget(parent)) {}
    QSize size() override { return natural_; }
    QWidget* widget() override { return widget_; }

private:
    QSize natural_;
    QWidget* widget_;
};

class ZoomPanTest : public QtTest {
protected:
    // A shown 400 x 300 view holding an item of the given natural size.
    void Make(QSize natural) {
        view = std::make_unique<QtZoomPanWidget>();
        view->resize(400, 300);
        item = std::make_unique<ZoomPanTestItem>(natural, view.get());
        view->SetItem(item.get());
        view->show();
        view->UpdateLayout();
    }
    void Wheel(QPointF at, int delta) {
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &event);
    }
    std::unique_ptr<QtZoomPanWidget> view;
    std::unique_ptr<ZoomPanTestItem> item;
};

TEST_F(ZoomPanTest, FitsCentresAndLimits) {
    struct Case {
        QSize natural;
        float scale;
        QRect placed;
        float minimum;
        bool canPan;
    };
    const Case cases[] = {
        {QSize(200, 100), 1.0f, QRect(100, 100, 200, 100), 1.0f, false},
        {QSize(800, 600), 0.5f, QRect(0, 0, 400, 300), 0.5f, false},
        {QSize(1600, 300), 0.25f, QRect(0, 112, 400, 75), 0.25f, false},
        // A fit of 0.05 or less would show nothing: the scale stays at 1.
        {QSize(20000, 100), 1.0f, QRect(-9800, 100, 20000, 100), 0.02f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.natural.width());
        Make(c.natural);
        EXPECT_FLOAT_EQ(view->Scale(), c.scale);
        EXPECT_EQ(item->widget()->geometry(), c.placed);
        EXPECT_FLOAT_EQ(view->MinimumScale(), c.minimum);
        EXPECT_EQ(view->CanPan(), c.canPan);
    }
}

TEST_F(ZoomPanTest, WheelZoomsAboutTheCursorWithinItsRange) {
    // One notch in from 1: 4 x 0.25^0.90625.
    Make(QSize(200, 100));
    Wheel(QPointF(150, 120), 120);
    EXPECT_NEAR(view->Scale(), 4.0f * std::pow(0.25, 1.0 - 15 / 160.0), 1e-4);
    EXPECT_NEAR(view->Scale(), 1.14, 0.01);
    EXPECT_TRUE(view->ZoomedByUser());

    // A fitted 800 x 600 picture at 0.5: the point under the cursor stays under it.
    Make(QSize(800, 600));
    const QPointF cursor(150, 120);
    Wheel(cursor, 120);
    const float s = view->Scale();
    EXPECT_NEAR(s, 4.0f * std::pow(0.125, 1.0 - 15 / 160.0), 1e-4);
    const QRect placed = item->widget()->geometry();
    EXPECT_NEAR(placed.x() + 300 * s, cursor.x(), 1.0);
    EXPECT_NEAR(placed.y() + 240 * s, cursor.y(), 1.0);
    for (int i = 0; i < 40; ++i) Wheel(cursor, 120);
    EXPECT_FLOAT_EQ(view->Scale(), 4.0f);
    // Out from 4: the curve gives 4 again, the two percent step makes it 4 / 1.02.
    Wheel(cursor, -120);
    EXPECT_NEAR(view->Scale(), 4.0f / 1.02f, 1e-4);
    for (int i = 0; i < 80; ++i) Wheel(cursor, -120);
    EXPECT_FLOAT_EQ(view->Scale(), 0.5f);
    EXPECT_EQ(item->widget()->geometry(), QRect(0, 0, 400, 300));

    // Wheel zoom switched off leaves the scale alone.
    emit view->EnableMouseWheelZoom(false);
    Wheel(cursor, 120);
    EXPECT_FLOAT_EQ(view->Scale(), 0.5f);
}

TEST_F(ZoomPanTest, DraggingPansTwiceAsFarWithinTheContent) {
    Make(QSize(800, 600));
    // Fitted: nothing to pan.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(view.get(), QPoint(260, 170));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(260, 170));
    EXPECT_EQ(item->widget()->pos(), QPoint(0, 0));

    view->ZoomBy(2.0f);  // 0.5 -> 1.0, centred: content at (-200, -150)
    EXPECT_FLOAT_EQ(view->Scale(), 1.0f);
    EXPECT_EQ(item->widget()->geometry(), QRect(-200, -150, 800, 600));
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(view.get(), QPoint(230, 140));
    EXPECT_EQ(item->widget()->pos(), QPoint(-140, -170));
    // Far beyond the edge: clamped so the content still covers the view.
    QTest::mouseMove(view.get(), QPoint(600, -400));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(600, -400));
    EXPECT_EQ(item->widget()->pos(), QPoint(0, -300));
    // Negative factors divide; the floor is the fit.
    view->ZoomBy(-4.0f);
    EXPECT_FLOAT_EQ(view->Scale(), 0.5f);
}

TEST_F(ZoomPanTest, WithoutAnItemNothingMoves) {
    QtZoomPanWidget view;
    view.resize(400, 300);
    view.show();
    view.UpdateLayout();
    EXPECT_FLOAT_EQ(view.MinimumScale(), 0.1f);
    EXPECT_FALSE(view.CanPan());
    view.ZoomTo(2.0f);
    EXPECT_FLOAT_EQ(view.Scale(), 2.0f);
}

}  // namespace
