// Remote control through two real programs on two X servers: alice shares a window of a probe
// program (it writes down every input it receives, with its own coordinates), bob takes control
// from his share window and clicks and types on his own screen (XTEST); the probe on alice's
// screen receives that input at the matching points. Clicks outside the shared window, keys
// while alice's keyboard is elsewhere, and input after alice disallows control never reach it,
// and what bob held down when she did is released on her desktop.
// Screenshots of both screens go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "process/RemoteControlRig.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;
using namespace remoterig;

// The probe window on alice's screen, and her share of it.
constexpr int kProbeX = 700, kProbeY = 100, kProbeW = 400, kProbeH = 300;

TEST(ZumiRemoteControl, TheViewersClicksAndTypingReachTheSharedWindowInsideItsBoundsUntilTheSharerDisallowsIt) {
    ControlRig rig(85);
    rig.InCall();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig.StartProbe(kProbeX, kProbeY, kProbeW, kProbeH));
    Desk alice(rig.AliceScreen()), bob(rig.bobX.display());
    ASSERT_TRUE(alice.Ok() && bob.Ok());
    const std::vector<KeySym> aliceKeymap = alice.Keymap();

    int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
    ASSERT_TRUE(rig.ShareProbe(" target 700,100,400,300 ", px, py, pw, ph, vw, vh))
        << rig.AliceFrames() << rig.BobShares() << rig.Failure();
    ASSERT_EQ(vw, kProbeW);
    ASSERT_EQ(vh, kProbeH);

    // bob's Take Remote Control: alice's model grants it and tells everyone.
    ASSERT_TRUE(rig.TakeControl()) << rig.BobShares() << rig.AliceFrames() << rig.Failure();
    KeepScreenshot(rig.bobX.display(), "remote-control-taken-bob.png");

    // Clicks of every kind on bob's picture land on the probe at the same picture pixel.
    struct Case {
        const char* name;
        int x, y;
        std::function<void(int, int)> act;
        std::vector<std::string> expect;  // probe lines in order, each at (x, y)
    };
    const std::vector<Case> cases = {
        {"left click", 50, 60, [&](int x, int y) { bob.Click(x, y, 1); }, {"press 1", "release 1"}},
        {"right click", 120, 80, [&](int x, int y) { bob.Click(x, y, 3); }, {"press 2", "release 2"}},
        {"middle click", 200, 100, [&](int x, int y) { bob.Click(x, y, 2); }, {"press 4", "release 4"}},
        {"double click", 260, 150, [&](int x, int y) { bob.Click(x, y, 1); bob.Click(x, y, 1); },
         {"press 1", "release 1", "dblclick 1", "release 1"}},
        {"wheel up", 100, 200, [&](int x, int y) { bob.Click(x, y, 4); }, {"wheel 0,120"}},
        {"wheel down", 100, 210, [&](int x, int y) { bob.Click(x, y, 5); }, {"wheel 0,-120"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(c.x, c.y, sx, sy));
        const size_t from = rig.Probe().size();
        c.act(sx, sy);
        size_t next = from;
        for (const std::string& what : c.expect) {
            const int at = rig.WaitProbe(next, [&](const std::string& l) { return At(l, what, c.x, c.y); });
            ASSERT_GE(at, 0) << what << " at " << c.x << "," << c.y << rig.Failure();
            next = size_t(at) + 1;
        }
    }
    {
        // The shared area is [left, right): a press one pixel past the picture's right edge, on
        // the black beside it, is none of alice's screen and is not sent at all (it would reach
        // her before the next one); one on the last column lands.
        SCOPED_TRACE("right edge");
        int x = 0, y = 0, w = 0, h = 0, pvw = 0, pvh = 0;
        ASSERT_TRUE(rig.BobPicture(x, y, w, h, pvw, pvh));
        const int sy = y + int(150.5 * h / pvh);
        const size_t from = rig.Probe().size();
        bob.Click(x + w, sy, 1);
        int lx = 0, ly = 0;
        ASSERT_TRUE(rig.BobPoint(399, 150, lx, ly));
        bob.Click(lx, ly, 1);
        const int last = rig.WaitProbe(from, [](const std::string& l) { return At(l, "press 1", 399, 150); });
        EXPECT_GE(last, 0) << rig.Failure();
        const auto lines = rig.Probe();
        for (size_t i = from; i < size_t(std::max(last, 0)); ++i) EXPECT_NE(lines[i].rfind("press", 0), 0u) << lines[i];
        EXPECT_EQ(NewestLineWith(rig.call.AliceLog(), "dropped: outside the shared area"), "");
    }
    {
        SCOPED_TRACE("drag");
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        ASSERT_TRUE(rig.BobPoint(60, 220, x0, y0) && rig.BobPoint(300, 250, x1, y1));
        const size_t from = rig.Probe().size();
        bob.Move(x0, y0);
        bob.Button(1, true);
        for (int i = 1; i <= 8; ++i) bob.Move(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
        // The last position reaches the probe before the button goes up.
        ASSERT_GE(rig.WaitProbe(from, [&](const std::string& l) { return At(l, "move", 300, 250); }), 0) << rig.Failure();
        bob.Button(1, false);
        const int press = rig.WaitProbe(from, [&](const std::string& l) { return At(l, "press 1", 60, 220); });
        const int release = rig.WaitProbe(from, [&](const std::string& l) { return At(l, "release 1", 300, 250); });
        EXPECT_GE(press, 0) << rig.Failure();
        EXPECT_GT(release, press) << rig.Failure();
    }

    // While alice moves her own pointer, bob's input waits: his press is dropped on her side.
    // Once her pointer has rested for the pause, his next click lands.
    {
        SCOPED_TRACE("the sharer's own pointer");
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(330, 100, sx, sy));
        std::atomic<bool> moving{true};
        std::atomic<int> steps{0};
        std::thread mover([&] {
            // Her hand on the mouse, outside the shared window: a step every 40 ms.
            Desk own(rig.AliceScreen());
            for (int i = 0; moving && own.Ok(); ++i) {
                own.Move(20 + i % 40, 20);
                ++steps;
                std::this_thread::sleep_for(40ms);
            }
        });
        // bob clicks once her pointer is on the move, again each few seconds until one reaches
        // her while she moves (a busy machine may hold a click back past her first moves).
        const bool started = callrig::WaitUntil([&] { return steps >= 2; }, 20s);
        bool held = false;
        for (int attempt = 0; started && attempt < 10 && !held; ++attempt) {
            bob.Click(sx, sy, 1);
            held = WaitForText(rig.call.aliceHome.Log(),
                               "dropped: the local user is active", 3s);
        }
        moving = false;
        mover.join();
        ASSERT_TRUE(started);
        ASSERT_TRUE(held) << rig.Failure();
        // A click that arrives within the pause is held back too: bob clicks until one lands.
        // Looked for only after the held one: a click of bob's that landed before alice's moves
        // counted (a busy machine) is no sign that her pause is over, and the typing that
        // follows would then meet it.
        const size_t afterHeld = rig.Probe().size();
        int landed = -1;
        for (int attempt = 0; attempt < 10 && landed < 0; ++attempt) {
            bob.Click(sx, sy, 1);
            landed = rig.WaitProbe(afterHeld, [](const std::string& l) { return At(l, "press 1", 330, 100); }, 3s);
        }
        EXPECT_GE(landed, 0) << rig.Failure();
    }

    // Typing on bob's keyboard arrives as that text, under alice's US keymap; Ctrl+A and Tab too.
    {
        size_t from = rig.Probe().size();
        bob.Type("Hello \xC3\xA9 \xC3\x9F \xE2\x82\xAC");
        EXPECT_GE(rig.WaitProbe(from, [](const std::string& l) { return l == "text Hello \xC3\xA9 \xC3\x9F \xE2\x82\xAC"; }),
                  0)
            << rig.Failure();
        from = rig.Probe().size();
        bob.Key(XK_Control_L, true);
        bob.Stroke(XK_a);
        bob.Key(XK_Control_L, false);
        EXPECT_GE(rig.WaitProbe(from, [](const std::string& l) { return l.rfind("key 41 mods ctrl ", 0) == 0; }), 0)
            << rig.Failure();
        from = rig.Probe().size();
        bob.Stroke(XK_Tab);
        EXPECT_GE(rig.WaitProbe(from, [](const std::string& l) { return l.rfind("key 1000001 ", 0) == 0; }), 0)
            << rig.Failure();
        KeepScreenshot(rig.AliceScreen(), "remote-control-typed-alice.png");
        // The spare keycodes the replay mapped go back: alice's keymap ends as it began.
        EXPECT_TRUE(callrig::WaitUntil([&] { return alice.Keymap() == aliceKeymap; }, 20s));
    }

    // Bounds: a click on xeyes lying over part of the shared window raises the window and lands
    // in the probe.
    Program eyes(rig.AliceScreen(), {"xeyes", "-geometry", "120x120+740+140"});
    // Shown over the probe before bob clicks, and before her keyboard goes to it.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return alice.Shown("xeyes") != 0 && alice.StackedAbove("xeyes", alice.Named("Input Probe")); }, 20s));
    {
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(90, 90, sx, sy));  // alice's 790,190: inside xeyes
        const size_t from = rig.Probe().size();
        bob.Click(sx, sy, 1);
        EXPECT_GE(rig.WaitProbe(from, [](const std::string& l) { return At(l, "press 1", 90, 90); }), 0) << rig.Failure();
        KeepScreenshot(rig.AliceScreen(), "remote-control-over-xeyes-alice.png");
    }
    // Keys while alice's keyboard is in another window go nowhere; then, back in the probe,
    // they arrive (the mark that everything before it was handled).
    {
        const size_t from = rig.Probe().size();
        alice.Focus(alice.Named("xeyes"));
        ASSERT_TRUE(callrig::WaitUntil([&] {
            const auto l = rig.Probe();
            return !l.empty() && l.back() == "focus out";
        }, 20s)) << rig.Failure();
        bob.Type("z");
        // bob's z travels to alice and is dropped there; the probe's own window then gets the
        // focus back, and a y typed after it arrives.
        ASSERT_TRUE(WaitForText(rig.call.aliceHome.Log(), "AppShareOverlay: key dropped", 20s)) << rig.Failure();
        alice.Focus(alice.Named("Input Probe"));
        bob.Type("y");
        const int y = rig.WaitProbe(from, [](const std::string& l) { return l.rfind("key 59 ", 0) == 0; });
        EXPECT_GE(y, 0) << rig.Failure();
        const auto lines = rig.Probe();
        for (size_t i = from; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("key 5a ", 0), 0u) << lines[i];
    }

    // alice presses Disallow Remote while bob holds Shift and the left button: the probe gets
    // both releases, and nothing of bob's after them.
    {
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(150, 150, sx, sy));
        size_t from = rig.Probe().size();
        bob.Key(XK_Shift_L, true);
        bob.Move(sx, sy);
        bob.Button(1, true);
        ASSERT_GE(rig.WaitProbe(from, [](const std::string& l) { return At(l, "press 1", 150, 150); }), 0) << rig.Failure();
        ASSERT_GE(rig.WaitProbe(from, [](const std::string& l) { return l.rfind("key 1000020 ", 0) == 0; }), 0)
            << rig.Failure();
        from = rig.Probe().size();
        // Her click goes straight to the toolbar's window: the XTEST pointer is the one whose
        // button bob's replay holds down, as her own mouse would not be.
        const std::string frames = rig.AliceFrames();
        int tx = 0, ty = 0, dx = 0, dy = 0;
        ASSERT_TRUE(PointAfter(frames, " toolbar at ", tx, ty) && PointAfter(frames, " disallow at ", dx, dy)) << frames;
        ASSERT_TRUE(ClickAtIn(rig.AliceScreen(), "AppShareToolbar", dx - tx, dy - ty)) << frames;
        EXPECT_GE(rig.WaitProbe(from, [](const std::string& l) { return l.rfind("release 1 at ", 0) == 0; }), 0)
            << rig.Failure();
        EXPECT_GE(rig.WaitProbe(from, [](const std::string& l) { return l.rfind("keyup 1000020 ", 0) == 0; }), 0)
            << rig.Failure();
        EXPECT_TRUE(callrig::WaitUntil(
            [&] { return rig.AliceFrames().find(" remote disallowed controller none") != std::string::npos; }, 20s))
            << rig.AliceFrames();
        EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" controlling") == std::string::npos; }, 20s))
            << rig.BobShares();
        KeepScreenshot(rig.AliceScreen(), "remote-control-disallowed-alice.png");
        const size_t after = rig.Probe().size();
        // bob lets go and clicks and types again: none of it reaches alice's desktop.
        bob.Button(1, false);
        bob.Key(XK_Shift_L, false);
        bob.Click(sx, sy, 1);
        bob.Type("q");
        // alice's own click on the probe (below her toolbar, which stays above the window): the
        // mark after which bob's input would have shown.
        alice.Click(kProbeX + 20, kProbeY + 150, 1);
        const int own = rig.WaitProbe(after, [](const std::string& l) { return At(l, "release 1", 20, 150); });
        ASSERT_GE(own, 0) << rig.Failure();
        const auto lines = rig.Probe();
        for (size_t i = after; i < size_t(own); ++i)
            EXPECT_TRUE(At(lines[i], "press 1", 20, 150) || lines[i].rfind("focus", 0) == 0) << lines[i];
    }
    rig.call.Quit();
}

