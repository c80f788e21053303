#include "Windows/meeting/VideoMasterWindowRegistration.h"

#include <chrono>
#include <QTimer>

#include <gloox/jid.h>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUICalls.h"
#include "UIAbstraction/zumiCameraInfo.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "UIAbstraction/zumiUIWindowSnapshot.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/main/DesktopSharingRequestUIService.h"
#include "Windows/main/LocalVideoMute.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/NotificationUIService.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiShortcuts.h"
#include "Windows/meeting/MeetingAddParticipantWidget.h"
#include "Windows/meeting/MeetingMenus.h"
#include "Windows/meeting/RemoteWindowMenus.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/video_master_window.h"
#include "Windows/meeting/video_window_base.h"

namespace {
std::mutex gSettingLock;
MeetingWindowSetting gSetting;
std::string gRecordingNotificationId;  // Qt thread

// The notification category's id: FNV-1a of its name, in 28 bits.
int NotificationCategoryId(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<int>(hash & 0x0FFFFFFFu);
}

// The conference's word on the meeting's visit chat room, handed on as it comes.
class VisitChatWatch final : public JitsiMeetObserverInterface {
public:
    explicit VisitChatWatch(std::function<void(bool)> changed) : changed_(std::move(changed)) {}
    void OnVisitChatChanged(bool known) override { changed_(known); }

private:
    std::function<void(bool)> changed_;
};

// The address book's name of a user, blank when it has none.
std::string TrimmedContactName(const UIDBare& user) {
    std::string name = GetContactName(user);
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

void RegisterMasterWindowServices() {
    VideoMasterWindowServices services;
    services.isInMeeting = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting && meeting->IsInMeeting();
    };
    // The mode the meeting was joined in (0 an ordinary meeting).
    services.meetingKind = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting ? meeting->GetMeetingMode() : 0;
    };
    services.now = [] { return std::chrono::steady_clock::now(); };
    services.leaveMeeting = [] {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->LeaveMeeting();
    };
    services.meetingRunningCount = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        return meeting ? meeting->GetMeetingUserCounts().running : 0;
    };
    services.meetingParticipantCount = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting) return 0;
        const auto counts = meeting->GetMeetingUserCounts();
        return counts.running + counts.connecting + counts.calling;
    };
    services.addMeetingStateCallback = [](std::function<void()> changed) {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting) return -1;
        return meeting->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([changed](const UID&, ZumiMeeting::meetingStateChange_t) { changed(); }));
    };
    services.removeMeetingStateCallback = [](int id) {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->RemoveMeetingStateCallback(id);
    };
    // The microphone as the own camera window reaches it: the program registers the media side.
    services.isLocalMuted = [] {
        const auto muted = LocalMediaMuteHooks::Get().isLocalMicMuted;
        return muted && muted();
    };
    services.muteLocal = [](bool mute) {
        if (const auto set = LocalMediaMuteHooks::Get().setLocalMicMute) set(mute);
    };
    services.isCameraMuted = [] {
        auto media = ZumiService<ZumiMediaManager>::Instance();
        return media && media->IsVideoMute(0);
    };
    services.muteCamera = [](bool mute) { zumiSetLocalVideoMute(mute); };
    services.chatAllowed = [] { return static_cast<bool>(ZumiRuntimeSettings::Instance().chatEnabled); };
    services.visitChatKnown = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && !conference->GetMeetingChatJid().empty();
    };
    services.watchVisitChat = [](std::function<void(bool)> changed) -> std::function<void()> {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference) return {};
        auto observer = std::make_shared<VisitChatWatch>(std::move(changed));
        conference->AddObserver(observer);
        return [observer] {
            if (auto c = ZumiService<ZumiJitsiMeetService>::Instance()) c->RemoveObserver(observer.get());
        };
    };
    services.startInCallChat = [] {
        if (auto manager = ZumiService<ChatWindowManager>::Instance()) manager->StartInCallChat();
    };
    services.meetingUserCounts = [] {
        VideoMasterWindowServices::UserCounts out;
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) {
            const auto counts = meeting->GetMeetingUserCounts();
            out = {counts.running, counts.connecting, counts.calling};
        }
        return out;
    };
    services.chatWithOtherParticipant = [] {
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        if (!meeting) return;
        for (const auto& user : meeting->GetMeetingUsers()) {
            if (!user || user->GetUid().IsSameUser(UID::myself())) continue;
            auto& hub = ChatsHub::Instance();
            if (hub.Ready("chatStart from the meeting window")) emit hub.chatStart(UIDBare(user->GetUid()), true);
            return;
        }
    };
    services.visitChatRoom = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->GetMeetingChatJid() : std::string();
    };
    services.subscribeVisitChat = [](const std::string& roomName, std::function<void(bool)> done) {
        if (!XMPP::XmppGroupChatRoom::Instance().Running()) return false;
        XMPP::XmppGroupChatRoom::Instance().SubscribeToRoom(
            roomName, [done = std::move(done)](const std::string&, bool ok) { done(ok); });
        return true;
    };
    services.openVisitChat = [] {
        // The room as the conference names it now.
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        const std::string room = conference ? conference->GetMeetingChatJid() : std::string();
        if (room.empty()) return;
        ChatsHub& hub = ChatsHub::Instance();
        if (hub.Ready("visitChatStart")) emit hub.visitChatStart(UIDBare(gloox::JID(room)), true);
    };
    services.videoLayout = [](int width, int height, std::vector<VideoWindowLayoutRecord> tiles, int scroll) {
        if (auto windows = ZumiVideoWindowService::Instance())
            windows->UpdateVideoLayout(width, height, std::move(tiles), scroll);
    };
    services.arrangeVideos = [](int& width, int& height, std::vector<MeetingVideoItem>& items, bool pictureInPicture) {
        auto windows = ZumiVideoWindowService::Instance();
        if (windows) return windows->ArrangeMeetingVideos(width, height, items, pictureInPicture);
        int mainHeight = 0;
        MeetingVideoArranger().Arrange(width, height, items, mainHeight, pictureInPicture);
        return mainHeight;
    };
    services.sharingCount = [] { return SharedWindowCount(); };
    services.shareSourceConstraint = [](const UID& user, int feed, int height) {
        SetVideoFeedMaxHeight(user, static_cast<unsigned char>(feed), height);
    };
    services.shareOnStage = [](const UID& user, int feed, bool onStage) {
        if (onStage)
            AddOnstageVideoFeed(user, static_cast<unsigned char>(feed));
        else
            RemoveOnstageVideoFeed(user, static_cast<unsigned char>(feed));
    };
    services.externalMicConfigured = [] {
        const auto audio = zumiUI::AVSetupAudio::Get();
        return audio.auxMicConfigured && audio.auxMicConfigured();
    };
    services.activeMicFeed = [] {
        const auto audio = zumiUI::AVSetupAudio::Get();
        if (!audio.activeMicFeed || !audio.exists || !audio.exists()) return -1;
        return static_cast<int>(audio.activeMicFeed());
    };
    services.switchActiveMicFeed = [](int feed) {
        if (const auto to = zumiUI::AVSetupAudio::Get().switchActiveMicFeed) to(static_cast<uint8_t>(feed));
    };
    services.setSuppressAudio = [](bool suppress) {
        const auto audio = zumiUI::AVSetupAudio::Get();
        if (!audio.setSuppressAudio) return;
        audio.setSuppressAudio(suppress);
        // The bar (and the keypad's warning) follow what the audio service made of it.
        zumiUI::OnAudioSuppressedChanged(audio.audioSuppressed && audio.audioSuppressed());
    };
    services.videoLayoutScroll = [](int scroll) {
        if (auto windows = ZumiVideoWindowService::Instance()) windows->SetVideoLayoutScroll(scroll);
    };
    // A meeting window opened while the conference's recorder is in the room shows the mark,
    // unless the web command's show-icon option turned the marks off.
    services.recordingIconSetting = [] {
        auto recording = ZumiRecordingService::Instance();
        return !recording || recording->IsRecordingIconShown();
    };
    services.recordingShown = [] {
        auto recording = ZumiRecordingService::Instance();
        return recording && recording->IsCloudRecordingActive() && recording->IsRecordingIconShown();
    };
    services.captionsRequested = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && conference->IsRequestingSubtitle();
    };
    services.notifyRecordingStarted = [] {
        auto notifications = NotificationUIService::Instance();
        if (!notifications) return;
        notificationUIItemInfo_t info;
        info.headerId = NotificationCategoryId("meeting");
        info.title = ::tr("Meeting", "");
        info.text = ::tr("Recording has started", "");
        info.clickActions->actions.push_back(std::make_shared<CNotificationGoToUIAction>("video_window"));
        info.kind = 5;
        info.duration = 300;
        info.showCloseButton = true;
        gRecordingNotificationId = notifications->AddNotificationUI(std::move(info));
    };
    services.removeRecordingNotification = [] {
        if (gRecordingNotificationId.empty()) return;
        if (auto notifications = NotificationUIService::Instance())
            notifications->RemoveNotificationUI(gRecordingNotificationId);
        gRecordingNotificationId.clear();
    };
    services.fullScreenVideoSetting = [] {
        return static_cast<bool>(ZumiRuntimeSettings::Instance().showFullScreenVideo);
    };
    VideoMasterWindowServices::Set(std::move(services));

    AddParticipantServices add;
    add.meetingJid = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->GetMeetingJid() : std::string();
    };
    add.meetingUrl = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->GetMeetingJoinUrl() : std::string();
    };
    // A picked contact's chip names the contact as the contact list does, never by its address.
    add.displayName = [](const std::string& contact) {
        const gloox::JID jid(contact);
        const std::string account = jid.username().empty() ? contact : jid.username();
        const std::string name = TrimmedContactName(UIDBare(account, jid.server().empty() ? GetDefaultUserDomain() : jid.server()));
        return name.empty() ? account : name;
    };
    // The picker's contacts: the main window's contact list, while that window and its model live.
    add.contactModel = []() -> QAbstractItemModel* {
        ZumiMainWindow* main = ZumiMainWindow::Current();
        return main ? main->ContactsList() : nullptr;
    };
    add.callUser = [](const std::string& contact) {
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "MeetingAddParticipantWidget::p_InviteUsers")
            .submit([contact] {
                const std::string account = contact.substr(0, contact.find('@'));
                if (auto mesh = ZumiService<ZumiMesh>::Instance()) mesh->CallUser(UID(account, GetDefaultUserDomain()));
            });
    };
    add.hideJoinUrl = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return static_cast<bool>(ZumiRuntimeSettings::Instance().hideJoinUrl) ||
               (conference && conference->IsMeetingJoinInfoHidden());
    };
    // The conference's dial-in number and PIN (cached, or fetched on a worker).
    add.getPhoneBridgeInfo = [](std::function<void(std::string, std::string, std::string)> done,
                                std::function<void(std::string)> failed) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (!conference) {
            if (failed) failed("no conference");
            return;
        }
        conference->GetPhoneBridgeInfo(
            [done](const std::string& room, const std::string& number, const std::string& pin) {
                if (done) done(room, number, pin);
            },
            [failed](const std::string& error) {
                if (failed) failed(error);
            });
    };
    AddParticipantServices::Set(std::move(add));
}

