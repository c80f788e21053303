/*
 * Drives a sign-in pass through states that register their handlers in their constructors and hand
 * over by calling Finish with an event code. The states share the machine's window pointer,
 * runtime settings and flags. A pass may run without a window, so handlers test the pointer before
 * they use it. WelcomeLoginState leaves a failure code and text on itself, and
 * WelcomeAskLoginState reads them as those of the previous state. Once signed in, the session
 * counts as started when the roster, the session and the account's parameters allow it, and
 * sign-out closes the windows before it wakes the session loop.
 */
#include "Windows/login/Welcome/WelcomeStates.h"

#include <QApplication>
#include <QDialog>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Media/zumiCallTesterService.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeSettings.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/StartUIServices.h"

using namespace WelcomeEvent;

namespace {
// Two minutes, counted from WelcomeLoginState::OnEnter. It is no timer: the time is compared only
// when a ConnectingInfo event arrives, so 120000 ms still goes on and 120001 ms aborts at the next
// such message.
constexpr uint64_t kUriSignInLimitMs = 120000;

// Dereferences without a test, so the machine must have been constructed with a settings object.
ZumiRuntimeSettings& Settings(WelcomeStateMachine* m) { return *m->settings; }

// A link or crash restart drives the sign-in.
bool UriSignInMode(WelcomeStateMachine* m) { return Settings(m).linkHandOff; }

// "rememberedUsername", "authtoken" and "authseries" all set.
bool HasStoredToken(WelcomeStateMachine* m) {
    // One lock covers the three reads, so the answer cannot mix a user name from before a change
    // with a token from after it.
    std::lock_guard<std::recursive_mutex> g(m->config->lock);
    return !m->config->rememberedUsername.empty() && !m->config->authtoken.empty() &&
           !m->config->authseries.empty();
}

bool StaySignedIn(WelcomeStateMachine* m) {
    std::lock_guard<std::recursive_mutex> g(m->config->lock);
    return m->config->staySignedin;
}

// Asks whether a machine is registered as the service at all; it does not look at the machine the
// calling state belongs to.
bool MachineRunning() { return static_cast<bool>(WelcomeStateMachine::Instance()); }

// Gives null both for missing data and for data of another type, so callers need only one test.
// WelcomeLoginState::OnEnter relies on this to tell typed credentials from a start without them.
template <class T>
T* Payload(ZumiEventData* data) {
    return dynamic_cast<T*>(data);
}

// The splash's status line while the settings fetch before sign-in keeps failing; cleared
// once the service answers, and only when the line is still ours.
void ShowServiceUnreachable(WelcomeStateMachine* m, bool unreachable) {
    IWelcomeWindow* w = m->window;
    // Acts only on a change. A repeated "reachable" therefore does not wipe text that a
    // ConnectingInfo event has put on the line. Without a window the flag stays untouched, so a
    // later call can still show the message once there is a window.
    if (!w || unreachable == m->serviceUnreachableShown) return;
    m->serviceUnreachableShown = unreachable;
    const std::string text =
        unreachable ? ::tr("Cannot reach the Zumi service. Still trying...", "splash status while the service is down")
                    : std::string();
    w->SetConnectingInfo(text.c_str());
    zumiLog(unreachable ? "Welcome: the splash says the service cannot be reached"
                        : "Welcome: the splash no longer says the service cannot be reached",
            2);
}

void ShowTrayState(const std::string& tip, bool signedIn) {
    WelcomeCallOrSkip(WelcomeCollaborators::Get().trayShowState, "tray", tip, signedIn);
}

void ShowGDPRDialog() { WelcomeCallOrSkip(WelcomeCollaborators::Get().showGDPRDialog, "privacy and terms dialog"); }

// Runs a hook on the Qt thread and waits.
void RunOnQtThread(const std::function<void()>& hook, const char* what) {
    // Calling an empty std::function would throw, so a hook that is not set is logged and left out
    // before anything is sent to the Qt thread.
    if (!hook) {
        WelcomeLogSkipped(what);
        return;
    }
    QtGUIThread::SendEvent(hook);
}

// A false gdprAccepted counts as missing consent only once the parameters are loaded. Until then
// this returns false, and the PostLoginParamsLoaded handlers make the check when they arrive.
bool PostLoginLoadedWithoutConsent(WelcomeStateMachine* m) {
    return Settings(m).postLoginParametersLoaded && !Settings(m).gdprAccepted;
}
}  // namespace

// --- WelcomeCreateWindowState ---

WelcomeCreateWindowState::WelcomeCreateWindowState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomeCreateWindowState::OnEnter);
}

