#pragma once
// The client side of a conference on the video bridge: which conference room is joined, its
// participants with their affiliations and roles, the recorder, and the components that
// follow the conference (held weakly, so a component that goes away is simply skipped).
// Changes run on the service's queue "jitsi_meet"; queries run on the caller's thread under
// the state lock and return copies.
#include "ApplicationLayer/Media/zumiJitsiMeetSelectiveMode.h"
#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/MeetingVideoArranger.h"
#include "ApplicationLayer/Media/zumiJitsiMeetMessageOperator.h"
#include "ApplicationLayer/Media/zumiJitsiMeetObserver.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"
#include <gloox/jid.h>
#include "ApplicationLayer/XMPP/Rooms/PresenceExtensions.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "MediaService/zumiWebRTCVideoCapturer.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/dispatch/dispatch.h"

// This client's microphone as the conference reaches it (the audio service's side, filled
// where the program registers its areas); empty members read as unmuted and do nothing.
struct ZumiConferenceMicrophone : RegisteredHooks<ZumiConferenceMicrophone> {
    std::function<bool()> isMuted;
    std::function<void()> mute;
    // The audio devices are held off (another call owns them): no touch tones either.
    std::function<bool()> isAudioSuppressed;

    ZUMI_SLOTS(ZumiConferenceMicrophone, isMuted, mute, isAudioSuppressed)
};

// The conference's media side (the focus's session, the endpoint's negotiation, the tracks):
// told on the service's queue, with the state lock held, of each endpoint made and gone, of
// every reset of the conference and of each participant that leaves.
struct ZumiConferenceMediaHooks : RegisteredHooks<ZumiConferenceMediaHooks> {
    std::function<void(ZumiTransportWebRTC*)> endpointMade;
    std::function<void(ZumiTransportWebRTC*)> endpointGone;
    std::function<void()> conferenceReset;
    std::function<void(const UID&)> participantLeft;
    std::function<void()> participantsChanged;
    // One text on the bridge channel; false when the channel has no way to send it.
    std::function<bool(const std::string&)> sendToBridge;
    // The focus's last offer goes to the endpoint again, with the audio codec now preferred
    // (the service's queue).
    std::function<void()> reapplyRemoteDescription;
    // The local media's broadcast into the conference started (true) or stopped: the local
    // audio goes out only while it runs (the service's queue).
    std::function<void(bool)> broadcastChanged;
    // The microphone's mute changed: the local audio follows it (the service's queue).
    std::function<void()> localAudioMuteChanged;
    // The media side's figures of the conference's endpoint, for the endpoint's analytics
    // events (the service's queue): "bridgeRegion", "isDataChannel", "webSocketURL",
    // "connectedCount", "failedCount", "disconnectedCount", "bridgeChannelRecvCount" and
    // "bridgeChannelDisconnectCount".
    std::function<void(Json::Value&)> endpointFigures;

    ZUMI_SLOTS(ZumiConferenceMediaHooks, endpointMade, endpointGone, conferenceReset, participantLeft,
               participantsChanged, sendToBridge, reapplyRemoteDescription, broadcastChanged,
               localAudioMuteChanged, endpointFigures)
};

// Told on the service's queue each time the local user leaves a conference, after the room
// is forgotten: what waited on that conference (a patient being moved into it) ends with it.
struct ZumiConferenceLeaveNotices : RegisteredHooks<ZumiConferenceLeaveNotices> {
    std::function<void()> conferenceLeft;
};

// What the local user's room presence says, in the order the elements go out: region (twice),
// the subtitle request with its language while one is made, audio and video mute, the source
// information (JSON), one capability per feed, the features, the display name and the
// software version.
struct ZumiConferenceLocalPresence {
    std::string region;
    bool requestingSubtitle = false;
    std::string translationLanguage;
    bool audioMuted = false;
    bool videoMuted = false;
    std::string sourceInfo;
    // The selective mode and the full address of the user's interact partner (empty: none).
    int mode = 0;
    std::string interactJid;
    std::vector<std::pair<int32_t, int32_t>> videoCapabilities;  // feed id, value
    std::vector<std::string> features;
    std::string displayName;
};

// What a participant's room presence says of its media, read from its elements' texts.
struct ZumiConferencePresenceRead {
    std::optional<bool> audioMuted;
    std::optional<bool> videoMuted;
    bool hasSourceInfo = false;
    std::string sourceInfo;  // the source information's JSON text
    // The older single video type element ("camera", "desktop"), when the presence has one.
    std::optional<std::string> videoType;
    std::vector<std::pair<int32_t, int32_t>> videoCapabilities;
    // The selective mode it announces and the full address of the partner it names; mode 0
    // and no address without the element.
    int mode = 0;
    std::string interactJid;
};

// The room requests the service sends (the XMPP operations register the program's side; the
// tests their own). Affiliations are in the XMPP library's order (owner 3, admin 4).
class ZumiJitsiMeetEnvironment : public ZumiHookSlot<ZumiJitsiMeetEnvironment> {
public:
    virtual ~ZumiJitsiMeetEnvironment() = default;
    virtual void MUCKick(const std::string& realJid, const std::string& nick, const std::string& room) = 0;
    virtual void MUCSetAffiliation(const std::string& realJid, int32_t xmppAffiliation, const std::string& room) = 0;
    virtual void MUCSetRoleInRoom(int32_t role, const std::string& room, const std::string& nick) = 0;

