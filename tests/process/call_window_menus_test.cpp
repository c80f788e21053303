// The call windows' menus through the real program on the test's X server: a call to the local
// stand-in's echo contact brings up demo's own window and her window of echo; the own window's
// settings button opens its menu. Every entry, hovered with the pointer, shows its text
// readably on its highlight (the contrast read from the screen), and "Video Setup..." opens the
// audio and video settings (the Settings page's Video tab). echo's window has no "more" button
// outside the meeting-window mode; in it, its "more" menu reads the same way and its
// desktop-sharing request explains itself in a confirmation box. The one-to-one chat's header shows its options button, and
// Ctrl+Shift+A opens the wizard from every page and from the welcome window. The Settings page
// shows the camera's live picture and the microphone's moving level graph. The profile menu's
// "My Account" pages open the portal signed in. Screenshots go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/LocalService.h"
#include "process/MenuClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "support/PulseRig.h"
#include "support/TestFolders.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// WCAG's relative luminance and contrast ratio of two colours (1 to 21).
double MenuLuminance(const QColor& c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
double MenuContrast(const QColor& a, const QColor& b) {
    const double la = MenuLuminance(a), lb = MenuLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// An entry's picture: its most common colour is its background, and its text the pixel that
// stands out most from it. The contrast of the two.
double EntryContrast(const QImage& picture, QColor* background = nullptr) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y) & 0xFFFFFF];
    if (counts.empty()) return 0;
    const QColor ground(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                        })->first);
    if (background) *background = ground;
    double best = 1;
    for (const auto& [rgb, n] : counts) best = std::max(best, MenuContrast(ground, QColor(rgb)));
    return best;
}

struct MenuEntry {
    std::string text;
    int x = 0, y = 0, w = 0, h = 0;
    bool highlighted = false;
};

// The entries of a "Menus:" line, in order.
std::vector<MenuEntry> MenuEntries(const std::string& line) {
    static const std::regex entry(R"re("([^"]*)" at (-?\d+),(-?\d+),(\d+),(\d+)( highlighted)?;)re");
    std::vector<MenuEntry> out;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
        out.push_back({(*it)[1].str(), std::stoi((*it)[2].str()), std::stoi((*it)[3].str()), std::stoi((*it)[4].str()),
                       std::stoi((*it)[5].str()), (*it)[6].matched});
    return out;
}

// demo in a call with echo on the test's desktop, with the SMPTE bars as her camera; the
// stand-in, zumi and the call's media in a private network namespace.
struct EchoCallRig {
    std::string isolated = EnterPrivateNetwork();
    SignedInDesktop desktop;
    std::string display;
    zumi_test::PulseRig sound;
    zumi_test::TempFolder folder{"zumi-menus"};
    std::unique_ptr<LocalService> service;
    Home home;
    std::unique_ptr<Child> zumi;
    const std::string echoWindow = " remote echo feed 0";
    const std::string ownWindow = " local demo feed 0";
    // More switches for zumi's command line, and more entries for its environment.
    std::vector<std::string> extraArguments;
    std::vector<std::string> extraEnvironment;
    // More install values, from the started stand-in (", \"Name\": {…}" members of the client's key).
    std::function<std::string(LocalService&)> extraRegistry;

    std::string Log() const { return ReadLog(home.Log()); }
    std::string Windows() const { return NewestLineWith(Log(), "Video windows:"); }
    std::string Menus() const { return NewestLineWith(Log(), "Menus:"); }
    std::string Failure() const {
        return "\n" + LastLinesOf(Log(), 60) + "\n===== the stand-in =====\n" +
               LastLinesOf(ReadFile(folder.path() + "/service.err"), 20);
    }

    // Up to the main window with echo's chat open (with `login`, else up to the welcome
    // window's login panel); fatal failures stop the test.
    void SignedIn(bool login = true) {
        ASSERT_TRUE(isolated.empty()) << isolated;
        ASSERT_TRUE(desktop.Ready());
        display = desktop.x.display();
        ASSERT_TRUE(CallWindowsSound(sound, 590)) << sound.Error();
        service = std::make_unique<LocalService>(folder.path());
        ASSERT_TRUE(service->Ready()) << ReadFile(folder.path() + "/service.err");
        std::smatch demo;
        const std::string account = service->Line("account");
        ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))"))) << account;
        home.Write("config/zumi/registry.json",
                   R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "smpte"})" +
                       (extraRegistry ? extraRegistry(*service) : std::string()) + "}}");
        std::vector<std::string> arguments = {"-webapiBaseUrl", service->Line("ready"), "-xmpp_server_address",
                                              service->Line("xmpp")};
        if (login) arguments.insert(arguments.end(), {"-login", "demo", demo[1].str()});
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        std::vector<std::string> environment{PortEnv(PortBase(9)), "ZUMI_CA_BUNDLE=" + service->bundle(), kNoLeakCheck,
                                             "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                                             "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(),
                                             "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState",
                                             "ZUMI_TEST_VIDEO_WINDOWS=0,0", "ZUMI_TEST_CALL_WINDOWS=echo", "ZUMI_TEST_MENUS=1",
                                             "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker", "PULSE_SOURCE=mic"};
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        zumi = std::make_unique<Child>(home, arguments, environment);
        if (!login) {
            ASSERT_TRUE(WaitForText(home.Log(), "Welcome window: login panel shown", 60s)) << Failure();
            return;
        }
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] { return NewestLineWith(Log(), "Call windows:").find(" call button at ") != std::string::npos; }, 180s))
            << Failure();
    }

    // Up to both call windows showing.
    void InCall() {
        ASSERT_NO_FATAL_FAILURE(SignedIn());
        ASSERT_TRUE(ClickWhere(display, NewestLineWith(Log(), "Call windows:"), " call button at "));
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                return CallWindowEntry(Windows(), echoWindow).find(" end call at ") != std::string::npos &&
                       CallWindowEntry(Windows(), ownWindow).find(" settings at ") != std::string::npos;
            },
            120s))
            << Windows() << Failure();
    }

    // Opens the own window's settings menu; its entries once it shows.
    std::vector<MenuEntry> OpenOwnMenu() {
        std::vector<MenuEntry> entries;
        for (int attempt = 0; attempt < 3 && entries.empty(); ++attempt) {
            RaiseWindowsOf(display, zumi->Pid());
            if (!ClickWhere(display, CallWindowEntry(Windows(), ownWindow), " settings at ")) break;
            zumi_test::WaitUntil([&] { return !MenuEntries(Menus()).empty(); }, 10s);
            entries = MenuEntries(Menus());
        }
        return entries;
    }

    void Quit() {
        if (!zumi) return;
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
};

