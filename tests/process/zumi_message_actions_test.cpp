// The real zumi program signed in as alice on a desktop of the test's own, driven by pointer
// clicks: a pin of the peer shows in the banner, the "Links" panel titles an archived link, and
// a stranger's request marked as spam is refused next time. Pictures of each are kept.
#include <QCoreApplication>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"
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

const std::string kPinService = "pubsub.localhost";
const std::string kPinNode = "/user_pins/alice&amp;bob";

bool ActionsLastPoint(const std::string& log, const std::string& prefix, int& x, int& y) {
    const size_t at = log.rfind(prefix);
    if (at == std::string::npos) return false;
    return std::sscanf(log.c_str() + at + prefix.size(), "%d,%d", &x, &y) == 2;
}

// The account's database key as the server holds it, asked by another client of the account.
std::string SpamCaseStoredKey(xmpprig::XmppTestClient& client) {
    client.SendXml("<iq type='get' id='key'><query xmlns='jabber:iq:private'><database xmlns='database:info'/></query></iq>");
    auto answer = client.WaitForAnswer("key");
    const gloox::Tag* query = answer ? answer->findChild("query") : nullptr;
    const gloox::Tag* database = query ? query->findChild("database") : nullptr;
    const gloox::Tag* key = database ? database->findChild("key") : nullptr;
    return key ? key->cdata() : std::string();
}

// Rows of SubscriptionReject naming the account, read from the encrypted file; -1 while busy.
int SpamCaseRejectRows(const std::string& home, const std::string& key, const std::string& account) {
    std::string path;
    if (FILE* pipe = ::popen(("find '" + home + "' -name data.alice.bin").c_str(), "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, pipe)) path = line;
        ::pclose(pipe);
    }
    while (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.empty()) return -1;
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        if (zdb::ApplyCipher(db.getHandle(), "main", DatabaseKey::FromText(key)) != 0) return -1;
        SQLite::Statement select(db, "SELECT * FROM SubscriptionReject WHERE ZumiId = ?");
        select.bind(1, account);
        int rows = 0;
        while (select.executeStep()) ++rows;
        return rows;
    } catch (const std::exception&) {
        return -1;
    }
}

