// The meeting history over the program's own meeting service and call mesh, on the mesh's
// virtual time: the records that one-to-one calls leave in the account's database, whether
// the meeting's observers are called as each change happens (an idle notification thread) or
// only once the calls that changed have gone on and the meeting they made was left (a busy one).
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <regex>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiUserEquipmentInterface.h"
#include "ApplicationLayer/MeetingHistory/ZumiMeetingHistory.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "support/WaitUntil.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace history_calls {

using CT = ZumiMeshCallTypes;
using Access = ZumiMeshUserTestAccess;

// The mesh's queue on virtual time, whose notifications run either at once, inside the change
// that made them, or in their turn on the queue, after what the change went on to do.
class NotificationTiming : public meshrig::VirtualQueue {
public:
    void Notify(std::function<void()> work) override {
        if (atOnce)
            work();
        else
            VirtualQueue::Notify(std::move(work));
    }
    bool atOnce = true;
};

struct CallsMeetingEnv : ZumiMeetingEnvironment {
    uint64_t now = 1766185200123ull;
    uint64_t SynchronizedTimeMs() override { return now++; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

// alice@zumi.example/desk with the meeting service over her mesh, and the history over both
// as the program starts it.
struct CallsRig : meshrig::MeshIds {
    std::shared_ptr<meshrig::FakeEnv> env = std::make_shared<meshrig::FakeEnv>();
    std::shared_ptr<NotificationTiming> queue = std::make_shared<NotificationTiming>();
    std::shared_ptr<CallsMeetingEnv> meetingEnv = std::make_shared<CallsMeetingEnv>();
    std::shared_ptr<ZumiMesh> mesh;
    std::shared_ptr<ZumiMeeting> meeting;
    std::shared_ptr<ZumiMeetingHistory> history;
    UID previousSelf = UID::myself();

    CallsRig() {
        SetCurrentXmppDomain("zumi.example");
        UID::SetMyself(alice);
        env->own = alice;
        env->contacts = {bob};
        env->allowed = {bobDesk, bobPhone, aliceLaptop};
        ZumiService<ZumiMesh>::StartService(ZumiMeshSetup{env, queue});
        mesh = ZumiService<ZumiMesh>::Instance();
        ZumiMeetingEnvironment::Set(meetingEnv);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        meeting = ZumiService<ZumiMeeting>::Instance();
        ZumiMeetingHistory::StartService(ZumiProgramMeetingHistoryEnvironment());
        history = ZumiMeetingHistory::Instance();
        history->InitObserver();
    }
    ~CallsRig() {
        history->StopService();
        meeting->StopService();
        ZumiMeetingEnvironment::Set(nullptr);
        mesh->StopService();
        UID::SetMyself(previousSelf);
    }
    void Run(uint32_t ms = 10) { queue->RunFor(ms); }
    void DrainHistory() {
        std::promise<void> done;
        history->Post([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
};

// Every stored record as "kind:name:TYPE,..." (kind "meeting" for an ad hoc meeting's room,
// "call" for a call's own record), sorted.
std::vector<std::string> StoredRecords(DatabaseService& db) {
    static const std::regex adHocRoom(R"(^\d{13}_[0-9a-f-]{36}$)");
    std::vector<std::string> out;
    for (const auto& r : db.GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100)) {
        std::vector<std::pair<uint64_t, std::string>> events;
        for (const auto& [name, p] : r->GetParticipants())
            for (const auto& e : p->GetEvents()) events.emplace_back(e->timestamp, name + ":" + MeetingEventTypeName(e->type));
        std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string text = std::regex_match(r->GetMeetingId(), adHocRoom) ? "meeting" : "call";
        for (size_t i = 0; i < events.size(); ++i) text += (i ? "," : ":") + events[i].second;
        out.push_back(text);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct CallRow {
    const char* name;
    // Starts the call and brings it to where it ends; the user of bob's desk.
    std::function<std::shared_ptr<ZumiMeshUser>(CallsRig&)> start;
    std::function<void(CallsRig&, ZumiMeshUser&)> end;
    std::vector<std::string> stored;
};

std::shared_ptr<ZumiMeshUser> PlaceCall(CallsRig& rig) {
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    Access::Outgoing(*user);
    rig.Run();
    return user;
}

std::shared_ptr<ZumiMeshUser> PlaceAnsweredCall(CallsRig& rig) {
    auto user = PlaceCall(rig);
    Access::SetState(*user, CT::CALL_STATE_RINGING);
    rig.Run();
    Access::SetState(*user, CT::CALL_STATE_ESTABLISHED);
    rig.Run();
    return user;
}

std::shared_ptr<ZumiMeshUser> RingHere(CallsRig& rig) {
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    Access::Incoming(*user, CT::CALL_STATE_RINGING);
    rig.Run();
    return user;
}

std::shared_ptr<ZumiMeshUser> TakeCall(CallsRig& rig) {
    auto user = RingHere(rig);
    rig.env->webrtc[rig.bobDesk] = 100;
    user->AcceptCall();
    rig.Run();
    return user;
}

class MeetingHistoryCalls : public ::testing::Test {
protected:
    void SetUp() override { db = dbtest::StartOpen(); }
    void TearDown() override { dbtest::Stop(); }

    dbtest::Sandbox sandbox;
    std::shared_ptr<DatabaseService> db;
};

TEST_F(MeetingHistoryCalls, EveryCallLeavesItsRecordHoweverLateTheMeetingsObserversRun) {
    const CallRow rows[] = {
        {"bob declines alice's call", PlaceCall,
         [](CallsRig& r, ZumiMeshUser& u) { r.mesh->CallReject(r.bobDesk, {5, u.GetMyCallId()}); },
         {"meeting:bob:OUTGOING_CALL_MISSED_EVENT"}},
        {"bob leaves alice's call unanswered",
         [](CallsRig& r) {
             auto user = PlaceCall(r);
             Access::SetState(*user, CT::CALL_STATE_RINGING);
             r.Run();
             return user;
         },
         [](CallsRig& r, ZumiMeshUser&) { r.Run(ZumiMeshCall::kRingTimeoutMs + 1000); },
         {"meeting:bob:OUTGOING_CALL_MISSED_EVENT"}},
        {"bob answers alice's call and hangs up", PlaceAnsweredCall,
         [](CallsRig& r, ZumiMeshUser& u) { r.mesh->RemoteHangup(r.bobDesk, {5, u.GetMyCallId()}); },
         {"meeting:bob:OUTGOING_CALL_ACCEPTED,bob:LEAVE_EVENT"}},
        {"alice takes bob's call and hangs up", TakeCall, [](CallsRig&, ZumiMeshUser& u) { u.HangUp(); },
         {"meeting:bob:INCOMING_CALL_ACCEPTED,bob:LEAVE_EVENT"}},
        {"alice declines bob's call", RingHere, [](CallsRig&, ZumiMeshUser& u) { u.RejectCall(); },
         {"call:bob:INCOMING_CALL_MISSED_EVENT"}},
    };
    struct Timing {
        const char* name;
        bool startAtOnce, endAtOnce;
    };
    const Timing timings[] = {
        {"observers at once", true, true},
        {"observers at once, late after the end", true, false},
        {"observers late, at once at the end", false, true},
        {"observers late", false, false},
    };
    for (const CallRow& row : rows) {
        for (const Timing& timing : timings) {
            SCOPED_TRACE(std::string(row.name) + ", " + timing.name);
            for (const auto& r : db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100))
                db->DeleteMeetingRecord(r->GetId());
            CallsRig rig;
            // Twice: the first call's meeting is closed, and the second makes a record of its own.
            std::vector<std::string> expected;
            for (int call = 0; call < 2; ++call) {
                rig.queue->atOnce = timing.startAtOnce;
                auto user = row.start(rig);
                ASSERT_TRUE(user);
                rig.queue->atOnce = timing.endAtOnce;
                row.end(rig, *user);
                rig.Run(100);
                EXPECT_FALSE(rig.meeting->IsInMeeting());
                rig.mesh->ClearUsers();
                expected.insert(expected.end(), row.stored.begin(), row.stored.end());
            }
            std::sort(expected.begin(), expected.end());
            rig.DrainHistory();
            std::vector<std::string> stored;
            // The records' writes run on the history's store queue after the history's own.
            const bool reached = zumi_test::WaitUntil([&] {
                stored = StoredRecords(*db);
                return stored == expected;
            });
            EXPECT_TRUE(reached) << ::testing::PrintToString(stored);
        }
    }
}


// The conference runs before the history starts to follow it, as in the program's start order.
struct ConferenceBeforeHistory {
    ConferenceBeforeHistory() {
        ZumiStartJitsiMeetService();
        conference = ZumiService<ZumiJitsiMeetService>::Instance();
        conference->p_StoreConference("m_jitsi@conference.zumi.example", "n-alice");
    }
    ~ConferenceBeforeHistory() {
        if (conference) conference->StopService();
    }
    std::shared_ptr<ZumiJitsiMeetService> conference;
};
struct PhoneRig : ConferenceBeforeHistory, CallsRig {
    // A phone participant on the bridge, running, with the nick the room gave it so far.
    void PhoneJoins(const UID& phone, const std::string& nick) {
        ZumiJitsiParticipant p;
        p.uid = phone;
        p.realJid = phone.jid()->full();
        p.nick = "n-" + phone.jid()->resource();
        p.displayNick = nick;
        p.status = 0;
        conference->p_StoreParticipant(p);
        conference->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({phone}); });
        Run(100);
    }
};

// The phone numbers the meeting's stored record lists, each with its events' types.
std::vector<std::string> StoredPhones(DatabaseService& db) {
    std::vector<std::string> out;
    for (const auto& r : db.GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100))
        for (const auto& [number, p] : r->GetPhoneParticipants()) {
            std::string text = number;
            for (const auto& e : p->GetEvents()) text += ":" + MeetingEventTypeName(e->type);
            out.push_back(text);
        }
    std::sort(out.begin(), out.end());
    return out;
}

// A phone participant is kept under its number, which is its display nick in the conference
// room: known as it joins, it is logged at once; a phone that joins before its nick has come
// waits for the room to name it. A nick change of a participant who is not waiting logs nothing.
TEST_F(MeetingHistoryCalls, APhoneParticipantIsLoggedUnderTheNumberTheConferenceNamesIt) {
    for (const auto& r : db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100))
        db->DeleteMeetingRecord(r->GetId());
    PhoneRig rig;
    const UID known("phonebridge", "zumi.example", "p1"), waiting("phonebridge", "zumi.example", "p2");
    rig.PhoneJoins(known, "01144123456");
    ASSERT_TRUE(rig.meeting->IsInMeeting());
    rig.PhoneJoins(waiting, "");
    rig.DrainHistory();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return StoredPhones(*db) == std::vector<std::string>{"+44123456:JOIN_EVENT"}; },
                                     std::chrono::seconds(20)))
        << ::testing::PrintToString(StoredPhones(*db));
    const auto named = [&](const UID& uid, const std::string& nick) {
        rig.conference->RaiseDisplayNickObservers(
            [&](JitsiMeetDisplayNickObserverInterface& o) { o.OnUserDisplayNickChanged(uid, nick); });
    };
    named(rig.bobDesk, "Bob at his desk");
    named(waiting, "15551234");
    rig.DrainHistory();
    const std::vector<std::string> expected{"+44123456:JOIN_EVENT", "15551234:JOIN_EVENT"};
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return StoredPhones(*db) == expected; }, std::chrono::seconds(20)))
        << ::testing::PrintToString(StoredPhones(*db));
}