    // ---- The conference's own requests (each does nothing unless overridden) ----
    // The presence elements of the XMPP layer for the local presence, and a participant's read
    // back (the service stays below the XMPP layer).
    virtual XMPP::PresenceExtensions PresenceElements(const ZumiConferenceLocalPresence& /*presence*/) { return {}; }
    virtual ZumiConferencePresenceRead ReadPresence(const std::vector<std::string>& /*texts*/) { return {}; }
    // A participant's client software, as its room presence names it, kept with its connection.
    virtual void StoreClientSoftware(const UID& /*peer*/, const std::string& /*os*/, const std::string& /*name*/,
                                     const std::string& /*version*/) {}
    // Asks the focus for the room's conference; exactly one of the callables runs once the
    // focus answers (or fails). Gives an id for ForgetConferenceRequest.
    virtual std::string ConferenceRequest(const std::string& /*room*/, std::function<void(bool)> /*onReady*/,
                                          std::function<void()> /*onFailure*/) {
        return {};
    }
    virtual void ForgetConferenceRequest(const std::string& /*id*/) {}
    // Joins the room as `occupant` (room/nick) with the presence elements; later presences of
    // the same occupant go through SendRoomPresence.
    virtual void JoinConferenceRoom(const std::string& /*occupant*/, int /*show*/,
                                    const XMPP::PresenceExtensions& /*extensions*/) {}
    virtual void SendRoomPresence(const std::string& /*occupant*/, int /*show*/,
                                  const XMPP::PresenceExtensions& /*extensions*/) {}
    virtual void LeaveRoom(const std::string& /*room*/) {}
    // The room's information; `found` tells whether the room exists.
    virtual void RoomInfo(const std::string& /*room*/, std::function<void(bool found)> /*answer*/) {}
    virtual void RequestOwnerList(const std::string& /*room*/) {}
    // A remote-audio mute through the conference's focus.
    virtual void SendMuteRequest(const std::string& /*focus*/, const std::string& /*target*/, bool /*mute*/) {}
    // The server's recorder asked to start (or stop) recording the room of that name.
    virtual void SendRecordingRequest(const std::string& /*roomName*/, bool /*start*/) {}
    // The microphone of this client.
    virtual bool IsMicrophoneMuted() {
        const auto mic = ZumiConferenceMicrophone::Get();
        return mic.isMuted && mic.isMuted();
    }
    virtual void MuteMicrophone() {
        if (const auto mic = ZumiConferenceMicrophone::Get(); mic.mute) mic.mute();
    }
    virtual void ShowAudioMutedNotice(const std::string& /*byName*/) {}
    // The meeting this conference belongs to ends (the room went away).
    virtual void EndMeeting() {}
    // The conference's WebRTC endpoint, made over the connection manager; null when none can be.
    virtual ZumiAutoRef<ZumiTransportWebRTC> MakeEndpoint();
    // Analytics events; without an analytics service each name is logged once.
    virtual void SendAnalyticsEvent(const std::string& name, const Json::Value& extra);
    // The focus dials `destination` (a phone number, or the transcriber) into the room; no
    // answer is awaited.
    virtual void SendDialOut(const std::string& /*focus*/, const std::string& /*destination*/,
                             const std::string& /*room*/) {}
    // Whether the server has the room-metadata component, and a write of one of its entries.
    virtual bool RoomMetadataSupported() { return false; }
    virtual void SetRoomMetadata(const std::string& /*room*/, const std::string& /*key*/, const Json::Value& /*data*/) {}
};

// One participant of the current conference.
struct ZumiJitsiParticipant {
    struct Feed {
        unsigned char feedId = 0;
        FeedType_t feedType = kFeedTypeMainCamera;
        zrtc::scoped_refptr<zrtc::VideoTrackInterface> track;
        std::string text;
        std::string sourceName;
        bool muted = false;
        std::string extra;
    };
    UID uid;
    std::string realJid;  // the participant's own address
    std::string nick;     // its occupant nick, also its endpoint id on the bridge
    std::string displayNick;
    int32_t affiliation = ZUMI_AFFILIATION_NONE;
    int32_t role = ZUMI_ROLE_NONE;
    int status = 1;
    std::vector<Feed> feeds;
    int videoType = 5;  // unknown
    bool announcesSourceNames = false;
    int64_t lastActivitySeconds[2] = {0, 0};
    bool mediaAllowed = true;
    bool audioMuted = true;
    int meetingStatus = 3;  // from the presence kind: 0 available, 1 chat or busy, 2 away, 3 other
    std::map<unsigned char, int32_t> videoCapabilities;
    int64_t joinTime = 0;
    bool connectedToVideoBridge = true;
    // Its endpoint messages reach us over the open bridge channel.
    bool bridgeChannelActive = false;

    // With check off always; otherwise while either activity is less than 10000 s old.
    bool IsBridgeChannelActive(bool check, int64_t nowSeconds) const;
};

class ZumiJitsiMeetService : public ZumiService<ZumiJitsiMeetService> {
    friend class ZumiService<ZumiJitsiMeetService>;

public:
    using MeetingStatusType = ZumiJitsiMeetingStatusType;
    ~ZumiJitsiMeetService() override;

    // A conference room: its node is longer than 6 characters and ends with "_jitsi".
    static bool IsJitsiRoom(const std::string& roomJid);
    // Such a room on this deployment's conference host (the only rooms joined).
    static bool IsConferenceHostRoom(const std::string& roomJid);
    // Runs `work` on the queue with the state lock held.
    void Post(std::function<void(ZumiJitsiMeetService&)> work);
    // The endpoint's status, from the transport's thread.
    void p_PostEndpointStatus(connection_status_enum status);

