/*
 * Runs one peer's connection over a set of transports: it picks the active one, derives the
 * overall status and carries data both ways. Connect, Disconnect, Destroy and the transports'
 * status reports are posted to queue_, while sending, receiving and the getters work on the
 * calling thread. A report passes through p_OnTransportStatus, which chooses the active transport,
 * to p_SetStatus, which starts or stops the worker and has the observers told. The transport set,
 * active transport, status and close reason are guarded by transportMutex_, which is let go before
 * a transport is told to connect, disconnect or send.
 */
#include "Network/ZumiConnection.h"

#include <algorithm>
#include <map>

#include "Network/ZumiNetDebugVars.h"
#include "Network/ZumiNetwork.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiTransport.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

// The context is held weakly, so the peer's id and address are copied and stay usable after it has
// gone. A null context gives id 0 and an empty address.
ZumiConnection::ZumiConnection(ZumiNetwork* network, const std::shared_ptr<ConnectContextInterface>& context,
                               std::shared_ptr<zmt::dispatch::queue> queue)
    : lastSend_(ZumiNetNowMs()),
      lastActivity_(ZumiNetNowMs()),
      queue_(std::move(queue)),
      peer_(context ? context->GetUID() : 0),
      peerAddress_(context ? context->GetAddress() : std::string()),
      context_(context),
      network_(network) {
    const ZumiNetDebugVars vars = ZumiNetDebugVars::Get();
    if (vars.registerObject && vars.addVariable) {
        vars.registerObject(this, "ZumiConnection", "ZumiConnection");
        // The debug side gets the address of statusVar_, a copy of status_ that p_SetStatus keeps
        // in step, so the destructor has to unregister this object.
        vars.addVariable(this, &statusVar_, "connect status", ZumiNetDebugVars::Type::kInt32);
    }
}

ZumiConnection::~ZumiConnection() {
    const ZumiNetDebugVars vars = ZumiNetDebugVars::Get();
    if (vars.unregisterObject) vars.unregisterObject(this);
}

int ZumiConnection::AddRef() { return refs_.fetch_add(1); }

// Like AddRef this returns the count before the change, so a result of 1 means the object has just
// been deleted.
int ZumiConnection::Release() {
    const int previous = refs_.fetch_sub(1);
    if (previous == 1) delete this;
    return previous;
}

// Tasks capture a bare this, which stays valid because the closure also holds self. Adopt takes
// over the count from AddRef without adding another; that reference may be the last one, in which
// case the connection is deleted when the closure goes.
template <class F>
void ZumiConnection::p_Post(const char* label, F&& task) {
    AddRef();
    // The reference goes with the closure, also when the queue drops it unrun.
    auto self = ZumiAutoRef<ZumiConnection>::Adopt(this);
    zmt::dispatch::mouth(*queue_, label).submit([self, task = std::forward<F>(task)]() mutable { task(); });
}

template <class F>
void ZumiConnection::p_PostAfter(const char* label, std::chrono::milliseconds delay, F&& task) {
    AddRef();
    auto self = ZumiAutoRef<ZumiConnection>::Adopt(this);
    zmt::dispatch::mouth(*queue_, label).after(delay).submit(
        [self, task = std::forward<F>(task)]() mutable { task(); });
}

connection_status_enum ZumiConnection::GetStatus() {
    std::lock_guard lock(transportMutex_);
    return status_;
}

ConnectionCloseReason ZumiConnection::GetCloseReason() {
    std::lock_guard lock(transportMutex_);
    return reason_;
}

// Each entry holds its own reference, so a transport removed meanwhile stays valid while the
// caller walks the copy.
std::vector<ZumiAutoRef<ZumiTransportInterface>> ZumiConnection::p_CopyTransports() {
    std::lock_guard lock(transportMutex_);
    std::vector<ZumiAutoRef<ZumiTransportInterface>> copy;
    for (auto* t : transports_) copy.emplace_back(t);
    return copy;
}

