#pragma once
// Peers whose every candidate goes through a coturn of the test's: a path the test can
// freeze (SIGSTOP) or cut (SIGKILL) without either side saying goodbye.
#include <string>

#include "PeerHarness.h"
#include "process/RelayServer.h"

namespace peertest {

inline void RelayOnlyThrough(PeerConnectionInterface::RTCConfiguration& config, const zumiproc::RelayServer& relay) {
    config.type = PeerConnectionInterface::kRelay;
    PeerConnectionInterface::IceServer server;
    server.urls = {"turn:127.0.0.1:" + std::to_string(relay.Port()) + "?transport=udp"};
    server.username = zumiproc::RelayServer::kUser;
    server.password = zumiproc::RelayServer::kPassword;
    config.servers = {server};
}

}  // namespace peertest
