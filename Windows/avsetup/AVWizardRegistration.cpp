#include "ApplicationLayer/AutoPerformance/APSystem.h"
#include "Windows/avsetup/AVWizardRegistration.h"

#include <QAction>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoPreview.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "MediaService/zumiCameraSelectionService.h"
#include "MediaService/zumiVideoSample.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "UIAbstraction/zumiUISettings.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/avsetup/AVWizardWindow.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/settings/settings_widget.h"
#include "Windows/settings/statistics_window.h"
#include "Windows/settings/video_settings_widget.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/MoreOptionsMenu.h"
#include "Windows/main/ZumiSettingsPage.h"
#include "Windows/main/ZumiShortcuts.h"
#include "Windows/QtGUI/HorizontalWestTabWidget.h"
#include "MediaService/zumiVideoFramePlanes.h"

namespace {
// The settings window's opening and closing keep their order: both go through one queue.
zmt::dispatch::mouth SettingsWindowQueue(const char* name) {
    return zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), name);
}

void RegisterWizardCameraSelection();

// The welcome pass is in its first camera selection and not ending.
bool SignInWaitsForWizard() {
    auto machine = WelcomeStateMachine::Instance();
    return machine && !machine->exitRequested.load() && machine->cameraSelectionActive.load();
}

// Set when a preview (re)starts in the wizard; the first frame drawn after it is reported.
std::atomic<bool> gWizardAwaitsFrame{false};
// The same for the Settings page's preview window.
std::atomic<bool> gSettingsAwaitsFrame{false};
std::atomic<int> gSettingsPreviewWindow{-1};

// The preview's frames go to whichever window shows them; the wizard and the Settings page
// hear of the first after a (re)start.
void SetPreviewDrawer() {
    ZumiVideoPreview::SetDrawer([](int window, const ZumiVideoSample& frame) {
        DrawVideoSampleToWindow(window, frame, false);
        auto selection = ZumiCameraSelectionService::Instance();
        if (selection && window == selection->WizardWindow() && gWizardAwaitsFrame.exchange(false))
            selection->OnReceiveFrame();
        if (window == gSettingsPreviewWindow.load() && gSettingsAwaitsFrame.exchange(false))
            zumiUI::AVSetup_OnReceiveFrame();
    });
}

// The Settings page's camera section: the preview service works off the Qt thread.
void RegisterSettingsPreview() {
    zumiUI::AVSetupSettingsPreview preview;
    preview.start = [](int window) {
        gSettingsPreviewWindow = window;
        gSettingsAwaitsFrame = true;
        zumiUI::AVSetup_OnStartChanging();
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "SettingsPreviewStart").submit([window] {
            if (auto previews = ZumiVideoPreviewService::Instance()) previews->StartPreview(0, window, false);
        });
    };
    preview.stop = [](int window) {
        gSettingsAwaitsFrame = false;
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "SettingsPreviewStop").submit([window] {
            if (auto previews = ZumiVideoPreviewService::Instance()) previews->StopPreview(0, window);
        });
    };
    preview.selectCamera = [](const std::string& deviceId) {
        gSettingsAwaitsFrame = true;
        zumiUI::AVSetup_OnStartChanging();
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "SettingsSelectCamera").submit([deviceId] {
            if (auto feeds = ZumiVideoFeedService::Instance()) feeds->SelectCamera(ZumiVideoFeedService::kMainFeed, deviceId);
        });
    };
    // Shown, the page is the open settings window of the camera selection service; hidden or
    // destroyed, it is closed and whoever waits for it goes on.
    preview.pageShown = [] {
        SettingsWindowQueue("SettingsPageShown").submit([] {
            auto selection = ZumiCameraSelectionService::Instance();
            if (!selection) return;
            RegisterWizardCameraSelection();
            if (selection->SettingsWindow() == -1) selection->StartAVSetupWindow();
        });
    };
    preview.pageHidden = [] {
        SettingsWindowQueue("SettingsPageHidden").submit([] {
            if (auto selection = ZumiCameraSelectionService::Instance()) selection->OnAVSetupWindowHidden();
        });
    };
    zumiUI::AVSetupSettingsPreview::Set(std::move(preview));

    // The core's calls for the camera section: the Settings page of the main window.
    const auto section = []() -> VideoSettingsWidget* {
        ZumiMainWindow* window = ZumiMainWindow::Current();
        QWidget* page = window ? window->SettingsPage() : nullptr;
        return page ? page->findChild<VideoSettingsWidget*>() : nullptr;
    };
    const auto raise = [] {
        ZumiMainWindow* window = ZumiMainWindow::Current();
        if (!window) return;
        // The main window's own show step: it stays hidden until the privacy terms are accepted
        // (and behind the PIN lock), also when the settings are asked for from a meeting or the
        // local API.
        ShowMainWindow(false);
        window->raise();
        window->activateWindow();
        window->SetSelected(SidebarItemType::Settings);
    };
    zumiUI::AVSetupSettingsUI ui;
    ui.create = [section, raise](const std::vector<CameraInfo_t>& cameras, int selected) {
        if (ZumiMainWindow* window = ZumiMainWindow::Current()) window->SetSelected(SidebarItemType::Settings);
        VideoSettingsWidget* page = section();
        if (page) emit page->RefreshCameras(cameras, selected);
        raise();
        return page ? page->PreviewWindowId() : -1;
    };
    ui.toForeground = raise;
    ui.startChanging = [section] {
        if (VideoSettingsWidget* page = section()) emit page->OnStartChanging();
    };
    ui.receiveFrame = [section] {
        if (VideoSettingsWidget* page = section()) emit page->OnReceiveFrame();
    };
    ui.changeFailed = [section](const std::string& reason) {
        if (VideoSettingsWidget* page = section()) emit page->OnChangeFailed(reason);
    };
    zumiUI::AVSetupSettingsUI::Set(std::move(ui));
}

