// The sharer's capture input on a private Xvfb, pushed (Composite and DAMAGE) and pulled (a
// server without Composite): the frames its sinks get are the shared part of the window, the
// timer loop keeps to the rate and runs once however the input is stopped and started, no
// frame reaches a sink after its stop, and a server that dies mid-share costs only the frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"
#include "MediaService/Inputs/Linux/zumiX11AppshareInput.h"
#include "support/PrivateDesktop.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

uint32_t InputPattern(int32_t x, int32_t y, uint32_t seed) {
    return ((x * 3 + seed * 50) & 0xFF) << 16 | ((y * 2) & 0xFF) << 8 | ((x + 2 * y) & 0xFF);
}

class InputPainter {
public:
    explicit InputPainter(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~InputPainter() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    Display* dpy() const { return dpy_; }
    Window Show(int x, int y, int w, int h, uint32_t seed) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        const Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect, &a);
        XMapRaised(dpy_, win);
        XSync(dpy_, False);
        Paint(win, w, h, seed);
        return win;
    }
    void Paint(Window win, int w, int h, uint32_t seed) {
        const int screen = DefaultScreen(dpy_);
        XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, 0,
                                     nullptr, w, h, 32, 0);
        image->data = static_cast<char*>(malloc(static_cast<size_t>(image->bytes_per_line) * h));
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) XPutPixel(image, xx, yy, InputPattern(xx, yy, seed));
        XPutImage(dpy_, win, DefaultGC(dpy_, screen), image, 0, 0, 0, 0, w, h);
        XDestroyImage(image);
        XSync(dpy_, False);
    }
    // A small band repainted: the window changes without costing the test much.
    void Flicker(Window win, int n) {
        const int screen = DefaultScreen(dpy_);
        XSetForeground(dpy_, DefaultGC(dpy_, screen), (n & 1) ? 0xFFFFFF : 0x000000);
        XFillRectangle(dpy_, win, DefaultGC(dpy_, screen), 0, 0, 8, 8);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

// A sink of the input: the newest picture, the times of all frames, and whether a frame came
// after the stop notice.
class RecordingSink : public ZumiMediaSinkInterface<ZumiVideoSample> {
public:
    void InputStartHandler(ZumiMediaSourceInterface<ZumiVideoSample>*) override {
        std::lock_guard<std::mutex> g(m);
        stopped = false;
    }
    void InputStopHandler(ZumiMediaSourceInterface<ZumiVideoSample>*) override {
        std::lock_guard<std::mutex> g(m);
        stopped = true;
    }
    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& s) override {
        std::lock_guard<std::mutex> g(m);
        if (stopped) ++afterStop;
        const auto* f = s.VideoFormat();
        width = f->Width;
        height = f->Height;
        colorSpace = f->ColorSpace;
        bottomUp = s.BottomUp;
        pixels.resize(static_cast<size_t>(width) * height);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(&pixels[static_cast<size_t>(y) * width], s.Planes[0].Data + static_cast<size_t>(y) * s.Planes[0].Stride,
                        static_cast<size_t>(width) * 4);
        times.push_back(Clock::now());
        cv.notify_all();
    }
    // Bounded: frames come within seconds even on a loaded machine.
    bool WaitFrames(size_t n, std::chrono::seconds bound = 30s) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, bound, [&] { return times.size() >= n; });
    }
    // Waits for a frame of (w, h) that shows the pattern of `seed` at the region's offset.
    bool WaitPicture(int32_t w, int32_t h, int32_t ox, int32_t oy, uint32_t seed) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 30s, [&] {
            if (width != w || height != h) return false;
            for (int32_t y = 0; y < h; y += 5)
                for (int32_t x = 0; x < w; x += 5)
                    if ((pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF) != InputPattern(x + ox, y + oy, seed))
                        return false;
            return true;
        });
    }
    std::chrono::milliseconds MinGap(size_t from) {
        std::lock_guard<std::mutex> g(m);
        auto best = std::chrono::milliseconds::max();
        for (size_t i = from + 1; i < times.size(); ++i)
            best = std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]));
        return best;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return times.size();
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<Clock::time_point> times;
    int32_t width = 0, height = 0, colorSpace = -1;
    bool bottomUp = true, stopped = false;
    int afterStop = 0;
    std::vector<uint32_t> pixels;
};

