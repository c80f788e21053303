// The meeting chat room in one process: which invitations are followed (only the meeting's own
// room on the conference host, from an active participant, for this resource), the occupants
// from the room's presences, newcomers raised to moderator, the owner's hand-over on quitting
// an ad hoc meeting, and the callbacks' changes.
#include <gtest/gtest.h>

#include <gloox/gloox.h>
#include <gloox/jid.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingChat.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Meeting/ZumiMeetingNotices.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Tools/dispatch/dispatch.h"
#include "support/LogCapture.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"
#include "support/RestoresXmppDomain.h"

namespace {

using namespace meshrig;

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Peers that use the bridge while a conference runs: no one-to-one call is set up for them.
struct BridgePeersEnv : ZumiMeetingEnvironment {
    uint64_t SynchronizedTimeMs() override { return 1766185200123ull; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

struct RoomRequests : ZumiMeetingChatEnvironment {
    std::vector<std::string> sent;
    void MUCJoin(const std::string& roomWithNick) override { sent.push_back("join " + roomWithNick); }
    void MUCConfigure(const std::string& room) override { sent.push_back("configure " + room); }
    void MUCQuit() override { sent.push_back("quit"); }
    void MUCInvite(const UID& invitee, const std::string& room, const std::string& resource) override {
        sent.push_back("invite " + invitee.ToString() + " " + resource + " to " + room);
    }
    void MUCKick(const std::string& jid, const std::string& nick, const std::string&) override {
        sent.push_back("kick " + jid + " " + nick);
    }
    void MUCSetAffiliation(const std::string& jid, int32_t affiliation, const std::string& room) override {
        sent.push_back("affiliation " + jid + " " + std::to_string(affiliation) + " '" + room + "'");
    }
    void MUCSetRole(const std::string& nick, int32_t role, const std::string&) override {
        sent.push_back("role " + nick + " " + std::to_string(role));
    }
    void RoomChat(const std::string& room, const std::string& subject, const std::string& text, const std::string& id,
                  const XMPP::ChatMessageMarkup&) override {
        sent.push_back("room chat " + room + " '" + subject + "' " + text + " " + id);
    }
    void RoomImage(const std::string& room, const std::string& subject, const std::string& url, const std::string&,
                   const std::string& id) override {
        sent.push_back("room image " + room + " '" + subject + "' " + url + " " + id);
    }
    void RoomFile(const std::string& room, const std::string& subject, const std::string& url, const std::string& name,
                  const std::string&, int32_t size, const std::string& id) override {
        sent.push_back("room file " + room + " '" + subject + "' " + url + " " + name + " " + std::to_string(size) +
                       " " + id);
    }
    void DirectChat(const UIDBare& to, const std::string& subject, const std::string& text, const std::string& id,
                    const XMPP::ChatMessageMarkup&) override {
        sent.push_back("direct chat " + to.ToString() + " '" + subject + "' " + text + " " + id);
    }
    void DirectImage(const UIDBare& to, const std::string& subject, const std::string& url, const std::string&,
                     const std::string& id) override {
        sent.push_back("direct image " + to.ToString() + " '" + subject + "' " + url + " " + id);
    }
    void DirectFile(const UIDBare& to, const std::string& subject, const std::string& url, const std::string& name,
                    const std::string&, int32_t size, const std::string& id) override {
        sent.push_back("direct file " + to.ToString() + " '" + subject + "' " + url + " " + name + " " +
                       std::to_string(size) + " " + id);
    }
};

struct ConferenceRunning {
    ConferenceRunning() {
        ZumiStartJitsiMeetService();
        conference = ZumiService<ZumiJitsiMeetService>::Instance();
        conference->p_StoreConference("m_jitsi@conference.zumi.example", "n-alice");
    }
    ~ConferenceRunning() {
        if (conference) conference->StopService();
    }
    std::shared_ptr<ZumiJitsiMeetService> conference;
};

struct ChatRig : ConferenceRunning, MeshRig {
    // Put back when the rig goes (declared first, so it goes last).
    zumi_test::RestoresXmppDomain restoresDomain_;
    std::shared_ptr<BridgePeersEnv> menv = std::make_shared<BridgePeersEnv>();
    std::shared_ptr<RoomRequests> requests = std::make_shared<RoomRequests>();
    std::shared_ptr<ZumiMeeting> meeting;
    std::shared_ptr<ZumiMeetingChat> chat;
    std::vector<std::string> changes;
    const UID carol{"carol", "zumi.example", "desk"};

    ChatRig() {
        SetCurrentXmppDomain("zumi.example");
        UID::SetMyself(alice);
        ZumiMeetingEnvironment::Set(menv);
        ZumiMeetingChatEnvironment::Set(requests);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        meeting = ZumiService<ZumiMeeting>::Instance();
        ZumiStartMeetingChat();
        chat = ZumiService<ZumiMeetingChat>::Instance();
        chat->AddAffiliationRoleCallback([this](const UID& u, const affiliationRoleChange_t& c) {
            changes.push_back(u.jid()->username() + " " + std::to_string(c.oldAffiliation) + ">" +
                              std::to_string(c.newAffiliation) + " " + std::to_string(c.oldRole) + ">" +
                              std::to_string(c.newRole));
        });
        // bob takes part over the bridge, which makes him an active participant.
        ZumiJitsiParticipant p;
        p.uid = bobDesk;
        p.realJid = bobDesk.jid()->full();
        p.nick = "n-bob";
        conference->p_StoreParticipant(p);
        conference->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserJoin({bobDesk}); });
        queue->RunFor(100);
    }
    ~ChatRig() {
        if (chat) chat->StopService();
        if (meeting) meeting->StopService();
        ZumiMeetingChatEnvironment::Set(nullptr);
        ZumiMeetingEnvironment::Set(nullptr);
        UID::SetMyself(UID());
    }
    std::string Node() { return meeting->GetMeetingName(); }
    void Presence(const UID& who, int kind, uint32_t mucAffiliation, uint32_t mucRole, uint32_t flags = 0,
                  const std::string& actor = "") {
        Presence(who.jid()->full(), "nick-" + who.jid()->username(), kind, mucAffiliation, mucRole, flags, actor);
    }
    // As the room reports it: the occupant's real address (empty when the room hides it).
    void Presence(const std::string& realJid, const std::string& nick, int kind, uint32_t mucAffiliation,
                  uint32_t mucRole, uint32_t flags = 0, const std::string& actor = "") {
        XMPP::MUCPresence p;
        p.room = chat->GetRoomJid();
        p.occupant = realJid;
        p.nick = nick;
        p.presence = kind;
        p.affiliation = mucAffiliation;
        p.role = mucRole;
        p.flags = flags;
        p.actor = actor;
        chat->HandleMUCPresence(p);
    }
    void SetConferenceAffiliation(const UID& uid, int32_t affiliation) {
        ZumiJitsiParticipant p;
        p.uid = uid;
        p.realJid = uid.jid()->full();
        p.nick = "n-" + uid.jid()->username();
        p.affiliation = affiliation;
        conference->p_StoreParticipant(p);
    }
};

TEST(MeetingChatInvitations, OnlyTheMeetingsOwnRoomOnTheConferenceHostIsJoined) {
    ChatRig rig;
    ASSERT_FALSE(rig.Node().empty());
    zumi_test::LogCapture log;
    const std::string host = ConferenceHostName();
    struct Case {
        const char* what;
        gloox::JID inviter;
        std::string room;
        std::string reason;
        std::string line;  // logged when ignored
        bool joins;
    };
    const std::vector<Case> cases = {
        {"a stranger's", gloox::JID("mallory@zumi.example/desk"), rig.Node() + "@" + host, "",
         "ignoring because inviter is not among accepted or outgoing calls", false},
        {"to another resource", gloox::JID("bob@zumi.example/desk"), rig.Node() + "@" + host,
         R"({"resource":"laptop"})", "ignoring because invite to resource laptop, my resource desk", false},
        {"into a room of another server", gloox::JID("bob@zumi.example/desk"), rig.Node() + "@conference.evil.example",
         "", "is not on " + host, false},
        {"into another meeting's room", gloox::JID("bob@zumi.example/desk"), "other@" + host, "", "", false},
        {"into the meeting's room, case aside, for this resource", gloox::JID("bob@zumi.example/desk"),
         Upper(rig.Node()) + "@" + host, R"({"resource":"desk"})", "", true},
        {"the same again", gloox::JID("bob@zumi.example/desk"), rig.Node() + "@" + host, "not json", "", false},
        // A reason a hundred thousand brackets deep, or of a million bytes, reads as none.
        {"with a reason nested past the limit", gloox::JID("bob@zumi.example/desk"), rig.Node() + "@" + host,
         "{\"resource\":" + std::string(100000, '[') + "}", "the reason is not JSON (JSON nesting deeper than 64)",
         false},
        {"with a reason of a million bytes", gloox::JID("bob@zumi.example/desk"), rig.Node() + "@" + host,
         "{\"resource\":\"" + std::string(1000000, 'x') + "\"}", "the reason is not JSON (JSON text of 1000015 bytes",
         false},
    };
    for (const Case& c : cases) {
        rig.requests->sent.clear();
        rig.chat->HandleInvite(c.inviter, gloox::JID(c.room), c.reason);
        if (!c.line.empty()) {
            EXPECT_EQ(log.Count(c.line), 1u) << c.what << "\n" << log.Text();
        }
        EXPECT_EQ(rig.requests->sent,
                  c.joins ? std::vector<std::string>{"join " + rig.Node() + "@" + host + "/alice\\2fdesk"}
                          : std::vector<std::string>{})
            << c.what;
    }
    EXPECT_EQ(rig.chat->GetRoomJid(), rig.Node() + "@" + host);
}

TEST(MeetingChatInvitations, StartedWithMeetingsOffNoInvitationIsFollowed) {
    ChatRig rig;
    ASSERT_FALSE(rig.Node().empty());
    struct MeetingsOff {
        MeetingsOff() { ZumiCommandLine().noMeeting = true; }
        ~MeetingsOff() { ZumiCommandLine().noMeeting = false; }
    };
    zumi_test::LogCapture log;
    const gloox::JID bob("bob@zumi.example/desk");
    const gloox::JID room(rig.Node() + "@" + ConferenceHostName());
    {
        MeetingsOff off;
        // The invitation that is followed otherwise: the meeting's own room, from an active participant.
        rig.chat->HandleInvite(bob, room, R"({"resource":"desk"})");
        EXPECT_EQ(rig.requests->sent, std::vector<std::string>{});
        EXPECT_EQ(rig.chat->GetRoomJid(), "");
        EXPECT_EQ(log.Count("MUC handle invite: ignoring because meetings are off"), 1u) << log.Text();
    }
    // Meetings on again: the same invitation joins the room.
    rig.chat->HandleInvite(bob, room, R"({"resource":"desk"})");
    EXPECT_EQ(rig.requests->sent, std::vector<std::string>{"join " + room.bare() + "/alice\\2fdesk"});
    EXPECT_EQ(rig.chat->GetRoomJid(), room.bare());
}

TEST(MeetingChatOccupants, NewcomersAreRaisedAndTheOwnerHandsTheRoomOver) {
    struct Case {
        const char* what;
        int32_t carolInConference;  // bob is a plain participant there
        std::string expectedHandOver;
    };
    const std::vector<Case> cases = {
        {"an admin of the conference gets the room", ZUMI_AFFILIATION_ADMIN, "carol@zumi.example/desk"},
        {"else the first other occupant to arrive", ZUMI_AFFILIATION_MEMBER, "bob@zumi.example/desk"},
        {"nobody while another owns the conference", ZUMI_AFFILIATION_OWNER, ""},
    };
    for (const Case& c : cases) {
        ChatRig rig;
        rig.chat->JoinMeeting(rig.meeting->GetCurrentMeetingId());
        rig.Presence(rig.alice, 0, 3 /* owner */, 3 /* moderator */);
        rig.Presence(rig.bobDesk, 0, 0, 2 /* participant */);
        rig.Presence(rig.carol, 0, 2 /* member */, 2);
        EXPECT_EQ(rig.chat->GetUserAffiliation(rig.alice), ZUMI_AFFILIATION_OWNER);
        EXPECT_EQ(rig.chat->GetUserRole(rig.bobDesk), ZUMI_ROLE_PARTICIPANT);
        EXPECT_TRUE(rig.chat->IsOccupant(gloox::JID(rig.chat->GetRoomJid() + "/nick-bob")));
        EXPECT_FALSE(rig.chat->IsOccupant(gloox::JID("other@conference.zumi.example/nick-bob")));
        rig.SetConferenceAffiliation(rig.carol, c.carolInConference);
        rig.requests->sent.clear();
        rig.changes.clear();
        rig.chat->QuitMeeting();
        std::vector<std::string> expected;
        if (!c.expectedHandOver.empty()) expected.push_back("affiliation " + c.expectedHandOver + " 3 ''");
        expected.push_back("quit");
        EXPECT_EQ(rig.requests->sent, expected) << c.what;
        EXPECT_EQ(rig.changes, (std::vector<std::string>{"alice 4>5 3>4", "bob 0>5 2>4", "carol 2>5 2>4"})) << c.what;
        EXPECT_FALSE(rig.chat->IsInRoom());
    }
}

TEST(MeetingChatOccupants, PresencesChangeOccupantsAndTellTheCallbacks) {
    ChatRig rig;
    rig.chat->JoinMeeting(rig.meeting->GetCurrentMeetingId());
    rig.requests->sent.clear();
    rig.Presence(rig.alice, 0, 3, 3);
    rig.Presence(rig.bobDesk, 0, 0, 2);  // raised: the own occupant moderates
    rig.Presence(rig.carol, 0, 2, 2);
    EXPECT_EQ(rig.requests->sent, (std::vector<std::string>{"role nick-bob 3", "role nick-carol 3"}));
    // A member leaving keeps the record; a participant without affiliation is removed.
    rig.Presence(rig.carol, 5, 2, 0);
    rig.Presence(rig.bobDesk, 5, 0, 0);
    EXPECT_TRUE(rig.chat->IsUserInRoom(rig.carol));
    EXPECT_FALSE(rig.chat->IsUserInRoom(rig.bobDesk));
    // The own user kicked: the room is left at once and no callback runs.
    const auto before = rig.changes;
    rig.Presence(rig.alice, 5, 0, 0, gloox::UserKicked);
    EXPECT_EQ(rig.changes, before);
    EXPECT_FALSE(rig.chat->IsInRoom());
    EXPECT_EQ(before, (std::vector<std::string>{"alice 0>4 4>3", "bob 0>0 4>2", "carol 0>2 4>2", "carol 2>0 2>4",
                                                "bob 0>0 2>4"}));
    // Other rooms' presences change nothing.
    rig.Presence(rig.bobDesk, 0, 0, 2);
    EXPECT_EQ(rig.changes, before);
}

// A new XMPP stream: the server has forgotten the room's occupants, the meeting chat its own,
// and its room is joined again under the same nick; a meeting chat in no room joins nothing.
TEST(MeetingChatOccupants, ANewStreamForgetsTheOccupantsAndJoinsTheRoomAgain) {
    ChatRig rig;
    const auto rejoin = XMPP::MeetingHooks::Get().rejoinMeetingChat;
    ASSERT_TRUE(rejoin);
    rejoin();
    EXPECT_EQ(rig.requests->sent, std::vector<std::string>{}) << "in no room yet";

    rig.chat->JoinMeeting(rig.meeting->GetCurrentMeetingId());
    rig.Presence(rig.alice, 0, 3, 3);
    rig.Presence(rig.bobDesk, 0, 0, 2);
    ASSERT_TRUE(rig.chat->IsUserInRoom(rig.bobDesk));
    const std::string room = rig.chat->GetRoomJid();
    rig.requests->sent.clear();
    rejoin();
    EXPECT_EQ(rig.requests->sent, std::vector<std::string>{"join " + room + "/alice\\2fdesk"});
    EXPECT_FALSE(rig.chat->IsUserInRoom(rig.bobDesk)) << "until the room says so again";
    // The room's presences on the new stream bring the occupants back.
    rig.Presence(rig.bobDesk, 0, 0, 2);
    EXPECT_TRUE(rig.chat->IsUserInRoom(rig.bobDesk));
}

// What the process's serial queue holds now has run (bounded).
void DrainGlobalQueue() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "test drain").submit([done] { done->set_value(); });
    future.wait_for(std::chrono::seconds(10));
}

