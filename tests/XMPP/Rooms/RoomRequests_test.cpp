// The room object and the room requests on a real gloox client without a server: who "self"
// is, the join's stored callback, answers only from the room, and the requests refused while
// the server shuts down.
#include <gloox/message.h>
#include <gloox/mucroom.h>
#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>

#include "ApplicationLayer/XMPP/Extensions/JitsiFocus.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "ApplicationLayer/XMPP/Rooms/RoomRequests.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

// The bare room address; the tests append a slash and a nick for an occupant. Stanzas from the two
// forms are treated differently.
const std::string kRoom = "team_chat@conference.zumi.test";

// Records what the room reports.
struct Recorder : XMPP::MucRoomHandler, XMPP::MucRoomConfigHandler {
    struct Presence {
        std::string nick, real;
        // Taken from the participant's flags and not from comparing nicks.
        bool self = false;
        gloox::Presence::PresenceType type;
    };
    std::vector<Presence> presences;
    std::vector<std::string> messages;  // nick: body
    std::vector<gloox::StanzaError> errors;
    std::vector<std::pair<int, bool>> results;  // operation, success
    std::vector<std::pair<std::string, bool>> infos;
    int configChanged = 0;
    std::vector<size_t> lists;

    void handleMUCParticipantPresence(XMPP::MucRoom&, const gloox::MUCRoomParticipant& p,
                                      const gloox::Presence& presence) override {
        presences.push_back({p.nick->resource(), p.jid ? p.jid->bare() : "", (p.flags & gloox::UserSelf) != 0,
                             presence.subtype()});
    }
    void handleMUCMessage(XMPP::MucRoom&, const gloox::Message& m, bool) override {
        messages.push_back(m.from().resource() + ": " + m.body());
    }
    bool handleMUCRoomCreation(XMPP::MucRoom&) override { return true; }
    void handleMUCSubject(XMPP::MucRoom&, const std::string&, const std::string&) override {}
    void handleMUCInviteDecline(XMPP::MucRoom&, const gloox::JID&, const std::string&) override {}
    void handleMUCError(XMPP::MucRoom&, gloox::StanzaError e) override { errors.push_back(e); }
    void handleMUCInfo(XMPP::MucRoom&, int, const std::string& name, const gloox::DataForm*, bool ok,
                       const std::string&) override {
        infos.emplace_back(name, ok);
    }
    void handleMUCItems(XMPP::MucRoom&, const gloox::Disco::ItemList&) override {}
    void handleMUCSubscribers(XMPP::MucRoom&, const std::list<XMPP::MucSub::Subscribe>&) override {}
    void handleMUCSubscribe(XMPP::MucRoom&, const XMPP::MucSub::Subscribe&) override {}
    void handleMUCAffiliation(XMPP::MucRoom&, const gloox::JID&, gloox::MUCRoomAffiliation, gloox::MUCRoomRole) override {}
    void handleMUCConfigList(XMPP::MucRoom&, const gloox::MUCListItemList& items, gloox::MUCOperation) override {
        lists.push_back(items.size());
    }
    void handleMUCConfigForm(XMPP::MucRoom&, const gloox::DataForm&) override {}
    void handleMUCConfigResult(XMPP::MucRoom&, bool ok, int operation, const std::string&) override {
        results.emplace_back(operation, ok);
    }
    void handleMUCRequest(XMPP::MucRoom&, const gloox::DataForm&) override {}
    void handleMUCConfigurationChanged(XMPP::MucRoom&) override { ++configChanged; }
};

