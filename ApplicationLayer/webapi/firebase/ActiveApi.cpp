#include "ApplicationLayer/webapi/firebase/ActiveApi.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "ApplicationLayer/webapi/firebase/CallStatePublisher.h"
#include "ApplicationLayer/webapi/firebase/FirebaseMessages.h"
#include "ApplicationLayer/webapi/firebase/LogFunnel.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace webapi {

namespace {

std::mutex aaHolderLock;
std::shared_ptr<activeApi>* aaHolder = nullptr;  // guarded by aaHolderLock; never freed

bool AaIsServerValue(const Json::Value& v) {
    return v.isObject() && v.size() == 1 && v.isMember(".sv");
}

Json::Value AaServerTimestamp() {
    Json::Value v;
    v[".sv"] = "timestamp";
    return v;
}

std::string AaStyled(const Json::Value& v) { return v.toStyledString(); }

}  // namespace

bool merge(Json::Value& destination, const Json::Value& source) {
    if (!destination.isObject() && !destination.isNull()) return false;
    if (!source.isObject()) return false;
    for (const std::string& name : source.getMemberNames()) {
        const Json::Value& from = source[name];
        const Json::Value to = destination.isMember(name) ? destination[name] : Json::Value();
        if (from.isArray() || to.isArray()) continue;
        if (to.isNull()) {
            destination[name] = from;
        } else if (to.isObject() && from.isObject() && to.size() > 0 && from.size() > 0) {
            Json::Value merged = to;
            merge(merged, from);
            destination[name] = merged;
        } else {
            destination[name] = from;
        }
    }
    return true;
}

// The periodic tasks' wake-up: stop ends the waits at once.
struct activeApi::Timer {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
};

std::shared_ptr<activeApi> activeApi::instance() {
    std::lock_guard<std::mutex> g(aaHolderLock);
    if (!aaHolder) aaHolder = new std::shared_ptr<activeApi>(new activeApi);
    return *aaHolder;
}

void activeApi::resetInstance() {
    std::shared_ptr<activeApi> fresh(new activeApi), old;
    {
        std::lock_guard<std::mutex> g(aaHolderLock);
        if (!aaHolder) aaHolder = new std::shared_ptr<activeApi>();
        old = std::exchange(*aaHolder, fresh);
    }
    // The old one dies here, or with its last task.
}

activeApi::activeApi() : timer_(std::make_shared<Timer>()) {
    lastTick_ = static_cast<uint32_t>(firebase::NowMs());
    Json::Value initial(Json::objectValue);
    initial["logout"] = false;
    initial["state"] = "unknown";
    initial["uptime"] = 0;
    char os[256] = {};
    GetWindowsVersionText(os, sizeof os);
    initial["os"] = (ZumiFormat("%1%") % os).str();
    initial["ver"] = static_cast<Json::UInt>(std::max(0, GetAppBuildNumber()));
    initial["setupwizard"] = Json::Value();
    initial["last_msgid"] = Json::Value();
    initial["keepalive_timestamp"] = Json::Value();
    initial["call"] = Json::Value();
    initial["recording"] = Json::Value();
    full_ = initial;
    pending_ = initial;
}

activeApi::~activeApi() {
    stop();
    {
        std::lock_guard<std::mutex> g(timer_->lock);
        timer_->stopping = true;
    }
    timer_->wake.notify_all();
    if (timerThread_.joinable()) {
        if (timerThread_.get_id() == std::this_thread::get_id())
            timerThread_.detach();
        else
            timerThread_.join();
    }
}

bool activeApi::configured() {
    std::lock_guard<std::mutex> g(flagsLock_);
    return configured_;
}
bool activeApi::stopped() {
    std::lock_guard<std::mutex> g(flagsLock_);
    return stopped_;
}
bool activeApi::streamDropped() {
    std::lock_guard<std::mutex> g(streamLock_);
    return streamDropped_;
}
Json::Value activeApi::fullDocument() {
    std::lock_guard<std::recursive_mutex> g(publishLock_);
    return full_;
}

uint64_t activeApi::uptimeMs() {
    std::lock_guard<std::mutex> g(uptimeLock_);
    const uint32_t now = static_cast<uint32_t>(firebase::NowMs());
    if (now < lastTick_) {
        uptimeTotal_ += static_cast<uint32_t>(~lastTick_);
        lastTick_ = 0;
    }
    uptimeTotal_ += now - lastTick_;
    lastTick_ = now;
    return uptimeTotal_;
}

