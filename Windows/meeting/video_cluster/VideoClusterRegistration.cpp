/*
 * Connects the merged video windows with the meeting core by filling tables of callbacks: the
 * windows ask the core through VideoClusterHooks, and the core reaches the windows through
 * VideoClusterManager. A callback that needs a service looks it up when it runs and falls back to
 * a neutral answer, such as an empty UID, 0 or false, while the service is missing. The docking
 * and participant tables are read first, changed and stored back, which keeps the entries already
 * in them. RegisterVideoClusterWindows sets the hooks before the rest, because a participant's
 * group reads them while it is being constructed.
 */
#include "Windows/meeting/video_cluster/VideoClusterRegistration.h"

#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Extensions/JitsiPresence.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"
#include "Windows/DialingWindow/ConfirmationBox.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/layout/ZumiLayoutManager.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/meeting/video_cluster/video_cluster_by_user_widget.h"
#include "Windows/meeting/video_cluster/video_cluster_container_window.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/video_cluster/video_cluster_manager.h"
#include "Windows/meeting/video_window_base.h"
#include "UIAbstraction/zumiUI.h"

namespace {

// None of these lambdas keeps a pointer to a core service, so the table may be filled before the
// services exist and stays usable when one goes away.
void RegisterClusterHooks() {
    VideoClusterHooks hooks;
    hooks.selfUser = [] { return UID::myself(); };
    // A window that is no feed window gives an empty UID. The local camera answers with the own
    // UID instead of what the feed holds as its user, so the own picture is grouped under the same
    // key that selfUser gives.
    hooks.windowUser = [](CVideoWindowBase* window) {
        auto* feed = dynamic_cast<CVideoFeedWindow*>(window);
        if (!feed) return UID();
        return feed->IsLocal() ? UID::myself() : feed->User();
    };
    hooks.windowFeed = [](CVideoWindowBase* window) {
        auto* feed = dynamic_cast<CVideoFeedWindow*>(window);
        return feed ? feed->GetFeedId() : 0;
    };
    hooks.interactUser = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->SelectiveMode().GetInteractUser() : UID();
    };
    hooks.setInteractUser = [](const UID& uid) {
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->SetInteractUser(uid);
    };
    hooks.displayName = [](const UID& uid) { return GetParticipantDisplayName(uid); };
    hooks.isInMeeting = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->IsInMeeting();
    };
    hooks.leaveMeeting = [] {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->LeaveMeeting();
    };
    hooks.isOwner = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->IsUserOwner(UID::myself());
    };
    hooks.endMeetingForAll = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        auto processor = XMPP::CurrentProcessor();
        const std::string room = conference ? conference->GetMeetingJid() : std::string();
        // Both the room's address and a current XMPP processor are needed; with either missing the
        // request ends here and the meeting stays as it is.
        if (room.empty() || !processor) {
            zumiLog("VideoCluster: no conference room to end", 1);
            return;
        }
        // The room's end for everyone is its destruction, which only an owner may ask; every
        // occupant then learns that the room went away.
        zumiLog("VideoCluster: ending the meeting for all in its conference room", 2);
        processor->MUCDestroy(room);
    };
    hooks.runningUsers = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting ? meeting->GetMeetingUserCounts().running : 0;
    };
    // The caller learns only that something changed and has to ask the other hooks for the new
    // state. The returned id is what unwatchMeetingState takes; -1 means that nothing was
    // registered.
    hooks.watchMeetingState = [](std::function<void()> changed) {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting) return -1;
        return meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback(
            [changed = std::move(changed)](const UID&, ZumiMeetingTypes::meetingStateChange_t) { changed(); }));
    };
    hooks.unwatchMeetingState = [](int id) {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->RemoveMeetingStateCallback(id);
    };
    hooks.recordingShown = [] {
        auto recording = ZumiRecordingService::Instance();
        return recording && recording->IsCloudRecordingActive() && recording->IsRecordingIconShown();
    };
    hooks.saveLayout = [](const std::string& name, const ClusterWindowLayout& l) {
        if (auto layout = ZumiLayoutManager::Instance())
            layout->StoreWindowLayout(name, l.x, l.y, l.width, l.height, l.maximized, l.fullscreen, l.pinned, l.splitterPos);
    };
    // The layout's fields are passed straight to the layout manager, which fills them in place.
    // The caller must look at the result first: false can also mean that there is no layout
    // manager.
    hooks.findLayout = [](const std::string& name, ClusterWindowLayout& l) {
        auto layout = ZumiLayoutManager::Instance();
        return layout && layout->FindWindowLayout(name, l.x, l.y, l.width, l.height, l.maximized, l.fullscreen,
                                                  l.pinned, l.splitterPos);
    };
    // Only a CQtWindow has the window id that the service needs, so for another kind of widget the
    // call does nothing.
    hooks.setTopMost = [](QWidget* window, bool topMost) {
        auto* qt = dynamic_cast<CQtWindow*>(window);
        if (auto service = QtGUI::Instance(); service && qt) service->SetTopMost(qt->WindowId(), topMost);
    };
    hooks.confirm = [](QWidget* parent, const QString& title, const QString& text, const QString& confirm,
                       const QString& cancel, std::function<void()> onConfirm) {
        ShowConfirmationBoxEx(parent, title, text, confirm, cancel, true, std::move(onConfirm));
    };
    // A 32-bit millisecond count wraps to 0 after about 49.7 days, so compare two readings by
    // unsigned subtraction and never by which one is larger.
    hooks.nowMs = [] { return zplat::MonotonicMs32(); };
    hooks.participantMode = [](const UID& uid) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference) return 0;
        // This is a local copy of the user list, so the iterator and the extensions read through
        // it stay valid until the return. No conference, an unknown participant and a presence
        // without a mode all give 0.
        const auto users = conference->GetUsers();
        const auto it = users.find(uid);
        if (it == users.end()) return 0;
        const XMPP::ConferencePresence presence = XMPP::ReadConferencePresence(it->second.extensions);
        return presence.mode ? static_cast<int>(*presence.mode) : 0;
    };
    hooks.remoteCameras = [](const UID& uid) {
        auto control = ZumiService<ZumiRemoteVideoControlService>::Instance();
        return control ? control->GetRemoteCameras(uid) : std::map<uint8_t, std::string>{};
    };
    hooks.removeUser = [](const UID& uid) {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->RemoveUser(uid);
    };
    // The cast keeps only the low 8 bits: feed 256 would act on feed 0. The group widget passes
    // only numbers that ByUserFeedNumber accepted, which are at most 255.
    hooks.setSourceConstraint = [](const UID& uid, int feed, int height) {
        SetVideoFeedMaxHeight(uid, static_cast<unsigned char>(feed), height);
    };
    hooks.setOnStage = [](const UID& uid, int feed, bool onStage) {
        if (onStage)
            AddOnstageVideoFeed(uid, static_cast<unsigned char>(feed));
        else
            RemoveOnstageVideoFeed(uid, static_cast<unsigned char>(feed));
    };
    hooks.resetVideoConstraints = [] { ResetVideoConstraints(); };
    // The chat is created as a child of the given parent, which therefore deletes it. A user
    // without a bare address gets no chat, and the caller has to cope with the null. The hide
    // button is shown because onHide is how the group learns that the chat was closed.
    hooks.makeChat = [](const UID& uid, QWidget* parent, std::function<void()> onHide) -> QWidget* {
        const UIDBare peer(uid);
        if (peer.IsNull()) return nullptr;
        auto* chat = new SingleChat(peer, parent);
        chat->SetHideChatCallback(std::move(onHide));
        chat->BtnHideChat()->show();
        chat->TopBar()->hide();
        // While its input has the focus the conversation counts as the one being read.
        const std::string account = peer.account_name();
        // The account is captured by value because the peer is a local of makeChat. The chat is
        // also the connection's context object, so the handler ends with it.
        QObject::connect(chat, &SingleChat::OnInputFocusIn, chat, [account] {
            XMPP::SetCurrentChat(account, false);
            XMPP::SetCurrentChatVisible(true);
        });
        QObject::connect(chat, &SingleChat::OnInputFocusOut, chat, [] { XMPP::SetCurrentChat(std::string(), false); });
        return chat;
    };
    VideoClusterHooks::Set(std::move(hooks));
}

