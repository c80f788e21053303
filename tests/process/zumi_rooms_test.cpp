// The real zumi program signs in to a local Prosody whose MUC component speaks room
// subscription: the rooms the account is subscribed to are listed once the session is up,
// the room handlers run on the session's client, and the program ends cleanly.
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
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;


TEST(ZumiRooms, TheSignedInClientListsItsSubscribedRooms) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}, {"bob", "bob-pw"}},
                                    .modules = {"private"},
                                    .components = {"Component \"conference.localhost\" \"muc\"",
                                                   "  modules_enabled = { \"test_mucsub\" }", "  test_mucsub_create_rooms = true",
                                                   "  muc_room_locking = false"}});
    // Alice is subscribed to two rooms before she signs in.
    {
        xmpprig::XmppTestClient bob(prosody, "bob");
        for (const std::string room : {"team_chat@conference.localhost", "lunch_chat@conference.localhost"}) {
            bob.SendXml("<iq type='set' id='s-" + room + "' to='" + room +
                        "'><subscribe xmlns='urn:xmpp:mucsub:0' jid='alice@localhost' nick='alice'>"
                        "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
            ASSERT_TRUE(bob.WaitForAnswer("s-" + room));
        }
    }
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-5"), service.Environment(3));
    ASSERT_TRUE(WaitForText(home.Log(), "XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=2"))
        << ReadLog(home.Log()) << prosody.Log();
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("mucsub chat room name: team"), std::string::npos);
    EXPECT_NE(log.find("mucsub chat room name: lunch"), std::string::npos);
    // Both room objects are marked subscribed (the log hides the addresses).
    size_t marked = 0;
    for (size_t at = log.find("XMPP: MUCSetSubscribed: room: "); at != std::string::npos;
         at = log.find("XMPP: MUCSetSubscribed: room: ", at + 1))
        ++marked;
    EXPECT_EQ(marked, 2u);
    // The rooms' information is asked of the rooms and answered.
    EXPECT_TRUE(WaitForText(home.Log(), "MUCInfo: Room lunch")) << ReadLog(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
