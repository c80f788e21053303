#pragma once
// What the video windows say about each call partner's connection: the status line per user
// ("Connecting...", "Waiting for answer...", "Recovering lost connection", the automatic
// acceptance countdown, "Waiting for user to reconnect"), the accept/decline prompt of an
// incoming call, the partner's window when the call runs, and the countdown that closes it
// after the other side left. Its logic runs on one serial queue of its own and reaches the
// windows only through posting UI calls.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Events/EventSignal.h"
#include "Tools/Service/ZumiService.h"

class ZumiMesh;
class ZumiMeeting;
class ZumiMeshExecutor;

struct meetingUserUIInfo_t {
    int32_t countDown = -1;
    int32_t leftReason = 0;
    bool isUpdateTaskRunning = false;
    bool stopUpdateTask = false;
    std::map<uint8_t, std::string> statusStrings;
    std::map<uint8_t, bool> feedLost;
    std::map<uint8_t, int64_t> feedFirstSeenMs;
    bool p2pConnected = false;
    bool remoteJVB = true;
    bool peerConnectionLost = false;
    bool connectionStateInitialized = false;
};

// What the renderer and the mute changes recorded of one feed, in the call clock's
// milliseconds (0: never).
struct ZumiFeedActivity {
    uint32_t lastFrameMs = 0;
    uint32_t unmutedMs = 0;
};

// What the conference says of a remote user's feed that shows no frames.
struct ZumiBridgeFeedFacts {
    bool endpointActive = false;  // the bridge counts the user's endpoint as active
    // Since the bridge last began or stopped forwarding the feed's source; none: it never
    // did, or the source is not known.
    std::optional<uint32_t> sinceForwardingChangedMs;
    bool suspended = false;       // the bridge stopped forwarding it, the conference connected
    bool mainVideoMuted = false;  // the user's main camera is muted in the conference
};
// The conference's selective mode as the camera warning reads it.
struct ZumiConferenceMode {
    bool observer = false;  // remote-observer mode
    UID interactUser;       // the one user an observer interacts with
};

// The windows and the conference as this service sees them; each empty member takes the
// program's own (the video window service, the zumiUI calls; no conference).
struct ZumiMeetingUserUIWindows {
    std::function<int(const UID&, uint8_t feed)> findVideoWindow;
    std::function<int(const UID&, const std::string& title)> createVideoWindow;
    std::function<void(const UID&)> closeVideoWindows;
    std::function<void(int window, bool show)> displayAcceptReject;
    std::function<void(int window, bool bringToFront)> showVideoWindow;
    // Opens and shows the own camera windows; empty: the video window service's.
    std::function<void()> restoreLocalVideoWindows;
    // Empty text: the window's status lines are cleared.
    std::function<void(int window, const std::string& text)> statusString;
    // The client's own bridge channel is up, and the bridge counts the user's endpoint as active.
    std::function<bool()> myBridgeConnected;
    std::function<bool(const UID&)> bridgeEndpointActive;
    // The user's meeting state is running; empty: the meeting's participant says.
    std::function<bool(const UID&)> userRunning;
    // The call-meeting flag: the meeting ends when the last other participant leaves.
    std::function<bool()> isCallMeeting;

