#pragma once
// The records the chats pane, its hub and the chat window manager pass around.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>

#include "ApplicationLayer/UID/UID.h"

// What kind of conversation a chat is.
enum ChatType : int {
    kChatTypeNone = 0,
    kChatTypeSingle = 1,
    kChatTypeGroup = 2,
    kChatTypeInCall = 3,
    kChatTypeVisit = 4,
};

// One conversation: a user or a room, and its kind. Maps order by kind first, then id.
struct ChatItemId_t {
    UIDBare id;
    int type = kChatTypeNone;

    friend bool operator<(const ChatItemId_t& a, const ChatItemId_t& b) {
        return std::tie(a.type, a.id) < std::tie(b.type, b.id);
    }
    friend bool operator==(const ChatItemId_t& a, const ChatItemId_t& b) { return a.type == b.type && a.id == b.id; }
};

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
