#include "Windows/Chat/ChatAssetStore.h"

#include <curl/curl.h>

#include <mutex>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/zumiStringUtils.h"

namespace ChatAssetStore {

namespace {

struct AssetStoreState {
    std::mutex lock;
    std::string endpoint;
};

AssetStoreState& AssetStore() {
    static auto* state = new AssetStoreState();  // parameter deliveries may outlive statics
    return *state;
}

struct AssetStoreOrigin {
    std::string scheme, host, port;
    bool valid = false;
};

AssetStoreOrigin AssetStoreOriginOf(const std::string& url) {
    AssetStoreOrigin origin;
    CURLU* u = curl_url();
    if (!u) return origin;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart which, unsigned flags, std::string* out) {
            char* text = nullptr;
            const bool got = curl_url_get(u, which, &text, flags) == CURLUE_OK && text;
            if (got) *out = AsciiLower(text);
            curl_free(text);
            return got;
        };
        origin.valid = part(CURLUPART_SCHEME, 0, &origin.scheme) && part(CURLUPART_HOST, 0, &origin.host) &&
                       part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &origin.port);
    }
    curl_url_cleanup(u);
    return origin;
}

}  // namespace

void EnsureRegistered() {
    static std::once_flag once;
    std::call_once(once, [] {
        ServerParameters::RegisterTarget("Chat.assetsURL", [](const Json::Value& value) {
            if (!value.isString()) return;
            std::lock_guard<std::mutex> g(AssetStore().lock);
            AssetStore().endpoint = value.asString();
        });
    });
}

std::string Endpoint() {
    EnsureRegistered();
    std::lock_guard<std::mutex> g(AssetStore().lock);
    return AssetStore().endpoint;
}

bool IsStoreOrigin(const std::string& url) {
    const std::string endpoint = Endpoint();
    if (endpoint.empty()) return false;
    const AssetStoreOrigin target = AssetStoreOriginOf(url);
    const AssetStoreOrigin store = AssetStoreOriginOf(endpoint);
    return target.valid && store.valid && (store.scheme == "https" || store.scheme == "http") &&
           target.scheme == store.scheme && target.host == store.host && target.port == store.port;
}

std::string FetchRefusal(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return "the address cannot be read";
    std::string why;
    // Any scheme is read, so that the refusal can name it.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        why = "the address cannot be read";
    } else {
        char* text = nullptr;
        std::string scheme;
        if (curl_url_get(u, CURLUPART_SCHEME, &text, 0) == CURLUE_OK && text) scheme = AsciiLower(text);
        curl_free(text);
        text = nullptr;
        const bool user = curl_url_get(u, CURLUPART_USER, &text, 0) == CURLUE_OK;
        curl_free(text);
        text = nullptr;
        const bool password = curl_url_get(u, CURLUPART_PASSWORD, &text, 0) == CURLUE_OK;
        curl_free(text);
        if (scheme != "https" && scheme != "http")
            why = "its scheme \"" + scheme.substr(0, 20) + "\" is never fetched";
        else if (user || password)
            why = "it carries a user name or password";
        else if (scheme == "http" && !IsStoreOrigin(url))
            why = "plain http is fetched only from the service's asset store";
    }
    curl_url_cleanup(u);
    return why;
}

bool MayCarryCredentials(const std::string& url) {
    return IsStoreOrigin(url) && AssetStoreOriginOf(url).scheme == "https";
}

bool Credentials(std::string* user, std::string* password) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    *user = rs.signedInAccount.get();
    *password = rs.GetWebApiPassword();
    return !user->empty() && !password->empty();
}

}  // namespace ChatAssetStore
