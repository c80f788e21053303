#include "ApplicationLayer/webapi/firebase/FirebaseConnector.h"

#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <utility>

#include "ApplicationLayer/ZodeZU.h"
#include "ApplicationLayer/webapi/firebase/FirebaseMessages.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/URL/multi_GETer.h"
#include "Tools/URL/zumiProxy.h"
#include "Tools/dispatch/dispatch.h"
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

int FbProgress(void* request, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

zmt::dispatch::mouth FbMouth(const char* name) { return zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), name); }

}  // namespace

// ---- requests ----

struct firebase::Core : std::enable_shared_from_this<Core> {
    std::string base;
    std::mutex apiLock;  // the token
    std::string token;

    std::mutex queueLock;  // everything below
    std::deque<std::shared_ptr<Request>> queue;
    uint32_t failures = 0;
    uint64_t lastSuccess = 0;
    uint64_t lastStep = 0;
    bool closed = false;
    // Raised by every abort: a transfer started before it ends and its completion is ignored.
    // Shared with the requests, which the multi worker may still hold after the connector.
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
    // A scheduled retry runs only while it is the newest one scheduled.
    uint64_t retryTicket = 0;
    // All transfers of this connector, one at a time; null once the connector has gone.
    std::shared_ptr<zmt::multi_GETer> multi;

    void attach_front();
    void start(const std::shared_ptr<Request>& request, uint64_t ticket);
    void finished_locked(Request& request, CURLcode code, long http, const std::string& redirect);
    void schedule_retry(uint32_t seconds, const char* mouth);
    void task_retry(uint64_t ticket);
    void complete(bool success);
    void finished(Request& request, CURLcode code);
    void report_failure(const char* function, const Request& request, long code);
};

// One HTTP transfer on its own easy handle, reused for retries. The request knows its
// connector only weakly: the connector owns the worker that holds the request while it runs.
struct firebase::Request : zmt::URL_GETer {
    enum Kind { Stream, Get, Patch, Delete } kind = Get;
    std::string url, initialUrl, document;
    std::shared_ptr<firebase_result> result;
    EventCallback onEvent;
    firebase_event_parser parser;
    std::string reply;
    uint32_t streamFailures = 0;  // reconnects since the last event
    uint64_t generation = 0;      // the abort generation its transfer started under
    std::weak_ptr<Core> core;
    std::shared_ptr<const std::atomic<uint64_t>> liveGeneration;

    bool Aborted() const { return liveGeneration->load() != generation; }
    void MoveTo(const std::string& next) {
        url = next;
        SetUrl(url);
    }

    void Reset() override {
        zmt::URL_GETer::Reset();
        reply.clear();
    }
    void SetDefaultHeaders() override {
        headers = curl_slist_append(headers, "Pragma: no-cache");
        headers = curl_slist_append(headers, "User-Agent: Zumi");
        headers = curl_slist_append(headers, kind == Stream ? "Accept: text/event-stream" : "Accept: */*");
        headers = curl_slist_append(headers, "Connection: keep-alive");
        if (kind == Patch) headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    }
    void OnBeforeTransfer() override {
        {
            std::lock_guard<std::mutex> g(fbSettingsLock);
            if (!fbCaFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, fbCaFile.c_str());
        }
        // The token rides in the address: it goes to https hosts only, and libcurl follows
        // nothing by itself.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, FbProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        if (kind == Stream) {
            curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
            curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
            return;
        }
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L);
        if (kind == Patch) {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(document.size()));
            curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, document.c_str());
        } else if (kind == Delete) {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        }
    }
    size_t OnData(const char* data, size_t length) override {
        if (Aborted()) return 0;
        if (kind != Stream) {
            // A reply of this protocol that grows past the stream bound is no reply of ours.
            if (reply.size() + length > firebase_event_parser::kMaxBuffered) return 0;
            reply.append(data, length);
            return length;
        }
        return StreamData(data, length);
    }
    size_t StreamData(const char* data, size_t length);
    void OnTransferDone(CURLcode code) override {
        if (auto owner = core.lock()) owner->finished(*this, code);
    }
};

namespace {

int FbProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<firebase::Request*>(data)->Aborted() ? 1 : 0;
}

}  // namespace

size_t firebase::Request::StreamData(const char* data, size_t length) {
    const auto events = parser.Feed(data, length);
    if (parser.Overflowed()) {
        zumiLog("firebase_listen::writecallback :: the stream sent 1 MiB without an event end; reconnecting", 1);
        return 0;  // ends the transfer: the stream reconnects
    }
    for (const auto& e : events) {
        Json::Value event;
        std::string errors;
        switch (ReadStreamEvent(e, event, &errors)) {
            case StreamEventRead::Unreadable: {
                // Its first 512 bytes, ending at a whole letter: the data may hold text in any script.
                std::string shown = e.data.substr(0, 513);
                Utf8CutAtCharacter(shown, 512);
                zumiLog((ZumiFormat("firebase_listen::writecallback :: error parsing json %1% %2%") %
                         zplat::JsonTextBlankSecrets(shown) % errors)
                            .str(),
                        1);
                break;
            }
            case StreamEventRead::UnknownName:
                zumiLog((ZumiFormat("firebase_listen::writecallback :: invalid event type %1%") % e.name).str(), 1);
                break;
            case StreamEventRead::Taken:
                streamFailures = 0;
                if (onEvent) onEvent(event);
                if (Aborted()) return 0;
                break;
        }
    }
    return length;
}

