#pragma once
// The number of group chats a user may have and how close a count is to it.

enum class GroupChatLimitLevel { Below = 0, Near = 1, Hard = 2 };

// Near from the limit minus the smaller of 5 and a tenth of the limit (rounded); hard at the
// limit and above.
GroupChatLimitLevel GroupChatLimitLevelOf(int count, int limit);

// The limit the runtime settings give (maxMucSubGroupChatCount).
int GroupChatLimit();
