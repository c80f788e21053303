/*
 * Puts the user's status and three commands into the desktop's notification area. StartWorker
 * builds the menu and icon on the Qt thread and only then registers the tray, so whoever finds it
 * meets a finished icon; OnStop takes the registrations back before it deletes them. Clicks travel
 * from a Qt signal through Command to the worker queue, where OpenFromTray, Exit and Restart run.
 * Status travels the other way: SetStatus picks an icon and a text, and SetIcon and SetTooltipText
 * post them to the Qt thread. Queued work holds weak pointers, so it does nothing once the tray is
 * gone.
 */
#include "Windows/main/ZumiSystemTray.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/NotificationActions.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/QtGUI/WindowStack.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/MainBackgroundWorker.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/MainWindowInterface.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/UpdaterInterface.h"

namespace {
// Lets a caller test a hook and have its absence logged under the tray's name in one condition.
bool Present(bool present, const char* what) { return ZumiPresentOrLogOnce(present, std::string("ZumiSystemTray: ") + what); }

// The four status icons: the program's logo with a status dot.
QIcon StatusIcon(int resource) {
    QColor dot;
    switch (resource) {
        case kTrayIconOnline:
        case kTrayIconUpdate: dot = QColor("#3BB54A"); break;
        case kTrayIconBusy: dot = QColor("#E53935"); break;
        case kTrayIconOffline: dot = QColor("#9E9E9E"); break;
        // An unknown number gives a null icon before anything is loaded or drawn; SetIcon refuses
        // such numbers earlier.
        default: return {};
    }
    QPixmap picture = LoadSvgPixmap(":/images/images/logo.svg", QSize(64, 64), 1.0);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 4));
    painter.setBrush(dot);
    // The circle spans 34 to 62 and its 4-wide outline adds 2 on each side, so the dot covers 32
    // to 64 and just fits the lower right corner of the 64-pixel logo.
    painter.drawEllipse(QRect(34, 34, 28, 28));
    if (resource == kTrayIconUpdate) {
        // An arrow up: a newer version waits.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // The arrow is centred on the dot at (48, 48): its head spans 40 to 56 across, its height
        // runs from 39 to 57.
        painter.drawPolygon(QPolygon({QPoint(48, 39), QPoint(56, 49), QPoint(51, 49), QPoint(51, 57), QPoint(45, 57),
                                      QPoint(45, 49), QPoint(40, 49)}));
    }
    return QIcon(picture);
}

// The one test behind the update icon, the longer tooltip and the Restart item, so that they
// agree. It is evaluated anew at each call, and either login flag suppresses the offer even when
// the download is complete.
bool UpdateOffered() {
    const ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    return gUpdateDownloaded.load() && !settings.apiLogin && !settings.webLogin;
}
}  // namespace

QString TrayToolTip(const std::string& text) {
    QString tip = "Zumi: " + QString::fromStdString(text);
    // Done before the length is measured, so a line break counts as one character against the
    // limit.
    tip.replace("\r\n", "\n");
    if (tip.size() > ZumiSystemTray::kMaxTooltip) {
        // Leaves room for the dots: 124 characters and "..." make 127. The prefix takes 6, so a
        // text of up to 121 characters passes whole.
        int keep = ZumiSystemTray::kMaxTooltip - 3;
        // QString counts UTF-16 units. When the 124th is the first half of a surrogate pair, the
        // cut moves one back, as half a pair is no valid character; the result then has 126.
        if (tip.at(keep - 1).isHighSurrogate()) --keep;
        tip = tip.left(keep) + "...";
    }
    return tip;
}

std::string TrayBalloonTitle(std::string title) {
    // Sizes are UTF-8 bytes: a title of 63 stays as it is, one of 64 is cut to at most 60 and gets
    // three dots, so the result stays within 63.
    if (title.size() <= ZumiSystemTray::kMaxBalloonTitle) return title;
    Utf8CutAtCharacter(title, 60);
    return title + "...";
}

// Makes only the worker queue; the icon and menu pointers stay null until StartWorker has run.
ZumiSystemTray::ZumiSystemTray()
    : worker_(std::make_shared<zmt::dispatch::sequential_queue>("TrayIconWndWorker", 1)) {
    // The icon lives on the Qt thread: stopping the Qt thread stops the tray first.
    if (auto qt = QtGUI::Instance()) AddDependentService(qt);
}

ZumiSystemTray::~ZumiSystemTray() = default;

// Needs a tray already owned by a shared_ptr, since shared_from_this throws otherwise; so it can't
// be used in the constructor.
std::weak_ptr<ZumiSystemTray> ZumiSystemTray::Self() {
    return std::static_pointer_cast<ZumiSystemTray>(shared_from_this());
}

