// The bridge's address beside loopback (ZUMI_RIG_BRIDGE_ADDRESS, made by the suite's main) as a
// program in a network of its own (process/NetworkCut.h) reaches it: over UDP both ways, also
// when the bridge's socket sends as libnice's do, pinned to the interface that holds the
// address (IP_UNICAST_IF) rather than following the routing table. A bridge whose answers
// leave by that interface only must still reach the program, or its ICE checks over UDP never
// make a pair and every meeting in such a network runs over ICE-TCP.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "process/NetworkCut.h"

namespace rig_bridge_address_test {

struct Socket {
    int fd = -1;
    Socket() = default;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

sockaddr_in Address(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A UDP socket bound to `ip` (any port), -1 when not.
int BoundUdp(const std::string& ip) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(ip, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0 ? ntohs(a.sin_port) : -1;
}

// The index of the interface that holds `ip`, as libnice finds it for a local address.
unsigned InterfaceOf(const std::string& ip) {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return 0;
    const in_addr wanted = Address(ip, 0).sin_addr;
    unsigned index = 0;
    for (ifaddrs* i = all; i && !index; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == wanted.s_addr)
            index = if_nametoindex(i->ifa_name);
    freeifaddrs(all);
    return index;
}

// What reaches `fd` within 10 s (the sender's address in `from`), empty when nothing does.
std::string Received(int fd, sockaddr_in* from = nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return {};
    char buffer[512];
    sockaddr_in source{};
    socklen_t size = sizeof source;
    const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &size);
    if (n <= 0) return {};
    if (from) *from = source;
    return std::string(buffer, static_cast<size_t>(n));
}

bool SendTo(int fd, const std::string& text, const sockaddr_in& to) {
    return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(text.size());
}

struct LinkCase {
    const char* name;
    zumiproc::NetworkCut::Link link;
};

class RigBridgeAddress : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RigBridgeAddress, AProgramInItsOwnNetworkAndTheBridgeHearEachOtherOverUdp) {
    const char* given = std::getenv("ZUMI_RIG_BRIDGE_ADDRESS");
    ASSERT_TRUE(given && *given) << "the suite's main gives the bridge an address beside loopback";
    const std::string bridge = given;
    const unsigned bridgeInterface = InterfaceOf(bridge);
    ASSERT_GT(bridgeInterface, 0u) << bridge << " is on no interface";

    zumiproc::NetworkCut network(GetParam().link);
    ASSERT_TRUE(network.Error().empty()) << network.Error();
    Socket program(network.Inside([] { return BoundUdp(zumiproc::NetworkCut::kAddress); }));
    ASSERT_GE(program.fd, 0) << std::strerror(errno);
    const sockaddr_in programAddress = Address(zumiproc::NetworkCut::kAddress, PortOf(program.fd));

    // The bridge's socket as libnice makes it for its host candidate on that address.
    Socket pinned(BoundUdp(bridge));
    ASSERT_GE(pinned.fd, 0) << std::strerror(errno);
    const uint32_t pinTo = htonl(bridgeInterface);
    ASSERT_EQ(setsockopt(pinned.fd, IPPROTO_IP, IP_UNICAST_IF, &pinTo, sizeof pinTo), 0) << std::strerror(errno);
    // And one that follows the routing table (the control: it always got through).
    Socket plain(BoundUdp(bridge));
    ASSERT_GE(plain.fd, 0) << std::strerror(errno);

    // The program's check reaches the bridge, from the program's own address.
    ASSERT_TRUE(SendTo(program.fd, "check", Address(bridge, PortOf(pinned.fd))));
    sockaddr_in from{};
    ASSERT_EQ(Received(pinned.fd, &from), "check");
    EXPECT_EQ(from.sin_addr.s_addr, programAddress.sin_addr.s_addr);
    EXPECT_EQ(from.sin_port, programAddress.sin_port);

    // The control: an answer that follows the routing table comes back.
    ASSERT_TRUE(SendTo(plain.fd, "plain answer", from));
    EXPECT_EQ(Received(program.fd), "plain answer");
    // The answer as the bridge's ICE agent sends it comes back too, from the bridge's address.
    ASSERT_TRUE(SendTo(pinned.fd, "pinned answer", from));
    sockaddr_in answeredFrom{};
    EXPECT_EQ(Received(program.fd, &answeredFrom), "pinned answer")
        << "a datagram sent from " << bridge << " out of its own interface never reached "
        << zumiproc::NetworkCut::kAddress;
    EXPECT_EQ(answeredFrom.sin_addr.s_addr, Address(bridge, 0).sin_addr.s_addr);
    EXPECT_EQ(ntohs(answeredFrom.sin_port), PortOf(pinned.fd));
}

INSTANTIATE_TEST_SUITE_P(Links, RigBridgeAddress,
                         ::testing::Values(LinkCase{"veth", zumiproc::NetworkCut::Link::kVeth},
                                           LinkCase{"shaped", zumiproc::NetworkCut::Link::kShaped}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace rig_bridge_address_test
