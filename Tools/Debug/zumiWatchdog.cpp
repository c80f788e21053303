#include "Tools/Debug/zumiWatchdog.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Thread.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

constexpr uint32_t kNoLimit = 1000000;
constexpr uint32_t kCheckedLimitBelow = 100000;
constexpr uint32_t kFalseTimeoutGap = 30000;

struct StackEntry {
    std::string name;
    uint32_t entered;
    uint32_t limit;
    uint32_t lastChecked;
};

// Process-wide state. It is never destroyed: a watchdog thread that missed its
// shutdown deadline may still be using it.
struct WatchdogState {
    std::recursive_mutex lock;  // stacks and registry; recursive because exit prints under it
    std::map<uint32_t, std::vector<StackEntry>> stacks;
    std::map<uint32_t, std::string> registry;

    std::mutex wakeLock;
    std::condition_variable wake;
    bool stopRequested = false;
    bool threadRunning = false;  // from start until the thread body's last line
    std::condition_variable exitedSignal;

    std::atomic<bool> initialised{false};
    std::atomic<bool> noThreadNames{false};
    int remainingTimeouts = 1;  // touched only by the checking pass, under `lock`
    std::thread thread;
    uint32_t periodMs = 500;

    std::mutex tickLock;
    std::function<uint32_t()> tick;
};

WatchdogState& State() {
    static auto* state = new WatchdogState;
    return *state;
}

// A thread's entries (its name and its stack) go when the thread ends: kept, they would grow
// with every thread the process ever ran, an open bracket of an ended thread would be reported
// as an overrun, and a later thread given the same id by the kernel would inherit its name.
struct ThreadEntries {
    uint32_t id = 0;
    ~ThreadEntries() {
        if (id == 0) return;
        WatchdogState& s = State();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.stacks.erase(id);
        s.registry.erase(id);
    }
};

// Caller holds the watchdog lock.
void NoteThreadEntries(uint32_t id) {
    thread_local ThreadEntries entries;
    entries.id = id;
}

uint32_t Tick() {
    WatchdogState& s = State();
    std::function<uint32_t()> tick;
    {
        std::lock_guard<std::mutex> g(s.tickLock);
        tick = s.tick;
    }
    return tick ? tick() : zplat::MonotonicMs32();
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The report of an overrun, named after the thread body whose assertion it raises.
void WatchdogThread(int remaining) {
    zumiLog(Printf("Watchdog maxTimeouts = %d", remaining), 2);
    watchdog_print();
    // The crash handler turns this into an "assert" dump once it has installed its writer.
    ZUMI_ASSERT(0 && "watchdog thread timeout");
}

// One pass over every stack. The caller does not hold the watchdog lock.
void CheckStacks() {
    WatchdogState& s = State();
    bool timedOut = false;
    int remaining;
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        if (s.remainingTimeouts <= 0) return;
        const uint32_t now = Tick();
        for (auto& [id, stack] : s.stacks) {
            for (StackEntry& e : stack) {
                if (e.limit == 0 || e.limit >= kCheckedLimitBelow) continue;
                // Elapsed time by unsigned subtraction survives the tick's wrap-around.
                if (zplat::ElapsedMs32(e.entered, now) > e.limit) {
                    const float dt = static_cast<float>(zplat::ElapsedMs32(e.entered, now)) / 1000.0f;
                    if (e.lastChecked != 0 && zplat::ElapsedMs32(e.lastChecked, now) > kFalseTimeoutGap) {
                        // The watchdog itself did not run (the machine slept): not the call's fault.
                        zumiLog(Printf("*** FALSE TIMEOUT: **** %4d/%04x fct %s limit %d entered %d (current time %d, dt = %3.3f)",
                                       id, id, e.name.c_str(), e.limit, e.entered, now, dt),
                                2);
                        zumiLog(Printf("currentTime = %d, si->lastChecked = %d (dt = %3.3f), so resetting timer", now,
                                       e.lastChecked,
                                       static_cast<float>(zplat::ElapsedMs32(e.lastChecked, now)) / 1000.0f),
                                2);
                        e.entered = Tick();
                    } else {
                        zumiLog(Printf("*** TIMEOUT: **** %4d/%04x fct %s limit %d entered %d (current time %d, dt = %3.3f)",
                                       id, id, e.name.c_str(), e.limit, e.entered, now, dt),
                                1);
                        timedOut = true;
                    }
                }
                e.lastChecked = now;
            }
        }
        remaining = s.remainingTimeouts;
        if (timedOut) --s.remainingTimeouts;  // one report per run; checking ends here
    }
    if (timedOut) WatchdogThread(remaining);
}

void WatchdogThread() {
    WatchdogState& s = State();
    zumiLog((ZumiFormat("Thread - WatchdogThread starting, watchdogInitialized = %1%") % s.initialised.load()).str(), 2);
    watchdog_register_thread("WatchdogThread");
    for (;;) {
        {
            std::unique_lock<std::mutex> g(s.wakeLock);
            s.wake.wait_for(g, std::chrono::milliseconds(s.periodMs), [&] { return s.stopRequested; });
            if (s.stopRequested) break;
        }
        CheckStacks();
    }
    zumiLog("Thread - WatchdogThread exiting", 2);
    {
        std::lock_guard<std::mutex> g(s.wakeLock);
        s.threadRunning = false;
    }
    s.exitedSignal.notify_all();
}

}  // namespace

