#pragma once
// The process-wide list of STUN and TURN servers for WebRTC peer connections.
#include <string>
#include <vector>

struct ZumiIceServer {
    std::string host;
    std::string type;  // "turn", "turns", "stun", ...
    int port = 0;
    int ttl = 0;
    std::string username;
    std::string password;
    std::string transport;  // "udp" or "tcp"

    // The host as it goes into an ICE server's URI: an IPv6 address in brackets (RFC 3986;
    // bare, its colons read as the port's). Empty for a host that would change what the URI
    // says (a user part, a path, a query): the server's list gives a name or an address.
    std::string UriHost() const;
};

class ZumiTurnService {
public:
    enum Switch { kForceUDP, kForceTCP, kForceTLS, kDisableUDP, kDisableTCP, kDisableTLS, kSwitchCount };

    static void SetIceServers(const std::vector<ZumiIceServer>& entries);
    static void SetForcedTURNServer(const std::string& host);
    static std::vector<ZumiIceServer> GetIceServers(bool unfiltered);
    static std::string GetFirstTurnServer();
    static void SetSwitch(Switch which, bool on);
    // Empties the list, the forced host and the switches.
    static void Reset();
};
