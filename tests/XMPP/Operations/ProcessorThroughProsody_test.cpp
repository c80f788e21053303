// The Processor and the event worker against a real server: operations from several threads
// reach the partner in each thread's call order (markers after their messages), the own
// markers come back to the worker after they were sent, and a received message is
// acknowledged as delivered at once but as displayed only while its chat is on screen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;
using namespace XMPP;

// alice (the session under test) and bob have each other in their rosters.
struct ChatPair {
    ChatPair()
        : server({.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}},
                  .modules = {"private", "smacks", "test_rosters"},
                  .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}}),
          settings(server) {}
    std::shared_ptr<State> Alice() {
        std::shared_ptr<State> alice(StartedSession("alice", "alice-pw").release());
        EXPECT_TRUE(NextOf<RosterRecv>(*alice));
        return alice;
    }
    xmpprig::ProsodyServer server;
    SessionSettings settings;
};

// The message elements bob receives, as "chat <id>" or "<marker> <marked id>".
std::string Describe(const gloox::Tag& message) {
    if (const gloox::Tag* body = message.findChild("body")) return "chat " + body->cdata();
    for (const gloox::Tag* child : message.children())
        if (child->xmlns() == "urn:xmpp:chat-markers:0") return child->name() + " " + child->findAttribute("id");
    return "other";
}

TEST(ProcessorThroughProsody, EachThreadsOperationsReachThePartnerInCallOrderAndOwnMarkersComeBack) {
    ChatPair setup;
    auto alice = setup.Alice();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    auto processor = std::make_shared<Processor>(alice);
    const UIDBare to("bob", setup.server.domain());
    constexpr int kThreads = 3, kPairs = 150;  // 300 operations per thread
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPairs; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                processor->SendChat(to, "", "", id, id);
                processor->SendChatMarker(to, "received", id, "", "", false);
            }
        });
    for (auto& thread : threads) thread.join();
    std::map<char, std::vector<std::string>> byThread;
    for (int n = 0; n < kThreads * kPairs * 2; ++n) {
        auto message = bob.WaitFor(
            [](const gloox::Tag& t) { return t.name() == "message" && Describe(t) != "other"; }, std::chrono::seconds(20));
        ASSERT_TRUE(message) << "after " << n << " messages";
        const std::string what = Describe(*message);
        byThread[what[what.find(' ') + 1]].push_back(what);
    }
    ASSERT_EQ(byThread.size(), static_cast<size_t>(kThreads));
    for (const auto& [thread, seen] : byThread) {
        std::vector<std::string> expected;
        for (int i = 0; i < kPairs; ++i) {
            const std::string id = std::string(1, thread) + "-" + std::to_string(i);
            expected.push_back("chat " + id);
            expected.push_back("received " + id);
        }
        EXPECT_EQ(seen, expected) << "thread " << thread;
    }
    // Markers and reactions with the notify flag come back as the own account's, after the send.
    processor->SendChatMarker(to, "displayed", "0-7", "", "", true);
    processor->SendReactions(to, {"\xF0\x9F\x91\x8D"}, "0-8", "", "", true);
    const auto marker = NextOf<ChatMarkerRecv>(*alice);
    ASSERT_TRUE(marker);
    EXPECT_TRUE(marker->carbon);
    EXPECT_EQ(marker->markedId, "0-7");
    EXPECT_EQ(marker->marker, "displayed");
    const auto reactions = NextOf<ReactionsRecv>(*alice);
    ASSERT_TRUE(reactions);
    EXPECT_EQ(reactions->reactions, std::vector<std::string>{"\xF0\x9F\x91\x8D"});
    const auto shown = bob.WaitFor([](const gloox::Tag& t) { return Describe(t) == "displayed 0-7"; });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->findAttribute("id").size(), 36u) << "a fresh UUID as the marker's id";
    // Nothing is queued for an empty text or a null peer.
    zumi_test::LogCapture log;
    processor->SendChat(to, "", "", "", "empty");
    EXPECT_TRUE(processor->SendChatMarker(UIDBare(), "displayed", "x", "", "", true));
    EXPECT_NE(log.Text().find("with empty message ignored."), std::string::npos);
    EXPECT_FALSE(NextOf<ChatMarkerRecv>(*alice, nullptr, std::chrono::milliseconds(300)));
}

