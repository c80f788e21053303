// Meeting invitations and answers reaching a signed-in session through Prosody: a contact's
// reach the meeting service with every field and are answered; a stranger's change nothing
// and hear nothing; one of ours that comes back as an error is only logged. Desktop-share asks
// and answers are each answered; only a connected participant's reach the user interface.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Meeting/ZumiMeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

// Keeps a copy of each record the session hands over. The callbacks write and the test reads under
// the same lock, so the vectors are only looked at while it is held.
struct HeardNotices : ZumiMeetingNotices {
    std::mutex lock;
    std::vector<ZumiMeetingRequestRecord> requests;
    std::vector<ZumiMeetingResponseRecord> responses;
    void OnMeetingRequest(const ZumiMeetingRequestRecord& r) override {
        std::lock_guard g(lock);
        requests.push_back(r);
    }
    void OnMeetingResponse(const ZumiMeetingResponseRecord& r) override {
        std::lock_guard g(lock);
        responses.push_back(r);
    }
};

// The two flags are spelled differently on purpose: change_meeting is "1" and must read as true,
// useMediaRelay is "false" and must read as false.
const char* kInvitation =
    "<query xmlns='zumi:meeting-request'><meetingid>m1@conference.localhost</meetingid><sessionid>S1</sessionid>"
    "<requestid>R1</requestid><change_meeting>1</change_meeting><useMediaRelay>false</useMediaRelay></query>";
// Each address and id differs from the others, so two swapped fields would show. "1" and
// upper-case "TRUE" must both read as true.
const char* kAnswer =
    "<query xmlns='zumi:meeting-response'><meetingid>m2@conference.localhost</meetingid>"
    "<requester_sessionid>S2</requester_sessionid><responder_sessionid>S3</responder_sessionid>"
    "<responder_meetingid>m3@conference.localhost</responder_meetingid><requestid>R2</requestid>"
    "<accepted>1</accepted><useMediaRelay>TRUE</useMediaRelay></query>";

TEST(SessionMeetingNotices, AContactsReachTheMeetingServiceAndAStrangersNothing) {
    // All three have accounts, but the roster given to alice names just bob, with a subscription
    // both ways. That entry is the difference between the contact and the stranger.
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "b"}, {"mallory", "m"}},
                                   .modules = {"private", "test_rosters"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" } }"}});
    SessionSettings settings(server);
    auto heard = std::make_shared<HeardNotices>();
    ZumiMeetingNotices::Set(heard);
    // Declared before the session, so it is destroyed after it: the service is unset once no
    // session is left that could call it, even when an ASSERT ends the test early.
    struct Unset {
        ~Unset() { ZumiMeetingNotices::Set(nullptr); }
    } unset;
    zumi_test::LogCapture log;
    auto alice = StartedSession("alice", "alice-pw");
    // The roster has to be in before the first IQ, so that bob already counts as a contact when
    // his arrives.
    ASSERT_TRUE(NextOf<XMPP::RosterRecv>(*alice));
    // The IQs need the full address: a server handles an IQ to a bare address itself instead of
    // passing it to the client.
    const std::string aliceFull = ClientFullJid(*alice);
    ASSERT_FALSE(aliceFull.empty());
    xmpprig::XmppTestClient bob(server, "bob", "desk"), mallory(server, "mallory");
    auto iq = [&](const std::string& type, const std::string& id, const char* query) {
        return "<iq type='" + type + "' id='" + id + "' to='" + aliceFull + "'>" + query + "</iq>";
    };

    // A stranger first: nothing reaches the service, and no answer comes (a later IQ of the
    // same sender is answered, in order).
    mallory.SendXml(iq("set", "m1", kInvitation));
    mallory.SendXml(iq("set", "m2", kAnswer));
    // Its namespace is unknown to the session, so the answer is merely a sign that the two stanzas
    // before it have been dealt with.
    mallory.SendXml("<iq type='get' id='after' to='" + aliceFull + "'><query xmlns='urn:example:unknown'/></iq>");
    ASSERT_TRUE(mallory.WaitForAnswer("after")) << log.Text();
    // No waiting is needed: an answer to "m1" or "m2" would have come ahead of the one to "after",
    // so a look at what has already arrived decides it.
    EXPECT_FALSE(mallory.WaitForAnswer("m1", std::chrono::milliseconds(0)));
    EXPECT_FALSE(mallory.WaitForAnswer("m2", std::chrono::milliseconds(0)));

    // One of ours bounced: logged, nothing handed on.
    bob.SendXml(iq("error", "b0", kInvitation));
    // The contact's: answered, and handed on with every field as sent.
    bob.SendXml(iq("set", "b1", kInvitation));
    bob.SendXml(iq("set", "b2", kAnswer));
    // "b0" went out first on the same stream, so once "b1" and "b2" are answered it has been
    // handled too.
    for (const char* id : {"b1", "b2"}) {
        auto answer = bob.WaitForAnswer(id);
        ASSERT_TRUE(answer) << id << log.Text();
        EXPECT_EQ(answer->findAttribute("type"), "result");
    }
    std::lock_guard g(heard->lock);
    // One record, although three invitations were sent: mallory's "m1" and the bounced "b0" must
    // have left none.
    ASSERT_EQ(heard->requests.size(), 1u);
    const ZumiMeetingRequestRecord& r = heard->requests[0];
    // The sender is compared with its resource, so the record has to name the device that sent the
    // notice and not just the account.
    EXPECT_EQ(r.sender.ToString(), UID("bob", "localhost", "desk").ToString());
    EXPECT_EQ(r.meetingJid, "m1@conference.localhost");
    EXPECT_EQ(r.sessionId, "S1");
    EXPECT_EQ(r.requestId, "R1");
    EXPECT_TRUE(r.change);
    EXPECT_FALSE(r.useMediaRelay);
    ASSERT_EQ(heard->responses.size(), 1u);
    const ZumiMeetingResponseRecord& a = heard->responses[0];
    EXPECT_EQ(a.sender.ToString(), UID("bob", "localhost", "desk").ToString());
    EXPECT_EQ(a.meetingJid, "m2@conference.localhost");
    EXPECT_EQ(a.requesterSessionId, "S2");
    EXPECT_EQ(a.requestId, "R2");
    EXPECT_TRUE(a.accepted);
    EXPECT_EQ(a.responderMeetingJid, "m3@conference.localhost");
    EXPECT_EQ(a.responderSessionId, "S3");
    EXPECT_TRUE(a.useMediaRelay);
    EXPECT_EQ(log.Count("Contact Security: ignored meeting request from mallory@localhost"), 1u);
    EXPECT_EQ(log.Count("Contact Security: ignored meeting response from mallory@localhost"), 1u);
    // The one line is for "b0": an IQ of type error carrying a request stands for a request of
    // ours that did not get through.
    EXPECT_EQ(log.Count("MeetingRequestIqHandler: failed to send meeting request"), 1u);
}

