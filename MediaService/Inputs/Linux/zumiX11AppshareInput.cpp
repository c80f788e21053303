/*
 * Captures a shared X11 window or the desktop, either through a pushed capture with its own thread
 * or through a pulled one driven by the base's timer loop. The first start picks the way, and a
 * pushed capture that cannot be created turns this start and later ones to pulling. Pushed frames
 * arrive in OnFrame and pulled ones in CaptureFrame; both end in the base's DeliverFrame.
 * m_implMutex guards the two capture pointers and is taken before the base's capture mutex, so the
 * base's start and stop are called outside it.
 */
#include "MediaService/Inputs/Linux/zumiX11AppshareInput.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Tools/Debug/zumiLog.h"

// Either sign is enough: XDG_SESSION_TYPE equal to "wayland", or a WAYLAND_DISPLAY that is set and
// not empty.
std::string ZumiAppshareSessionRefusal() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((type && std::string(type) == "wayland") || (wayland && *wayland))
        return "Screen sharing needs an X11 session; the desktop portal is not supported by this build";
    return {};
}

unsigned long ZumiAppshareDesktopWindow(const std::string& display) {
    static std::mutex lock;
    static std::map<std::string, unsigned long> roots;
    std::string name = display;
    if (name.empty())
        if (const char* env = std::getenv("DISPLAY")) name = env;
    // Held while the display is opened as well, so that two first callers do not both connect.
    std::lock_guard<std::mutex> g(lock);
    if (auto it = roots.find(name); it != roots.end()) return it->second;
    Display* dpy = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    // A failure is not stored: the next call tries to connect again.
    if (!dpy) return 0;
    const unsigned long root = DefaultRootWindow(dpy);
    XCloseDisplay(dpy);
    roots[name] = root;
    return root;
}

ZumiX11AppshareInput::ZumiX11AppshareInput(std::string display) : m_display(std::move(display)) {
    if (m_display.empty())
        if (const char* env = std::getenv("DISPLAY")) m_display = env;
    if (const auto vars = ZumiCaptureDebugVars::Get(); vars.registerObject)
        vars.registerObject(this, "ZumiX11AppshareInput", "capture");
}

ZumiX11AppshareInput::~ZumiX11AppshareInput() {
    if (const auto vars = ZumiCaptureDebugVars::Get(); vars.unregisterObject) vars.unregisterObject(this);
    // A turn runs this class's CaptureFrame, which takes m_implMutex. The loop must therefore end
    // before the members go, and before that mutex is taken here: waiting for a turn while holding
    // it would deadlock.
    EndLoop();
    std::unique_ptr<ZumiX11AppshareInputPushImpl> push;
    {
        std::lock_guard<std::mutex> g(m_implMutex);
        push = std::move(m_push);
        m_pull.reset();
    }
    push.reset();
}

bool ZumiX11AppshareInput::IsDesktop() const {
    const unsigned long window = SharedWnd();
    return window == 0 || window == ZumiAppshareDesktopWindow(m_display);
}

void ZumiX11AppshareInput::SetRegion(const ZumiAppshareRect& region) {
    ZumiAppshareInput::SetRegion(region);
    std::lock_guard<std::mutex> g(m_implMutex);
    // With no pushed capture running, the stored region is enough: StartImpl hands it to the next
    // one, and CaptureFrame reads it on each turn.
    if (m_push) m_push->SetRegion(region);
}

bool ZumiX11AppshareInput::SetFps(float fps) {
    if (!ZumiAppshareInput::SetFps(fps)) return false;
    std::lock_guard<std::mutex> g(m_implMutex);
    // Fps() is the rate after the base's cap: a call with 90 passes 60 on.
    if (m_push) m_push->SetFps(Fps());
    return true;
}

bool ZumiX11AppshareInput::GetWindowSize(int32_t& width, int32_t& height) {
    width = height = 0;
    std::lock_guard<std::mutex> g(m_implMutex);
    if (m_pull) {
        ZumiAppshareRect rect;
        if (IsDesktop()) {
            m_pull->ScreenSize(width, height);
            return width > 0 && height > 0;
        }
        if (!m_pull->WindowRect(rect)) return false;
        width = rect.Width();
        height = rect.Height();
        return true;
    }
    // Without a pulled capture the answer stays false until OnFrame has recorded a first size.
    width = m_pushWidth;
    height = m_pushHeight;
    return width > 0 && height > 0;
}

