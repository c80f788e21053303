/*
 * Decides when a chat sounds, draws attention or warns on closing, and leaves the acting to the
 * caller. No clock is read here: the caller passes the times in. The ordinary sound's time in
 * Throttle is shared, since PriorityAlerts::Check consults and sets it before it reports a chat
 * for a repeated alert.
 */
#include "Windows/Chat/ChatAlerts.h"

#include <algorithm>

namespace ChatAlerts {

// Returns the sound to play, or 0 while the last one of its kind is at most kThrottleMs old; a
// refused call does not restart that wait. The unsigned difference survives wrap-around: from
// 0xFFFFFF00 to 0x100 is 512.
int Throttle::Take(bool priority, uint32_t now) {
    uint32_t& last = priority ? lastPriority_ : lastOrdinary_;
    bool& set = priority ? prioritySet_ : ordinarySet_;
    if (set && static_cast<uint32_t>(now - last) <= kThrottleMs) return 0;
    last = now;
    set = true;
    return priority ? kPrioritySound : kOrdinarySound;
}

bool Throttle::OrdinaryQuiet(uint32_t now) const {
    return !ordinarySet_ || static_cast<uint32_t>(now - lastOrdinary_) > kThrottleMs;
}

ArrivalSteps PlanSingleChatArrival(const ArrivalFacts& facts) {
    ArrivalSteps steps;
    steps.bringToFront = !facts.carbon;
    const bool reading = facts.chatIsActive && facts.chatUIActive && facts.idleMs < kReadingIdleMs;
    // A priority message sounds even for a carbon or while the user is reading.
    if (facts.priority)
        steps.prioritySound = true;
    else
        steps.ordinarySound = !facts.carbon && !reading;
    steps.flash = !facts.windowInFront;
    steps.select = !facts.listHadRows || !facts.paneVisible;
    steps.balloon = !facts.chatHadRow && !facts.carbon;
    // A message the user sees as it arrives is read, whether or not they were idle.
    steps.countUnread = facts.timeMs != 0 && !facts.carbon && !(facts.chatUIActive && facts.chatIsActive);
    return steps;
}

void PriorityAlerts::Refresh(const ChatKey& chat, const std::vector<Open>& open) {
    auto& entries = table_[chat];
    // An id already in the table keeps its first expiry and interval.
    for (const Open& message : open)
        entries.try_emplace(message.id, Entry{message.expirySeconds * 1000, message.intervalSeconds});
    for (auto it = entries.begin(); it != entries.end();) {
        const bool listed =
            std::any_of(open.begin(), open.end(), [&](const Open& message) { return message.id == it->first; });
        it = listed ? std::next(it) : entries.erase(it);
    }
}

PriorityAlerts::Pass PriorityAlerts::Check(int64_t nowMs, uint32_t tick, Throttle& throttle) {
    Pass pass;
    std::optional<int64_t> next;
    for (auto& [chat, entries] : table_) {
        bool expired = false;
        for (auto it = entries.begin(); it != entries.end();) {
            const Entry entry = it->second;
            if (entry.expiryMs < nowMs) {
                it = entries.erase(it);
                expired = true;
                continue;
            }
            const int64_t interval = static_cast<int64_t>(entry.intervalSeconds) * 1000;
            // Whole seconds since the last repeated alert, as a date difference counts them.
            const bool due = !lastAlertMs_ || (nowMs - *lastAlertMs_) / 1000 >= entry.intervalSeconds;
            if (due) {
                // One last-alert time serves all chats, and it moves even when the throttle holds
                // the alert back.
                lastAlertMs_ = nowMs;
                if (throttle.OrdinaryQuiet(tick)) {
                    throttle.SetLastOrdinary(tick);
                    pass.alert.push_back(chat);
                }
            }
            const int64_t at = *lastAlertMs_ + interval;
            if (!next || at < *next) next = at;
            ++it;
        }
        if (expired) pass.expired.push_back(chat);
    }
    // With a 3 s interval, 2999 ms count as 2 whole seconds, so nothing is due; the 1 ms left is
    // raised to at least kThrottleMs.
    if (next) pass.nextInMs = std::max<int64_t>(*next - nowMs, kThrottleMs);
    return pass;
}

// Refresh and Check can leave a chat in the table without messages, so the inner lists are tested.
bool PriorityAlerts::Empty() const {
    return std::all_of(table_.begin(), table_.end(), [](const auto& chat) { return chat.second.empty(); });
}

CloseNotice NoticeForClose(bool confirmed, const std::vector<RowCounts>& rows) {
    if (confirmed) return CloseNotice::None;
    // Unacknowledged priority in any row outranks unread messages in the others.
    if (std::any_of(rows.begin(), rows.end(), [](const RowCounts& row) { return row.unacknowledgedPriority > 0; }))
        return CloseNotice::Priority;
    if (std::any_of(rows.begin(), rows.end(), [](const RowCounts& row) { return row.unread > 0; }))
        return CloseNotice::Unread;
    return CloseNotice::None;
}

}  // namespace ChatAlerts