void ZumiConnection::p_SetStatus(connection_status_enum status, ConnectionCloseReason reason) {
    std::unique_lock lock(transportMutex_);
    // An unchanged status returns before reason_ is written: the first reason stands and observers
    // hear nothing.
    if (status == status_) return;
    const connection_status_enum old = status_;
    status_ = status;
    reason_ = reason;
    statusVar_ = status;
    lock.unlock();
    if (!context_.expired())
        zumiLog((ZumiFormat("ConnectionStatus for %1% changed from %2% to %3%") % peerAddress_ % int(old) %
                 int(status))
                    .str(),
                2);
    // Transports are called from a copy so that their synchronous reports never run under
    // the transport lock.
    if (status == kConnectionStatusDisconnected) {
        // The worker flags are read and changed only in tasks on queue_. A waiting worker sees the
        // cleared flag at its next run and ends there.
        p_Post("ZumiConnection::p_ConnectionWorker", [this] { workerEnabled_ = false; });
        lastSend_ = ZumiNetNowMs();
        lastActivity_ = ZumiNetNowMs();
        for (auto& t : p_CopyTransports()) t->Disconnect();
    } else if (status == kConnectionStatusConnecting) {
        // The timeout starts afresh with every change to connecting, also when a connected
        // connection loses its last working transport.
        attemptStart_ = ZumiNetNowMs();
        p_Post("ZumiConnection::p_ConnectionWorker", [this] {
            workerEnabled_ = true;
            // Keeps the worker to one chain of runs. On a disconnect and reconnect within a second
            // the old delayed run is still pending, and without this test a second chain would
            // start beside it.
            if (!workerRunning_) {
                workerRunning_ = true;
                p_ConnectionWorker();
            }
        });
        // Falling back from connected restarts all transports at once; a first attempt is left to
        // p_Connect, which staggers them.
        if (old == kConnectionStatusConnected)
            for (auto& t : p_CopyTransports()) t->Connect();
    }
    p_NotifyConnectionStatusChanged(status, reason);
}

void ZumiConnection::p_ConnectionWorker() {
    if (!workerEnabled_) {
        workerRunning_ = false;
        return;
    }
    // The unsigned 32-bit difference survives a wrapped counter: start 4294967040 and now 256 give
    // 512 ms.
    if (GetStatus() == kConnectionStatusConnecting && uint32_t(ZumiNetNowMs() - attemptStart_) > kConnectTimeoutMs) {
        p_SetStatus(kConnectionStatusDisconnected, kConnectionCloseConnectTimeout);
        workerRunning_ = false;
        return;
    }
    // The next run is queued with a reference, so an enabled worker keeps the connection alive,
    // even when connected, until a change to disconnected lets it end.
    p_PostAfter("ZumiConnection::p_ConnectionWorker", std::chrono::seconds(1), [this] { p_ConnectionWorker(); });
}

void ZumiConnection::Connect() {
    p_Post("ZumiConnection::Connect", [this] { p_Connect(); });
}

void ZumiConnection::p_Connect() {
    const auto status = GetStatus();
    if (status == kConnectionStatusConnected || status == kConnectionStatusConnecting) return;
    // Must come before any transport starts: the delayed starts below test for connecting, and
    // p_OnTransportStatus drops reports in other states but connected.
    p_SetStatus(kConnectionStatusConnecting);
    // One transport per priority, highest first; the set's order (by address) breaks ties.
    std::map<int, ZumiAutoRef<ZumiTransportInterface>, std::greater<int>> byPriority;
    for (auto& t : p_CopyTransports()) byPriority.emplace(t->GetPriority(), t);
    // Delays count from this call, not from the previous start: five priorities start at 0, 2, 4,
    // 5 and 5 seconds.
    int delaySeconds = 0;
    bool first = true;
    for (auto& [priority, t] : byPriority) {
        if (first) {
            first = false;
            t->Connect();
            delaySeconds = 2;
            continue;
        }
        ZumiAutoRef<ZumiTransportInterface> held = t;
        p_PostAfter("ZumiConnection::Connect", std::chrono::seconds(delaySeconds), [this, held] {
            // Tested again when the delay is over, so a transport that was removed, or is no
            // longer needed because another has connected, isn't started.
            if (HasTransport(held.get()) && GetStatus() == kConnectionStatusConnecting) held->Connect();
        });
        delaySeconds = std::min(delaySeconds + 2, 5);
    }
}

void ZumiConnection::Disconnect(bool graceful) {
    p_Post("ZumiConnection::Disconnect", [this, graceful] { p_CloseConnection(graceful); });
}

// A graceful close passes through closing and acts only while connecting or connected; the other
// kind goes straight to disconnected, also from closing. On the graceful path transports get
// Disconnect twice, here and from p_SetStatus.
void ZumiConnection::p_CloseConnection(bool graceful) {
    zumiLog((ZumiFormat("ZumiConnection::p_CloseConnection graceful: %1%") % graceful).str(), 2);
    const auto status = GetStatus();
    if (graceful) {
        if (status != kConnectionStatusConnecting && status != kConnectionStatusConnected) return;
        p_SetStatus(kConnectionStatusClosing);
        for (auto& t : p_CopyTransports()) t->Disconnect();
        p_SetStatus(kConnectionStatusDisconnected);
    } else if (status != kConnectionStatusDisconnected) {
        p_SetStatus(kConnectionStatusDisconnected);
    }
}

