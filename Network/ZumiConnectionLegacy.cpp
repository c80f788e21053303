/*
 * Carries messages to one peer over a set of transports, and can itself serve as a transport of an
 * owning connection. Connect and Disconnect requests and transport reports are posted to a queue,
 * where a worker also passes once a second while enabled to time out, resend and keep alive.
 * Outgoing packs are numbered chunk by chunk and, if reliable, stored until acknowledged. Incoming
 * bytes are cut into chunks, acknowledged, reassembled, and then either handled here as control
 * messages or passed to the network. Transports, delivery tables, observers and owner each have
 * their own mutex, and status changes may come from the queue or from the thread delivering data.
 */
#include "Network/ZumiConnectionLegacy.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>

#include "Network/ProtobufPackData.h"
#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiNetDebugVars.h"
#include "Network/ZumiNetwork.h"
#include "Network/ZumiPackNet.h"
#include "Network/ZumiTransport.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
uint64_t SecondsSince1970() { return uint64_t(std::time(nullptr)); }

// Selects what p_LogMessage writes; keep-alives and plain notifies fall to the default and stay
// out of the log.
bool IsLoggedOpcode(uint16_t opcode) {
    switch (opcode) {
        case ZUMINET_OP_MAKE_IDLE:
        case ZUMINET_OP_IDLE_ACKALIVE:
        case ZUMINET_OP_IDLE_NOTIFY:
        case ZUMINET_OP_REQUEST_CLOSE:
        case ZUMINET_OP_ACCEPT_CLOSE:
        case ZUMINET_OP_CONFIRM_CLOSE:
        case ZUMINET_OP_REQUEST_TALK:
        case ZUMINET_OP_ACCEPT_TALK:
        case ZUMINET_OP_ASSIGN_KEY:
        case ZUMINET_OP_ACCEPT_KEY:
        case ZUMINET_OP_REJECT_KEY:
        case ZUMINET_OP_VERIFY_SSKEY: return true;
        default: return false;
    }
}
}  // namespace

// Without a queue argument the network's connecting queue is used. With neither, queue_ stays null
// and posted work is dropped, so Connect does nothing. The peer's id and address are copied
// because the context is held weakly and may go first.
ZumiConnectionLegacy::ZumiConnectionLegacy(ZumiNetwork* network,
                                           const std::shared_ptr<ConnectContextInterface>& context, std::string name,
                                           std::shared_ptr<zmt::dispatch::queue> queue)
    : cxnName_(std::move(name)),
      lastSend_(ZumiNetNowMs()),
      lastActivity_(ZumiNetNowMs()),
      queue_(queue ? std::move(queue)
                   : network ? std::shared_ptr<zmt::dispatch::queue>(network->GetConnectingQueue()) : nullptr),
      peer_(context ? context->GetUID() : 0),
      peerAddress_(context ? context->GetAddress() : std::string()),
      context_(context),
      network_(network) {
    // The debug window is given the addresses of members, so the object must be unregistered
    // before they are destroyed, as the destructor does.
    const ZumiNetDebugVars vars = ZumiNetDebugVars::Get();
    if (vars.registerObject && vars.addVariable) {
        vars.registerObject(this, "ZumiConnectionLegacy", "ZumiConnectId");
        vars.addVariable(this, &statusVar_, "connect status", ZumiNetDebugVars::Type::kInt32);
        vars.addVariable(this, &certMsgTable_, "Cert.Msg table", ZumiNetDebugVars::Type::kUInt32);
        vars.addVariable(this, &certMsgAcked_, "Cert.Msg acked", ZumiNetDebugVars::Type::kUInt32);
    }
}

ZumiConnectionLegacy::~ZumiConnectionLegacy() {
    const ZumiNetDebugVars vars = ZumiNetDebugVars::Get();
    if (vars.unregisterObject) vars.unregisterObject(this);
    // Gives back the reference SetOwner took. While an owner is set the two sides hold each other,
    // so the count reaches zero only after one side has let go.
    if (owner_) owner_->Release();
}

int ZumiConnectionLegacy::AddRef() { return refs_.fetch_add(1); }

// Returns the count before the drop: a result of 1 means the object has just been deleted, and the
// caller must not touch it again.
int ZumiConnectionLegacy::Release() {
    const int previous = refs_.fetch_sub(1);
    if (previous == 1) delete this;
    return previous;
}

// The added reference is adopted by self and travels with the task, so the object outlives the
// wait and tasks can capture a plain this. If this is the last reference, the object is deleted
// when the task is destroyed.
template <class F>
void ZumiConnectionLegacy::p_Post(const char* label, F&& task) {
    if (!queue_) return;
    AddRef();
    auto self = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(this);
    zmt::dispatch::mouth(*queue_, label).submit([self, task = std::forward<F>(task)]() mutable { task(); });
}

// Works as p_Post does, with the reference held for the whole delay as well. A delayed task can
// therefore find the status or the transports changed and has to check them again.
template <class F>
void ZumiConnectionLegacy::p_PostAfter(const char* label, std::chrono::milliseconds delay, F&& task) {
    if (!queue_) return;
    AddRef();
    auto self = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(this);
    zmt::dispatch::mouth(*queue_, label).after(delay).submit(
        [self, task = std::forward<F>(task)]() mutable { task(); });
}

connection_status_enum ZumiConnectionLegacy::GetStatus() {
    std::lock_guard lock(transportMutex_);
    return status_;
}

ConnectionCloseReason ZumiConnectionLegacy::GetCloseReason() {
    std::lock_guard lock(transportMutex_);
    return reason_;
}

uint32_t ZumiConnectionLegacy::CertMsgTable() {
    std::lock_guard lock(tablesMutex_);
    return certMsgTable_;
}

uint32_t ZumiConnectionLegacy::CertMsgAcked() {
    std::lock_guard lock(tablesMutex_);
    return certMsgAcked_;
}

