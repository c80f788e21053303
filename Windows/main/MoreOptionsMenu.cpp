/*
 * Builds the more-options menu from two kinds of entries. Most are long-lived actions that
 * AddMoreOptionsActions creates once as children of the main window, and BuildMoreOptionsMenu
 * finds them again by object name, refreshes their text and state and places them in a new menu
 * for each opening. Start and join meeting are made afresh with the menu. Triggering an entry
 * reaches its feature through MoreOptionsHooks, the layout manager or a direct call, and hooks are
 * looked up at that moment, so a feature registered after the actions were made still works.
 */
#include "Windows/main/MoreOptionsMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ProgramPaths.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "UIAbstraction/zumiUISettings.h"
#include "Windows/layout/ZumiLayoutManager.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/main/AboutWindow.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/QtGUI/QtText.h"

namespace {

using zumiqt::Q;

constexpr const char* kSupportPage = "https://zumi.example/support";
constexpr const char* kLogFileName = "zumiLog.txt";

// Runs a hook, or logs once that its feature is not in this build.
template <class Hook>
void CallOrSkip(const Hook& hook, const char* what) {
    if (ZumiPresentOrLogOnce(static_cast<bool>(hook), what)) hook();
}

// The text in what serves only the log. Without a layout manager the command ends with a log line
// and work is not run.
void WithLayout(const char* what, const std::function<void(ZumiLayoutManager&)>& work) {
    auto layout = ZumiLayoutManager::Instance();
    if (!layout) {
        zumiLog(std::string("More options: no layout manager for ") + what, 1);
        return;
    }
    zumiLog(std::string("More options: ") + what, 2);
    work(*layout);
}

// Stops at the first sign of a call: the meeting service, then the mesh users one by one. A
// missing service or a null user counts as no call.
bool InCall() {
    if (auto meeting = ZumiService<ZumiMeeting>::Instance(); meeting && meeting->IsInMeeting()) return true;
    // A call with one other user is a call too.
    if (auto mesh = ZumiMesh::Instance())
        for (const auto& [uid, user] : mesh->GetUsers())
            if (user && ZumiMeshCall::IsActiveCallState(user->GetCallState())) return true;
    return false;
}

bool InterfaceIsEnglish() {
    const std::string language = GetPreferredLanguage();
    // Tests the start of the string only: "en" and "en_US" pass, "de" does not. An empty
    // preference counts as English.
    return language.empty() || language.rfind("en", 0) == 0;
}

void SaveLogFile(QWidget* mainWindow) {
    const std::string path = SavedLogPath();
    // A desktop folder that is gone or read-only, or a link where the file should be: the box
    // must not tell the user the file is there.
    const bool saved = zumiLogDumpBuffer(path);
    // The full path goes to the log only on failure; the user's message names just the file.
    zumiLog(saved ? std::string("More options: log saved") : "More options: the log could not be saved to " + path,
            saved ? 2 : 0);
    const std::string text =
        saved ? (ZumiFormat(tr("The file %1% was saved to Desktop", "")) % kLogFileName).str()
              : (ZumiFormat(tr("The file %1% could not be saved to Desktop", "")) % kLogFileName).str();
    QString title = Q(tr("Zumi message", ""));
    // Replaces the name inside the translated title, so with the application name "Talk" the title
    // "Zumi message" reads "Talk message".
    title.replace("Zumi", QCoreApplication::applicationName());
    const unsigned icon = saved ? zplat::kBoxIconInformation : zplat::kBoxIconWarning;
    // After the menu has closed.
    QTimer::singleShot(0, mainWindow, [text, title, icon] { ShowMessageBox(nullptr, text, title.toStdString(), icon); });
}

// One row of the action table. The name becomes the object name by which the menu finds the
// action, so a change must be made in both places. Empty keys mean no shortcut, and an empty run
// means that the general loop connects nothing.
struct ActionEntry {
    const char* name;
    const char* text;
    QKeySequence keys;
    bool onWindow;  // added to the window so its shortcut holds
    std::function<void(QWidget* window)> run;
};

}  // namespace

std::string SavedLogPath() { return GetDesktopFolder() + "/" + kLogFileName; }

