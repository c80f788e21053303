#pragma once
// Finds calls that block a thread too long. Each thread keeps a stack of open brackets
// (name, entry tick, limit); a watchdog thread checks them every 500 ms and reports the
// first overrun of the run with a stack dump and an assertion.
#include <cstdint>
#include <functional>
#include <string>

void initWatchdog();
// Stops the watchdog thread; a second call does nothing.
void shutdownWatchdog();
// Names the calling thread in the dumps (ignored with -no_watchdog or before init).
void watchdog_register_thread(const char* name);
// limit in milliseconds; 0 means none.
void watchdog_enter(const char* name, int limit);
void watchdog_exit(const char* name);
void watchdog_print();

// Whether initWatchdog has run (and shutdownWatchdog not yet): brackets may be entered.
bool watchdog_running();

// Set by the "-no_watchdog" switch: later watchdog_register_thread calls are ignored.
void watchdog_set_no_thread_names(bool on);

class WatchdogScope {
public:
    WatchdogScope(const char* name, int limit);
    ~WatchdogScope();
    WatchdogScope(const WatchdogScope&) = delete;
    WatchdogScope& operator=(const WatchdogScope&) = delete;
    void Dismiss() { dismissed_ = true; }

private:
    char name_[1024];
    bool dismissed_ = false;
};

// Tests only: the tick source (default zplat::MonotonicMs32), the check period
// (default 500 ms; set before initWatchdog), one check pass run on the caller's
// thread, and the stack depth of the calling thread (-1 without a stack).
void watchdog_set_tick_source_for_testing(std::function<uint32_t()> tick);
void watchdog_set_period_for_testing(uint32_t periodMs);
void watchdog_check_for_testing();
int watchdog_stack_depth_for_testing();