    void Dispatch(std::function<void()> closure);

    // ---- Joining and leaving (each posts to the queue) ----
    // Only rooms of the conference host are joined.
    void JoinMeeting(const std::string& roomJid, const std::string& nick);
    // full: the whole meeting is left (else the user moves into a breakout room).
    void LeaveMeeting(bool full);
    void SendPresence();
    // Rejoins the joined room under another nick (on the queue).
    void RejoinWithDifferentNick(const std::string& nick);
    // What the next join of `roomJid` uses: another meeting address to show and whether the
    // join information stays hidden.
    void SetJoinOptions(const std::string& roomJid, const std::string& overrideUrl, bool hideJoinInformation);
    struct JoinOptions {
        std::string roomJid;
        std::string overrideUrl;
        bool hideJoinInformation = false;
    };
    JoinOptions GetJoinOptions();
    // The join information of one meeting room (a web command, a clinic visit, a move to a
    // room): the address shown for joining it and whether it is shown at all.
    struct meetingJoinInfo_t {
        std::string roomJid;
        std::string chatJid;
        std::string overrideUrl;
        bool hideJoinInfo = false;
    };
    // The same room without a chat address keeps the one stored; anything else replaces all.
    void SetMeetingJoinInfo(const meetingJoinInfo_t& info);
    meetingJoinInfo_t GetMeetingJoinInfo();
    // The address others join the running conference by: the stored one of its room (or of the
    // breakout rooms' main room), else the meeting site's address of that room.
    std::string GetMeetingJoinUrl();
    // Hidden without a conference, without the main window, or as stored for its room.
    bool IsMeetingJoinInfoHidden();
    // The group chat room tied to the running conference (stored for its room, or for the
    // breakout rooms' main room); empty without a conference or such a room.
    std::string GetMeetingChatJid();
    // The endpoint's selected candidates as the statistics window shows them ("ip:port
    // protocol type(relay)"); empty without a connected endpoint or its statistics.
    std::string GetLocalCandidateInfo();
    std::string GetRemoteCandidateInfo();
    // The statistics window's conference facts. The endpoint's state with its local candidate
    // ("Connected 10.0.0.2:50000 udp host", "Connecting", "Not connected"); the bridge's end of
    // the same connection (its candidate; empty without one); what carries the bridge channel:
    // "" while the endpoint is not connected, "Disconnected", "Data Channel" or "WSS:" and the
    // host of the bridge's WebSocket.
    std::string GetConnectionText();
    std::string GetPeerConnectionText();
    std::string GetBridgeChannelType();
    // The same from its parts (webSocketUrl empty: the data channel carries the channel).
    static std::string BridgeChannelTypeText(bool endpointConnected, bool channelConnected,
                                             const std::string& webSocketUrl);
    // The bridge region chosen for the conference and the focus's resource (state lock).
    std::string GetBridgeRegion();
    std::string GetFocusResource();
    // The participants of the conference, the local user among them once it is in.
    std::set<UID> GetParticipants() { return GetUserIds(); }
    // What the focus said of cascaded bridges (octo) at its last presence.
    bool IsOctoEnabled() {
        std::lock_guard g(stateLock_);
        return octoEnabled_;
    }
    int GetBridgeCount() {
        std::lock_guard g(stateLock_);
        return bridgeCount_;
    }
    static std::string LocalCandidateText(const ZumiWebRTCStats& stats);
    static std::string RemoteCandidateText(const ZumiWebRTCStats& stats);
    // Pure: the join address from the stored information, the conference room, the breakout
    // rooms' main room (empty: none) and the meeting site.
    static std::string JoinUrlFor(const meetingJoinInfo_t& stored, const std::string& conferenceRoom,
                                  const std::string& mainRoom, const std::string& meetBaseUrl);
    static bool JoinInfoHiddenFor(const meetingJoinInfo_t& stored, const std::string& conferenceRoom,
                                  const std::string& mainRoom, bool noMainWindow);
    // The selective modes' state: the meeting's mode and the interact user.
    ZumiJitsiMeetSelectiveModeManager& SelectiveMode() { return selectiveMode_; }
    // A new interact user; 2 s later, if still chosen, its annotations are asked for again.
    void SetInteractUser(const UID& uid);
    // A participant weighed again from the presence the room last gave for him, read when the
    // queue comes to it: one who left meanwhile (or a room left meanwhile) is not brought back.
    void HandleUserJoin(const UID& uid);
    void HandleUserLeave(const UID& uid);
    // Which media flow between the user and a participant, by the selective mode the
    // participant's latest presence announces (all of them for one without a presence).
    ZumiJitsiMeetSelectiveModeManager::MediaFlags GetParticipantMediaFlags(const UID& uid);
    // A phone number dialled into the joined conference (on the queue, while we take part).
    void SendDialOut(const std::string& number);
    // ---- The phone bridge: dial-in information, dial-out and touch tones ----
    using PhoneBridgeSuccess =
        std::function<void(const std::string& meetingJid, const std::string& number, const std::string& pin)>;
    using PhoneBridgeError = std::function<void(const std::string& error)>;
    using DialInNumbers = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // From the cache, or fetched on a worker thread; either callback may run on this thread
    // (the cached answer with the state lock held) or on the worker.
    void GetPhoneBridgeInfo(PhoneBridgeSuccess onSuccess, PhoneBridgeError onError);
    // Stored when meetingJid is the current conference room, else the cache is emptied.
    void SetPhoneBridgeInformation(const std::string& meetingJid, const std::string& number, const std::string& pin);
    // One request each to the number list and the PIN services.
    static DialInNumbers DialInPhoneNumbers();
    static std::string DialInPinNumber(const std::string& meetingJid);
    // The first number of the last "US" entry (letter case aside); empty when none.
    static std::string PickDialInNumber(const DialInNumbers& numbers);
    // The conference PIN service's address for a room: the room's &, #, +, % and spaces
    // escaped so that they stay part of its one parameter.
    static std::string DialInPinQuery(const std::string& serviceUrl, const std::string& meetingJid);
    static bool IsPhoneBridgeNick(const std::string& name);
    // One key of the dial keypad: its tone into the conference (UI thread).
    void InsertDTMF(const std::string& tones);
    // Queue and state lock: the focus is asked to dial `destination`.
    void p_SendDialOutRequest(const std::string& destination);

