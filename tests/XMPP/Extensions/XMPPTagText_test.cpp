/*
 * Checks how a tag's namespace is found through its ancestors and how text is made legal for XML
 * before gloox gets it. The namespace test resolves tags of one parsed message. The text tests
 * compare the sanitised string and the number of replacements, then hand the result to real gloox
 * tags to show that they accept it. The last test checks that a replacement is logged without the
 * text itself.
 */
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

#include <gloox/tag.h>
#include <gtest/gtest.h>

#include <string>

#include "support/LogCapture.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;

TEST(XMPPTagText, OwnOrInheritedNamespace) {
    auto root = xmpprig::ParseXml(
        "<message xmlns='jabber:client'>"
        "<event xmlns='urn:a'><items><item/></items></event>"
        "<p:x xmlns:p='urn:p'><y/><p:z/></p:x>"
        "<plain/>"
        "</message>");
    ASSERT_TRUE(root);
    const gloox::Tag* event = root->findChild("event");
    const gloox::Tag* item = event->findChild("items")->findChild("item");
    const gloox::Tag* prefixed = root->findChild("x");
    // Stops the test here, since the lines below dereference this pointer.
    ASSERT_TRUE(prefixed);
    EXPECT_EQ(OwnOrInheritedNamespace(*event), "urn:a");
    EXPECT_EQ(item->xmlns(), "");  // why the helper exists
    // Neither item nor its parent declares a namespace, so the answer comes from event, two levels
    // up.
    EXPECT_EQ(OwnOrInheritedNamespace(*item), "urn:a");
    EXPECT_EQ(OwnOrInheritedNamespace(*prefixed), "urn:p");
    // An unprefixed child of a prefixed element is in the default namespace, not the prefix's.
    EXPECT_EQ(OwnOrInheritedNamespace(*prefixed->findChild("y")), "jabber:client");
    // The prefix p is declared on x, the parent, so z has to be resolved through it.
    EXPECT_EQ(OwnOrInheritedNamespace(*prefixed->findChild("z")), "urn:p");
    EXPECT_EQ(OwnOrInheritedNamespace(*root->findChild("plain")), "jabber:client");
}

// Builds n copies of U+FFFD in UTF-8. The rows expect one for each illegal byte, so the three
// bytes of a surrogate become three characters.
std::string Fffd(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
    return out;
}

TEST(XMPPTagText, SanitizedTextIsWhatGlooxWrites) {
    const struct {
        std::string in;
        std::string out;
        size_t replaced;
    } rows[] = {
        {"plain text", "plain text", 0},
        {"tab\tline\nreturn\r", "tab\tline\nreturn\r", 0},
        {"caf\xC3\xA9 \xF0\x9F\x91\x8D", "caf\xC3\xA9 \xF0\x9F\x91\x8D", 0},  // é and a thumbs-up
        {std::string("a\0b", 3), "a" + Fffd(1) + "b", 1},                        // NUL
        {"bell\x07", "bell" + Fffd(1), 1},                                        // control character
        {"\xC0\xAF", Fffd(2), 2},                                                 // overlong "/"
        {"\xED\xA0\x80", Fffd(3), 3},                                             // UTF-16 surrogate
        {"\xEF\xBF\xBF", Fffd(3), 3},                                             // U+FFFF
        {"cut \xE2\x82", "cut " + Fffd(2), 2},                                     // truncated sequence
        {"\xF5\x80\x80\x80", Fffd(4), 4},                                         // beyond U+10FFFF
    };
    for (const auto& r : rows) {
        // No row expects 99, so a call that leaves the count unset fails even where 0 is expected.
        size_t replaced = 99;
        const std::string out = SanitizeXmlText(r.in, &replaced);
        EXPECT_EQ(out, r.out) << r.in;
        EXPECT_EQ(replaced, r.replaced) << r.in;
        // gloox keeps the sanitised text as character data and as an attribute.
        gloox::Tag body("body");
        EXPECT_TRUE(body.setCData(out)) << r.in;
        EXPECT_TRUE(body.addAttribute("a", out)) << r.in;
    }
    // ... where it silently drops the original.
    gloox::Tag body("body");
    // The bell character makes setCData return false, which is why text has to be sanitised first.
    EXPECT_FALSE(body.setCData("bell\x07"));
}

TEST(XMPPTagText, OutgoingTextLogsThatItChangedButNotTheText) {
    zumi_test::LogCapture log;
    EXPECT_EQ(SanitizeOutgoingText("secret\x01", "chat body"), "secret\xEF\xBF\xBD");
    EXPECT_TRUE(log.Has("replaced 1 XML-illegal characters in outgoing chat body"));
    // The message may carry the count and the label, but not the user's words.
    EXPECT_FALSE(log.Has("secret"));
    EXPECT_EQ(SanitizeOutgoingText("fine", "chat body"), "fine");
    // The count is still 1 after the second call, so unchanged text logs nothing.
    EXPECT_EQ(log.Count("XML-illegal"), 1u);
}

}  // namespace
