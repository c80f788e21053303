// Who counts as a meeting participant for what peers send about video: the meeting on the
// mesh's virtual time decides. A caller who only rings and a user whose call has ended are
// not heard; the peer of an accepted call is, and his offered cameras go when his meeting
// ends.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "ApplicationLayer/Media/zumiVideoNetProcessor.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "Network/proto/ZumiMediaMessage.pb.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"
#include "support/RestoresXmppDomain.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;
using Access = ZumiMeshUserTestAccess;

struct ParticipantsMeetingEnv : ZumiMeetingEnvironment {
    uint64_t now = 1766185200123ull;
    uint64_t SynchronizedTimeMs() override { return now++; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

struct ParticipantRig : MeshRig {
    // Put back when the rig goes (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
    std::shared_ptr<ParticipantsMeetingEnv> menv = std::make_shared<ParticipantsMeetingEnv>();
    std::vector<std::string> switched;

    ParticipantRig() {
        SetCurrentXmppDomain("zumi.example");
        ZumiMeetingEnvironment::Set(menv);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        ZumiRemoteVideoControlService::Seams seams = ZumiRemoteVideoControlService::DefaultSeams();
        seams.showRemoteCameras = nullptr;
        ZumiRemoteVideoControlService::SetSeamsForTesting(seams);
        ZumiRemoteVideoControlService::StartService();
    }
    ~ParticipantRig() {
        if (auto s = ZumiRemoteVideoControlService::Instance()) s->StopService();
        ZumiRemoteVideoControlService::SetSeamsForTesting(std::nullopt);
        if (auto m = ZumiService<ZumiMeeting>::Instance()) m->StopService();
        ZumiMeetingEnvironment::Set(nullptr);
    }
    // A camera list and a microphone switch from bob's desk, through the defaults' checks.
    void HearFromBob() {
        ZumiVideoNetTargets targets = ZumiVideoNetTargets::Defaults();
        targets.switchActiveMicFeed = [this](uint8_t feed) { switched.push_back("mic " + std::to_string(feed)); };
        CZumiMediaMessageProcessor processor(std::make_shared<const ZumiVideoNetTargets>(std::move(targets)));
        zumi::media::proto::MediaMessage list;
        auto* camera = list.mutable_camera_list()->add_cameras();
        camera->set_id(2);
        camera->set_label("Side");
        processor.ProcessBytes(bobDesk, list.SerializeAsString());
        zumi::media::proto::MediaMessage select;
        select.mutable_microphone_select()->set_id(0);
        processor.ProcessBytes(bobDesk, select.SerializeAsString());
    }
    size_t BobsCameras() { return ZumiRemoteVideoControlService::Instance()->GetRemoteCameras(bobDesk).size(); }
};

}  // namespace

TEST(VideoNetParticipants, OnlyThePeerOfAnAcceptedCallIsHeardAndHisOffersEndWithHisMeeting) {
    ParticipantRig rig;
    EXPECT_FALSE(ZumiMeetingRoleOf(rig.bobDesk));
    rig.HearFromBob();
    EXPECT_EQ(rig.BobsCameras(), 0u);

    auto user = rig.mesh->CreateUser(rig.bobDesk);
    Access::Incoming(*user, CT::CALL_STATE_RINGING);
    rig.queue->RunFor(10);
    // Ringing makes him a meeting user, not yet somebody who may switch our microphone.
    ASSERT_TRUE(ZumiService<ZumiMeeting>::Instance()->GetMeetingUser(rig.bobDesk));
    EXPECT_FALSE(ZumiMeetingRoleOf(rig.bobDesk));
    rig.HearFromBob();
    EXPECT_EQ(rig.BobsCameras(), 0u);
    EXPECT_TRUE(rig.switched.empty());

    // Taken here with the transport up: the call runs at once.
    rig.env->webrtc[rig.bobDesk] = 100;
    user->AcceptCall();
    rig.queue->RunFor(10);
    ASSERT_TRUE(ZumiMeetingRoleOf(rig.bobDesk));
    rig.HearFromBob();
    EXPECT_EQ(rig.BobsCameras(), 1u);
    EXPECT_EQ(rig.switched, std::vector<std::string>{"mic 0"});

    user->HangUp();
    rig.queue->RunFor(100);
    EXPECT_FALSE(ZumiMeetingRoleOf(rig.bobDesk));
    EXPECT_EQ(rig.BobsCameras(), 0u);
    rig.switched.clear();
    rig.HearFromBob();
    EXPECT_EQ(rig.BobsCameras(), 0u);
    EXPECT_TRUE(rig.switched.empty());
}
