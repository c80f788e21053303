// A page that finds the client hung sends a link with "debug=killstale": the new start ends the
// other clients of its own program before it goes on, and no client of another program. Any
// page can send that link, so a running client that still answers on its local API port is
// not ended: the link is handed to it like any other. The clients run from a private program
// folder (a hard link of the test build's zumi), so the ending reaches no zumi of the tests
// running beside this one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"
#include "xmpp-rig/ProsodyServer.h"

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

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

const std::string kKey(64, 'k');
const char kWorkerExit[] = "Exit TCPClientSocketWorker ..";
// What the running client logs as it acts on a link it was handed (it asks the web service).
const char kLinkActedOn[] = "webapi::query_uri attempt 0";
// What a launcher logs once the running client has taken its link.
const char kHandedOver[] = R"(Received API command: {"command":"use URI","success":true,"type":"response"})";

TEST(ZumiWebLinkStale, KillstaleEndsTheOtherClientsOfItsProgramAndNoneOfAnother) {
    zumi_test::TempFolder folder{"zumi-stale"};
    const std::string program = PrivateProgram(folder.path());
    ASSERT_FALSE(program.empty());

    // The client of this program runs signed in, as a user's client does, and greets a local
    // program on its API port; a link that fails leaves its session as it was. Beside it, one
    // of another program (another installation) on another home.
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({});
    XmppSignInService service(prosody);
    Home home, otherHome;
    const std::vector<std::string> env = service.Environment(12);
    const std::vector<std::string> reach = {"-webapiBaseUrl", service.web.Url(""), "-xmpp_server_address",
                                            "127.0.0.1:" + std::to_string(prosody.c2sPort()), "-fixed_resource"};
    const auto withLink = [&](const std::string& link) {
        std::vector<std::string> args = reach;
        args.insert(args.end(), {"-uri", link});
        return args;
    };
    Child running(home, service.Arguments("alice", "Alice-Pw-9"), env, {}, Arguments::LogAndLoopbackWebApi,
                  program.c_str());
    Child other(otherHome, {}, {PortEnv(PortBase(15))});
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << LastLinesOf(ReadLog(home.Log()), 40);
    ASSERT_TRUE(WaitForText(otherHome.Log(), kReady)) << ReadLog(otherHome.Log());

    // Control: a link with another debug word hands itself to the running client and ends.
    const std::string keepLog = home.dir + "/keep.log";
    Child keep(home, withLink("zumi:" + kKey + "?q=1&debug=verbose"), env, keepLog, Arguments::LogAndLoopbackWebApi,
               program.c_str());
    const int kept = keep.Wait(90s);
    EXPECT_TRUE(WIFEXITED(kept) && WEXITSTATUS(kept) == 0) << kept << keep.Stderr();
    EXPECT_NE(ReadLog(keepLog).find("ZumiStartupInstanceAndPort: another instance runs"), std::string::npos)
        << ReadLog(keepLog);
    EXPECT_NE(ReadLog(keepLog).find(kHandedOver), std::string::npos) << LastLinesOf(ReadLog(keepLog), 40);
    EXPECT_EQ(running.Wait(0ms), -1) << "the running client goes on";
    // The running client has let that launcher go: it takes one local program at a time.
    EXPECT_TRUE(WaitForText(home.Log(), kWorkerExit, 30s)) << LastLinesOf(ReadLog(home.Log()), 40);

    // Hostile: the link any page can open, sent while the running client is not hung. It
    // stays up (it could be in a call) and the link is handed to it as any other is.
    const std::string hostileLog = home.dir + "/hostile.log";
    Child hostile(home, withLink("zumi:" + kKey + "?q=2&debug=killstale"), env, hostileLog,
                  Arguments::LogAndLoopbackWebApi, program.c_str());
    const int handed = hostile.Wait(90s);
    EXPECT_TRUE(WIFEXITED(handed) && WEXITSTATUS(handed) == 0) << handed << hostile.Stderr();
    const std::string hostileText = ReadLog(hostileLog);
    EXPECT_NE(hostileText.find("accept_startup_uri: the running client answers; it is not ended"), std::string::npos)
        << LastLinesOf(hostileText, 40);
    EXPECT_EQ(hostileText.find("kill_process: process"), std::string::npos) << LastLinesOf(hostileText, 40);
    EXPECT_NE(hostileText.find(kHandedOver), std::string::npos) << LastLinesOf(hostileText, 40);
    EXPECT_EQ(running.Wait(0ms), -1) << "a client that answers is not ended\n" << LastLinesOf(hostileText, 40);
    // The client's own log: it has acted on both links, the control's and this one.
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return Count(ReadLog(home.Log()), kLinkActedOn) == 2; }, 30s, 50ms))
        << LastLinesOf(ReadLog(home.Log()), 40);

    // Hung: stopped, the client still holds its port and its lock but greets nobody. The new
    // start ends it and goes on as the first instance of its home.
    running.Signal(SIGSTOP);
    const std::string freshLog = home.dir + "/fresh.log";
    Child fresh(home, withLink("zumi:" + kKey + "?q=3&debug=killstale"), env, freshLog,
                Arguments::LogAndLoopbackWebApi, program.c_str());
    const pid_t hungPid = running.Pid();
    const int ended = running.Wait(90s);
    EXPECT_NE(ended, -1) << "the hung client still runs\n" << LastLinesOf(ReadLog(freshLog), 40);
    EXPECT_TRUE(WaitForText(freshLog, "kill_process: process " + std::to_string(hungPid) + " ended", 30s))
        << LastLinesOf(ReadLog(freshLog), 40);
    EXPECT_EQ(ReadLog(freshLog).find("the running client answers"), std::string::npos)
        << LastLinesOf(ReadLog(freshLog), 40);
    EXPECT_TRUE(WaitForText(freshLog, "ZumiStartupInstanceAndPort: local TCP API port", 90s))
        << LastLinesOf(ReadLog(freshLog), 40);
    EXPECT_EQ(other.Wait(0ms), -1) << "a client of another program is left alone";
    fresh.KillAndReap();
    other.Signal(SIGTERM);
    const int otherStatus = other.Wait(60s);
    EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0) << otherStatus << other.Stderr();
}

}  // namespace