    // ---- Transcription and subtitles (UI thread) ----
    void SetRequestingTranscribing(bool value);
    void SetRequestingSubtitle(bool value, const std::string& language);
    void InviteTranscriberIfNeeded();
    bool IsTranscribing();
    // The conference's transcriber is in the room (whether or not the room asks for a
    // transcription): it takes the media from the bridge.
    bool IsTranscriberJoined();
    // The conference's recorder is in the room: it too takes the media from the bridge.
    bool IsRecorderPresent();
    // The room's presences: the recorder came (true) or left. The media manager decides its
    // broadcast again.
    void SetRecorderPresent(bool present);
    bool IsRequestingSubtitle();

    void SetAudioMuted(bool muted);
    // The room occupant (its full room address) declined a direct call this side placed to
    // it: no other is offered to it in this meeting.
    void DirectCallDeclined(const std::string& occupant);
    void SetMyDisplayName(const std::string& name);
    void StartBroadcast();
    void StopBroadcast();

    // ---- Outgoing video: one track per local feed sent into the conference ----
    struct outgoingVideoFeedInfo_t {
        unsigned char feedId = 0;
        FeedType_t feedType = kFeedTypeMainCamera;
        zrtc::scoped_refptr<zrtc::VideoTrackInterface> track;
        zrtc::scoped_refptr<ZumiWebRTCVideoCapturer> capturer;
        int32_t width = -1, height = -1;
        int32_t maxFramerate = -1;
        int32_t maxHeight = -1;
        // The source first: the track must not outlive the frames it is fed.
        ~outgoingVideoFeedInfo_t() {
            capturer = nullptr;
            track = nullptr;
        }
    };
    // The bridge senders' threads: made with the sender, fed its samples, dropped with it.
    void AddBroadcastVideoTrack(unsigned char feedId, FeedType_t feedType);
    void RemoveBroadcastVideoTrack(unsigned char feedId);
    void OnBroadcastVideoSample(unsigned char feedId, const ZumiVideoSample& sample);
    // The bridge asks that the feed's video be sent at most this high: recorded with the
    // feed (a track handed to a later endpoint takes it along) and given to the endpoint.
    // False when the feed has no outgoing track or already had that limit.
    bool SetBroadcastVideoMaxHeight(unsigned char feedId, int32_t maxHeight);
    // The media manager's feeds as the presence and the bridge announce them (each posts).
    void SetVideoFeedInfo(unsigned char feedId, FeedType_t feedType, bool muted);
    void SetVideoMuted(unsigned char feedId, bool muted);
    void RemoveVideoFeedInfo(unsigned char feedId);
    // The local cameras' capabilities (feed id to value) as the presence announces them: the
    // table is replaced and the presence sent again (posts). A participant whose client reads
    // no capability packs learns them here.
    void SetVideoCapabilitiesMap(std::map<unsigned char, int32_t> capabilities);
    std::map<unsigned char, int32_t> VideoCapabilitiesMap();
    // The service queue, state lock held: every outgoing track to the endpoint.
    void p_AddTracksToEndpoint();
    // The track of an outgoing feed, null when it has none (tests and the statistics read it).
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> GetBroadcastVideoTrack(unsigned char feedId);
    // "<feed>_<m|a|s|.>" and six random characters of 0-9A-Za-z.
    static std::string MakeVideoTrackId(unsigned char feedId, FeedType_t feedType);
    // The room's presences, as the XMPP event visitor hands them over.
    void OnMUCPresence(const XMPP::MUCPresence& presence);
    // A mute IQ: acted on only when `from` is the joined room's focus (the occupant whose real
    // address the room gave as the focus account of this domain or a subdomain of it).
    void AudioMuteByFocus(const gloox::JID& from, const gloox::JID& actor);
    void MuteUserAudio(const UID& uid);
    void MuteEveryOneElseAudio(const std::set<UID>& spared);
    static bool CanBeMuted(const UID& uid);
    // The signed-in user moderates and the participant's client takes a mute.
    bool CanMuteUser(const UID& uid);
    // The focus's Jingle session arrived (the session's handling records it).
    void p_OnSessionInitiated(const std::string& sessionId);

    // ---- Conference state (any thread) ----
    bool IsFocusRequestCompleted();
    bool IsBroadcasting();
    bool IsAloneInRoom();
    bool HasEndpoint();
    ZumiAutoRef<ZumiTransportWebRTC> GetEndpoint();
    bool IsEndpointConnected();
    // Redundant audio (RED) or plain Opus towards the bridge: a change is stored and logged;
    // the endpoint's audio is not renegotiated in this build (said once).
    void SetPreferAudioRedCodec(bool prefer);
    bool GetPreferAudioRedCodec() const { return preferAudioRed_.load(); }
    std::string GetFocusOccupant();  // room/nick of the focus, empty while none is in the room
    static int EndpointsCreated();
    static int EndpointsClosed();
    // The local presence as it would be sent now, and its elements.
    ZumiConferenceLocalPresence p_BuildLocalPresence();
    XMPP::PresenceExtensions p_BuildPresenceExtensions();

