// The real zumi program's local API: a local program connects to the port published in
// ".app_port", hears "zumi status", a second program hears "already connected", and a quit
// ends the conversation. A link a second launch carries meanwhile is not dropped without a word.
//
// Local programs drive two real zumi through their local API, on the ports from ".app_port":
// alice's program (alice signed in by her command line) sends bob a chat, hears his answer,
// sets her status, which bob's client sees, adds and removes carol on her roster on Prosody,
// and calls bob; bob's program signs bob in itself and, with -api_call_control, decides
// alice's calls through the tickets it is sent. Each side hears the outcome as notifications.
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <gloox/jid.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <regex>
#include <json/writer.h>
#include <memory>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <vector>

#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

std::unique_ptr<zumi_test::ApiStream> ConnectApi(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return std::make_unique<zumi_test::ApiStream>(fd);
}

// A zumi that reaches the service and Prosody and signs nobody in.
std::vector<std::string> NotSignedIn(XmppSignInService& service, const xmpprig::ProsodyServer& prosody) {
    return {"-webapiBaseUrl", service.web.Url(""), "-xmpp_server_address",
            "127.0.0.1:" + std::to_string(prosody.c2sPort()), "-fixed_resource"};
}

TEST(ZumiTcpApi, LocalProgramIsGreetedAndASecondOneRefused) {
    // The greeting waits for the sign-in window to be ready, which needs the service.
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, NotSignedIn(service, prosody), service.Environment(3));
    ASSERT_TRUE(zumi.Started());
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
    ASSERT_GT(port, 0);

    auto client = ConnectApi(port);
    auto greeting = client->Next(1);
    ASSERT_EQ(greeting.size(), 1u) << client->Raw();
    EXPECT_EQ(greeting[0]["notification"], "zumi status");
    EXPECT_EQ(greeting[0]["logged in"], false);

    auto second = ConnectApi(port);
    auto refused = second->Next(1);
    ASSERT_EQ(refused.size(), 1u) << second->Raw();
    EXPECT_EQ(refused[0]["notification"], "already connected");
    EXPECT_TRUE(second->WaitClosed());

    // Before sign-in only the sign-in commands are carried out.
    client->Write("{\"type\":\"command\",\"command\":\"call\",\"target\":\"bob\"}");
    auto reply = client->Next(1);
    ASSERT_EQ(reply.size(), 1u) << client->Raw();
    EXPECT_EQ(reply[0]["error"], "Invalid command while not logged in (only login command available).");

    zumi.Signal(SIGTERM);
    EXPECT_TRUE(client->WaitClosed());
    const int status = zumi.Wait(20s);
    ASSERT_TRUE(WIFEXITED(status)) << status << zumi.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(log.find("ZumiNetworkLocalManager: not in this build"), std::string::npos);
    EXPECT_NE(log.find("Exit TCPClientSocketWorker .."), std::string::npos);
    // The accepting thread has its name in the watchdog's thread dumps.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(watchdog_register_thread: +\d+ / [0-9A-F]{4,} ==> NetworkLocalWorker)")))
        << LastLinesOf(log, 40);
}




// A link clicked while a local program holds the connection: the second launch cannot hand it
// over and says so; once the program has let go, the same link is handed over (the control).
TEST(ZumiTcpApi, ALinkThatCannotBeHandedOverWhileAProgramIsConnectedIsNotDroppedSilently) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home, NotSignedIn(service, prosody), service.Environment(49));
    ASSERT_TRUE(WaitForText(home.Log(), kReady)) << ReadLog(home.Log());
    const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
    ASSERT_GT(port, 0);
    // A link the running client reads and turns down at once (its key is too short): what
    // matters here is whether it arrives.
    const std::string link = "zumi:short-key?q=clicked";
    const std::string arrived = "webapi::handle_incoming_uri error";
    auto launch = [&](const std::string& log) {
        Child second(home, {"-uri", link}, service.Environment(49), log);
        const int status = second.Wait(60s);
        EXPECT_TRUE(WIFEXITED(status)) << status << second.Stderr();
        // The box, shown before the program's windows run, goes to the error output.
        return ReadLog(log) + second.Stderr();
    };
    {
        auto holder = ConnectApi(port);
        ASSERT_EQ(holder->Next(1).size(), 1u) << holder->Raw();
        const std::string said = launch(home.dir + "/busy.log");
        EXPECT_NE(said.find("The link could not be opened: Zumi is in use by another program on this computer."),
                  std::string::npos) << LastLinesOf(said, 40);
        EXPECT_EQ(ReadLog(home.Log()).find(arrived), std::string::npos);
    }
    ASSERT_TRUE(WaitForText(home.Log(), "Exit TCPClientSocketWorker ..", 30s)) << LastLinesOf(ReadLog(home.Log()), 40);
    const std::string handed = launch(home.dir + "/free.log");
    EXPECT_NE(handed.find("Sending URI key to 1st instance"), std::string::npos) << LastLinesOf(handed, 40);
    EXPECT_EQ(handed.find("is in use by another program"), std::string::npos);
    EXPECT_TRUE(WaitForText(home.Log(), arrived, 30s)) << LastLinesOf(ReadLog(home.Log()), 40);
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// One local program's connection, with what it has heard so far kept for the failure text.
class LocalProgram {
public:
    explicit LocalProgram(const Home& home) {
        const int port = std::atoi(ReadFile(home.Data(".app_port")).c_str());
        EXPECT_GT(port, 0);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        stream_ = std::make_unique<zumi_test::ApiStream>(fd);
    }
    void Command(Json::Value command) {
        command["type"] = "command";
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        stream_->Write(Json::writeString(builder, command));
    }
    void Write(const std::string& text) { stream_->Write(text); }
    // True once the program has ended the connection (bounded wait).
    bool WaitClosed(std::chrono::milliseconds limit = 60s) { return stream_->WaitClosed(limit); }
    // The first message not taken yet that `match` accepts (bounded wait); null when none came.
    Json::Value WaitFor(const std::function<bool(const Json::Value&)>& match, std::chrono::milliseconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < pending_.size(); ++i)
                if (match(pending_[i])) {
                    Json::Value found = pending_[i];
                    pending_.erase(pending_.begin() + static_cast<long>(i));
                    return found;
                }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Json::Value();
            for (auto& message : stream_->Next(1, left)) {
                heard_ += message.toStyledString();
                pending_.push_back(std::move(message));
            }
        }
    }
    Json::Value Notification(const std::string& name, std::chrono::milliseconds limit = 120s) {
        return WaitFor([&](const Json::Value& m) { return m["notification"] == name; }, limit);
    }
    Json::Value Reply(const std::string& command, std::chrono::milliseconds limit = 120s) {
        return WaitFor([&](const Json::Value& m) { return m["type"] == "response" && m["command"] == command; },
                       limit);
    }
    const std::string& Heard() const { return heard_; }

