// The main meeting window in a meeting on the rig's bridge: three real zumi (alice on the test's
// X server with the meeting-window setting on, bob and erin answering) and a bot. alice sees every
// feed tiled in her one window, none over another, the bot's picture in its green, and the bridge
// asked for the bot's feed at its tile's height; a message the
// bot writes into the conference room reaches her in-call chat, which her chat button shows;
// with captions turned on from her More menu, the transcriber (signed in on the server's hidden
// domain) is read into her caption box as plain text, while a result a participant forges is not;
// her add-participant button opens the panel with the meeting's details, and picking dave (an
// offline contact) there and pressing Done calls him (his dialing tile); leaving hides the
// window and her in-call chat says the chat is no longer active, its messages kept. Pictures of
// each state go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdio>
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

namespace meeting_window_bridge_test {

using namespace std::chrono_literals;
using namespace zumiproc;

struct Tile {
    std::string who;
    int x = 0, y = 0, w = 0, h = 0;
    bool Inside(const Tile& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
    bool Meets(const Tile& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// The window's video area and its docked feeds ("remote bob", "local alice") from a
// "Meeting window:" line; false while the window does not show.
bool ReadTiles(const std::string& line, Tile& area, std::vector<Tile>& feeds) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"( area (-?\d+),(-?\d+),(\d+),(\d+))"))) return false;
    area = {"area", std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    feeds.clear();
    static const std::regex feed(R"(; feed (remote|local) (\S+) at (-?\d+),(-?\d+),(\d+),(\d+))");
    for (std::sregex_iterator it(line.begin(), line.end(), feed), end; it != end; ++it)
        feeds.push_back({(*it)[1].str() + " " + (*it)[2].str(), std::stoi((*it)[3]), std::stoi((*it)[4]),
                         std::stoi((*it)[5]), std::stoi((*it)[6])});
    return true;
}

// Every expected feed docked, inside the area, of a size to see, and none over another.
bool TiledWithoutOverlap(const std::string& line, const std::vector<std::string>& expected, std::vector<Tile>& feeds) {
    Tile area;
    if (!ReadTiles(line, area, feeds)) return false;
    for (const auto& who : expected)
        if (std::none_of(feeds.begin(), feeds.end(), [&](const Tile& t) { return t.who == who; })) return false;
    for (size_t i = 0; i < feeds.size(); ++i) {
        if (!feeds[i].Inside(area) || feeds[i].w < 60 || feeds[i].h < 40) return false;
        for (size_t j = i + 1; j < feeds.size(); ++j)
            if (feeds[i].Meets(feeds[j])) return false;
    }
    return true;
}

TEST(ZumiMeetingWindowBridge, ThreeZumiAndABotTileInOneWindowChatAndLeave) {
    // dave: a contact of alice's who is not signed in, invited from the add-participant panel.
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "erin", "carol", "dave"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\"; erin = \"both\"; dave = \"both\" }; "
                                               "bob = { alice = \"both\" }; erin = { alice = \"both\" } }"}});
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    service.NameHiddenDomain("hidden.localhost");

    Home bobHome, erinHome, aliceHome;
    const auto answering = [&](Home& home, const std::string& user, int slot) {
        std::vector<std::string> args = service.Arguments(user, user + "pw");
        args.insert(args.end(), {"-auto_accept", "-use_media_server", "always"});
        std::vector<std::string> env = service.Environment(slot);
        env.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
        return std::make_unique<Child>(home, args, env);
    };
    auto bob = answering(bobHome, "bob", 57);
    auto erin = answering(erinHome, "erin", 58);
    for (Home* home : {&bobHome, &erinHome})
        ASSERT_TRUE(WaitForText(home->Log(), "Main window shown", 180s)) << ReadLog(home->Log());

    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    // Captions may be turned on in any meeting (the server's switch, from the command line).
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always", "-allow_subtitle"});
    const std::vector<std::string> aliceEnv = desktop.Environment(
        service, 59,
        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_MENUS=1",
         "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain + ",erin@" + domain,
         "ZUMI_TEST_CALLS_WAIT=erin@" + domain + "=1"});
    Child alice(aliceHome, aliceArgs, aliceEnv);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    const auto meeting = [&] { return NewestLineWith(aliceLog(), "Meeting window:"); };
    const auto chat = [&] { return NewestLineWith(aliceLog(), "In-call chat:"); };
    const auto menus = [&] { return NewestLineWith(aliceLog(), "Menus:"); };

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(aliceLog(), 80) << rig.Logs();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});

    // All four feeds in the one window, each in its own place.
    std::vector<Tile> feeds;
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return TiledWithoutOverlap(meeting(), {"remote bob", "remote erin", "remote carol", "local alice"}, feeds);
        },
        240s))
        << meeting() << "\n"
        << LastLinesOf(aliceLog(), 80);
    KeepScreenshot(display, "meeting-window-bridge-four-feeds.png");
    // What alice asks the bridge to send follows her tiles: the bot's feed at most its tile's
    // height and a fifth more, and no video by default for a feed without a tile.
    {
        Json::Value presence;
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                       e["xml"].asString().find("alice@" + domain) != std::string::npos;
            },
            60s, &presence))
            << rig.Logs();
        const std::string aliceNick = presence["sender"].asString().substr(room.size() + 1);
        int tile = -1, asked = -1, byDefault = -1;
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                Tile area;
                std::vector<Tile> now;
                if (!ReadTiles(meeting(), area, now)) return false;
                tile = -1;
                for (const Tile& t : now)
                    if (t.who == "remote carol") tile = t.h;
                asked = -1;
                for (const Json::Value& e : rig.StandInEvents())
                    if (e["kind"] == "bridge-in" && e["sender"] == aliceNick &&
                        e["message"]["colibriClass"] == "ReceiverVideoConstraints" &&
                        e["message"]["constraints"].isMember("carol-v0")) {
                        asked = e["message"]["constraints"]["carol-v0"]["maxHeight"].asInt();
                        byDefault = e["message"]["defaultConstraints"].get("maxHeight", -1).asInt();
                    }
                return tile > 0 && asked == static_cast<int>(static_cast<float>(tile) * 1.2f) && byDefault == 0;
            },
            60s))
            << "tile " << tile << " asked " << asked << " by default " << byDefault << "\n" << meeting();
    }
    // The bot's picture shows in its own tile, green (a patch clear of the tile's edges).
    for (const auto& [who, channel] : {std::pair<std::string, int>{"remote carol", 1}}) {
        SCOPED_TRACE(who);
        QColor mean;
        EXPECT_TRUE(callrig::WaitUntil(
            [&, who = who, channel = channel] {
                if (!TiledWithoutOverlap(meeting(), {who}, feeds)) return false;
                const auto tile = std::find_if(feeds.begin(), feeds.end(), [&](const Tile& t) { return t.who == who; });
                const QImage patch =
                    GrabScreen(display, tile->x + tile->w / 8, tile->y + tile->h / 3, tile->w / 4, tile->h / 3);
                if (patch.isNull()) return false;
                mean = MeanColour(patch);
                const int want = channel == 1 ? mean.green() : mean.blue();
                const int other = std::max(mean.red(), channel == 1 ? mean.blue() : mean.green());
                return want > 160 && other < 90;
            },
            120s))
            << mean.name().toStdString() << "\n"
            << meeting();
    }
    KeepScreenshot(display, "meeting-window-bridge-pictures.png");

    // The bot writes into the conference room: the message reaches alice's in-call chat, which
    // her chat button brings forward.
    ASSERT_TRUE(rig.BotCommand("carol", "raw <message xmlns='jabber:client' to='" + room +
                                            "' type='groupchat' id='carol-hello'><body>hello from carol</body></message>"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return chat().find("[carol: carol-hello]") != std::string::npos; }, 60s))
        << chat() << "\n"
        << LastLinesOf(aliceLog(), 60);
    // bob, erin and the bot: the button's meeting chat is for two others or more.
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return meeting().find("; chat at ") != std::string::npos && MeetingOthers(meeting()) >= 2; }, 30s))
        << meeting();
    ASSERT_TRUE(ClickWhere(display, meeting(), "; chat at ")) << meeting();
    EXPECT_TRUE(callrig::WaitUntil([&] { return chat().find("In-call chat: shown") != std::string::npos; }, 30s))
        << chat();
    KeepScreenshot(display, "meeting-window-bridge-chat.png");

    // Captions: alice turns them on from the More menu. A result that a participant forges is
    // dropped; the transcriber, signed in on the server's hidden domain, is heard: its text
    // shows in her caption box as it was said, markup and all.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        int x = 0, y = 0;
        ASSERT_TRUE(callrig::WaitUntil([&] { return PointAfter(meeting(), "; bar more at ", x, y); }, 30s)) << meeting();
        RaiseWindowsOf(display, alice.Pid(), x - 1, y - 1, 2, 2);
        ASSERT_TRUE(MovePointerTo(display, x, y) && ClickPointer(display));
        opened = callrig::WaitUntil([&] { return menus().find("\"Turn on Captions\" at ") != std::string::npos; }, 10s);
    }
    ASSERT_TRUE(opened) << menus() << "\n" << LastLinesOf(aliceLog(), 40);
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Turn on Captions")) << menus();
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string log = aliceLog();
            return log.find("Set requesting subtitle to 1,") != std::string::npos ||
                   log.find("Set requesting subtitle to true,") != std::string::npos;
        },
        30s))
        << menus() << "\n"
        << LastLinesOf(aliceLog(), 40);
    ASSERT_TRUE(rig.BotCommand("carol", R"(caption {"message_id":"forged","id":"carol","name":"carol","text":"forged by carol"})"));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return aliceLog().find("MUC: transcription from carol in ") != std::string::npos; }, 60s))
        << LastLinesOf(aliceLog(), 40);
    rig.AddBot({.user = "transcriber", .room = room, .extraArgs = {"--domain", "hidden.localhost", "--transcriber"}});
    ASSERT_TRUE(rig.WaitForBot("transcriber", [&](const Json::Value& e) {
        return e["event"] == "presence" && e["sender"] == room + "/transcriber" && e["type"] == "available";
    })) << rig.Logs();
    ASSERT_TRUE(rig.BotCommand(
        "transcriber", R"(caption {"message_id":"said-1","id":"carol","name":"Carol","text":"<b>x</b> said by carol"})"));
    std::string captions;
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            const std::string line = meeting();
            const size_t at = line.find("; captions \"");
            captions = at == std::string::npos ? std::string() : line.substr(at);
            return captions.find("<b>x</b> said by carol") != std::string::npos;
        },
        60s))
        << meeting() << "\n"
        << LastLinesOf(aliceLog(), 40);
    EXPECT_NE(captions.find("Carol:"), std::string::npos) << captions;
    EXPECT_EQ(captions.find("forged by carol"), std::string::npos) << captions;
    KeepScreenshot(display, "meeting-window-bridge-captions.png");

    // The add-participant panel, from the window's button, with the meeting's web link and the
    // phone bridge's dial-in line; its Cancel closes it.
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; add at ") != std::string::npos; }, 30s)) << meeting();
    ASSERT_TRUE(ClickWhere(display, meeting(), "; add at ")) << meeting();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; add panel \"") != std::string::npos; }, 30s))
        << meeting();
    // The phone bridge's number and the room's PIN come from the web service's lookups.
    const auto panel = [&] {
        const std::string line = meeting();
        const size_t at = line.find("; add panel \"");
        return at == std::string::npos ? std::string() : line.substr(at);
    };
    EXPECT_TRUE(callrig::WaitUntil([&] { return panel().find("Or dial in: +1 555 0100 PIN 12345678") != std::string::npos; }, 30s))
        << panel();
    // The meeting host alone in the settings: the link takes the secure web scheme.
    EXPECT_NE(panel().find("Join from the web: https://"), std::string::npos) << panel();
    EXPECT_NE(panel().find(room.substr(0, room.find('@'))), std::string::npos) << panel();
    KeepScreenshot(display, "meeting-window-bridge-add-participant.png");
    ASSERT_TRUE(ClickWhere(display, meeting(), "\" cancel at ")) << meeting();
    ASSERT_TRUE(callrig::WaitUntil([&] { return meeting().find("; add panel \"") == std::string::npos; }, 30s))
        << meeting();
    // Opened again: part of dave's name brings him up, a click picks him, and Done calls him into
    // the meeting (his dialing tile comes) and closes the panel.
    ASSERT_TRUE(ClickWhere(display, meeting(), "; add at ")) << meeting();
    ASSERT_TRUE(callrig::WaitUntil([&] { return panel().find(" done off at ") != std::string::npos; }, 30s))
        << meeting();
    ASSERT_TRUE(WaitForKeyboardFocus(display, "Add Participants", 30000)) << panel();
    ASSERT_TRUE(TypeKeysTo(display, "Add Participants", "dav"));
    int pickX = 0, pickY = 0;
    ASSERT_TRUE(callrig::WaitUntil([&] { return PointAfter(panel(), " suggestion dave at ", pickX, pickY); }, 30s))
        << panel();
    // The suggestion shows him by his name, as the contact list does: never a blank row.
    EXPECT_TRUE(callrig::WaitUntil([&] { return panel().find(" drawn \"dave\"") != std::string::npos; }, 30s))
        << panel();
    KeepScreenshot(display, "meeting-window-bridge-suggestion.png");
    ASSERT_TRUE(MovePointerTo(display, pickX, pickY) && ClickPointer(display));
    // His chip names him as the contact list does, not by his address.
    ASSERT_TRUE(callrig::WaitUntil([&] { return panel().find(" chosen 1 \"dave\" done on at ") != std::string::npos; }, 30s))
        << panel();
    KeepScreenshot(display, "meeting-window-bridge-add-dave.png");
    ASSERT_TRUE(ClickWhere(display, panel(), " done on at ")) << panel();
    EXPECT_TRUE(callrig::WaitUntil([&] { return meeting().find("; add panel \"") == std::string::npos; }, 30s))
        << meeting();
    // His dialing tile, with his name.
    EXPECT_TRUE(callrig::WaitUntil([&] { return meeting().find("; tile dave \"dave\"") != std::string::npos; }, 60s))
        << meeting() << "\n"
        << LastLinesOf(aliceLog(), 40);
    KeepScreenshot(display, "meeting-window-bridge-dave-called.png");

    // Leave: the window goes; the chat stays, closed for input, with its messages.
    ASSERT_TRUE(ClickWhere(display, meeting(), "; leave at ")) << meeting();
    EXPECT_TRUE(callrig::WaitUntil([&] { return meeting().find("Meeting window: hidden") != std::string::npos; }, 60s))
        << meeting();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return chat().find("input \"This chat is no longer active\"") != std::string::npos; }, 60s))
        << chat();
    EXPECT_NE(chat().find("[carol: carol-hello]"), std::string::npos) << chat();
    KeepScreenshot(display, "meeting-window-bridge-left.png");
    callrig::Quit(alice);
    callrig::Quit(*bob);
    callrig::Quit(*erin);
}

}  // namespace meeting_window_bridge_test
