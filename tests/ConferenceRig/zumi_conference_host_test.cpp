// The remote window's "more" menu in a conference, through the real program on the test's X
// server: alice and bob call with "-use_media_server always" and sit in the conference room
// with a bot. alice, the room's first occupant, moderates: the menu over the bot's picture
// offers "Make host" (no "Mute": the bot's client takes no mute), and making it host after the
// confirmation gives the bot the moderator role and, as alice owns the room, ownership. Once it
// moderates, the menu no longer offers "Make host" for it. The bot's microphone, turned off and
// on in its room presence, shows and clears the mark over its picture. A bot whose client takes
// mutes is offered "Mute" too, and the confirmed mute reaches it through the focus.
#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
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

namespace conference_host_test {

using namespace std::chrono_literals;
using namespace zumiproc;

// The texts of a "Menus:" line's entries, in order.
std::vector<std::string> MenuTexts(const std::string& line) {
    static const std::regex entry(R"re("([^"]*)" at -?\d+,-?\d+,\d+,\d+( highlighted)?;)re");
    std::vector<std::string> out;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
}

size_t EventsOfBot(confrig::ConferenceRig& rig, const std::string& bot, const std::string& event) {
    size_t n = 0;
    for (const auto& e : rig.BotEvents(bot)) n += e["event"] == event ? 1 : 0;
    return n;
}

TEST(ZumiConferenceHost, TheModeratorsMoreMenuMakesABotHostOnceAfterTheConfirmation) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol", "dave"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }"}});
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    Home bobHome, aliceHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    std::vector<std::string> bobEnv = service.Environment(46);
    bobEnv.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
    zumiproc::Child bob(bobHome, bobArgs, bobEnv);
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> aliceEnv = desktop.Environment(
        service, 47,
        {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=0,0", "ZUMI_TEST_MENUS=1",
         // alice calls bob once signed in (in place of the desktop's chats page).
         "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
         "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(aliceLog(), 80) << rig.Logs();
    // Both bots' addresses carry a zumi client's equipment record, whose capabilities say it
    // takes desktop-sharing requests: outside the meeting-window mode a participant's window
    // offers its "more" menu only then. carol's is a desktop client's; dave's client is a
    // meeting client, one that takes a moderator's mute (its address's prefix says so).
    // (A record of this build's desktop client: 1280 x 960, second capability word 0x00FC001F.)
    const std::string record = "AAAABcADAgAEAB8A/AABACIEI/oA";
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room,
                .extraArgs = {"--resource", "zumi-" + record}});
    rig.AddBot({.user = "dave", .colour = "0000ff", .tone = 700, .room = room,
                .extraArgs = {"--resource", "zumimeet-" + record}});

    // alice moderates (the stand-in makes the room's first occupant its owner) and sees carol.
    const auto listed = [&](const std::string& log, const std::string& account, const std::string& role) {
        return std::regex_search(log, std::regex("\\[Jitsi Meet\\] participant " + account + "@" + domain +
                                                 "/\\S+ nick \\S+ role " + role));
    };
    ASSERT_TRUE(callrig::WaitUntil([&] { return listed(ReadLog(bobHome.Log()), "alice", "moderator"); }, 180s))
        << "alice is not the room's moderator\n"
        << LastLinesOf(ReadLog(bobHome.Log()), 80);
    for (const std::string account : {"carol", "dave"})
        ASSERT_TRUE(callrig::WaitUntil([&] { return listed(aliceLog(), account, "participant"); }, 120s))
            << account << "\n"
            << LastLinesOf(aliceLog(), 80);

    const std::string carolWindow = " remote carol feed 0";
    const auto windows = [&] { return NewestLineWith(aliceLog(), "Video windows:"); };
    const auto menus = [&] { return NewestLineWith(aliceLog(), "Menus:"); };
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return CallWindowEntry(windows(), carolWindow).find(" more at ") != std::string::npos; }, 120s))
        << windows();
    // Opens the "more" menu over a participant's picture (its window raised over alice's
    // others); its entries' texts.
    const auto openMoreOf = [&](const std::string& window) {
        CallWindowsPress(display, alice, windows, window, " more at ", [&] { return !MenuTexts(menus()).empty(); });
        return MenuTexts(menus());
    };
    const auto openMore = [&] { return openMoreOf(carolWindow); };
    const auto closeMenu = [&] {
        StrikeKey(display, "Escape");
        return WaitForLastState(aliceHome.Log(), "Menus:", " none", 10s);
    };

    // Each bot's picture is in its own window in the bot's colour: carol green, dave blue.
    struct Picture {
        const char* window;
        int channel;  // 1 green, 2 blue
    };
    for (const Picture& picture : {Picture{" remote carol feed 0", 1}, Picture{" remote dave feed 0", 2}}) {
        SCOPED_TRACE(picture.window);
        QColor mean;
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                static const std::regex at(R"( picture (-?\d+),(-?\d+),(\d+),(\d+))");
                const std::string entry = CallWindowEntry(windows(), picture.window);
                std::smatch m;
                if (!std::regex_search(entry, m, at)) return false;
                const int x = std::stoi(m[1]), y = std::stoi(m[2]), w = std::stoi(m[3]), h = std::stoi(m[4]);
                if (w < 40 || h < 40) return false;
                // A patch in the middle of the picture's left half, clear of the marks and
                // buttons along its edges.
                const QImage patch = GrabScreen(display, x + w / 8, y + h / 3, w / 4, h / 3);
                if (patch.isNull()) return false;
                mean = MeanColour(patch);
                const int want = picture.channel == 1 ? mean.green() : mean.blue();
                const int other = std::max(mean.red(), picture.channel == 1 ? mean.blue() : mean.green());
                return want > 160 && other < 90;
            },
            120s))
            << mean.name().toStdString() << "\n"
            << windows();
    }
    KeepScreenshot(display, "conference-bots-pictures.png");

    // carol turns her microphone off in her presence: the mark shows over her picture, and
    // goes when she turns it on again.
    const auto micOff = [&] { return CallWindowEntry(windows(), carolWindow).find(" mic off") != std::string::npos; };
    EXPECT_FALSE(micOff()) << windows();
    ASSERT_TRUE(rig.BotCommand("carol", "mic off"));
    EXPECT_TRUE(callrig::WaitUntil(micOff, 60s)) << windows();
    KeepScreenshot(display, "conference-remote-mic-off.png");
    ASSERT_TRUE(rig.BotCommand("carol", "mic on"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return !micOff(); }, 60s)) << windows();

    // Her camera muted in her presence: her window shows the camera-off look until she
    // unmutes it; the window stays (it is her main feed's).
    const auto cameraOff = [&] {
        return CallWindowEntry(windows(), carolWindow).find(" camera off") != std::string::npos;
    };
    EXPECT_FALSE(cameraOff()) << windows();
    ASSERT_TRUE(rig.BotCommand("carol", "video-mute on"));
    EXPECT_TRUE(callrig::WaitUntil(cameraOff, 60s)) << windows();
    KeepScreenshot(display, "conference-remote-camera-off.png");
    ASSERT_TRUE(rig.BotCommand("carol", "video-mute off"));
    EXPECT_TRUE(callrig::WaitUntil([&] { return !cameraOff(); }, 60s)) << windows();

    ASSERT_EQ(openMore(), (std::vector<std::string>{"Make host", "Request Desktop Sharing"})) << menus();
    KeepScreenshot(display, "conference-more-menu.png");
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Make host")) << menus();
    const auto boxes = [&] { return NewestLineWith(aliceLog(), "Boxes:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return boxes().find("button \"Make host\" at ") != std::string::npos; }, 30s))
        << boxes() << LastLinesOf(aliceLog(), 40);
    EXPECT_NE(boxes().find("Make user "), std::string::npos) << boxes();
    // Nothing goes out before the confirmation.
    EXPECT_EQ(aliceLog().find("ZumiJitsiMeetService::MakeHost"), std::string::npos);
    KeepScreenshot(display, "conference-make-host-box.png");
    ASSERT_TRUE(ClickWhere(display, boxes(), "button \"Make host\" at ")) << boxes();

    // The room gives carol the moderator role and ownership: her own presence says so.
    EXPECT_TRUE(rig.WaitForBot("carol", [&](const Json::Value& e) {
        return e["event"] == "presence" && e["sender"].asString() == room + "/carol" && e["role"] == "moderator";
    }, 60s)) << LastLinesOf(aliceLog(), 60);
    EXPECT_TRUE(rig.WaitForBot("carol", [&](const Json::Value& e) {
        return e["event"] == "presence" && e["sender"].asString() == room + "/carol" && e["affiliation"] == "owner";
    }, 60s)) << LastLinesOf(aliceLog(), 60);
    EXPECT_TRUE(callrig::WaitUntil([&] { return listed(aliceLog(), "carol", "moderator"); }, 60s))
        << LastLinesOf(aliceLog(), 60);
    EXPECT_TRUE(std::regex_search(aliceLog(), std::regex("ZumiJitsiMeetService::MakeHost \\S+ moderator role "
                                                         "requested 1 owner requested 1")))
        << LastLinesOf(aliceLog(), 60);

    // carol moderates now: her menu offers only the desktop-sharing request.
    EXPECT_TRUE(WaitForLastState(aliceHome.Log(), "Menus:", " none", 20s)) << menus();
    EXPECT_EQ(openMore(), (std::vector<std::string>{"Request Desktop Sharing"}))
        << menus() << "\n"
        << LastLinesOf(aliceLog(), 150);
    closeMenu();

    // dave's menu offers "Mute" too; after its confirmation the mute goes to the focus, which
    // hands it to dave's client naming alice as the one who muted.
    const std::string daveWindow = " remote dave feed 0";
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return CallWindowEntry(windows(), daveWindow).find(" more at ") != std::string::npos; }, 120s))
        << windows();
    ASSERT_EQ(openMoreOf(daveWindow), (std::vector<std::string>{"Mute", "Make host", "Request Desktop Sharing"}))
        << menus();
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Mute")) << menus();
    ASSERT_TRUE(callrig::WaitUntil([&] { return boxes().find("button \"Mute\" at ") != std::string::npos; }, 30s))
        << boxes();
    EXPECT_NE(boxes().find("Mute dave?"), std::string::npos) << boxes();
    KeepScreenshot(display, "conference-mute-box.png");
    EXPECT_EQ(EventsOfBot(rig, "dave", "muted-by-focus"), 0u) << "muted before the confirmation";
    ASSERT_TRUE(ClickWhere(display, boxes(), "button \"Mute\" at ")) << boxes();
    Json::Value muted;
    EXPECT_TRUE(rig.WaitForBot("dave", [&](const Json::Value& e) { return e["event"] == "muted-by-focus"; }, 60s, &muted))
        << LastLinesOf(aliceLog(), 60);
    EXPECT_EQ(muted["muted"].asString(), "true") << muted;
    EXPECT_EQ(muted["actor"].asString().rfind(room + "/", 0), 0u) << muted;
    // Through the room to the focus, from alice's occupant address, which the focus names.
    Json::Value muteRequest;
    EXPECT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return e["kind"] == "mute" && e["xml"].asString().find(room + "/dave") != std::string::npos; },
        30s, &muteRequest))
        << rig.Logs();
    EXPECT_EQ(muteRequest["sender"].asString(), muted["actor"].asString()) << muteRequest;
    EXPECT_TRUE(std::regex_search(aliceLog(), std::regex("Remote video window: mute requested of \\S+:dave/zumimeet-")))
        << LastLinesOf(aliceLog(), 40);

    // The end-call menu over dave's picture: alice moderates, so removing him is offered, and
    // chosen it takes him out of the room.
    const auto menuStates = [&] { return NewestLineWith(aliceLog(), "Menu states:"); };
    ASSERT_TRUE(WaitForLastState(aliceHome.Log(), "Menus:", " none", 20s)) << menus();
    CallWindowsPress(display, alice, windows, daveWindow, " end call at ", [&] { return !MenuTexts(menus()).empty(); });
    ASSERT_EQ(MenuTexts(menus()), (std::vector<std::string>{"Leave call", "Remove dave (dave)"})) << menus();
    EXPECT_TRUE(callrig::WaitUntil([&] { return menuStates().find("\"Remove dave (dave)\" on") != std::string::npos; }, 10s))
        << menuStates();
    KeepScreenshot(display, "conference-end-call-menu.png");
    const size_t before = rig.StandInEvents().size();
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Remove dave (dave)")) << menus();
    EXPECT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["sender"].asString() == room + "/dave" &&
                   e["xml"].asString().find("unavailable") != std::string::npos;
        },
        60s, nullptr, before))
        << LastLinesOf(aliceLog(), 60);
    EXPECT_NE(aliceLog().find("Remote video window: remove "), std::string::npos) << LastLinesOf(aliceLog(), 40);
    // alice is still in the meeting with carol and bob.
    EXPECT_TRUE(listed(aliceLog(), "carol", "moderator"));
    callrig::Quit(alice);
    callrig::Quit(bob);
}

}  // namespace conference_host_test
