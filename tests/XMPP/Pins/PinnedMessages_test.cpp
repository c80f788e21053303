// The pin queries on a real gloox client without a server, in virtual time: node names,
// merging, asking again and timing out; the answers and notices of the service; and the rule
// that an item counts only from a party of the conversation.
#include "ApplicationLayer/XMPP/Pins/PinnedMessages.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using XMPP::PinnedMessages;
using XMPP::pinNodeName;
using XMPP::parsePinNodeName;

// "&" in an attribute of XML text.
std::string Attr(std::string text) {
    for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) text.replace(at, 1, "&amp;");
    return text;
}

TEST(PinNodes, BothPartiesNameOneNodeAndReadTheOtherPartyFromIt) {
    // The account "an&na" (its JID node "an\26na"): the node names the accounts, escaped, so
    // the first plain "&" is the separator.
    const gloox::JID anna("an\\26na@zumi.test"), bob("bob@zumi.test"), carol("carol@zumi.test");
    const std::string node = pinNodeName(anna, bob, false);
    EXPECT_EQ(node, "/user_pins/an\\26na&bob");
    EXPECT_EQ(pinNodeName(bob, anna, false), node);
    EXPECT_EQ(pinNodeName(gloox::JID("bob@zumi.test/desk"), gloox::JID("an\\26na@zumi.test/phone"), false), node);
    EXPECT_EQ(parsePinNodeName(node, anna, "conference.zumi.test")->jid.bare(), "bob@zumi.test");
    EXPECT_EQ(parsePinNodeName(node, bob, "conference.zumi.test")->jid.bare(), "an\\26na@zumi.test");
    EXPECT_FALSE(parsePinNodeName(node, carol, "conference.zumi.test")) << "a node of two other users";

    const gloox::JID room("team1@conference.zumi.test");
    EXPECT_EQ(pinNodeName(anna, room, true), "/muc_pins/team1");
    auto parsed = parsePinNodeName("/muc_pins/team1", anna, "conference.zumi.test");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->isRoom);
    EXPECT_EQ(parsed->jid.full(), "team1@conference.zumi.test");

    // A user of another domain keeps the domain in the name.
    EXPECT_EQ(pinNodeName(bob, gloox::JID("dan@other.test"), false), "/user_pins/bob&dan\\40other.test");

    for (const char* bad : {"/muc_pins/", "/muc_pins/a@evil.test", "/muc_pins/a/b", "/user_pins/bob", "/user_pins/&bob",
                            "/user_pins/bob&", "/user_pins/bob\\40zumi.test&carol", "/pins/x&y", ""})
        EXPECT_FALSE(parsePinNodeName(bad, bob, "conference.zumi.test")) << bad;
}

// The session played by the test: requests wait until Pump() runs them, checks wait for
// Advance(), callbacks run at once (they are posted in the client).
class PinQueries : public ::testing::Test, public XMPP::PinSession {
protected:
    void SetUp() override {
        savedDomain_ = CurrentXmppDomain();
        SetCurrentXmppDomain("zumi.test");
        XMPP::RegisterReceivedExtensions(registry_);
        PinnedMessages::Timing timing;
        timing.nowMs = [this] { return now_; };
        timing.after = [this](std::chrono::milliseconds delay, const char*, std::function<void()> work) {
            timers_.emplace_back(now_ + delay.count(), std::move(work));
        };
        timing.post = [](const char*, std::function<void()> work) { work(); };
        pins_ = std::make_shared<PinnedMessages>(*this, timing);
        pubsub_ = std::make_unique<XMPP::PinPubSub>(harness_.client(), *pins_);
        pins_->SetOwnJid(harness_.self());
        pins_->SetPubSubHost("pubsub.zumi.test");
        harness_.OnMessage([this](const gloox::Message& m) { pubsub_->HandleEventMessage(m); });
    }
    void TearDown() override {
        pins_->Detach();
        pubsub_.reset();
        SetCurrentXmppDomain(savedDomain_);
        gApplicationQuitting = false;
    }

    void QueuePubSubWork(std::function<void(XMPP::PinPubSub&)> work, const char*) override {
        work_.push_back(std::move(work));
    }
    void PushEvent(XMPP::Event event) override { events_.push_back(std::move(event)); }
    void MarkAlive() override { ++alive_; }
    uint64_t ServerTimeMs() override { return 0; }
    bool IsRoomMember(const gloox::JID&, const gloox::JID& user) override { return members_.count(user.bare()) != 0; }