// A client without a server plus the objects under test. The declaration order is a dependency
// order: the harness owns the client that the registry, manager, table and focus handler use, and
// the recorder and completion map precede the table that reports into them. Destruction runs the
// other way round, so users go before what they use.
struct Rooms {
    Rooms()
        : registry(h.client()), mucSub(h.client(), registry, gloox::JID("conference.zumi.test")),
          table(h.client(), mucSub, &recorder, &recorder,
                [this](const std::string& id, bool ok) { completed[id] = ok; }) {
        // The extensions have to be registered before the first stanza is fed in, since gloox
        // parses a payload into an extension object only when its type is registered.
        XMPP::RegisterReceivedExtensions(registry);
        XMPP::RegisterRoomExtensions(registry);
    }
    // Taking empties the harness's list, so each call returns the stanzas since the last one.
    // Tests also call it just to discard what the setup sent.
    std::vector<std::string> Sent() { return h.TakeSent(); }

    xmpprig::OfflineHarness h;
    XMPP::ExtensionRegistry registry;
    XMPP::MucSub::Manager mucSub;
    Recorder recorder;
    std::map<std::string, bool> completed;
    XMPP::RoomTable table;
    XMPP::JitsiFocusIqHandler focus{h.client(), registry};
    std::vector<std::string> archiveQueries;  // "room queryid max nomarker"

    // The context points back into this fixture through the focus handler and the archive
    // callback, so it must not outlive it.
    XMPP::RoomRequestContext Context(bool shuttingDown) {
        XMPP::RoomRequestContext context;
        context.serverShuttingDown = shuttingDown;
        context.self = gloox::JID("me@zumi.test");
        context.focus = gloox::JID("focus.zumi.test");
        context.metadataComponent = gloox::JID("metadata.zumi.test");
        context.focusAnswers = &focus;
        // Archive queries are written down here and do not reach the client, so tests look for
        // them in archiveQueries and not among the sent stanzas.
        context.queryRoomArchive = [this](const XMPP::ArchiveQueryFilter& f, const gloox::JID& room,
                                          const std::string& id) {
            archiveQueries.push_back(room.full() + " " + id + " " + std::to_string(f.max) + " " +
                                     std::to_string(f.noMarker));
        };
        return context;
    }
};

TEST(MucRoom, SelfIsStatus110AndTheJoinIdCompletesItsCallback) {
    Rooms r;
    XMPP::MucRoom* room = r.table.Create(kRoom);
    ASSERT_NE(room, nullptr);
    // The nick must be set before joining because it becomes the resource of the address the join
    // is sent to.
    room->setNick("me");
    room->join(gloox::Presence::Available, "join-1");
    const auto sent = r.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("to='team_chat@conference.zumi.test/me'"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("id='join-1'"), std::string::npos);
    EXPECT_NE(sent[0].find("http://jabber.org/protocol/muc"), std::string::npos);

    // Another occupant first, then the reflection of our join (status 110).
    r.h.Feed("<presence from='team_chat@conference.zumi.test/alice' id='x'><x xmlns='http://jabber.org/protocol/muc#user'>"
             "<item affiliation='member' role='participant' jid='mallory@zumi.test/r'/></x></presence>");
    r.h.Feed("<presence from='team_chat@conference.zumi.test/me' id='join-1'><x xmlns='http://jabber.org/protocol/muc#user'>"
             "<item affiliation='owner' role='moderator'/><status code='110'/></x></presence>");
    ASSERT_EQ(r.recorder.presences.size(), 2u);
    // Alice's presence arrives first and carries a real address, yet it is not self: only status
    // 110 marks our own reflection.
    EXPECT_FALSE(r.recorder.presences[0].self);
    EXPECT_EQ(r.recorder.presences[0].real, "mallory@zumi.test");
    EXPECT_TRUE(r.recorder.presences[1].self);
    EXPECT_TRUE(room->joined());

    // Another occupant leaving leaves us joined.
    r.h.Feed("<presence type='unavailable' from='team_chat@conference.zumi.test/alice'>"
             "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' role='none'/></x></presence>");
    // Only our own unavailable presence may end the visit. Reacting to every one would drop us
    // from the room whenever somebody else left.
    EXPECT_TRUE(room->joined());

    // A refused join completes its callback with false.
    room->leave();
    // A new id for the new visit, so that the error below completes this join's callback and not
    // the earlier one's.
    room->join(gloox::Presence::Available, "join-2");
    r.h.Feed("<presence type='error' from='team_chat@conference.zumi.test/me' id='join-2'>"
             "<error type='auth'><registration-required xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>");
    EXPECT_FALSE(room->joined());
    ASSERT_EQ(r.recorder.errors.size(), 1u);
    EXPECT_EQ(r.recorder.errors[0], gloox::StanzaErrorRegistrationRequired);
    EXPECT_EQ(r.completed["join-2"], false);
}

