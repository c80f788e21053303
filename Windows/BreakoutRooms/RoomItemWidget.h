#pragma once
// One room row of the breakout-rooms tree: expand/collapse arrows, the room's name in bold,
// its head count, "Join Room" or "Leave Room" for the local user, and the remove button.
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

class BreakoutRoomsTreeView;
class QHBoxLayout;
class QLabel;
class QPushButton;

class RoomItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit RoomItemWidget(QWidget* parent = nullptr);
    void SetIndex(const QModelIndex& index, QWidget* view);

    struct Form {
        QPushButton* btnCollapse = nullptr;
        QPushButton* btnExpand = nullptr;
        QLabel* labDisplayName = nullptr;
        QLabel* labParticipantsCount = nullptr;
        QPushButton* btnJoinRoom = nullptr;
        QPushButton* btnLeaveRoom = nullptr;
        QWidget* btnRemoveContainer = nullptr;
        QPushButton* btnRemove = nullptr;
    };
    const Form& ui() const { return ui_; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private slots:
    void expand();
    void collapse();
    void p_onBtnRemove();
    void p_onBtnJoinRoom();
    void p_onBtnLeaveRoom();

private:
    void p_BuildForm();

    Form ui_;
    QPointer<QWidget> view_;  // a BreakoutRoomsTreeView, else none
    QPersistentModelIndex index_;
};
