#include "Tools/URL/PeerAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace zmt {
namespace {

struct RefusedV4Range {
    uint32_t base;
    int bits;
    const char* kind;
};

// Everything that is not an ordinary public unicast address.
constexpr std::array<RefusedV4Range, 15> kRefusedV4 = {{
    {0x00000000, 8, "unspecified (this network)"},
    {0x0A000000, 8, "private"},
    {0x64400000, 10, "shared (carrier NAT)"},
    {0x7F000000, 8, "loopback"},
    {0xA9FE0000, 16, "link-local"},  // cloud metadata lives here
    {0xAC100000, 12, "private"},
    {0xC0000000, 24, "reserved (protocol assignments)"},
    {0xC0000200, 24, "reserved (documentation)"},
    {0xC0586300, 24, "reserved (6to4 relay anycast)"},
    {0xC0A80000, 16, "private"},
    {0xC6120000, 15, "reserved (benchmarking)"},
    {0xC6336400, 24, "reserved (documentation)"},
    {0xCB007100, 24, "reserved (documentation)"},
    {0xE0000000, 4, "multicast"},
    {0xF0000000, 4, "reserved (broadcast)"},
}};

constexpr const char kOwnAddress[] = "an address of this machine";

bool V4InRange(uint32_t address, const RefusedV4Range& range) {
    const uint32_t mask = ~(0xFFFFFFFFu >> range.bits);
    return (address & mask) == range.base;
}

uint32_t V4At(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

// The addresses of this machine's interfaces, looked up at each check: they come and go
// (a VPN, a new network) while the program runs.
bool IsOwnV4(uint32_t address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool own = false;
    for (ifaddrs* i = list; i && !own; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            own = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) == address;
    freeifaddrs(list);
    return own;
}

bool IsOwnV6(const uint8_t* address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool own = false;
    for (ifaddrs* i = list; i && !own; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6)
            own = std::memcmp(reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr.s6_addr, address, 16) == 0;
    freeifaddrs(list);
    return own;
}

const char* V4Refusal(uint32_t address, PeerAddressPolicy policy) {
    if (policy == PeerAddressPolicy::AllowLoopback && (address >> 24) == 127) return nullptr;
    for (const RefusedV4Range& range : kRefusedV4)
        if (V4InRange(address, range)) return range.kind;
    return IsOwnV4(address) ? kOwnAddress : nullptr;
}

const char* V6Refusal(const uint8_t* a, PeerAddressPolicy policy) {
    static constexpr uint8_t kZero[16] = {};
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr uint8_t kNat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(a, kZero, 16) == 0) return "unspecified";
    const bool loopback = std::memcmp(a, kZero, 15) == 0 && a[15] == 1;
    if (loopback) return policy == PeerAddressPolicy::AllowLoopback ? nullptr : "loopback";
    // Forms that carry an IPv4 address: the IPv4 rules decide. Only the mapped form reaches
    // the IPv4 loopback through the ordinary stack, so only it keeps the test allowance.
    if (std::memcmp(a, kMapped, 12) == 0) return V4Refusal(V4At(a + 12), policy);
    if (std::memcmp(a, kZero, 12) == 0 || std::memcmp(a, kNat64, 12) == 0)
        return V4Refusal(V4At(a + 12), PeerAddressPolicy::PublicOnly);
    if (a[0] == 0x20 && a[1] == 0x02) return V4Refusal(V4At(a + 2), PeerAddressPolicy::PublicOnly);
    if ((a[0] & 0xFE) == 0xFC) return "private (unique local)";
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return "link-local";
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return "site-local";
    if (a[0] == 0xFF) return "multicast";
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x00 && a[3] == 0x00) return "reserved (Teredo)";
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return "reserved (documentation)";
    if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B) return "reserved (local NAT64)";
    if (a[0] == 0x01 && a[1] == 0x00 && std::memcmp(a + 2, kZero, 6) == 0) return "reserved (discard)";
    // Only global unicast (2000::/3) is public.
    if ((a[0] & 0xE0) != 0x20) return "reserved";
    return IsOwnV6(a) ? kOwnAddress : nullptr;
}

}  // namespace

std::string PeerAddressRefusal(const sockaddr* address, socklen_t length, PeerAddressPolicy policy) {
    const char* kind = "of an unknown family";
    if (address && address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        kind = V4Refusal(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr), policy);
    else if (address && address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
        kind = V6Refusal(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr, policy);
    return kind ? kind : std::string();
}

bool IsAllowedPeerAddress(const sockaddr* address, socklen_t length, PeerAddressPolicy policy) {
    return PeerAddressRefusal(address, length, policy).empty();
}

std::string PeerAddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

void PeerSocketGuard::Install(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &PeerSocketGuard::OpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
}

// libcurl asks here for every socket it connects, after name resolution, for each address
// of a name and on every transfer, so no name can lead the request where the policy refuses.
curl_socket_t PeerSocketGuard::OpenSocket(void* data, curlsocktype, curl_sockaddr* address) {
    auto* guard = static_cast<PeerSocketGuard*>(data);
    std::string why = guard->trusted ? std::string() : PeerAddressRefusal(&address->addr, address->addrlen, guard->policy);
    const std::string text = PeerAddressText(&address->addr);
    bool allowed = why.empty();
    if (guard->observer) {
        allowed = guard->observer(*address, allowed);
        if (!allowed && why.empty()) why = "refused";
    }
    if (!allowed) {
        if (guard->refusal_.empty()) guard->refusal_ = (text.empty() ? std::string("the address") : text) + " is " + why;
        return CURL_SOCKET_BAD;
    }
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace zmt