// Each entry of the menu the button opened, hovered: highlighted, and its text readable.
void ExpectEachEntryReadsWhenHovered(EchoCallRig& rig, const std::vector<MenuEntry>& entries, const std::string& screenshot) {
    const size_t count = entries.size();
    for (size_t i = 0; i < count; ++i) {
        const MenuEntry& e = entries[i];
        ASSERT_TRUE(MovePointerTo(rig.display, e.x + e.w / 3, e.y + e.h / 2));
        MenuEntry now;
        const bool highlighted = zumi_test::WaitUntil(
            [&] {
                for (const MenuEntry& m : MenuEntries(rig.Menus()))
                    if (m.text == e.text && m.highlighted) {
                        now = m;
                        return true;
                    }
                return false;
            },
            10s);
        ASSERT_TRUE(highlighted) << e.text << " is not highlighted under the pointer\n" << rig.Menus();
        // The pointer sits on the entry's left third, left of most of its text: the grab of
        // the entry's inner part, without its border row.
        QColor background;
        double contrast = 0;
        const bool readable = zumi_test::WaitUntil(
            [&] {
                contrast = EntryContrast(GrabScreen(rig.display, now.x + 2, now.y + 2, now.w - 4, now.h - 4), &background);
                return contrast >= 4.5;
            },
            5s);
        if (i == 0) KeepScreenshot(rig.display, screenshot);
        EXPECT_TRUE(readable) << "\"" << e.text << "\" highlighted: text at contrast " << contrast << " on "
                              << background.name().toStdString();
    }

}

TEST(CallWindowMenus, EveryEntryOfTheOwnWindowsMenuReadsWhenHoveredAndVideoSetupOpensTheVideoSettings) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.InCall());
    const auto entries = rig.OpenOwnMenu();
    ASSERT_FALSE(entries.empty()) << rig.Menus() << rig.Failure();
    ASSERT_EQ(entries.front().text, "Video Setup...") << rig.Menus();
    const auto avWindow = [&] { return NewestLineWith(rig.Log(), "AV settings window:"); };
    // The window id the camera selection service keeps for its settings window.
    const auto avId = [&] {
        std::smatch id;
        const std::string line = avWindow();
        return std::regex_search(line, id, std::regex(R"(AV settings window: (-?\d+))")) ? id[1].str() : std::string();
    };
    EXPECT_EQ(avId(), "-1") << "none open before\n" << avWindow();

    ASSERT_NO_FATAL_FAILURE(ExpectEachEntryReadsWhenHovered(rig, entries, "call-menu-hovered.png"));

    // "Video Setup..." opens the audio and video settings: the Settings page on its Video tab,
    // the camera's picture in its preview, and the camera selection service counts the page
    // as its open settings window.
    const MenuEntry& setup = entries.front();
    ASSERT_TRUE(MovePointerTo(rig.display, setup.x + setup.w / 3, setup.y + setup.h / 2));
    ASSERT_TRUE(ClickPointer(rig.display));
    const auto settings = [&] { return NewestLineWith(rig.Log(), "Settings page:"); };
    std::smatch m;
    std::string line;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            line = settings();
            return std::regex_search(line, m, std::regex(R"re( current tab 2; preview window (\d+);)re")) &&
                   avId() == m[1].str() &&
                   std::regex_search(line, std::regex(R"re( preview at \d+,\d+,\d+,\d+ frame [1-9]\d*x[1-9]\d* cameras)re"));
        },
        60s))
        << line << "\n" << avWindow() << rig.Failure();
    EXPECT_NE(NewestLineWith(rig.Log(), "Set-up wizard:"), "Set-up wizard: shown") << "the settings, not the wizard";
    KeepScreenshot(rig.display, "call-menu-video-setup.png");
    EXPECT_TRUE(WaitForLastState(rig.home.Log(), "Menus:", " none", 10s)) << rig.Menus();

    // Leaving the page closes the settings window for the service.
    const auto mainWindow = [&] { return NewestLineWith(rig.Log(), "Main window:"); };
    RaiseWindowsOf(rig.display, rig.zumi->Pid());
    ASSERT_TRUE(ClickWhere(rig.display, mainWindow(), " chats at ")) << mainWindow();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return avId() == "-1"; }, 30s)) << avWindow();
    rig.Quit();
}

// The own window's arrange button opens "Arrange Video Windows": the four tilings, the two
// sizes, then saving and clearing the layout; each entry reads when hovered, and "Save Window
// Layout" saves the layout.
TEST(CallWindowMenus, TheOwnWindowsArrangeMenuHoldsTheLayoutActionsAndSaves) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.InCall());
    std::vector<MenuEntry> entries;
    for (int attempt = 0; attempt < 3 && entries.empty(); ++attempt) {
        RaiseWindowsOf(rig.display, rig.zumi->Pid());
        ASSERT_TRUE(ClickWhere(rig.display, CallWindowEntry(rig.Windows(), rig.ownWindow), " tile at "))
            << rig.Windows();
        zumi_test::WaitUntil([&] { return !MenuEntries(rig.Menus()).empty(); }, 10s);
        entries = MenuEntries(rig.Menus());
    }
    std::vector<std::string> texts;
    for (const MenuEntry& e : entries) texts.push_back(e.text);
    const std::vector<std::string> expected = {"Tile Along Top",    "Tile Along Left", "Tile Along Right",
                                               "Tile Along Bottom", "Increase Size",   "Decrease Size",
                                               "Save Window Layout", "Clear All Layout"};
    ASSERT_EQ(texts, expected) << rig.Menus();
    ASSERT_NO_FATAL_FAILURE(ExpectEachEntryReadsWhenHovered(rig, entries, "arrange-menu-hovered.png"));
    const MenuEntry& save = entries[6];
    ASSERT_TRUE(MovePointerTo(rig.display, save.x + save.w / 3, save.y + save.h / 2));
    ASSERT_TRUE(ClickPointer(rig.display));
    EXPECT_TRUE(WaitForText(rig.home.Log(), "ZumiLayoutManager::SaveWindowsLayout", 20s)) << rig.Failure();
    EXPECT_TRUE(WaitForLastState(rig.home.Log(), "Menus:", " none", 10s)) << rig.Menus();
    rig.Quit();
}

// The remote window's "more" button outside the meeting-window mode: echo's client is not
// known to take desktop-sharing requests, so its menu would hold nothing that works and the
// button is not shown (the meeting-window mode shows it, see CallWindowDocking).
TEST(CallWindowMenus, TheRemoteWindowShowsNoMoreButtonForAClientThatTakesNoRequests) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.InCall());
    // The bottom bar shows: its volume slider, which the more button would follow.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return CallWindowEntry(rig.Windows(), rig.echoWindow).find(" handle at ") != std::string::npos; }, 30s))
        << rig.Windows();
    EXPECT_EQ(CallWindowEntry(rig.Windows(), rig.echoWindow).find(" more at "), std::string::npos) << rig.Windows();
    KeepScreenshot(rig.display, "remote-window-no-more-button.png");
    rig.Quit();
}

