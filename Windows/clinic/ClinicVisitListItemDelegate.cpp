/*
 * Puts a live widget on the painted rows of the clinic list and takes it away once a row is out of
 * view. Painting a row opens its editor and records it in openEditors_; createEditor builds the
 * widget from the model's record, and a zero-delay timer then closes the editors outside the
 * visible range. Visit heights come from filling a throwaway widget and are cached. A status
 * signal refreshes the open rows by way of the model's dataChanged.
 */
#include "Windows/clinic/ClinicVisitListItemDelegate.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QPainter>
#include <QTreeView>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/clinic/ClinicItemWidgets.h"
#include "Windows/clinic/ClinicVisitListModel.h"


CClinicVisitListItemDelegate::CClinicVisitListItemDelegate(QObject* view)
    : QStyledItemDelegate(view), view_(qobject_cast<QAbstractItemView*>(view)) {
    // Without mouse tracking, moves are reported only while a button is held, and the hover
    // background would not follow the pointer.
    if (view_) view_->setMouseTracking(true);
    cleanUpTimer_ = new QTimer(this);
    // Each painted row restarts this timer, so one paint pass over many rows ends in a single
    // clean-up, run from the event loop and not in the middle of painting.
    cleanUpTimer_->setSingleShot(true);
    cleanUpTimer_->setInterval(0);
    connect(cleanUpTimer_, &QTimer::timeout, this, &CClinicVisitListItemDelegate::p_OnClearNonVisibleEditors);
    // A queued delivery of updateUserStatus can carry its argument only if the type is registered.
    qRegisterMetaType<std::string>("std::string");
    connect(this, &CClinicVisitListItemDelegate::updateUserStatus, this, &CClinicVisitListItemDelegate::p_UpdateUserStatus);
}

void CClinicVisitListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    if (index.parent().isValid()) {
        QRect rect = option.rect;
        // Starting at 0 carries the background across the tree's indentation to the left of the
        // item.
        rect.setLeft(0);
        const auto visit = index.data().value<clinicVisitPtr_t>();
        // The order sets the priority: a selected row looks selected even when hovered, and an
        // unseen visit loses its highlight while the pointer is on it.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(rect, QColor("#EFF6EB"));
        else if (option.state & QStyle::State_MouseOver)
            painter->fillRect(rect, QColor("#EEEEEE"));
        else if (visit && !visit->acknowledged)
            painter->fillRect(rect, QColor("#FBC99C"));
    }
    if (view_) {
        const QPersistentModelIndex persistent(index);
        if (!view_->isPersistentEditorOpen(index)) view_->openPersistentEditor(index);
        openEditors_.insert(persistent);
        cleanUpTimer_->start();
    }
}

QSize CClinicVisitListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = option.rect.width();
    if (!index.parent().isValid()) return {width, 30};
    const auto visit = index.data().value<clinicVisitPtr_t>();
    if (!visit || !visit->visit) return {width, 70};
    // The key must name everything that changes the height; if the visit widget starts to depend
    // on another field, add it here or rows will get a stale height.
    const auto key = std::make_tuple(width, visit->visit->room ? visit->visit->room->name : std::string(),
                                     static_cast<bool>(visit->visit->last_action));
    if (auto found = heights_.find(key); found != heights_.end()) return {width, found->second};
    ClinicItemVisitWidget measure(nullptr);
    // The width is set before the visit, so that the height read afterwards belongs to this width.
    if (width > 0) measure.resize(width, measure.height());
    measure.SetVisit(visit);
    ++measured_;
    heights_[key] = measure.height();
    return {width, measure.height()};
}

