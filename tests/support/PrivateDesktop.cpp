#include "support/PrivateDesktop.h"

#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

extern char** environ;

namespace zumi_test {
namespace {

// Starts `args` under "timeout" with `fd` of a pipe as the given descriptor and
// reads one line from it (at most `waitMs`). The pid is -1 when the start failed.
std::string SpawnAndReadLine(std::vector<std::string> args, int childFd, int waitMs, pid_t& pid) {
    pid = -1;
    int out[2];
    // Close-on-exec: the child keeps only the end it was given, whatever numbers they have.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], childFd);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The guard outlives the longest a test may run (ctest's --timeout of 600 s in the test
    // command): a share test on two busy cores took more than three minutes, and its X server,
    // ended by a guard of 180 s, took the test with it.
    // A benchmark that runs longer names its own bound (ZUMI_TEST_DESKTOP_GUARD_S).
    const char* guard = std::getenv("ZUMI_TEST_DESKTOP_GUARD_S");
    args.insert(args.begin(), {"timeout", guard && std::atoi(guard) > 0 ? std::to_string(std::atoi(guard)) : "660"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its own process group: the daemon goes with "timeout" and with our kill.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid, "timeout", &actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (pid > 0 && ::poll(&p, 1, waitMs) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    return line;
}

// Runs `args` under "timeout" (at most `waitS` seconds) with its output thrown away, and
// tells whether it ended with status 0.
bool RunQuietly(std::vector<std::string> args, int waitS) {
    args.insert(args.begin(), {"timeout", std::to_string(waitS)});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    return spawned && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() : folder_("zumi-bus") {
    const std::string config = folder_.path() + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder_.path()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    address_ = SpawnAndReadLine({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, 1, 20000,
                                pid_);
}

PrivateSessionBus::~PrivateSessionBus() { Stop(pid_); }

// 1024 lines: the call tests' second row of windows starts at 540 and a remote window grows to
// its 480-line picture, whose buttons must stay on the screen.
PrivateXServer::PrivateXServer(const std::vector<std::string>& extraArgs) { Start("1280x1024x24", extraArgs); }

PrivateXServer::PrivateXServer(TwoScreens, const std::vector<std::string>& extraArgs) {
    // The monitors the xrandr runs below define last as long as the server does not reset,
    // which none of ours does (Start).
    Start("2560x1024x24", extraArgs);
    SplitIntoTwoScreens();
}

void PrivateXServer::SplitIntoTwoScreens() {
    if (display_.empty()) return;
    // The left monitor takes Xvfb's one output ("screen"), so no monitor of the whole root
    // stays beside the two; the right one has none. Both are defined before any program
    // starts: Qt reads the monitors once at start.
    const std::vector<std::vector<std::string>> runs = {
        {"xrandr", "-display", display_, "--setmonitor", "left", "1280/338x1024/270+0+0", "screen"},
        {"xrandr", "-display", display_, "--setmonitor", "right", "1280/338x1024/270+1280+0", "none"},
        {"xrandr", "-display", display_, "--output", "screen", "--primary"}};
    for (const std::vector<std::string>& run : runs) {
        if (RunQuietly(run, 20)) continue;
        std::fprintf(stderr, "PrivateXServer: xrandr %s %s failed; no two screens\n", run[3].c_str(), run[4].c_str());
        Stop(pid_);
        pid_ = -1;
        display_.clear();
        return;
    }
}

void PrivateXServer::Start(const std::string& size, const std::vector<std::string>& extraArgs) {
    // A display number of our own. Left to choose (-displayfd alone), Xvfb takes the first
    // number whose socket it can bind; tests in network namespaces of their own (the abstract
    // socket is per namespace) then all take display 0 and share what is named after it in
    // /tmp: the socket file, which the last one started owns, and the keymap each compiles
    // into "/tmp/server-0.xkm" (of twelve started at once, four exited: "Failed to activate
    // virtual core keyboard"). Xvfb does not keep to its lock files across namespaces, so a
    // lock of ours keeps a number to one server of our tests at a time; a number another
    // test holds is passed over, and a server that does not come up is tried twice more.
    const unsigned base = static_cast<unsigned>(::getpid());
    int starts = 0;
    for (unsigned attempt = 0; attempt < 64 && starts < 3 && display_.empty(); ++attempt) {
        const std::string number = std::to_string(100 + (base * 13 + attempt * 7919) % 30000);
        const std::string lockPath = "/tmp/zumi-test-display-" + number + ".lock";
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) continue;
        // The holder removes the file when its server stops; a lock taken on a file already
        // removed (opened just before) holds nothing, so the path must still name what is locked.
        struct stat held {}, named {};
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || ::fstat(lock, &held) != 0 ||
            ::stat(lockPath.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(lock);
            continue;
        }
        ++starts;
        // -noreset: by default the server resets when its last client leaves, and a client that
        // connects while it does is refused. A program started just as the last one ends (the
        // client the crash helper starts again, a start by hand after a crash, a board program
        // between walks) then could not open its display: 40 of 300 connections, each made as
        // the one before it left, on a busy core; none with -noreset.
        std::vector<std::string> args{"Xvfb", ":" + number, "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                      "-screen", "0", size};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        const std::string ready = SpawnAndReadLine(args, 3, 20000, pid_);
        if (ready == number) {
            display_ = ":" + number;
            lock_ = lock;
            lockPath_ = lockPath;
        } else {
            Stop(pid_);
            ::unlink(lockPath.c_str());
            ::close(lock);
        }
    }
}

PrivateXServer::~PrivateXServer() {
    Stop(pid_);
    if (lock_ >= 0) {
        // Removed while still locked, so no other test takes the number through this file.
        ::unlink(lockPath_.c_str());
        ::close(lock_);
    }
}

void PrivateXServer::Kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace zumi_test
