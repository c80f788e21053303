// A meeting with a participant of an older client, whose sources carry no name (only an msid and
// the owner the focus adds): alice's zumi starts a meeting on the rig's bridge, carol (names her
// sources, the control) and dave (names none) join. Her local program reads the samples over
// the local API ("get stats"): each participant's entry counts the video the bridge forwards of
// it, for dave as for carol, so what the statistics say of a participant (its loss, its rates)
// is his own and not an empty set's.
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"

namespace unnamed_sources_test {

using namespace std::chrono_literals;

// The "get stats" document's member whose name is the account's full address.
Json::Value UserOf(const Json::Value& stats, const std::string& account) {
    for (const std::string& name : stats.getMemberNames())
        if (name.rfind(account + "@", 0) == 0) return stats[name];
    return Json::Value();
}

TEST(ZumiUnnamedSources, AParticipantWhoseSourcesCarryNoNameHasHisOwnStatistics) {
    confrig::ConferenceRig rig({.accounts = {"alice", "carol", "dave"}, .standInArgs = {}, .prosodyModules = {"private"}});
    zumiproc::XmppSignInService service(rig.prosody());
    zumiproc::Home home;
    std::vector<std::string> args = service.Arguments("alice", "alicepw");
    args.insert(args.end(), {"-use_media_server", "always", "-tcp_api"});
    std::vector<std::string> env = service.Environment(47);
    env.insert(env.end(), {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_ACTION=start_meeting@WelcomeDisplayInfoState"});
    zumiproc::Child alice(home, args, env);
    const auto aliceLog = [&] { return zumiproc::ReadLog(home.Log()); };

    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << zumiproc::LastLinesOf(aliceLog(), 80) << rig.Logs();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});
    rig.AddBot({.user = "dave", .colour = "0000ff", .tone = 900, .room = room, .extraArgs = {"--unnamed-sources"}});

    // dave's own answer to the focus names none of his sources.
    Json::Value daveAccept;
    ASSERT_TRUE(rig.WaitForStandIn(
        [&](const Json::Value& e) {
            return e["kind"] == "jingle" && e["action"] == "session-accept" &&
                   e["sender"].asString().rfind(room + "/dave", 0) == 0;
        },
        180s, &daveAccept))
        << rig.Logs();
    const std::string daveXml = daveAccept["xml"].asString();
    EXPECT_NE(daveXml.find("dave-a0"), std::string::npos) << daveXml;
    EXPECT_EQ(daveXml.find("name=\"dave-"), std::string::npos) << daveXml;
    EXPECT_EQ(daveXml.find("name='dave-"), std::string::npos) << daveXml;

    ASSERT_TRUE(callrig::WaitUntil([&] { return !zumiproc::ReadFile(home.Data(".app_port")).empty(); }, 120s));
    const int port = std::atoi(zumiproc::ReadFile(home.Data(".app_port")).c_str());
    ASSERT_GT(port, 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    zumi_test::ApiStream api(fd);

    // Both participants' entries count what the bridge forwards of them.
    Json::Value stats, carol, dave;
    const bool counted = callrig::WaitUntil(
        [&] {
            api.Write(R"({"type":"command","command":"get stats"})");
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < end)
                for (const Json::Value& m : api.Next(1, 2s)) {
                    if (m["type"] != "response" || m["command"] != "get stats") continue;
                    stats = m["stats"];
                    carol = UserOf(stats, "carol");
                    dave = UserOf(stats, "dave");
                    return carol["video"]["video_recv"].asInt() > 0 && dave["video"]["video_recv"].asInt() > 0;
                }
            return false;
        },
        180s);
    EXPECT_TRUE(counted) << "carol " << carol["video"].toStyledString() << "dave " << dave["video"].toStyledString()
                         << zumiproc::LastLinesOf(aliceLog(), 60);

    callrig::Quit(alice);
}

}  // namespace unnamed_sources_test