void ZumiConnection::Destroy() {
    Disconnect(true);
    // Queued after the graceful close, which still needs the transports in the set.
    p_Post("ZumiConnection::Destroy", [this] {
        std::set<ZumiTransportInterface*> former;
        {
            std::lock_guard lock(transportMutex_);
            former.swap(transports_);
            active_ = nullptr;
        }
        for (auto* t : former) {
            // The owner is cleared before Disconnect, so that the transport no longer has this
            // connection to report to. Release then gives back the reference taken in
            // AddTransport.
            t->SetOwner(nullptr);
            t->Disconnect();
            t->Release();
        }
    });
}

// The reference is added under the lock, before another thread can remove the transport. The
// caller must release it, as GetDescription does through Adopt; null means none is active.
ZumiTransportInterface* ZumiConnection::GetActiveTransport() {
    std::lock_guard lock(transportMutex_);
    if (active_) active_->AddRef();
    return active_;
}

std::string ZumiConnection::GetDescription() {
    auto active = ZumiAutoRef<ZumiTransportInterface>::Adopt(GetActiveTransport());
    return active ? active->GetDescription() : "No Transport";
}

std::vector<ZumiTransportInterface*> ZumiConnection::GetTransports() {
    std::lock_guard lock(transportMutex_);
    std::vector<ZumiTransportInterface*> copy(transports_.begin(), transports_.end());
    for (auto* t : copy) t->AddRef();
    return copy;
}

// The set takes a reference of its own and the caller keeps theirs; adding the same transport
// again changes nothing. Adding doesn't start a transport.
void ZumiConnection::AddTransport(ZumiTransportInterface* transport) {
    if (!transport) return;
    bool inserted = false;
    {
        std::lock_guard lock(transportMutex_);
        inserted = transports_.insert(transport).second;
        if (inserted) transport->AddRef();
    }
    if (inserted) transport->SetOwner(this);
}

bool ZumiConnection::HasTransport(ZumiTransportInterface* transport) {
    if (!transport) return false;
    std::lock_guard lock(transportMutex_);
    return transports_.count(transport) != 0;
}

void ZumiConnection::RemoveTransport(ZumiTransportInterface* transport) {
    if (!transport) return;
    {
        std::lock_guard lock(transportMutex_);
        if (transports_.erase(transport) == 0) return;
        // No successor is chosen here: active_ stays null until a later status report sets it, and
        // SendData without a named transport returns -2 meanwhile.
        if (active_ == transport) active_ = nullptr;
    }
    transport->SetOwner(nullptr);
    transport->Release();
}

// Observers hear of the report at once on the reporting thread, while its effect on the connection
// is posted. The held reference keeps the transport valid until that task has run.
void ZumiConnection::TransportConnectionStatusChange(ZumiTransportInterface* transport, connection_status_enum status) {
    p_ForEachObserver([&](ZumiConnectionObserverInterface* observer) {
        observer->OnTransportConnectionStatusChange(transport, status);
    });
    ZumiAutoRef<ZumiTransportInterface> held(transport);
    p_Post("ZumiConnection::TransportConnectionStatusChange",
           [this, held, status] { p_OnTransportStatus(held.get(), status); });
}

void ZumiConnection::p_OnTransportStatus(ZumiTransportInterface* t, connection_status_enum status) {
    std::unique_lock lock(transportMutex_);
    // A late report from a removed transport, or one during closing, is dropped and can't revive
    // the connection.
    if ((status_ != kConnectionStatusConnecting && status_ != kConnectionStatusConnected) || !transports_.count(t))
        return;
    if (status == kConnectionStatusConnected) {
        // Only a strictly higher priority takes over: with an active transport at 50, another at
        // 50 changes nothing and one at 80 replaces it.
        if (!active_ || t->GetPriority() > active_->GetPriority()) active_ = t;
        lock.unlock();
        p_SetStatus(kConnectionStatusConnected);
        return;
    }
    if (active_ == t) active_ = nullptr;
    if (!active_)
        for (auto* other : transports_)
            if (other->GetStatus() == kConnectionStatusConnected) {
                active_ = other;
                break;
            }
    if (!active_) {
        // Connecting is the floor: with all transports down the connection still counts as
        // connecting, and goes on trying until the worker's timeout.
        int highest = kConnectionStatusConnecting;
        for (auto* other : transports_) highest = std::max<int>(highest, other->GetStatus());
        // p_SetStatus takes this mutex itself. Status and set may change while it is free, which
        // is why both are tested again below.
        lock.unlock();
        p_SetStatus(connection_status_enum(highest));
        lock.lock();
    }
    const bool retry = status == kConnectionStatusDisconnected && status_ == kConnectionStatusConnecting &&
                       transports_.count(t);
    lock.unlock();
    // A dropped transport is retried only while the whole connection is connecting; if another one
    // carries it, this one is left down.
    if (retry) t->Connect();
}

