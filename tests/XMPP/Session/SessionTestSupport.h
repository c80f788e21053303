#pragma once
// What the session's tests share: a steady clock the test drives (frozen, stepped or fast), a
// saved sign-in in memory, the settings that point a session at a test Prosody, and waits for
// the session's events.
#include <gloox/jid.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Platform/Clock.h"
#include "Tools/Windows/ZumiSystem.h"
#include "Tools/dispatch/scheduler.h"
#include "support/LogCapture.h"
#include "support/MemoryLoginStore.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"
#include "support/WaitUntil.h"

namespace sessiontest {

using namespace std::chrono_literals;

// The steady clock (and every timed rule of the session with it) runs as the test says: at
// `rate` times real time (0: frozen), moved on by Advance.
class TestClock {
public:
    explicit TestClock(int rate = 0) : rate_(rate) {
        realBase_ = std::chrono::steady_clock::now();
        virtualBase_ = realBase_;
        zplat::SetSteadyClockForTesting([this] { return Now(); });
        zmt::dispatch::internal::scheduler_set_max_wait(2ms);
    }
    ~TestClock() {
        zplat::SetSteadyClockForTesting(nullptr);
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    std::chrono::steady_clock::time_point Now() {
        std::lock_guard<std::mutex> g(lock_);
        return virtualBase_ + (std::chrono::steady_clock::now() - realBase_) * rate_;
    }
    void Advance(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> g(lock_);
        Rebase();
        virtualBase_ += by;
    }
    void SetRate(int rate) {
        std::lock_guard<std::mutex> g(lock_);
        Rebase();
        rate_ = rate;
    }

private:
    void Rebase() {
        const auto real = std::chrono::steady_clock::now();
        virtualBase_ += (real - realBase_) * rate_;
        realBase_ = real;
    }

    std::mutex lock_;
    std::chrono::steady_clock::time_point realBase_, virtualBase_;
    int rate_;
};

// Points sessions at a test server for one scope: the domain, 127.0.0.1 and the port, the
// authorities, the fixed resource, a saved sign-in in memory and the account database in a
// folder of its own (each test's server makes a new key). Everything goes back after.
class SessionSettings {
public:
    SessionSettings(const std::string& domain, uint16_t port, const std::string& caBundle)
        : store(std::make_shared<zumitest::MemoryLoginStore>()) {
        NetworkChangeWatch();  // as the program does at start: a closed socket gives EPIPE, not SIGPIPE
        StopDatabase();
        DatabaseService::SetFoldersForTesting(databaseFolder.path(), databaseFolder.path());
        ZumiResetCommandLineForTesting();
        ZumiCommandLine().xmppServerAddress = ZumiHostPort{"127.0.0.1", port};
        SetCurrentXmppDomain(domain);
        XMPP::SetCaBundle(caBundle);
        ZumiRuntimeSettings::Instance().fixedResource = true;
        LoginSettingsStore::Register(store);
    }
    explicit SessionSettings(const xmpprig::ProsodyServer& server)
        : SessionSettings(server.domain(), server.c2sPort(), server.caFile()) {}
    ~SessionSettings() {
        StopDatabase();
        DatabaseService::SetFoldersForTesting("", "");
        LoginSettingsStore::Register(nullptr);
        XMPP::SetCaBundle(std::string());
        XMPP::SetBoshPort(0);
        XMPP::SetStatusUrl(std::string());
        ZumiResetCommandLineForTesting();
        ZumiRuntimeSettings::Instance().ResetToStartValues();
    }
    SessionSettings(const SessionSettings&) = delete;
    SessionSettings& operator=(const SessionSettings&) = delete;

    static void StopDatabase() {
        if (auto service = DatabaseService::Instance()) service->StopService();
    }

