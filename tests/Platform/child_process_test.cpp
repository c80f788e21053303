/*
 * Runs real child processes and checks how they start, end and fail to start. Where a shell script
 * is started, it leaves its traces as files in a temporary folder, and the test polls for them
 * before it calls End, up to 500 times with 10 ms between. The process id has to be read before
 * End, since Pid gives -1 afterwards.
 */
#include "Platform/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp writes the final name over the X's, so the pattern is a writable array, not a pointer to
// a literal.
struct ChildFolder {
    std::string dir;
    ChildFolder() {
        char pattern[] = "/tmp/zumi-child-XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    ~ChildFolder() { fs::remove_all(dir); }
};

std::string ChildFileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ChildProcess, StartsInItsFolderWithItsArgumentsAsGiven) {
    ChildFolder folder;
    zplat::ChildProcess child;
    std::string why;
    // The argument reaches the program whole: no shell splits or expands it.
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "pwd > out; printf %s \"$0\" >> out", "a b;$(x)"}, folder.dir, &why))
        << why;
    const pid_t pid = child.Pid();
    EXPECT_GT(pid, 0);
    // The helper ends by itself; End reaps it.
    for (int i = 0; i < 500 && ChildFileText(folder.dir + "/out").find("a b;$(x)") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(child.End(2s, 2s));
    // After -c, sh takes the next argument as $0. pwd ends its line and printf adds no newline,
    // hence one newline in between.
    EXPECT_EQ(ChildFileText(folder.dir + "/out"), fs::canonical(folder.dir).string() + "\na b;$(x)");
    EXPECT_EQ(child.Pid(), -1);
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
    // nobody has waited for would still be found.
    EXPECT_NE(::kill(pid, 0), 0) << "reaped";
}

TEST(ChildProcess, EndingReachesTheChildEvenWhenItIgnoresTheRequest) {
    ChildFolder folder;
    zplat::ChildProcess child;
    std::string why;
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "trap '' TERM; touch ready; while :; do :; done"}, folder.dir, &why));
    // The script sets its trap before it makes the file, so from here on TERM is ignored. Ending
    // sooner could kill it by the plain request and prove nothing.
    for (int i = 0; i < 500 && !fs::exists(folder.dir + "/ready"); ++i) std::this_thread::sleep_for(10ms);
    const pid_t pid = child.Pid();
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(child.End(200ms, 5s));
    EXPECT_FALSE(child.Running());
    EXPECT_NE(::kill(pid, 0), 0);
    // Ending again, or a child never started, is nothing.
    EXPECT_TRUE(child.End(10ms, 10ms));
}

TEST(ChildProcess, AMissingProgramStartsNothingAndSaysWhy) {
    zplat::ChildProcess child;
    std::string why;
    EXPECT_FALSE(child.Start("/nonexistent/player", {}, "", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(child.Pid(), -1);
    EXPECT_FALSE(child.Running());
}

}  // namespace
