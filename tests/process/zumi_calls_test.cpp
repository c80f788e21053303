// Call requests between two real zumi processes through Prosody. alice's client calls, in
// turn, her own other resource, the conference focus, a stranger and bob, who is signed in
// with his own zumi and with a scripted phone that is "In a call". Only bob hears of the call:
// a "call-request" to his bare address reaches both his resources, each resource is asked for
// its client features, his zumi answers the request, and the phone's refusal withdraws it
// with end reason 1.
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

const char* const kCallNs = "zumi:call-request:2";

bool IsCallRequestMessage(const gloox::Tag& t) {
    return t.name() == "message" && t.findChild("call-request", "xmlns", kCallNs);
}
bool IsCallRequestEnd(const gloox::Tag& t) {
    return t.name() == "message" && t.findChild("call-request-end", "xmlns", kCallNs);
}
bool IsFeatureQuery(const gloox::Tag& t) {
    return t.name() == "iq" && t.findAttribute("type") == "get" &&
           t.findChild("query", "xmlns", "http://jabber.org/protocol/disco#info");
}
bool IsCallStanza(const gloox::Tag& t) { return IsCallRequestMessage(t) || IsCallRequestEnd(t) || IsFeatureQuery(t); }

std::string CallChildText(const gloox::Tag& parent, const std::string& name) {
    const gloox::Tag* c = parent.findChild(name);
    return c ? c->cdata() : std::string("<missing>");
}

size_t CallLogCount(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// True once `fragment` appears at least `count` times in the file (bounded wait).
bool WaitUntilCount(const std::string& path, const std::string& fragment, size_t count,
                    std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (CallLogCount(ReadFile(path), fragment) < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// alice and bob, contacts of each other (and any further accounts), on a Prosody of the test's.
xmpprig::ProsodyServer CallServer(std::vector<std::string> modules, std::map<std::string, std::string> more = {}) {
    more.insert({{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}});
    modules.insert(modules.begin(), {"private", "test_rosters"});
    return xmpprig::ProsodyServer({.accounts = more,
                                   .modules = modules,
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                  "bob = { alice = \"both\" } }"}});
}

// bob's scripted phone declines the call request `sessionId` of alice's `aliceFull`.
void PhoneDeclines(xmpprig::XmppTestClient& phone, const std::string& aliceFull, const std::string& sessionId,
                   const std::string& id) {
    phone.SendXml("<iq type='set' id='" + id + "' to='" + aliceFull +
                  "'><query xmlns='zumi:call-response'><session-id>" + sessionId +
                  "</session-id><request-id>1</request-id><reject>true</reject></query></iq>");
}

TEST(ZumiCalls, RequestsAndAnswersCrossBetweenTwoClientsAndOnlyTheContactHearsOfTheCall) {
    xmpprig::ProsodyServer prosody = CallServer({}, {{"mallory", "m-pw"}});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);

    Home bobHome;
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"), service.Environment(21));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadFile(bobHome.Log());
    xmpprig::XmppTestClient phone(prosody, "bob", "phone");
    phone.SendXml("<presence><show>chat</show></presence>");  // "In a call"
    xmpprig::XmppTestClient mallory(prosody, "mallory", "desk");
    xmpprig::XmppTestClient laptop(prosody, "alice", "laptop");

    Home aliceHome;
    std::vector<std::string> env = service.Environment(22);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                           "ZUMI_TEST_CALLS=alice@" + domain + "/laptop,focus@" + domain + ",mallory@" + domain +
                               "/desk,bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=2"});
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);

    // bob's phone: the request to his bare address, then the feature query to the phone itself.
    auto request = phone.WaitFor(IsCallRequestMessage, 240s);
    ASSERT_TRUE(request) << ReadFile(aliceHome.Log());
    EXPECT_EQ("bob@" + domain, request->findAttribute("to"));
    EXPECT_TRUE(request->findAttribute("type").empty() || request->findAttribute("type") == "normal");
    EXPECT_FALSE(request->findChild("body"));
    const gloox::Tag* callRequest = request->findChild("call-request");
    const std::string sessionId = CallChildText(*callRequest, "session-id");
    EXPECT_TRUE(std::regex_match(sessionId, std::regex("[0-9A-Za-z]{26}"))) << sessionId;
    EXPECT_TRUE(std::regex_match(CallChildText(*callRequest, "send-date-time"),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")))
        << callRequest->xml();
    EXPECT_EQ("1", CallChildText(*callRequest, "request-id"));
    const std::string aliceFull = request->findAttribute("from");
    EXPECT_EQ(0u, aliceFull.rfind("alice@" + domain + "/", 0)) << aliceFull;
    auto features = phone.WaitFor(IsFeatureQuery, 60s);
    ASSERT_TRUE(features) << ReadFile(aliceHome.Log());
    EXPECT_EQ(aliceFull, features->findAttribute("from"));
    EXPECT_EQ("bob@" + domain + "/phone", features->findAttribute("to"));

    // bob's zumi took the same request and answered it; alice's mesh heard the answer.
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Sending call response to " + aliceFull, 60s)) << ReadFile(bobHome.Log());
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "[Zumi Mesh] call response from", 60s)) << ReadFile(aliceHome.Log());
    const std::string aliceLog = ReadFile(aliceHome.Log());
    EXPECT_NE(std::string::npos, aliceLog.find("[Zumi Mesh] CallUser: User bob has 2 resources")) << aliceLog;
    EXPECT_NE(std::string::npos, aliceLog.find("has status In a call @ phone")) << aliceLog;
    EXPECT_EQ(2u, CallLogCount(aliceLog, "change callstate from CALL_STATE_STARTING to CALL_STATE_CONNECTING")) << aliceLog;
    EXPECT_NE(std::string::npos, aliceLog.find("is no contact, not called")) << aliceLog;
    EXPECT_EQ(std::string::npos, aliceLog.find("Sending call request to focus")) << aliceLog;
    EXPECT_EQ(std::string::npos, aliceLog.find("Sending call request to mallory")) << aliceLog;
    EXPECT_EQ(std::string::npos, aliceLog.find("Sending call request to alice")) << aliceLog;

    // The refused calls came before bob's in the same order: they sent nothing.
    EXPECT_FALSE(mallory.WaitFor(IsCallStanza, 0ms));
    EXPECT_FALSE(laptop.WaitFor(IsCallStanza, 0ms));

    // The phone declines: the request is withdrawn with reason 1, naming no resource, and
    // alice's calls to bob's resources are cancelled.
    PhoneDeclines(phone, aliceFull, sessionId, "decline-1");
    auto end = phone.WaitFor(
        [&](const gloox::Tag& t) {
            return IsCallRequestEnd(t) && CallChildText(*t.findChild("call-request-end"), "session-id") == sessionId;
        },
        60s);
    ASSERT_TRUE(end) << ReadFile(aliceHome.Log());
    const gloox::Tag* ended = end->findChild("call-request-end");
    EXPECT_EQ("1", CallChildText(*ended, "end-reason"));
    EXPECT_FALSE(ended->findChild("exclude")) << ended->xml();
    EXPECT_EQ("bob@" + domain, end->findAttribute("to"));
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "end cause END_CAUSE_LOCAL_CANCEL", 60s)) << ReadFile(aliceHome.Log());
    EXPECT_FALSE(mallory.WaitFor(IsCallStanza, 0ms));

    for (Child* zumi : {&aliceZumi, &bobZumi}) {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
}