    // ---- video feed status ----
    // The user's windows: feed id -> (window id, feed type 1 main camera, 2 auxiliary).
    std::function<std::map<uint8_t, std::pair<int, int>>(const UID&)> userWindows;
    // The user's media reports a camera; empty: no media user, so none.
    std::function<bool(const UID&)> hasCamera;
    // Whether a feed is muted (the own feeds: the copy SetLocalVideoMuted keeps) and what
    // its renderer last drew.
    std::function<bool(const UID&, uint8_t feed)> remoteFeedMuted;
    std::function<ZumiFeedActivity(const UID&, uint8_t feed)> feedActivity;
    // Keeps a feed's mute state where feedActivity reads it: a change to unmuted stamps the
    // time its grace period counts from.
    std::function<void(const UID&, uint8_t feed, bool muted)> recordFeedMute;
    // The user entered the running state at this call-clock time; 0: not running.
    std::function<uint32_t(const UID&)> runningSinceMs;
    std::function<bool()> inMeeting;
    // The conference's facts of a feed; none without a conference service (no bridge checks).
    std::function<std::optional<ZumiBridgeFeedFacts>(const UID&, uint8_t feed)> bridgeFeed;
    // The conference's mode; none without a conference service (no remote camera warning).
    std::function<std::optional<ZumiConferenceMode>()> conferenceMode;
    std::function<bool()> networkLostWarningOn;
    std::function<bool()> deviceLostWarningOn;
    std::function<bool(uint8_t feed)> videoDeviceEnabled;
    // The device name the settings keep for an own feed ("" when none).
    std::function<std::string(uint8_t feed)> videoDeviceName;
    // The name a camera warning gives a user's feed; "" falls back to its number.
    std::function<std::string(const UID&, uint8_t feed)> feedName;
    // The local window's microphone mark; empty: zumiUI::OnAudioMuteChanged.
    std::function<void(const UID&, int window, bool muted)> audioMuteChanged;
    // Shows a modal warning; done runs once it is closed. Empty: posted to the Qt thread.
    std::function<void(const std::string& text, const std::string& title, std::function<void()> done)> showWarning;
};

struct ZumiMeetingUserUISetup {
    std::shared_ptr<ZumiMesh> mesh;
    std::shared_ptr<ZumiMeeting> meeting;
    // Its serial queue (Post) and clock; null: a queue of its own.
    std::shared_ptr<ZumiMeshExecutor> executor;
    ZumiMeetingUserUIWindows windows;
    UID ownUid;  // null: the mesh's signed-in user
    // The service stops the executor's queue (the program's); a test's stays its own.
    bool ownsQueue = false;
};

class JitsiMeetObserverInterface;

class ZumiMeetingUserUIService : public ZumiService<ZumiMeetingUserUIService> {
    friend class ZumiService<ZumiMeetingUserUIService>;

public:
    ~ZumiMeetingUserUIService() override;

    // Registers with the mesh and the meeting; called once after the start.
    void InitObserver();
    // Runs task on the service queue, in order; nothing once the service stopped.
    void Dispatch(std::function<void()> task);

    // The observers (the process's serial queue in the program; the tests call them).
    void OnCallStateChange(const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change);
    void OnCallSettled(const UID& uid);
    void OnMeetingStateChange(const UID& uid, const ZumiMeetingTypes::meetingStateChange_t& change);
    // The bridge's report of a participant (conference observer); posted.
    void OnUserVideoBridgeConnectionStatusChanged(const UID& uid, bool connected);
    // A participant left the conference (conference observer); posted as a lost bridge link.
    void OnUserLeftConference(const UID& uid);
    // What InitObserver registers with the conference service (none before it ran).
    std::shared_ptr<JitsiMeetObserverInterface> ConferenceObserver() const { return m_conferenceObserver; }

    // The local microphone's mute changed (the audio service's event thread): the mark on
    // the own main window follows.
    void OnMicrophoneMuteChanged(bool muted);
    // The camera-removed handler (any thread): the local camera warning. Always true.
    bool OnCameraRemoved(uint8_t feed);
    // Any thread: on the service queue, the own camera windows opened and shown, brought to
    // the front when force is set.
    void GuiRestoreLocalVideoWindowForceForeground(bool force);
    // The video feed check of the user, as the periodic task runs it.
    void UpdateVideoWindowText(const UID& uid);
    // The own feeds' mute, kept where the checks read it without waiting for the media side.
    static void SetLocalVideoMuted(uint8_t feed, bool muted);
    static bool IsLocalVideoMuted(uint8_t feed);

    // Tests: a copy of the user's entry.
    meetingUserUIInfo_t InfoForTesting(const UID& uid);

protected:
    // Withdraws every registration, then stops the queue.
    void OnStop() override;

private:
    explicit ZumiMeetingUserUIService(ZumiMeetingUserUISetup setup);

