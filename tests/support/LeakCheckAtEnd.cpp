#include "support/LeakCheckAtEnd.h"

#include "support/SanitizerBuild.h"

#ifdef ZUMI_TEST_ASAN
#include <fcntl.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

enum class Quiet { kNoLeaks, kLeaks, kCannot };

// A leak check whose report goes nowhere: whether anything reads as leaked just now.
Quiet QuietLeakCheck() {
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0) {
        if (saved >= 0) ::close(saved);
        if (null >= 0) ::close(null);
        return Quiet::kCannot;
    }
    ::dup2(null, STDERR_FILENO);
    const bool leaks = __lsan_do_recoverable_leak_check() != 0;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(null);
    return leaks ? Quiet::kLeaks : Quiet::kNoLeaks;
}

// Set once the check at the end of main has decided: the runtime's own check at the exit, and
// any later one, then stand down (the runtime asks this hook before every check).
bool leakCheckDecided = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return leakCheckDecided ? 1 : 0; }
#endif

namespace zumi_test {

void CheckLeaksAtMainEnd() {
#ifdef ZUMI_TEST_ASAN
    // Leaks are looked for here, not at the exit: there the global destructors end Qt's D-Bus
    // connection manager, whose thread can still be on its way out when the exit's check runs,
    // and its per-thread data, which by then only that thread's own storage points at, read as
    // leaked (152 bytes from libQt6Core and two of its strings; the conference rig's program,
    // whose main did not check here, reported it once in a few full runs). Whatever the globals
    // hold is still reachable here.
    //
    // A Qt thread a case ended just before (a pool's, the D-Bus manager's when the application
    // object goes) can be in the same state here: its object gone, its data freed by the thread
    // itself a moment later. So a leak seen first is looked for again, quietly, until it has
    // gone or ten seconds have passed; a real leak stays and the last check reports it. Two
    // seconds were too few for a walk on two cores shared with busy loops, whose exiting Qt
    // thread ran later than that now and then (2 of 20 runs). A quiet check that finds nothing
    // decides, and no reporting check runs after it, which could catch such a thread in that
    // moment all the same.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Quiet seen = QuietLeakCheck();
    while (seen == Quiet::kLeaks && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = QuietLeakCheck();
    }
    // Without a quiet check (no descriptor left to silence it with), the reporting one decides.
    if (seen != Quiet::kNoLeaks) __lsan_do_leak_check();
    leakCheckDecided = true;
#endif
}

}  // namespace zumi_test
