/*
 * Keeps the windows, accept prompts and status lines of each user in step with the call, the
 * meeting and the conference bridge. Notices come from other services; most window work is posted
 * to one executor so that it runs in order. A user who rings or runs gets a task that repeats
 * every 500 ms and works out the text over his videos; one who leaves may get a closing countdown.
 * What is known of each user sits in m_userUIInfo under m_lock. InitObserver makes the
 * registrations, and OnStop withdraws them before it stops the queue.
 */
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"

#include <cmath>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVideoTrackObservers.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "Tools/dispatch/dispatch.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/DialingStatusService.h"
#include "ApplicationLayer/Mesh/ZumiCallUIQueue.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "MediaService/zumiLocalMediaMute.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {
constexpr uint32_t kMeetingUIUpdatePeriodMs = 500;
constexpr uint32_t kMeetingUICountDownStepMs = 1000;
// Only for the displayed countdown: the accepting itself is not done here. It counts from the
// peer's GetAutoAcceptStartMs.
constexpr int32_t kMeetingUIAutoAcceptDelayMs = 3000;

// "second" for 1, "seconds" otherwise.
std::string MeetingUIUnit(int s) {
    // Both callers pass 1 or more: the auto-accept line rounds a positive rest up, and the closing
    // line uses n - 1 with n at least 2.
    return s > 1 ? tr("seconds", "[seconds_plural] Seconds of time") : tr("second", "[second_singluar] Second of time");
}

// The translated texts carry printf places (%d, %s); filled in order.
std::string MeetingUIFormatCount(const std::string& text, int count, const std::string& unit) {
    std::string out;
    bool countDone = false;
    // Filled by hand rather than by printf, so a translation with other places than expected reads
    // no missing argument. The first %d takes the number, every other place the unit: "in %d %s"
    // with 4 gives "in 4 seconds". A % before any other letter is copied as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 's')) {
            out += (text[i + 1] == 'd' && !countDone) ? std::to_string(count) : unit;
            if (text[i + 1] == 'd') countDone = true;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// States in which a peer counts as carried by the one-to-one call, so a missing bridge link alone
// does not make him lost. CALL_STATE_ERROR is among them; CALL_STATE_ENDED is not.
bool MeetingUICarries(ZumiMeshCallTypes::CallState_t state) {
    return state == ZumiMeshCallTypes::CALL_STATE_CONNECTING || state == ZumiMeshCallTypes::CALL_STATE_ERROR ||
           state == ZumiMeshCallTypes::CALL_STATE_RINGING || state == ZumiMeshCallTypes::CALL_STATE_ESTABLISHED;
}
}  // namespace

