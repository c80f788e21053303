// The meeting's Participants panel through the real program on the test's X server: alice
// calls bob with "-use_media_server always" and moderates the conference room, where three
// bots sit (carol, dave, and the phone bridge's account). alice opens the panel from the
// meeting window's More menu: the main room first and expanded with everyone in it; three clicks on
// "+ Add Breakout Room" ask the breakout-rooms component for three rooms, which the panel
// shows as they come back. A real pointer drag of carol onto room 2 asks for her move, and her
// row moves there when the component reports her in it; dave dropped on his own room, and the
// phone bridge, which cannot be dragged, send nothing. Removing room 3 through its row's
// button takes it away. dave's row menu lists the member actions, then the moves in room
// order; Mute (greyed while his microphone is off) and Make host ask first and reach the focus
// and the server. alice joins room 1 from its row and leaves it again, each a switch of her
// meeting's conference (her meeting never ends); dave, made host, moves her there too, and a
// notice tells her which room she is in. A move
// from the menu sends him to room 1. A drag that another program on the display starts,
// offering the tree's own formats, is refused and moves nobody.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

namespace participants_panel_test {

using namespace std::chrono_literals;
using namespace zumiproc;

struct Row {
    std::string room;  // the room whose rows it follows (itself for a room)
    bool isRoom = false;
    std::string name;
    int count = 0;  // rooms: "(n)"
    int x = 0, y = 0, w = 0, h = 0;
    std::string rest;  // what follows the rectangle
};

// The rows of the newest "Participants panel:" line, in the order shown.
std::vector<Row> Rows(std::string line) {
    // Log lines end in "\r\n"; the newest line comes without its "\n".
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    static const std::regex room(R"re(^room "([^"]*)" \((\d+)\) at (-?\d+),(-?\d+),(\d+),(\d+)(.*)$)re");
    static const std::regex who(R"re(^participant "([^"]*)" at (-?\d+),(-?\d+),(\d+),(\d+)(.*)$)re");
    std::vector<Row> rows;
    std::string current;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find("; ", at);
        if (end == std::string::npos) end = line.size();
        const std::string part = line.substr(at, end - at);
        std::smatch m;
        if (std::regex_match(part, m, room)) {
            current = m[1];
            rows.push_back({current, true, m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                            std::stoi(m[6]), m[7]});
        } else if (std::regex_match(part, m, who)) {
            rows.push_back({current, false, m[1], 0, std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                            std::stoi(m[5]), m[6]});
        }
        at = end + 2;
    }
    return rows;
}

// A copy: the rows are read anew from each log line.
std::optional<Row> Find(const std::vector<Row>& rows, const std::string& name, bool isRoom) {
    for (const Row& r : rows)
        if (r.name == name && r.isRoom == isRoom) return r;
    return std::nullopt;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A left-button drag through XTEST: press on the row's handle, move in steps past the start
// distance, onto the target, release.
bool DragRowOnto(const std::string& display, const Row& from, const Row& to) {
    const int x0 = from.x + 37, y0 = from.y + from.h / 2;  // the drag handle
    const int x1 = to.x + to.w / 2, y1 = to.y + to.h / 2;
    return DragPointer(display, x0, y0, x1, y1);
}

// Keeps alice's log and the server's in the run's folder for such files (TEST_ARTEFACT_DIR),
// when it names one, as the test ends.
struct PanelKeptLogs {
    const zumiproc::Home* alice = nullptr;
    const xmpprig::ProsodyServer* prosody = nullptr;
    ~PanelKeptLogs() {
        const char* folder = std::getenv("TEST_ARTEFACT_DIR");
        if (!folder || !*folder) return;
        if (alice) std::ofstream(std::string(folder) + "/participants-panel-alice.log") << zumiproc::ReadLog(alice->Log());
        if (prosody) std::ofstream(std::string(folder) + "/participants-panel-prosody.log") << prosody->Log();
    }
};

TEST(ZumiParticipantsPanel, TheModeratorAddsRoomsDragsABotIntoOneAndRemovesAnother) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol", "dave", "phonebridge"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters", "test_identities"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }",
                                               // The server names the rig's breakout-rooms component.
                                               "test_identities = { { \"component\", \"breakout_rooms\", "
                                               "\"breakout.localhost\" } }"}});
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    Home bobHome, aliceHome;
    const PanelKeptLogs kept{&aliceHome, &rig.prosody()};
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    std::vector<std::string> bobEnv = service.Environment(48);
    bobEnv.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
    zumiproc::Child bob(bobHome, bobArgs, bobEnv);
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> aliceEnv = desktop.Environment(
        service, 49,
        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_PARTICIPANTS=1", "ZUMI_TEST_MENUS=1",
         "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
         "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(aliceLog(), 80) << rig.Logs();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room, .extraArgs = {"--follow-moves"}});
    // dave's resource is one of the web client's, whose users a moderator may mute.
    rig.AddBot({.user = "dave",
                .colour = "0000ff",
                .tone = 700,
                .room = room,
                .extraArgs = {"--follow-moves", "--resource", "zumimeet-dave"}});
    rig.AddBot({.user = "phonebridge", .colour = "ffff00", .tone = 800, .room = room});

    const auto panel = [&] { return NewestLineWith(aliceLog(), "Participants panel:"); };
    const auto meeting = [&] { return NewestLineWith(aliceLog(), "Meeting window:"); };
    const auto menus = [&] { return NewestLineWith(aliceLog(), "Menus:"); };
    const auto states = [&] { return NewestLineWith(aliceLog(), "Menu states:"); };
    const auto boxes = [&] { return NewestLineWith(aliceLog(), "Boxes:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; bar more at ") != std::string::npos; }, 240s))
        << meeting() << LastLinesOf(aliceLog(), 60);
    // The More menu offers the panel once the breakout-rooms component told the layout; its
    // entry opens it beside the meeting window. The menu opens on the button's press.
    const auto openPanel = [&] {
        if (panel().find(" shown at ") != std::string::npos) return true;
        int x = 0, y = 0;
        if (!PointAfter(meeting(), "; bar more at ", x, y)) return false;
        RaiseWindowsOf(display, alice.Pid(), x - 1, y - 1, 2, 2);
        if (!MovePointerTo(display, x, y) || !ClickPointer(display)) return false;
        if (!callrig::WaitUntil([&] { return menus().find("\"Participants\" at ") != std::string::npos; }, 5s)) {
            StrikeKey(display, "Escape");
            return false;
        }
        ClickMenuEntry(display, menus, "Participants");
        return callrig::WaitUntil([&] { return panel().find(" shown at ") != std::string::npos; }, 5s);
    };
    // The panel closes while her own row says she moderates no more: in a room just joined (the
    // main room too) she is a participant until the focus makes her its owner. She opens it
    // again, as a user would.
    const auto shownAgain = [&] { return panel().find("; hidden") == std::string::npos || openPanel(); };
    ASSERT_TRUE(callrig::WaitUntil(openPanel, 180s))
        << panel() << "\n"
        << menus() << "\n"
        << LastLinesOf(aliceLog(), 60);

    // Everyone in the main room, which comes first and expanded; each row with its presence,
    // its microphone mark and "more" (none for alice's own row, nor for the phone bridge).
    const auto everyoneIn = [&] {
        if (!shownAgain()) return false;
        const auto rows = Rows(panel());
        const auto main = Find(rows, "Main Room", true);
        return !rows.empty() && main && rows.front().isRoom && rows.front().name == "Main Room" && main->count == 5 &&
               main->rest.find(" expanded") == 0 && Find(rows, "carol", false) && Find(rows, "dave", false) &&
               Find(rows, "phonebridge", false);
    };
    ASSERT_TRUE(callrig::WaitUntil(everyoneIn, 180s)) << panel() << LastLinesOf(aliceLog(), 60);
    {
        const auto rows = Rows(panel());
        for (const char* bot : {"carol", "dave"}) {
            const auto r = Find(rows, bot, false);
            ASSERT_TRUE(r) << bot;
            EXPECT_EQ(r->room, "Main Room");
            // One room only: no drag yet.
            EXPECT_NE(r->rest.find(" drag off mic on more on status shown"), std::string::npos) << r->rest;
        }
        EXPECT_NE(Find(rows, "phonebridge", false)->rest.find(" more off"), std::string::npos) << panel();
        int own = 0;
        for (const Row& r : rows) own += !r.isRoom && r.rest.find(" more off") != std::string::npos ? 1 : 0;
        EXPECT_EQ(own, 2) << "alice's own row and the phone bridge's" << panel();
    }
    KeepScreenshot(display, "participants-panel-main-room.png");

    // carol's microphone turned off in her presence reaches her row's mark, and back.
    const auto carolMic = [&](const char* state) {
        const auto r = Find(Rows(panel()), "carol", false);
        return r && r->rest.find(std::string(" mic ") + state) != std::string::npos;
    };
    ASSERT_TRUE(rig.BotCommand("carol", "mic off"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return carolMic("off"); }, 60s)) << panel();
    KeepScreenshot(display, "participants-panel-carol-muted.png");
    ASSERT_TRUE(rig.BotCommand("carol", "mic on"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return carolMic("on"); }, 60s)) << panel();

    // Three rooms asked for, three rooms shown.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ClickWhere(display, panel(), "; add at ")) << panel();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const auto rows = Rows(panel());
            return Find(rows, "Breakout room #1", true) && Find(rows, "Breakout room #2", true) &&
                   Find(rows, "Breakout room #3", true);
        },
        60s))
        << panel() << LastLinesOf(aliceLog(), 40);
    EXPECT_EQ(Count(rig.prosody().Log(), "type='features/breakout-rooms/add'"), 3u) << rig.prosody().Log();
    EXPECT_NE(panel().find(" count 3"), std::string::npos) << panel();
    {
        const auto rows = Rows(panel());
        EXPECT_EQ(rows.front().name, "Main Room");
        EXPECT_NE(Find(rows, "Breakout room #2", true)->rest.find(" join on remove on"), std::string::npos) << panel();
    }
    KeepScreenshot(display, "participants-panel-three-rooms.png");

    // carol dragged onto room 2: the move goes out, and her row follows the component's report.
    // A drop while the conference is being joined again (its transport lost) finds alice no
    // moderator there and sends nothing: the drag is made again, twice at most.
    const auto carolMoveSent = [&] {
        const std::string log = rig.prosody().Log();
        return std::regex_search(log, std::regex("participantJid=.carol@[^\\n]*move-to-room|"
                                                  "move-to-room[^\\n]*participantJid=.carol@"));
    };
    for (int attempt = 0; attempt < 3 && !carolMoveSent(); ++attempt) {
        const auto rows = Rows(panel());
        const auto carol = Find(rows, "carol", false);
        const auto room2 = Find(rows, "Breakout room #2", true);
        ASSERT_TRUE(carol && room2) << panel();
        EXPECT_NE(carol->rest.find(" drag on"), std::string::npos) << carol->rest;
        ASSERT_TRUE(DragRowOnto(display, *carol, *room2));
        callrig::WaitUntil(carolMoveSent, 20s);
    }
    ASSERT_TRUE(carolMoveSent()) << LastLinesOf(aliceLog(), 40) << rig.prosody().Log();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const auto carol = Find(Rows(panel()), "carol", false);
            return carol && carol->room == "Breakout room #2";
        },
        60s))
        << panel() << rig.Logs();
    EXPECT_NE(panel().find("room \"Breakout room #2\" (1)"), std::string::npos) << panel();
    KeepScreenshot(display, "participants-panel-carol-moved.png");

    // dave dropped on his own room's row sends nothing.
    const size_t movesBefore = Count(rig.prosody().Log(), "breakout-rooms/move-to-room");
    {
        const auto rows = Rows(panel());
        const auto dave = Find(rows, "dave", false);
        const auto main = Find(rows, "Main Room", true);
        ASSERT_TRUE(dave && main) << panel();
        ASSERT_TRUE(DragRowOnto(display, *dave, *main));
    }
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "BreakoutRoomsTreeView::dropEvent on the participant's own room", 30s))
        << LastLinesOf(aliceLog(), 40);
    // The phone bridge cannot be dragged at all.
    const size_t dragsBefore = Count(aliceLog(), "BreakoutRoomsTreeView drag started");
    {
        const auto rows = Rows(panel());
        const auto phone = Find(rows, "phonebridge", false);
        const auto room1 = Find(rows, "Breakout room #1", true);
        ASSERT_TRUE(phone && room1) << panel();
        EXPECT_NE(phone->rest.find(" drag off"), std::string::npos) << phone->rest;
        ASSERT_TRUE(DragRowOnto(display, *phone, *room1));
    }
    // The pointer's later moves are handled after the press: once the hover row follows it, the
    // press was handled too.
    {
        const auto room3 = Find(Rows(panel()), "Breakout room #3", true);
        ASSERT_TRUE(room3) << panel();
        ASSERT_TRUE(MovePointerTo(display, room3->x + room3->w / 2, room3->y + room3->h / 2));
    }
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return panel().find("; live room \"Breakout room #3\"") != std::string::npos; }, 30s))
        << panel();
    EXPECT_EQ(Count(aliceLog(), "BreakoutRoomsTreeView drag started"), dragsBefore);
    EXPECT_EQ(Count(rig.prosody().Log(), "breakout-rooms/move-to-room"), movesBefore) << rig.prosody().Log();
    const auto daveNow = Find(Rows(panel()), "dave", false);
    ASSERT_TRUE(daveNow);
    EXPECT_EQ(daveNow->room, "Main Room");

    // Room 3 removed from its live row's button.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return std::regex_search(panel(), std::regex("; live room \"Breakout room #3\"[^;]* remove at -?\\d+,-?\\d+ on")); },
        30s))
        << panel();
    KeepScreenshot(display, "participants-panel-hover-room.png");
    ASSERT_TRUE(ClickWhere(display, panel(), " remove at ")) << panel();
    ASSERT_TRUE(callrig::WaitUntil([&] { return !Find(Rows(panel()), "Breakout room #3", true); }, 60s))
        << panel() << LastLinesOf(aliceLog(), 40);
    EXPECT_NE(rig.prosody().Log().find("type='features/breakout-rooms/remove'"), std::string::npos);
    EXPECT_NE(panel().find(" count 2"), std::string::npos) << panel();
    KeepScreenshot(display, "participants-panel-room-removed.png");

    // ---- Another program's drag onto the tree: refused, nobody moves ----
    {
        const size_t moves = Count(rig.prosody().Log(), "breakout-rooms/move-to-room");
        const size_t refused = Count(aliceLog(), "BreakoutRoomsTreeView refused a drag");
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // The desktop's drag protocol runs between two busy programs: a drag the tree was never
        // told of (the source lost its first moves) is let go and made again, up to three times.
        // What the tree does with a drag it is told of is checked each time.
        bool seen = false;
        std::string tries;
        for (int attempt = 1; attempt <= 3 && !seen; ++attempt) {
            Home sourceHome;
            zumiproc::Child source(sourceHome, {"--drag-source"}, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}, {},
                                   Arguments::Only, self.c_str());
            ASSERT_TRUE(source.Started());
            const auto said = [&](const std::string& what) { return source.Stderr().find(what) != std::string::npos; };
            ASSERT_TRUE(callrig::WaitUntil([&] { return said("drag source: press at "); }, 60s)) << source.Stderr();
            int x0 = 0, y0 = 0;
            ASSERT_TRUE(PointAfter(source.Stderr(), "drag source: press at ", x0, y0)) << source.Stderr();
            const auto room1 = Find(Rows(panel()), "Breakout room #1", true);
            ASSERT_TRUE(room1) << panel();
            const int x1 = room1->x + room1->w / 2, y1 = room1->y + room1->h / 2;
            // bob's program shares the screen and may have put a window over the panel as he
            // moved between rooms: alice's panel goes on top, as she would bring it there to
            // drop onto it.
            RaiseWindowsOf(display, alice.Pid(), x1 - 1, y1 - 1, 2, 2);
            const std::string target = TopmostTitleAt(display, x1, y1);
            ASSERT_TRUE(MovePointerTo(display, x0, y0));
            ASSERT_TRUE(SetPointerButton(display, true));
            ASSERT_TRUE(callrig::WaitUntil([&] { return said("drag source: dragging"); }, 30s)) << source.Stderr();
            for (int step = 1; step <= 8; ++step)
                ASSERT_TRUE(MovePointerTo(display, x0 + (x1 - x0) * step / 8, y0 + (y1 - y0) * step / 8));
            // The tree is told of the drag as it enters (the pointer nudged on a busy machine).
            int nudge = 0;
            seen = callrig::WaitUntil(
                [&] {
                    if (Count(aliceLog(), "BreakoutRoomsTreeView refused a drag") > refused) return true;
                    MovePointerTo(display, x1, y1 + (++nudge % 2 ? 2 : -2));
                    return false;
                },
                20s);
            if (seen) KeepScreenshot(display, "participants-panel-foreign-drag.png");
            ASSERT_TRUE(SetPointerButton(display, false));
            ASSERT_TRUE(callrig::WaitUntil([&] { return said("drag source: drop "); }, 30s)) << source.Stderr();
            EXPECT_TRUE(said("drag source: drop refused")) << source.Stderr();
            EXPECT_EQ(Count(rig.prosody().Log(), "breakout-rooms/move-to-room"), moves) << rig.prosody().Log();
            EXPECT_EQ(panel().find("Intruder"), std::string::npos) << panel();
            source.Wait(20s);
            if (!seen)
                tries += "attempt " + std::to_string(attempt) + " (dropped at " + std::to_string(x1) + "," +
                         std::to_string(y1) + ", topmost there \"" + target + "\"):\n" + source.Stderr();
        }
        EXPECT_TRUE(seen) << LastLinesOf(aliceLog(), 30) << panel() << "\n" << tries;
        const auto carol = Find(Rows(panel()), "carol", false);
        ASSERT_TRUE(carol) << panel();
        EXPECT_EQ(carol->room, "Breakout room #2");
    }

    // ---- dave's row menu: desktop sharing, Mute, Make host, and the moves, in room order ----
    const auto openRowMenu = [&](const std::string& who, const std::string& entry) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto row = Find(Rows(panel()), who, false);
            if (!row) return false;
            // The pointer over the row opens its live row, whose "more" takes the click.
            if (!MovePointerTo(display, row->x + row->w / 2, row->y + row->h / 2)) return false;
            // A moderator's name carries a star after it.
            const std::string live = "; live participant \"" + who;
            // The line that showed the live row is the one clicked from: a newer one may already
            // be the panel closing.
            std::string line;
            if (!callrig::WaitUntil([&] { return (line = panel()).find(live) != std::string::npos; }, 10s)) continue;
            if (!ClickWhere(display, line.substr(line.find(live)), " more at ")) return false;
            if (callrig::WaitUntil([&] { return menus().find("\"" + entry + "\" at ") != std::string::npos; }, 10s))
                return true;
            StrikeKey(display, "Escape");
        }
        return false;
    };
    // A box's button: the box over the meeting window may lie under the panel, so the
    // program's smallest window there is raised first.
    const auto clickBoxButton = [&](const std::string& button) {
        int x = 0, y = 0;
        if (!PointAfter(boxes(), " button \"" + button + "\" at ", x, y)) return false;
        RaiseWindowsOf(display, alice.Pid(), x - 1, y - 1, 2, 2);
        return MovePointerTo(display, x, y) && ClickPointer(display);
    };
    const auto closeMenu = [&] {
        StrikeKey(display, "Escape");
        return WaitForLastState(aliceHome.Log(), "Menus:", " none", 10s);
    };
    // dave's microphone off: his Mute is greyed.
    const auto daveMic = [&](const char* state) {
        const auto r = Find(Rows(panel()), "dave", false);
        return r && r->rest.find(std::string(" mic ") + state) != std::string::npos;
    };
    ASSERT_TRUE(rig.BotCommand("dave", "mic off"));
    ASSERT_TRUE(callrig::WaitUntil([&] { return daveMic("off"); }, 60s)) << panel();
    ASSERT_TRUE(openRowMenu("dave", "Mute")) << panel() << "\n" << menus();
    EXPECT_TRUE(callrig::WaitUntil([&] { return MenuSays(states(), "Mute", false); }, 10s)) << states();
    ASSERT_TRUE(closeMenu()) << menus();
    ASSERT_TRUE(rig.BotCommand("dave", "mic on"));
    ASSERT_TRUE(callrig::WaitUntil([&] { return daveMic("on"); }, 60s)) << panel();
    ASSERT_TRUE(openRowMenu("dave", "Mute")) << panel() << "\n" << menus();
    {
        // Member actions first, then one move for each other room, in room order.
        const std::string line = menus();
        const std::vector<std::string> order = {"Request Desktop Sharing", "Mute", "Make host",
                                                "Move to Breakout room #1", "Move to Breakout room #2"};
        size_t at = 0;
        for (const std::string& entry : order) {
            const size_t found = line.find("\"" + entry + "\" at ", at);
            EXPECT_NE(found, std::string::npos) << entry << " in " << line;
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(line.find("Move to Main Room"), std::string::npos) << line;
        EXPECT_TRUE(callrig::WaitUntil([&] { return MenuSays(states(), "Mute", true); }, 10s)) << states();
    }
    KeepScreenshot(display, "participants-panel-row-menu.png");
    // Mute asks first; its confirmation reaches the focus with dave's occupant.
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Mute")) << menus();
    ASSERT_TRUE(callrig::WaitUntil([&] { return boxes().find(" button \"Mute\" at ") != std::string::npos; }, 20s))
        << boxes();
    KeepScreenshot(display, "participants-panel-mute-question.png");
    ASSERT_TRUE(clickBoxButton("Mute")) << boxes();
    // Through the room to the focus, which hands it to dave's client.
    EXPECT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "mute" && e["xml"].asString().find(room + "/dave") != std::string::npos;
        },
        30s))
        << LastLinesOf(aliceLog(), 40) << rig.Logs();
    EXPECT_TRUE(rig.WaitForBot("dave", [](const Json::Value& e) { return e["event"] == "muted-by-focus"; }, 60s))
        << rig.Logs();
    ASSERT_TRUE(WaitForLastState(aliceHome.Log(), "Boxes:", " none", 20s)) << boxes();
    // Make host asks first; dave becomes a moderator, and his menu no longer offers it.
    ASSERT_TRUE(openRowMenu("dave", "Make host")) << panel() << "\n" << menus();
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Make host")) << menus();
    ASSERT_TRUE(callrig::WaitUntil([&] { return boxes().find(" button \"Make host\" at ") != std::string::npos; }, 20s))
        << boxes();
    ASSERT_TRUE(clickBoxButton("Make host")) << boxes();
    EXPECT_TRUE(rig.WaitForBot(
        "dave",
        [](const Json::Value& e) {
            return e["event"] == "presence" && e["sender"].asString().size() > 5 &&
                   e["sender"].asString().compare(e["sender"].asString().size() - 5, 5, "/dave") == 0 &&
                   e["role"] == "moderator";
        },
        60s))
        << LastLinesOf(aliceLog(), 40) << rig.Logs();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            if (!openRowMenu("dave", "Mute")) return false;
            const bool gone = menus().find("\"Make host\"") == std::string::npos;
            closeMenu();
            return gone;
        },
        60s))
        << menus();
    // ---- alice joins room 1 and leaves it again; then dave, a moderator now, sends her there ----
    // Breakout room n of the main room "<id>_jitsi@host" is "<id>-breakout<n>_jitsi@host".
    const size_t suffixAt = room.find("_jitsi@");
    ASSERT_NE(suffixAt, std::string::npos) << room;
    const std::string room1 = room.substr(0, suffixAt) + "-breakout1" + room.substr(suffixAt);
    const auto liveRoomButton = [&](const std::string& name, const std::string& button) {
        const auto row = Find(Rows(panel()), name, true);
        if (!row || !MovePointerTo(display, row->x + row->w / 2, row->y + row->h / 2)) return false;
        const std::regex live("; live room \"" + name + "\"[^;]* " + button + " at -?\\d+,-?\\d+ on");
        std::string line;
        if (!callrig::WaitUntil([&] { return std::regex_search(line = panel(), live); }, 10s)) return false;
        return ClickWhere(display, line.substr(line.find("; live room \"" + name + "\"")), " " + button + " at ");
    };
    // alice's own row: no "more", and not the phone bridge's.
    const auto ownRoom = [&]() -> std::string {
        for (const Row& r : Rows(panel()))
            if (!r.isRoom && r.name != "phonebridge" && r.rest.find(" more off") != std::string::npos) return r.room;
        return {};
    };
    // The focus sees alice's request for the conference of `jid`, then her presence in it, and
    // (for a move) her leave of `from` in between; all after stand-in event `since`.
    const auto aliceSwitched = [&](const std::string& from, const std::string& jid, size_t since) {
        const auto isAlice = [&](const Json::Value& e) {
            return e["xml"].asString().find("alice@" + domain) != std::string::npos;
        };
        Json::Value left;
        return rig.WaitForStandIn(
                   [&](const Json::Value& e) {
                       return e["kind"] == "presence" && e["type"] == "unavailable" &&
                              e["sender"].asString().rfind(from + "/", 0) == 0 && isAlice(e);
                   },
                   60s, nullptr, since) &&
               rig.WaitForStandIn(
                   [&](const Json::Value& e) {
                       return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0 &&
                              e["xml"].asString().find(jid) != std::string::npos;
                   },
                   60s, nullptr, since) &&
               rig.WaitForStandIn(
                   [&](const Json::Value& e) {
                       return e["kind"] == "presence" && e["type"] == "available" &&
                              e["sender"].asString().rfind(jid + "/", 0) == 0 && isAlice(e);
                   },
                   60s, nullptr, since);
    };
    // One click, then the move's time; a click lost under load is made again, twice at most.
    const auto moveSelf = [&](const std::string& button, const std::string& to) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (shownAgain() && ownRoom() == to) return true;
            liveRoomButton("Breakout room #1", button);
            if (callrig::WaitUntil([&] { return shownAgain() && ownRoom() == to; }, 60s)) return true;
        }
        return false;
    };
    // Her room's row: Leave Room on its member background, its remove button off.
    const auto inRoom1 = [&] {
        return callrig::WaitUntil(
            [&] {
                if (!shownAgain()) return false;
                const auto r = Find(Rows(panel()), "Breakout room #1", true);
                return ownRoom() == "Breakout room #1" && r && r->rest.find(" leave on") != std::string::npos &&
                       r->rest.find(" remove off") != std::string::npos && r->rest.find(" member") != std::string::npos;
            },
            60s);
    };
    ASSERT_EQ(ownRoom(), "Main Room") << panel();
    ASSERT_EQ(aliceLog().find("[ZumiMeeting] leave meeting"), std::string::npos);
    size_t since = rig.StandInEvents().size();
    ASSERT_TRUE(moveSelf("join", "Breakout room #1")) << panel() << LastLinesOf(aliceLog(), 60) << rig.Logs();
    EXPECT_TRUE(aliceSwitched(room, room1, since)) << room1 << LastLinesOf(aliceLog(), 60) << rig.Logs();
    ASSERT_TRUE(inRoom1()) << panel();
    KeepScreenshot(display, "participants-panel-alice-in-room-1.png");
    since = rig.StandInEvents().size();
    ASSERT_TRUE(moveSelf("leave", "Main Room")) << panel() << LastLinesOf(aliceLog(), 60) << rig.Logs();
    EXPECT_TRUE(aliceSwitched(room1, room, since)) << LastLinesOf(aliceLog(), 60) << rig.Logs();
    KeepScreenshot(display, "participants-panel-alice-back.png");
    // dave's move of her, through the component, as the web client of a moderator sends it.
    since = rig.StandInEvents().size();
    // The notices of her desktop that tell her she is in room 1.
    const auto told = [&] {
        size_t n = 0;
        for (const auto& call : desktop.notifications->Calls())
            n += (call.summary + " " + call.body).contains("transferred to Breakout room #1");
        return n;
    };
    const size_t toldBefore = told();
    ASSERT_TRUE(rig.BotCommand("dave", "raw <message to='breakout.localhost' type='normal'><breakout_rooms "
                                       "type='features/breakout-rooms/move-to-room' participantJid='alice@" +
                                           domain + "' roomJid='" + room1 + "'/></message>"));
    // (The log names rooms by a hash of their address.)
    EXPECT_TRUE(WaitForText(aliceHome.Log(), " from requesterJid: dave@" + domain + "/", 60s)) << LastLinesOf(aliceLog(), 40);
    ASSERT_TRUE(inRoom1()) << panel() << LastLinesOf(aliceLog(), 60) << rig.Logs();
    EXPECT_TRUE(aliceSwitched(room, room1, since)) << LastLinesOf(aliceLog(), 60) << rig.Logs();
    // Moved by someone else, she is told where to: her desktop gets the notice.
    EXPECT_TRUE(callrig::WaitUntil([&] { return told() > toldBefore; }, 30s)) << [&] {
        std::string out;
        for (const auto& call : desktop.notifications->Calls())
            out += (call.summary + " | " + call.body).toStdString() + "\n";
        return out;
    }();
    KeepScreenshot(display, "participants-panel-alice-moved-by-dave.png");
    ASSERT_TRUE(moveSelf("leave", "Main Room")) << panel() << LastLinesOf(aliceLog(), 60) << rig.Logs();
    // Her meeting went on through every switch.
    EXPECT_EQ(aliceLog().find("[ZumiMeeting] leave meeting"), std::string::npos) << LastLinesOf(aliceLog(), 80);

    // "Move to Breakout room #1" sends dave there.
    ASSERT_TRUE(openRowMenu("dave", "Move to Breakout room #1")) << panel() << "\n" << menus();
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Move to Breakout room #1")) << menus();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const auto dave = Find(Rows(panel()), "dave", false);
            return dave && dave->room == "Breakout room #1";
        },
        60s))
        << panel() << rig.Logs();

    callrig::Quit(alice);
    callrig::Quit(bob);
}

}  // namespace participants_panel_test
