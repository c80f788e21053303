#pragma once
// The older connection kind, kept for peers that speak the control protocol on channel 127:
// keep-alives, per-chunk acknowledgements with resending, a talk handshake, a close handshake,
// key checks and status codes. It is a whole connection with transports of its own and, at the
// same time, a transport that a current connection holds (kind 17, priority 5); both views
// share one reference count.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Network/ZumiConnectionInterface.h"
#include "Network/ZumiLegacyDelivery.h"
#include "Tools/dispatch/dispatch.h"

class ZumiNetwork;
class ZumiPackData;

// The call's side of a legacy connection: asks the peer again for how to reach it.
class ZumiConnectionLegacyNegotiationHandlerInterface {
public:
    virtual ~ZumiConnectionLegacyNegotiationHandlerInterface() = default;
    virtual void RequestClientConnectionInfo() = 0;
};

// Status codes of ZUMINET_OP_STATUS.
constexpr int32_t kZumiNetStatusKeyVerified = 4;
constexpr uint32_t kZumiNetStatusReconnectFirst = 0xB0000002;
constexpr uint32_t kZumiNetStatusReconnectLast = 0xB0000004;
constexpr uint32_t kZumiNetStatusRequestClose = 0xB00000CA;
constexpr uint32_t kZumiNetStatusKeyMismatch = 0xB00000CB;

class ZumiConnectionLegacy : public ZumiConnectionInterface, public ZumiTransportInterface {
public:
    // The queue defaults to the network's connecting queue; without either, asynchronous work
    // is skipped.
    ZumiConnectionLegacy(ZumiNetwork* network, const std::shared_ptr<ConnectContextInterface>& context,
                         std::string name, std::shared_ptr<zmt::dispatch::queue> queue = nullptr);
    ~ZumiConnectionLegacy() override;
    ZumiConnectionLegacy(const ZumiConnectionLegacy&) = delete;
    ZumiConnectionLegacy& operator=(const ZumiConnectionLegacy&) = delete;

    // One count for both views: the count before the change; freed when the last reference goes.
    int AddRef() override;
    int Release() override;

    // Connection view.
    void Destroy() override;
    void Connect() override;
    void Disconnect(bool graceful) override;
    connection_status_enum GetStatus() override;
    bool IsConnected() override { return GetStatus() == kConnectionStatusConnected; }
    std::shared_ptr<ConnectContextInterface> GetContext() override { return context_.lock(); }
    ZumiTransportInterface* GetActiveTransport() override;
    // Also the transport view's: "Legacy (" the active transport's description ")".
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

