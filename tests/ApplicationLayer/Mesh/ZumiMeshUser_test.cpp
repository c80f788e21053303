// The call peer's state machine on virtual time: every transition with its trigger, the end
// cause and error observers see, the same-state no-op, the error retry and its bounds.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "support/WaitUntil.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;
using Access = ZumiMeshUserTestAccess;

enum class Start { Idle, OutConnecting, OutRinging, OutEstablished, InRinging, InAccepted };

std::shared_ptr<ZumiMeshUser> Prepare(MeshRig& rig, Start start) {
    const UID peer = rig.bobDesk;
    auto user = rig.mesh->CreateUser(peer);
    switch (start) {
        case Start::Idle:
            break;
        case Start::OutConnecting:
        case Start::OutRinging:
        case Start::OutEstablished:
            rig.mesh->CallResource(peer);
            rig.queue->RunFor(100);
            if (start == Start::OutConnecting) break;
            rig.env->connection[peer] = 100;
            if (start == Start::OutEstablished) rig.env->webrtc[peer] = 100;
            rig.queue->RunFor(300);
            break;
        case Start::InRinging:
        case Start::InAccepted:
            Access::Incoming(*user, CT::CALL_STATE_RINGING);
            if (start == Start::InAccepted) user->AcceptCall();
            rig.queue->RunFor(10);
            break;
    }
    return user;
}

struct Row {
    const char* name;
    Start start;
    std::function<void(MeshRig&, ZumiMeshUser&)> trigger;
    CT::CallState_t to;
    CT::CallEndCause_t cause;
    CT::CallError_t error;
    size_t changes;  // transitions the trigger causes (0: none at all)
};

void Status(MeshRig& rig, ZumiMeshUser& u, int status, int reason = 0) {
    u.OnConnectionStatusChange(status, reason);
    rig.queue->RunFor(10);
}

