// The real zumi program signed in as alice on a desktop of the test's own, used as a person uses
// a chat program: a conversation opened from the chats list (by a click on its row, or by the
// arrow keys and Return), from the Contacts page, from the chats search or from a notification
// takes what alice types next, and the contact receives it; the arrow keys keep moving between
// the list's rows after a click on the list. A picture of each is kept.
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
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

// alice's contacts, with the names her roster gives them: bob and carol write first, dave writes
// later (his first message brings a notification), erin never writes.
xmpprig::ProsodyOptions TypingServer() {
    return {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}, {"dave", "dave-pw"},
                         {"erin", "erin-pw"}},
            .modules = {"private", "carbons", "smacks", "mam", "test_rosters"},
            .hostConfig = {"test_rosters = { alice = { bob = { \"both\", name = \"Bob Baker\" }; "
                           "carol = { \"both\", name = \"Carol Cook\" }; dave = { \"both\", name = \"Dave Diver\" }; "
                           "erin = { \"both\", name = \"Erin Eagle\" } }; bob = { alice = \"both\" }; "
                           "carol = { alice = \"both\" }; dave = { alice = \"both\" }; erin = { alice = \"both\" } }"}};
}

struct TypingDesk {
    SignedInDesktop desktop;
    xmpprig::ProsodyServer prosody{TypingServer()};
    XmppSignInService service{prosody};
    Home home;
    std::map<std::string, std::unique_ptr<xmpprig::XmppTestClient>> peers;

    ~TypingDesk() {
        if (::testing::Test::HasFailure()) std::cerr << "zumi's log:\n" << LastLinesOf(ReadLog(home.Log()), 400) << "\n";
    }

    xmpprig::XmppTestClient& Peer(const std::string& name) {
        auto& peer = peers[name];
        if (!peer) peer = std::make_unique<xmpprig::XmppTestClient>(prosody, name, "desk");
        return *peer;
    }
    std::string Newest(const std::string& marker) const { return NewestLineWith(ReadLog(home.Log()), marker); }
    // Until the newest line with `marker` holds `text`.
    bool WaitNewest(const std::string& marker, const std::string& text, std::chrono::milliseconds limit = 30s) const {
        return zumi_test::WaitUntil([&] { return Newest(marker).find(text) != std::string::npos; }, limit, 50ms);
    }
    // A click where the newest line with `marker` says `at` is.
    bool ClickWhere(const std::string& marker, const std::string& at) {
        int px = 0, py = 0;
        return PointAfter(Newest(marker), at, px, py) && ClickAt(desktop.x.display(), px, py);
    }
    // The clicks and key strokes zumi has handled, as its newest keyboard line says.
    int Inputs() const {
        const std::string line = Newest("Keyboard in ");
        const size_t at = line.rfind(", after input ");
        return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 14);
    }
    // Until the keyboard is `where` once `inputs` were handled.
    bool KeyboardAfter(int inputs, const std::string& where, std::chrono::milliseconds limit = 20s) const {
        return zumi_test::WaitUntil([&] { return Inputs() >= inputs && Newest("Keyboard in ").find(where) != std::string::npos; },
                                    limit, 50ms);
    }
    bool ShowPage(const char* page) {
        return ClickWhere("Typing page", std::string("; ") + page + " entry at ") &&
               WaitNewest("Typing page", std::string("Typing page ") + page);
    }
};

// The message `peer` received with `body`, taken from what it received; null when none came.
std::unique_ptr<gloox::Tag> Received(xmpprig::XmppTestClient& peer, const std::string& body) {
    return peer.WaitFor(
        [&](const gloox::Tag& t) { return t.name() == "message" && t.findChild("body") && t.findChild("body")->cdata() == body; },
        30s);
}

// Where the "Chats rows:" line puts `account`'s row (' account "preview" at x,y').
bool RowPoint(const std::string& line, const std::string& account, int& x, int& y) {
    const size_t row = line.find(" " + account + " \"");
    const size_t at = row == std::string::npos ? row : line.find("\" at ", row + account.size() + 3);
    return at != std::string::npos && std::sscanf(line.c_str() + at + 5, "%d,%d", &x, &y) == 2;
}

