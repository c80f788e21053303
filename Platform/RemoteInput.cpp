#include "Platform/RemoteInput.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlibint's own helpers, not needed here.
#undef min
#undef max

namespace zplat {

namespace {

// A window that vanished between two questions answers with an error: it is only counted,
// never fatal. The previous handler (the toolkit's) is put back after each call.
thread_local int g_errors = 0;
int CountError(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

class ErrorScope {
public:
    explicit ErrorScope(Display* d) : d_(d), old_(XSetErrorHandler(CountError)) { g_errors = 0; }
    ~ErrorScope() {
        XSync(d_, False);
        XSetErrorHandler(old_);
    }
    bool Failed() {
        XSync(d_, False);
        return g_errors != 0;
    }

private:
    Display* d_;
    int (*old_)(Display*, XErrorEvent*);
};

}  // namespace

struct RemoteInput::State {
    std::mutex lock;
    bool tried = false;
    Display* dpy = nullptr;
    Window root = 0;
    std::set<unsigned> keys;      // keycodes held down by the replay
    std::set<int> buttons;        // buttons held down by the replay
    // Spare keycode → the character it is mapped to now.
    std::map<unsigned, KeySym> spares;
    // Keycodes with no symbols in the map the replay found: the candidates for spares.
    std::vector<unsigned> free;
    size_t nextFree = 0;

    bool Open() {
        if (tried) return dpy != nullptr;
        tried = true;
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') return false;
        dpy = XOpenDisplay(name);
        if (dpy == nullptr) return false;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
            XCloseDisplay(dpy);
            dpy = nullptr;
            return false;
        }
        root = DefaultRootWindow(dpy);
        FindFreeKeycodes();
        return true;
    }

    void FindFreeKeycodes() {
        int low = 0, high = 0;
        XDisplayKeycodes(dpy, &low, &high);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(dpy, KeyCode(low), high - low + 1, &per);
        if (!map) return;
        // From the top: the low keycodes are the keyboard's own keys.
        for (int kc = high; kc >= low; --kc) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && map[(kc - low) * per + i] == NoSymbol;
            if (empty) free.push_back(unsigned(kc));
        }
        XFree(map);
    }

    unsigned ModifierState() {
        Window r = 0, c = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
        return mask;
    }

    void Press(unsigned kc, bool down) {
        XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime);
        if (down) keys.insert(kc);
        else keys.erase(kc);
    }

    Window TopLevel(Window w) {
        while (w != 0 && w != root) {
            Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy, w, &r, &parent, &children, &n)) return 0;
            if (children) XFree(children);
            if (parent == root) return w;
            w = parent;
        }
        return 0;
    }

    bool SameClient(Window a, Window b) {
        // The bits the server leaves to a client for its own resources; the rest name the client.
        const XID mask = reinterpret_cast<struct _XDisplay*>(dpy)->resource_mask;
        return a != 0 && b != 0 && (a & ~mask) == (b & ~mask);
    }

    bool Own(Window w, Window shared) {
        if (w == 0 || shared == 0) return false;
        if (w == shared || SameClient(w, shared)) return true;
        // Inside the shared window, or the window manager's frame around it.
        for (Window p = w; p != 0 && p != root;) {
            if (p == shared) return true;
            Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy, p, &r, &parent, &children, &n)) break;
            if (children) XFree(children);
            p = parent;
        }
        Window owner = 0;
        if (XGetTransientForHint(dpy, w, &owner) && owner != 0 && (owner == shared || SameClient(owner, shared)))
            return true;
        return false;
    }

    // The windows from the root down to the deepest one containing the point.
    std::vector<Window> ChainAt(int x, int y) {
        std::vector<Window> chain;
        Window from = root, child = 0;
        int cx = x, cy = y;
        for (int depth = 0; depth < 32; ++depth) {
            int nx = 0, ny = 0;
            if (!XTranslateCoordinates(dpy, root, from, x, y, &nx, &ny, &child) || child == 0) break;
            chain.push_back(child);
            from = child;
            cx = nx;
            cy = ny;
        }
        (void)cx;
        (void)cy;
        return chain;
    }

    Window ActiveWindow() {
        const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
        if (active != None) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                    Success &&
                data) {
                const Window w = count == 1 && format == 32 ? *reinterpret_cast<Window*>(data) : 0;
                XFree(data);
                if (w != 0) return w;
            }
        }
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        if (focus == None || focus == PointerRoot) return 0;
        return TopLevel(focus);
    }
};

RemoteInput& RemoteInput::Instance() {
    // Lives as long as the process: an overlay may replay while the process exits.
    static RemoteInput* instance = new RemoteInput;
    return *instance;
}

RemoteInput::RemoteInput() : s_(new State) {}

bool RemoteInput::Available() {
    std::lock_guard<std::mutex> g(s_->lock);
    return s_->Open();
}

