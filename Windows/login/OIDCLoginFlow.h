#pragma once
// Sign-in through an organisation's own OpenID Connect provider: the provider's page in the
// embedded sign-in window, the caught answer, the access token (or for "okta" the bare code)
// handed to the service, then the welcome machine's connecting step. The network work runs on
// the flow's "oidc_login" queue, never on the Qt GUI thread.
#include <json/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/Login/LoginService.h"
#include "Windows/login/LoginWebBrowserWidget.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

// What one run carries from its start to the caught answer.
struct OIDCRun {
    LoginService::OrgInfo organisation;
    Json::Value discovery;
    std::string url;
    std::string redirectUri;
    std::string state;
    std::string verifier;
};

class OIDCLoginFlow {
public:
    using SuccessCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const std::string& error)>;
    // Opens the sign-in window for a run, on the Qt GUI thread; the window's answer goes to
    // OnRedirect.
    using WindowOpener = std::function<void(OIDCLoginFlow& flow, const OIDCRun& run)>;
    using WindowCloser = std::function<void()>;
    // Runs a task on the Qt GUI thread.
    using UiPoster = std::function<void(std::function<void()>)>;

    OIDCLoginFlow(WindowOpener open, WindowCloser close, UiPoster post);
    ~OIDCLoginFlow();

    // The flow of the program: the real sign-in window, the Qt GUI thread.
    static OIDCLoginFlow& Instance();

    // Qt GUI thread. Replaces the stored callbacks; a newer start takes over the reporting.
    void Start(const std::string& loginHint, LoginService::OrgInfo organisation, const std::string& connection,
               SuccessCallback onSuccess, ErrorCallback onError);
    // Closes the window and forgets the callbacks: a run still going reports nothing after.
    void Stop();
    // The caught answer (Qt GUI thread): checks the state and posts the exchange.
    void OnRedirect(const OIDCRun& run, const RedirectParameters& parameters);
    // The start step (on the flow's queue); public for the flow's own tests.
    void RunStartStep(const LoginService::OrgInfo& organisation, const std::string& loginHint,
                      const std::string& connection);
    void PerformLoginCodeExchange(const OIDCRun& run, const std::string& code);

    // The queue, made on first use.
    zmt::dispatch::internal::sequential_queue& Queue();

private:
    void Fail(const std::string& error);
    void Succeed();

    WindowOpener open_;
    WindowCloser close_;
    UiPoster post_;
    std::mutex lock_;
    SuccessCallback onSuccess_;
    ErrorCallback onError_;
    std::once_flag queueOnce_;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
};

// The welcome window's hooks for the Google and OIDC sign-ins and the browser check.
void RegisterExternalSignIn();
