// The meeting service on the mesh's virtual time: calls that ring, run, fall back and end as
// participants, the counts, the per-resource and per-account observers, and the ad hoc
// meeting a call makes and leaves.
#include <gtest/gtest.h>

#include <regex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingMediaInterface.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"
#include "support/RestoresXmppDomain.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;
using MT = ZumiMeetingTypes;
using Access = ZumiMeshUserTestAccess;

struct FakeMeetingEnv : ZumiMeetingEnvironment {
    uint64_t now = 1766185200123ull;
    std::vector<std::pair<std::string, std::string>> leaves;
    uint64_t SynchronizedTimeMs() override { return now++; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string& meeting, const std::string& session) override {
        leaves.emplace_back(meeting, session);
    }
};

struct MeetingRig : MeshRig {
    // Put back when the rig goes (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
    std::shared_ptr<FakeMeetingEnv> menv = std::make_shared<FakeMeetingEnv>();
    std::shared_ptr<ZumiMeeting> meeting;
    std::vector<std::pair<UID, MT::meetingStateChange_t>> resourceChanges;
    std::vector<std::pair<UIDBare, MT::meetingStateChange_t>> accountChanges;

    MeetingRig() {
        SetCurrentXmppDomain("zumi.example");
        ZumiMeetingEnvironment::Set(menv);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        meeting = ZumiService<ZumiMeeting>::Instance();
        meeting->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([this](const UID& u, MT::meetingStateChange_t c) { resourceChanges.emplace_back(u, c); }));
        meeting->AddMeetingStateCallback(ZumiMeeting::BareStateCallback(
            [this](const UIDBare& u, MT::meetingStateChange_t c) { accountChanges.emplace_back(u, c); }));
    }
    ~MeetingRig() {
        if (meeting) meeting->StopService();
        ZumiMeetingEnvironment::Set(nullptr);
    }

    std::shared_ptr<ZumiMeshUser> Ring(const UID& uid) {
        auto user = mesh->CreateUser(uid);
        Access::Incoming(*user, CT::CALL_STATE_RINGING);
        queue->RunFor(10);
        return user;
    }
    void Set(const UID& uid, CT::CallState_t state, CT::CallError_t error = CT::ERROR_NONE) {
        Access::SetState(*mesh->GetUser(uid), state, error);
        queue->RunFor(10);
    }
    int StateOf(const UID& uid) {
        auto user = meeting->GetMeetingUser(uid);
        return user ? user->GetState() : -1;
    }
    std::vector<MT::meetingStateChange_t> ChangesOf(const UID& uid) const {
        std::vector<MT::meetingStateChange_t> out;
        for (const auto& [u, c] : resourceChanges)
            if (u == uid) out.push_back(c);
        return out;
    }
    std::vector<MT::meetingStateChange_t> AccountChangesOf(const UIDBare& user) const {
        std::vector<MT::meetingStateChange_t> out;
        for (const auto& [u, c] : accountChanges)
            if (u == user) out.push_back(c);
        return out;
    }
};

using Counts = ZumiMeeting::MeetingUserCounts;

TEST(MeetingCalls, RingingAddsOnlyTheRemoteUserAndAcceptanceStartsTheOwnEntry) {
    MeetingRig rig;
    // Ad hoc from the start: the first meeting after start ends with its calls like any other.
    EXPECT_TRUE(rig.meeting->IsAdHocMeeting());
    rig.Ring(rig.bobDesk);
    EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_RINGING);
    // Nothing of the local side runs while the call only rings here.
    EXPECT_EQ(rig.meeting->GetMeetingUser(rig.alice), nullptr);
    EXPECT_EQ(rig.mesh->GetUser(rig.alice), nullptr);
    EXPECT_FALSE(rig.meeting->IsInMeeting());
    EXPECT_EQ(rig.meeting->GetMeetingUserCounts(), (Counts{0, 1, 0, 0}));

    // Taken here with the transport up: the call runs at once.
    rig.env->webrtc[rig.bobDesk] = 100;
    rig.mesh->GetUser(rig.bobDesk)->AcceptCall();
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_RUNNING);
    EXPECT_EQ(rig.StateOf(rig.alice), MT::MEETING_RUNNING);
    EXPECT_GT(rig.meeting->GetMeetingUser(rig.bobDesk)->GetRunningSince(), 0u);
    EXPECT_TRUE(rig.meeting->IsInMeeting());
    EXPECT_TRUE(rig.meeting->IsAdHocMeeting());
    EXPECT_TRUE(std::regex_match(rig.meeting->GetCurrentMeetingId(),
                                 std::regex(R"(^\d{13}_[0-9a-f-]{36}@conference\.zumi\.example$)")))
        << rig.meeting->GetCurrentMeetingId();
    EXPECT_EQ(rig.meeting->GetMeetingName(), rig.meeting->GetCurrentMeetingId().substr(0, 50));
    EXPECT_EQ(rig.meeting->GetMeetingUserCounts(), (Counts{1, 0, 0, 0}));
    EXPECT_EQ(rig.meeting->GetMeetingUserTotal(), 1);
    EXPECT_EQ(rig.meeting->GetMeetingUserCount(), 2);
    EXPECT_EQ(rig.meeting->CountActiveUsers(), 2);
}