void WelcomeCreateWindowState::OnEnter(ZumiEventData*) {
    StartMainWindow();  // creates it only when there is none
    ZumiRuntimeSettings& rs = Settings(machine);
    // showWelcome starts as true and is only ever turned off in this method, so the three
    // conditions add up and their order does not matter.
    if (rs.quietStart) machine->showWelcome = false;
    if (rs.apiLogin && !rs.webLogin && rs.userName.empty() && rs.GetWebApiPassword().empty())
        machine->showWelcome = false;
    // showWelcome goes false although a window is created. WelcomePreLoginState reads the flag:
    // with true it would look only at the user name or the restored name, with false it also
    // counts the stored token and the restart's own token and series.
    if (rs.restartAfterCrash && !rs.restartUserName.empty()) {
        // The restart signs in again by itself, yet a crash must never leave the user without a
        // window: however long the service takes (or keeps failing), the splash is up at once,
        // says what the client waits for, and goes once the sign-in is through.
        machine->showWelcome = false;
        if (machine->CreateWelcomeWindow()) {
            machine->window->SwitchPanel(IWelcomeWindow::PanelSplash);
            machine->window->Show();
            zumiLog("Welcome: the restart after a crash shows the splash while it signs in again", 1);
        }
    }
    // When a wanted window cannot be created the method returns without Finish, so this state does
    // not hand over.
    if (machine->showWelcome && !machine->CreateWelcomeWindow()) return;
    // Also reached when no window was wanted, so the following states must accept a null window.
    Finish(WindowCreated);
}

// --- WelcomeConnectingDirState ---

WelcomeConnectingDirState::WelcomeConnectingDirState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomeConnectingDirState::OnEnter);
    On(DirectoryConnected, &WelcomeConnectingDirState::OnDirectoryConnected);
    On(ConnectingInfo, &WelcomeConnectingDirState::OnConnectingInfo);
    On(Cancel, &WelcomeConnectingDirState::OnCancel);
    On(RestoreWindow, &WelcomeConnectingDirState::OnRestoreWindow);
    On(ReconnectButtonChanged, &WelcomeConnectingDirState::OnReconnectButtonChanged);
    On(ServiceUnreachable, &WelcomeConnectingDirState::OnServiceUnreachable);
}

void WelcomeConnectingDirState::OnEnter(ZumiEventData*) {
    // The splash panel is chosen even if a web sign-in keeps the window hidden. OnRestoreWindow
    // only calls Show on an existing window and counts on the right panel being there.
    if (IWelcomeWindow* w = machine->window) {
        w->SwitchPanel(IWelcomeWindow::PanelSplash);
        if (Settings(machine).webLogin)
            w->Hide();
        else
            w->Show();
    }
    // Asks for the present status on entry, because the ServiceUnreachable event only brings later
    // news.
    ShowServiceUnreachable(machine, WelcomeServiceUnreachable());
    // The state does not finish here. It stays until the DirectoryConnected event, and status
    // messages and window requests are handled in the meantime.
    if (auto login = LoginService::Instance())
        login->ContactDirectory();
    else
        WelcomeLogSkipped("login service");
}

void WelcomeConnectingDirState::OnDirectoryConnected(ZumiEventData*) { Finish(DirectoryDone); }

void WelcomeConnectingDirState::OnConnectingInfo(ZumiEventData* data) {
    auto* cdata = Payload<EventDataConnectingMessage>(data);
    ZUMI_ASSERT(cdata);
    if (cdata && machine->window) machine->window->SetConnectingInfo(cdata->text.c_str());
}

// Only hides the window: it is neither released nor is the state finished here, so OnRestoreWindow
// can bring the same window back.
void WelcomeConnectingDirState::OnCancel(ZumiEventData*) {
    if (machine->window) machine->window->Hide();
}

void WelcomeConnectingDirState::OnRestoreWindow(ZumiEventData*) {
    if (Settings(machine).apiLogin) return;
    // A new window needs its panel chosen, while an existing one already got the splash in
    // OnEnter. CreateWelcomeWindow returning true means that the pointer can be used.
    if (!machine->window) {
        if (!machine->CreateWelcomeWindow()) return;
        machine->window->SwitchPanel(IWelcomeWindow::PanelSplash);
    }
    machine->window->Show();
}

void WelcomeConnectingDirState::OnReconnectButtonChanged(ZumiEventData* data) {
    auto* rdata = Payload<EventDataShowReconnectButton>(data);
    if (rdata && machine->window) machine->window->ShowReconnectNowButton(rdata->show);
}

