// The call signalling operations through Prosody: the call request and its withdrawal reach
// the callee's bare address as messages with exactly their children, the answer reaches the
// caller's full address as an IQ; a desktop-share request to a client that cannot share is
// never sent.
#include <gtest/gtest.h>

#include <regex>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using namespace XMPP;

// Lets messages and IQs from alice through and leaves presences out: bob is her contact, so her
// presences reach him too and would otherwise be taken for the stanza a test waits for. The match
// is on the start of the address, "alice@", whatever resource follows.
bool CallStanzaFromAlice(const gloox::Tag& t) {
    return (t.name() == "message" || t.name() == "iq") && t.findAttribute("from").rfind("alice@", 0) == 0;
}

// Flattens the direct children to "name=text" in document order, so one comparison covers names,
// order and values: a child request-id with the text 3 becomes "request-id=3", an empty one keeps
// its "=". Attributes and deeper levels do not show and need their own checks.
std::vector<std::string> ChildNames(const gloox::Tag& t) {
    std::vector<std::string> names;
    for (const gloox::Tag* c : t.children()) names.push_back(c->name() + "=" + c->cdata());
    return names;
}

// alice's signed-in session with its Processor, and bob's scripted desk, on a Prosody where
// they are each other's contacts.
struct CallsRig {
    // The members are built in the order written and each leans on earlier ones: the server must
    // run before the settings and the sign-in, and domain must be set before bobDesk uses it. They
    // go in reverse, so the server outlives both sessions. Reordering the fields breaks the rig.
    xmpprig::ProsodyServer server{{.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                                   .modules = {"private", "test_rosters"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}}};
    SessionSettings settings{server};
    std::shared_ptr<State> alice{StartedSession("alice", "alice-pw").release()};
    // An ASSERT cannot stop the building of a member, so the outcome of the sign-in is kept as a
    // flag, and a test has to assert it before it uses the rig.
    bool signedIn = static_cast<bool>(NextOf<RosterRecv>(*alice));
    xmpprig::XmppTestClient bob{server, "bob", "desk"};
    std::shared_ptr<Processor> processor = std::make_shared<Processor>(alice);
    std::string domain = server.domain();
    UID bobDesk{"bob", domain, "desk"};
};

TEST(ProcessorCalls, RequestWithdrawalAndAnswerCarryExactlyTheirValues) {
    CallsRig rig;
    ASSERT_TRUE(rig.signedIn);
    xmpprig::XmppTestClient& bob = rig.bob;
    Processor* processor = rig.processor.get();
    const std::string& domain = rig.domain;
    const UID& bobDesk = rig.bobDesk;

    processor->SendShareDesktopRequest(bobDesk, false);  // "desk" names no capability: not sent
    // The waits below take the stanzas in the order of these calls: the request, two withdrawals,
    // the answer, the share answer. Whoever moves or adds a call has to move the checks with it.
    processor->SendCallRequest(UIDBare("bob", domain), "S26", 3);
    processor->SendCallRequestEnd(UIDBare("bob", domain), "S26", 2, bobDesk);
    // An empty UID excludes nobody, so this withdrawal carries three children where the one before
    // it carries four.
    processor->SendCallRequestEnd(UIDBare("bob", domain), "S26", 1, UID());
    processor->SendCallResponse(bobDesk, true, "S27", 4);
    processor->SendShareDesktopResponse(bobDesk, true);

    // The sending time cannot be known in advance, so only its form is checked. regex_match needs
    // the whole text to fit: "send-date-time=2026-03-01T10:00:00" passes, the same with a trailing
    // "Z" or fractions of a second does not.
    const std::regex time("send-date-time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d");
    auto first = bob.WaitFor(CallStanzaFromAlice,
                             std::chrono::seconds(20));
    ASSERT_TRUE(first);
    // The desktop-share request was asked for first, so had it gone out, it would be the stanza
    // taken here. This check holds only while that call stays ahead of the others.
    EXPECT_FALSE(first->findChild("sharedesktop")) << first->xml();
    const gloox::Tag* request = first->findChild("call-request", "xmlns", "zumi:call-request:2");
    ASSERT_TRUE(request) << first->xml();
    EXPECT_EQ("bob@" + domain, first->findAttribute("to"));
    EXPECT_FALSE(first->findChild("body"));
    auto names = ChildNames(*request);
    ASSERT_EQ(3u, names.size()) << request->xml();
    EXPECT_EQ("session-id=S26", names[0]);
    EXPECT_TRUE(std::regex_match(names[1], time)) << names[1];
    EXPECT_EQ("request-id=3", names[2]);

    // One round for each withdrawal, in sending order. "yes" stands for the one that excludes
    // bob's desk (reason 2, four children), the empty string for the one without (reason 1, three
    // children); the tests on *expectExclude look at its first character, which is zero for "".
    for (const char* expectExclude : {"yes", ""}) {
        auto end = bob.WaitFor(CallStanzaFromAlice,
                               std::chrono::seconds(20));
        ASSERT_TRUE(end);
        names = ChildNames(*end->findChild("call-request-end"));
        ASSERT_EQ(*expectExclude ? 4u : 3u, names.size()) << end->xml();
        EXPECT_EQ("session-id=S26", names[0]);
        EXPECT_TRUE(std::regex_match(names[1], time)) << names[1];
        EXPECT_EQ(*expectExclude ? "end-reason=2" : "end-reason=1", names[2]);
        if (*expectExclude) {
            EXPECT_EQ("exclude=bob@" + domain + "/desk", names[3]);
        }
    }

    auto answer = bob.WaitFor(CallStanzaFromAlice, std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    EXPECT_EQ("set", answer->findAttribute("type"));
    EXPECT_EQ("bob@" + domain + "/desk", answer->findAttribute("to"));
    const gloox::Tag* query = answer->findChild("query", "xmlns", "zumi:call-response");
    ASSERT_TRUE(query) << answer->xml();
    names = ChildNames(*query);
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("session-id=S27", names[0]);
    EXPECT_EQ("request-id=4", names[1]);
    // The second argument of SendCallResponse was true and arrives as reject=true: it says that
    // the call is refused, not that it is taken.
    EXPECT_EQ("reject=true", names[2]);

    auto share = bob.WaitFor(CallStanzaFromAlice, std::chrono::seconds(20));
    ASSERT_TRUE(share);
    const gloox::Tag* response = share->findChild("sharedesktop", "xmlns", "zumi:sharedesktop-response");
    ASSERT_TRUE(response) << share->xml();
    // Here the flag means acceptance and travels as an attribute with the value "1", so ChildNames
    // would not show it.
    EXPECT_EQ("1", response->findAttribute("accept"));
}

// A desktop client's resource says it takes the request: the request and its withdrawal reach
// that resource as IQs "set", the withdrawal with cancel="1".
TEST(ProcessorCalls, ADesktopShareRequestReachesAnotherDesktopClient) {
    CallsRig rig;
    ASSERT_TRUE(rig.signedIn);
    // Unlike "desk", a resource generated from an equipment description tells what the client can
    // do, and that is what lets the share request out. The client below has to sign in under this
    // very string, as the request goes to the full address.
    const std::string resource = EquipmentResource::Generate(ProbeEquipmentDescription());
    xmpprig::XmppTestClient desktop{rig.server, "bob", resource};
    const UID bobDesktop{"bob", rig.domain, resource};
    rig.processor->SendShareDesktopRequest(bobDesktop, false);
    rig.processor->SendShareDesktopRequest(bobDesktop, true);
    // The first round is the request, the second its withdrawal. findAttribute gives an empty
    // string for an attribute that is not there, so "" means that the request carries no cancel
    // value.
    for (const char* cancel : {"", "1"}) {
        auto iq = desktop.WaitFor(CallStanzaFromAlice, std::chrono::seconds(20));
        ASSERT_TRUE(iq) << "cancel " << cancel;
        EXPECT_EQ("set", iq->findAttribute("type"));
        EXPECT_EQ("bob@" + rig.domain + "/" + resource, iq->findAttribute("to"));
        const gloox::Tag* request = iq->findChild("sharedesktop");
        ASSERT_TRUE(request) << iq->xml();
        EXPECT_EQ(cancel, request->findAttribute("cancel")) << iq->xml();
    }
}

}  // namespace