TEST(MeetingCalls, OutgoingCallStatesMapByName) {
    MeetingRig rig;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    Access::Outgoing(*user);
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_CONNECTING);
    // A placed call starts the own entry at once.
    EXPECT_EQ(rig.StateOf(rig.alice), MT::MEETING_RUNNING);
    EXPECT_EQ(rig.meeting->GetMeetingUserCounts(), (Counts{0, 0, 1, 0}));
    struct Step {
        CT::CallState_t call;
        CT::CallError_t error;
        int meeting;
        int detail;
    };
    const Step steps[] = {
        {CT::CALL_STATE_RINGING, CT::ERROR_NONE, MT::MEETING_RINGING, 0},
        {CT::CALL_STATE_ESTABLISHED, CT::ERROR_NONE, MT::MEETING_RUNNING, 0},
        {CT::CALL_STATE_CONNECTING, CT::ERROR_NONE, MT::MEETING_CONNECTING, 0},
        {CT::CALL_STATE_ERROR, CT::ERROR_USER_OFFLINE, MT::MEETING_ERROR, 2},
        {CT::CALL_STATE_STARTING, CT::ERROR_NONE, MT::MEETING_STARTING, 0},
    };
    for (const Step& s : steps) {
        rig.Set(rig.bobDesk, s.call, s.error);
        EXPECT_EQ(rig.StateOf(rig.bobDesk), s.meeting) << ZumiMeshCall::CallStateName(s.call);
        ASSERT_FALSE(rig.ChangesOf(rig.bobDesk).empty());
        EXPECT_EQ(rig.ChangesOf(rig.bobDesk).back().detail, s.detail);
    }
}

TEST(MeetingCalls, AnIncomingCallThatFallsBackIsDerivedAgain) {
    MeetingRig rig;
    rig.Ring(rig.bobDesk);
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    ASSERT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_RUNNING);
    rig.Set(rig.bobDesk, CT::CALL_STATE_CONNECTING);
    EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_CONNECTING);
    rig.Set(rig.bobDesk, CT::CALL_STATE_ERROR, CT::ERROR_CONNECTION_TIMEOUT);
    EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_ERROR);
    EXPECT_EQ(rig.ChangesOf(rig.bobDesk).back(), (MT::meetingStateChange_t{MT::MEETING_ERROR, MT::MEETING_CONNECTING, 0, 1}));
}

TEST(MeetingCalls, EndingsLeaveTheMeetingOnceWithANewIdForEachCall) {
    enum class Begin { Incoming, Answered, Placed };
    struct Ending {
        const char* name;
        Begin begin;
        std::function<void(MeetingRig&, ZumiMeshUser&)> end;
        int reason;
        bool answered;  // the local side joined, so a meeting was entered and is left
    };
    const Ending endings[] = {
        {"alice ends", Begin::Answered, [](MeetingRig&, ZumiMeshUser& u) { u.HangUp(); }, MT::LEFT_LOCAL_HANGUP, true},
        {"bob ends", Begin::Answered,
         [](MeetingRig& r, ZumiMeshUser& u) { r.mesh->RemoteHangup(r.bobDesk, {5, u.GetMyCallId()}); },
         MT::LEFT_REMOTE_HANGUP, true},
        {"alice declines", Begin::Incoming, [](MeetingRig&, ZumiMeshUser& u) { u.RejectCall(); },
         MT::LEFT_LOCAL_REJECT, false},
        {"the caller cancels while ringing here", Begin::Incoming,
         [](MeetingRig& r, ZumiMeshUser& u) { r.mesh->RemoteCancel(r.bobDesk, {5, u.GetMyCallId()}); },
         MT::LEFT_REMOTE_CANCEL, false},
        {"alice cancels her ringing call", Begin::Placed, [](MeetingRig&, ZumiMeshUser& u) { u.CancelCall(); },
         MT::LEFT_LOCAL_CANCEL, true},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        MeetingRig rig;
        std::set<std::string> ids;
        for (int run = 0; run < 2; ++run) {
            std::shared_ptr<ZumiMeshUser> user;
            if (e.begin == Begin::Placed) {
                user = rig.mesh->CreateUser(rig.bobDesk);
                Access::Outgoing(*user);
                rig.Set(rig.bobDesk, CT::CALL_STATE_RINGING);
            } else {
                user = rig.Ring(rig.bobDesk);
            }
            if (e.begin == Begin::Answered) rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
            const std::string id = rig.meeting->GetCurrentMeetingId();
            e.end(rig, *user);
            rig.queue->RunFor(100);
            EXPECT_FALSE(rig.meeting->IsInMeeting());
            EXPECT_EQ(rig.meeting->GetMeetingUserCount(), 0);
            EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), "");
            EXPECT_EQ(rig.ChangesOf(rig.bobDesk).back().newState, MT::MEETING_ENDED);
            EXPECT_EQ(rig.ChangesOf(rig.bobDesk).back().reason, e.reason);
            if (e.answered) {
                ASSERT_EQ(rig.menv->leaves.size(), size_t(run + 1));
                EXPECT_EQ(rig.menv->leaves.back().first, id);
                EXPECT_EQ(rig.menv->leaves.back().second.size(), 36u);
                ids.insert(id);
            } else {
                EXPECT_TRUE(rig.menv->leaves.empty());
            }
            rig.mesh->ClearUsers();
        }
        if (e.answered) {
            EXPECT_EQ(ids.size(), 2u);
        }
    }
}

