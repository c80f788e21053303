// The merged meeting windows of a remote-observer meeting, through the real program on the
// test's X server: alice starts a meeting of that kind on the bridge and four bots join it.
// Her merged window 0 shows the four participants as tiles inside it, none over another, and
// carries the call controls; "Spotlight View" puts one participant large; a tile's pop-out
// button moves that participant into window 1, which has no call controls, and the group's
// snap-in there takes him back and window 1 goes; the bridge is asked for each participant's
// feed at its tile's height, the spotlit one's without limit and on stage; a spotlit
// participant's group opens his one-to-one chat beside his video and a line typed there
// reaches him; the window's resize grip, dragged for 2 s, grows the window and its layout is
// stored once it rests; her own camera's window offers to end the meeting for all from its
// close button; the tool bar's More menu offers Mute All to
// the moderator; her leave button, as an owner's, offers to end the meeting for all, which
// destroys the room and closes the merged windows. Pictures of each state go to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceRig/MeetingShareSupport.h"
#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"

namespace merged_windows_test {

using namespace std::chrono_literals;
using namespace zumiproc;
using namespace meeting_share;

// The part of a "Merged windows:" line that describes window `key`.
std::string WindowPart(const std::string& line, const std::string& key) {
    const size_t at = line.find("[window " + key + " ");
    if (at == std::string::npos) return {};
    return line.substr(at, line.find(']', at) - at);
}

bool WindowBox(const std::string& part, Box& out) {
    std::smatch m;
    if (!std::regex_search(part, m, std::regex(R"re( shown at (-?\d+),(-?\d+),(\d+),(\d+))re"))) return false;
    out = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    return true;
}

std::map<std::string, Box> Groups(const std::string& part) {
    std::map<std::string, Box> out;
    static const std::regex group(R"re(; group (\w+) at (-?\d+),(-?\d+),(\d+),(\d+))re");
    for (std::sregex_iterator it(part.begin(), part.end(), group), end; it != end; ++it)
        out[(*it)[1]] = {std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5])};
    return out;
}

