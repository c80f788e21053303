// Breakout rooms against a running conference service: the component's layouts turned into
// the least series of notifications, the rooms' numbers and names, the locally built main
// room, and what is left out (another conference's layout, the hidden domain's accounts).
#include <gtest/gtest.h>
#include <cctype>
#include <chrono>
#include <mutex>

#include <gloox/jid.h>

#include <json/reader.h>
#include <json/value.h>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "support/WaitUntil.h"

namespace {

constexpr char kDomain[] = "zumi.example";
constexpr char kMain[] = "1766_abc_jitsi@conference.zumi.example";

struct Recorder : BreakoutRoomsObserverInterface {
    std::vector<std::string> calls;
    void OnAddRoom(const std::string& jid, const std::string& name, bool main) override {
        calls.push_back("addRoom " + jid + " '" + name + "'" + (main ? " main" : ""));
    }
    void OnRemoveRoom(const std::string& jid) override { calls.push_back("removeRoom " + jid); }
    void OnAddParticipantToRoom(const std::string& pjid, const std::string& name, const BreakoutRoomsParticipantInfo_t&,
                                const std::string& role, const std::string& room) override {
        calls.push_back("add " + pjid + " " + name + " " + role + " " + room);
    }
    void OnRemoveParticipantFromRoom(const std::string& pjid, const std::string& room) override {
        calls.push_back("remove " + pjid + " " + room);
    }
    void OnUpdateParticipant(const std::string& pjid, const std::string& name, const BreakoutRoomsParticipantInfo_t&,
                             const std::string& role, const std::string& room) override {
        calls.push_back("update " + pjid + " " + name + " " + role + " " + room);
    }
    void OnClearEverything() override { calls.push_back("clear"); }
    std::vector<std::string> Take() { return std::exchange(calls, {}); }
};

// One room of a layout: its name and participants (address, role).
struct RoomRow {
    std::string jid, name;
    bool main = false;
    std::vector<std::pair<std::string, std::string>> participants;
};

BreakoutRoomsMap Layout(const std::vector<RoomRow>& rows) {
    BreakoutRoomsMap rooms;
    for (const RoomRow& row : rows) {
        auto room = std::make_shared<BreakoutRoomsRoomInfo_t>();
        room->jid = row.jid;
        room->name = row.name;
        room->isMainRoom = row.main;
        room->id = row.jid.substr(0, row.jid.find('@'));
        for (const auto& [jid, role] : row.participants) {
            auto p = std::make_shared<BreakoutRoomsParticipantInfo_t>();
            p->jid = jid;
            p->role = role;
            p->displayName = jid.substr(0, jid.find('@'));
            p->uid = row.jid + "/" + p->displayName;
            room->participants[jid] = p;
        }
        rooms[row.jid] = room;
    }
    return rooms;
}

std::string Room(int n) { return "1766_abc_br" + std::to_string(n) + "_jitsi@conference.zumi.example"; }
std::string Name(int n) { return "Breakout room #" + std::to_string(n); }

class BreakoutRoomsTest : public ::testing::Test {
protected:
    void SetUp() override {
        UID::SetMyself(me);
        ZumiStartJitsiMeetService();
        conference = ZumiService<ZumiJitsiMeetService>::Instance();
        ZumiStartBreakoutRooms();
        rooms = ZumiService<ZumiBreakoutRooms>::Instance();
        ASSERT_TRUE(conference && rooms);
        rooms->Init();
        rooms->Init();  // discovery may list the component more than once
        rooms->AddObserver(observer);
        // The join's storing step: the conference room is held.
        conference->p_StoreConference(kMain, "mynick");
    }
    void TearDown() override {
        if (rooms) rooms->StopService();
        if (conference) conference->StopService();
        UID::SetMyself(UID());
    }
    void AddConferenceParticipant(const UID& uid, const std::string& nick, int32_t role) {
        ZumiJitsiParticipant p;
        p.uid = uid;
        p.realJid = uid.jid()->full();
        p.nick = nick;
        p.displayNick = uid.username();
        p.role = role;
        conference->p_StoreParticipant(p);
        conference->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({uid}); });
    }

    const UID me{"alice", kDomain, "ra"};
    const std::string a = "alice@zumi.example/ra", b = "bob@zumi.example/rb", c = "carol@zumi.example/rc";
    std::shared_ptr<Recorder> observer = std::make_shared<Recorder>();
    std::shared_ptr<ZumiJitsiMeetService> conference;
    std::shared_ptr<ZumiBreakoutRooms> rooms;
};