size_t ZumiConnectionLegacy::PartialCount() {
    std::lock_guard lock(tablesMutex_);
    return delivery_.PartialCount();
}

size_t ZumiConnectionLegacy::ResendCount() {
    std::lock_guard lock(tablesMutex_);
    return delivery_.ResendCount();
}

// Takes a reference to each transport under the lock, so callers can call into them after it is
// released, even if one is removed meanwhile.
std::vector<ZumiAutoRef<ZumiTransportInterface>> ZumiConnectionLegacy::p_CopyTransports() {
    std::lock_guard lock(transportMutex_);
    std::vector<ZumiAutoRef<ZumiTransportInterface>> copy;
    for (auto* t : transports_) copy.emplace_back(t);
    return copy;
}

ZumiAutoRef<ZumiTransportInterface> ZumiConnectionLegacy::p_Active() {
    std::lock_guard lock(transportMutex_);
    return ZumiAutoRef<ZumiTransportInterface>(active_);
}

// The own id is 0 before sign-in, so a context with id 0 must not count as local.
bool ZumiConnectionLegacy::p_PeerIsLocal() {
    auto context = GetContext();
    return context && context->GetUID() != 0 && context->GetUID() == ZumiNetOwnUID();
}

// The demo contact is treated like the local user: it becomes connected without a talk request and
// is exempt from the idle timeout and keep-alives.
bool ZumiConnectionLegacy::p_PeerIsLocalOrDemo() {
    if (p_PeerIsLocal()) return true;
    auto context = GetContext();
    const ZumiNetUID demo = network_ ? network_->DemoContact() : 0;
    return context && demo != 0 && context->GetUID() == demo;
}

std::string ZumiConnectionLegacy::p_OwnName() { return network_ ? network_->OwnConnectionName() : std::string(); }

// Changes the fields under the lock, then does the follow-up work without it, because that work
// calls transports and the owner, which may call back. The owner hears at once on this thread; the
// observers hear later from the queue.
void ZumiConnectionLegacy::p_SetStatus(connection_status_enum status, ConnectionCloseReason reason) {
    connection_status_enum old;
    {
        std::lock_guard lock(transportMutex_);
        // A repeated status ends here, so the reason stored with the first change stays and nobody
        // is told twice.
        if (status == status_) return;
        old = status_;
        // The times the worker measures from are in place before anyone sees the status.
        if (status == kConnectionStatusConnecting) attemptStart_ = ZumiNetNowMs();
        if (status == kConnectionStatusClosing) closeStart_ = ZumiNetNowMs();
        // tablesMutex_ is taken inside transportMutex_ here. Code that holds tablesMutex_ must
        // therefore not go on to take transportMutex_, or two threads could wait for each other.
        if (status == kConnectionStatusConnected) {
            // Counted from when it came up, including what is sent the moment it shows.
            std::lock_guard tables(tablesMutex_);
            sentSinceUp_ = 0;
        }
        status_ = status;
        reason_ = reason;
        statusVar_ = status;
    }
    if (!context_.expired())
        zumiLog((ZumiFormat("ConnectionStatusLegacy for %1% changed from %2% to %3%") % peerAddress_ % int(old) %
                 int(status))
                    .str(),
                2);
    const uint32_t now = ZumiNetNowMs();
    // Delivery state and counters are emptied so that the next attempt does not resend or count
    // anything from this one. The sequence number is left alone and keeps rising.
    if (status == kConnectionStatusDisconnected) {
        {
            std::lock_guard lock(tablesMutex_);
            delivery_.ClearResends();
            delivery_.ClearPending();
            certMsgTable_ = 0;
            certMsgAcked_ = 0;
            sentSinceUp_ = 0;
        }
        bytesSent_ = 0;
        bytesReceived_ = 0;
        // Posted because p_SetStatus can run on a receiving thread, while the worker flags are
        // changed on the queue.
        p_Post("ZumiConnectionLegacy::p_ConnectionWorker", [this] { workerEnabled_ = false; });
        lastSend_ = now;
        lastActivity_ = now;
        // The reports these calls cause are ignored by p_OnTransportStatus while the status is
        // disconnected, so the transports are not started again by its retry.
        for (auto& t : p_CopyTransports()) t->Disconnect();
    } else if (status == kConnectionStatusConnecting) {
        // workerRunning_ keeps a single chain of passes. If a disconnect and a new connect fall
        // within one second, the flag goes false and true again before the waiting pass runs, and
        // that pass simply carries on instead of a second chain starting.
        p_Post("ZumiConnectionLegacy::p_ConnectionWorker", [this] {
            workerEnabled_ = true;
            if (!workerRunning_) {
                workerRunning_ = true;
                p_ConnectionWorker();
            }
        });
        // Falling back from connected does not go through p_Connect, so the transports are started
        // here, all at once. From other statuses p_Connect starts them in turn.
        if (old == kConnectionStatusConnected)
            for (auto& t : p_CopyTransports()) t->Connect();
    }
    // GetOwner adds a reference and Adopt takes it over, so the owner stays alive through the call
    // and is released at the end of the function.
    ZumiAutoRef<ZumiConnectionInterface> owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
    if (owner) owner->TransportConnectionStatusChange(static_cast<ZumiTransportInterface*>(this), status);
    p_NotifyConnectionStatusChanged(status, reason);
}

// Works on a copy and calls without the lock, so observers may add or remove themselves or others
// meanwhile. Each is looked up again when its turn comes: if the first removes the second, the
// second is skipped.
void ZumiConnectionLegacy::p_NotifyConnectionStatusChanged(connection_status_enum status,
                                                           ConnectionCloseReason reason) {
    p_Post("ZumiConnectionLegacy::p_NotifyConnectionStatusChanged", [this, status, reason] {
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
            observer->OnConnectionStatusChange(status, reason);
        }
    });
}