// The group entry of `user` inside a window part.
std::string GroupPart(const std::string& part, const std::string& user) {
    const size_t at = part.find("; group " + user + " ");
    if (at == std::string::npos) return {};
    const size_t end = part.find("; group ", at + 1);
    return part.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Whether a receive-constraints message of alice (no bot's nick) names every `bots` feed.
bool AliceConstraintsNaming(const Json::Value& e, const std::vector<std::string>& bots) {
    if (e["kind"] != "bridge-in" || e["message"]["colibriClass"] != "ReceiverVideoConstraints") return false;
    for (const std::string& bot : bots)
        if (e["sender"] == bot || !e["message"]["constraints"].isMember(bot + "-v0")) return false;
    return true;
}

// What the bridge told alice (no bot) of the sources it forwards to her from event `from` on,
// for a failure's message.
std::string ForwardedToAlice(const std::vector<Json::Value>& events, size_t from, const std::vector<std::string>& bots) {
    std::string shown;
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    for (size_t i = from; i < events.size(); ++i) {
        const Json::Value& e = events[i];
        if (e["kind"] == "bridge-out" && e["message"]["colibriClass"] == "ForwardedSources" &&
            std::find(bots.begin(), bots.end(), e["to"].asString()) == bots.end())
            shown += Json::writeString(compact, e) + "\n";
    }
    return shown.substr(shown.size() > 3000 ? shown.size() - 3000 : 0);
}

// The last receive-constraints message the bridge got, for a failure's message.
std::string LastConstraints(const std::vector<Json::Value>& events) {
    std::string shown;
    for (const Json::Value& e : events)
        if (e["kind"] == "bridge-in" && e["message"]["colibriClass"] == "ReceiverVideoConstraints")
            shown = e.toStyledString();
    return shown;
}

bool OnStage(const Json::Value& message, const std::string& source) {
    for (const Json::Value& s : message["onStageSources"])
        if (s == source) return true;
    return false;
}

// Types `text` (lower-case letters and spaces) as the keyboard does, to the focused window.
bool StrikeText(const std::string& display, const std::string& text) {
    for (const char c : text)
        if (!StrikeKey(display, c == ' ' ? std::string("space") : std::string(1, c))) return false;
    return true;
}

int CountLinesWith(const std::string& log, const std::string& needle) {
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

TEST(ZumiMergedWindows, FourParticipantsTileInWindowZeroAndOnePopsOutAndSnapsBackIn) {
    const std::vector<std::string> bots = {"carol", "dave", "erin", "frank"};
    confrig::ConferenceRig rig({.accounts = {"alice", "carol", "dave", "erin", "frank"},
                                .standInArgs = {},
                                .prosodyModules = {"private"},
                                .hostConfig = {}});
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    Home aliceHome;
    const std::string leaveFile = aliceHome.dir + "/leave-meeting";
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    // Her own camera's window (outside the merged windows in this kind) at the bottom left,
    // below the merged window, its top bar on the screen.
    std::vector<std::string> aliceEnv = desktop.Environment(
        service, 48,
        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=-340,860", "ZUMI_TEST_MERGED_WINDOWS=1",
         "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING_MODE=2",
         "ZUMI_TEST_MEETING_LEAVE=" + leaveFile, "ZUMI_TEST_MENUS=1"});
    Child alice(aliceHome, aliceArgs, aliceEnv);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto merged = [&] { return NewestLineWith(aliceLog(), "Merged windows:"); };

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(aliceLog(), 80) << rig.Logs();
    const char* colours[] = {"00ff00", "0000ff", "ffff00", "ff00ff"};
    for (size_t i = 0; i < bots.size(); ++i)
        // carol and dave are watched: they announce the monitored mode.
        rig.AddBot({.user = bots[i], .colour = colours[i], .tone = 500 + 100 * int(i), .room = room,
                    .extraArgs = i < 2 ? std::vector<std::string>{"--mode", "monitored"} : std::vector<std::string>{}});

    // Window 0: four groups, each inside the window, none over another; the call controls.
    Box window;
    std::map<std::string, Box> groups;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string part = WindowPart(merged(), "0");
            groups = Groups(part);
            return WindowBox(part, window) && groups.size() == 4 && part.find(" controls") != std::string::npos;
        },
        240s))
        << merged() << "\n" << LastLinesOf(aliceLog(), 120) << rig.Logs();
    for (const auto& [user, box] : groups) {
        EXPECT_TRUE(box.Inside(window)) << user << " " << merged();
        EXPECT_NEAR(double(box.w) / box.h, 1.1, 0.05) << user;
        for (const auto& [other, second] : groups)
            if (other != user) {
                EXPECT_FALSE(box.Meets(second)) << user << " / " << other;
            }
    }
    EXPECT_GT(KeepScreenshot(display, "merged-window-four-tiles.png").distinctColours, 4);
    // One screen: no other screen to spread participants over, so no "Auto Popout".
    EXPECT_EQ(WindowPart(merged(), "0").find(" auto popout at "), std::string::npos) << merged();
    // The bridge is asked for each participant's feed at its tile's height, none on stage.
    Json::Value tiles;
    EXPECT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            if (!AliceConstraintsNaming(e, bots)) return false;
            for (const std::string& bot : bots)
                if (e["message"]["constraints"][bot + "-v0"]["maxHeight"].asInt() <= 0 || OnStage(e["message"], bot + "-v0"))
                    return false;
            return true;
        },
        60s, &tiles))
        << LastConstraints(rig.StandInEvents());

    // Spotlight View: one participant large.
    RaiseWindowsOf(display, alice.Pid(), window.x, window.y, window.w, window.h);
    ASSERT_TRUE(ClickWhere(display, WindowPart(merged(), "0"), " spotlight view at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return std::regex_search(WindowPart(merged(), "0"), std::regex(" mode 2 spotlight \"[^\"]+\"")); }, 30s))
        << merged();
    KeepScreenshot(display, "merged-window-spotlight.png");

    // Back to tiles; then dave's tile: the pointer over it shows its button bar, and its pop-out
    // moves him into window 1, without the call controls, spotlit there.
    ASSERT_TRUE(ClickWhere(display, WindowPart(merged(), "0"), " tile view at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil([&] { return WindowPart(merged(), "0").find(" mode 0 ") != std::string::npos; }, 30s))
        << merged();
    const Box dave = Groups(WindowPart(merged(), "0"))["dave"];
    ASSERT_GT(dave.w, 0) << merged();
    ASSERT_TRUE(MovePointerTo(display, dave.x + dave.w / 2, dave.y + dave.h / 2));
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return GroupPart(WindowPart(merged(), "0"), "dave").find(" tile popout at ") != std::string::npos; }, 30s))
        << merged();
    ASSERT_TRUE(ClickWhere(display, GroupPart(WindowPart(merged(), "0"), "dave"), " tile popout at ")) << merged();
    std::string popped;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            popped = WindowPart(merged(), "1");
            return popped.find(" shown at ") != std::string::npos && Groups(popped).count("dave") == 1;
        },
        30s))
        << merged();
    EXPECT_EQ(popped.find(" controls"), std::string::npos) << popped;
    EXPECT_NE(GroupPart(popped, "dave").find(" spotlit"), std::string::npos) << popped;
    EXPECT_EQ(Groups(WindowPart(merged(), "0")).size(), 3u) << merged();
    KeepScreenshot(display, "merged-window-popped-out.png");

    // The group's snap-in in window 1 (just raised over window 0, at its place): dave is back
    // in window 0 and window 1 is gone.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return GroupPart(WindowPart(merged(), "1"), "dave").find(" snapin at ") != std::string::npos; }, 30s))
        << merged();
    ASSERT_TRUE(ClickWhere(display, GroupPart(WindowPart(merged(), "1"), "dave"), " snapin at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string line = merged();
            return WindowPart(line, "1").empty() && Groups(WindowPart(line, "0")).size() == 4;
        },
        30s))
        << merged();
    KeepScreenshot(display, "merged-window-snapped-in.png");

    // Spotlight View puts carol (the smallest address) large; with the pointer over her the bar
    // of a monitored participant offers "Control"; taking it makes her the one alice controls
    // (her group's border pulses), and "Exit Control" brings "Control" back.
    ASSERT_TRUE(ClickWhere(display, WindowPart(merged(), "0"), " spotlight view at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return GroupPart(WindowPart(merged(), "0"), "carol").find(" spotlit") != std::string::npos; }, 30s))
        << merged();
    const Box carol = Groups(WindowPart(merged(), "0"))["carol"];
    const auto carolPart = [&] { return GroupPart(WindowPart(merged(), "0"), "carol"); };
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            // Each move counts as the user's activity: the bar shows for 3 s after it.
            MovePointerTo(display, carol.x + carol.w / 2 + std::rand() % 20, carol.y + carol.h / 2);
            return carolPart().find(" control at ") != std::string::npos;
        },
        30s))
        << merged();
    ASSERT_TRUE(ClickWhere(display, carolPart(), " control at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil([&] { return carolPart().find(" controlled") != std::string::npos; }, 30s))
        << merged();
    KeepScreenshot(display, "merged-window-control.png");
    // alice's room presence names carol as the participant she interacts with.
    EXPECT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            const std::string xml = e["xml"].asString();
            // The record writes elements with namespace prefixes of its own ("<ns0:interact>").
            return e["kind"] == "presence" && xml.find("type=\"observer\"") != std::string::npos &&
                   xml.find("interact>carol@") != std::string::npos;
        },
        30s))
        << [&] {
               std::string shown;
               for (const Json::Value& e : rig.StandInEvents())
                   if (e["kind"] == "presence" && e["sender"].asString().find("carol") == std::string::npos)
                       shown += e["sender"].asString() + ": " + e["xml"].asString() + "\n";
               return shown.substr(shown.size() > 3000 ? shown.size() - 3000 : 0);
           }() << LastLinesOf(aliceLog(), 40);
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            MovePointerTo(display, carol.x + carol.w / 2 + std::rand() % 20, carol.y + carol.h / 2);
            return carolPart().find(" exit control at ") != std::string::npos;
        },
        30s))
        << merged();
    ASSERT_TRUE(ClickWhere(display, carolPart(), " exit control at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            MovePointerTo(display, carol.x + carol.w / 2 + std::rand() % 20, carol.y + carol.h / 2);
            const std::string part = carolPart();
            return part.find(" controlled") == std::string::npos && part.find(" control at ") != std::string::npos;
        },
        30s))
        << merged();

    // carol in the spotlight: her feed is asked without limit and on stage, the others' at the
    // height of their tiles beside her.
    EXPECT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            if (!AliceConstraintsNaming(e, bots)) return false;
            const Json::Value& m = e["message"];
            return m["constraints"]["carol-v0"]["maxHeight"].asInt() == -1 && OnStage(m, "carol-v0") &&
                   m["constraints"]["dave-v0"]["maxHeight"].asInt() > 0 && !OnStage(m, "dave-v0");
        },
        60s))
        << LastConstraints(rig.StandInEvents());

    // The bridge goes on forwarding her video to alice once asked for it without limit (not
    // "nothing"). Asked by alice's newest constraints, which may be older than this spotlight:
    // she sends what her windows ask at most once a second, and none when it equals what she
    // sent last. The tiles, the pop-out and the snap-in since the first spotlight (of carol
    // too) can all pass within that second, and the bridge then still holds the first
    // spotlight's constraints, which are this one's.
    const auto newestAliceConstraints = [&](const std::vector<Json::Value>& events) {
        size_t newest = events.size();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i]["kind"] == "bridge-in" && events[i]["message"]["colibriClass"] == "ReceiverVideoConstraints" &&
                std::find(bots.begin(), bots.end(), events[i]["sender"].asString()) == bots.end())
                newest = i;
        return newest;
    };
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::vector<Json::Value>& events = rig.StandInEvents();
            const size_t asked = newestAliceConstraints(events);
            if (asked == events.size() || !AliceConstraintsNaming(events[asked], bots) ||
                events[asked]["message"]["constraints"]["carol-v0"]["maxHeight"].asInt() != -1)
                return false;
            for (size_t i = asked + 1; i < events.size(); ++i) {
                const Json::Value& e = events[i];
                if (e["kind"] == "bridge-out" && e["message"]["colibriClass"] == "ForwardedSources" &&
                    std::find(bots.begin(), bots.end(), e["to"].asString()) == bots.end())
                    for (const Json::Value& source : e["message"]["forwardedSources"])
                        if (source == "carol-v0") return true;
            }
            return false;
        },
        30s))
        << [&] {
               const std::vector<Json::Value>& events = rig.StandInEvents();
               const size_t asked = newestAliceConstraints(events);
               return asked == events.size() ? std::string("no constraints of alice\n")
                                             : events[asked].toStyledString() + ForwardedToAlice(events, asked, bots);
           }()
        << [&] {
               std::string shown;
               std::istringstream in(aliceLog());
               for (std::string line; std::getline(in, line);)
                   if (line.find("ReceiverVideoConstraints") != std::string::npos ||
                       line.find("BridgeChannel") != std::string::npos)
                       shown += line.substr(0, 400) + "\n";
               return shown.substr(shown.size() > 6000 ? shown.size() - 6000 : 0);
           }();

    // carol's in-call chat: her group's chat button opens the conversation beside her video
    // (the window grows to hold both); a line typed there and sent with Return reaches her.
    ASSERT_TRUE(callrig::WaitUntil([&] { return carolPart().find(" chat at ") != std::string::npos; }, 30s))
        << merged();
    ASSERT_TRUE(ClickWhere(display, carolPart(), " chat at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil([&] { return carolPart().find(" chat input at ") != std::string::npos; }, 30s))
        << merged() << "\n" << LastLinesOf(aliceLog(), 40);
    EXPECT_EQ(carolPart().find(" chat at "), std::string::npos) << carolPart();
    ASSERT_TRUE(ClickWhere(display, carolPart(), " chat input at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil([&] { return carolPart().find(" focused chat input") != std::string::npos; }, 30s))
        << merged();
    ASSERT_TRUE(StrikeText(display, "hello carol"));
    ASSERT_TRUE(StrikeKey(display, "Return"));
    EXPECT_TRUE(rig.WaitForBot(
        "carol",
        [](const Json::Value& e) {
            return e["event"] == "message" && e["type"] == "chat" &&
                   e["xml"].asString().find("hello carol</") != std::string::npos &&
                   e["sender"].asString().rfind("alice@", 0) == 0;
        },
        60s))
        << LastLinesOf(aliceLog(), 40);
    KeepScreenshot(display, "merged-window-chat.png");

    // The window's resize grip, dragged for 2 s as a hand would: the window grows with it and
    // its layout is stored once it rests, not at every step.
    Box before;
    ASSERT_TRUE(WindowBox(WindowPart(merged(), "0"), before)) << merged();
    const std::string stored = "Merged window layout stored: clusterWindow0";
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            MovePointerTo(display, before.x + before.w - 30 - std::rand() % 10, before.y + before.h / 2);
            return WindowPart(merged(), "0").find(" grip at ") != std::string::npos;
        },
        30s))
        << merged();
    int gripX = 0, gripY = 0;
    {
        std::smatch m;
        const std::string part = WindowPart(merged(), "0");
        ASSERT_TRUE(std::regex_search(part, m, std::regex(R"re( grip at (\d+),(\d+))re"))) << part;
        gripX = std::stoi(m[1]);
        gripY = std::stoi(m[2]);
    }
    const int storesBefore = CountLinesWith(aliceLog(), stored);
    ASSERT_TRUE(MovePointerTo(display, gripX, gripY));
    ASSERT_TRUE(SetPointerButton(display, true));
    const auto dragStart = std::chrono::steady_clock::now();
    // The whole way (100 steps) and at least 2 s: a busy machine that wakes the loop late
    // would otherwise end the drag short of the width the check wants.
    for (int step = 1; step <= 100 || std::chrono::steady_clock::now() - dragStart < 2s; ++step) {
        MovePointerTo(display, gripX + std::min(step, 100), gripY + std::min(step, 100) / 2);
        std::this_thread::sleep_for(20ms);  // the hand's pace, not a wait for the program
    }
    ASSERT_TRUE(SetPointerButton(display, false));
    Box after;
    // Stored once the window rests: a busy machine can pause the drag long enough for a store
    // on the way, so the wait is for the store of the size the window ends with.
    const auto storedSize = [&] { return " size " + std::to_string(after.w) + "x" + std::to_string(after.h); };
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return WindowBox(WindowPart(merged(), "0"), after) && after.w >= before.w + 50 &&
                   CountLinesWith(aliceLog(), stored) > storesBefore &&
                   NewestLineWith(aliceLog(), stored).find(storedSize()) != std::string::npos;
        },
        30s))
        << NewestLineWith(aliceLog(), stored) << " / " << merged() << "\n" << LastLinesOf(aliceLog(), 40);
    EXPECT_GT(after.h, before.h) << merged();
    EXPECT_LE(CountLinesWith(aliceLog(), stored) - storesBefore, 2) << LastLinesOf(aliceLog(), 60);
    KeepScreenshot(display, "merged-window-resized.png");

    // The tool bar's More menu: alice, the room's first participant, is its moderator, so in
    // this kind it offers Mute All before the statistics.
    ASSERT_TRUE(ClickWhere(display, WindowPart(merged(), "0"), " more at ")) << merged();
    std::string menu;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string part = WindowPart(merged(), "0");
            const size_t at = part.find(" menu clusterMoreMenu");
            menu = at == std::string::npos ? std::string() : part.substr(at);
            return menu.find("item \"Network Statistics...\"") != std::string::npos;
        },
        30s))
        << merged();
    EXPECT_NE(menu.find("item \"Mute All\""), std::string::npos) << menu;
    EXPECT_LT(menu.find("item \"Mute All\""), menu.find("item \"Network Statistics...\"")) << menu;
    ASSERT_TRUE(PressKey(display, "Escape"));
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return WindowPart(merged(), "0").find(" menu clusterMoreMenu") == std::string::npos; }, 30s))
        << merged();

    // Her own camera's window stands outside the merged windows in this kind: its close button
    // asks whether to minimise it, leave or, as she owns the meeting, end it for all.
    const auto ownWindow = [&] {
        const std::string line = NewestLineWith(aliceLog(), "Video windows:");
        const size_t at = line.find(" local alice feed 0 ");
        if (at == std::string::npos) return std::string();
        const size_t end = std::min(line.find(" remote ", at + 1), line.find(" local ", at + 1));
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    Box own;
    {
        std::smatch m;
        const std::string part = ownWindow();
        ASSERT_TRUE(std::regex_search(part, m, std::regex(R"re( picture (-?\d+),(-?\d+),(\d+),(\d+))re")))
            << NewestLineWith(aliceLog(), "Video windows:");
        own = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    }
    // The grown merged window may lie over its top: it goes on top, as a click into it would.
    RaiseWindowsOf(display, alice.Pid(), own.x, own.y, std::min(own.w, 1280 - own.x), std::min(own.h, 1024 - own.y));
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            MovePointerTo(display, own.x + own.w / 2 + std::rand() % 20, own.y + 40);
            return ownWindow().find(" close window at ") != std::string::npos;
        },
        30s))
        << ownWindow();
    ASSERT_TRUE(ClickWhere(display, ownWindow(), " close window at ")) << ownWindow();
    const auto menus = [&] { return NewestLineWith(aliceLog(), "Menus:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return menus().find("\"End Meeting For All\"") != std::string::npos; }, 30s))
        << menus() << "\n" << ownWindow();
    EXPECT_LT(menus().find("\"Minimize\""), menus().find("\"Leave Meeting\"")) << menus();
    EXPECT_LT(menus().find("\"Leave Meeting\""), menus().find("\"End Meeting For All\"")) << menus();
    KeepScreenshot(display, "merged-window-own-camera-close-menu.png");
    ASSERT_TRUE(StrikeKey(display, "Escape"));
    ASSERT_TRUE(callrig::WaitUntil([&] { return menus().find("Menus: none") != std::string::npos; }, 30s)) << menus();

    // As an owner of the meeting, her red button asks whether to leave or to end the meeting
    // for all; ending it destroys the conference room, which every occupant (the focus among
    // them) learns, and her own meeting end closes every merged window.
    ASSERT_TRUE(ClickWhere(display, WindowPart(merged(), "0"), " leave at ")) << merged();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return WindowPart(merged(), "0").find("item \"End Meeting For All\" at ") != std::string::npos; }, 30s))
        << merged() << "\n" << LastLinesOf(aliceLog(), 150);
    EXPECT_NE(WindowPart(merged(), "0").find("item \"Leave Meeting\" at "), std::string::npos) << merged();
    KeepScreenshot(display, "merged-window-leave-menu.png");
    ASSERT_TRUE(ClickWhere(display, WindowPart(merged(), "0"), "item \"End Meeting For All\" at ")) << merged();
    EXPECT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            const std::string xml = e["xml"].asString();
            return e["kind"] == "presence" && e["type"] == "unavailable" &&
                   e["sender"].asString().rfind(room, 0) == 0 && xml.find("destroy") != std::string::npos;
        },
        60s))
        << LastLinesOf(aliceLog(), 60);
    EXPECT_TRUE(callrig::WaitUntil([&] { return merged().find("Merged windows: none") != std::string::npos; }, 60s))
        << merged() << "\n" << LastLinesOf(aliceLog(), 60);
    if (merged().find("Merged windows: none") == std::string::npos) std::ofstream(leaveFile) << "leave";
    KeepScreenshot(display, "merged-window-meeting-ended.png");
    callrig::Quit(alice);
}

