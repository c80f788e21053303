#include "ApplicationLayer/webapi/ZumiWebSignIn.h"

#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/XMPP/XMPPContactDirInterface.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {
std::mutex gSignInLock;
std::string gIdentityHost;
std::optional<std::string> gGoogleClientId;  // given by SetGoogleClientId
std::function<void(zmt::URL_GETer&)> gPrepare;
std::shared_ptr<XMPPContactDirInterface> gDirectory;
ZumiWebSignIn::DirectoryCallback gCallback;
void* gCallbackData = nullptr;

std::shared_ptr<XMPPContactDirInterface> Directory() {
    std::lock_guard<std::mutex> g(gSignInLock);
    return gDirectory;
}
}  // namespace

void ZumiWebSignIn::SetIdentityHost(const std::string& host) {
    std::lock_guard<std::mutex> g(gSignInLock);
    gIdentityHost = host;
}

void ZumiWebSignIn::RegisterSettings() {
    std::string host;
    ReadClientRegistryStringSilently("IdentityHost", host);
    SetIdentityHost(host.empty() ? std::string(zumi::constants::kBuiltInWebServiceHost) : host);
    ServerParameters::RegisterTarget("ZumiNetworkManager.identityUrl", [](const Json::Value& value) {
        if (value.isString() && !value.asString().empty()) SetIdentityHost(value.asString());
    });
}

std::string ZumiWebSignIn::IdentityHost() {
    std::lock_guard<std::mutex> g(gSignInLock);
    return gIdentityHost;
}

std::string ZumiWebSignIn::GoogleClientId() {
    {
        std::lock_guard<std::mutex> g(gSignInLock);
        if (gGoogleClientId) return *gGoogleClientId;
    }
    std::string value;
    ReadClientRegistryStringSilently("GoogleClientId", value);
    return value;
}

void ZumiWebSignIn::SetGoogleClientId(const std::string& clientId) {
    std::lock_guard<std::mutex> g(gSignInLock);
    gGoogleClientId = clientId;
}

std::string ZumiWebSignIn::IdentityBaseUrl() {
    const std::string host = IdentityHost();
    if (host.empty()) {
        zumiLog("ZumiWebSignIn: no identity host configured", 0);
        return {};
    }
    const std::string base = HttpsBaseUrl(host);
    if (base.empty()) zumiLog("ZumiWebSignIn: identity host refused, it does not use https", 0);
    return base;
}

void ZumiWebSignIn::SetGetterPreparer(std::function<void(zmt::URL_GETer&)> prepare) {
    std::lock_guard<std::mutex> g(gSignInLock);
    gPrepare = std::move(prepare);
}

void ZumiWebSignIn::PrepareGetter(zmt::URL_GETer& getter) {
    std::function<void(zmt::URL_GETer&)> prepare;
    {
        std::lock_guard<std::mutex> g(gSignInLock);
        prepare = gPrepare;
    }
    if (prepare) prepare(getter);
}

void ZumiWebSignIn::ResetForTesting() {
    std::lock_guard<std::mutex> g(gSignInLock);
    gDirectory.reset();
    gCallback = nullptr;
    gCallbackData = nullptr;
}

