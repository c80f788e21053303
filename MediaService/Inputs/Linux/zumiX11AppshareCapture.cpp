#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <libyuv.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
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
    w = region.right > 0 ? std::min(width, region.right) : width + region.right;
    h = region.bottom > 0 ? std::min(height, region.bottom) : height + region.bottom;
    w -= region.left;
    h -= region.top;
}

const uint8_t* CAppShareTextureHelper::Resize(const uint8_t* pixels, int32_t srcStride, int32_t srcWidth,
                                              int32_t srcHeight, const ZumiAppshareRect& src, int32_t dstWidth,
                                              int32_t dstHeight) {
    if (!pixels || srcWidth <= 0 || srcHeight <= 0 || srcStride < srcWidth * 4 || dstWidth <= 0 || dstHeight <= 0 ||
        src.Empty() || src.left < 0 || src.top < 0 || src.right > srcWidth || src.bottom > srcHeight)
        return nullptr;
    const size_t size = static_cast<size_t>(dstWidth) * 4 * static_cast<size_t>(dstHeight);
    if (m_buffer.size() != size) m_buffer.resize(size);
    const uint8_t* from = pixels + static_cast<size_t>(src.top) * srcStride + static_cast<size_t>(src.left) * 4;
    if (libyuv::ARGBScale(from, srcStride, src.Width(), src.Height(), m_buffer.data(), dstWidth * 4, dstWidth,
                          dstHeight, libyuv::kFilterBilinear) != 0)
        return nullptr;
    return m_buffer.data();
}

std::unique_ptr<ZumiX11AppshareInputPullImpl> ZumiX11AppshareInputPullImpl::Create(const std::string& display,
                                                                                   unsigned long window) {
    std::call_once(g_x11HandlerOnce, [] {
        XInitThreads();
        g_x11PreviousHandler = XSetErrorHandler(X11CaptureErrorHandler);
        g_x11PreviousIOHandler = XSetIOErrorHandler(X11CaptureIOErrorHandler);
    });
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!dpy) {
        zumiLog("ZumiX11AppshareInputPullImpl: cannot open the X display \"" + display + "\"", 0);
        return nullptr;
    }
    std::unique_ptr<ZumiX11AppshareInputPullImpl> impl(new ZumiX11AppshareInputPullImpl);
    impl->m_state = std::make_unique<State>();
    State& s = *impl->m_state;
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
    return impl;
}

ZumiX11AppshareInputPullImpl::~ZumiX11AppshareInputPullImpl() {
    State& s = *m_state;
    if (s.image) {
        if (s.shm && !s.lost) XShmDetach(s.dpy, &s.shmInfo);
        XDestroyImage(s.image);
        if (s.shm) shmdt(s.shmInfo.shmaddr);
    }
    XCloseDisplay(s.dpy);
    // Another connection may have been given the same address since: only our own entry goes.
    std::lock_guard<std::mutex> g(g_x11CaptureMutex);
    auto it = g_x11Captures.find(s.dpy);
    if (it != g_x11Captures.end() && it->second == &s) g_x11Captures.erase(it);
}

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

bool ZumiX11AppshareInputPullImpl::GrabRoot(const ZumiAppshareRect& area) {
    State& s = *m_state;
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
            const int screen = DefaultScreen(s.dpy);
            XImage* image = XShmCreateImage(s.dpy, DefaultVisual(s.dpy, screen), DefaultDepth(s.dpy, screen), ZPixmap,
                                            nullptr, &s.shmInfo, w, h);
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
            const bool ok = XShmGetImage(s.dpy, s.root, s.image, area.left, area.top, AllPlanes);
            return ok && !s.error && !s.lost;
        }
    }
    if (s.image) XDestroyImage(s.image);
    s.image = XGetImage(s.dpy, s.root, area.left, area.top, w, h, AllPlanes, ZPixmap);
    return s.image && !s.error && !s.lost;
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
