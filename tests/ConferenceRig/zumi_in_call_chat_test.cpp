// The in-call chat of a meeting on the rig's bridge, as its people live it: two real zumi (alice
// and bob, both on the test's X server with the meeting-window setting on) and a bot (carol) in
// one conference. Each zumi opens the chat from its meeting window's chat button; alice types a
// line with real keys and sends a picture and a file she picks in the chat's own dialogs; bob
// types a line; the bot writes a text, a picture and a file into the conference room. Every
// participant checks from its own side: what each zumi's in-call chat lists (sender, kind,
// address) and what the bot's record says the room carried. While the meeting runs the chats
// list's row of the in-call chat shows the live (green) icon; after alice leaves, the grey one.
// Beside it the same meeting on a service that names no asset store: her picture and file go
// nowhere, and her chat says they were not sent. Pictures of each step go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <functional>
#include <string>
#include <vector>

#include "conference-rig/ConferenceRig.h"
#include "process/CallRig.h"
#include "process/CallWindowsRig.h"
#include "process/MenuClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/TestFolders.h"

namespace in_call_chat_test {

using namespace std::chrono_literals;
using namespace zumiproc;

std::string ChatPicturePng() {
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 210));
    QPainter(&image).fillRect(60, 40, 120, 80, QColor(250, 200, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Strikes `text` (lower-case letters, digits and spaces) on the keyboard, key by key, into the
// window that has the focus.
bool StrikeText(const std::string& display, const std::string& text) {
    for (const char c : text) {
        const std::string key = c == ' ' ? std::string("space") : std::string(1, c);
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == ' '))
            return false;
        if (!StrikeKey(display, key)) return false;
    }
    return true;
}

// The rectangle after `marker` ("x,y,w,h").
bool RectAfter(const std::string& line, const std::string& marker, int& x, int& y, int& w, int& h) {
    const size_t at = line.find(marker);
    return at != std::string::npos && std::sscanf(line.c_str() + at + marker.size(), "%d,%d,%d,%d", &x, &y, &w, &h) == 4;
}

struct Participant {
    explicit Participant(std::string who) : name(std::move(who)) {}
    std::string name;
    Home home;
    std::unique_ptr<Child> child;
    std::string Log() const { return ReadLog(home.Log()); }
    std::string Meeting() const { return NewestLineWith(Log(), "Meeting window:"); }
    std::string Chat() const { return NewestLineWith(Log(), "In-call chat:"); }
    std::string Menus() const { return NewestLineWith(Log(), "Menus:"); }
    std::string MainWindow() const { return NewestLineWith(Log(), "Main window: page"); }
};

// Clicks the control after `marker` in the participant's newest `line`, its windows raised
// first (both zumi share the screen), until `done` holds; three tries at most.
bool Press(const std::string& display, Participant& p, const std::function<std::string()>& line,
           const std::string& marker, const std::function<bool()>& done) {
    if (!callrig::WaitUntil([&] { return line().find(marker) != std::string::npos; }, 60s)) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        RaiseWindowsOf(display, p.child->Pid());
        if (!ClickWhere(display, line(), marker)) return false;
        if (callrig::WaitUntil(done, 10s)) return true;
    }
    return false;
}

// Clicks the participant's in-call chat input until it holds the keyboard focus. The line
// is written a quarter second apart at most and can still say " focused" from before the
// other zumi took the keys (its chat button brings its main window forward), so the keys go
// only once the X server's focus is in this participant's window too: before, the first
// letters typed went to the other program.
bool FocusChatInput(const std::string& display, Participant& p) {
    return Press(display, p, [&] { return p.Chat(); }, "; input at ", [&] {
        return p.Chat().find(" focused") != std::string::npos && WaitForKeyboardFocusOf(display, p.child->Pid(), 0);
    });
}

// The participant types `text` into its in-call chat's input and sends it with Return.
bool TypeIntoChat(const std::string& display, Participant& p, const std::string& text) {
    return FocusChatInput(display, p) && StrikeText(display, text) && StrikeKey(display, "Return");
}