void ZumiSystemTray::StartWorker() {
    const auto weak = Self();
    // The event is waited for, so it may use this directly. The handlers connected inside it run
    // long after this call and therefore hold only the weak pointer.
    QtGUIThread::SendEvent([this, weak] {
        zumiLog("ZumiSystemTray creating system tray window", 2);
        menu_ = new QMenu;
        open_ = menu_->addAction("Open");
        menu_->addSeparator();
        exit_ = menu_->addAction("Exit");
        // Belongs to the menu but is not shown in it yet: p_LocalizeMenu puts it in and takes it
        // out. As the menu's child it is deleted with the menu even while it is not listed.
        restart_ = new QAction("Restart", menu_);
        menu_->setDefaultAction(open_);
        QObject::connect(open_, &QAction::triggered, menu_, [weak] {
            if (auto self = weak.lock()) self->Command("IDM_MAXIMIZE", &ZumiSystemTray::OpenFromTray);
        });
        QObject::connect(exit_, &QAction::triggered, menu_, [weak] {
            if (auto self = weak.lock()) self->Command("IDM_EXIT", &ZumiSystemTray::Exit);
        });
        QObject::connect(restart_, &QAction::triggered, menu_, [weak] {
            if (auto self = weak.lock()) self->Command("IDM_RESTART", &ZumiSystemTray::Restart);
        });
        // State-dependent: rebuilt at each opening.
        QObject::connect(menu_, &QMenu::aboutToShow, menu_, [weak] {
            zumiLog("Systray right-clicked.", 2);
            if (auto self = weak.lock()) self->p_LocalizeMenu();
        });
        icon_ = new QSystemTrayIcon(StatusIcon(kTrayIconOffline));
        icon_->setToolTip(TrayToolTip("Not connected"));
        // Replaces the plain names given above with the localized ones, and lists Restart at once
        // if an update already waits.
        p_LocalizeMenu();
        icon_->setContextMenu(menu_);
        QObject::connect(icon_, &QSystemTrayIcon::activated, icon_, [weak](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as a right or middle click, must not open a window; the menu is
            // shown through setContextMenu.
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
            zumiLog("Systray left-clicked.", 2);
            if (auto self = weak.lock()) self->Command("IDM_MAXIMIZE", &ZumiSystemTray::OpenFromTray);
        });
        icon_->show();
        // The tray still owns the status and its notifications without a notification area.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            zumiLog("ZumiSystemTray: the desktop has no notification area, the icon is not shown", 1);
        zumiLog("ZumiSystemTray done creating system tray window", 2);
    });
    SetSystemTray(std::static_pointer_cast<ZumiSystemTrayInterface>(weak.lock()));
    // Copies the whole set, changes one entry and stores it back, so the entries others have
    // registered survive. OnStop removes the entry in the same way.
    WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    hooks.trayShowState = [](const std::string& toolTip, bool signedIn) {
        // The tray is looked up at each call and not captured, so the hook neither keeps it alive
        // nor reaches a dead one.
        if (auto tray = ZumiSystemTray::Instance()) {
            tray->SetTooltipText(toolTip);
            tray->SetIcon(signedIn ? kTrayIconOnline : kTrayIconOffline);
        }
    };
    WelcomeCollaborators::Set(std::move(hooks));
}

// Asks the desktop for a notification area; it doesn't look at icon_, which belongs to the Qt
// thread.
bool ZumiSystemTray::IconShown() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void ZumiSystemTray::OnStop() {
    // First of all, so that SetIcon and SetTooltipText refuse new work while the rest is taken
    // down.
    enabled_ = false;
    WelcomeCollaborators hooks = WelcomeCollaborators::Get();
    hooks.trayShowState = nullptr;
    WelcomeCollaborators::Set(std::move(hooks));
    // Clears the registration only while it is still this tray's; another one that has taken the
    // place stays registered.
    if (SystemTray().get() == this) SetSystemTray(nullptr);
    worker_->stop();
    // Widgets must be deleted on the Qt thread. The event is waited for because it works on this
    // object's members.
    QtGUIThread::SendEvent([this] {
        // The icon goes before the menu: it refers to the menu without owning it.
        delete icon_;
        // Its actions leave first: a menu deleted with them still in it never hands their
        // entries in the desktop's menu (made for each action when the icon took the menu)
        // back, and they stay allocated to the end.
        if (menu_) menu_->clear();
        delete menu_;
        // Changes posted before the stop may still arrive; they test these pointers and then do
        // nothing. The action pointers are not reset, so test menu_ before using them, as
        // p_LocalizeMenu does.
        icon_ = nullptr;
        menu_ = nullptr;
    });
}