// alice shares a window with an X border: bob's picture is the window inside it, and his
// clicks on its first and last pixels land on those pixels. Each press raises the shared window
// as a click would, and another program raises it too: every time alice's frame and toolbar go
// back above it, and her own click on Disallow Remote, on her screen, ends bob's control.
TEST(ZumiRemoteControl, ABorderedWindowTakesClicksOnItsEdgePixelsAndTheSharerKeepsHerToolbarAboveIt) {
    ControlRig rig(99);
    // Wider than alice's toolbar, which then lies over the window's top.
    constexpr int kProbeX = 300, kProbeW = 800;
    rig.InCall();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig.StartProbe(kProbeX, kProbeY, kProbeW, kProbeH));
    Desk alice(rig.AliceScreen()), bob(rig.bobX.display());
    ASSERT_TRUE(alice.Ok() && bob.Ok());
    const unsigned long probeId = alice.Named("Input Probe");
    ASSERT_NE(probeId, 0u);
    alice.Border(probeId, 2);
    int ax = 0, ay = 0, aw = 0, ah = 0;
    ASSERT_TRUE(alice.Area(probeId, ax, ay, aw, ah));
    ASSERT_EQ(ax, kProbeX + 2);
    const std::string target =
        " target " + std::to_string(ax) + "," + std::to_string(ay) + "," + std::to_string(kProbeW) + ",300 ";
    ASSERT_TRUE(rig.Choose({"Share Application", "Input Probe"}, [&] {
        return rig.AliceFrames().find(target) != std::string::npos;
    })) << rig.AliceFrames() << rig.Failure();
    int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(px, py, pw, ph, vw, vh); }, 120s))
        << rig.BobShares() << rig.Failure();
    // The picture is the window's own area, without its border.
    EXPECT_EQ(vw, kProbeW);
    EXPECT_EQ(vh, kProbeH);
    ASSERT_TRUE(rig.TakeControl()) << rig.BobShares() << rig.AliceFrames() << rig.Failure();
    const auto aboveProbe = [&] { return alice.StackedAbove("AppShareToolbar", probeId) && alice.StackedAbove("AppShareOverlay", probeId); };
    ASSERT_TRUE(callrig::WaitUntil(aboveProbe, 20s)) << "alice's toolbar and frame start above the window";

    // The first column and the last pixel (the top band lies under alice's toolbar).
    const struct {
        int x, y;
    } points[] = {{0, kProbeH / 2}, {kProbeW - 1, kProbeH - 1}, {0, kProbeH - 1}};
    for (const auto& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(p.x, p.y, sx, sy));
        const size_t from = rig.Probe().size();
        bob.Click(sx, sy, 1);
        const int press = rig.WaitProbe(from, [&](const std::string& l) { return At(l, "press 1", p.x, p.y); });
        EXPECT_GE(press, 0) << rig.Failure();
        EXPECT_GE(rig.WaitProbe(from, [&](const std::string& l) { return At(l, "release 1", p.x, p.y); }), press)
            << rig.Failure();
        // The press raised the window; alice's toolbar and frame are above it again.
        EXPECT_TRUE(callrig::WaitUntil(aboveProbe, 20s)) << rig.Failure();
    }
    // A press where alice's toolbar lies over the window is hers, not the window's: dropped,
    // and the window stays where it is in the stacking.
    {
        int tx = 0, ty = 0, tw = 0, th = 0;
        const std::string frames = rig.AliceFrames();
        ASSERT_TRUE(PointAfter(frames, " shows ", tx, ty)) << frames;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(frames, m, std::regex(R"( shows -?\d+,-?\d+,(\d+),(\d+))"))) << frames;
        tw = std::stoi(m[1]);
        th = std::stoi(m[2]);
        const int cx = std::max(tx, ax) + 4, cy = ty + th / 2;
        ASSERT_TRUE(cx < ax + kProbeW && cy > ay && tw > 8) << frames;
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(cx - ax, cy - ay, sx, sy));
        const size_t drops = callrig::Count(rig.call.AliceLog(), "dropped: on the toolbar");
        const size_t from = rig.Probe().size();
        bob.Click(sx, sy, 1);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] { return callrig::Count(rig.call.AliceLog(), "dropped: on the toolbar") > drops; }, 20s))
            << rig.Failure();
        const auto lines = rig.Probe();
        for (size_t i = from; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("press", 0), 0u) << lines[i];
    }
    KeepScreenshot(rig.AliceScreen(), "remote-control-bordered-alice.png");
    KeepScreenshot(rig.bobX.display(), "remote-control-bordered-bob.png");

    // Another program raises the shared window: alice's overlay answers the X server's word
    // of it and puts her toolbar and frame back above.
    const auto restacks = [&] { return callrig::Count(rig.call.AliceLog(), "the shared window was restacked"); };
    const size_t before = restacks();
    const std::string raise = "DISPLAY=" + rig.AliceScreen() + " xdotool windowraise " + std::to_string(probeId);
    ASSERT_EQ(std::system(raise.c_str()), 0);
    EXPECT_TRUE(callrig::WaitUntil([&] { return restacks() > before && aboveProbe(); }, 20s)) << rig.Failure();

    // alice's own click on Disallow Remote, on her screen: bob's control ends, and his next
    // click reaches nothing while hers lands.
    int dx = 0, dy = 0;
    ASSERT_TRUE(PointAfter(rig.AliceFrames(), " disallow at ", dx, dy)) << rig.AliceFrames();
    ASSERT_TRUE(MovePointerTo(rig.AliceScreen(), dx, dy) && ClickPointer(rig.AliceScreen()));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AliceFrames().find(" remote disallowed controller none") != std::string::npos; }, 20s))
        << rig.AliceFrames() << rig.Failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" controlling") == std::string::npos; }, 20s))
        << rig.BobShares();
    KeepScreenshot(rig.AliceScreen(), "remote-control-bordered-disallowed-alice.png");
    int sx = 0, sy = 0;
    ASSERT_TRUE(rig.BobPoint(150, 150, sx, sy));
    const size_t after = rig.Probe().size();
    bob.Click(sx, sy, 1);
    alice.Click(ax + 20, ay + 150, 1);
    const int own = rig.WaitProbe(after, [](const std::string& l) { return At(l, "release 1", 20, 150); });
    ASSERT_GE(own, 0) << rig.Failure();
    const auto lines = rig.Probe();
    for (size_t i = after; i < size_t(own); ++i) EXPECT_FALSE(At(lines[i], "press 1", 150, 150)) << lines[i];
    rig.call.Quit();
}