// A camera that cannot start (the test build's camera is an unplugged one): the own window
// says why over its picture and offers "Restart camera"; the link hides the status, the
// camera is started once more, fails again and the window says so again.
TEST(CallWindowCamera, AFailedCameraShowsWhyAndItsRestartLinkTriesAgain) {
    EchoCallRig rig;
    rig.extraEnvironment = {"ZUMI_TEST_GONE_CAMERA=" + std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/uvc"};
    ASSERT_NO_FATAL_FAILURE(rig.InCall());
    ASSERT_TRUE(WaitForText(rig.home.Log(), "Test camera: every camera is gone", 10s)) << rig.Failure();
    const auto own = [&] { return CallWindowEntry(rig.Windows(), rig.ownWindow); };
    const auto cameraLines = [&] {
        std::string out;
        std::istringstream in(rig.Log());
        for (std::string l; std::getline(in, l);)
            if (l.find("amera") != std::string::npos || l.find("ZumiVideoDevice") != std::string::npos ||
                l.find("V4L2") != std::string::npos)
                out += l + "\n";
        return out;
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return own().find(" restart camera at ") != std::string::npos; }, 60s))
        << rig.Windows() << cameraLines();
    EXPECT_NE(own().find(" camera status \""), std::string::npos) << own();
    EXPECT_EQ(own().find(" camera status \"\""), std::string::npos) << "the status names the trouble\n" << own();
    KeepScreenshot(rig.display, "camera-failed-restart-link.png");
    // The failed start attempts of the camera, as the device service logs each.
    const auto starts = [&] {
        static const std::regex failed(R"(ZumiVideoDeviceService::OnStart\(\S+\): Failed to start input\.)");
        const std::string log = rig.Log();
        return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), failed), std::sregex_iterator()));
    };
    const int before = starts();
    EXPECT_GE(before, 1) << "the camera's start failed\n" << rig.Failure();
    RaiseWindowsOf(rig.display, rig.zumi->Pid());
    ASSERT_TRUE(ClickWhere(rig.display, own(), " restart camera at ")) << own();
    EXPECT_TRUE(WaitForText(rig.home.Log(), "Local video window: restart camera of feed 0", 20s)) << rig.Failure();
    // Tried once more, and failed once more: the status and its link come back.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return starts() > before; }, 30s)) << before << rig.Failure();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return own().find(" restart camera at ") != std::string::npos; }, 60s))
        << rig.Windows();
    KeepScreenshot(rig.display, "camera-failed-again.png");
    rig.Quit();
}

