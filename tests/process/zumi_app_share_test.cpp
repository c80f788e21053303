// Sharing from a call through two real programs, each on an X server of its own (so neither
// captures the other): alice and bob in a call, alice shares from her main window's More menu
// a window of the test's (four coloured quarters, "Bars & Squares") and then rectangles of
// her desktop; bob's program opens a share window of its own with her picture. alice's frame
// hugs the shared window and follows it; unmapping the window ends her share of it, and bob closes
// his share window with its own button. Dragging an edge of a desktop share's frame resizes what
// is shared. Both draw on the share, each in his own colour, pick colours and clear the drawing.
// bob's snapshot button saves the shared picture as a PNG and tells the desktop.
// Screenshots of both screens go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "support/PrivateDesktop.h"
// Last, and outside the unity batches: Xlib's macros (Status, Bool, None) break other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The quarters' colours: top left, top right, bottom left, bottom right.
const QColor kQuarters[4] = {QColor(230, 30, 30), QColor(30, 200, 30), QColor(30, 30, 230), QColor(240, 240, 240)};

// A top-level window of the test process with four coloured quarters. The server paints them
// from the window's background picture on every exposure, so no event loop is needed.
class PatternWindow {
public:
    PatternWindow(const std::string& display, int x, int y, int w, int h, const std::string& title,
                  long pid = getpid())
        : w_(w), h_(h) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) return;
        const int screen = DefaultScreen(dpy_);
        const Window root = RootWindow(dpy_, screen);
        pixmap_ = XCreatePixmap(dpy_, root, unsigned(w), unsigned(h), unsigned(DefaultDepth(dpy_, screen)));
        Fill(0);
        XSetWindowAttributes a{};
        a.background_pixmap = pixmap_;
        window_ = XCreateWindow(dpy_, root, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixmap, &a);
        XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NET_WM_NAME", False), XInternAtom(dpy_, "UTF8_STRING", False),
                        8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        XMapWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    ~PatternWindow() {
        if (!dpy_) return;
        if (window_) XDestroyWindow(dpy_, window_);
        if (pixmap_) XFreePixmap(dpy_, pixmap_);
        XCloseDisplay(dpy_);
    }
    bool Ok() const { return dpy_ && window_; }
    unsigned long Id() const { return window_; }
    void Raise() {
        XRaiseWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    void Unmap() {
        XUnmapWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    // Takes the keyboard, as a click on it would under a window manager.
    void Focus() {
        XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    // What a window manager does to minimise a window and to bring it back: its WM_STATE
    // says iconic (3) or normal (1), and it is unmapped or mapped again.
    void Minimise() { SetState(3, false); }
    void Restore() { SetState(1, true); }
    // The quarters change places: quarter q shows the colour of quarter (q + turn) % 4.
    void Turn(int turn) {
        Fill(turn);
        XClearWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    // A picture of its own for each step: the quarters turned, crossed by a dark bar that moves
    // 13 pixels a step (it comes back to a place only after hundreds of steps).
    void Step(int step) {
        Fill(step / 4 % 4);
        GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
        XSetForeground(dpy_, gc, 0x202020);
        XFillRectangle(dpy_, pixmap_, gc, (step * 13) % std::max(1, w_ - 20), 0, 20, unsigned(h_));
        XFreeGC(dpy_, gc);
        XClearWindow(dpy_, window_);
        XSync(dpy_, False);
    }

private:
    void SetState(long state, bool mapped) {
        const Atom wmState = XInternAtom(dpy_, "WM_STATE", False);
        const long words[2] = {state, 0};
        XChangeProperty(dpy_, window_, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(words), 2);
        if (mapped)
            XMapWindow(dpy_, window_);
        else
            XUnmapWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    void Fill(int turn) {
        GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
        for (int q = 0; q < 4; ++q) {
            const QColor& c = kQuarters[(q + turn) % 4];
            XSetForeground(dpy_, gc, (unsigned long)((c.red() << 16) | (c.green() << 8) | c.blue()));
            XFillRectangle(dpy_, pixmap_, gc, (q % 2) * (w_ / 2), (q / 2) * (h_ / 2), unsigned(w_ - w_ / 2),
                           unsigned(h_ - h_ / 2));
        }
        XFreeGC(dpy_, gc);
    }
    int w_, h_;
    Display* dpy_ = nullptr;
    Pixmap pixmap_ = 0;
    Window window_ = 0;
};

// A process of another user (nobody's, started for the test when it runs as root; else the
// system's first process); pid 0 when there is none to have.
struct OtherUsersProcess {
    pid_t pid = 0;
    bool own = false;
    OtherUsersProcess() {
        if (getuid() != 0) {
            struct stat st {};
            if (stat("/proc/1", &st) == 0 && st.st_uid != getuid()) pid = 1;
            return;
        }
        pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
            execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
            _exit(1);
        }
        own = pid > 0;
        if (pid < 0) pid = 0;
    }
    ~OtherUsersProcess() {
        if (!own) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Changes a pattern window's picture every 10 ms, faster than any share's frame rate, on a
// thread of its own (the window's X connection is the thread's while it runs).
class BusyPainter {
public:
    explicit BusyPainter(PatternWindow& window) : thread_([this, &window] {
        for (int step = 0; !stop_; ++step) {
            window.Step(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }) {}
    ~BusyPainter() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Entry {
    std::string text;
    int x = 0, y = 0, w = 0, h = 0;
};

// The entries of a "Menus:" line, in order.
std::vector<Entry> Entries(const std::string& line) {
    static const std::regex entry(R"re("([^"]*)" at (-?\d+),(-?\d+),(\d+),(\d+)( highlighted)?;)re");
    std::vector<Entry> out;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
        out.push_back({(*it)[1].str(), std::stoi((*it)[2].str()), std::stoi((*it)[3].str()), std::stoi((*it)[4].str()),
                       std::stoi((*it)[5].str())});
    return out;
}

// The window that holds the keyboard on the screen (0 for none, 1 when it follows the pointer).
unsigned long KeyboardFocus(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    XCloseDisplay(d);
    return focus;
}

bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 && std::abs(a.blue() - b.blue()) < 60;
}

struct ShareRig {
    zumi_test::PrivateXServer bobX;
    AnsweredCallWindows call;
    explicit ShareRig(int slot) : call(slot, 590, 660) {}
    // alice's X server started with these arguments.
    ShareRig(int slot, const std::vector<std::string>& aliceX) : call(slot, 590, 660, aliceX) {}

    std::string AliceScreen() const { return call.display; }
    std::string Line(const std::string& log, const std::string& marker) const { return NewestLineWith(log, marker); }
    std::string Menus() const { return Line(call.AliceLog(), "Menus:"); }
    std::string AliceFrames() const { return Line(call.AliceLog(), "Share frames:"); }
    std::string AlicePickers() const { return Line(call.AliceLog(), "Share pickers:"); }
    std::string AliceBoxes() const { return Line(call.AliceLog(), "Boxes:"); }
    std::string BobShares() const { return Line(call.BobLog(), "Share windows:"); }
    // The log lines about the share's track and windows, for a failure's message.
    static std::string TrackLines(const std::string& log) {
        std::string out;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            for (const char* what : {"RemoveTrack", "video track", "StopSharing", "StartSharing", "EVENT_DESTROYWINDOW",
                                     "CAppShareService", "AppShareOverlay", "renegotiat", "Renegotiat", "feed 17",
                                     "new offer", "onremove", "Description", "offer", "answer", "Mesh]", "AddTrack",
                                     "goes on the section", "transceiver"})
                if (line.find(what) != std::string::npos && line.find("Share windows:") == std::string::npos &&
                    line.find("Share frames:") == std::string::npos) {
                    out += line.substr(0, 300) + "\n";
                    break;
                }
        return out;
    }
    std::string Failure() const {
        return "\n===== alice's share =====\n" + TrackLines(call.AliceLog()) + "\n===== bob's share =====\n" +
               TrackLines(call.BobLog()) + "\n===== alice =====\n" + LastLinesOf(call.AliceLog(), 40) + "\n===== bob =====\n" +
               LastLinesOf(call.BobLog(), 40) + "\n===== alice's stderr =====\n" +
               (call.aliceZumi ? LastLinesOf(call.aliceZumi->Stderr(), 60) : std::string());
    }

    void InCall() {
        ASSERT_FALSE(bobX.display().empty()) << "Xvfb did not start";
        call.bobDisplay = bobX.display();
        call.aliceExtra = {"ZUMI_TEST_MENUS=1", "ZUMI_TEST_SHARES=1", "ZUMI_TEST_REAL_BOXES=1"};
        call.bobExtra = {"ZUMI_TEST_SHARES=1"};
        call.Answered();
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                return callrig::EstablishedWith(call.AliceLog(), "bob") > 0 &&
                       callrig::EstablishedWith(call.BobLog(), "alice") > 0;
            },
            120s))
            << Failure();
        KeepScreenshot(AliceScreen(), "app-share-call-alice.png");
        KeepScreenshot(bobX.display(), "app-share-call-bob.png");
    }

    // Clicks alice's visible menu entry with this text; false when none shows within the bound.
    bool Click(const std::string& text) {
        Entry found;
        if (!callrig::WaitUntil(
                [&] {
                    for (const Entry& e : Entries(Menus()))
                        if (e.text == text) {
                            found = e;
                            return true;
                        }
                    return false;
                },
                10s))
            return false;
        return MovePointerTo(AliceScreen(), found.x + found.w / 3, found.y + found.h / 2) && ClickPointer(AliceScreen());
    }

    // More → Call / Meeting on alice's main window.
    bool OpenCallMenu() {
        const auto mainWindow = [&] { return Line(call.AliceLog(), "Main window: page"); };
        if (!callrig::WaitUntil([&] { return mainWindow().find(" more at ") != std::string::npos; }, 30s)) {
            ADD_FAILURE() << "no More entry: " << mainWindow();
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(AliceScreen(), call.aliceZumi->Pid());
            if (!ClickWhere(AliceScreen(), mainWindow(), " more at ")) return false;
            if (Click("Call / Meeting")) return true;
        }
        KeepScreenshot(AliceScreen(), "app-share-no-menu-alice.png");
        return false;
    }

    // Chooses the entries of `path` from More → Call / Meeting until `done` holds. A busy
    // program may close its menu before a click lands: the menus are closed and the path is
    // taken again, three times at most.
    bool Choose(const std::vector<std::string>& path, const std::function<bool()>& done,
                std::chrono::seconds limit = 30s) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool clicked = OpenCallMenu();
            for (size_t i = 0; clicked && i < path.size(); ++i) clicked = Click(path[i]);
            if (clicked && callrig::WaitUntil(done, limit)) return true;
            if (done()) return true;
            PressKey(AliceScreen(), "Escape", 3);
        }
        return false;
    }

    // bob's share window picture of alice's feed: its screen rectangle and the shared size.
    bool BobPicture(int& x, int& y, int& w, int& h, int& vw, int& vh) const {
        static const std::regex picture(R"( window alice feed \d+ .* video (\d+)x(\d+) picture (-?\d+),(-?\d+),(\d+),(\d+))");
        std::smatch m;
        const std::string line = BobShares();
        if (!std::regex_search(line, m, picture)) return false;
        vw = std::stoi(m[1]);
        vh = std::stoi(m[2]);
        x = std::stoi(m[3]);
        y = std::stoi(m[4]);
        w = std::stoi(m[5]);
        h = std::stoi(m[6]);
        return w > 0 && h > 0;
    }

    // Whether bob's picture shows the pattern's quarters, the pattern lying at (px, py, pw, ph)
    // of the shared picture.
    bool BobSeesPattern(int px, int py, int pw, int ph, std::string& seen, int turn = 0) const {
        int x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0;
        if (!BobPicture(x, y, w, h, vw, vh)) return false;
        const QImage shot = GrabScreen(bobX.display(), x, y, w, h);
        if (shot.isNull()) return false;
        const double sx = double(w) / vw, sy = double(h) / vh;
        bool all = true;
        seen.clear();
        for (int q = 0; q < 4; ++q) {
            const int cx = int((px + (q % 2 ? 3 : 1) * pw / 4) * sx), cy = int((py + (q / 2 ? 3 : 1) * ph / 4) * sy);
            const QColor c = shot.pixelColor(std::clamp(cx, 0, shot.width() - 1), std::clamp(cy, 0, shot.height() - 1));
            seen += " " + c.name().toStdString();
            all = all && Near(c, kQuarters[(q + turn) % 4]);
        }
        return all;
    }
};

TEST(ZumiAppShare, APickedWindowShowsInTheViewersShareWindowFollowsItsMovesAndEndsWithIt) {
    ShareRig rig(81);
    rig.InCall();
    if (HasFatalFailure()) return;
    PatternWindow pattern(rig.AliceScreen(), 760, 80, 400, 300, "Bars & Squares");
    ASSERT_TRUE(pattern.Ok());
    const std::string id = std::to_string(pattern.Id());

    // More → Call / Meeting → Share Application lists the window, its "&" doubled so that no
    // letter of it turns into a shortcut; the program's own windows are not offered.
    ASSERT_TRUE(rig.Choose({"Share Application"}, [&] {
        return rig.Menus().find("\"Bars && Squares\" at ") != std::string::npos;
    })) << rig.Menus() << rig.Failure();
    EXPECT_EQ(rig.Menus().find("\"Zumi"), std::string::npos) << rig.Menus();
    KeepScreenshot(rig.AliceScreen(), "app-share-window-menu.png");
    PressKey(rig.AliceScreen(), "Escape", 3);

    // alice's frame hugs the window: the shared area is the window's, the ring three pixels
    // around it.
    ASSERT_TRUE(rig.Choose({"Share Application", "Bars && Squares"}, [&] {
        return rig.AliceFrames().find(" window " + id + " feed ") != std::string::npos &&
               rig.AliceFrames().find(" target 760,80,400,300 ring 757,77,406,306") != std::string::npos;
    })) << rig.AliceFrames() << rig.Failure();

    // bob's share window shows alice's window at its size, in proportion, its quarters in place.
    int x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(x, y, w, h, vw, vh); }, 120s))
        << rig.BobShares() << rig.Failure();
    EXPECT_EQ(vw, 400);
    EXPECT_EQ(vh, 300);
    EXPECT_NEAR(h, w * 300 / 400, 3) << rig.BobShares();
    // Without the meeting window there is nowhere to dock: neither dock button shows.
    EXPECT_EQ(rig.BobShares().find(" dock at "), std::string::npos) << rig.BobShares();
    EXPECT_EQ(rig.BobShares().find(" undock at "), std::string::npos) << rig.BobShares();
    std::string seen;
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(0, 0, 400, 300, seen); }, 60s))
        << "bob sees" << seen << "\n" << rig.BobShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-window-alice.png");
    KeepScreenshot(rig.bobX.display(), "app-share-window-bob.png");

    // alice's pointer over her shared window: bob's share window shows her cursor at that
    // point of the picture, and follows it (to points clear of where the pattern is looked at).
    for (const QPoint& at : {QPoint(50, 40), QPoint(200, 150)}) {
        ASSERT_TRUE(MovePointerTo(rig.AliceScreen(), 760 + at.x(), 80 + at.y()));
        static const std::regex cursor(
            R"( window alice feed \d+ .* video (\d+)x(\d+) picture (-?\d+),(-?\d+),(\d+),(\d+) cursor at (-?\d+),(-?\d+))");
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                std::smatch m;
                const std::string line = rig.BobShares();
                if (!std::regex_search(line, m, cursor)) return false;
                const double sx = std::stod(m[5]) / std::stod(m[1]), sy = std::stod(m[6]) / std::stod(m[2]);
                return std::abs(std::stoi(m[7]) - (std::stoi(m[3]) + at.x() * sx)) <= 3 &&
                       std::abs(std::stoi(m[8]) - (std::stoi(m[4]) + at.y() * sy)) <= 3;
            },
            30s))
            << "alice's pointer at " << at.x() << "," << at.y() << " of her window\n" << rig.BobShares();
    }
    KeepScreenshot(rig.bobX.display(), "app-share-window-cursor-bob.png");
    (void)MovePointerTo(rig.AliceScreen(), 20, 20);

    // A move of the window by another program: the frame follows.
    const std::string move = "DISPLAY=" + rig.AliceScreen() + " xdotool windowmove " + id + " 640 420";
    ASSERT_EQ(std::system(move.c_str()), 0);
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AliceFrames().find(" target 640,420,400,300 ring 637,417,406,306") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    KeepScreenshot(rig.AliceScreen(), "app-share-window-moved.png");

    // Minimised by a window manager, the window stays shared: alice's frame and its tools hide
    // until it comes back, bob's share window stays, and the picture goes on when it does.
    pattern.Minimise();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string frames = rig.AliceFrames();
            return frames.find(" window " + id + " feed ") != std::string::npos &&
                   frames.find(" ring hidden") != std::string::npos;
        },
        30s))
        << rig.AliceFrames();
    EXPECT_NE(rig.BobShares().find(" window alice feed "), std::string::npos) << rig.BobShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-window-minimised.png");
    pattern.Restore();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AliceFrames().find(" target 640,420,400,300 ring 637,417,406,306") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    pattern.Turn(1);
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(0, 0, 400, 300, seen, 1); }, 60s))
        << "bob sees" << seen << "\n" << rig.BobShares();

    // Unmapped, the window can no longer be shared: alice's share of it ends, its track leaves
    // the call, and bob's share window closes by itself.
    pattern.Unmap();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find("Share frames: none") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    EXPECT_TRUE(WaitForText(rig.call.aliceHome.Log(), "ZumiMediaManager::StopSharing: feed ", 30s)) << rig.Failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find("Share windows: none") != std::string::npos; }, 60s))
        << rig.BobShares() << rig.Failure();
    KeepScreenshot(rig.bobX.display(), "app-share-window-closed-bob.png");
    rig.call.Quit();
}

