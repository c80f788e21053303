// The real zumi program signed in to a local Prosody on a desktop of the test's own (Xvfb,
// no window manager, no notification area): the main window's connection bar comes when the
// server goes and leaves when the session is back, and the profile badge turns to Busy when
// the user chooses it. Pictures of the screen go to TEST_ARTEFACT_DIR when the run names one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QImage>
#include <QRect>
#include <cstdlib>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

// After everything else: the X headers define short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "process/TypeKeys.h"

namespace {

using namespace zumiproc;

const char* const kSignedIn = "XMPP: the account's database is ready, the sign-in succeeded";

// The viewable top-level window of the main window's first size, as the screen shows it; null
// while there is none.
QImage MainWindowPicture(const std::string& display) {
    Display* dpy = zumiproc::OpenTestDisplay(display);
    if (!dpy) return {};
    QImage picture;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = count; i-- > 0 && picture.isNull();) {  // the topmost first
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.width != 800 ||
                a.height != 700)
                continue;
            picture = GrabScreen(display, a.x, a.y, a.width, a.height);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(dpy);
    return picture;
}

// Pixels of about this colour inside the area.
int CountColour(const QImage& picture, const QRect& area, QRgb colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom() && y < picture.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            n += std::abs(qRed(p) - qRed(colour)) < 40 && std::abs(qGreen(p) - qGreen(colour)) < 40 &&
                 std::abs(qBlue(p) - qBlue(colour)) < 40;
        }
    return n;
}

// The first picture that satisfies `done` within the limit (the last one taken otherwise).
QImage WaitForPicture(const std::string& display, const std::function<bool(const QImage&)>& done,
                      std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    QImage picture;
    do {
        picture = MainWindowPicture(display);
        if (!picture.isNull() && done(picture)) break;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return picture;
}

void Keep(const QImage& picture, const std::string& name) { EXPECT_TRUE(KeepPicture(picture, name)); }

// The badge at the top of the sidebar, with the status icon on its corner.
const QRect kBadgeArea(0, 30, 120, 110);
constexpr QRgb kOnlineGreen = 0x2EB55C, kBusyRed = 0xE5483B;

class MainWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(x.display().empty()) << "Xvfb did not start"; }
    // zumi signed in as alice on this desktop, with `extraEnv`.
    std::unique_ptr<Child> SignIn(int portSlot, std::vector<std::string> extraEnv = {}) {
        std::vector<std::string> env = service.Environment(portSlot);
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<Child>(home, service.Arguments("alice", "Alice-Pw-7"), env);
    }
    void Quit(Child& zumi) {
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(30s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    }

    zumi_test::PrivateXServer x;
    xmpprig::ProsodyServer prosody{{.accounts = {{"alice", "Alice-Pw-7"}}, .modules = {"private"}}};
    XmppSignInService service{prosody};
    Home home;
};

TEST_F(MainWindowDesktop, TheConnectionBarComesWhenTheServerGoesAndLeavesWhenTheSessionIsBack) {
    auto zumi = SignIn(6);
    ASSERT_TRUE(WaitForText(home.Log(), kSignedIn, 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown")) << ReadLog(home.Log());
    const QImage connected = WaitForPicture(x.display(), [](const QImage& p) {
        return CountColour(p, kBadgeArea, kOnlineGreen) > 10;
    });
    ASSERT_FALSE(connected.isNull()) << "no main window on the screen";
    Keep(connected, "main-window-connected.png");
    EXPECT_EQ(ReadLog(home.Log()).find("Main window: connection bar shown"), std::string::npos);

    prosody.Stop();
    ASSERT_TRUE(WaitForText(home.Log(), "Main window: connection bar shown")) << ReadLog(home.Log());
    // The count-down runs in the bar.
    ASSERT_TRUE(WaitForText(home.Log(), "seconds before attempting to reconnect")) << ReadLog(home.Log());
    const QImage lost = WaitForPicture(x.display(), [&](const QImage& p) { return p != connected; });
    Keep(lost, "main-window-disconnected.png");
    EXPECT_NE(lost, connected) << "the bar is not on the screen";

    ASSERT_TRUE(prosody.Restart());
    ASSERT_TRUE(WaitForText(home.Log(), "Main window: connection bar hidden", 90s)) << ReadLog(home.Log());
    const QImage back = WaitForPicture(x.display(), [&](const QImage& p) { return p != lost; });
    Keep(back, "main-window-reconnected.png");
    EXPECT_NE(back, lost) << "the bar stays on the screen";
    Quit(*zumi);
}

TEST_F(MainWindowDesktop, TheBadgeTurnsBusyWhenTheUserChoosesBusy) {
    auto zumi = SignIn(7, {"ZUMI_TEST_ACTION=choose_busy@WelcomeDisplayInfoState"});
    ASSERT_TRUE(WaitForText(home.Log(), kSignedIn, 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Profile badge: status 7")) << ReadLog(home.Log());
    const QImage busy = WaitForPicture(x.display(), [](const QImage& p) {
        return CountColour(p, kBadgeArea, kBusyRed) > 10;
    });
    Keep(busy, "main-window-busy.png");
    ASSERT_FALSE(busy.isNull()) << "no main window on the screen";
    EXPECT_GT(CountColour(busy, kBadgeArea, kBusyRed), 10) << "no busy icon on the badge";
    EXPECT_EQ(CountColour(busy, kBadgeArea, kOnlineGreen), 0) << "the online icon stays";
    Quit(*zumi);
}

}  // namespace