TEST(MeshCallPeer, TransitionTable) {
    const auto none = CT::END_CAUSE_NONE;
    const auto noError = CT::ERROR_NONE;
    const Row rows[] = {
        {"call from idle", Start::Idle, [](MeshRig& r, ZumiMeshUser& u) { u.Call(); r.queue->RunFor(10); },
         CT::CALL_STATE_CONNECTING, none, noError, 1},
        {"connection up, transport not yet", Start::OutConnecting, [](MeshRig& r, ZumiMeshUser&) {
             r.env->connection[r.bobDesk] = 100;
             r.queue->RunFor(300);
         }, CT::CALL_STATE_RINGING, none, noError, 1},
        {"connection and transport up", Start::OutRinging, [](MeshRig& r, ZumiMeshUser& u) {
             r.env->webrtc[r.bobDesk] = 100;
             Status(r, u, 100);
         }, CT::CALL_STATE_ESTABLISHED, none, noError, 1},
        {"hang up", Start::OutRinging, [](MeshRig& r, ZumiMeshUser& u) { u.HangUp(); r.queue->RunFor(10); },
         CT::CALL_STATE_ENDED, CT::END_CAUSE_LOCAL_HANGUP, noError, 1},
        {"hang up idle", Start::Idle, [](MeshRig& r, ZumiMeshUser& u) { u.HangUp(); r.queue->RunFor(10); },
         CT::CALL_STATE_STARTING, none, noError, 0},
        {"cancel", Start::OutConnecting, [](MeshRig& r, ZumiMeshUser& u) { u.CancelCall(); r.queue->RunFor(10); },
         CT::CALL_STATE_ENDED, CT::END_CAUSE_LOCAL_CANCEL, noError, 1},
        {"reject incoming", Start::InRinging, [](MeshRig& r, ZumiMeshUser& u) { u.RejectCall(); r.queue->RunFor(10); },
         CT::CALL_STATE_ENDED, CT::END_CAUSE_LOCAL_REJECTED, noError, 1},
        {"reject own outgoing", Start::OutConnecting,
         [](MeshRig& r, ZumiMeshUser& u) { u.RejectCall(); r.queue->RunFor(10); }, CT::CALL_STATE_CONNECTING, none,
         noError, 0},
        {"remote cancel, id 0 before the ids met", Start::OutRinging,
         [](MeshRig& r, ZumiMeshUser&) { r.mesh->RemoteCancel(r.bobDesk, {5, 0}); r.queue->RunFor(10); },
         CT::CALL_STATE_ENDED, CT::END_CAUSE_REMOTE_CANCEL, noError, 1},
        {"remote cancel, id 0 once the peer knows ours", Start::OutRinging,
         [](MeshRig& r, ZumiMeshUser& u) {
             Access::SetRemoteId(u, 5);
             r.mesh->RemoteCancel(r.bobDesk, {5, 0});
             r.queue->RunFor(10);
         }, CT::CALL_STATE_RINGING, none, noError, 0},
        {"remote cancel, another call's id", Start::OutRinging,
         [](MeshRig& r, ZumiMeshUser& u) {
             r.mesh->RemoteCancel(r.bobDesk, {5, u.GetMyCallId() + 1});
             r.queue->RunFor(10);
         }, CT::CALL_STATE_RINGING, none, noError, 0},
        {"remote hang-up, id 0", Start::OutRinging,
         [](MeshRig& r, ZumiMeshUser&) { r.mesh->RemoteHangup(r.bobDesk, {5, 0}); r.queue->RunFor(10); },
         CT::CALL_STATE_RINGING, none, noError, 0},
        {"remote hang-up, this call's id", Start::OutEstablished,
         [](MeshRig& r, ZumiMeshUser& u) {
             r.mesh->RemoteHangup(r.bobDesk, {5, u.GetMyCallId()});
             r.queue->RunFor(10);
         }, CT::CALL_STATE_ENDED, CT::END_CAUSE_REMOTE_HANGUP, noError, 1},
        {"remote reject of an outgoing call", Start::OutRinging,
         [](MeshRig& r, ZumiMeshUser& u) {
             r.mesh->CallReject(r.bobDesk, {5, u.GetMyCallId()});
             r.queue->RunFor(10);
         }, CT::CALL_STATE_ENDED, CT::END_CAUSE_REMOTE_REJECTED, noError, 1},
        {"remote reject of an incoming call", Start::InRinging,
         [](MeshRig& r, ZumiMeshUser& u) {
             r.mesh->CallReject(r.bobDesk, {5, u.GetMyCallId()});
             r.queue->RunFor(10);
         }, CT::CALL_STATE_RINGING, none, noError, 0},
        {"miss of an outgoing call", Start::OutConnecting,
         [](MeshRig&, ZumiMeshUser& u) { u.OnRecvCallMiss(0); }, CT::CALL_STATE_ENDED, CT::END_CAUSE_REMOTE_MISSED,
         noError, 1},
        {"miss of an incoming call", Start::InRinging, [](MeshRig&, ZumiMeshUser& u) { u.OnRecvCallMiss(0); },
         CT::CALL_STATE_ENDED, CT::END_CAUSE_LOCAL_MISSED, noError, 1},
        {"connection closed, outgoing", Start::OutRinging, [](MeshRig& r, ZumiMeshUser& u) { Status(r, u, 10, 1); },
         CT::CALL_STATE_ERROR, none, CT::ERROR_CONNECTION_TIMEOUT, 1},
        {"connection closed, other reason", Start::OutRinging,
         [](MeshRig& r, ZumiMeshUser& u) { Status(r, u, 10, 2); }, CT::CALL_STATE_RINGING, none, noError, 0},
        {"connection closed before acceptance", Start::InRinging,
         [](MeshRig& r, ZumiMeshUser& u) { Status(r, u, 10, 1); }, CT::CALL_STATE_ENDED,
         CT::END_CAUSE_REMOTE_HANGUP, noError, 1},
        {"connection dropped before acceptance", Start::InRinging,
         [](MeshRig& r, ZumiMeshUser& u) {
             Status(r, u, 100);
             Status(r, u, 40);
         }, CT::CALL_STATE_ENDED, CT::END_CAUSE_LOCAL_MISSED, noError, 1},
        {"connection dropped after acceptance", Start::InAccepted,
         [](MeshRig& r, ZumiMeshUser& u) {
             Status(r, u, 100);
             Status(r, u, 40);
         }, CT::CALL_STATE_CONNECTING, none, noError, 1},
        {"network lost while connecting (same state)", Start::OutConnecting,
         [](MeshRig& r, ZumiMeshUser&) { r.mesh->LostNetworkAccess(); r.queue->RunFor(10); },
         CT::CALL_STATE_CONNECTING, none, noError, 0},
        {"incoming ring time-out", Start::InRinging, [](MeshRig& r, ZumiMeshUser&) { r.queue->RunFor(60400); },
         CT::CALL_STATE_ENDED, CT::END_CAUSE_LOCAL_MISSED, noError, 1},
        {"incoming call still ringing before the time-out", Start::InRinging,
         [](MeshRig& r, ZumiMeshUser&) { r.queue->RunFor(59000); }, CT::CALL_STATE_RINGING, none, noError, 0},
        {"outgoing ring time-out", Start::OutRinging, [](MeshRig& r, ZumiMeshUser&) { r.queue->RunFor(60400); },
         CT::CALL_STATE_ENDED, CT::END_CAUSE_REMOTE_MISSED, noError, 1},
        {"outgoing connect time-out", Start::OutConnecting,
         [](MeshRig& r, ZumiMeshUser&) { r.queue->RunFor(300400); }, CT::CALL_STATE_ENDED,
         CT::END_CAUSE_REMOTE_MISSED, noError, 1},
        {"features: service unavailable", Start::Idle,
         [](MeshRig& r, ZumiMeshUser& u) {
             r.env->featuresOk = false;
             r.env->featuresCondition = 19;
             u.Call();
             r.queue->RunFor(10);
         }, CT::CALL_STATE_ERROR, none, CT::ERROR_USER_OFFLINE, 2},
        {"features: other failure", Start::Idle,
         [](MeshRig& r, ZumiMeshUser& u) {
             r.env->featuresOk = false;
             r.env->featuresCondition = 3;
             u.Call();
             r.queue->RunFor(10);
         }, CT::CALL_STATE_ERROR, none, CT::ERROR_QUERY_XMPP_FEATURES_FAILED, 2},
        {"session refused as unavailable, established", Start::OutEstablished,
         [](MeshRig& r, ZumiMeshUser& u) {
             u.OnSignalledError(CT::ERROR_USER_OFFLINE);
             r.queue->RunFor(10);
         }, CT::CALL_STATE_ERROR, none, CT::ERROR_USER_OFFLINE, 1},
        {"session refused as unavailable, ringing", Start::InRinging,
         [](MeshRig& r, ZumiMeshUser& u) {
             u.OnSignalledError(CT::ERROR_USER_OFFLINE);
             r.queue->RunFor(10);
         }, CT::CALL_STATE_ERROR, none, CT::ERROR_USER_OFFLINE, 1},
        {"session refused after the call ended", Start::Idle,
         [](MeshRig& r, ZumiMeshUser& u) {
             u.OnSignalledError(CT::ERROR_USER_OFFLINE);
             r.queue->RunFor(10);
         }, CT::CALL_STATE_STARTING, none, noError, 0},
        {"automatic acceptance after more than 3 s", Start::InRinging,
         [](MeshRig& r, ZumiMeshUser&) {
             r.env->autoAccept = true;
             r.env->webrtc[r.bobDesk] = 100;
             r.queue->RunFor(3500);
         }, CT::CALL_STATE_ESTABLISHED, none, noError, 1},
        {"no automatic acceptance within 3 s", Start::InRinging,
         [](MeshRig& r, ZumiMeshUser&) {
             r.env->autoAccept = true;
             r.env->webrtc[r.bobDesk] = 100;
             r.queue->RunFor(2900);
         }, CT::CALL_STATE_RINGING, none, noError, 0},
        {"call to a ringing incoming call accepts it", Start::InRinging,
         [](MeshRig& r, ZumiMeshUser& u) {
             r.env->webrtc[r.bobDesk] = 100;
             u.Call();
             r.queue->RunFor(10);
         }, CT::CALL_STATE_ESTABLISHED, none, noError, 1},
    };
    for (const Row& row : rows) {
        MeshRig rig;
        auto user = Prepare(rig, row.start);
        rig.queue->RunFor(10);
        const size_t before = rig.HeardOf(rig.bobDesk).size();
        const CT::CallState_t from = user->GetCallState();
        row.trigger(rig, *user);
        rig.queue->RunFor(10);
        const auto heard = rig.HeardOf(rig.bobDesk);
        EXPECT_EQ(row.to, user->GetCallState()) << row.name;
        ASSERT_EQ(before + row.changes, heard.size()) << row.name;
        if (row.changes == 0) continue;
        const auto& last = heard.back().change;
        EXPECT_EQ(row.to, last.state) << row.name;
        if (row.changes == 1) {
            EXPECT_EQ(from, last.previousState) << row.name;
        }
        EXPECT_EQ(row.cause, last.endCause) << row.name;
        EXPECT_EQ(row.error, last.error) << row.name;
    }
}

