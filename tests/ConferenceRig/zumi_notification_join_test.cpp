// A desktop notification's "join meeting" button, clicked on the desktop after the run that
// showed it ended, brings a real zumi into the meeting: the notification server hands back the
// button's key (its action list, encrypted under the user's key), alice's zumi joins the
// meeting the list names, sits there with the bot carol and shows her window; carol decodes
// alice's blue camera picture. The controls beside it: the same button of another account's notification,
// and one whose key was made under another user's key, join nothing.
// The encrypted keys are made here with the openssl command, not with the program's code.
// A picture of alice's screen in the meeting goes to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"

namespace {

using namespace std::chrono_literals;
using namespace zumiproc;

// 15 letters and digits, as every run of the program reads them from the user's key file.
constexpr char kAliceKey[] = "NoticeWalkKey15";
constexpr char kOtherKey[] = "SomebodyElse987";

// `plain` under AES-128-CFB with the key's bytes (zero-padded to 16) and a zero IV, in Base64
// lines of 72: the form the program writes a button's list in.
std::string Encrypted(const std::string& plain, const std::string& key, const std::string& folder) {
    const std::string in = folder + "/plain.json";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << plain;
    std::string hex;
    char byte[3];
    for (unsigned char c : key) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        hex += byte;
    }
    hex.resize(32, '0');
    const std::string command = "openssl enc -aes-128-cfb -K " + hex +
                                " -iv 00000000000000000000000000000000 -nosalt -in '" + in + "' | base64 -w 72";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A notification list of `owner` with one join_meeting action.
std::string JoinList(const std::string& owner, const std::string& meeting) {
    return R"({"action_list":[{"action":"join_meeting","meeting_id":")" + meeting +
           R"("}],"notification_id":"","persist_after_click":"false","zumi_id":")" + owner + R"("})";
}

TEST(ZumiNotificationJoin, AnEarlierRunsJoinMeetingButtonBringsTheUserIntoTheMeeting) {
    const std::string meeting = "notice-walk";
    const std::string room = meeting + "_jitsi@conference.localhost";
    confrig::ConferenceRig rig({.accounts = {"alice", "carol"}, .standInArgs = {}, .prosodyModules = {"private"}, .hostConfig = {}});
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) {
            return e["kind"] == "conference-request" && e["sender"].asString().rfind("carol@", 0) == 0;
        },
        120s))
        << rig.Logs();

    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    XmppSignInService service(rig.prosody());
    Home home;
    // The key an earlier run of alice's made.
    const std::string keys = home.dir + "/config/zumi/keys";
    std::filesystem::create_directories(keys);
    std::filesystem::permissions(home.dir + "/config/zumi", std::filesystem::perms::owner_all);
    std::filesystem::permissions(keys, std::filesystem::perms::owner_all);
    std::ofstream(keys + "/toast-argument.key", std::ios::binary) << kAliceKey;
    ::chmod((keys + "/toast-argument.key").c_str(), 0600);

    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always"});
    // Her camera shows plain blue.
    Child zumi(home, args, CallWindowsEnvironment(desktop, service, 157, home, "blue", "0,0", nullptr,
                                                  {"ZUMI_TEST_LOOPBACK_ICE=1"}));
    const auto log = [&] { return ReadLog(home.Log()); };
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << LastLinesOf(log(), 80);

    // The server's ids of notifications the running program never showed.
    const std::string otherAccount = Encrypted(JoinList("dave", "other-walk"), kAliceKey, home.dir);
    const std::string otherUser = Encrypted(JoinList("alice", "other-walk"), kOtherKey, home.dir);
    const std::string genuine = Encrypted(JoinList("alice", meeting), kAliceKey, home.dir);
    ASSERT_GT(genuine.size(), 72u) << genuine;
    ASSERT_NE(genuine, otherUser);
    desktop.notifications->InvokeAction(desktop.host.Connection(), 9001, QString::fromStdString(otherAccount));
    desktop.notifications->InvokeAction(desktop.host.Connection(), 9002, QString::fromStdString(otherUser));
    ASSERT_TRUE(WaitForText(home.Log(), "Notification: a click waits for the sign-in of its account", 30s))
        << LastLinesOf(log(), 40);
    desktop.notifications->InvokeAction(desktop.host.Connection(), 9003, QString::fromStdString(genuine));

    // alice's zumi asks the focus for the meeting's conference and shows carol's window.
    EXPECT_FALSE(rig.WaitForConferenceRoom("alice", 120s).empty()) << LastLinesOf(log(), 80) << rig.Logs();
    EXPECT_EQ(rig.WaitForConferenceRoom("alice", 1s), room);
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return NewestLineWith(log(), "Video windows:").find(" remote carol feed 0") != std::string::npos; }, 120s))
        << NewestLineWith(log(), "Video windows:") << "\n"
        << LastLinesOf(log(), 80);
    // carol, in the meeting, decodes alice's blue picture.
    EXPECT_TRUE(rig.WaitForBot(
        "carol",
        [](const Json::Value& e) {
            if (e["event"] != "decoded") return false;
            for (const auto& stream : e["streams"]) {
                const Json::Value& rgb = stream["rgb"];
                if (stream["media"] == "video" && rgb.size() == 3 && rgb[0].asInt() < 60 && rgb[1].asInt() < 60 &&
                    rgb[2].asInt() > 190)
                    return true;
            }
            return false;
        },
        120s))
        << rig.Logs();
    KeepScreenshot(desktop.x.display(), "notification-join-meeting.png");
    // Neither control asked for the other meeting, and the clicked notification leaves the desktop.
    for (const Json::Value& e : rig.StandInEvents())
        if (e["kind"] == "conference-request")
            EXPECT_EQ(e["xml"].asString().find("other-walk"), std::string::npos) << e["xml"].asString();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            for (uint id : desktop.notifications->CloseCalls())
                if (id == 9003) return true;
            return false;
        },
        30s));
    callrig::Quit(zumi);
}

}  // namespace
