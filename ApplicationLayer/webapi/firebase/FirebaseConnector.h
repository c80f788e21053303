#pragma once
// A small client of the Firebase realtime database REST protocol: one connector serves one
// database location with one auth token. Its requests (PATCH, GET, DELETE and a held-open
// event stream) run strictly one after another on the connector's own libcurl multi worker
// (zmt::multi_GETer), each request an URL getter with its own easy handle: the front
// request is the one on the wire, a failed PATCH or DELETE is retried with back-off before
// anything behind it runs, and a stream stays at the front until the connector is aborted or
// closed.
//
// The auth token rides in the query of every address, so no address with its query is ever
// logged or reported; only https is spoken, redirects included.
#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/webapi/ZumiFirebaseResult.h"
#include "ApplicationLayer/webapi/firebase/FirebaseEventParser.h"

namespace webapi {

class firebase : public std::enable_shared_from_this<firebase> {
public:
    using EventCallback = std::function<void(const Json::Value&)>;

    static std::shared_ptr<firebase> create(const std::string& baseUrl, const std::string& token);
    ~firebase();
    firebase(const firebase&) = delete;
    firebase& operator=(const firebase&) = delete;

    void patch(const std::string& path, const Json::Value& document);
    std::shared_ptr<firebase_result> get();
    std::shared_ptr<firebase_result> deleteAll();
    void deletePath(const std::string& path);
    // The callback gets {"type": event name, "data": parsed data} for every event, on the
    // connector's multi worker, inside the transfer's data callback.
    void listen(EventCallback callback);
    void setToken(const std::string& token);
    void close();
    void abort();
    bool isIdle();

    uint32_t failures();
    uint64_t lastSuccessMs();  // 0 before the first success and after an abort

    // base + "/" + path + ".json?auth=" + token, then "&print=silent" when asked.
    static std::string makeUrl(const std::string& base, const std::string& path, const std::string& token, bool silent);
    // The address as it may be logged: everything from "?" on left out.
    static std::string loggable(const std::string& url);

    // The install value "DefaultFirebaseHost" (https only; empty: no fallback host).
    static std::string defaultHost();
    // The milliseconds every connector and the channel measure with (GetTickMs by default);
    // a null function restores it.
    static void SetClockForTesting(std::function<uint64_t()> clock);
    static uint64_t NowMs();
    // The CA file transfers trust in place of the system's (empty: the usual one).
    static void SetCaFileForTesting(const std::string& path);
    static void SetDefaultHostForTesting(const std::string& host);

    struct Core;
    struct Request;

private:
    explicit firebase(std::shared_ptr<Core> core);
    std::shared_ptr<Request> make(int kind, std::string url);
    void task_add(std::shared_ptr<Request> request);
    // Requests know the state only weakly; a step running on the worker holds it for its
    // duration, so a connector released there ends cleanly.
    std::shared_ptr<Core> core_;
};

}  // namespace webapi