void WelcomeConnectingDirState::OnServiceUnreachable(ZumiEventData* data) {
    if (auto* udata = Payload<EventDataServiceUnreachable>(data)) ShowServiceUnreachable(machine, udata->unreachable);
}

// --- WelcomeGetParamsState ---

WelcomeGetParamsState::WelcomeGetParamsState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomeGetParamsState::OnEnter);
    On(kZumiStateLeaveEvent, &WelcomeGetParamsState::OnLeave);
    On(RestoreWindow, &WelcomeGetParamsState::OnRestoreWindow);
    On(ServiceUnreachable, &WelcomeGetParamsState::OnServiceUnreachable);
}

void WelcomeGetParamsState::OnEnter(ZumiEventData*) {
    ShowServiceUnreachable(machine, WelcomeServiceUnreachable());
    // Otherwise the start task raises the event once they arrive.
    if (PreLoginParametersLoaded()) Finish(PreLoginParamsLoaded);
}

void WelcomeGetParamsState::OnLeave(ZumiEventData*) {
    // Must come before the update notice below: clearing our message writes an empty status text,
    // which would otherwise wipe "Update Required".
    ShowServiceUnreachable(machine, false);
    bool updateVisible;
    {
        // The flag is copied under the lock and the lock is released before the window is called,
        // so it is not held during UI work.
        std::lock_guard<std::mutex> g(UpdateUIInstance->lock);
        updateVisible = UpdateUIInstance->visible;
    }
    if (updateVisible && machine->window) machine->window->SetConnectingInfo("Update Required");
}

void WelcomeGetParamsState::OnServiceUnreachable(ZumiEventData* data) {
    if (auto* udata = Payload<EventDataServiceUnreachable>(data)) ShowServiceUnreachable(machine, udata->unreachable);
}

void WelcomeGetParamsState::OnRestoreWindow(ZumiEventData*) {
    if (Settings(machine).apiLogin) return;
    if (IWelcomeWindow* w = machine->window) {
        w->SwitchPanel(IWelcomeWindow::PanelSplash);
        w->Show();
        w->SetToForeground();
    } else if (machine->CreateWelcomeWindow()) {
        machine->window->SwitchPanel(IWelcomeWindow::PanelSplash);
        machine->window->Show();
    }
    // While there was no window ShowServiceUnreachable did nothing, so a window created here has
    // yet to get the message. If the line already shows it, the call changes nothing.
    ShowServiceUnreachable(machine, WelcomeServiceUnreachable());
}

// --- WelcomePreLoginState ---

WelcomePreLoginState::WelcomePreLoginState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomePreLoginState::OnEnter);
    On(WelcomeEvent::DecideLogin, &WelcomePreLoginState::DecideLogin);
}

void WelcomePreLoginState::OnEnter(ZumiEventData*) {
    // A link-driven sign-in decides once the link hand-off opens the go event.
    if (UriSignInMode(machine) && !WebApiStartupEvent.IsSet()) return;
    DecideLogin(nullptr);
}

// Called directly from OnEnter with null and again by the DecideLogin event, so it must not use
// its data. It finishes with StartLogin when there is something to sign in with and with AskLogin
// otherwise; a link-driven pass goes straight to StartLogin.
void WelcomePreLoginState::DecideLogin(ZumiEventData*) {
    ZumiRuntimeSettings& rs = Settings(machine);
    if (UriSignInMode(machine)) {
        Finish(StartLogin);
        return;
    }
    // The "-login" user is also the current user name of the run.
    const std::string currentUser = rs.userName.get();
    // An empty user name makes this true by itself, so below the name is what decides. With a name
    // but no password this is true, yet "missing" comes out false and the pass goes to StartLogin.
    const bool commandLineMissing = currentUser.empty() || rs.GetWebApiPassword().empty();
    // A stored token is not looked at on this path. It still works after AskLogin, because
    // WelcomeAskLoginState finishes with StartLogin at once when "stay signed in" is set and the
    // token is complete.
    if (machine->showWelcome) {
        bool missing;
        if (rs.restoreLastLogin) {
            std::lock_guard<std::recursive_mutex> g(machine->configApi->lock);
            missing = machine->configApi->restoredUsername.empty();
        } else {
            missing = currentUser.empty() && commandLineMissing;
        }
        Finish(missing ? AskLogin : StartLogin);
        return;
    }
    // The restart needs name, token and series together. With a name but an empty token, no
    // "-login" user and no stored token, the pass asks the user, unless the sign-in comes through
    // the API.
    const bool crashRestart = rs.restartAfterCrash && !rs.restartUserName.empty() && !rs.restartToken.empty() &&
                              !rs.restartSeries.empty();
    const bool ask = !rs.apiLogin && currentUser.empty() && commandLineMissing && !HasStoredToken(machine) &&
                     !crashRestart;
    if (ask) {
        // Passes that started without a window get here, so one has to be made before its panel is
        // switched. If that fails, the state does not finish.
        if (!machine->CreateWelcomeWindow()) return;
        machine->window->SwitchPanel(IWelcomeWindow::PanelLogin);
        Finish(AskLogin);
        return;
    }
    // An API sign-in goes to AskLogin although no credentials are asked for here: that state sets
    // readyForLogin and gives the local API its ready notice.
    Finish(rs.apiLogin ? AskLogin : StartLogin);
}

