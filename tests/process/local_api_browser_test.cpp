// The real zumi's local API port as a web page reaches it: Debian's Chromium, headless, on a
// page of another origin, posts the requests any site could post to 127.0.0.1 (a "no-cors"
// fetch with a text/plain body that hides a command after a "}"). Before sign-in the page asks
// for a sign-in to an account of its own and for the client to quit; signed in, it asks for a
// call to a contact. None of it happens: the client runs on, signs nobody in, and the contact's
// phone hears no call. Beside each, the controls: a local program's own API client signs the
// user in, and a second launch hands its plain name over, which the client calls.
//
// Errors of links and web commands are one box at a time: thirty links the service refuses,
// handed over in one write, show one "Web API Error" box and log the rest; once it is closed,
// the next error has its box again.
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/wait.h>

#include <QJsonObject>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "process/BrowserPeer.h"
#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/ApiStream.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

const char kRefused[] = "ZumiApiManager: connection closed, not a message of the local API: \"POST / HTTP/1.1";
const char kAskLogin[] = "ZumiStateMachine: Entering state WelcomeAskLoginState";
const char kWorkerExit[] = "Exit TCPClientSocketWorker ..";

// alice, with bob and carol as her contacts, and mallory, whose account a page would sign in.
xmpprig::ProsodyServer Accounts() {
    return xmpprig::ProsodyServer(
        {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}, {"carol", "Carol-Pw-9"}, {"mallory", "Mallory-Pw-9"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; bob = { alice = \"both\" }; "
                        "carol = { alice = \"both\" } }"}});
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

int ApiPort(const Home& home) { return std::atoi(ReadFile(home.Data(".app_port")).c_str()); }

// The API's own client: a local program on the port the client published.
std::unique_ptr<zumi_test::ApiStream> ConnectApi(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return std::make_unique<zumi_test::ApiStream>(fd);
}

// The first message of `stream` that `match` accepts (bounded); null when none came.
Json::Value NextWhere(zumi_test::ApiStream& stream, const std::function<bool(const Json::Value&)>& match,
                      std::chrono::milliseconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        for (const Json::Value& message : stream.Next(1, left))
            if (match(message)) return message;
    }
    return Json::Value();
}

bool IsCallRequest(const gloox::Tag& t) { return t.findChild("call-request") != nullptr; }

bool Running(Child& child) { return child.Wait(0ms) == -1; }

