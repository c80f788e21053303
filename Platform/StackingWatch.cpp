#include "Platform/StackingWatch.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace zplat {

struct StackingWatch::State {
    Display* dpy = nullptr;
    Window root = 0;
    Window window = 0;
    Window top = 0;
    bool error = false;

    // The child of the root that holds the window; 0 when it is gone.
    Window FindTop() {
        Window w = window;
        for (int hops = 0; hops < 64; ++hops) {
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            error = false;
            if (!XQueryTree(dpy, w, &rootReturn, &parent, &children, &count) || error) return 0;
            if (children) XFree(children);
            if (parent == root || parent == 0) return w;
            w = parent;
        }
        return 0;
    }
};

namespace {

// One handler for the process: a window that goes while it is watched costs its request, not
// the process (Xlib's default handler exits). Errors of other connections go to the handler
// it replaced.
std::mutex g_watchLock;
StackingWatch::State* g_watches[16] = {};
XErrorHandler g_previous = nullptr;

int WatchErrorHandler(Display* dpy, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> g(g_watchLock);
        for (StackingWatch::State* s : g_watches)
            if (s && s->dpy == dpy) {
                s->error = true;
                return 0;
            }
    }
    return g_previous ? g_previous(dpy, event) : 0;
}

}  // namespace

std::unique_ptr<StackingWatch> StackingWatch::Create(uint64_t window, const std::string& display) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    if (!name || !*name || window == 0) return nullptr;
    Display* dpy = XOpenDisplay(name);
    if (!dpy) return nullptr;
    std::unique_ptr<StackingWatch> watch(new StackingWatch);
    watch->s_ = std::make_unique<State>();
    State& s = *watch->s_;
    s.dpy = dpy;
    s.root = DefaultRootWindow(dpy);
    s.window = Window(window);
    {
        std::lock_guard<std::mutex> g(g_watchLock);
        bool placed = false;
        for (StackingWatch::State*& slot : g_watches)
            if (!slot) {
                slot = &s;
                placed = true;
                break;
            }
        if (!placed) return nullptr;  // the destructor closes the display
        const XErrorHandler before = XSetErrorHandler(WatchErrorHandler);
        if (before != WatchErrorHandler) g_previous = before;
    }
    s.error = false;
    // The root tells of its children's restacking, the window of its own changes and of being
    // put into a frame.
    XSelectInput(dpy, s.root, SubstructureNotifyMask);
    XSelectInput(dpy, s.window, StructureNotifyMask);
    XSync(dpy, False);
    if (s.error) return nullptr;
    s.top = s.FindTop();
    if (!s.top) return nullptr;
    return watch;
}

StackingWatch::~StackingWatch() {
    if (!s_) return;
    if (s_->dpy) XCloseDisplay(s_->dpy);
    std::lock_guard<std::mutex> g(g_watchLock);
    for (StackingWatch::State*& slot : g_watches)
        if (slot == s_.get()) slot = nullptr;
}

int StackingWatch::Fd() const { return ConnectionNumber(s_->dpy); }

uint64_t StackingWatch::TopLevel() const { return s_->top; }

bool StackingWatch::Drain() {
    State& s = *s_;
    bool changed = false;
    while (XPending(s.dpy)) {
        XEvent e;
        XNextEvent(s.dpy, &e);
        switch (e.type) {
            case ConfigureNotify:
                if (e.xconfigure.window == s.top || e.xconfigure.window == s.window) changed = true;
                break;
            case ReparentNotify:
                if (e.xreparent.window == s.window || e.xreparent.window == s.top) {
                    if (const Window top = s.FindTop()) s.top = top;
                    changed = true;
                }
                break;
            case MapNotify:
                if (e.xmap.window == s.top) changed = true;
                break;
            default: break;
        }
    }
    return changed;
}

}  // namespace zplat