    // Transport view.
    void Disconnect() override { Disconnect(false); }
    void SetOwner(ZumiConnectionInterface* owner) override;
    ZumiConnectionInterface* GetOwner() override;
    int Send(const uint8_t* data, int length, const ZumiSendDescriptor& descriptor) override;
    int GetKind() override { return kZumiTransportLegacy; }
    void AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) override;
    void RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) override;
    int GetPriority() override { return 5; }

    std::string GetConnectionName();
    void SetConnectionName(const std::string& name);
    void SetNegotiationHandler(const std::weak_ptr<ZumiConnectionLegacyNegotiationHandlerInterface>& handler);
    // Sends through the active transport on the queue, only while connected.
    int SendMessage(const std::shared_ptr<PackBuffer>& pack);
    void ClearPendingMessages();
    ConnectionCloseReason GetCloseReason();

    // Numbers the message and hands its chunks to the transport (null: the active one); with
    // the framing flag each chunk carries its own length for a datagram receiver. Bytes sent,
    // -1 for a send class above 6, -2 when the transport is not one of this connection's.
    int p_SendMessage(ZumiTransportInterface* transport, const std::shared_ptr<PackBuffer>& pack, bool framing);

    // The debug variables, as the variables window shows them.
    uint32_t CertMsgTable();
    uint32_t CertMsgAcked();
    // What the tables hold now, for tests of the bounds.
    size_t PartialCount();
    size_t ResendCount();

    static constexpr uint32_t kConnectTimeoutMs = 120000;
    static constexpr uint32_t kIdleTimeoutMs = 60000;
    static constexpr uint32_t kKeepAliveMs = 5000;
    static constexpr uint32_t kTalkRepeatMs = 1000;
    static constexpr uint32_t kCloseRepeatMs = 2000;
    static constexpr uint32_t kCloseLimitMs = 5000;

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
    void p_WorkerPass();
    void p_PurgeAndResend();
    void p_NotifyConnectionStatusChanged(connection_status_enum status, ConnectionCloseReason reason);
    std::vector<ZumiAutoRef<ZumiTransportInterface>> p_CopyTransports();
    ZumiAutoRef<ZumiTransportInterface> p_Active();
    template <class Get>
    int p_Sum(Get get);
    // Writes a control pack and sends it unacknowledged, send class 0.
    int p_SendControl(ZumiTransportInterface* transport, ZumiPackData& pack, bool framing);
    void p_SendChunk(ZumiTransportInterface* transport, const std::shared_ptr<PackBuffer>& pack, size_t index,
                     int sendClass, bool framing);
    void p_SendRequestTalk();
    void p_SendRequestClose();
    void p_Deliver(std::unique_ptr<ZumiMessage> message);
    // True when the control protocol consumed the message.
    bool p_HandleControl(ZumiMessage& message);
    void p_LogMessage(uint16_t opcode, const char* direction, ZumiTransportInterface* transport);
    bool p_PeerIsLocal();
    bool p_PeerIsLocalOrDemo();
    std::string p_OwnName();

    std::atomic<int> refs_{1};
    std::recursive_mutex transportMutex_;
    ZumiTransportInterface* active_ = nullptr;
    std::set<ZumiTransportInterface*> transports_;
    connection_status_enum status_ = kConnectionStatusNew;
    ConnectionCloseReason reason_ = kConnectionCloseNone;

    std::mutex ownerMutex_;
    ZumiConnectionInterface* owner_ = nullptr;  // one reference held

    std::recursive_mutex observerMutex_;
    std::set<ZumiConnectionObserverInterface*> observers_;
    std::set<std::shared_ptr<ZumiConnectionObserverInterface>> heldObservers_;

    std::mutex nameMutex_;
    std::string cxnName_;
    std::mutex handlerMutex_;
    std::weak_ptr<ZumiConnectionLegacyNegotiationHandlerInterface> handler_;

    // Guards the tables and the counters against the transports' receive threads.
    std::mutex tablesMutex_;
    ZumiLegacyDelivery delivery_;
    uint32_t sequence_ = 0;
    uint32_t sentSinceUp_ = 0;  // three bits: stops at 7
    // Written under the lock; the variables window reads them as they are.
    uint32_t certMsgTable_ = 0;
    uint32_t certMsgAcked_ = 0;

    std::atomic<int32_t> bytesSent_{0};
    std::atomic<int32_t> bytesReceived_{0};
    std::atomic<uint32_t> lastSend_;
    std::atomic<uint32_t> lastActivity_;
    std::atomic<uint32_t> lastTalk_{0};
    std::atomic<uint32_t> lastClose_{0};
    std::atomic<uint32_t> closeStart_{0};
    std::atomic<uint32_t> lastKeepAlive_{0};
    std::atomic<uint32_t> attemptStart_{0};
    bool workerEnabled_ = false;  // both on the queue only
    bool workerRunning_ = false;
    // The variables window shows the status as an integer of its own.
    int32_t statusVar_ = 0;

    std::shared_ptr<zmt::dispatch::queue> queue_;
    const ZumiNetUID peer_;
    const std::string peerAddress_;
    std::weak_ptr<ConnectContextInterface> context_;
    ZumiNetwork* network_;
};