// Commands queue up and run one after another. The name is kept as a bare pointer until the
// command runs, so pass a string literal.
void ZumiSystemTray::Command(const char* name, void (ZumiSystemTray::*command)()) {
    zmt::dispatch::mouth(*worker_, name).submit([weak = Self(), command, name] {
        // Named after the command, so a report or a stack dump shows which one held the tray.
        const std::string bracket = std::string("TrayIconWndProc(") + name + ")";
        WatchdogScope scope(bracket.c_str(), kCommandLimitMs);
        // The lock keeps the tray alive for the whole command, and a command whose tray has gone
        // meanwhile is dropped.
        if (auto self = weak.lock()) ((*self).*command)();
    });
}

void ZumiSystemTray::p_LocalizeMenu() {
    if (!menu_) return;
    open_->setText(QString::fromStdString(tr("Open", "")));
    exit_->setText(QString::fromStdString(tr("Exit", "")));
    restart_->setText(QString::fromStdString(tr("Restart", "")));
    // The action is added or removed only when its presence differs from the offer, so repeated
    // calls leave the menu unchanged. Removing it doesn't delete it, and it can come back later.
    const bool offered = UpdateOffered();
    if (offered && !menu_->actions().contains(restart_))
        menu_->addAction(restart_);
    else if (!offered && menu_->actions().contains(restart_))
        menu_->removeAction(restart_);
}

QString ZumiSystemTray::ToolTip() const { return icon_ ? icon_->toolTip() : QString(); }

bool ZumiSystemTray::SetTooltipText(const std::string& text) {
    if (!enabled_) return false;
    // The text is shortened on the caller's thread and only the finished tooltip is posted. True
    // means posted, not yet visible; the icon may be gone by the time the event runs.
    QtGUIThread::PostEvent([weak = Self(), tip = TrayToolTip(text)] {
        auto self = weak.lock();
        if (self && self->icon_) self->icon_->setToolTip(tip);
    });
    return true;
}

bool ZumiSystemTray::SetIcon(int iconResource) {
    if (!enabled_) return false;
    // Refused here, where the caller still gets an answer; after the post nobody would hear of it.
    if (iconResource != kTrayIconOnline && iconResource != kTrayIconBusy && iconResource != kTrayIconOffline &&
        iconResource != kTrayIconUpdate)
        return false;
    QtGUIThread::PostEvent([weak = Self(), iconResource] {
        if (auto self = weak.lock()) self->p_SetIcon(iconResource);
    });
    return true;
}

void ZumiSystemTray::p_SetIcon(int iconResource) {
    if (!icon_) return;
    iconResource_ = iconResource;
    icon_->setIcon(StatusIcon(iconResource));
    // The update icon comes with the update: the menu follows at once, also for a desktop
    // that shows a copy of it.
    p_LocalizeMenu();
}

// Tells the address book and the local API first, then changes the icon. Without an address book
// hook the status is kept in gTrayLocalStatus instead.
void ZumiSystemTray::SetStatus(int localStatus) {
    WatchdogScope scope("ZumiSystemTray::SetStatus", 0);
    // One copy serves both the test and the call, so a hook cleared meanwhile by another thread
    // can't turn empty between the two.
    const TrayCollaborators hooks = TrayCollaborators::Get();
    // The address book stores the status together with the presence it sends.
    if (Present(static_cast<bool>(hooks.setLocalPresence), "address book presence"))
        hooks.setLocalPresence(localStatus);
    else
        gTrayLocalStatus = localStatus;
    if (Present(static_cast<bool>(hooks.notifyApiStatusChange), "local TCP API status notice"))
        hooks.notifyApiStatusChange(localStatus);
    switch (localStatus) {
        case kStatusOnline:
            // Only the online status announces the update. With one waiting the tooltip has two
            // lines, as TrayToolTip turns the "\r\n" into a single line break.
            if (UpdateOffered()) {
                SetIcon(kTrayIconUpdate);
                SetTooltipText(tr("Online", "") + "\r\n" + tr("New update Available. Restart program to apply.", ""));
            } else {
                SetIcon(kTrayIconOnline);
                SetTooltipText(tr("Online", ""));
            }
            break;
        case kStatusBusy:
            SetIcon(kTrayIconBusy);
            SetTooltipText(tr("Busy", ""));
            break;
        case kStatusInvisible:
            // Invisible shares the grey dot with being offline; the tooltip alone tells them
            // apart.
            SetIcon(kTrayIconOffline);
            SetTooltipText(tr("Invisible", ""));
            break;
        // Any other status leaves icon and tooltip as they were, though both hooks have already
        // been given it.
        default: break;
    }
}

// The empty account means that a click opens nothing.
void ZumiSystemTray::ShowBalloon(const std::string& text) { ShowInfoBalloon("Zumi message", text, ""); }

