// A participant's extra camera offered to moderators only, in a meeting of three real zumi on
// the rig's bridge, each on an X server of its own: alice starts the meeting and moderates it,
// bob and carol join by its link. bob's settings offer his second camera, "Blue Cam", to
// moderators only. alice's window of bob shows the cameras button; carol, a plain participant,
// gets an empty list from bob and her window of bob shows none. alice makes carol a host from
// her window of carol ("Make host", confirmed), and once carol moderates bob's zumi sends her
// the list again: her window of bob shows the cameras button, whose menu names "Blue Cam".
// Pictures of each step, and the three programs' logs, go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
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
#include "support/PrivateDesktop.h"

namespace extra_camera_roles_test {

using namespace std::chrono_literals;

std::string UidPattern(const std::string& account) { return "UID\\([0-9a-f]+\\):" + account + "/\\S+"; }

// The log's lines that hold any of the words.
std::string LinesWith(const std::string& log, const std::vector<std::string>& words) {
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        for (const auto& w : words)
            if (line.find(w) != std::string::npos) {
                out += line.substr(0, 400) + "\n";
                break;
            }
    return out;
}

// The texts of a "Menus:" line's entries, in order.
std::vector<std::string> MenuTexts(const std::string& line) {
    static const std::regex entry(R"re("([^"]*)" at -?\d+,-?\d+,\d+,\d+( highlighted)?;)re");
    std::vector<std::string> out;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
}

// How many cameras each list bob's log says he sent to the account offered, in order.
std::vector<int> OffersTo(const std::string& bobLog, const std::string& account) {
    static const std::regex offered("ZumiRemoteVideoControlService: (\\d+) camera\\(s\\) offered to([^\n]*)");
    const std::regex named(" " + UidPattern(account));
    std::vector<int> out;
    for (std::sregex_iterator it(bobLog.begin(), bobLog.end(), offered), end; it != end; ++it) {
        const std::string to = (*it)[2].str();
        if (std::regex_search(to, named)) out.push_back(std::stoi((*it)[1].str()));
    }
    return out;
}
// The last of them, -1 while none went.
int LastOfferTo(const std::string& bobLog, const std::string& account) {
    const std::vector<int> offers = OffersTo(bobLog, account);
    return offers.empty() ? -1 : offers.back();
}

// How many cameras a zumi's log says bob offered it last (-1 while no list came).
int LastListFromBob(const std::string& log) {
    static const std::regex offers("ZumiRemoteVideoControlService: " + UidPattern("bob") + " offers (\\d+) camera\\(s\\)");
    int last = -1;
    for (std::sregex_iterator it(log.begin(), log.end(), offers), end; it != end; ++it) last = std::stoi((*it)[1].str());
    return last;
}

// Keeps the programs' logs in the run's folder for such files (TEST_ARTEFACT_DIR), when it
// names one, as the test ends.
struct KeptLogs {
    std::vector<std::pair<std::string, const zumiproc::Home*>> homes;
    ~KeptLogs() {
        const char* folder = std::getenv("TEST_ARTEFACT_DIR");
        if (!folder || !*folder) return;
        for (const auto& [name, home] : homes)
            std::ofstream(std::string(folder) + "/extra-camera-roles-" + name + ".log") << zumiproc::ReadLog(home->Log());
    }
};

struct Side {
    const char* name;
    std::string display;
    zumiproc::Child* zumi;
    std::function<std::string()> log;
    std::string Windows() const { return zumiproc::NewestLineWith(log(), "Video windows:"); }
    std::string Menus() const { return zumiproc::NewestLineWith(log(), "Menus:"); }
    std::string WindowOf(const std::string& account) const {
        return zumiproc::CallWindowEntry(Windows(), " remote " + account + " feed 0");
    }
};

TEST(ZumiExtraCameraRoles, AModeratorOnlyCameraReachesAParticipantOnceSheIsMadeAHost) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol"}, .standInArgs = {}, .prosodyModules = {"private"}});
    zumiproc::XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    zumiproc::Home aliceHome, bobHome, carolHome;
    const KeptLogs kept{{{"alice", &aliceHome}, {"bob", &bobHome}, {"carol", &carolHome}}};
    // Each sends a test camera's picture: alice blue, bob red (and his second camera blue),
    // carol green.
    for (const auto& [home, pattern] :
         {std::pair{&aliceHome, "blue"}, std::pair{&bobHome, "red,blue"}, std::pair{&carolHome, "green"}})
        home->Write("config/zumi/registry.json",
                    std::string(R"({"Software\\Zumi\\Client": {"TestCameraPattern": {"type": "string", "data": ")") +
                        pattern + R"("}}})");
    // bob's settings name the blue pattern camera as his extra camera 1, switched off, offered
    // to moderators only.
    bobHome.Write("data/Zumi/config.json",
                  R"j({"globalVideoSettings": {"1": {"DevicePath": "test-pattern:blue", "DeviceName": "Test Pattern (blue)",)j"
                  R"j( "Label": "Blue Cam", "Enable": false, "RemotePermission": "ModeratorsOnly"}}})j");
    zumiproc::SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer bobScreen, carolScreen;
    ASSERT_FALSE(bobScreen.display().empty());
    ASSERT_FALSE(carolScreen.display().empty());
    const auto environment = [&](int slot, const std::string& display, std::vector<std::string> more) {
        more.insert(more.end(),
                    {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=0,0", "ZUMI_TEST_MENUS=1", "DISPLAY=" + display});
        return desktop.Environment(service, slot, more);
    };
    // Each with the resource a user's program makes for itself (the test build's fixed one
    // describes a client that reads no media messages), on the bridge all along.
    const auto arguments = [&](const std::string& user) {
        std::vector<std::string> args = service.Arguments(user, user + "pw");
        std::erase(args, std::string("-fixed_resource"));
        args.insert(args.end(), {"-use_media_server", "on", "-disable_p2p_jitsi"});
        return args;
    };
    zumiproc::Child alice(aliceHome, arguments("alice"),
                          environment(61, desktop.x.display(), {"ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState"}));
    const std::function<std::string()> aliceLog = [&] { return zumiproc::ReadLog(aliceHome.Log()); };
    const std::function<std::string()> bobLog = [&] { return zumiproc::ReadLog(bobHome.Log()); };
    const std::function<std::string()> carolLog = [&] { return zumiproc::ReadLog(carolHome.Log()); };

    Json::Value request;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("alice@", 0) == 0;
        },
        240s, &request))
        << zumiproc::LastLinesOf(aliceLog(), 80) << rig.Logs();
    const std::string xml = request["xml"].asString();
    const size_t at = xml.find("room=");
    ASSERT_NE(at, std::string::npos) << xml;
    const std::string room = xml.substr(at + 6, xml.find(xml[at + 5], at + 6) - at - 6);
    const std::string link = "https://meet." + domain + "/" + room.substr(0, room.find('@'));
    const auto joining = [&](zumiproc::Home& home, const std::string& user, int slot, const std::string& display) {
        return std::make_unique<zumiproc::Child>(
            home, arguments(user),
            environment(slot, display, {"ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING=" + link}));
    };
    auto bob = joining(bobHome, "bob", 62, bobScreen.display());
    auto carol = joining(carolHome, "carol", 63, carolScreen.display());
    const Side aliceSide{"alice", desktop.x.display(), &alice, aliceLog};
    const Side carolSide{"carol", carolScreen.display(), carol.get(), carolLog};

    const std::vector<std::string> words = {"ZumiRemoteVideoControlService", "UpdateRemoteCameraUI", "[Jitsi Meet] participant",
                                            "MakeHost", "bridge channel", "Joined meeting"};
    const auto trail = [&] {
        return "alice:\n" + LinesWith(aliceLog(), words) + "bob:\n" + LinesWith(bobLog(), words) + "carol:\n" +
               LinesWith(carolLog(), words);
    };
    // Every zumi sees the other two in the conference, alice as its moderator and carol as a
    // participant.
    const auto listed = [&](const std::string& log, const std::string& account, const std::string& role) {
        return std::regex_search(log, std::regex("\\[Jitsi Meet\\] participant " + account + "@" + domain +
                                                 "/\\S+ nick \\S+ role " + role));
    };
    for (const auto& [log, name] : {std::pair{&aliceLog, "alice"}, std::pair{&bobLog, "bob"}, std::pair{&carolLog, "carol"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(callrig::WaitUntil(
            [&, &log = log, &name = name] {
                const std::string text = (*log)();
                return (name == std::string("alice") || listed(text, "alice", "moderator")) &&
                       (name == std::string("carol") || listed(text, "carol", "participant")) &&
                       (name == std::string("bob") || listed(text, "bob", "participant"));
            },
            240s))
            << zumiproc::LastLinesOf((*log)(), 80) << trail();
    }

    // ---- alice moderates: her window of bob shows his cameras button ----
    ASSERT_TRUE(callrig::WaitUntil([&] { return aliceSide.WindowOf("bob").find(" remote cameras at ") != std::string::npos; },
                                   120s))
        << aliceSide.Windows() << "\n"
        << trail();
    EXPECT_EQ(LastOfferTo(bobLog(), "alice"), 1) << trail();
    EXPECT_TRUE(zumiproc::KeepScreenshot(aliceSide.display, "extra-camera-roles-alice-moderator.png").width > 0);

    // ---- carol takes part only: bob's list to her is empty, her window of him has no button ----
    // Her window of bob is up, and his empty list has reached her.
    ASSERT_TRUE(callrig::WaitUntil([&] { return !carolSide.WindowOf("bob").empty() && LastListFromBob(carolLog()) == 0; },
                                   120s))
        << carolSide.Windows() << "\n"
        << trail();
    // Every list bob sent her so far was empty.
    {
        const std::vector<int> offers = OffersTo(bobLog(), "carol");
        EXPECT_FALSE(offers.empty()) << trail();
        EXPECT_EQ(std::count(offers.begin(), offers.end(), 0), std::ssize(offers)) << trail();
    }
    // Her window of him took the empty list, and shows no cameras button.
    const std::regex emptyAtWindow("CVideoRemoteWindow::UpdateRemoteCameraUI " + UidPattern("bob") + " Feeds: \\r?\\n");
    EXPECT_TRUE(callrig::WaitUntil([&] { return std::regex_search(carolLog(), emptyAtWindow); }, 30s)) << trail();
    const auto noButtonAtCarol = [&] {
        EXPECT_EQ(carolSide.WindowOf("bob").find(" remote cameras at "), std::string::npos) << carolSide.Windows();
    };
    noButtonAtCarol();
    EXPECT_TRUE(zumiproc::KeepScreenshot(carolSide.display, "extra-camera-roles-carol-participant.png").width > 0);

    // ---- alice makes carol a host: her window of carol's "more" menu, then the box's button ----
    ASSERT_TRUE(callrig::WaitUntil([&] { return aliceSide.WindowOf("carol").find(" more at ") != std::string::npos; }, 120s))
        << aliceSide.Windows();
    const auto aliceMenus = [&] { return aliceSide.Menus(); };
    const auto boxes = [&] { return zumiproc::NewestLineWith(aliceLog(), "Boxes:"); };
    // alice's windows of bob and carol sit side by side: a press meant for carol's "more" button
    // can land on bob's window while the two are restacked. The box names whom it is about, so
    // a box for anyone else is cancelled and carol's menu opened again.
    bool carolsBox = false;
    for (int attempt = 0; attempt < 3 && !carolsBox; ++attempt) {
        ASSERT_TRUE(zumiproc::CallWindowsPress(aliceSide.display, alice, [&] { return aliceSide.Windows(); },
                                               " remote carol feed 0", " more at ", [&] {
                                                   const auto texts = MenuTexts(aliceMenus());
                                                   return std::find(texts.begin(), texts.end(), "Make host") != texts.end();
                                               }))
            << aliceMenus() << "\n"
            << aliceSide.Windows();
        EXPECT_TRUE(zumiproc::KeepScreenshot(aliceSide.display, "extra-camera-roles-make-host-menu.png").width > 0);
        ASSERT_TRUE(zumiproc::ClickMenuEntry(aliceSide.display, aliceMenus, "Make host")) << aliceMenus();
        ASSERT_TRUE(callrig::WaitUntil([&] { return boxes().find("button \"Make host\" at ") != std::string::npos; }, 30s))
            << boxes() << zumiproc::LastLinesOf(aliceLog(), 40);
        carolsBox = std::regex_search(boxes(), std::regex("Make user [^\"]*carol[^\"]* a host", std::regex::icase));
        if (carolsBox) break;
        std::cerr << "the press missed carol's window (attempt " << attempt + 1 << "): " << boxes() << "\n"
                  << aliceSide.Windows() << "\n";
        ASSERT_TRUE(zumiproc::ClickWhere(aliceSide.display, boxes(), "button \"Cancel\" at ")) << boxes();
        ASSERT_TRUE(callrig::WaitUntil([&] { return boxes().find("button \"Make host\" at ") == std::string::npos; }, 30s))
            << boxes();
    }
    ASSERT_TRUE(carolsBox) << boxes();
    EXPECT_TRUE(zumiproc::KeepScreenshot(aliceSide.display, "extra-camera-roles-make-host-box.png").width > 0);
    // Still none at carol's, these steps later.
    noButtonAtCarol();
    EXPECT_EQ(LastOfferTo(bobLog(), "carol"), 0) << trail();
    ASSERT_TRUE(zumiproc::ClickWhere(aliceSide.display, boxes(), "button \"Make host\" at ")) << boxes();

    // bob's zumi sees carol moderate and sends her his list for moderators: her zumi gets the
    // camera and her window of bob shows the cameras button.
    EXPECT_TRUE(callrig::WaitUntil([&] { return listed(bobLog(), "carol", "moderator"); }, 60s)) << trail();
    EXPECT_TRUE(callrig::WaitUntil([&] { return LastOfferTo(bobLog(), "carol") == 1; }, 60s)) << trail();
    EXPECT_TRUE(callrig::WaitUntil([&] { return LastListFromBob(carolLog()) == 1; }, 60s)) << trail();
    ASSERT_TRUE(callrig::WaitUntil([&] { return carolSide.WindowOf("bob").find(" remote cameras at ") != std::string::npos; },
                                   60s))
        << carolSide.Windows() << "\n"
        << trail();
    EXPECT_TRUE(zumiproc::KeepScreenshot(carolSide.display, "extra-camera-roles-carol-moderator.png").width > 0);
    // Its menu names bob's camera.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        int x = 0, y = 0;
        ASSERT_TRUE(zumiproc::PointAfter(carolSide.WindowOf("bob"), " remote cameras at ", x, y)) << carolSide.Windows();
        zumiproc::RaiseWindowsOf(carolSide.display, carol->Pid(), x - 1, y - 1, 2, 2);
        ASSERT_TRUE(zumiproc::MovePointerTo(carolSide.display, x, y) && zumiproc::ClickPointer(carolSide.display));
        opened = callrig::WaitUntil([&] { return carolSide.Menus().find("\"Blue Cam\" at ") != std::string::npos; }, 10s);
        if (!opened) zumiproc::StrikeKey(carolSide.display, "Escape");
    }
    EXPECT_TRUE(opened) << carolSide.Menus() << "\n" << trail();
    EXPECT_TRUE(zumiproc::KeepScreenshot(carolSide.display, "extra-camera-roles-carol-menu.png").width > 0);
    // alice's offer stays as it was.
    EXPECT_EQ(LastOfferTo(bobLog(), "alice"), 1) << trail();
    EXPECT_NE(aliceSide.WindowOf("bob").find(" remote cameras at "), std::string::npos) << aliceSide.Windows();

    callrig::Quit(*carol);
    callrig::Quit(*bob);
    callrig::Quit(alice);
}

}  // namespace extra_camera_roles_test
