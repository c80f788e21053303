#pragma once
// What the welcome pass and its window ask of subsystems that register themselves later
// (local TCP API, tray, camera selection, privacy dialog, quick start guide, notification
// activations, popups, PIN windows, call tester, network manager, XMPP session, embedded
// sign-in browser, Google and OIDC flows). Each hook is empty until its subsystem sets it;
// the pass then skips the call with a log line and never assumes it happened.
#include <functional>
#include <string>
#include <utility>

#include "ApplicationLayer/Login/LoginService.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

using OIDCSuccessCallback = std::function<void()>;
using OIDCErrorCallback = std::function<void(const std::string& error)>;

struct WelcomeCollaborators : RegisteredHooks<WelcomeCollaborators> {
    // Local TCP API (ZumiApiManager).
    std::function<bool()> apiHasConnectedClient;
    std::function<void()> apiNotifyReadyForLogin;
    std::function<void(const std::string& reason)> apiNotifyLoginFailed;
    // Tray (ZumiSystemTray); set only while the tray runs. signedIn picks the icon.
    std::function<void(const std::string& toolTip, bool signedIn)> trayShowState;
    // Camera selection service. Without startAVSetupWizard the first audio/video set-up is
    // skipped and the pass goes straight on to the session.
    std::function<void()> startAVSetupWizard;
    std::function<void()> stopCameraSelection;
    // Privacy and terms dialog; posts itself to the Qt thread.
    std::function<void()> showGDPRDialog;
    // Quick start guide on the named tab.
    std::function<void(const std::string& tab)> openStartupGuide;
    // Notification actions held back until sign-in.
    std::function<void()> processPendingActivations;
    // Run on the Qt thread.
    std::function<void()> closeAllPopups;
    std::function<void()> closePinWindows;
    // ZumiNetworkManager's login interface.
    std::function<void()> lostNetworkAccess;
    // zumiUI::ExitApplication.
    std::function<void()> exitApplication;
    // Asks the XMPP session, if one exists, to reconnect at once.
    std::function<void()> xmppReconnect;
    // The embedded browser that the Google and OIDC sign-ins need is available.
    std::function<bool()> browserAvailable;
    std::function<void()> startGoogleLogin;
    std::function<void()> stopGoogleLogin;
    std::function<void(const std::string& loginHint, const LoginService::OrgInfo& orgInfo,
                       const std::string& connection, OIDCSuccessCallback onSuccess, OIDCErrorCallback onError)>
        startOIDCLogin;
    std::function<void()> stopOIDCLogin;

    ZUMI_SLOTS(WelcomeCollaborators, apiHasConnectedClient, apiNotifyReadyForLogin, apiNotifyLoginFailed,
               trayShowState, startAVSetupWizard, stopCameraSelection, showGDPRDialog, openStartupGuide,
               processPendingActivations, closeAllPopups, closePinWindows, lostNetworkAccess,
               exitApplication, xmppReconnect, browserAvailable, startGoogleLogin,
               stopGoogleLogin, startOIDCLogin, stopOIDCLogin)
};

// Calls the hook, or logs "<what>: not in this build, skipped". True when it was called.
template <class F, class... Args>
bool WelcomeCallOrSkip(const F& hook, const char* what, Args&&... args);

void WelcomeLogSkipped(const char* what);

template <class F, class... Args>
bool WelcomeCallOrSkip(const F& hook, const char* what, Args&&... args) {
    if (!hook) {
        WelcomeLogSkipped(what);
        return false;
    }
    hook(std::forward<Args>(args)...);
    return true;
}
