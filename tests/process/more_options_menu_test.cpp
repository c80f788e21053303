// The main window's more-options menu through the real program on the test's X server: signed
// in as demo against the local stand-in, the sidebar's last entry opens the menu. Outside a
// call the sharing entries and the in-call chat are greyed out, "About Zumi" opens the About
// window (one window for two openings, the acknowledgements grow it) and "Save Log File" twice
// leaves two dumps in the desktop folder with a box each time; in a call with the stand-in's
// echo contact the sharing entries are offered and Ctrl+Left and Ctrl+Up retile the call's
// windows. Screenshots go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "support/TestFolders.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

struct Entry {
    std::string text;
    int x = 0, y = 0, w = 0, h = 0;
};

// The entries of the newest "Menus:" line, in order.
std::vector<Entry> Entries(const std::string& line) {
    static const std::regex entry(R"re("([^"]*)" at (-?\d+),(-?\d+),(\d+),(\d+)( highlighted)?;)re");
    std::vector<Entry> out;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it)
        out.push_back({(*it)[1].str(), std::stoi((*it)[2].str()), std::stoi((*it)[3].str()), std::stoi((*it)[4].str()),
                       std::stoi((*it)[5].str())});
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct MoreMenuRig {
    std::string isolated = EnterPrivateNetwork();
    SignedInDesktop desktop;
    std::string display;
    zumi_test::PulseRig sound;
    zumi_test::TempFolder folder{"zumi-more-menu"};
    std::unique_ptr<LocalService> service;
    Home home;
    std::unique_ptr<Child> zumi;
    const std::string echoWindow = " remote echo feed 0";
    const std::string ownWindow = " local demo feed 0";

    std::string Log() const { return ReadLog(home.Log()); }
    std::string Menus() const { return NewestLineWith(Log(), "Menus:"); }
    std::string States() const { return NewestLineWith(Log(), "Menu states:"); }
    std::string Windows() const { return NewestLineWith(Log(), "Video windows:"); }
    std::string Tops() const { return NewestLineWith(Log(), "Top windows:"); }
    std::string Boxes() const { return NewestLineWith(Log(), "Boxes:"); }
    std::string MainWindow() const { return NewestLineWith(Log(), "Main window: page"); }
    std::string Desktop() const { return home.dir + "/Desktop"; }
    std::string Failure() const {
        return "\n" + LastLinesOf(Log(), 60) + "\n===== the stand-in =====\n" +
               LastLinesOf(ReadFile(folder.path() + "/service.err"), 20);
    }

    void SignedIn(int slot, const std::vector<std::string>& more = {}, const std::vector<std::string>& moreEnv = {}) {
        ASSERT_TRUE(isolated.empty()) << isolated;
        ASSERT_TRUE(desktop.Ready());
        display = desktop.x.display();
        ASSERT_TRUE(CallWindowsSound(sound, 590)) << sound.Error();
        service = std::make_unique<LocalService>(folder.path());
        ASSERT_TRUE(service->Ready()) << ReadFile(folder.path() + "/service.err");
        std::smatch demo;
        const std::string account = service->Line("account");
        ASSERT_TRUE(std::regex_match(account, demo, std::regex(R"(demo (\S+))"))) << account;
        ASSERT_EQ(mkdir(Desktop().c_str(), 0700), 0);
        home.Write("config/zumi/registry.json",
                   R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "smpte"}}})");
        std::vector<std::string> arguments = {"-webapiBaseUrl", service->Line("ready"), "-xmpp_server_address",
                                              service->Line("xmpp"), "-login", "demo", demo[1].str()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        std::vector<std::string> env{PortEnv(PortBase(slot)), "ZUMI_CA_BUNDLE=" + service->bundle(), kNoLeakCheck,
                                     "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                                     "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(),
                                     "XDG_DESKTOP_DIR=" + Desktop(),
                                     "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState",
                                     "ZUMI_TEST_VIDEO_WINDOWS=0,0", "ZUMI_TEST_CALL_WINDOWS=echo", "ZUMI_TEST_MENUS=1",
                                     "ZUMI_TEST_WINDOWS=1", "ZUMI_TEST_REAL_BOXES=1", "PULSE_SERVER=" + sound.Server(), "PULSE_SINK=speaker",
                                     "PULSE_SOURCE=mic"};
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        zumi = std::make_unique<Child>(home, arguments, env);
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                return NewestLineWith(Log(), "Call windows:").find(" call button at ") != std::string::npos &&
                       MainWindow().find(" more at ") != std::string::npos;
            },
            180s))
            << MainWindow() << Failure();
    }

    void InCall() {
        ASSERT_TRUE(ClickWhere(display, NewestLineWith(Log(), "Call windows:"), " call button at "));
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                return CallWindowEntry(Windows(), echoWindow).find(" end call at ") != std::string::npos &&
                       CallWindowEntry(Windows(), ownWindow).find(" settings at ") != std::string::npos;
            },
            120s))
            << Windows() << Failure();
    }

    // Opens the more-options menu from the sidebar; its top-level entries.
    std::vector<std::string> OpenMenu() {
        std::vector<std::string> texts;
        for (int attempt = 0; attempt < 3 && texts.empty(); ++attempt) {
            RaiseWindowsOf(display, zumi->Pid());
            if (!ClickWhere(display, MainWindow(), " more at ")) break;
            zumi_test::WaitUntil([&] { return !Entries(Menus()).empty(); }, 10s);
            for (const Entry& e : Entries(Menus())) texts.push_back(e.text);
        }
        return texts;
    }

    // Clicks the visible entry with this text; false when none shows within the bound.
    bool Click(const std::string& text) {
        Entry found;
        if (!zumi_test::WaitUntil(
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
        return MovePointerTo(display, found.x + found.w / 3, found.y + found.h / 2) && ClickPointer(display);
    }

    // Whether the entry with this text shows, and enabled: "on", "off" or "" when absent.
    std::string State(const std::string& text) const {
        const std::string line = States();
        if (line.find("\"" + text + "\" on;") != std::string::npos) return "on";
        if (line.find("\"" + text + "\" off;") != std::string::npos) return "off";
        return "";
    }

    void Quit() {
        if (!zumi) return;
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
};

TEST(MoreOptionsMenu, OutsideACallSharingIsGreyedAboutOpensOnceAndTheLogIsSavedTwice) {
    MoreMenuRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(71));
    const std::vector<std::string> top = rig.OpenMenu();
    ASSERT_EQ(top, (std::vector<std::string>{"Call / Meeting", "Video Windows", "Tools", "Help"})) << rig.Menus()
                                                                                                   << rig.Failure();
    ASSERT_TRUE(rig.Click("Call / Meeting")) << rig.Menus();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !rig.State("Share Desktop").empty(); }, 10s)) << rig.States();
    for (const char* greyed : {"Share Desktop", "Share Application", "In Call Chat"})
        EXPECT_EQ(rig.State(greyed), "off") << greyed << "\n" << rig.States();
    EXPECT_EQ(rig.State("Start Meeting"), "on") << rig.States();
    KeepScreenshot(rig.display, "more-menu-outside-call.png");

    // The Help submenu: the guide (English), the questions and "About Zumi".
    ASSERT_TRUE(rig.Click("Help")) << rig.Menus();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !rig.State("About Zumi").empty(); }, 10s)) << rig.States();
    EXPECT_EQ(rig.State("Quick Startup Guide"), "on") << rig.States();
    EXPECT_EQ(rig.State("Frequently Asked Questions"), "on") << rig.States();
    ASSERT_TRUE(rig.Click("About Zumi")) << rig.Menus();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return rig.Tops().find("\"About Zumi\" at ") != std::string::npos; }, 30s))
        << rig.Tops() << rig.Failure();
    EXPECT_TRUE(WaitForLastState(rig.home.Log(), "Menus:", " none", 10s)) << rig.Menus();
    KeepScreenshot(rig.display, "about-window.png");

    // A second opening brings the same window forward: still one.
    ASSERT_FALSE(rig.OpenMenu().empty()) << rig.Menus();
    ASSERT_TRUE(rig.Click("Help"));
    ASSERT_TRUE(rig.Click("About Zumi"));
    EXPECT_TRUE(WaitForLastState(rig.home.Log(), "Menus:", " none", 10s)) << rig.Menus();
    EXPECT_EQ(Count(rig.Tops(), "\"About Zumi\" at "), 1u) << rig.Tops();

    // "Save Log File" twice: two dumps in the one file, a box each time.
    for (int round = 1; round <= 2; ++round) {
        ASSERT_FALSE(rig.OpenMenu().empty()) << rig.Menus();
        ASSERT_TRUE(rig.Click("Tools"));
        ASSERT_TRUE(rig.Click("Save Log File")) << rig.Menus();
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] { return rig.Boxes().find("The file zumiLog.txt was saved to Desktop") != std::string::npos; }, 30s))
            << rig.Boxes() << rig.Failure();
        if (round == 1) KeepScreenshot(rig.display, "more-menu-log-saved.png");
        ASSERT_TRUE(ClickWhere(rig.display, rig.Boxes(), "button \"OK\" at ")) << rig.Boxes();
        ASSERT_TRUE(WaitForLastState(rig.home.Log(), "Boxes:", " none", 20s)) << rig.Boxes();
        EXPECT_EQ(Count(ReadFile(rig.Desktop() + "/zumiLog.txt"), "Buffer size: "), static_cast<size_t>(round));
    }
    struct stat st{};
    ASSERT_EQ(lstat((rig.Desktop() + "/zumiLog.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link where the file was (the log is never written through one): the box says the file
    // could not be saved, not that it was, and the link's target stays as it was.
    const std::string elsewhere = rig.Desktop() + "/elsewhere.txt";
    { std::ofstream(elsewhere) << "untouched"; }
    ASSERT_EQ(unlink((rig.Desktop() + "/zumiLog.txt").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (rig.Desktop() + "/zumiLog.txt").c_str()), 0);
    ASSERT_FALSE(rig.OpenMenu().empty()) << rig.Menus();
    ASSERT_TRUE(rig.Click("Tools"));
    ASSERT_TRUE(rig.Click("Save Log File")) << rig.Menus();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return rig.Boxes().find("The file zumiLog.txt could not be saved to Desktop") != std::string::npos; }, 30s))
        << rig.Boxes() << rig.Failure();
    EXPECT_EQ(rig.Boxes().find("was saved to Desktop"), std::string::npos) << rig.Boxes();
    KeepScreenshot(rig.display, "more-menu-log-not-saved.png");
    ASSERT_TRUE(ClickWhere(rig.display, rig.Boxes(), "button \"OK\" at ")) << rig.Boxes();
    ASSERT_TRUE(WaitForLastState(rig.home.Log(), "Boxes:", " none", 20s)) << rig.Boxes();
    EXPECT_EQ(ReadFile(elsewhere), "untouched");
    rig.Quit();
}

