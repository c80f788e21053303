// The sharer's pointer found by XQueryPointer on a private Xvfb, moved with XTEST (xdotool):
// relative to the shared window, also over a dialog it owns (WM_TRANSIENT_FOR); nowhere over
// another share's window or the bare desktop; inside a shared desktop rectangle relative to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"
#include "support/PrivateDesktop.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Override-redirect keeps a window manager from placing or framing the window, so x and y hold as
// root coordinates, which the expected positions rely on. The requests are only queued here; the
// caller syncs.
Window MakeWindow(Display* dpy, int x, int y, int w, int h) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(dpy, win);
    return win;
}

}  // namespace

TEST(X11CursorLocator, FindsThePointerOverTheSharedWindowItsDialogOrTheSharedRectangle) {
    zumi_test::PrivateXServer x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    Display* dpy = XOpenDisplay(x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const Window shared = MakeWindow(dpy, 100, 100, 200, 150);
    const Window dialog = MakeWindow(dpy, 400, 100, 100, 100);
    // feedOf gives the dialog 0, so this hint is what ties it to the shared window.
    XSetTransientForHint(dpy, dialog, shared);
    const Window other = MakeWindow(dpy, 600, 100, 100, 100);
    // The locator is given the display name, not this connection, so the windows must have reached
    // the server before it looks.
    XSync(dpy, False);
    const unsigned long root = DefaultRootWindow(dpy);

    auto locator = ZumiX11CursorLocator::Create(x.display());
    ASSERT_TRUE(locator);
    // feedOf captures both by reference, so each case switches what counts as feed 17 without a
    // new locator.
    unsigned long sharedAs17 = shared, desktopAs17 = 0;
    auto feedOf = [&](unsigned long w) -> uint8_t {
        if (w == sharedAs17) return 17;
        if (w == other) return 18;
        if (w == root && desktopAs17) return 17;
        return 0;
    };
    auto moveTo = [&](int px, int py) {
        // With --sync xdotool returns once the pointer has moved, so Locate does not read the old
        // position; timeout bounds that wait.
        const std::string command = "DISPLAY=" + x.display() + " timeout 20 xdotool mousemove --sync " +
                                    std::to_string(px) + " " + std::to_string(py) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    struct Case {
        const char* name;
        int px, py;
        bool desktop;
        ZumiAppshareRect region;
        bool found;
        float x, y;
    };
    // Expected positions are the pointer minus the share's origin: 420 - 100 = 320 over the
    // dialog, though the shared window is only 200 wide, and 60 - 20 = 40 in the rectangle. The
    // right edge is exclusive: x = 320 is already outside, while y = 50 lies within 30 to 230.
    const Case cases[] = {
        {"over the shared window", 150, 120, false, {}, true, 50, 20},
        {"over its dialog: relative to the shared window", 420, 130, false, {}, true, 320, 30},
        {"over another share's window", 650, 150, false, {}, false, 0, 0},
        {"over the bare desktop", 50, 50, false, {}, false, 0, 0},
        {"inside a shared desktop rectangle", 60, 55, true, {20, 30, 320, 230}, true, 40, 25},
        {"on its right edge: outside", 320, 50, true, {20, 30, 320, 230}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sharedAs17 = c.desktop ? 0 : shared;
        desktopAs17 = c.desktop ? root : 0;
        moveTo(c.px, c.py);
        float fx = -1, fy = -1;
        EXPECT_EQ(locator->Locate(17, feedOf, c.region, fx, fy), c.found);
        if (c.found) {
            EXPECT_EQ(fx, c.x);
            EXPECT_EQ(fy, c.y);
        }
    }
    // A shared window that vanished costs nothing but the answer.
    XDestroyWindow(dpy, shared);
    XSync(dpy, False);
    // The last desktop case left this at 0; the destroyed window's id is put back, and the pointer
    // goes where that window was.
    sharedAs17 = shared;
    moveTo(150, 120);
    float fx = 0, fy = 0;
    EXPECT_FALSE(locator->Locate(17, feedOf, {}, fx, fy));
    XCloseDisplay(dpy);
}
