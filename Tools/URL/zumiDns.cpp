#include "Tools/URL/zumiDns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/system/error_code.hpp>
#include <cerrno>
#include <mutex>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

class ResolverErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "getaddrinfo"; }
    std::string message(int code) const override { return gai_strerror(code); }
};

const boost::system::error_category& ResolverCategory() {
    static const ResolverErrorCategory category;
    return category;
}

using Lookup = std::function<std::optional<ZumiIPv4>(const std::string&)>;

std::mutex& LookupMutex() {
    static std::mutex mutex;
    return mutex;
}

Lookup& TestLookup() {
    static Lookup lookup;
    return lookup;
}

std::optional<ZumiIPv4> RunLookup(const std::string& name) {
    Lookup lookup;
    {
        std::lock_guard<std::mutex> lock(LookupMutex());
        lookup = TestLookup();
    }
    return lookup ? lookup(name) : gethostbynamewrapper(name);
}

}  // namespace

std::optional<ZumiIPv4> gethostbynamewrapper(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        const boost::system::error_code error = rc == EAI_SYSTEM
                                                    ? boost::system::error_code(errno, boost::system::system_category())
                                                    : boost::system::error_code(rc, ResolverCategory());
        zumiLog((ZumiFormat("Error calling gethostbyname(\"%1%\")", error) % name).str(), 0);
        if (result) ::freeaddrinfo(result);
        return std::nullopt;
    }
    std::optional<ZumiIPv4> address;
    if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in))
        address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    else
        zumiLog((ZumiFormat("gethostbynamewrapper(\"%1%\") got a socket that's not IPv4") % name).str(), 1);
    ::freeaddrinfo(result);
    return address;
}

bool getaddrbyname_timeout(const std::string& name, ZumiIPv4& address, std::chrono::milliseconds limit) {
    auto future = zmt::dispatch::global_queue(1)->submit_packaged([name] { return RunLookup(name); });
    if (!future.timed_wait(boost::posix_time::milliseconds(limit.count()))) {
        zumiLog((ZumiFormat("getaddrbyname_timeout failure: gethostbyname no response after %1%s for %2%, no IP "
                            "address is resolved") %
                 (static_cast<double>(limit.count()) / 1000.0) % name)
                    .str(),
                0);
        return false;
    }
    const std::optional<ZumiIPv4> result = future.get();
    if (!result) return false;
    address = *result;
    return true;
}

bool ResolveWithRetries(const std::string& host, std::chrono::milliseconds limit) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        ZumiIPv4 address = 0;
        if (!getaddrbyname_timeout(host, address, limit)) continue;
        in_addr in{};
        in.s_addr = address;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in, text, sizeof text) && text[0] != '\0') return true;
    }
    return false;
}

void PrefetchHosts(const std::vector<std::string>& hosts) {
    std::string names;
    for (const std::string& host : hosts) {
        if (host.empty()) continue;
        names += (names.empty() ? "" : ", ") + host;
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "PrefetchHosts").submit([host] { ResolveWithRetries(host); });
    }
    if (!names.empty()) zumiLog("PrefetchHosts: warming the resolver cache for " + names, 2);
}

namespace zumi::dns {
void SetLookupForTesting(Lookup lookup) {
    std::lock_guard<std::mutex> lock(LookupMutex());
    TestLookup() = std::move(lookup);
}
}  // namespace zumi::dns
