// The meeting history on a meeting of the test's own: which records and events each run of
// participant state changes leaves in the account's database.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>

#include "ApplicationLayer/MeetingHistory/ZumiMeetingHistory.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using Types = ZumiMeetingTypes;
using CallInfo = ZumiMeetingHistoryEnvironment::CallInfo;

class VirtualMeeting : public ZumiMeetingHistoryEnvironment {
public:
    UID LocalUser() override { return self; }
    int AddMeetingStateCallback(StateCallback c) override {
        std::lock_guard g(lock);
        callback = std::move(c);
        return 7;
    }
    void RemoveMeetingStateCallback(int) override {
        std::lock_guard g(lock);
        callback = nullptr;
    }
    bool IsInMeeting() override { return inMeeting; }
    std::string GetMeetingName() override {
        std::lock_guard g(lock);
        return room.substr(0, room.find('@'));
    }
    std::string GetCurrentMeetingId() override {
        std::lock_guard g(lock);
        return room;
    }
    bool HasBreakoutRoom(const std::string& jid) override {
        std::lock_guard g(lock);
        return std::find(breakouts.begin(), breakouts.end(), jid) != breakouts.end();
    }
    bool HasBridgeConnection(const UID& uid) override {
        std::lock_guard g(lock);
        return bridge.count(uid) > 0;
    }
    bool AllUsersOfAccountEnded(const std::string& account) override {
        std::lock_guard g(lock);
        for (const auto& [uid, running] : states)
            if (uid.account_name() == account && running) return false;
        return true;
    }
    std::optional<CallInfo> GetCall(const UID& uid) override {
        std::lock_guard g(lock);
        auto found = calls.find(uid);
        return found == calls.end() ? std::nullopt : std::optional<CallInfo>(found->second);
    }
    std::string GetDisplayNick(const UID& uid) override {
        std::lock_guard g(lock);
        auto found = nicks.find(uid);
        return found == nicks.end() ? std::string() : found->second;
    }

    void FollowTranscriber(std::function<void()> joined) override {
        std::lock_guard g(lock);
        transcriberJoined = std::move(joined);
    }
    // The conference's transcriber comes into the room, as the conference tells it.
    void TranscriberArrives() {
        std::function<void()> joined;
        {
            std::lock_guard g(lock);
            joined = transcriberJoined;
        }
        ASSERT_TRUE(joined) << "the history follows the transcriber";
        joined();
    }

    // A participant's change as the meeting reports it; `running` is what the meeting then holds.
    void Change(const UID& uid, int newState, int oldState, int reason = 0) {
        {
            std::lock_guard g(lock);
            states[uid] = newState != Types::MEETING_ENDED;
        }
        StateCallback c;
        MeetingInfo at;
        {
            std::lock_guard g(lock);
            c = callback;
            at = {inMeeting, room.substr(0, room.find('@')), room};
        }
        ASSERT_TRUE(c);
        c(uid, {newState, oldState, reason, 0}, at);
    }

    std::mutex lock;
    StateCallback callback;
    std::function<void()> transcriberJoined;
    UID self = UID("alice", "example.test", "desk");
    std::atomic<bool> inMeeting{true};
    std::string room = "room1@conference.example.test";
    std::vector<std::string> breakouts;
    std::set<UID> bridge;
    std::map<UID, bool> states;
    std::map<UID, CallInfo> calls;
    std::map<UID, std::string> nicks;
};

