// Meeting rooms (room nodes without "_chat") of a real session through Prosody's MUC: who a
// meeting chat message is from, markers and transcriptions, room errors that re-join, the
// conference room's metadata and meeting and visit chat invitations. A component on the
// server's component port plays the service's hidden domain: the transcriber signs in there,
// and its rooms refuse or answer as each case needs.
#include <gtest/gtest.h>
#include <gloox/component.h>
#include <gloox/connectionlistener.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>
#include <gloox/nickname.h>
#include <gloox/presence.h>
#include <gloox/presencehandler.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomHandlers.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmlText.h"
#include "xmpp-rig/TestComponent.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using XMPP::XmppGroupChatRoom;

// The same name goes into the server's configuration, the component and the hiddenDomain hook; the
// transcriber is recognised only if they agree.
const std::string kHidden = "hidden.localhost";
// The base namespace of a join; "#user" and "#admin" are appended to it for the room's answers,
// invitations and affiliation changes.
const std::string kMuc = "http://jabber.org/protocol/muc";

// The hidden domain's component. Joins of "unreachable@" rooms are refused with
// remote-server-not-found until Accept(); joins of "taken@" rooms with conflict; disco#info
// of a room answers with the room's metadata field when it has one.
class HiddenService : public xmpprig::TestComponent, public gloox::PresenceHandler, public gloox::IqHandler {
public:
    // gloox's own disco handler is taken off first, or it would answer disco#info before the
    // room's metadata could be added. Start comes last, so the handlers are in place before the
    // first stanza.
    explicit HiddenService(uint16_t port) : TestComponent(port, kHidden, "hidden-pw") {
        component().registerPresenceHandler(this);
        component().removeIqHandler(component().disco(), gloox::ExtDiscoInfo);
        component().registerIqHandler(this, gloox::ExtDiscoInfo);
        Start();
    }
    // Stops here and not in the base class, while the maps and handlers that the callbacks use
    // still exist.
    ~HiddenService() override { Stop(); }

    // Counts refused joins as well as accepted ones; a node that nobody has tried to join gives 0.
    int Joins(const std::string& node) {
        std::lock_guard g(lock());
        return joins_[node];
    }
    void Accept() { accept_ = true; }
    // The full address behind the latest join of any room, needed to send that client a presence
    // it did not ask for.
    std::string Joiner() {
        std::lock_guard g(lock());
        return joiner_;
    }
    // The value is pasted into the XML as it is, so the caller must escape it: a JSON quote is
    // passed as &quot;.
    void SetMetadata(const std::string& node, const std::string& value) {
        std::lock_guard g(lock());
        metadata_[node] = value;
    }
    // Presences the conference sent to the component's users.
    bool WaitForPresenceFrom(const std::string& from) {
        // The list is never cleared, so a presence that came before the call counts too. The lock
        // is taken anew for each look, which lets handlePresence add to the list in between.
        return WaitUntil([&] {
            std::lock_guard g(lock());
            for (const auto& f : presencesFrom_)
                if (f == from) return true;
            return false;
        });
    }