TEST(MeshCallPeer, ANewPeerIsAnnouncedOnceWithAnAllZeroRecord) {
    MeshRig rig;
    auto first = rig.mesh->CreateUser(rig.bobDesk);
    auto second = rig.mesh->CreateUser(rig.bobDesk);
    rig.queue->RunFor(10);
    EXPECT_EQ(first, second);
    ASSERT_EQ(1u, rig.heard.size());
    EXPECT_EQ(rig.bobDesk, rig.heard[0].uid);
    EXPECT_EQ(CT::callStateChange_t{}, rig.heard[0].change);
    first->Call();
    rig.queue->RunFor(10);
    EXPECT_EQ(2u, rig.heard.size());  // one callback for the one transition, not two
}

TEST(MeshCallPeer, AFailedAttemptRetriesOnceEveryFiveSecondsUntilTheConnectTimeOut) {
    MeshRig rig;
    rig.env->featuresOk = false;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    user->Call();
    rig.queue->RunFor(12000);
    // Attempts at 0, 5 and 10 s: each error schedules one retry, never two.
    EXPECT_EQ(3u, rig.env->Count("features"));
    EXPECT_EQ(CT::CALL_STATE_ERROR, user->GetCallState());
    rig.queue->RunFor(300000);
    EXPECT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
    EXPECT_EQ(CT::END_CAUSE_REMOTE_MISSED, rig.HeardOf(rig.bobDesk).back().change.endCause);
    const size_t attempts = rig.env->Count("features");
    rig.queue->RunFor(60000);
    EXPECT_EQ(attempts, rig.env->Count("features"));
}

