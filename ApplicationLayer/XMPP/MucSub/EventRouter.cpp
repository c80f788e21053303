/*
 * Sorts a message into one of three results: the manager confirms the subscription, the directory
 * supplies the room, and the room itself has the last word.
 */
#include "ApplicationLayer/XMPP/MucSub/EventRouter.h"

#include <gloox/message.h>

#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "ApplicationLayer/XMPP/MucSub/RoomSubscription.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP::MucSub {

EventRouter::Result EventRouter::Route(const gloox::Message& message) {
    const auto* event = message.findExtension<EventItems>(kExtMucSubEvent);
    if (!event || event->kind() == Event::Invalid) return Result::NotAnEvent;
    const gloox::JID& from = message.from();
    // Only the bare JID of a room on the service that we are subscribed to.
    RoomSubscription* room = manager_.IsSubscribed(from) ? rooms_.SubscribedRoom(from) : nullptr;
    // A null room and a room that refuses the message both end as Dropped, with the same log text
    // as a missing subscription.
    if (room && room->handleEventMessage(message)) return Result::Delivered;
    zumiLog((ZumiFormat("XMPP::MucSub::EventRouter: event from %1% dropped: no room of ours subscribed") % from.full())
                .str(),
            1);
    return Result::Dropped;
}

}  // namespace XMPP::MucSub