    // ---- Source names (pure) ----
    // "<nick>-v<digits>": the nick; empty when the name has no such form or is over 256 bytes.
    static std::string GetNickFromVideoSourceName(const std::string& sourceName);
    // The nick and the feed id of such a name; false when it has no such form or the number
    // is empty or over 255.
    static bool ParseVideoSourceName(const std::string& sourceName, std::string* nick, unsigned char* feedId);
    // "<feed>_<m|a|s>...": the feed id and its type.
    static bool ParseTrackLabel(const std::string& label, unsigned char* feedId, FeedType_t* type);
    static FeedType_t VideoTypeToFeedType(const std::string& videoType, bool aux);
    static std::string FeedTypeToVideoType(FeedType_t type);
    // n characters of 0-9A-Za-z from the kernel's random source.
    static std::string RandomAlphanumeric(int n);
    // {UID, feed id} of a source name; {null, 255} when unknown.
    std::pair<UID, unsigned char> p_GetVideoFeedFromSourceName(const std::string& sourceName);
    std::string GetUserFeedSourceName(const UID& uid, unsigned char feedId);
    bool GetUserFeedInfo(const UID& uid, const std::string& sourceName, unsigned char* feedId, FeedType_t* type,
                         bool* muted);
    bool GetUserFirstFeed(const UID& uid, unsigned char* feedId, FeedType_t* type);
    std::string GetSourceNameForMsid(const std::string& streamId, const std::string& trackId);
    bool GetSourceFeedInfo(const std::string& streamId, const std::string& trackId, unsigned char* feedId,
                           FeedType_t* type);
    // The bridge endpoint's latest statistics kept to the tracks the participant owns (its
    // streams as the bridge forwards them); none without an endpoint or statistics. From any
    // thread: never asked with a statistics digest's lock held.
    std::shared_ptr<ZumiWebRTCStats> GetUserWebRTCStats(const UID& uid);
    void p_SetMsidOwner(const std::string& streamId, const std::string& trackId, const UID& uid,
                        const std::string& sourceName);
    // Replaces the owner and the source name of every msid at once.
    void p_SetTrackOwners(const std::map<std::string, UID>& owners, const std::map<std::string, std::string>& names);
    void p_OnForwardedSources(const std::set<std::string>& sources);
    std::set<std::string> GetForwardedSources();
    void SetRoomMetaData(const Json::Value& value);
    bool CanToggleSubtitle();
    void p_NotifyTranscriberStatus(bool joined, bool requested);

    // ---- Observers (any thread) ----
    void AddObserver(const std::shared_ptr<JitsiMeetObserverInterface>& observer);
    void RemoveObserver(const JitsiMeetObserverInterface* observer);
    void AddDisplayNickObserver(const std::shared_ptr<JitsiMeetDisplayNickObserverInterface>& observer);
    void RemoveDisplayNickObserver(const JitsiMeetDisplayNickObserverInterface* observer);
    // Calls `raise` on every live observer in order, on this thread, with the observer lock held.
    void RaiseObservers(const std::function<void(JitsiMeetObserverInterface&)>& raise);
    void RaiseDisplayNickObservers(const std::function<void(JitsiMeetDisplayNickObserverInterface&)>& raise);

    // ---- Queries (any thread) ----
    std::string GetMeetingJid();
    // The room joined, else the one whose join waits on the queue; empty for neither. What
    // decides at once whether the conference carries the meeting (the meeting chat's calls
    // between occupants) reads a join asked a moment ago as the conference it will be.
    std::string GetMeetingOrJoiningJid();
    // The recorder's and transcriber's domain: the server's word (its pre-login settings come
    // after this service is made on a first run), else the built-in one.
    std::string GetHiddenDomain() const;
    bool HasUser(const UID& uid);
    std::string GetUserNick(const UID& uid);
    // Found by the participant's real address equal to the UID's full address; None without.
    int32_t GetUserAffiliation(const UID& uid);
    int32_t GetUserRole(const UID& uid);
    bool IsUserModerator(const UID& uid);
    std::set<UID> GetUserIds();
    // The recorder occupant's UID; the null UID while there is none.
    UID GetRecorderUser();
    // The nick a bridge message to the user is addressed to: a participant's, or the recorder's
    // (who has no participant record but is served the drawings); empty for anyone else.
    std::string GetEndpointNick(const UID& uid);
    // The recorder's UID for its nick, the null UID for an unknown nick.
    UID GetUserIdByNick(const std::string& nick);
    // The participant (never the local user, the focus or the recorder) behind an occupant
    // address of the joined room; null for any other address.
    static UID ParticipantBehindOccupant(const gloox::JID& occupant);
    std::string GetMyOccupantJid();
    std::string GetMyDisplayName();
    std::string GetDisplayName(const UID& uid);
    // A participant's display name from the table kept under its own lock, for window titles:
    // windows are made while the conference holds its state lock on another thread.
    std::string GetWindowDisplayName(const UID& uid);
    std::vector<ZumiJitsiParticipant::Feed> GetUserFeedTable(const UID& uid);
    // A remote participant's new window of `feedId` shows his mutes as they stand: a
    // participant muted from the start tells them before the window exists.
    void ShowMutesOnNewWindow(const UID& uid, unsigned char feedId, int window);
    std::map<UID, XMPP::MUCPresence> GetUsers();
    std::set<std::string> GetOwners();
    // The room's owner list as the room answered it.
    void SetOwners(const std::set<std::string>& owners);
    // The status of a participant's record (the alone flag for the signed-in user); none when
    // it has no record.
    bool GetBridgeStatus(const UID& uid, int* status);
    bool IsRemoteVideoMuted(const UID& uid, int feed);

