/*
 * Checks the registry that ties stanza extensions to a gloox client: which types it takes or
 * refuses, which it matches itself, and that the outcome equals gloox's own matching. Small
 * extension classes supply the awkward cases, such as a parser that throws or a type number used
 * twice. Stanzas are fed in as text through an offline harness, and a handler set beforehand notes
 * what was attached. The largest test feeds the same stanzas to two clients, one behind the
 * registry and one plain, and compares the lists. The last tests check cloning, filter strings and
 * announced features.
 */
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"

#include <gloox/carbons.h>
#include <gloox/delayeddelivery.h>
#include <gloox/forward.h>
#include <gloox/message.h>
#include <gloox/presence.h>
#include <gloox/xhtmlim.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchiveExtensions.h"
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/Pin.h"
#include "ApplicationLayer/XMPP/Extensions/PinItems.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Extensions/RosterQuery.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using namespace XMPP;

// <probe xmlns='urn:test:probe' mode='…'/>: throws or refuses on demand.
class Probe : public Extension<Probe, 9001> {
public:
    static constexpr const char* kName = "XMPP::Probe";
    static std::string BuildFilter() { return Filter("message", "probe", "urn:test:probe"); }
    explicit Probe(const gloox::Tag* tag = nullptr) {
        // Built without an element this is the prototype that gets registered, and mode_ stays
        // empty.
        if (!tag) return;
        mode_ = tag->findAttribute("mode");
        // Two ways for a parser to give up: an exception of its own, and Reject. Both must end
        // with nothing attached and the reason in the log.
        if (mode_ == "throw") throw std::runtime_error("bad probe");
        if (mode_ == "refuse") Reject("refused probe");
    }
    gloox::Tag* tag() const override { return NewElement("probe", "urn:test:probe"); }
    const std::string& mode() const { return mode_; }

private:
    std::string mode_;
};

// Claims the type number of the call request, with a filter of its own.
class Impostor : public Extension<Impostor, kExtCallRequest> {
public:
    static constexpr const char* kName = "XMPP::Impostor";
    // The element name is that of CallRequest but the namespace differs, so a test can tell which
    // of the two prototypes a stanza reached.
    static std::string BuildFilter() { return Filter("message", "call-request", "urn:test:impostor"); }
    explicit Impostor(const gloox::Tag* = nullptr) {}
    gloox::Tag* tag() const override { return nullptr; }
};

// Exists to be refused: its filter begins with //, which would find a pin at any depth.
class AnyDepth : public Extension<AnyDepth, 9002> {
public:
    static constexpr const char* kName = "XMPP::AnyDepth";
    static std::string BuildFilter() { return "//pin[@xmlns='" + XMLNS_ZUMI_PINS + "']"; }
    explicit AnyDepth(const gloox::Tag* = nullptr) {}
    gloox::Tag* tag() const override { return nullptr; }
};

// A namespace with "//" in it, and a "//" step after one.
template <int Type>
class UrlNamespace : public Extension<UrlNamespace<Type>, Type> {
public:
    static constexpr const char* kName = "XMPP::UrlNamespace";
    static std::string BuildFilter() {
        // The // in this step belongs to the URL inside the quotes. Type 9003 uses the step alone
        // and must be accepted; 9004 adds //event, a real any-depth step after the quoted one, and
        // must be refused. A check that took every // for a step would fail the first, and one
        // that gave up at the quoted URL would fail the second.
        const std::string step = Filter("message", "event", "http://jabber.org/protocol/pubsub#event");
        return Type == 9003 ? step : FilterUnion({step, "//event"});
    }
    explicit UrlNamespace(const gloox::Tag* = nullptr) {}
    gloox::Tag* tag() const override { return nullptr; }
};

class Registry : public ::testing::Test {
protected:
    // The type numbers of every extension found on the next message fed.
    std::vector<int> TypesOn(const std::string& xml) {
        // Feed has to deliver the message before it returns, since the list is returned right
        // after. An empty list means that no extension was attached, or that no message was
        // delivered at all.
        std::vector<int> types;
        harness.OnMessage([&](const gloox::Message& m) {
            for (const auto* e : m.extensions()) types.push_back(e->extensionType());
        });
        harness.Feed(xml);
        return types;
    }