// A phone or tablet reported offline may be waking to the call: its first retry goes at once,
// the later ones every 5 s. A desk client (beside it) waits 5 s from the first failure, and a
// phone whose failure was of another kind is not hurried either.
TEST(MeshCallPeer, AnOfflinePhoneIsTriedAgainAtOnceOnceAndThenEveryFiveSeconds) {
    struct Case {
        const char* name;
        uint8_t kind;   // of the client the peer's resource names
        int condition;  // the feature query's error: 19 service unavailable (offline)
        size_t soon;    // attempts within a moment of the call
    } cases[] = {
        {"an offline phone", 2, 19, 2},
        {"an offline tablet", 3, 19, 2},
        {"an offline desk client", 0, 19, 1},
        {"a phone that failed otherwise", 2, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshRig rig;
        const UID peer = rig.bobPhone;
        rig.env->kinds[peer] = c.kind;
        rig.env->featuresOk = false;
        rig.env->featuresCondition = c.condition;
        auto user = rig.mesh->CreateUser(peer);
        user->Call();
        rig.queue->RunFor(100);
        EXPECT_EQ(c.soon, rig.env->Count("features"));
        rig.queue->RunFor(4800);
        EXPECT_EQ(c.soon, rig.env->Count("features")) << "no other retry before 5 s";
        rig.queue->RunFor(300);
        EXPECT_EQ(c.soon + 1, rig.env->Count("features"));
        rig.queue->RunFor(5000);
        EXPECT_EQ(c.soon + 2, rig.env->Count("features"));
        user->HangUp();
        rig.queue->RunFor(10);
    }
}

// An incoming call the user answered whose connection never comes (up), or goes and never
// comes back (a frozen caller): it is bounded as an outgoing call is, by the connect time-out
// from the answer (one and a half from the loss once it had been up), and ends as failed,
// never as missed. It retries every 5 s meanwhile.
struct AnsweredRow {
    const char* name;
    std::function<void(MeshRig&, ZumiMeshUser&)> after;  // what follows the answer
    uint32_t window;
};

TEST(MeshCallPeer, AnAnsweredIncomingCallThatNeverConnectsEndsAtTheConnectTimeOutAsFailed) {
    const uint32_t timeout = ZumiMeshCall::kConnectTimeoutMs;
    const AnsweredRow rows[] = {
        {"the link never comes up", [](MeshRig&, ZumiMeshUser&) {}, timeout},
        {"the link closes before it was up, retries fail",
         [](MeshRig& rig, ZumiMeshUser& u) {
             rig.env->featuresOk = false;
             Status(rig, u, 10, 1);
             EXPECT_EQ(CT::CALL_STATE_ERROR, u.GetCallState());
         },
         timeout},
        {"up, then the caller is gone",
         [](MeshRig& rig, ZumiMeshUser& u) {
             rig.env->connection[rig.bobDesk] = 100;
             rig.env->webrtc[rig.bobDesk] = 100;
             Status(rig, u, 100);
             ASSERT_EQ(CT::CALL_STATE_ESTABLISHED, u.GetCallState());
             rig.env->connection.erase(rig.bobDesk);
             rig.env->webrtc.erase(rig.bobDesk);
             rig.env->featuresOk = false;
             Status(rig, u, 10, 1);
         },
         uint32_t(double(timeout) * 1.5)},
    };
    for (const AnsweredRow& row : rows) {
        SCOPED_TRACE(row.name);
        MeshRig rig;
        auto user = Prepare(rig, Start::InAccepted);
        ASSERT_TRUE(user->IsCallAccepted());
        row.after(rig, *user);
        rig.queue->RunFor(row.window - 1000);
        EXPECT_NE(CT::CALL_STATE_ENDED, user->GetCallState());
        rig.queue->RunFor(2000);
        EXPECT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
        ASSERT_FALSE(rig.HeardOf(rig.bobDesk).empty());
        EXPECT_EQ(CT::END_CAUSE_CONNECT_FAILED, rig.HeardOf(rig.bobDesk).back().change.endCause);
        for (const auto& heard : rig.HeardOf(rig.bobDesk))
            EXPECT_NE(CT::END_CAUSE_LOCAL_MISSED, heard.change.endCause);
    }
}

// The peer client's name, version and system are read as the call comes up, once per call:
// a call that comes back up asks nothing new, the next call asks again, and so does the next
// establishment after a failed read. The answer is kept with the peer's connection context.
TEST(MeshCallPeer, TheClientSoftwareIsReadOncePerCallAndAgainAfterAFailedRead) {
    MeshRig rig;
    auto user = Prepare(rig, Start::OutEstablished);
    ASSERT_EQ(CT::CALL_STATE_ESTABLISHED, user->GetCallState());
    ASSERT_EQ(1u, rig.env->Count("software"));
    // With it, the peer is asked for the list of its videos (the video pack of opcode 34).
    const auto videoListRequests = [&] {
        size_t n = 0;
        for (const Sent& s : rig.env->Of("pack")) n += s.value == 34 && s.to == rig.bobDesk.ToString() ? 1 : 0;
        return n;
    };
    EXPECT_EQ(1u, videoListRequests());
    EXPECT_EQ(rig.bobDesk.ToString(), rig.env->Of("software")[0].to);
    rig.env->softwareQueries.back().second(true, "Linux", "Zumi", "5.1");
    rig.queue->RunFor(10);
    ASSERT_EQ(1u, rig.env->Count("store"));
    EXPECT_EQ("Zumi 5.1 Linux", rig.env->Of("store")[0].sessionId);
    Access::SetState(*user, CT::CALL_STATE_CONNECTING);  // the link drops and comes back
    Access::SetState(*user, CT::CALL_STATE_ESTABLISHED);
    EXPECT_EQ(1u, rig.env->Count("software"));
    EXPECT_EQ(2u, videoListRequests()) << "asked again on the link that came back";

    user->HangUp();
    rig.queue->RunFor(10);
    ASSERT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
    user->Call();
    rig.queue->RunFor(300);
    ASSERT_EQ(CT::CALL_STATE_ESTABLISHED, user->GetCallState());
    ASSERT_EQ(2u, rig.env->Count("software"));
    rig.env->softwareQueries.back().second(false, "", "", "");
    rig.queue->RunFor(10);
    Access::SetState(*user, CT::CALL_STATE_CONNECTING);
    Access::SetState(*user, CT::CALL_STATE_ESTABLISHED);
    EXPECT_EQ(3u, rig.env->Count("software"));
    EXPECT_EQ(1u, rig.env->Count("store"));
    // An answer after the peer is gone is dropped.
    auto late = rig.env->softwareQueries.back().second;
    user.reset();
    rig.mesh->ClearUsers();
    late(true, "Linux", "Zumi", "5.1");
    rig.queue->RunFor(10);
    EXPECT_EQ(1u, rig.env->Count("store"));
}

// An incoming call nobody answered still gives up after three failed retries, as missed.
TEST(MeshCallPeer, AnUnansweredIncomingCallGivesUpAfterThreeRetries) {
    MeshRig rig;
    auto user = Prepare(rig, Start::InRinging);
    rig.env->featuresOk = false;
    user->OnSignalledError(CT::ERROR_USER_OFFLINE);
    rig.queue->RunFor(30000);
    EXPECT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
    EXPECT_EQ(CT::END_CAUSE_LOCAL_MISSED, rig.HeardOf(rig.bobDesk).back().change.endCause);
    EXPECT_EQ(3u, rig.env->Count("features"));
}

TEST(MeshCallPeer, FeatureQueriesOfOneAttemptAreSharedAndAnEndDropsTheirCallbacks) {
    MeshRig rig;
    rig.env->answerFeatures = false;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    user->Call();
    rig.queue->RunFor(10);
    user->Call();  // a repeated call while the query is out accepts, and asks nothing new
    rig.queue->RunFor(10);
    ASSERT_EQ(1u, rig.env->featureQueries.size());
    user->HangUp();
    rig.queue->RunFor(10);
    rig.env->featureQueries[0].second(true, {}, 0);  // the late answer
    rig.queue->RunFor(1000);
    EXPECT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
    EXPECT_EQ(1u, rig.env->Count("features"));
}

}  // namespace