void RemoteInput::MovePointer(int x, int y) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return;
    XTestFakeMotionEvent(s_->dpy, -1, x, y, CurrentTime);
    XSync(s_->dpy, False);
}

void RemoteInput::Button(int button, bool down) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open() || button < 1 || button > 7) return;
    XTestFakeButtonEvent(s_->dpy, unsigned(button), down ? True : False, CurrentTime);
    if (down) s_->buttons.insert(button);
    else s_->buttons.erase(button);
    XSync(s_->dpy, False);
}

bool RemoteInput::ButtonHeld(int button) {
    std::lock_guard<std::mutex> g(s_->lock);
    return s_->buttons.count(button) != 0;
}

bool RemoteInput::Key(uint32_t keysym, bool down) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return false;
    const KeyCode kc = XKeysymToKeycode(s_->dpy, KeySym(keysym));
    if (kc == 0) return false;
    // A release of a key that is not down would be a stray event for the focused program.
    if (!down && !s_->keys.count(kc)) return true;
    s_->Press(kc, down);
    XSync(s_->dpy, False);
    return true;
}

bool RemoteInput::TypeCharacter(uint32_t codepoint) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return false;
    Display* d = s_->dpy;
    // Latin-1 characters are their own keysyms; the others have the Unicode keysym.
    const KeySym sym = (codepoint >= 0x20 && codepoint <= 0x7E) || (codepoint >= 0xA0 && codepoint <= 0xFF)
                           ? KeySym(codepoint)
                           : KeySym(0x01000000u | codepoint);
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    const int group = st.group;
    int low = 0, high = 0;
    XDisplayKeycodes(d, &low, &high);
    unsigned keycode = 0;
    int level = -1;
    for (int kc = low; kc <= high && level < 0; ++kc)
        for (int l = 0; l < 2; ++l)
            if (XkbKeycodeToKeysym(d, KeyCode(kc), group, l) == sym) {
                keycode = unsigned(kc);
                level = l;
                break;
            }
    bool capsSensitive = false;
    if (level >= 0 && !s_->spares.count(keycode)) {
        KeySym lower = 0, upper = 0;
        XConvertCase(XkbKeycodeToKeysym(d, KeyCode(keycode), group, 0), &lower, &upper);
        // Caps Lock shifts the key only when its two levels are the two cases of a letter.
        capsSensitive = lower != upper && XkbKeycodeToKeysym(d, KeyCode(keycode), group, 1) == upper;
    } else {
        // No key types it: a spare keycode carries it for the stroke. A letter gets both its
        // cases there, so that the key is a letter's key and Caps Lock and Shift act on it as on
        // any other; with one symbol on both levels the sharer's Caps Lock would still turn the
        // letter into its capital.
        KeySym lower = 0, upper = 0;
        XConvertCase(sym, &lower, &upper);
        capsSensitive = lower != upper && (sym == lower || sym == upper);
        const KeySym base = capsSensitive ? lower : sym;
        unsigned spare = 0;
        for (const auto& [kc, mapped] : s_->spares)
            if (mapped == base) spare = kc;
        if (spare == 0) {
            if (s_->free.empty()) return false;
            spare = s_->free[s_->nextFree++ % s_->free.size()];
            KeySym both[2] = {base, capsSensitive ? upper : sym};
            ErrorScope errors(d);
            XChangeKeyboardMapping(d, int(spare), 2, both, 1);
            if (errors.Failed()) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(d, int(spare), 2, none, 1);
                s_->spares.erase(spare);
                return false;
            }
            s_->spares[spare] = base;
        }
        keycode = spare;
        level = capsSensitive && sym == upper ? 1 : 0;
    }
    const unsigned mods = s_->ModifierState();
    const bool shiftDown = (mods & ShiftMask) != 0;
    const bool effective = shiftDown != (capsSensitive && (mods & LockMask) != 0);
    const bool needShift = level == 1;
    const KeyCode shiftL = XKeysymToKeycode(d, XK_Shift_L), shiftR = XKeysymToKeycode(d, XK_Shift_R);
    std::vector<unsigned> lifted;
    bool pressedShift = false;
    if (effective != needShift) {
        // Shift held by this replay goes up for the stroke; else Shift is pressed for it.
        for (const unsigned kc : {unsigned(shiftL), unsigned(shiftR)})
            if (kc != 0 && s_->keys.count(kc)) lifted.push_back(kc);
        if (!lifted.empty())
            for (const unsigned kc : lifted) XTestFakeKeyEvent(d, kc, False, CurrentTime);
        else if (shiftL != 0) {
            XTestFakeKeyEvent(d, shiftL, True, CurrentTime);
            pressedShift = true;
        }
    }
    XTestFakeKeyEvent(d, keycode, True, CurrentTime);
    XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    if (pressedShift) XTestFakeKeyEvent(d, shiftL, False, CurrentTime);
    for (const unsigned kc : lifted) XTestFakeKeyEvent(d, kc, True, CurrentTime);
    XSync(d, False);
    return true;
}