void activeApi::setUptimeMember(uint64_t uptime) {
    const int32_t ms = static_cast<int32_t>(static_cast<uint32_t>(uptime));
    Json::Value u;
    u["uptime"] = static_cast<Json::Int>(ms / 1000);
    merge(full_, u);
    merge(pending_, u);
}

void activeApi::configure(const std::string& stateUrl, const std::string& cmdUrl, const std::string& token,
                          Handler handler) {
    if (stateUrl.empty() || cmdUrl.empty() || token.empty()) return;
    {
        std::lock_guard<std::mutex> g(flagsLock_);
        if (stopped_) return;
        if (configured_) {
            publisher_->setToken(token);
            listener_->setToken(token);
            commands_->setToken(token);
            token_ = token;
            return;
        }
        stateUrl_ = stateUrl;
        cmdUrl_ = cmdUrl;
        token_ = token;
        handler_ = std::move(handler);
        publisher_ = firebase::create(stateUrl, token);
        listener_ = firebase::create(cmdUrl, token);
        commands_ = firebase::create(cmdUrl, token);
    }
    {
        std::lock_guard<std::mutex> g(streamLock_);
        streamDropped_ = true;
    }
    callstate::install_observer();
    {
        std::lock_guard<std::mutex> g(flagsLock_);
        configured_ = true;
    }
    zumiLog("activeApi::configure purge stale command queue", 2);
    if (!stopped()) {
        std::string ignored;
        // Bounded: an unreachable database must not hold the web API's commands for ever.
        if (!commands_->deleteAll()->wait_for(std::chrono::milliseconds(kPollWaitMs), ignored))
            zumiLog("activeApi::configure: the purge did not complete; going on", 1);
    }
    keepalivePublish();
    zumiLog("activeApi::configure observe command queue", 2);
    {
        std::lock_guard<std::mutex> g(queueLock_);
        lastActivity_ = firebase::NowMs();
    }
    restartStream();
    observeCommandQueue();
    startTimer();
}

void activeApi::startTimer() {
    std::weak_ptr<activeApi> weak = weak_from_this();
    std::shared_ptr<Timer> timer = timer_;
    timerThread_ = std::thread([weak, timer] {
        using clock = std::chrono::steady_clock;
        auto nextKeepalive = clock::now() + std::chrono::milliseconds(10010);
        auto nextWatch = clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                std::unique_lock<std::mutex> g(timer->lock);
                const auto due = std::min(nextKeepalive, nextWatch);
                timer->wake.wait_until(g, due, [&] { return timer->stopping; });
                if (timer->stopping) return;
            }
            std::shared_ptr<activeApi> self = weak.lock();
            if (!self || self->stopped()) return;
            const auto now = clock::now();
            if (now >= nextKeepalive) nextKeepalive = now + std::chrono::milliseconds(self->keepalivePublish());
            if (now >= nextWatch) {
                self->observeCommandQueue();
                nextWatch = clock::now() + std::chrono::seconds(5);
            }
        }
    });
}

void activeApi::restartStream() {
    std::lock_guard<std::mutex> g(streamLock_);
    if (stopped() || !streamDropped_) return;
    streamDropped_ = false;
    std::shared_ptr<activeApi> self = shared_from_this();
    listener_->listen([self](const Json::Value& event) { self->commandQueueCallback(event); });
}

void activeApi::commandQueueCallback(const Json::Value& event) {
    if (stopped()) return;
    const std::string type = event.get("type", "").isString() ? event.get("type", "").asString() : std::string();
    const Json::Value data = event.get("data", Json::Value());
    if (type == "put") {
        std::string why;
        const Json::Value entries = QueueEntriesOfPut(data, &why);
        if (!why.empty()) {
            zumiLog("activeApi::commandQueueCallback - put:" + why, 0);
            return;
        }
        if (!entries.isNull()) processEntries(entries);
    } else if (type == "patch") {
        zumiLog((ZumiFormat("activeApi::commandQueueCallback - Unexpected use: patch, cmd_date = %1%") %
                 AaStyled(zplat::JsonBlankSecrets(data)))
                    .str(),
                1);
    } else if (type == "keep-alive") {
    } else if (type == "cancel") {
        zumiLog("activeApi::commandQueueCallback - Unexpected: cancel", 1);
    } else if (type == "auth_revoked") {
        zumiLog("activeApi::commandQueueCallback - Unexpected: auth_revoked", 1);
    } else if (type == "get_poll") {
        if (!data.isNull()) processEntries(data);
    } else {
        zumiLog("activeApi::commandQueueCallback - Unexpected: Invalid command " + type, 0);
    }
}

