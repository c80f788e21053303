#pragma once
// How each event of the session reaches its owner. The visitor has one slot per event
// alternative (a call operator per record, so the variant is visited directly) and six hooks
// through which one-to-one messages, markers, reactions and pins reach the chat windows. The
// defaults route an event to the core service that owns it; the chat windows derive from the
// interface, provide the hooks and the slots without default, and call the defaults where they
// extend them. Every slot runs on the "XMPPClientWorker" thread, one event at a time.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace XMPP {

class Processor;

// Ends the worker; thrown only by the termination slot.
struct TerminationException : std::exception {
    const char* what() const noexcept override { return "Termination event received"; }
};

// The class of a received one-to-one message (hook 38).
enum MessageClass : int {
    kClassChat = 0,
    kClassService = 1,      // thread "zumisys"
    kClassSystem = 2,       // subject "systemmessage"
    kClassWaitingRoom = 3,  // subject "systemmessage", thread "waitingRoom"
    kClassOwn = 5,          // sent by this account (another device, a carbon copy)
};

// The class of a message as its sender may claim it: only the service itself (the server's own
// address) sends system, waiting-room and service messages; from anyone else they are chats.
MessageClass ClassifyMessage(const MessageRecv& message, bool fromService);

// The subsystems the defaults hand events to. Each is empty until its subsystem registers it;
// a default then skips that step (one log line per missing subsystem).
struct VisitorServices : RegisteredHooks<VisitorServices> {
    // ---- Address book's network side ----
    std::function<void(const RosterItemRecv&)> onRosterItem;
    std::function<void(const RosterRecv&)> onRoster;
    std::function<void(const RosterPresenceRecv&)> onRosterPresence;
    // ---- Group chat rooms, meetings and conferences ----
    std::function<void(const GroupChatRoomInfo&)> roomInfo;
    std::function<void(const GroupChatRoomRecvEvent&)> roomEvent;
    std::function<void(const GroupChatRoomRecvMessage&)> roomMessage;
    std::function<void(const GroupChatRoomRecvChatMarker&)> roomMarker;
    std::function<void(const GroupChatRoomRecvReactions&)> roomReactions;
    std::function<void(const GroupChatRoomRecvPinnedMessages&)> roomPins;
    std::function<void(const GroupChatRoomRecvPublishedPinnedMessage&)> roomPinPublished;
    std::function<void(const GroupChatRoomRecvRetractedPinnedMessage&)> roomPinRetracted;
    std::function<void(const MUCPresence&)> mucPresence;
    // A marker from the user into a room, and the unread count of a chat the user has read.
    std::function<void(const std::string& roomName, const std::string& marker, const std::string& markedId)>
        sendRoomMarker;
    std::function<void(int count, uint64_t timeMs, bool isGroup, const UID& chat)> chatUnread;
    // ---- Local TCP API, call quality, clinic ----
    std::function<void(const std::string& account, const std::string& body)> tcpTextReceived;
    std::function<void(const std::string& account, const std::string& callId, int64_t expiryMs)> waitingRoomTag;
    std::function<void()> clinicSignIn;
    // The account is a patient of one of the user's clinic platforms ("<platform>+..."): its
    // waiting-room notices, priority included, speak for that platform.
    std::function<bool(const std::string& account)> clinicPatient;
    // ---- Sign-out, and the box that tells the user why (on a worker of its own) ----
    std::function<void(const std::string& text, const std::string& title)> showMessage;
    std::function<void(bool clearSavedSignIn, bool deleteLocalData)> logout;

    // The sign-out and message box of the program (the defaults at start).
    static VisitorServices Defaults();

    ZUMI_SLOTS(VisitorServices, onRosterItem, onRoster, onRosterPresence, roomInfo,
               roomEvent, roomMessage, roomMarker, roomReactions, roomPins, roomPinPublished,
               roomPinRetracted, mucPresence, sendRoomMarker, chatUnread, tcpTextReceived, waitingRoomTag,
               clinicSignIn, clinicPatient, showMessage, logout)
};

// The text and clean-up of a disconnection shown to the user; empty text for an ordinary one.
struct DisconnectNotice {
    std::string text;
    bool deleteLocalData = false;
};
DisconnectNotice NoticeForDisconnect(uint32_t reason);
// "<product> Login", translated once.
const std::string& LoginBoxTitle();

class XMPPEventVisitorInterface {
public:
    explicit XMPPEventVisitorInterface(std::weak_ptr<Processor> processor) : processor_(std::move(processor)) {}
    virtual ~XMPPEventVisitorInterface() = default;

