#pragma once
// Process-wide objects that the core and the UI share from program load to exit.
#include <atomic>
#include <memory>
#include <mutex>

#include "Platform/Events.h"

namespace zumiUI {
// State of the update prompt; read and changed under its own lock.
struct UpdateUI {
    std::mutex lock;
    // The required-update dialog may be on screen.
    bool visible = false;
};
}  // namespace zumiUI

// Set by the web API's start-up notice, reset by every sign-out; a link-driven sign-in
// waits on it.
extern zplat::ManualResetEvent WebApiStartupEvent;
// Set when the welcome machine finishes a pass (or a sign-in fails while it runs); the web
// API's link hand-off waits on it.
extern zplat::ManualResetEvent WelcomeFinishedEvent;
// The one update prompt state.
extern const std::shared_ptr<zumiUI::UpdateUI> UpdateUIInstance;
// Set while the client is locked behind its PIN: alerts stay silent and window changes go
// into the window-state snapshot instead of onto the screen.
extern std::atomic<bool> gAppLocked;
