#include "Windows/Chat/chat_display/ChatDisplayBox.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <vector>

#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/chat_display_items/ViewOverlays.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {

QString DisplayBoxTr(const char* text, const char* comment) {
    return QCoreApplication::translate("ChatDisplayBox", text, comment);
}

// Row, then column, then internal id; an invalid index (row -1) comes first.
bool DisplayBoxOrdersBefore(const QModelIndex& a, const QModelIndex& b) {
    if (a.row() != b.row()) return a.row() < b.row();
    if (a.column() != b.column()) return a.column() < b.column();
    return a.internalId() < b.internalId();
}

// The row record behind an index of the conversation model or of a proxy over it.
std::shared_ptr<ChatItemData> DisplayBoxRowOf(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    const QVariant message = index.data(kChatRoleMessage);
    if (auto row = message.value<std::shared_ptr<ChatMessageData>>()) return row;
    const QVariant row = index.data(kChatRoleRow);
    if (auto date = row.value<std::shared_ptr<MessageDateData>>()) return date;
    if (auto typing = row.value<std::shared_ptr<ChatStateData>>()) return typing;
    return nullptr;
}

}  // namespace

ChatDisplayBox::ChatDisplayBox(QWidget* parent) : QListView(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ChatDisplayBox"));
    setWindowTitle(DisplayBoxTr("Form", ""));
    resize(600, 300);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    setStyleSheet(QStringLiteral("QListView\n{\n\tborder:0;\n\tbackground:#FBFBFB;\n\tpadding:0px;\n}"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoScroll(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setProperty("showDropIndicator", false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    setWordWrap(true);

    m_delegate = new CChatMessageListItemDelegate(this);
    setItemDelegate(m_delegate);
    connect(m_delegate, &CChatMessageListItemDelegate::moreOptionsForMsg, this,
            [this](QModelIndex index) { emit moreOptionsForMsg(index); });
    connect(m_delegate, &CChatMessageListItemDelegate::reactionSelectorRequested, this,
            [this](QModelIndex index, QPoint pos) { emit reactionSelectorRequested(index, pos); });
    connect(m_delegate, &CChatMessageListItemDelegate::reactionsDetailsRequested, this,
            [this](QModelIndex index, QPoint pos) { emit reactionsDetailsRequested(index, pos); });

    m_copyAction = new QAction(DisplayBoxTr("Copy", "chat context menu copy"), this);
    m_copyAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    m_copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_copyAction->setEnabled(false);
    connect(m_copyAction, &QAction::triggered, this, &ChatDisplayBox::CopySelectedContentsToClipboard);
    addAction(m_copyAction);
    m_selectAllAction = new QAction(DisplayBoxTr("Select All", "chat context menu select all"), this);
    m_selectAllAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    m_selectAllAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &ChatDisplayBox::SelectAllContents);
    addAction(m_selectAllAction);

    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        if (m_layoutDue) doItemsLayout();
    });

    m_autoScrollTimer.setInterval(100);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &ChatDisplayBox::AutoScrollStep);
}

ChatDisplayBox::~ChatDisplayBox() {
    // A running scroll animation stops when the scroll bar goes, later in this destruction:
    // its end must not call back into the part of this view that is already gone.
    if (m_scrollAnimation) m_scrollAnimation->disconnect(this);
}

void ChatDisplayBox::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    m_delegate->InvalidateSizes();
    m_heights.Reset(0, 0);
    m_keepBottom = false;
    if (!model) return;
    // Rows that move among themselves are measured afresh.
    auto again = [this, model] {
        if (this->model() != model) return;
        m_heights.Reset(0, 0);
        p_ScheduleLayout();
    };
    connect(model, &QAbstractItemModel::layoutChanged, this, again);
    connect(model, &QAbstractItemModel::rowsMoved, this, again);
}

void ChatDisplayBox::reset() {
    QListView::reset();
    m_heights.Reset(0, 0);
    p_ScheduleLayout();
}

// ---- Layout ----

namespace {
// The height a row is taken to have until it is measured, while no row is.
constexpr int kDisplayBoxGuessHeight = 60;
}  // namespace

int ChatDisplayBox::p_RowCount() const {
    QAbstractItemModel* m = model();
    return m && m->columnCount(rootIndex()) > 0 ? m->rowCount(rootIndex()) : 0;
}

void ChatDisplayBox::p_ScheduleLayout() {
    m_layoutDue = true;
    const qint64 since = m_sinceLayout.isValid() ? m_sinceLayout.elapsed() : kFrameMs;
    if (since >= kFrameMs) {
        scheduleDelayedItemsLayout();
        return;
    }
    if (!m_frameTimer.isActive()) m_frameTimer.start(static_cast<int>(kFrameMs - since));
}

