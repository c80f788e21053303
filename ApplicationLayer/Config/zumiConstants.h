#pragma once
// Fixed texts the client compares byte for byte or sends as they are: analytics queue and
// event names, XMPP namespaces, special names, service defaults and call tester files.
// Secrets are not here: see zumiBuiltInSecrets.h.
#include <string>
#include <vector>

#include "Tools/Text/ZumiRegex.h"

namespace zumi::constants {

// Analytics queues.
inline constexpr char kQueueAnalytics[] = "analytics";
inline constexpr char kQueueConnectionStats[] = "connection_stats";
inline constexpr char kQueueCqSysInfo[] = "cq_sys_info";
inline constexpr char kQueueCqCallInfo[] = "cq_call_info";
inline constexpr char kQueueCqJvbStats[] = "cq_jvb_stats";
inline constexpr char kQueueCqCxnStart[] = "cq_cxn_start";
inline constexpr char kQueueClientUiClick[] = "client_ui_click";
inline constexpr char kQueueLogFunnel[] = "logfunnel";
inline constexpr char kQueueClientSurveyFeedback[] = "client_survey_feedback";
inline constexpr char kQueueZodezuEvents[] = "zodezu_events";

// Named events; each travels on kQueueZodezuEvents in the field "event_name".
inline constexpr char kEventVisitTake[] = "zodezu_event_visit_take";
inline constexpr char kEventVisitClose[] = "zodezu_event_visit_close";
inline constexpr char kEventVisitMove[] = "zodezu_event_visit_move";
inline constexpr char kEventTrackedUserNotPresentOnJoin[] = "zodezu_event_tracked_user_not_present_on_join";
inline constexpr char kEventVideoBridgeInit[] = "zodezu_event_video_bridge_init";
inline constexpr char kEventVideoBridgeConnected[] = "zodezu_event_video_bridge_connected";
inline constexpr char kEventVideoBridgeDisconnected[] = "zodezu_event_video_bridge_disconnected";
inline constexpr char kEventVideoBridgeFailure[] = "zodezu_event_video_bridge_failure";
inline constexpr char kEventVideoBridgeClose[] = "zodezu_event_video_bridge_close";
inline constexpr char kEventVideoBridgeChannelDisconnected[] = "zodezu_event_video_bridge_channel_disconnected";
inline constexpr char kEventVideoBridgeWebSocketFail[] = "zodezu_event_video_bridge_web_socket_fail";
inline constexpr char kEventVideoBridgeWebSocketError[] = "zodezu_event_video_bridge_web_socket_error";
inline constexpr char kEventRemovedFromMeeting[] = "zodezu_event_removed_from_meeting";
inline constexpr char kEventMeetingEndedByOwner[] = "zodezu_event_meeting_ended_by_owner";
inline constexpr char kEventDialOut[] = "zodezu_event_dial_out";
inline constexpr char kEventStartAppShare[] = "zodezu_event_start_app_share";
inline constexpr char kEventStopAppShare[] = "zodezu_event_stop_app_share";
inline constexpr char kEventRequestRemoteControl[] = "zodezu_event_request_remote_control";
inline constexpr char kEventStopRemoteControl[] = "zodezu_event_stop_remote_control";
inline constexpr char kEventEchoConnectionTimeout[] = "zodezu_event_echo_connection_timeout";
inline constexpr char kEventWebrtcP2pRaceCondition[] = "zodezu_event_webrtc_p2p_race_condition";
inline constexpr char kEventNetworkStability[] = "zodezu_event_network_stability";
inline constexpr char kEventSetLoginUuid[] = "zodezu_event_set_login_uuid";
inline constexpr char kEventRequestInstallNow[] = "zodezu_event_request_install_now";
inline constexpr char kEventRequestUpdateRemindMe[] = "zodezu_event_request_update_remind_me";
inline constexpr char kEventRequestUpdateExit[] = "zodezu_event_request_update_exit";
inline constexpr char kEventPostLoginParamFail[] = "zodezu_event_post_login_param_fail";
inline constexpr char kEventRequestUpdateRequired[] = "zodezu_event_request_update_required";
inline constexpr char kEventFetchRegion[] = "zodezu_event_fetch_region";
inline constexpr char kEventFirebaseConnectorError[] = "zodezu_event_firebase_connector_error";
inline constexpr char kEventAcknowledgeWrMessages[] = "zodezu_event_acknowledge_wr_messages";
inline constexpr char kEventDisconnectedEvent[] = "zodezu_event_disconnected_event";

// XMPP namespaces and disco features.
inline constexpr char kNsEntityTime[] = "urn:xmpp:time";
inline constexpr char kNsMam[] = "urn:xmpp:mam:2";
inline constexpr char kNsChatMarkers[] = "urn:xmpp:chat-markers:0";
inline constexpr char kNsHints[] = "urn:xmpp:hints";
inline constexpr char kNsCsi[] = "urn:xmpp:csi:0";
inline constexpr char kNsPush[] = "urn:xmpp:push:0";
inline constexpr char kNsStanzaId[] = "urn:xmpp:sid:0";
inline constexpr char kNsReactions[] = "urn:xmpp:reactions:0";
inline constexpr char kNsPins[] = "urn:x-zumi:pins:0";
inline constexpr char kNsResultSet[] = "http://jabber.org/protocol/rsm";
inline constexpr char kNsAdHocCommands[] = "http://jabber.org/protocol/commands";
inline constexpr char kNsJingleRtpAudio[] = "urn:xmpp:jingle:apps:rtp:audio";
inline constexpr char kNsJingleRtpVideo[] = "urn:xmpp:jingle:apps:rtp:video";
inline constexpr char kNsRtcpMux[] = "urn:ietf:rfc:5761";
inline constexpr char kNsSdpGrouping[] = "urn:ietf:rfc:5888";
inline constexpr char kNsRtx[] = "urn:ietf:rfc:4588";
inline constexpr char kNsJitsiAudio[] = "http://jitsi.org/jitmeet/audio";
inline constexpr char kNsJitsiVideo[] = "http://jitsi.org/jitmeet/video";
inline constexpr char kNsJitsiTcc[] = "http://jitsi.org/tcc";
inline constexpr char kNsJitsiSsrcRewriting[] = "http://jitsi.org/ssrc-rewriting-1";
inline constexpr char kNsJitsiSourceName[] = "http://jitsi.org/source-name";
inline constexpr char kNsJitsiOpusRed[] = "http://jitsi.org/opus-red";
inline constexpr char kNsJitsiReceiveMultipleVideoStreams[] = "http://jitsi.org/receive-multiple-video-streams";
inline constexpr char kNsShareDesktopRequest[] = "zumi:sharedesktop-request";
inline constexpr char kNsShareDesktopResponse[] = "zumi:sharedesktop-response";
inline constexpr char kNsP2pWebrtc[] = "zumi:p2p:webrtc";
inline constexpr char kNsP2pWebrtcUnifiedPlan[] = "zumi:p2p:webrtc-unified-plan";
inline constexpr char kNsP2pSession[] = "zumi:p2p:session";

// Rooms, participants and accounts.
inline constexpr char kInitialFocusUserName[] = "focus";
inline constexpr char kRoomMetadata[] = "room_metadata";
inline constexpr char kWaitingRoomName[] = "__waitingRoom__";
inline constexpr char kSystemMessageName[] = "zumisys";
inline constexpr char kNetworkP2pWebrtc[] = "network_p2p_webrtc";
// Account of the echo demo peer; a deployment with its own echo service changes it here.
inline constexpr char kEchoDemoAccountName[] = "echo-demo@zumi.com";
// The service's demo test-call account; web window rules name it by the pattern below, which
// also covers its numbered variants.
inline constexpr char kTestCallAccountName[] = "zumi+testcall";
inline constexpr char kTestCallAccountPattern[] = "zumi+testcall*";

// Conferences on the video bridge.
// Room role names, from visitor up; a role is compared with them byte for byte.
inline const std::string kParticipantRoleNames[4] = {"visitor", "participant", "moderator", "invalid"};
// The room role text of a ZumiMeetingRole value (0 none ... 4 invalid); "invalid" outside.
const std::string& MeetingRoleText(int role);
// Video types of a conference source ("videoType"); any other value is neither.
inline const std::string kVideoTypeCamera = "camera";
inline const std::string kVideoTypeDesktop = "desktop";
// The features the conference presence announces.
inline const std::vector<std::string> kConferenceFeatures = {
    "zumi:p2p:webrtc-unified-plan", "http://jitsi.org/source-name", "http://jitsi.org/receive-multiple-video-streams"};
// The domain on which only the bridge deployment's recorder and transcriber sign in; the
// server's "hiddenDomain" parameter replaces it.
inline const std::string kBuiltInHiddenDomain = "recorder.zumi.com";
// Subject of the message that moves the user into another breakout room on the user's own
// request.
inline const std::string kAdHocMoveSubject = "zumi/ad-hoc-move";

// Service defaults of the deployment; replaced at run time by install values and
// server parameters.
inline constexpr char kBuiltInXmppDomain[] = "zumi.com";
inline constexpr char kBuiltInWebServiceHost[] = "app.zumi.com";

// Call tester: the local test media player and the files it is asked to play.
inline constexpr char kCallTesterPlayerProgram[] = "C:\\VideoPlayer\\MPTest.exe";
inline constexpr char kCallTesterPlayerFolder[] = "C:\\VideoPlayer\\";
inline constexpr char kCallTesterPlayerBaseUrl[] = "http://127.0.0.1:8021/";
inline constexpr char kCallTesterIntroFile[] = "intro.wmv";
inline constexpr char kCallTesterFailureFile[] = "failure.wmv";
inline constexpr char kCallTesterDummyFile[] = "dummy.mkv";

// List separators ("[;]+" between entries, "[,]+" between fields), compiled once.
const std::regex& SemicolonSeparator();
const std::regex& CommaSeparator();

// The fields between separator runs; a run of separators never yields an empty field
// between its members.
std::vector<std::string> SplitAt(const std::string& text, const std::regex& separator);

// Address book: priority of a presence status code (0 for a code outside the table),
// and the status shown for a contact from the statuses of its resources.
int PresencePriority(int statusCode);
int PickShownPresence(std::vector<int> statusCodes);

}  // namespace zumi::constants