// Opens the chat's options menu, picks `entry`, types `path` into the file dialog titled `title`
// and takes it; then sends the preview from the input with Return.
bool SendFromDialog(const std::string& display, Participant& p, const std::string& entry, const std::string& title,
                    const std::string& path) {
    const auto menus = [&] { return p.Menus(); };
    // The menu of this press, not the line an earlier one left (it names the same entries).
    const std::string before = menus();
    if (!Press(display, p, [&] { return p.Chat(); }, " options at ",
               [&] {
                   const std::string now = menus();
                   return now != before && now.find("\"" + entry + "\" at ") != std::string::npos;
               }))
        return false;
    if (!ClickMenuEntry(display, menus, entry)) return false;
    if (!WaitForKeyboardFocus(display, title, 30000)) return false;
    // Nothing is typed before the chat's line says its input lost the keys to the dialog. The
    // line is written a quarter second apart at most: a dialog typed into and closed in
    // between left the line of before it the newest, saying the input holds the keys, and the
    // Return below then went to no window (the input is focused again only by a click), the
    // file left unsent in the input.
    if (!callrig::WaitUntil([&] { return p.Chat().find(" focused") == std::string::npos; }, 30s)) return false;
    if (!TypeKeysTo(display, title, path + "\n")) return false;
    if (!callrig::WaitUntil(
            [&] {
                for (const std::string& t : ViewableWindowTitles(display))
                    if (t == title) return false;
                return true;
            },
            30s))
        return false;
    return FocusChatInput(display, p) && StrikeKey(display, "Return");
}

// The bot's record holds a groupchat message from the room occupant of `who` carrying `needle`.
bool BotGot(confrig::ConferenceRig& rig, const std::string& room, const std::string& needle) {
    return rig.WaitForBot("carol", [&](const Json::Value& e) {
        return e["event"] == "message" && e["type"] == "groupchat" &&
               e["sender"].asString().rfind(room + "/", 0) == 0 && e["xml"].asString().find(needle) != std::string::npos;
    });
}

// The rig with alice and bob each other's contacts.
confrig::RigOptions ContactsRig(std::vector<std::string> accounts) {
    return {.accounts = std::move(accounts),
            .prosodyModules = {"private", "test_rosters"},
            .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}};
}

