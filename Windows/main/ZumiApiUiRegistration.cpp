/*
 * Fills in the callbacks through which the local TCP API reaches the user interface, and those
 * through which sign-in, sharing and the tray report back to the API. Each table is copied,
 * changed and set again, so fields filled elsewhere survive. A callback that needs a manager looks
 * it up when it runs, not at registration, and does nothing or returns false or an empty list when
 * there is none. Notices go the other way and fetch the API's notify function at the moment of
 * sending.
 */
#include "Windows/main/ZumiApiUiRegistration.h"

#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUI.h"
#include "Windows/AppShare/app_share_service.h"
#include "Windows/AppShare/desktop_selection.h"
#include "Windows/AppShare/share_picker.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/avsetup/AVWizardRegistration.h"
#include "Windows/layout/ZumiLayoutManager.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiSystemTray.h"

namespace {

// The function is copied out of the table and tested before the call, so a notice sent while none
// is set is dropped without an error.
void Notify(const std::string& name, const std::string& detail) {
    if (const auto notify = ZumiApiServices::Get().notify) notify(name, detail);
}

// The reduced mode of "-no_launch_addressbook": the same runtime flags.
void EnterReducedMode() {
    // Only flags change here; windows that already exist are left alone. The main window, for
    // example, reads noLaunchAddressBook once, when it builds its sidebar after sign-in, and then
    // leaves out Recent Calls and Contacts.
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    rs.noLaunchAddressBook = true;
    rs.addressBookEditable = false;
    rs.callButtonVisible = false;
    rs.chatEnabled = false;
    rs.disableAccountOperations = true;
    rs.callButtonHidden = true;
}

// The web API's window records as the layout manager's rules: a rectangle and a pinned flag
// per name pattern, and the merge switches.
void ApplyWebWindowRules() {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    NamedWindowRules rules;
    // The flag travels beside the map, so an empty set of placements can still be told from none
    // given.
    rules.present = rs.videoWindowPlacementsGiven;
    rules.merge = rs.mergeVideoWindows;
    rules.force = rs.mergeVideoWindowsForce;
    {
        // One hold of the lock covers both copies, so placements and pinned flags belong to the
        // same state. It ends before the log line and the post.
        std::lock_guard<std::mutex> g(rs.listsLock);
        for (const auto& [name, rect] : rs.videoWindowPlacements)
            rules.geometry[name] = NamedWindowRules::Geometry::FromPlacement(rect.x, rect.y, rect.width, rect.height);
        rules.topMost = rs.videoWindowPinned;
    }
    zumiLog("web API window rules: " + std::to_string(rules.geometry.size()) + " placements, merge " +
                (rules.merge ? "on" : "off") + (rules.force ? " forced" : ""),
            2);
    // The rules travel as a snapshot: later changes to the settings reach the layout manager only
    // when this function runs again. The move has to come after the log line, which still reads
    // the rules.
    QtGUIThread::PostEvent([rules = std::move(rules)] {
        if (auto layout = ZumiLayoutManager::Instance()) layout->SetNamedWindowRules(rules);
    });
}

// The originator of feed-setting changes the local API asks for (none of the windows').
constexpr int kApiOriginator = -1;

// The video windows of an account restored, then moved, sized, kept on top and shown or
// hidden as asked; the signed-in account's own window is made first when it has none.
bool PlaceVideoWindows(const std::string& account, const ZumiApiServices::WindowPlacement& placement) {
    auto windows = ZumiVideoWindowService::Instance();
    if (!windows) return false;
    // The empty name is ruled out first: with nobody signed in the stored user name could be empty
    // too, and the comparison would match.
    if (!account.empty() && account == ZumiRuntimeSettings::Instance().userName.get()) {
        const UID self = UID::myself();
        windows->CreateVideoWindow(self, GetContactName(self), 0, kFeedTypeMainCamera, -1, -1);
    }
    // Tells the caller that at least one valid window handle was found, not that a move or resize
    // took effect.
    bool placed = false;
    for (const int id : windows->GetAccountWindowHandles(account)) {
        if (id < 0) continue;
        placed = true;
        // Restoring comes before moving and sizing, so that the new rectangle applies to the
        // window in its normal state.
        zumiUI::RestoreWindow(id);
        // -1 means "leave as it is", and each pair counts only when complete: x 100 with y -1
        // moves nothing, while 640 by 480 resizes even without a position. A real coordinate of -1
        // therefore cannot be asked for.
        if (placement.x != -1 && placement.y != -1) zumiUI::MoveWindow(id, placement.x, placement.y);
        if (placement.width != -1 && placement.height != -1) zumiUI::ResizeWindow(id, placement.width, placement.height);
        if (placement.topmost != -1) zumiUI::SetTopMost(id, placement.topmost != 0);
        // Like topmost, show has three values: -1 keeps the present state, 0 hides and any other
        // value shows. This step must stay last in the loop, because the continue skips what
        // follows it.
        if (placement.show == -1) continue;
        // Waits for the Qt thread, after the posted steps above.
        const bool show = placement.show != 0;
        zumiUI::SendToUI([id, show] {
            auto gui = QtGUI::Instance();
            // Looked up again by id on the Qt thread, since the window may have closed after the
            // handles were listed.
            QWidget* window = gui ? gui->GetWindow(id) : nullptr;
            if (window) window->setVisible(show);
        });
    }
    return placed;
}

}  // namespace

