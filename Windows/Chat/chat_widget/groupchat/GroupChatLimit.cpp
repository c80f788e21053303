/*
 * Grades a group chat count against a given limit; the limit itself is read from the room service
 * on each call.
 */
#include "Windows/Chat/chat_widget/groupchat/GroupChatLimit.h"

#include <algorithm>
#include <cmath>

#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"

GroupChatLimitLevel GroupChatLimitLevelOf(int count, int limit) {
    if (count >= limit) return GroupChatLimitLevel::Hard;
    // A limit of 20 gives a margin of 2, so 18 is Near; 100 gives 5, so Near starts at 95.
    const int margin = std::min(5, static_cast<int>(std::lround(limit / 10.0)));
    return count >= limit - margin ? GroupChatLimitLevel::Near : GroupChatLimitLevel::Below;
}

int GroupChatLimit() { return XMPP::XmppGroupChatRoom::Instance().MaxRooms(); }
