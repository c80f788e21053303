#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <libyuv.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <map>
#include <mutex>

#include "Tools/Debug/zumiLog.h"

struct ZumiX11AppshareInputPullImpl::State {
    Display* dpy = nullptr;
    Window root = 0;
    Window window = 0;  // 0: the desktop
    unsigned long clientMask = 0;  // the bits of an id that name the client which made it
    bool error = false;  // a request failed since the flag was last cleared
    bool lost = false;   // the connection is gone
    bool shm = false;
    XShmSegmentInfo shmInfo{};
    XImage* image = nullptr;
    bool haveVisible = false;
    ZumiAppshareRegion visible;
    std::vector<uint8_t> frame;
    int32_t frameWidth = 0, frameHeight = 0;
    bool loggedFormat = false;
};

namespace {

// Xlib's error handler is one for the process: it finds the capture whose connection failed
// and marks it, and hands the errors of any other connection to the handler it replaced.
std::mutex g_x11CaptureMutex;
std::map<Display*, ZumiX11AppshareInputPullImpl::State*> g_x11Captures;
XErrorHandler g_x11PreviousHandler = nullptr;
std::once_flag g_x11HandlerOnce;

int X11CaptureErrorHandler(Display* dpy, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> g(g_x11CaptureMutex);
        auto it = g_x11Captures.find(dpy);
        if (it != g_x11Captures.end()) {
            it->second->error = true;
            return 0;
        }
    }
    return g_x11PreviousHandler ? g_x11PreviousHandler(dpy, event) : 0;
}

// A lost connection: Xlib calls the I/O error handler (whose default exits), then the
// connection's exit handler (whose default exits too). For a capture's connection both return.
XIOErrorHandler g_x11PreviousIOHandler = nullptr;

int X11CaptureIOErrorHandler(Display* dpy) {
    {
        std::lock_guard<std::mutex> g(g_x11CaptureMutex);
        if (g_x11Captures.count(dpy)) return 0;
    }
    return g_x11PreviousIOHandler ? g_x11PreviousIOHandler(dpy) : 0;
}

void X11CaptureConnectionLost(Display*, void* data) {
    static_cast<ZumiX11AppshareInputPullImpl::State*>(data)->lost = true;
    zumiLog("ZumiX11AppshareInputPullImpl: the X connection was lost, the capture ends", 0);
}

ZumiAppshareRect IntersectRects(const ZumiAppshareRect& a, const ZumiAppshareRect& b) {
    ZumiAppshareRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                       std::min(a.bottom, b.bottom)};
    if (r.Empty()) return {};
    return r;
}

}  // namespace

ZumiAppshareRegion::ZumiAppshareRegion(const ZumiAppshareRect& r) {
    if (!r.Empty()) m_rects.push_back(r);
}

void ZumiAppshareRegion::Subtract(const ZumiAppshareRect& cut) {
    if (cut.Empty()) return;
    std::vector<ZumiAppshareRect> out;
    out.reserve(m_rects.size() + 4);
    for (const auto& r : m_rects) {
        const ZumiAppshareRect c = IntersectRects(r, cut);
        if (c.Empty()) {
            out.push_back(r);
            continue;
        }
        // The bands above and below the cut, then the parts left and right of it.
        if (r.top < c.top) out.push_back({r.left, r.top, r.right, c.top});
        if (c.bottom < r.bottom) out.push_back({r.left, c.bottom, r.right, r.bottom});
        if (r.left < c.left) out.push_back({r.left, c.top, c.left, c.bottom});
        if (c.right < r.right) out.push_back({c.right, c.top, r.right, c.bottom});
    }
    m_rects = std::move(out);
}

void ZumiAppshareRegion::Intersect(const ZumiAppshareRect& clip) {
    std::vector<ZumiAppshareRect> out;
    for (const auto& r : m_rects) {
        const ZumiAppshareRect c = IntersectRects(r, clip);
        if (!c.Empty()) out.push_back(c);
    }
    m_rects = std::move(out);
}

