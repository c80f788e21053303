// The real zumi program, signing in to a local Prosody with a PubSub component, discovers the
// server's identities and its PubSub service as part of its first connect.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;

// The TLS library's per-thread state outlives a worker of the global queues at exit.

TEST(ZumiDiscovery, SignInFindsTheServersPubSubService) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}},
                                    .modules = {"private"},
                                    .components = {"Component \"pubsub.localhost\" \"pubsub\""}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), service.Environment(3));
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: PubSub service host discovered: pubsub.localhost"))
        << ReadLog(home.Log()) << prosody.Log();
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: breakout rooms host is: ")) << ReadLog(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// The system's web proxy for the XMPP server becomes the peer connections' proxy at sign-in;
// addresses it bypasses (the loopback server and service here) still go direct.
TEST(ZumiDiscovery, SignInGivesPeerConnectionsTheServersWebProxy) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}}, .modules = {"private"}});
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> environment = service.Environment(3);
    environment.insert(environment.end(), {"https_proxy=http://proxy.invalid:3128", "no_proxy=127.0.0.1"});
    // The server's name is known from the start (not only once the pre-login settings arrive), so
    // the proxy is looked up for "localhost", which no_proxy does not cover.
    std::vector<std::string> arguments = service.Arguments("alice", "Alice-Pw-5");
    arguments.insert(arguments.end(), {"-xmpp_server", "localhost"});
    Child zumi(home, arguments, environment);
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP::Setup: web proxy proxy.invalid:3128 for the XMPP server, credentials none"))
        << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded"))
        << ReadLog(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
