#pragma once
// A Firebase realtime database in miniature, behind an HttpsTestServer: "<prefix><path>.json"
// with "?auth=<token>" checked, GET, PATCH and DELETE of a JSON tree ({".sv": "timestamp"}
// filled with the server's clock), and held-open "text/event-stream" answers that send the
// location's "put" at start and every later change under it. A test scripts the answers:
// failures, a 307, raw bytes on the open streams, closing them.
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/HttpsTestServer.h"

namespace zumitest {

class FirebaseStandIn {
public:
    struct Record {
        std::string method;
        std::string target;  // as sent (the auth token in it)
        std::string path;    // the tree path, decoded once: "/cmd/a"
        std::string body;
        bool stream = false;
        bool authorised = false;
        int status = 0;
        std::chrono::steady_clock::time_point at;
    };

    FirebaseStandIn(HttpsTestServer& server, std::string token, std::string prefix = "/fb");
    ~FirebaseStandIn();

    // "https://127.0.0.1:<port><prefix><location>": a location for the client.
    std::string Url(const std::string& location) const;
    const std::string& Token() const { return token_; }
    // A token of one user's own: it reaches only the given locations and what lies below
    // them, as the database's rules give each signed-in user their own part of the tree.
    void Grant(const std::string& token, std::vector<std::string> locations);

    Json::Value Read(const std::string& path) const;
    // Sets the node and tells open streams, as a web page writing the database would.
    void Write(const std::string& path, const Json::Value& value);

    std::vector<Record> Requests() const;
    // Waits until `pred` holds for the requests (bounded); true when it did.
    bool WaitFor(const std::function<bool(const std::vector<Record>&)>& pred, std::chrono::milliseconds limit) const;

    // The next `count` requests of `method` (streams: "STREAM") get `status`.
    void FailNext(const std::string& method, int status, int count);
    void ClearFailures();
    // The next stream request is answered 307 to `location`.
    void RedirectNextStream(const std::string& location);
    // Raw bytes to every open stream, as they stand.
    void SendRaw(const std::string& bytes);
    // Ends every open stream.
    void CloseStreams();
    int OpenStreams() const;
    // A "keep-alive" event on open streams this often (0: none).
    void SetKeepAliveInterval(std::chrono::milliseconds interval);
    // The answer to a request of the server's that no route took (the stand-in is the server's
    // fallback; a server that also serves other unrouted paths passes the rest on to this).
    TestResponse Answer(const TestRequest& request);

private:
    struct Stream {
        std::string location;
        std::deque<std::string> out;
        bool close = false;
    };
    void Notify(const std::string& changedPath, const Json::Value& value);  // under lock_

    HttpsTestServer& server_;
    std::string token_, prefix_;
    std::map<std::string, std::vector<std::string>> grants_;  // token -> its locations
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    Json::Value tree_;
    std::vector<Record> records_;
    std::map<std::string, std::deque<int>> failures_;
    std::deque<std::string> redirects_;
    std::vector<std::shared_ptr<Stream>> streams_;
    std::chrono::milliseconds keepAlive_{0};
};

}  // namespace zumitest