void ZumiAppshareRegion::Offset(int32_t dx, int32_t dy) {
    for (auto& r : m_rects) r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void ZumiAppshareCaptureSize(int32_t width, int32_t height, const ZumiAppshareRect& region, int32_t& w, int32_t& h) {
    // In 64 bits: the region comes from the share's overlay as four plain numbers, and an edge
    // near the 32-bit limits must give a size out of range (held at the limit), not a wrapped one.
    const auto side = [](int64_t extent, int64_t end, int64_t start) {
        const int64_t size = (end > 0 ? std::min(extent, end) : extent + end) - start;
        return static_cast<int32_t>(std::clamp<int64_t>(size, INT32_MIN, INT32_MAX));
    };
    w = side(width, region.right, region.left);
    h = side(height, region.bottom, region.top);
}

const uint8_t* CAppShareTextureHelper::Resize(const uint8_t* pixels, int32_t srcStride, int32_t srcWidth,
                                              int32_t srcHeight, const ZumiAppshareRect& src, int32_t dstWidth,
                                              int32_t dstHeight) {
    // Row sizes in 64 bits: a width of four bytes a pixel past 2^31 must not wrap into a
    // small row that passes the stride check, and the scaler takes the destination row in 32.
    constexpr int64_t kMaxRowBytes = INT32_MAX;
    if (!pixels || srcWidth <= 0 || srcHeight <= 0 || int64_t{srcStride} < int64_t{srcWidth} * 4 || dstWidth <= 0 ||
        dstHeight <= 0 || int64_t{dstWidth} * 4 > kMaxRowBytes || src.Empty() || src.left < 0 || src.top < 0 ||
        src.right > srcWidth || src.bottom > srcHeight)
        return nullptr;
    const size_t size = static_cast<size_t>(dstWidth) * 4 * static_cast<size_t>(dstHeight);
    if (m_buffer.size() != size) m_buffer.resize(size);
    const uint8_t* from = pixels + static_cast<size_t>(src.top) * srcStride + static_cast<size_t>(src.left) * 4;
    if (libyuv::ARGBScale(from, srcStride, src.Width(), src.Height(), m_buffer.data(), dstWidth * 4, dstWidth,
                          dstHeight, libyuv::kFilterBilinear) != 0)
        return nullptr;
    return m_buffer.data();
}

namespace {

// A connection of the capture's own, its errors and its loss reported to s instead of ending
// the process. False when the display cannot be opened.
bool X11OpenCaptureConnection(ZumiX11AppshareInputPullImpl::State& s, const std::string& display, unsigned long window) {
    std::call_once(g_x11HandlerOnce, [] {
        XInitThreads();
        g_x11PreviousHandler = XSetErrorHandler(X11CaptureErrorHandler);
        g_x11PreviousIOHandler = XSetIOErrorHandler(X11CaptureIOErrorHandler);
    });
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!dpy) {
        zumiLog("ZumiX11AppshareInput: cannot open the X display \"" + display + "\"", 0);
        return false;
    }
    s.dpy = dpy;
    s.root = DefaultRootWindow(dpy);
    s.window = window;
    // Ids a client makes share the bits outside the server's resource mask.
    s.clientMask = ~static_cast<unsigned long>(xcb_get_setup(XGetXCBConnection(dpy))->resource_id_mask);
    {
        std::lock_guard<std::mutex> g(g_x11CaptureMutex);
        g_x11Captures[dpy] = &s;
    }
    XSetIOErrorExitHandler(dpy, X11CaptureConnectionLost, &s);
    s.shm = XShmQueryExtension(dpy);
    return true;
}

void X11CloseCaptureConnection(ZumiX11AppshareInputPullImpl::State& s) {
    if (!s.dpy) return;
    if (s.image) {
        if (s.shm && !s.lost) XShmDetach(s.dpy, &s.shmInfo);
        XDestroyImage(s.image);
        if (s.shm) shmdt(s.shmInfo.shmaddr);
        s.image = nullptr;
    }
    if (s.lost) {
        // Xlib may still hold the lost connection's lock from the request that failed, and
        // XCloseDisplay would wait for it for ever: the connection is kept, unused, instead.
        static std::vector<Display*> lostConnections;
        std::lock_guard<std::mutex> g(g_x11CaptureMutex);
        lostConnections.push_back(s.dpy);
    } else {
        XCloseDisplay(s.dpy);  // outside the lock: its errors go through the handlers, which take it
    }
    std::lock_guard<std::mutex> g(g_x11CaptureMutex);
    // Another connection may have been given the same address since: only our own entry goes.
    auto it = g_x11Captures.find(s.dpy);
    if (it != g_x11Captures.end() && it->second == &s) g_x11Captures.erase(it);
    s.dpy = nullptr;
}

}  // namespace

