#include "Windows/main/MainBackgroundWorker.h"

#include <cstdio>
#include <exception>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Platform/Idle.h"
#include "Platform/Thread.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/Windows/ZumiSystem.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/IUIQueryInterface.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/main/UpdaterInterface.h"

namespace {
constexpr int64_t kParamsPeriodMs = 43200000;  // 12 h
constexpr int64_t kFirstVersionCheckMs = 120000;
constexpr int64_t kVersionRetryMs = 60000;
constexpr int64_t kVersionWaitMs = 300000;
constexpr int64_t kFirstDumpCheckMs = 60000;
constexpr int64_t kDumpPeriodMs = 120000;
constexpr int64_t kRestartPermissionMs = 10000;
constexpr uint32_t kAwayForInstallMs = 300000;
constexpr uint32_t kAwayForDumpsMs = 60000;
constexpr int kRestartDialog = 610;

std::string Hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

bool Due(int64_t deadline, int64_t now) { return now > deadline; }

// An unknown idle time counts as "the user is here": the client must never end itself to
// install under a user it cannot see.
bool IdleLongerThan(uint32_t idle, uint32_t limit) { return idle != zplat::kIdleUnknown && idle > limit; }

void RefreshPostLoginParams() {
    zumiLog("refreshPostLoginParams()", 2);
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const std::string url = rs.webApiBaseUrl.get() + "/api/settings";
    const std::string user = rs.userName.get();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Get post login parameters.").submit([url, user] {
        getPostLoginParameters(url, user, 5);
    });
}

int LocalVideoWindowCount() {
    int count = 0;
    QtGUIThread::SendEvent([&count] {
        if (auto qt = QtGUI::Instance())
            for (QWidget* window : qt->GetWindows())
                if (auto* query = dynamic_cast<IUIQueryInterface*>(window); query && query->Query<IUILocalVideoWindow>())
                    ++count;
    });
    return count;
}
}  // namespace

MainBackgroundWorker::Environment MainBackgroundWorker::DefaultEnvironment() {
    Environment e;
    auto stopwatch = std::make_shared<ZumiStopwatch>();
    e.nowMs = [stopwatch] { return stopwatch->ElapsedMs(); };
    e.idleMs = [] { return GetIdleMilliseconds(); };
    e.wait = [](std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp, int64_t ms,
                const std::function<bool()>& stop) { return wakeUp.wait_for(lock, std::chrono::milliseconds(ms), stop); };
    e.shuttingDown = [] { return gApplicationQuitting.load(); };
    e.quit = zumiQuitApp;
    e.refreshPostLoginParams = RefreshPostLoginParams;
    e.isPackageInstall = IsMsiInstall;
    e.runningVersion = [] { return static_cast<uint32_t>(GetAppBuildNumber()); };
    e.localVideoWindowCount = LocalVideoWindowCount;
    e.idlePriority = zplat::SetCurrentThreadIdlePriority;
    return e;
}

MainBackgroundWorker::MainBackgroundWorker() : env(DefaultEnvironment()) {}

MainBackgroundWorker::~MainBackgroundWorker() { Stop(); }

MainBackgroundWorker& MainBackgroundWorker::Instance() {
    static MainBackgroundWorker worker;
    return worker;
}

void MainBackgroundWorker::SetEnvironment(Environment environment) {
    std::lock_guard<std::mutex> g(lock);
    env = std::move(environment);
}

void MainBackgroundWorker::Start() {
    std::lock_guard<std::mutex> g(lock);
    stopRequested = false;
    cancel = false;
    if (thread.joinable()) return;
    thread = std::thread([this] { Wrapper(); });
}

void MainBackgroundWorker::Stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> g(lock);
        stopRequested = true;
        cancel = true;
        ending = std::move(thread);
    }
    wakeUp.notify_one();
    if (ending.joinable()) ending.join();
}

bool MainBackgroundWorker::Running() {
    std::lock_guard<std::mutex> g(lock);
    return thread.joinable();
}

void MainBackgroundWorker::Wrapper() {
    zplat::SetThreadName("main background worker");
    zumiLog("MainBackgroundWorker::backgroundWorkerWrapper thread launched", 2);
    try {
        Loop();
    } catch (const std::exception& e) {
        zumiLogAlways((ZumiFormat("Main Background Worker thread received unexpected exception: %1%") % e.what()).str());
    } catch (...) {
        zumiLogAlways("Main Background Worker thread received unexpected and unknown exception");
    }
}