TEST(ZumiAppShare, ADesktopRegionDraggedOnThePickerIsSharedAndResizedByItsEdgesEscapeCancelsADoubleClickTakesTheScreen) {
    ShareRig rig(83);
    rig.InCall();
    if (HasFatalFailure()) return;
    PatternWindow pattern(rig.AliceScreen(), 250, 200, 300, 200, "Bars & Squares");
    ASSERT_TRUE(pattern.Ok());

    // A window of another user's program is not shared: alice is asked whether to share her
    // desktop instead, and "Yes" opens the region picker.
    OtherUsersProcess other;
    ASSERT_NE(other.pid, 0) << "no process of another user to own a window";
    PatternWindow foreign(rig.AliceScreen(), 700, 600, 300, 200, "Foreign Window", other.pid);
    ASSERT_TRUE(foreign.Ok());
    std::string yes;
    ASSERT_TRUE(rig.Choose({"Share Application", "Foreign Window"},
        [&] {
            const std::string boxes = rig.AliceBoxes();
            for (const char* button : {"button \"&Yes\" at ", "button \"Yes\" at "})
                if (boxes.find("cannot share it") != std::string::npos && boxes.find(button) != std::string::npos)
                    yes = button;
            return !yes.empty();
        }))
        << rig.AliceBoxes() << rig.Failure();
    KeepScreenshot(rig.AliceScreen(), "app-share-foreign-question.png");
    EXPECT_NE(rig.AliceFrames().find("Share frames: none"), std::string::npos) << rig.AliceFrames();
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceBoxes(), yes)) << rig.AliceBoxes();

    // Escape closes the picker and shares nothing.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return rig.AlicePickers().find(" picker at 0,0,1280,1024 shown;") != std::string::npos; }, 30s))
        << rig.AlicePickers() << rig.Failure();
    KeepScreenshot(rig.AliceScreen(), "app-share-desktop-picker.png");
    ASSERT_TRUE(PressKey(rig.AliceScreen(), "Escape"));
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AlicePickers().find("Share pickers: region 0,0,0,0 none") != std::string::npos; }, 30s))
        << rig.AlicePickers();
    EXPECT_TRUE(rig.AliceFrames().find("Share frames: none") != std::string::npos) << rig.AliceFrames();

    // A drag from (200, 150) to (600, 450): one more pixel on the right and bottom, then three
    // in from every side, so the frame around it stays out of the picture.
    ASSERT_TRUE(rig.Choose({"Share Desktop"}, [&] {
        return rig.AlicePickers().find(" picker at 0,0,1280,1024 shown;") != std::string::npos;
    })) << rig.AlicePickers() << rig.Failure();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), 200, 150, 600, 450));
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return rig.AlicePickers().find("Share pickers: region 203,153,598,448 none") != std::string::npos; }, 30s))
        << rig.AlicePickers();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return rig.AliceFrames().find(" desktop feed ") != std::string::npos &&
                     rig.AliceFrames().find(" target 203,153,395,295 ring 200,150,401,301") != std::string::npos; },
        30s))
        << rig.AliceFrames();

    // bob sees that rectangle of alice's screen: the pattern window inside it, in its place
    // (raised again above alice's windows, which the menu's clicks raised).
    pattern.Raise();
    int x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(x, y, w, h, vw, vh); }, 120s))
        << rig.BobShares() << rig.Failure();
    EXPECT_NEAR(vw, 395, 1);
    EXPECT_NEAR(vh, 295, 1);
    std::string seen;
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(250 - 203, 200 - 153, 300, 200, seen); }, 60s))
        << "bob sees" << seen << "\n" << rig.BobShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-region-alice.png");
    KeepScreenshot(rig.bobX.display(), "app-share-region-bob.png");

    // The frame's right edge dragged 100 pixels to the right widens what is shared: the
    // region, the frame and bob's picture follow.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return rig.AliceFrames().find(" right strip 598,153,3,295 at 599,300") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), 599, 300, 699, 300));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AlicePickers().find("Share pickers: region 203,153,698,448 none") != std::string::npos; }, 30s))
        << rig.AlicePickers() << "\n" << rig.AliceFrames();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return rig.AliceFrames().find(" target 203,153,495,295 ring 200,150,501,301") != std::string::npos &&
                   rig.AliceFrames().find(" right strip 698,153,3,295 ") != std::string::npos;
        },
        30s))
        << rig.AliceFrames();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(x, y, w, h, vw, vh) && std::abs(vw - 495) <= 1; }, 60s))
        << rig.BobShares() << rig.Failure();
    EXPECT_NEAR(vh, 295, 1);
    KeepScreenshot(rig.AliceScreen(), "app-share-region-widened-alice.png");
    KeepScreenshot(rig.bobX.display(), "app-share-region-widened-bob.png");

    // The menu now offers to unshare; that ends the share on both sides: bob's window closes.
    EXPECT_TRUE(rig.Choose({"Unshare Desktop"}, [&] {
        return rig.AliceFrames().find("Share frames: none") != std::string::npos;
    })) << rig.AliceFrames();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find("Share windows: none") != std::string::npos; }, 60s))
        << rig.BobShares() << rig.Failure();

    // A double click takes the whole screen, the same pixel added and inset taken.
    ASSERT_TRUE(rig.Choose({"Share Desktop"}, [&] {
        return rig.AlicePickers().find(" picker at 0,0,1280,1024 shown;") != std::string::npos;
    })) << rig.AlicePickers() << rig.Failure();
    ASSERT_TRUE(MovePointerTo(rig.AliceScreen(), 900, 700));
    ASSERT_TRUE(ClickPointer(rig.AliceScreen()) && ClickPointer(rig.AliceScreen()));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AlicePickers().find("Share pickers: region 3,3,1278,1022 none") != std::string::npos; }, 30s))
        << rig.AlicePickers();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(x, y, w, h, vw, vh); }, 120s))
        << rig.BobShares() << rig.Failure();
    KeepScreenshot(rig.bobX.display(), "app-share-screen-bob.png");

    // bob closes his share window with its close button.
    ASSERT_TRUE(ClickWhere(rig.bobX.display(), rig.BobShares(), " close at ")) << rig.BobShares();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find("Share windows: none") != std::string::npos; }, 30s))
        << rig.BobShares();
    rig.call.Quit();
}

