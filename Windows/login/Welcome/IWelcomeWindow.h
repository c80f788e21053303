#pragma once
// The welcome window as the welcome state machine drives it. The machine never touches a
// widget: every call goes through this interface, whose GUI implementation forwards it to
// the Qt thread. The defaults do nothing, so a machine without a window runs unchanged.
class IWelcomeWindow {
public:
    enum EPanel { PanelSplash = 0, PanelLogin = 1, PanelConnecting = 2 };

    virtual ~IWelcomeWindow() = default;
    // The only call that waits (for the Qt thread to create the window).
    virtual bool Initialize() { return true; }
    virtual void Close() {}
    virtual void Show() {}
    virtual void SetToForeground() {}
    virtual void Hide() {}
    virtual void ForceBringToForeground() {}
    virtual void SwitchPanel(EPanel newPanel) { (void)newPanel; }
    virtual void SetStaySignedinChecked(bool checked) { (void)checked; }
    virtual void SetUsername(const char* username) { (void)username; }
    virtual void SetPassword(const char* password) { (void)password; }
    virtual void SetVersionNr(const char* version) { (void)version; }
    virtual void SetConnectingInfo(const char* text) { (void)text; }
    virtual void SetWelcomeInfo(const char* text) { (void)text; }
    // Shown only for lastEvent == the sign-in failure event.
    virtual void SetMessage(const char* text, int lastEvent) {
        (void)text;
        (void)lastEvent;
    }
    virtual void ShowReconnectNowButton(bool show) { (void)show; }
    virtual void ShowUpdatePasswordButton(bool show) { (void)show; }
    virtual void StopLogin() {}
    virtual void StartFadeout(int time) { (void)time; }
};

// One per sign-in pass, owned by that pass's machine.
class IWelcomeWindowFactory {
public:
    virtual ~IWelcomeWindowFactory() = default;
    // A new window the caller owns, or null.
    virtual IWelcomeWindow* Create() = 0;
};
