// MUC subscription through a Prosody whose MUC speaks it (the rig's test_mucsub module):
// support, subscribe, the room's events, the lists, unsubscribe; and a forged event.
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/MucSub/EventRouter.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "XMPP/MucSub/RoomRecorder.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;
using namespace XMPP::MucSub;
using xmpprig::ProsodyServer;
using xmpprig::XmppTestClient;

// Both tests use this one room. Its host has to equal the component name in WithMucSub and the
// service JID given to the Manager, or requests would go to a host the server does not run.
const std::string kTeam = "team@conference.localhost";

// Starts a MUC component with the module under test. With room locking off, a room made by a plain
// join is open at once; a locked one would stay closed to others until its owner had configured
// it.
xmpprig::ProsodyOptions WithMucSub(std::map<std::string, std::string> accounts) {
    return {.accounts = std::move(accounts),
            .components = {"Component \"conference.localhost\" \"muc\"", "  modules_enabled = { \"test_mucsub\" }",
                           "  muc_room_locking = false"}};
}

// Our side on one client: the manager for conference.localhost, the rooms, and a catch-all
// message handler that asks the event router first, as the session's does.
class Subscriber : public gloox::MessageHandler {
public:
    // The order matters: the manager is built on the registry, the router on the manager and the
    // rooms, and the message handler is registered last, so that handleMessage finds router_ set
    // from the first message on.
    explicit Subscriber(XmppTestClient& client) : client_(client) {
        client_.WithClient([this](gloox::Client& c) {
            registry_ = std::make_unique<XMPP::ExtensionRegistry>(c);
            XMPP::RegisterReceivedExtensions(*registry_);
            manager_ = std::make_unique<Manager>(c, *registry_, gloox::JID("conference.localhost"));
            rooms_ = std::make_unique<mucsubtest::RoomRecorder>(c, *manager_);
            router_ = std::make_unique<EventRouter>(*manager_, *rooms_);
            c.registerMessageHandler(this);
        });
    }
    // Undoes the constructor in reverse inside WithClient. The handler goes first, so no message
    // can reach a router that is gone; registry_ is left to the member destructors, after the
    // manager built on it.
    ~Subscriber() override {
        client_.WithClient([this](gloox::Client& c) {
            c.removeMessageHandler(this);
            router_.reset();
            rooms_.reset();
            manager_.reset();
        });
    }

    // Route runs before lock_ is taken: the mutex covers results_ alone and is not held while the
    // rooms are being called.
    void handleMessage(const gloox::Message& message, gloox::MessageSession*) override {
        const auto result = router_->Route(message);
        std::lock_guard g(lock_);
        results_.push_back(result);
    }
    // Returns a copy, so the caller can compare or loop over it while further messages are being
    // added.
    std::vector<EventRouter::Result> Results() {
        std::lock_guard g(lock_);
        return results_;
    }