std::unique_ptr<ZumiX11AppshareInputPullImpl> ZumiX11AppshareInputPullImpl::Create(const std::string& display,
                                                                                   unsigned long window) {
    std::unique_ptr<ZumiX11AppshareInputPullImpl> impl(new ZumiX11AppshareInputPullImpl);
    impl->m_state = std::make_unique<State>();
    if (!X11OpenCaptureConnection(*impl->m_state, display, window)) return nullptr;
    return impl;
}

ZumiX11AppshareInputPullImpl::~ZumiX11AppshareInputPullImpl() { X11CloseCaptureConnection(*m_state); }

bool ZumiX11AppshareInputPullImpl::ConnectionLost() const { return m_state->lost; }

void ZumiX11AppshareInputPullImpl::ScreenSize(int32_t& width, int32_t& height) const {
    width = height = 0;
    if (m_state->lost) return;
    width = DisplayWidth(m_state->dpy, DefaultScreen(m_state->dpy));
    height = DisplayHeight(m_state->dpy, DefaultScreen(m_state->dpy));
}

bool ZumiX11AppshareInputPullImpl::WindowRect(ZumiAppshareRect& out) {
    State& s = *m_state;
    if (s.lost) return false;
    if (!s.window) {
        int32_t w, h;
        ScreenSize(w, h);
        out = {0, 0, w, h};
        return true;
    }
    s.error = false;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(s.dpy, s.window, &a) || s.error || s.lost || a.map_state != IsViewable) return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(s.dpy, s.window, s.root, 0, 0, &x, &y, &child) || s.error || s.lost) return false;
    out = {x, y, x + a.width, y + a.height};
    return true;
}

bool ZumiX11AppshareInputPullImpl::Capture(const ZumiAppshareRect& region, const FrameFn& deliver) {
    if (m_state->lost) return false;
    return m_state->window ? CaptureWindow(region, deliver) : CaptureDesktop(region, deliver);
}

namespace {

// Copies area of the drawable into s.image (a shared-memory image while the server allows it).
bool X11GrabInto(ZumiX11AppshareInputPullImpl::State& s, Drawable drawable, Visual* visual, int depth,
                 const ZumiAppshareRect& area) {
    const int32_t w = area.Width(), h = area.Height();
    s.error = false;
    if (s.shm) {
        if (!s.image || s.image->width != w || s.image->height != h) {
            if (s.image) {
                XShmDetach(s.dpy, &s.shmInfo);
                XDestroyImage(s.image);
                shmdt(s.shmInfo.shmaddr);
                s.image = nullptr;
            }
            XImage* image = XShmCreateImage(s.dpy, visual, depth, ZPixmap, nullptr, &s.shmInfo, w, h);
            if (!image) return false;
            s.shmInfo.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
            if (s.shmInfo.shmid < 0) {
                XDestroyImage(image);
                return false;
            }
            s.shmInfo.shmaddr = image->data = static_cast<char*>(shmat(s.shmInfo.shmid, nullptr, 0));
            s.shmInfo.readOnly = False;
            const bool attached = XShmAttach(s.dpy, &s.shmInfo);
            XSync(s.dpy, False);
            // Marked for removal at once: it goes when both sides have detached, even after a crash.
            shmctl(s.shmInfo.shmid, IPC_RMID, nullptr);
            if (!attached || s.error || s.lost) {
                XDestroyImage(image);
                shmdt(s.shmInfo.shmaddr);
                zumiLog("ZumiX11AppshareInputPullImpl: the shared-memory image failed, plain copies from now on", 1);
                s.shm = false;
                s.error = false;
            } else {
                s.image = image;
            }
        }
        if (s.shm) {
            const bool ok = XShmGetImage(s.dpy, drawable, s.image, area.left, area.top, AllPlanes);
            return ok && !s.error && !s.lost;
        }
    }
    if (s.image) XDestroyImage(s.image);
    s.image = XGetImage(s.dpy, drawable, area.left, area.top, w, h, AllPlanes, ZPixmap);
    return s.image && !s.error && !s.lost;
}

// Whether the window is one of this process's (its _NET_WM_PID).
bool X11OwnWindow(ZumiX11AppshareInputPullImpl::State& s, Window w) {
    static const long self = static_cast<long>(::getpid());
    const Atom pidAtom = XInternAtom(s.dpy, "_NET_WM_PID", True);
    if (pidAtom == None) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    s.error = false;
    const bool read = XGetWindowProperty(s.dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                         &data) == Success &&
                      !s.error && type == XA_CARDINAL && format == 32 && count == 1 && data;
    const bool own = read && *reinterpret_cast<const long*>(data) == self;
    if (data) XFree(data);
    s.error = false;
    return own;
}

}  // namespace

