#pragma once
// What the rest of the client asks the session to do: requests queued with PushRequest and
// executed one at a time on the sender thread, under the session mutex. Each kind's executor
// returns 0 when it was carried out (or there was nothing to do) and -1 when it refused.
// The room kinds join this list with the rooms.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gloox/jid.h>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/DirectorySearch.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Rooms/RoomRequests.h"

namespace XMPP {

// ---- Rich parts of a chat message (one child each of the XHTML-IM body) ----

struct ChatImagePart {
    std::string source;
    std::string alt;
};
struct ChatFilePart {
    std::string address;
    std::string downloadName;
    std::string mimeType;
    int32_t size = 0;
};
struct ChatReferencePart {
    std::string user;
    int32_t begin = 0;
    int32_t end = 0;
    std::string uri;
    std::string type;
};
struct ChatReplyPart {
    std::string id;
    std::string to;
    std::string senderName;
    std::string messageType;
    std::string preview;
    std::string thumbnail;
};
// Index 0 image, 1 file, 2 reference, 3 reply.
using ChatContentPart = std::variant<ChatImagePart, ChatFilePart, ChatReferencePart, ChatReplyPart>;

// ---- The kinds ----

// Does nothing: wakes a waiting sender (to see a cleared run flag) or a reconnect countdown.
struct NoopReq {};

// A closure that runs on the sender thread with the session mutex held and may call gloox.
struct FunctionReq {
    std::function<void()> function;
    std::string name;  // for log lines
};

// Asks the server to forget a sign-in token (token and series of a token sign-in).
struct InvalidateTokenReq {
    std::string token;
    std::string series;
};

// A one-to-one chat message. The subjects "presencequery" and "presencereply" travel as
// normal messages and are not archived.
struct ChatReq {
    UID to;
    std::string subject;
    std::string body;
    std::string thread;     // empty: a new thread
    std::string messageId;  // empty: the library's next id
    std::vector<ChatContentPart> parts;
    int32_t markable = 0;
    int32_t priority = 0;
    int32_t alertIntervalSec = 0;  // with priority
    std::string expiry;            // with priority
    std::string waitingRoomCallId;
    std::string waitingRoomExpiry;
    // Set by the session on a message that went out on a stream lost before the server
    // acknowledged it: sent once more with the same id (the peer drops a duplicate), and not
    // archived again.
    bool resend = false;
};

// A directed available presence with the status "ack": asks the target's client to announce
// its presence.
struct PresenceQueryReq {
    UID target;
};

// The own presence.
struct SetPresenceReq {
    PresenceKind kind = PresenceKind::Available;
};

// A message event (XEP-0022) about one of the peer's messages.
struct MessageEventReq {
    UID peer;
    std::string messageId;
    int32_t kind = 0;  // MessageEvent
};

// A chat state notification (XEP-0085); a repeated state is not sent again.
struct ChatStateReq {
    UID peer;
    int32_t state = 0;  // ChatState
};

// Client state indication (XEP-0352): inactive while the user is away, active again.
struct BlockPresenceReq {};
struct UnblockPresenceReq {};

// Asks the session to disconnect, then ends the sender thread.
struct EndReq {};

// Message carbons (XEP-0280) for this resource.
struct EnableCarbonsReq {};

// The server's clock (XEP-0202); an empty address means the server.
struct EntityTimeReq {
    std::string address;
};

// STUN and TURN servers (XEP-0215) of the own server.
struct ExternalServiceDiscoveryReq {};

// The demo test responder for the signed-in account.
struct TestResponderReq {
    std::string accountName;
};

// A new sign-in token pair for the current one.
struct LoginTokenReq {
    std::string token;
    std::string series;
};

// Push registration with the device token.
struct PushRegisterReq {
    std::string token;
    std::string node;
};

// ---- Roster ----

// Adds the contact to a roster group (when given) and subscribes to its presence unless a
// subscription or our own request exists.
struct SubscribeReq {
    UID contact;
    std::string group;
    std::string message;  // the subscription request's status text
};

// Takes the contact out of the group (an empty group: out of every group); a contact left
// without a group is unsubscribed and removed. Contact 0: every member of the group.
struct UnsubscribeReq {
    UID contact;
    std::string group;
};

// Moves a contact from one roster group to another.
struct MoveReq {
    UID contact;
    std::string targetGroup;
    std::string sourceGroup;
};

// Answers a contact request: "subscribed" or "unsubscribed".
struct SubscriptionAckReq {
    gloox::JID requester;
    bool accept = false;
};

// ---- The server's message archive ----

struct ArchiveStatusReq {};

// The archive's preferences: a default policy ("always", "never", "roster"; empty keeps the
// server's) and the addresses always and never archived.
struct ArchivePreferenceReq {
    std::string defaultPolicy;
    std::vector<std::string> always;
    std::vector<std::string> never;
};

// One page of the own archive (`address` the peer, empty: every chat). The query id is also
// the IQ's id.
struct ArchiveChatContentReq : ArchiveQueryRecord {};

// How many results a page of the own archive asks for `requested` messages: one chat's page
// holds markers too, so twice the messages, at least 20; the page of every chat as asked.
inline int32_t ChatContentQueryMaximum(const std::string& address, int32_t requested) {
    if (address.empty()) return requested;
    const int64_t m = 2 * static_cast<int64_t>(requested);
    return m < 20 ? 20 : m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
}

// Deletes the server's archive of one chat, or of one room.
struct ArchiveDeleteReq {
    std::string peer;
};
struct ArchiveDeleteMUCReq {
    std::string room;
};

// ---- Push notifications ----

// Enables pushes at the push service named by the registration's answer ("aes-gcm").
struct PushEnableReq {
    std::string service;
    std::string node;
    std::string secret;
    std::string deviceUuid;
    std::string encryptionKey;
};

// ---- Calls, desktop sharing and meetings ----

// The older call invitation. The endpoint and peer record stay in this process (log line and
// extension object); they are never written into the stanza.
struct CallRequestLegacyReq {
    UID callee;
    std::string publicName;  // bytes
    uint32_t myCallId = 0;
    uint32_t remoteCallId = 0;
    uint32_t holdTime = 0;
    std::string peerKey;  // bytes
    ZumiUdpAddressSet endpoint;
    ZumiLegacyPeerRecord peer;
};

struct CallRejectReq {
    UID caller;
    uint32_t myCallId = 0;
    uint32_t remoteCallId = 0;
};

// Asks a participant to share the desktop, or withdraws the request.
struct ShareDesktopReq {
    UID target;
    bool cancel = false;
};

struct ShareDesktopResponseReq {
    UID requester;
    bool accept = false;
};

// Tells the server that a meeting ended for this client.
struct MeetingLeaveReq {
    std::string meetingId;
    std::string sessionId;
};

// ---- Other services ----

// A stanza given as XML text. It is parsed and sent as a stanza; text that is not exactly one
// message, presence or IQ element is refused.
struct XmlMessageReq {
    std::string xml;
};

// A search of the user directory ("vjud." and the own domain); the result reaches `result`
// with the request id.
struct SearchReq {
    std::string requestId;
    std::string account;
    std::string first;
    std::string last;
    std::string nick;
    std::string email;
    std::string orgname;
    std::string orgunit;
    SearchCallback result;
};

// A report to the service (its log, the client's address, the kind of report).
struct ReportServiceReq {
    std::string ipAddress;
    std::string type;
    std::string serviceLog;
};

// A call for the service's call log.
struct CallLogReq {
    std::string type;
    std::string destination;
    std::string duration;
};

// A room request (invite, quit, affiliation lists, configuration…).
struct RoomReq {
    RoomRequest kind;
};

// A message to a room: an empty room sends to the room of the current video-bridge meeting
// (its meeting chat, else its conference room, else the call's room).
struct MUCSendChatReq {
    std::string room;  // bare address
    std::string subject;
    std::string body;
    std::string messageId;
    std::vector<ChatContentPart> parts;
    int32_t markable = 0;
};

// A chat marker (XEP-0333) or reactions (XEP-0444) to a room, kept by the room's archive.
struct MUCChatMarkerReq {
    std::string room;
    std::string markerType;
    std::string markedId;
    std::string messageId;
    std::string subject;
};
struct MUCReactionsReq {
    std::string room;
    std::vector<std::string> reactions;
    std::string reactedId;
    std::string messageId;
    std::string subject;
};

// The archived chat markers of a one-to-one chat (`peer`) or of a room (`room`); the query id
// is also the IQ's id, and the results go where the archive's other results of that chat go.
struct ChatMarkerQueryReq {
    std::string queryId;
    std::string room;  // bare address
    std::string peer;  // bare address
    int32_t maximum = 0;
};

using Request = std::variant<NoopReq, FunctionReq, InvalidateTokenReq, ChatReq, PresenceQueryReq, SetPresenceReq,
                             MessageEventReq, ChatStateReq, BlockPresenceReq, UnblockPresenceReq, EndReq,
                             EnableCarbonsReq, EntityTimeReq, ExternalServiceDiscoveryReq, TestResponderReq,
                             LoginTokenReq, PushRegisterReq, SubscribeReq, UnsubscribeReq, MoveReq,
                             SubscriptionAckReq, ArchiveStatusReq, ArchivePreferenceReq, ArchiveChatContentReq,
                             ArchiveDeleteReq, ArchiveDeleteMUCReq, PushEnableReq, CallRequestLegacyReq, CallRejectReq,
                             ShareDesktopReq, ShareDesktopResponseReq, MeetingLeaveReq, XmlMessageReq, SearchReq, RoomReq, ReportServiceReq,
                             CallLogReq, MUCSendChatReq, MUCChatMarkerReq, MUCReactionsReq, ChatMarkerQueryReq>;

// Thrown by an executor to end the sender thread.
struct EndException : std::exception {
    const char* what() const noexcept override { return "XMPP End"; }
};

}  // namespace XMPP
