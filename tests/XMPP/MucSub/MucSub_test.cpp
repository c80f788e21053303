// MUC subscription offline: the vocabulary, the manager, a room's companion and the event
// router on a real gloox client (the rig's offline harness).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/MucSub/EventRouter.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "ApplicationLayer/XMPP/MucSub/RoomSubscription.h"
#include "ApplicationLayer/XMPP/MucSub/Subscribe.h"
#include "Platform/Clock.h"
#include "XMPP/MucSub/RoomRecorder.h"
#include "xmpp-rig/OfflineHarness.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP::MucSub;
using Lines = std::vector<std::string>;

const std::string kNs = "urn:xmpp:mucsub:0";
// The nodes stand in the order in which Subscribe writes them. The tests compare whole strings, so
// a change in that order shows up as a failure.
const std::string kAllEvents =
    "<event node='urn:xmpp:mucsub:nodes:messages'/><event node='urn:xmpp:mucsub:nodes:affiliations'/>"
    "<event node='urn:xmpp:mucsub:nodes:subscribers'/><event node='urn:xmpp:mucsub:nodes:config'/>"
    "<event node='urn:xmpp:mucsub:nodes:system'/><event node='urn:xmpp:mucsub:nodes:subject'/>"
    "<event node='urn:xmpp:mucsub:nodes:presence'/>";

// Walks one step past both ends of the valid range. The values 1 to 7 must survive the trip to a
// node name and back; -1, 0 and 8 all give the text "invalid".
TEST(MucSubVocabulary, EventsAndNodes) {
    for (int value = -1; value <= 8; ++value) {
        const std::string& node = eventToNode(static_cast<Event>(value));
        if (value >= 1 && value <= 7) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(node.rfind("urn:xmpp:mucsub:nodes:", 0), 0u) << value;
            EXPECT_EQ(static_cast<int>(nodeToEvent(node)), value);
        } else {
            EXPECT_EQ(node, "invalid") << value;
        }
    }
    EXPECT_EQ(eventToNode(Event::Subscribers), "urn:xmpp:mucsub:nodes:subscribers");
    // Names match as a whole: the bare prefix and "presence2" are refused. The text "invalid" that
    // eventToNode gives also reads back as Invalid.
    for (const char* text : {"invalid", "", "urn:xmpp:mucsub:nodes:", "urn:xmpp:mucsub:nodes:presence2"})
        EXPECT_EQ(nodeToEvent(text), Event::Invalid) << text;
}

TEST(MucSubVocabulary, SubscriptionsAsWritten) {
    // Empty fields leave their attribute out, so here neither jid nor password is written.
    EXPECT_EQ(xmpprig::Xml(Subscribe(true, "Me", "", "")),
              "<subscribe xmlns='" + kNs + "' nick='Me'>" + kAllEvents + "</subscribe>");
    // The first argument picks the element. An unsubscribe leaves out the nick even when one is
    // given, but still lists the event nodes.
    EXPECT_EQ(xmpprig::Xml(Subscribe(false, "Me", "me@zumi.test", "")),
              "<unsubscribe xmlns='" + kNs + "' jid='me@zumi.test'>" + kAllEvents + "</unsubscribe>");
    EXPECT_EQ(xmpprig::Xml(Subscribe(true, "", "bob@zumi.test", "secret")),
              "<subscribe xmlns='" + kNs + "' jid='bob@zumi.test' password='secret'>" + kAllEvents + "</subscribe>");
    EXPECT_EQ(xmpprig::Xml(Subscriptions()), "<subscriptions xmlns='" + kNs + "'/>");
}

