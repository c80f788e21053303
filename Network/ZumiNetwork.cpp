/*
 * Keeps one table of peer connections, a second table of legacy connections by name, and hands on
 * what peers send. Looking up a context builds its connection, gives it the transports its id,
 * address and features call for, and records it. Received messages pass through the connecting
 * queue, which handles some commands itself and puts the rest in a deque drained by a loop on the
 * processing queue. The table mutex guards both tables and the closing flag; connections are first
 * moved out under it, then taken apart with it released. The timers run on the connecting queue
 * and stop once the network's liveness token is gone.
 */
#include "Network/ZumiNetwork.h"

#include <sstream>

#include "Network/WebRTC/ZumiWebRTCTransportFactory.h"
#include "Network/WebRTC/ZumiWebrtcEngineHooks.h"
#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiPackNet.h"
#include "Network/ZumiTransport.h"
#include "Network/ZumiTurnService.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
// Guards both globals below. The getters return copies, so a caller goes on with its own factory
// or hooks after a later Set and runs nothing under this mutex.
std::mutex gFactoryMutex;
std::shared_ptr<ZumiWebRTCTransportFactory> gFactory;
ZumiWebrtcEngineHooks gEngineHooks;

// Everything after the first slash, or empty without one: "a/b/c" gives "b/c" and "abc" gives "".
std::string ResourceOf(const std::string& address) {
    const auto slash = address.find('/');
    return slash == std::string::npos ? std::string() : address.substr(slash + 1);
}
}  // namespace

ZumiWebrtcEngineHooks ZumiWebrtcEngineHooks::Get() {
    std::lock_guard lock(gFactoryMutex);
    return gEngineHooks;
}

void ZumiWebrtcEngineHooks::Set(ZumiWebrtcEngineHooks hooks) {
    std::lock_guard lock(gFactoryMutex);
    gEngineHooks = std::move(hooks);
}

std::shared_ptr<ZumiWebRTCTransportFactory> ZumiWebRTCTransportFactory::Get() {
    std::lock_guard lock(gFactoryMutex);
    return gFactory;
}

void ZumiWebRTCTransportFactory::Set(std::shared_ptr<ZumiWebRTCTransportFactory> factory) {
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}

void ZumiConnectionObserverProxy::AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    std::lock_guard lock(mutex_);
    // Keyed by the raw pointer, so adding the same observer twice keeps one entry and a single
    // removal is enough.
    observers_[observer.get()] = observer;
}

bool ZumiConnectionObserverProxy::RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    std::lock_guard lock(mutex_);
    // Erasing an observer that was never added does nothing, and the result still tells whether
    // the set is empty.
    observers_.erase(observer.get());
    return observers_.empty();
}

// Locks again while the notifying methods already hold the mutex, which is why it is a recursive
// one.
std::vector<std::shared_ptr<ZumiConnectionObserverInterface>> ZumiConnectionObserverProxy::p_Copy() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ZumiConnectionObserverInterface>> copy;
    for (auto& [key, observer] : observers_) copy.push_back(observer);
    return copy;
}

void ZumiConnectionObserverProxy::OnTransportConnectionStatusChange(ZumiTransportInterface* transport,
                                                                    connection_status_enum status) {
    std::lock_guard lock(mutex_);
    // Walks a copy, so an observer may add or remove observers from inside its callback without
    // upsetting the loop. The mutex stays held throughout, so a removal on another thread waits
    // until the notification is over.
    for (auto& observer : p_Copy()) observer->OnTransportConnectionStatusChange(transport, status);
}

void ZumiConnectionObserverProxy::OnConnectionStatusChange(connection_status_enum status,
                                                           ConnectionCloseReason reason) {
    std::lock_guard lock(mutex_);
    for (auto& observer : p_Copy()) observer->OnConnectionStatusChange(status, reason);
}