    xmpprig::OfflineHarness harness;
    // Works on the harness's client, so it is declared after the harness and destroyed before it.
    ExtensionRegistry registry{harness.client()};
};

TEST_F(Registry, RegistersEveryReceivedExtensionOnce) {
    RegisterReceivedExtensions(registry);
    for (int type : {kExtStanzaId, kExtCallRequestLegacy, kExtCallRequest, kExtCallRequestEnd, kExtCallResponse,
                     kExtCallReject, kExtChatMarker, kExtReactions, kExtJsonMessage, kExtPin, kExtMessagePriority, kExtWaitingRoom,
                     kExtPresenceAdditions})
        EXPECT_TRUE(registry.Has(type)) << type;
    EXPECT_FALSE(registry.Has(kExtMessageHints));  // only ever sent
}

TEST_F(Registry, RefusesADuplicateTypeNumberAndKeepsTheFirstPrototype) {
    zumi_test::LogCapture log;
    ASSERT_TRUE(registry.Register<CallRequest>());
    // Impostor carries the number of CallRequest, 82. The refusal must leave CallRequest working,
    // and the two stanzas show it: the first still finds its type, while the impostor's namespace
    // finds nothing.
    EXPECT_FALSE(registry.Register<Impostor>());
    EXPECT_TRUE(log.Has("type 82 is already registered"));
    EXPECT_EQ(TypesOn("<message><call-request xmlns='zumi:call-request:2'/></message>"),
              std::vector<int>{kExtCallRequest});
    EXPECT_TRUE(TypesOn("<message><call-request xmlns='urn:test:impostor'/></message>").empty());

    // Removal works once; the second call finds nothing and returns false. Afterwards the number
    // is free, and even Impostor can take it.
    EXPECT_TRUE(registry.Remove(kExtCallRequest));
    EXPECT_FALSE(registry.Remove(kExtCallRequest));
    EXPECT_TRUE(TypesOn("<message><call-request xmlns='zumi:call-request:2'/></message>").empty());
    EXPECT_TRUE(registry.Register<Impostor>());
}

TEST_F(Registry, RefusesAFilterThatMatchesAtAnyDepth) {
    EXPECT_FALSE(registry.Register<AnyDepth>());
    EXPECT_FALSE(registry.Has(9002));
    EXPECT_TRUE(registry.Register<UrlNamespace<9003>>());
    EXPECT_FALSE(registry.Register<UrlNamespace<9004>>());
    EXPECT_TRUE(registry.Register<PushReg>());  // "//" inside a namespace URL is no path step
}

TEST_F(Registry, AParserThatThrowsOrRefusesAttachesNothingAndTheStanzaStillArrives) {
    zumi_test::LogCapture log;
    ASSERT_TRUE(registry.Register<Probe>());
    ASSERT_TRUE(registry.Register<ChatMarker>());
    // The marker stands after the failing probe in the same message, so finding it shows that one
    // failed parser does not cost the stanza its other extensions.
    const std::string marker = "<displayed xmlns='urn:xmpp:chat-markers:0' id='m1'/>";
    for (const char* mode : {"throw", "refuse"}) {
        SCOPED_TRACE(mode);
        const auto types =
            TypesOn(std::string("<message><probe xmlns='urn:test:probe' mode='") + mode + "'/>" + marker + "</message>");
        EXPECT_EQ(types, std::vector<int>{kExtChatMarker});
    }
    EXPECT_TRUE(log.Has("XMPP::Probe::newInstance: not attached: bad probe"));
    EXPECT_TRUE(log.Has("XMPP::Probe::newInstance: not attached: refused probe"));
    // With another mode the same prototype attaches, so the earlier failures have not taken it out
    // of use.
    EXPECT_EQ(TypesOn("<message><probe xmlns='urn:test:probe' mode='ok'/></message>"), std::vector<int>{9001});
}