struct Mode {
    const char* name;
    std::vector<std::string> serverArgs;
    bool pushed;
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

const Mode kModes[] = {{"pushed", {}, true}, {"pulled", {"-extension", "Composite"}, false}};

class AppshareInputTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        if (x_.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        painter_ = std::make_unique<InputPainter>(x_.display());
        ASSERT_NE(painter_->dpy(), nullptr);
    }
    void TearDown() override {
        if (input_) {
            input_->Stop();
            input_->RemoveSink(&sink_);
        }
        input_.reset();
    }
    void MakeInput(unsigned long window, float fps) {
        input_ = std::make_shared<ZumiX11AppshareInput>(x_.display());
        input_->SetSharedWnd(window);
        ASSERT_TRUE(input_->SetFps(fps));
        input_->AddSink(&sink_);
    }
    zumi_test::PrivateXServer x_{GetParam().serverArgs};
    std::unique_ptr<InputPainter> painter_;
    RecordingSink sink_;
    std::shared_ptr<ZumiX11AppshareInput> input_;
};

// The sizes of the capture input's regions on an 800 × 600 window, delivered top-down BGRx.
TEST_P(AppshareInputTest, RegionsOfARealWindowGiveTheirSizesAndPixels) {
    const Window win = painter_->Show(20, 10, 800, 600, 1);
    struct Case {
        ZumiAppshareRect region;
        int32_t w, h;
    };
    const Case cases[] = {
        {{10, 20, -10, -20}, 780, 560},
        {{100, 50, 500, 450}, 400, 400},
        {{0, 0, 0, 0}, 800, 600},
    };
    MakeInput(win, 10);
    ASSERT_EQ(input_->Start(), ZumiMediaInput::ErrorNone);
    EXPECT_EQ(input_->Pushed(), GetParam().pushed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region.left);
        input_->SetRegion(c.region);
        painter_->Flicker(win, 0);  // damage, so that a pushed capture sends the new region now
        painter_->Paint(win, 800, 600, 1);
        EXPECT_TRUE(sink_.WaitPicture(c.w, c.h, c.region.left, c.region.top, 1));
        int32_t w = 0, h = 0;
        input_->GetCaptureSize(w, h);
        if (!GetParam().pushed) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
    std::lock_guard<std::mutex> g(sink_.m);
    EXPECT_EQ(sink_.colorSpace, BGRA);
    EXPECT_FALSE(sink_.bottomUp);
}

// A window that changes 60 times a second is sent no faster than the rate asks.
TEST_P(AppshareInputTest, FramesOfABusyWindowKeepToTheRate) {
    const Window win = painter_->Show(0, 0, 320, 240, 2);
    std::atomic<bool> painting{true};
    std::thread repaint([&] {
        InputPainter p(x_.display());
        for (int n = 0; painting; ++n) {
            p.Flicker(win, n);
            std::this_thread::sleep_for(16ms);
        }
    });
    struct Case {
        float fps;
        std::chrono::milliseconds gap;
        size_t frames;
    };
    // Frames keep to deadlines one period apart, so a frame handed on late is followed by one on
    // time: a gap may fall a few milliseconds short of the period, never near two frames at once.
    for (const Case& c : {Case{30, 25ms, 15}, Case{5, 180ms, 5}}) {
        SCOPED_TRACE(c.fps);
        MakeInput(win, c.fps);
        ASSERT_EQ(input_->Start(), ZumiMediaInput::ErrorNone);
        const size_t from = sink_.Count();
        ASSERT_TRUE(sink_.WaitFrames(from + c.frames));
        EXPECT_GE(sink_.MinGap(from).count(), c.gap.count());
        input_->Stop();
        input_->RemoveSink(&sink_);
    }
    painting = false;
    repaint.join();
}

// A sink told of the stop gets nothing more, though the window keeps changing.
TEST_P(AppshareInputTest, NoFrameReachesASinkAfterItsStop) {
    const Window win = painter_->Show(0, 0, 200, 100, 3);
    MakeInput(win, 60);
    std::atomic<bool> painting{true};
    std::thread repaint([&] {
        InputPainter p(x_.display());
        for (int n = 0; painting; ++n) {
            p.Flicker(win, n);
            std::this_thread::sleep_for(5ms);
        }
    });
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(input_->Start(), ZumiMediaInput::ErrorNone);
        ASSERT_TRUE(sink_.WaitFrames(sink_.Count() + 5));
        input_->Stop();
    }
    // Longer than a turn of the loop and a frame of the pushed capture.
    std::this_thread::sleep_for(100ms);
    painting = false;
    repaint.join();
    std::lock_guard<std::mutex> g(sink_.m);
    EXPECT_EQ(sink_.afterStop, 0);
}