// The users of a window part's groups in the order the window lists them (its group map's,
// ascending user id).
std::vector<std::string> GroupOrder(const std::string& part) {
    std::vector<std::string> out;
    static const std::regex group(R"re(; group (\w+) )re");
    for (std::sregex_iterator it(part.begin(), part.end(), group), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

// Pixels of `picture` within 40 of `rgb` in each channel (a bot's test pattern through the codec).
int PixelsNear(const QImage& picture, QRgb rgb) {
    int n = 0;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) {
            const QRgb p = picture.pixel(x, y);
            if (std::abs(qRed(p) - qRed(rgb)) < 40 && std::abs(qGreen(p) - qGreen(rgb)) < 40 &&
                std::abs(qBlue(p) - qBlue(rgb)) < 40)
                ++n;
        }
    return n;
}

// On two screens side by side (left 0,0, right 1280,0, each 1280 x 1024): window 0 on the left
// offers "Auto Popout", which moves the participant with the smallest id into window 1 on the
// free (right) screen, centred there and maximised, spotlit, without the call controls; when
// window 0 goes while window 1 lives (its last participant left the meeting), window 1 takes
// the call controls. Pictures of both screens at each step go to TEST_ARTEFACT_DIR.
TEST(ZumiMergedWindowsTwoScreens, AutoPopoutFillsTheFreeScreenWhichTakesTheControlsWhenWindowZeroGoes) {
    const std::map<std::string, QRgb> bots = {{"carol", qRgb(0, 255, 0)}, {"dave", qRgb(0, 0, 255)}};
    confrig::ConferenceRig rig(
        {.accounts = {"alice", "carol", "dave"}, .standInArgs = {}, .prosodyModules = {"private"}, .hostConfig = {}});
    SignedInDesktop desktop(zumi_test::PrivateXServer::TwoScreens{});
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    const Box left{0, 0, 1280, 1024}, right{1280, 0, 1280, 1024};
    XmppSignInService service(rig.prosody());
    Home aliceHome;
    const std::string leaveFile = aliceHome.dir + "/leave-meeting";
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    // Her own camera's window at the bottom left, below window 0.
    std::vector<std::string> aliceEnv = desktop.Environment(
        service, 46,
        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=-340,860", "ZUMI_TEST_MERGED_WINDOWS=1",
         "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING_MODE=2",
         "ZUMI_TEST_MEETING_LEAVE=" + leaveFile});
    Child alice(aliceHome, aliceArgs, aliceEnv);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto merged = [&] { return NewestLineWith(aliceLog(), "Merged windows:"); };
    const auto keepScreens = [&](const std::string& name) {
        EXPECT_TRUE(KeepPicture(GrabScreen(display, left.x, left.y, left.w, left.h), name + "-left.png"));
        EXPECT_TRUE(KeepPicture(GrabScreen(display, right.x, right.y, right.w, right.h), name + "-right.png"));
    };

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(aliceLog(), 80) << rig.Logs();
    int tone = 500;
    for (const auto& [bot, rgb] : bots) {
        char colour[7];
        std::snprintf(colour, sizeof colour, "%02x%02x%02x", qRed(rgb), qGreen(rgb), qBlue(rgb));
        rig.AddBot({.user = bot, .colour = colour, .tone = tone += 100, .room = room});
    }

    // Window 0 on the left screen with both participants and the call controls; with a second
    // screen free it offers "Auto Popout".
    std::string zero;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            zero = WindowPart(merged(), "0");
            return Groups(zero).size() == 2 && zero.find(" controls") != std::string::npos &&
                   zero.find(" auto popout at ") != std::string::npos;
        },
        240s))
        << merged() << "\n" << LastLinesOf(aliceLog(), 120) << rig.Logs();
    Box window;
    ASSERT_TRUE(WindowBox(zero, window)) << zero;
    EXPECT_TRUE(window.Inside(left)) << zero;
    EXPECT_NE(zero.find(" screen left"), std::string::npos) << zero;
    const std::vector<std::string> order = GroupOrder(zero);
    ASSERT_EQ(order.size(), 2u) << zero;
    const std::string moved = order[0], stays = order[1];
    keepScreens("merged-two-screens-before");

    RaiseWindowsOf(display, alice.Pid(), window.x, window.y, window.w, window.h);
    ASSERT_TRUE(ClickWhere(display, zero, " auto popout at ")) << zero;
    std::string one;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string line = merged();
            one = WindowPart(line, "1");
            return one.find(" shown at ") != std::string::npos && GroupOrder(one) == std::vector<std::string>{moved} &&
                   GroupOrder(WindowPart(line, "0")) == std::vector<std::string>{stays};
        },
        30s))
        << merged();
    Box popped;
    ASSERT_TRUE(WindowBox(one, popped)) << one;
    // Centred in the free screen's available area (no window manager here takes anything off
    // it), then maximised; spotlit there, and the controls stay with window 0.
    EXPECT_TRUE(popped.Inside(right)) << one;
    EXPECT_NEAR(popped.x + popped.w / 2, right.x + right.w / 2, 2) << one;
    EXPECT_NEAR(popped.y + popped.h / 2, right.y + right.h / 2, 2) << one;
    EXPECT_NE(one.find(" maximized"), std::string::npos) << one;
    EXPECT_NE(one.find(" screen right"), std::string::npos) << one;
    EXPECT_NE(GroupPart(one, moved).find(" spotlit"), std::string::npos) << one;
    EXPECT_EQ(one.find(" controls"), std::string::npos) << one;
    zero = WindowPart(merged(), "0");
    EXPECT_NE(zero.find(" controls"), std::string::npos) << zero;
    // One group left in window 0: nothing more to pop out.
    EXPECT_EQ(zero.find(" auto popout at "), std::string::npos) << zero;
    // The right screen shows the moved participant's picture, the left one the other's.
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return PixelsNear(GrabScreen(display, popped.x, popped.y, popped.w, popped.h), bots.at(moved)) > 2000 &&
                   PixelsNear(GrabScreen(display, window.x, window.y, window.w, window.h), bots.at(stays)) > 2000;
        },
        30s))
        << merged();
    keepScreens("merged-two-screens-auto-popout");

    // Window 0 goes while window 1 lives: its one participant leaves the meeting, and window 1
    // takes the call controls (its tool bar shows, inside it).
    rig.StopBot(stays);
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string line = merged();
            one = WindowPart(line, "1");
            return WindowPart(line, "0").empty() && one.find(" controls") != std::string::npos;
        },
        60s))
        << merged() << "\n" << LastLinesOf(aliceLog(), 60);
    int leaveX = 0, leaveY = 0;
    ASSERT_TRUE(PointAfter(one, " leave at ", leaveX, leaveY)) << one;
    ASSERT_TRUE(WindowBox(one, popped)) << one;
    EXPECT_TRUE((Box{leaveX, leaveY, 1, 1}.Inside(popped))) << one;
    EXPECT_EQ(GroupOrder(one), std::vector<std::string>{moved}) << one;
    keepScreens("merged-two-screens-window-one-controls");

    std::ofstream(leaveFile) << "leave";
    EXPECT_TRUE(callrig::WaitUntil([&] { return merged().find("Merged windows: none") != std::string::npos; }, 60s))
        << merged() << "\n" << LastLinesOf(aliceLog(), 60);
    callrig::Quit(alice);
}

