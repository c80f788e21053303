/*
 * Keeps the pin queries of a session until they are answered, asks again on a timer, and turns
 * answers and notices into session events. A call registers an entry in the table of its kind,
 * arms a check and queues the send; the answer handlers take the entry out and post its callbacks,
 * while Check resends or finally reports failure. Entries are keyed by node name and item id, so
 * the own JID must be set before a query is made. A table's lock may be held when sessionLock_ is
 * taken, never the other way round.
 */
#include "ApplicationLayer/XMPP/Pins/PinnedMessages.h"

#include <gloox/error.h>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/dispatch/dispatch.h"

namespace XMPP {

namespace {

// The words of each query kind in log lines and mouth names.
struct KindNames {
    const char* query;    // "pin publish item"
    const char* request;  // "Pin publishItem"
    const char* check;    // "checkPinPublishItemQuery"
    const char* setName;  // closure of a registration's first check
    // closure of the later checks, and of callbacks told of a timeout
    const char* checkName;
    const char* pending;  // "pubsub publish item request"
};
// Indexed by Kind, so the rows must stay in the order of its values: publish, delete, items.
constexpr KindNames kNames[3] = {
    {"pin publish item", "Pin publishItem", "checkPinPublishItemQuery", "XMPP::State::setPinPublishItemQuery",
     "XMPP::State::checkPinPublishItemQuery", "pubsub publish item request"},
    {"pin delete item", "Pin deleteItem", "checkPinDeleteItemQuery", "XMPP::State::setPinDeleteItemQuery",
     "XMPP::State::checkPinDeleteItemQuery", "pubsub delete item request"},
    {"pin request items", "Pin requestItems", "checkPinRequestItemsQuery", "XMPP::State::setPinRequestItemsQuery",
     "XMPP::State::checkPinRequestItemsQuery", "pubsub request items request"},
};

std::string ErrorText(const gloox::Error* error) { return error ? error->text() : std::string(); }
int ErrorCondition(const gloox::Error* error) { return error ? static_cast<int>(error->error()) : 0; }

}  // namespace

// Register, Check and Deliver reach the clock and the queues only through these three functions,
// so another Timing replaces them all. Checks run delayed on a sequential queue, callbacks on a
// global one.
PinnedMessages::Timing PinnedMessages::DefaultTiming() {
    Timing timing;
    timing.nowMs = [] { return GetTickMs(); };
    timing.after = [](std::chrono::milliseconds delay, const char* name, std::function<void()> work) {
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), name).after(delay).submit(std::move(work));
    };
    timing.post = [](const char* name, std::function<void()> work) {
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), name).submit(std::move(work));
    };
    return timing;
}

PinnedMessages::PinnedMessages(PinSession& session, Timing timing) : timing_(std::move(timing)), session_(&session) {}

PinnedMessages::~PinnedMessages() = default;

// Waits for session work already running, since WithSession holds the same lock throughout; after
// the return no work reaches the session. Queries can still be registered, but nothing is sent for
// them, and their checks end in failure.
void PinnedMessages::Detach() {
    std::lock_guard lock(sessionLock_);
    session_ = nullptr;
}

// Runs work only while a session is attached and silently skips it afterwards, so a variable that
// work sets needs its default before the call. The lock is held for the whole of work, which must
// not take a table's lock: Check enters here with one held.
template <class Work>
void PinnedMessages::WithSession(Work&& work) {
    std::lock_guard lock(sessionLock_);
    if (session_) work(*session_);
}

void PinnedMessages::SetOwnJid(const gloox::JID& own) {
    std::lock_guard lock(identityLock_);
    // Reduced to the bare JID, because FromParty compares publishers by their bare JIDs.
    own_ = gloox::JID(own.bare());
}

gloox::JID PinnedMessages::OwnJid() const {
    std::lock_guard lock(identityLock_);
    return own_;
}

