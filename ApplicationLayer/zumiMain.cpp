// Entry point of the client.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSignIn.h"
#include "Platform/MessageBox.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeSession.h"
#include "Windows/login/Welcome/WelcomeWindowGui.h"
#include "Windows/main/StartUIServices.h"

namespace {
#ifdef ZUMI_TEST_HOOKS
// Test builds only: the process tests move the port range, shorten the shutdown guard,
// make shutdown hang and keep message boxes headless (an offscreen box has no one to click).
void ApplyTestEnvironment() {
    if (const char* base = std::getenv("ZUMI_TEST_API_PORT_BASE"))
        ZumiSetApiPortBase(static_cast<uint16_t>(std::strtoul(base, nullptr, 10)));
    if (const char* guard = std::getenv("ZUMI_TEST_SHUTDOWN_GUARD_MS"))
        ZumiSetShutdownGuard(std::chrono::milliseconds(std::strtoll(guard, nullptr, 10)));
    if (std::getenv("ZUMI_TEST_HANG_SHUTDOWN"))
        ZumiHooks().xmppShutdown = [] {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        };
}
constexpr bool kHeadlessBoxes = true;
#else
void ApplyTestEnvironment() {}
constexpr bool kHeadlessBoxes = false;
#endif
}  // namespace

int main(int argc, char** argv) {
    XMPP::RegisterSessionSignIn();
    ZumiHooks().xmppShutdown = XMPP::ShutdownSession;
    ApplyTestEnvironment();
    ZumiHooks().startUI = [] {
        const bool started = StartUIServices();
        if (kHeadlessBoxes) {
            zplat::SetMessageBoxPresenter(nullptr);
            zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerOk);
        }
        return started;
    };
    SetWelcomeWindowFactoryCreator([]() -> IWelcomeWindowFactory* { return new WelcomeWindowGuiFactory; });
    ZumiHooks().sessionPass = WelcomeSessionPass;
    ZumiHooks().endSession = WelcomeEndSession;
    ZumiHooks().closeMainWindow = CloseMainWindow;
    LoginCollaborators login = LoginCollaborators::Get();
    if (!login.sendWelcomeSignOut)
        login.sendWelcomeSignOut = [] { DispatchWelcomeEvent(WelcomeEvent::SignedOut); };
    LoginCollaborators::Set(login);
    return ZumiMain(argc, argv);
}