bool ChatDisplayBox::p_AtBottom() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void ChatDisplayBox::p_MeasureRow(int row) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = viewport()->contentsRect();
    const QModelIndex index = model()->index(row, 0, rootIndex());
    m_heights.Set(row, itemDelegateForIndex(index)->sizeHint(option, index).height());
    ++m_measured;
}

int64_t ChatDisplayBox::p_MeasureAround(int64_t value) {
    const int rows = m_heights.Count();
    if (rows == 0) return 0;
    const int64_t height = std::max(viewport()->height(), 1);
    int first = m_heights.RowAt(std::max<int64_t>(value, 0));
    if (first < 0) first = rows - 1;
    // The first visible message is the anchor, not a day separator or rows of an older page
    // above it, whose measured heights must not move what the reader looks at.
    int anchor = first;
    for (int row = first; row < rows && m_heights.Top(row) < value + height; ++row)
        if (IsMessageItemType(model()->index(row, 0, rootIndex()).data(kChatRoleKind).value<ChatItemType>())) {
            anchor = row;
            break;
        }
    int64_t offset = value - m_heights.Top(anchor);  // below the value's top: negative
    if (anchor == first) offset = std::clamp<int64_t>(offset, 0, std::max(m_heights.Height(anchor) - 1, 0));
    // The viewport and one more of it below; the anchor's top does not move.
    int64_t top = m_heights.Top(first);
    for (int row = first; row < rows && top < value + 2 * height; ++row) {
        if (!m_heights.IsMeasured(row)) p_MeasureRow(row);
        top += m_heights.Height(row);
    }
    // One viewport above, which PageUp or the wheel brings in next: what those rows gain or
    // lose moves the anchor, and the value follows it.
    int64_t covered = 0;
    for (int row = first - 1; row >= 0 && covered < height; --row) {
        if (!m_heights.IsMeasured(row)) p_MeasureRow(row);
        covered += m_heights.Height(row);
    }
    return std::max<int64_t>(m_heights.Top(anchor) + offset, 0);
}

void ChatDisplayBox::p_MeasureBottom() {
    const int64_t height = std::max(viewport()->height(), 1);
    int64_t covered = 0;
    for (int row = m_heights.Count() - 1; row >= 0 && covered < 2 * height; --row) {
        if (!m_heights.IsMeasured(row)) p_MeasureRow(row);
        covered += m_heights.Height(row);
    }
}

void ChatDisplayBox::p_SetRange() {
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    const int64_t total = m_heights.Total();
    bar->setRange(0, static_cast<int>(std::clamp<int64_t>(total - height, 0, INT_MAX)));
    bar->setPageStep(std::max(height, 1));
    bar->setSingleStep(20);
}

void ChatDisplayBox::p_SetValueInPlace(int64_t value) {
    QScrollBar* bar = verticalScrollBar();
    const int target = static_cast<int>(std::clamp<int64_t>(value, bar->minimum(), bar->maximum()));
    if (target == bar->value()) return;
    const bool before = m_valueInPlace;
    m_valueInPlace = true;
    bar->setValue(target);
    m_valueInPlace = before;
}

void ChatDisplayBox::scrollContentsBy(int dx, int dy) {
    // The value followed the rows it shows: the pixels and editors stay where they are.
    if (m_valueInPlace) return;
    // The list view's own scrolling goes by its layout, which this view does not keep.
    QAbstractItemView::scrollContentsBy(dx, dy);
    // Scrolled by the user or the program: the rows coming near are measured, keeping the row
    // at the top where it is; at the very bottom the view stays there. Here, not in the value's
    // slot: the scroll area's own offset is the new value already, so a value changed again
    // from here is scrolled from the right place.
    if (!m_inLayout && !m_valueInPlace && m_heights.Count() > 0 && m_heights.Count() == p_RowCount()) {
        m_inLayout = true;
        const size_t measured = m_measured;
        QScrollBar* bar = verticalScrollBar();
        const int value = bar->value();
        if (value >= bar->maximum()) {
            p_MeasureBottom();
            p_SetRange();
            bar->setValue(bar->maximum());
        } else {
            const int64_t kept = p_MeasureAround(value);
            p_SetRange();
            p_SetValueInPlace(kept);
        }
        m_inLayout = false;
        // Rows on screen that were guessed have their own heights now.
        if (m_measured != measured) viewport()->update();
    }
    // The editors are placed from the rows, not moved with the pixels: an editor opened for a
    // row just scrolled in must stand where its row is. A layout places them as it ends.
    if ((dy != 0 || dx != 0) && !m_inLayout) updateEditorGeometries();
}

