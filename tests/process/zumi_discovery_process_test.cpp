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
#include "xmpp-rig/TestComponent.h"
#include "xmpp-rig/XmppTestClient.h"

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
    EXPECT_TRUE(WaitForText(home.Log(), "(xmppAPI.cpp) Proxy for https://localhost is |proxy.invalid| port 3128 exceptions |"))
        << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded"))
        << ReadLog(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace

namespace {

// A component that says what it is told to, on the server's component port.
class SpeakingComponent : public xmpprig::TestComponent {
public:
    SpeakingComponent(uint16_t port, const std::string& domain) : TestComponent(port, domain, "component-pw") {
        Start();
    }
    ~SpeakingComponent() override { Stop(); }
};

std::string BridgeJson(const std::string& to, const std::string& json) {
    std::string escaped;
    for (char c : json) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
    return "<message to='" + to + "'><json-message xmlns='http://jitsi.org/jitmeet'>" + escaped +
           "</json-message></message>";
}

// The real program finds the bridge's breakout-rooms and metadata components among the
// server's identities; what they send reaches the breakout service (which, in no conference,
// keeps nothing of an update) and the meeting steps, which log (once) that no meeting service
// took it, while the same JSON from a user's account is ignored.
TEST(ZumiDiscovery, SignInFindsTheBridgeComponentsAndHandsOnWhatTheySend) {
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-5"}, {"mallory", "Mallory-Pw-5"}},
         .modules = {"private", "test_identities"},
         .hostConfig = {"test_identities = { { \"component\", \"breakout_rooms\", \"breakout.localhost\" }, "
                        "{ \"component\", \"room_metadata\", \"metadata.localhost\" } }"},
         .components = {"Component \"breakout.localhost\"", "  component_secret = \"component-pw\"",
                        "Component \"metadata.localhost\"", "  component_secret = \"component-pw\""},
         .componentPort = true});
    const uint16_t componentPort = prosody.componentPort();
    SpeakingComponent breakout(componentPort, "breakout.localhost");
    SpeakingComponent metadata(componentPort, "metadata.localhost");
    ASSERT_TRUE(breakout.WaitConnected() && metadata.WaitConnected()) << prosody.Log();
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), service.Environment(3));
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: breakout rooms host is: breakout.localhost")) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Jitsi Room Meta Data Component")) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded"))
        << ReadLog(home.Log());

    const std::string move = "{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/move-to-room\","
                             "\"roomJid\":\"b_jitsi@conference.localhost\",\"requesterJid\":\"x@localhost/pc\"}";
    {
        xmpprig::XmppTestClient mallory(prosody, "mallory");
        mallory.SendXml(BridgeJson("alice@localhost", move));
        EXPECT_TRUE(WaitForText(home.Log(), "ignored: not the component")) << ReadLog(home.Log());
    }
    breakout.SendXml(BridgeJson("alice@localhost", move));
    breakout.SendXml(BridgeJson("alice@localhost", move));
    metadata.SendXml(BridgeJson("alice@localhost", "{\"type\":\"room_metadata\",\"metadata\":{}}"));
    breakout.SendXml(BridgeJson("alice@localhost", "{\"type\":\"breakout_rooms\",\"event\":\"features/breakout-rooms/update\",\"rooms\":{}}"));
    EXPECT_TRUE(WaitForText(home.Log(), "BreakoutRooms:: update ignored: it names no room of the current conference"))
        << ReadLog(home.Log());
    const std::string log = ReadLog(home.Log());
    auto count = [&](const std::string& fragment) {
        size_t n = 0;
        for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Received move-to-room msg for room:"), 2u) << log;
    // Outside a meeting a breakout room move is not followed.
    EXPECT_EQ(count("Ignoring move-to-room command as it is a normal breakout room move"), 2u) << log;
    // The metadata component's message reaches the conference service.
    EXPECT_EQ(count("ZumiJitsiMeetService: Set can toggle subtitle to 0"), 1u) << log;

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
