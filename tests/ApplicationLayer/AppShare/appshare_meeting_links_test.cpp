// What the program's app-share manager reads of the meeting, over the program's own meeting
// service and call mesh on the mesh's virtual time: who runs in it, and whether anyone else
// is still in it (a call placed and not answered yet counts).
#include <gtest/gtest.h>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace appshare_meeting_links {

using CT = ZumiMeshCallTypes;
using Access = ZumiMeshUserTestAccess;

struct QuietMeetingEnv : ZumiMeetingEnvironment {
    uint64_t now = 1766185200123ull;
    uint64_t SynchronizedTimeMs() override { return now++; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

TEST(AppShareMeetingLinks, AParticipantStillCalledKeepsTheMeetingGoing) {
    meshrig::MeshIds ids;
    const UID previousSelf = UID::myself();
    SetCurrentXmppDomain("zumi.example");
    UID::SetMyself(ids.alice);
    auto env = std::make_shared<meshrig::FakeEnv>();
    auto queue = std::make_shared<meshrig::VirtualQueue>();
    env->own = ids.alice;
    env->contacts = {ids.bob};
    env->allowed = {ids.bobDesk, ids.bobPhone};
    ZumiService<ZumiMesh>::StartService(ZumiMeshSetup{env, queue});
    auto mesh = ZumiService<ZumiMesh>::Instance();
    ZumiMeetingEnvironment::Set(std::make_shared<QuietMeetingEnv>());
    ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    const auto links = zmt::appshare::CAppShareManager::DefaultLinks();
    EXPECT_FALSE(links.othersInMeeting()) << "no meeting yet";

    // bob's desk answers; his phone is called as well and rings.
    auto desk = mesh->CreateUser(ids.bobDesk);
    Access::Outgoing(*desk);
    queue->RunFor(10);
    Access::SetState(*desk, CT::CALL_STATE_RINGING);
    queue->RunFor(10);
    Access::SetState(*desk, CT::CALL_STATE_ESTABLISHED);
    queue->RunFor(10);
    auto phone = mesh->CreateUser(ids.bobPhone);
    Access::Outgoing(*phone);
    queue->RunFor(10);
    Access::SetState(*phone, CT::CALL_STATE_RINGING);
    queue->RunFor(10);
    EXPECT_EQ(links.participants(), std::vector<UID>{ids.bobDesk});
    EXPECT_TRUE(links.othersInMeeting());

    desk->HangUp();
    queue->RunFor(100);
    EXPECT_TRUE(links.participants().empty()) << "nobody else runs";
    EXPECT_TRUE(links.othersInMeeting()) << "the phone still rings";

    mesh->CallReject(ids.bobPhone, {5, phone->GetMyCallId()});
    queue->RunFor(100);
    EXPECT_FALSE(links.othersInMeeting()) << "nobody is left";

    meeting->StopService();
    ZumiMeetingEnvironment::Set(nullptr);
    mesh->StopService();
    UID::SetMyself(previousSelf);
}

}  // namespace appshare_meeting_links
