#pragma once
// The pinned messages of the signed-in session: the three pending pin queries (publish,
// retract, fetch), the answers of the PubSub service and its event notifications, which
// become the chat windows' pin events.
//
// A query is registered before anything is sent. A second query for the same node and item
// (the same node, for a fetch) within kMergeWindowMs is not sent again: its callback waits
// for the first one's answer. Pins of different messages are different queries, so two pins
// of one chat within seconds both go out. An unanswered query is asked again every
// kCheckIntervalMs, kChecks times in all, then its callbacks get the time-out result.
// Callbacks are posted (never called on the asking, checking or receiving thread).
//
// Items and events are taken only from the discovered PubSub service (PinPubSub checks it),
// and an item only when the service names its publisher and the publisher is a party of the
// conversation: one of its two users, or, for a room, the user or a room member.
//
//   auto pins = std::make_shared<XMPP::PinnedMessages>(session);   // session: PinSession
//   pins->SetOwnJid(client.jid());
//   pins->SetPubSubHost(host);   // the session's discovery found the service
//   pins->PublishPinnedMessage(gloox::JID("bob@zumi.test"), false, "m1", …, callback);
#include <gloox/jid.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/Pin.h"
#include "ApplicationLayer/XMPP/Pins/PinNodes.h"
#include "ApplicationLayer/XMPP/Pins/PinPubSub.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"

namespace XMPP {

// What the pins need of the XMPP session (the session implements it and hands itself over).
class PinSession {
public:
    virtual ~PinSession() = default;
    // Runs `work` on the sender thread with the current client's PinPubSub; nothing when the
    // session has no client. Only queues: it may be called with a query table's lock held, so
    // it must not wait for the session mutex.
    virtual void QueuePubSubWork(std::function<void(PinPubSub&)> work, const char* name) = 0;
    virtual void PushEvent(Event event) = 0;
    // An answer of the PubSub service arrived: the link is alive (the ping worker reads it).
    virtual void MarkAlive() = 0;
    // The server's time in milliseconds since 1970, 0 while unknown.
    virtual uint64_t ServerTimeMs() = 0;
    // Whether `user` (a bare JID) belongs to the group chat room `room`. False while the
    // rooms are not known, which keeps other people's room pins out.
    virtual bool IsRoomMember(const gloox::JID& room, const gloox::JID& user) = 0;
};

// Owned through a std::shared_ptr: the delayed checks and the PubSub discovery hold a weak one.
class PinnedMessages : public PinResults, public std::enable_shared_from_this<PinnedMessages> {
public:
    // (success, node, message id)
    using PinCallback = std::function<void(bool, const std::string, const std::string)>;
    // (success, node)
    using ItemsCallback = std::function<void(bool, const std::string)>;

    static constexpr uint64_t kMergeWindowMs = 3000;
    static constexpr uint64_t kCheckIntervalMs = 2000;
    static constexpr int kChecks = 3;

    // Time is a parameter: the tick (GetTickMs), the delayed checks (on the session's
    // sequential queue) and the posted callbacks (global queue 1), each with its mouth name.
    struct Timing {
        std::function<uint64_t()> nowMs;
        std::function<void(std::chrono::milliseconds delay, const char* name, std::function<void()> work)> after;
        std::function<void(const char* name, std::function<void()> work)> post;
    };
    static Timing DefaultTiming();

    explicit PinnedMessages(PinSession& session, Timing timing = DefaultTiming());
    ~PinnedMessages() override;
    PinnedMessages(const PinnedMessages&) = delete;
    PinnedMessages& operator=(const PinnedMessages&) = delete;

    // The session goes away: nothing reaches it any more; waiting callbacks are dropped.
    void Detach();

    void SetOwnJid(const gloox::JID& own);
    gloox::JID OwnJid() const;
    void SetPubSubHost(const std::string& host);
    std::string PubSubHost() const override;

    // The conversation is the peer's bare JID, or the room's with isRoom. True when a request
    // was queued; false when the callback joined a pending query.
    bool PublishPinnedMessage(const gloox::JID& conversation, bool isRoom, const std::string& messageId,
                              const std::string& messageTime, const std::string& messageSender, Pin::MessageType type,
                              const std::string& preview, const std::string& thumbnail, PinCallback callback);
    bool RetractPinnedMessage(const gloox::JID& conversation, bool isRoom, const std::string& messageId,
                              PinCallback callback);
    bool GetAllPinnedMessages(const gloox::JID& conversation, bool isRoom, ItemsCallback callback, int maxItems);

    // The senders, on the sender thread; they do nothing while no PubSub service is known.
    void publishPinItem(PinPubSub& pubsub, const gloox::JID& conversation, bool isRoom, const std::string& messageId,
                        const std::string& messageTime, const std::string& messageSender, Pin::MessageType type,
                        const std::string& preview, const std::string& thumbnail);
    void deletePinItem(PinPubSub& pubsub, const gloox::JID& conversation, bool isRoom, const std::string& itemId);
    void requestPinItems(PinPubSub& pubsub, const gloox::JID& conversation, bool isRoom, int maxItems);

    // PinResults: the answers and events that PinPubSub took from the service.
    void OnPublished(const std::string& node, const std::string& itemId, const gloox::Error* error) override;
    void OnDeleted(const std::string& node, const std::string& itemId, const gloox::Error* error) override;
    void OnItems(const std::string& node, const std::vector<PinItem>& items, const gloox::Error* error) override;
    void OnEvent(const PinItems& event) override;

    // Queries waiting for an answer (tests).
    size_t PendingPublishes() const;
    size_t PendingDeletes() const;
    size_t PendingFetches() const;

private:
    enum Kind { kPublish = 0, kDelete = 1, kItems = 2 };
    using Key = std::pair<std::string, std::string>;  // node, item id ("" for a fetch)
    // One pending query: what is needed to ask again, and who waits.
    struct Query {
        PinConversation conversation;
        std::string itemId;
        std::string messageTime, messageSender;
        Pin::MessageType type = Pin::MessageType::Unknown;
        std::string preview, thumbnail;
        int maxItems = 0;
    };
    struct Entry {
        std::vector<PinCallback> callbacks;
        Query query;
        uint64_t sentAt = 0;
        int id = 0;
        int tries = 0;
    };
    struct Table {
        mutable std::mutex lock;
        std::map<Key, Entry> entries;
        int counter = 0;
    };

    Table& TableOf(Kind kind);
    const Table& TableOf(Kind kind) const;
    bool Register(Kind kind, const Key& key, Query query, PinCallback callback);
    void Check(Kind kind, const Key& key, int id);
    void Arm(Kind kind, const Key& key, int id, const char* name);
    // Queues the query's request; the table's lock is held.
    void Send(Kind kind, const Query& query);
    std::vector<PinCallback> Take(Kind kind, const Key& key);
    void Deliver(const char* name, std::vector<PinCallback> callbacks, bool success, const std::string& node,
                 const std::string& id);
    // The conversation of a node, when the node is one this user may read.
    std::optional<PinConversation> Conversation(const std::string& node, const char* where);
    bool FromParty(const PinConversation& conversation, const PinItem& item);
    static PinnedMessage Record(const Pin& pin);
    template <class Work>
    void WithSession(Work&& work);

    Timing timing_;
    std::recursive_mutex sessionLock_;  // the session may call back while it is held
    PinSession* session_;
    mutable std::mutex identityLock_;
    gloox::JID own_;
    std::string host_;
    Table tables_[3];
};

}  // namespace XMPP
