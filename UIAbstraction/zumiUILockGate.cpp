/*
 * Refuses user actions while the client is locked or a session start has not yet decided about its
 * PIN. The undecided state is kept twice, as a flag for LockGateAllows and as an event for waiting
 * threads, and SetLockUndecided changes both.
 */
#include "UIAbstraction/zumiUILockGate.h"

#include <atomic>

#include "Platform/Events.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIStatics.h"

namespace zumiUI {
namespace {
std::atomic<bool> gUndecided{false};
zplat::ManualResetEvent& Decided() {
    // Starts set, so a wait before any session start returns at once.
    static zplat::ManualResetEvent decided(true);
    return decided;
}
}  // namespace

void SetLockUndecided(bool undecided) {
    gUndecided = undecided;
    if (undecided)
        Decided().Reset();
    else
        Decided().Set();
}

bool WaitForLockDecision(std::chrono::milliseconds timeout) { return Decided().WaitFor(timeout); }

bool LockGateAllows(const std::string& what) {
    if (gAppLocked.load()) {
        zumiLog("PIN lock: the client is locked, refused: " + what, 1);
        return false;
    }
    if (gUndecided.load()) {
        zumiLog("PIN lock: the session has not yet checked its PIN, refused: " + what, 1);
        return false;
    }
    return true;
}

}  // namespace zumiUI
