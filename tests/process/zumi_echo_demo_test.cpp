// The service's demo contact through the real program, on a desktop of the test's own in a
// private network namespace: alice, with the SMPTE bars as her camera and 440 Hz on her
// microphone, calls the demo contact from her local program. Nobody answers on the other side:
// zumi sends her own tracks out on one peer connection and takes them back on a second, the
// two joined only through the test's coturn, which Prosody hands out (XEP-0215). Her window of
// the demo contact shows her own bars and her speaker plays her own tone; the connection names
// the relay it crosses; a second call works the same; quitting in a call ends cleanly. With
// the account's network stability test switched on, the same call measures the relayed path
// and its end gives a verdict.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <QColor>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/RelayServer.h"
#include "process/Screenshot.h"
#include "process/SmpteBars.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "support/PrivateDesktop.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

constexpr int kEchoDemoTone = 440;
constexpr const char* kEchoDemoAccount = "echo-demo@zumi.com";
// The log masks the demo contact's address (it holds an "@"): its window is the only remote one.
const std::string kEchoDemoWindow = " remote ";

// What a sanitizer said in a process's error output, empty when nothing.
std::string EchoDemoSanitizerReports(const std::string& stderrText) {
    std::string out;
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        for (size_t at = stderrText.find(marker); at != std::string::npos; at = stderrText.find(marker, at + 1))
            out += stderrText.substr(at, stderrText.find('\n', at) - at) + "\n";
    return out;
}

// alice's zumi signed in on Prosody, which hands out the test's coturn; her local program on
// the program's API port.
struct EchoDemoRig {
    std::string isolated = EnterPrivateNetwork();
    SignedInDesktop desktop;
    std::string display;
    zumi_test::PulseRig sound;
    std::unique_ptr<zumi_test::PulseRig::Recorder> speaker;
    std::unique_ptr<RelayServer> relay;
    std::unique_ptr<xmpprig::ProsodyServer> prosody;
    std::unique_ptr<XmppSignInService> service;
    Home home;
    std::unique_ptr<Child> zumi;
    std::unique_ptr<zumi_test::ApiStream> api;
    std::vector<Json::Value> pending;
    std::string heard;
    // More of the server's accounts, modules and host lines; more switches for alice's program.
    std::function<void(xmpprig::ProsodyOptions&)> serverExtra;
    std::vector<std::string> extraArguments;
    // More of the account's parameters after sign-in.
    std::function<void(Json::Value&)> postLoginExtra;

    std::string Log() const { return ReadLog(home.Log()); }
    std::string Windows() const { return NewestLineWith(Log(), "Video windows:"); }
    std::string Failure() const {
        const std::string log = Log();
        std::string echo;
        for (size_t at = log.find("ZumiTransportWebRTCEcho"); at != std::string::npos;
             at = log.find("ZumiTransportWebRTCEcho", log.find('\n', at))) {
            const size_t start = log.rfind('\n', at) + 1;
            echo += log.substr(start, log.find('\n', at) - start).substr(0, 400) + "\n";
        }
        return "\n===== the echo transport =====\n" + echo + "\n" + LastLinesOf(log, 80) + "\n===== the local program heard =====\n" + heard.substr(
            heard.size() > 4000 ? heard.size() - 4000 : 0);
    }

