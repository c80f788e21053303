/*
 * Turns XMPP addresses, message ids and times into the forms the archive code stores, compares and
 * logs. Addresses go through JidToUserIdIn, which weighs the server against a domain;
 * ChatIdToUserId takes that path only for text with an "@". MessageOrderFrom builds on DigitsOf
 * and falls back to a replaceable tick source, guarded by one mutex.
 */
#include "ApplicationLayer/zumiMessageArchiveService/ArchiveIds.h"

#include <gloox/jid.h>

#include <limits>
#include <mutex>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"

namespace {

std::mutex& OrderTickLock() {
    static std::mutex lock;
    return lock;
}
std::function<uint32_t()>& OrderTick() {
    static std::function<uint32_t()> tick;
    return tick;
}

bool InDefaultDomain(const std::string& server, const std::string& domain) {
    // An empty domain would be a suffix of every server, and a shorter server would wrap the
    // subtraction below.
    if (domain.empty() || server.size() < domain.size()) return false;
    if (server.compare(server.size() - domain.size(), domain.size(), domain) != 0) return false;
    // Equal sizes must be tested first, or the index would wrap below zero.
    return server.size() == domain.size() || server[server.size() - domain.size() - 1] == '.';
}

}  // namespace

std::string JidToUserIdIn(const gloox::JID& jid, const std::string& defaultDomain) {
    const std::string node = gloox::JID::unescapeNode(jid.username());
    if (InDefaultDomain(jid.server(), defaultDomain)) return node;
    const std::string id = node + "@" + jid.server();
    zumiLog((ZumiFormat("jid %s from federated server") % id).str(), 2);
    return id;
}

// The session's own domain, the one its account names are made in: the first-read default
// domain can predate the sign-in's settings.
std::string JidToUserId(const gloox::JID& jid) { return JidToUserIdIn(jid, gloox::JID(CurrentXmppDomain()).server()); }

std::string ChatIdToUserId(const std::string& chatId) {
    if (chatId.find('@') != std::string::npos) return JidToUserId(gloox::JID(chatId));
    return gloox::JID::unescapeNode(chatId);
}

std::string DigitsOf(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// Digits from separate groups run together: "a1-b23" gives 123.
int32_t MessageOrderFrom(const std::string& id) {
    const std::string digits = DigitsOf(id);
    if (!digits.empty()) {
        int64_t value = 0;
        bool fits = true;
        for (char c : digits) {
            value = value * 10 + (c - '0');
            // Tested after each digit, so the 64-bit value cannot overflow however long the id is:
            // 2147483647 fits, 2147483648 goes to the tick.
            if (value > std::numeric_limits<int32_t>::max()) {
                fits = false;
                break;
            }
        }
        if (fits) return static_cast<int32_t>(value);
    }
    std::function<uint32_t()> tick;
    {
        // Copied under the lock and called outside it, so a tick function may itself replace the
        // tick without deadlock.
        std::lock_guard<std::mutex> lock(OrderTickLock());
        tick = OrderTick();
    }
    // Ticks above 2147483647 turn negative: 4294967295 becomes -1.
    return static_cast<int32_t>(tick ? tick() : zplat::MonotonicMs32());
}

void SetOrderTickForTesting(std::function<uint32_t()> tick) {
    std::lock_guard<std::mutex> lock(OrderTickLock());
    OrderTick() = std::move(tick);
}

std::string TimeText(int64_t ms) {
    if (ms == 0) return "<DATE ZERO>";
    if (ms == std::numeric_limits<int64_t>::max()) return "<MAX DATE>";
    // A negative time would become a huge unsigned value, so its brackets stay empty: "-5 []".
    return std::to_string(ms) + " [" + (ms > 0 ? IsoTimeToString(static_cast<uint64_t>(ms)) : std::string()) + "]";
}

bool IsOwnAccount(const std::string& occupant) {
    return !occupant.empty() && zdb::ChatKey(UnescapeJidNode(occupant)) == zdb::ChatKey(UID::myself().account_name());
}
