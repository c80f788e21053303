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
#include <string>
#include <unordered_set>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/UID/UID.h"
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

// The windows and the conference as this service sees them; each empty member takes the
// program's own (the video window service, the zumiUI calls; no conference).
struct ZumiMeetingUserUIWindows {
    std::function<int(const UID&, uint8_t feed)> findVideoWindow;
    std::function<int(const UID&, const std::string& title)> createVideoWindow;
    std::function<void(const UID&)> closeVideoWindows;
    std::function<void(int window, bool show)> displayAcceptReject;
    std::function<void(int window, bool bringToFront)> showVideoWindow;
    // Empty text: the window's status lines are cleared.
    std::function<void(int window, const std::string& text)> statusString;
    // The client's own bridge channel is up, and the bridge counts the user's endpoint as active.
    std::function<bool()> myBridgeConnected;
    std::function<bool(const UID&)> bridgeEndpointActive;
    // The user's meeting state is running; empty: the meeting's participant says.
    std::function<bool(const UID&)> userRunning;
    // The call-meeting flag: the meeting ends when the last other participant leaves.
    std::function<bool()> isCallMeeting;
};

struct ZumiMeetingUserUISetup {
    std::shared_ptr<ZumiMesh> mesh;
    std::shared_ptr<ZumiMeeting> meeting;
    // Its serial queue (Post) and clock; null: a queue of its own.
    std::shared_ptr<ZumiMeshExecutor> executor;
    ZumiMeetingUserUIWindows windows;
    UID ownUid;  // null: the mesh's signed-in user
};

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
    bool p_PeerCarried(const UID& uid);
    void p_OnP2PConnectionChanged(const UID& uid, bool connected);
    void p_OnJVBConnectionChanged(const UID& uid, bool connected);
    void p_CheckPeerConnection(const UID& uid, const PeerCheck& check);
    void p_CheckPeerConnectionLost(const UID& uid, meetingUserUIInfo_t& info, const PeerConnectionCheckParams& params);

    ZumiMeetingUserUISetup m_setup;
    std::shared_ptr<ZumiMeshExecutor> m_executor;
    std::recursive_mutex m_lock;
    std::map<UID, meetingUserUIInfo_t> m_userUIInfo;
    int m_callStateObserverId = 0;
    int m_settledObserverId = 0;
    int m_meetingCallbackId = 0;
    std::atomic<bool> m_stopped{false};
};

// The start row: the service on the running mesh and meeting, then its observers.
void ZumiStartMeetingUserUIService();