bool ZumiX11AppshareInputPullImpl::GrabRoot(const ZumiAppshareRect& area) {
    State& s = *m_state;
    const int screen = DefaultScreen(s.dpy);
    return X11GrabInto(s, s.root, DefaultVisual(s.dpy, screen), DefaultDepth(s.dpy, screen), area);
}

bool ZumiX11AppshareInputPullImpl::CaptureDesktop(const ZumiAppshareRect& region, const FrameFn& deliver) {
    int32_t sw, sh;
    ScreenSize(sw, sh);
    const ZumiAppshareRect area = IntersectRects(region, {0, 0, sw, sh});
    if (area.Empty() || !GrabRoot(area)) return false;
    XImage* image = m_state->image;
    if (image->bits_per_pixel != 32) {
        if (!m_state->loggedFormat)
            zumiLog("ZumiX11AppshareInputPullImpl: the screen has " + std::to_string(image->bits_per_pixel) +
                        " bits a pixel, only 32 are captured", 0);
        m_state->loggedFormat = true;
        return false;
    }
    deliver(area.Width(), area.Height(), reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line);
    return true;
}

bool ZumiX11AppshareInputPullImpl::VisibleRegion(const ZumiAppshareRect& window, const ZumiAppshareRect& area,
                                                 ZumiAppshareRegion& out) {
    State& s = *m_state;
    int32_t sw, sh;
    ScreenSize(sw, sh);
    out = ZumiAppshareRegion(IntersectRects(area, {0, 0, sw, sh}));
    (void)window;
    s.error = false;
    // The shared window's top-level: the child of the root it lives in (a window manager's frame).
    Window top = s.window;
    for (;;) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(s.dpy, top, &rootReturn, &parent, &children, &count) || s.error || s.lost) return false;
        if (children) XFree(children);
        if (parent == s.root || parent == 0) break;
        top = parent;
    }
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(s.dpy, s.root, &rootReturn, &parent, &children, &count) || s.error || s.lost) return false;
    // Children come bottom first: every window after the shared one lies above it.
    bool above = false;
    for (unsigned int i = 0; i < count; ++i) {
        const Window w = children[i];
        if (!above) {
            above = w == top;
            continue;
        }
        s.error = false;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(s.dpy, w, &a) || s.error) continue;  // gone meanwhile
        if (a.map_state != IsViewable) continue;
        // The shared program's own menus and tooltips, and dialogs owned by the shared
        // window, belong to the share.
        if (a.override_redirect && (w & s.clientMask) == (s.window & s.clientMask)) continue;
        // This program's own windows over the share (the sharer's frame, toolbar and drawing
        // layer) are shared as they show: cut out, they would freeze what lies beneath them
        // (the whole drawing layer's rectangle, the toolbar's band) for the viewers. The
        // drawings in the picture are marked as already there, so viewers do not draw them again.
        if (a.override_redirect && X11OwnWindow(s, w)) continue;
        Window owner = 0;
        if (XGetTransientForHint(s.dpy, w, &owner) && !s.error && (owner == s.window || owner == top)) continue;
        out.Subtract({a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width});
    }
    if (children) XFree(children);
    s.error = false;
    out.Offset(-area.left, -area.top);
    return !s.lost;
}