void PinnedMessages::SetPubSubHost(const std::string& host) {
    std::lock_guard lock(identityLock_);
    host_ = host;
}

std::string PinnedMessages::PubSubHost() const {
    std::lock_guard lock(identityLock_);
    return host_;
}

PinnedMessages::Table& PinnedMessages::TableOf(Kind kind) { return tables_[kind]; }
const PinnedMessages::Table& PinnedMessages::TableOf(Kind kind) const { return tables_[kind]; }

// Counts queries, not callers: two calls joined in one entry count as one. The same holds for the
// two counts below.
size_t PinnedMessages::PendingPublishes() const {
    std::lock_guard lock(TableOf(kPublish).lock);
    return TableOf(kPublish).entries.size();
}
size_t PinnedMessages::PendingDeletes() const {
    std::lock_guard lock(TableOf(kDelete).lock);
    return TableOf(kDelete).entries.size();
}
size_t PinnedMessages::PendingFetches() const {
    std::lock_guard lock(TableOf(kItems).lock);
    return TableOf(kItems).entries.size();
}

// ---- Queries ----

bool PinnedMessages::PublishPinnedMessage(const gloox::JID& conversation, bool isRoom, const std::string& messageId,
                                          const std::string& messageTime, const std::string& messageSender,
                                          Pin::MessageType type, const std::string& preview,
                                          const std::string& thumbnail, PinCallback callback) {
    Query query;
    query.conversation = {gloox::JID(conversation.bare()), isRoom};
    query.itemId = messageId;
    query.messageTime = messageTime;
    query.messageSender = messageSender;
    query.type = type;
    query.preview = preview;
    query.thumbnail = thumbnail;
    // The key is what the answer brings back: node name and item id. Pinning the same message
    // again within the merge window joins the pending entry, while another message of the
    // conversation gets an entry of its own.
    const Key key{pinNodeName(OwnJid(), query.conversation.jid, isRoom), messageId};
    return Register(kPublish, key, std::move(query), std::move(callback));
}

bool PinnedMessages::RetractPinnedMessage(const gloox::JID& conversation, bool isRoom, const std::string& messageId,
                                          PinCallback callback) {
    Query query;
    query.conversation = {gloox::JID(conversation.bare()), isRoom};
    query.itemId = messageId;
    // Publishing and retracting one message give equal keys but live in separate tables, so
    // neither joins or replaces the other.
    const Key key{pinNodeName(OwnJid(), query.conversation.jid, isRoom), messageId};
    return Register(kDelete, key, std::move(query), std::move(callback));
}

bool PinnedMessages::GetAllPinnedMessages(const gloox::JID& conversation, bool isRoom, ItemsCallback callback,
                                          int maxItems) {
    Query query;
    query.conversation = {gloox::JID(conversation.bare()), isRoom};
    query.maxItems = maxItems;
    // A fetch has no item id, so the node alone identifies it and maxItems plays no part: a call
    // for 50 that joins a pending call for 20 gets the outcome of the 20.
    const Key key{pinNodeName(OwnJid(), query.conversation.jid, isRoom), std::string()};
    PinCallback done;
    // Wrapped only when set: a wrapper around an empty callback would pass the tests in Register
    // and Deliver and then be called. It reports just the outcome; the pins come as the event that
    // OnItems pushes.
    if (callback) done = [callback](bool ok, const std::string node, const std::string) { callback(ok, node); };
    return Register(kItems, key, std::move(query), std::move(done));
}

