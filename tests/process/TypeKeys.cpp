/*
 * Acts on and looks at a test X server as a user would, with Xlib calls. Input takes one of two
 * paths: XSendEvent hands made-up events straight to chosen windows, whatever has the focus, while
 * XTEST feeds the server's own pointer and keyboard, so focus, stacking and grabs decide who
 * receives them. The functions that pick windows start from ViewableTopLevels, whose bottom-first
 * order the hit tests and raises depend on. No connection outlives the call that opened it, so
 * state carried between calls, such as the pointer's position or a held button, lives in the
 * server.
 */
#include "process/TypeKeys.h"

#include "support/WaitUntil.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>
#include <cstdlib>

#include <vector>

namespace zumiproc {

// Null when the server can't be reached; otherwise the caller owns the connection and must close
// it with XCloseDisplay.
Display* OpenTestDisplay(const std::string& display) {
    // Xlib's default error handler ends the process, and a window listed a moment ago may be gone
    // when it is asked about. With this handler such a request merely fails, and callers see it in
    // the return value. The handler holds for the whole process, so the static installs it once,
    // before the first connection opens here.
    static const bool handled = [] {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        return true;
    }();
    (void)handled;
    return XOpenDisplay(display.c_str());
}

namespace {

// Compares the whole title, byte for byte. A window without a name matches nothing, not even an
// empty title.
bool TitleIs(Display* dpy, Window window, const std::string& title) {
    char* name = nullptr;
    if (!XFetchName(dpy, window, &name) || !name) return false;
    const bool same = title == name;
    XFree(name);
    return same;
}

// The process that made `window`, by its _NET_WM_PID (`pidAtom`, None on a server where no
// window ever named one); 0 when it names none.
long WindowPid(Display* dpy, Window window, Atom pidAtom) {
    if (pidAtom == None) return 0;
    long owner = 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    // Xlib hands over format 32 items as C longs, 8 bytes each on a 64-bit system, so the value is
    // read as an unsigned long and not as a 32-bit integer.
    if (XGetWindowProperty(dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) ==
            Success &&
        data && items == 1 && format == 32)
        owner = long(*reinterpret_cast<unsigned long*>(data));
    // Freed outside the test above, since the call can return data that the test turns down.
    if (data) XFree(data);
    return owner;
}

// Lists the root's direct children, bottom of the stack first, as XQueryTree gives them; callers
// walk the list backwards to find the topmost. Unmapped and InputOnly windows are left out, as
// they show nothing. A null `title` takes them all. The list is a snapshot: a window in it may
// close before it is used.
std::vector<Window> ViewableTopLevels(Display* dpy, const std::string* title = nullptr) {
    std::vector<Window> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return shown;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        // The attributes come first in the chain: when the window has gone since the query, the
        // call returns 0 and `a` is not read.
        if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.c_class == InputOutput &&
            (!title || TitleIs(dpy, children[i], *title)))
            shown.push_back(children[i]);
    }
    if (children) XFree(children);
    return shown;
}

