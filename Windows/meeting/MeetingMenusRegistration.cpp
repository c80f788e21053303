// The main meeting window's menus and phone panels, wired to the program's services.
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "Network/WebRTC/ZumiTransportSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"
#include "UIAbstraction/zumiUISettings.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <algorithm>

#include "UIAbstraction/zumiCameraInfo.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Windows/Chat/ChatWindowManager.h"
#include "Windows/avsetup/AVWizardRegistration.h"
#include "Windows/main/CoverWidget.h"
#include "Windows/main/MoreOptionsMenu.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/meeting/MeetingJoinWidgets.h"
#include "Windows/dial_keypad_widget.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/meeting/MeetingMenus.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/video_master_window.h"
#include "Windows/meeting/video_settings_menu.h"
#include "Windows/settings/virtual_background_settings_widget.h"

namespace {
// Gathers the state for the menu rules, and a service that is not there leaves its fields at their
// defaults. The fields narrow, chatAllowed, roomInfoFlag and breakoutRoomsOff are not filled here,
// so whoever needs other values must set them on the result.
MoreMenuState ReadMoreMenuState() {
    MoreMenuState state;
    const ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    // The setting says hidden and the state says visible, hence the negation.
    state.invitationControlsVisible = !rs.callButtonHidden;
    state.alwaysAllowToggleSubtitle = rs.alwaysAllowToggleSubtitle;
    state.allowLocalTranscribing = rs.allowLocalTranscribing;
    state.disableDialOut = rs.disableDialOut;
    state.enablePhoneBridge = rs.enablePhoneBridge;
    state.statisticsDisabled = !zumiUI::StatisticsWindowEnabled();
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    // Without the meeting service the kind stays 0, the value several entries ask for, but
    // inMeeting stays false and keeps the keypad greyed.
    if (meeting) {
        state.meetingKind = meeting->GetMeetingMode();
        state.inMeeting = meeting->IsInMeeting();
        // The keypad's tones reach a phone only through the bridge's own participant.
        state.phoneBridgeInMeeting = state.inMeeting && !meeting->GetMeetingUsersOfAccount("phonebridge").empty();
    }
    if (conference) {
        // The room is read once, so both flags below agree; being joined means here that the
        // conference has a room id.
        const std::string room = conference->GetMeetingJid();
        state.meetingJidKnown = !room.empty();
        state.conferenceJoined = state.meetingJidKnown;
        state.conferenceParticipants = static_cast<int>(conference->GetUsers().size());
        state.metadataAllowsSubtitle = conference->CanToggleSubtitle();
        const UID own = UID::myself();
        // Without an own id the moderator flag stays false and the role 0, which hides the entries
        // that depend on them.
        if (!own.IsNull()) {
            state.moderator = conference->IsUserModerator(own);
            state.ownRole = conference->GetUserRole(own);
        }
        state.requestingSubtitle = conference->IsRequestingSubtitle();
        state.requestingTranscribing = conference->IsTranscribing();
    }
    // Breakout rooms are offered once the server's component has told the conference's layout.
    if (auto rooms = ZumiService<ZumiBreakoutRooms>::Instance())
        state.breakoutRoomsHostKnown = state.conferenceJoined && rooms->HasBreakoutStateReceived();
    // Availability decides whether a recording entry appears at all, and the running flag picks
    // between start and stop.
    if (auto recording = ZumiService<ZumiRecordingService>::Instance()) {
        state.cloudRecordingAvailable = recording->CanStartCloudRecording();
        state.cloudRecordingRunning = recording->IsCloudRecordingActive();
    }
    return state;
}
// The box is a child of a cover laid over the main window's top-level window, so deleting the
// cover ends both. Without a main window nothing is shown.
void ShowJoinMeetingBox() {
    ZumiMainWindow* mainWindow = ZumiMainWindow::Current();
    if (!mainWindow) return;
    QWidget* top = mainWindow->window();
    QWidget* cover = CreateCoverWidget(top);
    auto* box = new MeetingJoinWidget(cover);
    // Both answers share this closure, and the cover may already be gone when it runs, for
    // instance with its window. The deferred deletion lets the box finish emitting its signal
    // first.
    QPointer<QWidget> coverGuard(cover);
    const auto close = [coverGuard] {
        if (coverGuard) coverGuard->deleteLater();  // the box goes with its parent
    };
    QObject::connect(box, &MeetingJoinWidget::OnCancel, cover, close);
    QObject::connect(box, &MeetingJoinWidget::OnJoinMeeting, cover, [close](const std::string& meeting) {
        close();
        // Joining runs on a queue so that the Qt thread is not held up. The job keeps its own copy
        // of the id, since the box that sent it is on its way out.
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "MeetingJoinWidget::OnJoinMeeting").submit([meeting] {
            auto service = ZumiService<ZumiMeeting>::Instance();
            std::string id;
            // The service fills in the id; the log uses it only when the join succeeded.
            const bool joined = service && service->JoinMeetingByRoomJid(meeting, &id, 0);
            zumiLog((ZumiFormat("Join Meeting: %1%") % (joined ? id : std::string("nothing to join"))).str(), 2);
        });
    });
    // The size must be settled before the box is centred by it. The position is relative to the
    // cover: a box of 400 by 200 on a cover of 1000 by 600 lands at 300, 200.
    box->adjustSize();
    box->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, box->size(), cover->rect()).topLeft());
    box->show();
    box->raise();
}
// The own main camera's top-level windows, in the toolkit's order.
std::vector<CVideoFeedWindow*> SelfViewWindows() {
    // The list is gathered anew at each call and owns nothing, so its pointers are meant for use
    // right away and not for keeping.
    std::vector<CVideoFeedWindow*> out;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* feed = qobject_cast<CVideoFeedWindow*>(top); feed && feed->IsLocal() && !feed->IsAux())
            out.push_back(feed);
    return out;
}