namespace {

// After a call ended, the same resource may call again at once: the new call's link reports
// 40 while it comes up, before the new call rings, and the ended call's link (let go at the
// end) reported nothing more. That 40 is no drop; the new link stays, or the second call
// never connects.
TEST(MeshCallPeer, TheNextCallsLinkComingUpAfterAnEndIsKept) {
    MeshRig rig;
    auto user = Prepare(rig, Start::InRinging);
    Status(rig, *user, 100);
    user->HangUp();
    rig.queue->RunFor(10);
    ASSERT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
    EXPECT_EQ(std::vector<UID>{rig.bobDesk}, rig.env->disconnected);  // the end's own
    rig.env->disconnected.clear();
    Status(rig, *user, 40);
    EXPECT_TRUE(rig.env->disconnected.empty());
}

// The callee's first messages over a link that just came up are read before the call queue
// makes the call established: a call placed from here counts as accepted from the moment its
// link is up. A ringing incoming call does not, nor an outgoing call whose link is not up, nor
// one that ended on a link still up.
TEST(MeshCallPeer, APlacedCallIsAcceptedOnceItsLinkIsUpBeforeTheQueueHearsOfIt) {
    struct AcceptedRow {
        const char* name;
        Start start;
        bool linkUp;
        bool hangUp;
        bool accepted;
    };
    const AcceptedRow rows[] = {
        {"placed, link up", Start::OutConnecting, true, false, true},
        {"placed, link not up", Start::OutConnecting, false, false, false},
        {"placed and ringing, link up", Start::OutRinging, true, false, true},
        {"placed, ended, link still up", Start::OutConnecting, true, true, false},
        {"incoming, ringing, link up", Start::InRinging, true, false, false},
    };
    for (const AcceptedRow& row : rows) {
        SCOPED_TRACE(row.name);
        MeshRig rig;
        auto user = Prepare(rig, row.start);
        if (row.hangUp) {
            user->HangUp();
            rig.queue->RunFor(10);
        }
        const CT::CallState_t before = user->GetCallState();
        if (row.linkUp) rig.env->webrtc[rig.bobDesk] = 100;
        EXPECT_EQ(row.accepted, user->IsCallAccepted());
        EXPECT_EQ(before, user->GetCallState());  // read at once, nothing run
    }
}

}  // namespace