// The event goes to `window` whether or not it has the focus, and the server marks it as sent by a
// client. Propagation is on, so if no client selected this event on the window, it is offered to
// the window's ancestors.
void Send(Display* dpy, Window window, int type, unsigned keycode, unsigned state) {
    XKeyEvent e{};
    e.type = type;
    e.display = dpy;
    e.window = window;
    e.root = DefaultRootWindow(dpy);
    e.subwindow = 0;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = keycode;
    e.state = state;
    XSendEvent(dpy, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
}

// The windows are chosen once, before the first character, so one that opens because of the typing
// gets none of the text. Each character reaches every chosen window before the next is sent. True
// means there was a window to type into, not that it took the text.
bool TypeKeysInto(const std::string& display, const std::string* title, const std::string& text) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    const std::vector<Window> windows = ViewableTopLevels(dpy, title);
    for (const char c : text) {
        // Printable ASCII characters are their own keysyms ('a' is 0x61 in both), so only newline
        // and tab need a name. The step through unsigned char keeps bytes above 0x7f from turning
        // into huge, sign-extended values.
        const KeySym sym = c == '\n'   ? XK_Return
                           : c == '\t' ? XK_Tab
                                       : static_cast<KeySym>(static_cast<unsigned char>(c));
        const unsigned keycode = XKeysymToKeycode(dpy, sym);
        // Capitals and symbols such as '@' are the shifted level of their key.
        const bool shifted = XkbKeycodeToKeysym(dpy, keycode, 0, 0) != sym && XkbKeycodeToKeysym(dpy, keycode, 0, 1) == sym;
        // No Shift key is pressed, so the event itself must carry the modifier. On a US layout '@'
        // shares a key with '2': level 0 gives '2', level 1 gives '@', and the state becomes
        // ShiftMask. For '2' level 0 already matches and the state stays 0.
        const unsigned state = shifted ? ShiftMask : 0;
        for (const Window w : windows) {
            Send(dpy, w, KeyPress, keycode, state);
            Send(dpy, w, KeyRelease, keycode, state);
        }
    }
    // Waits until the server has worked through the queued events, so they have been sent on by
    // the time the caller continues.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return !windows.empty();
}

// `x` and `y` count from the window's own top left corner; the root coordinates that the event
// must also carry are worked out by the server.
void SendButton(Display* dpy, Window window, int type, int x, int y) {
    XButtonEvent e{};
    e.type = type;
    e.display = dpy;
    e.window = window;
    e.root = DefaultRootWindow(dpy);
    e.subwindow = 0;
    e.time = CurrentTime;
    e.x = x;
    e.y = y;
    Window child = 0;
    XTranslateCoordinates(dpy, window, e.root, x, y, &e.x_root, &e.y_root, &child);
    e.same_screen = True;
    e.button = Button1;
    // An event's state tells what was held just before it: nothing at the press, button 1 at the
    // release.
    e.state = type == ButtonRelease ? Button1Mask : 0;
    XSendEvent(dpy, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
               reinterpret_cast<XEvent*>(&e));
}

// Every matching window is clicked at the same place relative to itself, so the clicks land at
// different places on the screen. The real pointer doesn't move.
bool ClickInto(const std::string& display, const std::string* title, int x, int y) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    const std::vector<Window> windows = ViewableTopLevels(dpy, title);
    for (const Window w : windows) {
        SendButton(dpy, w, ButtonPress, x, y);
        SendButton(dpy, w, ButtonRelease, x, y);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return !windows.empty();
}

}  // namespace

bool ClickAt(const std::string& display, int x, int y) { return ClickInto(display, nullptr, x, y); }

// Titles need not be unique: each viewable window with this one gets the click.
bool ClickAtIn(const std::string& display, const std::string& title, int x, int y) {
    return ClickInto(display, &title, x, y);
}

// Takes root coordinates. Moving has a core protocol fallback, XWarpPointer, so the result is
// false only when the display can't be opened.
bool MovePointerTo(const std::string& display, int x, int y) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (XTestQueryExtension(dpy, &event, &error, &major, &minor))
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    else
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

// Clicks wherever the pointer happens to be, so MovePointerTo comes first. Without XTEST nothing
// is pressed and the result is false.
bool ClickPointer(const std::string& display) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool present = XTestQueryExtension(dpy, &event, &error, &major, &minor);
    if (present) {
        XTestFakeButtonEvent(dpy, Button1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, Button1, False, CurrentTime);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return present;
}

// Half a click: a call with true needs a later one with false. Moves by MovePointerTo in between
// make a drag whose pace the caller sets.
bool SetPointerButton(const std::string& display, bool down) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool present = XTestQueryExtension(dpy, &event, &error, &major, &minor);
    if (present) XTestFakeButtonEvent(dpy, Button1, down ? True : False, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return present;
}

// Sends the message a window manager sends when its close button is used. It is a request: the
// program may ask the user first or ignore it, and this doesn't wait for the window to go.
bool AskWindowToClose(const std::string& display, const std::string& title) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom remove = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    bool sent = false;
    for (Window w : ViewableTopLevels(dpy, &title)) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(remove);
        e.xclient.data.l[1] = CurrentTime;
        // The send stands before `sent` in the expression; the other way round, the first success
        // would short-circuit the rest and later windows would never be asked.
        sent = XSendEvent(dpy, w, False, NoEventMask, &e) != 0 || sent;
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return sent;
}

