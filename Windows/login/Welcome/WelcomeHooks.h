#pragma once
// Entry points of subsystems this build does not have yet (the XMPP session, the embedded
// sign-in browser and the Google and OIDC flows). Each later subsystem registers its own
// function; until then the callers skip with a log line and nothing reports success.
#include <functional>
#include <string>

#include "ApplicationLayer/Login/LoginService.h"

using OIDCSuccessCallback = std::function<void()>;
using OIDCErrorCallback = std::function<void(const std::string& error)>;

struct WelcomeSignInHooks {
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
};

// Replaces every hook at once (an empty record removes them). Any thread.
void SetWelcomeSignInHooks(WelcomeSignInHooks hooks);

namespace XMPP {
void Reconnect();
}

// False while no embedded browser is registered.
bool IsWebView2RuntimeInstalled();
void StartGoogleLoginAuthenticationTokenFlow();
void StopGoogleLoginAuthenticationTokenFlow();
void StartOIDCLogin(const std::string& loginHint, const LoginService::OrgInfo& orgInfo, const std::string& connection,
                    OIDCSuccessCallback onSuccess, OIDCErrorCallback onError);
void StopOIDCLogin();
