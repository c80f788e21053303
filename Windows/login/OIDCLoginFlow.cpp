/*
 * Takes an organisation's sign-in from its discovery document to the welcome machine's connecting
 * step, switching between two threads. Start queues RunStartStep, which builds the provider's
 * address and posts the window's opening to the GUI thread; the window's answer reaches
 * OnRedirect, which queues PerformLoginCodeExchange. The run travels by value through these steps,
 * so each answer is checked against the state and verifier of its own run. The callbacks are the
 * state shared between the threads and are guarded by the lock.
 */
#include "Windows/login/OIDCLoginFlow.h"

#include <QApplication>
#include <QPointer>
#include <curl/curl.h>

#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/WelcomeWindow.h"
#include "Windows/login/OAuthHelpers.h"
#include "Windows/login/Welcome/WelcomeEvents.h"


// Shared by both flows: brings the welcome window up (Qt GUI thread).
void BringWelcomeWindowToFront() {
    // The window is found by its type, so nothing happens when no welcome window exists.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<WelcomeWindow*>(widget)) window->ForceBringToForeground();
    }
}

// The sign-in the service accepted: the welcome machine connects with the stored credentials.
void DispatchStartLoginWithStoredCredentials() {
    // Shared ownership, because the posted task runs after this function has returned and passes
    // on only a raw pointer.
    auto data = std::make_shared<EventDataStartConnecting>();
    data->username = LoginSettingsStore::Read(LoginSettingsStore::Key::RememberedUsername);
    // Token and series travel as one password with a space between them: "abc" and "7" become "abc
    // 7". Both are read at the time of the call, so the service must have accepted the sign-in
    // before.
    data->password = LoginSettingsStore::Read(LoginSettingsStore::Key::AuthToken) + " " +
                     LoginSettingsStore::Read(LoginSettingsStore::Key::AuthSeries);
    data->staySignedIn = LoginSettingsStore::ReadStaySignedIn();
    // The panel's own events are dispatched on the Qt GUI thread; this one too.
    QtGUIThread::PostEvent([data] { DispatchWelcomeEvent(WelcomeEvent::StartLogin, data.get()); });
}

OIDCLoginFlow::OIDCLoginFlow(WindowOpener open, WindowCloser close, UiPoster post)
    : open_(std::move(open)), close_(std::move(close)), post_(std::move(post)) {}

OIDCLoginFlow::~OIDCLoginFlow() {
    // The queue is null when no step was ever submitted.
    if (queue_) queue_->stop();
}

zmt::dispatch::internal::sequential_queue& OIDCLoginFlow::Queue() {
    // call_once lets several threads ask for the queue at the same time and still get the same
    // one.
    std::call_once(queueOnce_, [this] { queue_ = std::make_shared<zmt::dispatch::internal::sequential_queue>("oidc_login"); });
    return *queue_;
}

void OIDCLoginFlow::Fail(const std::string& error) {
    ErrorCallback callback;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Copied under the lock but called outside it: a callback that calls Start or Stop would
        // otherwise lock the same non-recursive mutex again. After Stop the copy is empty and the
        // error goes nowhere.
        callback = onError_;
    }
    if (callback) callback(error);
}

// Copies and calls in the same way as Fail. It is reached from the exchange step, so the callback
// runs on the flow's queue and has to hand any work on widgets to the GUI thread itself.
void OIDCLoginFlow::Succeed() {
    SuccessCallback callback;
    {
        std::lock_guard<std::mutex> g(lock_);
        callback = onSuccess_;
    }
    if (callback) callback();
}

void OIDCLoginFlow::Start(const std::string& loginHint, LoginService::OrgInfo organisation,
                          const std::string& connection, SuccessCallback onSuccess, ErrorCallback onError) {
    {
        // Stored before the checks below, so that their errors already reach the new caller.
        std::lock_guard<std::mutex> g(lock_);
        onSuccess_ = std::move(onSuccess);
        onError_ = std::move(onError);
    }
    if (organisation.type != "OIDC") {
        Fail("Failed to load OIDC type.");
        return;
    }
    if (organisation.provider.empty()) {
        Fail("Failed to load OIDC provider.");
        return;
    }
    // Everything is captured by value, since the parameters are gone by the time the queue runs
    // the step.
    zmt::dispatch::mouth(Queue(), "OIDCLoginFlow start").submit([this, organisation, loginHint, connection] {
        RunStartStep(organisation, loginHint, connection);
    });
}