TEST(MucSubVocabulary, SubscriptionsAsRead) {
    // A list's entries inherit its namespace; unknown nodes and foreign entries add nothing.
    auto list = xmpprig::ParseExtension<Subscriptions>(
        "<iq type='result'><subscriptions xmlns='" + kNs +
        "'><subscription jid='a@conference.zumi.test' nick='A'><event node='urn:xmpp:mucsub:nodes:config'/>"
        "<event node='urn:xmpp:mucsub:nodes:bogus'/><event/></subscription>"
        "<other jid='x@conference.zumi.test'/><subscription xmlns='urn:example:other' jid='y@conference.zumi.test'/>"
        "<subscription jid='b@conference.zumi.test'/></subscriptions></iq>");
    ASSERT_TRUE(list);
    // Four children go in and two come out: the element called "other" and the subscription of a
    // foreign namespace are skipped.
    ASSERT_EQ(list->subscriptions().size(), 2u);
    const Subscribe& a = list->subscriptions().front();
    EXPECT_TRUE(a.subscribe());
    EXPECT_EQ(a.jid() + "/" + a.nick(), "a@conference.zumi.test/A");
    // Of the three event elements in the first entry, the unknown node and the one without a node
    // are dropped, which leaves Config.
    EXPECT_EQ(a.events(), std::list<Event>{Event::Config});
    EXPECT_EQ(list->subscriptions().back().jid(), "b@conference.zumi.test");
    // An entry without events stays empty when read; the seven defaults belong to a Subscribe we
    // build ourselves.
    EXPECT_TRUE(list->subscriptions().back().events().empty());

    // Parse, build, parse: the same subscription.
    const std::string sent = "<iq type='set'>" + xmpprig::Xml(Subscribe(true, "Me", "me@zumi.test", "pw")) + "</iq>";
    auto once = xmpprig::ParseExtension<Subscribe>(sent);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->events(), Subscribe::DefaultEvents());
    EXPECT_EQ(once->password(), "");  // never read back
    auto twice = xmpprig::ParseExtension<Subscribe>("<iq type='set'>" + xmpprig::Xml(*once) + "</iq>");
    ASSERT_TRUE(twice);
    EXPECT_EQ(xmpprig::Xml(*twice), xmpprig::Xml(*once));
    EXPECT_FALSE(xmpprig::ParseExtension<Subscribe>("<iq><subscribe xmlns='urn:example:other'/></iq>"));
}

// The manager, one recorder and an event router on an offline client (me@zumi.test/desk).
class MucSubOffline : public ::testing::Test {
protected:
    // Takes everything sent so far, expects it to be a single stanza to the given JID with the
    // given payload, and returns its id. Callers that ignore the id still need the call, since it
    // empties the queue for the next check. With nothing sent it fails the expectation and returns
    // an empty id before touching the first element.
    std::string SentId(const std::string& to, const std::string& payload) {
        auto sent = harness.TakeSentTags();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        EXPECT_EQ(sent[0]->findAttribute("to"), to);
        EXPECT_TRUE(sent[0]->findChild(payload)) << sent[0]->xml();
        return sent[0]->findAttribute("id");
    }
    // Plays the other side: the id ties the answer to a request, while the sender is free to
    // choose, so a test can answer a genuine id from the wrong JID.
    void Answer(const std::string& id, const std::string& from, const std::string& body,
                const std::string& type = "result") {
        harness.Feed("<iq type='" + type + "' id='" + id + "' from='" + from + "'>" + body + "</iq>");
    }
    static std::string Features(const std::vector<std::string>& features) {
        std::string out = "<query xmlns='http://jabber.org/protocol/disco#info'>";
        for (const auto& f : features) out += "<feature var='" + f + "'/>";
        return out + "</query>";
    }

    // Members are built in this order, and the later ones take references to the earlier ones, so
    // the harness has to come first. As members are destroyed in reverse, the client outlives the
    // rest. The service name can stand last because it is static.
    xmpprig::OfflineHarness harness;
    XMPP::ExtensionRegistry registry{harness.client()};
    Manager manager{harness.client(), registry, gloox::JID(service)};
    mucsubtest::RoomRecorder rooms{harness.client(), manager};
    EventRouter router{manager, rooms};
    static constexpr const char* service = "conference.zumi.test";
};