// Members are initialised in the order the class declares them, with settings_ first. The others
// read settings_ and not the parameter, which has been moved from by then.
ZumiNetwork::ZumiNetwork(ZumiNetworkSettings settings)
    : settings_(std::move(settings)),
      relayMode_(settings_.relayMode),
      connecting_(std::make_shared<zmt::dispatch::sequential_queue>("com.zumi.ZumiNetworkConnecting")),
      processing_(std::make_shared<zmt::dispatch::sequential_queue>("com.zumi.ZumiNetworkProcessing")),
      ownName_(settings_.clientName),
      stats_(std::make_unique<ZumiNetStats>(this)) {
    // TCP wins when both flags are set. The switches are only ever turned on here: with both flags
    // false they keep the value they had.
    if (settings_.turnOverTcp)
        ZumiTurnService::SetSwitch(ZumiTurnService::kForceTCP, true);
    else if (settings_.turnOverTls)
        ZumiTurnService::SetSwitch(ZumiTurnService::kForceTLS, true);
    // The hooks are a copy, so init runs with no mutex held. It runs for each network constructed,
    // and only hooks set before that count.
    if (const auto engine = ZumiWebrtcEngineHooks::Get(); engine.init)
        engine.init();
    else
        zumiLog("ZumiNetwork: WebRTC engine not in this build", 2);
}

ZumiNetwork::~ZumiNetwork() {
    // Timer passes still in the queue see the token expired and return without touching the
    // network or scheduling a successor.
    alive_.reset();
    {
        // Set before the final sweep: a connection being built on another thread is either in the
        // table in time to be swept, or finds the flag and is destroyed by its maker.
        std::lock_guard lock(tableMutex_);
        closing_ = true;
    }
    // The loop is a single task that holds the processing queue until the running flag is cleared,
    // so it is told to end before the queue is stopped.
    EndProcessing();
    processing_->stop();
    CloseAllConnections();
    // Taking connections apart posts follow-up work (closing, status reports); let it run
    // while this network still exists. Delayed work of a connection holds only the connection.
    for (int pass = 0; pass < 4; ++pass) connecting_->submit_packaged([] {}).wait();
    std::lock_guard lock(incomingMutex_);
    // The deque holds raw pointers it owns, so what the loop did not get to is freed here.
    for (auto* instruction : incoming_) delete instruction;
    incoming_.clear();
}

// Matches the context object itself, not its id or address: two context objects for the same user
// count as two peers. The reference is taken under the mutex, so a removal on another thread
// cannot free the connection before the caller has it.
ZumiConnectionInterface* ZumiNetwork::FindConnection(const std::shared_ptr<ConnectContextInterface>& context) {
    std::lock_guard lock(tableMutex_);
    for (auto& entry : table_)
        if (entry.context == context && entry.connection) {
            entry.connection->AddRef();
            return entry.connection.get();
        }
    return nullptr;
}

// Adds at most one WebRTC transport: the echo one for the demo contact, the ordinary one for a
// meeting or peer-to-peer context, none for the own user. Without a factory the connection stays
// as it is and only a log line tells.
void ZumiNetwork::p_Equip(ZumiConnection* connection, const std::shared_ptr<ConnectContextInterface>& context,
                          bool meeting, bool p2p) {
    const ZumiNetUID uid = context->GetUID();
    if (uid == ZumiNetOwnUID()) return;
    auto factory = ZumiWebRTCTransportFactory::Get();
    // The demo contact is settled before the meeting and p2p flags are looked at, so it never gets
    // the ordinary transport.
    if (uid != 0 && uid == DemoContact()) {
        if (!factory) {
            zumiLog("ZumiNetwork::FindOrCreateConnection: no echo test transport in this build", 1);
            return;
        }
        auto existing = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kZumiTransportWebRTCEcho));
        if (!existing) {
            auto echo = ZumiAutoRef<ZumiTransportInterface>::Adopt(factory->EchoTransport());
            connection->AddTransport(echo.get());
        }
        return;
    }
    if (!meeting && !p2p) return;
    if (!factory) {
        zumiLog("ZumiNetwork::FindOrCreateConnection: no WebRTC transport in this build", 1);
        return;
    }
    auto existing = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kZumiTransportWebRTC));
    if (existing) return;
    // Only mode 2 forces the relay; 0 and 1 both give false here. The mode is read when the
    // transport is made, so a later change does not pass through here for a connection that
    // already has one.
    const bool turnOnly = relayMode_.load() == 2;
    if (turnOnly)
        zumiLog(meeting ? "ZumiNetwork::FindOrCreateConnection Force TURN for browser p2p"
                        : "ZumiNetwork::FindOrCreateConnection Force TURN for ZM p2p",
                2);
    auto transport = ZumiAutoRef<ZumiTransportInterface>::Adopt(factory->CreateTransport(this, turnOnly, !meeting));
    connection->AddTransport(transport.get());
}