class MeetingHistoryService : public ::testing::Test {
protected:
    void SetUp() override {
        db = dbtest::StartOpen();
        meeting = std::make_shared<VirtualMeeting>();
        ZumiMeetingHistory::StartService(std::shared_ptr<ZumiMeetingHistoryEnvironment>(meeting));
        history = ZumiMeetingHistory::Instance();
        history->InitObserver();
    }
    void TearDown() override {
        history->StopService();
        history.reset();
        dbtest::Stop();
    }
    // One change, handled: the meeting's state moves on only after the history has read it.
    void Change(const UID& uid, int newState, int oldState, int reason = 0) {
        meeting->Change(uid, newState, oldState, reason);
        Drain();
    }
    void Drain() {
        std::promise<void> done;
        history->Post([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    // Every stored event as "meeting:name:TYPE", records oldest first, each record's events in order.
    std::vector<std::string> Stored() {
        std::vector<std::string> out;
        auto records = db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100);
        std::reverse(records.begin(), records.end());
        for (const auto& r : records) {
            std::vector<std::pair<uint64_t, std::string>> events;
            for (const auto& [name, p] : r->GetParticipants())
                for (const auto& e : p->GetEvents())
                    events.emplace_back(e->timestamp, r->GetMeetingId() + ":" + name + ":" + MeetingEventTypeName(e->type));
            for (const auto& [number, p] : r->GetPhoneParticipants())
                for (const auto& e : p->GetEvents())
                    events.emplace_back(e->timestamp, r->GetMeetingId() + ":" + number + ":" + MeetingEventTypeName(e->type));
            if (auto t = r->GetTranscriber())
                for (const auto& e : t->GetEvents()) events.emplace_back(e->timestamp, r->GetMeetingId() + ":transcriber");
            std::stable_sort(events.begin(), events.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [t, text] : events) out.push_back(text);
        }
        return out;
    }
    // Waits for the history's queue, then for its background writes.
    void ExpectStored(const std::vector<std::string>& expected) {
        Drain();
        std::vector<std::string> got;
        const bool reached = zumi_test::WaitUntil([&] {
            got = Stored();
            std::vector<std::string> a = got, b = expected;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            return a == b;
        });
        EXPECT_TRUE(reached) << ::testing::PrintToString(got);
    }

    dbtest::Sandbox sandbox;
    std::shared_ptr<DatabaseService> db;
    std::shared_ptr<VirtualMeeting> meeting;
    std::shared_ptr<ZumiMeetingHistory> history;
    const UID bob = UID("bob", "example.test", "laptop");
    const UID bobPhone = UID("bob", "example.test", "phone");
    const UID carol = UID("carol", "example.test", "desk");
};

constexpr int R = Types::MEETING_RUNNING, E = Types::MEETING_ENDED, C = Types::MEETING_CONNECTING;

TEST_F(MeetingHistoryService, BridgeParticipantJoinsOnceUntilItLeaves) {
    meeting->bridge = {bob};
    Change(bob, R, C);
    Change(bob, R, R);
    Change(bob, E, R);
    Change(bob, R, E);
    ExpectStored({"room1:bob:JOIN_EVENT", "room1:bob:LEAVE_EVENT", "room1:bob:JOIN_EVENT"});
}

TEST_F(MeetingHistoryService, TwoAddressesOfOneAccountLeaveWithTheLast) {
    meeting->bridge = {bob, bobPhone};
    Change(bob, R, C);
    Change(bobPhone, R, C);
    Change(bob, E, R);
    ExpectStored({"room1:bob:JOIN_EVENT"});
    Change(bobPhone, E, R);
    ExpectStored({"room1:bob:JOIN_EVENT", "room1:bob:LEAVE_EVENT"});
}

struct EndCase {
    const char* what;
    int reason;
    int oldState;
    CallInfo call;
    std::vector<std::string> stored;
};

TEST_F(MeetingHistoryService, EachEndReason) {
    const CallInfo incoming{false, false, "s1"}, outgoing{false, true, "s1"};
    const EndCase cases[] = {
        {"incoming rang, hung up here", Types::LEFT_LOCAL_HANGUP, C, incoming, {"s1:bob:INCOMING_CALL_REJECTED_EVENT"}},
        {"incoming rang, caller hung up", Types::LEFT_REMOTE_HANGUP, C, incoming, {"s1:bob:INCOMING_CALL_MISSED_EVENT"}},
        {"incoming refused here", Types::LEFT_LOCAL_REJECT, C, incoming, {"s1:bob:INCOMING_CALL_MISSED_EVENT"}},
        {"incoming not answered", Types::LEFT_LOCAL_MISSED, C, incoming, {"s1:bob:INCOMING_CALL_MISSED_EVENT"}},
        {"cancelled here", Types::LEFT_LOCAL_CANCEL, C, outgoing, {}},
        {"cancelled there", Types::LEFT_REMOTE_CANCEL, C, incoming, {}},
        {"outgoing refused", Types::LEFT_REMOTE_REJECT, C, outgoing, {"room1:bob:OUTGOING_CALL_MISSED_EVENT"}},
        {"outgoing not answered", Types::LEFT_REMOTE_MISSED, C, outgoing, {"room1:bob:OUTGOING_CALL_MISSED_EVENT"}},
        {"outgoing hung up before an answer", Types::LEFT_LOCAL_HANGUP, C, outgoing,
         {"room1:bob:OUTGOING_CALL_MISSED_EVENT"}},
        {"kicked", Types::LEFT_KICKED, R, incoming, {"room1:bob:LEAVE_EVENT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& r : db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100))
            db->DeleteMeetingRecord(r->GetId());
        meeting->calls[bob] = c.call;
        // The local user's own end closes the meeting, so each case starts clean.
        Change(meeting->self, E, R);
        Change(bob, E, c.oldState, c.reason);
        ExpectStored(c.stored);
    }
}

// A call taken into a meeting on the bridge runs by the bridge: when the user leaves, the
// bridge goes first and the call ends from the state it was left in, after the user's own end
// or before it. It ends as a leave, in either direction, not as a missed or refused call (and
// the meeting's record ends with it); a later call that only rings is missed all the same.
TEST_F(MeetingHistoryService, ACallThatRanEndsAsALeaveWhateverStateItEndsFrom) {
    const CallInfo incoming{false, false, "s1"}, outgoing{true, true, "s1"};
    struct Row {
        const char* what;
        CallInfo call;
        int reason;
        bool localEndFirst;
        std::vector<std::string> stored;
    };
    const Row rows[] = {
        {"taken, the user leaves first", incoming, Types::LEFT_REMOTE_HANGUP, true, {"room1:bob:INCOMING_CALL_ACCEPTED"}},
        {"taken, the caller's end first", incoming, Types::LEFT_LOCAL_HANGUP, false,
         {"room1:bob:INCOMING_CALL_ACCEPTED", "room1:bob:LEAVE_EVENT"}},
        {"placed and answered", outgoing, Types::LEFT_REMOTE_HANGUP, false,
         {"room1:bob:OUTGOING_CALL_ACCEPTED", "room1:bob:LEAVE_EVENT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& r : db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100))
            db->DeleteMeetingRecord(r->GetId());
        meeting->calls[bob] = row.call;
        // The local user's own end closes the meeting, so each row starts clean.
        Change(meeting->self, E, R);
        meeting->inMeeting = true;
        Change(bob, Types::MEETING_RINGING, Types::MEETING_STARTING);
        Change(bob, R, Types::MEETING_RINGING);
        Change(bob, C, R);
        if (row.localEndFirst) {
            meeting->inMeeting = false;
            Change(meeting->self, E, R);
        }
        Change(bob, E, C, row.reason);
        if (!row.localEndFirst) Change(meeting->self, E, R);
        ExpectStored(row.stored);
    }
    // Control: the next call rings unanswered and is missed.
    for (const auto& r : db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100))
        db->DeleteMeetingRecord(r->GetId());
    meeting->calls[bob] = incoming;
    meeting->inMeeting = true;
    Change(bob, Types::MEETING_RINGING, E);
    Change(bob, E, Types::MEETING_RINGING, Types::LEFT_REMOTE_HANGUP);
    ExpectStored({"s1:bob:INCOMING_CALL_MISSED_EVENT"});
}

// A short call is over, and its meeting with it, before the history's queue gets to the changes
// made while it rang: they still go to that meeting's record.
TEST_F(MeetingHistoryService, ChangesOfAMeetingThatEndedBeforeTheQueueGotToThemAreLogged) {
    meeting->calls[bob] = {true, true, "s1"};
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    history->Post([held] { held.wait(); });
    meeting->Change(bob, C, Types::MEETING_STARTING);
    meeting->inMeeting = false;
    meeting->Change(bob, E, C, Types::LEFT_REMOTE_REJECT);
    meeting->Change(meeting->self, E, R);
    release.set_value();
    ExpectStored({"room1:bob:OUTGOING_CALL_MISSED_EVENT"});
}

TEST_F(MeetingHistoryService, AcceptedCallsByDirection) {
    meeting->calls[bob] = {true, false, ""};
    meeting->calls[carol] = {false, false, ""};
    Change(bob, R, C);
    Change(carol, R, C);
    // Neither bridge nor call: an assertion, nothing logged.
    Change(UID("dave", "example.test", "x"), R, C);
    ExpectStored({"room1:bob:OUTGOING_CALL_ACCEPTED", "room1:carol:INCOMING_CALL_ACCEPTED"});
}

TEST_F(MeetingHistoryService, BreakoutMoveKeepsTheRecordAnotherMeetingStartsOne) {
    meeting->bridge = {bob, carol};
    Change(bob, R, C);
    meeting->room = "room1-b1@conference.example.test";
    meeting->breakouts = {"room1-b1_jitsi@conference.example.test"};
    Change(carol, R, C);
    ExpectStored({"room1:bob:JOIN_EVENT", "room1:carol:JOIN_EVENT"});
    meeting->room = "other@conference.example.test";
    meeting->breakouts.clear();
    Change(carol, E, R);
    // The new record starts with those already in.
    ExpectStored({"room1:bob:JOIN_EVENT", "room1:carol:JOIN_EVENT", "other:bob:JOIN_EVENT", "other:carol:JOIN_EVENT",
                  "other:carol:LEAVE_EVENT"});
}

TEST_F(MeetingHistoryService, PhoneParticipantWaitsForItsNick) {
    meeting->bridge = {bob};
    Change(bob, R, C);
    const UID phone("phonebridge", "example.test", "p1");
    Change(phone, R, C);
    Change(phone, E, R);
    ExpectStored({"room1:bob:JOIN_EVENT"});
    history->OnUserDisplayNickChanged(phone, "01144123456");
    ExpectStored({"room1:bob:JOIN_EVENT", "room1:+44123456:JOIN_EVENT", "room1:+44123456:LEAVE_EVENT"});
    // A known nick is used at once, unchanged when it does not start with 011.
    meeting->nicks[phone] = "5551234";
    Change(phone, R, E);
    ExpectStored({"room1:bob:JOIN_EVENT", "room1:+44123456:JOIN_EVENT", "room1:+44123456:LEAVE_EVENT",
                  "room1:5551234:JOIN_EVENT"});
}

TEST_F(MeetingHistoryService, MessagesOnlyWithARecordTranscriberOpensOne) {
    history->LogMeetingMessage("bob", "Bob", "dropped", 1);
    ExpectStored({});
    history->LogTranscriberJoined();
    history->LogMeetingMessage("bob", "Bob", "kept", 2);
    ExpectStored({"room1:transcriber"});
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        auto r = db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 10);
        return r.size() == 1 && r[0]->GetMessageCount() == 1 && r[0]->GetMessages()[0].Message == "kept";
    }));
}

// The conference's word that its transcriber came in is kept in the meeting's record, beside
// the participants' events; a meeting without it has none.
TEST_F(MeetingHistoryService, TheTranscribersArrivalIsKeptInTheMeetingsRecord) {
    meeting->bridge = {bob};
    Change(bob, R, C);
    ExpectStored({"room1:bob:JOIN_EVENT"});
    meeting->TranscriberArrives();
    ExpectStored({"room1:bob:JOIN_EVENT", "room1:transcriber"});
}

TEST_F(MeetingHistoryService, LocalEndClosesTheRecordAndForgetsStates) {
    meeting->bridge = {bob};
    Change(bob, R, C);
    Change(meeting->self, E, R);
    Change(bob, R, R);
    ExpectStored({"room1:bob:JOIN_EVENT", "room1:bob:JOIN_EVENT"});
    auto records = db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 10);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_GE(records[1]->GetEndTime(), records[1]->GetStartTime());
}

