#pragma once
// One participant row of the breakout-rooms tree: drag handle, presence, name, microphone
// mark and the "more" button with the participant's actions; and the face a dragged
// participant shows under the pointer.
#include <QMenu>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

class BreakoutRoomsTreeView;
class QLabel;
class QToolButton;

class ParticipantItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit ParticipantItemWidget(QWidget* parent = nullptr);
    void SetIndex(const QModelIndex& index, QWidget* view);

    struct Form {
        QWidget* widget = nullptr;
        QLabel* labDrag = nullptr;
        QLabel* labStatus = nullptr;
        QLabel* labUserDisplayName = nullptr;
        QWidget* nameSpacer = nullptr;
        QLabel* labAudioMuted = nullptr;
        QToolButton* btnMore = nullptr;
    };
    const Form& ui() const { return ui_; }
    // The action menu while it is open; null otherwise.
    QMenu* OpenMenu() const { return menu_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void p_onBtnMore();
    void p_UpdateDisplayName();

private:
    void p_BuildForm();

    Form ui_;
    QPersistentModelIndex index_;
    QPointer<BreakoutRoomsTreeView> view_;
    bool menuOpen_ = false;
    QPointer<QMenu> menu_;
};

class ParticipantItemDrag : public QWidget {
    Q_OBJECT
public:
    ParticipantItemDrag();
    QLabel* labUserDisplayName = nullptr;
};
