/*
 * Gives the core a table of functions for reporting status, sign-in and chat-list changes to the
 * user interface. RegisterMainWindowStatusCalls fills that table from the functions above it.
 * Calls for the window go through WithMainWindow and calls for one page through WithPage, which
 * builds on it; both post to the Qt thread and drop the call when the window or page is not there.
 * The tray, config and cache work is not posted, and config changes are made under the config's
 * own lock.
 */
#include "Windows/main/MainWindowStatusCalls.h"

#include <gloox/jid.h>

#include <cctype>
#include <functional>
#include <mutex>

#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Platform/Folders.h"
#include "Platform/Paths.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiFiles.h"
#include "Tools/Windows/zumiRegEdit.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/main/MainWindowCollaborators.h"
#include "Windows/main/UpdaterInterface.h"
#include "Windows/main/ZumiMainWindow.h"

namespace {
// Runs work on the Qt thread with the main window, when one exists by then.
void WithMainWindow(std::function<void(ZumiMainWindow&)> work) {
    // The work may run after the caller has returned, so the lambdas passed in hold copies of
    // their arguments, not references.
    QtGUIThread::PostEvent([work = std::move(work)] {
        if (ZumiMainWindow* window = ZumiMainWindow::Current()) work(*window);
    });
}

// The page is named by a member function pointer and fetched only inside the posted work, on the
// Qt thread. If the widget does not offer the interface Page, the pointer is null and the call is
// dropped.
template <class Page>
void WithPage(QWidget* (ZumiMainWindow::*page)() const, std::function<void(Page&)> work) {
    WithMainWindow([page, work = std::move(work)](ZumiMainWindow& window) {
        if (Page* p = window.Page<Page>((window.*page)())) work(*p);
    });
}

void UpdateStatusText() {
    const auto presence = MainWindowCollaborators::Get().localPresence;
    if (!ZumiPresentOrLogOnce(static_cast<bool>(presence), "zumiUI::UpdateStatusText: local presence")) return;
    const int status = presence();
    // Any other status leaves the tray as it was. Being in a call wins over a downloaded update:
    // status 4 shows the busy icon even with an update waiting, while status 1 shows the update
    // icon, or the plain online one under apiLogin.
    if (status != kStatusOnline && status != kStatusInCall) return;
    auto tray = SystemTray();
    if (!tray) return;
    if (status == kStatusInCall) {
        tray->SetIcon(kTrayIconBusy);
        tray->SetTooltipText("In a call");
    } else if (gUpdateDownloaded.load() && !ZumiRuntimeSettings::Instance().apiLogin) {
        tray->SetIcon(kTrayIconUpdate);
        tray->SetTooltipText("Online\r\nNew update available. Restart program to apply");
    } else {
        tray->SetIcon(kTrayIconOnline);
        tray->SetTooltipText("Online");
    }
}

// The text goes out twice, as a welcome event and to the main window; the second half is dropped
// while no main window exists.
void SetConnectingMessage(const std::string& text) {
    EventDataConnectingMessage data;
    data.text = text;
    DispatchWelcomeEvent(WelcomeEvent::ConnectingInfo, &data);
    WithMainWindow([text](ZumiMainWindow& w) { w.p_SetConnectingMessage(text); });
}

void ShowReconnectButton(bool show) {
    EventDataShowReconnectButton data;
    data.show = show;
    DispatchWelcomeEvent(WelcomeEvent::ReconnectButtonChanged, &data);
    WithMainWindow([show](ZumiMainWindow& w) { w.p_ShowConnectNowButton(show); });
}

void ExitApplication() {
    // Any gRestartMode other than 0 asks for the update. With 0, or with no updater registered,
    // the program just quits.
    const UpdaterHooks updater = UpdaterHooks::Get();
    // A pending update installs at the very end of the client, once it has let go of its files.
    if (gRestartMode.load() != 0 && updater.installPendingUpdate) updater.installPendingUpdate();
    zumiQuitApp();
}

void LogoutCleanup(const std::string& userName) {
    QtGUIThread::SendEvent([] {
        const auto close = MainWindowCollaborators::Get().closeMeetingWindow;
        if (ZumiPresentOrLogOnce(static_cast<bool>(close), "zumiUI::LogoutCleanup: meeting window")) close();
    });
    // Reached whether or not a meeting window hook is registered, so the caches go in either case.
    DeleteAccountCaches(GetDataFolder(), userName);
}

void SetRememberedUsername(std::string userName) {
    // Lower-cases byte by byte, "Ana.B" becoming "ana.b". The cast to unsigned char is needed
    // because tolower is undefined for the negative values a plain char can hold.
    for (char& c : userName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ZumiConfig& config = ZumiConfig::Instance();
    // Held over the save as well, so no other holder of the lock can change the config between the
    // assignment and the write.
    std::lock_guard<std::recursive_mutex> g(config.lock);
    config.rememberedUsername = userName;
    config.Save();
}

void SetStaySignedIn(bool on) {
    ZumiConfig& config = ZumiConfig::Instance();
    if (on) {
        const std::string program = zplat::ExecutablePath();
        // Passes the program's folder, not its file: "C:/Apps/Talk.exe" gives "C:/Apps".
        SetAutoLaunchOn(program.substr(0, program.rfind('/')));
        {
            std::lock_guard<std::recursive_mutex> g(config.lock);
            config.staySignedin = true;
            config.Save();
        }
        // Takes the config lock itself and saves a second time, now with the name in lower case.
        SetRememberedUsername(ZumiRuntimeSettings::Instance().userName.get());
        return;
    }
    SetAutoLaunchOff();
    // Switching off also forgets the name and both sign-in tokens, under one lock and with one
    // save, so the file is not written with the flag off but the tokens still there.
    std::lock_guard<std::recursive_mutex> g(config.lock);
    config.staySignedin = false;
    config.rememberedUsername.clear();
    config.authtoken.clear();
    config.authseries.clear();
    config.Save();
}

void OpenChatWithUser(const std::string& userName) {
    const std::string bare = userName + "@" + GetDefaultUserDomain();
    WithPage<IChatsPage>(&ZumiMainWindow::ChatsPage, [bare](IChatsPage& chats) {
        chats.StartChat(bare, true);
        chats.SetForeground();
    });
}

void SetChatUnread(int count, uint64_t time, bool isGroup, const UID& chat) {
    zumiLog((ZumiFormat("zumiUI::SetChatUnread: %1% chat %2% set count to %3% at ts %4%") %
             (isGroup ? "group" : "private") % chat.ToString() % count % time)
                .str(),
            2);
    // Read here because chat is only a reference, which the posted work must not rely on.
    const std::string account = chat.account_name();
    WithPage<IChatsPage>(&ZumiMainWindow::ChatsPage, [account, isGroup, count, time](IChatsPage& chats) {
        chats.UpdateRecentChatUnreadCount(account, isGroup, count, time);
    });
}

void ResyncSingleChat(const UID& chat, int) {
    // A UID without a jid names no chat that could be resynced, so nothing is posted.
    const auto jid = chat.jid();
    if (!jid) return;
    const std::string bare = jid->bare();
    WithPage<IChatsPage>(&ZumiMainWindow::ChatsPage, [bare](IChatsPage& chats) { chats.ResyncSingleChat(bare); });
}

void SetChatArchived(bool isGroup, const std::string& chatId, bool unarchived) {
    WithPage<IChatsPage>(&ZumiMainWindow::ChatsPage, [=](IChatsPage& chats) {
        // The flag arrives the other way round: unarchived false means the page is told archived
        // true.
        chats.UpdateRecentChatIsArchived(chatId, isGroup, !unarchived);
    });
}
}  // namespace

void DeleteAccountCaches(const std::string& folder, const std::string& userName) {
    // The name comes from outside: it must stay one file name inside the folder.
    const std::string name = zplat::Folders::SafeName(userName);
    // Returns before the picture cache too, so a name with nothing usable left deletes nothing at
    // all. Otherwise the files are matched by full name: "ana" removes chat.ana.bin and leaves
    // chat.ana2.bin.
    if (name.empty()) return;
    for (const std::string& file : {"chat." + name + ".bin", "addrcache." + name + ".bin"})
        DeleteFileUtf8((folder + "/" + file).c_str());
    DeleteChatImageCache(userName);
}

void RegisterMainWindowStatusCalls() {
    // Starts from an empty table and not from the registered one, so a call that is not assigned
    // below stays empty after Set.
    zumiUI::StatusCalls calls;
    calls.updateStatusText = UpdateStatusText;
    calls.setConnectingMessage = SetConnectingMessage;
    calls.setFirewallMessage = [](const std::string& text) {
        WithMainWindow([text](ZumiMainWindow& w) { w.p_SetFirewallMessage(text); });
    };
    calls.showReconnectButton = ShowReconnectButton;
    calls.showConnected = [](bool connected) {
        WithMainWindow([connected](ZumiMainWindow& w) { emit w.ShowConnected(connected); });
    };
    calls.exitApplication = ExitApplication;
    calls.logoutCleanup = LogoutCleanup;
    calls.setRememberedUsername = SetRememberedUsername;
    calls.setStaySignedIn = SetStaySignedIn;
    calls.openChatWithUser = OpenChatWithUser;
    calls.setChatUnread = SetChatUnread;
    calls.resyncSingleChat = ResyncSingleChat;
    calls.setChatArchived = SetChatArchived;
    calls.clinicDashboardDidLogin = [](std::shared_ptr<Clinic::Platform> platform) {
        // A platform signed in after the sidebar was built still brings the Clinic entry.
        WithMainWindow([platform](ZumiMainWindow& window) {
            window.ShowSidebarItem(SidebarItemType::Clinic);
            if (auto* clinic = window.Page<IClinicPage>(window.ClinicPage())) clinic->DidLogin(platform);
        });
    };
    calls.refreshClinicDashboard = [](std::shared_ptr<Clinic::Platform> platform) {
        if (!platform) return;
        // Only the name travels to the Qt thread, so the posted work does not keep the platform
        // alive.
        const std::string name = platform->name;
        WithPage<IClinicPage>(&ZumiMainWindow::ClinicPage, [name](IClinicPage& clinic) { clinic.FetchVisits(name); });
    };
    zumiUI::StatusCalls::Set(std::move(calls));
}