// A bridge meeting reports no end of the user's own: once the meeting is left, its record ends
// with the last participant who leaves, and a later join opens a new one. While the meeting
// runs, everybody leaving ends nothing.
TEST_F(MeetingHistoryService, LeftMeetingEndsWithItsLastParticipant) {
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "meeting left" : "meeting runs");
        for (const auto& r : db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 100))
            db->DeleteMeetingRecord(r->GetId());
        Change(meeting->self, E, R);
        meeting->inMeeting = true;
        meeting->bridge = {bob, carol};
        Change(bob, R, C);
        Change(carol, R, C);
        meeting->inMeeting = !left;
        Change(bob, E, R);
        Change(carol, E, R);
        meeting->inMeeting = true;
        Change(bob, R, C);
        ExpectStored({"room1:bob:JOIN_EVENT", "room1:carol:JOIN_EVENT", "room1:bob:LEAVE_EVENT",
                      "room1:carol:LEAVE_EVENT", "room1:bob:JOIN_EVENT"});
        EXPECT_EQ(db->GetMeetingRecordsBeforeTimestamp(std::numeric_limits<int64_t>::max(), 10).size(), left ? 2u : 1u);
    }
}

TEST(MeetingHistoryPhoneNumbers, Normalised) {
    EXPECT_EQ(ZumiMeetingHistory::NormalizePhoneNumber("01144123"), "+44123");
    EXPECT_EQ(ZumiMeetingHistory::NormalizePhoneNumber("011"), "+");
    EXPECT_EQ(ZumiMeetingHistory::NormalizePhoneNumber("4401123"), "4401123");
}

}  // namespace