void OIDCLoginFlow::Stop() {
    // Posted rather than called, so the window is closed on the GUI thread whichever thread calls
    // Stop.
    if (close_) post_(close_);
    std::lock_guard<std::mutex> g(lock_);
    onSuccess_ = nullptr;
    onError_ = nullptr;
}

void OIDCLoginFlow::RunStartStep(const LoginService::OrgInfo& organisation, const std::string& loginHint,
                                 const std::string& connection) {
    OIDCRun run;
    run.organisation = organisation;
    if (!IsHttpsUrl(organisation.configuration)) {
        Fail("Failed to load OIDC issuer configuration.");
        return;
    }
    zmt::URL_json_GETer getter;
    getter.label = "OIDCLoginFlow configuration";
    // A provider that never answers must not hold the flow's queue for ever.
    curl_easy_setopt(getter.handle, CURLOPT_TIMEOUT, 15L);
    ZumiWebSignIn::PrepareGetter(getter);
    const bool fetched = getter.Run(organisation.configuration);
    if (!getter.parse_error.empty()) {
        Fail("Failed to load OIDC issuer configuration.");
        return;
    }
    // A reply that cannot be parsed has ended the run above. A failed fetch without a parse error
    // leaves the discovery document null, and the run then ends at the missing authorization
    // endpoint.
    if (fetched) run.discovery = getter.json_value;
    const std::string authorization = zumi::oauth::HttpsEndpoint(run.discovery, "authorization_endpoint");
    if (authorization.empty()) {
        Fail("Invalid OIDC authorization endpoint.");
        return;
    }
    const std::string& provider = organisation.provider;
    // For "okta" the bare code goes to the service, so no token endpoint is needed; for others a
    // missing one is reported before the user has typed anything.
    if (provider != "okta" && zumi::oauth::HttpsEndpoint(run.discovery, "token_endpoint").empty()) {
        Fail("Failed to load token endpoint for Auth0 code token exchange.");
        return;
    }
    // Only the two known providers have an address for the answer; without one the first page
    // itself would be taken for the answer.
    if (provider != "okta" && (provider != "auth0" || organisation.domain.empty())) {
        Fail("Failed to load OIDC redirect address.");
        return;
    }
    // Fresh for each run; OnRedirect accepts only an answer that brings this value back.
    run.state = zumi::oauth::RandomUrlSafeString();
    // QueryParam encodes each value, so the scope goes out as "openid%20email".
    std::string url = authorization + "?" + zumi::oauth::QueryParam("response_type", "code") + "&" + zumi::oauth::QueryParam("prompt", "login") +
                      "&" + zumi::oauth::QueryParam("scope", "openid email") + "&" +
                      zumi::oauth::QueryParam("client_id", organisation.clientId) + "&" + zumi::oauth::QueryParam("state", run.state) + "&" +
                      zumi::oauth::QueryParam("login_hint", loginHint);
    if (provider == "okta") {
        run.redirectUri = "http://localhost:8080/callback";
        url += "&" + zumi::oauth::QueryParam("redirect_uri", run.redirectUri);
    } else {
        // This branch is reached only for "auth0" with a domain, thanks to the check above. The
        // address carries just the hash of the verifier; the verifier itself stays in the run
        // until the token request.
        run.verifier = zumi::oauth::RandomUrlSafeString();
        run.redirectUri = "https://" + organisation.domain + "/callback";
        url += "&" + zumi::oauth::QueryParam("redirect_uri", run.redirectUri) + "&" +
               zumi::oauth::QueryParam("code_challenge", zumi::oauth::CodeChallengeS256(run.verifier)) + "&" +
               zumi::oauth::QueryParam("code_challenge_method", "S256");
        if (!organisation.orgId.empty()) url += "&" + zumi::oauth::QueryParam("organization", organisation.orgId);
    }
    // The caller's connection wins over the organisation's, and "SSO" counts as no choice. With an
    // empty argument and "corp" in the organisation the address gains "connection=corp"; with
    // "SSO" it gains nothing.
    const std::string chosen = connection.empty() ? organisation.connection : connection;
    if (!chosen.empty() && chosen != "SSO") url += "&" + zumi::oauth::QueryParam("connection", chosen);
    run.url = url;
    // The run is copied into the task because the local one ends with this function.
    post_([this, run] {
        if (open_) open_(*this, run);
    });
}

