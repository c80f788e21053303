// The clinic service: keep-alive loops and move requests on a virtual clock, and the visit
// calls it takes over from the peer calls.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <set>
#include <mutex>
#include <string>

#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Clinic/Service/ClinicRegistration.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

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

// The patient arrived in the room: the pending move into that room completes, once, and the
// platform hears of it; an arrival in another room, or of another account, completes nothing.
TEST_F(ClinicMoves, AnArrivalInTheRoomCompletesThePendingMoveOnce) {
    const XMPP::MeetingHooks before = XMPP::MeetingHooks::Get();
    RegisterClinicMoveAnswers();
    const XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
    ASSERT_TRUE(hooks.completeMoveRequest);
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "pa+pat1@host/r", [] {});
    hooks.completeMoveRequest("pa+pat1", "other@conf");
    hooks.completeMoveRequest("pa+pat2", "room@conf");
    EXPECT_TRUE(service->hasPendingMoveRequest("pa+pat1", "room@conf"));
    hooks.completeMoveRequest("pa+pat1", "room@conf");
    EXPECT_FALSE(service->hasPendingMoveRequest("pa+pat1", "room@conf"));
    hooks.completeMoveRequest("pa+pat1", "room@conf");
    service->drainCallQueue();
    EXPECT_EQ(MoveEvents(), std::vector<std::string>{"move_room_completed"});
    XMPP::MeetingHooks::Set(before);
}

// A patient's client refused the move: the pending move ends as failed and the platform hears
// of it once; a move nobody asked for is not found.
TEST_F(ClinicMoves, ARefusedMoveFailsThePendingRequestOnce) {
    const XMPP::MeetingHooks before = XMPP::MeetingHooks::Get();
    RegisterClinicMoveAnswers();
    const XMPP::MeetingHooks hooks = XMPP::MeetingHooks::Get();
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "pa+pat1@host/r", [] {});
    EXPECT_FALSE(hooks.hasMoveRequest("pa+pat1", "other@conf"));
    EXPECT_FALSE(hooks.hasMoveRequest("pa+pat2", "room@conf"));
    ASSERT_TRUE(hooks.hasMoveRequest("pa+pat1", "room@conf"));
    hooks.failMoveRequest("pa+pat1", "room@conf", "user_in_a_call");
    EXPECT_FALSE(hooks.hasMoveRequest("pa+pat1", "room@conf"));
    hooks.failMoveRequest("pa+pat1", "room@conf", "user_in_a_call");
    service->drainCallQueue();
    EXPECT_EQ(MoveEvents(), std::vector<std::string>{"move_room_failed"});
    XMPP::MeetingHooks::Set(before);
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

// The conference service's notice of the provider leaving reaches the pending moves: they
// end without a report, and their time-out never comes.
TEST_F(ClinicMoves, TheConferencesLeaveNoticeEndsThePendingMoves) {
    const ZumiConferenceLeaveNotices before = ZumiConferenceLeaveNotices::Get();
    RegisterClinicMoveAnswers();
    const auto left = ZumiConferenceLeaveNotices::Get().conferenceLeft;
    ASSERT_TRUE(left);
    std::atomic<int> timeouts{0};
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "j", [&] { ++timeouts; });
    ASSERT_TRUE(service->hasPendingMoveRequest("pa+pat1", "room@conf"));
    left();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return !service->hasPendingMoveRequest("pa+pat1", "room@conf"); }, 20s));
    Advance(61s);
    service->drainCallQueue();
    EXPECT_EQ(timeouts, 0);
    EXPECT_TRUE(MoveEvents().empty());
    // A move asked for after the notice is pending as usual.
    service->setMoveRequestInitiated("pa", "v1", "room@conf", "pa+pat1", "j", [] {});
    EXPECT_TRUE(service->hasPendingMoveRequest("pa+pat1", "room@conf"));
    ZumiConferenceLeaveNotices::Set(before);
}

// ---- Visit calls ----

