/*
 * Fetches the settings the service gives before sign-in, retrying until a usable answer or
 * shutdown, and spreads them over the runtime settings, the XMPP domain and the named targets of
 * ServerParameters. The fetch loop stores each answer; the apply step reads the stored copy back,
 * handles it key by key and sets the loaded flag last, so waiters run only after the keys were
 * handled. Shutdown sets a second flag that ends the loop, its pauses and the waits. The update
 * checks take their parameters as an argument, so they can serve other answers than the stored
 * one.
 */
#include "ApplicationLayer/Config/preLoginParameters.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "ApplicationLayer/Config/ServerParameters.h"
#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/serverParametersControl.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "Tools/dispatch/dispatch.h"

namespace {

std::mutex preLoginParametersLock;
Json::Value preLoginParameters;

// Guards the loaded flag and each change of preLoginStopped, the two values that waiters test. The
// stop flag is atomic as well because the fetch loop reads it without this lock.
std::mutex preLoginLoadedLock;
std::condition_variable preLoginLoadedCondition;
bool preLoginParametersLoaded = false;
std::atomic<bool> preLoginStopped{false};

// Turned true only together with the domain, under preLoginDomainLock; atomic so that
// XmppServerFromPreLogin can read it without that lock.
std::atomic<bool> xmppServerFromPreLogin{false};
// Orders the service's domain and a domain given by other means.
std::mutex preLoginDomainLock;
std::mutex presenceServerLock;
std::string presenceServer;
// 0 means no override, so the server's number is used.
std::atomic<int> testUpgradeVersion{0};
std::atomic<int> runningVersionForTesting{-1};

int RunningVersion() {
    // Loaded once, so the number tested is also the number returned if another thread changes it
    // meanwhile.
    const int forced = runningVersionForTesting.load();
    return forced >= 0 ? forced : GetAppBuildNumber();
}

// Member names only: the log never holds response bodies.
std::string PreLoginMemberNames(const Json::Value& value) {
    // JsonCpp's getMemberNames throws for a value that is neither an object nor null, so other
    // types get a fixed text. An object with members a and b gives "{a, b}".
    if (!value.isObject()) return value.isNull() ? "null" : "(not an object)";
    std::string names;
    for (const std::string& name : value.getMemberNames()) names += (names.empty() ? "" : ", ") + name;
    return "{" + names + "}";
}

// One key at a time, so that a malformed value costs only its own key.
template <class F>
void ApplyKey(const char* key, F&& apply) {
    // Failed JsonCpp conversions throw exceptions derived from std::exception, so they end here
    // and the next key is still applied. Whatever apply did before the throw stays in effect.
    try {
        apply();
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("PreLoginParameters: malformed value of \"%1%\": %2%") % key % e.what()).str(), 0);
    }
}

// A present key of another JSON type is ignored, and logged with its key.
bool StringKey(const Json::Value& params, const char* key, std::string& out, const char* who = "PreLoginParameters") {
    // out is written only on success: after a false return it still holds its earlier text, so
    // callers must test the result before using it.
    if (!IsParameterPresent(params, key)) return false;
    if (!params[key].isString()) {
        zumiLog((ZumiFormat("%1%: malformed value of \"%2%\": not a text") % who % key).str(), 0);
        return false;
    }
    out = params[key].asString();
    return true;
}

std::mutex g_requiredUpdateLock;
std::function<bool(unsigned)> g_requiredUpdateRunner;

// The text is copied into the task, which may run after this function has returned.
void ShowForcedUpdate(unsigned minimum) {
    const std::string text = (ZumiFormat("This version of Zumi is no longer supported. Please install version %1% or "
                                         "later from your administrator or the Zumi web site.") %
                              minimum)
                                 .str();
    // Shown off the pre-login queue so that the parameters are still applied and signalled.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Show forced update.").submit([text] {
        zplat::MessageBox(zplat::kBoxIconWarning, text, "Zumi update required");
    });
}

}  // namespace

// The values false and 0 count as present, so callers still have to judge the value itself. The
// object test comes first because JsonCpp's isMember throws for values that are neither objects
// nor null.
bool IsParameterPresent(const Json::Value& params, const char* key) {
    if (!params.isObject() || !params.isMember(key)) return false;
    const Json::Value& v = params[key];
    if (v.isNull()) return false;
    if ((v.isArray() || v.isObject()) && v.empty()) return false;
    return true;
}

