/*
 * Keeps one process-wide server list, an optional host that overrides the host of its entries, and
 * switches that hide TURN entries by transport. The list and the forced host share a mutex; the
 * switches are separate atomics. Filtering happens on reading, so flipping a switch affects the
 * next GetIceServers call without the list being set again.
 */
#include "Network/ZumiTurnService.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
std::mutex gMutex;
std::vector<ZumiIceServer> gServers;
std::string gForcedHost;
std::array<std::atomic<bool>, ZumiTurnService::kSwitchCount> gSwitches{};

// A force switch drops all but its own kind, so two of them together drop every TURN entry. A
// "turns" entry over "udp" matches none of the three kinds: any force switch drops it, no disable
// switch does.
bool Dropped(const ZumiIceServer& e) {
    const bool udpTurn = e.transport == "udp" && e.type == "turn";
    const bool tcpTurn = e.transport == "tcp" && e.type == "turn";
    const bool tlsTurn = e.transport == "tcp" && e.type == "turns";
    return (gSwitches[ZumiTurnService::kForceUDP] && !udpTurn) || (gSwitches[ZumiTurnService::kForceTCP] && !tcpTurn) ||
           (gSwitches[ZumiTurnService::kForceTLS] && !tlsTurn) || (gSwitches[ZumiTurnService::kDisableUDP] && udpTurn) ||
           (gSwitches[ZumiTurnService::kDisableTCP] && tcpTurn) || (gSwitches[ZumiTurnService::kDisableTLS] && tlsTurn);
}
}  // namespace

std::string ZumiIceServer::UriHost() const {
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':';
    });
    if (!plain) return {};
    // "2001:db8::1" becomes "[2001:db8::1]". A host that already has brackets fails the character
    // test above and gives an empty result.
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

void ZumiTurnService::SetIceServers(const std::vector<ZumiIceServer>& entries) {
    std::lock_guard lock(gMutex);
    gServers = entries;
    // The forced host outlives the list it was set on and is applied to each later one.
    if (!gForcedHost.empty())
        for (auto& e : gServers) e.host = gForcedHost;
}

void ZumiTurnService::SetForcedTURNServer(const std::string& host) {
    zumiLog((ZumiFormat("ZumiTurnService::SetForcedTURNServer: %1%") % host).str(), 2);
    std::lock_guard lock(gMutex);
    gForcedHost = host;
    for (auto& e : gServers) e.host = host;
}

std::vector<ZumiIceServer> ZumiTurnService::GetIceServers(bool unfiltered) {
    std::vector<ZumiIceServer> copy;
    {
        // Only the copy needs the lock; filtering then works on the caller's own data.
        std::lock_guard lock(gMutex);
        copy = gServers;
    }
    if (unfiltered) return copy;
    std::vector<ZumiIceServer> kept;
    // Entries of other types, such as "stun", pass whatever the switches say.
    for (auto& e : copy)
        if ((e.type != "turn" && e.type != "turns") || !Dropped(e)) kept.push_back(e);
    return kept;
}

std::string ZumiTurnService::GetFirstTurnServer() {
    for (auto& e : GetIceServers(false))
        if (e.type == "turn" || e.type == "turns") return e.host;
    return {};
}

void ZumiTurnService::SetSwitch(Switch which, bool on) { gSwitches[which] = on; }

void ZumiTurnService::Reset() {
    std::lock_guard lock(gMutex);
    gServers.clear();
    gForcedHost.clear();
    for (auto& s : gSwitches) s = false;
}