// Builds the connection without the table mutex and then looks again under it before inserting.
// For example, with own id 5, a context with id 7 that supports p2p, where that is allowed, gets a
// WebRTC transport and no legacy connection. Without that feature, and outside a meeting, p_Equip
// adds nothing and the legacy connection is made instead. The own id gets a local transport and a
// legacy connection.
ZumiConnectionInterface* ZumiNetwork::FindOrCreateConnection(const std::shared_ptr<ConnectContextInterface>& context) {
    if (!context) return nullptr;
    if (auto* found = FindConnection(context)) return found;

    auto created = ZumiAutoRef<ZumiConnection>::Adopt(new ZumiConnection(this, context, connecting_));
    zumiLog((ZumiFormat("[ZumiNetwork] create new connection %1%") % context->GetAddress()).str(), 2);
    const ZumiNetUID uid = context->GetUID();
    const bool own = uid != 0 && uid == ZumiNetOwnUID();
    const bool demo = uid != 0 && uid == DemoContact();
    // True when the part after the slash begins with "zumimeet"; rfind with position 0 tests the
    // start only.
    const bool meeting = ResourceOf(context->GetAddress()).rfind("zumimeet", 0) == 0;
    const bool p2p = !demo && !own && context->SupportsFeature("network_p2p_webrtc") && settings_.allowP2PWebRTC;
    p_Equip(created.get(), context, meeting, p2p);
    if (own && !meeting && !demo) {
        auto existing = ZumiAutoRef<ZumiTransportInterface>::Adopt(created->FindTransport(kZumiTransportLocal));
        if (!existing) {
            auto local = ZumiAutoRef<ZumiTransportInterface>::Adopt(new ZumiTransportLocal(this));
            created->AddTransport(local.get());
        }
    }

    // Two threads may have created a connection for this context at once: the first one
    // in the table wins and the other is taken apart, so one peer never has two.
    ZumiAutoRef<ZumiConnectionInterface> winner;
    bool closing = false;
    {
        std::lock_guard lock(tableMutex_);
        closing = closing_;
        for (auto& entry : table_)
            if (entry.context == context && entry.connection) {
                winner = entry.connection;
                break;
            }
        // The entry is pushed in the same locked section as the search, so no other thread can
        // insert one for this context in between.
        if (!winner && !closing) {
            winner = ZumiAutoRef<ZumiConnectionInterface>(created.get());
            table_.push_back({context, winner, {}});
        }
    }
    // Comes before the look at the winner: once the network is closing the caller gets null even
    // if the table still holds a connection for the context.
    if (closing) {
        zumiLog((ZumiFormat("[ZumiNetwork] closing; no connection to %1%") % context->GetAddress()).str(), 1);
        created->Destroy();
        return nullptr;
    }
    // This thread lost the race. The reference held by winner passes to the caller through Detach.
    if (winner.get() != created.get()) {
        created->Destroy();
        return winner.Detach();
    }
    {
        // Observers may be registered before there is a connection; their proxy waits in proxies_
        // and is attached here.
        std::lock_guard lock(proxyMutex_);
        auto it = proxies_.find(context.get());
        if (it != proxies_.end()) created->AddObserver(it->second.get());
    }
    // This calls back into FindOrCreateConnection, which finds the entry just inserted and goes no
    // further. It therefore has to come after the insertion and outside the table mutex, which is
    // not recursive. The returned reference is not needed and is dropped at once.
    if (!meeting && !demo && !p2p) ZumiAutoRef<ZumiConnectionLegacy>::Adopt(FindOrCreateLegacyConnection(context));
    return winner.Detach();
}

ZumiConnectionLegacy* ZumiNetwork::GetLegacyConnection(const std::shared_ptr<ConnectContextInterface>& context) {
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(FindConnection(context));
    if (!connection) return nullptr;
    auto transport = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kZumiTransportLegacy));
    auto* legacy = dynamic_cast<ZumiConnectionLegacy*>(transport.get());
    // The reference from FindTransport goes when this method returns, so the caller gets one of
    // its own. A missing transport makes the cast null, and null is returned.
    if (legacy) legacy->AddRef();
    return legacy;
}

