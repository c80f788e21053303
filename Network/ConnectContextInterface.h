#pragma once
// Who a peer is: its client texts, platform and announced features, shared by every
// connection to that user.
#include <cstdint>
#include <string>

#include "Network/ZumiNetUID.h"

struct ClientInfo {
    std::string os;
    std::string name;
    std::string version;
};

struct PeerPlatformInfo {
    std::string version;
    uint8_t platform = 255;
    uint16_t protocol_version = 0;
};

class ConnectContextInterface {
public:
    virtual ~ConnectContextInterface() = default;
    virtual ClientInfo GetClientInfo() = 0;
    virtual void SetClientInfo(const ClientInfo& info) = 0;
    virtual std::string GetOs() = 0;
    virtual std::string GetVersion() = 0;
    virtual bool SupportsFeature(const std::string& feature) = 0;
    virtual ZumiNetUID GetUID() const = 0;
    virtual void SetPeerPlatform(const PeerPlatformInfo& info) = 0;
    virtual int GetPlatform() = 0;
    // The peer's address as "user@server/resource" (the network layer keeps only the id of
    // the user identifier; logs and the meeting check need the text).
    virtual std::string GetAddress() const = 0;
};
