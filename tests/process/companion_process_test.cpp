// The companion programs around the real client: a client that crashes on purpose (test
// build) leaves a readable dump and is brought back by zumiRestarter once; a client signed in
// for real and crashed from outside comes back signed in, on the screen, or asks; zumiUninstall
// on a scratch home ends a running client and removes exactly what the client left, and
// refuses every location that is not an install of the client.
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

#include <dirent.h>
#include <ftw.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "Platform/Processes.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/PrivateDesktop.h"
#include "support/WaitUntil.h"
#include "xmpp-rig/ProsodyServer.h"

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

// Whether a frame line of `thread` names `function` (demangled, with its parameters) and an
// offset into it. A compiler may place part of a function in a copy of its own, which the
// symbol table names with the compiler's own suffix after the parameters (GCC's
// "f(int) [clone .cold]" for the paths it expects never to run, such as the one to abort()):
// whatever stands between the parameters and the offset is the compiler's, not the source's.
bool HasFrame(const std::string& thread, const std::string& function) {
    for (size_t at = thread.find(function); at != std::string::npos; at = thread.find(function, at + 1)) {
        const size_t end = thread.find('\n', at);
        const std::string rest = thread.substr(at + function.size(), end == std::string::npos ? end : end - at - function.size());
        if (rest.rfind("+0x", 0) == 0 || (rest.rfind(" [", 0) == 0 && rest.find("]+0x") != std::string::npos))
            return true;
    }
    return false;
}

struct CrashCase {
    const char* fault;   // the plan's fault: SIGSEGV, SIGFPE, SIGABRT or OVERFLOW
    const char* thread;  // main or worker
    const char* signal;  // as the dump names it
    const char* frame;   // the crashing function, demangled
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.fault << " on the " << c.thread << " thread"; }

class CrashRestart : public ::testing::TestWithParam<CrashCase> {};

// The sanitizer runtime gives its threads signal stacks of its own (use_sigaltstack): off here,
// as in a build without it, every thread has only what the program gives it.
TEST_P(CrashRestart, DumpWithTheCrashingFrameAndOneRestart) {
    const CrashCase c = GetParam();
    Home home;
    const std::string crashPlan = std::string(c.fault) + ":" + c.thread;
    Child zumi(home, {}, {PortEnv(PortBase(0)), "ZUMI_TEST_CRASH=" + crashPlan, "ASAN_OPTIONS=use_sigaltstack=0"});
    ASSERT_TRUE(zumi.Started());
    const int status = zumi.Wait(120s);
    ASSERT_NE(status, -1) << "the crashed client did not end";
    const bool abort = std::string(c.fault) == "SIGABRT";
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
    EXPECT_NE(dump.find(std::string("Signal: ") + c.signal), std::string::npos) << dump.substr(0, 4000);
    // The crashed thread by its name, its frames by the names the source gives them.
    const std::string crashed = CrashedThread(dump);
    EXPECT_TRUE(HasFrame(crashed, std::string("(anonymous namespace)::") + c.frame + "(int)")) << dump.substr(0, 6000);
    EXPECT_EQ(crashed.find(" _Z"), std::string::npos) << crashed;
    if (std::string(c.thread) == "worker") {
        EXPECT_NE(dump.find("\"CrashOnPurpose\" (crashed):\n"), std::string::npos) << dump.substr(0, 6000);
        const size_t line = dump.find("Crashed thread: ");
        EXPECT_NE(dump.substr(line, dump.find('\n', line) - line).find("\"CrashOnPurpose\""), std::string::npos)
            << dump.substr(0, 2000);
    }
    EXPECT_NE(dump.find("Registers:\n  rip    0x"), std::string::npos);
    EXPECT_NE(dump.find("/maps ===\n"), std::string::npos);
    EXPECT_NE(dump.find("=== stream 0x10001 log ring, LZHUF"), std::string::npos);

    EXPECT_TRUE(WaitForText(home.Log(), kReady, 60s)) << ReadLog(home.Log());
    kill(restarted.pid, SIGTERM);
    EXPECT_TRUE(zplat::WaitForProcessExit(restarted.pid, 30s));
    restarted.pid = -1;
}

