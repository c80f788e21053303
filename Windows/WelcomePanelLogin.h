/*
 * Declares a panel whose child widgets sit in a separate form struct that the panel reaches
 * through its public ui pointer. WelcomeWindow uses that pointer to write the user name, password,
 * error text and check box, and calls HandleWindowKeyPress, UpdateTexts and p_OnResetBtnPressed
 * itself. The panel's slots are therefore entered both from its own widgets and from the window.
 */
#pragma once
// The welcome window's sign-in panel: the user name step, the password step and the busy
// look of the external (Google, OIDC) sign-ins. Its steps are the visibility of its widgets.
#include <QWidget>

#include "ApplicationLayer/Login/LoginService.h"

class QCheckBox;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class QVBoxLayout;

// The pointers stay null until setupUi has run. The struct is no QObject, so Qt's parent ownership
// does not free it as it frees the widgets it points to.
struct WelcomePanelLoginForm {
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* panelInput = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QPushButton* btnReset = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QLabel* labContinueWith = nullptr;
    QLineEdit* editUsername = nullptr;
    QLineEdit* editPassword = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QLabel* labLoading = nullptr;
    QLabel* labLoggingIn = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QPushButton* btnLogin = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QCheckBox* chkStaySignedIn = nullptr;
    QPushButton* btnForgotPassword = nullptr;
    QWidget* widget_2 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QWidget* widget_4 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* btnCreateNewAccount = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QLabel* labError = nullptr;
    QPushButton* btnUpdatePassword = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QWidget* containerSignInGoogle = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* labGoogleSignInIcon = nullptr;
    QLabel* labGoogleSignIn = nullptr;

    void setupUi(QWidget* panel);
};

class WelcomePanelLogin : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePanelLogin(QWidget* parent = nullptr);
    ~WelcomePanelLogin() override;

    // Every key press the welcome window receives while this panel is visible.
    void HandleWindowKeyPress(QKeyEvent* event);
    // All translated texts; again after each language change.
    void UpdateTexts();
    void ApplyTheme();

    // WelcomeWindow dereferences this and the widgets behind it without a null check, so the form
    // must be complete once the constructor returns.
    WelcomePanelLoginForm* ui;
    QMovie* movie = nullptr;

public slots:
    void p_DoLogin(LoginService::OrgInfo orgInfo);
    void p_OnLoginBtnPressed();
    // WelcomeWindow::p_StopLogin calls this as well, so it must not assume that a click brought it
    // here.
    void p_OnResetBtnPressed();
    void p_OnUsernameTextChanged(const QString& text);
    void p_OnPasswordTextChanged(const QString& text);
    bool p_CanLoginWithOIDC(LoginService::OrgInfo orgInfo);
    void p_OnClickCreateNewAccount();
    void p_OnClickForgotPassword();
    void p_TrySetFocusToLineEdit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void p_EnterBusyLook();
    void p_OnStaySignedInToggled(bool checked);
    QString p_ContinueWithText() const;
    static void ShowUnsupportedWindowsMessage();

    bool accountOperationsDisabled = false;
};
