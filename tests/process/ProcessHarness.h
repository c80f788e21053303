#pragma once
// Runs the real zumi program as a child: a private home with its XDG folders, the child's
// environment and arguments, bounded waits on its log. Shared by every process test.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/HangWatch.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace zumiproc {

using namespace std::chrono_literals;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole lines of a log that the program is still writing (it writes a long line in more
// than one piece).
inline std::string ReadLog(const std::string& path) { return zumi_test::ReadWholeLines(path); }

// The newest line of a log that holds `marker`, empty when none does (the watchers of the
// test build log a new line each time what they watch changes).
inline std::string NewestLineWith(const std::string& log, const std::string& marker) {
    // A last line without its newline is still being written: cut short, it would read as a
    // window with fewer rows or a button at a wrong place. It is left for the next read.
    const size_t whole = log.rfind('\n');
    if (whole == std::string::npos) return {};
    const size_t at = log.rfind(marker, whole);
    if (at == std::string::npos) return {};
    const size_t start = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    return log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// The last `count` lines of a log, for a failure's message.
inline std::string LastLinesOf(const std::string& log, int count) {
    size_t at = log.size();
    while (count-- > 0 && at > 0) {
        const size_t nl = log.rfind('\n', at - 1);
        if (nl == std::string::npos) return log;
        at = nl;
    }
    return log.substr(at);
}

// The screen point "x,y" right after `marker` in `line`.
inline bool PointAfter(const std::string& line, const std::string& marker, int& x, int& y) {
    const size_t at = line.find(marker);
    return at != std::string::npos && std::sscanf(line.c_str() + at + marker.size(), "%d,%d", &x, &y) == 2;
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
    // Writes `text` to `path` below the home (mode 0600), making its folders (mode 0700).
    bool Write(const std::string& path, const std::string& text) const {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            mkdir((dir + "/" + path.substr(0, slash)).c_str(), 0700);
        const int fd = open((dir + "/" + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return written;
    }
};

// Which arguments a child gets after the program path.
enum class Arguments {
    // "-debug_file" with the home's log, a closed loopback web API, then the test's.
    LogAndLoopbackWebApi,
    // Only the test's (the web API's address must then come from the home's settings).
    Only,
};

class Child {
public:
    // `program`: the test build's zumi unless told (the zumi a user builds, without the hooks).
    Child(const Home& home, const std::vector<std::string>& args, std::vector<std::string> extraEnv = {},
          std::string log = {}, Arguments given = Arguments::LogAndLoopbackWebApi,
          const char* program = ZUMI_BINARY) {
        if (log.empty()) log = home.Log();
        std::vector<std::string> env = {"HOME=" + home.dir,
                                        "XDG_RUNTIME_DIR=" + home.dir + "/run",
                                        "XDG_CONFIG_HOME=" + home.dir + "/config",
                                        "XDG_DATA_HOME=" + home.dir + "/data",
                                        "XDG_STATE_HOME=" + home.dir + "/state",
                                        "XDG_CACHE_HOME=" + home.dir + "/cache",
                                        "QT_QPA_PLATFORM=offscreen",
                                        // No session bus unless the test gives one. Without an
                                        // address, a program on an X display has libdbus fork
                                        // dbus-launch: forked from the many threads of a
                                        // sanitized zumi, the child can hang on a lock another
                                        // thread held, and the start-up with it. A missing
                                        // socket fails at once.
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.dir + "/run/bus",
                                        // The program's 7-second guard against a hung shutdown
                                        // would kill a sanitized zumi whose orderly quit a busy
                                        // machine stretches past it; the tests bound the quit
                                        // themselves. A test of the guard sets its own.
                                        "ZUMI_TEST_SHUTDOWN_GUARD_MS=20000"};
        // An "ASAN_OPTIONS=" entry of extraEnv adds to the inherited options; any other entry
        // replaces one of the same name. GStreamer's GST_DEBUG settings pass through, so a
        // walk run by hand can trace the media of each of its programs.
        std::string asan = "ASAN_OPTIONS=";
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("ASAN_OPTIONS=", 0) == 0)
                asan = v;
            else if (v.rfind("ASAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0 ||
                     v.rfind("PATH=", 0) == 0 || v.rfind("GST_REGISTRY=", 0) == 0 || v.rfind("GST_DEBUG", 0) == 0)
                env.push_back(v);
        }
        for (auto& e : extraEnv) {
            if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
                asan += ":" + e.substr(13);
                continue;
            }
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&name](const std::string& v) { return v.rfind(name, 0) == 0; });
            env.push_back(e);
        }
        env.push_back(asan);
        // The web API is a closed loopback port and the XMPP server is loopback too: neither the
        // pre-login fetch nor the resolver warm-up ever leaves the machine.
        std::vector<std::string> argv = {program};
        if (given == Arguments::LogAndLoopbackWebApi)
            argv.insert(argv.end(),
                        {"-debug_file", log, "-webapiBaseUrl", "https://127.0.0.1:9", "-xmpp_server", "127.0.0.1"});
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
        if (posix_spawn(&pid_, program, &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() {
        if (pid_ > 0) {
            // A case that failed shows what became of the program: one that ended by itself
            // meanwhile (a crash, a sanitizer report) how it ended and the end of its stderr,
            // one that still runs where its threads are (a stuck start or shutdown is otherwise
            // only a log that stops).
            int status = 0;
            if (::testing::Test::HasFailure() && waitpid(pid_, &status, WNOHANG) == pid_) {
                const std::string err = Stderr();
                // A sanitizer report's first lines (what was read or written, where, and where it
                // was freed) are what traces it; its tail is only the threads' birth places.
                const std::size_t report = err.find("==ERROR: ");
                if (report != std::string::npos) {
                    const std::size_t from = err.rfind('\n', report);
                    const std::size_t start = from == std::string::npos ? 0 : from + 1;
                    std::fprintf(stderr, "the program (pid %d) reported:\n%s\n", static_cast<int>(pid_),
                                 err.substr(start, 12000).c_str());
                }
                std::fprintf(stderr, "the program (pid %d) ended by itself, status %d; its stderr ends:\n%s\n",
                             static_cast<int>(pid_), status,
                             err.substr(err.size() > 6000 ? err.size() - 6000 : 0).c_str());
                pid_ = -1;
                return;
            }
            if (::testing::Test::HasFailure()) {
                std::fprintf(stderr, "the program (pid %d) still runs after the failure; its threads:\n",
                             static_cast<int>(pid_));
                zumi_test::PrintStacksOf(pid_);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    // The running child's process id, -1 once it was waited for.
    pid_t Pid() const { return pid_; }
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
    // Ends the program with SIGKILL and waits until it is gone. No code of the program runs
    // after the signal, but the kernel takes down a sanitized program's threads and memory in
    // its own time: beside a cold run's builds on two cores that once took over 30 s. The bound
    // only ends a broken case.
    bool KillAndReap(std::chrono::milliseconds limit = 180s) {
        Signal(SIGKILL);
        return Wait(limit) != -1;
    }
    std::string Stderr() const { return ReadFile(stderr_); }

private:
    pid_t pid_ = -1;
    std::string stderr_;
    static inline int counter_ = 0;
};

// True once `text` appears in the file. The bound only ends a broken case: a sanitized start-up
// on a machine running many cases at once takes a good part of a minute.
inline bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit = 90s) {
    return zumi_test::WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; }, limit, 50ms);
}

// True once the last line of the file that starts with `prefix` (after the log's time stamp)
// reads `prefix` + `value` (bounded wait): a state the program logs at each change.
inline bool WaitForLastState(const std::string& path, const std::string& prefix, const std::string& value,
                             std::chrono::milliseconds limit = 30s) {
    return zumi_test::WaitUntil(
        [&] {
            const std::string text = ReadFile(path);
            const size_t at = text.rfind(prefix);
            const size_t after = at + prefix.size() + value.size();
            return at != std::string::npos && text.compare(at + prefix.size(), value.size(), value) == 0 &&
                   after < text.size() && (text[after] == '\r' || text[after] == '\n');
        },
        limit, 50ms);
}

// Runs a program to its end (bounded); true when it exited with 0.
inline bool RunToEnd(const std::vector<std::string>& args, std::chrono::milliseconds limit = 20s) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!spawned) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The address the private network gives its one non-loopback interface.
inline const char* kPrivateNetworkAddress = "10.253.0.1";

// Moves the calling thread, and so every server and client it starts from now on, into a
// network namespace of its own: the test's Prosody, web service, relay and every zumi then
// share it, and nothing they send can leave the machine. lo comes up, and a veth pair whose
// ends both stay inside, one with kPrivateNetworkAddress: the media stack gathers no
// candidates on lo, so without it two zumi would find no way to each other. Call it first in
// a test, on the thread that starts the children (threads started earlier stay outside).
// Needs root, as CI has; empty on success, else why not.
inline std::string EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return std::string("no private network namespace: ") + std::strerror(errno);
    const std::string address = std::string(kPrivateNetworkAddress) + "/24";
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "zumi0", "type", "veth", "peer", "name", "zumi1"},
        {"ip", "addr", "add", address, "dev", "zumi0"},
        {"ip", "link", "set", "zumi0", "up"},
        {"ip", "link", "set", "zumi1", "up"}};
    for (auto& step : steps) {
        if (!RunToEnd(step)) {
            std::string line;
            for (auto& word : step) line += word + " ";
            return "the private network does not come up at: " + line;
        }
    }
    return {};
}