// The meeting-leave notices the server's IQ recorder logged, whole, in order.
std::vector<std::string> LeaveNotices(const xmpprig::ProsodyServer& prosody) {
    std::vector<std::string> out;
    std::istringstream lines(prosody.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("test_iq_record:") != std::string::npos && line.find("zumi:meeting-leave") != std::string::npos)
            out.push_back(line.substr(line.find('<')));
    return out;
}

std::string LeaveChild(const std::string& iq, const std::string& name) {
    const size_t open = iq.find("<" + name + ">");
    const size_t close = iq.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos) return "<missing>";
    return iq.substr(open + name.size() + 2, close - open - name.size() - 2);
}

// A call that is placed and never answered is a meeting of its own on the caller's side:
// alice calls bob, and either his phone declines (her call to his zumi is then cancelled) or
// she cancels; her client tells the server that the meeting ended, once per call and with a
// new meeting each time. bob's zumi never took the call, so it entered no meeting and tells
// nothing; nobody sends a meeting request, nothing goes to the conference service, and
// nothing from a client's full address to itself.
TEST(ZumiCalls, AnUnansweredCallEndsItsOwnMeetingOnTheWireOncePerCall) {
    struct Ending {
        const char* name;
        bool aliceCancels;  // else bob's phone declines
    };
    const Ending endings[] = {{"bob's phone declines", false}, {"alice cancels", true}};
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        xmpprig::ProsodyServer prosody = CallServer({"test_iq_record"});
        const std::string domain = prosody.domain();
        XmppSignInService service(prosody);

        Home bobHome;
        Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"), service.Environment(24));
        ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadFile(bobHome.Log());
        xmpprig::XmppTestClient phone(prosody, "bob", "phone");
        phone.SendXml("<presence/>");

        Home aliceHome;
        std::vector<std::string> env = service.Environment(25);
        env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                               "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=2",
                               "ZUMI_TEST_CALLS_AGAIN=" + aliceHome.dir + "/call-again"});
        if (ending.aliceCancels) env.push_back("ZUMI_TEST_CALLS_CANCEL=" + aliceHome.dir + "/call-cancel");
        Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);

        const std::regex meetingJid("^\\d{13}_[0-9a-f-]{36}@conference\\.localhost$");
        std::vector<std::string> meetings, sessions;
        for (size_t run = 1; run <= 2; ++run) {
            SCOPED_TRACE("call " + std::to_string(run));
            auto request = phone.WaitFor(IsCallRequestMessage, 240s);
            ASSERT_TRUE(request) << ReadFile(aliceHome.Log());
            const std::string sessionId = CallChildText(*request->findChild("call-request"), "session-id");
            const std::string aliceFull = request->findAttribute("from");
            // bob's zumi has answered the request before the call ends.
            ASSERT_TRUE(WaitUntilCount(bobHome.Log(), "Sending call response to " + aliceFull, run, 60s))
                << ReadFile(bobHome.Log());
            ASSERT_TRUE(WaitUntilCount(aliceHome.Log(), "[Zumi Mesh] call response from", run, 60s))
                << ReadFile(aliceHome.Log());
            if (ending.aliceCancels)
                ASSERT_TRUE(aliceHome.Write("call-cancel", "1"));
            else
                PhoneDeclines(phone, aliceFull, sessionId, "decline-" + std::to_string(run));
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (LeaveNotices(prosody).size() < run && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(50ms);
            const auto leaves = LeaveNotices(prosody);
            ASSERT_EQ(leaves.size(), run) << prosody.Log() << ReadFile(aliceHome.Log());
            const std::string& leave = leaves.back();
            EXPECT_NE(leave.find("from='" + aliceFull + "'"), std::string::npos) << leave;
            EXPECT_NE(leave.find("to='" + domain + "'"), std::string::npos) << leave;
            EXPECT_NE(leave.find("type='set'"), std::string::npos) << leave;
            meetings.push_back(LeaveChild(leave, "meetingid"));
            sessions.push_back(LeaveChild(leave, "sessionid"));
            EXPECT_TRUE(std::regex_match(meetings.back(), meetingJid)) << leave;
            EXPECT_TRUE(std::regex_match(sessions.back(), std::regex("[0-9a-f-]{36}"))) << leave;
            if (run == 1) ASSERT_TRUE(aliceHome.Write("call-again", "1"));
        }
        EXPECT_NE(meetings[0], meetings[1]);
        EXPECT_NE(sessions[0], sessions[1]);

        for (Child* zumi : {&aliceZumi, &bobZumi}) {
            zumi->Signal(SIGTERM);
            const int status = zumi->Wait(60s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
        }
        // Both quit outside a meeting: still exactly the two notices, both alice's.
        EXPECT_EQ(LeaveNotices(prosody).size(), 2u) << prosody.Log();
        EXPECT_FALSE(phone.WaitFor(
            [](const gloox::Tag& t) { return t.findChild("query", "xmlns", "zumi:meeting-request") != nullptr; },
            0ms));
        const std::string aliceLog = ReadFile(aliceHome.Log());
        EXPECT_EQ(std::string::npos, aliceLog.find("Sending meeting request")) << aliceLog;
        EXPECT_EQ(std::string::npos, ReadFile(bobHome.Log()).find("Sending meeting")) << ReadFile(bobHome.Log());
        std::istringstream lines(prosody.Log());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("test_iq_record:") == std::string::npos)
                EXPECT_EQ(std::string::npos, line.find("conference." + domain)) << line;
            // The caller's own entry in its meeting never talks to its own address.
            EXPECT_EQ(std::string::npos, line.find("test_self_addressed:")) << line;
        }
    }
}

