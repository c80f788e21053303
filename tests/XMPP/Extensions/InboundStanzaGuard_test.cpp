#include "ApplicationLayer/XMPP/Extensions/InboundStanzaGuard.h"

#include <gloox/error.h>
#include <gloox/message.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "support/LogCapture.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using XMPP::InboundStanzaGuard;

const std::string kStreamOpen =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
const std::string kHeader = "<?xml version='1.0'?>" + kStreamOpen;

std::string Nested(int depth, const std::string& inner = "") {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "<a>";
    out += inner;
    for (int i = 0; i < depth; ++i) out += "</a>";
    return out;
}

// The whole input at once, and again one byte at a time: the output must not depend on how
// the stream is cut into chunks.
std::string Guarded(const std::string& stream, InboundStanzaGuard::Limits limits) {
    InboundStanzaGuard whole(limits), bytewise(limits);
    const std::string out = whole.Filter(stream);
    std::string split;
    for (char c : stream) split += bytewise.Filter(std::string_view(&c, 1));
    EXPECT_EQ(split, out);
    return out;
}

TEST(InboundStanzaGuard, PassesStanzasWithinTheLimitsAndReducesTheOthers) {
    const InboundStanzaGuard::Limits limits{.maxDepth = 4, .maxBytes = 200};
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"stream level and ordinary stanzas",
         kHeader + " <presence/>\n<message id='1' to='a@b'><body>x &lt; y</body></message> </stream:stream>",
         kHeader + " <presence/>\n<message id='1' to='a@b'><body>x &lt; y</body></message> </stream:stream>"},
        {"exactly as deep as allowed", kHeader + "<message>" + Nested(3) + "</message>",
         kHeader + "<message>" + Nested(3) + "</message>"},
        {"one level deeper", kHeader + "<message id='d'><body>b</body>" + Nested(4) + "</message><presence/>",
         kHeader + "<message id='d'></message><presence/>"},
        {"an IQ keeps its id and type", kHeader + "<iq type='get' id='q'>" + Nested(40) + "</iq>",
         kHeader + "<iq type='get' id='q'></iq>"},
        {"larger than allowed", kHeader + "<message id='big'><body>" + std::string(300, 'x') + "</body></message>",
         kHeader + "<message id='big'></message>"},
        {"a start tag larger than allowed", kHeader + "<message a='" + std::string(300, 'x') + "'><b/></message>",
         kHeader + "<message/>"},
        {"markup and attribute values do not count as elements",
         kHeader + "<message a='>/<b>' b=\"'/>\"><body><![CDATA[<a><a><a><a><a>]]><!-- <a><a><a><a><a> --></body>"
                   "<c/></message>",
         kHeader + "<message a='>/<b>' b=\"'/>\"><body><![CDATA[<a><a><a><a><a>]]><!-- <a><a><a><a><a> --></body>"
                   "<c/></message>"},
        {"self-closing elements at the limit", kHeader + "<message><a><a><a/></a></a></message>",
         kHeader + "<message><a><a><a/></a></a></message>"},
        {"self-closing element beyond the limit", kHeader + "<message><a><a><a><a/></a></a></a></message>",
         kHeader + "<message></message>"},
        {"a new stream after STARTTLS starts over",
         kHeader + "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + kHeader + "<message>" + Nested(3) +
             "</message>",
         kHeader + "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + kHeader + "<message>" + Nested(3) +
             "</message>"},
        {"a stream header of another prefix opens a stream too",
         "<s:stream xmlns='jabber:client' xmlns:s=\"http://etherx.jabber.org/streams\" version='1.0'><message>" +
             Nested(3) + "</message></s:stream>",
         "<s:stream xmlns='jabber:client' xmlns:s=\"http://etherx.jabber.org/streams\" version='1.0'><message>" +
             Nested(3) + "</message></s:stream>"},
        // Inside a stanza, a stream element is an element like any other: it counts as one
        // level and ends nothing. One named "stream:stream", which gloox cannot parse there,
        // is left out with what it holds.
        {"stream elements inside a stanza are content",
         kHeader + "<message><stream xmlns='http://etherx.jabber.org/streams'><s:stream "
                   "xmlns:s='http://etherx.jabber.org/streams'/></stream><x:stream xmlns:x='urn:x'/></message>",
         kHeader + "<message><stream xmlns='http://etherx.jabber.org/streams'><s:stream "
                   "xmlns:s='http://etherx.jabber.org/streams'/></stream><x:stream xmlns:x='urn:x'/></message>"},
        {"and count towards the depth",
         kHeader + "<message><a><stream xmlns='http://etherx.jabber.org/streams'><a><a/></a></stream></a></message>",
         kHeader + "<message></message>"},
        {"a stream header inside a stanza is left out",
         kHeader + "<message><a>" + kStreamOpen + "<stream:stream/></stream:stream><c/></a><stream:stream/>"
                   "<body>x</body></message><presence/>",
         kHeader + "<message><a><c/></a><body>x</body></message><presence/>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Guarded(r.in, limits), r.out);
    }
}

