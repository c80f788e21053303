// The clinic service: keep-alive loops and move requests on a virtual clock, and the visit
// calls it takes over from the peer calls.
#include <atomic>
#include <mutex>
#include <string>

#include "Tools/Debug/zumiLog.h"

#include "ClinicTestSupport.h"

namespace clinictest {
namespace {

class ClinicService : public ClinicFixture {
protected:
    void SetUp() override {
        ClinicFixture::SetUp();
        ClinicAPIService::StartService();
        service = ClinicAPIService::Instance();
    }
    void TearDown() override {
        service.reset();
        ClinicFixture::TearDown();
    }
    // The clock moves on in small steps, so each due step runs at its own time.
    void Advance(std::chrono::seconds by) {
        for (auto left = std::chrono::milliseconds(by); left > 0ms; left -= 1000ms) {
            clock.Advance(1000ms);
            std::this_thread::sleep_for(2ms);
        }
    }
    bool WaitCount(zumitest::ClinicPlatformStandIn& p, const std::string& path, size_t n) {
        return zumi_test::WaitUntil([&] { return p.Count(path) >= n; }, 20s, 5ms);
    }

    VirtualClock clock;
    std::shared_ptr<ClinicAPIService> service;
};

TEST_F(ClinicService, TheKeepAliveGoesAtOnceThenEveryPeriodAndASecondStartAddsNoLoop) {
    ClinicAPI::login("pa");
    ASSERT_TRUE(WaitCount(pa, "users/alive", 1));
    service->repeatSendKeepAlive("pa");
    Advance(299s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pa.Count("users/alive"), 1u);
    Advance(2s);
    ASSERT_TRUE(WaitCount(pa, "users/alive", 2));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pa.Count("users/alive"), 2u);
}

TEST_F(ClinicService, TheDashboardSwitchStopsTheLoopAtItsNextReArm) {
    ClinicAPI::login("pa");
    ASSERT_TRUE(WaitCount(pa, "users/alive", 1));
    ClinicAPI::setClinicDashboardEnabled(false);
    Advance(301s);
    Advance(301s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pa.Count("users/alive"), 1u);
    // Switched on again: the ended loop starts at once.
    ClinicAPI::setClinicDashboardEnabled(true);
    ASSERT_TRUE(WaitCount(pa, "users/alive", 2));
}

TEST_F(ClinicService, TheStopEndsAKeepAliveTheSlowPlatformHasNotAnsweredYet) {
    pa.aliveDelay = 120s;
    ClinicAPI::login("pa");
    ASSERT_TRUE(WaitCount(pa, "users/alive", 1));
    std::mutex logLock;
    std::string log;
    zumiLogSetHook([&](const std::string& line) {
        std::lock_guard<std::mutex> g(logLock);
        log += line;
    });
    // The request now waits for its answer; the stop ends it rather than waiting for it, and
    // returns only once it has ended (none may run on while the program ends).
    const auto start = std::chrono::steady_clock::now();
    service->StopService();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    {
        std::lock_guard<std::mutex> g(logLock);
        EXPECT_NE(log.find("URL: /pa/api/users/alive"), std::string::npos) << log;
    }
    zumiLogSetHook(nullptr);
    EXPECT_EQ(pa.Count("users/alive"), 1u);
}

class ClinicMoves : public ClinicService {
protected:
    void SetUp() override {
        ClinicService::SetUp();
        pa.AddVisit(Visit("v1", "pa+pat1"));
        ClinicAPI::login("pa");
    }
    std::vector<std::string> MoveEvents() {
        std::vector<std::string> names;
        for (const auto& r : pa.Requests("visits/v1/events")) names.push_back(r.body["name"].asString());
        return names;
    }
};

TEST_F(ClinicMoves, ACompletedRequestReportsOnceAndNeverTimesOut) {
    std::atomic<int> timeouts{0};
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "pa+pat1@host/r", [&] { ++timeouts; });
    EXPECT_TRUE(service->hasPendingMoveRequest("pa+pat1", "room@conf"));
    EXPECT_FALSE(service->setMoveRequestCompleted("pa+pat1", "room@conf"));
    // Ending it again finds nothing: nothing is sent.
    auto again = service->setMoveRequestCompleted("pa+pat1", "room@conf");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->code.empty());
    Advance(61s);
    service->drainCallQueue();
    EXPECT_EQ(MoveEvents(), std::vector<std::string>{"move_room_completed"});
    EXPECT_EQ(pa.Requests("visits/v1/events")[0].body["new_meeting_id"].asString(), "room@conf");
    EXPECT_EQ(timeouts, 0);
}

