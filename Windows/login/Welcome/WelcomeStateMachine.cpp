/*
 * Drives one sign-in pass as a state machine, from creating the window through directory,
 * parameters and sign-in to the display info or shutdown state. Start makes the machine the target
 * for welcome events and leaves the waits for parameters to a background task. That task, the
 * login service's callbacks and the window all end in DispatchEvent, which handles one thread's
 * event at a time. SetFinished records the outcome and wakes the waiting pass; OnStop shuts events
 * out before it deletes the window. Stored callbacks hold weak references, so a late one finds no
 * machine instead of keeping it alive.
 */
#include "Windows/login/Welcome/WelcomeStateMachine.h"


#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Media/zumiCallTesterService.h"
#include "ApplicationLayer/Startup/ZumiRestart.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeStates.h"

using LoginEvents::FailedReason;

namespace {
// Raised before the submit and lowered when the task returns, so a task still waiting in the queue
// counts too.
std::atomic<int> gStartTasks{0};
}  // namespace

int WelcomeStartTasksRunningForTesting() { return gStartTasks.load(); }

// Turns a login service reason into the type of EventDataConnectingFailed: PasswordExpired gives
// 3, for example, and a reason not listed gives 5. Type 2 never comes from here; the kUriFailed
// handler sets it directly.
int WelcomeFailureType(int reason) {
    switch (static_cast<FailedReason>(reason)) {
        case FailedReason::IncorrectCredentials: return 0;
        case FailedReason::PasswordExpired: return 3;
        case FailedReason::BadAuthenticationTokens: return 1;
        case FailedReason::LoginCancelled: return 4;
        // The directory could not be reached: an ordinary, retryable failure with its own
        // text, not an "unknown error" to report to support.
        case FailedReason::DirectoryUnavailable: return 0;
        default: return 5;
    }
}

WelcomeStateMachine::WelcomeStateMachine(const ConstructParams& params)
    : windowFactory(params.windowFactory),
      config(params.config),
      configApi(params.configApi),
      settings(params.settings) {
    SubscribeLoginEvents();

    auto* createWindow = new WelcomeCreateWindowState(this);
    auto* connectingDir = new WelcomeConnectingDirState(this);
    auto* getParams = new WelcomeGetParamsState(this);
    auto* preLogin = new WelcomePreLoginState(this);
    auto* askLogin = new WelcomeAskLoginState(this);
    auto* login = new WelcomeLoginState(this);
    auto* cameraSelection = new WelcomeCameraSelectionState(this);
    auto* displayInfo = new WelcomeDisplayInfoState(this);
    auto* shutdown = new WelcomeShutdownState(this);
    for (ZumiState* s : std::initializer_list<ZumiState*>{createWindow, connectingDir, getParams, preLogin, askLogin,
                                                          login, cameraSelection, displayInfo, shutdown})
        stateMachine.AddState(s);

    using namespace WelcomeEvent;
    // These three lead to shutdown from each state from connectingDir through login. createWindow
    // has no such edge, which is why EndForQuit can finish a pass directly.
    const int exits[] = {Cancel, TrayExit, CloseButton};
    createWindow->AddTransition(WindowCreated, connectingDir);
    connectingDir->AddTransition(DirectoryDone, getParams);
    getParams->AddTransition(PreLoginParamsLoaded, preLogin);
    preLogin->AddTransition(AskLogin, askLogin);
    preLogin->AddTransition(StartLogin, login);
    askLogin->AddTransition(StartLogin, login);
    // The one edge that leads back: StartLogin enters login again from askLogin, so a pass can go
    // round this loop several times.
    login->AddTransition(kWelcomeBackToAskLogin, askLogin);
    login->AddTransition(GoCameraSelection, cameraSelection);
    login->AddTransition(GoDisplayInfo, displayInfo);
    for (ZumiState* s : std::initializer_list<ZumiState*>{connectingDir, getParams, preLogin, askLogin, login})
        for (int e : exits) s->AddTransition(e, shutdown);
    // From here on only TrayExit leads to shutdown; Cancel and CloseButton have no edge in the
    // last two working states.
    cameraSelection->AddTransition(CameraSelected, displayInfo);
    cameraSelection->AddTransition(TrayExit, shutdown);
    displayInfo->AddTransition(TrayExit, shutdown);
    stateMachine.SetInitialState(createWindow);

    loginState = login;
    cameraSelectionState = cameraSelection;
    displayInfoState = displayInfo;
}