TEST(ZumiInCallChat, TextPicturesAndFilesGoBothWaysBetweenTwoZumiAndABotOnTheBridge) {
    confrig::ConferenceRig rig(ContactsRig({"alice", "bob", "carol"}));
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    const std::string picture = ChatPicturePng();
    const std::string notes = "notes of the meeting\n";
    service.ServeChatAssets({{"pic-1", "imagefile", "image/png", picture},
                             {"notes-1", "notes.txt", "text/plain", notes},
                             {"carol-pic", "-", "image/png", picture},
                             {"carol-doc", "-", "text/plain", "from carol\n"}});
    zumi_test::TempFolder files("zumi-in-call-files");
    const std::string picturePath = files.path() + "/blue.png";
    const std::string notesPath = files.path() + "/notes.txt";
    std::ofstream(picturePath, std::ios::binary) << picture;
    std::ofstream(notesPath, std::ios::binary) << notes;

    Participant bob("bob"), alice("alice");
    // A failure keeps both programs' whole logs beside the pictures: a file that reached nobody
    // shows there what each one's chat did with it.
    struct KeepLogsOnFailure {
        Participant& a;
        Participant& b;
        ~KeepLogsOnFailure() {
            const char* dir = std::getenv("TEST_ARTEFACT_DIR");
            if (!dir || !::testing::Test::HasFailure()) return;
            for (Participant* p : {&a, &b}) std::ofstream(std::string(dir) + "/in-call-chat-" + p->name + ".log") << p->Log();
        }
    } keepLogs{alice, bob};
    const std::vector<std::string> common = {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_MENUS=1",
                                             "ZUMI_TEST_IN_CALL_CONTENT=1", "ZUMI_TEST_RECENT_CALLS=1"};
    {
        std::vector<std::string> args = service.Arguments("bob", "bobpw");
        args.insert(args.end(), {"-auto_accept", "-use_media_server", "always"});
        bob.child = std::make_unique<Child>(bob.home, args, desktop.Environment(service, 61, common));
    }
    ASSERT_TRUE(WaitForText(bob.home.Log(), "Main window shown", 180s)) << bob.Log();
    {
        std::vector<std::string> args = service.Arguments("alice", "alicepw");
        args.insert(args.end(), {"-use_media_server", "always"});
        std::vector<std::string> extra = common;
        extra.insert(extra.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain});
        alice.child = std::make_unique<Child>(alice.home, args, desktop.Environment(service, 62, extra));
    }
    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(alice.Log(), 80) << rig.Logs();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});
    // The bot sees both zumi in the room before anybody writes.
    for (const std::string who : {"alice@", "bob@"})
        ASSERT_TRUE(rig.WaitForBot("carol", [&](const Json::Value& e) {
            return e["event"] == "presence" && e["jid"].asString().rfind(who, 0) == 0;
        }, 240s)) << who << "\n" << rig.Logs() << LastLinesOf(alice.Log(), 40);

    // Each zumi opens its in-call chat from its meeting window, once its meeting counts both
    // others (with one the button would open the chat with him).
    for (Participant* p : {&alice, &bob}) {
        SCOPED_TRACE(p->name);
        ASSERT_TRUE(callrig::WaitUntil([&] { return MeetingOthers(p->Meeting()) == 2; }, 120s)) << p->Meeting();
        ASSERT_TRUE(Press(display, *p, [&] { return p->Meeting(); }, "; chat at ",
                          [&] { return p->Chat().find("In-call chat: shown") != std::string::npos; }))
            << p->Meeting() << "\n" << p->Chat() << "\n" << LastLinesOf(p->Log(), 40);
    }
    // While the meeting runs, the chats list's in-call row shows the live icon (control: the
    // grey one once alice has left, below).
    EXPECT_TRUE(callrig::WaitUntil([&] { return alice.Chat().find("; row icon live at ") != std::string::npos; }, 30s))
        << alice.Chat();
    KeepScreenshot(display, "in-call-chat-alice-open.png");
    // The meeting window's bar shows its pictures: none of its buttons bare, the microphone, the
    // camera and leave without words, the others with their word under the picture.
    for (const std::string shown : {" mic picture mic menu picture camera picture camera menu picture",
                                    " chat picture \"Chat\"", " add picture \"Add\"", " more picture \"More\"",
                                    " leave picture"})
        EXPECT_NE(alice.Meeting().find(shown), std::string::npos) << shown << "\n" << alice.Meeting();
    EXPECT_EQ(alice.Meeting().find(" bare"), std::string::npos) << alice.Meeting();
    // The callee answered: no dialing tile of bob's is left saying "Connecting..." (the room
    // can list bob a moment before alice's window takes his tile down).
    EXPECT_TRUE(callrig::WaitUntil([&] { return alice.Meeting().find("; tile bob") == std::string::npos; }, 30s))
        << alice.Meeting();

    // alice types a line; bob's chat and the room (the bot) get it, as alice's.
    ASSERT_TRUE(TypeIntoChat(display, alice, "hello from alice")) << alice.Chat();
    EXPECT_TRUE(BotGot(rig, room, ">hello from alice</")) << rig.Logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return bob.Chat().find("text \"hello from alice\"]") != std::string::npos; }, 60s))
        << bob.Chat();
    // Her own line shows in her chat too, once her window has drawn it (on busy cores that can
    // come after bob's).
    EXPECT_TRUE(callrig::WaitUntil([&] { return alice.Chat().find("[alice: icc") != std::string::npos; }, 30s))
        << alice.Chat();
    KeepScreenshot(display, "in-call-chat-alice-typed.png");

    // bob answers; alice and the bot get it, as bob's.
    ASSERT_TRUE(TypeIntoChat(display, bob, "hi alice")) << bob.Chat();
    EXPECT_TRUE(BotGot(rig, room, ">hi alice</")) << rig.Logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return alice.Chat().find("[bob: icc") != std::string::npos &&
                                                alice.Chat().find("text \"hi alice\"]") != std::string::npos; }, 60s))
        << alice.Chat();

    // alice's picture and file, each picked in the chat's dialog: uploaded to the asset store,
    // and their addresses reach bob's chat and the room.
    ASSERT_TRUE(SendFromDialog(display, alice, "Send Images", "Select Image File(s) to send", picturePath))
        << alice.Menus() << "\n" << alice.Chat();
    const std::string picUrl = service.web.Url("/v1/assets/pic-1");
    EXPECT_TRUE(BotGot(rig, room, picUrl)) << rig.Logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return bob.Chat().find(" image " + picUrl + "]") != std::string::npos; }, 60s))
        << bob.Chat();
    ASSERT_TRUE(SendFromDialog(display, alice, "Send Files", "Select File(s) to send", notesPath))
        << alice.Menus() << "\n" << alice.Chat();
    const std::string notesUrl = service.web.Url("/v1/assets/notes-1");
    EXPECT_TRUE(BotGot(rig, room, notesUrl)) << rig.Logs() << LastLinesOf(alice.Log(), 80);
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return bob.Chat().find(" file notes.txt " + notesUrl + "]") != std::string::npos; }, 60s))
        << bob.Chat();
    KeepScreenshot(display, "in-call-chat-alice-sent-files.png");

    // The bot's text, picture and file reach both zumi's chats, as carol's: the text names bob
    // as its sender in a nick element of its own, which proves nothing (bob's own line above,
    // shown as his, is the control).
    const std::string carolPic = service.web.Url("/v1/assets/carol-pic");
    const std::string carolDoc = service.web.Url("/v1/assets/carol-doc");
    const std::string xhtml = "<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>";
    int n = 0;
    for (const std::string& stanza :
         std::vector<std::string>{"<body>carol says hi</body><nick xmlns='http://jabber.org/protocol/nick'>bob</nick>",
          "<body>Photo</body>" + xhtml + "<img src='" + carolPic + "' alt=''/></body></html>",
          "<body>doc.txt</body>" + xhtml + "<a href='" + carolDoc +
              "' download='doc.txt' type='text/plain' size='11'>doc.txt</a></body></html>"}) {
        ASSERT_TRUE(rig.BotCommand("carol", "raw <message xmlns='jabber:client' to='" + room +
                                                "' type='groupchat' id='carol-" + std::to_string(++n) + "'>" + stanza +
                                                "</message>"));
    }
    for (Participant* p : {&alice, &bob}) {
        SCOPED_TRACE(p->name);
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string line = p->Chat();
                return line.find("[carol: carol-1 text \"carol says hi\"]") != std::string::npos &&
                       line.find("[carol: carol-2 image " + carolPic + "]") != std::string::npos &&
                       line.find("[carol: carol-3 file doc.txt " + carolDoc + "]") != std::string::npos;
            },
            60s))
            << p->Chat();
    }
    // The pictures are fetched to be shown: carol's by both zumi, alice's by bob.
    const auto fetched = [&](const std::string& path) {
        size_t n = 0;
        for (const zumitest::TestRequest& r : service.web.Requests()) n += r.method == "GET" && r.Path() == path;
        return n;
    };
    EXPECT_TRUE(callrig::WaitUntil([&] { return fetched("/v1/assets/carol-pic") >= 2 && fetched("/v1/assets/pic-1") >= 1; },
                                   60s))
        << fetched("/v1/assets/carol-pic") << " " << fetched("/v1/assets/pic-1");
    RaiseWindowsOf(display, bob.child->Pid());
    KeepScreenshot(display, "in-call-chat-bob.png");

    // alice leaves: her in-call row turns grey, her chat keeps its messages. The chat button
    // brought her main window up over the meeting's: the meeting's window, the smallest of hers
    // that holds the leave button, is raised above it first.
    int leaveX = 0, leaveY = 0;
    ASSERT_TRUE(PointAfter(alice.Meeting(), "; leave at ", leaveX, leaveY)) << alice.Meeting();
    RaiseWindowsOf(display, alice.child->Pid(), leaveX - 2, leaveY - 2, 4, 4);
    ASSERT_TRUE(ClickWhere(display, alice.Meeting(), "; leave at ")) << alice.Meeting();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return alice.Chat().find("input \"This chat is no longer active\"") != std::string::npos; }, 60s))
        << alice.Chat();
    EXPECT_TRUE(callrig::WaitUntil([&] { return alice.Chat().find("; row icon ended at ") != std::string::npos; }, 30s))
        << alice.Chat();
    EXPECT_NE(alice.Chat().find("[carol: carol-1"), std::string::npos) << alice.Chat();
    KeepScreenshot(display, "in-call-chat-alice-left.png");

    // Recent Calls lists the bridge meeting with its length and its participants by name.
    const auto calls = [&] { return NewestLineWith(alice.Log(), "Recent calls:"); };
    ASSERT_TRUE(Press(display, alice, calls, " entry at ", [&] { return calls().find(" rows [") != std::string::npos; }))
        << calls();
    // The newest row is selected and shows its details; else a click on it does.
    if (!callrig::WaitUntil([&] { return calls().find("; details \"") != std::string::npos; }, 5s)) {
        ASSERT_TRUE(Press(display, alice, calls, "|at ", [&] { return calls().find("; details \"") != std::string::npos; }))
            << calls();
    }
    const auto details = [&] {
        const std::string line = calls();
        const size_t at = line.find("; details \"");
        return at == std::string::npos ? std::string() : line.substr(at);
    };
    EXPECT_TRUE(callrig::WaitUntil([&] { return std::regex_search(details(), std::regex(R"(\(\d+ (minute|second)s?)")); }, 30s))
        << details();
    for (const std::string who : {"|bob|", "|carol|"}) EXPECT_NE(details().find(who), std::string::npos) << details();
    EXPECT_EQ(details().find("Zumi User"), std::string::npos) << details();
    KeepScreenshot(display, "in-call-chat-recent-calls.png");
    callrig::Quit(*alice.child);
    callrig::Quit(*bob.child);
}

