/*
 * Drives the subscription of one room and reports what comes of it to handler_. Requests go out
 * through Send and their answers return by IQ id to handleIqID; live presences arrive in
 * handlePresence and subscription events in handleEventMessage, which passes their items to
 * HandlePayload. setSubscribed is the one place that changes subscribed_, and it keeps the
 * manager's room set and the presence registration in step with it. Events are read only while
 * subscribed_ is true.
 */
#include "ApplicationLayer/XMPP/MucSub/RoomSubscription.h"

#include <gloox/clientbase.h>
#include <gloox/message.h>
#include <gloox/mucroom.h>
#include <gloox/presence.h>
#include <gloox/tag.h>

#include <memory>

#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP::MucSub {

namespace {

const std::string kPresence = "presence";
const std::string kSubscriptionMessage = "message";
const std::string kX = "x";
const std::string kFrom = "from";
const std::string kId = "id";
const std::string kStatus = "status";
const std::string kPriority = "priority";

// A stanza can carry several x elements, so the namespace has to match too. The result is null
// when there is none, and otherwise still belongs to the payload.
const gloox::Tag* MucUserOf(const gloox::Tag& payload) {
    return payload.findChild(kX, "xmlns", gloox::XMLNS_MUC_USER);
}

// A presence out of an event item, built as gloox would have built it had the room sent it
// (gloox's constructor from an element is private): its type, from, id, status and priority,
// the MUC user element and our presence additions.
class EventPresence : public gloox::Presence {
public:
    // A priority that is missing or cannot be read becomes 0. The recipient is left empty.
    EventPresence(const gloox::Tag& element, const gloox::Tag& mucUser, const PresenceAdditions& additions)
        : gloox::Presence(GlooxType(additions.kind()), gloox::JID(), ChildText(element, kStatus),
                          ReadLenientInt32(ChildText(element, kPriority)).value_or(0)) {
        // The occupant's nick is the resource of this JID, so the handler can tell whose presence
        // it is.
        setFrom(gloox::JID(element.findAttribute(kFrom)));
        m_id = element.findAttribute(kId);
        // A gloox stanza owns the extensions added to it and deletes them, hence a new object here
        // and a clone of the additions, which stay with the caller.
        addExtension(new gloox::MUCRoom::MUCUser(&mucUser));
        addExtension(additions.clone());
    }
};

}  // namespace

// Starts out unsubscribed: nothing is sent or registered until subscribe or setSubscribed is
// called.
RoomSubscription::RoomSubscription(gloox::ClientBase& client, Manager& manager, const gloox::JID& room,
                                   RoomSubscriptionHandler& handler)
    : client_(client), manager_(manager), room_(room.bareJID()), handler_(handler) {}

// The client keeps plain pointers for both registrations, so they must go before this object does.
// No unsubscribe is sent, and the manager's room set stays as it is.
RoomSubscription::~RoomSubscription() {
    if (presenceRegistered_) client_.removePresenceHandler(room_, this);
    client_.removeIDHandler(this);
}

// The operation doubles as the IQ context, which is how handleIqID knows what was asked.
std::string RoomSubscription::Send(gloox::IQ::IqType type, gloox::StanzaExtension* payload, Operation operation) {
    auto iq = NewIq(client_, type, room_, payload);
    client_.send(*iq, this, static_cast<int>(operation));
    return iq->id();
}

// An empty JID stands for the user. Otherwise only the bare parts are compared, so our own JID
// with any resource counts as ours.
bool RoomSubscription::IsOwn(const std::string& jid) const {
    return jid.empty() || gloox::JID(jid).bare() == client_.jid().bare();
}

