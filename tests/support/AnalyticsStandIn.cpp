/*
 * Registers POST routes on a test HTTPS server and answers them from members that a test can set.
 * Queue messages are checked step by step, parsed and appended to a record list; log uploads are
 * split into form fields and appended to an upload list. Both lists and the stall flag are guarded
 * by one mutex, and one condition variable wakes requests held by a stall as well as tests waiting
 * for records. Statuses and request counters are atomics, used without that mutex. Read access
 * hands out copies, so a test can inspect results while requests still arrive.
 */
#include "support/AnalyticsStandIn.h"

#include <json/json.h>

#include <memory>

namespace zumitest {

namespace {

// Each name becomes one route in the constructor; a message to a queue that is not listed here
// never reaches OnQueue.
const char* const kQueues[] = {"analytics",           "connection_stats", "cq_sys_info",
                               "cq_call_info",        "cq_jvb_stats",     "cq_cxn_start",
                               "client_ui_click",     "logfunnel",        "client_survey_feedback",
                               "zodezu_events",       "client_ftp_send",  "client_ftp_recv",
                               "client_ios_audio_bug"};

bool ParseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// The first match of name= counts: in form-data; name="file"; filename="a.log" a search for "name"
// gives file, because that parameter stands before filename. A quoted value ends at the next
// quote, an unquoted one at a semicolon, space or line end. An absent parameter gives an empty
// string.
std::string HeaderParameter(const std::string& header, const std::string& name) {
    const size_t at = header.find(name + "=");
    if (at == std::string::npos) return {};
    std::string value = header.substr(at + name.size() + 1);
    if (!value.empty() && value[0] == '"') {
        const size_t end = value.find('"', 1);
        return value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return value.substr(0, value.find_first_of("; \r\n"));
}

}  // namespace

// Walks from delimiter to delimiter and succeeds only at the closing one, which has "--" right
// after it. On false, out may already hold the parts read so far. A repeated field name appears
// twice in fieldOrder, while fields keeps the last value.
bool ParseMultipartForm(const std::string& contentType, const std::string& body, AnalyticsStandIn::Upload& out) {
    if (contentType.find("multipart/form-data") == std::string::npos) return false;
    const std::string boundary = "--" + HeaderParameter(contentType, "boundary");
    // Two characters are just the leading "--", so the header named no boundary.
    if (boundary.size() <= 2) return false;
    size_t at = body.find(boundary);
    while (at != std::string::npos) {
        at += boundary.size();
        if (body.compare(at, 2, "--") == 0) return true;
        at += 2;  // CRLF
        const size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos) return false;
        const std::string headers = body.substr(at, headersEnd - at);
        // The line break before a delimiter belongs to the delimiter, so it is left out of the
        // field's bytes.
        const size_t next = body.find("\r\n" + boundary, headersEnd + 4);
        if (next == std::string::npos) return false;
        const std::string name = HeaderParameter(headers, "name");
        out.fieldOrder.push_back(name);
        out.fields[name] = body.substr(headersEnd + 4, next - headersEnd - 4);
        if (name == "file") out.fileName = HeaderParameter(headers, "filename");
        // Skips that line break, so at stands on the delimiter again, as the top of the loop
        // expects.
        at = next + 2;
    }
    return false;
}

AnalyticsStandIn::AnalyticsStandIn(HttpsTestServer& server) : server_(server) {
    for (const char* queue : kQueues) {
        const std::string q = queue;
        server_.Route("POST", std::string("/3/projects/") + kProjectId + "/queues/" + q + "/messages",
                      [this, q](const TestRequest& r) { return OnQueue(q, r); });
    }
    server_.Route("POST", kLogPath, [this](const TestRequest& r) { return OnUpload(r); });
}

std::string AnalyticsStandIn::Domain() const { return "localhost:" + std::to_string(server_.Port()); }
std::string AnalyticsStandIn::LogUrl() const { return server_.LocalhostUrl(kLogPath); }

std::vector<std::string> AnalyticsStandIn::CertificateNames() {
    return {"DNS:localhost", "IP:127.0.0.1", "DNS:zodezu.localhost", "DNS:zodezu2.localhost"};
}

Json::Value AnalyticsStandIn::PreLoginParameters() const {
    Json::Value p(Json::objectValue);
    p["zodeZUDomain"] = Domain();
    p["disableZodeZU"] = false;
    return p;
}

Json::Value AnalyticsStandIn::PostLoginParameters() const {
    Json::Value p(Json::objectValue);
    // OnQueue compares the token and the route contains the project id, so both must be the same
    // constants here.
    p["zodeZUProjectID"] = kProjectId;
    p["zodeZUAuthToken"] = kToken;
    p["S3LogURL"] = LogUrl();
    p["S3AdcTzjdjmPklWv"] = "AKIAZUMITESTKEY00001";
    p["S3LogPolicy"] = "eyJjb25kaXRpb25zIjpbXX0=";
    p["S3LogSignature"] = "c2lnbmF0dXJlLW9mLXRoZS10ZXN0";
    return p;
}

TestResponse AnalyticsStandIn::OnQueue(const std::string& queue, const TestRequest& request) {
    // Counted before the stall, so a test can see that a request has arrived while it is still
    // held.
    ++queueRequests_;
    {
        std::unique_lock g(lock_);
        // When the minute runs out, the request goes on and is answered by the same checks as any
        // other.
        changed_.wait_for(g, std::chrono::seconds(60), [this] { return !stalled_; });
    }
    const std::string host = request.Header("Host");
    // Matches only at the start of the header: "zodezu2.localhost:8443" takes the fallback status,
    // any other host the primary one.
    const bool fallback = host.rfind("zodezu2.", 0) == 0;
    const int status = fallback ? fallbackStatus.load() : primaryStatus.load();
    if (status < 200 || status > 299) return TestResponse{status, {}, "refused"};
    if (request.Header("Authorization") != std::string("OAuth ") + kToken)
        return TestResponse{401, {}, "bad token"};
    Json::Value envelope;
    // The order matters: the type and size tests come before the lookups that depend on them.
    // Accepted is exactly one member, "messages", holding one entry whose "body" is a string.
    if (request.Header("Content-Type") != "application/json" || !ParseJson(request.body, envelope) ||
        !envelope.isObject() || envelope.size() != 1 || !envelope["messages"].isArray() ||
        envelope["messages"].size() != 1 || !envelope["messages"][0]["body"].isString())
        return TestResponse{400, {}, "bad body"};
    Record record{host, queue, Json::Value(), envelope["messages"][0]["body"].asString()};
    // The body is itself JSON inside a JSON string, hence the second parse.
    if (!ParseJson(record.text, record.record)) return TestResponse{400, {}, "bad record"};
    {
        std::lock_guard g(lock_);
        records_.push_back(std::move(record));
    }
    changed_.notify_all();
    return TestResponse{201, {{"Content-Type", "application/json"}}, R"({"ids":["1"],"msg":"Messages put on queue."})"};
}

TestResponse AnalyticsStandIn::OnUpload(const TestRequest& request) {
    ++uploadRequests_;
    Upload upload;
    if (!ParseMultipartForm(request.Header("Content-Type"), request.body, upload)) return TestResponse{400, {}, "not a form"};
    const int status = uploadStatus.load();
    if (status == 204) {
        std::lock_guard g(lock_);
        uploads_.push_back(std::move(upload));
    }
    // Also wakes waiters after a refused upload, since their condition may look at UploadRequests.
    changed_.notify_all();
    return TestResponse{status, {}, status == 204 ? "" : "<Error><Code>AccessDenied</Code></Error>"};
}

void AnalyticsStandIn::Clear() {
    primaryStatus = 201;
    fallbackStatus = 201;
    uploadStatus = 204;
    std::lock_guard g(lock_);
    stalled_ = false;
    records_.clear();
    uploads_.clear();
    queueRequests_ = 0;
    uploadRequests_ = 0;
}

void AnalyticsStandIn::Stall() {
    std::lock_guard g(lock_);
    stalled_ = true;
}

void AnalyticsStandIn::Release() {
    {
        // Changing the flag under the lock keeps a request that has just tested it from missing
        // the wake-up.
        std::lock_guard g(lock_);
        stalled_ = false;
    }
    changed_.notify_all();
}

std::vector<AnalyticsStandIn::Record> AnalyticsStandIn::Records() const {
    std::lock_guard g(lock_);
    return records_;
}

std::vector<Json::Value> AnalyticsStandIn::RecordsOf(const std::string& queue) const {
    std::vector<Json::Value> out;
    // Records() locks for itself, so the mutex must not be held here; the loop runs over its copy.
    for (const Record& r : Records())
        if (r.queue == queue) out.push_back(r.record);
    return out;
}

std::vector<Json::Value> AnalyticsStandIn::EventsNamed(const std::string& name) const {
    std::vector<Json::Value> out;
    // An object without "event_name" reads as an empty name.
    for (const Json::Value& r : RecordsOf("zodezu_events"))
        if (r["event_name"].asString() == name) out.push_back(r);
    return out;
}

std::vector<AnalyticsStandIn::Upload> AnalyticsStandIn::Uploads() const {
    std::lock_guard g(lock_);
    return uploads_;
}

bool AnalyticsStandIn::WaitFor(const std::function<bool(const std::vector<Record>&)>& done,
                               std::chrono::milliseconds limit) const {
    std::unique_lock g(lock_);
    // done runs with the mutex held, so it must use the records passed to it and not call
    // Records() or Uploads(), which would lock again. It is tested before the first wait, and its
    // last result is returned, false on timeout.
    return changed_.wait_for(g, limit, [&] { return done(records_); });
}

}  // namespace zumitest