// X reports the wheel as buttons, 4 for up and 5 for down, one click a notch. So 3 notches roll
// down with three clicks of Button5, -2 roll up with two of Button4, and 0 only moves the pointer.
bool RollWheel(const std::string& display, int x, int y, int notches) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool present = XTestQueryExtension(dpy, &event, &error, &major, &minor);
    if (present) {
        // The wheel acts on what lies under the pointer, so the move must come before the clicks.
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        const unsigned button = notches > 0 ? Button5 : Button4;
        for (int i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(dpy, button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        }
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return present;
}

bool DragPointer(const std::string& display, int x0, int y0, int x1, int y1) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool present = XTestQueryExtension(dpy, &event, &error, &major, &minor);
    if (present) {
        XTestFakeMotionEvent(dpy, -1, x0, y0, CurrentTime);
        XTestFakeButtonEvent(dpy, Button1, True, CurrentTime);
        // The server takes in the press, and below each step, before the next motion is sent, so
        // the moves don't go out as one batch.
        XSync(dpy, False);
        constexpr int kSteps = 8;
        for (int step = 1; step <= kSteps; ++step) {
            // Multiplying before dividing makes the last step land on the end point exactly. From
            // 100 to 180 the steps are 110, 120 and so on to 180; from 100 to 103 the first two
            // stay at 100, the third gives 101 and the eighth 103.
            XTestFakeMotionEvent(dpy, -1, x0 + (x1 - x0) * step / kSteps, y0 + (y1 - y0) * step / kSteps, CurrentTime);
            XSync(dpy, False);
        }
        XTestFakeButtonEvent(dpy, Button1, False, CurrentTime);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return present;
}

// The last entry is the topmost window. Positions are relative to the root, as these are its
// direct children. A window without a title has an empty one, and one that names no process has
// pid 0.
std::vector<ViewableWindow> ViewableWindowsInStackingOrder(const std::string& display) {
    std::vector<ViewableWindow> out;
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return out;
    // True asks for the atom only if it exists already; otherwise the answer is None, which
    // WindowPid turns into 0.
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    for (const Window w : ViewableTopLevels(dpy)) {
        ViewableWindow v;
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, w, &a)) continue;
        v.x = a.x;
        v.y = a.y;
        v.width = a.width;
        v.height = a.height;
        char* name = nullptr;
        if (XFetchName(dpy, w, &name) && name) v.title = name;
        if (name) XFree(name);
        v.pid = WindowPid(dpy, w, pidAtom);
        out.push_back(v);
    }
    XCloseDisplay(dpy);
    return out;
}

// An empty result can mean no window at that point, a window without a title, or a display that
// can't be opened.
std::string TopmostTitleAt(const std::string& display, int x, int y) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return {};
    const std::vector<Window> windows = ViewableTopLevels(dpy);
    std::string title;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, *it, &a)) continue;
        Window child = 0;
        int wx = 0, wy = 0;
        XTranslateCoordinates(dpy, DefaultRootWindow(dpy), *it, x, y, &wx, &wy, &child);
        // A window 200 wide takes in 0 to 199: the far edge is already outside.
        if (wx < 0 || wy < 0 || wx >= a.width || wy >= a.height) continue;
        char* name = nullptr;
        if (XFetchName(dpy, *it, &name) && name) title = name;
        if (name) XFree(name);
        // The first window hit from the top settles the answer even if it has no title; a titled
        // one beneath it is hidden there and must not be reported.
        break;
    }
    XCloseDisplay(dpy);
    return title;
}

// Looks before it raises, so a stack that is already right stays untouched, and success rests on
// what was seen on top rather than on a raise having been asked for. Each failed look raises
// again, in case something else came up in between.
bool RaiseUntilTopmostAt(const std::string& display, long pid, int x, int y, const std::string& title,
                         std::chrono::milliseconds limit) {
    return zumi_test::WaitUntil(
        [&] {
            if (TopmostTitleAt(display, x, y) == title) return true;
            RaiseWindowsOf(display, pid);
            return false;
        },
        limit, std::chrono::milliseconds(50));
}

