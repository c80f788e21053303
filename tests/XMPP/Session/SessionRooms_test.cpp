// Group chat rooms of a real session through Prosody with a MUC component that speaks room
// subscription: a room's life (create, rename, invite, destroy), the displayed room joined and
// left, who a room message is from, invitations and quitting; and, without a server, the
// occupant table and the limit on rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using XMPP::XmppGroupChatRoom;

// With `archives`, the accounts and the rooms keep archives (mam, muc_mam), the server tells
// its time, and a message to an absent user is only archived (no offline delivery).
// With `roomInvites`, a user subscribed by another is invited in the room's own name.
xmpprig::ProsodyOptions RoomServer(bool archives = false, bool roomInvites = false) {
    // Alice and bob are on each other's roster with subscription "both", while mallory and x_chat
    // are on nobody's, so they act as strangers in the invitation tests. In a Prosody
    // configuration the options written after a Component line belong to that component, so the
    // order of the entries in `components` matters: the Component line has to come first.
    xmpprig::ProsodyOptions options{
        .accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"mallory", "mallory-pw"}, {"x_chat", "x-pw"}},
        .modules = {"private", "test_rosters"},
        .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"},
        .components = {"Component \"conference.localhost\" \"muc\"",
                       archives ? "  modules_enabled = { \"test_mucsub\"; \"muc_mam\" }"
                                : "  modules_enabled = { \"test_mucsub\" }",
                       "  test_mucsub_create_rooms = true", "  muc_room_locking = false", "  muc_log_all_rooms = true"}};
    if (archives) {
        options.modules.insert(options.modules.end(), {"mam", "time"});
        options.globalConfig.push_back("modules_disabled = { \"s2s\"; \"admin_shell\"; \"offline\" }");
    }
    // Appended last, the option still falls under the Component line above and so applies to the
    // room service rather than to the host.
    if (roomInvites) options.components.push_back("  test_mucsub_room_invites = true");
    return options;
}

// One server, its settings and at most one signed-in session for a test. The room object is a
// process-wide instance, so what a test leaves in it would be met by the next one; the setup
// therefore clears it at both ends. Tests sign in through SignedIn(), act through the room
// instance, and watch the outcome in the log, in the pump's events or through other clients on the
// same server.
struct RoomSetup {
    explicit RoomSetup(bool archives = false, bool roomInvites = false)
        : server(RoomServer(archives, roomInvites)), settings(server) {
        // Rooms left by an earlier test in this process would otherwise count as subscribed before
        // this session has received its list.
        XmppGroupChatRoom::Instance().ResetRoomState();
    }
    // This body runs before the members are destroyed, so the group chat hooks are taken away and
    // the room state is cleared while the session may still be running; the pump, the session, the
    // settings and the server then go in that order. The meeting hooks are not touched here, so a
    // test that sets them clears them itself.
    ~RoomSetup() {
        XMPP::GroupChatHooks::Set({});
        XmppGroupChatRoom::Instance().ResetRoomState();
        // The sign-in test switches group chat off in the process-wide settings; put back here,
        // the switch does not reach the next test.
        ZumiRuntimeSettings::Instance().disableGroupChat = false;
    }
    // A signed-in session whose first room list has been taken in.
    XMPP::State& SignedIn(const std::string& user, const std::string& password) {
        // The session is kept in the setup and the pump is bound to it, so the reference returned
        // is good until End() or the end of the setup. The wait for the room list is an EXPECT
        // because googletest's ASSERT macros need a function that returns void; a sign-in without
        // a list is recorded as a failure and the test goes on.
        session = StartedSession(user, password);
        pump = std::make_unique<Pump>(*session);
        EXPECT_TRUE(log.WaitFor("XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=")) << log.Text();
        return *session;
    }
    // The pump was made from the session and goes first. References handed out by SignedIn()
    // dangle after this call.
    void End() {
        pump.reset();
        session.reset();
    }
    // The room's disco#info as another client sees it.
    std::unique_ptr<gloox::Tag> Info(xmpprig::XmppTestClient& client, const std::string& room) {
        // A new id for each request keeps a late answer to an earlier one from being taken for
        // this one, which matters where a test polls: info1, info2 and so on. The result is empty
        // when no answer came, so callers check it before reading.
        const std::string id = "info" + std::to_string(++ids);
        client.SendXml("<iq type='get' id='" + id + "' to='" + room +
                       "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
        return client.WaitForAnswer(id);
    }
    // Looks the room up in the session's own room table from inside WithClient(). It is false as
    // well when there is no table yet or the room is not in it, so false does not tell a room that
    // was left from one never entered.
    bool Joined(XMPP::State& session, const std::string& room) {
        bool joined = false;
        session.WithClient([&](XMPP::ZumiClient*) {
            XMPP::RoomTable* rooms = session.Rooms();
            XMPP::MucRoom* r = rooms ? rooms->Find(room) : nullptr;
            joined = r && r->joined();
        });
        return joined;
    }
    // A room of the client's own where occupants see each other's real addresses.
    // `client` joins (creating) `room` as `nick`, lets everyone see real addresses and has the
    // room invite `invitee`. False when the join was refused.
    bool InviteThroughRoom(xmpprig::XmppTestClient& client, const std::string& room, const std::string& nick,
                           const std::string& invitee) {
        // Join() gives the type of the presence that came back, and an entered occupant's presence
        // has none, so the empty string means success. The invitation goes to the room, which
        // passes it on to the invitee with the room as its sender; this is the mediated form of
        // the multi-user chat standard.
        if (Join(client, room, nick) != "") return false;
        WhoisAnyone(client, room);
        client.SendXml("<message to='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" +
                       invitee + "'/></x></message>");
        return true;
    }
    // Owners alone may configure a room, so `client` has to be the one whose joining created it.
    // Waiting for the result means the setting is in force before the caller's next step, such as
    // another occupant coming in or an invitation being sent.
    void WhoisAnyone(xmpprig::XmppTestClient& client, const std::string& room) {
        const std::string id = "cfg" + std::to_string(++ids);
        client.SendXml("<iq type='set' id='" + id + "' to='" + room + "'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                       "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>"
                       "http://jabber.org/protocol/muc#roomconfig</value></field><field var='muc#roomconfig_whois'>"
                       "<value>anyone</value></field></x></query></iq>");
        auto answer = client.WaitForAnswer(id);
        EXPECT_TRUE(answer && answer->findAttribute("type") == "result");
    }
    // A persistent members-only room of the signed-in user, configured, with `members` invited.
    // Its address, or "" (a failure is recorded) when it did not come up.
    std::string RoomWithMembers(const std::string& title, const std::vector<std::string>& members,
                                std::string* roomName = nullptr) {
        auto& rooms = XmppGroupChatRoom::Instance();
        const std::string name = rooms.CreatePersistentRoom(title);
        const std::string room = GroupChatRoomJid(name);
        // Two separate signs are needed: the room has appeared in the subscribed list, and the
        // server has accepted its configuration. Inviting after the first alone could reach a room
        // that is not yet configured.
        if (!WaitUntil([&] { return rooms.IsSubscribed(room); }) ||
            !log.WaitFor("handleMUCConfigResult: Room: " + name + " success: 1 operation: 4")) {
            // ASSERT cannot be used in a function that returns a string, so the failure is added
            // by hand and the empty address lets the caller stop with its own ASSERT.
            ADD_FAILURE() << "room " << title << " did not come up\n" << log.Text();
            return {};
        }
        // The invitations are sent but their effect is not awaited. Callers therefore repeat the
        // invited client's Join() until the members-only room lets it in.
        for (const auto& member : members) rooms.InviteToRoom(name, member);
        if (roomName) *roomName = name;
        return room;
    }
    // Waits for the room's presence about this very nick, so the presences of occupants already
    // inside are passed over. Returns "" when the client is in, "error" when the room refused, and
    // "none" when nothing came in time. A refusal changes nothing in the room, so the call can be
    // repeated.
    std::string Join(xmpprig::XmppTestClient& client, const std::string& room, const std::string& nick) {
        client.SendXml("<presence to='" + room + "/" + nick + "'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        auto answer = client.WaitFor([&](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("from") == room + "/" + nick;
        });
        return answer ? answer->findAttribute("type") : "none";
    }

