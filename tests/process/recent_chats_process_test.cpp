// The real zumi program signed in to a local Prosody lists the chats that reach it on its
// Chats page: each new sender's row with its unread count, newest first. A closed chat moves
// to the archived list, in the account's encrypted database too. Pictures of both lists.
// Chats the server archived while the account was offline are listed at the first sign-in.
// A chat read on the user's other device loses its badge by the server's counters.
#include <QImage>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"
#include "process/AccountArchive.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;

// The chat names of a list table ("RecentChats4" or "HiddenChats"); empty while unreadable.
std::string RecentChatsListed(const std::string& path, const std::string& key, const std::string& table) {
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        if (zdb::ApplyCipher(db.getHandle(), "main", DatabaseKey::FromText(key)) != 0) return "?";
        SQLite::Statement select(db, "SELECT Jid FROM " + table + " ORDER BY Jid");
        std::string names;
        while (select.executeStep()) names += (names.empty() ? "" : ",") + select.getColumn(0).getString();
        return names;
    } catch (const std::exception&) {
        return "?";  // busy while zumi commits: asked again
    }
}

QImage RecentChatsPicture(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QImage picture;
    while (std::chrono::steady_clock::now() < end && (picture = QImage(QString::fromStdString(path))).isNull())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return picture;
}

TEST(RecentChatsProcess, NewChatsAppearWithTheirUnreadCountsAndAClosedOneIsArchived) {
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "b"}, {"carol", "c"}},
         .modules = {"private", "carbons", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; bob = { alice = \"both\" }; "
                        "carol = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    const std::string grab = home.dir + "/recent-chats.png";
    std::vector<std::string> env = service.Environment(9);
    env.push_back("ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState");
    const std::string grabArchived = home.dir + "/recent-chats-archived.png";
    env.push_back("ZUMI_TEST_CHATS_GRAB=" + grab);
    env.push_back("ZUMI_TEST_CHATS_GRAB_ARCHIVED=" + grabArchived);
    // carol's row is closed as soon as it is listed.
    env.push_back("ZUMI_TEST_CLOSE_CHAT=carol");
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded",
                            std::chrono::seconds(60)))
        << ReadLog(home.Log()) << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", std::chrono::seconds(30))) << ReadLog(home.Log());

    xmpprig::XmppTestClient carol(prosody, "carol", "desk");
    carol.SendXml("<message type='chat' to='alice@localhost' id='c-1'><body>hello from carol</body></message>");
    // carol's chat, the first, opens in front and is read before it is closed; bob's comes
    // into a list that has a row, stays in the background and counts.
    EXPECT_TRUE(WaitForText(home.Log(), "Chats page: carol unread 0 archived", std::chrono::seconds(30)))
        << ReadLog(home.Log());
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>hello from bob</body></message>");
    EXPECT_TRUE(WaitForText(home.Log(), "Chats page: carol unread 0 archived, bob unread 1", std::chrono::seconds(30)))
        << ReadLog(home.Log());

    // The database (read with the key the server holds for the account) lists carol hidden.
    xmpprig::XmppTestClient phone(prosody, "alice", "phone");
    const std::string key = AccountDatabaseKey(phone);
    ASSERT_EQ(key.size(), 64u) << "the account's key on the server";
    const std::string path = AccountDatabaseFile(home.dir, "alice");
    ASSERT_FALSE(path.empty());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string hidden, recent;
    while (std::chrono::steady_clock::now() < end &&
           ((hidden = RecentChatsListed(path, key, "HiddenChats")) != "carol" ||
            (recent = RecentChatsListed(path, key, "RecentChats4")) != "bob"))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(hidden, "carol");
    EXPECT_EQ(recent, "bob");

    const QImage picture = RecentChatsPicture(grab), archived = RecentChatsPicture(grabArchived);
    ASSERT_FALSE(picture.isNull()) << grab;
    ASSERT_FALSE(archived.isNull()) << grabArchived;
    EXPECT_NE(picture, archived);
    EXPECT_TRUE(KeepPicture(picture, "recent-chats.png"));
    EXPECT_TRUE(KeepPicture(archived, "recent-chats-archived.png"));
    // Message text stays out of the log.
    EXPECT_EQ(ReadLog(home.Log()).find("hello from"), std::string::npos);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// The list line of the test build's watcher: "Chats list (badge N): name unread N "preview", ...".
