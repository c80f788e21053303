#include "ApplicationLayer/Config/postLoginParameters.h"

#include <curl/curl.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>

#include "ApplicationLayer/Config/ServerParameters.h"
#include "ApplicationLayer/Config/postLoginKeys.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/serverParametersControl.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Platform/Registry.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/dispatch/dispatch.h"

namespace {

std::mutex postLoginLoadedLock;
// Held while an answer is applied: a sign-out waits for it, and an answer of a session that
// ended is never applied.
std::mutex applyLock;
std::condition_variable postLoginLoadedCondition;
// Counts sign-outs: a fetch or a wait belongs to the session it started in.
std::atomic<uint64_t> session{0};
std::atomic<bool> shutDown{false};
std::atomic<uint64_t> lastPostLoginRefreshMs{0};

// The sessions of the fetches under way, one entry each: a sign-out returns only once the
// fetches of the session it ends have returned, so nothing of theirs runs into the shutdown
// or the next account's session. A fetch may end its own session (from a hook it calls):
// that one is not waited for.
std::mutex runningLock;
std::condition_variable runningEnded;
std::multiset<uint64_t> runningSessions;
thread_local int fetchesOnThisThread = 0;

// Takes the session it belongs to under the same lock a sign-out looks at the running ones
// with, after its count went up: either it is seen, or it belongs to the next session.
class RunningFetch {
public:
    RunningFetch() {
        std::lock_guard<std::mutex> g(runningLock);
        session_ = session.load();
        runningSessions.insert(session_);
        ++fetchesOnThisThread;
    }
    uint64_t Session() const { return session_; }
    ~RunningFetch() {
        {
            std::lock_guard<std::mutex> g(runningLock);
            runningSessions.erase(runningSessions.find(session_));
            --fetchesOnThisThread;
        }
        runningEnded.notify_all();
    }
    RunningFetch(const RunningFetch&) = delete;
    RunningFetch& operator=(const RunningFetch&) = delete;

private:
    uint64_t session_ = 0;
};

// Waits until no fetch of a session before `current` runs on another thread. Each one looks
// at its stop test between steps and its transfer is aborted, so the wait is short; the
// bound only keeps a stuck transfer from holding the sign-out for good.
void WaitForFetchesBefore(uint64_t current) {
    std::unique_lock<std::mutex> g(runningLock);
    auto others = [current] {
        const auto before = std::distance(runningSessions.begin(), runningSessions.lower_bound(current));
        return before - fetchesOnThisThread;
    };
    if (others() <= 0) return;
    zumiLog("PostLoginParameters: the sign-out waits for the running fetch to end", 2);
    if (!runningEnded.wait_for(g, std::chrono::seconds(30), [&] { return others() <= 0; }))
        zumiLog("PostLoginParameters: a fetch did not end within 30 s of the sign-out", 0);
}

std::mutex sourcesLock;
std::function<bool()> directoryConnected;
std::function<uint32_t()> randomSource;

bool DirectoryConnected() {
    std::function<bool()> connected;
    {
        std::lock_guard<std::mutex> g(sourcesLock);
        connected = directoryConnected;
    }
    return connected && connected();
}

uint32_t Random32() {
    {
        std::lock_guard<std::mutex> g(sourcesLock);
        if (randomSource) return randomSource();
    }
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = 0;
    return r;
}

void WriteUninstallSurveyUrl(const std::string& user) {
    const Json::Value pre = GetPreLoginParameters();
    if (!pre.isObject() || !pre["uninstallSurveyUrl"].isString() || ZumiRuntimeSettings::Instance().linkSession) return;
    zplat::RegValue value;
    value.type = zplat::RegType::String;
    value.text = pre["uninstallSurveyUrl"].asString() + "?user=" + user;
    zplat::Registry::Write(zplat::Hive::CurrentUser, "Software\\zumi\\Client", "UninstallSurveyURL", value);
}

// Member names only: the log never holds response bodies, credentials least of all.
std::string PostLoginMemberNames(const Json::Value& value) {
    if (!value.isObject()) return "(not an object)";
    std::string names;
    for (const std::string& name : value.getMemberNames()) names += (names.empty() ? "" : ", ") + name;
    return "{" + names + "}";
}

}  // namespace