// A rectangle "x,y,w,h" after the marker in a line.
bool RectAfter(const std::string& line, const std::string& marker, int& x, int& y, int& w, int& h) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) return false;
    return std::sscanf(line.c_str() + at + marker.size(), "%d,%d,%d,%d", &x, &y, &w, &h) == 4;
}

// Whether the top-level window titled `title` lies above `window` in the root's stacking
// order (its children, bottom first).
bool StackedOver(const std::string& display, const std::string& title, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    int over = -1, under = -1;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            if (children[i] == window) under = int(i);
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name) {
                if (title == name) over = int(i);
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return over >= 0 && under >= 0 && over > under;
}

// alice's toolbar floats inside her frame: it starts at the top centre, a drag by its label
// or by a button stops three pixels inside the frame's edges (and a drag begun on Pen is no
// click of it), Snap to Top brings it back, folded only its tab has to stay inside, and on a
// desktop share Move drags the shared region, which stops at the screen's edge; a window
// mapped over the region's toolbar is under it again by itself.
TEST(ZumiAppShare, TheSharersToolbarStaysInsideTheFrameSnapsToTopFoldsAndMovesADesktopRegion) {
    ShareRig rig(89);
    rig.InCall();
    if (HasFatalFailure()) return;
    PatternWindow pattern(rig.AliceScreen(), 140, 200, 1000, 600, "Wide Board");
    ASSERT_TRUE(pattern.Ok());
    const std::string id = std::to_string(pattern.Id());
    ASSERT_TRUE(rig.Choose({"Share Application", "Wide Board"}, [&] {
        return rig.AliceFrames().find(" target 140,200,1000,600 ring 137,197,1006,606") != std::string::npos &&
               rig.AliceFrames().find(" label at ") != std::string::npos;
    })) << rig.AliceFrames() << rig.Failure();
    // The window just picked comes to the front with the keyboard.
    EXPECT_TRUE(callrig::WaitUntil([&] { return KeyboardFocus(rig.AliceScreen()) == pattern.Id(); }, 10s))
        << "the keyboard is on " << KeyboardFocus(rig.AliceScreen()) << ", not the window shared " << id;
    const int ringX = 137, ringY = 197, ringW = 1006, ringH = 606;
    int tx = 0, ty = 0, tw = 0, th = 0, sx = 0, sy = 0, sw = 0, sh = 0;
    const auto toolbar = [&] {
        const std::string line = rig.AliceFrames();
        return RectAfter(line, " toolbar at ", tx, ty, tw, th) && RectAfter(line, " shows ", sx, sy, sw, sh);
    };
    // Snapped: centred, three pixels below the frame's top.
    ASSERT_TRUE(callrig::WaitUntil([&] { return toolbar() && rig.AliceFrames().find(" snapped") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    EXPECT_EQ(ty, ringY + 3) << rig.AliceFrames();
    EXPECT_EQ(tx, ringX - (tw - ringW) / 2) << rig.AliceFrames();
    EXPECT_EQ(rig.AliceFrames().find(" snap at "), std::string::npos) << rig.AliceFrames();
    KeepScreenshot(rig.AliceScreen(), "toolbar-snapped-alice.png");

    // Dragged by its label far past the frame's bottom right: it stops 3 px inside.
    int lx = 0, ly = 0;
    ASSERT_TRUE(PointAfter(rig.AliceFrames(), " label at ", lx, ly)) << rig.AliceFrames();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), lx, ly, lx + 900, ly + 900));
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return toolbar() && sx + sw == ringX + ringW - 3 && sy + sh == ringY + ringH - 3 &&
               rig.AliceFrames().find(" snap at ") != std::string::npos;
    }, 30s)) << rig.AliceFrames() << rig.Failure();
    EXPECT_EQ(rig.AliceFrames().find(" snapped"), std::string::npos) << rig.AliceFrames();
    KeepScreenshot(rig.AliceScreen(), "toolbar-dragged-bottom-right-alice.png");

    // Dragged by Pen past the top left: it stops 3 px inside, and Pen was not clicked.
    int px = 0, py = 0;
    ASSERT_TRUE(PointAfter(rig.AliceFrames(), " pen at ", px, py)) << rig.AliceFrames();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), px, py, px - 1200, py - 900));
    EXPECT_TRUE(callrig::WaitUntil([&] { return toolbar() && sx == ringX + 3 && sy == ringY + 3; }, 30s))
        << rig.AliceFrames() << rig.Failure();
    EXPECT_NE(rig.AliceFrames().find(" mode 0"), std::string::npos) << rig.AliceFrames();

    // Snap to Top: centred at the top again, the button gone.
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " snap at ")) << rig.AliceFrames();
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return toolbar() && rig.AliceFrames().find(" snapped") != std::string::npos && ty == ringY + 3 &&
               tx == ringX - (tw - ringW) / 2 && rig.AliceFrames().find(" snap at ") == std::string::npos;
    }, 30s)) << rig.AliceFrames();

    // Folded, the tab alone shows and stays inside: dragged far left, the tab stops 3 px in
    // while the toolbar's window reaches out of the frame.
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " tab at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" collapsed") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    int bx = 0, by = 0;
    ASSERT_TRUE(PointAfter(rig.AliceFrames(), " tab at ", bx, by)) << rig.AliceFrames();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), bx, by, bx - 1200, by + 200));
    EXPECT_TRUE(callrig::WaitUntil([&] { return toolbar() && sx == ringX + 3 && sy == ringY + 203; }, 30s))
        << rig.AliceFrames();
    EXPECT_LT(tx, ringX) << rig.AliceFrames();
    EXPECT_NE(rig.AliceFrames().find(" collapsed"), std::string::npos) << rig.AliceFrames();
    KeepScreenshot(rig.AliceScreen(), "toolbar-folded-left-alice.png");
    // Unfolded, the whole bar comes back inside.
    ASSERT_TRUE(PointAfter(rig.AliceFrames(), " tab at ", bx, by)) << rig.AliceFrames();
    ASSERT_TRUE(MovePointerTo(rig.AliceScreen(), bx, by) && ClickPointer(rig.AliceScreen()));
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return toolbar() && rig.AliceFrames().find(" collapsed") == std::string::npos && tx == ringX + 3;
    }, 30s)) << rig.AliceFrames();
    // The fold tab, unfolded, reads "^".
    KeepScreenshot(rig.AliceScreen(), "toolbar-unfolded-alice.png");
    // Resized by another program, the window keeps its frame around it.
    const std::string resize = "DISPLAY=" + rig.AliceScreen() + " xdotool windowsize " + id + " 900 500";
    ASSERT_EQ(std::system(resize.c_str()), 0);
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AliceFrames().find(" target 140,200,900,500 ring 137,197,906,506") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    // Unshare gives the keyboard back to the shared window, wherever it was.
    PatternWindow elsewhere(rig.AliceScreen(), 0, 880, 200, 100, "Elsewhere");
    ASSERT_TRUE(elsewhere.Ok());
    elsewhere.Focus();
    ASSERT_EQ(KeyboardFocus(rig.AliceScreen()), elsewhere.Id());
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " stop at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find("Share frames: none") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    EXPECT_TRUE(callrig::WaitUntil([&] { return KeyboardFocus(rig.AliceScreen()) == pattern.Id(); }, 10s))
        << "the keyboard is on " << KeyboardFocus(rig.AliceScreen()) << ", not the window that was shared " << id;
    KeepScreenshot(rig.AliceScreen(), "toolbar-unshared-alice.png");
    elsewhere.Unmap();
    pattern.Unmap();

    // A desktop region, moved with Move against the screen's left edge: the frame stops there
    // and the shared rectangle follows it.
    ASSERT_TRUE(rig.Choose({"Share Desktop"}, [&] {
        return rig.AlicePickers().find(" picker at 0,0,1280,1024 shown;") != std::string::npos;
    })) << rig.AlicePickers() << rig.Failure();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), 300, 300, 900, 700));
    ASSERT_TRUE(callrig::WaitUntil([&] {
        return rig.AliceFrames().find(" target 303,303,595,395 ring 300,300,601,401") != std::string::npos &&
               rig.AliceFrames().find(" move at ") != std::string::npos;
    }, 30s)) << rig.AliceFrames() << rig.AlicePickers();
    int mx = 0, my = 0;
    ASSERT_TRUE(PointAfter(rig.AliceFrames(), " move at ", mx, my)) << rig.AliceFrames();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), mx, my, mx - 500, my + 100));
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return rig.AliceFrames().find(" target 3,403,595,395 ring 0,400,601,401") != std::string::npos;
    }, 30s)) << rig.AliceFrames();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AlicePickers().find("Share pickers: region 3,403,598,798 none") != std::string::npos; }, 30s))
        << rig.AlicePickers();
    KeepScreenshot(rig.AliceScreen(), "toolbar-moved-region-alice.png");

    // Another program maps a window right over the region's toolbar (no window manager here
    // raises anything): the toolbar and the frame come back above it by themselves.
    int cx = 0, cy = 0, cw = 0, ch = 0;
    ASSERT_TRUE(RectAfter(rig.AliceFrames(), " toolbar at ", cx, cy, cw, ch)) << rig.AliceFrames();
    PatternWindow cover(rig.AliceScreen(), cx, cy, cw, ch, "Cover Window");
    ASSERT_TRUE(cover.Ok());
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return StackedOver(rig.AliceScreen(), "AppShareToolbar", cover.Id()) &&
               StackedOver(rig.AliceScreen(), "AppShareOverlay", cover.Id());
    }, 20s)) << rig.AliceFrames();
    KeepScreenshot(rig.AliceScreen(), "toolbar-region-over-a-new-window-alice.png");
    // Raised again later, the window is under the toolbar once more.
    cover.Raise();
    EXPECT_TRUE(callrig::WaitUntil([&] { return StackedOver(rig.AliceScreen(), "AppShareToolbar", cover.Id()); }, 20s))
        << rig.AliceFrames();
    rig.call.Quit();
}