std::string RecentChatsLastList(const std::string& log) {
    const std::string mark = "Chats list (badge ";
    const size_t at = log.rfind(mark);
    if (at == std::string::npos) return {};
    std::string line = log.substr(at, log.find('\n', at) - at);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Waits until the watcher's newest list line is `expected`; gives the last one seen.
std::string RecentChatsWaitForList(const std::string& logPath, const std::string& expected,
                                   std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string last;
    while ((last = RecentChatsLastList(ReadLog(logPath))) != expected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return last;
}

TEST(RecentChatsProcess, ChatsArchivedWhileOfflineAreListedNewestFirstAndALiveMessageTopsTheList) {
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "b"}, {"carol", "c"}},
         .modules = {"private", "carbons", "test_rosters", "mam", "test_mam_delete"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; bob = { alice = \"both\" }; "
                        "carol = { alice = \"both\" } }"},
         // A room service with an empty room list, as on a full server.
         .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                        "  muc_room_locking = false"}});
    // While alice is offline the server archives two messages from bob, then two from carol.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    const int64_t base = static_cast<int64_t>(std::time(nullptr)) - 3600;
    struct Fill {
        const char* with;
        int first, last;
    };
    for (const Fill& fill : {Fill{"bob@localhost", 1, 2}, Fill{"carol@localhost", 3, 4}}) {
        const std::string id = "fill" + std::to_string(fill.first);
        bob.SendXml("<iq type='set' to='localhost' id='" + id + "'><fill xmlns='zumi:test-mam-fill' user='alice' with='" +
                    fill.with + "' first='" + std::to_string(fill.first) + "' last='" + std::to_string(fill.last) +
                    "' base='" + std::to_string(base) + "'/></iq>");
        ASSERT_TRUE(bob.WaitForAnswer(id, std::chrono::seconds(60))) << prosody.Log();
    }

    XmppSignInService service(prosody);
    Home home;
    const std::string grab = home.dir + "/recent-chats-offline.png";
    std::vector<std::string> env = service.Environment(11);
    env.push_back("ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState");
    env.push_back("ZUMI_TEST_CHATS_GRAB=" + grab);
    env.push_back("ZUMI_TEST_CHATS_PREVIEWS=1");
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded",
                            std::chrono::seconds(60)))
        << ReadLog(home.Log()) << prosody.Log();

    // Newest first, each with its last message.
    const std::string offline = "Chats list (badge 0): carol unread 0 \"message 4\", bob unread 0 \"message 2\"";
    EXPECT_EQ(RecentChatsWaitForList(home.Log(), offline, std::chrono::seconds(60)), offline) << ReadLog(home.Log());
    const QImage before = RecentChatsPicture(grab);
    ASSERT_FALSE(before.isNull()) << grab;
    EXPECT_TRUE(KeepPicture(before, "recent-chats-offline.png"));

    bob.SendXml("<message type='chat' to='alice@localhost' id='b-live'><body>bob again</body></message>");
    const std::string live = "Chats list (badge 1): bob unread 1 \"bob again\", carol unread 0 \"message 4\"";
    EXPECT_EQ(RecentChatsWaitForList(home.Log(), live, std::chrono::seconds(30)), live) << ReadLog(home.Log());
    // The picture after that change (the watcher saves it with the line).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QImage after;
    while (std::chrono::steady_clock::now() < end && ((after = RecentChatsPicture(grab)).isNull() || after == before))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(after, before);
    EXPECT_TRUE(KeepPicture(after, "recent-chats-offline-live.png"));

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// A server without a message archive, or without room subscriptions: the first
// synchronisation still ends (failed, or with no room to wait for), and with it the chats
// pane's loading animation.
TEST(RecentChatsProcess, TheLoadingAnimationStopsWhenTheFirstSyncEndsOnAServerLackingAPart) {
    struct Case {
        const char* name;
        std::vector<std::string> modules, components;
        const char* syncDone;
    };
    const std::vector<std::string> rooms = {"Component \"conference.localhost\" \"muc\"",
                                            "  modules_enabled = { \"test_mucsub\" }"};
    for (const Case& c : {Case{"no archive", {"private"}, rooms, "One To One Sync Done (failed)"},
                          Case{"no room subscriptions", {"private", "mam"}, {}, "One To One Sync Done\r"}}) {
        SCOPED_TRACE(c.name);
        xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}}, .modules = c.modules,
                                        .components = c.components});
        XmppSignInService service(prosody);
        Home home;
        std::vector<std::string> env = service.Environment(9);
        env.push_back("ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState");
        Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
        ASSERT_TRUE(WaitForText(home.Log(), c.syncDone, std::chrono::seconds(60))) << ReadLog(home.Log());
        EXPECT_TRUE(WaitForLastState(home.Log(), "Chats page loading ", "off")) << ReadLog(home.Log());
        zumi.Signal(SIGTERM);
        EXPECT_NE(zumi.Wait(std::chrono::seconds(20)), -1);
    }
}