    // ---- Room administration (any thread; each sends one request) ----
    void KickUser(const UID& uid);
    bool SetUserAffiliation(const UID& uid, int32_t affiliation);
    bool GrantModerator(const UID& uid);
    // The signed-in user moderates, the participant does not and is not the phone bridge.
    bool CanMakeHost(const UID& uid);
    // On the queue: the moderator role, then, where the signed-in user owns the room, ownership.
    void MakeHost(const UID& uid);
    // On the queue: the visit chat room is stored, and told, only when it becomes known or
    // is cleared.
    void SetVisitChatRoom(const std::string& roomJid);

    // ---- What the join and the room's presence store ----
    // The room joined under the nick ("" and "" when the conference is left: everything
    // about it is forgotten).
    void p_StoreConference(const std::string& roomJid, const std::string& nick);
    void p_StoreParticipant(const ZumiJitsiParticipant& participant);
    void p_RemoveParticipant(const UID& uid);
    void p_StorePresence(const UID& uid, const XMPP::MUCPresence& presence);
    void p_StoreRecorder(const UID& uid, const std::string& address, const std::string& nick);
    void p_SetAlone(int alone);

    // The XMPP side's entries that this service answers.
    void RegisterMeetingHooks();

    // ---- The bridge's view of the participants (any thread) ----
    bool IsUserConnectedToVideoBridge(const UID& uid);
    // On the queue: the bridge says whether the participant's media reaches it.
    void p_SetUserBridgeConnectivity(const UID& uid, bool active);
    // The participant's endpoint as the bridge last reported it (false for nobody known).
    bool IsUserEndpointActive(const UID& uid) { return IsUserConnectedToVideoBridge(uid); }
    // The conference's endpoint is connected and broadcasting.
    bool IsConferenceConnected() { return IsEndpointConnected() && IsBroadcasting(); }
    // The participant's video source of the feed is muted (false for nobody known).
    bool IsUserVideoMuted(const UID& uid, unsigned char feedId) { return IsRemoteVideoMuted(uid, feedId); }
    // The bridge stopped forwarding the feed's video to this client: it has said which sources
    // it forwards, and this one is not among them.
    bool IsUserVideoSuspended(const UID& uid, unsigned char feedId);
    // Milliseconds since the bridge last began or stopped forwarding the source; none when it
    // never did since the conference began.
    std::optional<uint32_t> SinceForwardingChangedMs(const std::string& sourceName);
    // On the queue: what the bridge forwards now (each source whose forwarding changed is
    // stamped), and the conference's reset (nothing said any more).
    void p_NoteForwardedSources(const std::set<std::string>& sources);
    void p_ClearForwardedSources();
    // The bridge channel is open; the participant is heard on it (false without a record).
    bool IsBridgeChannelConnected();
    bool IsUserBridgeChannelActive(const UID& uid);
    // What the bridge's side of the conference media keeps them by.
    void p_SetBridgeChannelConnected(bool connected);
    // The WebSocket URL taken from the focus; empty while the data channel is the bridge channel.
    void p_SetBridgeWebSocketUrl(const std::string& url) {
        std::lock_guard g(stateLock_);
        bridgeWebSocketUrl_ = url;
    }
    void p_SetUserBridgeChannelActive(const UID& uid, bool active);
    // What the windows ask the bridge to send; each posts to the queue. Wishes for the local
    // user's own feeds are ignored.
    void VideoConstraintsSet(const VideoConstraints& c);
    void VideoConstraintsSet(const U_Feed_ID_type& feed, const VideoConstraints& c);
    void VideoConstraintsRemove(const U_Feed_ID_type& feed);
    void VideoConstraintsAddOnstageSources(const std::set<U_Feed_ID_type>& feeds);
    void VideoConstraintsRemoveOnstageSources(const std::set<U_Feed_ID_type>& feeds);

    // ---- The direct call while two remain (queue) ----
    void p_CheckInitiateP2PConnection();
    void p_StopP2PConnection(const UID& uid, const std::string& nick);

