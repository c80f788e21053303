#pragma once
// The frameless window the client shows each time it asks the user to sign in. The welcome
// state machine drives it only through its signals (emitted by WelcomeWindowGui from any
// thread); what the user does goes back to the machine as welcome events.
#include <QMainWindow>
#include <string>

#include "Windows/login/Welcome/IWelcomeWindow.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class WelcomePanelConnecting;
class WelcomePanelLogin;
class WelcomePanelSplash;

struct WelcomeWindowForm {
    QWidget* centralwidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* panelLogo = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* widget_4 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnClose = nullptr;
    QWidget* widgetLanguage = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QToolButton* btnLanguage = nullptr;
    QWidget* widgetLogo = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* labLogo = nullptr;
    WelcomePanelSplash* panelSplash = nullptr;
    WelcomePanelLogin* panelLogin = nullptr;
    WelcomePanelConnecting* panelConnecting = nullptr;
    QWidget* widget_3 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* btnHelp = nullptr;
    QLabel* labVersion = nullptr;

    void setupUi(QMainWindow* window);
};

class WelcomeWindow : public QMainWindow {
    Q_OBJECT
public:
    WelcomeWindow();
    ~WelcomeWindow() override;

    void UpdateTexts();
    // The button face for a language code ("en-US").
    void UpdateLanguageButton(const std::string& code);
    // Applies a language chosen in the menu: stored, the texts loaded and shown again.
    void SelectLanguage(const std::string& code);
    // The display name of a code in the current language; empty for one not offered.
    static std::string LanguageName(const std::string& code);
    const std::string& LanguageCode() const { return languageCode; }

    WelcomeWindowForm* ui;

signals:
    bool Initialize();
    void Close();
    void Show();
    void SetToForeground();
    void ForceBringToForeground();
    void Hide();
    void SwitchPanel(IWelcomeWindow::EPanel newPanel);
    void SetStaySignedinChecked(bool checked);
    void SetUsername(const std::string& username);
    void SetPassword(const std::string& password);
    void SetVersionNr(const std::string& version);
    void SetConnectingInfo(const std::string& text);
    void SetWelcomeInfo(const std::string& text);
    void SetMessage(const std::string& msg, int lastEvent);
    void ShowReconnectNowButton(bool show);
    void ShowUpdatePasswordButton(bool show);
    void StopLogin();
    void StartFadeout(unsigned int time);

private slots:
    void p_Close();
    void p_Show();
    void p_ForceSetToForeground();
    void p_SetToForeground();
    void p_Hide();
    void p_SwitchPanel(IWelcomeWindow::EPanel newPanel);
    void p_SetStaySignedinChecked(bool checked);
    void p_SetUsername(const std::string& username);
    void p_SetPassword(const std::string& password);
    void p_SetVersionNr(const std::string& version);
    void p_SetConnectingInfo(const std::string& text);
    void p_SetWelcomeInfo(const std::string& text);
    void p_SetMessage(const std::string& msg, int lastEvent);
    void p_ShowReconnectNowButton(bool show);
    void p_ShowUpdatePasswordButton(bool show);
    void p_StopLogin();
    void p_OnClickHelp();
    void p_OnClickLanguage();
    void p_UpdateLanguageOptions();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void p_OnClickClose();

    std::string languageCode;
};