// The meeting-window mode: the call's two windows start docked in the meeting window. The own
// window's pop-out button takes it out into a window of its own, with its own controls back,
// and its snap-in button takes it in again. The participant's "more" menu offers "Pop out"
// only while another video stays in the meeting window; its "Pop out" takes the window out
// and the lone window's "Snap in" takes it back. The own window, popped out and closed, comes
// back docked through the profile menu's "Open my video".
TEST(CallWindowDocking, TheOwnAndTheRemoteWindowPopOutOfTheMeetingWindowAndSnapBackIn) {
    EchoCallRig rig;
    // A failed walk keeps the program's whole log beside its screenshots: which window was
    // docked when, and what each menu read, are in its lines only.
    struct KeepLogOnFailure {
        const EchoCallRig& rig;
        ~KeepLogOnFailure() {
            const char* dir = std::getenv("TEST_ARTEFACT_DIR");
            if (dir && *dir && ::testing::Test::HasFailure())
                std::ofstream(std::string(dir) + "/docking-zumi.log") << rig.Log();
        }
    } keepLog{rig};
    rig.extraEnvironment = {"ZUMI_TEST_MEETING_WINDOW=1"};
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());
    const auto meeting = [&] { return NewestLineWith(rig.Log(), "Meeting window:"); };
    // The part of the meeting line about one docked feed ("; feed local demo at ..." up to the
    // next entry); empty when the feed is not docked.
    const auto docked = [&](const std::string& which) {
        const std::string line = meeting();
        const size_t at = line.find("; feed " + which + " at ");
        if (at == std::string::npos) return std::string();
        const size_t end = line.find(';', at + 1);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    // Clicks the point after `marker` in `line`, the window there raised above the program's others.
    const auto press = [&](const std::string& line, const std::string& marker) {
        int x = 0, y = 0;
        if (!PointAfter(line, marker, x, y)) return false;
        RaiseWindowsOf(rig.display, rig.zumi->Pid(), x - 2, y - 2, 4, 4);
        return ClickWhere(rig.display, line, marker);
    };
    // Whether the button after `marker` lies inside the video that `entry` gives it in (a docked
    // feed's " at x,y,w,h", a window's " frame x,y,w,h"). A video just docked or resized has its
    // new size before its bars are laid out again, and a line written in between gives the
    // button's place in the old size: on busy cores the meeting window's line put the own
    // video's pop-out button 138 pixels right of the video and the meeting window, where a
    // press was lost. Entries without such a rectangle are taken as they are.
    const auto insideItsVideo = [](const std::string& entry, const std::string& marker) {
        int x = 0, y = 0;
        if (!PointAfter(entry, marker, x, y)) return false;
        const size_t frame = entry.find(" frame ");
        const size_t at = frame != std::string::npos ? frame + 7
                          : entry.rfind("; feed ", 0) == 0 ? entry.find(" at ") + 4
                                                           : std::string::npos;
        int left = 0, top = 0, width = 0, height = 0;
        if (at == std::string::npos || std::sscanf(entry.c_str() + at, "%d,%d,%d,%d", &left, &top, &width, &height) != 4)
            return true;
        return x >= left && x < left + width && y >= top && y < top + height;
    };
    // The line of `line` once its button after `marker` lies inside its video (10 s at most).
    const auto laidOut = [&](const std::function<std::string()>& line, const std::string& marker) {
        zumi_test::WaitUntil([&] { return insideItsVideo(line(), marker); }, 10s);
        return line();
    };
    // Presses a video's button after `marker`: the pointer goes onto it first, and the press
    // waits (bounded) until the video's line says its bars show. The bars come with the
    // pointer's moves over that very video, so they tell that its window is where the line
    // puts it and takes the pointer there; a press sent before that (a window just popped
    // out, shown by the program but not yet moved or raised on the X server, or a stacking
    // not yet settled) reaches whatever lies there, and is lost. Lines without bars (a box,
    // the main window) are pressed at once.
    const auto pressVideo = [&](const std::function<std::string()>& line, const std::string& marker) {
        int x = 0, y = 0;
        const std::string entry = laidOut(line, marker);
        if (!PointAfter(entry, marker, x, y)) return false;
        RaiseWindowsOf(rig.display, rig.zumi->Pid(), x - 2, y - 2, 4, 4);
        if (!MovePointerTo(rig.display, x + 1, y) || !MovePointerTo(rig.display, x, y)) return false;
        const bool video = entry.find(" frame ") != std::string::npos || entry.rfind("; feed ", 0) == 0;
        if (video)
            zumi_test::WaitUntil(
                [&] {
                    const std::string now = line();
                    return now.find(" bar shown") != std::string::npos || now.find(" bar pinned") != std::string::npos;
                },
                5s);
        return press(laidOut(line, marker), marker);
    };
    // Presses until `done` holds, three times at most. A press that took effect late finds its
    // button gone and presses nothing more.
    const auto pressUntil = [&](const std::function<std::string()>& line, const std::string& marker,
                                const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!pressVideo(line, marker) && done()) return true;
            if (zumi_test::WaitUntil(done, 20s)) return true;
        }
        return false;
    };
    // The texts of the menu the press opened.
    const auto menuAfter = [&](const std::function<std::string()>& line, const std::string& marker) {
        std::vector<MenuEntry> entries;
        // The program writes the menus' line on a timer of a tenth of a second and the windows'
        // lines on timers of their own: after a slow step all come due at once, and the lines
        // that show a chosen entry's effect (a video popped out) can be written before the one
        // that shows its menu closed. Until then the newest menus' line is the closed menu's, as
        // last hovered, and it would read as this press's menu. A menu that never reads closed
        // is this case's failure.
        if (!zumi_test::WaitUntil([&] { return MenuEntries(rig.Menus()).empty(); }, 10s)) return entries;
        for (int attempt = 0; attempt < 3 && entries.empty(); ++attempt) {
            // A button away for a moment (its bar laid out again) is waited for, not given up.
            if (!zumi_test::WaitUntil([&] { return line().find(marker) != std::string::npos; }, 10s)) break;
            if (!pressVideo(line, marker)) break;
            zumi_test::WaitUntil([&] { return !MenuEntries(rig.Menus()).empty(); }, 10s);
            entries = MenuEntries(rig.Menus());
        }
        return entries;
    };
    const auto textsOf = [](const std::vector<MenuEntry>& entries) {
        std::vector<std::string> texts;
        for (const MenuEntry& e : entries) texts.push_back(e.text);
        return texts;
    };
    const auto choose = [&](const MenuEntry& e) {
        return MovePointerTo(rig.display, e.x + e.w / 3, e.y + e.h / 2) && ClickPointer(rig.display);
    };
    const std::string own = "local demo", echo = "remote echo";

    ASSERT_TRUE(ClickWhere(rig.display, NewestLineWith(rig.Log(), "Call windows:"), " call button at "));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            return docked(own).find(" undock at ") != std::string::npos && docked(echo).find(" more at ") != std::string::npos;
        },
        120s))
        << meeting() << rig.Failure();
    EXPECT_EQ(CallWindowEntry(rig.Windows(), rig.ownWindow), "") << "docked: no window of its own\n" << rig.Windows();
    KeepScreenshot(rig.display, "docking-both-docked.png");

    // The own window pops out, its own controls back and its snap-in button shown.
    ASSERT_TRUE(pressUntil([&] { return docked(own); }, " undock at ",
                           [&] {
                               const std::string window = CallWindowEntry(rig.Windows(), rig.ownWindow);
                               return docked(own).empty() && window.find(" dock at ") != std::string::npos &&
                                      window.find(" settings at ") != std::string::npos &&
                                      window.find(" mic ") != std::string::npos;
                           }))
        << meeting() << "\n" << rig.Windows() << rig.Failure();
    KeepScreenshot(rig.display, "docking-own-popped-out.png");

    // echo's video alone in the meeting window: it may not pop out. Its menu reads when
    // hovered, and asking echo's client, which is not known to take the request, to share the
    // desktop explains that in a confirmation box whose OK closes it.
    {
        const auto entries = menuAfter([&] { return docked(echo); }, " more at ");
        ASSERT_EQ(textsOf(entries), std::vector<std::string>{"Request Desktop Sharing"}) << rig.Menus();
        ASSERT_NO_FATAL_FAILURE(ExpectEachEntryReadsWhenHovered(rig, entries, "more-menu-hovered.png"));
        ASSERT_TRUE(choose(entries.front()));
        const auto boxes = [&] { return NewestLineWith(rig.Log(), "Boxes:"); };
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                return boxes().find("for desktop sharing\"") != std::string::npos &&
                       boxes().find("button \"OK\" at ") != std::string::npos;
            },
            30s))
            << boxes() << rig.Failure();
        EXPECT_NE(boxes().find("text \"Unable to request "), std::string::npos) << boxes();
        EXPECT_NE(boxes().find("to update "), std::string::npos) << boxes();
        EXPECT_EQ(boxes().find("button \"Cancel\""), std::string::npos) << "an explanation has only its OK\n" << boxes();
        // The box on screen: its OK button drawn where the box says it is.
        int okX = 0, okY = 0;
        ASSERT_TRUE(PointAfter(boxes(), "button \"OK\" at ", okX, okY)) << boxes();
        double contrast = 0;
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                contrast = EntryContrast(GrabScreen(rig.display, okX - 12, okY - 6, 24, 12));
                return contrast >= 3;
            },
            10s))
            << "the OK button is not drawn: contrast " << contrast;
        KeepScreenshot(rig.display, "more-menu-desktop-sharing-box.png");
        ASSERT_TRUE(press(boxes(), "button \"OK\" at ")) << boxes();
        ASSERT_TRUE(WaitForLastState(rig.home.Log(), "Boxes:", " none", 20s)) << boxes();
    }

    // The own window snaps in again.
    ASSERT_TRUE(pressUntil([&] { return CallWindowEntry(rig.Windows(), rig.ownWindow); }, " dock at ",
                           [&] { return !docked(own).empty() && CallWindowEntry(rig.Windows(), rig.ownWindow).empty(); }))
        << meeting() << "\n" << rig.Windows();
    KeepScreenshot(rig.display, "docking-own-snapped-in.png");

    // With both videos in, echo's "more" menu offers "Pop out", readable when hovered.
    std::vector<MenuEntry> entries;
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return docked(echo).find(" more at ") != std::string::npos; }, 30s)) << meeting();
    entries = menuAfter([&] { return docked(echo); }, " more at ");
    ASSERT_EQ(textsOf(entries), (std::vector<std::string>{"Pop out", "Request Desktop Sharing"})) << rig.Menus();
    ASSERT_NO_FATAL_FAILURE(ExpectEachEntryReadsWhenHovered(rig, entries, "docking-more-menu-pop-out.png"));
    ASSERT_TRUE(choose(entries.front()));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            return docked(echo).empty() && CallWindowEntry(rig.Windows(), rig.echoWindow).find(" more at ") != std::string::npos;
        },
        60s))
        << meeting() << "\n" << rig.Windows() << rig.Failure();
    KeepScreenshot(rig.display, "docking-remote-popped-out.png");

    // Its own window's "more" menu offers "Snap in", which takes it back.
    entries = menuAfter([&] { return CallWindowEntry(rig.Windows(), rig.echoWindow); }, " more at ");
    ASSERT_EQ(textsOf(entries), (std::vector<std::string>{"Snap in", "Request Desktop Sharing"}))
        << rig.Menus() << "\n" << rig.Windows() << "\n" << meeting() << rig.Failure();
    ASSERT_TRUE(choose(entries.front()));
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return !docked(echo).empty() && CallWindowEntry(rig.Windows(), rig.echoWindow).empty(); }, 60s))
        << meeting() << "\n" << rig.Windows();
    KeepScreenshot(rig.display, "docking-remote-snapped-in.png");

    // Popped out and closed, the own window comes back through the profile menu's "Open my
    // video", and as it shows it takes its place from the settings again: docked.
    ASSERT_TRUE(pressUntil([&] { return docked(own); }, " undock at ",
                           [&] {
                               return docked(own).empty() &&
                                      CallWindowEntry(rig.Windows(), rig.ownWindow).find(" close window at ") != std::string::npos;
                           }))
        << meeting() << "\n" << rig.Windows();
    ASSERT_TRUE(press(CallWindowEntry(rig.Windows(), rig.ownWindow), " close window at ")) << rig.Windows();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return docked(own).empty() && CallWindowEntry(rig.Windows(), rig.ownWindow).empty(); }, 60s))
        << meeting() << "\n" << rig.Windows();
    entries = menuAfter([&] { return NewestLineWith(rig.Log(), "Call windows:"); }, " profile at ");
    const auto openMyVideo = std::find_if(entries.begin(), entries.end(), [](const MenuEntry& e) { return e.text == "Open my video"; });
    ASSERT_NE(openMyVideo, entries.end()) << rig.Menus();
    ASSERT_TRUE(choose(*openMyVideo));
    EXPECT_TRUE(WaitForText(rig.home.Log(), "GuiRestoreLocalVideoWindow passing to ZumiMeetingUserUIService", 30s));
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return !docked(own).empty() && CallWindowEntry(rig.Windows(), rig.ownWindow).empty(); }, 60s))
        << meeting() << "\n" << rig.Windows() << rig.Failure();
    // The meeting window over the main window the profile menu was opened on.
    if (int x = 0, y = 0; PointAfter(docked(own), " at ", x, y)) RaiseWindowsOf(rig.display, rig.zumi->Pid(), x + 10, y + 10, 4, 4);
    KeepScreenshot(rig.display, "docking-own-reopened-docked.png");
    rig.Quit();
}

