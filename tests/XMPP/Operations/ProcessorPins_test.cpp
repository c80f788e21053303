// The Processor's pinned messages on a signed-in session and Prosody's PubSub service: the chat
// is named by address or account name, pins are published, listed and retracted, and what the
// partner pins on the chat's node reaches the session as events through its own routing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Pins/PinnedMessages.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using namespace XMPP;

const std::string kService = "pubsub.localhost";
// The node is named after both accounts of the chat. The second form is the same name with the "&"
// escaped, for the stanzas written by hand as XML below; the callbacks report the plain form.
const std::string kNode = "/user_pins/alice&bob";
const std::string kNodeAttr = "/user_pins/alice&amp;bob";

// The answers of the pin callbacks, by message id ("list" for the list).
class Answers {
public:
    struct Answer {
        bool ok = false;
        std::string node, id;
    };
    // The key is the test's own choice and need not be the pin's id: the retraction of "m1"
    // listens under "r1". The callback holds a copy of the key but only a pointer to this object,
    // so the object must outlive the questions.
    Processor::PinCallback For(const std::string& key) {
        return [this, key](bool ok, const std::string node, const std::string id) { Put(key, {ok, node, id}); };
    }
    Processor::PinListCallback ForList() {
        return [this](bool ok, const std::string node) { Put("list", {ok, node, ""}); };
    }
    // Waits up to ten seconds and gives nothing if no answer came. The condition is checked before
    // sleeping, so an answer that arrived earlier is not missed. Taking removes the entry, which
    // frees the key for another question.
    std::optional<Answer> Take(const std::string& key) {
        std::unique_lock g(lock_);
        if (!changed_.wait_for(g, 10s, [&] { return answers_.count(key) != 0; })) return std::nullopt;
        Answer a = answers_[key];
        answers_.erase(key);
        return a;
    }

private:
    void Put(const std::string& key, Answer a) {
        std::lock_guard g(lock_);
        answers_[key] = std::move(a);
        // Waiters for different keys share this one condition variable, so all are woken and each
        // looks for its own key. A second answer under a key not yet taken replaces the first.
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, Answer> answers_;
};

TEST(ProcessorPins, PublishListAndRetractThroughTheSessionAndHearThePartner) {
    // The node does not exist at the start: autocreate_on_publish lets the first pin create it.
    // Both accounts are admins so that bob can publish on a node that alice's session has created.
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}},
                                   .modules = {"private"},
                                   .globalConfig = {"admins = { \"alice@localhost\", \"bob@localhost\" }"},
                                   .components = {"Component \"" + kService + "\" \"pubsub\"",
                                                  "  expose_publisher = true", "  autocreate_on_publish = true"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    std::shared_ptr<State> alice(StartedSession("alice", "alice-pw").release());
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    // The pins need the address of the PubSub service, which the session finds out for itself, so
    // nothing is published before that host is known.
    ASSERT_TRUE(WaitUntil([&] { return alice->Pins()->PubSubHost() == kService; })) << log.Text();
    Processor processor(alice);
    Answers answers;

    // The partner given by account name or by address: one node, both pins stored.
    EXPECT_TRUE(processor.PublishPinnedMessage("bob", false, "m1", "2026-03-01T10:00:00Z", "bob",
                                               Pin::MessageType::Text, "lunch?", "", answers.For("m1")));
    EXPECT_TRUE(processor.PublishPinnedMessage("bob@localhost/laptop", false, "m2", "2026-03-01T10:00:01Z", "alice",
                                               Pin::MessageType::Image, "a photo", "thumb://2", answers.For("m2")));
    // Answers are kept by id, so it does not matter which of the two pins the server confirms
    // first.
    for (const char* id : {"m1", "m2"}) {
        const auto a = answers.Take(id);
        ASSERT_TRUE(a) << id;
        EXPECT_TRUE(a->ok);
        EXPECT_EQ(a->node, kNode);
        EXPECT_EQ(a->id, id);
    }
    // The list comes back in two parts: the callback tells only success and the node, while the
    // pins themselves arrive as an event on the session, read below.
    EXPECT_TRUE(processor.GetAllPinnedMessages("bob@localhost", false, answers.ForList(), 0));
    const auto listed = answers.Take("list");
    ASSERT_TRUE(listed && listed->ok);
    const auto pins = NextOf<PinnedMessagesRecv>(*alice);
    ASSERT_TRUE(pins);
    EXPECT_EQ(pins->peer.account_name(), "bob");
    ASSERT_EQ(pins->pins.size(), 2u);
    EXPECT_EQ(pins->pins[1].messageId, "m2");
    EXPECT_EQ(pins->pins[1].pinnedBy, "alice");
    EXPECT_EQ(pins->pins[1].thumbnail, "thumb://2");

    // Subscribed (by another of alice's clients), the session hears bob's pin and its own retraction.
    {
        // The subscription names the bare address alice@localhost, not the phone's own, so it goes
        // on serving the session after the phone has left at the end of this block.
        xmpprig::XmppTestClient phone(server, "alice", "phone");
        phone.SendXml("<iq type='set' id='sub' to='" + kService +
                      "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><subscribe node='" + kNodeAttr +
                      "' jid='alice@localhost'/></pubsub></iq>");
        // The subscription has to be confirmed before bob publishes; otherwise his pin could reach
        // the node first and no event would follow.
        const auto subscribed = phone.WaitForAnswer("sub");
        ASSERT_TRUE(subscribed && subscribed->findAttribute("type") == "result");
    }
    xmpprig::XmppTestClient bob(server, "bob");
    // Bob writes the stanza himself and no Processor call of alice's is involved, so the event
    // below can only come from the server's notification.
    bob.SendXml("<iq type='set' id='p3' to='" + kService +
                "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + kNodeAttr +
                "'><item id='m3'><pin xmlns='urn:x-zumi:pins:0' pin-id='m3' msg-id='m3' pinned-by='bob' "
                "msg-type='file'/></item></publish></pubsub></iq>");
    const auto published = NextOf<PublishedPinnedMessageRecv>(*alice);
    ASSERT_TRUE(published) << log.Text();
    EXPECT_EQ(published->pin.messageId, "m3");
    EXPECT_EQ(published->peer.account_name(), "bob");

    EXPECT_TRUE(processor.RetractPinnedMessage("bob", false, "m1", answers.For("r1")));
    const auto retracted = answers.Take("r1");
    ASSERT_TRUE(retracted && retracted->ok);
    // The callback above confirms the request; this event is the node's notice to its subscribers,
    // which also reaches the session that retracted the pin. It names the pin, "m1", not the key
    // "r1".
    const auto gone = NextOf<RetractedPinnedMessageRecv>(*alice);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->pinId, "m1");

    // Without a session nothing is asked.
    Processor idle(nullptr);
    // The false return is the whole check here; whether the callback runs as well is left open.
    EXPECT_FALSE(idle.GetAllPinnedMessages("bob", false, answers.ForList(), 5));
}

}  // namespace