// --- WelcomeAskLoginState ---

WelcomeAskLoginState::WelcomeAskLoginState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomeAskLoginState::OnEnter);
    On(StartLogin, &WelcomeAskLoginState::OnStartLogin);
    On(ForgotPassword, &WelcomeAskLoginState::OnForgotPassword);
    On(ConnectingInfo, &WelcomeAskLoginState::OnConnectingInfo);
    On(RestoreWindow, &WelcomeAskLoginState::OnRestoreWindow);
    On(BrowserLoginClosed, &WelcomeAskLoginState::OnBrowserLoginClosed);
}

void WelcomeAskLoginState::OnEnter(ZumiEventData*) {
    ZumiRuntimeSettings& rs = Settings(machine);
    // A copy of the hooks, so the client check and the ready notice at the end use the same set.
    const WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    bool localProgramSignsIn = false;
    if (rs.webLogin) {
        // A local program that drives the sign-in takes the place of the window.
        if (hooks.apiHasConnectedClient)
            localProgramSignsIn = hooks.apiHasConnectedClient();
        else
            WelcomeLogSkipped("local TCP API client check");
    }
    // A pass without a window (a crash restart, a quiet start) whose sign-in needs the user
    // now asks in the window: without it the client would run on with no way in.
    if (!machine->window && !rs.apiLogin && !localProgramSignsIn && machine->CreateWelcomeWindow()) {
        zumiLog("Welcome: no window while the sign-in needs the user; showing the sign-in panel", 2);
        machine->window->SwitchPanel(IWelcomeWindow::PanelLogin);
        machine->window->Show();
    }
    IWelcomeWindow* w = machine->window;
    const bool useWindow = w != nullptr && !localProgramSignsIn;
    // The last recorded event tells a return after a failed sign-in from a first visit. It decides
    // whether a failure text is shown and whether the stored token may be used.
    const bool afterFailure = machine->LastEvent() == LoginFailed;
    if (useWindow) {
        if (afterFailure) {
            auto* previous = dynamic_cast<WelcomeBaseState*>(machine->stateMachine.GetPreviousState());
            // Without a previous state of the right type the code is 0 and the text empty. Code 3
            // gets its own text and the password update button. Code 4, for example, shows the
            // "Login Cancelled" text that WelcomeLoginState left, with the button hidden.
            const int failureCode = previous ? previous->code : 0;
            const std::string text =
                failureCode == 3 ? tr("Your password has expired.\nPlease click here to change it now:", "")
                                 : (previous ? previous->message : std::string());
            w->SetMessage(text.c_str(), LoginFailed);
            w->SwitchPanel(IWelcomeWindow::PanelLogin);
            w->ShowUpdatePasswordButton(failureCode == 3);
            w->Show();
            ShowTrayState(text, false);
        } else {
            // Removes a failure text left in the window by an earlier attempt.
            w->SetMessage("", LoginFailed);
        }
        const bool stay = StaySignedIn(machine);
        const bool storedToken = HasStoredToken(machine);
        w->SetStaySignedinChecked(stay);
        if (stay) {
            std::string remembered;
            {
                // The name is copied so that the config lock is not held while the window is
                // called.
                std::lock_guard<std::recursive_mutex> g(machine->config->lock);
                remembered = machine->config->rememberedUsername;
            }
            w->SetUsername(remembered.c_str());
            // A fixed filler, not the user's password: it makes the field look filled while a
            // token is stored. With no token the field is emptied.
            w->SetPassword(storedToken ? "Password" : "");
        }
        // The afterFailure test prevents a loop: a token that was just refused and is still stored
        // would otherwise be sent again on each return to this state.
        if (stay && !afterFailure && storedToken)
            Finish(StartLogin);  // signs in with the stored token
        else
            w->SwitchPanel(IWelcomeWindow::PanelLogin);
    }
    // Runs on each entry, with or without a window, and also after the Finish above, which does
    // not end this function.
    machine->readyForLogin = true;
    if (rs.webLogin || rs.apiLogin) WelcomeCallOrSkip(hooks.apiNotifyReadyForLogin, "local TCP API ready notice");
}

