/*
 * Converts between the MUC subscription elements and objects: Subscribe for a single subscription,
 * Subscriptions for a list of them, EventItems for the PubSub event a room sends. Each BuildFilter
 * names the stanzas its class is read from, and the constructor taking a tag then checks the
 * content itself. Those constructors do not report failure; they stop early and leave the object
 * without content, which callers detect through read(), kind() or a null message. The node table
 * links event values and node names in both directions.
 */
#include "ApplicationLayer/XMPP/MucSub/Subscribe.h"

#include <gloox/forward.h>
#include <gloox/gloox.h>
#include <gloox/message.h>
#include <gloox/tag.h>

#include <array>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP::MucSub {

namespace {

const std::string kSubscribe = "subscribe";
const std::string kUnsubscribe = "unsubscribe";
const std::string kSubscription = "subscription";
const std::string kSubscriptions = "subscriptions";
const std::string kEvent = "event";
const std::string kNode = "node";
const std::string kNick = "nick";
const std::string kJid = "jid";
const std::string kPassword = "password";
const std::string kItems = "items";
const std::string kItem = "item";
const std::string kIq = "iq";
const std::string kSubscribeMessage = "message";
const std::string kForwarded = "forwarded";

// Nodes by event value; 0 is the text of every value outside 1 to 7.
const std::array<std::string, 8> kNodes = {
    "invalid",
    "urn:xmpp:mucsub:nodes:presence",
    "urn:xmpp:mucsub:nodes:messages",
    "urn:xmpp:mucsub:nodes:affiliations",
    "urn:xmpp:mucsub:nodes:subscribers",
    "urn:xmpp:mucsub:nodes:config",
    "urn:xmpp:mucsub:nodes:subject",
    "urn:xmpp:mucsub:nodes:system",
};

}  // namespace

// Returns a reference into the static table, so it stays valid. Value 7 gives the system node,
// while 0, 8 or a negative value gives the text at index 0.
const std::string& eventToNode(Event event) {
    const int value = static_cast<int>(event);
    return value >= 1 && value < static_cast<int>(kNodes.size()) ? kNodes[value] : kNodes[0];
}

// The table index is the event value, so the table must keep the order of the enum. The search
// starts at 1, as index 0 is no real node.
Event nodeToEvent(const std::string& node) {
    for (size_t i = 1; i < kNodes.size(); ++i)
        if (node == kNodes[i]) return static_cast<Event>(i);
    return Event::Invalid;
}

// Built on first use, so code that runs during static initialisation can call it too. tag() writes
// the events in this order.
const std::list<Event>& Subscribe::DefaultEvents() {
    static const std::list<Event> events = {Event::Messages, Event::Affiliations, Event::Subscribers, Event::Config,
                                            Event::System,   Event::Subject,      Event::Presence};
    return events;
}

// Bare subscription elements are not listed here, because they are read as children of a list by
// Subscriptions.
std::string Subscribe::BuildFilter() {
    return FilterUnion({Filter(kIq, kSubscribe, XMLNS_MUC_SUBSCRIPTION), Filter(kIq, kUnsubscribe, XMLNS_MUC_SUBSCRIPTION)});
}

Subscribe::Subscribe(const gloox::Tag* tag) {
    if (!tag) return;
    const std::string& name = tag->name();
    if (name != kSubscribe && name != kUnsubscribe && name != kSubscription) return;
    // A list's entries carry no namespace of their own: they inherit the list's.
    if (OwnOrInheritedNamespace(*tag) != XMLNS_MUC_SUBSCRIPTION) return;
    // Set only after name and namespace have matched, so it separates a parsed element from one
    // that was turned away.
    read_ = true;
    // A subscription entry of a list counts as subscribed, just like a subscribe element.
    subscribe_ = name != kUnsubscribe;
    jid_ = tag->findAttribute(kJid);
    nick_ = tag->findAttribute(kNick);
    for (const gloox::Tag* child : tag->children()) {
        if (child->name() != kEvent || !child->hasAttribute(kNode)) continue;
        const Event event = nodeToEvent(child->findAttribute(kNode));
        // Unknown nodes are skipped without rejecting the subscription, and repeated ones are
        // kept.
        if (event != Event::Invalid) events_.push_back(event);
    }
}

