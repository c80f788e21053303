#include "ApplicationLayer/webapi/firebase/FirebaseConnector.h"

#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "ApplicationLayer/ZodeZU.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiProxy.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace webapi {

namespace {

std::mutex fbSettingsLock;
std::function<uint64_t()> fbClockOverride;
std::string fbCaFile;
bool fbDefaultHostOverridden = false;
std::string fbDefaultHostOverride;

std::atomic<bool> fbReportedGet{false}, fbReportedPatch{false}, fbReportedDelete{false};

bool FbIsHttps(const std::string& url) { return url.rfind("https://", 0) == 0; }

std::string FbReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

size_t FbKeepBody(char* data, size_t size, size_t n, void* out);
int FbProgress(void* request, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
size_t FbStreamData(char* data, size_t size, size_t n, void* request);

}  // namespace

// ---- requests ----

struct firebase::Core {
    std::string base;
    std::mutex apiLock;  // the token
    std::string token;

    std::mutex queueLock;  // everything below
    std::condition_variable wake;
    std::deque<std::shared_ptr<Request>> queue;
    uint32_t failures = 0;
    uint64_t lastSuccess = 0;
    uint64_t lastStep = 0;
    std::chrono::steady_clock::time_point retryAt{};
    bool closed = false;
    bool workerDone = false;
    std::atomic<uint64_t> generation{0};  // raised by every abort: a running transfer ends

    void run();
    void complete(bool success);
    void report_failure(const char* function, const Request& request, long code);
};

struct firebase::Request {
    enum Kind { Stream, Get, Patch, Delete } kind = Get;
    std::string url, initialUrl, body;
    std::shared_ptr<firebase_result> result;
    EventCallback onEvent;
    firebase_event_parser parser;
    std::string reply;
    uint32_t streamFailures = 0;  // reconnects since the last event
    // Set while its transfer runs: the abort generation it started under.
    uint64_t generation = 0;
    Core* core = nullptr;
};

namespace {

size_t FbKeepBody(char* data, size_t size, size_t n, void* out) {
    auto* request = static_cast<firebase::Request*>(out);
    // A reply of this protocol that grows past the stream bound is no reply of ours.
    if (request->reply.size() + size * n > firebase_event_parser::kMaxBuffered) return 0;
    request->reply.append(data, size * n);
    return size * n;
}

int FbProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* request = static_cast<firebase::Request*>(data);
    return request->generation != request->core->generation.load() ? 1 : 0;
}

size_t FbStreamData(char* data, size_t size, size_t n, void* raw) {
    auto* request = static_cast<firebase::Request*>(raw);
    if (request->generation != request->core->generation.load()) return 0;
    const auto events = request->parser.Feed(data, size * n);
    if (request->parser.Overflowed()) {
        zumiLog("firebase_listen::writecallback :: the stream sent 1 MiB without an event end; reconnecting", 1);
        return 0;  // ends the transfer: the stream reconnects
    }
    for (const auto& e : events) {
        Json::Value parsed;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(e.data.data(), e.data.data() + e.data.size(), &parsed, &errors)) {
            zumiLog((ZumiFormat("firebase_listen::writecallback :: error parsing json %1%") % e.data).str(), 1);
            continue;
        }
        if (e.name == "put" || e.name == "patch" || e.name == "keep-alive" || e.name == "cancel" ||
            e.name == "auth_revoked") {
            request->streamFailures = 0;
            Json::Value event;
            event["type"] = e.name;
            event["data"] = parsed;
            if (request->onEvent) request->onEvent(event);
            if (request->generation != request->core->generation.load()) return 0;
        } else {
            zumiLog((ZumiFormat("firebase_listen::writecallback :: invalid event type %1%") % e.name).str(), 1);
        }
    }
    return size * n;
}

curl_slist* FbHeaders(bool stream, bool json) {
    curl_slist* h = nullptr;
    h = curl_slist_append(h, "Pragma: no-cache");
    h = curl_slist_append(h, "User-Agent: Zumi");
    h = curl_slist_append(h, stream ? "Accept: text/event-stream" : "Accept: */*");
    h = curl_slist_append(h, "Connection: keep-alive");
    if (json) h = curl_slist_append(h, "Content-Type: application/json");
    return h;
}

struct FbTransfer {
    CURLcode code = CURLE_OK;
    long http = 0;
    std::string redirect;
};

FbTransfer FbPerform(firebase::Request& r) {
    FbTransfer out;
    CURL* curl = curl_easy_init();
    if (!curl) {
        out.code = CURLE_FAILED_INIT;
        return out;
    }
    SetCurlCommonOptions(curl);
    {
        std::lock_guard<std::mutex> g(fbSettingsLock);
        if (!fbCaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, fbCaFile.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, FbProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &r);
    curl_slist* headers = FbHeaders(r.kind == firebase::Request::Stream, r.kind == firebase::Request::Patch);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    r.reply.clear();
    if (r.kind == firebase::Request::Stream) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, FbStreamData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, FbKeepBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
        if (r.kind == firebase::Request::Patch) {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
        } else if (r.kind == firebase::Request::Delete) {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        }
    }
    out.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.http);
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.redirect = location;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return out;
}

}  // namespace