namespace {

// An established outgoing call loses its peer for good: every retry fails at once (the peer's
// server answers for it), so no worker tick ever sees the call connecting. The reconnect window
// of an established call (one and a half connect time-outs from the first moment it was
// connecting again) still ends it, as missed by the peer, and not before.
struct LostPeerRow {
    const char* name;
    std::function<void(ZumiMeshUser&)> lose;
    uint32_t firstConnectingMs;  // after the loss
};

TEST(MeshCallPeer, AnEstablishedCallWhosePeerIsGoneEndsAfterItsReconnectWindow) {
    const LostPeerRow rows[] = {
        // The link drops, and the peer's server answers the next action with "not there".
        {"dropped, then offline",
         [](ZumiMeshUser& u) {
             u.OnConnectionStatusChange(100, 0);  // the link it had
             u.OnConnectionStatusChange(40, 0);
             u.OnSignalledError(CT::ERROR_USER_OFFLINE);
         },
         0},
        // The link closes: the call is in error at once and connecting first at its retry.
        {"closed", [](ZumiMeshUser& u) { u.OnConnectionStatusChange(10, 1); }, ZumiMeshCall::kErrorRetryDelayMs},
    };
    const uint32_t window = uint32_t(double(ZumiMeshCall::kConnectTimeoutMs) * 1.5);
    for (const LostPeerRow& row : rows) {
        SCOPED_TRACE(row.name);
        MeshRig rig;
        auto user = Prepare(rig, Start::OutEstablished);
        ASSERT_EQ(CT::CALL_STATE_ESTABLISHED, user->GetCallState());
        rig.env->featuresOk = false;
        rig.env->featuresCondition = ZumiMeshCall::kConditionServiceUnavailable;
        rig.env->connection.erase(rig.bobDesk);
        rig.env->webrtc.erase(rig.bobDesk);
        rig.queue->RunFor(50);  // off the worker's beat
        row.lose(*user);
        rig.queue->RunFor(row.firstConnectingMs + window - 1000);
        EXPECT_NE(CT::CALL_STATE_ENDED, user->GetCallState());
        const size_t attempts = rig.env->Count("features");
        EXPECT_GT(attempts, 80u);  // still retrying every 5 s
        rig.queue->RunFor(2000);
        EXPECT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
        EXPECT_EQ(CT::END_CAUSE_REMOTE_MISSED, rig.HeardOf(rig.bobDesk).back().change.endCause);
        rig.queue->RunFor(60000);
        EXPECT_LE(rig.env->Count("features"), attempts + 1);
    }
}

// An established outgoing call of the meeting's room whose link dropped: the room says whether
// the peer is still there. Gone from a room whose participants call each other directly, the
// peer has hung up; still in the meeting's room, the call keeps coming back past the reconnect
// window; otherwise the window ends it as missed.
TEST(MeshCallPeer, AReconnectingCallFollowsItsPeersPlaceInTheMeetingRoom) {
    struct Row {
        const char* name;
        bool peerToPeerRoom;
        bool peerInRoom;
        uint32_t endsWithinMs;  // 0: still under way after the reconnect window and more
        CT::CallEndCause_t cause;
    };
    const uint32_t window = uint32_t(double(ZumiMeshCall::kConnectTimeoutMs) * 1.5);
    const Row rows[] = {
        {"the peer left the room", true, false, 1000, CT::END_CAUSE_REMOTE_HANGUP},
        {"the peer is still in the room", true, true, 0, CT::END_CAUSE_NONE},
        // Leaving a room the bridge carries, or being in none, ends nothing: the window does.
        {"not in a room of direct calls", false, false, window + 2000, CT::END_CAUSE_REMOTE_MISSED},
        {"in a room the bridge carries", false, true, 0, CT::END_CAUSE_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MeshRig rig;
        auto user = Prepare(rig, Start::OutEstablished);
        ASSERT_EQ(CT::CALL_STATE_ESTABLISHED, user->GetCallState());
        rig.env->peerToPeerRoom = row.peerToPeerRoom;
        if (row.peerInRoom) rig.env->meetingOccupants = {rig.bobDesk};
        rig.env->connection.erase(rig.bobDesk);
        rig.env->webrtc.erase(rig.bobDesk);
        user->OnConnectionStatusChange(100, 0);
        user->OnConnectionStatusChange(40, 0);
        rig.queue->RunFor(10);
        ASSERT_EQ(CT::CALL_STATE_CONNECTING, user->GetCallState());
        if (row.endsWithinMs == 0) {
            rig.queue->RunFor(window + 60000);
            EXPECT_EQ(CT::CALL_STATE_CONNECTING, user->GetCallState());
            continue;
        }
        rig.queue->RunFor(row.endsWithinMs);
        ASSERT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
        EXPECT_EQ(row.cause, rig.HeardOf(rig.bobDesk).back().change.endCause);
    }
}

// A new XMPP stream: the calls under way with other resources start their connections over;
// an ended call, a peer never called and the user's own id are left alone.
TEST(MeshCallPeer, ANewStreamResetsTheConnectionsOfTheCallsUnderWayOnly) {
    MeshRig rig;
    auto desk = Prepare(rig, Start::OutEstablished);
    auto phone = rig.mesh->CreateUser(rig.bobPhone);
    Access::Incoming(*phone, CT::CALL_STATE_RINGING);
    auto laptop = rig.mesh->CreateUser(rig.aliceLaptop);
    Access::Incoming(*laptop, CT::CALL_STATE_RINGING);
    auto own = rig.mesh->CreateUser(rig.alice);
    Access::Incoming(*own, CT::CALL_STATE_RINGING);
    auto ended = rig.mesh->CreateUser(rig.stranger);
    Access::Incoming(*ended, CT::CALL_STATE_RINGING);
    Access::SetState(*ended, CT::CALL_STATE_ENDED);
    rig.mesh->CreateUser(rig.occupant);  // never called: still starting
    rig.queue->RunFor(10);
    ASSERT_EQ(rig.State(rig.bobDesk), CT::CALL_STATE_ESTABLISHED);
    rig.env->sent.clear();

    rig.mesh->OnXmppNewStream();
    EXPECT_EQ(rig.env->Count("reset"), 0u);  // posted, not run on the caller's thread
    rig.queue->RunFor(10);
    std::set<std::string> reset;
    for (const auto& s : rig.env->Of("reset")) reset.insert(s.to);
    EXPECT_EQ(reset, (std::set<std::string>{rig.bobDesk.ToString(), rig.bobPhone.ToString(),
                                            rig.aliceLaptop.ToString(), rig.occupant.ToString()}));
    EXPECT_EQ(rig.env->Count("reset"), 4u);
    // The calls go on: a reset is no state change.
    EXPECT_EQ(rig.State(rig.bobDesk), CT::CALL_STATE_ESTABLISHED);
    EXPECT_EQ(rig.State(rig.bobPhone), CT::CALL_STATE_RINGING);
    EXPECT_EQ(rig.env->Count("unlink"), 0u);
}

}  // namespace

// The demo contact's echo ends by itself once it has run for the set time, as hung up by the
// contact, and the time runs from the moment it came up. A call to a person (the control) that
// has been up as long stays up.
TEST(MeshCallPeer, TheEchoDemoEndsByItselfAfterItsSetTime) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const bool echoBefore = rs.enableEchoDemo;
    const int32_t durationBefore = rs.echoDemoDurationMs;
    rs.enableEchoDemo = true;
    rs.echoDemoDurationMs = 8000;
    {
        MeshRig rig;
        // The person first: placing a call to anyone else ends a running echo.
        auto person = Prepare(rig, Start::OutEstablished);
        ASSERT_EQ(CT::CALL_STATE_ESTABLISHED, person->GetCallState());
        const UID demo = UID::EchoDemo();
        rig.mesh->CallUser(demo);
        rig.queue->RunFor(100);
        auto echo = rig.mesh->GetUser(demo);
        ASSERT_TRUE(echo);
        // Connecting takes a while: the set time is not counted from the call.
        rig.queue->RunFor(3000);
        ASSERT_EQ(CT::CALL_STATE_CONNECTING, echo->GetCallState());
        rig.env->connection[demo] = 100;
        rig.queue->RunFor(300);
        ASSERT_EQ(CT::CALL_STATE_ESTABLISHED, echo->GetCallState());

        rig.queue->RunFor(7400);
        EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, echo->GetCallState()) << "ended before its time";
        rig.queue->RunFor(1000);
        EXPECT_EQ(CT::CALL_STATE_ENDED, echo->GetCallState());
        ASSERT_FALSE(rig.HeardOf(demo).empty());
        EXPECT_EQ(CT::END_CAUSE_REMOTE_HANGUP, rig.HeardOf(demo).back().change.endCause);
        rig.queue->RunFor(60000);
        EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, person->GetCallState());
    }
    rs.enableEchoDemo = echoBefore;
    rs.echoDemoDurationMs = durationBefore;
}

