// The real zumi program signed in to a local Prosody on a desktop of the test's own (Xvfb,
// no window manager, no notification area): the main window's connection bar comes when the
// server goes and leaves when the session is back, the firewall advice shows while the
// service is gone but a public site answers, a second launch without arguments brings the
// main window up over another program's, and the profile badge turns to Busy when the user
// chooses it. Pictures of the screen go to TEST_ARTEFACT_DIR when the run names one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QImage>
#include <QRect>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <regex>
#include <functional>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"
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

// The centre of the main window's first size on the screen; false while none is viewable.
bool MainWindowCentre(const std::string& display, int& cx, int& cy) {
    Display* dpy = zumiproc::OpenTestDisplay(display);
    if (!dpy) return false;
    bool found = false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.width != 800 ||
                a.height != 700)
                continue;
            cx = a.x + a.width / 2;
            cy = a.y + a.height / 2;
            found = true;
        }
        if (children) XFree(children);
    }
    XCloseDisplay(dpy);
    return found;
}

// A window of another program lying over the whole screen, topmost while it lives.
class CoveringWindow {
public:
    explicit CoveringWindow(const std::string& display) : dpy_(zumiproc::OpenTestDisplay(display)) {
        if (!dpy_) return;
        const int screen = DefaultScreen(dpy_);
        window_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, DisplayWidth(dpy_, screen),
                                      DisplayHeight(dpy_, screen), 0, 0, BlackPixel(dpy_, screen));
        XStoreName(dpy_, window_, "another program");
        XMapRaised(dpy_, window_);
        XSync(dpy_, False);
    }
    ~CoveringWindow() {
        if (!dpy_) return;
        XDestroyWindow(dpy_, window_);
        XCloseDisplay(dpy_);
    }
    // Over every other window again (a window the client raises on its own turn can come
    // over it after it was mapped).
    void Raise() {
        if (!dpy_) return;
        XRaiseWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    CoveringWindow(const CoveringWindow&) = delete;
    CoveringWindow& operator=(const CoveringWindow&) = delete;

private:
    Display* dpy_ = nullptr;
    Window window_ = 0;
};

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

// How often `fragment` stands in `text`.
size_t Occurrences(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// Dark pixels (text) of a picture.
int DarkPixels(const QImage& picture) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) n += qGray(picture.pixel(x, y)) < 100;
    return n;
}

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

    // The install value "NetworkCheckUrl" naming the public site the firewall check asks.
    void CheckAddress(const std::string& url) {
        home.Write("config/zumi/registry.json", "{\"Software\\\\Zumi\\\\Client\": {\"NetworkCheckUrl\": "
                                                "{\"type\": \"string\", \"data\": \"" + url + "\"}}}");
    }
    // The service's CA bundle with that of the public site's stand-in.
    std::string BundleWith(const zumitest::HttpsTestServer& site) {
        return zumitest::WriteTempFile(zumi_test::ReadFile(service.web.CaFile()) + zumi_test::ReadFile(prosody.caFile()) +
                                           zumi_test::ReadFile(site.CaFile()),
                                       "zumi-bundle");
    }
    // The log from `from` on holds a new connection attempt.
    bool ConnectsAgainAfter(size_t from, std::chrono::milliseconds limit) {
        return zumi_test::WaitUntil(
            [&] {
                return ReadLog(home.Log()).find("XMPP::State::SessionWorker: Starting new server connection", from) !=
                       std::string::npos;
            },
            limit);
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

// The service gone while the public site answers: the reconnect worker's network check shows
// the firewall advice in the main window, once, without holding up the reconnection while the
// site is slow to answer; the session back, the advice goes.
TEST_F(MainWindowDesktop, TheFirewallAdviceShowsWhileOnlyTheServiceIsUnreachable) {
    zumitest::HttpsTestServer site;
    std::atomic<bool> asked{false}, release{false};
    site.Route("GET", "/", [&](const zumitest::TestRequest&) {
        asked = true;
        // A site slow to answer: held until the test has seen the next reconnection, at most 60 s.
        zumi_test::WaitUntil([&] { return release.load(); }, 60s);
        return zumitest::TestResponse{200, {{"Content-Type", "text/html"}}, "<html></html>"};
    });
    // A case that stops early lets the held answer go before the site's server ends.
    struct ReleaseAtEnd {
        std::atomic<bool>& flag;
        ~ReleaseAtEnd() { flag = true; }
    } releaseAtEnd{release};
    CheckAddress(site.Url("/"));
    const std::string bundle = BundleWith(site);
    auto zumi = SignIn(8, {"ZUMI_CA_BUNDLE=" + bundle});
    ASSERT_TRUE(WaitForText(home.Log(), kSignedIn, 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown")) << ReadLog(home.Log());

    prosody.Stop();
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP::State::WaitForReconnect: Doing network check", 120s))
        << LastLinesOf(ReadLog(home.Log()), 40);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return asked.load(); }, 30s)) << "the public site was not asked";
    // The reconnection goes on while the site has not answered.
    const size_t check = ReadLog(home.Log()).find("Doing network check");
    EXPECT_TRUE(ConnectsAgainAfter(check, 60s)) << LastLinesOf(ReadLog(home.Log()), 40);
    EXPECT_EQ(ReadLog(home.Log()).find("NetworkChecker: web check"), std::string::npos)
        << "the check ended before the site answered";
    release = true;

    const std::string shown = "Main window: firewall advice shown at ";
    ASSERT_TRUE(WaitForText(home.Log(), shown, 30s)) << LastLinesOf(ReadLog(home.Log()), 40);
    std::smatch m;
    const std::string line = NewestLineWith(ReadLog(home.Log()), shown);
    ASSERT_TRUE(std::regex_search(line, m, std::regex("shown at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)"))) << line;
    const QRect area(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
    ASSERT_GT(area.width(), 100) << line;
    ASSERT_GT(area.height(), 10) << line;
    // The advice's words on the screen where the window says it put them.
    QImage advice;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            advice = GrabScreen(x.display(), area.x(), area.y(), area.width(), area.height());
            return !advice.isNull() && DarkPixels(advice) > 200;
        },
        20s))
        << "no text where the advice stands: " << (advice.isNull() ? -1 : DarkPixels(advice));
    Keep(MainWindowPicture(x.display()), "main-window-firewall-advice.png");
    std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("NetworkChecker: web check 200"), std::string::npos);
    EXPECT_NE(log.find("NetworkChecker: zumi check "), std::string::npos) << "the service's own check is logged";
    EXPECT_EQ(Occurrences(log, "NetworkChecker: Behind a firewall"), 1u);

    // One more failed attempt shows nothing more.
    EXPECT_TRUE(ConnectsAgainAfter(log.find(shown), 60s)) << LastLinesOf(ReadLog(home.Log()), 40);
    ASSERT_TRUE(prosody.Restart());
    ASSERT_TRUE(WaitForText(home.Log(), "Main window: firewall advice cleared", 90s)) << LastLinesOf(ReadLog(home.Log()), 40);
    log = ReadLog(home.Log());
    EXPECT_EQ(Occurrences(log, shown), 1u);
    EXPECT_EQ(Occurrences(log, "NetworkChecker: web check"), 1u);
    Keep(MainWindowPicture(x.display()), "main-window-firewall-advice-cleared.png");
    Quit(*zumi);
    ::unlink(bundle.c_str());
}