// The service switches chat sending off among the post-login parameters ("disableChatSend"):
// the "Call / Meeting" submenu then offers no "In Call Chat" at all, while the rest of the
// group stays; with chat on (the control) the entry is there, greyed out outside a call.
TEST(MoreOptionsMenu, WithChatSendingSwitchedOffByTheServiceTheCallSubmenuOffersNoInCallChat) {
    struct Row {
        const char* name;
        bool chatOff;
        int slot;
        std::string inCallChat;  // "off": offered, greyed out; "": absent
    };
    for (const Row& row : {Row{"chat on", false, 77, "off"}, Row{"chat switched off", true, 78, ""}}) {
        SCOPED_TRACE(row.name);
        SignedInDesktop desktop;
        ASSERT_TRUE(desktop.Ready());
        const std::string display = desktop.x.display();
        xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-7"}}});
        XmppSignInService service(prosody);
        if (row.chatOff) service.SetPostLoginParameter("disableChatSend", true);
        Home home;
        Child zumi(home, service.Arguments("alice", "Alice-Pw-7"),
                   desktop.Environment(service, row.slot, {"ZUMI_TEST_MENUS=1", "ZUMI_TEST_WINDOWS=1"}));
        const auto log = [&] { return ReadLog(home.Log()); };
        const auto mainWindow = [&] { return NewestLineWith(log(), "Main window: page"); };
        const auto menus = [&] { return NewestLineWith(log(), "Menus:"); };
        const auto states = [&] { return NewestLineWith(log(), "Menu states:"); };
        const auto state = [&](const std::string& text) -> std::string {
            const std::string line = states();
            if (line.find("\"" + text + "\" on;") != std::string::npos) return "on";
            if (line.find("\"" + text + "\" off;") != std::string::npos) return "off";
            return "";
        };
        // Signed in with the service's parameters applied.
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                return mainWindow().find(" more at ") != std::string::npos &&
                       log().find("Postlogin parameters loaded notified") != std::string::npos;
            },
            180s))
            << mainWindow() << LastLinesOf(log(), 60);
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            RaiseWindowsOf(display, zumi.Pid());
            ASSERT_TRUE(ClickWhere(display, mainWindow(), " more at ")) << mainWindow();
            opened = zumi_test::WaitUntil([&] { return !Entries(menus()).empty(); }, 10s);
        }
        ASSERT_TRUE(opened) << menus();
        Entry call;
        for (const Entry& e : Entries(menus()))
            if (e.text == "Call / Meeting") call = e;
        ASSERT_FALSE(call.text.empty()) << menus();
        ASSERT_TRUE(MovePointerTo(display, call.x + call.w / 3, call.y + call.h / 2) && ClickPointer(display));
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return !state("Share Desktop").empty(); }, 10s)) << states();
        EXPECT_EQ(state("In Call Chat"), row.inCallChat) << states();
        EXPECT_EQ(state("Share Desktop"), "off") << "the rest of the group stays\n" << states();
        EXPECT_EQ(state("Start Meeting"), "on") << states();
        KeepScreenshot(display, row.chatOff ? "more-menu-chat-switched-off.png" : "more-menu-chat-on.png");
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    }
}