TEST_F(ClinicMoves, AnUnansweredRequestFailsAfterSixtySecondsAndRunsItsCallback) {
    std::atomic<int> timeouts{0};
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "pa+pat1@host/r", [&] { ++timeouts; });
    Advance(59s);
    service->drainCallQueue();
    EXPECT_EQ(timeouts, 0);
    EXPECT_TRUE(service->hasPendingMoveRequest("pa+pat1", "room@conf"));
    Advance(2s);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return timeouts == 1; }, 20s, 5ms));
    EXPECT_EQ(MoveEvents(), std::vector<std::string>{"move_room_failed"});
    EXPECT_EQ(pa.Requests("visits/v1/events")[0].body["error"].asString(), "timed_out");
    EXPECT_FALSE(service->hasPendingMoveRequest("pa+pat1", "room@conf"));
}

TEST_F(ClinicMoves, ADuplicateKeepsTheFirstDeadlineAndItsCallbackNeverRuns) {
    std::atomic<int> first{0}, second{0};
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "j", [&] { ++first; });
    Advance(30s);
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "j", [&] { ++second; });
    Advance(31s);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return first == 1; }, 20s, 5ms));
    Advance(40s);
    service->drainCallQueue();
    EXPECT_EQ(second, 0);
    EXPECT_EQ(MoveEvents().size(), 1u);
    size_t moveEvents = 0;
    for (const auto& [name, data] : events) moveEvents += name == "zodezu_event_visit_move";
    EXPECT_EQ(moveEvents, 2u);
}

TEST_F(ClinicMoves, LeavingTheConferenceClearsThemSilently) {
    std::atomic<int> timeouts{0};
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "j", [&] { ++timeouts; });
    service->clearMoveRequests();
    EXPECT_FALSE(service->hasPendingMoveRequest("pa+pat1", "room@conf"));
    Advance(61s);
    service->drainCallQueue();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(timeouts, 0);
    EXPECT_TRUE(MoveEvents().empty());
}

// ---- Visit calls ----

class ClinicCalls : public ClinicService {
protected:
    void SetUp() override {
        ClinicService::SetUp();
        ClinicConferenceHooks hooks;
        hooks.showMessage = [this](const std::string& title, const std::string& text) {
            std::lock_guard<std::mutex> g(lock);
            messages.push_back(text);
        };
        hooks.meetingRuns = [] { return true; };
        hooks.isInMeeting = [this] { return inMeeting.load(); };
        hooks.meetingJid = [] { return std::string("own@conference.host"); };
        hooks.joinMeetingByRoomJid = [this](const std::string& id) {
            std::lock_guard<std::mutex> g(lock);
            joins.push_back(id);
        };
        ClinicConferenceHooks::Set(hooks);
        pa.AddVisit(Visit("v1", "pa+pat1"));
        pa.AddVisit(Visit("v2", "pa+pat2", "MeetX_jitsi"));
        ClinicAPI::login("pa");
        ClinicAPI::fetchVisits("pa");
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> g(lock);
        return messages;
    }

    std::atomic<bool> inMeeting{false};
    std::vector<std::string> messages, joins;
};

TEST_F(ClinicCalls, AVisitWithoutAMeetingIsTakenDirectAndTheCallGoesOn) {
    EXPECT_TRUE(service->handleCallVisit(UIDBare("pa+pat1", "host"), ""));
    service->drainCallQueue();
    const auto takes = pa.Requests("visits/v1/take");
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].body["call_type"].asString(), "direct");
    EXPECT_EQ(takes[0].body["action"].asString(), "call");
    EXPECT_EQ(service->getTrackedVisitId(), "v1");
}