TEST(ZumiChatTyping, EachWayOfOpeningAConversationPutsTheTypingIntoItsComposeBox) {
    TypingDesk desk;
    ASSERT_TRUE(desk.desktop.Ready());
    const std::string display = desk.desktop.x.display();
    Child zumi(desk.home, desk.service.Arguments("alice", "Alice-Pw-9"),
               desk.desktop.Environment(desk.service, 18, {"ZUMI_TEST_CHAT_TYPING=1", "ZUMI_TEST_CHAT_KEYS=1"}));
    ASSERT_TRUE(WaitForText(desk.home.Log(), "Chats page: ", 60s)) << ReadLog(desk.home.Log());
    ASSERT_TRUE(WaitForText(desk.home.Log(), "ChatWindowManager: One To One Sync Done", 60s)) << ReadLog(desk.home.Log());

    // bob, then carol, write: both rows are listed, carol's on top (bob's chat, the first,
    // opens in front and is read).
    desk.Peer("bob").SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>hi from bob</body></message>");
    ASSERT_TRUE(desk.WaitNewest("Chats page: ", "bob unread ")) << ReadLog(desk.home.Log());
    desk.Peer("carol").SendXml("<message type='chat' to='alice@localhost' id='c-1'><body>hi from carol</body></message>");
    ASSERT_TRUE(desk.WaitNewest("Chats page: ", "carol unread 1")) << ReadLog(desk.home.Log());
    ASSERT_TRUE(desk.WaitNewest("Chats rows:", " carol \"hi from carol\" at ")) << desk.Newest("Chats rows:");
    desk.Peer("dave");
    desk.Peer("erin");

    // What alice types once the opening (input `opening` and the ones before it) was handled
    // reaches `contact` whole, and no other contact.
    const auto typedReaches = [&](const std::string& contact, const std::string& text, int opening,
                                  const std::string& picture) {
        const bool keyboard = desk.KeyboardAfter(opening, "ChatInputBox \"inputbox\" of the chat with " + contact);
        const bool typed = TypeKeys(display, text + "\n");
        const auto message = Received(desk.Peer(contact), text);
        KeepScreenshot(display, picture);
        EXPECT_TRUE(typed);
        EXPECT_TRUE(message) << contact << " did not get \"" << text << "\"; " << desk.Newest("Keyboard in ")
                             << (keyboard ? "" : " (never in the compose box)") << "\n"
                             << LastLinesOf(ReadLog(desk.home.Log()), 60);
        for (auto& [name, peer] : desk.peers) {
            if (name == contact) continue;
            EXPECT_FALSE(peer->WaitFor(
                [&](const gloox::Tag& t) {
                    return t.name() == "message" && t.findChild("body") && t.findChild("body")->cdata() == text;
                },
                0ms))
                << name << " got what was typed for " << contact;
        }
        // The list shows it as the chat's newest message (and in the order that gives).
        EXPECT_TRUE(desk.WaitNewest("Chats rows:", " " + contact + " \"Me: " + text + "\" at ")) << desk.Newest("Chats rows:");
    };
    const auto click = [&](const std::string& line, const std::string& marker) {
        const int before = desk.Inputs();
        int px = 0, py = 0;
        EXPECT_TRUE(PointAfter(line, marker, px, py)) << marker << " in: " << line;
        EXPECT_TRUE(ClickAt(display, px, py));
        return before + 1;
    };
    const auto clickRow = [&](const std::string& account) {
        const int before = desk.Inputs();
        int px = 0, py = 0;
        EXPECT_TRUE(RowPoint(desk.Newest("Chats rows:"), account, px, py)) << account << ": " << desk.Newest("Chats rows:");
        EXPECT_TRUE(ClickAt(display, px, py));
        return before + 1;
    };
    const auto press = [&](const char* key) {
        const int before = desk.Inputs();
        EXPECT_TRUE(PressKey(display, key));
        return before + 1;
    };

    {
        SCOPED_TRACE("the chats list, a click on the row of the chat that is open");
        // Back from another page, as a person comes to it: the Chats entry shows bob's chat
        // again, and a click on his row is where they start to write.
        ASSERT_TRUE(desk.ShowPage("contacts")) << desk.Newest("Typing page");
        ASSERT_TRUE(desk.ShowPage("chats")) << desk.Newest("Typing page");
        ASSERT_TRUE(desk.WaitNewest("Typing page", "; open chat bob titled \"Bob Baker\"")) << desk.Newest("Typing page");
        const int opening = clickRow("bob");
        typedReaches("bob", "to bob from his row", opening, "chat-typing-list-open-row.png");
    }
    {
        SCOPED_TRACE("the chats list, a click on another row");
        const int opening = clickRow("carol");
        ASSERT_TRUE(desk.WaitNewest("Typing page", "; open chat carol titled \"Carol Cook\"")) << desk.Newest("Typing page");
        typedReaches("carol", "to carol from her row", opening, "chat-typing-list-row.png");
    }
    {
        SCOPED_TRACE("the chats list, the arrow keys and Return");
        // A click on the list below its rows gives it the keyboard; each arrow opens the row it
        // moves to and the keyboard stays in the list, so the next arrow moves on.
        ASSERT_TRUE(desk.WaitNewest("Chats list blank at ", "blank")) << ReadLog(desk.home.Log());
        ASSERT_TRUE(desk.KeyboardAfter(click(desk.Newest("Chats list blank at "), "Chats list blank at "),
                                       "RecentChatListView"))
            << desk.Newest("Keyboard in ");
        int bx = 0, by = 0, cx = 0, cy = 0;
        ASSERT_TRUE(RowPoint(desk.Newest("Chats rows:"), "bob", bx, by)) << desk.Newest("Chats rows:");
        ASSERT_TRUE(RowPoint(desk.Newest("Chats rows:"), "carol", cx, cy)) << desk.Newest("Chats rows:");
        const char* toCarol = cy > by ? "Down" : "Up";
        const char* toBob = cy > by ? "Up" : "Down";
        for (const auto& [key, contact] : {std::pair{toBob, "bob"}, std::pair{toCarol, "carol"}, std::pair{toBob, "bob"}}) {
            press(key);
            ASSERT_TRUE(desk.WaitNewest("Typing page", std::string("; open chat ") + contact))
                << key << ": " << desk.Newest("Typing page") << "\n" << desk.Newest("Keyboard in ");
        }
        // Return moves the keyboard into bob's compose box.
        typedReaches("bob", "to bob by the keys", press("Return"), "chat-typing-list-keys.png");
    }
    {
        SCOPED_TRACE("the Contacts page");
        ASSERT_TRUE(desk.ShowPage("contacts")) << desk.Newest("Typing page");
        ASSERT_TRUE(desk.WaitNewest("Contacts rows:", " carol at ")) << desk.Newest("Contacts rows:");
        const int opening = click(desk.Newest("Contacts rows:"), " carol at ");
        ASSERT_TRUE(desk.WaitNewest("Typing page", "Typing page chats; ")) << desk.Newest("Typing page");
        ASSERT_TRUE(desk.WaitNewest("Typing page", "; open chat carol")) << desk.Newest("Typing page");
        typedReaches("carol", "to carol from the contacts", opening, "chat-typing-contacts.png");
    }
    {
        SCOPED_TRACE("the chats search");
        // erin has no chat yet: the search finds her among the contacts.
        ASSERT_TRUE(desk.KeyboardAfter(click(desk.Newest("Chats search field at "), "Chats search field at "),
                                       "searchChatInput"))
            << desk.Newest("Keyboard in ");
        ASSERT_TRUE(TypeKeys(display, "erin"));
        ASSERT_TRUE(desk.WaitNewest("Chats search rows:", " erin at ")) << desk.Newest("Chats search rows:");
        const int opening = click(desk.Newest("Chats search rows:"), " erin at ");
        ASSERT_TRUE(desk.WaitNewest("Typing page", "; open chat erin")) << desk.Newest("Typing page");
        typedReaches("erin", "to erin from the search", opening, "chat-typing-search.png");
    }
    {
        SCOPED_TRACE("a notification");
        // dave's first message while alice is on the Contacts page: a click on its notification.
        ASSERT_TRUE(desk.ShowPage("contacts")) << desk.Newest("Typing page");
        const int opening = desk.Inputs();
        desk.Peer("dave").SendXml("<message type='chat' to='alice@localhost' id='d-1'><body>hi from dave</body></message>");
        zumi_test::NotifyCall balloon;
        ASSERT_TRUE(zumi_test::WaitUntil(
            [&] {
                for (const auto& call : desk.desktop.notifications->Calls())
                    if (call.summary.contains("Dave Diver") && call.id != 0) balloon = call;
                return balloon.id != 0;
            },
            30s))
            << ReadLog(desk.home.Log());
        desk.desktop.notifications->InvokeAction(desk.desktop.host.Connection(), balloon.id, "default");
        ASSERT_TRUE(desk.WaitNewest("Typing page", "; open chat dave")) << desk.Newest("Typing page");
        typedReaches("dave", "to dave from the notification", opening, "chat-typing-notification.png");
    }

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
