/*
 * Keeps, behind one lock, which windows are wanted visible and the order to restore them in.
 * Locking the client fills both from the UI and hides the windows, requests made while locked
 * change the record, and unlocking replays it. Window work runs through SendToUI with the lock
 * released, so a Qt-thread caller that needs the lock can't deadlock with the wait.
 */
#include "UIAbstraction/zumiUIWindowSnapshot.h"

#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIStatics.h"

namespace zumiUI {
namespace {
std::mutex g_lock;
std::map<uint64_t, bool> g_wanted;  // wanted visibility
std::list<uint64_t> g_order;        // restore order: the front is restored first
}  // namespace

void SaveWindowStatesSnapshot() {
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_wanted.clear();
        g_order.clear();
    }
    // Filled on the Qt thread, stored after: the lock is never held across the wait.
    std::map<uint64_t, bool> wanted;
    std::list<uint64_t> order;
    SendToUI([&] {
        auto bridge = GetUIThreadBridge();
        if (!bridge) return;
        for (uint64_t handle : bridge->TopLevelWindowsBottomUp()) {
            order.push_back(handle);
            wanted.emplace(handle, bridge->IsWindowShown(handle));
        }
        // Hiding starts after the last visibility is read, so hiding one window can't change what
        // is recorded for another.
        for (const auto& entry : wanted) bridge->HideWindowByHandle(entry.first);
    });
    std::lock_guard<std::mutex> g(g_lock);
    g_wanted = std::move(wanted);
    g_order = std::move(order);
}

void LoadWindowStatesSnapshot() {
    std::map<uint64_t, bool> wanted;
    std::list<uint64_t> order;
    {
        std::lock_guard<std::mutex> g(g_lock);
        wanted = g_wanted;
        // The swap empties the stored order, so a second load has no order to replay.
        order.swap(g_order);
    }
    SendToUI([&] {
        auto bridge = GetUIThreadBridge();
        if (!bridge) return;
        for (const auto& [handle, visible] : wanted)
            if (visible) bridge->ShowWindowByHandle(handle, false);
        // A handle may occur twice: A, B saved and A shown while locked gives A, B, A, and A ends
        // on top.
        for (uint64_t handle : order) {
            // emplace keeps an existing entry; a handle missing from the map counts as not wanted.
            auto it = wanted.emplace(handle, false).first;
            if (it->second) bridge->ShowWindowByHandle(handle, true);
        }
    });
    // The map is kept until the next save.
    std::lock_guard<std::mutex> g(g_lock);
    // insert doesn't overwrite, so a wish recorded during the wait above wins over the older copy.
    for (const auto& entry : wanted) g_wanted.insert(entry);
}

bool UpdateWindowStateToSnapshot(uint64_t window, bool visible) {
    if (!gAppLocked.load()) return false;
    SendToUI([window] {
        if (auto bridge = GetUIThreadBridge()) bridge->HideWindowByHandle(window);
    });
    std::lock_guard<std::mutex> g(g_lock);
    g_wanted[window] = visible;
    g_order.push_back(window);
    return true;
}

}  // namespace zumiUI
