#pragma once
// The chats pane's decisions around an incoming message: which sound plays (one ordinary and
// one priority sound a second at most), whether the window comes forward, flashes, shows a
// balloon and counts the message as unread; and the repeated alerts of priority messages that
// the user has not acknowledged yet. Widget-free, so they run on injected clocks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ChatAlerts {

// Alert sounds of the UI (zumiUI::PlayAlert types).
constexpr int kOrdinarySound = 3;
constexpr int kPrioritySound = 4;
// Below this idle time the user counts as reading the conversation in front of them.
constexpr uint32_t kReadingIdleMs = 20000;
// Sounds and repeated priority alerts come at most once per this many ticks.
constexpr uint32_t kThrottleMs = 1000;

// The last ordinary and last priority sound, on the 32-bit millisecond tick.
class Throttle {
public:
    // The sound to play now (kOrdinarySound, kPrioritySound) or 0 when its last one is too
    // recent; the two kinds are throttled independently, on wrap-safe differences.
    int Take(bool priority, uint32_t now);
    // True when the last ordinary sound (or repeated alert) lies more than kThrottleMs back.
    bool OrdinaryQuiet(uint32_t now) const;
    void SetLastOrdinary(uint32_t tick) {
        lastOrdinary_ = tick;
        ordinarySet_ = true;
    }

private:
    // Until the first sound of a kind nothing throttles it, however young the tick is.
    uint32_t lastOrdinary_ = 0;
    uint32_t lastPriority_ = 0;
    bool ordinarySet_ = false;
    bool prioritySet_ = false;
};

// What the pane knows when a one-to-one message arrives.
struct ArrivalFacts {
    bool carbon = false;    // sent by the user from another device
    bool priority = false;
    uint64_t timeMs = 0;    // message time; 0 for none (system messages)
    bool listHadRows = false;
    bool paneVisible = false;
    bool chatHadRow = false;
    bool chatIsActive = false;   // the active conversation is this chat
    bool chatUIActive = false;   // window active, not minimised, pane visible
    bool windowInFront = false;  // the pane's window is the foreground window
    uint32_t idleMs = 0;         // zplat::kIdleUnknown when it cannot be read
};

struct ArrivalSteps {
    bool bringToFront = false;
    bool prioritySound = false;
    bool ordinarySound = false;
    bool flash = false;
    bool select = false;
    bool balloon = false;
    bool countUnread = false;

    friend bool operator==(const ArrivalSteps&, const ArrivalSteps&) = default;
};

ArrivalSteps PlanSingleChatArrival(const ArrivalFacts& facts);

// Unacknowledged priority messages of the chats, and when to alert about them again. Keys
// order like the pane's chat ids (type, then id).
class PriorityAlerts {
public:
    using ChatKey = std::pair<int, uint64_t>;
    struct Open {
        std::string id;
        int intervalSeconds = 0;
        int64_t expirySeconds = 0;  // UTC
    };
    struct Entry {
        int64_t expiryMs = 0;  // UTC
        int intervalSeconds = 0;
    };
    struct Pass {
        // Chats to alert about now (window forward, flash, row shown, priority sound).
        std::vector<ChatKey> alert;
        // Chats one of whose entries expired: their rows are refreshed.
        std::vector<ChatKey> expired;
        // Milliseconds until the next pass (never below kThrottleMs); none: leave the timer.
        std::optional<int64_t> nextInMs;
    };

    // The archive's current list for a chat: new ids are added, ids no longer listed leave,
    // known ones keep their values.
    void Refresh(const ChatKey& chat, const std::vector<Open>& open);
    // One pass at UTC time nowMs and tick `tick`; uses and updates the ordinary-sound time of
    // the throttle, so a repeated alert never follows a chat sound within a second.
    Pass Check(int64_t nowMs, uint32_t tick, Throttle& throttle);
    void Clear() { table_.clear(); }
    bool Empty() const;
    const std::map<ChatKey, std::map<std::string, Entry>>& Table() const { return table_; }
    std::optional<int64_t> LastAlertMs() const { return lastAlertMs_; }

private:
    std::map<ChatKey, std::map<std::string, Entry>> table_;
    std::optional<int64_t> lastAlertMs_;
};

// Which notice a close of the pane brings: none (it hides), the unacknowledged-priority one
// (the pane stays) or the unread one (Yes closes).
enum class CloseNotice { None, Priority, Unread };
struct RowCounts {
    int unread = 0;
    int unacknowledgedPriority = 0;
};
CloseNotice NoticeForClose(bool confirmed, const std::vector<RowCounts>& rows);

}  // namespace ChatAlerts
