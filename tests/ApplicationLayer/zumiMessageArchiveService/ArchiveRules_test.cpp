// The archive's pure rules: user ids of addresses, order numbers of ids, log times and the
// rich content of a stored markup, whatever that markup holds.
#include <gloox/jid.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "ApplicationLayer/zumiMessageArchiveService/ArchiveIds.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"

namespace {

// The domain is a parameter here, so the check needs no configured account. An address under that
// domain shrinks to its unescaped node, and an address elsewhere keeps its domain, so equal names
// on two servers stay two users.
TEST(ArchiveRules, UserIdsOrderNumbersAndTimeTexts) {
    // The C++ text "\\20" is the address escape \20, a blank, and the resource "/pc" is dropped,
    // hence "john doe".
    const struct {
        const char* jid;
        const char* id;
    } users[] = {
        {"alice@zumi.com", "alice"},
        {"john\\20doe@zumi.com/pc", "john doe"},
        {"bob@chat.zumi.com", "bob"},                     // a subdomain
        {"alice@evilzumi.com", "alice@evilzumi.com"},     // ends with the domain, no "." before it
        {"carol@other.org", "carol@other.org"},
        {"dave@zumi.com.evil.org", "dave@zumi.com.evil.org"},
    };
    for (const auto& u : users) EXPECT_EQ(JidToUserIdIn(gloox::JID(u.jid), "zumi.com"), u.id) << u.jid;

    // A fixed tick makes the fallback order number predictable: 4242 in the table below means that
    // the id gave no usable number.
    SetOrderTickForTesting([] { return 4242u; });
    // The digits of an id are joined across its other characters: "a1b2" gives 12 and "msg-0042"
    // gives 42. With no digits, or a number above 2147483647, the tick is taken; the last two rows
    // sit on either side of that limit.
    const struct {
        const char* id;
        int32_t order;
    } orders[] = {{"msg-0042", 42}, {"abc", 4242}, {"", 4242}, {"123456789012", 4242}, {"a1b2", 12},
                  {"2147483647", 2147483647}, {"2147483648", 4242}};
    for (const auto& o : orders) EXPECT_EQ(MessageOrderFrom(o.id), o.order) << o.id;
    // Takes the fixed tick away again, so that later tests in this process don't get 4242 as their
    // fallback.
    SetOrderTickForTesting(nullptr);

    // Zero and the largest 64-bit value have texts of their own instead of a date. Other values
    // count milliseconds: 1000 is one second after the epoch, printed with six decimals.
    EXPECT_EQ(TimeText(0), "<DATE ZERO>");
    EXPECT_EQ(TimeText(std::numeric_limits<int64_t>::max()), "<MAX DATE>");
    EXPECT_EQ(TimeText(1000), "1000 [1970-01-01T00:00:01.000000Z]");
}

// Each case checks three things: which kind of content comes out, whether an error is reported,
// and, where a check is given, the fields.
TEST(ArchiveRules, StoredMarkupGivesItsContentOrAnErrorNeverACrash) {
    // The tags are balanced, so the expected error comes from the depth and not from broken
    // syntax. A parser that recursed once per level could run out of stack here.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<b>";
    for (int i = 0; i < 100000; ++i) deep += "</b>";
    struct Case {
        const char* what;
        std::string markup;
        // The alternative the content variant must hold: 0 for nothing, 1 a file, 2 an image, 3
        // styling with mentions and replies.
        size_t index;
        bool error;
        // Left null where the index and the error flag already say everything.
        std::function<void(const ArchivedMessageContent&)> check;
    };
    const auto fileOfSize0 = [](const ArchivedMessageContent& c) {
        EXPECT_EQ(std::get<ArchivedFile>(c).href, "h");
        EXPECT_EQ(std::get<ArchivedFile>(c).size, 0);
    };
    // The numbers are captured by value because the returned check runs long after this call has
    // ended. The size assertion leaves the check before an empty list is indexed.
    const auto mentionAt = [](int32_t begin, int32_t end) {
        return [begin, end](const ArchivedMessageContent& c) {
            const auto& s = std::get<ArchivedStyling>(c);
            ASSERT_EQ(s.mentions.size(), 1u);
            EXPECT_EQ(s.mentions[0].jid, "bob");
            EXPECT_EQ(s.mentions[0].begin, begin);
            EXPECT_EQ(s.mentions[0].end, end);
            EXPECT_TRUE(s.replies.empty());
        };
    };
    // Among these, only direct children of the root count, whatever the root is called: an image
    // inside a paragraph gives nothing, while one under "html" is found. Markup that can't be
    // parsed gives index 0 with an error, whereas empty markup gives index 0 without one.
    const Case cases[] = {
        {"empty", "", 0, false, nullptr},
        {"image before a link", "<body><img src='a.png' alt='pic'/><a href='x' size='1'/></body>", 2, false,
         [](const ArchivedMessageContent& c) {
             EXPECT_EQ(std::get<ArchivedImage>(c).src, "a.png");
             EXPECT_EQ(std::get<ArchivedImage>(c).alt, "pic");
         }},
        {"file +12", "<body><a href='h' download='d' type='t' size='+12'/><reference jid='x' begin='0' end='1'/></body>", 1,
         false,
         [](const ArchivedMessageContent& c) {
             const auto& f = std::get<ArchivedFile>(c);
             EXPECT_EQ(f.href, "h");
             EXPECT_EQ(f.download, "d");
             EXPECT_EQ(f.type, "t");
             EXPECT_EQ(f.size, 12);
         }},
        {"file of 3 GB", "<body><a href='h' size='3000000000'/></body>", 1, false,
         [](const ArchivedMessageContent& c) { EXPECT_EQ(std::get<ArchivedFile>(c).size, 3000000000); }},
        // A size that is no plain number keeps the file, with size 0.
        {"size 12kb", "<body><a href='h' size='12kb'/></body>", 1, false, fileOfSize0},
        {"size with a blank", "<body><a href='h' size=' 12'/></body>", 1, false, fileOfSize0},
        {"no size", "<body><a href='h'/></body>", 1, false, fileOfSize0},
        {"size beyond 64 bits", "<body><a href='h' size='99999999999999999999'/></body>", 1, false, fileOfSize0},
        {"negative size", "<body><a href='h' size='-5'/></body>", 1, false,
         [](const ArchivedMessageContent& c) { EXPECT_EQ(std::get<ArchivedFile>(c).size, -5); }},
        {"data reference only", "<body><reference type='data' jid='x' begin='0' end='4'/></body>", 0, false, nullptr},
        {"mention and reply",
         "<body><reference type='data'/><reference jid='bob' begin='0' end='4'/><reply id='r' to='bob'/></body>", 3,
         false,
         [](const ArchivedMessageContent& c) {
             // Of the two references only the one without type "data" becomes a mention, so the
             // list has one entry.
             const auto& s = std::get<ArchivedStyling>(c);
             ASSERT_EQ(s.mentions.size(), 1u);
             EXPECT_EQ(s.mentions[0].jid, "bob");
             EXPECT_EQ(s.mentions[0].end, 4);
             ASSERT_EQ(s.replies.size(), 1u);
             EXPECT_EQ(s.replies[0].id, "r");
             EXPECT_EQ(s.replies[0].to, "bob");
             // An attribute that the markup lacks reads as an empty text and is no error.
             EXPECT_EQ(s.replies[0].originalMessagePreview, "");
         }},
        // Offsets that are no plain numbers keep the mention: a bad end reads 0, a bad begin
        // makes both 0; numbers are copied as written, the views drop ranges outside the text.
        {"mention without its end", "<body><reference jid='bob' begin='2'/></body>", 3, false, mentionAt(2, 0)},
        {"mention begin abc", "<body><reference jid='bob' begin='abc' end='7'/></body>", 3, false, mentionAt(0, 0)},
        {"mention begin beyond 32 bits", "<body><reference jid='bob' begin='2147483648' end='7'/></body>", 3, false,
         mentionAt(0, 0)},
        {"mention end with a blank", "<body><reference jid='bob' begin='1' end='7 '/></body>", 3, false,
         mentionAt(1, 0)},
        {"mention far outside", "<body><reference jid='bob' begin='-2147483648' end='2147483647'/></body>", 3, false,
         mentionAt(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())},
        {"cut off inside img", "<body><img src='a.png", 0, true, nullptr},
        {"not xml", "hello <<>> world", 0, true, nullptr},
        {"nested deeper than the children", "<body><p><img src='a'/></p></body>", 0, false, nullptr},
        {"another root", "<html><img src='x' alt='y'/></html>", 2, false, nullptr},
        {"100000 levels deep", deep, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts filled, so a successful parse passes only if it clears the text it was handed.
        std::string error = "stale";
        const ArchivedMessageContent content = ParseArchivedContent(c.markup, &error);
        EXPECT_EQ(content.index(), c.index);
        EXPECT_EQ(!error.empty(), c.error) << error;
        // Runs even after a wrong index was reported. The std::get inside then throws, which ends
        // the test as failed instead of reading the wrong alternative.
        if (c.check) c.check(content);
    }
}

// Writes markup and parses it again, so a change to the writer or the reader alone shows up here.
TEST(ArchiveRules, TheStoredMarkupOfReceivedAndSentPartsReadsBack) {
    EXPECT_EQ(ArchiveMarkup(XMPP::ReceivedContent{}), "");
    // The angle brackets in the description must be escaped when written, or the markup would no
    // longer parse.
    const std::string image = ArchiveMarkup(XMPP::ReceivedContent{XMPP::ReceivedImage{"a.png", "a <pic>"}});
    EXPECT_EQ(std::get<ArchivedImage>(ParseArchivedContent(image)).alt, "a <pic>");
    // The size needs more than 32 bits, so a narrower type on either side would change it.
    const std::string file = ArchiveMarkup(XMPP::ReceivedContent{XMPP::ReceivedFile{"h", "d.pdf", "t", 5000000000}});
    EXPECT_EQ(std::get<ArchivedFile>(ParseArchivedContent(file)).size, 5000000000);
    XMPP::ReceivedReferences refs;
    refs.mentions.push_back({"bob", 1, 3});
    refs.replies.push_back({"id1", "bob", "Bob", "text", "hi", ""});
    const auto styling = std::get<ArchivedStyling>(ParseArchivedContent(ArchiveMarkup(XMPP::ReceivedContent{refs})));
    EXPECT_EQ(styling.mentions.at(0).begin, 1);
    EXPECT_EQ(styling.replies.at(0).originalSenderName, "Bob");
    // Parts the user sends have their own overload, yet its markup must be readable by the same
    // parser.
    const std::string sent = ArchiveMarkup(std::vector<XMPP::ChatContentPart>{XMPP::ChatFilePart{"h", "n", "t", 7}});
    EXPECT_EQ(std::get<ArchivedFile>(ParseArchivedContent(sent)).size, 7);
    // No parts give empty markup, which reads back as no content and no error.
    EXPECT_EQ(ArchiveMarkup(std::vector<XMPP::ChatContentPart>{}), "");
}

}  // namespace
