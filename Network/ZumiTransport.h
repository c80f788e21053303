#pragma once
// The common transport base, its rate meter, and the loopback transport.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "Network/ZumiConnectionInterface.h"

// Milliseconds of the monotonic clock, wrapping at 32 bits; replaceable for tests.
using ZumiMsClock = std::function<uint32_t()>;
uint32_t ZumiNetNowMs();
void ZumiNetSetClock(ZumiMsClock clock);  // empty restores the system clock

class ZumiTransport : public ZumiTransportInterface {
public:
    ZumiTransport() = default;
    ~ZumiTransport() override;
    ZumiTransport(const ZumiTransport&) = delete;
    ZumiTransport& operator=(const ZumiTransport&) = delete;

    // Returns the new count; the object is destroyed when it reaches 0.
    int AddRef() override;
    int Release() override;
    // A reference only while the object is alive: false once the last one went (a callback
    // that races the destructor must not revive it).
    bool TryAddRef();
    connection_status_enum GetStatus() override { return status_.load(); }
    void SetOwner(ZumiConnectionInterface* owner) override;
    ZumiConnectionInterface* GetOwner() override;
    std::shared_ptr<ConnectContextInterface> GetContext() override;
    void AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) override;
    void RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) override;

protected:
    void SetStatus(connection_status_enum status) { status_.store(status); }

    std::recursive_mutex mutex_;

private:
    std::atomic<int> refs_{1};
    ZumiConnectionInterface* owner_ = nullptr;  // one reference held
    std::atomic<connection_status_enum> status_{kConnectionStatusNew};
    std::set<std::shared_ptr<ZumiConnectionObserverInterface>> observers_;
};

// Rate over the time since the last sample, refreshed at most every 500 ms.
class ZumiRateMeter {
public:
    int Rate(uint32_t nowMs, int64_t counter);

private:
    bool sampled_ = false;
    uint32_t sampleMs_ = 0;
    int64_t sampleCount_ = 0;
    int rate_ = 0;
};

template <class Base>
class ZumiTransportWithRealtimeSendRecvStats : public Base {
public:
    int GetSendRate() override { return send_.Rate(ZumiNetNowMs(), this->GetBytesSent()); }
    int GetReceiveRate() override { return receive_.Rate(ZumiNetNowMs(), this->GetBytesReceived()); }

private:
    ZumiRateMeter send_;
    ZumiRateMeter receive_;
};

class ZumiNetwork;

class ZumiTransportLocal : public ZumiTransportWithRealtimeSendRecvStats<ZumiTransport> {
public:
    explicit ZumiTransportLocal(ZumiNetwork* network) : network_(network) {}

    void Connect() override;
    void Disconnect() override;
    int Send(const uint8_t* data, int length, const ZumiSendDescriptor& descriptor) override;
    std::string GetDescription() override { return "Local Loopback"; }
    int GetKind() override { return kZumiTransportLocal; }
    int GetPriority() override { return 9999; }
    int GetBytesSent() override { return bytesSent_.load(); }
    int GetBytesReceived() override { return bytesReceived_.load(); }

private:
    void p_Report(connection_status_enum status);

    ZumiNetwork* network_;
    std::atomic<int> bytesSent_{0};
    std::atomic<int> bytesReceived_{0};
};
