#pragma once
// The meeting's "Participants" panel: a title bar, the breakout-rooms tree and the button
// that asks for one more breakout room, disabled at the deployment's limit.
#include <QWidget>
#include <memory>

#include "Windows/BreakoutRooms/BreakoutRoomsTreeModel.h"

class BreakoutRoomsTreeView;
class BreakoutRoomsWidget;
class CQtResizeControls;
class QLabel;
class QPushButton;

class BreakoutRoomsCountActivityObserver : public BreakoutRoomsCountObserverInterface {
public:
    explicit BreakoutRoomsCountActivityObserver(BreakoutRoomsWidget* panel) : panel_(panel) {}
    void OnRoomsCountChanged(int count, bool added) override;

private:
    BreakoutRoomsWidget* panel_;
};

class BreakoutRoomsWidget : public QWidget {
    Q_OBJECT
    friend class BreakoutRoomsCountActivityObserver;

public:
    explicit BreakoutRoomsWidget(QWidget* parent = nullptr);
    ~BreakoutRoomsWidget() override;

    struct Form {
        QWidget* centralWidget = nullptr;
        QWidget* titleBar = nullptr;
        QLabel* labTitle = nullptr;
        QPushButton* btnClose = nullptr;
        BreakoutRoomsTreeView* breakoutRoomsTreeView = nullptr;
        QPushButton* btnAddRoom = nullptr;
    };
    const Form& ui() const { return ui_; }
    const std::shared_ptr<BreakoutRoomsTreeModel>& Model() const { return model; }
    const std::shared_ptr<BreakoutRoomsSortFilterModel>& Proxy() const { return proxy; }
    int BreakoutRoomsCount() const { return breakoutRoomsCount; }

signals:
    void OnHide();

private slots:
    void p_OnBtnAddRoom();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_BuildForm();
    static int p_Limit();

    Form ui_;
    std::shared_ptr<BreakoutRoomsTreeModel> model;
    std::shared_ptr<BreakoutRoomsSortFilterModel> proxy;
    CQtResizeControls* resizeControls = nullptr;
    std::shared_ptr<BreakoutRoomsCountActivityObserver> countObserver;
    int32_t breakoutRoomsCount = 0;
};

// Gives the meeting window its Participants panel and the UI bridge the panel's mute marks.
void RegisterBreakoutRoomsPanel();
