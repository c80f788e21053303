// The real zumi program around its sign-in passes: stale temporary files before the first
// pass, the restart that restores the last sign-in, and the web start-up gate. The test
// build makes the restart and gate calls itself (ZUMI_TEST_ACTION), as the web commands
// will.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Processes.h"
#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"

namespace {

using namespace zumiproc;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string ProcText(pid_t pid, const char* what) { return ReadFile("/proc/" + std::to_string(pid) + "/" + what); }

// True once the process holds a whole-file lock (the first-instance lock is its only one).
bool HoldsFileLock(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::string holder = " WRITE " + std::to_string(pid) + " ";
    while (std::chrono::steady_clock::now() < end) {
        std::istringstream locks(ReadFile("/proc/locks"));
        for (std::string line; std::getline(locks, line);)
            if (line.find("FLOCK") != std::string::npos && line.find(holder) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Every running zumi of this home except `skip`: the program's own file, started with the
// home's environment.
std::vector<pid_t> ZumiProcessesOf(const Home& home, pid_t skip = -1) {
    char binary[PATH_MAX];
    if (!realpath(ZUMI_BINARY, binary)) return {};
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == skip) continue;
        char exe[PATH_MAX];
        const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        const std::string env = ProcText(pid, "environ");
        if (std::string(exe) == binary && env.find(std::string("HOME=") + home.dir + '\0') != std::string::npos)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Ends what a test left running of a home (a restarted client is no child of the test).
struct EndStrays {
    const Home& home;
    ~EndStrays() {
        for (pid_t pid : ZumiProcessesOf(home)) {
            kill(pid, SIGKILL);
            zplat::WaitForProcessExit(pid, 5s);
        }
    }
};

// The client's install values, as the user's registry hive holds them: a client started
// without our command line still reaches only a closed loopback port.
void InstallLoopbackWebApi(const Home& home) {
    mkdir((home.dir + "/config/zumi").c_str(), 0700);
    WriteText(home.dir + "/config/zumi/registry.json",
              R"({"Software\\Zumi\\Client": {"WebApiBaseUrl": {"type": "string", "data": "https://127.0.0.1:9"}}})");
}

TEST(ZumiSession, StaleTempFilesGoBeforeTheFirstPassAndNothingElse) {
    Home home;
    const std::string temp = home.dir + "/run/zumi";
    ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
    for (const char* name : {"wmv1.tmp", "wmvAbc.tmp", "wmv.tmp", "keep.tmp", "wmv1.txt", "xwmv1.tmp"})
        WriteText(temp + "/" + name, "x");
    ASSERT_EQ(0, mkdir((temp + "/wmvdir.tmp").c_str(), 0700));

    Child zumi(home, {}, {PortEnv(PortBase(0))});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    const std::string log = ReadLog(home.Log());
    for (const char* gone : {"wmv1.tmp", "wmvAbc.tmp", "wmv.tmp"}) {
        EXPECT_NE(0, access((temp + "/" + gone).c_str(), F_OK)) << gone;
        EXPECT_NE(std::string::npos, log.find(std::string("Deleting temp file ") + gone)) << gone;
    }
    for (const char* kept : {"keep.tmp", "wmv1.txt", "xwmv1.tmp", "wmvdir.tmp"})
        EXPECT_EQ(0, access((temp + "/" + kept).c_str(), F_OK)) << kept;
    // Before the first pass.
    EXPECT_LT(log.find("Deleting temp file"), log.find(kReady));
    zumi.Signal(SIGTERM);
    EXPECT_EQ(0, zumi.Wait(20s));
}

// A runtime folder deep enough that a cut of the client's temporary folder to 259 characters
// ends on the slash before "zumi": the clean-up stays in the client's own folder and never
// reaches the user's runtime folder above it.
TEST(ZumiSession, StaleTempFilesOfADeepRuntimeFolderGoOnlyFromTheClientsOwn) {
    Home home;
    const std::string parent = home.dir + "/deep";
    ASSERT_EQ(0, mkdir(parent.c_str(), 0700));
    const size_t length = 258;
    ASSERT_LT(parent.size() + 1, length);
    const std::string runtime = parent + "/" + std::string(length - parent.size() - 1, 'r');
    ASSERT_EQ(length, runtime.size());
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700)) << std::strerror(errno);
    const std::string temp = runtime + "/zumi";
    ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
    WriteText(runtime + "/wmv1.tmp", "another program's");
    WriteText(temp + "/wmv2.tmp", "x");

    Child zumi(home, {}, {PortEnv(PortBase(3)), "XDG_RUNTIME_DIR=" + runtime});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    EXPECT_EQ(0, access((runtime + "/wmv1.tmp").c_str(), F_OK)) << "outside the client's temporary folder";
    EXPECT_NE(0, access((temp + "/wmv2.tmp").c_str(), F_OK)) << "the client's own stale file";
    zumi.Signal(SIGTERM);
    EXPECT_EQ(0, zumi.Wait(20s));
}

// With a sign-in to restore the client starts its successor, which becomes the first
// instance; without one the restart is a plain quit.
TEST(ZumiSession, RestartRestoringLastLogin) {
    for (const bool restorable : {false, true}) {
        SCOPED_TRACE(restorable);
        Home home;
        EndStrays strays{home};
        InstallLoopbackWebApi(home);
        if (restorable) {
            mkdir((home.dir + "/data/Zumi").c_str(), 0700);
            WriteText(home.Data("configA.json"), R"({"restoredUsername": "ann@x.org"})");
        }
        const int base = PortBase(1);
        Child zumi(home, {"-quiet_start"},
                   {PortEnv(base), "ZUMI_TEST_ACTION=restart_restoring_last_login@WelcomeGetParamsState"});
        // Bounds for a sanitizer build starting on two busy cores, not for a quiet machine.
        const int status = zumi.Wait(120s);
        ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
        EXPECT_EQ(0, WEXITSTATUS(status)) << zumi.Stderr();
        const std::string log = ReadLog(home.Log());
        EXPECT_NE(std::string::npos, log.find("Shutdown - exiting winMain.")) << log;
        if (!restorable) {
            EXPECT_NE(std::string::npos, log.find("RestartRestoringLastLogin: no sign-in to restore, quitting")) << log;
            EXPECT_EQ(std::string::npos, log.find("RestartWithArguments"));
            EXPECT_TRUE(ZumiProcessesOf(home).empty());
            continue;
        }
        EXPECT_NE(std::string::npos, log.find("RestartWithArguments: starting the new client")) << log;
        const std::vector<pid_t> next = ZumiProcessesOf(home);
        ASSERT_EQ(1u, next.size());
        // The web API's restart rules drop "-quiet_start" and keep this run's other arguments;
        // the successor restores the sign-in.
        const std::string cmdline = ProcText(next[0], "cmdline");
        EXPECT_EQ(0u, cmdline.rfind(std::string(ZUMI_BINARY) + '\0', 0)) << cmdline;
        EXPECT_EQ(std::string::npos, cmdline.find(std::string("-quiet_start") + '\0')) << cmdline;
        EXPECT_NE(std::string::npos, cmdline.find(std::string("\0-debug_file\0", 13))) << cmdline;
        const std::string last = std::string("\0-restore_last_login\0", 21);
        ASSERT_GE(cmdline.size(), last.size());
        EXPECT_EQ(last, cmdline.substr(cmdline.size() - last.size())) << cmdline;
        // The successor holds the first-instance lock: another launch hands over and ends.
        ASSERT_TRUE(HoldsFileLock(next[0], 120s));
        const std::string thirdLog = home.dir + "/third.log";
        Child third(home, {}, {PortEnv(base)}, thirdLog);
        const int thirdStatus = third.Wait(120s);
        // The successor's log (its debug file is the first run's) says whether it still held
        // the lock when the third started.
        EXPECT_TRUE(WIFEXITED(thirdStatus) && WEXITSTATUS(thirdStatus) == 0)
            << thirdStatus << "\n" << LastLinesOf(ReadLog(home.Log()), 60);
        EXPECT_TRUE(WaitForText(thirdLog, "ZumiStartupInstanceAndPort: another instance runs", 1s)) << ReadFile(thirdLog);
        kill(next[0], SIGTERM);
        EXPECT_TRUE(zplat::WaitForProcessExit(next[0], 60s));
        // The successor writes to the same error output; it ended clean too.
        EXPECT_EQ(std::string::npos, zumi.Stderr().find("Sanitizer")) << zumi.Stderr();
    }
}

// OpenWebStartupGate lets the waiting welcome machine go on to the sign-in and returns once
// the pass has finished (here: the sign-in fails for want of credentials).
TEST(ZumiSession, OpeningTheWebStartupGateStartsTheSignIn) {
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":1})"});
    Home home;
    // OpenSSL's per-thread state outlives the client's exit on a queue worker (see the
    // pre-login test); leak checks stay on everywhere else.
    Child zumi(home, {"-webapiBaseUrl", server.Url("")},
               {PortEnv(PortBase(2)), "ZUMI_CA_BUNDLE=" + server.CaFile(), "ASAN_OPTIONS=detect_leaks=0",
                "ZUMI_TEST_ACTION=open_web_startup_gate@WelcomeAskLoginState"});
    ASSERT_TRUE(WaitForText(home.Log(), "OpenWebStartupGate: the welcome pass has finished")) << ReadLog(home.Log());
    const std::string log = ReadLog(home.Log());
    const size_t asking = log.find("ZumiStateMachine: Entering state WelcomeAskLoginState");
    const size_t signingIn = log.find("ZumiStateMachine: Entering state WelcomeLoginState", asking);
    ASSERT_NE(std::string::npos, asking) << log;
    ASSERT_NE(std::string::npos, signingIn) << log;
    EXPECT_LT(signingIn, log.find("OpenWebStartupGate: the welcome pass has finished"));
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(0, WEXITSTATUS(status)) << zumi.Stderr();
}

}  // namespace