    // Two kinds arrive here. One from a server other than "localhost" is the conference speaking
    // to a user of this component and is only noted; one from "localhost" is a client joining or
    // leaving a room of the hidden domain.
    void handlePresence(const gloox::Presence& presence) override {
        std::lock_guard g(lock());
        if (presence.from().server() != "localhost") {
            presencesFrom_.push_back(presence.from().full());
            return;
        }
        // A leave must not count as a join, since the tests compare exact numbers of joins.
        if (presence.subtype() == gloox::Presence::Unavailable) return;
        const std::string node = presence.to().username();
        ++joins_[node];
        joiner_ = presence.from().full();
        const std::string head = "<presence from='" + presence.to().full() + "' to='" + presence.from().full() +
                                 "' id='" + presence.id() + "'";
        // Status 110 marks the presence as the joiner's own, which is how a client knows that it
        // is in the room. The nick and the id come back as they were sent.
        if (node == "unreachable" && accept_) {
            SendXml(head + "><x xmlns='" + kMuc + "#user'><item affiliation='member' role='participant' jid='" +
                 presence.from().full() + "'/><status code='110'/></x></presence>");
        } else if (node == "unreachable" || node == "taken") {
            // "taken" is refused even after Accept(), which opens just "unreachable". A node with
            // any other name is counted and gets no answer.
            const std::string condition = node == "taken" ? "conflict" : "remote-server-not-found";
            SendXml(head + " type='error'><x xmlns='" + kMuc + "'/><error type='cancel'><" + condition +
                 " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
        }
    }
    bool handleIq(const gloox::IQ& iq) override {
        std::lock_guard g(lock());
        if (iq.subtype() != gloox::IQ::Get) return false;
        std::string form;
        // Looks the node up without creating an entry, so a room without metadata answers with its
        // identity and feature but no form.
        if (const auto at = metadata_.find(iq.to().username()); at != metadata_.end())
            form = "<x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE' type='hidden'><value>"
                   "http://jabber.org/protocol/muc#roominfo</value></field><field var='muc#roominfo_jitsimetadata' "
                   "label='Room metadata'><value>" + at->second + "</value></field></x>";
        SendXml("<iq type='result' id='" + iq.id() + "' from='" + iq.to().full() + "' to='" + iq.from().full() +
             "'><query xmlns='http://jabber.org/protocol/disco#info'><identity category='conference' type='text' "
             "name='Meeting'/><feature var='" + kMuc + "'/>" + form + "</query></iq>");
        // True tells gloox that the request has been answered; after false it would send an error
        // of its own.
        return true;
    }
    void handleIqID(const gloox::IQ&, int) override {}

private:
    std::map<std::string, int> joins_;
    std::map<std::string, std::string> metadata_;
    std::vector<std::string> presencesFrom_;
    std::string joiner_;
    // Atomic because Accept() sets it without the lock while handlePresence may be reading it.
    std::atomic<bool> accept_{false};
};

// What the meeting services were told.
struct MeetingRecorder {
    std::mutex lock;
    // These two are input: the test sets them and the hooks report them to the session. The lists
    // and counters below are output, filled by the hooks.
    std::string meetingJid, chatRoom;
    std::vector<XMPP::MeetingChatText> messages;
    std::vector<XMPP::TranscriptRecv> transcripts;
    std::vector<std::string> historyLines, invitations;
    std::vector<Json::Value> metadata;
    int nickRejoins = 0;
    // The meeting chat's own rejoin on a new stream: counted, then what the test gives it to do.
    int chatRejoins = 0;
    std::function<void()> chatRejoin;

    // Runs f under the lock and returns its result by value, so no reference to guarded data gets
    // out. The mutex is not recursive: f must not call Locked again or set off a hook that does.
    template <class F>
    auto Locked(F&& f) {
        std::lock_guard<std::mutex> g(lock);
        return f();
    }

