/*
 * Declares the context that connections consult for a peer's id, address, platform and features,
 * with the signed-in user's id beside it so the two can be compared. The base class holds the data
 * and the locking, and the derived class answers feature questions from the announced set.
 */
#pragma once
// The per-user connection context, and the process-wide identity of the signed-in user.
#include <mutex>
#include <set>
#include <string>

#include "Network/ConnectContextInterface.h"

// The signed-in user's id; 0 until the first XMPP connection.
ZumiNetUID ZumiNetOwnUID();
void ZumiNetSetOwnUID(ZumiNetUID uid);

class ZumiConnectionContextBase : public ConnectContextInterface {
public:
    ZumiConnectionContextBase(ZumiNetUID uid, std::string address);

    ClientInfo GetClientInfo() override;
    void SetClientInfo(const ClientInfo& info) override;
    std::string GetOs() override;
    std::string GetVersion() override;
    ZumiNetUID GetUID() const override { return uid_; }
    void SetPeerPlatform(const PeerPlatformInfo& info) override;
    int GetPlatform() override;
    std::string GetAddress() const override { return address_; }
    uint16_t GetProtocolVersion();

    // Replaces the announced features wholesale.
    void SetFeatures(std::set<std::string> features);

protected:
    // Guards features, info_, platform_ and protocolVersion_; uid_ and address_ are const and are
    // read without it.
    std::recursive_mutex mutex_;
    std::set<std::string> features;

private:
    const ZumiNetUID uid_;
    const std::string address_;
    ClientInfo info_;
    // Stays 255 until SetPeerPlatform stores the peer's value.
    int platform_ = 255;
    uint16_t protocolVersion_ = 0;
};

class ZumiConnectionContextImpl : public ZumiConnectionContextBase {
public:
    using ZumiConnectionContextBase::ZumiConnectionContextBase;
    ~ZumiConnectionContextImpl() override;
    bool SupportsFeature(const std::string& feature) override;
};
