// Long texts go out in parts of at most 1000 UTF-16 units: no text lost, no pair cut, and
// mentions and links either whole in one part or sent as plain text.
#include <gtest/gtest.h>

#include <QString>

#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/chat_widget/ChatLinks.h"

namespace {

// One row of the table: the input of SplitOutgoingText and what each part must look like. lengths,
// partMentions and partLinks are indexed by part number, so the three need equally many entries; a
// part without spans still needs its empty list.
struct SplitRow {
    const char* name;
    QString text;
    std::vector<ChatMention> mentions;
    std::vector<ChatLinkSpan> links;
    std::vector<int> lengths;
    // Per part: mention spans and link spans it carries.
    std::vector<std::vector<std::pair<int, int>>> partMentions;
    std::vector<std::vector<std::pair<int, int>>> partLinks;
};

QString SplitLetters(int n, char c = 'a') { return QString(n, QChar(c)); }

std::vector<SplitRow> SplitRows() {
    std::vector<SplitRow> rows;
    rows.push_back({"exactly 1000", SplitLetters(1000), {}, {}, {1000}, {{}}, {{}}});
    rows.push_back({"1001", SplitLetters(1001), {}, {}, {1000, 1}, {{}, {}}, {{}, {}}});
    // A cut at 1000 would fall inside the link, so it moves back to the link's start: 990 units,
    // then 1500 - 990 = 510. The link's span is counted from its own part, 990 to 1010 becoming 0
    // to 20.
    rows.push_back({"link 990 to 1010 in 1500",
                    SplitLetters(1500),
                    {},
                    {{990, 1010, "http://x.example/aaaaaaaaaaaa"}},
                    {990, 510},
                    {{}, {}},
                    {{}, {{0, 20}}}});
    {
        // The emoji takes units 999 and 1000, 1501 in all. Cutting at 1000 would part its two
        // halves, so the first part ends at 999 and the second holds 2 + 500 = 502.
        QString text = SplitLetters(999) + QString::fromUcs4(U"\U0001F600") + SplitLetters(500);
        rows.push_back({"surrogate pair across 1000", text, {}, {}, {999, 502}, {{}, {}}, {{}, {}}});
    }
    // No part can hold 1500 units, so there is no earlier start worth moving to: the cut stays at
    // 1000 and neither part has a link record.
    rows.push_back({"a 1500-character link goes out as text",
                    SplitLetters(1500),
                    {},
                    {{0, 1500, "http://long.example/"}},
                    {1000, 500},
                    {{}, {}},
                    {{}, {}}});
    // The mentions are given out of order on purpose of the check: the later one still sets the
    // cut at 995, where it becomes 0 to 9, and the earlier one stays at 10 to 14.
    rows.push_back({"mention across 1000 moves whole",
                    SplitLetters(1500),
                    {{"ann@example.com", 995, 1004}, {"bob@example.com", 10, 14}},
                    {},
                    {995, 505},
                    {{{10, 14}}, {{0, 9}}},
                    {{}, {}}});
    {
        // Every point below 1000 lies in a mention or a link: cut at 1000, the mention at
        // the cut goes out as text, those on either side keep their records.
        SplitRow row{"no free point", SplitLetters(1200), {}, {}, {1000, 200}, {{{0, 1}}, {{50, 60}}}, {{}, {}}};
        // Moving back from 1000 leads to 990, which is inside the link, and from there to 0, which
        // would make an empty part. The second mention becomes 1050 - 1000 = 50 to 60.
        row.mentions = {{"b@x", 990, 1010}, {"c@x", 1050, 1060}};
        row.links = {{0, 995, "http://x.example/"}};
        // These two assignments replace the span lists of the initialiser above and are the ones
        // compared.
        row.partMentions = {{}, {{50, 60}}};
        row.partLinks = {{{0, 995}}, {}};
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(ChatTextSplit, PartsJoinToTheInputAndKeepTheirRecords) {
    XMPP::ChatReplyPart reply{"m1", "alice@example.com", "Alice", "text", "hi", ""};
    for (const SplitRow& row : SplitRows()) {
        SCOPED_TRACE(row.name);
        const auto parts = SplitOutgoingText(row.text, row.mentions, row.links, reply);
        // Stops here on a wrong number of parts, because the loop below uses the part number as
        // index into the row's vectors.
        ASSERT_EQ(row.lengths.size(), parts.size());
        QString joined;
        for (size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(row.lengths[i], parts[i].text.size());
            EXPECT_LE(parts[i].text.size(), kMaxMessageLength);
            // A part ending in a high surrogate would have its other half at the start of the next
            // one. back() needs a part that is not empty.
            EXPECT_FALSE(parts[i].text.back().isHighSurrogate());
            joined += parts[i].text;
            std::vector<std::pair<int, int>> mentions, links;
            for (const auto& m : parts[i].markup.mentions) mentions.emplace_back(m.begin, m.end);
            for (const auto& l : parts[i].markup.dataReferences) links.emplace_back(l.begin, l.end);
            EXPECT_EQ(row.partMentions[i], mentions);
            EXPECT_EQ(row.partLinks[i], links);
            // The reply is handed over once for the whole text and must be quoted by the first
            // part alone.
            EXPECT_EQ(i == 0 ? 1u : 0u, parts[i].markup.replies.size());
        }
        // Catches text that is lost, doubled or out of order even when the lengths agree.
        EXPECT_EQ(row.text, joined);
    }
}

TEST(ChatTextSplit, MentionAccountsAndLinkAddressesTravelWithTheirPart) {
    // 1100 units give parts of 1000 and 100, so the mention at 1010 starts at 10 in the second
    // part.
    const auto parts = SplitOutgoingText(SplitLetters(1100), {{"ann@example.com", 1010, 1014}},
                                         {{20, 30, "https://a.example/"}}, std::nullopt);
    ASSERT_EQ(2u, parts.size());
    ASSERT_EQ(1u, parts[0].markup.dataReferences.size());
    EXPECT_EQ("https://a.example/", parts[0].markup.dataReferences[0].uri);
    ASSERT_EQ(1u, parts[1].markup.mentions.size());
    EXPECT_EQ("ann@example.com", parts[1].markup.mentions[0].jid);
    EXPECT_EQ(10, parts[1].markup.mentions[0].begin);
    EXPECT_TRUE(parts[0].markup.replies.empty());
}

TEST(ChatLinks, FindsLinksInUtf16PositionsWithinTheScanLimit) {
    // The positions are not byte offsets: the emoji has four bytes but two units, and with the
    // five characters of " see " the link starts at 7.
    const std::string text = "\xF0\x9F\x98\x80 see https://example.com/a and www.zumi.example ok";
    const auto links = findLinks(text);
    ASSERT_EQ(2u, links.size());
    EXPECT_EQ(7, links[0].begin);  // the emoji counts two units
    EXPECT_EQ("https://example.com/a", links[0].link);
    EXPECT_EQ(links[0].begin + 21, links[0].end);
    EXPECT_EQ("www.zumi.example", links[1].link);

    // The space is the last byte but one within the limit and the letter's first byte the last, so
    // the scan has to stop in the middle of a character.
    std::string big(kMaxLinkScanBytes - 2, 'a');
    big += " \xC3\xA9 http://late.example/";  // a two-byte letter across the limit, then a link
    EXPECT_TRUE(findLinks(big).empty());
    EXPECT_EQ(1u, findLinks("x " + std::string("http://early.example/ ") + big).size());
}