ZumiMeetingUserUIService::ZumiMeetingUserUIService(ZumiMeetingUserUISetup setup)
    : m_mesh(setup.mesh),
      m_meeting(setup.meeting),
      m_setup(std::move(setup)),
      m_executor(m_setup.executor ? m_setup.executor : MakeCallUIQueue(nullptr)) {
    // Keeping these would hold the mesh and meeting alive as long as the service; the functions
    // below lock m_meeting anew at each call instead.
    m_setup.mesh.reset();
    m_setup.meeting.reset();
    // An executor made here for want of one is always ours to stop; the setup's ownsQueue counts
    // only for an executor it brought.
    m_ownsQueue = !m_setup.executor || m_setup.ownsQueue;
    ZumiMeetingUserUIWindows& w = m_setup.windows;
    // From here on each function the setup left empty gets the one the program uses, and one
    // already set is kept, so later code can call them directly.
    if (!w.findVideoWindow)
        w.findVideoWindow = [](const UID& uid, uint8_t feed) {
            auto windows = ZumiVideoWindowService::Instance();
            return windows ? windows->FindVideoWindow(uid, feed) : -1;
        };
    if (!w.createVideoWindow)
        w.createVideoWindow = [](const UID& uid, const std::string& title) {
            auto windows = ZumiVideoWindowService::Instance();
            return windows ? windows->CreateVideoWindow(uid, title, 0, kFeedTypeMainCamera, -1, -1) : -1;
        };
    if (!w.closeVideoWindows)
        w.closeVideoWindows = [](const UID& uid) {
            if (auto windows = ZumiVideoWindowService::Instance()) windows->CloseUserWindows(uid);
        };
    if (!w.displayAcceptReject) w.displayAcceptReject = zumiUI::DisplayAcceptReject;
    if (!w.showVideoWindow) w.showVideoWindow = zumiUI::ShowVideoWindow;
    if (!w.restoreLocalVideoWindows)
        w.restoreLocalVideoWindows = [] {
            if (auto windows = ZumiVideoWindowService::Instance()) windows->RestoreLocalVideoWindows();
        };
    if (!w.statusString)
        w.statusString = [](int window, const std::string& text) {
            // An empty text takes the status off the window instead of showing a blank line.
            if (text.empty())
                zumiUI::ClearStatusStrings(window);
            else
                zumiUI::ShowStatusString(window, 1, text);
        };
    // The conference's own view: its bridge channel and the endpoints the bridge reports.
    // Without a conference nobody is lost from the bridge.
    if (!w.myBridgeConnected)
        w.myBridgeConnected = [] {
            auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
            return conference && conference->IsBridgeChannelConnected();
        };
    if (!w.bridgeEndpointActive)
        w.bridgeEndpointActive = [](const UID& uid) {
            auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
            return conference ? conference->IsUserEndpointActive(uid) : true;
        };
    if (!w.isCallMeeting) w.isCallMeeting = [] { return true; };
    if (!w.userWindows)
        w.userWindows = [](const UID& uid) {
            // By feed: first is the window's handle, second its feed type, which decides whether a
            // loss may raise the warning box.
            std::map<uint8_t, std::pair<int, int>> out;
            if (auto windows = ZumiVideoWindowService::Instance())
                for (const auto& [feed, entry] : windows->GetUserWindows(uid))
                    out[static_cast<uint8_t>(feed)] = {entry.handle, static_cast<int>(entry.feedType)};
            return out;
        };
    // The media user's camera flag (false without a media user), and what its on-screen
    // renderer recorded of a feed: a window that draws frames is neither lost nor camera-less.
    if (!w.hasCamera)
        w.hasCamera = [](const UID& uid) {
            auto users = ZumiMediaConnectionManager::Instance();
            auto user = users ? users->FindUser(uid) : nullptr;
            return user && user->hasCamera.load();
        };
    if (!w.remoteFeedMuted)
        w.remoteFeedMuted = [meeting = m_meeting](const UID& uid, uint8_t feed) {
            auto m = meeting.lock();
            auto user = m ? m->GetMeetingUser(uid) : nullptr;
            return user && user->IsVideoMuted(feed);
        };
    if (!w.feedActivity)
        w.feedActivity = [](const UID& uid, uint8_t feed) {
            auto users = ZumiMediaConnectionManager::Instance();
            auto user = users ? users->FindUser(uid) : nullptr;
            auto activity = user ? user->Activity() : nullptr;
            if (!activity) return ZumiFeedActivity{};
            const FeedVideoActivity::Record record = activity->Get(feed);
            return ZumiFeedActivity{record.lastFrameTime, record.onTime};
        };
    if (!w.recordFeedMute)
        w.recordFeedMute = [](const UID& uid, uint8_t feed, bool muted) {
            auto users = ZumiMediaConnectionManager::Instance();
            auto user = users ? users->FindUser(uid) : nullptr;
            // The record is told whether the feed is on, hence the negation.
            if (auto activity = user ? user->Activity() : nullptr) activity->MarkFeedState(feed, !muted);
        };
    if (!w.runningSinceMs)
        w.runningSinceMs = [meeting = m_meeting](const UID& uid) -> uint32_t {
            auto m = meeting.lock();
            auto user = m ? m->GetMeetingUser(uid) : nullptr;
            // 0 stands for not running, on which the remote status gives no verdict. Cut to 32
            // bits so it can be subtracted from the executor's 32-bit clock.
            return user ? static_cast<uint32_t>(user->GetRunningSince()) : 0;
        };
    if (!w.inMeeting)
        w.inMeeting = [meeting = m_meeting] {
            auto m = meeting.lock();
            return m && m->IsInMeeting();
        };
    if (!w.bridgeFeed)
        w.bridgeFeed = [](const UID& uid, uint8_t feed) -> std::optional<ZumiBridgeFeedFacts> {
            auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
            // Nothing without a conference, and an inactive endpoint returns with the other facts
            // at their defaults; p_UpdateRemoteVideoStatus treats both as no excuse for a missing
            // picture.
            if (!conference) return std::nullopt;
            ZumiBridgeFeedFacts facts;
            facts.endpointActive = conference->IsUserEndpointActive(uid);
            if (!facts.endpointActive) return facts;
            const std::string source = conference->GetUserFeedSourceName(uid, feed);
            if (!source.empty()) facts.sinceForwardingChangedMs = conference->SinceForwardingChangedMs(source);
            facts.suspended = conference->IsUserVideoSuspended(uid, feed) && conference->IsConferenceConnected();
            // Feed 0's mute is asked for whichever feed is being looked at.
            facts.mainVideoMuted = conference->IsUserVideoMuted(uid, 0);
            return facts;
        };
    if (!w.conferenceMode)
        w.conferenceMode = []() -> std::optional<ZumiConferenceMode> {
            auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
            if (!conference) return std::nullopt;
            ZumiJitsiMeetSelectiveModeManager& selective = conference->SelectiveMode();
            return ZumiConferenceMode{selective.GetMode() == ZumiJitsiMeetSelectiveModeManager::kRemoteObserver,
                                      selective.GetInteractUser()};
        };
    if (!w.networkLostWarningOn)
        w.networkLostWarningOn = [] { return static_cast<bool>(ZumiRuntimeSettings::Instance().showCameraNetworkLostWarningModal); };
    if (!w.deviceLostWarningOn)
        w.deviceLostWarningOn = [] { return static_cast<bool>(ZumiRuntimeSettings::Instance().showCameraDeviceLostWarningModal); };
    if (!w.audioMuteChanged) w.audioMuteChanged = zumiUI::OnAudioMuteChanged;
    if (!w.videoDeviceEnabled) w.videoDeviceEnabled = [](uint8_t feed) { return IsVideoDeviceEnabled(feed); };
    if (!w.videoDeviceName) w.videoDeviceName = [](uint8_t feed) { return GetVideoDeviceName(feed); };
    if (!w.feedName)
        w.feedName = [](const UID& uid, uint8_t feed) {
            return feed == 0 ? tr("Main Camera", "") : GetAuxCameraWindowTitle(uid, feed);
        };
    if (!w.showWarning)
        // On the Qt thread, whose own loop runs while the box is open: no worker thread of a
        // shared queue is held until the user answers.
        w.showWarning = [](const std::string& text, const std::string& title, std::function<void()> done) {
            zumiUI::PostToUI([text, title, done] {
                // Returns when the user closes the box, so `done` lowers m_modalWarningShown only
                // then and no second box can stack up.
                zplat::MessageBox(zplat::kBoxIconWarning | zplat::kBoxForeground, text, title);
                done();
            });
        };
    if (!w.userRunning)
        w.userRunning = [meeting = m_meeting](const UID& uid) {
            auto m = meeting.lock();
            auto user = m ? m->GetMeetingUser(uid) : nullptr;
            return user && user->GetState() == ZumiMeetingTypes::MEETING_RUNNING;
        };
}

ZumiMeetingUserUIService::~ZumiMeetingUserUIService() = default;

// Observers and queued tasks hold this instead of a strong pointer, so work still waiting does not
// prolong the service's life.
std::weak_ptr<ZumiMeetingUserUIService> ZumiMeetingUserUIService::Weak() {
    return std::static_pointer_cast<ZumiMeetingUserUIService>(shared_from_this());
}

namespace {

// The conference's reports of who left and whose bridge link changed; each only posts.
class ZumiMeetingUserUIJitsiMeetObserver : public JitsiMeetObserverInterface {
public:
    explicit ZumiMeetingUserUIJitsiMeetObserver(std::weak_ptr<ZumiMeetingUserUIService> service)
        : m_service(std::move(service)) {}
    void OnUserLeft(const UID& uid) override {
        if (auto s = m_service.lock()) s->OnUserLeftConference(uid);
    }
    void OnUserVideoBridgeConnectionStatusChanged(const UID& uid, bool connected) override {
        if (auto s = m_service.lock()) s->OnUserVideoBridgeConnectionStatusChanged(uid, connected);
    }

private:
    std::weak_ptr<ZumiMeetingUserUIService> m_service;
};

}  // namespace