void ZumiConnectionLegacy::Connect() {
    p_Post("ZumiConnectionLegacy::Connect", [this] { p_Connect(); });
}

void ZumiConnectionLegacy::p_Connect() {
    if (!GetContext()) {
        zumiLog("Trying to connect to null context", 0);
        return;
    }
    const auto status = GetStatus();
    // Asking again during an attempt is harmless: attemptStart_ keeps its value, so the timeout is
    // not put off.
    if (status == kConnectionStatusConnected || status == kConnectionStatusConnecting) return;
    p_SetStatus(kConnectionStatusConnecting);
    // Sorted from high to low, so the preferred transport gets a head start. With priorities 30,
    // 20 and 10 the starts come after 0, 2 and 4 seconds.
    std::map<int, ZumiAutoRef<ZumiTransportInterface>, std::greater<int>> byPriority;
    for (auto& t : p_CopyTransports()) byPriority.emplace(t->GetPriority(), t);
    int delaySeconds = 0;
    for (auto& [priority, t] : byPriority) {
        if (delaySeconds == 0) {
            t->Connect();
        } else {
            ZumiAutoRef<ZumiTransportInterface> held = t;
            p_PostAfter("ZumiConnectionLegacy::Connect", std::chrono::seconds(delaySeconds), [this, held] {
                // Checked when the delay ends: the transport may have been removed, or an earlier
                // one may have connected, and then this one is not started.
                if (HasTransport(held.get()) && GetStatus() == kConnectionStatusConnecting) held->Connect();
            });
        }
        delaySeconds += 2;
    }
}

void ZumiConnectionLegacy::Disconnect(bool graceful) {
    p_Post("ZumiConnectionLegacy::Disconnect", [this, graceful] { p_CloseConnection(graceful); });
}

// A graceful close enters Closing and waits for the peer's answer or for the worker's time limit.
// The other kind goes straight to disconnected without telling the peer.
void ZumiConnectionLegacy::p_CloseConnection(bool graceful) {
    zumiLog((ZumiFormat("ZumiConnectionLegacy::p_CloseConnection graceful: %1%") % graceful).str(), 2);
    const auto status = GetStatus();
    if (graceful) {
        // Lets a graceful close begin from an attempt or a live connection. A second call while
        // closing returns here, so closeStart_ is not moved and the time limit still holds.
        if (status != kConnectionStatusConnecting && status != kConnectionStatusConnected) return;
        // Set before the request goes out, because an accept is ignored in any other status and
        // could come back before the send returns.
        p_SetStatus(kConnectionStatusClosing);
        p_SendRequestClose();
        ClearPendingMessages();
    } else {
        if (status != kConnectionStatusDisconnected) p_SetStatus(kConnectionStatusDisconnected);
        ClearPendingMessages();
    }
}

void ZumiConnectionLegacy::Destroy() {
    std::set<ZumiTransportInterface*> former;
    {
        std::lock_guard lock(transportMutex_);
        // The set is emptied under the lock and the transports are told afterwards. A SetOwner
        // that calls back into RemoveTransport, as the one in this class does, finds nothing to
        // erase, so the set's reference is released once, below.
        former.swap(transports_);
        active_ = nullptr;
    }
    for (auto* t : former) {
        t->SetOwner(nullptr);
        t->Disconnect();
        t->Release();
    }
}

ZumiTransportInterface* ZumiConnectionLegacy::GetActiveTransport() {
    std::lock_guard lock(transportMutex_);
    if (active_) active_->AddRef();
    return active_;
}

std::string ZumiConnectionLegacy::GetDescription() {
    auto active = p_Active();
    return std::string("Legacy") + (active ? " (" + active->GetDescription() + ")" : " (No Transport)");
}

std::vector<ZumiTransportInterface*> ZumiConnectionLegacy::GetTransports() {
    std::lock_guard lock(transportMutex_);
    std::vector<ZumiTransportInterface*> copy(transports_.begin(), transports_.end());
    for (auto* t : copy) t->AddRef();
    return copy;
}

void ZumiConnectionLegacy::AddTransport(ZumiTransportInterface* transport) {
    if (!transport) return;
    bool inserted = false;
    {
        std::lock_guard lock(transportMutex_);
        // Only a first insertion takes a reference and sets the owner. SetOwner may call back into
        // AddTransport; the second insertion then fails, which ends the loop between the two.
        inserted = transports_.insert(transport).second;
        if (inserted) transport->AddRef();
    }
    if (inserted) transport->SetOwner(this);
}

bool ZumiConnectionLegacy::HasTransport(ZumiTransportInterface* transport) {
    if (!transport) return false;
    std::lock_guard lock(transportMutex_);
    return transports_.count(transport) != 0;
}

void ZumiConnectionLegacy::RemoveTransport(ZumiTransportInterface* transport) {
    if (!transport) return;
    {
        std::lock_guard lock(transportMutex_);
        // The erase comes first, so a call back from SetOwner below ends here. The set's reference
        // is released last, keeping the transport alive through SetOwner.
        if (transports_.erase(transport) == 0) return;
        if (active_ == transport) active_ = nullptr;
    }
    transport->SetOwner(nullptr);
    transport->Release();
}

// Observers are told at once on the reporting thread, while the connection's own reaction is
// posted. They may therefore hear of a transport coming up before the connection has chosen it as
// active.
void ZumiConnectionLegacy::TransportConnectionStatusChange(ZumiTransportInterface* transport,
                                                           connection_status_enum status) {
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
        observer->OnTransportConnectionStatusChange(transport, status);
    }
    // The reference travels with the task, since the transport may be removed before the queue
    // reaches it.
    ZumiAutoRef<ZumiTransportInterface> held(transport);
    p_Post("ZumiConnectionLegacy::TransportConnectionStatusChange",
           [this, held, status] { p_OnTransportStatus(held.get(), status); });
}

