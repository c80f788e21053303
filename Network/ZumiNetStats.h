#pragma once
// The statistics records peers exchange every five seconds: this client's own figures (CPU
// load, rates, proxy use, the transport used for the peer), kept per user with what peers send
// back, and handed to named observers.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Network/ZumiNetUID.h"
#include "Network/ZumiPackNet.h"

class ZumiMessage;
class ZumiNetwork;

namespace internal {
// The unit's value as its type carries it; asserts (and stores nothing) for a unit of no type.
void PeerStatsSet(ZumiPeerStatsRecord& record, int unit, int64_t value);
// The unit's value widened to 64 bits (sign kept for the 8-, 16- and 32-bit types); 0 when absent.
int64_t PeerStatsGet(const ZumiPeerStatsRecord& record, int unit);
}  // namespace internal

class ZumiNetStats {
public:
    using ZumiPeerStats = ZumiPeerStatsRecord;
    using Observer = std::function<void(ZumiNetUID, const ZumiPeerStats&)>;

    explicit ZumiNetStats(ZumiNetwork* network) : network_(network) {}
    virtual ~ZumiNetStats() = default;

    // A copy of the user's record, made empty when there was none.
    ZumiPeerStats GetPeerStats(ZumiNetUID uid);
    void AddObserver(const std::string& name, Observer observer);
    void RemoveObserver(const std::string& name);
    void NotifyObservers(ZumiNetUID uid);
    // The network's timers call this every 1000 and every 5000 ms; only the 5000 ms call acts.
    void OnTimer(int periodMs);
    void OnPeerStatsMessage(const ZumiMessage& message);
    // The two counters behind units 5 and 6 of a peer's record.
    void AddPeerCounters(ZumiNetUID uid, uint32_t first, uint32_t second);

    static constexpr int kSendClass = 4;

private:
    void p_Report();

    ZumiNetwork* network_;
    std::recursive_mutex recordsMutex_;
    std::map<ZumiNetUID, ZumiPeerStats> records_;
    std::map<ZumiNetUID, std::pair<uint32_t, uint32_t>> counters_;
    std::recursive_mutex observersMutex_;
    std::map<std::string, Observer> observers_;
};
