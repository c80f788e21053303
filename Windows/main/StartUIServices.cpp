/*
 * Starts the user interface's services, plugs the windows' factories and hooks into the rest of
 * the program, and holds the main window. StartUIServices fixes the order: the services, then the
 * registrations, then the window, which is made by whatever creator is stored at that moment. The
 * main window is created, used and released in events on the Qt thread, and gMainWindow is checked
 * inside each event, so a call that finds no window does nothing.
 */
#include "Windows/main/StartUIServices.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <atomic>
#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartTable.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "Windows/ProxyAuthWindow.h"
#include "Windows/call_survey/CallSurveyWindow.h"
#include "Windows/main/DataHubWiring.h"
#include "Windows/main/GDPRDialog.h"
#include "Windows/main/QuickStartupGuide.h"
#include "datahub/DataHubService.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChat.h"
#include "Windows/Chat/chat_widget/visitchat/VisitChat.h"
#include "Windows/Chat/chat_widget/incallchat/InCallChat.h"
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"
#include "Windows/DialingWindow/DialingWindow.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/layout/VideoWindowLayoutSource.h"
#include "Windows/layout/ZumiLayoutManager.h"
#include "Windows/login/OIDCLoginFlow.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeSettings.h"
#include "Windows/main/MainBackgroundWorker.h"
#include "Windows/main/MainWindowInterface.h"
#include "Windows/main/MainWindowStatusCalls.h"
#include "Windows/main/DesktopSharingRequestUIService.h"
#include "Windows/main/NotificationActivation.h"
#include "Windows/main/NotificationUIService.h"
#include "Windows/main/PINWindows.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiShortcuts.h"
#include "Windows/main/ZumiSystemTray.h"
#include "Windows/meeting/video_cluster/VideoClusterRegistration.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"

namespace {
std::mutex gCreatorLock;
MainWindowCreator gCreator;
std::atomic<bool> gNoCreatorLogged{false};
// Qt thread only. QPointer: a window that deletes itself leaves no dangling pointer.
QPointer<ZumiMainWindowInterface> gMainWindow;

// Returns a copy, so the creator runs without the lock held and may itself call
// SetMainWindowCreator.
MainWindowCreator Creator() {
    std::lock_guard<std::mutex> g(gCreatorLock);
    return gCreator;
}

// The notification service's part in the sign-out, and the tray's start (after the
// single-instance hand-off, so a second launch never shows a second icon).
void RegisterNotificationAndTray() {
    // Changes a copy of the current hooks and stores it back; starting from an empty set would
    // drop what others have registered.
    WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    hooks.closeAllPopups = [] {
        if (auto service = NotificationUIService::Instance()) service->CloseAllPopups();
        CloseAllPopups();
    };
    WelcomeCollaborators::Set(std::move(hooks));
    // The hooks are just stored here; nothing of the tray or the layout manager starts until the
    // start sequence calls them.
    ZumiHooks().startTray = [] {
        ZumiSystemTray::StartService();
        if (auto tray = ZumiSystemTray::Instance()) tray->StartWorker();
    };
    // Video windows are placed from the first call on.
    ZumiHooks().startLayoutManager = [] {
        ZumiLayoutManager::StartService();
        RegisterVideoWindowLayout();
    };
}
}  // namespace

void SetMainWindowCreator(MainWindowCreator creator) {
    std::lock_guard<std::mutex> g(gCreatorLock);
    gCreator = std::move(creator);
}

// Null before the window is created and again as soon as CloseMainWindow has let go of it, even
// though the object lives a little longer.
ZumiMainWindowInterface* MainWindow() { return gMainWindow.data(); }

bool StartUIServices() {
    RegisterDataHub();
    ZumiRunStartRows({ZumiServiceRow<DataHubService>("device data hub server"),
                      ZumiServiceRow<QtGUI>("QtGUI"),
                      ZumiServiceRow<NotificationUIService>("NotificationUIService")});
    // Of the services started above, this is the one the rest cannot do without: the steps below
    // run on its thread. A failure of the others is not reported to the caller.
    if (!QtGUI::Instance()) return false;
    RegisterNotificationAndTray();
    QtGUIThread::SendEvent([] { QApplication::setWindowIcon(QIcon(":/images/images/zumi.ico")); });
    // Has to come before StartMainWindow, since it stores the creator; without one, that call logs
    // a line and makes no window.
    RegisterMainWindowServices();
    StartMainWindow();
    WelcomeSettingsRegister();
    return true;
}

void RegisterMainWindowServices() {
    SetMainWindowCreator([]() -> ZumiMainWindowInterface* { return new ZumiMainWindow; });
    RegisterMainWindowStatusCalls();
    SingleChat::RegisterFactory();
    GroupChat::RegisterFactory();
    VisitChat::RegisterFactory();
    RegisterInCallChatFactory();
    RegisterVideoWindowFactory();
    RegisterDialingWindow();
    RegisterVideoMasterWindow();
    RegisterVideoClusterWindows();
    RegisterCallSurveyUi();
    RegisterPinLock();
    RegisterNotificationActions();
    RegisterRecordingShortcut();
    RegisterDesktopSharingRequests();
    ZumiLifecycleHooks& lifecycle = ZumiHooks();
    // Instance() is called inside the lambdas, so registering does not touch the worker.
    lifecycle.startMainBackgroundWorker = [] { MainBackgroundWorker::Instance().Start(); };
    lifecycle.stopMainBackgroundWorker = [] { MainBackgroundWorker::Instance().Stop(); };
    lifecycle.exitApplication = zumiUI::ExitApplication;
    // Taken from the current hooks so that closeAllPopups, set earlier by
    // RegisterNotificationAndTray, survives the Set below.
    WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    hooks.exitApplication = zumiUI::ExitApplication;
    hooks.showGDPRDialog = [] { showGDPRDialog(); };
    hooks.openStartupGuide = openStartupGuide;
    RegisterProxyAuthWindow();
    WelcomeCollaborators::Set(std::move(hooks));
    RegisterExternalSignIn();
}

void StartMainWindow() {
    QtGUIThread::SendEvent([] {
        // A repeated start keeps the existing window.
        if (gMainWindow) return;
        const MainWindowCreator create = Creator();
        if (!create) {
            // exchange returns the previous value, so the message is logged the first time and
            // skipped after that.
            if (!gNoCreatorLogged.exchange(true)) zumiLog("StartMainWindow: main window: not in this build", 1);
            return;
        }
        gMainWindow = create();
        if (gMainWindow) zumiLog("StartMainWindow: main window created", 2);
    });
}

void InitMainWindow() {
    QtGUIThread::PostEvent([] {
        if (gMainWindow) gMainWindow->InitAfterSignIn();
    });
}

void ShowMainWindow(bool forceForeground) {
    // Read when the call is made, not when the event runs: a request made before the consent is
    // dropped, not kept for later.
    if (!ZumiRuntimeSettings::Instance().gdprAccepted) return;
    QtGUIThread::PostEvent([forceForeground] {
        if (gMainWindow) gMainWindow->ShowAndActivate(forceForeground);
    });
}

void CloseMainWindow() {
    QtGUIThread::SendEvent([] {
        if (!gMainWindow) return;
        ZumiMainWindowInterface* window = gMainWindow.data();
        // Cleared before the deferred deletion, so that show or init events still in the queue
        // find null, and a new StartMainWindow can create a fresh window at once.
        gMainWindow = nullptr;
        // Hidden, not closed: a close only hides or minimises the main window.
        window->hide();
        window->deleteLater();
        zumiLog("CloseMainWindow: main window released", 2);
    });
}