TEST_F(BreakoutRoomsTest, LayoutsBecomeTheLeastSeriesOfNotifications) {
    // A layout of another conference changes nothing.
    rooms->UpdateBreakoutRoomsState(Layout({{Room(9), "other", true, {{b, "moderator"}}}}));
    EXPECT_TRUE(observer->Take().empty());
    EXPECT_FALSE(rooms->HasBreakoutRoomsState());

    const auto first = Layout({{kMain, "", true, {{a, "moderator"}, {b, "participant"}}},
                               {Room(2), Name(2), false, {{c, "participant"}}}});
    struct Step {
        const char* what;
        BreakoutRoomsMap layout;
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps = {
        {"first layout", first,
         {"addRoom " + Room(2) + " '" + Name(2) + "'", "add " + c + " carol participant " + Room(2),
          "addRoom " + std::string(kMain) + " '' main", "add " + a + " alice moderator " + kMain,
          "add " + b + " bob participant " + kMain}},
        {"the same layout again: updates only",
         Layout({{kMain, "", true, {{a, "moderator"}, {b, "participant"}}},
                 {Room(2), Name(2), false, {{c, "participant"}}}}),
         {"update " + c + " carol participant " + Room(2), "update " + a + " alice moderator " + kMain,
          "update " + b + " bob participant " + kMain}},
        {"carol back in the main room, room 2 gone: removals first",
         Layout({{kMain, "", true, {{a, "moderator"}, {b, "participant"}, {c, "participant"}}}}),
         {"removeRoom " + Room(2), "update " + a + " alice moderator " + kMain,
          "update " + b + " bob participant " + kMain, "add " + c + " carol participant " + kMain}},
        {"bob moves to room 3",
         Layout({{kMain, "", true, {{a, "moderator"}, {c, "participant"}}},
                 {Room(3), Name(3), false, {{b, "participant"}}}}),
         {"remove " + b + " " + kMain, "addRoom " + Room(3) + " '" + Name(3) + "'",
          "add " + b + " bob participant " + Room(3), "update " + a + " alice moderator " + kMain,
          "update " + c + " carol participant " + kMain}},
    };
    for (const Step& step : steps) {
        rooms->UpdateBreakoutRoomsState(step.layout);
        EXPECT_EQ(observer->Take(), step.expected) << step.what;
    }
    EXPECT_TRUE(rooms->HasBreakoutRoomsState());
    EXPECT_EQ(rooms->GetMainRoomJid(), kMain);
    EXPECT_EQ(rooms->GetRoomName(Room(3)), Name(3));
    EXPECT_EQ(rooms->GetRoomName(kMain), "Main Room");
    EXPECT_EQ(rooms->GetRoomName(Room(2)), "");
    EXPECT_EQ(rooms->GetRoomParticipants(kMain), (std::vector<std::string>{a, c}));
    EXPECT_TRUE(rooms->IsUserModerator(a));
    EXPECT_FALSE(rooms->IsUserModerator(b));
    EXPECT_FALSE(rooms->IsUserModerator("alice@zumi.example"));  // the exact full address only
    // Counted by notifications: carol left with room 2 without one of her own.
    EXPECT_EQ(rooms->GetParticipantCount(), 4);
}

TEST_F(BreakoutRoomsTest, RoomNumbersComeAfterTheLargestInUse) {
    struct Case {
        const char* what;
        std::vector<RoomRow> layout;
        std::string next;
    };
    const std::vector<Case> cases = {
        {"none in use", {{kMain, "", true, {}}}, Name(1)},
        {"rooms 2 and 5", {{kMain, "", true, {}}, {Room(2), Name(2), false, {}}, {Room(5), Name(5), false, {}}},
         Name(6)},
        // 6 was handed out above and is still reserved; 5 returns to the pool.
        {"room 5 removed", {{kMain, "", true, {}}, {Room(2), Name(2), false, {}}}, Name(7)},
        // The number is read after the pattern wherever it stands; without digits nothing is
        // recorded and the rest of the layout is applied.
        {"pattern later in the name, and one without digits",
         {{kMain, "", true, {}},
          {Room(2), Name(2), false, {}},
          {Room(11), "Team Breakout room #11", false, {}},
          {Room(12), "Breakout room #", false, {{b, "participant"}}}},
         Name(12)},
    };
    for (const Case& c : cases) {
        rooms->UpdateBreakoutRoomsState(Layout(c.layout));
        EXPECT_EQ(rooms->GetNextRoomName(), c.next) << c.what;
    }
    EXPECT_EQ(rooms->GetRoomParticipants(Room(12)), std::vector<std::string>{b});
    EXPECT_EQ(ZumiBreakoutRooms::RoomNumberIn("xx Breakout room #34b", "Breakout room"), 34);
    EXPECT_EQ(ZumiBreakoutRooms::RoomNumberIn("Breakout room #", "Breakout room"), std::nullopt);
    EXPECT_EQ(ZumiBreakoutRooms::RoomNumberIn("Breakout room 3", "Breakout room"), std::nullopt);
    // All numbers return on a reset.
    rooms->Reset();
    EXPECT_EQ(rooms->GetNextRoomName(), Name(1));
}

TEST_F(BreakoutRoomsTest, HiddenDomainAccountsNeverReachObservers) {
    const std::string json = std::string(R"({"type":"BREAKOUT_ROOMS","event":"UPDATE","roomCounter":1,"rooms":{)") +
                             R"("main":{"isMainRoom":true,"id":"main","jid":")" + kMain + R"(","name":"",)" +
                             R"("participants":{"x":{"jid":")" + b + R"(","role":"participant","displayName":"bob"},)" +
                             R"("y":{"jid":"rec@)" + zumi::constants::kBuiltInHiddenDomain +
                             R"(/r","role":"participant","displayName":"rec"}}}}})";
    Json::Value value;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(json, value));
    const auto update = BreakoutRoomsUpdate_t::Parse(value, conference->GetHiddenDomain(), 10);
    ASSERT_TRUE(update.has_value());
    rooms->UpdateBreakoutRoomsState(update->rooms);
    EXPECT_EQ(observer->Take(), (std::vector<std::string>{"addRoom " + std::string(kMain) + " '' main",
                                                          "add " + b + " bob participant " + kMain}));
}

