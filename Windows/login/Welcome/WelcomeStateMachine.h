#pragma once
// One sign-in pass: creates the welcome window, contacts the directory, waits for the
// pre-login parameters, decides whether to ask for credentials, signs in through the login
// service, runs the first camera selection, completes the sign-in by showing the main window
// and tears the session's windows down again at sign-out. The session loop starts one
// machine per pass and waits on its two events.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Events.h"
#include "Tools/Service/ZumiService.h"
#include "Tools/StateMachine/ZumiStateMachine.h"
#include "Windows/login/Welcome/IWelcomeWindow.h"
#include "Windows/login/Welcome/WelcomeEvents.h"

class ZumiConfig;
class ZumiConfigApi;
class ZumiRuntimeSettings;
class WelcomeLoginState;
class WelcomeCameraSelectionState;
class WelcomeDisplayInfoState;

class WelcomeStateMachine : public ZumiService<WelcomeStateMachine> {
    friend class ZumiService<WelcomeStateMachine>;

public:
    struct ConstructParams {
        ZumiConfig* config = nullptr;
        ZumiConfigApi* configApi = nullptr;
        ZumiRuntimeSettings* settings = nullptr;
        // Ownership passes to the machine.
        IWelcomeWindowFactory* windowFactory = nullptr;
    };

    ~WelcomeStateMachine() override;

    // Enters the first states on the calling thread and posts the start task. Once.
    void Start();
    // Creates and initialises the welcome window; false when there is none afterwards.
    bool CreateWelcomeWindow();
    // Ends the welcome phase of the pass.
    void SetFinished(bool loggedIn);
    // Every event reaches the states through here (records the last event).
    void DispatchEvent(int event, ZumiEventData* data);
    // A quit: a signed-in session is signed out; a pass still signing in ends as by the tray's
    // Exit. Decided and dispatched as one step for the states.
    void EndForQuit();
    // Tests: runs fn with the states' events held back (fn may dispatch on its own thread).
    void WithEventsHeldForTesting(const std::function<void()>& fn);
    int LastEvent() const { return lastEvent.load(); }
    // Releases the window and stops taking events.
    void OnStop() override;

    ZumiStateMachine stateMachine;
    zplat::AutoResetEvent finishEvent;
    zplat::AutoResetEvent sessionEndedEvent;
    std::atomic<bool> directoryConnected{false};
    std::atomic<bool> loggedIn{false};
    // Set when this pass signed in, never cleared: a sign-out right after the sign-in clears
    // loggedIn before the session loop looks, and must still reach the signed-in end.
    std::atomic<bool> signedInThisPass{false};
    std::atomic<bool> showWelcome{true};
    std::atomic<bool> readyForLogin{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> exitRequested{false};
    std::atomic<bool> cameraSelectionActive{false};
    // The sign-in ended before the account's parameters gave consent: the main window is shown
    // once they do.
    std::atomic<bool> mainWindowAwaitsConsent{false};
    // Guards loggedIn and finished where they change together.
    std::recursive_mutex flagLock;
    // Used only by the states (under the dispatch lock); null until a window was created.
    IWelcomeWindow* window = nullptr;
    // The splash's status line says the service cannot be reached (states only).
    bool serviceUnreachableShown = false;
    IWelcomeWindowFactory* windowFactory = nullptr;
    // Written from outside before SessionStarted and RosterReceived are raised.
    std::atomic<bool> rosterReceived{false};
    std::atomic<bool> sessionStarted{false};
    ZumiConfig* config = nullptr;
    ZumiConfigApi* configApi = nullptr;
    ZumiRuntimeSettings* settings = nullptr;
    WelcomeLoginState* loginState = nullptr;
    WelcomeCameraSelectionState* cameraSelectionState = nullptr;
    WelcomeDisplayInfoState* displayInfoState = nullptr;

private:
    explicit WelcomeStateMachine(const ConstructParams& params);
    void SubscribeLoginEvents();
    void UnsubscribeLoginEvents();
    static void WaitForParameters(std::weak_ptr<WelcomeStateMachine> weak);

    std::atomic<int> lastEvent{0};
    // Serialises handlers with the window's release at stop.
    std::recursive_mutex dispatchLock;
    bool stopped = false;  // under dispatchLock
    bool started = false;  // under dispatchLock
    bool subscribed = false;
};

// Tests: start tasks that have not returned yet (a task may outlive its machine while it
// waits for the parameters).
int WelcomeStartTasksRunningForTesting();

// LoginEvents::FailedReason number -> the failure type the sign-in states show.
int WelcomeFailureType(int reason);