private:
    std::unique_ptr<zumi_test::ApiStream> stream_;
    std::vector<Json::Value> pending_;
    std::string heard_;
};

Json::Value Make(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value value(Json::objectValue);
    for (const auto& [name, member] : members) value[name] = member;
    return value;
}

bool RosterPush(const gloox::Tag& t, const std::string& jid, bool removed) {
    if (t.name() != "iq" || t.findAttribute("type") != "set") return false;
    const gloox::Tag* query = t.findChild("query", "xmlns", "jabber:iq:roster");
    const gloox::Tag* item = query ? query->findChild("item", "jid", jid) : nullptr;
    return item && (item->findAttribute("subscription") == "remove") == removed;
}

TEST(ZumiTcpApiDrive, ALocalProgramChatsSetsTheStatusAndEditsTheRoster) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {{"carol", "Carol-Pw-9"}, {"dave", "Dave-Pw-9"}});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);

    Home aliceHome;
    std::vector<std::string> aliceArgs = service.Arguments("alice", "Alice-Pw-9");
    aliceArgs.push_back("-tcp_api");
    Child aliceZumi(aliceHome, aliceArgs, service.Environment(61));
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Main window shown", 180s)) << ReadLog(aliceHome.Log());
    LocalProgram alice(aliceHome);
    const Json::Value status = alice.Notification("zumi status");
    ASSERT_FALSE(status.isNull()) << alice.Heard();
    EXPECT_EQ(status["logged in"], true);
    EXPECT_EQ(status["username"], "alice");

    // A chat each way, and alice's status as bob's client sees it; this client of bob's signs
    // out before the calls, which would otherwise ring it too.
    {
    xmpprig::XmppTestClient bobDesk(prosody, "bob", "desk");
    // With the chat open, the program's text shows in it as one of alice's own.
    alice.Command(Make({{"command", "open chat"}, {"target", "bob"}}));
    EXPECT_EQ(alice.Reply("bob")["success"], true) << alice.Heard();  // its "command" names the target
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Single chat loading history for user", 60s)) << ReadLog(aliceHome.Log());
    alice.Command(Make({{"command", "send text"}, {"target", "bob"}, {"text", "hello from a local program"}}));
    EXPECT_EQ(alice.Reply("send text")["success"], true) << alice.Heard();
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "Single chat: received message ", 60s)) << ReadLog(aliceHome.Log());
    auto chat = bobDesk.WaitFor(
        [](const gloox::Tag& t) {
            const gloox::Tag* body = t.findChild("body");
            return t.name() == "message" && body && body->cdata() == "hello from a local program";
        },
        60s);
    ASSERT_TRUE(chat) << ReadLog(aliceHome.Log());
    EXPECT_EQ(gloox::JID(chat->findAttribute("from")).bare(), "alice@" + domain);
    bobDesk.SendXml("<message type='chat' to='alice@" + domain + "'><body>hello back</body></message>");
    const Json::Value received = alice.Notification("text received", 60s);
    EXPECT_EQ(received["from"], "bob") << alice.Heard();
    EXPECT_EQ(received["text"], "hello back");

    // Busy, as bob's client sees it.
    alice.Command(Make({{"command", "change status"}, {"status", "Busy"}}));
    EXPECT_EQ(alice.Reply("change status")["success"], true) << alice.Heard();
    EXPECT_EQ(alice.Notification("local status change", 30s)["status"], "Busy") << alice.Heard();
    EXPECT_TRUE(bobDesk.WaitFor(
        [&](const gloox::Tag& t) {
            const gloox::Tag* show = t.findChild("show");
            return t.name() == "presence" && gloox::JID(t.findAttribute("from")).bare() == "alice@" + domain &&
                   show && show->cdata() == "dnd";
        },
        60s))
        << ReadLog(aliceHome.Log());
    }

    // carol on alice's roster and off it again, as the server's roster pushes show.
    xmpprig::XmppTestClient probe(prosody, "alice", "probe");
    probe.SendXml("<iq type='get' id='roster-1'><query xmlns='jabber:iq:roster'/></iq>");
    ASSERT_TRUE(probe.WaitForAnswer("roster-1", 30s));
    // An account typed in other letters than the server's roster gives it back in names that
    // same contact, for the add's answer and for the removal (dave), as it does typed as given
    // (carol).
    const struct {
        const char* account;
        const char* added;
        const char* removed;
    } kTyped[] = {{"carol", "carol", "carol"}, {"dave", "Dave", "DAVE"}};
    for (const auto& typed : kTyped) {
        SCOPED_TRACE(typed.added);
        const std::string contact = std::string(typed.account) + "@" + domain;
        alice.Command(Make({{"command", "add user to ab"}, {"target", typed.added}, {"group", "Friends"}}));
        const Json::Value added = alice.Reply("add user to ab");
        EXPECT_EQ(added["success"], true) << alice.Heard();
        EXPECT_TRUE(added["status"].isString()) << alice.Heard();
        EXPECT_TRUE(probe.WaitFor([&](const gloox::Tag& t) { return RosterPush(t, contact, false); }, 60s))
            << ReadLog(aliceHome.Log());
        alice.Command(Make({{"command", "remove user from ab"}, {"target", typed.removed}}));
        EXPECT_EQ(alice.Reply("remove user from ab")["success"], true) << alice.Heard();
        EXPECT_TRUE(probe.WaitFor([&](const gloox::Tag& t) { return RosterPush(t, contact, true); }, 60s))
            << ReadLog(aliceHome.Log());
    }

    callrig::Quit(aliceZumi);
}