// True when a new query is queued, false when the callback joined one sent less than
// kMergeWindowMs ago. An older entry is replaced: its callbacks are told of failure and the new
// query starts over.
bool PinnedMessages::Register(Kind kind, const Key& key, Query query, PinCallback callback) {
    const KindNames& names = kNames[kind];
    Table& table = TableOf(kind);
    const uint64_t now = timing_.nowMs();
    std::vector<PinCallback> timedOut;
    int id = 0;
    // Copied before query moves into the entry: the send follows after the lock is released, when
    // another thread may already have removed that entry.
    const Query toSend = query;
    {
        std::lock_guard lock(table.lock);
        ++table.counter;
        auto it = table.entries.find(key);
        if (it != table.entries.end()) {
            const uint64_t age = ElapsedTickMs(it->second.sentAt, now);
            if (age < kMergeWindowMs) {
                // Only the callback joins; the entry keeps the query it was registered with, and
                // its checks run on unchanged.
                if (callback) it->second.callbacks.push_back(std::move(callback));
                zumiLog((ZumiFormat("XMPP: %1% already pending on %2%, callback appended") % names.pending % key.first)
                            .str(),
                        2);
                return false;
            }
            zumiLog((ZumiFormat("XMPP: unusual timeout on %1% req for %2% after %3% ms") % names.query % key.first %
                     age)
                        .str(),
                    0);
            timedOut = std::move(it->second.callbacks);
        }
        Entry& entry = table.entries[key];
        // operator[] returns a replaced entry as it was, so its tries and moved-from callbacks are
        // reset here; for a new key this changes nothing.
        entry = Entry{};
        if (callback) entry.callbacks.push_back(std::move(callback));
        entry.query = std::move(query);
        entry.sentAt = now;
        // The id ties a check to this registration. If entry 5 is replaced by entry 6 under the
        // same key, the check armed for 5 finds 6 and returns, leaving the new query alone.
        entry.id = id = table.counter;
    }
    Deliver(names.checkName, std::move(timedOut), false, key.first, key.second);
    // Armed whether or not the send gets through: without a session or a known service nothing
    // goes out, and the checks are then what ends the query.
    Arm(kind, key, id, names.setName);
    Send(kind, toSend);
    return true;
}

void PinnedMessages::Arm(Kind kind, const Key& key, int id, const char* name) {
    // A weak reference, so a waiting check does not keep this object alive and does nothing once
    // it is gone. The object must be held by a shared_ptr; otherwise the reference is empty and no
    // check would ever run.
    std::weak_ptr<PinnedMessages> weak = weak_from_this();
    timing_.after(std::chrono::milliseconds(kCheckIntervalMs), name, [weak, kind, key, id] {
        if (auto self = weak.lock()) self->Check(kind, key, id);
    });
}

// The timer's step for one registration: it resends and arms the next check while the tries stay
// below kChecks, else drops the entry and reports failure. When the application is quitting it
// returns at once and leaves the callbacks uncalled.
void PinnedMessages::Check(Kind kind, const Key& key, int id) {
    if (gApplicationQuitting) return;
    const KindNames& names = kNames[kind];
    Table& table = TableOf(kind);
    const uint64_t now = timing_.nowMs();
    std::vector<PinCallback> timedOut;
    {
        std::lock_guard lock(table.lock);
        auto it = table.entries.find(key);
        // The query was answered or replaced since, so this chain of checks ends here.
        if (it == table.entries.end() || it->second.id != id) return;
        Entry& entry = it->second;
        zumiLog((ZumiFormat("XMPP: timeout on %1% req for %2% id %3% after %4% ms, numTries %5%") % names.request %
                 key.first % id % ElapsedTickMs(entry.sentAt, now) % entry.tries)
                    .str(),
                0);
        ++entry.tries;
        if (entry.tries < kChecks) {
            zumiLog((ZumiFormat("XMPP: %1% - send %2% query again to: %3%, numTries %4%") % names.check %
                     names.request % key.first % entry.tries)
                        .str(),
                    2);
            // The merge window counts from the latest send, so a call made soon after a resend
            // still joins this query.
            entry.sentAt = now;
            // The table's lock is held here and Send takes sessionLock_ inside it. Send copies the
            // query, so the entry may be gone by the time the queued work runs.
            Send(kind, entry.query);
            Arm(kind, key, id, names.checkName);
            return;
        }
        timedOut = std::move(entry.callbacks);
        table.entries.erase(it);
    }
    Deliver(names.checkName, std::move(timedOut), false, key.first, std::string());
}