// alice draws while bob controls her window: with the pen or the text tool on, one click of
// hers on Disallow Remote ends his control (her drawing ends with it), and with the pen on
// one click on Unshare ends the share. Beside them, the same click with no tool on.
TEST(ZumiRemoteControl, WhateverDrawingToolIsOnOneClickDisallowsControlAndOneStopsTheShare) {
    ControlRig rig(79);
    rig.InCall();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig.StartProbe(kProbeX, kProbeY, kProbeW, kProbeH));
    int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
    ASSERT_TRUE(rig.ShareProbe(" target 700,100,400,300 ", px, py, pw, ph, vw, vh))
        << rig.AliceFrames() << rig.BobShares() << rig.Failure();
    const auto click = [&](const char* marker) { return rig.ClickAliceFrame(marker); };
    const auto frameHas = [&](const std::string& what) { return rig.AliceFrameReads(what); };
    const struct {
        const char* tool;  // the toolbar's button, none for the control
        const char* mode;
        const char* file;
    } rows[] = {{nullptr, " mode 0", "one-click-disallow-no-tool-alice.png"},
                {" pen at ", " mode 1", "one-click-disallow-pen-alice.png"},
                {" text at ", " mode 2", "one-click-disallow-text-alice.png"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool ? row.tool : "no tool");
        ASSERT_TRUE(rig.TakeControl()) << rig.BobShares() << rig.AliceFrames() << rig.Failure();
        if (row.tool) {
            ASSERT_TRUE(click(row.tool)) << rig.AliceFrames();
            ASSERT_TRUE(frameHas(row.mode)) << rig.AliceFrames();
        }
        ASSERT_TRUE(click(" disallow at ")) << rig.AliceFrames();
        EXPECT_TRUE(frameHas(" remote disallowed controller none")) << rig.AliceFrames() << rig.Failure();
        EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" controlling") == std::string::npos; }, 20s))
            << rig.BobShares();
        EXPECT_TRUE(frameHas(" mode 0")) << rig.AliceFrames();
        KeepScreenshot(rig.AliceScreen(), row.file);
        // Her second click (on the button, now marked on) allows control again, for the next row.
        ASSERT_TRUE(click(" disallow on at ")) << rig.AliceFrames();
        ASSERT_TRUE(frameHas(" remote allowed controller none")) << rig.AliceFrames() << rig.Failure();
    }
    // The pen on, one click on Unshare: the share is over on both sides.
    ASSERT_TRUE(click(" pen at ")) << rig.AliceFrames();
    ASSERT_TRUE(frameHas(" mode 1")) << rig.AliceFrames();
    ASSERT_TRUE(click(" stop at ")) << rig.AliceFrames();
    EXPECT_TRUE(frameHas("Share frames: none")) << rig.AliceFrames() << rig.Failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" window alice ") == std::string::npos; }, 30s))
        << rig.BobShares();
    rig.call.Quit();
}

