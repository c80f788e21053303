#pragma once
// The client's XMPP wire vocabulary: every namespace, feature, element name and fixed value
// that more than one place sends or compares, defined once. Code names the constant and
// never spells the literal again. gloox's own namespaces (disco, MUC, chat states...) are
// gloox's constants and are not repeated here.
#include <string>
#include <vector>

namespace XMPP {

// ---- The system's own namespaces ----
inline const std::string XMLNS_ZUMI_CALL_REQUEST = "zumi:call-request";
inline const std::string XMLNS_ZUMI_CALL_REQUEST_2 = "zumi:call-request:2";
inline const std::string XMLNS_ZUMI_CALL_RESPONSE = "zumi:call-response";
inline const std::string XMLNS_ZUMI_CALL_REJECT = "zumi:call-reject";
inline const std::string XMLNS_ZUMI_MEETING_REQUEST = "zumi:meeting-request";
inline const std::string XMLNS_ZUMI_MEETING_RESPONSE = "zumi:meeting-response";
inline const std::string XMLNS_ZUMI_MEETING_LEAVE = "zumi:meeting-leave";
inline const std::string XMLNS_ZUMI_SHAREDESKTOP_REQUEST = "zumi:sharedesktop-request";
inline const std::string XMLNS_ZUMI_SHAREDESKTOP_RESPONSE = "zumi:sharedesktop-response";
inline const std::string XMLNS_ZUMI_P2P_WEBRTC = "zumi:p2p:webrtc";
inline const std::string XMLNS_ZUMI_P2P_WEBRTC_UNIFIED_PLAN = "zumi:p2p:webrtc-unified-plan";
inline const std::string XMLNS_ZUMI_P2P_SESSION = "zumi:p2p:session";
inline const std::string XMLNS_ZUMI_UNREAD_COUNTER = "zumi:unread-counter";
inline const std::string XMLNS_ZUMI_MESSAGE_PRIORITY = "zumi:message-priority";
inline const std::string XMLNS_ZUMI_MESSAGE_WAITING_ROOM = "zumi:message-waitingRoom";
inline const std::string XMLNS_ZUMI_LOGIN_TOKEN = "zumi:login-token";
inline const std::string XMLNS_ZUMI_INVALIDATE_TOKEN = "zumi:invalidate-token";
inline const std::string XMLNS_ZUMI_TEST_RESPONDER = "zumi:test-responder";
inline const std::string XMLNS_ZUMI_MAM_DELETE = "zumi:mam-delete";
inline const std::string XMLNS_ZUMI_REPORT_SERVICE = "zumi:report-service";
inline const std::string XMLNS_ZUMI_CALL_LOG = "zumi:call-log";
inline const std::string XMLNS_ZUMI_RECORDING_START = "urn:xmpp:zumirecording:start";
inline const std::string XMLNS_ZUMI_RECORDING_STOP = "urn:xmpp:zumirecording:stop";
inline const std::string XMLNS_ZUMI_PINS = "urn:x-zumi:pins:0";

// ---- Published XMPP extensions held as our own constants ----
inline const std::string XMLNS_ENTITY_TIME = "urn:xmpp:time";                  // XEP-0202
inline const std::string XMLNS_MAM = "urn:xmpp:mam:2";                         // XEP-0313
inline const std::string XMLNS_CHAT_MARKERS = "urn:xmpp:chat-markers:0";       // XEP-0333
inline const std::string XMLNS_HINTS = "urn:xmpp:hints";                       // XEP-0334
inline const std::string XMLNS_CSI = "urn:xmpp:csi:0";                         // XEP-0352
inline const std::string XMLNS_PUSH = "urn:xmpp:push:0";                       // XEP-0357
inline const std::string XMLNS_STANZA_ID = "urn:xmpp:sid:0";                   // XEP-0359
inline const std::string XMLNS_REACTIONS = "urn:xmpp:reactions:0";             // XEP-0444
inline const std::string XMLNS_RSM = "http://jabber.org/protocol/rsm";         // XEP-0059
inline const std::string XMLNS_COMMANDS = "http://jabber.org/protocol/commands";  // XEP-0050
inline const std::string XMLNS_PUBSUB_PUBLISH_OPTIONS = "http://jabber.org/protocol/pubsub#publish-options";  // XEP-0060
inline const std::string XMLNS_JINGLE_RTP_AUDIO = "urn:xmpp:jingle:apps:rtp:audio";
inline const std::string XMLNS_JINGLE_RTP_VIDEO = "urn:xmpp:jingle:apps:rtp:video";
inline const std::string XMLNS_RFC5761 = "urn:ietf:rfc:5761";
inline const std::string XMLNS_RFC5888 = "urn:ietf:rfc:5888";
inline const std::string XMLNS_RFC4588 = "urn:ietf:rfc:4588";
inline const std::string XMLNS_RAYO = "urn:xmpp:rayo:1";                       // XEP-0327
inline const std::string XMLNS_EXTDISCO = "urn:xmpp:extdisco:2";               // XEP-0215
inline const std::string XMLNS_IDLE = "urn:xmpp:idle:1";                       // XEP-0319

// ---- Jingle and MUC/Sub namespaces that stock gloox lacks ----
inline const std::string XMLNS_JINGLE_RTP = "urn:xmpp:jingle:apps:rtp:1";
inline const std::string XMLNS_JINGLE_GROUPING = "urn:xmpp:jingle:apps:grouping:0";
inline const std::string XMLNS_JINGLE_DTLS = "urn:xmpp:jingle:apps:dtls:0";
inline const std::string XMLNS_JINGLE_SSMA = "urn:xmpp:jingle:apps:rtp:ssma:0";
inline const std::string XMLNS_JINGLE_RTCP_FB = "urn:xmpp:jingle:apps:rtp:rtcp-fb:0";
inline const std::string XMLNS_JINGLE_RTP_HDREXT = "urn:xmpp:jingle:apps:rtp:rtp-hdrext:0";
// The msid of an RTP description (RFC 8830's a=msid), as browser Jingle libraries write it.
inline const std::string XMLNS_JINGLE_RTP_MSID = "urn:xmpp:jingle:apps:rtp:msid:0";
inline const std::string XMLNS_JINGLE_DTLS_SCTP = "urn:xmpp:jingle:transports:dtls-sctp:1";
inline const std::string XMLNS_MUC_SUBSCRIPTION = "urn:xmpp:mucsub:0";

// ---- Namespaces and features published by the Jitsi project ----
inline const std::string XMLNS_JITSI_JITMEET = "http://jitsi.org/jitmeet";
inline const std::string XMLNS_JITSI_AUDIO = "http://jitsi.org/jitmeet/audio";
inline const std::string XMLNS_JITSI_VIDEO = "http://jitsi.org/jitmeet/video";
inline const std::string XMLNS_JITSI_TCC = "http://jitsi.org/tcc";
inline const std::string XMLNS_JITSI_SSRC_REWRITING = "http://jitsi.org/ssrc-rewriting-1";
inline const std::string XMLNS_JITSI_SOURCE_NAME = "http://jitsi.org/source-name";
inline const std::string XMLNS_JITSI_OPUS_RED = "http://jitsi.org/opus-red";
inline const std::string XMLNS_JITSI_RECEIVE_MULTIPLE_STREAMS = "http://jitsi.org/receive-multiple-video-streams";
inline const std::string XMLNS_JITSI_FOCUS = "http://jitsi.org/protocol/focus";
inline const std::string XMLNS_JITSI_JIGASI = "http://jitsi.org/protocol/jigasi";
inline const std::string XMLNS_JITSI_COLIBRI = "http://jitsi.org/protocol/colibri";
inline const std::string XMLNS_JITSI_MEET = "http://jitsi.org/jitsi-meet";
inline const std::string XMLNS_JITSI_BUNDLE = "http://estos.de/ns/bundle";  // Jingle bundle marker Jitsi uses

// ---- Values the session, the rooms and chat storage compare or send ----
inline const std::string kSubjectSystemMessage = "systemmessage";
inline const std::string kThreadWaitingRoom = "waitingRoom";
inline const std::string kRoomMetadata = "room_metadata";
inline const std::string kBreakoutRooms = "breakout_rooms";
inline const std::string kBlockedPrivacyList = "ipb";
inline const std::string kDatabaseInfoNamespace = "database:info";
inline const std::string kMarkerMarkable = "markable";

// Breakout-room message types ("type" of breakout_rooms, "event" of the component's JSON).
inline const std::string kBreakoutAdd = "features/breakout-rooms/add";
inline const std::string kBreakoutRemove = "features/breakout-rooms/remove";
inline const std::string kBreakoutMoveToRoom = "features/breakout-rooms/move-to-room";
inline const std::string kBreakoutUpdate = "features/breakout-rooms/update";
inline const std::string kBreakoutRejectMove = "features/breakout-rooms/reject-move";

// ---- Names held by one extension each ----
namespace UnreadCountNames {
inline const std::string kPeer = "peer";  // child of a request, attribute of each counter item
// Unread-type names by type number (0 is unset and has no name).
inline const std::string kGroupChat = "groupchat";  // 1
inline const std::string kChat = "chat";            // 2
inline const std::string kAll = "all";              // 3
inline const std::string kPeerType = "peer";        // 4
}  // namespace UnreadCountNames

namespace BreakoutRoomsNames {
inline const std::string kElement = kBreakoutRooms;
inline const std::string kType = "type";
inline const std::string kSubject = "subject";
inline const std::string kMainRoom = "mainroom";
inline const std::string kBreakoutRoomJid = "breakoutRoomJid";
inline const std::string kParticipantJid = "participantJid";
inline const std::string kRequesterJid = "requesterJid";
inline const std::string kRoomJid = "roomJid";
inline const std::string kReason = "reason";
}  // namespace BreakoutRoomsNames

namespace DialNames {
inline const std::string kDial = "dial";            // in XMLNS_RAYO
inline const std::string kInitiator = "initiator";  // in XMLNS_JITSI_JIGASI
inline const std::string kTo = "to";
inline const std::string kFrom = "from";
inline const std::string kHeader = "header";
inline const std::string kName = "name";
inline const std::string kValue = "value";
inline const std::string kJvbRoomName = "JvbRoomName";
}  // namespace DialNames

namespace FocusNames {
inline const std::string kConference = "conference";  // in XMLNS_JITSI_FOCUS
inline const std::string kRoom = "room";
inline const std::string kFocusJid = "focusjid";
inline const std::string kSessionId = "session-id";
inline const std::string kMachineUid = "machine-uid";
inline const std::string kIdentity = "identity";
inline const std::string kReady = "ready";
inline const std::string kProperty = "property";
inline const std::string kName = "name";
inline const std::string kValue = "value";
inline const std::string kBridgeSession = "bridge-session";
inline const std::string kBridgeSessionId = "id";
inline const std::string kRestart = "restart";
inline const std::string kRegion = "region";
inline const std::string kIceState = "ice-state";
inline const std::string kJsonMessage = "json-message";  // in XMLNS_JITSI_JITMEET
}  // namespace FocusNames

// ---- Filters ----
// "/<stanza>/<element>[@xmlns='<ns>']": an element that is a direct child of the stanza.
std::string Filter(const std::string& stanza, const std::string& element, const std::string& ns);
// "/<stanza>/<step>/.../<element>[@xmlns='<ns>']": an explicit path, never "//", so that the
// cost of matching does not grow with the nesting depth of a hostile stanza.
std::string FilterPath(const std::string& stanza, const std::vector<std::string>& steps,
                       const std::string& element, const std::string& ns);
// Filters joined with "|".
std::string FilterUnion(const std::vector<std::string>& filters);

// ---- Service-discovery features ----
struct FeatureSwitches {
    bool enableP2PLegacy = false;
    bool enableP2PPlanB = false;
    bool enableSsrcRewriting = false;
};
// The features of ours that the session announces when it creates its client.
std::vector<std::string> AnnouncedFeatures(const FeatureSwitches& switches);

// ---- Presence additions and MUC subscription ----
// The feature our MUC service announces for the subscription protocol.
inline const std::string XMLNS_ZUMI_MUC_SUBSCRIPTION = "urn:xmpp:zumimucsub:0";
// The presence type of invisibility (a server that does not take it answers with an error).
inline const std::string kPresenceInvisible = "invisible";

}  // namespace XMPP
