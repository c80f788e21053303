/*
 * Delays unread-count requests and lets only the newest per address through. Each call raises a
 * number for its address and schedules a task that carries that number; when the task runs, it
 * sends only if the number is still current. Earlier tasks are not cancelled, they just find a
 * newer number and return.
 */
#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/dispatch/scheduler.h"

namespace XMPP {

namespace {

constexpr std::chrono::milliseconds kDebounce{500};

// The newest request's number per address; entries go only all at once.
std::unordered_map<std::string, uint64_t> s_debouncedUnreadCountRequests;
std::mutex s_debouncedUnreadCountMutex;

void SendIfNewest(UnreadCount::UnreadType kind, const std::string& jid, uint64_t generation) {
    {
        std::lock_guard<std::mutex> guard(s_debouncedUnreadCountMutex);
        auto it = s_debouncedUnreadCountRequests.find(jid);
        // Calls at 0, 300 and 700 ms get numbers 1, 2 and 3. The tasks due at 500 and 800 ms find
        // 2 and 3 and return; the one due at 1200 ms matches and sends.
        if (it == s_debouncedUnreadCountRequests.end() || it->second != generation) return;
    }
    // Runs after the lock is released, so the sender may schedule another request without a
    // deadlock.
    if (auto sender = UnreadCountRequestSender::Get()) sender->SendUnreadCountRequest(kind, jid);
}

}  // namespace

void SendUnreadCountRequestDebounced(UnreadCount::UnreadType kind, const std::string& jid) {
    zumiLog((ZumiFormat("XMPP: Scheduling debounced unread count request for type: %1%") % static_cast<int>(kind)).str(),
            2);
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(s_debouncedUnreadCountMutex);
        // A new address starts from 0, so its first number is 1. The kind is not part of the key:
        // a later call with another kind replaces the earlier one.
        generation = ++s_debouncedUnreadCountRequests[jid];
    }
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "XMPP::SendUnreadCountRequestDebounced")
        .after(kDebounce)
        .submit([kind, jid, generation] { SendIfNewest(kind, jid, generation); });
}

void ClearDebouncedUnreadCountRequests() {
    std::lock_guard<std::mutex> guard(s_debouncedUnreadCountMutex);
    s_debouncedUnreadCountRequests.clear();
}

}  // namespace XMPP