    // The order of these members is the order of construction, and its reverse that of
    // destruction. The log comes first, so it takes in the server's start and outlives everything
    // that writes to it; the settings are built from the server and must follow it.
    zumi_test::LogCapture log;
    xmpprig::ProsodyServer server;
    SessionSettings settings;
    std::unique_ptr<XMPP::State> session;
    std::unique_ptr<Pump> pump;  // ends before the session
    int ids = 0;
};

// False also for an answer without a query element, so an error reads as "feature absent"; tests
// print the answer's XML to tell the two apart.
bool HasFeature(const gloox::Tag& answer, const std::string& feature) {
    const gloox::Tag* query = answer.findChild("query");
    if (!query) return false;
    for (const gloox::Tag* f : query->findChildren("feature"))
        if (f->findAttribute("var") == feature) return true;
    return false;
}

// The first identity's name is the room's title. An empty string can mean an unnamed room, an
// answer without an identity or one without a query.
std::string RoomTitle(const gloox::Tag& answer) {
    const gloox::Tag* query = answer.findChild("query");
    const gloox::Tag* identity = query ? query->findChild("identity") : nullptr;
    return identity ? identity->findAttribute("name") : "";
}

// Follows one room from creation to destruction, with bob as the outside witness: he sees the
// features and the title through service discovery, is refused before the invitation and admitted
// after it, and finds the room gone at the end. The steps build on each other, so their order
// cannot be changed.
TEST(SessionRooms, CreateRenameInviteAndDestroyARoom) {
    RoomSetup s;
    s.SignedIn("alice", "alice-pw");
    auto& rooms = XmppGroupChatRoom::Instance();
    const std::string name = rooms.CreatePersistentRoom("Team");
    ASSERT_EQ(name.size(), 36u);
    const std::string room = GroupChatRoomJid(name);
    ASSERT_TRUE(WaitUntil([&] { return rooms.IsSubscribed(room); })) << s.log.Text();
    ASSERT_TRUE(s.log.WaitFor("handleMUCConfigResult: Room: " + name + " success: 1 operation: 4")) << s.log.Text();

    xmpprig::XmppTestClient bob(s.server, "bob");
    auto info = s.Info(bob, room);
    ASSERT_TRUE(info);
    EXPECT_TRUE(HasFeature(*info, "muc_persistent")) << info->xml();
    EXPECT_TRUE(HasFeature(*info, "muc_membersonly")) << info->xml();
    EXPECT_EQ(RoomTitle(*info), "Team");

    rooms.SetRoomConfig(name, "Renamed");
    // SetRoomConfig() hands back no outcome here, so the title is asked for again and again until
    // it changes. `info` keeps the last answer, which is what the failure text prints.
    EXPECT_TRUE(WaitUntil([&] {
        info = s.Info(bob, room);
        return info && RoomTitle(*info) == "Renamed";
    })) << (info ? info->xml() : "no answer");

    // Not a member yet: the members-only room refuses bob.
    EXPECT_EQ(s.Join(bob, room, "bob"), "error");
    // The refusal just above is the control for this step: without it, bob's later entry would not
    // show that the invitation made him a member.
    rooms.InviteToRoom(name, "bob");
    auto invitation = bob.WaitFor([&](const gloox::Tag& t) {
        const gloox::Tag* x = t.findChild("x", "xmlns", "http://jabber.org/protocol/muc#user");
        return t.name() == "message" && t.findAttribute("from") == room && x && x->findChild("invite");
    });
    ASSERT_TRUE(invitation) << s.log.Text();
    // The message itself comes from the room; who invited is named in the invite element. That
    // address may carry a resource, so it is compared in its bare form.
    EXPECT_EQ(gloox::JID(invitation->findChild("x")->findChild("invite")->findAttribute("from")).bare(),
              "alice@localhost");
    EXPECT_EQ(s.Join(bob, room, "bob"), "") << "a member enters";

    rooms.DestroyRoom(name);
    // The question below must follow the server's answer to the destruction, or it could still
    // find the room there.
    ASSERT_TRUE(s.log.WaitFor("handleMUCConfigResult: Room: " + name + " success: 1 operation: 5")) << s.log.Text();
    info = s.Info(bob, room);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->findAttribute("type"), "error");
}

// Checks that occupancy follows the display: showing a subscribed room joins it, hiding it leaves
// it, and an unknown name is skipped. The second half checks the outcome callback of a join, with
// one room that admits alice and one that refuses her.
TEST(SessionRooms, OnlyTheDisplayedSubscribedRoomIsJoinedAndJoinsReportTheirOutcome) {
    RoomSetup s;
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    auto& rooms = XmppGroupChatRoom::Instance();
    const std::string a = rooms.CreatePersistentRoom("A"), b = rooms.CreatePersistentRoom("B");
    ASSERT_TRUE(WaitUntil([&] { return rooms.IsSubscribed(GroupChatRoomJid(a)) && rooms.IsSubscribed(GroupChatRoomJid(b)); }));

    // An empty `hide` or `show` means that call is left out of the step. After it, both rooms are
    // compared with what is expected.
    struct Step {
        std::string hide, show;
        bool aJoined, bJoined;
    };
    // Played in order, the steps show A, then swap A for B, then hide B. The expected pairs for A
    // and B are joined and not, not and joined, and neither; the second would fail if A stayed
    // occupied after the swap.
    const Step steps[] = {{"", a, true, false}, {a, b, false, true}, {b, "", false, false}};
    for (const Step& step : steps) {
        // Hiding comes before showing, as when a user moves from one room to the next.
        if (!step.hide.empty()) rooms.OnRoomNotDisplayed(step.hide);
        if (!step.show.empty()) rooms.OnDisplayRoom(step.show);
        EXPECT_TRUE(WaitUntil([&] {
            return s.Joined(alice, GroupChatRoomJid(a)) == step.aJoined &&
                   s.Joined(alice, GroupChatRoomJid(b)) == step.bJoined;
        })) << step.show;
    }
    // A room that is not subscribed is not joined.
    rooms.OnDisplayRoom("unknown");
    EXPECT_TRUE(s.log.WaitFor("displayed group chat unknown not enabled -- skipping"));

    // A join reports true through the reflected id; a members-only room of someone else refuses.
    xmpprig::XmppTestClient mallory(s.server, "mallory");
    const std::string closed = "closed_chat@conference.localhost";
    // Joining creates the room with mallory as its owner, which gives her the right to make it
    // members-only. Alice has no affiliation there, so her join below must be refused.
    ASSERT_EQ(s.Join(mallory, closed, "m"), "");
    mallory.SendXml("<iq type='set' id='cfg' to='" + closed + "'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                    "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>"
                    "http://jabber.org/protocol/muc#roomconfig</value></field><field var='muc#roomconfig_membersonly'>"
                    "<value>1</value></field></x></query></iq>");
    // The restriction has to be in force before alice tries, or she would be let in.
    ASSERT_TRUE(mallory.WaitForAnswer("cfg"));
    std::mutex lock;
    std::map<std::string, bool> outcome;
    // The outcome may be reported from a thread of the session while the test polls, hence the
    // lock around the map on both sides. The key is the room the callback was given, so the two
    // joins may finish in either order.
    auto record = [&](const std::string& room, bool ok) {
        std::lock_guard<std::mutex> g(lock);
        outcome[room] = ok;
    };
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID(GroupChatRoomJid(a) + "/alice"), false, record);
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID(closed + "/alice"), false, record);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return outcome.size() == 2;
    }));
    // Both outcomes are in once the size is 2, and no further join is pending, so the map is read
    // here without the lock.
    EXPECT_TRUE(outcome[GroupChatRoomJid(a)]);
    EXPECT_FALSE(outcome[closed]);
}

