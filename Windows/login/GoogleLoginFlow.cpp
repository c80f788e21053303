/*
 * Signs the user in with Google through an embedded browser window, using the authorization code
 * flow with a PKCE verifier. Start queues the fetch of the provider's configuration, which builds
 * a run and posts the opening of the window; the redirect returns with that same run, and the code
 * exchange follows on the queue. The exchange ends in a normal sign-in or hands over to the OIDC
 * flow when the user's organisation requires it. Requests run on the flow's own queue, while
 * windows are opened and closed through the UI poster. Each step gets its run by value, so
 * separate runs share no state.
 */
#include "Windows/login/GoogleLoginFlow.h"

#include <QPointer>
#include <curl/curl.h>

#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/login/OAuthHelpers.h"
#include "Windows/login/OIDCLoginFlow.h"


void BringWelcomeWindowToFront();
void DispatchStartLoginWithStoredCredentials();

GoogleSettings GoogleSettings::FromInstallValues() {
    GoogleSettings settings;
    // A missing and an empty install value both lead to the default issuer.
    if (!ReadClientRegistryStringSilently("GoogleIssuer", settings.issuer) || settings.issuer.empty())
        settings.issuer = "https://accounts.google.com";
    settings.clientId = ZumiWebSignIn::GoogleClientId();
    ReadClientRegistryStringSilently("GoogleClientSecret", settings.clientSecret);
    return settings;
}

// The OIDC flow is kept by reference and has to outlive this object. The open, raise, close and
// box functions may be empty, as they are tested before use; settings and post are called untested
// and must be set.
GoogleLoginFlow::GoogleLoginFlow(std::function<GoogleSettings()> settings, OIDCLoginFlow& oidc, WindowOpener open,
                                 WindowRaiser raise, WindowCloser close, UiPoster post, MessageBox box)
    : settings_(std::move(settings)),
      oidc_(oidc),
      open_(std::move(open)),
      raise_(std::move(raise)),
      close_(std::move(close)),
      post_(std::move(post)),
      box_(std::move(box)) {}

GoogleLoginFlow::~GoogleLoginFlow() {
    // The queue is created on first use, so it may not exist here.
    if (queue_) queue_->stop();
}

zmt::dispatch::internal::sequential_queue& GoogleLoginFlow::Queue() {
    // Start and OnRedirect may come from different threads; call_once lets just one of them create
    // the queue.
    std::call_once(queueOnce_,
                   [this] { queue_ = std::make_shared<zmt::dispatch::internal::sequential_queue>("google_login"); });
    return *queue_;
}

void GoogleLoginFlow::Start() {
    // An open window is brought forward instead of starting a second run. The raiser is called
    // directly on the caller's thread, so with the wiring in Instance this belongs on the Qt
    // thread.
    if (raise_ && raise_()) return;
    zmt::dispatch::mouth(Queue(), "GoogleLoginFlow start").submit([this] { RunStartStep(); });
}

void GoogleLoginFlow::Stop() {
    // Closes the window only; steps already queued are not cancelled.
    if (close_) post_(close_);
}

