#pragma once
// The server's unread counters reach the recent chats: each answer sets the conversations'
// badges, resyncs chats with waiting priority messages, sets room mention counts and lists
// chats with unread messages among the archive's recent chats. Without this the counters
// of a chat read on the user's other device would never clear its badge here.

// Registers the recent chats as the counters' destination (once, at start-up).
void RegisterRecentChatUnreadCounts();
