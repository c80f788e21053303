#pragma once
// What the shell asks of the updater (finding, downloading and installing new versions),
// which registers itself when it exists. Without it no update is looked for.
#include <atomic>
#include <cstdint>
#include <functional>

#include "Tools/DesignPatterns/RegisteredHooks.h"

struct UpdaterHooks : RegisteredHooks<UpdaterHooks> {
    // The newest version the server announces (0 while unknown).
    std::function<uint32_t()> latestVersion;
    // The required-update dialog has started.
    std::function<bool()> dialogStarted;
    // Downloads and verifies the installer of that version; true once it is ready. Gives
    // up soon after cancel becomes true.
    std::function<bool(uint32_t version, const std::atomic<bool>& cancel)> download;
    // A verified installer for a newer version is ready.
    std::function<bool()> isUpdateAvailable;
    // Runs the ready installer as the client ends.
    std::function<void()> installPendingUpdate;

    ZUMI_SLOTS(UpdaterHooks, latestVersion, dialogStarted, download, isUpdateAvailable, installPendingUpdate)
};

// 3 while a downloaded installer is to run at the end of the client, else 0.
extern std::atomic<int> gRestartMode;
