// The conference service's state: observers held weakly (added twice, removed once, expired
// ones skipped, never called while waiting for the queue), the participant lookups, the
// recorder's nick, the affiliation and moderator rules and the visit chat room.
#include <gtest/gtest.h>

#include <gloox/jid.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "support/RecordingVideoWindows.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Platform/Clock.h"
#include "Tools/Localization/CLocalizedStringManager.h"

namespace {

// The fixture stores kRoom as the current conference, so each request the tests expect ends in
// this room or names it before the nick.
constexpr char kDomain[] = "zumi.example";
constexpr char kRoom[] = "1766_abc_jitsi@conference.zumi.example";

// The counters are atomic because the service calls observers on its queue while the test reads
// the counts on its own thread.
struct CountingObserver : JitsiMeetObserverInterface {
    std::atomic<int> visitTrue{0}, visitFalse{0}, kicked{0};
    // Both counters have the same type, so the conditional picks the counter itself and the
    // increment reaches the member, not a copy.
    void OnVisitChatChanged(bool known) override { ++(known ? visitTrue : visitFalse); }
    void OnUserKicked(const UID&) override { ++kicked; }
};

// Stands in for the way out to the room: each request becomes one line of text in a single list,
// so a test can compare the order of requests of different kinds as well as their contents. The
// list has no lock, so a test whose request is made on the service's queue must call Drain before
// it reads the list.
struct RecordingEnv : ZumiJitsiMeetEnvironment {
    std::vector<std::string> sent;
    void MUCKick(const std::string& jid, const std::string& nick, const std::string& room) override {
        sent.push_back("kick " + jid + " " + nick + " " + room);
    }
    // The number recorded here is the one handed to the room, which is why the affiliation test
    // keeps it in a column apart from the ZUMI_AFFILIATION constants.
    void MUCSetAffiliation(const std::string& jid, int32_t affiliation, const std::string& room) override {
        sent.push_back("affiliation " + jid + " " + std::to_string(affiliation) + " " + room);
    }
    void MUCSetRoleInRoom(int32_t role, const std::string& room, const std::string& nick) override {
        sent.push_back("role " + std::to_string(role) + " " + room + " " + nick);
    }
};

// Builds a record whose real address is the full one of the UID and whose display name differs
// from the nick: "nb" gives "Name of nb", so a lookup that mixed up the two would show.
ZumiJitsiParticipant Participant(const UID& uid, const std::string& nick, int32_t affiliation, int32_t role) {
    ZumiJitsiParticipant p;
    p.uid = uid;
    p.realJid = uid.jid()->full();
    p.nick = nick;
    p.displayNick = "Name of " + nick;
    p.affiliation = affiliation;
    p.role = role;
    return p;
}

// Runs a real service on a recorded environment. The tests put state in directly through the
// p_Store methods instead of joining a room, then ask the public queries or make requests and read
// what RecordingEnv noted. The signed-in user is alice, but she has no participant record until a
// test stores one, and the tests about rights depend on that.
class JitsiMeetServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity and the environment are in place before the service starts, so nothing it
        // runs can find them unset.
        UID::SetMyself(me);
        ZumiJitsiMeetEnvironment::Set(env);
        ZumiStartJitsiMeetService();
        service = ZumiService<ZumiJitsiMeetService>::Instance();
        // A fatal failure here skips the test body but not TearDown, which is one reason why
        // TearDown checks the pointer.
        ASSERT_TRUE(service);
        // Makes the service believe it is in kRoom under this nick; the occupant address and the
        // first leave in the leave test build on it.
        service->p_StoreConference(kRoom, "mynick");
    }
    void TearDown() override {
        // The service stops before its environment is taken away. Tests that stop it themselves
        // also reset the pointer, so that it is not stopped a second time here.
        if (service) service->StopService();
        ZumiJitsiMeetEnvironment::Set(nullptr);
        UID::SetMyself(UID());
    }
    // Everything posted before has run.
    void Drain() {
        // The task holds the promise by shared pointer: if the wait below times out and this
        // function returns, a task that runs late still sets a promise that exists.
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        service->Dispatch([done] { done->set_value(); });
        // On a timeout this assertion leaves Drain but not the calling test, which goes on and is
        // marked as failed.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    // Tells how often one observer is registered by comparing addresses during a raise, without
    // calling any method of the observer. It relies on RaiseObservers finishing its calls before
    // it returns, since the count is a local captured by reference. The parameter has the
    // interface type, so both sides of the comparison are interface pointers.
    int RaiseCount(const std::shared_ptr<JitsiMeetObserverInterface>& wanted) {
        int n = 0;
        service->RaiseObservers([&](JitsiMeetObserverInterface& o) { n += &o == wanted.get() ? 1 : 0; });
        return n;
    }

    const UID me{"alice", kDomain, "res-a"};
    const UID bob{"bob", kDomain, "res-b"};
    const UID carol{"carol", kDomain, "res-c"};
    // The test keeps its own handle so that it can read and clear the list of requests while the
    // service uses the same object.
    std::shared_ptr<RecordingEnv> env = std::make_shared<RecordingEnv>();
    std::shared_ptr<ZumiJitsiMeetService> service;
};

TEST_F(JitsiMeetServiceTest, ObserversAddedTwiceRemovedOnceAndExpiredSkipped) {
    auto a = std::make_shared<CountingObserver>();
    auto b = std::make_shared<CountingObserver>();
    // The registrations are now a, b, a: a raise reaches a twice and b once, and each removal
    // below takes one entry of a, giving 2, 1 and 0.
    service->AddObserver(a);
    service->AddObserver(b);
    service->AddObserver(a);
    EXPECT_EQ(RaiseCount(a), 2);
    service->RemoveObserver(a.get());
    EXPECT_EQ(RaiseCount(a), 1);
    service->RemoveObserver(a.get());
    EXPECT_EQ(RaiseCount(a), 0);
    service->RemoveObserver(a.get());  // nothing left to remove: nothing happens
    // The surplus removal of a must not have taken b's entry instead.
    EXPECT_EQ(RaiseCount(b), 1);

    // An observer that went away without removing itself is skipped; removing null takes
    // the first expired entry.
    auto gone = std::make_shared<CountingObserver>();
    service->AddObserver(gone);
    // This drops the last strong reference, so the observer is destroyed here while its entry
    // stays in the service's list.
    gone.reset();
    int calls = 0;
    service->RaiseObservers([&](JitsiMeetObserverInterface&) { ++calls; });
    // The one call is b's: a has been removed three times and the third observer has expired.
    EXPECT_EQ(calls, 1);
    service->RemoveObserver(nullptr);
    service->AddObserver(a);
    calls = 0;
    service->RaiseObservers([&](JitsiMeetObserverInterface&) { ++calls; });
    // b and the newly added a. Had the removal of null taken a live entry, this would be 1.
    EXPECT_EQ(calls, 2);
}