QWidget* CClinicVisitListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                    const QModelIndex& index) const {
    if (!index.parent().isValid()) {
        const auto platform = index.data().value<clinicPlatformPtr_t>();
        if (!platform || !platform->platform) {
            zumiLog((ZumiFormat("CClinicVisitListItemDelegate::createEditor but has null platform data %1%") % index.row())
                        .str(),
                    0);
            return nullptr;
        }
        auto* row = new ClinicItemPlatformWidget(parent, QPersistentModelIndex(index), qobject_cast<QTreeView*>(view_));
        row->labName->setText(QString::fromStdString(platform->platform->title));
        row->setMouseTracking(true);
        return row;
    }
    const auto visit = index.data().value<clinicVisitPtr_t>();
    if (!visit) {
        zumiLog((ZumiFormat("CClinicVisitListItemDelegate::createEditor but has null visit data %1% %2%") % index.row() %
                 index.parent().row())
                    .str(),
                0);
        return nullptr;
    }
    auto* row = new ClinicItemVisitWidget(parent);
    row->SetVisit(visit);
    row->setMouseTracking(true);
    return row;
}

void CClinicVisitListItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // The cast gives null for a platform row, whose title is set once in createEditor; only visit
    // widgets are refilled.
    auto* row = qobject_cast<ClinicItemVisitWidget*>(editor);
    if (!row) return;
    if (auto visit = index.data().value<clinicVisitPtr_t>()) row->SetVisit(visit);
}

void CClinicVisitListItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    // Nothing is written to the model: a commit merely refills the widget from the record.
    setEditorData(editor, index);
}

void CClinicVisitListItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                        const QModelIndex&) const {
    const QRect& r = option.rect;
    // The row gives position and width, the widget keeps its own height. QRect corners are
    // inclusive, hence the -1: top 100 and height 70 give a bottom of 169.
    editor->setGeometry(QRect(QPoint(r.left(), r.top()), QPoint(r.right(), r.top() + editor->height() - 1)));
}

// Compares positions as (platform row, visit row) pairs. With top at visit 2 of platform 0 and
// bottom at visit 1 of platform 2, visit 1 of platform 0 is out, all visits of platform 1 are in,
// and visit 2 of platform 2 is out.
bool CClinicVisitListItemDelegate::IsIndexInVisibleRange(const QModelIndex& index, const QModelIndex& top,
                                                         const QModelIndex& bottom) {
    const bool topIsVisit = top.parent().isValid(), bottomIsVisit = bottom.parent().isValid();
    const int T = topIsVisit ? top.parent().row() : top.row(), t = topIsVisit ? top.row() : 0;
    const int B = bottomIsVisit ? bottom.parent().row() : bottom.row();
    // A platform row at the bottom counts all its visits as in range.
    const int b = bottomIsVisit ? bottom.row() : bottom.model() ? bottom.model()->rowCount(bottom) : 0;
    if (!index.parent().isValid()) return T <= index.row() && index.row() <= B;
    const int p = index.parent().row(), v = index.row();
    if (p < T || p > B) return false;
    if (p != T && p != B) return true;
    if (p == T && p == B) return t <= v && v <= b;
    return p == T ? t <= v : v <= b;
}

void CClinicVisitListItemDelegate::p_OnClearNonVisibleEditors() {
    if (!view_ || !view_->model()) return;
    const QRect area = view_->viewport()->contentsRect();
    const QModelIndex top = view_->indexAt(area.topLeft());
    if (!top.isValid()) return;
    QModelIndex bottom = view_->indexAt(area.bottomLeft());
    // No row at the bottom edge means the list ends above it, so the last row under the current
    // root closes the range.
    if (!bottom.isValid()) bottom = view_->model()->index(view_->model()->rowCount(view_->rootIndex()) - 1, 0, view_->rootIndex());
    for (auto it = openEditors_.begin(); it != openEditors_.end();) {
        if (it->isValid() && IsIndexInVisibleRange(*it, top, bottom)) {
            ++it;
            continue;
        }
        // An index whose row has been removed is invalid by now and is just dropped from the set.
        if (it->isValid()) view_->closePersistentEditor(*it);
        it = openEditors_.erase(it);
    }
}

void CClinicVisitListItemDelegate::p_UpdateUserStatus(const std::string&) {
    // The id is not used: every open row is announced as changed, and the view then refills its
    // editor through setEditorData.
    for (const QPersistentModelIndex& index : openEditors_)
        if (index.isValid() && index.model())
            emit const_cast<QAbstractItemModel*>(index.model())->dataChanged(index, index);
}