// ---- the connector's worker ----

void firebase::Core::report_failure(const char* function, const Request& request, long code) {
    std::atomic<bool>& reported = request.kind == Request::Get     ? fbReportedGet
                                  : request.kind == Request::Patch ? fbReportedPatch
                                                                   : fbReportedDelete;
    if (!reported.exchange(true)) {
        Json::Value extra;
        extra["function"] = function;
        extra["url"] = loggable(request.url);
        extra["retCode"] = static_cast<Json::UInt>(code < 0 ? 0 : code);
        VavaSendEvent(extra, "zodezu_event_firebase_connector_error");
    }
    zumiLog((ZumiFormat("%1% failed: %2%") % function % code).str(), 1);
}

// Called under the queue lock with the front request done (success) or failed.
void firebase::Core::complete(bool success) {
    const uint64_t now = NowMs();
    if (success) {
        if (!queue.empty()) queue.pop_front();
        failures = 0;
        lastSuccess = now;
        retryAt = {};
    } else if (!queue.empty()) {
        if (failures > 0 && now - lastStep > 60000) failures = 1;
        ++failures;
        const uint32_t seconds = std::min<uint32_t>(failures / 5, 15);
        retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    }
    lastStep = now;
}

void firebase::Core::run() {
    std::unique_lock<std::mutex> lock(queueLock);
    for (;;) {
        wake.wait(lock, [this] { return closed || !queue.empty(); });
        if (closed) break;
        if (retryAt != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() < retryAt) {
            const auto due = retryAt;
            wake.wait_until(lock, due, [this, due] { return closed || queue.empty() || retryAt != due; });
            continue;
        }
        std::shared_ptr<Request> r = queue.front();
        r->generation = generation.load();
        r->core = this;
        lock.unlock();
        const FbTransfer t = FbPerform(*r);
        lock.lock();
        if (closed) break;
        if (queue.empty() || queue.front() != r || r->generation != generation.load()) continue;  // aborted

        const std::string defaultHostNow = defaultHost();
        if ((t.code == CURLE_COULDNT_CONNECT || t.code == CURLE_RECV_ERROR) && !defaultHostNow.empty()) {
            static const std::regex host("https://(.*?)/");
            const std::string moved = std::regex_replace(r->url, host, defaultHostNow, std::regex_constants::format_first_only);
            if (moved != r->url) {
                zumiLog("firebase: the database could not be reached; trying the default database host", 1);
                r->url = moved;
                continue;
            }
        }
        switch (r->kind) {
            case Request::Stream: {
                r->parser.Clear();
                if (t.http == 307 && !t.redirect.empty()) {
                    const std::string next = FbReplaceAll(t.redirect, "+", "%2B");
                    if (FbIsHttps(next)) {
                        r->url = next;
                        continue;
                    }
                    zumiLog("firebase_listen: a redirect away from https is not followed", 1);
                }
                const std::string& rest = r->reply;
                zumiLog("firebase_listen::firebase_completedcallback - Front of in_buffers", 2);
                zumiLog(rest.substr(0, 256), 2);
                r->url = r->initialUrl;
                // A server that ends every stream at once must not get a tight loop: back off
                // as the task queue does; the first event of a stream resets it.
                ++r->streamFailures;
                const uint32_t seconds = std::min<uint32_t>(r->streamFailures / 5, 15);
                retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
                break;
            }
            case Request::Get: {
                if (t.http == 200) {
                    r->result->set(r->reply);
                } else {
                    report_failure("webapi::firebase_get::firebase_completedcallback", *r, t.http);
                    r->result->set("");
                }
                complete(true);
                break;
            }
            case Request::Patch: {
                if (t.http == 200) {
                    complete(true);
                } else {
                    report_failure("webapi::firebase_patch::firebase_completedcallback", *r, t.http);
                    complete(false);
                }
                break;
            }
            case Request::Delete: {
                if (t.http == 200 || t.http == 204) {
                    complete(true);
                } else {
                    report_failure("webapi::firebase_delete::firebase_completedcallback", *r, t.http);
                    complete(false);
                }
                if (r->result) r->result->set("");
                break;
            }
        }
    }
    // What stays queued is never run: its waiters are let go.
    for (auto& r : queue)
        if (r->result && !r->result->done()) r->result->set("");
    queue.clear();
    workerDone = true;
}

// ---- the connector ----

firebase::firebase(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::shared_ptr<firebase> firebase::create(const std::string& baseUrl, const std::string& token) {
    auto core = std::make_shared<Core>();
    core->base = baseUrl;
    core->token = token;
    std::shared_ptr<firebase> connector(new firebase(core));
    connector->worker_ = std::thread([core] { core->run(); });
    return connector;
}

firebase::~firebase() {
    try {
        close();
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("firebase, exception caught on close: %1%") % e.what()).str(), 0);
    } catch (...) {
        zumiLog("firebase, unknown exception caught on close", 0);
    }
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();  // released inside its own callback: it ends on the state it co-owns
        else
            worker_.join();
    }
}

