/*
 * Draws the recent chats list by placing a live widget over each row that is painted. Painting a
 * row fills its background, opens a persistent editor on it and records the index; createEditor
 * supplies that widget, which reads the row's item through its index. Each paint also starts a
 * zero timer, whose slot closes the recorded editors that now lie outside the viewport. The view
 * itself mainly installs this delegate.
 */
#include "Windows/Chat/recent_chats/RecentChatListView.h"

#include <QPainter>

#include "Windows/Chat/recent_chats/RecentChatItemWidget.h"
#include "Windows/Chat/recent_chats/RecentChatTypes.h"
#include "Windows/QtGUI/QtGUI.h"

// The delegate paints plain backgrounds without a view, but opens widgets only when its parent is
// an item view.
CRecentChatItemDelegate::CRecentChatItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    view = qobject_cast<QAbstractItemView*>(parent);
    if (view) view->setMouseTracking(true);
    clearTimer = new QTimer(this);
    clearTimer->setSingleShot(true);
    // Zero interval and single shot: the clean-up waits for the event loop, so editors are not
    // closed in the middle of painting, and many painted rows share one pass.
    clearTimer->setInterval(0);
    connect(clearTimer, &QTimer::timeout, this, &CRecentChatItemDelegate::p_OnClearNonVisibleEditors);
}

CRecentChatItemDelegate::~CRecentChatItemDelegate() = default;

void CRecentChatItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const recentChatItemInfoPtr_t item = index.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
    if (!item) return;
    QRect background = option.rect;
    background.setLeft(0);
    // Waiting priority messages win over selection and hover, so such a row keeps its orange
    // background in either state.
    if (item->newPriorityCount != 0) {
        painter->fillRect(background, QColor("#FAC99E"));
    } else if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        painter->fillRect(background, QColor(UIThemeName() == "darkBlue" ? "#202020" : "#E7E7E9"));
    }
    if (!view) return;
    // Reached on every paint of the row: the view keeps one editor per index and the set one
    // entry, so repeats add nothing.
    view->openPersistentEditor(index);
    openEditors.insert(QPersistentModelIndex(index));
    clearTimer->start();
}

QSize CRecentChatItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), 50);
}

QWidget* CRecentChatItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                               const QModelIndex& index) const {
    auto* widget = new RecentChatItemWidget(parent);
    widget->Init(index, view);
    widget->setMouseTracking(true);
    return widget;
}

void CRecentChatItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // Runs when the view refreshes an open editor, for instance after dataChanged: the widget is
    // set up again from the index.
    if (auto* widget = qobject_cast<RecentChatItemWidget*>(editor)) widget->Init(index, view);
}

void CRecentChatItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    // The model argument is ignored: nothing is written back, the widget is only reloaded from the
    // index.
    if (auto* widget = qobject_cast<RecentChatItemWidget*>(editor)) widget->Init(index, view);
}

void CRecentChatItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                   const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

void CRecentChatItemDelegate::p_OnClearNonVisibleEditors() {
    if (!view || !view->model()) return;
    const QRect contents = view->viewport()->contentsRect();
    const QModelIndex first = view->indexAt(contents.topLeft());
    if (!first.isValid()) return;
    QModelIndex last = view->indexAt(contents.bottomLeft());
    // No row under the bottom edge means the list ends above it. With 4 rows of 50 pixels in a
    // viewport 500 high, lastRow becomes 3.
    const int lastRow = last.isValid() ? last.row() : view->model()->rowCount() - 1;
    for (auto it = openEditors.begin(); it != openEditors.end();) {
        const QPersistentModelIndex& open = *it;
        // The row was removed from the model, so there is no editor left to close, only the entry
        // to drop.
        if (!open.isValid()) {
            it = openEditors.erase(it);
        } else if (open.row() < first.row() || open.row() > lastRow) {
            view->closePersistentEditor(open);
            it = openEditors.erase(it);
        } else {
            ++it;
        }
    }
}

RecentChatListView::RecentChatListView(QWidget* parent) : QListView(parent) {
    delegate = new CRecentChatItemDelegate(this);
    setItemDelegate(delegate);
}

RecentChatListView::~RecentChatListView() = default;

void RecentChatListView::ShowContextMenu(const QPoint&) {}

void RecentChatListView::mouseReleaseEvent(QMouseEvent*) {}

void RecentChatListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGeometries();
}

void RecentChatListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QListView::rowsInserted(parent, start, end);
}
