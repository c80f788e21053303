/*
 * Answers the session's questions about where and how to connect, drawing on command-line options,
 * runtime settings, the environment, install values and three process-wide values that setters may
 * change at run time. Those three share one mutex and are handed out as copies, so callers need no
 * lock of their own. The host questions build on each other: the address override decides the
 * connect host, and that host decides whether TLS may be left out.
 */
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <mutex>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/zumiRegEdit.h"

namespace XMPP {
namespace {

constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

struct Values {
    std::mutex lock;
    std::string caBundle;
    std::string statusUrl;
    int boshPort = 0;
};

// The static is built at the first call, which the language makes thread-safe, so even a setter
// called during static initialisation finds a live mutex.
Values& Get() {
    static Values values;
    return values;
}

}  // namespace

std::string XmppDomain() { return CurrentXmppDomain(); }

ServerAddress ServerAddressOverride() {
    ServerAddress address;
    const auto& given = ZumiCommandLine().xmppServerAddress;
    if (given && !given->host.empty()) {
        address.host = given->host;
        // Without a port the default of -1 stays, and BoshEndpointKnown takes that to mean that
        // none was given.
        if (given->port) address.port = *given->port;
    }
    return address;
}

std::string ConnectHost() {
    const ServerAddress address = ServerAddressOverride();
    return address.host.empty() ? XmppDomain() : address.host;
}

bool PreferBosh() { return ZumiCommandLine().xmppBosh; }

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

bool TcpTlsRequired() {
    if (ZumiRuntimeSettings::Instance().requireTls) return true;
    const std::string host = ConnectHost();
    if (IsLoopbackHost(host)) return false;
    zumiLog("XMPP: TLS stays required: the server " + host + " is not on this machine", 1);
    return true;
}

std::string CaBundle() {
    {
        std::lock_guard<std::mutex> g(Get().lock);
        if (!Get().caBundle.empty()) return Get().caBundle;
    }
    const char* path = std::getenv("ZUMI_CA_BUNDLE");
    // A variable that is set but empty counts as not set.
    return path && *path ? std::string(path) : std::string(kSystemBundle);
}

void SetCaBundle(const std::string& path) {
    std::lock_guard<std::mutex> g(Get().lock);
    Get().caBundle = path;
}

namespace {

// The BOSH port a setting names, 0 when none does.
int GivenBoshPort(bool quiet) {
    {
        std::lock_guard<std::mutex> g(Get().lock);
        if (Get().boshPort > 0) return Get().boshPort;
    }
    std::string text;
    if (ReadClientRegistryStringSilently("XMPPBoshPort", text)) {
        char* end = nullptr;
        const long port = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a number: "5280" gives 5280, while "5280x" stops before the end
        // and an empty text yields 0, so both are refused.
        if (end && *end == '\0' && port > 0 && port < 65536) return static_cast<int>(port);
        if (!quiet) zumiLog("XMPP: install value XMPPBoshPort is no port number, BOSH uses 443", 1);
    }
    return 0;
}

}  // namespace

int BoshPort() {
    const int port = GivenBoshPort(false);
    return port > 0 ? port : 443;
}

bool BoshEndpointKnown() {
    const ServerAddress address = ServerAddressOverride();
    // An override with port 5222 and no BOSH setting gives false; an override without a port gives
    // true, and BoshPort then falls back to 443. The quiet lookup keeps this question from logging
    // a bad install value.
    return address.host.empty() || address.port <= 0 || GivenBoshPort(true) > 0;
}

void SetBoshPort(int port) {
    std::lock_guard<std::mutex> g(Get().lock);
    Get().boshPort = port;
}

std::string StatusUrl() {
    std::lock_guard<std::mutex> g(Get().lock);
    return Get().statusUrl;
}

void SetStatusUrl(const std::string& url) {
    std::lock_guard<std::mutex> g(Get().lock);
    Get().statusUrl = url;
}

void RegisterSettingTargets() {
    static std::once_flag once;
    std::call_once(once, [] {
        ServerParameters::RegisterTarget("XMPP.xmppStatusURL", [](const Json::Value& value) {
            // A value of another type leaves the URL as it was.
            if (value.isString()) SetStatusUrl(value.asString());
        });
    });
}

}  // namespace XMPP
