// The calling side of the mesh on virtual time: the call decision, the call request repeated
// every 5 s with the same session id and growing request ids, the callee's answers, the end
// of the request when a resource answers, rejects or nobody answers for 300 s.
#include <gtest/gtest.h>

#include "ApplicationLayer/Clinic/ClinicCallHooks.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;

void BobOnTwoResources(MeshRig& rig, int deskStatus = 1, int phoneStatus = 1) {
    rig.env->resources[rig.bob] = {{"desk", deskStatus}, {"phone", phoneStatus}};
}

TEST(MeshCallDecision, OnlyContactsOtherThanTheUserAndTheFocusAreCalled) {
    struct Row {
        const char* what;
        UID callee;
        bool called;
    };
    const MeshIds ids;
    const Row rows[] = {
        {"own other resource", ids.aliceLaptop, false},
        {"own resource", ids.alice, false},
        {"focus", UID("focus", "zumi.example", "focus"), false},
        {"stranger", ids.stranger, false},
        {"contact", ids.bobDesk, true},
    };
    for (const Row& row : rows) {
        MeshRig rig;
        BobOnTwoResources(rig);
        rig.mesh->CallUser(row.callee);
        rig.queue->RunFor(100);
        EXPECT_EQ(row.called ? 1u : 0u, rig.env->Count("request")) << row.what;
        EXPECT_EQ(row.called ? 2u : 0u, rig.env->Count("features")) << row.what;
        EXPECT_EQ(row.called ? 2u : 0u, rig.mesh->GetUsers().size()) << row.what;
    }
}

// A call from a clinic visit's page names its visit to the clinic, which may take the call
// over; an ordinary call names none.
TEST(MeshCallDecision, TheClinicHearsTheVisitACallIsFor) {
    struct Row {
        const char* visit;
        bool clinicLetsItGoOn;
        size_t requests;
    };
    const Row rows[] = {{"", true, 1}, {"v&1", true, 1}, {"v2", false, 0}};
    for (const Row& row : rows) {
        std::vector<std::string> asked;
        ClinicCallHooks hooks;
        hooks.handleCallVisit = [&](const UIDBare&, const std::string& visitId) {
            asked.push_back(visitId);
            return row.clinicLetsItGoOn;
        };
        ClinicCallHooks::Set(hooks);
        MeshRig rig;
        BobOnTwoResources(rig);
        rig.mesh->CallUser(rig.bobDesk, row.visit);
        rig.queue->RunFor(100);
        ClinicCallHooks::Set({});
        EXPECT_EQ(asked, std::vector<std::string>{row.visit});
        EXPECT_EQ(row.requests, rig.env->Count("request")) << row.visit;
    }
}

// Someone who takes part in the running meeting already is not rung again: no request, no
// resource called, no dialing row. The control: a contact the meeting does not count (another
// user is in it) is called as ever.
TEST(MeshCallDecision, AUserInTheRunningMeetingIsNotCalled) {
    struct Row {
        const char* what;
        bool bobInTheMeeting;
        size_t requests, resourcesCalled, dialingRows;
    };
    const Row rows[] = {
        {"bob in the meeting", true, 0, 0, 0},
        {"someone else in the meeting", false, 1, 2, 1},
    };
    for (const Row& row : rows) {
        MeshRig rig;
        BobOnTwoResources(rig);
        rig.env->inRunningMeeting = {row.bobInTheMeeting ? rig.bob : UIDBare("carol", "zumi.example")};
        rig.mesh->CallUser(rig.bobDesk);
        rig.queue->RunFor(100);
        EXPECT_EQ(row.requests, rig.env->Count("request")) << row.what;
        EXPECT_EQ(row.resourcesCalled, rig.env->Count("features")) << row.what;
        EXPECT_EQ(row.resourcesCalled, rig.mesh->GetUsers().size()) << row.what;
        EXPECT_EQ(row.dialingRows != 0, !rig.env->dialing.empty()) << row.what;
    }
}

