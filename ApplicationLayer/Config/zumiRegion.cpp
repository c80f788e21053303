/*
 * Finds the user's region by asking a region service and reports accepted GDPR terms to the web
 * API. A lookup notes the region session when it is requested, asks the service without holding
 * regionLock, and stores the answer under that lock if the session is still the same. Background
 * work goes through the dispatch queue, while LookUpRegion and PostGDPRAccepted block their
 * caller. Credentials are attached just to requests whose origin is that of the web API over
 * https.
 */
#include "ApplicationLayer/Config/zumiRegion.h"

#include <curl/curl.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/serverParametersControl.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/dispatch/dispatch.h"

namespace {

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

bool ParseOrigin(const std::string& url, Origin& out) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    auto part = [&](CURLUPart which, unsigned flags, std::string& to) {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK) return false;
        to = text;
        // curl_url_get hands over an allocated text, so it is copied and then freed with
        // curl_free.
        curl_free(text);
        std::transform(to.begin(), to.end(), to.begin(), [](unsigned char c) { return std::tolower(c); });
        return true;
    };
    return part(CURLUPART_SCHEME, 0, out.scheme) && part(CURLUPART_HOST, 0, out.host) &&
           part(CURLUPART_PORT, CURLU_DEFAULT_PORT, out.port);
}

constexpr uint32_t kComplianceReplyLimit = 64 * 1024;

void SetWebApiCredentials(zmt::URL_GETer& getter) {
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    getter.SetCredentials(s.userName.get(), s.GetWebApiPassword());
}

}  // namespace

// Scheme, host and port must all match, so another port on the same host gets no credentials. If
// either URL does not parse, the answer is false. A web API configured with plain http gets none
// either.
bool MayCarryWebApiCredentials(const std::string& url) {
    Origin target, api;
    return ParseOrigin(url, target) && ParseOrigin(ZumiRuntimeSettings::Instance().webApiBaseUrl.get(), api) &&
           target.scheme == "https" && target == api;
}

namespace {

uint64_t CurrentRegionSession() {
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    std::lock_guard<std::mutex> g(s.regionLock);
    return s.regionSession;
}

// Stores a non-empty region; with a session, only while that session lasts.
bool StoreRegion(const std::optional<uint64_t>& session, const std::string& region, const std::string& ip,
                 uint64_t elapsedMs) {
    // An empty region leaves the region and address stored earlier untouched.
    if (region.empty()) return false;
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    std::lock_guard<std::mutex> g(s.regionLock);
    // The test and the writes below share one hold of regionLock, so the session cannot change
    // between them under that lock. UpdateRegion passes no session and skips the test.
    if (session && *session != s.regionSession) {
        zumiLog("refreshRegion: the answer came after its session ended; dropped", 1);
        return false;
    }
    s.region = region;
    s.regionIp = ip;
    Json::Value event;
    event["name"] = "zodezu_event_fetch_region";
    event["data"]["regionUrl"] = s.regionUrl;
    event["data"]["region"] = region;
    event["data"]["ip"] = ip;
    event["data"]["elapsedMS"] = Json::UInt64(elapsedMs);
    // regionLock is still held here, so whatever this calls on the same thread must not lock it
    // again.
    ServerParameters::Notify("VavaSendEvent", event);
    zumiLog((ZumiFormat("updateRegion() region: %1% ip: %2% time elapsed: %3%ms") % region % ip % elapsedMs).str(), 2);
    return true;
}

bool LookUpRegionFor(const std::string& url, uint64_t session);

}  // namespace

void RefreshRegion() {
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    std::lock_guard<std::mutex> g(s.regionLock);
    if (s.regionUrl.empty()) return;
    const std::string url = s.regionUrl;
    const uint64_t session = s.regionSession;
    // The job gets copies of the URL and session taken together under the lock. An answer is thus
    // judged by the session that asked for it, even if the job starts after the next one began.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Refresh region.").submit([url, session] {
        LookUpRegionFor(url, session);
    });
}

bool LookUpRegion(const std::string& url) { return LookUpRegionFor(url, CurrentRegionSession()); }

namespace {

bool LookUpRegionFor(const std::string& url, uint64_t session) {
    // A region service elsewhere is asked without the web API's credentials.
    const bool credentials = MayCarryWebApiCredentials(url);
    if (!credentials) zumiLog("refreshRegion: region URL is not the web API over https; asked without credentials", 1);
    // A second attempt follows at once after a status other than 200 or unreadable JSON. A
    // readable reply ends the loop, even when it names no region and false is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Restarted for each attempt, so the reported time leaves out a failed first one.
        const uint64_t start = GetTickMs();
        zmt::URL_json_GETer getter;
        getter.label = "refreshRegion";
        ServerParameters::PrepareRequest(getter);
        if (credentials) SetWebApiCredentials(getter);
        getter.Run(url);
        if (getter.http_status != 200 || !getter.parse_error.empty()) continue;
        const Json::Value& reply = getter.json_value;
        auto member = [&](const char* name) {
            // The object test comes first because indexing an array or a plain value by name is an
            // error in JsonCpp. A missing or non-string member counts as empty.
            return reply.isObject() && reply[name].isString() ? reply[name].asString() : std::string();
        };
        return StoreRegion(session, member("region"), member("ip"), TickMsSince(start));
    }
    return false;
}

}  // namespace

void UpdateRegion(const std::string& region, const std::string& ip, uint64_t elapsedMs) {
    StoreRegion(std::nullopt, region, ip, elapsedMs);
}

void SetGDPRAccepted() {
    // Set before the post is queued, so the acceptance holds locally at once and stays set if the
    // post fails.
    ZumiRuntimeSettings::Instance().gdprAccepted = true;
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Post GDPR accepted.").submit([] { PostGDPRAccepted(); });
}

bool PostGDPRAccepted() {
    const std::string url = ZumiRuntimeSettings::Instance().webApiBaseUrl.get() + "/api/compliance/update";
    // Checked before any request is built: this post needs credentials, so unlike a region lookup
    // it is not sent without them.
    if (!MayCarryWebApiCredentials(url)) {
        zumiLog("ZumiRuntimeSettings::setGDPRAccepted: web API is not https; not posted", 0);
        zumiLog("ZumiRuntimeSettings::setGDPRAccepted Failed", 0);
        return false;
    }
    Json::Value body;
    body["type"] = "gdpr";
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), body);
    // Up to three attempts follow each other without a pause, each with a fresh request and the
    // same body text.
    for (int attempt = 0; attempt < 3; ++attempt) {
        zmt::URL_GETer poster;
        poster.label = "GDPRAcceptedPoster";
        // Only the status matters: an answer's body is read no further than this.
        poster.max_body = kComplianceReplyLimit;
        ServerParameters::PrepareRequest(poster);
        SetWebApiCredentials(poster);
        poster.SetHeader("Content-Type: application/json");
        poster.SetPostData(text);
        if (poster.Run(url)) {
            zumiLog("ZumiRuntimeSettings::setGDPRAccepted Succeed", 2);
            return true;
        }
    }
    zumiLog("ZumiRuntimeSettings::setGDPRAccepted Failed", 0);
    return false;
}