    // Up to alice's program greeting her local program; `stability` switches the account's
    // network stability test on.
    void SignedIn(bool stability) {
        ASSERT_TRUE(isolated.empty()) << isolated;
        ASSERT_TRUE(desktop.Ready());
        display = desktop.x.display();
        ASSERT_TRUE(CallWindowsSound(sound, kEchoDemoTone)) << sound.Error();
        speaker = std::make_unique<zumi_test::PulseRig::Recorder>(sound, "speaker.monitor");
        ASSERT_TRUE(speaker->Ok());
        relay = std::make_unique<RelayServer>(3478, kPrivateNetworkAddress);
        ASSERT_TRUE(relay->Ready()) << relay->Output();
        xmpprig::ProsodyOptions options{.accounts = {{"alice", "Alice-Pw-9"}},
                                        .modules = {"private", "carbons", "external_services"},
                                        .hostConfig = {relay->ExternalServices()}};
        if (serverExtra) serverExtra(options);
        prosody = std::make_unique<xmpprig::ProsodyServer>(options);
        service = std::make_unique<XmppSignInService>(*prosody);
        if (stability || postLoginExtra) {
            Json::Value post = service->analytics.PostLoginParameters();
            post["gdpr_accepted"] = true;
            if (stability) post["networkStabilityTest"] = true;
            if (postLoginExtra) postLoginExtra(post);
            Json::StreamWriterBuilder compact;
            compact["indentation"] = "";
            service->web.Route("GET", "/api/settings",
                               zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                                      Json::writeString(compact, post)});
        }
        std::vector<std::string> arguments = CallWindowsArguments(*service, "alice", "Alice-Pw-9");
        arguments.push_back("-tcp_api");
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        zumi = std::make_unique<Child>(
            home, arguments, CallWindowsEnvironment(desktop, *service, 18, home, "smpte", "0,0", &sound));
        ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << Failure();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return !ReadFile(home.Data(".app_port")).empty(); }, 60s));
        const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
        ASSERT_GT(port, 0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        api = std::make_unique<zumi_test::ApiStream>(fd);
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                const Json::Value status = Notification("zumi status", 5s);
                return !status.isNull() && status["logged in"] == true;
            },
            120s))
            << Failure();
    }

    void Command(Json::Value command) {
        command["type"] = "command";
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        api->Write(Json::writeString(compact, command));
    }
    // The first message not taken yet that `match` accepts (bounded); null when none came.
    Json::Value WaitFor(const std::function<bool(const Json::Value&)>& match, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < pending.size(); ++i)
                if (match(pending[i])) {
                    Json::Value found = pending[i];
                    pending.erase(pending.begin() + static_cast<long>(i));
                    return found;
                }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Json::Value();
            for (auto& message : api->Next(1, left)) {
                heard += message.toStyledString();
                pending.push_back(std::move(message));
            }
        }
    }
    Json::Value Notification(const std::string& name, std::chrono::milliseconds limit = 60s) {
        return WaitFor([&](const Json::Value& m) { return m["notification"] == name; }, limit);
    }
    Json::Value Reply(const std::string& command, std::chrono::milliseconds limit = 60s) {
        return WaitFor([&](const Json::Value& m) { return m["type"] == "response" && m["command"] == command; },
                       limit);
    }

    // Asks the program to call the demo contact (or `target`); true once it took the command.
    bool CallTheDemoContact(const std::string& target = kEchoDemoAccount) {
        Json::Value call(Json::objectValue);
        call["command"] = "call";
        call["target"] = target;
        Command(call);
        const Json::Value reply = Reply("call");
        return reply["success"] == true;
    }

    // The demo contact's window shows alice's own bars (bounded); the bars last read.
    bool SeesHerOwnBars(std::array<QColor, 7>& bars, std::chrono::milliseconds limit) {
        return zumi_test::WaitUntil(
            [&] {
                int x = 0, y = 0, w = 0, h = 0;
                if (!CallWindowPicture(CallWindowEntry(Windows(), kEchoDemoWindow), x, y, w, h) || w < 40 || h < 40)
                    return false;
                RaiseWindowsOf(display, zumi->Pid(), x, y, w, h);
                bars = EchoCallBars(GrabScreen(display, x, y, w, h));
                return EchoCallIsSmpte(bars);
            },
            limit);
    }

    // Her speaker plays her own tone, louder than anything else on it (bounded).
    bool HearsHerOwnTone(double& tone, double& level, std::chrono::seconds limit) {
        return zumi_test::PulseEventually(
            [&] {
                tone = zumi_test::RecentToneDbfs(*speaker, kEchoDemoTone);
                level = zumi_test::RecentLevelDbfs(*speaker);
                return tone > -45 && tone > level - 3;
            },
            limit);
    }

    // The "get stats" entry of the demo contact (bounded until `done` accepts it).
    Json::Value DemoStats(const std::function<bool(const Json::Value& demo, const Json::Value& own)>& done,
                          std::chrono::milliseconds limit, Json::Value* whole = nullptr) {
        Json::Value found;
        zumi_test::WaitUntil(
            [&] {
                Json::Value command(Json::objectValue);
                command["command"] = "get stats";
                Command(command);
                const Json::Value stats = Reply("get stats")["stats"];
                if (whole) *whole = stats;
                Json::Value demo, own;
                for (const std::string& name : stats.getMemberNames()) {
                    if (name.rfind("echo-demo", 0) == 0) demo = stats[name];
                    if (name.rfind("alice@", 0) == 0) own = stats[name];
                }
                if (demo.isNull() || !done(demo, own)) return false;
                found = demo;
                return true;
            },
            limit);
        return found;
    }

    // Ends the call with the window's end-call button; true once no call window shows.
    bool HangUp() {
        return CallWindowsPress(display, *zumi, [&] { return Windows(); }, kEchoDemoWindow, " end call at ",
                                [&] { return Windows().find(kEchoDemoWindow) == std::string::npos; });
    }

    void Quit() {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
        EXPECT_EQ(EchoDemoSanitizerReports(zumi->Stderr()), "") << zumi->Stderr();
    }
};

