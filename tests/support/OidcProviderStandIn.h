#pragma once
// An OpenID Connect provider in miniature on a test HTTPS server, and the service's login URL
// that turns what the provider gave into the service's credentials. The provider has discovery,
// an authorization page whose "Sign in" button sends the browser on to the client's redirect
// address with the code and state, a token endpoint that checks the PKCE verifier (S256)
// against the challenge the page was opened with, and userinfo. Every request is recorded.
#include <json/value.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/HttpsTestServer.h"

namespace zumitest {

class OidcProviderStandIn {
public:
    // The provider's routes go below prefix ("/oidc/auth0"); the login URL is prefix + "/login".
    OidcProviderStandIn(HttpsTestServer& server, std::string prefix);

    std::string Issuer() const;
    std::string ConfigurationUrl() const;
    std::string LoginUrl() const;

    // What the authorization page was opened with, and what the token endpoint was given.
    struct Authorization {
        std::string clientId, redirectUri, state, challenge, method, loginHint, connection, organization;
    };
    std::vector<Authorization> Authorizations() const;
    // Where the page's button sends the browser for authorization `ticket` (the redirect
    // address with code and state); empty for an unknown ticket.
    std::string Approve(size_t ticket) const;
    int TokenRequests() const;
    // "ok": the verifier matched the challenge; else why it was refused.
    std::vector<std::string> TokenVerdicts() const;
    // The bodies the login URL received (JSON).
    std::vector<Json::Value> LoginBodies() const;

    // Knobs for failure cases.
    std::string discoveryOverride;  // when set, the discovery body as is
    bool httpTokenEndpoint = false;  // discovery names an http token endpoint
    bool omitAccessToken = false;
    bool refuseLogin = false;
    std::string returnedState;  // when set, the redirect carries this state instead
    // Credentials the login URL answers with.
    std::string email = "olivia@oidc.example";
    std::string xmppToken = "oidc-token";
    std::string xmppSerial = "oidc-serial";
    std::string clientSecret;  // when set, the token request must carry it (Google)
    // Told "token <verdict>" for each token request and "login <what it carried>" ("code",
    // "accessToken") or "login refused" for each sign-in at the login URL.
    std::function<void(const std::string& event)> onEvent;

private:
    HttpsTestServer& server_;
    const std::string prefix_;
    mutable std::mutex lock_;
    std::vector<Authorization> authorizations_;
    std::vector<std::string> codes_;  // code n belongs to authorization n
    std::vector<std::string> verdicts_;
    std::vector<Json::Value> logins_;
    int tokenRequests_ = 0;
};

// The query value of name in target (percent-decoded), empty when absent.
std::string QueryValueOf(const std::string& target, const std::string& name);
// The form body's value of name (percent-decoded, "+" as a blank), empty when absent.
std::string FormValueOf(const std::string& body, const std::string& name);

}  // namespace zumitest
