#include "Tools/Text/TextEscape.h"

#include <gtest/gtest.h>

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(TextEscape, HexByteIsTwoLowercaseDigits) {
    EXPECT_EQ("3a", HexByte(':'));
    EXPECT_EQ("00", HexByte(0));
    EXPECT_EQ("ff", HexByte(0xff));
}

TEST(TextEscape, JidNodeEscapingRoundTrips) {
    struct Case { std::string plain, escaped; };
    const Case cases[] = {
        {"a b:c", "a\\20b\\3ac"},
        {"a\\5c", "a\\5c5c"},  // every backslash is escaped
        {" \"&'/:<>@\\", "\\20\\22\\26\\27\\2f\\3a\\3c\\3e\\40\\5c"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.escaped, EscapeJidNode(c.plain)) << c.plain;
        EXPECT_EQ(c.plain, UnescapeJidNode(c.escaped)) << c.escaped;
    }
}

TEST(TextEscape, UnescapeDecodesOnlyBackslashAndTwoHexDigits) {
    struct Case { std::string in; size_t length; std::string out; };
    const Case cases[] = {
        {"a\\20b", 0, "a b"}, {"\\41", 0, "A"},   {"\\4A\\4a", 0, "JJ"}, {"a\\2", 0, "a\\2"},
        {"a\\zz", 0, "a\\zz"}, {"ab\\3a", 2, "ab"}, {"ab\\3a", 4, "ab\\3"}, {"\\00x", 0, std::string("\0x", 2)},
        {"ab", 10, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, UnescapeJidNode(c.in, c.length)) << c.in << " / " << c.length;
}

TEST(TextEscape, Base64EncodesWithPadding) {
    struct Case { std::string bytes, text; };
    const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"},
                          {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="}, {"any carnal pleas", "YW55IGNhcm5hbCBwbGVhcw=="}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, Base64Encode(c.bytes)) << c.text;
        EXPECT_EQ(c.bytes, Bytes(Base64Decode(c.text))) << c.text;
    }
    const std::string bin("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93", 15);
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRST", Base64Encode(bin));
}

TEST(TextEscape, Base64DecodeStopsAtPaddingOrForeignCharacter) {
    struct Case { std::string text, bytes; };
    const Case cases[] = {{"YWI=", "ab"}, {"YWI", "ab"}, {"YW#Jj", "a"}, {"Y", ""},
                          {"YWJj=YWJj", "abc"}, {"YWJj\nYWJj", "abc"}, {"+/+/", "\xfb\xff\xbf"}};
    for (const auto& c : cases) EXPECT_EQ(c.bytes, Bytes(Base64Decode(c.text))) << c.text;
}

TEST(TextEscape, UrlEncodeKeepsOnlyUnreservedMarks) {
    struct Case { std::string in, out; };
    const Case cases[] = {{"a-b.c d", "a%2db%2ec%20d"}, {"~(x)", "~(x)"}, {"!*'AZaz09", "!*'AZaz09"},
                          {"_/?=&", "%5f%2f%3f%3d%26"}, {"\xC3\xA9", "%c3%a9"}, {std::string("\0", 1), "%00"}};
    for (const auto& c : cases) EXPECT_EQ(c.out, UrlEncode(c.in)) << c.in;
}

}  // namespace