TEST(MoreOptionsMenu, InACallSharingIsOfferedAndTheTilingKeysMoveTheCallsWindows) {
    MoreMenuRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(72));
    ASSERT_NO_FATAL_FAILURE(rig.InCall());
    ASSERT_FALSE(rig.OpenMenu().empty()) << rig.Menus() << rig.Failure();
    ASSERT_TRUE(rig.Click("Call / Meeting")) << rig.Menus();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !rig.State("Share Desktop").empty(); }, 10s)) << rig.States();
    for (const char* offered : {"Share Desktop", "Share Application", "In Call Chat"})
        EXPECT_EQ(rig.State(offered), "on") << offered << "\n" << rig.States();
    KeepScreenshot(rig.display, "more-menu-in-call.png");
    ASSERT_TRUE(StrikeKey(rig.display, "Escape", 2));
    ASSERT_TRUE(WaitForLastState(rig.home.Log(), "Menus:", " none", 10s)) << rig.Menus();

    // The keys act on the main window: focus it on its Settings page (a text field would take
    // Ctrl+Left as its own word step), then each tiling moves the echo window.
    // Once only: a tiling moves the main window, and its "Main window:" line, which gives the
    // button's place on the screen, follows a moment later; the keys stay with the main window.
    RaiseWindowsOf(rig.display, rig.zumi->Pid());
    ASSERT_TRUE(ClickWhere(rig.display, rig.MainWindow(), " settings at ")) << rig.MainWindow();
    for (const auto& [key, mode] : {std::pair{"Left", "tile along left"}, std::pair{"Up", "tile along top"}}) {
        const std::string before = CallWindowEntry(rig.Windows(), rig.echoWindow);
        ASSERT_TRUE(StrikeChord(rig.display, {"Control_L", key}));
        EXPECT_TRUE(WaitForText(rig.home.Log(), std::string("More options: ") + mode, 20s)) << rig.Failure();
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return CallWindowEntry(rig.Windows(), rig.echoWindow) != before; }, 20s))
            << key << ": the echo window stays at " << before;
    }
    KeepScreenshot(rig.display, "more-menu-tiled.png");

    // Ctrl+L in the main window, then in echo's video window: two dumps, one after the other.
    const std::string saved = rig.Desktop() + "/zumiLog.txt";
    ASSERT_TRUE(StrikeChord(rig.display, {"Control_L", "l"}));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return Count(ReadFile(saved), "Buffer size: ") == 1; }, 20s))
        << rig.Failure();
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(CallWindowPicture(CallWindowEntry(rig.Windows(), rig.echoWindow), x, y, w, h)) << rig.Windows();
    ASSERT_TRUE(MovePointerTo(rig.display, x + w / 2, y + h / 2) && ClickPointer(rig.display));
    ASSERT_TRUE(StrikeChord(rig.display, {"Control_L", "l"}));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return Count(ReadFile(saved), "Buffer size: ") == 2; }, 20s))
        << rig.Failure();
    // Ctrl+H there: the help dialog, which its OK closes.
    ASSERT_TRUE(StrikeChord(rig.display, {"Control_L", "h"}));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return rig.Tops().find("\"Zumi Help\" at ") != std::string::npos; }, 20s))
        << rig.Tops() << rig.Failure();
    KeepScreenshot(rig.display, "help-dialog.png");
    ASSERT_TRUE(WaitForKeyboardFocus(rig.display, "Zumi Help"));
    ASSERT_TRUE(StrikeKey(rig.display, "Return"));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return rig.Tops().find("\"Zumi Help\" at ") == std::string::npos; }, 20s))
        << rig.Tops();
    rig.Quit();
}