// The window goes before the factory that made it, and after OnStop it is already null. The
// factory is deleted only here, so whoever passed it in must not delete it once a machine holds
// it.
WelcomeStateMachine::~WelcomeStateMachine() {
    UnsubscribeLoginEvents();
    delete window;
    window = nullptr;
    delete windowFactory;
    windowFactory = nullptr;
}

void WelcomeStateMachine::SubscribeLoginEvents() {
    auto login = LoginService::Instance();
    if (!login) {
        zumiLog("WelcomeStateMachine: no login service, sign-in events are not received", 0);
        return;
    }
    login->SetDeviceInfo("pc", "Zumi");
    std::weak_ptr<WelcomeStateMachine> weak = std::static_pointer_cast<WelcomeStateMachine>(shared_from_this());
    login->events.Subscribe(LoginEvents::kXMPPSetup, this, [weak](ZumiCallbackEvent*) {
        if (auto self = weak.lock()) {
            // Set before the event, so a state that handles DirectoryConnected can tell a real
            // connection from an unavailable directory.
            self->directoryConnected = true;
            self->DispatchEvent(WelcomeEvent::DirectoryConnected, nullptr);
        }
    });
    // Without a directory the pass still goes on to the sign-in, which then fails at the
    // directory step with its own message; the directory is not marked connected.
    login->events.Subscribe(LoginEvents::kDirectoryUnavailable, this, [weak](ZumiCallbackEvent*) {
        if (auto self = weak.lock()) self->DispatchEvent(WelcomeEvent::DirectoryConnected, nullptr);
    });
    login->events.Subscribe(LoginEvents::kAuthenticated, this, [weak](ZumiCallbackEvent*) {
        if (auto self = weak.lock()) self->DispatchEvent(WelcomeEvent::Authenticated, nullptr);
    });
    login->events.Subscribe(LoginEvents::kUriFailed, this, [weak](ZumiCallbackEvent*) {
        auto self = weak.lock();
        if (!self) return;
        EventDataConnectingFailed failed;
        failed.type = 2;
        self->DispatchEvent(WelcomeEvent::LoginFailed, &failed);
    });
    login->events.Subscribe(LoginEvents::kLoginFailed, this, [weak](ZumiCallbackEvent* e) {
        auto* event = dynamic_cast<LoginEvents::LoginFailedEvent*>(e);
        auto self = weak.lock();
        // An event of another type casts to null and is dropped, not reported as a failure.
        if (!event || !self) return;
        EventDataConnectingFailed failed;
        failed.type = WelcomeFailureType(static_cast<int>(event->reason));
        failed.message = event->message;
        self->DispatchEvent(WelcomeEvent::LoginFailed, &failed);
    });
    subscribed = true;
}

void WelcomeStateMachine::UnsubscribeLoginEvents() {
    // OnStop and the destructor both come here; the flag makes the second call do nothing.
    if (!subscribed) return;
    subscribed = false;
    if (auto login = LoginService::Instance()) login->events.Unsubscribe(this);
}

void WelcomeStateMachine::DispatchEvent(int event, ZumiEventData* data) {
    // Recursive, because EndForQuit sends events while already holding it. The lock also keeps
    // lastEvent and the state change together for other threads.
    std::lock_guard<std::recursive_mutex> g(dispatchLock);
    // OnStop sets this under the same lock, so once it has done so no event reaches a state whose
    // window is gone.
    if (stopped) return;
    lastEvent = event;
    stateMachine.DispatchEvent(event, data);
}

void WelcomeStateMachine::EndForQuit() {
    // Under the dispatch lock: a sign-in that completes between the look at loggedIn and the
    // event would take a quit meant for a pass still signing in. The Exit then ended a pass
    // that had just signed in, and the session loop waited for good for a session end.
    std::lock_guard<std::recursive_mutex> g(dispatchLock);
    if (loggedIn) {
        DispatchEvent(WelcomeEvent::SignedOut, nullptr);
        return;
    }
    DispatchEvent(WelcomeEvent::TrayExit, nullptr);
    // A state without that way out (the window could not be created) is ended directly, so
    // the quit never waits.
    if (!finished && !loggedIn) {
        // Set before SetFinished wakes the pass, which reads it to decide whether to quit the
        // client.
        exitRequested = true;
        SetFinished(false);
    }
}

void WelcomeStateMachine::WithEventsHeldForTesting(const std::function<void()>& fn) {
    std::lock_guard<std::recursive_mutex> g(dispatchLock);
    fn();
}