// A local program's "start group chat" makes a room of the name it gives on the server's group
// chat host and invites the members it names, as the invited member's own client receives it;
// without members it is refused. Its "leave group chat" of that room is answered, and its
// "archive group chat" takes a room the user is a member of off the recent chats. The program
// hears each room attached, archived and left by the room's address.
TEST(ZumiTcpApiDrive, ALocalProgramStartsAGroupChatWhoseMemberIsInvited) {
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"},
         .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                        "  test_mucsub_create_rooms = true", "  muc_room_locking = false"}});
    // bob's room "lunch_chat" (a subscription makes it; a chat room's name ends so), with alice
    // a subscribed member: her rooms at sign-in hold it, and so do her recent chats.
    xmpprig::XmppTestClient bobDesk(prosody, "bob", "desk");
    const std::string lunch = "lunch_chat@conference." + prosody.domain();
    for (const std::string& iq :
         {"<iq type='set' id='r1' to='" + lunch + "'><subscribe xmlns='urn:xmpp:mucsub:0' nick='bob'>"
          "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>",
          "<iq type='set' id='r2' to='" + lunch + "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
          "<item affiliation='member' jid='alice@" + prosody.domain() + "'/></query></iq>",
          "<iq type='set' id='r3' to='" + lunch + "'><subscribe xmlns='urn:xmpp:mucsub:0' jid='alice@" +
              prosody.domain() + "' nick='alice'><event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>"}) {
        bobDesk.SendXml(iq);
        const auto answer = bobDesk.WaitForAnswer(iq.substr(iq.find("id='") + 4, 2));
        ASSERT_TRUE(answer && answer->findAttribute("type") == "result") << iq << prosody.Log();
    }
    XmppSignInService service(prosody);
    Home aliceHome;
    std::vector<std::string> aliceArgs = service.Arguments("alice", "Alice-Pw-9");
    aliceArgs.push_back("-tcp_api");
    Child aliceZumi(aliceHome, aliceArgs, service.Environment(55));
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Main window shown", 180s)) << ReadLog(aliceHome.Log());
    LocalProgram alice(aliceHome);
    ASSERT_FALSE(alice.Notification("zumi status").isNull()) << alice.Heard();

    alice.Command(Make({{"command", "start group chat"}, {"group chat id", "Planning"}}));
    EXPECT_EQ(alice.Reply("start group chat")["success"], false) << alice.Heard();
    Json::Value members(Json::arrayValue);
    members.append("bob");
    alice.Command(Make({{"command", "start group chat"}, {"group chat id", "Planning"}, {"participants", members}}));
    EXPECT_EQ(alice.Reply("start group chat")["success"], true) << alice.Heard();
    const auto invitation = bobDesk.WaitFor(
        [](const gloox::Tag& t) {
            const gloox::Tag* x = t.findChild("x", "xmlns", "http://jabber.org/protocol/muc#user");
            return t.name() == "message" && x && x->findChild("invite");
        },
        60s);
    ASSERT_TRUE(invitation) << ReadLog(aliceHome.Log());
    const gloox::JID room(invitation->findAttribute("from"));
    EXPECT_EQ(room.server(), "conference." + prosody.domain());
    EXPECT_FALSE(room.username().empty());
    // The program hears of the room it made by the room's address, which the reply leaves out.
    const auto groupNotice = [&](const std::string& name, const std::string& jid) {
        return alice.WaitFor([&](const Json::Value& m) { return m["notification"] == name && m["groupJid"] == jid; },
                             60s);
    };
    EXPECT_FALSE(groupNotice("group_chat_started", room.bare()).isNull()) << alice.Heard();

    // "archive group chat" takes bob's room off the recent chats, once: a room never listed
    // (the control) and the room archived already are refused alike. The room list at sign-in
    // puts the room there (by its name, "lunch") before it logs the rooms it holds.
    const auto archive = [&](const std::string& id) {
        alice.Command(Make({{"command", "archive group chat"}, {"group chat id", id}}));
        return alice.Reply("archive group chat");
    };
    const Json::Value unknown = archive("never_listed");
    EXPECT_EQ(unknown["success"], false) << alice.Heard();
    EXPECT_EQ(unknown["error"], "Group chat does not exist in recent chat.") << alice.Heard();
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "mucsub chat room name: lunch", 60s)) << ReadLog(aliceHome.Log());
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "DoHandleChatRoomList: subscribed rooms count=", 60s))
        << ReadLog(aliceHome.Log());
    EXPECT_EQ(archive("lunch")["success"], true) << alice.Heard() << ReadLog(aliceHome.Log());
    EXPECT_FALSE(groupNotice("group_chat_archived", lunch).isNull()) << alice.Heard();
    const Json::Value again = archive("lunch");
    EXPECT_EQ(again["success"], false) << alice.Heard();
    EXPECT_EQ(again["error"], "Group chat does not exist in recent chat.") << alice.Heard();

    // The program names a room as the user sees it, without the address's "_chat" ending.
    const std::string roomName = room.username().substr(0, room.username().rfind("_chat"));
    alice.Command(Make({{"command", "leave group chat"}, {"group chat id", roomName}}));
    EXPECT_EQ(alice.Reply("leave group chat")["success"], true) << alice.Heard();
    EXPECT_FALSE(groupNotice("group_chat_left", room.bare()).isNull()) << alice.Heard();
    // Neither the refused archiving nor any other room was told as archived.
    EXPECT_TRUE(alice.WaitFor([](const Json::Value& m) { return m["notification"] == "group_chat_archived"; }, 1s)
                    .isNull())
        << alice.Heard();
    callrig::Quit(aliceZumi);
}

