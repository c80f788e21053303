#pragma once
// The catch-all road of subscription events: the session's catch-all message handler (gloox
// hands it every message that matches no message session) asks the router first.
//
//   switch (router.Route(message)) {
//       case XMPP::MucSub::EventRouter::Result::NotAnEvent: break;   // the session reads it
//       case XMPP::MucSub::EventRouter::Result::Delivered:           // the room's companion read it
//       case XMPP::MucSub::EventRouter::Result::Dropped: return;     // forged or not ours
//   }
//
// An event is taken only from the bare JID of a room on the group-chat service that we are
// subscribed to (Manager::IsSubscribed); only then is the room's object found or made. A
// contact whose name looks like a room creates nothing.
namespace gloox {
class JID;
class Message;
}  // namespace gloox

namespace XMPP::MucSub {

class Manager;
class RoomSubscription;

// The session's group-chat rooms (XMPP::MucRoom): finds the room object of a room we are
// subscribed to, making it (and its companion, subscribed) when missing.
class RoomDirectory {
public:
    virtual ~RoomDirectory() = default;
    // Null drops the event.
    virtual RoomSubscription* SubscribedRoom(const gloox::JID& room) = 0;
};

class EventRouter {
public:
    enum class Result { NotAnEvent, Delivered, Dropped };

    EventRouter(Manager& manager, RoomDirectory& rooms) : manager_(manager), rooms_(rooms) {}

    Result Route(const gloox::Message& message);

private:
    Manager& manager_;
    RoomDirectory& rooms_;
};

}  // namespace XMPP::MucSub