// ---- the connector's steps ----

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

// Under the queue lock: the front request goes on the wire, from the dispatch queue. The
// start takes the worker's lock, and the stream's callback runs under that lock and may wait
// for the caller's own locks (the channel's, this queue's); a start made by the caller itself
// could wait for that callback while the callback waits for the caller.
void firebase::Core::attach_front() {
    if (closed || queue.empty() || !multi) return;
    const std::shared_ptr<Request> front = queue.front();
    front->generation = generation->load();
    const uint64_t ticket = ++retryTicket;
    std::weak_ptr<Core> weak = weak_from_this();
    FbMouth("webapi::firebase::task_add").submit([weak, front, ticket] {
        if (auto core = weak.lock()) core->start(front, ticket);
    });
}

// On the dispatch queue. An abort between the check and the start leaves the transfer to end
// at its first callback, its end ignored.
void firebase::Core::start(const std::shared_ptr<Request>& request, uint64_t ticket) {
    std::shared_ptr<zmt::multi_GETer> worker;
    {
        std::lock_guard<std::mutex> g(queueLock);
        if (closed || queue.empty() || queue.front() != request || ticket != retryTicket || !multi) return;
        worker = multi;
    }
    if (worker->attach(request)) {
        if (request->kind == Request::Stream)
            zumiLog("firebase_listen: the stream of " + loggable(request->url) + " goes out on the connector's multi worker", 2);
        return;
    }
    std::lock_guard<std::mutex> g(queueLock);
    if (closed || queue.empty() || queue.front() != request || ticket != retryTicket) return;
    // Not even started (its proxy set-up failed): it is tried again, with the back-off.
    zumiLog("firebase: a request could not be started; trying again", 1);
    ++failures;
    schedule_retry(std::clamp<uint32_t>(failures / 5, 1, 15), "webapi::firebase::task_next");
}

// Under the queue lock.
void firebase::Core::schedule_retry(uint32_t seconds, const char* mouth) {
    const uint64_t ticket = ++retryTicket;
    std::weak_ptr<Core> weak = weak_from_this();
    auto retry = [weak, ticket] {
        if (auto core = weak.lock()) core->task_retry(ticket);
    };
    if (seconds == 0)
        FbMouth(mouth).submit(std::move(retry));
    else
        FbMouth(mouth).after(std::chrono::seconds(seconds)).submit(std::move(retry));
}

void firebase::Core::task_retry(uint64_t ticket) {
    std::lock_guard<std::mutex> g(queueLock);
    if (ticket != retryTicket) return;  // an abort or a newer step came in between
    attach_front();
}

// Under the queue lock, with the front request done (success) or failed.
void firebase::Core::complete(bool success) {
    const uint64_t now = NowMs();
    if (success) {
        ZUMI_ASSERT(!queue.empty() && "!task_queue.empty()");
        if (!queue.empty()) queue.pop_front();
        failures = 0;
        lastSuccess = now;
        attach_front();
    } else if (!queue.empty()) {
        if (failures > 0 && now - lastStep > 60000) failures = 1;
        ++failures;
        schedule_retry(std::min<uint32_t>(failures / 5, 15), "webapi::firebase::task_next");
    }
    lastStep = now;
}

