// The meeting's participants on the bridge: their state from the conference's word, and their
// affiliations and roles announced per resource and per account, in order, on the mesh's
// virtual time.
#include <gtest/gtest.h>

#include <gloox/jid.h>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"
#include "UIAbstraction/NotificationUI.h"
#include "support/RecordingVideoWindows.h"
#include "support/RestoresXmppDomain.h"

namespace {

using namespace meshrig;
using MT = ZumiMeetingTypes;

struct RolesMeetingEnv : ZumiMeetingEnvironment {
    uint64_t SynchronizedTimeMs() override { return 1766185200123ull; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return {}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

// The conference runs before the meeting, as in the program's start order.
struct ConferenceFirst {
    ConferenceFirst() {
        ZumiStartJitsiMeetService();
        conference = ZumiService<ZumiJitsiMeetService>::Instance();
        conference->p_StoreConference("1766_m_jitsi@conference.zumi.example", "n-alice");
    }
    ~ConferenceFirst() {
        if (conference) conference->StopService();
    }
    std::shared_ptr<ZumiJitsiMeetService> conference;
};

struct RolesRig : ConferenceFirst, MeshRig {
    // Put back when the rig goes (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
    std::shared_ptr<RolesMeetingEnv> menv = std::make_shared<RolesMeetingEnv>();
    std::shared_ptr<ZumiMeeting> meeting;
    std::vector<std::string> heard;  // in the order the callbacks ran

    RolesRig() {
        SetCurrentXmppDomain("zumi.example");
        ZumiMeetingEnvironment::Set(menv);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        meeting = ZumiService<ZumiMeeting>::Instance();
        meeting->AddAffiliationRoleCallback(ZumiMeeting::RoleCallback([this](const UID& u, const affiliationRoleChange_t& c) {
            heard.push_back("resource " + u.jid()->resource() + Text(c));
        }));
        meeting->AddAffiliationRoleCallback(
            ZumiMeeting::BareRoleCallback([this](const UIDBare&, const affiliationRoleChange_t& c) {
                heard.push_back("account" + Text(c));
            }));
    }
    ~RolesRig() {
        if (meeting) meeting->StopService();
        ZumiMeetingEnvironment::Set(nullptr);
    }
    static std::string Text(const affiliationRoleChange_t& c) {
        return " " + std::to_string(c.oldAffiliation) + ">" + std::to_string(c.newAffiliation) + " " +
               std::to_string(c.oldRole) + ">" + std::to_string(c.newRole);
    }
    void Store(const UID& uid, int32_t affiliation, int32_t role, int status = 1) {
        ZumiJitsiParticipant p;
        p.uid = uid;
        p.realJid = uid.jid()->full();
        p.nick = "n-" + uid.jid()->resource();
        p.affiliation = affiliation;
        p.role = role;
        p.status = status;
        conference->p_StoreParticipant(p);
    }
    void Raise(const std::function<void(JitsiMeetObserverInterface&)>& raise) {
        conference->RaiseObservers(raise);
        queue->RunFor(100);
    }
    int StateOf(const UID& uid) {
        auto user = meeting->GetMeetingUser(uid);
        return user ? user->GetState() : -1;
    }
};

TEST(MeetingRoles, ResourceAndAccountChangesInOrder) {
    RolesRig rig;
    rig.Store(rig.bobDesk, ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_PARTICIPANT);
    rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({rig.bobDesk}); });
    rig.Store(rig.bobPhone, ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_MODERATOR);
    rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({rig.bobPhone}); });
    // The desk is made moderator: its own change only, the account's best pair stays the phone's.
    rig.Store(rig.bobDesk, ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_MODERATOR);
    rig.Raise([&](JitsiMeetObserverInterface& o) {
        o.OnUserAffiliationRoleChanged(rig.bobDesk, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_MEMBER,
                                       ZUMI_ROLE_MODERATOR, ZUMI_ROLE_PARTICIPANT, "");
    });
    // The same values again: nothing.
    rig.Raise([&](JitsiMeetObserverInterface& o) {
        o.OnUserAffiliationRoleChanged(rig.bobDesk, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_MEMBER,
                                       ZUMI_ROLE_MODERATOR, ZUMI_ROLE_MODERATOR, "");
    });
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"account 5>2 4>2", "resource desk 5>2 4>2", "account 5>4 4>3",
                                                   "resource phone 5>4 4>3", "resource desk 2>2 2>3"}));
    EXPECT_TRUE(rig.meeting->IsUserOwner(rig.bobPhone));
    EXPECT_FALSE(rig.meeting->IsUserOwner(rig.bobDesk));
}

