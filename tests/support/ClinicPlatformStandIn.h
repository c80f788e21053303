#pragma once
// A clinic platform's web API on a test HTTPS server, under a path of its own: sign-in with
// expiring tokens, refresh, sign-out, keep-alive, the visit list, and take, events and close
// of each visit it lists, recorded. Each user signed in holds a token of their own (a new
// sign-in or refresh replaces only that user's); a request with a token it no longer accepts
// (or none, or another platform's key) is answered 401 with a JSON error, as the real
// platforms do.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/HttpsTestServer.h"

namespace zumitest {

class ClinicPlatformStandIn {
public:
    struct Recorded {
        std::string path;  // below the platform's base, without the query
        Json::Value body;  // null for a body that is no JSON
        std::string token;
    };

    // The routes answer from this object's members: a request still in flight (a keep-alive
    // the client sent as it stopped) must not be served once they are gone.
    ~ClinicPlatformStandIn() { server_.Stop(); }
    ClinicPlatformStandIn(const ClinicPlatformStandIn&) = delete;
    ClinicPlatformStandIn& operator=(const ClinicPlatformStandIn&) = delete;

    ClinicPlatformStandIn(HttpsTestServer& server, std::string base, std::string apiKey)
        : server_(server), base_(std::move(base)), apiKey_(std::move(apiKey)) {
        routes_ = base_.empty() || base_.back() != '/' ? base_ + "/" : base_;
        Route("users/login", [this](const TestRequest& r, const Json::Value& body) {
            if (refuseLogin || (!password.empty() && body["password"].asString() != password) ||
                body["username"].asString().empty())
                return Error(403, "login refused");
            return Issue(body["username"].asString());
        }, false);
        Route("tokens/refresh", [this](const TestRequest&, const Json::Value& body) {
            std::string user;
            bool known = false;
            {
                std::lock_guard<std::mutex> g(lock_);
                for (const auto& [who, session] : sessions_)
                    if (!body["refresh_token"].asString().empty() && session.refresh == body["refresh_token"].asString()) {
                        user = who;
                        known = true;
                    }
            }
            if (refuseRefresh || !known) return Error(401, "refresh refused");
            return Issue(user);
        }, false);
        Route("users/logout", [](const TestRequest&, const Json::Value&) { return TestResponse{204, {}, ""}; }, false);
        Route("users/alive", [this](const TestRequest&, const Json::Value&) {
            TestResponse r = Json(Json::Value(Json::objectValue));
            r.delay = aliveDelay;
            return r;
        });
        Route("visits.json", [this](const TestRequest&, const Json::Value&) {
            std::lock_guard<std::mutex> g(lock_);
            Json::Value reply;
            reply["data"] = Json::Value(Json::arrayValue);
            for (const auto& v : visits_) reply["data"].append(v);
            TestResponse r = Json(reply);
            r.delay = visitsDelay;
            return r;
        }, true, "GET");
    }

    std::string BaseUrl() const { return server_.Url(base_); }
    // An account's parameters (as the web service's "/api/settings" gives them) in which the
    // account works for this platform, named `name` with the title `title`.
    Json::Value AccountParameters(const std::string& name, const std::string& title) const {
        Json::Value parameters;
        parameters["gdpr_accepted"] = true;
        Json::Value module;
        module["type"] = "clinic_dashboard";
        module["version"] = 1;
        module["api_endpoint"] = BaseUrl();
        module["api_key"] = apiKey_;
        module["title"] = title;
        parameters["modules"][name].append(module);
        return parameters;
    }
    const std::string& ApiKey() const { return apiKey_; }

