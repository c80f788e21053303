#include "ApplicationLayer/Startup/ZumiRestart.h"

#include <chrono>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Platform/Paths.h"
#include "Platform/Spawn.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIStatics.h"

namespace {
std::mutex gLock;
std::vector<std::string> gOwnArguments;
std::function<bool(const std::string&, const std::vector<std::string>&)> gLauncher;

// Waits for `event` without a time limit, except that a quitting client (or `abandon`)
// ends the wait: nothing may hold shutdown up.
bool WaitWhileRunning(zplat::ManualResetEvent& event, const std::function<bool()>& abandon) {
    while (!event.WaitFor(std::chrono::milliseconds(200))) {
        if (gApplicationQuitting || (abandon && abandon())) return false;
    }
    return true;
}
}  // namespace

void ZumiRememberArguments(const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> g(gLock);
    gOwnArguments = args;
}

std::vector<std::string> ZumiOwnArguments() {
    std::lock_guard<std::mutex> g(gLock);
    return gOwnArguments;
}

void ZumiSetRestartLauncherForTesting(
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> launcher) {
    std::lock_guard<std::mutex> g(gLock);
    gLauncher = std::move(launcher);
}

bool ZumiTakeRestartValues(std::vector<std::string>& args, ZumiRestartData* data) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "-restart_after_crash") continue;
        if (args.size() - i < 4) {
            // Incomplete: the new client would refuse it, and its values are still secret.
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            return false;
        }
        *data = ZumiRestartData{args[i + 1], args[i + 2], args[i + 3]};
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 4);
        return true;
    }
    return false;
}

void RestartWithArguments(const std::vector<std::string>& args) {
    const std::string program = zplat::ExecutablePath();
    // Other users can read a command line: the crash-restart values go through the private file.
    std::vector<std::string> carried = args;
    ZumiRestartData data;
    if (ZumiTakeRestartValues(carried, &data) && !ZumiSaveRestartData(data))
        zumiLog("RestartWithArguments: the crash-restart values could not be kept; the new client starts without them", 0);
    // The new process must become the first instance.
    ZumiReleaseFirstInstance();
    std::function<bool(const std::string&, const std::vector<std::string>&)> launcher;
    {
        std::lock_guard<std::mutex> g(gLock);
        launcher = gLauncher;
    }
    zumiLog("RestartWithArguments: starting the new client", 2);
    const bool started = !program.empty() && (launcher ? launcher(program, carried) : zplat::Spawn(program, carried));
    if (!started) zumiLog("RestartWithArguments: the new client could not be started; quitting anyway", 0);
    const ZumiLifecycleHooks& hooks = ZumiHooks();
    if (ZumiHookPresent(static_cast<bool>(hooks.welcomeExitForRestart), "WelcomeStateMachine restart exit"))
        hooks.welcomeExitForRestart();
    if (ZumiHookPresent(static_cast<bool>(hooks.exitApplication), "zumiUI::ExitApplication"))
        hooks.exitApplication();
    else
        zumiQuitApp();
}

void RestartRestoringLastLogin() {
    ZumiConfigApi& api = ZumiConfigApi::Instance();
    bool nothingToRestore;
    {
        std::lock_guard<std::recursive_mutex> g(api.lock);
        nothingToRestore = api.restoredUsername.empty();
    }
    if (nothingToRestore) {
        zumiLog("RestartRestoringLastLogin: no sign-in to restore, quitting", 2);
        ZumiHookPresent(false, "pending update start");
        zumiQuitApp();
        return;
    }
    // A quit under way (the user's, or one a box waited through) is never turned into a restart.
    if (gApplicationQuitting) {
        zumiLog("RestartRestoringLastLogin: the client quits, no restart", 1);
        return;
    }
    std::vector<std::string> args;
    const ZumiLifecycleHooks& hooks = ZumiHooks();
    // Without the web API's rules nothing of this run's command line is carried over: a
    // repeated link or quiet start would be wrong, and "-restore_last_login" is enough.
    if (ZumiHookPresent(static_cast<bool>(hooks.restartArguments), "webapi::BuildRestartCommandLine")) {
        std::vector<std::string> own;
        {
            std::lock_guard<std::mutex> g(gLock);
            own = gOwnArguments;
        }
        args = hooks.restartArguments(own, false);
    }
    args.push_back("-restore_last_login");
    RestartWithArguments(args);
}

bool WaitForWebStartupGate(const std::function<bool()>& abandon) {
    const auto publish = LoginCollaborators::Get().publishClientState;
    if (ZumiHookPresent(static_cast<bool>(publish), "webapi client state")) publish(1, std::string());
    return WaitWhileRunning(WebApiStartupEvent, abandon);
}

void OpenWebStartupGate() {
    WebApiStartupEvent.Set();
    const ZumiLifecycleHooks& hooks = ZumiHooks();
    if (ZumiHookPresent(static_cast<bool>(hooks.welcomeStartLogin), "WelcomeStateMachine start login"))
        hooks.welcomeStartLogin();
    if (WaitWhileRunning(WelcomeFinishedEvent, {})) zumiLog("OpenWebStartupGate: the welcome pass has finished", 2);
}

void CloseWebStartupGate() { WebApiStartupEvent.Reset(); }
