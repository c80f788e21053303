/*
 * Asks the account's server for unread counters and spreads the answer over the recent-chats sink.
 * Request records the id of each query in pending_, and both receiving methods lead through
 * OnAnswer to TakePending, which lets one answer per id through. The tag constructor of
 * UnreadCount has by then turned the XML into items, dropping malformed ones singly. Apply then
 * walks the items and updates the badge, priority, mentions and recent chats in that order. The
 * mutex guards pending_ only and is not held while the sink is called.
 */
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"

#include <gloox/clientbase.h>
#include <gloox/tag.h>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

namespace N = UnreadCountNames;

void LogMalformed(const std::string& element, const char* why) {
    zumiLog((ZumiFormat("XMPP::UnreadCount: malformed unread counter item <%1%> (%2%), skipped") % element % why).str(),
            1);
}

}  // namespace

std::string UnreadCount::BuildFilter() { return Filter("iq", "query", XMLNS_ZUMI_UNREAD_COUNTER); }

std::string UnreadCount::getTypeName(UnreadType kind) {
    switch (kind) {
        case GROUPCHAT: return N::kGroupChat;
        case CHAT: return N::kChat;
        case ALL: return N::kAll;
        case PEER: return N::kPeerType;
        default: return {};
    }
}

// Searches by way of getTypeName, so the two directions cannot drift apart. A new kind needs a
// case in that switch and a place in this list; a name that matches none gives UNSET.
UnreadCount::UnreadType UnreadCount::typeFromName(const std::string& name) {
    for (UnreadType kind : {GROUPCHAT, CHAT, ALL, PEER})
        if (name == getTypeName(kind)) return kind;
    return UNSET;
}

UnreadCount::UnreadCount(const gloox::Tag* tag) {
    if (!tag) return;
    if (tag->findChild("type")) kind_ = typeFromName(ChildText(*tag, "type"));
    for (const gloox::Tag* child : tag->children()) {
        const UnreadType kind = typeFromName(child->name());
        // Children not named after a kind are passed over without a log line, since they are not
        // counter items.
        if (kind == UNSET) continue;
        const std::string& countText = child->findAttribute("count");
        const std::string& peerText = child->findAttribute(N::kPeer);
        if (countText.empty() || peerText.empty()) {
            LogMalformed(child->name(), "no count or peer");
            continue;
        }
        // A missing priority or mention count is read as 0, whereas a missing count has already
        // dropped the item above.
        auto counter = [&](const std::string& text) { return ReadLenientInt32(text.empty() ? "0" : text); };
        const auto count = counter(countText);
        const auto priority = counter(child->findAttribute("priority_count"));
        const auto mention = counter(child->findAttribute("mention_count"));
        // One unreadable counter drops the whole item, so no item is kept with only some of its
        // numbers.
        if (!count || !priority || !mention) {
            LogMalformed(child->name(), "a counter is no 32-bit number");
            continue;
        }
        // The kind comes from the element's own name, not from the type child. The integer
        // division cuts off the remainder: a recent of 1700000000999 is stored as 1700000000.
        items_.push_back(Item{*count, *priority, *mention, gloox::JID(peerText), kind,
                              ReadUnsigned64(child->findAttribute("recent")) / 1000});
    }
}

UnreadCount::UnreadCount(UnreadType kind, const std::string& peer) : kind_(kind), peer_(peer) {}

gloox::Tag* UnreadCount::tag() const {
    gloox::Tag* t = NewElement("query", XMLNS_ZUMI_UNREAD_COUNTER);
    if (kind_ != UNSET) new gloox::Tag(t, "type", getTypeName(kind_));
    // The peer is written for PEER alone and as a bare address, so a resource given to the
    // constructor is not sent.
    if (kind_ == PEER) new gloox::Tag(t, N::kPeer, peer_.bare());
    for (const Item& item : items_) {
        auto* i = new gloox::Tag(t, "item");
        i->addAttribute("count", std::to_string(item.count));
        i->addAttribute("priority_count", std::to_string(item.priorityCount));
        i->addAttribute("mention_count", std::to_string(item.mentionCount));
        AddAttributeIfNotEmpty(*i, N::kPeer, item.peer.full());
    }
    return t;
}

// ---- UnreadCountIqHandler ----

UnreadCountIqHandler::UnreadCountIqHandler(gloox::ClientBase& client) : ExtensionIqHandler(client, kExtUnreadCount) {}

