#include "ApplicationLayer/Login/LoginService.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <random>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Media/zumiVirtualBackgroundService.h"
#include "ApplicationLayer/Startup/zumiDebugInit.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/XMPP/XMPPContactDirInterface.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/Text/zumiStringUtils.h"

using LoginEvents::FailedReason;
using Key = LoginSettingsStore::Key;

namespace {
std::atomic<bool> gDirectoryConnected{false};
std::atomic<bool> gDeleteLocalData{false};


std::string LoginRandomUuid() {
    std::random_device rd;
    unsigned char b[16];
    for (auto& c : b) c = static_cast<unsigned char>(rd());
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// A later subsystem's hook, or a log line saying the step is skipped.
template <class F, class... Args>
void CallOrSkip(const F& hook, const char* what, Args&&... args) {
    if (hook)
        hook(std::forward<Args>(args)...);
    else
        zumiLog(std::string("LoginService: ") + what + " not in this build, skipped", 2);
}
}  // namespace

LoginService::LoginService() : queue_(std::make_shared<zmt::dispatch::sequential_queue>("login_service")) {
    for (int id = LoginEvents::kXMPPSetup; id <= LoginEvents::kDirectoryUnavailable; ++id) events.RegisterEvent(id);
    LoadStoredCredentials();
}

LoginService::~LoginService() { queue_->stop(); }

void LoginService::Publish(int id, ZumiCallbackEvent& event) {
    std::lock_guard<std::mutex> g(eventsLock_);
    if (!eventsClosed_) events.Fire(id, &event);
}

// Queued work holds the service weakly: a task queued while or after the service stops is
// never run, and must not keep the service (and so its own queue) alive.
std::weak_ptr<LoginService> LoginService::WeakSelf() {
    return std::static_pointer_cast<LoginService>(shared_from_this());
}

void LoginService::OnStop() {
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        stopping_ = true;
    }
    {
        std::lock_guard<std::mutex> g(eventsLock_);
        eventsClosed_ = true;
    }
    queue_->stop();
}

void LoginService::DrainForTesting() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    queue_->submit([done] { done->set_value(); });
    future.wait();
}

void LoginService::SetDeviceInfo(const std::string& type, const std::string& brand) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    extraLogin1 = type;
    extraLogin2 = brand;
}

void LoginService::SetLoginFromWindow(bool fromWindow) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    loginFromWindow = fromWindow;
}

void LoginService::LoadStoredCredentials() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    creds_.userName = LoginSettingsStore::Read(Key::RememberedUsername);
    creds_.password.clear();
    creds_.token = LoginSettingsStore::Read(Key::AuthToken);
    creds_.series = LoginSettingsStore::Read(Key::AuthSeries);
}

void LoginService::ContactDirectory() {
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "LoginService::ContactDirectory").submit([] {
        if (auto provider = XMPPSignInProvider::Registered()) provider->Setup();
        if (ZumiWebSignIn::SetupContactDirectory(&LoginService::OnDirectoryStatus, nullptr) >= 0) return;
        // No directory: a sign-in waiting for it, or any later one, fails instead of hanging.
        auto self = Instance();
        if (!self) return;
        LoginEvents::DirectoryUnavailableEvent event;
        self->Publish(LoginEvents::kDirectoryUnavailable, event);
        std::lock_guard<std::recursive_mutex> g(self->mutex_);
        self->directoryUnavailable_ = true;
        if (self->m_loginStarted) self->DoLogin();
    });
}

void LoginService::OnDirectoryStatus(int status, void*) {
    if (status == 1) {
        zumiLog("XMPP dir Connected", 2);
        gDirectoryConnected = true;
    } else if (!gDirectoryConnected) {
        return;
    }
    auto self = Instance();
    if (!self) return;
    LoginEvents::XMPPSetupEvent event;
    self->Publish(LoginEvents::kXMPPSetup, event);
    std::lock_guard<std::recursive_mutex> g(self->mutex_);
    self->directoryReady_ = true;
    self->directoryUnavailable_ = false;
    if (self->m_loginStarted) self->DoLogin();
}

