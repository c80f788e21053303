#pragma once
// The one object through which the client reaches its peers: owns the connection table,
// keeps a connection context per user and routes received messages to their processors.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiNetProcessor.h"
#include "Network/ZumiNetwork.h"
#include "Network/ZumiProtoBufTransport.h"

// Per-user table sorted by the 64-bit id, under a reader/writer lock.
template <class T>
class UIDMap {
public:
    std::shared_ptr<T> Find(uint64_t uid, const std::shared_ptr<T>& fallback = nullptr) const {
        std::shared_lock lock(mutex_);
        auto it = p_Lower(uid);
        return it != entries_.end() && it->first == uid ? it->second : fallback;
    }
    template <class... Args>
    std::shared_ptr<T> GetOrCreate(uint64_t uid, Args&&... args) {
        if (auto found = Find(uid)) return found;
        std::unique_lock lock(mutex_);
        auto it = p_Lower(uid);
        if (it != entries_.end() && it->first == uid) return it->second;
        auto value = std::make_shared<T>(std::forward<Args>(args)...);
        entries_.insert(it, {uid, value});
        return value;
    }
    std::vector<std::shared_ptr<T>> ReadAll() const {
        std::shared_lock lock(mutex_);
        std::vector<std::shared_ptr<T>> all;
        for (auto& e : entries_) all.push_back(e.second);
        return all;
    }
    std::vector<std::pair<uint64_t, std::shared_ptr<T>>> TakeAll() {
        std::unique_lock lock(mutex_);
        return std::exchange(entries_, {});
    }

private:
    auto p_Lower(uint64_t uid) const {
        return std::lower_bound(entries_.begin(), entries_.end(), uid,
                                [](const auto& e, uint64_t id) { return e.first < id; });
    }
    mutable std::shared_mutex mutex_;
    std::vector<std::pair<uint64_t, std::shared_ptr<T>>> entries_;
};

class ProtobufNetProcessor;

// Ordered by the 64-bit id, each user once.
struct ZumiUIDLess {
    bool operator()(const UID& a, const UID& b) const { return a.id() < b.id(); }
};
using ZumiUIDSet = std::set<UID, ZumiUIDLess>;

// What the command line asks of the network.
struct ZumiNetworkSwitches {
    bool noTurn = false;                // "-no_turn": never relay
    bool forceTurn = false;             // "-force_turn": always relay ("-no_turn" wins)
    bool turnOverTcp = false;           // "-force_tcp", "-force_http"
    bool turnOverTls = false;           // "-force_tls", "-force_https"
    bool disableP2PWebRTC = false;      // "-disable_p2p_webrtc"
    bool forceTURNVideoBridge = false;  // "-force_turn_video_bridge"
    std::string turnServerHost;         // "-coturn_server"
    std::string xmppServerHost;         // "-xmpp_server_address", "-xmpp_server" or the install value
};

struct ZumiNetworkManagerConfig {
    ZumiNetworkSwitches switches;
    // Looked up once in the background so the first connections find them in the cache.
    std::vector<std::string> warmUpHosts;
    uint16_t screenWidth = 0, screenHeight = 0;  // carried in the local description
    ZumiNetUID demoContact = 0;                  // 0: the built-in echo contact
};

// The bytes the connections announce about this client: the version text, the screen size
// and the capability words, in pack encoding.
std::vector<uint8_t> ZumiLocalDescription(const std::string& versionText, uint16_t width, uint16_t height);

class ZumiNetworkManager : public ZumiNetInstrReader {
public:
    explicit ZumiNetworkManager(const ZumiNetworkManagerConfig& config = {});
    ~ZumiNetworkManager() override;

    // The connection table's settings for these switches.
    static ZumiNetworkSettings SettingsFor(const ZumiNetworkManagerConfig& config);
    static void InstallNetDebugVars();
    // The statistics records' observers (the call-quality sampler's among them); false while
    // there is no manager.
    static bool AddPeerStatsObserver(const std::string& name, ZumiNetStats::Observer observer);
    static void RemovePeerStatsObserver(const std::string& name);

    // Whether the process-wide manager exists (between construction and Shutdown).
    static bool Exists();
    // The connection table as text, for the log; empty without a network.
    static std::string NetworkDebugDump();

