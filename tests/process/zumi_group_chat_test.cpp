// The real zumi program signed in as alice, a member of bob's room "team", on a desktop of the
// test's own: opening the room's row joins the room (bob sees her presence), a mention typed
// with the member popup reaches bob with its reference, and made an admin she may invite but not
// rename. A picture of the member state is kept.
#include <QCoreApplication>
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <string>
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

const std::string kRoom = "team_chat@conference.localhost";

bool LastPointAfter(const std::string& log, const std::string& prefix, int& x, int& y) {
    const size_t at = log.rfind(prefix);
    if (at == std::string::npos) return false;
    return std::sscanf(log.c_str() + at + prefix.size(), "%d,%d", &x, &y) == 2;
}

// The first element of that name at any depth (the mention rides in the XHTML body).
const gloox::Tag* FindTag(const gloox::Tag& tag, const std::string& name) {
    if (tag.name() == name) return &tag;
    for (const gloox::Tag* child : tag.children())
        if (const gloox::Tag* found = FindTag(*child, name)) return found;
    return nullptr;
}

bool IsPresenceOf(const gloox::Tag& t, const std::string& nick, bool available) {
    if (t.name() != "presence" || t.findAttribute("from") != kRoom + "/" + nick) return false;
    return (t.findAttribute("type") == "unavailable") != available;
}

