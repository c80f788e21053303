#pragma once
// Unread counters kept by the server (zumi:unread-counter): per conversation the unread,
// priority and mention counts and the last activity. The client asks with a query of a kind
// (and a peer); the answer's items set the recent-chats badges and feed the recent chats.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gloox/jid.h>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"

namespace XMPP {

class UnreadCount : public Extension<UnreadCount, kExtUnreadCount> {
public:
    static constexpr const char* kName = "XMPP::UnreadCount";
    static std::string BuildFilter();

    enum UnreadType { UNSET = 0, GROUPCHAT = 1, CHAT = 2, ALL = 3, PEER = 4 };

    struct Item {
        int32_t count = 0;
        int32_t priorityCount = 0;
        int32_t mentionCount = 0;
        gloox::JID peer;
        UnreadType kind = UNSET;
        uint64_t recent = 0;  // the answer's "recent" divided by 1000
    };

    // An answer. An item (an element named after a kind) without "count" or "peer", or with a
    // counter that is no number within 32 bits, is logged and skipped; the others are kept.
    explicit UnreadCount(const gloox::Tag* tag = nullptr);
    // A request; the peer only counts for PEER.
    UnreadCount(UnreadType kind, const std::string& peer);

    gloox::Tag* tag() const override;

    // "" for UNSET.
    static std::string getTypeName(UnreadType kind);
    static UnreadType typeFromName(const std::string& name);

    UnreadType kind() const { return kind_; }
    const gloox::JID& peer() const { return peer_; }
    const std::vector<Item>& items() const { return items_; }

private:
    UnreadType kind_ = UNSET;
    gloox::JID peer_;
    std::vector<Item> items_;
};

// Where the counters go: the recent-chats list of the UI and the archive's recent chats. The
// UI registers itself in the slot; while it is empty the handler logs and drops the counters.
class UnreadCountSink : public ZumiHookSlot<UnreadCountSink> {
public:
    virtual ~UnreadCountSink() = default;
    // zumiUI::SetChatUnread: the badge of one conversation.
    virtual void SetChatUnread(const gloox::JID& peer, bool group, int32_t count, uint64_t recent) = 0;
    // zumiUI::ResyncPriorityChat: acts only for a positive count.
    virtual void ResyncPriorityChat(const gloox::JID& peer, int32_t priorityCount) = 0;
    // ChatMain::UpdateRecentChatUnreadMentionCount, also for 0.
    virtual void UpdateMentionCount(const std::string& accountName, int32_t mentionCount) = 0;
    // MessageArchiveService::AddRecentChat (only while the archive service runs).
    virtual void AddRecentChat(const std::string& name, uint64_t recent, bool group) = 0;
};

// Sends the counter queries and applies their answers: only a result or error from the
// account's own server to a query this handler sent and has not had answered.
class UnreadCountIqHandler : public ExtensionIqHandler {
public:
    explicit UnreadCountIqHandler(gloox::ClientBase& client);

    // On the session's sender thread: IQ get to the account's server. Returns the id.
    std::string Request(UnreadCount::UnreadType kind, const std::string& peer);

    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    bool TakePending(const gloox::IQ& iq);
    void OnAnswer(const gloox::IQ& iq);
    void Apply(const UnreadCount& answer);

    std::mutex mutex_;
    std::set<std::string> pending_;
};

}  // namespace XMPP