// A name passed in counts only when a legacy connection is made; one that exists is returned under
// the name it has. Null comes back when there is no context, the network is closing, or the
// connection was removed while this ran.
ZumiConnectionLegacy* ZumiNetwork::FindOrCreateLegacyConnection(const std::shared_ptr<ConnectContextInterface>& context,
                                                                const std::string& name) {
    if (!context) return nullptr;
    auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(FindOrCreateConnection(context));
    if (!connection) return nullptr;
    auto existing = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kZumiTransportLegacy));
    if (auto* legacy = dynamic_cast<ZumiConnectionLegacy*>(existing.get())) {
        legacy->AddRef();
        return legacy;
    }
    std::string cxnName = name;
    if (cxnName.empty()) {
        uint64_t number = 0;
        {
            std::lock_guard lock(tableMutex_);
            number = ++nameCounter_;
        }
        // The number becomes eight raw bytes, lowest first: 1 gives 01 and seven zero bytes, 258
        // gives 02 01 and six zero bytes. Such a name holds zero bytes, so it must be handled by
        // its length and not as a C string.
        for (int i = 0; i < 8; ++i) cxnName.push_back(char(uint8_t(number >> (8 * i))));
    }
    auto legacy = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(new ZumiConnectionLegacy(this, context, cxnName));
    CacheNewConnectId(legacy.get(), cxnName);
    const ZumiNetUID uid = context->GetUID();
    if (uid != 0 && uid == ZumiNetOwnUID()) {
        auto local = ZumiAutoRef<ZumiTransportInterface>::Adopt(legacy->FindTransport(kZumiTransportLocal));
        if (!local) {
            local = ZumiAutoRef<ZumiTransportInterface>::Adopt(new ZumiTransportLocal(this));
            legacy->AddTransport(local.get());
        }
    }
    connection->AddTransport(static_cast<ZumiTransportInterface*>(legacy.get()));
    // Recorded beside its connection only once it is among the connection's transports: a
    // removal from then on takes both apart. A connection that left the table meanwhile was
    // taken apart already (or the network closes), and the legacy connection goes here.
    bool recorded = false;
    {
        std::lock_guard lock(tableMutex_);
        // Compares the connection and not the context, so a newer connection made for the same
        // context meanwhile is not mistaken for this one.
        for (auto& entry : table_)
            if (entry.connection.get() == connection.get()) {
                entry.legacies.push_back(legacy);
                recorded = true;
                break;
            }
        // Undoes CacheNewConnectId. It searches by pointer because the name may have changed
        // since, and the local reference keeps the object alive while its entry goes.
        if (!recorded)
            for (auto it = names_.begin(); it != names_.end();)
                it = it->second.get() == legacy.get() ? names_.erase(it) : std::next(it);
    }
    if (!recorded) {
        connection->RemoveTransport(static_cast<ZumiTransportInterface*>(legacy.get()));
        legacy->Destroy();
        return nullptr;
    }
    // The own user's loopback is always there. Started with the connection it would wait two
    // seconds behind the connection's own loopback, which connects at once and ends the
    // start-up before the legacy connection's turn; so it starts on its own.
    if (uid != 0 && uid == ZumiNetOwnUID()) legacy->Connect();
    return legacy.Detach();
}

// The latest connection to claim a name gets it; the previous holder is disconnected. Caching the
// same connection under its name again displaces nobody.
void ZumiNetwork::CacheNewConnectId(ZumiConnectionLegacy* connection, const std::string& name) {
    if (!connection) return;
    if (name.empty()) {
        auto context = connection->GetContext();
        zumiLog((ZumiFormat("CacheNewConnectId: Not caching public name for %1%") %
                 (context ? context->GetAddress() : std::string("name blank")))
                    .str(),
                1);
        return;
    }
    ZumiAutoRef<ZumiConnectionLegacy> displaced;
    {
        std::lock_guard lock(tableMutex_);
        // A new slot starts out empty and is filled before the mutex is released, so other code
        // never meets a null entry in names_.
        auto& slot = names_[name];
        if (slot && slot.get() != connection) displaced = slot;
        slot = ZumiAutoRef<ZumiConnectionLegacy>(connection);
    }
    // Called with the mutex released, while displaced keeps the old holder alive although its slot
    // is gone.
    if (displaced) displaced->Disconnect(true);
}