TEST(MeetingObservers, ResourceAndAccountChangesInOrder) {
    MeetingRig rig;
    rig.Ring(rig.bobDesk);
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    rig.Ring(rig.bobPhone);
    rig.mesh->GetUser(rig.bobDesk)->HangUp();
    rig.queue->RunFor(100);
    using C = MT::meetingStateChange_t;
    EXPECT_EQ(rig.ChangesOf(rig.bobDesk),
              (std::vector<C>{{MT::MEETING_RINGING, MT::MEETING_STARTING, 0, 0},
                              {MT::MEETING_RUNNING, MT::MEETING_RINGING, 0, 0},
                              {MT::MEETING_ENDED, MT::MEETING_RUNNING, MT::LEFT_LOCAL_HANGUP, 0}}));
    // The account follows its best resource: ringing, running, and ringing again when the
    // running one ends.
    EXPECT_EQ(rig.AccountChangesOf(rig.bob),
              (std::vector<C>{{MT::MEETING_RINGING, MT::MEETING_UNKNOWN, 0, 0},
                              {MT::MEETING_RUNNING, MT::MEETING_RINGING, 0, 0},
                              {MT::MEETING_RINGING, MT::MEETING_RUNNING, MT::LEFT_LOCAL_HANGUP, 0}}));
    EXPECT_EQ(rig.StateOf(rig.bobPhone), MT::MEETING_RINGING);
    EXPECT_EQ(rig.meeting->FindMeetingUserByAccount("bob")->GetUid(), rig.bobPhone);
    EXPECT_EQ(rig.meeting->GetMeetingUsersOfAccount("bob").size(), 1u);
    EXPECT_EQ(rig.meeting->FindMeetingUserByAccount("carol"), nullptr);
    EXPECT_TRUE(zumiIsMeetingUser(rig.bobPhone));
    EXPECT_FALSE(zumiIsMeetingUser(rig.bobDesk));
    EXPECT_EQ(rig.meeting->GetBareMeetingUsers().at(rig.bob).state, MT::MEETING_RINGING);
    EXPECT_TRUE(rig.meeting->IsInMeeting());
}

TEST(MeetingCalls, AnotherResourceEndingAsTheMeetingStartsKeepsIt) {
    MeetingRig rig;
    rig.Ring(rig.bobDesk);
    rig.Ring(rig.bobPhone);
    // Answering the desk cancels the phone's call in the same turn of the queue.
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    rig.queue->RunFor(100);
    EXPECT_EQ(rig.mesh->GetUser(rig.bobPhone)->GetCallState(), CT::CALL_STATE_ENDED);
    EXPECT_TRUE(rig.meeting->IsInMeeting());
    EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_RUNNING);
    EXPECT_EQ(rig.StateOf(rig.bobPhone), -1);
    EXPECT_TRUE(rig.menv->leaves.empty());
}

// bob's end leaves alice alone in her ad hoc meeting: it ends, unless breakout rooms hold it
// (a layout came for its conference, or a move into a room is under way, which leaves the old
// conference room and everyone in it before the new room's participants come).
TEST(MeetingEndings, BreakoutRoomsKeepAnAdHocMeetingWhoseOthersAreGone) {
    enum class Rooms { None, NothingYet, Moving, LayoutReceived };
    const struct Row {
        const char* name;
        Rooms rooms;
        bool stays;
    } rows[] = {
        {"no breakout rooms service", Rooms::None, false},
        {"the service, nothing received", Rooms::NothingYet, false},
        {"a move into a room under way", Rooms::Moving, true},
        {"a layout received for the conference", Rooms::LayoutReceived, true},
    };
    constexpr char kRoom[] = "1766_abc_jitsi@conference.zumi.example";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MeetingRig rig;
        std::shared_ptr<ZumiJitsiMeetService> conference;
        std::shared_ptr<ZumiBreakoutRooms> rooms;
        if (row.rooms != Rooms::None) {
            ZumiStartJitsiMeetService();
            conference = ZumiService<ZumiJitsiMeetService>::Instance();
            ZumiStartBreakoutRooms();
            rooms = ZumiService<ZumiBreakoutRooms>::Instance();
            ASSERT_TRUE(conference && rooms);
            conference->p_StoreConference(kRoom, "nick");
        }
        auto user = rig.Ring(rig.bobDesk);
        rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
        ASSERT_TRUE(rig.meeting->IsAdHocMeeting());
        if (row.rooms == Rooms::Moving) rooms->SetMoving(true);
        if (row.rooms == Rooms::LayoutReceived) {
            auto main = std::make_shared<BreakoutRoomsRoomInfo_t>();
            main->jid = kRoom;
            main->isMainRoom = true;
            rooms->UpdateBreakoutRoomsState({{kRoom, main}});
            ASSERT_TRUE(rooms->HasBreakoutRoomsState());
        }
        rig.mesh->RemoteHangup(rig.bobDesk, {5, user->GetMyCallId()});
        rig.queue->RunFor(100);
        EXPECT_EQ(rig.StateOf(rig.bobDesk), -1);
        EXPECT_EQ(rig.meeting->IsInMeeting(), row.stays);
        EXPECT_EQ(rig.menv->leaves.size(), row.stays ? 0u : 1u);
        rig.meeting->LeaveMeeting();
        rig.mesh->ClearUsers();
        if (rooms) rooms->StopService();
        if (conference) conference->StopService();
    }
}