void ZumiX11AppshareInput::GetCaptureSize(int32_t& width, int32_t& height) {
    if (!IsDesktop()) {
        ZumiAppshareInput::GetCaptureSize(width, height);
        return;
    }
    width = height = 0;
    int32_t sw = 0, sh = 0;
    if (!GetWindowSize(sw, sh)) return;
    const ZumiAppshareRect r = Region();
    // On a 1920 × 1080 screen the region (1800, -50, 2000, 200) becomes (1800, 0, 1920, 200), so
    // 120 × 200. An all-zero region gives 0 × 0 here, not the whole screen.
    const int32_t left = std::max(r.left, 0), top = std::max(r.top, 0);
    const int32_t right = std::min(r.right, sw), bottom = std::min(r.bottom, sh);
    if (right > left && bottom > top) {
        width = right - left;
        height = bottom - top;
    }
}

ZumiMediaInput::Error ZumiX11AppshareInput::StartImpl() {
    {
        std::lock_guard<std::mutex> g(m_implMutex);
        const unsigned long window = IsDesktop() ? 0 : SharedWnd();
        if (!m_chosen) {
            m_chosen = true;
            m_pushed = ZumiX11AppsharePushAvailable(m_display);
            zumiLog(m_pushed ? "ZumiX11AppshareInput: Composite and DAMAGE found, frames are pushed"
                             : "ZumiX11AppshareInput: no Composite 0.2 with DAMAGE, frames are pulled",
                    2);
        }
        if (m_pushed && !m_push) {
            m_push = ZumiX11AppshareInputPushImpl::Create(
                m_display, window,
                [this](int32_t w, int32_t h, const uint8_t* rows, int32_t stride) { OnFrame(w, h, rows, stride); },
                Region(), Fps());
            if (!m_push) {
                // The window went before it could be redirected, or the server refused: pulled.
                zumiLog("ZumiX11AppshareInput: the pushed capture could not start, frames are pulled", 1);
                m_pushed = false;
            }
        }
        if (!m_pushed && !m_pull) m_pull = ZumiX11AppshareInputPullImpl::Create(m_display, window);
        // Must be set before the base's StartImpl, which reads it to decide whether to submit the
        // first turn.
        m_bUseCaptureTask = !m_pushed;
        if (!m_pushed && !m_pull) zumiLog("ZumiX11AppshareInput: the display cannot be opened, nothing is captured", 0);
    }
    // Called with m_implMutex released: the base measures the capture size through GetWindowSize,
    // which takes this non-recursive mutex again.
    return ZumiAppshareInput::StartImpl();
}

void ZumiX11AppshareInput::StopImpl() {
    // The base goes first: once it has returned, DeliverFrame drops whatever the capture's thread
    // still sends.
    ZumiAppshareInput::StopImpl();
    std::unique_ptr<ZumiX11AppshareInputPushImpl> push;
    {
        std::lock_guard<std::mutex> g(m_implMutex);
        push = std::move(m_push);
    }
    // Outside the lock: its thread may be delivering, which waits for nothing of ours.
    push.reset();
}

void ZumiX11AppshareInput::CaptureFrame() {
    if (!m_active) return;
    const ZumiAppshareRect region = Region();
    // Stays held through the delivery, so m_pull cannot be reset under a running capture. Code
    // called from the delivery must not call SetRegion, SetFps or GetWindowSize on the same
    // thread, as they take this mutex too.
    std::lock_guard<std::mutex> g(m_implMutex);
    if (!m_pull) return;
    if (m_pull->ConnectionLost()) {
        if (!m_lostLogged) zumiLog("ZumiX11AppshareInput: the X connection is lost, nothing more is captured", 0);
        m_lostLogged = true;
        return;
    }
    m_pull->Capture(region, [this](int32_t w, int32_t h, const uint8_t* rows, int32_t stride) {
        DeliverFrame(w, h, rows, stride);
    });
}

void ZumiX11AppshareInput::OnFrame(int32_t width, int32_t height, const uint8_t* rows, int32_t stride) {
    // Recorded even when DeliverFrame drops the frame, as it does before the base's StartImpl has
    // begun delivery.
    m_pushWidth = width;
    m_pushHeight = height;
    DeliverFrame(width, height, rows, stride);
}

std::shared_ptr<ZumiMediaInput> ZumiAppshareInputFactory::Create() {
    return std::make_shared<ZumiX11AppshareInput>();
}

std::shared_ptr<ZumiAppshareInputFactory> ZumiAppshareInputFactory::Instance() {
    static std::shared_ptr<ZumiAppshareInputFactory> factory = std::make_shared<ZumiAppshareInputFactory>();
    return factory;
}
