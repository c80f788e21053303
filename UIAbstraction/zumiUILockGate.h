#pragma once
// The PIN lock as the gate of everything that acts for the user. While the client is locked,
// whoever asks (a notification's button, one left on the desktop by an earlier run, a link,
// the local API, a web command) gets no call, meeting, share or sign-in: the places that start
// those ask here first, so no caller can forget to.
#include <chrono>
#include <string>

namespace zumiUI {

// From the start of a session until it knows whether its PIN locks it, nothing acts for the
// user either: a click or a command that comes in the meantime would otherwise run before the
// lock. Set by the session start, cleared once it has decided (and at the session's end).
void SetLockUndecided(bool undecided);
// Waits at most `timeout` until no session start is deciding; true when none is.
bool WaitForLockDecision(std::chrono::milliseconds timeout);

// True when `what` ("a call to bob@example.com") may start now. While the client is locked (or
// its session has not yet decided) it is refused and the log says what was refused.
bool LockGateAllows(const std::string& what);

}  // namespace zumiUI