// A local program's "show stats" opens the statistics window; once the web service's switch
// has not turned it off, the command succeeds and the window shows.
TEST(ZumiTcpApiDrive, ShowStatsOpensTheStatisticsWindow) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {});
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-tcp_api");
    std::vector<std::string> env = service.Environment(64);
    env.push_back("ZUMI_TEST_MENUS=1");
    Child zumi(home, args, env);
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << ReadLog(home.Log());
    LocalProgram program(home);
    ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();
    EXPECT_TRUE(WaitForText(home.Log(), "Statistics window: none", 30s));
    program.Command(Make({{"command", "show stats"}}));
    EXPECT_EQ(program.Reply("show stats")["success"], true) << program.Heard();
    EXPECT_TRUE(WaitForText(home.Log(), "Statistics window: at ", 60s)) << ReadLog(home.Log());
    callrig::Quit(zumi);
}

// A sign-out leaves none of the session's windows behind: the statistics window a local
// program opened is gone once the session has ended (it was there until the sign-out).
TEST(ZumiTcpApiDrive, ASignOutClosesTheStatisticsWindowOfTheSession) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {});
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-tcp_api");
    std::vector<std::string> env = service.Environment(167);
    env.push_back("ZUMI_TEST_MENUS=1");
    Child zumi(home, args, env);
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << ReadLog(home.Log());
    LocalProgram program(home);
    ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();
    program.Command(Make({{"command", "show stats"}}));
    EXPECT_EQ(program.Reply("show stats")["success"], true) << program.Heard();
    ASSERT_TRUE(WaitForText(home.Log(), "Statistics window: at ", 60s)) << ReadLog(home.Log());
    program.Command(Make({{"command", "logout"}}));
    EXPECT_EQ(program.Reply("logout")["success"], true) << program.Heard();
    ASSERT_TRUE(WaitForText(home.Log(), "Setting SessionEnded event", 60s)) << ReadLog(home.Log());
    EXPECT_TRUE(WaitForLastState(home.Log(), "Statistics window:", " none", 30s))
        << NewestLineWith(ReadLog(home.Log()), "Statistics window:");
    callrig::Quit(zumi);
}

// "debug" sent to the demo contact writes the peer connection table to the log; the same text
// to anyone else, and any other text to the demo contact, do not.
TEST(ZumiTcpApiDrive, DebugSentToTheDemoContactWritesTheConnectionTable) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {});
    XmppSignInService service(prosody);
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-tcp_api");
    Child zumi(home, args, service.Environment(59));
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << ReadLog(home.Log());
    LocalProgram program(home);
    ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();
    const char* kDump = "=====ZumiNetwork debug dump=====";
    const struct {
        const char* target;
        const char* text;
    } sends[] = {{"bob", "debug"}, {"echo-demo@zumi.com", "hello"}, {"echo-demo@zumi.com", "debug"}};
    for (const auto& send : sends) {
        program.Command(Make({{"command", "send text"}, {"target", send.target}, {"text", send.text}}));
        EXPECT_EQ(program.Reply("send text")["success"], true) << program.Heard();
    }
    ASSERT_TRUE(WaitForText(home.Log(), kDump, 60s)) << LastLinesOf(ReadLog(home.Log()), 40);
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(callrig::Count(log, kDump), 1u) << LastLinesOf(log, 40);
    // Both of its tables, after the three sends were logged.
    const size_t dump = log.find(kDump);
    EXPECT_NE(log.find("===== Dumping cxnIdTable by name ======", dump), std::string::npos) << LastLinesOf(log, 40);
    EXPECT_EQ(callrig::Count(log.substr(0, dump), "XMPP: SendChat to "), 3u) << LastLinesOf(log, 40);
    callrig::Quit(zumi);
}

