#pragma once
// The nine states of the welcome pass. Each handler runs on the dispatching thread under the
// machine's dispatch lock; window calls are skipped while the machine has no window.
#include <cstdint>
#include <string>

#include "Tools/StateMachine/ZumiState.h"

class WelcomeStateMachine;

// The sign-in state's own way back to the sign-in panel. The failure event itself carries no
// transition, so a failure that ends the pass inside its handler (or comes with a payload of
// the wrong type) does not also move the state.
constexpr int kWelcomeBackToAskLogin = 0x10000107;

class WelcomeBaseState : public ZumiState {
public:
    explicit WelcomeBaseState(WelcomeStateMachine* owner) : machine(owner) {}
    // Handed from a failing state to the next one.
    std::string message;
    int code = 0;

protected:
    // Registers a member handler for an event.
    template <class S>
    void On(int event, void (S::*handler)(ZumiEventData*)) {
        S* self = static_cast<S*>(this);
        AddHandler(event, [self, handler](ZumiEventData* data) { (self->*handler)(data); });
    }
    WelcomeStateMachine* machine;
};

class WelcomeCreateWindowState : public WelcomeBaseState {
public:
    explicit WelcomeCreateWindowState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData*);
};

class WelcomeConnectingDirState : public WelcomeBaseState {
public:
    explicit WelcomeConnectingDirState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData*);
    void OnDirectoryConnected(ZumiEventData*);
    void OnConnectingInfo(ZumiEventData* data);
    void OnCancel(ZumiEventData*);
    void OnRestoreWindow(ZumiEventData*);
    void OnReconnectButtonChanged(ZumiEventData* data);
    void OnServiceUnreachable(ZumiEventData* data);
};

class WelcomeGetParamsState : public WelcomeBaseState {
public:
    explicit WelcomeGetParamsState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData*);
    void OnLeave(ZumiEventData*);
    void OnRestoreWindow(ZumiEventData*);
    void OnServiceUnreachable(ZumiEventData* data);
};

class WelcomePreLoginState : public WelcomeBaseState {
public:
    explicit WelcomePreLoginState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData*);
    void DecideLogin(ZumiEventData*);
};

class WelcomeAskLoginState : public WelcomeBaseState {
public:
    explicit WelcomeAskLoginState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData*);
    void OnStartLogin(ZumiEventData* data);
    void OnForgotPassword(ZumiEventData* data);
    void OnConnectingInfo(ZumiEventData* data);
    void OnRestoreWindow(ZumiEventData*);
    void OnBrowserLoginClosed(ZumiEventData*);
};

class WelcomeLoginState : public WelcomeBaseState {
public:
    explicit WelcomeLoginState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData* data);
    void OnConnectingInfo(ZumiEventData* data);
    void OnDirectoryConnected(ZumiEventData*);
    void OnAuthenticated(ZumiEventData*);
    void OnFailed(ZumiEventData* data);
    void OnRestoreWindow(ZumiEventData*);
    void OnReconnectButtonChanged(ZumiEventData* data);

    uint64_t loginStartTick = 0;

private:
    // Fatal failure and the time-out of a link-driven sign-in.
    void AbortSignIn(bool hideWindow);
};

class WelcomeCameraSelectionState : public WelcomeBaseState {
public:
    explicit WelcomeCameraSelectionState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData*);
    void OnCancel(ZumiEventData*);
    void OnPostLoginParamsLoaded(ZumiEventData*);
    void OnCameraSelected(ZumiEventData*);
};

class WelcomeDisplayInfoState : public WelcomeBaseState {
public:
    explicit WelcomeDisplayInfoState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData*);
    void OnSessionStarted(ZumiEventData*);
    void OnRosterReceived(ZumiEventData*);
    void OnPostLoginParamsLoaded(ZumiEventData*);
    void OnLogout(ZumiEventData*);
    // Completes the sign-in: the main window appears once per pass.
    static void OnLoggedIn(WelcomeStateMachine* machine);
};

class WelcomeShutdownState : public WelcomeBaseState {
public:
    explicit WelcomeShutdownState(WelcomeStateMachine* owner);
    void OnEnter(ZumiEventData*);
};

// Closes every visible dialog box and message box of this process; Qt thread only.
void CloseOwnDialogBoxes();