TEST(MeshCallDecision, AWebResourceIsNeverCalled) {
    MeshRig rig;
    rig.env->resources[rig.bob] = {{"zumiweb-1234", 1}, {"desk", 1}};
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    EXPECT_EQ(1u, rig.env->Count("features"));
    EXPECT_FALSE(rig.mesh->GetUser(UID("bob", "zumi.example", "zumiweb-1234")));
}

// Of this product's clients only the desktop ones are rung: not the meeting client of the
// account, nor a text that only begins like a desktop client's. Another program signed in to
// the account is asked for its features as before (a standard Jingle client takes calls).
TEST(MeshCallDecision, OfThisProductsClientsOnlyTheDesktopOnesAreRung) {
    MeshRig rig;
    const UID bobOther("bob", "zumi.example", "Conversations.x1y2");
    rig.env->resources[rig.bob] = {{"zumimeet-AAAABcADAgAEAAcAHAABACIEI/oA", 1},
                                   {bobOther.jid()->resource(), 1},
                                   {"zumi-odd", 4 /*In a call*/},
                                   {rig.bobDesk.jid()->resource(), 1}};
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    const auto queried = rig.env->Of("features");
    ASSERT_EQ(2u, queried.size());
    EXPECT_EQ(bobOther.ToString(), queried[0].to);
    EXPECT_EQ(rig.bobDesk.ToString(), queried[1].to);
    EXPECT_EQ(2u, rig.mesh->GetUsers().size());
}

TEST(MeshCallDecision, AResourceInACallIsCalledFirstAndThenOnlyAvailableOrIdleOnes) {
    MeshRig rig;
    const UID bobTablet("bob", "zumi.example", "tablet");
    rig.env->resources[rig.bob] = {{"desk", 6 /*Away*/}, {"phone", 4 /*In a call*/}, {"tablet", 2 /*Idle*/}};
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    const auto queried = rig.env->Of("features");
    ASSERT_EQ(2u, queried.size());  // the phone in the first pass, the tablet in the second; not the desk
    EXPECT_EQ(rig.bobPhone.ToString(), queried[0].to);
    EXPECT_EQ(bobTablet.ToString(), queried[1].to);
    EXPECT_EQ(CT::CALL_STATE_STARTING, rig.State(rig.bobDesk));
    EXPECT_EQ(CT::CALL_STATE_CONNECTING, rig.State(rig.bobPhone));
    EXPECT_EQ(CT::CALL_STATE_CONNECTING, rig.State(bobTablet));
}

// A callee without known resources is asked for its presence. A live resource in the answer
// is kept in the contact list (so the repetitions call it without asking again), the callee's
// account information is asked for, and the resource is called; an offline or empty answer
// asks the account information too and ends the request as offline.
TEST(MeshCallRequests, APresenceAnswerRecordsTheResourceAsksTheAccountAndCallsIt) {
    struct Case {
        const char* name;
        std::string resource;
        int status;
        bool called;
    };
    for (const Case& c : {Case{"a live resource", "desk", 1, true}, Case{"offline", "desk", 0, false},
                          Case{"no resource", "", 1, false}}) {
        SCOPED_TRACE(c.name);
        MeshRig rig;
        rig.env->resources[rig.bob] = {};
        rig.mesh->CallUser(rig.bobDesk);
        rig.queue->RunFor(100);
        ASSERT_EQ(1u, rig.env->presenceQueries.size());
        EXPECT_EQ(0u, rig.env->Count("account info"));
        rig.env->presenceQueries[0].second(c.resource, c.status);
        rig.queue->RunFor(100);
        ASSERT_EQ(1u, rig.env->Count("account info"));
        EXPECT_EQ(rig.bob.ToString(), rig.env->Of("account info")[0].to);
        EXPECT_EQ(c.called ? 1u : 0u, rig.env->Count("record"));
        EXPECT_EQ(c.called ? 1u : 0u, rig.env->Count("features"));
        EXPECT_EQ(c.called ? CT::CALL_STATE_CONNECTING : CT::CALL_STATE_STARTING, rig.State(rig.bobDesk));
        EXPECT_EQ(c.called ? 0u : 1u, rig.env->Count("end"));
        // The repetition 5 s later: the recorded resource is called, nothing asked again.
        rig.queue->RunFor(5000);
        EXPECT_EQ(1u, rig.env->Count("presence"));
        EXPECT_EQ(c.called ? 2u : 1u, rig.env->Count("request"));
    }
}