void WelcomeStateMachine::Start() {
    auto self = std::static_pointer_cast<WelcomeStateMachine>(shared_from_this());
    std::weak_ptr<WelcomeStateMachine> weak = self;
    {
        std::lock_guard<std::recursive_mutex> g(dispatchLock);
        if (started || stopped) return;
        started = true;
        auto target = std::make_shared<WelcomeEventTarget>();
        target->dispatch = [weak](int event, ZumiEventData* data) {
            if (auto machine = weak.lock()) machine->DispatchEvent(event, data);
        };
        target->signedIn = [weak] {
            auto machine = weak.lock();
            return machine && machine->loggedIn.load();
        };
        // Installed before the first state is entered, so an event which that state causes already
        // finds a target. The lock is still held, so events from other threads wait until the
        // machine has started.
        SetWelcomeEventTarget(target);
        stateMachine.Start();
    }
    ++gStartTasks;
    // The waits block, so they run on a queue thread; the thread that called Start goes on to wait
    // for finishEvent.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "WelcomeStateMachine::WaitForParameters").submit([weak] {
        struct Done {
            ~Done() { --gStartTasks; }
        } done;
        WaitForParameters(weak);
    });
}

// Sends PreLoginParamsLoaded, DecideLogin and PostLoginParamsLoaded in this order, and a wait that
// fails ends the sequence there. The machine is locked only for the length of each dispatch, so a
// long wait does not keep an ended pass alive.
void WelcomeStateMachine::WaitForParameters(std::weak_ptr<WelcomeStateMachine> weak) {
    auto dispatch = [&weak](int event) {
        if (auto self = weak.lock()) self->DispatchEvent(event, nullptr);
    };
    // Released as "not loaded" at shutdown: nothing is dispatched then.
    if (!WaitForPreLoginParameters()) return;
    dispatch(WelcomeEvent::PreLoginParamsLoaded);
    // A link-driven sign-in waits for the web page; the wait ends early when the pass or
    // the process is over.
    if (ZumiRuntimeSettings::Instance().linkSession && !WaitForWebStartupGate([&weak] { return weak.expired(); }))
        return;
    dispatch(WelcomeEvent::DecideLogin);
    // Released as "not loaded" at sign-out and shutdown: consent is not asked for then.
    if (!WaitForPostLoginParameters()) return;
    dispatch(WelcomeEvent::PostLoginParamsLoaded);
}

bool WelcomeStateMachine::CreateWelcomeWindow() {
    ZUMI_ASSERT(windowFactory && "WindowFactory");
    if (!windowFactory) return false;
    // A second call uses the existing window again. If Initialize fails, the window stays in the
    // member and is deleted by OnStop or the destructor.
    if (!window) window = windowFactory->Create();
    if (!window) return false;
    if (!window->Initialize()) return false;
    const std::string version = GetAppVersionText();
    window->SetVersionNr(version.c_str());
    return true;
}

// Records the outcome before waking the waiters, since WelcomeSessionPass reads these flags as
// soon as finishEvent is set. loggedIn follows each call, while signedInThisPass is only raised
// here: a later SetFinished(false) does not hide that the pass had signed in.
void WelcomeStateMachine::SetFinished(bool signedIn) {
    zumiLog("Setting WelcomeFinishEvent", 2);
    {
        // EndForQuit arrives with dispatchLock held, so the order is dispatchLock, then flagLock.
        // Sending an event while holding flagLock would reverse it and could deadlock.
        std::lock_guard<std::recursive_mutex> g(flagLock);
        loggedIn = signedIn;
        if (signedIn) signedInThisPass = true;
        finished = true;
    }
    finishEvent.Set();
    WelcomeFinishedEvent.Set();
    // A call-test station only takes test calls: no invitation turns it into a meeting.
    if (CallTesterService::Instance()) {
        ZumiCommandLine().noMeeting = true;
        zumiLog("Welcome finished: the call-test station turns meetings off", 2);
    }
}

void WelcomeStateMachine::OnStop() {
    // Removed first, so new senders find no target; one that copied it earlier is turned away by
    // stopped.
    SetWelcomeEventTarget(nullptr);
    UnsubscribeLoginEvents();
    IWelcomeWindow* old = nullptr;
    {
        // Waits for an event still being handled on another thread, so the window is not taken
        // away beneath it.
        std::lock_guard<std::recursive_mutex> g(dispatchLock);
        stopped = true;
        old = window;
        window = nullptr;
    }
    // Deleted after the lock is released, so other threads' events do not wait for the window's
    // teardown.
    delete old;
}
