// A sign-in of the real zumi reports how long its session took to become usable: once the roster
// has come and the chats are synchronised, one "Connection Stats:" block whose milestones are
// reached in their order (the stopwatch never goes back).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

TEST(ZumiConnectionStats, ASignInReportsItsMilestonesInOrderOnce) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-2"}}, .modules = {"private", "mam"}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-2"), service.Environment(43));
    ASSERT_TRUE(WaitForText(home.Log(), "Chat Sync Done: ", 120s)) << LastLinesOf(ReadLog(home.Log()), 60);
    const std::string log = ReadLog(home.Log());
    const size_t at = log.find("Connection Stats:");
    ASSERT_NE(at, std::string::npos);
    std::vector<uint64_t> values;
    static const std::regex line(R"(\n([A-Za-z ]+): (\d+))");
    const std::string block = log.substr(at, log.find("Chat Sync Done: ", at) + 40 - at);
    std::vector<std::string> labels;
    for (std::sregex_iterator it(block.begin(), block.end(), line), end; it != end; ++it) {
        labels.push_back((*it)[1].str());
        values.push_back(std::stoull((*it)[2].str()));
    }
    ASSERT_EQ(labels, (std::vector<std::string>{"Starting SessionWorker", "Initiating Connection", "Connected",
                                                "Received Roster", "Roster Processed", "One To One Chat Sync",
                                                "One To One Sync Done", "Chat Desync", "Chat Sync Done"}))
        << block;
    // The session's road, and the one-to-one synchronisation's, each in order; all reached.
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 8}) EXPECT_GT(values[i], 0u) << labels[i] << "\n" << block;
    for (size_t i = 1; i <= 4; ++i) EXPECT_LE(values[i - 1], values[i]) << labels[i] << "\n" << block;
    EXPECT_LE(values[2], values[5]) << block;
    EXPECT_LE(values[5], values[6]) << block;
    EXPECT_LE(values[6], values[8]) << block;

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    EXPECT_EQ(ReadLog(home.Log()).find("Connection Stats:", at + 1), std::string::npos) << "reported twice";
}

}  // namespace
