// The real zumi program: start-up, first-instance decision, the TCP API port and its files,
// the service log lines, quitting on SIGTERM and the shutdown guard. Every child gets its
// own home and XDG folders and is killed and reaped if a test fails.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"

namespace {

using namespace zumiproc;

size_t Pos(const std::string& log, const std::string& text) { return log.find(text); }

TEST(ZumiProcess, StartsServicesPublishesPortAndQuitsOnSigterm) {
    Home home;
    const int base = PortBase(0);
    Child zumi(home, {}, {PortEnv(base)});
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    const std::string appPort = ReadFile(home.Data(".app_port"));
    const int port = std::atoi(appPort.c_str());
    EXPECT_GE(port, base);
    EXPECT_LT(port, base + 100);
    EXPECT_NE(ReadFile(home.Data("config.json")).find("\"localTcp\" : " + appPort), std::string::npos);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = ReadLog(home.Log());
    // Start-up, then the service starts, the quit and shutdown, in this order.
    const std::vector<std::string> order = {
        "Zumi WinMain(): Starting Zumi",
        "In ZumiPreStartupMain",
        "NetworkChangeWatch: sockets need no start-up on Linux; SIGPIPE ignored",
        "ZumiService::StartService - Starting QtGUI",
        "ZumiStartupInstanceAndPort: local TCP API port " + appPort,
        "ZumiService::StartService - Starting LoginService",
        "ZumiService::StartService - Starting CLocalizedStringManager",
        kReady,
        "zumiCloseAllVideoCalls - starting",
        "zumiCloseAllVideoCalls - returning",
        "Shutdown - killing threads...",
        "Shutdown - stopping services",
        "ZumiService::StopService - Stopping CLocalizedStringManager",
        "Shutdown - Watchdog",
        "Shutdown - exiting winMain.",
    };
    size_t at = 0;
    for (const auto& line : order) {
        const size_t p = log.find(line, at);
        ASSERT_NE(p, std::string::npos) << "missing in order: " << line << "\n" << log;
        at = p;
    }
    const size_t services = Pos(log, "Shutdown - stopping services");
    EXPECT_GT(Pos(log, "ZumiService::StopService - Stopping QtGUI"), services);
}

TEST(ZumiProcess, SeveralHomesRunAtOnceEachFirstWithItsOwnPort) {
    Home homes[3];
    const int base = PortBase(1);
    std::vector<std::unique_ptr<Child>> children;
    for (auto& h : homes) children.push_back(std::make_unique<Child>(h, std::vector<std::string>{}, std::vector<std::string>{PortEnv(base)}));
    std::vector<std::string> ports;
    for (auto& h : homes) {
        ASSERT_TRUE(WaitForText(h.Log(), kReady)) << ReadLog(h.Log());
        ports.push_back(ReadFile(h.Data(".app_port")));
    }
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_NE(ports[1], ports[2]);
    EXPECT_NE(ports[0], ports[2]);
    for (auto& c : children) c->Signal(SIGTERM);
    for (auto& c : children) {
        const int status = c->Wait(20s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(ZumiProcess, SecondLaunchInSameHomeEndsAndForcedServerLeavesFilesAlone) {
    Home home;
    const int base = PortBase(2);
    Child first(home, {}, {PortEnv(base)});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    const std::string appPort = ReadFile(home.Data(".app_port"));
    const std::string config = ReadFile(home.Data("config.json"));

    // Each process writes its own log file.
    const std::string secondLog = home.dir + "/second.log", forcedLog = home.dir + "/forced.log";
    Child second(home, {}, {PortEnv(base)}, secondLog);
    const int status = second.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // It reached the first's local API, which greets nobody before its sign-in window is ready
    // (no service here): the hand-off ends at its receive's time-out, sending nothing.
    const std::string handed = ReadFile(secondLog);
    EXPECT_NE(handed.find("ZumiStartupInstanceAndPort: another instance runs"), std::string::npos) << handed;
    EXPECT_EQ(handed.find("TCP client can't connect"), std::string::npos) << handed;
    EXPECT_EQ(handed.find("Received API command"), std::string::npos) << handed;

    // The forced server takes a free port of the range other than the first instance's; which
    // one depends on what else on the machine holds ports of the range at that moment.
    Child forced(home, {"-force_server"}, {PortEnv(base)}, forcedLog);
    const std::string portLine = "ZumiStartupInstanceAndPort: local TCP API port ";
    ASSERT_TRUE(WaitForText(forcedLog, portLine)) << ReadFile(forcedLog);
    const std::string text = ReadFile(forcedLog);
    const int forcedPort = std::atoi(text.c_str() + text.find(portLine) + portLine.size());
    EXPECT_NE(forcedPort, std::atoi(appPort.c_str()));
    EXPECT_GE(forcedPort, base);
    EXPECT_LT(forcedPort, base + 100);
    forced.Signal(SIGTERM);
    EXPECT_EQ(forced.Wait(20s), 0);
    EXPECT_EQ(ReadFile(home.Data(".app_port")), appPort);
    EXPECT_EQ(ReadFile(home.Data("config.json")), config);

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(20s), 0);
}

// Test programs run side by side (ctest -j, other checkouts): one that starts looking at the
// block another holds gets a block of its own, so the ports a test expects stay free.
TEST(ZumiProcess, TwoTestProgramsNeverShareAPortBlock) {
    const int block = (PortBase(0) - 20000) / 400;
    const pid_t child = fork();
    if (child == 0) _exit(ClaimPortBlock(block) + 1);  // 0: no block left
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status) - 1, block);
    EXPECT_GT(WEXITSTATUS(status), 0) << "every block held";
}

TEST(ZumiProcess, AllHundredPortsTakenShowsTheMessageAndRunsOn) {
    const int base = PortBase(3);
    std::vector<int> held;
    for (int p = base; p < base + 100; ++p) {
        const int fd = Listener(p);
        if (fd < 0) {
            for (int h : held) close(h);
            GTEST_SKIP() << "port " << p << " is in use elsewhere";
        }
        held.push_back(fd);
    }
    Home home;
    Child zumi(home, {}, {PortEnv(base)});
    const bool ready = WaitForText(home.Log(), kReady);
    for (int h : held) close(h);
    ASSERT_TRUE(ready) << ReadLog(home.Log());
    const std::string text = "TCP ports " + std::to_string(base) + " - " + std::to_string(base + 99) +
                             " are all not available";
    EXPECT_NE(zumi.Stderr().find(text), std::string::npos) << zumi.Stderr();
    EXPECT_EQ(ReadFile(home.Data(".app_port")), "");
    zumi.Signal(SIGTERM);
    EXPECT_EQ(zumi.Wait(20s), 0);
}

// Without its network manager the client cannot connect: start-up says so and ends before any
// later service starts.
TEST(ZumiProcess, ANetworkManagerThatCannotBeSetUpEndsStartUpWithItsMessage) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(3)), "ZUMI_TEST_NETWORK_SETUP_FAILS=1"});
    const int status = zumi.Wait(30s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(zumi.Stderr().find("Unable to establish network connection"), std::string::npos) << zumi.Stderr();
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("ZumiService::StartService - Starting LoginService"), std::string::npos) << log;
    EXPECT_NE(log.find("the network manager could not be set up"), std::string::npos) << log;
    EXPECT_EQ(log.find("ZumiService::StartService - Starting ZumiVideoDeviceService"), std::string::npos) << log;
    EXPECT_EQ(log.find(kReady), std::string::npos) << log;
}

