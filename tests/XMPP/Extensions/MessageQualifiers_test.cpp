/*
 * Checks how the small elements that qualify a message are read and written, and which stanza-id
 * of a received message is accepted. The first tests use the extension classes alone, parsing text
 * or comparing the XML they produce. The StanzaIdTrust fixture needs a client, because whole
 * messages must pass through the registered extensions before TrustedStanzaId can look at them.
 * That function takes the message and the entity expected to stamp it, and gives an id only when
 * exactly one stamp names that entity.
 */
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"

#include <gloox/message.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "support/LogCapture.h"
#include "xmpp-rig/OfflineHarness.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;
using xmpprig::ParseExtension;
using xmpprig::Xml;

std::string QualifiersInMessage(const std::string& element) { return "<message from='bob@zumi.test/pc'>" + element + "</message>"; }

TEST(MessagePriority, AlertIntervalNeedsTheWholeTextAndTheExpiryIsStillRead) {
    // The number must fill the whole attribute: "30s" and " 30" give 0, not 30, while a leading
    // sign is fine. 2147483648 is one more than an int32_t can hold and also gives 0.
    const struct {
        const char* text;
        int32_t interval;
    } rows[] = {{"30", 30}, {"+30", 30}, {"-5", -5}, {"30s", 0}, {" 30", 0}, {"", 0}, {"2147483648", 0}};
    for (const auto& r : rows) {
        auto parsed = ParseExtension<MessagePriority>(QualifiersInMessage(
            std::string("<priority xmlns='zumi:message-priority' alert_interval_sec='") + r.text +
            "' expire_at='2026-12-16T01:00:00.000Z'/>"));
        ASSERT_TRUE(parsed) << r.text;
        EXPECT_EQ(parsed->alertIntervalSec(), r.interval) << r.text;
        // A bad interval must not cost the message its expiry, so this holds for each row.
        EXPECT_EQ(parsed->expiry(), "2026-12-16T01:00:00.000Z");
    }
}

