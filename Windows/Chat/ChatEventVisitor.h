#pragma once
// The chat UI's side of the XMPP events: the visitor the worker applies to each event once the
// chat UI is registered, and the room service's hand-offs to the chats pane. Neither touches a
// widget: they emit on the chats hub, call the chat window manager, or post a closure to the
// Qt thread for the clinic dashboard.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Windows/Chat/ChatsHub.h"

// The clinic dashboard as the chat events reach it; each runs on the Qt thread. Empty until
// the clinic subsystem registers it (then the event is dropped, logged once).
struct ChatClinicHooks : RegisteredHooks<ChatClinicHooks> {
    // The user is signed into at least one clinic platform (read from any thread).
    std::function<bool()> signedIn;
    // A system message of a clinic waiting room from the sender's account.
    std::function<void(const std::string& senderAccount, const XMPP::MessageRecv& message)> waitingRoomMessage;
    // The user's own "waitingRoom" marker towards the partner's account.
    std::function<void(const std::string& partnerAccount)> waitingRoomAcknowledged;
    std::function<void()> connected;
    std::function<void()> disconnected;
    // The archive caught up with a one-to-one chat that has no conversation open (Qt thread):
    // the dashboard's unacknowledged visits and notification count may have changed.
    std::function<void()> singleChatResynced;

    ZUMI_SLOTS(ChatClinicHooks, signedIn, waitingRoomMessage, waitingRoomAcknowledged, connected,
               disconnected, singleChatResynced)
};

// The styling data a received message carries (mentions and replies).
XMPP::MessageExtensionStylingData StylingOf(const XMPP::ReceivedReferences& references);
// The file record of the pane's file signals.
FileMessageData FileDataOf(const XMPP::ReceivedFile& file);

class XMPPEventVisitor : public XMPP::XMPPEventVisitorInterface {
public:
    using XMPP::XMPPEventVisitorInterface::XMPPEventVisitorInterface;
    using XMPP::XMPPEventVisitorInterface::operator();

    int operator()(const XMPP::NewStreamEvent&) override;
    int operator()(const XMPP::DisconnectionEvent& e) override;
    int operator()(const XMPP::ConnectionEvent& e) override;
    int operator()(const XMPP::PresenceRecv& e) override;
    int operator()(const XMPP::MessageEventRecv& e) override;
    int operator()(const XMPP::ChatStateRecv& e) override;

    int MessageRecvHook(const XMPP::MessageRecv& message, XMPP::MessageClass messageClass) override;
    int ReceiveMarker(const XMPP::ChatMarkerRecv& marker) override;
    int ReactionsRecvHook(const XMPP::ReactionsRecv& reactions) override;
    int PinnedMessagesRecvHook(const XMPP::PinnedMessagesRecv& pins) override;
    int PublishedPinnedMessageRecvHook(const XMPP::PublishedPinnedMessageRecv& pin) override;
    int RetractedPinnedMessageRecvHook(const XMPP::RetractedPinnedMessageRecv& pin) override;
};

// The room service's hand-offs (on the thread that calls them).
namespace GroupChatRoomUI {
// An accepted invitation becomes the pane's invitation notice; other room events are logged.
void HandleEvent(const XMPP::GroupChatRoomRecvEvent& event);
void HandleInfo(const XMPP::GroupChatRoomInfo& info);
void HandleGroupChatRoomRecvMessage(const XMPP::GroupChatRoomRecvMessage& message);
// The subscribed rooms (room name, sync flag) to the chat window manager, even when empty.
void ReportChatRoomList(const std::vector<std::pair<std::string, bool>>& rooms, bool initialList);
// The warning with the action that goes on joining.
void HandleGroupChatLimitWarning(const std::string& roomName, const std::string& inviter, bool hardLimit);
void UpdateOccupant(const std::string& roomName, const std::string& room, const XMPP::GroupChatRoomOccupant& occupant,
                    XMPP::OccupantChange change);
void OccupantsComplete(const std::string& roomName, const std::string& room);
// The room's identifier from its name.
UIDBare RoomUID(const std::string& roomName);
}  // namespace GroupChatRoomUI

// Registers all of the above: the worker's visitor factory, the room hand-offs, and the
// session's chat synchronisation notices (chatsSynced, and showLoading beside it). Called by
// the program before start-up.
void RegisterChatEventRouting();