void RegisterDocking() {
    VideoWindowBaseHooks hooks = VideoWindowBaseHooks::Get();
    hooks.startDocked = [] {
        if (!GetMeetingWindowSetting().enabled) return false;
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        return config.mergeVideoWindows;
    };
    hooks.meetingWindowEnabled = [] { return GetMeetingWindowSetting().enabled; };
    hooks.recordingMarkShown = [] {
        CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
        return master && !master->RecordingMark()->isHidden();
    };
    hooks.transcriberMarkShown = [] {
        CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
        return master && !master->TranscriptionMark()->isHidden();
    };
    hooks.dock = [](CVideoWindowBase* window, int container) {
        // Merged meetings have windows of their own.
        if (container != 0) return;
        CVideoMasterWindow* master = CVideoMasterWindow::Instance();
        master->DockVideoWindow(window);
        master->ShowMeetingWindow(false);
    };
    hooks.bringMeetingWindowForward = [] {
        CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
        if (!master || master->isHidden() || master->isActiveWindow()) return;
        if (master->windowFlags() & Qt::WindowStaysOnTopHint) return;
        if (master->isMinimized()) master->showNormal();
        master->raise();
        master->activateWindow();
    };
    // Made here when a docked feed is the first to need it; its docking shows it.
    hooks.meetingWindow = []() -> QWidget* { return CVideoMasterWindow::Instance(); };
    hooks.undock = [](CVideoWindowBase* window, int container) {
        if (container != 0) return;
        if (CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow()) master->UndockVideoWindow(window);
    };
    // The keys that work in every window of the program work in the video windows too.
    hooks.installSharedActions = [](QWidget* window) {
        InstallAVSetupShortcut(window);
        InstallGlobalShortcuts(window);
    };
    // Ctrl+U: the main camera's own settings page, where its driver has one.
    hooks.openCameraSettings = [] {
        std::vector<CameraInfo_t> cameras;
        int selected = -1;
        if (const auto list = zumiUI::AVSetupCameras::Get().listCameras) list(cameras, selected);
        auto devices = ZumiVideoDeviceService::Instance();
        if (devices && selected >= 0 && selected < int(cameras.size()))
            devices->VideoDeviceSettingsOpen(cameras[selected].deviceId);
    };
    // The window service forgets a window that is gone, and stops asking the bridge for its video.
    hooks.windowDestroyed = [](int windowId) { GuiWindowDestroyed(windowId); };
    // While the program is locked behind its PIN a video window that shows or hides is only
    // recorded, and shown again at the unlock.
    hooks.windowStateSnapshot = [](QWidget* window, bool shown) {
        if (const WId native = window->internalWinId()) zumiUI::UpdateWindowStateToSnapshot(static_cast<uint64_t>(native), shown);
    };
    VideoWindowBaseHooks::Set(std::move(hooks));
}

