#pragma once
// Calls from start-up, the session loop and shutdown into subsystems that register
// themselves later. An empty hook is skipped with one log line and never counts as done.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Tools/DesignPatterns/ZumiSlots.h"

struct ZumiLifecycleHooks {
    // Pre-start-up, before the services start: the address book's model and its views.
    std::function<void()> createAddressBook;
    // UI start: the Qt GUI service and its companions. False ends start-up.
    std::function<bool()> startUI;
    // Installer check of the first instance (may start a newer installed copy); false ends start-up.
    std::function<bool()> checkInstallUpdate;
    // The end of shutdown: installs a pending update and starts its program when one is due.
    std::function<void()> restartWithUpdate;
    // Second launch: hands the pending command text to the running instance at `port`.
    std::function<void(const std::string& text, uint16_t port)> sendToFirstInstance;
    // A start asked to replace a hung client: true when the running instance at `port` still
    // greets a new connection (it is not hung).
    std::function<bool(uint16_t port)> firstInstanceAnswers;
    // Local TCP API: takes over the listening socket and runs its accept loop.
    std::function<void(int listenSocket)> startTcpApi;
    // Shutdown, before the listening socket is closed: ends the API's client and its threads.
    std::function<void()> stopTcpApi;
    // Web API: a "-uri" link to act on after the services have started.
    std::function<void(const std::string& uri)> handleIncomingUri;
    // Web API: a crash restart queues the saved commands again; any other start (and a
    // session not restored by the web API) forgets them.
    std::function<bool()> recoverFromCrash;
    std::function<void()> clearWebApiBackup;
    // One pass of the session loop: the welcome machine until sign-in ends or fails.
    std::function<void()> sessionPass;
    // Asks a signed-in welcome machine to end its session (quit).
    std::function<void()> endSession;
    // Session start: marks the running welcome machine's session as started and tells it.
    std::function<void()> welcomeSessionStarted;
    // The first roster of a sign-in has arrived: marks the running welcome machine's roster
    // as received and tells it.
    std::function<void()> welcomeRosterReceived;
    // Restart: a welcome machine still signing in is asked to exit.
    std::function<void()> welcomeExitForRestart;
    // The web page is ready: the waiting welcome machine goes on to the sign-in.
    std::function<void()> welcomeStartLogin;
    // Session start: the automatic-acceptance service, its list read from the account's
    // database; true when no list was stored. Then the own-status idle worker.
    std::function<bool()> startAutoAccept;
    std::function<void()> startIdleStatusWorker;
    // Session start, once the account's parameters are in: a compulsory PIN not yet set is
    // asked for, a stored one locks the client. True when the client is locked.
    std::function<bool()> pinSessionStart;
    // The UI's main background worker: started by every session start, stopped at a quit.
    std::function<void()> startMainBackgroundWorker;
    std::function<void()> stopMainBackgroundWorker;
    // The crash handler's dump name part (the signed-in account, made safe).
    std::function<void(const std::string& name)> setDumpName;
    // The arguments a restart carries over from this run's own (switches that must not
    // repeat removed); `keepLink` keeps a "-uri" link.
    std::function<std::vector<std::string>(const std::vector<std::string>& args, bool keepLink)> restartArguments;
    // The UI's exit path (installs a pending update first, then quits).
    std::function<void()> exitApplication;
    // Shutdown of the XMPP layer (group chat rooms, then the session).
    std::function<void()> xmppShutdown;
    // Shutdown: closes the main window while the Qt thread still runs.
    std::function<void()> closeMainWindow;
    // Shutdown: ends the chat content downloads and uploads while curl and the TLS library still work.
    std::function<void()> stopDownloads;
    // The notification-area icon: starts the tray service and waits for its icon.
    std::function<void()> startTray;
    // The video windows' layout service, which places them from the first call on.
    std::function<void()> startLayoutManager;
    // Post-start-up: the audio service (its row in the service table).
    std::function<void()> startAudioService;
    // Post-start-up: the meeting history, connected to the meeting service.
    std::function<void()> startMeetingHistory;
    // Post-start-up: the desktop-share request notices, which follow the meeting service.
    std::function<void()> startDesktopShareRequests;
    // Post-start-up: the UI's side of sharing (the sharer's frames, the viewers' windows).
    std::function<void()> startAppShareService;

    ZUMI_SLOTS(ZumiLifecycleHooks, createAddressBook, startUI, checkInstallUpdate, restartWithUpdate,
               sendToFirstInstance, firstInstanceAnswers, startTcpApi, stopTcpApi, handleIncomingUri, recoverFromCrash,
               clearWebApiBackup, sessionPass, endSession, welcomeSessionStarted, welcomeRosterReceived,
               welcomeExitForRestart, welcomeStartLogin, startAutoAccept, startIdleStatusWorker,
               pinSessionStart, startMainBackgroundWorker, stopMainBackgroundWorker, setDumpName,
               restartArguments, exitApplication, xmppShutdown, closeMainWindow, stopDownloads, startTray,
               startLayoutManager,
               startAudioService, startMeetingHistory, startDesktopShareRequests, startAppShareService)
};

// The process-wide hooks; set on the first thread before start-up or by a subsystem's start.
ZumiLifecycleHooks& ZumiHooks();

// Logs "<what>: not in this build" once per name; true when `present`.
bool ZumiHookPresent(bool present, const std::string& what);
