// Calls between two real zumi through Prosody that end while they run: the call window's End
// call on either side, and the user signing out from the badge's menu with a call running or
// still ringing. Each side ends with its own cause, and each side that took part in the call
// tells the server once that its meeting ended.
#include <gloox/jid.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using zumiproc::Child;
using zumiproc::Home;
using zumiproc::ReadFile;
using zumiproc::ReadLog;
using namespace std::chrono_literals;
using namespace zumiproc;

const char* const kLocalHangUp = "to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_HANGUP";
const char* const kRemoteHangUp = "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_HANGUP";
// alice's call to one of bob's resources (re)connecting: each such step brings an invitation.
const std::regex kConnectsToBob(":bob/[^ ]+ change callstate from [A-Z_]+ to CALL_STATE_CONNECTING");

// True once the log of `home` shows its call with `account` established `times` times.
bool Established(const Home& home, const std::string& account, size_t times, std::chrono::milliseconds limit) {
    return callrig::WaitUntil([&] { return callrig::EstablishedWith(ReadLog(home.Log()), account) >= times; }, limit);
}

// bob's sign-in, answering calls by himself when `answers`.
std::vector<std::string> BobArguments(XmppSignInService& service, bool answers) {
    std::vector<std::string> args = service.Arguments("bob", "Bob-Pw-9");
    if (answers) args.push_back("-auto_accept");
    return args;
}

// The environment of a zumi whose test action is `action` on the addresses `calls`, with the
// files of `files` (variable -> file name below `home`).
std::vector<std::string> ActionEnvironment(XmppSignInService& service, int slot, const Home& home,
                                           const std::string& action, const std::string& calls,
                                           const std::map<std::string, std::string>& files) {
    std::vector<std::string> env = service.Environment(slot);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=" + action + "@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=" + calls});
    for (const auto& [variable, file] : files) env.push_back(variable + "=" + home.dir + "/" + file);
    return env;
}

