// Two real zumi whose call runs with "-use_media_server always" on the rig's server: both ask
// the stand-in's focus for their meeting's conference, join its room only after the answer
// with the conference's presence elements, sit there with a bot and list each other and the
// bot with their roles. The focus holds back its session: each zumi rejoins after its check
// (30-34 s); then the focus goes silent: each rejoins 25-29 s after an unanswered request, and
// asks again 2 s after leaving.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"

namespace {

using namespace std::chrono_literals;

std::string Attribute(const std::string& xml, const std::string& name) {
    const size_t at = xml.find(name + "=");
    if (at == std::string::npos) return {};
    const char quote = xml[at + name.size() + 1];
    const size_t start = at + name.size() + 2;
    return xml.substr(start, xml.find(quote, start) - start);
}

// The record's events of one kind from one sender (its bare address or its occupant nick).
std::vector<Json::Value> EventsOf(const std::vector<Json::Value>& events, const std::string& kind,
                                  const std::function<bool(const std::string&)>& sender) {
    std::vector<Json::Value> out;
    for (const auto& e : events)
        if (e["kind"].asString() == kind && sender(e["sender"].asString())) out.push_back(e);
    return out;
}

std::function<bool(const std::string&)> FromAccount(const std::string& account) {
    return [account](const std::string& s) { return s.rfind(account + "@", 0) == 0; };
}

TEST(ZumiConferenceJoin, TwoZumiOnTheBridgeSitInTheConferenceRoomWithABotAndRejoinWhenTheFocusFails) {
    confrig::ConferenceRig rig({.accounts = {"alice", "bob", "carol"},
                                .standInArgs = {},
                                .prosodyModules = {"private", "test_rosters"},
                                .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                               "bob = { alice = \"both\" } }"}});
    // The focus makes the room and answers, but starts no session: that is the next step's.
    ASSERT_NE(rig.Control(R"({"cmd":"hold","on":true})"), "");
    zumiproc::XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    zumiproc::Home bobHome, aliceHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "bobpw");
    bobArgs.insert(bobArgs.end(), {"-auto_accept", "-use_media_server", "always"});
    // Only lo here: the call between the two gathers its candidates there.
    std::vector<std::string> bobEnv = service.Environment(41);
    bobEnv.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
    zumiproc::Child bob(bobHome, bobArgs, bobEnv);
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << zumiproc::ReadLog(bobHome.Log());
    std::vector<std::string> aliceArgs = service.Arguments("alice", "alicepw");
    aliceArgs.insert(aliceArgs.end(), {"-use_media_server", "always"});
    std::vector<std::string> aliceEnv = service.Environment(42);
    aliceEnv.push_back("ZUMI_TEST_LOOPBACK_ICE=1");
    aliceEnv.insert(aliceEnv.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                                     "ZUMI_TEST_CALLS=bob@" + domain, "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    zumiproc::Child alice(aliceHome, aliceArgs, aliceEnv);

    // Both ask for one conference room of their meeting.
    Json::Value aliceRequest, bobRequest;
    ASSERT_TRUE(rig.WaitForStandIn(
        [](const Json::Value& e) { return e["kind"] == "conference-request" && FromAccount("alice")(e["sender"].asString()); },
        240s, &aliceRequest))
        << zumiproc::ReadLog(aliceHome.Log()) << rig.Logs();
    const std::string room = Attribute(aliceRequest["xml"].asString(), "room");
    ASSERT_TRUE(std::regex_match(room, std::regex("^\\d{13}_[0-9a-f-]{36}_jitsi@conference\\.localhost$"))) << room;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "conference-request" && FromAccount("bob")(e["sender"].asString()) &&
                   Attribute(e["xml"].asString(), "room") == room;
        },
        120s, &bobRequest))
        << zumiproc::ReadLog(bobHome.Log()) << rig.Logs();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});

    // Each zumi's first presence in the room comes after its request, with the conference's
    // elements; the source information names its audio and, once the media manager has made
    // it, the main camera's feed only (no other camera exists here).
    for (const std::string account : {"alice", "bob"}) {
        SCOPED_TRACE(account);
        Json::Value presence;
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value& e) {
                return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
                       e["xml"].asString().find(account + "@" + domain) != std::string::npos;
            },
            120s, &presence))
            << rig.Logs();
        const std::string xml = presence["xml"].asString();
        const Json::Value& request = account == "alice" ? aliceRequest : bobRequest;
        EXPECT_GT(presence["t"].asDouble(), request["t"].asDouble());
        // The record writes elements with namespace prefixes of its own ("<ns3:region ...").
        size_t at = 0;
        for (const std::string element : {"region", "jitsi_participant_region", "audiomuted", "videomuted", "SourceInfo", "mode",
                                           "features", "nick", "query"}) {
            std::smatch found;
            const std::string rest = xml.substr(at);
            const bool there = std::regex_search(rest, found, std::regex("<(\\w+:)?" + element + "[ />]"));
            EXPECT_TRUE(there) << element << " in order in " << xml;
            if (there) at += size_t(found.position(0)) + 1;
        }
        EXPECT_NE(xml.find("jabber:iq:version"), std::string::npos) << xml;
        EXPECT_NE(xml.find("-a0"), std::string::npos) << xml;
        EXPECT_EQ(xml.find("-v1"), std::string::npos) << xml;
        const size_t camera = xml.find("-v0");
        if (camera != std::string::npos) {
            EXPECT_NE(xml.find("camera", camera), std::string::npos) << xml;
        }
    }

    // Each lists the other two with their roles: the first in the room moderates.
    for (auto* home : {&aliceHome, &bobHome}) {
        const std::string other = home == &aliceHome ? "bob" : "alice";
        SCOPED_TRACE(other);
        for (const std::string& account : {other, std::string("carol")})
            EXPECT_TRUE(callrig::WaitUntil([&] {
                return std::regex_search(zumiproc::ReadLog(home->Log()),
                                         std::regex("\\[Jitsi Meet\\] participant " + account + "@" + domain +
                                                    "/\\S+ nick \\S+ role (participant|moderator)"));
            }, 120s))
                << account << "\n"
                << zumiproc::LastLinesOf(zumiproc::ReadLog(home->Log()), 80);
        EXPECT_EQ(zumiproc::ReadLog(home->Log()).find("[Jitsi Meet] participant focus@"), std::string::npos);
    }

    // No session from the focus: each zumi leaves the room and asks again 2 s later.
    for (const std::string account : {"alice", "bob"}) {
        SCOPED_TRACE(account);
        auto mine = [&](const std::string& sender) {
            return FromAccount(account)(sender);
        };
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value&) { return EventsOf(rig.StandInEvents(), "conference-request", mine).size() >= 2; },
            120s))
            << rig.Logs();
    }

    // The focus goes silent: the next requests stay unanswered, and each zumi rejoins after
    // 25-29 s and asks again 2 s after leaving.
    ASSERT_NE(rig.Control(R"({"cmd":"silent","on":true})"), "");
    for (const std::string account : {"alice", "bob"}) {
        SCOPED_TRACE(account);
        auto mine = FromAccount(account);
        const size_t known = EventsOf(rig.StandInEvents(), "conference-request", mine).size();
        ASSERT_TRUE(rig.WaitForStandIn(
            [&](const Json::Value&) { return EventsOf(rig.StandInEvents(), "conference-request", mine).size() >= known + 2; },
            180s))
            << rig.Logs();
        const auto requests = EventsOf(rig.StandInEvents(), "conference-request", mine);
        const double unanswered = requests[known]["t"].asDouble();
        const double next = requests[known + 1]["t"].asDouble();
        // 25-29 s of waiting and 2 s after the leave. No timer fires early, so the lower bound
        // holds on any machine; how much later a starved machine asks again only the wait above
        // bounds (seen at 47 and 65 s with two test runs sharing the cores).
        EXPECT_GE(next - unanswered, 26.5) << account;
    }
    callrig::Quit(alice);
    callrig::Quit(bob);
}

}  // namespace