// alice has a drawing tool on when bob, in control, clicks her probe: the tool holds her
// pointer, so his click first ends it (her buttons show no tool, nothing is drawn) and then
// lands on the probe at his point, as it does beside them with no tool on.
TEST(ZumiRemoteControl, TheControllersClickEndsTheSharersDrawingToolAndLandsOnTheSharedWindow) {
    ControlRig rig(113);
    rig.InCall();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig.StartProbe(kProbeX, kProbeY, kProbeW, kProbeH));
    Desk bob(rig.bobX.display());
    ASSERT_TRUE(bob.Ok());
    int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
    ASSERT_TRUE(rig.ShareProbe(" target 700,100,400,300 ", px, py, pw, ph, vw, vh))
        << rig.AliceFrames() << rig.BobShares() << rig.Failure();
    ASSERT_TRUE(rig.TakeControl()) << rig.BobShares() << rig.AliceFrames() << rig.Failure();
    const auto aliceClicks = [&](const char* marker) { return rig.ClickAliceFrame(marker); };
    const auto frameHas = [&](const std::string& what) { return rig.AliceFrameReads(what); };
    const struct {
        const char* tool;  // the toolbar's button, none for the control
        const char* mode;
        int x, y;  // bob's click on his picture of the probe
        const char* file;
    } rows[] = {{nullptr, " mode 0", 80, 90, "controller-click-no-tool-alice.png"},
                {" pen at ", " mode 1", 160, 140, "controller-click-ends-pen-alice.png"},
                {" text at ", " mode 2", 240, 190, "controller-click-ends-text-alice.png"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool ? row.tool : "no tool");
        if (row.tool) {
            ASSERT_TRUE(aliceClicks(row.tool)) << rig.AliceFrames();
            ASSERT_TRUE(frameHas(row.mode)) << rig.AliceFrames();
        }
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(row.x, row.y, sx, sy));
        // alice's own click is fresh: bob's is held back until her pause is over, so he clicks
        // again each few seconds until one lands.
        const size_t from = rig.Probe().size();
        int landed = -1;
        for (int attempt = 0; attempt < 10 && landed < 0; ++attempt) {
            bob.Click(sx, sy, 1);
            landed = rig.WaitProbe(from, [&](const std::string& l) { return At(l, "press 1", row.x, row.y); }, 3s);
        }
        EXPECT_GE(landed, 0) << rig.AliceFrames() << rig.Failure();
        EXPECT_GE(rig.WaitProbe(from, [&](const std::string& l) { return At(l, "release 1", row.x, row.y); }), 0)
            << rig.Failure();
        EXPECT_TRUE(frameHas(" drawing 0 mode 0")) << rig.AliceFrames();
        KeepScreenshot(rig.AliceScreen(), row.file);
    }
    EXPECT_NE(rig.BobShares().find(" controlling"), std::string::npos) << rig.BobShares();
    rig.call.Quit();
}

// alice minimises the window she shares while bob controls it: his press on his picture of it
// brings the window back on her screen, her frame around it again, and goes no further (the
// window was not there to take it); his next click lands on it.
TEST(ZumiRemoteControl, TheControllersPressOnAMinimisedSharedWindowRestoresItAndGoesNoFurther) {
    ControlRig rig(115);
    rig.InCall();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig.StartProbe(kProbeX, kProbeY, kProbeW, kProbeH));
    Desk alice(rig.AliceScreen()), bob(rig.bobX.display());
    ASSERT_TRUE(alice.Ok() && bob.Ok());
    int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
    ASSERT_TRUE(rig.ShareProbe(" target 700,100,400,300 ", px, py, pw, ph, vw, vh))
        << rig.AliceFrames() << rig.BobShares() << rig.Failure();
    ASSERT_TRUE(rig.TakeControl()) << rig.BobShares() << rig.AliceFrames() << rig.Failure();
    const unsigned long probe = alice.Shown("Input Probe");
    ASSERT_NE(probe, 0u);
    int ax = 0, ay = 0, bx = 0, by = 0;
    ASSERT_TRUE(rig.BobPoint(120, 100, ax, ay) && rig.BobPoint(260, 180, bx, by));

    alice.Minimise(probe);
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" ring hidden") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    KeepScreenshot(rig.AliceScreen(), "controller-press-minimised-alice.png");
    const size_t from = rig.Probe().size();
    bob.Click(ax, ay, 1);
    EXPECT_TRUE(WaitForText(rig.call.aliceHome.Log(), "dropped: the shared window was minimised, it is restored", 30s))
        << rig.Failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return alice.Shown("Input Probe") == probe; }, 20s));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AliceFrames().find(" target 700,100,400,300 ring 697,97,406,306") != std::string::npos; }, 30s))
        << rig.AliceFrames();
    KeepScreenshot(rig.AliceScreen(), "controller-press-restored-alice.png");

    // Beside it, his next click lands; the press that restored the window never reached it.
    int landed = -1;
    for (int attempt = 0; attempt < 10 && landed < 0; ++attempt) {
        bob.Click(bx, by, 1);
        landed = rig.WaitProbe(from, [](const std::string& l) { return At(l, "press 1", 260, 180); }, 3s);
    }
    ASSERT_GE(landed, 0) << rig.AliceFrames() << rig.Failure();
    const auto lines = rig.Probe();
    for (size_t i = from; i < size_t(landed); ++i) EXPECT_NE(lines[i].rfind("press", 0), 0u) << lines[i];
    rig.call.Quit();
}

// bob works alice's calculator from his screen: "6*7=" typed on his keyboard shows 42 on her
// xcalc, the same picture as a calculator she works herself with the same keys. Her zumi has
// her idle time late, as on a busy machine: each key of bob's follows the replay's last event
// within milliseconds, and that event is still the replay's, not hers.
TEST(ZumiRemoteControl, TheViewerTypesSixTimesSevenIntoTheSharersCalculator) {
    ControlRig rig(91);
    rig.aliceMore = {"ZUMI_TEST_SLOW_IDLE_MS=120"};
    rig.InCall();
    if (HasFatalFailure()) return;
    Desk alice(rig.AliceScreen()), bob(rig.bobX.display());
    ASSERT_TRUE(alice.Ok() && bob.Ok());
    constexpr int kW = 250;
    Program shared(rig.AliceScreen(), {"xcalc", "-geometry", "250x330+700+200", "-title", "Shared Calc"});
    // Out of the way of alice's program windows.
    Program local(rig.AliceScreen(), {"xcalc", "-geometry", "250x330+1030+690", "-title", "Local Calc"});
    unsigned long sharedId = 0, localId = 0;
    // Both shown: an unmapped calculator's display is the bare screen, the same for both.
    ASSERT_TRUE(callrig::WaitUntil([&] {
        return (sharedId = alice.Shown("Shared Calc")) != 0 && (localId = alice.Shown("Local Calc")) != 0;
    }, 20s));
    // The right end of each calculator's display, where its number shows (the floating Share
    // button rides on the left of an active window's top).
    const auto display = [&](unsigned long window) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!alice.Area(window, x, y, w, h)) return QImage();
        return GrabScreen(rig.AliceScreen(), x + kW - 104, y + 4, 100, 40);
    };
    ASSERT_TRUE(callrig::WaitUntil([&] { return !display(sharedId).isNull() && display(sharedId) == display(localId); }, 20s));
    const QImage before = display(sharedId);

    // alice works her own calculator: the picture 42 makes there.
    int lx = 0, ly = 0, lw = 0, lh = 0;
    ASSERT_TRUE(alice.Area(localId, lx, ly, lw, lh));
    alice.Move(lx + 125, ly + 250);
    alice.Focus(localId);
    alice.Type("6*7=");
    ASSERT_TRUE(callrig::WaitUntil([&] { return display(localId) != before; }, 20s));
    KeepScreenshot(rig.AliceScreen(), "remote-control-xcalc-local-alice.png");

    ASSERT_TRUE(rig.Choose({"Share Application", "Shared Calc"}, [&] {
        return rig.AliceFrames().find(" window " + std::to_string(sharedId) + " feed ") != std::string::npos &&
               rig.AliceFrames().find(" tab at ") != std::string::npos;
    })) << rig.AliceFrames() << rig.Failure();
    // Her toolbar, wider than the calculator, waits above it, off the shared area; folded,
    // only its tab is left there.
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceFrames(), " tab at ")) << rig.AliceFrames();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.AliceFrames().find(" collapsed") != std::string::npos; }, 20s))
        << rig.AliceFrames();
    int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(px, py, pw, ph, vw, vh); }, 120s))
        << rig.BobShares() << rig.Failure();
    // Her click on the tab just now keeps his input back for half a second: he takes control
    // and starts after it.
    ASSERT_TRUE(rig.TakeControl()) << rig.BobShares() << rig.AliceFrames() << rig.Failure();

    // bob presses the calculator's AC (top right key), which brings it to the front with the
    // keyboard, then types on his own keyboard.
    int ax = 0, ay = 0;
    ASSERT_TRUE(rig.BobPoint(225, 66, ax, ay));
    bob.Click(ax, ay, 1);
    bob.Type("6*7=");
    EXPECT_TRUE(callrig::WaitUntil([&] { return display(sharedId) == display(localId); }, 30s)) << rig.Failure();
    EXPECT_NE(display(sharedId), before);
    KeepScreenshot(rig.AliceScreen(), "remote-control-xcalc-42-alice.png");
    KeepScreenshot(rig.bobX.display(), "remote-control-xcalc-42-bob.png");
    rig.call.Quit();
}