// Moves the connection's entry from its old name to the new one. Renaming "A" to "B" while another
// connection holds "B" drops the "A" entry, points "B" at this connection and disconnects the
// other. An empty new name only takes the connection out of the name table.
void ZumiNetwork::ChangeCxnName(ZumiConnectionLegacy* connection, const std::string& name) {
    if (!connection) return;
    const std::string old = connection->GetConnectionName();
    if (old == name) return;
    ZumiAutoRef<ZumiConnectionLegacy> displaced;
    // Declared outside the locked section, so the old entry's reference is given up after the
    // mutex is released.
    ZumiAutoRef<ZumiConnectionLegacy> released;
    {
        std::lock_guard lock(tableMutex_);
        // The old entry is removed only if it still belongs to this connection; another may have
        // taken the name over.
        if (!old.empty())
            if (auto it = names_.find(old); it != names_.end() && it->second.get() == connection) {
                released = std::move(it->second);
                names_.erase(it);
            }
        if (auto it = names_.find(name); it != names_.end() && it->second.get() != connection)
            displaced = it->second;
        // Set under the table mutex, so the connection's own name and its key in names_ change
        // together.
        connection->SetConnectionName(name);
        if (!name.empty()) names_[name] = ZumiAutoRef<ZumiConnectionLegacy>(connection);
    }
    if (displaced) displaced->Disconnect(true);
}

// A legacy connection holds its own transports, which hold it back: it is taken apart with
// the connection it serves, or the two would keep each other. The connection may have let go
// of it already (its own teardown ran first), so the ones recorded with it count too.
void ZumiNetwork::p_Dismantle(Entry& entry) {
    std::vector<ZumiAutoRef<ZumiConnectionLegacy>> legacies = std::move(entry.legacies);
    auto transport = ZumiAutoRef<ZumiTransportInterface>::Adopt(entry.connection->FindTransport(kZumiTransportLegacy));
    if (auto* listed = dynamic_cast<ZumiConnectionLegacy*>(transport.get())) {
        bool known = false;
        // A legacy connection that is both recorded and still listed as a transport is counted
        // once, so it is destroyed once.
        for (auto& legacy : legacies) known = known || legacy.get() == listed;
        if (!known) legacies.emplace_back(listed);
    }
    // The legacy connections go first, then the connection they serve. The callers have already
    // taken the entry out of the table and released its mutex.
    for (auto& legacy : legacies) legacy->Destroy();
    entry.connection->Destroy();
}

void ZumiNetwork::RemoveConnection(const std::shared_ptr<ConnectContextInterface>& context) {
    Entry removed;
    {
        std::lock_guard lock(tableMutex_);
        for (auto it = table_.begin(); it != table_.end(); ++it)
            if (it->context == context) {
                // Moved out under the mutex so that the teardown below can run without it.
                removed = std::move(*it);
                table_.erase(it);
                break;
            }
        // The legacy connection's name goes with it, so the name table holds no connection
        // that the table dropped.
        for (auto it = names_.begin(); it != names_.end();) {
            // A name belongs to the removed entry if its legacy connection names that owner or is
            // recorded in the entry; the second test covers one whose owner link is already gone.
            // When no entry matched the context, both tests fail and the name table is left alone.
            auto owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(it->second->GetOwner());
            bool mine = removed.connection && owner.get() == removed.connection.get();
            for (auto& legacy : removed.legacies) mine = mine || legacy.get() == it->second.get();
            if (mine)
                it = names_.erase(it);
            else
                ++it;
        }
    }
    if (removed.connection) p_Dismantle(removed);
}