// May run more than once: mesh, camera and meeting registrations that exist are not doubled, and
// one whose service was absent before is made now. The callbacks lock the weak pointer, so each
// keeps the service alive just for its own run.
void ZumiMeetingUserUIService::InitObserver() {
    auto weak = Weak();
    if (!m_conferenceObserver) {
        m_conferenceObserver = std::make_shared<ZumiMeetingUserUIJitsiMeetObserver>(weak);
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->AddObserver(m_conferenceObserver);
    }
    if (Mesh() && !m_callStateObserverId) {
        m_callStateObserverId = Mesh()->AddCallStateObserver(
            "mesh user ui", [weak](const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change) {
                if (auto self = weak.lock()) self->OnCallStateChange(uid, change);
            });
        m_settledObserverId = Mesh()->AddCallSettledObserver("mesh user ui", [weak](const UID& uid) {
            if (auto self = weak.lock()) self->OnCallSettled(uid);
        });
    }
    // Called on the device monitor's thread; the handler only reads settings and one flag.
    if (!m_cameraRemoved.IsConnected())
        if (auto feeds = ZumiVideoFeedService::Instance())
            m_cameraRemoved = feeds->CameraFeedDeviceRemoved.Connect([weak](unsigned char feed) {
                if (auto self = weak.lock()) self->OnCameraRemoved(feed);
                return true;
            });
    if (Meeting() && !m_meetingCallbackId)
        m_meetingCallbackId = Meeting()->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([weak](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
                if (auto self = weak.lock()) self->OnMeetingStateChange(uid, change);
            }));
}

// The order matters: first the sources of notices are cut off, then m_stopped makes tasks already
// queued do nothing, and last the queue itself stops. Going the other way, a late notice could
// still post to a stopped queue.
void ZumiMeetingUserUIService::OnStop() {
    m_cameraRemoved.Disconnect();
    if (Mesh()) {
        if (m_callStateObserverId) Mesh()->RemoveCallStateObserver(m_callStateObserverId);
        if (m_settledObserverId) Mesh()->RemoveCallSettledObserver(m_settledObserverId);
    }
    if (Meeting() && m_meetingCallbackId) Meeting()->RemoveMeetingStateCallback(m_meetingCallbackId);
    if (m_conferenceObserver)
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
            conference->RemoveObserver(m_conferenceObserver.get());
    m_callStateObserverId = m_settledObserverId = m_meetingCallbackId = 0;
    m_stopped = true;
    // The program's queue stops here, for the conference's reports as well; a test's
    // virtual queue only drops our later posts.
    if (m_ownsQueue) {
        // Withdrawn before it stops, so the conference's reports are not sent to a stopped queue.
        SetMeetingUserUIQueue(nullptr);
        m_executor->Stop();
    }
}

// Unlike Post, this hands over a task that knows nothing of the service: the stop is tested here
// but not again when the task runs.
void ZumiMeetingUserUIService::Dispatch(std::function<void()> task) {
    if (m_stopped || !task) return;
    m_executor->Post(std::move(task), 0, "ZumiMeetingUserUIService::Dispatch");
}

// The stop is tested twice, when posting and again when the task runs, since a delayed task may
// outlast the service. Tasks get the service as an argument and should capture the uid by value; a
// captured reference could be gone by then.
void ZumiMeetingUserUIService::Post(std::function<void(ZumiMeetingUserUIService&)> task, uint32_t delayMs,
                                    const char* name) {
    if (m_stopped) return;
    m_executor->Post(
        [weak = Weak(), task = std::move(task)] {
            auto self = weak.lock();
            if (self && !self->m_stopped) task(*self);
        },
        delayMs, name);
}

// The setup's uid wins over the mesh's. With neither, the result is a null UID.
UID ZumiMeetingUserUIService::Own() const {
    if (!m_setup.ownUid.IsNull()) return m_setup.ownUid;
    auto env = Mesh() ? Mesh()->Env() : nullptr;
    return env ? env->OwnUid() : UID();
}

// Without the null test, a null uid would pass as the user himself while the own uid is not known.
bool ZumiMeetingUserUIService::IsOwn(const UID& uid) const {
    const UID own = Own();
    return !own.IsNull() && uid == own;
}

void ZumiMeetingUserUIService::GuiRestoreLocalVideoWindowForceForeground(bool force) {
    Post(
        [force](auto& s) {
            zumiLog((ZumiFormat("GuiRestoreLocalVideoWindow %1%") % force).str(), 2);
            s.m_setup.windows.restoreLocalVideoWindows();
            const UID own = s.Own();
            if (own.IsNull()) return;
            for (const auto& [feed, window] : s.m_setup.windows.userWindows(own))
                s.m_setup.windows.showVideoWindow(window.first, force);
        },
        0, "restore local video windows");
}

int ZumiMeetingUserUIService::FindWindow(const UID& uid, uint8_t feed) {
    return m_setup.windows.findVideoWindow(uid, feed);
}

// Creates the entry when there is none; callers hold m_lock. Code that must not bring a user into
// being looks him up with find instead, as p_UpdateRunningUI does.
meetingUserUIInfo_t& ZumiMeetingUserUIService::p_GetUserUIInfo(const UID& uid) { return m_userUIInfo[uid]; }

meetingUserUIInfo_t ZumiMeetingUserUIService::InfoForTesting(const UID& uid) {
    std::lock_guard g(m_lock);
    auto it = m_userUIInfo.find(uid);
    return it == m_userUIInfo.end() ? meetingUserUIInfo_t{} : it->second;
}

// ---- prompts and windows ----

void ZumiMeetingUserUIService::p_HidePrompt(const UID& uid) {
    m_setup.windows.displayAcceptReject(FindWindow(uid, 0), false);
}

// The prompt sits on the video window, so that window is made while the call only rings;
// p_OpenWindows later finds it and makes no second one.
void ZumiMeetingUserUIService::p_ShowPrompt(const UID& uid) {
    const int window = m_setup.windows.createVideoWindow(uid, CallUIContactName(uid.account_name()));
    m_setup.windows.displayAcceptReject(window, true);
    m_setup.windows.showVideoWindow(window, false);
}

void ZumiMeetingUserUIService::p_OpenWindows(const UID& uid) {
    if (IsOwn(uid)) return;  // the local windows are the local video's own
    if (FindWindow(uid, 0) >= 0) return;
    const int window = m_setup.windows.createVideoWindow(uid, CallUIContactName(uid.account_name()));
    m_setup.windows.showVideoWindow(window, false);
}

