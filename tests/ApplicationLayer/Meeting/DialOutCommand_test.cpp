// A phone number handed over as a call target ("tel:" of a local program, a web command or a
// second launch) is dialled out of the meeting's conference: at once when the user moderates
// it, otherwise once the user is made moderator, and not at all when that takes more than three
// seconds. Through the real meeting and conference services, on the mesh's virtual time and a
// steady clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Mesh/ZumiCallTargets.h"
#include "Platform/Clock.h"
#include "Tools/dispatch/scheduler.h"
#include "support/LogCapture.h"
#include "support/RestoresXmppDomain.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

using namespace meshrig;
using namespace std::chrono_literals;

struct DialMeetingEnv : ZumiMeetingEnvironment {
    uint64_t SynchronizedTimeMs() override { return 1766185200123ull; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return {}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

// The steady clock stands still until the test moves it.
class FrozenSteadyClock {
public:
    FrozenSteadyClock() {
        zplat::SetSteadyClockForTesting([this] {
            std::lock_guard<std::mutex> g(lock_);
            return now_;
        });
        zmt::dispatch::internal::scheduler_set_max_wait(2ms);
    }
    ~FrozenSteadyClock() {
        zplat::SetSteadyClockForTesting(nullptr);
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
    }
    void Advance(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> g(lock_);
        now_ += by;
    }

private:
    std::mutex lock_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

struct DialConferenceFirst {
    DialConferenceFirst() {
        ZumiStartJitsiMeetService();
        conference = ZumiService<ZumiJitsiMeetService>::Instance();
    }
    ~DialConferenceFirst() {
        if (conference) conference->StopService();
    }
    std::shared_ptr<ZumiJitsiMeetService> conference;
};

struct DialRig : DialConferenceFirst, MeshRig {
    zumi_test::RestoresXmppDomain restoresDomain_;
    std::shared_ptr<DialMeetingEnv> menv = std::make_shared<DialMeetingEnv>();
    std::shared_ptr<ZumiMeeting> meeting;

    DialRig() {
        SetCurrentXmppDomain("zumi.example");
        UID::SetMyself(alice);
        ZumiMeetingEnvironment::Set(menv);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        meeting = ZumiService<ZumiMeeting>::Instance();
    }
    ~DialRig() {
        if (meeting) meeting->StopService();
        ZumiMeetingEnvironment::Set(nullptr);
        UID::SetMyself(UID());
    }
    void StoreOwn(int32_t role) {
        ZumiJitsiParticipant p;
        p.uid = alice;
        p.realJid = alice.jid()->full();
        p.nick = "n-alice";
        p.affiliation = ZUMI_AFFILIATION_MEMBER;
        p.role = role;
        conference->p_StoreParticipant(p);
    }
    // The user enters the meeting's conference (as a participant).
    void JoinConference() {
        conference->p_StoreConference(meeting->GetCurrentMeetingId(), "n-alice");
        StoreOwn(ZUMI_ROLE_PARTICIPANT);
        conference->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({alice}); });
        queue->RunFor(100);
    }
    // The user's role in the joined conference changes, as the conference reports it.
    void OwnRole(int32_t role, int32_t before) {
        StoreOwn(role);
        conference->RaiseObservers([&](JitsiMeetObserverInterface& o) {
            o.OnUserAffiliationRoleChanged(alice, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_MEMBER, role, before, "");
        });
        queue->RunFor(100);
    }
};

TEST(DialOutCommand, ANumberWaitsForTheModeratorRoleThreeSecondsAtMost) {
    FrozenSteadyClock clock;
    zumi_test::LogCapture log;
    DialRig rig;
    const std::string sent = "ZumiJitsiMeetService::SendDialOut ";

    // Not in a meeting: one is started, and the number waits for the role.
    CallTargets("tel:(555) 555-0100");
    rig.queue->RunFor(100);
    EXPECT_TRUE(log.Has("The request to dial out phone number (555) 555-0100 is postponed until getting moderator role"))
        << log.Text();
    ASSERT_TRUE(rig.meeting->IsInMeeting());
    rig.JoinConference();  // not moderator yet
    clock.Advance(2900ms);
    EXPECT_FALSE(log.Has(sent));
    rig.OwnRole(ZUMI_ROLE_MODERATOR, ZUMI_ROLE_PARTICIPANT);
    ASSERT_TRUE(log.WaitFor(sent)) << log.Text();
    EXPECT_TRUE(log.Has(" 5555550100")) << log.Text();

    // Moderator now: the next number goes at once.
    CallTargets("tel:555-555-0111");
    ASSERT_TRUE(log.WaitFor(" 5555550111")) << log.Text();
    EXPECT_EQ(log.Count("is postponed until getting moderator role"), 1u);

    // No longer moderator, and the role comes back only after the wait: the number is dropped.
    rig.OwnRole(ZUMI_ROLE_PARTICIPANT, ZUMI_ROLE_MODERATOR);
    DialOutFromCommand("555-555-0122");
    clock.Advance(3100ms);
    ASSERT_TRUE(log.WaitFor("Dismissing dialing out phone number 555-555-0122 because more than 3 seconds has passed "
                            "since the request"))
        << log.Text();
    rig.OwnRole(ZUMI_ROLE_MODERATOR, ZUMI_ROLE_PARTICIPANT);
    // The conference sends in order: once this one is out, a late dial of the dropped one would be too.
    DialOutFromCommand("555-555-0133");
    ASSERT_TRUE(log.WaitFor(" 5555550133")) << log.Text();
    EXPECT_FALSE(log.Has(" 5555550122")) << log.Text();
    EXPECT_EQ(log.Count(sent), 3u) << log.Text();
}

}  // namespace
