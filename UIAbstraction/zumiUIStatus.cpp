/*
 * Forwards the core's status calls to whatever UI has registered in StatusCalls. Apart from
 * EnableScreenSaver, which goes straight to the platform, the functions pass a slot and a log name
 * to Call. Call runs the slot on the caller's thread, so moving to the Qt thread is left to the
 * registered side.
 */
#include "UIAbstraction/zumiUIStatus.h"

#include <utility>

#include "Platform/ScreenSaver.h"
#include "Tools/Debug/zumiNotInBuild.h"

namespace zumiUI {
namespace {
// Runs the registered entry, or logs once that the UI for it ("zumiUI::<name>") is absent. The
// whole name is one literal: GCC 12 took the inlined join of two for a copy past the string.
template <class F, class... Args>
void Call(F StatusCalls::*entry, const char* name, Args&&... args) {
    // Copies the slot out, so the test and the call below use the same function object.
    const F f = StatusCalls::Get().*entry;
    if (ZumiPresentOrLogOnce(static_cast<bool>(f), name)) f(std::forward<Args>(args)...);
}
}  // namespace

void UpdateStatusText() { Call(&StatusCalls::updateStatusText, "zumiUI::UpdateStatusText"); }
void SetConnectingMessage(std::string text) {
    Call(&StatusCalls::setConnectingMessage, "zumiUI::SetConnectingMessage", text);
}
void SetFirewallMessage(std::string text) { Call(&StatusCalls::setFirewallMessage, "zumiUI::SetFirewallMessage", text); }
void ShowReconnectButton(bool show) { Call(&StatusCalls::showReconnectButton, "zumiUI::ShowReconnectButton", show); }
void ShowConnected(bool connected) { Call(&StatusCalls::showConnected, "zumiUI::ShowConnected", connected); }
void ExitApplication() { Call(&StatusCalls::exitApplication, "zumiUI::ExitApplication"); }
void LogoutCleanup(const std::string& userName) { Call(&StatusCalls::logoutCleanup, "zumiUI::LogoutCleanup", userName); }
void SetRememberedUsername(std::string userName) {
    Call(&StatusCalls::setRememberedUsername, "zumiUI::SetRememberedUsername", userName);
}
void SetStaySignedIn(bool on) { Call(&StatusCalls::setStaySignedIn, "zumiUI::SetStaySignedIn", on); }

// The sense flips here: enable = false, as when a call runs, becomes KeepDisplayAwake(true).
void EnableScreenSaver(bool enable) { zplat::KeepDisplayAwake(!enable); }

void OpenChatWithUser(const std::string& userName) {
    Call(&StatusCalls::openChatWithUser, "zumiUI::OpenChatWithUser", userName);
}
void SetChatUnread(int count, uint64_t time, bool isGroup, const UID& chat) {
    Call(&StatusCalls::setChatUnread, "zumiUI::SetChatUnread", count, time, isGroup, chat);
}
void ResyncSingleChat(const UID& chat, int count) {
    // A count of zero or less ends here, before the slot lookup, so it leaves no log line either.
    if (count <= 0) return;
    Call(&StatusCalls::resyncSingleChat, "zumiUI::ResyncSingleChat", chat, count);
}
void SetChatArchived(bool isGroup, const std::string& chatId, bool unarchived) {
    Call(&StatusCalls::setChatArchived, "zumiUI::SetChatArchived", isGroup, chatId, unarchived);
}
void ClinicDashboardDidLogin(std::shared_ptr<Clinic::Platform> platform, std::shared_ptr<Clinic::Error> error) {
    // The slot has no error parameter, so a failed sign-in has to be stopped before it.
    if (error) return;
    // The platform reference is moved through Call into the slot; with no slot registered it is
    // released on return.
    Call(&StatusCalls::clinicDashboardDidLogin, "zumiUI::ClinicDashboardDidLogin", std::move(platform));
}
void RefreshClinicDashboard(std::shared_ptr<Clinic::Platform> platform) {
    Call(&StatusCalls::refreshClinicDashboard, "zumiUI::RefreshClinicDashboard", std::move(platform));
}

}  // namespace zumiUI