// Reports that arrive too late, from a removed transport or after closing has begun, are dropped
// by the first test.
void ZumiConnectionLegacy::p_OnTransportStatus(ZumiTransportInterface* t, connection_status_enum status) {
    std::unique_lock lock(transportMutex_);
    if ((status_ != kConnectionStatusConnecting && status_ != kConnectionStatusConnected) || !transports_.count(t))
        return;
    if (status == kConnectionStatusConnected) {
        // The first transport to come up becomes active; one that comes up later does not replace
        // it.
        if (!active_) active_ = t;
        // Released before the calls below, which reach transports and the owner and may lead back
        // into this object.
        lock.unlock();
        if (!GetContext()) return;
        if (p_PeerIsLocalOrDemo())
            p_SetStatus(kConnectionStatusConnected);
        else if (!IsConnected())
            p_SendRequestTalk();
        return;
    }
    if (active_ == t) active_ = nullptr;
    // One reading of each transport answers both questions. A transport restarted at once
    // (as a talk request under another name restarts it) may come up between two readings:
    // the second then took it for the highest status and made the connection connected
    // without its talk being accepted. Its own report of coming up follows and asks to talk.
    int highest = kConnectionStatusConnecting;
    // Losing the active transport need not end the connection: if another is already up it takes
    // over and the status stays as it is.
    if (!active_)
        for (auto* other : transports_) {
            const connection_status_enum now = other->GetStatus();
            if (now == kConnectionStatusConnected) {
                active_ = other;
                break;
            }
            highest = std::max<int>(highest, now);
        }
    if (!active_) {
        lock.unlock();
        p_SetStatus(connection_status_enum(highest));
        lock.lock();
    }
    // The status and the set are read again under the lock, since p_SetStatus ran without it and
    // its listeners may have changed either. During an attempt a transport that drops is started
    // again at once.
    const bool retry =
        status == kConnectionStatusDisconnected && status_ == kConnectionStatusConnecting && transports_.count(t);
    lock.unlock();
    if (retry) t->Connect();
}

// Each pass schedules the next one a second after it ends, so slow passes do not pile up. The
// flags are tested before and after the work because the pass itself can end the attempt.
void ZumiConnectionLegacy::p_ConnectionWorker() {
    if (!workerEnabled_) {
        workerRunning_ = false;
        return;
    }
    p_WorkerPass();
    if (!workerEnabled_ || !workerRunning_) {
        workerRunning_ = false;
        return;
    }
    p_PostAfter("ZumiConnectionLegacy::p_ConnectionWorker", std::chrono::seconds(1), [this] { p_ConnectionWorker(); });
}

void ZumiConnectionLegacy::p_WorkerPass() {
    const uint32_t now = ZumiNetNowMs();
    // Acts on the status as read here. The times compared are unsigned milliseconds, so a wrap of
    // the counter does no harm: from 0xFFFFFF00 to 0x00000100 gives 0x200, or 512 ms.
    switch (GetStatus()) {
        case kConnectionStatusClosing:
            if (uint32_t(now - lastClose_) > kCloseRepeatMs) p_SendRequestClose();
            // A peer that never answers does not keep the close open.
            if (uint32_t(now - closeStart_) >= kCloseLimitMs) p_SetStatus(kConnectionStatusDisconnected);
            break;
        case kConnectionStatusConnecting: {
            if (uint32_t(now - attemptStart_) > kConnectTimeoutMs) {
                p_SetStatus(kConnectionStatusDisconnected, kConnectionCloseConnectTimeout);
                // The disconnect only posts the change of workerEnabled_, so this flag is what
                // stops the chain right after the pass. A later Connect can then start a new one.
                workerRunning_ = false;
                return;
            }
            p_PurgeAndResend();
            // The local user needs neither negotiation nor a talk request, as its connection comes
            // up as soon as a transport does.
            if (GetContext() && !p_PeerIsLocal()) {
                std::shared_ptr<ZumiConnectionLegacyNegotiationHandlerInterface> handler;
                {
                    // The handler is held weakly and locked just for the call. The mutex is
                    // released first, so the handler may call SetNegotiationHandler from inside.
                    std::lock_guard lock(handlerMutex_);
                    handler = handler_.lock();
                }
                if (handler) handler->RequestClientConnectionInfo();
                bool anyUp = false;
                // A request is pointless until a transport is up. The first is sent when one comes
                // up; this repeats it at intervals longer than kTalkRepeatMs.
                for (auto& t : p_CopyTransports()) anyUp = anyUp || t->GetStatus() == kConnectionStatusConnected;
                if (anyUp && uint32_t(now - lastTalk_) > kTalkRepeatMs) p_SendRequestTalk();
            }
            break;
        }
        case kConnectionStatusConnected: {
            const bool remote = GetContext() && !p_PeerIsLocalOrDemo();
            // A silent peer sends the connection back to connecting, which restarts the transports
            // and gives the attempt a fresh time limit. The rest of the pass is skipped, as the
            // status it was chosen for is gone.
            if (remote && uint32_t(now - lastActivity_) > kIdleTimeoutMs) {
                p_SetStatus(kConnectionStatusConnecting);
                return;
            }
            if (remote && uint32_t(now - lastKeepAlive_) > kKeepAliveMs) {
                lastKeepAlive_ = now;
                // Reports the bytes since the previous keep-alive. Reading and zeroing in one
                // exchange loses nothing that another thread adds in between; the keep-alive's own
                // bytes fall into the next report.
                ZumiNetKeepAlive keepAlive(bytesSent_.exchange(0), bytesReceived_.exchange(0));
                p_SendControl(nullptr, keepAlive, false);
            }
            p_PurgeAndResend();
            break;
        }
        default: break;
    }
}