TEST(InboundStanzaGuard, HoldsAStanzaUntilItIsComplete) {
    InboundStanzaGuard guard;
    EXPECT_EQ(guard.Filter(kHeader + " <message><bo"), kHeader + " ");
    EXPECT_EQ(guard.Filter("dy>hi</body>"), "");
    EXPECT_EQ(guard.Filter("</message> "), "<message><body>hi</body></message> ");
    // A "stream" of another namespace at stream level is no new stream: it is held as any
    // top element is, until it ends.
    EXPECT_EQ(guard.Filter("<stream xmlns='urn:x'><a/>"), "");
    EXPECT_EQ(guard.Filter("</stream>"), "<stream xmlns='urn:x'><a/></stream>");
    EXPECT_EQ(guard.Filter("<x:stream xmlns:x='urn:x' xmlns='http://etherx.jabber.org/streams'>"), "");
}

// Whoever can send a stanza can put an element named "stream" into it: a browser Jingle
// library's msid element in a session-initiate, or a copy of a stream header. Each is content
// nobody here knows (RFC 6120 §8.4): the stanza is handled or answered, and the stream stays
// open. gloox gets it whole, but for an element named "stream:stream", left out as gloox's
// parser would end the stream on it. Depth 1 is a child of the stanza.
TEST(InboundStanzaGuard, StreamElementsInsideAStanzaLeaveTheStreamOpen) {
    auto at = [](int depth, const std::string& element) {
        std::string out;
        for (int i = 1; i < depth; ++i) out += "<a xmlns='urn:x'>";
        out += element;
        for (int i = 1; i < depth; ++i) out += "</a>";
        return out;
    };
    const std::string streamsNs = "http://etherx.jabber.org/streams";
    const struct {
        std::string what, element;
        bool passed;  // false: left out
    } elements[] = {
        {"prefixed, streams namespace, empty", "<stream:stream xmlns:stream='" + streamsNs + "'/>", false},
        {"a whole stream header with a stanza in it",
         "<stream:stream xmlns='jabber:client' xmlns:stream='" + streamsNs +
             "' to='zumi.test' version='1.0'><message><body>inner</body></message></stream:stream>",
         false},
        {"stream prefix, another namespace", "<stream:stream xmlns:stream='urn:x'/>", false},
        {"bare, streams namespace", "<stream xmlns='" + streamsNs + "'><features/></stream>", true},
        {"another prefix bound to the streams namespace", "<s:stream xmlns:s='" + streamsNs + "'/>", true},
        {"an msid stream", "<stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' id='s1' track='t1'/>", true},
        {"bare, inherited namespace", "<stream>text</stream>", true},
        {"prefixed, another namespace", "<x:stream xmlns:x='urn:x'><x:stream/></x:stream>", true},
    };
    xmpprig::OfflineHarness harness;
    XMPP::ExtensionRegistry registry(harness.client());
    XMPP::RegisterReceivedExtensions(registry);
    std::vector<std::string> bodies;
    harness.OnMessage([&](const gloox::Message& m) { bodies.push_back(m.body()); });
    int n = 0;
    for (const auto& e : elements) {
        for (int depth = 1; depth <= 5; ++depth) {
            SCOPED_TRACE(e.what + " at depth " + std::to_string(depth));
            const std::string id = std::to_string(++n);
            auto message = [&](const std::string& element) {
                return "<message from='mallory@zumi.test/x' id='" + id + "'><body>" + id + "</body>" +
                       at(depth, element) + "</message>";
            };
            // Whole or without the element, however the bytes are cut.
            EXPECT_EQ(Guarded(kHeader + message(e.element), {}), kHeader + message(e.passed ? e.element : ""));
            bodies.clear();
            harness.FeedRaw(message(e.element));
            EXPECT_EQ(bodies, std::vector<std::string>{id});
            // An IQ get is answered, so gloox read it as the stanza it is.
            harness.TakeSent();
            harness.FeedRaw("<iq type='get' id='q" + id + "' from='mallory@zumi.test/x'><query xmlns='urn:x'>" +
                            at(depth, e.element) + "</query></iq>");
            auto sent = harness.TakeSentTags();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]->findAttribute("id"), "q" + id);
            ASSERT_TRUE(harness.Open());
        }
    }
    EXPECT_EQ(harness.ReducedStanzas(), 0u);
}

