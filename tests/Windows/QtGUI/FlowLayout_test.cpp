/*
 * Checks where the flow layout puts its items, then the focus watcher and the tab bar with
 * exchanged tab sizes. The geometry tests add items of fixed size and call setGeometry directly,
 * so no window has to be shown and each position can be calculated. Options such as direction and
 * alignment are set before that call, because it is the one that places the items.
 */
#include "Windows/QtGUI/FlowLayout.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>

#include "QtTestApplication.h"

namespace {
// Supplies the parent for the items. The layout is never installed on host_, so tests that create
// one with new also delete it, while the item widgets belong to host_ and go with the fixture.
class FlowLayoutTest : public QtTest {
protected:
    // Fixed-size items make every geometry predictable.
    QWidget* AddItem(FlowLayout* layout, int w, int h) {
        auto* item = new QWidget(&host_);
        item->setFixedSize(w, h);
        layout->addWidget(item);
        return item;
    }
    QWidget host_;
};

TEST_F(FlowLayoutTest, PlacesRowsAndWraps) {
    auto* layout = new FlowLayout(0, 3);
    auto* a = AddItem(layout, 40, 20);
    auto* b = AddItem(layout, 40, 30);
    auto* c = AddItem(layout, 40, 20);
    // Neighbours in a row are 6 apart, twice the spacing of 3, while rows are 3 apart. The second
    // item starts at 40 + 6 = 46, and the third would need 92 + 40 = 132 of 100 pixels, so it
    // wraps to y 30 + 3 = 33.
    layout->setGeometry(QRect(0, 0, 100, 100));
    EXPECT_EQ(a->geometry(), QRect(0, 5, 40, 20));  // centred in the 30-pixel row
    EXPECT_EQ(b->geometry(), QRect(46, 0, 40, 30));
    EXPECT_EQ(c->geometry(), QRect(0, 33, 40, 20));
    delete layout;
}

TEST_F(FlowLayoutTest, FromTheRightStartsWithFirstItemRightmost) {
    auto* layout = new FlowLayout(0, 3);
    layout->m_fromRight = 1;
    auto* a = AddItem(layout, 40, 20);
    auto* b = AddItem(layout, 30, 20);
    layout->setGeometry(QRect(0, 0, 200, 50));
    // Counted from QRect::right(), which is 199 here: 199 - 40 = 159, and then 159 - 6 - 30 = 123
    // for the second item.
    EXPECT_EQ(a->geometry(), QRect(159, 0, 40, 20));
    EXPECT_EQ(b->geometry(), QRect(123, 0, 30, 20));
    delete layout;
}

TEST_F(FlowLayoutTest, HiddenItemTakesNoPlace) {
    auto* layout = new FlowLayout(0, 3);
    auto* a = AddItem(layout, 40, 20);
    auto* hidden = AddItem(layout, 40, 20);
    auto* c = AddItem(layout, 40, 20);
    hidden->hide();
    layout->setGeometry(QRect(0, 0, 200, 50));
    EXPECT_EQ(a->geometry().x(), 0);
    // The third item takes the second place. A hidden item that still counted would push it to 92.
    EXPECT_EQ(c->geometry().x(), 46);
    delete layout;
}

TEST_F(FlowLayoutTest, HeightForWidthGrowsByRow) {
    auto* layout = new FlowLayout(2, 3);
    for (int i = 0; i < 4; ++i) AddItem(layout, 40, 20);
    // margins 2 + rows of 20 separated by 3
    struct Case { int width; int height; } cases[] = {
        {200, 2 + 20 + 2}, {100, 2 + 20 + 3 + 20 + 2}, {50, 2 + 4 * 20 + 3 * 3 + 2},
        {10, 2 + 4 * 20 + 3 * 3 + 2},  // an item wider than the row still sits on it alone
    };
    // The margin takes 2 on each side. Width 200 leaves 196, enough for 4 * 40 + 3 * 6 = 178 in
    // one row. Width 100 leaves 96, enough for two items at 86, so there are two rows and the
    // height is 47. Width 50 fits one item per row, which gives 93.
    for (const auto& c : cases) EXPECT_EQ(layout->heightForWidth(c.width), c.height) << c.width;
    delete layout;
}

TEST_F(FlowLayoutTest, WideItemStaysOnFirstRow) {
    auto* layout = new FlowLayout(0, 3);
    auto* wide = AddItem(layout, 300, 20);
    layout->setGeometry(QRect(0, 0, 100, 50));
    // An item that fits no row must not wrap away from an empty one, which would leave a blank row
    // above it.
    EXPECT_EQ(wide->geometry().topLeft(), QPoint(0, 0));
    delete layout;
}

TEST_F(FlowLayoutTest, CentringShiftsByHalfTheFreeSpace) {
    auto* layout = new FlowLayout(0, 3);
    layout->m_alignment = Qt::AlignHCenter;
    auto* a = AddItem(layout, 40, 20);
    auto* b = AddItem(layout, 40, 20);
    layout->setGeometry(QRect(0, 0, 200, 50));
    // Row spans 0..85; free space (199 - 85 - 1) / 2 = 56.
    EXPECT_EQ(a->geometry().x(), 56);
    // The whole row shifts together: 46 + 56 = 102.
    EXPECT_EQ(b->geometry().x(), 102);
    delete layout;
}

TEST_F(FlowLayoutTest, SpacerStretchesToFillRow) {
    auto* layout = new FlowLayout(0, 3);
    auto* a = AddItem(layout, 40, 20);
    layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* b = AddItem(layout, 40, 20);
    layout->setGeometry(QRect(0, 0, 200, 50));
    EXPECT_EQ(a->geometry().x(), 0);
    // The spacer takes up the free width, so the last item covers 160 to 199 and ends on the final
    // pixel of the row.
    EXPECT_EQ(b->geometry().right(), 199);
    delete layout;
}

TEST_F(FlowLayoutTest, ItemAccessOutsideRangeIsNull) {
    FlowLayout layout(0, 3);
    layout.addItem(new QSpacerItem(5, 5));
    EXPECT_EQ(layout.itemAt(-1), nullptr);
    EXPECT_EQ(layout.itemAt(1), nullptr);
    EXPECT_EQ(layout.takeAt(-1), nullptr);
    // The layout holds one item, so count() is the first index past the end.
    EXPECT_EQ(layout.takeAt(layout.count()), nullptr);
    // The failed takeAt calls must also have left the one item in place.
    EXPECT_NE(layout.itemAt(0), nullptr);
}

// Counts the focus events that reach it.
class FocusCounter : public QObject {
public:
    int events = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) ++events;
        return false;
    }
};

