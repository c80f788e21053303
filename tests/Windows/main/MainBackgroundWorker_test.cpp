#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Idle.h"
#include "UIAbstraction/ZumiSystemTrayInterface.h"
#include "Windows/main/MainBackgroundWorker.h"
#include "Windows/main/UpdaterInterface.h"

namespace {
using namespace std::chrono_literals;

constexpr uint32_t kRunning = 100;

// The worker's loop in virtual time: each wait of a pass moves the clock by its length
// at once, so ten minutes pass in a few hundred quick passes.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZumiRuntimeSettings::Instance().ResetToDefaults();
        ZumiRuntimeSettings::Instance().updateBaseUrl = "https://updates.example.org";
        GetInstallSettings().autoUpdate = true;
        gUpdateDownloaded = false;
        gRestartMode = 0;
        // A user who stays signed in (an update installs at a restart only for one); a case
        // before this one in the process may have stored the other choice.
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        if (!savedStay_) savedStay_ = config.staySignedin;
        config.staySignedin = true;
    }
    void TearDown() override {
        if (savedStay_) {
            ZumiConfig& config = ZumiConfig::Instance();
            std::lock_guard<std::recursive_mutex> g(config.lock);
            config.staySignedin = *savedStay_;
        }
        MainBackgroundWorker::Instance().Stop();
        MainBackgroundWorker::Instance().SetEnvironment(MainBackgroundWorker::DefaultEnvironment());
        UpdaterHooks::Set({});
        MainBackgroundWorkerHooks::Set({});
        ZumiRuntimeSettings::Instance().ResetToDefaults();
        GetInstallSettings().autoUpdate = true;
        gUpdateDownloaded = false;
        gRestartMode = 0;
    }

    // Runs the worker until the virtual clock reaches untilMs (where it stands still) or
    // the worker quits.
    void Run(int64_t untilMs) {
        MainBackgroundWorker::Environment env = MainBackgroundWorker::DefaultEnvironment();
        env.nowMs = [this] { return now.load(); };
        env.idleMs = [this] { return idle.load(); };
        env.wait = [this, untilMs](std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp, int64_t ms,
                                   const std::function<bool()>& stop) {
            if (stop()) return true;
            if (now.load() + ms > untilMs) return wakeUp.wait_for(lock, 20s, stop);
            now += ms;
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
            return stop();
        };
        env.shuttingDown = [this] { return quits.load() > 0; };
        env.quit = [this] { ++quits; };
        env.refreshPostLoginParams = [this] { ++refreshes; };
        env.isPackageInstall = [this] { return packageInstall; };
        env.runningVersion = [] { return kRunning; };
        env.localVideoWindowCount = [] { return 0; };
        // At the system's idle priority the worker runs only on a processor nothing else
        // wants: beside busy cores its few hundred quick passes took more than the 30 s bound.
        env.idlePriority = [] { return true; };
        MainBackgroundWorker& worker = MainBackgroundWorker::Instance();
        worker.SetEnvironment(env);
        worker.Start();
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (now.load() + 1000 <= untilMs && quits.load() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        worker.Stop();
        EXPECT_FALSE(worker.Running());
    }

    std::optional<bool> savedStay_;
    std::atomic<int64_t> now{0};
    std::atomic<uint32_t> idle{0};
    std::atomic<int> quits{0}, refreshes{0};
    bool packageInstall = false;
};

