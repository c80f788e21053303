#pragma once
// The breakout-rooms tree: room and participant rows painted from two hidden row widgets,
// one live row widget as the editor of the row under the mouse, and participants dragged
// from room to room.
#include <QPersistentModelIndex>
#include <QPoint>
#include <QStyledItemDelegate>
#include <QTreeView>

class ParticipantItemWidget;
class RoomItemWidget;

// Formats of a dragged participant.
inline constexpr char kParticipantNameMime[] = "zumi/participant-name";
inline constexpr char kParticipantJidMime[] = "zumi/participant-jid";
inline constexpr char kRoomJidMime[] = "zumi/room-jid";

class BreakoutRoomsTreeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit BreakoutRoomsTreeItemDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    bool EditorOpen() const { return editorOpen; }
    QModelIndex EditorIndex() const { return editorIndex; }
    bool CellEnterOpenEditor() const { return cellEnterOpenEditor; }
    // Closes the hover editor, if one is open.
    void CloseEditor();

public slots:
    void cellEntered(const QModelIndex& index);
    void setCellEnterOpenEditor(bool bOpen);

private:
    QAbstractItemView* view = nullptr;
    ParticipantItemWidget* participantPainter = nullptr;
    RoomItemWidget* roomPainter = nullptr;
    bool editorOpen = false;
    QPersistentModelIndex editorIndex;
    bool cellEnterOpenEditor = true;
};

class BreakoutRoomsTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit BreakoutRoomsTreeView(QWidget* parent = nullptr);
    BreakoutRoomsTreeItemDelegate* Delegate() const { return delegate; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private slots:
    void p_CellEntered(const QModelIndex& index);

private:
    void p_StartDrag(const QModelIndex& index);
    // Only a drag this view started carries a participant: the row it was taken from.
    bool p_IsOwnDrag(const QDropEvent* event) const;

    QPoint pressPosition;
    BreakoutRoomsTreeItemDelegate* delegate = nullptr;
    QPersistentModelIndex dragIndex;  // the participant row of the drag running now
};
