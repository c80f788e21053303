/*
 * Keeps one flag for whether the Internet can be reached and lets threads read it or sleep until
 * it is true. The watcher's callback only queues an emission; the handler connected at start-up
 * writes the flag and wakes the sleepers. Watcher and flag have separate locks, and start-up takes
 * the flag's lock while it holds the watcher's, so the reverse order must be avoided.
 */
#include "ApplicationLayer/Network/ZumiReachability.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Platform/Reachability.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"

namespace {

std::mutex gWatcherLock;
std::unique_ptr<zplat::ReachabilityWatcher> gWatcher;

std::mutex gStateLock;
std::condition_variable gStateChanged;
bool gReachable = true;
EventConnection gStateConnection;

}  // namespace

EventSignal<bool>& InternetReachableSignal() {
    static EventSignal<bool> signal;
    return signal;
}

void InitInternetReachabilityWin() {
    zumiLog("Waiting for InitInternetReachabilityWin to be initialized", 2);
    // Subscribed once, outside the state's lock: an emission takes the signal's lock first.
    static std::once_flag subscribed;
    std::call_once(subscribed, [] {
        gStateConnection = InternetReachableSignal().Connect([](bool reachable) {
            {
                std::lock_guard<std::mutex> s(gStateLock);
                gReachable = reachable;
            }
            gStateChanged.notify_all();
            return true;
        });
    });
    std::lock_guard<std::mutex> g(gWatcherLock);
    // A second call while a watcher exists keeps it; after a clean-up a new one is made and the
    // flag is read afresh.
    if (!gWatcher) {
        gWatcher = std::make_unique<zplat::ReachabilityWatcher>([](bool reachable) {
            zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "InternetReachableSignal").submit([reachable] {
                InternetReachableSignal().Emit(reachable);
            });
        });
        const bool started = gWatcher->Started();
        // Without the kernel's announcements nothing would ever say the Internet came back.
        {
            std::lock_guard<std::mutex> s(gStateLock);
            gReachable = !started || gWatcher->Reachable();
        }
        if (!started) zumiLog("InitInternetReachabilityWin: the routing announcements cannot be heard", 1);
    }
    zumiLog("InitInternetReachabilityWin initialized", 2);
}

void CleanUpInternetReachabilityWin() {
    zumiLog("Waiting for CleanUpInternetReachabilityWin", 2);
    std::unique_ptr<zplat::ReachabilityWatcher> stopped;
    {
        std::lock_guard<std::mutex> g(gWatcherLock);
        // Taken out under the lock but destroyed after its release, so other callers are not held
        // up while the watcher stops.
        stopped = std::move(gWatcher);
    }
    stopped.reset();
    zumiLog("CleanUpInternetReachabilityWin done", 2);
}

bool IsConnectedToInternet() {
    std::lock_guard<std::mutex> g(gStateLock);
    return gReachable;
}

void WaitUntilInternetReachable() {
    std::unique_lock<std::mutex> g(gStateLock);
    // The condition is tested before sleeping, so a reachable state returns at once, and again
    // after each wake-up.
    gStateChanged.wait(g, [] { return gReachable; });
}
