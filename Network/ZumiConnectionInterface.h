#pragma once
// A link to one peer over a set of transports, and the observers of its status.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Network/ZumiTransportInterface.h"

class PackBuffer;

class ZumiConnectionObserverInterface {
public:
    virtual ~ZumiConnectionObserverInterface() = default;
    virtual void OnTransportConnectionStatusChange(ZumiTransportInterface* transport, connection_status_enum status) {}
    virtual void OnConnectionStatusChange(connection_status_enum status, ConnectionCloseReason reason) {}
};

class ZumiConnectionInterface : public ZumiRefCountInterface {
public:
    virtual void Destroy() = 0;
    virtual void Connect() = 0;
    virtual void Disconnect(bool graceful) = 0;
    virtual connection_status_enum GetStatus() = 0;
    virtual bool IsConnected() = 0;
    virtual std::shared_ptr<ConnectContextInterface> GetContext() = 0;
    // With a reference added, or null.
    virtual ZumiTransportInterface* GetActiveTransport() = 0;
    virtual std::string GetDescription() = 0;
    // Each with a reference added.
    virtual std::vector<ZumiTransportInterface*> GetTransports() = 0;
    virtual void AddTransport(ZumiTransportInterface* transport) = 0;
    virtual bool HasTransport(ZumiTransportInterface* transport) = 0;
    virtual void RemoveTransport(ZumiTransportInterface* transport) = 0;
    virtual void TransportConnectionStatusChange(ZumiTransportInterface* transport, connection_status_enum status) = 0;
    virtual void OnReceiveData(ZumiTransportInterface* transport, const uint8_t* data, int length,
                               uint32_t format) = 0;
    virtual int SendPack(ZumiTransportInterface* transport, const std::shared_ptr<PackBuffer>& pack) = 0;
    virtual int SendData(ZumiTransportInterface* transport, const uint8_t* data, int length,
                         const ZumiSendDescriptor& descriptor) = 0;
    virtual void Touch() = 0;
    virtual uint32_t GetLastActivityTime() = 0;
    virtual int GetBytesSent() = 0;
    virtual int GetBytesReceived() = 0;
    virtual int GetSendRate() = 0;
    virtual int GetReceiveRate() = 0;
    virtual void AddObserver(ZumiConnectionObserverInterface* observer) = 0;
    virtual void RemoveObserver(ZumiConnectionObserverInterface* observer) = 0;

    // The first transport of the kind, with a reference taken, or null.
    ZumiTransportInterface* FindTransport(int kind);
    // The transports, each held by its entry: the references go with the list.
    std::vector<ZumiAutoRef<ZumiTransportInterface>> HeldTransports();
};