// The mean colour of the middle half of `box` on `display`.
QColor MergedMeanColour(const std::string& display, const Box& box) {
    const QImage patch = GrabScreen(display, box.x + box.w / 4, box.y + box.h / 4, std::max(1, box.w / 2), std::max(1, box.h / 2));
    if (patch.isNull()) return {};
    return MeanColour(patch);
}

// Two real zumi in a remote-observer meeting: bob, on an X server of his own, joins alice's
// meeting by its room and shares a magenta window from his main window's More menu; the share
// reaches alice's merged window inside bob's group, its picture magenta there; the window
// going ends the share and takes it out of the group. The share is the first video track
// bob adds once the bridge's session is up, and goes out announced as a shared screen. It is
// added while the bridge session settles, so bob's own offer for it may lose to the focus's
// next offer (alice's camera in a new section, sent to him only): the share still goes out,
// on a section of its own in bob's next offer.
TEST(ZumiMergedWindowShare, AParticipantsSharedWindowShowsInHisGroupUntilItsShareEnds) {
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
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    const std::vector<std::string> aliceEnv = desktop.Environment(
        service, 48,
        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=-340,860", "ZUMI_TEST_MERGED_WINDOWS=1", "ZUMI_TEST_SHARES=1",
         "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING_MODE=2",
         "ZUMI_TEST_MEETING_LEAVE=" + leaveFile});
    Child alice(aliceHome, aliceArgs, aliceEnv);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto merged = [&] { return NewestLineWith(aliceLog(), "Merged windows:"); };
    const auto aliceShares = [&] { return NewestLineWith(aliceLog(), "Share windows:"); };

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(aliceLog(), 80) << rig.Logs();

    // bob joins the room on his own screen, where the window to share lies clear of his
    // main window's More button.
    MergedSolidWindow magenta(bobDisplay, "#ff00ff", "Magenta Board", "420x300+780+600");
    ASSERT_GT(magenta.pid, 0);
    Child bob(bobHome, BridgeMeetingArguments(service, "bob"), JoiningEnvironment(service, 49, bobDisplay, room, {}));
    const auto bobLog = [&] { return ReadLog(bobHome.Log()); };
    // Each program's lines about its tracks, sections and the bridge's sessions, from the start:
    // where a share goes missing, they tell on which side (the tails show only the end).
    const auto trackLines = [](const std::string& log) {
        static const std::regex about("AddTrack|section|exchange|source-add|source-remove|negotiation|session description");
        std::string lines;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, about)) lines += line + "\n";
        return LastLinesOf(lines, 60);
    };
    const auto failure = [&] {
        return "\n===== alice =====\n" + LastLinesOf(aliceLog(), 80) + "\n===== bob =====\n" + LastLinesOf(bobLog(), 80) +
               "\n===== alice's tracks =====\n" + trackLines(aliceLog()) + "\n===== bob's tracks =====\n" +
               trackLines(bobLog());
    };
    // A failed walk keeps both programs' logs and the bridge's record beside its pictures, at
    // once: on a crowded machine the hang watch may end the case before it gets further.
    const auto keepLogs = [&] {
        const char* dir = std::getenv("TEST_ARTEFACT_DIR");
        if (!dir) return;
        for (const auto& [home, name] : {std::pair{&aliceHome, "alice"}, std::pair{&bobHome, "bob"}}) {
            std::ofstream(std::string(dir) + "/merged-window-share-" + name + ".log") << ReadLog(home->Log());
            // A program that crashed and was restarted left a dump of its threads.
            std::error_code error;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(home->dir, error))
                if (entry.path().extension() == ".dmp")
                    std::filesystem::copy_file(entry.path(),
                                               std::string(dir) + "/merged-window-share-" + name + "-" +
                                                   entry.path().filename().string(),
                                               std::filesystem::copy_options::overwrite_existing, error);
        }
        std::ofstream(std::string(dir) + "/merged-window-share-bridge.jsonl")
            << zumi_test::ReadFile(rig.folder() + "/standin.jsonl");
        std::ofstream(std::string(dir) + "/merged-window-share-bridge.log") << rig.Logs();
    };

    // bob's group in alice's window 0.
    ASSERT_TRUE(callrig::WaitUntil([&] { return !GroupPart(WindowPart(merged(), "0"), "bob").empty(); }, 240s))
        << merged() << failure() << rig.Logs();
    KeepScreenshot(display, "merged-window-share-before.png");

    // bob: More → Call / Meeting → Share Application → the magenta window.
    const auto bobMenus = [&] { return NewestLineWith(bobLog(), "Menus:"); };
    const auto bobSharing = [&] { return NewestLineWith(bobLog(), "Share frames:").find(" feed ") != std::string::npos; };
    ASSERT_TRUE(ShareFromMoreMenu(bobDisplay, bob.Pid(), bobLog, "Magenta Board", bobSharing))
        << NewestLineWith(bobLog(), "Main window: page") << "\n" << bobMenus() << "\n"
        << NewestLineWith(bobLog(), "Share frames:") << failure();
    KeepScreenshot(bobDisplay, "merged-window-share-bob.png");

    // alice: the share in bob's group, its picture inside the group and magenta.
    Box group, picture;
    QColor seen;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string part = GroupPart(WindowPart(merged(), "0"), "bob");
            if (!MergedRectAfter(part, " at ", group) || !MergedRectAfter(part, " picture ", picture)) return false;
            Box shown;
            // The share window's picture, fitted to the frames' size, where the group shows it.
            if (!MergedRectAfter(aliceShares(), " picture ", shown) || aliceShares().find(" docked in ") == std::string::npos)
                return false;
            if (!picture.Inside(group) || !shown.Inside(picture)) return false;
            seen = MergedMeanColour(display, shown);
            return seen.red() > 200 && seen.blue() > 200 && seen.green() < 60;
        },
        120s))
        << "seen " << seen.name().toStdString() << "\n" << merged() << "\n" << aliceShares() << failure();
    KeepScreenshot(display, "merged-window-share-in-group.png");
    if (HasFailure()) {
        // Ended here, while the hang watch still waits, the programs that still run have their
        // threads printed (a program that stopped logging is otherwise only a log that ends).
        keepLogs();
        return;
    }

    // The window goes: bob's share ends, and it leaves his group.
    magenta.End();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return NewestLineWith(bobLog(), "Share frames:").find("Share frames: none") != std::string::npos; }, 60s))
        << NewestLineWith(bobLog(), "Share frames:") << failure();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string part = GroupPart(WindowPart(merged(), "0"), "bob");
            return !part.empty() && part.find(" shares ") == std::string::npos &&
                   aliceShares().find("Share windows: none") != std::string::npos;
        },
        60s))
        << merged() << "\n" << aliceShares() << failure();
    KeepScreenshot(display, "merged-window-share-ended.png");

    std::ofstream(leaveFile) << "leave";
    callrig::Quit(bob);
    callrig::Quit(alice);
    if (HasFailure()) keepLogs();
}

}  // namespace merged_windows_test