// A domain's letter case does not count: the hidden domain as the server names it in capitals,
// or its account's address written so, still keeps the account from every observer; bob, on
// our own domain, stays listed beside it.
TEST_F(BreakoutRoomsTest, TheHiddenDomainHidesWhateverCaseItIsWrittenIn) {
    const auto upper = [](std::string text) {
        for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string hidden = zumi::constants::kBuiltInHiddenDomain;
    struct Row {
        std::string delivered, written;
    } const rows[] = {
        {hidden, hidden},  // control
        {upper(hidden), hidden},
        {hidden, upper(hidden)},
        {upper(hidden), upper(hidden)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delivered + " / " + row.written);
        ServerParameters::Deliver("ZumiJitsiMeetService.hiddenDomain", Json::Value(row.delivered));
        const std::string json =
            std::string(R"({"type":"BREAKOUT_ROOMS","event":"UPDATE","roomCounter":1,"rooms":{)") +
            R"("main":{"isMainRoom":true,"id":"main","jid":")" + kMain + R"(","name":"",)" +
            R"("participants":{"x":{"jid":")" + b + R"(","role":"participant","displayName":"bob"},)" +
            R"("y":{"jid":"rec@)" + row.written + R"(/r","role":"participant","displayName":"rec"}}}}})";
        Json::Value value;
        Json::Reader reader;
        ASSERT_TRUE(reader.parse(json, value));
        const auto update = BreakoutRoomsUpdate_t::Parse(value, conference->GetHiddenDomain(), 10);
        ServerParameters::Deliver("ZumiJitsiMeetService.hiddenDomain", Json::Value(""));
        ASSERT_TRUE(update.has_value());
        rooms->Reset();
        observer->Take();
        rooms->UpdateBreakoutRoomsState(update->rooms);
        EXPECT_EQ(observer->Take(), (std::vector<std::string>{"addRoom " + std::string(kMain) + " '' main",
                                                              "add " + b + " bob participant " + kMain}));
    }
}

// The own arrival in a room ends a move however the component writes the own account and
// domain (their case does not count); an address that differs in the device's resource, whose
// case does count, is another device of the account and leaves the move pending.
TEST_F(BreakoutRoomsTest, TheOwnArrivalEndsAMoveWhateverCaseTheAddressIsWrittenIn) {
    struct Row {
        std::string listed;
        bool arrived;
    } const rows[] = {
        {a, true},  // control
        {"Alice@ZUMI.Example/ra", true},
        {"alice@zumi.example/RA", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.listed);
        rooms->Reset();
        rooms->SetMoving(true);
        const std::string json =
            std::string(R"({"type":"BREAKOUT_ROOMS","event":"UPDATE","roomCounter":1,"rooms":{)") +
            R"("main":{"isMainRoom":true,"id":"main","jid":")" + kMain + R"(","name":"",)" +
            R"("participants":{"x":{"jid":")" + row.listed + R"(","role":"moderator","displayName":"alice"}}}}})";
        Json::Value value;
        Json::Reader reader;
        ASSERT_TRUE(reader.parse(json, value));
        const auto update = BreakoutRoomsUpdate_t::Parse(value, conference->GetHiddenDomain(), 10);
        ASSERT_TRUE(update.has_value());
        rooms->UpdateBreakoutRoomsState(update->rooms);
        EXPECT_EQ(rooms->IsMoving(), !row.arrived);
    }
}

TEST_F(BreakoutRoomsTest, WithoutTheComponentTheMainRoomFollowsTheConference) {
    const UID bob{"bob", kDomain, "rb"};
    AddConferenceParticipant(bob, "nb", ZUMI_ROLE_PARTICIPANT);
    // Registered twice, the conference observer makes the room once and adds bob once.
    EXPECT_EQ(observer->Take(), (std::vector<std::string>{"addRoom " + std::string(kMain) + " '' main",
                                                          "add " + b + " bob participant " + kMain}));
    conference->RaiseObservers([&](JitsiMeetObserverInterface& o) {
        o.OnUserAffiliationRoleChanged(bob, ZUMI_AFFILIATION_MEMBER, 0, ZUMI_ROLE_MODERATOR, ZUMI_ROLE_PARTICIPANT, "");
    });
    conference->RaiseObservers([&](JitsiMeetObserverInterface& o) {
        o.OnUserAffiliationRoleChanged(bob, ZUMI_AFFILIATION_INVALID, 0, ZUMI_ROLE_INVALID, ZUMI_ROLE_MODERATOR, "");
    });
    EXPECT_EQ(observer->Take(), std::vector<std::string>{"update " + b + " bob moderator " + kMain});
    EXPECT_TRUE(rooms->IsUserModerator(b));
    conference->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserLeft(bob); });
    EXPECT_EQ(observer->Take(), std::vector<std::string>{"remove " + b + " " + kMain});
    EXPECT_EQ(rooms->GetParticipantCount(), 0);

    // A fresh main room after a reset; the own user's arrival ends a move.
    rooms->Reset();
    EXPECT_EQ(observer->Take(), std::vector<std::string>{"clear"});
    rooms->SetMoving(true);
    AddConferenceParticipant(me, "mynick", ZUMI_ROLE_MODERATOR);
    // The own name is the one set for the conference or the own vCard's, neither known here.
    EXPECT_EQ(observer->Take(), (std::vector<std::string>{"addRoom " + std::string(kMain) + " '' main",
                                                          "add " + a + "  moderator " + kMain}));
    EXPECT_FALSE(rooms->IsMoving());

    // A new observer is brought up to date alone.
    auto late = std::make_shared<Recorder>();
    rooms->p_GetInitialBreakoutRoomsUpdate(late);
    EXPECT_EQ(late->Take(), (std::vector<std::string>{"addRoom " + std::string(kMain) + " '' main",
                                                      "add " + a + "  moderator " + kMain}));
    EXPECT_TRUE(observer->Take().empty());

    // Once stopped, the service is no longer called by the conference.
    rooms->StopService();
    rooms.reset();
    AddConferenceParticipant(UID("carol", kDomain, "rc"), "nc", ZUMI_ROLE_PARTICIPANT);
    EXPECT_TRUE(observer->Take().empty());
}