    // The static calls reach the process-wide manager through a reference taken under a
    // lock: during and after Shutdown they find none and do nothing.
    static std::shared_ptr<ZumiConnectionContextImpl> GetOrCreateUserContext(const UID& uid);
    // With a reference taken, or null; never creates anything.
    static ZumiConnectionInterface* GetUserConnection(const UID& uid);
    // What the user's client told of itself (operating system, name, version); none when it
    // has told nothing. Never creates anything.
    static std::optional<ClientInfo> GetUserClientInfo(const UID& uid);
    // The same, made (not connected) when there is none; null without a manager.
    static ZumiConnectionInterface* FindOrCreateUserConnection(const UID& uid);
    static int SendToUser(const UID& uid, const std::shared_ptr<PackBuffer>& pack);
    static void DisconnectUser(const UID& uid);
    static void AddUserConnectionObserver(const UID& uid, const std::shared_ptr<ZumiConnectionObserverInterface>& observer);
    static void RemoveUserConnectionObserver(const UID& uid,
                                             const std::shared_ptr<ZumiConnectionObserverInterface>& observer);
    static std::shared_ptr<ConnectContextInterface> ConnectLocalUser(const UID& uid);
    static void RemoveProtobufProcessor(int type);
    // The process-wide manager's channel table: register a processor (false without a
    // manager), and remove a channel's entry only while it is still this processor's.
    static bool SetChannelProcessor(uint8_t channel, ZumiNetProcessor* processor);
    static void RemoveProcessorIf(uint8_t channel, ZumiNetProcessor* processor);
    // The same for the table of envelope types.
    static bool SetTypeProcessor(int type, ZumiProtobufProcessorInterface* processor);
    static void RemoveTypeProcessorIf(int type, ZumiProtobufProcessorInterface* processor);
    // The sender of the client's protobuf messages; null outside the manager's life.
    static std::shared_ptr<ZumiProtoBufTransportInterface> GetProtobufTransport();
    // A WebRTC transport of the running manager's network without data channels (the
    // conference's endpoint); relay only when the manager forces TURN for the video bridge.
    // Null without a manager or a transport factory; the caller owns the one reference.
    static ZumiTransportInterface* CreateBridgeTransport();
    // The connection's status while the mesh has a live call with the user; 0 otherwise.
    static int GetUserConnectionStatus(const UID& uid);
    // Peers that understand protobuf messages, and the others. Skipped while the meetings
    // that know peers' equipment are not registered.
    static void SplitRecipientsByProtobuf(const std::vector<UID>& recipients, ZumiUIDSet& protobuf,
                                          ZumiUIDSet& legacy);
    // The sign-out: takes the client back to the signed-out state. The settings side runs
    // with or without a manager. Returns 0.
    static int Logout();
    // True while Logout runs; address book and chat ignore changes meanwhile.
    static bool IsLoggingOut();
    // The system's web proxy for url (the proxy environment variables) with the credentials the
    // user gave for it; an empty host when the address goes direct.
    static ZumiNetworkProxySettings SystemWebProxyFor(const std::string& url);
    // The proxy the peer connections go through; nothing without a manager.
    static void SetWebProxy(const ZumiNetworkProxySettings& proxy);
    static ZumiNetworkProxySettings GetWebProxy();
    // The bandwidth the video bridge's connection has available (kbps: incoming, outgoing),
    // which the own statistics record carries while the client broadcasts into a conference;
    // none clears it. Nothing without a manager.
    static void SetConferenceBandwidth(std::optional<std::pair<uint16_t, uint16_t>> pair);

    void SetProcessor(uint8_t channel, ZumiNetProcessor* processor);
    void RemoveProcessor(uint8_t channel);
    void SetProtobufProcessor(int type, ZumiProtobufProcessorInterface* processor);

    void OnRecvMessage(ZumiNetInstr* instruction) override;
    void Dispatch(ZumiMessage* message);
    void OnRecvProtobufMessage(ZumiTransportInterface* transport, ZumiNetUID sender, const uint8_t* bytes, int length);
    // An envelope that came over the conference bridge; nothing without a manager.
    static void OnRecvBridgeProtobuf(ZumiNetUID sender, const uint8_t* bytes, int length);
    void LostNetwork();
    // The running manager's LostNetwork; nothing without one.
    static void LostNetworkAccess();
    void GetTotalRates(int& send, int& receive);
    // The running manager's GetTotalRates (bits per second); 0 and 0 without one.
    static void CurrentTotalRates(int& send, int& receive);
    bool ForceTURNVideoBridge() const { return forceTURNVideoBridge_.load(); }
    // Whether one-to-one calls may use WebRTC peer-to-peer connections: off while the account's
    // "enableP2PLegacy" asks for the legacy calls.
    bool WebRTCP2P() const { return webrtcP2P_.load(); }
    // Leaves the process-wide slot first, waits for the static calls under way, then stops
    // the connection table and forgets every user's context. Once only.
    void Shutdown();

    ZumiNetwork* GetNetwork() { return network_.get(); }

private:
    class Ref;
    class Routes;

    // Sign-out: closes every connection and drops what is pending, on the connecting queue.
    static void PostStopProcessing();

    UIDMap<ZumiConnectionContextImpl> contexts_;
    // Guarded so that owners may register and leave while messages are being dispatched.
    std::shared_mutex channelMutex_;
    std::map<uint8_t, ZumiNetProcessor*> channelProcessors_;
    std::shared_mutex protobufMutex_;
    std::unordered_map<int, ZumiProtobufProcessorInterface*> protobufProcessors_;
    std::shared_ptr<zmt::dispatch::sequential_queue> protobufQueue_ =
        std::make_shared<zmt::dispatch::sequential_queue>("com.zumi.ZumiNetworkManagerProtobuf");
    std::atomic<bool> running_{false};
    std::atomic<bool> forceTURNVideoBridge_{false};
    bool forceTURNVideoBridgeSwitch_ = false;  // "-force_turn_video_bridge"
    std::atomic<bool> webrtcP2P_{true};
    std::shared_ptr<ZumiProtoBufTransportInterface> protobufTransport_;
    std::unique_ptr<ZumiNetwork> network_;
    std::unique_ptr<ProtobufNetProcessor> protobufNetProcessor_;
};