TEST_F(JitsiMeetServiceTest, LookupsByUidJidAndNickAndTheRecorder) {
    // For someone without a record the queries answer with the NONE values, false or an empty
    // string, so callers need not check HasUser first.
    EXPECT_FALSE(service->HasUser(bob));
    EXPECT_EQ(service->GetUserAffiliation(bob), ZUMI_AFFILIATION_NONE);
    EXPECT_EQ(service->GetUserRole(bob), ZUMI_ROLE_NONE);
    EXPECT_FALSE(service->IsUserModerator(bob));
    EXPECT_EQ(service->GetUserNick(bob), "");
    EXPECT_EQ(service->GetDisplayName(bob), "");

    service->p_StoreParticipant(Participant(bob, "nb", ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_MODERATOR));
    service->p_StoreParticipant(Participant(carol, "nc", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT));
    EXPECT_TRUE(service->HasUser(bob));
    EXPECT_EQ(service->GetUserNick(bob), "nb");
    EXPECT_EQ(service->GetUserAffiliation(bob), ZUMI_AFFILIATION_MEMBER);
    // Bob is only a member by affiliation; being a moderator follows from the role alone.
    EXPECT_TRUE(service->IsUserModerator(bob));
    EXPECT_FALSE(service->IsUserModerator(carol));
    EXPECT_EQ(service->GetUserIdByNick("nc"), carol);
    EXPECT_EQ(service->GetDisplayName(carol), "Name of nc");
    // Alice is missing from the set because no record was stored for her, although the conference
    // knows her nick.
    EXPECT_EQ(service->GetUserIds(), (std::set<UID>{bob, carol}));
    // Put together from the room and the nick given in SetUp, with a slash between them; it needs
    // no participant record either.
    EXPECT_EQ(service->GetMyOccupantJid(), std::string(kRoom) + "/mynick");

    // A record stored again under a new nick no longer answers to the old one.
    service->p_StoreParticipant(Participant(carol, "nc2", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT));
    // The lookup by nick must drop the old entry when a record is replaced, or a nick that has
    // been given up would still lead to carol.
    EXPECT_TRUE(service->GetUserIdByNick("nc").IsNull());
    EXPECT_EQ(service->GetUserIdByNick("nc2"), carol);

    // The recorder has no participant record but answers to its nick.
    const UID recorder{"recorder", zumi::constants::kBuiltInHiddenDomain, "r1"};
    service->p_StoreRecorder(recorder, recorder.jid()->full(), "rec");
    EXPECT_EQ(service->GetUserIdByNick("rec"), recorder);
    EXPECT_FALSE(service->HasUser(recorder));
    EXPECT_TRUE(service->GetUserIdByNick("nobody").IsNull());

    // Leaving the conference forgets everything about it.
    service->p_StoreConference("", "");
    // Storing an empty room clears the participants and the recorder along with the address, as
    // the next two checks show.
    EXPECT_EQ(service->GetMeetingJid(), "");
    EXPECT_TRUE(service->GetUserIds().empty());
    EXPECT_TRUE(service->GetUserIdByNick("rec").IsNull());
}

// What a share's drawing asks of the conference: the recorder while one is in the room, and a
// browser participant's feeds by the numbers of their sources ("<nick>-v<number>").
TEST_F(JitsiMeetServiceTest, TheDrawingsFindTheRecorderAndTheFeedsOfABrowserParticipantsSources) {
    // The hooks are fetched before any participant is stored, so the answers below show that they
    // ask the service at the time of the call and hold no snapshot.
    const zmt::appshare::annotation::AppShareConferenceHooks hooks = zmt::appshare::CAppShareManager::ConferenceHooks();
    ASSERT_TRUE(hooks.recorder && hooks.feedSourceName && hooks.feedOfSource);
    EXPECT_TRUE(hooks.recorder().IsNull());
    ZumiJitsiParticipant browser = Participant(bob, "nb", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT);
    ZumiJitsiParticipant::Feed camera, screen;
    camera.feedId = 0;
    camera.sourceName = "nb-v0";
    // The feed number differs from the number in the source name, 7 against 3, so code that took
    // one for the other would fail the checks.
    screen.feedId = 7;
    screen.sourceName = "nb-v3";
    browser.feeds = {camera, screen};
    service->p_StoreParticipant(browser);

    EXPECT_EQ(hooks.feedSourceName(bob, 7), "nb-v3");
    // Bob has no feed 5, and an unknown feed gives an empty name just as an unknown user does.
    EXPECT_EQ(hooks.feedSourceName(bob, 5), "");
    EXPECT_EQ(hooks.feedSourceName(carol, 0), "");  // not in the conference
    struct Case {
        UID owner;
        std::string source;
        bool found;
        uint8_t feed;
    };
    // The lookup joins nick, "-v" and the number: bob with "3" gives "nb-v3", the source of feed
    // 7. An empty number matches nothing, and carol has no record at all.
    for (const Case& c : {Case{bob, "3", true, 7}, Case{bob, "0", true, 0}, Case{bob, "9", false, 0},
                          Case{bob, "", false, 0}, Case{carol, "3", false, 0}}) {
        uint8_t feed = 0;
        // The feed comes back through the reference and the return value says whether it was
        // found. Feed 0 is a valid result, so the number alone can't tell a hit from a miss.
        EXPECT_EQ(hooks.feedOfSource(c.owner, c.source, feed), c.found) << c.owner.account_name() << " " << c.source;
        // After a miss the number is not compared; callers should not read it then.
        if (c.found) EXPECT_EQ(feed, c.feed) << c.source;
    }

    const UID recorder{"recorder", zumi::constants::kBuiltInHiddenDomain, "r1"};
    EXPECT_EQ(service->GetEndpointNick(recorder), "");
    service->p_StoreRecorder(recorder, recorder.jid()->full(), "rec");
    EXPECT_EQ(hooks.recorder(), recorder);
    // Bridge messages to the recorder go to its nick, as to a participant's; no one else has one.
    EXPECT_EQ(service->GetEndpointNick(recorder), "rec");
    EXPECT_EQ(service->GetEndpointNick(bob), "nb");
    EXPECT_EQ(service->GetEndpointNick(carol), "");
    EXPECT_EQ(service->GetUserNick(recorder), "");  // still no participant
    // Storing a null UID is how the recorder is taken away; its nick goes with it.
    service->p_StoreRecorder(UID(), "", "");
    EXPECT_TRUE(hooks.recorder().IsNull());
    EXPECT_EQ(service->GetEndpointNick(recorder), "");
}