// Each participant added to a room of the joined conference completes a clinic move that waits
// for that account in the conference room, as the clinic sees it (the account, the room now
// joined); a participant who only leaves, or stays, completes nothing.
TEST_F(BreakoutRoomsTest, AParticipantAddedToARoomCompletesTheClinicsMoveOfThatAccount) {
    const XMPP::MeetingHooks before = XMPP::MeetingHooks::Get();
    auto lock = std::make_shared<std::mutex>();
    auto done = std::make_shared<std::vector<std::string>>();
    XMPP::MeetingHooks hooks = before;
    hooks.completeMoveRequest = [lock, done](const std::string& account, const std::string& room) {
        std::lock_guard g(*lock);
        done->push_back(account + " " + room);
    };
    XMPP::MeetingHooks::Set(hooks);
    const auto completed = [&] {
        std::lock_guard g(*lock);
        return *done;
    };
    rooms->UpdateBreakoutRoomsState(Layout({{kMain, "", true, {{a, "moderator"}, {b, "participant"}}}}));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return completed().size() >= 2; }, std::chrono::seconds(20)));
    // bob stays, alice leaves, carol comes.
    rooms->UpdateBreakoutRoomsState(Layout({{kMain, "", true, {{b, "participant"}, {c, "participant"}}}}));
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return completed().size() >= 3; }, std::chrono::seconds(20)));
    const std::string main = kMain;
    EXPECT_EQ(completed(), (std::vector<std::string>{"alice " + main, "bob " + main, "carol " + main}));
    XMPP::MeetingHooks::Set(before);
}

}  // namespace