TEST(MeetingObservers, IdsAreNeverReusedAndUnknownIdsChangeNothing) {
    MeetingRig rig;  // holds ids 1 and 2
    const int a = rig.meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback([](const UID&, auto) {}));
    rig.meeting->RemoveMeetingStateCallback(a);
    rig.meeting->RemoveMeetingStateCallback(99);
    const int b = rig.meeting->AddMeetingStateCallback(ZumiMeeting::BareStateCallback([](const UIDBare&, auto) {}));
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    rig.Ring(rig.bobDesk);
    EXPECT_EQ(rig.ChangesOf(rig.bobDesk).size(), 1u);
    EXPECT_EQ(rig.AccountChangesOf(rig.bob).size(), 1u);
}

TEST(MeetingService, StartRowNeedsTheMeshAndFillsTheEquipmentSlot) {
    UID::SetMyself(MeshIds().alice);
    EXPECT_FALSE(zumiIsMeetingUser(MeshIds().bobDesk));  // no service: false
    ZumiStartMeeting();
    EXPECT_EQ(ZumiService<ZumiMeeting>::Instance(), nullptr);
    {
        MeshRig rig;
        auto env = std::make_shared<FakeMeetingEnv>();
        ZumiMeetingEnvironment::Set(env);
        ZumiStartMeeting();
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        ASSERT_NE(meeting, nullptr);
        auto slot = ZumiUserEquipmentInterface::Get();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->GetUserCapabilities(rig.alice), 0x0C00u);
        EXPECT_TRUE(slot->GetUserCapabilities(rig.bobDesk) & kZumiCapabilityProtobuf);
        // A stopped service hears no more calls.
        meeting->StopService();
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        Access::Incoming(*user, CT::CALL_STATE_RINGING);
        rig.queue->RunFor(10);
        EXPECT_EQ(meeting->GetMeetingUser(rig.bobDesk), nullptr);
        ZumiUserEquipmentInterface::Set(nullptr);
        ZumiMeetingEnvironment::Set(nullptr);
    }
}

}  // namespace

namespace {

TEST(MeetingLeave, LeavingEndsEveryCallAndSendsOneNotice) {
    MeetingRig rig;
    rig.Ring(rig.bobDesk);
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    const std::string id = rig.meeting->GetCurrentMeetingId();
    ASSERT_FALSE(id.empty());
    zumiLeaveMeeting();
    rig.queue->RunFor(100);
    EXPECT_FALSE(rig.meeting->IsInMeeting());
    EXPECT_TRUE(rig.meeting->IsAdHocMeeting());
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ENDED);
    EXPECT_EQ(rig.mesh->GetUser(rig.alice)->GetCallState(), CT::CALL_STATE_ENDED);
    EXPECT_EQ(rig.meeting->GetMeetingUserCount(), 0);
    ASSERT_EQ(rig.menv->leaves.size(), 1u);
    EXPECT_EQ(rig.menv->leaves[0].first, id);
    zumiLeaveMeeting();  // not in a meeting: nothing more is sent
    rig.queue->RunFor(100);
    EXPECT_EQ(rig.menv->leaves.size(), 1u);
}

TEST(MeetingLeave, HangingUpAnAccountEndsOnlyItsCalls) {
    MeetingRig rig;
    rig.Ring(rig.bobDesk);
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    const UID carol{"carol", "zumi.example", "desk"};
    rig.Ring(carol);
    rig.Set(carol, CT::CALL_STATE_ESTABLISHED);
    zumiHangUpAccountCalls("bob");
    rig.queue->RunFor(100);
    EXPECT_EQ(rig.mesh->GetUser(rig.bobDesk)->GetCallState(), CT::CALL_STATE_ENDED);
    EXPECT_EQ(rig.StateOf(carol), MT::MEETING_RUNNING);
    EXPECT_TRUE(rig.meeting->IsInMeeting());
}

}  // namespace