// Twice: the demo contact's window shows alice's own bars the right way round and her speaker
// her own tone, and the connection names the relay. The third call is ended by quitting.
TEST(ZumiEchoDemo, TheDemoContactReturnsTheCallersOwnPictureAndToneThroughTheRelay) {
    EchoDemoRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(false));
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const size_t from = rig.Log().size();
        ASSERT_TRUE(rig.CallTheDemoContact()) << rig.Failure();
        std::array<QColor, 7> bars{};
        const bool seen = rig.SeesHerOwnBars(bars, 120s);
        KeepScreenshot(rig.display, "echo-demo-call-" + std::to_string(call) + ".png");
        EXPECT_TRUE(seen) << "alice's window of the demo contact: " << EchoCallText(bars) << "\n"
                          << rig.Windows() << rig.Failure() << rig.relay->Output().substr(0, 3000);
        double tone = -120, level = -120;
        EXPECT_TRUE(rig.HearsHerOwnTone(tone, level, seen ? 60s : 2s))
            << "alice's speaker: " << kEchoDemoTone << " Hz at " << tone << " dBFS of " << level << " dBFS"
            << rig.Failure();

        // Her connection to the demo contact is the echo transport across the relay's address.
        const std::string expected = std::string("Transport Echo (") + kPrivateNetworkAddress + " udp";
        const Json::Value demo = rig.DemoStats(
            [&](const Json::Value& d, const Json::Value&) {
                return d["p2p_connection_type"].asString().rfind(expected, 0) == 0;
            },
            60s);
        EXPECT_FALSE(demo.isNull()) << expected << rig.Failure();
        // The tracks went through the relay: the relay allocated for both peer connections.
        EXPECT_NE(rig.relay->Output().find("ALLOCATE processed, success"), std::string::npos) << rig.relay->Output();
        EXPECT_NE(rig.Log().find("ZumiTransportWebRTCEcho Started, TURN Servers: ", from), std::string::npos)
            << rig.Failure();

        EXPECT_TRUE(rig.HangUp()) << rig.Windows();
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] { return rig.Log().find("ZumiTransportWebRTCEcho Stopped", from) != std::string::npos; }, 60s))
            << rig.Failure();
    }

    // A third call, and alice quits while it runs: the echo's pipelines stop with the network,
    // and the sanitizer has nothing to say.
    ASSERT_TRUE(rig.CallTheDemoContact()) << rig.Failure();
    std::array<QColor, 7> bars{};
    EXPECT_TRUE(rig.SeesHerOwnBars(bars, 120s)) << EchoCallText(bars) << rig.Failure();
    rig.Quit();
}