// The demo contact's echo that never connects ends after 35 s as missed, is reported once with
// its time and tells the user the firewall may be in the way. A call to a person (the control)
// that connects as long is neither reported nor told.
TEST(MeshCallPeer, AnEchoThatNeverConnectsIsReportedAndTheUserIsTold) {
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const bool echoBefore = rs.enableEchoDemo;
    rs.enableEchoDemo = true;
    {
        MeshRig rig;
        auto person = Prepare(rig, Start::OutConnecting);
        const UID demo = UID::EchoDemo();
        rig.mesh->CallUser(demo);
        rig.queue->RunFor(100);
        auto echo = rig.mesh->GetUser(demo);
        ASSERT_TRUE(echo);
        rig.queue->RunFor(34500);
        EXPECT_EQ(CT::CALL_STATE_CONNECTING, echo->GetCallState());
        EXPECT_TRUE(rig.env->echoTimeouts.empty());
        rig.queue->RunFor(1000);
        EXPECT_EQ(CT::CALL_STATE_ENDED, echo->GetCallState());
        ASSERT_EQ(1u, rig.env->echoTimeouts.size());
        EXPECT_GT(rig.env->echoTimeouts[0], 35000u);
        EXPECT_LT(rig.env->echoTimeouts[0], 35500u);
        ASSERT_FALSE(rig.HeardOf(demo).empty());
        EXPECT_EQ(CT::END_CAUSE_REMOTE_MISSED, rig.HeardOf(demo).back().change.endCause);
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return !rig.env->boxes.empty(); }, std::chrono::seconds(20)));
        EXPECT_EQ(rig.env->boxes, std::vector<std::string>{
                                      "Error: Unable to perform echo test, firewall might be blocking connection. 1"});
        EXPECT_NE(CT::CALL_STATE_ENDED, person->GetCallState());
        EXPECT_EQ(1u, rig.env->echoTimeouts.size());
    }
    rs.enableEchoDemo = echoBefore;
}

// The audio loss rating of a peer reaches that peer's call link, each time: the link knows
// whether its call negotiated and whether the codec changes. The own id has no link.
TEST(MeshCallPeer, TheAudioCodecPreferenceGoesToThePeersCallLink) {
    MeshRig rig;
    auto bob = rig.mesh->CreateUser(rig.bobDesk);
    auto own = rig.mesh->CreateUser(rig.alice);
    rig.queue->RunFor(10);
    for (bool prefer : {true, true, false}) bob->SetPreferAudioRedCodec(prefer);
    own->SetPreferAudioRedCodec(true);
    rig.queue->RunFor(10);
    const auto sent = rig.env->Of("audio-red");
    ASSERT_EQ(sent.size(), 3u);
    const int expected[] = {1, 1, 0};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].to, rig.bobDesk.ToString());
        EXPECT_EQ(sent[i].value, expected[i]);
    }
}