// Reads the peer's direction and acceptance at the moment of the notice and posts the window work.
// Peers the mesh does not know and the user himself are left out.
void ZumiMeetingUserUIService::OnCallStateChange(const UID& uid, const ZumiMeshCallTypes::callStateChange_t& change) {
    auto peer = Mesh() ? Mesh()->GetUser(uid) : nullptr;
    if (!peer || IsOwn(peer->GetUid())) return;
    switch (change.state) {
        case ZumiMeshCallTypes::CALL_STATE_CONNECTING:
            if (peer->IsCallAccepted()) Post([uid](auto& s) { s.p_HidePrompt(uid); }, 0, "hide prompt");
            Post([uid](auto& s) { s.p_OnP2PConnectionChanged(uid, false); }, 0, "p2p");
            break;
        case ZumiMeshCallTypes::CALL_STATE_ERROR:
            Post([uid](auto& s) { s.p_OnP2PConnectionChanged(uid, false); }, 0, "p2p");
            break;
        case ZumiMeshCallTypes::CALL_STATE_RINGING:
            if (peer->GetDirection() == 0 && !peer->IsCallAccepted())
                Post([uid](auto& s) { s.p_ShowPrompt(uid); }, 0, "show prompt");
            break;
        case ZumiMeshCallTypes::CALL_STATE_ESTABLISHED:
            Post(
                [uid](auto& s) {
                    s.p_HidePrompt(uid);
                    s.p_OnP2PConnectionChanged(uid, true);
                },
                0, "established");
            break;
        case ZumiMeshCallTypes::CALL_STATE_ENDED:
            Post(
                [uid](auto& s) {
                    // A call can end before any window was made for it, hence the test.
                    const int window = s.FindWindow(uid, 0);
                    if (window >= 0) s.m_setup.windows.displayAcceptReject(window, false);
                    s.p_OnP2PConnectionChanged(uid, false);
                },
                0, "ended");
            break;
        default: break;
    }
}

void ZumiMeetingUserUIService::OnCallSettled(const UID& uid) { p_HidePrompt(uid); }

// ---- status lines ----

void ZumiMeetingUserUIService::p_SetStatusString(const UID& uid, const std::string& text) {
    // The text is remembered per user, so a pass that repeats the same line every 500 ms posts
    // nothing. OnMeetingStateChange gets here with m_lock already held, so the lock has to be
    // recursive.
    std::lock_guard g(m_lock);
    // Slot 0 is shared with the overload for single feeds: the call's lines and the main feed's
    // video status replace one another.
    std::string& last = p_GetUserUIInfo(uid).statusStrings[0];
    if (last == text) return;
    last = text;
    Post(
        [uid, text](auto& s) {
            // Looked up when the task runs: on MEETING_RUNNING the task that opens the window is
            // posted just before this one.
            const int window = s.FindWindow(uid, 0);
            if (window < 0) return;
            s.m_setup.windows.statusString(window, text);
        },
        0, "ZumiMeetingUserUIService::p_SetStatusString");
}

void ZumiMeetingUserUIService::OnMeetingStateChange(const UID& uid,
                                                    const ZumiMeetingTypes::meetingStateChange_t& change) {
    std::lock_guard g(m_lock);
    meetingUserUIInfo_t& info = p_GetUserUIInfo(uid);
    const bool own = IsOwn(uid);
    switch (change.newState) {
        case ZumiMeetingTypes::MEETING_STARTING:
        case ZumiMeetingTypes::MEETING_CONNECTING:
            // With countDown at -1 the closing step still queued returns at once, so a user who
            // comes back during the countdown keeps his window.
            p_ResetCountDown(uid);
            p_StopUIUpdateTask(uid);
            if (!own)
                p_SetStatusString(uid, change.oldState == ZumiMeetingTypes::MEETING_RUNNING
                                           ? tr("Recovering lost connection", "[videoOverlay_lostConnection] In video message")
                                           : tr("Connecting...", "[connecting] Connecting Message"));
            break;
        case ZumiMeetingTypes::MEETING_RINGING: {
            if (own) break;
            p_ResetCountDown(uid);
            // Started while still ringing because that task also shows the seconds left until an
            // automatic accept.
            p_StartUIUpdateTask(uid);
            auto peer = Mesh() ? Mesh()->GetUser(uid) : nullptr;
            if (peer)
                p_SetStatusString(uid, peer->GetDirection() == 1 ? tr("Waiting for answer...", "[waitingForAnswer]")
                                                                 : std::string());
            break;
        }
        case ZumiMeetingTypes::MEETING_RUNNING:
            p_ResetCountDown(uid);
            p_StartUIUpdateTask(uid);
            Post([uid](auto& s) { s.p_OpenWindows(uid); }, 0, "open windows");
            p_SetStatusString(uid, "");
            break;
        case ZumiMeetingTypes::MEETING_ERROR: {
            p_ResetCountDown(uid);
            p_StopUIUpdateTask(uid);
            std::string text;
            switch (change.detail) {
                case ZumiMeshCallTypes::ERROR_CONNECTION_TIMEOUT:
                    text = tr("Connection timed out...", "[connection_timed_out] timeout Message");
                    break;
                case ZumiMeshCallTypes::ERROR_USER_OFFLINE:
                    text = tr("User is offline.", "[connection_user_is_offline] user offline Message");
                    break;
                case ZumiMeshCallTypes::ERROR_QUERY_XMPP_FEATURES_FAILED:
                case ZumiMeshCallTypes::ERROR_CALL_REFUSED:
                    text = tr("Connection error", "[connection_error] connection error");
                    break;
                // The countdown is already reset and the task told to stop; only the line over the
                // video stays what it was.
                default: return;  // no text and no change
            }
            p_SetStatusString(uid, text);
            break;
        }
        case ZumiMeetingTypes::MEETING_ENDED: {
            p_StopUIUpdateTask(uid);
            // Back to the starting values: connectionStateInitialized at false makes the next
            // p_CheckPeerConnection ask for the peer's link states again instead of comparing with
            // those of the ended call.
            info.p2pConnected = false;
            info.remoteJVB = true;
            info.peerConnectionLost = false;
            info.connectionStateInitialized = false;
            if (own) break;
            // These reasons keep the window for a moment to say why the user is gone; any other
            // closes it with the next task.
            switch (change.reason) {
                case ZumiMeetingTypes::LEFT_REMOTE_HANGUP:
                case ZumiMeetingTypes::LEFT_REMOTE_REJECT:
                case ZumiMeetingTypes::LEFT_REMOTE_MISSED:
                case ZumiMeetingTypes::LEFT_KICKED:
                case ZumiMeetingTypes::LEFT_PHONE_BRIDGE_UNAVAILABLE: p_StartCountDownCloseUI(uid, change.reason, 5); break;
                default:
                    Post(
                        [uid](auto& s) {
                            {
                                // m_lock is given up again before the windows are closed, so the
                                // window service does not run under it here.
                                std::lock_guard g(s.m_lock);
                                s.p_ResetCountDown(uid);
                            }
                            s.m_setup.windows.closeVideoWindows(uid);
                        },
                        0, "close windows");
                    break;
            }
            break;
        }
        default: break;
    }
}