void GetPreLoginParametersTask() {
    // Created by the first call and shared by later ones, so the queue outlives the call that
    // posts to it. The base URL is read when the task runs, not when it is posted.
    static std::shared_ptr<zmt::dispatch::sequential_queue> queue =
        std::make_shared<zmt::dispatch::sequential_queue>("com.zumi.ZumiPreLoginParametersQueue");
    zmt::dispatch::mouth(*queue, "Get pre-login parameters.").submit([] {
        getPreLoginParameters(ZumiRuntimeSettings::Instance().webApiBaseUrl.get() + "/api/pre_settings");
    });
}

void getPreLoginParameters(const std::string& url) {
    // Declared before getter, which is given its address, so it is destroyed after getter.
    const ServerParameters::StopTest stopped = [] { return preLoginStopped.load(); };
    ServerParameters::parameters_GETer getter;
    getter.label = "getPreLoginParameters";
    ServerParameters::PrepareRequest(getter);
    ServerParameters::AbortTransferWhen(getter, &stopped);
    long timeout = 5;
    // Failed attempts in a row; at kServiceUnreachableAfter the user is told the service
    // cannot be reached, and told again once it answers.
    unsigned failures = 0;
    for (;;) {
        if (stopped()) {
            zumiLog("PreLoginParameters: stopped before an answer arrived", 2);
            return;
        }
        // Set again for each attempt because the handle is reused while the limit grows.
        curl_easy_setopt(getter.handle, CURLOPT_TIMEOUT, timeout);
        zumiLog((ZumiFormat("PreLoginParameters: attempt with a %1% s limit") % timeout).str(), 2);
        const bool ok = getter.Run(url);
        if (!getter.parse_error.empty())
            zumiLog("PreLoginParameters: the answer is not usable JSON: " + getter.parse_error, 0);
        // After a failed parse json_value is not used; null takes its place, which then fails the
        // check for "winMinVersion" and leads to a retry.
        const Json::Value json = getter.parse_error.empty() ? getter.json_value : Json::Value();
        // Stored before the checks because handlePreLoginParameters takes its input from the
        // store. A failed attempt therefore replaces the stored value too.
        StorePreLoginParameters(json);
        zumiLog((ZumiFormat("PreLoginParameters: Received json: %s") % PreLoginMemberNames(json)).str(), 2);
        if (!IsParameterPresent(json, "winMinVersion")) {
            zumiLog("PreLoginParameters Error invalid prelogin parameters. No min version field", 0);
        } else if (ok) {
            // The notice is withdrawn only if it was raised: after one or two failures nothing was
            // delivered, so there is nothing to take back.
            if (failures >= kServiceUnreachableAfter) {
                zumiLog("PreLoginParameters: the service answers again", 2);
                ServerParameters::Deliver(kServiceUnreachableTarget, false);
            }
            handlePreLoginParameters();
            return;
        }
        // Equality, not >=, so the notice is delivered once per outage. The third failure raises
        // it; if each attempt uses its whole limit, that is after 5 + 3 + 7 + 3 + 9 = 27 seconds,
        // pauses included.
        if (++failures == kServiceUnreachableAfter) {
            zumiLog((ZumiFormat("PreLoginParameters: %1% attempts in a row failed; the service cannot be reached, "
                                "still trying") %
                     failures)
                        .str(),
                    1);
            ServerParameters::Deliver(kServiceUnreachableTarget, true);
        }
        // A false result means that the stop test ended the pause, so no further attempt is made.
        if (!ServerParameters::Pause(std::chrono::milliseconds(3000), stopped)) {
            zumiLog("PreLoginParameters: stopped before an answer arrived", 2);
            return;
        }
        // The limits run 5, 7, 9, 11, 13, 15 seconds and then stay at 15, giving slow connections
        // more time without letting one attempt block for long.
        if (timeout < 15) timeout += 2;
    }
}

void StorePreLoginParameters(const Json::Value& json) {
    std::lock_guard<std::mutex> g(preLoginParametersLock);
    preLoginParameters = json;
}

