#include "ApplicationLayer/ZodeZU.h"

#include <gloox/jid.h>
#include <json/json.h>

#include <atomic>
#include <ctime>
#include <mutex>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "ApplicationLayer/UID/UID.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// The service's own domain; the parameter "zodeZUDomain" replaces it.
constexpr char kDefaultZodeZUDomain[] = "zumi.com";

struct ZodeZUClientState {
    std::mutex domainLock;
    std::string domain = kDefaultZodeZUDomain;
    std::mutex meetingNameLock;
    std::string meetingName;
    std::atomic<bool> disabled{false};
    std::atomic<uint32_t> counter{0};
    std::atomic<uint32_t> windowStart{0};
    std::atomic<size_t> pending{0};
    // Set while records are being refused, so a burst of refusals is logged once.
    std::atomic<bool> refusing{false};
};

ZodeZUClientState& ZodeZUState() {
    static ZodeZUClientState* state = new ZodeZUClientState;  // used by workers until the process ends
    return *state;
}

std::string ZodeZUUtcIsoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

std::string ZodeZUAppId() {
    std::string id;
    if (ReadClientRegistryStringSilently("AppID", id) && !id.empty()) return id;
    return GetAppId();
}

// Takes a place among the records waiting or in flight; false when all are taken.
bool ZodeZUAdmitRecord() {
    ZodeZUClientState& s = ZodeZUState();
    size_t count = s.pending.load();
    do {
        if (count >= kZodeZUMaxPending) {
            if (!s.refusing.exchange(true))
                zumiLog((ZumiFormat("ZodeZU: %1% records wait already; further records are dropped") % count).str(), 1);
            return false;
        }
    } while (!s.pending.compare_exchange_weak(count, count + 1));
    s.refusing = false;
    return true;
}

void ZodeZUSubmit(std::shared_ptr<VavaPOSTer> poster) {
    if (!ZodeZUAdmitRecord()) return;
    struct Release {
        ~Release() { --ZodeZUState().pending; }
    };
    auto task = [poster] {
        Release release;
        poster->post();
    };
    try {
        zmt::dispatch::global_queue(1)->submit(std::move(task));
    } catch (const std::exception& e) {
        // The task (and its release) went with the exception.
        zumiLog(std::string("ZodeZU: the record could not be queued: ") + e.what(), 1);
    }
}

std::shared_ptr<VavaPOSTer> ZodeZUMakePoster() {
    try {
        return std::make_shared<VavaPOSTer>();
    } catch (const std::exception& e) {
        zumiLog(std::string("ZodeZU: no request can be made: ") + e.what(), 1);
        return nullptr;
    }
}

}  // namespace

VavaPOSTer::VavaPOSTer() {
    label = "ZodeZU";
    // Only the queue's status counts: its answer is read no further than this, so an answer
    // of any size neither fills memory nor holds the shared pool's thread reading it.
    max_body = 16 * 1024;
}
VavaPOSTer::~VavaPOSTer() = default;

void VavaPOSTer::post() {
    post_helper(ZumiRuntimeSettings::Instance().zodeZUProjectID.get());
}

std::string VavaPOSTer::BuildURL(const std::string& host, const std::string& projectId) const {
    return "https://" + host + "/3/projects/" + projectId + "/queues/" + queue + "/messages";
}

void VavaPOSTer::SetDefaultHeaders() {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // The token is the server's to choose (its parameters after sign-in), and libcurl sends a
    // line as given: a break inside it would add header lines of the server's choosing. Such a
    // token is left out (the queue then refuses the post); the token itself is never logged.
    const std::string token = ZumiRuntimeSettings::Instance().zodeZUAuthToken.get();
    if (token.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
        headers = curl_slist_append(headers, ("Authorization: OAuth " + token).c_str());
    else
        zumiLog("ZodeZU: the analytics token holds a line break or a zero byte; posted without it", 0);
    zmt::URL_GETer::SetDefaultHeaders();
}

void VavaPOSTer::post_helper(const std::string& projectId) {
    if (ZodeZUDisabled()) return;
    Json::Value message(Json::objectValue);
    message["body"] = bodyText;
    Json::Value envelope(Json::objectValue);
    envelope["messages"] = Json::Value(Json::arrayValue);
    envelope["messages"].append(message);
    SetPostData(ZodeZUStyledText(envelope));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(attempt_limit_ms));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(attempt_limit_ms));
    const std::string domain = GetZodeZUDomain();
    success = Run(BuildURL("zodezu." + domain, projectId));
    if (success) return;
    zumiLog((ZumiFormat("ZodeZU::post_helper code:%1% error:%2% for %3% event") % http_status % error.message() % queue)
                .str(),
            2);
    success = Run(BuildURL("zodezu2." + domain, projectId));
    if (!success)
        zumiLog((ZumiFormat("ZodeZU::post_helper fallback zodezu2.%1%. code: %2% error: %3% for %4% event") % domain %
                 http_status % error.message() % queue)
                    .str(),
                2);
}

std::string ZodeZUStyledText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    return Json::writeString(builder, value);
}

std::string FormatUTCOffset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff;  // seconds east of UTC
    const long magnitude = offset < 0 ? -offset : offset;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
    return text;
}

