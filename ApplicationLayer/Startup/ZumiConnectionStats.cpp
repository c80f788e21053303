/*
 * Measures how long after a reset each stage of a connection is reached, and reports the times to
 * the log and as an analytics event. The reset stores a steady-clock start time and zeroes the
 * slots; a stamp writes the milliseconds since then into the slot its enum value selects, and both
 * reports read those slots. Stamps therefore mean something only after a reset.
 */
#include "ApplicationLayer/Startup/ZumiConnectionStats.h"

#include <json/value.h>
#include <json/writer.h>

#include <array>
#include <atomic>
#include <chrono>

#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

constexpr int kCount = 9;
// Indexed by the milestone's enum value, so the order must follow the enum; a key moved alone
// would carry another stage's time.
constexpr std::array<const char*, kCount> kKeys = {"sessionWorker",    "startConnect",     "connected",
                                                   "rosterStart",      "rosterDone",       "oneToOneChatSync",
                                                   "oneToOneSyncDone", "chatDesync",       "chatSyncDone"};

// Written by the session's threads: each value on its own, without a lock.
std::atomic<int64_t> gStartNs{0};
std::array<std::atomic<uint64_t>, kCount> gMilestones{};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void ResetConnectionStats() {
    gStartNs = NowNs();
    for (auto& m : gMilestones) m = 0;
}

// A repeated stamp overwrites the earlier time, and a value outside the table is ignored.
void StampConnectionMilestone(ConnectionMilestone milestone) {
    const int index = static_cast<int>(milestone);
    if (index < 0 || index >= kCount) return;
    // Cut to whole milliseconds: 2,999,999 ns gives 2, while 400,000 ns gives 0 and is stored as
    // 1, because 0 means not reached.
    const int64_t elapsed = (NowNs() - gStartNs.load()) / 1'000'000;
    gMilestones[static_cast<size_t>(index)] = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 1;
}

uint64_t ConnectionMilestoneMs(ConnectionMilestone milestone) {
    const int index = static_cast<int>(milestone);
    return index < 0 || index >= kCount ? 0 : gMilestones[static_cast<size_t>(index)].load();
}

std::string ConnectionStatsJson() {
    Json::Value stats(Json::objectValue);
    for (int i = 0; i < kCount; ++i) stats[kKeys[static_cast<size_t>(i)]] = Json::UInt64(gMilestones[static_cast<size_t>(i)].load());
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the object on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, stats);
}

void FormatConnectionStats() {
    const auto m = [](ConnectionMilestone milestone) { return ConnectionMilestoneMs(milestone); };
    using CM = ConnectionMilestone;
    const auto line = [](const char* label, uint64_t ms) { return std::string(label) + ": " + std::to_string(ms); };
    zumiLogLines("Connection Stats:",
                 {line("Starting SessionWorker", m(CM::SessionWorker)), line("Initiating Connection", m(CM::StartConnect)),
                  line("Connected", m(CM::Connected)), line("Received Roster", m(CM::RosterStart)),
                  line("Roster Processed", m(CM::RosterDone)), line("One To One Chat Sync", m(CM::OneToOneChatSync)),
                  line("One To One Sync Done", m(CM::OneToOneSyncDone)), line("Chat Desync", m(CM::ChatDesync)),
                  line("Chat Sync Done", m(CM::ChatSyncDone))},
                 2);
    SendAnalyticsEvent("connection_stats", ConnectionStatsJson());
}
