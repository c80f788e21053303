#pragma once
// Time since the user's last keyboard or mouse input.
#include <cstdint>
#include <functional>

namespace zplat {

constexpr uint32_t kIdleUnknown = 0xFFFFFFFF;

// Milliseconds of user inactivity: from the X11 screen-saver extension when an X server
// answers, else from the desktop session's idle monitor over D-Bus, else kIdleUnknown.
// Both libraries are loaded at run time, so neither is needed to start the program.
uint32_t IdleMs();

// The desktop's own answer, whatever SetIdleForTesting installed: for a test's source that
// changes when the desktop's answer comes rather than what it says.
uint32_t DesktopIdleMs();

// Tests: IdleMs answers from `idle` (null: the desktop again).
void SetIdleForTesting(std::function<uint32_t()> idle);

}  // namespace zplat
