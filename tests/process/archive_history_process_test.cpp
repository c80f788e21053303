// The real zumi program signed in for the first time (an empty database) to a local Prosody
// whose archive holds alice's history with two other accounts: the recent-messages
// synchronisation stores the newest archive page of all chats once in the encrypted database
// (read with the key the server holds), and the opened chat, scrolled back with the keyboard on
// a desktop of the test's own, shows every archived message of that chat once and in order,
// the older ones paged in from the archive. A picture of the oldest page is kept. The server
// has no room service: the recent chats come all the same.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"
#include "process/AccountArchive.h"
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

// The server's page limit, set so that the recent page is known: the newest 50 messages.
constexpr int kHistoryServerPage = 50;

std::string HistoryId(int n) {
    char id[8];
    std::snprintf(id, sizeof id, "m%03d", n);
    return id;
}

// Archives messages first..last (ids mNNN, "message N", one second apart) from `with` to alice.
void HistoryFill(xmpprig::XmppTestClient& client, const std::string& with, int first, int last, int64_t base) {
    const std::string id = "fill" + std::to_string(first);
    client.SendXml("<iq type='set' to='localhost' id='" + id + "'><fill xmlns='zumi:test-mam-fill' user='alice' with='" +
                   with + "' first='" + std::to_string(first) + "' last='" + std::to_string(last) + "' base='" +
                   std::to_string(base) + "'/></iq>");
    ASSERT_TRUE(client.WaitForAnswer(id, 60s));
}

// "peer id" -> rows of the one-to-one messages in the encrypted file; empty while unreadable.
std::map<std::string, int> HistoryStoredRows(const std::string& path, const std::string& key) {
    std::map<std::string, int> rows;
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        if (zdb::ApplyCipher(db.getHandle(), "main", DatabaseKey::FromText(key)) != 0) return {};
        SQLite::Statement select(db, "SELECT ZumiId, SenderMessageId FROM SingleChatMessages6");
        while (select.executeStep())
            ++rows[select.getColumn(0).getString() + " " + select.getColumn(1).getString()];
    } catch (const std::exception&) {
        return {};  // busy while zumi commits: asked again
    }
    return rows;
}

// Each of the peer's ids in [first, last] once.
void HistoryExpect(std::map<std::string, int>& want, const std::string& peer, int first, int last) {
    for (int n = first; n <= last; ++n) want[peer + " " + HistoryId(n)] = 1;
}

