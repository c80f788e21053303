/*
 * Asks the X server for the size of its default screen through a libX11 loaded at the call, over a
 * connection opened and closed within it. No size is kept between calls, so each call reads it
 * anew.
 */
#include "Platform/Screen.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/DynamicSymbols.h"

namespace zplat {
namespace {

// A size outside 16 bits is pinned to the nearest end, 70000 to 65535, where a bare cast would
// wrap it to 4464.
uint16_t Clamp16(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF)); }

}  // namespace

bool VirtualScreenSize(uint16_t& width, uint16_t& height) {
    width = height = 0;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr) return false;
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XDefaultScreen) defaultScreen = nullptr;
    decltype(&XDisplayWidth) displayWidth = nullptr;
    decltype(&XDisplayHeight) displayHeight = nullptr;
    // One missing symbol leaves display null, so no unbound pointer is called.
    bool ok = BindSymbol(x11, "XOpenDisplay", openDisplay) && BindSymbol(x11, "XCloseDisplay", closeDisplay) &&
              BindSymbol(x11, "XDefaultScreen", defaultScreen) && BindSymbol(x11, "XDisplayWidth", displayWidth) &&
              BindSymbol(x11, "XDisplayHeight", displayHeight);
    Display* display = ok ? openDisplay(nullptr) : nullptr;
    if (display != nullptr) {
        const int screen = defaultScreen(display);
        width = Clamp16(displayWidth(display, screen));
        height = Clamp16(displayHeight(display, screen));
        closeDisplay(display);
    }
    return display != nullptr;
}

}  // namespace zplat
