// Call requests between two real zumi processes through Prosody. alice's client calls, in
// turn, her own other resource, the conference focus, a stranger and bob, who is signed in
// with his own zumi and with a scripted phone that is "In a call". Only bob hears of the call:
// a "call-request" to his bare address reaches both his resources, each resource is asked for
// its client features, his zumi answers the request, and the phone's refusal withdraws it
// with end reason 1.
#include <gloox/client.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>
#include <gloox/stanzaextension.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/CallRig.h"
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

// True once the log read from `path` satisfies `done` (bounded wait).
bool WaitForCallLog(const std::string& path, const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds limit) {
    return callrig::WaitUntil([&] { return done(ReadLog(path)); }, limit);
}

// bob's scripted phone: a second desktop client of his, as far as a caller can tell.
constexpr char kPhoneResource[] = "zumi-desktop-phone";

// bob's scripted phone declines the call request `sessionId` of alice's `aliceFull`.
void PhoneDeclines(xmpprig::XmppTestClient& phone, const std::string& aliceFull, const std::string& sessionId,
                   const std::string& id) {
    phone.SendXml("<iq type='set' id='" + id + "' to='" + aliceFull +
                  "'><query xmlns='zumi:call-response'><session-id>" + sessionId +
                  "</session-id><request-id>1</request-id><reject>true</reject></query></iq>");
}

TEST(ZumiCalls, RequestsAndAnswersCrossBetweenTwoClientsAndOnlyTheContactHearsOfTheCall) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({}, {{"mallory", "m-pw"}});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);

    Home bobHome;
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"), service.Environment(21));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    xmpprig::XmppTestClient phone(prosody, "bob", kPhoneResource);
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
    ASSERT_TRUE(request) << ReadLog(aliceHome.Log());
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
    ASSERT_TRUE(features) << ReadLog(aliceHome.Log());
    EXPECT_EQ(aliceFull, features->findAttribute("from"));
    EXPECT_EQ("bob@" + domain + "/" + kPhoneResource, features->findAttribute("to"));

    // bob's zumi took the same request and answered it; alice's mesh heard the answer.
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Sending call response to " + aliceFull, 60s)) << ReadLog(bobHome.Log());
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "[Zumi Mesh] call response from", 60s)) << ReadLog(aliceHome.Log());
    // Her calls to both of bob's resources connect; the second may log after the answer did.
    const std::string connecting = "change callstate from CALL_STATE_STARTING to CALL_STATE_CONNECTING";
    EXPECT_TRUE(callrig::WaitForCount(aliceHome.Log(), connecting, 2, 60s)) << ReadLog(aliceHome.Log());
    const std::string aliceLog = ReadLog(aliceHome.Log());
    EXPECT_NE(std::string::npos, aliceLog.find("[Zumi Mesh] CallUser: User bob has 2 resources")) << aliceLog;
    EXPECT_NE(std::string::npos, aliceLog.find(std::string("has status In a call @ ") + kPhoneResource)) << aliceLog;
    EXPECT_EQ(2u, callrig::Count(aliceLog, connecting)) << aliceLog;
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
    ASSERT_TRUE(end) << ReadLog(aliceHome.Log());
    const gloox::Tag* ended = end->findChild("call-request-end");
    EXPECT_EQ("1", CallChildText(*ended, "end-reason"));
    EXPECT_FALSE(ended->findChild("exclude")) << ended->xml();
    EXPECT_EQ("bob@" + domain, end->findAttribute("to"));
    EXPECT_TRUE(WaitForText(aliceHome.Log(), "end cause END_CAUSE_LOCAL_CANCEL", 60s)) << ReadLog(aliceHome.Log());
    EXPECT_FALSE(mallory.WaitFor(IsCallStanza, 0ms));

    for (Child* zumi : {&aliceZumi, &bobZumi}) {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
}

// A call that is placed and never answered is a meeting of its own on the caller's side:
// alice calls bob, and either his phone declines (her call to his zumi is then cancelled) or
// she cancels; her client tells the server that the meeting ended, once per call and with a
// new meeting each time. alice asks each of bob's resources her call connects to into her
// meeting, once per connect; bob's zumi never took the call, so its invitation waits
// unanswered and ends with the call: it entered no meeting and tells nothing.
// Nothing goes to the conference service, and nothing from a client's full address to itself.
TEST(ZumiCalls, AnUnansweredCallEndsItsOwnMeetingOnTheWireOncePerCall) {
    struct Ending {
        const char* name;
        bool aliceCancels;  // else bob's phone declines
    };
    const Ending endings[] = {{"bob's phone declines", false}, {"alice cancels", true}};
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        xmpprig::ProsodyServer prosody = callrig::ContactsServer({"test_iq_record", "test_meeting_record"});
        const std::string domain = prosody.domain();
        XmppSignInService service(prosody);

        Home bobHome;
        Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"), service.Environment(24));
        ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
        xmpprig::XmppTestClient phone(prosody, "bob", kPhoneResource);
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
        const std::regex connectsToBob(":bob/[^ ]+ change callstate from [A-Z_]+ to CALL_STATE_CONNECTING");
        size_t invited = 0, aliceConnects = 0;  // invitations and connects of the calls before
        auto ToZumi = [&](const std::vector<std::string>& requests) {
            return size_t(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
                return r.find("to='bob@" + domain + "/zumi") != std::string::npos &&
                       r.find("to='bob@" + domain + "/" + kPhoneResource + "'") == std::string::npos;
            }));
        };
        for (size_t run = 1; run <= 2; ++run) {
            SCOPED_TRACE("call " + std::to_string(run));
            auto request = phone.WaitFor(IsCallRequestMessage, 240s);
            ASSERT_TRUE(request) << ReadLog(aliceHome.Log());
            const std::string sessionId = CallChildText(*request->findChild("call-request"), "session-id");
            const std::string aliceFull = request->findAttribute("from");
            // bob's zumi has answered the request before the call ends.
            ASSERT_TRUE(callrig::WaitForCount(bobHome.Log(), "Sending call response to " + aliceFull, run, 60s))
                << ReadLog(bobHome.Log());
            ASSERT_TRUE(callrig::WaitForCount(aliceHome.Log(), "[Zumi Mesh] call response from", run, 60s))
                << ReadLog(aliceHome.Log());
            // Her call to bob's zumi connects and asks him into her meeting before it ends; every
            // resource it connected to so far has had its invitation (a call cancelled between a
            // connect and its invitation rightly invites nobody into a meeting that is over).
            ASSERT_TRUE(callrig::WaitUntil(
                [&] {
                    const auto requests = callrig::MeetingNotices(prosody, "zumi:meeting-request");
                    const size_t connects =
                        callrig::CountMatches(ReadLog(aliceHome.Log()), connectsToBob) - aliceConnects;
                    return ToZumi(requests) >= run && requests.size() >= invited + connects;
                },
                60s))
                << prosody.Log() << ReadLog(aliceHome.Log());
            if (ending.aliceCancels)
                ASSERT_TRUE(aliceHome.Write("call-cancel", "1"));
            else
                PhoneDeclines(phone, aliceFull, sessionId, "decline-" + std::to_string(run));
            callrig::WaitUntil([&] { return callrig::MeetingLeaves(prosody).size() >= run; }, 60s);
            const auto leaves = callrig::MeetingLeaves(prosody);
            ASSERT_EQ(leaves.size(), run) << prosody.Log() << ReadLog(aliceHome.Log());
            const std::string& leave = leaves.back();
            EXPECT_NE(leave.find("from='" + aliceFull + "'"), std::string::npos) << leave;
            EXPECT_NE(leave.find("to='" + domain + "'"), std::string::npos) << leave;
            EXPECT_NE(leave.find("type='set'"), std::string::npos) << leave;
            meetings.push_back(callrig::ChildText(leave, "meetingid"));
            sessions.push_back(callrig::ChildText(leave, "sessionid"));
            EXPECT_TRUE(std::regex_match(meetings.back(), meetingJid)) << leave;
            EXPECT_TRUE(std::regex_match(sessions.back(), std::regex("[0-9a-f-]{36}"))) << leave;
            const size_t connects = callrig::CountMatches(ReadLog(aliceHome.Log()), connectsToBob) - aliceConnects;
            EXPECT_GE(connects, 1u);
            const auto requests = callrig::MeetingNotices(prosody, "zumi:meeting-request");
            ASSERT_EQ(requests.size(), invited + connects) << prosody.Log() << ReadLog(aliceHome.Log());
            for (size_t i = invited; i < requests.size(); ++i) {
                const std::string& request = requests[i];
                EXPECT_NE(request.find("from='" + aliceFull + "'"), std::string::npos) << request;
                EXPECT_NE(request.find("to='bob@" + domain + "/"), std::string::npos) << request;
                EXPECT_EQ(callrig::ChildText(request, "meetingid"), meetings.back()) << request;
                EXPECT_EQ(callrig::ChildText(request, "sessionid"), sessions.back()) << request;
                EXPECT_EQ(callrig::ChildText(request, "change_meeting"), "0") << request;
            }
            // bob's zumi had its invitation, and waited for a call that was never taken.
            const size_t toZumi = ToZumi(requests);
            EXPECT_GE(toZumi, run);
            EXPECT_TRUE(callrig::WaitForCount(bobHome.Log(), "[ZumiMeeting] Awaiting reply to meeting request", toZumi,
                                              60s))
                << ReadLog(bobHome.Log());
            invited = requests.size();
            aliceConnects += connects;
            if (run == 1) {
                ASSERT_TRUE(aliceHome.Write("call-again", "1"));
            }
        }
        EXPECT_NE(meetings[0], meetings[1]);
        EXPECT_NE(sessions[0], sessions[1]);

        for (Child* zumi : {&aliceZumi, &bobZumi}) {
            zumi->Signal(SIGTERM);
            const int status = zumi->Wait(60s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
        }
        // Both quit outside a meeting: still exactly the two notices, both alice's.
        EXPECT_EQ(callrig::MeetingLeaves(prosody).size(), 2u) << prosody.Log();
        // The phone got exactly the invitations the server passed on to it.
        const auto requests = callrig::MeetingNotices(prosody, "zumi:meeting-request");
        const size_t toPhone = size_t(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
            return r.find("to='bob@" + domain + "/" + kPhoneResource + "'") != std::string::npos;
        }));
        size_t phoneGot = 0;
        while (phone.WaitFor(
            [](const gloox::Tag& t) { return t.findChild("query", "xmlns", "zumi:meeting-request") != nullptr; },
            phoneGot < toPhone ? 10s : 0ms))
            ++phoneGot;
        EXPECT_EQ(phoneGot, toPhone);
        // Nobody answered an invitation, and bob's zumi sent none.
        EXPECT_TRUE(callrig::MeetingNotices(prosody, "zumi:meeting-response").empty()) << prosody.Log();
        EXPECT_EQ(std::string::npos, ReadLog(bobHome.Log()).find("Sending meeting")) << ReadLog(bobHome.Log());
        std::istringstream lines(prosody.Log());
        for (std::string line; std::getline(lines, line);) {
            // The recorded notices name the meeting; nothing else mentions the conference host.
            if (line.find("test_iq_record:") == std::string::npos &&
                line.find("test_meeting_record:") == std::string::npos) {
                EXPECT_EQ(std::string::npos, line.find("conference." + domain)) << line;
            }
            // The caller's own entry in its meeting never talks to its own address.
            EXPECT_EQ(std::string::npos, line.find("test_self_addressed:")) << line;
        }
    }
}

