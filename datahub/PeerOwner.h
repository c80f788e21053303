#pragma once
// Which local program holds the other end of a loopback TCP connection: every connection to
// the hub comes from this machine, so its address tells no client from another, but the
// kernel's socket table and the processes' open files do.
#include <cstdint>
#include <string>
#include <vector>

// One connection as this side sees it; addresses in network byte order, ports in host order.
struct LoopbackConnection {
    uint32_t peerAddress = 0;
    uint16_t peerPort = 0;
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
};

// For each connection, its peer's owner: "process <pid>", "user <uid>" when the process cannot
// be seen (another user's), or empty when the socket table does not name it.
std::vector<std::string> LoopbackPeerOwners(const std::vector<LoopbackConnection>& connections,
                                            const std::string& proc = "/proc");