namespace {

TEST(MeetingMedia, CameraAndMicrophoneWaitForTheCallToBeTaken) {
    struct Media : ZumiMeetingMediaInterface {
        std::vector<std::string> heard;
        void StartMeetingMedia() override { heard.push_back("start"); }
        void StopMeetingMedia() override { heard.push_back("stop"); }
    };
    auto media = std::make_shared<Media>();
    ZumiMeetingMediaInterface::Set(media);
    {
        MeetingRig rig;
        // Declined while ringing: nothing local ever ran.
        rig.Ring(rig.bobDesk)->RejectCall();
        rig.queue->RunFor(100);
        EXPECT_TRUE(media->heard.empty());
        rig.mesh->ClearUsers();
        // Taken, then ended: one start, one stop.
        auto user = rig.Ring(rig.bobDesk);
        EXPECT_TRUE(media->heard.empty());
        rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
        EXPECT_EQ(media->heard, std::vector<std::string>{"start"});
        user->HangUp();
        rig.queue->RunFor(100);
        EXPECT_EQ(media->heard, (std::vector<std::string>{"start", "stop"}));
    }
    ZumiMeetingMediaInterface::Set(nullptr);
}

// "muteBeforeCall": the camera is off while nobody else runs in the meeting, and comes back
// once someone does or everyone has gone; without the setting the meeting never touches it.
TEST(MeetingMedia, MuteBeforeCallKeepsTheCameraOffUntilSomeoneRuns) {
    struct Case {
        const char* name;
        bool muteBeforeCall;
        bool taken;  // the ringing call is taken, else declined
        std::vector<std::string> whileRinging, afterAnswer, atTheEnd;
    };
    const std::vector<Case> cases = {
        {"taken", true, true, {"mute"}, {"mute", "unmute"}, {"mute", "unmute"}},
        {"declined", true, false, {"mute"}, {"mute", "unmute"}, {"mute", "unmute"}},
        {"setting off", false, true, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZumiRuntimeSettings::Instance().muteBeforeCall = c.muteBeforeCall;
        std::vector<std::string> heard;
        ZumiMeetingLocalVideo video;
        video.autoMuteLocalVideo = [&heard](bool mute) { heard.push_back(mute ? "mute" : "unmute"); };
        ZumiMeetingLocalVideo::Set(video);
        {
            MeetingRig rig;
            auto user = rig.Ring(rig.bobDesk);
            EXPECT_EQ(heard, c.whileRinging);
            if (c.taken) {
                rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
                ASSERT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_RUNNING);
                // The own entry joins after the call runs: someone runs, the camera stays on.
                EXPECT_EQ(heard, c.afterAnswer);
                user->HangUp();
            } else {
                user->RejectCall();
            }
            rig.queue->RunFor(100);
            if (!c.taken) EXPECT_EQ(heard, c.afterAnswer);
            EXPECT_EQ(rig.meeting->GetMeetingUserCount(), 0);
            EXPECT_EQ(heard, c.atTheEnd);
            // The next call starts the rule afresh.
            rig.mesh->ClearUsers();
            heard.clear();
            rig.Ring(rig.bobDesk);
            EXPECT_EQ(heard, c.whileRinging);
        }
    }
    ZumiRuntimeSettings::Instance().muteBeforeCall = false;
    ZumiMeetingLocalVideo::Set({});
}

// On the bridge the conference room tells of the others leaving, never of the local user: a
// leave releases camera and microphone at once, with participants still listed, and a join the
// conference heard before the leave does not start them again.
TEST(MeetingMedia, LeavingReleasesCameraAndMicrophoneWhoeverIsStillListed) {
    struct Media : ZumiMeetingMediaInterface {
        std::vector<std::string> heard;
        void StartMeetingMedia() override { heard.push_back("start"); }
        void StopMeetingMedia() override { heard.push_back("stop"); }
    };
    auto media = std::make_shared<Media>();
    ZumiMeetingMediaInterface::Set(media);
    {
        MeetingRig rig;
        const UID carol{"carol", "zumi.example", "desk"};
        rig.Ring(rig.bobDesk);
        rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
        ASSERT_TRUE(rig.meeting->IsInMeeting());
        rig.meeting->p_OnConferenceUserJoin(rig.alice);
        rig.meeting->p_OnConferenceUserJoin(carol);
        rig.queue->RunFor(100);
        ASSERT_EQ(media->heard, std::vector<std::string>{"start"});
        zumiLeaveMeeting();
        rig.queue->RunFor(100);
        EXPECT_EQ(media->heard, (std::vector<std::string>{"start", "stop"}));
        // Late news of the room just left.
        rig.meeting->p_OnConferenceUserJoin(rig.alice);
        rig.queue->RunFor(100);
        EXPECT_EQ(media->heard, (std::vector<std::string>{"start", "stop"}));
        EXPECT_EQ(rig.meeting->GetMeetingUser(rig.alice), nullptr);
        // The room's news of carol leaving comes later and changes nothing more.
        rig.meeting->p_OnConferenceUserLeft(carol, 0);
        rig.queue->RunFor(100);
        EXPECT_EQ(media->heard, (std::vector<std::string>{"start", "stop"}));
        EXPECT_EQ(rig.meeting->GetMeetingUserCount(), 0);
        // The control: the next call starts them again, and its end stops them.
        rig.mesh->ClearUsers();
        auto user = rig.Ring(rig.bobDesk);
        rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
        EXPECT_EQ(media->heard, (std::vector<std::string>{"start", "stop", "start"}));
        user->HangUp();
        rig.queue->RunFor(100);
        EXPECT_EQ(media->heard, (std::vector<std::string>{"start", "stop", "start", "stop"}));
    }
    ZumiMeetingMediaInterface::Set(nullptr);
}

}  // namespace

