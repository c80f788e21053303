// The desktop's top-level windows as the share picker reads them, on a private X server:
// without a window manager the root's mapped children (unmapped and override-redirect windows
// left out), with one its stacking list in its order; owner process, title, type, owner
// window and the largest icon; an id that is no viewable top-level client window is not found.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Platform/DesktopWindows.h"
#include "support/PrivateDesktop.h"
// Last: Xlib's macros (Status, Bool, None) break other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class DesktopWindowsTest : public ::testing::Test {
    // Public: the table of cases below reaches them through the fixture.
public:
    void SetUp() override {
        if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        dpy = XOpenDisplay(x.display().c_str());
        ASSERT_NE(dpy, nullptr);
        root = DefaultRootWindow(dpy);
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
    }
    Window Make(int px, int py, int w, int h, const std::string& title, long pid, bool map = true,
                bool overrideRedirect = false, Window parent = 0) {
        XSetWindowAttributes a{};
        a.override_redirect = overrideRedirect;
        const Window win = XCreateWindow(dpy, parent ? parent : root, px, py, unsigned(w), unsigned(h), 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        if (!title.empty())
            XChangeProperty(dpy, win, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        if (pid) Cardinals(win, "_NET_WM_PID", XA_CARDINAL, {pid});
        if (map) XMapWindow(dpy, win);
        XSync(dpy, False);
        return win;
    }
    ::Atom Intern(const char* name) { return XInternAtom(dpy, name, False); }
    void Cardinals(Window w, const char* property, ::Atom type, const std::vector<long>& values) {
        XChangeProperty(dpy, w, Intern(property), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XSync(dpy, False);
    }
    // The relevant events read until `atLeast` of them came (bounded), then what is left.
    int Drain(zplat::DesktopWindowChanges& changes, int atLeast) {
        int total = changes.Take();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{changes.Fd(), POLLIN, 0};
            const bool more = ::poll(&p, 1, total >= atLeast ? 0 : 100) > 0;
            total += changes.Take();
            if (!more && total >= atLeast) break;
        }
        return total;
    }
    std::vector<uint64_t> Ids() {
        std::vector<uint64_t> ids;
        for (const auto& w : zplat::ListDesktopWindows(x.display())) ids.push_back(w.id);
        return ids;
    }

    zumi_test::PrivateXServer x;
    Display* dpy = nullptr;
    Window root = 0;
};

TEST_F(DesktopWindowsTest, WithoutAWindowManagerTheRootsMappedChildrenAreListedBottomToTop) {
    const Window doc = Make(40, 30, 300, 200, "Doc \xC3\xA9t\xC3\xA9", getpid());
    const Window hidden = Make(10, 10, 300, 200, "Hidden", getpid(), false);
    const Window popup = Make(10, 10, 300, 200, "Popup", getpid(), true, true);
    const Window tool = Make(400, 30, 200, 100, "Tool", 0);
    Cardinals(tool, "_NET_WM_WINDOW_TYPE", XA_ATOM, {long(Intern("_NET_WM_WINDOW_TYPE_UTILITY"))});
    const Window dialog = Make(400, 300, 200, 100, "Dialog", 0);
    Cardinals(dialog, "_NET_WM_WINDOW_TYPE", XA_ATOM, {long(Intern("_NET_WM_WINDOW_TYPE_DIALOG"))});
    XSetTransientForHint(dpy, dialog, doc);
    // Two icons, 2 x 2 and 3 x 1: the larger by area is kept.
    Cardinals(doc, "_NET_WM_ICON", XA_CARDINAL, {2, 2, 1, 2, 3, 4, 3, 1, 7, 8, 9});
    XSync(dpy, False);

    const auto windows = zplat::ListDesktopWindows(x.display());
    EXPECT_EQ(Ids(), (std::vector<uint64_t>{doc, tool, dialog}));
    ASSERT_EQ(windows.size(), 3u);
    const zplat::DesktopWindow& d = windows[0];
    EXPECT_EQ(d.title, "Doc \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(d.pid, uint32_t(getpid()));
    EXPECT_EQ(d.x, 40);
    EXPECT_EQ(d.y, 30);
    EXPECT_EQ(d.width, 300);
    EXPECT_EQ(d.height, 200);
    EXPECT_TRUE(d.viewable);
    EXPECT_FALSE(d.toolType);
    EXPECT_EQ(d.iconWidth, 2);
    EXPECT_EQ(d.iconHeight, 2);
    EXPECT_EQ(d.icon, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(windows[1].toolType);
    EXPECT_EQ(windows[1].pid, 0u);
    EXPECT_FALSE(windows[2].toolType);
    EXPECT_EQ(windows[2].transientFor, doc);
    // Asked without icons: the same windows, described the same, without the pixels.
    const auto plain = zplat::ListDesktopWindows(x.display(), false);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].title, d.title);
    EXPECT_EQ(plain[0].width, 300);
    EXPECT_TRUE(plain[0].icon.empty());
    EXPECT_EQ(plain[0].iconWidth, 0);
    zplat::DesktopWindow found;
    ASSERT_TRUE(zplat::FindDesktopWindow(doc, found, x.display(), false));
    EXPECT_TRUE(found.icon.empty());
    ASSERT_TRUE(zplat::FindDesktopWindow(doc, found, x.display()));
    EXPECT_EQ(found.icon, (std::vector<uint32_t>{1, 2, 3, 4}));
    (void)hidden;
    (void)popup;
}

TEST_F(DesktopWindowsTest, AWindowManagersStackingListDecidesWhatIsListedAndInWhichOrder) {
    const Window a = Make(10, 10, 300, 200, "A", getpid());
    const Window b = Make(20, 20, 300, 200, "B", getpid());
    Make(30, 30, 300, 200, "Not managed", getpid());
    Cardinals(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {long(b), long(a)});
    EXPECT_EQ(Ids(), (std::vector<uint64_t>{b, a}));
}

TEST_F(DesktopWindowsTest, OnlyAViewableTopLevelClientWindowIsFound) {
    const Window doc = Make(40, 30, 300, 200, "Doc", getpid());
    const Window inner = Make(5, 5, 50, 50, "Inner", getpid(), true, false, doc);
    const Window hidden = Make(10, 10, 300, 200, "Hidden", getpid(), false);
    zplat::DesktopWindow found;
    EXPECT_TRUE(zplat::FindDesktopWindow(doc, found, x.display()));
    EXPECT_EQ(found.title, "Doc");
    for (uint64_t id : {uint64_t(inner), uint64_t(hidden), uint64_t(0x1234567), uint64_t(0)})
        EXPECT_FALSE(zplat::FindDesktopWindow(id, found, x.display())) << id;
    EXPECT_EQ(zplat::DesktopRootWindow(x.display()), root);
}

// The one window asked for is found as the list would have it: without a window manager a
// mapped pop-up is none, under one only what its stacking list names counts (each beside a
// window that is found).
TEST_F(DesktopWindowsTest, AWindowIsFoundOnlyWhereTheListWouldHoldIt) {
    const Window doc = Make(40, 30, 300, 200, "Doc", getpid());
    const Window popup = Make(10, 10, 300, 200, "Popup", getpid(), true, true);
    zplat::DesktopWindow found;
    EXPECT_TRUE(zplat::FindDesktopWindow(doc, found, x.display()));
    EXPECT_EQ(found.width, 300);
    EXPECT_FALSE(zplat::FindDesktopWindow(popup, found, x.display()));
    const Window managed = Make(20, 20, 300, 200, "Managed", getpid());
    Cardinals(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {long(managed)});
    EXPECT_TRUE(zplat::FindDesktopWindow(managed, found, x.display()));
    EXPECT_EQ(found.title, "Managed");
    EXPECT_FALSE(zplat::FindDesktopWindow(doc, found, x.display()));
    // An id past the protocol's 32 bits is no window, whatever its low bits name.
    EXPECT_FALSE(zplat::FindDesktopWindow((uint64_t(1) << 32) | managed, found, x.display()));
}

// The events the share button follows the windows by: each change that can move, cover or bring
// forward a window is heard, beside the changes that are not (the reader's own window, a root
// property no one reads, a window inside a frame that is not watched), each of those followed by
// a move that is heard, so that it could not have come unseen after the wait.
TEST_F(DesktopWindowsTest, ChangesThatMoveCoverOrBringForwardAWindowAreHeardAndNoOthers) {
    struct Windows {
        Window a, b, own, frame, inner, marker;
    };
    const struct {
        const char* name;
        std::function<void(DesktopWindowsTest&, Windows&, zplat::DesktopWindowChanges&)> change;
        bool heard;
    } cases[] = {
        {"a top-level moved", [](auto& t, Windows& w, auto&) { XMoveWindow(t.dpy, w.a, 70, 80); }, true},
        {"a top-level resized", [](auto& t, Windows& w, auto&) { XResizeWindow(t.dpy, w.a, 310, 210); }, true},
        {"a top-level raised", [](auto& t, Windows& w, auto&) { XRaiseWindow(t.dpy, w.a); }, true},
        {"a top-level unmapped", [](auto& t, Windows& w, auto&) { XUnmapWindow(t.dpy, w.b); }, true},
        {"a new top-level mapped",
         [](auto& t, Windows&, auto&) { t.Make(300, 300, 200, 200, "New", getpid()); }, true},
        {"the keyboard moved to another top-level",
         [](auto& t, Windows& w, auto&) { XSetInputFocus(t.dpy, w.b, RevertToParent, CurrentTime); }, true},
        {"the keyboard moved to a top-level made after the reading began",
         [](auto& t, Windows&, zplat::DesktopWindowChanges& c) {
             const Window later = t.Make(300, 300, 200, 200, "Later", getpid());
             // Its mapping heard: its making was read before, and its focus is heard from then on.
             t.Drain(c, 1);
             XSetInputFocus(t.dpy, later, RevertToParent, CurrentTime);
         }, true},
        {"the window manager's active window changed",
         [](auto& t, Windows& w, auto&) { t.Cardinals(t.root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {long(w.b)}); }, true},
        {"the window manager's stacking list changed",
         [](auto& t, Windows& w, auto&) {
             t.Cardinals(t.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {long(w.a), long(w.b)});
         }, true},
        {"the watched window maximised",
         [](auto& t, Windows& w, zplat::DesktopWindowChanges& c) {
             c.Watch(w.a);
             t.Cardinals(w.a, "_NET_WM_STATE", XA_ATOM, {long(t.Intern("_NET_WM_STATE_MAXIMIZED_VERT"))});
         }, true},
        {"an unwatched window maximised",
         [](auto& t, Windows& w, auto&) {
             t.Cardinals(w.a, "_NET_WM_STATE", XA_ATOM, {long(t.Intern("_NET_WM_STATE_MAXIMIZED_VERT"))});
         }, false},
        {"the watched window moved inside its frame",
         [](auto& t, Windows& w, zplat::DesktopWindowChanges& c) {
             c.Watch(w.inner);
             XMoveWindow(t.dpy, w.inner, 4, 20);
         }, true},
        {"an unwatched window moved inside its frame",
         [](auto& t, Windows& w, auto&) { XMoveWindow(t.dpy, w.inner, 4, 20); }, false},
        {"the reader's own window moved, raised and hidden",
         [](auto& t, Windows& w, auto&) {
             XMoveWindow(t.dpy, w.own, 90, 90);
             XRaiseWindow(t.dpy, w.own);
             XUnmapWindow(t.dpy, w.own);
         }, false},
        {"a root property no one reads",
         [](auto& t, Windows&, auto&) { t.Cardinals(t.root, "ZUMI_TEST_UNREAD", XA_CARDINAL, {7}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Windows w{};
        w.a = Make(40, 30, 300, 200, "A", getpid());
        w.b = Make(60, 50, 300, 200, "B", getpid());
        w.own = Make(10, 10, 120, 30, "Own", getpid());
        w.frame = Make(500, 40, 320, 240, "Frame", 0);
        w.inner = Make(2, 18, 300, 200, "Inner", getpid(), true, false, w.frame);
        w.marker = Make(700, 700, 100, 100, "Marker", 0);
        XSetInputFocus(dpy, w.a, RevertToParent, CurrentTime);
        XSync(dpy, False);
        zplat::DesktopWindowChanges changes(x.display());
        ASSERT_TRUE(changes.Ok());
        changes.Ignore(w.own);
        c.change(*this, w, changes);
        XSync(dpy, False);
        int heard = 0;
        if (c.heard) {
            heard = Drain(changes, 1);
            EXPECT_GE(heard, 1);
        } else {
            // A move of another top-level after it: heard once, and alone.
            XMoveWindow(dpy, w.marker, 710, 710);
            XSync(dpy, False);
            heard = Drain(changes, 1);
            // The X server has written everything before this round trip's answer.
            XSync(dpy, False);
            heard += Drain(changes, 0);
            EXPECT_EQ(heard, 1);
        }
        for (const Window gone : {w.a, w.b, w.own, w.marker, w.frame}) XDestroyWindow(dpy, gone);
        XSync(dpy, False);
    }
}

TEST(ProcessOfWindow, NameAndUserAreReadFromProc) {
    EXPECT_EQ(zplat::ProcessImageName(uint32_t(getpid())), "appshare_tests");
    EXPECT_FALSE(zplat::ProcessOfAnotherUser(uint32_t(getpid())));
    EXPECT_EQ(zplat::ProcessImageName(0), "");
    // A process that does not exist cannot be looked at: it counts as another user's.
    EXPECT_TRUE(zplat::ProcessOfAnotherUser(0x7ffffff0));
}

}  // namespace