constexpr const char* kFault = "ZumiTestCrashOnPurpose";
INSTANTIATE_TEST_SUITE_P(Signals, CrashRestart,
                         ::testing::Values(CrashCase{"SIGSEGV", "main", "11 (SIGSEGV)", kFault},
                                           CrashCase{"SIGSEGV", "worker", "11 (SIGSEGV)", kFault},
                                           CrashCase{"SIGFPE", "main", "8 (SIGFPE)", kFault},
                                           CrashCase{"SIGFPE", "worker", "8 (SIGFPE)", kFault},
                                           CrashCase{"SIGABRT", "main", "6 (SIGABRT)", kFault},
                                           CrashCase{"SIGABRT", "worker", "6 (SIGABRT)", kFault},
                                           CrashCase{"OVERFLOW", "worker", "11 (SIGSEGV)", "ZumiTestOverflowOnPurpose"}),
                         [](const auto& info) { return std::string(info.param.fault) + "_" + info.param.thread; });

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

// ---- A crash after a real sign-in ----
// alice signs in with "-login" on a desktop of the test's own, through the web stand-in and a
// Prosody that issues token pairs and, as the service does, takes one in place of the
// password. The test crashes her client from outside once a crash would restart it.

const char* const kCrashSignedIn = "XMPP: the account's database is ready, the sign-in succeeded";
const char* const kRestartAllowed = "Crash handler: a crash from now on restarts the client";
const char* const kPairSignIn = "auth_test_tokens: signed in with a token pair";
const char* const kKeptRestart = "a crash restart, signing in with the kept values";
const char* const kCrashAlicePassword = "Alice-Pw-Crash-5";

// What a log holds past its first `offset` bytes (the lines a restarted client added).
std::string LogAfter(const std::string& path, size_t offset) {
    const std::string text = ReadLog(path);
    return text.size() > offset ? text.substr(offset) : std::string();
}

bool WaitForTextAfter(const std::string& path, size_t offset, const std::string& text,
                      std::chrono::milliseconds limit) {
    return zumi_test::WaitUntil([&] { return LogAfter(path, offset).find(text) != std::string::npos; }, limit, 50ms);
}

size_t CountOf(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// The windows of process `pid` on the display once it shows one (bounded wait), kept as a
// screenshot named `picture`.
std::vector<std::string> WaitForWindowsOf(const std::string& display, pid_t pid, std::chrono::milliseconds limit,
                                          const std::string& picture) {
    std::vector<std::string> windows;
    const auto start = std::chrono::steady_clock::now();
    zumi_test::WaitUntil([&] { return !(windows = WindowsOf(display, pid)).empty(); }, limit, 100ms);
    ::testing::Test::RecordProperty(
        "first_window_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    EXPECT_GT(KeepScreenshot(display, picture).width, 0) << "the screen could not be read";
    return windows;
}

// The dumps of crashes ("*_exception_*.dmp") in the state folder.
std::vector<std::string> ExceptionDumps(const Home& home) {
    std::vector<std::string> out;
    const std::string folder = home.dir + "/state/zumi";
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name).find("_exception_") != std::string::npos) out.push_back(folder + "/" + e->d_name);
        closedir(dir);
    }
    return out;
}

