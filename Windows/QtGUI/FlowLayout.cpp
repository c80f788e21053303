/*
 * Lays items out in rows that wrap at the available width, filling from the left or from the
 * right. One pass, p_DoLayout, serves both the height query and the real placement; only the
 * latter sets geometries. Each completed row then goes through p_FinishRow, which centres it and
 * lets p_StretchSpacers share out its free width. Separately, an event filter reports focus
 * changes as a signal, and a tab bar swaps its tabs' width and height and paints their labels
 * itself.
 */
#include "Windows/QtGUI/FlowLayout.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QWidget>
#include <algorithm>

// Snapshot of one completed row. first and last are inclusive indexes into the filtered item list
// of p_DoLayout, not into m_items.
struct FlowLayout::Row {
    int first;
    int last;
    int y;
    int height;
    bool wrapped;   // ended because the next item did not fit
    int xAfter;     // x after the row's last item
    QRect effective;
    int startX;
    int step;
    int hSpacing;
};

FlowLayout::FlowLayout(int margin, int verticalSpacing) : m_verticalSpacing(verticalSpacing) {
    setContentsMargins(margin, margin, margin, margin);
}

// takeAt hands ownership to its caller, so the items it removes are deleted here.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::count() const { return static_cast<int>(m_items.size()); }

Qt::Orientations FlowLayout::expandingDirections() const { return Qt::Horizontal; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return p_DoLayout(QRect(0, 0, width, 0), true); }