void ChatDisplayBox::doItemsLayout() {
    m_layoutDue = false;
    m_frameTimer.stop();
    m_sinceLayout.start();
    const int rows = p_RowCount();
    if (m_heights.Count() != rows) {
        // A new model's rows: the view stands where it stood (at the top for a new one).
        m_heights.Reset(rows, m_heights.MeanMeasured(kDisplayBoxGuessHeight));
    }
    // Row heights follow the width and the delegate's switches: measured again, the heights
    // known so far are the guesses meanwhile.
    const int width = viewport()->width();
    if (!m_delegate) {
        QAbstractItemView::doItemsLayout();
        return;
    }
    if (width != m_layoutWidth || m_delegate->SizeInvalidationCount() != m_seenSizeInvalidations ||
        m_delegate->SizeSwitches() != m_seenSizeSwitches) {
        m_layoutWidth = width;
        m_seenSizeInvalidations = m_delegate->SizeInvalidationCount();
        m_seenSizeSwitches = m_delegate->SizeSwitches();
        m_heights.InvalidateAll();
    }
    if (rows > 0 && !m_inLayout) {
        m_inLayout = true;
        if (m_keepBottom) {
            p_MeasureBottom();
            p_SetRange();
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        } else {
            int64_t value = p_MeasureAround(verticalScrollBar()->value());
            if (m_keptRow.isValid() && m_keptRow.row() < m_heights.Count()) {
                // The rows between the new value and the kept message are measured now too.
                for (int row = m_heights.RowAt(std::max<int64_t>(value, 0)); row >= 0 && row <= m_keptRow.row(); ++row)
                    if (!m_heights.IsMeasured(row)) p_MeasureRow(row);
                value = std::max<int64_t>(m_heights.Top(m_keptRow.row()) - m_keptOffset, 0);
            }
            p_SetRange();
            p_SetValueInPlace(value);
        }
        m_inLayout = false;
    }
    m_keptRow = QPersistentModelIndex();
    m_keepBottom = false;
    // Ends the pending layout, sets the range and places the editors, repaints.
    QAbstractItemView::doItemsLayout();
}

void ChatDisplayBox::updateGeometries() {
    p_SetRange();
    QAbstractItemView::updateGeometries();
}

int ChatDisplayBox::verticalOffset() const { return verticalScrollBar()->value(); }
int ChatDisplayBox::horizontalOffset() const { return 0; }

QRect ChatDisplayBox::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex()) return QRect();
    const int row = index.row();
    if (row < 0 || row >= m_heights.Count()) return QRect();
    const int64_t top = m_heights.Top(row) - verticalScrollBar()->value();
    return QRect(0, static_cast<int>(std::clamp<int64_t>(top, INT_MIN / 2, INT_MAX / 2)), viewport()->width(),
                 m_heights.Height(row));
}

QModelIndex ChatDisplayBox::indexAt(const QPoint& point) const {
    QAbstractItemModel* m = model();
    if (!m || point.x() < 0 || point.x() >= viewport()->width()) return QModelIndex();
    const int row = m_heights.RowAt(int64_t(verticalScrollBar()->value()) + point.y());
    if (row < 0 || row >= p_RowCount()) return QModelIndex();
    return m->index(row, 0, rootIndex());
}

void ChatDisplayBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model()) return;
    if (m_heights.Count() != p_RowCount()) executeDelayedItemsLayout();
    const int row = index.row();
    if (row >= m_heights.Count()) return;
    // The rows about the target first: the place computed from them holds once they are shown.
    const int64_t height = viewport()->height();
    int64_t covered = 0;
    for (int r = row; r >= 0 && covered < 2 * height; --r) {
        if (!m_heights.IsMeasured(r)) p_MeasureRow(r);
        covered += m_heights.Height(r);
    }
    covered = 0;
    for (int r = row + 1; r < m_heights.Count() && covered < 2 * height; ++r) {
        if (!m_heights.IsMeasured(r)) p_MeasureRow(r);
        covered += m_heights.Height(r);
    }
    p_SetRange();
    const int64_t top = m_heights.Top(row);
    const int64_t bottom = top + m_heights.Height(row);
    const int64_t value = verticalScrollBar()->value();
    int64_t target = value;
    switch (hint) {
        case PositionAtTop: target = top; break;
        case PositionAtBottom: target = bottom - height; break;
        case PositionAtCenter: target = top - (height - (bottom - top)) / 2; break;
        case EnsureVisible:
        default:
            if (top < value) target = top;
            else if (bottom > value + height) target = bottom - height;
            break;
    }
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<int64_t>(target, 0, verticalScrollBar()->maximum())));
}