// The meeting window's tiles in front of the dialing window's handler. A second registration
// puts them in front of that same handler again: wrapping what is installed would put them in
// front of their own earlier copy, a chain that grew with every registration and was copied
// whole with each read of the calls.
struct DialingTilesStatus {
    std::function<void(const std::string&, int, const std::string&, const std::string&)> window;
    void operator()(const std::string& account, int code, const std::string& displayName,
                    const std::string& text) const {
        if (!GetMeetingWindowSetting().enabled) {
            if (window) window(account, code, displayName, text);
            return;
        }
        if (code == 1) {
            if (CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow())
                master->RemoveDialingWidget(account);
            return;
        }
        CVideoMasterWindow* master = CVideoMasterWindow::Instance();
        master->AddDialingWidget(account, displayName, text, code == 4);
        master->ShowMeetingWindow(false);
    }
};

void RegisterDialingTiles() {
    zumiUI::DialingCalls calls = zumiUI::DialingCalls::Get();
    DialingTilesStatus tiles;
    // The dialing window's handler, while the setting is off.
    if (const auto* installed = calls.dialingStatus.target<DialingTilesStatus>())
        tiles.window = installed->window;
    else
        tiles.window = calls.dialingStatus;
    calls.dialingStatus = std::move(tiles);
    zumiUI::DialingCalls::Set(std::move(calls));
}