namespace {

// Placing a call to a user who is already in a running call with us: the running call and
// its meeting stay as they are, nothing new goes to the peer, and the own entry of the
// meeting never sends anything to the own account.
TEST(MeetingGuard, CallingAPeerInARunningCallAgainSendsNothing) {
    MeetingRig rig;
    rig.env->resources[rig.bob] = {{"desk", 1}, {"phone", 1}};
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    rig.env->connection[rig.bobPhone] = 100;
    rig.env->webrtc[rig.bobPhone] = 100;
    rig.queue->RunFor(400);
    ASSERT_EQ(rig.StateOf(rig.bobPhone), MT::MEETING_RUNNING);
    ASSERT_TRUE(rig.meeting->IsInMeeting());
    const std::string meetingId = rig.meeting->GetCurrentMeetingId();
    // The answer on the phone ended the call to the desk: it left no participant and no leave.
    EXPECT_EQ(rig.StateOf(rig.bobDesk), -1);
    EXPECT_TRUE(rig.menv->leaves.empty());
    rig.queue->RunFor(10000);  // past any repeat of the answered request
    const auto before = rig.env->sent;

    rig.mesh->CallUser(rig.bobPhone);
    rig.queue->RunFor(10000);
    std::vector<std::string> after;
    for (size_t i = before.size(); i < rig.env->sent.size(); ++i)
        after.push_back(rig.env->sent[i].kind + " " + rig.env->sent[i].to);
    EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
    EXPECT_EQ(rig.mesh->GetUser(rig.bobPhone)->GetCallState(), CT::CALL_STATE_ESTABLISHED);
    EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), meetingId);
    EXPECT_EQ(rig.meeting->GetMeetingUserCounts(), (Counts{1, 0, 0, 0}));
    EXPECT_TRUE(rig.menv->leaves.empty());
    const std::set<std::string> own = {rig.alice.ToString(), UIDBare(rig.alice).ToString(), rig.aliceLaptop.ToString()};
    ASSERT_FALSE(rig.env->sent.empty());
    for (const Sent& s : rig.env->sent) EXPECT_FALSE(own.count(s.to)) << s.kind << " " << s.to;
}

// What the window of a call partner says when the partner's call ends: the reason its
// participant ended with, read with the meeting's call-meeting flag (ad hoc) as it stands
// when the observer hears of the end.
std::string EndedCallText(int reason, bool callMeeting) {
    switch (reason) {
    case ZumiMeetingTypes::LEFT_REMOTE_HANGUP: return callMeeting ? "User has hung up." : "User has left the meeting.";
    case ZumiMeetingTypes::LEFT_REMOTE_REJECT:
    case ZumiMeetingTypes::LEFT_REMOTE_MISSED: return "User was unable to take your call.";
    default: return "";
    }
}

TEST(MeetingEndings, ThePartnersEndReachesTheObserverWithTheCallMeetingFlagSet) {
    struct Row {
        const char* name;
        bool answered;  // else placed and still unanswered
        std::function<void(MeetingRig&, ZumiMeshUser&)> end;
        int reason;
        const char* text;
    };
    const Row rows[] = {
        {"bob hangs up", true, [](MeetingRig& r, ZumiMeshUser& u) { r.mesh->RemoteHangup(r.bobDesk, {5, u.GetMyCallId()}); },
         MT::LEFT_REMOTE_HANGUP, "User has hung up."},
        {"bob declines", false,
         [](MeetingRig& r, ZumiMeshUser& u) { r.mesh->CallReject(r.bobDesk, {5, u.GetMyCallId()}); },
         MT::LEFT_REMOTE_REJECT, "User was unable to take your call."},
        {"bob does not answer", false,
         [](MeetingRig& r, ZumiMeshUser&) { r.queue->RunFor(ZumiMeshCall::kRingTimeoutMs + 1000); },
         MT::LEFT_REMOTE_MISSED, "User was unable to take your call."},
        {"alice hangs up", true, [](MeetingRig&, ZumiMeshUser& u) { u.HangUp(); }, MT::LEFT_LOCAL_HANGUP, ""},
        {"alice cancels", false, [](MeetingRig&, ZumiMeshUser& u) { u.CancelCall(); }, MT::LEFT_LOCAL_CANCEL, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MeetingRig rig;
        std::vector<std::string> texts;
        rig.meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback([&](const UID& uid, MT::meetingStateChange_t c) {
            if (uid == rig.bobDesk && c.newState == MT::MEETING_ENDED)
                texts.push_back(EndedCallText(c.reason, rig.meeting->IsAdHocMeeting()));
        }));
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        Access::Outgoing(*user);
        rig.Set(rig.bobDesk, CT::CALL_STATE_RINGING);
        if (row.answered) rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
        row.end(rig, *user);
        rig.queue->RunFor(100);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], row.text);
        EXPECT_EQ(rig.ChangesOf(rig.bobDesk).back().reason, row.reason);
        EXPECT_EQ(rig.meeting->GetMeetingUserCounts(), (Counts{0, 0, 0, 0}));
    }
}

}  // namespace