class SignedInCrash : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(x.display().empty()) << "Xvfb did not start"; }
    // The server, with or without the token pairs a kept sign-in needs.
    void StartServer(bool issuePairs) {
        std::vector<std::string> modules = {"private"};
        if (issuePairs) modules.push_back("test_login_tokens");
        prosody = std::make_unique<xmpprig::ProsodyServer>(xmpprig::ProsodyOptions{
            .accounts = {{"alice", kCrashAlicePassword}}, .modules = modules, .globalConfig = {"authentication = \"test_tokens\""}});
        service = std::make_unique<XmppSignInService>(*prosody);
    }
    std::vector<std::string> Environment(int slot) {
        std::vector<std::string> env = service->Environment(slot);
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
        return env;
    }
    // alice's client signed in with her password, once a crash would restart it.
    std::unique_ptr<Child> SignIn(int slot, bool waitForPair) {
        auto zumi = std::make_unique<Child>(home, service->Arguments("alice", kCrashAlicePassword), Environment(slot));
        EXPECT_TRUE(WaitForText(home.Log(), kCrashSignedIn, 60s)) << ReadLog(home.Log());
        if (waitForPair) {
            EXPECT_TRUE(WaitForText(home.Log(), "Received new token", 30s)) << ReadLog(home.Log());
        }
        EXPECT_TRUE(WaitForText(home.Log(), kRestartAllowed, 60s)) << ReadLog(home.Log());
        return zumi;
    }
    // A signal from outside, as `kill -SEGV` sends it; the pid the restarter started (-1: none
    // within the bound).
    pid_t CrashAndWaitForTheRestart(Child& zumi) {
        zumi.Signal(SIGSEGV);
        EXPECT_NE(zumi.Wait(120s), -1) << "the crashed client did not end";
        return RestartedPid(restartLog);
    }
    // The checks every restart passes: the restarted client's command line holds no password
    // and no sign-in switch, the restart record is gone, the dump says who sent the signal.
    void ExpectAPrivateRestart(pid_t restarted) {
        const std::string cmdline = ReadFile("/proc/" + std::to_string(restarted) + "/cmdline");
        EXPECT_NE(cmdline.find("-debug_file"), std::string::npos) << cmdline;  // the saved command line
        EXPECT_EQ(cmdline.find(kCrashAlicePassword), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find(std::string("-login") + '\0'), std::string::npos) << cmdline;
        EXPECT_FALSE(Exists(home.dir + "/run/zumi/restart.json"));
        const std::vector<std::string> dumps = ExceptionDumps(home);
        ASSERT_EQ(dumps.size(), 1u);
        const std::string dump = ReadFile(dumps[0]);
        EXPECT_NE(dump.find(", sent by process " + std::to_string(getpid()) + ", user " + std::to_string(getuid()) + ","),
                  std::string::npos)
            << dump.substr(0, 600);
        EXPECT_EQ(dump.find("invalid read"), std::string::npos) << dump.substr(0, 600);
    }

    zumi_test::PrivateXServer x;
    std::unique_ptr<xmpprig::ProsodyServer> prosody;
    std::unique_ptr<XmppSignInService> service;
    Home home;
    const std::string restartLog = home.dir + "/state/zumi/restart_log.txt";
};

struct StayCase {
    const char* name;
    bool staySignedIn;
};
void PrintTo(const StayCase& c, std::ostream* os) { *os << c.name; }

class CrashAfterSignIn : public SignedInCrash, public ::testing::WithParamInterface<StayCase> {};

// With or without "Stay signed in", the restarted client signs in with the pair the crashed one
// kept and is on the screen within 20 s; a start by hand meanwhile ends at once and leaves it
// there.
TEST_P(CrashAfterSignIn, TheRestartSignsInWithTheKeptPairAndShowsAWindow) {
    const StayCase c = GetParam();
    StartServer(true);
    if (!c.staySignedIn) {
        ASSERT_TRUE(home.Write("data/Zumi/config.json", R"({"staySignedin":false})"));
    }
    auto zumi = SignIn(3, true);
    const size_t logAtCrash = ReadFile(home.Log()).size();
    EndRestarted restarted{CrashAndWaitForTheRestart(*zumi)};
    ASSERT_GT(restarted.pid, 0) << ReadFile(restartLog);
    const std::vector<std::string> windows =
        WaitForWindowsOf(x.display(), restarted.pid, 20s, std::string("crash-restart-") + c.name + ".png");
    ASSERT_FALSE(windows.empty()) << "no window of the restarted client within 20 s\n" << LogAfter(home.Log(), logAtCrash);
    EXPECT_TRUE(WaitForTextAfter(home.Log(), logAtCrash, kCrashSignedIn, 60s)) << LogAfter(home.Log(), logAtCrash);
    EXPECT_NE(LogAfter(home.Log(), logAtCrash).find(kKeptRestart), std::string::npos);
    EXPECT_EQ(CountOf(prosody->Log(), kPairSignIn), 1u) << prosody->Log();
    ExpectAPrivateRestart(restarted.pid);
    EXPECT_EQ(CountOf(ReadFile(restartLog), "Started client pid "), 1u);

    // A start by hand while the restarted client runs (a log of its own: the running client
    // holds its log file).
    const std::string handLog = home.dir + "/hand.log";
    Child hand(home, {}, Environment(4), handLog);
    const int status = hand.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << hand.Stderr();
    EXPECT_NE(ReadLog(handLog).find("another instance runs"), std::string::npos) << ReadLog(handLog);
    EXPECT_FALSE(WindowsOf(x.display(), restarted.pid).empty()) << "the running client's window went";
}