void ChatDisplayBox::paintEvent(QPaintEvent* event) {
    // Changes waiting for their frame are laid out before it is drawn; the whole viewport is
    // drawn now, so the value moves without scrolling pixels.
    if (m_layoutDue) {
        const bool before = m_valueInPlace;
        m_valueInPlace = true;
        doItemsLayout();
        m_valueInPlace = before;
    }
    QAbstractItemModel* m = model();
    const int rows = std::min(m_heights.Count(), p_RowCount());
    if (!m || rows == 0) return;
    // Rows scrolled out since the last paint hand their editors over to the rows scrolling in:
    // a pass of a flood brings in as many rows as it scrolls out.
    if (m_delegate) m_delegate->CloseEditorsOutsideViewport();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.state |= QStyle::State_Enabled;
    if (isActiveWindow()) option.state |= QStyle::State_Active;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int64_t value = verticalScrollBar()->value();
    int row = m_heights.RowAt(value + area.top());
    if (row < 0) return;
    int64_t top = m_heights.Top(row) - value;
    const int width = viewport()->width();
    for (; row < rows && top <= area.bottom(); ++row) {
        const int height = m_heights.Height(row);
        option.rect = QRect(0, static_cast<int>(top), width, height);
        const QModelIndex index = m->index(row, 0, rootIndex());
        itemDelegateForIndex(index)->paint(&painter, option, index);
        top += height;
    }
}

QModelIndex ChatDisplayBox::moveCursor(CursorAction, Qt::KeyboardModifiers) { return currentIndex(); }

void ChatDisplayBox::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion ChatDisplayBox::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row)
            region += visualRect(model()->index(row, 0, rootIndex()));
    return region;
}

void ChatDisplayBox::rowsInserted(const QModelIndex& parent, int start, int end) {
    if (parent != rootIndex() || !model()) return;
    const int count = end - start + 1;
    if (m_heights.Count() + count != p_RowCount()) {
        // Out of step with the model: every row is taken afresh at the layout.
        m_heights.Reset(0, 0);
        p_ScheduleLayout();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = m_keepBottom || p_AtBottom();
    // The first visible message keeps its place, not a day separator above it: an older page
    // of the same day goes in below the separator that heads the day.
    int firstShown = m_heights.RowAt(bar->value());
    if (firstShown >= 0) {
        const int64_t bottom = static_cast<int64_t>(bar->value()) + viewport()->height();
        for (int row = firstShown; row < m_heights.Count() && m_heights.Top(row) < bottom; ++row) {
            // Rows at and after `start` are the new ones, not yet in the index.
            const int modelRow = row < start ? row : row + count;
            const QModelIndex index = model()->index(modelRow, 0, rootIndex());
            if (IsMessageItemType(index.data(kChatRoleKind).value<ChatItemType>())) {
                firstShown = row;
                break;
            }
        }
    }
    const int64_t keptOffset = firstShown >= 0 ? m_heights.Top(firstShown) - bar->value() : 0;
    m_heights.Insert(start, count, m_heights.MeanMeasured(kDisplayBoxGuessHeight));
    if (atBottom) {
        m_keepBottom = true;
    } else if (firstShown >= 0 && start <= firstShown) {
        // Rows above the first visible message push it down: the value moves with it, so the
        // screen shows the same until the layout measures them, and the layout keeps that
        // message, not whichever new row the value then points into.
        if (!m_keptRow.isValid()) {
            m_keptRow = QPersistentModelIndex(model()->index(firstShown + count, 0, rootIndex()));
            m_keptOffset = keptOffset;
        }
        p_SetRange();
        p_SetValueInPlace(bar->value() + m_heights.Top(end + 1) - m_heights.Top(start));
    }
    p_ScheduleLayout();
}

void ChatDisplayBox::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (parent != rootIndex() || start >= m_heights.Count()) return;
    end = std::min(end, m_heights.Count() - 1);
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = m_keepBottom || p_AtBottom();
    const int firstShown = m_heights.RowAt(bar->value());
    const int64_t above = firstShown > start ? m_heights.Top(std::min(end + 1, firstShown)) - m_heights.Top(start) : 0;
    m_heights.Remove(start, end - start + 1);
    if (atBottom) {
        m_keepBottom = true;
    } else if (above > 0) {
        p_SetValueInPlace(bar->value() - above);
        p_SetRange();
    }
    p_ScheduleLayout();
}