void initWatchdog() {
    WatchdogState& s = State();
    zumiLog("initWatchdog", 2);
    if (s.initialised) {
        zumiLog("initWatchdog: already initialized, returning", 2);
        return;
    }
    {
        std::lock_guard<std::mutex> g(s.wakeLock);
        if (s.threadRunning) {
            // An earlier watchdog thread missed its shutdown deadline and still runs.
            zumiLog("initWatchdog: previous watchdog thread still running, returning", 1);
            return;
        }
        s.stopRequested = false;
        s.threadRunning = true;
    }
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.remainingTimeouts = 1;
    }
    s.initialised = true;
    s.thread = std::thread([] {
        zplat::SetThreadName("watchdog");
        WatchdogThread();
    });
    zumiLog("initWatchdog: done", 2);
}

void shutdownWatchdog() {
    WatchdogState& s = State();
    if (!s.initialised) return;
    bool exited;
    {
        std::unique_lock<std::mutex> g(s.wakeLock);
        s.stopRequested = true;
        s.wake.notify_all();
        exited = s.exitedSignal.wait_for(g, std::chrono::milliseconds(1000), [&] { return !s.threadRunning; });
    }
    if (exited) {
        s.thread.join();
    } else {
        // The state is never freed, so the late thread may go on using it.
        zumiLog("Couldn't shutdown watchdog thread", 1);
        s.thread.detach();
    }
    s.initialised = false;
}

bool watchdog_running() { return State().initialised; }

void watchdog_set_no_thread_names(bool on) { State().noThreadNames = on; }

void watchdog_register_thread(const char* name) {
    WatchdogState& s = State();
    if (s.noThreadNames || !s.initialised) return;
    const uint32_t t = zplat::CurrentThreadId();
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.registry[t] = name ? name : "";
        NoteThreadEntries(t);
    }
    zumiLog(Printf("watchdog_register_thread: %4d / %04X ==> %s", t, t, name ? name : ""), 2);
}

void watchdog_enter(const char* name, int limit) {
    WatchdogState& s = State();
    const bool watchdogInitialized = s.initialised;
    if (!watchdogInitialized) {
        ZUMI_ASSERT(watchdogInitialized);
        return;
    }
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const uint32_t t = zplat::CurrentThreadId();
    s.stacks[t].push_back({name ? name : "", Tick(), limit == 0 ? kNoLimit : static_cast<uint32_t>(limit), 0});
    NoteThreadEntries(t);
}

void watchdog_exit(const char* name) {
    WatchdogState& s = State();
    const bool watchdogInitialized = s.initialised;
    if (!watchdogInitialized) {
        ZUMI_ASSERT(watchdogInitialized);
        return;
    }
    const char* fct = name ? name : "";
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const uint32_t t = zplat::CurrentThreadId();
    auto it = s.stacks.find(t);
    if (it == s.stacks.end()) {
        watchdog_print();
        ZUMI_ASSERT_MSG(0, "watchdog_exit: thread %d/%04X stack map entry does not exist, fct = %s", t, t, fct);
        return;
    }
    if (it->second.empty()) {
        watchdog_print();
        ZUMI_ASSERT_MSG(0, "watchdog_exit: thread %d/%04X stack empty, fct = %s", t, t, fct);
        return;
    }
    const StackEntry top = it->second.back();
    it->second.pop_back();
    if (top.name != fct) {
        watchdog_print();
        ZUMI_ASSERT_MSG(0, "watchdog_exit: thread %d/%04X stack mismatch, fct = %s, stack elem = %s", t, t, fct,
                        top.name.c_str());
    }
}

void watchdog_print() {
    WatchdogState& s = State();
    const bool watchdogInitialized = s.initialised;
    if (!watchdogInitialized) {
        ZUMI_ASSERT(watchdogInitialized);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        const uint32_t now = Tick();
        zumiLog(Printf("%d threads registered:", static_cast<int>(s.registry.size())), 2);
        for (const auto& [id, name] : s.registry)
            zumiLog(Printf("    wdThreadRegistry: %4d / %04X ==> %s", id, id, name.c_str()), 2);
        zumiLog(Printf("%d callbacks registered:", 0), 2);
        zumiLog(Printf("%d callstacks:", static_cast<int>(s.stacks.size())), 2);
        for (const auto& [id, stack] : s.stacks) {
            zumiLog(Printf("    Thread %4d/%04x stack has %d entries", id, id, static_cast<int>(stack.size())), 2);
            for (const StackEntry& e : stack)
                zumiLog(Printf("        %4d/%04x fct %s limit %d entered %d (current time %d, dt=%3.3f)", id, id,
                               e.name.c_str(), e.limit, e.entered, now,
                               static_cast<float>(zplat::ElapsedMs32(e.entered, now)) / 1000.0f),
                        2);
        }
    }
    zumiLog(Printf("Power log has %d entries:", 0), 2);
}

WatchdogScope::WatchdogScope(const char* name, int limit) {
    std::snprintf(name_, sizeof name_, "%s", name ? name : "");
    watchdog_enter(name_, limit);
}

WatchdogScope::~WatchdogScope() {
    if (!dismissed_) watchdog_exit(name_);
}

void watchdog_set_tick_source_for_testing(std::function<uint32_t()> tick) {
    WatchdogState& s = State();
    std::lock_guard<std::mutex> g(s.tickLock);
    s.tick = std::move(tick);
}

void watchdog_set_period_for_testing(uint32_t periodMs) {
    WatchdogState& s = State();
    std::lock_guard<std::mutex> g(s.wakeLock);
    s.periodMs = periodMs;
}

void watchdog_check_for_testing() { CheckStacks(); }

int watchdog_stack_depth_for_testing() {
    WatchdogState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    auto it = s.stacks.find(zplat::CurrentThreadId());
    return it == s.stacks.end() ? -1 : static_cast<int>(it->second.size());
}