// Runs on the connecting queue, so the caller gets no result and failures are only logged.
void ZumiNetwork::AcquireClientConnection(const std::shared_ptr<ConnectContextInterface>& context,
                                          std::weak_ptr<ZumiConnectionLegacyNegotiationHandlerInterface> handler) {
    zmt::dispatch::mouth(*connecting_, "ZumiNetwork::AcquireClientConnection").submit([this, context, handler] {
        if (!context) {
            zumiLog("AcquireClientConnection: No Context!", 0);
            return;
        }
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(FindOrCreateConnection(context));
        if (!connection) {
            zumiLog("AcquireClientConnection: Something must be really wrong, cannot connect", 0);
            return;
        }
        auto transport = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->FindTransport(kZumiTransportLegacy));
        // Set before Connect, so the handler is in place when connecting begins. Without a legacy
        // transport it is not used.
        if (auto* legacy = dynamic_cast<ZumiConnectionLegacy*>(transport.get())) legacy->SetNegotiationHandler(handler);
        zumiLog((ZumiFormat("AcquireClientConnection: Connecting to %1%") % context->GetAddress()).str(), 2);
        connection->Connect();
    });
}

// The connection sees one proxy per context, however many observers there are. Only a newly made
// proxy has to be attached; with no connection yet, FindOrCreateConnection attaches it later.
void ZumiNetwork::AddConnectionObserver(const std::shared_ptr<ConnectContextInterface>& context,
                                        const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    std::shared_ptr<ZumiConnectionObserverProxy> created;
    {
        std::lock_guard lock(proxyMutex_);
        auto& proxy = proxies_[context.get()];
        if (!proxy) created = proxy = std::make_shared<ZumiConnectionObserverProxy>();
        proxy->AddObserver(observer);
    }
    if (!created) return;
    // The proxy mutex has been released by now, so the two are not held together here.
    std::lock_guard lock(tableMutex_);
    for (auto& entry : table_)
        if (entry.context == context && entry.connection) entry.connection->AddObserver(created.get());
}

void ZumiNetwork::RemoveConnectionObserver(const std::shared_ptr<ConnectContextInterface>& context,
                                           const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    std::shared_ptr<ZumiConnectionObserverProxy> removed;
    {
        std::lock_guard lock(proxyMutex_);
        auto it = proxies_.find(context.get());
        if (it == proxies_.end()) return;
        // While other observers remain, the proxy stays registered and attached.
        if (it->second->RemoveObserver(observer)) {
            removed = it->second;
            proxies_.erase(it);
            retiredProxies_.push_back(removed);
        }
    }
    if (!removed) return;
    std::lock_guard lock(tableMutex_);
    for (auto& entry : table_)
        if (entry.context == context && entry.connection) entry.connection->RemoveObserver(removed.get());
}

// Local and remote instructions end up on the same queue; the two paths differ in the label given
// to the task.
void ZumiNetwork::PushLocalNetMessage(ZumiNetInstr* instruction) {
    if (!instruction) return;
    if (!instruction->IsLocal()) {
        PushRemoteNetMessage(instruction);
        return;
    }
    QueueNetMessage(instruction, "PushLocalNetMessage");
}

void ZumiNetwork::PushRemoteNetMessage(ZumiNetInstr* instruction) {
    if (!instruction) return;
    QueueNetMessage(instruction, "PushRemoteNetMessage");
}

void ZumiNetwork::QueueNetMessage(ZumiNetInstr* instruction, const char* name) {
    // Owned by the closure until it runs, so a stopped queue frees it.
    auto held = std::make_shared<std::unique_ptr<ZumiNetInstr>>(instruction);
    zmt::dispatch::mouth(*connecting_, name).submit([this, held] {
        // Ownership leaves the closure here, so each branch below has to hand the instruction on
        // or delete it.
        ZumiNetInstr* instruction = held->release();
        if (instruction->IsMessage())
            ProcessRemoteMessage(instruction);
        else if (auto* handler = instruction->GetHandler(this))
            handler->OnRecvMessage(instruction);
        else
            delete instruction;
    });
}

