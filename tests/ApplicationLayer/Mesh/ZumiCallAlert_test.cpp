// Ring and ring-back from the meeting's counts, on the mesh's virtual time: what the alert
// player is asked to play and stop as calls ring, run, fail and end.
#include <gtest/gtest.h>

#include <functional>

#include "ApplicationLayer/Mesh/ZumiCallAlertService.h"
#include "tests/ApplicationLayer/Mesh/CallUIRig.h"

namespace {

using namespace callui;

struct CallAlertRig : CallUIRig {
    std::shared_ptr<ZumiCallAlertService> service;
    CallAlertRig() {
        ZumiService<ZumiCallAlertService>::StartService(ZumiCallAlertSetup{mesh, meeting, queue});
        service = ZumiService<ZumiCallAlertService>::Instance();
    }
    ~CallAlertRig() {
        if (service) service->StopService();
    }
};

TEST(CallAlerts, AnIncomingCallRingsOnceASecondUntilItIsAcceptedAndTheChainEnds) {
    CallAlertRig rig;
    rig.Ring(rig.bobDesk);
    ASSERT_EQ(rig.alerts, (std::vector<AlertCall>{{"play 0", "ring"}}));
    // Asked again about every second while it rings; the player keeps a playing ring as it is.
    rig.queue->RunFor(3000);
    EXPECT_EQ(rig.Count("play 0"), 4u);
    rig.env->webrtc[rig.bobDesk] = 100;
    rig.mesh->GetUser(rig.bobDesk)->AcceptCall();
    rig.queue->RunFor(10);
    EXPECT_GE(rig.Count("stop 0"), 1u);
    const size_t plays = rig.Count("play 0");
    // The chain ends at the first re-check that finds nothing ringing.
    rig.queue->RunFor(5000);
    EXPECT_EQ(rig.Count("play 0"), plays);
}

// What sounds after each step, as a player that starts on "play" and stops on "stop" would
// have it.
TEST(CallAlerts, CountsDecideRingAndRingBack) {
    struct Row {
        const char* step;
        std::function<void(CallAlertRig&)> action;
        bool ring, ringback;
    };
    const UID carol("carol", "zumi.example", "desk");
    const Row rows[] = {
        {"dial bob's desk", [](CallAlertRig& r) { r.Dial(r.bobDesk); }, false, true},
        {"bob's desk rings", [](CallAlertRig& r) { r.Set(r.bobDesk, CT::CALL_STATE_RINGING); }, false, true},
        // A second resource of the same contact: one account still connecting.
        {"dial bob's phone", [](CallAlertRig& r) { r.Dial(r.bobPhone); }, false, true},
        {"bob's phone fails",
         [](CallAlertRig& r) { r.Set(r.bobPhone, CT::CALL_STATE_ERROR, CT::ERROR_CONNECTION_TIMEOUT); }, false, true},
        {"bob answers on the desk", [](CallAlertRig& r) { r.Set(r.bobDesk, CT::CALL_STATE_ESTABLISHED); }, false,
         false},
        // While someone runs, a new outgoing call plays no ring-back.
        {"dial carol", [carol](CallAlertRig& r) { r.Dial(carol); }, false, false},
        {"carol rings there", [carol](CallAlertRig& r) { r.Set(carol, CT::CALL_STATE_RINGING); }, false, false},
    };
    CallAlertRig rig;
    bool ring = false, ringback = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        rig.alerts.clear();
        row.action(rig);
        for (const AlertCall& a : rig.alerts) {
            if (a.what == "play 0") ring = true;
            if (a.what == "stop 0") ring = false;
            if (a.what == "play 1 loop") ringback = true;
            if (a.what == "stop 1") ringback = false;
            if (a.what == "play 1 loop") {
                EXPECT_EQ(a.name, "dial");
            }
        }
        EXPECT_EQ(ring, row.ring);
        EXPECT_EQ(ringback, row.ringback);
    }
}

// An incoming call while bob's runs: the ring goes on and ends with the call.
TEST(CallAlerts, AnIncomingCallDuringARunningOneRingsUntilItEnds) {
    CallAlertRig rig;
    rig.Dial(rig.bobDesk);
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    const UID carol("carol", "zumi.example", "desk");
    rig.alerts.clear();
    rig.Ring(carol);
    EXPECT_EQ(rig.Count("play 0"), 1u);
    EXPECT_EQ(rig.Count("play 1 loop"), 0u);
    rig.Set(carol, CT::CALL_STATE_ENDED);
    EXPECT_GE(rig.Count("stop 0"), 1u);
}

TEST(CallAlerts, AcceptingOneOfTwoRingingCallsKeepsTheRing) {
    CallAlertRig rig;
    rig.Ring(rig.bobDesk);
    rig.Ring(UID("carol", "zumi.example", "desk"));
    rig.alerts.clear();
    rig.env->webrtc[rig.bobDesk] = 100;
    rig.mesh->GetUser(rig.bobDesk)->AcceptCall();
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.Count("stop 0"), 0u);
    rig.queue->RunFor(1000);
    EXPECT_GE(rig.Count("play 0"), 1u);
}

// The registrations go with the service: a call that rings after the stop asks for nothing.
TEST(CallAlerts, AStoppedServiceHearsNoMoreCalls) {
    CallAlertRig rig;
    rig.service->StopService();
    rig.service.reset();
    rig.Ring(rig.bobDesk);
    rig.queue->RunFor(2000);
    EXPECT_TRUE(rig.alerts.empty());
}

}  // namespace
