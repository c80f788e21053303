// The real zumi program signed in as alice on a desktop of the test's own, driven by pointer
// clicks: the one-to-one chat's side menu copies every message to the clipboard and clears the
// history after a confirmation naming the peer as plain text (the rows stay gone after a new
// start), a chat message that carries an error element shows as it arrives while an error
// message does not, and an account above its group chat limit is warned once the main window
// shows. Pictures of each are kept.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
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

// The last line of the log that starts with `prefix`, empty when there is none.
std::string ChatWindowsLastLine(const std::string& log, const std::string& prefix) {
    const size_t at = log.rfind(prefix);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

// bob's entry of the last "Chats page: " line ("bob unread N", " archived" when hidden), empty
// when the list has no row of his.
std::string ChatWindowsBobRow(const std::string& log) {
    const std::string line = ChatWindowsLastLine(log, "Chats page: ");
    const size_t at = line.find("bob unread");
    return at == std::string::npos ? std::string() : line.substr(at, line.find(", ", at) - at);
}

// The point logged after `prefix` in `line`.
bool ChatWindowsPoint(const std::string& line, const std::string& prefix, int& x, int& y) {
    const size_t at = line.rfind(prefix);
    return at != std::string::npos && std::sscanf(line.c_str() + at + prefix.size(), "%d,%d", &x, &y) == 2;
}

// bob writes `body` (id `id`); once the chats list shows his row (not hidden) a click on it
// (the first row) opens his chat, and the conversation lists the message.
bool ChatWindowsOpenBob(const std::string& log, zumi_test::PrivateXServer& x, xmpprig::XmppTestClient& bob,
                        const std::string& id, const std::string& body) {
    bob.SendXml("<message type='chat' to='alice@localhost' id='" + id + "'><body>" + body + "</body></message>");
    int px = 0, py = 0;
    return zumi_test::WaitUntil(
               [&] {
                   const std::string text = ReadLog(log);
                   const std::string row = ChatWindowsBobRow(text);
                   return !row.empty() && row.find("archived") == std::string::npos &&
                          text.find("Chats page first row at ") != std::string::npos;
               },
               30s) &&
           ChatWindowsPoint(ChatWindowsLastLine(ReadLog(log), "Chats page first row at "), "at ", px, py) &&
           ClickAt(x.display(), px, py) &&
           zumi_test::WaitUntil(
               [&] { return ChatWindowsLastLine(ReadLog(log), "Conversation at ").find(" " + id) != std::string::npos; },
               30s);
}

TEST(ZumiChatWindows, TheSideMenuCopiesAllMessagesAndClearsTheHistoryAfterAConfirmation) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "mam", "test_mam_delete", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env =
        desktop.Environment(service, 16, {"ZUMI_TEST_CONVERSATION_IDS=1", "ZUMI_TEST_CHAT_SIDE_MENU=1"});
    auto zumi = std::make_unique<Child>(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_TRUE(ChatWindowsOpenBob(home.Log(), x, bob, "b-1", "lunch at noon?")) << ReadLog(home.Log());
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-2'><body>the usual place</body></message>");
    const auto conversation = [&] { return ChatWindowsLastLine(ReadLog(home.Log()), "Conversation at "); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return conversation().find(" b-1 b-2") != std::string::npos; }, 30s))
        << ReadLog(home.Log());

    // The info button opens the side menu.
    int px = 0, py = 0;
    ASSERT_TRUE(WaitForText(home.Log(), "Chat info button at ", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(ChatWindowsPoint(ChatWindowsLastLine(ReadLog(home.Log()), "Chat info button at "), "at ", px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    const auto menu = [&] { return ChatWindowsLastLine(ReadLog(home.Log()), "Chat side menu"); };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return menu().rfind("Chat side menu: ", 0) == 0; }, 30s))
        << ReadLog(home.Log());

    // "Copy All Messages": another program reading the clipboard gets both messages.
    ASSERT_TRUE(ChatWindowsPoint(menu(), "Copy All Messages at ", px, py)) << menu();
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    std::string copied;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            copied = ReadClipboard(x.display(), 2000);
            return copied.find("lunch at noon?") != std::string::npos &&
                   copied.find("the usual place") != std::string::npos;
        },
        30s))
        << "clipboard: " << copied;
    EXPECT_LT(copied.find("lunch at noon?"), copied.find("the usual place")) << copied;

    // "Delete" asks first, naming bob as plain text; its Delete button clears the chat.
    ASSERT_TRUE(ChatWindowsPoint(menu(), ", Delete at ", px, py)) << menu();
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return menu().find("; confirmation ") != std::string::npos; }, 30s))
        << ReadLog(home.Log());
    const ScreenPicture kept = KeepScreenshot(x.display(), "chat-windows-clear-history.png");
    EXPECT_GT(kept.distinctColours, 1);
    const std::string asked = menu();
    EXPECT_NE(asked.find("; confirmation \"Clear chat history for bob? This action cannot be reversed.\" (plain)"),
              std::string::npos)
        << asked;
    // The box is a window of its own: the pointer goes to its button. It may still be laid out
    // after its first report: each click goes where the latest line says, until the box is gone.
    bool closed = false;
    for (int attempt = 0; attempt < 6 && !closed; ++attempt) {
        const std::string line = menu();
        if (line.find("; confirmation ") == std::string::npos) {
            closed = true;
            break;
        }
        ASSERT_TRUE(ChatWindowsPoint(line, "), Delete on the screen at ", px, py)) << line;
        ASSERT_TRUE(MovePointerTo(x.display(), px, py));
        ASSERT_TRUE(ClickPointer(x.display()));
        zumi_test::WaitUntil([&] { return menu() != line; }, 10s);
    }
    ASSERT_TRUE(closed || menu().find("; confirmation ") == std::string::npos) << ReadLog(home.Log());
    // The chat leaves the list (or goes to the hidden ones); bob's next message opens it again
    // holding only that one.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string row = ChatWindowsBobRow(ReadLog(home.Log()));
            return row.empty() || row.find("archived") != std::string::npos;
        },
        30s))
        << ReadLog(home.Log());
    ASSERT_TRUE(ChatWindowsOpenBob(home.Log(), x, bob, "b-3", "one more")) << ReadLog(home.Log());
    EXPECT_NE(conversation().find(", 1 messages): b-3"), std::string::npos) << conversation();

    zumi->Signal(SIGTERM);
    int status = zumi->Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    zumi.reset();

    // A new start: neither the file nor the server's archive brings the cleared ones back.
    const std::string second = home.dir + "/second.log";
    zumi = std::make_unique<Child>(home, service.Arguments("alice", "Alice-Pw-9"), env, second);
    ASSERT_TRUE(WaitForText(second, "Chats page: ", 60s)) << ReadFile(second);
    ASSERT_TRUE(ChatWindowsOpenBob(second, x, bob, "b-4", "still there?")) << ReadFile(second);
    std::string after;
    zumi_test::WaitUntil(
        [&] { return (after = ChatWindowsLastLine(ReadLog(second), "Conversation at ")).find(" b-3 b-4") != std::string::npos; },
        30s);
    EXPECT_NE(after.find(", 2 messages): b-3 b-4"), std::string::npos) << after;
    const ScreenPicture restarted = KeepScreenshot(x.display(), "chat-windows-cleared-after-restart.png");
    EXPECT_GT(restarted.distinctColours, 1);

    zumi->Signal(SIGTERM);
    status = zumi->Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
}