// Quitting with a call request open withdraws it: the callee's resources hear the end, and
// the server hears that the call's meeting ended.
TEST(ZumiCalls, QuittingWithdrawsAnOpenCallRequest) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({"test_iq_record"});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient phone(prosody, "bob", kPhoneResource);
    Home home;
    std::vector<std::string> env = service.Environment(23);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    auto request = phone.WaitFor(IsCallRequestMessage, 240s);
    ASSERT_TRUE(request) << ReadLog(home.Log());
    const std::string sessionId = CallChildText(*request->findChild("call-request"), "session-id");
    zumi.Signal(SIGTERM);
    auto end = phone.WaitFor(IsCallRequestEnd, 60s);
    ASSERT_TRUE(end) << ReadLog(home.Log());
    EXPECT_EQ(sessionId, CallChildText(*end->findChild("call-request-end"), "session-id"));
    EXPECT_EQ("1", CallChildText(*end->findChild("call-request-end"), "end-reason"));
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    const auto leaves = callrig::MeetingLeaves(prosody);
    ASSERT_EQ(leaves.size(), 1u) << prosody.Log() << ReadLog(home.Log());
    EXPECT_TRUE(std::regex_match(callrig::ChildText(leaves[0], "meetingid"),
                                 std::regex("^\\d{13}_[0-9a-f-]{36}@conference\\.localhost$")))
        << leaves[0];
}

}  // namespace

namespace {

// Calls between two real zumi over Jingle. alice's offer reaches bob as session-initiate, his
// call rings (and answers itself when he has automatic acceptance), his answer comes back as
// session-accept, candidates cross as transport-info and both connections come up. Each
// ending leaves each side with its cause; a hang-up's session-terminate carries the reason
// "success", which the other side reads as the remote hang-up.
// alice and bob are each other's contacts; mallory is a stranger to both.
xmpprig::ProsodyOptions JingleAccounts() {
    return {.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}, {"mallory", "m-pw"}},
            .modules = {"private", "test_rosters"},
            .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}};
}

// alice's full address, from her first presence to the scripted peer; empty when none came.
std::string AliceSeenBy(xmpprig::XmppTestClient& peer, const std::string& domain) {
    auto presence = peer.WaitFor(
        [&](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("type").empty() &&
                   gloox::JID(t.findAttribute("from")).bare() == "alice@" + domain;
        },
        240s);
    return presence ? presence->findAttribute("from") : std::string();
}

struct JingleEnding {
    const char* name;
    bool established;  // bob answers (automatic acceptance) and both connect before the end
    const char* who;   // "alice" or "bob" gets `signal` while the call runs
    const char* aliceEnd;
    const char* bobEnd;  // null: that side logs no end (its process is killed or frozen)
    // SIGTERM quits (and so signs out); SIGKILL says no goodbye; SIGSTOP freezes the process,
    // and then only the silence tells: the other side's call ends by its connect time-out.
    int signal = SIGTERM;
};

// The connect time-out of both sides where the call ends by it: 15 s for coming back, one
// and a half times that once established.
constexpr const char* kEndingsConnectTimeout = "ZUMI_TEST_CONNECT_TIMEOUT_MS=15000";

class ZumiJingleCallEndings : public ::testing::TestWithParam<JingleEnding> {};

TEST_P(ZumiJingleCallEndings, EachSideEndsWithItsCause) {
    const JingleEnding& row = GetParam();
    xmpprig::ProsodyServer prosody(JingleAccounts());
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);

    Home bobHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "Bob-Pw-9");
    if (row.established) bobArgs.push_back("-auto_accept");
    std::vector<std::string> bobEnv = service.Environment(24);
    if (row.signal != SIGTERM) bobEnv.push_back(kEndingsConnectTimeout);
    Child bobZumi(bobHome, bobArgs, bobEnv);
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());

    Home aliceHome;
    std::vector<std::string> env = service.Environment(25);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    if (row.signal != SIGTERM) env.push_back(kEndingsConnectTimeout);
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);

    ASSERT_TRUE(WaitForText(bobHome.Log(), "[Zumi Mesh] Storing session init", 240s))
        << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
    ASSERT_TRUE(WaitForText(bobHome.Log(), "to CALL_STATE_RINGING", 60s)) << ReadLog(bobHome.Log());
    EXPECT_NE(std::string::npos, ReadLog(aliceHome.Log()).find("sending session initiate to user bob@" + domain));
    const std::string peerUp = "ZumiTransportWebRTC::OnDataChannelStateChange: ";
    if (row.established) {
        ASSERT_TRUE(WaitForText(aliceHome.Log(), "to CALL_STATE_ESTABLISHED", 120s))
            << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
        ASSERT_TRUE(WaitForText(bobHome.Log(), "to CALL_STATE_ESTABLISHED", 60s)) << ReadLog(bobHome.Log());
        const std::string bobLog = ReadLog(bobHome.Log());
        EXPECT_NE(std::string::npos, bobLog.find("Call establishment - Call request from alice: auto accepted")) << bobLog;
        // Both sides applied the other's candidates and open the reliable channel.
        for (Home* home : {&aliceHome, &bobHome}) {
            EXPECT_TRUE(WaitForText(home->Log(), "WebrtcConnection successfully apply the received candidate", 30s));
            EXPECT_TRUE(WaitForText(home->Log(), "Zumi data channel reliable -> open", 30s)) << ReadLog(home->Log());
        }
    } else {
        // Unanswered: nothing is handed to bob's connection, no answer goes back.
        EXPECT_EQ(std::string::npos, ReadLog(bobHome.Log()).find("[Zumi Mesh] generated sdp answer"));
    }

    Child& ender = std::string(row.who) == "alice" ? aliceZumi : bobZumi;
    Home& enderHome = &ender == &aliceZumi ? aliceHome : bobHome;
    const size_t enderLogAt = ReadLog(enderHome.Log()).size();
    ender.Signal(row.signal);
    if (row.signal != SIGTERM) {
        // No goodbye: the connection fails by its silence (some 50 s), then the call tries to
        // come back for one and a half connect time-outs (22.5 s) and ends by its own cause.
        if (row.signal == SIGKILL) {
            EXPECT_NE(ender.Wait(30s), -1);
        }
        Home& otherHome = &ender == &aliceZumi ? bobHome : aliceHome;
        const char* otherEnd = &ender == &aliceZumi ? row.bobEnd : row.aliceEnd;
        EXPECT_TRUE(WaitForText(otherHome.Log(), otherEnd, 180s)) << ReadLog(otherHome.Log());
        const std::string otherLog = ReadLog(otherHome.Log());
        EXPECT_EQ(std::string::npos, otherLog.find("END_CAUSE_LOCAL_MISSED")) << otherLog;
        EXPECT_EQ(std::string::npos, ReadLog(enderHome.Log()).find("to CALL_STATE_ENDED", enderLogAt));
        if (row.signal == SIGSTOP) {
            ender.Signal(SIGCONT);
            callrig::Quit(ender);
        }
        callrig::Quit(&ender == &aliceZumi ? bobZumi : aliceZumi);
        return;
    }
    EXPECT_TRUE(WaitForText(aliceHome.Log(), row.aliceEnd, 120s)) << ReadLog(aliceHome.Log());
    EXPECT_TRUE(WaitForText(bobHome.Log(), row.bobEnd, 60s)) << ReadLog(bobHome.Log());
    // The side that hung up sent its reason ("success", 13) last: offers that crossed while
    // the call started ended their spare session before, as an alternative one.
    Home& home = &ender == &aliceZumi ? aliceHome : bobHome;
    EXPECT_TRUE(WaitForText(home.Log(), "[jingle][session_terminate] remote:", 30s)) << ReadLog(home.Log());
    const std::string log = ReadLog(home.Log());
    const size_t at = log.rfind("[jingle][session_terminate] remote:");
    std::string line = at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    EXPECT_TRUE(line.size() > 3 && line.compare(line.size() - 3, 3, " 13") == 0) << line << "\n" << log;
    callrig::Quit(aliceZumi);
    callrig::Quit(bobZumi);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ZumiJingleCallEndings,
    ::testing::Values(
        JingleEnding{"AliceHangsUpWhileRinging", false, "alice", "to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_HANGUP",
                     "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_HANGUP"},
        JingleEnding{"AliceHangsUpEstablished", true, "alice", "to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_HANGUP",
                     "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_HANGUP"},
        JingleEnding{"BobSignsOut", true, "bob", "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_HANGUP",
                     "to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_HANGUP"},
        // alice's call, established, tries to come back and is given up as missed by bob.
        JingleEnding{"BobIsKilled", true, "bob", "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_MISSED", nullptr,
                     SIGKILL},
        // bob answered: his call is bounded as hers is, and ends as failed, never as missed.
        JingleEnding{"AliceFreezesAfterBobAnswers", true, "alice", nullptr,
                     "to CALL_STATE_ENDED end cause END_CAUSE_CONNECT_FAILED", SIGSTOP}),
    [](const ::testing::TestParamInfo<JingleEnding>& info) { return std::string(info.param.name); });

