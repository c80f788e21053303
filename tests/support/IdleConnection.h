#pragma once
// A connection that does nothing, for tests of a transport that reports to its owner: it keeps
// the statuses the transport tells it (under a lock, the transport tells them from its own
// thread) and hands out the context a test gives it. A test overrides what it needs more.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Network/ZumiConnectionInterface.h"

namespace zumi_test {

class IdleConnection : public ZumiConnectionInterface {
public:
    int AddRef() override { return ++refs; }
    int Release() override { return --refs; }
    void Destroy() override {}
    void Connect() override {}
    void Disconnect(bool) override {}
    connection_status_enum GetStatus() override { return kConnectionStatusNew; }
    bool IsConnected() override { return false; }
    std::shared_ptr<ConnectContextInterface> GetContext() override { return context; }
    ZumiTransportInterface* GetActiveTransport() override { return nullptr; }
    std::string GetDescription() override { return ""; }
    std::vector<ZumiTransportInterface*> GetTransports() override { return {}; }
    void AddTransport(ZumiTransportInterface*) override {}
    bool HasTransport(ZumiTransportInterface*) override { return true; }
    void RemoveTransport(ZumiTransportInterface*) override {}
    void TransportConnectionStatusChange(ZumiTransportInterface*, connection_status_enum status) override {
        std::lock_guard g(lock);
        statuses.push_back(status);
    }
    void OnReceiveData(ZumiTransportInterface*, const uint8_t*, int, uint32_t) override {}
    int SendPack(ZumiTransportInterface*, const std::shared_ptr<PackBuffer>&) override { return 0; }
    int SendData(ZumiTransportInterface*, const uint8_t*, int, const ZumiSendDescriptor&) override { return 0; }
    void Touch() override {}
    uint32_t GetLastActivityTime() override { return 0; }
    int GetBytesSent() override { return 0; }
    int GetBytesReceived() override { return 0; }
    int GetSendRate() override { return 0; }
    int GetReceiveRate() override { return 0; }
    void AddObserver(ZumiConnectionObserverInterface*) override {}
    void RemoveObserver(ZumiConnectionObserverInterface*) override {}

    std::vector<connection_status_enum> Statuses() {
        std::lock_guard g(lock);
        return statuses;
    }

    std::atomic<int> refs{1};
    std::shared_ptr<ConnectContextInterface> context;
    std::mutex lock;
    std::vector<connection_status_enum> statuses;
};

}  // namespace zumi_test