TEST(ProcessorThroughProsody, MessageKindsCarryTheirPartsAndPriorityDefaults) {
    ChatPair setup;
    auto alice = setup.Alice();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    Processor processor(alice);
    const UIDBare to("bob", setup.server.domain());
    auto next = [&](const std::string& id) {
        return bob.WaitForId("message", id);
    };
    // Without interval and expiry: 20 s between alerts, expiring 20 minutes from now.
    const uint64_t before = processor.SynchronizedTimeMs() / 1000;
    processor.SendChat(to, "", "", "urgent", "p1", {}, true);
    const auto urgent = next("p1");
    ASSERT_TRUE(urgent);
    const gloox::Tag* priority = urgent->findChild("priority", "xmlns", "zumi:message-priority");
    ASSERT_TRUE(priority) << urgent->xml();
    EXPECT_EQ(priority->findAttribute("alert_interval_sec"), "20");
    const uint64_t expiry = IsoTimeToMilliseconds(priority->findAttribute("expire_at")) / 1000;
    EXPECT_GE(expiry, before + 1200);
    EXPECT_LE(expiry, before + 1202);
    processor.SendChat(to, "", "", "later", "p2", {}, true, 45, 2000000000);
    const auto later = next("p2");
    ASSERT_TRUE(later);
    priority = later->findChild("priority", "xmlns", "zumi:message-priority");
    ASSERT_TRUE(priority);
    EXPECT_EQ(priority->findAttribute("alert_interval_sec"), "45");
    EXPECT_EQ(IsoTimeToMilliseconds(priority->findAttribute("expire_at")), 2000000000000ull);
    // Expiries the caller (a local page among them) gives in seconds: one past the calendar, even
    // one whose milliseconds overflow 64 bits, expires at its last second, never in 1970.
    struct FarExpiry {
        uint64_t seconds;
        const char* text;
    };
    const FarExpiry far[] = {{253402300799ull, "9999-12-31T23:59:59.000000Z"},
                             {253402300800ull, "9999-12-31T23:59:59.000000Z"},
                             {18446744073709552ull, "9999-12-31T23:59:59.000000Z"},  // * 1000 wraps to 384 ms
                             {UINT64_MAX, "9999-12-31T23:59:59.000000Z"}};
    for (const FarExpiry& c : far) {
        const std::string id = "far" + std::to_string(c.seconds);
        processor.SendChat(to, "", "", "far", id, {}, true, 30, c.seconds, "0c0c5ac8-7bdb-4a4e-9a55-a7d0c8b3b3f1",
                           c.seconds);
        const auto sent = next(id);
        ASSERT_TRUE(sent) << c.seconds;
        const gloox::Tag* p = sent->findChild("priority", "xmlns", "zumi:message-priority");
        const gloox::Tag* w = sent->findChild("waitingRoom", "xmlns", "zumi:message-waitingRoom");
        ASSERT_TRUE(p && w) << sent->xml();
        EXPECT_EQ(p->findAttribute("expire_at"), c.text) << c.seconds;
        EXPECT_EQ(w->findAttribute("expireAt"), c.text) << c.seconds;
    }
    // A photo and a file: their element in the rich body; no priority.
    processor.SendImage(to, "", "", "https://x/p.png", "a cat", "i1");
    processor.SendFile(to, "", "", "https://x/f.pdf", "f.pdf", "application/pdf", 1234, "f1");
    const auto image = next("i1"), file = next("f1");
    ASSERT_TRUE(image && file);
    EXPECT_EQ(image->findChild("body")->cdata(), "Photo message");
    EXPECT_NE(image->xml().find("src='https://x/p.png'"), std::string::npos) << image->xml();
    EXPECT_EQ(file->findChild("body")->cdata(), "f.pdf");
    EXPECT_NE(file->xml().find("size='1234'"), std::string::npos) << file->xml();
    EXPECT_FALSE(image->findChild("priority"));
}

TEST(ProcessorThroughProsody, RosterEditsAndChatStatesReachTheirPeers) {
    ChatPair setup;
    auto alice = setup.Alice();
    xmpprig::XmppTestClient bob(setup.server, "bob"), carol(setup.server, "carol");
    Processor processor(alice);
    // A null user is refused on the caller's thread; the next state still goes out once.
    EXPECT_TRUE(processor.SendChatState(UIDBare(), kChatComposing));
    processor.SendChatState(UIDBare("bob", setup.server.domain()), kChatComposing);
    processor.Subscribe(UIDBare("carol", setup.server.domain()), "Friends", "hi carol");
    EXPECT_TRUE(bob.WaitFor([](const gloox::Tag& t) {
        return t.name() == "message" && t.findChild("composing", "xmlns", "http://jabber.org/protocol/chatstates");
    }));
    EXPECT_TRUE(carol.WaitFor([](const gloox::Tag& t) {
        return t.name() == "presence" && t.findAttribute("type") == "subscribe";
    }));
}

