#pragma once
// The connection the table makes for a peer: starts its transports by priority, keeps the
// best connected one active, and reports its status to observers.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Network/ZumiConnectionInterface.h"
#include "Tools/dispatch/dispatch.h"

class ZumiNetwork;

class ZumiConnection : public ZumiConnectionInterface {
public:
    ZumiConnection(ZumiNetwork* network, const std::shared_ptr<ConnectContextInterface>& context,
                   std::shared_ptr<zmt::dispatch::queue> queue);
    ~ZumiConnection() override;
    ZumiConnection(const ZumiConnection&) = delete;
    ZumiConnection& operator=(const ZumiConnection&) = delete;

    // Both return the count before the change; the object is freed when its last
    // reference goes.
    int AddRef() override;
    int Release() override;
    void Destroy() override;
    void Connect() override;
    void Disconnect(bool graceful) override;
    connection_status_enum GetStatus() override;
    bool IsConnected() override { return GetStatus() == kConnectionStatusConnected; }
    std::shared_ptr<ConnectContextInterface> GetContext() override { return context_.lock(); }
    ZumiTransportInterface* GetActiveTransport() override;
    std::string GetDescription() override;
    std::vector<ZumiTransportInterface*> GetTransports() override;
    void AddTransport(ZumiTransportInterface* transport) override;
    bool HasTransport(ZumiTransportInterface* transport) override;
    void RemoveTransport(ZumiTransportInterface* transport) override;
    void TransportConnectionStatusChange(ZumiTransportInterface* transport, connection_status_enum status) override;
    void OnReceiveData(ZumiTransportInterface* transport, const uint8_t* data, int length, uint32_t format) override;
    int SendPack(ZumiTransportInterface* transport, const std::shared_ptr<PackBuffer>& pack) override;
    int SendData(ZumiTransportInterface* transport, const uint8_t* data, int length,
                 const ZumiSendDescriptor& descriptor) override;
    void Touch() override;
    uint32_t GetLastActivityTime() override { return lastActivity_.load(); }
    int GetBytesSent() override;
    int GetBytesReceived() override;
    int GetSendRate() override;
    int GetReceiveRate() override;
    void AddObserver(ZumiConnectionObserverInterface* observer) override;
    void RemoveObserver(ZumiConnectionObserverInterface* observer) override;

    ConnectionCloseReason GetCloseReason();
    ZumiNetUID GetPeerUID() const { return peer_; }

    // How long a connection attempt may take, and the worker's period.
    static constexpr uint32_t kConnectTimeoutMs = 120000;

private:
    template <class F>
    void p_Post(const char* label, F&& task);
    template <class F>
    void p_PostAfter(const char* label, std::chrono::milliseconds delay, F&& task);
    void p_SetStatus(connection_status_enum status, ConnectionCloseReason reason = kConnectionCloseNone);
    void p_Connect();
    void p_CloseConnection(bool graceful);
    void p_OnTransportStatus(ZumiTransportInterface* transport, connection_status_enum status);
    void p_ConnectionWorker();
    void p_NotifyConnectionStatusChanged(connection_status_enum status, ConnectionCloseReason reason);
    std::vector<ZumiAutoRef<ZumiTransportInterface>> p_CopyTransports();
    template <class Get>
    int p_Sum(Get get);

    std::atomic<int> refs_{1};
    std::recursive_mutex transportMutex_;
    ZumiTransportInterface* active_ = nullptr;
    std::set<ZumiTransportInterface*> transports_;
    connection_status_enum status_ = kConnectionStatusNew;
    ConnectionCloseReason reason_ = kConnectionCloseNone;
    // The status as the variables window shows it. A value typed there lands here and never
    // in the status itself, which only the status changes may set.
    int32_t statusVar_ = 0;
    std::atomic<uint32_t> lastSend_;
    std::atomic<uint32_t> lastActivity_;
    bool workerEnabled_ = false;  // both on the queue only
    bool workerRunning_ = false;
    uint32_t attemptStart_ = 0;
    // Calls `notify` for every observer still registered when its turn comes; observers may
    // remove themselves (or others) from inside the call.
    template <class Notify>
    void p_ForEachObserver(Notify notify) {
        std::vector<ZumiConnectionObserverInterface*> copy;
        {
            std::lock_guard lock(observerMutex_);
            copy.assign(observers_.begin(), observers_.end());
        }
        for (auto* observer : copy) {
            {
                std::lock_guard lock(observerMutex_);
                if (!observers_.count(observer)) continue;
            }
            notify(observer);
        }
    }
    std::recursive_mutex observerMutex_;
    std::set<ZumiConnectionObserverInterface*> observers_;
    std::shared_ptr<zmt::dispatch::queue> queue_;
    const ZumiNetUID peer_;
    const std::string peerAddress_;
    std::weak_ptr<ConnectContextInterface> context_;
    ZumiNetwork* network_;
};