void WizardListCameras(std::vector<CameraInfo_t>& cameras, int& selected) {
    cameras.clear();
    selected = -1;
    if (auto feeds = ZumiVideoFeedService::Instance()) feeds->ListCameras(cameras, selected);
}

// The camera selection service's list: the command-line camera choices are applied first.
void SelectionGetCameras(std::vector<CameraInfo_t>& cameras, int& selected) {
    cameras.clear();
    selected = -1;
    if (auto feeds = ZumiVideoFeedService::Instance()) feeds->GetCameras(cameras, selected);
}

void RegisterWizardCameraSelection() {
    ZumiCameraSelectionService::Hooks hooks;
    // The audio and video settings window is the main window's Settings page.
    hooks.createSettingsWindow = [](const ZumiCameraSelectionService::CameraList& cameras, int selected) {
        return zumiUI::AVSetup_CreateWindow(false, cameras, selected);
    };
    hooks.settingsToForeground = zumiUI::AVSetup_SetToForeground;
    hooks.settingsReceiveFrame = zumiUI::AVSetup_OnReceiveFrame;
    hooks.settingsChangeFailed = [](const std::string& reason) { zumiUI::AVSetup_OnChangeFailed(reason.c_str()); };
    // The page goes with the main window; the service's stop leaves it alone.
    hooks.getCameras = SelectionGetCameras;
    hooks.createWizardWindow = [](const ZumiCameraSelectionService::CameraList& cameras, int selected) {
        return zumiUI::AVSetupWizard_CreateWindow(cameras, selected);
    };
    hooks.wizardToForeground = [] { zumiUI::AVSetupWizard_SetToForeground(); };
    hooks.startPreview = [](int window) {
        gWizardAwaitsFrame = true;
        zumiUI::AVSetupWizard_OnStartChanging();
        if (auto previews = ZumiVideoPreviewService::Instance()) previews->StartPreview(0, window, false);
    };
    hooks.stopPreview = [](int window) {
        gWizardAwaitsFrame = false;
        if (auto previews = ZumiVideoPreviewService::Instance()) previews->StopPreview(0, window);
    };
    hooks.startVoiceEngine = [] {
        if (const auto start = zumiUI::AVSetupAudio::Get().startVoiceEngine) start();
    };
    hooks.stopVoiceEngine = [] {
        if (const auto stop = zumiUI::AVSetupAudio::Get().stopVoiceEngine) stop();
    };
    hooks.wizardReceiveFrame = zumiUI::AVSetupWizard_OnReceiveFrame;
    hooks.wizardChangeFailed = zumiUI::AVSetupWizard_OnChangeFailed;
    // The first sign-in's camera selection waits for the wizard: closing it lets the sign-in
    // go on to the main window, unless the pass is ending anyway.
    hooks.signInWaitsForWizard = SignInWaitsForWizard;
    hooks.wizardClosedToSignIn = [] { DispatchWelcomeEvent(WelcomeEvent::CameraSelected); };
    if (auto selection = ZumiCameraSelectionService::Instance()) selection->SetHooks(hooks);
    SetPreviewDrawer();
}
}  // namespace

void OpenAVSetupWizard() {
    // The service opens the window on the Qt thread and waits for it: never from that thread.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "OpenAVSetupWizard").submit([] {
        auto selection = ZumiCameraSelectionService::Instance();
        if (!selection) {
            zumiLog("OpenAVSetupWizard: no camera selection service", 1);
            return;
        }
        RegisterWizardCameraSelection();
        selection->StartAVSetupWizardWindow();
    });
}

bool WaitForAVSetupClosed(bool wizard) {
    using namespace std::chrono_literals;
    auto selection = ZumiCameraSelectionService::Instance();
    if (!selection) return false;
    // A close that nobody waited for (an earlier wizard's) is not this window's.
    (void)selection->WaitForCompletion(0ms);
    const auto shown = [&] { return (wizard ? selection->WizardWindow() : selection->SettingsWindow()) != -1; };
    // The window opens on a worker queue: it is given half a minute to appear.
    const auto start = std::chrono::steady_clock::now();
    while (!shown()) {
        if (gApplicationQuitting || std::chrono::steady_clock::now() - start > 30s) return false;
        if (selection->WaitForCompletion(100ms)) return true;
    }
    while (!selection->WaitForCompletion(200ms))
        if (gApplicationQuitting) return false;
    return true;
}