// Ends a query: its callbacks go to the caller and the entry disappears, which also stops its
// checks. The result is empty when nothing waits under the key, as for an answer that comes after
// the last check.
std::vector<PinnedMessages::PinCallback> PinnedMessages::Take(Kind kind, const Key& key) {
    Table& table = TableOf(kind);
    std::lock_guard lock(table.lock);
    auto it = table.entries.find(key);
    if (it == table.entries.end()) return {};
    std::vector<PinCallback> callbacks = std::move(it->second.callbacks);
    table.entries.erase(it);
    return callbacks;
}

// Posts each callback as work of its own, with no table lock held, so a callback may register new
// queries. All of them get the same outcome.
void PinnedMessages::Deliver(const char* name, std::vector<PinCallback> callbacks, bool success,
                             const std::string& node, const std::string& id) {
    for (PinCallback& callback : callbacks) {
        if (!callback) continue;
        timing_.post(name, [callback = std::move(callback), success, node, id] { callback(success, node, id); });
    }
}

// ---- Senders ----

void PinnedMessages::Send(Kind kind, const Query& query) {
    // The work may wait in the session's queue longer than this object lives, so it holds a weak
    // reference and its own copy of the query.
    std::weak_ptr<PinnedMessages> weak = weak_from_this();
    WithSession([&](PinSession& session) {
        session.QueuePubSubWork(
            [weak, kind, query](PinPubSub& pubsub) {
                auto self = weak.lock();
                if (!self) return;
                // The node name is built again from the conversation and the own JID. While the
                // own JID is unchanged it equals the name in the key, which is how the answer
                // finds its entry.
                const PinConversation& c = query.conversation;
                switch (kind) {
                    case kPublish:
                        self->publishPinItem(pubsub, c.jid, c.isRoom, query.itemId, query.messageTime,
                                             query.messageSender, query.type, query.preview, query.thumbnail);
                        break;
                    case kDelete: self->deletePinItem(pubsub, c.jid, c.isRoom, query.itemId); break;
                    case kItems: self->requestPinItems(pubsub, c.jid, c.isRoom, query.maxItems); break;
                }
            },
            kNames[kind].request);
    });
}

void PinnedMessages::publishPinItem(PinPubSub& pubsub, const gloox::JID& conversation, bool isRoom,
                                    const std::string& messageId, const std::string& messageTime,
                                    const std::string& messageSender, Pin::MessageType type,
                                    const std::string& preview, const std::string& thumbnail) {
    // With no service known yet the query simply stays registered, and its next check tries again.
    // The two senders below do the same.
    if (PubSubHost().empty()) return;
    const gloox::JID own = OwnJid();
    // Stays 0 when the session has been detached in the meantime.
    uint64_t serverTime = 0;
    WithSession([&](PinSession& session) { serverTime = session.ServerTimeMs(); });
    const Pin pin(messageId, messageId, own.username(), IsoTimeToString(serverTime), messageTime, messageSender, type,
                  preview, thumbnail);
    // The message id serves as the item id, so a later retraction needs nothing but the message id
    // to name the item.
    pubsub.Publish(pinNodeName(own, conversation, isRoom), messageId, pin);
}

void PinnedMessages::deletePinItem(PinPubSub& pubsub, const gloox::JID& conversation, bool isRoom,
                                   const std::string& itemId) {
    if (PubSubHost().empty()) return;
    pubsub.Delete(pinNodeName(OwnJid(), conversation, isRoom), itemId);
}

void PinnedMessages::requestPinItems(PinPubSub& pubsub, const gloox::JID& conversation, bool isRoom, int maxItems) {
    if (PubSubHost().empty()) return;
    pubsub.RequestItems(pinNodeName(OwnJid(), conversation, isRoom), maxItems);
}