// Test elements for the edges of the routed match: a child named without a namespace, a
// union of two children, and a second claim on one of them. Each keeps the XML it was read from.
class Recorded {
public:
    // A base without template parameters, so that Carried can ask any extension by dynamic_cast
    // whether it kept its source.
    virtual ~Recorded() = default;
    virtual const std::string& xml() const = 0;
};
// Does the recording for its subclasses, which add just a name and a filter. Self is the subclass,
// passed on to Extension.
template <class Self, int Type>
class Recording : public Extension<Self, Type>, public Recorded {
public:
    explicit Recording(const gloox::Tag* tag = nullptr) : xml_(tag ? tag->xml() : "") {}
    gloox::Tag* tag() const override { return nullptr; }
    const std::string& xml() const override { return xml_; }

private:
    std::string xml_;
};
class AnyNamespace : public Recording<AnyNamespace, 9010> {
public:
    static constexpr const char* kName = "XMPP::AnyNamespace";
    // A path without a namespace condition, to see that the registry treats such a name as gloox
    // does.
    static std::string BuildFilter() { return "/message/plain"; }
    using Recording::Recording;
};
class TwoChildren : public Recording<TwoChildren, 9011> {
public:
    static constexpr const char* kName = "XMPP::TwoChildren";
    // The two halves belong to different stanzas, first under a message and second under a
    // presence, and each must match below its own stanza only.
    static std::string BuildFilter() {
        return FilterUnion({Filter("message", "first", "urn:test:two"), Filter("presence", "second", "urn:test:two")});
    }
    using Recording::Recording;
};
class SameChild : public Recording<SameChild, 9012> {
public:
    static constexpr const char* kName = "XMPP::SameChild";
    // Asks for the same child as the first half of TwoChildren, and is registered after it.
    static std::string BuildFilter() { return Filter("message", "first", "urn:test:two"); }
    using Recording::Recording;
};

// What a stanza carried: each extension's type and the element it was read from (or what it
// writes back), in a stable order.
std::vector<std::pair<int, std::string>> Carried(const gloox::Stanza& stanza) {
    // Extensions are compared as pairs of type and XML. Recording classes give the element they
    // were read from, because their tag() returns null; the others are written out again.
    std::vector<std::pair<int, std::string>> out;
    for (const gloox::StanzaExtension* e : stanza.extensions()) {
        std::string text;
        if (const auto* recorded = dynamic_cast<const Recorded*>(e)) text = recorded->xml();
        else if (std::unique_ptr<gloox::Tag> tag(e->tag()); tag) text = tag->xml();
        out.emplace_back(e->extensionType(), text);
    }
    // The registry and gloox may attach in different orders, so the order is taken out of the
    // comparison. Repeated entries stay, so one attached twice still shows.
    std::sort(out.begin(), out.end());
    return out;
}

