#include "ApplicationLayer/XMPP/Session/xmppStreamBounds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using XMPP::StreamBounds;

std::string Nested(int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return open + close;
}

const std::string kHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                            "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";

TEST(StreamBounds, PassesWhatAServerSendsAndStopsWhatIsTooDeepOrTooLarge) {
    const std::string bigText(StreamBounds::kMaxStanzaBytes - 100, 'x');
    struct Case {
        const char* what;
        std::string stream;
        bool passes;
    };
    const Case cases[] = {
        {"stanzas, markup in values, comments, CDATA",
         kHeader + "<message to='a@b' a='x>y' b=\"</c>\"><body><![CDATA[<<<]]]></body><!-- <x> --></message>"
                   "<presence/><iq type='get'><ping xmlns='urn:xmpp:ping'/></iq>",
         true},
        {"a restart after TLS is a new container",
         kHeader + "<stream:features><starttls/></stream:features><proceed/>" + kHeader + Nested(StreamBounds::kMaxDepth - 1),
         true},
        {"depth 64 with the container", kHeader + Nested(StreamBounds::kMaxDepth - 1), true},
        {"depth 65", kHeader + Nested(StreamBounds::kMaxDepth), false},
        {"self-closing elements count too", kHeader + Nested(StreamBounds::kMaxDepth - 2).insert(
                                                (StreamBounds::kMaxDepth - 2) * 3, "<b/>"),
         true},
        {"one element nested inside a comment is text", kHeader + "<m><!--" + Nested(100) + "--></m>", true},
        {"BOSH bodies one after another", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n<body " "xmlns='x'>" + Nested(62) +
                                              "</body>HTTP/1.1 200 OK\r\n\r\n<body/><body>" + Nested(63) + "</body>",
         true},
        {"many large stanzas one after another",
         kHeader + "<m>" + bigText + "</m><m>" + bigText + "</m><m>" + bigText + "</m>", true},
        {"one stanza over the size limit", kHeader + "<m>" + bigText + bigText.substr(0, 200) + "</m>", false},
        {"a huge start tag", kHeader + "<m a='" + std::string(StreamBounds::kMaxStanzaBytes, 'y') + "'/>", false},
        {"endless bytes before the stream", std::string(StreamBounds::kMaxMarkupBytes + 1, ' ') + kHeader, false},
        {"a declaration does not nest", kHeader + "<!DOCTYPE a [<!ENTITY x 'y'>]>" + Nested(10), true},
    };
    for (const Case& c : cases) {
        StreamBounds whole;
        EXPECT_EQ(whole.Feed(c.stream), c.passes) << c.what << ": " << whole.Reason();
        // Byte by byte, as a slow link delivers it: the same verdict.
        StreamBounds pieces;
        bool ok = true;
        for (char ch : c.stream) ok = pieces.Feed(&ch, 1) && ok;
        EXPECT_EQ(ok, c.passes) << c.what << " (byte by byte)";
        EXPECT_EQ(pieces.Exceeded(), !c.passes) << c.what;
    }
}

}  // namespace
