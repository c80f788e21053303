#pragma once
// The active web API channel: a web page of the service drives the running client through a
// command queue in a Firebase realtime database and watches its state in a document there.
// The client drains the queue (a held-open event stream while commands keep coming, polls
// every 5 s after five quiet minutes), hands each entry to the web API's command execution
// and keeps the state document up to date: its own state, its uptime, a keep-alive and the
// calls of its accounts.
#include <json/value.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ApplicationLayer/webapi/firebase/FirebaseConnector.h"

namespace webapi {

// The state document's merge: a null in `source` replaces, two non-empty objects merge
// member by member, anything else replaces. Arrays are refused (false, nothing changed).
bool merge(Json::Value& destination, const Json::Value& source);

class activeApi : public std::enable_shared_from_this<activeApi> {
public:
    using Handler = std::function<void(const Json::Value&)>;

    static std::shared_ptr<activeApi> instance();
    // A fresh, unconfigured channel in place of the current one.
    static void resetInstance();

    ~activeApi();

    // Ignored unless all three texts are non-empty; a second call only renews the token.
    void configure(const std::string& stateUrl, const std::string& cmdUrl, const std::string& token, Handler handler);
    void stop();
    void updateState(const Json::Value& object);
    void updateCallState(const std::string& accountName, const std::string& state, const std::string& detail);

    // One run of each periodic task (the timer runs them; tests drive them directly).
    // keepalivePublish returns the milliseconds until its next run.
    uint32_t keepalivePublish();
    void observeCommandQueue();
    void commandQueueCallback(const Json::Value& event);

    bool configured();
    bool stopped();
    bool streamDropped();
    Json::Value fullDocument();

    // The milliseconds after the last command at which the stream is dropped for polls.
    static constexpr uint64_t kQuietMs = 300000;
    // The longest the watchdog waits for its poll (a deletion retried with back-off ahead of
    // it must not hold the watchdog for ever).
    static constexpr uint32_t kPollWaitMs = 30000;

    struct Timer;

private:
    activeApi();
    uint64_t uptimeMs();
    void setUptimeMember(uint64_t uptime);
    void publishDocument(Json::Value document);  // under the publish lock
    void publishTree(const std::string& path, Json::Value document);
    void updateStateLocked(const Json::Value& object);
    void restartStream();
    void processEntries(const Json::Value& entries);
    void startTimer();

    std::shared_ptr<firebase> publisher_, listener_, commands_;
    std::string stateUrl_, cmdUrl_, token_;
    Handler handler_;

    std::mutex flagsLock_;  // configured, stopped, the connectors' pointers
    bool stopped_ = false;
    bool configured_ = false;

    std::mutex counterLock_;
    uint32_t counter_ = 0;

    std::mutex uptimeLock_;
    uint64_t uptimeTotal_ = 0;
    uint32_t lastTick_ = 0;

    std::mutex queueLock_;
    uint64_t lastActivity_ = 0;
    std::string lastProcessedKey_;

    std::mutex streamLock_;
    bool streamDropped_ = true;

    std::recursive_mutex publishLock_;
    Json::Value full_, pending_;
    bool keepaliveDue_ = false;
    int32_t lastPublishUptime_ = 0;

    std::shared_ptr<Timer> timer_;
    std::thread timerThread_;
};

}  // namespace webapi

// Puts the channel and the log funnel behind the web API's hooks.
void RegisterActiveApi();