void ZumiConnectionLegacy::p_PurgeAndResend() {
    const uint32_t now = ZumiNetNowMs();
    // Read before tablesMutex_ is taken, to keep the lock order set in p_SetStatus. Without an
    // active transport old entries are still purged, but no resends are collected.
    const bool haveActive = static_cast<bool>(p_Active());
    std::vector<ZumiLegacyDelivery::Resend> due;
    {
        std::lock_guard lock(tablesMutex_);
        delivery_.Purge(now);
        if (haveActive) {
            due = delivery_.DueResends(now);
            certMsgTable_ = uint32_t(delivery_.ResendCount());
        }
    }
    for (auto& resend : due)
        for (uint16_t index : resend.indices) {
            // The shared buffer keeps the chunks alive even if an acknowledgement drops the table
            // entry first. The null transport means the one active when the task runs, so a resend
            // can take a different route from the first send.
            auto buffer = resend.buffer;
            p_Post("ZumiConnectionLegacy::p_RegulatedSendMessageByLocalUploadRate", [this, buffer, index] {
                p_SendChunk(nullptr, buffer, index, buffer->SendClass(), false);
            });
        }
}

std::string ZumiConnectionLegacy::GetConnectionName() {
    std::lock_guard lock(nameMutex_);
    return cxnName_;
}

void ZumiConnectionLegacy::SetConnectionName(const std::string& name) {
    std::lock_guard lock(nameMutex_);
    cxnName_ = name;
}

void ZumiConnectionLegacy::SetNegotiationHandler(
    const std::weak_ptr<ZumiConnectionLegacyNegotiationHandlerInterface>& handler) {
    std::lock_guard lock(handlerMutex_);
    handler_ = handler;
}

// The 0 returned says nothing about success: the pack is dropped when there is no connection, and
// is otherwise sent later from the queue.
int ZumiConnectionLegacy::SendMessage(const std::shared_ptr<PackBuffer>& pack) {
    if (!IsConnected() || !pack) return 0;
    p_Post("ZumiConnectionLegacy::SendMessageA", [this, pack] { p_SendMessage(nullptr, pack, false); });
    return 0;
}

void ZumiConnectionLegacy::ClearPendingMessages() {
    std::lock_guard lock(tablesMutex_);
    delivery_.ClearPending();
}

void ZumiConnectionLegacy::p_LogMessage(uint16_t opcode, const char* direction, ZumiTransportInterface* transport) {
    if (!IsLoggedOpcode(opcode)) return;
    auto context = GetContext();
    zumiLog((ZumiFormat("ZumiConnectionLegacy::log_ConnectionMessage %1% %2% %3% %4%") % ZumiNetOpcodeName(opcode) %
             direction % (context ? context->GetAddress() : std::string("<NO ConnectContext>")) %
             (transport ? transport->GetDescription() : std::string("No Transport")))
                .str(),
            2);
}

// Returns -1 for an empty pack or a send class outside 0 to 6, and -2 when there is no transport
// or it does not belong here. Class 0 is sent at once and returns the sum of the Send results;
// classes 1 to 6 are posted chunk by chunk and return 0.
int ZumiConnectionLegacy::p_SendMessage(ZumiTransportInterface* transport, const std::shared_ptr<PackBuffer>& pack,
                                        bool framing) {
    if (!pack || pack->ChunkCount() == 0) return -1;
    const uint8_t* first = pack->ChunkAt(0).bytes.data();
    ZUMI_ASSERT(first[kZumiChunkMagicOffset] == 0xFB && first[kZumiChunkMagicOffset + 1] == 0xFA);
    if (pack->SendClass() > 6 || pack->SendClass() < 0) return -1;
    ZumiAutoRef<ZumiTransportInterface> target = transport ? ZumiAutoRef<ZumiTransportInterface>(transport) : p_Active();
    if (p_PeerIsLocal()) framing = true;
    if (!target || !HasTransport(target.get())) return -2;
    p_LogMessage(pack->Opcode(), "sent to", target.get());

    // Numbering writes into the chunk headers, so it is done on a copy: the caller's pack is
    // shared and may be sent again under another sequence number.
    auto numbered = std::make_shared<PackBuffer>(*pack);
    const bool reliable = (pack->Flags() & 1) != 0;
    uint32_t sequence = 0;
    {
        std::lock_guard lock(tablesMutex_);
        // Stops at 7, which then means seven or more messages since the connection came up. The
        // key mismatch case in p_HandleControl tests for exactly that value.
        if (sentSinceUp_ < 7) ++sentSinceUp_;
        sequence = ++sequence_;
    }
    const size_t count = numbered->ChunkCount();
    for (size_t i = 0; i < count; ++i) {
        PackBuffer::Chunk& chunk = numbered->ChunkAt(i);
        uint8_t* header = chunk.bytes.data();
        ZumiStoreU32(header + kZumiChunkSequenceOffset, sequence);
        header[1] = framing ? 1 : 0;
        // The low 12 bits take the chunk index, 0 to 4095, and the upper 20 bits are kept:
        // 0x0045A7FF with index 2 becomes 0x0045A002.
        const uint32_t word = ZumiLoadU32(header + kZumiChunkLengthWordOffset);
        ZumiStoreU32(header + kZumiChunkLengthWordOffset, (word & ~0xFFFu) | (uint32_t(i) & 0xFFF));
        // In a reliable pack of three chunks all three carry bit 1 and the third also carries the
        // last flag, which marks the end of the message.
        header[kZumiChunkFlagsOffset] = uint8_t((reliable ? 1 : 0) | (i + 1 == count ? kZumiChunkLastFlag : 0));
        chunk.length = uint16_t(ZumiChunkLengthField(header));
    }
    // Kept before the chunks go: a transport that delivers at once (the loopback) brings the
    // acknowledgements back before the send returns.
    if (reliable) {
        std::lock_guard lock(tablesMutex_);
        delivery_.Store(sequence, numbered, ZumiNetNowMs());
        certMsgTable_ = uint32_t(delivery_.ResendCount());
    }
    const int sendClass = pack->SendClass();
    int sum = 0;
    for (size_t i = 0; i < count; ++i) {
        if (sendClass == 0) {
            const PackBuffer::Chunk& chunk = numbered->ChunkAt(i);
            // Bit 1 asks for reliable delivery and bit 2 is set when framing is off, so an
            // unframed reliable chunk has flags 3. SendData reads the same two bits back.
            const ZumiSendDescriptor descriptor{(framing ? 0 : 2) | (reliable ? 1 : 0), 0, kZumiDataFormatPack};
            sum += target->Send(chunk.bytes.data(), chunk.length, descriptor);
        } else {
            // The task keeps the transport and the numbered pack alive. p_SendChunk counts its own
            // bytes, so the sum added below stays 0 for these classes and nothing is counted
            // twice.
            ZumiAutoRef<ZumiTransportInterface> held = target;
            p_Post("ZumiConnectionLegacy::p_RegulatedSendMessageByLocalUploadRate",
                   [this, held, numbered, i, sendClass, framing] {
                       p_SendChunk(held.get(), numbered, i, sendClass, framing);
                   });
        }
    }
    bytesSent_ += sum;
    if (sum != 0) lastSend_ = ZumiNetNowMs();
    return sum;
}

