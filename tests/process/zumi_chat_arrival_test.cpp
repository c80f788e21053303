// The real zumi program signed in to a local Prosody, on a desktop of the test's own with a
// notification server: two messages from bob within a second bring his row, opened in front
// and so read, with one chat sound and one balloon; messages alice sends from her phone
// (carbons) add neither.
// A message of address starts each followed by a run of "!" is shown at once and links nothing,
// between two messages whose addresses are linked.
#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

size_t ChatArrivalCount(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// bob's unread count as the newest rows line of the chats page gives it; -1 when none has it.
int BobsNewestUnread(const std::string& log) {
    const std::string marker = "Chats page: bob unread ";
    const size_t at = log.rfind(marker);
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + marker.size());
}

// alice and bob, each other's contacts, with carbons and stream management.
xmpprig::ProsodyOptions ChatArrivalAccounts() {
    return {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
            .modules = {"private", "carbons", "smacks", "test_rosters"},
            .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}};
}

TEST(ZumiChatArrival, TwoMessagesBringOneRowOneSoundOneBalloonAndTheUnreadNotSeenButACarbonNothing) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());

    xmpprig::ProsodyServer prosody(ChatArrivalAccounts());
    XmppSignInService service(prosody);
    Home home;
    const std::string grab = home.dir + "/chat-arrival.png";
    const std::vector<std::string> env = desktop.Environment(service, 9, {"ZUMI_TEST_CHATS_GRAB=" + grab});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: message carbons enabled", 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    const std::string arrived = "ChatTab::onReceiveMessage from:";
    auto arrivals = [&] { return ChatArrivalCount(ReadLog(home.Log()), arrived); };
    // The first message brings bob's row and opens his chat in front: on screen, it is read up
    // to that message, and his row's badge goes back to 0. The second, shown there as it
    // arrives, is read too and adds no unread.
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>one</body></message>");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return arrivals() >= 1; }, 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Single chat loading history for user", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "):bob set count to 0 at ts ", 30s))
        << ReadLog(home.Log());
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return BobsNewestUnread(ReadLog(home.Log())) == 0; }, 30s))
        << ReadLog(home.Log());
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-2'><body>two</body></message>");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return arrivals() >= 2; }, 30s)) << ReadLog(home.Log());

    // alice writes to bob from her phone: zumi gets a carbon.
    xmpprig::XmppTestClient phone(prosody, "alice", "phone");
    phone.SendXml("<message type='chat' to='bob@localhost' id='p-1'><body>from my phone</body></message>");
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return arrivals() >= 3; }, 30s)) << ReadLog(home.Log());
    // A second carbon comes the same road behind the first; the page logs its rows (coalesced)
    // after each arrival, so once they are logged after the second one, whatever the first
    // changed is in the log.
    phone.SendXml("<message type='chat' to='bob@localhost' id='p-2'><body>and once more</body></message>");
    auto rowsLoggedAfterLastArrival = [&] {
        const std::string log = ReadLog(home.Log());
        const size_t last = log.rfind(arrived);
        return ChatArrivalCount(log, arrived) >= 4 && log.find("Chats page: ", last) != std::string::npos;
    };
    ASSERT_TRUE(zumi_test::WaitUntil(rowsLoggedAfterLastArrival, 30s)) << ReadLog(home.Log());

    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(ChatArrivalCount(log, "zumiUI::PlayAlert: type 3"), 1u) << log;
    EXPECT_EQ(BobsNewestUnread(log), 0) << log;
    EXPECT_EQ(log.find("Chats page: bob unread 2"), std::string::npos);
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !desktop.notifications->Calls().empty(); }, 10s));
    QCoreApplication::processEvents();
    size_t balloons = 0;
    for (const auto& call : desktop.notifications->Calls())
        if (call.summary.contains("Chat message from")) ++balloons;
    EXPECT_EQ(balloons, 1u);

    const auto end = std::chrono::steady_clock::now() + 10s;
    QImage picture;
    while (std::chrono::steady_clock::now() < end && (picture = QImage(QString::fromStdString(grab))).isNull())
        std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(picture.isNull()) << grab;
    EXPECT_TRUE(KeepPicture(picture, "chat-arrival.png"));

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// bob's control message with an address, then his message of 1500 address starts each followed
// by 21 "!" (44 KB), over which the link pattern backtracked for minutes on the window's thread,
// then another control: each row is shown
// (the conversation's watcher runs on that thread every quarter second) and the controls'
// addresses are linked.
TEST(ZumiChatArrival, AMessageOfTrailingPunctuationIsShownAtOnceBetweenLinkedOnes) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    xmpprig::ProsodyServer prosody(ChatArrivalAccounts());
    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env =
        desktop.Environment(service, 9, {"ZUMI_TEST_CONVERSATION_IDS=1", "ZUMI_TEST_CONVERSATION_LINKS=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    std::string hostile;
    for (int i = 0; i < 1500; ++i) hostile += "http://" + std::string(21, '!') + " ";
    const struct {
        const char* id;
        std::string body;
        const char* shown;
    } messages[] = {
        {"c-1", "see https://example.com/page", "c-1[links=1]"},
        {"h-1", hostile, "h-1[links=0]"},
        {"c-2", "and www.example.org, too", "c-2[links=1]"},
    };
    for (const auto& m : messages) {
        bob.SendXml(std::string("<message type='chat' to='alice@localhost' id='") + m.id + "'><body>" + m.body +
                    "</body></message>");
        // The pattern took 65 s over 700 runs of 20 in a release build and backtracks twice as
        // long on each run of 21; the row comes well within this bound on a loaded sanitizer build.
        EXPECT_TRUE(WaitForText(home.Log(), m.shown, 30s)) << m.id << "\n" << LastLinesOf(ReadLog(home.Log()), 40);
    }
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