TEST(ZumiProcess, UnknownSwitchStopsStartUpWithItsMessage) {
    Home home;
    Child zumi(home, {"-no_such_switch"}, {PortEnv(PortBase(0))});
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(zumi.Stderr().find("unrecognized parameter -no_such_switch"), std::string::npos) << zumi.Stderr();
    EXPECT_EQ(ReadFile(home.Data(".app_port")), "");
}

TEST(ZumiProcess, HangingShutdownIsEndedByTheGuard) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(1)), "ZUMI_TEST_SHUTDOWN_GUARD_MS=300", "ZUMI_TEST_HANG_SHUTDOWN=1"});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    zumi.Signal(SIGTERM);
    // The abort writes a crash report first, which takes a while on a busy machine.
    const int status = zumi.Wait(120s);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_NE(ReadLog(home.Log()).find("zumi took longer than 7 second to exit killing process forcefully."),
              std::string::npos);
}

}  // namespace

namespace {
// The web service's certificate is checked against the CA bundle the environment names,
// and against the system's otherwise: a private CA is trusted only when asked for.

TEST(ZumiProcess, PreLoginFetchTrustsOnlyTheNamedCaBundle) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":1})"});
    {
        Home home;
        Child zumi(home, {"-webapiBaseUrl", server.Url("")}, {PortEnv(PortBase(2)), "ZUMI_CA_BUNDLE=" + server.CaFile(), kNoLeakCheck});
        // The parameters arrive, and with no chat directory in this build the pass goes on to
        // the sign-in panel.
        ASSERT_TRUE(WaitForText(home.Log(), "ZumiStateMachine: Entering state WelcomeAskLoginState")) << ReadLog(home.Log());
        EXPECT_NE(std::string::npos, ReadLog(home.Log()).find("Prelogin parameters loaded notified"));
        ASSERT_EQ(1u, server.Requests().size());
        EXPECT_EQ("/api/pre_settings", server.Requests()[0].Path());
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(20s);
        ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
        EXPECT_EQ(0, WEXITSTATUS(status)) << zumi.Stderr();
    }
    Home home;
    Child zumi(home, {"-webapiBaseUrl", server.Url("")}, {PortEnv(PortBase(2)), kNoLeakCheck});
    ASSERT_TRUE(WaitForText(home.Log(), "PreLoginParameters Error invalid prelogin parameters")) << ReadLog(home.Log());
    EXPECT_EQ(1u, server.Requests().size());
    zumi.Signal(SIGTERM);
    EXPECT_NE(-1, zumi.Wait(20s));
}
}  // namespace