void LoginService::BeginLogin(const Credentials* record) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (record) {
        creds_ = *record;
        if (LoginSettingsStore::ReadStaySignedIn()) {
            if (!creds_.userName.empty() && !creds_.password.empty())
                LoginSettingsStore::Write(Key::RememberedUsername, AsciiLower(creds_.userName));
        } else {
            LoginSettingsStore::Write(Key::RememberedUsername, "");
            LoginSettingsStore::Write(Key::AuthToken, "");
            LoginSettingsStore::Write(Key::AuthSeries, "");
        }
    } else {
        creds_.userName = LoginSettingsStore::Read(Key::RememberedUsername);
        creds_.token = LoginSettingsStore::Read(Key::AuthToken);
        creds_.series = LoginSettingsStore::Read(Key::AuthSeries);
    }
    if (LoginSettingsStore::Read(Key::DeviceUuid).empty()) LoginSettingsStore::Write(Key::DeviceUuid, LoginRandomUuid());
    m_loginStarted = true;
    // Without a directory the credentials are still checked first; the sign-in then fails
    // at the directory step.
    if (directoryReady_ || directoryUnavailable_) DoLogin();
}

bool LoginService::PrepareLoginData(LoginData& record) {
    auto& rs = ZumiRuntimeSettings::Instance();
    record.xmppToken.clear();
    record.xmppSerial.clear();
    givenPassword_ = false;
    // The "-login" texts are the sign-in parameters of the runtime settings.
    const std::string cmdUser = rs.userName.get();
    const std::string cmdPassword = rs.GetWebApiPassword();
    const bool restored = rs.linkHandOff;
    if (restored || (!cmdUser.empty() && !cmdPassword.empty())) {
        if (rs.linkSession) CallOrSkip(LoginCollaborators::Get().waitForWebStartupGate, "web start-up gate");
        record.userName = cmdUser;
        record.password = cmdPassword;
    } else if (rs.restoreLastLogin && !LoginSettingsStore::Read(Key::RestoredUsername).empty()) {
        if (record.userName.empty()) {
            record.userName = LoginSettingsStore::Read(Key::RestoredUsername);
            record.xmppToken = LoginSettingsStore::Read(Key::RestoredAuthToken);
            record.xmppSerial = LoginSettingsStore::Read(Key::RestoredAuthSeries);
            LoginSettingsStore::Write(Key::RememberedUsername, AsciiLower(record.userName));
            LoginSettingsStore::Write(Key::AuthToken, record.xmppToken);
            LoginSettingsStore::Write(Key::AuthSeries, record.xmppSerial);
        }
    } else if (rs.restartAfterCrash) {
        if (!creds_.password.empty()) {
            // Typed into the window after the kept sign-in failed: the user's own credentials.
            record.userName = creds_.userName;
            record.password = creds_.password;
            givenPassword_ = true;
        } else {
            // The sign-in the crashed client kept; the settings' remembered name and token
            // (read into creds_) are no password.
            record.userName = rs.restartUserName.get();
            record.xmppToken = rs.restartToken.get();
            record.xmppSerial = rs.restartSeries.get();
        }
    } else if (loginFromWindow || rs.apiLogin) {
        if (creds_.userName.empty()) return false;
        record.userName = creds_.userName;
        record.password = creds_.password;
        givenPassword_ = !record.password.empty();
    } else {
        record.userName = LoginSettingsStore::Read(Key::RememberedUsername);
    }
    const std::string currentToken = rs.loginToken.get(), currentSeries = rs.loginTokenSeries.get();
    if (!currentToken.empty() && !currentSeries.empty()) {
        record.xmppToken = currentToken;
        record.xmppSerial = currentSeries;
    } else if (LoginSettingsStore::ReadStaySignedIn() && !restored && record.xmppToken.empty()) {
        record.xmppToken = creds_.token;
        record.xmppSerial = creds_.series;
    }
    if (record.password.empty() && (record.xmppToken.empty() || record.xmppSerial.empty())) return false;
    record.extra1 = extraLogin1;
    record.extra2 = extraLogin2;
    return true;
}

