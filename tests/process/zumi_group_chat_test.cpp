// The real zumi program signed in as alice, a member of bob's room "team", on a desktop of the
// test's own: opening the room's row joins the room (bob sees her presence), a mention typed
// with the member popup reaches bob with its reference, a message bob pins shows in the room's
// banner until he unpins it, and made an admin she may invite but not rename. Pictures of the
// member state and of the pinned banner are kept.
#include <QCoreApplication>
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/PinService.h"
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

// alice and bob as each other's contacts (carol too, alice's, when `withCarol`), and the
// conference service, which makes a room on its first subscription and lets a member quit it.
xmpprig::ProsodyOptions GroupChatServer(bool withCarol) {
    xmpprig::ProsodyOptions options{
        .accounts = {{"alice", "Alice-Pw-7"}, {"bob", "bob-pw"}},
        .modules = {"private", "carbons", "test_rosters"},
        .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"},
        .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                       "  test_mucsub_create_rooms = true", "  test_mucsub_self_quit = true",
                       "  muc_room_locking = false"}};
    if (withCarol) {
        options.accounts["carol"] = "carol-pw";
        options.hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; "
                              "bob = { alice = \"both\" }; carol = { alice = \"both\" } }"};
    }
    return options;
}

// The room's pins: a PubSub node that bob, the room's owner, publishes to; Prosody lets only
// admins make nodes, so bob stands for the service's rule that a room's members may pin in it.
const std::string kGroupPinService = "pubsub.localhost";
const std::string kRoomPins = "/muc_pins/team_chat";

std::string RoomPin(const std::string& iq, const std::string& message, const std::string& preview) {
    return "<iq type='set' id='" + iq + "' to='" + kGroupPinService +
           "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + kRoomPins + "'><item id='" +
           message + "'><pin xmlns='urn:x-zumi:pins:0' pin-id='" + message + "' msg-id='" + message +
           "' pinned-by='bob' msg-sender='bob' msg-type='text' msg-preview='" + preview +
           "'/></item></publish></pubsub></iq>";
}

// The count of the last "pinned messages shown" line of the room's window; -1 before any.
int PinsShown(const std::string& log) {
    const std::string tail = " pinned messages shown";
    const size_t end = log.rfind(tail);
    if (end == std::string::npos) return -1;
    const size_t colon = log.rfind(": ", end);
    return colon == std::string::npos ? -1 : std::atoi(log.c_str() + colon + 2);
}

