#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"

#include <gloox/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/Pin.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "support/LogCapture.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using namespace XMPP;

// <probe xmlns='urn:test:probe' mode='…'/>: throws or refuses on demand.
class Probe : public Extension<Probe, 9001> {
public:
    static constexpr const char* kName = "XMPP::Probe";
    static std::string BuildFilter() { return Filter("message", "probe", "urn:test:probe"); }
    explicit Probe(const gloox::Tag* tag = nullptr) {
        if (!tag) return;
        mode_ = tag->findAttribute("mode");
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
    static std::string BuildFilter() { return Filter("message", "call-request", "urn:test:impostor"); }
    explicit Impostor(const gloox::Tag* = nullptr) {}
    gloox::Tag* tag() const override { return nullptr; }
};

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
        std::vector<int> types;
        harness.OnMessage([&](const gloox::Message& m) {
            for (const auto* e : m.extensions()) types.push_back(e->extensionType());
        });
        harness.Feed(xml);
        return types;
    }

    xmpprig::OfflineHarness harness;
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
    EXPECT_FALSE(registry.Register<Impostor>());
    EXPECT_TRUE(log.Has("type 82 is already registered"));
    EXPECT_EQ(TypesOn("<message><call-request xmlns='zumi:call-request:2'/></message>"),
              std::vector<int>{kExtCallRequest});
    EXPECT_TRUE(TypesOn("<message><call-request xmlns='urn:test:impostor'/></message>").empty());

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
    const std::string marker = "<displayed xmlns='urn:xmpp:chat-markers:0' id='m1'/>";
    for (const char* mode : {"throw", "refuse"}) {
        SCOPED_TRACE(mode);
        const auto types =
            TypesOn(std::string("<message><probe xmlns='urn:test:probe' mode='") + mode + "'/>" + marker + "</message>");
        EXPECT_EQ(types, std::vector<int>{kExtChatMarker});
    }
    EXPECT_TRUE(log.Has("XMPP::Probe::newInstance: not attached: bad probe"));
    EXPECT_TRUE(log.Has("XMPP::Probe::newInstance: not attached: refused probe"));
    EXPECT_EQ(TypesOn("<message><probe xmlns='urn:test:probe' mode='ok'/></message>"), std::vector<int>{9001});
}

TEST(ExtensionBase, CloneCopiesTheFieldsAndKeepsTheType) {
    const Reactions original("m1", {"b", "a"});
    std::unique_ptr<gloox::StanzaExtension> copy(original.clone());
    ASSERT_EQ(copy->extensionType(), kExtReactions);
    const auto* reactions = static_cast<const Reactions*>(copy.get());
    EXPECT_EQ(reactions->id(), "m1");
    EXPECT_EQ(reactions->reactions(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(&copy->filterString(), &Reactions::StaticFilter());  // built once, shared
}

TEST(XMPPNamespaces, FiltersAreExplicitPaths) {
    EXPECT_EQ(CallRequest::StaticFilter(), "/message/call-request[@xmlns='zumi:call-request:2']");
    EXPECT_EQ(ChatMarker::StaticFilter(),
              "/message/markable[@xmlns='urn:xmpp:chat-markers:0']|/message/received[@xmlns='urn:xmpp:chat-markers:0']"
              "|/message/displayed[@xmlns='urn:xmpp:chat-markers:0']"
              "|/message/acknowledged[@xmlns='urn:xmpp:chat-markers:0']");
    EXPECT_EQ(Pin::StaticFilter(),
              "/message/event/items/item/pin[@xmlns='urn:x-zumi:pins:0']"
              "|/iq/pubsub/items/item/pin[@xmlns='urn:x-zumi:pins:0']");
}

TEST(XMPPNamespaces, AnnouncedFeaturesFollowTheRuntimeSwitches) {
    auto has = [](const std::vector<std::string>& features, const std::string& f) {
        return std::find(features.begin(), features.end(), f) != features.end();
    };
    const struct {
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
        EXPECT_FALSE(has(features, XMLNS_ZUMI_UNREAD_COUNTER));
        EXPECT_FALSE(has(features, XMLNS_STANZA_ID));
    }
}

}  // namespace