// The screen-share settings live in the desktop user's configuration, saved at each change.
std::optional<float> ReadConfig(std::optional<float> ZumiConfig::* field) {
    // The member pointer lets one function serve both settings. The value is copied out under the
    // lock, and an unset one stays unset, which the menus show as 30 and "1x".
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    return config.*field;
}
// Saving happens with the lock still held, so no other holder of the lock can change the
// configuration between the assignment and the save.
void StoreConfig(std::optional<float> ZumiConfig::* field, float value) {
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard g(config.lock);
    config.*field = value;
    config.Save();
}
}  // namespace

// The conference's and the recording service's side of the menus.
static void RegisterConferenceMenuHooks() {
    // Starts from what is registered and fills only the empty members, so a hook set earlier is
    // kept. Each default looks its service up when called and does nothing if there is none.
    ConferenceMenuHooks hooks = ConferenceMenuHooks::Get();
    if (!hooks.setRequestingSubtitle)
        hooks.setRequestingSubtitle = [](bool enabled) {
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
                conference->SetRequestingSubtitle(enabled, std::string());
        };
    if (!hooks.setRequestingTranscribing)
        hooks.setRequestingTranscribing = [](bool enabled) {
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
                conference->SetRequestingTranscribing(enabled);
        };
    if (!hooks.startCloudRecording)
        hooks.startCloudRecording = [] {
            if (auto recording = ZumiService<ZumiRecordingService>::Instance()) recording->StartCloudRecording();
        };
    if (!hooks.stopCloudRecording)
        hooks.stopCloudRecording = [] {
            if (auto recording = ZumiService<ZumiRecordingService>::Instance()) recording->StopCloudRecording();
        };
    // The keypad's tone lengths are the conference sender's own.
    if (!hooks.insertDTMF)
        hooks.insertDTMF = [](const std::string& tones, int, int) {
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->InsertDTMF(tones);
        };
    // The changes are made on a local copy and take effect with this call.
    ConferenceMenuHooks::Set(std::move(hooks));
}