// Builds on the docking that is already registered: the present table is copied, and the new dock
// and undock pass on the containers they do not handle.
void RegisterClusterDocking() {
    VideoWindowBaseHooks hooks = VideoWindowBaseHooks::Get();
    hooks.meetingKind = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting ? meeting->GetMeetingMode() : 0;
    };
    // The earlier function has to be copied before the next statement replaces it. Reading
    // hooks.dock inside the lambda instead would lose the way to it.
    auto dock = hooks.dock;
    hooks.dock = [dock](CVideoWindowBase* window, int container) {
        // Container 1 is the merged window. Another number, say 0, goes unchanged to the earlier
        // function if there was one.
        if (container != 1) {
            if (dock) dock(window, container);
            return;
        }
        CVideoClusterContainerWindow* merged = VideoClusterManager::Instance()->AddVideoWindow(window);
        // Only a merged window that was hidden is shown and brought to the front, so a second feed
        // joining a visible one does not take the foreground from what the user is doing.
        if (!merged->isVisible()) {
            merged->ShowContainer();
            ForceForegroundWindow(merged);
        }
    };
    auto undock = hooks.undock;
    hooks.undock = [undock](CVideoWindowBase* window, int container) {
        if (container != 1) {
            if (undock) undock(window, container);
            return;
        }
        VideoClusterManager::Instance()->RemoveVideoWindow(window);
    };
    VideoWindowBaseHooks::Set(std::move(hooks));
}