class ClinicCalls : public ClinicService {
protected:
    void SetUp() override {
        ClinicService::SetUp();
        ClinicConferenceHooks hooks;
        hooks.showMessage = [this](const std::string& title, const std::string& text, bool systemModal) {
            std::lock_guard<std::mutex> g(lock);
            messages.push_back(text);
            systemModal_.push_back(systemModal);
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
    std::vector<bool> SystemModal() {
        std::lock_guard<std::mutex> g(lock);
        return systemModal_;
    }

    std::atomic<bool> inMeeting{false};
    std::vector<std::string> messages, joins;
    std::vector<bool> systemModal_;
};

// The box of a refused move names the patient of a visit by the name the platform gives.
TEST_F(ClinicCalls, ARefusedMovesBoxNamesThePatientOfAVisit) {
    const XMPP::MeetingHooks before = XMPP::MeetingHooks::Get();
    RegisterClinicMoveAnswers();
    const auto name = XMPP::MeetingHooks::Get().trackedUserName;
    EXPECT_EQ(name("pa+pat2"), std::optional<std::string>("Pat Ient"));
    EXPECT_EQ(name("pa+nobody"), std::nullopt);
    XMPP::MeetingHooks::Set(before);
}

TEST_F(ClinicCalls, AVisitWithoutAMeetingIsTakenDirectAndTheCallGoesOn) {
    EXPECT_TRUE(service->handleCallVisit(UIDBare("pa+pat1", "host"), ""));
    service->drainCallQueue();
    const auto takes = pa.Requests("visits/v1/take");
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].body["call_type"].asString(), "direct");
    EXPECT_EQ(takes[0].body["action"].asString(), "call");
    EXPECT_EQ(service->getTrackedVisitId(), "v1");
}

// Account names are compared without regard to case (a JID carries them lower-cased), so a
// patient the platform lists with capitals is still found by the account that calls.
TEST_F(ClinicCalls, APatientListedWithCapitalsIsFoundByItsAccount) {
    pa.AddVisit(Visit("v3", "PA+Pat3"));
    ClinicAPI::fetchVisits("pa");
    const UIDBare callee("PA+Pat3", "host");
    ASSERT_EQ(callee.account_name(), "pa+pat3");
    ASSERT_TRUE(service->findVisitByMember(callee.account_name()));
    EXPECT_EQ(service->findVisitByMember(callee.account_name())->id, "v3");
    EXPECT_EQ(service->getVisitUserIds("pa").count("pa+pat3"), 1u);
    EXPECT_FALSE(service->findVisitByMember("pa+pat"));
    EXPECT_TRUE(service->handleCallVisit(callee, ""));
    service->drainCallQueue();
    EXPECT_EQ(pa.Requests("visits/v3/take").size(), 1u);
    EXPECT_TRUE(Messages().empty());
}

// While a visit's call is tracked, the platform's own participants who join are reported as
// connected to it; an account of another platform whose name merely begins with the same letters
// ("pab+" beside "pa") is not its patient's side.
TEST_F(ClinicCalls, OnlyThePlatformsOwnParticipantsAreReportedConnected) {
    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+pat2", "host"), ""));
    service->drainCallQueue();
    ASSERT_EQ(service->getTrackedUser(), "pa+pat2");
    for (const char* joined : {"pab+x", "pa", "paxpat", "pa+pat2", "pa+nurse"})
        service->onUserJoinMeeting(UID(joined, "host", "r"));
    service->drainCallQueue();
    std::vector<std::string> connected;
    for (const auto& r : pa.Requests("visits/v2/events"))
        if (r.body["name"].asString() == "call_connected")
            connected.push_back(r.body["data"]["connected_to"][0].asString());
    EXPECT_EQ(connected, (std::vector<std::string>{"pa+pat2", "pa+nurse"}));
}