std::string UnreadCountIqHandler::Request(UnreadCount::UnreadType kind, const std::string& peer) {
    zumiLog((ZumiFormat("XMPP: Sending unread count request with type: %1%") % static_cast<int>(kind)).str(), 2);
    auto iq = NewIq(client_, gloox::IQ::Get, gloox::JID(client_.jid().server()), new UnreadCount(kind, peer));
    {
        // The id must be in pending_ before the send, or a quick answer on the receiving thread
        // would be ignored as unrequested.
        std::lock_guard lock(mutex_);
        pending_.insert(iq->id());
    }
    // Tracked, so that an error answer without the query reaches us too.
    client_.send(*iq, this, 0);
    return iq->id();
}

// Decides whether an answer may be applied, and uses up its id in doing so. The sender is checked
// before the erase, so a stanza from another address that carries a pending id leaves the entry
// for the real answer.
bool UnreadCountIqHandler::TakePending(const gloox::IQ& iq) {
    if (IsRequest(iq)) return false;
    if (!IsFromOwnServer(client_, iq.from())) {
        zumiLog((ZumiFormat("XMPP::UnreadCountIqHandler: answer from %1% ignored, not from the own server") %
                 iq.from().full())
                    .str(),
                1);
        return false;
    }
    std::lock_guard lock(mutex_);
    // erase returns 1 for a pending id and 0 otherwise, so the same answer arriving by both
    // receiving methods is applied once.
    if (pending_.erase(iq.id())) return true;
    zumiLog("XMPP::UnreadCountIqHandler: answer to no pending request ignored", 1);
    return false;
}

void UnreadCountIqHandler::OnAnswer(const gloox::IQ& iq) {
    // Taken before the payload is looked at, so a failed request also clears its id.
    if (!TakePending(iq)) return;
    if (const auto* answer = iq.findExtension<UnreadCount>(kExtUnreadCount))
        Apply(*answer);
    else
        zumiLog("XMPP::UnreadCountIqHandler::handleIqID: zumi:unread-counter request failed.", 1);
}

bool UnreadCountIqHandler::handleIq(const gloox::IQ& iq) {
    if (IsRequest(iq)) return false;  // nobody asks this client for counters
    return HandleGuarded("XMPP::UnreadCountIqHandler::handleIq", [&] {
        OnAnswer(iq);
        return true;
    });
}

void UnreadCountIqHandler::handleIqID(const gloox::IQ& iq, int) {
    HandleGuarded("XMPP::UnreadCountIqHandler::handleIqID", [&] {
        OnAnswer(iq);
        return true;
    });
}

void UnreadCountIqHandler::Apply(const UnreadCount& answer) {
    zumiLog((ZumiFormat("XMPP: unread counters received for %1% chats") % answer.items().size()).str(), 2);
    // Fetched once, so the whole answer goes to the same sink.
    auto sink = UnreadCountSink::Get();
    if (!sink) {
        zumiLog("XMPP::UnreadCountIqHandler: no recent-chats list in this build, counters dropped", 1);
        return;
    }
    for (const auto& item : answer.items()) {
        // A negative count drops the item before any sink call. The priority and mention counts
        // are not tested here and are passed on as parsed.
        if (item.count < 0) {
            zumiLog((ZumiFormat("UnreadCountIqHandler: Negative unread count (%1%) for %2%") % item.count %
                     item.peer.username())
                        .str(),
                    1);
            continue;
        }
        const bool group = item.kind == UnreadCount::GROUPCHAT;
        sink->SetChatUnread(item.peer, group, item.count, item.recent);
        sink->ResyncPriorityChat(item.peer, item.priorityCount);
        sink->UpdateMentionCount(UID(item.peer).account_name(), item.mentionCount);
        // A count of 0 still reaches the three calls above, so a chat read elsewhere gets its
        // badge updated, but it is not added to the recent chats.
        if (item.count > 0) {
            // A group is named from its bare room address. For a single chat, unescapeNode undoes
            // the XMPP escaping of the user part, for example \20 back to a space.
            const std::string name =
                group ? GroupChatRoomName(item.peer.bare()) : gloox::JID::unescapeNode(item.peer.username());
            sink->AddRecentChat(name, item.recent, group);
        }
    }
}

}  // namespace XMPP
