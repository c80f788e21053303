// The extra-camera windows of a remote-observer meeting, through two real programs, each on an X
// server of its own: alice starts a meeting of that kind on the bridge and bob joins it as a
// watched participant, with three test cameras (red his main one, blue his extra camera 1
// "Blue Cam", which he offers to everyone, green his extra camera 2, switched off and offered
// to no one). alice takes control of bob in his group of her merged window and switches his
// Blue Cam on from its Cameras menu: bob's program sends it, and its window, docked in bob's
// group without snap-in or pop-out, shows blue. bob's own window of it names his cameras in its
// Switch Camera menu by the feeds they serve, has no snap-in nor pop-out, and no "Restart
// camera" while the camera works. The Cameras menu shows the camera checked while it reaches
// alice, and choosing it there makes bob's program switch it off; alice's side drops its track.
// Switched on again by bob, his window's "Disable Camera" switches it off, and "Delete Camera"
// takes it out of his settings and out of what alice is offered. Pictures of each state go to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/MenuClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"

namespace merged_extra_cameras_test {

using namespace std::chrono_literals;
using namespace zumiproc;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The part of a "Merged windows:" line that describes `user`'s group, in whichever window.
std::string UserGroup(const std::string& line, const std::string& user) {
    const size_t at = line.find("; group " + user + " ");
    if (at == std::string::npos) return {};
    const size_t end = line.find_first_of(";]", at + 1);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The part of a group's entry about its camera feed `feed` (" feed 1 area x,y,w,h ..."), up
// to the next feed; empty while that feed shows nowhere in the group.
std::string GroupFeed(const std::string& group, int feed) {
    const std::string marker = " feed " + std::to_string(feed) + " area ";
    const size_t at = group.find(marker);
    if (at == std::string::npos) return {};
    const size_t end = group.find(" feed ", at + marker.size());
    return group.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool AreaOf(const std::string& feedPart, Rect& out) {
    std::smatch m;
    if (!std::regex_search(feedPart, m, std::regex(R"re( area (-?\d+),(-?\d+),(\d+),(\d+))re"))) return false;
    out = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    return out.w > 0 && out.h > 0;
}

// The mean colour of the middle of `r` on `display`, clear of the bars along its edges.
QColor MeanColourOf(const std::string& display, const Rect& r) {
    const QImage patch = GrabScreen(display, r.x + r.w / 4, r.y + r.h / 3, std::max(1, r.w / 2), std::max(1, r.h / 3));
    if (patch.isNull() || patch.width() == 0 || patch.height() == 0) return {};
    return MeanColour(patch);
}

bool PlainlyBlue(const QColor& c) { return c.isValid() && c.blue() > 160 && c.red() < 90 && c.green() < 90; }

// The texts of the open menus' entries, in the order a "Menus:" line lists them.
std::vector<std::string> MenuTexts(const std::string& menus) {
    std::vector<std::string> out;
    static const std::regex entry(R"re("([^"]*)" at -?\d+,-?\d+,\d+,\d+)re");
    for (std::sregex_iterator it(menus.begin(), menus.end(), entry), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

// The centre of the menu entry whose text is exactly `text`.
bool MenuEntryCentre(const std::string& menus, const std::string& text, int& x, int& y) {
    const std::string marker = "\"" + text + "\" at ";
    const size_t at = menus.find(marker);
    int l = 0, t = 0, w = 0, h = 0;
    if (at == std::string::npos || std::sscanf(menus.c_str() + at + marker.size(), "%d,%d,%d,%d", &l, &t, &w, &h) != 4)
        return false;
    x = l + w / 3, y = t + h / 2;
    return true;
}

// Moves the pointer onto the open menu's entry `text` (taken as it is, brackets and all),
// waits until the menu highlights it, and clicks.
bool ClickExactEntry(const std::string& display, const std::function<std::string()>& menus, const std::string& text) {
    int x = 0, y = 0;
    if (!MenuEntryCentre(menus(), text, x, y) || !MovePointerTo(display, x, y)) return false;
    const bool lit = callrig::WaitUntil(
        [&] {
            const std::string line = menus();
            const size_t at = line.find("\"" + text + "\" at ");
            return at != std::string::npos && line.substr(at, line.find(';', at) - at).find(" highlighted") != std::string::npos;
        },
        std::chrono::seconds(10));
    return lit && ClickPointer(display);
}

std::string UidOf(const std::string& account) { return "UID\\([0-9a-f]+\\):" + account + "/\\S+"; }

// The lines of `log` holding any of `words`, for a failure's message.
std::string LinesHolding(const std::string& log, const std::vector<std::string>& words) {
    std::string out;
    size_t from = 0;
    while (from < log.size()) {
        size_t to = log.find('\n', from);
        if (to == std::string::npos) to = log.size();
        const std::string line = log.substr(from, to - from);
        for (const std::string& w : words)
            if (line.find(w) != std::string::npos) {
                out += line.substr(0, 400) + "\n";
                break;
            }
        from = to + 1;
    }
    return out.substr(out.size() > 12000 ? out.size() - 12000 : 0);
}

TEST(ZumiMergedExtraCameras, AnExtraCameraSwitchedOnByTheObserverShowsInTheGroupAndIsDisabledRemovedAndDeleted) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob"}, .standInArgs = {}, .prosodyModules = {"private"}, .hostConfig = {}});
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    zumi_test::PrivateXServer bobX;
    ASSERT_FALSE(bobX.display().empty()) << "Xvfb did not start";
    const std::string bobDisplay = bobX.display();
    XmppSignInService service(rig.prosody());
    Home aliceHome, bobHome;
    const std::string leaveFile = aliceHome.dir + "/leave-meeting";

    // bob's cameras: red serves his main feed, blue his extra feed 1, labelled and offered to
    // everyone but off until someone switches it on, green his extra feed 2, unlabelled, off
    // and kept to himself.
    bobHome.Write("config/zumi/registry.json",
                  R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": "red,blue,green"}}})");
    bobHome.Write("data/Zumi/config.json",
                  R"j({"globalVideoSettings": {)j"
                  R"j("0": {"DevicePath": "test-pattern:red", "DeviceName": "Test Pattern (red)"},)j"
                  R"j("1": {"DevicePath": "test-pattern:blue", "DeviceName": "Test Pattern (blue)", "Label": "Blue Cam",)j"
                  R"j( "Enable": false, "RemotePermission": "Everyone"},)j"
                  R"j("2": {"DevicePath": "test-pattern:green", "DeviceName": "Test Pattern (green)", "Enable": false,)j"
                  R"j( "RemotePermission": "DisallowRemote"}}})j");

    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    // Her own camera's window (outside the merged windows in this kind) below the merged window.
    const std::vector<std::string> aliceEnv = desktop.Environment(
        service, 48,
        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=-340,860", "ZUMI_TEST_MERGED_WINDOWS=1", "ZUMI_TEST_MENUS=1",
         "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING_MODE=2",
         "ZUMI_TEST_MEETING_LEAVE=" + leaveFile});
    Child alice(aliceHome, aliceArgs, aliceEnv);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto merged = [&] { return NewestLineWith(aliceLog(), "Merged windows:"); };
    const auto aliceMenus = [&] { return NewestLineWith(aliceLog(), "Menus:"); };
    const auto bobsGroup = [&] { return UserGroup(merged(), "bob"); };

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(aliceLog(), 80) << rig.Logs();

    // bob joins as a watched participant ("1"), on his own screen.
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> bobEnv = service.Environment(49);
    bobEnv.insert(bobEnv.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + bobDisplay, "ZUMI_TEST_LOOPBACK_ICE=1",
                                 "ZUMI_TEST_MENUS=1", "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                                 "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING=" + room,
                                 "ZUMI_TEST_MEETING_MODE=1"});
    Child bob(bobHome, bobArgs, bobEnv);
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    const auto bobWindows = [&] { return NewestLineWith(bobLog(), "Video windows:"); };
    const auto bobMenus = [&] { return NewestLineWith(bobLog(), "Menus:"); };
    const auto bobsExtraWindow = [&] { return CallWindowEntry(bobWindows(), " local bob feed 1"); };

    const std::vector<std::string> words = {"OnRemoteCameraSelect", "SendCameraRemoteSelect", "held switch",
                                            "CZumiProtoBufTransport", "UpdateRemoteCameraUI", "Local extra camera window",
                                            "Remote extra camera window", "feed 1", "video track", "AddTrack",
                                            "RemoveTrack", "source-add", "source-remove", "camera(s)", "BridgeChannel",
                                            "refuses the remote offer", "Set session description fail"};
    const auto failure = [&] {
        return "\n===== alice =====\n" + LinesHolding(aliceLog(), words) + LastLinesOf(aliceLog(), 30) +
               "\n===== bob =====\n" + LinesHolding(bobLog(), words) + LastLinesOf(bobLog(), 30);
    };
    // A failed walk keeps both programs' logs and the bridge's record beside its pictures.
    const auto keepLogs = [&] {
        const char* dir = std::getenv("TEST_ARTEFACT_DIR");
        if (!dir) return;
        for (const auto& [home, name] : {std::pair{&aliceHome, "alice"}, std::pair{&bobHome, "bob"}})
            std::ofstream(std::string(dir) + "/merged-extra-camera-" + name + ".log") << ReadLog(home->Log());
        std::ofstream(std::string(dir) + "/merged-extra-camera-bridge.jsonl")
            << zumi_test::ReadFile(rig.folder() + "/standin.jsonl");
    };

    // Kept however the walk ends, an assertion's early return too.
    struct KeepOnFailure {
        std::function<void()> keep;
        ~KeepOnFailure() {
            if (::testing::Test::HasFailure()) keep();
        }
    } keepOnFailure{keepLogs};

    // bob's group in alice's merged window, his main camera docked in it.
    ASSERT_TRUE(callrig::WaitUntil([&] { return !GroupFeed(bobsGroup(), 0).empty(); }, 240s))
        << merged() << failure() << rig.Logs();
    // "Spotlight View" puts him large: the spotlit group of a watched participant offers the
    // bar with "Control" under the pointer.
    RaiseWindowsOf(display, alice.Pid());
    ASSERT_TRUE(ClickWhere(display, merged(), " spotlight view at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil([&] { return bobsGroup().find(" spotlit") != std::string::npos; }, 30s)) << merged();

    // alice opens the Cameras menu of bob's group. The pointer over his group shows its button
    // bar for a while (each move counts as the user's activity); "Control" there makes him the
    // participant alice talks to, and the bar then offers his cameras. Control is pressed once
    // in 5 s at most: a second press on a stale place could land on the bar that replaced it.
    const auto openCameras = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto pressed = std::chrono::steady_clock::now() - 10s;
            const bool shown = callrig::WaitUntil(
                [&] {
                    Rect area;
                    if (AreaOf(GroupFeed(bobsGroup(), 0), area))
                        MovePointerTo(display, area.x + area.w / 2 + std::rand() % 20, area.y + area.h / 2);
                    const std::string group = bobsGroup();
                    if (group.find(" cameras at ") != std::string::npos) return true;
                    if (group.find(" control at ") != std::string::npos && std::chrono::steady_clock::now() - pressed > 5s) {
                        RaiseWindowsOf(display, alice.Pid());
                        ClickWhere(display, group, " control at ");
                        pressed = std::chrono::steady_clock::now();
                    }
                    return false;
                },
                60s);
            if (!shown) continue;
            RaiseWindowsOf(display, alice.Pid());
            if (ClickWhere(display, bobsGroup(), " cameras at ") &&
                callrig::WaitUntil([&] { return aliceMenus().find("\"Blue Cam\" at ") != std::string::npos; }, 10s))
                return true;
            StrikeKey(display, "Escape");
        }
        return false;
    };

    // alice switches Blue Cam on from that menu (unchecked: it does not reach her). Returns the
    // new track's id as bob's program adds it, empty when any step failed.
    const auto switchOn = [&](const std::string& picture) -> std::string {
        const size_t bobFrom = bobLog().size();
        const bool opened = openCameras();
        EXPECT_TRUE(opened) << bobsGroup() << "\n" << aliceMenus() << failure();
        if (!opened) return {};
        EXPECT_EQ(NewestLineWith(aliceLog(), "Menu checks:").find("\"Blue Cam\";"), std::string::npos)
            << NewestLineWith(aliceLog(), "Menu checks:");
        KeepScreenshot(display, picture + "-menu.png");
        EXPECT_TRUE(ClickMenuEntry(display, aliceMenus, "Blue Cam")) << aliceMenus();
        // bob's program takes the request and sends the camera to the bridge. Without either
        // the later steps cannot follow: the walk ends here, with its logs kept, well within
        // its time limit.
        const bool taken = callrig::WaitUntil(
            [&] {
                return std::regex_search(bobLog().substr(bobFrom), std::regex("OnRemoteCameraSelect: feed 1 on by " + UidOf("alice")));
            },
            60s);
        EXPECT_TRUE(taken) << "camera request not reaching bob in 60 s" << failure();
        if (!taken) return {};
        std::string track;
        const bool sent = callrig::WaitUntil(
            [&] {
                std::smatch added;
                const std::string since = bobLog().substr(bobFrom);
                if (!std::regex_search(since, added, std::regex("WebrtcConnection::AddTrack video (1_[A-Za-z0-9]+)")))
                    return false;
                track = added[1].str();
                return true;
            },
            60s);
        EXPECT_TRUE(sent) << failure();
        if (!sent) return {};
        // Its window, docked in bob's group at alice's, shows the blue camera's picture.
        QColor seen;
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                Rect area;
                if (!AreaOf(GroupFeed(bobsGroup(), 1), area) || area.w < 40 || area.h < 40) return false;
                seen = MeanColourOf(display, area);
                return PlainlyBlue(seen);
            },
            90s))
            << seen.name().toStdString() << "\n" << bobsGroup() << failure();
        // In this kind of meeting the window lives in the group: no snap-in or pop-out of its
        // own, and the cameras are named by themselves under bob's name, the extra one as bob
        // announced it.
        const std::string feed = GroupFeed(bobsGroup(), 1);
        EXPECT_NE(feed.find(" title \"Blue Cam\""), std::string::npos) << feed;
        EXPECT_NE(GroupFeed(bobsGroup(), 0).find(" title \"Main Camera\""), std::string::npos) << bobsGroup();
        EXPECT_EQ(feed.find(" dock at "), std::string::npos) << feed;
        EXPECT_EQ(feed.find(" undock at "), std::string::npos) << feed;
        KeepScreenshot(display, picture + ".png");
        // Once bob's offer names the new track's sources (the first offer after the track went
        // out has none yet), so that a removal starts a cycle of its own.
        EXPECT_TRUE(callrig::WaitUntil([&] { return bobLog().find("msid:" + track + " ", bobFrom) != std::string::npos; }, 60s))
            << failure();
        return track;
    };
    // alice's side drops the track: its sources leave and the feed's track is removed.
    const auto aliceDrops = [&](const std::string& track) {
        return aliceLog().find("[Jitsi Meet] video track " + track + " ") != std::string::npos &&
               std::regex_search(aliceLog(), std::regex("video track " + track + " [^\n]* feed 1 type 2 removed"));
    };

    // 1. alice switches bob's Blue Cam on; his program opens his own window of it.
    const std::string first = switchOn("merged-extra-camera-on");
    ASSERT_FALSE(first.empty()) << failure();
    ASSERT_TRUE(callrig::WaitUntil([&] { return bobsExtraWindow().find(" settings at ") != std::string::npos; }, 60s))
        << bobWindows() << failure();

    // 2. bob's own window of the camera shows its picture, blue; no snap-in or pop-out, and no
    // "Restart camera" while the camera works (the link comes with a camera's trouble only).
    QColor ownSeen;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            Rect picture;
            if (!CallWindowPicture(bobsExtraWindow(), picture.x, picture.y, picture.w, picture.h) || picture.w < 40)
                return false;
            ownSeen = MeanColourOf(bobDisplay, picture);
            return PlainlyBlue(ownSeen);
        },
        60s))
        << ownSeen.name().toStdString() << "\n" << bobsExtraWindow() << failure();
    {
        const std::string own = bobsExtraWindow();
        EXPECT_EQ(own.find(" dock at "), std::string::npos) << own;
        EXPECT_EQ(own.find(" undock at "), std::string::npos) << own;
        EXPECT_EQ(own.find(" restart camera at "), std::string::npos) << own;
    }
    // Its settings menu, and the Switch Camera submenu there: each camera named by the feed
    // it serves, the main one, the labelled one by its label, the unlabelled one by number.
    const auto openBobsMenu = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            RaiseWindowsOf(bobDisplay, bob.Pid());
            if (ClickWhere(bobDisplay, bobsExtraWindow(), " settings at ") &&
                callrig::WaitUntil([&] { return bobMenus().find("\"Delete Camera\" at ") != std::string::npos; }, 10s))
                return true;
            StrikeKey(bobDisplay, "Escape");
        }
        return false;
    };
    ASSERT_TRUE(openBobsMenu()) << bobsExtraWindow() << "\n" << bobMenus() << failure();
    {
        const std::vector<std::string> texts = MenuTexts(bobMenus());
        for (const char* entry : {"Switch Camera", "Disable Camera", "Delete Camera"})
            EXPECT_NE(std::find(texts.begin(), texts.end(), entry), texts.end()) << entry << "\n" << bobMenus();
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find("Snap in"), std::string::npos) << bobMenus();
            EXPECT_EQ(text.find("Pop out"), std::string::npos) << bobMenus();
        }
    }
    int x = 0, y = 0;
    ASSERT_TRUE(MenuEntryCentre(bobMenus(), "Switch Camera", x, y)) << bobMenus();
    ASSERT_TRUE(MovePointerTo(bobDisplay, x, y));
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return bobMenus().find("\"[Main Cam] Test Pattern (red)\" at ") != std::string::npos; }, 20s))
        << bobMenus();
    {
        const std::string menus = bobMenus();
        for (const char* label : {"[Main Cam] Test Pattern (red)", "[Blue Cam] Test Pattern (blue)", "[Aux Cam 2] Test Pattern (green)"})
            EXPECT_NE(menus.find(std::string("\"") + label + "\" at "), std::string::npos) << label << "\n" << menus;
    }
    // The camera the window's feed takes is the checked one.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string checks = NewestLineWith(bobLog(), "Menu checks:");
            return checks.find("\"[Blue Cam] Test Pattern (blue)\";") != std::string::npos &&
                   checks.find("Test Pattern (red)") == std::string::npos && checks.find("Test Pattern (green)") == std::string::npos;
        },
        10s))
        << NewestLineWith(bobLog(), "Menu checks:");
    KeepScreenshot(bobDisplay, "merged-extra-camera-bob-switch-menu.png");
    PressKey(bobDisplay, "Escape", 2);
    ASSERT_TRUE(callrig::WaitUntil([&] { return bobMenus().find("Menus: none") != std::string::npos; }, 10s)) << bobMenus();

    // 3. alice stops the camera. Her window of it shows in bob's group without its bar (a tile
    // takes a window's picture only), so its "Remove Camera" is not offered there; the Cameras
    // menu shows the camera checked while it reaches her, and choosing it asks bob's program to
    // stop it: bob's program logs the feed off and stops it, alice's side drops its track, and
    // her window of it leaves bob's group (bob's later offers no longer name its sources).
    EXPECT_EQ(GroupFeed(bobsGroup(), 1).find(" settings at "), std::string::npos) << bobsGroup();
    ASSERT_TRUE(openCameras()) << bobsGroup() << "\n" << aliceMenus() << failure();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return NewestLineWith(aliceLog(), "Menu checks:").find("\"Blue Cam\";") != std::string::npos; }, 10s))
        << NewestLineWith(aliceLog(), "Menu checks:");
    KeepScreenshot(display, "merged-extra-camera-stop-menu.png");
    const size_t bobBeforeStop = bobLog().size();
    ASSERT_TRUE(ClickMenuEntry(display, aliceMenus, "Blue Cam")) << aliceMenus();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return std::regex_search(bobLog().substr(bobBeforeStop),
                                     std::regex("OnRemoteCameraSelect: feed 1 off by " + UidOf("alice")));
        },
        60s))
        << failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return bobsExtraWindow().empty(); }, 60s)) << bobWindows() << failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return aliceDrops(first); }, 60s)) << failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return GroupFeed(bobsGroup(), 1).empty(); }, 60s)) << bobsGroup() << failure();
    KeepScreenshot(display, "merged-extra-camera-stopped.png");

    // bob switches the camera on again himself: his own camera window's settings menu, "Add
    // Another Camera", the blue one (listed by its feed's label); his window of it opens.
    const auto bobSwitchesOn = [&] {
        bool on = false;
        for (int attempt = 0; attempt < 3 && !on; ++attempt) {
            RaiseWindowsOf(bobDisplay, bob.Pid());
            const std::string own = CallWindowEntry(bobWindows(), " local bob feed 0");
            int ex = 0, ey = 0;
            on = ClickWhere(bobDisplay, own, " settings at ") &&
                 callrig::WaitUntil([&] { return MenuEntryCentre(bobMenus(), "Add Another Camera", ex, ey); }, 10s) &&
                 MovePointerTo(bobDisplay, ex, ey) &&
                 callrig::WaitUntil([&] { return MenuEntryCentre(bobMenus(), "[Blue Cam] Test Pattern (blue)", ex, ey); }, 10s) &&
                 ClickExactEntry(bobDisplay, bobMenus, "[Blue Cam] Test Pattern (blue)") &&
                 callrig::WaitUntil([&] { return bobsExtraWindow().find(" settings at ") != std::string::npos; }, 60s);
            if (!on) PressKey(bobDisplay, "Escape", 3);
        }
        return on;
    };

    // Disable Camera in bob's window of it: his program switches the camera off and the
    // window goes.
    ASSERT_TRUE(bobSwitchesOn()) << bobWindows() << "\n" << bobMenus() << failure();
    KeepScreenshot(bobDisplay, "merged-extra-camera-bob-on-again.png");
    // The window has just opened: on busy cores it can still be placed while its first menu is
    // open, which closes the menu before the entry is reached; the menu is opened again then.
    bool disabled = false;
    for (int attempt = 0; attempt < 3 && !disabled; ++attempt) {
        ASSERT_TRUE(openBobsMenu()) << bobsExtraWindow() << "\n" << bobMenus() << failure();
        disabled = ClickMenuEntry(bobDisplay, bobMenus, "Disable Camera");
        if (!disabled) {
            PressKey(bobDisplay, "Escape", 2);
            callrig::WaitUntil([&] { return bobMenus().find("Menus: none") != std::string::npos; }, 10s);
        }
    }
    ASSERT_TRUE(disabled) << bobMenus();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return bobLog().find("Local extra camera window feed 1: disable camera") != std::string::npos; }, 30s))
        << failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return bobsExtraWindow().empty(); }, 60s)) << bobWindows() << failure();
    KeepScreenshot(bobDisplay, "merged-extra-camera-bob-disabled.png");

    // On again, and Delete Camera: the camera leaves bob's settings, his window of it goes,
    // and what bob offers alice no longer holds it.
    ASSERT_TRUE(bobSwitchesOn()) << bobWindows() << "\n" << bobMenus() << failure();
    ASSERT_TRUE(openBobsMenu()) << bobsExtraWindow() << "\n" << bobMenus() << failure();
    const size_t aliceBeforeDelete = aliceLog().size();
    ASSERT_TRUE(ClickMenuEntry(bobDisplay, bobMenus, "Delete Camera")) << bobMenus();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return bobLog().find("Local extra camera window feed 1: delete camera") != std::string::npos; }, 30s))
        << failure();
    EXPECT_TRUE(callrig::WaitUntil([&] { return bobsExtraWindow().empty(); }, 60s)) << bobWindows() << failure();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string since = aliceLog().substr(aliceBeforeDelete);
            const std::string update = NewestLineWith(since, "UpdateRemoteCameraUI");
            return std::regex_search(since, std::regex("UpdateRemoteCameraUI " + UidOf("bob") + " Feeds: ")) &&
                   update.find("Blue Cam") == std::string::npos;
        },
        60s))
        << failure();
    KeepScreenshot(display, "merged-extra-camera-deleted.png");
    KeepScreenshot(bobDisplay, "merged-extra-camera-bob-deleted.png");

    std::ofstream(leaveFile) << "leave";
    callrig::Quit(bob);
    callrig::Quit(alice);
}

}  // namespace merged_extra_cameras_test
