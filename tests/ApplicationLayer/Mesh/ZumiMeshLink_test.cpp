// The call peer drives its signalling link on virtual time: the caller opens it once the
// peer's features are known, the peer's offer makes an idle call incoming and ringing, the
// local acceptance (by the user or automatically) answers it, and every end unlinks with its
// cause; an end signalled by the peer ends the call with the peer's cause.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;

TEST(MeshCallLink, TheCallerOpensTheLinkAndItsHangUpUnlinksWithItsCause) {
    MeshRig rig;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    user->Call();
    rig.queue->RunFor(100);
    const auto opened = rig.env->Of("open");
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(rig.bobDesk.ToString(), opened[0].to);
    EXPECT_EQ(1, opened[0].value);
    // The features came first: no link for a peer whose features are unknown.
    const auto& sent = rig.env->sent;
    const auto kindAt = [&](const char* kind) {
        return std::find_if(sent.begin(), sent.end(), [&](const Sent& x) { return x.kind == kind; }) - sent.begin();
    };
    EXPECT_LT(kindAt("features"), kindAt("open"));
    user->HangUp();
    rig.queue->RunFor(10);
    const auto unlinked = rig.env->Of("unlink");
    ASSERT_EQ(1u, unlinked.size());
    EXPECT_EQ(CT::END_CAUSE_LOCAL_HANGUP, unlinked[0].value);
}

TEST(MeshCallLink, APeersOfferRingsAnIdleCallAndTheAcceptanceAnswersIt) {
    struct Case {
        const char* name;
        bool autoAccept;
        bool userAccepts;
        bool occupant;     // bob is in the user's meeting chat room
        bool participant;  // bob takes part in the user's conference on the bridge
        size_t accepts;    // answers handed to the link within the ring time
        size_t acceptsAtOnce;  // of them, before any ring time passed
    } cases[] = {
        {"the user accepts", false, true, false, false, 1, 0},
        {"automatic acceptance", true, false, false, false, 1, 0},
        {"nobody answers", false, false, false, false, 0, 0},
        {"an occupant of the meeting's room joins without a ring", false, false, true, false, 1, 1},
        {"a participant of the conference joins without a ring", false, false, false, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshRig rig;
        rig.env->autoAccept = c.autoAccept;
        if (c.occupant) rig.env->meetingOccupants = {rig.bobDesk};
        if (c.participant) rig.env->conferenceParticipants = {rig.bobDesk};
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        user->OnSignalledOffer();
        rig.queue->RunFor(10);
        EXPECT_EQ(CT::CALL_STATE_RINGING, user->GetCallState());
        EXPECT_EQ(0, user->GetDirection());
        EXPECT_EQ(c.acceptsAtOnce, rig.env->Count("accept"));
        EXPECT_EQ(c.acceptsAtOnce > 0, user->IsCallAccepted());
        EXPECT_EQ(0u, rig.env->Count("open"));  // the callee's link came with the offer
        if (c.userAccepts) user->AcceptCall();
        rig.queue->RunFor(10000);
        EXPECT_EQ(c.accepts, rig.env->Count("accept"));
    }
}

// Two who meet call each other at once: the peer's offer that reaches the call placed toward
// it is answered at once when the peer is in the user's meeting; any other caller's crossing
// offer still waits for the callee's answer.
TEST(MeshCallLink, ACrossingOfferFromSomeoneInTheMeetingIsAnsweredAtOnce) {
    struct Case {
        const char* name;
        bool occupant, participant;
        size_t accepts;
    } cases[] = {
        {"an occupant of the meeting's room", true, false, 1},
        {"a participant of the conference", false, true, 1},
        {"someone outside the meeting", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshRig rig;
        if (c.occupant) rig.env->meetingOccupants = {rig.bobDesk};
        if (c.participant) rig.env->conferenceParticipants = {rig.bobDesk};
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        user->Call();
        rig.queue->RunFor(100);
        ASSERT_EQ(1u, rig.env->Count("open"));
        user->OnSignalledOffer();
        rig.queue->RunFor(10);
        EXPECT_EQ(c.accepts, rig.env->Count("accept"));
        EXPECT_EQ(1, user->GetDirection());
        EXPECT_NE(CT::CALL_STATE_ENDED, user->GetCallState());
    }
}

TEST(MeshCallLink, AnOfferToAnAcceptedCallIsAnsweredAtOnce) {
    MeshRig rig;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    user->OnSignalledOffer();
    user->AcceptCall();
    rig.queue->RunFor(10);
    const size_t before = rig.env->Count("accept");
    // The peer's connection started over: its new offer needs no second acceptance.
    user->OnSignalledOffer();
    rig.queue->RunFor(10);
    EXPECT_EQ(before + 1, rig.env->Count("accept"));
    EXPECT_EQ(CT::CALL_STATE_RINGING, user->GetCallState());
}

TEST(MeshCallLink, ThePeersEndEndsARunningCallWithItsCauseOnly) {
    MeshRig rig;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    user->OnSignalledEnd(CT::END_CAUSE_REMOTE_HANGUP);  // nothing runs: no change, no unlink
    rig.queue->RunFor(10);
    EXPECT_EQ(0u, rig.env->Count("unlink"));
    user->OnSignalledOffer();
    rig.queue->RunFor(10);
    user->OnSignalledEnd(CT::END_CAUSE_REMOTE_CANCEL);
    rig.queue->RunFor(10);
    EXPECT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
    EXPECT_EQ(CT::END_CAUSE_REMOTE_CANCEL, rig.HeardOf(rig.bobDesk).back().change.endCause);
    const auto unlinked = rig.env->Of("unlink");
    ASSERT_EQ(1u, unlinked.size());
    EXPECT_EQ(CT::END_CAUSE_REMOTE_CANCEL, unlinked[0].value);
}

}  // namespace