TEST(MeetingRoles, TheBridgeDecidesTheStateBeforeTheCall) {
    RolesRig rig;
    // Status 1: connecting; once the conference reports 0 the participant runs.
    rig.Store(rig.bobDesk, ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT, 1);
    rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({rig.bobDesk}); });
    EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_CONNECTING);
    rig.Store(rig.bobDesk, ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT, 0);
    rig.Raise([&](JitsiMeetObserverInterface& o) {
        o.OnUserMeetingStatusChanged(rig.bobDesk, ZumiJitsiMeetingStatusType::NotAlone);
    });
    EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_RUNNING);
    EXPECT_TRUE(rig.meeting->GetMeetingUser(rig.bobDesk)->IsActive());
    // Kicked from the conference: the participant ends with that reason.
    std::vector<MT::meetingStateChange_t> ends;
    rig.meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback([&](const UID& u, MT::meetingStateChange_t c) {
        if (u == rig.bobDesk && c.newState == MT::MEETING_ENDED) ends.push_back(c);
    }));
    rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserKicked(rig.bobDesk); });
    EXPECT_EQ(ends, (std::vector<MT::meetingStateChange_t>{{MT::MEETING_ENDED, MT::MEETING_RUNNING, MT::LEFT_KICKED, 0}}));
    EXPECT_EQ(rig.meeting->GetMeetingUser(rig.bobDesk), nullptr);
}


// A participant leaving the joined room hung up themselves (their window counts down); once the
// local user has left the room, the participants the room then lets go end by her hang-up (their
// windows just close).
TEST(MeetingRoles, ALeaveAfterTheLocalUserLeftTheRoomIsHerHangUp) {
    RolesRig rig;
    std::vector<MT::meetingStateChange_t> ends;
    rig.meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback([&](const UID&, MT::meetingStateChange_t c) {
        if (c.newState == MT::MEETING_ENDED) ends.push_back(c);
    }));
    for (const UID& uid : {rig.bobDesk, rig.bobPhone}) {
        rig.Store(uid, ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT, 0);
        rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({uid}); });
        ASSERT_EQ(rig.StateOf(uid), MT::MEETING_RUNNING);
    }
    rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserLeft(rig.bobDesk); });
    rig.conference->p_StoreConference("", "");
    rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserLeft(rig.bobPhone); });
    EXPECT_EQ(ends, (std::vector<MT::meetingStateChange_t>{{MT::MEETING_ENDED, MT::MEETING_RUNNING, MT::LEFT_REMOTE_HANGUP, 0},
                                                           {MT::MEETING_ENDED, MT::MEETING_RUNNING, MT::LEFT_LOCAL_HANGUP, 0}}));
}

// The notices the user would see.
class RecordingNotices : public INotificationUIService {
public:
    std::string AddNotificationUI(notificationUIItemInfo_t info) override {
        std::lock_guard g(lock);
        titles.push_back(info.title);
        return "n" + std::to_string(titles.size());
    }
    void UpdateNotificationUI(const std::string&, notificationUIItemInfo_t) override {}
    void RemoveNotificationUI(const std::string&) override {}
    std::vector<std::string> Titles() {
        std::lock_guard g(lock);
        return titles;
    }

private:
    std::mutex lock;
    std::vector<std::string> titles;
};