    // The hooks keep a pointer to this object, so it must stay where it is until the destructor
    // replaces them with empty ones.
    MeetingRecorder() {
        XMPP::MeetingHooks hooks;
        hooks.meetingJid = [this] { return Locked([&] { return meetingJid; }); };
        hooks.meetingChatRoomJid = [this] { return Locked([&] { return chatRoom; }); };
        hooks.hiddenDomain = [] { return kHidden; };
        hooks.rejoinWithDifferentNick = [this] { Locked([&] { return ++nickRejoins; }); };
        hooks.rejoinMeetingChat = [this] {
            // The function is copied under the lock and called outside it. A rejoin goes through
            // the room operations, and a hook they ask, such as meetingChatRoomJid, would
            // otherwise wait for the lock held here.
            const std::function<void()> rejoin = Locked([&] {
                ++chatRejoins;
                return chatRejoin;
            });
            if (rejoin) rejoin();
        };
        hooks.setRoomMetaData = [this](const Json::Value& v) { Locked([&] { metadata.push_back(v); return 0; }); };
        hooks.keepsTranscript = [] { return true; };
        hooks.chatMessage = [this](const XMPP::MeetingChatText& m) { Locked([&] { messages.push_back(m); return 0; }); };
        hooks.receiveTranscription = [this](const XMPP::TranscriptRecv& t) {
            Locked([&] { transcripts.push_back(t); return 0; });
        };
        // Flattens a line to "account|name|text" and leaves out the time. A speaker known only by
        // a display name gives an empty first part, as in "|Bob|real words".
        hooks.logMeetingMessage = [this](const std::string& account, const std::string& name, const std::string& text,
                                         int64_t) {
            Locked([&] { historyLines.push_back(account + "|" + name + "|" + text); return 0; });
        };
        hooks.invitation = [this](const gloox::JID& inviter, const gloox::JID& room, const std::string& reason) {
            Locked([&] { invitations.push_back(inviter.bare() + "|" + room.full() + "|" + reason); return 0; });
        };
        XMPP::MeetingHooks::Set(hooks);
    }
    ~MeetingRecorder() { XMPP::MeetingHooks::Set({}); }

};

// The members are built in the order they are declared and destroyed in reverse, and that order
// matters: settings and hidden need the running server, and the hooks must be set before a session
// starts.
struct MeetingSetup {
    MeetingSetup()
        : server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"mallory", "mallory-pw"}},
                  .modules = {"private", "test_rosters"},
                  .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"},
                  .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                                 "  test_mucsub_create_rooms = true", "  muc_room_locking = false",
                                 "Component \"" + kHidden + "\"", "  component_secret = \"hidden-pw\""},
                  .componentPort = true}),
          settings(server),
          hidden(server.componentPort()) {
        // The room state is a singleton shared by the tests of this process; without the reset,
        // rooms from an earlier test could be taken for this one's.
        XmppGroupChatRoom::Instance().ResetRoomState();
        // Rooms of the hidden domain can be reached only once the component is connected. EXPECT
        // is used because gtest's ASSERT macros return and cannot stand in a constructor.
        EXPECT_TRUE(hidden.WaitConnected()) << server.Log();
    }
    // The pump reads from the session, so it goes first. The room state is reset only when the
    // session is gone and can no longer change it.
    ~MeetingSetup() {
        pump.reset();
        session.reset();
        XmppGroupChatRoom::Instance().ResetRoomState();
    }
    // Returns once the list of subscribed rooms has been handled, so a test's own joins do not mix
    // with that step of the sign-in. The reference is good for as long as this setup lives.
    XMPP::State& SignedIn(const std::string& user, const std::string& password) {
        session = StartedSession(user, password);
        pump = std::make_unique<Pump>(*session);
        EXPECT_TRUE(log.WaitFor("XmppGroupChatRoom::DoHandleChatRoomList: subscribed rooms count=")) << log.Text();
        return *session;
    }
    // Returns "" when the client is in, because a presence without a type means available. It
    // returns "error" when the room refuses and "none" when no answer came in time.
    std::string Join(xmpprig::XmppTestClient& client, const std::string& room, const std::string& nick) {
        client.SendXml("<presence to='" + room + "/" + nick + "'><x xmlns='" + kMuc + "'/></presence>");
        auto answer = client.WaitFor([&](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("from") == room + "/" + nick;
        });
        return answer ? answer->findAttribute("type") : "none";
    }

    // Declared first, so it captures from before the server starts until everything else is gone.
    zumi_test::LogCapture log;
    xmpprig::ProsodyServer server;
    SessionSettings settings;
    HiddenService hidden;
    MeetingRecorder meeting;
    std::unique_ptr<XMPP::State> session;
    std::unique_ptr<Pump> pump;  // ends before the session
};

// A join's callback, and how often it was called.
struct JoinOutcome {
    std::mutex lock;
    std::vector<bool> results;
    // The callback points at this object, which must therefore outlive the join. Results are
    // collected in a list and not in a flag, so that a second call would show as {true, true}.
    XMPP::RoomOperations::Callback Callback() {
        return [this](const std::string&, bool ok) {
            std::lock_guard<std::mutex> g(lock);
            results.push_back(ok);
        };
    }
    std::vector<bool> Results() {
        std::lock_guard<std::mutex> g(lock);
        return results;
    }
};

// The JSON travels as XML text, hence the escaped quotes; text is inserted as it is and must need
// no escaping. The transcript array begins with a bare number, so the reader has to pick out the
// entry that holds a text.
std::string Transcription(const std::string& text) {
    return "<json-message xmlns='http://jitsi.org/jitmeet'>{&quot;type&quot;:&quot;transcription-result&quot;,"
           "&quot;participant&quot;:{&quot;id&quot;:&quot;bob&quot;,&quot;name&quot;:&quot;Bob&quot;},"
           "&quot;transcript&quot;:[7,{&quot;text&quot;:&quot;" + text + "&quot;}],&quot;message_id&quot;:&quot;t1&quot;,"
           "&quot;is_interim&quot;:false,&quot;timestamp&quot;:1700000000000}</json-message>";
}