// alice's zumi is signed in by its command line; bob's program signs bob in and decides his
// incoming calls, and alice's program hears how her calls went. bob's program hears his call's
// window and audio come and go, its "start window" brings his call's video forward only in a
// call, and it records the call into a file; alice's zumi takes bob's call by itself, and her program hears it.
TEST(ZumiTcpApiDrive, ALocalProgramSignsInAndDecidesCallsThroughTickets) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({});
    XmppSignInService service(prosody);

    Home aliceHome;
    std::vector<std::string> aliceArgs = service.Arguments("alice", "Alice-Pw-9");
    aliceArgs.push_back("-tcp_api");
    aliceArgs.push_back("-auto_accept");  // takes the last call, bob's, by itself
    Child aliceZumi(aliceHome, aliceArgs, service.Environment(63));
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Main window shown", 180s)) << ReadLog(aliceHome.Log());
    LocalProgram alice(aliceHome);
    ASSERT_FALSE(alice.Notification("zumi status").isNull()) << alice.Heard();

    Home bobHome;
    std::vector<std::string> bobArgs = {"-webapiBaseUrl", service.web.Url(""), "-xmpp_server_address",
                                        "127.0.0.1:" + std::to_string(prosody.c2sPort()), "-fixed_resource",
                                        "-tcp_api", "-api_call_control"};
    std::vector<std::string> bobEnv = service.Environment(62);
    bobEnv.push_back("ZUMI_TEST_MENUS=1");  // the main window's page in the log
    Child bobZumi(bobHome, bobArgs, bobEnv);
    ASSERT_TRUE(WaitForText(bobHome.Log(), kReady, 120s)) << ReadLog(bobHome.Log());
    ASSERT_TRUE(callrig::WaitUntil([&] { return !ReadFile(bobHome.Data(".app_port")).empty(); }, 60s));
    LocalProgram bob(bobHome);
    const Json::Value bobStatus = bob.Notification("zumi status");
    ASSERT_FALSE(bobStatus.isNull()) << bob.Heard() << ReadLog(bobHome.Log());
    EXPECT_EQ(bobStatus["logged in"], false);
    EXPECT_EQ(bobStatus["ready for login"], true);
    EXPECT_EQ(bobStatus["api call control"], true);
    bob.Command(Make({{"command", "login"}, {"username", "bob"}, {"password", "Bob-Pw-9"}}));
    EXPECT_EQ(bob.Reply("login")["success"], true) << bob.Heard();
    EXPECT_EQ(bob.Notification("login successful")["username"], "bob") << bob.Heard() << ReadLog(bobHome.Log());
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 120s)) << ReadLog(bobHome.Log());
    // "start window" out of a call shows the address book and leaves the video windows be.
    const std::string videoForward = "GuiRestoreLocalVideoWindow passing to ZumiMeetingUserUIService";
    const auto mainWindowPage = [&] { return NewestLineWith(ReadLog(bobHome.Log()), "Main window: page"); };
    EXPECT_TRUE(callrig::WaitUntil([&] { return mainWindowPage().find("Main window: page chats ") != std::string::npos; }, 30s))
        << mainWindowPage();
    bob.Command(Make({{"command", "start window"}, {"target", "bob"}}));
    EXPECT_EQ(bob.Reply("start window")["success"], true) << bob.Heard();
    EXPECT_TRUE(callrig::WaitUntil([&] { return mainWindowPage().find("Main window: page contacts ") != std::string::npos; }, 30s))
        << mainWindowPage();

    // A call that bob's program accepts (naming the caller in capitals), then hangs up.
    alice.Command(Make({{"command", "call"}, {"target", "bob"}}));
    EXPECT_EQ(alice.Reply("call")["success"], true) << alice.Heard();
    const Json::Value pending = bob.Notification("call pending", 90s);
    ASSERT_FALSE(pending.isNull()) << bob.Heard() << ReadLog(bobHome.Log()) << ReadLog(aliceHome.Log());
    EXPECT_EQ(pending["target"], "alice");
    EXPECT_EQ(pending["ticket"], "0");
    bob.Command(Make({{"command", "accept"}, {"ticket", "0"}, {"target", "Alice"}}));
    EXPECT_EQ(bob.Reply("accept")["success"], true) << bob.Heard();
    EXPECT_EQ(alice.Notification("call accepted", 60s)["target"], "bob")
        << alice.Heard() << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
    ASSERT_TRUE(callrig::WaitUntil([&] { return callrig::EstablishedWith(ReadLog(bobHome.Log()), "alice") >= 1; }, 60s))
        << ReadLog(bobHome.Log());
    // bob's program hears that alice's window is there and that his voice goes to her.
    EXPECT_FALSE(bob.WaitFor([](const Json::Value& m) { return m["notification"] == "window ready" && m["target"] == "alice"; },
                             60s)
                     .isNull())
        << bob.Heard() << ReadLog(bobHome.Log());
    const Json::Value audioStart = bob.Notification("audio sending start", 60s);
    EXPECT_EQ(audioStart["user"], "alice") << bob.Heard() << ReadLog(bobHome.Log());
    EXPECT_EQ(audioStart["send method"], "webrtc") << bob.Heard();
    // In the call, "start window" brings the call's own video forward too.
    EXPECT_EQ(callrig::Count(ReadLog(bobHome.Log()), videoForward), 0u) << ReadLog(bobHome.Log());
    bob.Command(Make({{"command", "start window"}, {"target", "bob"}}));
    EXPECT_EQ(bob.Reply("start window")["success"], true) << bob.Heard();
    EXPECT_TRUE(callrig::WaitForCount(bobHome.Log(), videoForward, 1, 30s)) << ReadLog(bobHome.Log());
    EXPECT_TRUE(WaitForText(bobHome.Log(), "GuiRestoreLocalVideoWindow 1", 30s)) << ReadLog(bobHome.Log());
    // bob's program records the call: alice's voice goes into a file of her own; a second start
    // and a stop with nothing recording are refused.
    const auto answer = [&](Json::Value command) {
        const std::string name = command["command"].asString();
        bob.Command(std::move(command));
        return bob.Reply(name);
    };
    EXPECT_EQ(answer(Make({{"command", "stop record"}}))["error"], "Not recording.") << bob.Heard();
    const std::string recordingBase = bobHome.Data("the call");
    EXPECT_EQ(answer(Make({{"command", "start record"}, {"filename", recordingBase + ".wav"}}))["success"], true)
        << bob.Heard() << ReadLog(bobHome.Log());
    EXPECT_EQ(answer(Make({{"command", "start record"}}))["error"], "Already recording.") << bob.Heard();
    EXPECT_TRUE(WaitForText(bobHome.Log(), "ZumiAudioService::StartRecord UID(", 30s)) << ReadLog(bobHome.Log());
    EXPECT_EQ(answer(Make({{"command", "stop record"}}))["success"], true) << bob.Heard();
    // The stop completes the file (its header at least: this rig's calls carry no sound).
    const std::string recorded = recordingBase + "_alice.wav";
    EXPECT_TRUE(callrig::WaitUntil([&] { return ReadFile(recorded).size() >= 44; }, 30s)) << ReadLog(bobHome.Log());
    EXPECT_EQ(answer(Make({{"command", "stop record"}}))["error"], "Not recording.") << bob.Heard();
    bob.Command(Make({{"command", "hangup"}, {"target", "alice"}}));
    EXPECT_EQ(bob.Reply("hangup")["success"], true) << bob.Heard();
    const Json::Value audioStop = bob.Notification("audio sending stop", 60s);
    EXPECT_EQ(audioStop["user"], "alice") << bob.Heard() << ReadLog(bobHome.Log());
    EXPECT_FALSE(audioStop.isMember("send method")) << bob.Heard();
    const Json::Value ended = alice.Notification("call ended", 60s);
    EXPECT_EQ(ended["target"], "bob") << alice.Heard();
    EXPECT_EQ(ended["reason"], "Other party hung up") << alice.Heard();

    // A call that bob's program declines, once alice's side has left the first call's meeting
    // (a call placed while that meeting is still being left is withdrawn with it).
    ASSERT_TRUE(callrig::WaitForCount(aliceHome.Log(), "Call local media: camera feeds and the local window stopped", 1,
                                      60s))
        << ReadLog(aliceHome.Log());
    alice.Command(Make({{"command", "call"}, {"target", "bob"}}));
    EXPECT_EQ(alice.Reply("call")["success"], true) << alice.Heard();
    const Json::Value again = bob.Notification("call pending", 60s);
    ASSERT_FALSE(again.isNull()) << alice.Heard() << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
    EXPECT_EQ(again["ticket"], "1");
    bob.Command(Make({{"command", "decline"}, {"ticket", 1}, {"target", "alice"}}));
    EXPECT_EQ(bob.Reply("decline")["success"], true) << bob.Heard();
    EXPECT_TRUE(WaitForText(bobHome.Log(), "the local API client rejects the call of ", 60s))
        << ReadLog(bobHome.Log());
    const Json::Value declined = alice.Notification("call declined", 60s);
    EXPECT_EQ(declined["target"], "bob") << alice.Heard() << ReadLog(aliceHome.Log());
    EXPECT_EQ(declined["reason"], "Target user declined the call.") << alice.Heard();
    // The calls' ends name the other party, never the user herself.
    EXPECT_TRUE(alice.WaitFor([](const Json::Value& m) { return m["notification"] == "call ended" && m["target"] == "alice"; },
                              0ms)
                    .isNull())
        << alice.Heard();
    // alice's calls were all answered by bob: nothing of hers was taken automatically.
    EXPECT_TRUE(alice.Notification("call auto-accepted", 0ms).isNull()) << alice.Heard();

    // bob's program calls alice, whose zumi takes the call by itself and tells her program so.
    ASSERT_TRUE(callrig::WaitForCount(aliceHome.Log(), "Call local media: camera feeds and the local window stopped", 1,
                                      60s))
        << ReadLog(aliceHome.Log());
    bob.Command(Make({{"command", "call"}, {"target", "alice"}}));
    EXPECT_EQ(bob.Reply("call")["success"], true) << bob.Heard();
    EXPECT_EQ(alice.Notification("call auto-accepted", 90s)["target"], "bob")
        << alice.Heard() << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());

    callrig::Quit(bobZumi);
    callrig::Quit(aliceZumi);
}

