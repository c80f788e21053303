#include "Tools/URL/zumiProxy.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <map>

#include "Platform/ProxySettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/zumiPacScript.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct CredentialsStore {
    std::mutex mutex;
    std::map<std::string, ProxyCredentials, CaseInsensitiveLess> entries;
    // Answers of the user stored so far (under mutex).
    uint64_t answers = 0;
    std::mutex providerMutex;
    ProxyCredentialsProvider provider;
};

CredentialsStore& Store() {
    static CredentialsStore store;
    return store;
}

bool SameCredentials(const ProxyCredentials& a, const ProxyCredentials& b) {
    return a.user == b.user && a.password == b.password;
}

// The user's answer goes to the store; those who wait for one to retry hear of it (after the
// lock, for they read the store).
void StoreAnswer(const ProxyCredentials& answer) {
    {
        std::lock_guard<std::mutex> g(Store().mutex);
        Store().entries[kProxyCredentialsKey] = answer;
        ++Store().answers;
    }
    ProxyCredentialsAnsweredSignal().Emit();
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// "http://user:pw@host:port/" -> "http://host:port": the scheme, host and port of the variable.
std::string ProxyEntryOf(std::string value) {
    size_t scheme = value.find("://");
    std::string prefix;
    if (scheme != std::string::npos) {
        prefix = value.substr(0, scheme + 3);
        value.erase(0, scheme + 3);
    }
    size_t slash = value.find('/');
    if (slash != std::string::npos) value.erase(slash);
    size_t at = value.rfind('@');
    if (at != std::string::npos) value.erase(0, at + 1);
    return prefix + value;
}

std::string HostPort(const std::string& host, int port) {
    return port > 0 ? host + ":" + std::to_string(port) : host;
}

void LogAutoDetectionNotRunOnce() {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        zumiLog("GetProxyForUrl: automatic proxy detection (WPAD) is not run on this platform; using the fixed "
                "proxy list",
                1);
}

// Once per script and reason, not for every connection.
void LogScriptFailure(const std::string& scriptUrl, const std::string& reason) {
    static std::mutex mutex;
    static std::string last;
    const std::string shown = scriptUrl.substr(0, scriptUrl.find_first_of("?#"));
    std::lock_guard<std::mutex> g(mutex);
    if (last == shown + "\n" + reason) return;
    last = shown + "\n" + reason;
    zumiLog("GetProxyForUrl: proxy script " + shown + ": " + reason + "; using the fixed proxy list", 1);
}

}  // namespace

void SetProxyCredentialsProvider(ProxyCredentialsProvider provider) {
    std::lock_guard<std::mutex> g(Store().providerMutex);
    Store().provider = std::move(provider);
}

void SetCreateProxyAuthWindow(ProxyAuthWindowFactory createProxyAuthWindow, ProxyPromptWaitEnd waitEnd) {
    if (!createProxyAuthWindow) {
        SetProxyCredentialsProvider(nullptr);
        return;
    }
    SetProxyCredentialsProvider([create = std::move(createProxyAuthWindow), waitEnd = std::move(waitEnd)](
                                    const std::string& key, const std::string& text) {
        const auto gaveUp = [&](const std::string& why) {
            zumiLog("GetProxyCredentials: " + why + "; going on without proxy credentials", 1);
            return std::optional<ProxyCredentials>{};
        };
        if (waitEnd)
            if (std::string why = waitEnd(); !why.empty()) return gaveUp(why);
        std::shared_future<std::optional<ProxyCredentials>> answer = create(key, text);
        if (!answer.valid()) return std::optional<ProxyCredentials>{};
        // The user may never answer: the wait looks up now and then whether it must end.
        while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
            if (waitEnd)
                if (std::string why = waitEnd(); !why.empty()) return gaveUp(why);
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return gaveUp("the prompt went away unanswered");
        }
    });
}

std::mutex& ProxyCredentialsMutex() { return Store().mutex; }

std::optional<ProxyCredentials> FindProxyCredentials(const std::string& key) {
    uint64_t answers = 0;
    return FindProxyCredentials(key, answers);
}

