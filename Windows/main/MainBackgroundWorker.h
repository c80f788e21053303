#pragma once
// One idle-priority thread from the first session to the end of the process. Once a
// second it looks at four clocks: every 12 hours it refreshes the post-login parameters;
// it looks for a newer client, downloads it and, when the user has been away for more than
// five minutes, ends the client so the installer runs; while the user is away it uploads
// the crash dumps of earlier runs; ten seconds after its start it lets the crash handler
// restart the client.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"

// What the worker asks of subsystems that register themselves later.
struct MainBackgroundWorkerHooks : RegisteredHooks<MainBackgroundWorkerHooks> {
    std::function<bool()> isInMeeting;
    // Crash dumps of earlier runs, and their upload (gives up soon after cancel).
    std::function<std::vector<std::string>()> listDumpFiles;
    std::function<void(const std::vector<std::string>& dumps, const std::atomic<bool>& cancel)> uploadCrashDumps;
    // The crash handler: ask before a restart (and with which dialog), and whether a crash
    // may restart the client at all.
    std::function<void(bool askBeforeRestart, int dialogId)> setRestartDialog;
    std::function<void()> allowRestart;

    ZUMI_SLOTS(MainBackgroundWorkerHooks, isInMeeting, listDumpFiles, uploadCrashDumps,
               setRestartDialog, allowRestart)
};

class MainBackgroundWorker {
public:
    // Time, the user's idle time and the process around the loop; tests replace them.
    struct Environment {
        std::function<int64_t()> nowMs;   // monotonic
        std::function<uint32_t()> idleMs;  // zplat::kIdleUnknown when the system cannot tell
        // Waits up to ms, under lock, until stop() holds; returns stop().
        std::function<bool(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp, int64_t ms,
                           const std::function<bool()>& stop)>
            wait;
        std::function<bool()> shuttingDown;
        std::function<void()> quit;
        std::function<void()> refreshPostLoginParams;
        std::function<bool()> isPackageInstall;
        std::function<uint32_t()> runningVersion;
        std::function<int()> localVideoWindowCount;  // waits for the Qt thread
        // Puts the calling thread (the worker's own) at the system's idle priority; false when
        // refused.
        std::function<bool()> idlePriority;
    };
    static Environment DefaultEnvironment();

    static MainBackgroundWorker& Instance();
    ~MainBackgroundWorker();

    // At every session start: starts the thread when none runs.
    void Start();
    // At shutdown: ends the loop, cancels a running download or upload and joins the thread.
    void Stop();
    bool Running();

    // Before Start.
    void SetEnvironment(Environment environment);

private:
    MainBackgroundWorker();
    void Wrapper();
    void Loop();
    void Pass(int64_t now);
    bool InMeeting() const;
    bool VersionCheckAllowed(int64_t now) const;
    void VersionCheck(int64_t now);

    std::mutex lock;
    std::condition_variable wakeUp;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    // Raised by Stop: downloads and uploads in progress give up.
    std::atomic<bool> cancel{false};
    Environment env;

    int64_t nextParamsRefresh = 0;
    int64_t nextVersionCheck = 0;
    int64_t nextDumpCheck = 0;
    int64_t restartPermissionTime = 0;
};
