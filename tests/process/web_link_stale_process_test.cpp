// A page that finds the client hung sends a link with "debug=killstale": the new start ends the
// other clients of its own program before it goes on, and no client of another program. The
// clients run from a private program folder (a hard link of the test build's zumi), so the
// ending reaches no zumi of the tests running beside this one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "process/ProcessHarness.h"
#include "support/TestFolders.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The test build's zumi under another path, with the program folder's files beside it.
// Empty when the folder cannot be made.
std::string PrivateProgram(const std::string& folder) {
    const std::string program = folder + "/zumi";
    if (link(ZUMI_BINARY, program.c_str()) != 0) {
        // Another file system: a copy serves as well, only slower.
        if (!RunToEnd({"/bin/cp", ZUMI_BINARY, program}, 120s)) return {};
    }
    const std::string original = FolderOf(ZUMI_BINARY);
    for (const char* entry : {"resources", "sounds"}) {
        struct stat st {};
        if (stat((original + "/" + entry).c_str(), &st) == 0 &&
            symlink((original + "/" + entry).c_str(), (folder + "/" + entry).c_str()) != 0)
            return {};
    }
    return program;
}

const std::string kKey(64, 'k');

TEST(ZumiWebLinkStale, KillstaleEndsTheOtherClientsOfItsProgramAndNoneOfAnother) {
    zumi_test::TempFolder folder{"zumi-stale"};
    const std::string program = PrivateProgram(folder.path());
    ASSERT_FALSE(program.empty());

    // The hung client, and one of another program (another installation) on another home.
    Home home, otherHome;
    const std::vector<std::string> env = {PortEnv(PortBase(12))};
    Child stale(home, {}, env, {}, Arguments::LogAndLoopbackWebApi, program.c_str());
    Child other(otherHome, {}, {PortEnv(PortBase(15))});
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(otherHome.Log(), kReady)) << ReadLog(otherHome.Log());

    // Control: a link with another debug word hands itself to the running client and ends.
    const std::string keepLog = home.dir + "/keep.log";
    Child keep(home, {"-uri", "zumi:" + kKey + "?q=1&debug=verbose"}, env, keepLog, Arguments::LogAndLoopbackWebApi,
               program.c_str());
    const int kept = keep.Wait(90s);
    EXPECT_TRUE(WIFEXITED(kept) && WEXITSTATUS(kept) == 0) << kept << keep.Stderr();
    EXPECT_NE(ReadLog(keepLog).find("ZumiStartupInstanceAndPort: another instance runs"), std::string::npos)
        << ReadLog(keepLog);
    EXPECT_EQ(stale.Wait(0ms), -1) << "the running client goes on";

    const std::string freshLog = home.dir + "/fresh.log";
    Child fresh(home, {"-uri", "zumi:" + kKey + "?q=1&debug=killstale"}, env, freshLog,
                Arguments::LogAndLoopbackWebApi, program.c_str());
    const pid_t stalePid = stale.Pid();
    const int ended = stale.Wait(90s);
    EXPECT_NE(ended, -1) << "the stale client still runs\n" << LastLinesOf(ReadLog(freshLog), 40);
    EXPECT_TRUE(WaitForText(freshLog, "kill_process: process " + std::to_string(stalePid) + " ended", 30s))
        << LastLinesOf(ReadLog(freshLog), 40);
    // The new start goes on as the first instance of its home.
    EXPECT_TRUE(WaitForText(freshLog, "ZumiStartupInstanceAndPort: local TCP API port", 90s))
        << LastLinesOf(ReadLog(freshLog), 40);
    EXPECT_EQ(other.Wait(0ms), -1) << "a client of another program is left alone";
    fresh.KillAndReap();
    other.Signal(SIGTERM);
    const int otherStatus = other.Wait(60s);
    EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0) << otherStatus << other.Stderr();
}

}  // namespace
