// The performance sampler of two real zumi in a call, on a desktop of the test's own in a
// private network namespace: alice's session starts the sampler, she calls bob (who answers
// automatically), and her local program reads the samples over the local API: "get stats"
// names both users by their full addresses, bob's entry carries the peer-to-peer round trip
// of the call's transport and the transport that bob's statistics record names, and alice's
// the streams she sends, bob's the system and version his client names; "get statistics" and "get
// network status" answer from the same samples. Quitting signs out, which stops the sampler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// One local program on zumi's API port, with what it heard kept for a failure's report.
class ApiProgram {
public:
    explicit ApiProgram(const Home& home) {
        const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
        EXPECT_GT(port, 0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        stream_ = std::make_unique<zumi_test::ApiStream>(fd);
    }
    void Command(const std::string& name) {
        Json::Value command(Json::objectValue);
        command["type"] = "command";
        command["command"] = name;
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        stream_->Write(Json::writeString(builder, command));
    }
    // The first message not taken yet that `match` accepts (bounded wait); null when none came.
    Json::Value WaitFor(const std::function<bool(const Json::Value&)>& match, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < pending_.size(); ++i)
                if (match(pending_[i])) {
                    Json::Value found = pending_[i];
                    pending_.erase(pending_.begin() + static_cast<long>(i));
                    return found;
                }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Json::Value();
            for (auto& message : stream_->Next(1, left)) {
                heard_ += message.toStyledString();
                pending_.push_back(std::move(message));
            }
        }
    }
    Json::Value Reply(const std::string& command) {
        return WaitFor([&](const Json::Value& m) { return m["type"] == "response" && m["command"] == command; });
    }
    Json::Value Notification(const std::string& name) {
        return WaitFor([&](const Json::Value& m) { return m["notification"] == name; });
    }
    const std::string& Heard() const { return heard_; }

private:
    std::unique_ptr<zumi_test::ApiStream> stream_;
    std::vector<Json::Value> pending_;
    std::string heard_;
};

// The member of the "get stats" document whose name is the account's full address.
Json::Value UserOf(const Json::Value& stats, const std::string& account) {
    for (const std::string& name : stats.getMemberNames())
        if (name.rfind(account + "@", 0) == 0) return stats[name];
    return Json::Value();
}

TEST(ZumiPerformance, TheSamplesOfACallReachTheLocalApi) {
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = {"private", "carbons", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);

    Home bobHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "Bob-Pw-9");
    bobArgs.push_back("-auto_accept");
    Child bobZumi(bobHome, bobArgs, desktop.Environment(service, 44, {}));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    std::vector<std::string> aliceArgs = service.Arguments("alice", "Alice-Pw-9");
    aliceArgs.push_back("-tcp_api");
    Child aliceZumi(aliceHome, aliceArgs,
                    desktop.Environment(service, 45,
                                        {"ZUMI_TEST_CALL_WINDOWS=bob", "ZUMI_TEST_VIDEO_WINDOWS=0,0",
                                         "ZUMI_TEST_CONNECT_TIMEOUT_MS=15000"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Main window shown", 180s)) << aliceLog();
    // The session's start started the sampler and its first sample logged its text.
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "ZumiService::StartService - Starting APSystem", 120s)) << aliceLog();
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "APSystem::SamplePerformanceData: ", 120s)) << aliceLog();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !ReadFile(aliceHome.Data(".app_port")).empty(); }, 60s));
    ApiProgram program(aliceHome);
    ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();

    int px = 0, py = 0;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return PointAfter(NewestLineWith(aliceLog(), "Call windows:"), " call button at ", px, py); }, 180s))
        << aliceLog();
    ASSERT_TRUE(MovePointerTo(display, px, py) && ClickPointer(display));
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "to CALL_STATE_ESTABLISHED", 180s)) << aliceLog();

    // The samples of the call: both users, bob's round trip measured on the call's transport,
    // the transport his statistics record names, alice's outgoing camera stream sent to one
    // receiver.
    Json::Value stats, bob, alice;
    const bool sampled = zumi_test::WaitUntil(
        [&] {
            program.Command("get stats");
            const Json::Value reply = program.Reply("get stats");
            if (reply.isNull()) return false;
            stats = reply["stats"];
            bob = UserOf(stats, "bob");
            alice = UserOf(stats, "alice");
            // bob's own statistics record names the transport his side uses for alice, and his
            // client's answer to the software-version query names his system and version.
            return !bob.isNull() && !alice.isNull() && bob["p2p_rtt"].isInt() && bob["p2p_rtt"].asInt() >= 0 &&
                   bob["p2p_remote_connection_type"] == "WebRTC" && !alice["video"]["outbound_feeds"].empty() &&
                   bob["os"].isString() && bob["os"] != "unknown";
        },
        120s);
    ASSERT_TRUE(sampled) << stats.toStyledString() << aliceLog();
    EXPECT_FALSE(stats.isMember("success"));
    EXPECT_EQ(stats["xmpp"]["connection_type"], "HTTP");
    EXPECT_EQ(bob["p2p_connection_type"].asString().empty(), false) << bob.toStyledString();
    // The client bob runs, as his client told alice's: its name and version.
    const std::string version = bob["zumi_version"].asString();
    EXPECT_NE(version.find_first_not_of(' '), std::string::npos) << bob.toStyledString();
    EXPECT_NE(aliceLog().find("[Zumi Mesh] client of "), std::string::npos);
    EXPECT_FALSE(bob.isMember("videobridge_rtt"));
    EXPECT_TRUE(alice.isMember("videobridge_rtt"));
    bool oneReceiver = false;
    for (const std::string& feed : alice["video"]["outbound_feeds"].getMemberNames())
        for (const std::string& ssrc : alice["video"]["outbound_feeds"][feed].getMemberNames()) {
            const Json::Value& stream = alice["video"]["outbound_feeds"][feed][ssrc];
            if (stream.isObject() && stream["send_to_num_users"] == 1 && stream["media_flow"] == "p2p_webrtc")
                oneReceiver = true;
        }
    EXPECT_TRUE(oneReceiver) << alice.toStyledString();

    // The statistics text and the network status come from the same samples.
    program.Command("get statistics");
    EXPECT_EQ(program.Reply("get statistics")["success"], true) << program.Heard();
    const Json::Value text = program.Notification("statistics");
    EXPECT_NE(text["statistics"].asString().find("(round trip p2p)"), std::string::npos) << program.Heard();
    EXPECT_NE(text["statistics"].asString().find("outbound video stream"), std::string::npos) << program.Heard();
    program.Command("get network status");
    EXPECT_EQ(program.Reply("get network status")["success"], true) << program.Heard();
    const Json::Value status = program.Notification("network status");
    EXPECT_EQ(status["firewall traversal"], "HTTP") << program.Heard();
    EXPECT_EQ(status["relay connection"], "relay not connected") << program.Heard();
    // The directory connection is the XMPP session's, to the server it signed in to.
    EXPECT_EQ(status["directory address"], "127.0.0.1:" + std::to_string(prosody.c2sPort())) << program.Heard();
    KeepScreenshot(display, "performance-in-call.png");

    // Quitting signs out, which stops the sampler.
    aliceZumi.Signal(SIGTERM);
    const int status2 = aliceZumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status2) && WEXITSTATUS(status2) == 0) << status2 << aliceZumi.Stderr();
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "ZumiService::StopService - Stopping APSystem", 5s)) << aliceLog();
    bobZumi.Signal(SIGTERM);
    bobZumi.Wait(60s);
}

}  // namespace