// The group of a participant, wherever the manager shows him; null when he has none.
CVideoClusterByUserWidget* ClusterGroupOf(const UID& user) {
    // The search has two steps: the manager names the container window for the user, then that
    // window's own groups are searched. The pointer is good only for immediate use, since a group
    // can be deleted when its participant goes.
    CVideoClusterContainerWindow* window = VideoClusterManager::Instance()->GetVideoContainerWindow(user);
    if (!window) return nullptr;
    const auto it = window->Groups().find(user);
    return it == window->Groups().end() ? nullptr : it->second;
}

}  // namespace

void RegisterClusterParticipantDevices() {
    zumiUI::VideoWindowNeighbours neighbours = zumiUI::VideoWindowNeighbours::Get();
    neighbours.mergedMicState = [](const UID& user, const MicState& state) {
        // The state is copied into the posted call, and the group is looked up only when that call
        // runs on the UI thread. A group that went away in between is then simply not found; a
        // pointer looked up earlier could dangle.
        zumiUI::PostToUI([user, state] {
            if (CVideoClusterByUserWidget* group = ClusterGroupOf(user)) group->UpdateMicState(state);
        });
    };
    neighbours.mergedCameraState = [](const UID& user, const CameraState& state) {
        zumiUI::PostToUI([user, state] {
            if (CVideoClusterByUserWidget* group = ClusterGroupOf(user)) group->UpdateRemoteCameras(state);
        });
    };
    neighbours.mergedLocalVideoMuted = [](bool muted) {
        // The own camera's mute state belongs to no single participant, so every merged window
        // gets it for its check box; entries without a window are skipped.
        for (const auto& [key, window] : VideoClusterManager::Instance()->Windows())
            if (window) window->UpdateCameraMuteCheckBox(muted);
    };
    zumiUI::VideoWindowNeighbours::Set(std::move(neighbours));
}

namespace {

// An id of 0 or more marks the observer as registered, so a repeated call adds no second one and a
// state change reaches the manager once. Without a meeting service nothing is stored, and a later
// call can still register.
void RegisterClusterMeetingObserver() {
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    VideoClusterManager* manager = VideoClusterManager::Instance();
    if (!meeting || manager->MeetingCallbackId() >= 0) return;
    manager->SetMeetingCallbackId(meeting->AddMeetingStateCallback(
        ZumiMeeting::StateCallback([manager](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
            manager->OnMeetingStateChange(uid, change.newState);
        })));
}

}  // namespace

void RegisterVideoClusterWindows() {
    RegisterClusterHooks();
    RegisterClusterDocking();
    RegisterClusterParticipantDevices();
    RegisterClusterMeetingObserver();
    zumiLog("RegisterVideoClusterWindows: remote-observer meetings show their video in merged windows", 2);
}
