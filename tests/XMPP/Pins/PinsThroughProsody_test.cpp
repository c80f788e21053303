// Pinned messages on Prosody's PubSub service (mod_pubsub naming each item's publisher):
// publish, fetch, delete; two pins of one chat within seconds; a pin that is already gone;
// a subscriber's notifications; and items of a third party, or forged by one, kept out.
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/DiscoHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Pins/PinnedMessages.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;
using xmpprig::ProsodyServer;
using xmpprig::XmppTestClient;

// The same name is used for the component in the server's configuration, as the address of the
// hand-written requests, and as the host that service discovery must report, so the three cannot
// drift apart.
const std::string kService = "pubsub.localhost";

// Prosody lets only its admins make nodes and publish by default: alice and bob stand for
// the server's rule that the parties of a chat may pin in it.
xmpprig::ProsodyOptions WithPubSub() {
    // Alice and bob are admins; carol and mallory are plain accounts, so carol's publish is
    // accepted only after the node has been opened to everyone. With expose_publisher the service
    // names who published an item, which is what tells carol's item from a party's. With
    // autocreate_on_publish the first pin creates the node, so no test step creates it.
    return {.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}, {"carol", "carolpw"}, {"mallory", "mallorypw"}},
            .globalConfig = {"admins = { \"alice@localhost\", \"bob@localhost\" }"},
            .components = {"Component \"" + kService + "\" \"pubsub\"", "  expose_publisher = true",
                           "  autocreate_on_publish = true"}};
}

// Waits until `ready` holds (checked under `lock`), at most 10 s.
template <class Ready>
bool WaitUntil(std::mutex& lock, std::condition_variable& changed, Ready ready) {
    // The predicate runs with the mutex held, so it must not lock it again. When the 10 s run out
    // the predicate's last value is returned, so false means the condition still did not hold
    // then.
    std::unique_lock g(lock);
    return changed.wait_for(g, 10s, ready);
}

