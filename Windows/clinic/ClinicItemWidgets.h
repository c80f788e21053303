#pragma once
// The row widgets of the waiting-room list: a platform's header row and a waiting visit's row.
// The list's delegate opens them as persistent editors; they read the model and write nothing.
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <string>

#include "Windows/clinic/ClinicVisitListModel.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeView;

// The status line of a visit: who acted on it last, else how long the patient has waited.
std::string VisitStatusText(const Clinic::Visit& visit);
std::string VisitStatusText(const Clinic::Visit& visit, int64_t nowSeconds);
// The wait part of it ("1d 1h0m") for a wait of that many seconds (0 when negative).
std::string VisitWaitText(int64_t elapsedSeconds);

class ClinicItemPlatformWidget : public QWidget {
    Q_OBJECT
public:
    ClinicItemPlatformWidget(QWidget* parent, const QPersistentModelIndex& index, QTreeView* view);

    QPushButton* btnCollapse = nullptr;
    QPushButton* btnExpand = nullptr;
    QLabel* labName = nullptr;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private slots:
    void p_OnBtnExpand();
    void p_OnBtnCollapse();

private:
    void ShowExpanded(bool expanded);

    QPersistentModelIndex index_;
    QPointer<QTreeView> view_;
};

class ClinicItemVisitWidget : public QWidget {
    Q_OBJECT
public:
    explicit ClinicItemVisitWidget(QWidget* parent);

    void SetVisit(clinicVisitPtr_t visit);
    const clinicVisitPtr_t& Visit() const { return visit_; }
    bool WaitTimerActive() const { return waitTimer_.isActive(); }

    QLabel* labAvatar = nullptr;
    QLabel* labName = nullptr;
    QWidget* waitingWidget = nullptr;
    QLabel* labWaiting = nullptr;
    QLabel* labClinicName = nullptr;
    QLabel* labLastAction = nullptr;
    QLabel* statusIcon = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void p_OnWaitTimer();
    void p_PlaceStatusIcon();

private:
    void p_ElideName();

    QTimer waitTimer_;
    clinicVisitPtr_t visit_;
};