// The same meeting on a service that names no asset store (as the try-out's service did before
// it kept one of its own): alice picks a picture and a file in the chat's dialogs, and neither
// goes anywhere (the service is sent no upload; bob's chat and the room get neither), and her
// chat says so: both rows marked failed, the file's card saying it was not sent and why.
// Control: her typed lines before and after them reach bob and the room.
TEST(ZumiInCallChat, WithoutAnAssetStoreAPictureAndAFileAreNotSentAndHerChatSaysSo) {
    confrig::ConferenceRig rig(ContactsRig({"alice", "bob", "carol"}));
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    zumi_test::TempFolder files("zumi-in-call-files");
    const std::string picturePath = files.path() + "/blue.png";
    const std::string notesPath = files.path() + "/notes.txt";
    std::ofstream(picturePath, std::ios::binary) << ChatPicturePng();
    std::ofstream(notesPath, std::ios::binary) << "notes of the meeting\n";

    Participant bob("bob"), alice("alice");
    const std::vector<std::string> common = {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_MENUS=1",
                                             "ZUMI_TEST_IN_CALL_CONTENT=1"};
    {
        std::vector<std::string> args = service.Arguments("bob", "bobpw");
        args.insert(args.end(), {"-auto_accept", "-use_media_server", "always"});
        bob.child = std::make_unique<Child>(bob.home, args, desktop.Environment(service, 61, common));
    }
    ASSERT_TRUE(WaitForText(bob.home.Log(), "Main window shown", 180s)) << bob.Log();
    {
        std::vector<std::string> args = service.Arguments("alice", "alicepw");
        args.insert(args.end(), {"-use_media_server", "always"});
        std::vector<std::string> extra = common;
        extra.insert(extra.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain});
        alice.child = std::make_unique<Child>(alice.home, args, desktop.Environment(service, 62, extra));
    }
    const std::string room = rig.WaitForConferenceRoom("alice", 240s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(alice.Log(), 80) << rig.Logs();
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .room = room});
    for (const std::string who : {"alice@", "bob@"})
        ASSERT_TRUE(rig.WaitForBot("carol", [&](const Json::Value& e) {
            return e["event"] == "presence" && e["jid"].asString().rfind(who, 0) == 0;
        }, 240s)) << who << "\n" << rig.Logs() << LastLinesOf(alice.Log(), 40);
    for (Participant* p : {&alice, &bob}) {
        SCOPED_TRACE(p->name);
        ASSERT_TRUE(callrig::WaitUntil([&] { return MeetingOthers(p->Meeting()) == 2; }, 120s)) << p->Meeting();
        ASSERT_TRUE(Press(display, *p, [&] { return p->Meeting(); }, "; chat at ",
                          [&] { return p->Chat().find("In-call chat: shown") != std::string::npos; }))
            << p->Meeting() << "\n" << p->Chat() << "\n" << LastLinesOf(p->Log(), 40);
    }
    const auto bobGot = [&](const std::string& text) {
        return callrig::WaitUntil([&] { return bob.Chat().find("text \"" + text + "\"]") != std::string::npos; }, 60s);
    };
    ASSERT_TRUE(TypeIntoChat(display, alice, "before the files")) << alice.Chat();
    EXPECT_TRUE(BotGot(rig, room, ">before the files</")) << rig.Logs();
    EXPECT_TRUE(bobGot("before the files")) << bob.Chat();

    ASSERT_TRUE(SendFromDialog(display, alice, "Send Images", "Select Image File(s) to send", picturePath))
        << alice.Menus() << "\n" << alice.Chat();
    ASSERT_TRUE(SendFromDialog(display, alice, "Send Files", "Select File(s) to send", notesPath))
        << alice.Menus() << "\n" << alice.Chat();
    // Her chat: the picture's row marked failed, the file's too, with its card's words.
    const std::regex pictureFailed(R"(\[alice: \S+ image \S+ failed)");
    EXPECT_TRUE(callrig::WaitUntil([&] { return std::regex_search(alice.Chat(), pictureFailed); }, 60s)) << alice.Chat();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return alice.Chat().find(" file notes.txt - failed card \"Not sent: this service has no place for pictures and files.\"") !=
                   std::string::npos;
        },
        60s))
        << alice.Chat();
    // Her main window, where the in-call chat is, above her meeting window for the picture.
    const std::string chat = alice.Chat();
    int x = 0, y = 0;
    if (const size_t at = chat.find("; input at "); at != std::string::npos && std::sscanf(chat.c_str() + at + 11, "%d,%d", &x, &y) == 2)
        RaiseWindowsOf(display, alice.child->Pid(), x - 1, y - 1, 2, 2);
    KeepScreenshot(display, "in-call-chat-no-asset-store-alice.png");
    // Her next line reaches bob and the room; by then neither got a picture or a file of hers.
    ASSERT_TRUE(TypeIntoChat(display, alice, "after the files")) << alice.Chat();
    EXPECT_TRUE(BotGot(rig, room, ">after the files</")) << rig.Logs();
    EXPECT_TRUE(bobGot("after the files")) << bob.Chat();
    EXPECT_EQ(bob.Chat().find(" image "), std::string::npos) << bob.Chat();
    EXPECT_EQ(bob.Chat().find(" file "), std::string::npos) << bob.Chat();
    for (const Json::Value& e : rig.BotEvents("carol"))
        if (e["event"] == "message") {
            EXPECT_EQ(e["xml"].asString().find("notes.txt"), std::string::npos) << e["xml"].asString();
            EXPECT_EQ(e["xml"].asString().find("<img"), std::string::npos) << e["xml"].asString();
        }
    // Nothing was posted anywhere: the service was asked for no upload.
    for (const zumitest::TestRequest& r : service.web.Requests())
        EXPECT_FALSE(r.method == "POST" && r.Path().find("asset") != std::string::npos) << r.Path();
    callrig::Quit(*alice.child);
    callrig::Quit(*bob.child);
}

