// What a real zumi trickles to the bridge: alice joins a bridge meeting with the bot carol on a
// machine whose only address is private (loopback). Her UDP candidates reach the bridge; her
// TCP ones at that address never do (a passive one behind her router is not reachable, and an
// active one the bridge learns from her connection itself), yet her media reaches the bot.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"

namespace zumi_trickled_candidates_test {

using namespace std::chrono_literals;

constexpr char kRoom[] = "1767398400000_7c21d0e4-trickle_jitsi@conference.localhost";

// How many of `log`'s lines hold `text`.
size_t LinesWith(const std::string& log, const std::string& text) {
    size_t n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

TEST(ZumiTrickledCandidates, OnlyCandidatesTheBridgeCanReachAreTrickledAndTheMediaStillFlows) {
    confrig::ConferenceRig rig({.accounts = {"alice", "carol"}, .room = kRoom});
    zumiproc::XmppSignInService service(rig.prosody());
    zumi_test::PulseRig sound;
    ASSERT_TRUE(sound.StartWithSpeakerAndTone(500))
        << sound.Error();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 700, .silent = true});

    zumiproc::Home home;
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always"});
    std::vector<std::string> env = service.Environment(108);
    env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=join_meeting@WelcomeDisplayInfoState",
                           std::string("ZUMI_TEST_MEETING=") + kRoom, "PULSE_SERVER=" + sound.Server(),
                           "PULSE_SINK=speaker", "PULSE_SOURCE=mic"});
    zumiproc::Child alice(home, args, env);
    const auto log = [&] { return zumiproc::ReadLog(home.Log()); };
    const auto logs = [&] { return zumiproc::LastLinesOf(log(), 80) + rig.Logs(); };
    const auto hers = [](const Json::Value& e) {
        return e["kind"] == "candidate-added" && !e["participant"].asString().empty() && e["participant"] != "carol";
    };
    const auto trickled = [&] {
        std::vector<std::string> out;
        for (const Json::Value& e : rig.StandInEvents())
            if (hers(e)) out.push_back(e["candidate"].asString());
        return out;
    };
    const auto listed = [&] {
        std::string out;
        for (const std::string& c : trickled()) out += c + "\n";
        return out;
    };

    // Her voice reaches the bot through the bridge: the path her candidates opened works.
    ASSERT_TRUE(rig.WaitForBot(
        "carol",
        [](const Json::Value& e) {
            if (e["event"] != "decoded") return false;
            for (const Json::Value& stream : e["streams"])
                if (stream["media"] == "audio" && std::abs(stream["hz"].asInt() - 500) < 50) return true;
            return false;
        },
        180s))
        << listed() << logs();
    // Gathering over, every candidate she sent has reached the bridge.
    ASSERT_TRUE(zumiproc::WaitForText(home.Log(), "new_ice_gathering_state: complete", 120s)) << logs();
    const size_t sent = LinesWith(log(), "[Jitsi Meet] local ice: ");
    ASSERT_GT(sent, 0u) << logs();
    ASSERT_TRUE(rig.WaitForStandIn([&](const Json::Value&) { return trickled().size() >= sent; }, 60s))
        << sent << " sent\n" << listed() << logs();

    size_t udp = 0;
    for (const std::string& c : trickled()) {
        std::istringstream words(c);
        std::string foundation, component, protocol;
        words >> foundation >> component >> protocol;
        for (char& ch : protocol) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(protocol, "tcp") << "a TCP candidate at her private address reached the bridge: " << c;
        if (protocol == "udp") ++udp;
    }
    EXPECT_GT(udp, 0u) << listed();
    callrig::Quit(alice);
}

}  // namespace zumi_trickled_candidates_test
