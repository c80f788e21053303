// The real zumi program signed in to a local Prosody, bob's chat open, while bob floods it:
// SIGTERM in the middle of the flood ends the process by itself with status 0 (how fast it
// does is measured by bench/chat_flood_bench), and every message the client had acknowledged
// to the server (stream management) is in the account's archive after a restart. Which ones
// those are comes from Prosody's debug log: the last count the client acknowledged, and the
// stanzas the server had sent it in that order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/AccountArchive.h"
#include "process/ProcessHarness.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

constexpr int kFlood = 3000;

// The ids of the flood's messages among the first stanzas the server sent to the session that
// received "f-0", as many as the last count that session acknowledged (Prosody's debug lines:
// "<session>\tdebug\tSending[c2s]: <message ...>", "... Received[c2s]: <a ... h='N' ...>").
std::set<std::string> FloodAcknowledged(const std::string& log) {
    // "<date> <time> <session>\t<level>\t<text>" -> the session and the text.
    auto split = [](const std::string& line, std::string& who, std::string& text) {
        const size_t tab = line.find('\t');
        const size_t level = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (level == std::string::npos) return false;
        const size_t start = line.rfind(' ', tab);
        who = line.substr(start + 1, tab - start - 1);
        text = line.substr(level + 1);
        return true;
    };
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string session, who, text;
    for (const std::string& line : lines)
        if (split(line, who, text) && text.rfind("Sending[c2s]: <message", 0) == 0 &&
            text.find(" id='f-0'") != std::string::npos) {
            session = who;
            break;
        }
    std::vector<std::string> sent;  // one per stanza since stream management began: its flood id or ""
    long acked = 0;
    bool counting = false;
    for (const std::string& line : lines) {
        if (!split(line, who, text) || who != session) continue;
        if (text.rfind("Sending[c2s]: <enabled", 0) == 0) counting = true;
        if (counting && text.rfind("Sending[c2s]: <", 0) == 0) {
            const std::string stanza = text.substr(15);
            if (stanza.rfind("message", 0) == 0 || stanza.rfind("iq", 0) == 0 || stanza.rfind("presence", 0) == 0) {
                const size_t id = stanza.find(" id='f-");
                sent.push_back(id == std::string::npos ? std::string()
                                                       : stanza.substr(id + 5, stanza.find('\'', id + 5) - id - 5));
            }
        }
        const size_t h = text.find(" h='");
        if (text.rfind("Received[c2s]: <a ", 0) == 0 && h != std::string::npos) acked = std::atol(text.c_str() + h + 4);
    }
    std::set<std::string> ids;
    for (long n = 0; n < acked && n < static_cast<long>(sent.size()); ++n)
        if (!sent[n].empty()) ids.insert(sent[n]);
    return ids;
}

size_t FloodArrivals(const std::string& log) {
    const std::string what = "ChatTab::onReceiveMessage from:";
    size_t count = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) ++count;
    return count;
}

