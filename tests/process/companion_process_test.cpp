// The companion programs around the real client: a client that crashes on purpose (test
// build) leaves a readable dump and is brought back by zumiRestarter once; zumiUninstall on a
// scratch home ends a running client and removes exactly what the client left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <spawn.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Processes.h"
#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"

namespace {

using namespace zumiproc;

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The process id the restarter logged for the client it started, waiting for it (bounded).
pid_t RestartedPid(const std::string& log) {
    if (!WaitForText(log, "Started client pid ", 60s)) return -1;
    WaitForText(log, ".\n", 10s);
    const std::string text = ReadFile(log);
    return static_cast<pid_t>(std::stol(text.substr(text.find("Started client pid ") + 19)));
}

// Ends a client the restarter started (not a child of the test) when the test ends, also when
// an assertion stopped it early.
struct EndRestarted {
    pid_t pid = -1;
    ~EndRestarted() {
        if (pid > 0 && kill(pid, SIGTERM) == 0 && !zplat::WaitForProcessExit(pid, 30s)) kill(pid, SIGKILL);
    }
};

// The section of the dump that the outside reader wrote for the crashed thread.
std::string CrashedThread(const std::string& dump) {
    const size_t at = dump.find("(crashed):\n");
    if (at == std::string::npos) return {};
    return dump.substr(at, dump.find("\nThread ", at) - at);
}

struct CrashCase {
    const char* signal;
    const char* thread;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.signal << " on the " << c.thread << " thread"; }

class CrashRestart : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashRestart, DumpWithTheCrashingFrameAndOneRestart) {
    const CrashCase c = GetParam();
    Home home;
    const std::string crashPlan = std::string(c.signal) + ":" + c.thread;
    Child zumi(home, {}, {PortEnv(PortBase(0)), "ZUMI_TEST_CRASH=" + crashPlan});
    ASSERT_TRUE(zumi.Started());
    const int status = zumi.Wait(120s);
    ASSERT_NE(status, -1) << "the crashed client did not end";
    const bool abort = std::string(c.signal) == "SIGABRT";
    if (abort)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << zumi.Stderr();

    // The restarter brings the client back with the saved command line (its log file).
    const std::string restartLog = home.dir + "/state/zumi/restart_log.txt";
    EndRestarted restarted{RestartedPid(restartLog)};
    ASSERT_GT(restarted.pid, 0) << ReadFile(restartLog);

    const std::string dumpPath =
        home.dir + "/state/zumi/" + (abort ? "unnamed_signal_abort_0.dmp" : "unnamed_exception_0.dmp");
    struct stat st {};
    ASSERT_EQ(stat(dumpPath.c_str(), &st), 0) << zumi.Stderr();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string dump = ReadFile(dumpPath);
    EXPECT_NE(dump.find(std::string("Signal: ") + (abort ? "6 (SIGABRT)" : c.signal[3] == 'S' ? "11 (SIGSEGV)" : "8 (SIGFPE)")),
              std::string::npos)
        << dump.substr(0, 4000);
    EXPECT_NE(CrashedThread(dump).find("ZumiTestCrashOnPurpose"), std::string::npos) << dump.substr(0, 6000);
    EXPECT_NE(dump.find("Registers:\n  rip    0x"), std::string::npos);
    EXPECT_NE(dump.find("/maps ===\n"), std::string::npos);
    EXPECT_NE(dump.find("=== stream 0x10001 log ring, LZHUF"), std::string::npos);

    EXPECT_TRUE(WaitForText(home.Log(), kReady, 60s)) << ReadLog(home.Log());
    kill(restarted.pid, SIGTERM);
    EXPECT_TRUE(zplat::WaitForProcessExit(restarted.pid, 30s));
    restarted.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashRestart,
                         ::testing::Values(CrashCase{"SIGSEGV", "main"}, CrashCase{"SIGSEGV", "worker"},
                                           CrashCase{"SIGFPE", "main"}, CrashCase{"SIGFPE", "worker"},
                                           CrashCase{"SIGABRT", "main"}, CrashCase{"SIGABRT", "worker"}),
                         [](const auto& info) { return std::string(info.param.signal) + "_" + info.param.thread; });