// Unlike ClickAt, takes screen coordinates and clicks one window only. With a borderless window at
// (300, 200), a click at (350, 260) reaches it as (50, 60). False when the point lies on the bare
// root.
bool ClickAtScreen(const std::string& display, int x, int y) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    // The topmost viewable window under the point takes the click (children come bottom first).
    const std::vector<Window> windows = ViewableTopLevels(dpy);
    Window target = 0;
    int localX = 0, localY = 0;
    for (auto it = windows.rbegin(); it != windows.rend() && !target; ++it) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, *it, &a)) continue;
        Window child = 0;
        int wx = 0, wy = 0;
        XTranslateCoordinates(dpy, DefaultRootWindow(dpy), *it, x, y, &wx, &wy, &child);
        if (wx >= 0 && wy >= 0 && wx < a.width && wy < a.height) {
            target = *it;
            localX = wx;
            localY = wy;
        }
    }
    if (target) {
        SendButton(dpy, target, ButtonPress, localX, localY);
        SendButton(dpy, target, ButtonRelease, localX, localY);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return target != 0;
}

// `keyName` is an X keysym name, such as "Return" or "Escape". The events carry no modifiers and
// go to every viewable top-level window, focused or not. An unknown name fails before a connection
// is opened.
bool PressKey(const std::string& display, const std::string& keyName, int times) {
    const KeySym sym = XStringToKeysym(keyName.c_str());
    if (sym == NoSymbol) return false;
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    const std::vector<Window> windows = ViewableTopLevels(dpy);
    const unsigned keycode = XKeysymToKeycode(dpy, sym);
    for (int i = 0; i < times; ++i)
        for (const Window w : windows) {
            Send(dpy, w, KeyPress, keycode, 0);
            Send(dpy, w, KeyRelease, keycode, 0);
        }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return !windows.empty() && keycode != 0;
}

// Presses the key on the server's keyboard, so the window with the focus gets it;
// WaitForKeyboardFocus can make sure of that first. True says the key was struck, not that a
// window took it.
bool StrikeKey(const std::string& display, const std::string& keyName, int times) {
    const KeySym sym = XStringToKeysym(keyName.c_str());
    if (sym == NoSymbol) return false;
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool present = XTestQueryExtension(dpy, &event, &error, &major, &minor);
    const unsigned keycode = XKeysymToKeycode(dpy, sym);
    if (present && keycode != 0)
        for (int i = 0; i < times; ++i) {
            XTestFakeKeyEvent(dpy, keycode, True, CurrentTime);
            XTestFakeKeyEvent(dpy, keycode, False, CurrentTime);
        }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return present && keycode != 0;
}

// Keys go down in the given order and come up in reverse, as fingers do: for "Control_L", "c" that
// is Control down, c down, c up, Control up. Modifiers must therefore be named first.
bool StrikeChord(const std::string& display, const std::vector<std::string>& keyNames) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    bool ok = XTestQueryExtension(dpy, &event, &error, &major, &minor);
    std::vector<unsigned> codes;
    for (const std::string& name : keyNames) {
        const KeySym sym = XStringToKeysym(name.c_str());
        const unsigned code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        // All names are resolved before the first press, so one without a key fails the whole
        // chord and leaves no key held down.
        ok = ok && code != 0;
        codes.push_back(code);
    }
    if (ok) {
        for (unsigned code : codes) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return ok;
}

