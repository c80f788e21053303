// The real zumi program, signing in to a local Prosody with a PubSub component, discovers the
// server's identities and its PubSub service as part of its first connect.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;

// The TLS library's per-thread state outlives a worker of the global queues at exit.
const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

TEST(ZumiDiscovery, SignInFindsTheServersPubSubService) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}},
                                    .modules = {"private"},
                                    .components = {"Component \"pubsub.localhost\" \"pubsub\""}});
    zumitest::HttpsTestServer web;
    web.Route("GET", "/api/pre_settings",
              zumitest::TestResponse{200,
                                     {{"Content-Type", "application/json"}},
                                     R"({"winMinVersion":1,"xmppServer":")" + prosody.domain() + R"("})"});
    web.Route("GET", "/api/settings", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
    const std::string bundle =
        zumitest::WriteTempFile(zumi_test::ReadFile(web.CaFile()) + zumi_test::ReadFile(prosody.caFile()), "zumi-bundle");
    Home home;
    Child zumi(home,
               {"-webapiBaseUrl", web.Url(""), "-xmpp_server_address",
                "127.0.0.1:" + std::to_string(prosody.c2sPort()), "-login", "alice", "Alice-Pw-5", "-fixed_resource"},
               {PortEnv(PortBase(3)), "ZUMI_CA_BUNDLE=" + bundle, kNoLeakCheck});
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: PubSub service host discovered: pubsub.localhost"))
        << ReadFile(home.Log()) << prosody.Log();
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: breakout rooms host is: ")) << ReadFile(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    ::unlink(bundle.c_str());
}

}  // namespace