    // Slots 0 to 37, in slot order.
    virtual int operator()(const NewStreamEvent&) = 0;                     // 0
    virtual int operator()(const DisconnectionEvent& e);                   // 1
    virtual int operator()(const ConnectionEvent& e);                      // 2
    virtual int operator()(const PresenceRecv&) = 0;                       // 3
    virtual int operator()(const MessageEventRecv&) = 0;                   // 4
    virtual int operator()(const ChatStateRecv&) = 0;                      // 5
    virtual int operator()(const MUCPresence& e);                          // 6
    virtual int operator()(const GroupChatRoomItemsRecv&) { return 0; }    // 7
    virtual int operator()(const RetractedPinnedMessageByNameRecv&) { return 0; }  // 8
    virtual int operator()(const PublishedPinnedMessageByNameRecv&) { return 0; }  // 9
    virtual int operator()(const PinnedMessagesByNameRecv&) { return 0; }  // 10
    virtual int operator()(const GroupChatRoomRecvExtra&) { return 0; }    // 11
    virtual int operator()(const MeetingChatMessageRecv&) { return 0; }    // 12
    // The room configuration handler applies each affiliation list to the room table itself, on
    // the receive thread, so the list never queues as an event.
    virtual int operator()(const GroupChatRoomRecvAffiliation&) { return 0; }  // 13
    virtual int operator()(const GroupChatRoomInfo& e);                    // 14
    virtual int operator()(const TerminationEvent&);                       // 15
    virtual int operator()(const TestResponderRecv& e);                    // 16
    virtual int operator()(const SleepEvent&);                             // 17
    virtual int operator()(const RetractedPinnedMessageRecv& e) { return RetractedPinnedMessageRecvHook(e); }  // 18
    virtual int operator()(const PublishedPinnedMessageRecv& e) { return PublishedPinnedMessageRecvHook(e); }  // 19
    virtual int operator()(const PinnedMessagesRecv& e) { return PinnedMessagesRecvHook(e); }  // 20
    virtual int operator()(const ReactionsRecv& e) { return ReactionsRecvHook(e); }            // 21
    virtual int operator()(const ChatMarkerRecv& e);                       // 22
    virtual int operator()(const SubscriptionRequestRecv& e);              // 23
    virtual int operator()(const MessageRecv& e);                          // 24
    virtual int operator()(const GroupChatRoomRecvRetractedPinnedMessage& e);  // 25
    virtual int operator()(const GroupChatRoomRecvPublishedPinnedMessage& e);  // 26
    virtual int operator()(const GroupChatRoomRecvPinnedMessages& e);      // 27
    virtual int operator()(const GroupChatRoomRecvReactions& e);           // 28
    virtual int operator()(const GroupChatRoomRecvChatMarker& e);          // 29
    virtual int operator()(const GroupChatRoomRecvMessage& e);             // 30
    virtual int operator()(const GroupChatRoomRecvPresence& e);            // 31
    virtual int operator()(const GroupChatRoomRecvErr&) { return 0; }      // 32
    virtual int operator()(const GroupChatRoomRecvEvent& e);               // 33
    virtual int operator()(const RosterItemRecv& e);                       // 34
    virtual int operator()(const RosterRecv& e);                           // 35
    virtual int operator()(const RosterPresenceRecv& e);                   // 36
    virtual int operator()(const FunctionEvent& e);                        // 37

    // Hooks 38 to 43: the chat windows.
    virtual int MessageRecvHook(const MessageRecv& message, MessageClass messageClass) = 0;  // 38
    virtual int ReceiveMarker(const ChatMarkerRecv&) = 0;                                   // 39
    virtual int ReactionsRecvHook(const ReactionsRecv&) = 0;                                // 40
    virtual int PinnedMessagesRecvHook(const PinnedMessagesRecv&) = 0;                      // 41
    virtual int PublishedPinnedMessageRecvHook(const PublishedPinnedMessageRecv&) = 0;      // 42
    virtual int RetractedPinnedMessageRecvHook(const RetractedPinnedMessageRecv&) = 0;      // 43

    // The second half of slot 24, once the sender is known: hook 38 and the receipts. The
    // worker calls it on its own thread, in the message's place among the events.
    void DeliverResolvedMessage(const MessageRecv& message, MessageClass messageClass, bool resolved);

    // How slot 24 hands the sender's resolution to the worker: start(account, server, done)
    // calls done(resolved) at once or later on any thread. Unset: resolved in place.
    using Resolver = std::function<void(const std::string& account, const std::string& server,
                                        std::function<void(bool)> done)>;
    void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }

protected:
    std::shared_ptr<Processor> LockProcessor() const { return processor_.lock(); }

private:
    std::weak_ptr<Processor> processor_;
    Resolver resolver_;
};

}  // namespace XMPP