void MainBackgroundWorker::Loop() {
    zumiLog("Thread - BackgroundWorker starting", 2);
    watchdog_register_thread("BackgroundWorker");
    if (env.idlePriority && !env.idlePriority()) zumiLog("BackgroundWorker: idle priority refused", 1);
    const int64_t start = env.nowMs();
    nextParamsRefresh = start + kParamsPeriodMs;
    nextVersionCheck = start + kFirstVersionCheckMs;
    nextDumpCheck = start + kFirstDumpCheckMs;
    restartPermissionTime = start + kRestartPermissionMs;

    const MainBackgroundWorkerHooks hooks = MainBackgroundWorkerHooks::Get();
    // A crash with at most one local video window restarts without asking first.
    if (env.localVideoWindowCount() <= 1 &&
        ZumiPresentOrLogOnce(static_cast<bool>(hooks.setRestartDialog), "BackgroundWorker: crash restart dialog"))
        hooks.setRestartDialog(false, kRestartDialog);

    while (!env.shuttingDown()) {
        {
            std::unique_lock<std::mutex> g(lock);
            if (env.wait(g, wakeUp, 1000, [this] { return stopRequested.load(); })) break;
        }
        try {
            Pass(env.nowMs());
        } catch (const std::exception& e) {
            // One failed pass must not end the updates and uploads of the rest of the run.
            zumiLog((ZumiFormat("BackgroundWorker: pass failed: %1%") % e.what()).str(), 0);
        } catch (...) {
            zumiLog("BackgroundWorker: pass failed", 0);
        }
    }
    zumiLog("Thread - BackgroundWorker ending", 2);
}

bool MainBackgroundWorker::InMeeting() const {
    const auto inMeeting = MainBackgroundWorkerHooks::Get().isInMeeting;
    return inMeeting && inMeeting();
}

bool MainBackgroundWorker::VersionCheckAllowed(int64_t now) const {
    const bool autoUpdate = GetInstallSettings().autoUpdate && !ZumiCommandLine().noUpdate;
    if (!autoUpdate || env.isPackageInstall() || !Due(nextVersionCheck, now) || InMeeting()) return false;
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    if (ZumiCommandLine().apiCallControl || rs.testUpdateVersion || rs.updateBaseUrl.empty()) return false;
    const auto dialogStarted = UpdaterHooks::Get().dialogStarted;
    return !(dialogStarted && dialogStarted());
}

void MainBackgroundWorker::VersionCheck(int64_t now) {
    const UpdaterHooks updater = UpdaterHooks::Get();
    const uint32_t latest = updater.latestVersion ? updater.latestVersion() : 0;
    const uint32_t running = env.runningVersion();
    zumiLog((ZumiFormat("BackgroundWorker: gZumiLatestVersion = %1% (%2%), GetZumiVersionN() = %3% (%4%)") % latest %
             Hex4(latest) % running % Hex4(running))
                .str(),
            2);
    if (latest <= running || !updater.download || !updater.download(latest, cancel)) {
        nextVersionCheck = now + kVersionRetryMs;
        return;
    }
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    if (gTrayLocalStatus.load() == kStatusOnline && !rs.apiLogin)
        if (auto tray = SystemTray()) {
            tray->SetIcon(kTrayIconUpdate);
            tray->SetTooltipText("Online\r\nNew update available. Restart program to apply");
        }
    gUpdateDownloaded = true;
    bool staySignedIn;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        staySignedIn = config.staySignedin;
    }
    const bool signInDriven = rs.apiLogin || rs.webLogin || rs.linkHandOff;
    if (IdleLongerThan(env.idleMs(), kAwayForInstallMs) && !InMeeting() && !signInDriven && staySignedIn &&
        updater.isUpdateAvailable && updater.isUpdateAvailable()) {
        gRestartMode = 3;
        env.quit();
        return;
    }
    nextVersionCheck = now + kVersionWaitMs;
}

void MainBackgroundWorker::Pass(int64_t now) {
    if (Due(nextParamsRefresh, now)) {
        nextParamsRefresh = now + kParamsPeriodMs;
        env.refreshPostLoginParams();
    }
    if (VersionCheckAllowed(now)) VersionCheck(now);
    if (IdleLongerThan(env.idleMs(), kAwayForDumpsMs) && Due(nextDumpCheck, now) && !InMeeting()) {
        const MainBackgroundWorkerHooks hooks = MainBackgroundWorkerHooks::Get();
        if (hooks.listDumpFiles && hooks.uploadCrashDumps) {
            const std::vector<std::string> dumps = hooks.listDumpFiles();
            if (!dumps.empty()) hooks.uploadCrashDumps(dumps, cancel);
        }
        nextDumpCheck = now + kDumpPeriodMs;
    }
    if (restartPermissionTime != 0 && Due(restartPermissionTime, now)) {
        const auto allow = MainBackgroundWorkerHooks::Get().allowRestart;
        if (ZumiPresentOrLogOnce(static_cast<bool>(allow), "BackgroundWorker: crash restart")) allow();
        restartPermissionTime = 0;
    }
}