bool ZumiX11AppshareInputPullImpl::CaptureWindow(const ZumiAppshareRect& region, const FrameFn& deliver) {
    State& s = *m_state;
    ZumiAppshareRect window;
    if (!WindowRect(window)) return false;
    int32_t w, h;
    ZumiAppshareCaptureSize(window.Width(), window.Height(), region, w, h);
    if (w <= 0 || h <= 0) return false;
    const ZumiAppshareRect area{window.left + region.left, window.top + region.top, window.left + region.left + w,
                                window.top + region.top + h};
    ZumiAppshareRegion before;
    if (!VisibleRegion(window, area, before)) return false;
    if (!s.haveVisible || !(before == s.visible)) {
        s.visible = std::move(before);
        s.haveVisible = true;
        return false;
    }
    if (s.frameWidth != w || s.frameHeight != h) {
        s.frameWidth = w;
        s.frameHeight = h;
        s.frame.assign(static_cast<size_t>(w) * 4 * h, 0);
    }
    int32_t sw, sh;
    ScreenSize(sw, sh);
    const ZumiAppshareRect onScreen = IntersectRects(area, {0, 0, sw, sh});
    if (!s.visible.Rects().empty()) {
        if (!GrabRoot(onScreen)) return false;
        XImage* image = s.image;
        if (image->bits_per_pixel != 32) return false;
        const int32_t dx = onScreen.left - area.left, dy = onScreen.top - area.top;
        for (const auto& r : s.visible.Rects()) {
            for (int32_t y = r.top; y < r.bottom; ++y) {
                const uint8_t* from = reinterpret_cast<const uint8_t*>(image->data) +
                                      static_cast<size_t>(y - dy) * image->bytes_per_line +
                                      static_cast<size_t>(r.left - dx) * 4;
                std::memcpy(s.frame.data() + (static_cast<size_t>(y) * w + r.left) * 4, from,
                            static_cast<size_t>(r.Width()) * 4);
            }
        }
    }
    ZumiAppshareRegion after;
    if (!VisibleRegion(window, area, after)) return false;
    if (!(after == s.visible)) {
        s.visible = std::move(after);
        return false;
    }
    deliver(w, h, s.frame.data(), w * 4);
    return true;
}

bool ZumiX11AppsharePushAvailable(const std::string& display) {
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!dpy) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    bool push = XCompositeQueryExtension(dpy, &event, &error) && XCompositeQueryVersion(dpy, &major, &minor) &&
                (major > 0 || minor >= 2);
    push = push && XDamageQueryExtension(dpy, &event, &error);
    XCloseDisplay(dpy);
    return push;
}

struct ZumiX11AppshareInputPushImpl::Worker {
    ZumiX11AppshareInputPullImpl::State s;
    FrameFn deliver;
    Damage damage = 0;
    int damageEvent = 0;
    Pixmap pixmap = 0;  // the window's content, 0 for the desktop
    Visual* visual = nullptr;
    int depth = 0;
    bool renamePixmap = false;
    CAppShareTextureHelper crop;  // the window's shared part out of its pixmap
    std::mutex mutex;  // guards region and fps
    ZumiAppshareRect region;
    float fps = 5.0f;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::atomic<bool> lost{false};
    std::thread thread;
    // Pacing: a frame is handed on no sooner than holdUntil; delivered says when the last one
    // was, copyTime how long its copy took.
    std::chrono::steady_clock::time_point holdUntil{}, delivered{}, copyStart{};
    std::chrono::steady_clock::duration copyTime{};

    bool Send();
    // Hands a copied frame on, at holdUntil at the earliest.
    void Hand(int32_t w, int32_t h, const uint8_t* rows, int32_t stride);
    void Run();
};

void ZumiX11AppshareInputPushImpl::Worker::Hand(int32_t w, int32_t h, const uint8_t* rows, int32_t stride) {
    const auto copied = std::chrono::steady_clock::now();
    if (copied < holdUntil) std::this_thread::sleep_until(holdUntil);
    delivered = std::chrono::steady_clock::now();
    copyTime = copied - copyStart;
    deliver(w, h, rows, stride);
}