// alice calls bob, who answers by himself; once both run the call, one of them presses End
// call. The other side hears the hang-up, each side tells the server once that it left the
// call's meeting, and a second call is a new meeting on both sides. alice asks bob into her
// meeting once per connect of her call and bob takes each invitation, so both sides are in one
// meeting; no IQ goes to the conference service.
TEST(ZumiCallRequests, EndCallOnEitherSideEndsBothSidesAndTheirMeetingsOncePerCall) {
    struct Row {
        const char* name;
        bool aliceEnds;
    };
    for (const Row row : {Row{"alice ends", true}, Row{"bob ends", false}}) {
        SCOPED_TRACE(row.name);
        xmpprig::ProsodyServer prosody = callrig::ContactsServer({"test_iq_record", "test_meeting_record"});
        const std::string domain = prosody.domain();
        XmppSignInService service(prosody);

        Home bobHome, aliceHome;
        const std::vector<std::string> bobEnv =
            row.aliceEnds ? service.Environment(31)
                          : ActionEnvironment(service, 31, bobHome, "hang_up_calls", "alice@" + domain,
                                              {{"ZUMI_TEST_CALLS_HANGUP", "hang-up"}});
        Child bobZumi(bobHome, BobArguments(service, true), bobEnv);
        ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
        std::map<std::string, std::string> aliceFiles = {{"ZUMI_TEST_CALLS_AGAIN", "call-again"}};
        if (row.aliceEnds) aliceFiles["ZUMI_TEST_CALLS_HANGUP"] = "hang-up";
        std::vector<std::string> aliceEnv =
            ActionEnvironment(service, 32, aliceHome, "call_users", "bob@" + domain, aliceFiles);
        aliceEnv.push_back("ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1");
        Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), aliceEnv);

        Home& ender = row.aliceEnds ? aliceHome : bobHome;
        Home& other = row.aliceEnds ? bobHome : aliceHome;
        const std::regex meetingJid("^\\d{13}_[0-9a-f-]{36}@conference\\.localhost$");
        std::vector<std::map<std::string, std::string>> meetings;  // per call: side -> meeting id
        size_t aliceUp = 0, bobUp = 0;  // a call that reconnected counts more than once
        size_t invited = 0, aliceConnects = 0;  // invitations and connects of the calls before
        size_t accepted = 0;  // answers alice recorded over the calls before
        for (size_t run = 1; run <= 2; ++run) {
            SCOPED_TRACE("call " + std::to_string(run));
            ASSERT_TRUE(Established(aliceHome, "bob", aliceUp + 1, 240s))
                << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
            ASSERT_TRUE(Established(bobHome, "alice", bobUp + 1, 60s)) << ReadLog(bobHome.Log());
            // bob answered every invitation of this call so far, and alice recorded his taking
            // one, before the call ends: an answer that comes after the end is for a meeting
            // that is over, and alice rightly ignores it. An invitation a reconnect sends later
            // (the peer's connection goes before its hang-up arrives) asks into a meeting the
            // other side may already have left, and that one may rightly go unanswered.
            size_t askedWhileUp = 0;
            ASSERT_TRUE(callrig::WaitUntil(
                [&] {
                    const auto requests = callrig::MeetingNotices(prosody, "zumi:meeting-request");
                    std::set<std::string> answered;
                    for (const std::string& r : callrig::MeetingNotices(prosody, "zumi:meeting-response"))
                        answered.insert(callrig::ChildText(r, "requestid"));
                    for (size_t i = invited; i < requests.size(); ++i)
                        if (!answered.count(callrig::ChildText(requests[i], "requestid"))) return false;
                    askedWhileUp = requests.size();
                    return callrig::Count(ReadLog(aliceHome.Log()), "[ZumiMeeting] meeting accepted by") > accepted;
                },
                60s))
                << prosody.Log() << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
            const size_t before = callrig::MeetingLeaves(prosody).size();
            ASSERT_TRUE(ender.Write("hang-up", "1"));
            EXPECT_TRUE(callrig::WaitForCount(ender.Log(), kLocalHangUp, run, 60s)) << ReadLog(ender.Log());
            EXPECT_TRUE(callrig::WaitForCount(other.Log(), kRemoteHangUp, run, 60s))
                << ReadLog(other.Log()) << ReadLog(ender.Log());
            ASSERT_TRUE(callrig::WaitUntil([&] { return callrig::MeetingLeaves(prosody).size() >= before + 2; }, 60s))
                << prosody.Log() << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
            const auto leaves = callrig::MeetingLeaves(prosody);
            std::map<std::string, std::string> sides;
            for (size_t i = before; i < leaves.size(); ++i) {
                const std::string& leave = leaves[i];
                sides[callrig::SenderBare(leave)] = callrig::ChildText(leave, "meetingid");
                EXPECT_TRUE(std::regex_match(callrig::ChildText(leave, "meetingid"), meetingJid)) << leave;
                EXPECT_TRUE(std::regex_match(callrig::ChildText(leave, "sessionid"), std::regex("[0-9a-f-]{36}")))
                    << leave;
                EXPECT_NE(leave.find("to='" + domain + "'"), std::string::npos) << leave;
                EXPECT_NE(leave.find("type='set'"), std::string::npos) << leave;
            }
            EXPECT_EQ(leaves.size(), before + 2) << prosody.Log();
            EXPECT_EQ(sides.count("alice@" + domain), 1u) << prosody.Log();
            EXPECT_EQ(sides.count("bob@" + domain), 1u) << prosody.Log();
            meetings.push_back(sides);
            const std::string alice = "alice@" + domain, bob = "bob@" + domain;
            EXPECT_EQ(sides[alice], sides[bob]) << prosody.Log();
            std::map<std::string, std::string> sessions;
            for (size_t i = before; i < leaves.size(); ++i)
                sessions[callrig::SenderBare(leaves[i])] = callrig::ChildText(leaves[i], "sessionid");
            const size_t connects = callrig::CountMatches(ReadLog(aliceHome.Log()), kConnectsToBob) - aliceConnects;
            EXPECT_GE(connects, 1u);
            const auto requests = callrig::MeetingNotices(prosody, "zumi:meeting-request");
            ASSERT_EQ(requests.size(), invited + connects) << prosody.Log() << ReadLog(aliceHome.Log());
            ASSERT_TRUE(callrig::WaitUntil(
                [&] { return callrig::MeetingNotices(prosody, "zumi:meeting-response").size() >= askedWhileUp; },
                60s))
                << prosody.Log() << ReadLog(bobHome.Log());
            std::map<std::string, std::string> answers;  // request id -> answer
            for (const std::string& r : callrig::MeetingNotices(prosody, "zumi:meeting-response"))
                answers[callrig::ChildText(r, "requestid")] = r;
            EXPECT_GE(answers.size(), askedWhileUp) << prosody.Log();
            EXPECT_LE(answers.size(), requests.size()) << prosody.Log();
            for (size_t i = invited; i < requests.size(); ++i) {
                const std::string& request = requests[i];
                EXPECT_EQ(callrig::SenderBare(request), alice) << request;
                EXPECT_NE(request.find("to='" + bob + "/"), std::string::npos) << request;
                EXPECT_EQ(callrig::ChildText(request, "meetingid"), sides[alice]) << request;
                EXPECT_EQ(callrig::ChildText(request, "sessionid"), sessions[alice]) << request;
                EXPECT_EQ(callrig::ChildText(request, "change_meeting"), "0") << request;
                const std::string answer = answers[callrig::ChildText(request, "requestid")];
                if (answer.empty() && i >= askedWhileUp) continue;
                ASSERT_FALSE(answer.empty()) << request << prosody.Log();
                EXPECT_EQ(callrig::SenderBare(answer), bob) << answer;
                EXPECT_EQ(callrig::ChildText(answer, "accepted"), "1") << answer;
                EXPECT_EQ(callrig::ChildText(answer, "meetingid"), sides[alice]) << answer;
                EXPECT_EQ(callrig::ChildText(answer, "requester_sessionid"), sessions[alice]) << answer;
                EXPECT_EQ(callrig::ChildText(answer, "responder_sessionid"), sessions[bob]) << answer;
            }
            // A call that connected again may have had more than one answer recorded; answers
            // for a meeting alice has left are never recorded, so this count holds from here.
            accepted = callrig::Count(ReadLog(aliceHome.Log()), "[ZumiMeeting] meeting accepted by");
            invited = requests.size();
            aliceConnects += connects;
            aliceUp = callrig::EstablishedWith(ReadLog(aliceHome.Log()), "bob");
            bobUp = callrig::EstablishedWith(ReadLog(bobHome.Log()), "alice");
            if (run == 1) {
                ASSERT_TRUE(aliceHome.Write("call-again", "1"));
            }
        }
        ASSERT_EQ(meetings.size(), 2u);
        for (const auto& [side, id] : meetings[0]) EXPECT_NE(id, meetings[1][side]) << side;
        callrig::Quit(aliceZumi);
        callrig::Quit(bobZumi);
        // Both quit outside a meeting: nothing more to tell.
        EXPECT_EQ(callrig::MeetingLeaves(prosody).size(), 4u) << prosody.Log();
        // bob, always invited, never invites.
        EXPECT_EQ(std::string::npos, ReadLog(bobHome.Log()).find("Sending meeting request")) << ReadLog(bobHome.Log());
        std::istringstream lines(prosody.Log());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("test_iq_record:") != std::string::npos &&
                line.find("zumi:meeting-leave") == std::string::npos) {
                EXPECT_EQ(std::string::npos, line.find("conference." + domain)) << line;
            }
            EXPECT_EQ(std::string::npos, line.find("test_self_addressed:")) << line;
        }
    }
}

