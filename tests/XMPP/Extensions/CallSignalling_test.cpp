/*
 * Checks the call-signalling extensions as text, without a client or handlers. The golden table
 * compares the XML built from fields with a literal, then parses that literal inside a stanza and
 * rebuilds it from the accessors, so a field lost in either direction changes the text. The
 * remaining tests give the parsers malformed values and foreign namespaces. A bad value leaves its
 * field at a fallback and the rest of the element readable, while a wrong namespace, stanza kind
 * or nesting depth means that no extension is produced at all.
 */
#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;
using xmpprig::ParseExtension;
using xmpprig::Xml;

// Each row: the extension built from fields, the exact element gloox writes, and a check of
// the fields read back from that element inside its stanza (parse -> build -> parse).
struct Golden {
    const char* name;
    // The rows cover different extension types, so each hides its own behind a function that gives
    // back text.
    std::function<std::string()> build;
    const char* xml;
    const char* stanza;  // %s: the element
    std::function<std::string(const std::string& stanzaXml)> reparse;
};

// The stanza text must contain the placeholder: without it find gives npos and replace throws
// std::out_of_range. Only the first one is replaced.
std::string InStanza(const char* stanza, const std::string& element) {
    std::string out = stanza;
    out.replace(out.find("%s"), 2, element);
    return out;
}