// Builds an outgoing request with the full default event list. Only the nick is cleaned, being
// free text.
Subscribe::Subscribe(bool subscribe, std::string nick, std::string jid, std::string password)
    : subscribe_(subscribe),
      nick_(SanitizeOutgoingText(nick, "room nick")),
      jid_(std::move(jid)),
      password_(std::move(password)),
      events_(DefaultEvents()) {}

// The caller owns the returned element. The nick is written only when subscribing, and empty
// values leave their attribute out.
gloox::Tag* Subscribe::tag() const {
    gloox::Tag* t = NewElement(subscribe_ ? kSubscribe : kUnsubscribe, XMLNS_MUC_SUBSCRIPTION);
    if (subscribe_) AddAttributeIfNotEmpty(*t, kNick, nick_);
    AddAttributeIfNotEmpty(*t, kJid, jid_);
    AddAttributeIfNotEmpty(*t, kPassword, password_);
    // The constructor that takes a parent attaches the new element to it, and the parent deletes
    // it, so the pointer needs no keeping.
    for (Event event : events_) new gloox::Tag(t, kEvent, kNode, eventToNode(event));
    return t;
}

std::string Subscriptions::BuildFilter() { return Filter(kIq, kSubscriptions, XMLNS_MUC_SUBSCRIPTION); }

Subscriptions::Subscriptions(const gloox::Tag* tag) {
    if (!tag || tag->name() != kSubscriptions || OwnOrInheritedNamespace(*tag) != XMLNS_MUC_SUBSCRIPTION) return;
    for (const gloox::Tag* child : tag->children()) {
        if (child->name() != kSubscription) continue;
        Subscribe subscription(child);
        // Entries that fail the checks are left out, so one malformed entry does not cost the rest
        // of the list.
        if (subscription.read()) subscriptions_.push_back(std::move(subscription));
    }
}

// An object made without a tag gives an element with no children, which is the form both list
// requests send.
gloox::Tag* Subscriptions::tag() const {
    gloox::Tag* t = NewElement(kSubscriptions, XMLNS_MUC_SUBSCRIPTION);
    for (const Subscribe& s : subscriptions_) t->addChild(s.tag());
    return t;
}

// The namespace is shared by all PubSub events, so events of other services arrive here too and
// are sorted out by node in the constructor.
std::string EventItems::BuildFilter() { return Filter(kSubscribeMessage, kEvent, gloox::XMLNS_PUBSUB_EVENT); }

EventItems::EventItems(const gloox::Tag* tag) {
    if (!tag) return;
    const gloox::Tag* items = tag->findChild(kItems);
    if (!items) return;
    kind_ = nodeToEvent(items->findAttribute(kNode));
    if (kind_ == Event::Invalid) return;  // another PubSub service's event: not ours to keep
    for (const gloox::Tag* item : items->children()) {
        if (item->name() != kItem || item->children().empty()) continue;
        // Only the first child of an item is kept as its payload.
        const gloox::Tag* payload = item->children().front();
        // Cloned because the parsed stanza belongs to gloox, while the payloads must live as long
        // as this object.
        payloads_.emplace_back(payload->clone());
        // Only the first message of the event is turned into a gloox message; later ones remain
        // available as payloads.
        if (kind_ == Event::Messages && !message_ && payload->name() == kSubscribeMessage) {
            // gloox builds a message from an element only inside a forwarding wrapper.
            gloox::Tag forwarded(kForwarded, "xmlns", gloox::XMLNS_STANZA_FORWARDING);
            // addChild takes ownership, so the wrapper needs a clone of its own.
            forwarded.addChild(payload->clone());
            auto forward = std::make_shared<gloox::Forward>(&forwarded);
            // Kept only when both parts exist, so the accessors below return either both or
            // neither.
            if (forward->embeddedStanza() && forward->embeddedTag()) message_ = std::move(forward);
        }
    }
}

// gloox asks for this pair to parse the extensions of an embedded stanza, which is how the inner
// message gets its own.
gloox::Stanza* EventItems::embeddedStanza() const { return message_ ? message_->embeddedStanza() : nullptr; }

gloox::Tag* EventItems::embeddedTag() const { return message_ ? message_->embeddedTag() : nullptr; }

// The cast holds because gloox's Forward embeds nothing but a Message. The pointer is owned by
// message_, not by the caller.
const gloox::Message* EventItems::message() const {
    return message_ ? static_cast<const gloox::Message*>(message_->embeddedStanza()) : nullptr;
}

}  // namespace XMPP::MucSub