// A chat message is an error only by its type: one that carries an <error> element (any sender
// may write one) shows in the open conversation as it arrives, in its place; an error message
// from the peer beside it is taken as an error and shows nothing.
TEST(ZumiChatWindows, AChatMessageCarryingAnErrorElementShowsAsItArrivesAndAnErrorMessageDoesNot) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 53, {"ZUMI_TEST_CONVERSATION_IDS=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    // The program's full address: an error message goes to a resource, never to the account.
    const auto presence = bob.WaitFor(
        [](const gloox::Tag& t) {
            return t.name() == "presence" && !t.hasAttribute("type") &&
                   gloox::JID(t.findAttribute("from")).bare() == "alice@localhost";
        },
        30s);
    ASSERT_TRUE(presence) << ReadLog(home.Log());
    const std::string program = presence->findAttribute("from");
    ASSERT_TRUE(ChatWindowsOpenBob(home.Log(), x, bob, "b-1", "are you there?")) << ReadLog(home.Log());

    const std::string failure = "<error type='cancel'><service-unavailable "
                                "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    bob.SendXml("<message type='error' to='" + program + "' id='e-1'><body>bounced</body>" + failure + "</message>");
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP msg error: ", 30s)) << ReadLog(home.Log());
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-2'><body>with an error element</body>" + failure +
                "</message>");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-3'><body>and after it</body></message>");
    const auto conversation = [&] { return ChatWindowsLastLine(ReadLog(home.Log()), "Conversation at "); };
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return conversation().find(" b-1 b-2 b-3") != std::string::npos; }, 30s))
        << conversation() << "\n" << ReadLog(home.Log());
    EXPECT_EQ(conversation().find(" e-1"), std::string::npos) << conversation();
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(log.find("XMPP msg error: ", log.find("XMPP msg error: ") + 1), std::string::npos)
        << "only the error message is an error\n" << log;
    EXPECT_GT(KeepScreenshot(x.display(), "chat-windows-error-element.png").distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// alice belongs to three rooms while the service allows her two: once the room list is in and
// the main window shows, the hard-limit warning shows over it.
TEST(ZumiChatWindows, TheGroupChatLimitWarningShowsOverTheMainWindowWhenTheAccountIsAboveTheLimit) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
         .modules = {"private", "carbons", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"},
         .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                        "  test_mucsub_create_rooms = true", "  muc_room_locking = false"}});
    // bob subscribes alice to three rooms before she signs in.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    for (const std::string room : {"one_chat", "two_chat", "three_chat"}) {
        const std::string jid = room + "@conference.localhost";
        bob.SendXml("<iq type='set' id='s-" + room + "' to='" + jid +
                    "'><subscribe xmlns='urn:xmpp:mucsub:0' jid='alice@localhost' nick='alice'>"
                    "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
        ASSERT_TRUE(bob.WaitForAnswer("s-" + room));
    }
    XmppSignInService service(prosody);
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                             R"({"gdpr_accepted":true,"maxMucSubGroupChatCount":2})"});
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 17, {"ZUMI_TEST_GROUP_LIMIT=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=3", 60s))
        << ReadLog(home.Log()) << prosody.Log();
    const std::string shown = "Group chat limit warning shown \"";
    const bool warned = WaitForText(home.Log(), shown, 30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "chat-windows-group-limit.png");
    ASSERT_TRUE(warned) << ReadLog(home.Log());
    EXPECT_GT(kept.distinctColours, 1);
    const std::string line = ChatWindowsLastLine(ReadLog(home.Log()), "Group chat limit warning ");
    EXPECT_NE(line.find("\" over a shown main window"), std::string::npos) << line;
    // Never over a hidden main window.
    std::istringstream lines(ReadLog(home.Log()));
    for (std::string each; std::getline(lines, each);)
        EXPECT_FALSE(each.find(shown) != std::string::npos && each.find("over a hidden main window") != std::string::npos)
            << each;

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