// The first visible message, or the top row when no message shows. A day separator is no
// anchor: an older page of the same day goes in below the separator that heads the day, so
// the separator keeps its place while everything under it moves down.
ChatDisplayBox::Anchor ChatDisplayBox::p_TopAnchor() const {
    Anchor anchor;
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (!top.isValid()) return anchor;
    QModelIndex pick = top;
    const int bottom = viewport()->height();
    for (QModelIndex row = top; row.isValid() && visualRect(row).top() < bottom;
         row = row.sibling(row.row() + 1, 0)) {
        if (IsMessageItemType(row.data(kChatRoleKind).value<ChatItemType>())) {
            pick = row;
            break;
        }
    }
    anchor.index = pick;
    anchor.offset = visualRect(pick).top();
    return anchor;
}

void ChatDisplayBox::p_RestoreAnchor(const Anchor& anchor) {
    if (!anchor.index.isValid()) return;
    executeDelayedItemsLayout();
    const int now = visualRect(QModelIndex(anchor.index)).top();
    if (now != anchor.offset) verticalScrollBar()->setValue(verticalScrollBar()->value() + now - anchor.offset);
}

void ChatDisplayBox::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
    const bool flashOnly = roles.size() == 1 && roles.front() == kChatRoleFlash;
    if (flashOnly || !topLeft.isValid()) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // A row's content may change its height (a picture arriving, a reaction, the typing row):
    // those rows are measured again at the next layout, which stays at the bottom or on the
    // first visible row.
    if (p_AtBottom()) m_keepBottom = true;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        m_delegate->InvalidateSize(topLeft.sibling(row, 0));
        if (topLeft.parent() == rootIndex()) m_heights.Invalidate(row);
    }
    // The layout refreshes the editors and repaints: a paint asked for here would lay out
    // before the frame is due.
    p_ScheduleLayout();
}

void ChatDisplayBox::ShowHistoryLoading(bool show) {
    if (!m_historyIndicator) {
        m_historyIndicator = new HistoryLoadingIndicator(this);
        m_historyIndicator->SetMovie(new QMovie(QStringLiteral(":/loading/images/loading/loading.gif")));
    }
    m_historyIndicator->setVisible(show);
    p_PlaceHistoryIndicator();
}

void ChatDisplayBox::p_PlaceHistoryIndicator() {
    if (m_historyIndicator && m_historyIndicator->isVisible())
        m_historyIndicator->move(width() - m_historyIndicator->width() - 10, 0);
}

void ChatDisplayBox::p_PlaceDateFloat() {
    if (!m_dateFloat || !m_dateFloat->isVisible()) return;
    const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    m_dateFloat->move((width() - bar) / 2 - m_dateFloat->width() / 2, 0);
}

QModelIndex ChatDisplayBox::IndexForMessageId(const std::string& messageId) const {
    QAbstractItemModel* m = model();
    if (!m || messageId.empty()) return QModelIndex();
    std::vector<QAbstractProxyModel*> chain;
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(m)) {
        chain.push_back(proxy);
        m = proxy->sourceModel();
        if (!m) return QModelIndex();
    }
    auto* chat = qobject_cast<ChatMessageListModel*>(m);
    if (!chat) return QModelIndex();
    QModelIndex index = chat->IndexOfMessage(messageId);
    for (auto it = chain.rbegin(); it != chain.rend() && index.isValid(); ++it) index = (*it)->mapFromSource(index);
    return index;
}