// The profile menu's "My Account" pages, chosen with the pointer from the sidebar's badge.
// With this installation's site token each hands the user's browser the page that leads to the
// stand-in's portal signed in as demo, and the portal shows the page asked for (the same link
// with one digit of its signature changed is refused). Without a site token the user is told
// why nothing opens, and the box's OK closes it.
void ExpectMyAccountPagesOpen(bool installed) {
    EchoCallRig rig;
    rig.extraEnvironment = {"ZUMI_TEST_REAL_BOXES=1"};
    if (installed)
        rig.extraRegistry = [](LocalService& service) {
            return R"(, "SiteToken": {"type": "string", "data": ")" + service.Line("site-token") + R"("})";
        };
    const std::string opened = InstallCopyingBrowser(rig.home);
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());
    std::string portal = rig.service->Line("ready");
    if (portal.empty() || portal.back() != '/') portal += '/';
    const auto menus = [&] { return rig.Menus(); };
    const auto boxes = [&] { return NewestLineWith(rig.Log(), "Boxes:"); };
    struct Page {
        std::string entry, name, title;
    };
    for (const Page& page : {Page{"Edit Profile...", "profile", "Edit your profile"},
                             Page{"Delete Account", "deletion", "Delete your account"}}) {
        SCOPED_TRACE(page.entry);
        std::remove(opened.c_str());
        // The badge's menu, then its "My Account" submenu under the pointer.
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            RaiseWindowsOf(rig.display, rig.zumi->Pid());
            ASSERT_TRUE(ClickWhere(rig.display, NewestLineWith(rig.Log(), "Call windows:"), " profile at ")) << rig.Failure();
            shown = zumi_test::WaitUntil([&] { return menus().find("\"My Account\" at ") != std::string::npos; }, 10s);
        }
        ASSERT_TRUE(shown) << menus() << rig.Failure();
        const auto account = [&] {
            for (const MenuEntry& e : MenuEntries(menus()))
                if (e.text == "My Account") return e;
            return MenuEntry{};
        }();
        ASSERT_TRUE(MovePointerTo(rig.display, account.x + account.w / 3, account.y + account.h / 2));
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return menus().find("\"" + page.entry + "\" at ") != std::string::npos; }, 10s))
            << menus();
        KeepScreenshot(rig.display, "my-account-" + page.name + "-menu.png");
        ASSERT_TRUE(ClickMenuEntry(rig.display, menus, page.entry)) << menus();
        if (!installed) {
            ASSERT_TRUE(zumi_test::WaitUntil([&] { return boxes().find("button \"OK\" at ") != std::string::npos; }, 30s))
                << boxes() << rig.Failure();
            EXPECT_NE(boxes().find("text \"Your account's web pages cannot be opened here: this installation has no "
                                   "web portal set up for signed links.\""),
                      std::string::npos)
                << boxes();
            KeepScreenshot(rig.display, "my-account-" + page.name + "-no-site-token.png");
            RaiseWindowsOf(rig.display, rig.zumi->Pid());
            ASSERT_TRUE(ClickWhere(rig.display, boxes(), "button \"OK\" at ")) << boxes();
            ASSERT_TRUE(WaitForLastState(rig.home.Log(), "Boxes:", " none", 20s)) << boxes();
            EXPECT_FALSE(std::ifstream(opened).good()) << "the browser was handed a page";
            continue;
        }
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return !RefreshTarget(ReadFile(opened)).empty(); }, 60s, 50ms))
            << rig.Failure();
        const std::string link = RefreshTarget(ReadFile(opened));
        EXPECT_EQ(link.rfind(portal + "auth/demo/", 0), 0u) << portal << "\n" << link;
        EXPECT_EQ(link.substr(link.rfind('/') + 1), page.name) << link;
        const std::string answer = rig.service->PortalAnswer(link, rig.home.dir);
        EXPECT_NE(answer.find(page.title), std::string::npos) << link << "\n" << answer;
        const std::string refused = rig.service->PortalAnswer(WithSignatureChanged(link), rig.home.dir);
        EXPECT_NE(refused.find("This link's signature is not valid."), std::string::npos) << refused;
        EXPECT_EQ(boxes().find("cannot be opened here"), std::string::npos) << boxes();
    }
    rig.Quit();
}

TEST(ProfileMenu, MyAccountPagesOpenThePortalSignedInAsTheUser) { ExpectMyAccountPagesOpen(true); }

TEST(ProfileMenu, MyAccountPagesSayWhyNothingOpensWithoutASiteToken) { ExpectMyAccountPagesOpen(false); }

// The header of a one-to-one chat: beside the call button, the chat options button shows its
// picture (not a blank face) and names itself in its tool tip.
TEST(CallWindowMenus, TheOneToOneChatsOptionsButtonShowsItsPicture) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());
    std::smatch m;
    std::string line;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            line = NewestLineWith(rig.Log(), "Call windows:");
            return std::regex_search(line, m, std::regex(R"re( options at (\d+),(\d+),(\d+),(\d+) tip "([^"]*)")re"));
        },
        30s))
        << line;
    const int x = std::stoi(m[1].str()), y = std::stoi(m[2].str()), w = std::stoi(m[3].str()), h = std::stoi(m[4].str());
    EXPECT_EQ(m[5].str(), "Chat Options Menu");
    RaiseWindowsOf(rig.display, rig.zumi->Pid());
    QColor background;
    double contrast = 0;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            contrast = EntryContrast(GrabScreen(rig.display, x + 3, y + 3, w - 6, h - 6), &background);
            return contrast >= 3;
        },
        10s))
        << "the options button is blank: at most contrast " << contrast << " on " << background.name().toStdString();
    KeepScreenshot(rig.display, "chat-header-options.png");
    rig.Quit();
}