// The public site refused too (the Internet is down): the check shows nothing.
TEST_F(MainWindowDesktop, NoFirewallAdviceWhenThePublicSiteIsUnreachableToo) {
    CheckAddress("https://127.0.0.1:" + std::to_string(zumitest::HttpsTestServer::UnusedPort()) + "/");
    auto zumi = SignIn(9);
    ASSERT_TRUE(WaitForText(home.Log(), kSignedIn, 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown")) << ReadLog(home.Log());
    prosody.Stop();
    ASSERT_TRUE(WaitForText(home.Log(), "NetworkChecker: web check -1", 120s)) << LastLinesOf(ReadLog(home.Log()), 40);
    // The next attempt comes, and still no advice.
    EXPECT_TRUE(ConnectsAgainAfter(ReadLog(home.Log()).find("NetworkChecker: web check -1"), 60s))
        << LastLinesOf(ReadLog(home.Log()), 40);
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(log.find("Main window: firewall advice shown"), std::string::npos);
    EXPECT_EQ(log.find("NetworkChecker: Behind a firewall"), std::string::npos);
    Quit(*zumi);
}

// A second launch without arguments while the client runs signed in: it hands over and ends,
// and the running client's main window comes up over the window that covered it.
TEST_F(MainWindowDesktop, ASecondLaunchWithoutArgumentsRaisesTheRunningMainWindow) {
    auto zumi = SignIn(10);
    ASSERT_TRUE(WaitForText(home.Log(), kSignedIn, 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown")) << ReadLog(home.Log());
    int cx = 0, cy = 0;
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return MainWindowCentre(x.display(), cx, cy); }, 20s));
    std::string title;
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !(title = TopmostTitleAt(x.display(), cx, cy)).empty(); }, 20s));
    const size_t shownBefore = Occurrences(ReadLog(home.Log()), "Main window shown");
    CoveringWindow cover(x.display());
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            cover.Raise();
            return TopmostTitleAt(x.display(), cx, cy) == "another program";
        },
        20s))
        << TopmostTitleAt(x.display(), cx, cy);

    const std::string secondLog = home.dir + "/second.log";
    Child second(home, {}, service.Environment(10), secondLog);
    const int status = second.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << second.Stderr();
    const std::string handed = ReadLog(secondLog);
    EXPECT_NE(handed.find("ZumiStartupInstanceAndPort: another instance runs"), std::string::npos) << handed;
    EXPECT_NE(handed.find(R"(Received API command: {"command":"start window","success":true,"type":"response"})"),
              std::string::npos)
        << handed;
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return TopmostTitleAt(x.display(), cx, cy) == title; }, 30s))
        << TopmostTitleAt(x.display(), cx, cy) << " instead of " << title;
    EXPECT_GT(Occurrences(ReadLog(home.Log()), "Main window shown"), shownBefore);
    KeepScreenshot(x.display(), "main-window-raised-by-second-launch.png");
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