// What a local program sends reaches the log without its secrets: a password holding "}"
// reads whole (dave signs in with it) and never shows, nor does an unknown command's token or
// key, while the command's name does. A text a hundred thousand brackets deep, or of a
// million bytes, is refused with its cause, and the session answers the next command.
TEST(ZumiTcpApiDrive, RequestsReachTheLogWithoutTheirSecrets) {
    const std::string password = "Da}ve-Pw-Secret-9", token = "Tok-Secret-77", key = "Key-Secret-55";
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {{"dave", password}});
    XmppSignInService service(prosody);
    Home home;
    Child zumi(home,
               {"-webapiBaseUrl", service.web.Url(""), "-xmpp_server_address",
                "127.0.0.1:" + std::to_string(prosody.c2sPort()), "-fixed_resource", "-tcp_api"},
               service.Environment(66));
    ASSERT_TRUE(WaitForText(home.Log(), kReady, 120s)) << ReadLog(home.Log());
    ASSERT_TRUE(callrig::WaitUntil([&] { return !ReadFile(home.Data(".app_port")).empty(); }, 60s));
    LocalProgram program(home);
    ASSERT_EQ(program.Notification("zumi status")["ready for login"], true) << program.Heard();

    program.Command(Make({{"command", "login"}, {"username", "dave"}, {"password", password}}));
    EXPECT_EQ(program.Reply("login")["success"], true) << program.Heard();
    EXPECT_EQ(program.Notification("login successful")["username"], "dave") << program.Heard() << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 120s)) << ReadLog(home.Log());

    program.Command(Make({{"command", "frobnicate"}, {"token", token}, {"session_key", key}, {"target", "bob"}}));
    EXPECT_EQ(program.Reply("frobnicate")["error"], "Message command not recognized.") << program.Heard();
    // A password cut short by a "}" of its own in a text that is not JSON: the program hears why
    // and the connection ends (where the next message would begin is unknown).
    program.Write("{\"command\":\"login\",\"password\":\"" + password + "\" 5}");
    EXPECT_EQ(program.Reply("")["error"], "Unable to parse JSON") << program.Heard();
    EXPECT_TRUE(program.WaitClosed()) << program.Heard();

    size_t exits = 1;
    const struct {
        const char* name;
        std::string text;
        const char* logged;
    } outsized[] = {
        // The framing takes at most 10,000 bytes before a "}", so the deepest text it passes on
        // is a few thousand brackets deep.
        {"deep", "{\"command\":\"get zumi status\",\"a\":" + std::string(9000, '[') + "}", "JSON nesting deeper than"},
        {"hundred thousand deep", "{\"a\":" + std::string(100000, '[') + "}", "Too much data accumulated"},
        {"a million bytes", "{\"command\":\"get zumi status\",\"a\":\"" + std::string(1000000, 'x') + "\"}",
         "Too much data accumulated"},
    };
    for (const auto& row : outsized) {
        SCOPED_TRACE(row.name);
        // Each row on a connection of its own: the one before has ended.
        ASSERT_TRUE(callrig::WaitUntil(
            [&] { return callrig::Count(ReadLog(home.Log()), "Exit TCPClientSocketWorker ..") >= exits; }, 60s));
        LocalProgram next(home);
        ASSERT_FALSE(next.Notification("zumi status").isNull()) << next.Heard();
        const size_t before = callrig::Count(ReadLog(home.Log()), row.logged);
        next.Write(row.text);
        EXPECT_TRUE(callrig::WaitForCount(home.Log(), row.logged, before + 1, 60s)) << ReadLog(home.Log());
        // That connection ends; the session goes on: a new one is answered, signed in.
        EXPECT_TRUE(next.WaitClosed()) << next.Heard();
        ++exits;
    }
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return callrig::Count(ReadLog(home.Log()), "Exit TCPClientSocketWorker ..") >= exits; }, 60s));
    LocalProgram after(home);
    after.Command(Make({{"command", "get zumi status"}}));
    EXPECT_EQ(after.Reply("get zumi status")["success"], true) << after.Heard();
    EXPECT_EQ(after.Notification("zumi status", 60s)["logged in"], true) << after.Heard();

    callrig::Quit(zumi);
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("Unrecognized message received from API client"), std::string::npos) << log;
    EXPECT_NE(log.find("frobnicate"), std::string::npos);
    EXPECT_NE(log.find("\"login\""), std::string::npos);
    for (const std::string& secret : {password, std::string("ve-Pw-Secret-9"), token, key})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << NewestLineWith(log, secret);
}

}  // namespace