TEST(ZumiGroupChat, TheShownRoomIsJoinedAMentionReachesItAndAnAdminMayInvite) {
    int argc = 1;
    char name[14] = "process_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app(argc, argv);
    zumi_test::PrivateXServer x;
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    zumi_test::DBusTestHost host(bus.address());
    auto* notifications = new zumi_test::TestNotificationServer;
    ASSERT_TRUE(host.Serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications));

    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-7"}, {"bob", "bob-pw"}},
         .modules = {"private", "carbons", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"},
         .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                        "  test_mucsub_create_rooms = true", "  test_mucsub_self_quit = true",
                        "  muc_room_locking = false"}});
    // bob makes the room (its owner), joins it, makes alice a member and subscribes her.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<iq type='set' id='s-bob' to='" + kRoom +
                "'><subscribe xmlns='urn:xmpp:mucsub:0' nick='bob'><event node='urn:xmpp:mucsub:nodes:messages'/>"
                "</subscribe></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("s-bob"));
    bob.SendXml("<presence to='" + kRoom + "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(bob.WaitFor([](const gloox::Tag& t) { return IsPresenceOf(t, "bob", true); }, 30s));
    bob.SendXml("<iq type='set' id='a-1' to='" + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member' "
                "jid='alice@localhost'/></query></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("a-1"));
    bob.SendXml("<iq type='set' id='s-alice' to='" + kRoom +
                "'><subscribe xmlns='urn:xmpp:mucsub:0' jid='alice@localhost' nick='alice'>"
                "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("s-alice"));

    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> env = service.Environment(10);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                           "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState", "ZUMI_TEST_GROUP_CHAT=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);

    // 1. The room is listed; opening it joins it, and bob sees alice come in.
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: team_chat unread", 60s)) << ReadFile(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadFile(home.Log());
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(LastPointAfter(ReadFile(home.Log()), "Chats page first row at ", rowX, rowY));
    ASSERT_TRUE(ClickAt(x.display(), rowX, rowY));
    ASSERT_TRUE(WaitForText(home.Log(), "GroupChat chat loading history for room team", 30s)) << ReadFile(home.Log());
    auto joined = bob.WaitFor([](const gloox::Tag& t) { return IsPresenceOf(t, "alice", true); }, 30s);
    ASSERT_TRUE(joined) << ReadFile(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat: state 1", 30s)) << ReadFile(home.Log());

    // 2. "@bo" and Return pick bob, "hi" and Return send: one message, the mention and the word.
    // Keys go to the main window alone: the shown popup is a top-level window of its own, and
    // the program routes a key sent to it to the focused box as well, which would type it twice.
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page input at ", 30s)) << ReadFile(home.Log());
    int inputX = 0, inputY = 0;
    ASSERT_TRUE(LastPointAfter(ReadFile(home.Log()), "Chats page input at ", inputX, inputY));
    // The popup lists the room's shared member list: bob must be on it before "@" is typed.
    auto members = [&] {
        const std::string log = ReadFile(home.Log());
        const size_t at = log.rfind("Group members team_chat: ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return members().find("bob") != std::string::npos; }, 30s))
        << ReadFile(home.Log());
    ASSERT_TRUE(ClickAt(x.display(), inputX, inputY));
    const std::string kMainTitle = "Zumi";
    ASSERT_TRUE(TypeKeysTo(x.display(), kMainTitle, "@bo\n"));
    ASSERT_TRUE(TypeKeysTo(x.display(), kMainTitle, "hi\n"));
    auto message = bob.WaitFor(
        [](const gloox::Tag& t) {
            return t.name() == "message" && t.findAttribute("type") == "groupchat" &&
                   t.findAttribute("from") == kRoom + "/alice" && t.findChild("body");
        },
        30s);
    ASSERT_TRUE(message) << ReadFile(home.Log());
    EXPECT_EQ("@bob hi", message->findChild("body")->cdata()) << message->xml();
    const gloox::Tag* reference = FindTag(*message, "reference");
    ASSERT_TRUE(reference) << message->xml();
    EXPECT_EQ("0", reference->findAttribute("begin")) << message->xml();
    EXPECT_EQ("4", reference->findAttribute("end")) << message->xml();
    EXPECT_EQ("bob@localhost", reference->findAttribute("jid")) << message->xml();
    const ScreenPicture member = KeepScreenshot(x.display(), "group-chat-member.png");
    EXPECT_GT(member.distinctColours, 1);

    // bob makes alice an admin: she may invite but not rename.
    bob.SendXml("<iq type='set' id='a-2' to='" + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='admin' "
                "jid='alice@localhost'/></query></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("a-2"));
    EXPECT_TRUE(WaitForText(home.Log(), "Group chat: state 1 add 1 rename 0", 30s)) << ReadFile(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// Alice, an admin of bob's room "team", opens the room, clicks its add button, types part of
// her contact carol's name, picks carol from the suggestions with the pointer and confirms:
// carol receives the room's invitation. A picture of the dialog is kept.
TEST(ZumiGroupChat, AnAdminInvitesAContactPickedInTheAddParticipantsWindow) {
    int argc = 1;
    char name[14] = "process_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app(argc, argv);
    zumi_test::PrivateXServer x;
    zumi_test::PrivateSessionBus bus;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    zumi_test::DBusTestHost host(bus.address());
    auto* notifications = new zumi_test::TestNotificationServer;
    ASSERT_TRUE(host.Serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications));

    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-7"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}},
         .modules = {"private", "carbons", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; bob = { alice = \"both\" }; "
                        "carol = { alice = \"both\" } }"},
         .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                        "  test_mucsub_create_rooms = true", "  test_mucsub_self_quit = true",
                        "  muc_room_locking = false"}});
    // bob makes the room, makes alice an admin and subscribes her; carol is not in it.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<iq type='set' id='s-bob' to='" + kRoom +
                "'><subscribe xmlns='urn:xmpp:mucsub:0' nick='bob'><event node='urn:xmpp:mucsub:nodes:messages'/>"
                "</subscribe></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("s-bob"));
    bob.SendXml("<presence to='" + kRoom + "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(bob.WaitFor([](const gloox::Tag& t) { return IsPresenceOf(t, "bob", true); }, 30s));
    bob.SendXml("<iq type='set' id='a-1' to='" + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='admin' "
                "jid='alice@localhost'/></query></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("a-1"));
    bob.SendXml("<iq type='set' id='s-alice' to='" + kRoom +
                "'><subscribe xmlns='urn:xmpp:mucsub:0' jid='alice@localhost' nick='alice'>"
                "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("s-alice"));
    xmpprig::XmppTestClient carol(prosody, "carol", "desk");

    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> env = service.Environment(11);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                           "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState", "ZUMI_TEST_GROUP_CHAT=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);

    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: team_chat unread", 60s)) << ReadFile(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadFile(home.Log());
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(LastPointAfter(ReadFile(home.Log()), "Chats page first row at ", rowX, rowY));
    ASSERT_TRUE(ClickAt(x.display(), rowX, rowY));
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat: state 1 add 1", 60s)) << ReadFile(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat add button at ", 30s)) << ReadFile(home.Log());
    int addX = 0, addY = 0;
    ASSERT_TRUE(LastPointAfter(ReadFile(home.Log()), "Group chat add button at ", addX, addY));
    ASSERT_TRUE(ClickAt(x.display(), addX, addY));

    // The window opens with the focus in its input; part of carol's name brings her up.
    const std::string title = "Add Participants";
    ASSERT_TRUE(WaitForText(home.Log(), "; Add participants: input at ", 30s)) << ReadFile(home.Log());
    ASSERT_TRUE(WaitForKeyboardFocus(x.display(), title, 30000)) << ReadFile(home.Log());
    ASSERT_TRUE(TypeKeysTo(x.display(), title, "caro"));
    ASSERT_TRUE(WaitForText(home.Log(), " suggestion carol at ", 30s)) << ReadFile(home.Log());
    int pickX = 0, pickY = 0;
    ASSERT_TRUE(LastPointAfter(ReadFile(home.Log()), " suggestion carol at ", pickX, pickY));
    ASSERT_TRUE(ClickAtIn(x.display(), "inviteUserSuggestions", pickX, pickY));
    ASSERT_TRUE(WaitForText(home.Log(), " chosen 1", 30s)) << ReadFile(home.Log());
    const ScreenPicture dialog = KeepScreenshot(x.display(), "group-chat-add-participants.png");
    EXPECT_GT(dialog.distinctColours, 1);

    int doneX = 0, doneY = 0;
    ASSERT_TRUE(LastPointAfter(ReadFile(home.Log()), " done at ", doneX, doneY));
    ASSERT_TRUE(ClickAtIn(x.display(), title, doneX, doneY));
    auto invitation = carol.WaitFor(
        [](const gloox::Tag& t) {
            if (t.name() != "message") return false;
            const gloox::Tag* invite = FindTag(t, "invite");
            return invite && (t.findAttribute("from") == kRoom || invite->findAttribute("from") == kRoom);
        },
        30s);
    ASSERT_TRUE(invitation) << ReadFile(home.Log());
    // The room forwards it in alice's name as its occupant.
    EXPECT_EQ(kRoom + "/alice", FindTag(*invitation, "invite")->findAttribute("from")) << invitation->xml();

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