void ZumiNetwork::ProcessRemoteMessage(ZumiNetInstr* instruction) {
    // Owned from the first line, so every early return frees the message; only the push into the
    // deque gives it up.
    std::unique_ptr<ZumiNetInstr> owned(instruction);
    // Must come before the static_cast below, which checks nothing at run time.
    if (instruction->Kind() != 1005 && instruction->Kind() != 1006) {
        ZUMI_ASSERT(0);
        return;
    }
    auto* message = static_cast<ZumiMessage*>(instruction);
    const auto command = message->GetCommandAndOpcode();
    if (!command) return;
    if (command->first == 121) {
        ZumiAutoRef<ZumiConnectionInterface> owner;
        if (message->Transport()) owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(message->Transport()->GetOwner());
        if (!owner) zumiLog("Relay info is not available", 1);
        return;
    }
    // Command 127 ends here, whatever its opcode, and never reaches the processing loop.
    if (command->first == 127) {
        if (command->second == ZUMINET_OP_PEERSTATS) stats_->OnPeerStatsMessage(*message);
        return;
    }
    {
        // Released before loopMutex_ is taken. The loop locks loopMutex_ first and then this one,
        // so holding both here in the opposite order could deadlock.
        std::lock_guard lock(incomingMutex_);
        incoming_.push_back(owned.release());
    }
    // Notifying under the loop's mutex keeps the wake-up from falling between the loop's test of
    // the deque and its going to sleep, where it would be lost.
    std::lock_guard lock(loopMutex_);
    loopWake_.notify_one();
}

void ZumiNetwork::ReceivePackBytes(ZumiTransportInterface* transport, ZumiNetUID sender, const uint8_t* bytes,
                                   int length) {
    // The length is signed: -1 cast to size_t would become a huge size, so it is turned away
    // before the cast.
    if (!bytes || length <= 0) return;
    auto message = ZumiMessage::FromPackBytes(transport, sender, bytes, size_t(length));
    if (message) PushRemoteNetMessage(message.release());
}

// Runs on the caller's thread and bypasses both queues. The callback is copied and called
// unlocked, so it may set another one; a callback just replaced can still receive a call already
// under way.
void ZumiNetwork::OnProtobufData(ZumiTransportInterface* transport, ZumiNetUID sender, const uint8_t* bytes,
                                 int length) {
    ProtobufCallback callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = protobufCallback_;
    }
    if (callback) callback(transport, sender, bytes, length);
}

void ZumiNetwork::SetProtobufCallback(ProtobufCallback callback) {
    std::lock_guard lock(callbackMutex_);
    protobufCallback_ = std::move(callback);
}

void ZumiNetwork::StartProcessing() {
    // Set before the loop is posted, which would otherwise return on its first test.
    running_ = true;
    processing_->submit([this] { ProcessIncoming(); });
}

// Hands on one instruction at a time in the order received and sleeps while there is none. When
// the running flag is cleared it returns at once and leaves the rest in the deque for the teardown
// to free.
void ZumiNetwork::ProcessIncoming() {
    while (running_) {
        ZumiNetInstr* instruction = nullptr;
        {
            std::unique_lock lock(loopMutex_);
            // The test takes incomingMutex_ inside loopMutex_, which sets the lock order the rest
            // has to follow.
            loopWake_.wait(lock, [this] { return !running_ || IncomingCount() != 0; });
            if (!running_) return;
            std::lock_guard incoming(incomingMutex_);
            instruction = incoming_.front();
            incoming_.pop_front();
        }
        // Both mutexes are free again here, so a receiver may push new instructions while it
        // handles this one.
        if (auto* receiver = instruction->GetReceiver())
            receiver->OnRecvMessage(instruction);
        else
            delete instruction;
    }
}

size_t ZumiNetwork::IncomingCount() {
    std::lock_guard lock(incomingMutex_);
    return incoming_.size();
}

size_t ZumiNetwork::ConnectionCount() {
    std::lock_guard lock(tableMutex_);
    return table_.size();
}

void ZumiNetwork::EndProcessing() {
    running_ = false;
    // Taken after the flag is cleared, so a loop that has just tested the flag is asleep before
    // the notification comes and does not miss it.
    std::lock_guard lock(loopMutex_);
    loopWake_.notify_all();
}

void ZumiNetwork::p_RateTick() {
    // Summed in locals and stored at the end, so a reader never sees half a sum. The own user is
    // left out: peers sending 10 and 5 beside a loopback sending 20 give 15.
    int send = 0, receive = 0;
    std::lock_guard lock(tableMutex_);
    for (auto& entry : table_)
        if (entry.connection && entry.context->GetUID() != ZumiNetOwnUID()) {
            send += entry.connection->GetSendRate();
            receive += entry.connection->GetReceiveRate();
        }
    totalSend_ = send;
    totalReceive_ = receive;
}