// One user's pins on a live client: the session's part played by the test. Requests run on a
// sender thread of their own (the session's only queues them), answers on the client's loop.
class PinSide : public XMPP::PinSession, public gloox::MessageHandler {
public:
    // The sender thread starts in the initialiser list, before pins_ and pubsub_ are set. It uses
    // pubsub_ only for queued work, and the test queues its first request after the constructor
    // has returned.
    explicit PinSide(XmppTestClient& client) : client_(client), sender_([this] { SenderLoop(); }) {
        pins_ = std::make_shared<XMPP::PinnedMessages>(*this);
        // Whatever touches the gloox client goes through WithClient: this setup, the teardown in
        // the destructor and the work run by SenderLoop. Keep new calls on the client inside it
        // too.
        client_.WithClient([this](gloox::Client& c) {
            registry_ = std::make_unique<XMPP::ExtensionRegistry>(c);
            XMPP::RegisterReceivedExtensions(*registry_);
            pubsub_ = std::make_unique<XMPP::PinPubSub>(c, *pins_);
            pins_->SetOwnJid(c.jid());
            c.registerMessageHandler(this);
            // As the session does after connecting: the server names its PubSub service.
            std::weak_ptr<XMPP::PinnedMessages> weak = pins_;
            XMPP::PubSubServiceDiscoHandler::Instance()->Request(
                c.disco(), gloox::JID("localhost"), [weak](bool found, const std::string& host, const gloox::Error*) {
                    // The answer may arrive when this object is already gone, so the callback
                    // holds a weak pointer: it neither keeps the pins alive nor follows a dangling
                    // pointer. Without a found service the host stays unset, and the test's wait
                    // for it runs out.
                    if (auto pins = weak.lock(); pins && found) pins->SetPubSubHost(host);
                });
        });
    }
    ~PinSide() override {
        {
            // The flag is set under the lock so that the sender cannot miss it between testing its
            // predicate and going to sleep. The block ends before the join because the thread
            // needs the same lock to see the flag; joining with it held would deadlock.
            std::lock_guard g(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        sender_.join();
        // The order matters: the sender is joined first, so no queued work can still be using
        // pubsub_. The pins are then detached from this session, which they know by reference, and
        // last the handler is removed and pubsub_ destroyed in the client's own context.
        pins_->Detach();
        client_.WithClient([this](gloox::Client& c) {
            c.removeMessageHandler(this);
            pubsub_.reset();
        });
    }

    XMPP::PinnedMessages& pins() { return *pins_; }

    // Only stores the work, so a publish called from the test body returns before anything is
    // sent. The queue is first in, first out: m1 is handed to the client before m2.
    void QueuePubSubWork(std::function<void(XMPP::PinPubSub&)> work, const char*) override {
        std::lock_guard g(lock_);
        work_.push_back(std::move(work));
        changed_.notify_all();
    }
    void PushEvent(XMPP::Event event) override {
        std::lock_guard g(lock_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    void MarkAlive() override {}
    // A constant clock makes the pin time predictable: 1700000000000 ms is 1700000000 s after the
    // epoch, or 2023-11-14T22:13:20 UTC, the pinnedAt checked below.
    uint64_t ServerTimeMs() override { return 1700000000000; }
    bool IsRoomMember(const gloox::JID&, const gloox::JID&) override { return false; }

    void handleMessage(const gloox::Message& message, gloox::MessageSession*) override {
        // Called before the lock is taken, because handling a notice may report an event through
        // PushEvent, which locks the same non-recursive mutex. It also means that an event is
        // queued before its message is counted, so whoever sees the count sees the event too.
        const bool taken = pubsub_->HandleEventMessage(message);
        std::lock_guard g(lock_);
        ++(taken ? eventMessages_ : otherMessages_);
        changed_.notify_all();
    }

    // The next event of type T (the ones before it are dropped), or none within 10 s.
    template <class T>
    std::optional<T> Next() {
        std::unique_lock g(lock_);
        std::optional<T> found;
        // The predicate consumes as it looks. With a published and then a retracted event waiting,
        // asking for the retracted one throws the published one away, so a test must ask in the
        // order in which the events arrive. Events behind the one found stay queued for the next
        // call.
        changed_.wait_for(g, 10s, [&] {
            while (!events_.empty()) {
                XMPP::Event e = std::move(events_.front());
                events_.pop_front();
                if (auto* t = std::get_if<T>(&e)) {
                    found = std::move(*t);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    bool WaitForMessages(int taken, int other) {
        // The counters run from construction and are never reset, and the comparison is "at
        // least", so a caller passes totals and not the number of new messages.
        return WaitUntil(lock_, changed_, [&] { return eventMessages_ >= taken && otherMessages_ >= other; });
    }
    size_t EventsWaiting() {
        std::lock_guard g(lock_);
        return events_.size();
    }

private:
    void SenderLoop() {
        std::unique_lock g(lock_);
        for (;;) {
            changed_.wait(g, [this] { return stop_ || !work_.empty(); });
            // Stopping is tested before the queue, so work still waiting at shutdown is dropped
            // and not run against a session being torn down.
            if (stop_) return;
            auto work = std::move(work_.front());
            work_.pop_front();
            // The lock is released while the work runs: the work may queue more work or push an
            // event, and the client's loop needs the lock to deliver messages meanwhile.
            g.unlock();
            client_.WithClient([&](gloox::Client&) { work(*pubsub_); });
            g.lock();
        }
    }

    XmppTestClient& client_;
    std::unique_ptr<XMPP::ExtensionRegistry> registry_;
    std::unique_ptr<XMPP::PinPubSub> pubsub_;
    std::shared_ptr<XMPP::PinnedMessages> pins_;
    std::mutex lock_;
    // One condition variable serves the sender, Next and WaitForMessages, hence notify_all
    // everywhere: notify_one could wake a waiter whose predicate is still false and leave the
    // right one asleep.
    std::condition_variable changed_;
    std::deque<std::function<void(XMPP::PinPubSub&)>> work_;
    std::deque<XMPP::Event> events_;
    int eventMessages_ = 0, otherMessages_ = 0;
    bool stop_ = false;
    // Must stay the last member. Members are initialised in declaration order, and the thread uses
    // the mutex, the condition variable, the queue and the stop flag from its first moment.
    std::thread sender_;
};

// What the pin callbacks heard, by message id ("" for fetches).
class Answers {
public:
    XMPP::PinnedMessages::PinCallback For(const std::string& key) {
        // The callback captures this object by pointer, so it has to live until the callbacks
        // handed out have run. The key is copied, since the caller's string may be a temporary.
        return [this, key](bool ok, const std::string node, const std::string id) {
            std::lock_guard g(lock_);
            heard_.push_back({key, ok, node, id});
            changed_.notify_all();
        };
    }
    XMPP::PinnedMessages::ItemsCallback Fetch() {
        // Fetches all share one key and cannot be told apart, so the test takes each fetch's
        // answer before it starts another.
        return [this](bool ok, const std::string node) { For("")(ok, node, ""); };
    }
    struct Heard {
        std::string key;
        bool ok;
        std::string node, id;
    };
    // The answer for `key`, taken out; none within 10 s.
    std::optional<Heard> Take(const std::string& key) {
        std::unique_lock g(lock_);
        std::optional<Heard> found;
        changed_.wait_for(g, 10s, [&] {
            auto it = std::find_if(heard_.begin(), heard_.end(), [&](const Heard& h) { return h.key == key; });
            if (it == heard_.end()) return false;
            found = *it;
            // Taking the answer out lets a key be used again: m1 is first a publish and later a
            // delete, and the second Take cannot return the publish's answer.
            heard_.erase(it);
            return true;
        });
        return found;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Heard> heard_;
};

std::vector<std::string> Ids(const std::vector<XMPP::PinnedMessage>& pins) {
    std::vector<std::string> ids;
    for (const auto& p : pins) ids.push_back(p.messageId);
    // Sorted so that the comparisons do not depend on the order in which the service lists the
    // items.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// One id serves as item id, pin id and message id. The pin always claims carol as its author, also
// in the notice that mallory forges.
std::string PinXml(const std::string& id) {
    return "<item id='" + id + "'><pin xmlns='urn:x-zumi:pins:0' pin-id='" + id + "' msg-id='" + id +
           "' pinned-by='carol' msg-type='text' msg-preview='mine now'/></item>";
}

// The steps build on one node's state and cannot be reordered freely: m1 and m2 are stored before
// bob subscribes, carol's item goes in once the node is open, m3 follows as a genuine pin, and m1
// is deleted at the end. Only alice and bob have a PinSide; carol and mallory send raw stanzas.
TEST(PinsThroughProsody, PublishFetchDeleteAndNotifyOnlyBetweenTheParties) {
    ProsodyServer server(WithPubSub());
    XmppTestClient alice(server, "alice"), bob(server, "bob"), carol(server, "carol"), mallory(server, "mallory");
    PinSide a(alice), b(bob);
    for (PinSide* side : {&a, &b}) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        // The host comes with the discovery answer on the client's loop, and nothing signals its
        // arrival to the test, so it is polled. After the deadline the assertion below reports the
        // missing host.
        while (side->pins().PubSubHost().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(side->pins().PubSubHost(), kService);
    }
    const gloox::JID aliceJid("alice@localhost"), bobJid("bob@localhost");
    const std::string node = XMPP::pinNodeName(aliceJid, bobJid, false);
    // The node name contains an ampersand, which must be written as an entity here because the
    // string is pasted into raw XML. The parsed value has to equal the node computed above, or the
    // requests below would address another node.
    const std::string nodeAttr = "/user_pins/alice&amp;bob";
    ASSERT_EQ(node, XMPP::pinNodeName(bobJid, aliceJid, false)) << "both parties name one node";
    Answers answers;

    // Two pins of one chat within a second: both are sent and stored.
    EXPECT_TRUE(a.pins().PublishPinnedMessage(bobJid, false, "m1", "2026-01-02T03:04:05Z", "bob",
                                              XMPP::Pin::MessageType::Text, "hello", "", answers.For("m1")));
    EXPECT_TRUE(a.pins().PublishPinnedMessage(bobJid, false, "m2", "2026-01-02T03:04:06Z", "alice",
                                              XMPP::Pin::MessageType::Image, "a picture", "thumb://2",
                                              answers.For("m2")));
    for (const char* id : {"m1", "m2"}) {
        auto heard = answers.Take(id);
        ASSERT_TRUE(heard) << id;
        EXPECT_TRUE(heard->ok);
        EXPECT_EQ(heard->node, node);
        EXPECT_EQ(heard->id, id);
    }

    // The subscriber hears of the next pin; carol publishes on the node too once it is open.
    const auto subscribe = "<iq type='set' id='sub1' to='" + kService +
                           "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><subscribe node='" + nodeAttr +
                           "' jid='bob@localhost'/></pubsub></iq>";
    bob.SendXml(subscribe);
    // Waiting for the result puts the subscription in place before carol publishes; otherwise her
    // notice might never be sent to bob and the later check would wait in vain.
    auto subscribed = bob.WaitForAnswer("sub1");
    ASSERT_TRUE(subscribed && subscribed->findAttribute("type") == "result") << (subscribed ? subscribed->xml() : "");
    // Opening the publish model is what gives the test its meaning: a refusal by the server would
    // keep carol's item out without the client's own filter being tried. The same goes for
    // checking that her publish succeeded.
    alice.SendXml("<iq type='set' id='cfg1' to='" + kService +
                  "'><pubsub xmlns='http://jabber.org/protocol/pubsub#owner'><configure node='" + nodeAttr +
                  "'><x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE' type='hidden'><value>"
                  "http://jabber.org/protocol/pubsub#node_config</value></field><field var='pubsub#publish_model'>"
                  "<value>open</value></field></x></configure></pubsub></iq>");
    auto configured = alice.WaitForAnswer("cfg1");
    ASSERT_TRUE(configured && configured->findAttribute("type") == "result") << (configured ? configured->xml() : "");
    carol.SendXml("<iq type='set' id='evil1' to='" + kService +
                  "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + nodeAttr + "'>" +
                  PinXml("evil") + "</publish></pubsub></iq>");
    auto stored = carol.WaitForAnswer("evil1");
    ASSERT_TRUE(stored && stored->findAttribute("type") == "result") << (stored ? stored->xml() : "");
    // Mallory sends bob a notice of her own: not from the service, so not an event.
    mallory.SendXml("<message to='bob@localhost' type='headline'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
                    "<items node='" + nodeAttr + "'>" + PinXml("forged") + "</items></event></message>");
    // Both messages must have been handled before the empty event queue proves anything. Carol's
    // notice is counted as taken, as it comes from the service, though its item is dropped;
    // mallory's is not taken at all.
    ASSERT_TRUE(b.WaitForMessages(1, 1)) << "carol's notice from the service, mallory's from her";
    EXPECT_EQ(b.EventsWaiting(), 0u) << "neither carol's item nor mallory's notice is a pin of the chat";

    EXPECT_TRUE(a.pins().PublishPinnedMessage(bobJid, false, "m3", "2026-01-02T03:04:07Z", "bob",
                                              XMPP::Pin::MessageType::File, "a file", "", answers.For("m3")));
    ASSERT_TRUE(answers.Take("m3"));
    auto published = b.Next<XMPP::PublishedPinnedMessageRecv>();
    ASSERT_TRUE(published);
    // The peer is the other party as seen by the receiver: alice in bob's events, bob in alice's.
    EXPECT_EQ(published->peer, UID(aliceJid));
    EXPECT_EQ(published->pin.messageId, "m3");
    EXPECT_EQ(published->pin.pinnedBy, "alice");
    EXPECT_EQ(published->pin.messageType, 2);
    // This is the time from ServerTimeMs, not the 2026 time of the pinned message, which travels
    // separately as messageTime.
    EXPECT_EQ(published->pin.pinnedAt, "2023-11-14T22:13:20.000000Z");

    // The fetch lists the parties' pins; carol's stays out.
    EXPECT_TRUE(a.pins().GetAllPinnedMessages(bobJid, false, answers.Fetch(), 0));
    // A fetch reports twice: the callback tells whether it succeeded, and the pins themselves
    // arrive as an event.
    auto fetched = answers.Take("");
    ASSERT_TRUE(fetched && fetched->ok);
    auto list = a.Next<XMPP::PinnedMessagesRecv>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->peer, UID(bobJid));
    EXPECT_EQ(Ids(list->pins), (std::vector<std::string>{"m1", "m2", "m3"}));
    const auto m2 = std::find_if(list->pins.begin(), list->pins.end(), [](auto& p) { return p.messageId == "m2"; });
    EXPECT_EQ(m2->messageTime, "2026-01-02T03:04:06Z");
    EXPECT_EQ(m2->messageSender, "alice");
    EXPECT_EQ(m2->preview, "a picture");
    EXPECT_EQ(m2->thumbnail, "thumb://2");

    // Deleting: the subscriber hears of it; a pin that is already gone counts as deleted.
    EXPECT_TRUE(a.pins().RetractPinnedMessage(bobJid, false, "m1", answers.For("m1")));
    // No pin of this id was ever published, and the callback must still report success, so that
    // deleting twice does no harm.
    EXPECT_TRUE(a.pins().RetractPinnedMessage(bobJid, false, "gone", answers.For("gone")));
    for (const char* id : {"m1", "gone"}) {
        auto heard = answers.Take(id);
        ASSERT_TRUE(heard) << id;
        EXPECT_TRUE(heard->ok) << id;
    }
    auto retracted = b.Next<XMPP::RetractedPinnedMessageRecv>();
    ASSERT_TRUE(retracted);
    EXPECT_EQ(retracted->peer, UID(aliceJid));
    EXPECT_EQ(retracted->pinId, "m1");
    EXPECT_TRUE(b.pins().GetAllPinnedMessages(aliceJid, false, answers.Fetch(), 20));
    ASSERT_TRUE(answers.Take(""));
    auto bobsList = b.Next<XMPP::PinnedMessagesRecv>();
    ASSERT_TRUE(bobsList);
    // Bob reads the same node from his side, so alice's delete shows for him as well.
    EXPECT_EQ(Ids(bobsList->pins), (std::vector<std::string>{"m2", "m3"}));
    // Requests leave the pending tables when answered; a remainder here would be a request that
    // was never settled.
    EXPECT_EQ(a.pins().PendingPublishes() + a.pins().PendingDeletes() + a.pins().PendingFetches(), 0u);
}

}  // namespace