void GoogleLoginFlow::RunStartStep() {
    // Settings are read at every step instead of being kept in the run. Failures in this step are
    // logged and no window opens.
    const GoogleSettings settings = settings_();
    if (settings.clientId.empty()) {
        zumiLog("[Google Login] no Google client id configured (install value \"GoogleClientId\")", 0);
        return;
    }
    GoogleRun run;
    zmt::URL_json_GETer getter;
    getter.label = "GoogleLoginFlow configuration";
    // A provider that never answers must not hold the flow's queue for ever.
    curl_easy_setopt(getter.handle, CURLOPT_TIMEOUT, 15L);
    ZumiWebSignIn::PrepareGetter(getter);
    // An issuer that is not https is never requested; the discovery data then stays unset and the
    // endpoint check below decides.
    const bool fetched = IsHttpsUrl(settings.issuer) && getter.Run(settings.issuer + "/.well-known/openid-configuration");
    if (!getter.parse_error.empty()) {
        zumiLog("Failed to load Google issuer configuration", 0);
        return;
    }
    if (fetched) run.discovery = getter.json_value;
    const std::string authorization = zumi::oauth::HttpsEndpoint(run.discovery, "authorization_endpoint");
    // The token endpoint is needed only after the redirect, but is checked now so that the user
    // does not sign in for nothing.
    if (authorization.empty() || zumi::oauth::HttpsEndpoint(run.discovery, "token_endpoint").empty()) {
        zumiLog("[Google Login] Invalid google authorization endpoint or token endpoint", 0);
        return;
    }
    // The state comes back with the redirect and ties it to this run. The verifier stays here
    // until the exchange; the URL carries only its S256 challenge.
    run.state = zumi::oauth::RandomUrlSafeString();
    run.verifier = zumi::oauth::RandomUrlSafeString();
    // In the format string %% stands for one percent sign, so the scope reads
    // openid%20profile%20email in the URL.
    run.url = (ZumiFormat("%1%?response_type=code&scope=openid%%20profile%%20email&redirect_uri=%2%&client_id=%3%&state="
                          "%4%&code_challenge=%5%&code_challenge_method=%6%") %
               authorization % zumi::oauth::UrlEncode(kRedirectUri) % zumi::oauth::UrlEncode(settings.clientId) % run.state %
               zumi::oauth::CodeChallengeS256(run.verifier) % "S256")
                  .str();
    // The run is copied, since this step has returned by the time the window opens.
    post_([this, run] {
        // A window opened meanwhile keeps its own run.
        if (raise_ && raise_()) return;
        if (open_) open_(*this, run);
    });
}

void GoogleLoginFlow::OnRedirect(const GoogleRun& run, const RedirectParameters& parameters) {
    // A missing parameter becomes an empty string; an empty state then fails the comparison with
    // the run's random one.
    const auto read = [&](const char* name) {
        const auto it = parameters.find(name);
        return it == parameters.end() ? std::string() : it->second;
    };
    const std::string code = read("code");
    const std::string state = read("state");
    zmt::dispatch::mouth(Queue(), "GoogleLoginFlow exchange").submit([this, run, code, state] {
        PerformCodeExchange(run, code, state);
    });
}