// Copies the shared part of the window's pixmap (or of the root) and delivers it.
bool ZumiX11AppshareInputPushImpl::Worker::Send() {
    copyStart = std::chrono::steady_clock::now();
    ZumiAppshareRect r;
    {
        std::lock_guard<std::mutex> g(mutex);
        r = region;
    }
    s.error = false;
    Drawable from = s.root;
    ZumiAppshareRect area;
    if (s.window) {
        if (renamePixmap || !pixmap) {
            // A resized window has a new pixmap: the old name still shows the old size.
            if (pixmap) XFreePixmap(s.dpy, pixmap);
            pixmap = XCompositeNameWindowPixmap(s.dpy, s.window);
            renamePixmap = false;
        }
        Window root = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depthReturn = 0;
        if (!XGetGeometry(s.dpy, pixmap, &root, &x, &y, &w, &h, &border, &depthReturn) || s.error) {
            pixmap = 0;  // the window is gone or unmapped: its pixmap went with it
            return false;
        }
        // The pixmap holds the window's X border too; what is shared (and where the viewer's
        // clicks and drawings are placed) is the area inside it, as the window's own
        // coordinates and the sharer's frame count it.
        unsigned int cwWindow = 0, chWindow = 0, windowBorder = 0;
        if (!XGetGeometry(s.dpy, s.window, &root, &x, &y, &cwWindow, &chWindow, &windowBorder, &depthReturn) ||
            s.error)
            return false;
        const int32_t b = static_cast<int32_t>(windowBorder);
        const int32_t inner = static_cast<int32_t>(w) - 2 * b, innerH = static_cast<int32_t>(h) - 2 * b;
        if (inner <= 0 || innerH <= 0) return false;
        int32_t cw, ch;
        ZumiAppshareCaptureSize(inner, innerH, r, cw, ch);
        if (cw <= 0 || ch <= 0 || r.left < 0 || r.top < 0) return false;
        // The whole pixmap is read as the server composes it, and the shared part is cut out
        // of it on our side: the frame's crop to the shared area.
        const ZumiAppshareRect whole{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
        if (!X11GrabInto(s, pixmap, visual, depth, whole) || s.image->bits_per_pixel != 32) return false;
        const ZumiAppshareRect shared{b + r.left, b + r.top, b + r.left + cw, b + r.top + ch};
        const uint8_t* rows = crop.Resize(reinterpret_cast<const uint8_t*>(s.image->data), s.image->bytes_per_line,
                                          whole.Width(), whole.Height(), shared, cw, ch);
        if (!rows) return false;
        Hand(cw, ch, rows, cw * 4);
        return true;
    } else {
        const int32_t sw = DisplayWidth(s.dpy, DefaultScreen(s.dpy)), sh = DisplayHeight(s.dpy, DefaultScreen(s.dpy));
        area = IntersectRects(r, {0, 0, sw, sh});
        if (area.Empty()) return false;
    }
    if (!X11GrabInto(s, from, visual, depth, area)) return false;
    if (s.image->bits_per_pixel != 32) return false;
    Hand(area.Width(), area.Height(), reinterpret_cast<const uint8_t*>(s.image->data), s.image->bytes_per_line);
    return true;
}

void ZumiX11AppshareInputPushImpl::Worker::Run() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kResend = std::chrono::milliseconds(1000);
    bool dirty = true;  // the first frame goes out at once
    bool sentOnce = false;
    Clock::time_point last{};
    while (!stop && !s.lost) {
        while (!s.lost && XPending(s.dpy)) {
            XEvent e;
            XNextEvent(s.dpy, &e);
            if (e.type == damageEvent + XDamageNotify) {
                dirty = true;
            } else if ((e.type == ConfigureNotify && e.xconfigure.window == s.window) ||
                       (e.type == MapNotify && e.xmap.window == s.window)) {
                // Resized, or mapped again after being minimised: the window has a new pixmap
                // and the old one holds its last picture from before.
                renamePixmap = true;
                dirty = true;
            }
        }
        if (s.lost) break;
        float fps;
        {
            std::lock_guard<std::mutex> g(mutex);
            fps = this->fps;
        }
        // A frame is handed on a period after the one before; its copy may start up to 5 % of
        // the period early besides its own time (a wake-up is never exact), and then waits.
        const auto period = std::chrono::microseconds(static_cast<int64_t>(1e6f / fps));
        const auto minGap = std::chrono::duration_cast<Clock::duration>(period * 0.95);
        const auto now = Clock::now();
        Clock::time_point wakeAt;
        // The pace counts between the frames handed on, not from the end of the last hand-over:
        // the copy starts its own time ahead of the frame's turn and the frame waits for the
        // turn, and what the receiver does with a frame (a full desktop converted and encoded
        // on this thread) is no part of the period. Else those times add up to every period,
        // and 30 frames a second come out as 24.
        const auto ahead = std::min<Clock::duration>(copyTime, minGap);
        if (dirty && (!sentOnce || now - last >= minGap - ahead)) {
            XDamageSubtract(s.dpy, damage, None, None);
            dirty = false;
            holdUntil = sentOnce ? last + period : now;
            if (Send()) {
                last = delivered;
                sentOnce = true;
            }
            continue;  // new damage may already be queued
        } else if (!dirty && sentOnce && now - last >= kResend) {
            holdUntil = now;
            Send();  // a failed copy waits for the next second too, never spins
            last = Clock::now();
            continue;
        }
        wakeAt = dirty ? last + minGap - ahead : (sentOnce ? last + kResend : now + kResend);
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count() + 1;
        XFlush(s.dpy);
        pollfd fds[2] = {{ConnectionNumber(s.dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(std::clamp<long long>(waitMs, 0, 1000)));
    }
    lost = s.lost;
}

std::unique_ptr<ZumiX11AppshareInputPushImpl> ZumiX11AppshareInputPushImpl::Create(const std::string& display,
                                                                                   unsigned long window,
                                                                                   FrameFn deliver,
                                                                                   const ZumiAppshareRect& region,
                                                                                   float fps) {
    std::unique_ptr<ZumiX11AppshareInputPushImpl> impl(new ZumiX11AppshareInputPushImpl);
    impl->m_worker = std::make_unique<Worker>();
    Worker& w = *impl->m_worker;
    w.deliver = std::move(deliver);
    w.region = region;
    if (!impl->SetFps(fps)) w.fps = 5.0f;
    if (!X11OpenCaptureConnection(w.s, display, window)) return nullptr;
    Display* dpy = w.s.dpy;
    int error = 0, major = 0, minor = 0, compositeEvent = 0;
    if (!XDamageQueryExtension(dpy, &w.damageEvent, &error) ||
        (window && (!XCompositeQueryExtension(dpy, &compositeEvent, &error) ||
                    !XCompositeQueryVersion(dpy, &major, &minor) || (major == 0 && minor < 2)))) {
        zumiLog("ZumiX11AppshareInputPushImpl: the X server lacks Composite 0.2 or DAMAGE", 1);
        X11CloseCaptureConnection(w.s);
        return nullptr;
    }
    w.s.error = false;
    if (window) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, window, &a) || w.s.error) {
            zumiLog("ZumiX11AppshareInputPushImpl: the shared window cannot be read", 1);
            X11CloseCaptureConnection(w.s);
            return nullptr;
        }
        w.visual = a.visual;
        w.depth = a.depth;
        XSelectInput(dpy, window, StructureNotifyMask);
        XCompositeRedirectWindow(dpy, window, CompositeRedirectAutomatic);
    } else {
        w.visual = DefaultVisual(dpy, DefaultScreen(dpy));
        w.depth = DefaultDepth(dpy, DefaultScreen(dpy));
    }
    w.damage = XDamageCreate(dpy, window ? window : w.s.root, XDamageReportNonEmpty);
    XSync(dpy, False);
    if (w.s.error || w.s.lost || ::pipe2(w.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        zumiLog("ZumiX11AppshareInputPushImpl: the shared window cannot be redirected", 1);
        X11CloseCaptureConnection(w.s);
        return nullptr;
    }
    w.thread = std::thread([&w] { w.Run(); });
    return impl;
}

