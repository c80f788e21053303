#pragma once
// The client's one table of peer connections, and the queues through which everything
// received from peers is handed on.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Network/ZumiConnection.h"
#include "Network/ZumiConnectionLegacy.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiNetStats.h"
#include "Tools/dispatch/dispatch.h"

class ZumiConnectionObserverProxy : public ZumiConnectionObserverInterface {
public:
    void OnTransportConnectionStatusChange(ZumiTransportInterface* transport, connection_status_enum status) override;
    void OnConnectionStatusChange(connection_status_enum status, ConnectionCloseReason reason) override;
    void AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer);
    // True when no observer is left.
    bool RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer);

private:
    std::vector<std::shared_ptr<ZumiConnectionObserverInterface>> p_Copy();

    std::recursive_mutex mutex_;
    std::unordered_map<ZumiConnectionObserverInterface*, std::shared_ptr<ZumiConnectionObserverInterface>> observers_;
};

struct ZumiNetworkSettings {
    std::string clientName = "ZumiClient";
    std::string secondName;
    int relayMode = 0;  // 0 relay allowed, 1 no relay, 2 relay forced
    uint32_t timeoutMs = 120000;
    bool turnOverTcp = false;
    bool turnOverTls = false;
    bool allowP2PWebRTC = true;
    std::vector<uint8_t> localDescription;
    ZumiNetUID demoContact = 0;  // the built-in echo contact; 0 for none
    // When set, the echo contact's id as it stands now (it takes precedence over demoContact):
    // the contact's address carries the user's XMPP domain, which the pre-login parameters and
    // the sign-in may still change after the network has started.
    std::function<ZumiNetUID()> currentDemoContact;
};

// The proxy that peer connections go through; an empty host means none.
struct ZumiNetworkProxySettings {
    std::string host;
    int port = 0;
    std::string bypass;
    std::string username;
    std::string password;
};

class ZumiNetwork {
public:
    using ProtobufCallback = std::function<void(ZumiTransportInterface*, ZumiNetUID, const uint8_t*, int)>;

    explicit ZumiNetwork(ZumiNetworkSettings settings);
    virtual ~ZumiNetwork();

    // Both with a reference taken.
    ZumiConnectionInterface* FindOrCreateConnection(const std::shared_ptr<ConnectContextInterface>& context);
    ZumiConnectionInterface* FindConnection(const std::shared_ptr<ConnectContextInterface>& context);
    void RemoveConnection(const std::shared_ptr<ConnectContextInterface>& context);
    // The legacy connection among the transports of the context's connection, made when there
    // is none (an empty name takes the next number of the network's counter). With a reference.
    ZumiConnectionLegacy* FindOrCreateLegacyConnection(const std::shared_ptr<ConnectContextInterface>& context,
                                                       const std::string& name = std::string());
    // With a reference taken, or null.
    ZumiConnectionLegacy* GetLegacyConnection(const std::shared_ptr<ConnectContextInterface>& context);
    void CacheNewConnectId(ZumiConnectionLegacy* connection, const std::string& name);
    void ChangeCxnName(ZumiConnectionLegacy* connection, const std::string& name);
    // The handler goes to the connection's legacy transport, for a call over it.
    void AcquireClientConnection(const std::shared_ptr<ConnectContextInterface>& context,
                                 std::weak_ptr<ZumiConnectionLegacyNegotiationHandlerInterface> handler = {});
    void AddConnectionObserver(const std::shared_ptr<ConnectContextInterface>& context,
                               const std::shared_ptr<ZumiConnectionObserverInterface>& observer);
    void RemoveConnectionObserver(const std::shared_ptr<ConnectContextInterface>& context,
                                  const std::shared_ptr<ZumiConnectionObserverInterface>& observer);

    virtual void PushLocalNetMessage(ZumiNetInstr* instruction);
    void PushRemoteNetMessage(ZumiNetInstr* instruction);
    void ProcessRemoteMessage(ZumiNetInstr* instruction);
    // Received pack bytes: cut into a message and queued.
    void ReceivePackBytes(ZumiTransportInterface* transport, ZumiNetUID sender, const uint8_t* bytes, int length);
    void OnProtobufData(ZumiTransportInterface* transport, ZumiNetUID sender, const uint8_t* bytes, int length);
    void SetProtobufCallback(ProtobufCallback callback);

    std::shared_ptr<zmt::dispatch::sequential_queue> GetConnectingQueue() { return connecting_; }
    std::shared_ptr<zmt::dispatch::sequential_queue> GetProcessingQueue() { return processing_; }

    // Sets the running flag and posts the processing loop once.
    void StartProcessing();
    void ProcessIncoming();
    void StartRateTimer();
    void StartStatsTimer();
    void CloseAllConnections();
    void StopProcessing();
    // Clears the running flag and wakes the loop so that it ends.
    void EndProcessing();
    size_t IncomingCount();
    size_t ConnectionCount();

