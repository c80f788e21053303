#include "ApplicationLayer/TCPAPI/ZumiPeerUid.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct PeerUidRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

struct NetlinkSocket {
    int fd = -1;
    ~NetlinkSocket() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::optional<uid_t> ZumiPeerSocketUid(int socket) {
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || local.sin_family != AF_INET ||
        peer.sin_family != AF_INET)
        return std::nullopt;

    NetlinkSocket netlink;
    netlink.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink.fd < 0) return std::nullopt;
    timeval timeout{2, 0};
    setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // The peer's own socket: its source is our peer address, its destination our local one.
    PeerUidRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    std::memcpy(message.request.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
    std::memcpy(message.request.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
    message.request.id.idiag_if = 0;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t n;
    do {
        n = recv(netlink.fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, static_cast<unsigned>(n));
         header = NLMSG_NEXT(header, n)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: no such socket
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (answer->id.idiag_sport != peer.sin_port || answer->id.idiag_dport != local.sin_port ||
            std::memcmp(answer->id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr) != 0 ||
            std::memcmp(answer->id.idiag_dst, &local.sin_addr, sizeof local.sin_addr) != 0)
            continue;
        return static_cast<uid_t>(answer->idiag_uid);
    }
    return std::nullopt;
}