ZumiX11AppshareInputPushImpl::~ZumiX11AppshareInputPushImpl() {
    Worker& w = *m_worker;
    if (!w.thread.joinable()) {  // a set-up that failed: Create has closed what it opened
        X11CloseCaptureConnection(w.s);
        return;
    }
    w.stop = true;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(w.wake[1], &byte, 1);
    w.thread.join();
    if (!w.s.lost) {
        w.s.error = false;
        XDamageDestroy(w.s.dpy, w.damage);
        if (w.pixmap) XFreePixmap(w.s.dpy, w.pixmap);
        if (w.s.window) XCompositeUnredirectWindow(w.s.dpy, w.s.window, CompositeRedirectAutomatic);
        XSync(w.s.dpy, False);
    }
    X11CloseCaptureConnection(w.s);
    ::close(w.wake[0]);
    ::close(w.wake[1]);
}

void ZumiX11AppshareInputPushImpl::SetRegion(const ZumiAppshareRect& region) {
    std::lock_guard<std::mutex> g(m_worker->mutex);
    m_worker->region = region;
}

bool ZumiX11AppshareInputPushImpl::SetFps(float fps) {
    if (!std::isfinite(fps) || fps <= 0.0f) return false;
    std::lock_guard<std::mutex> g(m_worker->mutex);
    m_worker->fps = std::min(fps, 60.0f);
    return true;
}

