#pragma once
// The records the chats pane, its hub and the chat window manager pass around.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/recent_chats/RecentChatTypes.h"

// What kind of conversation a chat is, and the key of one conversation (the recent list's).
constexpr ChatType kChatTypeNone = ChatTypeNewMessage;
constexpr ChatType kChatTypeSingle = ChatTypeSingle;
constexpr ChatType kChatTypeGroup = ChatTypeGroup;
constexpr ChatType kChatTypeInCall = ChatTypeInCall;
constexpr ChatType kChatTypeVisit = ChatTypeVisit;

// The display information of a group chat room.
struct uiGroupChatInfo_t {
    bool persistent = false;
    std::string roomName;
};

// One room of the subscribed-room list; sync asks for the room's history to be synchronised.
struct GroupChatListEntry {
    UIDBare room;
    bool sync = false;
};