void AddMoreOptionsActions(QWidget* mainWindow) {
    // One action stands for the whole set, since all are made together below. Returning here keeps
    // a second call from adding duplicates and connecting each command twice.
    if (!mainWindow || mainWindow->findChild<QAction*>("actionSaveLogFile", Qt::FindDirectChildrenOnly)) return;
    // Returns a command for one tiling mode. It captures by value because the result outlives this
    // function; what points to a string literal, which stays valid.
    const auto tile = [](int mode, const char* what) {
        return [mode, what](QWidget*) { WithLayout(what, [mode](ZumiLayoutManager& l) { l.RetileWindows(mode); }); };
    };
    // The two resize values nearly cancel out, as 1.15 times 0.87 is 1.0005: a width of 400 would
    // grow to 460 and come back to about 400.
    const ActionEntry entries[] = {
        {"actionQuickStartupGuide", "Quick Startup Guide", {}, false,
         [](QWidget*) {
             const auto open = WelcomeCollaborators::Get().openStartupGuide;
             if (ZumiPresentOrLogOnce(static_cast<bool>(open), "quick start guide")) open("see");
         }},
        {"actionFrequentlyAskedQuestions", "Frequently Asked Questions", {}, false,
         [](QWidget*) { OpenLink(kSupportPage); }},
        {"actionSaveLogFile", "Save Log File", {}, false, SaveLogFile},
        {"actionAboutZumi", "About Zumi", {}, false, [](QWidget*) { aboutCreateWindow(); }},
        {"actionNetworkStatistics", "Network Statistics...", {}, false,
         [](QWidget*) { CallOrSkip(MoreOptionsHooks::Get().networkStatistics, "network statistics window"); }},
        {"actionShareDesktop", "Share Desktop", {}, false,
         [](QWidget*) { CallOrSkip(MoreOptionsHooks::Get().toggleShareDesktop, "desktop sharing"); }},
        {"actionTileAlongTop", "Tile Along Top", QKeySequence(Qt::CTRL | Qt::Key_Up), true,
         tile(TileAlongTop, "tile along top")},
        {"actionTileAlongLeft", "Tile Along Left", QKeySequence(Qt::CTRL | Qt::Key_Left), true,
         tile(TileAlongLeft, "tile along left")},
        {"actionTileAlongRight", "Tile Along Right", QKeySequence(Qt::CTRL | Qt::Key_Right), true,
         tile(TileAlongRight, "tile along right")},
        {"actionTileAlongBottom", "Tile Along Bottom", QKeySequence(Qt::CTRL | Qt::Key_Down), true,
         tile(TileAlongBottom, "tile along bottom")},
        {"actionIncreaseSize", "Increase Size", QKeySequence(Qt::CTRL | Qt::Key_Plus), true,
         [](QWidget*) { WithLayout("increase size", [](ZumiLayoutManager& l) { l.guiResizeAllVideoWindows(1.15f); }); }},
        {"actionDecreaseSize", "Decrease Size", QKeySequence(Qt::CTRL | Qt::Key_Minus), true,
         [](QWidget*) { WithLayout("decrease size", [](ZumiLayoutManager& l) { l.guiResizeAllVideoWindows(0.87f); }); }},
        {"actionSaveWindowLayout", "Save Window Layout", QKeySequence(Qt::CTRL | Qt::Key_S), true,
         [](QWidget*) { WithLayout("save window layout", [](ZumiLayoutManager& l) { l.SaveWindowsLayout(); }); }},
        {"actionClearAllLayout", "Clear All Layout", QKeySequence(Qt::CTRL | Qt::Key_0), true,
         [](QWidget*) { WithLayout("clear all layout", [](ZumiLayoutManager& l) { l.ClearSavedLayouts(); }); }},
        {"actionMeetingChat", "In Call Chat", {}, false,
         [](QWidget* window) {
             // Posted so that the handler returns before any box opens. The setting is read inside
             // the posted work and therefore has its value at that moment, not the one from when
             // the menu was built.
             QTimer::singleShot(0, window, [] {
                 // While the service has chat switched off the action says so, not nothing.
                 ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
                 if (settings.disableChatSend.load()) {
                     ShowMessageBox(nullptr, settings.chatDisabledMessage, tr("Feature unavailable", ""), 0);
                     return;
                 }
                 CallOrSkip(MoreOptionsHooks::Get().meetingChat, "in-call chat");
             });
         }},
        {"actionHideScreenSharingTools", "Hide Screen Sharing Tools", {}, false, nullptr},
    };
    for (const ActionEntry& entry : entries) {
        auto* action = new QAction(Q(tr(entry.text, "")), mainWindow);
        action->setObjectName(entry.name);
        if (!entry.keys.isEmpty()) {
            action->setShortcut(entry.keys);
            action->setShortcutContext(Qt::WindowShortcut);
        }
        // Being a child of the window is not enough for a shortcut to work in Qt; the action must
        // also be added to a widget. Without this the keys would do nothing until a menu held the
        // action.
        if (entry.onWindow) mainWindow->addAction(action);
        // Copies run out of the row, because the table is a local array that ends with this
        // function. With the window as context, the connection ends when the window is destroyed.
        if (entry.run) QObject::connect(action, &QAction::triggered, mainWindow, [run = entry.run, mainWindow] { run(mainWindow); });
    }
    // Cannot be null here, because the loop above has just made it under this name; the same holds
    // for the two lookups below.
    auto* about = mainWindow->findChild<QAction*>("actionAboutZumi", Qt::FindDirectChildrenOnly);
    about->setToolTip(about->text());
    auto* chat = mainWindow->findChild<QAction*>("actionMeetingChat", Qt::FindDirectChildrenOnly);
    chat->setToolTip(Q(tr("Start an in-call chat for the current video call.\n(Auto add/remove the participants when "
                          "they join or leave the call).",
                          "")));
    auto* hideTools = mainWindow->findChild<QAction*>("actionHideScreenSharingTools", Qt::FindDirectChildrenOnly);
    hideTools->setCheckable(true);
    // Uses toggled, not triggered, because it carries the new state. It also fires when code
    // changes the check mark, as BuildMoreOptionsMenu does.
    QObject::connect(hideTools, &QAction::toggled, mainWindow, [](bool hide) {
        const auto set = MoreOptionsHooks::Get().hideScreenSharingTools;
        if (ZumiPresentOrLogOnce(static_cast<bool>(set), "screen sharing tools")) set(hide);
    });
}