// A room that does not show this client its occupants' real addresses: their presences name
// nobody, and take no record, call or callback; an occupant the room names beside them does.
TEST(MeetingChatOccupants, OccupantsWithoutARealAddressAreNotTaken) {
    ChatRig rig;
    rig.conference->p_StoreConference("", "");  // no conference: occupants would call each other
    rig.chat->JoinMeeting(rig.meeting->GetCurrentMeetingId());
    rig.Presence(rig.alice, 0, 3, 3);
    rig.changes.clear();
    for (const char* hidden : {"", "zumi.example", "conference.zumi.example/x"})
        rig.Presence(hidden, std::string("anon-") + hidden, 0, 0, 2);
    DrainGlobalQueue();
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.chat->GetOccupants().size(), 1u);
    EXPECT_TRUE(rig.changes.empty());
    EXPECT_FALSE(rig.chat->IsOccupant(gloox::JID(rig.chat->GetRoomJid() + "/anon-")));
    EXPECT_FALSE(rig.mesh->GetUser(UID()));
    // The control: carol, named by the room.
    rig.Presence(rig.carol, 0, 2, 2);
    DrainGlobalQueue();
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.chat->GetOccupants().size(), 2u);
    EXPECT_EQ(rig.changes, std::vector<std::string>{"carol 0>2 4>2"});
    auto carol = rig.mesh->GetUser(rig.carol);
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->GetCallResourceUid(), UID(gloox::JID(rig.chat->GetRoomJid() + "/nick-carol")));
}