// The largest single item plus margins, since items can stand one to a row: 40x20 and 60x10 with
// margins of 5 give 70x30. The height of all rows comes from heightForWidth.
QSize FlowLayout::minimumSize() const {
    QSize size(-1, -1);
    for (QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    size += QSize(m.left() + m.right(), m.top() + m.bottom());
    return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    p_DoLayout(rect, false);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

int FlowLayout::horizontalSpacing() const {
    const int s = m_horizontalSpacing >= 0 ? m_horizontalSpacing : p_SmartSpacing(QStyle::PM_LayoutHorizontalSpacing);
    return std::max(s, 0);
}

int FlowLayout::verticalSpacing() const {
    const int s = m_verticalSpacing >= 0 ? m_verticalSpacing : p_SmartSpacing(QStyle::PM_LayoutVerticalSpacing);
    return std::max(s, 0);
}

// The parent of a nested layout is another layout, which answers with its own spacing. The result
// may be -1, which the callers raise to 0.
int FlowLayout::p_SmartSpacing(QStyle::PixelMetric metric) const {
    QObject* parentObject = parent();
    if (!parentObject) return -1;
    if (parentObject->isWidgetType()) {
        auto* pw = static_cast<QWidget*>(parentObject);
        return pw->style()->pixelMetric(metric, nullptr, pw);
    }
    return static_cast<QLayout*>(parentObject)->spacing();
}

int FlowLayout::p_DoLayout(const QRect& rect, bool testOnly) const {
    int left, top, right, bottom;
    getContentsMargins(&left, &top, &right, &bottom);
    const QRect effective = rect.adjusted(left, top, -right, -bottom);
    const int step = m_fromRight == 1 ? -1 : 1;
    const int startX = step < 0 ? effective.right() : effective.x();
    int x = startX;
    int y = effective.y();
    int lineHeight = 0;
    int rowStart = 0;

    // Hidden widgets report an empty size hint and take no place.
    QList<QLayoutItem*> items;
    // A spacer also needs a non-zero width and height in its hint, or it is dropped here and
    // cannot stretch.
    for (QLayoutItem* item : m_items) {
        const QSize hint = item->sizeHint();
        if (hint.width() != 0 && hint.height() != 0) items.append(item);
    }

    const int hs = horizontalSpacing();
    const int vs = verticalSpacing();
    // Captures by reference, so it must be called before the wrap code below resets x, y, rowStart
    // and lineHeight.
    auto row = [&](int last, bool wrapped) {
        return Row{rowStart, last, y, lineHeight, wrapped, x, effective, startX, step, hs};
    };

    for (int j = 0; j < items.size(); ++j) {
        QLayoutItem* item = items.at(j);
        const QSize hint = item->sizeHint();
        const int w = hint.width();
        const int h = hint.height();
        int nextX = x + (w + hs) * step;
        // lineHeight is 0 until a row has its first item, so an item wider than the layout is
        // still placed instead of wrapping forever. Example: right() 99, spacing 10, items 40
        // wide: the second ends at 90 and stays, the third would end at 140 and wraps.
        const bool full = lineHeight > 0 &&
                          (step > 0 ? nextX - hs > effective.right() : nextX + hs < effective.left());
        if (full) {
            if (!testOnly) p_FinishRow(items, row(j - 1, true));
            x = startX;
            rowStart = j;
            y += lineHeight + vs;
            nextX = startX + (w + hs) * step;
            lineHeight = 0;
        }
        lineHeight = std::max(lineHeight, h);
        if (!testOnly) {
            const int left = step > 0 ? x : x - w;
            item->setGeometry(QRect(QPoint(left, y + (lineHeight - h) / 2), hint));
        }
        x = nextX;
    }
    // The loop closes a row only when the next item wraps, so the last row is finished here.
    if (!testOnly && !items.isEmpty()) p_FinishRow(items, row(static_cast<int>(items.size()) - 1, false));
    // Margins are included: top and bottom 5, spacing 4 and two rows of 20 give 29 + 20 + 5 = 54.
    return y + lineHeight + bottom - rect.y();
}

void FlowLayout::p_FinishRow(const QList<QLayoutItem*>& items, const Row& row) const {
    // Works from the geometries already set by p_DoLayout. The shift is signed: in an unwrapped
    // row filled from the right, with the left edge at 0 and the last item at 40, it is -20.
    if (m_alignment & Qt::AlignHCenter) {
        int offset;
        const QRect lastGeometry = items.at(row.last)->geometry();
        if (row.wrapped) {
            const int edge = row.step > 0 ? row.effective.right() : row.effective.left();
            offset = (edge - row.hSpacing - row.xAfter) / 2;
        } else if (row.step > 0) {
            offset = (row.effective.right() - lastGeometry.right() - 1) / 2;
        } else {
            offset = (row.effective.left() - lastGeometry.left()) / 2;
        }
        for (int i = row.first; i <= row.last; ++i) {
            QLayoutItem* item = items.at(i);
            item->setGeometry(item->geometry().translated(offset, 0));
        }
    }
    // Placement used the row height known at that moment; a taller item may have followed. With
    // the final height of 40, a 20 high item moves to 10 below the row's top.
    for (int i = row.first; i <= row.last; ++i) {
        QLayoutItem* item = items.at(i);
        QRect g = item->geometry();
        g.moveTop(row.y + (row.height - item->sizeHint().height()) / 2);
        item->setGeometry(g);
    }
    // Comes last because a row with stretching spacers gets its x positions anew from startX,
    // replacing the centring above.
    p_StretchSpacers(items, row);
}

void FlowLayout::p_StretchSpacers(const QList<QLayoutItem*>& items, const Row& row) const {
    auto isStretch = [](QLayoutItem* item) {
        return item->spacerItem() && item->spacerItem()->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed;
    };
    int spacers = 0, others = 0, othersWidth = 0;
    for (int i = row.first; i <= row.last; ++i) {
        if (isStretch(items.at(i))) {
            ++spacers;
        } else {
            ++others;
            othersWidth += items.at(i)->geometry().width();
        }
    }
    if (spacers == 0) return;
    // One spacer between two 50 wide items, width 200 and spacing 10: (200 - 0 - 100) / 1 = 100,
    // so the second item starts at 150 and ends at the edge. No spacing is added next to the
    // spacer.
    const int spacerWidth = (row.effective.width() - (others - 2) * row.hSpacing - othersWidth) / spacers;
    int x = row.startX;
    bool afterSpacer = false;
    for (int i = row.first; i <= row.last; ++i) {
        QLayoutItem* item = items.at(i);
        if (isStretch(item)) {
            x += spacerWidth * row.step;
            afterSpacer = true;
            continue;
        }
        if (i != row.first && !afterSpacer) x += row.hSpacing * row.step;
        QRect g = item->geometry();
        // Placing leftwards, x is the item's right boundary.
        g.moveLeft(row.step > 0 ? x : x - g.width());
        item->setGeometry(g);
        x += g.width() * row.step;
        afterSpacer = false;
    }
}

// Only observes: the event goes on to the watched object.
bool FocusWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn)
        emit focusChanged(true);
    else if (event->type() == QEvent::FocusOut)
        emit focusChanged(false);
    return QObject::eventFilter(watched, event);
}

QSize TabBar::tabSizeHint(int index) const { return QTabBar::tabSizeHint(index).transposed(); }

void TabBar::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QStyleOptionTab option;
    for (int i = 0; i < count(); ++i) {
        initStyleOption(&option, i);
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        painter.save();
        const QRect r = option.rect;
        painter.translate(0, r.height() / 2 - r.width() / 2);
        // Changed after the tab's shape is drawn, so only the label is painted as for a horizontal
        // bar. initStyleOption sets the shape again for the next tab.
        option.shape = QTabBar::RoundedNorth;
        painter.drawControl(QStyle::CE_TabBarTabLabel, option);
        painter.restore();
    }
}