// Status and reason travel by value, so observers get this change even if the connection has moved
// on since.
void ZumiConnection::p_NotifyConnectionStatusChanged(connection_status_enum status, ConnectionCloseReason reason) {
    p_Post("ZumiConnection::p_NotifyConnectionStatusChanged", [this, status, reason] {
        p_ForEachObserver([&](ZumiConnectionObserverInterface* observer) {
            observer->OnConnectionStatusChange(status, reason);
        });
    });
}

void ZumiConnection::OnReceiveData(ZumiTransportInterface* transport, const uint8_t* data, int length,
                                   uint32_t format) {
    // Data in an unknown format counts as activity too.
    Touch();
    if (format == kZumiDataFormatPack) {
        if (network_) network_->ReceivePackBytes(transport, peer_, data, length);
    } else if (format == kZumiDataFormatProtobuf) {
        if (network_) network_->OnProtobufData(transport, peer_, data, length);
    } else {
        zumiLog("Received unknown ZumiNetworkDataFormat.", 1);
    }
}

// Returns 0 when not connected, -2 when no transport is active or the named one isn't in the set,
// and otherwise the transport's own result. The reference in target lets Send run outside the lock
// even if the transport is removed meanwhile.
int ZumiConnection::SendData(ZumiTransportInterface* transport, const uint8_t* data, int length,
                             const ZumiSendDescriptor& descriptor) {
    ZumiAutoRef<ZumiTransportInterface> target;
    {
        std::lock_guard lock(transportMutex_);
        if (status_ != kConnectionStatusConnected) return 0;
        if (!transport) transport = active_;
        if (!transport || !transports_.count(transport)) return -2;
        target = ZumiAutoRef<ZumiTransportInterface>(transport);
    }
    const int sent = target->Send(data, length, descriptor);
    if (sent > 0) lastSend_ = ZumiNetNowMs();
    return sent;
}

int ZumiConnection::SendPack(ZumiTransportInterface* transport, const std::shared_ptr<PackBuffer>& pack) {
    if (!pack) return -1;
    const auto bytes = pack->ToBytes();
    // Bit 0 comes from the pack and bit 1 is always set: pack flags 5 give 3, flags 4 give 2.
    const ZumiSendDescriptor descriptor{(pack->Flags() & 1) | 2, pack->SendClass(), kZumiDataFormatPack};
    return SendData(transport, bytes->data(), int(bytes->size()), descriptor);
}

void ZumiConnection::Touch() { lastActivity_ = ZumiNetNowMs(); }

// Sums cover the transports now in the set, so a byte total can fall when one is removed.
template <class Get>
int ZumiConnection::p_Sum(Get get) {
    std::lock_guard lock(transportMutex_);
    int sum = 0;
    for (auto* t : transports_) sum += get(t);
    return sum;
}

int ZumiConnection::GetBytesSent() {
    return p_Sum([](ZumiTransportInterface* t) { return t->GetBytesSent(); });
}
int ZumiConnection::GetBytesReceived() {
    return p_Sum([](ZumiTransportInterface* t) { return t->GetBytesReceived(); });
}
int ZumiConnection::GetSendRate() {
    return p_Sum([](ZumiTransportInterface* t) { return t->GetSendRate(); });
}
int ZumiConnection::GetReceiveRate() {
    return p_Sum([](ZumiTransportInterface* t) { return t->GetReceiveRate(); });
}

// Stores the bare pointer, so an observer must be removed before it is destroyed.
void ZumiConnection::AddObserver(ZumiConnectionObserverInterface* observer) {
    std::lock_guard lock(observerMutex_);
    observers_.insert(observer);
}

void ZumiConnection::RemoveObserver(ZumiConnectionObserverInterface* observer) {
    std::lock_guard lock(observerMutex_);
    observers_.erase(observer);
}