// A resource that turns up while the request is open, by a presence answer or by answering
// the request itself, is rung by the same rule as the known ones: of this product's clients
// only the desktop ones, while another program (a standard Jingle client in a browser) is
// asked for its features and called.
TEST(MeshCallRequests, AResourceTurningUpLaterIsRungByTheSameRuleAsTheKnownOnes) {
    struct Case {
        const char* name;
        std::string resource;
        bool rung;
    };
    for (const bool byPresence : {true, false}) {
        for (const Case& c : {Case{"meeting client", "zumimeet-AAAABcADAgAEAAcAHAABACIEI/oA", false},
                              Case{"malformed desktop text", "zumi-odd", false},
                              Case{"another program", "browser", true},
                              Case{"desktop client", "zumi-desktop-desk", true}}) {
            SCOPED_TRACE(std::string(byPresence ? "presence answer: " : "call response: ") + c.name);
            MeshRig rig;
            const UID resource("bob", "zumi.example", c.resource);
            rig.env->allowed.insert(resource);  // each is a client of the contact
            rig.env->resources[rig.bob] = {};
            rig.mesh->CallUser(rig.bobDesk);
            rig.queue->RunFor(100);
            if (byPresence) {
                ASSERT_EQ(1u, rig.env->presenceQueries.size());
                rig.env->presenceQueries[0].second(c.resource, 1);
            } else {
                rig.mesh->OnRecvCallResponse({false, resource, rig.env->Of("request").at(0).sessionId, 1, false});
            }
            rig.queue->RunFor(100);
            EXPECT_EQ(c.rung ? 1u : 0u, rig.env->Count("features"));
            EXPECT_EQ(c.rung, rig.mesh->GetUser(resource) != nullptr);
            // The request stays open for the user's other clients either way.
            EXPECT_EQ(0u, rig.env->Count("end"));
        }
    }
}

TEST(MeshCallRequests, RepeatEveryFiveSecondsUnderOneSessionWithRequestIdsOneToN) {
    MeshRig rig;
    BobOnTwoResources(rig);
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    rig.mesh->CallUser(rig.bobDesk);  // a second press while the first is open
    rig.queue->RunFor(14800);  // the press at 0.1 s sends at once but starts no second repetition
    const auto requests = rig.env->Of("request");
    ASSERT_EQ(4u, requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(int32_t(i + 1), requests[i].value);
        EXPECT_EQ(requests[0].sessionId, requests[i].sessionId);
        EXPECT_EQ(rig.bob.ToString(), requests[i].to);
    }
    EXPECT_EQ(26u, requests[0].sessionId.size());
}

TEST(MeshCallRequests, AnAnswerUnderAnOldSessionOrFromAnotherUserIsIgnored) {
    MeshRig rig;
    rig.env->resources[rig.bob] = {};  // no resource known: only the answer can name one
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    const std::string sid = rig.env->Of("request").at(0).sessionId;
    rig.mesh->OnRecvCallResponse({false, rig.bobPhone, "stale-session-id", 1, false});
    rig.mesh->OnRecvCallResponse({false, rig.stranger, sid, 1, false});
    rig.mesh->OnRecvCallResponse({true, rig.bobPhone, sid, 1, false});  // an error answer
    rig.queue->RunFor(100);
    EXPECT_TRUE(rig.mesh->GetUsers().empty());
    rig.mesh->OnRecvCallResponse({false, rig.bobPhone, sid, 7, false});  // its request id is not compared
    rig.queue->RunFor(100);
    EXPECT_EQ(CT::CALL_STATE_CONNECTING, rig.State(rig.bobPhone));
    EXPECT_EQ(1u, rig.mesh->GetUsers().size());
}