TEST_F(JitsiMeetServiceTest, AffiliationChangesFollowTheRule) {
    // The last column is the number expected in the request. In rows that send nothing it is an
    // unused 0.
    struct Row {
        int32_t mine, target, wanted;
        bool sent;
        int32_t xmppValue;
    };
    // An admin may change members and people without affiliation to NONE or OUTCAST, but may not
    // hand out ADMIN or OWNER nor touch an owner. An owner may hand out both, though not INVALID.
    // A member may change nothing. The numbers sent are not in order of rank: NONE is 0, OUTCAST
    // 1, OWNER 3 and ADMIN 4.
    const std::vector<Row> rows = {
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_NONE, true, 0},
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_NONE, ZUMI_AFFILIATION_OUTCAST, true, 1},
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_NONE, ZUMI_AFFILIATION_OWNER, false, 0},
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_NONE, ZUMI_AFFILIATION_ADMIN, false, 0},
        {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_MEMBER, false, 0},
        {ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_OWNER, true, 3},
        {ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_ADMIN, true, 4},
        {ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_INVALID, false, 0},
        {ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_NONE, ZUMI_AFFILIATION_NONE, false, 0},
    };
    for (const Row& row : rows) {
        env->sent.clear();
        // Storing a record for the same UID replaces the earlier one, so each row starts from its
        // own pair of affiliations. The role is moderator in every row, which leaves the
        // affiliation to decide.
        service->p_StoreParticipant(Participant(me, "mynick", row.mine, ZUMI_ROLE_MODERATOR));
        service->p_StoreParticipant(Participant(bob, "nb", row.target, ZUMI_ROLE_PARTICIPANT));
        // The list is read right after this call without a Drain, so the request has to be made
        // before the call returns.
        EXPECT_EQ(service->SetUserAffiliation(bob, row.wanted), row.sent) << row.mine << row.target << row.wanted;
        // For the first row this is "affiliation", bob's full address, 0 and the room. A refused
        // change expects an empty list, not merely a false return value.
        const std::vector<std::string> expected =
            row.sent ? std::vector<std::string>{"affiliation " + bob.jid()->full() + " " +
                                                std::to_string(row.xmppValue) + " " + kRoom}
                     : std::vector<std::string>{};
        EXPECT_EQ(env->sent, expected) << row.mine << row.target << row.wanted;
    }
    // Without a record of the signed-in user nothing is sent.
    service->p_RemoveParticipant(me);
    env->sent.clear();
    // Without a record the service can't know the user's own affiliation, and it then refuses.
    EXPECT_FALSE(service->SetUserAffiliation(bob, ZUMI_AFFILIATION_NONE));
    EXPECT_TRUE(env->sent.empty());
}

TEST_F(JitsiMeetServiceTest, ModeratorGrantsAndKicks) {
    struct Row {
        int32_t mine, target;
        bool sent;
    };
    // An owner may grant to another owner, but an admin may not grant to one. The last row is
    // refused although the signed-in user holds the moderator role, so this right also comes from
    // the affiliation.
    const std::vector<Row> rows = {{ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_MEMBER, true},
                                   {ZUMI_AFFILIATION_OWNER, ZUMI_AFFILIATION_OWNER, true},
                                   {ZUMI_AFFILIATION_ADMIN, ZUMI_AFFILIATION_OWNER, false},
                                   {ZUMI_AFFILIATION_MEMBER, ZUMI_AFFILIATION_NONE, false}};
    for (const Row& row : rows) {
        env->sent.clear();
        service->p_StoreParticipant(Participant(me, "mynick", row.mine, ZUMI_ROLE_MODERATOR));
        service->p_StoreParticipant(Participant(bob, "nb", row.target, ZUMI_ROLE_PARTICIPANT));
        EXPECT_EQ(service->GrantModerator(bob), row.sent);
        // The moderator role goes out as 3 and the request names the nick, whereas an affiliation
        // request names the full address.
        EXPECT_EQ(env->sent, row.sent ? std::vector<std::string>{std::string("role 3 ") + kRoom + " nb"}
                                      : std::vector<std::string>{});
    }
    env->sent.clear();
    service->KickUser(carol);  // no record: nothing
    // The records of the last row still stand here: a member who moderates, for whom
    // GrantModerator was just refused on the same target. The kick goes out all the same, so it
    // does not follow the rule for grants.
    service->KickUser(bob);
    EXPECT_EQ(env->sent, (std::vector<std::string>{"kick " + bob.jid()->full() + " nb " + kRoom}));
}

