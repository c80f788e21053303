/*
 * Exercises string helpers for searching, splitting command lines, trimming, wildcard matching,
 * connection names and host addresses. Most tests walk a table of inputs with their expected
 * results. The command-line tests share a fixture that diverts message boxes into a list, so a
 * test can check both the tokens and what the user would have been shown.
 */
#include "Tools/Text/zumiStringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/MessageBox.h"

namespace {

// ---- StrIStr

TEST(StrIStr, ReturnsThePositionInTheGivenText) {
    const char* text = "Microphone (USB Audio Device)";
    // The result points into the caller's own text, and "Microphone (" is 12 bytes long. An empty
    // pattern matches at the start, while a null on either side gives null.
    EXPECT_EQ(text + 12, StrIStr(text, "USB AUDIO"));
    EXPECT_EQ(text, StrIStr(text, "microPHONE"));
    EXPECT_EQ(text, StrIStr(text, ""));
    EXPECT_EQ(nullptr, StrIStr(text, "webcam"));
    EXPECT_EQ(nullptr, StrIStr(nullptr, "a"));
    EXPECT_EQ(nullptr, StrIStr(text, nullptr));
}

TEST(StrIStr, FoldsNonAsciiLetters) {
    const char* text = "Kopfhörer (ÄRGER Headset)";
    // Offsets count bytes, not letters: "Kopfhörer (" has 11 characters but 12 bytes, because ö
    // takes two.
    EXPECT_EQ(text + 12, StrIStr(text, "ärger"));
    EXPECT_EQ(text, StrIStr(text, "KOPFHÖRER"));
}

TEST(StrIStr, OffsetsStayInsideTheTextWhenLowerCaseChangesLength) {
    // U+0130 (two bytes) lowers to "i" (one byte) in some tables; the match must still point
    // at the bytes of the given text.
    const char* text = "\xC4\xB0stanbul Mic";
    // "Mic" starts at byte 10. An offset taken from a lowered copy that is one byte shorter would
    // be 9 and point at the blank before it.
    const char* found = StrIStr(text, "mic");
    ASSERT_NE(nullptr, found);
    EXPECT_STREQ("Mic", found);
}

TEST(StrIStr, InvalidUtf8IsComparedAsBytes) {
    // The literal is split because C and D are hex digits and would otherwise be read as part of
    // \xFE. Neither 0xFF nor 0xFE occurs in UTF-8, yet ASCII letters beside them still match in
    // either case.
    const char* text = "ab\xFF\xFE" "CD";
    EXPECT_EQ(text + 4, StrIStr(text, "cd"));
    EXPECT_EQ(text + 2, StrIStr(text, "\xFF\xFE"));
}

TEST(StrIStr, SearchesPastTheFirstKilobyte) {
    const std::string text = std::string(2000, 'x') + "Needle";
    EXPECT_EQ(text.c_str() + 2000, StrIStr(text.c_str(), "NEEDLE"));
    // A long pattern only matches in full.
    const std::string pattern = std::string(1500, 'x') + "y";
    // The text has 2000 x's but no y. A pattern cut to its first kilobyte would be all x's and
    // match at once.
    EXPECT_EQ(nullptr, StrIStr(text.c_str(), pattern.c_str()));
}

// ---- NextCommandLineToken

class CommandLineTokens : public ::testing::Test {
protected:
    void SetUp() override {
        // The presenter stands in for a real box, records what it is given and answers OK. It
        // captures this, so it must not outlive the fixture.
        zplat::SetMessageBoxPresenter([this](unsigned flags, const std::string& text, const std::string& caption) {
            boxes.push_back({flags, text, caption});
            return zplat::kAnswerOk;
        });
    }
    // Drops the presenter before the fixture is destroyed; a later box would otherwise write into
    // a dead vector.
    void TearDown() override { zplat::SetMessageBoxPresenter({}); }

    // Every token of line, in order, until the reader gives none.
    std::vector<std::string> Tokens(const char* line) {
        std::vector<std::string> tokens;
        // The reader moves this pointer forward itself, so the loop ends when it returns no token.
        // Each token is copied into the vector before its buffer is released.
        const char* cursor = line;
        while (auto token = NextCommandLineToken(&cursor)) tokens.emplace_back(token.get());
        return tokens;
    }

