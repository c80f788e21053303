#pragma once
// The call UI services on the mesh's virtual time: a real mesh and meeting whose calls are
// put into states directly, the alert player and the windows recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"
#include "support/RestoresXmppDomain.h"

namespace callui {

using CT = ZumiMeshCallTypes;
using MT = ZumiMeetingTypes;
using Access = ZumiMeshUserTestAccess;

struct QuietMeetingEnv : ZumiMeetingEnvironment {
    uint64_t SynchronizedTimeMs() override { return 1766185200123ull; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

// One request of the alert player: "play <kind>" (with " loop") or "stop <kind>".
struct AlertCall {
    std::string what;
    std::string name;
    bool operator==(const AlertCall&) const = default;
};

struct CallUIRig : meshrig::MeshRig {
    // Put back when the rig goes (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
    std::shared_ptr<QuietMeetingEnv> menv = std::make_shared<QuietMeetingEnv>();
    std::shared_ptr<ZumiMeeting> meeting;
    std::vector<AlertCall> alerts;

    // recordAlerts false: the alerts go to the player registered already (the audio service).
    explicit CallUIRig(bool recordAlerts = true) : recordAlerts_(recordAlerts) {
        SetCurrentXmppDomain("zumi.example");
        ZumiMeetingEnvironment::Set(menv);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        meeting = ZumiService<ZumiMeeting>::Instance();
        zumiUI::ResetAlertsForTesting();
        if (!recordAlerts_) return;
        zumiUI::AlertPlayer player;
        player.playFile = [this](const std::string& name, int kind, bool loop, float) {
            alerts.push_back({"play " + std::to_string(kind) + (loop ? " loop" : ""), name});
        };
        player.stopFile = [this](int kind) { alerts.push_back({"stop " + std::to_string(kind), ""}); };
        zumiUI::AlertPlayer::Set(std::move(player));
    }
    ~CallUIRig() {
        if (recordAlerts_) zumiUI::AlertPlayer::Set({});
        if (meeting) meeting->StopService();
        ZumiMeetingEnvironment::Set(nullptr);
    }

    std::shared_ptr<ZumiMeshUser> Ring(const UID& uid) {
        auto user = mesh->CreateUser(uid);
        Access::Incoming(*user, CT::CALL_STATE_RINGING);
        queue->RunFor(10);
        return user;
    }
    std::shared_ptr<ZumiMeshUser> Dial(const UID& uid) {
        auto user = mesh->CreateUser(uid);
        Access::Outgoing(*user);
        queue->RunFor(10);
        return user;
    }
    void Set(const UID& uid, CT::CallState_t state, CT::CallError_t error = CT::ERROR_NONE) {
        Access::SetState(*mesh->GetUser(uid), state, error);
        queue->RunFor(10);
    }
    const bool recordAlerts_;
    size_t Count(const std::string& what) const {
        size_t n = 0;
        for (const AlertCall& a : alerts) n += a.what == what ? 1 : 0;
        return n;
    }
};

}  // namespace callui