// The share's drawing, on both sides: the count of items each side's canvas shows.
int Drawing(const std::string& line) {
    static const std::regex drawing(R"( drawing (\d+) mode)");
    std::smatch m;
    return std::regex_search(line, m, drawing) ? std::stoi(m[1]) : -1;
}

// The first top-level window of the screen titled `title` and the window it is transient for
// (its WM_TRANSIENT_FOR; 0 when it has none); id 0 when there is no such window.
struct TransientWindow {
    unsigned long id = 0, owner = 0;
};
TransientWindow TransientWindowTitled(const std::string& display, const std::string& title) {
    TransientWindow out;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return out;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !out.id; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name) {
                if (title == name) {
                    out.id = children[i];
                    Window owner = 0;
                    if (XGetTransientForHint(d, children[i], &owner)) out.owner = owner;
                }
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return out;
}

// The pen colour a side's line reports ("#rrggbb"), empty when none.
std::string PenColour(const std::string& line) {
    static const std::regex colour(R"( pen colour (#[0-9a-f]{6}))");
    std::smatch m;
    return std::regex_search(line, m, colour) ? m[1].str() : std::string();
}

TEST(ZumiAppShare, BothSidesDrawOnTheShareInTheirColoursAndClearIt) {
    ShareRig rig(85);
    rig.InCall();
    if (HasFatalFailure()) return;
    PatternWindow pattern(rig.AliceScreen(), 700, 100, 400, 300, "Drawing Board");
    ASSERT_TRUE(pattern.Ok());
    const std::string id = std::to_string(pattern.Id());
    ASSERT_TRUE(rig.Choose({"Share Application", "Drawing Board"}, [&] {
        return rig.AliceFrames().find(" window " + id + " feed ") != std::string::npos &&
               rig.AliceFrames().find(" pen at ") != std::string::npos;
    })) << rig.AliceFrames() << rig.Failure();
    int x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(x, y, w, h, vw, vh); }, 120s))
        << rig.BobShares() << rig.Failure();
    ASSERT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.BobShares()) == 0; }, 30s)) << rig.BobShares();
    // bob's drawing asked alice, reachable over their call's connection, for what she drew before.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return rig.call.BobLog().find("[Appshare] requesting appshare annotation items new appshare ") !=
                   std::string::npos;
        },
        30s))
        << LastLinesOf(rig.call.BobLog(), 40);
    EXPECT_EQ(rig.call.BobLog().find("[Appshare] deffering"), std::string::npos);

    // alice: Pen on her toolbar, a stroke across the top-right (green) quarter of her window.
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " pen at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" mode 1") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    EXPECT_EQ(PenColour(rig.AliceFrames()), "#de0304") << rig.AliceFrames();
    // alice's share windows are one family for X: the shared window owns the frame, the frame
    // the drawing layer, the layer the toolbar.
    {
        const TransientWindow frame = TransientWindowTitled(rig.AliceScreen(), "AppShareOverlay");
        const TransientWindow layer = TransientWindowTitled(rig.AliceScreen(), "AnnotationWindowLayer");
        const TransientWindow bar = TransientWindowTitled(rig.AliceScreen(), "AppShareToolbar");
        EXPECT_EQ(frame.owner, pattern.Id());
        EXPECT_TRUE(frame.id != 0 && layer.owner == frame.id) << layer.owner << " " << frame.id;
        EXPECT_TRUE(layer.id != 0 && bar.owner == layer.id) << bar.owner << " " << layer.id;
    }
    EXPECT_NE(rig.AliceFrames().find(" pencil"), std::string::npos) << rig.AliceFrames();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), 700 + 220, 100 + 60, 700 + 380, 100 + 120));
    ASSERT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.BobShares()) == 1; }, 60s))
        << rig.BobShares() << rig.Failure();
    // In bob's picture the stroke is alice's red, over the green quarter.
    const QColor red("#DE0304");
    int reds = 0;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            if (!rig.BobPicture(x, y, w, h, vw, vh)) return false;
            // Below alice's toolbar, whose red colour button the picture shows too.
            reds = PixelsNear(GrabScreen(rig.bobX.display(), x + w / 2, y + h / 5, w / 2, h / 2 - h / 5), red);
            return reds > 20;
        },
        30s))
        << "red pixels in bob's picture: " << reds;
    KeepScreenshot(rig.AliceScreen(), "app-share-drawing-alice.png");
    KeepScreenshot(rig.bobX.display(), "app-share-drawing-bob.png");

    // bob: Pen in his share window, a stroke across the bottom-right (white) quarter of his
    // picture; alice's layer shows it in his blue.
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" pen at ") != std::string::npos; }, 30s));
    ASSERT_TRUE(ClickWhere(rig.bobX.display(), rig.BobShares(), " pen at ")) << rig.BobShares();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" mode 1") != std::string::npos; }, 30s))
        << rig.BobShares();
    ASSERT_TRUE(rig.BobPicture(x, y, w, h, vw, vh));
    // His colour is his place among the call's users: one of the picker's, never alice's red.
    const std::string bobColour = PenColour(rig.BobShares());
    EXPECT_TRUE(bobColour == "#569ba0" || bobColour == "#02205f") << rig.BobShares();
    EXPECT_NE(rig.BobShares().find(" pencil"), std::string::npos) << "bob's pointer is the pencil: " << rig.BobShares();
    ASSERT_TRUE(DragPointer(rig.bobX.display(), x + w * 3 / 5, y + h * 3 / 5, x + w * 9 / 10, y + h * 9 / 10));
    ASSERT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.AliceFrames()) == 2; }, 60s))
        << rig.AliceFrames() << rig.Failure();
    const QColor bobs(QString::fromStdString(bobColour));
    int bobsPixels = 0;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            bobsPixels = PixelsNear(GrabScreen(rig.AliceScreen(), 700 + 200, 100 + 150, 200, 150), bobs);
            return bobsPixels > 20;
        },
        30s))
        << "bob's " << bobColour << " on alice's screen: " << bobsPixels;
    EXPECT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.BobShares()) == 2; }, 30s)) << rig.BobShares();

    // bob types a text: it reaches alice; a text of spaces is removed on both sides.
    ASSERT_TRUE(ClickWhere(rig.bobX.display(), rig.BobShares(), " text at ")) << rig.BobShares();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" mode 2") != std::string::npos; }, 30s));
    ASSERT_TRUE(MovePointerTo(rig.bobX.display(), x + w / 5, y + h * 3 / 4) && ClickPointer(rig.bobX.display()));
    ASSERT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.AliceFrames()) == 3; }, 60s)) << rig.AliceFrames();
    for (const char* key : {"h", "i", "Return"}) ASSERT_TRUE(StrikeKey(rig.bobX.display(), key));
    ASSERT_TRUE(MovePointerTo(rig.bobX.display(), x + w / 5, y + h / 4) && ClickPointer(rig.bobX.display()));
    ASSERT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.AliceFrames()) == 4; }, 60s)) << rig.AliceFrames();
    for (const char* key : {"space", "space", "Return"}) ASSERT_TRUE(StrikeKey(rig.bobX.display(), key));
    EXPECT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.AliceFrames()) == 3 && Drawing(rig.BobShares()) == 3; }, 60s))
        << rig.AliceFrames() << "\n" << rig.BobShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-drawing-text-alice.png");
    KeepScreenshot(rig.bobX.display(), "app-share-drawing-text-bob.png");

    // bob's Clear takes every item away, alice's among them, on both sides.
    ASSERT_TRUE(ClickWhere(rig.bobX.display(), rig.BobShares(), " clear at ")) << rig.BobShares();
    EXPECT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.AliceFrames()) == 0 && Drawing(rig.BobShares()) == 0; }, 60s))
        << rig.AliceFrames() << "\n" << rig.BobShares();

    // alice leaves Pen (a press on her toolbar counts as one outside the drawing), takes black
    // from her colour popup and draws across her red quarter: bob's picture shows it there.
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " pen at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" mode 0") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " color at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" picker ") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    KeepScreenshot(rig.AliceScreen(), "app-share-colour-picker-alice.png");
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " colour6 at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string frames = rig.AliceFrames();
            return PenColour(frames) == "#040404" && frames.find(" picker ") == std::string::npos;
        },
        30s))
        << rig.AliceFrames();
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " pen at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" mode 1") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    // Below the toolbar, which floats over the window's top.
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), 700 + 30, 100 + 60, 700 + 170, 100 + 120));
    ASSERT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.BobShares()) == 1; }, 60s)) << rig.BobShares() << rig.Failure();
    const QColor black("#040404");
    int blacks = 0;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            if (!rig.BobPicture(x, y, w, h, vw, vh)) return false;
            // Inside the picture's red quarter only (the window's own dark grey lies outside it),
            // below alice's toolbar, whose black button texts the picture shows too.
            blacks = PixelsNear(GrabScreen(rig.bobX.display(), x + 2, y + h / 5, w / 2 - 4, h / 2 - h / 5 - 2), black);
            return blacks > 20;
        },
        30s))
        << "black pixels in bob's picture: " << blacks;
    KeepScreenshot(rig.AliceScreen(), "app-share-drawing-black-alice.png");
    KeepScreenshot(rig.bobX.display(), "app-share-drawing-black-bob.png");

    // alice's own Clear, once she has left Pen.
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " pen at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" mode 0") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " clear at ")) << rig.AliceFrames();
    EXPECT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.AliceFrames()) == 0 && Drawing(rig.BobShares()) == 0; }, 60s))
        << rig.AliceFrames() << "\n" << rig.BobShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-drawing-cleared-alice.png");
    KeepScreenshot(rig.bobX.display(), "app-share-drawing-cleared-bob.png");
    rig.call.Quit();
}