TEST(SessionMeetingRooms, MessagesMarkersAndTranscriptsComeFromWhoTheRoomSaysSentThem) {
    MeetingSetup s;
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    const std::string room = "standup@conference.localhost";
    JoinOutcome joined;
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID(room + "/alice"), false, joined.Callback());
    ASSERT_TRUE(WaitUntil([&] { return !joined.Results().empty(); })) << s.log.Text();
    EXPECT_EQ(joined.Results(), std::vector<bool>{true}) << "the reflected join completes the callback once";

    // mallory takes the nick "bob"; the transcriber comes from the hidden domain.
    xmpprig::XmppTestClient mallory(s.server, "mallory");
    // The nick is chosen to mislead: bob is alice's contact, so a sender taken from the nick would
    // be the wrong account.
    ASSERT_EQ(s.Join(mallory, room, "bob"), "");
    s.hidden.SendXml("<presence from='transcriber@" + kHidden + "/t' to='" + room + "/transcriber'><x xmlns='" + kMuc +
                     "'/></presence>");
    // The conference answers the transcriber at its address on the hidden domain, so this presence
    // shows that the room has let it in.
    ASSERT_TRUE(s.hidden.WaitForPresenceFrom(room + "/transcriber")) << s.server.Log();
    // Three occupants: alice herself, mallory as "bob" and the transcriber. The messages wait for
    // this, because alice has to know who is behind a nick to judge what it sends.
    ASSERT_TRUE(WaitUntil([&] { return s.pump->All<XMPP::MUCPresence>().size() >= 3; })) << s.log.Text();
    bool sawMallory = false;
    for (const auto& p : s.pump->All<XMPP::MUCPresence>())
        if (p.nick == "bob") sawMallory = gloox::JID(p.occupant).bare() == "mallory@localhost";
    EXPECT_TRUE(sawMallory);

    const std::string to = "' to='" + room + "'>";
    mallory.SendXml("<message type='groupchat' id='c1" + to + "<subject>muc_ctrl</subject><body>ctrl</body></message>");
    mallory.SendXml("<message type='groupchat' id='m1" + to + "<body>hello</body></message>");
    mallory.SendXml("<message type='groupchat' id='k1" + to +
                    "<displayed xmlns='urn:xmpp:chat-markers:0' id='m0'/></message>");
    mallory.SendXml("<message type='groupchat' id='f1" + to + Transcription("forged") + "</message>");
    // A component may write from an address of its own domain, so the sender is spelled out here;
    // for mallory the server fills it in.
    s.hidden.SendXml("<message type='groupchat' id='t1' from='transcriber@" + kHidden + "/t" + to +
                     Transcription("real words") + "</message>");

    ASSERT_TRUE(WaitUntil([&] { return s.meeting.Locked([&] { return s.meeting.transcripts.size(); }) == 1; }))
        << s.log.Text();
    ASSERT_TRUE(s.log.WaitFor("MUC: transcription from bob in standup ignored: not the transcriber")) << s.log.Text();
    // The marker "k1" was sent after "c1" and "m1", and the room keeps the order. Once its event
    // is here, both messages have been handled and can be counted.
    ASSERT_TRUE(WaitUntil([&] { return !s.pump->All<XMPP::MeetingChatMessageRecv>().empty(); }));
    s.meeting.Locked([&] {
        EXPECT_EQ(s.meeting.messages.size(), 1u) << "muc_ctrl is dropped";
        // An ASSERT cannot be used in a lambda that returns a value, so this return keeps the next
        // lines from indexing an empty list.
        if (s.meeting.messages.empty()) return 0;
        EXPECT_EQ(s.meeting.messages[0].body, "hello");
        EXPECT_EQ(s.meeting.messages[0].sender.account_name(), "mallory") << "not the nick";
        EXPECT_EQ(s.meeting.messages[0].room, room);
        EXPECT_EQ(s.meeting.transcripts[0].text, "real words");
        EXPECT_EQ(s.meeting.transcripts[0].name, "Bob");
        EXPECT_EQ(s.meeting.transcripts[0].messageId, "t1");
        EXPECT_EQ(s.meeting.transcripts[0].timestamp, 1700000000000);
        EXPECT_EQ(s.meeting.historyLines, std::vector<std::string>{"|Bob|real words"});
        return 0;
    });
    const auto markers = s.pump->All<XMPP::MeetingChatMessageRecv>();
    // Only "k1" gives this event. It names the account and not the nick, and markedId is "m0", the
    // message the marker is about, not the id of the stanza that carried it.
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].sender, "mallory");
    EXPECT_EQ(markers[0].markedId, "m0");
    EXPECT_EQ(markers[0].marker, "displayed");
}