bool VavaAddCommonFields(Json::Value& record, const std::string& accountId) {
    if (!record.isObject()) record = Json::Value(Json::objectValue);
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    record["uuid"] = settings.sessionUuid.get();
    record["time"] = ZodeZUUtcIsoNow();
    record["UTC offset"] = FormatUTCOffset();
    record["version"] = GetAppVersion();
    record["zumiid"] = accountId;
    {
        ZodeZUClientState& s = ZodeZUState();
        std::lock_guard g(s.meetingNameLock);
        if (!s.meetingName.empty()) record["JitsiMeetingName"] = s.meetingName;
    }
    const UID self = UID::myself();
    if (!self.IsNull()) {
        if (auto jid = self.jid()) record["resource"] = jid->resource();
        record["server"] = self.server();
    }
    record["platform"] = GetPlatformName();
    record["appID"] = ZodeZUAppId();
    auto quality = ZumiService<CallQuality>::Instance();
    if (!quality) return false;
    record["SynchedTime"] = Json::UInt64(quality->GetServerTime());
    return true;
}

void VavaSendAsyncAnalytics(Json::Value record, const std::string& queue) {
    if (!VavaAddCommonFields(record, ZumiRuntimeSettings::Instance().signedInAccount.get())) return;
    auto poster = ZodeZUMakePoster();
    if (!poster) return;
    poster->queue = queue;
    poster->bodyText = ZodeZUStyledText(record);
    ZodeZUClientState& s = ZodeZUState();
    const uint32_t t = static_cast<uint32_t>(GetTickMs());
    const uint32_t count = ++s.counter;
    uint32_t expected = 0;
    s.windowStart.compare_exchange_strong(expected, t);
    if (count % 100 == 0) {
        if (static_cast<int32_t>(t - s.windowStart.load()) < 1000) {
            zumiLog("Too many zodezu messages " + poster->bodyText, 1);
            ZUMI_ASSERT(false && "Too many zodezu messages");
        }
        s.windowStart = t;
    }
    ZodeZUSubmit(std::move(poster));
}

void VavaSendEvent(Json::Value extra, const std::string& eventName) {
    Json::Value record(Json::objectValue);
    record["event_name"] = eventName;
    record["extra"] = std::move(extra);
    VavaSendAsyncAnalytics(std::move(record), zumi::constants::kQueueZodezuEvents);
}

void VavaSendUpdatePromptEvent(int kind) {
    static const char* const names[] = {zumi::constants::kEventRequestInstallNow,
                                        zumi::constants::kEventRequestUpdateRemindMe,
                                        zumi::constants::kEventRequestUpdateExit};
    if (kind < 0 || kind > 2) return;
    Json::Value record(Json::objectValue);
    record["event_name"] = names[kind];
    VavaSendAsyncAnalytics(std::move(record), zumi::constants::kQueueZodezuEvents);
}

void VavaSendLoginUUIDEvent(const std::string& uuid) {
    Json::Value extra(Json::objectValue);
    extra["message"] = uuid;
    VavaSendEvent(std::move(extra), zumi::constants::kEventSetLoginUuid);
}

void VavaSendLoginReport(const std::string& accountId, const std::map<std::string, std::string>& texts,
                         const std::map<std::string, int32_t>& numbers) {
    Json::Value record(Json::objectValue);
    if (!VavaAddCommonFields(record, accountId)) return;
    auto poster = ZodeZUMakePoster();
    if (!poster) return;
    Json::Value data(Json::objectValue);
    for (const auto& [key, value] : texts) data[key] = value;
    for (const auto& [key, value] : numbers) data[key] = value;
    record["event type"] = "login";
    record["event data"] = data;
    poster->queue = "analytics";
    poster->bodyText = ZodeZUStyledText(record);
    ZodeZUSubmit(std::move(poster));
}

bool VavaPostMessage(const std::string& body, const std::string& queue) { return VavaPostSync(queue, body); }

bool VavaPostSync(std::string queue, const std::string& body) {
    auto poster = ZodeZUMakePoster();
    if (!poster) return false;
    poster->queue = std::move(queue);
    poster->bodyText = body;
    poster->post_helper(ZumiRuntimeSettings::Instance().zodeZUProjectID.get());
    return poster->success;
}

void SetZodeZUDomain(const std::string& domain) {
    ZodeZUClientState& s = ZodeZUState();
    std::lock_guard g(s.domainLock);
    s.domain = domain;
}

std::string GetZodeZUDomain() {
    ZodeZUClientState& s = ZodeZUState();
    std::lock_guard g(s.domainLock);
    return s.domain;
}

void SetZodeZUMeetingName(const std::string& name) {
    ZodeZUClientState& s = ZodeZUState();
    std::lock_guard g(s.meetingNameLock);
    s.meetingName = name;
}

void SetZodeZUDisabled(bool disabled) { ZodeZUState().disabled = disabled; }
bool ZodeZUDisabled() { return ZodeZUState().disabled.load(); }
size_t ZodeZUPendingCount() { return ZodeZUState().pending.load(); }

void ZodeZURegisterSenders() {
    // The UI's hook carries either a queue's record or a named event, both as JSON text.
    ZumiUiSupport().sendAsyncAnalytics = [](const std::string& name, const std::string& json) {
        Json::Value value;
        std::string errors;
        if (!json.empty() && !zplat::ParseJson(json, value, &errors, zplat::kMessageJsonLimits)) {
            zumiLog("ZodeZU: the record for " + name + " is not JSON (" + errors + "); dropped", 1);
            return;
        }
        if (name.rfind("zodezu_event_", 0) == 0)
            VavaSendEvent(std::move(value), name);
        else
            VavaSendAsyncAnalytics(std::move(value), name);
    };
    ServerParameters::RegisterTarget("VavaSendEvent", [](const Json::Value& notice) {
        VavaSendEvent(notice["data"], notice["name"].asString());
    });
    ServerParameters::RegisterTarget("Analytics.disableZodeZU",
                                     [](const Json::Value& value) { SetZodeZUDisabled(value.asBool()); });
    ServerParameters::RegisterTarget("Analytics.zodeZUDomain", [](const Json::Value& value) {
        if (value.isString()) SetZodeZUDomain(value.asString());
    });
}
