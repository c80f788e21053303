// The pulled X11 capture against a private Xvfb, with windows this test draws itself: what the
// capture delivers must be the pixels drawn, cut to the region, and never a covering window.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's templates.
#include <gtest/gtest.h>
#include <poll.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"
#include "support/PrivateDesktop.h"

namespace {

struct Frame {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // top-down, 0x00RRGGBB (BGRx bytes read as little-endian words)
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

// The colour a test window shows at (x, y) of itself: distinct over every pixel of the window.
uint32_t Pattern(int32_t x, int32_t y, uint32_t shade) { return ((x * 7 + shade) & 0xFF) << 16 | (y & 0xFF) << 8 | ((x + y) >> 1 & 0xFF); }

// A client of the private server that maps override-redirect windows (no window manager runs)
// and draws a known pattern into them.
class Painter {
public:
    explicit Painter(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~Painter() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    Display* dpy() const { return dpy_; }

    Window Show(int x, int y, int w, int h, uint32_t shade) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ExposureMask | StructureNotifyMask;
        const Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(dpy_, win);
        WaitFor(win, Expose);
        Paint(win, w, h, shade);
        return win;
    }
    void Paint(Window win, int w, int h, uint32_t shade) {
        const int screen = DefaultScreen(dpy_);
        XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, 0,
                                     nullptr, w, h, 32, 0);
        image->data = static_cast<char*>(malloc(static_cast<size_t>(image->bytes_per_line) * h));
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) XPutPixel(image, xx, yy, Pattern(xx, yy, shade));
        XPutImage(dpy_, win, DefaultGC(dpy_, screen), image, 0, 0, 0, 0, w, h);
        XDestroyImage(image);
        XSync(dpy_, False);
    }
    void Move(Window win, int x, int y) {
        XMoveWindow(dpy_, win, x, y);
        XSync(dpy_, False);
    }
    void Destroy(Window win) {
        XDestroyWindow(dpy_, win);
        XSync(dpy_, False);
    }

private:
    // Bounded: the server answers within seconds even on a loaded machine.
    void WaitFor(Window win, int type) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        XSync(dpy_, False);
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type == type && e.xany.window == win) return;
            }
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 100);
        }
        FAIL() << "no event " << type << " for the test window";
    }
    Display* dpy_;
};

class X11PullCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (x_.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        painter_ = std::make_unique<Painter>(x_.display());
        ASSERT_NE(painter_->dpy(), nullptr);
    }
    // Up to a few turns: a window share delivers once its visible part held still for a turn.
    static bool Take(ZumiX11AppshareInputPullImpl& c, const ZumiAppshareRect& region, Frame& f, int turns = 3) {
        for (int i = 0; i < turns; ++i) {
            if (c.Capture(region, [&](int32_t w, int32_t h, const uint8_t* rows, int32_t stride) {
                    f.width = w;
                    f.height = h;
                    f.pixels.resize(static_cast<size_t>(w) * h);
                    for (int32_t y = 0; y < h; ++y)
                        std::memcpy(&f.pixels[static_cast<size_t>(y) * w], rows + static_cast<size_t>(y) * stride,
                                    static_cast<size_t>(w) * 4);
                }))
                return true;
        }
        return false;
    }
    zumi_test::PrivateXServer x_;
    std::unique_ptr<Painter> painter_;
};