TEST_F(ClinicCalls, APlatformUserWithoutAVisitIsNotCalled) {
    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+nobody", "host"), ""));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !Messages().empty(); }, 20s, 5ms));
    EXPECT_EQ(Messages()[0], "This visit is no longer valid.");
    // It stays above every window: the provider asked for a call that will not come.
    EXPECT_EQ(SystemModal(), std::vector<bool>{true});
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

// In a visit's meeting, with nothing stored (a meeting rejoined after the last one ended, say),
// the metadata of pictures and documents is that of the visit whose room the provider is in;
// in any other room there is none.
TEST_F(ClinicCalls, TheVisitOfTheRoomTheProviderIsInGivesTheMetadata) {
    pa.AddVisit(Visit("v3", "pa+pat3", "room3_jitsi"));
    ClinicAPI::fetchVisits("pa");
    ASSERT_NE(service->findVisitById("v3"), nullptr);
    std::string room;
    ClinicConferenceHooks hooks = ClinicConferenceHooks::Get();
    hooks.meetingJid = [&] {
        std::lock_guard<std::mutex> g(lock);
        return room;
    };
    ClinicConferenceHooks::Set(hooks);
    const struct {
        const char* roomJid;
        bool found;
        const char* target = "m-v3";
    } cases[] = {{"room3_jitsi@conference.host", true},
                 {"other_jitsi@conference.host", false},
                 {"", false},
                 // The room of a meeting id with capitals ("MeetX_jitsi") is named in lower case.
                 {"meetx_jitsi@conference.host", true, "m-v2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roomJid);
        {
            std::lock_guard<std::mutex> g(lock);
            room = c.roomJid;
        }
        ClinicAPI::clearVisitMetaData();
        Json::Value meta;
        std::string name;
        EXPECT_EQ(ClinicAPI::getCurrentVisitMetaDataAndName(meta, name), c.found);
        if (!c.found) continue;
        EXPECT_EQ(meta["target"]["id"].asString(), c.target);
        EXPECT_EQ(meta["clinic"]["code"].asString(), "acct");
        EXPECT_EQ(meta["platform"]["id"].asString(), "pa");
        EXPECT_EQ(name, "Pat Ient");
    }
}
// The provider's join of the visit meeting: with the patient there, the tracked call ends and
// nothing is reported; without the patient, the clinic's analytics hear of it, once per join.
TEST_F(ClinicCalls, AJoinWithoutThePatientIsReportedToTheAnalytics) {
    std::set<std::string> participants;
    ClinicConferenceHooks hooks = ClinicConferenceHooks::Get();
    hooks.participantAccounts = [&] { return participants; };
    ClinicConferenceHooks::Set(hooks);
    const auto absentReports = [this] {
        std::vector<Json::Value> out;
        std::lock_guard<std::mutex> g(lock);
        for (const auto& [name, data] : events)
            if (name == "zodezu_event_tracked_user_not_present_on_join") out.push_back(data);
        return out;
    };
    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+pat2", "host"), ""));
    service->drainCallQueue();
    ASSERT_EQ(service->getTrackedUser(), "pa+pat2");
    service->onLocalUserJoinMeeting();
    const std::vector<Json::Value> reports = absentReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["meetingJid"].asString(), "own@conference.host");
    EXPECT_EQ(reports[0]["zumiId"].asString(), "pa+pat2");
    EXPECT_EQ(service->getTrackedUser(), "pa+pat2");
    // The patient is there at the next join: the call is done with, and nothing more is reported.
    participants = {"pa+pat2"};
    service->onLocalUserJoinMeeting();
    EXPECT_EQ(absentReports().size(), 1u);
    EXPECT_TRUE(service->getTrackedUser().empty());
}

// A second after the provider joined without the patient, alone in the meeting: a patient whose
// visit is gone or who is not in this meeting ends it, with the reason in the log; a patient of
// this very meeting is only waited for.
TEST_F(ClinicCalls, AloneAfterTheJoinTheProviderLeavesOnlyWhenThePatientIsNotComing) {
    struct Case {
        const char* what;
        const char* meetingJid;
        bool visitGone;
        bool leftFirst;  // the provider leaves the meeting before the check
        bool leaves;
        const char* message;  // null: none
        const char* logReason;  // after the user's name, which the log writes pseudonymised
    };
    const Case cases[] = {
        {"the visit's own meeting", "MeetX_jitsi@conference.host", false, false, false,
         "Pat Ient is still connecting or away. Please wait.", nullptr},
        {"another meeting", "own@conference.host", false, false, true, "User Pat Ient is no longer there.",
         " is not in the meeting and only local user is present."},
        // Alone in another meeting again, but the call ended: nothing is left, nothing shown.
        {"the provider left first", "own@conference.host", false, true, false, nullptr, nullptr},
        {"the visit is gone", "own@conference.host", true, false, true,
         "User Pat Ient is no longer in the Clinic dashboard.", " is not longer in Clinic dashboard."},
    };
    std::atomic<int> leaves{0};
    std::string meetingJid;
    ClinicConferenceHooks hooks = ClinicConferenceHooks::Get();
    hooks.participantAccounts = [] { return std::set<std::string>(); };
    hooks.meetingJid = [&] {
        std::lock_guard<std::mutex> g(lock);
        return meetingJid;
    };
    hooks.leaveMeeting = [&] { ++leaves; };
    ClinicConferenceHooks::Set(hooks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> g(lock);
            meetingJid = c.meetingJid;
            messages.clear();
            systemModal_.clear();
        }
        leaves = 0;
        zumi_test::LogCapture log;
        EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+pat2", "host"), ""));
        service->drainCallQueue();
        ASSERT_EQ(service->getTrackedUser(), "pa+pat2");
        service->onLocalUserJoinMeeting();
        // Gone while the provider waits alone.
        if (c.visitGone) {
            pa.RemoveVisit("v2");
            ClinicAPI::fetchVisits("pa");
        }
        if (c.leftFirst) service->onLocalUserLeftMeeting();
        Advance(2s);
        if (c.message) {
            ASSERT_TRUE(zumi_test::WaitUntil([&] { return !Messages().empty(); }, 20s, 5ms));
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
            EXPECT_EQ(SystemModal(), std::vector<bool>{false});
        } else {
            EXPECT_TRUE(zumi_test::WaitUntil(
                [&] { return log.Has("[ClinicAPIService] tracked user check dropped: the visit call has ended"); }, 20s,
                5ms))
                << log.Text();
            EXPECT_TRUE(Messages().empty());
        }
        EXPECT_EQ(leaves.load(), c.leaves ? 1 : 0);
        EXPECT_EQ(log.Has("[ClinicAPIService] Leave current meeting since tracked user "), c.leaves) << log.Text();
        if (c.logReason) EXPECT_TRUE(log.Has(c.logReason)) << log.Text();
    }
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
// (the meeting id up to case and a trailing "_jitsi"; a visit naming none from a meeting started
// from a call); a group-call warning only while the patient is not in the meeting the user is in.
TEST_F(ClinicCalls, AVisitMayBeCalledNowAndWarnsOfAGroupCallOnlyWhenItShould) {
    struct Case {
        bool inMeeting;
        const char* meetingId;
        bool exclusive;
        bool warnFlag;
        bool patientInMeeting;
        bool canCall, warn;
        bool adHoc;
    };
    const Case cases[] = {
        {false, "Other", true, true, false, true, false, false},
        {true, "Other", false, true, false, true, true, false},
        {true, "Other", true, false, false, false, false, false},
        {true, "OWN_jitsi", true, false, false, true, false, false},
        {true, "own", true, true, true, true, false, false},
        // A visit naming no meeting goes only into a meeting started from a call.
        {true, "", true, false, false, false, false, false},
        {true, "", true, false, false, true, false, true},
        {true, "_JITSI", true, false, false, false, false, false},
        {true, "_jitsi", true, false, false, true, false, true},
        {true, "Other", true, false, false, false, false, true},
    };
    std::set<std::string> participants;
    bool adHoc = false;
    ClinicConferenceHooks hooks = ClinicConferenceHooks::Get();
    hooks.participantAccounts = [&] { return participants; };
    hooks.isAdHocMeeting = [&] { return adHoc; };
    ClinicConferenceHooks::Set(hooks);
    for (const Case& c : cases) {
        inMeeting = c.inMeeting;
        adHoc = c.adHoc;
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
    // A platform that lists the patient with capitals: the meeting knows the account from its
    // JID, lower-cased. The patient there is no group call; the one not there still is.
    const struct {
        bool patientInMeeting;
        bool warn;
    } listedWithCapitals[] = {{true, false}, {false, true}};
    inMeeting = true;
    adHoc = false;
    for (const auto& c : listedWithCapitals) {
        participants = c.patientInMeeting ? std::set<std::string>{"pa+pat1"} : std::set<std::string>{"pa+pat9"};
        Clinic::Visit visit;
        visit.member->zumiid = "PA+Pat1";
        visit.meeting = std::make_shared<Clinic::Meeting>();
        visit.meeting->meeting_id = "own";
        visit.show_warning_for_group_call = true;
        EXPECT_EQ(c.warn, ShouldWarnGroupCall(visit)) << "patient in the meeting: " << c.patientInMeeting;
    }
}

// A visit the platform tags: calls to its patient carry the tag until its time-out, and the
// visit meeting's join information reaches the conference before the provider joins it. A visit
// without the record takes an older tag away.
TEST_F(ClinicCalls, AVisitsTagGoesWithTheCallAndItsMeetingsJoinInformationReachesTheConference) {
    struct JoinInfo {
        std::string room, chat, url;
        bool hidden;
    };
    std::vector<JoinInfo> infos;
    ClinicConferenceHooks hooks = ClinicConferenceHooks::Get();
    hooks.setVisitMeetingInfo = [&](const std::string& room, const std::string& chat, const std::string& url,
                                    bool hidden) {
        std::lock_guard<std::mutex> g(lock);
        infos.push_back({room, chat, url, hidden});
    };
    ClinicConferenceHooks::Set(hooks);
    const Json::Int64 later = static_cast<Json::Int64>(::time(nullptr)) + 600;
    Json::Value tagged = Visit("v3", "pa+pat3", "MeetY_jitsi");
    tagged["meeting"]["visit_chat_room"] = "pa+v3_visit_chat@conference.host";
    tagged["zm"]["tag"] = "TAG-3";
    tagged["zm"]["tag_timeout"] = later;
    tagged["zm"]["meeting"]["override_url"] = "https://clinic.example/join/v3";
    pa.AddVisit(tagged);
    Json::Value plain = Visit("v4", "pa+pat4", "MeetZ_jitsi");
    plain["zm"]["tag"] = "TAG-4";
    pa.AddVisit(plain);
    ClinicAPI::fetchVisits("pa");

    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+pat3", "host"), ""));
    service->drainCallQueue();
    EXPECT_EQ(webapi::getUsernameTag("pa+pat3"), "TAG-3");
    {
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0].room, ConferenceRoomJidForMeeting("MeetY_jitsi"));
        EXPECT_EQ(infos[0].room.rfind("meety_jitsi@", 0), 0u) << infos[0].room;
        EXPECT_EQ(infos[0].chat, "pa+v3_visit_chat@conference.host");
        EXPECT_EQ(infos[0].url, "https://clinic.example/join/v3");
        EXPECT_FALSE(infos[0].hidden);
    }
    // A tag without other join information leaves the conference's alone; so does a call made
    // from inside a meeting, whose own information stays.
    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+pat4", "host"), ""));
    inMeeting = true;
    EXPECT_FALSE(service->handleCallVisit(UIDBare("pa+pat3", "host"), ""));
    service->drainCallQueue();
    EXPECT_EQ(webapi::getUsernameTag("pa+pat4"), "TAG-4");
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(infos.size(), 1u);
    }
    // The visit without a tag record takes the older tag of its patient away.
    webapi::setUsernameTag("pa+pat1", "OLD", 0);
    EXPECT_TRUE(service->handleCallVisit(UIDBare("pa+pat1", "host"), ""));
    EXPECT_EQ(webapi::getUsernameTag("pa+pat1"), "");
}