// Under German the Help submenu offers no quick start guide: the questions and About only.
TEST(MoreOptionsMenu, UnderGermanTheHelpSubmenuHasNoGuide) {
    MoreMenuRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(73, {"-lang", "de"}, {"ZUMI_TEST_STARTUP_GUIDE=1"}));
    const std::vector<std::string> top = rig.OpenMenu();
    ASSERT_EQ(top.size(), 4u) << rig.Menus() << rig.Failure();
    // The fourth entry is Help, whatever its German text.
    ASSERT_TRUE(rig.Click(top[3])) << rig.Menus();
    std::vector<Entry> help;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            help = Entries(rig.Menus());
            return help.size() > top.size();
        },
        10s))
        << rig.Menus();
    // The submenu's entries: those beside the main menu's column.
    int column = 0;
    for (const Entry& e : help)
        if (e.text == top[0]) column = e.x;
    std::vector<std::string> texts;
    for (const Entry& e : help)
        if (e.x != column) texts.push_back(e.text);
    ASSERT_EQ(texts.size(), 2u) << rig.Menus();
    EXPECT_NE(texts[1].find("Zumi"), std::string::npos) << rig.Menus();
    EXPECT_EQ(rig.Menus().find("Quick Startup Guide"), std::string::npos) << rig.Menus();
    KeepScreenshot(rig.display, "more-menu-german-help.png");
    // Nor did the first sign-in open the guide (its opening would have run before the menu's).
    EXPECT_EQ(rig.Log().find("Quick start guide shown"), std::string::npos);
    rig.Quit();
}

