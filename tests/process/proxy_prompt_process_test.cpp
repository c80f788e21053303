// The real zumi behind a web proxy that demands credentials, on the test's own X server: the
// sign-in's first request meets the proxy's 407 and the program asks the user in its
// "Authentication Required" window; what the user types there goes to the proxy on the retry
// (Proxy-Authorization), and a second demand asks again. Pictures go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

const char* const kPrompt = "\"Authentication Required\" at ";

TEST(ProxyPromptProcess, TheUsersProxyCredentialsGoToTheProxyOnTheRetry) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    xmpprig::ProsodyServer prosody{{.accounts = {{"alice", "Alice-Pw-4"}}}};
    XmppSignInService service{prosody};
    zumitest::HttpsTestServer proxy(zumitest::HttpsTestServer::Options{.tls = false});
    proxy.SetProxyDemandingCredentials(true);
    Home home;
    std::vector<std::string> env = service.Environment(13);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "ZUMI_TEST_WINDOWS=1",
                           "https_proxy=http://127.0.0.1:" + std::to_string(proxy.Port()), "no_proxy=", "NO_PROXY="});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-4"), env);
    const auto tops = [&] { return NewestLineWith(ReadLog(home.Log()), "Top windows:"); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return tops().find(kPrompt) != std::string::npos; }, 120s))
        << tops() << "\n" << LastLinesOf(ReadLog(home.Log()), 60);
    ASSERT_TRUE(WaitForKeyboardFocus(x.display(), "Authentication Required"));
    // In front of the welcome window, which shows after it.
    int px = 0, py = 0;
    ASSERT_TRUE(PointAfter(tops(), kPrompt, px, py)) << tops();
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return TopmostTitleAt(x.display(), px + 40, py + 40) == "Authentication Required"; }, 20s))
        << TopmostTitleAt(x.display(), px + 40, py + 40);
    KeepScreenshot(x.display(), "proxy-prompt.png");
    const size_t before = proxy.Requests().size();
    ASSERT_GE(before, 1u);
    for (const auto& r : proxy.Requests()) EXPECT_FALSE(r.HasHeader("Proxy-Authorization")) << r.target;

    // The user name, Tab to the password, Return logs in.
    ASSERT_TRUE(TypeKeysTo(x.display(), "Authentication Required", "proxy-user\tpr0xy-pw\n"));
    // "proxy-user:pr0xy-pw" in base64.
    const std::string expected = "Basic cHJveHktdXNlcjpwcjB4eS1wdw==";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const auto& r : proxy.Requests())
                if (r.Header("Proxy-Authorization") == expected) return true;
            return false;
        },
        30s))
        << LastLinesOf(ReadLog(home.Log()), 40);
    // The proxy refused them too: the window closed, and the next demand asks again.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return ReadLog(home.Log()).find("GetProxyCredentials") == std::string::npos &&
                                                  tops().find(kPrompt) != std::string::npos; },
                                     60s))
        << tops() << "\n" << LastLinesOf(ReadLog(home.Log()), 40);
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// The web service is reached directly, but the XMPP connection (BOSH, through the proxy's
// tunnel) is refused with 407 until it brings credentials: the same window asks, and while it
// stays unanswered the session keeps trying, ever more slowly. Once the user types the
// credentials it tries again at once, not at the end of its back-off, and brings them to the
// proxy, which lets it through to the server: the user is signed in over BOSH.
TEST(ProxyPromptProcess, AProxyThatRefusesTheXmppTunnelHasTheUserAskedAndTheNextAttemptUsesTheCredentials) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const uint16_t boshPort = xmpprig::ProsodyServer::FreePort();
    xmpprig::ProsodyServer prosody{{.accounts = {{"alice", "Alice-Pw-4"}},
                                    .modules = {"bosh"},
                                    .globalConfig = {"https_ports = { " + std::to_string(boshPort) + " }",
                                                     "https_interfaces = { \"127.0.0.1\" }"}}};
    XmppSignInService service{prosody};
    zumitest::HttpsTestServer proxy(zumitest::HttpsTestServer::Options{.tls = false});
    proxy.SetProxyDemandingCredentials(true);
    // "proxy-user:pr0xy-pw" in base64.
    const std::string authorization = "Basic cHJveHktdXNlcjpwcjB4eS1wdw==";
    proxy.SetProxyAcceptedAuthorization(authorization);
    Home home;
    // The installation names the server's BOSH port.
    ASSERT_TRUE(home.Write("config/zumi/registry.json",
                           R"({"Software\\Zumi\\Client": {"XMPPBoshPort": {"type": "string", "data": ")" +
                               std::to_string(boshPort) + R"("}}})"));
    // The web service's names go direct: only the XMPP connection meets the proxy, so the one
    // prompt is the XMPP connection's.
    const std::string direct = "127.0.0.1,zodezu.localhost,zodezu2.localhost";
    std::vector<std::string> env = service.Environment(14);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "ZUMI_TEST_WINDOWS=1",
                           "https_proxy=http://127.0.0.1:" + std::to_string(proxy.Port()), "no_proxy=" + direct,
                           "NO_PROXY=" + direct});
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-4");
    args.push_back("-xmpp_bosh");
    Child zumi(home, args, env);
    const auto tops = [&] { return NewestLineWith(ReadLog(home.Log()), "Top windows:"); };
    // The session's tunnel goes to the server address given (-xmpp_server_address), on the BOSH
    // port.
    const std::string bosh = "127.0.0.1:" + std::to_string(boshPort);
    const auto tunnels = [&](const std::string& with) {
        for (const auto& r : proxy.Requests())
            if (r.method == "CONNECT" && r.target == bosh && r.Header("Proxy-Authorization") == with) return true;
        return false;
    };
    const auto requests = [&] {
        std::string all;
        for (const auto& r : proxy.Requests())
            all += r.method + " " + r.target + " [" + r.Header("Proxy-Authorization") + "]\n";
        return all;
    };
    const auto connected = [&] {
        return ReadLog(home.Log()).find("XMPP: connected!!!") != std::string::npos;
    };
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            return tops().find(kPrompt) != std::string::npos &&
                   ReadLog(home.Log()).find("XMPP: the web proxy asks for credentials for the XMPP connection") !=
                       std::string::npos;
        },
        120s))
        << tops() << "\n" << requests() << LastLinesOf(ReadLog(home.Log()), 60);
    EXPECT_TRUE(tunnels("")) << "the XMPP tunnel was asked for without credentials first\n" << requests();
    for (const auto& r : proxy.Requests()) EXPECT_EQ(r.method + " " + r.target, "CONNECT " + bosh) << requests();
    EXPECT_FALSE(connected()) << "not past the proxy without credentials";
    ASSERT_TRUE(WaitForKeyboardFocus(x.display(), "Authentication Required"));
    KeepScreenshot(x.display(), "proxy-prompt-xmpp.png");
    // Unanswered, the prompt stays and the session backs off, refused each time, until it
    // waits half a minute between attempts.
    const std::string longWait = "XMPP::State::WaitForReconnect: Connect lost, will try again in 32 sec";
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return ReadLog(home.Log()).find(longWait) != std::string::npos; }, 180s))
        << requests() << LastLinesOf(ReadLog(home.Log()), 60);
    size_t refused = 0;
    for (const auto& r : proxy.Requests()) refused += r.method == "CONNECT" && r.target == bosh;
    EXPECT_GE(refused, 5u) << requests();
    EXPECT_FALSE(connected());
    EXPECT_NE(tops().find(kPrompt), std::string::npos) << "still asking\n" << tops();
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(TypeKeysTo(x.display(), "Authentication Required", "proxy-user\tpr0xy-pw\n"));
    // The session tries again at once with them, and the proxy lets it through to the server:
    // signed in well before the half minute it was waiting out would have passed.
    ASSERT_TRUE(zumi_test::WaitUntil(connected, 120s)) << requests() << LastLinesOf(ReadLog(home.Log()), 60);
    const auto signedIn = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - answered);
    EXPECT_LT(signedIn.count(), 15) << "signed in " << signedIn.count() << " s after the answer\n"
                                     << LastLinesOf(ReadLog(home.Log()), 60);
    EXPECT_TRUE(tunnels(authorization)) << requests();
    EXPECT_NE(ReadLog(home.Log()).find("Connection Method: 2"), std::string::npos) << "over BOSH";
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return tops().find(kPrompt) == std::string::npos; }, 30s))
        << "no prompt left open once the proxy took the credentials\n" << tops();
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