// Every pixel of frame f at (x, y) is the pattern at (x + ox, y + oy) of the drawn window.
void ExpectPattern(const Frame& f, int32_t ox, int32_t oy, uint32_t shade) {
    int bad = 0;
    for (int32_t y = 0; y < f.height; ++y)
        for (int32_t x = 0; x < f.width; ++x)
            if (f.At(x, y) != Pattern(x + ox, y + oy, shade) && ++bad <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << f.At(x, y) << ", drawn "
                              << Pattern(x + ox, y + oy, shade);
    EXPECT_EQ(bad, 0);
}

TEST_F(X11PullCapture, WindowShareDeliversTheDrawnPixelsCutToTheRegion) {
    const Window win = painter_->Show(100, 80, 200, 150, 3);
    auto capture = ZumiX11AppshareInputPullImpl::Create(x_.display(), win);
    ASSERT_TRUE(capture);
    struct Case {
        ZumiAppshareRect region;
        int32_t w, h;
    };
    // The whole window; insets from the four edges; a rectangle inside the window; a
    // rectangle reaching past its right and bottom edges (cut there).
    const Case cases[] = {
        {{0, 0, 0, 0}, 200, 150},
        {{10, 20, -10, -20}, 180, 110},
        {{50, 40, 150, 100}, 100, 60},
        {{150, 100, 400, 400}, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region.left);
        Frame f;
        ASSERT_TRUE(Take(*capture, c.region, f));
        EXPECT_EQ(f.width, c.w);
        EXPECT_EQ(f.height, c.h);
        ExpectPattern(f, c.region.left, c.region.top, 3);
    }
    // An empty share delivers nothing.
    Frame f;
    EXPECT_FALSE(Take(*capture, {10, 0, 10, 0}, f));
}

TEST_F(X11PullCapture, CoveringWindowIsNeverCapturedAndPausesFramesWhileItMoves) {
    const Window win = painter_->Show(100, 80, 200, 150, 5);
    auto capture = ZumiX11AppshareInputPullImpl::Create(x_.display(), win);
    ASSERT_TRUE(capture);
    Frame f;
    ASSERT_TRUE(Take(*capture, {}, f));
    ExpectPattern(f, 0, 0, 5);

    // Another client's window over the right half: the first turn after it appeared delivers
    // nothing, then frames show the shared window with the hidden half as last seen.
    Painter other(x_.display());
    const Window cover = other.Show(200, 60, 150, 200, 99);
    EXPECT_FALSE(capture->Capture({}, [](int32_t, int32_t, const uint8_t*, int32_t) {}));
    ASSERT_TRUE(Take(*capture, {}, f));
    ExpectPattern(f, 0, 0, 5);

    // While it moves every turn, nothing is delivered.
    for (int i = 0; i < 4; ++i) {
        other.Move(cover, 190 - i * 10, 60);
        EXPECT_FALSE(capture->Capture({}, [](int32_t, int32_t, const uint8_t*, int32_t) {})) << i;
    }
    // The shared window repaints under the cover: the visible half shows it, the hidden
    // part keeps the earlier pixels, never the cover's.
    painter_->Paint(win, 200, 150, 6);
    ASSERT_TRUE(Take(*capture, {}, f));
    for (int32_t y = 0; y < 150; y += 7)
        for (int32_t x = 0; x < 200; x += 7) {
            const bool hidden = x >= 60;  // the cover now starts at x = 160 of the screen, 60 of the window
            ASSERT_EQ(f.At(x, y), Pattern(x, y, hidden ? 5 : 6)) << x << ", " << y;
        }
}

TEST_F(X11PullCapture, TheProgramsOwnWindowsOverTheShareShowInItAndNeverFreezeIt) {
    const Window win = painter_->Show(100, 80, 200, 150, 5);
    // A band of this program's own over the top of the shared window (the sharer's toolbar,
    // her drawing layer), and beside it another program's window (still cut out).
    Painter own(x_.display()), other(x_.display());
    const Window band = own.Show(150, 80, 100, 34, 77);
    const long self = static_cast<long>(getpid());
    XChangeProperty(own.dpy(), band, XInternAtom(own.dpy(), "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&self), 1);
    XSync(own.dpy(), False);
    other.Show(100, 180, 40, 50, 99);
    auto capture = ZumiX11AppshareInputPullImpl::Create(x_.display(), win);
    ASSERT_TRUE(capture);
    for (const uint32_t shade : {6u, 8u}) {
        SCOPED_TRACE(shade);
        painter_->Paint(win, 200, 150, shade);
        own.Paint(band, 100, 34, 77 + shade);
        Frame f;
        ASSERT_TRUE(Take(*capture, {}, f));
        ASSERT_EQ(f.width, 200);
        ASSERT_EQ(f.height, 150);
        for (int32_t y = 0; y < 150; y += 3)
            for (int32_t x = 0; x < 200; x += 3) {
                if (x < 40 && y >= 100) continue;  // the other program's: what was seen before it came
                const bool inBand = x >= 50 && x < 150 && y < 34;
                ASSERT_EQ(f.At(x, y), inBand ? Pattern(x - 50, y, 77 + shade) : Pattern(x, y, shade)) << x << ", " << y;
            }
        for (int32_t y = 100; y < 150; y += 5)
            for (int32_t x = 0; x < 40; x += 5) ASSERT_NE(f.At(x, y), Pattern(x, y - 100, 99)) << x << ", " << y;
    }
}

TEST_F(X11PullCapture, DesktopShareCopiesTheRootRectangleClippedToTheScreen) {
    painter_->Show(100, 80, 200, 150, 7);
    auto capture = ZumiX11AppshareInputPullImpl::Create(x_.display(), 0);
    ASSERT_TRUE(capture);
    Frame f;
    ASSERT_TRUE(Take(*capture, {120, 100, 220, 180}, f, 1));  // a desktop share delivers at once
    EXPECT_EQ(f.width, 100);
    EXPECT_EQ(f.height, 80);
    ExpectPattern(f, 20, 20, 7);
    int32_t sw, sh;
    capture->ScreenSize(sw, sh);
    ASSERT_TRUE(Take(*capture, {sw - 30, sh - 20, sw + 500, sh + 500}, f, 1));
    EXPECT_EQ(f.width, 30);
    EXPECT_EQ(f.height, 20);
    EXPECT_FALSE(Take(*capture, {sw, 0, sw + 100, 100}, f, 1));
}

TEST_F(X11PullCapture, VanishedWindowAndLostServerSkipFramesWithoutEndingTheProgram) {
    const Window win = painter_->Show(10, 10, 64, 48, 1);
    auto capture = ZumiX11AppshareInputPullImpl::Create(x_.display(), win);
    ASSERT_TRUE(capture);
    Frame f;
    ASSERT_TRUE(Take(*capture, {}, f));
    painter_->Destroy(win);
    EXPECT_FALSE(Take(*capture, {}, f));
    auto desktop = ZumiX11AppshareInputPullImpl::Create(x_.display(), 0);
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(Take(*desktop, {0, 0, 64, 64}, f, 1));
    painter_.reset();
    x_.Kill();
    EXPECT_FALSE(Take(*desktop, {0, 0, 64, 64}, f, 1));
    EXPECT_TRUE(desktop->ConnectionLost());
    EXPECT_FALSE(Take(*desktop, {0, 0, 64, 64}, f, 1));
}

// Cropping and scaling: a frame of four flat quadrants halves to quadrants of the same colours,
// and the buffer is reused while the size holds.
TEST(AppShareTextureHelper, CropsAndScalesIntoAReusedBuffer) {
    const int32_t w = 64, h = 32;
    std::vector<uint32_t> src(static_cast<size_t>(w) * h);
    const uint32_t colours[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) src[static_cast<size_t>(y) * w + x] = colours[(y >= h / 2) * 2 + (x >= w / 2)];
    CAppShareTextureHelper helper;
    const auto* bytes = reinterpret_cast<const uint8_t*>(src.data());
    const uint8_t* out = helper.Resize(bytes, w * 4, w, h, {0, 0, w, h}, 32, 16);
    ASSERT_NE(out, nullptr);
    const auto px = [&](const uint8_t* o, int32_t stride, int32_t x, int32_t y) {
        uint32_t v;
        std::memcpy(&v, o + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
        return v;
    };
    EXPECT_EQ(px(out, 128, 4, 4), colours[0]);
    EXPECT_EQ(px(out, 128, 28, 4), colours[1]);
    EXPECT_EQ(px(out, 128, 4, 12), colours[2]);
    EXPECT_EQ(px(out, 128, 28, 12), colours[3]);
    // The bottom-right quadrant alone, doubled: one flat colour, nothing of the neighbouring
    // quadrants at its edges (libyuv's upscaling filter rounds each channel down by up to 2).
    const uint8_t* crop = helper.Resize(bytes, w * 4, w, h, {32, 16, 64, 32}, 64, 32);
    ASSERT_NE(crop, nullptr);
    const auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 2) return false;
        return true;
    };
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_TRUE(near(px(crop, 256, x, y), colours[3])) << x << ", " << y << ": " << std::hex << px(crop, 256, x, y);
    EXPECT_EQ(helper.Resize(bytes, w * 4, w, h, {32, 16, 64, 32}, 64, 32), crop);
    // Out of range: refused.
    EXPECT_EQ(helper.Resize(bytes, w * 4, w, h, {32, 16, 65, 32}, 64, 32), nullptr);
    EXPECT_EQ(helper.Resize(bytes, w * 4, w, h, {0, 0, w, h}, 0, 32), nullptr);
    EXPECT_EQ(helper.Resize(nullptr, w * 4, w, h, {0, 0, w, h}, 8, 8), nullptr);
}

// A stride shorter than the width's row is refused, also where the width's row (four bytes a
// pixel) no longer fits 32 bits; a row that fits passes beside it.
TEST(AppShareTextureHelper, RefusesStridesShorterThanTheRowAtAnyWidth) {
    const std::vector<uint32_t> src(16, 0xFF336699);
    const auto* bytes = reinterpret_cast<const uint8_t*>(src.data());
    struct Case {
        int32_t stride, width, dstWidth;
        bool accepted;
    } const cases[] = {
        {16, 4, 2, true},               // control: the row fits the stride
        {12, 4, 2, false},              // a stride one pixel short
        {8, 0x40000001, 2, false},      // a row of 2^32 + 4 bytes, 4 once cut to 32 bits
        {16, 0x7fffffff, 2, false},     // the widest width there is
        {16, 4, 0x20000000, false},     // a destination row past 32 bits
    };
    for (const Case& c : cases) {
        CAppShareTextureHelper helper;
        const uint8_t* out = helper.Resize(bytes, c.stride, c.width, 1, {0, 0, 1, 1}, c.dstWidth, 1);
        EXPECT_EQ(out != nullptr, c.accepted) << c.stride << " " << c.width << " " << c.dstWidth;
    }
}

}  // namespace