TEST_F(FlowLayoutTest, FocusWatcherReportsInAndOutWithoutConsuming) {
    QLineEdit edit;
    FocusCounter behind;
    FocusWatcher watcher;
    // Qt runs the filter installed last first, so the counter sees an event only if the watcher
    // lets it pass.
    edit.installEventFilter(&behind);
    edit.installEventFilter(&watcher);  // runs first
    QSignalSpy spy(&watcher, &FocusWatcher::focusChanged);
    // The events are built by hand, as the edit is never shown and cannot gain real focus.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&edit, &in);
    QApplication::sendEvent(&edit, &out);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(spy.at(1).at(0).toBool());
    // Two events here mean that the watcher returned false for both.
    EXPECT_EQ(behind.events, 2);
}

TEST_F(FlowLayoutTest, TabBarExchangesWidthAndHeight) {
    // Makes the protected size hint of the stock tab bar callable for comparison.
    struct PlainBar : QTabBar {
        using QTabBar::tabSizeHint;
    };
    TabBar bar;
    PlainBar plain;
    bar.addTab("Settings");
    plain.addTab("Settings");
    // Both bars hold the same text, so a stock hint of 80 by 30 would have to come back as 30 by
    // 80.
    EXPECT_EQ(bar.tabSizeHint(0), plain.tabSizeHint(0).transposed());
}
}  // namespace