// ---- Answers and events ----

std::optional<PinConversation> PinnedMessages::Conversation(const std::string& node, const char* where) {
    auto conversation = parsePinNodeName(node, OwnJid(), ConferenceHostName());
    if (!conversation)
        zumiLog((ZumiFormat("%1%, node=%2%, failed to parse pubsub node name") % where % node).str(), 1);
    return conversation;
}

// Accepts an item published by the own account, by the peer of a one-to-one chat or by a member of
// the room. An item with no publisher, or with one that has no node part, is refused.
bool PinnedMessages::FromParty(const PinConversation& conversation, const PinItem& item) {
    const gloox::JID publisher(gloox::JID(item.publisher).bare());
    bool party = false;
    if (publisher && !publisher.username().empty()) {
        const std::string bare = publisher.bare();
        // In a room conversation.jid is the room itself, so it is not compared; membership is
        // asked of the session instead, and without a session the answer stays no.
        if (bare == OwnJid().bare() || (!conversation.isRoom && bare == conversation.jid.bare()))
            party = true;
        else if (conversation.isRoom)
            WithSession([&](PinSession& session) { party = session.IsRoomMember(conversation.jid, publisher); });
    }
    if (!party)
        zumiLog((ZumiFormat("[PubSub] item %1%: its publisher is no party of the conversation, ignored") % item.id)
                    .str(),
                1);
    return party;
}

PinnedMessage PinnedMessages::Record(const Pin& pin) {
    PinnedMessage record;
    record.messageId = pin.messageId();
    record.pinnedBy = pin.pinnedBy();
    record.pinnedAt = pin.pinnedAt();
    record.messageTime = pin.messageAt();
    record.messageSender = pin.messageSender();
    record.messageType = static_cast<uint8_t>(pin.messageType());
    record.preview = pin.preview();
    record.thumbnail = pin.thumbnail();
    return record;
}

void PinnedMessages::OnPublished(const std::string& node, const std::string& itemId, const gloox::Error* error) {
    // Marked before the error is looked at: a refusal also shows that the service answers.
    WithSession([](PinSession& session) { session.MarkAlive(); });
    if (error) {
        zumiLog((ZumiFormat("[PubSub] handleItemPublication FAILED node=%1% item=%2% errType=%3% text=%4%") % node %
                 itemId % ErrorCondition(error) % ErrorText(error))
                    .str(),
                2);
        // An error ends the query at once instead of leaving it to the checks. The callbacks get
        // an empty id here, and the item id on success.
        Deliver("XMPP::State::handleItemPublication", Take(kPublish, {node, itemId}), false, node, std::string());
        return;
    }
    Deliver("XMPP::State::handleItemPublication", Take(kPublish, {node, itemId}), true, node, itemId);
}

void PinnedMessages::OnDeleted(const std::string& node, const std::string& itemId, const gloox::Error* error) {
    WithSession([](PinSession& session) { session.MarkAlive(); });
    bool deleted = true;
    if (error) {
        // A pin that is already gone counts as deleted.
        deleted = error->error() == gloox::StanzaErrorItemNotFound;
        zumiLog((ZumiFormat("[PubSub] handleItemDeletion FAILED node=%1% item=%2% errType=%3% text=%4% idNotFound=%5%") %
                 node % itemId % ErrorCondition(error) % ErrorText(error) % deleted)
                    .str(),
                2);
    }
    // Without an error the callbacks get true, with item-not-found also true, and with any other
    // error, such as forbidden, false.
    Deliver("XMPP::State::handleItemDeletion", Take(kDelete, {node, itemId}), deleted, node, std::string());
}