TEST(ZumiLocalApiBrowser, APageOfAnotherOriginCannotSignInQuitOrCallWhileTheLocalProgramAndTheSecondLaunchCan) {
    const std::string missing = BrowserPeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    xmpprig::ProsodyServer prosody = Accounts();
    XmppSignInService service(prosody);
    Home home;
    // The API is not switched on for the account: no "-tcp_api", no post-login "enableTcpApi".
    Child zumi(home,
               {"-webapiBaseUrl", service.web.Url(""), "-xmpp_server_address",
                "127.0.0.1:" + std::to_string(prosody.c2sPort()), "-fixed_resource"},
               service.Environment(91));
    ASSERT_TRUE(WaitForText(home.Log(), kAskLogin, 180s)) << LastLinesOf(ReadLog(home.Log()), 60);
    ASSERT_TRUE(callrig::WaitUntil([&] { return ApiPort(home) > 0; }, 60s));
    const int port = ApiPort(home);
    xmpprig::XmppTestClient bobPhone(prosody, "bob", "phone");
    bobPhone.SendXml("<presence/>");
    xmpprig::XmppTestClient carolPhone(prosody, "carol", "phone");
    carolPhone.SendXml("<presence/>");

    // What the page posts: the issue's requests, each command behind a "}" that would have
    // made the API skip the browser's request line and headers as one broken message.
    const auto hidden = [](Json::Value command) {
        command["type"] = "command";
        return "}" + Compact(command);
    };
    Json::Value login, quit, call;
    login["command"] = "login";
    login["username"] = "mallory";
    login["password"] = "Mallory-Pw-9";
    quit["command"] = "exit";
    call["command"] = "start window";
    call["target"] = "bob";
    QJsonObject requests{{"login", QString::fromStdString(hidden(login))},
                         {"exit", QString::fromStdString(hidden(quit))},
                         {"call", QString::fromStdString(hidden(call))}};
    BrowserPeer page(QJsonObject{{"port", port}, {"requests", requests}}, 440, 300, {"api-page.js"});
    ASSERT_TRUE(page.Started());
    ASSERT_TRUE(page.WaitFor("ready", 120s)) << page.Diagnostics();
    const auto post = [&](const std::string& name) {
        const size_t before = callrig::Count(ReadLog(home.Log()), kRefused);
        const size_t posted = page.Events("posted").size();
        EXPECT_TRUE(page.Send("post " + name));
        EXPECT_TRUE(callrig::WaitUntil([&] { return page.Events("posted").size() > posted; }, 60s))
            << page.Diagnostics();
        // The client heard the request and refused it as what it is.
        EXPECT_TRUE(callrig::WaitForCount(home.Log(), kRefused, before + 1, 60s))
            << name << "\n" << LastLinesOf(ReadLog(home.Log()), 40);
    };

    // Before sign-in, at the welcome window: the page's sign-in and quit.
    post("login");
    post("exit");
    ASSERT_TRUE(Running(zumi)) << "the page made the client quit\n" << LastLinesOf(ReadLog(home.Log()), 40);

    // The control: the API's own client, on the same port, is greeted, and its sign-in runs.
    {
        auto program = ConnectApi(port);
        const Json::Value greeting = NextWhere(*program, [](const Json::Value& m) { return m["notification"] == "zumi status"; });
        ASSERT_EQ(greeting["ready for login"], true) << program->Raw();
        // The page's sign-in did not happen: nobody is signed in yet.
        EXPECT_EQ(greeting["logged in"], false) << program->Raw();
        Json::Value own;
        own["type"] = "command";
        own["command"] = "login";
        own["username"] = "alice";
        own["password"] = "Alice-Pw-9";
        program->Write(Compact(own));
        const Json::Value reply = NextWhere(*program, [](const Json::Value& m) { return m["command"] == "login"; });
        EXPECT_EQ(reply["success"], true) << program->Raw();
        const Json::Value signedIn =
            NextWhere(*program, [](const Json::Value& m) { return m["notification"] == "login successful"; });
        EXPECT_EQ(signedIn["username"], "alice") << program->Raw() << LastLinesOf(ReadLog(home.Log()), 40);
        ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 120s)) << LastLinesOf(ReadLog(home.Log()), 60);
    }
    // The program let go: the port has no client again.
    ASSERT_TRUE(callrig::WaitForCount(home.Log(), kWorkerExit, 1, 60s)) << LastLinesOf(ReadLog(home.Log()), 40);

    // Signed in: the page's call to bob.
    post("call");

    // The control: a second launch hands "carol" over; the running client calls her.
    const std::string secondLog = home.dir + "/second.log";
    Child second(home, {"carol"}, service.Environment(91), secondLog);
    const int status = second.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << second.Stderr();
    EXPECT_NE(ReadLog(secondLog).find(R"("command":"start window","success":true)"), std::string::npos)
        << ReadLog(secondLog);
    EXPECT_TRUE(carolPhone.WaitFor(IsCallRequest, 120s)) << LastLinesOf(ReadLog(home.Log()), 60);
    // bob's call, had the page's request run, was asked for long before carol's and sent on
    // the same XMPP stream ahead of hers.
    EXPECT_FALSE(bobPhone.WaitFor(IsCallRequest, 0ms)) << "the page made the client call bob";

    const std::string log = ReadLog(home.Log());
    // Nothing of the page's sign-in reached the client: not its account, not its password.
    EXPECT_EQ(log.find("mallory"), std::string::npos) << NewestLineWith(log, "mallory");
    EXPECT_EQ(log.find("Mallory-Pw-9"), std::string::npos);
    EXPECT_EQ(log.find("Sending call request to bob"), std::string::npos) << NewestLineWith(log, "Sending call request");
    EXPECT_TRUE(Running(zumi));
    EXPECT_TRUE(page.Quit(30s));
    callrig::Quit(zumi);
}

