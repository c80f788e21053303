// The real zumi in a private network without a default route: when its server goes, the
// session's reconnect pass waits for the Internet before it counts down (an attempt could only
// fail); a default route appearing (the Internet back, as the kernel's routing says) ends that
// wait at once, the count-down too, and the session starts a new connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

TEST(ZumiReachability, ADefaultRouteAppearingEndsTheReconnectWaitAtOnce) {
    const std::string isolated = EnterPrivateNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-6"}}, .modules = {"private"}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-6"), service.Environment(42));
    const char* signedIn = "XMPP: the account's database is ready, the sign-in succeeded";
    ASSERT_TRUE(WaitForText(home.Log(), signedIn, 120s)) << ReadLog(home.Log());
    ASSERT_NE(ReadLog(home.Log()).find("InitInternetReachabilityWin initialized"), std::string::npos);

    // The server stays away until the wake: the pass must end its wait for the route's sake.
    prosody.Stop();
    const char* noInternet =
        "XMPP::State::WaitForReconnect: Internet not reachable, sleep 30 seconds or until reachable again";
    ASSERT_TRUE(WaitForText(home.Log(), noInternet, 90s)) << LastLinesOf(ReadLog(home.Log()), 40);
    // No pass counted down while there was no way out.
    EXPECT_EQ(ReadLog(home.Log()).find("Connect lost, will try again"), std::string::npos)
        << LastLinesOf(ReadLog(home.Log()), 40);
    ASSERT_TRUE(RunToEnd({"ip", "route", "add", "default", "dev", "zumi0"}));
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP::SetInternetReachable", 30s)) << LastLinesOf(ReadLog(home.Log()), 40);
    // The pass then counts down and is woken at once, by the same word.
    size_t woken = std::string::npos;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string log = ReadLog(home.Log());
            const size_t reachable = log.find("XMPP::SetInternetReachable");
            woken = log.find("Starting reconnect now", reachable);
            return woken != std::string::npos;
        },
        30s))
        << LastLinesOf(ReadLog(home.Log()), 40);
    ASSERT_NE(woken, std::string::npos);
    {
        const std::string log = ReadLog(home.Log());
        const size_t reachable = log.find("XMPP::SetInternetReachable");
        const std::string between = log.substr(reachable, woken - reachable);
        EXPECT_EQ(between.find("Waiting 0 seconds before attempting"), std::string::npos) << between;
        EXPECT_NE(between.find("Connect lost, will try again in 1 sec"), std::string::npos) << between;
    }
    // and a new connection starts.
    ASSERT_TRUE(prosody.Restart());
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string log = ReadLog(home.Log());
            return log.find("XMPP::State::SessionWorker: Starting new server connection", woken) != std::string::npos;
        },
        30s))
        << LastLinesOf(ReadLog(home.Log()), 40);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    EXPECT_NE(ReadLog(home.Log()).find("CleanUpInternetReachabilityWin done"), std::string::npos);
}

}  // namespace
