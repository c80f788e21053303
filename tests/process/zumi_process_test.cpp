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

#include "support/HttpsTestServer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One private home with the XDG folders below it.
struct Home {
    std::string dir;
    Home() {
        char tmpl[] = "/tmp/zumi-proc-XXXXXX";
        dir = mkdtemp(tmpl);
        for (const char* sub : {"/run", "/config", "/data", "/state", "/cache"})
            mkdir((dir + sub).c_str(), 0700);
    }
    ~Home() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string Log() const { return dir + "/zumi.log"; }
    std::string Data(const std::string& name) const { return dir + "/data/Zumi/" + name; }
};

class Child {
public:
    Child(const Home& home, const std::vector<std::string>& args, std::vector<std::string> extraEnv = {},
          std::string log = {}) {
        if (log.empty()) log = home.Log();
        std::vector<std::string> env = {"HOME=" + home.dir,
                                        "XDG_RUNTIME_DIR=" + home.dir + "/run",
                                        "XDG_CONFIG_HOME=" + home.dir + "/config",
                                        "XDG_DATA_HOME=" + home.dir + "/data",
                                        "XDG_STATE_HOME=" + home.dir + "/state",
                                        "XDG_CACHE_HOME=" + home.dir + "/cache",
                                        "QT_QPA_PLATFORM=offscreen"};
        // An "ASAN_OPTIONS=" entry of extraEnv adds to the inherited options.
        std::string asan = "ASAN_OPTIONS=";
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("ASAN_OPTIONS=", 0) == 0)
                asan = v;
            else if (v.rfind("ASAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0 ||
                     v.rfind("PATH=", 0) == 0)
                env.push_back(v);
        }
        for (auto& e : extraEnv) {
            if (e.rfind("ASAN_OPTIONS=", 0) == 0)
                asan += ":" + e.substr(13);
            else
                env.push_back(e);
        }
        env.push_back(asan);
        // The web API is a closed loopback port: the pre-login fetch never leaves the machine.
        std::vector<std::string> argv = {ZUMI_BINARY, "-debug_file", log, "-webapiBaseUrl", "https://127.0.0.1:9"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        stderr_ = home.dir + "/stderr.txt" + std::to_string(counter_++);
        posix_spawn_file_actions_addopen(&fa, 2, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, ZUMI_BINARY, &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    void Signal(int sig) { if (pid_ > 0) kill(pid_, sig); }
    // The wait status, or -1 when the child is still running after `limit`.
    int Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    std::string Stderr() const { return ReadFile(stderr_); }

private:
    pid_t pid_ = -1;
    std::string stderr_;
    static inline int counter_ = 0;
};

// True once `text` appears in the file (bounded wait).
bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

const char* kReady = "ZumiStateMachine: Starting with state WelcomeCreateWindowState";

int Listener(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A per-test port range (the test build reads ZUMI_TEST_API_PORT_BASE), away from the
// ranges of tests running beside it.
// "config.json" keeps the port as a signed 16-bit number, so the ranges stay below 32768.
int PortBase(int slot) { return 20000 + ((getpid() % 30) * 400) + slot * 100; }
std::string PortEnv(int base) { return "ZUMI_TEST_API_PORT_BASE=" + std::to_string(base); }

size_t Pos(const std::string& log, const std::string& text) { return log.find(text); }

TEST(ZumiProcess, StartsServicesPublishesPortAndQuitsOnSigterm) {
    Home home;
    const int base = PortBase(0);
    Child zumi(home, {}, {PortEnv(base)});
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadFile(home.Log());
    const std::string appPort = ReadFile(home.Data(".app_port"));
    const int port = std::atoi(appPort.c_str());
    EXPECT_GE(port, base);
    EXPECT_LT(port, base + 100);
    EXPECT_NE(ReadFile(home.Data("config.json")).find("\"localTcp\" : " + appPort), std::string::npos);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = ReadFile(home.Log());
    // Start-up, then the service starts, the quit and shutdown, in this order.
    const std::vector<std::string> order = {
        "Zumi WinMain(): Starting Zumi",
        "In ZumiPreStartupMain",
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
        ASSERT_TRUE(WaitForText(h.Log(), kReady)) << ReadFile(h.Log());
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
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadFile(home.Log());
    const std::string appPort = ReadFile(home.Data(".app_port"));
    const std::string config = ReadFile(home.Data("config.json"));

    // Each process writes its own log file.
    const std::string secondLog = home.dir + "/second.log", forcedLog = home.dir + "/forced.log";
    Child second(home, {}, {PortEnv(base)}, secondLog);
    const int status = second.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitForText(secondLog, "SendCommandLineToFirstInstance: not in this build", 1s));

    Child forced(home, {"-force_server"}, {PortEnv(base)}, forcedLog);
    const std::string next = "ZumiStartupInstanceAndPort: local TCP API port " + std::to_string(std::atoi(appPort.c_str()) + 1);
    EXPECT_TRUE(WaitForText(forcedLog, next)) << ReadFile(forcedLog);
    forced.Signal(SIGTERM);
    EXPECT_EQ(forced.Wait(20s), 0);
    EXPECT_EQ(ReadFile(home.Data(".app_port")), appPort);
    EXPECT_EQ(ReadFile(home.Data("config.json")), config);

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(20s), 0);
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
    ASSERT_TRUE(ready) << ReadFile(home.Log());
    const std::string text = "TCP ports " + std::to_string(base) + " - " + std::to_string(base + 99) +
                             " are all not available";
    EXPECT_NE(zumi.Stderr().find(text), std::string::npos) << zumi.Stderr();
    EXPECT_EQ(ReadFile(home.Data(".app_port")), "");
    zumi.Signal(SIGTERM);
    EXPECT_EQ(zumi.Wait(20s), 0);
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
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadFile(home.Log());
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_NE(ReadFile(home.Log()).find("zumi took longer than 7 second to exit killing process forcefully."),
              std::string::npos);
}

}  // namespace

namespace {
// The web service's certificate is checked against the CA bundle the environment names,
// and against the system's otherwise: a private CA is trusted only when asked for.
// OpenSSL keeps an error state and random generators per thread and frees them when the
// thread ends; a worker of the global queues still holds them when the client exits, and
// the fast unwinder cannot name them for a suppression. Leak checks stay on in every other
// process test.
const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

TEST(ZumiProcess, PreLoginFetchTrustsOnlyTheNamedCaBundle) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":1})"});
    {
        Home home;
        Child zumi(home, {"-webapiBaseUrl", server.Url("")}, {PortEnv(PortBase(2)), "ZUMI_CA_BUNDLE=" + server.CaFile(), kNoLeakCheck});
        // The parameters arrive, and with no chat directory in this build the pass goes on to
        // the sign-in panel.
        ASSERT_TRUE(WaitForText(home.Log(), "ZumiStateMachine: Entering state WelcomeAskLoginState")) << ReadFile(home.Log());
        EXPECT_NE(std::string::npos, ReadFile(home.Log()).find("Prelogin parameters loaded notified"));
        ASSERT_EQ(1u, server.Requests().size());
        EXPECT_EQ("/api/pre_settings", server.Requests()[0].Path());
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(20s);
        ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
        EXPECT_EQ(0, WEXITSTATUS(status)) << zumi.Stderr();
    }
    Home home;
    Child zumi(home, {"-webapiBaseUrl", server.Url("")}, {PortEnv(PortBase(2)), kNoLeakCheck});
    ASSERT_TRUE(WaitForText(home.Log(), "PreLoginParameters Error invalid prelogin parameters")) << ReadFile(home.Log());
    EXPECT_EQ(1u, server.Requests().size());
    zumi.Signal(SIGTERM);
    EXPECT_NE(-1, zumi.Wait(20s));
}
}  // namespace
