#include "Platform/Idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include "Platform/Debugger.h"
#include "Platform/DynamicSymbols.h"

namespace zplat {
namespace {

// The X server's own idle counter, through libX11 and libXss loaded on first use.
class X11Idle {
public:
    bool Query(uint32_t& idleMs) {
        std::lock_guard<std::mutex> g(lock_);
        if (!tried_) {
            tried_ = true;
            ready_ = Open();
        }
        if (!ready_) return false;
        XScreenSaverInfo* info = allocInfo_();
        if (info == nullptr) return false;
        const bool ok = queryInfo_(display_, defaultRootWindow_(display_), info) != 0;
        if (ok) idleMs = static_cast<uint32_t>(info->idle);
        free_(info);
        return ok;
    }

private:
    bool Open() {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') return false;
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xss = x11 ? ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (xss == nullptr) {
            Log("Idle time: libX11/libXss not available", 1);
            return false;
        }
        decltype(&XOpenDisplay) openDisplay = nullptr;
        decltype(&XScreenSaverQueryExtension) queryExtension = nullptr;
        if (!BindSymbol(x11, "XOpenDisplay", openDisplay) || !BindSymbol(x11, "XDefaultRootWindow", defaultRootWindow_) ||
            !BindSymbol(x11, "XFree", free_) || !BindSymbol(xss, "XScreenSaverQueryExtension", queryExtension) ||
            !BindSymbol(xss, "XScreenSaverAllocInfo", allocInfo_) || !BindSymbol(xss, "XScreenSaverQueryInfo", queryInfo_))
            return false;
        display_ = openDisplay(nullptr);
        if (display_ == nullptr) return false;
        int eventBase = 0, errorBase = 0;
        if (!queryExtension(display_, &eventBase, &errorBase)) {
            Log("Idle time: the X server has no screen-saver extension", 1);
            return false;
        }
        return true;
    }

    std::mutex lock_;
    bool tried_ = false;
    bool ready_ = false;
    Display* display_ = nullptr;
    decltype(&XDefaultRootWindow) defaultRootWindow_ = nullptr;
    decltype(&XFree) free_ = nullptr;
    decltype(&XScreenSaverAllocInfo) allocInfo_ = nullptr;
    decltype(&XScreenSaverQueryInfo) queryInfo_ = nullptr;
};

// The session's idle monitor (GNOME's Mutter) over the session bus, through libdbus.
class DBusIdle {
public:
    bool Query(uint32_t& idleMs) {
        std::lock_guard<std::mutex> g(lock_);
        if (!tried_) {
            tried_ = true;
            ready_ = Open();
        }
        if (!ready_) return false;
        DBusMessage* call = newMethodCall_("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                           "org.gnome.Mutter.IdleMonitor", "GetIdletime");
        if (call == nullptr) return false;
        DBusError error;
        errorInit_(&error);
        DBusMessage* reply = sendBlocking_(connection_, call, 500, &error);
        unref_(call);
        bool ok = false;
        if (reply != nullptr) {
            dbus_uint64_t idle = 0;
            ok = getArgs_(reply, &error, DBUS_TYPE_UINT64, &idle, DBUS_TYPE_INVALID) != 0;
            if (ok) idleMs = idle > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(idle);
            unref_(reply);
        }
        if (errorIsSet_(&error)) errorFree_(&error);
        return ok;
    }

private:
    bool Open() {
        // Only a bus that already runs: libdbus would otherwise try to launch one.
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const bool haveBus = (address != nullptr && *address != '\0') ||
                             (runtime != nullptr && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0);
        if (!haveBus) return false;
        void* lib = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        decltype(&dbus_bus_get_private) busGet = nullptr;
        decltype(&dbus_connection_set_exit_on_disconnect) setExit = nullptr;
        if (!BindSymbol(lib, "dbus_bus_get_private", busGet) || !BindSymbol(lib, "dbus_connection_set_exit_on_disconnect", setExit) ||
            !BindSymbol(lib, "dbus_error_init", errorInit_) || !BindSymbol(lib, "dbus_error_is_set", errorIsSet_) ||
            !BindSymbol(lib, "dbus_error_free", errorFree_) || !BindSymbol(lib, "dbus_message_new_method_call", newMethodCall_) ||
            !BindSymbol(lib, "dbus_connection_send_with_reply_and_block", sendBlocking_) ||
            !BindSymbol(lib, "dbus_message_get_args", getArgs_) || !BindSymbol(lib, "dbus_message_unref", unref_))
            return false;
        DBusError error;
        errorInit_(&error);
        connection_ = busGet(DBUS_BUS_SESSION, &error);
        if (errorIsSet_(&error)) errorFree_(&error);
        if (connection_ == nullptr) return false;
        // A lost bus must not end the client.
        setExit(connection_, false);
        return true;
    }

    std::mutex lock_;
    bool tried_ = false;
    bool ready_ = false;
    DBusConnection* connection_ = nullptr;
    decltype(&dbus_error_init) errorInit_ = nullptr;
    decltype(&dbus_error_is_set) errorIsSet_ = nullptr;
    decltype(&dbus_error_free) errorFree_ = nullptr;
    decltype(&dbus_message_new_method_call) newMethodCall_ = nullptr;
    decltype(&dbus_connection_send_with_reply_and_block) sendBlocking_ = nullptr;
    decltype(&dbus_message_get_args) getArgs_ = nullptr;
    decltype(&dbus_message_unref) unref_ = nullptr;
};

}  // namespace

namespace {
std::mutex testIdleLock;
std::function<uint32_t()> testIdle;
}  // namespace

void SetIdleForTesting(std::function<uint32_t()> idle) {
    std::lock_guard<std::mutex> g(testIdleLock);
    testIdle = std::move(idle);
}

uint32_t IdleMs() {
    {
        std::lock_guard<std::mutex> g(testIdleLock);
        if (testIdle) return testIdle();
    }
    return DesktopIdleMs();
}

uint32_t DesktopIdleMs() {
    // Kept for the process: the display and bus connections stay open between calls.
    static X11Idle* x11 = new X11Idle;
    static DBusIdle* dbus = new DBusIdle;
    uint32_t idle = 0;
    if (x11->Query(idle)) return idle;
    if (dbus->Query(idle)) return idle;
    return kIdleUnknown;
}

}  // namespace zplat