// Making a participant host: the moderator role, then ownership, each only as far as the
// signed-in user's own affiliation reaches; never for another moderator or the phone bridge,
// and nothing at all while the signed-in user does not moderate.
TEST_F(JitsiMeetServiceTest, MakeHostAsksForWhatTheOwnAffiliationAllowsRoleFirst) {
    // Each target below is stored under the nick "nt", so the phone bridge can be told apart only
    // by its UID.
    const UID phone{"phonebridge", kDomain, "res-p"};
    // The common start of an expected role request; the rows append the target's nick.
    const std::string role = std::string("role 3 ") + kRoom + " ";
    // The requests are listed in the order they must go out, since the recorded list is compared
    // as a whole.
    struct Row {
        const char* what;
        int32_t mineAffiliation, mineRole;
        UID target;
        int32_t targetAffiliation, targetRole;
        std::vector<std::string> sent;
    };
    // In the first row the owner sends two requests, role 3 and then affiliation 3. The admin in
    // the second row may grant the role but not ownership, so the second request is dropped and
    // the first still goes out. In the last row the target is an owner, out of an admin's reach,
    // so not even the role is asked for.
    const std::vector<Row> rows = {
        {"owner makes a member host", ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_MODERATOR, bob, ZUMI_AFFILIATION_MEMBER,
         ZUMI_ROLE_PARTICIPANT, {role + "nt", "affiliation " + bob.jid()->full() + " 3 " + kRoom}},
        {"admin: the role only", ZUMI_AFFILIATION_ADMIN, ZUMI_ROLE_MODERATOR, bob, ZUMI_AFFILIATION_MEMBER,
         ZUMI_ROLE_PARTICIPANT, {role + "nt"}},
        {"member moderator: nothing it may grant", ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_MODERATOR, bob,
         ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT, {}},
        {"the target moderates already", ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_MODERATOR, bob, ZUMI_AFFILIATION_MEMBER,
         ZUMI_ROLE_MODERATOR, {}},
        {"the phone bridge", ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_MODERATOR, phone, ZUMI_AFFILIATION_NONE,
         ZUMI_ROLE_PARTICIPANT, {}},
        {"the signed-in user does not moderate", ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_PARTICIPANT, bob,
         ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT, {}},
        {"an owner's ownership is not taken by an admin", ZUMI_AFFILIATION_ADMIN, ZUMI_ROLE_MODERATOR, bob,
         ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_PARTICIPANT, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both possible targets are removed because the rows alternate between them and reuse one
        // nick; a record left behind would give "nt" two holders.
        service->p_RemoveParticipant(bob);
        service->p_RemoveParticipant(phone);
        service->p_StoreParticipant(Participant(me, "mynick", row.mineAffiliation, row.mineRole));
        service->p_StoreParticipant(Participant(row.target, "nt", row.targetAffiliation, row.targetRole));
        env->sent.clear();
        // The expected answer looks at the two roles and the phone bridge but not at affiliations.
        // So a moderator who is only a member gets true here, while the MakeHost that follows
        // sends nothing.
        EXPECT_EQ(service->CanMakeHost(row.target), row.mineRole == ZUMI_ROLE_MODERATOR &&
                                                        row.targetRole != ZUMI_ROLE_MODERATOR && row.target != phone);
        service->MakeHost(row.target);
        // MakeHost may do its work on the queue, so the list is read only after the queue has
        // caught up.
        Drain();
        EXPECT_EQ(env->sent, row.sent);
    }
    // A participant not in the room: no host, no request.
    env->sent.clear();
    EXPECT_FALSE(service->CanMakeHost(carol));
    service->MakeHost(carol);
    Drain();
    EXPECT_TRUE(env->sent.empty());
}

// Who the remote window offers "Mute" for: a client that takes a mute, while the signed-in
// user moderates; never the signed-in user itself nor someone outside the room.
TEST_F(JitsiMeetServiceTest, MuteIsOfferedOnlyToAModeratorForClientsThatTakeIt) {
    // The two clients have the same role and affiliation; the beginning of the resource,
    // "zumimeet-" against "bot", is what sets them apart.
    const UID meetClient{"dave", kDomain, "zumimeet-1234"};
    const UID otherClient{"erin", kDomain, "bot"};
    service->p_StoreParticipant(Participant(meetClient, "nd", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT));
    service->p_StoreParticipant(Participant(otherClient, "ne", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT));
    for (const int32_t myRole : {ZUMI_ROLE_MODERATOR, ZUMI_ROLE_PARTICIPANT}) {
        // The signed-in user is an owner in both passes, so the second pass shows that ownership
        // without the moderator role is not enough.
        service->p_StoreParticipant(Participant(me, "mynick", ZUMI_AFFILIATION_OWNER, myRole));
        const bool moderating = myRole == ZUMI_ROLE_MODERATOR;
        EXPECT_EQ(service->CanMuteUser(meetClient), moderating);
        EXPECT_FALSE(service->CanMuteUser(otherClient));
        EXPECT_FALSE(service->CanMuteUser(me));
        // This resource would qualify, but frank has no participant record and is therefore
        // refused.
        EXPECT_FALSE(service->CanMuteUser(UID{"frank", kDomain, "zumimeet-9"}));
    }
}

// A desktop client takes a mute when its record has feature bit 37: the first capability
// word's 0x20, which our own record (0xE004003B) sets; the second word's 0x20 is another bit.
TEST_F(JitsiMeetServiceTest, MuteIsOfferedForDesktopClientsByTheFirstWordsMuteBit) {
    // Hands out equipment records by the peer's resource, and a default record for a resource it
    // does not know.
    struct Env : ZumiMeetingEnvironment {
        std::map<std::string, ZumiEquipmentRecord> records;  // resource -> record
        uint64_t SynchronizedTimeMs() override { return 0; }
        ZumiEquipmentRecord PeerEquipment(const UID& peer) override {
            auto it = records.find(peer.jid()->resource());
            return it == records.end() ? ZumiEquipmentRecord{} : it->second;
        }
        void SendMeetingLeave(const std::string&, const std::string&) override {}
    };
    auto meetingEnv = std::make_shared<Env>();
    // Bit 37 is 32 + 5: the first word is the upper half of the 64 bits and 0x20 is its bit 5. The
    // same 0x20 in the second word is bit 5 of the whole. The low byte 0x3B of our own first word
    // is 0x20 + 0x1B, so it has the bit.
    const struct {
        const char* what;
        uint32_t word1, word2;
        bool mutable_;
    } rows[] = {
        {"our own record", kZumiLocalCapabilities, kZumiLocalCapabilities2, true},
        {"the first word's 0x20 alone", 0x20, 0, true},
        {"the second word's 0x20 alone", 0, 0x20, false},
        {"no record", 0, 0, false},
    };
    // The signed-in user has every right needed, which leaves the peer's capability words as the
    // only thing that decides CanMuteUser.
    service->p_StoreParticipant(Participant(me, "mynick", ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_MODERATOR));
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a resource, account and nick of its own, so no row can be answered from
        // the record of an earlier one.
        const std::string resource = "zumi-" + std::to_string(++n);
        meetingEnv->records[resource] = ZumiEquipmentRecord{0, 0, row.word1, row.word2, 0x0C00};
        const UID peer{"peer" + std::to_string(n), kDomain, resource};
        service->p_StoreParticipant(Participant(peer, "np" + std::to_string(n), ZUMI_AFFILIATION_NONE,
                                                ZUMI_ROLE_PARTICIPANT));
        // The environment is set only around the two checks and taken away again, because it is
        // shared by the whole process.
        ZumiMeetingEnvironment::Set(meetingEnv);
        // CanBeMuted is static and judges the client alone; CanMuteUser also asks for the room and
        // the user's own role. With those given, the two must agree.
        EXPECT_EQ(ZumiJitsiMeetService::CanBeMuted(peer), row.mutable_);
        EXPECT_EQ(service->CanMuteUser(peer), row.mutable_);
        ZumiMeetingEnvironment::Set(nullptr);
    }
}