// Moving a patient whose zumi is too old to follow a move: the provider is warned once and the
// patient's zumi is told why the call may fail. The resources come from the address book, or,
// when it knows none, from a presence query's answers. A current client, a plain or foreign
// resource, and a client that answers nothing are moved without a warning.
TEST_F(ClinicCalls, APatientsClientTooOldToFollowTheMoveWarnsTheProviderOnce) {
    EquipmentDescription current;
    current.capabilities1 = kZumiLocalCapabilities;
    current.capabilities2 = kZumiLocalCapabilities2;
    current.flags = kZumiLocalEquipmentFlags;
    EquipmentRecord record;
    const auto description = current.Bytes();
    std::copy(description.begin(), description.end(), record.bytes.begin() + 2);
    const std::string now = "zumi-" + Base64Encode(record.bytes.data(), record.bytes.size());
    const std::string old = EquipmentResource::FixedDesktop();
    struct Case {
        const char* patient;
        std::vector<std::string> known, answers;
        bool warns;
    };
    const Case cases[] = {
        {"pa+c1", {now}, {}, false},
        {"pa+c2", {"zumi-desktop", "phone-7", "zumiweb-x"}, {}, false},
        {"pa+c3", {}, {now, ""}, false},
        {"pa+c4", {}, {}, false},
        {"pa+c5", {now, old}, {}, true},
        {"pa+c6", {}, {old, "web", old}, true},
    };
    for (const Case& c : cases) pa.AddVisit(Visit(std::string("v-") + c.patient, c.patient, "MeetC_jitsi"));
    ClinicAPI::fetchVisits("pa");
    std::map<std::string, std::vector<std::string>> known, answers;
    std::vector<std::string> chats;
    std::set<std::string> asked;
    ClinicConferenceHooks hooks = ClinicConferenceHooks::Get();
    hooks.moveUserToRoom = [](const UIDBare&, const std::string&) {};
    hooks.setAffiliation = [](const std::string&, bool, const std::string&) {};
    hooks.contactResources = [&](const std::string& account, const std::string& server) {
        EXPECT_EQ(server, "host");
        return known[account];
    };
    hooks.presenceQuery = [&](const UIDBare& who, std::function<void(const std::string&, int)> answer) {
        asked.insert(who.account_name());
        for (const auto& resource : answers[who.account_name()]) answer(resource, 1);
        return true;
    };
    hooks.sendChat = [&](const UIDBare& to, const std::string& subject, const std::string& body) {
        std::lock_guard<std::mutex> g(lock);
        chats.push_back(to.account_name() + "|" + subject + "|" + body);
    };
    ClinicConferenceHooks::Set(hooks);
    inMeeting = true;
    const std::string told = "|updateneeded|A provider has attempted to call you. You may not successfully receive the "
                             "call because you are using an old application version.";
    size_t warnings = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patient);
        known[c.patient] = c.known;
        answers[c.patient] = c.answers;
        EXPECT_FALSE(service->handleCallVisit(UIDBare(c.patient, "host"), ""));
        EXPECT_EQ(asked.count(c.patient), c.known.empty() ? 1u : 0u);
        std::lock_guard<std::mutex> g(lock);
        const auto toThem = std::count(chats.begin(), chats.end(), c.patient + told);
        EXPECT_EQ(toThem, c.warns ? 1 : 0);
        warnings += c.warns ? 1 : 0;
    }
    const std::string warning = "Pat Ient is running too old of an application version and may not be able to join your call.";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const auto shown = Messages();
            return static_cast<size_t>(std::count(shown.begin(), shown.end(), warning)) >= warnings;
        },
        20s, 5ms));
    const auto shown = Messages();
    EXPECT_EQ(static_cast<size_t>(std::count(shown.begin(), shown.end(), warning)), warnings);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(chats.size(), warnings);
}

}  // namespace
}  // namespace clinictest