// Waits until every wanted row is stored (and, when `exact`, nothing else); gives the last read.
std::map<std::string, int> HistoryWaitForRows(const std::string& path, const std::string& key,
                                              const std::map<std::string, int>& want, bool exact) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    const auto done = [&](const std::map<std::string, int>& rows) {
        if (exact) return rows == want;
        for (const auto& [id, count] : want)
            if (!rows.count(id)) return false;
        return true;
    };
    std::map<std::string, int> rows;
    while (!done(rows = HistoryStoredRows(path, key)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(500ms);
    return rows;
}

// The last line of the test build's conversation watcher, split: where the view is, the
// message at its top and the ids in display order.
struct HistoryView {
    int x = 0, y = 0;
    std::string top;
    int messages = 0;  // the rows of messages, those without an id among them
    std::vector<std::string> ids;
};
size_t Occurrences(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

bool HistoryLastView(const std::string& log, HistoryView& view) {
    const std::string mark = "Conversation at ";
    const size_t at = log.rfind(mark);
    if (at == std::string::npos) return false;
    std::string line = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
    char top[64] = {0};
    if (std::sscanf(line.c_str(), "%d,%d (top %63[^,], %d messages", &view.x, &view.y, top, &view.messages) != 4)
        return false;
    view.top = top;
    const size_t colon = line.find("):");
    if (colon == std::string::npos) return false;
    std::istringstream ids(line.substr(colon + 2));
    view.ids.clear();
    for (std::string id; ids >> id;) view.ids.push_back(id);
    return true;
}

std::string HistoryLastList(const std::string& log) {
    const std::string mark = "Chats list (badge ";
    const size_t at = log.rfind(mark);
    if (at == std::string::npos) return {};
    std::string line = log.substr(at, log.find('\n', at) - at);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string HistoryWaitForList(const std::string& logPath, const std::string& expected, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string last;
    while ((last = HistoryLastList(ReadLog(logPath))) != expected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200ms);
    return last;
}

bool HistoryLastPoint(const std::string& log, const std::string& prefix, int& x, int& y) {
    const size_t at = log.rfind(prefix);
    if (at == std::string::npos) return false;
    return std::sscanf(log.c_str() + at + prefix.size(), "%d,%d", &x, &y) == 2;
}

TEST(ArchiveHistoryProcess, TheRecentPageIsStoredOnceAndAnOpenedChatScrollsBackToItsOldestMessage) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "b"}, {"carol", "c"}},
         .modules = {"private", "carbons", "test_rosters", "mam", "test_mam_delete"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; bob = { alice = \"both\" }; "
                        "carol = { alice = \"both\" } }",
                        "max_archive_query_results = " + std::to_string(kHistoryServerPage)}});
    // Offline, alice's archive gets bob 1..60, carol 61..70, bob 71..100: the newest page
    // (51..100) holds both chats, and bob's 1..50 lie beyond it.
    {
        xmpprig::XmppTestClient filler(prosody, "bob", "desk");
        const int64_t base = static_cast<int64_t>(std::time(nullptr)) - 3600;
        HistoryFill(filler, "bob@localhost", 1, 60, base);
        HistoryFill(filler, "carol@localhost", 61, 70, base);
        HistoryFill(filler, "bob@localhost", 71, 100, base);
    }

    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env =
        desktop.Environment(service, 12, {"ZUMI_TEST_CHATS_PREVIEWS=1", "ZUMI_TEST_CONVERSATION_IDS=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 60s))
        << ReadLog(home.Log()) << prosody.Log();

    // 1. The recent page lists both chats, newest first...
    const std::string listed = "Chats list (badge 0): bob unread 0 \"message 100\", carol unread 0 \"message 70\"";
    ASSERT_EQ(HistoryWaitForList(home.Log(), listed, 60s), listed) << ReadLog(home.Log());
    // ...and the database holds that page, each message once, and nothing older.
    std::string key;
    {
        // Signed off again before the clicks: a second own resource changes what zumi shows.
        xmpprig::XmppTestClient phone(prosody, "alice", "phone");
        key = AccountDatabaseKey(phone);
    }
    ASSERT_EQ(key.size(), 64u) << "the account's key on the server";
    const std::string path = AccountDatabaseFile(home.dir, "alice");
    ASSERT_FALSE(path.empty());
    std::map<std::string, int> recent;
    HistoryExpect(recent, "bob", 51, 60);
    HistoryExpect(recent, "carol", 61, 70);
    HistoryExpect(recent, "bob", 71, 100);
    // (The first row's chat may open itself when the chats are synchronised and page in bob's
    // older messages: every row stored still holds one message.)
    const auto stored = HistoryWaitForRows(path, key, recent, false);
    for (const auto& [id, count] : recent) EXPECT_EQ(stored.count(id) ? stored.at(id) : 0, 1) << id;
    for (const auto& [id, count] : stored) {
        EXPECT_EQ(count, 1) << id;
        EXPECT_TRUE(recent.count(id) || id.rfind("bob ", 0) == 0) << id;
    }

    // 2. A click on bob's row opens his chat.
    const auto open = [&](const std::string& peer, std::chrono::seconds limit) {
        int rowX = 0, rowY = 0;
        if (!WaitForText(home.Log(), "Chats page row " + peer + " at ", 30s) ||
            !HistoryLastPoint(ReadLog(home.Log()), "Chats page row " + peer + " at ", rowX, rowY))
            return false;
        // The conversation on screen is the peer's once it shows the peer's newest message.
        const std::string newest = HistoryId(peer == "bob" ? 100 : 70);
        const auto shown = [&] {
            HistoryView view;
            return HistoryLastView(ReadLog(home.Log()), view) &&
                   std::find(view.ids.begin(), view.ids.end(), newest) != view.ids.end();
        };
        // The row's click is taken once the page says where it put the keyboard: the chat it
        // opens gives its input box the keyboard, so a click on the conversation before that
        // would lose the keyboard to the input box again (the keys then page nothing).
        const std::string opened = "Chats page: chat opened from the list, keyboard in ";
        const size_t openedBefore = Occurrences(ReadLog(home.Log()), opened);
        if (!ClickAt(x.display(), rowX, rowY)) return false;
        const auto end = std::chrono::steady_clock::now() + limit;
        while ((Occurrences(ReadLog(home.Log()), opened) == openedBefore || !shown()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        return Occurrences(ReadLog(home.Log()), opened) > openedBefore && shown();
    };
    ASSERT_TRUE(open("bob", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Conversation at ", 30s)) << ReadLog(home.Log());

    // 3. A click on the conversation gives it the keyboard; Page Up scrolls back, and each time
    // the top is reached an older page comes in, until the oldest message is at the top.
    HistoryView view;
    ASSERT_TRUE(HistoryLastView(ReadLog(home.Log()), view)) << ReadLog(home.Log());
    ASSERT_TRUE(ClickAt(x.display(), view.x, view.y));
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(PressKey(x.display(), "Prior", 3));
        std::this_thread::sleep_for(400ms);
        if (HistoryLastView(ReadLog(home.Log()), view) && view.top == HistoryId(1)) break;
    }
    const ScreenPicture kept = KeepScreenshot(x.display(), "archive-history-oldest.png");
    EXPECT_GT(kept.distinctColours, 1);
    ASSERT_EQ(view.top, HistoryId(1)) << ReadLog(home.Log());

    // Every archived message of the chat once, oldest first, carol's none: the watcher logs the
    // view again after each page that comes in, until the last one.
    std::vector<std::string> want;
    for (int n = 1; n <= 100; ++n)
        if (n < 61 || n > 70) want.push_back(HistoryId(n));
    const auto complete = std::chrono::steady_clock::now() + 30s;
    while ((!HistoryLastView(ReadLog(home.Log()), view) || view.ids != want) &&
           std::chrono::steady_clock::now() < complete)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(HistoryLastView(ReadLog(home.Log()), view));
    EXPECT_EQ(view.ids, want);
    // The database now holds the whole history, each message once.
    std::map<std::string, int> all = recent;
    HistoryExpect(all, "bob", 1, 50);
    EXPECT_EQ(HistoryWaitForRows(path, key, all, true), all);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// bob's messages, one with an id and one without, taken in by a zumi that was held (a busy
// machine) until its clock had passed the second the server archived them in: the chat that
// opens for them reads the archive's page of the same two messages, and each shows once, in the
// order sent, with the message bob sends after the page below them.
TEST(ArchiveHistoryProcess, AMessageWithoutAnIdTakenInLateShowsOnceBesideItsArchivedCopy) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "b"}},
         .modules = {"private", "carbons", "test_rosters", "mam"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }",
                        "default_archive_policy = true"}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"),
               desktop.Environment(service, 2, {"ZUMI_TEST_CONVERSATION_IDS=1"}));
    ASSERT_TRUE(WaitForText(home.Log(), "ChatWindowManager: One To One Sync Done", 60s)) << ReadLog(home.Log());
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");

    // The server handles bob's stanzas in order: once it answers his ping, it has archived both
    // messages, within the second read after the answer at the latest.
    zumi.Signal(SIGSTOP);
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>with an id</body></message>");
    bob.SendXml("<message type='chat' to='alice@localhost'><body>without an id</body></message>");
    bob.SendXml("<iq type='get' to='localhost' id='archived'><ping xmlns='urn:xmpp:ping'/></iq>");
    const bool answered = bob.WaitForAnswer("archived", 30s) != nullptr;
    const std::time_t archivedBy = std::time(nullptr);
    while (answered && std::time(nullptr) == archivedBy) std::this_thread::sleep_for(20ms);
    zumi.Signal(SIGCONT);
    ASSERT_TRUE(answered);

    // bob's chat opens (by itself as the first row, or by the click) and reads the archive.
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page row bob at ", 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(HistoryLastPoint(ReadLog(home.Log()), "Chats page row bob at ", rowX, rowY));
    ASSERT_TRUE(ClickAt(desktop.x.display(), rowX, rowY));
    ASSERT_TRUE(WaitForText(home.Log(), "Single chat: history page of ", 60s)) << ReadLog(home.Log());
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-3'><body>after the page</body></message>");
    HistoryView view;
    const auto shown = [&] {
        return HistoryLastView(ReadLog(home.Log()), view) &&
               std::find(view.ids.begin(), view.ids.end(), "b-3") != view.ids.end();
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!shown() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(shown()) << ReadLog(home.Log());
    const std::string line = NewestLineWith(ReadLog(home.Log()), "Conversation at ");
    EXPECT_EQ(view.messages, 3) << line;
    ASSERT_EQ(view.ids.size(), 3u) << line;
    EXPECT_EQ(view.ids[0], "b-1") << line;
    EXPECT_NE(view.ids[1], "b-1") << line;
    EXPECT_EQ(view.ids[2], "b-3") << line;
    EXPECT_GT(KeepScreenshot(desktop.x.display(), "archive-late-message-once.png").distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

TEST(ArchiveHistoryProcess, WithoutARoomServiceTheChatsArchivedWhileOfflineAreListed) {
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "b"}, {"carol", "c"}},
         .modules = {"private", "carbons", "test_rosters", "mam", "test_mam_delete"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; bob = { alice = \"both\" }; "
                        "carol = { alice = \"both\" } }"}});
    {
        xmpprig::XmppTestClient filler(prosody, "bob", "desk");
        const int64_t base = static_cast<int64_t>(std::time(nullptr)) - 3600;
        HistoryFill(filler, "bob@localhost", 1, 2, base);
        HistoryFill(filler, "carol@localhost", 3, 4, base);
    }
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> env = service.Environment(13);
    env.push_back("ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState");
    env.push_back("ZUMI_TEST_CHATS_PREVIEWS=1");
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 60s))
        << ReadLog(home.Log()) << prosody.Log();
    const std::string offline = "Chats list (badge 0): carol unread 0 \"message 4\", bob unread 0 \"message 2\"";
    EXPECT_EQ(HistoryWaitForList(home.Log(), offline, 60s), offline) << ReadLog(home.Log());

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
