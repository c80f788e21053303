#pragma once
// The one object through which the client reaches its peers: owns the connection table,
// keeps a connection context per user and routes received messages to their processors.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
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

class ZumiNetworkManager : public ZumiNetInstrReader {
public:
    explicit ZumiNetworkManager(ZumiNetworkSettings settings = {});
    ~ZumiNetworkManager() override;

    // The process-wide manager; null outside its life.
    static ZumiNetworkManager* Instance();

    static std::shared_ptr<ZumiConnectionContextImpl> GetOrCreateUserContext(const UID& uid);
    // With a reference taken, or null; never creates anything.
    static ZumiConnectionInterface* GetUserConnection(const UID& uid);
    static int SendToUser(const UID& uid, const std::shared_ptr<PackBuffer>& pack);
    static void DisconnectUser(const UID& uid);
    static void AddUserConnectionObserver(const UID& uid, const std::shared_ptr<ZumiConnectionObserverInterface>& observer);
    static void RemoveUserConnectionObserver(const UID& uid,
                                             const std::shared_ptr<ZumiConnectionObserverInterface>& observer);
    static std::shared_ptr<ConnectContextInterface> ConnectLocalUser(const UID& uid);
    static void RemoveProtobufProcessor(int type);
    // The connection's status while the mesh has a live call with the user; 0 otherwise.
    static int GetUserConnectionStatus(const UID& uid);
    // Peers that understand protobuf messages, and the others. Skipped while the meetings
    // that know peers' equipment are not registered.
    static void SplitRecipientsByProtobuf(const std::vector<UID>& recipients, ZumiUIDSet& protobuf,
                                          ZumiUIDSet& legacy);

    void SetProcessor(uint8_t channel, ZumiNetProcessor* processor);
    void RemoveProcessor(uint8_t channel);
    void SetProtobufProcessor(int type, ZumiProtobufProcessorInterface* processor);

    void OnRecvMessage(ZumiNetInstr* instruction) override;
    void Dispatch(ZumiMessage* message);
    void OnRecvProtobufMessage(ZumiTransportInterface* transport, ZumiNetUID sender, const uint8_t* bytes, int length);
    void LostNetwork();
    void GetTotalRates(int& send, int& receive);
    void Shutdown();

    ZumiNetwork* GetNetwork() { return network_.get(); }

private:
    UIDMap<ZumiConnectionContextImpl> contexts_;
    // Guarded so that owners may register and leave while messages are being dispatched.
    std::shared_mutex channelMutex_;
    std::map<uint8_t, ZumiNetProcessor*> channelProcessors_;
    std::shared_mutex protobufMutex_;
    std::unordered_map<int, ZumiProtobufProcessorInterface*> protobufProcessors_;
    std::shared_ptr<zmt::dispatch::sequential_queue> protobufQueue_ =
        std::make_shared<zmt::dispatch::sequential_queue>("com.zumi.ZumiNetworkManagerProtobuf");
    std::unique_ptr<ZumiNetwork> network_;
    std::unique_ptr<ProtobufNetProcessor> protobufNetProcessor_;
};
