/*
 * Keeps a JSON tree in memory and answers HTTP requests on it in the manner of the Firebase
 * realtime database. The HTTPS server calls Answer on its session threads; it checks the path and
 * the token, serves a scripted failure or redirect first, and then reads or changes the tree. A
 * change is queued on the open streams it concerns, and each stream's writer sends its own queue.
 * The tree, the records, the scripts and the streams share lock_, and changed_ wakes both the
 * writers and a test waiting in WaitFor.
 */
#include "support/FirebaseStandIn.h"

#include <json/json.h>

#include <algorithm>
#include <thread>

namespace zumitest {

namespace {

// Empty parts are dropped, so "/cmd//a/" and "cmd/a" both give {"cmd", "a"}, and "/" gives no
// parts, which stands for the root.
std::vector<std::string> FsSplit(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string FsDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "%20" becomes a space. A '%' without two hex digits after it is copied as it stands, so
        // stoi is never given text it would throw on.
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex = text.substr(i + 1, 2);
            if (hex.size() == 2 && isxdigit(static_cast<unsigned char>(hex[0])) &&
                isxdigit(static_cast<unsigned char>(hex[1]))) {
                out += static_cast<char>(std::stoi(hex, nullptr, 16));
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string FsJoin(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string FsCompact(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    // Without indentation the whole value is on one line, which the stream events need: a line
    // break would end their "data:" field early.
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// Walks down from the root by name. With `create`, a missing step is added and a plain value in
// the way is replaced by an object; without it, a missing path gives null and the tree stays as it
// is. The pointer leads into the tree itself, so use it before the tree changes again.
Json::Value* FsNode(Json::Value& tree, const std::vector<std::string>& parts, bool create) {
    Json::Value* node = &tree;
    for (const auto& p : parts) {
        if (!create && (!node->isObject() || !node->isMember(p))) return nullptr;
        if (!node->isObject()) *node = Json::Value(Json::objectValue);
        node = &(*node)[p];
    }
    return node;
}

void FsFillServerValues(Json::Value& v) {
    if (!v.isObject()) return;
    // An object whose one member is ".sv" is a placeholder and becomes the current time in
    // milliseconds; other objects are searched for placeholders further down.
    if (v.size() == 1 && v.isMember(".sv")) {
        v = Json::Value(static_cast<Json::UInt64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count()));
        return;
    }
    for (const auto& name : v.getMemberNames()) FsFillServerValues(v[name]);
}

// Removes empty objects left by deletions, as the database keeps no empty nodes.
void FsPrune(Json::Value& v) {
    if (!v.isObject()) return;
    for (const auto& name : v.getMemberNames()) {
        // Children go first, so a parent they leave empty goes too: {"a":{"b":{}}} loses b, then
        // a. The root itself stays, even when empty.
        FsPrune(v[name]);
        if (v[name].isNull() || (v[name].isObject() && v[name].empty())) v.removeMember(name);
    }
}

void FsSet(Json::Value& tree, const std::vector<std::string>& parts, const Json::Value& value) {
    if (parts.empty()) {
        tree = value;
    } else if (value.isNull()) {
        // Setting null deletes the node. The parent is looked up without creating it, so deleting
        // a path that does not exist adds nothing on the way.
        std::vector<std::string> parent(parts.begin(), parts.end() - 1);
        if (Json::Value* p = FsNode(tree, parent, false); p && p->isObject()) p->removeMember(parts.back());
    } else {
        *FsNode(tree, parts, true) = value;
    }
    FsPrune(tree);
}

}  // namespace

// The server is held by reference and must outlive this object. The fallback is set in the body,
// when the members are ready, since a session thread may call Answer from then on.
FirebaseStandIn::FirebaseStandIn(HttpsTestServer& server, std::string token, std::string prefix)
    : server_(server), token_(std::move(token)), prefix_(std::move(prefix)), tree_(Json::objectValue) {
    server_.SetFallback([this](const TestRequest& r) { return Answer(r); });
}

FirebaseStandIn::~FirebaseStandIn() {
    // Every answer is made from this object: a request the client sent as it stopped may have
    // taken the route already, so the server stops (each open stream's writer ends within a
    // slice of its wait) before the members go.
    server_.Stop();
    server_.SetFallback(nullptr);
}

void FirebaseStandIn::Grant(const std::string& token, std::vector<std::string> locations) {
    std::lock_guard<std::mutex> g(lock_);
    // Brought to the form of a record's path ("users/a/" becomes "/users/a"), because Answer
    // compares the two as text.
    for (std::string& location : locations) location = FsJoin(FsSplit(location));
    grants_[token] = std::move(locations);
}

std::string FirebaseStandIn::Url(const std::string& location) const { return server_.Url(prefix_ + location); }

Json::Value FirebaseStandIn::Read(const std::string& path) const {
    std::lock_guard<std::mutex> g(lock_);
    // FsNode walks a writable tree, so this const method gives it a copy; a missing path reads as
    // null.
    Json::Value copy = tree_;
    const Json::Value* node = FsNode(copy, FsSplit(path), false);
    return node ? *node : Json::Value();
}

void FirebaseStandIn::Write(const std::string& path, const Json::Value& value) {
    std::lock_guard<std::mutex> g(lock_);
    FsSet(tree_, FsSplit(path), value);
    Notify(FsJoin(FsSplit(path)), value);
    changed_.notify_all();
}

// Queues a "put" with the path relative to each stream's location: for a stream on "/cmd", a
// change of "/cmd/a" is sent as "/a", and one of "/cmd" itself as "/". The slash added to the
// location keeps "/cmdx" from matching. It only fills the queues, so the caller wakes the writers
// through changed_.
void FirebaseStandIn::Notify(const std::string& changedPath, const Json::Value& value) {
    for (auto& s : streams_) {
        const std::string& loc = s->location;
        std::string relative;
        if (changedPath == loc) {
            relative = "/";
        } else if (loc == "/" && changedPath.size() > 1) {
            relative = changedPath;
        } else if (changedPath.rfind(loc + "/", 0) == 0) {
            relative = changedPath.substr(loc.size());
        } else {
            continue;
        }
        Json::Value data;
        data["path"] = relative;
        data["data"] = value;
        s->out.push_back("event: put\ndata: " + FsCompact(data) + "\n\n");
    }
}

std::vector<FirebaseStandIn::Record> FirebaseStandIn::Requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return records_;
}

// The predicate is tried at once and again after each wake-up, and its last result is returned. It
// runs with lock_ held, so it must not call this object's other methods that take the lock.
bool FirebaseStandIn::WaitFor(const std::function<bool(const std::vector<Record>&)>& pred,
                              std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, limit, [&] { return pred(records_); });
}

void FirebaseStandIn::FailNext(const std::string& method, int status, int count) {
    std::lock_guard<std::mutex> g(lock_);
    // Failures queue up per method: 500 twice and then 503 once for "GET" answers 500, 500, 503. A
    // count of 0 adds nothing.
    for (int i = 0; i < count; ++i) failures_[method].push_back(status);
}

void FirebaseStandIn::ClearFailures() {
    std::lock_guard<std::mutex> g(lock_);
    failures_.clear();
}

void FirebaseStandIn::RedirectNextStream(const std::string& location) {
    std::lock_guard<std::mutex> g(lock_);
    redirects_.push_back(location);
}

void FirebaseStandIn::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    // The bytes join the queue of events, so they go out in order with them and get no framing of
    // their own.
    for (auto& s : streams_) s->out.push_back(bytes);
    changed_.notify_all();
}

void FirebaseStandIn::CloseStreams() {
    std::lock_guard<std::mutex> g(lock_);
    // This only marks the streams; each writer removes its own as it ends, so OpenStreams falls a
    // moment later. Events still queued are not sent.
    for (auto& s : streams_) s->close = true;
    changed_.notify_all();
}

int FirebaseStandIn::OpenStreams() const {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(streams_.size());
}

void FirebaseStandIn::SetKeepAliveInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> g(lock_);
    keepAlive_ = interval;
}

