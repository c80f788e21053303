// The real zumi program, signing in to a local Prosody with a PubSub component, discovers the
// server's identities and its PubSub service as part of its first connect.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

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
        << ReadFile(home.Log()) << prosody.Log();
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: breakout rooms host is: ")) << ReadFile(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