namespace {

// The X server's window tree, one line a window with its geometry.
std::string WindowTree(const std::string& display) {
    std::string out;
    if (FILE* pipe = popen(("DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace

// A local program shares alice's whole desktop and hears the share start and end, places her
// own video window, changes her camera's rate and opens the settings window, all through the
// commands of the real program on its own X server.
TEST(ZumiTcpApiDrive, ALocalProgramSharesTheDesktopPlacesTheVideoAndOpensTheSetUp) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {});
    XmppSignInService service(prosody);
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-tcp_api");
    Child zumi(home, args, desktop.Environment(service, 65, {}));
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << ReadLog(home.Log());
    LocalProgram program(home);
    ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();

    program.Command(Make({{"command", "share desktop"}, {"share", true}}));
    EXPECT_EQ(program.Reply("share desktop")["success"], true) << program.Heard();
    const Json::Value started = program.Notification("appshare started", 60s);
    ASSERT_FALSE(started.isNull()) << program.Heard() << ReadLog(home.Log());
    EXPECT_EQ(started["caller"], "alice");
    EXPECT_GE(started["session"].asInt(), 17);
    program.Command(Make({{"command", "share desktop"}, {"share", true}}));
    EXPECT_EQ(program.Reply("share desktop")["error"], "Desktop already shared.") << program.Heard();
    program.Command(Make({{"command", "share desktop"}, {"share", false}}));
    EXPECT_EQ(program.Reply("share desktop")["success"], true) << program.Heard();
    const Json::Value ended = program.Notification("appshare ended", 60s);
    ASSERT_FALSE(ended.isNull()) << program.Heard() << ReadLog(home.Log());
    EXPECT_EQ(ended["session"], started["session"]);
    // Nothing shared now: false starts nothing.
    program.Command(Make({{"command", "share desktop"}, {"share", false}}));
    EXPECT_EQ(program.Reply("share desktop")["success"], true) << program.Heard();
    EXPECT_TRUE(program.Notification("appshare started", 3s).isNull()) << program.Heard();

    // Her own video window made and put where the program says.
    program.Command(Make({{"command", "display window"},
                          {"target", "alice"},
                          {"show", 1},
                          {"xcoord", 40},
                          {"ycoord", 70},
                          {"width", 480},
                          {"height", 360}}));
    EXPECT_EQ(program.Reply("display window")["success"], true) << program.Heard();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] { return WindowTree(desktop.x.display()).find("480x360+40+70") != std::string::npos; }, 60s))
        << WindowTree(desktop.x.display());
    program.Command(Make({{"command", "display window"}, {"target", "zed"}, {"show", 1}}));
    EXPECT_EQ(program.Reply("display window")["error"], "Couldn't find userID or GUI handle.") << program.Heard();

    program.Command(Make({{"command", "set video"}, {"fps", "12"}}));
    EXPECT_EQ(program.Reply("set video")["success"], true) << program.Heard();
    // The audio dialog is the audio and video settings window: the Settings page, which the
    // camera selection service then holds open (by its preview window's id).
    program.Command(Make({{"command", "show dialog"}, {"dialog", "audio"}}));
    EXPECT_EQ(program.Reply("show dialog")["success"], true) << program.Heard();
    EXPECT_TRUE(WaitForText(home.Log(), "OpenAVSetupWindow: settings window ", 60s)) << ReadLog(home.Log());
    EXPECT_EQ(ReadLog(home.Log()).find("OpenAVSetupWindow: settings window -1"), std::string::npos)
        << "no settings window opened\n" << NewestLineWith(ReadLog(home.Log()), "OpenAVSetupWindow:");
    callrig::Quit(zumi);
}

// A camera muted by a local program stays muted into the next run: the mute is the first
// camera's flag in the saved settings, and the next session starts with the own video muted.
// The first run, before the mute, is the control.
TEST(ZumiTcpApiDrive, ACameraMutedThroughTheApiStartsMutedInTheNextRun) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {});
    XmppSignInService service(prosody);
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-tcp_api");
    const std::string startsMuted = "the own video starts muted";
    const std::string first = home.dir + "/zumi-1.log", second = home.dir + "/zumi-2.log";
    {
        Child zumi(home, args, desktop.Environment(service, 163, {}), first);
        ASSERT_TRUE(WaitForText(first, "Main window shown", 180s)) << ReadLog(first);
        EXPECT_EQ(ReadLog(first).find(startsMuted), std::string::npos);
        LocalProgram program(home);
        ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();
        program.Command(Make({{"command", "set video"}, {"mute", true}}));
        EXPECT_EQ(program.Reply("set video")["success"], true) << program.Heard();
        ASSERT_TRUE(WaitForText(first, "zumiApplyLocalVideoMute 1", 60s)) << ReadLog(first);
        callrig::Quit(zumi);
    }
    Child zumi(home, args, desktop.Environment(service, 163, {}), second);
    ASSERT_TRUE(WaitForText(second, "Main window shown", 180s)) << ReadLog(second);
    EXPECT_TRUE(WaitForText(second, startsMuted, 60s)) << ReadLog(second);
    callrig::Quit(zumi);
}