// Quitting with a call request open withdraws it: the callee's resources hear the end, and
// the server hears that the call's meeting ended.
TEST(ZumiCalls, QuittingWithdrawsAnOpenCallRequest) {
    xmpprig::ProsodyServer prosody = CallServer({"test_iq_record"});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient phone(prosody, "bob", "phone");
    Home home;
    std::vector<std::string> env = service.Environment(23);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    auto request = phone.WaitFor(IsCallRequestMessage, 240s);
    ASSERT_TRUE(request) << ReadFile(home.Log());
    const std::string sessionId = CallChildText(*request->findChild("call-request"), "session-id");
    zumi.Signal(SIGTERM);
    auto end = phone.WaitFor(IsCallRequestEnd, 60s);
    ASSERT_TRUE(end) << ReadFile(home.Log());
    EXPECT_EQ(sessionId, CallChildText(*end->findChild("call-request-end"), "session-id"));
    EXPECT_EQ("1", CallChildText(*end->findChild("call-request-end"), "end-reason"));
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    const auto leaves = LeaveNotices(prosody);
    ASSERT_EQ(leaves.size(), 1u) << prosody.Log() << ReadFile(home.Log());
    EXPECT_TRUE(std::regex_match(LeaveChild(leaves[0], "meetingid"),
                                 std::regex("^\\d{13}_[0-9a-f-]{36}@conference\\.localhost$")))
        << leaves[0];
}

}  // namespace