void LoginService::DoLogin() {
    auto& rs = ZumiRuntimeSettings::Instance();
    LoginData record;
    bool valid = PrepareLoginData(record);
    if (!valid && !rs.restoreLastLogin) {
        rs.restoreLastLogin = true;
        record = LoginData();
        valid = PrepareLoginData(record);
        rs.restoreLastLogin = valid;
    }
    if (!valid) {
        // A name without a password or a kept sign-in is the user's own doing (a name typed
        // alone, a kept sign-in forgotten meanwhile): a failed sign-in, no fault of ours.
        zumiLog("LoginService: no password and no kept sign-in to sign in with", 0);
        OnFailed(FailedReason::InvalidLoginData);
        return;
    }
    const bool restored = rs.linkHandOff;
    if (record.userName.empty() && restored) {
        OnFailed(FailedReason::InvalidLoginData);
        return;
    }
    if (!(restored && !record.userName.empty())) {
        LoginSettingsStore::Write(Key::RestoredAuthToken, "");
        LoginSettingsStore::Write(Key::RestoredAuthSeries, "");
        LoginSettingsStore::Write(Key::RestoredUsername, "");
    }
    const auto restart = LoginCollaborators::Get().setRestartInfo;
    const bool cmdBoth = !rs.userName.get().empty() && !rs.GetWebApiPassword().empty();
    if (rs.restartAfterCrash)
        CallOrSkip(restart, "crash restart data", true, rs.restartUserName.get(), rs.restartToken.get(),
                   rs.restartSeries.get());
    else if (!cmdBoth && !rs.apiLogin && !rs.webLogin)
        CallOrSkip(restart, "crash restart data", true, record.userName, record.xmppToken, record.xmppSerial);
    else if (restored)
        CallOrSkip(restart, "crash restart data", true, rs.userName.get(), std::string(), std::string());
    else
        CallOrSkip(restart, "crash restart data", false, std::string(), std::string(), std::string());
    if (directoryUnavailable_ || ZumiWebSignIn::Login(record) < 0) {
        zumiLog("LoginService: sign-in stopped, no XMPP contact directory", 0);
        OnFailed(FailedReason::DirectoryUnavailable);
    }
}

bool LoginService::SignedInWithGivenPassword() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return givenPassword_;
}

void LoginService::OnSuccess() {
    queue_->submit([weak = WeakSelf()] {
        const auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::recursive_mutex> g(self->mutex_);
            if (self->stopping_ || self->m_loggedIn) return;
            self->m_loggedIn = true;
        }
        ZumiRuntimeSettings::Instance().restoreLastLogin = false;
        const auto hooks = LoginCollaborators::Get();
        const std::string account = hooks.signedInAccountName ? hooks.signedInAccountName() : std::string();
        LoginEvents::AuthenticatedEvent authenticated(account);
        self->Publish(LoginEvents::kAuthenticated, authenticated);
        CallOrSkip(hooks.startSession, "session start");
        LoginEvents::LoginSucceededEvent succeeded(account);
        self->Publish(LoginEvents::kLoginSucceeded, succeeded);
        CallOrSkip(hooks.notifyLocalPrograms, "local programs", std::string("login successful"), account);
    });
}

void LoginService::OnFailed(FailedReason reason) {
    queue_->submit([weak = WeakSelf(), reason] {
        if (const auto self = weak.lock()) self->p_OnFailed(reason);
    });
}

void LoginService::p_OnFailed(FailedReason reason) {
    bool wasLoggedIn;
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        if (stopping_) return;
        wasLoggedIn = m_loggedIn;
    }
    const auto hooks = LoginCollaborators::Get();
    CallOrSkip(hooks.publishClientState, "web API client state", 3, std::string());
    const std::string text = LoginEvents::LocalProgramText(reason);
    if (!text.empty()) CallOrSkip(hooks.notifyLocalPrograms, "local programs", std::string("login failed"), text);
    const std::string message = LoginEvents::EventMessage(reason);
    if (reason == FailedReason::BadAuthenticationTokens) {
        // The saved token is rejected: forget it, but keep the account's local data.
        LoginSettingsStore::Write(Key::AuthToken, "");
        LoginSettingsStore::Write(Key::AuthSeries, "");
        if (wasLoggedIn) zumiDoLogout(true, false);
    }
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        m_loginStarted = false;
        m_loggedIn = false;
    }
    auto& rs = ZumiRuntimeSettings::Instance();
    const bool restored = rs.linkHandOff;
    if (reason != FailedReason::PasswordExpired) {
        if (restored) {
            CallOrSkip(hooks.resetWebApiSession, "web API session reset");
            CallOrSkip(hooks.resetSessionState, "session reset");
            for (Key key : {Key::RememberedUsername, Key::AuthToken, Key::AuthSeries, Key::LoginUuid})
                LoginSettingsStore::Write(key, "");
        } else {
            LoginSettingsStore::Write(Key::LoginUuid, "");
            rs.loginToken = "";
            rs.loginTokenSeries = "";
        }
    }
    if (restored) {
        LoginEvents::UriFailedEvent event(reason, message);
        Publish(LoginEvents::kUriFailed, event);
    } else {
        LoginEvents::LoginFailedEvent event(reason, message);
        Publish(LoginEvents::kLoginFailed, event);
    }
}

