#include "UIAbstraction/zumiUIStatus.h"

#include <utility>

#include "Platform/ScreenSaver.h"
#include "Tools/Debug/zumiNotInBuild.h"

namespace zumiUI {
namespace {
// Runs the registered entry, or logs once that the UI for it is absent.
template <class F, class... Args>
void Call(F StatusCalls::*entry, const char* what, Args&&... args) {
    const F f = StatusCalls::Get().*entry;
    if (ZumiPresentOrLogOnce(static_cast<bool>(f), std::string("zumiUI::") + what))
        f(std::forward<Args>(args)...);
}
}  // namespace

void UpdateStatusText() { Call(&StatusCalls::updateStatusText, "UpdateStatusText"); }
void SetConnectingMessage(std::string text) {
    Call(&StatusCalls::setConnectingMessage, "SetConnectingMessage", text);
}
void SetFirewallMessage(std::string text) { Call(&StatusCalls::setFirewallMessage, "SetFirewallMessage", text); }
void ShowReconnectButton(bool show) { Call(&StatusCalls::showReconnectButton, "ShowReconnectButton", show); }
void ShowConnected(bool connected) { Call(&StatusCalls::showConnected, "ShowConnected", connected); }
void ExitApplication() { Call(&StatusCalls::exitApplication, "ExitApplication"); }
void LogoutCleanup(const std::string& userName) { Call(&StatusCalls::logoutCleanup, "LogoutCleanup", userName); }
void SetRememberedUsername(std::string userName) {
    Call(&StatusCalls::setRememberedUsername, "SetRememberedUsername", userName);
}
void SetStaySignedIn(bool on) { Call(&StatusCalls::setStaySignedIn, "SetStaySignedIn", on); }

void EnableScreenSaver(bool enable) { zplat::KeepDisplayAwake(!enable); }

void OpenChatWithUser(const std::string& userName) {
    Call(&StatusCalls::openChatWithUser, "OpenChatWithUser", userName);
}
void SetChatUnread(int count, uint64_t time, bool isGroup, const UID& chat) {
    Call(&StatusCalls::setChatUnread, "SetChatUnread", count, time, isGroup, chat);
}
void ResyncSingleChat(const UID& chat, int count) {
    if (count <= 0) return;
    Call(&StatusCalls::resyncSingleChat, "ResyncSingleChat", chat, count);
}
void SetChatArchived(bool isGroup, const std::string& chatId, bool unarchived) {
    Call(&StatusCalls::setChatArchived, "SetChatArchived", isGroup, chatId, unarchived);
}
void ClinicDashboardDidLogin(std::shared_ptr<Clinic::Platform> platform, std::shared_ptr<Clinic::Error> error) {
    if (error) return;
    Call(&StatusCalls::clinicDashboardDidLogin, "ClinicDashboardDidLogin", std::move(platform));
}
void RefreshClinicDashboard(std::shared_ptr<Clinic::Platform> platform) {
    Call(&StatusCalls::refreshClinicDashboard, "RefreshClinicDashboard", std::move(platform));
}

}  // namespace zumiUI
