// The real zumi program signed in as alice on a desktop of the test's own, driven by pointer
// clicks: a pin of the peer shows in the banner, the "Links" panel titles an archived link, and
// a stranger's request marked as spam is refused next time, and a stranger's long request comes
// cut to a banner in its notification and whole in its chat. Pictures of each are kept.
#include <QCoreApplication>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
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

const std::string kPinService = "pubsub.localhost";
const std::string kPinNode = "/user_pins/alice&amp;bob";

bool ActionsLastPoint(const std::string& log, const std::string& prefix, int& x, int& y) {
    const size_t at = log.rfind(prefix);
    if (at == std::string::npos) return false;
    return std::sscanf(log.c_str() + at + prefix.size(), "%d,%d", &x, &y) == 2;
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

// bob writes "lunch at noon?" (id b-1): his row shows (his chat, the first, opens in front and
// is read), and a click on it opens his chat.
bool ActionsOpenBobsChat(const Home& home, zumi_test::PrivateXServer& x, xmpprig::XmppTestClient& bob) {
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>lunch at noon?</body></message>");
    int px = 0, py = 0;
    return WaitForText(home.Log(), "Chats page: bob unread ", 30s) &&
           WaitForText(home.Log(), "Chats page first row at ", 30s) &&
           ActionsLastPoint(ReadLog(home.Log()), "Chats page first row at ", px, py) && ClickAt(x.display(), px, py);
}

TEST(ZumiMessageActions, APinOfThePeerShowsInTheBannerOfTheOpenedChat) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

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
    const std::vector<std::string> env = desktop.Environment(service, 10, {});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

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
    ASSERT_TRUE(ActionsOpenBobsChat(home, x, bob)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page input at ", 30s)) << ReadLog(home.Log());

    // bob pins his message on their node; the server's event brings it to the banner.
    bob.SendXml("<iq type='set' id='p1' to='" + kPinService +
                "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + kPinNode +
                "'><item id='b-1'><pin xmlns='urn:x-zumi:pins:0' pin-id='b-1' msg-id='b-1' pinned-by='bob' "
                "msg-sender='bob' msg-type='text' msg-preview='lunch at noon?'/></item></publish></pubsub></iq>");
    const auto answer = bob.WaitForAnswer("p1");
    ASSERT_TRUE(answer && answer->findAttribute("type") == "result") << prosody.Log();
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: message b-1 pinned by bob in the chat with ", 30s)) << ReadLog(home.Log());
    const bool shown = WaitForText(home.Log(), "Single chat: 1 pinned messages shown", 30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "message-actions-banner.png");
    ASSERT_TRUE(shown) << ReadLog(home.Log());
    EXPECT_GT(kept.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// What the last "Chat reactions:" line of the log says of one bubble: where the pointer reaches
// it, the reactions it shows (emoji and count, run together) and its reaction button while that
// shows.
struct ReactionsSeen {
    int x = 0, y = 0;
    std::string reactions;
    bool button = false;
    int buttonX = 0, buttonY = 0;
};

std::string ReactionsLastLine(const std::string& log) {
    const size_t at = log.rfind("Chat reactions:");
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
}

bool ReactionsOfBubble(const std::string& log, const std::string& msgId, ReactionsSeen& seen) {
    const std::string line = ReactionsLastLine(log);
    const size_t at = line.find(" " + msgId + " at ");
    if (at == std::string::npos) return false;
    const char* rest = line.c_str() + at + msgId.size() + 5;
    if (std::sscanf(rest, "%d,%d", &seen.x, &seen.y) != 2) return false;
    const size_t open = line.find('[', at), close = line.find("] button ", at);
    if (open == std::string::npos || close == std::string::npos) return false;
    seen.reactions = line.substr(open + 1, close - open - 1);
    seen.button = std::sscanf(line.c_str() + close + 9, "%d,%d", &seen.buttonX, &seen.buttonY) == 2;
    return true;
}

// The open picker's cells, in order: each emoji with its point.
std::vector<std::pair<std::string, std::pair<int, int>>> ReactionsPickerCells(const std::string& log) {
    std::vector<std::pair<std::string, std::pair<int, int>>> cells;
    const std::string line = ReactionsLastLine(log);
    size_t at = line.find(" picker ");
    if (at == std::string::npos) return cells;
    std::istringstream words(line.substr(at + 8));
    std::string emoji, word, point;
    while (words >> emoji >> word >> point) {
        int x = 0, y = 0;
        if (word != "at" || std::sscanf(point.c_str(), "%d,%d", &x, &y) != 2) break;
        cells.push_back({emoji, {x, y}});
    }
    return cells;
}

// bob reacts to his message and alice's bubble shows it; alice then points at the bubble, whose
// reaction button shows only while the pointer is there, clicks it and picks another emoji from
// the picker, and bob receives a reactions element of exactly that one. A picture is kept.
TEST(ZumiMessageActions, ReactionsGoBothWaysThroughTheBubblesHoverButton) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "mam", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 13, {"ZUMI_TEST_REACTIONS=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_TRUE(ActionsOpenBobsChat(home, x, bob)) << ReadLog(home.Log());
    ReactionsSeen seen;
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return ReactionsOfBubble(ReadLog(home.Log()), "b-1", seen); }, 30s))
        << ReadLog(home.Log());

    // bob's reaction to his own message shows on alice's bubble.
    const std::string thumbsUp = "\xF0\x9F\x91\x8D";
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-r1'><reactions xmlns='urn:xmpp:reactions:0' "
                "id='b-1'><reaction>" + thumbsUp + "</reaction></reactions></message>");
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return ReactionsOfBubble(ReadLog(home.Log()), "b-1", seen) && seen.reactions == thumbsUp + "1"; }, 30s))
        << ReadLog(home.Log());
    EXPECT_FALSE(seen.button) << "the reaction button shows before the pointer is on the bubble";

    // The pointer on the bubble brings its reaction button; a click there opens the picker.
    ASSERT_TRUE(MovePointerTo(x.display(), seen.x, seen.y));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return ReactionsOfBubble(ReadLog(home.Log()), "b-1", seen) && seen.button; }, 30s))
        << ReadLog(home.Log());
    ASSERT_TRUE(MovePointerTo(x.display(), seen.buttonX, seen.buttonY));
    ASSERT_TRUE(ClickPointer(x.display()));
    std::vector<std::pair<std::string, std::pair<int, int>>> cells;
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return (cells = ReactionsPickerCells(ReadLog(home.Log()))).size() == 7; },
                                     30s))
        << ReadLog(home.Log());
    // Another emoji than bob's.
    const auto& [picked, at] = cells[1].first == thumbsUp ? cells[2] : cells[1];
    ASSERT_TRUE(MovePointerTo(x.display(), at.first, at.second));
    ASSERT_TRUE(ClickPointer(x.display()));

    const auto sent = bob.WaitFor(
        [](const gloox::Tag& t) { return t.name() == "message" && t.findChild("reactions", "xmlns", "urn:xmpp:reactions:0"); },
        30s);
    ASSERT_TRUE(sent) << ReadLog(home.Log());
    const gloox::Tag* reactions = sent->findChild("reactions", "xmlns", "urn:xmpp:reactions:0");
    EXPECT_EQ("b-1", reactions->findAttribute("id"));
    std::vector<std::string> texts;
    for (const gloox::Tag* r : reactions->findChildren("reaction")) texts.push_back(r->cdata());
    EXPECT_EQ(std::vector<std::string>{picked}, texts);
    // Both reactions show on alice's bubble.
    const bool both = zumi_test::WaitUntil(
        [&, &picked = picked] {
            return ReactionsOfBubble(ReadLog(home.Log()), "b-1", seen) &&
                   seen.reactions.find(thumbsUp + "1") != std::string::npos &&
                   seen.reactions.find(picked + "1") != std::string::npos;
        },
        30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "message-actions-reactions.png");
    EXPECT_TRUE(both) << ReactionsLastLine(ReadLog(home.Log()));
    EXPECT_GT(kept.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// bob's link, sent while alice's chat is open and so held in Prosody's archive, is listed by the
// chat's "Links" panel (info button, then the "Links" row, both clicked) with the title of the
// page the HTTPS test server answers. A picture of the panel is kept.
TEST(ZumiMessageActions, TheLinksPanelListsALinkOfTheArchiveWithItsPageTitle) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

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
    const std::vector<std::string> env = desktop.Environment(service, 11, {"ZUMI_TEST_LINK_TITLES_LOOPBACK=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    ASSERT_TRUE(ActionsOpenBobsChat(home, x, bob)) << ReadLog(home.Log());
    int px = 0, py = 0;
    ASSERT_TRUE(WaitForText(home.Log(), "Chat info button at ", 30s)) << ReadLog(home.Log());
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-2'><body>the menu: " + link + "</body></message>");
    // The window laid out, its info button is logged again once the new message is listed.
    const auto logged = [&] {
        const std::string log = ReadLog(home.Log());
        size_t count = 0;
        for (size_t at = log.find("Chat info button at "); at != std::string::npos;
             at = log.find("Chat info button at ", at + 1))
            ++count;
        return count;
    };
    const size_t before = logged();
    for (auto end = std::chrono::steady_clock::now() + 30s; logged() == before && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    ASSERT_GT(logged(), before) << ReadLog(home.Log());

    ASSERT_TRUE(ActionsLastPoint(ReadLog(home.Log()), "Chat info button at ", px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    ASSERT_TRUE(WaitForText(home.Log(), "Chat Links row at ", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(ActionsLastPoint(ReadLog(home.Log()), "Chat Links row at ", px, py));
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    const bool titled = WaitForText(home.Log(), "Chat links: " + link + " \"Noon & lunch menu\"", 30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "message-actions-links.png");
    std::string asked;
    for (const auto& request : service.web.Requests()) asked += request.method + " " + request.target + "; ";
    ASSERT_TRUE(titled) << ReadLog(home.Log()) << "page requests: " << asked;
    EXPECT_GT(kept.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// carol, a stranger, asks to be alice's contact with a message holding markup. No chat of hers
// is open, so the request comes as a desktop notification, and its click opens her chat; the
// bar shows the message as typed, and a click on "Mark as Spam" (confirmed in its box) stores
// carol in the account's reject list, so her next request is refused without a bar. A picture
// of the bar is kept.
TEST(ZumiMessageActions, AStrangersRequestMarkedAsSpamIsRefusedNextTime) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}},
                                    .modules = {"private", "carbons", "smacks", "mam", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    // The company lets carol's chat open while she is no contact.
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                             R"({"gdpr_accepted":true,"contactSecurityWhitelist":["carol"]})"});
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 12, {});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    // carol has not written, so alice has no chat of hers: her request waits for an answer.
    xmpprig::XmppTestClient carol(prosody, "carol", "zumi-desktop");
    // A client that read its roster is sent the answers to its requests.
    carol.SendXml("<iq type='get' id='roster'><query xmlns='jabber:iq:roster'/></iq>");
    ASSERT_TRUE(carol.WaitForAnswer("roster")) << prosody.Log();
    carol.SendXml("<presence to='alice@localhost' type='subscribe'><status>hi &lt;b&gt;alice&lt;/b&gt;</status></presence>");
    ASSERT_TRUE(WaitForText(home.Log(), "Queing subscription request from carol@localhost", 30s)) << ReadLog(home.Log());
    zumi_test::NotifyCall request;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const auto& call : desktop.notifications->Calls())
                if (call.summary == "Contact Request" && call.id != 0) request = call;
            return request.id != 0;
        },
        30s))
        << ReadLog(home.Log());
    // The server shows markup: the stranger's text reaches it escaped.
    EXPECT_TRUE(request.body.contains("hi &lt;b&gt;alice&lt;/b&gt;")) << request.body.toStdString();
    desktop.notifications->InvokeAction(desktop.host.Connection(), request.id, "default");
    int px = 0, py = 0;

    const std::string shown = "Chat request bar \"hi <b>alice</b>\" (plain), Mark as Spam at ";
    const bool barShown = WaitForText(home.Log(), shown, 30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "message-actions-request-bar.png");
    ASSERT_TRUE(barShown) << ReadLog(home.Log());
    EXPECT_GT(kept.distinctColours, 1);
    // "Mark as Spam", then the box's own button that confirms it. The box may still be laid out
    // after its first report, so each click goes where the bar's latest line says, until the bar
    // is gone.
    const auto barLine = [&] {
        const std::string log = ReadLog(home.Log());
        const size_t at = log.rfind("Chat request bar ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    bool hidden = false;
    for (int attempt = 0; attempt < 6 && !hidden; ++attempt) {
        const std::string line = barLine();
        hidden = line.rfind("Chat request bar hidden", 0) == 0;
        if (hidden) break;
        const bool confirming = line.find("; confirm at ") != std::string::npos;
        ASSERT_TRUE(ActionsLastPoint(line, confirming ? "; confirm at " : shown, px, py)) << line;
        ASSERT_TRUE(ClickAt(x.display(), px, py));
        zumi_test::WaitUntil([&] { return barLine() != line; }, 10s);
    }
    ASSERT_TRUE(hidden || barLine().rfind("Chat request bar hidden", 0) == 0) << ReadLog(home.Log());
    const auto refusal = [&carol] {
        return carol.WaitFor(
            [](const gloox::Tag& t) { return t.name() == "presence" && t.findAttribute("type") == "unsubscribed"; }, 30s);
    };
    ASSERT_TRUE(refusal()) << "the answer to the first request";

    xmpprig::XmppTestClient phone(prosody, "alice", "phone");
    const std::string key = AccountDatabaseKey(phone);
    ASSERT_EQ(key.size(), 64u) << "the account's key on the server";
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return SpamCaseRejectRows(home.dir, key, "carol@localhost") == 1; }, 30s))
        << ReadLog(home.Log());

    // The next request is refused by the client: it is never queued for an answer, raises no
    // bar and no notification.
    const size_t notified = desktop.notifications->Calls().size();
    carol.SendXml("<presence to='alice@localhost' type='subscribe'><status>again</status></presence>");
    ASSERT_TRUE(refusal()) << ReadLog(home.Log());
    // The refusal comes before any queueing: what was logged by now is all the request caused.
    const std::string log = ReadLog(home.Log());
    const std::string queued = "Queing subscription request from carol@localhost";
    EXPECT_EQ(log.find(queued, log.find(queued) + 1), std::string::npos) << log;
    EXPECT_EQ(log.rfind("Chat request bar hidden"), log.rfind("Chat request bar ")) << log;
    EXPECT_EQ(desktop.notifications->Calls().size(), notified);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// Strangers ask to be alice's contacts with messages of 150 KB, one of them a single line, one of