// A chat shown, hidden, shown and hidden again within a moment: the room's answer to the first
// leave comes after the second join, and must not keep the second leave from going out (the
// user would stay in a room whose chat is closed). A kick, with no leave of ours unanswered,
// still ends the visit.
TEST(MucRoom, TheAnswerToAnEarlierLeaveKeepsALaterJoinAndItsLeave) {
    Rooms r;
    XMPP::MucRoom* room = r.table.Create(kRoom);
    ASSERT_NE(room, nullptr);
    room->setNick("me");
    // Neither reflected presence carries an id, so the room object cannot match it to a particular
    // join or leave. It has to decide by what it has sent and what is still unanswered.
    const std::string selfUnavailable =
        "<presence type='unavailable' from='team_chat@conference.zumi.test/me'><x xmlns='http://jabber.org/protocol/muc#user'>"
        "<item affiliation='owner' role='none'/><status code='110'/></x></presence>";
    const std::string selfAvailable =
        "<presence from='team_chat@conference.zumi.test/me'><x xmlns='http://jabber.org/protocol/muc#user'>"
        "<item affiliation='owner' role='moderator'/><status code='110'/></x></presence>";
    // Counts and discards at once, so each call covers just the stanzas since the previous Sent or
    // unavailableSent.
    const auto unavailableSent = [&] {
        int n = 0;
        for (const auto& s : r.Sent()) n += s.find("type='unavailable'") != std::string::npos;
        return n;
    };

    room->join(gloox::Presence::Available, {});
    r.h.Feed(selfAvailable);
    room->leave();
    // From here one leave is unanswered while we want to be in the room. The unavailable presence
    // fed next settles that leave and must not be taken for the end of this second visit.
    room->join(gloox::Presence::Available, {});
    // Discards the first leave, so that the count of 1 below can only be the second one.
    r.Sent();
    r.h.Feed(selfUnavailable);  // the first leave's answer, late
    EXPECT_TRUE(room->joined());
    room->leave();
    EXPECT_EQ(unavailableSent(), 1) << "the second leave went out";
    r.h.Feed(selfAvailable);  // the second join's answer, after its leave
    // The available presence belongs to the join that has already been given up. Believing it
    // would show us as joined while our leave is still on its way.
    EXPECT_FALSE(room->joined());
    r.h.Feed(selfUnavailable);
    EXPECT_FALSE(room->joined());

    // The control: joined, then put out of the room by the room itself.
    room->join(gloox::Presence::Available, {});
    r.h.Feed(selfAvailable);
    EXPECT_TRUE(room->joined());
    // The same stanza as before, but now no leave is waiting for an answer, so it means that the
    // room put us out.
    r.h.Feed(selfUnavailable);
    EXPECT_FALSE(room->joined());
    r.Sent();
    room->leave();
    EXPECT_EQ(unavailableSent(), 0) << "nothing to leave after a kick";
}

