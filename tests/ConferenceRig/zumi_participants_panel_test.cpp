// The meeting's Participants panel through the real program on the test's X server: alice
// calls bob with "-use_media_server always" and moderates the conference room, where three
// bots sit (carol, dave, and the phone bridge's account). alice opens the panel from the
// meeting window's bar: the main room first and expanded with everyone in it; three clicks on
// "+ Add Breakout Room" ask the breakout-rooms component for three rooms, which the panel
// shows as they come back. A real pointer drag of carol onto room 2 asks for her move, and her
// row moves there when the component reports her in it; dave dropped on his own room, and the
// phone bridge, which cannot be dragged, send nothing. Removing room 3 through its row's
// button takes it away.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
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

    Json::Value request;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0;
        },
        240s, &request))
        << LastLinesOf(aliceLog(), 80) << rig.Logs();
    const std::string xml = request["xml"].asString();
    const size_t at = xml.find("room=");
    ASSERT_NE(at, std::string::npos) << xml;
    const std::string room = xml.substr(at + 6, xml.find(xml[at + 5], at + 6) - at - 6);
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room, .extraArgs = {"--follow-moves"}});
    rig.AddBot({.user = "dave", .colour = "0000ff", .tone = 700, .room = room, .extraArgs = {"--follow-moves"}});
    rig.AddBot({.user = "phonebridge", .colour = "ffff00", .tone = 800, .room = room});

    const auto panel = [&] { return NewestLineWith(aliceLog(), "Participants panel:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return panel().find(" open at ") != std::string::npos; }, 240s))
        << panel() << LastLinesOf(aliceLog(), 60);
    // The button is in the meeting window's bar; the panel opens beside the window.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            if (panel().find(" shown at ") != std::string::npos) return true;
            ClickWhere(display, panel(), " open at ");
            return callrig::WaitUntil([&] { return panel().find(" shown at ") != std::string::npos; }, 5s);
        },
        60s))
        << panel();

    // Everyone in the main room, which comes first and expanded; each row with its presence,
    // its microphone mark and "more" (none for alice's own row, nor for the phone bridge).
    const auto everyoneIn = [&] {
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
    {
        const auto rows = Rows(panel());
        const auto carol = Find(rows, "carol", false);
        const auto room2 = Find(rows, "Breakout room #2", true);
        ASSERT_TRUE(carol && room2) << panel();
        EXPECT_NE(carol->rest.find(" drag on"), std::string::npos) << carol->rest;
        ASSERT_TRUE(DragRowOnto(display, *carol, *room2));
    }
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string log = rig.prosody().Log();
            return std::regex_search(log, std::regex("participantJid=.carol@[^\\n]*move-to-room|"
                                                      "move-to-room[^\\n]*participantJid=.carol@"));
        },
        30s))
        << LastLinesOf(aliceLog(), 40) << rig.prosody().Log();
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
    callrig::Quit(alice);
    callrig::Quit(bob);
}

}  // namespace participants_panel_test
