#include "Tools/URL/zumiProxy.h"

#include <strings.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/zumiVersion.h"

namespace {

// Values the server reads keep the form it expects.
constexpr const char* kAppId = "com.zumi.Zumi.Windows";
constexpr const char* kPlatformName = "Win";

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct CredentialsStore {
    std::mutex mutex;
    std::map<std::string, ProxyCredentials, CaseInsensitiveLess> entries;
    std::mutex providerMutex;
    ProxyCredentialsProvider provider;
};

CredentialsStore& Store() {
    static CredentialsStore store;
    return store;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string SchemeOf(const std::string& url) {
    size_t colon = url.find("://");
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

// "http://user:pw@host:port/" -> "host:port": only host and port are taken from the variable.
std::string ProxyHostPortOf(std::string value) {
    size_t scheme = value.find("://");
    if (scheme != std::string::npos) value.erase(0, scheme + 3);
    size_t slash = value.find('/');
    if (slash != std::string::npos) value.erase(slash);
    size_t at = value.rfind('@');
    if (at != std::string::npos) value.erase(0, at + 1);
    return value;
}

// The operating system as logs and reports name it: distribution, architecture, kernel.
std::string SystemText() {
    std::string pretty;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            pretty = line.substr(12);
            pretty.erase(std::remove(pretty.begin(), pretty.end(), '"'), pretty.end());
        }
    }
    struct utsname u{};
    if (uname(&u) != 0) return pretty.empty() ? "Linux" : pretty;
    return (pretty.empty() ? std::string(u.sysname) : pretty) + " " + u.machine + " (" + u.release + ")";
}

}  // namespace

void SetProxyCredentialsProvider(ProxyCredentialsProvider provider) {
    std::lock_guard<std::mutex> g(Store().providerMutex);
    Store().provider = std::move(provider);
}

std::mutex& ProxyCredentialsMutex() { return Store().mutex; }

std::optional<ProxyCredentials> FindProxyCredentials(const std::string& key) {
    std::lock_guard<std::mutex> g(Store().mutex);
    auto it = Store().entries.find(key);
    if (it == Store().entries.end()) return std::nullopt;
    return it->second;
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
    std::lock_guard<std::mutex> g(Store().mutex);
    Store().entries[kProxyCredentialsKey] = *answer;
    return answer;
}

size_t EraseProxyCredentials(const std::string& key) { return Store().entries.erase(key); }

void SetCurlCommonOptions(CURL* handle) {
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
    bypass.clear();
    port = 0;
    // Each scheme has its own variable; the upper-case HTTP_PROXY is ignored, as curl does,
    // because CGI programs receive a request's "Proxy:" header under that name.
    const std::string scheme = SchemeOf(url);
    std::string value;
    if (scheme == "https") {
        value = Env("https_proxy");
        if (value.empty()) value = Env("HTTPS_PROXY");
    } else if (scheme == "http") {
        value = Env("http_proxy");
    }
    if (value.empty()) return false;
    std::string proxy = ProxyHostPortOf(value);
    if (proxy.empty() || proxy == ":" || proxy == "::" || proxy.size() > kProxyTextMax) return false;

    std::string list = Env("no_proxy");
    if (list.empty()) list = Env("NO_PROXY");
    std::string joined;
    for (char c : list) {
        if (c == ' ' || c == '\t') continue;
        joined += (c == ';') ? ',' : c;
    }
    if (joined.size() > kProxyTextMax) return false;

    SplitHostPort(proxy, host, port);
    bypass = joined;
    return true;
}

void SplitHostPort(const std::string& text, std::string& host, int& port) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        host = text.substr(0, kProxyTextMax);
        return;
    }
    host = text.substr(0, std::min(colon, kProxyTextMax));
    std::string rest = text.substr(colon + 1);
    if (rest.empty()) return;
    char* end = nullptr;
    long value = std::strtol(rest.c_str(), &end, 10);
    if (end != rest.c_str() && value >= 0 && value <= 65535) port = static_cast<int>(value);
}

std::string BuildUserAgent(const std::string& appId, const std::string& version, const std::string& system,
                           const std::string& platform) {
    std::string agent = appId + "/" + version + " " + system + " " + platform;
    agent.erase(std::remove(agent.begin(), agent.end(), ':'), agent.end());
    return agent;
}

const std::string& GetUserAgent() {
    static const std::string agent = BuildUserAgent(kAppId, GetAppVersion(), SystemText(), kPlatformName);
    return agent;
}