TEST(MucRoom, AnswersCountOnlyFromTheRoomAndConfigChangesAreRead) {
    Rooms r;
    XMPP::MucRoom* room = r.table.Create(kRoom);
    room->setSubscribed(true);
    r.Sent();
    // The returned id is needed to make up the answers below, as the room chooses a new one for
    // each request.
    const std::string id = room->requestList(gloox::RequestMemberList);
    ASSERT_FALSE(id.empty());
    // gloox matches by id alone: a contact answering in the room's name is a failed request.
    r.h.Feed("<iq type='result' id='" + id + "' from='mallory@zumi.test/r'><query xmlns='http://jabber.org/protocol/muc#admin'>"
             "<item affiliation='member' jid='mallory@zumi.test'/></query></iq>");
    EXPECT_TRUE(r.recorder.lists.empty());
    // The forged answer is not ignored: it ends the request as failed, with no list reported. That
    // is why the list has to be requested again under a fresh id before the room's own answer can
    // be accepted.
    ASSERT_EQ(r.recorder.results.size(), 1u);
    EXPECT_FALSE(r.recorder.results[0].second);
    const std::string again = room->requestList(gloox::RequestMemberList);
    r.h.Feed("<iq type='result' id='" + again + "' from='" + kRoom + "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
             "<item affiliation='member' jid='bob@zumi.test'/><item affiliation='member' jid='carol@zumi.test'/></query></iq>");
    ASSERT_EQ(r.recorder.lists.size(), 1u);
    EXPECT_EQ(r.recorder.lists[0], 2u);

    // Status 104 from the room itself; the same from an occupant is only a message.
    r.h.OnMessage([room](const gloox::Message& m) { room->HandleMessage(m); });
    // The sender decides: the bare address is the room speaking, an address with a nick is an
    // occupant, who could attach the same status code to an ordinary message.
    r.h.Feed("<message type='groupchat' from='" + kRoom + "'><x xmlns='http://jabber.org/protocol/muc#user'>"
             "<status code='104'/></x></message>");
    EXPECT_EQ(r.recorder.configChanged, 1);
    r.h.Feed("<message type='groupchat' from='" + kRoom + "/bob'><x xmlns='http://jabber.org/protocol/muc#user'>"
             "<status code='104'/></x><body>hi</body></message>");
    EXPECT_EQ(r.recorder.configChanged, 1);
    // Only bob's stanza is recorded as a message; the room's own notice, which has no body, was
    // reported solely as a configuration change.
    ASSERT_EQ(r.recorder.messages.size(), 1u);
    EXPECT_EQ(r.recorder.messages[0], "bob: hi");
}

TEST(RoomTable, TheEmptyAddressIsTheCallRoomAndAnInvalidOneFindsNothing) {
    Rooms r;
    XMPP::MucRoom* call = r.table.Create("meet_jitsi@conference.zumi.test");
    r.table.SetCallRoom(call);
    EXPECT_EQ(r.table.Find(""), call);
    // An address without a local part names a service and no room. Find treats it like an unknown
    // room and returns null, and Create refuses it by the same rule.
    EXPECT_EQ(r.table.Find("conference.zumi.test"), nullptr);
    EXPECT_EQ(r.table.Find("other_chat@conference.zumi.test"), nullptr);
    EXPECT_EQ(r.table.Create("conference.zumi.test"), nullptr);
    r.table.Delete("meet_jitsi@conference.zumi.test");
    // Deleting the room must also clear the call room, or Find with an empty address would return
    // a pointer to a destroyed object.
    EXPECT_EQ(r.table.CallRoom(), nullptr);
}