// A given transport is used only if it still belongs here when the task runs; null selects the
// active one. If there is no target the chunk is not sent, but a reliable one was already stored
// for p_PurgeAndResend.
void ZumiConnectionLegacy::p_SendChunk(ZumiTransportInterface* transport, const std::shared_ptr<PackBuffer>& pack,
                                       size_t index, int sendClass, bool framing) {
    ZumiAutoRef<ZumiTransportInterface> target;
    if (transport) {
        if (HasTransport(transport)) target = ZumiAutoRef<ZumiTransportInterface>(transport);
    } else {
        target = p_Active();
    }
    if (!target || index >= pack->ChunkCount()) return;
    const PackBuffer::Chunk& chunk = pack->ChunkAt(index);
    const bool reliable = (pack->Flags() & 1) != 0;
    const ZumiSendDescriptor descriptor{(framing ? 0 : 2) | (reliable ? 1 : 0), sendClass, kZumiDataFormatPack};
    target->Send(chunk.bytes.data(), chunk.length, descriptor);
    bytesSent_ += chunk.length;
    lastSend_ = ZumiNetNowMs();
}

// Control packs take the same path as user messages, so they too use up sequence numbers and count
// in sentSinceUp_.
int ZumiConnectionLegacy::p_SendControl(ZumiTransportInterface* transport, ZumiPackData& pack, bool framing) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    return p_SendMessage(transport, buffer, framing);
}

void ZumiConnectionLegacy::p_SendRequestTalk() {
    const std::string own = p_OwnName();
    ZumiNetRequestTalk talk;
    talk.SetName(own);
    // Noted even if no active transport takes the request, so the worker waits the full interval
    // before asking again.
    lastTalk_ = ZumiNetNowMs();
    p_SendControl(nullptr, talk, true);
}

void ZumiConnectionLegacy::p_SendRequestClose() {
    ZumiNetRequestClose close(SecondsSince1970());
    lastClose_ = ZumiNetNowMs();
    p_SendControl(nullptr, close, false);
}

// Unlike SendMessage, this does not ask for a connected status and begins the send on the caller's
// thread, so its result means something.
int ZumiConnectionLegacy::SendPack(ZumiTransportInterface* transport, const std::shared_ptr<PackBuffer>& pack) {
    return p_SendMessage(transport, pack, false);
}

int ZumiConnectionLegacy::SendData(ZumiTransportInterface* transport, const uint8_t* data, int length,
                                   const ZumiSendDescriptor& descriptor) {
    if (!data || length <= 0) return 0;
    auto buffer = MakePackBuffer();
    buffer->SetSendClass(descriptor.sendClass);
    try {
        // Protobuf bytes are wrapped in a pack of their own, while other formats are written as
        // they are. Either way may overflow the buffer, which is reported as -1 with nothing sent.
        if (descriptor.dataFormat == kZumiDataFormatProtobuf) {
            ProtobufPackData pack;
            pack.data.assign(reinterpret_cast<const char*>(data), size_t(length));
            ZumiPackData::WriteTo(pack, buffer);
        } else {
            buffer->WriteData(data, size_t(length));
        }
    } catch (const std::overflow_error&) {
        zumiLog((ZumiFormat("ZumiConnectionLegacy::SendData: %1% bytes do not fit one message") % length).str(), 1);
        return -1;
    }
    // The descriptor can switch reliable delivery on but cannot switch off what the buffer already
    // has.
    buffer->SetFlags(buffer->Flags() | (descriptor.flags & 1));
    return p_SendMessage(transport, buffer, (descriptor.flags & 2) == 0);
}

int ZumiConnectionLegacy::Send(const uint8_t* data, int length, const ZumiSendDescriptor& descriptor) {
    return SendData(nullptr, data, length, descriptor);
}

