#pragma once
// The web service's analytics and log storage as a test server plays them: the message-queue
// routes of one project ("POST /3/projects/<id>/queues/<queue>/messages", answered 201 when the
// OAuth token and the body's form are right) on the primary and the fallback host, and the
// log bucket's form upload (answered 204). Records and uploads are kept for the test to read.
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/HttpsTestServer.h"

namespace zumitest {

class AnalyticsStandIn {
public:
    struct Record {
        std::string host;   // the Host header: "zodezu.<domain>" or "zodezu2.<domain>"
        std::string queue;
        Json::Value record;  // the message's body, parsed
        std::string text;    // the same as sent
    };
    struct Upload {
        std::vector<std::string> fieldOrder;
        std::map<std::string, std::string> fields;  // "file" holds the file's bytes
        std::string fileName;
    };

    static constexpr char kProjectId[] = "5f0c2a9e4b1d7c3a8e6f0b21";
    static constexpr char kToken[] = "Zt7QpL2xWm9Rk4Vb8Nc3";
    static constexpr char kLogPath[] = "/zumi-logs/";

    // The routes on server; the queues named in zumiConstants.h.
    explicit AnalyticsStandIn(HttpsTestServer& server);

    // What the client is given to reach this stand-in: the domain ("localhost:<port>"; libcurl
    // takes every name under localhost for the loopback address) and the log bucket.
    std::string Domain() const;
    std::string LogUrl() const;
    // The certificate names the server needs for both hosts.
    static std::vector<std::string> CertificateNames();
    // The parameters that send a client here: for the pre-login and the post-login answers.
    Json::Value PreLoginParameters() const;
    Json::Value PostLoginParameters() const;

    std::vector<Record> Records() const;
    std::vector<Json::Value> RecordsOf(const std::string& queue) const;
    // Named events of "zodezu_events" with this name.
    std::vector<Json::Value> EventsNamed(const std::string& name) const;
    std::vector<Upload> Uploads() const;
    // Requests of each kind that arrived, answered or refused.
    int QueueRequests() const { return queueRequests_.load(); }
    int UploadRequests() const { return uploadRequests_.load(); }
    // Waits (bounded) until done holds over the records.
    bool WaitFor(const std::function<bool(const std::vector<Record>&)>& done, std::chrono::milliseconds limit) const;

    // Forgets what arrived and answers normally again.
    void Clear();

    // While stalled, queue requests get no answer (for at most a minute each).
    void Stall();
    void Release();

    // Answers: the primary and the fallback host's status, the bucket's.
    std::atomic<int> primaryStatus{201}, fallbackStatus{201}, uploadStatus{204};

private:
    TestResponse OnQueue(const std::string& queue, const TestRequest& request);
    TestResponse OnUpload(const TestRequest& request);

    HttpsTestServer& server_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stalled_ = false;
    std::vector<Record> records_;
    std::vector<Upload> uploads_;
    std::atomic<int> queueRequests_{0}, uploadRequests_{0};
};

// The form parts of a multipart/form-data body; false when it is not one.
bool ParseMultipartForm(const std::string& contentType, const std::string& body, AnalyticsStandIn::Upload& out);

}  // namespace zumitest