    struct Box {
        unsigned flags;
        std::string text, caption;
    };
    // GoogleTest creates a new fixture object for each test, so the list starts empty.
    std::vector<Box> boxes;
};

TEST_F(CommandLineTokens, SplitsAtBlanksAndKeepsQuotedBlanks) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"  \"/opt/zumi/my files/zumi\" -quiet_start", {"/opt/zumi/my files/zumi", "-quiet_start"}},
        {"a  b   c   ", {"a", "b", "c"}},
        {"", {}},
        {"     ", {}},
        {"\"\" -x", {"", "-x"}},                     // an empty quoted argument is a token
        {"ab\"cd ef\"", {"ab\"cd", "ef\""}},          // a quote inside a token is ordinary
        {"\"a b\"c d", {"a b", "c", "d"}},            // a token may follow the closing quote directly
        {"tab\there x", {"tab\there", "x"}},         // only the blank separates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.tokens, Tokens(c.line));
    }
    // Stray quotes inside a token, as in ab"cd, must not count as an unclosed argument.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CommandLineTokens, CursorMovesPastTheTokenAndFollowingBlanks) {
    const char* line = "-login  \"user name\"   rest";
    const char* cursor = line;
    auto first = NextCommandLineToken(&cursor);
    ASSERT_TRUE(first);
    EXPECT_STREQ("-login", first.get());
    // "-login" and two blanks make 8, so the cursor rests on the opening quote of the next token.
    EXPECT_EQ(line + 8, cursor);
    auto second = NextCommandLineToken(&cursor);
    ASSERT_TRUE(second);
    EXPECT_STREQ("user name", second.get());
    EXPECT_STREQ("rest", cursor);
}

TEST_F(CommandLineTokens, LongLastTokenIsKeptWhole) {
    const std::string line = "-x " + std::string(3000, 'a');
    // The inner parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces. The last token ends at the terminator, not at a blank.
    EXPECT_EQ((std::vector<std::string>{"-x", std::string(3000, 'a')}), Tokens(line.c_str()));
}

TEST_F(CommandLineTokens, MissingClosingQuoteShowsABoxAndGivesNone) {
    // Tokens before the bad one are still delivered. The unclosed one ends the reading, so -b
    // never becomes a token of its own.
    EXPECT_EQ(std::vector<std::string>{"-a"}, Tokens("-a \"unclosed path -b"));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(0x2000000u, boxes[0].flags);
    EXPECT_EQ("Invalid arguments passed. Missing quotes.", boxes[0].text);
    EXPECT_EQ("Zumi status", boxes[0].caption);
}

// Both levels are covered: no cursor at all, and a cursor that points to no text.
TEST_F(CommandLineTokens, MissingTextGivesNone) {
    EXPECT_FALSE(NextCommandLineToken(nullptr));
    const char* cursor = nullptr;
    EXPECT_FALSE(NextCommandLineToken(&cursor));
}

// ---- TrimBlanks

TEST(TrimBlanks, RemovesSpacesAndTabsAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\t", ""}, {"", ""}, {" \t  \t", ""}, {"  a b  ", "a b"}, {"\ta\t", "a"},
        {"a", "a"}, {"\na\n", "\na\n"},  // other white space stays
    };
    for (const Case& c : cases) {
        // TrimBlanks edits its argument in place, so each literal is copied into a string first.
        std::string text = c.in;
        TrimBlanks(text);
        EXPECT_EQ(c.out, text) << '"' << c.in << '"';
    }
}

// ---- WildcardMatch

TEST(WildcardMatch, StarsQuestionMarksAndCase) {
    // A star may stand for nothing, so "*" matches the empty text, but a question mark takes
    // exactly one character: "a?c" accepts "abc" and refuses both "ac" and "abbc".
    struct Case {
        const char* pattern;
        const char* text;
        bool caseSensitive;
        bool match;
    } cases[] = {
        {"*.txt", "Notes.TXT", false, true},
        {"*.txt", "Notes.TXT", true, false},
        {"*.txt", "notes.txt", true, true},
        {"*.txt", "notes.txt.bak", false, false},  // whole text only
        {"a?c", "abc", true, true},
        {"a?c", "ac", true, false},
        {"a?c", "abbc", true, false},
        {"*", "", true, true},
        {"*", "anything at all", true, true},
        {"", "", true, true},
        {"", "x", true, false},
        {"alice@*", "alice@zumi.example", false, true},
        {"*@clinic.example", "bob@clinic.example", false, true},
        {"*@clinic.example", "bob@clinic.example.evil", false, false},
        {"a.c", "a.c", true, true},
        {"a.c", "abc", true, false},  // a dot is only a dot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        EXPECT_EQ(c.match, WildcardMatch(c.pattern, c.text, c.caseSensitive));
    }
}