// The loss sampling's codec wish: each change re-applies the focus's offer once (the
// endpoint then negotiates the codec asked for), a wish repeated does nothing, and a new
// conference (after the meeting is left) starts with Opus again.
TEST_F(JitsiMeetServiceTest, AnAudioCodecSwitchReappliesTheOfferOncePerChange) {
    // The hooks are shared by the whole process, so the old set is kept and put back at the end.
    // The test works on a copy of it in which one entry is replaced.
    const ZumiConferenceMediaHooks saved = ZumiConferenceMediaHooks::Get();
    // The hook shares ownership of the counter, so a call that came after the test function had
    // returned would still find it.
    auto reapplied = std::make_shared<std::atomic<int>>(0);
    ZumiConferenceMediaHooks hooks = saved;
    hooks.reapplyRemoteDescription = [reapplied] { ++*reapplied; };
    ZumiConferenceMediaHooks::Set(hooks);
    // The wish starts as false, so the four calls change it to true, leave it, change it to false
    // and change it to true: three changes and three re-applied offers.
    service->SetPreferAudioRedCodec(true);
    service->SetPreferAudioRedCodec(true);
    service->SetPreferAudioRedCodec(false);
    service->SetPreferAudioRedCodec(true);
    Drain();
    EXPECT_EQ(reapplied->load(), 3);
    EXPECT_TRUE(service->GetPreferAudioRedCodec());
    service->LeaveMeeting(true);
    // The leave is carried out on the queue; the wish is back at its starting value only after it
    // has run.
    Drain();
    EXPECT_FALSE(service->GetPreferAudioRedCodec());
    ZumiConferenceMediaHooks::Set(saved);
}

// Leaving the conference is told once; a leave without a conference tells nothing.
TEST_F(JitsiMeetServiceTest, LeavingTheConferenceIsToldOnce) {
    // The notices are also shared by the whole process and are restored at the end.
    const ZumiConferenceLeaveNotices saved = ZumiConferenceLeaveNotices::Get();
    auto told = std::make_shared<std::atomic<int>>(0);
    ZumiConferenceLeaveNotices notices;
    notices.conferenceLeft = [told] { ++*told; };
    ZumiConferenceLeaveNotices::Set(notices);
    // SetUp stored a conference, so this leave has something to end. It empties the meeting
    // address, and that is why the second leave below finds no conference and leaves the count at
    // 1.
    service->LeaveMeeting(false);
    Drain();
    EXPECT_EQ(told->load(), 1);
    EXPECT_EQ(service->GetMeetingJid(), "");
    service->LeaveMeeting(true);
    Drain();
    EXPECT_EQ(told->load(), 1);
    ZumiConferenceLeaveNotices::Set(saved);
}

TEST_F(JitsiMeetServiceTest, VisitChatRoomIsToldOnlyWhenItAppearsOrGoes) {
    // What counts is whether the room is empty, not which room it is: going from visit1 to visit2
    // is no change, while going to or from an empty address is told once.
    auto o = std::make_shared<CountingObserver>();
    service->AddObserver(o);
    service->SetVisitChatRoom("");                          // empty to empty: nothing
    service->SetVisitChatRoom("visit1@conference.zumi.example");  // known
    service->SetVisitChatRoom("visit2@conference.zumi.example");  // still known: nothing
    // Observers hear of a change through the queue, so the counts are read only after it has
    // caught up.
    Drain();
    EXPECT_EQ(o->visitTrue.load(), 1);
    EXPECT_EQ(o->visitFalse.load(), 0);
    service->SetVisitChatRoom("");
    Drain();
    EXPECT_EQ(o->visitTrue.load(), 1);
    EXPECT_EQ(o->visitFalse.load(), 1);
}

// An observer called on the service's queue asks the queries (state lock only) while other
// threads ask them and register observers: nothing waits for the queue that calls it.
TEST_F(JitsiMeetServiceTest, ObserversMayAskQueriesFromTheQueueWhileOthersRegister) {
    // Refers to the service weakly, so a registered observer does not keep the service alive and a
    // late call finds nothing to ask.
    struct Asking : JitsiMeetObserverInterface {
        std::weak_ptr<ZumiJitsiMeetService> service;
        std::atomic<int> asked{0};
        void OnUserKicked(const UID& uid) override {
            if (auto s = service.lock()) {
                (void)s->GetMeetingJid();
                (void)s->HasUser(uid);
                // Counted after both queries have returned, so the final count proves that none of
                // them got stuck.
                ++asked;
            }
        }
    };
    auto asking = std::make_shared<Asking>();
    asking->service = service;
    service->AddObserver(asking);
    service->p_StoreParticipant(Participant(bob, "nb", ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_PARTICIPANT));
    std::atomic<bool> stop{false};
    // Registers and removes observers without pause while the queue raises them. A raise may
    // therefore meet an entry that was just added, is just leaving or has expired.
    std::thread other([&] {
        while (!stop) {
            auto extra = std::make_shared<CountingObserver>();
            service->AddObserver(extra);
            (void)service->GetUserIds();
            service->RemoveObserver(extra.get());
        }
    });
    constexpr int kRaises = 200;
    for (int i = 0; i < kRaises; ++i) {
        std::weak_ptr<ZumiJitsiMeetService> weak = service;
        const UID who = bob;
        // The task takes the UID by value and the service weakly, so a queued task neither
        // prolongs the service's life nor refers to a loop variable that is gone.
        service->Dispatch([weak, who] {
            if (auto s = weak.lock()) s->RaiseObservers([&](JitsiMeetObserverInterface& o) { o.OnUserKicked(who); });
        });
    }
    // The queue is drained while the other thread is still busy, so the raises all run against its
    // calls. The thread must then be stopped and joined before the flag it reads by reference goes
    // out of scope.
    Drain();
    stop = true;
    other.join();
    // The observer is registered once, so 200 raises give exactly 200 calls: none lost and none
    // doubled.
    EXPECT_EQ(asking->asked.load(), kRaises);
}

TEST(ConferenceConstants, RoleNamesVideoTypesAndRoomKind) {
    EXPECT_EQ(zumi::constants::kParticipantRoleNames[2], "moderator");
    EXPECT_EQ(zumi::constants::MeetingRoleText(ZUMI_ROLE_NONE), "none");
    EXPECT_EQ(zumi::constants::MeetingRoleText(ZUMI_ROLE_VISITOR), "visitor");
    EXPECT_EQ(zumi::constants::MeetingRoleText(ZUMI_ROLE_MODERATOR), "moderator");
    EXPECT_EQ(zumi::constants::MeetingRoleText(ZUMI_ROLE_INVALID), "invalid");
    // A number outside the known roles also reads "invalid", so callers may pass a value they have
    // not checked.
    EXPECT_EQ(zumi::constants::MeetingRoleText(17), "invalid");
    EXPECT_NE(zumi::constants::kVideoTypeCamera, zumi::constants::kVideoTypeDesktop);
    // The part before the "@" needs at least one character in front of "_jitsi": the bare suffix
    // has 6 characters and is refused, "a_jitsi" has 7 and passes.
    EXPECT_TRUE(ZumiJitsiMeetService::IsJitsiRoom("1766_x_jitsi@conference.zumi.example"));
    EXPECT_FALSE(ZumiJitsiMeetService::IsJitsiRoom("_jitsi@conference.zumi.example"));  // node of 6
    EXPECT_TRUE(ZumiJitsiMeetService::IsJitsiRoom("a_jitsi@conference.zumi.example"));
    EXPECT_FALSE(ZumiJitsiMeetService::IsJitsiRoom("1766_x@conference.zumi.example"));
}