// alice signs out from the badge's menu while her call with bob runs or still rings at his
// side: the sign-out hangs the call up before the session closes, and bob hears the hang-up.
// A call still ringing also has its request withdrawn.
struct SignOutRow {
    const char* name;
    bool bobAnswers;  // automatic acceptance; else his call rings until it ends
};

void SignOutEndsTheCall(const SignOutRow row) {
    {
        SCOPED_TRACE(row.name);
        xmpprig::ProsodyServer prosody = callrig::ContactsServer({"test_iq_record"});
        const std::string domain = prosody.domain();
        XmppSignInService service(prosody);
        Home bobHome, aliceHome;
        Child bobZumi(bobHome, BobArguments(service, row.bobAnswers), service.Environment(33));
        ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
        std::vector<std::string> aliceEnv = ActionEnvironment(service, 34, aliceHome, "call_users", "bob@" + domain,
                                                              {{"ZUMI_TEST_SIGN_OUT", "sign-out"}});
        aliceEnv.push_back("ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1");
        Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), aliceEnv);

        if (row.bobAnswers) {
            ASSERT_TRUE(Established(aliceHome, "bob", 1, 240s)) << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
            ASSERT_TRUE(Established(bobHome, "alice", 1, 60s)) << ReadLog(bobHome.Log());
        } else {
            ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "to CALL_STATE_RINGING", 240s))
                << ReadLog(aliceHome.Log()) << ReadLog(bobHome.Log());
        }
        ASSERT_TRUE(aliceHome.Write("sign-out", "1"));
        ASSERT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "ZumiNetworkManager::Logout done", 120s))
            << ReadLog(aliceHome.Log());
        EXPECT_TRUE(zumiproc::WaitForText(bobHome.Log(), kRemoteHangUp, 60s))
            << ReadLog(bobHome.Log()) << ReadLog(aliceHome.Log());
        const std::string aliceLog = ReadLog(aliceHome.Log());
        const size_t signOut = aliceLog.find("ZumiNetworkManager::Logout");
        const size_t ended = aliceLog.find(kLocalHangUp, signOut);
        EXPECT_NE(ended, std::string::npos) << aliceLog;
        // Told before the session was let go.
        EXPECT_LT(ended, aliceLog.find("ZumiNetworkManager::Logout done", signOut)) << aliceLog;
        if (!row.bobAnswers) {
            EXPECT_NE(std::string::npos, aliceLog.find("Sending call request end to bob@" + domain, signOut)) << aliceLog;
        }
        // The call's meeting ended on the wire once, from alice.
        ASSERT_TRUE(callrig::WaitUntil([&] { return !callrig::MeetingLeaves(prosody).empty(); }, 30s))
            << prosody.Log() << ReadLog(aliceHome.Log());
        callrig::Quit(aliceZumi);
        callrig::Quit(bobZumi);
        size_t fromAlice = 0;
        for (const std::string& leave : callrig::MeetingLeaves(prosody))
            fromAlice += callrig::SenderBare(leave) == "alice@" + domain;
        EXPECT_EQ(fromAlice, 1u) << prosody.Log();
    }
}