// bob is signed in on two clients, both answering by themselves 3 s after they ring: one call
// stays up, the other client's call is cancelled by alice (and ends there as the remote
// cancel); alice's hang-up then ends the one that stayed. Both answers reach alice before she
// acts on either: her process is paused from the first ring until both clients answered. Left
// running, she cancels the other client's call on the first answer, and her cancel reaches it
// from under half a second to four and a half after that answer (measured): a client that a
// busy machine holds up longer than that rings only to be cancelled, and never answers.
TEST(ZumiCalls, BothOfTheCalleesClientsAnsweringLeaveOneCall) {
    xmpprig::ProsodyServer prosody(JingleAccounts());
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    const auto bobArgs = [&](bool fixedResource) {
        std::vector<std::string> args = service.Arguments("bob", "Bob-Pw-9");
        // One fixed resource a process: the second client takes the usual one of its own.
        if (!fixedResource) args.erase(std::remove(args.begin(), args.end(), std::string("-fixed_resource")), args.end());
        args.push_back("-auto_accept");
        return args;
    };
    Home deskHome, phoneHome;
    Child desk(deskHome, bobArgs(true), service.Environment(32));
    Child phone(phoneHome, bobArgs(false), service.Environment(33));
    for (Home* home : {&deskHome, &phoneHome})
        ASSERT_TRUE(WaitForText(home->Log(), "Main window shown", 90s)) << ReadLog(home->Log());

    Home aliceHome;
    std::vector<std::string> env = service.Environment(34);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=2"});
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);
    const auto aliceLog = [&] { return ReadLog(aliceHome.Log()); };

    // Each bound stays far under the hang watch's, so that a step that never comes fails with
    // the three logs (the whole walk takes seconds).
    const auto logs = [&] { return ReadLog(deskHome.Log()) + ReadLog(phoneHome.Log()) + aliceLog(); };
    // alice is paused once her session-initiates to both clients left and the call rings at
    // one of them (the first answer comes 3 s after its ring), and goes on whatever happens.
    const std::regex initiate("sending session initiate to user (bob@\\S+) ");
    const auto initiatesSent = [&] {
        const std::string log = aliceLog();
        std::set<std::string> to;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), initiate); it != std::sregex_iterator(); ++it)
            to.insert((*it)[1]);
        return to.size();
    };
    const std::string ringing = "change callstate from CALL_STATE_STARTING to CALL_STATE_RINGING";
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return initiatesSent() >= 2 && (ReadLog(deskHome.Log()).find(ringing) != std::string::npos ||
                                             ReadLog(phoneHome.Log()).find(ringing) != std::string::npos);
        },
        90s))
        << logs();
    aliceZumi.Signal(SIGSTOP);
    {
        struct GoesOn {
            Child& child;
            ~GoesOn() { child.Signal(SIGCONT); }
        } goesOn{aliceZumi};
        for (Home* home : {&deskHome, &phoneHome})
            ASSERT_TRUE(WaitForText(home->Log(), "Call establishment - Call request from alice: auto accepted", 90s))
                << logs();
    }
    const std::regex cancelled(":bob/[^ ]+ change callstate from \\w+ to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_CANCEL");
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return callrig::CountMatches(aliceLog(), cancelled) >= 1 && callrig::EstablishedWith(aliceLog(), "bob") >= 1; },
        90s))
        << aliceLog();
    // The client whose call alice cancelled hears it as the remote cancel; the other's stays.
    const std::string remoteCancel = "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_CANCEL";
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return ReadLog(deskHome.Log()).find(remoteCancel) != std::string::npos ||
                   ReadLog(phoneHome.Log()).find(remoteCancel) != std::string::npos;
        },
        60s))
        << ReadLog(deskHome.Log()) << ReadLog(phoneHome.Log());
    const bool deskLost = ReadLog(deskHome.Log()).find(remoteCancel) != std::string::npos;
    Home& winnerHome = deskLost ? phoneHome : deskHome;
    EXPECT_EQ(ReadLog(winnerHome.Log()).find("to CALL_STATE_ENDED"), std::string::npos) << ReadLog(winnerHome.Log());
    EXPECT_NE(ReadLog(winnerHome.Log()).find("to CALL_STATE_ESTABLISHED"), std::string::npos) << ReadLog(winnerHome.Log());

    // alice's hang-up ends the one call there is: hers with the winner, and his.
    aliceZumi.Signal(SIGTERM);
    const int status = aliceZumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << aliceZumi.Stderr();
    const std::string aliceEnds = aliceLog();
    EXPECT_EQ(callrig::Count(aliceEnds, "to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_CANCEL"), 1u) << aliceEnds;
    EXPECT_EQ(callrig::CountMatches(aliceEnds, std::regex(":bob/[^ ]+ change callstate from CALL_STATE_ESTABLISHED to "
                                                          "CALL_STATE_ENDED end cause END_CAUSE_LOCAL_HANGUP")),
              1u)
        << aliceEnds;
    EXPECT_TRUE(WaitForText(winnerHome.Log(), "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_HANGUP", 60s))
        << ReadLog(winnerHome.Log());
    callrig::Quit(desk);
    callrig::Quit(phone);
}

}  // namespace