// ---- the periodic task ----

void ZumiMeetingUserUIService::p_StartUIUpdateTask(const UID& uid) {
    // Two flags keep it to one chain per user. On running, connecting and running again within 500
    // ms, the stop request is taken back here and the pass still queued carries on; posting
    // another would double the updates.
    meetingUserUIInfo_t& info = p_GetUserUIInfo(uid);
    info.stopUpdateTask = false;
    if (info.isUpdateTaskRunning) return;
    info.isUpdateTaskRunning = true;
    Post([uid](auto& s) { s.p_UpdateRunningUI(uid); }, 0, "ZumiMeetingUserUIService::p_UpdateRunningUI");
}

// Only a request: the pass already queued sees it, clears isUpdateTaskRunning and posts no
// successor.
void ZumiMeetingUserUIService::p_StopUIUpdateTask(const UID& uid) { p_GetUserUIInfo(uid).stopUpdateTask = true; }

void ZumiMeetingUserUIService::p_UpdateRunningUI(const UID& uid) {
    auto peer = Mesh() ? Mesh()->GetUser(uid) : nullptr;
    std::lock_guard g(m_lock);
    auto it = m_userUIInfo.find(uid);
    if (it == m_userUIInfo.end()) return;
    if (it->second.stopUpdateTask) {
        it->second.isUpdateTaskRunning = false;
        return;
    }
    // The next pass is posted before the work, so the early return below cannot break the chain.
    Post([uid](auto& s) { s.p_UpdateRunningUI(uid); }, kMeetingUIUpdatePeriodMs, "ZumiMeetingUserUIService::p_UpdateRunningUI");
    if (peer && !peer->IsCallAccepted()) {
        const uint32_t t0 = peer->GetAutoAcceptStartMs();
        const uint32_t now = m_executor->NowMs();
        if (t0 != 0 && now > t0) {
            // With a start at 10000 and now 10400, 2600 ms remain and 2.6 is rounded up to "3
            // seconds"; at 12100, 900 ms give "1 second". From 13000 on nothing remains and the
            // video status takes over.
            const int32_t remaining = kMeetingUIAutoAcceptDelayMs - static_cast<int32_t>(now - t0);
            if (remaining > 0) {
                const int s = static_cast<int>(std::ceil(static_cast<float>(remaining) / 1000.0f));
                if (s > 0) {
                    p_SetStatusString(uid, MeetingUIFormatCount(tr("This call will be connected automatically in %d %s...",
                                                                   "[callWillConnectIn]"),
                                                                s, MeetingUIUnit(s)));
                    // The video status would write to the same line of feed 0 and wipe the
                    // countdown.
                    return;
                }
            }
        }
    }
    if (IsOwn(uid))
        p_UpdateLocalVideoStatus(it->second);
    else
        p_UpdateRemoteVideoStatus(uid, it->second);
}

// ---- video feed status ----

namespace {
// One bit per feed, shared by the whole process and changed without m_lock, hence atomic.
std::atomic<uint32_t> gMeetingUILocalMutedFeeds{0};
// Also the limit for remote feeds, in p_UpdateRemoteVideoStatus.
constexpr uint32_t kMeetingUILocalLostMs = 3000;
constexpr uint32_t kMeetingUILocalUnmuteGraceMs = 2000;
constexpr uint32_t kMeetingUIRemoteRunningGraceMs = 3000;
constexpr uint32_t kMeetingUIRemoteYoungMs = 5000;
constexpr uint32_t kMeetingUIRemoteUnmuteGraceMs = 4000;
// Frames of a source the bridge began or stopped forwarding a moment ago may still be on
// their way (or the window about to change): no verdict yet.
constexpr uint32_t kMeetingUIReforwardGraceMs = 3000;
}  // namespace

void ZumiMeetingUserUIService::SetLocalVideoMuted(uint8_t feed, bool muted) {
    // Feeds from 32 up have no bit, and shifting by that much is undefined. Feed 3 uses bit value
    // 8.
    if (feed >= 32) return;
    if (muted)
        gMeetingUILocalMutedFeeds.fetch_or(1u << feed);
    else
        gMeetingUILocalMutedFeeds.fetch_and(~(1u << feed));
}

// Either mute is enough. Feeds from 32 up go by ZumiLocalMediaMute alone.
bool ZumiMeetingUserUIService::IsLocalVideoMuted(uint8_t feed) {
    if (feed < 32 && (gMeetingUILocalMutedFeeds.load() & (1u << feed)) != 0) return true;
    // The user's own camera mute, as every sender of the feed follows it.
    return ZumiLocalMediaMute::Instance().IsMuted(ZumiLocalMediaMute::Medium::kCamera, feed);
}

// For one feed's window, whose handle the caller has just read from the window list. Called with
// m_lock held, as it changes `info`; the window itself is touched later on the executor.
void ZumiMeetingUserUIService::p_SetStatusString(const std::string& text, int window, uint8_t feed,
                                                 meetingUserUIInfo_t& info) {
    std::string& last = info.statusStrings[feed];
    if (last == text) return;
    last = text;
    Post(
        [window, text](auto& s) {
            if (window >= 0) s.m_setup.windows.statusString(window, text);
        },
        0, "ZumiMeetingUserUIService::p_SetStatusString");
}

void ZumiMeetingUserUIService::p_UpdateLocalVideoStatus(meetingUserUIInfo_t& info) {
    const UID own = Own();
    if (!m_setup.windows.runningSinceMs || !Meeting() || !Meeting()->GetMeetingUser(own)) return;
    const bool camera = m_setup.windows.hasCamera(own);
    const uint32_t now = m_executor->NowMs();
    for (const auto& [feed, window] : m_setup.windows.userWindows(own)) {
        const bool muted = IsLocalVideoMuted(feed);
        // Recorded before the activity is read, so that the unmute time read next comes from a
        // record already told the present mute state.
        m_setup.windows.recordFeedMute(own, feed, muted);
        const ZumiFeedActivity activity = m_setup.windows.feedActivity(own, feed);
        const uint32_t sinceUnmute = now - activity.unmutedMs;
        std::string text;
        // A text needs all of it: not muted, a first frame once drawn, none for over 3000 ms, and
        // 2000 ms or more since the unmute. Last frame 3500 ms ago but unmuted 1500 ms ago stays
        // blank; 500 ms later, still without a frame, the text appears. The unsigned differences
        // stay right when the 32-bit clock wraps.
        if (!(muted || activity.lastFrameMs == 0 || now - activity.lastFrameMs <= kMeetingUILocalLostMs ||
              sinceUnmute < kMeetingUILocalUnmuteGraceMs))
            text = camera ? tr("Lost video feed", "[lostVideoFeed]") : tr("No camera", "[noCamera] In video message");
        p_SetStatusString(text, window.first, feed, info);
    }
}