TEST(ProcessorThroughProsody, EachConnectionAsksForANewLoginTokenAndTheLogCarriesOnlyFingerprints) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private", "test_login_tokens"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    std::shared_ptr<State> alice(StartedSession("alice", "alice-pw").release());
    auto worker = std::make_unique<xmppWorker>(std::make_shared<Processor>(alice));
    worker->Start();
    ASSERT_TRUE(WaitUntil([&] { return log.Text().find("Updated credentials with token") != std::string::npos; }, 20s))
        << log.Text();
    const std::string text = log.Text();
    EXPECT_NE(text.find("XMPPClientWorker: asking for a login token (current (empty)/(empty))"), std::string::npos);
    EXPECT_EQ(text.find("tok-"), std::string::npos) << "a token in the log";
    EXPECT_EQ(text.find("ser-"), std::string::npos) << "a series in the log";
    EXPECT_NE(server.Log().find("test_login_tokens: issued pair"), std::string::npos);
    alice->Events().Push(TerminationEvent{});
    worker.reset();
}

// What bob receives back for one of his messages: the message events and markers, by kind.
std::vector<std::string> Receipts(xmpprig::XmppTestClient& bob, const std::string& id) {
    std::vector<std::string> kinds;
    while (auto m = bob.WaitFor([](const gloox::Tag& t) { return t.name() == "message"; },
                                std::chrono::milliseconds(1500))) {
        if (const gloox::Tag* x = m->findChild("x", "xmlns", "jabber:x:event")) {
            const gloox::Tag* forId = x->findChild("id");
            if (forId && forId->cdata() == id)
                for (const gloox::Tag* c : x->children())
                    if (c->name() != "id") kinds.push_back("event " + c->name());
        }
        for (const gloox::Tag* c : m->children())
            if (c->xmlns() == "urn:xmpp:chat-markers:0" && c->findAttribute("id") == id)
                kinds.push_back("marker " + c->name());
    }
    return kinds;
}

TEST(ProcessorThroughProsody, ReceivedMessagesAreDeliveredToTheWorkerAndDisplayedOnlyWhileTheirChatIsOnScreenAndAsked) {
    ChatPair setup;
    zumi_test::LogCapture log;
    VisitorServices::Set(VisitorServices());
    auto alice = setup.Alice();
    xmpprig::XmppTestClient bob(setup.server, "bob");
    // The chats pane has bob's chat open, hidden at first.
    auto processor = std::make_shared<Processor>(alice);
    processor->SetCurrentChat("bob", false);
    auto worker = std::make_unique<xmppWorker>(processor);
    worker->Start();
    const std::string aliceJid = "alice@" + setup.server.domain();
    // Zumi clients ask for the delivered and displayed events with every message; another
    // client may ask for none, and then gets none (its marker is asked apart, by markable).
    auto send = [&](const std::string& id, bool asksForEvents) {
        bob.SendXml("<message type='chat' to='" + aliceJid + "' id='" + id + "'><body>hi</body>" +
                    (asksForEvents ? "<x xmlns='jabber:x:event'><delivered/><displayed/><composing/></x>" : "") +
                    "<markable xmlns='urn:xmpp:chat-markers:0'/></message>");
    };
    send("hidden-1", true);
    EXPECT_EQ(Receipts(bob, "hidden-1"), std::vector<std::string>{"event delivered"});
    send("hidden-plain", false);
    EXPECT_EQ(Receipts(bob, "hidden-plain"), std::vector<std::string>{});
    processor->SetCurrentChatVisible(true);
    send("shown-1", true);
    EXPECT_EQ(Receipts(bob, "shown-1"),
              (std::vector<std::string>{"event delivered", "event displayed", "marker displayed"}));
    send("shown-plain", false);
    EXPECT_EQ(Receipts(bob, "shown-plain"), std::vector<std::string>{"marker displayed"});
    const std::string text = log.Text();
    EXPECT_NE(text.find("XMPPClientWorker: message hidden-1 from "), std::string::npos) << text;
    EXPECT_NE(text.find("XMPPClientWorker: message shown-1 from "), std::string::npos) << text;
    alice->Events().Push(TerminationEvent{});
    worker.reset();
    VisitorServices::Set(VisitorServices::Defaults());
}

}  // namespace