void handlePreLoginParameters() {
    Json::Value preLoginParams;
    {
        // Works on a copy so that the lock is not held while targets run; one that calls
        // GetPreLoginParameters would otherwise block on it.
        std::lock_guard<std::mutex> g(preLoginParametersLock);
        preLoginParams = preLoginParameters;
    }
    ZUMI_ASSERT(!preLoginParams.empty());
    if (!preLoginParams.isObject()) preLoginParams = Json::Value(Json::objectValue);
    const Json::Value& p = preLoginParams;
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    std::string text;

    ApplyKey("auth0ClientId", [&] {
        if (!StringKey(p, "auth0ClientId", text)) return;
        ServerParameters::Deliver("LoginService.auth0ClientId", text);
        // Delivered only along with a client id: without "auth0ClientId" the domain is left alone.
        // text can be reused here because the id has already been delivered.
        if (StringKey(p, "auth0Domain", text)) ServerParameters::Deliver("LoginService.auth0Domain", text);
    });
    ApplyKey("xmppServer", [&] {
        if (!StringKey(p, "xmppServer", text)) return;
        {
            // With the flag in the same step: a domain offered meanwhile
            // (SetXmppDomainUnlessFromPreLogin) comes wholly before or is refused.
            std::lock_guard<std::mutex> g(preLoginDomainLock);
            SetCurrentXmppDomain(text);
            xmppServerFromPreLogin = true;
        }
        zumiLogSetScrubException("conference hostname", ConferenceHostName());
        zumiLog("XMPP server: " + CurrentXmppDomain(), 2);
    });
    ApplyKey("disableXMPPStatusCheck", [&] {
        // The key's presence alone turns the switch on; its value is not read.
        if (!IsParameterPresent(p, "disableXMPPStatusCheck")) return;
        s.disableXMPPStatusCheck = true;
        zumiLog("XMPP server disable status check", 2);
    });
    ApplyKey("xmppStatusURL", [&] {
        if (!StringKey(p, "xmppStatusURL", text)) return;
        ServerParameters::Deliver("XMPP.xmppStatusURL", text);
        zumiLog("XMPP status URL: " + text, 2);
    });
    ApplyKey("assetsURL", [&] {
        if (!StringKey(p, "assetsURL", text)) return;
        ServerParameters::Deliver("Chat.assetsURL", text);
        zumiLog("Assets URL: " + text, 2);
    });
    ApplyKey("timestamp", [&] {
        // The notice goes out without a timestamp too, with serverTime 0. The tick is taken at the
        // same moment, so a receiver can count the time passed since then on the local clock.
        const uint64_t serverTime = IsParameterPresent(p, "timestamp") ? JsonValueAsUInt64(p["timestamp"]) : 0;
        Json::Value command;
        command["serverTime"] = Json::UInt64(serverTime);
        command["tick"] = Json::UInt64(GetTickMs());
        ServerParameters::Notify("CallQuality.ServerTimeReceived", command);
    });
    ApplyKey("disableZodeZU", [&] {
        if (IsParameterPresent(p, "disableZodeZU"))
            ServerParameters::Deliver("Analytics.disableZodeZU", JsonValueAsBool(p["disableZodeZU"]));
    });
    ApplyKey("zodeZUDomain", [&] {
        if (!StringKey(p, "zodeZUDomain", text)) return;
        ServerParameters::Deliver("Analytics.zodeZUDomain", text);
        zumiLog("ZodeZU Domain: " + text, 2);
    });
    ApplyKey("disableAccountOperations", [&] {
        if (!IsParameterPresent(p, "disableAccountOperations")) return;
        const bool value = JsonValueAsBool(p["disableAccountOperations"]);
        s.disableAccountOperations = value;
        // A second copy that records what the pre-login answer said, apart from the general
        // setting.
        s.disableAccountOperationsPreLogin = value;
    });
    ApplyKey("userServicesUrl", [&] {
        if (StringKey(p, "userServicesUrl", text)) ServerParameters::Deliver("Welcome.userServicesUrl", text);
    });
    ApplyKey("apiServer", [&] {
        if (StringKey(p, "apiServer", text)) ServerParameters::Deliver("webapi.apiServer", text);
    });
    ApplyKey("identityUrl", [&] {
        if (StringKey(p, "identityUrl", text)) ServerParameters::Deliver("ZumiNetworkManager.identityUrl", text);
    });
    ApplyKey("presenceServer", [&] {
        if (!StringKey(p, "presenceServer", text)) return;
        {
            std::lock_guard<std::mutex> g(presenceServerLock);
            presenceServer = text;
        }
        zumiLog("New Presence Server: " + text, 2);
    });
    ApplyKey("hiddenDomain", [&] {
        if (StringKey(p, "hiddenDomain", text)) ServerParameters::Deliver("ZumiJitsiMeetService.hiddenDomain", text);
    });
    ApplyKey("updateWarningPeriod", [&] {
        if (!IsParameterPresent(p, "updateWarningPeriod")) return;
        const int period = JsonValueAsInt(p["updateWarningPeriod"]);
        // Zero and negative periods are ignored and the earlier setting stays.
        if (period > 0) s.updateWarningPeriod = period;
    });
    // Runs before the waiters are released, and a registered runner is called on this thread, so
    // they wait until it returns. The result is not used: the remaining keys are applied even when
    // an update is due.
    ApplyKey("winMinVersion", [&] { ExecuteForcedUpdate(p); });
    ApplyKey("updateBaseUrl", [&] { HandleUpdateParameters(p, true); });

    {
        // Must stay the last step, since a waiter may use the settings as soon as the flag is set.
        // Setting it under the lock keeps a waiter that has just tested the flag from missing the
        // notification.
        std::lock_guard<std::mutex> g(preLoginLoadedLock);
        preLoginParametersLoaded = true;
    }
    preLoginLoadedCondition.notify_all();
    zumiLog("Prelogin parameters loaded notified", 2);
}