// The owner list a conference room answers with becomes the conference's owners (who may move
// its participants); a group chat room's owner list and a conference room's member list do not.
TEST(SessionRooms, AConferenceRoomsOwnerListBecomesTheConferencesOwners) {
    RoomSetup s;
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    std::mutex lock;
    std::vector<std::set<std::string>> told;
    XMPP::MeetingHooks hooks;
    hooks.setOwners = [&](const std::set<std::string>& owners) {
        std::lock_guard<std::mutex> g(lock);
        told.push_back(owners);
    };
    XMPP::MeetingHooks::Set(hooks);
    // RoomSetup clears the group chat hooks but not these. Declared after `lock` and `told`, the
    // guard is destroyed before them, so the hook that refers to them is removed first.
    struct ClearHooks {
        ~ClearHooks() { XMPP::MeetingHooks::Set({}); }
    } clear;
    auto& rooms = XmppGroupChatRoom::Instance();
    const std::string chat = GroupChatRoomJid(rooms.CreatePersistentRoom("Chat"));
    ASSERT_TRUE(WaitUntil([&] { return rooms.IsSubscribed(chat); }));
    const std::string conference = "m42_jitsi@" + gloox::JID(chat).server();
    // 0 means no outcome yet, 1 joined and -1 refused, so one variable serves both for the wait
    // and for the check after it.
    std::atomic<int> joined{0};
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID(conference + "/alice"), false,
                                  [&](const std::string&, bool ok) { joined = ok ? 1 : -1; });
    ASSERT_TRUE(WaitUntil([&] { return joined != 0; }));
    ASSERT_EQ(joined, 1) << s.log.Text();

    // Alice owns both rooms, so the first and the last request each ask for a list that names her.
    // The one that should count is asked last, after the two that should not have gone out.
    XMPP::RoomOperations::MUCRequestAffiliationList(alice, chat, gloox::AffiliationOwner);
    XMPP::RoomOperations::MUCRequestAffiliationList(alice, conference, gloox::AffiliationMember);
    XMPP::RoomOperations::MUCRequestAffiliationList(alice, conference, gloox::AffiliationOwner);
    ASSERT_TRUE(s.log.WaitFor("MUC: handleMUCConfigList ownersList: alice@localhost")) << s.log.Text();
    std::lock_guard<std::mutex> g(lock);
    // Compares the whole history of calls, not just the last: owners taken from the chat room or
    // from the member list would add another entry and fail the test.
    EXPECT_EQ(told, (std::vector<std::set<std::string>>{{"alice@localhost"}}));
}

// The information of a room the user attaches goes to the archive: its title and that the
// server keeps it.
TEST(SessionRooms, ARoomsInformationIsStoredWithItsTitleAndPersistence) {
    RoomSetup s;
    std::mutex lock;
    std::vector<std::tuple<std::string, std::string, bool>> stored;
    XMPP::GroupChatHooks hooks;
    hooks.storeRoomInfo = [&](const std::string& room, const std::string& title, bool persistent) {
        std::lock_guard<std::mutex> g(lock);
        stored.emplace_back(room, title, persistent);
    };
    XMPP::GroupChatHooks::Set(hooks);
    s.SignedIn("alice", "alice-pw");
    auto& rooms = XmppGroupChatRoom::Instance();
    const std::string name = rooms.CreatePersistentRoom("Kept Room");
    // A room's information may be reported more than once, and perhaps before its title is set, so
    // the wait is for an entry with this name and title rather than for the first entry to come.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return std::any_of(stored.begin(), stored.end(), [&](const auto& e) {
            return std::get<0>(e) == name && std::get<1>(e) == "Kept Room";
        });
    })) << s.log.Text();
    std::lock_guard<std::mutex> g(lock);
    // Entries with another title are passed over. Those that carry the title must also say that
    // the server keeps the room.
    for (const auto& [room, title, persistent] : stored)
        if (room == name && title == "Kept Room") EXPECT_TRUE(persistent);
}

// An occupant coming in is recorded as engaged in the room; when the last other occupant has
// gone, the user quits a temporary room that it moderates, and stays in a kept room, in one it
// does not moderate, and where no archive says what the room is.
TEST(SessionRooms, TheModeratorOfAnEmptiedTemporaryRoomQuitsItAndOthersStay) {
    // One row of the table: what the room is, who created it and whether the user should leave
    // once the last other occupant has gone. The first row is the one that quits; each of the
    // others changes a single condition of it and must stay.
    struct Case {
        const char* what;
        std::optional<bool> persistent;  // none: no archive runs
        bool userCreates;                // else mallory creates it and leaves: the user is no moderator
        bool quits;
        bool visitOfMeeting = false;     // the visit chat of the meeting under way
    };
    const Case cases[] = {
        {"temporary, moderated", false, true, true},
        {"kept by the server", true, true, false},
        {"no archive", std::nullopt, true, false},
        {"temporary, not moderated", false, false, false},
        {"visit chat of the meeting under way", false, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server, session and log for each case, so the exact counts of log lines below
        // start from zero.
        RoomSetup s;
        std::mutex lock;
        std::vector<std::tuple<std::string, std::string, uint64_t>> engaged;
        XMPP::GroupChatHooks hooks;
        hooks.engageParticipant = [&](const std::string& room, const std::string& account, uint64_t ms) {
            std::lock_guard<std::mutex> g(lock);
            engaged.emplace_back(room, account, ms);
        };
        // With no value the hook is left unset, which is how the session sees that no archive can
        // answer. The answer is the same for any room asked about.
        if (c.persistent) hooks.roomPersistent = [&](const std::string&) { return c.persistent; };
        XMPP::GroupChatHooks::Set(hooks);
        XMPP::State& alice = s.SignedIn("alice", "alice-pw");
        std::string name = "tmp" + std::to_string(++n);
        XMPP::MeetingHooks meeting;
        if (c.visitOfMeeting) {
            // The fifth case is named a5+b2_visit, and the hook then reports as current the
            // meeting that this very name leads to. The room is otherwise like the first case, so
            // the running meeting alone must keep the user in it.
            name = "a" + std::to_string(n) + "+b2_visit";
            const std::string meetingJid = MeetingJidFromVisitChatRoomName(name);
            ASSERT_FALSE(meetingJid.empty());
            meeting.meetingJid = [meetingJid] { return meetingJid; };
        }
        XMPP::MeetingHooks::Set(meeting);
        struct ClearMeeting {
            ~ClearMeeting() { XMPP::MeetingHooks::Set({}); }
        } clearMeeting;
        const std::string room = GroupChatRoomJid(name);
        xmpprig::XmppTestClient mallory(s.server, "mallory");
        // Mallory enters first and so owns the room, leaving alice an ordinary occupant. By
        // default a room shows real addresses to moderators alone; opened to everyone, it lets
        // alice's session name bob and mallory by their accounts.
        if (!c.userCreates) {
            ASSERT_EQ(s.Join(mallory, room, "m"), "");
            s.WhoisAnyone(mallory, room);
        }
        std::atomic<int> joined{0};
        XMPP::RoomOperations::MUCJoin(alice, gloox::JID(room + "/alice"), false,
                                      [&](const std::string&, bool ok) { joined = ok ? 1 : -1; });
        ASSERT_TRUE(WaitUntil([&] { return joined != 0; }));
        ASSERT_EQ(joined, 1) << s.log.Text();

        // Read from the session's own synchronised clock just before bob enters, as the lower
        // bound for the time his arrival is recorded with.
        const uint64_t before = alice.SynchronizedTimeMs();
        xmpprig::XmppTestClient bob(s.server, "bob");
        ASSERT_EQ(s.Join(bob, room, "b"), "");
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> g(lock);
            return std::any_of(engaged.begin(), engaged.end(), [](const auto& e) { return std::get<1>(e) == "bob"; });
        })) << s.log.Text();
        {
            std::lock_guard<std::mutex> g(lock);
            // Mallory may be in this list too where she was already inside. Her time is not
            // compared, as she entered before `before` was read; alice must not appear at all.
            for (const auto& [r, account, ms] : engaged) {
                EXPECT_EQ(r, name);
                EXPECT_NE(account, "alice") << "the user is no participant of its own";
                if (account == "bob") EXPECT_GE(ms, before);
            }
        }
        // Mallory goes first, so that bob is the last other occupant in every case. The log line
        // shows that the session has taken in her departure before bob's is sent.
        if (!c.userCreates) {
            mallory.SendXml("<presence type='unavailable' to='" + room + "/m'/>");
            ASSERT_TRUE(s.log.WaitFor("remove mallory@localhost from participants list")) << s.log.Text();
        }
        bob.SendXml("<presence type='unavailable' to='" + room + "/b'/>");
        ASSERT_TRUE(s.log.WaitFor("remove bob@localhost from participants list")) << s.log.Text();
        if (c.quits) {
            EXPECT_TRUE(s.log.WaitFor("handleGroupChatRoomPresence: auto quit empty temp chatroom")) << s.log.Text();
            // The quit gives up the user's affiliation; the server answers it (here refusing to
            // leave the room without an owner, which is the server's to decide).
            EXPECT_TRUE(s.log.WaitFor("handleMUCConfigResult: Room: " + name + " success:")) << s.log.Text();
            // Exact counts, so a quit decided or sent twice would also fail.
            EXPECT_EQ(s.log.Count("MUCQuitReq: roomJid:"), 1u);
            EXPECT_EQ(s.log.Count(" operation: 12"), 1u) << "the affiliation given up";
        } else {
            // The room tasks run one after another: once a later one has run, the departure's
            // decision is made.
            std::atomic<bool> ran{false};
            alice.PostRoomTask("test", std::chrono::milliseconds(0), [&] { ran = true; });
            ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
            EXPECT_EQ(s.log.Count("auto quit empty temp chatroom"), 0u);
            EXPECT_TRUE(s.Joined(alice, room));
        }
        // The hooks write to `lock` and `engaged`, which are destroyed before the setup is. Ending
        // the session here stops those calls while both still exist.
        s.End();
    }
}

