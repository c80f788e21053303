#pragma once
// The XMPP event variant: everything the session learns from the server (and a few notes the
// program leaves for itself) reaches the client worker as one of these values. The order of
// the alternatives is the contract with the event visitor, which dispatches on the index.
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/Text/zumiTimeConvert.h"

namespace XMPP {

// Calendar time in UTC in the field layout the visitor reads.
using TimeRecord = ZumiSystemTime;
TimeRecord TimeRecordFromMs(uint64_t ms);

// The library's message type, one to one.
enum MessageRecvType : uint32_t {
    kMessageChat = 1,
    kMessageError = 2,
    kMessageGroupchat = 4,
    kMessageHeadline = 8,
    kMessageNormal = 16,
    kMessageInvalid = 32,
};
// An unknown library value is logged and becomes kMessageInvalid.
MessageRecvType ConvertMessageType(int libraryType);

// XEP-0022 message events, and the server's stream-management acknowledgement (64).
enum MessageEvent : uint8_t {
    kEventOffline = 1,
    kEventDelivered = 2,
    kEventDisplayed = 4,
    kEventComposing = 8,
    kEventInvalid = 16,
    kEventCancel = 32,
    kEventServerAck = 64,
};
// An unknown library value is logged and becomes kEventInvalid.
MessageEvent ConvertMessageEvent(int libraryEvent);

// XEP-0085 chat states; the library uses the same numbers (32 invalid).
enum ChatState : uint8_t {
    kChatActive = 1,
    kChatComposing = 2,
    kChatPaused = 4,
    kChatInactive = 8,
    kChatGone = 16,
};
// From the library's value: an unknown one is logged and becomes kChatGone.
ChatState ChatStateFromLibrary(int libraryState);

// ---- Records carried by the events ----

// One roster line: per roster item, or per resource of an item that has resources.
struct RosterEntry {
    std::string user;
    std::string server;
    std::string name;
    int subscription = 0;  // the library's subscription numbering
    std::vector<std::string> groups;
    int presence = 5;  // PresenceRecvType
    std::string resource;
};

// The rich part of a received chat message.
struct ReceivedImage {
    std::string src;
    std::string alt;
};
struct ReceivedFile {
    std::string href;
    std::string download;
    std::string type;
    int64_t size = 0;  // bytes; files pass 2 GiB
};
struct ReceivedMention {
    std::string jid;
    int32_t begin = 0;
    int32_t end = 0;
};
struct ReceivedReply {
    std::string id;
    std::string to;
    std::string originalSenderName;
    std::string originalMessageType;
    std::string originalMessagePreview;
    std::string originalMessageThumbnail;
};
struct ReceivedReferences {
    std::vector<ReceivedMention> mentions;
    std::vector<ReceivedReply> replies;
};
// Index 0 none, 1 image, 2 file, 3 references.
using ReceivedContent = std::variant<std::monostate, ReceivedImage, ReceivedFile, ReceivedReferences>;

// One pinned message as the chat windows show it.
struct PinnedMessage {
    std::string messageId;
    std::string pinnedBy;
    std::string pinnedAt;
    std::string messageTime;
    std::string messageSender;
    uint8_t messageType = 255;  // 0 text, 1 image, 2 file, 255 none
    std::string preview;
    std::string thumbnail;
};

struct MessagePriorityInfo {
    bool present = false;
    int32_t alertIntervalSec = 0;
    int64_t expiryMs = 0;
};

struct WaitingRoomInfo {
    std::string callUuid;
    int64_t expiryMs = 0;
};

// ---- The alternatives, in their fixed order ----

struct FunctionEvent {                         // 0
    std::function<void()> function;
};
struct MessageRecv {                           // 1
    MessageRecvType type = kMessageInvalid;
    UID peer;
    std::string subject;
    std::string body;
    std::string thread;
    std::string messageId;
    bool carbon = false;
    // The user's own message sent from this client by a way other than its chat window (the
    // local API): shown in the open chat as her own, not told back as received.
    bool sentHere = false;
    UID sender;
    TimeRecord time{};
    bool markable = false;
    // The message events (offline, delivered, displayed, composing bits) its sender asked
    // for; only those are raised back.
    uint8_t eventsAsked = 0;
    MessagePriorityInfo priority;
    WaitingRoomInfo waitingRoom;
    ReceivedContent content;
};
struct MessageEventRecv {                      // 2
    MessageEvent kind = kEventInvalid;
    UID sender;
    std::string messageId;
};
struct PresenceRecv {                          // 3
    uint32_t kind = 0;
    std::string first;
    std::string second;
};
struct RosterPresenceRecv {                    // 4
    int presence = 5;
    std::string user;
    std::string server;
    std::string resource;
    std::string idleSince;
};
struct RosterRecv {                            // 5
    std::vector<RosterEntry> roster;
};
struct RosterItemRecv {                        // 6
    bool present = true;
    RosterEntry entry;
};
struct SubscriptionRequestRecv {               // 7
    std::string jid;
    std::string message;
};
struct ConnectionEvent {};                     // 8
struct NewStreamEvent {};                      // 9
struct DisconnectionEvent {                    // 10
    uint32_t reason = 0;
};
struct GroupChatRoomRecvEvent {                // 11
    std::string room;
    std::string text;  // the inviter, or the subject of the event
    uint32_t kind = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
};
struct GroupChatRoomRecvErr {                  // 12
    std::string room;
    uint32_t kind = 0;
    uint32_t detail1 = 0;
    uint32_t detail2 = 0;
};
struct GroupChatRoomRecvPresence {             // 13
    std::string room;
    std::string occupant;
    uint32_t affiliation = 0;
    uint32_t role = 0;
    uint32_t flags = 0;
    TimeRecord time{};
    int32_t status = 200;  // the address-book status of the presence
};
struct GroupChatRoomRecvMessage {              // 14
    std::string room;
    std::string sender;
    std::string body;
    std::string messageId;
    std::string stanzaId;
    TimeRecord time{};
    ReceivedContent content;
    // The sender is the occupant's room address: its real address was not known.
    bool senderUnverified = false;
    // The sender asks for chat markers ("markable").
    bool markable = false;
    // Sent earlier and handed on with a delay stamp (the room's history on joining).
    bool delayed = false;
};
struct ChatMarkerRecv {                        // 15
    UID peer;
    std::string subject;
    std::string thread;
    std::string markedId;
    bool carbon = false;
    TimeRecord time{};
    std::string marker;
};
struct ReactionsRecv {                         // 16
    UID peer;
    std::string subject;
    std::string thread;
    std::string reactedId;
    bool carbon = false;
    TimeRecord time{};
    std::vector<std::string> reactions;
};
struct GroupChatRoomRecvChatMarker {           // 17
    UID room;
    std::string occupant;
    std::string subject;
    std::string thread;
    std::string markedId;
    bool carbon = false;
    TimeRecord time{};
    std::string marker;
};
struct GroupChatRoomRecvReactions {            // 18
    UID room;
    std::string occupant;
    std::string subject;
    std::string thread;
    std::string reactedId;
    bool carbon = false;
    TimeRecord time{};
    std::vector<std::string> reactions;
};
struct ChatStateRecv {                         // 19
    UID sender;
    ChatState state = kChatGone;
};
struct SleepEvent {};                          // 20
struct TestResponderRecv {                     // 21
    std::string text;
};
struct TerminationEvent {};                    // 22
struct GroupChatRoomInfo {                     // 23
    std::string room;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    std::string title;
    bool persistent = false;
};
struct RoomAffiliation {
    std::string jid;
    uint32_t affiliation = 0;
};
struct GroupChatRoomRecvAffiliation {          // 24
    std::string room;
    std::vector<RoomAffiliation> members;
};
// A chat marker in a meeting chat room (meeting chat messages with a body go to the meeting
// chat directly).
struct MeetingChatMessageRecv {                // 25
    std::string sender;  // account name
    std::string subject;
    std::string markedId;
    TimeRecord time{};
    std::string marker;
};
struct GroupChatRoomRecvExtra {                // 26
    std::string room;
};
struct GroupChatRoomItemsRecv {                // 27
    std::string room;
    std::vector<std::string> items;
};
struct MUCPresence {                           // 28
    std::string room;
    std::string occupant;  // real address
    std::string nick;
    int presence = 5;
    uint32_t affiliation = 0;
    uint32_t role = 0;
    std::vector<std::string> extensions;  // the extension elements as XML text
    uint32_t flags = 0;                   // of the MUC user element
    std::string status;
    std::string componentVersion;
    std::string displayNick;  // the "nick" element
    int octoState = 0;        // 0 absent, 1 "true", 2 any other value
    int bridgeCount = 0;
    std::string actor;         // who kicked the occupant, when the room says
    std::string reason;        // the MUC user element's reason (a kick's, an affiliation or role change's)
    // The client software the presence names (its XEP-0092 element), when it names one.
    bool hasSoftware = false;
    std::string softwareName;
    std::string softwareVersion;
    std::string softwareOs;
    bool redelivered = false;  // set only on a copy the conference hands itself again later
};
struct PinnedMessagesRecv {                    // 29
    UID peer;
    std::vector<PinnedMessage> pins;
};
struct PublishedPinnedMessageRecv {            // 30
    UID peer;
    PinnedMessage pin;
};
struct RetractedPinnedMessageRecv {            // 31
    UID peer;
    std::string pinId;
};
struct GroupChatRoomRecvPinnedMessages {       // 32
    UID room;
    std::vector<PinnedMessage> pins;
};
struct GroupChatRoomRecvPublishedPinnedMessage {  // 33
    UID room;
    PinnedMessage pin;
};
struct GroupChatRoomRecvRetractedPinnedMessage {  // 34
    UID room;
    std::string pinId;
};
struct PinnedMessagesByNameRecv {              // 35
    std::string room;
    std::vector<PinnedMessage> pins;
};
struct PublishedPinnedMessageByNameRecv {      // 36
    std::string room;
    PinnedMessage pin;
};
struct RetractedPinnedMessageByNameRecv {      // 37
    std::string room;
    std::string pinId;
};

using Event = std::variant<FunctionEvent, MessageRecv, MessageEventRecv, PresenceRecv, RosterPresenceRecv,
                           RosterRecv, RosterItemRecv, SubscriptionRequestRecv, ConnectionEvent, NewStreamEvent,
                           DisconnectionEvent, GroupChatRoomRecvEvent, GroupChatRoomRecvErr,
                           GroupChatRoomRecvPresence, GroupChatRoomRecvMessage, ChatMarkerRecv, ReactionsRecv,
                           GroupChatRoomRecvChatMarker, GroupChatRoomRecvReactions, ChatStateRecv, SleepEvent,
                           TestResponderRecv, TerminationEvent, GroupChatRoomInfo, GroupChatRoomRecvAffiliation,
                           MeetingChatMessageRecv, GroupChatRoomRecvExtra, GroupChatRoomItemsRecv, MUCPresence,
                           PinnedMessagesRecv, PublishedPinnedMessageRecv, RetractedPinnedMessageRecv,
                           GroupChatRoomRecvPinnedMessages, GroupChatRoomRecvPublishedPinnedMessage,
                           GroupChatRoomRecvRetractedPinnedMessage, PinnedMessagesByNameRecv,
                           PublishedPinnedMessageByNameRecv, RetractedPinnedMessageByNameRecv>;

static_assert(std::variant_size_v<Event> == 38);
// The indices the visitor dispatches on.
static_assert(std::is_same_v<std::variant_alternative_t<1, Event>, MessageRecv>);
static_assert(std::is_same_v<std::variant_alternative_t<8, Event>, ConnectionEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<10, Event>, DisconnectionEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<19, Event>, ChatStateRecv>);
static_assert(std::is_same_v<std::variant_alternative_t<25, Event>, MeetingChatMessageRecv>);
static_assert(std::is_same_v<std::variant_alternative_t<28, Event>, MUCPresence>);
static_assert(std::is_same_v<std::variant_alternative_t<22, Event>, TerminationEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<37, Event>, RetractedPinnedMessageByNameRecv>);

// Disconnect reasons of DisconnectionEvent.
enum DisconnectReason : uint32_t {
    kDisconnectOther = 0,
    kDisconnectUser = 1,
    kDisconnectAuthFailed = 2,
    kDisconnectCredentialsExpired = 3,
    kDisconnectUserRemoved = 4,
    kDisconnectMultipleLogin = 5,
    kDisconnectTooManySessions = 6,
    kDisconnectPolicyViolation = 7,
    kDisconnectOtherConflict = 8,
};

}  // namespace XMPP