inline const char* kReady = "ZumiStateMachine: Starting with state WelcomeCreateWindowState";

// For children that talk to the HTTPS test server: OpenSSL keeps an error state and random
// generators per thread and frees them when the thread ends; a worker of the global queues
// still holds them when the client exits, and the fast unwinder cannot name them for a
// suppression. Leak checks stay on in every other process test.
inline const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

inline int Listener(int port) {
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

// One of 30 blocks of 400 ports, held by this process for its life through a lock file that
// every test program on the machine shares (other suites and other checkouts run beside it):
// two programs never share a block, as two whose process ids merely differ could. Starts
// looking at `first`; -1 when every block is held.
inline int ClaimPortBlock(int first) {
    for (int i = 0; i < 30; ++i) {
        const int block = (first + i) % 30;
        const std::string path = "/tmp/zumi-test-ports-" + std::to_string(block) + ".lock";
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return block;  // kept open: released at exit
        close(fd);
    }
    return -1;
}

// A per-test port range (the test build reads ZUMI_TEST_API_PORT_BASE), away from the
// ranges of tests running beside it.
// "config.json" keeps the port as a signed 16-bit number, so the ranges stay below 32768.
inline int PortBase(int slot) {
    static const int block = [] {
        const int claimed = ClaimPortBlock(getpid() % 30);
        return claimed >= 0 ? claimed : getpid() % 30;
    }();
    // Slots past the fourth reach into the next blocks' ranges, which only costs a zumi a
    // few tries at a free port; the wrap keeps every range below 32768.
    return 20000 + (block * 400 + slot * 100) % 12000;
}
inline std::string PortEnv(int base) { return "ZUMI_TEST_API_PORT_BASE=" + std::to_string(base); }

}  // namespace zumiproc