void RemoteInput::ReleaseAll() {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->dpy) return;
    for (const unsigned kc : s_->keys) XTestFakeKeyEvent(s_->dpy, kc, False, CurrentTime);
    for (const int b : s_->buttons) XTestFakeButtonEvent(s_->dpy, unsigned(b), False, CurrentTime);
    s_->keys.clear();
    s_->buttons.clear();
    XFlush(s_->dpy);
}

void RemoteInput::RestoreSpareKeys() {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->dpy || s_->spares.empty()) return;
    ErrorScope errors(s_->dpy);
    for (const auto& [kc, sym] : s_->spares) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(s_->dpy, int(kc), 2, none, 1);
    }
    s_->spares.clear();
}

bool RemoteInput::SpareKeysMapped() {
    std::lock_guard<std::mutex> g(s_->lock);
    return !s_->spares.empty();
}

uint64_t RemoteInput::TopLevelOf(uint64_t window) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return 0;
    ErrorScope errors(s_->dpy);
    return s_->TopLevel(Window(window));
}

uint64_t RemoteInput::ActiveTopLevel() {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return 0;
    ErrorScope errors(s_->dpy);
    return s_->ActiveWindow();
}

bool RemoteInput::IsOwnWindow(uint64_t window, uint64_t shared) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return false;
    ErrorScope errors(s_->dpy);
    return s_->Own(Window(window), Window(shared));
}

bool RemoteInput::PointReaches(int x, int y, uint64_t shared) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return false;
    ErrorScope errors(s_->dpy);
    const std::vector<Window> chain = s_->ChainAt(x, y);
    if (chain.empty()) return false;
    // The top-level under the point decides: the shared window (or its frame), or one of its own.
    for (const Window w : chain)
        if (w == Window(shared)) return true;
    return s_->Own(chain.front(), Window(shared)) || s_->Own(chain.back(), Window(shared));
}

bool RemoteInput::KeysReach(uint64_t shared) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return false;
    ErrorScope errors(s_->dpy);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(s_->dpy, &focus, &revert);
    if (focus == None) return false;
    if (focus == PointerRoot || focus == s_->root) {
        // The keys go to the window under the pointer.
        Window r = 0, c = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(s_->dpy, s_->root, &r, &c, &rx, &ry, &wx, &wy, &mask);
        const std::vector<Window> chain = s_->ChainAt(rx, ry);
        for (const Window w : chain)
            if (w == Window(shared)) return true;
        return !chain.empty() && s_->Own(chain.back(), Window(shared));
    }
    return s_->Own(focus, Window(shared));
}

bool RemoteInput::FocusedTopLevelRect(int& x, int& y, int& w, int& h) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open()) return false;
    ErrorScope errors(s_->dpy);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(s_->dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == s_->root) return false;
    const Window top = s_->TopLevel(focus);
    XWindowAttributes a{};
    if (top == 0 || !XGetWindowAttributes(s_->dpy, top, &a)) return false;
    x = a.x;
    y = a.y;
    w = a.width;
    h = a.height;
    return true;
}

void RemoteInput::StackJustAbove(uint64_t window, uint64_t target) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open() || window == 0 || target == 0) return;
    ErrorScope errors(s_->dpy);
    const Window top = s_->TopLevel(Window(target)), own = s_->TopLevel(Window(window));
    if (top == 0 || own == 0) return;
    // Already there: the window right above the target's is this one.
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(s_->dpy, s_->root, &r, &parent, &children, &n) && children) {
        for (unsigned i = 0; i + 1 < n; ++i)
            if (children[i] == top && children[i + 1] == own) {
                XFree(children);
                return;
            }
        XFree(children);
    }
    XWindowChanges c{};
    c.sibling = top;
    c.stack_mode = Above;
    XConfigureWindow(s_->dpy, own, CWSibling | CWStackMode, &c);
}

void RemoteInput::Activate(uint64_t window) {
    std::lock_guard<std::mutex> g(s_->lock);
    if (!s_->Open() || window == 0) return;
    ErrorScope errors(s_->dpy);
    Display* d = s_->dpy;
    const Window top = s_->TopLevel(Window(window));
    if (top != 0) XRaiseWindow(d, top);
    XRaiseWindow(d, Window(window));
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, s_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, Window(window), &a) && a.map_state == IsViewable)
        XSetInputFocus(d, Window(window), RevertToParent, CurrentTime);
    XSync(d, False);
}

void RemoteInput::Restore(uint64_t window) {
    {
        std::lock_guard<std::mutex> g(s_->lock);
        if (!s_->Open() || window == 0) return;
        ErrorScope errors(s_->dpy);
        XMapRaised(s_->dpy, Window(window));
        XSync(s_->dpy, False);
    }
    Activate(window);
}

}  // namespace zplat
