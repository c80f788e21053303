#pragma once
// The welcome window's panel while the client first reaches the service.
#include <QWidget>

class QLabel;
class QMovie;
class QSpacerItem;
class QVBoxLayout;

struct WelcomePanelSplashForm {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labWelcome = nullptr;
    QLabel* labLoading = nullptr;
    QLabel* labConnectingMsg = nullptr;

    void setupUi(QWidget* panel);
};

class WelcomePanelSplash : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePanelSplash(QWidget* parent = nullptr);
    ~WelcomePanelSplash() override;

    WelcomePanelSplashForm* ui;
    QMovie* movie = nullptr;

protected:
    // Only the visible panel animates.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