void ChatDisplayBox::ScrollToIndexAnimated(const QModelIndex& index) {
    QScrollBar* bar = verticalScrollBar();
    if (!index.isValid() || !bar) return;
    const ScrollMode mode = verticalScrollMode();
    setVerticalScrollMode(ScrollPerPixel);
    const int start = bar->value();
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    const bool blocked = bar->blockSignals(true);
    scrollTo(index, PositionAtBottom);
    const int target = bar->value();
    bar->setValue(start);
    bar->blockSignals(blocked);
    setUpdatesEnabled(updates);
    if (target == start) {
        setVerticalScrollMode(mode);
        return;
    }
    if (m_scrollAnimation) {
        m_scrollAnimation->stop();
        m_scrollAnimation->deleteLater();
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(m_smoothScrollMs);
    animation->setStartValue(start);
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<ChatDisplayBox> self(this);
    auto restore = [self, mode] {
        if (self) self->setVerticalScrollMode(mode);
    };
    connect(animation, &QAbstractAnimation::finished, this, restore);
    connect(animation, &QObject::destroyed, this, restore);
    m_scrollAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

ChatContentSelection ChatDisplayBox::GetContentSelection() const {
    ChatContentSelection s;
    s.startIndex = QModelIndex(m_selStart);
    s.startPos = m_selStartPos;
    s.endIndex = QModelIndex(m_selEnd);
    s.endPos = m_selEndPos;
    return s;
}

void ChatDisplayBox::p_SetSelection(const ChatContentSelection& selection) {
    m_selStart = selection.startIndex;
    m_selStartPos = selection.startPos;
    m_selEnd = selection.endIndex;
    m_selEndPos = selection.endPos;
    p_UpdateCopyEnabled();
}

void ChatDisplayBox::p_UpdateCopyEnabled() {
    const bool empty = m_selStart == m_selEnd && m_selStartPos == m_selEndPos;
    m_copyAction->setEnabled(!empty);
}

void ChatDisplayBox::p_RefreshItemSelections() {
    for (CChatItemBase* item : findChildren<CChatItemBase*>()) item->RefreshContentSelection();
}

void ChatDisplayBox::p_StartDrag(QPoint globalPos) {
    m_dragPos = globalPos;
    m_selecting = true;
    viewport()->grabMouse(QCursor(Qt::IBeamCursor));
}

CChatItemBase* ChatDisplayBox::p_ItemAt(QPoint viewPos) const {
    for (CChatItemBase* item : findChildren<CChatItemBase*>()) {
        if (!item->isVisible()) continue;
        if (item->rect().contains(item->mapFrom(this, viewPos))) return item;
    }
    return nullptr;
}

void ChatDisplayBox::onItemContentSelectionChanged(chatContentSelection_t selection) {
    if (QWidget::mouseGrabber() == viewport()) {
        p_MergeItemSelection(selection.startIndex, selection.startPos, selection.endPos);
        return;
    }
    if (QApplication::mouseButtons() & Qt::LeftButton) p_StartDrag(QCursor::pos());
    ChatContentSelection s;
    s.startIndex = selection.startIndex;
    s.startPos = selection.startPos;
    s.endIndex = selection.endIndex;
    s.endPos = selection.endPos;
    p_SetSelection(s);
    p_RefreshItemSelections();
}

void ChatDisplayBox::p_MergeItemSelection(const QModelIndex& item, int p1, int p2) {
    const QModelIndex anchor(m_selStart);
    if (item == anchor) {
        m_selEndPos = p2;
    } else if (DisplayBoxOrdersBefore(anchor, item)) {
        m_selEndPos = std::min(p1, p2);
    } else {
        m_selEndPos = std::max(p1, p2);
    }
    m_selEnd = item;
    p_UpdateCopyEnabled();
    p_RefreshItemSelections();
}

void ChatDisplayBox::p_ExtendSelectionToPoint(QPoint p) {
    p.setY(std::clamp(p.y(), 0, height()));
    p.setX(std::clamp(p.x(), 0, width()));
    CChatItemBase* item = p_ItemAt(p);
    if (!item) return;
    const QModelIndex row = item->Index();
    const QModelIndex anchor(m_selStart);
    for (QTextEdit* box : item->findChildren<QTextEdit*>()) {
        if (!box->isVisible()) continue;
        const QPoint q = box->viewport()->mapFrom(this, p);
        int p1 = 0;
        if (row == anchor) p1 = m_selStartPos;
        else if (DisplayBoxOrdersBefore(anchor, row)) p1 = std::max(box->document()->characterCount() - 1, 0);
        const QRect r = box->viewport()->rect();
        QPoint at = q;
        if (q.y() < r.top()) at = r.topLeft();
        else if (q.y() > r.bottom()) at = r.bottomRight();
        const int p2 = box->cursorForPosition(at).position();
        p_MergeItemSelection(row, p1, p2);
    }
}

void ChatDisplayBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_pressPos = event->globalPosition().toPoint();
    const QModelIndex pressed = indexAt(event->position().toPoint());
    m_pressedIndex = pressed;
    m_pressOnReply = false;
    if (pressed.isValid()) {
        if (auto* reply = dynamic_cast<MessageReplyInterface*>(indexWidget(pressed)))
            m_pressOnReply = reply->IsInReplyContent(m_pressPos);
    }
    if (QWidget::mouseGrabber() == viewport()) return;
    ChatContentSelection s;
    s.startIndex = pressed;
    s.endIndex = pressed;
    const QPoint viewPos = mapFromGlobal(m_pressPos);
    if (CChatItemBase* item = p_ItemAt(viewPos)) {
        s.startIndex = s.endIndex = item->Index();
        for (QTextEdit* box : item->findChildren<QTextEdit*>()) {
            if (!box->isVisible()) continue;
            const int pos = box->cursorForPosition(box->viewport()->mapFrom(this, viewPos)).position();
            s.startPos = s.endPos = pos;
        }
    }
    p_SetSelection(s);
    p_RefreshItemSelections();
    p_StartDrag(m_pressPos);
}

void ChatDisplayBox::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || QWidget::mouseGrabber() != viewport()) return;
    m_dragPos = event->globalPosition().toPoint();
    const QPoint p = mapFromGlobal(m_dragPos);
    if (p.y() < 0) {
        m_autoScrollStep = -20;
        if (!m_autoScrollTimer.isActive()) m_autoScrollTimer.start();
        p_ScrollBy(-5);
    } else if (p.y() > height()) {
        m_autoScrollStep = 20;
        if (!m_autoScrollTimer.isActive()) m_autoScrollTimer.start();
        p_ScrollBy(5);
    } else {
        m_autoScrollTimer.stop();
    }
    p_ExtendSelectionToPoint(p);
}

