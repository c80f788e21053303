#pragma once
// Keeping the display awake during calls: an inhibit on the desktop session's screen saver
// (org.freedesktop.ScreenSaver on the session bus). The user's own time-outs are never
// touched. The inhibit belongs to a bus connection of its own, so the session drops it
// when the process ends, also after a crash.
#include <cstdint>
#include <string>

namespace zplat {

// Holds (true) or releases (false) the inhibit; a repeated request in the same direction
// does nothing. False when the bus or the screen saver service cannot be reached: the
// display then follows the session's own settings. Any thread.
bool KeepDisplayAwake(bool on);
// The cookie of the inhibit now held, 0 when none.
uint32_t DisplayInhibitCookie();

}  // namespace zplat
