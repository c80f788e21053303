#pragma once
// The welcome window as the state machine sees it: every call becomes a signal of the
// WelcomeWindow, queued to the Qt thread. Only Initialize waits (for the window to exist).
#include "Windows/login/Welcome/IWelcomeWindow.h"

class WelcomeWindow;

class WelcomeWindowGui : public IWelcomeWindow {
public:
    WelcomeWindowGui() = default;
    ~WelcomeWindowGui() override;
    WelcomeWindowGui(const WelcomeWindowGui&) = delete;
    WelcomeWindowGui& operator=(const WelcomeWindowGui&) = delete;

    bool Initialize() override;
    void Close() override;
    void Show() override;
    void SetToForeground() override;
    void Hide() override;
    void ForceBringToForeground() override;
    void SwitchPanel(EPanel newPanel) override;
    void SetStaySignedinChecked(bool checked) override;
    void SetUsername(const char* username) override;
    void SetPassword(const char* password) override;
    void SetVersionNr(const char* version) override;
    void SetConnectingInfo(const char* text) override;
    void SetWelcomeInfo(const char* text) override;
    void SetMessage(const char* text, int lastEvent) override;
    void ShowReconnectNowButton(bool show) override;
    void ShowUpdatePasswordButton(bool show) override;
    void StopLogin() override;

    // Null until Initialize has created it.
    WelcomeWindow* window = nullptr;
};

class WelcomeWindowGuiFactory : public IWelcomeWindowFactory {
public:
    IWelcomeWindow* Create() override;
};