void RegisterNeighbours() {
    zumiUI::VideoWindowNeighbours neighbours = zumiUI::VideoWindowNeighbours::Get();
    auto existing = [](void (CVideoMasterWindow::*member)()) {
        return [member] {
            if (CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow()) (master->*member)();
        };
    };
    neighbours.relayoutVideos = existing(&CVideoMasterWindow::RelayoutVideos);
    neighbours.relayoutAppShareVideos = existing(&CVideoMasterWindow::RelayoutAppShareVideos);
    neighbours.sharingChanged = existing(&CVideoMasterWindow::UpdateWindowMode);
    neighbours.refreshLocalVideoState = existing(&CVideoMasterWindow::SyncCameraButton);
    neighbours.refreshLocalMic = existing(&CVideoMasterWindow::UpdateMicMode);
    neighbours.audioSuppressed = [](bool suppressed) {
        if (CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow()) master->OnAudioSuppressed(suppressed);
    };
    neighbours.transcriberIndicator = [](bool on) { CVideoMasterWindow::Instance()->SetTranscriberIndicator(on); };
    neighbours.cloudRecording = [](bool active) { emit CVideoMasterWindow::Instance()->OnSetCloudRecording(active); };
    zumiUI::VideoWindowNeighbours::Set(std::move(neighbours));

    MainWindowCollaborators collaborators = MainWindowCollaborators::Get();
    collaborators.closeMeetingWindow = [] { CVideoMasterWindow::DestroyInstance(); };
    MainWindowCollaborators::Set(std::move(collaborators));
}