bool ZumiWebSignIn::AuthenticateWith(const std::string& url, const Json::Value& body, bool& newUser) {
    const std::string shownUrl = zmt::URL_GETer::StripQuery(url);
    if (!IsHttpsUrl(url)) {
        zumiLog((ZumiFormat("LoginWith: %1% refused, credentials go only over https") % shownUrl).str(), 0);
        return false;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    zmt::URL_json_GETer getter;
    getter.label = "ZumiNetworkManager::AuthenticateWithLoginUrl";
    PrepareGetter(getter);
    getter.SetPostData(Json::writeString(builder, body));
    // The request body and the reply carry credentials: neither is ever logged.
    if (!getter.Run(url)) {
        zumiLog((ZumiFormat("LoginWith: %1% Failed: %2% (HTTP %3%)") % shownUrl % getter.error.message() %
                 getter.http_status)
                    .str(),
                0);
        return false;
    }
    if (!getter.parse_error.empty()) {
        zumiLog((ZumiFormat("LoginWith: %1% Failed to parse the reply: %2%") % shownUrl % getter.parse_error).str(), 0);
        return false;
    }
    const std::optional<SignInReply> reply = ReadSignInReply(getter.json_value);
    if (!reply) {
        newUser = false;
        return false;
    }
    LoginSettingsStore::Write(LoginSettingsStore::Key::RememberedUsername, AsciiLower(reply->email));
    LoginSettingsStore::Write(LoginSettingsStore::Key::AuthToken, reply->token);
    LoginSettingsStore::Write(LoginSettingsStore::Key::AuthSeries, reply->series);
    newUser = reply->newUser;
    if (auto service = LoginService::Instance()) service->LoadStoredCredentials();
    return true;
}

bool ZumiWebSignIn::AuthenticateWithProvider(const std::string& provider, const Json::Value& body, bool& newUser) {
    const std::string base = IdentityBaseUrl();
    if (base.empty()) return false;
    return AuthenticateWith((ZumiFormat("%1%/%2%/signin/token") % base % provider).str(), body, newUser);
}

bool ZumiWebSignIn::SignInWithToken(const std::string& token, bool& newUser) {
    const std::string clientId = GoogleClientId();
    if (clientId.empty()) {
        zumiLog("SignInWithToken: no Google client identifier configured, sign-in refused", 0);
        return false;
    }
    Json::Value body(Json::objectValue);
    body["client_id"] = clientId;
    body["token"] = token;
    return AuthenticateWithProvider("google", body, newUser);
}

int ZumiWebSignIn::SetupContactDirectory(DirectoryCallback callback, void* data) {
    std::shared_ptr<XMPPContactDirInterface> directory = Directory();
    if (!directory) {
        auto provider = XMPPSignInProvider::Registered();
        if (!provider) {
            zumiLog("SetupContactDirectory: no XMPP contact directory in this build", 0);
            return -1;
        }
        while (!provider->SetupDone()) {
            zumiLog("Waiting for XMPP::Setup", 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::lock_guard<std::mutex> g(gSignInLock);
        if (!gDirectory) gDirectory = provider->CreateDirectory();
        directory = gDirectory;
        if (!directory) {
            zumiLog("SetupContactDirectory: the XMPP contact directory could not be created", 0);
            return -1;
        }
    }
    callback(1, data);
    {
        std::lock_guard<std::mutex> g(gSignInLock);
        gCallback = std::move(callback);
        gCallbackData = data;
    }
    directory->SetStatusCallback([](int status) {
        DirectoryCallback target;
        void* targetData;
        {
            std::lock_guard<std::mutex> g(gSignInLock);
            target = gCallback;
            targetData = gCallbackData;
        }
        if (target) target(status, targetData);
    });
    return 0;
}

int ZumiWebSignIn::Login(const LoginData& record) {
    auto directory = Directory();
    ZUMI_ASSERT(directory);
    if (!directory) return -1;
    LoginData copy = record;
    copy.userName = AsciiLower(copy.userName);
    return directory->Login(copy) < 0 ? -1 : 0;
}

void ZumiWebSignIn::LogoutDirectory(bool wait) {
    if (auto directory = Directory()) {
        directory->Logout(wait);
        return;
    }
    zumiLog("XMPP: No XMPP state to logout of", 0);
}

void ZumiWebSignIn::RequestAccountInfo(const std::string& first, const std::string& second,
                                       std::function<void(bool)> callback) {
    auto directory = Directory();
    ZUMI_ASSERT(directory);
    if (!directory) {
        if (callback) callback(false);
        return;
    }
    directory->RequestAccountInfo(first, second, true, std::move(callback));
}
