#pragma once
// While the client is locked behind its PIN every window of the client is hidden, and a
// window that wants to be shown or hidden meanwhile is only recorded; the unlock brings
// back what is wanted, in the old stacking order, with windows shown while locked on top.
// Windows are named by their native handle; other processes' windows are never touched.
#include <cstdint>

namespace zumiUI {

// Records the visibility of every window of the UI and hides them. The lock calls it after
// setting gAppLocked. Waits for the Qt thread (inline there).
void SaveWindowStatesSnapshot();
// Shows again what is wanted visible, lowest first, so the stacking order comes back. The
// unlock calls it after clearing gAppLocked. Waits for the Qt thread.
void LoadWindowStatesSnapshot();
// False while not locked (the caller shows or hides the window itself). While locked the
// window is hidden now, its wanted visibility recorded, and true returned.
bool UpdateWindowStateToSnapshot(uint64_t window, bool visible);

}  // namespace zumiUI
