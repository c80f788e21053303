#pragma once
// One group-chat room's subscription: the room object keeps one while the room exists.
//
// It sends the room's subscribe, unsubscribe and subscribers IQs (each with an id of its own;
// an answer counts only from the room's bare JID), holds the presence registration for the
// room's JID while subscribed, and is the message path of the room's events: a message whose
// outer `from` is the room's bare JID carrying a subscription event. Inside an event, every
// presence or message must come from the room (its bare JID or an occupant) or it is dropped.
// Presence items become presences (with the MUC user element and the presence additions
// attached) fed to the handler as if the room had sent them; a messages event's message goes to
// the handler as the room message it carries.
//
// Everything runs under the session's client lock (sender thread for the requests, receive
// thread for the answers and events). While a companion is subscribed it holds the room
// JID's presence registration: the room object takes its participants' presences from
// handleMUCPresence and does not register the same JID itself.
#include <gloox/gloox.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>
#include <gloox/jid.h>
#include <gloox/presencehandler.h>

#include <list>
#include <map>
#include <string>

#include "ApplicationLayer/XMPP/MucSub/Subscribe.h"

namespace gloox {
class ClientBase;
class Message;
class Presence;
class Tag;
}  // namespace gloox

namespace XMPP::MucSub {

class Manager;

// Room operations, after gloox's own (which end at 28): the IQ contexts, and the operation
// reported when a request fails.
enum class Operation : int { Subscribe = 29, Unsubscribe = 30, Subscribers = 31 };

// Implemented by the group-chat room object (XMPP::MucRoom).
class RoomSubscriptionHandler {
public:
    virtual ~RoomSubscriptionHandler() = default;
    // A participant's presence: from the room while subscribed, or out of a presence,
    // affiliations or config event.
    virtual void handleMUCPresence(const gloox::JID& room, const gloox::Presence& presence) = 0;
    virtual void handleMUCSubscribers(const gloox::JID& room, const std::list<Subscribe>& subscribers) = 0;
    // The service's answer to our subscribe or unsubscribe (its jid filled in with the one
    // asked for, or ours, when the answer names none), or a subscribers event as it came.
    virtual void handleMUCSubscribe(const gloox::JID& room, const Subscribe& subscription, bool) = 0;
    virtual void handleMUCAffiliation(const gloox::JID& room, const gloox::JID& jid,
                                      gloox::MUCRoomAffiliation affiliation, gloox::MUCRoomRole role) = 0;
    // The room configuration handler's result: called with false for a failed request.
    virtual void handleMUCConfigResult(const gloox::JID& room, bool success, Operation operation,
                                       const std::string& id) = 0;
    // A config event without a presence: the room's information is to be asked again.
    virtual void handleMUCConfigChanged(const gloox::JID& room) = 0;
    // A room message travelling in a subject or system event (for the archive).
    virtual void handleMUCEventMessage(const gloox::JID& room, Event kind, const gloox::Tag& message) = 0;
    // The room message of a messages event, read with its extensions like a live one; its
    // from is the room or one of its occupants.
    virtual void handleMUCRoomMessage(const gloox::JID& room, const gloox::Message& message) = 0;
};

class RoomSubscription : public gloox::IqHandler, public gloox::PresenceHandler {
public:
    // `room` is taken bare. Must not outlive the client or the manager.
    RoomSubscription(gloox::ClientBase& client, Manager& manager, const gloox::JID& room,
                     RoomSubscriptionHandler& handler);
    ~RoomSubscription() override;
    RoomSubscription(const RoomSubscription&) = delete;
    RoomSubscription& operator=(const RoomSubscription&) = delete;

    const gloox::JID& room() const { return room_; }

    // Each returns the IQ's id. Subscribing with an empty `jid` (or our own) marks the room
    // subscribed at once, unsubscribing clears it; a failed subscribe clears it again.
    std::string subscribe(const std::string& nick, const std::string& jid);
    std::string unsubscribe(const std::string& jid);
    std::string requestSubscribers();

    bool subscribed() const { return subscribed_; }
    // Marks the room without sending (a room from the subscription list).
    void setSubscribed(bool subscribed);

    // The room's message path: true when the message was this room's event (and was read).
    bool handleEventMessage(const gloox::Message& message);

    bool handleIq(const gloox::IQ&) override { return false; }
    void handleIqID(const gloox::IQ& iq, int context) override;
    void handlePresence(const gloox::Presence& presence) override;

private:
    std::string Send(gloox::IQ::IqType type, gloox::StanzaExtension* payload, Operation operation);
    bool IsOwn(const std::string& jid) const;
    // A presence or message payload whose from is the room or one of its occupants.
    bool FromRoom(const gloox::Tag& payload) const;
    bool FromRoom(const gloox::JID& from) const;
    // Acts on one event item; sets configChanged when the room's information is to be asked again.
    void HandlePayload(Event kind, const gloox::Tag& payload, bool& configChanged);

    gloox::ClientBase& client_;
    Manager& manager_;
    const gloox::JID room_;
    RoomSubscriptionHandler& handler_;
    bool subscribed_ = false;
    bool presenceRegistered_ = false;
    // Whom each subscribe request in flight named (bare), by IQ id.
    std::map<std::string, std::string> subscribeTargets_;
};

}  // namespace XMPP::MucSub