TEST_F(MucSubOffline, SupportIsTheWholeFeatureFromTheServiceAsked) {
    // The digits in expected are the service's support, our enabled flag and the usable verdict.
    // For example, "support 100" is a service that lists the feature while we have it switched
    // off.
    struct Case {
        std::string feature;  // "" leaves the default
        bool enabled;
        std::vector<std::string> listed;
        std::string from;
        std::string expected;
    };
    const std::string zumi = "urn:xmpp:zumimucsub:0";
    // The rows change one thing at a time. A service listing only the other feature gives 010, and
    // so do names that merely contain the wanted one, such as a "-beta" ending. In the last row
    // the right feature comes from a stranger, which counts as no support.
    const std::vector<Case> cases = {
        {zumi, true, {zumi}, service, "support 111"},
        {"", true, {zumi}, service, "support 010"},
        {"", true, {kNs}, service, "support 111"},
        {"", false, {kNs}, service, "support 100"},
        {"", true, {kNs + "-beta", "x" + kNs}, service, "support 010"},
        {"", true, {kNs}, "mallory@zumi.test/x", "support 010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + " " + c.from);
        // The manager lives through the whole loop, so the default feature has to be put back
        // explicitly or the first row's choice would carry over.
        manager.setFeature(c.feature.empty() ? kNs : c.feature);
        manager.setEnabled(c.enabled);
        const std::string id = manager.requestMucSubSupport(&rooms);
        ASSERT_EQ(SentId(service, "query"), id);
        Answer(id, c.from, Features(c.listed));
        EXPECT_EQ(rooms.Take(), Lines{c.expected});
        // The request is finished in all rows, also when the answer came from a stranger: the
        // handler gets its one verdict and nothing stays waiting.
        EXPECT_EQ(manager.Pending(), 0u);
    }
    // An error answer counts as no support; nothing is asked without a handler.
    manager.setEnabled(true);
    const std::string id = manager.requestMucSubSupport(&rooms);
    // Called to empty the sent queue, so that the last check below sees just what the calls
    // without a handler might have sent.
    SentId(service, "query");
    Answer(id, service, "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
           "error");
    EXPECT_EQ(rooms.Take(), Lines{"support 010"});
    // Without a handler there is nobody to answer, so no id is handed out and no stanza leaves.
    EXPECT_EQ(manager.requestMucSubSupport(nullptr), "");
    EXPECT_EQ(manager.requestSubscriptions(nullptr), "");
    EXPECT_TRUE(harness.TakeSent().empty());
}

// Handlers run with no lock held: one may start the next request from within.
struct ChainedHandler : ResultHandler {
    // Not owned; the test sets it before the first answer can arrive.
    Manager* manager = nullptr;
    std::vector<std::string> calls;
    // Starts the next request from inside the callback. A manager that still held its own
    // non-recursive lock here would hang.
    void handleMucSubSupport(bool, bool, bool usable) override {
        calls.push_back(usable ? "usable" : "unusable");
        if (usable) manager->requestSubscriptions(this);
    }
    void handleMucSubSubscriptions(const std::string&, const gloox::JID&, const std::list<Subscribe>& s,
                                   const gloox::Error*) override {
        calls.push_back(std::to_string(s.size()) + " rooms");
    }
};

// Two checks are open at once and are answered in reverse order, so matching by order of arrival
// would hand each handler the other's verdict.
TEST_F(MucSubOffline, EachCheckIsAnsweredByItsOwnIdAndHandlersMayAskAgain) {
    ChainedHandler chained;
    chained.manager = &manager;
    manager.setEnabled(true);
    const std::string first = manager.requestMucSubSupport(&chained);
    SentId(service, "query");
    const std::string second = manager.requestMucSubSupport(&rooms);
    SentId(service, "query");
    Answer(second, service, Features({}));
    EXPECT_EQ(rooms.Take(), Lines{"support 010"});
    // The second answer must not touch the first request, which is still waiting.
    EXPECT_TRUE(chained.calls.empty());
    Answer(first, service, Features({kNs}));
    EXPECT_EQ(chained.calls, Lines{"usable"});
    // The list request was sent while the first answer was being fed, so it already lies in the
    // queue.
    const std::string listId = SentId(service, "subscriptions");
    Answer(listId, service, "<subscriptions xmlns='" + kNs + "'><subscription jid='team@conference.zumi.test'/>"
                            "</subscriptions>");
    EXPECT_EQ(chained.calls, (Lines{"usable", "1 rooms"}));
    EXPECT_EQ(manager.Pending(), 0u);
}

TEST_F(MucSubOffline, TheListComesOnlyFromTheServiceAndNamesTheTrustedRooms) {
    // One proper room, one JID on the users' domain and one room JID with a resource. All three
    // come from the right service, but not all of them may count as rooms.
    const std::string list = "<subscriptions xmlns='" + kNs +
                             "'><subscription jid='team@conference.zumi.test' nick='me'/>"
                             "<subscription jid='evil_chat@zumi.test'/><subscription jid='x@conference.zumi.test/r'/>"
                             "</subscriptions>";
    std::string id = manager.requestSubscriptions(&rooms);
    SentId(service, "subscriptions");
    // An id the manager never gave out belongs to no request, so the list is ignored even though
    // the service sent it.
    Answer("unknown-id", service, list);
    // Here the id is genuine and the sender is wrong. The list neither reaches the handler nor
    // marks a room as subscribed.
    Answer(id, "mallory@zumi.test/x", list);  // gloox hands it over; the manager refuses it
    EXPECT_TRUE(rooms.Take().empty());
    EXPECT_FALSE(manager.IsSubscribed(gloox::JID("team@conference.zumi.test")));

    id = manager.requestSubscriptions(&rooms);
    SentId(service, "subscriptions");
    Answer(id, service, list);
    EXPECT_EQ(rooms.Take(), Lines{"subscriptions " + id + " conference.zumi.test team@conference.zumi.test/me "
                                  "evil_chat@zumi.test/ x@conference.zumi.test/r/"});
    EXPECT_TRUE(manager.IsSubscribed(gloox::JID("team@conference.zumi.test")));
    EXPECT_FALSE(manager.IsSubscribed(gloox::JID("evil_chat@zumi.test")));
    // The entry carried the resource "r". It is skipped as a whole and not shortened to its bare
    // JID.
    EXPECT_FALSE(manager.IsSubscribed(gloox::JID("x@conference.zumi.test")));

    // An error without the list reaches nobody, and its request is done.
    id = manager.requestSubscriptions(&rooms);
    SentId(service, "subscriptions");
    Answer(id, service, "<error type='cancel'><not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
           "error");
    EXPECT_TRUE(rooms.Take().empty());
    // Covers all three requests of this test, so the one answered by a stranger was closed as well
    // and does not wait for a second answer.
    EXPECT_EQ(manager.Pending(), 0u);
}

// Drives the clock by hand to show both limits on waiting requests: the cap, which pushes out the
// oldest, and the lifetime, which clears the rest.
TEST_F(MucSubOffline, WaitingRequestsAreCappedAndExpire) {
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    // The lambda holds now by reference, so adding to the variable moves the clock that the
    // manager reads.
    zplat::SetSteadyClockForTesting([&now] { return now; });
    std::string oldest;
    // Goes three past the cap, one second apart, so the requests differ in age and the first is
    // clearly the oldest.
    for (size_t i = 0; i < Manager::kMaxPending + 3; ++i) {
        const std::string id = manager.requestSubscriptions(&rooms);
        if (i == 0) oldest = id;
        now += std::chrono::seconds(1);
    }
    EXPECT_EQ(manager.Pending(), Manager::kMaxPending);
    harness.TakeSent();
    // The answer is correct in id, sender and content, but its request is no longer known, so the
    // handler hears nothing.
    Answer(oldest, service, "<subscriptions xmlns='" + kNs + "'/>");  // dropped to make room
    EXPECT_TRUE(rooms.Take().empty());

    // The newest old request was made one second before the current time, so after this step even
    // that one is a second past its lifetime. The count of 1 below is the support check alone.
    now += Manager::kPendingLifetime;
    manager.requestMucSubSupport(&rooms);
    EXPECT_EQ(manager.Pending(), 1u);
    // Drops what waits for this handler. A handler that goes away earlier than the manager needs
    // this, or a late answer would call a dead object.
    manager.Forget(&rooms);
    EXPECT_EQ(manager.Pending(), 0u);
    // The fake clock refers to a local variable, so it has to be removed before the test returns.
    zplat::SetSteadyClockForTesting(nullptr);
}

TEST_F(MucSubOffline, ARoomSubscribesListsItsSubscribersAndUnsubscribes) {
    const gloox::JID team("team@conference.zumi.test");
    // The resource is cut off: the request below goes to the bare room JID, and the manager knows
    // the room by that too.
    RoomSubscription* room = rooms.Room(gloox::JID("team@conference.zumi.test/ignored"));
    const std::string id = room->subscribe("Me", "");
    auto sent = harness.TakeSentTags();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->findAttribute("type") + " " + sent[0]->findAttribute("id") + " " + sent[0]->findAttribute("to"),
              "set " + id + " team@conference.zumi.test");
    ASSERT_TRUE(sent[0]->findChild("subscribe"));
    EXPECT_EQ(sent[0]->findChild("subscribe")->xml(),
              "<subscribe xmlns='" + kNs + "' nick='Me'>" + kAllEvents + "</subscribe>");
    // We count as subscribed as soon as the request is sent, before any answer. Events that
    // overtake the answer are therefore not refused.
    EXPECT_TRUE(room->subscribed());
    EXPECT_TRUE(manager.IsSubscribed(team));
    Answer(id, "team@conference.zumi.test", "<subscribe xmlns='" + kNs + "' nick='Me'>" + kAllEvents + "</subscribe>");
    // The answer names the nick only: the subscriber is the one asked for, here we ourselves.
    EXPECT_EQ(rooms.Take(), Lines{"subscribe team@conference.zumi.test me@zumi.test/Me events=7"});
    // Subscribes somebody else through the same room. The full JID is reported in its bare form,
    // and the answer lists no events, so the count is 0 and not the default 7.
    const std::string bobId = room->subscribe("Bob", "bob@zumi.test/phone");
    harness.TakeSent();
    Answer(bobId, "team@conference.zumi.test", "<subscribe xmlns='" + kNs + "' nick='Bob'/>");
    EXPECT_EQ(rooms.Take(), Lines{"subscribe team@conference.zumi.test bob@zumi.test/Bob events=0"});

    // The payload is the same element the manager sends to the service; asked of a room, it lists
    // that room's subscribers.
    const std::string listId = room->requestSubscribers();
    SentId("team@conference.zumi.test", "subscriptions");
    Answer(listId, "team@conference.zumi.test",
           "<subscriptions xmlns='" + kNs + "'><subscription jid='me@zumi.test' nick='Me'/>"
           "<subscription jid='bob@zumi.test' nick='Bob'/></subscriptions>");
    EXPECT_EQ(rooms.Take(), Lines{"subscribers team@conference.zumi.test me@zumi.test/Me bob@zumi.test/Bob"});

    // Subscribing someone else leaves our own mark alone.
    room->unsubscribe("bob@zumi.test");
    EXPECT_TRUE(room->subscribed());
    harness.TakeSent();
    // An empty JID means ourselves again, and our mark is cleared on sending, just as it was set
    // on sending.
    const std::string offId = room->unsubscribe("");
    EXPECT_EQ(SentId("team@conference.zumi.test", "unsubscribe"), offId);
    EXPECT_FALSE(room->subscribed());
    EXPECT_FALSE(manager.IsSubscribed(team));
    Answer(offId, "team@conference.zumi.test", "");
    // A successful unsubscribe reports nothing here; the change can be seen in the cleared marks.
    EXPECT_TRUE(rooms.Take().empty());
}

