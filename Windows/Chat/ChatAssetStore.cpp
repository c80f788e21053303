#include "Windows/Chat/ChatAssetStore.h"

#include <curl/curl.h>

#include <mutex>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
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
    {
        std::lock_guard<std::mutex> g(AssetStore().lock);
        if (!AssetStore().endpoint.empty()) return AssetStore().endpoint;
    }
    return std::string("https://") + zumi::constants::kBuiltInWebServiceHost + "/v1/assets";
}

bool MayCarryCredentials(const std::string& url) {
    const AssetStoreOrigin target = AssetStoreOriginOf(url);
    const AssetStoreOrigin store = AssetStoreOriginOf(Endpoint());
    return target.valid && store.valid && target.scheme == "https" && store.scheme == "https" &&
           target.host == store.host && target.port == store.port;
}

bool Credentials(std::string* user, std::string* password) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    *user = rs.signedInAccount.get();
    *password = rs.GetWebApiPassword();
    return !user->empty() && !password->empty();
}

}  // namespace ChatAssetStore