// Each set of hooks is read, changed and stored back, so members not named here keep what they
// had. The functions look up their services when called, so those need not exist yet at
// registration.
void RegisterMeetingMenus() {
    RegisterConferenceMenuHooks();
    MeetingMenuServices menus = MeetingMenuServices::Get();
    menus.moreMenuState = ReadMoreMenuState;
    // Goes through the conference hooks at each call instead of holding one, so a hook replaced
    // later is the one used.
    menus.setRequestingSubtitle = [](bool enabled) {
        if (const auto set = ConferenceMenuHooks::Get().setRequestingSubtitle) set(enabled);
    };
    menus.setRequestingTranscribing = [](bool enabled) {
        if (const auto set = ConferenceMenuHooks::Get().setRequestingTranscribing) set(enabled);
    };
    menus.startCloudRecording = [] {
        if (const auto start = ConferenceMenuHooks::Get().startCloudRecording) start();
    };
    menus.stopCloudRecording = [] {
        if (const auto stop = ConferenceMenuHooks::Get().stopCloudRecording) stop();
    };
    menus.muteEveryoneElse = [] {
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->MuteEveryOneElseAudio({});
    };
    // The confirmations compare this text at the question and at the answer. Without a conference
    // service it is empty, the same as being in no room.
    menus.currentMeeting = [] {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        return conference ? conference->GetMeetingJid() : std::string();
    };
    menus.openNetworkStatistics = [] { zumiUI::OpenStatisticsWindow(); };
    menus.selectBackground = [](QWidget* parent) { ShowVirtualBackgroundSettings(parent); };
    // The cast gives the function a plain bool result, whatever type the setting itself has.
    menus.virtualBackgroundDisabled = [] {
        return static_cast<bool>(ZumiRuntimeSettings::Instance().disableVirtualBackground);
    };
    menus.openMicrophoneSettings = [] {
        // The main window is brought up only after this flag is set; the set-up window opens
        // either way.
        if (ZumiRuntimeSettings::Instance().gdprAccepted) ShowMainWindow(false);
        // The microphones and speakers are on the page's Audio tab.
        OpenAVSetupWindowAt(1);
    };
    // The devices as the set-up pages know them.
    menus.audioDevices = [](int kind) {
        DeviceList list;
        const auto audio = zumiUI::AVSetupAudio::Get();
        // Without a device source the default list goes back, which the menu shows as "(none)".
        if (!audio.devices) return list;
        const zumiUI::AVSetupDeviceList devices = audio.devices(kind);
        list.names = devices.names;
        list.inUse = devices.selected;
        // An empty list has no default, whatever index came with it.
        list.systemDefault = devices.names.empty() ? -1 : devices.defaultIndex;
        // This looks at the stored choice, not at the device in use. With two devices, the second
        // in use and nothing stored, the menu checks the default row; with a stored choice it
        // checks row 2.
        list.configuredEmpty = !audio.storedChoice || audio.storedChoice(kind).empty();
        return list;
    };
    // Here -1 in place of a device index stands for the system default.
    menus.useSystemDefaultDevice = [](int kind) {
        if (const auto set = zumiUI::AVSetupAudio::Get().setDevice) set(kind, -1);
    };
    // Menu rows count from 1 and devices from 0, so row 1 sets device 0. Row 0 must not come
    // through here as a device: it would turn into -1, the system default.
    menus.selectSpeaker = [](int index) {
        if (const auto set = zumiUI::AVSetupAudio::Get().setDevice) set(zumiUI::AVSetupAudio::kSpeakers, index - 1);
    };
    menus.selectMicrophone = [](int index) {
        if (const auto set = zumiUI::AVSetupAudio::Get().setDevice) set(zumiUI::AVSetupAudio::kMicrophones, index - 1);
    };
    // The selected index refers to the unsorted list, so it is dropped here. The stable sort keeps
    // cameras of the same name in their listed order, and the comparison is by bytes, which puts
    // "Zed" before "alpha".
    menus.cameras = [] {
        std::vector<std::pair<std::string, std::string>> out;
        std::vector<CameraInfo_t> cameras;
        int selected = -1;
        if (const auto list = zumiUI::AVSetupCameras::Get().listCameras) list(cameras, selected);
        for (const CameraInfo_t& camera : cameras) out.emplace_back(camera.name, camera.deviceId);
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    };
    // Returns the id because the menu's list is sorted and an index from this one would point at
    // another row. The range check covers -1, which is also what remains when there is no camera
    // source.
    menus.feedCamera = [] {
        std::vector<CameraInfo_t> cameras;
        int selected = -1;
        if (const auto list = zumiUI::AVSetupCameras::Get().listCameras) list(cameras, selected);
        return selected >= 0 && selected < int(cameras.size()) ? cameras[selected].deviceId : std::string();
    };
    menus.selectCamera = [](const std::string& deviceId) {
        if (const auto select = zumiUI::AVSetupCameras::Get().selectCamera) select(deviceId);
    };
    // The self view: in the meeting window its tile, otherwise the own camera's window.
    menus.selfViewHideable = [] {
        // With a meeting window its own answer counts; without one, having any own camera window
        // is enough.
        CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
        return master ? master->SelfViewHideable() : !SelfViewWindows().empty();
    };
    menus.selfViewVisible = [] {
        CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
        // The meeting window's tile is asked first. If it is not shown, a visible camera window
        // still counts as the self view.
        if (master && master->SelfViewShown()) return true;
        const auto windows = SelfViewWindows();
        return !windows.empty() && windows.back()->isVisible();
    };
    // A docked camera window is hidden through the meeting window, which manages its tile.
    // Otherwise the window hides or shows itself, and without an own camera window nothing
    // happens.
    menus.setHideSelfView = [](bool hide) {
        CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
        const auto windows = SelfViewWindows();
        CVideoFeedWindow* own = windows.empty() ? nullptr : windows.front();
        if (own && own->IsDocked() && master) {
            master->SetSelfViewHidden(hide);
        } else if (own && hide) {
            own->p_HideSelfView();
        } else if (own) {
            own->show();
        }
    };
    menus.populateLocalVideoSettings = PopulateLocalVideoSettingsMenu;
    menus.screenShareSettingsEnabled = [] { return static_cast<bool>(ZumiRuntimeSettings::Instance().showScreenShareSettings); };
    menus.screenShareFrameRate = [] { return ReadConfig(&ZumiConfig::DefaultAppShareFPS); };
    // Each choice is written to the configuration at once, so the next menu and the next start
    // read it back.
    menus.setScreenShareFrameRate = [](float rate) { StoreConfig(&ZumiConfig::DefaultAppShareFPS, rate); };
    menus.screenShareBandwidthScale = [] { return ReadConfig(&ZumiConfig::DefaultAppShareBandwidthScale); };
    menus.setScreenShareBandwidthScale = [](float scale) { StoreConfig(&ZumiConfig::DefaultAppShareBandwidthScale, scale); };
    // The sharing entries are the application-sharing service's, as in the main window's menu.
    menus.hideAllToolbars = [] {
        // Without the hook the tools count as not hidden, so the menu's entry is unchecked.
        const auto hidden = MoreOptionsHooks::Get().screenSharingToolsHidden;
        return hidden && hidden();
    };
    menus.setHideAllToolbars = [](bool hide) {
        if (const auto set = MoreOptionsHooks::Get().hideScreenSharingTools) set(hide);
    };
    menus.desktopShared = [] {
        // Without the hook the desktop counts as not shared, and the menu offers "Share Desktop".
        const auto shared = MoreOptionsHooks::Get().desktopShared;
        return shared && shared();
    };
    menus.toggleDesktopShare = [] {
        if (const auto toggle = MoreOptionsHooks::Get().toggleShareDesktop) toggle();
    };
    menus.buildShareDesktopMenu = [](QMenu* menu) {
        if (const auto build = MoreOptionsHooks::Get().buildShareMenu) build(menu);
    };
    MeetingMenuServices::Set(std::move(menus));
    // A screen share's bit-rate target follows the scale chosen here.
    ZumiTransportSettings transport = ZumiTransportSettings::Get();
    // A function is registered and not a value, so a scale chosen during a share is found the next
    // time the transport asks.
    transport.screenShareBandwidthScale = [] { return ReadConfig(&ZumiConfig::DefaultAppShareBandwidthScale); };
    ZumiTransportSettings::Set(std::move(transport));

    // The main window's "Join Meeting" asks for the meeting's id over the window; its "Start
    // Meeting" starts one with a new id, and its "In Call Chat" opens the call's chat.
    MoreOptionsHooks more = MoreOptionsHooks::Get();
    // An existing join handler is kept, while the start and chat handlers below are replaced each
    // time.
    if (!more.joinMeeting) more.joinMeeting = ShowJoinMeetingBox;
    more.startMeeting = [] {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->StartMeeting();
    };
    more.meetingChat = [] {
        if (auto manager = ZumiService<ChatWindowManager>::Instance()) manager->StartInCallChat();
    };
    MoreOptionsHooks::Set(std::move(more));

    // The phone bridge's window offers the keypad as the More menu does.
    RemoteParticipantHooks remote = RemoteParticipantHooks::Get();
    // This is the condition under which MoreMenuEntries lists the keypad, so the two must change
    // together. It leaves out whether a phone bridge user is present, which there only decides
    // between enabled and greyed.
    remote.dialKeypadAllowed = [] {
        const MoreMenuState s = ReadMoreMenuState();
        return s.meetingKind == 0 && s.moderator && !s.disableDialOut;
    };
    remote.openDialKeypad = [] {
        if (CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow()) master->p_ActionDialKeypad();
    };
    // The keypad closes with the last phone bridge participant. The one whose window went may
    // still be in the meeting's list, so it is skipped by id: with two of them and one gone, the
    // other is found and the keypad stays open.
    remote.phoneBridgeWindowGone = [](const UID& user) {
        CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
        DialKeypadWidget* keypad = master ? master->DialKeypadPanel() : nullptr;
        // With no meeting window, or the keypad closed, there is nothing to do and the meeting is
        // not asked.
        if (!keypad || !keypad->isVisible()) return;
        // Outside a meeting the search is skipped and the keypad is hidden.
        if (auto meeting = ZumiService<ZumiMeeting>::Instance(); meeting && meeting->IsInMeeting())
            for (const auto& other : meeting->GetMeetingUsersOfAccount("phonebridge"))
                if (other && other->GetUid() != user) return;
        keypad->hide();
    };
    RemoteParticipantHooks::Set(std::move(remote));

    PhonePanelServices phone = PhonePanelServices::Get();
    phone.insertDTMF = [](const std::string& tones, int duration, int gap) {
        // The hook is taken once, so the log line and the call go by the same answer.
        const auto insert = ConferenceMenuHooks::Get().insertDTMF;
        zumiLog((ZumiFormat("Dial keypad: tones %1% %2%") % tones % (insert ? "sent" : "not sent, no sender")).str(), 2);
        if (insert) insert(tones, duration, gap);
    };
    phone.audioSuppressed = [] {
        const auto suppressed = zumiUI::AVSetupAudio::Get().audioSuppressed;
        return suppressed && suppressed();
    };
    phone.setSuppressAudio = [](bool suppress) {
        const auto audio = zumiUI::AVSetupAudio::Get();
        if (!audio.setSuppressAudio) return;
        // The state is read back after the change instead of passing suppress on, so the listeners
        // hear what the audio side reports. Without a way to ask, they hear false.
        audio.setSuppressAudio(suppress);
        // The meeting window's bar and the keypad's warning follow.
        zumiUI::OnAudioSuppressedChanged(audio.audioSuppressed && audio.audioSuppressed());
    };
    phone.dialOut = [](const std::string& number) {
        // The meeting checks the number and its rights again; off the Qt thread.
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "DialPhoneWidget::p_OnBtnCallNow").submit([number] {
            // The job has its own copy of the number, since the caller has returned by the time it
            // runs. A missing meeting service and a refused call are logged alike as not dialled.
            auto meeting = ZumiService<ZumiMeeting>::Instance();
            const bool sent = meeting && meeting->DialOut(number);
            zumiLog((ZumiFormat("Dial a Phone: %1%") % (sent ? "dialled out" : "not dialled")).str(), 2);
        });
    };
    PhonePanelServices::Set(std::move(phone));
}