namespace {

bool IsJingleAction(const gloox::Tag& t, const std::string& action, const std::string& sid) {
    const gloox::Tag* j = t.name() == "iq" ? t.findChild("jingle", "xmlns", "urn:xmpp:jingle:1") : nullptr;
    return j && j->findAttribute("action") == action && j->findAttribute("sid") == sid;
}

std::string JingleIq(const std::string& to, const std::string& id, const std::string& action, const std::string& sid,
                     const std::string& initiator) {
    return "<iq type='set' id='" + id + "' to='" + to + "'><jingle xmlns='urn:xmpp:jingle:1' action='" + action +
           "' sid='" + sid + "' initiator='" + initiator +
           "'><content creator='initiator' name='audio0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
           "media='audio'/><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' pwd='p'><candidate "
           "component='1' foundation='1' generation='0' id='c1' ip='127.0.0.1' network='0' port='9999' "
           "priority='1' protocol='udp' type='host'/></transport></content></jingle></iq>";
}

// An IQ error answer whose condition is `condition`.
bool IsErrorAnswer(const gloox::Tag* answer, const std::string& condition) {
    const gloox::Tag* error = answer && answer->findAttribute("type") == "error" ? answer->findChild("error") : nullptr;
    return error && error->findChild(condition, "xmlns", "urn:ietf:params:xml:ns:xmpp-stanzas");
}

// Scripted peers against alice's real zumi: a stranger's session-initiate, and one from
// alice's own other client, are refused with "service-unavailable" (XEP-0166 6.3, which tells
// nothing) and leave nothing behind, however many come: no ring, no window; a contact's
// session-initiate that names someone else as its initiator is terminated with
// security-error and makes no call; a transport-info of a session alice does not have is
// answered as unknown and applied to nothing.
TEST(ZumiCalls, HostileJingleFromScriptedPeersChangesNothing) {
    xmpprig::ProsodyServer prosody(JingleAccounts());
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    xmpprig::XmppTestClient mallory(prosody, "mallory", "desk");
    bob.SendXml("<presence/>");
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), service.Environment(26));
    const std::string alice = AliceSeenBy(bob, domain);
    ASSERT_FALSE(alice.empty()) << ReadLog(home.Log());
    const std::string bobFull = "bob@" + domain + "/desk", malloryFull = "mallory@" + domain + "/desk";

    mallory.SendXml(JingleIq(alice, "s1", "session-initiate", "stranger-1", malloryFull));
    ASSERT_TRUE(WaitForText(home.Log(), "Contact Security: Ignore P2P Jingle session from", 60s)) << ReadLog(home.Log());
    auto refused = mallory.WaitForAnswer("s1", 60s);
    EXPECT_TRUE(IsErrorAnswer(refused.get(), "service-unavailable")) << (refused ? refused->xml() : "no answer");
    // A flood of them: each is refused alike, none is kept.
    constexpr int kStrangerOffers = 2000;
    for (int i = 0; i < kStrangerOffers; ++i)
        mallory.SendXml(JingleIq(alice, "sf" + std::to_string(i), "session-initiate", "stranger-f" + std::to_string(i),
                                 malloryFull));
    for (int i = 0; i < kStrangerOffers; ++i) {
        auto answer = mallory.WaitForAnswer("sf" + std::to_string(i), 60s);
        ASSERT_TRUE(IsErrorAnswer(answer.get(), "service-unavailable"))
            << i << " " << (answer ? answer->xml() : "no answer");
    }
    // alice's own other client is no caller of hers.
    {
        xmpprig::XmppTestClient own(prosody, "alice", "zumi-desktop2");
        own.SendXml(JingleIq(alice, "o1", "session-initiate", "own-1", "alice@" + domain + "/zumi-desktop2"));
        auto answer = own.WaitForAnswer("o1", 60s);
        EXPECT_TRUE(IsErrorAnswer(answer.get(), "service-unavailable")) << (answer ? answer->xml() : "no answer");
    }

    bob.SendXml(JingleIq(alice, "f1", "session-initiate", "forged-1", malloryFull));
    auto terminate = bob.WaitFor([](const gloox::Tag& t) { return IsJingleAction(t, "session-terminate", "forged-1"); },
                                 60s);
    ASSERT_TRUE(terminate) << ReadLog(home.Log());
    const gloox::Tag* reason = terminate->findChild("jingle")->findChild("reason");
    ASSERT_TRUE(reason) << terminate->xml();
    EXPECT_TRUE(reason->findChild("security-error")) << terminate->xml();

    bob.SendXml(JingleIq(alice, "t1", "transport-info", "nobody-1", bobFull));
    auto unknown = bob.WaitForAnswer("t1", 60s);
    ASSERT_TRUE(unknown) << ReadLog(home.Log());
    EXPECT_EQ("error", unknown->findAttribute("type")) << unknown->xml();

    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(std::string::npos, log.find("Storing session init")) << log;
    EXPECT_EQ(std::string::npos, log.find("to CALL_STATE_RINGING")) << log;
    EXPECT_EQ(std::string::npos, log.find("call link to")) << log;
    EXPECT_EQ(std::string::npos, log.find("apply the received candidate")) << log;
    EXPECT_EQ(callrig::Count(log, "Contact Security: Ignore P2P Jingle session from"), size_t(kStrangerOffers) + 2) << log;
    EXPECT_FALSE(mallory.WaitFor([](const gloox::Tag& t) { return IsJingleAction(t, "session-terminate", "stranger-1"); },
                                 0ms));
    callrig::Quit(zumi);
}

}  // namespace

namespace {

// One audio section, as a peer's connection would offer it (its certificate need never come).
std::string FloodOffer(const std::string& to, const std::string& sid, const std::string& initiator) {
    std::string fp;
    for (int i = 0; i < 32; ++i) fp += std::string(i ? ":" : "") + "AB";
    return "<iq type='set' id='o1' to='" + to + "'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='" +
           sid + "' initiator='" + initiator +
           "'><content creator='initiator' name='audio0' senders='both'><description "
           "xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='111' name='opus' clockrate='48000' "
           "channels='2'/><rtcp-mux/></description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' "
           "ufrag='floodufrag' pwd='floodpasswordfloodpassword'><fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' "
           "hash='sha-256' setup='actpass'>" +
           fp +
           "</fingerprint></transport></content><group xmlns='urn:xmpp:jingle:apps:grouping:0' "
           "semantics='BUNDLE'><content name='audio0'/></group></jingle></iq>";
}

std::string FloodSourceAdd(const std::string& to, int n, const std::string& sid, const std::string& initiator) {
    const std::string ssrc = std::to_string(5000 + n);
    return "<iq type='set' id='sa" + std::to_string(n) + "' to='" + to +
           "'><jingle xmlns='urn:xmpp:jingle:1' action='source-add' sid='" + sid + "' initiator='" + initiator +
           "'><content creator='initiator' name='audio0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
           "media='audio'><source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" +
           ssrc + "'><parameter name='msid' value='s" + ssrc + " a" + ssrc +
           "'/></source></description></content></jingle></iq>";
}

// A contact's accepted session, then 500 source-adds at once: the changes that wait for the
// running cycle and the table of announced sources stay within their bounds, and the program
// lives on and quits cleanly (the test build checks its memory).
TEST(ZumiCalls, AFloodOfSourceAddsKeepsTheQueueBounded) {
    xmpprig::ProsodyServer prosody(JingleAccounts());
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    bob.SendXml("<presence/>");
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-auto_accept");
    Child zumi(home, args, service.Environment(27));
    const std::string alice = AliceSeenBy(bob, domain);
    ASSERT_FALSE(alice.empty()) << ReadLog(home.Log());
    const std::string bobFull = "bob@" + domain + "/desk";

    bob.SendXml(FloodOffer(alice, "flood-1", bobFull));
    auto accept = bob.WaitFor([](const gloox::Tag& t) { return IsJingleAction(t, "session-accept", "flood-1"); }, 60s);
    ASSERT_TRUE(accept) << ReadLog(home.Log());
    for (int i = 0; i < 500; ++i) bob.SendXml(FloodSourceAdd(alice, i, "flood-1", bobFull));
    // Every announced source is counted once: the table starts over each time the 65th
    // comes, seven times in 500; on a slow machine the waiting changes may reach their bound
    // first, and the session is reset instead (the later ones then name no session).
    const std::string over = "[Zumi Mesh] remote sources over 64";
    const std::string reset = "source changes waiting, resetting the session";
    ASSERT_TRUE(WaitForCallLog(
        home.Log(),
        [&](const std::string& log) { return callrig::Count(log, over) >= 7 || callrig::Count(log, reset) > 0; }, 120s))
        << ReadLog(home.Log());
    // The changes that waited for a running cycle never passed their bound.
    const std::string log = ReadLog(home.Log());
    const std::regex queued("queued source add/remove size ([0-9]+)");
    size_t most = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), queued); it != std::sregex_iterator(); ++it)
        most = std::max<size_t>(most, std::stoul((*it)[1]));
    EXPECT_GT(most, 0u) << log;
    EXPECT_LE(most, 32u) << log;
    callrig::Quit(zumi);
}

}  // namespace