// With the account's stability test on, the call to the demo contact runs it: its two peer
// connections meet through the relay only, it reaches a condition level, and the call's end
// gives a verdict naming the relayed candidates.
TEST(ZumiEchoDemo, WithTheStabilityTestOnACallGetsAVerdictThroughTheRelay) {
    EchoDemoRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(true));
    ASSERT_TRUE(rig.CallTheDemoContact()) << rig.Failure();
    ASSERT_TRUE(WaitForText(rig.home.Log(), "ZumiStabilityTestService Started", 120s)) << rig.Failure();

    // A level once the first 20 s are measured.
    Json::Value whole;
    const Json::Value demo = rig.DemoStats(
        [&](const Json::Value&, const Json::Value& own) {
            const std::string condition = own["network_condition"].asString();
            return condition != "Unknown" && condition != "Pending" && !condition.empty();
        },
        120s, &whole);
    ASSERT_FALSE(demo.isNull()) << whole.toStyledString() << rig.Failure();
    const std::string log = rig.Log();
    EXPECT_NE(log.find("ZumiStabilityTestService::OnIceConnectionChange: connected"), std::string::npos)
        << rig.Failure();
    EXPECT_EQ(log.find("firewall might be"), std::string::npos) << rig.Failure();

    // The call ends: the verdict is a condition over the measured time, and both sides'
    // candidates in use are relayed ones on the relay's address.
    const size_t from = rig.Log().size();
    EXPECT_TRUE(rig.HangUp()) << rig.Windows();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return rig.Log().find("ZumiStabilityTestService::Summarize ", from) != std::string::npos; }, 60s))
        << rig.Failure();
    const std::string verdict = NewestLineWith(rig.Log(), "ZumiStabilityTestService::Summarize ");
    EXPECT_NE(verdict.find("network condition.Valid Test Duration:"), std::string::npos) << verdict;
    for (const char* side : {"Sender:", "Receiver:"}) {
        const size_t at = verdict.find(side);
        ASSERT_NE(at, std::string::npos) << verdict;
        const std::string candidate = verdict.substr(at, verdict.find(',', at) - at);
        // A relayed candidate names the protocol its TURN server is reached by.
        EXPECT_NE(candidate.find(std::string(kPrivateNetworkAddress) + ":"), std::string::npos) << verdict;
        EXPECT_NE(candidate.find(" udp "), std::string::npos) << verdict;
    }
    EXPECT_TRUE(WaitForText(rig.home.Log(), "ZumiStabilityTestService Stopped", 30s)) << rig.Failure();
    rig.Quit();
}

// The service sets how long the echo runs: once it has run that long the call ends by itself,
// its window closes without alice touching it, and the next call to the demo contact comes up
// as the first did.
TEST(ZumiEchoDemo, TheDemoCallEndsByItselfAfterTheServicesSetTime) {
    constexpr int kSeconds = 25;
    EchoDemoRig rig;
    rig.postLoginExtra = [](Json::Value& post) { post["echoDemoDurationSeconds"] = kSeconds; };
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(false));
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const size_t from = rig.Log().size();
        ASSERT_TRUE(rig.CallTheDemoContact()) << rig.Failure();
        std::array<QColor, 7> bars{};
        ASSERT_TRUE(rig.SeesHerOwnBars(bars, 120s)) << EchoCallText(bars) << rig.Windows() << rig.Failure();
        KeepScreenshot(rig.display, "echo-demo-timed-call-" + std::to_string(call) + ".png");
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return rig.Windows().find(kEchoDemoWindow) == std::string::npos; },
                                         std::chrono::seconds(kSeconds + 60)))
            << rig.Windows() << rig.Failure();
        const std::string log = rig.Log().substr(from);
        const size_t at = log.find("Automatically hangup echo demo after ");
        ASSERT_NE(at, std::string::npos) << rig.Failure();
        EXPECT_GE(std::atoi(log.c_str() + at + 37), kSeconds * 1000) << log.substr(at, 80);
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] { return rig.Log().find("ZumiTransportWebRTCEcho Stopped", from) != std::string::npos; }, 60s))
            << rig.Failure();
    }
    rig.Quit();
}