TEST(ZumiCallRequests, SigningOutEndsARingingCall) { SignOutEndsTheCall({"ringing", false}); }

TEST(ZumiCallRequests, SigningOutEndsARunningCall) { SignOutEndsTheCall({"established", true}); }

// bob is signed in twice, on his desk (which answers by itself) and on his laptop (which only
// rings). alice calls him: both ring, the desk answers, and the laptop's call is ended by
// alice's side. The laptop never took the call: it shows no window of the call once its
// ringing is over, opened no window of its own, and tells the server of no meeting; the desk
// and alice each tell it once.
TEST(ZumiCallRequests, AnAnswerOnOneOfTwoResourcesEndsTheOtherWhichSendsNoLeaveAndKeepsNoWindow) {
    xmpprig::ProsodyServer prosody = callrig::ContactsServer({"test_iq_record"});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    Home deskHome, laptopHome, aliceHome;
    Child desk(deskHome, BobArguments(service, true), service.Environment(35));
    ASSERT_TRUE(zumiproc::WaitForText(deskHome.Log(), "Main window shown", 180s)) << ReadLog(deskHome.Log());
    // The laptop's resource is a generated one of its own, not the test build's fixed one.
    std::vector<std::string> laptopArgs = service.Arguments("bob", "Bob-Pw-9");
    std::erase(laptopArgs, std::string("-fixed_resource"));
    std::vector<std::string> laptopEnv = service.Environment(36);
    laptopEnv.insert(laptopEnv.end(),
                     {"ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState", "ZUMI_TEST_VIDEO_WINDOWS=0,0"});
    Child laptop(laptopHome, laptopArgs, laptopEnv);
    ASSERT_TRUE(zumiproc::WaitForText(laptopHome.Log(), "Video windows: none", 180s)) << ReadLog(laptopHome.Log());

    std::vector<std::string> aliceEnv = ActionEnvironment(service, 37, aliceHome, "call_users", "bob@" + domain, {});
    aliceEnv.push_back("ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=2");
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), aliceEnv);

    ASSERT_TRUE(zumiproc::WaitForText(laptopHome.Log(), "to CALL_STATE_RINGING", 240s))
        << ReadLog(aliceHome.Log()) << ReadLog(laptopHome.Log());
    ASSERT_TRUE(Established(aliceHome, "bob", 1, 120s)) << ReadLog(aliceHome.Log()) << ReadLog(deskHome.Log());
    ASSERT_TRUE(Established(deskHome, "alice", 1, 60s)) << ReadLog(deskHome.Log());
    EXPECT_TRUE(zumiproc::WaitForText(laptopHome.Log(), "to CALL_STATE_ENDED end cause END_CAUSE_REMOTE_CANCEL", 60s))
        << ReadLog(laptopHome.Log()) << ReadLog(aliceHome.Log());
    // alice cancelled her call to the laptop, and ended her request with reason 2 naming the desk.
    const std::string aliceLog = ReadLog(aliceHome.Log());
    EXPECT_EQ(callrig::Count(aliceLog, "to CALL_STATE_ENDED end cause END_CAUSE_LOCAL_CANCEL"), 1u) << aliceLog;
    EXPECT_NE(std::string::npos, aliceLog.find(" 2 bob@" + domain + "/zumi-")) << aliceLog;
    // The ringing window closed, and no window of the laptop's own ever opened.
    EXPECT_TRUE(zumiproc::WaitForLastState(laptopHome.Log(), "Video windows:", " none", 60s))
        << ReadLog(laptopHome.Log());
    // Each quits in turn; the desk leaves its meeting when alice's hang-up reaches it or, while
    // the call still starts over after its follow-up offers crossed, when it quits itself.
    callrig::Quit(aliceZumi);
    callrig::Quit(desk);
    callrig::Quit(laptop);
    std::map<std::string, size_t> senders;  // full address -> notices
    for (const std::string& leave : callrig::MeetingLeaves(prosody)) {
        const size_t at = leave.find("from='");
        ++senders[leave.substr(at + 6, leave.find('\'', at + 6) - at - 6)];
    }
    const std::string laptopLog = ReadLog(laptopHome.Log());
    const std::string generated = zumiproc::NewestLineWith(laptopLog, "Generated EquipmentResource: ");
    ASSERT_FALSE(generated.empty()) << laptopLog;
    const std::string laptopResource = generated.substr(generated.find(": ") + 2);
    EXPECT_EQ(std::string::npos, laptopLog.find("XMPP: Sending meeting ended")) << laptopLog;
    std::set<std::string> bare;
    for (const auto& [from, count] : senders) {
        EXPECT_EQ(count, 1u) << from;
        EXPECT_EQ(std::string::npos, from.find(laptopResource)) << from;
        bare.insert(gloox::JID(from).bare());
    }
    EXPECT_EQ(senders.size(), 2u) << prosody.Log();
    EXPECT_EQ(bare, (std::set<std::string>{"alice@" + domain, "bob@" + domain})) << prosody.Log();
    std::istringstream lines(laptopLog);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Video windows:") != std::string::npos) {
            EXPECT_EQ(std::string::npos, line.find(" local ")) << line;
        }
}

