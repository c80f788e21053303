// The real zumi program signs in to a local Prosody: the web service answers the pre-login
// settings (naming the XMPP domain) and the account's parameters, "-xmpp_server_address"
// points at the server, and the session connects, stores the account's database key on the
// server and opens the account's database, reports the sign-in as done (the welcome machine
// finishes signed in and, with consent given, shows the main window), stays up, comes back
// after the server restarts and ends with the program. The program that users run tells its
// software version to whoever asks its full address, the operating system to contacts only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;

const std::string kConnected = "XMPP: connected!!!";

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ZumiXmppSession, SignsInStaysUpComesBackAfterARestartAndEndsWithTheProgram) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}}, .modules = {"private"}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), service.Environment(3));
    ASSERT_TRUE(WaitForText(home.Log(), kConnected)) << ReadLog(home.Log()) << prosody.Log();
    // The database key is made, stored on the server and the database opened with it; then the
    // sign-in is done and the welcome machine finishes signed in.
    ASSERT_TRUE(WaitForText(home.Log(), "Private XML data stored successfully on XMPP server")) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded"))
        << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "Setting WelcomeFinishEvent")) << ReadLog(home.Log());
    EXPECT_TRUE(WaitForText(home.Log(), "PostLoginParameters: Received json")) << ReadLog(home.Log());
    // Consent given by the account's parameters: the signed-in user sees the main window.
    EXPECT_TRUE(WaitForText(home.Log(), "Main window shown")) << ReadLog(home.Log());
    EXPECT_EQ(std::string::npos, ReadLog(home.Log()).find("the chat database is not open"));
    EXPECT_EQ(std::system(("test -s \"$(find '" + home.dir + "' -name data.alice.bin)\"").c_str()), 0)
        << "the account's database file";
    // Up: the first ping is answered, and a round trip through the server after it (alice's
    // phone pings the program's resource) finds the link still there, nothing having dropped it.
    ASSERT_TRUE(WaitForText(home.Log(), "State::handleEvent XMPP pong")) << ReadLog(home.Log());
    {
        xmpprig::XmppTestClient phone(prosody, "alice", "phone");
        const std::string own = phone.jid().full();
        auto desk = phone.WaitFor(
            [&](const gloox::Tag& t) {
                return t.name() == "presence" && !t.hasAttribute("type") &&
                       gloox::JID(t.findAttribute("from")).bare() == phone.jid().bare() && t.findAttribute("from") != own;
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(desk) << "the program's presence";
        phone.SendXml("<iq type='get' id='up-1' to='" + desk->findAttribute("from") +
                      "'><ping xmlns='urn:xmpp:ping'/></iq>");
        auto answer = phone.WaitForAnswer("up-1", std::chrono::seconds(30));
        ASSERT_TRUE(answer) << ReadLog(home.Log());
        EXPECT_EQ(answer->findAttribute("type"), "result") << answer->xml();
    }
    EXPECT_EQ(std::string::npos, ReadLog(home.Log()).find("XMPP: disconnected")) << ReadLog(home.Log());

    ASSERT_TRUE(prosody.Restart()) << prosody.Log();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Count(ReadLog(home.Log()), kConnected) < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Count(ReadLog(home.Log()), kConnected), 2u) << ReadLog(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("XMPP: We want to shutdown here"), std::string::npos);
    EXPECT_EQ(log.find("Alice-Pw-5"), std::string::npos);
}

// Meeting rooms show real addresses to everyone in them: a stranger who asks the program's full
// address for its software version learns its name and version and no operating system, while
// a contact (in the roster with a subscription) and the user's own phone get it.
TEST(ZumiXmppSession, AStrangerAskingTheSoftwareVersionLearnsNoOperatingSystemAndAContactDoes) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-6"}, {"bob", "bob-pw"}, {"mallory", "mallory-pw"}},
                                    .modules = {"private", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-6"), service.Environment(57), {},
               Arguments::LogAndLoopbackWebApi, ZUMI_PLAIN_BINARY);
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded"))
        << ReadLog(home.Log()) << prosody.Log();
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    auto presence = bob.WaitFor(
        [](const gloox::Tag& t) {
            return t.name() == "presence" && !t.hasAttribute("type") &&
                   gloox::JID(t.findAttribute("from")).bare() == "alice@localhost";
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(presence) << ReadLog(home.Log());
    const std::string program = presence->findAttribute("from");
    xmpprig::XmppTestClient mallory(prosody, "mallory", "desk");
    xmpprig::XmppTestClient phone(prosody, "alice", "phone");
    const struct {
        const char* who;
        xmpprig::XmppTestClient& asker;
        bool system;
    } cases[] = {{"a stranger", mallory, false}, {"a contact", bob, true}, {"the user's phone", phone, true}};
    for (const auto& c : cases) {
        const std::string id = std::string("version-") + c.who[2];
        c.asker.SendXml("<iq type='get' id='" + id + "' to='" + program + "'><query xmlns='jabber:iq:version'/></iq>");
        const auto answer = c.asker.WaitForAnswer(id, std::chrono::seconds(30));
        ASSERT_TRUE(answer) << c.who << "\n" << ReadLog(home.Log());
        EXPECT_EQ(answer->findAttribute("type"), "result") << c.who << answer->xml();
        EXPECT_FALSE(answer->findCData("/iq/query/name").empty()) << c.who << answer->xml();
        EXPECT_FALSE(answer->findCData("/iq/query/version").empty()) << c.who << answer->xml();
        EXPECT_EQ(!answer->findCData("/iq/query/os").empty(), c.system) << c.who << answer->xml();
    }

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