// When the client looks for, fetches and installs a newer version.
TEST_F(WorkerTest, UpdateTable) {
    struct Row {
        const char* name;
        bool autoUpdate, packageInstall, emptyUrl, inMeeting;
        uint32_t idleMs;
        bool downloads, quits;
    };
    const Row rows[] = {
        {"auto-update off", false, false, false, false, 301000, false, false},
        {"package install", true, true, false, false, 301000, false, false},
        {"empty URL", true, false, true, false, 301000, false, false},
        {"in a meeting", true, false, false, true, 301000, false, false},
        {"unknown idle", true, false, false, false, zplat::kIdleUnknown, true, false},
        {"idle 300 s", true, false, false, false, 300000, true, false},
        {"idle 301 s", true, false, false, false, 301000, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        now = 0;
        quits = 0;
        idle = row.idleMs;
        packageInstall = row.packageInstall;
        GetInstallSettings().autoUpdate = row.autoUpdate;
        if (row.emptyUrl) ZumiRuntimeSettings::Instance().updateBaseUrl = "";
        std::atomic<int> downloads{0};
        std::vector<uint32_t> versions;
        std::mutex m;
        UpdaterHooks updater;
        updater.latestVersion = [] { return kRunning + 1; };
        updater.download = [&](uint32_t version, const std::atomic<bool>&) {
            std::lock_guard<std::mutex> g(m);
            versions.push_back(version);
            ++downloads;
            return true;
        };
        updater.isUpdateAvailable = [] { return true; };
        UpdaterHooks::Set(updater);
        MainBackgroundWorkerHooks hooks;
        hooks.isInMeeting = [&] { return row.inMeeting; };
        MainBackgroundWorkerHooks::Set(hooks);
        Run(700000);
        EXPECT_EQ(row.downloads, downloads.load() > 0);
        EXPECT_EQ(row.quits, quits.load() == 1);
        EXPECT_EQ(row.quits ? 3 : 0, gRestartMode.load());
        EXPECT_EQ(row.downloads, gUpdateDownloaded.load());
        std::lock_guard<std::mutex> g(m);
        for (uint32_t v : versions) EXPECT_EQ(kRunning + 1, v);
        // Busy users are asked again every five minutes.
        if (row.downloads && !row.quits) {
            EXPECT_EQ(2, downloads.load());
        }
    }
}

// One failing pass is logged and the next pass runs; the crash handler may restart the
// client after ten seconds, asking first only when several local video windows are open.
TEST_F(WorkerTest, GoesOnAfterAFailedPassAndAllowsRestartOnce) {
    idle = 301000;
    std::atomic<int> attempts{0}, allowed{0};
    std::vector<std::pair<bool, int>> dialogs;
    UpdaterHooks updater;
    updater.latestVersion = [] { return kRunning + 1; };
    updater.download = [&](uint32_t, const std::atomic<bool>&) -> bool {
        if (++attempts == 1) throw std::runtime_error("disk full");
        return true;
    };
    updater.isUpdateAvailable = [] { return true; };
    UpdaterHooks::Set(updater);
    MainBackgroundWorkerHooks hooks;
    hooks.setRestartDialog = [&](bool ask, int dialog) { dialogs.emplace_back(ask, dialog); };
    hooks.allowRestart = [&] { ++allowed; };
    MainBackgroundWorkerHooks::Set(hooks);
    Run(700000);
    EXPECT_EQ(2, attempts.load());
    EXPECT_EQ(1, quits.load());
    EXPECT_EQ(1, allowed.load());
    EXPECT_EQ((std::vector<std::pair<bool, int>>{{false, 610}}), dialogs);
    EXPECT_EQ(0, refreshes.load());  // the first refresh is due after 12 hours
}

// Stop does not wait for a download to finish: the download is told to give up.
TEST_F(WorkerTest, StopCancelsARunningDownload) {
    idle = 0;
    std::atomic<bool> inside{false}, sawCancel{false};
    UpdaterHooks updater;
    updater.latestVersion = [] { return kRunning + 1; };
    updater.download = [&](uint32_t, const std::atomic<bool>& cancel) {
        inside = true;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!cancel.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        sawCancel = cancel.load();
        return false;
    };
    UpdaterHooks::Set(updater);
    MainBackgroundWorker::Environment env = MainBackgroundWorker::DefaultEnvironment();
    env.nowMs = [this] { return now.load(); };
    env.wait = [this](std::unique_lock<std::mutex>&, std::condition_variable&, int64_t ms,
                      const std::function<bool()>& stop) {
        now += ms;
        return stop();
    };
    env.isPackageInstall = [] { return false; };
    env.localVideoWindowCount = [] { return 0; };
    env.runningVersion = [] { return kRunning; };
    env.shuttingDown = [] { return false; };
    env.idlePriority = [] { return true; };
    MainBackgroundWorker& worker = MainBackgroundWorker::Instance();
    worker.SetEnvironment(env);
    worker.Start();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!inside.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inside.load());
    worker.Stop();
    EXPECT_TRUE(sawCancel.load());
    EXPECT_FALSE(worker.Running());
    // A later session starts it again.
    worker.Start();
    EXPECT_TRUE(worker.Running());
    worker.Stop();
}

}  // namespace
