// Whether the chats pane may bring the main window forward on an arrival: not while the user
// is a remote observer of a meeting, whose merged windows hold the screen (the control: an
// ordinary meeting, and none).
#include <gtest/gtest.h>

#include <memory>

#include "../../ApplicationLayer/Mesh/MeshRig.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "Windows/Chat/ChatMain.h"
#include "support/RestoresXmppDomain.h"

namespace {

struct QuietMeetingEnv : ZumiMeetingEnvironment {
    uint64_t SynchronizedTimeMs() override { return 1; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

TEST(ChatPaneBringForward, NotWhileTheUserIsARemoteObserverOfAMeeting) {
    meshrig::MeshRig rig;
    const zumi_test::RestoresXmppDomain domain;
    SetCurrentXmppDomain("zumi.example");
    ZumiMeetingEnvironment::Set(std::make_shared<QuietMeetingEnv>());
    ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{rig.mesh});
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    ASSERT_TRUE(meeting);
    const auto mayBringToFront = ChatPaneEnvironment::Defaults().mayBringToFront;
    EXPECT_TRUE(mayBringToFront()) << "outside a meeting";
    const struct {
        int mode;
        bool forward;
    } cases[] = {{0, true}, {2, false}, {3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        meeting->JoinMeetingById("room" + std::to_string(c.mode), c.mode);
        rig.queue->RunFor(10);
        EXPECT_EQ(c.forward, mayBringToFront());
        meeting->LeaveMeeting();
        rig.queue->RunFor(10);
    }
    EXPECT_TRUE(mayBringToFront()) << "after the meeting";
    meeting->StopService();
    ZumiMeetingEnvironment::Set(nullptr);
}

}  // namespace
