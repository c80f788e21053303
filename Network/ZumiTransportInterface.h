#pragma once
// Reference counting shared by connections and transports, the status values they report,
// and the operations every transport offers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Network/ConnectContextInterface.h"
#include "Network/ZumiNetUID.h"
#include "Network/ZumiNetworkDataFormat.h"

class ZumiRefCountInterface {
public:
    virtual ~ZumiRefCountInterface() = default;
    virtual int AddRef() = 0;
    virtual int Release() = 0;
};

// Holds one counted reference: takes one when given a pointer, drops it when destroyed or
// reassigned. Adopt() takes over a reference the caller already owns.
template <class T>
class ZumiAutoRef {
public:
    ZumiAutoRef() = default;
    explicit ZumiAutoRef(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ZumiAutoRef(const ZumiAutoRef& other) : ZumiAutoRef(other.p_) {}
    ZumiAutoRef(ZumiAutoRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ZumiAutoRef& operator=(ZumiAutoRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ZumiAutoRef() {
        if (p_) p_->Release();
    }
    static ZumiAutoRef Adopt(T* p) {
        ZumiAutoRef r;
        r.p_ = p;
        return r;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

enum connection_status_enum : int32_t {
    kConnectionStatusNew = 0,
    kConnectionStatusDisconnected = 10,
    kConnectionStatusClosing = 11,
    kConnectionStatusConnecting = 40,
    kConnectionStatusConnected = 100,
};

enum ConnectionCloseReason : int32_t {
    kConnectionCloseNone = 0,
    kConnectionCloseConnectTimeout = 1,
};

enum ZumiTransportKind : int {
    kZumiTransportLocal = 3,
    kZumiTransportRelay = 10,
    kZumiTransportWebRTC = 12,
    kZumiTransportWebRTCEcho = 16,
    kZumiTransportLegacy = 17,
};

class ZumiConnectionInterface;
class ZumiConnectionObserverInterface;

class ZumiTransportInterface : public ZumiRefCountInterface {
public:
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual connection_status_enum GetStatus() = 0;
    virtual void SetOwner(ZumiConnectionInterface* owner) = 0;
    // The owner with a reference taken, or null.
    virtual ZumiConnectionInterface* GetOwner() = 0;
    virtual std::shared_ptr<ConnectContextInterface> GetContext() = 0;
    // Bytes accepted, or a negative error.
    virtual int Send(const uint8_t* data, int length, const ZumiSendDescriptor& descriptor) = 0;
    virtual std::string GetDescription() = 0;
    virtual int GetKind() = 0;
    virtual int GetBytesSent() = 0;
    virtual int GetBytesReceived() = 0;
    virtual int GetSendRate() = 0;
    virtual int GetReceiveRate() = 0;
    virtual void AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) = 0;
    virtual void RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) = 0;
    // Larger is preferred.
    virtual int GetPriority() = 0;
    // The transport's own windowed estimates of the available bandwidth in kbps, incoming then
    // outgoing (each 0 until its window is full); none for a transport that makes no estimate.
    virtual std::optional<std::pair<double, double>> GetBandwidthAverages() { return std::nullopt; }

    // The context of the connection that owns this transport; none without an owner.
    std::shared_ptr<ConnectContextInterface> GetOwnerContext() { return GetContext(); }
};