    // ---- For the conference's media side (service queue only, state lock held) ----
    void p_MediaEnsureEndpoint() { p_ensureEndpointCreated(); }
    void p_MediaReplaceEndpoint() {
        p_DestroyEndpoint();
        p_ensureEndpointCreated();
    }
    void p_MediaRejoin() { p_RejoinJitsiMeetingRoom(); }
    // A participant's whole state told again (a source of theirs moved to another owner).
    void p_MediaNotifyUserState(const UID& uid) { p_NotifyUserState(uid); }

protected:
    void OnStop() override;

private:
    ZumiJitsiMeetService();
    // ---- The road of a join (service queue) ----
    void p_JoinMeeting(const std::string& roomJid, const std::string& nick);
    void p_StartJitsiConference(const std::string& roomJid);
    void p_OnFocusAnswered(const std::string& roomJid, uint64_t request, bool sipDialTranscriber);
    void p_performFocusRequestCheck(uint32_t attempt);
    void p_StartSessionInitCheckTimer();
    void p_performSessionInitCheck(uint32_t attempt);
    void p_RejoinJitsiMeetingRoom();
    void p_ResetConference();
    void p_LeaveMeeting(bool full);
    void p_CheckVisitChatExists();
    void p_ensureEndpointCreated();
    void p_ConfigureEndpoint();
    void p_DestroyEndpoint();
    // The figures of the endpoint's analytics events (see ZumiConferenceMediaHooks).
    Json::Value EndpointFigures();
    void p_OnEndpointConnectionStatus(connection_status_enum status);
    void p_SendPresence();
    void p_UpdateAloneStatus();
    void p_BroadcastPing();
    void p_NotifyMeetingStatusChanged(const UID& uid, int status);
    // Room presence.
    void p_OnMUCPresence(const XMPP::MUCPresence& presence);
    bool p_HandleSpecialOccupant(const UID& uid, const XMPP::MUCPresence& presence);
    void p_HandleUserJoin(const UID& uid, const XMPP::MUCPresence& presence);
    void p_HandleUserLeave(const UID& uid, const XMPP::MUCPresence& presence);
    void p_NotifyUserState(const UID& uid);
    void p_ApplySelectiveSending(const UID& uid, bool joined);
    void p_NotifyAudioMuteChanged(const UID& uid, bool muted);
    void p_NotifyVideoFeedMuteChanged(const UID& uid, unsigned char feedId, bool muted);
    void p_NotifyVideoFeedLabelChanged(const UID& uid, unsigned char feedId, FeedType_t type);
    // A feed's announced capabilities: bit 0 is its camera's pan, tilt and zoom.
    void p_NotifyVideoFeedCapabilitiesChanged(const UID& uid, unsigned char feedId, int32_t capabilities);
    void p_NotifyVideoFeedChanges(const UID& uid, const ZumiJitsiParticipant& before, const ZumiJitsiParticipant& after);
    // A participant's source and its video type, for a direct call with it inside the
    // conference: its stream observer maps the call's tracks the same way.
    void p_NotifySourceInfo(const UID& uid, const std::string& sourceName, unsigned char feedId, FeedType_t type,
                            bool muted);
    void p_NotifyVideoTypeChanged(const UID& uid, FeedType_t type);
    // The single video type element of a participant without source names: its one video
    // track moves between feed 0 (camera) and feed 100 (desktop).
    void p_ApplyVideoTypeElement(ZumiJitsiParticipant& record, const std::string& videoType);
    void p_UpdateFeedReceivers(const UID& uid, const std::vector<ZumiJitsiParticipant::Feed>& before,
                               const std::vector<ZumiJitsiParticipant::Feed>& after);
    void p_NotifyDisplayNickChanged(const UID& uid, const std::string& name);
    void p_NotifyAffiliateRoleChanged(const UID& uid, int32_t oldAffiliation, int32_t newAffiliation, int32_t oldRole,
                                      int32_t newRole, const std::string& reason);
    void p_SendMuteRequest(const std::string& target, bool mute);
    void p_AddTrackToEndpoint(FeedType_t feedType, int32_t width, int32_t height, int32_t maxHeight,
                              const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track);
    void p_SendSourceVideoType(unsigned char feedId, FeedType_t feedType, bool muted);
    bool p_IsFocusAddress(const std::string& realJid) const;
    // Runs `work` on the queue after `delay` with the state lock held.
    void p_After(std::chrono::milliseconds delay, std::function<void(ZumiJitsiMeetService&)> work);
    // The interact user changed: the participants either partner concerns are left or joined
    // again, the presence says so and the new partner's annotations are asked for later.
    void OnInteractUserChanged(const UID& oldUser, const UID& newUser);
    std::weak_ptr<ZumiJitsiMeetService> Weak();

    std::shared_ptr<ZumiJitsiParticipant> p_FindByJid(const std::string& realJid);

    std::shared_ptr<zmt::dispatch::sequential_queue> queue_;

    std::recursive_mutex stateLock_;
    std::recursive_mutex observersLock_;
    std::recursive_mutex displayNickObserversLock_;
    std::recursive_mutex localFeedsLock_;
    // The outgoing video feeds: taken by the senders' threads, never around the state lock.
    std::recursive_mutex outgoingFeedsLock_;
    std::map<unsigned char, std::shared_ptr<outgoingVideoFeedInfo_t>> outgoingVideoFeeds_;
    std::recursive_mutex displayNickTableLock_;