// Pixels of the brand's blue (the logo's square) in a picture of the screen.
int BrandPixels(const QImage& picture) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            n += qBlue(p) > 150 && qRed(p) < 90 && qGreen(p) > 60 && qGreen(p) < 150 && qBlue(p) > qGreen(p) + 60;
        }
    return n;
}

// Started with -watermark: the window of echo shows the mark in its picture's lower right
// corner, over the video; the own window, its camera turned off with its box, shows the
// welcome picture (the logo on the dark face) with the mark, not a grey square.
TEST(CallWindowPictures, TheWatermarkSitsInTheCornerAndACameraOffWindowShowsTheWelcomePicture) {
    EchoCallRig rig;
    rig.extraArguments = {"-watermark"};
    ASSERT_NO_FATAL_FAILURE(rig.InCall());
    // The corner of a picture where the mark belongs: 76 x 32, 4 pixels inside, above the
    // window's bottom bar (the bar's white buttons have none of the brand's blue).
    const auto corner = [&](const std::string& who, int* inside = nullptr) {
        const std::string entry = CallWindowEntry(rig.Windows(), who);
        int x = 0, y = 0, w = 0, h = 0;
        if (!CallWindowPicture(entry, x, y, w, h) || w < 120 || h < 60) return -1;
        RaiseWindowsOf(rig.display, rig.zumi->Pid(), x, y, w, h);
        if (inside) {
            // The logo's square left of the centre, once the fade from the bars has ended: left
            // of the logo the dark face (#202020) alone, nothing of the bars mixed in.
            const QImage picture = GrabScreen(rig.display, x, y, w, h);
            int lit = 0;
            for (int py = h / 2 - 10; py < h / 2 + 10; ++py)
                for (int px = 5; px < w / 5; ++px) {
                    const QRgb p = picture.pixel(px, py);
                    lit += std::abs(qRed(p) - 0x20) > 6 || std::abs(qGreen(p) - 0x20) > 6 || std::abs(qBlue(p) - 0x20) > 6;
                }
            *inside = lit ? 0 : BrandPixels(picture.copy(w / 4, h / 4, w / 2, h / 2));
        }
        return BrandPixels(GrabScreen(rig.display, x + w - 90, y + h - 100, 90, 100));
    };
    int mark = 0;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string entry = CallWindowEntry(rig.Windows(), rig.echoWindow);
            if (entry.find(" video 0x0") != std::string::npos) return false;  // the video first
            mark = corner(rig.echoWindow);
            return mark >= 60;
        },
        60s))
        << "brand pixels in the corner of echo's window: " << mark << "\n" << rig.Windows();
    KeepScreenshot(rig.display, "call-window-watermark.png");

    ASSERT_TRUE(CallWindowsPress(rig.display, *rig.zumi, [&] { return rig.Windows(); }, rig.ownWindow,
                                 " cam unchecked at ", [&] {
                                     return CallWindowEntry(rig.Windows(), rig.ownWindow).find(" camera off") !=
                                            std::string::npos;
                                 }))
        << rig.Windows() << rig.Failure();
    int logo = 0;
    mark = 0;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            mark = corner(rig.ownWindow, &logo);
            return mark >= 60 && logo >= 300;
        },
        30s))
        << "the camera-off window: brand pixels of the logo " << logo << ", of the mark " << mark << "\n"
        << rig.Windows();
    KeepScreenshot(rig.display, "call-window-welcome-picture.png");
    rig.Quit();
}

// Ctrl+Shift+A opens the audio and video set-up wizard from the Chats, Contacts and Settings
// pages of the main window alike.
TEST(AVSetupShortcut, CtrlShiftAOpensTheWizardFromEveryPage) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());
    const auto mainWindow = [&] { return NewestLineWith(rig.Log(), "Main window:"); };
    for (const std::string page : {"contacts", "settings", "chats"}) {
        SCOPED_TRACE(page);
        // The page chosen with a click on its sidebar entry, which also puts the keyboard in
        // the main window (the wizard of the last round took it).
        ASSERT_TRUE(WaitForText(rig.home.Log(), "Main window: page", 30s));
        RaiseWindowsOf(rig.display, rig.zumi->Pid());
        ASSERT_TRUE(ClickWhere(rig.display, mainWindow(), " " + page + " at ")) << mainWindow();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return mainWindow().find("Main window: page " + page + " ") != std::string::npos; }, 30s))
            << mainWindow();
        const size_t before = callrig::Count(rig.Log(), "Shortcut: audio/video set-up");
        ASSERT_TRUE(StrikeChord(rig.display, {"Control_L", "Shift_L", "a"}));
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] { return callrig::Count(rig.Log(), "Shortcut: audio/video set-up") > before; }, 20s))
            << "Ctrl+Shift+A did nothing on the " << page << " page\n" << mainWindow();
        EXPECT_TRUE(WaitForLastState(rig.home.Log(), "Set-up wizard:", " shown", 30s)) << rig.Failure();
        KeepScreenshot(rig.display, "ctrl-shift-a-" + page + ".png");
    }
    rig.Quit();
}

// The program's keys in a call window, the keyboard there after a click on the own window's
// picture: Ctrl+U asks for the main camera's own settings page (a test-pattern camera has none,
// which is told), Ctrl+Shift+A opens the audio and video set-up wizard; and once the call has
// ended the video window service forgets echo's window.
TEST(CallWindowKeys, CtrlUAndCtrlShiftAWorkInACallWindowAndAnEndedCallsWindowIsForgotten) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.InCall());
    const auto intoOwnWindow = [&] {
        int x = 0, y = 0, w = 0, h = 0;
        if (!CallWindowPicture(CallWindowEntry(rig.Windows(), rig.ownWindow), x, y, w, h)) return false;
        RaiseWindowsOf(rig.display, rig.zumi->Pid(), x, y, w, h);
        if (!MovePointerTo(rig.display, x + w / 2, y + h / 2) || !ClickPointer(rig.display)) return false;
        // The keys go where the keyboard is, and the window takes it a moment after the click:
        // keys struck at once were lost (the press below is then made again).
        const std::string title = TopmostTitleAt(rig.display, x + w / 2, y + h / 2);
        if (!title.empty()) WaitForKeyboardFocus(rig.display, title, 10000);
        return true;
    };
    // Each key, pressed until the program tells what it did (a press lost under load is made
    // again, three times at most).
    const auto pressUntil = [&](const std::vector<std::string>& keys, const std::string& told) {
        const size_t before = callrig::Count(rig.Log(), told);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!intoOwnWindow() || !StrikeChord(rig.display, keys)) return false;
            if (zumi_test::WaitUntil([&] { return callrig::Count(rig.Log(), told) > before; }, 15s)) return true;
        }
        return false;
    };
    EXPECT_TRUE(pressUntil({"Control_L", "u"}, "ZumiVideoDeviceService::VideoDeviceSettingsOpen: ")) << rig.Failure();
    EXPECT_NE(NewestLineWith(rig.Log(), "VideoDeviceSettingsOpen: ").find("has no driver settings page"), std::string::npos);
    ASSERT_TRUE(pressUntil({"Control_L", "Shift_L", "a"}, "Shortcut: audio/video set-up")) << rig.Failure();
    EXPECT_TRUE(WaitForLastState(rig.home.Log(), "Set-up wizard:", " shown", 30s)) << rig.Failure();
    KeepScreenshot(rig.display, "call-window-ctrl-shift-a.png");

    const size_t forgotten = callrig::Count(rig.Log(), "EVENT_DESTROYWINDOW: removing window handle");
    ASSERT_TRUE(CallWindowsPress(rig.display, *rig.zumi, [&] { return rig.Windows(); }, rig.echoWindow, " end call at ",
                                 [&] { return rig.Windows().find(rig.echoWindow) == std::string::npos; }))
        << rig.Windows() << rig.Failure();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return callrig::Count(rig.Log(), "EVENT_DESTROYWINDOW: removing window handle") > forgotten; }, 30s))
        << rig.Failure();
    rig.Quit();
}