namespace {

// Waits up to `timeoutMs` until the top-level window holding the keyboard focus is one
// `wanted` takes.
template <typename Wanted>
bool WaitForFocusIn(const std::string& display, int timeoutMs, const Wanted& wanted) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    bool focused = false;
    // Looks first and sleeps after, so 0 still gives one look and 120 gives three, at 0, 50 and
    // 100. Only the sleeps are counted; time spent on requests comes on top.
    for (int waited = 0; !focused && waited <= timeoutMs; waited += 50) {
        Window focus = 0;
        int revert = 0;
        // The answer may also be None or PointerRoot, the constants 0 and 1, which are not
        // windows; the walk below starts only above them.
        XGetInputFocus(dpy, &focus, &revert);
        // The focus may sit on a child of the top-level window: walk up to the root's child.
        for (Window w = focus; w > PointerRoot && !focused;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            // A window that vanished during the walk ends this look only; the next one asks for
            // the focus afresh.
            if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == root) focused = wanted(dpy, w);
            w = parent == root ? 0 : parent;
        }
        if (!focused) usleep(50 * 1000);
    }
    XCloseDisplay(dpy);
    return focused;
}

}  // namespace

bool WaitForKeyboardFocus(const std::string& display, const std::string& title, int timeoutMs) {
    return WaitForFocusIn(display, timeoutMs, [&](Display* dpy, Window w) { return TitleIs(dpy, w, title); });
}

// `pid` must not be 0, the value WindowPid also gives for a window that names no process.
bool WaitForKeyboardFocusOf(const std::string& display, long pid, int timeoutMs) {
    return WaitForFocusIn(display, timeoutMs, [&](Display* dpy, Window w) {
        // The atom is looked up at every check, as it may not exist until a program that starts
        // during the wait creates it.
        return WindowPid(dpy, w, XInternAtom(dpy, "_NET_WM_PID", True)) == pid;
    });
}

// Asks the clipboard's owner to convert its content to UTF-8 and store it in a property of a
// window made for this, then reads it there. The owner has to be running and handling events to
// answer. No owner, a refusal and a timeout all give an empty string.
std::string ReadClipboard(const std::string& display, int timeoutMs) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return {};
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom target = XInternAtom(dpy, "ZUMI_TEST_CLIPBOARD", False);
    std::string text;
    if (XGetSelectionOwner(dpy, clipboard) != 0) {
        // The reply needs a window to be addressed to; this one is never mapped, so it doesn't
        // show up on the screen or in ViewableTopLevels.
        const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(dpy, clipboard, utf8, target, window, CurrentTime);
        XFlush(dpy);
        bool answered = false;
        for (int waited = 0; !answered && waited <= timeoutMs;) {
            XEvent event;
            if (XCheckTypedWindowEvent(dpy, window, SelectionNotify, &event)) {
                answered = true;
                if (event.xselection.property == 0) break;  // refused
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char* data = nullptr;
                // The length counts 32-bit units, so up to 64 MiB are read in one go. True deletes
                // the property once it has been read to its end.
                if (XGetWindowProperty(dpy, window, target, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items,
                                       &left, &data) == Success &&
                    data) {
                    // Format 8 means plain bytes, with `items` as their number, so zero bytes
                    // within the text survive. A reply in another format, such as the INCR notice
                    // that starts a piecewise transfer, leaves the text empty.
                    if (format == 8) text.assign(reinterpret_cast<const char*>(data), items);
                    XFree(data);
                }
            } else {
                usleep(20 * 1000);
                waited += 20;
            }
        }
        XDestroyWindow(dpy, window);
    }
    XCloseDisplay(dpy);
    return text;
}

bool TypeKeys(const std::string& display, const std::string& text) { return TypeKeysInto(display, nullptr, text); }

// Bottom of the stack first; a window without a title still gets an entry, an empty one, so the
// entries match the windows in number.
std::vector<std::string> ViewableWindowTitles(const std::string& display) {
    std::vector<std::string> titles;
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return titles;
    for (const Window w : ViewableTopLevels(dpy)) {
        char* name = nullptr;
        titles.push_back(XFetchName(dpy, w, &name) && name ? name : "");
        if (name) XFree(name);
    }
    XCloseDisplay(dpy);
    return titles;
}

bool TypeKeysTo(const std::string& display, const std::string& title, const std::string& text) {
    return TypeKeysInto(display, &title, text);
}