// What bob's program counted of alice's share: the frames his share window presented and his
// own clock's milliseconds then.
struct Presented {
    long long frames = -1, ms = -1;
};

Presented BobPresented(const ShareRig& rig) {
    static const std::regex counted(R"(window alice feed \d+ presented (\d+);.* at (\d+) ms)");
    const std::string line = rig.Line(rig.call.BobLog(), "Share frames presented:");
    std::smatch m;
    if (!std::regex_search(line, m, counted)) return {};
    return {std::stoll(m[1]), std::stoll(m[2])};
}

// alice's own lines about what her share sends (the encoding's limits, the send statistics).
std::string SenderLines(const std::string& log) {
    std::string out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        for (const char* what : {"max_framerate", "framesEncoded", "SetTargetFPS", "frame rate", "bitrate"})
            if (line.find(what) != std::string::npos) {
                out += line.substr(0, 400) + "\n";
                break;
            }
    return out;
}

// The lowest frame-rate limit alice's sender gave a screen share's encoding (the encoding
// whose bit rate has the screen's priority of 2); a large number without one.
int LowestShareLimit(const std::string& log) {
    static const std::regex limit(R"(bitrate_priority: 2 max_bitrate_bps: \d+ max_framerate: (\d+))");
    int lowest = 1 << 20;
    for (std::sregex_iterator it(log.begin(), log.end(), limit), end; it != end; ++it)
        lowest = std::min(lowest, std::stoi((*it)[1].str()));
    return lowest;
}