std::string RoomSubscription::subscribe(const std::string& nick, const std::string& jid) {
    const std::string id = Send(gloox::IQ::Set, new Subscribe(true, nick, jid, {}), Operation::Subscribe);
    // Remembered because the answer may give only a nick. handleIqID removes the entry with the
    // first answer to this id, whether it succeeded or not.
    subscribeTargets_[id] = IsOwn(jid) ? client_.jid().bare() : gloox::JID(jid).bare();
    // Set without waiting for the answer, since handleEventMessage turns away events while the
    // flag is false. A failed subscribe takes it back in handleIqID.
    if (IsOwn(jid)) setSubscribed(true);
    return id;
}

std::string RoomSubscription::unsubscribe(const std::string& jid) {
    const std::string id = Send(gloox::IQ::Set, new Subscribe(false, {}, jid, {}), Operation::Unsubscribe);
    if (IsOwn(jid)) setSubscribed(false);
    return id;
}

std::string RoomSubscription::requestSubscribers() {
    return Send(gloox::IQ::Get, new Subscriptions(), Operation::Subscribers);
}

// May be called repeatedly with the same value: presenceRegistered_ keeps a second call from
// registering the handler twice, and the manager's set ignores duplicates.
void RoomSubscription::setSubscribed(bool subscribed) {
    subscribed_ = subscribed;
    manager_.NoteSubscribed(room_, subscribed);
    if (subscribed && !presenceRegistered_) {
        client_.registerPresenceHandler(room_, this);
        presenceRegistered_ = true;
    } else if (!subscribed && presenceRegistered_) {
        client_.removePresenceHandler(room_, this);
        presenceRegistered_ = false;
    }
}

// A result from the room is a success. An error from any sender, or a result from anyone but the
// room's bare JID, is a failure, so a result from an occupant's JID fails too.
void RoomSubscription::handleIqID(const gloox::IQ& iq, int context) {
    // Accepts only 29 to 31, so the cast below always yields a named operation.
    if (context < static_cast<int>(Operation::Subscribe) || context > static_cast<int>(Operation::Subscribers)) return;
    const auto operation = static_cast<Operation>(context);
    // gloox matches answers by id alone: an answer from anyone else is a failed request.
    const bool fromRoom = iq.from().full() == room_.bare();
    std::string target;
    // Taken out before the outcome is known, so failed requests leave no entry behind.
    if (const auto asked = subscribeTargets_.find(iq.id()); asked != subscribeTargets_.end()) {
        target = asked->second;
        subscribeTargets_.erase(asked);
    }
    if (iq.subtype() == gloox::IQ::Result && fromRoom) {
        if (operation == Operation::Subscribers) {
            if (const auto* list = iq.findExtension<Subscriptions>(kExtMucSubscriptions))
                handler_.handleMUCSubscribers(room_, list->subscriptions());
        } else if (const auto* subscription = iq.findExtension<Subscribe>(kExtMucSubscription)) {
            // The answer names the nick only: the subscriber is the one this request asked for.
            if (subscription->jid().empty() && !target.empty()) {
                // The subscription is written out as an element, given the JID and read back in.
                // An answer with only the nick Ann to a request for ourselves thus reaches the
                // handler as Ann with our bare JID. tag() returns an element the caller owns,
                // hence the unique_ptr.
                const std::unique_ptr<gloox::Tag> named(subscription->tag());
                named->addAttribute("jid", target);
                handler_.handleMUCSubscribe(room_, Subscribe(named.get()), true);
            } else {
                handler_.handleMUCSubscribe(room_, *subscription, true);
            }
        }
        // A result that carries no subscription payload ends here without a call to the handler.
        return;
    }
    // Gets and sets from the room are not answers, so they neither succeed nor fail.
    if (iq.subtype() != gloox::IQ::Error && fromRoom) return;
    zumiLog((ZumiFormat("XMPP::MucSub::RoomSubscription: request %1% to %2% failed (answer from %3%)") % context %
             room_.bare() % iq.from().full())
                .str(),
            1);
    if (operation == Operation::Subscribe && subscribed_) setSubscribed(false);
    handler_.handleMUCConfigResult(room_, false, operation, iq.id());
}