    // A conference host's room asked to be joined until the queue takes the join (or a leave
    // of the meeting is asked). Its own lock, taken after the state lock when both are: the
    // join is asked under the meeting's locks, which the queue's work also takes.
    std::mutex joiningLock_;
    std::string joiningJid_;
    void p_JoinTaken(const std::string& roomJid);
    // Guarded by the state lock.
    std::string meetingJid_;
    std::string nick_;
    std::string region_;
    std::string visitChatRoom_;
    std::string displayName_;
    // One set of records, looked up by UID, by real address and by nick.
    std::map<UID, std::shared_ptr<ZumiJitsiParticipant>> byUid_;
    std::map<std::string, std::shared_ptr<ZumiJitsiParticipant>> byJid_;
    std::map<std::string, std::shared_ptr<ZumiJitsiParticipant>> byNick_;
    std::map<UID, XMPP::MUCPresence> presences_;
    // Whether media went to each participant at its last presence (the selective modes).
    std::map<UID, bool> sendingTo_;
    // The leave each quiet participant's unavailable presence put off by 30 s, by its number:
    // any presence of the participant since then (back, also still away) calls it off.
    std::map<UID, uint64_t> pendingLeaves_;
    uint64_t lastPendingLeave_ = 0;
    struct Recorder {
        UID uid;
        std::string address;
        std::string nick;
    } recorder_;
    bool recorderPresent_ = false;
    std::mutex declinedLock_;                    // over declinedDirectCalls_: set from the XMPP thread
    std::set<std::string> declinedDirectCalls_;  // room addresses that declined a direct call
    UID directCallAsked_;  // the occupant the last direct call was asked of, until it came up
    std::chrono::steady_clock::time_point directCallAskedAt_;
    bool transcriberJoined_ = false;
    bool transcriptionRequested_ = false;
    std::set<std::string> owners_;
    int alone_ = 1;
    bool broadcast_ = false;
    // broadcast_ for the capture threads, which never take the state lock per frame.
    std::atomic<bool> broadcasting_{false};
    meetingJoinInfo_t joinInfo_;
    ZumiJitsiMeetSelectiveModeManager selectiveMode_;

    // The join's road (state lock).
    uint32_t attemptStartMs_ = 0;
    bool focusRequestCompleted_ = false;
    std::string focusRequestId_;
    // Counts the conference requests; each answer carries the count of the request it answers,
    // and a rejoin or a leave moves it on so that no earlier request's answer is taken.
    uint64_t focusRequestSerial_ = 0;
    bool sipDialTranscriber_ = false;
    bool sessionCheckArmed_ = false;
    uint32_t sessionInitiatedMs_ = 0;
    bool sessionInitiated_ = false;
    std::string sessionId_;
    // Local presence.
    bool audioMuted_ = false;
    struct LocalFeed {
        bool muted = false;
        FeedType_t type = kFeedTypeMainCamera;
    };
    std::map<unsigned char, LocalFeed> localFeeds_;
    std::map<unsigned char, int32_t> videoCapabilitiesMap_;
    bool requestingSubtitle_ = false;
    std::string translationLanguage_;
    bool pingRunning_ = false;
    bool bridgeChannelConnected_ = false;
    std::string bridgeWebSocketUrl_;
    // The endpoint.
    ZumiAutoRef<ZumiTransportWebRTC> endpoint_;
    // The room the endpoint was made for: its closing event names it, also when the leave
    // has forgotten the room by then.
    std::string endpointRoom_;
    std::shared_ptr<ZumiConnectionObserverInterface> endpointObserver_;
    connection_status_enum endpointStatus_ = connection_status_enum(0);
    bool statsRunning_ = false;
    bool participantCheckRunning_ = false;
    // Room presence.
    bool fullPresenceListReceived_ = false;
    std::string focusResource_;
    std::string focusNick_;  // the focus's occupant nick while it is in the room
    bool octoEnabled_ = false;
    int bridgeCount_ = 0;
    std::map<UID, std::string> phoneBridgeNicks_;
    // Sources.
    std::map<std::string, UID> trackMsidToEndpoint_;
    std::map<std::string, std::string> msidToSourceName_;
    std::set<std::string> forwardedSources_;
    // Whether the bridge said what it forwards, and when each source's forwarding changed
    // (MonotonicMs32).
    bool forwardingReported_ = false;
    std::map<std::string, uint32_t> forwardingChangedMs_;
    Json::Value roomMetadata_;
    bool canToggleSubtitle_ = false;
    // The phone bridge (state lock): the cached dial-in answer of the current room and the
    // conference endpoint's tone sender, found by the first tone of a conference.
    std::string m_phoneBridgeNumber;
    std::string m_phoneBridgePin;
    zrtc::scoped_refptr<zrtc::DtmfSenderInterface> m_dtmfSender;

    std::map<UID, std::string> displayNicks_;  // guarded by its own lock

    std::vector<std::weak_ptr<JitsiMeetObserverInterface>> observers_;
    std::vector<std::weak_ptr<JitsiMeetDisplayNickObserverInterface>> displayNickObservers_;
    bool hooksRegistered_ = false;
    // The microphone's mute, followed from the media's one mute state.
    std::shared_ptr<void> micMuteFollowing_;
    // The own cameras' labels: the presence names each extra camera by its label.
    EventConnection feedLabelFollowing_;
    std::atomic<bool> preferAudioRed_{false};
};

// What the video windows ask the bridge for, from any thread (nothing without the service):
// one feed on stage or off it, and a feed at most its window's height and a fifth more (the
// window shows it scaled).
void AddOnstageVideoFeed(const UID& uid, unsigned char feedId);
void RemoveOnstageVideoFeed(const UID& uid, unsigned char feedId);
void SetVideoFeedMaxHeight(const UID& uid, unsigned char feedId, int windowHeight);
// By default no video: a feed without a constraint of its own is not sent.
void ResetDefaultVideoConstraints();
// The default put back to the conference's own starting record, no limit: the merged windows of
// a remote-observer meeting ask for each participant's feed themselves, and a participant whose
// tile has not asked yet is still sent rather than held back by another layout's default.
void ResetVideoConstraints();
// The video windows' layout list (the video window service's): each visible window's feed at
// most its height and a fifth more, each hidden one's constraint removed, then the default of
// no video. Excluded records and windows without a feed are skipped.
void SetVideoWindowsConstraints(const std::vector<VideoWindowLayoutRecord>& windows);

// The start row: the conference service, its entries for the XMPP side.
void ZumiStartJitsiMeetService();