// bob makes the room (its owner) and joins it.
void BobsRoom(xmpprig::XmppTestClient& bob) {
    bob.SendXml("<iq type='set' id='s-bob' to='" + kRoom +
                "'><subscribe xmlns='urn:xmpp:mucsub:0' nick='bob'><event node='urn:xmpp:mucsub:nodes:messages'/>"
                "</subscribe></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("s-bob"));
    bob.SendXml("<presence to='" + kRoom + "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(bob.WaitFor([](const gloox::Tag& t) { return IsPresenceOf(t, "bob", true); }, 30s));
}

// bob's room, where he gives alice `affiliation` and subscribes her to its messages.
void BobsRoomWithAlice(xmpprig::XmppTestClient& bob, const std::string& affiliation) {
    ASSERT_NO_FATAL_FAILURE(BobsRoom(bob));
    bob.SendXml("<iq type='set' id='a-1' to='" + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='" + affiliation +
                "' jid='alice@localhost'/></query></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("a-1"));
    bob.SendXml("<iq type='set' id='s-alice' to='" + kRoom +
                "'><subscribe xmlns='urn:xmpp:mucsub:0' jid='alice@localhost' nick='alice'>"
                "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("s-alice"));
}

// alice's chats page lists bob's room: a click on its row opens it. The row may be listed
// while the page still loads and lays itself out: its latest place is clicked again until the
// room's chat opens.
void OpenTheRoomsRow(const Home& home, const std::string& display) {
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: team_chat unread", 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadLog(home.Log());
    bool opened = false;
    for (int attempt = 0; attempt < 6 && !opened; ++attempt) {
        int x = 0, y = 0;
        ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "Chats page first row at ", x, y));
        ASSERT_TRUE(ClickAt(display, x, y));
        opened = WaitForText(home.Log(), "GroupChat chat loading history for room team", 5s);
    }
    ASSERT_TRUE(opened) << ReadLog(home.Log());
}

TEST(ZumiGroupChat, TheShownRoomIsJoinedAMentionReachesItAndAnAdminMayInvite) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyOptions options = GroupChatServer(false);
    options.globalConfig.push_back("admins = { \"bob@localhost\" }");
    options.components.insert(options.components.end(),
                              {"Component \"" + kGroupPinService + "\" \"pubsub\"", "  expose_publisher = true",
                               "  autocreate_on_publish = true"});
    xmpprig::ProsodyServer prosody(options);
    // bob makes the room (its owner), joins it, makes alice a member and subscribes her.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_NO_FATAL_FAILURE(BobsRoomWithAlice(bob, "member"));
    // The room shows its occupants' addresses, as the service's rooms do: alice's program knows
    // bob's presence for the owner's, whose pins it takes.
    bob.SendXml("<iq type='set' id='cfg' to='" + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                "<field var='muc#roomconfig_whois'><value>anyone</value></field></x></query></iq>");
    ASSERT_TRUE(PinAnswerAccepted(bob, "cfg")) << prosody.Log();
    // The room's pin node exists once a first pin is published (of a message alice never loads).
    bob.SendXml(RoomPin("p0", "m-old", "old"));
    ASSERT_TRUE(PinAnswerAccepted(bob, "p0")) << prosody.Log();
    ASSERT_TRUE(SubscribeAccountToPins(prosody, "alice", kGroupPinService, kRoomPins)) << prosody.Log();

    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 10, {"ZUMI_TEST_GROUP_CHAT=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);

    // 1. The room is listed; opening it joins it, and bob sees alice come in.
    ASSERT_NO_FATAL_FAILURE(OpenTheRoomsRow(home, x.display()));
    ASSERT_TRUE(WaitForText(home.Log(), "GroupChat chat loading history for room team", 30s)) << ReadLog(home.Log());
    auto joined = bob.WaitFor([](const gloox::Tag& t) { return IsPresenceOf(t, "alice", true); }, 30s);
    ASSERT_TRUE(joined) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat: state 1", 30s)) << ReadLog(home.Log());

    // 2. "@bo" and Return pick bob, "hi" and Return send: one message, the mention and the word.
    // Keys go to the main window alone: the shown popup is a top-level window of its own, and
    // the program routes a key sent to it to the focused box as well, which would type it twice.
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page input at ", 30s)) << ReadLog(home.Log());
    int inputX = 0, inputY = 0;
    ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "Chats page input at ", inputX, inputY));
    // The popup lists the room's shared member list: bob must be on it before "@" is typed.
    auto members = [&] {
        const std::string log = ReadLog(home.Log());
        const size_t at = log.rfind("Group members team_chat: ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return members().find("bob") != std::string::npos; }, 30s))
        << ReadLog(home.Log());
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
    ASSERT_TRUE(message) << ReadLog(home.Log());
    EXPECT_EQ("@bob hi", message->findChild("body")->cdata()) << message->xml();
    const gloox::Tag* reference = FindTag(*message, "reference");
    ASSERT_TRUE(reference) << message->xml();
    EXPECT_EQ("0", reference->findAttribute("begin")) << message->xml();
    EXPECT_EQ("4", reference->findAttribute("end")) << message->xml();
    EXPECT_EQ("bob@localhost", reference->findAttribute("jid")) << message->xml();
    const ScreenPicture member = KeepScreenshot(x.display(), "group-chat-member.png");
    EXPECT_GT(member.distinctColours, 1);

    // 3. bob writes and pins his message: the room's banner shows it; unpinned, it goes again.
    bob.SendXml("<message type='groupchat' to='" + kRoom + "' id='r-1'><body>lunch at noon?</body></message>");
    ASSERT_TRUE(bob.WaitFor(
        [](const gloox::Tag& t) {
            return t.name() == "message" && t.findAttribute("from") == kRoom + "/bob" && t.findChild("body") &&
                   t.findChild("body")->cdata() == "lunch at noon?";
        },
        30s));
    bob.SendXml(RoomPin("p1", "r-1", "lunch at noon?"));
    ASSERT_TRUE(PinAnswerAccepted(bob, "p1")) << prosody.Log();
    const bool pinned = zumi_test::WaitUntil([&] { return PinsShown(ReadLog(home.Log())) == 1; }, 30s);
    const ScreenPicture banner = KeepScreenshot(x.display(), "group-chat-pinned.png");
    ASSERT_TRUE(pinned) << ReadLog(home.Log());
    EXPECT_GT(banner.distinctColours, 1);
    bob.SendXml("<iq type='set' id='p2' to='" + kGroupPinService +
                "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><retract node='" + kRoomPins +
                "' notify='true'><item id='r-1'/></retract></pubsub></iq>");
    ASSERT_TRUE(PinAnswerAccepted(bob, "p2")) << prosody.Log();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return PinsShown(ReadLog(home.Log())) == 0; }, 30s)) << ReadLog(home.Log());

    // bob makes alice an admin: she may invite but not rename.
    bob.SendXml("<iq type='set' id='a-2' to='" + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='admin' "
                "jid='alice@localhost'/></query></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("a-2"));
    EXPECT_TRUE(WaitForText(home.Log(), "Group chat: state 1 add 1 rename 0", 30s)) << ReadLog(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// Alice, an admin of bob's room "team", opens the room, clicks its add button, types part of
// her contact carol's name, picks carol from the suggestions with the pointer and confirms:
// carol receives the room's invitation. A picture of the dialog is kept.
TEST(ZumiGroupChat, AnAdminInvitesAContactPickedInTheAddParticipantsWindow) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(GroupChatServer(true));
    // bob makes the room, makes alice an admin and subscribes her; carol is not in it.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_NO_FATAL_FAILURE(BobsRoomWithAlice(bob, "admin"));
    xmpprig::XmppTestClient carol(prosody, "carol", "desk");

    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 11, {"ZUMI_TEST_GROUP_CHAT=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);

    ASSERT_NO_FATAL_FAILURE(OpenTheRoomsRow(home, x.display()));
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat: state 1 add 1", 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat add button at ", 30s)) << ReadLog(home.Log());
    int addX = 0, addY = 0;
    ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "Group chat add button at ", addX, addY));
    ASSERT_TRUE(ClickAt(x.display(), addX, addY));

    // The window opens with the focus in its input; part of carol's name brings her up.
    const std::string title = "Add Participants";
    ASSERT_TRUE(WaitForText(home.Log(), "; Add participants: input at ", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForKeyboardFocus(x.display(), title, 30000)) << ReadLog(home.Log());
    ASSERT_TRUE(TypeKeysTo(x.display(), title, "caro"));
    ASSERT_TRUE(WaitForText(home.Log(), " suggestion carol at ", 30s)) << ReadLog(home.Log());
    int pickX = 0, pickY = 0;
    ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), " suggestion carol at ", pickX, pickY));
    ASSERT_TRUE(ClickAtIn(x.display(), "inviteUserSuggestions", pickX, pickY));
    ASSERT_TRUE(WaitForText(home.Log(), " chosen 1", 30s)) << ReadLog(home.Log());
    const ScreenPicture dialog = KeepScreenshot(x.display(), "group-chat-add-participants.png");
    EXPECT_GT(dialog.distinctColours, 1);

    int doneX = 0, doneY = 0;
    ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), " done at ", doneX, doneY));
    ASSERT_TRUE(ClickAtIn(x.display(), title, doneX, doneY));
    auto invitation = carol.WaitFor(
        [](const gloox::Tag& t) {
            if (t.name() != "message") return false;
            const gloox::Tag* invite = FindTag(t, "invite");
            return invite && (t.findAttribute("from") == kRoom || invite->findAttribute("from") == kRoom);
        },
        30s);
    ASSERT_TRUE(invitation) << ReadLog(home.Log());
    // The room forwards it in alice's name as its occupant.
    EXPECT_EQ(kRoom + "/alice", FindTag(*invitation, "invite")->findAttribute("from")) << invitation->xml();

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// alice, a member of bob's room "team", presses the room's call button: the members' picker
// opens with bob chosen, and its "Call" sends bob a call request. carol, alice's contact but no
// member of the room, is sent none.
TEST(ZumiGroupChat, TheCallButtonCallsTheMembersChosenInItsPicker) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(GroupChatServer(true));
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_NO_FATAL_FAILURE(BobsRoomWithAlice(bob, "member"));
    bob.SendXml("<presence/>");
    xmpprig::XmppTestClient carol(prosody, "carol", "desk");
    carol.SendXml("<presence/>");

    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 153, {"ZUMI_TEST_GROUP_CHAT=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);
    ASSERT_NO_FATAL_FAILURE(OpenTheRoomsRow(home, x.display()));
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat: state 1", 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Group members team_chat: ", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat call button on screen at ", 30s)) << ReadLog(home.Log());

    // The picker may come a moment after the press: the button's latest place is pressed again
    // until it shows, with bob chosen.
    int px = 0, py = 0;
    bool picking = false;
    for (int attempt = 0; attempt < 6 && !picking; ++attempt) {
        ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "Group chat call button on screen at ", px, py));
        ASSERT_TRUE(ClickAtScreen(x.display(), px, py));
        picking = WaitForText(home.Log(), "; Call members: call on \"Call (1)\" on screen at ", 5s);
    }
    ASSERT_TRUE(picking) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "group-chat-call-members.png");
    ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "; Call members: call on \"Call (1)\" on screen at ", px, py));
    ASSERT_TRUE(ClickAtScreen(x.display(), px, py));

    const auto isCallRequest = [](const gloox::Tag& t) {
        return t.name() == "message" && t.findChild("call-request", "xmlns", "zumi:call-request:2");
    };
    auto request = bob.WaitFor(isCallRequest, 60s);
    ASSERT_TRUE(request) << ReadLog(home.Log());
    EXPECT_EQ(gloox::JID(request->findAttribute("from")).bare(), "alice@localhost") << request->xml();
    EXPECT_EQ(callrig::Count(ReadLog(home.Log()), "[Group chat] calling chosen member "), 1u) << ReadLog(home.Log());
    EXPECT_FALSE(carol.WaitFor(isCallRequest, 0s)) << "carol is no member of the room";
    KeepScreenshot(x.display(), "group-chat-call-placed.png");

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

