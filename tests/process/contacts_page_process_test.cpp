// The real zumi program signed in to a local Prosody whose roster holds groups: the Contacts
// page shows the groups with live presence, the pending contact request above them and its
// count on the sidebar, and saves a picture of the window.
#include <QImage>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;

TEST(ContactsPageProcess, GroupsPresenceAndRequestsShowOnTheContactsPage) {
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-8"}, {"bob", "b"}, {"carol", "c"}, {"dave", "d"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = { \"both\", \"Team\" }; carol = { \"both\", \"Team\", "
                        "\"Family\" } }; bob = { alice = \"both\" }; carol = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    Home home;
    const std::string grab = home.dir + "/contacts-page.png";
    std::vector<std::string> env = service.Environment(8);
    env.push_back("ZUMI_TEST_ACTION=show_contacts@WelcomeDisplayInfoState");
    env.push_back("ZUMI_TEST_CONTACTS_GRAB=" + grab);
    Child zumi(home, service.Arguments("alice", "Alice-Pw-8"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "OnReceiveRoster: 2 roster line(s) merged", std::chrono::seconds(60)))
        << ReadLog(home.Log());
    // dave asks alice to become a contact.
    xmpprig::XmppTestClient dave(prosody, "dave", "desk");
    dave.SendXml("<presence to='alice@localhost' type='subscribe'/>");
    EXPECT_TRUE(WaitForText(home.Log(),
                            "Contacts page (badge 1): [Contact Requests] dave/200 [Family] carol/0 [Team] bob/1 carol/0"))
        << ReadLog(home.Log());
    bob.SendXml("<presence><show>dnd</show></presence>");
    EXPECT_TRUE(WaitForText(home.Log(),
                            "Contacts page (badge 1): [Contact Requests] dave/200 [Family] carol/0 [Team] bob/7 carol/0"))
        << ReadLog(home.Log());
    // The picture is saved after the line is logged.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QImage picture;
    while (std::chrono::steady_clock::now() < end && (picture = QImage(QString::fromStdString(grab))).isNull())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(picture.isNull()) << grab;
    EXPECT_GT(picture.width(), 200);
    EXPECT_NE(picture.pixel(5, 5), picture.pixel(picture.width() / 2, picture.height() / 2));
    EXPECT_TRUE(KeepPicture(picture, "contacts-page.png"));

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