namespace {

// The four counts the ring, the ringback and the dialing rows are decided from: calls taken
// here or once established count as running, calls ringing here as incoming, calls placed
// and never established once per account, and calls in error not at all.
TEST(MeetingCounts, CallsCountByDirectionAcceptanceAndAccount) {
    const UID carol{"carol", "zumi.example", "desk"};
    struct Row {
        const char* name;
        std::function<void(MeetingRig&)> setUp;
        Counts counts;
    };
    const auto placed = [](MeetingRig& r, const UID& uid) {
        Access::Outgoing(*r.mesh->CreateUser(uid));
        r.queue->RunFor(10);
    };
    const Row rows[] = {
        {"bob's call rings here", [](MeetingRig& r) { r.Ring(r.bobDesk); }, {0, 1, 0, 0}},
        {"taken here while the transport still comes up",
         [](MeetingRig& r) {
             r.Ring(r.bobDesk)->AcceptCall();
             r.queue->RunFor(10);
         },
         {1, 0, 0, 0}},
        {"both of bob's resources called", [&](MeetingRig& r) { placed(r, r.bobDesk), placed(r, r.bobPhone); },
         {0, 0, 1, 0}},
        {"bob and carol called", [&](MeetingRig& r) { placed(r, r.bobDesk), placed(r, carol); }, {0, 0, 2, 0}},
        {"an answered call falls back to connecting",
         [&](MeetingRig& r) {
             placed(r, r.bobDesk);
             r.Set(r.bobDesk, CT::CALL_STATE_ESTABLISHED);
             r.Set(r.bobDesk, CT::CALL_STATE_CONNECTING);
         },
         {1, 0, 0, 0}},
        {"a placed call in error",
         [&](MeetingRig& r) {
             placed(r, r.bobDesk);
             r.Set(r.bobDesk, CT::CALL_STATE_ERROR, CT::ERROR_CONNECTION_TIMEOUT);
         },
         {0, 0, 0, 0}},
        {"one running, one ringing here",
         [&](MeetingRig& r) {
             r.Ring(r.bobDesk);
             r.Set(r.bobDesk, CT::CALL_STATE_ESTABLISHED);
             r.Ring(carol);
         },
         {1, 1, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MeetingRig rig;
        rig.meeting->AddMeetingStateCallback(ZumiMeeting::StateCallback([&](const UID& uid, MT::meetingStateChange_t c) {
            // Observers see the counts as they stand after the change they hear of.
            if (uid != rig.alice && c.newState == MT::MEETING_RUNNING) {
                EXPECT_GE(rig.meeting->GetMeetingUserCounts().running, 1);
            }
        }));
        row.setUp(rig);
        EXPECT_EQ(rig.meeting->GetMeetingUserCounts(), row.counts);
        const Counts c = row.counts;
        EXPECT_EQ(rig.meeting->GetMeetingUserTotal(), c.running + c.connecting + c.calling + c.ended);
    }
}

// A participant's "running since" is the virtual clock's time when it last began to run.
TEST(MeetingCounts, RunningSinceIsTheLastStartOfRunning) {
    MeetingRig rig;
    rig.Ring(rig.bobDesk);
    rig.queue->RunFor(1000);
    const uint64_t first = rig.queue->NowMs();
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    EXPECT_EQ(rig.meeting->GetMeetingUser(rig.bobDesk)->GetRunningSince(), first);
    rig.Set(rig.bobDesk, CT::CALL_STATE_CONNECTING);
    rig.queue->RunFor(2000);
    const uint64_t second = rig.queue->NowMs();
    rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
    EXPECT_EQ(rig.meeting->GetMeetingUser(rig.bobDesk)->GetRunningSince(), second);
}

}  // namespace

namespace {

// Quitting leaves the meeting on the quitting thread while the calls it hangs up end on the
// meeting's queue, whose own leave may run in between: the notice still names the meeting
// that was left, with its session.
TEST(MeetingLeave, ALeaveThatRunsDuringAnotherStillNamesTheMeetingLeft) {
    MeetingRig rig;
    rig.env->resources[rig.bob] = {{"desk", 1}};
    rig.mesh->CallUser(rig.bobDesk);
    rig.queue->RunFor(100);
    ASSERT_TRUE(rig.meeting->IsInMeeting());
    const std::string id = rig.meeting->GetCurrentMeetingId();
    rig.env->onRequestEnd = [&] { rig.meeting->LeaveMeeting(); };
    rig.meeting->LeaveMeeting();
    rig.queue->RunFor(100);
    ASSERT_EQ(rig.menv->leaves.size(), 1u);
    EXPECT_EQ(rig.menv->leaves[0].first, id);
    EXPECT_EQ(rig.menv->leaves[0].second.size(), 36u);
    EXPECT_FALSE(rig.meeting->IsInMeeting());
    EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), "");
}

}  // namespace