// many lines, beside one with a short message: each request's desktop notification has what a
// banner shows of its text (the short one whole), and the chat of the first, opened by a click
// on its notification, shows the whole message in its request bar.
TEST(ZumiMessageActions, AStrangersLongRequestComesCutToABannerAndWholeInItsChat) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"carol", "carol-pw"}, {"dave", "dave-pw"},
                                                 {"erin", "erin-pw"}},
                                    .modules = {"private", "carbons", "smacks", "mam"}});
    XmppSignInService service(prosody);
    // The company lets the strangers' chats open while they are no contacts.
    service.web.Route("GET", "/api/settings",
                      zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                             R"({"gdpr_accepted":true,"contactSecurityWhitelist":["carol","dave","erin"]})"});
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 19, {});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << LastLinesOf(ReadLog(home.Log()), 80);

    std::string oneLine = "please add me: ";
    for (int i = 0; oneLine.size() < 150000; ++i) oneLine += "word\u00e9" + std::to_string(i % 10) + " ";
    std::string manyLines;
    for (int i = 0; manyLines.size() < 150000; ++i) manyLines += "line " + std::to_string(i) + "\n";
    struct Request {
        const char* stranger;
        std::string message;
        bool whole;  // fits a banner
    };
    const Request requests[] = {{"carol", oneLine, false}, {"dave", manyLines, false}, {"erin", "hi alice, erin here", true}};
    std::vector<std::unique_ptr<xmpprig::XmppTestClient>> strangers;
    for (const Request& r : requests) {
        strangers.push_back(std::make_unique<xmpprig::XmppTestClient>(prosody, r.stranger, "zumi-desktop"));
        xmpprig::XmppTestClient& stranger = *strangers.back();
        stranger.SendXml("<iq type='get' id='roster'><query xmlns='jabber:iq:roster'/></iq>");
        ASSERT_TRUE(stranger.WaitForAnswer("roster")) << prosody.Log();
        gloox::Tag presence("presence");
        presence.addAttribute("to", "alice@localhost");
        presence.addAttribute("type", "subscribe");
        new gloox::Tag(&presence, "status", r.message);
        stranger.SendXml(presence.xml());
    }
    const std::string prefix = " has sent you a contact request with message: ";
    std::map<std::string, zumi_test::NotifyCall> notified;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const auto& call : desktop.notifications->Calls())
                for (const Request& r : requests)
                    if (call.summary == "Contact Request" && call.id != 0 &&
                        call.body.startsWith(QString::fromStdString(r.stranger + prefix)))
                        notified[r.stranger] = call;
            return notified.size() == std::size(requests);
        },
        60s))
        << notified.size() << "\n" << LastLinesOf(ReadLog(home.Log()), 80);
    for (const Request& r : requests) {
        SCOPED_TRACE(r.stranger);
        const std::string body = notified[r.stranger].body.toStdString();
        const std::string full = r.stranger + prefix + r.message;
        if (r.whole) {
            EXPECT_EQ(body, full);
            continue;
        }
        EXPECT_LE(body.size(), 255u) << body.size();
        EXPECT_LE(std::count(body.begin(), body.end(), '\n'), 3) << body.substr(0, 400);
        ASSERT_GE(body.size(), 3u);
        EXPECT_EQ(body.substr(body.size() - 3), "\u2026") << body.substr(0, 400);
        EXPECT_EQ(full.compare(0, body.size() - 3, body, 0, body.size() - 3), 0) << body.substr(0, 400);
    }

    // carol's notification opens her chat; its bar has her whole message.
    desktop.notifications->InvokeAction(desktop.host.Connection(), notified["carol"].id, "default");
    const bool barShown = WaitForText(home.Log(), "Chat request bar \"" + oneLine + "\" (plain), Mark as Spam at ", 30s);
    const ScreenPicture kept = KeepScreenshot(x.display(), "message-actions-long-request.png");
    ASSERT_TRUE(barShown) << LastLinesOf(ReadLog(home.Log()), 40).substr(0, 20000);
    EXPECT_GT(kept.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