bool ExecuteForcedUpdate(const Json::Value& params) {
    if (!IsParameterPresent(params, "winMinVersion")) return true;
    const unsigned minClientVersion = JsonValueAsUInt(params["winMinVersion"]);
    std::string url;
    StringKey(params, "updateBaseUrl", url);
    const int running = RunningVersion();
    zumiLog((ZumiFormat("Min version check: pre-login = %d, minClientVersion = %u, versionNumber = %u") % 1 %
             minClientVersion % static_cast<unsigned>(running))
                .str(),
            2);
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    // No update is forced when the build number is unknown (0), when it reaches the minimum or
    // when testUpdateVersion is set. With a minimum of 1300, build 1300 passes and build 1299 goes
    // on to the update.
    if (running == 0 || static_cast<unsigned>(running) >= minClientVersion || s.testUpdateVersion) return true;
    zumiLog((ZumiFormat("ExecuteForcedUpdate: minClientVersion = %1$d (%1$04X), GetZumiVersionN() = %2$d (%2$04X)") %
             minClientVersion % running)
                .str(),
            2);
    // Stored before the runner starts, so the runner can already read the new address from the
    // runtime settings.
    if (!url.empty()) s.updateBaseUrl = url;
    std::function<bool(unsigned)> runner;
    {
        // Copied out so that the runner, which may last as long as a dialog is open, does not hold
        // the lock and block SetRequiredUpdateRunner.
        std::lock_guard<std::mutex> g(g_requiredUpdateLock);
        runner = g_requiredUpdateRunner;
    }
    // The empty check comes first because calling an empty std::function throws. Both an unset
    // runner and one that returns false lead to the message box.
    if (!runner || !runner(minClientVersion)) {
        zumiLog("ExecuteForcedUpdate: no required-update dialog in this build; update not started", 0);
        ShowForcedUpdate(minClientVersion);
    }
    return false;
}

void SetRequiredUpdateRunner(std::function<bool(unsigned minimum)> runner) {
    std::lock_guard<std::mutex> g(g_requiredUpdateLock);
    g_requiredUpdateRunner = std::move(runner);
}

// Tests the newest system first, because a newer Windows also meets the conditions of the older
// ones. The final key is returned without a presence check, which is left to the caller.
const char* ChooseUpdateVersionKey(const Json::Value& params, const UpdatePlatform& platform) {
    if (platform.windows10Wow64 && IsParameterPresent(params, "winUpdateVersion10")) return "winUpdateVersion10";
    if (platform.windows8x64 && IsParameterPresent(params, "winUpdateVersion8")) return "winUpdateVersion8";
    if (platform.windows7 && IsParameterPresent(params, "winUpdateVersionA")) return "winUpdateVersionA";
    return "winUpdateVersion";
}

