// The test programs' hang watch: a hung case is aborted, and what it started goes with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcStat.h"

extern char** environ;

namespace {

constexpr const char* kChildFlag = "ZUMI_HANG_WATCH_CHILD";

bool Alive(pid_t pid) {
    const auto stat = zumi_test::ReadProcStat(pid);
    return stat && stat->State() != 'Z';
}

// Run again as a child of this case, the case starts a sleeper in a process group of its own
// (as the X server and the zumi processes are), says which, and hangs.
void HangWithASleeper() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // Not on the output the case reads to its end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"/bin/sleep", "600", nullptr};
    pid_t sleeper = -1;
    if (posix_spawn(&sleeper, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ) != 0) _exit(3);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    std::printf("sleeper %d\n", static_cast<int>(sleeper));
    std::fflush(stdout);
    for (;;) pause();
}

TEST(HangWatch, AHungCaseIsAbortedAndWhatItStartedEndsWithIt) {
    if (std::getenv(kChildFlag)) HangWithASleeper();

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("PATH=", 0) != 0 && entry.rfind("ZUMI_TEST_HANG_SECONDS=", 0) != 0) env.push_back(entry);
    }
    // No gdb on the path: the stacks it would print take long in a sanitizer build.
    env.push_back("PATH=/nonexistent");
    env.push_back("ZUMI_TEST_HANG_SECONDS=2");
    env.push_back(std::string(kChildFlag) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string self = "/proc/self/exe", filter = "--gtest_filter=HangWatch.*";
    const char* argv[] = {self.c_str(), filter.c_str(), nullptr};

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, self.c_str(), &actions, nullptr, const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Its whole output, until it ends (the pipe closes).
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status << "\n" << text;

    const size_t at = text.find("sleeper ");
    ASSERT_NE(at, std::string::npos) << text;
    const pid_t sleeper = static_cast<pid_t>(std::strtol(text.c_str() + at + 8, nullptr, 10));
    ASSERT_GT(sleeper, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Alive(sleeper) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool left = Alive(sleeper);
    if (left) kill(sleeper, SIGKILL);
    EXPECT_FALSE(left) << "the sleeper the hung case started outlived it";
}

}  // namespace