void OIDCLoginFlow::OnRedirect(const OIDCRun& run, const RedirectParameters& parameters) {
    // A missing parameter reads as empty, so an answer without a state fails the comparison with
    // the 43 characters made by RunStartStep.
    const auto read = [&](const char* name) {
        const auto it = parameters.find(name);
        return it == parameters.end() ? std::string() : it->second;
    };
    if (read("state") != run.state) {
        Fail("Security check failed in redirect (state mismatch).");
        return;
    }
    const std::string code = read("code");
    // The exchange waits on the network for up to 15 s a request: not on the Qt GUI thread.
    zmt::dispatch::mouth(Queue(), "OIDCLoginFlow exchange").submit([this, run, code] {
        PerformLoginCodeExchange(run, code);
    });
}

// Runs on the flow's queue and blocks it during the requests. The service gets the client id with
// either an access token fetched here or, for "okta", the code itself.
void OIDCLoginFlow::PerformLoginCodeExchange(const OIDCRun& run, const std::string& code) {
    Json::Value credentials(Json::objectValue);
    credentials["clientId"] = run.organisation.clientId;
    if (run.organisation.provider != "okta") {
        const std::string tokenEndpoint = zumi::oauth::HttpsEndpoint(run.discovery, "token_endpoint");
        if (tokenEndpoint.empty()) {
            Fail("Failed to get access token.");
            return;
        }
        // OAuth requires the redirect address to equal the one in the authorization request, hence
        // the value kept in the run. The provider hashes the verifier and compares it with the
        // challenge it received earlier.
        const std::string body = zumi::oauth::QueryParam("grant_type", "authorization_code") + "&" + zumi::oauth::QueryParam("code", code) + "&" +
                                 zumi::oauth::QueryParam("client_id", run.organisation.clientId) + "&" +
                                 zumi::oauth::QueryParam("redirect_uri", run.redirectUri) + "&" +
                                 zumi::oauth::QueryParam("code_verifier", run.verifier);
        zumi::oauth::URL_token_json_GETer token(body);
        token.label = "OIDCLoginFlow token";
        ZumiWebSignIn::PrepareGetter(token);
        const bool fetched = token.Run(tokenEndpoint);
        // A reply that is valid JSON but has no access token, such as an error object, also ends
        // here.
        if (!fetched || !token.parse_error.empty() || !token.json_value["access_token"].isString()) {
            Fail("Failed to get access token.");
            return;
        }
        credentials["accessToken"] = token.json_value["access_token"].asString();
    } else {
        credentials["code"] = code;
    }
    // Posted before the service is asked, so the welcome window can come forward while that
    // request is still running.
    post_([] { BringWelcomeWindowToFront(); });
    bool newUser = false;
    if (!ZumiWebSignIn::AuthenticateWith(run.organisation.loginUrl, credentials, newUser)) {
        Fail("Failed to sign in with OIDC token");
        return;
    }
    if (!LoginService::Instance()) return;
    // The closing is posted ahead of the login event. Succeed is called directly on this thread,
    // so its callback may run before either of them.
    if (close_) post_(close_);
    DispatchStartLoginWithStoredCredentials();
    Succeed();
}

namespace {

// Shared by the opener and the closer below, which both run on the GUI thread. The pointer clears
// itself when the window, which deletes itself on closing, is gone.
QPointer<LoginWebBrowserWidget>& OIDCWindow() {
    static QPointer<LoginWebBrowserWidget> window;
    return window;
}

}  // namespace

OIDCLoginFlow& OIDCLoginFlow::Instance() {
    // Never destroyed: its queue may still run while the program ends.
    static OIDCLoginFlow* flow = new OIDCLoginFlow(
        [](OIDCLoginFlow& self, const OIDCRun& run) {
            // A newer run replaces an open window. The pointer is cleared by hand because the
            // closed window is deleted only later.
            if (OIDCWindow()) {
                OIDCWindow()->close();
                OIDCWindow() = nullptr;
            }
            // Each window keeps its own copy of the run, so its answer is checked against the
            // state it was opened with. The reference to the flow stays valid because the instance
            // is never destroyed.
            auto* window = new LoginWebBrowserWidget(
                run.url, run.redirectUri,
                [&self, run](RedirectParameters parameters) { self.OnRedirect(run, parameters); });
            OIDCWindow() = window;
            window->show();
        },
        [] {
            // Nothing is left to close when the window has already gone after delivering its
            // answer.
            if (OIDCWindow()) OIDCWindow()->close();
        },
        [](std::function<void()> task) { QtGUIThread::PostEvent(std::move(task)); });
    return *flow;
}