// A nick is free for an occupant to choose, so the sender must come from the occupant's real
// address. Mallory enters as "alice" and adds an id and an old delay stamp of her own; the message
// must still be hers, dated by its arrival and counted as live.
TEST(SessionRooms, AnOccupantNamedAliceDoesNotSpeakAsAliceAndKeepsNoTimeOfItsOwn) {
    RoomSetup s;
    XMPP::State& bob = s.SignedIn("bob", "bob-pw");
    auto& rooms = XmppGroupChatRoom::Instance();
    const std::string name = rooms.CreatePersistentRoom("R");
    const std::string room = GroupChatRoomJid(name);
    ASSERT_TRUE(WaitUntil([&] { return rooms.IsSubscribed(room); }));
    rooms.InviteToRoom(name, "mallory");
    // Displaying the room makes bob's session join it, so what follows is read as an occupant.
    rooms.OnDisplayRoom(name);
    ASSERT_TRUE(WaitUntil([&] { return s.Joined(bob, room); }));

    xmpprig::XmppTestClient mallory(s.server, "mallory");
    // Repeated because the invitation that makes mallory a member may not have taken effect at the
    // first try.
    ASSERT_TRUE(WaitUntil([&] { return s.Join(mallory, room, "alice") == ""; }, 15s)) << s.log.Text();
    // The stanza-id claims to be by the room, and the delay is stamped 2001. Were the stamp used,
    // the year check below would see 2001 instead of 2024 or later.
    mallory.SendXml("<message type='groupchat' id='m1' to='" + room + "'><body>I am alice</body>"
                    "<stanza-id xmlns='urn:xmpp:sid:0' by='" + room + "' id='1000000000000000'/>"
                    "<delay xmlns='urn:xmpp:delay' from='mallory@localhost' stamp='2001-01-01T00:00:00Z'/></message>");
    const auto message = s.pump->WaitFor<XMPP::GroupChatRoomRecvMessage>(
        [](const XMPP::GroupChatRoomRecvMessage& m) { return m.body == "I am alice"; });
    ASSERT_TRUE(message) << s.log.Text();
    EXPECT_EQ(message->sender, "mallory");
    EXPECT_FALSE(message->senderUnverified);
    EXPECT_EQ(message->room, name);
    EXPECT_GE(message->time.year, 2024) << "the arrival, not the occupant's stamp";
    EXPECT_FALSE(message->delayed) << "an occupant's stamp does not make its message the room's history";

    // Bob's own message reaches the room with his own id.
    rooms.SendMessage(name, "hello", "own-1");
    // The room sends a message back to its occupants with the id the sender gave it, so mallory's
    // copy shows both the id and the nick bob speaks under.
    auto echo = mallory.WaitFor([](const gloox::Tag& t) { return t.name() == "message" && t.findAttribute("id") == "own-1"; });
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->findAttribute("from"), room + "/bob");
}

// An occupant's reply may carry the marker of what it answers and its reactions: each is
// archived and delivered as when sent alone (marker, reactions, then the text), and a marker
// without text does not hide the reactions beside it.
TEST(SessionRooms, MarkersAndReactionsBesideARoomMessagesTextCountAsSentAlone) {
    RoomSetup s;
    std::mutex lock;
    std::vector<std::string> archived;
    XMPP::GroupChatHooks hooks;
    // The three hooks write into one list, so the order between messages, markers and reactions
    // can be compared and not just their number.
    hooks.archiveRoomMessage = [&](const XMPP::GroupChatRoomRecvMessage& m, const gloox::Message&) {
        std::lock_guard<std::mutex> g(lock);
        archived.push_back("message " + m.messageId + " by " + m.sender);
    };
    hooks.archiveRoomMarker = [&](const XMPP::GroupChatRoomRecvChatMarker& m, const std::string& stanzaId) {
        std::lock_guard<std::mutex> g(lock);
        archived.push_back("marker " + m.marker + " " + m.markedId + " in " + stanzaId + " by " + m.occupant);
    };
    hooks.archiveRoomReactions = [&](const XMPP::GroupChatRoomRecvReactions& r, const std::string& stanzaId) {
        std::lock_guard<std::mutex> g(lock);
        archived.push_back("reactions " + r.reactedId + " in " + stanzaId + " by " + r.occupant);
    };
    XMPP::GroupChatHooks::Set(hooks);
    XMPP::State& bob = s.SignedIn("bob", "bob-pw");
    auto& rooms = XmppGroupChatRoom::Instance();
    const std::string name = rooms.CreatePersistentRoom("R");
    const std::string room = GroupChatRoomJid(name);
    ASSERT_TRUE(WaitUntil([&] { return rooms.IsSubscribed(room); }));
    rooms.InviteToRoom(name, "mallory");
    rooms.OnDisplayRoom(name);
    ASSERT_TRUE(WaitUntil([&] { return s.Joined(bob, room); }));

    xmpprig::XmppTestClient mallory(s.server, "mallory");
    ASSERT_TRUE(WaitUntil([&] { return s.Join(mallory, room, "mal") == ""; }, 15s)) << s.log.Text();
    // Text, marker and reactions in one stanza: three archive entries are expected, the text last
    // although it is written first.
    mallory.SendXml("<message type='groupchat' id='g1' to='" + room + "'><body>agreed</body>"
                    "<displayed xmlns='urn:xmpp:chat-markers:0' id='b7'/>"
                    "<reactions xmlns='urn:xmpp:reactions:0' id='b7'><reaction>+1</reaction></reactions></message>");
    // No body here, so two entries: the marker, then the reactions.
    mallory.SendXml("<message type='groupchat' id='g2' to='" + room + "'>"
                    "<received xmlns='urn:xmpp:chat-markers:0' id='b8'/>"
                    "<reactions xmlns='urn:xmpp:reactions:0' id='b8'><reaction>ok</reaction></reactions></message>");
    mallory.SendXml("<message type='groupchat' id='g3' to='" + room + "'><body>end</body>"
                    "<markable xmlns='urn:xmpp:chat-markers:0'/></message>");
    // g3 was sent last by the same occupant and a room keeps the order, so its arrival means that
    // g1 and g2 have been handled.
    const auto last = s.pump->WaitFor<XMPP::GroupChatRoomRecvMessage>(
        [](const XMPP::GroupChatRoomRecvMessage& m) { return m.messageId == "g3"; });
    ASSERT_TRUE(last) << s.log.Text();
    // Only "markable" asks for markers; the marker a reply carries does not.
    EXPECT_TRUE(last->markable);
    EXPECT_FALSE(last->delayed);
    const auto first = s.pump->WaitFor<XMPP::GroupChatRoomRecvMessage>(
        [](const XMPP::GroupChatRoomRecvMessage& m) { return m.messageId == "g1"; });
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->markable);
    EXPECT_TRUE(s.pump->WaitFor<XMPP::GroupChatRoomRecvChatMarker>(
        [](const XMPP::GroupChatRoomRecvChatMarker& m) { return m.markedId == "b7" && m.marker == "displayed"; }));
    EXPECT_EQ(s.pump->All<XMPP::GroupChatRoomRecvReactions>().size(), 2u);
    std::lock_guard<std::mutex> g(lock);
    // Three entries from g1, two from g2 and one from g3. The "markable" request in g3 is no
    // marker and adds no entry.
    EXPECT_EQ(archived, (std::vector<std::string>{"marker displayed b7 in g1 by mallory", "reactions b7 in g1 by mallory",
                                                  "message g1 by mallory", "marker received b8 in g2 by mallory",
                                                  "reactions b8 in g2 by mallory", "message g3 by mallory"}));
}