// The reason the room gives with an affiliation change reaches the conference with the
// occupant's presence; the join before it carries none.
TEST(SessionMeetingRooms, AnAffiliationChangesReasonComesWithThePresence) {
    MeetingSetup s;
    const std::string room = "review@conference.localhost";
    // bob is in first: the room is his.
    xmpprig::XmppTestClient bob(s.server, "bob");
    // The occupant who creates a room owns it, and only an owner may make somebody an admin, so
    // bob has to come in before alice.
    ASSERT_EQ(s.Join(bob, room, "bob"), "");
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    JoinOutcome joined;
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID(room + "/alice"), false, joined.Callback());
    ASSERT_TRUE(WaitUntil([&] { return !joined.Results().empty(); })) << s.log.Text();
    const auto aliceIn = s.pump->WaitFor<XMPP::MUCPresence>(
        [](const XMPP::MUCPresence& p) { return p.nick == "alice"; });
    ASSERT_TRUE(aliceIn) << s.log.Text();
    EXPECT_EQ(aliceIn->reason, "");

    const std::string why = "Your affiliation has been changed to 'admin'.";
    bob.SendXml("<iq type='set' id='aff1' to='" + room + "'><query xmlns='" + kMuc +
                "#admin'><item jid='alice@localhost' affiliation='admin'><reason>" + why +
                "</reason></item></query></iq>");
    // Matching on the admin affiliation passes over the presence of alice's join, which has the
    // same nick but came before the change.
    const auto changed = s.pump->WaitFor<XMPP::MUCPresence>([](const XMPP::MUCPresence& p) {
        return p.nick == "alice" && p.affiliation == gloox::AffiliationAdmin;
    });
    ASSERT_TRUE(changed) << s.server.Log();
    EXPECT_EQ(changed->reason, why);
}