void WelcomeAskLoginState::OnStartLogin(ZumiEventData* data) {
    // A start without data, such as one with the stored token, brings no new choice from the user,
    // so the saved setting stays as it is.
    if (!data) return;
    auto* cdata = Payload<EventDataStartConnecting>(data);
    ZUMI_ASSERT(cdata);
    if (!cdata) return;
    // Held over both the change and Save, so no other holder of the lock can alter the config in
    // between. The mutex is recursive, so Save may take it again on this thread.
    std::lock_guard<std::recursive_mutex> g(machine->config->lock);
    machine->config->staySignedin = cdata->staySignedIn;
    machine->config->Save();
}

void WelcomeAskLoginState::OnForgotPassword(ZumiEventData* data) {
    auto* fdata = Payload<EventDataForgotPassword>(data);
    ZUMI_ASSERT(fdata);
    if (!fdata) return;
    const std::string url = WelcomeUserServicesUrl("/account/passwordreset");
    // The message box below is the fallback for both an empty address and a link that could not be
    // opened.
    if (!url.empty() && OpenLink(url)) return;
    const std::string text = (ZumiFormat(tr("Password reset failed.\nPlease contact %1%.", "").c_str()) %
                              WelcomeSupportEmail())
                                 .str();
    const std::string caption =
        (ZumiFormat(tr("%1% password reset", "%1% refers to app's name").c_str()) % "Zumi").str();
    ShowMessageBox(text, caption, zplat::kBoxSystemModal);
}

void WelcomeAskLoginState::OnConnectingInfo(ZumiEventData* data) {
    auto* cdata = Payload<EventDataConnectingMessage>(data);
    ZUMI_ASSERT(cdata);
    if (cdata && machine->window) machine->window->SetConnectingInfo(cdata->text.c_str());
}

void WelcomeAskLoginState::OnRestoreWindow(ZumiEventData*) {
    if (Settings(machine).apiLogin) return;
    if (IWelcomeWindow* w = machine->window) {
        w->SwitchPanel(IWelcomeWindow::PanelLogin);
        w->Show();
        w->SetToForeground();
    } else if (machine->CreateWelcomeWindow()) {
        machine->window->SwitchPanel(IWelcomeWindow::PanelLogin);
        machine->window->Show();
    }
}

void WelcomeAskLoginState::OnBrowserLoginClosed(ZumiEventData*) {
    if (IWelcomeWindow* w = machine->window) {
        w->StopLogin();
        w->Show();
        w->SetToForeground();
    }
}

// --- WelcomeLoginState ---

WelcomeLoginState::WelcomeLoginState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomeLoginState::OnEnter);
    On(ConnectingInfo, &WelcomeLoginState::OnConnectingInfo);
    On(DirectoryConnected, &WelcomeLoginState::OnDirectoryConnected);
    On(Authenticated, &WelcomeLoginState::OnAuthenticated);
    On(LoginFailed, &WelcomeLoginState::OnFailed);
    On(RestoreWindow, &WelcomeLoginState::OnRestoreWindow);
    On(ReconnectButtonChanged, &WelcomeLoginState::OnReconnectButtonChanged);
}

void WelcomeLoginState::OnEnter(ZumiEventData* data) {
    const auto publish = LoginCollaborators::Get().publishClientState;
    if (publish)
        publish(2, std::string());
    else
        WelcomeLogSkipped("web API client state");
    // Each entry restarts the clock, so a second attempt gets the full time limit again.
    loginStartTick = GetTickMs();
    if (IWelcomeWindow* w = machine->window) {
        w->SwitchPanel(IWelcomeWindow::PanelConnecting);
        w->Show();
    }
    auto login = LoginService::Instance();
    if (!login) {
        WelcomeLogSkipped("login service");
        return;
    }
    // Set before BeginLogin, so the service already knows where the sign-in comes from when it
    // starts.
    login->SetLoginFromWindow(machine->window != nullptr);
    // Only an EventDataStartConnecting payload supplies credentials. No data, or data of another
    // type, takes the other branch.
    if (auto* cdata = Payload<EventDataStartConnecting>(data)) {
        const LoginService::Credentials credentials{cdata->username, cdata->password, cdata->extra1, cdata->extra2};
        login->BeginLogin(&credentials);
    } else {
        login->BeginLogin(nullptr);  // stored token, "-login" or restored credentials
    }
}

