// The real zumi program signed in as alice on a desktop of the test's own: bob writes, his row
// shows, a pointer click opens his chat, and what alice types there reaches bob as a markable
// message between the chat states composing and active; a long text arrives as two messages
// in order. A picture of the window is kept. A picture bob sends shows in the chat, and a
// click on it opens the image viewer, whose picture is kept too.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/DBusTestServices.h"
#include "support/PrivateDesktop.h"
#include "support/WaitUntil.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The last "x,y" logged after `prefix`.
bool LastPoint(const std::string& log, const std::string& prefix, int& x, int& y) {
    const size_t at = log.rfind(prefix);
    if (at == std::string::npos) return false;
    return std::sscanf(log.c_str() + at + prefix.size(), "%d,%d", &x, &y) == 2;
}

std::string StateOf(const gloox::Tag& message) {
    for (const char* state : {"active", "composing", "paused", "inactive", "gone"})
        if (message.findChild(state, "xmlns", "http://jabber.org/protocol/chatstates")) return state;
    return std::string();
}

TEST(ZumiSingleChat, ATypedTextReachesThePeerAndALongOneComesAsTwoMessagesInOrder) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 10, {});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    // 1. bob writes; alice's list shows him (his chat, the first, opens in front and is read).
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>hi alice</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: bob unread ", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadLog(home.Log());

    // 2. A click on his row opens the chat.
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(LastPoint(ReadLog(home.Log()), "Chats page first row at ", rowX, rowY));
    ASSERT_TRUE(ClickAt(x.display(), rowX, rowY));
    ASSERT_TRUE(WaitForText(home.Log(), "Single chat loading history for user", 30s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page input at ", 30s)) << ReadLog(home.Log());
    int inputX = 0, inputY = 0;
    ASSERT_TRUE(LastPoint(ReadLog(home.Log()), "Chats page input at ", inputX, inputY));
    ASSERT_TRUE(ClickAt(x.display(), inputX, inputY));

    // 3. Typed "hello" and Return reach bob: composing first, then the markable message under
    // an id of the one-to-one chat, which also says active.
    ASSERT_TRUE(TypeKeys(x.display(), "hello\n"));
    auto composing = bob.WaitFor(
        [](const gloox::Tag& t) { return t.name() == "message" && StateOf(t) == "composing"; }, 30s);
    if (!composing) KeepScreenshot(x.display(), "single-chat-no-typing.png");
    ASSERT_TRUE(composing) << ReadLog(home.Log());
    auto message =
        bob.WaitFor([](const gloox::Tag& t) { return t.name() == "message" && t.findChild("body"); }, 30s);
    ASSERT_TRUE(message) << ReadLog(home.Log());
    EXPECT_EQ("hello", message->findChild("body")->cdata());
    EXPECT_TRUE(message->findChild("markable", "xmlns", "urn:xmpp:chat-markers:0")) << message->xml();
    EXPECT_TRUE(std::regex_match(message->findAttribute("id"), std::regex("sc[A-Za-z]{6}0"))) << message->xml();
    EXPECT_EQ("active", StateOf(*message)) << message->xml();

    // 4./5. bob confirms, types and answers.
    const std::string sentId = message->findAttribute("id");
    bob.SendXml("<message to='alice@localhost' id='e-1'><x xmlns='jabber:x:event'><delivered/><id>" + sentId +
                "</id></x></message>");
    EXPECT_TRUE(WaitForText(home.Log(), "Single chat: message " + sentId + " delivered", 30s)) << ReadLog(home.Log());
    bob.SendXml("<message type='chat' to='alice@localhost' id='c-1'><composing "
                "xmlns='http://jabber.org/protocol/chatstates'/></message>");
    EXPECT_TRUE(WaitForText(home.Log(), "Single chat: peer's chat state 2", 30s)) << ReadLog(home.Log());
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-2'><body>hello back</body><active "
                "xmlns='http://jabber.org/protocol/chatstates'/></message>");
    EXPECT_TRUE(WaitForText(home.Log(), "Single chat: received message b-2 shown", 30s)) << ReadLog(home.Log());

    // 6. A typed text of 1,500 characters arrives as two messages, in order.
    std::string longText;
    for (int i = 0; longText.size() < 1500; ++i) longText += "word" + std::to_string(i % 10) + " ";
    longText.resize(1500);
    longText.back() = 'z';
    ASSERT_TRUE(TypeKeys(x.display(), longText + "\n"));
    std::string received;
    for (int part = 0; part < 2; ++part) {
        // The input checks the spelling of its whole paragraph on every key: 1,500 keys take
        // the test build minutes on a busy machine, so the bound is wide (the test's own
        // limit is 600 s).
        auto piece =
            bob.WaitFor([](const gloox::Tag& t) { return t.name() == "message" && t.findChild("body"); }, 240s);
        ASSERT_TRUE(piece) << "part " << part << "\n" << ReadLog(home.Log());
        const std::string body = piece->findChild("body")->cdata();
        EXPECT_LE(body.size(), 1000u);
        received += body;
    }
    EXPECT_EQ(longText, received);

    // The delivered message stayed sent.
    EXPECT_EQ(std::string::npos, ReadLog(home.Log()).find("Single chat: message " + sentId + " not confirmed"));
    // The window as it stands now, from the X server.
    const ScreenPicture kept = KeepScreenshot(x.display(), "single-chat.png");
    EXPECT_GT(kept.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// On a server with an archive and room subscriptions the first synchronisation ends and the
// chats pane stops its loading animation: nothing repaints on its own any more. A click must
// still be handled at once, woken by the input itself and not by the next repaint (the GUI
// thread must be the one Qt wakes for X input).
TEST(ZumiSingleChat, WithNothingAnimatingAClickOnAChatRowOpensIt) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}},
         .modules = {"private", "carbons", "test_rosters", "mam", "test_mam_delete"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; bob = { alice = \"both\" }; "
                        "carol = { alice = \"both\" } }"},
         .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                        "  muc_room_locking = false"}});
    // Both chats are in the archive from before, so no arriving message opens one. The pane
    // opens its first row (carol's, the newer) once synchronised; bob's waits for the click.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (auto [peer, age, n] : {std::tuple<const char*, int64_t, int>{"bob", 7200, 1}, {"carol", 3600, 2}}) {
        const std::string id = std::string("fill-") + peer;
        bob.SendXml("<iq type='set' to='localhost' id='" + id + "'><fill xmlns='zumi:test-mam-fill' user='alice' with='" +
                    peer + "@localhost' first='" + std::to_string(n) + "' last='" + std::to_string(n) + "' base='" +
                    std::to_string(now - age) + "'/></iq>");
        ASSERT_TRUE(bob.WaitForAnswer(id, 60s)) << prosody.Log();
    }
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), desktop.Environment(service, 17, {"ZUMI_TEST_QUIET=1"}));
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page row bob at ", 60s)) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForLastState(home.Log(), "Chats page loading ", "off", 60s)) << ReadLog(home.Log());
    EXPECT_EQ(std::string::npos, ReadLog(home.Log()).find("Qt's main thread is another thread")) << ReadLog(home.Log());
    const std::regex opened("Single chat loading history for user UIDBare\\([0-9a-f]+\\):bob");
    EXPECT_FALSE(std::regex_search(ReadLog(home.Log()), opened)) << ReadLog(home.Log());

    // The click goes in while the GUI thread is quiet, done with all it had to do.
    ASSERT_TRUE(WaitForLastState(home.Log(), "GUI thread ", "quiet", 30s)) << ReadLog(home.Log());
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(LastPoint(ReadLog(home.Log()), "Chats page row bob at ", rowX, rowY));
    ASSERT_TRUE(ClickAt(x.display(), rowX, rowY));
    bool open = false;
    for (const auto end = std::chrono::steady_clock::now() + 20s; !open && std::chrono::steady_clock::now() < end;)
        if (!(open = std::regex_search(ReadLog(home.Log()), opened))) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(open) << ReadLog(home.Log());

    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(20s), -1);
}