    std::weak_ptr<ZumiMeetingUserUIService> Weak();
    void Post(std::function<void(ZumiMeetingUserUIService&)> task, uint32_t delayMs, const char* name);
    UID Own() const;
    bool IsOwn(const UID& uid) const;
    int FindWindow(const UID& uid, uint8_t feed);

    meetingUserUIInfo_t& p_GetUserUIInfo(const UID& uid);
    void p_SetStatusString(const UID& uid, const std::string& text);
    void p_StartUIUpdateTask(const UID& uid);
    void p_StopUIUpdateTask(const UID& uid);
    void p_UpdateRunningUI(const UID& uid);
    void p_ResetCountDown(const UID& uid);
    void p_StartCountDownCloseUI(const UID& uid, int32_t reason, int seconds);
    void p_UpdateCountDownClose(const UID& uid);
    void p_HidePrompt(const UID& uid);
    void p_ShowPrompt(const UID& uid);
    void p_OpenWindows(const UID& uid);

    struct PeerConnectionCheckParams {
        bool myJVB = false;
        bool isRunning = false;
        bool hasP2P = false;
        bool p2pConnected = false;
    };
    using PeerCheck = std::function<void(meetingUserUIInfo_t&, const PeerConnectionCheckParams&)>;
    void p_UpdateLocalVideoStatus(meetingUserUIInfo_t& info);
    void p_UpdateRemoteVideoStatus(const UID& uid, meetingUserUIInfo_t& info);
    void p_SetStatusString(const std::string& text, int window, uint8_t feed, meetingUserUIInfo_t& info);
    void p_ShowWarning(const std::string& text, const std::string& title);
    void p_CheckShouldShowModalWarning(const UID& uid, uint8_t feed, int feedType, bool wasLost);
    bool p_PeerCarried(const UID& uid);
    void p_OnP2PConnectionChanged(const UID& uid, bool connected);
    void p_OnJVBConnectionChanged(const UID& uid, bool connected);
    // `bridgeBefore`: what the bridge said of the user before the report being handled, taken
    // when that report is the first of him we track (the conference's own flag already holds
    // the new value).
    void p_CheckPeerConnection(const UID& uid, const PeerCheck& check, std::optional<bool> bridgeBefore = std::nullopt);
    void p_CheckPeerConnectionLost(const UID& uid, meetingUserUIInfo_t& info, const PeerConnectionCheckParams& params);

    // Held weakly: the mesh and the meeting stop before this service.
    std::shared_ptr<ZumiMesh> Mesh() const { return m_mesh.lock(); }
    std::shared_ptr<ZumiMeeting> Meeting() const { return m_meeting.lock(); }
    std::weak_ptr<ZumiMesh> m_mesh;
    std::weak_ptr<ZumiMeeting> m_meeting;
    ZumiMeetingUserUISetup m_setup;
    std::shared_ptr<ZumiMeshExecutor> m_executor;
    bool m_ownsQueue = false;
    std::recursive_mutex m_lock;
    std::map<UID, meetingUserUIInfo_t> m_userUIInfo;
    int m_callStateObserverId = 0;
    int m_settledObserverId = 0;
    int m_meetingCallbackId = 0;
    std::shared_ptr<JitsiMeetObserverInterface> m_conferenceObserver;
    // The video feed service's report of an unplugged camera of a configured feed.
    EventConnection m_cameraRemoved;
    std::atomic<bool> m_stopped{false};
    // Users whose window-text check is queued: a burst of source changes makes one check.
    std::mutex m_pendingLock;
    std::unordered_set<UID> m_pendingWindowTextUpdates;
    // At most one camera warning queued or open, whichever thread raises it.
    std::atomic<bool> m_modalWarningShown{false};
};

// The start row: the service on the running mesh and meeting; start-up registers its
// observers (InitObserver) once every service runs.
void ZumiStartMeetingUserUIService();