void WelcomeLoginState::OnConnectingInfo(ZumiEventData* data) {
    auto* cdata = Payload<EventDataConnectingMessage>(data);
    ZUMI_ASSERT(cdata);
    if (!cdata) return;
    if (machine->window) machine->window->SetConnectingInfo(cdata->text.c_str());
    if (UriSignInMode(machine) && TickMsSince(loginStartTick) > kUriSignInLimitMs) AbortSignIn(false);
}

void WelcomeLoginState::OnDirectoryConnected(ZumiEventData*) {
    if (machine->window) machine->window->SetConnectingInfo((tr("Logging In", "") + "...").c_str());
}

void WelcomeLoginState::OnAuthenticated(ZumiEventData*) {
    ZumiRuntimeSettings& rs = Settings(machine);
    if (WelcomeCollaborators::Get().trayShowState)
        ShowTrayState((ZumiFormat(tr("You are logged in as %s", "").c_str()) % rs.userName.get()).str(), true);
    if (machine->window) machine->window->Hide();
    bool firstTime;
    {
        std::lock_guard<std::recursive_mutex> g(machine->config->lock);
        firstTime = machine->config->showFirstTimeUX;
    }
    // All four conditions must hold, so API and quiet sign-ins go straight to the session.
    // showFirstTimeUX is cleared only when WelcomeDisplayInfoState is entered, so a pass that ends
    // earlier leaves the camera selection due for the next one.
    bool cameraSelection = firstTime && !rs.apiLogin && !rs.quietStart && rs.firstAVSetup;
    if (cameraSelection && !WelcomeCollaborators::Get().startAVSetupWizard) {
        // Nothing would ever end the camera selection: go on to the session.
        WelcomeLogSkipped("first camera selection");
        cameraSelection = false;
    }
    // Set before Finish, so it already holds when the next state starts the wizard.
    if (cameraSelection) rs.firstAVSetupPending = true;
    Finish(cameraSelection ? GoCameraSelection : GoDisplayInfo);
}

void WelcomeLoginState::OnFailed(ZumiEventData* data) {
    auto* cdata = Payload<EventDataConnectingFailed>(data);
    ZUMI_ASSERT(cdata);
    if (!cdata) return;
    // Code and message stay on this state because WelcomeAskLoginState reads them after the
    // switch. Both must therefore be set before Finish is called.
    code = cdata->type;
    switch (cdata->type) {
        case 0:
        case 1:
        case 3:
            message = cdata->message;
            Finish(kWelcomeBackToAskLogin);
            break;
        // The one failure type that does not return to the sign-in panel: it hides the window,
        // tells the user and asks the application to exit.
        case 2: AbortSignIn(true); break;
        case 4:
            message = tr("Login Cancelled\n", "");
            Finish(kWelcomeBackToAskLogin);
            break;
        default:
            WelcomeCallOrSkip(WelcomeCollaborators::Get().apiNotifyLoginFailed, "local TCP API failure notice",
                              std::string("unknown error"));
            message = (ZumiFormat(tr("Login Error: unknown.\nPlease contact %1%.\n", "").c_str()) %
                       WelcomeSupportEmail())
                          .str();
            Finish(kWelcomeBackToAskLogin);
            break;
    }
    // Reached after each type, also once AbortSignIn has returned, but the event is set only while
    // a machine is still registered.
    if (MachineRunning()) WelcomeFinishedEvent.Set();
}

void WelcomeLoginState::OnRestoreWindow(ZumiEventData*) {
    if (Settings(machine).apiLogin) return;
    if (!machine->window) {
        if (!machine->CreateWelcomeWindow()) return;
        machine->window->SwitchPanel(IWelcomeWindow::PanelConnecting);
    }
    machine->window->Show();
}

void WelcomeLoginState::OnReconnectButtonChanged(ZumiEventData* data) {
    auto* rdata = Payload<EventDataShowReconnectButton>(data);
    if (rdata && machine->window) machine->window->ShowReconnectNowButton(rdata->show);
}