namespace {

// The resident size of a process in KiB (VmRSS of /proc/<pid>/status), 0 when unread.
long ResidentKiB(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// What the sanitizer itself holds, left out of a resident size: it keeps what is freed in a
// quarantine of 256 MB by default, which a flood of stanzas fills whatever the program keeps,
// and its use-after-return check gives each thread that runs deep fake stacks of megabytes
// (the media stack's threads, once ICE has candidates to check).
const char* const kProgramsOwnMemory =
    "ASAN_OPTIONS=quarantine_size_mb=2:thread_local_quarantine_size_kb=64:detect_stack_use_after_return=0";

// Answers every Jingle request to a scripted client with a result, as a peer's Jingle stack
// would (the client's library would answer "service-unavailable", which fails a call).
class JingleRequestsAnswered : public gloox::StanzaExtension, public gloox::IqHandler {
public:
    static constexpr int kType = gloox::ExtUser + 672;
    explicit JingleRequestsAnswered(gloox::Client* client = nullptr) : StanzaExtension(kType), client_(client) {}
    const std::string& filterString() const override {
        static const std::string filter = "/iq/jingle[@xmlns='urn:xmpp:jingle:1']";
        return filter;
    }
    StanzaExtension* newInstance(const gloox::Tag*) const override { return new JingleRequestsAnswered; }
    gloox::Tag* tag() const override { return new gloox::Tag("jingle", "xmlns", "urn:xmpp:jingle:1"); }
    StanzaExtension* clone() const override { return new JingleRequestsAnswered; }
    bool handleIq(const gloox::IQ& iq) override {
        if (client_ && (iq.subtype() == gloox::IQ::Set || iq.subtype() == gloox::IQ::Get))
            client_->send(gloox::IQ(gloox::IQ::Result, iq.from(), iq.id()));
        return true;
    }
    void handleIqID(const gloox::IQ&, int) override {}

    // Makes `peer` answer so for as long as the returned handler lives.
    static std::unique_ptr<JingleRequestsAnswered> On(xmpprig::XmppTestClient& peer) {
        return peer.WithClient([](gloox::Client& c) {
            auto handler = std::make_unique<JingleRequestsAnswered>(&c);
            c.registerStanzaExtension(new JingleRequestsAnswered);
            c.registerIqHandler(handler.get(), kType);
            return handler;
        });
    }

private:
    gloox::Client* client_;
};

// The n-th of a flood of transport-infos: 50 candidates, each on a port of its own.
std::string FloodCandidates(const std::string& to, int n, const std::string& sid, const std::string& initiator) {
    std::string candidates;
    for (int k = 0; k < 50; ++k) {
        const std::string c = std::to_string(n * 50 + k);
        candidates += "<candidate component='1' foundation='" + c + "' generation='0' id='c" + c +
                      "' ip='127.0.0.1' network='0' port='" + std::to_string(20000 + n * 50 + k) +
                      "' priority='" + std::to_string(2000000000 - n * 50 - k) + "' protocol='udp' type='host'/>";
    }
    return "<iq type='set' id='ti" + std::to_string(n) + "' to='" + to +
           "'><jingle xmlns='urn:xmpp:jingle:1' action='transport-info' sid='" + sid + "' initiator='" + initiator +
           "'><content creator='initiator' name='audio0'><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' "
           "ufrag='floodufrag' pwd='floodpasswordfloodpassword'>" +
           candidates + "</transport></content></jingle></iq>";
}

// A Jingle request that changes nothing (session-info): once alice's log shows it, the call
// has handled every action sent before.
std::string CallMark(const std::string& to, const std::string& id, const std::string& sid) {
    return "<iq type='set' id='" + id + "' to='" + to + "'><jingle xmlns='urn:xmpp:jingle:1' action='session-info' sid='" +
           sid + "'/></iq>";
}

// A contact's accepted session, then 20,000 distinct candidates in 400 transport-infos: the
// session gives the connection no more than its bound (the rest refused with one line), zumi's
// resident memory grows by less than 20 MB, and the call goes on (it ends with the peer's
// hang-up, as any call).
TEST(ZumiCalls, AFloodOfCandidatesKeepsMemoryBoundedAndTheCallGoesOn) {
    xmpprig::ProsodyServer prosody(JingleAccounts());
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    const auto answered = JingleRequestsAnswered::On(bob);
    bob.SendXml("<presence/>");
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-auto_accept");
    std::vector<std::string> env = service.Environment(31);
    env.push_back(kProgramsOwnMemory);
    Child zumi(home, args, env);
    const std::string alice = AliceSeenBy(bob, domain);
    ASSERT_FALSE(alice.empty()) << ReadLog(home.Log());
    const std::string bobFull = "bob@" + domain + "/desk", sid = "candidates-1";

    bob.SendXml(FloodOffer(alice, sid, bobFull));
    ASSERT_TRUE(bob.WaitFor([&](const gloox::Tag& t) { return IsJingleAction(t, "session-accept", sid); }, 60s))
        << ReadLog(home.Log());
    bob.SendXml(CallMark(alice, "mark-0", sid));
    const std::string marked = "[Zumi Mesh] jingle session action not handled session-info";
    ASSERT_TRUE(callrig::WaitForCount(home.Log(), marked, 1, 60s)) << ReadLog(home.Log());
    const long before = ResidentKiB(zumi.Pid());
    constexpr int kInfos = 400;
    for (int n = 0; n < kInfos; ++n) bob.SendXml(FloodCandidates(alice, n, sid, bobFull));
    for (int n = 0; n < kInfos; ++n) {
        auto answer = bob.WaitForAnswer("ti" + std::to_string(n), 120s);
        ASSERT_TRUE(answer && answer->findAttribute("type") == "result") << n << " " << ReadLog(home.Log());
    }
    bob.SendXml(CallMark(alice, "mark-1", sid));
    ASSERT_TRUE(callrig::WaitForCount(home.Log(), marked, 2, 120s)) << ReadLog(home.Log());
    const long after = ResidentKiB(zumi.Pid());
    RecordProperty("resident_before_kib", static_cast<int>(before));
    RecordProperty("resident_after_kib", static_cast<int>(after));
    EXPECT_LT(after - before, 20 * 1024) << "KiB: " << before << " before, " << after << " after";
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(callrig::Count(log, "gave more than 256 candidates, the rest are refused"), 1u) << log;
    // What reached the connection: applied, waiting for the answer, or refused there.
    const size_t given = callrig::Count(log, "successfully apply the received candidate") +
                         callrig::Count(log, "storing ice candidate") +
                         callrig::Count(log, "Failed to apply the received candidate");
    EXPECT_GT(given, 0u) << log;
    EXPECT_LE(given, 256u) << log;
    EXPECT_EQ(callrig::Count(log, "to CALL_STATE_ENDED"), 0u) << log;
    bob.SendXml("<iq type='set' id='end-1' to='" + alice + "'><jingle xmlns='urn:xmpp:jingle:1' "
                "action='session-terminate' sid='" + sid + "'><reason><success/></reason></jingle></iq>");
    EXPECT_TRUE(WaitForText(home.Log(), "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_HANGUP", 60s))
        << ReadLog(home.Log());
    callrig::Quit(zumi);
}

// A source-add or source-remove for `content` (media audio) with one source of `msid`,
// written as is: the test's texts carry character references the way the wire does.
std::string RawSourceChange(const std::string& to, const std::string& id, const std::string& action,
                            const std::string& sid, const std::string& content, uint32_t ssrc, const std::string& msid) {
    return "<iq type='set' id='" + id + "' to='" + to + "'><jingle xmlns='urn:xmpp:jingle:1' action='" + action +
           "' sid='" + sid + "'><content creator='initiator' name='" + content +
           "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><source "
           "xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" +
           std::to_string(ssrc) + "'><parameter name='cname' value='c'/><parameter name='msid' value='" + msid +
           "'/></source></description></content></jingle></iq>";
}

// A contact's accepted session, then source-adds whose content name or msid would break its
// SDP line (carriage return and line feed, a line feed, an "a=" line, 4 KB): each is refused
// with a log line and nothing of it reaches the connection, not even its queue; a fitting one
// after them is taken.
TEST(ZumiCalls, SourceChangesWithUnfitNamesNeverReachTheConnection) {
    xmpprig::ProsodyServer prosody(JingleAccounts());
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    const auto answered = JingleRequestsAnswered::On(bob);
    bob.SendXml("<presence/>");
    Home home;
    std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-9");
    args.push_back("-auto_accept");
    Child zumi(home, args, service.Environment(32));
    const std::string alice = AliceSeenBy(bob, domain);
    ASSERT_FALSE(alice.empty()) << ReadLog(home.Log());
    const std::string bobFull = "bob@" + domain + "/desk", sid = "names-1";
    bob.SendXml(FloodOffer(alice, sid, bobFull));
    ASSERT_TRUE(bob.WaitFor([&](const gloox::Tag& t) { return IsJingleAction(t, "session-accept", sid); }, 60s))
        << ReadLog(home.Log());

    const std::string names[] = {"9&#13;&#10;a=x-injected:1", "9&#10;a=x-injected:1", "a=x-injected:1",
                                 std::string(4096, 'k')};
    int row = 0;
    const auto send = [&](const std::string& content, const std::string& msid) {
        ++row;
        bob.SendRawXml(
            RawSourceChange(alice, "sa" + std::to_string(row), "source-add", sid, content, 7000 + uint32_t(row), msid));
    };
    for (const std::string& name : names) {
        send(name, "s t");
        send("7", name + " t");
        send("7", "s " + name);
    }
    const std::string refused = "[Zumi Mesh] source change refused: a";
    ASSERT_TRUE(callrig::WaitForCount(home.Log(), refused, size_t(row), 60s)) << ReadLog(home.Log());
    // Negotiated at once, or waiting while the connection's own offer is due.
    const auto taken = [&] {
        const std::string log = ReadLog(home.Log());
        return callrig::Count(log, "[Zumi Mesh] queued source add/remove size") +
               callrig::Count(log, "[Zumi Mesh] negotiate sdp");
    };
    EXPECT_EQ(taken(), 0u) << ReadLog(home.Log());
    send("7", "s t");
    ASSERT_TRUE(callrig::WaitUntil([&] { return taken() > 0; }, 60s)) << ReadLog(home.Log());
    const std::string log = ReadLog(home.Log());
    EXPECT_EQ(callrig::Count(log, refused), size_t(row) - 1) << log;
    EXPECT_EQ(taken(), 1u) << log;
    EXPECT_EQ(std::string::npos, log.find("a=x-injected")) << log;
    callrig::Quit(zumi);
}

}  // namespace

namespace {

// alice calls bob's real zumi. In the hostile row every fingerprint of his reaches her with
// one byte changed (the test's server changes them in each of his Jingle requests: a peer that
// is not its fingerprint); in the control nothing is changed. Her connection refuses him when
// DTLS shows his real certificate: her call is never established and no data channel of hers
// opens (nothing passes her gate before the check, so no frame or tone goes either way), and
// the attempt ends there with its cause on both sides: one offer, never a new one for the same
// certificate. His own check passes (her fingerprint is hers), so his side may count itself
// connected for the moments before her refusal reaches him. The control's call comes up on its
// one offer.
struct FingerprintRow {
    const char* name;
    bool tampered;
};
class ZumiFingerprints : public ::testing::TestWithParam<FingerprintRow> {};

TEST_P(ZumiFingerprints, AnAnswerWhoseFingerprintIsNotItsCertificateEndsTheAttempt) {
    xmpprig::ProsodyOptions options = JingleAccounts();
    options.modules.push_back("test_jingle_tamper");
    if (GetParam().tampered) options.hostConfig.push_back("test_jingle_tamper_from = \"bob@" + options.domain + "\"");
    xmpprig::ProsodyServer prosody(options);
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    Home bobHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "Bob-Pw-9");
    bobArgs.push_back("-auto_accept");
    Child bobZumi(bobHome, bobArgs, service.Environment(33));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    std::vector<std::string> env = service.Environment(34);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1", "ZUMI_TEST_CONNECT_TIMEOUT_MS=30000"});
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);
    const auto logs = [&] { return ReadLog(aliceHome.Log()) + ReadLog(bobHome.Log()); };
    const std::string offer = "sending session initiate to user bob@";
    if (!GetParam().tampered) {
        ASSERT_TRUE(callrig::WaitUntil([&] { return callrig::EstablishedWith(ReadLog(aliceHome.Log()), "bob") >= 1; },
                                       240s))
            << logs();
        EXPECT_TRUE(WaitForText(aliceHome.Log(), "the peer's DTLS certificate matches", 60s)) << logs();
        EXPECT_EQ(callrig::Count(ReadLog(aliceHome.Log()), offer), 1u) << logs();
        callrig::Quit(aliceZumi);
        callrig::Quit(bobZumi);
        return;
    }
    ASSERT_TRUE(callrig::WaitUntil([&] { return prosody.Log().find("test_jingle_tamper:") != std::string::npos; }, 240s))
        << logs();
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "the peer does not prove its identity, the connection is refused", 120s))
        << ReadLog(aliceHome.Log());
    // Her call ends as one that could not connect, well before the connect time-out (30 s)
    // would end it as missed; his ends alike on her word.
    for (const auto& [home, peer] : {std::pair{&aliceHome, "bob"}, std::pair{&bobHome, "alice"}}) {
        const std::regex failed(std::string(peer) +
                                "/[^ ]* change callstate from \\w+ to CALL_STATE_ENDED end cause END_CAUSE_CONNECT_FAILED");
        ASSERT_TRUE(callrig::WaitUntil([&, home = home] { return std::regex_search(ReadLog(home->Log()), failed); }, 20s))
            << logs();
    }
    // No new offer follows for the connect time-out's length: the attempt is over.
    EXPECT_FALSE(callrig::WaitUntil([&] { return callrig::Count(ReadLog(aliceHome.Log()), offer) > 1; }, 30s)) << logs();
    const std::string aliceLog = ReadLog(aliceHome.Log());
    EXPECT_EQ(callrig::Count(aliceLog, offer), 1u) << aliceLog;
    EXPECT_EQ(callrig::EstablishedWith(aliceLog, "bob"), 0u) << aliceLog;
    EXPECT_EQ(std::string::npos, aliceLog.find("Zumi data channel reliable -> open")) << aliceLog;
    EXPECT_EQ(std::string::npos, aliceLog.find("the peer's DTLS certificate matches")) << aliceLog;
    callrig::Quit(aliceZumi);
    callrig::Quit(bobZumi);
}

