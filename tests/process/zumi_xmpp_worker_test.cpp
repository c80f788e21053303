// The real zumi program keeps its XMPP session through the event worker: signed in with
// "-login" against the local web service and Prosody, a message that a second account sends
// reaches the worker, whose visitor resolves the sender and delivers the message; the worker
// ends with the program.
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

TEST(ZumiXmppWorker, AMessageFromASecondAccountReachesTheWorkerWithItsSenderResolved) {
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-5"}, {"bob", "Bob-Pw-6"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), service.Environment(3));
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded"))
        << ReadLog(home.Log()) << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "Setting WelcomeFinishEvent")) << ReadLog(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob");
    bob.SendXml("<message type='chat' to='alice@" + prosody.domain() +
                "' id='wired-1'><body>hello from bob</body><x xmlns='jabber:x:event'><delivered/></x></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "XMPPClientWorker: message wired-1 from ")) << ReadLog(home.Log());
    const std::string log = ReadLog(home.Log());
    const size_t at = log.find("XMPPClientWorker: message wired-1 from ");
    // The model answers "not a contact" until the roster reaches it through the XMPP address book.
    EXPECT_NE(log.find("delivered after resolving its sender (", at), std::string::npos) << log.substr(at, 200);
    EXPECT_EQ(log.find("hello from bob"), std::string::npos) << "message text in the log";
    // The sender asked, and hears it was received.
    EXPECT_TRUE(bob.WaitFor([](const gloox::Tag& t) {
        const gloox::Tag* x = t.findChild("x", "xmlns", "jabber:x:event");
        return x && x->findChild("delivered") && x->findChild("id") && x->findChild("id")->cdata() == "wired-1";
    }, std::chrono::seconds(10)));

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    EXPECT_TRUE(WaitForText(home.Log(), "TerminationException in XMPPClientWorker")) << ReadLog(home.Log());
}

// The server closes the client's stream: a kick or an unknown stream error signs the user out
// and keeps the account's database; only a removal of the account deletes it.
TEST(ZumiXmppWorker, AServerClosedSessionSignsOutAndDeletesLocalDataOnlyForARemovedAccount) {
    const struct {
        const char* text;  // the server's reason text
        int reason;
        bool databaseKept;
    } rows[] = {{"has been kicked", 7, true}, {"Something else", 8, true}, {"User removed", 4, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        xmpprig::ProsodyServer prosody(
            {.accounts = {{"alice", "Alice-Pw-5"}, {"admin", "Admin-Pw-7"}},
             .modules = {"private", "test_rosters", "test_close_session"},
             .hostConfig = {"test_rosters = { alice = { admin = \"both\" }; admin = { alice = \"both\" } }"}});
        XmppSignInService service(prosody);
        Home home;
        Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), service.Environment(3));
        ASSERT_TRUE(WaitForText(home.Log(), "Setting WelcomeFinishEvent")) << ReadLog(home.Log()) << prosody.Log();
        const std::string database = "find '" + home.dir + "' -name data.alice.bin | grep -q .";
        ASSERT_EQ(std::system(database.c_str()), 0) << "the account's database";
        // The client's full address, from its presence.
        xmpprig::XmppTestClient admin(prosody, "admin");
        const auto presence = admin.WaitFor([](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("from").rfind("alice@", 0) == 0 &&
                   t.findAttribute("from").find('/') != std::string::npos;
        }, std::chrono::seconds(10));
        ASSERT_TRUE(presence);
        admin.SendXml("<iq type='set' id='close' to='" + prosody.domain() +
                      "'><close xmlns='zumi:test:close-session' jid='" + presence->findAttribute("from") +
                      "' condition='conflict' text='" + row.text + "'/></iq>");
        const auto closed = admin.WaitForAnswer("close", std::chrono::seconds(20));
        ASSERT_TRUE(closed && closed->findAttribute("type") == "result")
            << (closed ? closed->xml() : "no answer") << prosody.Log();
        ASSERT_TRUE(WaitForText(home.Log(), "XMPPClientWorker: disconnected with reason " + std::to_string(row.reason)))
            << ReadLog(home.Log()) << prosody.Log() << zumi.Stderr();
        ASSERT_TRUE(WaitForText(home.Log(), "ZumiNetworkManager::Logout done")) << ReadLog(home.Log());
        EXPECT_EQ(std::system(database.c_str()) == 0, row.databaseKept) << ReadLog(home.Log());
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(std::chrono::seconds(20));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    }
}

}  // namespace
