#include "Tools/Windows/ZumiUtf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

std::u16string WideOf(const char* text) {
    std::unique_ptr<char16_t, decltype(&std::free)> wide(Utf8ToWide(text), &std::free);
    return wide ? std::u16string(wide.get()) : std::u16string(u"<null>");
}

std::string Utf8Of(const char16_t* text) {
    std::unique_ptr<char, decltype(&std::free)> utf8(WideToUtf8(text), &std::free);
    return utf8 ? std::string(utf8.get()) : std::string("<null>");
}

TEST(Utf, WellFormedRoundTrips) {
    const char* texts[] = {"", "plain", "Grüße", "Σπύρος", "日本語", "emoji \xF0\x9F\x98\x80 end", "\xF4\x8F\xBF\xBF"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        const std::u16string wide = WideOf(t);
        EXPECT_EQ(wide, Utf8ToWString(t));
        EXPECT_EQ(Utf8Of(wide.c_str()), t);
        EXPECT_EQ(WStringToUtf8(wide), t);
    }
    EXPECT_EQ(WideOf("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));  // two UTF-16 units
    EXPECT_EQ(Utf8ToWide(nullptr), nullptr);
    EXPECT_EQ(WideToUtf8(nullptr), nullptr);
}

TEST(Utf, MalformedUtf8) {
    struct Case {
        const char* name;
        std::string input;
        std::u16string lenient;
    } cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"invalid byte", "a\xFFz", u"a\uFFFDz"},
        {"truncated three-byte at end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated three-byte then ASCII", "\xE2\x82z", u"\uFFFDz"},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideOf(c.input.c_str()), c.lenient);
        EXPECT_THROW(Utf8ToWString(c.input), std::range_error);
    }
}

TEST(Utf, UnpairedSurrogates) {
    const std::u16string cases[] = {u"a\xD800", u"\xDC00z", u"\xD800\xD800\xDC00"};
    EXPECT_EQ(Utf8Of(cases[0].c_str()), "a\xEF\xBF\xBD");
    EXPECT_EQ(Utf8Of(cases[1].c_str()), "\xEF\xBF\xBDz");
    EXPECT_EQ(Utf8Of(cases[2].c_str()), "\xEF\xBF\xBD\xF0\x90\x80\x80");
    for (const auto& c : cases) EXPECT_THROW(WStringToUtf8(c), std::range_error);
}

TEST(Utf, CaseInsensitiveCompare) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Zumi", "zUMI", 0},       {"ÄRZTE", "ärzte", 0}, {"ΣΠΎΡΟΣ", "σπύροσ", 0},
        {"apple", "Banana", -1},   {"b", "A", 1},         {"abc", "ab", 1},
        {"", "", 0},               {"x", nullptr, 0},     {nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "null") + " vs " + (c.b ? c.b : "null"));
        const int r = Utf8ICompare(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(Utf, LowerInPlace) {
    char buffer[1024];
    std::strcpy(buffer, "Grüße ÄÖÜ ΣΠΎΡΟΣ ABC");
    EXPECT_EQ(Utf8ToLowerInPlace(buffer), static_cast<int>(std::strlen("grüße äöü σπύροσ abc")));
    EXPECT_STREQ(buffer, "grüße äöü σπύροσ abc");
    EXPECT_EQ(Utf8ToLowerInPlace(nullptr), 0);

    // U+023A (2 bytes) lower-cases to U+2C65 (3 bytes): 511 of them need 1533 bytes.
    std::string grows;
    for (int i = 0; i < 511; ++i) grows += "\xC8\xBA";
    std::strcpy(buffer, grows.c_str());
    EXPECT_EQ(Utf8ToLowerInPlace(buffer), -1);
    EXPECT_EQ(std::string(buffer), grows);  // left unchanged

    // 341 * 3 = 1023 bytes: fits exactly with the terminator.
    std::string fits;
    for (int i = 0; i < 341; ++i) fits += "\xC8\xBA";
    std::strcpy(buffer, fits.c_str());
    EXPECT_EQ(Utf8ToLowerInPlace(buffer), 1023);
}

}  // namespace