TEST_F(JitsiMeetServiceTest, TheXmppSideAsksThroughItsEntriesWhileTheServiceRuns) {
    // The recorder is stored without a real address here; the lookup by nick does not need one.
    service->p_StoreRecorder(UID("recorder", zumi::constants::kBuiltInHiddenDomain, "r"), "", "rec");
    auto hooks = XMPP::MeetingHooks::Get();
    ASSERT_TRUE(hooks.meetingJid && hooks.userByNick && hooks.hiddenDomain);
    EXPECT_EQ(hooks.meetingJid(), kRoom);
    // The entry turns an unknown nick into an empty optional, where the service itself answers
    // with a null UID.
    EXPECT_TRUE(hooks.userByNick("rec").has_value());
    EXPECT_FALSE(hooks.userByNick("nobody").has_value());
    EXPECT_EQ(hooks.hiddenDomain(), zumi::constants::kBuiltInHiddenDomain);
    // Stopping takes the entries away. This is checked on a freshly fetched set, because the copy
    // above keeps its own entries.
    service->StopService();
    service.reset();
    EXPECT_FALSE(XMPP::MeetingHooks::Get().meetingJid);
}


// A participant's window is made with the host mark exactly when the conference has him as a
// moderator who owns the meeting.
TEST_F(JitsiMeetServiceTest, AWindowIsMadeWithTheHostMarkOfAModeratorWhoOwnsTheMeeting) {
    // The records cover moderator and owner together, each without the other, and erin, who has no
    // record at all; only the first gets the mark.
    const UID dave{"dave", kDomain, "res-d"};
    service->p_StoreParticipant(Participant(bob, "nb", ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_MODERATOR));
    service->p_StoreParticipant(Participant(carol, "nc", ZUMI_AFFILIATION_MEMBER, ZUMI_ROLE_MODERATOR));
    service->p_StoreParticipant(Participant(dave, "nd", ZUMI_AFFILIATION_OWNER, ZUMI_ROLE_PARTICIPANT));
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    const std::pair<UID, bool> cases[] = {{bob, true}, {carol, false}, {dave, false}, {UID{"erin", kDomain, "r"}, false}};
    for (const auto& [who, host] : cases) {
        int handle = -1;
        // The handle is filled in by this call; the recorded window is looked up under it.
        ASSERT_TRUE(createGUIWindow("host case " + who.account_name(), who, &handle, 0, kFeedTypeMainCamera, 320, 240));
        // The mark may arrive after the window has been created. Waiting for the first call that
        // sets it matters most where false is expected, since a mark not yet set would look the
        // same.
        ASSERT_TRUE(windows->WaitFor([&](const auto& all) {
            auto it = all.find(handle);
            return it != all.end() && it->second.hostCalls > 0;
        })) << who.account_name() << ": no host mark";
        EXPECT_EQ(windows->Get(handle).host, host) << who.account_name();
        // Each window is closed before the next case, and the recording UI is taken out at the end
        // because it is set for the whole process.
        GuiWindowDestroyed(handle);
    }
    zumiVideoUI::SetVideoWindowUI(nullptr);
}

// A participant's windows carry the name he gave the meeting, and his new one after a rename;
// one who gave none goes by his account, and the user's own window stays "Me".
TEST_F(JitsiMeetServiceTest, AParticipantsWindowsAreTitledByTheNameHeGaveTheMeetingAndItsRenames) {
    auto windows = std::make_shared<zumi_test::RecordingVideoWindows>();
    zumiVideoUI::SetVideoWindowUI(windows);
    ZumiJitsiParticipant named = Participant(bob, "nb", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT);
    // Replaces the "Name of nb" that the helper fills in; for carol the name is emptied so that
    // her account name has to step in.
    named.displayNick = "Libby";
    ZumiJitsiParticipant unnamed = Participant(carol, "nc", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT);
    unnamed.displayNick.clear();
    service->p_StoreParticipant(named);
    service->p_StoreParticipant(unnamed);
    int handle = -1;
    ASSERT_TRUE(createGUIWindow("titled bob", bob, &handle, 0, kFeedTypeMainCamera, 320, 240));
    EXPECT_EQ(windows->Get(handle).title, "Libby");
    // The kind of feed chooses the frame around the name: a share gets "Shared by", a main camera
    // the bare name.
    EXPECT_EQ(GetVideoWindowTitle(bob, kFeedTypeScreenShare, 0), "Shared by Libby");
    EXPECT_EQ(GetVideoWindowTitle(carol, kFeedTypeMainCamera, 0), "carol");
    // No record was stored for the signed-in user, so "Me" does not depend on one.
    EXPECT_EQ(GetVideoWindowTitle(me, kFeedTypeMainCamera, 0), "Me");
    named.displayNick = "Liberty";
    // A rename is nothing more than the record stored again; titles asked for afterwards take the
    // new name.
    service->p_StoreParticipant(named);
    EXPECT_EQ(GetVideoWindowTitle(bob, kFeedTypeMainCamera, 0), "Liberty");
    // His extra camera by the name he announced with it; one he named not by its number.
    ZumiJitsiParticipant::Feed desk;
    desk.feedId = 1;
    desk.feedType = kFeedTypeAuxCamera;
    desk.extra = "Desk";
    // A copy of the first extra camera with its own number and no name, so the number is what the
    // title falls back to.
    ZumiJitsiParticipant::Feed other = desk;
    other.feedId = 2;
    other.extra.clear();
    named.feeds = {desk, other};
    service->p_StoreParticipant(named);
    EXPECT_EQ(GetAuxCameraWindowTitle(bob, 1), "Liberty <Desk>");
    EXPECT_EQ(GetAuxCameraWindowTitle(bob, 2), "Liberty <Aux Camera #2>");
    GuiWindowDestroyed(handle);
    zumiVideoUI::SetVideoWindowUI(nullptr);
}