void ZumiSystemTray::ShowChatBalloon(const std::string& account, const std::string& displayName, const std::string&) {
    ShowInfoBalloon((ZumiFormat(tr("Chat message from %1%", "")) % displayName).str(), tr("Click here to view", ""),
                    account);
}

void ZumiSystemTray::ShowOnlineBalloon(const std::string& account) {
    ShowInfoBalloon((ZumiFormat(tr("%1% is now online.", "")) % account).str(),
                    (ZumiFormat(tr("Click here to chat with %1%", "")) % account).str(), account);
}

void ZumiSystemTray::ShowInfoBalloon(std::string title, const std::string& text, const std::string& chatAccount) {
    notificationUIItemInfo_t info;
    info.title = TrayBalloonTitle(std::move(title));
    info.text = text;
    // Unlike the title, a text over 255 bytes is cut without dots.
    Utf8CutAtCharacter(info.text, kMaxBalloonText);
    info.duration = 10;
    info.showCloseButton = true;
    // Each balloon keeps its own target: a click opens the chat it speaks of, or nothing.
    if (!chatAccount.empty())
        info.clickActions->actions.push_back(std::make_shared<CNotificationGoToUIAction>("chat/user/" + chatAccount));
    zumiUI::AddNotificationUI(std::move(info));
}

void ZumiSystemTray::OpenFromTray() {
    // Comes before the sign-in test, so the quiet start ends whichever window the click brings up.
    ZumiRuntimeSettings::Instance().quietStart = false;
    zumiLog("IDM_MAXIMIZE task tray: calling GuiRestoreLocalVideoWindow", 2);
    if (!WelcomeMachineSignedIn()) {
        // Brings the welcome window up; nothing happens without a welcome machine.
        DispatchWelcomeEvent(WelcomeEvent::RestoreWindow);
        return;
    }
    const auto restoreLocalVideo = MainWindowCollaborators::Get().openMyVideo;
    const auto inMeeting = MainBackgroundWorkerHooks::Get().isInMeeting;
    // Which window comes back: the local video window when the main window is absent, or
    // in a meeting when the main window is already the client's front window.
    bool mainWindow = false, mainInFront = false;
    // Waits for the answer, as the event writes to this function's local variables and the window
    // list may be read only on the Qt thread.
    QtGUIThread::SendEvent([&] {
        ZumiMainWindowInterface* main = MainWindow();
        mainWindow = main != nullptr;
        const std::vector<QWidget*> stack = TopLevelWidgetsBottomUp();
        // Walks from the top window down and stops at the first visible one; hidden windows above
        // it don't count as being in front.
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (!(*it)->isVisible()) continue;
            mainInFront = *it == main;
            break;
        }
    });
    const bool meeting = Present(static_cast<bool>(inMeeting), "meeting state") && inMeeting();
    // In a meeting with the main window in front the click leads to the video window; with another
    // window in front it leads to the main one. Outside a meeting an existing main window is
    // always chosen.
    if (!mainWindow || (meeting && mainInFront)) {
        if (Present(static_cast<bool>(restoreLocalVideo), "local video window")) restoreLocalVideo();
        return;
    }
    ShowMainWindow(false);
}

void ZumiSystemTray::Exit() {
    if (ZumiRuntimeSettings::Instance().linkHandOff) {
        const TrayCollaborators hooks = TrayCollaborators::Get();
        // When the dialog reports that it runs, the exit is dropped and the client stays up for
        // it. Otherwise the version check gets its turn before the quit.
        if (Present(static_cast<bool>(hooks.revealRequiredUpdate), "required-update dialog") &&
            hooks.revealRequiredUpdate())
            return;
        if (Present(static_cast<bool>(hooks.runRequiredUpdateBeforeExit), "required update before exit"))
            hooks.runRequiredUpdateBeforeExit();
    }
    zumiQuitApp();
    auto machine = WelcomeStateMachine::Instance();
    // A welcome machine that is still under way is told of the exit too; a finished or absent one
    // is left alone.
    if (machine && !machine->finished) machine->DispatchEvent(WelcomeEvent::TrayExit, nullptr);
}

void ZumiSystemTray::Restart() {
    const auto available = UpdaterHooks::Get().isUpdateAvailable;
    // Asks the updater itself, since the menu item rests on the download flag and may have been
    // clicked on older knowledge. On a no the client keeps running and only logs.
    if (Present(static_cast<bool>(available), "updater") && available()) {
        // The waiting installer runs as the client ends.
        gRestartMode = 3;
        zumiQuitApp();
        return;
    }
    zumiLog("Unexpected:  IDM_RESTART did not exit because ZumiUpdateAvailable returned false.", 0);
}