void HandleUpdateParameters(const Json::Value& params, bool isPreLogin) {
    bool anyVersion = false;
    for (const char* key : {"winUpdateVersion10", "winUpdateVersion8", "winUpdateVersionA", "winUpdateVersion"})
        anyVersion = anyVersion || IsParameterPresent(params, key);
    std::string url;
    // Both an address and at least one version key are needed; otherwise neither the latest
    // version nor updateBaseUrl changes.
    if (!StringKey(params, "updateBaseUrl", url, isPreLogin ? "PreLoginParameters" : "PostLoginParameters") ||
        !anyVersion) {
        zumiLog(isPreLogin ? "PreLoginParam has no update field" : "PostLoginParam has no update field", 0);
        return;
    }
    // A default UpdatePlatform has all its facts false, so this yields "winUpdateVersion".
    const char* key = ChooseUpdateVersionKey(params, UpdatePlatform{});
    char windows[256] = {};
    GetWindowsVersionText(windows, sizeof windows);
    zumiLog((ZumiFormat("Windows version: %1% updateVersionStr: %2%") % windows % key).str(), 2);
    // A test version wins over the server's number, but only past the check above. With only
    // "winUpdateVersion10" present and no test version, latest stays 0 and just the address is
    // stored.
    int latest = testUpgradeVersion.load();
    if (latest == 0 && IsParameterPresent(params, key)) latest = JsonValueAsInt(params[key]);
    // Only the keys of other platforms present: no version offered to this one.
    if (latest != 0) ServerParameters::Deliver("Shell.latestClientVersion", latest);
    ZumiRuntimeSettings::Instance().updateBaseUrl = url;
}

bool WaitForPreLoginParameters() {
    std::unique_lock<std::mutex> g(preLoginLoadedLock);
    if (!preLoginParametersLoaded && !preLoginStopped) zumiLog("Waiting for prelogin parameters to be loaded", 2);
    // The predicate is tested before sleeping and after each wake-up, so a call made after loading
    // returns at once and spurious wake-ups do no harm.
    preLoginLoadedCondition.wait(g, [] { return preLoginParametersLoaded || preLoginStopped; });
    // Reports the loaded flag, not the reason for waking: once the parameters are applied the
    // answer stays true, even after shutdown.
    return preLoginParametersLoaded;
}

void StopPreLoginParameters() {
    {
        std::lock_guard<std::mutex> g(preLoginLoadedLock);
        // Set before both wake-ups, so that waiters and a paused fetch find it true when they test
        // again. It stays set, and a fetch started later returns without an attempt.
        preLoginStopped = true;
    }
    preLoginLoadedCondition.notify_all();
    ServerParameters::WakePauses();
}

Json::Value GetPreLoginParameters() {
    std::lock_guard<std::mutex> g(preLoginParametersLock);
    return preLoginParameters;
}

bool PreLoginParametersLoaded() {
    std::lock_guard<std::mutex> g(preLoginLoadedLock);
    return preLoginParametersLoaded;
}

bool XmppServerFromPreLogin() { return xmppServerFromPreLogin; }

void SetXmppDomainUnlessFromPreLogin(const std::string& domain) {
    std::lock_guard<std::mutex> g(preLoginDomainLock);
    // Holding the lock across test and change stops the "xmppServer" step from setting its domain
    // in between and having it overwritten here.
    if (!xmppServerFromPreLogin) SetCurrentXmppDomain(domain);
}

std::string GetPresenceServer() {
    std::lock_guard<std::mutex> g(presenceServerLock);
    return presenceServer;
}

void SetTestUpgradeVersion(int version) { testUpgradeVersion = version; }
void SetRunningVersionForTesting(int buildNumber) { runningVersionForTesting = buildNumber; }

// Clears the state of this unit only; values already delivered to targets or written to the
// runtime settings remain.
void ResetPreLoginParametersForTesting() {
    {
        std::lock_guard<std::mutex> g(preLoginParametersLock);
        preLoginParameters = Json::Value();
    }
    {
        std::lock_guard<std::mutex> g(preLoginLoadedLock);
        preLoginParametersLoaded = false;
        preLoginStopped = false;
    }
    xmppServerFromPreLogin = false;
    {
        std::lock_guard<std::mutex> g(presenceServerLock);
        presenceServer.clear();
    }
    testUpgradeVersion = 0;
    runningVersionForTesting = -1;
}
