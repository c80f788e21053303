// The meeting service's way to the XMPP side, through a real sign-in and Prosody: the
// meeting-leave notice goes to the server (never to a peer) with the meeting and session it
// names, and nothing is sent, only logged, while signed out.
#include <gtest/gtest.h>

#include <gloox/tag.h>

#include <sstream>
#include <string>
#include <vector>

#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/XMPP/Operations/xmppMeetingLink.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

// The server's log lines that the IQ recorder wrote for meeting-leave notices.
std::vector<std::string> RecordedLeaves(const xmpprig::ProsodyServer& server) {
    std::vector<std::string> out;
    std::istringstream lines(server.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("test_iq_record:") != std::string::npos && line.find("zumi:meeting-leave") != std::string::npos)
            out.push_back(line);
    return out;
}

TEST(MeetingLink, TheLeaveNoticeGoesToTheServerOnlyWhileSignedIn) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                                   .modules = {"private", "test_rosters", "test_iq_record"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                  "bob = { alice = \"both\" } }"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    XMPP::RegisterMeetingLink();
    auto link = ZumiMeetingEnvironment::Get();
    ASSERT_TRUE(link);

    const std::string meeting = "1766185200123_0f8a2c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b@conference.localhost";
    const std::string session = "6e1d0b6a-3c2f-4d5e-9f80-7a6b5c4d3e2f";

    // Signed out: logged, and nothing reaches the server.
    link->SendMeetingLeave(meeting, "before-sign-in");
    // (The log masks the address.)
    EXPECT_TRUE(log.Has("MeetingLink: signed out, the meeting leave of ")) << log.Text();

    XMPP::InitSession(LoginData{"alice", "alice-pw", "", "", "", ""});
    const auto state = XMPP::Session();
    ASSERT_TRUE(state);
    ASSERT_TRUE(WaitUntil([&] { return state->IsConnected(); }, 20s));
    xmpprig::XmppTestClient bob(server, "bob", "desk");

    // The server clock the meeting ids are made from is the synchronised one.
    const uint64_t before = XMPP::GetSynchronizedTimeMs();
    EXPECT_GE(link->SynchronizedTimeMs(), before);

    link->SendMeetingLeave(meeting, session);
    // A call request queued after the notice reaches bob after it: if the notice had gone to
    // bob, it would be the first stanza he gets from alice.
    XMPP::CurrentProcessor()->SendCallRequest(UIDBare("bob", server.domain()), "marker-session", 1);
    auto first = bob.WaitFor(
        [](const gloox::Tag& t) { return t.findAttribute("from").rfind("alice@", 0) == 0 && t.name() != "presence"; },
        20s);
    ASSERT_TRUE(first) << log.Text();
    EXPECT_TRUE(first->findChild("call-request")) << first->xml();

    ASSERT_TRUE(WaitUntil([&] { return !RecordedLeaves(server).empty(); }, 20s)) << server.Log();
    const auto leaves = RecordedLeaves(server);
    ASSERT_EQ(leaves.size(), 1u) << server.Log();
    EXPECT_NE(leaves[0].find("type='set'"), std::string::npos) << leaves[0];
    EXPECT_NE(leaves[0].find("to='localhost'"), std::string::npos) << leaves[0];
    EXPECT_NE(leaves[0].find("<query xmlns='zumi:meeting-leave'><meetingid>" + meeting + "</meetingid><sessionid>" +
                             session + "</sessionid></query>"),
              std::string::npos)
        << leaves[0];
    EXPECT_TRUE(log.Has("XMPP: Sending meeting ended ")) << log.Text();

    XMPP::ShutdownSession();
    ZumiMeetingEnvironment::Set(nullptr);
}

}  // namespace