    // Runs f on the manager and the rooms inside WithClient and passes its result on, typically
    // the id of the request it sent.
    template <class F>
    auto With(F&& f) {
        return client_.WithClient([&](gloox::Client&) { return f(*manager_, *rooms_); });
    }
    // Handed out directly and not through With, because the tests wait on the recorder outside
    // WithClient.
    mucsubtest::RoomRecorder& rooms() { return *rooms_; }

private:
    XmppTestClient& client_;
    std::unique_ptr<XMPP::ExtensionRegistry> registry_;
    std::unique_ptr<Manager> manager_;
    std::unique_ptr<mucsubtest::RoomRecorder> rooms_;
    std::unique_ptr<EventRouter> router_;
    std::mutex lock_;
    std::vector<EventRouter::Result> results_;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2. No hit gives 0.
size_t Count(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// One long scenario in which each step builds on the one before. Alice never joins the room: what
// she learns about it comes as subscription events, while Bob, a plain client sending raw XML, is
// the occupant who causes them.
TEST(MucSubThroughProsody, SubscribeReceiveTheRoomsEventsAndUnsubscribe) {
    ProsodyServer server(WithMucSub({{"alice", "alicepw"}, {"bob", "bobpw"}}));
    XmppTestClient aliceClient(server, "alice"), bobClient(server, "bob");
    Subscriber alice(aliceClient);
    auto& rooms = alice.rooms();

    // The feature to look for and the enabled flag are set before the check, because its verdict
    // combines both with what the service lists.
    alice.With([](Manager& m, auto&) {
        m.setEnabled(true);
        m.setFeature(XMPP::XMLNS_ZUMI_MUC_SUBSCRIPTION);
        return 0;
    });
    // The three digits are the service's support, our own enabled flag, and whether the two
    // together make the feature usable.
    alice.With([&](Manager& m, auto& r) { return m.requestMucSubSupport(&r); });
    EXPECT_EQ(rooms.WaitFor("support"), "support 111");

    // An empty JID means ourselves. The expected line joins the subscriber's bare JID and the
    // nick, so the "/alice" in it is the nick and not a resource; the 7 counts the default event
    // nodes.
    alice.With([](Manager&, mucsubtest::RoomRecorder& r) { return r.Room(gloox::JID(kTeam))->subscribe("alice", ""); });
    EXPECT_EQ(rooms.WaitFor("subscribe"), "subscribe " + kTeam + " alice@localhost/alice events=7");

    // Bob joins (and so makes the room): a presence event with what his presence carried.
    bobClient.SendXml("<presence to='" + kTeam + "/bob'><x xmlns='http://jabber.org/protocol/muc'/>"
                      "<nick xmlns='http://jabber.org/protocol/nick'>Bobby</nick><versions "
                      "xmlns='http://jitsi.org/jitmeet'><component name='focus'>1.0.1077</component></versions>"
                      "</presence>");
    // The values follow the stanza: no show element gives kind 0, no idle element leaves idle
    // empty, and the maker of the room is its moderator, role 3 in gloox's numbering.
    EXPECT_EQ(rooms.WaitFor("presence"),
              "presence " + kTeam + " " + kTeam + "/bob kind=0 nick=Bobby idle= version=1.0.1077 octo=0 bridges=0 role=3");
    EXPECT_EQ(rooms.WaitFor("room"), "room " + kTeam);  // made by the first event

    // As the owner, Bob makes Carol a member, subscribes, and renames the room.
    bobClient.SendXml("<iq type='set' id='aff1' to='" + kTeam + "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                      "<item affiliation='member' jid='carol@localhost'/></query></iq>");
    // The pair is affiliation and role as gloox numbers them: 3 is owner and 2 is member, and 0 is
    // no role. Carol gets 2/0 without ever having been in the room.
    EXPECT_TRUE(rooms.WaitFor("affiliation " + kTeam + " bob@localhost 3/0"));  // the room's maker
    EXPECT_TRUE(rooms.WaitFor("affiliation " + kTeam + " carol@localhost 2/0"));
    // Sent by hand for Bob, so Alice's manager has no request of its own here. The line she gets
    // comes from the subscribers event, and it counts 0 nodes although Bob asked for one.
    bobClient.SendXml("<iq type='set' id='sub1' to='" + kTeam + "'><subscribe xmlns='urn:xmpp:mucsub:0' nick='Bob'>"
                      "<event node='urn:xmpp:mucsub:nodes:messages'/></subscribe></iq>");
    EXPECT_EQ(rooms.WaitFor("subscribe"), "subscribe " + kTeam + " bob@localhost/Bob events=0");
    bobClient.SendXml("<iq type='set' id='cfg1' to='" + kTeam + "'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                      "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'>"
                      "<value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                      "<field var='muc#roomconfig_roomname'><value>Team</value></field></x></query></iq>");
    EXPECT_EQ(rooms.WaitFor("config"), "config " + kTeam);

    // The lists: our rooms from the service, the room's subscribers from the room.
    const std::string listId = alice.With([](Manager& m, auto& r) { return m.requestSubscriptions(&r); });
    EXPECT_EQ(rooms.WaitFor("subscriptions"), "subscriptions " + listId + " conference.localhost " + kTeam + "/alice");
    alice.With([](Manager&, mucsubtest::RoomRecorder& r) { return r.Room(gloox::JID(kTeam))->requestSubscribers(); });
    const auto subscribers = rooms.WaitFor("subscribers");
    ASSERT_TRUE(subscribers);
    // Searched for one by one, since the order of the subscribers is left open.
    EXPECT_NE(subscribers->find(" alice@localhost/alice"), std::string::npos) << *subscribers;
    EXPECT_NE(subscribers->find(" bob@localhost/Bob"), std::string::npos) << *subscribers;

    // Unsubscribed, the room's traffic stops.
    const std::string offId =
        alice.With([](Manager&, mucsubtest::RoomRecorder& r) { return r.Room(gloox::JID(kTeam))->unsubscribe(""); });
    // The server has to have handled the unsubscribe before the count is taken, or an event still
    // on its way could blur the comparison.
    ASSERT_TRUE(aliceClient.WaitForAnswer(offId));
    // Counts in the server's log, which shows whether an event was sent at all; watching Alice's
    // side could only show that none had arrived yet.
    const size_t before = Count(server.Log(), "test_mucsub: presence event to alice@localhost");
    EXPECT_GE(before, 1u);  // Bob's arrival
    bobClient.SendXml("<presence to='" + kTeam + "/bob' type='unavailable'/>");
    // Bob seeing his own unavailable presence proves that the room has processed his leaving, so
    // an event for Alice would be due by now.
    ASSERT_TRUE(bobClient.WaitFor([](const gloox::Tag& t) {
        return t.name() == "presence" && t.findAttribute("type") == "unavailable";
    }));
    EXPECT_EQ(Count(server.Log(), "test_mucsub: presence event to alice@localhost"), before);
    EXPECT_FALSE(alice.With([](Manager& m, auto&) { return m.IsSubscribed(gloox::JID(kTeam)); }));
    // Every message that reached Alice was an event from her room: none was dropped or passed over
    // as something else.
    for (auto result : alice.Results()) EXPECT_EQ(result, EventRouter::Result::Delivered);
}

// The sender of the outer message decides, not the room named inside it. The inner presence claims
// an owner in a room Alice really is subscribed to, yet the message comes from an ordinary
// account.
TEST(MucSubThroughProsody, AContactsForgedEventMakesNoRoom) {
    ProsodyServer server(WithMucSub({{"alice", "alicepw"}, {"evil_chat", "evilpw"}}));
    XmppTestClient aliceClient(server, "alice"), evil(server, "evil_chat");
    Subscriber alice(aliceClient);
    // This call makes the one room counted at the end.
    alice.With([](Manager&, mucsubtest::RoomRecorder& r) { return r.Room(gloox::JID(kTeam))->subscribe("alice", ""); });
    ASSERT_TRUE(alice.rooms().WaitFor("subscribe"));

    // A room-like name, events for a room we are subscribed to: it comes from a contact.
    const std::string forged =
        "<message to='alice@localhost' id='forged'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
        "<items node='urn:xmpp:mucsub:nodes:presence'><item id='1'><presence xmlns='jabber:client' from='" +
        kTeam + "/mallory'><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' "
        "role='moderator'/></x></presence></item></items></event></message>";
    evil.SendXml(forged);
    // Waits until the message has reached Alice's client, as otherwise an empty record would prove
    // nothing.
    ASSERT_TRUE(aliceClient.WaitForId("message", "forged"));
    EXPECT_EQ(alice.Results(), std::vector<EventRouter::Result>{EventRouter::Result::Dropped});
    // The earlier wait has already taken the subscribe line, so anything left here would come from
    // the forged event.
    EXPECT_EQ(alice.rooms().Take(), std::vector<std::string>{});
    EXPECT_EQ(alice.rooms().RoomCount(), 1u);  // only the room we made ourselves
}

}  // namespace
