/*
 * Declares the panel and the struct of its widgets; setupUi must run before the other members use
 * those pointers.
 */
#pragma once
// The welcome window's panel while a sign-in is in progress.
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMovie;
class QPushButton;
class QVBoxLayout;

struct WelcomePanelConnectingForm {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labConnectingMsg = nullptr;
    QLabel* labLoading = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnTryNow = nullptr;

    void setupUi(QWidget* panel);
};

class WelcomePanelConnecting : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePanelConnecting(QWidget* parent = nullptr);
    ~WelcomePanelConnecting() override;

    // Owned by the panel and deleted in its destructor. The widgets it points to are Qt children
    // of the panel instead.
    WelcomePanelConnectingForm* ui;
    QMovie* movie = nullptr;

private slots:
    void p_OnClickReconnectBtn();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
