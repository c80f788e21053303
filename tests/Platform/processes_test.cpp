/*
 * Checks how zplat finds, waits for and ends processes, using real children instead of fakes. The
 * fixture copies /bin/sleep into a temporary folder, Start launches a program and records its pid
 * in children_, and TearDown kills and reaps whatever is still listed there. A test that reaps its
 * child itself has to clear children_, or TearDown would signal a pid the kernel may have given to
 * another process. The last test targets the test program itself.
 */
#include "Platform/Processes.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Platform/Paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A private copy of sleep, so that only the processes this test starts run from it.
class ChildProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zumi-proc-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        folder_ = pattern;
        exe_ = folder_ + "/sleeper";
        fs::copy_file("/bin/sleep", exe_);
        fs::permissions(exe_, fs::perms::owner_all);
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(folder_);
    }
    pid_t Start(const std::string& exe) {
        char arg0[] = "sleeper";
        // Sixty seconds outlasts the waits in these tests, the longest being 5 s, so a child that
        // ends early was ended by a signal.
        char arg1[] = "60";
        char* argv[] = {arg0, arg1, nullptr};
        pid_t pid = 0;
        EXPECT_EQ(0, ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ));
        children_.push_back(pid);
        // The exe link points at the new program once exec has happened.
        for (int i = 0; i < 500; ++i) {
            std::string target;
            int error;
            // Before exec the link still names the test program, so a lookup made too early would
            // miss the child. A failed read just means another round; after 500 rounds of 1 ms the
            // pid is returned anyway.
            if (zplat::ReadLinkTarget("/proc/" + std::to_string(pid) + "/exe", &target, &error) && target == exe)
                break;
            ::usleep(1000);
        }
        return pid;
    }
    static bool Contains(const std::vector<pid_t>& v, pid_t pid) { return std::find(v.begin(), v.end(), pid) != v.end(); }

    std::string folder_, exe_;
    std::vector<pid_t> children_;
};

TEST_F(ChildProgram, FindsByExactExecutableTerminatesAndWaits) {
    const pid_t child = Start(exe_);
    EXPECT_TRUE(Contains(zplat::FindProcessesByExecutable(exe_), child));
    // One extra character must be enough to miss: the match is on the whole path, not a prefix.
    EXPECT_FALSE(Contains(zplat::FindProcessesByExecutable(exe_ + "x"), child));
    EXPECT_FALSE(zplat::WaitForProcessExit(child, std::chrono::milliseconds(20)));

    EXPECT_EQ(zplat::TerminateOutcome::Terminated,
              zplat::TerminateProcess(child, exe_, std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)));
    // The child is still unreaped here, so a zombie counts as exited even with no time to wait.
    EXPECT_TRUE(zplat::WaitForProcessExit(child, std::chrono::milliseconds(0)));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    children_.clear();
    EXPECT_TRUE(WIFSIGNALED(status));
    // SIGTERM as the cause of death shows that the forced kill was not needed within the 5 s
    // allowed.
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

TEST_F(ChildProgram, RefusesWhenTheProcessRunsAnotherProgram) {
    const pid_t child = Start(exe_);
    // The running file is a copy with the same contents as /bin/sleep, so the refusal rests on the
    // path.
    EXPECT_EQ(zplat::TerminateOutcome::NotEnded,
              zplat::TerminateProcess(child, "/bin/sleep", std::chrono::milliseconds(10), std::chrono::milliseconds(10)));
    EXPECT_FALSE(zplat::WaitForProcessExit(child, std::chrono::milliseconds(10)));
}

// A process that ended on its own is reported as gone, never as ended by the call: both
// while it waits to be reaped and once it has been.
TEST_F(ChildProgram, AProcessThatHadEndedIsNotReportedAsTerminated) {
    const pid_t child = Start(exe_);
    ::kill(child, SIGKILL);
    ASSERT_TRUE(zplat::WaitForProcessExit(child, std::chrono::milliseconds(5000)));
    for (const std::string& exe : {exe_, std::string()}) {
        EXPECT_EQ(zplat::TerminateOutcome::AlreadyGone,
                  zplat::TerminateProcess(child, exe, std::chrono::milliseconds(10), std::chrono::milliseconds(10)));
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    children_.clear();
    // The status still carries the SIGKILL sent above, and waitpid could collect it because
    // neither call had reaped the child.
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    EXPECT_EQ(zplat::TerminateOutcome::AlreadyGone,
              zplat::TerminateProcess(child, exe_, std::chrono::milliseconds(10), std::chrono::milliseconds(10)));
}

TEST(Processes, NeverListsOrEndsTheCallingProcess) {
    const std::string self = zplat::ExecutablePath();
    const auto found = zplat::FindProcessesByExecutable(self);
    EXPECT_EQ(0, std::count(found.begin(), found.end(), ::getpid()));
    // The path given is the right one, so the refusal comes from the pid being the caller's own.
    EXPECT_EQ(zplat::TerminateOutcome::NotEnded,
              zplat::TerminateProcess(::getpid(), self, std::chrono::milliseconds(1), std::chrono::milliseconds(1)));
}

}  // namespace