// Answers the callbacks first and then pushes all pins as one event. A node that does not exist
// takes the same path as a success: the callbacks get true and the event carries an empty list.
void PinnedMessages::OnItems(const std::string& node, const std::vector<PinItem>& items, const gloox::Error* error) {
    WithSession([](PinSession& session) { session.MarkAlive(); });
    // A node nobody has pinned to does not exist yet: no pins. A temporary error ("wait") leaves
    // the query to be asked again at its next check; any other is its answer: asking again
    // would only draw the same one.
    const bool noNode = error && error->error() == gloox::StanzaErrorItemNotFound;
    if (error) {
        const bool temporary = error->type() == gloox::StanzaErrorTypeWait;
        zumiLog((ZumiFormat("[PubSub] handleItems, node=%1% error=%2%%3%") % node % ErrorCondition(error) %
                 (noNode ? " (no pins yet)" : temporary ? " (asked again)" : " (failed)"))
                    .str(),
                2);
        // Take has not been called, so the entry and its callbacks stay in place for the next
        // check.
        if (temporary) return;
        if (!noNode) {
            Deliver("XMPP::State::handleItems", Take(kItems, {node, std::string()}), false, node, std::string());
            return;
        }
    }
    Deliver("XMPP::State::handleItems", Take(kItems, {node, std::string()}), true, node, std::string());
    // Parsed after the callbacks are served, so a node name that gives no conversation still ends
    // the query and only the event is left out.
    const auto conversation = Conversation(node, "[PubSub] handleItems");
    if (!conversation) return;
    std::vector<PinnedMessage> pins;
    // Items without a pin or from someone outside the conversation are dropped one by one; the
    // others still go into the event.
    for (const PinItem& item : items)
        if (item.pin && FromParty(*conversation, item)) pins.push_back(Record(*item.pin));
    const UID id(conversation->jid);
    WithSession([&](PinSession& session) {
        if (conversation->isRoom)
            session.PushEvent(GroupChatRoomRecvPinnedMessages{id, std::move(pins)});
        else
            session.PushEvent(PinnedMessagesRecv{id, std::move(pins)});
    });
}

// Handles both halves of a notice, with one session event for each accepted pin and each retracted
// id. A pending publication is not completed here but by its own answer.
void PinnedMessages::OnEvent(const PinItems& event) {
    const std::string& node = event.node();
    const char* where = "XMPP::State::handlePubSubEventMessage";
    for (const PinItem& item : event.items()) {
        if (!item.pin) continue;
        zumiLog((ZumiFormat("%1%: item Published for node=%2%, id=%3%") % where % node % item.id).str(), 2);
        const auto conversation = Conversation(node, where);
        // A refused item is skipped alone; the items after it and the retractions are still
        // handled.
        if (!conversation || !FromParty(*conversation, item)) continue;
        const UID id(conversation->jid);
        const PinnedMessage record = Record(*item.pin);
        WithSession([&](PinSession& session) {
            if (conversation->isRoom)
                session.PushEvent(GroupChatRoomRecvPublishedPinnedMessage{id, record});
            else
                session.PushEvent(PublishedPinnedMessageRecv{id, record});
        });
    }
    for (const std::string& itemId : event.retracted()) {
        // A pending deletion is done by whichever comes first: its answer or this notice.
        Deliver(where, Take(kDelete, {node, itemId}), true, node, itemId);
        zumiLog((ZumiFormat("%1%: item Deletion for node=%2%, id=%3%") % where % node % itemId).str(), 2);
        const auto conversation = Conversation(node, where);
        if (!conversation) continue;
        const UID id(conversation->jid);
        // The event is the same whoever removed the pin. OnDeleted pushes none, so a deletion
        // requested here is also announced through this notice.
        WithSession([&](PinSession& session) {
            if (conversation->isRoom)
                session.PushEvent(GroupChatRoomRecvRetractedPinnedMessage{id, itemId});
            else
                session.PushEvent(RetractedPinnedMessageRecv{id, itemId});
        });
    }
}

}  // namespace XMPP