TEST(MeshCallRequests, ARejectEndsTheRequestWithReasonOneAndCancelsEveryResource) {
    MeshRig rig;
    BobOnTwoResources(rig);
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    const std::string sid = rig.env->Of("request").at(0).sessionId;
    rig.mesh->OnRecvCallResponse({false, rig.bobPhone, sid, 1, true});
    rig.queue->RunFor(100);
    const auto ends = rig.env->Of("end");
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(1, ends[0].value);
    EXPECT_EQ(sid, ends[0].sessionId);
    EXPECT_EQ("", ends[0].exclude);
    for (const UID& r : {rig.bobDesk, rig.bobPhone}) {
        ASSERT_FALSE(rig.HeardOf(r).empty());
        EXPECT_EQ(CT::END_CAUSE_LOCAL_CANCEL, rig.HeardOf(r).back().change.endCause);
    }
    // The request stays ended: no repetition follows.
    rig.queue->RunFor(20000);
    EXPECT_EQ(1u, rig.env->Count("request"));
}

// The refusal arrives while the calls of the request still wait in the queue (a repetition's,
// say): the cancel finds nothing running yet, and the calls queued before it are not placed
// once their turn comes either.
TEST(MeshCallRequests, ARejectOvertakingQueuedCallsPlacesNone) {
    MeshRig rig;
    BobOnTwoResources(rig);
    rig.mesh->CallUser(rig.bobDesk);
    const std::string sid = rig.env->Of("request").at(0).sessionId;
    rig.mesh->OnRecvCallResponse({false, rig.bobPhone, sid, 1, true});
    rig.queue->RunFor(20000);
    EXPECT_EQ(1u, rig.env->Count("end"));
    EXPECT_EQ(0u, rig.env->Count("features"));
    EXPECT_EQ(0u, rig.env->Count("open"));
    for (const UID& r : {rig.bobDesk, rig.bobPhone})
        for (const auto& heard : rig.HeardOf(r)) EXPECT_NE(CT::CALL_STATE_CONNECTING, heard.change.state);
}

TEST(MeshCallRequests, TheFirstEstablishedResourceEndsTheRequestWithReasonTwoAndCancelsTheOthers) {
    MeshRig rig;
    BobOnTwoResources(rig);
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    rig.env->connection[rig.bobPhone] = 100;
    rig.env->webrtc[rig.bobPhone] = 100;
    rig.queue->RunFor(400);  // a worker tick sees the connection up
    EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, rig.State(rig.bobPhone));
    EXPECT_EQ(CT::CALL_STATE_ENDED, rig.State(rig.bobDesk));
    EXPECT_EQ(CT::END_CAUSE_LOCAL_CANCEL, rig.HeardOf(rig.bobDesk).back().change.endCause);
    const auto ends = rig.env->Of("end");
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(2, ends[0].value);
    EXPECT_EQ(rig.bobPhone.ToString(), ends[0].exclude);
    // The cancel of an outgoing call goes to its peer as a pack; the call that came up asks its
    // peer for its videos.
    std::vector<std::pair<std::string, int32_t>> packs;
    for (const auto& p : rig.env->Of("pack")) packs.emplace_back(p.to, p.value);
    EXPECT_EQ(packs, (std::vector<std::pair<std::string, int32_t>>{{rig.bobPhone.ToString(), 34}, {rig.bobDesk.ToString(), 28}}));
}