    zumi_test::TempFolder databaseFolder{"zumi-session-db"};
    std::shared_ptr<zumitest::MemoryLoginStore> store;
};

// A session of `user` on the domain, started.
inline std::unique_ptr<XMPP::State> StartedSession(const std::string& user, const std::string& password) {
    auto session = std::make_unique<XMPP::State>(user + "@" + XMPP::XmppDomain(), password, "pc", "Zumi", false);
    session->StartSession();
    return session;
}

// The full address the signed-in session's client has now (empty while it has none).
inline std::string ClientFullJid(XMPP::State& session) {
    std::string full;
    session.WithClient([&](XMPP::ZumiClient* c) {
        if (c) full = c->jid().full();
    });
    return full;
}

// Waits, within `limit` of real time, until the session's own queue has run all the work queued
// on it before this call (the follow-ups of a disconnect, among others).
inline bool SessionQueueCaughtUp(XMPP::State& session, std::chrono::milliseconds limit = 20s) {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    session.PostRoomTask("test: behind the queued work", 0ms, [ran] { ran->set_value(); });
    return done.wait_for(limit) == std::future_status::ready;
}

// The next event the session queued, within `limit` of real time.
inline std::optional<XMPP::Event> NextEvent(XMPP::State& session, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto event = session.Events().TryPop()) return event;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

// The events the session queues, in order, until `last` accepts one (the last element then)
// or `limit` of real time has passed.
inline std::vector<XMPP::Event> EventsUntil(XMPP::State& session, const std::function<bool(const XMPP::Event&)>& last,
                                            std::chrono::milliseconds limit = 10s) {
    std::vector<XMPP::Event> events;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto event = session.Events().TryPop()) {
            events.push_back(std::move(*event));
            if (last(events.back())) return events;
            continue;
        }
        if (std::chrono::steady_clock::now() > end) return events;
        std::this_thread::sleep_for(2ms);
    }
}

// The first event of type T that `match` accepts, waiting up to `limit`; others are dropped.
template <class T>
std::optional<T> NextOf(XMPP::State& session, const std::function<bool(const T&)>& match = nullptr,
                        std::chrono::milliseconds limit = 10s) {
    auto events = EventsUntil(
        session,
        [&](const XMPP::Event& e) {
            const T* t = std::get_if<T>(&e);
            return t && (!match || match(*t));
        },
        limit);
    if (events.empty() || !std::holds_alternative<T>(events.back())) return std::nullopt;
    const T& t = std::get<T>(events.back());
    if (match && !match(t)) return std::nullopt;
    return t;
}

using zumi_test::WaitUntil;

// The reason of the next disconnection event (other events are skipped); none in time: -1.
inline int NextDisconnectReason(XMPP::State& session, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto event = NextEvent(session, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now()));
        if (!event) break;
        if (auto* d = std::get_if<XMPP::DisconnectionEvent>(&*event)) return static_cast<int>(d->reason);
    }
    return -1;
}

// The sign-in sequence has ended once the carbons, privacy-list and roster answers are in (in
// any order): from then on the session sends nothing of its own that could race with a test's
// stanzas or clock moves.
inline bool WaitSignInSequence(zumi_test::LogCapture& log, std::chrono::milliseconds limit = 10s) {
    return log.WaitFor("XMPP: message carbons ", limit) && log.WaitFor("handlePrivacyListResult", limit) &&
           log.WaitFor("XmppRosterListener::handleRoster", limit);
}

// Runs the session's worker closures and keeps its other events, as the event worker would.
class Pump {
public:
    explicit Pump(XMPP::State& session) : session_(session), thread_([this] { Run(); }) {}
    ~Pump() {
        stop_ = true;
        thread_.join();
    }

    template <class T>
    std::optional<T> WaitFor(const std::function<bool(const T&)>& match, std::chrono::milliseconds limit = 10s) {
        std::optional<T> found;
        WaitUntil(
            [&] {
                std::lock_guard<std::mutex> g(lock_);
                for (const auto& event : events_)
                    if (const T* t = std::get_if<T>(&event); t && (!match || match(*t))) {
                        found = *t;
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }

    template <class T>
    std::vector<T> All() {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<T> out;
        for (const auto& event : events_)
            if (const T* t = std::get_if<T>(&event)) out.push_back(*t);
        return out;
    }


private:
    void Run() {
        while (!stop_) {
            if (auto event = session_.Events().TryPop()) {
                if (auto* function = std::get_if<XMPP::FunctionEvent>(&*event)) {
                    if (function->function) function->function();
                } else {
                    std::lock_guard<std::mutex> g(lock_);
                    events_.push_back(std::move(*event));
                }
                continue;
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    XMPP::State& session_;
    std::mutex lock_;
    std::vector<XMPP::Event> events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A file holding several PEM texts one after another.
inline std::string Bundle(const std::vector<std::string>& pems) {
    std::string all;
    for (const auto& pem : pems) all += pem;
    return zumitest::WriteTempFile(all, "zumi-test-bundle");
}

}  // namespace sessiontest