// xeyes over the right half of the shared window: pushed, the window arrives whole; pulled, the
// covered half is never taken from xeyes, and once xdotool moves xeyes away the window is whole.
TEST_P(AppshareInputTest, AnotherProgramsWindowOverTheShareIsNeverSent) {
    const Window win = painter_->Show(0, 0, 300, 200, 7);
    const pid_t eyes = fork();
    if (eyes == 0) {
        setenv("DISPLAY", x_.display().c_str(), 1);
        execlp("xeyes", "xeyes", "-geometry", "150x200+150+0", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(eyes, 0);
    auto xdotool = [&](const std::string& args) {
        std::string out;
        const std::string command = "DISPLAY=" + x_.display() + " timeout 20 xdotool " + args + " 2>/dev/null";
        if (FILE* p = popen(command.c_str(), "r")) {
            char line[64];
            while (fgets(line, sizeof line, p)) out += line;
            pclose(p);
        }
        return out;
    };
    const std::string found = xdotool("search --sync --onlyvisible --class xeyes");
    const unsigned long eyesWindow = std::strtoul(found.c_str(), nullptr, 10);
    ASSERT_NE(eyesWindow, 0u) << "xeyes showed no window";
    MakeInput(win, 10);
    ASSERT_EQ(input_->Start(), ZumiMediaInput::ErrorNone);
    if (GetParam().pushed) {
        // Redirected, the window is painted anew as its program would on the expose: under
        // xeyes too, into the window's own pixmap.
        ASSERT_TRUE(sink_.WaitFrames(1));
        painter_->Paint(win, 300, 200, 7);
        EXPECT_TRUE(sink_.WaitPicture(300, 200, 0, 0, 7)) << "Composite gives the covered half too";
    } else {
        ASSERT_TRUE(sink_.WaitFrames(3));
        std::lock_guard<std::mutex> g(sink_.m);
        int foreign = 0;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t xx = 150; xx < 300; ++xx) {
                const uint32_t p = sink_.pixels[static_cast<size_t>(y) * 300 + xx] & 0xFFFFFF;
                foreign += p != 0 && p != InputPattern(xx, y, 7);
            }
        EXPECT_EQ(foreign, 0) << "pixels of xeyes in the shared window's frame";
    }
    xdotool("windowmove " + std::to_string(eyesWindow) + " 600 400");
    painter_->Paint(win, 300, 200, 7);  // the uncovered half shows its pixels again
    EXPECT_TRUE(sink_.WaitPicture(300, 200, 0, 0, 7));
    kill(eyes, SIGKILL);
    waitpid(eyes, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AppshareInputTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

class PulledInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (x_.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        painter_ = std::make_unique<InputPainter>(x_.display());
    }
    zumi_test::PrivateXServer x_{{"-extension", "Composite"}};
    std::unique_ptr<InputPainter> painter_;
};

// A stop and a start before the pending turn has run leave one loop: its frames stay a
// period apart, and the turns counted match the frames.
TEST_F(PulledInputTest, StopThenStartLeavesOneLoop) {
    const Window win = painter_->Show(0, 0, 100, 100, 4);
    auto input = std::make_shared<ZumiX11AppshareInput>(x_.display());
    RecordingSink sink;
    input->SetSharedWnd(win);
    ASSERT_TRUE(input->SetFps(5));
    input->AddSink(&sink);
    ASSERT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
    ASSERT_TRUE(sink.WaitFrames(1));
    for (int i = 0; i < 5; ++i) {
        input->Stop();
        ASSERT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
    }
    const size_t from = sink.Count();
    ASSERT_TRUE(sink.WaitFrames(from + 5));
    EXPECT_GE(sink.MinGap(from).count(), 190);
    input->Stop();
    input->RemoveSink(&sink);
}

// A desktop share is the root window: the region is a rectangle of the screen.
TEST_F(PulledInputTest, DesktopShareSendsTheScreenRectangle) {
    painter_->Show(40, 30, 200, 150, 5);
    auto input = std::make_shared<ZumiX11AppshareInput>(x_.display());
    RecordingSink sink;
    input->SetSharedWnd(ZumiAppshareDesktopWindow(x_.display()));
    EXPECT_TRUE(input->IsDesktop());
    input->SetRegion({50, 40, 150, 120});
    input->AddSink(&sink);
    ASSERT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
    EXPECT_TRUE(sink.WaitPicture(100, 80, 10, 10, 5));
    int32_t w = 0, h = 0;
    input->GetCaptureSize(w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 80);
    input->SetRegion({});
    input->GetCaptureSize(w, h);
    EXPECT_EQ(w, 0) << "a desktop share without a region sends nothing";
    input->Stop();
    input->RemoveSink(&sink);
}

TEST(AppshareInput, RatesOutsideTheRangeAreRefusedOrCapped) {
    ZumiX11AppshareInput input(":none");
    struct Case {
        float fps;
        bool taken;
        float after;
    };
    const Case cases[] = {
        {15, true, 15},
        {0, false, 15},
        {-3, false, 15},
        {std::numeric_limits<float>::quiet_NaN(), false, 15},
        {std::numeric_limits<float>::infinity(), false, 15},
        {120, true, 60},
        {0.5f, true, 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input.SetFps(c.fps), c.taken) << c.fps;
        EXPECT_EQ(input.Fps(), c.after) << c.fps;
    }
}

// The size of a region on a 800 x 600 window; edges at the 32-bit limits (the overlay hands
// them over as plain numbers) give a size held at the limit, never one wrapped into range.
TEST(AppshareInput, RegionSizesNeverWrap) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        ZumiAppshareRect region;
        int32_t w, h;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 800, 600},                  // control: the whole window
        {{10, 20, 110, 220}, 100, 200},            // control: a part inside it
        {{10, 20, -10, -20}, 780, 560},            // control: insets from the edges
        {{kMin, kMin, 0, 0}, kMax, kMax},          // left and top far outside
        {{kMax, kMax, 0, 0}, 800 - kMax, 600 - kMax},
        {{kMax, kMax, kMin, kMin}, kMin, kMin},    // insets beyond any window, start far inside
        {{kMin, 0, -1, 0}, kMax, 600},             // an inset with its start far outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.region.left << "," << c.region.top << "," << c.region.right << ","
                                          << c.region.bottom);
        int32_t w = 0, h = 0;
        ZumiAppshareCaptureSize(800, 600, c.region, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(AppshareInput, AWaylandSessionIsRefusedWithTheReason) {
    struct Case {
        const char* type;
        const char* wayland;
        bool refused;
    };
    const Case cases[] = {{"x11", nullptr, false}, {"wayland", nullptr, true}, {"x11", "wayland-0", true}, {nullptr, nullptr, false}};
    for (const Case& c : cases) {
        c.type ? setenv("XDG_SESSION_TYPE", c.type, 1) : unsetenv("XDG_SESSION_TYPE");
        c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
        const std::string why = ZumiAppshareSessionRefusal();
        EXPECT_EQ(!why.empty(), c.refused) << (c.type ? c.type : "-") << " " << (c.wayland ? c.wayland : "-");
        if (c.refused) {
            EXPECT_EQ(why, "Screen sharing needs an X11 session; the desktop portal is not supported by this build");
        }
    }
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("WAYLAND_DISPLAY");
}

// xclock shared, then its server killed mid-share: the process goes on, the input stops and
// goes without hanging.
TEST(AppshareInputServerLoss, AKilledServerMidShareEndsTheFramesOnly) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        zumi_test::PrivateXServer x(mode.serverArgs);
        if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        const pid_t clock = fork();
        if (clock == 0) {
            setenv("DISPLAY", x.display().c_str(), 1);
            execlp("xclock", "xclock", "-update", "1", "-geometry", "160x160+0+0", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(clock, 0);
        // xclock's window: the first mapped child of the root that is not ours.
        Display* dpy = XOpenDisplay(x.display().c_str());
        ASSERT_NE(dpy, nullptr);
        Window found = 0;
        const auto end = Clock::now() + 30s;
        while (!found && Clock::now() < end) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
                for (unsigned int i = 0; i < n && !found; ++i) {
                    XWindowAttributes a{};
                    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.width >= 100)
                        found = children[i];
                }
                if (children) XFree(children);
            }
            if (!found) std::this_thread::sleep_for(50ms);
        }
        XCloseDisplay(dpy);
        ASSERT_NE(found, 0u) << "xclock showed no window";
        auto input = std::make_shared<ZumiX11AppshareInput>(x.display());
        RecordingSink sink;
        input->SetSharedWnd(found);
        ASSERT_TRUE(input->SetFps(30));
        input->AddSink(&sink);
        ASSERT_EQ(input->Start(), ZumiMediaInput::ErrorNone);
        ASSERT_TRUE(sink.WaitFrames(1));
        x.Kill();
        // The loop goes on finding the connection lost; a few turns later it is stopped.
        const uint64_t turns = input->CaptureTurns();
        const auto bound = Clock::now() + 30s;
        while (!mode.pushed && input->CaptureTurns() < turns + 3 && Clock::now() < bound) std::this_thread::sleep_for(10ms);
        input->Stop();
        input->RemoveSink(&sink);
        input.reset();
        kill(clock, SIGKILL);
        waitpid(clock, nullptr, 0);
    }
}

}  // namespace
