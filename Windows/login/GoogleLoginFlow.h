#pragma once
// Sign-in with a Google account: Google's page in the embedded sign-in window, the code
// exchanged for Google's tokens, then either the service's sign-in with the ID token or, for a
// user whose organisation signs in through its own provider, the hand-off to the OIDC flow.
// The network work runs on the flow's "google_login" queue.
#include <json/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Windows/login/LoginWebBrowserWidget.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

class OIDCLoginFlow;

// The deployment's values (install values "GoogleIssuer", "GoogleClientId",
// "GoogleClientSecret"); an empty issuer or client id makes the flow fail closed.
struct GoogleSettings {
    std::string issuer;
    std::string clientId;
    std::string clientSecret;
    static GoogleSettings FromInstallValues();
};

struct GoogleRun {
    Json::Value discovery;
    std::string url;
    std::string state;
    std::string verifier;
};

class GoogleLoginFlow {
public:
    static constexpr const char* kRedirectUri = "https://localhost/callback";

    using WindowOpener = std::function<void(GoogleLoginFlow& flow, const GoogleRun& run)>;
    // True when this flow's window is open (and then it is shown again).
    using WindowRaiser = std::function<bool()>;
    using WindowCloser = std::function<void()>;
    using UiPoster = std::function<void(std::function<void()>)>;
    using MessageBox = std::function<void(const std::string& text, const std::string& caption)>;

    GoogleLoginFlow(std::function<GoogleSettings()> settings, OIDCLoginFlow& oidc, WindowOpener open,
                    WindowRaiser raise, WindowCloser close, UiPoster post, MessageBox box);
    ~GoogleLoginFlow();

    static GoogleLoginFlow& Instance();

    // Qt GUI thread. While this flow's window is open, a new start only shows it again: the
    // page it holds carries that run's state, which must stay the one checked.
    void Start();
    void Stop();
    void OnRedirect(const GoogleRun& run, const RedirectParameters& parameters);
    void RunStartStep();
    void PerformCodeExchange(const GoogleRun& run, const std::string& code, const std::string& state);

    zmt::dispatch::internal::sequential_queue& Queue();

private:
    std::function<GoogleSettings()> settings_;
    OIDCLoginFlow& oidc_;
    WindowOpener open_;
    WindowRaiser raise_;
    WindowCloser close_;
    UiPoster post_;
    MessageBox box_;
    std::once_flag queueOnce_;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
};