// A 480 x 320 PNG: a blue field with a yellow ring.
std::string SingleChatPicturePng() {
    QImage image(480, 320, QImage::Format_RGB32);
    image.fill(QColor(40, 110, 200));
    QPainter p(&image);
    p.setPen(QPen(QColor(250, 210, 40), 16));
    p.drawEllipse(QRect(140, 60, 200, 200));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(ZumiSingleChat, APictureFromThePeerShowsAndOpensInTheImageViewer) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    service.ServeChatAssets({{"pic-1", "-", "image/png", SingleChatPicturePng()}});
    Home home;
    const std::vector<std::string> env = desktop.Environment(service, 7, {});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    // bob's first word opens his row; a click opens the chat.
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>a picture for you</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadLog(home.Log());
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(LastPoint(ReadLog(home.Log()), "Chats page first row at ", rowX, rowY));
    ASSERT_TRUE(ClickAt(x.display(), rowX, rowY));
    ASSERT_TRUE(WaitForText(home.Log(), "Single chat loading history for user", 30s)) << ReadLog(home.Log());

    // The picture: shown once fetched from the service's asset store.
    const std::string url = service.web.Url("/v1/assets/pic-1");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-2'><body>picture</body><html xmlns='http://jabber.org/protocol/xhtml-im'><body "
                "xmlns='http://www.w3.org/1999/xhtml'><img src='" + url + "'/></body></html></message>");
    const auto until = std::chrono::steady_clock::now() + 30s;
    auto fetched = [&] {
        for (const auto& r : service.web.Requests())
            if (r.Path() == "/v1/assets/pic-1") return true;
        return false;
    };
    while (!fetched() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fetched()) << ReadLog(home.Log());
    // A later word makes the page say where the picture is.
    int picX = 0, picY = 0;
    for (int i = 0; i < 20 && !LastPoint(ReadLog(home.Log()), "Chats page picture at ", picX, picY); ++i) {
        std::this_thread::sleep_for(500ms);
        bob.SendXml("<message type='chat' to='alice@localhost' id='b-n" + std::to_string(i) +
                    "'><body>and</body></message>");
        (void)WaitForText(home.Log(), "Single chat: received message b-n" + std::to_string(i) + " shown", 10s);
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(LastPoint(ReadLog(home.Log()), "Chats page picture at ", picX, picY)) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "single-chat-picture.png");

    // A click on it opens the viewer with the whole picture.
    ASSERT_TRUE(ClickAt(x.display(), picX, picY));
    ASSERT_TRUE(WaitForText(home.Log(), "Chat: picture shown in the image viewer, 480x320", 30s)) << ReadLog(home.Log());
    std::this_thread::sleep_for(1500ms);
    const ScreenPicture kept = KeepScreenshot(x.display(), "image-viewer.png");
    EXPECT_GT(kept.distinctColours, 1);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    // The downloads stopped on the way out, before the network layer and curl went.
    const std::string log = ReadLog(home.Log());
    const size_t stopped = log.find("CChatContentFetcher: stopped;");
    const size_t network = log.find("ZumiNetworkManager::Shutdown");
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(network, std::string::npos) << log;
    EXPECT_LT(stopped, network);
}