// Compared bare, because occupants' presences carry their nick as the resource.
void RoomSubscription::handlePresence(const gloox::Presence& presence) {
    if (presence.from().bare() != room_.bare()) return;
    handler_.handleMUCPresence(room_, presence);
}

bool RoomSubscription::FromRoom(const gloox::Tag& payload) const {
    return FromRoom(gloox::JID(payload.findAttribute(kFrom)));
}

// A payload without a from attribute gives an empty JID, which the server check turns away.
bool RoomSubscription::FromRoom(const gloox::JID& from) const {
    return !from.server().empty() && from.bare() == room_.bare();
}

// The outer sender must be exactly the bare room JID, so a message from an occupant returns false
// and is left to the caller. Once the event is recognised the result is true even if its content
// is dropped, so the caller does not handle it again.
bool RoomSubscription::handleEventMessage(const gloox::Message& message) {
    if (!subscribed_ || message.from().full() != room_.bare()) return false;
    const auto* event = message.findExtension<EventItems>(kExtMucSubEvent);
    if (!event || event->kind() == Event::Invalid) return false;
    if (event->kind() == Event::Messages) {
        const gloox::Message* inner = event->message();
        if (!inner) return true;
        if (!FromRoom(inner->from())) {
            zumiLog((ZumiFormat("XMPP::MucSub::RoomSubscription: event item from %1% is not of room %2%, dropped") %
                     inner->from().full() % room_.bare())
                        .str(),
                    1);
            return true;
        }
        handler_.handleMUCRoomMessage(room_, *inner);
        return true;
    }
    // Collected over the whole event: two config items without a presence still lead to one
    // handleMUCConfigChanged call.
    bool configChanged = false;
    for (const auto& payload : event->payloads()) HandlePayload(event->kind(), *payload, configChanged);
    if (configChanged) handler_.handleMUCConfigChanged(room_);
    return true;
}

void RoomSubscription::HandlePayload(Event kind, const gloox::Tag& payload, bool& configChanged) {
    // Only presences and messages are held to the sender check; a subscribers item is a plain
    // subscription element.
    const bool stanza = payload.name() == kPresence || payload.name() == kSubscriptionMessage;
    if (stanza && !FromRoom(payload)) {
        zumiLog((ZumiFormat("XMPP::MucSub::RoomSubscription: event item from %1% is not of room %2%, dropped") %
                 payload.findAttribute(kFrom) % room_.bare())
                    .str(),
                1);
        return;
    }
    switch (kind) {
        case Event::Presence:
        case Event::Affiliations:
        case Event::Config: {
            const gloox::Tag* mucUser = MucUserOf(payload);
            // A presence with the MUC user element is delivered the same way for all three kinds,
            // so a config event that brings one does not count as a configuration change.
            if (payload.name() == kPresence && mucUser) {
                const PresenceAdditions additions(&payload);
                handler_.handleMUCPresence(room_, EventPresence(payload, *mucUser, additions));
            } else if (kind == Event::Config) {
                configChanged = true;
            } else if (payload.name() == kSubscriptionMessage && mucUser) {
                const gloox::MUCRoom::MUCUser user(mucUser);
                // The user element may name no JID, and an affiliation without one cannot be tied
                // to anybody.
                if (user.jid() && !user.jid()->empty())
                    handler_.handleMUCAffiliation(room_, gloox::JID(*user.jid()), user.affiliation(), user.role());
            }
            break;
        }
        case Event::Subscribers: {
            const Subscribe subscription(&payload);
            // read() is false when the element has another name or namespace, and such an item is
            // skipped.
            if (subscription.read()) handler_.handleMUCSubscribe(room_, subscription, true);
            break;
        }
        case Event::Subject:
        case Event::System:
            if (payload.name() == kSubscriptionMessage) handler_.handleMUCEventMessage(room_, kind, payload);
            break;
        // Messages and Invalid never get this far, as handleEventMessage deals with both
        // beforehand.
        default:
            break;
    }
}

}  // namespace XMPP::MucSub