// The caller's dialing window follows the callee's answer when the call goes on the bridge
// ("-use_media_server always", as the local try-out runs it): alice presses the video button of
// her chat with bob, her dialing row says "Connecting...", bob takes the call in his window and
// joins the conference, and alice's row and window go.
TEST(ZumiInCallChat, TheCallersDialingRowGoesWhenTheCalleeAnswersOnTheBridge) {
    confrig::ConferenceRig rig(ContactsRig({"alice", "bob"}));
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    Participant bob("bob"), alice("alice");
    {
        // bob answers in his window, as a user does.
        std::vector<std::string> args = service.Arguments("bob", "bobpw");
        args.insert(args.end(), {"-use_media_server", "always"});
        bob.child = std::make_unique<Child>(
            bob.home, args, desktop.Environment(service, 63, {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_VIDEO_WINDOWS=0,0"}));
    }
    ASSERT_TRUE(WaitForText(bob.home.Log(), "Main window shown", 180s)) << bob.Log();
    {
        std::vector<std::string> args = service.Arguments("alice", "alicepw");
        args.insert(args.end(), {"-use_media_server", "always"});
        alice.child = std::make_unique<Child>(
            alice.home, args, desktop.Environment(service, 64, {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_CALL_WINDOWS=bob"}));
    }
    const auto calls = [&] { return NewestLineWith(alice.Log(), "Call windows:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return calls().find(" call button at ") != std::string::npos; }, 180s))
        << calls() << "\n" << LastLinesOf(alice.Log(), 40);
    ASSERT_TRUE(Press(display, alice, calls, " call button at ",
                      [&] { return alice.Log().find("Video call button calls ") != std::string::npos; }))
        << calls() << "\n" << LastLinesOf(alice.Log(), 40);
    EXPECT_TRUE(callrig::WaitUntil([&] { return calls().find("\"Connecting...\"") != std::string::npos; }, 60s))
        << calls();
    const auto bobWindows = [&] { return NewestLineWith(bob.Log(), "Video windows:"); };
    ASSERT_TRUE(Press(display, bob, [&] { return CallWindowEntry(bobWindows(), " remote alice feed 0"); }, " accept at ",
                      [&] { return bob.Log().find("Call bar: accept") != std::string::npos; }))
        << bobWindows() << "\n" << LastLinesOf(bob.Log(), 40);
    // bob answers on the bridge: his presence in the conference room.
    const std::string room = rig.WaitForConferenceRoom("alice", 120s);
    ASSERT_FALSE(room.empty()) << LastLinesOf(alice.Log(), 60);
    ASSERT_TRUE(rig.WaitForStandIn([&](const Json::Value& e) {
        return e["kind"] == "presence" && e["sender"].asString().rfind(room + "/", 0) == 0 &&
               e["xml"].asString().find("bob@") != std::string::npos;
    }, 120s)) << rig.Logs();
    EXPECT_TRUE(callrig::WaitUntil([&] { return calls().find("; dialing none") != std::string::npos; }, 60s))
        << calls() << "\n" << LastLinesOf(alice.Log(), 60);
    EXPECT_EQ(calls().find("Connecting..."), std::string::npos) << calls();
    KeepScreenshot(display, "in-call-dialing-answered.png");
    callrig::Quit(*alice.child);
    callrig::Quit(*bob.child);
}

// A one-to-one call (no bridge, no room): the in-call chat goes from one zumi straight to the
// other. alice and bob type with real keys and each reads the other's line in its own chat. A
// stranger (the bot carol, in no call with alice) writes alice a message of the same shape: her
// session refuses it and her chat never lists it, while bob's line sent after it arrives.
TEST(ZumiInCallChat, OneToOneCallChatGoesBetweenThePeersAndAStrangersLookalikeIsRefused) {
    confrig::ConferenceRig rig(ContactsRig({"alice", "bob", "carol"}));
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    Participant bob("bob"), alice("alice");
    // A failed walk keeps both programs' logs beside its pictures.
    struct KeepLogs {
        Participant &a, &b;
        ~KeepLogs() {
            const char* dir = std::getenv("TEST_ARTEFACT_DIR");
            if (!dir || !::testing::Test::HasFailure()) return;
            for (const Participant* p : {&a, &b})
                std::ofstream(std::string(dir) + "/in-call-one-to-one-" + p->name + ".log") << p->Log();
        }
    } keepLogs{alice, bob};
    const std::vector<std::string> common = {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1", "ZUMI_TEST_MENUS=1",
                                             "ZUMI_TEST_IN_CALL_CONTENT=1"};
    {
        std::vector<std::string> args = service.Arguments("bob", "bobpw");
        args.push_back("-auto_accept");
        bob.child = std::make_unique<Child>(bob.home, args, desktop.Environment(service, 65, common));
    }
    ASSERT_TRUE(WaitForText(bob.home.Log(), "Main window shown", 180s)) << bob.Log();
    {
        std::vector<std::string> extra = common;
        extra.insert(extra.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain});
        alice.child =
            std::make_unique<Child>(alice.home, service.Arguments("alice", "alicepw"), desktop.Environment(service, 66, extra));
    }
    rig.AddBot({.user = "carol", .colour = "00ff00", .tone = 600, .silent = true});
    ASSERT_TRUE(rig.WaitForBot("carol", [](const Json::Value& e) { return e["event"] == "signed-in"; }, 120s))
        << rig.Logs();
    // Once the call runs (the other's picture in the meeting window), the window's chat button
    // opens each one's chat with the other, the call's only other participant; the call's own
    // chat opens from the main window's more-options menu.
    for (Participant* p : {&alice, &bob}) {
        SCOPED_TRACE(p->name);
        const std::string other = p == &alice ? "bob" : "alice";
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string line = p->Meeting();
                return line.find("; chat at ") != std::string::npos && line.find("feed remote " + other + " at ") != std::string::npos &&
                       MeetingOthers(line) == 1;
            },
            240s))
            << p->Meeting() << "\n" << LastLinesOf(p->Log(), 60);
        ASSERT_TRUE(Press(display, *p, [&] { return p->Meeting(); }, "; chat at ",
                          [&] { return p->MainWindow().find("; open chat " + other) != std::string::npos; }))
            << p->Meeting() << "\n" << p->MainWindow() << "\n" << LastLinesOf(p->Log(), 40);
        if (p == &alice) KeepScreenshot(display, "in-call-chat-one-to-one-button-alice.png");
        ASSERT_TRUE(OpenInCallChatFromMoreOptions(display, p->child->Pid(), [&] { return p->MainWindow(); },
                                                  [&] { return p->Menus(); },
                                                  [&] { return p->Chat().find("In-call chat: shown") != std::string::npos; }))
            << p->MainWindow() << "\n" << p->Menus() << "\n" << p->Chat() << "\n" << LastLinesOf(p->Log(), 40);
    }

    // alice types a line: it reaches bob one-to-one, as hers.
    ASSERT_TRUE(TypeIntoChat(display, alice, "hello bob")) << alice.Chat();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return bob.Chat().find("[alice: icc") != std::string::npos && bob.Chat().find("text \"hello bob\"]") != std::string::npos; },
        60s))
        << bob.Chat() << "\n" << LastLinesOf(bob.Log(), 40);
    EXPECT_NE(bob.Log().find("XMPP: got 2-user group chat from alice"), std::string::npos) << LastLinesOf(bob.Log(), 40);

    // The stranger's lookalike goes first; bob's answer, typed after it, is the control.
    ASSERT_TRUE(rig.BotCommand("carol", "raw <message xmlns='jabber:client' to='alice@" + domain +
                                            "' type='chat' id='carol-1'><subject>chat from </subject>"
                                            "<body>stranger says hi</body></message>"));
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return alice.Log().find("Contact Security: Ignore in-call chat from carol@" + domain) != std::string::npos; },
        60s))
        << LastLinesOf(alice.Log(), 40);
    ASSERT_TRUE(TypeIntoChat(display, bob, "hi alice")) << bob.Chat();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return alice.Chat().find("[bob: icc") != std::string::npos && alice.Chat().find("text \"hi alice\"]") != std::string::npos; },
        60s))
        << alice.Chat() << "\n" << LastLinesOf(alice.Log(), 40);
    EXPECT_EQ(alice.Chat().find("stranger says hi"), std::string::npos) << alice.Chat();
    EXPECT_EQ(alice.Chat().find("carol"), std::string::npos) << alice.Chat();
    RaiseWindowsOf(display, alice.child->Pid());
    KeepScreenshot(display, "in-call-chat-one-to-one-alice.png");
    callrig::Quit(*alice.child);
    callrig::Quit(*bob.child);
}

