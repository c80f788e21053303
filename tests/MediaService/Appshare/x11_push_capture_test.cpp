// The pushed X11 capture (Composite and DAMAGE) against a private Xvfb: a covered window is sent
// whole, frames keep to the frame rate, a still window is sent again once a second; and the
// choice between pushing and pulling follows what the server offers.
#include <gtest/gtest.h>
#include <poll.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"
#include "support/PrivateDesktop.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t PushPattern(int32_t x, int32_t y, uint32_t seed) {
    return ((x * 5 + seed * 40) & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

class PushPainter {
public:
    explicit PushPainter(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~PushPainter() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    Display* dpy() const { return dpy_; }
    Window Show(int x, int y, int w, int h) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        const Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect, &a);
        XMapRaised(dpy_, win);
        XSync(dpy_, False);
        return win;
    }
    void Paint(Window win, int w, int h, uint32_t seed) {
        const int screen = DefaultScreen(dpy_);
        XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, 0,
                                     nullptr, w, h, 32, 0);
        image->data = static_cast<char*>(malloc(static_cast<size_t>(image->bytes_per_line) * h));
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) XPutPixel(image, xx, yy, PushPattern(xx, yy, seed));
        XPutImage(dpy_, win, DefaultGC(dpy_, screen), image, 0, 0, 0, 0, w, h);
        XDestroyImage(image);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

// What the capture's thread delivered: the newest picture and the times of all frames.
struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Clock::time_point> times;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;

    ZumiX11AppshareInputPushImpl::FrameFn Sink() {
        return [this](int32_t w, int32_t h, const uint8_t* rows, int32_t stride) {
            // Stamped as the frame is handed over: the capture paces its hand-overs, and a wait
            // here for the lock (its holder descheduled on a loaded machine) is no part of that.
            const auto at = Clock::now();
            std::lock_guard<std::mutex> g(m);
            width = w;
            height = h;
            pixels.resize(static_cast<size_t>(w) * h);
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(&pixels[static_cast<size_t>(y) * w], rows + static_cast<size_t>(y) * stride,
                            static_cast<size_t>(w) * 4);
            times.push_back(at);
            cv.notify_all();
        };
    }
    // Waits (bounded) until pred holds for what was received.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, bound, [&] { return pred(*this); });
    }
    bool Shows(uint32_t seed, int32_t w, int32_t h) const {
        if (width != w || height != h) return false;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if ((pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF) != PushPattern(x, y, seed)) return false;
        return true;
    }
};

class X11PushCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (x_.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        painter_ = std::make_unique<PushPainter>(x_.display());
        ASSERT_NE(painter_->dpy(), nullptr);
        ASSERT_TRUE(ZumiX11AppsharePushAvailable(x_.display()));
    }
    zumi_test::PrivateXServer x_;
    std::unique_ptr<PushPainter> painter_;
};

TEST_F(X11PushCapture, CoveredWindowIsSentWholeAndResizesAreFollowed) {
    const Window win = painter_->Show(100, 100, 160, 120);
    Received got;
    auto capture = ZumiX11AppshareInputPushImpl::Create(x_.display(), win, got.Sink());
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->SetFps(30));
    // Another client's window over most of it: the pixmap still holds all of the shared one.
    PushPainter other(x_.display());
    const Window cover = other.Show(120, 90, 200, 200);
    other.Paint(cover, 200, 200, 9);
    painter_->Paint(win, 160, 120, 1);
    EXPECT_TRUE(got.WaitFor([](Received& r) { return r.Shows(1, 160, 120); }));
    // Inset region.
    capture->SetRegion({10, 20, -10, -20});
    painter_->Paint(win, 160, 120, 2);
    EXPECT_TRUE(got.WaitFor([](Received& r) {
        if (r.width != 140 || r.height != 80) return false;
        for (int32_t y = 0; y < 80; y += 3)
            for (int32_t x = 0; x < 140; x += 3)
                if ((r.pixels[static_cast<size_t>(y) * 140 + x] & 0xFFFFFF) != PushPattern(x + 10, y + 20, 2))
                    return false;
        return true;
    }));
    // A resize names the window's new pixmap.
    capture->SetRegion({});
    XResizeWindow(painter_->dpy(), win, 220, 90);
    painter_->Paint(win, 220, 90, 3);
    EXPECT_TRUE(got.WaitFor([](Received& r) { return r.Shows(3, 220, 90); }));
    // A window with an X border: its pixmap holds the border too, the frame only what lies
    // inside it (where the viewer's clicks are placed), its first pixel the window's own first.
    XSetWindowBorderWidth(painter_->dpy(), win, 3);
    painter_->Paint(win, 220, 90, 6);
    EXPECT_TRUE(got.WaitFor([](Received& r) { return r.Shows(6, 220, 90); }));
}