bool IsInvitationFromRoom(const gloox::Tag& t) {
    const gloox::Tag* x = t.findChild("x", "xmlns", "http://jabber.org/protocol/muc#user");
    return t.name() == "message" && x && x->findChild("invite");
}

bool HasFeature(const gloox::Tag& answer, const std::string& feature) {
    const gloox::Tag* query = answer.findChild("query");
    if (!query) return false;
    for (const gloox::Tag* f : query->findChildren("feature"))
        if (f->findAttribute("var") == feature) return true;
    return false;
}

// The new-group flow in the real program: the pane's new-chat button, two contacts picked from
// the search popup, "Chat", a name and Return. The server then holds a persistent, members-only
// room of that name, and bob has the room's invitation.
TEST(ZumiGroupChat, TheNewGroupFlowCreatesAMembersOnlyRoomAndInvitesTheContacts) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(GroupChatServer(true));
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");

    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 14, {"ZUMI_TEST_NEW_GROUP=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);

    int px = 0, py = 0;
    ASSERT_TRUE(WaitForText(home.Log(), "New group: start at ", 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "New group: start at ", px, py));
    ASSERT_TRUE(ClickAtScreen(x.display(), px, py));
    ASSERT_TRUE(WaitForText(home.Log(), "New group: select input at ", 30s)) << ReadLog(home.Log());

    // Each contact: a part of the name, then its row in the popup.
    int chips = 0;
    for (const auto& [typed, account] : {std::pair{"bo", "bob"}, std::pair{"ca", "carol"}}) {
        ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "New group: select input at ", px, py));
        ASSERT_TRUE(ClickAtScreen(x.display(), px, py));
        ASSERT_TRUE(TypeKeysTo(x.display(), "Select Contacts", typed));
        const std::string row = std::string("New group: popup ") + account + " at ";
        ASSERT_TRUE(WaitForText(home.Log(), row, 30s)) << ReadLog(home.Log());
        ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), row, px, py));
        ASSERT_TRUE(ClickAtScreen(x.display(), px, py));
        ++chips;
        ASSERT_TRUE(WaitForText(home.Log(), " chips " + std::to_string(chips) + " chat 1 at ", 30s))
            << ReadLog(home.Log());
    }
    const ScreenPicture picked = KeepScreenshot(x.display(), "group-chat-new-group-contacts.png");
    EXPECT_GT(picked.distinctColours, 1);
    ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), " chips 2 chat 1 at ", px, py));
    ASSERT_TRUE(ClickAtScreen(x.display(), px, py));

    // The second step: the name and Return create the room.
    ASSERT_TRUE(WaitForText(home.Log(), "New group: name shown", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(TypeKeysTo(x.display(), "Enter a Group Chat Name", "Crew"));
    ASSERT_TRUE(WaitForText(home.Log(), "New group: name shown create 1", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(TypeKeysTo(x.display(), "Enter a Group Chat Name", "\n"));

    auto invitation = bob.WaitFor(IsInvitationFromRoom, 30s);
    ASSERT_TRUE(invitation) << ReadLog(home.Log());
    const std::string room = invitation->findAttribute("from");
    EXPECT_EQ(gloox::JID(room).server(), "conference.localhost") << invitation->xml();
    EXPECT_EQ(gloox::JID(invitation->findChild("x")->findChild("invite")->findAttribute("from")).bare(),
              "alice@localhost");
    bob.SendXml("<iq type='get' id='info-1' to='" + room +
                "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    auto info = bob.WaitForAnswer("info-1");
    ASSERT_TRUE(info);
    EXPECT_TRUE(HasFeature(*info, "muc_persistent")) << info->xml();
    EXPECT_TRUE(HasFeature(*info, "muc_membersonly")) << info->xml();
    const gloox::Tag* query = info->findChild("query");
    const gloox::Tag* identity = query ? query->findChild("identity") : nullptr;
    EXPECT_EQ(identity ? identity->findAttribute("name") : "", "Crew") << info->xml();
    // Both windows of the flow are gone and the new room's chat is open.
    ASSERT_TRUE(WaitForText(home.Log(), "New group: flow closed", 30s)) << ReadLog(home.Log());
    const std::string roomName = gloox::JID(room).username().substr(0, gloox::JID(room).username().size() - 5);
    EXPECT_TRUE(WaitForText(home.Log(), "GroupChat chat loading history for room " + roomName, 30s))
        << ReadLog(home.Log());
    const ScreenPicture created = KeepScreenshot(x.display(), "group-chat-new-group.png");
    EXPECT_GT(created.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// Leaving through the room's info menu: the confirmation's "Leave" quits the room on the
// server (alice's affiliation becomes none) and the window shows its former-member state.
TEST(ZumiGroupChat, LeavingThroughTheInfoMenuQuitsTheRoomOnTheServer) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(GroupChatServer(false));
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_NO_FATAL_FAILURE(BobsRoomWithAlice(bob, "member"));

    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 15, {"ZUMI_TEST_GROUP_CHAT=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);

    ASSERT_NO_FATAL_FAILURE(OpenTheRoomsRow(home, x.display()));
    int px = 0, py = 0;
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat: state 1", 30s)) << ReadLog(home.Log());

    ASSERT_TRUE(WaitForText(home.Log(), " leave on screen at ", 30s)) << ReadLog(home.Log());
    // The info panel may still be laid out when the row is first logged: the row's latest
    // place is clicked again until the confirmation is up.
    bool confirming = false;
    for (int attempt = 0; attempt < 6 && !confirming; ++attempt) {
        ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), " leave on screen at ", px, py));
        ASSERT_TRUE(ClickAtScreen(x.display(), px, py));
        confirming = WaitForText(home.Log(), "box Leave Group caution on screen at ", 5s);
    }
    ASSERT_TRUE(confirming) << ReadLog(home.Log());
    // The box, too, may still be placed when it is first logged: while the watcher's latest
    // line still shows it, its button's latest place is clicked again.
    auto boxShown = [&] {
        const std::string log = ReadLog(home.Log());
        const size_t line = log.rfind("Group chat: state ");
        return line != std::string::npos &&
               log.find("box Leave Group caution on screen at ", line) < log.find('\n', line);
    };
    bool left = false;
    for (int attempt = 0; attempt < 6 && !left; ++attempt) {
        ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), "box Leave Group caution on screen at ", px, py));
        ASSERT_TRUE(ClickAtScreen(x.display(), px, py));
        left = WaitForText(home.Log(), "Group chat: state 2", 5s);
        if (!left && !boxShown()) left = WaitForText(home.Log(), "Group chat: state 2", 30s);
    }
    ASSERT_TRUE(left) << ReadLog(home.Log());

    // The server holds no affiliation of alice's any more.
    std::string affiliation = "member";
    for (int i = 0; i < 40 && affiliation != "none"; ++i) {
        const std::string id = "m-" + std::to_string(i);
        bob.SendXml("<iq type='get' id='" + id + "' to='" + kRoom +
                    "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member'/></query></iq>");
        auto answer = bob.WaitForAnswer(id);
        ASSERT_TRUE(answer);
        affiliation = answer->xml().find("alice@localhost") == std::string::npos ? "none" : "member";
        if (affiliation != "none") std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(affiliation, "none") << ReadLog(home.Log());
    const ScreenPicture former = KeepScreenshot(x.display(), "group-chat-former.png");
    EXPECT_GT(former.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// The last line of the log that starts with `prefix` (its time stamp left off); empty before any.
std::string LastLineFrom(const std::string& log, const std::string& prefix) {
    const size_t at = log.rfind(prefix);
    if (at == std::string::npos) return {};
    std::string line = log.substr(at, log.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The room's "Archive" in its info menu moves it from alice's chats list to her archived chats:
// the list she sees no longer shows it, its row is marked archived. Control: before the click
// the list shows the room, and she is still its member on the server after it.
TEST(ZumiGroupChat, ArchivingThroughTheInfoMenuTakesTheRoomOffTheChatsList) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(GroupChatServer(false));
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_NO_FATAL_FAILURE(BobsRoomWithAlice(bob, "member"));

    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env =
        desktop.Environment(service, 15, {"ZUMI_TEST_GROUP_CHAT=1", "ZUMI_TEST_CHATS_PREVIEWS=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);

    ASSERT_NO_FATAL_FAILURE(OpenTheRoomsRow(home, x.display()));
    ASSERT_TRUE(WaitForText(home.Log(), "Group chat: state 1", 30s)) << ReadLog(home.Log());
    const auto listLine = [&] { return LastLineFrom(ReadLog(home.Log()), "Chats list (badge "); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return listLine().find("team_chat") != std::string::npos; }, 30s, 50ms))
        << listLine();
    const auto archived = [&] {
        const std::string row = LastLineFrom(ReadLog(home.Log()), "Chats page: team_chat unread ");
        return row.size() > 9 && row.compare(row.size() - 9, 9, " archived") == 0;
    };
    EXPECT_FALSE(archived());

    ASSERT_TRUE(WaitForText(home.Log(), " archive on screen at ", 30s)) << ReadLog(home.Log());
    // The info panel may still be laid out when the row is first logged: the row's latest
    // place is clicked again until the room leaves the list.
    bool gone = false;
    for (int attempt = 0; attempt < 6 && !gone; ++attempt) {
        int px = 0, py = 0;
        ASSERT_TRUE(LastPointAfter(ReadLog(home.Log()), " archive on screen at ", px, py));
        ASSERT_TRUE(ClickAtScreen(x.display(), px, py));
        gone = zumi_test::WaitUntil([&] { return archived(); }, 5s, 50ms);
    }
    ASSERT_TRUE(gone) << ReadLog(home.Log());
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return listLine().find("team_chat") == std::string::npos; }, 30s, 50ms))
        << listLine();
    const ScreenPicture picture = KeepScreenshot(x.display(), "group-chat-archived.png");
    EXPECT_GT(picture.distinctColours, 1);

    // Archiving is alice's own filing: the room still has her as its member.
    const std::string id = "m-archived";
    bob.SendXml("<iq type='get' id='" + id + "' to='" + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member'/></query></iq>");
    auto answer = bob.WaitForAnswer(id);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->xml().find("alice@localhost"), std::string::npos) << answer->xml();

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// bob invites alice, who looks at her contacts, into his room "team": her desktop's notification
// server shows the invitation, and its click (the server's "default" action) brings her to the
// Chats page with the room's conversation open. Until the click the contacts stay in front.
TEST(ZumiGroupChat, AClickOnTheInvitationsDesktopNotificationOpensTheRoom) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(GroupChatServer(false));
    // bob makes the room (its owner) and joins it; alice is not in it.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_NO_FATAL_FAILURE(BobsRoom(bob));
    // Its occupants' real addresses are shown, so the invitation names bob himself (an inviter
    // known only by his nickname in the room is nobody alice's zumi trusts).
    bob.SendXml("<iq type='set' id='c-1' to='" + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                "<field var='muc#roomconfig_whois'><value>anyone</value></field></x></query></iq>");
    ASSERT_TRUE(bob.WaitForAnswer("c-1"));

    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env =
        desktop.Environment(service, 156, {"ZUMI_TEST_GROUP_CHAT=1", "ZUMI_TEST_MENUS=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);
    const auto mainWindow = [&] { return NewestLineWith(ReadLog(home.Log()), "Main window: page"); };

    // alice goes to her contacts, once the test build has chosen her chats page (which would
    // undo an earlier click).
    ASSERT_TRUE(WaitForText(home.Log(), "Test action: the chats page is chosen", 180s)) << ReadLog(home.Log());
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return mainWindow().find(" contacts at ") != std::string::npos; }, 180s))
        << ReadLog(home.Log());
    for (int attempt = 0; attempt < 3 && mainWindow().find("Main window: page contacts ") == std::string::npos;
         ++attempt) {
        ASSERT_TRUE(ClickWhere(x.display(), mainWindow(), " contacts at "));
        zumi_test::WaitUntil([&] { return mainWindow().find("Main window: page contacts ") != std::string::npos; }, 10s);
    }
    ASSERT_NE(mainWindow().find("Main window: page contacts "), std::string::npos) << mainWindow();

    // bob's invitation, through the room.
    bob.SendXml("<message to='" + kRoom +
                "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='alice@localhost'/></x></message>");
    zumi_test::NotifyCall invitation;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const auto& call : desktop.notifications->Calls())
                if (call.summary == "Group Chat Invitation" && call.id != 0) invitation = call;
            return invitation.id != 0;
        },
        60s))
        << LastLinesOf(ReadLog(home.Log()), 40);
    EXPECT_NE(invitation.body.toStdString().find("has added you to the"), std::string::npos)
        << invitation.body.toStdString();
    ASSERT_TRUE(invitation.actions.contains("default")) << invitation.actions.join(",").toStdString();
    // Control: the invitation alone leaves alice where she was.
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: team_chat", 30s)) << LastLinesOf(ReadLog(home.Log()), 40);
    EXPECT_NE(mainWindow().find("Main window: page contacts "), std::string::npos)
        << mainWindow() << "\n" << LastLinesOf(ReadLog(home.Log()), 80);

    desktop.notifications->InvokeAction(desktop.host.Connection(), invitation.id, "default");
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string shown = mainWindow();
            return shown.find("Main window: page chats ") != std::string::npos &&
                   shown.find("; open chat team_chat") != std::string::npos;
        },
        30s))
        << mainWindow() << "\n" << LastLinesOf(ReadLog(home.Log()), 40);
    const ScreenPicture opened = KeepScreenshot(x.display(), "group-chat-invitation-clicked.png");
    EXPECT_GT(opened.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}
}  // namespace