void RegisterTcpApiUi() {
    ZumiApiServices services = ZumiApiServices::Get();
    services.welcomeRunning = [] { return WelcomeStateMachine::Instance() != nullptr; };
    services.readyForLogin = [] {
        const auto machine = WelcomeStateMachine::Instance();
        return machine && machine->readyForLogin.load();
    };
    services.startLogin = [](const std::string& user, const std::string& password, bool staySignedIn) {
        // The event carries a pointer to this local, so its data must be used or copied before
        // DispatchWelcomeEvent returns.
        EventDataStartConnecting data;
        data.username = user;
        data.password = password;
        data.staySignedIn = staySignedIn;
        DispatchWelcomeEvent(WelcomeEvent::StartLogin, &data);
    };
    services.restoreWelcome = [] { DispatchWelcomeEvent(WelcomeEvent::RestoreWindow); };
    services.showMainWindow = [](bool noAddressBook) {
        // In this case no window is shown at all: the flags change and the callback ends.
        if (noAddressBook) {
            EnterReducedMode();
            return;
        }
        // The address book: the main window with its Contacts page, which then comes up over
        // whatever covers it (the program that asked is in front).
        if (const auto open = MainWindowCollaborators::Get().openAddressBook) open();
        ShowMainWindow(true);
    };
    services.placeVideoWindows = PlaceVideoWindows;
    services.applyWindowRules = ApplyWebWindowRules;
    services.retileWindows = [](int mode) {
        if (auto layout = ZumiLayoutManager::Instance()) {
            zumiLog("web API: retiling the video windows, mode " + std::to_string(mode), 2);
            layout->RetileWindows(mode);
        }
    };
    services.desktopShared = [] { return IsWindowShared(DesktopWindowHandle()); };
    services.startDesktopShare = [] { return DesktopSelectionManager::ShareWholeDesktop(); };
    services.shareWindow = [](uint64_t window) {
        // The check runs later on the Qt thread, so the caller goes on before its outcome is
        // known.
        QtGUIThread::PostEvent([window] { CheckWindowShareable(window); });
    };
    services.stopDesktopShare = [] {
        if (auto media = ZumiMediaManager::Instance()) media->StopSharing(DesktopWindowHandle());
    };
    services.openAvSetup = OpenAVSetupWizard;
    // The audio and video settings window: the Settings page's Video tab.
    services.openAvSettings = OpenAVSetupWindow;
    services.waitAvSetupClosed = WaitForAVSetupClosed;
    services.signInShowsAvSetup = [] {
        const auto machine = WelcomeStateMachine::Instance();
        return machine && machine->cameraSelectionActive.load();
    };
    services.openCameraSettings = [] {
        auto feeds = ZumiVideoFeedService::Instance();
        auto devices = ZumiVideoDeviceService::Instance();
        if (!feeds || !devices) return;
        // An empty name means that the main feed has no camera to open settings for.
        const std::string device = feeds->GetCameraDevice(ZumiVideoFeedService::kMainFeed);
        if (!device.empty()) devices->VideoDeviceSettingsOpen(device);
    };
    services.muteMicrophone = [](bool mute) {
        if (const auto set = LocalMediaMuteHooks::Get().setLocalMicMute) set(mute);
    };
    services.muteVideo = [](bool mute) {
        if (const auto set = LocalMediaMuteHooks::Get().setLocalVideoMute) set(mute);
    };
    services.cameras = [] {
        std::vector<std::string> names;
        auto feeds = ZumiVideoFeedService::Instance();
        if (!feeds) return names;
        std::vector<CameraInfo_t> list;
        int selected = -1;
        // The call also reports the selected camera's index, which is not passed on; the API gets
        // the names alone, in the list's order.
        feeds->ListCameras(list, selected);
        for (const CameraInfo_t& camera : list) names.push_back(camera.name);
        return names;
    };
    services.setCameraFps = [](int fps) {
        if (auto feeds = ZumiVideoFeedService::Instance())
            feeds->SetCameraFeedFPS(ZumiVideoFeedService::kMainFeed, fps, kApiOriginator);
    };
    services.setCameraResolution = [](int quality) {
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->SetMainCameraResolutionQuality(quality);
    };
    // Through the crash handler as any fatal signal: dump, restart when allowed, end.
    services.forceCrash = [] { std::raise(SIGABRT); };
    services.setStatus = [](int code) {
        if (const auto tray = ZumiSystemTray::Instance()) tray->SetStatus(code);
    };
    ZumiApiServices::Set(std::move(services));

    WelcomeCollaborators welcome = WelcomeCollaborators::Get();
    welcome.apiHasConnectedClient = [] {
        const auto hasClient = ZumiApiServices::Get().hasClient;
        // A missing hasClient function counts as no client connected.
        return hasClient && hasClient();
    };
    welcome.apiNotifyReadyForLogin = [] {
        zumiLog("Welcome: local TCP API ready notice to the local program", 2);
        Notify("ready for login", "");
    };
    welcome.apiNotifyLoginFailed = [](const std::string& reason) { Notify("login failed", reason); };
    WelcomeCollaborators::Set(std::move(welcome));

    AppShareNoticeHooks shares = AppShareNoticeHooks::Get();
    // Start and end share one notifyShare function, whose first argument tells them apart: true
    // for a start, false for an end.
    shares.started = [](const std::string& caller, int session) {
        if (const auto notify = ZumiApiServices::Get().notifyShare) notify(true, caller, session);
    };
    shares.ended = [](const std::string& caller, int session) {
        if (const auto notify = ZumiApiServices::Get().notifyShare) notify(false, caller, session);
    };
    AppShareNoticeHooks::Set(std::move(shares));

    TrayCollaborators tray = TrayCollaborators::Get();
    // The notice carries text only, so the number goes out in decimal: status 2 is sent as "2".
    tray.notifyApiStatusChange = [](int status) { Notify("local status change", std::to_string(status)); };
    TrayCollaborators::Set(std::move(tray));
}