void activeApi::processEntries(const Json::Value& entries) {
    if (!entries.isObject()) return;
    std::lock_guard<std::mutex> g(queueLock_);
    const std::string lastBefore = lastProcessedKey_;
    for (const std::string& key : QueueEntryKeys(entries)) {
        if (key <= lastBefore) {
            commands_->deletePath(key);
            continue;
        }
        if (key <= lastProcessedKey_) continue;  // the same key twice in one set cannot be, but never run twice
        const Json::Value& value = entries[key];
        Json::Value parsed;
        std::string errors;
        if (!ReadQueuedCommand(value, parsed, &errors)) {
            // Its first 512 bytes, ending at a whole letter: a command may carry text in any script.
            std::string shown = value.isString() ? value.asString().substr(0, 513) : AaStyled(value);
            if (value.isString()) Utf8CutAtCharacter(shown, 512);
            zumiLog((ZumiFormat("webapi::activeApi::commandQueueCallback :: error parsing json %1% %2%") %
                     zplat::JsonTextBlankSecrets(shown) % errors)
                        .str(),
                    0);
            continue;
        }
        if (handler_) handler_(parsed);
        lastActivity_ = firebase::NowMs();
        lastProcessedKey_ = key;
        restartStream();
        commands_->deletePath(key);
    }
}

void activeApi::observeCommandQueue() {
    if (stopped()) return;
    try {
        uint64_t last;
        {
            std::lock_guard<std::mutex> g(queueLock_);
            last = lastActivity_;
        }
        if (firebase::NowMs() - last < kQuietMs) return;
        {
            std::lock_guard<std::mutex> g(streamLock_);
            if (!streamDropped_) {
                streamDropped_ = true;
                zumiLog("activeApi::observeCommandQueue: no command for five minutes; polling the queue", 2);
                listener_->abort();
                return;
            }
        }
        std::string body;
        if (!commands_->get()->wait_for(std::chrono::milliseconds(kPollWaitMs), body)) return;
        if (body.empty()) return;
        Json::Value value;
        std::string errors;
        if (!ReadPolledQueue(body, value, &errors)) {
            zumiLog("activeApi::observeCommandQueue: the polled queue is not JSON: " + errors, 0);
            return;
        }
        if (value.isNull()) return;
        Json::Value event;
        event["type"] = "get_poll";
        event["data"] = value;
        commandQueueCallback(event);
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("activeApi::observeCommandQueue error - %1%") % e.what()).str(), 0);
    } catch (...) {
        zumiLog("activeApi::observeCommandQueue error - Unknown exception", 0);
    }
}

void activeApi::publishTree(const std::string& path, Json::Value document) {
    for (const std::string& name : document.getMemberNames()) {
        const Json::Value& value = document[name];
        if (value.isObject() && !AaIsServerValue(value)) {
            publishTree(path + "/" + UrlEncode(UrlEncode(name)), value);
            document.removeMember(name);
        }
    }
    if (document.size() > 0) publisher_->patch(path, document);
}

void activeApi::publishDocument(Json::Value document) {
    if (stopped() || !configured()) return;
    {
        std::lock_guard<std::mutex> g(counterLock_);
        ++counter_;
        document["last_msgid"] = static_cast<Json::UInt>(counter_);
    }
    document["keepalive_timestamp"] = AaServerTimestamp();
    zumiLog("activeApi patch " + AaStyled(document), 3);
    publishTree("", document);
}

