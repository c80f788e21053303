#pragma once
// Calls from start-up, the session loop and shutdown into subsystems that register
// themselves later. An empty hook is skipped with one log line and never counts as done.
#include <cstdint>
#include <functional>
#include <string>

struct ZumiLifecycleHooks {
    // UI start: the Qt GUI service and its companions. False ends start-up.
    std::function<bool()> startUI;
    // Installer check of the first instance (may start a newer installed copy); false ends start-up.
    std::function<bool()> checkInstallUpdate;
    // Second launch: hands the pending command text to the running instance at `port`.
    std::function<void(const std::string& text, uint16_t port)> sendToFirstInstance;
    // Local TCP API: takes over the listening socket and runs its accept loop.
    std::function<void(int listenSocket)> startTcpApi;
    // Web API: a "-uri" link to act on after the services have started.
    std::function<void(const std::string& uri)> handleIncomingUri;
    // One pass of the session loop: the welcome machine until sign-in ends or fails.
    std::function<void()> sessionPass;
    // Asks a signed-in welcome machine to end its session (quit).
    std::function<void()> endSession;
    // Shutdown of the XMPP layer (group chat rooms, then the session).
    std::function<void()> xmppShutdown;
    // Shutdown: closes the main window while the Qt thread still runs.
    std::function<void()> closeMainWindow;
    // Session start (every sign-in): the main background worker, which then runs until
    // shutdown stops it.
    std::function<void()> startMainBackgroundWorker;
};

// The process-wide hooks; set on the first thread before start-up or by a subsystem's start.
ZumiLifecycleHooks& ZumiHooks();

// Logs "<what>: not in this build" once per name; true when `present`.
bool ZumiHookPresent(bool present, const std::string& what);