TEST(SessionMeetingRooms, RoomErrorsRejoinBoundedAndTheMeetingRoomsMetadataIsRead) {
    // Declared ahead of the setup, so the session lives wholly inside the test clock's lifetime
    // and the rejoin pauses pass only when the test advances it.
    TestClock clock;
    MeetingSetup s;
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    ASSERT_TRUE(WaitSignInSequence(s.log)) << s.log.Text();

    // Conflict: only in the conference room does the conference join under another nick.
    s.meeting.Locked([&] { return s.meeting.meetingJid = "taken@" + kHidden; });
    // The room equals meetingJid, so the conflict reaches the rejoin hook. The recorder only
    // counts and does not join again, so the number stays at 1. The join has no callback, which is
    // allowed.
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID("taken@" + kHidden + "/alice"), false, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return s.meeting.Locked([&] { return s.meeting.nickRejoins; }) == 1; })) << s.log.Text();

    // The conference room's metadata, read from its information form.
    const struct {
        // value is escaped for XML, while logLine shows the text as the session reads it. stored
        // is how many values the hook should get: 1 for sound JSON in the meeting room, 0 for
        // broken JSON or for another room.
        std::string node, value;
        bool meetingRoom;
        size_t stored;
        const char* logLine;
    } cases[] = {
        {"meta1", "{&quot;recording&quot;:{&quot;isTranscribingEnabled&quot;:true}}", true, 1,
         "muc#roominfo_jitsimetadata = {\"recording\""},
        {"meta2", "{broken", true, 0, "Failed to parse muc#roominfo_jitsimetadata into json: "},
        {"meta3", "{}", false, 0, "MUCInfo: Room meta3"},
    };
    for (const auto& c : cases) {
        s.meeting.Locked([&] {
            // Cleared for each case, so that stored is compared with what this room alone has
            // brought.
            s.meeting.metadata.clear();
            return s.meeting.meetingJid = c.meetingRoom ? c.node + "@" + kHidden : "elsewhere@" + kHidden;
        });
        s.hidden.SetMetadata(c.node, c.value);
        XMPP::RoomOperations::MUCGetInfo(alice, c.node + "@" + kHidden, nullptr);
        ASSERT_TRUE(s.log.WaitFor(c.logLine)) << c.node << s.log.Text();
        if (c.stored) {
            ASSERT_TRUE(WaitUntil([&] { return s.meeting.Locked([&] { return s.meeting.metadata.size(); }) == 1; }));
        } else {
            // Nothing is expected, so there is nothing to wait for; the pause gives a wrongly
            // stored value time to turn up.
            std::this_thread::sleep_for(100ms);
        }
        s.meeting.Locked([&] {
            EXPECT_EQ(s.meeting.metadata.size(), c.stored) << c.node;
            if (c.stored && !s.meeting.metadata.empty()) {
                EXPECT_TRUE(s.meeting.metadata[0]["recording"]["isTranscribingEnabled"].asBool());
            }
            return 0;
        });
    }

    // Server not found: the meeting chat's room is joined again, with growing pauses, a few times.
    const std::string unreachable = "unreachable@" + kHidden;
    s.meeting.Locked([&] { return s.meeting.chatRoom = unreachable + "/alice"; });
    JoinOutcome refused;
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID(unreachable + "/alice"), false, refused.Callback());
    using R = XMPP::XmppMUCRoomHandler;
    const auto first = R::kRejoinFirstDelay;
    // The pause doubles: with three attempts it is 1, 2 and 4 times the first delay. Each refused
    // join sets up the next one, so a round starts from the refusal of the round before.
    for (int attempt = 1; attempt <= R::kRejoinAttempts; ++attempt) {
        const auto delay = first * (1 << (attempt - 1));
        // The log line shows that the pause has been set; moving the clock before that could pass
        // it by without starting it.
        ASSERT_TRUE(s.log.WaitFor("(attempt " + std::to_string(attempt) + " of")) << s.log.Text();
        EXPECT_TRUE(s.log.Has("in " + std::to_string(delay.count()) + " ms (attempt " + std::to_string(attempt)));
        clock.Advance(delay / 2);
        std::this_thread::sleep_for(100ms);
        // The first join counts too. In round 2, half-way through the pause, the component has
        // seen 2 joins, and the third comes only when the other half has passed.
        EXPECT_EQ(s.hidden.Joins("unreachable"), attempt) << "not before its pause";
        clock.Advance(delay / 2);
        ASSERT_TRUE(WaitUntil([&] { return s.hidden.Joins("unreachable") == attempt + 1; })) << s.log.Text();
    }
    ASSERT_TRUE(s.log.WaitFor(" again after 3 attempts")) << s.log.Text();
    // Two more steps, each as long as the longest pause, would bring out a further attempt if one
    // were still waiting.
    for (int i = 0; i < 2; ++i) {
        clock.Advance(first * 4);
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(s.hidden.Joins("unreachable"), R::kRejoinAttempts + 1);
    // The callback gets its false at the first refusal; the three rejoins must not call it again.
    EXPECT_EQ(refused.Results(), std::vector<bool>{false}) << "the first join's callback, once";

    // A join that succeeds starts the count again.
    s.hidden.Accept();
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID(unreachable + "/alice"), false, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return s.hidden.Joins("unreachable") == R::kRejoinAttempts + 2; }));
    // The refused joins gave no such event, so this first one belongs to the accepted join. The
    // error below must come after it, or the count would not have started again yet.
    ASSERT_TRUE(WaitUntil([&] { return s.pump->All<XMPP::MUCPresence>().size() == 1; })) << s.log.Text();
    // The room turns the client out unasked, at the address it joined from. The attempts were used
    // up before, so a second "attempt 1" in the log can only come from a count that the successful
    // join reset.
    s.hidden.SendXml("<presence type='error' from='" + unreachable + "/alice' to='" + s.hidden.Joiner() + "'><error "
                     "type='cancel'><remote-server-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                     "</presence>");
    EXPECT_TRUE(WaitUntil([&] { return s.log.Count("(attempt 1 of") == 2; })) << s.log.Text();
}

