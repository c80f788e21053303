#pragma once
// The call mesh as the XMPP call-signalling handlers reach it; the mesh registers itself in
// the slot. While nothing is registered the handlers log and drop what they received.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Text/ZumiFormat.h"

// A pair of call ids: (my call id, remote call id).
using ZumiCallId = std::pair<uint32_t, uint32_t>;

// A peer's legacy UDP addresses; IPv4 addresses in network byte order.
struct ZumiUdpAddressSet {
    uint16_t oldPort = 0;
    uint16_t map1Port = 0;
    uint16_t map2Port = 0;
    uint32_t publicIp = 0;
    uint16_t publicPort = 0;
    uint32_t publicIp2 = 0;
    uint16_t publicPort2 = 0;
    uint32_t privateIp = 0;
    uint16_t privatePort = 0;
    uint32_t vpnIp = 0;
    uint16_t vpnPort = 0;
};

inline std::string FormatUdpAddress(const ZumiUdpAddressSet& a) {
    auto ip = [](uint32_t networkOrder) {
        const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
               std::to_string(b[3]);
    };
    return (ZumiFormat("old/map1/map2 ports: %1%-%2%-%3% public address %4%:%5% private address %6%:%7% "
                       "vpn address %8%:%9% public address 2 %10%:%11%") %
            a.oldPort % a.map1Port % a.map2Port % ip(a.publicIp) % a.publicPort % ip(a.privateIp) % a.privatePort %
            ip(a.vpnIp) % a.vpnPort % ip(a.publicIp2) % a.publicPort2)
        .str();
}

// The peer record of a legacy call request. It never travels in the XMPP element.
struct ZumiLegacyPeerRecord {
    std::string text;
    uint8_t kind = 255;
    std::array<uint8_t, 12> bytes{};
    uint16_t first = 0;
    uint16_t last = 37;
};

// A received legacy call request, members in the order the handler fills them.
struct XMPPCallRequestLegacy_t {
    uint32_t mine = 0;    // the receiver's call id (the element's remote call id)
    uint32_t theirs = 0;  // the caller's call id (the element's my call id)
    UID caller;
    std::string pubName;
    int32_t status = 1;  // 1 for a request, 0 when it came back as an error
    uint16_t peerValue = 0;  // the peer record's last value
    std::string ppKey;
    ZumiUdpAddressSet address;
    bool error = false;
    ZumiLegacyPeerRecord peer;
    uint32_t holdTime = 0;
};

// A received call request, or one of ours that came back with an error.
struct XMPPCallRequest_t {
    bool isError = false;
    UID from;
    std::string sessionId;
    std::string sendDateTime;
    int32_t requestId = 0;
};

// A received answer to a call request.
struct ZumiCallResponseRecord {
    bool error = false;
    UID sender;
    std::string sessionId;
    int32_t requestId = 0;
    bool reject = false;
};

class ZumiMeshCallSignals : public ZumiHookSlot<ZumiMeshCallSignals> {
public:
    virtual ~ZumiMeshCallSignals() = default;
    // Each posts its work to the mesh's queue and returns at once.
    // Runs on the XMPP thread; the answer goes out at once.
    virtual void OnRecvCallRequest(const XMPPCallRequest_t&) {}
    virtual void OnRecvXMPPCallRequestLegacy(const XMPPCallRequestLegacy_t& request) = 0;
    virtual void OnRecvCallResponse(const ZumiCallResponseRecord& response) = 0;
    virtual void RemoteCancel(const UID& uid, const ZumiCallId& callId) = 0;
    // A new XMPP stream opened (a sign-in, or a reconnect that could not resume the old
    // stream): what the calls under way signalled on the old one is gone with it.
    virtual void OnXmppNewStream() {}
};