// Both of bob's clients answer before either cancel took effect (their links come up within
// one worker period), in both orders: the first to come up keeps the call, the other is
// cancelled, and the request ends once, naming the first.
TEST(MeshCallRequests, TwoResourcesAnsweringAtOnceLeaveTheFirstOnesCall) {
    const MeshIds ids;
    for (bool deskFirst : {true, false}) {
        SCOPED_TRACE(deskFirst);
        MeshRig rig;
        rig.env->resources[rig.bob] =
            deskFirst ? std::vector<ZumiMeshEnvironment::Resource>{{"desk", 1}, {"phone", 1}}
                      : std::vector<ZumiMeshEnvironment::Resource>{{"phone", 1}, {"desk", 1}};
        rig.mesh->CallUser(rig.bobDesk);
        rig.queue->RunFor(100);
        const UID first = deskFirst ? ids.bobDesk : ids.bobPhone;
        const UID second = deskFirst ? ids.bobPhone : ids.bobDesk;
        for (const UID& r : {first, second}) {
            rig.env->connection[r] = 100;
            rig.env->webrtc[r] = 100;
        }
        rig.queue->RunFor(400);
        EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, rig.State(first));
        EXPECT_EQ(CT::CALL_STATE_ENDED, rig.State(second));
        ASSERT_FALSE(rig.HeardOf(second).empty());
        EXPECT_EQ(CT::END_CAUSE_LOCAL_CANCEL, rig.HeardOf(second).back().change.endCause);
        const auto ends = rig.env->Of("end");
        ASSERT_EQ(1u, ends.size());
        EXPECT_EQ(2, ends[0].value);
        EXPECT_EQ(first.ToString(), ends[0].exclude);
        rig.queue->RunFor(20000);
        EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, rig.State(first));
    }
}

// The callee's answers (session-accepts) decide, not whose media comes up first: the first
// client to answer keeps the call and the request ends at its answer; a client answering after
// it is refused and cancelled before it could connect, whichever connects sooner.
TEST(MeshCallRequests, TheFirstAnswerTakesTheCallAndALaterAnswerIsCancelledBeforeItConnects) {
    const MeshIds ids;
    for (bool deskFirst : {true, false}) {
        SCOPED_TRACE(deskFirst);
        MeshRig rig;
        BobOnTwoResources(rig);
        rig.mesh->CallUser(rig.bobDesk);
        rig.queue->RunFor(100);
        const UID first = deskFirst ? ids.bobDesk : ids.bobPhone;
        const UID second = deskFirst ? ids.bobPhone : ids.bobDesk;
        ASSERT_TRUE(rig.mesh->OnCallAnswered(first));
        // The other clients stop ringing at the answer.
        ASSERT_EQ(1u, rig.env->Of("end").size());
        EXPECT_EQ(2, rig.env->Of("end")[0].value);
        EXPECT_EQ(first.ToString(), rig.env->Of("end")[0].exclude);
        EXPECT_FALSE(rig.mesh->OnCallAnswered(second));
        EXPECT_TRUE(rig.mesh->OnCallAnswered(first));  // the same client answering again (a new session)
        rig.queue->RunFor(100);
        EXPECT_EQ(CT::CALL_STATE_ENDED, rig.State(second));
        ASSERT_FALSE(rig.HeardOf(second).empty());
        EXPECT_EQ(CT::END_CAUSE_LOCAL_CANCEL, rig.HeardOf(second).back().change.endCause);
        EXPECT_TRUE(ZumiMeshCall::IsActiveCallState(rig.State(first)));
        // The late client's link coming up changes nothing; the first one's makes the call.
        for (const UID& r : {second, first}) {
            rig.env->connection[r] = 100;
            rig.env->webrtc[r] = 100;
        }
        rig.queue->RunFor(400);
        EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, rig.State(first));
        EXPECT_EQ(CT::CALL_STATE_ENDED, rig.State(second));
        EXPECT_EQ(1u, rig.env->Of("end").size());
    }
}

// Incoming calls are not this side's to choose between: the one of the caller's resources
// that comes up last takes the place of the one before.
TEST(MeshCallRequests, AnIncomingCallComingUpTakesThePlaceOfTheCallersEarlierOne) {
    MeshRig rig;
    auto desk = rig.mesh->CreateUser(rig.bobDesk);
    auto phone = rig.mesh->CreateUser(rig.bobPhone);
    ZumiMeshUserTestAccess::Incoming(*desk, CT::CALL_STATE_ESTABLISHED);
    rig.queue->RunFor(100);
    ZumiMeshUserTestAccess::Incoming(*phone, CT::CALL_STATE_ESTABLISHED);
    rig.queue->RunFor(100);
    EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, rig.State(rig.bobPhone));
    EXPECT_EQ(CT::CALL_STATE_ENDED, rig.State(rig.bobDesk));
    EXPECT_EQ(CT::END_CAUSE_LOCAL_CANCEL, rig.HeardOf(rig.bobDesk).back().change.endCause);
}