// Gives up the whole run, not just this attempt. The link time limit passes false and leaves the
// window as it is; failure type 2 passes true to hide it before the message box appears.
void WelcomeLoginState::AbortSignIn(bool hideWindow) {
    const WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    if (hideWindow && machine->window) machine->window->Hide();
    WelcomeCallOrSkip(hooks.lostNetworkAccess, "network manager lost-access notice");
    ShowMessageBox(tr("An error has occurred while logging in. Please try again.", ""), tr("Login failure", ""), 0);
    // Tested after the message box, because the pass may have ended while the box was open. A
    // finished pass gets no Cancel, but the exit hook below is still called.
    if (MachineRunning() && !machine->finished) {
        // Set before the dispatch, so that whatever reacts to Cancel already sees that the client
        // is to exit.
        machine->exitRequested = true;
        // This dispatches from inside a handler. The machine's dispatch lock has to be recursive
        // for such nested events.
        machine->DispatchEvent(Cancel, nullptr);
    }
    WelcomeCallOrSkip(hooks.exitApplication, "application exit");
}

// --- WelcomeCameraSelectionState ---

WelcomeCameraSelectionState::WelcomeCameraSelectionState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomeCameraSelectionState::OnEnter);
    On(Cancel, &WelcomeCameraSelectionState::OnCancel);
    On(PostLoginParamsLoaded, &WelcomeCameraSelectionState::OnPostLoginParamsLoaded);
    On(CameraSelected, &WelcomeCameraSelectionState::OnCameraSelected);
}

void WelcomeCameraSelectionState::OnEnter(ZumiEventData*) {
    // Set before the wizard starts, so that a selection that ends quickly is not marked active
    // again afterwards.
    machine->cameraSelectionActive = true;
    WelcomeCallOrSkip(WelcomeCollaborators::Get().startAVSetupWizard, "camera selection");
    // Covers parameters that arrived before this state was entered; OnPostLoginParamsLoaded covers
    // those that come later.
    if (PostLoginLoadedWithoutConsent(machine)) ShowGDPRDialog();
}

void WelcomeCameraSelectionState::OnCancel(ZumiEventData*) {
    WelcomeCallOrSkip(WelcomeCollaborators::Get().stopCameraSelection, "camera selection stop");
}

void WelcomeCameraSelectionState::OnPostLoginParamsLoaded(ZumiEventData*) {
    if (!Settings(machine).gdprAccepted) ShowGDPRDialog();
}

// OnCancel only asks the selection to stop and leaves the flag set; it is cleared here when
// CameraSelected arrives.
void WelcomeCameraSelectionState::OnCameraSelected(ZumiEventData*) { machine->cameraSelectionActive = false; }

// --- WelcomeDisplayInfoState ---

WelcomeDisplayInfoState::WelcomeDisplayInfoState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomeDisplayInfoState::OnEnter);
    On(SessionStarted, &WelcomeDisplayInfoState::OnSessionStarted);
    On(RosterReceived, &WelcomeDisplayInfoState::OnRosterReceived);
    On(PostLoginParamsLoaded, &WelcomeDisplayInfoState::OnPostLoginParamsLoaded);
    On(SignedOut, &WelcomeDisplayInfoState::OnLogout);
}

void WelcomeDisplayInfoState::OnEnter(ZumiEventData*) {
    ZumiRuntimeSettings& rs = Settings(machine);
    // Roster, session start and parameters may all have come before this state was entered, for
    // instance during the camera selection. The flags are therefore tested here, as those events
    // will not be raised again for this state.
    if (PostLoginLoadedWithoutConsent(machine))
        ShowGDPRDialog();
    else if (MachineRunning() && machine->rosterReceived && machine->sessionStarted)
        OnLoggedIn(machine);
    bool firstTime;
    {
        std::lock_guard<std::recursive_mutex> g(machine->config->lock);
        firstTime = machine->config->showFirstTimeUX;
    }
    // The rfind call with position 0 is a prefix test: "en-US" gives 0 and matches, "de" gives
    // npos and does not. The config lock is not held while the guide is opened.
    if (firstTime && rs.showFirstTimeUXGuide && !rs.apiLogin && GetPreferredLanguage().rfind("en", 0) == 0)
        WelcomeCallOrSkip(WelcomeCollaborators::Get().openStartupGuide, "quick start guide", std::string("see"));
    // The flag is cleared on each entry, whether or not the guide was opened, so later sign-ins
    // skip both the guide and the first camera selection.
    std::lock_guard<std::recursive_mutex> g(machine->config->lock);
    machine->config->showFirstTimeUX = false;
    machine->config->Save();
}

// This handler and OnRosterReceived each test the flag of the other event, so their order does not
// matter. If the roster comes first, OnRosterReceived finds sessionStarted false and does nothing;
// this handler then finds rosterReceived true and goes on. It depends on the flags being written
// before the events are raised.
void WelcomeDisplayInfoState::OnSessionStarted(ZumiEventData*) {
    if (MachineRunning() && machine->rosterReceived) OnLoggedIn(machine);
}