// Before sign-in: Ctrl+Shift+A in the welcome window opens the wizard too.
TEST(AVSetupShortcut, CtrlShiftAOpensTheWizardFromTheWelcomeWindow) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(false));
    WaitForKeyboardFocus(rig.display, "Zumi", 20000);
    ASSERT_TRUE(StrikeChord(rig.display, {"Control_L", "Shift_L", "a"}));
    EXPECT_TRUE(WaitForText(rig.home.Log(), "Shortcut: audio/video set-up", 20s)) << rig.Failure();
    EXPECT_TRUE(WaitForLastState(rig.home.Log(), "Set-up wizard:", " shown", 30s)) << rig.Failure();
    KeepScreenshot(rig.display, "ctrl-shift-a-welcome.png");
    rig.Quit();
}

// The Settings page: its camera section shows the live picture of demo's camera (the SMPTE
// bars, not a black or grey square) at the frame's proportions, and its microphone section's
// level graph moves with the tone on the microphone, its bars green.
TEST(SettingsPageAV, TheCameraPreviewShowsTheCameraAndTheLevelGraphMoves) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());
    const auto settings = [&] { return NewestLineWith(rig.Log(), "Settings page:"); };
    ASSERT_TRUE(WaitForText(rig.home.Log(), "Main window: page", 30s));
    RaiseWindowsOf(rig.display, rig.zumi->Pid());
    ASSERT_TRUE(ClickWhere(rig.display, NewestLineWith(rig.Log(), "Main window:"), " settings at "));
    // The camera is on the Video tab.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return settings().find(" tab2 at ") != std::string::npos; }, 60s))
        << settings() << rig.Failure();
    ASSERT_TRUE(ClickWhere(rig.display, settings(), " tab2 at "));
    std::smatch m;
    std::string line;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            line = settings();
            return std::regex_search(line, m,
                                     std::regex(R"re( preview at (\d+),(\d+),(\d+),(\d+) frame ([1-9]\d*)x([1-9]\d*) cameras)re")) &&
                   line.find(" blanked") == std::string::npos;
        },
        90s))
        << line << rig.Failure();
    EXPECT_EQ(line.find(" status "), std::string::npos) << line;
    const int x = std::stoi(m[1].str()), y = std::stoi(m[2].str()), w = std::stoi(m[3].str()), h = std::stoi(m[4].str());
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    RaiseWindowsOf(rig.display, rig.zumi->Pid());
    // The SMPTE bars: many strong colours across the picture's top half.
    std::map<QRgb, int> colours;
    const bool bars = zumi_test::WaitUntil(
        [&] {
            colours.clear();
            const QImage picture = GrabScreen(rig.display, x, y, w, h / 2);
            for (int px = 0; px < picture.width(); px += 4) {
                const QColor c = picture.pixelColor(px, picture.height() / 2);
                if (c.saturation() > 100 && c.value() > 100) ++colours[picture.pixel(px, picture.height() / 2) & 0xE0E0E0];
            }
            return colours.size() >= 4;
        },
        20s);
    KeepScreenshot(rig.display, "settings-page-av.png");
    EXPECT_TRUE(bars) << "the preview shows " << colours.size() << " strong colours";

    // The microphone is on the Audio tab.
    ASSERT_TRUE(ClickWhere(rig.display, settings(), " tab1 at "));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            line = settings();
            return line.find(" moving") != std::string::npos && line.find("; microphones ") != std::string::npos &&
                   line.find("; microphones 0 ") == std::string::npos;
        },
        90s))
        << line << rig.Failure();
    KeepScreenshot(rig.display, "settings-page-audio.png");
    std::smatch g;
    ASSERT_TRUE(std::regex_search(line, g, std::regex(R"re(level graph at (\d+),(\d+),(\d+),(\d+))re"))) << line;
    int green = 0;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const QImage graph =
                GrabScreen(rig.display, std::stoi(g[1].str()), std::stoi(g[2].str()), std::stoi(g[3].str()), std::stoi(g[4].str()));
            green = 0;
            for (int gy = 0; gy < graph.height(); ++gy)
                for (int gx = 0; gx < graph.width(); ++gx) green += (graph.pixel(gx, gy) & 0xFFFFFF) == 0x00FF00;
            return green >= 13;
        },
        20s))
        << "green pixels in the level graph: " << green;
    rig.Quit();
}