INSTANTIATE_TEST_SUITE_P(StaySignedIn, CrashAfterSignIn,
                         ::testing::Values(StayCase{"stay-signed-in", true}, StayCase{"not-staying", false}),
                         [](const auto& info) { return std::string(info.param.staySignedIn ? "Stay" : "NotStay"); });

// Nothing was kept to sign in with (the server issues no token pairs): the restarted client
// shows the welcome window and asks for the password.
TEST_F(SignedInCrash, WithNothingKeptTheRestartAsksForThePassword) {
    StartServer(false);
    auto zumi = SignIn(5, false);
    const size_t logAtCrash = ReadFile(home.Log()).size();
    EndRestarted restarted{CrashAndWaitForTheRestart(*zumi)};
    ASSERT_GT(restarted.pid, 0) << ReadFile(restartLog);
    // No time is promised for this restart: the bound is a busy machine's, on which the
    // restarted client's widgets once took over 20 s to start.
    const std::vector<std::string> windows =
        WaitForWindowsOf(x.display(), restarted.pid, 60s, "crash-restart-asks.png");
    ASSERT_FALSE(windows.empty()) << "no window of the restarted client within 60 s\n" << LogAfter(home.Log(), logAtCrash);
    EXPECT_TRUE(WaitForTextAfter(home.Log(), logAtCrash, "Entering state WelcomeAskLoginState", 30s))
        << LogAfter(home.Log(), logAtCrash);
    EXPECT_EQ(LogAfter(home.Log(), logAtCrash).find(kCrashSignedIn), std::string::npos);
    ExpectAPrivateRestart(restarted.pid);
}

// A second crash within 30 minutes of the restart is not restarted, and the sign-in kept for it
// goes with it: the next start by hand is an ordinary one, on the screen.
TEST_F(SignedInCrash, ASecondCrashSoonAfterIsNotRestartedAndTheNextStartShowsAWindow) {
    StartServer(true);
    auto zumi = SignIn(6, true);
    size_t logAt = ReadFile(home.Log()).size();
    EndRestarted restarted{CrashAndWaitForTheRestart(*zumi)};
    ASSERT_GT(restarted.pid, 0) << ReadFile(restartLog);
    ASSERT_TRUE(WaitForTextAfter(home.Log(), logAt, kCrashSignedIn, 60s)) << LogAfter(home.Log(), logAt);
    ASSERT_TRUE(WaitForTextAfter(home.Log(), logAt, kRestartAllowed, 60s)) << LogAfter(home.Log(), logAt);

    kill(restarted.pid, SIGSEGV);
    ASSERT_TRUE(zplat::WaitForProcessExit(restarted.pid, 120s));
    restarted.pid = -1;
    ASSERT_TRUE(WaitForText(restartLog, "Not restarting", 60s)) << ReadFile(restartLog);
    EXPECT_EQ(ReadFile(restartLog).find("Started client"), std::string::npos) << ReadFile(restartLog);
    EXPECT_FALSE(Exists(home.dir + "/run/zumi/restart.json"));
    EXPECT_FALSE(Exists(home.dir + "/run/zumi/crash-restart.args"));

    logAt = ReadFile(home.Log()).size();
    Child hand(home, {"-webapiBaseUrl", service->web.Url(""), "-xmpp_server_address",
                      "127.0.0.1:" + std::to_string(prosody->c2sPort())},
               Environment(7));
    ASSERT_TRUE(hand.Started());
    const std::vector<std::string> windows = WaitForWindowsOf(x.display(), hand.Pid(), 20s, "start-after-two-crashes.png");
    EXPECT_FALSE(windows.empty()) << "no window of the start by hand within 20 s\n" << LogAfter(home.Log(), logAt);
    EXPECT_EQ(LogAfter(home.Log(), logAt).find(kKeptRestart), std::string::npos) << LogAfter(home.Log(), logAt);
    hand.Signal(SIGTERM);
    EXPECT_NE(hand.Wait(60s), -1);
}