// The server keeps the unread counters: when alice reads bob's message on her phone, the
// phone's marker reaches zumi as a copy, zumi asks the server for bob's counter and the
// answer (nothing unread up to its time) clears bob's badge.
TEST(RecentChatsProcess, AChatReadOnTheOtherDeviceLosesItsBadge) {
    const std::string later = std::to_string((static_cast<int64_t>(std::time(nullptr)) + 3600) * 1000);
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "b"}, {"carol", "c"}},
         .modules = {"private", "carbons", "test_rosters", "test_iq_replies"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; bob = { alice = \"both\" }; "
                        "carol = { alice = \"both\" } }",
                        "test_iq_replies = { [\"zumi:unread-counter\"] = \"<query xmlns='zumi:unread-counter'>"
                        "<type>peer</type><chat count='0' peer='bob@localhost' recent='" + later + "'/></query>\" }"}});
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> env = service.Environment(16);
    env.push_back("ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState");
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded",
                            std::chrono::seconds(60)))
        << ReadLog(home.Log()) << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", std::chrono::seconds(30))) << ReadLog(home.Log());

    // carol writes first: her chat opens in front and is read here. bob's, which follows,
    // stays in the background with its badge until alice reads it on her phone.
    xmpprig::XmppTestClient carol(prosody, "carol", "desk");
    carol.SendXml("<message type='chat' to='alice@localhost' id='c-1'><body>hi</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: carol unread ", std::chrono::seconds(30))) << ReadLog(home.Log());
    xmpprig::XmppTestClient bob(prosody, "bob", "desk"), phone(prosody, "alice", "phone");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-read'><body>read me elsewhere</body>"
                "<markable xmlns='urn:xmpp:chat-markers:0'/></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "bob unread 1", std::chrono::seconds(30))) << ReadLog(home.Log());
    const size_t seen = ReadLog(home.Log()).size();
    phone.SendXml("<message type='chat' to='bob@localhost' id='p-read'>"
                  "<displayed xmlns='urn:xmpp:chat-markers:0' id='b-read'/></message>");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string after;
    while (std::chrono::steady_clock::now() < end &&
           (after = ReadLog(home.Log()).substr(seen)).find("bob unread 0") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(after.find("bob unread 0"), std::string::npos) << after << prosody.Log();
    EXPECT_NE(prosody.Log().find("test_iq_replies: get zumi:unread-counter"), std::string::npos) << prosody.Log();
    EXPECT_EQ(after.find("counters dropped"), std::string::npos) << after;

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
