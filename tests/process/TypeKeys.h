#pragma once
// Typing into the windows of a program on a test's own X server, as a user at its keyboard
// would (apart from the window focus, which a desktop without a window manager lacks).
#include <string>

namespace zumiproc {

// Sends the key presses and releases of `text` (printable ASCII; '\n' is Return) to every
// viewable top-level window of the display. False when the display cannot be opened or has
// no viewable window.
bool TypeKeys(const std::string& display, const std::string& text);

}  // namespace zumiproc
