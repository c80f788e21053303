#pragma once
// The key and the content of one row of the recent chats list.
#include <QMetaType>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ApplicationLayer/UID/UID.h"

// The kind of conversation of a row.
enum ChatType : int {
    ChatTypeNewMessage = 0,  // no archive behind it
    ChatTypeSingle = 1,
    ChatTypeGroup = 2,
    ChatTypeInCall = 3,
    ChatTypeVisit = 4,
};

struct ChatItemId_t {
    UID uid;  // the contact, or the room ("<name>_chat" on the group chat domain)
    ChatType type = ChatTypeNewMessage;

    // Type first, then the identifier's 64-bit id (unsigned).
    friend bool operator<(const ChatItemId_t& a, const ChatItemId_t& b) {
        if (a.type != b.type) return a.type < b.type;
        return a.uid.id() < b.uid.id();
    }
    friend bool operator==(const ChatItemId_t& a, const ChatItemId_t& b) {
        return a.type == b.type && a.uid.id() == b.uid.id();
    }
};

struct recentChatItemInfo_t {
    UID uid;
    ChatType type = ChatTypeNewMessage;
    int64_t lastMessageTime = 0;  // ms UTC; 0 without a message
    int unreadCount = 0;
    int unreadMentionCount = 0;
    int64_t lastUnreadTime = 0;  // ms UTC: incoming messages up to here are in unreadCount
    std::string latestText;      // UTF-8 preview of the last message
    int newPriorityCount = 0;
    bool muted = false;
    bool hasContactRequest = false;
    bool isArchived = false;

    ChatItemId_t Key() const { return ChatItemId_t{uid, type}; }
};
using recentChatItemInfoPtr_t = std::shared_ptr<recentChatItemInfo_t>;

// The role that carries a row's recentChatItemInfoPtr_t (the display role gives its name: Qt's
// views and testers expect text there).
constexpr int RecentChatItemRole = Qt::UserRole + 1;

Q_DECLARE_METATYPE(ChatItemId_t)
Q_DECLARE_METATYPE(recentChatItemInfoPtr_t)

// What the list needs from the chats pane, which owns the rooms and the in-call chat. Set by
// the pane; empty members answer "unknown" (no name, inactive, no count, nothing closed).
struct RecentChatPaneHooks {
    std::function<std::string(const UID& room)> roomDisplayName;
    std::function<bool(const UID& room)> roomActive;
    std::function<int()> inCallUnreadCount;
    std::function<void(const ChatItemId_t&)> closeChat;
    // The user is in a meeting whose chat is the in-call chat.
    std::function<bool()> inCallActive;
};
void SetRecentChatPaneHooks(RecentChatPaneHooks hooks);
const RecentChatPaneHooks& GetRecentChatPaneHooks();
