// The real zumi program signed in to a local Prosody with rooms, on a desktop of the test's own
// with a notification server: a message in a room of alice counts on the room's row with one
// chat sound, a member coming and going is followed in the room's member list, an invitation
// raises a desktop notification, and typing in the search field lists recent chats and
// contacts together (the picture is kept).
#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

size_t GroupChatsCount(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

bool GroupChatsPoint(const std::string& log, const std::string& prefix, int& x, int& y) {
    const size_t at = log.rfind(prefix);
    return at != std::string::npos && std::sscanf(log.c_str() + at + prefix.size(), "%d,%d", &x, &y) == 2;
}

std::string GroupChatsJoin(xmpprig::XmppTestClient& client, const std::string& room, const std::string& nick) {
    client.SendXml("<presence to='" + room + "/" + nick + "'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    auto answer = client.WaitFor(
        [&](const gloox::Tag& t) { return t.name() == "presence" && t.findAttribute("from") == room + "/" + nick; });
    return answer ? answer->findAttribute("type") : "none";
}

TEST(GroupChatsProcess, RoomMessagesMembersInvitationsAndTheMergedSearch) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}, {"dave", "dave-pw"}, {"terry", "t"}, {"tess", "t"}},
         .modules = {"private", "carbons", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; dave = \"both\"; terry = \"both\"; tess = \"both\" }; "
                        "bob = { alice = \"both\" }; dave = { alice = \"both\" }; terry = { alice = \"both\" }; "
                        "tess = { alice = \"both\" } }"},
         .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                        "  test_mucsub_create_rooms = true", "  muc_room_locking = false"}});
    // bob owns "team" and "ops", whose occupants show their real addresses; alice is subscribed
    // to both (messages and presences) before she signs in.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    for (const std::string room : {"team_chat@conference.localhost", "ops_chat@conference.localhost"}) {
        bob.SendXml("<iq type='set' id='o-" + room + "' to='" + room +
                    "'><subscribe xmlns='urn:xmpp:mucsub:0' nick='bob'>"
                    "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
        ASSERT_TRUE(bob.WaitForAnswer("o-" + room));
        bob.SendXml("<iq type='set' id='c-" + room + "' to='" + room +
                    "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                    "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                    "<field var='muc#roomconfig_whois'><value>anyone</value></field></x></query></iq>");
        auto configured = bob.WaitForAnswer("c-" + room);
        ASSERT_TRUE(configured && configured->findAttribute("type") == "result") << prosody.Log();
        bob.SendXml("<iq type='set' id='s-" + room + "' to='" + room +
                    "'><subscribe xmlns='urn:xmpp:mucsub:0' jid='alice@localhost' nick='alice'>"
                    "<event node='urn:xmpp:mucsub:nodes:messages'/><event node='urn:xmpp:mucsub:nodes:presence'/>"
                    "</subscribe></iq>");
        ASSERT_TRUE(bob.WaitForAnswer("s-" + room));
    }

    XmppSignInService service(prosody);
    Home home;
    const std::string grab = home.dir + "/group-search.png";
    const std::vector<std::string> env = desktop.Environment(service, 9, {"ZUMI_TEST_SEARCH_GRAB=" + grab});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=2", 60s))
        << ReadLog(home.Log()) << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "Chats search field at ", 60s)) << ReadLog(home.Log());

    // 1. bob posts in "team": the room's row counts one unread and one chat sound plays.
    const std::string team = "team_chat@conference.localhost";
    ASSERT_EQ(GroupChatsJoin(bob, team, "bob"), "");
    const size_t soundsBefore = GroupChatsCount(ReadLog(home.Log()), "zumiUI::PlayAlert: type 3");
    bob.SendXml("<message type='groupchat' to='" + team + "' id='g-1'><body>hello team</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "team_chat unread 1", 30s)) << ReadLog(home.Log()) << prosody.Log();
    // The sound may come after the row's line.
    const auto sounded = std::chrono::steady_clock::now() + 30s;
    while (GroupChatsCount(ReadLog(home.Log()), "zumiUI::PlayAlert: type 3") == soundsBefore &&
           std::chrono::steady_clock::now() < sounded)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(GroupChatsCount(ReadLog(home.Log()), "zumiUI::PlayAlert: type 3") - soundsBefore, 1u)
        << ReadLog(home.Log());

    // 2. dave comes into "team" as a member and goes (bob takes the membership back, then dave
    // leaves): the room's member list follows him.
    auto affiliate = [&](const std::string& id, const std::string& affiliation) {
        bob.SendXml("<iq type='set' id='" + id + "' to='" + team +
                    "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='" + affiliation +
                    "' jid='dave@localhost'/></query></iq>");
        return bob.WaitForAnswer(id) != nullptr;
    };
    ASSERT_TRUE(affiliate("a-1", "member"));
    xmpprig::XmppTestClient dave(prosody, "dave", "desk");
    ASSERT_EQ(GroupChatsJoin(dave, team, "dave"), "");
    auto membersWithDave = [&] {
        const std::string log = ReadLog(home.Log());
        const size_t at = log.rfind("Group members team_chat: ");
        if (at == std::string::npos) return std::string();
        return log.substr(at, log.find('\n', at) - at);
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return membersWithDave().find("dave") != std::string::npos; }, 30s))
        << ReadLog(home.Log());
    ASSERT_TRUE(affiliate("a-2", "none"));
    dave.SendXml("<presence type='unavailable' to='" + team + "/dave'/>");
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return membersWithDave().find("dave") == std::string::npos; }, 30s))
        << ReadLog(home.Log());

    // 3. bob invites alice to a new room: a "Group Chat Invitation" naming bob and the room.
    const std::string fresh = "fresh_chat@conference.localhost";
    ASSERT_EQ(GroupChatsJoin(bob, fresh, "bob"), "");
    // Its occupants see real addresses, so the invitation names bob himself.
    bob.SendXml("<iq type='set' id='c-fresh' to='" + fresh +
                "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                "<field var='muc#roomconfig_whois'><value>anyone</value></field></x></query></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("c-fresh"));
    bob.SendXml("<message to='" + fresh +
                "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='alice@localhost'/></x></message>");
    bool invited = false;
    zumi_test::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            for (const auto& call : desktop.notifications->Calls())
                if (call.summary.contains("Group Chat Invitation") && call.body.contains("bob")) invited = true;
            return invited;
        },
        30s);
    EXPECT_TRUE(invited) << ReadLog(home.Log());

    // 4. "te" typed into the search field lists terry's chat under "Recent Chats" and tess under
    // "Contacts"; "ops" (terry is in it) has its own recent row.
    xmpprig::XmppTestClient terry(prosody, "terry", "desk");
    terry.SendXml("<message type='chat' to='alice@localhost' id='t-1'><body>hi</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "terry unread 1", 30s)) << ReadLog(home.Log());
    bob.SendXml("<iq type='set' id='a-3' to='ops_chat@conference.localhost'><query "
                "xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member' jid='terry@localhost'/>"
                "</query></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("a-3"));
    ASSERT_EQ(GroupChatsJoin(terry, "ops_chat@conference.localhost", "terry"), "");
    ASSERT_TRUE(WaitForText(home.Log(), "Group members ops_chat: terry", 30s)) << ReadLog(home.Log());
    int fieldX = 0, fieldY = 0;
    ASSERT_TRUE(GroupChatsPoint(ReadLog(home.Log()), "Chats search field at ", fieldX, fieldY));
    ASSERT_TRUE(ClickAt(x.display(), fieldX, fieldY));
    ASSERT_TRUE(TypeKeys(x.display(), "te"));
    ASSERT_TRUE(WaitForText(home.Log(), "Chats search: Recent Chats", 30s)) << ReadLog(home.Log());
    const auto sectionsShown = [&] {
        const std::string log = ReadLog(home.Log());
        const size_t at = log.rfind("Chats search: ");
        const std::string line = log.substr(at, log.find('\n', at) - at);
        // Every room of alice has a recent-chat row here, so rooms are listed under "Recent
        // Chats" and the "Groups" section (rooms without a row) stays away.
        return line.find("Recent Chats 1") != std::string::npos && line.find("Contacts 1") != std::string::npos;
    };
    EXPECT_TRUE(zumi_test::WaitUntil(sectionsShown, 30s)) << ReadLog(home.Log());
    const auto end = std::chrono::steady_clock::now() + 10s;
    QImage picture;
    while (std::chrono::steady_clock::now() < end && (picture = QImage(QString::fromStdString(grab))).isNull())
        std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(picture.isNull()) << grab;
    EXPECT_TRUE(KeepPicture(picture, "group-chats-search.png"));

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
