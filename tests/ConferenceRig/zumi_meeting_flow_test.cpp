// Meetings a user starts and joins, through the real program on the rig's server: alice starts
// a meeting alone with "-use_media_server always" and asks the stand-in's focus for its room at
// once; bob joins it by a room link that carries the conference suffix and asks for the same
// room; each lists the other there. alice, the moderator, dials a phone: the focus gets the
// Rayo dial request. alice leaves: her presence leaves the room and bob stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"

namespace {

using namespace std::chrono_literals;

std::string RoomOf(const std::string& xml) {
    const size_t at = xml.find("room=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + 5];
    return xml.substr(at + 6, xml.find(quote, at + 6) - at - 6);
}

std::function<bool(const Json::Value&)> RequestFrom(const std::string& account) {
    return [account](const Json::Value& e) {
        return e["kind"] == "conference-request" && e["sender"].asString().rfind(account + "@", 0) == 0;
    };
}

TEST(ZumiMeetingFlow, AMeetingStartedAloneOnTheBridgeIsJoinedByItsRoomLinkAndLeft) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }"}});
    zumiproc::XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    zumiproc::Home aliceHome, bobHome;
    const std::string leaveFile = aliceHome.dir + "/leave-meeting";
    auto start = [&](zumiproc::Home& home, const std::string& user, int slot, std::vector<std::string> extraEnv) {
        std::vector<std::string> args = service.Arguments(user, user + "pw");
        args.insert(args.end(), {"-use_media_server", "always"});
        std::vector<std::string> env = service.Environment(slot);
        env.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<zumiproc::Child>(home, args, env);
    };
    const std::string dialFile = aliceHome.dir + "/dial-out";
    auto alice = start(aliceHome, "alice", 46,
                       {"ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState", "ZUMI_TEST_MEETING_LEAVE=" + leaveFile,
                        "ZUMI_TEST_MEETING_DIAL=" + dialFile});

    // Alone, on the bridge at once: the focus is asked for the new meeting's room.
    Json::Value aliceRequest;
    ASSERT_TRUE(rig.WaitForStandIn(RequestFrom("alice"), 240s, &aliceRequest))
        << zumiproc::ReadLog(aliceHome.Log()) << rig.Logs();
    const std::string room = RoomOf(aliceRequest["xml"].asString());
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(room, parts, std::regex("^(\\d{13}_[0-9a-f-]{36})_jitsi@conference\\.localhost$")))
        << room;
    // The log hides room names: the stand-in's record says which room each asks for.
    // The hook logs once the start returns, which can be after the focus has been asked.
    EXPECT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "Test action: started meeting ", 60s));

    // bob follows the room's link; he has no call with alice.
    auto bob = start(bobHome, "bob", 47,
                     {"ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                      "ZUMI_TEST_MEETING=https://meet." + domain + "/" + room.substr(0, room.find('@'))});
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) { return RequestFrom("bob")(e) && RoomOf(e["xml"].asString()) == room; }, 240s))
        << zumiproc::ReadLog(bobHome.Log()) << rig.Logs();
    for (auto* home : {&aliceHome, &bobHome}) {
        const std::string other = home == &aliceHome ? "bob" : "alice";
        SCOPED_TRACE(other);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                return std::regex_search(zumiproc::ReadLog(home->Log()),
                                         std::regex("\\[Jitsi Meet\\] participant " + other + "@" + domain + "/\\S+"));
            },
            120s))
            << zumiproc::LastLinesOf(zumiproc::ReadLog(home->Log()), 80);
    }
    EXPECT_EQ(zumiproc::ReadLog(bobHome.Log()).find("HangUp"), std::string::npos);

    // alice, the meeting's moderator, dials a phone: the focus gets the Rayo dial request for
    // the number, from "fromnumber", naming the room.
    std::ofstream(dialFile) << "(555) 555-0100";
    Json::Value dial;
    ASSERT_TRUE(rig.WaitForStandIn([](const Json::Value& e) { return e["kind"] == "dial"; }, 120s, &dial))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 80) << rig.Logs();
    const std::string dialXml = dial["xml"].asString();
    EXPECT_NE(dialXml.find("urn:xmpp:rayo:1"), std::string::npos) << dialXml;
    EXPECT_NE(dialXml.find("5555550100"), std::string::npos) << dialXml;
    EXPECT_NE(dialXml.find("fromnumber"), std::string::npos) << dialXml;
    EXPECT_NE(dialXml.find("JvbRoomName"), std::string::npos) << dialXml;
    EXPECT_NE(dialXml.find(room), std::string::npos) << dialXml;
    // Through the room, to its focus occupant: from alice's occupant of the room.
    EXPECT_EQ(dial["sender"].asString().rfind(room + "/", 0), 0u) << dial["sender"].asString();

    // alice leaves: her occupant leaves the room; bob is still in it.
    std::ofstream(leaveFile) << "leave";
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "presence" && e["type"] == "unavailable" &&
                   e["sender"].asString().rfind(room + "/", 0) == 0 &&
                   e["xml"].asString().find("alice@" + domain) != std::string::npos;
        },
        120s))
        << zumiproc::LastLinesOf(zumiproc::ReadLog(aliceHome.Log()), 80) << rig.Logs();
    EXPECT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "[ZumiMeeting] leave meeting ", 60s));
    EXPECT_EQ(zumiproc::ReadLog(bobHome.Log()).find("[ZumiMeeting] leave meeting"), std::string::npos);
    callrig::Quit(*alice);
    callrig::Quit(*bob);
}

}  // namespace
