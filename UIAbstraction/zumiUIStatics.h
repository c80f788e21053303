#pragma once
// Process-wide objects that the core and the UI share from program load to exit.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Events.h"

namespace zumiUI {
// State of the required-update dialog; its flags are read and changed under its own lock.
// The UI runs the dialog (Run, Reveal, SetVersion are the UI's).
struct UpdateUI {
    // Downloads the package of a version; bytes receives the count so far.
    using Download = std::function<bool(uint32_t version, std::atomic<uint64_t>& bytes)>;

    void SetVersion(uint32_t version);
    // Shows the dialog and waits until it ends (returns at once while one is up); the result
    // is the button's: 1 Update or OK, 2 Exit, 8 Logout; 0 when it was not shown.
    int Run();
    // Makes a running dialog visible.
    void Reveal();

    std::mutex lock;
    uint32_t version = 0;
    bool running = false;
    // The required-update dialog may be on screen.
    bool visible = false;
    bool failed = false;
    bool install = false;
    bool shown = false;
    bool showLogout = false;
    bool cannotUpdate = false;
    bool exitAfter = true;
    // What the dialog downloads with and its buttons end with; the UI fills them.
    Download download;
    std::function<int64_t()> now;  // milliseconds of a steady clock
    std::function<void()> quit;    // ends the client
    std::function<void()> logout;  // signs out (not an explicit sign-out)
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