void ChatDisplayBox::mouseReleaseEvent(QMouseEvent* event) {
    m_selecting = false;
    viewport()->releaseMouse();
    m_autoScrollStep = 0;
    m_autoScrollTimer.stop();
    const QPoint global = event->globalPosition().toPoint();
    if (event->button() == Qt::RightButton) {
        ShowContextMenu(global);
        return;
    }
    if (event->button() != Qt::LeftButton || !m_pressOnReply) return;
    const QModelIndex released = indexAt(event->position().toPoint());
    if (!released.isValid() || released != QModelIndex(m_pressedIndex)) return;
    if ((global - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) return;
    QWidget* editor = indexWidget(released);
    auto* reply = dynamic_cast<MessageReplyInterface*>(editor);
    if (!reply || !reply->IsInReplyContent(global)) return;
    if (auto* item = qobject_cast<CChatItemBase*>(editor)) {
        QMetaObject::invokeMethod(item, "replyContentClicked", Qt::QueuedConnection,
                                  Q_ARG(QModelIndex, item->Index()));
        event->accept();
    }
}

void ChatDisplayBox::ShowContextMenu(QPoint pos) {
    auto* menu = new QMenu(this);
    menu->setStyleSheet(qApp->styleSheet());
    p_UpdateCopyEnabled();
    menu->addAction(m_copyAction);
    menu->addAction(m_selectAllAction);
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(pos);
}

void ChatDisplayBox::SelectAllContents() {
    QAbstractItemModel* m = model();
    ChatContentSelection s;
    if (m) {
        const int last = std::max(m->rowCount() - 1, 0);
        s.startIndex = m->index(0, 0);
        s.endIndex = m->index(last, 0);
    }
    s.startPos = 0;
    s.endPos = INT_MAX;
    p_SetSelection(s);
    p_RefreshItemSelections();
}

QString ChatDisplayBox::SelectedText() const {
    QAbstractItemModel* m = model();
    if (!m) return QString();
    const QModelIndex start(m_selStart);
    const QModelIndex end(m_selEnd);
    if (auto* chat = qobject_cast<ChatMessageListModel*>(m)) {
        chatContentSelection_t sel;
        sel.startIndex = start;
        sel.startPos = m_selStartPos;
        sel.endIndex = end;
        sel.endPos = m_selEndPos;
        return QString::fromStdString(chat->GetSelectionText(sel));
    }
    // Another model (the pinned messages): the same cut, row by row in the view's order.
    const int rows = m->rowCount();
    if (rows == 0) return QString();
    int a = std::clamp(start.isValid() ? start.row() : 0, 0, rows - 1);
    int b = std::clamp(end.isValid() ? end.row() : 0, 0, rows - 1);
    int pa = m_selStartPos;
    int pb = m_selEndPos;
    if (a > b) {
        std::swap(a, b);
        std::swap(pa, pb);
    }
    auto rowAt = [m](int r) { return DisplayBoxRowOf(m->index(r, 0)); };
    std::string text;
    if (a == b) {
        if (auto row = rowAt(a)) text = row->GetSelectedText(pa, pb);
        return QString::fromStdString(text);
    }
    if (auto row = rowAt(a)) text = row->GetSelectedText(pa, INT_MAX);
    for (int r = a + 1; r < b; ++r) {
        text += "\n";
        if (auto row = rowAt(r)) text += row->GetCopyText();
    }
    text += "\n";
    if (auto row = rowAt(b)) text += row->GetSelectedText(0, pb);
    return QString::fromStdString(text);
}

void ChatDisplayBox::CopySelectedContentsToClipboard() {
    // Nothing highlighted: the clipboard keeps what the user put there.
    if (m_selStart == m_selEnd && m_selStartPos == m_selEndPos) return;
    const QString text = SelectedText();
    if (text.isEmpty()) return;
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void ChatDisplayBox::AutoScrollStep() { p_ScrollBy(m_autoScrollStep); }

void ChatDisplayBox::p_ScrollBy(int dy) { verticalScrollBar()->setValue(verticalScrollBar()->value() + dy); }

void ChatDisplayBox::wheelEvent(QWheelEvent* event) {
    p_ScrollBy(-event->angleDelta().y());
    event->accept();
}

void ChatDisplayBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up: p_ScrollBy(-20); break;
        case Qt::Key_Down: p_ScrollBy(20); break;
        case Qt::Key_PageUp: p_ScrollBy(-height()); break;
        case Qt::Key_PageDown: p_ScrollBy(height()); break;
        default: break;
    }
    event->accept();
}