// alice shares a window narrower than her toolbar: the toolbar waits just above the window,
// off the shared area, so bob's presses on the window's top band (where a menu bar would be)
// reach it; in the middle too, as a control. alice keeps her toolbar: one click of hers on
// Disallow Remote there ends bob's control.
TEST(ZumiRemoteControl, TheControllersPressAtTheTopOfANarrowSharedWindowReachesIt) {
    ControlRig rig(105);
    constexpr int kX = 760, kY = 300, kW = 300, kH = 200;
    rig.InCall();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig.StartProbe(kX, kY, kW, kH));
    Desk bob(rig.bobX.display());
    ASSERT_TRUE(bob.Ok());
    int tx = 0, ty = 0, tw = 0, th = 0;
    const auto toolbar = [&] {
        static const std::regex at(R"( toolbar at (-?\d+),(-?\d+),(\d+),(\d+) )");
        std::smatch m;
        const std::string frames = rig.AliceFrames();
        if (!std::regex_search(frames, m, at)) return false;
        tx = std::stoi(m[1]);
        ty = std::stoi(m[2]);
        tw = std::stoi(m[3]);
        th = std::stoi(m[4]);
        return frames.find(" disallow at ") != std::string::npos;
    };
    ASSERT_TRUE(rig.Choose({"Share Application", "Input Probe"}, [&] {
        return rig.AliceFrames().find(" target 760,300,300,200 ") != std::string::npos && toolbar();
    })) << rig.AliceFrames() << rig.Failure();
    // Above the frame's ring, centred on it.
    EXPECT_LE(ty + th, kY - 3) << rig.AliceFrames();
    EXPECT_NEAR(tx + tw / 2, kX + kW / 2, 2) << rig.AliceFrames();
    EXPECT_NE(rig.AliceFrames().find(" outside"), std::string::npos) << rig.AliceFrames();
    int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobPicture(px, py, pw, ph, vw, vh); }, 120s))
        << rig.BobShares() << rig.Failure();
    ASSERT_EQ(vw, kW);
    ASSERT_EQ(vh, kH);
    ASSERT_TRUE(rig.TakeControl()) << rig.BobShares() << rig.AliceFrames() << rig.Failure();
    KeepScreenshot(rig.AliceScreen(), "remote-control-narrow-alice.png");

    // The top band from edge to edge, and the middle.
    const struct {
        int x, y;
    } points[] = {{kW / 2, 4}, {3, 17}, {kW - 4, 30}, {kW / 2, kH / 2}};
    for (const auto& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(p.x, p.y, sx, sy));
        const size_t from = rig.Probe().size();
        bob.Click(sx, sy, 1);
        const int press = rig.WaitProbe(from, [&](const std::string& l) { return At(l, "press 1", p.x, p.y); });
        EXPECT_GE(press, 0) << rig.Failure();
        EXPECT_GE(rig.WaitProbe(from, [&](const std::string& l) { return At(l, "release 1", p.x, p.y); }), press)
            << rig.Failure();
    }
    EXPECT_EQ(callrig::Count(rig.call.AliceLog(), "dropped: on the toolbar"), 0u) << rig.Failure();

    // alice's Disallow Remote, on her screen above the window: bob's control ends.
    int dx = 0, dy = 0;
    ASSERT_TRUE(PointAfter(rig.AliceFrames(), " disallow at ", dx, dy)) << rig.AliceFrames();
    EXPECT_LT(dy, kY - 3) << rig.AliceFrames();
    ASSERT_TRUE(MovePointerTo(rig.AliceScreen(), dx, dy) && ClickPointer(rig.AliceScreen()));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return rig.AliceFrames().find(" remote disallowed controller none") != std::string::npos; }, 20s))
        << rig.AliceFrames() << rig.Failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" controlling") == std::string::npos; }, 20s))
        << rig.BobShares();
    KeepScreenshot(rig.AliceScreen(), "remote-control-narrow-disallowed-alice.png");
    rig.call.Quit();
}

