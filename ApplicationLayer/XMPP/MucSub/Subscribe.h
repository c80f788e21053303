#pragma once
// The MUC subscription vocabulary: event kinds and their PubSub nodes, a subscription
// (subscribe, unsubscribe, or one entry of a list), a list of them, and the PubSub event in
// which the service delivers a subscribed room's traffic.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace gloox {
class Forward;
class Message;
}  // namespace gloox

namespace XMPP::MucSub {

enum class Event : int {
    Invalid = 0,
    Presence = 1,
    Messages = 2,
    Affiliations = 3,
    Subscribers = 4,
    Config = 5,
    Subject = 6,
    System = 7,
};

// "urn:xmpp:mucsub:nodes:<kind>"; "invalid" for any other value.
const std::string& eventToNode(Event event);
// Invalid for any text that is no event node ("invalid" included).
Event nodeToEvent(const std::string& node);

// A subscription, an unsubscription, or one "subscription" of a list (type 50).
class Subscribe : public Extension<Subscribe, kExtMucSubscription> {
public:
    static constexpr const char* kName = "XMPP::MucSub::Subscribe";
    static std::string BuildFilter();

    // Every event, in the order a subscription asks for them.
    static const std::list<Event>& DefaultEvents();

    // Reads "subscribe", "unsubscribe" or "subscription" in the subscription namespace (its
    // own or its parent's): only the events it lists. Anything else leaves it unread.
    explicit Subscribe(const gloox::Tag* tag = nullptr);
    // For sending: every event.
    Subscribe(bool subscribe, std::string nick, std::string jid, std::string password);

    gloox::Tag* tag() const override;

    bool read() const { return read_; }  // parsed from an element of ours
    bool subscribe() const { return subscribe_; }
    const std::string& nick() const { return nick_; }
    const std::string& jid() const { return jid_; }
    const std::string& password() const { return password_; }
    const std::list<Event>& events() const { return events_; }

private:
    bool read_ = false;
    bool subscribe_ = false;
    std::string nick_;
    std::string jid_;
    std::string password_;  // sent only, never read
    std::list<Event> events_;
};

// The subscriptions of the user (asked of the service) or of a room (asked of the room), type 49.
class Subscriptions : public Extension<Subscriptions, kExtMucSubscriptions> {
public:
    static constexpr const char* kName = "XMPP::MucSub::Subscriptions";
    static std::string BuildFilter();

    // Each "subscription" child in the subscription namespace, in document order. Null, or
    // anything but "subscriptions" in that namespace: an empty list (the request's payload).
    explicit Subscriptions(const gloox::Tag* tag = nullptr);
    explicit Subscriptions(std::list<Subscribe> subscriptions) : subscriptions_(std::move(subscriptions)) {}

    gloox::Tag* tag() const override;

    const std::list<Subscribe>& subscriptions() const { return subscriptions_; }

private:
    std::list<Subscribe> subscriptions_;
};

// A message's PubSub event when its items come from a subscription node: the kind, and the
// payload (first element) of each item. Events of other nodes leave the kind Invalid and keep
// nothing. Read only.
//
// In a messages event the first item's message is also kept as a stanza of its own and given to
// gloox as this extension's embedded stanza: gloox reads its extensions (delay, stanza-id,
// markers, MUC user …) on receipt as it does for a carbon, so the room reads it like a live
// message. The service sends one message per event; any further message items stay payloads.
class EventItems : public Extension<EventItems, kExtMucSubEvent> {
public:
    static constexpr const char* kName = "XMPP::MucSub::EventItems";
    static std::string BuildFilter();

    explicit EventItems(const gloox::Tag* tag = nullptr);

    gloox::Tag* tag() const override { return nullptr; }
    gloox::Stanza* embeddedStanza() const override;
    gloox::Tag* embeddedTag() const override;

    Event kind() const { return kind_; }
    const std::vector<std::shared_ptr<const gloox::Tag>>& payloads() const { return payloads_; }
    // The message of a messages event, with its extensions once received; null otherwise.
    const gloox::Message* message() const;

private:
    Event kind_ = Event::Invalid;
    std::vector<std::shared_ptr<const gloox::Tag>> payloads_;  // copies; shared by clones
    std::shared_ptr<gloox::Forward> message_;                  // shared by clones
};

}  // namespace XMPP::MucSub