std::string firebase::makeUrl(const std::string& base, const std::string& path, const std::string& token, bool silent) {
    std::string url = base + "/" + path + ".json?auth=" + token;
    if (silent) url += "&print=silent";
    return url;
}

std::string firebase::loggable(const std::string& url) { return url.substr(0, url.find('?')); }

std::string firebase::defaultHost() {
    {
        std::lock_guard<std::mutex> g(fbSettingsLock);
        if (fbDefaultHostOverridden) return fbDefaultHostOverride;
    }
    static const std::string installed = [] {
        std::string value;
        if (!ReadClientRegistryStringSilently("DefaultFirebaseHost", value)) return std::string();
        // The token follows the request to this host: only https, only a host.
        if (!FbIsHttps(value)) {
            if (!value.empty()) zumiLog("firebase: the install value DefaultFirebaseHost is no https address; unused", 1);
            return std::string();
        }
        if (value.back() != '/') value += '/';
        return value;
    }();
    return installed;
}

void firebase::SetClockForTesting(std::function<uint64_t()> clock) {
    std::lock_guard<std::mutex> g(fbSettingsLock);
    fbClockOverride = std::move(clock);
}

uint64_t firebase::NowMs() {
    {
        std::lock_guard<std::mutex> g(fbSettingsLock);
        if (fbClockOverride) return fbClockOverride();
    }
    return GetTickMs();
}

void firebase::SetCaFileForTesting(const std::string& path) {
    std::lock_guard<std::mutex> g(fbSettingsLock);
    fbCaFile = path;
}

void firebase::SetDefaultHostForTesting(const std::string& host) {
    std::lock_guard<std::mutex> g(fbSettingsLock);
    fbDefaultHostOverridden = true;
    fbDefaultHostOverride = host;
}

namespace {
std::shared_ptr<firebase::Request> FbMake(firebase::Request::Kind kind, std::string url) {
    auto r = std::make_shared<firebase::Request>();
    r->kind = kind;
    r->url = url;
    r->initialUrl = std::move(url);
    return r;
}
}  // namespace

void firebase::task_add(std::shared_ptr<Request> request) {
    std::lock_guard<std::mutex> g(core_->queueLock);
    if (core_->closed) {
        if (request->result) request->result->set("");
        return;
    }
    core_->queue.push_back(std::move(request));
    core_->wake.notify_all();
}

void firebase::patch(const std::string& path, const Json::Value& document) {
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = FbMake(Request::Patch, makeUrl(core_->base, path, core_->token, false));
    }
    r->body = document.toStyledString();
    task_add(std::move(r));
}

std::shared_ptr<firebase_result> firebase::get() {
    auto result = std::make_shared<firebase_result>();
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = FbMake(Request::Get, makeUrl(core_->base, "", core_->token, false));
    }
    r->result = result;
    task_add(std::move(r));
    return result;
}

std::shared_ptr<firebase_result> firebase::deleteAll() {
    auto result = std::make_shared<firebase_result>();
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = FbMake(Request::Delete, makeUrl(core_->base, "", core_->token, true));
    }
    r->result = result;
    task_add(std::move(r));
    return result;
}

void firebase::deletePath(const std::string& path) {
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = FbMake(Request::Delete, makeUrl(core_->base, path, core_->token, true));
    }
    task_add(std::move(r));
}

void firebase::listen(EventCallback callback) {
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = FbMake(Request::Stream, makeUrl(core_->base, "", core_->token, false));
    }
    r->onEvent = std::move(callback);
    task_add(std::move(r));
}

void firebase::setToken(const std::string& token) {
    std::lock_guard<std::mutex> g(core_->apiLock);
    core_->token = token;
}

void firebase::abort() {
    std::vector<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard<std::mutex> g(core_->queueLock);
        dropped.assign(core_->queue.begin(), core_->queue.end());
        core_->queue.clear();
        ++core_->generation;
        core_->failures = 0;
        core_->lastSuccess = 0;
        core_->lastStep = 0;
        core_->retryAt = {};
        core_->wake.notify_all();
    }
    // Dropped requests are never run: their waiters are let go. A stream's callback (which may
    // own the caller) dies here, outside the lock.
    for (auto& r : dropped)
        if (r->result && !r->result->done()) r->result->set("");
}

void firebase::close() {
    {
        std::lock_guard<std::mutex> g(core_->queueLock);
        if (core_->closed) return;
        core_->closed = true;
    }
    abort();
}

bool firebase::isIdle() {
    std::lock_guard<std::mutex> g(core_->queueLock);
    return core_->queue.empty();
}

uint32_t firebase::failures() {
    std::lock_guard<std::mutex> g(core_->queueLock);
    return core_->failures;
}

uint64_t firebase::lastSuccessMs() {
    std::lock_guard<std::mutex> g(core_->queueLock);
    return core_->lastSuccess;
}

}  // namespace webapi
