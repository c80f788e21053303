#pragma once
// Pulled X11 capture of a shared window or of a rectangle of the desktop (the root window).
// Each capture owns its X connection, so a window that vanishes mid-request or a server that
// goes away costs one frame (or ends the capture), never the process: Xlib's default handlers
// would exit. Frames are top-down BGRx rows as the server hands them out.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Left, top, right, bottom; right and bottom exclusive.
struct ZumiAppshareRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const ZumiAppshareRect&) const = default;
};

// A set of disjoint rectangles: what is left of a window once the windows above it are cut out.
class ZumiAppshareRegion {
public:
    ZumiAppshareRegion() = default;
    explicit ZumiAppshareRegion(const ZumiAppshareRect& r);
    void Subtract(const ZumiAppshareRect& cut);
    void Intersect(const ZumiAppshareRect& clip);
    void Offset(int32_t dx, int32_t dy);
    const std::vector<ZumiAppshareRect>& Rects() const { return m_rects; }
    bool operator==(const ZumiAppshareRegion&) const = default;

private:
    std::vector<ZumiAppshareRect> m_rects;
};

// The size to deliver for a window of (width, height) and a region of interest: an all-zero
// region is the whole window; a right (bottom) above 0 is a coordinate inside the window,
// else an inset from its right (bottom) edge.
void ZumiAppshareCaptureSize(int32_t width, int32_t height, const ZumiAppshareRect& region, int32_t& w, int32_t& h);

// Crops and scales BGRx frames (libyuv ARGBScale, bilinear) into a buffer it keeps and reuses.
class CAppShareTextureHelper {
public:
    // Scales the rectangle src of a (srcWidth × srcHeight, srcStride bytes a row) frame to
    // dstWidth × dstHeight. Returns the scaled rows (stride dstWidth × 4), valid until the
    // next call, or null when a size or the rectangle is out of range.
    const uint8_t* Resize(const uint8_t* pixels, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                          const ZumiAppshareRect& src, int32_t dstWidth, int32_t dstHeight);

private:
    std::vector<uint8_t> m_buffer;
};

class ZumiX11AppshareInputPullImpl {
public:
    // (width, height, top-down BGRx rows, stride in bytes); the rows are valid during the call.
    using FrameFn = std::function<void(int32_t, int32_t, const uint8_t*, int32_t)>;

    // window 0 captures the desktop. Null when the display cannot be opened.
    static std::unique_ptr<ZumiX11AppshareInputPullImpl> Create(const std::string& display, unsigned long window);
    ~ZumiX11AppshareInputPullImpl();
    ZumiX11AppshareInputPullImpl(const ZumiX11AppshareInputPullImpl&) = delete;
    ZumiX11AppshareInputPullImpl& operator=(const ZumiX11AppshareInputPullImpl&) = delete;

    // One turn. A desktop share copies `region` (root coordinates, clipped to the screen).
    // A window share copies the window's part named by `region` (see ZumiAppshareCaptureSize)
    // and delivers only when the parts no unrelated window covers were the same at the previous
    // turn, before the copy and after it; covered parts keep what earlier turns saw there.
    // Returns whether a frame was delivered.
    bool Capture(const ZumiAppshareRect& region, const FrameFn& deliver);

    // The screen size (the root's), 0 × 0 once the connection is lost.
    void ScreenSize(int32_t& width, int32_t& height) const;
    // The window's rectangle in root coordinates (the screen for a desktop share); false when
    // it cannot be read (the window is gone, unmapped, or the connection lost).
    bool WindowRect(ZumiAppshareRect& out);
    bool ConnectionLost() const;

    struct State;

private:
    ZumiX11AppshareInputPullImpl() = default;
    bool CaptureDesktop(const ZumiAppshareRect& region, const FrameFn& deliver);
    bool CaptureWindow(const ZumiAppshareRect& region, const FrameFn& deliver);
    bool VisibleRegion(const ZumiAppshareRect& window, const ZumiAppshareRect& area, ZumiAppshareRegion& out);
    bool GrabRoot(const ZumiAppshareRect& area);

    std::unique_ptr<State> m_state;
};

// Whether the server can push: Composite 0.2 or later (a window's content as a pixmap, even
// where other windows cover it) and DAMAGE (told when content changes). Else captures are pulled.
bool ZumiX11AppsharePushAvailable(const std::string& display);

// Pushed X11 capture: its own connection and thread, woken by DAMAGE. A window is copied from
// its Composite pixmap (named again when the window is resized), the desktop from the root.
// Frames are paced to the frame rate; after a second without damage the picture is sent again
// so that a still share keeps a receiver's picture alive.
class ZumiX11AppshareInputPushImpl {
public:
    using FrameFn = ZumiX11AppshareInputPullImpl::FrameFn;

    // window 0 shares the desktop. Null when the server lacks the extensions or the window
    // cannot be redirected (gone). deliver runs on the capture's thread.
    // region and fps as SetRegion and SetFps take them, in force from the first frame.
    static std::unique_ptr<ZumiX11AppshareInputPushImpl> Create(const std::string& display, unsigned long window,
                                                                FrameFn deliver, const ZumiAppshareRect& region = {},
                                                                float fps = 5.0f);
    // Waits for a capture in progress to end; no frame is delivered afterwards.
    ~ZumiX11AppshareInputPushImpl();
    ZumiX11AppshareInputPushImpl(const ZumiX11AppshareInputPushImpl&) = delete;
    ZumiX11AppshareInputPushImpl& operator=(const ZumiX11AppshareInputPushImpl&) = delete;

    // The part to send, as ZumiAppshareCaptureSize reads it (root coordinates for the desktop).
    void SetRegion(const ZumiAppshareRect& region);
    // Frames a second: refused (false) unless finite and above 0; above 60 counts as 60.
    bool SetFps(float fps);
    bool ConnectionLost() const;

    struct Worker;

private:
    ZumiX11AppshareInputPushImpl() = default;
    std::unique_ptr<Worker> m_worker;
};

// Where the sharer's pointer is: over the shared window (or a window it owns through
// WM_TRANSIENT_FOR, a dialog of it), or over the shared rectangle of the desktop. Its own X
// connection, read from one thread at a time.
class ZumiX11CursorLocator {
public:
    // The feed a window is shared as, 0 for none; the root stands for the desktop.
    using FeedOf = std::function<uint8_t(unsigned long)>;
    static std::unique_ptr<ZumiX11CursorLocator> Create(const std::string& display);
    ~ZumiX11CursorLocator();
    ZumiX11CursorLocator(const ZumiX11CursorLocator&) = delete;
    ZumiX11CursorLocator& operator=(const ZumiX11CursorLocator&) = delete;

    // True with (x, y) from the shared window's or rectangle's top-left corner when the pointer
    // is over what `feed` shares; region is a desktop share's rectangle in root coordinates.
    bool Locate(uint8_t feed, const FeedOf& feedOf, const ZumiAppshareRect& region, float& x, float& y);

private:
    ZumiX11CursorLocator() = default;
    unsigned long ClientOf(unsigned long topLevel);
    std::unique_ptr<ZumiX11AppshareInputPullImpl::State> m_state;
};