TEST(RoomRequests, WhileTheServerShutsDownEachRequestIsRefusedAndSendsNothing) {
    Rooms r;
    XMPP::MucRoom* room = r.table.Create(kRoom);
    room->setNick("me");
    // The visit is set up first so that the refusals mean something: a leave with nothing to leave
    // sends no stanza anyway, as the kick test shows.
    room->join(gloox::Presence::Available, {});
    room->setSubscribed(true);
    r.Sent();
    XMPP::RoomRequestContext context = r.Context(true);
    // Both callbacks of the conference request set this flag, so it would betray a reported
    // success as well as a reported failure. The return value -1 is the only sign of the refusal.
    bool completed = false;
    XMPP::ArchiveMUCMessageReq messages;
    messages.queryId = "q1";
    messages.address = kRoom;
    XMPP::ArchiveMUCChatContentReq content;
    content.queryId = "q2";
    content.address = kRoom;
    std::vector<XMPP::RoomRequest> refused = {
        messages,
        content,
        XMPP::JitsiConferenceReq{"meet_jitsi@conference.zumi.test", "", [&](bool) { completed = true; },
                                 [&] { completed = true; }, false, 2},
        XMPP::RoomMetadataReq{"meet_jitsi@conference.zumi.test", "recording", Json::Value(true)},
        XMPP::MUCInviteReq{"bob@zumi.test", "{}", kRoom},
        XMPP::MUCDeclineReq{"bob@zumi.test", kRoom},
        XMPP::MUCRemoveReq{"bob", "bob@zumi.test", kRoom},
        XMPP::MUCLeaveReq{kRoom},
        XMPP::MUCLeaveAllReq{},
        XMPP::MUCQuitReq{kRoom},
        XMPP::MUCAffiliationListReq{kRoom, gloox::AffiliationMember},
        XMPP::MUCSetRoleReq{kRoom, "bob", gloox::RoleVisitor},
        XMPP::MUCDestroyReq{kRoom},
        XMPP::MUCRoomItemsReq{kRoom},
        XMPP::MUCSetRolesReq{"bob", gloox::RoleVisitor, gloox::AffiliationMember, kRoom},
    };
    for (auto& request : refused) {
        // The index printed on failure is the request's alternative in the variant type, not its
        // position in this list.
        EXPECT_EQ(XMPP::ExecuteRoomRequest(r.table, request, context), -1) << request.index();
        EXPECT_TRUE(r.Sent().empty()) << request.index();
    }
    // The list includes leave, quit and destroy requests; none of them may drop the room from the
    // table when it is refused.
    EXPECT_EQ(r.table.Find(kRoom), room) << "the room stays";
    EXPECT_TRUE(r.archiveQueries.empty());
    EXPECT_EQ(r.focus.Pending(), 0u);
    EXPECT_FALSE(completed) << "a refused conference request was never made";

    // The same requests once the server is up send their stanzas.
    context.serverShuttingDown = false;
    // Only the flag has changed, so the difference in outcome comes from the shutdown check alone.
    XMPP::RoomRequest invite = XMPP::MUCInviteReq{"bob@zumi.test", "{}", kRoom};
    EXPECT_EQ(XMPP::ExecuteRoomRequest(r.table, invite, context), 0);
    const auto sent = r.Sent();
    // The order counts in a members-only room: the invited user must already be a member when the
    // invitation arrives, or the room would turn the join away.
    ASSERT_EQ(sent.size(), 2u) << "member first, then the mediated invitation";
    EXPECT_NE(sent[0].find("affiliation='member'"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("<invite to='bob@zumi.test'"), std::string::npos) << sent[1];
    // Inviting oneself changes no affiliation.
    XMPP::RoomRequest self = XMPP::MUCInviteReq{"me@zumi.test", "{}", kRoom};
    XMPP::ExecuteRoomRequest(r.table, self, context);
    // Bob's invitation took two stanzas; for the address in the context's self only the invitation
    // is left. Setting ourselves to member could take a higher affiliation from us.
    EXPECT_EQ(r.Sent().size(), 1u);
    // A quit gives up the membership and keeps the group chat's presence as it is.
    XMPP::RoomRequest quit = XMPP::MUCQuitReq{kRoom};
    EXPECT_EQ(XMPP::ExecuteRoomRequest(r.table, quit, context), 0);
    const auto quitSent = r.Sent();
    // Exactly one stanza, so no unavailable presence goes out along with the change of
    // affiliation.
    ASSERT_EQ(quitSent.size(), 1u);
    EXPECT_NE(quitSent[0].find("affiliation='none'"), std::string::npos);
    EXPECT_NE(quitSent[0].find("jid='me@zumi.test'"), std::string::npos);
}

TEST(RoomRequests, ARoomContentQueryAsksFourTimesTheMessagesBetweenTwentyAndAHundred) {
    // Four times the request, held between 20 and 100: 3 gives 12 and is raised to 20, 10 gives
    // 40, 24 gives 96, and 30 gives 120 and is cut to 100. The last case times four is 2 to the
    // power 32, which does not fit in 32 bits; wrapped to 0 it would come out as 20, so the limit
    // has to hold before or without the overflow.
    const std::pair<int32_t, int32_t> cases[] = {{0, 20}, {3, 20}, {4, 20}, {5, 20}, {10, 40},
                                                 {24, 96}, {25, 100}, {30, 100}, {0x40000000, 100}};
    for (const auto& [requested, asked] : cases) EXPECT_EQ(XMPP::RoomContentQueryMaximum(requested), asked) << requested;

    // The content query asks markers too; the message query asks messages only, as many as
    // requested; both go to the room.
    Rooms r;
    // No room is created in this test: the archive requests work from the address alone and do not
    // need an entry in the table.
    XMPP::RoomRequestContext context = r.Context(false);
    XMPP::ArchiveMUCChatContentReq content;
    content.queryId = "c1";
    content.address = kRoom;
    content.maximum = 10;
    XMPP::ArchiveMUCMessageReq messages;
    messages.queryId = "m1";
    messages.address = kRoom;
    messages.maximum = 10;
    XMPP::RoomRequest requests[] = {content, messages};
    for (auto& request : requests) EXPECT_EQ(XMPP::ExecuteRoomRequest(r.table, request, context), 0);
    // The fields are room, query id, maximum and the no-marker flag. The content query turns 10
    // into 40 and leaves markers in; the message query keeps its 10 and shuts them out.
    EXPECT_EQ(r.archiveQueries, (std::vector<std::string>{kRoom + " c1 40 0", kRoom + " m1 10 1"}));
}

TEST(RoomRequests, AConferenceRequestCarriesTheVersionAndIsAnsweredOnceByTheFocusOnly) {
    Rooms r;
    XMPP::RoomRequestContext context = r.Context(false);
    std::vector<std::string> outcomes;
    // The empty second field leaves the choice of the id to the request, which is why a generated
    // one is expected below. The Octo request further down names its own.
    XMPP::RoomRequest request = XMPP::JitsiConferenceReq{
        "meet_jitsi@conference.zumi.test", "", [&](bool sip) { outcomes.push_back(sip ? "ready+sip" : "ready"); },
        [&] { outcomes.push_back("failed"); }, false, 2};
    ASSERT_EQ(XMPP::ExecuteRoomRequest(r.table, request, context), 0);
    // Parsed tags are taken here and not text, so the checks do not depend on the order of
    // attributes or the kind of quotes.
    auto sent = r.h.TakeSentTags();
    ASSERT_EQ(sent.size(), 1u);
    const gloox::Tag& iq = *sent[0];
    EXPECT_EQ(iq.findAttribute("to"), "focus.zumi.test");
    EXPECT_EQ(iq.findAttribute("type"), "set");
    // Copied, because the tag it comes from is released when sent is assigned again further down.
    const std::string id = iq.findAttribute("id");
    EXPECT_EQ(id.size(), 36u) << "a random UUID";
    const gloox::Tag* conference = iq.findChild("conference", "xmlns", "http://jitsi.org/protocol/focus");
    ASSERT_NE(conference, nullptr) << iq.xml();
    EXPECT_EQ(conference->findAttribute("room"), "meet_jitsi@conference.zumi.test");
    EXPECT_FALSE(conference->hasAttribute("ready"));
    const auto properties = conference->findChildren("property");
    // The version is the last field of the request and travels as a property. With Octo off it is
    // the only one.
    ASSERT_EQ(properties.size(), 1u) << iq.xml();
    EXPECT_EQ(properties.front()->findAttribute("name"), "zm-jitsi-version");
    EXPECT_EQ(properties.front()->findAttribute("value"), "2");

    // Someone else answering with the request's id completes nothing; the focus does, once.
    const std::string ready = "<conference xmlns='http://jitsi.org/protocol/focus' room='meet_jitsi@conference.zumi.test' "
                              "ready='true'><property name='sipDialTranscriber' value='true'/></conference>";
    r.h.Feed("<iq type='result' id='" + id + "' from='mallory@zumi.test/r'>" + ready + "</iq>");
    // Unlike the room's list request, which a forged answer ends as failed, this one goes on
    // waiting: the focus can still complete it with the same id.
    EXPECT_TRUE(outcomes.empty());
    r.h.Feed("<iq type='result' id='" + id + "' from='focus.zumi.test'>" + ready + "</iq>");
    r.h.Feed("<iq type='result' id='" + id + "' from='focus.zumi.test'>" + ready + "</iq>");
    // One entry after two identical answers: the first removed the waiting request, so the second
    // found nothing. The sipDialTranscriber property is what makes the callback's argument true.
    EXPECT_EQ(outcomes, std::vector<std::string>{"ready+sip"});

    // Octo asks for the cascade first; an error answer is a failure.
    XMPP::RoomRequest octo = XMPP::JitsiConferenceReq{"meet_jitsi@conference.zumi.test", "conf-2",
                                                      [&](bool) { outcomes.push_back("ready"); },
                                                      [&] { outcomes.push_back("failed"); }, true, 2};
    ASSERT_EQ(XMPP::ExecuteRoomRequest(r.table, octo, context), 0);
    sent = r.h.TakeSentTags();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->findAttribute("id"), "conf-2");
    const auto octoProperties = sent[0]->findChild("conference")->findChildren("property");
    ASSERT_EQ(octoProperties.size(), 2u);
    // The order is checked too: the octo property has to come before the version.
    EXPECT_EQ(octoProperties.front()->findAttribute("name"), "octo");
    // A second request under the waiting id is refused at once; the first keeps its id.
    XMPP::RoomRequest twice = XMPP::JitsiConferenceReq{"meet_jitsi@conference.zumi.test", "conf-2",
                                                       [&](bool) { outcomes.push_back("twice ready"); },
                                                       [&] { outcomes.push_back("twice failed"); }, false, 2};
    // In contrast to a refusal during shutdown, the duplicate's failure callback does run, and
    // before the call returns. Nothing is sent, and the first request under this id is left
    // waiting.
    EXPECT_EQ(XMPP::ExecuteRoomRequest(r.table, twice, context), -1);
    EXPECT_TRUE(r.Sent().empty());
    r.h.Feed("<iq type='error' id='conf-2' from='focus.zumi.test'><error type='cancel'>"
             "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // The error answer reaches the first request's callback, not the duplicate's, which would have
    // happened had the second replaced the first under the id.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ready+sip", "twice failed", "failed"}));
    EXPECT_EQ(r.focus.Pending(), 0u);
}

// A request nobody answers fails once after its longest wait; one its requester gave up on
// goes without a callback; the time-out is armed with each request sent.
TEST(RoomRequests, UnansweredConferenceRequestsAreRetired) {
    Rooms r;
    XMPP::RoomRequestContext context = r.Context(false);
    int armed = 0;
    // The hook is optional: the test above leaves it unset and its requests go out all the same.
    context.armFocusTimeOut = [&] { ++armed; };
    std::vector<std::string> outcomes;
    auto request = [&](const std::string& id) {
        // The id is captured by value because it is a reference to the caller's temporary, which
        // is gone when the callbacks run. The assertion inside works because the lambda returns
        // nothing; if it fails it leaves the lambda, not the test.
        XMPP::RoomRequest req = XMPP::JitsiConferenceReq{"meet_jitsi@conference.zumi.test", id,
                                                         [&, id](bool) { outcomes.push_back(id + " ready"); },
                                                         [&, id] { outcomes.push_back(id + " failed"); }, false, 2};
        ASSERT_EQ(XMPP::ExecuteRoomRequest(r.table, req, context), 0);
    };
    // Taken before the requests are sent. RetireStale gets the current time as an argument, so the
    // test moves ahead from this point without sleeping.
    const auto start = std::chrono::steady_clock::now();
    request("old");
    request("given-up");
    EXPECT_EQ(armed, 2);
    r.Sent();
    EXPECT_TRUE(r.focus.Forget("given-up"));
    // The first call removed the entry, so the second reports that there was nothing to forget.
    EXPECT_FALSE(r.focus.Forget("given-up"));
    EXPECT_EQ(r.focus.RetireStale(start + std::chrono::seconds(59)), 0u) << "not yet";
    // The extra second covers the time between taking the start and sending the request. Only one
    // request is retired, since the forgotten one no longer counts and its callbacks stay silent.
    EXPECT_EQ(r.focus.RetireStale(start + XMPP::JitsiFocusIqHandler::kMaxWait + std::chrono::seconds(1)), 1u);
    EXPECT_EQ(outcomes, std::vector<std::string>{"old failed"});
    EXPECT_EQ(r.focus.Pending(), 0u);
    // A late answer finds nothing.
    r.h.Feed("<iq type='result' id='old' from='focus.zumi.test'><conference xmlns='http://jitsi.org/protocol/focus' "
             "ready='true'/></iq>");
    EXPECT_EQ(outcomes, std::vector<std::string>{"old failed"});
    EXPECT_TRUE(r.Sent().empty());
}

TEST(RoomRequests, RoomMetadataWithMarkupCharactersIsWellFormedAndReadsBackUnchanged) {
    Rooms r;
    XMPP::RoomRequestContext context = r.Context(false);
    Json::Value data(Json::objectValue);
    // Quotes, ampersands and a closing tag of the very element that carries the text: pasted in
    // unescaped, it would end the element early and the stanza could not be parsed back.
    data["note"] = "a < b && c > \"d\" 'e' </room_metadata>";
    // The room goes into an attribute and the key into the JSON text, so both carry markup
    // characters as well; each place needs its own escaping.
    const std::string room = "m&<'x'_jitsi@conference.zumi.test";
    XMPP::RoomRequest request = XMPP::RoomMetadataReq{room, "rec<&>", data};
    ASSERT_EQ(XMPP::ExecuteRoomRequest(r.table, request, context), 0);
    const auto sent = r.h.TakeSentTags();  // parsed again from the bytes the client wrote
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->name(), "message");
    // The stanza goes to the metadata component named in the context; the room is only named
    // inside the payload.
    EXPECT_EQ(sent[0]->findAttribute("to"), "metadata.zumi.test");
    const gloox::Tag* metadata = sent[0]->findChild("room_metadata", "xmlns", "http://jitsi.org/jitmeet");
    ASSERT_NE(metadata, nullptr) << sent[0]->xml();
    EXPECT_EQ(metadata->findAttribute("room"), room);
    Json::Value read;
    std::string errors;
    // The text content is taken after XML unescaping, so parsing it as JSON checks the two layers
    // of escaping one after the other.
    const std::string text = metadata->cdata();
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &read, &errors)) << text;
    EXPECT_EQ(read["key"].asString(), "rec<&>");
    EXPECT_EQ(read["type"].asString(), "room_metadata");
    // Compared as JSON values and not as text, so spacing or key order in the written form is of
    // no account.
    EXPECT_EQ(read["data"], data);
}

}  // namespace