// A window whose picture changes faster than the share's rate, shared alone or on alice's
// whole screen, reaches bob at the rate alice set for her shares ("DefaultAppShareFPS" in her settings), within 10 %: never more, and fewer
// only as far as her sender's own stated limit goes; counted by his share window over eight
// seconds after a warm-up.
struct ShareRateCase {
    const char* name;
    int fps, slot;
    bool desktop;  // the whole screen instead of the window
};
void PrintTo(const ShareRateCase& c, std::ostream* out) { *out << c.name; }

class ZumiAppShareRate : public ::testing::TestWithParam<ShareRateCase> {};

TEST_P(ZumiAppShareRate, TheViewerGetsTheFrameRateTheSharerSetWhileThePictureKeepsChanging) {
    const ShareRateCase& c = GetParam();
    ShareRig rig(c.slot);
    ASSERT_TRUE(rig.call.aliceHome.Write("data/Zumi/config.json",
                                         R"({"DefaultAppShareFPS":)" + std::to_string(c.fps) + ".0}"));
    rig.InCall();
    if (HasFatalFailure()) return;
    PatternWindow pattern(rig.AliceScreen(), 700, 100, 400, 300, "Busy Board");
    ASSERT_TRUE(pattern.Ok());
    const std::string id = std::to_string(pattern.Id());
    if (c.desktop) {
        // The whole screen, by a double click on the region picker.
        ASSERT_TRUE(rig.Choose({"Share Desktop"}, [&] {
            return rig.AlicePickers().find(" picker at 0,0,1280,1024 shown;") != std::string::npos;
        })) << rig.AlicePickers() << rig.Failure();
        ASSERT_TRUE(MovePointerTo(rig.AliceScreen(), 900, 700));
        ASSERT_TRUE(ClickPointer(rig.AliceScreen()) && ClickPointer(rig.AliceScreen()));
        int x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0;
        ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(x, y, w, h, vw, vh); }, 120s))
            << rig.BobShares() << rig.Failure();
    } else {
        ASSERT_TRUE(rig.Choose({"Share Application", "Busy Board"}, [&] {
            return rig.AliceFrames().find(" window " + id + " feed ") != std::string::npos;
        })) << rig.AliceFrames() << rig.Failure();
        std::string seen;
        ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(0, 0, 400, 300, seen); }, 120s))
            << "bob sees" << seen << rig.Failure();
    }

    BusyPainter painter(pattern);
    // bob's count, one reading a second of his clock. After a warm-up of four seconds, the
    // rate is judged over eight: it must reach the rate alice set within 60 s (a loaded
    // machine may stall a second or two of any stretch: the first stretch that holds ends
    // the wait), and no stretch seen may exceed it.
    Presented first;
    ASSERT_TRUE(callrig::WaitUntil([&] { return (first = BobPresented(rig)).frames > 0; }, 60s))
        << rig.Line(rig.call.BobLog(), "Share frames presented:") << rig.Failure();
    std::vector<Presented> seen{first};
    // alice's sender limits a share to the rate it measured of her capture (whole frames a
    // second), and says so: a capture slowed by a busy machine as the share began may
    // leave the limit below the rate set. Fewer frames than set are then hers to explain.
    int limit = c.fps;
    double best = 0, highest = 0;
    const auto stretchRates = [&] {
        limit = std::min(c.fps, LowestShareLimit(rig.call.AliceLog()));
        const Presented now = BobPresented(rig);
        if (now.ms > seen.back().ms) seen.push_back(now);
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].ms < first.ms + 4000 || seen.back().ms < seen[i].ms + 8000) continue;
            size_t j = i;
            while (seen[j].ms < seen[i].ms + 8000) ++j;
            const double rate = double(seen[j].frames - seen[i].frames) * 1000.0 / double(seen[j].ms - seen[i].ms);
            best = std::max(best, rate);
            highest = std::max(highest, rate);
        }
        return best >= limit * 0.9;
    };
    const bool reached = callrig::WaitUntil(stretchRates, 70s);
    const double rate = best;
    EXPECT_TRUE(reached) << "frames a second at bob's: at best " << rate << " over eight seconds, alice's limit "
                         << limit << "\n"
                         << rig.Line(rig.call.BobLog(), "Share frames presented:") << "\n"
                         << SenderLines(rig.call.AliceLog()) << rig.Failure();
    EXPECT_LE(highest, c.fps * 1.1) << "frames a second at bob's: " << highest << "\n"
                                    << SenderLines(rig.call.AliceLog());
    std::printf("share%s at %d frames a second: bob's window presented %.1f a second, alice's limit %d\n",
                c.desktop ? " of the desktop" : "", c.fps, rate, limit);
    KeepScreenshot(rig.bobX.display(),
                   std::string("app-share-busy-") + (c.desktop ? "desktop-" : "") + std::to_string(c.fps) + "-bob.png");
    rig.call.Quit();
}

// Each in a process of its own: three calls one after another would take most of a case's
// time bound on a busy machine.
INSTANTIATE_TEST_SUITE_P(Rates, ZumiAppShareRate,
                         ::testing::Values(ShareRateCase{"Window15", 15, 101, false},
                                           ShareRateCase{"Window30", 30, 103, false},
                                           ShareRateCase{"Desktop30", 30, 107, true}),
                         [](const ::testing::TestParamInfo<ShareRateCase>& info) { return std::string(info.param.name); });