// bob controls alice's probe and zooms his picture of it with his Zoom In button: his clicks
// on the zoomed picture land on the probe at the pixel under his pointer. With the pan tool
// on, his drag moves the picture and none of it reaches alice; with it off again, a click on
// the part the drag brought into view lands there too.
TEST(ZumiRemoteControl, ClicksOnTheZoomedAndDraggedPictureLandWhereTheViewerClicked) {
    ControlRig rig(111);
    rig.InCall();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig.StartProbe(kProbeX, kProbeY, kProbeW, kProbeH));
    Desk bob(rig.bobX.display());
    ASSERT_TRUE(bob.Ok());
    const std::string screen = rig.bobX.display();
    int px = 0, py = 0, pw = 0, ph = 0, vw = 0, vh = 0;
    ASSERT_TRUE(rig.ShareProbe(" target 700,100,400,300 ", px, py, pw, ph, vw, vh))
        << rig.AliceFrames() << rig.BobShares() << rig.Failure();
    ASSERT_TRUE(rig.TakeControl()) << rig.BobShares() << rig.AliceFrames() << rig.Failure();

    // bob's zoom view: where it lies on his screen and its scale.
    QRect view;
    double scale = 0;
    const auto readView = [&] {
        static const std::regex zoom(R"( window alice feed \d+ .* zoom ([0-9.]+) view (-?\d+),(-?\d+),(\d+),(\d+))");
        std::smatch m;
        const std::string line = rig.BobShares();
        if (!std::regex_search(line, m, zoom)) return false;
        scale = std::stod(m[1]);
        view = QRect(std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]));
        return !view.isEmpty();
    };
    ASSERT_TRUE(callrig::WaitUntil(readView, 20s)) << rig.BobShares();
    // His share window on top at a point (his windows raised until it is).
    const auto onTop = [&](int x, int y) {
        return RaiseUntilTopmostAt(screen, rig.call.bobZumi->Pid(), x, y, "Shared by alice");
    };
    // A button of his share window, pressed once.
    const auto press = [&](const std::string& marker) {
        int bx = 0, by = 0;
        return PointAfter(rig.BobShares(), marker, bx, by) && onTop(bx, by) && ClickWhere(screen, rig.BobShares(), marker);
    };
    // Zoom In until the picture is wider than the view.
    double wanted = scale;
    for (int presses = 0; presses < 12 && (400 * wanted <= view.width() + 40 || presses < 2); ++presses) {
        ASSERT_TRUE(press(" zoom in at ")) << rig.BobShares();
        wanted = std::min(wanted * 1.15, 4.0);
        ASSERT_TRUE(callrig::WaitUntil([&] { return readView() && std::abs(scale - wanted) < 0.002; }, 20s))
            << "wanted " << wanted << "\n" << rig.BobShares();
    }
    // Still controlling: the zoom buttons are the viewer's own, nothing of them reached alice.
    EXPECT_NE(rig.BobShares().find(" controlling"), std::string::npos) << rig.BobShares();
    KeepScreenshot(screen, "remote-control-zoomed-bob.png");

    // Clicks at probe pixels bob's zoomed view shows land there.
    const auto clickLands = [&](int x, int y) {
        int sx = 0, sy = 0;
        if (!rig.BobPoint(x, y, sx, sy)) return ::testing::AssertionFailure() << "no picture";
        if (!view.adjusted(2, 2, -2, -2).contains(sx, sy))
            return ::testing::AssertionFailure() << sx << "," << sy << " lies outside the view";
        if (!onTop(sx, sy)) return ::testing::AssertionFailure() << "the share window is not on top";
        const size_t from = rig.Probe().size();
        bob.Click(sx, sy, 1);
        const int pressAt = rig.WaitProbe(from, [&](const std::string& l) { return At(l, "press 1", x, y); });
        if (pressAt < 0) return ::testing::AssertionFailure() << "no press at " << x << "," << y << rig.Failure();
        // Nothing else pressed before it.
        const auto lines = rig.Probe();
        for (size_t i = from; i < size_t(pressAt); ++i)
            if (lines[i].rfind("press", 0) == 0) return ::testing::AssertionFailure() << "pressed first: " << lines[i];
        return ::testing::AssertionSuccess();
    };
    for (const QPoint& p : {QPoint(200, 150), QPoint(130, 110), QPoint(270, 190)}) {
        SCOPED_TRACE(std::to_string(p.x()) + "," + std::to_string(p.y()));
        EXPECT_TRUE(clickLands(p.x(), p.y()));
    }

    // The pan tool on: a drag moves bob's picture to the right and sends alice nothing.
    ASSERT_TRUE(press(" pan tool at ")) << rig.BobShares();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" controlling") == std::string::npos; }, 20s))
        << rig.BobShares();
    const size_t beforeDrag = rig.Probe().size();
    const QPoint middle = view.center();
    ASSERT_TRUE(onTop(middle.x(), middle.y()));
    ASSERT_TRUE(DragPointer(screen, middle.x(), middle.y(), middle.x() + view.width() / 2 - 8, middle.y()));
    // Dragged as far as it goes: the picture's left edge at the view's.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            int x = 0, y = 0;
            return rig.BobPicture(x, y, pw, ph, vw, vh) && std::abs(x - view.x()) <= 1;
        },
        20s))
        << rig.BobShares();
    KeepScreenshot(screen, "remote-control-zoomed-dragged-bob.png");
    // The tool off: control is back, and a click near the probe's left edge, brought into view
    // by the drag, lands there; the drag's press never reached alice before it.
    ASSERT_TRUE(press(" pan tool on at ")) << rig.BobShares();
    ASSERT_TRUE(callrig::WaitUntil([&] { return rig.BobShares().find(" controlling") != std::string::npos; }, 20s))
        << rig.BobShares();
    {
        int sx = 0, sy = 0;
        ASSERT_TRUE(rig.BobPoint(20, 150, sx, sy));
        ASSERT_TRUE(onTop(sx, sy));
        bob.Click(sx, sy, 1);
        const int pressAt = rig.WaitProbe(beforeDrag, [&](const std::string& l) { return At(l, "press 1", 20, 150); });
        ASSERT_GE(pressAt, 0) << rig.Failure();
        const auto lines = rig.Probe();
        for (size_t i = beforeDrag; i < size_t(pressAt); ++i) EXPECT_NE(lines[i].rfind("press", 0), 0u) << lines[i];
    }
    rig.call.Quit();
}

// With the meeting window in use, the viewer's share window docks into it by itself (the video
// windows are merged there by default): bob shares his clock with his floating Share button,
// and alice's picture of it shows inside her meeting window while her floating window hides.
// Undock pops it out as a window of its own; Dock takes it back in.
TEST(ZumiAppShareDocking, TheViewersShareWindowDocksIntoHerMeetingWindowUndocksAndDocksAgain) {
    ControlRig rig(93);
    rig.aliceMore = {"ZUMI_TEST_MEETING_WINDOW=1"};
    rig.InCall();
    if (HasFatalFailure()) return;
    Desk bob(rig.bobX.display());
    ASSERT_TRUE(bob.Ok());
    Program clock(rig.bobX.display(), {"xclock", "-geometry", "300x200+500+600", "-title", "Dock Clock"});
    unsigned long id = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return (id = bob.Shown("Dock Clock")) != 0; }, 20s));
    bob.Focus(id);
    const auto button = [&] { return NewestLineWith(rig.call.BobLog(), "Share button:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return button().find(" on " + std::to_string(id) + " at ") != std::string::npos; }, 30s))
        << button();
    ASSERT_TRUE(ClickWhere(rig.bobX.display(), button(), " share at ")) << button();

    static const std::regex picture(R"( window bob feed \d+ .* video (\d+)x(\d+) picture (-?\d+),(-?\d+),(\d+),(\d+))");
    const auto shown = [&](int& x, int& y, int& w, int& h) {
        std::smatch m;
        const std::string line = rig.AliceShares();
        if (!std::regex_search(line, m, picture) || std::abs(std::stoi(m[1]) - 300) > 2 ||
            std::abs(std::stoi(m[2]) - 200) > 2)
            return false;
        x = std::stoi(m[3]);
        y = std::stoi(m[4]);
        w = std::stoi(m[5]);
        h = std::stoi(m[6]);
        return w > 0 && h > 0;
    };
    const auto docked = [&](int& mx, int& my, int& mw, int& mh) {
        const std::string line = rig.AliceShares();
        const size_t at = line.find(" docked in VideoMasterWindow at ");
        return at != std::string::npos &&
               std::sscanf(line.c_str() + at + 32, "%d,%d,%d,%d", &mx, &my, &mw, &mh) == 4;
    };
    int x = 0, y = 0, w = 0, h = 0, mx = 0, my = 0, mw = 0, mh = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] {
        return shown(x, y, w, h) && docked(mx, my, mw, mh) && x >= mx && y >= my && x + w <= mx + mw && y + h <= my + mh;
    }, 120s)) << rig.AliceShares() << rig.Failure();
    EXPECT_NE(rig.AliceShares().find(" undock at "), std::string::npos) << rig.AliceShares();
    EXPECT_EQ(rig.AliceShares().find(" dock at "), std::string::npos) << rig.AliceShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-docked-alice.png");

    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceShares(), " undock at ")) << rig.AliceShares();
    EXPECT_TRUE(callrig::WaitUntil([&] {
        const std::string line = rig.AliceShares();
        return shown(x, y, w, h) && line.find(" docked in ") == std::string::npos &&
               line.find(" window at ") != std::string::npos && line.find(" dock at ") != std::string::npos;
    }, 60s)) << rig.AliceShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-undocked-alice.png");

    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), rig.AliceShares(), " dock at ")) << rig.AliceShares();
    EXPECT_TRUE(callrig::WaitUntil([&] { return shown(x, y, w, h) && docked(mx, my, mw, mh); }, 60s)) << rig.AliceShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-docked-again-alice.png");
    rig.call.Quit();
}