TEST_F(X11PushCapture, FramesKeepToTheRateAndAStillWindowIsSentOnceASecond) {
    const Window win = painter_->Show(0, 0, 64, 64);
    struct Case {
        float fps;
        std::chrono::milliseconds minGap;
    };
    for (const Case c : {Case{30, std::chrono::milliseconds(31)}, Case{5, std::chrono::milliseconds(190)}}) {
        SCOPED_TRACE(c.fps);
        Received got;
        auto capture = ZumiX11AppshareInputPushImpl::Create(x_.display(), win, got.Sink());
        ASSERT_TRUE(capture);
        ASSERT_TRUE(capture->SetFps(c.fps));
        // Damage as fast as the server takes it until six frames went out.
        uint32_t seed = 0;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end && !got.WaitFor([](Received& r) { return r.times.size() >= 6; },
                                                  std::chrono::seconds(0)))
            painter_->Paint(win, 64, 64, ++seed);
        std::lock_guard<std::mutex> g(got.m);
        ASSERT_GE(got.times.size(), 6u);
        for (size_t i = 1; i < got.times.size(); ++i) EXPECT_GE(got.times[i] - got.times[i - 1], c.minGap) << i;
    }
    // Still: the picture goes out again about once a second, never faster.
    Received got;
    auto capture = ZumiX11AppshareInputPushImpl::Create(x_.display(), win, got.Sink());
    ASSERT_TRUE(capture);
    ASSERT_TRUE(got.WaitFor([](Received& r) { return r.times.size() >= 3; }, std::chrono::seconds(30)));
    std::lock_guard<std::mutex> g(got.m);
    for (size_t i = 1; i < got.times.size(); ++i)
        EXPECT_GE(got.times[i] - got.times[i - 1], std::chrono::milliseconds(1000)) << i;
}

TEST_F(X11PushCapture, RatesOutsideTheRangeAreRefusedOrCapped) {
    const Window win = painter_->Show(0, 0, 32, 32);
    Received got;
    auto capture = ZumiX11AppshareInputPushImpl::Create(x_.display(), win, got.Sink());
    ASSERT_TRUE(capture);
    for (float bad : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
        EXPECT_FALSE(capture->SetFps(bad)) << bad;
    EXPECT_TRUE(capture->SetFps(1000));
    EXPECT_TRUE(capture->SetFps(15));
}

TEST_F(X11PushCapture, DesktopShareFollowsDamageOfTheRoot) {
    const Window win = painter_->Show(200, 150, 80, 60);
    Received got;
    auto capture = ZumiX11AppshareInputPushImpl::Create(x_.display(), 0, got.Sink());
    ASSERT_TRUE(capture);
    capture->SetRegion({200, 150, 280, 210});
    painter_->Paint(win, 80, 60, 4);
    EXPECT_TRUE(got.WaitFor([](Received& r) { return r.Shows(4, 80, 60); }));
}

TEST_F(X11PushCapture, VanishedWindowAndLostServerEndQuietly) {
    const Window win = painter_->Show(0, 0, 40, 30);
    Received got;
    auto capture = ZumiX11AppshareInputPushImpl::Create(x_.display(), win, got.Sink());
    ASSERT_TRUE(capture);
    painter_->Paint(win, 40, 30, 5);
    ASSERT_TRUE(got.WaitFor([](Received& r) { return r.Shows(5, 40, 30); }));
    XDestroyWindow(painter_->dpy(), win);
    XSync(painter_->dpy(), False);
    painter_.reset();
    x_.Kill();
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!capture->ConnectionLost() && Clock::now() < end) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 20);  // polling a flag the capture's thread sets, bounded by end
    }
    EXPECT_TRUE(capture->ConnectionLost());
    capture.reset();
}

TEST(X11AppshareChoice, PushNeedsCompositeAndDamage) {
    zumi_test::PrivateXServer without({"-extension", "Composite"});
    if (without.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_FALSE(ZumiX11AppsharePushAvailable(without.display()));
    // A window share is refused before any window is read.
    EXPECT_FALSE(ZumiX11AppshareInputPushImpl::Create(without.display(), 1, [](int32_t, int32_t, const uint8_t*, int32_t) {}));
    EXPECT_FALSE(ZumiX11AppsharePushAvailable(":0.invalid"));
}

}  // namespace