// The PNG files below a home's snapshots folders, in name order.
std::vector<std::string> ShareSnapshotFiles(const Home& home) {
    std::vector<std::string> out;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(home.dir, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && it->path().parent_path().filename() == "snapshots" &&
            it->path().extension() == ".png")
            out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The mean colour of a picture.
QColor Mean(const QImage& shot) {
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// On an X server without Composite the share is read from alice's screen as it shows: her
// toolbar and her drawing are part of bob's picture, and the window she shares keeps changing
// there while she draws over it.
TEST(ZumiAppShare, APulledShareKeepsChangingWhileTheSharerDrawsAndLosesNoBandUnderHerToolbar) {
    ShareRig rig(97, {"-extension", "Composite"});
    rig.InCall();
    if (HasFatalFailure()) return;
    PatternWindow pattern(rig.AliceScreen(), 700, 100, 400, 300, "Pulled Board");
    ASSERT_TRUE(pattern.Ok());
    const std::string id = std::to_string(pattern.Id());
    ASSERT_TRUE(rig.Choose({"Share Application", "Pulled Board"}, [&] {
        return rig.AliceFrames().find(" window " + id + " feed ") != std::string::npos &&
               rig.AliceFrames().find(" pen at ") != std::string::npos;
    })) << rig.AliceFrames() << rig.Failure();
    EXPECT_TRUE(WaitForText(rig.call.aliceHome.Log(), "frames are pulled", 30s)) << rig.Failure();
    // Brought to the front over her main window (read from the screen, what covers it is not
    // shared): her frame and toolbar stay above it.
    pattern.Raise();
    std::string seen;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(0, 0, 400, 300, seen); }, 120s))
        << "bob sees" << seen << rig.Failure();

    // alice draws a stroke across the bottom of her window.
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " pen at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" mode 1") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    ASSERT_TRUE(DragPointer(rig.AliceScreen(), 700 + 40, 100 + 200, 700 + 360, 100 + 260));
    ASSERT_TRUE(callrig::WaitUntil([&] { return Drawing(rig.BobShares()) == 1; }, 60s))
        << rig.BobShares() << rig.Failure();
    // The stroke is in the picture itself: bob's own layer leaves it to the video, which
    // shows it in alice's red.
    int x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0;
    int reds = 0;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            if (!rig.BobPicture(x, y, w, h, vw, vh)) return false;
            reds = PixelsNear(GrabScreen(rig.bobX.display(), x, y + h * 190 / 300, w, h * 80 / 300), QColor("#DE0304"));
            return reds > 20;
        },
        30s))
        << "red pixels in bob's picture: " << reds;

    // The window changes under the drawing, twice: bob's picture follows every time.
    for (const int turn : {1, 2}) {
        pattern.Turn(turn);
        EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(0, 0, 400, 300, seen, turn); }, 60s))
            << "turn " << turn << ": bob sees" << seen << rig.Failure();
    }
    // The band under alice's toolbar: bob's picture shows there what her screen shows.
    QColor bobBand, aliceBand;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            if (!rig.BobPicture(x, y, w, h, vw, vh)) return false;
            bobBand = Mean(GrabScreen(rig.bobX.display(), x, y, w, h * 34 / vh));
            aliceBand = Mean(GrabScreen(rig.AliceScreen(), 700, 100, 400, 34));
            return std::abs(bobBand.red() - aliceBand.red()) <= 30 &&
                   std::abs(bobBand.green() - aliceBand.green()) <= 30 &&
                   std::abs(bobBand.blue() - aliceBand.blue()) <= 30;
        },
        30s))
        << "bob's band " << bobBand.name().toStdString() << ", alice's " << aliceBand.name().toStdString();
    KeepScreenshot(rig.AliceScreen(), "app-share-pulled-drawing-alice.png");
    KeepScreenshot(rig.bobX.display(), "app-share-pulled-drawing-bob.png");
    rig.call.Quit();
}

TEST(ZumiAppShare, TheViewersSnapshotButtonSavesTheSharedPictureWithANotification) {
    ShareRig rig(87);
    // bob's program allows snapshots (the server's "enableVideoSnapshot", on its command line).
    rig.call.bobArguments = {"-enable_video_snapshot"};
    rig.InCall();
    if (HasFatalFailure()) return;
    PatternWindow pattern(rig.AliceScreen(), 760, 80, 400, 300, "Snapshot Board");
    ASSERT_TRUE(pattern.Ok());
    const std::string id = std::to_string(pattern.Id());
    ASSERT_TRUE(rig.Choose({"Share Application", "Snapshot Board"}, [&] {
        return rig.AliceFrames().find(" window " + id + " feed ") != std::string::npos;
    })) << rig.AliceFrames() << rig.Failure();
    std::string seen;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(0, 0, 400, 300, seen); }, 120s))
        << "bob sees" << seen << "\n" << rig.BobShares() << rig.Failure();
    // The button shows on bob's window of alice's share.
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" snapshot at ") != std::string::npos; }, 30s))
        << rig.BobShares();
    std::smatch feed;
    const std::string shares = rig.BobShares();
    ASSERT_TRUE(std::regex_search(shares, feed, std::regex(R"( window alice feed (\d+) )"))) << shares;
    KeepScreenshot(rig.bobX.display(), "app-share-snapshot-button-bob.png");

    // A click saves one picture of the share, named by bob, the share's feed and the time.
    const size_t told = rig.call.desktop.notifications->Calls().size();
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
        RaiseWindowsOf(rig.bobX.display(), rig.call.bobZumi->Pid());
        ASSERT_TRUE(ClickWhere(rig.bobX.display(), rig.BobShares(), " snapshot at ")) << rig.BobShares();
        saved = callrig::WaitUntil([&] { return !ShareSnapshotFiles(rig.call.bobHome).empty(); }, 20s);
    }
    ASSERT_TRUE(saved) << LastLinesOf(rig.call.BobLog(), 60);
    ASSERT_TRUE(WaitForText(rig.call.bobHome.Log(), "[Video Snapshot] Image saved successfully to: ", 30s));
    const std::vector<std::string> files = ShareSnapshotFiles(rig.call.bobHome);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = std::filesystem::path(files[0]).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(.+_)" + feed[1].str() + R"(_\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.png)")))
        << name;
    // The shared picture at its own size, each quarter in its colour (through the share's coding).
    const QImage image(QString::fromStdString(files[0]));
    ASSERT_FALSE(image.isNull()) << files[0];
    EXPECT_EQ(image.width(), 400);
    EXPECT_EQ(image.height(), 300);
    for (int q = 0; q < 4; ++q) {
        const QColor c = image.pixelColor((q % 2 ? 3 : 1) * image.width() / 4, (q / 2 ? 3 : 1) * image.height() / 4);
        EXPECT_NEAR(c.red(), kQuarters[q].red(), 16) << q << " " << c.name().toStdString();
        EXPECT_NEAR(c.green(), kQuarters[q].green(), 16) << q << " " << c.name().toStdString();
        EXPECT_NEAR(c.blue(), kQuarters[q].blue(), 16) << q << " " << c.name().toStdString();
    }
    // The desktop is told, with the picture's folder and discard actions.
    std::vector<zumi_test::NotifyCall> calls;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            calls = rig.call.desktop.notifications->Calls();
            return calls.size() > told && calls.back().summary == "Snapshot saved";
        },
        30s))
        << calls.size();
    if (calls.size() > told) {
        EXPECT_EQ(calls.back().body.toStdString(), "Automatically saved to snapshot folder");
        EXPECT_TRUE(calls.back().actions.contains("Discard")) << calls.back().actions.join(",").toStdString();
        EXPECT_TRUE(calls.back().actions.contains("default")) << calls.back().actions.join(",").toStdString();
    }
    // alice was not asked to allow snapshots, and her own share offers none anyway.
    EXPECT_EQ(rig.AliceFrames().find(" snapshot at "), std::string::npos) << rig.AliceFrames();
    KeepScreenshot(rig.bobX.display(), "app-share-snapshot-taken-bob.png");
    rig.call.Quit();
}

// bob's zoom view of alice's share, from his "Share windows:" line: its screen rectangle and
// scale; false before it shows.
bool BobView(const ShareRig& rig, QRect& view, double& scale) {
    static const std::regex zoom(R"( window alice feed \d+ .* zoom ([0-9.]+) view (-?\d+),(-?\d+),(\d+),(\d+))");
    std::smatch m;
    const std::string line = rig.BobShares();
    if (!std::regex_search(line, m, zoom)) return false;
    scale = std::stod(m[1]);
    view = QRect(std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]));
    return !view.isEmpty();
}

// Where the colour changes from `from` to `to` along a row (horizontal) or a column of the
// picture, -1 when it does not.
int Boundary(const QImage& shot, bool horizontal, int at, const QColor& from, const QColor& to) {
    const int n = horizontal ? shot.width() : shot.height();
    bool seen = false;
    for (int i = 0; i < n; ++i) {
        const QColor c = horizontal ? shot.pixelColor(i, at) : shot.pixelColor(at, i);
        if (Near(c, from)) seen = true;
        else if (seen && Near(c, to)) return i;
    }
    return -1;
}