// Two shares docked in the meeting window: a live miniature of each in the strip of shares,
// the picture fitted and centred, the shown share's framed. A press on the other miniature
// shows that share; its pop-out button, over the miniature while the pointer is on it,
// takes the share out into a window of its own, and the strip goes with the second share.
TEST(ZumiAppShareDocking, TwoDockedSharesShowLiveThumbnailsAPressShowsTheOtherAndPopOutUndocksIt) {
    ControlRig rig(95);
    rig.aliceMore = {"ZUMI_TEST_MEETING_WINDOW=1"};
    rig.InCall();
    if (HasFatalFailure()) return;
    Desk bob(rig.bobX.display());
    ASSERT_TRUE(bob.Ok());
    const auto button = [&] { return NewestLineWith(rig.call.BobLog(), "Share button:"); };
    // bob shares a red clock and a blue one, each with his floating Share button.
    struct Clock {
        const char* title;
        const char* colour;
        const char* geometry;
        QColor rgb;
    } const clocks[] = {{"Red Clock", "red", "300x200+100+600", QColor(255, 0, 0)},
                        {"Blue Clock", "blue", "300x200+600+600", QColor(0, 0, 255)}};
    std::vector<std::unique_ptr<Program>> programs;
    for (const Clock& c : clocks) {
        programs.push_back(std::make_unique<Program>(
            rig.bobX.display(), std::vector<std::string>{"xclock", "-geometry", c.geometry, "-bg", c.colour, "-fg",
                                                          c.colour, "-hd", c.colour, "-hl", c.colour, "-title", c.title}));
        unsigned long id = 0;
        ASSERT_TRUE(callrig::WaitUntil([&] { return (id = bob.Shown(c.title)) != 0; }, 20s)) << c.title;
        bob.Focus(id);
        ASSERT_TRUE(callrig::WaitUntil(
            [&] { return button().find(" on " + std::to_string(id) + " at ") != std::string::npos; }, 30s))
            << button();
        ASSERT_TRUE(ClickWhere(rig.bobX.display(), button(), " share at ")) << button();
        // Its picture shows at alice's before the next share comes (the first is shown until then).
        const std::regex shown(" window bob feed " + std::to_string(17 + (&c - clocks)) + " [^;]* video 30[0-9]x20[0-9] ");
        ASSERT_TRUE(callrig::WaitUntil([&] { return std::regex_search(rig.AliceShares(), shown); }, 120s))
            << rig.AliceShares() << rig.Failure();
    }

    // Alice's share windows, one entry each: the feed, its thumbnail and whether it is shown.
    struct Docked {
        int feed = 0;
        QRect thumbnail;
        bool selected = false;
        bool popout = false;
        bool docked = false;
    };
    const auto entries = [&] {
        static const std::regex feed(R"( window bob feed (\d+) )");
        static const std::regex thumb(R"( thumbnail (-?\d+),(-?\d+),(\d+),(\d+)( selected)?( popout at)?)");
        std::vector<Docked> out;
        std::stringstream line(rig.AliceShares());
        for (std::string part; std::getline(line, part, ';');) {
            std::smatch m;
            if (!std::regex_search(part, m, feed)) continue;
            Docked d;
            d.feed = std::stoi(m[1]);
            d.docked = part.find(" docked in ") != std::string::npos;
            if (std::regex_search(part, m, thumb)) {
                d.thumbnail = QRect(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
                d.selected = m[5].matched;
                d.popout = m[6].matched;
            }
            out.push_back(d);
        }
        return out;
    };
    // How much of a miniature is near the colour.
    const auto share = [](const QImage& shot, QRect r, QColor colour) {
        int near = 0, all = 0;
        for (int y = r.top() + 2; y < r.bottom() - 1; y += 3)
            for (int x = r.left() + 2; x < r.right() - 1; x += 3, ++all) {
                const QColor c = shot.pixelColor(x, y);
                near += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                                    std::abs(c.blue() - colour.blue()) < 120;
            }
        return all > 0 ? double(near) / all : 0.0;
    };
    std::vector<Docked> two;
    ASSERT_TRUE(callrig::WaitUntil([&] {
        two = entries();
        return two.size() == 2 && two[0].docked && two[1].docked && !two[0].thumbnail.isEmpty() &&
               !two[1].thumbnail.isEmpty() && two[0].selected != two[1].selected;
    }, 120s)) << rig.AliceShares() << rig.Failure();
    // Live pictures: each miniature shows one clock, the red and the blue, each once.
    int red = -1, blue = -1;
    QImage shot;
    EXPECT_TRUE(callrig::WaitUntil([&] {
        shot = GrabScreen(rig.AliceScreen());
        two = entries();
        if (two.size() != 2 || shot.isNull()) return false;
        red = blue = -1;
        // Much of a miniature is its clock (the rest, the bars around the picture), and none
        // of it the other's.
        for (int i = 0; i < 2; ++i) {
            const double r = share(shot, two[size_t(i)].thumbnail, clocks[0].rgb);
            const double b = share(shot, two[size_t(i)].thumbnail, clocks[1].rgb);
            if (r > 0.15 && b < 0.02) red = i;
            if (b > 0.15 && r < 0.02) blue = i;
        }
        return red >= 0 && blue >= 0 && red != blue;
    }, 60s)) << rig.AliceShares() << "\nred in each: " << share(shot, two[0].thumbnail, clocks[0].rgb) << ", "
             << share(shot, two[1].thumbnail, clocks[0].rgb) << "; blue in each: "
             << share(shot, two[0].thumbnail, clocks[1].rgb) << ", " << share(shot, two[1].thumbnail, clocks[1].rgb);
    KeepScreenshot(rig.AliceScreen(), "app-share-thumbnails-alice.png");
    if (red < 0 || blue < 0 || red == blue) return;
    // The selected one is framed in light grey along its edge; the other has no frame.
    const Docked shown = two[size_t(two[0].selected ? 0 : 1)];
    const Docked other = two[size_t(two[0].selected ? 1 : 0)];
    const QColor frame = shot.pixelColor(shown.thumbnail.left(), shown.thumbnail.center().y());
    EXPECT_EQ(frame, QColor(200, 200, 200));
    EXPECT_NE(shot.pixelColor(other.thumbnail.left(), other.thumbnail.center().y()), QColor(200, 200, 200));

    // A press on the other miniature shows its share.
    ASSERT_TRUE(MovePointerTo(rig.AliceScreen(), other.thumbnail.center().x(), other.thumbnail.center().y()));
    ASSERT_TRUE(ClickPointer(rig.AliceScreen()));
    EXPECT_TRUE(callrig::WaitUntil([&] {
        for (const Docked& d : entries())
            if (d.feed == other.feed) return d.selected;
        return false;
    }, 30s)) << rig.AliceShares();
    // Under the pointer: its pop-out button, which takes the share out of the meeting window.
    ASSERT_TRUE(callrig::WaitUntil([&] {
        for (const Docked& d : entries())
            if (d.feed == other.feed) return d.popout;
        return false;
    }, 30s)) << rig.AliceShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-thumbnail-hovered-alice.png");
    const std::string line = rig.AliceShares();
    const std::string mark = "bob feed " + std::to_string(other.feed) + " ";
    const size_t at = line.find(mark);
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), line.substr(at, line.find(';', at) - at), " popout at ")) << line;
    EXPECT_TRUE(callrig::WaitUntil([&] {
        const auto now = entries();
        bool undocked = false, alone = false;
        for (const Docked& d : now) {
            if (d.feed == other.feed) undocked = !d.docked;
            else alone = d.docked && d.thumbnail.isEmpty();
        }
        return now.size() == 2 && undocked && alone;
    }, 60s)) << rig.AliceShares();
    KeepScreenshot(rig.AliceScreen(), "app-share-thumbnail-popped-out-alice.png");
    rig.call.Quit();
}

