/*
 * Runs one sign-in pass on the calling thread: it makes a window factory, starts the welcome
 * machine with it, then blocks until the machine finishes and, after a sign-in, until the session
 * ends. The calls for quit, restart, session start, roster and web page reach that pass from
 * outside by looking up the running machine and sending it an event; without a machine they do
 * nothing. A flag that belongs to an event is set before the event is sent, so its receiver
 * already sees it.
 */
#include "Windows/login/Welcome/WelcomeSession.h"

#include <atomic>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiSession.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/login/Welcome/IWelcomeWindow.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"

namespace {
std::mutex gCreatorLock;
std::function<IWelcomeWindowFactory*()> gCreator;
std::atomic<bool> gNoCreatorLogged{false};

// Without the GUI proxy the pass still runs every state: its window does nothing.
class SilentWindowFactory : public IWelcomeWindowFactory {
public:
    IWelcomeWindow* Create() override { return new IWelcomeWindow; }
};

IWelcomeWindowFactory* MakeFactory() {
    std::function<IWelcomeWindowFactory*()> creator;
    {
        // Held only for the copy: the creator runs after the release, so it may itself call
        // SetWelcomeWindowFactoryCreator without a deadlock.
        std::lock_guard<std::mutex> g(gCreatorLock);
        creator = gCreator;
    }
    // A creator that returns null leads to the silent factory just as a missing one does, and only
    // the first such case is logged.
    if (IWelcomeWindowFactory* factory = creator ? creator() : nullptr) return factory;
    if (!gNoCreatorLogged.exchange(true))
        zumiLog("Welcome: welcome window: not in this build, the sign-in pass runs without one", 1);
    return new SilentWindowFactory;
}
}  // namespace

void SetWelcomeWindowFactoryCreator(std::function<IWelcomeWindowFactory*()> creator) {
    std::lock_guard<std::mutex> g(gCreatorLock);
    gCreator = std::move(creator);
}

void WelcomeSessionPass() {
    if (gApplicationQuitting) return;
    WelcomeStateMachine::ConstructParams params;
    params.config = &ZumiConfig::Instance();
    params.configApi = &ZumiConfigApi::Instance();
    params.settings = &ZumiRuntimeSettings::Instance();
    params.windowFactory = MakeFactory();
    WelcomeStateMachine::StartService(params);
    std::shared_ptr<WelcomeStateMachine> machine = WelcomeStateMachine::Instance();
    // The factory pointer shows whose machine this is. If it matches, the machine owns the factory
    // and deletes it; if not, the factory still belongs to this pass.
    if (!machine || machine->windowFactory != params.windowFactory) {
        // The start was refused (a machine of an earlier pass still runs): this pass cannot run.
        delete params.windowFactory;
        zumiLog("Welcome: no sign-in pass could start, the client ends", 0);
        zumiQuitApp();
        return;
    }
    machine->Start();
    // A quit that came while the machine was being made found nothing to end.
    if (gApplicationQuitting) WelcomeEndSession();
    machine->finishEvent.Wait();
    // A pass that signed in but was also asked to exit takes the second branch and does not wait
    // for a session end.
    if (machine->signedInThisPass && !machine->exitRequested) {
        machine->sessionEndedEvent.Wait();
        if (gApplicationQuitting) QuitAfterSession();
    } else if (machine->exitRequested) {
        machine->StopService();
        zumiQuitApp();
        return;
    }
    // Also reached by a pass that finished with neither a sign-in nor an exit request; the client
    // is not quit then.
    machine->StopService();
}

void WelcomeEndSession() {
    if (auto machine = WelcomeStateMachine::Instance()) machine->EndForQuit();
}

void WelcomeSessionStarted() {
    auto machine = WelcomeStateMachine::Instance();
    if (!machine) return;
    machine->sessionStarted = true;
    machine->DispatchEvent(WelcomeEvent::SessionStarted, nullptr);
}

void WelcomeRosterReceived() {
    auto machine = WelcomeStateMachine::Instance();
    if (!machine) return;
    machine->rosterReceived = true;
    machine->DispatchEvent(WelcomeEvent::RosterReceived, nullptr);
}

void WelcomeExitForRestart() {
    auto machine = WelcomeStateMachine::Instance();
    // Once finished, the pass chooses between session and exit by exitRequested, so raising it now
    // could turn a completed sign-in into an exit.
    if (!machine || machine->finished) return;
    machine->exitRequested = true;
    machine->DispatchEvent(WelcomeEvent::Cancel, nullptr);
}

void WelcomeStartLogin() {
    if (auto machine = WelcomeStateMachine::Instance()) machine->DispatchEvent(WelcomeEvent::StartLogin, nullptr);
}

void RegisterWelcomeLifecycleHooks() {
    ZumiLifecycleHooks& hooks = ZumiHooks();
    hooks.sessionPass = WelcomeSessionPass;
    hooks.endSession = WelcomeEndSession;
    hooks.welcomeSessionStarted = WelcomeSessionStarted;
    hooks.welcomeRosterReceived = WelcomeRosterReceived;
    hooks.welcomeExitForRestart = WelcomeExitForRestart;
    hooks.welcomeStartLogin = WelcomeStartLogin;
}