TEST(InboundStanzaGuard, ADeepStanzaCostsTheClientLittleAndLeavesTheStreamUsable) {
    zumi_test::LogCapture log;
    xmpprig::OfflineHarness harness;
    XMPP::ExtensionRegistry registry(harness.client());
    XMPP::RegisterReceivedExtensions(registry);
    const std::string pin = "<pin xmlns='urn:x-zumi:pins:0' pin-id='p'/>";
    const auto spent = harness.Feed("<iq type='get' id='deep' from='mallory@zumi.test/x'><query xmlns='urn:x'>" +
                                    Nested(4000, pin) + "</query></iq>");
    ASSERT_TRUE(spent);
    EXPECT_LT(*spent, xmpprig::kRunawayStanza);
    EXPECT_EQ(harness.ReducedStanzas(), 1u);
    EXPECT_TRUE(log.Has("a received iq nested deeper than 64 elements: reduced to its top element"));
    // The empty get still gets gloox's error answer, and the stream goes on.
    auto sent = harness.TakeSentTags();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->findAttribute("type"), "error");
    EXPECT_EQ(sent[0]->findAttribute("id"), "deep");
    EXPECT_TRUE(harness.Open());
    EXPECT_TRUE(harness.Feed("<message from='bob@zumi.test/pc'><body>after</body></message>"));
    EXPECT_EQ(harness.ReducedStanzas(), 1u);
}

}  // namespace

// A stanza error with several application conditions: gloox keeps only the last and never
// frees the earlier ones (the leak check at exit reports them); the client hands it just one,
// the last, and the standard condition and text stay.
TEST(ReceivedStanzaErrors, OnlyTheLastApplicationConditionReachesGloox) {
    xmpprig::OfflineHarness h;
    std::string condition, app;
    std::string text;
    h.OnMessage([&](const gloox::Message& m) {
        if (const gloox::Error* e = m.error()) {
            condition = e->error() == gloox::StanzaErrorItemNotFound ? "item-not-found" : "other";
            app = e->appError() ? e->appError()->name() : "";
            text = e->text();
        }
    });
    ASSERT_TRUE(h.Feed("<message type='error' from='bob@zumi.test/pc' id='m1'><error type='cancel'>"
                       "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><first xmlns='x:a'/>"
                       "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>gone</text><second xmlns='x:b'/>"
                       "<third xmlns='x:c'/></error></message>"));
    EXPECT_EQ("item-not-found", condition);
    EXPECT_EQ("third", app);
    EXPECT_EQ("gone", text);
}