// The restarted client crashes again at once: it is not restarted a second time.
TEST(CrashRestartLoop, ASecondCrashWithinTheWindowIsNotRestarted) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(1)), "ZUMI_TEST_CRASH=SIGSEGV:main:again"});
    ASSERT_NE(zumi.Wait(120s), -1);
    const std::string restartLog = home.dir + "/state/zumi/restart_log.txt";
    EndRestarted restarted{RestartedPid(restartLog)};
    ASSERT_GT(restarted.pid, 0) << ReadFile(restartLog);
    EXPECT_TRUE(zplat::WaitForProcessExit(restarted.pid, 120s));
    // The second restarter replaces the log: it says why it did not start the client.
    EXPECT_TRUE(WaitForText(restartLog, "Not restarting", 60s)) << ReadFile(restartLog);
    EXPECT_TRUE(Exists(home.dir + "/state/zumi/unnamed_exception_0.dmp"));
    EXPECT_TRUE(Exists(home.dir + "/state/zumi/unnamed_exception_1.dmp"));
    EXPECT_EQ(ReadFile(restartLog).find("Started client"), std::string::npos);
}

// While the question before a restart is switched on (a meeting), a restart nobody confirms
// does not happen; the dump is written all the same.
TEST(CrashRestartConfirm, AnUnconfirmedRestartDoesNotHappen) {
    Home home;
    Child zumi(home, {}, {PortEnv(PortBase(1)), "ZUMI_TEST_CRASH=SIGSEGV:main:confirm"});
    const int status = zumi.Wait(120s);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_TRUE(Exists(home.dir + "/state/zumi/unnamed_exception_0.dmp"));
    EXPECT_NE(zumi.Stderr().find("crash: the restart was not confirmed"), std::string::npos) << zumi.Stderr();
}

// The sign-in values reach the restarted client through the private restart file: it signs in
// at once, and neither its command line nor its log holds them.
TEST(CrashRestartSignIn, TheRestartedClientSignsInWithTheKeptValues) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":1})"});
    Home home;
    Child zumi(home, {"-webapiBaseUrl", server.Url("")},
               {PortEnv(PortBase(1)), "ZUMI_CA_BUNDLE=" + server.CaFile(), kNoLeakCheck,
                "ZUMI_TEST_CRASH=SIGSEGV:worker:signin"});
    ASSERT_NE(zumi.Wait(120s), -1);
    const std::string restartLog = home.dir + "/state/zumi/restart_log.txt";
    EndRestarted restarted{RestartedPid(restartLog)};
    ASSERT_GT(restarted.pid, 0) << ReadFile(restartLog);
    const std::string cmdline = ReadFile("/proc/" + std::to_string(restarted.pid) + "/cmdline");
    EXPECT_NE(cmdline.find("-debug_file"), std::string::npos);  // the saved command line
    const std::string signIn = "ZumiStateMachine: Entering state WelcomeLoginState";
    const std::string ask = "ZumiStateMachine: Entering state WelcomeAskLoginState";
    ASSERT_TRUE(WaitForText(home.Log(), signIn, 60s)) << ReadLog(home.Log());
    const std::string log = ReadLog(home.Log());
    EXPECT_LT(log.find(signIn), log.find(ask)) << log;
    for (const char* secret : {"tok-Crash-5", "ser-Crash-5"}) {
        EXPECT_EQ(cmdline.find(secret), std::string::npos);
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
    EXPECT_FALSE(Exists(home.dir + "/run/zumi/restart.json"));  // read once, then gone
}

