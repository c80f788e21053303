/*
 * Draws rooms and participants as tree rows, keeps one live row widget on the row under the mouse,
 * and turns a participant dropped on a room into a move request. The view's entered signal drives
 * hovering: the delegate moves its editor to the new row, then the view selects that row. A drag
 * begins in mouseMoveEvent; dragIndex, set for the length of the blocking exec call, tells the
 * drag and drop handlers which participant is meant. A drop only sends a request through the XMPP
 * processor and leaves the model as it is.
 */
#include "Windows/BreakoutRooms/BreakoutRoomsTreeView.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPainter>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include <gloox/jid.h>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/BreakoutRooms/BreakoutRoomsCommon.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeModel.h"
#include "Windows/BreakoutRooms/ParticipantItemWidget.h"
#include "Windows/BreakoutRooms/RoomItemWidget.h"

using namespace breakout;

namespace {
int ItemType(const QModelIndex& index) { return index.data(ItemTypeRole).toInt(); }

// The room of a row: the row itself, or a participant's parent; invalid for anything else.
QModelIndex RoomOf(const QModelIndex& index) {
    if (!index.isValid()) return {};
    if (ItemType(index) == BreakoutRoomsItemType::Participant) return index.parent();
    if (ItemType(index) == BreakoutRoomsItemType::Room) return index;
    return {};
}
}  // namespace

// ---- Delegate ----

BreakoutRoomsTreeItemDelegate::BreakoutRoomsTreeItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    view = qobject_cast<QAbstractItemView*>(parent);
    if (!view) return;
    // The two painter rows are children of the view, which deletes them. They stay hidden: paint
    // fills and renders them for rows that have no widget of their own.
    roomPainter = new RoomItemWidget(view);
    roomPainter->hide();
    participantPainter = new ParticipantItemWidget(view);
    participantPainter->hide();
    // Without mouse tracking the view would emit entered only while a button is held, and plain
    // hovering would open no editor.
    view->setMouseTracking(true);
    connect(view, &QAbstractItemView::entered, this, &BreakoutRoomsTreeItemDelegate::cellEntered);
}

void BreakoutRoomsTreeItemDelegate::cellEntered(const QModelIndex& index) {
    if (!view || !cellEnterOpenEditor) return;
    if (editorOpen && QModelIndex(editorIndex) == index) return;
    // The old state is copied and editorIndex replaced before either call on the view, because
    // createEditor refuses a row other than editorIndex and paint leaves that row's content out.
    // If the old row was removed meanwhile, its persistent index is invalid and there is no editor
    // left to close.
    const bool wasOpen = editorOpen;
    const QPersistentModelIndex old = editorIndex;
    editorIndex = index;
    editorOpen = true;
    if (wasOpen && old.isValid()) view->closePersistentEditor(old);
    view->openPersistentEditor(index);
}

void BreakoutRoomsTreeItemDelegate::setCellEnterOpenEditor(bool bOpen) { cellEnterOpenEditor = bOpen; }

void BreakoutRoomsTreeItemDelegate::CloseEditor() {
    if (!editorOpen) return;
    editorOpen = false;
    if (view && editorIndex.isValid()) view->closePersistentEditor(editorIndex);
}

QWidget* BreakoutRoomsTreeItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                                     const QModelIndex& index) const {
    // Only the row cellEntered has chosen gets an editor; with nullptr for another row, the view
    // opens nothing there.
    if (index != QModelIndex(editorIndex)) return nullptr;
    switch (ItemType(index)) {
        case BreakoutRoomsItemType::Room: {
            auto* row = new RoomItemWidget(parent);
            row->SetIndex(index, view);
            return row;
        }
        case BreakoutRoomsItemType::Participant: {
            auto* row = new ParticipantItemWidget(parent);
            row->SetIndex(index, view);
            return row;
        }
        default:
            return nullptr;
    }
}

void BreakoutRoomsTreeItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                         const QModelIndex& index) const {
    // The geometry is set before SetIndex, because a participant row elides its name to the size
    // it has at that moment.
    editor->setGeometry(option.rect);
    if (!index.isValid()) return;
    if (ItemType(index) == BreakoutRoomsItemType::Room) {
        if (auto* row = qobject_cast<RoomItemWidget*>(editor)) row->SetIndex(index, view);
    } else if (ItemType(index) == BreakoutRoomsItemType::Participant) {
        if (auto* row = qobject_cast<ParticipantItemWidget*>(editor)) row->SetIndex(index, view);
    }
}

void BreakoutRoomsTreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        // Leaves one pixel column free at each side: for a cell from x 0 to 299 the fill runs from
        // 1 to 298.
        QRect r = option.rect;
        r.setLeft(1);
        r.setRight(r.right() - 1);
        painter->fillRect(r, QColor("#e5e5e5"));
    }
    // The row with the live editor gets just the background; its content would otherwise be drawn
    // twice, here and by the editor.
    if ((editorOpen && index == QModelIndex(editorIndex)) || !index.isValid()) return;
    QWidget* row = nullptr;
    switch (ItemType(index)) {
        case BreakoutRoomsItemType::Room:
            if (!roomPainter) return;
            roomPainter->resize(option.rect.size());
            roomPainter->SetIndex(index, view);
            row = roomPainter;
            break;
        case BreakoutRoomsItemType::Participant:
            if (!participantPainter) return;
            // One painter serves all participant rows, so it is filled anew on each paint. The
            // size comes first, since SetIndex lays the row out and elides the name to it.
            participantPainter->resize(option.rect.size());
            participantPainter->SetIndex(index, view);
            row = participantPainter;
            break;
        default:
            return;
    }
    painter->save();
    painter->translate(option.rect.topLeft());
    row->render(painter, QPoint(0, 0), QRegion(), QWidget::DrawChildren);
    painter->restore();
}

QSize BreakoutRoomsTreeItemDelegate::sizeHint(const QStyleOptionViewItem& /*option*/,
                                              const QModelIndex& /*index*/) const {
    return QSize(0, 25);
}

// ---- View ----

BreakoutRoomsTreeView::BreakoutRoomsTreeView(QWidget* parent) : QTreeView(parent) {
    if (objectName().isEmpty()) setObjectName("BreakoutRoomsTreeView");
    resize(397, 338);
    setFocusPolicy(Qt::WheelFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAcceptDrops(true);
    setStyleSheet("QTreeView { background: transparent; background-image: none; border: none; padding: 0px; "
                  "margin: 0px; }");
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIndentation(0);
    setUniformRowHeights(false);
    setHeaderHidden(true);
    // The delegate connects to entered in its constructor, ahead of the connect below. Qt runs
    // slots in the order of connection, so the editor moves before the selection does.
    delegate = new BreakoutRoomsTreeItemDelegate(this);
    setItemDelegate(delegate);
    connect(this, &QAbstractItemView::entered, this, &BreakoutRoomsTreeView::p_CellEntered);
}

void BreakoutRoomsTreeView::p_CellEntered(const QModelIndex& index) {
    if (selectionModel()) selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

void BreakoutRoomsTreeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressPosition = event->position().toPoint();
    QTreeView::mousePressEvent(event);
}

void BreakoutRoomsTreeView::mouseReleaseEvent(QMouseEvent* event) { QTreeView::mouseReleaseEvent(event); }

// While the left button is held the base class is not called, which keeps Qt's own drag selection
// and item drag from starting beside p_StartDrag.
void BreakoutRoomsTreeView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    // The distance is the sum of both axes: with Qt's default of 10, moving 6 across and 3 down
    // gives 9 and starts nothing, and one more pixel starts the drag.
    if ((event->position().toPoint() - pressPosition).manhattanLength() < QApplication::startDragDistance()) return;
    const QModelIndex index = indexAt(pressPosition);
    if (index.isValid()) p_StartDrag(index);
}

void BreakoutRoomsTreeView::p_StartDrag(const QModelIndex& index) {
    if (ItemType(index) != BreakoutRoomsItemType::Participant || !BreakoutRoomsTreeModel::GetModelFromIndex(index))
        return;
    participantInfo_t participant;
    roomInfo_t room;
    if (!BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(index, participant) ||
        !BreakoutRoomsTreeModel::GetRoomInfoFromIndex(index.parent(), room))
        return;
    if (!model() || model()->rowCount() < 2 || IsPhoneBridge(participant.jid)) return;
    // exec runs an event loop of its own until the drop, so hovering is switched off before it and
    // on again after it.
    delegate->setCellEnterOpenEditor(false);
    auto* mime = new QMimeData();
    mime->setData(kParticipantNameMime, QByteArray::fromStdString(participant.displayNick));
    mime->setData(kParticipantJidMime, QByteArray::fromStdString(participant.jid));
    mime->setData(kRoomJidMime, QByteArray::fromStdString(room.jid));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    ParticipantItemDrag face;
    face.labUserDisplayName->setText(QString::fromStdString(participant.displayNick));
    drag->setPixmap(face.grab());
    // dropEvent runs inside exec and reads this index. It is persistent because rows can come and
    // go during the drag; if the dragged row is removed, the index turns invalid and p_IsOwnDrag
    // refuses the drop.
    dragIndex = index;
    zumiLog("BreakoutRoomsTreeView drag started", 2);
    drag->exec(Qt::MoveAction);
    dragIndex = QPersistentModelIndex();
    delegate->setCellEnterOpenEditor(true);
}