// The meeting window's chat button brings the chats page forward: alice looks at her recent
// calls in the main window when she presses it, and her main window turns to her chat with
// bob, the call's only other participant. Control: bob, on his chats page, presses his and
// sees his with alice.
TEST(ZumiInCallChat, TheChatButtonTurnsTheMainWindowToTheChatFromAnotherPage) {
    confrig::ConferenceRig rig(ContactsRig({"alice", "bob"}));
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    XmppSignInService service(rig.prosody());
    const std::string domain = rig.prosody().domain();
    Participant bob("bob"), alice("alice");
    const std::vector<std::string> common = {"ZUMI_TEST_LOOPBACK_ICE=1", "ZUMI_TEST_MEETING_WINDOW=1",
                                             "ZUMI_TEST_RECENT_CALLS=1", "ZUMI_TEST_MENUS=1"};
    {
        std::vector<std::string> args = service.Arguments("bob", "bobpw");
        args.push_back("-auto_accept");
        bob.child = std::make_unique<Child>(bob.home, args, desktop.Environment(service, 67, common));
    }
    ASSERT_TRUE(WaitForText(bob.home.Log(), "Main window shown", 180s)) << bob.Log();
    {
        std::vector<std::string> extra = common;
        extra.insert(extra.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain});
        alice.child =
            std::make_unique<Child>(alice.home, service.Arguments("alice", "alicepw"), desktop.Environment(service, 68, extra));
    }
    for (Participant* p : {&alice, &bob}) {
        const std::string other = p == &alice ? "bob" : "alice";
        ASSERT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string line = p->Meeting();
                return line.find("; chat at ") != std::string::npos && line.find("feed remote " + other + " at ") != std::string::npos;
            },
            240s))
            << p->Meeting() << "\n" << LastLinesOf(p->Log(), 60);
    }
    // alice turns her main window to the recent calls. The meeting's window lies over the
    // main window's sidebar: the main window is raised above it first (from its title bar down
    // to the entry, which only the main window holds whole).
    const auto recent = [&] { return NewestLineWith(alice.Log(), "Recent calls:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return recent().find(" entry at ") != std::string::npos; }, 60s)) << recent();
    bool turned = false;
    for (int attempt = 0; attempt < 3 && !turned; ++attempt) {
        int x = 0, y = 0;
        ASSERT_TRUE(PointAfter(recent(), " entry at ", x, y)) << recent();
        const std::string meeting = alice.Meeting();
        int mx = 0, my = 0, mw = 0, mh = 0;
        ASSERT_TRUE(RectAfter(meeting, "shown at ", mx, my, mw, mh)) << meeting;
        const int top = std::min(y, my) - 40;
        RaiseWindowsOf(display, alice.child->Pid(), x - 2, top, 4, y - top + 2);
        ASSERT_TRUE(MovePointerTo(display, x, y) && ClickPointer(display));
        turned = callrig::WaitUntil([&] { return recent().find(" page none") == std::string::npos; }, 10s);
    }
    KeepScreenshot(display, "in-call-chat-recent-calls-alice.png");
    ASSERT_TRUE(turned) << recent() << "\n" << LastLinesOf(alice.Log(), 40);
    // Each presses the meeting window's chat button, that window raised over the main one (the
    // smallest of the program's windows that holds the button).
    for (Participant* p : {&bob, &alice}) {
        SCOPED_TRACE(p->name);
        const std::string other = p == &alice ? "bob" : "alice";
        ASSERT_TRUE(callrig::WaitUntil([&] { return MeetingOthers(p->Meeting()) == 1; }, 60s)) << p->Meeting();
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            int x = 0, y = 0;
            ASSERT_TRUE(PointAfter(p->Meeting(), "; chat at ", x, y)) << p->Meeting();
            RaiseWindowsOf(display, p->child->Pid(), x - 2, y - 2, 4, 4);
            ASSERT_TRUE(MovePointerTo(display, x, y) && ClickPointer(display));
            shown = callrig::WaitUntil([&] { return p->MainWindow().find("; open chat " + other) != std::string::npos; }, 10s);
        }
        ASSERT_TRUE(shown) << p->Meeting() << "\n" << p->MainWindow() << "\n" << LastLinesOf(p->Log(), 40);
    }
    EXPECT_TRUE(callrig::WaitUntil([&] { return recent().find(" page none") != std::string::npos; }, 30s)) << recent();
    RaiseWindowsOf(display, alice.child->Pid());
    KeepScreenshot(display, "in-call-chat-from-another-page-alice.png");
    callrig::Quit(*alice.child);
    callrig::Quit(*bob.child);
}

}  // namespace in_call_chat_test