// The window titles are in the user's language: a table that translates them gives the
// translated frames around the names; texts the table lacks stay English (the control).
TEST_F(JitsiMeetServiceTest, WindowTitlesFollowTheLanguageTable) {
    ZumiJitsiParticipant named = Participant(bob, "nb", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT);
    named.displayNick = "Libby";
    service->p_StoreParticipant(named);
    CLocalizedStringManager::StartService();
    auto strings = CLocalizedStringManager::Instance();
    ASSERT_TRUE(strings);
    // Each row holds the English text used as the key, a note and the translation. The mark %1% is
    // where the name or the number goes.
    const std::string table = R"([
        ["Shared by %1%", "[sharedBy] Shared app title", "Geteilt von %1%"],
        ["Aux Camera #%1%", "aux Camera display name template", "Zusatzkamera Nr. %1%"]
    ])";
    ASSERT_TRUE(strings->LoadTable(table.data(), table.size()));
    // The key "Shared by %1%" is looked up before the name is put in, so one row serves for every
    // participant.
    EXPECT_EQ(GetVideoWindowTitle(bob, kFeedTypeScreenShare, 0), "Geteilt von Libby");
    // Bob's record has no feed 3, so the title falls back to the number: 3 goes into the
    // translated template and the result stands in angle brackets after the name.
    EXPECT_EQ(GetAuxCameraWindowTitle(bob, 3), "Libby <Zusatzkamera Nr. 3>");
    EXPECT_EQ(GetVideoWindowTitle(bob, kFeedTypeMainCamera, 0), "Libby");
    strings->StopService();
    // With the string service stopped the same calls must still work and give the English texts.
    EXPECT_EQ(GetVideoWindowTitle(bob, kFeedTypeScreenShare, 0), "Shared by Libby");
    EXPECT_EQ(GetAuxCameraWindowTitle(bob, 3), "Libby <Aux Camera #3>");
}

// What the bridge forwards to this client: a participant's video it stopped forwarding reads
// suspended, once the bridge has said what it forwards at all (before that everything flows),
// and each start or stop of a source's forwarding is stamped; a conference reset forgets it.
TEST_F(JitsiMeetServiceTest, TheBridgesForwardingMarksSuspendedVideoAndWhenASourceLastChanged) {
    auto now = std::chrono::steady_clock::now();
    // The clock reads the local variable by reference, so moving it forward replaces waiting and
    // makes the milliseconds exact. It must be put back before the function ends, or it would read
    // a variable that is gone.
    zplat::SetSteadyClockForTesting([&now] { return now; });
    ZumiJitsiParticipant p = Participant(bob, "nb", ZUMI_AFFILIATION_NONE, ZUMI_ROLE_PARTICIPANT);
    ZumiJitsiParticipant::Feed main;
    main.feedId = 0;
    main.sourceName = "nb-v0";
    ZumiJitsiParticipant::Feed aux;
    aux.feedId = 1;
    aux.sourceName = "nb-v1";
    p.feeds = {main, aux};
    service->p_StoreParticipant(p);
    EXPECT_FALSE(service->IsUserVideoSuspended(bob, 0)) << "nothing said yet: everything flows";
    // The result is optional: empty means that no change is on record, which is different from a
    // change 0 ms ago.
    EXPECT_FALSE(service->SinceForwardingChangedMs("nb-v0"));

    // The first list says two things: nb-v0 is forwarded and gets a stamp, and nb-v1 counts as
    // stopped because it is missing.
    service->p_NoteForwardedSources({"nb-v0"});
    EXPECT_FALSE(service->IsUserVideoSuspended(bob, 0));
    EXPECT_TRUE(service->IsUserVideoSuspended(bob, 1));
    EXPECT_FALSE(service->IsUserVideoSuspended(bob, 7)) << "a feed without a source";
    EXPECT_FALSE(service->IsUserVideoSuspended(carol, 0)) << "somebody not in the conference";
    EXPECT_EQ(service->SinceForwardingChangedMs("nb-v0"), 0u);

    now += std::chrono::milliseconds(2500);
    // The new list replaces the old one, so nb-v0 stops and nb-v1 starts at the same moment; 1000
    // ms later both report 1000.
    service->p_NoteForwardedSources({"nb-v1"});
    EXPECT_TRUE(service->IsUserVideoSuspended(bob, 0));
    EXPECT_FALSE(service->IsUserVideoSuspended(bob, 1));
    now += std::chrono::milliseconds(1000);
    EXPECT_EQ(service->SinceForwardingChangedMs("nb-v0"), 1000u) << "stopped 1 s ago";
    EXPECT_EQ(service->SinceForwardingChangedMs("nb-v1"), 1000u) << "started 1 s ago";
    // The same set again changes no stamp; long-past stamps are let go.
    now += std::chrono::milliseconds(20000);
    // The stamps are 1000 + 20000 = 21000 ms old by now and are dropped. Whether a video is
    // suspended follows from the current list, not from the stamps, so feed 0 stays suspended.
    service->p_NoteForwardedSources({"nb-v1"});
    EXPECT_FALSE(service->SinceForwardingChangedMs("nb-v0"));
    EXPECT_TRUE(service->IsUserVideoSuspended(bob, 0));

    // After the reset there is no list at all, which reads differently from an empty one:
    // everything flows again.
    service->p_ClearForwardedSources();
    EXPECT_FALSE(service->IsUserVideoSuspended(bob, 0));
    EXPECT_FALSE(service->SinceForwardingChangedMs("nb-v1"));
    // An empty function brings back the real clock for the tests that follow.
    zplat::SetSteadyClockForTesting({});
}

}  // namespace