TEST(ZumiFloodQuit, SigtermMidFloodEndsTheProcessAndLosesNoAcknowledgedMessage) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-7"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "smacks", "offline", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}, .debugLog = true});
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> env = service.Environment(2);
    env.push_back("ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState");
    const std::string signedIn = "XMPP: the account's database is ready, the sign-in succeeded";
    {
        Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);
        ASSERT_TRUE(WaitForText(home.Log(), signedIn, 60s)) << ReadLog(home.Log()) << prosody.Log();
        ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

        xmpprig::XmppTestClient bob(prosody, "bob", "desk");
        // The first message opens bob's chat in front; the flood then lands in an open chat.
        bob.SendXml("<message type='chat' to='alice@localhost' id='f-0'><body>flood 0</body></message>");
        ASSERT_TRUE(WaitForText(home.Log(), "Single chat loading history for user", 30s)) << ReadLog(home.Log());
        for (int n = 1; n <= kFlood; ++n)
            bob.SendXml("<message type='chat' to='alice@localhost' id='f-" + std::to_string(n) + "'><body>flood " +
                        std::to_string(n) + "</body></message>");
        // Mid-flood: some of it shown, most of it still on its way.
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return FloodArrivals(ReadLog(home.Log())) >= 200; }, 60s))
            << ReadLog(home.Log());
        // The program ends by itself, however long the backlog: how fast it does so is what
        // bench/chat_flood_bench measures (a sanitized build on a busy machine takes longer).
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(30s);
        ASSERT_NE(status, -1) << "still running 30 s after SIGTERM, " << FloodArrivals(ReadLog(home.Log()))
                              << " messages shown";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    }

    // Signed in again: what was stored stays, the rest comes from the server's offline storage.
    Child again(home, service.Arguments("alice", "Alice-Pw-7"), env);
    xmpprig::XmppTestClient phone(prosody, "alice", "phone");
    const std::string key = AccountDatabaseKey(phone);
    ASSERT_EQ(key.size(), 64u) << "the account's key on the server";
    const std::string path = AccountDatabaseFile(home.dir, "alice");
    ASSERT_FALSE(path.empty());
    // What the first run had acknowledged, counted before the second run signs in far enough to
    // acknowledge anything of its own.
    const std::set<std::string> acknowledged = FloodAcknowledged(prosody.Log());
    ASSERT_FALSE(acknowledged.empty()) << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "Starting MessageArchiveService", 60s)) << ReadLog(home.Log());
    const std::string sql =
        "SELECT DISTINCT SenderMessageId FROM SingleChatMessages6 WHERE ZumiId = 'bob' AND Direction = 1 "
        "AND SenderMessageId = ?";
    std::vector<std::string> missing;
    for (const std::string& id : acknowledged) {
        int found = -1;
        // The file may be busy a moment while the second run opens it.
        zumi_test::WaitUntil([&] { return (found = AccountDatabaseRows(path, key, sql, id)) >= 0; }, 30s);
        if (found != 1) missing.push_back(id);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << acknowledged.size()
                                 << " acknowledged messages not stored, the first "
                                 << (missing.empty() ? std::string() : missing.front());
    again.Signal(SIGTERM);
    const int status = again.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << again.Stderr();
}

// On a desktop without a notification server, while bob floods alice's open chat: every window
// the program shows has a title of its own; no widget becomes a window by accident (an
// untitled one, or one still named as its form was, "Form"). The program's own notification
// popups say what they are.
TEST(ZumiFloodQuit, AFloodOnTheDesktopShowsNoStrayWindow) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-7"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "smacks", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> env = service.Environment(3);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                           "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<message type='chat' to='alice@localhost' id='f-0'><body>flood 0</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Single chat loading history for user", 30s)) << ReadLog(home.Log());
    std::set<std::string> titles;
    const auto look = [&] {
        for (const std::string& title : ViewableWindowTitles(x.display())) titles.insert(title);
    };
    for (int n = 1; n <= kFlood; ++n) {
        bob.SendXml("<message type='chat' to='alice@localhost' id='f-" + std::to_string(n) + "'><body>flood " +
                    std::to_string(n) + "</body></message>");
        if (n % 100 == 0) look();
    }
    // Until the last message is shown, looking all the while.
    const auto until = std::chrono::steady_clock::now() + 240s;
    while (FloodArrivals(ReadLog(home.Log())) < static_cast<size_t>(kFlood) && std::chrono::steady_clock::now() < until) {
        look();
        std::this_thread::sleep_for(50ms);
    }
    look();
    std::string seen;
    for (const std::string& title : titles) seen += " \"" + title + "\"";
    for (const std::string& title : titles) {
        EXPECT_FALSE(title.empty()) << seen;
        EXPECT_NE(title, "Form") << seen;
    }
    EXPECT_EQ(titles.count("Zumi"), 1u) << seen;
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(60s), -1);
}

}  // namespace