bool ZumiX11AppshareInputPushImpl::ConnectionLost() const { return m_worker->lost; }

std::unique_ptr<ZumiX11CursorLocator> ZumiX11CursorLocator::Create(const std::string& display) {
    std::unique_ptr<ZumiX11CursorLocator> locator(new ZumiX11CursorLocator);
    locator->m_state = std::make_unique<ZumiX11AppshareInputPullImpl::State>();
    if (!X11OpenCaptureConnection(*locator->m_state, display, 0)) return nullptr;
    return locator;
}

ZumiX11CursorLocator::~ZumiX11CursorLocator() { X11CloseCaptureConnection(*m_state); }

// A window manager puts each client window in a frame of its own: the client is the window
// that carries WM_STATE, the top-level itself or one of its children. Without a window manager
// the top-level is the client.
unsigned long ZumiX11CursorLocator::ClientOf(unsigned long topLevel) {
    auto& s = *m_state;
    const Atom wmState = XInternAtom(s.dpy, "WM_STATE", False);
    auto hasState = [&](Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool has = XGetWindowProperty(s.dpy, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                            &after, &data) == Success &&
                         type != None;
        if (data) XFree(data);
        return has;
    };
    if (hasState(topLevel)) return topLevel;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = topLevel;
    if (XQueryTree(s.dpy, topLevel, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i)
            if (hasState(children[i])) {
                found = children[i];
                break;
            }
        if (children) XFree(children);
    }
    return found;
}

bool ZumiX11CursorLocator::Locate(uint8_t feed, const FeedOf& feedOf, const ZumiAppshareRect& region, float& x,
                                  float& y) {
    auto& s = *m_state;
    if (s.lost || feed == 0) return false;
    s.error = false;
    Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(s.dpy, s.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) || s.error || s.lost)
        return false;  // on another screen, or the server went
    // The window under the pointer, then the windows that own it, up to the one shared.
    Window w = child ? ClientOf(child) : 0;
    for (int hops = 0; w && hops < 32 && !s.error; ++hops) {
        const uint8_t of = feedOf(w);
        if (of == feed) {
            int ox = 0, oy = 0;
            Window ignored = 0;
            XWindowAttributes a{};
            if (!XTranslateCoordinates(s.dpy, w, s.root, 0, 0, &ox, &oy, &ignored) ||
                !XGetWindowAttributes(s.dpy, w, &a) || s.error)
                return false;
            const int px = rx - ox, py = ry - oy;
            // Over the owner's own area only (not its frame's title bar or a dialog beside it).
            if (w == (child ? ClientOf(child) : 0) && (px < 0 || py < 0 || px >= a.width || py >= a.height)) break;
            x = static_cast<float>(px);
            y = static_cast<float>(py);
            return true;
        }
        if (of != 0) break;  // another share's window
        Window owner = 0;
        if (!XGetTransientForHint(s.dpy, w, &owner) || s.error || owner == w) break;
        w = owner;
    }
    if (s.error || feedOf(s.root) != feed || region.Empty()) return false;
    if (rx < region.left || rx >= region.right || ry < region.top || ry >= region.bottom) return false;
    x = static_cast<float>(rx - region.left);
    y = static_cast<float>(ry - region.top);
    return true;
}