// A first sign-in in English shows the quick start guide over the main window: Next and Back
// turn its two pages with the buttons each page offers, Done closes it, and the Help entry
// opens it again on the call page. The stored first-time flag is cleared.
TEST(MoreOptionsMenu, AFirstSignInShowsTheGuideItsButtonsTurnThePagesAndHelpReopensIt) {
    MoreMenuRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(74, {}, {"ZUMI_TEST_STARTUP_GUIDE=1"}));
    const auto guide = [&] {
        const std::string tops = rig.Tops();
        const size_t at = tops.find("\"Quick Startup Guide\" at ");
        if (at == std::string::npos) return std::string();
        const size_t next = tops.find(" \"", at + 10);
        return tops.substr(at, next == std::string::npos ? std::string::npos : next - at);
    };
    const auto onPage = [&](int page, bool back, bool next, bool done) {
        return zumi_test::WaitUntil(
            [&] {
                const std::string g = guide();
                return g.find(" guide page " + std::to_string(page) + ";") != std::string::npos &&
                       (g.find(" btnBack at ") != std::string::npos) == back &&
                       (g.find(" btnNext at ") != std::string::npos) == next &&
                       (g.find(" btnDone at ") != std::string::npos) == done;
            },
            20s);
    };
    // The guide over the program's other windows, then a click on one of its buttons.
    const auto press = [&](const std::string& button) {
        int x = 0, y = 0, w = 0, h = 0;
        const std::string g = guide();
        if (std::sscanf(g.c_str(), "\"Quick Startup Guide\" at %d,%d,%d,%d", &x, &y, &w, &h) != 4) return false;
        RaiseWindowsOf(rig.display, rig.zumi->Pid(), x, y, w, h);
        return ClickWhere(rig.display, g, " " + button + " at ");
    };
    ASSERT_TRUE(onPage(0, false, true, false)) << rig.Tops() << rig.Failure();
    KeepScreenshot(rig.display, "startup-guide-call.png");
    ASSERT_TRUE(press("btnNext"));
    ASSERT_TRUE(onPage(1, true, false, true)) << guide();
    KeepScreenshot(rig.display, "startup-guide-share.png");
    ASSERT_TRUE(press("btnBack"));
    ASSERT_TRUE(onPage(0, false, true, false)) << guide();
    ASSERT_TRUE(press("btnNext"));
    ASSERT_TRUE(onPage(1, true, false, true)) << guide();
    ASSERT_TRUE(press("btnDone"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return guide().empty(); }, 20s)) << rig.Tops();
    std::string config = ReadFile(rig.home.Data("config.json"));
    std::erase_if(config, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    EXPECT_NE(config.find("\"showFirstTimeUX\":false"), std::string::npos) << config;

    ASSERT_FALSE(rig.OpenMenu().empty()) << rig.Menus();
    ASSERT_TRUE(rig.Click("Help")) << rig.Menus();
    ASSERT_TRUE(rig.Click("Quick Startup Guide")) << rig.Menus();
    ASSERT_TRUE(onPage(0, false, true, false)) << rig.Tops();
    EXPECT_EQ(Count(rig.Tops(), "\"Quick Startup Guide\" at "), 1u) << rig.Tops();
    ASSERT_TRUE(press("btnClose"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return guide().empty(); }, 20s)) << rig.Tops();
    rig.Quit();
}

}  // namespace