TEST(WildcardMatch, RegexMetacharactersMatchOnlyThemselves) {
    struct Case {
        const char* pattern;
        const char* same;   // must match
        const char* other;  // would match if the pattern acted as an expression
    } cases[] = {
        {"a{2}", "a{2}", "aa"},
        {"a{2,}", "a{2,}", "aaa"},
        {"{", "{", ""},
        {"}", "}", ""},
        {"a{", "a{", "a"},
        {"(a|b)", "(a|b)", "a"},
        {"a|b", "a|b", "a"},
        {"[ab]", "[ab]", "a"},
        {"[", "[", ""},
        {"a+", "a+", "aa"},
        {"^a$", "^a$", "a"},
        {"a\\d", "a\\d", "a1"},
        {"\\", "\\", ""},
        {"a/b", "a/b", ""},
        {"(?i)A", "(?i)A", "a"},  // "(?" can no longer start a group
        {"(", "(", ""},
        {"#x", "#x", ""},
    };
    // Matching is case-sensitive here, so "(?i)A" would accept "a" only if its flag were obeyed.
    // The no-throw checks matter for patterns such as "(" and "[", which are malformed as regular
    // expressions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_NO_THROW(EXPECT_TRUE(WildcardMatch(c.pattern, c.same, true)));
        EXPECT_NO_THROW(EXPECT_FALSE(WildcardMatch(c.pattern, c.other, true)));
    }
    // The wildcards must keep working right beside characters that are taken literally.
    EXPECT_TRUE(WildcardMatch("{*}", "{anything}", true));
    EXPECT_TRUE(WildcardMatch("a?{", "ab{", true));
}

TEST(WildcardMatch, HostilePatternsNeverThrow) {
    const std::string longText(400, 'a');
    std::string manyStars;
    // Forty stars over 400 a's can be placed in an enormous number of ways, and none succeeds
    // because the text has no b. A matcher that backtracks through them all would not finish or
    // would give up with an error.
    for (int i = 0; i < 40; ++i) manyStars += "*a";
    manyStars += "b";
    EXPECT_NO_THROW(EXPECT_FALSE(WildcardMatch(manyStars, longText, true)));
    // The explicit length 3 keeps the embedded zero byte in both strings. Only the absence of an
    // exception is checked, not the answer.
    EXPECT_NO_THROW(WildcardMatch(std::string("a\0b", 3), std::string("a\0b", 3), true));
}

// ---- connection names

TEST(ConnectionName, PrintsItsOwnCopy) {
    std::string source = "peer@zumi.example/desk";
    const ZumiConnectionName name(source);
    // Changing the source after construction shows that the name does not refer to the caller's
    // string.
    source = "changed";
    EXPECT_EQ("peer@zumi.example/desk", name.Text());
    EXPECT_EQ("peer@zumi.example/desk", ConnectionNameText(name));
    EXPECT_EQ("", ConnectionNameText(ZumiConnectionName("")));
}

}  // namespace

namespace {
// Host settings become https addresses; any other scheme is refused, never rewritten.
TEST(HttpsBaseUrl, AcceptsHostsAndHttpsOnly) {
    // A bare host gets the https prefix, and the colon of a port is not taken for a scheme. An
    // https scheme is recognised in any case but kept as written, all trailing slashes go, and a
    // refused address comes back empty.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"app.zumi.com", "https://app.zumi.com"},
        {"127.0.0.1:8443", "https://127.0.0.1:8443"},
        {"HTTPS://Id.Example/", "HTTPS://Id.Example"},
        {"https://id.example/base//", "https://id.example/base"},
        {"http://id.example", ""},
        {"ftp://id.example", ""},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(row.out, HttpsBaseUrl(row.in)) << row.in;
    EXPECT_EQ("ann@x.org", AsciiLower("Ann@X.ORG"));
    // Only A to Z are folded, so the two bytes of Ä stay, whereas StrIStr treats Ä and ä as equal.
    EXPECT_EQ("\xC3\x84rger", AsciiLower("\xC3\x84RGER"));  // UTF-8 bytes untouched
}
}  // namespace