// Here a room differs from the manager's list: an answer from the wrong sender is not passed over
// in silence but reported as a failed result with the id of the request.
TEST_F(MucSubOffline, AFailedOrForeignAnswerIsAFailureOfItsOperation) {
    RoomSubscription* room = rooms.Room(gloox::JID("team@conference.zumi.test"));
    const std::string id = room->subscribe("Me", "");
    harness.TakeSent();
    Answer(id, "team@conference.zumi.test",
           "<error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", "error");
    // The 0 says that it failed. The number after it differs by operation: 29 for this subscribe,
    // 31 for the subscriber list below.
    EXPECT_EQ(rooms.Take(), Lines{"result team@conference.zumi.test 0 29 " + id});
    // The mark set when the request went out is taken back on the error, in the room and in the
    // manager alike.
    EXPECT_FALSE(room->subscribed());
    EXPECT_FALSE(manager.IsSubscribed(gloox::JID("team@conference.zumi.test")));

    const std::string listId = room->requestSubscribers();
    harness.TakeSent();
    Answer(listId, "mallory@zumi.test/x",
           "<subscriptions xmlns='" + kNs + "'><subscription jid='mallory@zumi.test'/></subscriptions>");
    EXPECT_EQ(rooms.Take(), Lines{"result team@conference.zumi.test 0 31 " + listId});
}