    // Runs the queued requests; returns what the client sent: (IQ id, request, item id).
    std::vector<std::tuple<std::string, std::string, std::string>> Pump() {
        while (!work_.empty()) {
            auto work = std::move(work_.front());
            work_.pop_front();
            work(*pubsub_);
        }
        std::vector<std::tuple<std::string, std::string, std::string>> sent;
        for (auto& tag : harness_.TakeSentTags()) {
            const gloox::Tag* request = tag->findChild("pubsub") ? tag->findChild("pubsub")->children().front() : nullptr;
            if (!request) continue;
            const gloox::Tag* item = request->findChild("item");
            sent.emplace_back(tag->findAttribute("id"), request->name(), item ? item->findAttribute("id") : "");
        }
        return sent;
    }
    void Advance(uint64_t ms) {
        now_ += ms;
        for (bool ran = true; ran;) {
            ran = false;
            for (size_t i = 0; i < timers_.size(); ++i) {
                if (timers_[i].first > now_) continue;
                auto work = std::move(timers_[i].second);
                timers_.erase(timers_.begin() + static_cast<long>(i));
                work();
                ran = true;
                break;
            }
        }
    }
    PinnedMessages::PinCallback Record(const std::string& who) {
        return [this, who](bool ok, const std::string node, const std::string id) {
            heard_.push_back(who + (ok ? " ok " : " failed ") + node + " " + id);
        };
    }
    void Answer(const std::string& id, const std::string& from, const std::string& body = "") {
        harness_.Feed("<iq type='" + std::string(body.rfind("<error", 0) == 0 ? "error" : "result") + "' id='" + id +
                      "' from='" + from + "' to='me@zumi.test/desk'>" + body + "</iq>");
    }

    xmpprig::OfflineHarness harness_;
    XMPP::ExtensionRegistry registry_{harness_.client()};
    std::shared_ptr<PinnedMessages> pins_;
    std::unique_ptr<XMPP::PinPubSub> pubsub_;
    std::deque<std::function<void(XMPP::PinPubSub&)>> work_;
    std::vector<std::pair<uint64_t, std::function<void()>>> timers_;
    std::vector<XMPP::Event> events_;
    std::vector<std::string> heard_;
    std::set<std::string> members_;
    uint64_t now_ = 1000;
    int alive_ = 0;
    std::string savedDomain_;
    const gloox::JID bob_{"bob@zumi.test"};
    const std::string node_ = pinNodeName(gloox::JID("me@zumi.test"), gloox::JID("bob@zumi.test"), false);
};

TEST_F(PinQueries, PinsOfDifferentMessagesAreSentApartAndUnansweredOnesTimeOutAfterThreeTries) {
    EXPECT_TRUE(pins_->PublishPinnedMessage(bob_, false, "m1", "", "", XMPP::Pin::MessageType::Text, "", "", Record("a")));
    Advance(1000);
    // The same pin again joins the first; another message's pin is a query of its own.
    EXPECT_FALSE(pins_->PublishPinnedMessage(bob_, false, "m1", "", "", XMPP::Pin::MessageType::Text, "", "", Record("b")));
    EXPECT_TRUE(pins_->PublishPinnedMessage(bob_, false, "m2", "", "", XMPP::Pin::MessageType::Text, "", "", Record("c")));
    auto sent = Pump();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<2>(sent[0]), "m1");
    EXPECT_EQ(std::get<2>(sent[1]), "m2");

    Answer(std::get<0>(sent[1]), "pubsub.zumi.test");  // m2 is stored
    EXPECT_EQ(heard_, (std::vector<std::string>{"c ok " + node_ + " m2"}));
    heard_.clear();

    // m1 is asked twice more, 2 s apart, then both waiting callbacks hear the time-out.
    int resent = 0;
    for (int i = 0; i < 2; ++i) {
        Advance(2000);
        for (auto& s : Pump()) resent += std::get<2>(s) == "m1";
    }
    EXPECT_EQ(resent, 2);
    EXPECT_TRUE(heard_.empty());
    Advance(2000);
    EXPECT_TRUE(Pump().empty());
    EXPECT_EQ(heard_, (std::vector<std::string>{"a failed " + node_ + " ", "b failed " + node_ + " "}));
    EXPECT_EQ(pins_->PendingPublishes(), 0u);
}

TEST_F(PinQueries, ALateRegistrationReplacesTheOldQueryAndAQuitStopsTheChecks) {
    EXPECT_TRUE(pins_->RetractPinnedMessage(bob_, false, "m1", Record("old")));
    Pump();
    // The old query's checks are late (its queue was busy): a new one 3.5 s later replaces it.
    now_ += 3500;
    EXPECT_TRUE(pins_->RetractPinnedMessage(bob_, false, "m1", Record("new")));
    EXPECT_EQ(heard_, (std::vector<std::string>{"old failed " + node_ + " m1"}));
    EXPECT_EQ(Pump().size(), 1u);
    heard_.clear();
    gApplicationQuitting = true;
    Advance(10000);
    EXPECT_TRUE(Pump().empty());
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(pins_->PendingDeletes(), 1u);
}