// Thirty links that the service refuses, handed over by a local program in one write: the
// first error shows its box, the other twenty-nine are logged while it is open. The box's OK
// closes it, and the next refused link has its own box again (the control).
TEST(ZumiLocalApiBrowser, ThirtyRefusedLinksShowOneWebApiErrorBox) {
    xmpprig::ProsodyServer prosody = Accounts();
    XmppSignInService service(prosody);
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    // The service's URI queries are the stand-in's, which refuses them as a stale link's.
    service.web.Route("GET", "/uri/get", zumitest::TestResponse{403, {}, "stale"});
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    const std::string web = service.web.Url("");
    args.insert(args.end(), {"-api_server", web.substr(web.find("//") + 2)});
    Home home;
    Child zumi(home, args, desktop.Environment(service, 92, {"ZUMI_TEST_REAL_BOXES=1", "ZUMI_TEST_MENUS=1"}));
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << LastLinesOf(ReadLog(home.Log()), 60);
    auto program = ConnectApi(ApiPort(home));
    ASSERT_FALSE(NextWhere(*program, [](const Json::Value& m) { return m["notification"] == "zumi status"; }).isNull())
        << program->Raw();
    // A well-formed link of the web API (a 64-character key and a query) whose query the
    // service does not know.
    const auto link = [](int i) { return "zumi:" + std::string(64, 'k') + "?q=refused-" + std::to_string(i); };
    std::string thirty;
    for (int i = 0; i < 30; ++i) {
        Json::Value use;
        use["type"] = "command";
        use["command"] = "use URI";
        use["URI"] = link(i);
        thirty += Compact(use);
    }
    program->Write(thirty);
    const char reported[] = "webapi::report_error: Error in retrieving API URI. response code: 403";
    const char logged[] = "box is open; this error is not shown in another one";
    EXPECT_TRUE(callrig::WaitForCount(home.Log(), reported, 30, 240s)) << LastLinesOf(ReadLog(home.Log()), 60);
    EXPECT_TRUE(callrig::WaitForCount(home.Log(), logged, 29, 60s)) << LastLinesOf(ReadLog(home.Log()), 60);
    const auto boxes = [&] { return NewestLineWith(ReadLog(home.Log()), "Boxes:"); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return boxes().find("button \"OK\" at ") != std::string::npos; }, 60s))
        << boxes();
    EXPECT_EQ(callrig::Count(boxes(), " box "), 1u) << boxes();
    EXPECT_EQ(callrig::Count(boxes(), "Error in retrieving API URI"), 1u) << boxes();
    KeepScreenshot(desktop.x.display(), "thirty-refused-links-one-box.png");

    int x = 0, y = 0;
    ASSERT_TRUE(PointAfter(boxes(), "button \"OK\" at ", x, y)) << boxes();
    ASSERT_TRUE(MovePointerTo(desktop.x.display(), x, y) && ClickPointer(desktop.x.display()));
    ASSERT_TRUE(WaitForLastState(home.Log(), "Boxes:", " none", 30s)) << boxes();
    EXPECT_TRUE(WaitForText(home.Log(), "the box closed; 29 later error(s) were logged only", 30s))
        << LastLinesOf(ReadLog(home.Log()), 30);

    // The control: a later refused link shows its box.
    Json::Value one;
    one["type"] = "command";
    one["command"] = "use URI";
    one["URI"] = link(30);
    program->Write(Compact(one));
    EXPECT_TRUE(callrig::WaitForCount(home.Log(), reported, 31, 120s)) << LastLinesOf(ReadLog(home.Log()), 40);
    EXPECT_TRUE(callrig::WaitUntil([&] { return callrig::Count(boxes(), "Error in retrieving API URI") == 1; }, 60s))
        << boxes();
    EXPECT_EQ(callrig::Count(ReadLog(home.Log()), logged), 29u);
    program.reset();
    callrig::Quit(zumi);
}

}  // namespace