// One event message from `from` to us, carrying `items` of `node`.
std::string EventFrom(const std::string& from, const std::string& node, const std::string& items) {
    return "<message from='" + from + "' to='me@zumi.test'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
           "<items node='" + node + "'>" + items + "</items></event></message>";
}
// Results can be joined to put several items into one event. They all share the id "i", and the
// cases do not depend on it.
std::string Item(const std::string& payload) { return "<item id='i'>" + payload + "</item>"; }

TEST_F(MucSubOffline, EventsReachOnlySubscribedRoomsAndOnlyFromThem) {
    // Marks the room directly in the manager, without a subscribe request, so no stanza and no
    // room object exist before the first event.
    manager.NoteSubscribed(gloox::JID("team@conference.zumi.test"), true);
    std::vector<EventRouter::Result> results;
    // Routes from within the message callback, as a live session would, and keeps the verdict for
    // the loop below.
    harness.OnMessage([&](const gloox::Message& m) { results.push_back(router.Route(m)); });
    using R = EventRouter::Result;
    const std::string room = "team@conference.zumi.test";
    // With this payload a presence reads as role 2, which is participant in gloox's numbering.
    const std::string user = "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
                             "role='participant'/></x>";
    const std::string presence = "urn:xmpp:mucsub:nodes:presence";
    const std::string messages = "urn:xmpp:mucsub:nodes:messages";
    // Registered before anything is fed: without it the inner message of the "messages" row would
    // be read without its stanza-id, and "sid=" could not be filled.
    registry.Register<XMPP::StanzaId>();
    // The result is the router's verdict on the sender and the node. The lines show what came of
    // the items inside, which can be nothing even when the event was delivered.
    struct Case {
        std::string name;
        std::string stanza;
        R result;
        Lines lines;
    };
    // Delivered means that the event came from a subscribed room. Its items are then judged one by
    // one, so a presence from another JID or without a sender leaves just the "room" line. Dropped
    // rows leave no line at all, so no room is made for them. An occupant such as room/bob is
    // dropped although the bare JID is subscribed: events come from the room itself. A node
    // outside this vocabulary is NotAnEvent, which leaves the message to other handlers.
    const std::vector<Case> cases = {
        {"presence", EventFrom(room, presence,
                               Item("<presence xmlns='jabber:client' from='" + room + "/bob'><show>away</show>"
                                    "<idle xmlns='urn:xmpp:idle:1' since='2026-03-01T10:00:00Z'/><nick>Bobby</nick>" +
                                    user + "</presence>")),
         R::Delivered,
         {"room " + room, "presence " + room + " " + room +
                              "/bob kind=2 nick=Bobby idle=2026-03-01T10:00:00Z version= octo=0 bridges=0 role=2"}},
        {"presence of someone else", EventFrom(room, presence,
                                               Item("<presence from='mallory@zumi.test/x'>" + user + "</presence>") +
                                                   Item("<presence>" + user + "</presence>")),
         R::Delivered,
         {"room " + room}},
        {"affiliations", EventFrom(room, "urn:xmpp:mucsub:nodes:affiliations",
                                   Item("<message from='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'>"
                                        "<item jid='bob@zumi.test' affiliation='member' role='none'/></x></message>") +
                                       Item("<message from='evil_chat@zumi.test'><x xmlns='http://jabber.org/protocol/"
                                            "muc#user'><item jid='mallory@zumi.test' affiliation='owner'/></x>"
                                            "</message>")),
         R::Delivered,
         {"room " + room, "affiliation " + room + " bob@zumi.test 2/0"}},
        {"subscribers", EventFrom(room, "urn:xmpp:mucsub:nodes:subscribers",
                                  Item("<subscribe xmlns='" + kNs + "' jid='bob@zumi.test' nick='Bob'/>") +
                                      Item("<unsubscribe xmlns='" + kNs + "' jid='carol@zumi.test'/>") +
                                      Item("<subscribe xmlns='urn:example:other' jid='x@zumi.test'/>")),
         R::Delivered,
         {"room " + room, "subscribe " + room + " bob@zumi.test/Bob events=0",
          "unsubscribe " + room + " carol@zumi.test/ events=0"}},
        {"config", EventFrom(room, "urn:xmpp:mucsub:nodes:config",
                             Item("<message from='" + room + "'><x xmlns='http://jabber.org/protocol/muc#user'>"
                                  "<status code='104'/></x></message>")),
         R::Delivered,
         {"room " + room, "config " + room}},
        // The inner message is read with its extensions, as a live one would be.
        {"messages", EventFrom(room, messages,
                               Item("<message xmlns='jabber:client' from='" + room + "/bob' type='groupchat'>"
                                    "<body>hi</body><stanza-id xmlns='urn:xmpp:sid:0' by='" + room +
                                    "' id='s1'/></message>") +
                                   Item("<message from='" + room + "/carol' type='groupchat'><body>2nd</body>"
                                        "</message>")),
         R::Delivered,
         {"room " + room, "room-message " + room + " " + room + "/bob hi sid=" + room + "/s1"}},
        {"messages of another room", EventFrom(room, messages,
                                               Item("<message from='other_chat@conference.zumi.test/bob' "
                                                    "type='groupchat'><body>x</body></message>")),
         R::Delivered,
         {"room " + room}},
        {"messages without a message", EventFrom(room, messages, Item("<presence from='" + room + "/bob'/>") +
                                                                     "<item id='empty'/>"),
         R::Delivered,
         {"room " + room}},
        {"from an occupant", EventFrom(room + "/bob", presence, Item("<presence from='" + room + "/bob'/>")),
         R::Dropped,
         {}},
        {"from a contact named like a room", EventFrom("evil_chat@zumi.test", presence,
                                                       Item("<presence from='evil_chat@zumi.test/x'/>")),
         R::Dropped,
         {}},
        {"from a room not subscribed", EventFrom("other_chat@conference.zumi.test", presence,
                                                 Item("<presence from='other_chat@conference.zumi.test/x'/>")),
         R::Dropped,
         {}},
        {"another PubSub node", EventFrom("pubsub.zumi.test", "urn:x-zumi:pins:0", Item("<pin/>")), R::NotAnEvent, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, so the comparison below also proves that one stanza is routed
        // exactly once.
        results.clear();
        harness.Feed(c.stanza);
        EXPECT_EQ(results, std::vector<R>{c.result});
        // Compares the whole record in order: the room is reported before anything that happened
        // in it, and taking the lines clears them for the next row.
        EXPECT_EQ(rooms.Take(), c.lines);
    }
    // The "room" line comes with every delivered event, but they all share one object, and the
    // refused senders added none.
    EXPECT_EQ(rooms.RoomCount(), 1u);  // only the subscribed room was made
}

}  // namespace
