/*
 * Checks that a pin survives the way to XML and back, and which elements are taken for a pin at
 * all. Pin::fromTag judges a single tag by its name and resolved namespace, while the registered
 * prototype also decides where in a stanza a pin may stand.
 */
#include "ApplicationLayer/XMPP/Extensions/Pin.h"

#include <gtest/gtest.h>

#include <string>

#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;
using xmpprig::ParseXml;
using xmpprig::Xml;

// The attributes stand in the order in which Pin writes them, so the same text serves as input and
// as expected output. The blanks around msg-at would reveal any trimming.
const char* kFull =
    "<pin xmlns='urn:x-zumi:pins:0' pin-id='p1' msg-id='m1' pinned-by='alice' pinned-at='2026-12-16T00:30:05.123Z' "
    "msg-at=' 2026-12-15 ' msg-sender='bob' msg-type='image' msg-preview='look' msg-thumb='thumb://1'/>";

TEST(Pin, WritesTheAttributesInOrderAndReadsThemBackUnchanged) {
    const Pin pin("p1", "m1", "alice", "2026-12-16T00:30:05.123Z", " 2026-12-15 ", "bob", Pin::MessageType::Image,
                  "look", "thumb://1");
    EXPECT_EQ(Xml(pin), kFull);
    auto tag = ParseXml(kFull);
    auto parsed = Pin::fromTag(tag.get());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->messageAt(), " 2026-12-15 ");  // times and ids are copied, blanks included
    EXPECT_EQ(parsed->messageType(), Pin::MessageType::Image);
    EXPECT_EQ(Xml(*parsed), kFull);
}

TEST(Pin, KindIsReadWithoutCaseAndUnknownIsNotWritten) {
    const struct {
        const char* text;
        Pin::MessageType kind;
    } rows[] = {{"IMAGE", Pin::MessageType::Image}, {"Image", Pin::MessageType::Image},
                {"TeXt", Pin::MessageType::Text},   {"file", Pin::MessageType::File},
                {"video", Pin::MessageType::Unknown}, {"", Pin::MessageType::Unknown}};
    // An unknown or empty kind does not make the pin invalid: it is still returned, with only its
    // kind set to Unknown.
    for (const auto& r : rows) {
        auto tag = ParseXml(std::string("<pin xmlns='urn:x-zumi:pins:0' msg-type='") + r.text + "'/>");
        auto pin = Pin::fromTag(tag.get());
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->messageType(), r.kind) << r.text;
    }
    EXPECT_EQ(Xml(Pin("", "", "", "", "", "", Pin::MessageType::Unknown, "", "")), "<pin xmlns='urn:x-zumi:pins:0'/>");
    // Unlike Unknown, which leaves msg-type out, a value cast from 7 is written as 'unknown'.
    EXPECT_EQ(Xml(Pin("", "", "", "", "", "", static_cast<Pin::MessageType>(7), "", "")),
              "<pin xmlns='urn:x-zumi:pins:0' msg-type='unknown'/>");
}

TEST(Pin, FromTagTakesOnlyAPinElementInThePinsNamespace) {
    EXPECT_FALSE(Pin::fromTag(nullptr));
    // The temporary tag lives until the end of the full expression, so the raw pointer stays valid
    // for the call.
    EXPECT_FALSE(Pin::fromTag(ParseXml("<pin xmlns='urn:x-zumi:pins:1' pin-id='p'/>").get()));
    EXPECT_FALSE(Pin::fromTag(ParseXml("<pinned xmlns='urn:x-zumi:pins:0' pin-id='p'/>").get()));
    EXPECT_FALSE(Pin::fromTag(ParseXml("<pin pin-id='p'/>").get()));
    // The namespace counts after its prefix is resolved.
    auto prefixed = ParseXml("<z:pin xmlns:z='urn:x-zumi:pins:0' pin-id='p1'/>");
    auto fromPrefixed = Pin::fromTag(prefixed.get());
    ASSERT_TRUE(fromPrefixed);
    EXPECT_EQ(fromPrefixed->pinId(), "p1");
    // An item payload that inherits the namespace is a pin all the same.
    auto item = ParseXml("<item xmlns='urn:x-zumi:pins:0'><pin pin-id='p2'/></item>");
    // The pin element has no xmlns of its own and is owned by the item, which must stay alive
    // while the pointer is used.
    auto pin = Pin::fromTag(item->findChild("pin"));
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->pinId(), "p2");
}

TEST(Pin, ThePrototypeMatchesPubSubPayloadsOnlyAtTheirExplicitPaths) {
    const std::string pin = "<pin xmlns='urn:x-zumi:pins:0' pin-id='p3'/>";
    // The path runs message, event, items, item, pin; the iq below uses pubsub in place of event.
    auto event = xmpprig::ParseExtension<Pin>(
        "<message from='pubsub.zumi.test'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
        "<items node='pins/room1'><item id='p3'>" + pin + "</item></items></event></message>");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->pinId(), "p3");
    EXPECT_TRUE(xmpprig::ParseExtension<Pin>("<iq type='result'><pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                                             "<items node='pins/room1'><item id='p3'>" + pin +
                                             "</item></items></pubsub></iq>"));
    // Here fromTag would accept the element itself; it is the position directly under the message
    // that does not match. The next line shows that the prototype does not search at arbitrary
    // depth either.
    EXPECT_FALSE(xmpprig::ParseExtension<Pin>("<message>" + pin + "</message>"));
    EXPECT_FALSE(xmpprig::ParseExtension<Pin>("<message><a><b><c><d>" + pin + "</d></c></b></a></message>"));
}

}  // namespace