TEST(MeetingChatCalls, OccupantsCallBetweenTheirRoomAddressesAndSuchACallEndsWhenThePeerLeaves) {
    ChatRig rig;
    // No conference: the occupants' calls carry the meeting.
    rig.conference->p_StoreConference("", "");
    rig.chat->JoinMeeting(rig.meeting->GetCurrentMeetingId());
    const std::string room = rig.chat->GetRoomJid();
    // bob's call came up before the room (placed to his own address).
    auto bob = rig.mesh->CreateUser(rig.bobDesk);
    bob->Call();
    rig.queue->RunFor(10);
    rig.env->connection[rig.bobDesk] = rig.env->webrtc[rig.bobDesk] = 100;
    rig.queue->RunFor(300);
    ASSERT_EQ(bob->GetCallState(), ZumiMeshCallTypes::CALL_STATE_ESTABLISHED);
    // Asked for, not yet joined: its occupants do not call each other yet.
    EXPECT_FALSE(rig.chat->IsPeerToPeerRoom());

    rig.Presence(rig.alice, 0, 3, 3);
    EXPECT_TRUE(rig.chat->IsPeerToPeerRoom());
    rig.Presence(rig.bobDesk, 0, 0, 2);
    rig.Presence(rig.carol, 0, 2, 2);
    DrainGlobalQueue();
    rig.queue->RunFor(10);
    auto carol = rig.mesh->GetUser(rig.carol);
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->GetCallState(), ZumiMeshCallTypes::CALL_STATE_CONNECTING);
    // The peer's address in the room, then this side's.
    EXPECT_EQ(carol->GetCallResourceUid(), UID(gloox::JID(room + "/nick-carol")));
    EXPECT_EQ(carol->GetCallOwnResourceUid(), UID(gloox::JID(rig.chat->GetRoomWithNick())));
    // The established call keeps going where it was signalled.
    EXPECT_EQ(bob->GetCallResourceUid(), rig.bobDesk);

    // Both leave the room (bob first; carol a member, who keeps her record): only the call
    // through the room ends.
    rig.Presence(rig.bobDesk, 5, 0, 0);
    DrainGlobalQueue();
    rig.queue->RunFor(10);
    rig.Presence(rig.carol, 5, 2, 0);
    rig.queue->RunFor(10);
    EXPECT_EQ(carol->GetCallState(), ZumiMeshCallTypes::CALL_STATE_ENDED);
    EXPECT_EQ(carol->GetEndCause(), ZumiMeshCallTypes::END_CAUSE_LOCAL_HANGUP);
    EXPECT_EQ(bob->GetCallState(), ZumiMeshCallTypes::CALL_STATE_ESTABLISHED);
}

