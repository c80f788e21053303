/*
 * Checks chat markers, message hints and reactions as text, by building each extension and by
 * parsing it out of a message. Markers and hints carry their meaning in the element name, so names
 * and namespaces are tested as values. Reactions are brought into one sorted form without
 * duplicates both when built from a list and when parsed, which makes two equal sets give
 * identical XML.
 */
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;
using xmpprig::ParseExtension;
using xmpprig::Xml;

std::string InMessage(const std::string& element) { return "<message from='bob@zumi.test/pc'>" + element + "</message>"; }

TEST(ChatMarkers, MarkersRoundTripAndOmitAnEmptyId) {
    const struct {
        std::string kind, id, xml;
    } rows[] = {
        {"markable", "", "<markable xmlns='urn:xmpp:chat-markers:0'/>"},
        {"received", "m1", "<received xmlns='urn:xmpp:chat-markers:0' id='m1'/>"},
        {"displayed", "", "<displayed xmlns='urn:xmpp:chat-markers:0'/>"},
        {"acknowledged", " m 2 ", "<acknowledged xmlns='urn:xmpp:chat-markers:0' id=' m 2 '/>"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Xml(ChatMarker(r.kind, r.id)), r.xml);
        auto parsed = ParseExtension<ChatMarker>(InMessage(r.xml));
        ASSERT_TRUE(parsed) << r.xml;
        // The kind is the element's own name, so one class serves all four markers.
        EXPECT_EQ(parsed->kind(), r.kind);
        EXPECT_EQ(parsed->id(), r.id);  // copied as is, blanks included
    }
    // The namespace ends in a version, and another version is not accepted. The next check has the
    // right namespace with a name that is no marker.
    EXPECT_FALSE(ParseExtension<ChatMarker>(InMessage("<displayed xmlns='urn:xmpp:chat-markers:1' id='m'/>")));
    EXPECT_FALSE(ParseExtension<ChatMarker>(InMessage("<seen xmlns='urn:xmpp:chat-markers:0'/>")));
}

TEST(ChatMarkers, HintsAreElementNamesInTheirNamespace) {
    EXPECT_EQ(Xml(MessageHints("store")), "<store xmlns='urn:xmpp:hints'/>");
    for (const char* hint : {"no-permanent-store", "no-store", "no-copy", "store"}) {
        auto parsed = ParseExtension<MessageHints>(InMessage(std::string("<") + hint + " xmlns='urn:xmpp:hints'/>"));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->hint(), hint);
    }
    EXPECT_FALSE(ParseExtension<MessageHints>(InMessage("<store xmlns='urn:xmpp:hints:1'/>")));
}

TEST(Reactions, AreSortedByteWiseWithoutDuplicatesWhicheverWayTheyAreMade) {
    const std::string thumbs = "\xF0\x9F\x91\x8D";  // U+1F44D
    const std::string heart = "\xE2\x9D\xA4";       // U+2764
    const Reactions built("m7", {"b", thumbs, "a", "b", heart, "B"});
    // The order follows the first byte of each text: B is 0x42, a is 0x61, b is 0x62, the heart
    // starts with 0xE2 and the thumb with 0xF0. Capitals therefore come before small letters, and
    // the second b is gone.
    const std::vector<std::string> sorted = {"B", "a", "b", heart, thumbs};
    EXPECT_EQ(built.reactions(), sorted);
    const std::string xml = "<reactions xmlns='urn:xmpp:reactions:0' id='m7'><reaction>B</reaction>"
                            "<reaction>a</reaction><reaction>b</reaction><reaction>" +
                            heart + "</reaction><reaction>" + thumbs + "</reaction></reactions>";
    EXPECT_EQ(Xml(built), xml);

    // Received: empty reactions dropped, other children ignored, duplicates folded.
    auto parsed = ParseExtension<Reactions>(
        InMessage("<reactions xmlns='urn:xmpp:reactions:0' id='m7'><reaction>b</reaction><reaction/>"
                  "<x>z</x><reaction>" + thumbs + "</reaction><reaction>a</reaction><reaction>b</reaction>"
                  "<reaction>" + heart + "</reaction><reaction>B</reaction></reactions>"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id(), "m7");
    EXPECT_EQ(parsed->reactions(), sorted);
    // The stanza had another order, a duplicate and an empty reaction, yet it is written back in
    // the same form as the built one.
    EXPECT_EQ(Xml(*parsed), xml);
}

TEST(Reactions, AnEmptyListWithdrawsEverything) {
    auto parsed = ParseExtension<Reactions>(InMessage("<reactions xmlns='urn:xmpp:reactions:0' id='m9'/>"));
    // No reactions is a valid message and not a parse failure: the id still says which message it
    // concerns.
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->reactions().empty());
    EXPECT_EQ(Xml(*parsed), "<reactions xmlns='urn:xmpp:reactions:0' id='m9'/>");
    // An empty id is left out, not written as an empty attribute.
    EXPECT_EQ(Xml(Reactions("", {})), "<reactions xmlns='urn:xmpp:reactions:0'/>");
}

}  // namespace