// The registry matches the prototypes whose filters name a stanza's children itself; the
// extensions it attaches must be those gloox's own matching attaches, on every stanza of the
// corpus and on the edges of the match (namespace absent, wrong or declared on a prefix, the
// child deeper down, twice over, under another stanza, claimed by two prototypes).
TEST(RegistryRouting, AttachesWhatGlooxOwnMatchingAttaches) {
    using Make = std::function<std::unique_ptr<gloox::StanzaExtension>()>;
    // Factories rather than objects, because each of the two clients has to get its own instance
    // of every prototype.
    const std::vector<Make> prototypes = {
        [] { return std::make_unique<StanzaId>(); },
        [] { return std::make_unique<CallRequestLegacy>(); },
        [] { return std::make_unique<CallRequest>(); },
        [] { return std::make_unique<CallRequestEnd>(); },
        [] { return std::make_unique<CallResponse>(); },
        [] { return std::make_unique<CallReject>(); },
        [] { return std::make_unique<ChatMarker>(); },
        [] { return std::make_unique<Reactions>(); },
        [] { return std::make_unique<JitsiJsonMessage>(); },
        [] { return std::make_unique<Pin>(); },
        [] { return std::make_unique<PinItems>(); },
        [] { return std::make_unique<MessagePriority>(); },
        [] { return std::make_unique<WaitingRoom>(); },
        [] { return std::make_unique<PresenceAdditions>(); },
        [] { return std::make_unique<MsgArchiveMessageResult>(); },
        [] { return std::make_unique<RosterQuery>(); },
        [] { return std::make_unique<EntityTimeStanza>(); },
        [] { return std::make_unique<gloox::XHtmlIM>(); },
        [] { return std::make_unique<gloox::DelayedDelivery>(); },
        [] { return std::make_unique<gloox::Forward>(); },
        [] { return std::make_unique<gloox::Carbons>(); },
        [] { return std::make_unique<AnyNamespace>(); },
        [] { return std::make_unique<TwoChildren>(); },
        [] { return std::make_unique<SameChild>(); },
    };
    xmpprig::OfflineHarness routed;
    ExtensionRegistry registry(routed.client());
    xmpprig::OfflineHarness reference;
    for (const Make& make : prototypes) {
        ASSERT_TRUE(registry.Register(make()));
        // gloox takes over the prototype and deletes it, hence release().
        reference.client().registerStanzaExtension(make().release());
    }
    // The common ones are matched by the registry; a child claimed twice goes to gloox.
    for (int type : std::vector<int>{kExtStanzaId, kExtChatMarker, kExtMessagePriority, 9010, 9011})
        EXPECT_TRUE(registry.Routes(type)) << type;
    // SameChild wants a child that TwoChildren already claims, so it is left to gloox while
    // TwoChildren stays routed.
    EXPECT_FALSE(registry.Routes(9012));
    EXPECT_FALSE(registry.Routes(kExtPin));  // below the children
    EXPECT_FALSE(registry.Routes(kExtPresenceAdditions));  // the stanza itself
    // gloox's own readers of errors, capabilities and versions, taken over from it.
    for (int type : {gloox::ExtError, gloox::ExtCaps, gloox::ExtVersion}) EXPECT_TRUE(registry.Routes(type)) << type;

    // The edges message holds first in several forms: twice with the right namespace, once with a
    // wrong one, once with a prefix, and once inside wrap. It also holds second, which the filter
    // asks for under a presence and not under a message.
    std::vector<std::pair<std::string, std::string>> stanzas = {
        {"chat", "<message type='chat' from='bob@zumi.test/pc' id='c1'><body>hi</body>"
                 "<markable xmlns='urn:xmpp:chat-markers:0'/><stanza-id xmlns='urn:xmpp:sid:0' id='1' by='me@zumi.test'/>"
                 "<delay xmlns='urn:xmpp:delay' stamp='2024-01-01T00:00:00Z'/></message>"},
        {"edges", "<message from='bob@zumi.test/pc'><plain/><plain xmlns='urn:any'>x</plain>"
                  "<first xmlns='urn:test:two'>1</first><first xmlns='urn:test:other'/>"
                  "<t:first xmlns:t='urn:test:two'/><wrap><first xmlns='urn:test:two'/><plain/></wrap>"
                  "<second xmlns='urn:test:two'/><first xmlns='urn:test:two'>2</first></message>"},
        {"presence", "<presence from='bob@zumi.test/pc'><second xmlns='urn:test:two'/><first xmlns='urn:test:two'/>"
                     "<delay xmlns='urn:xmpp:delay' stamp='2024-01-01T00:00:00Z'/></presence>"},
        {"errors", "<message type='error' from='bob@zumi.test/pc' id='e1'><body>hi</body>"
                   "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                   "<error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>"},
        {"presence error", "<presence type='error' from='bob@zumi.test/pc'><error type='auth'>"
                           "<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>"},
        {"capabilities", "<presence from='bob@zumi.test/pc'><c xmlns='http://jabber.org/protocol/caps' "
                         "hash='sha-1' node='https://zumi.test' ver='abc='/><c xmlns='urn:test:not-caps'/>"
                         "<wrap><c xmlns='http://jabber.org/protocol/caps' node='deeper' ver='x'/></wrap></presence>"},
    };
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ZUMI_TEST_DATA_DIR) / "stanzas"))
        stanzas.emplace_back(entry.path().filename().string(), zumi_test::ReadFile(entry.path()));
    size_t compared = 0;
    for (const auto& [name, xml] : stanzas) {
        SCOPED_TRACE(name);
        std::vector<std::pair<int, std::string>> got, want;
        // Goes up once per harness, so 2 means that both delivered the stanza to a message or
        // presence handler. An IQ reaches neither and leaves two empty lists, which compare equal.
        int seen = 0;
        // Set again for each stanza, because the handlers refer to this round's lists and counter.
        routed.OnMessage([&](const gloox::Message& m) { got = Carried(m), ++seen; });
        routed.OnPresence([&](const gloox::Presence& p) { got = Carried(p), ++seen; });
        reference.OnMessage([&](const gloox::Message& m) { want = Carried(m), ++seen; });
        reference.OnPresence([&](const gloox::Presence& p) { want = Carried(p), ++seen; });
        routed.Feed(xml);
        reference.Feed(xml);
        EXPECT_EQ(got, want);
        // Counts just the stanzas on which gloox attached something, as two equal empty lists
        // prove little.
        if (seen == 2 && !want.empty()) ++compared;
    }
    // Six stanzas are written out above, so even if all of them count, at least two more must come
    // from the corpus.
    EXPECT_GE(compared, 8u);  // the corpus's messages and presences, not its IQs
}

