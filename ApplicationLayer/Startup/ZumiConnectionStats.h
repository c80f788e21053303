#pragma once
// How long a sign-in's XMPP session takes to become usable: nine milestones on the process's
// connection stopwatch, from the session worker's start to the end of chat synchronisation.
// The session stamps them as it reaches each; the report (a log block and the analytics event
// "connection_stats") is made once the roster has come and the chats are synchronised.
#include <cstdint>
#include <string>

enum class ConnectionMilestone : int {
    SessionWorker,
    StartConnect,
    Connected,
    RosterStart,
    RosterDone,
    OneToOneChatSync,
    OneToOneSyncDone,
    ChatDesync,
    ChatSyncDone,
};

// Restarts the stopwatch and clears every milestone.
void ResetConnectionStats();
// The stopwatch's time now (never 0, so a stamped milestone always reads as reached).
void StampConnectionMilestone(ConnectionMilestone milestone);
// Milliseconds on the stopwatch, 0 until reached.
uint64_t ConnectionMilestoneMs(ConnectionMilestone milestone);
// Logs the block and sends the event with the values as they stand.
void FormatConnectionStats();
// The event's body: the nine report keys with their values.
std::string ConnectionStatsJson();
