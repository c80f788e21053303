#include "Platform/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace zplat {
namespace {

// (interface, family) of every usable default route.
std::set<std::pair<std::string, int>> DefaultRoutes() {
    std::set<std::pair<std::string, int>> routes;
    {
        std::ifstream in("/proc/net/route");
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, destination, gateway, mask;
            unsigned flags = 0, refs = 0, use = 0, metric = 0;
            if (!(fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refs >> use >> metric >>
                  mask))
                continue;
            if (destination == "00000000" && mask == "00000000" && (flags & RTF_UP) && !(flags & RTF_REJECT))
                routes.emplace(name, AF_INET);
        }
    }
    {
        // destination, its prefix length, source, its length, next hop, metric, refs, use, flags, name
        std::ifstream in("/proc/net/ipv6_route");
        std::string destination, prefix, source, sourcePrefix, next, metric, refs, use, flags, name;
        while (in >> destination >> prefix >> source >> sourcePrefix >> next >> metric >> refs >> use >> flags >> name) {
            const unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
            if (destination == std::string(32, '0') && prefix == "00" && (bits & RTF_UP) && !(bits & RTF_REJECT) &&
                name != "lo")
                routes.emplace(name, AF_INET6);
        }
    }
    return routes;
}

bool GlobalAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        return (a >> 24) != 127 && (a >> 16) != 0xA9FE && a != 0;  // not loopback, link-local or unset
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a) &&
               !IN6_IS_ADDR_MULTICAST(&a);
    }
    return false;
}

}  // namespace

bool InternetRouteNow() {
    const auto routes = DefaultRoutes();
    if (routes.empty()) return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool reachable = false;
    for (ifaddrs* i = list; i && !reachable; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_name) continue;
        const bool up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        reachable = up && GlobalAddress(i->ifa_addr) && routes.count({i->ifa_name, i->ifa_addr->sa_family});
    }
    freeifaddrs(list);
    return reachable;
}

ReachabilityWatcher::ReachabilityWatcher(std::function<void(bool)> changed) : changed_(std::move(changed)) {
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket_ >= 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Read after subscribing, so no change between the two goes unseen.
    reachable_ = InternetRouteNow();
    if (socket_ >= 0 && wake_ >= 0) thread_ = std::thread([this] { Run(); });
}

ReachabilityWatcher::~ReachabilityWatcher() {
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
    if (wake_ >= 0) ::close(wake_);
}

void ReachabilityWatcher::Run() {
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        // Only the kernel's announcements count; what they say is read afresh, so one
        // evaluation answers every message waiting now.
        bool fromKernel = false;
        for (;;) {
            sockaddr_nl sender{};
            socklen_t length = sizeof sender;
            const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
            if (n < 0) {
                if (errno == EINTR) continue;
                // ENOBUFS: announcements were lost; the state is read afresh all the same.
                if (errno == ENOBUFS) fromKernel = true;
                break;
            }
            if (n > 0 && sender.nl_pid == 0) fromKernel = true;
        }
        if (!fromKernel) continue;
        const bool now = InternetRouteNow();
        if (now != reachable_.exchange(now) && changed_) changed_(now);
    }
}

}  // namespace zplat