void getPostLoginParameters(const std::string& url, const std::string& user, unsigned maxAttempts) {
    if (user.empty()) return;
    const RunningFetch running;
    const uint64_t mySession = running.Session();
    const ServerParameters::StopTest stopped = [mySession] { return shutDown.load() || session.load() != mySession; };
    WriteUninstallSurveyUrl(user);
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();

    if (CurrentXmppDomain() != zumi::constants::kBuiltInXmppDomain && !XmppServerFromPreLogin()) {
        s.gdprAccepted = true;
        s.useMediaRelay = true;
        s.enablePhoneBridge = true;
    } else {
        ServerParameters::parameters_GETer getter;
        getter.label = "getPostLoginParameters";
        ServerParameters::PrepareRequest(getter);
        ServerParameters::AbortTransferWhen(getter, &stopped);
        getter.SetCredentials(user, s.GetWebApiPassword());
        long timeout = 30;
        long pause = 3;
        unsigned count = 0;
        for (;;) {
            if (stopped()) {
                zumiLog("PostLoginParameters: session ended before an answer arrived", 2);
                return;
            }
            if (!DirectoryConnected()) {
                zumiLog("PostLoginParameters: not connected to the directory", 2);
                return;
            }
            curl_easy_setopt(getter.handle, CURLOPT_TIMEOUT, timeout);
            zumiLog((ZumiFormat("PostLoginParameters: attempt with a %1% s limit") % timeout).str(), 2);
            const bool ran = getter.Run(url);
            if (ran && getter.parse_error.empty()) break;
            if (!getter.parse_error.empty())
                zumiLog("PostLoginParameters Error invalid postlogin parameters: " + getter.parse_error, 0);
            const uint32_t r = Random32();
            const auto sleep = std::chrono::milliseconds(
                static_cast<int64_t>(pause * 1000 * (1.0 - (r % 100) / 100.0 * 0.2)));
            if (!ServerParameters::Pause(sleep, stopped)) {
                zumiLog("PostLoginParameters: session ended before an answer arrived", 2);
                return;
            }
            if (timeout < 120) timeout = std::min(timeout + timeout / 2, 120L);
            if (pause < 30) pause = std::min(pause + pause / 2, 30L);
            ++count;
            if (maxAttempts != 0 && count >= maxAttempts) {
                Json::Value event;
                event["name"] = "zodezu_event_post_login_param_fail";
                event["data"]["failedAttempt"] = count;
                ServerParameters::Notify("VavaSendEvent", event);
                return;
            }
        }
        const Json::Value json = getter.json_value;
        zumiLog((ZumiFormat("PostLoginParameters: Received json: %s") % PostLoginMemberNames(json)).str(), 2);
        Json::Value command;
        command["tick"] = Json::UInt64(GetTickMs());
        std::lock_guard<std::mutex> apply(applyLock);
        if (stopped()) {
            zumiLog("PostLoginParameters: session ended before the answer was applied", 2);
            return;
        }
        ServerParameters::Notify("CallQuality.GotPostLoginParamsTime", command);
        HandlePostLoginParameters(json);
    }

    {
        std::lock_guard<std::mutex> g(postLoginLoadedLock);
        // A session that ended meanwhile must not release the waiters of the next one.
        if (stopped()) return;
        s.postLoginParametersLoaded = true;
    }
    postLoginLoadedCondition.notify_all();
    zumiLog("Postlogin parameters loaded notified", 2);
}

void refreshPostLoginParams() { refreshPostLoginParams(ZumiRuntimeSettings::Instance().userName.get(), 0); }

void refreshPostLoginParams(const std::string& user, unsigned firstAttempts) {
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    const std::string url = s.webApiBaseUrl.get() + "/api/settings";
    bool loaded;
    {
        std::lock_guard<std::mutex> g(postLoginLoadedLock);
        loaded = s.postLoginParametersLoaded;
    }
    if (!loaded) {
        getPostLoginParameters(url, user, firstAttempts);
        lastPostLoginRefreshMs = GetTickMs();
        return;
    }
    const uint64_t elapsed = TickMsSince(lastPostLoginRefreshMs);
    if (elapsed <= 720000) return;
    zumiLog((ZumiFormat("refreshPostLoginParams() time passed since last refresh: %1%") % elapsed).str(), 2);
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Get post login parameters.").submit([url, user] {
        getPostLoginParameters(url, user, 5);
    });
    lastPostLoginRefreshMs = GetTickMs();
}

uint64_t PostLoginSession() { return session.load(); }

bool WaitForPostLoginParameters() { return WaitForPostLoginParameters(session.load()); }

bool WaitForPostLoginParameters(uint64_t mySession) {
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    std::unique_lock<std::mutex> g(postLoginLoadedLock);
    auto ended = [&] { return shutDown.load() || session.load() != mySession; };
    if (!s.postLoginParametersLoaded && !ended()) zumiLog("Waiting for postlogin parameters to be loaded", 2);
    postLoginLoadedCondition.wait(g, [&] { return s.postLoginParametersLoaded || ended(); });
    return !ended() && s.postLoginParametersLoaded;
}

void CancelPostLoginParameters() {
    uint64_t current;
    {
        std::lock_guard<std::mutex> apply(applyLock);
        std::lock_guard<std::mutex> g(postLoginLoadedLock);
        current = ++session;
        ZumiRuntimeSettings::Instance().postLoginParametersLoaded = false;
    }
    postLoginLoadedCondition.notify_all();
    ServerParameters::WakePauses();
    WaitForFetchesBefore(current);
}

void StopServerParameters() {
    {
        std::lock_guard<std::mutex> g(postLoginLoadedLock);
        shutDown = true;
    }
    postLoginLoadedCondition.notify_all();
    StopPreLoginParameters();
}

void SetDirectoryConnectedSource(std::function<bool()> connected) {
    std::lock_guard<std::mutex> g(sourcesLock);
    directoryConnected = std::move(connected);
}

uint64_t LastPostLoginRefreshMs() { return lastPostLoginRefreshMs; }

void SetPostLoginRandomForTesting(std::function<uint32_t()> random) {
    std::lock_guard<std::mutex> g(sourcesLock);
    randomSource = std::move(random);
}

void ResetPostLoginParametersForTesting() {
    {
        std::lock_guard<std::mutex> g(postLoginLoadedLock);
        shutDown = false;
        ++session;
        ZumiRuntimeSettings::Instance().postLoginParametersLoaded = false;
    }
    postLoginLoadedCondition.notify_all();
    lastPostLoginRefreshMs = 0;
    SetDirectoryConnectedSource(nullptr);
    SetPostLoginRandomForTesting(nullptr);
}
