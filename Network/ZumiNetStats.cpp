#include "Network/ZumiNetStats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiNetwork.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Windows/zumiSystemInfo.h"

namespace internal {
void PeerStatsSet(ZumiPeerStatsRecord& record, int unit, int64_t value) {
    using namespace ZumiNetStatsUnits;
    // A value too large for its signed unit is sent as the unit's largest: its low bits alone
    // would tell the peer a small figure (a fast link as a slow one) or a negative one.
    switch (TypeOf(unit)) {
        case DTYPE_I8: record[unit] = uint8_t(int8_t(std::clamp<int64_t>(value, INT8_MIN, INT8_MAX))); break;
        case DTYPE_I16: record[unit] = uint16_t(int16_t(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX))); break;
        case DTYPE_I32:
        case DTYPE_F32: record[unit] = uint32_t(value); break;
        case DTYPE_I64:
        case DTYPE_F64: record[unit] = uint64_t(value); break;
        case DTYPE_UNDEFINED: ZUMI_ASSERT(0 && "types[index] != 0"); break;
    }
}

int64_t PeerStatsGet(const ZumiPeerStatsRecord& record, int unit) {
    using namespace ZumiNetStatsUnits;
    const auto it = record.find(unit);
    if (it == record.end()) return 0;
    switch (TypeOf(unit)) {
        case DTYPE_I8: return int8_t(uint8_t(it->second));
        case DTYPE_I16: return int16_t(uint16_t(it->second));
        case DTYPE_I32:
        case DTYPE_F32: return int32_t(uint32_t(it->second));
        default: return int64_t(it->second);
    }
}
}  // namespace internal

namespace {
// An estimate in whole kbps; the 16-bit unit keeps its largest value for more.
int64_t Kbps16(double kbps) {
    if (!std::isfinite(kbps) || kbps <= 0) return 0;
    return static_cast<int64_t>(std::min(kbps, 4294967295.0));
}
}  // namespace

ZumiNetStats::ZumiPeerStats ZumiNetStats::GetPeerStats(ZumiNetUID uid) {
    std::lock_guard lock(recordsMutex_);
    return records_[uid];
}

void ZumiNetStats::AddObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(observersMutex_);
    observers_[name] = std::move(observer);
}

void ZumiNetStats::RemoveObserver(const std::string& name) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(name);
}

void ZumiNetStats::NotifyObservers(ZumiNetUID uid) {
    const ZumiPeerStats record = GetPeerStats(uid);
    std::lock_guard lock(observersMutex_);
    // A copy, so that an observer may remove itself from inside its call.
    const auto observers = observers_;
    for (auto& [name, observer] : observers)
        if (observer) observer(uid, record);
}

void ZumiNetStats::AddPeerCounters(ZumiNetUID uid, uint32_t first, uint32_t second) {
    std::lock_guard lock(recordsMutex_);
    auto& counters = counters_[uid];
    counters.first += first;
    counters.second += second;
}

void ZumiNetStats::OnTimer(int periodMs) {
    if (periodMs == 5000) p_Report();
}

void ZumiNetStats::p_Report() {
    const ZumiNetUID own = ZumiNetOwnUID();
    if (own == 0 || !network_) return;
    const auto bandwidth = network_->GetBandwidthPair();
    const int stability = network_->StabilityLevel();
    {
        std::lock_guard lock(recordsMutex_);
        auto& mine = records_[own];
        internal::PeerStatsSet(mine, 0, CpuLoadPercent.load());
        internal::PeerStatsSet(mine, 3, network_->GetTotalSendRate() >> 7);
        internal::PeerStatsSet(mine, 4, network_->GetTotalReceiveRate() >> 7);
        internal::PeerStatsSet(mine, 2, 0);
        internal::PeerStatsSet(mine, 1, 0);
        internal::PeerStatsSet(mine, 8, 0);
        internal::PeerStatsSet(mine, 9, 0);
        internal::PeerStatsSet(mine, 10, network_->GetProxySettings().host.empty() ? 0 : 1);
        internal::PeerStatsSet(mine, 13, stability);
        internal::PeerStatsSet(mine, 11, bandwidth ? bandwidth->first : 0);
        internal::PeerStatsSet(mine, 12, bandwidth ? bandwidth->second : 0);
        for (auto& [uid, record] : records_) {
            auto& counters = counters_[uid];
            internal::PeerStatsSet(record, 5, (counters.first >> 7) & 0x3FFFFF);
            internal::PeerStatsSet(record, 6, (counters.second >> 7) & 0x3FFFFF);
            counters = {0, 0};
        }
    }
    NotifyObservers(own);
    for (auto& connection : network_->ConnectedPeerConnections()) {
        ZumiNetPeerStats pack;
        // The transport is asked outside the records' lock: its statistics have locks of their own.
        auto active = ZumiAutoRef<ZumiTransportInterface>::Adopt(connection->GetActiveTransport());
        const int kind = active ? active->GetKind() : -1;
        // Without a measured pair of its own the peer learns what this WebRTC connection's
        // estimates say (units 11 and 12 are 16 bits wide).
        std::optional<std::pair<double, double>> averages;
        if (active && !bandwidth && kind == kZumiTransportWebRTC) averages = active->GetBandwidthAverages();
        {
            std::lock_guard lock(recordsMutex_);
            auto& mine = records_[own];
            if (!bandwidth) {
                internal::PeerStatsSet(mine, 11, averages ? Kbps16(averages->first) : 0);
                internal::PeerStatsSet(mine, 12, averages ? Kbps16(averages->second) : 0);
            }
            if (active) internal::PeerStatsSet(mine, 7, kind);
            pack.entries = mine;
        }
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        buffer->SetSendClass(kSendClass);
        if (connection->SendPack(nullptr, buffer) < 0) zumiLog("Something went wrong sending the net stat packet", 2);
    }
}

void ZumiNetStats::OnPeerStatsMessage(const ZumiMessage& message) {
    ZumiNetPeerStats pack;
    // A short record keeps the entries read before it ended.
    ZumiPackData::ReadFrom(pack, message);
    auto context = message.GetConnectionContext();
    if (!context) return;
    const ZumiNetUID uid = context->GetUID();
    {
        std::lock_guard lock(recordsMutex_);
        auto& record = records_[uid];
        for (const auto& [unit, value] : pack.entries) record[unit] = value;
    }
    NotifyObservers(uid);
}