// The callee's clients answer the call request at once: that places the call to the resource
// that answered, but nothing is accepted until the person answers (the call comes up).
TEST(MeshCallRequests, TheCalleesClientAnsweringTheRequestIsNoAnswerOfTheCall) {
    MeshRig rig;
    BobOnTwoResources(rig);
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    const std::string sid = rig.env->Of("request").at(0).sessionId;
    for (const UID& r : {rig.bobDesk, rig.bobPhone}) rig.mesh->OnRecvCallResponse({false, r, sid, 1, false});
    rig.queue->RunFor(100);
    for (const UID& r : {rig.bobDesk, rig.bobPhone}) {
        EXPECT_EQ(CT::CALL_STATE_CONNECTING, rig.State(r)) << r.ToString();
        EXPECT_FALSE(rig.mesh->GetUser(r)->IsCallAccepted()) << r.ToString();
    }
    rig.env->connection[rig.bobDesk] = 100;  // the link is up, the desk rings
    rig.queue->RunFor(400);
    ASSERT_EQ(CT::CALL_STATE_RINGING, rig.State(rig.bobDesk));
    rig.mesh->OnRecvCallResponse({false, rig.bobDesk, sid, 2, false});  // the next repetition's answer
    rig.queue->RunFor(100);
    EXPECT_FALSE(rig.mesh->GetUser(rig.bobDesk)->IsCallAccepted());
    EXPECT_EQ(0u, rig.env->Count("accept"));
    rig.env->webrtc[rig.bobDesk] = 100;  // bob answers on the desk
    rig.mesh->GetUser(rig.bobDesk)->OnConnectionStatusChange(100, 0);
    rig.queue->RunFor(100);
    EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, rig.State(rig.bobDesk));
    EXPECT_TRUE(rig.mesh->GetUser(rig.bobDesk)->IsCallAccepted());
}

TEST(MeshCallRequests, NobodyAnsweringForThreeHundredSecondsEndsRequestAndCalls) {
    MeshRig rig;
    BobOnTwoResources(rig);
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(299000);
    EXPECT_TRUE(rig.env->Of("end").empty());
    EXPECT_EQ(CT::CALL_STATE_CONNECTING, rig.State(rig.bobDesk));
    rig.queue->RunFor(6000);
    const auto ends = rig.env->Of("end");
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(1, ends[0].value);
    for (const UID& r : {rig.bobDesk, rig.bobPhone}) {
        EXPECT_EQ(CT::CALL_STATE_ENDED, rig.State(r));
        EXPECT_EQ(CT::END_CAUSE_REMOTE_MISSED, rig.HeardOf(r).back().change.endCause) << r.ToString();
    }
    const size_t requests = rig.env->Count("request");
    EXPECT_EQ(61u, requests);  // 0 s, 5 s, ... 300 s
    rig.queue->RunFor(60000);
    EXPECT_EQ(requests, rig.env->Count("request"));
}