TEST(SessionDesktopShare, EveryAskIsAnsweredAndOnlyAConnectedParticipantsReachTheUserInterface) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "b"}, {"mallory", "m"}},
                                   .modules = {"private", "test_rosters"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" } }"}});
    SessionSettings settings(server);
    // The hooks hold references to these locals, so they are declared ahead of the guard that
    // clears the hooks and of the session. Destruction runs the other way: session, hooks, then
    // the list.
    std::mutex lock;
    std::vector<std::string> heard;
    const UID bobDesk("bob", "localhost", "desk");
    XMPP::DesktopShareHooks hooks;
    // Compares the full address, so bob counts as a participant only from "desk"; mallory never
    // matches.
    hooks.isConnectedParticipant = [&](const UID& uid) { return uid.ToString() == bobDesk.ToString(); };
    const auto note = [&](const std::string& what) {
        std::lock_guard g(lock);
        heard.push_back(what);
    };
    hooks.onRequest = [&](const UID& uid) { note("ask " + uid.account_name()); };
    hooks.onRequestCancelled = [&](const UID& uid) { note("withdrawn " + uid.account_name()); };
    hooks.onResponse = [&](const UID& uid, bool accept) { note((accept ? "accepted " : "declined ") + uid.account_name()); };
    XMPP::DesktopShareHooks::Set(hooks);
    struct Unset {
        ~Unset() { XMPP::DesktopShareHooks::Set({}); }
    } unset;
    zumi_test::LogCapture log;
    auto alice = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(NextOf<XMPP::RosterRecv>(*alice));
    const std::string aliceFull = ClientFullJid(*alice);
    ASSERT_FALSE(aliceFull.empty());
    xmpprig::XmppTestClient bob(server, "bob", "desk"), mallory(server, "mallory");
    const auto iq = [&](const std::string& type, const std::string& id, const std::string& payload) {
        return "<iq type='" + type + "' id='" + id + "' to='" + aliceFull + "'>" + payload + "</iq>";
    };
    // Both strings stop before the tag is closed, so that a case can add its attribute: ask + "
    // cancel='0'/>" gives a complete element with cancel set.
    const std::string ask = "<sharedesktop xmlns='zumi:sharedesktop-request'", answer = "<sharedesktop xmlns='zumi:sharedesktop-response'";

    // Someone outside the meeting: answered, and nothing shows.
    mallory.SendXml(iq("set", "m1", ask + "/>"));
    auto m1 = mallory.WaitForAnswer("m1");
    ASSERT_TRUE(m1) << log.Text();
    // Unlike a stranger's meeting notice, this ask gets a result; that mallory is no participant
    // shows only in what the hooks hear.
    EXPECT_EQ(m1->findAttribute("type"), "result");

    // An error coming back for one of ours: no answer, nothing shown.
    bob.SendXml(iq("error", "b0", ask + "/>"));
    // "cancel" with any value withdraws; without it, or empty, it asks. Only "accept" accepts.
    struct Case {
        const char* id;
        std::string payload;
    } cases[] = {
        {"b1", ask + "/>"},
        {"b2", ask + " cancel=''/>"},
        {"b3", ask + " cancel='0'/>"},
        {"b4", answer + " accept='yes'/>"},
        {"b5", answer + " decline='1'/>"},
        {"b6", answer + "/>"},
    };
    // All six go out before the first answer is read. The stream keeps their order, which is what
    // lets the list below be compared entry by entry.
    for (const Case& c : cases) bob.SendXml(iq("set", c.id, c.payload));
    for (const Case& c : cases) {
        auto reply = bob.WaitForAnswer(c.id);
        ASSERT_TRUE(reply) << c.id << log.Text();
        EXPECT_EQ(reply->findAttribute("type"), "result") << c.id;
    }
    EXPECT_FALSE(bob.WaitForAnswer("b0", std::chrono::milliseconds(0)));
    std::lock_guard g(lock);
    // In order: b1 and b2 ask (an empty cancel is no cancel), b3 withdraws although its value is
    // "0", b4 accepts, b5 and b6 decline. Nothing from "m1" or "b0" may appear.
    EXPECT_EQ(heard, (std::vector<std::string>{"ask bob", "ask bob", "withdrawn bob", "accepted bob", "declined bob",
                                               "declined bob"}));
    // The four are m1, b1, b2 and b3. The error "b0" does not add to the count, and b4 to b6 are
    // responses, not requests.
    EXPECT_EQ(log.Count("XMPP::ShareDesktopRequestIqHandler::handleIq from"), 4u);
}

}  // namespace