TestResponse FirebaseStandIn::Answer(const TestRequest& request) {
    Record record;
    record.method = request.method;
    record.target = request.target;
    record.body = request.body;
    record.at = std::chrono::steady_clock::now();
    const bool wantsStream = request.method == "GET" && request.Header("Accept") == "text/event-stream";
    record.stream = wantsStream;
    std::string path = request.Path();
    // The path ends where the '?' stands, so one more character is skipped to reach the query.
    const std::string query = request.target.size() > path.size() ? request.target.substr(path.size() + 1) : "";
    std::string auth;
    bool silent = false;
    for (size_t at = 0; at <= query.size();) {
        // Without a further '&' the item runs to the end: "auth=t&print=silent" gives 0 to 6, then
        // 7 to 19, and `at` becomes 20, which ends the loop.
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string item = query.substr(at, end - at);
        if (item.rfind("auth=", 0) == 0) auth = FsDecode(item.substr(5));
        if (item == "print=silent") silent = true;
        at = end + 1;
    }
    TestResponse answer;
    answer.headers = {{"Content-Type", "application/json; charset=utf-8"}};

    // With the prefix "/fb", "/fb/cmd/a.json" is 14 characters; less the prefix's 3 and the
    // ending's 5, the 6 of "/cmd/a" are left.
    const bool known = path.rfind(prefix_, 0) == 0 && path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
    std::vector<std::string> parts;
    if (known) {
        // Split first and decoded after, so an encoded slash stays inside its name and does not
        // start a new part.
        for (const auto& p : FsSplit(path.substr(prefix_.size(), path.size() - prefix_.size() - 5)))
            parts.push_back(FsDecode(p));
    }
    record.path = FsJoin(parts);

    std::unique_lock<std::mutex> g(lock_);
    // The server's own token reaches the whole tree, a granted one only its locations and what
    // lies below. An empty token is refused in both checks.
    record.authorised = !auth.empty() && auth == token_;
    if (const auto grant = grants_.find(auth); !auth.empty() && grant != grants_.end())
        for (const std::string& location : grant->second)
            if (record.path == location || record.path.rfind(location + "/", 0) == 0) record.authorised = true;
    // Called with lock_ held. The request is recorded before its answer goes out, so a waiting
    // test can see it before the client has the reply.
    auto finish = [&](int status, std::string body) {
        record.status = status;
        records_.push_back(record);
        changed_.notify_all();
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    };
    if (!known) return finish(404, "{\"error\":\"not found\"}");
    if (!record.authorised) return finish(401, "{\"error\":\"Permission denied\"}");
    const std::string kind = wantsStream ? "STREAM" : request.method;
    // Scripted failures come after the path and token checks, so a request refused there does not
    // use one up. Streams count as "STREAM" and leave those for "GET" alone.
    if (auto f = failures_.find(kind); f != failures_.end() && !f->second.empty()) {
        const int status = f->second.front();
        f->second.pop_front();
        return finish(status, "{\"error\":\"scripted failure\"}");
    }
    if (wantsStream && !redirects_.empty()) {
        const std::string location = redirects_.front();
        redirects_.pop_front();
        answer.headers.push_back({"Location", location});
        return finish(307, "");
    }
    if (wantsStream) {
        auto s = std::make_shared<Stream>();
        s->location = record.path;
        // The first event and the entry in streams_ are made under one hold of the lock, so a
        // change falls either into this snapshot or into the queue, never between them.
        Json::Value copy = tree_;
        const Json::Value* node = FsNode(copy, parts, false);
        Json::Value first;
        first["path"] = "/";
        first["data"] = node ? *node : Json::Value();
        s->out.push_back("event: put\ndata: " + FsCompact(first) + "\n\n");
        streams_.push_back(s);
        record.status = 200;
        records_.push_back(record);
        changed_.notify_all();
        answer.status = 200;
        answer.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
        // Runs on the session's thread after Answer has returned and released the lock, so it
        // takes the lock again itself. It shares ownership of the stream with streams_.
        answer.stream = [this, s](const std::function<bool(const std::string&)>& write,
                                  const std::function<bool()>& stopping) {
            auto lastSent = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lk(lock_);
            for (;;) {
                while (!s->out.empty() && !s->close) {
                    const std::string bytes = s->out.front();
                    s->out.pop_front();
                    // Sending may block on a slow client; without the lock, other requests and the
                    // test go on meanwhile and may add to the queue.
                    lk.unlock();
                    const bool ok = write(bytes);
                    lk.lock();
                    lastSent = std::chrono::steady_clock::now();
                    if (!ok) s->close = true;
                }
                if (s->close) break;
                lk.unlock();
                const bool stop = stopping();
                lk.lock();
                if (stop) break;
                if (keepAlive_.count() > 0 && std::chrono::steady_clock::now() - lastSent >= keepAlive_)
                    s->out.push_back("event: keep-alive\ndata: null\n\n");
                // Short slices: the server's stop and the client's going away are seen soon.
                changed_.wait_for(lk, std::chrono::milliseconds(50));
            }
            streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
            changed_.notify_all();
        };
        return answer;
    }
    if (request.method == "GET") {
        Json::Value copy = tree_;
        const Json::Value* node = FsNode(copy, parts, false);
        return finish(200, FsCompact(node ? *node : Json::Value()));
    }
    if (request.method == "PATCH") {
        Json::Value body;
        Json::CharReaderBuilder b;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(b.newCharReader());
        if (!reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &errors) ||
            !body.isObject())
            return finish(400, "{\"error\":\"Invalid data; couldn't parse JSON object.\"}");
        // Filled once, before storing, so the tree, the streams and the reply all carry the same
        // time.
        FsFillServerValues(body);
        for (const auto& name : body.getMemberNames()) {
            std::vector<std::string> child = parts;
            child.push_back(name);
            // Each member replaces one child and the others stay: {"a":1,"b":2} patched with
            // {"b":null,"c":3} becomes {"a":1,"c":3}.
            FsSet(tree_, child, body[name]);
        }
        Notify(record.path, body);
        return finish(200, silent ? "" : FsCompact(body));
    }
    if (request.method == "DELETE") {
        FsSet(tree_, parts, Json::Value());
        Notify(record.path, Json::Value());
        return finish(silent ? 204 : 200, silent ? "" : "null");
    }
    return finish(405, "{\"error\":\"method\"}");
}

}  // namespace zumitest