namespace {

// A clinic's waiting-room messages of a patient are acknowledged once the patient is being
// called or is in the call: an outgoing call as soon as it connects, an incoming one once it
// is taken. A call that only rings here (not answered yet) leaves them for the clinician.
TEST(MeetingClinic, APatientBeingCalledOrInTheCallHasTheirWaitingRoomMessagesAcknowledged) {
    std::vector<std::string> acknowledged;
    ZumiMeetingClinicMessages hooks;
    hooks.acknowledgePriorityMessages = [&](const std::string& account) { acknowledged.push_back(account); };
    ZumiMeetingClinicMessages::Set(hooks);
    const auto count = [&](const std::string& account) {
        return std::count(acknowledged.begin(), acknowledged.end(), account);
    };
    {
        MeetingRig rig;
        rig.Ring(rig.bobDesk);
        EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_RINGING);
        EXPECT_EQ(count("bob"), 0) << "a call that only rings";
        rig.env->webrtc[rig.bobDesk] = 100;
        rig.mesh->GetUser(rig.bobDesk)->AcceptCall();
        rig.queue->RunFor(10);
        EXPECT_EQ(rig.StateOf(rig.bobDesk), MT::MEETING_RUNNING);
        EXPECT_GE(count("bob"), 1);

        const UID carol{"carol", "zumi.example", "desk"};
        auto user = rig.mesh->CreateUser(carol);
        Access::Outgoing(*user);
        rig.queue->RunFor(10);
        EXPECT_EQ(rig.StateOf(carol), MT::MEETING_CONNECTING);
        EXPECT_GE(count("carol"), 1);
        // An ended call has nothing more to acknowledge.
        const auto before = count("carol");
        rig.Set(carol, CT::CALL_STATE_ENDED);
        EXPECT_EQ(count("carol"), before);
    }
    ZumiMeetingClinicMessages::Set(ZumiMeetingClinicMessages());
}

}  // namespace

namespace {

// A participant who has left takes his media user along, whether he went by the bridge or
// by his call; the others keep theirs (control), and so does one who came back before the
// meeting's queue got to his leave.
TEST(MeetingMedia, AParticipantWhoLeftTakesHisMediaUserAlong) {
    ZumiMediaConnectionManager::StartService();
    auto users = ZumiMediaConnectionManager::Instance();
    ASSERT_TRUE(users);
    {
        MeetingRig rig;
        const UID carol{"carol", "zumi.example", "desk"};
        const UID dave{"dave", "zumi.example", "desk"};
        rig.Ring(rig.bobDesk);
        rig.Set(rig.bobDesk, CT::CALL_STATE_ESTABLISHED);
        ASSERT_TRUE(rig.meeting->IsInMeeting());
        for (const UID& u : {rig.bobDesk, carol, dave}) users->GetOrCreateUser(u);
        rig.meeting->p_OnConferenceUserJoin(carol);
        rig.meeting->p_OnConferenceUserJoin(dave);
        rig.queue->RunFor(100);

        rig.meeting->p_OnConferenceUserLeft(carol, 0);
        // Dave leaves and is back before the queue runs.
        rig.meeting->p_OnConferenceUserLeft(dave, 0);
        rig.meeting->p_OnConferenceUserJoin(dave);
        rig.queue->RunFor(100);
        EXPECT_FALSE(users->FindUser(carol)) << "the media user of a participant who left stayed";
        EXPECT_TRUE(users->FindUser(dave)) << "a participant back in the meeting lost his media user";
        EXPECT_TRUE(users->FindUser(rig.bobDesk)) << "a participant still in the call lost his media user";
        ASSERT_TRUE(rig.meeting->IsInMeeting());

        rig.mesh->GetUser(rig.bobDesk)->HangUp();
        rig.queue->RunFor(100);
        EXPECT_FALSE(users->FindUser(rig.bobDesk)) << "the media user of a call that ended stayed";
        EXPECT_TRUE(users->FindUser(dave));
        rig.meeting->p_OnConferenceUserLeft(dave, 0);
        rig.queue->RunFor(100);
        EXPECT_FALSE(users->FindUser(dave));
    }
    users->StopService();
}

}  // namespace