// On the multi worker, outside its lock: the transfer of `r` has ended.
void firebase::Core::finished(Request& r, CURLcode code) {
    long http = 0;
    curl_easy_getinfo(r.handle, CURLINFO_RESPONSE_CODE, &http);
    std::string redirect;
    char* location = nullptr;
    if (curl_easy_getinfo(r.handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) redirect = location;

    std::lock_guard<std::mutex> g(queueLock);
    finished_locked(r, code, http, redirect);
}

void firebase::Core::finished_locked(Request& r, CURLcode code, long http, const std::string& redirect) {
    if (closed || queue.empty() || queue.front().get() != &r || r.generation != generation->load()) return;  // aborted

    if (code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR) {
        const std::string defaultHostNow = defaultHost();
        if (!defaultHostNow.empty()) {
            static const std::regex host("https://(.*?)/");
            const std::string moved = std::regex_replace(r.url, host, defaultHostNow, std::regex_constants::format_first_only);
            if (moved != r.url) {
                zumiLog("firebase: the database could not be reached; trying the default database host", 1);
                r.MoveTo(moved);
                attach_front();
                return;
            }
        }
    }
    // A transfer that failed after its status line (the body cut short, the time-out, a reply
    // past the bound) holds part of an answer at most: a failure, whatever the status said.
    if (r.kind != Request::Stream && code != CURLE_OK) {
        zumiLog((ZumiFormat("firebase: the transfer of %1% failed after status %2%: %3%") % loggable(r.url) % http %
                 curl_easy_strerror(code))
                    .str(),
                1);
        http = 0;
    }
    switch (r.kind) {
        case Request::Stream: {
            const std::string rest = r.parser.Buffered().substr(0, 256);
            r.parser.Clear();
            if (http == 307 && !redirect.empty()) {
                const std::string next = FbReplaceAll(redirect, "+", "%2B");
                if (FbIsHttps(next)) {
                    r.MoveTo(next);
                    attach_front();
                    return;
                }
                zumiLog("firebase_listen: a redirect away from https is not followed", 1);
            }
            zumiLog("firebase_listen::firebase_completedcallback - Front of in_buffers", 2);
            zumiLog(rest, 2);
            r.MoveTo(r.initialUrl);
            // A server that ends every stream at once must not get a tight loop: back off
            // as the task queue does; the first event of a stream resets it.
            ++r.streamFailures;
            schedule_retry(std::min<uint32_t>(r.streamFailures / 5, 15), "webapi::firebase::task_next");
            return;
        }
        case Request::Get: {
            // Held by the queue until complete() lets it go.
            const std::shared_ptr<firebase_result> result = r.result;
            if (http == 200) {
                result->set(r.reply);
            } else {
                report_failure("webapi::firebase_get::firebase_completedcallback", r, http);
                result->set("");
            }
            complete(true);
            return;
        }
        case Request::Patch: {
            if (http == 200) {
                complete(true);
            } else {
                report_failure("webapi::firebase_patch::firebase_completedcallback", r, http);
                complete(false);
            }
            return;
        }
        case Request::Delete: {
            const std::shared_ptr<firebase_result> result = r.result;
            if (http == 200 || http == 204) {
                complete(true);
            } else {
                report_failure("webapi::firebase_delete::firebase_completedcallback", r, http);
                complete(false);
            }
            if (result) result->set("");
            return;
        }
    }
}

// ---- the connector ----

firebase::firebase(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::shared_ptr<firebase> firebase::create(const std::string& baseUrl, const std::string& token) {
    auto core = std::make_shared<Core>();
    core->base = baseUrl;
    core->token = token;
    core->multi = std::make_shared<zmt::multi_GETer>();
    return std::shared_ptr<firebase>(new firebase(std::move(core)));
}

firebase::~firebase() {
    try {
        close();
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("firebase, exception caught on close: %1%") % e.what()).str(), 0);
    } catch (...) {
        zumiLog("firebase, unknown exception caught on close", 0);
    }
    // The worker goes now: no callback of this connector runs once it has gone (released
    // from inside one of them, the fetcher does not wait for itself).
    std::shared_ptr<zmt::multi_GETer> multi;
    {
        std::lock_guard<std::mutex> g(core_->queueLock);
        multi = std::move(core_->multi);
    }
    multi.reset();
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

std::shared_ptr<firebase::Request> firebase::make(int kind, std::string url) {
    auto r = std::make_shared<Request>();
    r->kind = static_cast<Request::Kind>(kind);
    r->core = core_;
    r->liveGeneration = core_->generation;
    r->label = loggable(url);
    r->SetUrl(url);
    r->url = url;
    r->initialUrl = std::move(url);
    return r;
}

void firebase::task_add(std::shared_ptr<Request> request) {
    std::lock_guard<std::mutex> g(core_->queueLock);
    if (core_->closed) {
        if (request->result) request->result->set("");
        return;
    }
    core_->queue.push_back(std::move(request));
    if (core_->queue.size() == 1) core_->attach_front();
}

void firebase::patch(const std::string& path, const Json::Value& document) {
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = make(Request::Patch, makeUrl(core_->base, path, core_->token, false));
    }
    r->document = document.toStyledString();
    task_add(std::move(r));
}

std::shared_ptr<firebase_result> firebase::get() {
    auto result = std::make_shared<firebase_result>();
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = make(Request::Get, makeUrl(core_->base, "", core_->token, false));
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
        r = make(Request::Delete, makeUrl(core_->base, "", core_->token, true));
    }
    r->result = result;
    task_add(std::move(r));
    return result;
}

void firebase::deletePath(const std::string& path) {
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = make(Request::Delete, makeUrl(core_->base, path, core_->token, true));
    }
    task_add(std::move(r));
}

void firebase::listen(EventCallback callback) {
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> g(core_->apiLock);
        r = make(Request::Stream, makeUrl(core_->base, "", core_->token, false));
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
        // The running transfer stops at its next callback; its end is ignored.
        ++*core_->generation;
        ++core_->retryTicket;
        core_->failures = 0;
        core_->lastSuccess = 0;
        core_->lastStep = 0;
    }
    // Dropped requests are never run: their waiters are let go. A stream's callback (which may
    // own the caller) dies here, outside the lock, unless its transfer is still winding down.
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