// The conference's join runs on its own queue, and the meeting's chat room, joined just after
// it is asked, can answer first: a join still waiting there counts as the conference, so an
// occupant who takes the bridge is not called beside it. Without a conference, or with a join
// that is no conference's or a meeting left before its join ran, the occupants call each other.
TEST(MeetingChatCalls, AConferenceJoinStillOnItsQueueKeepsOccupantsOnTheBridgeFromCallingEachOther) {
    struct Case {
        const char* name;
        std::string join;  // the conference room asked for, if any
        bool leave;        // the meeting left again before the queue gets to the join
        bool called;
    };
    const Case cases[] = {
        {"a join of the conference still on its queue", "m_jitsi@conference.zumi.example", false, false},
        {"no conference (control)", "", false, true},
        {"a room that is no conference's", "m@conference.zumi.example", false, true},
        {"the meeting left before its join ran", "m_jitsi@conference.zumi.example", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatRig rig;
        rig.conference->p_StoreConference("", "");
        // The conference's queue is busy until the room has answered.
        auto busy = std::make_shared<std::promise<void>>();
        std::shared_future<void> free = busy->get_future().share();
        rig.conference->Dispatch([free] { free.wait_for(std::chrono::seconds(30)); });
        if (!c.join.empty()) rig.conference->JoinMeeting(c.join, "n-alice");
        if (c.leave) rig.conference->LeaveMeeting(true);
        rig.chat->JoinMeeting(rig.meeting->GetCurrentMeetingId());
        rig.Presence(rig.carol, 0, 2, 2);
        rig.Presence(rig.alice, 0, 3, 3);
        DrainGlobalQueue();
        rig.queue->RunFor(10);
        auto carol = rig.mesh->GetUser(rig.carol);
        EXPECT_EQ(carol && carol->GetCallState() == ZumiMeshCallTypes::CALL_STATE_CONNECTING, c.called);
        EXPECT_EQ(rig.chat->IsPeerToPeerRoom(), c.called);
        busy->set_value();
        // The join taken, the conference stands as asked.
        auto taken = std::make_shared<std::promise<void>>();
        auto done = taken->get_future();
        rig.conference->Dispatch([taken] { taken->set_value(); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(rig.conference->GetMeetingOrJoiningJid(), c.join == "m_jitsi@conference.zumi.example" && !c.leave
                                                                ? c.join
                                                                : std::string());
    }
}

// Kicked from the meeting's chat room: a kicked occupant's call ends as kicked (so the windows
// say so), not as hung up; the local user kicked ends the own call as kicked, which leaves the
// meeting and tells the user once. The occupant who only leaves (the control) is hung up.
TEST(MeetingChatCalls, AKickedOccupantsCallEndsAsKickedAndTheKickedUserLeavesTheMeeting) {
    ChatRig rig;
    rig.conference->p_StoreConference("", "");
    rig.chat->JoinMeeting(rig.meeting->GetCurrentMeetingId());
    auto bob = rig.mesh->CreateUser(rig.bobDesk);
    bob->Call();
    rig.queue->RunFor(10);
    rig.env->connection[rig.bobDesk] = rig.env->webrtc[rig.bobDesk] = 100;
    rig.queue->RunFor(300);
    ASSERT_EQ(bob->GetCallState(), ZumiMeshCallTypes::CALL_STATE_ESTABLISHED);
    ASSERT_TRUE(rig.meeting->IsInMeeting());
    rig.Presence(rig.alice, 0, 3, 3);
    rig.Presence(rig.bobDesk, 0, 0, 2);
    rig.Presence(rig.carol, 0, 0, 2);
    DrainGlobalQueue();
    rig.queue->RunFor(10);
    auto carol = rig.mesh->GetUser(rig.carol);
    ASSERT_TRUE(carol);
    ASSERT_EQ(carol->GetCallState(), ZumiMeshCallTypes::CALL_STATE_CONNECTING);

    rig.Presence(rig.carol, 5, 0, 0, gloox::UserKicked);
    rig.queue->RunFor(10);
    EXPECT_EQ(carol->GetCallState(), ZumiMeshCallTypes::CALL_STATE_ENDED);
    EXPECT_EQ(carol->GetEndCause(), ZumiMeshCallTypes::END_CAUSE_KICKED);
    EXPECT_EQ(bob->GetCallState(), ZumiMeshCallTypes::CALL_STATE_ESTABLISHED);
    EXPECT_TRUE(rig.meeting->IsInMeeting());
    EXPECT_TRUE(rig.env->boxes.empty());

    auto own = rig.mesh->GetUser(rig.alice);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->GetCallState(), ZumiMeshCallTypes::CALL_STATE_ESTABLISHED);
    rig.Presence(rig.alice, 5, 0, 0, gloox::UserKicked);
    rig.queue->RunFor(100);
    EXPECT_EQ(own->GetEndCause(), ZumiMeshCallTypes::END_CAUSE_KICKED);
    EXPECT_FALSE(rig.meeting->IsInMeeting());
    EXPECT_EQ(bob->GetCallState(), ZumiMeshCallTypes::CALL_STATE_ENDED);
    ASSERT_EQ(rig.env->boxes.size(), 1u);
    EXPECT_EQ(rig.env->boxes[0], "Removed: You have been removed from current meeting. 16385");
}

// An invitation names the meeting's room; out of the room none goes.
TEST(MeetingChatOccupants, TheKickedUsersLogNamesWhoKickedItWhenTheRoomSays) {
    struct Case {
        const char* what;
        std::string actor;
        std::string ending;  // of the logged line; the log writes the address's user part in its own form
    };
    const std::vector<Case> cases = {
        {"with an actor", "mod@zumi.example/console", "/console"},
        {"without one", "", " by ?"},
    };
    for (const Case& c : cases) {
        ChatRig rig;
        rig.conference->p_StoreConference("", "");
        rig.chat->JoinMeeting(rig.meeting->GetCurrentMeetingId());
        ASSERT_FALSE(rig.chat->GetRoomJid().empty()) << c.what;
        rig.Presence(rig.alice, 0, 3, 3);
        rig.Presence(rig.bobDesk, 0, 0, 2);
        zumi_test::LogCapture log;
        const std::string kicked = "You have been kicked from meeting chat ";
        // Another occupant kicked by the same actor writes no such line.
        rig.Presence(rig.bobDesk, 5, 0, 0, gloox::UserKicked, c.actor);
        EXPECT_EQ(log.Count(kicked), 0u) << c.what;
        rig.Presence(rig.alice, 5, 0, 0, gloox::UserKicked, c.actor);
        const std::string text = log.Text();
        const size_t at = text.find(kicked);
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << text;
        const std::string line = text.substr(at, text.find_first_of("\r\n", at) - at);
        EXPECT_TRUE(line.size() >= c.ending.size() && line.compare(line.size() - c.ending.size(), std::string::npos,
                                                                   c.ending) == 0)
            << c.what << ": " << line;
        EXPECT_EQ(rig.chat->GetRoomJid(), "") << c.what;
        DrainGlobalQueue();
        rig.queue->RunFor(10);
    }
}

TEST(MeetingChatInvitations, MeetingAndWebClientsAreNeverInvitedAndEveryInvitationNamesTheRoom) {
    ChatRig rig;
    const std::string room = rig.meeting->GetCurrentMeetingId();
    rig.chat->JoinMeeting(room);
    rig.requests->sent.clear();
    const UID meetingClient{"carol", "zumi.example", "zumimeet-0123456789012345678901234567"};
    const UID webClient{"carol", "zumi.example", "zumiweb-1"};
    rig.chat->InviteToMeeting(meetingClient);
    rig.chat->InviteToMeeting(webClient);
    rig.chat->InviteToMeeting(rig.carol);
    EXPECT_EQ(rig.requests->sent,
              (std::vector<std::string>{"invite " + rig.carol.ToString() + " desk to " + room}));

    rig.chat->QuitMeeting();
    rig.requests->sent.clear();
    rig.chat->InviteToMeeting(rig.carol);
    EXPECT_TRUE(rig.requests->sent.empty());
}

}  // namespace

// Where the in-call chat's messages go: the conference's room while one is joined (every client
// of the conference reads it; no subject, which would be the room's topic there), else the
// meeting's own chat room with "chat from ", each kind of message alike.
TEST(MeetingChatSends, ToTheConferenceRoomElseToTheMeetingsChatRoom) {
    ChatRig rig;
    const auto sendAll = [&] {
        rig.requests->sent.clear();
        rig.chat->SendMessage("", "hi", "m1", {});
        rig.chat->SendImage("", "https://a/p", "", "m2");
        rig.chat->SendFile("", "https://a/f", "f.txt", "text/plain", 12, "m3");
        return rig.requests->sent;
    };
    EXPECT_EQ(sendAll(), (std::vector<std::string>{"room chat m_jitsi@conference.zumi.example '' hi m1",
                                                   "room image m_jitsi@conference.zumi.example '' https://a/p m2",
                                                   "room file m_jitsi@conference.zumi.example '' https://a/f f.txt 12 m3"}));
    rig.conference->p_StoreConference("", "");
    rig.chat->JoinMeeting("m@conference.zumi.example");
    EXPECT_EQ(sendAll(), (std::vector<std::string>{"room chat m@conference.zumi.example 'chat from ' hi m1",
                                                   "room image m@conference.zumi.example 'chat from ' https://a/p m2",
                                                   "room file m@conference.zumi.example 'chat from ' https://a/f f.txt 12 m3"}));
}

namespace {

using CT = ZumiMeshCallTypes;

// One-to-one calls answered on the meeting's requests: the caller's meeting is joined once the
// call runs and its invitation is answered.
struct CallPeersEnv : ZumiMeetingEnvironment {
    std::vector<std::string> responses;
    uint64_t SynchronizedTimeMs() override { return 1766185200123ull; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return {}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
    void SendMeetingRequest(const UID&, const std::string&, const std::string&, const std::string&, bool,
                            bool) override {}
    void SendMeetingResponse(const UID&, const std::string& meeting, const std::string&, const std::string&,
                             const std::string&, const std::string&, bool accepted, bool) override {
        responses.push_back(meeting + (accepted ? " accepted" : " refused"));
    }
};

// bob calls alice and invites her into his meeting; his client invites her into its chat room
// as soon as his end of the call runs, which can reach her a moment before her end of the call
// has joined his meeting. The room's invitation is kept until then, and followed: alice's
// other clients and bob see her in the room. The control: an invitation into a meeting she
// never joins is never followed.
TEST(MeetingChatInvitations, AnInvitationThatComesJustBeforeItsMeetingIsJoinedIsFollowedOnceItIs) {
    struct Row {
        const char* name;
        bool bobsMeeting;  // the room invited into is of the meeting bob asks alice into
        bool followed;
    };
    const Row rows[] = {{"the meeting alice joins next", true, true}, {"another meeting", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const zumi_test::RestoresXmppDomain restoresDomain;
        MeshRig rig;
        SetCurrentXmppDomain("zumi.example");
        UID::SetMyself(rig.alice);
        auto menv = std::make_shared<CallPeersEnv>();
        auto requests = std::make_shared<RoomRequests>();
        ZumiMeetingEnvironment::Set(menv);
        ZumiMeetingChatEnvironment::Set(requests);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{rig.mesh});
        auto meeting = ZumiService<ZumiMeeting>::Instance();
        ZumiStartMeetingChat();
        auto chat = ZumiService<ZumiMeetingChat>::Instance();
        // Stopped at the row's end also when an assertion ends it early, before the next row.
        struct StopAtEnd {
            std::function<void()> stop;
            ~StopAtEnd() { stop(); }
        } stopAtEnd{[&] {
            chat->StopService();
            meeting->StopService();
            ZumiMeetingChatEnvironment::Set(nullptr);
            ZumiMeetingEnvironment::Set(nullptr);
            UID::SetMyself(UID());
        }};
        zumi_test::LogCapture log;

        const std::string node = "1766185100000_00000000-0000-4000-8000-000000000001";
        const std::string other = "1766185100000_00000000-0000-4000-8000-000000000002";
        // bob's call rings and his invitation into his meeting waits for its answer.
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        ZumiMeshUserTestAccess::Incoming(*user, CT::CALL_STATE_RINGING);
        rig.queue->RunFor(10);
        ZumiMeetingNotices::Get()->OnMeetingRequest(
            {rig.bobDesk, node + "@" + ConferenceHostName(), "bob-session", "R1", false, true});
        rig.queue->RunFor(10);
        // alice answers. The invitation into the room comes once bob takes part, before the
        // meeting he asked her into is joined.
        rig.env->webrtc[rig.bobDesk] = 100;
        user->AcceptCall();
        const auto takesPart = [&] {
            auto participant = meeting->GetMeetingUser(rig.bobDesk);
            return participant && participant->IsActive();
        };
        while (!takesPart() && rig.queue->RunOne()) {
        }
        ASSERT_TRUE(takesPart());
        ASSERT_NE(meeting->GetMeetingName(), node);
        chat->HandleInvite(gloox::JID("bob@zumi.example/desk"),
                           gloox::JID((row.bobsMeeting ? node : other) + "@" + ConferenceHostName()), "");
        EXPECT_TRUE(requests->sent.empty());
        rig.queue->RunFor(1000);
        ASSERT_EQ(meeting->GetMeetingName(), node) << log.Text();
        EXPECT_EQ(menv->responses, std::vector<std::string>{node + "@" + ConferenceHostName() + " accepted"});
        const std::string join = "join " + node + "@" + ConferenceHostName() + "/alice\\2fdesk";
        EXPECT_EQ(std::count(requests->sent.begin(), requests->sent.end(), join), row.followed ? 1 : 0)
            << ::testing::PrintToString(requests->sent) << "\n" << log.Text();
    }
}

// alice, her meeting and its chat on one-to-one calls; the rooms asked for are recorded.
struct CallChatRig : MeshRig {
    zumi_test::RestoresXmppDomain restoresDomain_;
    std::shared_ptr<CallPeersEnv> menv = std::make_shared<CallPeersEnv>();
    std::shared_ptr<RoomRequests> requests = std::make_shared<RoomRequests>();
    std::shared_ptr<ZumiMeeting> meeting;
    std::shared_ptr<ZumiMeetingChat> chat;
    const std::string bobsMeeting = "1766185100000_00000000-0000-4000-8000-000000000001@conference.zumi.example";

    CallChatRig() {
        SetCurrentXmppDomain("zumi.example");
        UID::SetMyself(alice);
        ZumiMeetingEnvironment::Set(menv);
        ZumiMeetingChatEnvironment::Set(requests);
        ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{mesh});
        meeting = ZumiService<ZumiMeeting>::Instance();
        ZumiStartMeetingChat();
        chat = ZumiService<ZumiMeetingChat>::Instance();
    }
    ~CallChatRig() {
        if (chat) chat->StopService();
        if (meeting) meeting->StopService();
        ZumiMeetingChatEnvironment::Set(nullptr);
        ZumiMeetingEnvironment::Set(nullptr);
        UID::SetMyself(UID());
    }
    std::shared_ptr<ZumiMeshUser> Ring(const UID& uid) {
        auto user = mesh->CreateUser(uid);
        ZumiMeshUserTestAccess::Incoming(*user, CT::CALL_STATE_RINGING);
        queue->RunFor(10);
        return user;
    }
    void Take(const std::shared_ptr<ZumiMeshUser>& user) {
        env->webrtc[user->GetUid()] = 100;
        user->AcceptCall();
        queue->RunFor(1000);
    }
    size_t Joins(const std::string& room) const {
        const std::string join = "join " + room + "/alice\\2fdesk";
        return size_t(std::count(requests->sent.begin(), requests->sent.end(), join));
    }
};

// alice takes bob's call while carol's and dave's still ring: the meeting the call makes (her
// own, or bob's that he asked her into) has more than two participants, so its chat room is
// joined as it starts, before a second of them runs. The control: bob's call alone makes a
// meeting of two, which has no chat room yet.
TEST(MeetingChatRoom, AMeetingOfMoreThanTwoJoinsItsChatRoomAsItStarts) {
    const struct Row {
        const char* name;
        bool othersRing;
        bool invited;  // bob asks alice into his meeting
    } rows[] = {
        {"more than two, alice's own meeting", true, false},
        {"more than two, bob's meeting", true, true},
        {"two, alice's own meeting", false, false},
        {"two, bob's meeting", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallChatRig rig;
        zumi_test::LogCapture log;
        if (row.othersRing)
            for (const UID& other : {UID("carol", "zumi.example", "desk"), UID("dave", "zumi.example", "desk")})
                rig.Ring(other);
        auto bob = rig.Ring(rig.bobDesk);
        if (row.invited) {
            ZumiMeetingNotices::Get()->OnMeetingRequest({rig.bobDesk, rig.bobsMeeting, "bob-session", "R1", false, true});
            rig.queue->RunFor(10);
        }
        rig.Take(bob);
        const std::string joined = rig.meeting->GetCurrentMeetingId();
        ASSERT_FALSE(joined.empty()) << log.Text();
        if (row.invited) EXPECT_EQ(joined, rig.bobsMeeting);
        EXPECT_LE(rig.meeting->GetMeetingUserCounts().running, 1) << log.Text();
        EXPECT_EQ(rig.chat->GetRoomJid(), row.othersRing ? joined : "");
        EXPECT_EQ(rig.Joins(joined), row.othersRing ? 1u : 0u) << ::testing::PrintToString(rig.requests->sent);
    }
}

// A move into a breakout room takes the meeting's chat room along to the breakout room's
// address: the old room is left and the new one joined. The control: a meeting of two that has
// no chat room joins none by moving.
TEST(MeetingChatRoom, AMoveIntoABreakoutRoomTakesTheChatRoomAlong) {
    const std::string breakout = "1766185100000_breakout-1@conference.zumi.example";
    for (const bool inRoom : {true, false}) {
        SCOPED_TRACE(inRoom ? "in the chat room" : "no chat room");
        CallChatRig rig;
        rig.Take(rig.Ring(rig.bobDesk));
        const std::string main = rig.meeting->GetCurrentMeetingId();
        ASSERT_FALSE(main.empty());
        if (inRoom) rig.chat->JoinMeeting(main);
        rig.requests->sent.clear();
        rig.meeting->MoveToBreakoutRoom(breakout);
        EXPECT_EQ(rig.meeting->GetCurrentMeetingId(), breakout);
        EXPECT_EQ(rig.chat->GetRoomJid(), inRoom ? breakout : "");
        const std::vector<std::string> moved = {"quit", "join " + breakout + "/alice\\2fdesk", "configure " + breakout};
        EXPECT_EQ(rig.requests->sent, inRoom ? moved : std::vector<std::string>{});
    }
}

}  // namespace

// The room a meeting's chat joins names the meeting in the call reports; the room joined last
// is the one the reports carry.
TEST(MeetingChatReports, TheJoinedRoomIsTheCallReportsMeetingName) {
    ZumiService<CallQuality>::StartService();
    auto quality = ZumiService<CallQuality>::Instance();
    ASSERT_TRUE(quality);
    {
        ChatRig rig;
        std::string named = "unset";
        quality->PostCommandAndWait([&] { named = quality->meetingName; });
        EXPECT_EQ(named, "");
        rig.chat->JoinMeeting("m@conference.zumi.example");
        quality->PostCommandAndWait([&] { named = quality->meetingName; });
        EXPECT_EQ(named, "m@conference.zumi.example");
        rig.chat->JoinMeeting("n@conference.zumi.example");
        quality->PostCommandAndWait([&] { named = quality->meetingName; });
        EXPECT_EQ(named, "n@conference.zumi.example");
    }
    quality->StopService();
}