void ZumiMeetingUserUIService::p_UpdateRemoteVideoStatus(const UID& uid, meetingUserUIInfo_t& info) {
    // That line lies in slot 0 too, where an empty video status would erase it.
    if (info.peerConnectionLost) return;  // the reconnect line stays
    const uint32_t runningSince = m_setup.windows.runningSinceMs(uid);
    const uint32_t now = m_executor->NowMs();
    // For the first 3000 ms of running the picture may still be starting, so nothing is judged.
    if (!m_setup.windows.userRunning(uid) || runningSince == 0 || now - runningSince <= kMeetingUIRemoteRunningGraceMs)
        return;
    const bool camera = m_setup.windows.hasCamera(uid);
    const auto windows = m_setup.windows.userWindows(uid);
    for (const auto& [feed, window] : windows) {
        const bool muted = m_setup.windows.remoteFeedMuted(uid, feed);
        m_setup.windows.recordFeedMute(uid, feed, muted);
        const ZumiFeedActivity activity = m_setup.windows.feedActivity(uid, feed);
        const uint32_t sinceUnmute = now - activity.unmutedMs;
        // try_emplace keeps the time of the first pass that saw the window, so the 5000 ms of
        // grace run once per window and not anew at each pass.
        auto seen = info.feedFirstSeenMs.try_emplace(feed, now).first;
        const bool young = now - static_cast<uint32_t>(seen->second) < kMeetingUIRemoteYoungMs;
        // Window seen at 20000, last frame at 22000, now 25500: 5500 ms old and 3500 ms without a
        // frame, so lost, unless muted or unmuted after 21500. Unlike for local feeds, a
        // lastFrameMs of 0 is no excuse here: a remote feed that never drew can count as lost once
        // the graces are over.
        const bool lost = !muted && !young && now - activity.lastFrameMs > kMeetingUILocalLostMs &&
                          sinceUnmute >= kMeetingUIRemoteUnmuteGraceMs;
        // The verdict of the pass before: a loss that was there already does not ask for the
        // warning box again.
        const bool wasLost = info.feedLost[feed];
        info.feedLost[feed] = lost;
        std::string text;
        if (lost && !camera) {
            text = tr("No camera", "[noCamera] In video message");
        } else if (lost) {
            // In a bridge meeting the bridge may have its part in it: it changed what it
            // forwards a moment ago, it stopped forwarding the feed to save bandwidth, or the
            // user's camera is muted there. Without a conference service, or with the user's
            // endpoint inactive at the bridge, the feed is lost.
            bool feedLost = true;
            const std::optional<ZumiBridgeFeedFacts> bridge = m_setup.windows.bridgeFeed(uid, feed);
            if (bridge && bridge->endpointActive) {
                // The order of the questions counts: within 3000 ms of a forwarding change no text
                // is shown, even when the feed is also suspended, since the change may still be
                // taking effect.
                if (bridge->sinceForwardingChangedMs && *bridge->sinceForwardingChangedMs < kMeetingUIReforwardGraceMs) {
                    feedLost = false;
                } else if (bridge->suspended) {
                    text = tr("Video has been suspended to save bandwidth", "[videoSuspended] In video message");
                    feedLost = false;
                } else if (bridge->mainVideoMuted) {
                    // Muted at the bridge: no picture is expected, so the line stays empty.
                    feedLost = false;
                }
            }
            if (feedLost) {
                text = tr("Lost video feed", "[lostVideoFeed]");
                p_CheckShouldShowModalWarning(uid, feed, window.second, wasLost);
            }
        }
        p_SetStatusString(text, window.first, feed, info);
    }
    // Closed windows are forgotten, so one opened again for the same feed gets its 5000 ms of
    // grace afresh.
    std::erase_if(info.feedLost, [&](const auto& e) { return !windows.count(e.first); });
    std::erase_if(info.feedFirstSeenMs, [&](const auto& e) { return !windows.count(e.first); });
}

// The flag goes down when the box is closed, so the next loss may warn again.
void ZumiMeetingUserUIService::p_ShowWarning(const std::string& text, const std::string& title) {
    // The status pass gets here with m_lock held, so showWarning has to hand the box over and
    // return, not wait for the answer.
    m_setup.windows.showWarning(text, title, [weak = Weak()] {
        if (auto self = weak.lock()) self->m_modalWarningShown = false;
    });
}

// Feed types other than 1 and 2 raise no box, and neither do losses outside a meeting or without a
// conference.
void ZumiMeetingUserUIService::p_CheckShouldShowModalWarning(const UID& uid, uint8_t feed, int feedType, bool wasLost) {
    if (wasLost || (feedType != 1 && feedType != 2) || !Meeting()) return;
    const std::optional<ZumiConferenceMode> mode = m_setup.windows.conferenceMode();
    if (!mode) return;
    if (m_modalWarningShown.load() || !m_setup.windows.inMeeting()) return;
    // An observer works with one user only: another user's camera is not his to operate.
    if (mode->observer && mode->interactUser != uid) return;
    if (!m_setup.windows.networkLostWarningOn()) return;
    // Raised after every other test, because only closing the box lowers it: a refusal past this
    // point would silence later warnings. The exchange settles it when OnCameraRemoved, on another
    // thread, gets here at the same time.
    if (m_modalWarningShown.exchange(true)) return;
    std::string feedName = m_setup.windows.feedName(uid, feed);
    if (feedName.empty()) feedName = (ZumiFormat(tr("Feed %1%", "[feed_number] Feed number")) % static_cast<int>(feed)).str();
    const std::string line = (ZumiFormat("User %1%\n%2%") % CallUIContactName(uid.account_name()) % feedName).str();
    const std::string text =
        (ZumiFormat(tr("To ensure patient and operator safety, remote operation should only be performed when the camera "
                       "is properly connected.\n\nPlease verify the camera and device connection status.\n\n%1%",
                       "[camera feed lost] Camera feed lost message")) %
         line)
            .str();
    p_ShowWarning(text, tr("Camera Disconnected", "[camera_feed_lost_title] Camera feed lost title"));
}