namespace {
// The first sign-in's set-up: the sign-in waits until the wizard closes. Without a service or a
// window to wait for, the sign-in goes on at once rather than never reaching the main window.
void OpenFirstAVSetup() {
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "OpenFirstAVSetup").submit([] {
        auto selection = ZumiCameraSelectionService::Instance();
        if (!selection) {
            zumiLog("Welcome: first camera selection: no camera selection service, the sign-in goes on", 1);
            if (SignInWaitsForWizard()) DispatchWelcomeEvent(WelcomeEvent::CameraSelected);
            return;
        }
        zumiLog("Welcome: first camera selection: the audio/video set-up wizard opens", 2);
        RegisterWizardCameraSelection();
        selection->StartAVSetupWizardWindow();
        if (selection->WizardWindow() == -1) {
            zumiLog("Welcome: first camera selection: no wizard window, the sign-in goes on", 1);
            selection->OnAVSetupWizardClosed();
        }
    });
}
}  // namespace

void OpenAVSetupWindow() { OpenAVSetupWindowAt(2); }

void OpenAVSetupWindowAt(int tab) {
    // The service opens the window on the Qt thread and waits for it: never from that thread.
    SettingsWindowQueue("OpenAVSetupWindow").submit([tab] {
        auto selection = ZumiCameraSelectionService::Instance();
        if (!selection) {
            zumiLog("OpenAVSetupWindow: no camera selection service", 1);
            return;
        }
        RegisterWizardCameraSelection();
        selection->StartAVSetupWindow();
        zumiLog((ZumiFormat("OpenAVSetupWindow: settings window %1%") % selection->SettingsWindow()).str(), 2);
        zumiUI::PostToUI([tab] {
            ZumiMainWindow* window = ZumiMainWindow::Current();
            auto* page = window ? qobject_cast<SettingsWidget*>(window->SettingsPage()) : nullptr;
            if (!page) page = window && window->SettingsPage() ? window->SettingsPage()->findChild<SettingsWidget*>() : nullptr;
            if (page && page->tabWidget) page->tabWidget->setCurrentIndex(tab);
        });
    });
}

void RegisterAVSetupWizard() {
    CAVWizardWindow::RegisterUI();
    RegisterSettingsPreview();
    SetPreviewDrawer();
    zumiUI::AVSetupCameras cameras;
    cameras.listCameras = WizardListCameras;
    cameras.selectCamera = [](const std::string& deviceId) {
        auto feeds = ZumiVideoFeedService::Instance();
        if (!feeds) return;
        gWizardAwaitsFrame = true;
        zumiUI::AVSetupWizard_OnStartChanging();
        feeds->SelectCamera(ZumiVideoFeedService::kMainFeed, deviceId);
    };
    zumiUI::AVSetupCameras::Set(std::move(cameras));
    // The first sign-in's camera selection opens the wizard; a cancelled pass stops the service.
    WelcomeCollaborators welcome = WelcomeCollaborators::Get();
    welcome.startAVSetupWizard = OpenFirstAVSetup;
    welcome.stopCameraSelection = [] {
        if (auto selection = ZumiCameraSelectionService::Instance()) selection->StopService();
    };
    WelcomeCollaborators::Set(std::move(welcome));
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.settings = [](QWidget* parent) { return MakeZumiSettingsPage(parent, OpenAVSetupWizard); };
    // The main window's shortcuts hold on every page, not only where a page adds its own.
    mainWindow.installShortcuts = [](QWidget* window) {
        InstallAVSetupShortcut(window);
        // Ctrl+I: the statistics window, from every page of the main window.
        auto* statistics = new QAction(window);
        statistics->setObjectName("actionStatisticsShortcut");
        statistics->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
        QObject::connect(statistics, &QAction::triggered, window, [] { zumiUI::OpenStatisticsWindow(); });
        window->addAction(statistics);
    };
    MainWindowCollaborators::Set(std::move(mainWindow));
    ShortcutHooks shortcuts = ShortcutHooks::Get();
    shortcuts.openAVSetup = OpenAVSetupWizard;
    shortcuts.openStatistics = [] { zumiUI::OpenStatisticsWindow(); };
    shortcuts.statisticsFile = [](const std::string& path) {
        if (auto sampler = APSystem::Instance()) sampler->RequestNetworkStats(path);
    };
    RegisterStatisticsWindow();
    ShortcutHooks::Set(std::move(shortcuts));
    // The more-options menu's "Network Statistics..." opens the same window.
    MoreOptionsHooks menu = MoreOptionsHooks::Get();
    menu.networkStatistics = [] { zumiUI::OpenStatisticsWindow(); };
    MoreOptionsHooks::Set(std::move(menu));
}