void BreakoutRoomsTreeView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void BreakoutRoomsTreeView::focusOutEvent(QFocusEvent* event) {
    if (selectionModel()) selectionModel()->clear();
    QTreeView::focusOutEvent(event);
}

void BreakoutRoomsTreeView::leaveEvent(QEvent* /*event*/) {
    if (selectionModel()) selectionModel()->clear();
    delegate->CloseEditor();
}

void BreakoutRoomsTreeView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    // QTreeView sets the viewport margins itself while it lays out its header, so the gap of 10
    // above the first row is put back after the base call.
    setViewportMargins(0, 10, 0, 0);
}

bool BreakoutRoomsTreeView::p_IsOwnDrag(const QDropEvent* event) const {
    const QMimeData* data = event->mimeData();
    // The source is null for a drag from another application. A valid dragIndex shows that the
    // drag is still running and its row still exists.
    return event->source() == this && dragIndex.isValid() && data && data->hasFormat(kParticipantNameMime) &&
           data->hasFormat(kParticipantJidMime);
}

void BreakoutRoomsTreeView::dragEnterEvent(QDragEnterEvent* event) {
    if (!p_IsOwnDrag(event)) {
        // Only rows of this tree move participants; what another program offers is refused.
        zumiLog("BreakoutRoomsTreeView refused a drag that is not one of its rows", 2);
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void BreakoutRoomsTreeView::dragMoveEvent(QDragMoveEvent* event) {
    if (!p_IsOwnDrag(event)) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        if (selectionModel()) selectionModel()->clear();
        event->ignore();
        return;
    }
    // A participant under the mouse stands for its room, so the room's row is highlighted as the
    // place the drop would go to.
    const QModelIndex room = RoomOf(index);
    if (!room.isValid()) {
        event->ignore();
        return;
    }
    if (selectionModel())
        selectionModel()->select(room, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void BreakoutRoomsTreeView::dragLeaveEvent(QDragLeaveEvent* /*event*/) {}

void BreakoutRoomsTreeView::dropEvent(QDropEvent* event) {
    // Drag data from elsewhere on the desktop names nobody: the participant is the dragged row's.
    if (!p_IsOwnDrag(event) || !event->mimeData()->hasFormat(kRoomJidMime)) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    const QModelIndex target = RoomOf(index);
    if (!target.isValid()) return;
    if (selectionModel())
        selectionModel()->select(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    roomInfo_t room;
    participantInfo_t participant;
    roomInfo_t source;
    if (!BreakoutRoomsTreeModel::GetModelFromIndex(index) || !BreakoutRoomsTreeModel::GetRoomInfoFromIndex(target, room))
        return;
    if (!BreakoutRoomsTreeModel::GetParticipantInfoFromIndex(dragIndex, participant) ||
        !BreakoutRoomsTreeModel::GetRoomInfoFromIndex(dragIndex.parent(), source))
        return;
    // Cleared before the checks below, so that the highlight goes even when no request is sent.
    if (selectionModel()) selectionModel()->clear();
    // Reached, for example, when a participant is dropped on a neighbour in the same room: both
    // rows resolve to the same room jid.
    if (source.jid == room.jid) {
        zumiLog("BreakoutRoomsTreeView::dropEvent on the participant's own room", 2);
        return;
    }
    // The component moves participants for moderators only; nothing is sent for anyone else.
    if (!LocalUserModerates()) {
        zumiLog("BreakoutRoomsTreeView::dropEvent not a moderator", 2);
        return;
    }
    if (auto processor = XMPP::CurrentProcessor()) {
        zumiLog("BreakoutRoomsTreeView::dropEvent move to " + room.jid, 2);
        processor->MoveParticipantToBreakoutRoom(participant.jid, room.jid);
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// Opens new rooms, so that their participants show without a click. The base class runs first, as
// the view must know the rows before it can expand them; rows below a room need nothing.
void BreakoutRoomsTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    if (parent.isValid() || !model()) return;
    for (int row = start; row <= end; ++row) {
        const QModelIndex index = model()->index(row, 0, parent);
        if (ItemType(index) == BreakoutRoomsItemType::Room) expand(index);
    }
}

// Passes the highlight on while the rows still exist, by emitting entered as if the mouse had
// moved to the next room. With rooms 0 to 3, room 1 selected and rooms 1 and 2 going, 1 hands over
// to 2, then the next pass finds 2 selected and hands over to 3. If no room follows, nothing is
// emitted.
void BreakoutRoomsTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
    if (parent.isValid() || !model()) return;
    for (int row = start; row <= end; ++row) {
        const QModelIndex index = model()->index(row, 0, parent);
        if (ItemType(index) != BreakoutRoomsItemType::Room || !selectionModel() ||
            !selectionModel()->isSelected(index))
            continue;
        const QModelIndex next = model()->index(row + 1, 0, parent);
        if (next.isValid()) emit entered(next);
    }
}
