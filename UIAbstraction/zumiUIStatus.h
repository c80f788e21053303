#pragma once
// The core's calls for connection, sign-in and chat-list state: they reach the welcome
// window, the main window, the tray and the chats pane. The application shell's UI
// registers what carries them out; while nothing is registered a call is skipped with one
// log line. Any thread may call; the UI side never touches a widget off the Qt thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

class UID;
namespace Clinic {
struct Platform;
struct Error;
}  // namespace Clinic

namespace zumiUI {

// The UI side, one entry per call below.
struct StatusCalls : RegisteredHooks<StatusCalls> {
    std::function<void()> updateStatusText;
    std::function<void(const std::string& text)> setConnectingMessage;
    std::function<void(const std::string& text)> setFirewallMessage;
    std::function<void(bool show)> showReconnectButton;
    std::function<void(bool connected)> showConnected;
    std::function<void()> exitApplication;
    std::function<void(const std::string& userName)> logoutCleanup;
    std::function<void(const std::string& userName)> setRememberedUsername;
    std::function<void(bool on)> setStaySignedIn;
    std::function<void(const std::string& userName)> openChatWithUser;
    std::function<void(int count, uint64_t time, bool isGroup, const UID& chat)> setChatUnread;
    std::function<void(const UID& chat, int count)> resyncSingleChat;
    std::function<void(bool isGroup, const std::string& chatId, bool unarchived)> setChatArchived;
    std::function<void(std::shared_ptr<Clinic::Platform> platform)> clinicDashboardDidLogin;
    std::function<void(std::shared_ptr<Clinic::Platform> platform)> refreshClinicDashboard;

    ZUMI_SLOTS(StatusCalls, updateStatusText, setConnectingMessage, setFirewallMessage, showReconnectButton,
               showConnected, exitApplication, logoutCleanup, setRememberedUsername, setStaySignedIn,
               openChatWithUser, setChatUnread, resyncSingleChat, setChatArchived, clinicDashboardDidLogin,
               refreshClinicDashboard)
};

// The tray's icon and tooltip follow the user's presence (online, in a call).
void UpdateStatusText();
// The connection state text, for the welcome window and the main window's connection bar.
void SetConnectingMessage(std::string text);
void SetFirewallMessage(std::string text);
// "Try now" in the welcome window and the main window.
void ShowReconnectButton(bool show);
// The XMPP connection came up or went down: the main window's connection bar shows while it is down.
void ShowConnected(bool connected);
// Ends the client, installing a waiting update first.
void ExitApplication();
// After a sign-out: closes the meeting window (waits for the Qt thread, so never from a
// thread the Qt thread waits for) and deletes the signed-out account's chat and address
// caches. An empty name deletes nothing.
void LogoutCleanup(const std::string& userName);
void SetRememberedUsername(std::string userName);
void SetStaySignedIn(bool on);
// false keeps the display awake (a call runs), true lets the session's screen saver work
// again. Repeated requests in one direction do nothing. Needs no UI.
void EnableScreenSaver(bool enable);
void OpenChatWithUser(const std::string& userName);
void SetChatUnread(int count, uint64_t time, bool isGroup, const UID& chat);
void ResyncSingleChat(const UID& chat, int count);
void SetChatArchived(bool isGroup, const std::string& chatId, bool unarchived);
// Nothing happens for a failed sign-in (error set).
void ClinicDashboardDidLogin(std::shared_ptr<Clinic::Platform> platform, std::shared_ptr<Clinic::Error> error);
void RefreshClinicDashboard(std::shared_ptr<Clinic::Platform> platform);

}  // namespace zumiUI