// The floating Share button rides on another program's window during the call, drags only
// sideways along its top edge, and shares the window on a click; a narrow window gets none.
TEST(ZumiShareButton, RidesOnTheActiveWindowDuringTheCallDragsSidewaysAndSharesOnAClick) {
    ControlRig rig(87);
    rig.InCall();
    if (HasFatalFailure()) return;
    const auto button = [&] { return NewestLineWith(rig.call.AliceLog(), "Share button:"); };
    Desk alice(rig.AliceScreen());
    ASSERT_TRUE(alice.Ok());
    // Before the call ran, the button was inactive.
    EXPECT_NE(rig.call.AliceLog().find("Share button: inactive"), std::string::npos);
    // While it runs, a crash asks before the client restarts.
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return rig.call.AliceLog().find("CAppShareService: the meeting runs, a crash asks before the restart") !=
               std::string::npos;
    }, 20s));

    // A window narrower than 150 px gets no button.
    {
        Program narrow(rig.AliceScreen(), {"xclock", "-geometry", "140x140+100+600", "-title", "Narrow Clock"});
        ASSERT_TRUE(callrig::WaitUntil([&] { return alice.Shown("Narrow Clock") != 0; }, 20s));
        alice.Focus(alice.Shown("Narrow Clock"));
        EXPECT_TRUE(callrig::WaitUntil([&] { return button().find("Share button: active hidden") != std::string::npos; }, 20s))
            << button();
    }

    Program clock(rig.AliceScreen(), {"xclock", "-geometry", "300x200+200+600", "-title", "Wide Clock"});
    unsigned long id = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return (id = alice.Shown("Wide Clock")) != 0; }, 20s));
    alice.Focus(id);
    static const std::regex at(R"(Share button: active on (\d+) at (-?\d+),(-?\d+),(\d+),(\d+) )");
    std::smatch m;
    std::string line;
    ASSERT_TRUE(callrig::WaitUntil([&] {
        line = button();
        return std::regex_search(line, m, at) && std::stoul(m[1]) == id;
    }, 20s)) << button() << rig.Failure();
    const int w = std::stoi(m[4]);
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(alice.Area(id, left, top, width, height));
    const int home = left + width - w - 155;
    // Home: its right edge 155 px left of the window's, one pixel below the window's top.
    EXPECT_EQ(std::stoi(m[2]), home) << line;
    EXPECT_EQ(std::stoi(m[3]), top + 1) << line;
    KeepScreenshot(rig.AliceScreen(), "share-button-on-xclock.png");

    // Dragged by its handle: sideways only, and never past the window's edges.
    int hx = 0, hy = 0;
    ASSERT_TRUE(PointAfter(line, " move at ", hx, hy)) << line;
    alice.Move(hx, hy);
    alice.Button(1, true);
    for (int i = 1; i <= 5; ++i) alice.Move(hx - 12 * i, hy + 8 * i);
    alice.Button(1, false);
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return std::regex_search(line = button(), m, at) && std::stoi(m[2]) == home - 60 &&
               std::stoi(m[3]) == top + 1;
    }, 20s)) << button() << "\n" << NewestLineWith(rig.call.AliceLog(), "AppShareButton:");
    ASSERT_TRUE(PointAfter(line, " move at ", hx, hy)) << line;
    alice.Move(hx, hy);
    alice.Button(1, true);
    for (int i = 1; i <= 5; ++i) alice.Move(hx + 200 * i, hy);
    alice.Button(1, false);
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return std::regex_search(line = button(), m, at) && std::stoi(m[2]) == left + width - 1 - w &&
               std::stoi(m[3]) == top + 1;
    }, 20s)) << button();

    ASSERT_TRUE(PointAfter(line, " move at ", hx, hy)) << line;
    alice.Move(hx, hy);
    alice.Button(1, true);
    for (int i = 1; i <= 5; ++i) alice.Move(hx - 200 * i, hy - 5 * i);
    alice.Button(1, false);
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return std::regex_search(line = button(), m, at) && std::stoi(m[2]) == left && std::stoi(m[3]) == top + 1;
    }, 20s)) << button();

    // Maximised, the window's top lies under the screen's edge: the button rides 5 px lower;
    // restored, at its usual height again.
    const struct {
        const char* name;
        bool maximised;
        int x, y;
        int drop;
    } sizes[] = {{"maximised", true, 150, 560, 5}, {"restored", false, 200, 600, 0}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        const int wasLeft = left, wasTop = top;
        alice.Maximise(id, s.maximised, s.x, s.y, 300, 200);
        // Moved (a window manager's frame may shift where its area lands).
        ASSERT_TRUE(callrig::WaitUntil([&] {
            return alice.Area(id, left, top, width, height) && (left != wasLeft || top != wasTop);
        }, 20s)) << left << "," << top;
        EXPECT_TRUE(callrig::WaitUntil([&] {
            return std::regex_search(line = button(), m, at) && std::stoul(m[1]) == id &&
                   std::stoi(m[3]) == top + 1 + s.drop;
        }, 20s)) << button();
    }

    // It follows the windows by the X server's word: while none of them changes it does not look
    // again (a clock would have looked some twenty times over these two seconds), and the move
    // after the quiet is followed all the same.
    {
        static const std::regex checks(R"(; checks (\d+))");
        const auto checked = [&] {
            std::smatch c;
            const std::string now = button();
            return std::regex_search(now, c, checks) ? std::stoi(c[1]) : -1;
        };
        const int before = checked();
        ASSERT_GE(before, 0) << button();
        int most = before;
        const auto quietUntil = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < quietUntil) {
            most = std::max(most, checked());
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_LE(most, before + 2) << button();
        const int wasLeft = left;
        alice.Maximise(id, false, 240, 600, 300, 200);
        ASSERT_TRUE(callrig::WaitUntil([&] { return alice.Area(id, left, top, width, height) && left != wasLeft; }, 20s));
        EXPECT_TRUE(callrig::WaitUntil([&] {
            return std::regex_search(line = button(), m, at) && std::stoul(m[1]) == id && std::stoi(m[3]) == top + 1 &&
                   std::stoi(m[2]) >= left && std::stoi(m[2]) + std::stoi(m[4]) <= left + width;
        }, 20s)) << button();
    }

    // A click on Share shares the window.
    ASSERT_TRUE(ClickWhere(rig.AliceScreen(), line, " share at ")) << line;
    EXPECT_TRUE(callrig::WaitUntil([&] {
        return rig.AliceFrames().find(" window " + std::to_string(id) + " feed ") != std::string::npos;
    }, 30s)) << rig.AliceFrames() << rig.Failure();
    KeepScreenshot(rig.AliceScreen(), "share-button-shared-xclock.png");
    rig.call.Quit();
}

}  // namespace
