#include "support/HangWatch.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcStat.h"

extern char** environ;

namespace zumi_test {
namespace {

using Clock = std::chrono::steady_clock;

// Never destroyed: the watching thread may still wait on it while the process exits.
struct HangWatchState {
    std::mutex lock;
    std::condition_variable changed;
    std::chrono::seconds bound{240};
    Clock::time_point deadline = Clock::time_point::max();
    std::string running;
    // Taken when installed: cases change the environment while the watch runs, and reading
    // it then (as a PATH search would) races with them.
    std::string gdb;
    std::vector<std::string> environment;
};

HangWatchState& State() {
    static auto* state = new HangWatchState();
    return *state;
}

void DumpStacks(const HangWatchState& s, pid_t target) {
    if (s.gdb.empty()) {
        std::fprintf(stderr, "hang watch: no gdb to print the stacks with\n");
        return;
    }
    // A child may attach to us even where only ancestors may trace their descendants.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(target);
    std::vector<char*> envp;
    for (const std::string& e : s.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    const char* argv[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt", nullptr};
    pid_t gdb = -1;
    if (posix_spawn(&gdb, s.gdb.c_str(), &actions, nullptr, const_cast<char* const*>(argv), envp.data()) != 0) {
        std::fprintf(stderr, "hang watch: gdb did not start\n");
        gdb = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // gdb reads a sanitizer build's symbols for a while; past a minute it is stuck too.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (gdb > 0 && waitpid(gdb, nullptr, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(gdb, SIGKILL);
            waitpid(gdb, nullptr, 0);
            break;
        }
        usleep(100 * 1000);
    }
}

// Every process below this one, whatever its process group: the servers, sound server,
// X server and zumi processes a case started. Taken whole before any is killed, so none is
// handed to init on the way.
std::vector<pid_t> Descendants() {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end) continue;
            if (const auto stat = ReadProcStat(static_cast<pid_t>(pid)); stat && stat->fields.size() > 1)
                children.emplace(static_cast<pid_t>(stat->Number(4)), static_cast<pid_t>(pid));
        }
        closedir(proc);
    }
    std::vector<pid_t> found{getpid()};
    for (size_t i = 0; i < found.size(); ++i) {
        auto [from, to] = children.equal_range(found[i]);
        for (auto it = from; it != to; ++it) found.push_back(it->second);
    }
    found.erase(found.begin());
    return found;
}

void Watch() {
    pthread_setname_np(pthread_self(), "hangwatch");
    HangWatchState& s = State();
    std::unique_lock l(s.lock);
    for (;;) {
        if (s.deadline == Clock::time_point::max())
            s.changed.wait(l);
        else if (s.changed.wait_until(l, s.deadline) == std::cv_status::timeout && Clock::now() >= s.deadline)
            break;
    }
    const std::string name = s.running;
    const long seconds = static_cast<long>(s.bound.count());
    l.unlock();
    std::fprintf(stderr, "\nhang watch: %s is still running after %ld s; every thread's stack:\n", name.c_str(),
                 seconds);
    std::fflush(stdout);
    DumpStacks(s, getpid());
    std::fprintf(stderr, "hang watch: %s hung\n", name.c_str());
    // What the case started would outlive the abort and go on using the machine (and the
    // cases after it): a zumi, a server or a sound server left behind keeps running for good.
    for (pid_t child : Descendants()) kill(child, SIGKILL);
    std::abort();
}

class HangWatchListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        HangWatchState& s = State();
        {
            std::lock_guard g(s.lock);
            s.running = std::string(info.test_suite_name()) + "." + info.name();
            s.deadline = Clock::now() + s.bound;
        }
        s.changed.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        HangWatchState& s = State();
        {
            std::lock_guard g(s.lock);
            s.deadline = Clock::time_point::max();
        }
        s.changed.notify_all();
    }
};

}  // namespace

void PrintStacksOf(pid_t pid) {
    std::fflush(stdout);
    DumpStacks(State(), pid);
}

void InstallHangWatch() {
    HangWatchState& s = State();
    for (char** e = environ; *e; ++e) s.environment.emplace_back(*e);
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; s.gdb.empty() && from <= folders.size();) {
        const size_t to = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, to - from) + "/gdb";
        if (to > from && access(candidate.c_str(), X_OK) == 0) s.gdb = candidate;
        from = to + 1;
    }
    if (const char* given = std::getenv("ZUMI_TEST_HANG_SECONDS")) {
        const long seconds = std::strtol(given, nullptr, 10);
        if (seconds <= 0) return;  // 0 turns the watch off (the stacks of children still print)
        s.bound = std::chrono::seconds(seconds);
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatchListener());
    std::thread(Watch).detach();
}

}  // namespace zumi_test