void activeApi::updateStateLocked(const Json::Value& object) {
    merge(full_, object);
    merge(pending_, object);
    if (!configured()) return;
    if (publisher_->failures() > 0 && firebase::NowMs() - publisher_->lastSuccessMs() > 60000) {
        zumiLog("activeApi: the state document could not be written for a minute; sending all of it again", 1);
        publisher_->abort();
        publishDocument(full_);
    } else {
        keepaliveDue_ = false;
        const uint64_t up = uptimeMs();
        lastPublishUptime_ = static_cast<int32_t>(static_cast<uint32_t>(up));
        setUptimeMember(up);
        publishDocument(pending_);
    }
    pending_ = Json::Value(Json::objectValue);
}

void activeApi::updateState(const Json::Value& object) {
    if (stopped()) return;
    std::lock_guard<std::recursive_mutex> g(publishLock_);
    updateStateLocked(object);
}

void activeApi::updateCallState(const std::string& accountName, const std::string& state, const std::string& detail) {
    if (accountName.empty() || stopped()) return;
    Json::Value record;
    record["state"] = state;
    record["detail"] = detail;
    record["tag"] = getUsernameTag(accountName);
    if (state == "established") record["established_ts"] = AaServerTimestamp();
    if (state == "terminated") record["terminated_ts"] = AaServerTimestamp();
    std::lock_guard<std::recursive_mutex> g(publishLock_);
    const Json::Value calls = full_.get("call", Json::Value());
    if (calls.isObject()) {
        bool allEnded = true;
        for (const auto& name : calls.getMemberNames())
            if (!(calls[name].isObject() && calls[name].get("state", "").isString() &&
                  calls[name]["state"].asString() == "terminated"))
                allEnded = false;
        if (allEnded) {
            Json::Value clear;
            clear["call"] = Json::Value();
            updateStateLocked(clear);
        }
    }
    Json::Value update;
    update["call"][accountName] = record;
    updateStateLocked(update);
}

uint32_t activeApi::keepalivePublish() {
    if (stopped()) return 10010;
    std::lock_guard<std::recursive_mutex> g(publishLock_);
    const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(uptimeMs()) - static_cast<uint32_t>(lastPublishUptime_));
    const bool due = diff < 0 || diff >= 10000;
    if (due) {
        keepaliveDue_ = true;
        if (configured()) {
            const uint64_t up = uptimeMs();
            lastPublishUptime_ = static_cast<int32_t>(static_cast<uint32_t>(up));
            setUptimeMember(up);
            publishDocument(pending_);
            pending_ = Json::Value(Json::objectValue);
            keepaliveDue_ = false;
        }
        return 10010;
    }
    return static_cast<uint32_t>(diff) + 10;
}

void activeApi::stop() {
    std::shared_ptr<firebase> publisher, listener, commands;
    {
        std::lock_guard<std::mutex> g(flagsLock_);
        if (!configured_ || stopped_) return;
        publisher = publisher_;
        listener = listener_;
        commands = commands_;
    }
    listener->close();
    commands->close();
    {
        Json::Value blank;
        blank["state"] = "";
        updateState(blank);
        Json::Value closed;
        closed["state"]["closed"] = "";
        updateState(closed);
    }
    {
        std::lock_guard<std::mutex> g(flagsLock_);
        stopped_ = true;
    }
    {
        std::lock_guard<std::mutex> g(timer_->lock);
        timer_->stopping = true;
    }
    timer_->wake.notify_all();
    // The closing state gets up to 2 s to reach the database.
    for (int i = 0; i < 20 && !(publisher->isIdle() && listener->isIdle() && commands->isIdle()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    publisher->close();
    if (timerThread_.joinable() && timerThread_.get_id() != std::this_thread::get_id()) timerThread_.join();
}

}  // namespace webapi

void RegisterActiveApi() {
    webapi::ActiveApiHooks& hooks = webapi::ActiveApi();
    hooks.configure = [](const std::string& stateUrl, const std::string& cmdUrl, const std::string& token,
                         std::function<void(const Json::Value&)> commands, const std::string&) {
        webapi::activeApi::instance()->configure(stateUrl, cmdUrl, token, std::move(commands));
    };
    hooks.publish = [](const Json::Value& state) { webapi::activeApi::instance()->updateState(state); };
    hooks.stop = [] {
        webapi::activeApi::instance()->stop();
        webapi::activeApi::resetInstance();
    };
    hooks.startLogFunnel = [](const std::string& user) { LogFunnel::Start(user); };
    hooks.stopLogFunnel = [] { LogFunnel::Stop(); };
}