INSTANTIATE_TEST_SUITE_P(Calls, ZumiFingerprints,
                         ::testing::Values(FingerprintRow{"NotItsCertificate", true}, FingerprintRow{"Control", false}),
                         [](const ::testing::TestParamInfo<FingerprintRow>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Both call each other at once: the offers may cross (one session is then given up with
// alternative-session) or the yielding side's connection drops its own offer for the other's;
// either way the call connects on one session, answered once.
TEST(ZumiCalls, CallsPlacedAtOnceByBothSidesConnectOnOneSession) {
    xmpprig::ProsodyServer prosody(JingleAccounts());
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    const auto calling = [&](int slot, const std::string& callee) {
        std::vector<std::string> env = service.Environment(slot);
        env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                               "ZUMI_TEST_CALLS=" + callee + "@" + domain,
                               "ZUMI_TEST_CALLS_WAIT=" + callee + "@" + domain + "=1"});
        return env;
    };
    Home aliceHome, bobHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), calling(28, "bob"));
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"), calling(29, "alice"));
    for (Home* home : {&aliceHome, &bobHome}) {
        ASSERT_TRUE(WaitForText(home->Log(), "to CALL_STATE_ESTABLISHED", 240s))
            << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
        EXPECT_TRUE(WaitForText(home->Log(), "Zumi data channel reliable -> open", 60s)) << ReadLog(home->Log());
    }
    const std::string aliceLog = ReadLog(aliceHome.Log()), bobLog = ReadLog(bobHome.Log());
    // At most one side gave its own session up, and one session-initiate was answered.
    EXPECT_LE(callrig::Count(aliceLog + bobLog, "giving up initiator, terminating existing jingle session"), 1u)
        << aliceLog << bobLog;
    EXPECT_GE(callrig::Count(aliceLog + bobLog, "sending session initiate to user"), 1u) << aliceLog << bobLog;
    callrig::Quit(aliceZumi);
    callrig::Quit(bobZumi);
}

}  // namespace

namespace {

// Crossing offers for certain: the server holds each side's session-initiate until both have
// sent one, so each receives the other's with its own out. In some rows alice's offer, bob's or
// both reach the other side unreadable (their contents have no descriptions). Whichever
// identity the tie-break favours, both sides settle on one session at once (within 5 s of the
// offers' release) and the call comes up on it; no second session follows and neither side's
// call ends, watched for 90 s.
struct CrossingRow {
    const char* name;
    std::vector<std::string> unreadableFrom;  // the accounts whose held offers are broken
};

class ZumiCrossingOffers : public ::testing::TestWithParam<CrossingRow> {};

TEST_P(ZumiCrossingOffers, HeldUntilBothAreSentTheyLeaveOneEstablishedSession) {
    xmpprig::ProsodyOptions options = JingleAccounts();
    options.modules.push_back("test_jingle_hold");
    std::string broken;
    for (const auto& account : GetParam().unreadableFrom)
        broken += (broken.empty() ? "\"" : ", \"") + account + "@" + options.domain + "\"";
    if (!broken.empty()) options.hostConfig.push_back("test_jingle_hold_break = { " + broken + " }");
    xmpprig::ProsodyServer prosody(options);
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    const auto calling = [&](int slot, const std::string& callee) {
        std::vector<std::string> env = service.Environment(slot);
        env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                               "ZUMI_TEST_CALLS=" + callee + "@" + domain,
                               "ZUMI_TEST_CALLS_WAIT=" + callee + "@" + domain + "=1"});
        return env;
    };
    Home aliceHome, bobHome;
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), calling(38, "bob"));
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"), calling(39, "alice"));
    const auto logs = [&] { return ReadLog(aliceHome.Log()) + ReadLog(bobHome.Log()) + prosody.Log(); };
    ASSERT_TRUE(callrig::WaitUntil([&] { return prosody.Log().find("test_jingle_hold: released 2") != std::string::npos; },
                                   240s))
        << logs();
    const auto released = std::chrono::steady_clock::now();
    // Each side's call with the other established (the own user's entry also turns established,
    // earlier: it does not count).
    const auto established = [&](Home& home, const char* peer) {
        return callrig::EstablishedWith(ReadLog(home.Log()), peer);
    };
    ASSERT_TRUE(callrig::WaitUntil(
        [&] { return established(aliceHome, "bob") >= 1 && established(bobHome, "alice") >= 1; }, 120s))
        << logs();
    const auto settled = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released);
    RecordProperty("settled_ms", std::to_string(settled.count()));
    EXPECT_LE(settled, 5s) << settled.count() << " ms\n" << logs();
    for (Home* home : {&aliceHome, &bobHome})
        EXPECT_TRUE(WaitForText(home->Log(), "Zumi data channel reliable -> open", 60s)) << ReadLog(home->Log());
    // The session stays the only one: neither a second establishment nor an end shows up.
    const bool another = callrig::WaitUntil(
        [&] {
            return established(aliceHome, "bob") >= 2 || established(bobHome, "alice") >= 2 ||
                   ReadLog(aliceHome.Log()).find("to CALL_STATE_ENDED") != std::string::npos ||
                   ReadLog(bobHome.Log()).find("to CALL_STATE_ENDED") != std::string::npos;
        },
        90s);
    EXPECT_FALSE(another) << logs();
    callrig::Quit(aliceZumi);
    callrig::Quit(bobZumi);
}

INSTANTIATE_TEST_SUITE_P(Calls, ZumiCrossingOffers,
                         ::testing::Values(CrossingRow{"BothReadable", {}}, CrossingRow{"AlicesUnreadable", {"alice"}},
                                           CrossingRow{"BobsUnreadable", {"bob"}},
                                           CrossingRow{"BothUnreadable", {"alice", "bob"}}),
                         [](const ::testing::TestParamInfo<CrossingRow>& info) { return std::string(info.param.name); });


