#pragma once
// The key of a conversation in the chats pane and its lists: who or which room, and what
// kind of conversation. Keys order by kind first, then by the identifier's 64-bit id.
#include <QMetaType>

#include <compare>

#include "ApplicationLayer/UID/UID.h"

enum ChatType : int {
    ChatTypeNewMessage = 0,  // a new-message row without an archive behind it
    ChatTypeSingle = 1,
    ChatTypeGroup = 2,
    ChatTypeInCall = 3,
    ChatTypeVisit = 4,
};

struct ChatItemId_t {
    UID uid;
    ChatType type = ChatTypeSingle;

    friend bool operator==(const ChatItemId_t& a, const ChatItemId_t& b) {
        return a.type == b.type && a.uid.id() == b.uid.id();
    }
    friend std::strong_ordering operator<=>(const ChatItemId_t& a, const ChatItemId_t& b) {
        if (auto kind = static_cast<int>(a.type) <=> static_cast<int>(b.type); kind != 0) return kind;
        return a.uid.id() <=> b.uid.id();
    }
};

Q_DECLARE_METATYPE(ChatItemId_t)