// With the echo demo off, calling the demo contact asks the service's test responder, which
// names bob: alice's program calls him and bob's answers by itself. The test call goes out at
// the camera's Medium quality: alice's own window shows 320x240 and bob's window of her no
// wider, while her settings keep her own choice; once the call has ended her camera has its own
// quality again, and a call to bob placed as any other (the control) has her camera at 640x480.
TEST(ZumiEchoDemo, WithoutTheEchoDemoTheTestCallGoesOutAtMediumAndTheCameraGetsItsQualityBack) {
    EchoDemoRig rig;
    rig.serverExtra = [](xmpprig::ProsodyOptions& options) {
        options.accounts.emplace("bob", "Bob-Pw-9");
        options.modules.insert(options.modules.end(), {"test_rosters", "test_iq_replies"});
        options.hostConfig.push_back("test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }");
        options.hostConfig.push_back(
            "test_iq_replies = { [\"zumi:test-responder\"] = \"<query xmlns='zumi:test-responder'>"
            "<testresponder>bob</testresponder></query>\" }");
    };
    rig.extraArguments = {"-no_echo_demo"};
    ASSERT_NO_FATAL_FAILURE(rig.SignedIn(false));
    Home bobHome;
    std::vector<std::string> bobArguments = CallWindowsArguments(*rig.service, "bob", "Bob-Pw-9");
    bobArguments.push_back("-auto_accept");
    Child bob(bobHome, bobArguments, CallWindowsEnvironment(rig.desktop, *rig.service, 19, bobHome, "blue", "0,540"));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    const std::string ownWindow = " local alice feed 0", aliceAtBob = " remote alice feed 0";
    const auto bobWindows = [&] { return NewestLineWith(ReadLog(bobHome.Log()), "Video windows:"); };
    // The size of the picture a window shows ("video WxH"); 0 x 0 without one.
    const auto shown = [](const std::string& entry) {
        int w = 0, h = 0;
        const size_t at = entry.find(" video ");
        if (at != std::string::npos) std::sscanf(entry.c_str() + at + 7, "%dx%d", &w, &h);
        return std::pair{w, h};
    };
    const auto bobsViewOfAlice = [&] { return CallWindowEntry(bobWindows(), aliceAtBob); };

    ASSERT_TRUE(rig.CallTheDemoContact()) << rig.Failure();
    EXPECT_TRUE(WaitForText(rig.home.Log(), "CallTestUser: the camera's quality 2 is lowered to 1 for the test call", 60s))
        << rig.Failure();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return shown(CallWindowEntry(rig.Windows(), ownWindow)) == std::pair{320, 240}; }, 120s))
        << rig.Windows() << rig.Failure();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const auto [w, h] = shown(bobsViewOfAlice());
            return w > 0 && w <= 320 && h > 0 && h <= 240;
        },
        120s))
        << bobWindows() << "\n" << LastLinesOf(ReadLog(bobHome.Log()), 40);
    KeepScreenshot(rig.display, "test-call-at-medium.png");
    // Lowered for the call only: alice's own choice stays in her settings, whatever ends the call.
    int settingsFiles = 0;
    for (const auto& file : std::filesystem::directory_iterator(rig.home.dir + "/data/Zumi"))
        if (file.path().filename().string().rfind("config.", 0) == 0) {
            ++settingsFiles;
            EXPECT_FALSE(std::regex_search(ReadFile(file.path().string()), std::regex(R"("ResolutionQuality"\s*:\s*1\b)")))
                << file.path() << "\n" << ReadFile(file.path().string());
        }
    EXPECT_GT(settingsFiles, 0);

    // alice ends the call; her camera has its quality back.
    ASSERT_TRUE(CallWindowsPress(rig.display, *rig.zumi, [&] { return rig.Windows(); }, " remote bob feed 0",
                                 " end call at ",
                                 [&] { return rig.Windows().find(" remote bob feed 0") == std::string::npos; }))
        << rig.Windows() << rig.Failure();
    EXPECT_TRUE(WaitForText(rig.home.Log(), "CallTestUser: the test call ended, the camera's quality is 2 again", 60s))
        << rig.Failure();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return bobsViewOfAlice().empty(); }, 60s)) << bobWindows();

    // The control: the same two called as anyone else.
    ASSERT_TRUE(rig.CallTheDemoContact("bob")) << rig.Failure();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return shown(CallWindowEntry(rig.Windows(), ownWindow)) == std::pair{640, 480}; }, 120s))
        << rig.Windows() << rig.Failure();
    KeepScreenshot(rig.display, "test-call-control-at-its-own-quality.png");
    EXPECT_EQ(callrig::Count(rig.Log(), "CallTestUser: the camera's quality"), 1u) << rig.Failure();
    rig.Quit();
    bob.Signal(SIGTERM);
    EXPECT_NE(bob.Wait(60s), -1);
}

}  // namespace