TEST(MeshCallRequests, AllowedCallersGetTheirAnswerAndABouncedRequestEndsOurs) {
    struct Row {
        const char* what;
        UID from;
        bool answered;
    };
    MeshRig rig;
    const Row rows[] = {{"contact", rig.bobDesk, true},
                        {"stranger", rig.stranger, false},
                        {"own other resource", rig.aliceLaptop, false},
                        {"room occupant", rig.occupant, false}};
    for (const Row& row : rows) {
        rig.env->sent.clear();
        rig.mesh->OnRecvCallRequest({false, row.from, "S1", "2026-12-19T21:00:00", 3});
        ASSERT_EQ(row.answered ? 1u : 0u, rig.env->Count("response")) << row.what;
        if (row.answered) {
            EXPECT_EQ(row.from.ToString(), rig.env->sent[0].to);
            EXPECT_EQ("S1", rig.env->sent[0].sessionId);
            EXPECT_EQ(0, rig.env->sent[0].value);  // not a reject
            EXPECT_EQ("3", rig.env->sent[0].exclude);
        }
    }
    BobOnTwoResources(rig);
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    const std::string sid = rig.env->Of("request").back().sessionId;
    rig.mesh->OnRecvCallRequest({true, rig.bobDesk, sid, "", 1});
    ASSERT_EQ(1u, rig.env->Count("end"));
    EXPECT_EQ(1, rig.env->Of("end")[0].value);
    ASSERT_FALSE(rig.env->dialing.empty());
    EXPECT_EQ(2, rig.env->dialing.back().second);  // offline
}

TEST(MeshCallRequests, OnlyTheCalleesOwnAnswerUnderTheSessionCallsAResource) {
    struct Row {
        const char* what;
        UID from;
        bool called;
    };
    const MeshIds ids;
    const Row rows[] = {{"contact", ids.bobPhone, true},
                        {"stranger", ids.stranger, false},
                        {"own other resource", ids.aliceLaptop, false},
                        {"room occupant", ids.occupant, false}};
    for (const Row& row : rows) {
        MeshRig rig;
        rig.env->resources[rig.bob] = {};
        rig.env->allowed.insert(rig.occupant);  // even a trusted occupant is no callee
        rig.mesh->CallUser(rig.bobDesk);
        rig.queue->RunFor(100);
        const std::string sid = rig.env->Of("request").at(0).sessionId;
        rig.mesh->OnRecvCallResponse({false, row.from, sid, 1, false});
        rig.queue->RunFor(100);
        EXPECT_EQ(row.called ? 1u : 0u, rig.mesh->GetUsers().size()) << row.what;
        EXPECT_EQ(row.called ? 1u : 0u, rig.env->Count("features")) << row.what;
    }
}

TEST(MeshCallRequests, SignOutWithdrawsTheRequestAndEndsEveryCall) {
    MeshRig rig;
    BobOnTwoResources(rig);
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    rig.mesh->EndAllCalls();
    // Once it returns, every link was told its end and its queue flushed after that: the
    // session, stopped next, still sends the hang-ups.
    std::vector<std::string> order;
    for (const auto& s : rig.env->sent)
        if (s.kind == "unlink" || s.kind == "flush") order.push_back(s.kind);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ("flush", order.back());
    EXPECT_EQ(1u, std::count(order.begin(), order.end(), "flush"));
    EXPECT_GE(order.size(), 2u);
    rig.queue->RunFor(100);
    ASSERT_EQ(1u, rig.env->Count("end"));
    EXPECT_EQ(1, rig.env->Of("end")[0].value);
    EXPECT_TRUE(rig.mesh->GetUsers().empty());
    for (const UID& r : {rig.bobDesk, rig.bobPhone})
        EXPECT_EQ(CT::END_CAUSE_LOCAL_HANGUP, rig.HeardOf(r).back().change.endCause);
    rig.queue->RunFor(20000);
    EXPECT_EQ(1u, rig.env->Count("request"));
}

TEST(MeshCallRequests, ALegacyCallRequestIsRefusedWithACallReject) {
    MeshRig rig;
    XMPPCallRequestLegacy_t legacy;
    legacy.caller = rig.bobDesk;
    legacy.status = 1;
    legacy.holdTime = 30;
    rig.mesh->OnRecvXMPPCallRequestLegacy(legacy);
    legacy.caller = rig.stranger;
    rig.mesh->OnRecvXMPPCallRequestLegacy(legacy);
    rig.queue->RunFor(1000);
    ASSERT_EQ(1u, rig.env->Count("reject"));
    EXPECT_EQ(rig.bobDesk.ToString(), rig.env->Of("reject")[0].to);
    EXPECT_TRUE(rig.mesh->GetUsers().empty());
}

}  // namespace
