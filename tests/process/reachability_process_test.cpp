// The real zumi in a private network without a default route: when its server goes, the
// session waits its count-down to reconnect; a default route appearing (the Internet back, as
// the kernel's routing says) ends the wait at once and the session starts a new connection.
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

size_t ReconnectLines(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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

    // The attempts fail until the count-down is long (each doubles it), then the server is back.
    prosody.Stop();
    ASSERT_TRUE(WaitForText(home.Log(), "Connect lost, will try again in 8 sec", 90s)) << LastLinesOf(ReadLog(home.Log()), 40);
    ASSERT_TRUE(prosody.Restart());
    // Nothing woke the waits so far: each ran its count-down out.
    EXPECT_EQ(ReconnectLines(ReadLog(home.Log()), "Starting reconnect now"), 0u);
    ASSERT_TRUE(RunToEnd({"ip", "route", "add", "default", "dev", "zumi0"}));
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP::SetInternetReachable", 30s)) << LastLinesOf(ReadLog(home.Log()), 40);
    // The wait ends woken, not by its count-down.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string log = ReadLog(home.Log());
            const size_t reachable = log.find("XMPP::SetInternetReachable");
            return log.find("Starting reconnect now", reachable) != std::string::npos;
        },
        30s))
        << LastLinesOf(ReadLog(home.Log()), 40);
    // and a new connection starts.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string log = ReadLog(home.Log());
            const size_t woken = log.find("Starting reconnect now");
            return woken != std::string::npos &&
                   log.find("XMPP::State::SessionWorker: Starting new server connection", woken) != std::string::npos;
        },
        30s))
        << LastLinesOf(ReadLog(home.Log()), 40);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    EXPECT_NE(ReadLog(home.Log()).find("CleanUpInternetReachabilityWin done"), std::string::npos);
}

}  // namespace
