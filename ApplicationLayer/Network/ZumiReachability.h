#pragma once
// The process-wide word on whether the Internet can be reached: the XMPP session retries a
// waiting reconnect at once when it comes back, the start-up keeps the flag and wakes those who
// wait for it. Each change the kernel's routing shows is emitted once, on the global sequential
// queue, so handlers see them one at a time and in order; nothing is emitted for the state at
// start.
#include "Tools/Events/EventSignal.h"

EventSignal<bool>& InternetReachableSignal();

// Start-up and shutdown: the watcher runs between the two.
void InitInternetReachabilityWin();
void CleanUpInternetReachabilityWin();

// The last known state; true while no watcher runs (nothing says otherwise).
bool IsConnectedToInternet();
// Blocks until the Internet is reachable.
void WaitUntilInternetReachable();