// zumiUninstall itself, answering on the terminal: a client started from the install folder is
// ended first, then the client's folders, its entries and the install folder go; a file
// outside and the target of a link out of them stay.
TEST(UninstallProcess, EndsTheRunningClientAndRemovesExactlyWhatItLeft) {
    Home home;
    // The install folder lies beside the built program, so the client's file in it can be a
    // second name (hard link) of the built program.
    const std::string built = ZUMI_BINARY;
    std::string scratch = built.substr(0, built.find_last_of('/')) + "/uninstall-test-XXXXXX";
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    struct Remove {
        std::string dir;
        ~Remove() { std::system(("rm -rf '" + dir + "'").c_str()); }
    } removeScratch{scratch};
    const std::string install = scratch + "/prefix/lib/zumi";
    ASSERT_EQ(std::system(("mkdir -p '" + install + "' '" + home.dir + "/outside' '" + home.dir +
                           "/config/autostart' && echo keep > '" + home.dir + "/outside/precious.txt'")
                              .c_str()),
              0);
    // The client's own file in the install folder (a second name for the built program).
    ASSERT_EQ(link(ZUMI_BINARY, (install + "/zumi").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(link(ZUMI_UNINSTALL, (install + "/zumiUninstall").c_str()), 0);
    home.Write("config/autostart/zumi.desktop", "[Desktop Entry]\n");
    home.Write("cache/zumi/a/images/1.png", "png");

    // The running client, from the install folder.
    std::vector<std::string> env = {"HOME=" + home.dir, "XDG_RUNTIME_DIR=" + home.dir + "/run",
                                    "XDG_CONFIG_HOME=" + home.dir + "/config", "XDG_DATA_HOME=" + home.dir + "/data",
                                    "XDG_STATE_HOME=" + home.dir + "/state", "XDG_CACHE_HOME=" + home.dir + "/cache"};
    pid_t client = -1;
    {
        std::vector<std::string> argv = {install + "/zumi", "-debug_file", home.Log(), "-webapiBaseUrl",
                                         "https://127.0.0.1:9", "-xmpp_server", "127.0.0.1"};
        std::vector<std::string> cenv = env;
        cenv.push_back("QT_QPA_PLATFORM=offscreen");
        cenv.push_back(PortEnv(PortBase(2)));
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("ASAN_", 0) == 0 || std::string(*e).rfind("UBSAN_", 0) == 0 ||
                std::string(*e).rfind("LSAN_", 0) == 0)
                cenv.push_back(*e);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : cenv) e.push_back(s.data());
        e.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&client, argv[0].c_str(), nullptr, nullptr, a.data(), e.data()), 0);
    }
    struct Reap {
        pid_t& pid;
        ~Reap() {
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
    } reap{client};
    ASSERT_TRUE(WaitForText(home.Log(), kReady, 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(Exists(home.dir + "/data/Zumi"));
    ASSERT_EQ(symlink((home.dir + "/outside").c_str(), (home.dir + "/data/Zumi/linked-out").c_str()), 0);

    // Answers: yes, end the running client; yes, delete the install folder.
    const std::string answers = home.dir + "/answers";
    home.Write("answers", "y\ny\n");
    std::string command = "cd / && env -i";
    for (const auto& v : env) command += " '" + v + "'";
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0 || std::string(*e).rfind("UBSAN_OPTIONS=", 0) == 0)
            command += " '" + std::string(*e) + "'";
    command += " '" + install + "/zumiUninstall' -no_confirm < '" + answers + "' 2> '" + home.dir + "/uninstall.err'";
    const int rc = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc << ReadFile(home.dir + "/uninstall.err");
    // The uninstaller ended the client before it removed anything (bounded wait).
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    bool ended = false;
    while (!(ended = waitpid(client, &status, WNOHANG) == client) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended) << "the running client was not ended";
    if (ended) client = -1;
    const std::string asked = ReadFile(home.dir + "/uninstall.err");
    EXPECT_NE(asked.find("Zumi is currently running. Continue with uninstall?"), std::string::npos) << asked;
    EXPECT_NE(asked.find("delete everything in the same folder as this uninstaller?\n" + install), std::string::npos);

    for (const std::string& gone : {home.dir + "/data/Zumi", home.dir + "/config/zumi",
                                    home.dir + "/config/autostart/zumi.desktop", home.dir + "/cache/zumi",
                                    home.dir + "/state/zumi", home.dir + "/run/zumi", install})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_EQ(ReadFile(home.dir + "/outside/precious.txt"), "keep\n");
    EXPECT_TRUE(Exists(scratch + "/prefix/lib"));
}

}  // namespace
