#pragma once
// Bounded IPv4 name look-ups. The system resolver can hang for a long time on a bad
// network, so callers wait at most a fixed limit while the look-up runs on a worker; the
// start-up warm-up fills the resolver's cache for the service's first hosts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An IPv4 address in network byte order.
using ZumiIPv4 = uint32_t;

// One blocking look-up of name's first IPv4 address.
std::optional<ZumiIPv4> gethostbynamewrapper(const std::string& name);

// gethostbynamewrapper on a worker of the global queue 1, waited for at most limit. On a
// time-out the look-up goes on and its result is dropped.
bool getaddrbyname_timeout(const std::string& name, ZumiIPv4& address,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// Up to five bounded look-ups until one gives an address.
bool ResolveWithRetries(const std::string& host, std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// Posts one ResolveWithRetries per host (empty names skipped) to the global queue 1 and
// returns at once. The hosts come from the settings: the service's XMPP and web API hosts.
void PrefetchHosts(const std::vector<std::string>& hosts);

namespace zumi::dns {
// Tests replace the blocking look-up (nullptr restores it).
void SetLookupForTesting(std::function<std::optional<ZumiIPv4>(const std::string&)> lookup);
}  // namespace zumi::dns