void RegisterCaptions() {
    XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
    // The meeting chat's texts, pictures and files go to the chats pane's in-call chat.
    hooks.chatMessage = [](const XMPP::MeetingChatText& text) {
        if (auto manager = ZumiService<ChatWindowManager>::Instance())
            manager->ReceiveInCallContent(text.sender, text.body, text.messageId, text.content);
    };
    hooks.receiveTranscription = [](const XMPP::TranscriptRecv& transcript) {
        // Captions show only while the user asked for them (the transcriber may be in the room
        // for somebody else, or for the meeting's transcript).
        const auto requested = VideoMasterWindowServices::Get().captionsRequested;
        if (!requested || !requested()) return;
        CaptionRecord record;
        record.speakerId = transcript.participant.account_name();
        record.speakerName = transcript.name;
        record.text = transcript.text;
        record.messageId = transcript.messageId;
        record.timestamp = transcript.timestamp;
        QtGUIThread::PostEvent([record] {
            CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
            if (!master) return;
            // Deferred once more, so the display never runs inside the caller's stack.
            QTimer::singleShot(0, master, [record] {
                if (CVideoMasterWindow* again = CVideoMasterWindow::GetVideoMasterWindow())
                    again->ShowCaption(record.messageId, record);
            });
        });
    };
    XMPP::MeetingHooks::Set(std::move(hooks));
}

// The remote window's "Mute" and "Make host": only for a participant of the conference
// joined, while the signed-in user moderates it; the requests themselves go on the
// conference's queue, which checks the roles again as they stand then.
void RegisterParticipantActions() {
    RemoteParticipantActions actions;
    actions.canMute = [](const UID& uid) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && conference->CanMuteUser(uid);
    };
    actions.mute = [](const UID& uid) {
        zumiLog("Remote video window: mute requested of " + uid.ToString(), 2);
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->MuteUserAudio(uid);
    };
    actions.canMakeHost = [](const UID& uid) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference && conference->CanMakeHost(uid);
    };
    actions.makeHost = [](const UID& uid) {
        zumiLog("Remote video window: make host requested of " + uid.ToString(), 2);
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->MakeHost(uid);
    };
    // What the participant's client announced in its equipment resource.
    actions.acceptsDesktopShareRequests = [](const UID& uid) {
        return (GetEquipmentRecord(uid).capabilities2 & kZumiCapability2TakesDesktopShareRequests) != 0;
    };
    // The request goes out through the XMPP session, which checks the peer's resource once more
    // and sends nothing to a client that cannot share; the user waits for the answer with a
    // notice that can cancel the request.
    actions.requestDesktopShare = [](const UID& uid) {
        auto processor = XMPP::CurrentProcessor();
        if (!processor) return;
        processor->SendShareDesktopRequest(uid, false);
        if (auto requests = DesktopSharingRequestUIService::Instance()) requests->ShowWaitingNotification(uid);
    };
    RemoteParticipantActions::Set(std::move(actions));
}
}  // namespace

MeetingWindowSetting GetMeetingWindowSetting() {
    MeetingWindowSetting setting;
    {
        std::lock_guard<std::mutex> g(gSettingLock);
        setting = gSetting;
    }
    // The web command map's record ("setMergeVideoWindows") turns the mode on, with the
    // meeting window's first size, place and pin.
    const ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    if (!setting.enabled && rs.mergeVideoWindows) {
        setting.enabled = true;
        setting.width = rs.mergeVideoWindowsWidth;
        setting.height = rs.mergeVideoWindowsHeight;
        setting.x = rs.mergeVideoWindowsX;
        setting.y = rs.mergeVideoWindowsY;
        setting.pinned = rs.mergeVideoWindowsPinned;
    }
    return setting;
}

void SetMeetingWindowSetting(const MeetingWindowSetting& setting) {
    std::lock_guard<std::mutex> g(gSettingLock);
    gSetting = setting;
}

void RegisterVideoMasterWindow() {
    RegisterMasterWindowServices();
    RegisterDocking();
    RegisterDialingTiles();
    RegisterNeighbours();
    RegisterCaptions();
    RegisterParticipantActions();
    RegisterMeetingMenus();
    zumiLog("RegisterVideoMasterWindow: the main meeting window takes docked video and dialing tiles", 2);
}