// bob zooms alice's shared window with his share window's Zoom In button and drags the picture
// with the mouse: his view shows the picture larger, its left part once dragged to the right,
// where the border between the quarters lies as far from the view's edge as the zoom makes
// half the picture. The control: at the picture's fit, the same drag moves nothing, and the pan tool
// is not offered until the picture is larger than the view; zoomed back out, it is withdrawn.
TEST(ZumiAppShare, TheViewerZoomsTheSharedPictureWithHisToolbarAndDragsItWithTheMouse) {
    ShareRig rig(107);
    rig.InCall();
    if (HasFatalFailure()) return;
    PatternWindow pattern(rig.AliceScreen(), 760, 80, 400, 300, "Zoom Board");
    ASSERT_TRUE(pattern.Ok());
    const std::string id = std::to_string(pattern.Id());
    ASSERT_TRUE(rig.Choose({"Share Application", "Zoom Board"}, [&] {
        return rig.AliceFrames().find(" window " + id + " feed ") != std::string::npos;
    })) << rig.AliceFrames() << rig.Failure();
    std::string seen;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(0, 0, 400, 300, seen); }, 120s))
        << "bob sees" << seen << "\n" << rig.BobShares() << rig.Failure();
    const std::string screen = rig.bobX.display();
    QRect view;
    double scale = 0;
    // Fitted: alice's window at its own size when it fits bob's view, else shrunk to fit. Looked
    // at until the two agree: while bob's share window is still being laid out, a report can
    // come between a resize of the view and the picture's fit to it.
    double fit = 0;
    const auto fitted = [&] {
        if (!BobView(rig, view, scale)) return false;
        fit = std::min({1.0, view.width() / 400.0, view.height() / 300.0});
        return std::abs(scale - fit) <= 0.002;
    };
    EXPECT_TRUE(callrig::WaitUntil(fitted, 30s)) << "scale " << scale << " fit " << fit << "\n" << rig.BobShares();

    // Where the quarters' borders show in bob's view: the top left (white after the turn) meets
    // the top right (red) and the bottom left (green). Both borders and the view's corner are
    // read from one picture of his screen.
    pattern.Turn(3);
    const QColor topLeft = kQuarters[3], topRight = kQuarters[0], bottomLeft = kQuarters[1];
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobSeesPattern(0, 0, 400, 300, seen, 3); }, 60s))
        << "bob sees" << seen << "\n" << rig.BobShares();
    struct Borders {
        int vertical = -1, horizontal = -1;
        QColor corner;
    };
    const auto borders = [&] {
        Borders b;
        BobView(rig, view, scale);
        const QImage shot = GrabScreen(screen, view.x(), view.y(), view.width(), view.height());
        if (shot.isNull()) return b;
        // A row through the top quarters and a column through the left ones, inside the picture
        // wherever the drag left it.
        b.vertical = Boundary(shot, true, shot.height() / 2 - int(60 * scale), topLeft, topRight);
        b.horizontal = Boundary(shot, false, shot.width() / 2 - int(80 * scale), topLeft, bottomLeft);
        b.corner = shot.pixelColor(3, 3);
        return b;
    };
    const auto near = [](int got, double wanted) { return got >= 0 && std::abs(got - wanted) <= 6; };
    // bob's share window on top at a point of the screen (his windows raised until it is).
    const auto onTop = [&](int x, int y) {
        return RaiseUntilTopmostAt(screen, rig.call.bobZumi->Pid(), x, y, "Shared by alice");
    };
    // The whole view: its corners and its middle.
    const auto viewOnTop = [&] {
        return onTop(view.left() + 1, view.top() + 1) && onTop(view.right() - 1, view.top() + 1) &&
               onTop(view.left() + 1, view.bottom() - 1) && onTop(view.right() - 1, view.bottom() - 1) &&
               onTop(view.center().x(), view.center().y());
    };
    ASSERT_TRUE(viewOnTop()) << TopmostTitleAt(screen, view.left() + 1, view.top() + 1);
    KeepScreenshot(screen, "app-share-zoom-fit-bob.png");

    // The control: at the fit the pan tool is not offered and a drag moves nothing; the borders
    // stay in the middle of the picture, which is centred in the view.
    ASSERT_NE(rig.BobShares().find(" pan tool disabled at "), std::string::npos) << rig.BobShares();
    const QPoint middle = view.center();
    ASSERT_TRUE(viewOnTop());
    ASSERT_TRUE(DragPointer(screen, middle.x(), middle.y(), middle.x() + view.width() / 2 - 8,
                            middle.y() + view.height() / 2 - 8));
    Borders b;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            b = borders();
            return near(b.vertical, view.width() / 2.0) && near(b.horizontal, view.height() / 2.0);
        },
        30s))
        << "borders at " << b.vertical << "," << b.horizontal << " in " << view.width() << "x" << view.height()
        << "\n" << rig.BobShares();
    KeepScreenshot(screen, "app-share-zoom-fit-dragged-bob.png");

    // A button of bob's share window pressed with the pointer once his window is the one on top
    // there (a press is never repeated: a late one would zoom twice).
    const auto press = [&](const std::string& marker) {
        int bx = 0, by = 0;
        return PointAfter(rig.BobShares(), marker, bx, by) && onTop(bx, by) &&
               ClickWhere(screen, rig.BobShares(), marker);
    };
    // Zoom In, pressed (twice at least) until the picture is wider than the view: each press
    // zooms by 1.15 about the view's middle.
    int presses = 0;
    double wanted = fit;
    while (presses < 12 && (400 * wanted <= view.width() + 40 || presses < 2)) {
        ASSERT_TRUE(press(" zoom in at ")) << rig.BobShares();
        ++presses;
        wanted = std::min(wanted * 1.15, 4.0);
        ASSERT_TRUE(callrig::WaitUntil([&] { return BobView(rig, view, scale) && std::abs(scale - wanted) < 0.002; }, 20s))
            << presses << " presses, wanted " << wanted << "\n" << rig.BobShares();
    }
    // The picture is larger than the view: the pan tool is offered. Zoomed about the middle,
    // the borders are still there, and the corner shows the picture, not the black around it.
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" pan tool at ") != std::string::npos; }, 20s))
        << rig.BobShares();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            b = borders();
            return near(b.vertical, view.width() / 2.0) && near(b.horizontal, view.height() / 2.0) &&
                   Near(b.corner, topLeft);
        },
        30s))
        << "borders at " << b.vertical << "," << b.horizontal << " corner " << b.corner.name().toStdString() << "\n"
        << rig.BobShares();
    KeepScreenshot(screen, "app-share-zoomed-bob.png");

    // Dragged right as far as it goes: the picture's left edge lies at the view's, the border
    // between the top quarters as far from it as the zoom has made half the picture; the other
    // border stays in the middle.
    ASSERT_LT(200 * wanted, view.width() - 10) << "the border would lie outside the view";
    ASSERT_TRUE(viewOnTop());
    ASSERT_TRUE(DragPointer(screen, middle.x(), middle.y(), middle.x() + view.width() / 2 - 8, middle.y()));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            b = borders();
            return near(b.vertical, 200 * wanted) && near(b.horizontal, view.height() / 2.0) && Near(b.corner, topLeft);
        },
        30s))
        << "borders at " << b.vertical << "," << b.horizontal << ", wanted " << 200 * wanted << ","
        << view.height() / 2.0 << "\n" << rig.BobShares();
    KeepScreenshot(screen, "app-share-zoomed-dragged-bob.png");

    // Zoom Out back to the fit: the pan tool is withdrawn and the picture is centred again.
    for (int i = 0; i < presses + 2; ++i) {
        ASSERT_TRUE(press(" zoom out at ")) << rig.BobShares();
        const double next = std::max(fit, wanted / 1.15);
        ASSERT_TRUE(callrig::WaitUntil([&] { return BobView(rig, view, scale) && std::abs(scale - next) < 0.002; }, 20s))
            << "wanted " << next << "\n" << rig.BobShares();
        wanted = next;
    }
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" pan tool disabled at ") != std::string::npos; }, 20s))
        << rig.BobShares();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            b = borders();
            return near(b.vertical, view.width() / 2.0) && near(b.horizontal, view.height() / 2.0);
        },
        30s))
        << "borders at " << b.vertical << "," << b.horizontal << "\n" << rig.BobShares();
    KeepScreenshot(screen, "app-share-zoomed-out-bob.png");
    rig.call.Quit();
}

}  // namespace