TEST(ExtensionBase, CloneCopiesTheFieldsAndKeepsTheType) {
    // The reactions go in as b, a and are read from the copy as a, b, since the list is kept
    // sorted.
    const Reactions original("m1", {"b", "a"});
    std::unique_ptr<gloox::StanzaExtension> copy(original.clone());
    ASSERT_EQ(copy->extensionType(), kExtReactions);
    const auto* reactions = static_cast<const Reactions*>(copy.get());
    EXPECT_EQ(reactions->id(), "m1");
    EXPECT_EQ(reactions->reactions(), (std::vector<std::string>{"a", "b"}));
    // The addresses are compared, not the text, so a clone with an equal string of its own would
    // fail.
    EXPECT_EQ(&copy->filterString(), &Reactions::StaticFilter());  // built once, shared
}

TEST(XMPPNamespaces, FiltersAreExplicitPaths) {
    EXPECT_EQ(CallRequest::StaticFilter(), "/message/call-request[@xmlns='zumi:call-request:2']");
    EXPECT_EQ(ChatMarker::StaticFilter(),
              "/message/markable[@xmlns='urn:xmpp:chat-markers:0']|/message/received[@xmlns='urn:xmpp:chat-markers:0']"
              "|/message/displayed[@xmlns='urn:xmpp:chat-markers:0']"
              "|/message/acknowledged[@xmlns='urn:xmpp:chat-markers:0']");
    // A pin sits several steps below its stanza, in a message or an IQ. It is no direct child,
    // which is why the registry leaves this type to gloox's own matching.
    EXPECT_EQ(Pin::StaticFilter(),
              "/message/event/items/item/pin[@xmlns='urn:x-zumi:pins:0']"
              "|/iq/pubsub/items/item/pin[@xmlns='urn:x-zumi:pins:0']");
}

TEST(XMPPNamespaces, AnnouncedFeaturesFollowTheRuntimeSwitches) {
    auto has = [](const std::vector<std::string>& features, const std::string& f) {
        return std::find(features.begin(), features.end(), f) != features.end();
    };
    const struct {
        // The first switch takes the WebRTC feature away, the second takes Unified Plan away, and
        // the third adds SSRC rewriting. With none set, the first two features are announced and
        // the third is not.
        FeatureSwitches switches;
        bool webrtc, unifiedPlan, ssrcRewriting;
    } rows[] = {
        {{false, false, false}, true, true, false},
        {{true, false, false}, false, true, false},
        {{false, true, false}, true, false, false},
        {{false, false, true}, true, true, true},
    };
    for (const auto& r : rows) {
        const auto features = AnnouncedFeatures(r.switches);
        EXPECT_EQ(has(features, XMLNS_ZUMI_P2P_WEBRTC), r.webrtc);
        EXPECT_EQ(has(features, XMLNS_ZUMI_P2P_WEBRTC_UNIFIED_PLAN), r.unifiedPlan);
        EXPECT_EQ(has(features, "http://jitsi.org/ssrc-rewriting-1"), r.ssrcRewriting);
        for (const std::string* always : {&XMLNS_ZUMI_CALL_REQUEST, &XMLNS_ZUMI_CALL_REQUEST_2, &XMLNS_CHAT_MARKERS,
                                          &XMLNS_REACTIONS, &XMLNS_ZUMI_PINS, &XMLNS_JINGLE_DTLS, &XMLNS_EXTDISCO})
            EXPECT_TRUE(has(features, *always)) << *always;
        // These two must stay out of the announcement under each of the four switch settings.
        EXPECT_FALSE(has(features, XMLNS_ZUMI_UNREAD_COUNTER));
        EXPECT_FALSE(has(features, XMLNS_STANZA_ID));
    }
}

}  // namespace