// A subscriber who is not in the room gets its messages wrapped in events sent by the room. Three
// real messages must come through with their true senders, even from an occupant with someone
// else's nick, while an event with the same shape sent from a user's own address must leave no
// trace.
TEST(SessionRooms, ASubscribedRoomsMessageEventsArriveAsRoomMessagesFromTheirTrueSendersAndForgeriesDoNot) {
    RoomSetup s;
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    std::string name;
    const std::string room = s.RoomWithMembers("Sub", {"bob", "mallory"}, &name);
    ASSERT_FALSE(room.empty());

    // Alice stays outside the room; mallory takes the nick "alice".
    xmpprig::XmppTestClient bob(s.server, "bob"), mallory(s.server, "mallory");
    ASSERT_TRUE(WaitUntil([&] { return s.Join(bob, room, "bob") == ""; }, 15s)) << s.log.Text();
    ASSERT_TRUE(WaitUntil([&] { return s.Join(mallory, room, "alice") == ""; }, 15s)) << s.log.Text();
    // Sent before mallory's room message, so alice's session has read it before that one's event.
    mallory.SendXml("<message to='alice@localhost' id='forged'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
                    "<items node='urn:xmpp:mucsub:nodes:messages'><item id='f'><message from='" + room +
                    "/bob' type='groupchat' id='forged'><body>forged</body></message></item></items></event></message>");
    const std::pair<xmpprig::XmppTestClient*, std::string> said[] = {{&bob, "one"}, {&mallory, "two"}, {&bob, "three"}};
    // Each speaker waits for its own line to come back before the next one speaks, which fixes the
    // order between two separate connections.
    for (const auto& [who, body] : said) {
        who->SendXml("<message type='groupchat' id='" + body + "' to='" + room + "'><body>" + body + "</body></message>");
        // `body` is a structured binding, which a lambda cannot capture before C++20; the
        // init-capture makes an ordinary reference to it.
        ASSERT_TRUE(who->WaitFor(
            [&, &body = body](const gloox::Tag& t) { return t.name() == "message" && t.findAttribute("id") == body; }));
    }
    ASSERT_TRUE(s.pump->WaitFor<XMPP::GroupChatRoomRecvMessage>(
        [](const XMPP::GroupChatRoomRecvMessage& m) { return m.body == "three"; }))
        << s.log.Text();

    // The forgery was sent before these messages, so once "three" is here it would have been read
    // as well and would make four.
    const auto messages = s.pump->All<XMPP::GroupChatRoomRecvMessage>();
    ASSERT_EQ(messages.size(), 3u) << "nothing of the forgery; " << s.log.Text();
    const std::string bodies[] = {"one", "two", "three"}, senders[] = {"bob", "mallory", "bob"};
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].room, name);
        EXPECT_EQ(messages[i].body, bodies[i]);
        EXPECT_EQ(messages[i].messageId, bodies[i]);
        EXPECT_EQ(messages[i].sender, senders[i]);
        EXPECT_FALSE(messages[i].senderUnverified);
    }
    EXPECT_FALSE(s.Joined(alice, room)) << "read as a subscriber, not as an occupant";
}

// Bob's session sorts invitations by who sends them: a stranger's are ignored, alice's attaches
// the room because she is on his roster. The attached room then serves for quitting, first refused
// by the server and then accepted. The two parts share the room, so they run in this order.
TEST(SessionRooms, InvitationsFromTrustedContactsAttachAndOthersAreIgnored) {
    RoomSetup s;
    s.SignedIn("bob", "bob-pw");
    auto& rooms = XmppGroupChatRoom::Instance();

    // A stranger's room and a stranger inviting itself: nothing happens.
    xmpprig::XmppTestClient stranger(s.server, "x_chat");
    const std::string strangerRoom = "x1_chat@conference.localhost";
    ASSERT_TRUE(s.InviteThroughRoom(stranger, strangerRoom, "x", "bob@localhost"));
    ASSERT_TRUE(s.log.WaitFor("Contact Security: Ignore MUC invitation from")) << s.log.Text();
    // This one comes straight from the user's address instead of through a room. The account's
    // name ends in _chat as room names do, so the address looks partly like a room's.
    stranger.SendXml("<message to='bob@localhost'><x xmlns='http://jabber.org/protocol/muc#user'>"
                     "<invite from='x_chat@localhost/r'/></x></message>");

    xmpprig::XmppTestClient alice(s.server, "alice");
    const std::string teaRoom = "tea_chat@conference.localhost";
    ASSERT_TRUE(s.InviteThroughRoom(alice, teaRoom, "alice", "bob@localhost"));
    const auto accepted = s.pump->WaitFor<XMPP::GroupChatRoomRecvEvent>(
        [](const XMPP::GroupChatRoomRecvEvent& e) { return e.kind == XmppGroupChatRoom::kEventInvitationAccepted; });
    ASSERT_TRUE(accepted) << s.log.Text();
    EXPECT_EQ(accepted->room, "tea");
    EXPECT_EQ(accepted->text, "alice");
    ASSERT_TRUE(WaitUntil([&] { return rooms.IsSubscribed(teaRoom); })) << s.log.Text();
    // Compares the whole set, so a room attached through either of the stranger's attempts would
    // show here.
    EXPECT_EQ(rooms.SubscribedRooms(), std::set<std::string>{teaRoom}) << "nothing of the stranger's";
    EXPECT_TRUE(rooms.PendingRooms().empty()) << "listed, so no longer pending";

    // A refused quit (Prosody lets no member give up its affiliation) keeps the room.
    rooms.QuitRoom("tea");
    ASSERT_TRUE(s.log.WaitFor("QuitExcessRooms(): Failed to quit tea")) << s.log.Text();
    EXPECT_TRUE(rooms.IsSubscribed(teaRoom));
    // A second owner may: quitting gives up the membership and drops the room from the list.
    alice.SendXml("<iq type='set' id='own' to='" + teaRoom + "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                  "<item affiliation='owner' jid='bob@localhost'/></query></iq>");
    ASSERT_TRUE(alice.WaitForAnswer("own"));
    rooms.QuitRoom("tea");
    ASSERT_TRUE(s.log.WaitFor("Successfully quit tea")) << s.log.Text();
    EXPECT_FALSE(rooms.IsSubscribed(teaRoom));
    // Nothing may remain marked as being quit, neither from the refused attempt nor from the
    // accepted one.
    EXPECT_TRUE(rooms.RoomsBeingQuit().empty());
}

// The visit chat of the meeting the user is in cannot be quit, whatever the case its name is
// written in (a local program's or a platform's): the server takes the capitals for the same
// room. The chat of another meeting is left, and local programs hear of it.
TEST(SessionRooms, TheVisitChatOfTheCurrentMeetingIsNotLeftWhateverItsNamesCase) {
    RoomSetup s;
    s.SignedIn("bob", "bob-pw");
    std::mutex lock;
    std::vector<std::string> told;
    XMPP::GroupChatHooks hooks;
    hooks.notifyLocalPrograms = [&](const std::string& notification, const std::string& room) {
        std::lock_guard<std::mutex> g(lock);
        told.push_back(notification + " " + room);
    };
    XMPP::GroupChatHooks::Set(hooks);
    XMPP::MeetingHooks meeting;
    // The address of the meeting to which the visit chat a1+b2_visit belongs. The third name
    // differs in one digit, b3 for b2, and is therefore another meeting's.
    meeting.meetingJid = [] { return std::string("a1_b2__jitsi@conference.localhost"); };
    XMPP::MeetingHooks::Set(meeting);
    struct ClearMeeting {
        ~ClearMeeting() { XMPP::MeetingHooks::Set({}); }
    } clearMeeting;
    const struct {
        const char* name;
        bool left;
    } cases[] = {{"a1+b2_visit", false}, {"A1+B2_visit", false}, {"a1+b3_visit", true}};
    auto& rooms = XmppGroupChatRoom::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing over the loop, so the refusals are counted as a difference: the
        // first two cases raise the count by one each and the third leaves it as it was.
        const size_t refusedBefore = s.log.Count("Leaving visit chat for current meeting is not allowed.");
        {
            // The lock is held in a block of its own because QuitRoom() may call the hook, which
            // takes the same lock; held across the call it could deadlock.
            std::lock_guard<std::mutex> g(lock);
            told.clear();
        }
        rooms.QuitRoom(c.name);
        // Read straight after the call with no waiting: the refusal, like the notice to local
        // programs below, is expected to be there when QuitRoom() returns.
        EXPECT_EQ(s.log.Count("Leaving visit chat for current meeting is not allowed.") - refusedBefore,
                  c.left ? 0u : 1u);
        std::lock_guard<std::mutex> g(lock);
        if (c.left)
            EXPECT_EQ(told, std::vector<std::string>{"group_chat_left " + GroupChatRoomJid(c.name)});
        else
            EXPECT_TRUE(told.empty());
    }
    // The session ends while `lock` and `told`, which the hook writes to, still exist.
    s.End();
}