TEST(MessageQualifiers, GoldenElements) {
    // Pins the exact text, attribute order included. Empty strings leave their attribute out,
    // whereas an interval of 0 is still written.
    const struct {
        std::string built, xml;
    } rows[] = {
        {Xml(MessagePriority(0, "")), "<priority xmlns='zumi:message-priority' alert_interval_sec='0'/>"},
        {Xml(MessagePriority(20, "2026-12-16T01:00:00.000Z")),
         "<priority xmlns='zumi:message-priority' alert_interval_sec='20' expire_at='2026-12-16T01:00:00.000Z'/>"},
        {Xml(WaitingRoom("", "")), "<waitingRoom xmlns='zumi:message-waitingRoom'/>"},
        {Xml(WaitingRoom("c0ffee", "2026-12-16T01:00:00.000Z")),
         "<waitingRoom xmlns='zumi:message-waitingRoom' callUUID='c0ffee' expireAt='2026-12-16T01:00:00.000Z'/>"},
        {Xml(StanzaId("me@zumi.test", "Vn3xyz")), "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id='Vn3xyz'/>"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.built, r.xml);

    // An element without attributes is still a valid waiting room and must write back without
    // gaining empty ones.
    auto waiting = ParseExtension<WaitingRoom>(QualifiersInMessage("<waitingRoom xmlns='zumi:message-waitingRoom'/>"));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(Xml(*waiting), "<waitingRoom xmlns='zumi:message-waitingRoom'/>");
    auto priority = ParseExtension<MessagePriority>(QualifiersInMessage(rows[1].xml));
    ASSERT_TRUE(priority);
    EXPECT_EQ(Xml(*priority), rows[1].xml);
}

class StanzaIdTrust : public ::testing::Test {
protected:
    // gloox builds extensions only for registered prototypes, so this has to happen before a
    // message is fed.
    StanzaIdTrust() { RegisterReceivedExtensions(registry); }

    // The trusted id of one received message, and how many stanza-ids it carried.
    std::pair<std::optional<std::string>, int> Receive(const std::string& xml, const gloox::JID& stampedBy) {
        std::optional<std::string> trusted;
        int count = 0;
        // The handler runs inside Feed, so the locals it captures by reference are filled in
        // before the return below reads them.
        harness.OnMessage([&](const gloox::Message& m) {
            // The comparison yields a bool, which adds 1 for each stanza-id and 0 for any other
            // extension.
            for (const auto* e : m.extensions()) count += e->extensionType() == kExtStanzaId;
            trusted = TrustedStanzaId(m, stampedBy);
        });
        harness.Feed(xml);
        return {trusted, count};
    }

    xmpprig::OfflineHarness harness;  // me@zumi.test/desk
    ExtensionRegistry registry{harness.client()};
};

TEST_F(StanzaIdTrust, OnlyTheOwnAccountOrTheRoomIsTrusted) {
    const gloox::JID own = harness.self();
    // Carries a nick on purpose: the room stamps with its bare address, so the resource must be
    // dropped before comparing, just as for the own full JID above.
    const gloox::JID room("room1@conference.zumi.test/nick");
    const struct {
        const char* name;
        std::string stanzaIds;
        gloox::JID stampedBy;
        std::optional<std::string> trusted;
    } rows[] = {
        {"own bare JID, a non-numeric archive id", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id='Vn3-x_1'/>",
         own, "Vn3-x_1"},
        {"the server", "<stanza-id xmlns='urn:xmpp:sid:0' by='zumi.test' id='f1'/>", own, std::nullopt},
        {"another user", "<stanza-id xmlns='urn:xmpp:sid:0' by='mallory@zumi.test' id='f2'/>", own, std::nullopt},
        {"own full JID", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test/desk' id='f3'/>", own, std::nullopt},
        {"no by", "<stanza-id xmlns='urn:xmpp:sid:0' id='f4'/>", own, std::nullopt},
        {"empty id", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id=''/>", own, std::nullopt},
        {"case of the domain", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@ZUMI.test' id='c1'/>", own, "c1"},
        {"a forged one first, then the server's",
         "<stanza-id xmlns='urn:xmpp:sid:0' by='mallory@zumi.test' id='f5'/>"
         "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id='real'/>",
         own, "real"},
        {"two stamps claim the account: neither is trusted",
         "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id='forged'/>"
         "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id='real'/>",
         own, std::nullopt},
        {"an entity that does not stamp", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id='e1'/>",
         gloox::JID(), std::nullopt},
        {"a room message stamped by the room",
         "<stanza-id xmlns='urn:xmpp:sid:0' by='room1@conference.zumi.test' id='r1'/>", room, "r1"},
        {"a room message stamped by the account", "<stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id='r2'/>",
         room, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Receive("<message from='bob@zumi.test/pc' type='chat'><body>hi</body>" + r.stanzaIds + "</message>",
                          r.stampedBy)
                      .first,
                  r.trusted);
    }
}

TEST_F(StanzaIdTrust, EveryDirectChildIsParsedAndANestedOneIsNot) {
    auto [trusted, count] = Receive(
        "<message from='bob@zumi.test/pc'><stanza-id xmlns='urn:xmpp:sid:0' by='a@zumi.test' id='1'/>"
        "<stanza-id xmlns='urn:xmpp:sid:0' by='b@zumi.test' id='2'/></message>",
        harness.self());
    // Both siblings must arrive as extensions of their own; if only the first were parsed, a
    // forged stamp placed in front could hide the real one.
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(trusted);
    auto nested = Receive(
        "<message from='bob@zumi.test/pc'><x><stanza-id xmlns='urn:xmpp:sid:0' by='me@zumi.test' id='n'/></x></message>",
        harness.self());
    // The nested element names the own account, so it would be accepted if the parser looked
    // deeper than the message's direct children.
    EXPECT_EQ(nested.second, 0);
    EXPECT_FALSE(nested.first);
}

TEST_F(StanzaIdTrust, AnIgnoredStanzaIdIsLoggedOnceNeverAsserted) {
    zumi_test::LogCapture log;
    for (int i = 0; i < 3; ++i)
        Receive("<message from='mallory@zumi.test/x'><stanza-id xmlns='urn:xmpp:sid:0' by='zumi.test' id='x'/></message>",
                harness.self());
    // An upper bound and not an equality, since an earlier test in the same process may already
    // have used up the single log entry, leaving 0 here.
    EXPECT_LE(log.Count("ignored a stanza-id"), 1u);  // once for the whole process
    EXPECT_FALSE(log.Has("ASSERT"));
}

}  // namespace