// One call may carry several chunks. With 300 bytes holding chunks of 100 and 200, the offset goes
// 0, 100, 300 and the loop ends.
void ZumiConnectionLegacy::OnReceiveData(ZumiTransportInterface* transport, const uint8_t* data, int length,
                                         uint32_t /*format*/) {
    // Comes before any parsing, so data that cannot be cut into chunks still counts as a sign of
    // life for the idle timeout.
    Touch();
    bytesReceived_ += length;
    if (!data || length <= 0) return;
    size_t offset = 0;
    const size_t total = size_t(length);
    while (offset < total) {
        size_t chunkLength = 0;
        const size_t remaining = total - offset;
        const auto cut = ZumiLegacyDelivery::Cut(data + offset, remaining, chunkLength);
        if (cut != ZumiLegacyDelivery::CutResult::kOk) {
            const std::string name = GetConnectionName();
            const std::string description = transport ? transport->GetDescription() : std::string("No Transport");
            if (cut == ZumiLegacyDelivery::CutResult::kTooShort)
                zumiLog((ZumiFormat("ZumiConnectionLegacy::data_into_msg failed to convert data into message %1% %2% "
                                    "%3%") %
                         name % description % 1)
                            .str(),
                        1);
            else
                zumiLog((ZumiFormat("ZumiConnectionLegacy::data_into_msg failed to convert data into message %1% %2% "
                                    "size error %3% vs %4%!") %
                         name % description % chunkLength % remaining)
                            .str(),
                        1);
            zumiLog((ZumiFormat("OnReceiveData failed to convert data into message %1% %2%") % name % description)
                        .str(),
                    1);
            // Without a valid length the start of the next chunk is unknown, so the rest of the
            // buffer is dropped. Chunks before this point have already been handled.
            return;
        }
        auto message = ZumiMessage::FromBytes(data + offset, chunkLength);
        offset += chunkLength;
        if (!message) continue;
        message->SetKind(kZumiMessageKindReceived);
        message->SetTransport(transport);
        message->SetSenderUID(peer_);
        const ZumiLegacyChunkInfo info = ZumiLegacyReadChunk(*message);
        const auto status = GetStatus();
        const bool active = status == kConnectionStatusConnecting || status == kConnectionStatusConnected;
        const uint32_t now = ZumiNetNowMs();
        std::unique_ptr<ZumiMessage> complete;
        if (info.chunked && info.reliable) {
            // Acknowledged before delivery_ looks at the chunk, so one that arrives a second time
            // is acknowledged again and the sender can stop repeating it. The reply uses the same
            // transport and framing, and goes out before tablesMutex_ is taken because sending
            // takes other locks.
            ZumiNetNotify notify(int32_t(info.sequence), info.index);
            p_SendControl(transport, notify, info.framing);
            std::lock_guard lock(tablesMutex_);
            complete = delivery_.AcceptReliable(std::move(message), active, now);
        } else if (info.Whole()) {
            complete = std::move(message);
        } else {
            std::lock_guard lock(tablesMutex_);
            complete = delivery_.Reassemble(std::move(message), active, now);
        }
        // Null while parts are missing or there is nothing to hand on. Called after tablesMutex_
        // is released, since the control handlers take it themselves and also change the status.
        if (complete) p_Deliver(std::move(complete));
    }
}

void ZumiConnectionLegacy::p_Deliver(std::unique_ptr<ZumiMessage> message) {
    const auto command = message->GetCommandAndOpcode();
    if (!command) return;
    // The top bit of the command is masked off before the comparison, so 0x85 and 0x05 name the
    // same channel.
    if ((command->first & 0x7F) == kZumiChannelControl) {
        p_LogMessage(command->second, "received from", message->Transport());
        if (p_HandleControl(*message)) return;
    }
    // Ownership passes to the network with release; without a network the message is freed here.
    // Control messages that p_HandleControl does not know also go this way.
    if (network_) network_->PushRemoteNetMessage(message.release());
}

// Returns true when the message is used up, which includes one whose contents cannot be read. The
// caller must have checked that the command and opcode are present, as the optional is read
// without a test.
bool ZumiConnectionLegacy::p_HandleControl(ZumiMessage& message) {
    const uint16_t opcode = message.GetCommandAndOpcode()->second;
    ZumiTransportInterface* from = message.Transport();
    const auto status = GetStatus();
    const bool active = status == kConnectionStatusConnecting || status == kConnectionStatusConnected;
    switch (opcode) {
        case ZUMINET_OP_STATUS: {
            ZumiNetStatus pack;
            if (!ZumiPackData::ReadFrom(pack, message)) return true;
            const uint32_t code = uint32_t(pack.status);
            zumiLog((ZumiFormat("MSGProcessStatus %1% %2%") % GetConnectionName() % code).str(), 2);
            if (code >= kZumiNetStatusReconnectFirst && code <= kZumiNetStatusReconnectLast) {
                // Of two sides asking each other to reconnect, the one whose name sorts lower does.
                if (active && p_OwnName() < GetConnectionName()) p_SetStatus(kConnectionStatusConnecting);
            } else if (code == kZumiNetStatusRequestClose) {
                Disconnect(true);
            } else if (code == kZumiNetStatusKeyMismatch) {
                bool seven = false;
                {
                    std::lock_guard lock(tablesMutex_);
                    seven = sentSinceUp_ == 7;
                }
                // A mismatch reported before the seventh message, or outside the connected status,
                // is ignored. The lock is already released, as closing takes both the table and
                // the transport locks.
                if (status == kConnectionStatusConnected && seven) p_CloseConnection(false);
            }
            return true;
        }
        case ZUMINET_OP_NOTIFY:
        case ZUMINET_OP_IDLE_NOTIFY: {
            ZumiNetNotify pack;
            if (!ZumiPackData::ReadFrom(pack, message)) return true;
            std::lock_guard lock(tablesMutex_);
            // The sequence travels as a signed number and is cast back to match the table's
            // unsigned key. certMsgAcked_ rises only for acknowledgements the table accepts, so a
            // repeated one need not count.
            if (delivery_.Acknowledge(uint32_t(pack.sequence), pack.index)) ++certMsgAcked_;
            return true;
        }
        case ZUMINET_OP_REQUEST_CLOSE:
            if (status != kConnectionStatusNew && status != 1 && status != kConnectionStatusDisconnected) {
                ZumiNetAcceptClose reply(SecondsSince1970());
                p_SendControl(nullptr, reply, false);
            }
            return true;
        case ZUMINET_OP_ACCEPT_CLOSE:
            // Outside Closing a late or unexpected accept has no effect. The confirmation goes
            // first, because the status change disconnects the transports that would carry it.
            if (status == kConnectionStatusClosing) {
                ZumiNetConfirmClose reply(SecondsSince1970());
                p_SendControl(nullptr, reply, false);
                p_SetStatus(kConnectionStatusDisconnected);
            }
            return true;
        case ZUMINET_OP_CONFIRM_CLOSE:
            if (status == kConnectionStatusClosing) p_SetStatus(kConnectionStatusDisconnected);
            return true;
        case ZUMINET_OP_REQUEST_TALK: {
            ZumiNetRequestTalk pack;
            if (!ZumiPackData::ReadFrom(pack, message)) return true;
            if (!active) {
                zumiLog("Connection not active.  Ignore talk request.", 2);
                return true;
            }
            if (pack.NameText() != GetConnectionName()) {
                zumiLog("name different.  Ignore talk request.", 2);
                if (from) {
                    // The reference keeps the transport alive between the two calls, as reports
                    // caused by Disconnect could lead to its removal.
                    ZumiAutoRef<ZumiTransportInterface> held(from);
                    held->Disconnect();
                    held->Connect();
                }
                return true;
            }
            const std::string own = p_OwnName();
            ZumiNetAcceptTalk reply;
            reply.SetName(own);
            // Answers on the transport the request came by, which need not be the active one here.
            p_SendControl(from, reply, true);
            return true;
        }
        case ZUMINET_OP_VERIFY_SSKEY: {
            ZumiNetVerifySSKey pack;
            if (!ZumiPackData::ReadFrom(pack, message)) return true;
            if (from && HasTransport(from)) {
                // A peer that receives the mismatch code handles it in its own ZUMINET_OP_STATUS
                // case, where it may close the connection.
                ZumiNetStatus reply(pack.NameText() == GetConnectionName() ? kZumiNetStatusKeyVerified
                                                                          : int32_t(kZumiNetStatusKeyMismatch));
                p_SendControl(from, reply, true);
            }
            return true;
        }
        // For the keep-alives the work is already done: OnReceiveData called Touch, which puts off
        // the idle timeout.
        case ZUMINET_OP_KEEPALIVE:
        case ZUMINET_OP_ACKALIVE:
        case ZUMINET_OP_MAKE_IDLE:
        case ZUMINET_OP_IDLE_ACKALIVE:
        case ZUMINET_OP_ACCEPT_TALK:
        case ZUMINET_OP_ASSIGN_KEY:
        case ZUMINET_OP_ACCEPT_KEY:
        case ZUMINET_OP_REJECT_KEY: return true;
        default: return false;
    }
}