void WelcomeDisplayInfoState::OnRosterReceived(ZumiEventData*) {
    if (MachineRunning() && machine->sessionStarted) OnLoggedIn(machine);
}

void WelcomeDisplayInfoState::OnPostLoginParamsLoaded(ZumiEventData*) {
    if (Settings(machine).gdprAccepted) {
        // Testing and clearing in one step shows the waiting window once, even if the parameters
        // are loaded again. The flag is set only after InitMainWindow, so the window has been set
        // up by then.
        if (machine->mainWindowAwaitsConsent.exchange(false)) ShowMainWindow(false);
        if (MachineRunning() && machine->rosterReceived) OnLoggedIn(machine);
    } else {
        ShowGDPRDialog();
    }
}

void WelcomeDisplayInfoState::OnLogout(ZumiEventData*) {
    // Cleared first, so that parameters arriving late cannot bring up the main window of a session
    // that has ended.
    machine->mainWindowAwaitsConsent = false;
    const WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    RunOnQtThread(hooks.closePinWindows, "PIN windows");
    CloseMainWindow();
    RunOnQtThread(hooks.closeAllPopups, "popups");
    // Widgets may only be touched on the Qt thread, so the function is sent there instead of being
    // called directly.
    QtGUIThread::SendEvent(CloseOwnDialogBoxes);
    zumiLog("Setting SessionEnded event", 2);
    {
        std::lock_guard<std::recursive_mutex> g(machine->flagLock);
        machine->loggedIn = false;
        machine->finished = false;
    }
    // The events come last: the session loop waits on them, and it must find the windows closed
    // and both flags reset when it goes on.
    machine->finishEvent.Set();
    machine->sessionEndedEvent.Set();
    Finish(0);
}

void WelcomeDisplayInfoState::OnLoggedIn(WelcomeStateMachine* m) {
    bool wasFinished;
    {
        std::lock_guard<std::recursive_mutex> g(m->flagLock);
        // Read before SetFinished, so that it tells whether an earlier call has already completed
        // this sign-in.
        wasFinished = m->finished;
    }
    m->SetFinished(true);
    // Several events can lead here in one pass, for example when roster and session flags are both
    // set before either event is handled. Only the first call arms the call tester, sets up the
    // main window and processes the pending actions.
    if (wasFinished) return;
    // A call-test station is armed by each sign-in; it speaks to its player first, so not here.
    if (CallTesterService::Instance())
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CallTesterService::Arm").submit([] {
            // The service is looked up again because it may be gone by the time the queued task
            // runs. The task captures nothing, so it does not depend on the machine still being
            // there.
            if (auto tester = CallTesterService::Instance()) tester->Arm(MainWindowCollaborators::Get().openMyVideo);
        });
    if (!ZumiCommandLine().noGui) {
        // A quiet start also sets up the main window; only showing it is left out.
        InitMainWindow();
        if (!m->settings->quietStart && !m->settings->noLaunchAddressBook) {
            // The roster can come before the account's parameters: without their consent yet,
            // the window waits for them instead of never showing.
            if (m->settings->gdprAccepted)
                ShowMainWindow(false);
            else
                m->mainWindowAwaitsConsent = true;
        }
    }
    // Comes after the main window's setup, so that the actions can rely on it. It also runs when
    // there is no GUI.
    WelcomeCallOrSkip(WelcomeCollaborators::Get().processPendingActivations, "pending notification actions");
}

// --- WelcomeShutdownState ---

WelcomeShutdownState::WelcomeShutdownState(WelcomeStateMachine* owner) : WelcomeBaseState(owner) {
    On(kZumiStateEnterEvent, &WelcomeShutdownState::OnEnter);
}

void WelcomeShutdownState::OnEnter(ZumiEventData*) {
    if (machine->window) machine->window->Hide();
    // Set before SetFinished ends the welcome phase, so that code waiting for that end already
    // sees the request to exit.
    machine->exitRequested = true;
    machine->SetFinished(false);
    Finish(0);
}

// Must run on the Qt GUI thread; OnLogout sends it there.
void CloseOwnDialogBoxes() {
    // Dialogs are rejected, not destroyed: a box may live on the stack of the code that
    // runs it, and rejecting it ends its modal loop there.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        // Hidden dialogs are left alone, since reject would still set their result and emit their
        // signals although nobody closed them.
        if (dialog && dialog->isVisible()) dialog->reject();
    }
}