// Whether the meeting moved into one of its own breakout rooms (the record goes on) or into
// another meeting (a new record) is the program's breakout rooms' answer, from the layout the
// component sent for the conference joined now.
TEST(MeetingHistoryProgram, BreakoutRoomsAreThoseOfTheLayoutOfTheConferenceJoined) {
    ConferenceBeforeHistory joined;
    ZumiStartBreakoutRooms();
    auto rooms = ZumiService<ZumiBreakoutRooms>::Instance();
    ASSERT_TRUE(rooms);
    rooms->Init();
    const std::string main = "m_jitsi@conference.zumi.example", breakout = "m-br1_jitsi@conference.zumi.example";
    BreakoutRoomsMap layout;
    for (const auto& [jid, isMain] : {std::pair{main, true}, std::pair{breakout, false}}) {
        auto room = std::make_shared<BreakoutRoomsRoomInfo_t>();
        room->jid = jid;
        room->isMainRoom = isMain;
        room->id = jid.substr(0, jid.find('@'));
        layout[jid] = room;
    }
    rooms->UpdateBreakoutRoomsState(layout);
    const auto environment = ZumiProgramMeetingHistoryEnvironment();
    struct Row {
        std::string room;
        bool breakout;
    };
    for (const Row& row : std::vector<Row>{{breakout, true},
                                           {main, true},
                                           {"other-br1_jitsi@conference.zumi.example", false},
                                           {"m-br1@conference.zumi.example", false}})
        EXPECT_EQ(environment->HasBreakoutRoom(row.room), row.breakout) << row.room;
    rooms->StopService();
    // Without the service (stopped, or a build without the component) no room is a breakout room.
    EXPECT_FALSE(environment->HasBreakoutRoom(breakout));
}

}  // namespace history_calls
