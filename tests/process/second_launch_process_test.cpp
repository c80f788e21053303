// A second launch of the real zumi while the first runs signed in: it hands its plain text to
// the running one over the local TCP API and ends; the running one shows its window and calls
// the user the text names (bob's phone hears the call request). Two processes on one home.
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

TEST(ZumiSecondLaunch, APlainNameIsHandedToTheRunningClientWhichCallsThatUser) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {});
    XmppSignInService service(prosody);
    Home home;
    Child first(home, service.Arguments("alice", "Alice-Pw-9"), service.Environment(41));
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 180s)) << ReadLog(home.Log());
    xmpprig::XmppTestClient phone(prosody, "bob", "phone");
    phone.SendXml("<presence/>");

    const std::string secondLog = home.dir + "/second.log";
    Child second(home, {"bob"}, service.Environment(41), secondLog);
    const int status = second.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << second.Stderr();
    const std::string handed = ReadLog(secondLog);
    EXPECT_NE(handed.find("ZumiStartupInstanceAndPort: another instance runs"), std::string::npos) << handed;
    EXPECT_NE(handed.find(R"(Received API command: {"command":"start window","success":true,"type":"response"})"),
              std::string::npos)
        << handed;

    // The running client calls bob: his phone gets the request.
    auto request = phone.WaitFor([](const gloox::Tag& t) { return t.findChild("call-request") != nullptr; }, 120s);
    EXPECT_TRUE(request) << LastLinesOf(ReadLog(home.Log()), 60);
    first.Signal(SIGTERM);
    const int firstStatus = first.Wait(60s);
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << firstStatus << first.Stderr();
}

}  // namespace