namespace {

// Meeting invitations and their answers go to the other client's full address as IQs "set",
// with every child in the wire order.
TEST(ProcessorCalls, MeetingRequestAndResponseReachTheFullAddressWithEveryChild) {
    CallsRig rig;
    ASSERT_TRUE(rig.signedIn);
    const std::string& domain = rig.domain;

    rig.processor->SendMeetingRequest(rig.bobDesk, "m1@conference." + domain, "S1", "R1", true, false);
    // The arguments do not follow the wire order: "S2" is the requester's session, "R2" the
    // request id, "" the responder's meeting and "S1" the responder's session. On the wire the
    // responder's session comes second from the sessions' side, ahead of its meeting and the
    // request id.
    rig.processor->SendMeetingResponse(rig.bobDesk, "m1@conference." + domain, "S2", "R2", "", "S1", true, true);
    // The rows stand in sending order. The two flags are written differently on the wire:
    // change_meeting and accepted as "1", useMediaRelay as "true" or "false". An empty meeting id
    // is still sent, as an empty child.
    const struct {
        const char* ns;
        std::vector<std::string> children;
    } expected[] = {{"zumi:meeting-request",
                     {"meetingid=m1@conference." + domain, "sessionid=S1", "requestid=R1", "change_meeting=1",
                      "useMediaRelay=false"}},
                    {"zumi:meeting-response",
                     {"meetingid=m1@conference." + domain, "requester_sessionid=S2", "responder_sessionid=S1",
                      "responder_meetingid=", "requestid=R2", "accepted=1", "useMediaRelay=true"}}};
    for (const auto& e : expected) {
        auto iq = rig.bob.WaitFor(CallStanzaFromAlice, std::chrono::seconds(20));
        ASSERT_TRUE(iq) << e.ns;
        EXPECT_EQ("set", iq->findAttribute("type"));
        EXPECT_EQ("bob@" + domain + "/desk", iq->findAttribute("to"));
        const gloox::Tag* query = iq->findChild("query", "xmlns", e.ns);
        ASSERT_TRUE(query) << iq->xml();
        // Comparing the whole lists makes a missing, additional or swapped child fail, not only a
        // wrong value.
        EXPECT_EQ(e.children, ChildNames(*query)) << iq->xml();
    }
}

}  // namespace