TEST_F(ClinicCalls, APlatformUserWithoutAVisitIsNotCalled) {
    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+nobody", "host"), ""));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !Messages().empty(); }, 20s, 5ms));
    EXPECT_EQ(Messages()[0], "This visit is no longer valid.");
    // Anyone else is called the ordinary way.
    EXPECT_TRUE(service->handleCallVisit(UIDBare("colleague", "host"), ""));
}

TEST_F(ClinicCalls, WithAMeetingTheVisitIsTakenToJoinItAndTheJoinReachesTheConference) {
    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+pat2", "host"), ""));
    service->drainCallQueue();
    const auto takes = pa.Requests("visits/v2/take");
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].body["call_type"].asString(), "join_meeting");
    EXPECT_EQ(takes[0].body["meeting_id"].asString(), "MeetX_jitsi");
    EXPECT_EQ(joins, std::vector<std::string>{"MeetX_jitsi"});
    EXPECT_EQ(service->getTrackedUser(), "pa+pat2");
    // The take of a visit with a meeting keeps its metadata for uploads.
    Json::Value meta;
    std::string name;
    ASSERT_TRUE(ClinicAPI::getCurrentVisitMetaDataAndName(meta, name));
    EXPECT_EQ(meta["target"]["id"].asString(), "m-v2");
    EXPECT_EQ(name, "Pat Ient");
}

TEST_F(ClinicCalls, InAnotherMeetingThePatientIsAskedToJoinAndMoved) {
    inMeeting = true;
    std::vector<std::string> moves;
    ClinicConferenceHooks hooks = ClinicConferenceHooks::Get();
    hooks.moveUserToRoom = [&](const UIDBare& who, const std::string& room) {
        std::lock_guard<std::mutex> g(lock);
        moves.push_back(room);
    };
    ClinicConferenceHooks::Set(hooks);
    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+pat2", "host"), ""));
    service->drainCallQueue();
    EXPECT_EQ(pa.Requests("visits/v2/take").at(0).body["call_type"].asString(), "request_to_join");
    EXPECT_TRUE(service->hasPendingMoveRequest("pa+pat2", "own@conference.host"));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(moves, std::vector<std::string>{"own@conference.host"});
}

// The visit page's checks before a call: an exclusive visit is called only from its own meeting
// (the meeting id up to case and a trailing "_jitsi"); a group-call warning only while the
// patient is not in the meeting the user is in.
TEST_F(ClinicCalls, AVisitMayBeCalledNowAndWarnsOfAGroupCallOnlyWhenItShould) {
    struct Case {
        bool inMeeting;
        const char* meetingId;
        bool exclusive;
        bool warnFlag;
        bool patientInMeeting;
        bool canCall, warn;
    };
    const Case cases[] = {
        {false, "Other", true, true, false, true, false},
        {true, "Other", false, true, false, true, true},
        {true, "Other", true, false, false, false, false},
        {true, "OWN_jitsi", true, false, false, true, false},
        {true, "own", true, true, true, true, false},
    };
    std::set<std::string> participants;
    ClinicConferenceHooks hooks = ClinicConferenceHooks::Get();
    hooks.participantAccounts = [&] { return participants; };
    ClinicConferenceHooks::Set(hooks);
    for (const Case& c : cases) {
        inMeeting = c.inMeeting;
        participants = c.patientInMeeting ? std::set<std::string>{"pa+pat1"} : std::set<std::string>{};
        Clinic::Visit visit;
        visit.member->zumiid = "pa+pat1";
        visit.meeting = std::make_shared<Clinic::Meeting>();
        visit.meeting->meeting_id = c.meetingId;
        visit.is_exclusive = c.exclusive;
        visit.show_warning_for_group_call = c.warnFlag;
        EXPECT_EQ(c.canCall, CanCallVisitNow(visit.meeting, visit.is_exclusive)) << c.meetingId << " " << c.inMeeting;
        EXPECT_EQ(c.warn, ShouldWarnGroupCall(visit)) << c.meetingId << " " << c.inMeeting;
    }
}

}  // namespace
}  // namespace clinictest