QMenu* BuildMoreOptionsMenu(QWidget* mainWindow) {
    // Must come first: the lookups below use their result without a null check and rely on the
    // actions being there.
    AddMoreOptionsActions(mainWindow);
    const auto action = [mainWindow](const char* name) {
        return mainWindow->findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
    };
    // This copy serves the building of the menu; the click handlers fetch the hooks again when
    // they run.
    const MoreOptionsHooks hooks = MoreOptionsHooks::Get();
    // Asked once, so every entry that depends on a call shows the same state within one menu.
    const bool inCall = InCall();
    // Owned by the window, so unless it is deleted sooner it lives as long as the window does.
    // Deleting the menu leaves the window's own actions intact, ready for the next one.
    auto* menu = new QMenu(mainWindow);
    menu->setObjectName("moreOptionsMenu");

    QMenu* call = menu->addMenu(Q(tr("Call / Meeting", "call / meeting options on more options menu of main window")));
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    // Where the web service has switched meetings off with the address book, neither is offered.
    if (settings.allowStartMeeting.load()) {
        // This action and the join action belong to the submenu and go away with it, unlike those
        // found by name.
        QAction* start = call->addAction(Q(tr("Start Meeting", "start meeting menu item")));
        start->setObjectName("actionStartMeeting");
        QObject::connect(start, &QAction::triggered,
                         [] { CallOrSkip(MoreOptionsHooks::Get().startMeeting, "start meeting"); });
        QAction* join = call->addAction(Q(tr("Join Meeting", "")));
        join->setObjectName("actionJoinMeeting");
        QObject::connect(join, &QAction::triggered, [] { CallOrSkip(MoreOptionsHooks::Get().joinMeeting, "join meeting"); });
        call->addSeparator();
    }
    QAction* share = action("actionShareDesktop");
    // Without the hook the desktop counts as not shared, and the entry reads "Share Desktop".
    const bool desktopShared = hooks.desktopShared && hooks.desktopShared();
    // The same action object serves every menu, so its text must be set both ways or "Unshare
    // Desktop" would remain after sharing had stopped.
    share->setText(Q(desktopShared ? tr("Unshare Desktop", "unshare desktop option of more options menu of main window")
                                   : tr("Share Desktop", "share desktop option of more options menu of main window")));
    share->setEnabled(inCall);
    call->addAction(share);
    QMenu* shareApp = call->addMenu(Q(tr("Share Application", "menu group item - share application")));
    // Outside a call the submenu is still listed, but greyed out and left empty.
    shareApp->setEnabled(inCall);
    if (inCall) {
        if (ZumiPresentOrLogOnce(static_cast<bool>(hooks.buildShareMenu), "application sharing menu"))
            hooks.buildShareMenu(shareApp);
    }
    // Brings the check mark in line with the feature, unchecked when the hook is missing. If this
    // changes the mark, toggled fires and the feature is told the value it has just reported:
    // hidden true on an unchecked action leads to set(true).
    action("actionHideScreenSharingTools")
        ->setChecked(hooks.screenSharingToolsHidden && hooks.screenSharingToolsHidden());
    call->addSeparator();
    // Offered only while the in-call chat is allowed and sending is on; the action itself still
    // refuses when sending is switched off after the menu was built.
    if (settings.chatEnabled.load() && !settings.disableChatSend.load()) {
        QAction* chat = action("actionMeetingChat");
        // The action keeps the text it was created with, so setting it again lets each opening
        // show what tr returns now. Other entries below do the same.
        chat->setText(Q(tr("In Call Chat", "")));
        chat->setEnabled(inCall);
        call->addAction(chat);
    }

    QMenu* video = menu->addMenu(
        Q(tr("Video Windows", "menu group item - arrange video windows group (tile left/right/top/bottom)")));
    // The order of the names is the order in the menu. These entries are not tied to a call and
    // stay enabled without one.
    for (const char* name : {"actionTileAlongTop", "actionTileAlongLeft", "actionTileAlongRight", "actionTileAlongBottom",
                             "actionIncreaseSize", "actionDecreaseSize"})
        video->addAction(action(name));
    video->addSeparator();
    video->addAction(action("actionSaveWindowLayout"));
    video->addAction(action("actionClearAllLayout"));

    QMenu* tools = menu->addMenu(Q(tr("Tools", "menu group item - tools")));
    QAction* saveLog = action("actionSaveLogFile");
    saveLog->setText(Q(tr("Save Log File", "save log file - tools")));
    tools->addAction(saveLog);
    // The web service may have switched the statistics window off: then it is not offered.
    if (zumiUI::StatisticsWindowEnabled()) tools->addAction(action("actionNetworkStatistics"));

    QMenu* help = menu->addMenu(Q(tr("Help", "")));
    // In any other language the guide is left out and Help begins with the frequently asked
    // questions.
    if (InterfaceIsEnglish()) {
        QAction* guide = action("actionQuickStartupGuide");
        guide->setText(Q(tr("Quick Startup Guide", "quick startup guide - tools")));
        help->addAction(guide);
    }
    QAction* faq = action("actionFrequentlyAskedQuestions");
    faq->setText(Q(tr("Frequently Asked Questions", "frequently asked questions - tools")));
    help->addAction(faq);
    QAction* about = action("actionAboutZumi");
    // Fills the application's name into the translated pattern: "About %1%" with "Talk" gives
    // "About Talk".
    about->setText(Q((ZumiFormat(tr("About %1%", "title of About Window. %1% refers to app's name")) %
                      QCoreApplication::applicationName().toStdString())
                         .str()));
    help->addAction(about);
    return menu;
}

void RegisterMoreOptionsMenu() {
    // Copies the table, sets one entry and stores it back, so that the other collaborators
    // registered so far are kept.
    MainWindowCollaborators mainWindow = MainWindowCollaborators::Get();
    mainWindow.moreOptionsMenu = BuildMoreOptionsMenu;
    MainWindowCollaborators::Set(std::move(mainWindow));
}