// Each connection is returned with a reference, so the caller can use the list after the mutex is
// released, even if one is removed meanwhile.
std::vector<ZumiAutoRef<ZumiConnectionInterface>> ZumiNetwork::ConnectedPeerConnections() {
    std::vector<ZumiAutoRef<ZumiConnectionInterface>> connected;
    const ZumiNetUID own = ZumiNetOwnUID();
    std::lock_guard lock(tableMutex_);
    for (auto& entry : table_)
        if (entry.connection && entry.context->GetUID() != own && entry.connection->IsConnected())
            connected.push_back(entry.connection);
    return connected;
}

// The argument is this timer's period in milliseconds, as 1000 is for the rate timer.
void ZumiNetwork::p_StatsTick() { stats_->OnTimer(5000); }

// A one-shot delay that each pass renews at its end, so the next second is counted from there.
// Each call starts a chain of its own, so the timer is to be started once.
void ZumiNetwork::p_ScheduleRate() {
    std::weak_ptr<int> alive = alive_;
    zmt::dispatch::mouth(*connecting_, "ZumiNetwork::RateTimer").after(std::chrono::milliseconds(1000)).submit(
        [this, alive] {
            // Has to come before any use of this, since the network may be gone by the time the
            // delay is over.
            if (alive.expired()) return;
            p_RateTick();
            stats_->OnTimer(1000);
            p_ScheduleRate();
        });
}

void ZumiNetwork::StartRateTimer() { p_ScheduleRate(); }

void ZumiNetwork::p_ScheduleStats() {
    std::weak_ptr<int> alive = alive_;
    zmt::dispatch::mouth(*connecting_, "ZumiNetwork::StatsTimer").after(std::chrono::milliseconds(5000)).submit(
        [this, alive] {
            if (alive.expired()) return;
            p_StatsTick();
            p_ScheduleStats();
        });
}

void ZumiNetwork::StartStatsTimer() { p_ScheduleStats(); }

void ZumiNetwork::CloseAllConnections() {
    // Both tables are emptied in one locked step, and these locals keep the connections alive
    // until they have been taken apart. The closing flag is not touched: outside the destructor,
    // new connections can be made afterwards.
    std::vector<Entry> removed;
    std::map<std::string, ZumiAutoRef<ZumiConnectionLegacy>> names;
    {
        std::lock_guard lock(tableMutex_);
        removed.swap(table_);
        names.swap(names_);
    }
    for (auto& entry : removed)
        if (entry.connection) p_Dismantle(entry);
}

// Closes the connections and discards what is waiting, but leaves the running flag alone: a loop
// that finds nothing left goes back to waiting until EndProcessing ends it.
void ZumiNetwork::StopProcessing() {
    CloseAllConnections();
    std::deque<ZumiNetInstr*> dropped;
    {
        std::lock_guard lock(incomingMutex_);
        dropped.swap(incoming_);
    }
    for (auto* instruction : dropped) delete instruction;
    std::lock_guard lock(loopMutex_);
    loopWake_.notify_all();
}

// Each table is locked separately, so the two parts may show different moments. An entry prints as
// its address or name, "=>", and 1 or 0 for whether it holds a connection; names made from the
// counter come out as raw bytes.
std::string ZumiNetwork::DebugDump() {
    std::ostringstream out;
    out << "\n=====ZumiNetwork debug dump=====\n===== Dumping cxnIdTable by ID ======\n";
    {
        std::lock_guard lock(tableMutex_);
        out << "[" << table_.size() << "] ";
        for (size_t i = 0; i < table_.size(); ++i) {
            if (i) out << ", ";
            out << table_[i].context->GetAddress() << "=>" << (table_[i].connection ? 1 : 0);
        }
    }
    out << "\n===== Dumping cxnIdTable by name ======\n";
    std::lock_guard lock(tableMutex_);
    out << "[" << names_.size() << "] ";
    bool first = true;
    for (auto& [name, legacy] : names_) {
        if (!first) out << ", ";
        first = false;
        out << name << "=>" << (legacy ? 1 : 0);
    }
    return out.str();
}
