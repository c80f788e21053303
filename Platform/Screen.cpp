#include "Platform/Screen.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

namespace zplat {
namespace {

template <class F>
bool Bind(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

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
    bool ok = Bind(x11, "XOpenDisplay", openDisplay) && Bind(x11, "XCloseDisplay", closeDisplay) &&
              Bind(x11, "XDefaultScreen", defaultScreen) && Bind(x11, "XDisplayWidth", displayWidth) &&
              Bind(x11, "XDisplayHeight", displayHeight);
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
