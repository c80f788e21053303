// The real zumi program signed in to a local Prosody as a user with a contact: the roster
// fills the address book and the contact's presence shows there as it changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "Tools/Debug/zumiLog.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;

TEST(ZumiAddressBook, SignedInTheModelHoldsTheRosterWithLivePresence) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}, {"bob", "b"}},
                                    .modules = {"private", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), service.Environment(4));
    // The roster's one contact is merged.
    ASSERT_TRUE(WaitForText(home.Log(), "OnReceiveRoster: 1 roster line(s) merged")) << ReadLog(home.Log());
    const std::string shows = "OnReceivePresence: " + zumiLogPseudonymize("bob") + " shows ";
    EXPECT_TRUE(WaitForText(home.Log(), shows + "1")) << ReadLog(home.Log());
    bob.SendXml("<presence><show>dnd</show></presence>");
    EXPECT_TRUE(WaitForText(home.Log(), shows + "7")) << ReadLog(home.Log());
    // alice's own presence reaches bob.
    EXPECT_TRUE(bob.WaitFor([](const gloox::Tag& t) {
        return t.name() == "presence" && gloox::JID(t.findAttribute("from")).bare() == "alice@localhost" &&
               t.findAttribute("type").empty();
    }));

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