// The stream dies and cannot be resumed: the server takes the user out of the meeting chat's
// room, and on the new stream the meeting chat is asked to join it again (it joins as it
// does, through the room operations): the other occupant sees the user leave and come back.
TEST(SessionMeetingRooms, OnANewStreamTheMeetingChatJoinsItsRoomAgain) {
    MeetingSetup s;
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    ASSERT_TRUE(WaitSignInSequence(s.log)) << s.log.Text();
    const std::string room = "meetchat@conference.localhost";
    s.meeting.Locked([&] {
        s.meeting.chatRoom = room + "/alice";
        // Refers to alice, who lives until the setup is gone, and copies the room's name. It
        // stands in for the meeting chat, which joins through the room operations itself.
        s.meeting.chatRejoin = [&alice, room] {
            XMPP::RoomOperations::MUCJoin(alice, gloox::JID(room + "/alice"), true, nullptr);
        };
        return 0;
    });
    // Signing in may already have called the hook, so the end of the test compares with this
    // number and not with 0.
    const int atSignIn = s.meeting.Locked([&] { return s.meeting.chatRejoins; });
    JoinOutcome joined;
    XMPP::RoomOperations::MUCJoin(alice, gloox::JID(room + "/alice"), true, joined.Callback());
    ASSERT_TRUE(WaitUntil([&] { return !joined.Results().empty(); })) << s.log.Text();
    xmpprig::XmppTestClient mallory(s.server, "mallory");
    ASSERT_EQ(s.Join(mallory, room, "mallory"), "");
    // Builds a test for alice's presence: with true it matches one whose type is not
    // "unavailable", with false one whose type is. available is copied because the returned lambda
    // outlives this call.
    const auto aliceIn = [&](bool available) {
        return [&, available](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("from") == room + "/alice" &&
                   (t.findAttribute("type") == "unavailable") != available;
        };
    };
    ASSERT_TRUE(mallory.WaitFor(aliceIn(true))) << "the room's occupants as mallory joins";
    // The server runs without stream management here, so the dropped stream cannot be resumed and
    // the session has to sign in on a new one.
    alice.WithClient([](XMPP::ZumiClient* c) { c->CloseKeepingStream(); });
    // The leave is awaited before the return, so that the later wait for alice's presence is met
    // by her coming back and not by her first stay.
    ASSERT_TRUE(mallory.WaitFor(aliceIn(false), 30s)) << s.server.Log();
    ASSERT_TRUE(s.log.WaitFor("Connect lost, will try again in 1 sec")) << s.log.Text();
    EXPECT_TRUE(mallory.WaitFor(aliceIn(true), 30s)) << s.log.Text();
    EXPECT_EQ(s.meeting.Locked([&] { return s.meeting.chatRejoins; }), atSignIn + 1);
}

TEST(SessionMeetingRooms, MeetingInvitationsGoToTheMeetingChatAndOnlyTheCurrentVisitChatIsAccepted) {
    MeetingSetup s;
    s.SignedIn("bob", "bob-pw");
    // The visit chat's name is matched with this one by its two parts: "a+b_visit_chat" belongs to
    // the meeting "a_b__jitsi", "c+d_visit_chat" does not.
    s.meeting.Locked([&] { return s.meeting.meetingJid = "a_b__jitsi@conference.localhost"; });
    // mallory is no contact of bob's: for a visit chat only the meeting counts.
    xmpprig::XmppTestClient mallory(s.server, "mallory");
    // The invitation goes through the room, which passes it on to bob, so mallory has to be an
    // occupant first. Every call uses a new room, which her join creates.
    auto invite = [&](const std::string& room) {
        ASSERT_EQ(s.Join(mallory, room, "m"), "");
        mallory.SendXml("<message to='" + room + "'><x xmlns='" + kMuc + "#user'><invite to='bob@localhost'>"
                        "<reason>join us</reason></invite></x></message>");
    };

    invite("standup2@conference.localhost");
    ASSERT_TRUE(WaitUntil([&] { return s.meeting.Locked([&] { return s.meeting.invitations.size(); }) == 1; }))
        << s.log.Text();
    // (The room names its anonymous occupants by their room address.)
    EXPECT_EQ(s.meeting.Locked([&] { return s.meeting.invitations[0]; }),
              "standup2@conference.localhost|standup2@conference.localhost|join us");

    invite("c+d_visit_chat@conference.localhost");
    EXPECT_TRUE(s.log.WaitFor("Ignore non-current visit chat invite for ")) << s.log.Text();
    invite("a+b_visit_chat@conference.localhost");
    EXPECT_TRUE(s.log.WaitFor("Accept current visit chat invite for ")) << s.log.Text();
    EXPECT_EQ(s.log.Count("Ignore non-current visit chat invite for "), 1u);
    // The accepted room appears in the event without its "_chat" ending: "a+b_visit_chat" becomes
    // "a+b_visit".
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& e : s.pump->All<XMPP::GroupChatRoomRecvEvent>())
            if (e.kind == XmppGroupChatRoom::kEventInvitationAccepted && e.room == "a+b_visit") return true;
        return false;
    })) << s.log.Text();
    // Still just the first one: a visit chat's invitation, accepted or not, must not reach the
    // meeting chat's hook.
    EXPECT_EQ(s.meeting.Locked([&] { return s.meeting.invitations.size(); }), 1u);
}

