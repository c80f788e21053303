#pragma once
// The size of the virtual screen (all monitors together), as the X server's root window
// spans them. libX11 is loaded at run time, so a headless run simply has no screen.
#include <cstdint>

namespace zplat {

// False (width and height 0) when no X display can be opened.
bool VirtualScreenSize(uint16_t& width, uint16_t& height);

}  // namespace zplat