// A stranger adding the user to a room has the room invite in its own name: the room is
// attached, as the service vouches for it; the same stranger inviting in person is ignored.
TEST(SessionRooms, AnInvitationInTheRoomsOwnNameAttachesTheRoom) {
    RoomSetup s(false, true);
    s.SignedIn("bob", "bob-pw");
    auto& rooms = XmppGroupChatRoom::Instance();
    xmpprig::XmppTestClient stranger(s.server, "x_chat");

    // The control: the same stranger, inviting in person, is turned away, so what attaches the
    // second room is the room's own invitation and not anything about the account.
    const std::string personal = "x2_chat@conference.localhost";
    ASSERT_TRUE(s.InviteThroughRoom(stranger, personal, "x", "bob@localhost"));
    ASSERT_TRUE(s.log.WaitFor("Contact Security: Ignore MUC invitation from x_chat@localhost")) << s.log.Text();

    const std::string gift = "gift_chat@conference.localhost";
    // Subscribes bob to a room that nobody has entered; the component is set to create rooms on
    // subscription and, in this setup, to invite the one who was subscribed.
    stranger.SendXml("<iq type='set' id='add' to='" + gift + "'><subscribe xmlns='urn:xmpp:mucsub:0' "
                     "jid='bob@localhost' nick='bob'><event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
    ASSERT_TRUE(stranger.WaitForAnswer("add"));
    const auto accepted = s.pump->WaitFor<XMPP::GroupChatRoomRecvEvent>(
        [](const XMPP::GroupChatRoomRecvEvent& e) { return e.kind == XmppGroupChatRoom::kEventInvitationAccepted; });
    ASSERT_TRUE(accepted) << s.log.Text();
    EXPECT_EQ(accepted->room, "gift");
    ASSERT_TRUE(WaitUntil([&] { return rooms.IsSubscribed(gift); })) << s.log.Text();
    EXPECT_FALSE(rooms.IsSubscribed(personal)) << "nothing of the stranger's own invitation";
    // The single line is from the personal invitation; a second would mean that the room's own was
    // refused before it was accepted.
    EXPECT_EQ(s.log.Count("Contact Security: Ignore MUC invitation from"), 1u) << s.log.Text();
}

// Two rooms subscribed for alice while she is away are listed at sign-in and forgotten at logout.
// With group chat switched off locally, a second sign-in shows an empty list, yet sends no request
// to leave, so the subscriptions on the server are not given up.
TEST(SessionRooms, TheSubscribedRoomsAreListedAtSignInUnlessGroupChatIsOffLocally) {
    RoomSetup s;
    xmpprig::XmppTestClient owner(s.server, "bob");
    for (const std::string room : {"one_chat@conference.localhost", "two_chat@conference.localhost"}) {
        owner.SendXml("<iq type='set' id='s-" + room + "' to='" + room + "'><subscribe xmlns='urn:xmpp:mucsub:0' "
                      "jid='alice@localhost' nick='alice'><event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
        // Waiting for the answer makes sure that both subscriptions exist before alice signs in
        // and asks for the list.
        ASSERT_TRUE(owner.WaitForAnswer("s-" + room));
    }
    {
        XMPP::State& alice = s.SignedIn("alice", "alice-pw");
        ASSERT_TRUE(s.log.WaitFor("subscribed rooms count=2")) << s.log.Text();
        EXPECT_EQ(XmppGroupChatRoom::Instance().SubscribedRooms(),
                  (std::set<std::string>{"one_chat@conference.localhost", "two_chat@conference.localhost"}));
        alice.logout(true);
        EXPECT_TRUE(XmppGroupChatRoom::Instance().SubscribedRooms().empty()) << "nothing carried to the next account";
        s.End();
    }
    ZumiRuntimeSettings::Instance().disableGroupChat = true;
    // Started directly because SignedIn() waits for a list line in the log, and the first
    // session's line would satisfy it at once. The count of two below waits for the second
    // session's own line.
    auto again = StartedSession("alice", "alice-pw");
    Pump pump(*again);
    ASSERT_TRUE(WaitUntil([&] { return s.log.Count("subscribed rooms count=") >= 2; })) << s.log.Text();
    EXPECT_TRUE(s.log.Has("subscribed rooms count=0"));
    EXPECT_FALSE(s.log.Has("MUCQuitReq")) << "switching group chat off locally quits nothing on the server";
}

// Once the one-to-one chats and every subscribed room's history are synchronised, the rooms
// beyond the allowed number go, the one with the oldest activity first; the others stay.
TEST(SessionRooms, OnceEveryHistoryIsSynchronisedTheRoomsBeyondTheAllowedNumberAreQuit) {
    RoomSetup s;
    ZumiRuntimeSettings::Instance().maxMucSubGroupChatCount = 2;  // the settings go back with the setup
    XMPP::GroupChatHooks hooks;
    // "two" has the oldest activity.
    hooks.newestMessageMs = [](const std::string& room) -> std::optional<uint64_t> {
        return room == GroupChatRoomName("two_chat") ? 10 : 1000;
    };
    XMPP::GroupChatHooks::Set(hooks);
    // The phone is a second connection of alice's account, used to change the rooms before the
    // session under test signs in.
    xmpprig::XmppTestClient owner(s.server, "bob"), phone(s.server, "alice", "phone");
    const std::vector<std::string> rooms = {"one_chat@conference.localhost", "two_chat@conference.localhost",
                                            "three_chat@conference.localhost"};
    for (const std::string& room : rooms) {
        owner.SendXml("<iq type='set' id='s-" + room + "' to='" + room + "'><subscribe xmlns='urn:xmpp:mucsub:0' "
                      "jid='alice@localhost' nick='alice'><event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
        ASSERT_TRUE(owner.WaitForAnswer("s-" + room));
        // alice owns the room she was subscribed to; with a second owner she may give it up.
        phone.SendXml("<iq type='set' id='o-" + room + "' to='" + room + "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                      "<item affiliation='owner' jid='bob@localhost'/></query></iq>");
        ASSERT_TRUE(phone.WaitForAnswer("o-" + room));
    }
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    ASSERT_TRUE(s.log.WaitFor("subscribed rooms count=3")) << s.log.Text();
    // The archive's word, room by room, as it synchronises the histories.
    alice.SetOneToOneSyncDone(true);
    for (const std::string& room : rooms) {
        // Checked before each room is reported, so the last pass shows that two synchronised
        // histories out of three are still not enough.
        EXPECT_FALSE(s.log.Has("QuitExcessRooms(): Quitting chat room")) << "not before every history is here";
        alice.SetMUCRoomSynced(room);
    }
    ASSERT_TRUE(s.log.WaitFor("QuitExcessRooms(): Quitting chat room " + GroupChatRoomName("two_chat"))) << s.log.Text();
    ASSERT_TRUE(s.log.WaitFor("Successfully quit " + GroupChatRoomName("two_chat"))) << s.log.Text();
    // Lets the work already queued in the session run, so a second room being quit would be in the
    // log before the count below is taken.
    ASSERT_TRUE(SessionQueueCaughtUp(alice));
    EXPECT_EQ(s.log.Count("QuitExcessRooms(): Quitting chat room"), 1u) << s.log.Text();
    EXPECT_EQ(XmppGroupChatRoom::Instance().SubscribedRooms(),
              (std::set<std::string>{"one_chat@conference.localhost", "three_chat@conference.localhost"}));
}

// What the room archive hooks were given.
struct ArchivedRoom {
    struct Message {
        std::string body, sender, stanzaId;
        bool unverified = false;
        uint64_t timeMs = 0;
    };
    ArchivedRoom() {
        XMPP::GroupChatHooks hooks;
        hooks.archivedRoomMessage = [this](const XMPP::ArchivedRoomMessage& m) {
            std::lock_guard<std::mutex> g(lock);
            messages.push_back({m.result.body(), m.sender, m.stanzaId, m.senderUnverified, m.timeMs});
            rooms.push_back(m.room + " " + m.queryId);
        };
        hooks.roomArchivePageEnd = [this](const std::string& queryId, const std::string& room,
                                          const XMPP::ArchivePageEnd& end) {
            std::lock_guard<std::mutex> g(lock);
            // The suffix tells how the page ended: " failed", " complete" when the archive has
            // nothing further, or none when more pages remain.
            ends.push_back(room + " " + queryId + (end.failed ? " failed" : end.complete ? " complete" : ""));
        };
        XMPP::GroupChatHooks::Set(hooks);
    }
    std::mutex lock;
    std::vector<Message> messages;
    std::vector<std::string> rooms, ends;
};

// Lines read back from a room's archive must carry their real senders even when the nick, or an
// element inside the line, names someone else. Four lines are spoken in a fixed order, the archive
// is asked for once, and order, senders, ids and times are compared.
TEST(SessionRooms, ARoomArchiveGivesTheRoomsMessagesInItsOrderWithTheirRealSenders) {
    RoomSetup s(true);
    ArchivedRoom archived;
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    const std::string room = s.RoomWithMembers("Archive", {"bob", "mallory"});
    ASSERT_FALSE(room.empty());

    // Bob speaks under the nick "alice" and once claims alice's address; mallory as herself,
    // once with an invitation element in her line.
    xmpprig::XmppTestClient bob(s.server, "bob"), mallory(s.server, "mallory");
    ASSERT_TRUE(WaitUntil([&] { return s.Join(bob, room, "alice") == ""; }, 15s)) << s.log.Text();
    ASSERT_TRUE(WaitUntil([&] { return s.Join(mallory, room, "m") == ""; }, 15s)) << s.log.Text();
    struct Said {
        xmpprig::XmppTestClient& who;
        std::string body, extra;
    };
    // Bob speaks as "alice" throughout, and in "three" also names her address in an element of the
    // kind rooms use to tell real addresses. "four" holds an invitation in alice's name. Expected
    // are bob, mallory, bob, mallory, and no invitation handled.
    const Said said[] = {{bob, "one", ""},
                         {mallory, "two", ""},
                         {bob, "three", "<x xmlns='http://jabber.org/protocol/muc#user'><item jid='alice@localhost'/></x>"},
                         {mallory, "four", "<x xmlns='http://jabber.org/protocol/muc#user'><invite from='alice@localhost/r'/></x>"}};
    for (const Said& line : said) {
        line.who.SendXml("<message type='groupchat' id='" + line.body + "' to='" + room + "'><body>" + line.body +
                         "</body>" + line.extra + "</message>");
        // Waiting for each line to come back keeps the two connections in turn, so the archive's
        // order is known.
        ASSERT_TRUE(line.who.WaitFor([&](const gloox::Tag& t) { return t.name() == "message" && t.findAttribute("id") == line.body; }));
    }

    XMPP::ArchiveMUCMessageReq query;
    query.queryId = "room-q1";
    query.address = room;
    // More than the four lines spoken, so one page holds them and its end is reported as complete.
    query.maximum = 10;
    alice.PushRequest(XMPP::RoomReq{query});
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(archived.lock);
        return !archived.ends.empty();
    })) << s.log.Text();
    std::lock_guard<std::mutex> g(archived.lock);
    EXPECT_EQ(archived.ends, std::vector<std::string>{room + " room-q1 complete"});
    ASSERT_EQ(archived.messages.size(), 4u) << s.log.Text();
    EXPECT_FALSE(s.log.Has("MUC handle invite")) << "a chat line is no invitation";
    const std::string bodies[] = {"one", "two", "three", "four"}, senders[] = {"bob", "mallory", "bob", "mallory"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& m = archived.messages[i];
        EXPECT_EQ(m.body, bodies[i]);
        EXPECT_EQ(m.sender, senders[i]);
        EXPECT_FALSE(m.unverified);
        EXPECT_FALSE(m.stanzaId.empty());
        // The time was set by the archive and is compared with the local clock, so a tolerance of
        // 120000 ms, two minutes, covers the run of the test.
        EXPECT_NEAR(static_cast<double>(m.timeMs), static_cast<double>(NowMilliseconds(0)), 120000.0);
        EXPECT_EQ(archived.rooms[i], room + " room-q1");
        if (i > 0) {
            EXPECT_GE(m.timeMs, archived.messages[i - 1].timeMs);
        }
    }
}

// Bob finds alice's invitation in his archive, once at an age of 71 hours, which attaches the
// room, and once at 73, which does not. The age is made by moving the test clock after sign-in,
// not by altering the invitation.
TEST(SessionRooms, AnArchivedInvitationAttachesTheRoomOnlyWithinSeventyTwoHours) {
    struct Case {
        std::chrono::hours age;
        bool attached;
    };
    for (const Case c : {Case{std::chrono::hours(71), true}, Case{std::chrono::hours(73), false}}) {
        SCOPED_TRACE(c.age.count());
        TestClock clock;
        RoomSetup s(true);
        // The invitation reaches bob's archive while he is away.
        xmpprig::XmppTestClient alice(s.server, "alice");
        const std::string teaRoom = "tea_chat@conference.localhost";
        ASSERT_TRUE(s.InviteThroughRoom(alice, teaRoom, "alice", "bob@localhost"));
        // InviteThroughRoom() returns as soon as the invitation is sent. The pause lets it reach
        // the archive before bob signs in, so that it is not delivered to him live.
        std::this_thread::sleep_for(200ms);

        XMPP::State& bob = s.SignedIn("bob", "bob-pw");
        ASSERT_TRUE(WaitSignInSequence(s.log)) << s.log.Text();
        // The server's time has to be known before the clock is moved; the invitation was stamped
        // in real time, so after the move it lies 71 or 73 hours back.
        ASSERT_TRUE(WaitUntil([&] { return bob.ServerTimeMs() != 0; })) << s.log.Text();
        clock.Advance(c.age);
        // No address is set, so the request covers the account's whole archive, where the
        // invitation is.
        XMPP::ArchiveChatContentReq all;
        all.queryId = "all-1";
        all.maximum = 50;
        bob.PushRequest(all);
        if (c.attached) {
            const auto accepted = s.pump->WaitFor<XMPP::GroupChatRoomRecvEvent>([](const XMPP::GroupChatRoomRecvEvent& e) {
                return e.kind == XmppGroupChatRoom::kEventInvitationAccepted;
            });
            ASSERT_TRUE(accepted) << s.log.Text();
            EXPECT_EQ(accepted->room, "tea");
            EXPECT_EQ(accepted->text, "alice");
        } else {
            ASSERT_TRUE(s.log.WaitFor("out of date -- ignoring")) << s.log.Text();
            // Waiting for the "out of date" line first makes this check meaningful: the invitation
            // has been looked at by then, and still did not reach the handler.
            EXPECT_FALSE(s.log.Has("handleGroupChatRoomInvitation"));
        }
        EXPECT_EQ(s.log.Count("MUC handle invite: room"), 1u) << "only the archived invitation came";
        s.End();
    }
}

// ---- Without a server ----

XMPP::RoomAffiliationList List(gloox::MUCRoomAffiliation affiliation, std::vector<std::string> users) {
    // Builds one complete answer to an affiliation query for the room "team": every user given
    // gets the list's own affiliation and no valid role, as an affiliation list says nothing about
    // who is present.
    XMPP::RoomAffiliationList list;
    list.roomName = "team";
    list.room = GroupChatRoomJid("team");
    list.complete = true;
    list.listAffiliation = affiliation;
    for (const auto& user : users) list.items.push_back({user, affiliation, gloox::RoleInvalid, false});
    return list;
}

// Without a session an occupant's presence is dropped, and says so; the control: the same
// presence with a session is recorded.
TEST(GroupChatRooms, APresenceWithoutASessionIsDroppedAndLogged) {
    zumi_test::LogCapture log;
    auto& rooms = XmppGroupChatRoom::Instance();
    rooms.ResetRoomState();
    const XMPP::GroupChatRoomRecvPresence presence{"team", "carol@localhost", gloox::AffiliationMember,
                                                   gloox::RoleParticipant};
    rooms.HandlePresence(presence, 1);
    EXPECT_TRUE(log.Has("XmppGroupChatRoom::HandlePresence(): service not running, aborting.")) << log.Text();
    EXPECT_FALSE(rooms.Occupant(GroupChatRoomJid("team"), "carol@localhost"));
    {
        // Constructing a session is enough for the room object to find it; nothing passes it in.
        // No server is involved and it is never signed in.
        XMPP::State session("alice@localhost", "pw", "pc", "Zumi", false);
        rooms.HandlePresence(presence, 1);
        EXPECT_TRUE(rooms.Occupant(GroupChatRoomJid("team"), "carol@localhost"));
    }
    rooms.ResetRoomState();
}

// The owner, admin and member lists may arrive in any order. In each of the six, the occupants
// must be reported complete once, after the third list and not before, and a change after that
// must count as an arrival or a removal.
TEST(GroupChatRooms, TheThreeListsCompleteTheOccupantsInAnyOrder) {
    XMPP::State session("alice@localhost", "pw", "pc", "Zumi", false);
    auto& rooms = XmppGroupChatRoom::Instance();
    int completions = 0;
    std::vector<XMPP::OccupantChange> changes;
    XMPP::GroupChatHooks hooks;
    // The hooks count into the test's own variables without a lock: no session is signed in here,
    // and the calls below are expected to run them on this thread.
    hooks.occupantsComplete = [&](const std::string&, const std::string&) { ++completions; };
    hooks.updateOccupant = [&](const std::string&, const std::string&, const XMPP::GroupChatRoomOccupant&,
                               XMPP::OccupantChange change) { changes.push_back(change); };
    XMPP::GroupChatHooks::Set(hooks);
    std::vector<gloox::MUCRoomAffiliation> order = {gloox::AffiliationAdmin, gloox::AffiliationMember,
                                                    gloox::AffiliationOwner};
    // next_permutation() stops at the last order in sorting, so starting from anything but the
    // first would leave some orders out.
    std::sort(order.begin(), order.end());
    do {
        rooms.ResetRoomState();
        completions = 0;
        changes.clear();
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(completions, 0);
            // The owner's list names the session's own user; the other two get a name made from
            // the affiliation's number, so the member is u2@localhost.
            const std::string user = order[i] == gloox::AffiliationOwner ? "alice@localhost" : "u" + std::to_string(order[i]) + "@localhost";
            rooms.ReceivedAffiliationList(List(order[i], {user}));
        }
        EXPECT_EQ(completions, 1);
        // One change per user named in the lists. All three are known members rather than
        // newcomers, whichever list came last.
        EXPECT_EQ(changes, std::vector<XMPP::OccupantChange>(3, XMPP::OccupantChange::Existing));
        const auto member = rooms.Occupant(GroupChatRoomJid("team"), "u2@localhost");
        ASSERT_TRUE(member);
        EXPECT_EQ(member->affiliation, gloox::AffiliationMember);
        // After the lists, a newcomer is new, and a member whose affiliation goes to none is removed.
        XMPP::GroupChatRoomRecvPresence presence{"team", "carol@localhost", gloox::AffiliationMember,
                                                 gloox::RoleParticipant};
        rooms.HandlePresence(presence, 1);
        // A list for affiliation "none" tells of someone who has lost their place. With carol's
        // arrival this makes five changes: three existing, one new, one removed.
        rooms.HandleAffiliationList(List(gloox::AffiliationNone, {"u2@localhost"}));
        ASSERT_EQ(changes.size(), 5u);
        EXPECT_EQ(changes[3], XMPP::OccupantChange::New);
        EXPECT_EQ(changes[4], XMPP::OccupantChange::Remove);
        EXPECT_FALSE(rooms.Occupant(GroupChatRoomJid("team"), "u2@localhost"));
    } while (std::next_permutation(order.begin(), order.end()));
    rooms.ResetRoomState();
}