// In a call, Ctrl+I opens the statistics window at the top right: a row for each user the
// sampler met, the peer's among them, whose delay history the graph draws once the row is
// chosen (green pixels), and Ctrl+S shows the advanced parts.
TEST(CallStatistics, CtrlIShowsTheCallsUserAndTheDelayGraphFollowsTheChosenRow) {
    EchoCallRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.InCall());
    const auto stats = [&] { return NewestLineWith(rig.Log(), "Statistics window:"); };
    RaiseWindowsOf(rig.display, rig.zumi->Pid());
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            if (stats().find(" at ") != std::string::npos) return true;
            StrikeChord(rig.display, {"Control_L", "i"});
            return zumi_test::WaitUntil([&] { return stats().find(" at ") != std::string::npos; }, 5s);
        },
        60s))
        << stats() << rig.Failure();
    std::smatch m;
    // The rows are the sampler's users of the call (the echo contact's among them).
    const std::regex echoRow(R"re( (row\d+) at \d+,\d+ "[^"]*echo[^"]*";)re");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { const std::string l = stats(); return std::regex_search(l, m, echoRow); }, 60s))
        << stats();
    std::string line = stats();
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"re(Statistics window: at (\d+),(\d+),(\d+),(\d+); rows (\d+);)re")))
        << line;
    EXPECT_EQ(std::stoi(m[2].str()), 0);
    EXPECT_GE(std::stoi(m[5].str()), 1);
    const QImage screen = GrabScreen(rig.display);
    EXPECT_EQ(std::stoi(m[1].str()) + std::stoi(m[3].str()), screen.width()) << line;
    // A press on the echo contact's row chooses it (again, should the rows have moved under it).
    const std::regex echoChosen(R"re( chosen "[^"]*echo[^"]*";)re");
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string l = stats();
            if (std::regex_search(l, echoChosen)) return true;
            std::smatch row;
            if (!std::regex_search(l, row, echoRow) || !ClickWhere(rig.display, l, " " + row[1].str() + " at ")) return false;
            return zumi_test::WaitUntil([&] { const std::string now = stats(); return std::regex_search(now, echoChosen); }, 5s);
        },
        60s))
        << stats();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return stats().find(" selected 0;") == std::string::npos; }, 20s)) << stats();
    line = stats();
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"re( delay graph (\d+),(\d+),(\d+),(\d+);)re"))) << line;
    const int x = std::stoi(m[1].str()), y = std::stoi(m[2].str()), w = std::stoi(m[3].str()), h = std::stoi(m[4].str());
    // A graph with a history draws its scale line (dark green, 17 pixels down) across its
    // width; without one it is solid black. A delay on the loopback is too small to lift the
    // green line off the bottom, so the scale line is what shows the history is drawn.
    int scale = 0;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const QImage graph = GrabScreen(rig.display, x, y, w, h);
            scale = 0;
            for (int gx = 0; gx < graph.width(); ++gx) {
                const QColor c = graph.pixelColor(gx, 17);
                scale += c.green() > 100 && c.green() < 160 && c.red() < 40 && c.blue() > 30 && c.blue() < 100;
            }
            return scale >= w * 3 / 4;
        },
        30s))
        << "scale line pixels in the delay graph: " << scale;
    KeepScreenshot(rig.display, "call-statistics.png");
    StrikeChord(rig.display, {"Control_L", "s"});
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return stats().find(" advanced 1;") != std::string::npos; }, 20s)) << stats();
    KeepScreenshot(rig.display, "call-statistics-advanced.png");
    // The WebRTC tab: the echo contact's connection's reports, as the sampler met them.
    ASSERT_TRUE(ClickWhere(rig.display, stats(), " webrtcTab at "));
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            std::smatch r;
            const std::string l = stats();
            return std::regex_search(l, r, std::regex(R"re( webrtc (\d+);)re")) && std::stoi(r[1].str()) > 0;
        },
        30s))
        << stats();
    KeepScreenshot(rig.display, "call-statistics-webrtc.png");
    rig.Quit();
}

// echo's video docked in the meeting window, its participant's bars over it as the user meets
// them: away until the pointer moves over the video, gone 3 s after it came to rest, back with
// the next move, and kept (pinned) while their "more" menu is open, also once the pointer left
// the video for the menu; the menu closed, they go again. Screenshots of each state.
TEST(CallWindowBars, TheBarsComeWithThePointerGoWhenItRestsAndStayWhileTheirMenuIsOpen) {
    EchoCallRig rig;
    rig.extraEnvironment = {"ZUMI_TEST_MEETING_WINDOW=1"};
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn());
    const auto meeting = [&] { return NewestLineWith(rig.Log(), "Meeting window:"); };
    const auto echo = [&] {
        const std::string line = meeting();
        const size_t at = line.find("; feed remote echo at ");
        if (at == std::string::npos) return std::string();
        const size_t end = line.find(';', at + 1);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    const auto has = [&](const std::string& what) { return echo().find(what) != std::string::npos; };
    const auto barsShown = [&] { return has(" top bar shown") && has(" bottom bar shown"); };
    const auto barsGone = [&] { return !echo().empty() && !has(" top bar ") && !has(" bottom bar "); };

    ASSERT_TRUE(ClickWhere(rig.display, NewestLineWith(rig.Log(), "Call windows:"), " call button at "));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return has(" more at "); }, 120s)) << meeting() << rig.Failure();
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(echo().c_str(), "; feed remote echo at %d,%d,%d,%d", &x, &y, &w, &h), 4) << echo();
    RaiseWindowsOf(rig.display, rig.zumi->Pid());
    // The pointer starts off the video (on the main window's call button): no bars.
    ASSERT_TRUE(MovePointerTo(rig.display, x + w + 200, y + h + 200));
    EXPECT_TRUE(zumi_test::WaitUntil(barsGone, 20s)) << echo();

    // Over the video: both bars come; at rest, they go after the idle time, not before.
    ASSERT_TRUE(MovePointerTo(rig.display, x + w / 2, y + h / 2));
    ASSERT_TRUE(MovePointerTo(rig.display, x + w / 2 + 3, y + h / 2));
    const auto rested = std::chrono::steady_clock::now();
    ASSERT_TRUE(zumi_test::WaitUntil(barsShown, 20s)) << echo() << rig.Failure();
    KeepScreenshot(rig.display, "video-bars-shown.png");
    // Beside the top bar the status strip stays only on a picture more than 284 pixels high.
    const auto stripBesideTheBar = [&] {
        int sx = 0, sy = 0, sw = 0, sh = 0;
        return std::sscanf(echo().c_str(), "; feed remote echo at %d,%d,%d,%d", &sx, &sy, &sw, &sh) == 4 && sh > 284;
    };
    EXPECT_EQ(has(" status strip"), stripBesideTheBar()) << echo();
    ASSERT_TRUE(zumi_test::WaitUntil(barsGone, 30s)) << echo();
    EXPECT_GE(std::chrono::steady_clock::now() - rested, 2800ms) << "the bars went before the idle time";
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return has(" status strip"); }, 20s)) << "the bar away, the strip shows\n" << echo();
    KeepScreenshot(rig.display, "video-bars-hidden-at-rest.png");

    // A move brings them back; "more" pins both while its menu is open.
    ASSERT_TRUE(MovePointerTo(rig.display, x + w / 2, y + h / 2));
    ASSERT_TRUE(zumi_test::WaitUntil(barsShown, 20s)) << echo();
    std::vector<MenuEntry> entries;
    for (int attempt = 0; attempt < 3 && entries.empty(); ++attempt) {
        ASSERT_TRUE(ClickWhere(rig.display, echo(), " more at ")) << echo();
        zumi_test::WaitUntil([&] { return !MenuEntries(rig.Menus()).empty(); }, 10s);
        entries = MenuEntries(rig.Menus());
    }
    ASSERT_FALSE(entries.empty()) << rig.Menus() << rig.Failure();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return has(" top bar pinned") && has(" bottom bar pinned"); }, 20s)) << echo();
    // The pointer goes onto the menu, off the video, and rests there: the bars stay, past the
    // idle time, as long as the menu is open.
    const MenuEntry& last = entries.back();
    ASSERT_TRUE(MovePointerTo(rig.display, last.x + last.w / 3, last.y + last.h / 2));
    EXPECT_FALSE(zumi_test::WaitUntil([&] { return !has(" top bar pinned") || !has(" bottom bar pinned"); }, 5s))
        << "the bars left their open menu\n" << echo();
    KeepScreenshot(rig.display, "video-bars-pinned-under-menu.png");
    // Closed, the menu lets them go: the pointer off the video, or after the idle time over it.
    ASSERT_TRUE(StrikeKey(rig.display, "Escape"));
    ASSERT_TRUE(WaitForLastState(rig.home.Log(), "Menus:", " none", 20s)) << rig.Menus();
    ASSERT_TRUE(MovePointerTo(rig.display, x + w + 200, y + h + 200));
    EXPECT_TRUE(zumi_test::WaitUntil(barsGone, 20s)) << echo();
    rig.Quit();
}

}  // namespace