// ---- The uninstaller ----

std::string BuiltFolder() {
    const std::string built = ZUMI_BINARY;
    return built.substr(0, built.find_last_of('/'));
}

// A scratch folder beside the built programs (so that an install can hold second names of
// them), removed at the end.
struct Scratch {
    std::string dir = BuiltFolder() + "/uninstall-test-XXXXXX";
    Scratch() {
        if (!mkdtemp(dir.data())) dir.clear();
    }
    ~Scratch() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
};

// An install as `cmake --install` makes it: the three programs, the alert sounds, the
// background pictures and the embedded browser's module and pages, here second names (hard
// links) of the built ones.
bool LinkFiles(const std::string& from, const std::string& to, const std::string& ending) {
    if (std::system(("mkdir -p '" + to + "'").c_str()) != 0) return false;
    DIR* dir = opendir(from.c_str());
    if (!dir) return false;
    bool any = false;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            any = link((from + "/" + name).c_str(), (to + "/" + name).c_str()) == 0 || any;
    }
    closedir(dir);
    return any;
}

bool MakeInstall(const std::string& folder) {
    if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0) return false;
    for (const char* program : {"zumi", "zumiRestarter", "zumiUninstall"})
        if (link((BuiltFolder() + "/" + program).c_str(), (folder + "/" + program).c_str()) != 0) return false;
    const std::string webview = ZUMI_WEBVIEW_DIR;
    return LinkFiles(BuiltFolder() + "/sounds", folder + "/sounds", ".pcm") &&
           LinkFiles(BuiltFolder() + "/resources/virtual_background", folder + "/resources/virtual_background", ".png") &&
           LinkFiles(webview, folder, ".so") &&
           LinkFiles(webview + "/wvbrowser_ui/content_ui", folder + "/wvbrowser_ui/content_ui", ".html");
}

// Every path below `root` (links not followed) with its kind and size.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    static std::map<std::string, std::string>* into = nullptr;
    std::map<std::string, std::string> out;
    into = &out;
    nftw(root.c_str(),
         [](const char* path, const struct stat* st, int type, FTW*) {
             (*into)[path] = (type == FTW_SL ? "link " : S_ISDIR(st->st_mode) ? "folder " : "file ") +
                             std::to_string(st->st_size);
             return 0;
         },
         16, FTW_PHYS);
    into = nullptr;
    return out;
}

struct UninstallRun {
    int status = -1;
    std::string said;  // its error stream
};

// zumiUninstall with "-no_confirm", every question answered "y", HOME and the XDG folders in
// `home`; its answers and error stream are files in `io`. As root it runs with /usr read-only
// in a mount namespace of its own: whatever it does, the system's folders stay.
UninstallRun RunUninstaller(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                            const std::string& io) {
    const std::string answers = io + "/answers", said = io + "/uninstall.err";
    std::ofstream(answers) << "y\ny\ny\ny\n";
    std::string command = "cd / && env -i 'HOME=" + home + "' 'XDG_RUNTIME_DIR=" + home + "/run' 'XDG_CONFIG_HOME=" +
                          home + "/config' 'XDG_DATA_HOME=" + home + "/data' 'XDG_STATE_HOME=" + home +
                          "/state' 'XDG_CACHE_HOME=" + home + "/cache'";
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0 || std::string(*e).rfind("UBSAN_OPTIONS=", 0) == 0 ||
            std::string(*e).rfind("PATH=", 0) == 0)
            command += " '" + std::string(*e) + "'";
    if (geteuid() == 0)
        command += " unshare -m --propagation private -- sh -c "
                   "'mount --bind /usr /usr && mount -o remount,bind,ro /usr && exec \"$0\" \"$@\"'";
    command += " '" + program + "' -no_confirm";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " < '" + answers + "' 2> '" + said + "'";
    UninstallRun run;
    run.status = std::system(command.c_str());
    run.said = ReadFile(said);
    return run;
}