// Raising in bottom-first order keeps the process's windows in the same order among themselves
// while lifting them above the others. If a rectangle is given, the smallest window that holds all
// of it ends on top: with 800 x 600 and 300 x 200 both around it, the areas 480000 and 60000 pick
// the second. True needs only one raised window, not one that holds the rectangle.
bool RaiseWindowsOf(const std::string& display, long pid, int x, int y, int width, int height) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    bool raised = false;
    Window holder = None;
    long holderArea = 0;
    for (Window w : ViewableTopLevels(dpy)) {
        if (pidAtom == None) break;
        if (WindowPid(dpy, w, pidAtom) == pid) {
            XRaiseWindow(dpy, w);
            raised = true;
            // Top-level windows without a window manager sit straight on the root.
            XWindowAttributes a;
            if (width > 0 && XGetWindowAttributes(dpy, w, &a) && x >= a.x && x + width <= a.x + a.width && y >= a.y &&
                y + height <= a.y + a.height && (holder == None || long(a.width) * a.height < holderArea)) {
                holder = w;
                holderArea = long(a.width) * a.height;
            }
        }
    }
    // Comes after the loop, since any later raise there would cover it again.
    if (holder != None) XRaiseWindow(dpy, holder);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return raised;
}

// The whole process comes up first, then the titled windows above its others. When no title
// matches the result is false, though the process's windows have been raised by then.
bool RaiseWindowOf(const std::string& display, long pid, const std::string& title) {
    if (!RaiseWindowsOf(display, pid)) return false;
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    bool raised = false;
    for (Window w : ViewableTopLevels(dpy)) {
        if (pidAtom == None || WindowPid(dpy, w, pidAtom) != pid) continue;
        char* name = nullptr;
        const bool titled = XFetchName(dpy, w, &name) && name && title == name;
        if (name) XFree(name);
        if (titled) {
            XRaiseWindow(dpy, w);
            raised = true;
        }
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return raised;
}

// Picks the smallest window of the process that holds the rectangle, as RaiseWindowsOf does; of
// two equal ones the lower in the stack wins, as only a smaller area replaces the choice.
bool MinimiseWindowOf(const std::string& display, long pid, int x, int y, int width, int height) {
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return false;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    Window holder = None;
    long holderArea = 0;
    for (Window w : ViewableTopLevels(dpy)) {
        if (pidAtom == None || WindowPid(dpy, w, pidAtom) != pid) continue;
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, w, &a) && x >= a.x && x + width <= a.x + a.width && y >= a.y &&
            y + height <= a.y + a.height && (holder == None || long(a.width) * a.height < holderArea)) {
            holder = w;
            holderArea = long(a.width) * a.height;
        }
    }
    if (holder != None) {
        // Does a window manager's part: WM_STATE is set to IconicState (3) with no icon window
        // (0). It is written before the unmap, so a program that reads it on learning of the unmap
        // finds itself minimised rather than withdrawn.
        const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
        // Longs, because Xlib expects format 32 data in that type whatever its size.
        const long words[2] = {3, 0};
        XChangeProperty(dpy, holder, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(words),
                        2);
        XUnmapWindow(dpy, holder);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return holder != None;
}

// Describes each window as title and size, such as "Settings (640 x 480)". Windows narrower than
// 200 or lower than 100 are left out, so an empty list doesn't prove that the process shows
// nothing.
std::vector<std::string> WindowsOf(const std::string& display, long pid) {
    std::vector<std::string> out;
    Display* dpy = OpenTestDisplay(display);
    if (!dpy) return out;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    for (Window w : ViewableTopLevels(dpy)) {
        if (pidAtom == None) break;
        XWindowAttributes a;
        if (WindowPid(dpy, w, pidAtom) == pid && XGetWindowAttributes(dpy, w, &a) && a.width >= 200 && a.height >= 100) {
            char* name = nullptr;
            const std::string title = XFetchName(dpy, w, &name) && name ? name : "";
            if (name) XFree(name);
            out.push_back(title + " (" + std::to_string(a.width) + " x " + std::to_string(a.height) + ")");
        }
    }
    XCloseDisplay(dpy);
    return out;
}

}  // namespace zumiproc