// A loopback port that stands for a local service (the local API): it only counts the
// connections made to it.
class LocalPortWatch {
public:
    LocalPortWatch() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~LocalPortWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Port() const { return port_; }
    // Connections made so far (a connection waits in the queue until taken here).
    int Connections() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return taken_;
            ::close(c);
            ++taken_;
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int taken_ = 0;
};

// A contact's pictures that point into the user's own machine (a local port with a command
// after a "}", as the local API once read it), by another scheme or at a name of this machine
// are never fetched: nothing connects there and no call is placed; the messages show, their
// pictures marked unavailable, and the picture from the service's asset store beside them
// shows (the control).
TEST(ZumiSingleChat, APeersPictureIntoTheUsersOwnMachineIsNeverFetched) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    zumi_test::PrivateXServer& x = desktop.x;

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "bob-pw"}},
                                    .modules = {"private", "carbons", "smacks", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    service.ServeChatAssets({{"pic-1", "-", "image/png", SingleChatPicturePng()}});
    LocalPortWatch local;
    ASSERT_NE(0, local.Port());
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), desktop.Environment(service, 8, {}));
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page: ", 60s)) << ReadLog(home.Log());

    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<message type='chat' to='alice@localhost' id='b-1'><body>hello</body></message>");
    ASSERT_TRUE(WaitForText(home.Log(), "Chats page first row at ", 30s)) << ReadLog(home.Log());
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(LastPoint(ReadLog(home.Log()), "Chats page first row at ", rowX, rowY));
    ASSERT_TRUE(ClickAt(x.display(), rowX, rowY));
    ASSERT_TRUE(WaitForText(home.Log(), "Single chat loading history for user", 30s)) << ReadLog(home.Log());

    const std::string port = std::to_string(local.Port());
    // {"type":"command","command":"start\u0020window","target":"bob@localhost"}, quoted for the attribute.
    const std::string command = "}{&quot;type&quot;:&quot;command&quot;,&quot;command&quot;:&quot;start\\u0020window&quot;,"
                                "&quot;target&quot;:&quot;bob@localhost&quot;}";
    const std::vector<std::string> hostile = {
        "http://127.0.0.1:" + port + "/" + command,
        "gopher://127.0.0.1:" + port + "/_%7D%7B%22type%22:%22command%22,%22command%22:%22start%20window%22,"
                                       "%22target%22:%22bob@localhost%22%7D",
        "https://localhost:" + port + "/p.png",
    };
    const std::string xhtml = "<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>";
    int n = 0;
    for (const std::string& src : hostile)
        bob.SendXml("<message type='chat' to='alice@localhost' id='h-" + std::to_string(++n) +
                    "'><body>picture</body>" + xhtml + "<img src='" + src + "'/></body></html></message>");
    const std::string control = service.web.Url("/v1/assets/pic-1");
    bob.SendXml("<message type='chat' to='alice@localhost' id='c-1'><body>picture</body>" + xhtml + "<img src='" +
                control + "'/></body></html></message>");

    // The control is fetched from the asset store and shown; the others are marked unavailable.
    const auto fetched = [&] {
        for (const auto& r : service.web.Requests())
            if (r.Path() == "/v1/assets/pic-1") return true;
        return false;
    };
    int picX = 0, picY = 0;
    // A later word makes the page say what its pictures show (the fetches of the first seconds
    // start late), until it shows all four.
    const auto shown = [&] {
        const std::string now = ReadLog(home.Log());
        return LastPoint(now, "Chats page picture at ", picX, picY) &&
               now.find("Chats page pictures unavailable: 3") != std::string::npos;
    };
    const auto until = std::chrono::steady_clock::now() + 90s;
    for (int i = 0; !shown() && std::chrono::steady_clock::now() < until; ++i) {
        bob.SendXml("<message type='chat' to='alice@localhost' id='b-n" + std::to_string(i) + "'><body>and</body></message>");
        (void)zumi_test::WaitUntil(shown, 1s, 50ms);
    }
    const std::string log = ReadLog(home.Log());
    EXPECT_TRUE(fetched()) << log;
    EXPECT_TRUE(LastPoint(log, "Chats page picture at ", picX, picY)) << log;
    EXPECT_NE(std::string::npos, log.find("Chats page pictures unavailable: 3")) << log;
    KeepScreenshot(x.display(), "single-chat-pictures-refused.png");

    // Each refusal is in the log once, with its reason; nothing reached the local port, no call.
    for (const std::string& start : {"CChatContentFetcher: refused http://127.0.0.1:" + port + "/}{",
                                     "CChatContentFetcher: refused gopher://127.0.0.1:" + port + "/",
                                     "CChatContentFetcher: refused https://localhost:" + port + "/p.png: "}) {
        size_t count = 0;
        for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) ++count;
        EXPECT_EQ(1u, count) << start << "\n" << log;
    }
    EXPECT_NE(std::string::npos, log.find("plain http is fetched only from the service's asset store")) << log;
    EXPECT_NE(std::string::npos, log.find("its scheme \"gopher\" is never fetched")) << log;
    EXPECT_EQ(0, local.Connections());
    EXPECT_EQ(std::string::npos, log.find("Sending call request")) << log;

    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(20s), -1);
}

}  // namespace
