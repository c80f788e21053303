#pragma once
// Entry points of subsystems this build does not have yet (the XMPP session, the embedded
// sign-in browser and the Google and OIDC flows), called by the welcome window. They go
// through the welcome collaborators; while a hook is empty the call is skipped with a log
// line and nothing reports success.
#include <string>

#include "Windows/login/Welcome/WelcomeCollaborators.h"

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
