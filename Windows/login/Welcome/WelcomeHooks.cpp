#include "Windows/login/Welcome/WelcomeHooks.h"

#include <mutex>

#include "Tools/Debug/zumiLog.h"

namespace {
std::mutex g_lock;
WelcomeSignInHooks g_hooks;

// A copy, so that a hook runs without the lock and may itself replace the hooks.
WelcomeSignInHooks Hooks() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_hooks;
}

void Skipped(const char* what) { zumiLog(std::string(what) + ": not in this build, skipped", 2); }
}  // namespace

void SetWelcomeSignInHooks(WelcomeSignInHooks hooks) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_hooks = std::move(hooks);
}

void XMPP::Reconnect() {
    auto hook = Hooks().xmppReconnect;
    if (!hook) return Skipped("XMPP::Reconnect");
    hook();
}

bool IsWebView2RuntimeInstalled() {
    auto hook = Hooks().browserAvailable;
    return hook && hook();
}

void StartGoogleLoginAuthenticationTokenFlow() {
    auto hook = Hooks().startGoogleLogin;
    if (!hook) return Skipped("StartGoogleLoginAuthenticationTokenFlow");
    hook();
}

void StopGoogleLoginAuthenticationTokenFlow() {
    auto hook = Hooks().stopGoogleLogin;
    if (hook) hook();
}

void StartOIDCLogin(const std::string& loginHint, const LoginService::OrgInfo& orgInfo, const std::string& connection,
                    OIDCSuccessCallback onSuccess, OIDCErrorCallback onError) {
    auto hook = Hooks().startOIDCLogin;
    if (!hook) {
        // Nothing will end the busy look otherwise.
        Skipped("StartOIDCLogin");
        if (onError) onError("OIDC sign-in is not available in this build.");
        return;
    }
    hook(loginHint, orgInfo, connection, std::move(onSuccess), std::move(onError));
}

void StopOIDCLogin() {
    auto hook = Hooks().stopOIDCLogin;
    if (hook) hook();
}