// The conference's presence: the join carries its elements (and they stay the room's for a
// later join until a join replaces them), updates go to the room, and the meeting chat's
// configuration shows real addresses.
TEST(SessionMeetingRooms, AConferenceJoinCarriesItsPresenceElementsAndItsUpdatesReachTheRoom) {
    MeetingSetup s;
    XMPP::State& alice = s.SignedIn("alice", "alice-pw");
    const std::string room = "conf@conference.localhost";
    const auto nick = [](const std::string& name) { return std::make_shared<const gloox::Nickname>(name); };
    XMPP::RoomOperations::MUCJoinJitsiMeet(alice, gloox::JID(room + "/alice"), XMPP::kPresenceAway,
                                           {nick("Alice A")});
    ASSERT_TRUE(s.log.WaitFor("XMPP: MUCJoinJitsiMeet room ")) << s.log.Text();  // the address is masked
    ASSERT_TRUE(WaitUntil([&] { return !s.pump->All<XMPP::MUCPresence>().empty(); })) << s.log.Text();

    xmpprig::XmppTestClient bob(s.server, "bob");
    // On joining, bob is sent the presences of those already there, so he can check what alice's
    // join carried although it happened before he came.
    ASSERT_EQ(s.Join(bob, room, "bob"), "");
    // What bob sees of alice: the next presence from her nick that matches.
    const auto aliceShows = [&](const std::string& show, const std::string& name) {
        // A missing show or nick compares as an empty string, so aliceShows("", "") asks for a
        // plain available presence without a nick. Presences that do not match are passed over.
        return bob.WaitFor([&](const gloox::Tag& t) {
            if (t.name() != "presence" || t.findAttribute("from") != room + "/alice") return false;
            const gloox::Tag* n = t.findChild("nick", "xmlns", "http://jabber.org/protocol/nick");
            return t.findCData("/presence/show") == show && (n ? n->cdata() : "") == name;
        }) != nullptr;
    };
    EXPECT_TRUE(aliceShows("away", "Alice A"));

    // An error is no presence to send to a room, so this must stop inside the session. The log
    // line checked below is the proof, since aliceShows would simply skip a stray "never".
    XMPP::RoomOperations::MUCSendPresence(alice, room + "/alice", XMPP::kPresenceError, {nick("never")});
    XMPP::RoomOperations::MUCSendPresence(alice, room + "/alice", XMPP::kPresenceDnd, {nick("Alice B")});
    EXPECT_TRUE(aliceShows("dnd", "Alice B"));
    EXPECT_TRUE(s.log.Has("XMPP: MUCSendPresence: no presence 7 to '"));

    // Alice created the room: her configuration makes real addresses visible to bob.
    XMPP::RoomOperations::MUCConfigure(alice, room);
    // The change takes a round trip to the room, so bob asks again until the room's features list
    // it as non-anonymous.
    EXPECT_TRUE(WaitUntil([&] {
        bob.SendXml("<iq type='get' id='info' to='" + room + "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
        auto info = bob.WaitForAnswer("info");
        return info && info->xml().find("var='muc_nonanonymous'") != std::string::npos;
    })) << s.log.Text();
    EXPECT_FALSE(s.log.Has("was refused")) << s.log.Text();

    XMPP::RoomOperations::MUCLeave(alice, room);
    // The leave has to be seen before alice joins again; otherwise the next presence from her nick
    // could still belong to the old stay.
    ASSERT_TRUE(bob.WaitFor([&](const gloox::Tag& t) {
        return t.name() == "presence" && t.findAttribute("from") == room + "/alice" &&
               t.findAttribute("type") == "unavailable";
    }));
    // Leaving alone would keep "Alice B" for the next join. This join brings its own, empty list,
    // so bob must now see neither a nick nor "dnd".
    XMPP::RoomOperations::MUCJoinJitsiMeet(alice, gloox::JID(room + "/alice"), XMPP::kPresenceAvailable, {});
    EXPECT_TRUE(aliceShows("", "")) << "an empty list clears the room's elements";
}

}  // namespace
