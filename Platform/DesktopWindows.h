#pragma once
// The desktop's top-level windows as the X server and the window manager describe them: the
// client windows in stacking order, their owner process, title, place, type and owner window.
// Each call opens a connection of its own (libxcb, loaded at run time), so a window that goes
// away while it is read costs only its own entry, and no global error handler is touched.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zplat {

struct DesktopWindow {
    uint64_t id = 0;
    uint32_t pid = 0;     // _NET_WM_PID; 0 when the window names none
    std::string title;    // _NET_WM_NAME, else WM_NAME; UTF-8 as the window gives it
    int x = 0, y = 0;     // on the root window, of the client area
    int width = 0, height = 0;
    bool viewable = false;
    // A window type other than normal or dialog (docks, menus, utility and tool windows).
    bool toolType = false;
    uint64_t transientFor = 0;  // WM_TRANSIENT_FOR
    // The largest _NET_WM_ICON picture, ARGB rows; empty when the window has none.
    std::vector<uint32_t> icon;
    int iconWidth = 0, iconHeight = 0;
};

// The client windows, bottom to top: the window manager's _NET_CLIENT_LIST_STACKING when it
// keeps one, else the root window's mapped children. `display` empty: $DISPLAY. Without
// `icons` the descriptions leave the icon out (its pixels are most of a description's bytes).
std::vector<DesktopWindow> ListDesktopWindows(const std::string& display = {}, bool icons = true);

// The root window of the display's first screen; 0 without a display.
uint64_t DesktopRootWindow(const std::string& display = {});

// Whether `id` is one of the display's client windows (as ListDesktopWindows lists them) and
// viewable; `out` gets its description.
bool FindDesktopWindow(uint64_t id, DesktopWindow& out, const std::string& display = {}, bool icons = true);

// Whether the window manager has minimised `id`: unmapped with its WM_STATE saying iconic.
bool DesktopWindowMinimised(uint64_t id, const std::string& display = {});

// Whether the window manager has maximised `id` both ways (_NET_WM_STATE holds
// _NET_WM_STATE_MAXIMIZED_VERT and _NET_WM_STATE_MAXIMIZED_HORZ).
bool DesktopWindowMaximised(uint64_t id, const std::string& display = {});

// The file name of the process's executable without directory and extension; empty when it
// cannot be read. ProcessImagePath: the whole path.
std::string ProcessImageName(uint32_t pid);
std::string ProcessImagePath(uint32_t pid);
// Whether the process runs as another user than this one; a process that cannot be looked at
// counts as another user's.
bool ProcessOfAnotherUser(uint32_t pid);

// Tells when the desktop's windows change in a way that can move, cover, uncover or bring
// forward a window: a top-level mapped, unmapped, moved, resized or restacked, the window
// manager's active window or client list changed, the keyboard moved to another window, and
// the watched window's own state. On a connection of its own: Fd() turns readable when the X
// server has sent something, and Take() reads all of it and says how many events mattered, so
// that a reader does its work when something changed and not on a clock.
class DesktopWindowChanges {
public:
    explicit DesktopWindowChanges(const std::string& display = {});
    ~DesktopWindowChanges();
    DesktopWindowChanges(const DesktopWindowChanges&) = delete;
    DesktopWindowChanges& operator=(const DesktopWindowChanges&) = delete;
    bool Ok() const;
    int Fd() const;
    // The reader's own window, which it moves, raises and shows itself: its changes are left out.
    void Ignore(uint64_t window);
    // A client window whose own state counts too (_NET_WM_STATE, WM_STATE, its area inside a
    // window manager's frame); 0 for none. One at a time. In force when it returns; events
    // read meanwhile wait for Take, without a wake-up of Fd().
    void Watch(uint64_t window);
    int Take();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace zplat
