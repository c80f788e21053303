// The welcome window's hooks for the embedded-browser sign-ins.
#include "Windows/login/GoogleLoginFlow.h"
#include "Windows/login/OIDCLoginFlow.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/web_view_host/ZumiWebView.h"

// Starts from the hooks already registered and writes the whole set back, so those not assigned
// here are kept.
void RegisterExternalSignIn() {
    WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    hooks.browserAvailable = [] { return IsWebViewRuntimeAvailable(); };
    // The flow is looked up when the hook is called, not at registration, so it is created on
    // first use.
    hooks.startGoogleLogin = [] { GoogleLoginFlow::Instance().Start(); };
    hooks.stopGoogleLogin = [] { GoogleLoginFlow::Instance().Stop(); };
    hooks.startOIDCLogin = [](const std::string& loginHint, const LoginService::OrgInfo& orgInfo,
                              const std::string& connection, OIDCSuccessCallback onSuccess, OIDCErrorCallback onError) {
        // The callbacks are this lambda's own copies and can be moved on.
        OIDCLoginFlow::Instance().Start(loginHint, orgInfo, connection, std::move(onSuccess), std::move(onError));
    };
    hooks.stopOIDCLogin = [] { OIDCLoginFlow::Instance().Stop(); };
    WelcomeCollaborators::Set(std::move(hooks));
}