std::optional<ProxyCredentials> FindProxyCredentials(const std::string& key, uint64_t& answers) {
    std::lock_guard<std::mutex> g(Store().mutex);
    answers = Store().answers;
    auto it = Store().entries.find(key);
    if (it == Store().entries.end()) return std::nullopt;
    return it->second;
}

uint64_t ProxyCredentialsAnswers() {
    std::lock_guard<std::mutex> g(Store().mutex);
    return Store().answers;
}

EventSignal<>& ProxyCredentialsAnsweredSignal() {
    static EventSignal<> signal;
    return signal;
}

std::optional<ProxyCredentials> GetProxyCredentials(const std::string& text) {
    if (auto found = FindProxyCredentials(kProxyCredentialsKey)) return found;
    ProxyCredentialsProvider provider;
    {
        std::lock_guard<std::mutex> g(Store().providerMutex);
        provider = Store().provider;
    }
    if (!provider) {
        zumiLog("GetProxyCredentials: no proxy sign-in prompt in this build; going on without proxy credentials", 1);
        return std::nullopt;
    }
    // The prompt blocks on the user: never call it under the store's mutex.
    std::optional<ProxyCredentials> answer = provider(kProxyCredentialsKey, text);
    if (!answer) return std::nullopt;
    StoreAnswer(*answer);
    return answer;
}

size_t EraseProxyCredentials(const std::string& key) { return Store().entries.erase(key); }

bool EraseRefusedProxyCredentials(const std::optional<ProxyCredentials>& refused) {
    const auto it = Store().entries.find(kProxyCredentialsKey);
    if (it == Store().entries.end()) return false;
    // Others than the refused ones came after the refused request began: the user answered
    // meanwhile, and his answer is still to be tried.
    if (!refused || !SameCredentials(it->second, *refused)) return true;
    Store().entries.erase(it);
    return false;
}

void RequestProxyCredentials(const std::string& text, const std::optional<ProxyCredentials>& refused) {
    // One prompt at a time: the transport's retries while the user is asked add none. The
    // answer is stored and the prompt marked done under one lock, so a refusal that comes
    // after the answer is seen asks again.
    static std::mutex askLock;
    static bool asking = false;
    std::lock_guard<std::mutex> a(askLock);
    {
        std::lock_guard<std::mutex> g(Store().mutex);
        if (EraseRefusedProxyCredentials(refused)) return;
    }
    if (asking) return;
    asking = true;
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "RequestProxyCredentials").submit([text] {
        ProxyCredentialsProvider provider;
        {
            std::lock_guard<std::mutex> g(Store().providerMutex);
            provider = Store().provider;
        }
        std::optional<ProxyCredentials> answer;
        if (provider) answer = provider(kProxyCredentialsKey, text);
        {
            std::lock_guard<std::mutex> a(askLock);
            if (answer) StoreAnswer(*answer);
            asking = false;
        }
        zumiLog(answer      ? "RequestProxyCredentials: proxy credentials kept for the next attempt"
                : provider ? "RequestProxyCredentials: no proxy credentials given"
                           : "RequestProxyCredentials: no proxy sign-in prompt in this build",
                answer ? 2 : 1);
    });
}

void SetCurlCommonOptions(CURL* handle) {
    // A site-specific CA bundle (e.g. a private deployment or the local test service) in
    // place of the system's; verification itself always stays on.
    static const std::string caBundle = [] {
        const char* path = std::getenv("ZUMI_CA_BUNDLE");
        return std::string(path ? path : "");
    }();
    if (!caBundle.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, GetUserAgent().c_str());
}

bool SetCurlSystemProxy(CURL* handle) {
    SetCurlCommonOptions(handle);
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) url = const_cast<char*>("");
    std::string host, bypass;
    int port = 0;
    bool found = GetProxyForUrl(url, host, port, bypass);
    if (!host.empty()) curl_easy_setopt(handle, CURLOPT_PROXY, host.c_str());
    if (port != 0) curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(port));
    if (!bypass.empty()) curl_easy_setopt(handle, CURLOPT_NOPROXY, bypass.c_str());
    return found;
}