// With one-click mute-all the own video starts as the user last muted all cameras, not as the
// first camera's own setting has it: a camera a local program switched off in an earlier run
// (which alone would start the next run muted, the control above) does not mute a run started
// with "-one_click_mute_all_videos", in which nothing muted all cameras yet; a mute of all
// through the local API then takes, and the run after it starts with every camera muted.
TEST(ZumiTcpApiDrive, WithOneClickMuteAllTheOwnVideoStartsAsAllCamerasWereLastMuted) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {});
    XmppSignInService service(prosody);
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-tcp_api");
    const std::string first = home.dir + "/zumi-1.log", second = home.dir + "/zumi-2.log",
                      third = home.dir + "/zumi-3.log";
    {
        Child zumi(home, args, desktop.Environment(service, 168, {}), first);
        ASSERT_TRUE(WaitForText(first, "Main window shown", 180s)) << ReadLog(first);
        LocalProgram program(home);
        ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();
        program.Command(Make({{"command", "set video"}, {"mute", true}}));
        EXPECT_EQ(program.Reply("set video")["success"], true) << program.Heard();
        ASSERT_TRUE(WaitForText(first, "zumiApplyLocalVideoMute 1 (one click mute all 0)", 60s)) << ReadLog(first);
        callrig::Quit(zumi);
    }
    args.push_back("-one_click_mute_all_videos");
    const std::string atStart = "ZumiStartSession(): one click mute all: local video mute at start ";
    {
        Child zumi(home, args, desktop.Environment(service, 168, {}), second);
        ASSERT_TRUE(WaitForText(second, atStart, 180s)) << ReadLog(second);
        EXPECT_NE(NewestLineWith(ReadLog(second), atStart).find(atStart + "0"), std::string::npos)
            << NewestLineWith(ReadLog(second), atStart);
        EXPECT_EQ(ReadLog(second).find("the own video starts muted"), std::string::npos) << ReadLog(second);
        LocalProgram program(home);
        ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();
        program.Command(Make({{"command", "set video"}, {"mute", true}}));
        EXPECT_EQ(program.Reply("set video")["success"], true) << program.Heard();
        EXPECT_TRUE(WaitForText(second, "zumiApplyLocalVideoMute 1 (one click mute all 1)", 60s)) << ReadLog(second);
        callrig::Quit(zumi);
    }
    // The mute of all cameras outlives the program: the next run starts with them muted.
    Child zumi(home, args, desktop.Environment(service, 168, {}), third);
    ASSERT_TRUE(WaitForText(third, atStart, 180s)) << ReadLog(third);
    EXPECT_NE(NewestLineWith(ReadLog(third), atStart).find(atStart + "1"), std::string::npos)
        << NewestLineWith(ReadLog(third), atStart);
    callrig::Quit(zumi);
}

// A share that cannot start (a Wayland session, whose screen this build cannot read, or an
// account whose policy forbids sharing) tells the user in a box and the local program with an
// error, and nothing is shared; the share above is the control.
TEST(ZumiTcpApiDrive, ARefusedDesktopShareTellsTheUserAndAnswersTheLocalProgramWithAnError) {
    struct Case {
        const char* name;
        int slot;
        std::vector<std::string> env;
        const char* settings;  // the post-login parameters
        const char* why;
    };
    const Case cases[] = {
        {"wayland session", 101, {"XDG_SESSION_TYPE=wayland"}, R"({"gdpr_accepted":true})",
         "Screen sharing needs an X11 session"},
        {"forbidden by the policy", 102, {}, R"({"gdpr_accepted":true,"disableScreenShare":true})",
         "Screen sharing has been disabled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {});
        XmppSignInService service(prosody);
        service.web.Route("GET", "/api/settings",
                          zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, c.settings});
        SignedInDesktop desktop;
        ASSERT_TRUE(desktop.Ready());
        Home home;
        std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
        args.push_back("-tcp_api");
        std::vector<std::string> env = c.env;
        env.insert(env.end(), {"ZUMI_TEST_REAL_BOXES=1", "ZUMI_TEST_MENUS=1"});
        Child zumi(home, args, desktop.Environment(service, c.slot, env));
        ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << ReadLog(home.Log());
        LocalProgram program(home);
        ASSERT_FALSE(program.Notification("zumi status").isNull()) << program.Heard();
        // Asked twice: the second answer is the same refusal, never a success.
        for (int ask = 0; ask < 2; ++ask) {
            program.Command(Make({{"command", "share desktop"}, {"share", true}}));
            const Json::Value reply = program.Reply("share desktop");
            EXPECT_NE(reply["success"], true) << program.Heard();
            EXPECT_NE(reply["error"].asString().find(c.why), std::string::npos) << program.Heard();
        }
        EXPECT_TRUE(callrig::WaitUntil(
            [&] { return NewestLineWith(ReadLog(home.Log()), "Boxes:").find(c.why) != std::string::npos; }, 60s))
            << NewestLineWith(ReadLog(home.Log()), "Boxes:");
        EXPECT_TRUE(program.Notification("appshare started", 3s).isNull()) << program.Heard();
        KeepScreenshot(desktop.x.display(), std::string("share-refused-") + (c.slot == 101 ? "wayland" : "policy") + ".png");
        callrig::Quit(zumi);
    }
}
