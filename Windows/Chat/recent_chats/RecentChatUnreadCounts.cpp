#include "Windows/Chat/recent_chats/RecentChatUnreadCounts.h"

#include <gloox/jid.h>

#include <memory>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "Windows/Chat/ChatsHub.h"

namespace {

// Called on the session's thread: every step hands over to the Qt thread or to the archive,
// which have their own locks.
class RecentChatUnreadSink final : public XMPP::UnreadCountSink {
public:
    void SetChatUnread(const gloox::JID& peer, bool group, int32_t count, uint64_t recent) override {
        // The answer's time is in seconds; the recent chats count the messages after a time
        // in milliseconds, so seconds there would count every message as unread again.
        zumiUI::SetChatUnread(count, recent * 1000, group, UID(peer));
    }
    void ResyncPriorityChat(const gloox::JID& peer, int32_t priorityCount) override {
        if (priorityCount > 0) zumiUI::ResyncSingleChat(UID(peer), priorityCount);
    }
    void UpdateMentionCount(const std::string& accountName, int32_t mentionCount) override {
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("UpdateRecentChatUnreadMentionCount"))
            emit hub.UpdateRecentChatUnreadMentionCount(accountName, mentionCount);
    }
    void AddRecentChat(const std::string& name, uint64_t recent, bool group) override {
        if (const auto archive = MessageArchiveService::Instance()) archive->AddRecentChat(name, recent, group);
    }
};

}  // namespace

void RegisterRecentChatUnreadCounts() { XMPP::UnreadCountSink::Set(std::make_shared<RecentChatUnreadSink>()); }