void GoogleLoginFlow::PerformCodeExchange(const GoogleRun& run, const std::string& code, const std::string& state) {
    // Comes before any request, so a code from a redirect that does not belong to this run is
    // never sent on.
    if (state != run.state) {
        zumiLog("Security check failed in redirect (state mismatch).", 0);
        return;
    }
    const GoogleSettings settings = settings_();
    // The redirect address has to equal the one in the authorization URL, and the provider hashes
    // the verifier to compare it with the challenge sent there.
    const std::string body = "code=" + zumi::oauth::UrlEncode(code) + "&redirect_uri=" + zumi::oauth::UrlEncode(kRedirectUri) +
                             "&client_id=" + zumi::oauth::UrlEncode(settings.clientId) + "&code_verifier=" + run.verifier +
                             "&client_secret=" + zumi::oauth::UrlEncode(settings.clientSecret) +
                             "&scope=&grant_type=authorization_code";
    zumi::oauth::URL_token_json_GETer token(body);
    token.label = "GoogleLoginFlow token";
    ZumiWebSignIn::PrepareGetter(token);
    token.Run(zumi::oauth::HttpsEndpoint(run.discovery, "token_endpoint"));
    if (!token.parse_error.empty()) {
        zumiLog("[Google Login] failed to get token.", 0);
        return;
    }
    // An error reply can be valid JSON as well, so the token's presence is tested separately from
    // parsing.
    if (!token.json_value["id_token"].isString()) {
        zumiLog("[Google Login] invalid token response.", 0);
        return;
    }
    const std::string idToken = token.json_value["id_token"].asString();
    post_([] { BringWelcomeWindowToFront(); });
    if (!LoginService::Instance()) return;

    std::string email;
    const std::string userinfo = zumi::oauth::HttpsEndpoint(run.discovery, "userinfo_endpoint");
    // The address serves only the organisation lookup. Without a userinfo endpoint or an email in
    // the reply it stays empty and the lookup is skipped.
    if (!userinfo.empty() && token.json_value["access_token"].isString()) {
        zumi::oauth::URL_token_json_GETer profile{std::string()};
        profile.label = "GoogleLoginFlow userinfo";
        ZumiWebSignIn::PrepareGetter(profile);
        profile.SetHeader((ZumiFormat("Authorization: Bearer %1%") % token.json_value["access_token"].asString()).str());
        if (profile.Run(userinfo) && profile.parse_error.empty() && profile.json_value["email"].isString())
            email = profile.json_value["email"].asString();
    }
    const LoginService::OrgInfo organisation = email.empty() ? LoginService::OrgInfo{} : LoginService::OrgInfoForUser(email);
    if (!email.empty() && organisation.type == "OIDC") {
        const std::string caption = organisation.name + " " + ::tr("Login", "");
        if (box_) {
            // Submitted as a job of its own, so this step goes on to switch windows without
            // waiting for the box.
            zmt::dispatch::mouth(Queue(), "GoogleLoginFlow portal box").submit([this, caption] {
                box_(::tr("This organization's security requirements require login through a secure portal. Please "
                          "login again.",
                          ""),
                     caption);
            });
        }
        // Posted ahead of the OIDC start, so the Google window is asked to close before the other
        // flow begins.
        if (close_) post_(close_);
        post_([this, email, organisation] {
            oidc_.Start(
                email, organisation, "google-oauth2", [] { zumiLog("[OIDC Login] Login successful.", 2); },
                [](const std::string& error) {
                    // The box is shown from a global queue, not on the thread that reports the
                    // error, and takes its own copy of the text.
                    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "OIDC login error box").submit([error] {
                        ShowMessageBox(nullptr, error, "OIDC Login Failed", 0);
                    });
                    zumiLog((ZumiFormat("[OIDC Login] Error: %1%") % error).str(), 0);
                });
        });
        return;
    }
    bool newUser = false;
    if (!ZumiWebSignIn::SignInWithToken(idToken, newUser)) {
        zumiLog("[Google Login] failed to authenticate with google token", 0);
        return;
    }
    // Reached only after a successful sign-in; the failures above return with the window still
    // open.
    if (close_) post_(close_);
    DispatchStartLoginWithStoredCredentials();
}

namespace {

// The QPointer turns null when the widget is deleted, so testing it tells whether a window still
// exists.
QPointer<LoginWebBrowserWidget>& GoogleWindow() {
    static QPointer<LoginWebBrowserWidget> window;
    return window;
}

}  // namespace

GoogleLoginFlow& GoogleLoginFlow::Instance() {
    // Never destroyed: its queue may still run while the program ends.
    static GoogleLoginFlow* flow = new GoogleLoginFlow(
        [] { return GoogleSettings::FromInstallValues(); }, OIDCLoginFlow::Instance(),
        [](GoogleLoginFlow& self, const GoogleRun& run) {
            // The callback keeps the run its window was opened for, so the redirect is checked
            // against that run's state. Holding the flow by reference works because the instance
            // is never destroyed.
            auto* window = new LoginWebBrowserWidget(
                run.url, kRedirectUri, [&self, run](RedirectParameters parameters) { self.OnRedirect(run, parameters); });
            GoogleWindow() = window;
            window->show();
        },
        [] {
            // False tells the caller that no window exists and a new run may go ahead.
            if (!GoogleWindow()) return false;
            GoogleWindow()->show();
            GoogleWindow()->raise();
            return true;
        },
        [] {
            if (GoogleWindow()) GoogleWindow()->close();
        },
        [](std::function<void()> task) { QtGUIThread::PostEvent(std::move(task)); },
        [](const std::string& text, const std::string& caption) { ShowMessageBox(nullptr, text, caption, 0); });
    return *flow;
}