    // A visit as the list gives it; its take, events and close are answered from now on.
    void AddVisit(const Json::Value& visit) {
        const std::string id = visit["id"].asString();
        {
            std::lock_guard<std::mutex> g(lock_);
            visits_.push_back(visit);
        }
        for (const char* action : {"/take", "/events"})
            Route("visits/" + id + action, [](const TestRequest&, const Json::Value&) {
                return Json(Json::Value(Json::objectValue));
            });
        // A closed visit leaves the list, as on the real platforms; a refused close keeps it.
        Route("visits/" + id + "/close", [this, id](const TestRequest&, const Json::Value&) {
            std::lock_guard<std::mutex> g(lock_);
            if (!closeRefusal_.empty()) return Error(500, closeRefusal_);
            visits_.erase(std::remove_if(visits_.begin(), visits_.end(),
                                         [&](const Json::Value& v) { return v["id"].asString() == id; }),
                          visits_.end());
            return Json(Json::Value(Json::objectValue));
        });
    }
    // The visit leaves the list, as when another provider or the platform ended it.
    void RemoveVisit(const std::string& id) {
        std::lock_guard<std::mutex> g(lock_);
        visits_.erase(std::remove_if(visits_.begin(), visits_.end(),
                                     [&](const Json::Value& v) { return v["id"].asString() == id; }),
                      visits_.end());
    }
    // Non-empty: each close of a visit is refused with this message; empty: closes succeed.
    void RefuseClose(const std::string& message) {
        std::lock_guard<std::mutex> g(lock_);
        closeRefusal_ = message;
    }
    // The tokens handed out so far stop being accepted.
    void RevokeTokens() {
        std::lock_guard<std::mutex> g(lock_);
        token_.clear();
        sessions_.clear();
    }
    // The token in use, and a token (expired or not) the platform accepts from now on.
    std::string Token() {
        std::lock_guard<std::mutex> g(lock_);
        return token_;
    }
    void Accept(const std::string& token, const std::string& refresh) {
        std::lock_guard<std::mutex> g(lock_);
        token_ = token;
        sessions_[std::string()] = {token, refresh};
    }
    // True when `token` is one the platform accepts now (a signed-in user's newest).
    bool Accepts(const std::string& token) {
        std::lock_guard<std::mutex> g(lock_);
        return !token.empty() &&
               std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.second.token == token; });
    }
    std::vector<Recorded> Requests(const std::string& path = {}) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Recorded> out;
        for (const auto& r : recorded_)
            if (path.empty() || r.path == path) out.push_back(r);
        return out;
    }
    size_t Count(const std::string& path) { return Requests(path).size(); }

    // Seconds of validity of the tokens handed out.
    int64_t tokenLifetime = 3600;
    int64_t refreshLifetime = 86400;
    bool refuseLogin = false;
    bool refuseRefresh = false;
    // How long the keep-alive's answer waits (a platform that is slow to answer).
    std::chrono::milliseconds aliveDelay{0};
    // How long the visit list's answer waits.
    std::chrono::milliseconds visitsDelay{0};
    std::string password;  // empty: any password signs in

private:
    using Handler = std::function<TestResponse(const TestRequest&, const Json::Value&)>;

    static TestResponse Json(const Json::Value& v) {
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        return TestResponse{200, {{"Content-Type", "application/json"}}, Json::writeString(w, v)};
    }
    static TestResponse Error(int status, const std::string& message) {
        Json::Value e;
        e["code"] = status;
        e["message"] = message;
        TestResponse r = Json(e);
        r.status = status;
        return r;
    }
    TestResponse Issue(const std::string& user) {
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        Json::Value reply;
        {
            std::lock_guard<std::mutex> g(lock_);
            ++issued_;
            token_ = "tok-" + std::to_string(issued_);
            const std::string refresh = "ref-" + std::to_string(issued_);
            sessions_[user] = {token_, refresh};
            reply["data"]["token"] = token_;
            reply["data"]["expiry"] = static_cast<Json::Int64>(now + tokenLifetime);
            reply["data"]["refresh_token"]["token"] = refresh;
            reply["data"]["refresh_token"]["expiry"] = static_cast<Json::Int64>(now + refreshLifetime);
        }
        return Json(reply);
    }
    void Route(const std::string& path, Handler handler, bool needsToken = true, const std::string& method = "POST") {
        server_.Route(method, routes_ + path, [this, path, handler, needsToken](const TestRequest& r) {
            Json::Value body;
            Json::CharReaderBuilder reader;
            std::string errors;
            std::istringstream in(r.body);
            if (!r.body.empty() && !Json::parseFromStream(reader, in, &body, &errors)) body = Json::Value();
            {
                std::lock_guard<std::mutex> g(lock_);
                recorded_.push_back({path, body, r.Header("X-ApiToken")});
                const std::string token = r.Header("X-ApiToken");
                const bool accepted = !token.empty() && std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& s) {
                                          return s.second.token == token;
                                      });
                if (needsToken && (r.Header("X-ApiKey") != apiKey_ || !accepted))
                    return Error(401, "token not accepted");
                if (r.Header("X-ApiKey") != apiKey_) return Error(401, "unknown key");
            }
            return handler(r, body);
        });
    }

    HttpsTestServer& server_;
    const std::string base_;  // as the platform's parameters give it, with or without a final "/"
    std::string routes_;
    const std::string apiKey_;
    std::mutex lock_;
    std::vector<Json::Value> visits_;
    std::vector<Recorded> recorded_;
    struct Session {
        std::string token, refresh;
    };
    std::map<std::string, Session> sessions_;  // by user name
    std::string token_;                          // the newest handed out
    std::string closeRefusal_;
    int issued_ = 0;
};

}  // namespace zumitest
