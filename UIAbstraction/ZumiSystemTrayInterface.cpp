/*
 * Holds the registered tray behind a mutex and hands out shared pointers, so a caller's tray
 * outlives a concurrent SetSystemTray that replaces or clears it.
 */
#include "UIAbstraction/ZumiSystemTrayInterface.h"

#include <mutex>

std::atomic<int> gTrayLocalStatus{kStatusOnline};
std::atomic<bool> gUpdateDownloaded{false};

namespace {
std::mutex gLock;
std::shared_ptr<ZumiSystemTrayInterface> gTray;
}  // namespace

std::shared_ptr<ZumiSystemTrayInterface> SystemTray() {
    std::lock_guard<std::mutex> g(gLock);
    return gTray;
}

void SetSystemTray(std::shared_ptr<ZumiSystemTrayInterface> tray) {
    std::lock_guard<std::mutex> g(gLock);
    gTray = std::move(tray);
}
