#pragma once
// The parts of a transport that a received message needs. Connections and transports
// implement these; messages only hold a counted reference and ask for the sender.
#include <memory>

#include "Network/ZumiNetUID.h"

class ZumiRefCountInterface {
public:
    virtual ~ZumiRefCountInterface() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
};

class ConnectContextInterface {
public:
    virtual ~ConnectContextInterface() = default;
    virtual ZumiNetUID GetUID() const = 0;
};

class ZumiTransportInterface : public ZumiRefCountInterface {
public:
    // The connection context of the connection that owns this transport; none when the
    // transport has no owner or the owner no context.
    virtual std::shared_ptr<ConnectContextInterface> GetOwnerContext() = 0;
};