// zumiUninstall with each location a user or a script might give it, in a scratch home: only
// the client's own install goes, and with it only the client's files. Every other location
// ends with its reason and a non-zero status, and every file stays where it was.
TEST(UninstallProcess, OnlyAnInstallOfTheClientIsRemoved) {
    Scratch scratch, io;
    ASSERT_FALSE(scratch.dir.empty());
    ASSERT_FALSE(io.dir.empty());
    const std::string home = scratch.dir + "/home";
    const std::string install = scratch.dir + "/prefix/lib/zumi";
    ASSERT_TRUE(MakeInstall(install));
    ASSERT_TRUE(MakeInstall(scratch.dir + "/outside/zumi"));  // a genuine install, behind a link
    ASSERT_EQ(std::system(("mkdir -p -m 0700 '" + home + "/run' '" + home + "/config' '" + home + "/data' '" + home +
                           "/state' '" + home + "/cache'")
                              .c_str()),
              0);
    ASSERT_EQ(symlink((scratch.dir + "/outside").c_str(), (home + "/linked").c_str()), 0) << std::strerror(errno);
    const std::vector<std::string> clientPaths = {home + "/data/Zumi", home + "/config/zumi", home + "/cache/zumi",
                                                  home + "/state/zumi"};
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"/data/Zumi/config.json", "{}"},
             {"/config/zumi/registry.json", "{}"},
             {"/cache/zumi/a/1.png", "png"},
             {"/state/zumi/zumi.log", "log"},
             {"/Documents/keep.txt", "mine"},
             {"/Documents/x/notes.txt", "mine"},
             {"/.local/share/other/settings", "theirs"},
             {"/apps/zumi/zumi", "#!/bin/sh\necho another program\n"},  // the program's name, foreign files
             {"/apps/zumi/zumiRestarter", "#!/bin/sh\n"},
             {"/apps/zumi/zumiUninstall", "#!/bin/sh\n"},
             {"/apps/zumi/notes.txt", "mine"}}) {
        ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + home + path + "')\"").c_str()), 0);
        std::ofstream(home + path) << text;
    }
    const struct {
        std::string location;
        const char* reason;  // empty: the install, removed
    } rows[] = {
        {home, "holds the user's own folder"},
        {home + "/Documents/x", "which an install of Zumi does not put there"},
        {home + "/.local/zumiUninstall", "which an install of Zumi does not put there"},
        {"/usr/lib", "it is a system folder"},
        {"zumiUninstall", "the location names no folder"},
        {home + "/linked/zumi/zumiUninstall", "is a symbolic link, which is not followed"},
        {home + "/apps/zumi/zumiUninstall", "is not a program file of Zumi"},
        {install + "/zumiUninstall", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.location);
        const auto before = Snapshot(scratch.dir);
        const UninstallRun run = RunUninstaller(ZUMI_UNINSTALL, {"-location=" + row.location}, home, io.dir);
        const auto after = Snapshot(scratch.dir);
        if (*row.reason) {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 5) << run.status << "\n" << run.said;
            EXPECT_NE(run.said.find(row.reason), std::string::npos) << run.said;
            EXPECT_NE(run.said.find("Nothing was removed."), std::string::npos) << run.said;
            EXPECT_EQ(run.said.find("successful"), std::string::npos) << run.said;
            EXPECT_TRUE(after == before) << "files were removed";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.said;
        // Named by "-location=", the folder is not the one this uninstaller runs from.
        EXPECT_EQ(run.said.find("the same folder as this uninstaller"), std::string::npos) << run.said;
        EXPECT_NE(run.said.find("delete the Zumi install in this folder?\n" + install), std::string::npos) << run.said;
        // Removed: the install and the client's own folders, nothing else.
        for (const auto& [path, what] : before) {
            const bool client = path.rfind(install, 0) == 0 ||
                                std::any_of(clientPaths.begin(), clientPaths.end(),
                                            [&, &path = path](const std::string& c) { return path.rfind(c, 0) == 0; });
            EXPECT_EQ(after.count(path) == 0, client) << path;
        }
        EXPECT_TRUE(Exists(scratch.dir + "/prefix/lib"));
    }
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
    ASSERT_EQ(link((BuiltFolder() + "/zumiRestarter").c_str(), (install + "/zumiRestarter").c_str()), 0);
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