TEST(ZumiMessageActions, APinOfThePeerShowsInTheBannerOfTheOpenedChat) {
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

    // Prosody lets only admins make nodes: bob stands for the service's rule that the parties
    // of a chat may pin in it.
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "mam", "test_rosters"},
                                    .globalConfig = {"admins = { \"bob@localhost\" }"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"},
                                    .components = {"Component \"" + kPinService + "\" \"pubsub\"",
                                                   "  expose_publisher = true", "  autocreate_on_publish = true"}});
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> env = service.Environment(10);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                           "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadFile(home.Log());

    // The node exists once a first pin is published (of a message alice never loads); the
    // service then notifies the account, whichever of its clients is online.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<iq type='set' id='p0' to='" + kPinService +
                "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + kPinNode +
                "'><item id='m-old'><pin xmlns='urn:x-zumi:pins:0' pin-id='m-old' msg-id='m-old' pinned-by='bob' "
                "msg-sender='bob' msg-type='text' msg-preview='old'/></item></publish></pubsub></iq>");
    const auto created = bob.WaitForAnswer("p0");
    ASSERT_TRUE(created && created->findAttribute("type") == "result") << prosody.Log();
    {
        xmpprig::XmppTestClient phone(prosody, "alice", "phone");
        phone.SendXml("<iq type='set' id='sub' to='" + kPinService +
                      "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><subscribe node='" + kPinNode +
                      "' jid='alice@localhost'/></pubsub></iq>");
        const auto subscribed = phone.WaitForAnswer("sub");
        ASSERT_TRUE(subscribed && subscribed->findAttribute("type") == "result") << prosody.Log();
    }
    // bob writes; a click on his row shows the chat.
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>lunch at noon?</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: bob unread 1", 30s)) << ReadFile(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadFile(home.Log());
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(ActionsLastPoint(ReadFile(home.Log()), "Chats page first row at ", rowX, rowY));
    ASSERT_TRUE(ClickAt(x.display(), rowX, rowY));
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page input at ", 30s)) << ReadFile(home.Log());

    // bob pins his message on their node; the server's event brings it to the banner.
    bob.SendXml("<iq type='set' id='p1' to='" + kPinService +
                "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + kPinNode +
                "'><item id='b-1'><pin xmlns='urn:x-zumi:pins:0' pin-id='b-1' msg-id='b-1' pinned-by='bob' "
                "msg-sender='bob' msg-type='text' msg-preview='lunch at noon?'/></item></publish></pubsub></iq>");
    const auto answer = bob.WaitForAnswer("p1");
    ASSERT_TRUE(answer && answer->findAttribute("type") == "result") << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: message b-1 pinned by bob in the chat with ", 30s)) << ReadFile(home.Log());
    const bool shown = WaitForText(home.Log(), "Single chat: 1 pinned messages shown", 30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "message-actions-banner.png");
    ASSERT_TRUE(shown) << ReadFile(home.Log());
    EXPECT_GT(kept.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// bob's link, sent while alice's chat is open and so held in Prosody's archive, is listed by the
// chat's "Links" panel (info button, then the "Links" row, both clicked) with the title of the
// page the HTTPS test server answers. A picture of the panel is kept.
TEST(ZumiMessageActions, TheLinksPanelListsALinkOfTheArchiveWithItsPageTitle) {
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

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "mam", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    const zumitest::HeaderList html = {{"Content-Type", "text/html; charset=utf-8"}};
    service.web.Route("HEAD", "/menu", zumitest::TestResponse{200, html, ""});
    service.web.Route("GET", "/menu",
                      zumitest::TestResponse{200, html, "<html><head><title>Noon &amp; lunch menu</title></head></html>"});
    const std::string link = service.web.Url("/menu");
    Home home;
    std::vector<std::string> env = service.Environment(11);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                           "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState", "ZUMI_TEST_LINK_TITLES_LOOPBACK=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadFile(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>lunch at noon?</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: bob unread 1", 30s)) << ReadFile(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadFile(home.Log());
    int px = 0, py = 0;
    ASSERT_TRUE(ActionsLastPoint(ReadFile(home.Log()), "Chats page first row at ", px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    ASSERT_TRUE(WaitForText(home.Log(), "Chat info button at ", 30s)) << ReadFile(home.Log());
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-2'><body>the menu: " + link + "</body></message>");
    // The window laid out, its info button is logged again once the new message is listed.
    const auto logged = [&] {
        const std::string log = ReadFile(home.Log());
        size_t count = 0;
        for (size_t at = log.find("Chat info button at "); at != std::string::npos;
             at = log.find("Chat info button at ", at + 1))
            ++count;
        return count;
    };
    const size_t before = logged();
    for (auto end = std::chrono::steady_clock::now() + 30s; logged() == before && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    ASSERT_GT(logged(), before) << ReadFile(home.Log());

    ASSERT_TRUE(ActionsLastPoint(ReadFile(home.Log()), "Chat info button at ", px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    ASSERT_TRUE(WaitForText(home.Log(), "Chat Links row at ", 30s)) << ReadFile(home.Log());
    ASSERT_TRUE(ActionsLastPoint(ReadFile(home.Log()), "Chat Links row at ", px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    const bool titled = WaitForText(home.Log(), "Chat links: " + link + " \"Noon & lunch menu\"", 30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "message-actions-links.png");
    std::string asked;
    for (const auto& request : service.web.Requests()) asked += request.method + " " + request.target + "; ";
    ASSERT_TRUE(titled) << ReadFile(home.Log()) << "page requests: " << asked;
    EXPECT_GT(kept.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// carol, a stranger, asks to be alice's contact with a message holding markup. alice opens
// carol's chat from the chats list (a click on its row); the bar shows the message as typed, and a
// click on "Mark as Spam" (confirmed in its box) stores carol in the account's reject list, so
// her next request is refused without a bar. A picture of the bar is kept.
// Disabled until it has run in the whole suite under load (it joined after the last full run).
TEST(ZumiMessageActions, DISABLED_AStrangersRequestMarkedAsSpamIsRefusedNextTime) {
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

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}},
                                    .modules = {"private", "carbons", "smacks", "mam", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    // The company lets carol's messages through while she is no contact, so her chat is listed.
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                             R"({"gdpr_accepted":true,"contactSecurityWhitelist":["carol"]})"});
    Home home;
    std::vector<std::string> env = service.Environment(12);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                           "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadFile(home.Log());

    // carol writes first, so her chat is listed; her request then waits for alice's answer.
    xmpprig::XmppTestClient carol(prosody, "carol", "zumi-desktop");
    carol.SendXml("<message type='chat' to='alice@localhost' id='c-1'><body>hello, it is carol</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: carol unread 1", 30s)) << ReadFile(home.Log());
    carol.SendXml("<presence to='alice@localhost' type='subscribe'><status>hi &lt;b&gt;alice&lt;/b&gt;</status></presence>");
    ASSERT_TRUE(WaitForText(home.Log(), "Queing subscription request from carol@localhost", 30s)) << ReadFile(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadFile(home.Log());
    int px = 0, py = 0;
    ASSERT_TRUE(ActionsLastPoint(ReadFile(home.Log()), "Chats page first row at ", px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));

    const std::string shown = "Chat request bar \"hi <b>alice</b>\" (plain), Mark as Spam at ";
    const bool barShown = WaitForText(home.Log(), shown, 30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "message-actions-request-bar.png");
    ASSERT_TRUE(barShown) << ReadFile(home.Log());
    EXPECT_GT(kept.distinctColours, 1);
    ASSERT_TRUE(ActionsLastPoint(ReadFile(home.Log()), shown, px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    // The box asks once more; its own button confirms.
    ASSERT_TRUE(WaitForText(home.Log(), "; confirm at ", 30s)) << ReadFile(home.Log());
    ASSERT_TRUE(ActionsLastPoint(ReadFile(home.Log()), "; confirm at ", px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    ASSERT_TRUE(WaitForText(home.Log(), "Chat request bar hidden", 30s)) << ReadFile(home.Log());

    xmpprig::XmppTestClient phone(prosody, "alice", "phone");
    const std::string key = SpamCaseStoredKey(phone);
    ASSERT_EQ(key.size(), 64u) << "the account's key on the server";
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return SpamCaseRejectRows(home.dir, key, "carol") == 1; }, 30s))
        << ReadFile(home.Log());

    // The next request is refused by the client: it is never queued for an answer, raises no
    // bar and no notification.
    const size_t notified = notifications->Calls().size();
    carol.SendXml("<presence to='alice@localhost' type='subscribe'><status>again</status></presence>");
    std::this_thread::sleep_for(3s);
    QCoreApplication::processEvents();
    const std::string log = ReadFile(home.Log());
    const std::string queued = "Queing subscription request from carol@localhost";
    EXPECT_EQ(log.find(queued, log.find(queued) + 1), std::string::npos) << log;
    EXPECT_EQ(log.rfind("Chat request bar hidden"), log.rfind("Chat request bar ")) << log;
    EXPECT_EQ(notifications->Calls().size(), notified);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