// A participant who becomes host (owner and moderator) gets the host mark on their window, and
// loses it when no longer host; a change that leaves the host as they were marks nothing. The
// local user made host by someone else (the room's reason says so) is told once; becoming host
// on joining an empty room (no reason) marks the window only.
TEST(MeetingRoles, AHostIsMarkedOnTheirWindowAndTheLocalUserMadeHostIsTold) {
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    ZumiVideoWindowService::StartService();
    auto notices = std::make_shared<RecordingNotices>();
    zumiUI::SetNotificationUIService(notices);
    {
        RolesRig rig;
        auto service = ZumiVideoWindowService::Instance();
        const int bobWindow = service->CreateVideoWindow(rig.bobDesk, "bob", 0, kFeedTypeMainCamera, -1, -1);
        const int ownWindow = service->CreateVideoWindow(rig.alice, "alice", 0, kFeedTypeMainCamera, -1, -1);
        ASSERT_GE(bobWindow, 0);
        ASSERT_GE(ownWindow, 0);
        // Each window is marked once as it is made (nobody is host yet).
        const auto marks = [&](int window, int calls, bool host) {
            return windows->WaitFor([&](const std::map<int, zumi_test::RecordingVideoWindows::Window>& w) {
                return w.count(window) && w.at(window).hostCalls == calls && w.at(window).host == host;
            });
        };
        ASSERT_TRUE(marks(bobWindow, 1, false));
        ASSERT_TRUE(marks(ownWindow, 1, false));
        rig.Store(rig.bobDesk, ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_PARTICIPANT);
        rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({rig.bobDesk}); });

        const auto change = [&](const UID& uid, int32_t na, int32_t oa, int32_t nr, int32_t orole,
                                const std::string& reason) {
            rig.Store(uid, na, nr);
            rig.Raise([&](JitsiMeetObserverInterface& o) { o.OnUserAffiliationRoleChanged(uid, na, oa, nr, orole, reason); });
        };
        // Moderator but not owner: no host yet.
        change(rig.bobDesk, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_MODERATOR, ZUMI_ROLE_PARTICIPANT, "");
        change(rig.bobDesk, ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_MODERATOR, ZUMI_ROLE_MODERATOR,
               "Your affiliation has been changed to &apos;owner&apos;.");
        EXPECT_TRUE(marks(bobWindow, 2, true)) << windows->Get(bobWindow).hostCalls;
        change(rig.bobDesk, ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_MODERATOR, ZUMI_ROLE_MODERATOR, "");
        EXPECT_TRUE(marks(bobWindow, 3, false)) << windows->Get(bobWindow).hostCalls;

        // The local user: host on joining (no reason), then lower, then made host by bob.
        rig.Store(rig.alice, ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_MODERATOR);
        change(rig.alice, ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_NONE, ZUMI_ROLE_MODERATOR, ZUMI_ROLE_PARTICIPANT, "");
        EXPECT_TRUE(marks(ownWindow, 2, true));
        change(rig.alice, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_PARTICIPANT, ZUMI_ROLE_MODERATOR, "");
        EXPECT_TRUE(marks(ownWindow, 3, false));
        EXPECT_TRUE(notices->Titles().empty()) << "joined as host: nobody made the user host";
        change(rig.alice, ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_MODERATOR, ZUMI_ROLE_PARTICIPANT,
               "Your affiliation has been changed to &apos;owner&apos;.");
        EXPECT_TRUE(marks(ownWindow, 4, true));
        EXPECT_EQ(notices->Titles(), std::vector<std::string>{"You are now a host of the meeting."});
    }
    zumiUI::SetNotificationUIService({});
    for (int h = 0; h < 8; ++h) GuiWindowDestroyed(h);
    if (auto s = ZumiVideoWindowService::Instance()) s->StopService();
    zumiVideoUI::SetVideoWindowUI(nullptr);
}

}  // namespace