// The server closes alice's session while her call with bob is up; she signs in again on a
// new stream (the old one cannot be resumed) and her call's connection starts over on it: a
// new session is offered and answered, and the call goes on without ending on either side.
TEST(ZumiCalls, ANewStreamMidCallStartsTheCallsConnectionOverAndTheCallGoesOn) {
    xmpprig::ProsodyOptions options = JingleAccounts();
    options.modules.push_back("test_close_session");
    xmpprig::ProsodyServer prosody(options);
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    Home bobHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "Bob-Pw-9");
    bobArgs.push_back("-auto_accept");
    Child bobZumi(bobHome, bobArgs, service.Environment(40));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    std::vector<std::string> env = service.Environment(41);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);
    const auto logs = [&] { return ReadLog(aliceHome.Log()) + ReadLog(bobHome.Log()); };
    for (Home* home : {&aliceHome, &bobHome})
        ASSERT_TRUE(WaitForText(home->Log(), "Zumi data channel reliable -> open", 240s)) << logs();
    const std::string firstSession = [&] {
        const std::string log = ReadLog(aliceHome.Log());
        const size_t at = log.find("sending session initiate to user bob@" + domain);
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    }();

    xmpprig::XmppTestClient admin(prosody, "mallory", "admin");
    // alice's full address, as bob's client answered her call request.
    std::smatch full;
    const std::string bobLog = ReadLog(bobHome.Log());
    ASSERT_TRUE(std::regex_search(bobLog, full, std::regex("Sending call response to (alice@[^ \r\n]+)"))) << bobLog;
    admin.SendXml("<iq type='set' id='close' to='" + domain + "'><close xmlns='zumi:test:close-session' jid='" +
                  full[1].str() + "' condition='system-shutdown' text='restart'/></iq>");
    const auto closed = admin.WaitForAnswer("close", 20s);
    ASSERT_TRUE(closed && closed->findAttribute("type") == "result") << (closed ? closed->xml() : "no answer") << prosody.Log();

    ASSERT_TRUE(callrig::WaitForCount(aliceHome.Log(), "XMPP: connected!!!", 2, 120s)) << ReadLog(aliceHome.Log());
    ASSERT_TRUE(callrig::WaitUntil(
        [&] {
            return std::regex_search(ReadLog(aliceHome.Log()),
                                     std::regex("\\[Zumi Mesh\\] resetting the WebRTC connection of [^ ]*:bob/"));
        },
        30s))
        << ReadLog(aliceHome.Log());
    // A second session is offered on the new stream, and both sides' channels open again.
    ASSERT_TRUE(callrig::WaitForCount(aliceHome.Log(), "sending session initiate to user bob@" + domain, 2, 120s))
        << logs();
    for (Home* home : {&aliceHome, &bobHome})
        EXPECT_TRUE(callrig::WaitForCount(home->Log(), "Zumi data channel reliable -> open", 2, 120s)) << logs();
    for (Home* home : {&aliceHome, &bobHome})
        EXPECT_EQ(ReadLog(home->Log()).find("to CALL_STATE_ENDED"), std::string::npos) << ReadLog(home->Log());
    EXPECT_FALSE(firstSession.empty());
    callrig::Quit(aliceZumi);
    callrig::Quit(bobZumi);
}

}  // namespace

namespace {

// Takes every Jingle request to a scripted client, so its library answers none of them by
// itself: the test answers them.
class JingleRequestsTaken : public gloox::StanzaExtension, public gloox::IqHandler {
public:
    static constexpr int kType = gloox::ExtUser + 671;
    JingleRequestsTaken() : StanzaExtension(kType) {}
    const std::string& filterString() const override {
        static const std::string filter = "/iq/jingle[@xmlns='urn:xmpp:jingle:1']";
        return filter;
    }
    StanzaExtension* newInstance(const gloox::Tag*) const override { return new JingleRequestsTaken; }
    gloox::Tag* tag() const override { return new gloox::Tag("jingle", "xmlns", "urn:xmpp:jingle:1"); }
    StanzaExtension* clone() const override { return new JingleRequestsTaken; }
    bool handleIq(const gloox::IQ&) override { return true; }
    void handleIqID(const gloox::IQ&, int) override {}
};

// bob's scripted client refuses alice's session-initiate as "service-unavailable" (he is not
// there to take it): her call fails with ERROR_USER_OFFLINE and is tried again on a new
// session, whose refusal fails it again.
TEST(ZumiCalls, AServiceUnavailableAnswerToTheSessionFailsTheCallAsUserOffline) {
    xmpprig::ProsodyServer prosody(JingleAccounts());
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    JingleRequestsTaken taken;
    bob.WithClient([&](gloox::Client& c) {
        c.registerStanzaExtension(new JingleRequestsTaken);
        c.registerIqHandler(&taken, JingleRequestsTaken::kType);
    });
    bob.SendXml("<presence/>");
    Home home;
    std::vector<std::string> env = service.Environment(30);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);
    const auto isInitiate = [](const gloox::Tag& t) {
        const gloox::Tag* j = t.name() == "iq" ? t.findChild("jingle", "xmlns", "urn:xmpp:jingle:1") : nullptr;
        return j && j->findAttribute("action") == "session-initiate";
    };
    std::vector<std::string> sids;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto initiate = bob.WaitFor(isInitiate, 240s);
        ASSERT_TRUE(initiate) << ReadLog(home.Log());
        sids.push_back(initiate->findChild("jingle")->findAttribute("sid"));
        bob.SendXml("<iq type='error' id='" + initiate->findAttribute("id") + "' to='" +
                    initiate->findAttribute("from") +
                    "'><error type='cancel'><service-unavailable "
                    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
        EXPECT_TRUE(
            callrig::WaitForCount(home.Log(), "to CALL_STATE_ERROR error ERROR_USER_OFFLINE", size_t(attempt), 60s))
            << ReadLog(home.Log());
        EXPECT_TRUE(callrig::WaitForCount(home.Log(), "[Zumi Mesh] Jingle error", size_t(attempt), 10s));
    }
    ASSERT_EQ(sids.size(), 2u);
    EXPECT_NE(sids[0], sids[1]);
    const std::string log = ReadLog(home.Log());
    EXPECT_GE(callrig::Count(log, "from CALL_STATE_ERROR to CALL_STATE_CONNECTING"), 1u) << log;
    EXPECT_FALSE(std::regex_search(log, std::regex("bob/desk change callstate from \\w+ to CALL_STATE_ESTABLISHED")))
        << log;
    callrig::Quit(zumi);
}

}  // namespace

namespace {

// alice's environment for calling bob as the call button does, once more each time the file
// "call-again" appears in her home.
std::vector<std::string> CallingBobAgain(XmppSignInService& service, const std::string& domain, const Home& alice) {
    std::vector<std::string> env = service.Environment(25);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=bob@" + domain,
                           "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1", "ZUMI_TEST_CALLS_AGAIN=" + alice.dir + "/call-again"});
    return env;
}

// How often alice's log shows her call with one of bob's resources established.
size_t BobEstablishedCount(const Home& alice) {
    static const std::regex established("bob/[^ ]* change callstate from \\w+ to CALL_STATE_ESTABLISHED");
    const std::string log = ReadLog(alice.Log());
    return size_t(std::distance(std::sregex_iterator(log.begin(), log.end(), established), std::sregex_iterator()));
}

// True once that count reaches `times`.
bool BobEstablished(const Home& alice, size_t times) {
    return WaitForCallLog(alice.Log(), [&](const std::string&) { return BobEstablishedCount(alice) >= times; }, 240s);
}

// Established calls end on the wire as meetings: alice calls bob (who answers by himself),
// both connect, and bob quits. bob took alice's invitation into the ad hoc meeting her call
// made, so both ran the call in that one meeting, and each tells the server once that it left
// it, from its own full address; a second call is a new meeting on both sides.
TEST(ZumiCalls, EstablishedCallsEndTheirMeetingOnTheWireOncePerSideAndCall) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({"test_iq_record"});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    Home aliceHome;
    const std::vector<std::string> env = CallingBobAgain(service, domain, aliceHome);
    std::unique_ptr<Home> bobHome;
    std::unique_ptr<Child> bobZumi;
    const auto startBob = [&] {
        bobZumi.reset();
        bobHome = std::make_unique<Home>();
        std::vector<std::string> args = service.Arguments("bob", "Bob-Pw-9");
        args.push_back("-auto_accept");
        bobZumi = std::make_unique<Child>(*bobHome, args, service.Environment(24));
        return WaitForText(bobHome->Log(), "Main window shown", 180s);
    };
    ASSERT_TRUE(startBob()) << ReadLog(bobHome->Log());
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);

    const std::regex meetingJid("^\\d{13}_[0-9a-f-]{36}@conference\\.localhost$");
    std::vector<std::map<std::string, std::string>> meetings;  // per call: side -> meeting id
    size_t establishedBefore = 0;  // a call that reconnected counts more than once
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE("call " + std::to_string(run));
        ASSERT_TRUE(BobEstablished(aliceHome, establishedBefore + 1))
            << ReadLog(aliceHome.Log()) << ReadLog(bobHome->Log());
        // bob took the invitation (and so is in her meeting) before he quits: a callee that quits
        // first has no meeting to leave.
        ASSERT_TRUE(callrig::WaitForCount(aliceHome.Log(), "[ZumiMeeting] meeting accepted by", run, 60s))
            << ReadLog(aliceHome.Log()) << ReadLog(bobHome->Log());
        const size_t before = callrig::MeetingLeaves(prosody).size();
        callrig::Quit(*bobZumi);
        callrig::WaitUntil([&] { return callrig::MeetingLeaves(prosody).size() >= before + 2; }, 60s);
        const auto leaves = callrig::MeetingLeaves(prosody);
        ASSERT_EQ(leaves.size(), before + 2) << prosody.Log() << ReadLog(aliceHome.Log()) << ReadLog(bobHome->Log());
        std::map<std::string, std::string> sides;
        for (size_t i = before; i < leaves.size(); ++i) {
            const std::string& leave = leaves[i];
            const size_t at = leave.find("from='");
            const std::string from =
                at == std::string::npos ? std::string() : leave.substr(at + 6, leave.find('\'', at + 6) - at - 6);
            sides[gloox::JID(from).bare()] = callrig::ChildText(leave, "meetingid");
            EXPECT_TRUE(std::regex_match(callrig::ChildText(leave, "meetingid"), meetingJid)) << leave;
            EXPECT_NE(leave.find("to='" + domain + "'"), std::string::npos) << leave;
            EXPECT_NE(leave.find("type='set'"), std::string::npos) << leave;
        }
        EXPECT_EQ(sides.size(), 2u) << prosody.Log();
        EXPECT_EQ(sides.count("alice@" + domain), 1u) << prosody.Log();
        EXPECT_EQ(sides.count("bob@" + domain), 1u) << prosody.Log();
        EXPECT_EQ(sides["alice@" + domain], sides["bob@" + domain]) << prosody.Log();
        meetings.push_back(sides);
        establishedBefore = BobEstablishedCount(aliceHome);
        if (run == 1) {
            ASSERT_TRUE(startBob()) << ReadLog(bobHome->Log());
            ASSERT_TRUE(aliceHome.Write("call-again", "1"));
        }
    }
    ASSERT_EQ(meetings.size(), 2u);
    for (const auto& [side, id] : meetings[0]) EXPECT_NE(id, meetings[1][side]) << side;
    callrig::Quit(aliceZumi);
    // Nothing more left after the calls ended.
    EXPECT_EQ(callrig::MeetingLeaves(prosody).size(), 4u) << prosody.Log();
}

}  // namespace