namespace jitsi_meet_join_info_test {

using Info = ZumiJitsiMeetService::meetingJoinInfo_t;
// The same address as the fixture's kRoom, so information stored for it belongs to the conference
// set up there.
constexpr char kConf[] = "1766_abc_jitsi@conference.zumi.example";
constexpr char kMain[] = "1766_main_jitsi@conference.zumi.example";

// Where others join: the address stored for the room (or its breakout rooms' main room), else
// the meeting site's address of the main room; hidden without a conference or main window.
TEST(ConferenceJoinInfo, TheJoinAddressAndItsHidingFollowTheStoredRoom) {
    // The stored address and flag count only if they belong to the room in question: the third row
    // has the flag set for another room and is still not hidden. If the matching entry has no
    // address, the site's address is used.
    const struct {
        const char* what;
        Info stored;
        const char* conference;
        const char* main;
        const char* base;
        bool noMainWindow;
        const char* url;
        bool hidden;
    } rows[] = {
        {"no conference", {kConf, "", "https://o.example/x", false}, "", "", "meet.example", false, "", true},
        {"the conference's own address", {kConf, "", "https://o.example/x", true}, kConf, "", "meet.example", false,
         "https://o.example/x", true},
        {"stored for another room", {"other_jitsi@c", "", "https://o.example/x", true}, kConf, "", "meet.example",
         false, "https://meet.example/1766_abc_jitsi", false},
        {"without the main window", {"other_jitsi@c", "", "", false}, kConf, "", "meet.example", true,
         "https://meet.example/1766_abc_jitsi", true},
        {"a breakout room: the main room's stored address", {kMain, "", "https://o.example/m", false}, kConf, kMain,
         "meet.example", false, "https://o.example/m", false},
        {"a breakout room: the main room on the site", {}, kConf, kMain, "https://meet.example/", false,
         "https://meet.example/1766_main_jitsi", false},
        {"stored without an address", {kConf, "", "", false}, kConf, "", "meet.example", false,
         "https://meet.example/1766_abc_jitsi", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Both functions work only on what is passed to them, so no service has to run for this
        // test.
        EXPECT_EQ(ZumiJitsiMeetService::JoinUrlFor(r.stored, r.conference, r.main, r.base), r.url);
        EXPECT_EQ(ZumiJitsiMeetService::JoinInfoHiddenFor(r.stored, r.conference, r.main, r.noMainWindow), r.hidden);
    }
}

TEST_F(JitsiMeetServiceTest, JoinInformationForTheSameRoomWithoutAChatKeepsTheStoredChat) {
    service->SetMeetingJoinInfo({kConf, "chat@c", "https://o.example/1", false});
    // Same room, so the empty chat leaves "chat@c" in place, while the address and the flag are
    // overwritten by the new values.
    service->SetMeetingJoinInfo({kConf, "", "https://o.example/2", true});
    auto info = service->GetMeetingJoinInfo();
    EXPECT_EQ(info.chatJid, "chat@c");
    EXPECT_EQ(info.overrideUrl, "https://o.example/2");
    EXPECT_TRUE(info.hideJoinInfo);
    // A web command's options are such information, with no chat of their own.
    service->SetJoinOptions(kConf, "https://o.example/3", false);
    // The earlier result is a copy and has to be fetched again to show the change.
    info = service->GetMeetingJoinInfo();
    EXPECT_EQ(info.chatJid, "chat@c");
    EXPECT_EQ(info.overrideUrl, "https://o.example/3");
    // Another room starts afresh: its empty chat replaces the stored one, or the old chat would be
    // tied to the wrong room.
    service->SetMeetingJoinInfo({kMain, "", "", false});
    EXPECT_EQ(service->GetMeetingJoinInfo().chatJid, "");
    // Without a connected endpoint there is no candidate to describe.
    EXPECT_EQ(service->GetLocalCandidateInfo(), "");
    EXPECT_EQ(service->GetRemoteCandidateInfo(), "");
}

// What the room handlers ask of the conference: a transcript is kept only for a moderator
// while the transcriber writes the one the room asked for; a move carries the join information
// of the room the user leaves, not that of some other room.
TEST_F(JitsiMeetServiceTest, ATranscriptIsKeptForTheTranscribingModeratorAndAMoveCarriesTheRoomsJoinInformation) {
    const auto hooks = XMPP::MeetingHooks::Get();
    ASSERT_TRUE(hooks.keepsTranscript && hooks.carryRoomInfo);
    // A transcript is kept only if all three conditions hold; the first row has them all and each
    // of the others takes one away.
    struct Row {
        int32_t role;
        bool joined, requested, kept;
    };
    for (const Row& row : std::vector<Row>{{ZUMI_ROLE_MODERATOR, true, true, true},
                                           {ZUMI_ROLE_PARTICIPANT, true, true, false},
                                           {ZUMI_ROLE_MODERATOR, false, true, false},
                                           {ZUMI_ROLE_MODERATOR, true, false, false}}) {
        service->p_StoreParticipant(Participant(me, "mynick", ZUMI_AFFILIATION_OWNER, row.role));
        service->p_NotifyTranscriberStatus(row.joined, row.requested);
        EXPECT_EQ(hooks.keepsTranscript(), row.kept) << row.role << row.joined << row.requested;
    }
    constexpr char kBreakout[] = "1766_room2_jitsi@breakout.zumi.example";
    // Another room's information stays as it is.
    service->SetMeetingJoinInfo({kMain, "chat@c", "https://o.example/1", true});
    hooks.carryRoomInfo(kBreakout);
    EXPECT_EQ(service->GetMeetingJoinInfo().roomJid, kMain);
    // The current room's goes with the user.
    service->SetMeetingJoinInfo({kRoom, "chat@c", "https://o.example/1", true});
    // Only the room address changes; the chat, the join address and the hiding flag come along
    // unchanged.
    hooks.carryRoomInfo(kBreakout);
    const auto info = service->GetMeetingJoinInfo();
    EXPECT_EQ(info.roomJid, kBreakout);
    EXPECT_EQ(info.chatJid, "chat@c");
    EXPECT_EQ(info.overrideUrl, "https://o.example/1");
    EXPECT_TRUE(info.hideJoinInfo);
    // The entries must be gone once the service has stopped, and the pointer is reset so that
    // TearDown does not stop it again.
    service->StopService();
    service.reset();
    EXPECT_FALSE(XMPP::MeetingHooks::Get().keepsTranscript);
    EXPECT_FALSE(XMPP::MeetingHooks::Get().carryRoomInfo);
}

TEST(ConferenceCandidates, TheSelectedCandidatesAreDescribedWithTheRelayBehindTheType) {
    // For a relayed candidate two protocols are involved: "udp" is the candidate's own and "tls"
    // the one used towards the relay, which appears in brackets after the type.
    ZumiWebRTCStats relayed;
    relayed.localIceCandidateIP = "10.0.0.2";
    relayed.localIceCandidatePort = 50000;
    relayed.localIceCandidateProtocol = "udp";
    relayed.localIceCandidateType = "relay";
    relayed.localIceCandidateRelayProtocol = "tls";
    relayed.remoteIceCandidateIP = "192.0.2.7";
    relayed.remoteIceCandidatePort = 10000;
    relayed.remoteIceCandidateProtocol = "udp";
    relayed.remoteIceCandidateType = "host";
    EXPECT_EQ(ZumiJitsiMeetService::LocalCandidateText(relayed), "10.0.0.2:50000 udp relay(tls)");
    EXPECT_EQ(ZumiJitsiMeetService::RemoteCandidateText(relayed), "192.0.2.7:10000 udp host");
    ZumiWebRTCStats direct;
    direct.localIceCandidateIP = "127.0.0.1";
    direct.localIceCandidatePort = 4000;
    direct.localIceCandidateProtocol = "tcp";
    direct.localIceCandidateType = "host";
    // The relay protocol is unset here, so the text ends with the type and has no empty brackets.
    EXPECT_EQ(ZumiJitsiMeetService::LocalCandidateText(direct), "127.0.0.1:4000 tcp host");
    // Without an address the whole text is empty, not a line made of blank parts and port 0.
    EXPECT_EQ(ZumiJitsiMeetService::RemoteCandidateText(direct), "") << "no remote address";
}

}  // namespace jitsi_meet_join_info_test