TEST(CallSignallingGolden, BuildsTheWireFormAndParsesItBackUnchanged) {
    // The call-request and call-request-end rows travel in a message, the query rows in an iq. The
    // parser checks the stanza kind, so a row with the wrong wrapper would fail to parse.
    const char* message = "<message from='bob@zumi.test/pc' to='me@zumi.test'>%s</message>";
    const char* iq = "<iq type='set' id='a1' from='bob@zumi.test/pc'>%s</iq>";
    const Golden rows[] = {
        {"call request (the example of the protocol)",
         [] { return Xml(CallRequest("s1", "2026-12-16T00:30:05", 7)); },
         "<call-request xmlns='zumi:call-request:2'><session-id>s1</session-id>"
         "<send-date-time>2026-12-16T00:30:05</send-date-time><request-id>7</request-id></call-request>",
         message,
         [](const std::string& s) {
             auto p = ParseExtension<CallRequest>(s);
             return Xml(CallRequest(p->sessionId(), p->sendTime(), p->requestId()));
         }},
        {"call request end with an excluded address",
         [] { return Xml(CallRequestEnd("s2", "2026-12-16T00:31:00", -3, gloox::JID("bob@zumi.test/phone"))); },
         "<call-request-end xmlns='zumi:call-request:2'><session-id>s2</session-id>"
         "<send-date-time>2026-12-16T00:31:00</send-date-time><end-reason>-3</end-reason>"
         "<exclude>bob@zumi.test/phone</exclude></call-request-end>",
         message,
         [](const std::string& s) {
             auto p = ParseExtension<CallRequestEnd>(s);
             return Xml(CallRequestEnd(p->sessionId(), p->sendTime(), p->endReason(), p->exclude()));
         }},
        {"call request end without an excluded address writes no exclude",
         [] { return Xml(CallRequestEnd("s2", "", 0, gloox::JID())); },
         "<call-request-end xmlns='zumi:call-request:2'><session-id>s2</session-id><send-date-time/>"
         "<end-reason>0</end-reason></call-request-end>",
         message,
         [](const std::string& s) {
             // The missing exclude has to read back as an empty address, since that is what makes
             // the rebuilt element leave it out again.
             auto p = ParseExtension<CallRequestEnd>(s);
             return Xml(CallRequestEnd(p->sessionId(), p->sendTime(), p->endReason(), p->exclude()));
         }},
        {"call response that rejects",
         [] { return Xml(CallResponse(true, "s3", 9)); },
         "<query xmlns='zumi:call-response'><session-id>s3</session-id><request-id>9</request-id>"
         "<reject>true</reject></query>",
         iq,
         [](const std::string& s) {
             auto p = ParseExtension<CallResponse>(s);
             return Xml(CallResponse(p->reject(), p->sessionId(), p->requestId()));
         }},
        {"call response that takes the call writes no reject",
         [] { return Xml(CallResponse(false, "s3", 9)); },
         "<query xmlns='zumi:call-response'><session-id>s3</session-id><request-id>9</request-id></query>", iq,
         [](const std::string& s) {
             // A missing reject child reads as false, and false writes no child, so both forms of
             // the answer survive the round trip.
             auto p = ParseExtension<CallResponse>(s);
             return Xml(CallResponse(p->reject(), p->sessionId(), p->requestId()));
         }},
        {"legacy call request: bytes in Base64, every child always",
         [] { return Xml(CallRequestLegacy("AB", 4294967295u, 12, 30, "")); },
         "<query xmlns='zumi:call-request'><pub-name>QUI=</pub-name><my-call-id>4294967295</my-call-id>"
         "<remote-call-id>12</remote-call-id><hold-time>30</hold-time><pp-key/></query>",
         iq,
         [](const std::string& s) {
             // The row uses the largest 32-bit id, 4294967295, to show that ids are not read as
             // signed. The empty key is still written, as an empty pp-key element.
             auto p = ParseExtension<CallRequestLegacy>(s);
             return Xml(CallRequestLegacy(p->pubName(), p->myCallId(), p->remoteCallId(), p->holdTime(), p->ppKey()));
         }},
        {"legacy call reject",
         [] { return Xml(CallReject(5, 6)); },
         "<query xmlns='zumi:call-reject'><my-call-id>5</my-call-id><remote-call-id>6</remote-call-id></query>", iq,
         [](const std::string& s) {
             auto p = ParseExtension<CallReject>(s);
             return Xml(CallReject(p->myCallId(), p->remoteCallId()));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.build(), row.xml);
        // Parsing starts from the literal and not from what build returned, so a fault in building
        // cannot hide one in parsing.
        EXPECT_EQ(row.reparse(InStanza(row.stanza, row.xml)), row.xml);
    }
}

// The text goes in unescaped, so it must not contain markup of its own.
std::string RequestIdMessage(const std::string& text) {
    return "<message><call-request xmlns='zumi:call-request:2'><session-id>s</session-id><request-id>" + text +
           "</request-id></call-request></message>";
}

// Leading blanks are skipped and reading stops at the first character that does not fit, so 12abc
// gives 12. A value out of range becomes 0 and is not clamped, as 99999999999 shows, while the
// lowest 32-bit value is still read exactly.
TEST(CallSignallingParse, SignedNumbersAreReadLikeAStandardConversion) {
    const struct {
        const char* text;
        int32_t expected;
    } rows[] = {{"12abc", 12}, {"abc", 0}, {"99999999999", 0}, {" -5", -5}, {"", 0}, {"-2147483648", INT32_MIN}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto parsed = ParseExtension<CallRequest>(RequestIdMessage(row.text));
        // An unreadable number does not make the parser refuse the element.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->requestId(), row.expected);
        EXPECT_EQ(parsed->sessionId(), "s");  // the rest of the element is still read
    }
}

// Stricter than the signed fields: a trailing letter or a leading blank makes the value 0. A sign
// is allowed, and -1 wraps to 4294967295, which is 2 to the 32nd less 1. One above that maximum,
// 4294967296, no longer fits and gives 0.
TEST(CallSignallingParse, UnsignedCallIdsNeedTheWholeTextAndWrapANegativeValue) {
    const struct {
        const char* text;
        uint32_t expected;
    } rows[] = {{"-1", 4294967295u}, {"", 0}, {"12abc", 0}, {" 7", 0}, {"+7", 7}, {"4294967296", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto parsed = ParseExtension<CallReject>(std::string("<iq type='set'><query xmlns='zumi:call-reject'>") +
                                                 "<my-call-id>" + row.text +
                                                 "</my-call-id><remote-call-id>3</remote-call-id></query></iq>");
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->myCallId(), row.expected);
        // A bad id leaves its neighbour untouched.
        EXPECT_EQ(parsed->remoteCallId(), 3u);
    }
}

// Case and blanks count, and 1 is not accepted either. Whatever differs from the exact word is
// read as taking the call, the same as a missing child.
TEST(CallSignallingParse, RejectIsTrueOnlyForTheExactText) {
    for (const char* text : {"True", "1", "TRUE", " true", ""}) {
        auto parsed = ParseExtension<CallResponse>(std::string("<iq type='set'><query xmlns='zumi:call-response'>") +
                                                   "<reject>" + text + "</reject></query></iq>");
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(parsed->reject()) << text;
    }
    EXPECT_TRUE(ParseExtension<CallResponse>(
                    "<iq type='set'><query xmlns='zumi:call-response'><reject>true</reject></query></iq>")
                    ->reject());
}

// QUJD!QUJD gives ABC because the four characters after the exclamation mark are never reached. QQ
// holds 12 bits: the first 8 make A and the remaining 4 are dropped, so padding is not needed.
// Text that starts outside the alphabet gives no bytes.
TEST(CallSignallingParse, Base64BytesStopAtTheFirstCharacterOutsideTheAlphabet) {
    const struct {
        const char* text;
        const char* bytes;
    } rows[] = {{"QUJD", "ABC"}, {"QUI=", "AB"}, {"QQ", "A"}, {"QUJD!QUJD", "ABC"}, {"", ""}, {"!!", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto parsed = ParseExtension<CallRequestLegacy>(
            std::string("<iq type='set'><query xmlns='zumi:call-request'><pub-name>") + row.text +
            "</pub-name><hold-time>4</hold-time></query></iq>");
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->pubName(), row.bytes);
        // The child after the bytes is read normally, even where those bytes broke off early.
        EXPECT_EQ(parsed->holdTime(), 4u);
        EXPECT_EQ(parsed->peer().last, 37);  // the peer record never travels: its defaults
    }
}

TEST(CallSignallingParse, NamespacesMatchExactly) {
    // The legacy namespace is a prefix of the current one: neither is taken for the other.
    EXPECT_FALSE(ParseExtension<CallRequest>("<message><call-request xmlns='zumi:call-request'/></message>"));
    EXPECT_FALSE(ParseExtension<CallRequestLegacy>("<iq><query xmlns='zumi:call-request:2'/></iq>"));
    EXPECT_FALSE(ParseExtension<CallRequest>("<message><call-request xmlns='Zumi:call-request:2'/></message>"));
    // Only a direct child of the right stanza kind.
    EXPECT_FALSE(ParseExtension<CallRequest>("<iq><call-request xmlns='zumi:call-request:2'/></iq>"));
    // The element and its namespace are right here, but it sits one level too deep.
    EXPECT_FALSE(
        ParseExtension<CallRequest>("<message><x><call-request xmlns='zumi:call-request:2'/></x></message>"));
}

}  // namespace