namespace {

// Calling bob again while the call with him runs changes nothing on the wire: no new call
// request, no second session-initiate, and the call stays established on its session.
TEST(ZumiCalls, CallingDuringARunningCallSendsNothingNew) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({"test_iq_record"});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    Home bobHome;
    std::vector<std::string> bobArgs = service.Arguments("bob", "Bob-Pw-9");
    bobArgs.push_back("-auto_accept");
    Child bobZumi(bobHome, bobArgs, service.Environment(24));
    ASSERT_TRUE(WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    Home aliceHome;
    const std::vector<std::string> env = CallingBobAgain(service, domain, aliceHome);
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), env);
    ASSERT_TRUE(BobEstablished(aliceHome, 1)) << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
    // The call request is over once the call is established.
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "Sending call request end to", 60s)) << ReadLog(aliceHome.Log());
    const std::string before = ReadLog(aliceHome.Log());
    const size_t requests = callrig::Count(before, "Sending call request to");
    ASSERT_TRUE(aliceHome.Write("call-again", "1"));
    // bob takes part in her running meeting (the call) already: the decision stops there.
    ASSERT_TRUE(WaitForText(aliceHome.Log(), "is in the running meeting already, not called", 60s))
        << ReadLog(aliceHome.Log());
    const std::string after = ReadLog(aliceHome.Log());
    EXPECT_EQ(callrig::Count(after, "Sending call request to"), requests) << after;
    EXPECT_EQ(callrig::Count(after, "sending session initiate to user"), 1u) << after;
    EXPECT_EQ(callrig::Count(after, "to CALL_STATE_ENDED"), 0u) << after;
    callrig::Quit(aliceZumi);
    callrig::Quit(bobZumi);
}

}  // namespace

namespace {

// bob's bursts of 300 call offers, each taken back at once, beside carol's one missed call: on
// alice's desktop each contact's missed calls are one notice, the burst's with its count, not
// one notice per offer; and zumi's resident memory, measured once carol's notice is up and
// after each burst, does not grow with the offers (a third burst adds less than 20 MB).
TEST(ZumiCalls, ABurstOfOffersTakenBackIsOneMissedCallNoticeWithItsCount) {
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}, {"carol", "Carol-Pw-9"}},
                                    .modules = {"private", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" }; "
                                                   "bob = { alice = \"both\" }; carol = { alice = \"both\" } }"}});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk"), carol(prosody, "carol", "desk");
    bob.SendXml("<presence/>");
    carol.SendXml("<presence/>");
    Home home;
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), desktop.Environment(service, 47, {kProgramsOwnMemory}));
    const std::string alice = AliceSeenBy(bob, domain);
    ASSERT_FALSE(alice.empty()) << ReadLog(home.Log());
    auto offerAndTakeBack = [&](xmpprig::XmppTestClient& caller, const std::string& name, int n) {
        const std::string from = name + "@" + domain + "/desk", sid = name + "-burst-" + std::to_string(n);
        caller.SendXml(FloodOffer(alice, sid, from));
        caller.SendXml("<iq type='set' id='end" + std::to_string(n) + "' to='" + alice +
                       "'><jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='" + sid + "' initiator='" +
                       from + "'><reason><success/></reason></jingle></iq>");
    };
    // What the desktop was asked to show of one caller: its notices (a replaced one counts
    // once) and the newest text.
    auto notices = [&](const std::string& name, std::string* newest) {
        std::set<uint> shown;
        for (const auto& call : desktop.notifications->Calls())
            if (call.summary.toStdString() == name && call.body.contains("issed call")) {
                shown.insert(call.replaces ? call.replaces : call.id);
                *newest = call.body.toStdString();
            }
        return shown.size();
    };
    std::string carolText, bobText;
    offerAndTakeBack(carol, "carol", 0);
    auto asked = [&] {
        std::string all;
        for (const auto& call : desktop.notifications->Calls())
            all += "[" + call.summary.toStdString() + ": " + call.body.toStdString() + "]";
        return all;
    };
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return notices("carol", &carolText) == 1; }, 60s))
        << asked() << "\n" << LastLinesOf(ReadLog(home.Log()), 60);
    EXPECT_EQ(carolText, "Missed call");

    const long base = ResidentKiB(zumi.Pid());
    constexpr int kOffers = 300;
    // Each missed call the history records updates the one notice; how many of a burst end as
    // missed calls depends on how the offers overlap, so the notice's count is checked against
    // the updates the desktop got.
    auto bobUpdates = [&] {
        size_t n = 0;
        for (const auto& call : desktop.notifications->Calls()) n += call.summary.toStdString() == "bob";
        return n;
    };
    const std::regex rang(":bob/desk change callstate from [A-Z_]+ to CALL_STATE_RINGING");
    const std::regex ended(":bob/desk change callstate from [A-Z_]+ to CALL_STATE_ENDED");
    std::vector<long> resident;  // after each burst
    // What the program keeps of each offer taken back would lift its resident memory burst
    // after burst, by no more than 20 MB a burst of 300. One burst's figure says little of
    // that: it moves with how many of the burst's calls lived at once (more overlap on a busy
    // machine) and with what the allocator has handed back by then, by 20 MB and more either
    // way from one burst to the next (283, 233, 237, 220, 228 and 234 MB after six, on two
    // busy cores). So the lowest figure of the last three bursts is held against the lowest
    // of the first three, three bursts apart: what is kept per offer lifts every figure of the
    // later ones, one burst's peak only its own.
    constexpr int kBursts = 6;
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst + 1));
        const size_t updatesBefore = bobUpdates();
        for (int i = burst * kOffers; i < (burst + 1) * kOffers; ++i) offerAndTakeBack(bob, "bob", i);
        ASSERT_TRUE(bob.WaitForAnswer("end" + std::to_string((burst + 1) * kOffers - 1), 180s))
            << LastLinesOf(ReadLog(home.Log()), 60);
        // Every call of the burst that rang has ended, and the notice says how many were missed.
        ASSERT_TRUE(zumi_test::WaitUntil([&] {
            const std::string log = ReadLog(home.Log());
            const auto count = [&](const std::regex& r) {
                return std::distance(std::sregex_iterator(log.begin(), log.end(), r), std::sregex_iterator());
            };
            notices("bob", &bobText);
            const size_t updates = bobUpdates();
            return count(ended) >= count(rang) && updates >= updatesBefore + 2 &&
                   bobText == std::to_string(updates) + " missed calls";
        }, 180s)) << asked() << "\n" << LastLinesOf(ReadLog(home.Log()), 60);
        resident.push_back(ResidentKiB(zumi.Pid()));
        RecordProperty("resident_after_" + std::to_string((burst + 1) * kOffers) + "_kib", static_cast<int>(resident.back()));
    }
    RecordProperty("resident_base_kib", static_cast<int>(base));
    std::string figures = "KiB: " + std::to_string(base) + " at the start";
    for (size_t i = 0; i < resident.size(); ++i)
        figures += ", " + std::to_string(resident[i]) + " after " + std::to_string((i + 1) * kOffers) + " offers";
    const long early = *std::min_element(resident.begin(), resident.begin() + kBursts / 2);
    const long late = *std::min_element(resident.begin() + kBursts / 2, resident.end());
    constexpr long kPerBurstKiB = 20 * 1024;
    EXPECT_LT(late - early, kPerBurstKiB * (kBursts / 2)) << figures;
    callrig::Quit(zumi);
    // Whatever came until the end: still one notice each, the burst's with its count.
    EXPECT_EQ(notices("bob", &bobText), 1u) << asked();
    EXPECT_EQ(bobText, std::to_string(bobUpdates()) + " missed calls");
    EXPECT_LE(bobUpdates(), resident.size() * kOffers);
    EXPECT_EQ(notices("carol", &carolText), 1u);
}

}  // namespace