void LoginService::Logout() {
    // A crash after the sign-out happens in no account.
    ZumiSetCrashLoginId(std::string());
    queue_->submit([weak = WeakSelf()] {
        const auto self = weak.lock();
        if (!self) return;
        std::lock_guard<std::recursive_mutex> g(self->mutex_);
        self->creds_ = Credentials();
        self->m_loginStarted = false;
        self->m_loggedIn = false;
    });
}

bool LoginService::UriSetupLogin(const std::function<void()>& deferred, const std::function<void()>& immediate) {
    bool started, loggedIn;
    {
        std::unique_lock<std::recursive_mutex> g(mutex_);
        zumiLog((ZumiFormat("[UriSetupLogin] m_loginStarted %1% m_loggedIn %2%") % m_loginStarted % m_loggedIn).str(),
                2);
        started = m_loginStarted;
        loggedIn = m_loggedIn;
        if (!started && !loggedIn) {
            if (immediate) immediate();
            return true;
        }
    }
    if (loggedIn) {
        zumiDoLogout(false);
    } else {
        zumiLog("[UriSetupLogin] login in progress. logging out.", 2);
        zumiDoLogout(false);
        zumiLog("[UriSetupLogin] login in progress. logging out done.", 2);
        bool unfinished;
        {
            std::lock_guard<std::recursive_mutex> g(mutex_);
            unfinished = m_loginStarted && !m_loggedIn;
        }
        if (unfinished) {
            zumiLog("[UriSetupLogin] login in progress. cancelling.", 2);
            OnFailed(FailedReason::LoginCancelled);
            zumiLog("[UriSetupLogin] login in progress. cancelling. done", 2);
        }
    }
    if (deferred) deferred();
    return false;
}

LoginService::OrgInfo LoginService::OrgInfoForUser(const std::string& userName) {
    const std::string base = ZumiWebSignIn::IdentityBaseUrl();
    if (base.empty()) return {};
    const std::string url = base + "/api/settings?username=" + zmt::URL_GETer::UrlEscape(userName);
    zmt::URL_json_GETer getter;
    getter.label = "LoginService::OrgInfoForUser";
    ZumiWebSignIn::PrepareGetter(getter);
    curl_easy_setopt(getter.handle, CURLOPT_TIMEOUT_MS, 10000L);
    if (!getter.Run(url) || !getter.parse_error.empty() || !getter.json_value.isObject()) {
        zumiLog((ZumiFormat("LoginService: Failed Org for User query: %1%") % zmt::URL_GETer::StripQuery(url)).str(),
                0);
        return {};
    }
    const OrgInfo info = ReadOrgInfo(getter.json_value);
    zumiLog((ZumiFormat("LoginService: Found organization '%1%' with type '%2%', provider '%3%', connection '%4%', "
                        "ephemeral %5%, for user %6%") %
             info.name % info.type % info.provider % info.connection % info.ephemeral % zumiLogPseudonymize(userName))
                .str(),
            2);
    return info;
}

bool zumiDeleteLocalDataRequested() { return gDeleteLocalData; }
void zumiClearDeleteLocalDataRequest() { gDeleteLocalData = false; }

void zumiDoLogout(bool clearSavedSignIn, bool deleteLocalData) {
    WatchdogScope watchdog("zumiDoLogout", 0);
    const auto hooks = LoginCollaborators::Get();
    CallOrSkip(hooks.closeWebStartupGate, "web start-up gate");
    if (clearSavedSignIn) {
        LoginSettingsStore::Write(Key::AuthToken, "");
        LoginSettingsStore::Write(Key::AuthSeries, "");
    }
    if (deleteLocalData) gDeleteLocalData = true;
    ZumiNetworkManager::Logout();
    // The clinic platforms' backgrounds belong to the account that signed out.
    if (auto backgrounds = ZumiVirtualBackgroundService::Instance()) backgrounds->ClearBackgrounds();
    CallOrSkip(hooks.sendWelcomeSignOut, "welcome machine");
}