void ZumiMeetingUserUIService::OnMicrophoneMuteChanged(bool muted) {
    const UID own = Own();
    const int window = FindWindow(own, 0);
    if (window != -1) m_setup.windows.audioMuteChanged(own, window, muted);
}

// Warns of an enabled camera that was removed during a meeting, and returns true whether or not a
// box is shown. It shares m_modalWarningShown with the lost remote feeds, so one box at a time
// covers both.
bool ZumiMeetingUserUIService::OnCameraRemoved(uint8_t feed) {
    if (!m_setup.windows.videoDeviceEnabled(feed) || m_modalWarningShown.load() || !m_setup.windows.inMeeting() ||
        !m_setup.windows.deviceLostWarningOn())
        return true;
    if (m_modalWarningShown.exchange(true)) return true;
    std::string feedName = m_setup.windows.feedName(Own(), feed);
    if (feedName.empty())
        feedName = (ZumiFormat(tr("Feed %1%", "[camera_disconnected_default_feed_name] Default camera feed name")) %
                    static_cast<int>(feed))
                       .str();
    // Which camera it was, by the name the settings keep for the feed's device.
    const std::string line = (ZumiFormat("%1%\n%2%") % feedName % m_setup.windows.videoDeviceName(feed)).str();
    const std::string text =
        (ZumiFormat(tr("To ensure patient and operator safety, remote operation should only be performed when the camera "
                       "is properly connected.\nPlease verify the camera and device connection status.\n%1% ",
                       "[camera_disconnected_message] Camera disconnected message")) %
         line)
            .str();
    p_ShowWarning(text, tr("Camera Disconnected", "[camera_disconnected_title] Camera disconnected title"));
    return true;
}

void ZumiMeetingUserUIService::UpdateVideoWindowText(const UID& uid) {
    {
        std::lock_guard p(m_pendingLock);
        // The uid stays in the set from the first request until its pass has run, so a burst of
        // ten requests costs one pass.
        if (!m_pendingWindowTextUpdates.insert(uid).second) return;
    }
    Post(
        [uid](auto& s) {
            {
                std::lock_guard g(s.m_lock);
                auto it = s.m_userUIInfo.find(uid);
                if (it != s.m_userUIInfo.end()) {
                    if (s.IsOwn(uid))
                        s.p_UpdateLocalVideoStatus(it->second);
                    else
                        s.p_UpdateRemoteVideoStatus(uid, it->second);
                }
            }
            // Taken after the main lock is given up: the two are never held in this order.
            std::lock_guard p(s.m_pendingLock);
            s.m_pendingWindowTextUpdates.erase(uid);
        },
        0, "ZumiMeetingUserUIService::UpdateVideoWindowText");
}

// ---- the closing countdown ----

void ZumiMeetingUserUIService::p_ResetCountDown(const UID& uid) {
    auto it = m_userUIInfo.find(uid);
    if (it == m_userUIInfo.end()) return;
    it->second.countDown = -1;
    it->second.leftReason = 0;
}

void ZumiMeetingUserUIService::p_StartCountDownCloseUI(const UID& uid, int32_t reason, int seconds) {
    meetingUserUIInfo_t& info = p_GetUserUIInfo(uid);
    // A countdown under way is not started over by a second end notice.
    if (info.countDown > 0) return;
    info.leftReason = reason;
    // With 5 the first step runs at once and says 4 seconds, then 3, 2 and 1 at one-second steps;
    // the fifth step closes the window, about 4 seconds after the start.
    info.countDown = seconds;
    Post([uid](auto& s) { s.p_UpdateCountDownClose(uid); }, 0, "ZumiMeetingUserUIService::p_UpdateCountDownClose");
}

void ZumiMeetingUserUIService::p_UpdateCountDownClose(const UID& uid) {
    const bool callMeeting = m_setup.windows.isCallMeeting();
    std::lock_guard g(m_lock);
    auto it = m_userUIInfo.find(uid);
    // Below 0 the countdown was called off by p_ResetCountDown, and no further step is posted.
    if (it == m_userUIInfo.end() || it->second.countDown < 0) return;
    const int n = it->second.countDown;
    it->second.countDown = n - 1;
    if (n == 1) {
        m_setup.windows.closeVideoWindows(uid);
        return;
    }
    if (n == 0) return;
    const int s = n - 1;
    const std::string countdown = MeetingUIFormatCount(tr("This window will close in %d %s.", "[willCloseIn]"), s, MeetingUIUnit(s));
    std::string line;
    switch (it->second.leftReason) {
        case ZumiMeetingTypes::LEFT_REMOTE_HANGUP:
            line = callMeeting ? tr("User has hung up.", "[videoOverlay_remoteHangup] Remote hang up message")
                               : tr("User has left the meeting.", "[videoOverlay_remote_left] Remote left meeting message");
            break;
        case ZumiMeetingTypes::LEFT_REMOTE_REJECT:
        case ZumiMeetingTypes::LEFT_REMOTE_MISSED:
            line = tr("User was unable to take your call.", "[videoOverlay_didntAnswer] In video message");
            break;
        case ZumiMeetingTypes::LEFT_KICKED:
            line = tr("User has been kicked from meeting.", "[videoOverlay_userkicked] In video message");
            break;
        case ZumiMeetingTypes::LEFT_PHONE_BRIDGE_UNAVAILABLE:
            line = tr("Phone is unavailable.", "[videoOverlay_phoneUnavailable] Phone unavailable message");
            break;
        default: break;
    }
    // Another reason gives no line, yet the steps go on and close the window.
    if (!line.empty()) p_SetStatusString(uid, line + "\n" + countdown);
    Post([uid](auto& s) { s.p_UpdateCountDownClose(uid); }, kMeetingUICountDownStepMs, "ZumiMeetingUserUIService::p_UpdateCountDownClose");
}

// ---- peer reconnect detection ----

void ZumiMeetingUserUIService::OnUserVideoBridgeConnectionStatusChanged(const UID& uid, bool connected) {
    if (IsOwn(uid)) return;
    Post([uid, connected](auto& s) { s.p_OnJVBConnectionChanged(uid, connected); }, 0, "bridge status");
}

// Leaving the conference counts as a lost bridge link. Whether the user is then waited for is up
// to p_CheckPeerConnectionLost, which can find a loss only while he is running.
void ZumiMeetingUserUIService::OnUserLeftConference(const UID& uid) {
    if (IsOwn(uid)) return;
    Post([uid](auto& s) { s.p_OnJVBConnectionChanged(uid, false); }, 0, "user left");
}

// Asks the mesh, so it is called without m_lock.
bool ZumiMeetingUserUIService::p_PeerCarried(const UID& uid) {
    auto peer = Mesh() ? Mesh()->GetUser(uid) : nullptr;
    return peer && MeetingUICarries(peer->GetCallState());
}