// Takes the quitting of surplus rooms apart without a server. The first three calls each lack one
// more condition and must do nothing; the fourth, with the histories synchronised, quits the rooms
// beyond the limit. Rooms without any local history must not be chosen, as their age is unknown.
TEST(GroupChatRooms, ExcessRoomsAreQuitOnlyWithSynchronisedHistoriesAndNeverForMissingHistory) {
    XMPP::State session("alice@localhost", "pw", "pc", "Zumi", false);
    auto& rooms = XmppGroupChatRoom::Instance();
    rooms.ResetRoomState();
    std::vector<std::pair<std::string, bool>> list;
    // Fifty rooms, r100 to r149. Numbers of equal length keep the order of the names the same as
    // that of the numbers.
    for (int i = 0; i < 50; ++i) list.emplace_back("r" + std::to_string(100 + i), true);
    rooms.DoHandleChatRoomList(list, true);
    ASSERT_EQ(rooms.SubscribedRooms().size(), 50u);

    XMPP::GroupChatHooks hooks;
    // r100..r102 have no local history; the others grow newer with their number, except r149,
    // the oldest of all.
    hooks.newestMessageMs = [](const std::string& room) -> std::optional<uint64_t> {
        // Reads the number behind the "r", so the hook works for names of this form alone. r103
        // gives 1103 and r148 gives 1148, while r149 gives 1 and so counts as the oldest.
        const int n = std::stoi(room.substr(1));
        if (n < 103) return std::nullopt;
        return n == 149 ? 1 : 1000 + n;
    };
    XMPP::GroupChatHooks::Set(hooks);
    rooms.QuitExcessRooms();
    EXPECT_TRUE(rooms.RoomsBeingQuit().empty()) << "not before every history is synchronised";

    // The session's own word: the one-to-one chats and every listed room are synchronised.
    session.SetOneToOneSyncDone(true);
    rooms.QuitExcessRooms();
    EXPECT_TRUE(rooms.RoomsBeingQuit().empty()) << "not before the room list is known";
    // The session is told of a single room, so its word on synchronised histories now hangs on
    // r120 alone, although the room object lists fifty.
    session.SetRoomListReceived({GroupChatRoomJid("r120")});
    rooms.QuitExcessRooms();
    EXPECT_TRUE(rooms.RoomsBeingQuit().empty()) << "not while a room's history is unsynchronised";
    session.SetMUCRoomSynced(GroupChatRoomJid("r120"));
    rooms.QuitExcessRooms();
    // Two of fifty go: r149 with time 1, then r103 with 1103. r100 to r102 would come first if a
    // missing history were taken as time zero.
    EXPECT_EQ(rooms.RoomsBeingQuit(), (std::set<std::string>{GroupChatRoomJid("r149"), GroupChatRoomJid("r103")}));
    // A room being quit leaves the subscribed list at once, without the server's answer, which
    // cannot come here.
    EXPECT_EQ(rooms.SubscribedRooms().size(), 48u);

    // With rooms in both sets at this point, the checks that follow show that the reset empties
    // them and also forgets that a list was received.
    rooms.ResetRoomState();
    EXPECT_TRUE(rooms.SubscribedRooms().empty());
    EXPECT_TRUE(rooms.RoomsBeingQuit().empty());
    EXPECT_TRUE(rooms.PendingRooms().empty());
    EXPECT_FALSE(rooms.RoomListReceived());
}

}  // namespace