bool GetProxyForUrl(const std::string& url, std::string& host, int& port, std::string& bypass) {
    host.clear();
    port = 0;
    bypass.clear();
    const ProxySettingsInput settings = SystemProxySettings();
    if (!settings.scriptUrl.empty()) {
        const PacAnswer answer = FindProxyWithScript(settings.scriptUrl, url);
        if (answer.kind == PacAnswer::Kind::Direct) return true;
        if (answer.kind == PacAnswer::Kind::Proxy) {
            SplitHostPort(answer.proxy, host, port);
            if (!host.empty()) return true;
            port = 0;
            LogScriptFailure(settings.scriptUrl, "the proxy it named has no host");
        } else {
            LogScriptFailure(settings.scriptUrl, answer.reason);
        }
    } else if (settings.autoDetect) {
        LogAutoDetectionNotRunOnce();
    }
    const ProxyDecision d = DecideProxy(settings, url);
    host = d.host;
    port = d.port;
    bypass = d.bypass;
    return d.found;
}

ProxySettingsInput SystemProxySettings() {
    // The environment is set for this program or this session on purpose; the desktop's
    // settings are the standing choice for every program, so the environment wins.
    ProxySettingsInput env = ProxySettingsFromEnvironment();
    if (!env.proxyList.empty()) return env;
    ProxySettingsInput in;
    const std::optional<zplat::DesktopProxySettings> desktop = zplat::ReadDesktopProxySettings();
    if (!desktop) return in;
    using Mode = zplat::DesktopProxySettings::Mode;
    if (desktop->mode == Mode::Auto) {
        in.scriptUrl = desktop->autoconfigUrl;
        in.autoDetect = in.scriptUrl.empty();
    } else if (desktop->mode == Mode::Manual) {
        if (!desktop->httpsHost.empty()) in.proxyList += "https=" + HostPort(desktop->httpsHost, desktop->httpsPort) + ";";
        if (!desktop->httpHost.empty()) in.proxyList += "http=" + HostPort(desktop->httpHost, desktop->httpPort) + ";";
        for (const std::string& h : desktop->ignoreHosts) in.bypassList += h + ";";
    }
    return in;
}

ProxySettingsInput ProxySettingsFromEnvironment() {
    // Each scheme has its own variable; the upper-case HTTP_PROXY is ignored, as curl does,
    // because CGI programs receive a request's "Proxy:" header under that name.
    ProxySettingsInput in;
    std::string https = Env("https_proxy");
    if (https.empty()) https = Env("HTTPS_PROXY");
    const std::string http = Env("http_proxy");
    if (!https.empty()) in.proxyList += "https=" + ProxyEntryOf(https) + ";";
    if (!http.empty()) in.proxyList += "http=" + ProxyEntryOf(http) + ";";
    in.bypassList = Env("no_proxy");
    if (in.bypassList.empty()) in.bypassList = Env("NO_PROXY");
    return in;
}

void SplitHostPort(const std::string& text, std::string& host, int& port) {
    // A bracketed IPv6 address keeps its brackets, as libcurl takes it.
    size_t colon = text.find(':', text.starts_with("[") ? std::min(text.find(']'), text.size()) : 0);
    if (colon == std::string::npos) {
        host = text.substr(0, kProxyTextMax);
        return;
    }
    host = text.substr(0, std::min(colon, kProxyTextMax));
    const std::string rest = text.substr(colon + 1);
    if (rest.empty() || rest.size() > 5 ||
        !std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); }))
        return;
    const int value = std::stoi(rest);
    if (value <= 65535) port = value;
}

std::string BuildUserAgent(const std::string& appId, const std::string& version, const std::string& system,
                           const std::string& platform) {
    std::string agent = appId + "/" + version + " " + system + " " + platform;
    agent.erase(std::remove(agent.begin(), agent.end(), ':'), agent.end());
    return agent;
}

const std::string& GetUserAgent() {
    static const std::string agent = [] {
        char system[256] = "";
        GetWindowsVersionText(system, sizeof(system));
        return BuildUserAgent(GetAppId(), GetAppVersion(), system, GetPlatformName());
    }();
    return agent;
}