// A stanza as text to compare whole: its name, its attributes in name order (without the id
// and the language, and without the namespace of the stanza itself), its text and its children
// in order. A value found in `names` reads as its name there: the addresses and values a run
// makes anew.
std::string Shape(const gloox::Tag& t, const std::map<std::string, std::string>& names, bool top = true) {
    const auto named = [&](const std::string& v) {
        const auto it = names.find(v);
        return it == names.end() ? v : it->second;
    };
    std::map<std::string, std::string> attributes;
    for (const gloox::Tag::Attribute* a : t.attributes())
        if (a->name() != "id" && a->name() != "lang" && !(top && a->name() == "xmlns"))
            attributes[a->name()] = named(a->value());
    std::string out = "<" + t.name();
    for (const auto& [name, value] : attributes) out += " " + name + "='" + value + "'";
    out += ">" + named(t.cdata());
    for (const gloox::Tag* child : t.children()) out += Shape(*child, names, false);
    return out + "</" + t.name() + ">";
}

// alice's real zumi calls, in turn, her own other resource, the conference focus, a stranger
// and bob, who is signed in with his zumi, with a second desktop client that is "In a call"
// (the phone below) and with his meeting client. Only bob's desktop clients hear of it, in
// exactly these stanzas: the request to his bare address, the feature query to each desktop
// client, one invitation into the meeting of her call to each one her call connects to, and,
// once the phone refuses, the end of the request with reason 1 (the phone may also get the
// call's offer first: it answers its feature query before it refuses). The meeting client gets
// no more than what goes to bob's bare address; the others receive nothing from her.
TEST(ZumiCallRequests, TheCallDecisionSendsExactlyTheseStanzasAndNoneToTheRefused) {
    xmpprig::ProsodyServer prosody =
        callrig::ContactsServer({"test_iq_record"}, {{"mallory", "m-pw"}, {"focus", "f-pw"}});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    Home bobHome, aliceHome;
    Child bobZumi(bobHome, service.Arguments("bob", "Bob-Pw-9"), service.Environment(38));
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Main window shown", 180s)) << ReadLog(bobHome.Log());
    const std::string phoneResource = "zumi-desktop-phone";
    xmpprig::XmppTestClient phone(prosody, "bob", phoneResource);
    phone.SendXml("<presence><show>chat</show></presence>");  // "In a call"
    // A meeting client's resource: "zumimeet-" and its 28-character record.
    const std::string meetingResource = "zumimeet-AAAABcADAgAEAAcAHAABACIEI/oA";
    xmpprig::XmppTestClient meetingClient(prosody, "bob", meetingResource);
    meetingClient.SendXml("<presence/>");
    xmpprig::XmppTestClient laptop(prosody, "alice", "laptop");
    xmpprig::XmppTestClient focus(prosody, "focus", "desk");
    xmpprig::XmppTestClient mallory(prosody, "mallory", "desk");
    std::vector<std::string> aliceEnv = ActionEnvironment(service, 39, aliceHome, "call_users",
                                                          "alice@" + domain + "/laptop,focus@" + domain + ",mallory@" +
                                                              domain + "/desk,bob@" + domain,
                                                          {});
    aliceEnv.push_back("ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=2");
    Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"), aliceEnv);

    // What alice's zumi sends (bob's own zumi may talk to his other desktop client).
    const std::string aliceZumiPrefix = "alice@" + domain + "/zumi-";
    const auto fromZumi = [aliceZumiPrefix](const gloox::Tag& t) {
        return t.name() != "presence" && t.findAttribute("from").rfind(aliceZumiPrefix, 0) == 0;
    };
    auto request = phone.WaitFor(fromZumi, 240s);
    ASSERT_TRUE(request) << ReadLog(aliceHome.Log());
    const gloox::Tag* callRequest = request->findChild("call-request");
    ASSERT_TRUE(callRequest) << request->xml();
    const std::string aliceFull = request->findAttribute("from");
    const std::string sessionId = callRequest->findChild("session-id") ? callRequest->findChild("session-id")->cdata() : "";
    const std::string sent = callRequest->findChild("send-date-time") ? callRequest->findChild("send-date-time")->cdata() : "";
    EXPECT_TRUE(std::regex_match(sessionId, std::regex("[0-9A-Za-z]{26}"))) << sessionId;
    EXPECT_TRUE(std::regex_match(sent, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"))) << sent;
    std::map<std::string, std::string> names = {{aliceFull, "{alice}"}, {sessionId, "{session}"}, {sent, "{time}"}};
    EXPECT_EQ("<message from='{alice}' to='bob@" + domain +
                  "' type='normal'><call-request xmlns='zumi:call-request:2'><session-id>{session}</session-id>"
                  "<send-date-time>{time}</send-date-time><request-id>1</request-id></call-request></message>",
              Shape(*request, names));
    auto features = phone.WaitFor(fromZumi, 60s);
    ASSERT_TRUE(features) << ReadLog(aliceHome.Log());
    EXPECT_EQ("<iq from='{alice}' to='bob@" + domain +
                  "/" + phoneResource + "' type='get'><query xmlns='http://jabber.org/protocol/disco#info'></query></iq>",
              Shape(*features, names));
    ASSERT_TRUE(zumiproc::WaitForText(bobHome.Log(), "Sending call response to " + aliceFull, 60s))
        << ReadLog(bobHome.Log());
    ASSERT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "[Zumi Mesh] call response from", 60s))
        << ReadLog(aliceHome.Log());

    phone.SendXml("<iq type='set' id='decline-1' to='" + aliceFull + "'><query xmlns='zumi:call-response'><session-id>" +
                  sessionId + "</session-id><request-id>1</request-id><reject>true</reject></query></iq>");
    auto end = phone.WaitFor(
        [&](const gloox::Tag& t) { return fromZumi(t) && t.findChild("call-request-end"); }, 60s);
    ASSERT_TRUE(end) << ReadLog(aliceHome.Log());
    const gloox::Tag* endTime = end->findChild("call-request-end")->findChild("send-date-time");
    if (endTime) names[endTime->cdata()] = "{time}";
    EXPECT_EQ("<message from='{alice}' to='bob@" + domain +
                  "' type='normal'><call-request-end xmlns='zumi:call-request:2'><session-id>{session}</session-id>"
                  "<send-date-time>{time}</send-date-time><end-reason>1</end-reason></call-request-end></message>",
              Shape(*end, names));
    ASSERT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "end cause END_CAUSE_LOCAL_CANCEL", 60s))
        << ReadLog(aliceHome.Log());
    callrig::Quit(aliceZumi);
    // Everything else the phone had from alice: repetitions of the request while it was open
    // (the next request ids), the answer to its refusal, one invitation into her meeting once
    // her call to it connects, and, when the phone's features reached alice before its refusal
    // did, the call's offer to it (which the phone's library refuses as an unknown request)
    // and perhaps that offer's end.
    const auto jingleOf = [](const gloox::Tag& t) {
        return t.name() == "iq" ? t.findChild("jingle", "xmlns", "urn:xmpp:jingle:1") : nullptr;
    };
    std::set<std::string> offered, ended;
    const std::regex invitation("<iq from='\\{alice\\}' to='bob@" + domain +
                                "/" + phoneResource + "' type='set'><query xmlns='zumi:meeting-request'><meetingid>\\d{13}_[0-9a-f-]{36}"
                                "@conference\\." + domain +
                                "</meetingid><sessionid>[0-9a-f-]{36}</sessionid><requestid>[0-9a-f-]{36}</requestid>"
                                "<change_meeting>0</change_meeting><useMediaRelay>false</useMediaRelay></query></iq>");
    size_t invitations = 0;
    for (auto more = phone.WaitFor(fromZumi, 0ms); more; more = phone.WaitFor(fromZumi, 0ms)) {
        if (const gloox::Tag* jingle = jingleOf(*more)) {
            const std::string& action = jingle->findAttribute("action");
            EXPECT_TRUE(action == "session-initiate" || action == "session-terminate") << more->xml();
            (action == "session-initiate" ? offered : ended).insert(jingle->findAttribute("sid"));
            continue;
        }
        const std::string shape = Shape(*more, names);
        if (std::regex_match(shape, invitation)) {
            ++invitations;
            continue;
        }
        EXPECT_TRUE(std::regex_match(shape, std::regex("<message from='\\{alice\\}' to='bob@" + domain +
                                                         "' type='normal'><call-request xmlns='zumi:call-request:2'>"
                                                         "<session-id>\\{session\\}</session-id><send-date-time>"
                                                         "[0-9T:-]+</send-date-time><request-id>[2-9]</request-id>"
                                                         "</call-request></message>|<iq from='\\{alice\\}' to='bob@" +
                                                         domain + "/" + phoneResource + "' type='result'></iq>")))
            << shape;
    }
    EXPECT_LE(offered.size(), 1u);
    for (const std::string& sid : ended) EXPECT_TRUE(offered.count(sid)) << sid;
    // Her call to the phone connects unless the refusal overtook it in her call queue. The
    // phone is asked into her meeting only while that call is up once the meeting runs (the
    // meeting starts as her own entry comes up, and asks in whoever is connecting by then): a
    // refusal that ends the call first rightly leaves it uninvited.
    const bool phoneCalled =
        ReadLog(aliceHome.Log()).find("/" + phoneResource + " change callstate from CALL_STATE_STARTING to CALL_STATE_CONNECTING") !=
        std::string::npos;
    EXPECT_LE(invitations, phoneCalled ? 1u : 0u);
    for (xmpprig::XmppTestClient* refused : {&laptop, &focus, &mallory})
        if (auto got = refused->WaitFor(fromZumi, 0ms)) ADD_FAILURE() << got->xml();
    // The meeting client is never called: no feature query, no offer, no invitation.
    for (auto got = meetingClient.WaitFor(fromZumi, 0ms); got; got = meetingClient.WaitFor(fromZumi, 0ms))
        EXPECT_TRUE(got->name() == "message" && (got->findChild("call-request") || got->findChild("call-request-end")))
            << got->xml();
    const std::string aliceLog = ReadLog(aliceHome.Log());
    EXPECT_NE(std::string::npos, aliceLog.find("[Zumi Mesh] CallUser: User bob has 3 resources")) << aliceLog;
    EXPECT_EQ(std::string::npos, aliceLog.find("/" + meetingResource + " change callstate")) << aliceLog;
    EXPECT_EQ(std::string::npos, aliceLog.find("Sending call request to focus")) << aliceLog;
    callrig::Quit(bobZumi);
}

