/*
 * Forwards the welcome window's calls to the hooks in the welcome collaborators. Start calls and
 * the reconnect log a skipped hook, while the stop calls and the browser query pass over an empty
 * one silently.
 */
#include "Windows/login/Welcome/WelcomeHooks.h"

void XMPP::Reconnect() { WelcomeCallOrSkip(WelcomeCollaborators::Get().xmppReconnect, "XMPP::Reconnect"); }

bool IsWebView2RuntimeInstalled() {
    // Copied first, so the test and the call use the same function even if the hook is replaced in
    // between.
    const auto hook = WelcomeCollaborators::Get().browserAvailable;
    return hook && hook();
}

void StartGoogleLoginAuthenticationTokenFlow() {
    WelcomeCallOrSkip(WelcomeCollaborators::Get().startGoogleLogin, "StartGoogleLoginAuthenticationTokenFlow");
}

void StopGoogleLoginAuthenticationTokenFlow() {
    if (const auto hook = WelcomeCollaborators::Get().stopGoogleLogin) hook();
}

void StartOIDCLogin(const std::string& loginHint, const LoginService::OrgInfo& orgInfo, const std::string& connection,
                    OIDCSuccessCallback onSuccess, OIDCErrorCallback onError) {
    const auto hook = WelcomeCollaborators::Get().startOIDCLogin;
    if (!hook) {
        // Nothing will end the busy look otherwise.
        WelcomeLogSkipped("StartOIDCLogin");
        if (onError) onError("OIDC sign-in is not available in this build.");
        return;
    }
    // Both callbacks are moved into the flow, which alone reports the outcome from here on.
    hook(loginHint, orgInfo, connection, std::move(onSuccess), std::move(onError));
}

void StopOIDCLogin() {
    if (const auto hook = WelcomeCollaborators::Get().stopOIDCLogin) hook();
}