TEST_F(PinQueries, DeletionAnswersAndNoticesCompleteTheRightQueries) {
    for (const char* id : {"m1", "m2", "m3", "m4"})
        EXPECT_TRUE(pins_->RetractPinnedMessage(bob_, false, id, Record(id)));
    auto sent = Pump();
    ASSERT_EQ(sent.size(), 4u);
    // An answer from anyone but the service completes nothing.
    Answer(std::get<0>(sent[0]), "mallory@zumi.test/pc");
    EXPECT_TRUE(heard_.empty());
    const std::string error = "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    Answer(std::get<0>(sent[1]), "pubsub.zumi.test", error);  // already gone: done
    Answer(std::get<0>(sent[2]), "pubsub.zumi.test",
           "<error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    // A retraction notice of the service completes a deletion before its answer.
    harness_.Feed("<message from='pubsub.zumi.test' to='me@zumi.test'><event "
                  "xmlns='http://jabber.org/protocol/pubsub#event'><items node='" + Attr(node_) +
                  "'><retract id='m4'/><retract id='other'/></items></event></message>");
    EXPECT_EQ(heard_, (std::vector<std::string>{"m2 ok " + node_ + " ", "m3 failed " + node_ + " ",
                                                "m4 ok " + node_ + " m4"}));
    EXPECT_EQ(pins_->PendingDeletes(), 1u);  // m1: asked again at its next check
    ASSERT_EQ(events_.size(), 2u) << "the other retraction is announced too";
    EXPECT_EQ(std::get<XMPP::RetractedPinnedMessageRecv>(events_[0]).pinId, "m4");
    EXPECT_EQ(std::get<XMPP::RetractedPinnedMessageRecv>(events_[0]).peer, UID(bob_));
}

// An error answer to the fetch of a conversation's pins: a node nobody has pinned to is no pins;
// a lasting error fails the fetch at once and is not asked again; only a temporary one is.
TEST_F(PinQueries, AFetchAnsweredWithAnErrorIsAskedAgainOnlyWhenTheErrorIsTemporary) {
    struct Case {
        const char* name;
        std::string error;
        std::vector<std::string> heard;
        size_t pending, events, resent;
    };
    const auto stanzaError = [](const std::string& type, const std::string& condition) {
        return "<error type='" + type + "'><" + condition + " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    };
    const Case cases[] = {
        {"no node yet", stanzaError("cancel", "item-not-found"), {"ok"}, 0, 1, 0},
        {"forbidden", stanzaError("auth", "forbidden"), {"no"}, 0, 0, 0},
        {"not implemented", stanzaError("cancel", "feature-not-implemented"), {"no"}, 0, 0, 0},
        {"temporary", stanzaError("wait", "internal-server-error"), {}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard_.clear();
        events_.clear();
        const gloox::JID peer("peer" + std::to_string(&c - cases) + "@zumi.test");
        EXPECT_TRUE(pins_->GetAllPinnedMessages(peer, false, [&](bool ok, const std::string) { heard_.push_back(ok ? "ok" : "no"); }, 0));
        auto sent = Pump();
        ASSERT_EQ(sent.size(), 1u);
        Answer(std::get<0>(sent[0]), "pubsub.zumi.test", c.error);
        EXPECT_EQ(heard_, c.heard);
        EXPECT_EQ(pins_->PendingFetches(), c.pending);
        EXPECT_EQ(events_.size(), c.events);
        if (c.events == 1) EXPECT_TRUE(std::get<XMPP::PinnedMessagesRecv>(events_[0]).pins.empty());
        Advance(2000);
        EXPECT_EQ(Pump().size(), c.resent);
        // Ends the waiting one before the next case.
        Advance(4000);
        Pump();
    }
}

TEST_F(PinQueries, ItemsCountOnlyFromAPartyOfTheConversationAndOnlyFromTheService) {
    auto item = [](const std::string& id, const std::string& publisher) {
        return "<item id='" + id + "'" + (publisher.empty() ? "" : " publisher='" + publisher + "'") +
               "><pin xmlns='urn:x-zumi:pins:0' msg-id='" + id + "'/></item>";
    };
    const std::string items = item("mine", "me@zumi.test") + item("bobs", "bob@zumi.test/phone") +
                              item("carols", "carol@zumi.test") + item("nobodys", "") +
                              "<item id='plain' publisher='bob@zumi.test'><note xmlns='x'/></item>";
    EXPECT_TRUE(pins_->GetAllPinnedMessages(bob_, false, [&](bool ok, const std::string) { heard_.push_back(ok ? "ok" : "no"); }, 0));
    auto sent = Pump();
    ASSERT_EQ(sent.size(), 1u);
    // An error answer leaves the query waiting; a forged answer is not read.
    Answer(std::get<0>(sent[0]), "pubsub.zumi.test",
           "<error type='wait'><internal-server-error xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(pins_->PendingFetches(), 1u);
    Advance(2000);
    sent = Pump();
    ASSERT_EQ(sent.size(), 1u);
    const std::string answer = "<pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='" + Attr(node_) + "'>" + items +
                               "</items></pubsub>";
    Answer(std::get<0>(sent[0]), "pubsub.zumi.test", answer);
    EXPECT_EQ(heard_, (std::vector<std::string>{"ok"}));
    ASSERT_EQ(events_.size(), 1u);
    const auto& list = std::get<XMPP::PinnedMessagesRecv>(events_[0]);
    ASSERT_EQ(list.pins.size(), 2u);
    EXPECT_EQ(list.pins[0].messageId, "mine");
    EXPECT_EQ(list.pins[1].messageId, "bobs");
    EXPECT_GE(alive_, 2);

    // A room's pins: the user's and the members'.
    events_.clear();
    members_ = {"carol@zumi.test"};
    harness_.Feed("<message from='pubsub.zumi.test' to='me@zumi.test'><event "
                  "xmlns='http://jabber.org/protocol/pubsub#event'><items node='/muc_pins/team'>" +
                  item("carols", "carol@zumi.test") + item("daves", "dave@zumi.test") + item("mine", "me@zumi.test") +
                  "</items></event></message>");
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(std::get<XMPP::GroupChatRoomRecvPublishedPinnedMessage>(events_[0]).pin.messageId, "carols");
    EXPECT_EQ(std::get<XMPP::GroupChatRoomRecvPublishedPinnedMessage>(events_[0]).room,
              UID(gloox::JID("team@conference.zumi.test")));
    EXPECT_EQ(std::get<XMPP::GroupChatRoomRecvPublishedPinnedMessage>(events_[1]).pin.messageId, "mine");

    // The same notice from anyone else is no event; nor is one while no service is known.
    events_.clear();
    const std::string notice = "<event xmlns='http://jabber.org/protocol/pubsub#event'><items node='" + Attr(node_) + "'>" +
                               item("bobs", "bob@zumi.test") + "</items></event></message>";
    harness_.Feed("<message from='bob@zumi.test/phone' to='me@zumi.test'>" + notice);
    harness_.Feed("<message from='zumi.test' to='me@zumi.test'>" + notice);
    pins_->SetPubSubHost("");
    harness_.Feed("<message from='pubsub.zumi.test' to='me@zumi.test'>" + notice);
    EXPECT_TRUE(events_.empty());
    // And without a service nothing is sent.
    EXPECT_TRUE(pins_->GetAllPinnedMessages(gloox::JID("team@conference.zumi.test"), true, nullptr, 5));
    EXPECT_TRUE(Pump().empty());
}

// A fetch reads at most the pins it asked for, whatever the server sends back.
TEST_F(PinQueries, AFetchReadsNoMorePinsThanItAskedFor) {
    std::string items;
    for (int i = 0; i < 25; ++i) {
        const std::string id = "p" + std::to_string(i);
        items += "<item id='" + id + "' publisher='bob@zumi.test'><pin xmlns='urn:x-zumi:pins:0' msg-id='" + id +
                 "'/></item>";
    }
    struct Case {
        int asked;
        size_t read;
    };
    const Case cases[] = {{3, 3}, {0, 20}, {40, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        events_.clear();
        EXPECT_TRUE(pins_->GetAllPinnedMessages(bob_, false, nullptr, c.asked));
        auto sent = Pump();
        ASSERT_EQ(sent.size(), 1u);
        Answer(std::get<0>(sent[0]), "pubsub.zumi.test",
               "<pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='" + Attr(node_) + "'>" + items +
                   "</items></pubsub>");
        ASSERT_EQ(events_.size(), 1u);
        const auto& list = std::get<XMPP::PinnedMessagesRecv>(events_[0]).pins;
        ASSERT_EQ(list.size(), c.read);
        EXPECT_EQ(list.front().messageId, "p0");
        EXPECT_EQ(list.back().messageId, "p" + std::to_string(c.read - 1));
    }
}

}  // namespace
