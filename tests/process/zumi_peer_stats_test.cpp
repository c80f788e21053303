// Two real zumi in a call: each sends the other its statistics record every five seconds over
// the call's connection, and each merges what the other sent under the other's identity.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;

size_t CountLines(const std::string& log, const std::regex& pattern) {
    return size_t(std::distance(std::sregex_iterator(log.begin(), log.end(), pattern), std::sregex_iterator()));
}

// Seconds of the log line's time stamp ("dd/mm/yyyy hh:mm:ss") at `at`.
int SecondsOfLine(const std::string& log, size_t at) {
    const size_t start = log.rfind('\n', at) + 1;
    int d, mo, y, h, mi, s;
    if (std::sscanf(log.c_str() + start, "%d/%d/%d %d:%d:%d", &d, &mo, &y, &h, &mi, &s) != 6) return -1;
    return h * 3600 + mi * 60 + s;
}

TEST(ZumiPeerStats, TwoClientsInACallReceiveEachOthersRecordEveryFiveSeconds) {
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = {"private", "carbons", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);

    Home bobHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "Bob-Pw-9");
    bobArgs.push_back("-auto_accept");
    Child bobZumi(bobHome, bobArgs, desktop.Environment(service, 36, {"ZUMI_TEST_PEER_STATS=1"}));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                    desktop.Environment(service, 37, {"ZUMI_TEST_CALL_WINDOWS=bob", "ZUMI_TEST_PEER_STATS=1"}));
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };

    int px = 0, py = 0;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return PointAfter(NewestLineWith(aliceLog(), "Call windows:"), " call button at ", px, py); }, 180s))
        << aliceLog();
    ASSERT_TRUE(MovePointerTo(display, px, py) && ClickPointer(display));

    // Records from the peer, sent over the call's WebRTC transport (unit 7 = 12).
    const std::regex fromPeer(R"(Peer statistics for \d+ \(peer\):[^\n]* 7=12\b)");
    for (Home* home : {&aliceHome, &bobHome}) {
        SCOPED_TRACE(home == &aliceHome ? "alice" : "bob");
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return CountLines(ReadLog(home->Log()), fromPeer) >= 3; }, 240s))
            << ReadLog(home->Log());
        const std::string log = ReadLog(home->Log());
        std::vector<size_t> at;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), fromPeer); it != std::sregex_iterator(); ++it)
            at.push_back(size_t(it->position()));
        // One every five seconds, not a burst: the third comes well after the first (one record
        // held up by a loaded machine shortens the stretch to the next on its schedule, so the
        // bound is one period, not two).
        EXPECT_GE(SecondsOfLine(log, at[2]) - SecondsOfLine(log, at[0]), 5) << log.substr(at[0], at[2] - at[0] + 200);
        // Nothing before the own identity was known.
        const size_t first = log.find("Peer statistics for ");
        const size_t signedIn = log.find("XMPP::State::onConnect");
        ASSERT_NE(signedIn, std::string::npos);
        EXPECT_GT(first, signedIn);
        // The own record carries the rates and the transport of the peer it last went to.
        const std::regex own(R"(Peer statistics for \d+ \(own\): 0=\d+ 1=0 2=0 3=\d+ 4=\d+ [^\n]*7=12\b)");
        EXPECT_GE(CountLines(log, own), 1u) << log.substr(at[0], 2000);
    }
    aliceZumi.Signal(SIGTERM);
    bobZumi.Signal(SIGTERM);
    EXPECT_TRUE(WIFEXITED(aliceZumi.Wait(60s)));
    EXPECT_TRUE(WIFEXITED(bobZumi.Wait(60s)));
}

}  // namespace