void ZumiConnectionLegacy::Touch() { lastActivity_ = ZumiNetNowMs(); }

// Adds up the transports present now, so the total can fall when one is removed. This differs from
// bytesSent_ and bytesReceived_, which the keep-alives reset.
template <class Get>
int ZumiConnectionLegacy::p_Sum(Get get) {
    int sum = 0;
    for (auto& t : p_CopyTransports()) sum += get(t.get());
    return sum;
}

int ZumiConnectionLegacy::GetBytesSent() {
    return p_Sum([](ZumiTransportInterface* t) { return t->GetBytesSent(); });
}
int ZumiConnectionLegacy::GetBytesReceived() {
    return p_Sum([](ZumiTransportInterface* t) { return t->GetBytesReceived(); });
}
int ZumiConnectionLegacy::GetSendRate() {
    return p_Sum([](ZumiTransportInterface* t) { return t->GetSendRate(); });
}
int ZumiConnectionLegacy::GetReceiveRate() {
    return p_Sum([](ZumiTransportInterface* t) { return t->GetReceiveRate(); });
}

// Stores a bare pointer without holding the object, so the observer must be removed before it is
// destroyed. Adding it twice has no further effect.
void ZumiConnectionLegacy::AddObserver(ZumiConnectionObserverInterface* observer) {
    std::lock_guard lock(observerMutex_);
    observers_.insert(observer);
}

void ZumiConnectionLegacy::RemoveObserver(ZumiConnectionObserverInterface* observer) {
    std::lock_guard lock(observerMutex_);
    observers_.erase(observer);
}

// This form keeps the observer alive until it is removed, while notifications still run through
// the same set of bare pointers.
void ZumiConnectionLegacy::AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    if (!observer) return;
    std::lock_guard lock(observerMutex_);
    heldObservers_.insert(observer);
    observers_.insert(observer.get());
}

void ZumiConnectionLegacy::RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    if (!observer) return;
    std::lock_guard lock(observerMutex_);
    // The bare pointer leaves the set before the reference that kept the object alive is dropped,
    // both under one lock.
    observers_.erase(observer.get());
    heldObservers_.erase(observer);
}

void ZumiConnectionLegacy::SetOwner(ZumiConnectionInterface* owner) {
    ZumiConnectionInterface* old = nullptr;
    {
        std::lock_guard lock(ownerMutex_);
        // Stops the mutual calls: AddTransport on the new owner calls SetOwner again with the same
        // owner, which returns here.
        if (owner_ == owner) return;
        // Cleared before the old owner is told, so its call back into SetOwner returns at once.
        old = std::exchange(owner_, owner);
        if (owner) owner->AddRef();
    }
    if (old) {
        // Drops the reference the old owner held on this object, so the caller needs one of its
        // own for the rest of the function. Neither call is made under ownerMutex_, since both
        // lead back into SetOwner or GetOwner.
        old->RemoveTransport(static_cast<ZumiTransportInterface*>(this));
        old->Release();
    }
    if (owner) owner->AddTransport(static_cast<ZumiTransportInterface*>(this));
}

// The reference is added under the lock, so the owner cannot be released between reading the
// pointer and counting it. The caller must give it back; null comes without one.
ZumiConnectionInterface* ZumiConnectionLegacy::GetOwner() {
    std::lock_guard lock(ownerMutex_);
    if (owner_) owner_->AddRef();
    return owner_;
}
