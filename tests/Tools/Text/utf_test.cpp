#include "Tools/Text/Utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf, Utf8ToUtf16) {
    struct Case { std::string utf8; std::u16string utf16; };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},
        {"\xF4\x90\x80\x80", u"\uFFFD"},          // above U+10FFFF
        {"\xC3x", std::u16string{0xF8}},          // trail byte taken without its pattern check
        {"ab\xE2\x82", u"ab\uFFFD"},              // cut short: never reads past the end
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xC3", u"\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.utf16, StdWideFromUtf8(c.utf8)) << c.utf8;
}

TEST(Utf, Utf16ToUtf8) {
    struct Case { std::u16string utf16; std::string utf8; };
    const Case cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00E9\u0800\uFFFF", "\xC3\xA9\xE0\xA0\x80\xEF\xBF\xBF"},
        {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::u16string{0xDC00}, "\xEF\xBF\xBD"},             // lone low surrogate
        {std::u16string{'a', 0xD800}, "a\xEF\xBF\xBD"},       // high surrogate at the end
        {std::u16string{0xD800, 'b', 'c'}, "\xEF\xBF\xBD" "c"},  // the unit after it is dropped too
    };
    for (const auto& c : cases) EXPECT_EQ(c.utf8, Utf8ToStdString(c.utf16)) << c.utf8;
}

TEST(Utf, MinusOneLengthStopsAtTheTerminator) {
    EXPECT_EQ(u"ab", StdWideFromUtf8("ab\0cd", -1));
    EXPECT_EQ(std::u16string(u"ab\0c", 4), StdWideFromUtf8("ab\0cd", 4));
    EXPECT_EQ("ab", Utf8ToStdString(u"ab\0cd", -1));
    EXPECT_EQ(std::string("ab\0c", 4), Utf8ToStdString(u"ab\0cd", 4));
}

// A fixed buffer that a non-Latin text outgrows keeps whole letters only; a text that fits,
// Latin or not, is copied whole.
TEST(Utf, CopyIntoAFixedBufferKeepsWholeLetters) {
    const std::string cyrillic = "\xD0\x94\xD0\xB5\xD0\xB1";  // three letters of two bytes
    struct Case {
        std::string text;
        size_t size;
        std::string kept;
    } cases[] = {
        {"Debian 12", 10, "Debian 12"},         // control: fits with its terminator
        {"Debian 12", 9, "Debian 1"},           // Latin text cut at the last byte that fits
        {cyrillic, 7, cyrillic},                // fits exactly
        {cyrillic, 6, "\xD0\x94\xD0\xB5"},      // the third letter would be cut: it goes
        {cyrillic, 2, ""},                      // not even the first letter fits
        {"a" + cyrillic, 3, "a"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.size + 1, 'x');
        CopyCutAtCharacter(c.text, out.data(), c.size);
        EXPECT_EQ(std::string(out.data()), c.kept) << c.text << " into " << c.size;
        EXPECT_EQ(out[c.size], 'x') << "wrote past the buffer";
    }
    char untouched = 'x';
    CopyCutAtCharacter("text", &untouched, 0);
    EXPECT_EQ(untouched, 'x');
    CopyCutAtCharacter("text", nullptr, 4);
}

}  // namespace

// Message bodies: at most 2048 bytes, cut only where a character begins.
TEST(Utf, TruncateUtf8KeepsWholeCharactersWithinTheBodyLimit) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        std::string text;
        size_t kept;
    } cases[] = {
        {"", 0},
        {std::string(2048, 'a'), 2048},
        {std::string(2049, 'a'), 2048},
        {std::string(2048, 'a') + euro, 2048},          // the character starting at 2048 goes
        {std::string(2047, 'a') + euro, 2047},          // bytes 2047-2049 form one character
        {std::string(2046, 'a') + euro + "b", 2046},    // bytes 2046-2048
        {std::string(2045, 'a') + euro + "bc", 2048},   // ends exactly at the limit
    };
    for (const Case& c : cases) {
        const std::string cut = TruncateUtf8(c.text);
        EXPECT_EQ(cut.size(), c.kept) << c.text.size();
        EXPECT_EQ(cut, c.text.substr(0, c.kept));
    }
}