void ChatDisplayBox::resizeEvent(QResizeEvent* event) {
    const bool atBottom = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    const Anchor anchor = atBottom ? Anchor() : p_TopAnchor();
    QListView::resizeEvent(event);
    // Row heights follow the width: lay out now so the place is kept within this event.
    if (model() && model()->rowCount() > 0) {
        if (atBottom) {
            scrollToBottom();
            // Rows laid out late for the new width may lengthen the list once more; a user who
            // scrolled away meanwhile keeps the place he went to.
            QPointer<ChatDisplayBox> self(this);
            QTimer::singleShot(10, this, [self, placed = verticalScrollBar()->value()] {
                if (self && self->verticalScrollBar()->value() == placed) self->scrollToBottom();
            });
        } else {
            p_RestoreAnchor(anchor);
        }
    }
    p_PlaceHistoryIndicator();
    p_PlaceDateFloat();
}

void ChatDisplayBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGeometries();
}

void ChatDisplayBox::verticalScrollbarValueChanged(int value) {
    QListView::verticalScrollbarValueChanged(value);
    if (m_selecting && QWidget::mouseGrabber() == viewport()) p_ExtendSelectionToPoint(mapFromGlobal(m_dragPos));
    const QModelIndex top = indexAt(QPoint(2, 30));
    if (!top.isValid()) return;
    if (top.data(kChatRoleKind).value<ChatItemType>() == kChatItemDate) {
        if (m_dateFloat) m_dateFloat->hide();
        return;
    }
    const auto message = top.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>();
    if (!message) return;
    if (!m_dateFloat) {
        m_dateFloat = new MessageDateFloat(this);
        m_dateFloat->labelDate->setProperty("theme", QString::fromStdString(UIThemeName()));
        m_dateFloat->labelDate->style()->unpolish(m_dateFloat->labelDate);
        m_dateFloat->labelDate->style()->polish(m_dateFloat->labelDate);
    }
    m_dateFloat->labelDate->setText(ChatDayText(message->time));
    m_dateFloat->adjustSize();
    m_dateFloat->show();
    m_dateFloat->raise();
    p_PlaceDateFloat();
}

void ChatDisplayBox::ScrollToBottomSoon() {
    if (m_bottomScrollDue) return;
    m_bottomScrollDue = true;
    QTimer::singleShot(0, this, [this] {
        m_bottomScrollDue = false;
        scrollToBottom();
    });
}

ScrollToBottomKeeper::ScrollToBottomKeeper(QListView* view) : m_view(view) {
    if (view) m_atBottom = view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum();
}

ScrollToBottomKeeper::~ScrollToBottomKeeper() {
    if (!m_view || !m_atBottom) return;
    QPointer<QListView> view = m_view;
    QTimer::singleShot(0, view.data(), [view] {
        if (view) view->scrollToBottom();
    });
}

// Hooks a bubble's text boxes to the conversation view it sits in.
void CChatItemBase::ConnectTextSelection() {
    // A kept bubble shown again is hooked up already.
    if (m_textSelectionConnected) return;
    m_textSelectionConnected = true;
    for (QTextEdit* box : findChildren<QTextEdit*>()) ConnectTextBox(box);
}

void CChatItemBase::ConnectTextBox(QTextEdit* box) {
    ChatDisplayBox* view = nullptr;
    for (QWidget* w = parentWidget(); w && !view; w = w->parentWidget()) view = qobject_cast<ChatDisplayBox*>(w);
    box->installEventFilter(this);
    if (!view) return;
    QPointer<CChatItemBase> self(this);
    connect(box, &QTextEdit::selectionChanged, view, [self, view, box] {
        if (!self) return;
        const QTextCursor cursor = box->textCursor();
        chatContentSelection_t s;
        s.startIndex = self->Index();
        s.startPos = cursor.anchor();
        s.endIndex = self->Index();
        s.endPos = cursor.position();
        view->onItemContentSelectionChanged(s);
    });
}