// alice calls bob, whose presence she does not follow (she only lets him see hers): her zumi
// knows none of his clients and asks him for his presence while her request is open. The
// client that answers is rung by the same rule as a known one: his meeting client is not
// (no feature query, no offer; only the requests to his bare address reach it), another
// program, a standard Jingle client in a browser, is asked for its features.
TEST(ZumiCallRequests, AClientAnsweringThePresenceQueryIsRungByTheSameRuleAsAKnownOne) {
    struct Case {
        const char* name;
        std::string resource;
        bool rung;
    };
    for (const Case& c : {Case{"meeting client", "zumimeet-AAAABcADAgAEAAcAHAABACIEI/oA", false},
                          Case{"standard Jingle client", "browser", true}}) {
        SCOPED_TRACE(c.name);
        xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                        .modules = {"private", "test_rosters"},
                                        .hostConfig = {"test_rosters = { alice = { bob = \"from\" }; "
                                                       "bob = { alice = \"to\" } }"}});
        const std::string domain = prosody.domain();
        XmppSignInService service(prosody);
        xmpprig::XmppTestClient bob(prosody, "bob", c.resource);
        Home aliceHome;
        Child aliceZumi(aliceHome, service.Arguments("alice", "Alice-Pw-9"),
                        ActionEnvironment(service, 50, aliceHome, "call_users", "bob@" + domain, {}));
        const std::string alicePrefix = "alice@" + domain + "/zumi-";
        const auto fromAlice = [alicePrefix](const gloox::Tag& t) {
            return t.findAttribute("from").rfind(alicePrefix, 0) == 0;
        };
        // Her query (not her own presence, which he sees anyway).
        auto query = bob.WaitFor(
            [&](const gloox::Tag& t) {
                return fromAlice(t) && t.name() == "presence" && t.findChild("status") &&
                       t.findChild("status")->cdata() == "ack";
            },
            240s);
        ASSERT_TRUE(query) << ReadLog(aliceHome.Log());
        bob.SendXml("<presence to='" + query->findAttribute("from") + "'/>");
        ASSERT_TRUE(zumiproc::WaitForText(aliceHome.Log(), "for ZumiId bob/" + c.resource, 60s))
            << ReadLog(aliceHome.Log());
        const auto featureQuery = [&](const gloox::Tag& t) {
            return fromAlice(t) && t.name() == "iq" && t.hasChild("query", "xmlns", "http://jabber.org/protocol/disco#info");
        };
        if (c.rung) {
            EXPECT_TRUE(bob.WaitFor(featureQuery, 60s)) << ReadLog(aliceHome.Log());
        } else {
            ASSERT_TRUE(zumiproc::WaitForText(aliceHome.Log(),
                                              ":bob/" + c.resource + " is no desktop client, not rung", 60s))
                << ReadLog(aliceHome.Log());
            // The request's next repetition: whatever the answer set going has reached him by then.
            const size_t sent = callrig::Count(ReadLog(aliceHome.Log()), "Sending call request to bob@");
            ASSERT_TRUE(callrig::WaitUntil(
                [&] { return callrig::Count(ReadLog(aliceHome.Log()), "Sending call request to bob@") > sent; }, 60s))
                << ReadLog(aliceHome.Log());
            ASSERT_TRUE(bob.WaitFor(
                [&](const gloox::Tag& t) {
                    const gloox::Tag* r = t.findChild("call-request");
                    return fromAlice(t) && r && r->findChild("request-id") &&
                           std::stoi("0" + r->findChild("request-id")->cdata()) > int(sent);
                },
                60s));
            for (auto got = bob.WaitFor(fromAlice, 0ms); got; got = bob.WaitFor(fromAlice, 0ms))
                EXPECT_TRUE(got->name() == "presence" || (got->name() == "message" && got->findChild("call-request")))
                    << got->xml();
            EXPECT_EQ(std::string::npos, ReadLog(aliceHome.Log()).find("/" + c.resource + " change callstate"))
                << ReadLog(aliceHome.Log());
        }
        callrig::Quit(aliceZumi);
    }
}

}  // namespace
