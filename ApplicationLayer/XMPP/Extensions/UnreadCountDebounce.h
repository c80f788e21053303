#pragma once
// Unread-count requests for one chat are debounced: a run of calls, each within 500 ms of the
// one before, sends a single request 500 ms after the last. The key is the chat's address alone.
#include <string>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"

namespace XMPP {

// Where a debounced request goes: XMPP::Processor::SendUnreadCountRequest. Registered by the
// XMPP start-up with the Processor; while none is, due requests send nothing.
class UnreadCountRequestSender : public ZumiHookSlot<UnreadCountRequestSender> {
public:
    virtual ~UnreadCountRequestSender() = default;
    virtual void SendUnreadCountRequest(UnreadCount::UnreadType kind, const std::string& jid) = 0;
};

// XMPP::Processor::SendUnreadCountRequestDebounced: schedules the request for `jid` (a partner's
// bare address or a room's) on global queue 1; only the newest scheduled one for it is sent.
void SendUnreadCountRequestDebounced(UnreadCount::UnreadType kind, const std::string& jid);

// The XMPP connection dropped: requests still waiting send nothing.
void ClearDebouncedUnreadCountRequests();

}  // namespace XMPP