    int GetTotalSendRate() const { return totalSend_.load(); }
    int GetTotalReceiveRate() const { return totalReceive_.load(); }
    const ZumiNetworkSettings& Settings() const { return settings_; }
    // The relay mode that new WebRTC transports follow (0 relay allowed, 1 no relay, 2 relay
    // forced): the settings' value until the account's parameters change it.
    int RelayMode() const { return relayMode_.load(); }
    void SetRelayMode(int mode) { relayMode_ = mode; }
    // When set, WebRTC transports take every ICE server, the TURN entries that the TURN
    // service's transport switches would drop included.
    bool ForceTURNForAllWebRTC() const { return forceTURNForAllWebRTC_.load(); }
    void SetForceTURNForAllWebRTC(bool on) { forceTURNForAllWebRTC_ = on; }
    // The echo contact's id; 0 for none.
    ZumiNetUID DemoContact() const {
        return settings_.currentDemoContact ? settings_.currentDemoContact() : settings_.demoContact;
    }
    void SetProxySettings(ZumiNetworkProxySettings proxy) {
        std::lock_guard lock(proxySettingsMutex_);
        proxy_ = std::move(proxy);
    }
    ZumiNetworkProxySettings GetProxySettings() {
        std::lock_guard lock(proxySettingsMutex_);
        return proxy_;
    }
    std::string DebugDump();

    // The name this client's talk requests carry.
    std::string OwnConnectionName() {
        std::lock_guard lock(ownNameMutex_);
        return ownName_;
    }
    void SetOwnConnectionName(std::string name) {
        std::lock_guard lock(ownNameMutex_);
        ownName_ = std::move(name);
    }
    ZumiNetStats& Stats() { return *stats_; }
    // Units 11 and 12 of the statistics, when something measured them.
    std::optional<std::pair<uint16_t, uint16_t>> GetBandwidthPair() {
        std::lock_guard lock(ownNameMutex_);
        return bandwidth_;
    }
    void SetBandwidthPair(std::optional<std::pair<uint16_t, uint16_t>> pair) {
        std::lock_guard lock(ownNameMutex_);
        bandwidth_ = pair;
    }
    // Unit 13 of the statistics: the latest level of the network stability test, as the
    // source set here tells it (0 while no test runs, 6 while one runs without a result yet).
    void SetStabilityLevelSource(std::function<int()> source) {
        std::lock_guard lock(ownNameMutex_);
        stabilityLevel_ = std::move(source);
    }
    // Asked outside every lock of the network: the source has locks of its own.
    int StabilityLevel() {
        std::function<int()> source;
        {
            std::lock_guard lock(ownNameMutex_);
            source = stabilityLevel_;
        }
        return source ? source() : 0;
    }
    // The connections to other users that are connected now, each held, in table order.
    std::vector<ZumiAutoRef<ZumiConnectionInterface>> ConnectedPeerConnections();
    // The statistics timer's work, one pass.
    void p_StatsTick();

    // The rate timer's work, one pass.
    void p_RateTick();

private:
    // Queues an instruction for the processing loop; the closure owns it until it runs.
    void QueueNetMessage(ZumiNetInstr* instruction, const char* name);
    struct Entry {
        std::shared_ptr<ConnectContextInterface> context;
        ZumiAutoRef<ZumiConnectionInterface> connection;
        // The legacy connections made for it. The connection's own teardown may already have
        // dropped them from its transports, and each keeps its own transports (which hold it
        // back) until it is taken apart: so they are found here, not through the connection.
        std::vector<ZumiAutoRef<ZumiConnectionLegacy>> legacies;
    };
    void p_Equip(ZumiConnection* connection, const std::shared_ptr<ConnectContextInterface>& context, bool meeting,
                 bool p2p);
    void p_Dismantle(Entry& entry);
    void p_ScheduleRate();
    void p_ScheduleStats();

    const ZumiNetworkSettings settings_;
    std::atomic<int> relayMode_;
    std::atomic<bool> forceTURNForAllWebRTC_{false};
    std::shared_ptr<zmt::dispatch::sequential_queue> connecting_;
    std::shared_ptr<zmt::dispatch::sequential_queue> processing_;

    std::mutex tableMutex_;
    std::vector<Entry> table_;
    // Set by the destructor (under the table mutex): no connection is made from then on, as
    // one made after the last sweep would never be taken apart.
    bool closing_ = false;

    std::recursive_mutex proxyMutex_;
    std::mutex proxySettingsMutex_;
    ZumiNetworkProxySettings proxy_;
    std::unordered_map<ConnectContextInterface*, std::shared_ptr<ZumiConnectionObserverProxy>> proxies_;
    // Proxies taken off their connections. A connection hands a notification to its raw
    // observer pointer outside its lock, so one may still be running on a connection's thread
    // when the proxy is taken off: emptied, a proxy forwards to nobody, and it is freed with
    // the network. Guarded by proxyMutex_.
    std::vector<std::shared_ptr<ZumiConnectionObserverProxy>> retiredProxies_;

    std::mutex incomingMutex_;
    std::deque<ZumiNetInstr*> incoming_;
    std::mutex loopMutex_;
    std::condition_variable loopWake_;
    std::atomic<bool> running_{false};

    std::atomic<int> totalSend_{0};
    std::atomic<int> totalReceive_{0};
    std::mutex callbackMutex_;
    ProtobufCallback protobufCallback_;
    std::map<std::string, ZumiAutoRef<ZumiConnectionLegacy>> names_;  // under the table mutex
    uint64_t nameCounter_ = 0;
    std::mutex ownNameMutex_;
    std::string ownName_;
    std::optional<std::pair<uint16_t, uint16_t>> bandwidth_;
    std::function<int()> stabilityLevel_;
    std::unique_ptr<ZumiNetStats> stats_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // timers hold it weakly
};