void ZumiMeetingUserUIService::p_OnP2PConnectionChanged(const UID& uid, bool connected) {
    if (IsOwn(uid)) return;
    zumiLog((ZumiFormat("ZumiMeetingUserUIService::p_OnP2PConnectionChanged uid=%1% connected=%2%") % uid.ToString() %
             connected)
                .str(),
            2);
    // The check runs inside p_CheckPeerConnection before it returns, with m_lock held, so
    // capturing `this` is enough.
    p_CheckPeerConnection(uid, [this, uid, connected](meetingUserUIInfo_t& info, const PeerConnectionCheckParams& params) {
        // p2pConnected here only tells a change from a repeat; the verdict uses the state asked
        // from the mesh in `params`.
        if (info.p2pConnected == connected) return;
        info.p2pConnected = connected;
        p_CheckPeerConnectionLost(uid, info, params);
    });
}

void ZumiMeetingUserUIService::p_OnJVBConnectionChanged(const UID& uid, bool connected) {
    // On a first report of "not connected", `!connected` seeds remoteJVB with true, the comparison
    // then sees true turn to false, and the loss is judged.
    const auto check = [this, uid, connected](meetingUserUIInfo_t& info, const PeerConnectionCheckParams& params) {
        if (info.remoteJVB == connected) return;
        info.remoteJVB = connected;
        zumiLog((ZumiFormat("ZumiMeetingUserUIService::p_OnJVBConnectionChanged uid=%1% connected=%2%") % uid.ToString() %
                 connected)
                    .str(),
                2);
        p_CheckPeerConnectionLost(uid, info, params);
    };
    // The conference reports a participant's bridge connection only when it changes, and its
    // own flag already holds the new value: before this report the bridge said the opposite.
    // Started from that flag, a participant tracked for the first time would begin at the new
    // value, and his first drop would pass unseen.
    p_CheckPeerConnection(uid, check, !connected);
}

// Works in two rounds: it looks under the lock whether start values are needed, asks the other
// services without it, then takes it again to store and check. `check` gets the info with m_lock
// held.
void ZumiMeetingUserUIService::p_CheckPeerConnection(const UID& uid, const PeerCheck& check,
                                                     std::optional<bool> bridgeBefore) {
    bool firstTime;
    {
        std::lock_guard g(m_lock);
        auto it = m_userUIInfo.find(uid);
        firstTime = it == m_userUIInfo.end() || !it->second.connectionStateInitialized;
    }
    // Asked without our lock: the mesh, meeting and conference take their own.
    bool firstP2P = false, firstBridge = true;
    PeerConnectionCheckParams params;
    if (!IsOwn(uid)) {
        if (firstTime) {
            firstP2P = p_PeerCarried(uid);
            firstBridge = bridgeBefore ? *bridgeBefore : m_setup.windows.bridgeEndpointActive(uid);
        }
        params.myJVB = m_setup.windows.myBridgeConnected();
        params.isRunning = m_setup.windows.userRunning(uid);
        // Both get the same answer, so a peer in a carrying call state is never reported lost.
        params.hasP2P = params.p2pConnected = p_PeerCarried(uid);
    }
    std::lock_guard g(m_lock);
    meetingUserUIInfo_t& info = p_GetUserUIInfo(uid);
    // Tested again, since another thread may have filled in the start values while the lock was
    // open; its values then stand.
    if (!info.connectionStateInitialized) {
        info.p2pConnected = firstP2P;
        info.remoteJVB = firstBridge;
        info.connectionStateInitialized = true;
    }
    check(info, params);
}

void ZumiMeetingUserUIService::p_CheckPeerConnectionLost(const UID& uid, meetingUserUIInfo_t& info,
                                                         const PeerConnectionCheckParams& params) {
    // A user who is not running has his line set by the meeting states, so the flag falls without
    // touching the text.
    if (!params.isRunning) {
        info.peerConnectionLost = false;
        return;
    }
    // Only while the own bridge channel works does a peer's missing bridge link mean anything.
    // myJVB 1 and remoteJVB 0 is a loss for a bridge-only peer; with hasP2P and p2pConnected 1 it
    // is not.
    bool lost = params.myJVB && !info.remoteJVB;
    if (params.hasP2P) lost = lost && !params.p2pConnected;
    const std::string values = (ZumiFormat("(hasP2P=%1%, p2pConnected=%2%, remoteJVB=%3%, myJVB=%4%)") % params.hasP2P %
                                params.p2pConnected % info.remoteJVB % params.myJVB)
                                   .str();
    // Text is written only when the verdict flips. While the flag is up, the periodic pass leaves
    // the line alone; once it falls, the pass writes there again.
    if (lost && !info.peerConnectionLost) {
        info.peerConnectionLost = true;
        zumiLog((ZumiFormat("ZumiMeetingUserUIService::p_CheckPeerConnectionLost uid=%1% - peer connection lost %2%") %
                 uid.ToString() % values)
                    .str(),
                2);
        p_SetStatusString(uid, tr("Waiting for user to reconnect",
                                  "[peerConnectionWaitingReconnect] Waiting for user to reconnect"));
    } else if (!lost && info.peerConnectionLost) {
        info.peerConnectionLost = false;
        zumiLog((ZumiFormat("ZumiMeetingUserUIService::p_CheckPeerConnectionLost uid=%1% - peer connection restored %2%") %
                 uid.ToString() % values)
                    .str(),
                2);
        p_SetStatusString(uid, "");
    } else {
        zumiLog((ZumiFormat("ZumiMeetingUserUIService::p_CheckPeerConnectionLost uid=%1% - no change %2%") %
                 uid.ToString() % values)
                    .str(),
                2);
    }
}

void ZumiStartMeetingUserUIService() {
    // One queue for all call UI work: the conference's video reports to the window service
    // are ordered on it too.
    auto queue = std::make_shared<zmt::dispatch::sequential_queue>();
    // Made known before the service starts, so reports that come during the start are already
    // ordered on it.
    SetMeetingUserUIQueue(queue);
    // The two trues belong together: the last lets OnStop stop the executor and withdraw the
    // shared queue, the one given to MakeCallUIQueue lets that executor stop the queue.
    ZumiService<ZumiMeetingUserUIService>::StartService(ZumiMeetingUserUISetup{
        ZumiService<ZumiMesh>::Instance(), ZumiService<ZumiMeeting>::Instance(), MakeCallUIQueue(queue, true), {}, UID(), true});
}
